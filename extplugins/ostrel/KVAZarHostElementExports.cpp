// The host element's exports (a movie file or a media stream through the
// host's reader suite), its properties (the host's sequence presets), the raw
// access to host dictionaries and file records, and the two tables of the
// external interface.
#include <cstring>
#include <filesystem>
#include <string>

#include "extplugins/interface/ZARResults.h"
#include "extplugins/ostrel/KVAZarHostElement.h"
#include "platform/panels/corvan.h"

// Maps the external interface's type numbers and error codes onto the host's, and implements a
// host element's exports, its sequence-preset properties and raw reads of host dictionaries and
// file records. An export builds a settings dictionary in a fixed order: common settings first,
// then settings taken from the flags. It then passes that dictionary and the element's host
// dictionary to the host reader's exporter inside an undo group. A movie-file export first turns
// the path into a checked target spec. Raw reads pick a host type through typeArray, read by key
// or by 1-based position, and turn host errors into API codes through HostErrorToApiError.
const int32_t typeArray[17] = {kQVTypeDict,
                               kQVTypeInt32,
                               kQVTypeFloat32,
                               kQVTypeFloat64,
                               kQVTypeBool,
                               kQVTypeTime,
                               kQVTypeFileRec,
                               kQVTypeFlag,
                               kQVTypeString,
                               kQVTypeQuality,
                               14,
                               15,
                               16,
                               18,
                               24,
                               25,
                               29};

// Any host code not listed, cancellation among them, becomes kZARFailed; exports use ExportResult
// instead, which keeps cancellation apart.
int32_t HostErrorToApiError(int32_t hostError) {
  switch (hostError) {
    case kQVNoErr:
      return kZARSuccess;
    case kQVErrAbsent:
      return kZARNotFound;
    case kQVErrWrongType:
      return kZARWrongType;
    case kQVErrBadArgument:
      return kZARBadArgument;
    case kQVErrGeneral:
      return kZARLoadFailed;
    default:
      return kZARFailed;
  }
}

// For dictionary, file-record and string values, the host writes a block pointer into `value`. The
// pointer is copied out with memcpy, so `value` needs no pointer alignment, and the reference that
// came with the read is dropped, leaving the caller's pointer borrowed. Other types are plain data
// and are left alone, as is a null `value` from a flag read.
void ReleaseDictValue(void* value, int32_t hostType) {
  if (value == nullptr) return;
  if (hostType != kQVTypeDict && hostType != kQVTypeFileRec && hostType != kQVTypeString) return;
  void* reference = nullptr;
  std::memcpy(&reference, value, sizeof reference);
  QVMemoryPtrRelease(reference);
}

namespace {

constexpr int32_t kMovieExporter = 1250;
constexpr int32_t kOutputFormatMovie = 1;
// A stream export sets eight keys: outputFormat, preset, the function and its reference, channels,
// selfContain, recompress and useInOut. A file export sets seven, with exportMarkerType in place
// of the two pointers.
constexpr int32_t kSettingsCapacity = 8;
// The limit handed to QVStringCopyToBuffer by dictGetString and fileGetName; callers' buffers must
// be sized for it.
constexpr int32_t kBufferCharacters = 255;
constexpr char kPresetNameProperty[] = "sequencePresetName";
constexpr char kPresetSequenceProperty[] = "sequencePresetSequence";

// Counting and retrieving by index accept either name; retrieving by name accepts only the
// sequence one.
bool IsPresetProperty(const char* type) {
  return type != nullptr && (std::strcmp(type, kPresetNameProperty) == 0 ||
                             std::strcmp(type, kPresetSequenceProperty) == 0);
}

// A data object (autoreleased) holding a copy of a host block's bytes; the
// block is released. Null for no block.
kv::objects::Data* DataFromBlock(void* block) {
  // The bytes are copied into the vector before the block is released; the autoreleased object
  // reaches the caller borrowed.
  if (block == nullptr) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(block);
  auto* data =
      new kv::objects::Data(std::vector<uint8_t>(bytes, bytes + QVMemoryPtrGetSize(block)));
  QVMemoryPtrRelease(block);
  data->Autorelease();
  return data;
}

// The preset dictionary is released whether or not the export worked. On failure the XML block is
// released too, and null is answered.
kv::objects::Data* PresetXML(const char* name) {
  QVDictInt* preset = QVPresetGetByName(kQVPresetSequence, name);
  if (preset == nullptr) return nullptr;
  void* xml = nullptr;
  const int32_t err = QVXMLExportDict(preset, QVDictMakeKey("kvaml"), 1.0, &xml);
  QVMemoryPtrRelease(preset);
  if (err != kQVNoErr) {
    QVMemoryPtrRelease(xml);
    return nullptr;
  }
  return DataFromBlock(xml);
}

// "channels" of the export settings from bits 0-1 of the flags; -1 for no
// channel at all.
int32_t ChannelsOf(uint32_t flags) {
  // For example, flags 0x1 give 2 channels and 0x3 give 0. Flags with neither bit set give -1,
  // which SetFlagSettings turns into kZARMissingArgument before it sets any key.
  switch (flags & kZARExportChannelsMask) {
    case 1:
      return 2;
    case 2:
      return 1;
    case 3:
      return 0;
    default:
      return -1;
  }
}

// "exportMarkerType" from bits 6-9: none → 1, 0xC0 → 2, exactly one bit → 6,
// any other combination → 1.
int32_t MarkerTypeOf(uint32_t flags) {
  // markers & (markers - 1) clears the lowest set bit, so it is zero only when a single bit is
  // set. So 0x40 gives 6, 0xC0 gives 2, 0x140 gives 1, and 0 gives 1.
  const uint32_t markers = flags & kZARExportMarkersMask;
  if (markers == 0xC0) return 2;
  if (markers != 0 && (markers & (markers - 1)) == 0) return 6;
  return 1;
}

int32_t ExportResult(int32_t hostError) {
  if (hostError == kQVNoErr) return kZARSuccess;
  if (hostError == kQVErrCancelled) return kZARCancelled;
  return kZARFailed;
}

// Settings every export shares; kZARSuccess, or the code to answer. A
// setting the host refuses answers kZARCannotMakeHostValue, never an export
// with settings it did not ask for.
int32_t SetCommonSettings(QVDictInt* settings, const char* preset) {
  // Held in a local because QVDictSetValue takes the value's address.
  const int32_t format = kOutputFormatMovie;
  if (QVDictSetValue(settings, &format, kQVTypeInt32, "outputFormat") != kQVNoErr) {
    return kZARCannotMakeHostValue;
  }
  if (preset == nullptr) return kZARSuccess;
  // The host string's own reference is dropped after the set, whatever the set answered.
  char* text = QVStringCreate(0, preset);
  if (text == nullptr) return kZARCannotMakeHostValue;
  const int32_t err = QVDictSetValue(settings, &text, kQVTypeString, "preset");
  QVMemoryPtrRelease(text);
  return err == kQVNoErr ? kZARSuccess : kZARCannotMakeHostValue;
}

int32_t SetBool(QVDictInt* settings, const char* key, bool on) {
  // The host's bool is stored as one byte, 1 or 0.
  const uint8_t value = on ? 1 : 0;
  return QVDictSetValue(settings, &value, kQVTypeBool, key) == kQVNoErr ? kZARSuccess
                                                                        : kZARCannotMakeHostValue;
}

int32_t SetInt(QVDictInt* settings, const char* key, int32_t value) {
  return QVDictSetValue(settings, &value, kQVTypeInt32, key) == kQVNoErr ? kZARSuccess
                                                                         : kZARCannotMakeHostValue;
}

// The channel, self-contained, recompress and in-to-out settings; the marker
// type only for a movie file.
int32_t SetFlagSettings(QVDictInt* settings, uint32_t flags, bool toFile) {
  // The first failing step ends the sequence, and its code is answered; later keys are not set.
  const int32_t channels = ChannelsOf(flags);
  if (channels < 0) return kZARMissingArgument;
  int32_t result = SetInt(settings, "channels", channels);
  if (result == kZARSuccess) {
    // A stream export is always marked self-contained; only a file export follows the flag.
    result = SetBool(settings, "selfContain", !toFile || (flags & kZARExportSelfContained) != 0);
  }
  if (result == kZARSuccess) {
    result = SetBool(settings, "recompress", (flags & kZARExportRecompress) != 0);
  }
  if (result == kZARSuccess) {
    result = SetBool(settings, "useInOut", (flags & kZARExportUseInOut) != 0);
  }
  if (result == kZARSuccess && toFile) {
    result = SetInt(settings, "exportMarkerType", MarkerTypeOf(flags));
  }
  return result;
}

// Runs the host's exporter inside an undo group, so that whatever it records
// of the item is one step.
int32_t RunExport(QVDictInt* settings, QVDictInt* item, const QVFileSpec* target) {
  // A group that did not open is not closed: that would close a caller's.
  const bool grouped = QVUndoBegin(nullptr, kQVUndoSilent, 0) == kQVNoErr;
  const int32_t err = QVReaderExportItem(settings, item, target, kMovieExporter);
  if (grouped) QVUndoEnd(nullptr, 1);
  return ExportResult(err);
}

// The spec of the movie file to write at the absolute `path`: its folder must
// exist and the file must not. kZARSuccess, kZARMissingArgument for a path that names
// no file in an existing folder, kZARFailed otherwise.
int32_t TargetSpec(const char* path, QVFileSpec* target) {
  const std::string whole(path);
  const std::size_t slash = whole.rfind('/');
  // Only an absolute path names one place whatever the current folder is.
  if (whole.empty() || whole.front() != '/' || slash + 1 >= whole.size()) {
    return kZARMissingArgument;
  }
  // For "/Users/x/out.mov" the slash is at 8, the component is "out.mov" and the folder is
  // "/Users/x". For "/out.mov" the folder is "/".
  const std::string component = whole.substr(slash + 1);
  const std::string folderPath = slash == 0 ? std::string("/") : whole.substr(0, slash);
  const auto length = static_cast<int32_t>(component.size());
  char* name = QVStringCreate(2 * length + 2, component.c_str());
  if (name == nullptr) return kZARMissingArgument;
  int32_t result = kZARSuccess;
  // The error_code form never throws; a failed check counts as no folder.
  std::error_code ec;
  // A platform file reference names only an existing folder.
  if (!std::filesystem::is_directory(folderPath, ec)) result = kZARMissingArgument;
  QVFileSpec folder{};
  if (result == kZARSuccess) {
    const CorvanFileRef reference{folderPath};
    const CorvanCatalogInfo info{kCorvanNodeIsDirectory};
    QVFileSpec made{};
    if (QVFileSpecFromCatalogInfo(&reference, &info, &made) != kQVNoErr) {
      result = kZARFailed;
    } else {
      // The kind stays unresolved: the folder is named by its place alone.
      folder.platform = made.platform;
      folder.name = made.name;
    }
  }
  if (result == kZARSuccess && QVFileSpecMake(&folder, name, target) != kQVNoErr) {
    result = kZARFailed;
  }
  // An existing file gives kZARFailed, so an export never writes over a file.
  if (result == kZARSuccess && QVFileSpecExists(target)) result = kZARFailed;
  // Released on every path once it has been created.
  QVMemoryPtrRelease(name);
  return result;
}

}  // namespace

// Both property names answer the same count: the number of entries in the host's list of
// sequence-preset names. Any failure answers 0. The list is released even on failure, since it may
// have been set.
int32_t CountPresetProperties(const char* type) {
  if (!IsPresetProperty(type)) return 0;
  QVDictInt* names = nullptr;
  if (QVPresetGetNames(kQVPresetSequence, &names, 1) != kQVNoErr) {
    QVMemoryPtrRelease(names);
    return 0;
  }
  int32_t count = 0;
  if (QVDictCountAtPath(names, 0, &count, 0) != kQVNoErr) count = 0;
  QVMemoryPtrRelease(names);
  return count;
}

kv::objects::Data* RetrievePresetPropertyWithIndex(const char* type, int32_t index) {
  // Positions count from 1; an index below 0 would become the path's end
  // marker or an append position.
  if (!IsPresetProperty(type) || index < 0 || index == INT32_MAX) return nullptr;
  QVDictInt* names = nullptr;
  if (QVPresetGetNames(kQVPresetSequence, &names, 1) != kQVNoErr) {
    QVMemoryPtrRelease(names);
    return nullptr;
  }
  char* name = nullptr;
  // The caller's 0-based index becomes a 1-based position: index 0 reads the first name. The
  // trailing 0 ends the key path. Excluding INT32_MAX above keeps index + 1 from overflowing.
  const int32_t err = QVDictGetValueAtPath(names, &name, kQVTypeString, index + 1, 0);
  QVMemoryPtrRelease(names);
  if (err != kQVNoErr || name == nullptr) return nullptr;
  kv::objects::Data* result = nullptr;
  // The name property answers the archived name string; the sequence property answers the preset's
  // XML.
  if (std::strcmp(type, kPresetNameProperty) == 0) {
    if (auto archived = kv::objects::ArchiveString(name)) {
      result = new kv::objects::Data(std::move(*archived));
      result->Autorelease();
    }
  } else {
    result = PresetXML(name);
  }
  // PresetXML has finished with the name here, so it is released on both branches.
  QVMemoryPtrRelease(name);
  return result;
}

// Only the sequence property can be looked up by name. The name is copied into a host string
// before the preset lookup.
kv::objects::Data* RetrievePresetPropertyWithName(const char* type, const char* name) {
  if (type == nullptr || name == nullptr || std::strcmp(type, kPresetSequenceProperty) != 0) {
    return nullptr;
  }
  char* text = QVStringCreate(0, name);
  if (text == nullptr) return nullptr;
  kv::objects::Data* result = PresetXML(text);
  QVMemoryPtrRelease(text);
  return result;
}

int32_t KVAZarHostElement::countPropertiesByType(const char* type) {
  return CountPresetProperties(type);
}

kv::objects::Data* KVAZarHostElement::retrievePropertyWithIndex(const char* type, int32_t index) {
  return RetrievePresetPropertyWithIndex(type, index);
}

kv::objects::Data* KVAZarHostElement::retrievePropertyWithName(const char* type, const char* name) {
  return RetrievePresetPropertyWithName(type, name);
}

// The target is checked before any settings are made, so a bad path costs no host allocation. A
// non-zero TargetSpec code is answered as is.
int32_t KVAZarHostElement::exportVistraMovie(const char* path, const char* preset, uint32_t flags) {
  if (path == nullptr || hostDictReference_ == nullptr) return kZARMissingArgument;
  QVFileSpec target{};
  if (const int32_t result = TargetSpec(path, &target)) return result;
  QVDictInt* settings = QVDictCreate(kSettingsCapacity);
  if (settings == nullptr) return kZARCannotMakeHostValue;
  int32_t result = SetCommonSettings(settings, preset);
  if (result == kZARSuccess) result = SetFlagSettings(settings, flags, true);
  if (result == kZARSuccess) result = RunExport(settings, hostDictReference_, &target);
  // Released on every path after creation, including a failed export.
  QVMemoryPtrRelease(settings);
  return result;
}

int32_t KVAZarHostElement::exportMediaStream(void* function, void* refCon, const char* preset,
                                             uint32_t flags) {
  // `refCon` may be null; only the function is required.
  if (function == nullptr) return kZARMissingArgument;
  int32_t subtype = 0;
  // The element's subtype must be readable and one of the three listed; anything else is answered
  // as a missing argument.
  if (!readSubtype(&subtype) || (subtype != 4 && subtype != 5 && subtype != 20)) {
    return kZARMissingArgument;
  }
  QVDictInt* settings = QVDictCreate(kSettingsCapacity);
  if (settings == nullptr) return kZARCannotMakeHostValue;
  int32_t result = SetCommonSettings(settings, preset);
  // Both pointers are stored as pointer values; the second set is skipped when the first fails.
  if (result == kZARSuccess &&
      (QVDictSetValue(settings, &function, kQVTypePointer, "mediaStreamExportFunc") != kQVNoErr ||
       QVDictSetValue(settings, &refCon, kQVTypePointer, "mediaStreamExportRefCon") != kQVNoErr)) {
    result = kZARCannotMakeHostValue;
  }
  if (result == kZARSuccess) result = SetFlagSettings(settings, flags, false);
  if (result == kZARSuccess) result = RunExport(settings, hostDictReference_, nullptr);
  QVMemoryPtrRelease(settings);
  return result;
}

// Takes exactly the same path as exportMediaStream, with the same subtype check and settings.
int32_t KVAZarHostElement::exportLongGOPMediaStream(void* function, void* refCon,
                                                    const char* preset, uint32_t flags) {
  return exportMediaStream(function, refCon, preset, flags);
}

// ---------------------------------------------------------------------------
// Raw access.

KVDictInt* KVAZarHostElement::elementGetDictionary(ZARHostElementProtocol* element) {
  // The element asked about, when it is one of ours; the receiver's own
  // dictionary when none is named.
  if (element == nullptr) return hostDictReference_;
  // An element of any other class answers null rather than the receiver's dictionary.
  auto* ours = dynamic_cast<KVAZarHostElement*>(element);
  return ours != nullptr ? ours->hostDictReference_ : nullptr;
}

ZARHostElementProtocol* KVAZarHostElement::dictGetElement(KVDictInt* dictionary) {
  if (dictionary == nullptr) return nullptr;
  int32_t subtype = 0;
  // A missing or non-integer "subtype" entry answers null, as does any subtype not listed below.
  if (QVDictGetValue(dictionary, &subtype, kQVTypeInt32, "subtype") != kQVNoErr) return nullptr;
  switch (subtype) {
    case 3:
    case 4:
    case 5:
    case 19:
    case 20:
      return elementWithDict(dictionary);
    default:
      return nullptr;
  }
}

int32_t KVAZarHostElement::getValue(QVDictInt* dictionary, void* value, int32_t type,
                                    const char* name, int32_t index) {
  // The unsigned cast also catches negative numbers: -1 becomes a huge value and is refused.
  if (static_cast<uint32_t>(type) > static_cast<uint32_t>(kZARTypeLast)) return kZARBadTypeNumber;
  // Only the flag type is read without a place for its value.
  if (dictionary == nullptr || (value == nullptr && type != kZARTypeFlag)) return kZARBadArgument;
  // The checked type number indexes typeArray to give the host type.
  const auto hostType = static_cast<QVValueType>(typeArray[type]);
  int32_t err = kQVNoErr;
  // The time is read into an aligned local and copied out, so `value` need not be aligned for it.
  if (hostType == kQVTypeTime) {
    QVTimeValue local{};
    // A name takes precedence; the index is used only when name is null.
    err = name != nullptr ? QVDictGetValue(dictionary, &local, hostType, name)
                          : QVDictGetValue(dictionary, &local, hostType, index);
    if (err == kQVNoErr) std::memcpy(value, &local, sizeof local);
  } else {
    err = name != nullptr ? QVDictGetValue(dictionary, value, hostType, name)
                          : QVDictGetValue(dictionary, value, hostType, index);
    if (err == kQVNoErr) ReleaseDictValue(value, hostType);
  }
  return HostErrorToApiError(err);
}

int32_t KVAZarHostElement::dictGet(KVDictInt* dictionary, void* value, int32_t type,
                                   const char* name) {
  if (static_cast<uint32_t>(type) > static_cast<uint32_t>(kZARTypeLast)) return kZARBadTypeNumber;
  // Requiring a name keeps this call off getValue's positional path.
  if (name == nullptr) return kZARBadArgument;
  return getValue(dictionary, value, type, name, 0);
}

int32_t KVAZarHostElement::dictGetNthItem(KVDictInt* dictionary, void* value, int32_t type,
                                          int32_t index) {
  if (static_cast<uint32_t>(type) > static_cast<uint32_t>(kZARTypeLast)) return kZARBadTypeNumber;
  // Entries count from 1: 0 would end the key path and -1 name an append
  // position, neither of them an entry.
  if (index < 1) return kZARBadArgument;
  return getValue(dictionary, value, type, nullptr, index);
}

int32_t KVAZarHostElement::dictGetString(KVDictInt* dictionary, char* buffer, const char* name) {
  if (dictionary == nullptr || buffer == nullptr || name == nullptr) return kZARBadArgument;
  char* text = nullptr;
  const int32_t err = QVDictGetValue(dictionary, &text, kQVTypeString, name);
  if (err != kQVNoErr) return HostErrorToApiError(err);
  // The host string is copied into the caller's buffer, then its reference is dropped. On a failed
  // read the buffer is not touched.
  QVStringCopyToBuffer(text, buffer, kBufferCharacters);
  QVMemoryPtrRelease(text);
  return kZARSuccess;
}

int32_t KVAZarHostElement::dictCountItems(KVDictInt* dictionary, int32_t* count) {
  if (dictionary == nullptr || count == nullptr) return kZARBadArgument;
  int32_t n = 0;
  // Counts the top level of the dictionary; `count` is written only on success.
  const int32_t err = QVDictCountAtPath(dictionary, 0, &n, 0);
  if (err != kQVNoErr) return HostErrorToApiError(err);
  *count = n;
  return kZARSuccess;
}

int32_t KVAZarHostElement::fileGetSpec(KVFileRec* file, ZARFileSpec* spec) {
  if (file == nullptr || spec == nullptr) return kZARBadArgument;
  QVFileSpec host{};
  const int32_t err = QVFileRecGetFileSpec(file, &host);
  if (err != kQVNoErr) return HostErrorToApiError(err);
  ZARFileSpec out{};
  // A kind outside 1 to 5, such as 0, is reported as 6.
  out.kind = host.kind >= 1 && host.kind <= 5 ? host.kind : 6;
  out.volume = host.platform.volume;
  out.parentID = host.platform.directory;
  // Checked at compile time, so the memcpy below can neither overrun nor truncate.
  static_assert(sizeof out.name == sizeof host.platform.name);
  std::memcpy(out.name, host.platform.name, sizeof out.name);
  out.value = host.value;
  *spec = out;
  return kZARSuccess;
}

int32_t KVAZarHostElement::fileGetInfo(KVFileRec* file, KVDictInt** info) {
  if (file == nullptr || info == nullptr) return kZARBadArgument;
  QVDictInt* dictionary = QVFileRecGetDict(file);
  if (dictionary == nullptr) return kZARNotFound;
  // Borrowed: the record keeps its dictionary alive.
  QVMemoryPtrRelease(dictionary);
  *info = dictionary;
  return kZARSuccess;
}

int32_t KVAZarHostElement::fileGetName(KVFileRec* file, char* name) {
  if (file == nullptr || name == nullptr) return kZARBadArgument;
  // A record without a name answers kZARNotFound and leaves the buffer untouched.
  char* text = QVFileRecGetName(file);
  if (text == nullptr) return kZARNotFound;
  QVStringCopyToBuffer(text, name, kBufferCharacters);
  QVMemoryPtrRelease(text);
  return kZARSuccess;
}

int32_t KVAZarHostElement::dictDumpToFile(KVDictInt* dictionary) {
  if (dictionary == nullptr) return kZARBadArgument;
  // The host's answer goes through the same error mapping as the reads.
  return HostErrorToApiError(QVDictDumpToFile(dictionary, 0));
}
