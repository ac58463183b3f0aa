// The OMF toolkit substitute's records and internal calls, shared by its source files and the
// reader. Not for the wrapper layer.
#ifndef KAVANTA_PLATFORM_OMFTOOLKIT_OMFTOOLKIT_PRIVATE_H
#define KAVANTA_PLATFORM_OMFTOOLKIT_OMFTOOLKIT_PRIVATE_H
// Private to platform/omftoolkit: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_OMFTOOLKIT
#error "private to platform/omftoolkit: outside the folder, use its face"
#endif

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "container/CMAPI.h"
#include "platform/omftoolkit/omftoolkit.h"

// A four-letter class code as a number, first letter highest.
constexpr std::uint32_t omfpClassCode(const char (&text)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// The classes of the OMF 2.x object model that the toolkit writes.
inline constexpr std::uint32_t kClassHEAD = omfpClassCode("HEAD");  // header
inline constexpr std::uint32_t kClassIDNT = omfpClassCode("IDNT");  // identification
inline constexpr std::uint32_t kClassCMOB = omfpClassCode("CMOB");  // composition mob
inline constexpr std::uint32_t kClassMMOB = omfpClassCode("MMOB");  // master mob
inline constexpr std::uint32_t kClassSMOB = omfpClassCode("SMOB");  // source (file) mob
inline constexpr std::uint32_t kClassMSLT = omfpClassCode("MSLT");  // mob slot
inline constexpr std::uint32_t kClassTRKD = omfpClassCode("TRKD");  // track description
inline constexpr std::uint32_t kClassSEQU = omfpClassCode("SEQU");  // sequence
inline constexpr std::uint32_t kClassSCLP = omfpClassCode("SCLP");  // source clip
inline constexpr std::uint32_t kClassFILL = omfpClassCode("FILL");  // filler
inline constexpr std::uint32_t kClassTRAN = omfpClassCode("TRAN");  // transition
inline constexpr std::uint32_t kClassEFFE = omfpClassCode("EFFE");  // effect invocation
inline constexpr std::uint32_t kClassESLT = omfpClassCode("ESLT");  // effect argument slot
inline constexpr std::uint32_t kClassEDEF = omfpClassCode("EDEF");  // effect definition
inline constexpr std::uint32_t kClassDDEF = omfpClassCode("DDEF");  // data kind definition
inline constexpr std::uint32_t kClassCVAL = omfpClassCode("CVAL");  // constant value
inline constexpr std::uint32_t kClassVVAL = omfpClassCode("VVAL");  // varying value
inline constexpr std::uint32_t kClassCTLP = omfpClassCode("CTLP");  // control point
inline constexpr std::uint32_t kClassNEST = omfpClassCode("NEST");  // nested scope
inline constexpr std::uint32_t kClassSREF = omfpClassCode("SREF");  // scope reference
inline constexpr std::uint32_t kClassTCCP = omfpClassCode("TCCP");  // timecode
inline constexpr std::uint32_t kClassAIFC = omfpClassCode("AIFC");  // AIFC media data
inline constexpr std::uint32_t kClassAIFD = omfpClassCode("AIFD");  // AIFC media descriptor

inline constexpr std::uint32_t kOmfpLiveMagic = 0x4F4D4649;  // live records carry this
inline constexpr std::uint16_t kOmfpByteOrderMM = 0x4D4D;    // big-endian property data
inline constexpr std::size_t kOmfpMaxRefArray = 0xFFFF;      // entries a reference array holds

struct omfObject_ {
  std::uint32_t magic = kOmfpLiveMagic;
  omfFile_* file = nullptr;
  CMObject object = nullptr;
  std::uint32_t classCode = 0;
  // Components: length and data kind. Sequences also track their last component's class.
  omfLength_t length = 0;
  omfObject_* datakind = nullptr;
  std::uint32_t lastComponentClass = 0;
  std::uint32_t componentCount = 0;
  omfLength_t lastComponentLength = 0;
  // Mobs: identifier, slot count and primary flag; file mobs: their descriptor and sample rate.
  // Nested scopes and effects: slot count.
  omfUID_t mobID{};
  std::uint32_t slotCount = 0;
  bool primary = false;
  omfObject_* descriptor = nullptr;
  omfRational_t sampleRate{};
  bool hasMedia = false;
  // Definitions: the unique name.
  std::string uniqueName;
};

struct omfMedia_ {
  std::uint32_t magic = kOmfpLiveMagic;
  omfFile_* file = nullptr;
  omfObject_* masterMob = nullptr;
  omfObject_* fileMob = nullptr;
  omfObject_* masterClip = nullptr;  // the master mob track's source clip
  omfObject_* fileClip = nullptr;    // the file mob track's source clip
  omfObject_* descriptor = nullptr;  // AIFD
  omfObject_* data = nullptr;        // AIFC media data
  CMValue audio = nullptr;           // "OMFI:AIFC:AudioData", kept in use while open
  omfRational_t sampleRate{};
  std::int16_t sampleSize = 0;
  std::int16_t channels = 0;
  std::uint64_t samplesWritten = 0;  // sample frames
  std::uint64_t bytesWritten = 0;    // sound bytes after the header
};

struct omfSimpleTrack_ {
  std::uint32_t magic = kOmfpLiveMagic;
  omfFile_* file = nullptr;
  omfObject_* sequence = nullptr;
  omfObject_* datakind = nullptr;
};

struct omfFile_ {
  std::uint32_t magic = kOmfpLiveMagic;
  omfSession_* session = nullptr;
  CMHandlerFileRecord record{};  // on the session record's list while the file is open
  CMContainer container = nullptr;
  bool writing = false;
  std::string path;
  omfObject_* head = nullptr;
  std::vector<std::unique_ptr<omfObject_>> objects;
  // Every object made or read is wrapped once: found by hashing, as an export of thousands of
  // clips wraps tens of thousands of objects.
  std::unordered_map<CMObject, omfObject_*> byContainerObject;
  // Found by the C string a call names, without a string made for each lookup.
  std::map<std::string, CMProperty, std::less<>> properties;
  std::map<std::string, CMType, std::less<>> types;
  std::vector<std::unique_ptr<omfMedia_>> media;
  std::vector<std::unique_ptr<omfSimpleTrack_>> simpleTracks;
  // The container's first error for this file stays with it: later writes would build on
  // whatever the failed call left behind.
  omfErr_t containerError = OM_ERR_NONE;
  // A write of the container the system refused for want of room: the disk was full
  // (OM_ERR_DISK_FULL) or the file reached the process's file-size limit
  // (OM_ERR_FILE_TOO_LARGE). The container's errors are then that cause, which the user can
  // do something about; the first refusal stands.
  omfErr_t writeRefused = OM_ERR_NONE;
};

struct omfSession_ {
  std::uint32_t magic = kOmfpLiveMagic;
  CMSession cm = nullptr;
  CMHandlerSessionRecord record{};  // the container session's reference constant
  std::string companyName;
  std::string productName;
  std::string productVersionString;
  std::string platform;
  std::int32_t productID = 0;
  omfProductVersion_t productVersion{};
  bool mediaInitialised = false;
  std::vector<omfFile_*> files;
  std::uint32_t uidMajor = 0;
  std::uint32_t uidNext = 0;
};

// ---------------------------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------------------------

bool omfpLiveSession(const omfSession_* session);
bool omfpLiveFile(const omfFile_* file);
// The object is live and belongs to file.
bool omfpOwned(const omfFile_* file, const omfObject_* object);
// OM_ERR_NONE when the file is live, open for writing and without a container error.
omfErr_t omfpWritable(omfFile_* file);

// ---------------------------------------------------------------------------------------------
// Objects and properties (big-endian data)
// ---------------------------------------------------------------------------------------------

// The file's record of a container object (made on first use; none for none).
omfObject_* omfpWrap(omfFile_* file, CMObject object, std::uint32_t classCode);
// A new container object of the class, with its "OMFI:OOBJ:ObjClass".
omfErr_t omfpNewObject(omfFile_* file, std::uint32_t classCode, omfObject_** out);
// An existing container object of a file open for writing (the file's record takes over the
// caller's use of it) made an object of the class, with its "OMFI:OOBJ:ObjClass".
omfErr_t omfpAdoptObject(omfFile_* file, CMObject object, std::uint32_t classCode,
                         omfObject_** out);
// Sets the property to one value of the type (replacing any value it had).
omfErr_t omfpSetBytes(omfObject_* object, const char* property, const char* type, const void* bytes,
                      std::size_t size);
omfErr_t omfpSetUInt8(omfObject_* object, const char* property, const char* type,
                      std::uint8_t value);
omfErr_t omfpSetUInt16(omfObject_* object, const char* property, const char* type,
                       std::uint16_t value);
omfErr_t omfpSetUInt32(omfObject_* object, const char* property, const char* type,
                       std::uint32_t value);
omfErr_t omfpSetString(omfObject_* object, const char* property, const char* type,
                       const std::string& text);
omfErr_t omfpSetRational(omfObject_* object, const char* property, omfRational_t value);
omfErr_t omfpSetUID(omfObject_* object, const char* property, const omfUID_t& value);
omfErr_t omfpSetTimeStamp(omfObject_* object, const char* property);
omfErr_t omfpSetProductVersion(omfObject_* object, const char* property,
                               const omfProductVersion_t& version);
// A length or position: "omfi:Length32"/"omfi:Position32" when it fits, else the 64-bit type.
omfErr_t omfpSetLength(omfObject_* object, const char* property, omfLength_t value, bool position);
omfErr_t omfpSetObjRef(omfObject_* object, const char* property, omfObject_* target);
// Appends target to the reference array (made empty on first use).
omfErr_t omfpAppendObjRef(omfObject_* object, const char* property, omfObject_* target);

// Writes a big-endian rational into 8 bytes, and reads one back.
void omfpPutRational(unsigned char* out, omfRational_t value);
omfRational_t omfpGetRational(const unsigned char* in);
void omfpPutBE(unsigned char* out, std::uint64_t value, int width);
std::uint64_t omfpGetBE(const unsigned char* in, int width);

// Reading: the first value of the property (its type name and data, at most maxBytes).
omfErr_t omfpGetBytes(omfObject_* object, const char* property, std::string* type,
                      std::vector<unsigned char>* bytes, std::size_t maxBytes);
// The objects of an "omfi:ObjRef" or "omfi:ObjRefArray" property, in order.
omfErr_t omfpGetRefs(omfObject_* object, const char* property, std::vector<omfObject_*>* refs);
// The container's object for a name known to the file (none when it has no such name).
CMProperty omfpProperty(omfFile_* file, const char* name);
CMType omfpType(omfFile_* file, const char* name);
// OM_ERR_CONTAINER once the container reported an error for the file (kept from then on);
// OM_ERR_DISK_FULL or OM_ERR_FILE_TOO_LARGE when that came of a write the system refused.
omfErr_t omfpCheckContainer(omfFile_* file);

// ---------------------------------------------------------------------------------------------
// Mobs and components
// ---------------------------------------------------------------------------------------------

bool omfpIsMob(const omfObject_* object);
// Any component; a segment is any component but a transition.
bool omfpIsComponent(const omfObject_* object);
bool omfpIsSegment(const omfObject_* object);
// A mob of the class with a new identifier, its name and dates, listed in the header.
omfErr_t omfpNewMob(omfFile_* file, std::uint32_t classCode, const char* name, omfObject_** out);
// A component of the class with its data kind and length.
omfErr_t omfpNewComponent(omfFile_* file, std::uint32_t classCode, omfObject_* datakind,
                          omfLength_t length, omfObject_** out);
omfErr_t omfpSetComponentLength(omfObject_* component, omfLength_t length);
// A mob slot; with track set, also its track description (origin, id, name or none).
omfErr_t omfpAppendSlot(omfFile_* file, omfObject_* mob, omfRational_t editRate,
                        omfObject_* segment, bool track, omfPosition_t origin, omfTrackID_t trackID,
                        const char* name, omfObject_** slot);

// ---------------------------------------------------------------------------------------------
// Definitions and media
// ---------------------------------------------------------------------------------------------

// Finds a definition of the class by unique name in the header's definitions (none if absent).
omfObject_* omfpFindDefinition(omfFile_* file, std::uint32_t classCode, const std::string& name);
// Completes every media of the file still open.
omfErr_t omfpCloseAllMedia(omfFile_* file);
// Opens the container at path for reading and finds its header.
omfErr_t omfpOpenPath(omfSession_* session, const std::string& path, omfFile_** out);

#endif  // KAVANTA_PLATFORM_OMFTOOLKIT_OMFTOOLKIT_PRIVATE_H
