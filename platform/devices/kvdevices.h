// The platform facilities of disk-recorder import: mounted volumes as folders under
// <root>/Volumes, file references and bulk catalog reads of a folder, file-change
// notifications that tests (and the host) post, the IEEE 1394 device registry, loading a
// file URL's bytes, string splitting and the non-literal comparison, the property-list
// reader of recorder descriptions and the volume parameters.
//
// Statuses are the platform's (0, -43 not found, -50 bad parameter, -108 out of memory,
// -1417 no more items); the host turns them into its own codes with QVErrorFromOSErr.
#ifndef KAVANTA_PLATFORM_DEVICES_KVDEVICES_H
#define KAVANTA_PLATFORM_DEVICES_KVDEVICES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/QVTypes.h"

namespace kv::devices {

inline constexpr int32_t kNoErr = 0;
inline constexpr int32_t kNotFound = -43;
inline constexpr int32_t kBadParameter = -50;
inline constexpr int32_t kOutOfMemory = -108;
inline constexpr int32_t kNoMoreItems = -1417;

// Node flags of a catalog entry.
inline constexpr uint16_t kNodeIsFolder = 0x10;
// File-manager flags of a catalog entry: a name beginning with a full stop is invisible, as
// the file system shows it.
inline constexpr uint16_t kFlagInvisible = 0x4000;
// A symbolic link (the file system's alias): its node flags are those of the link itself, never
// of what it points to, so a caller that follows no link sees no folder in it.
inline constexpr uint16_t kFlagIsLink = 0x8000;

// A platform file reference: opaque, 80 bytes, naming one existing item for the life of the
// process (the same path always gives the same reference).
struct FileRef {
  uint8_t opaque[80];
};

// <root>/Volumes, the folder whose subfolders are the mounted volumes (the host makes it).
std::string VolumesRoot();

// The reference of an existing file or folder: kNoErr, kNotFound, kBadParameter for a
// relative path.
int32_t RefFromPath(const std::string& path, FileRef* ref);
// The path a reference names: kNoErr, or kBadParameter for a reference no call made.
int32_t PathFromRef(const FileRef& ref, std::string* path);
// Between references and platform file specifications (volume, folder id, name): kNotFound
// when the named item does not exist.
int32_t RefFromPlatformSpec(const QVPlatformFileSpec& spec, FileRef* ref);
int32_t PlatformSpecFromRef(const FileRef& ref, QVPlatformFileSpec* spec);
// The reference of the item a whole host file specification names (its long name kept).
int32_t RefFromFileSpec(const QVFileSpec& spec, FileRef* ref);

// One entry of a bulk catalog read.
struct CatalogEntry {
  std::string name;  // the whole name (UTF-8)
  uint16_t node_flags = 0;
  uint16_t file_flags = 0;
  QVPlatformFileSpec spec{};
  FileRef ref{};
};

// A flat iterator over a folder's entries in name order, a snapshot taken when it opens.
struct FolderIterator;
// kNoErr and a new iterator (closed with CloseIterator); kNotFound for no such folder.
int32_t OpenIterator(const FileRef& folder, FolderIterator** iterator);
// Up to max entries after those already read, appended to out: kNoErr, or kNoMoreItems when
// the folder ended during (or before) this read.
int32_t GetCatalogInfoBulk(FolderIterator* iterator, std::size_t max,
                           std::vector<CatalogEntry>* out);
void CloseIterator(FolderIterator* iterator);

// File-change notifications. A subscription on a folder has its procedure called with
// message 0 for every change posted for that folder, on the posting thread.
using ChangeProc = void (*)(int32_t message, int32_t flags, void* refcon, void* subscription);
// kNoErr and the subscription; kNotFound for no such folder.
int32_t SubscribeToChanges(const FileRef& folder, ChangeProc proc, void* refcon,
                           void** subscription);
// kNoErr, or kBadParameter for an unknown subscription.
int32_t Unsubscribe(void* subscription);
// A change of the folder at path: its subscriptions are called now, or, while changes are
// held, once when they are let go.
void PostChange(const std::string& folder_path);
// Holding keeps posted changes back (a folder changed twice is called once); letting go
// delivers them in the order first posted. Holds nest.
void HoldChanges();
void ReleaseChanges();
// Ends every subscription and forgets held changes (the host calls it when it stops).
void ResetChanges();

// The IEEE 1394 device registry: the devices on the bus with their product and vendor names.
struct SerabusDevice {
  std::string product;
  std::string vendor;
};
void SetSerabusDevices(std::vector<SerabusDevice> devices);
std::vector<SerabusDevice> SerabusDevices();

// The bytes of a "file://" URL: kNoErr; kNotFound; kBadParameter for another URL, a folder,
// anything else that is no regular file (a FIFO is refused without waiting on it) or a file
// larger than limit bytes. On a failure *reason (when given) says why, in the system's words
// where it has them.
int32_t LoadUrlData(const std::string& url, std::size_t limit, std::string* bytes,
                    std::string* reason = nullptr);

// The pieces between delimiters; empty pieces (two delimiters in a row, a delimiter at either
// end) are kept, so "a,,b," gives "a", "", "b", "". An empty text gives one empty piece; an
// empty delimiter gives the text as its one piece.
std::vector<std::string> SplitKeepingEmpty(std::string_view text, std::string_view delimiter);

// The non-literal comparison: canonically equivalent texts are equal (a precomposed letter
// equals its decomposed form); letter case matters. <0, 0 or >0; text that is not UTF-8 is
// compared byte by byte.
int CompareNonLiteral(std::string_view a, std::string_view b);

// A parsed property list, owned by whoever read it.
struct PlistEntry;
struct PlistValue {
  enum class Kind { kString, kInteger, kReal, kBoolean, kData, kDate, kArray, kDictionary };
  Kind kind = Kind::kString;
  std::string text;  // string, data bytes
  int64_t integer = 0;
  double real = 0.0;
  bool boolean = false;
  std::vector<PlistValue> items;    // array
  std::vector<PlistEntry> entries;  // dictionary, in file order

  // The value of a dictionary's key; none for another kind or an absent key.
  const PlistValue* Find(std::string_view key) const;
};
struct PlistEntry {
  std::string key;
  PlistValue value;
};
// Parses an XML property list (no external entity is ever loaded): kNoErr and a new value
// (released with ReleasePropertyList); kBadParameter with the parser's complaint in error
// for bytes that are no property list or nest deeper than 64 levels.
int32_t ReadPropertyList(std::string_view bytes, PlistValue** value, std::string* error);
void ReleasePropertyList(PlistValue* value);

// The parameters of a mounted volume: attributes, extended attributes, server address and
// its device name. kNotFound for no such volume.
struct VolumeParms {
  uint32_t attributes = 0;
  uint32_t extended_attributes = 0;
  uint32_t server_address = 0;
  std::string device_name;
};
int32_t GetVolumeParms(const std::string& volume_name, VolumeParms* parms);

}  // namespace kv::devices

#endif  // KAVANTA_PLATFORM_DEVICES_KVDEVICES_H
