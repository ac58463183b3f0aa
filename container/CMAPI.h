// Caskel container library: the public calls.
//
// A container file holds numbered objects; an object has properties; a property holds values,
// at most one per type; a value's data is a list of segments in the file (or up to four
// immediate bytes). Every use happens inside a session, whose memory and error handlers come
// from a session metahandler; each container type name is bound to a container metahandler
// that supplies its stream, label and byte-order handlers. The standard handler set (POSIX
// files, pooled memory, a three-slot read cache) is declared at the end of this header.
//
// Errors are reported to the session's ReportError handler as numbers 0 to 135 with text
// inserts; when the handler returns, the failing call returns none, 0 or false and leaves its
// structures as they stand. Nothing leaves these calls by a jump or an exception.
#ifndef KAVANTA_CONTAINER_CMAPI_H
#define KAVANTA_CONTAINER_CMAPI_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------------------------

using CMBoolean = std::uint8_t;
using CMObjectID = std::uint32_t;
using CMCount = std::uint32_t;
using CMSize = std::uint64_t;    // offsets, lengths and sizes in a container file
using CMSize32 = std::uint32_t;  // byte counts of a single call, label fields
using CMGeneration = std::uint32_t;
using CMContainerFlags = std::uint16_t;
using CMContainerUseMode = std::uint16_t;
using CMContainerModeFlags = std::uint16_t;
using CMErrorNbr = std::int32_t;
using CMErrorString = char*;
using CMMagicBytes = char*;  // 8 bytes, kept with a NUL after them
// The caller's reference constants are pointer-sized: they carry records, not numbers.
using CMRefCon = void*;

struct CMSession_;
struct CMContainer_;
struct CMObject_;
struct ValueHeader;
using CMSession = CMSession_*;
using CMContainer = CMContainer_*;
using CMObject = CMObject_*;
using CMProperty = CMObject_*;
using CMType = CMObject_*;
using CMValue = ValueHeader*;

// A handler address as a metahandler answers it; the caller casts it to the operation's type.
using CMHandlerAddr = void (*)();
using CMMetaHandler = CMHandlerAddr (*)(CMType targetType, const char* operationType);

// The text inserts of a message, numbered from 0 ("^0", "^1", ...). An insert number beyond
// count reads as an empty text.
struct CMInserts {
  const char* const* text;
  std::size_t count;
};

// The further arguments of CMOpenNewContainer and CMNewValue: integers and pointers as machine
// words, in the order given.
struct CMArgList {
  const std::uintptr_t* words;
  std::size_t count;
};

// The destinations of CMScanDataPacket, one pointer per field, in format order.
struct CMScanDestinations {
  void* const* pointers;
  std::size_t count;
};

// A reference key: 4 bytes that stand for an object inside a value's data (never all zero).
struct CMReference {
  unsigned char data[4];
};

// A type's metadata format (the fields of its data packets) and a packet built from it.
using CMMetaData = const char*;
using CMDataPacket = const void*;

namespace cm_detail {
// An argument of the list forms as a machine word: integers widened, pointers as addresses.
template <typename A>
std::uintptr_t ArgWord(A a) {
  if constexpr (std::is_pointer_v<A> || std::is_null_pointer_v<A>) {
    return reinterpret_cast<std::uintptr_t>(a);
  } else {
    static_assert(std::is_integral_v<A> || std::is_enum_v<A>, "integers and pointers only");
    return static_cast<std::uintptr_t>(a);
  }
}
}  // namespace cm_detail

// ---------------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------------

inline constexpr CMObjectID kCMMinUserObjectID = 0x10000;
// The table of contents' own object, first of the IDs the library reserves for itself.
inline constexpr CMObjectID kCMTOCObjectID = 1;
inline constexpr std::size_t kCMMagicLength = 8;
inline constexpr std::size_t kCMLabelSize = 24;
// A container file ends with a label of kCMLabelSize bytes that starts with these.
inline constexpr unsigned char kCMMagicBytes[kCMMagicLength] = {0xA4, 0x43, 0x4D, 0xA5,
                                                                0x48, 0x64, 0x72, 0xD7};
inline constexpr std::size_t kCMMaxErrorString = 256;  // message texts the library composes

// Use flags of CMOpenNewContainer and CMOpenContainer.
inline constexpr CMContainerUseMode kCMReading = 0x0000;
inline constexpr CMContainerUseMode kCMOpenedExisting = 0x0001;  // added internally
inline constexpr CMContainerUseMode kCMWriting = 0x0002;
inline constexpr CMContainerUseMode kCMReuseFile = 0x0004;  // existing container, read-write
inline constexpr CMContainerUseMode kCMUpdateByAppend = 0x0008;
inline constexpr CMContainerUseMode kCMUpdateTarget = 0x0010;
inline constexpr CMContainerUseMode kCMConverting = 0x0020;
inline constexpr CMContainerUseMode kCMAppendToFile = 0x0040;

// Open modes reported by CMGetContainerInfo.
inline constexpr CMContainerModeFlags kCMOpenModeReading = 1;
inline constexpr CMContainerModeFlags kCMOpenModeWriting = 2;
inline constexpr CMContainerModeFlags kCMOpenModeUpdating = 0x1C;

// SetPosStream origins.
inline constexpr int kCMPosStart = 0;
inline constexpr int kCMPosCurrent = 1;
inline constexpr int kCMPosEnd = 2;

// ---------------------------------------------------------------------------------------------
// Handler signatures (what the metahandlers answer for each operation name)
// ---------------------------------------------------------------------------------------------

// Session operations: "Tamrik:ReportError", "Tamrik:AllocMemory", "Tamrik:FreeMemory",
// "Tamrik:FreeCtrMemory".
using CMReportErrorHandler = void (*)(CMSession session, CMContainer container,
                                      CMErrorNbr errorNumber, CMInserts inserts);
using CMAllocMemoryHandler = void* (*)(CMContainer container, CMSize size);
using CMFreeMemoryHandler = void (*)(CMContainer container, void* block);
using CMFreeCtrMemoryHandler = void (*)(CMContainer container);

// Container operations. Positions and sizes are 64-bit throughout.
using CMOpenStreamHandler = CMRefCon (*)(CMRefCon attributes, const char* mode);
using CMCloseStreamHandler = void (*)(CMRefCon stream);
using CMFlushStreamHandler = int (*)(CMRefCon stream);
using CMSetPosStreamHandler = int (*)(CMRefCon stream, CMSize offset, int origin);
using CMGetPosStreamHandler = CMSize (*)(CMRefCon stream);
using CMReadStreamHandler = CMSize (*)(CMRefCon stream, void* buffer, CMSize size, CMSize count);
using CMWriteStreamHandler = CMSize (*)(CMRefCon stream, const void* buffer, CMSize size,
                                        CMSize count);
using CMEofStreamHandler = CMBoolean (*)(CMRefCon stream);
using CMTruncateStreamHandler = CMBoolean (*)(CMRefCon stream, CMSize size);
using CMSizeStreamHandler = CMSize (*)(CMRefCon stream);
using CMReadLabelHandler = void (*)(CMRefCon stream, CMMagicBytes magic, CMContainerFlags* flags,
                                    CMSize32* bufferSizeKB, CMSize32* majorVersion,
                                    CMSize32* minorVersion, CMSize* tocOffset, CMSize* tocSize);
using CMWriteLabelHandler = void (*)(CMRefCon stream, const char* magic, CMContainerFlags flags,
                                     CMSize32 bufferSizeKB, CMSize32 majorVersion,
                                     CMSize32 minorVersion, CMSize tocOffset, CMSize tocSize);
using CMReturnParentValueHandler = CMValue (*)(CMRefCon stream);
using CMReturnContainerNameHandler = const char* (*)(CMRefCon stream);
using CMTargetContainerDynamicValueTypeHandler = CMType (*)(CMRefCon stream, CMContainer container);
// ExtractData turns a field of width bytes as it lies in the file into a number of that width in
// the machine's order; FormatData does the reverse. Widths 1, 2, 4 and 8.
using CMExtractDataHandler = void (*)(CMRefCon stream, const void* sourceInFile, CMSize32 width,
                                      void* destination);
using CMFormatDataHandler = void (*)(CMRefCon stream, void* destinationInFile, CMSize32 width,
                                     const void* source);

// ---------------------------------------------------------------------------------------------
// Sessions, metahandlers, memory and messages
// ---------------------------------------------------------------------------------------------

CMSession CMStartSession(CMMetaHandler metaHandler, CMRefCon sessionRefCon);
void CMEndSession(CMSession session, CMBoolean closeContainers);
void CMAbortSession(CMSession session);
CMRefCon CMGetSessionRefCon(CMContainer container);
void CMSetSessionRefCon(CMContainer container, CMRefCon refCon);

CMMetaHandler CMSetMetaHandler(CMSession session, const char* typeName, CMMetaHandler metaHandler);
CMMetaHandler CMGetMetaHandler(CMSession session, const char* typeName);
CMHandlerAddr CMGetOperation(CMType targetType, const char* operationType);

void* CMMalloc(CMContainer container, CMSize size, CMSession session);
void CMFree(CMContainer container, void* block, CMSession session);

// Reports a free-text message as error 0 (whose text "^0" shows it unchanged).
void CMVError(CMSession session, const char* message, CMInserts inserts);
const char* CMReturnContainerName(CMContainer container);
// buffer must hold maxLength + 1 bytes; maxLength is cut to 1023.
char* CMVGetErrorString(char* buffer, CMSize32 maxLength, CMErrorNbr errorNumber,
                        CMInserts inserts);
// Rewrites msgString in place; it must hold maxLength + 1 bytes.
char* CMVAddMsgInserts(char* msgString, CMSize32 maxLength, CMInserts inserts);
// buffer must hold the padded text and a NUL (12 bytes without padding, 21 for cml64tostr).
char* cmltostr(std::int32_t value, std::int16_t width, CMBoolean hex, char* buffer);
char* cml64tostr(std::int64_t value, std::int16_t width, CMBoolean hex, char* buffer);

// The list forms above, with the inserts as further text arguments.
template <typename... Texts>
void omfCMError(CMSession session, const char* message, Texts... inserts) {
  static_assert((std::is_convertible_v<Texts, const char*> && ...), "inserts are texts");
  const char* list[sizeof...(Texts) + 1] = {inserts..., nullptr};
  CMVError(session, message, CMInserts{list, sizeof...(Texts)});
}
template <typename... Texts>
char* omfCMGetErrorString(char* buffer, CMSize32 maxLength, CMErrorNbr errorNumber,
                          Texts... inserts) {
  static_assert((std::is_convertible_v<Texts, const char*> && ...), "inserts are texts");
  const char* list[sizeof...(Texts) + 1] = {inserts..., nullptr};
  return CMVGetErrorString(buffer, maxLength, errorNumber, CMInserts{list, sizeof...(Texts)});
}
template <typename... Texts>
char* CMAddMsgInserts(char* msgString, CMSize32 maxLength, Texts... inserts) {
  static_assert((std::is_convertible_v<Texts, const char*> && ...), "inserts are texts");
  const char* list[sizeof...(Texts) + 1] = {inserts..., nullptr};
  return CMVAddMsgInserts(msgString, maxLength, CMInserts{list, sizeof...(Texts)});
}

// ---------------------------------------------------------------------------------------------
// Containers
// ---------------------------------------------------------------------------------------------

CMContainer CMVOpenNewContainer(CMSession session, CMRefCon attributes, const char* typeName,
                                CMContainerUseMode useFlags, CMGeneration generation,
                                CMContainerFlags containerFlags, CMArgList arguments);
template <typename... Args>
CMContainer CMOpenNewContainer(CMSession session, CMRefCon attributes, const char* typeName,
                               CMContainerUseMode useFlags, CMGeneration generation,
                               CMContainerFlags containerFlags, Args... arguments) {
  const std::uintptr_t words[sizeof...(Args) + 1] = {cm_detail::ArgWord(arguments)..., 0};
  return CMVOpenNewContainer(session, attributes, typeName, useFlags, generation, containerFlags,
                             CMArgList{words, sizeof...(Args)});
}
CMContainer CMOpenContainer(CMSession session, CMRefCon attributes, const char* typeName,
                            CMContainerUseMode useFlags);
void CMCloseContainer(CMContainer container);
void CMAbortContainer(CMContainer container);
// typeName, when given, receives the type name and must hold its length plus a NUL.
void CMGetContainerInfo(CMContainer container, CMGeneration* generation, CMSize32* bufferSizeKB,
                        CMContainerFlags* containerFlags, char* typeName,
                        CMContainerModeFlags* openMode);
void CMSetContainerVersion1(CMContainer container);
CMSession CMGetSession(CMContainer container);

// ---------------------------------------------------------------------------------------------
// Types, properties and global names
// ---------------------------------------------------------------------------------------------

CMType CMRegisterType(CMContainer container, const char* name);
CMProperty CMRegisterProperty(CMContainer container, const char* name);
CMCount CMAddBaseType(CMType type, CMType baseType);
CMCount CMRemoveBaseType(CMType type, CMType baseType);
CMBoolean CMIsType(CMObject object);
CMBoolean CMIsProperty(CMObject object);
CMType CMGetNextType(CMContainer container, CMType currType);
CMProperty CMGetNextProperty(CMContainer container, CMProperty currProperty);
const char* CMGetGlobalName(CMObject object);

// ---------------------------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------------------------

// Calls that hand out an existing object add one use to it (CMGetNextObjectProperty without a
// current property does not); CMReleaseObject takes one back. An object in use by more than
// one holder cannot be deleted.
CMObject CMNewObject(CMContainer container);
CMObject CMGetNextObject(CMContainer container, CMObject currObject);
// The object, type or property of that ID in the container's table of contents (the TOC's own
// object is kCMTOCObjectID); none, with no error, when the container holds no such ID.
CMObject CMGetObjectWithID(CMContainer container, CMObjectID objectID);
CMProperty CMGetNextObjectProperty(CMObject object, CMProperty currProperty);
CMObject CMGetNextObjectWithProperty(CMContainer container, CMObject currObject,
                                     CMProperty property);
CMContainer CMGetObjectContainer(CMObject object);
CMRefCon CMGetObjectRefCon(CMObject object);
void CMSetObjectRefCon(CMObject object, CMRefCon refCon);
void CMDeleteObject(CMObject object);
void CMDeleteObjectProperty(CMObject object, CMProperty property);
void CMReleaseObject(CMObject object);
// In a container opened for reading: frees an object's properties and values; its next use
// loads them again from the file.
void CMPurgeObjectVM(CMObject object);

// ---------------------------------------------------------------------------------------------
// Object references: keys in a value's data bound to objects through the value's reference list
// ---------------------------------------------------------------------------------------------

// CMNewReference makes the key from the object's ID; CMSetReference binds the caller's key.
// Both give the key back, or none.
CMReference* CMNewReference(CMValue value, CMObject referencedObject, CMReference* key);
CMReference* CMSetReference(CMValue value, CMObject referencedObject, CMReference* key);
CMObject CMGetReferencedObject(CMValue value, const CMReference* key);
void CMDeleteReference(CMValue value, const CMReference* key);
CMCount CMCountReferences(CMValue value);
// A key of 0 starts at the first pair; the key is filled with the next one, none at the end.
CMReference* CMGetNextReference(CMValue value, CMReference* key);

// ---------------------------------------------------------------------------------------------
// Values and their data
// ---------------------------------------------------------------------------------------------

// With a type: 1 when the property of the object has a value of that type; without: the number
// of values of the property.
CMCount CMCountValues(CMObject object, CMProperty property, CMType type);
CMValue CMUseValue(CMObject object, CMProperty property, CMType type);
CMValue CMGetNextValue(CMObject object, CMProperty property, CMValue currValue);
// The further arguments go to the dynamic-value handlers of the type and its base types, which
// take them in the order of their metadata formats.
CMValue CMVNewValue(CMObject object, CMProperty property, CMType type, CMArgList arguments);
template <typename... Args>
CMValue CMNewValue(CMObject object, CMProperty property, CMType type, Args... arguments) {
  const std::uintptr_t words[sizeof...(Args) + 1] = {cm_detail::ArgWord(arguments)..., 0};
  return CMVNewValue(object, property, type, CMArgList{words, sizeof...(Args)});
}
CMSize CMGetValueSize(CMValue value);
CMSize32 CMReadValueData(CMValue value, void* buffer, CMSize offset, CMSize32 maxSize);
// The file offset of the value's byte at offset; *errorCode (when given) 0, or -1 when that byte
// has no place in the file (no such byte, or data kept in memory: immediates, unwritten names).
CMSize CMGetValueDataOffset(CMValue value, CMSize offset, std::int16_t* errorCode);
void CMWriteValueData(CMValue value, const void* buffer, CMSize offset, CMSize32 size);
// Only in a container opened with kCMConverting: data already in the file becomes the value's.
void CMDefineValueData(CMValue value, CMSize offset, CMSize size);
void CMInsertValueData(CMValue value, const void* buffer, CMSize offset, CMSize32 size);
void CMDeleteValueData(CMValue value, CMSize offset, CMSize size);
void CMMoveValue(CMValue value, CMObject object, CMProperty property);
// Each output only when its pointer is given; no uses are added.
void CMGetValueInfo(CMValue value, CMContainer* container, CMObject* object, CMProperty* property,
                    CMType* type, CMGeneration* generation);
void CMSetValueType(CMValue value, CMType type);
void CMSetValueGeneration(CMValue value, CMGeneration generation);
CMContainer CMGetValueContainer(CMValue value);
CMRefCon CMGetValueRefCon(CMValue value);
void CMSetValueRefCon(CMValue value, CMRefCon refCon);
void CMReleaseValue(CMValue value);
void CMDeleteValue(CMValue value);

// ---------------------------------------------------------------------------------------------
// Dynamic values and data packets
// ---------------------------------------------------------------------------------------------

// A metahandler registered under a type's name gives that type's values a dynamic layer. Its
// type metahandler answers these operations (asked with no target type):
//   "Tamrik:UseValue"       CMUseValueHandler: true to put a layer over the value; it gives the
//                           layer's value-operations metahandler and refCon
//   "Tamrik:NewValue"       CMNewValueHandler: a new value with its data packet (none for an
//                           empty format)
//   "Tamrik:DefineMetaData" CMMetaDataHandler: the format of the type's data packets
// The value-operations metahandler answers "Tamrik:CMGetValueSize", "Tamrik:CMReadValueData",
// "Tamrik:CMWriteValueData", "Tamrik:CMInsertValueData", "Tamrik:CMDeleteValueData",
// "Tamrik:CMGetValueInfo", "Tamrik:CMSetValueType", "Tamrik:CMSetValueGeneration" and
// "Tamrik:CMReleaseValue" for the calls it takes over (none for the others, which then reach the
// value below). Each handler is called with the layer that owns it.
using CMUseValueHandler = CMBoolean (*)(CMValue value, CMType type, CMMetaHandler* valueOps,
                                        CMRefCon* refCon);
using CMNewValueHandler = CMBoolean (*)(CMValue value, CMType type, CMDataPacket dataPacket);
using CMMetaDataHandler = CMMetaData (*)(CMType type);
using CMGetValueSizeHandler = CMSize (*)(CMValue layer);
using CMReadValueDataHandler = CMSize32 (*)(CMValue layer, void* buffer, CMSize offset,
                                            CMSize32 maxSize);
using CMWriteValueDataHandler = void (*)(CMValue layer, const void* buffer, CMSize offset,
                                         CMSize32 size);
using CMInsertValueDataHandler = void (*)(CMValue layer, const void* buffer, CMSize offset,
                                          CMSize32 size);
using CMDeleteValueDataHandler = void (*)(CMValue layer, CMSize offset, CMSize size);
using CMGetValueInfoHandler = void (*)(CMValue layer, CMContainer* container, CMObject* object,
                                       CMProperty* property, CMType* type,
                                       CMGeneration* generation);
using CMSetValueTypeHandler = void (*)(CMValue layer, CMType type);
using CMSetValueGenerationHandler = void (*)(CMValue layer, CMGeneration generation);
using CMReleaseValueHandler = void (*)(CMValue layer);

// Inside a dynamic handler: the value just below a layer (none for a value that is no layer).
CMValue CMGetBaseValue(CMValue value);

// Data packet fields by format directive, packed without padding in the machine's byte order
// and ended by a NUL byte:
//   %c 1 byte; %d 2 bytes; %i, %l, %ld 4 bytes; %o, %p, %v a pointer-sized word;
//   %s a text with its NUL; %*s an 8-byte count n and n bytes (two arguments: count, address).
// Scanning stores each field at the next destination (%*s: the count, then the bytes) and gives
// the number of fields stored, 0 after an unknown directive.
CMCount CMVScanDataPacket(CMType type, CMMetaData metaData, CMDataPacket dataPacket,
                          CMScanDestinations destinations);
template <typename... Destinations>
CMCount CMScanDataPacket(CMType type, CMMetaData metaData, CMDataPacket dataPacket,
                         Destinations*... destinations) {
  void* const list[sizeof...(Destinations) + 1] = {static_cast<void*>(destinations)..., nullptr};
  return CMVScanDataPacket(type, metaData, dataPacket,
                           CMScanDestinations{list, sizeof...(Destinations)});
}

// ---------------------------------------------------------------------------------------------
// The standard handler set: POSIX files, pooled memory, a three-slot read cache
// ---------------------------------------------------------------------------------------------

// The records of the handler set's caller (the OMF toolkit) that the handlers read and write:
// the session's refCon points to a CMHandlerSessionRecord; each file the caller opens has a
// CMHandlerFileRecord on the session record's list. An error is recorded in the file record of
// the container it concerns, else in the session record.
struct CMHandlerErrorRecord {
  CMErrorNbr errorNumber;
  CMBoolean hasError;
  char message[kCMMaxErrorString + 1];
};
struct CMHandlerFileRecord {
  CMHandlerFileRecord* next;
  CMContainer container;
  std::int32_t revisionCode;  // OMF revision code; 0 marks a file of the 1.0 layout
  CMHandlerErrorRecord error;
  // The per-file state made for this file while it exists: set by createRefConForMyHandlers,
  // cleared when the CloseStream handler frees the state. An open that fails before its stream
  // was opened leaves it set, and the caller frees it with CMFree(none, state, session).
  CMRefCon handlerState;
};
struct CMHandlerSessionRecord {
  CMHandlerFileRecord* files;
  CMHandlerErrorRecord error;
};

// Gives the dynamic-value type an update-target container uses (may be none).
using CMTargetTypeFunction = CMType (*)(CMContainer container);

CMHandlerAddr sessionRoutinesMetahandler(CMType targetType, const char* operationType);
CMHandlerAddr containerMetahandler(CMType targetType, const char* operationType);
// The per-file state passed as the attributes of CMOpenNewContainer / CMOpenContainer; path
// names the file. The CloseStream handler frees it (see CMHandlerFileRecord::handlerState).
CMRefCon createRefConForMyHandlers(CMSession session, const char* path,
                                   CMTargetTypeFunction targetType, CMHandlerFileRecord* omfFile);

// Counters of the handler set's allocations: all of them, and those served from a pool.
extern std::uint32_t totalMallocs;
extern std::uint32_t optMallocs;

#endif  // KAVANTA_CONTAINER_CMAPI_H
