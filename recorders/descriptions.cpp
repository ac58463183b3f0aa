// Recorder descriptions: loading them from a watched folder into gSupportedVDUs, matching the
// mounted volumes against them, finding a description by name or file, and holding a
// recorder's volume open while it is browsed.
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "platform/files/kvfiles.h"
#include "platform/panels/corvan.h"
#include "recorders/pemberly_private.h"

extern "C" {
QVListRecord* gSupportedVDUs = nullptr;
QVListRecord* gMonitoredDirectories = nullptr;
// Kept with the descriptions, whose cautions read the plug-in's strings: a program that links
// the reader alone needs no entry.
void* gFile = nullptr;
}

namespace {

using kv::devices::CatalogEntry;
using kv::devices::FileRef;
using kv::devices::PlistValue;

constexpr int16_t kUnsetVolume = -1;
constexpr int32_t kUnsetFolder = -1;

QVPlatformFileSpec UnsetPlatformSpec() {
  QVPlatformFileSpec spec{};
  spec.volume = kUnsetVolume;
  spec.directory = kUnsetFolder;
  return spec;
}

// A freshly read description, not yet matched to any volume.
VDURecord NewRecord(const FileRef& file, PlistValue* description) {
  VDURecord record;
  std::memset(&record, 0, sizeof record);
  record.clipFolderIndex = -1;
  record.clipFolder = UnsetPlatformSpec();
  record.inOutIndex = -1;
  record.inOutFile = UnsetPlatformSpec();
  record.descriptionFile = file;
  record.volume.kind = kQVFileSpecOffline;
  record.description = description;
  return record;
}

bool SameRef(const FileRef& a, const FileRef& b) {
  return std::memcmp(a.opaque, b.opaque, sizeof a.opaque) == 0;
}

// The element whose description was read from file, or 0.
int32_t IndexOfDescriptionFile(const FileRef& file) {
  const int32_t count = QVListGetCount(gSupportedVDUs);
  for (int32_t i = 1; i <= count; ++i) {
    VDURecord record;
    if (QVListGetElement(gSupportedVDUs, i, &record) == kQVNoErr &&
        SameRef(record.descriptionFile, file)) {
      return i;
    }
  }
  return 0;
}

int32_t ReplaceElement(QVListRecord* list, int32_t index, const void* element) {
  if (const int32_t err = QVListRemove(list, index)) return err;
  return QVListInsert(list, element, index);
}

std::string PathOfRef(const FileRef& ref) {
  std::string path;
  return kv::devices::PathFromRef(ref, &path) == kv::devices::kNoErr ? path : std::string();
}

// The value types a description must have where it has a key; keys not listed are not read.
enum class Shape { kString, kBoolean, kInteger, kNumber, kDictionary, kArray };

struct KeyRule {
  const char* key;
  Shape shape;
  // For a dictionary, the rules of its keys; for an array, those of each element (a dictionary)
  // or, with element_shape set, the shape every element must have.
  std::span<const KeyRule> inner = {};
  const Shape* element_shape = nullptr;
};

constexpr Shape kStringShape = Shape::kString;

inline constexpr std::size_t kFieldRuleCount = 6;
constexpr std::array<KeyRule, kFieldRuleCount> kFieldRules = {{
    {.key = "required", .shape = Shape::kBoolean},
    {.key = "position", .shape = Shape::kNumber},
    {.key = "dataType", .shape = Shape::kString},
    {.key = "method", .shape = Shape::kString},
    {.key = "name", .shape = Shape::kString},
    {.key = "possibleValues", .shape = Shape::kArray, .element_shape = &kStringShape},
}};

inline constexpr std::size_t kSyntaxRuleCount = 4;
constexpr std::array<KeyRule, kSyntaxRuleCount> kSyntaxRules = {{
    {.key = "dataItemsPerLine", .shape = Shape::kInteger},
    {.key = "fieldDelimiter", .shape = Shape::kString},
    {.key = "lineDelimiter", .shape = Shape::kString},
    {.key = "allFields", .shape = Shape::kArray, .inner = kFieldRules},
}};

inline constexpr std::size_t kInOutRuleCount = 3;
constexpr std::array<KeyRule, kInOutRuleCount> kInOutRules = {{
    {.key = "name", .shape = Shape::kString},
    {.key = "VZReaderComponentName", .shape = Shape::kDictionary},
    {.key = "Syntax", .shape = Shape::kDictionary, .inner = kSyntaxRules},
}};

inline constexpr std::size_t kContentsRuleCount = 2;
constexpr std::array<KeyRule, kContentsRuleCount> kContentsRules = {{
    {.key = "aClip", .shape = Shape::kBoolean},
    {.key = "inOutData", .shape = Shape::kBoolean},
}};

inline constexpr std::size_t kStructureRuleCount = 2;
constexpr std::array<KeyRule, kStructureRuleCount> kStructureRules = {{
    {.key = "name", .shape = Shape::kString},
    {.key = "Contents", .shape = Shape::kDictionary, .inner = kContentsRules},
}};

inline constexpr std::size_t kDescriptionRuleCount = 6;
constexpr std::array<KeyRule, kDescriptionRuleCount> kDescriptionRules = {{
    {.key = "DeviceName", .shape = Shape::kString},
    {.key = "VendorName", .shape = Shape::kString},
    {.key = "VolumeStructure", .shape = Shape::kArray, .inner = kStructureRules},
    {.key = "inOutData", .shape = Shape::kDictionary, .inner = kInOutRules},
    {.key = "inOutDataAvailable", .shape = Shape::kBoolean},
    {.key = "ImporterFileName", .shape = Shape::kString},
}};

const char* ShapeName(Shape shape) {
  switch (shape) {
    case Shape::kString:
      return "a string";
    case Shape::kBoolean:
      return "a Boolean";
    case Shape::kInteger:
      return "an integer";
    case Shape::kNumber:
      return "a number";
    case Shape::kDictionary:
      return "a dictionary";
    case Shape::kArray:
      return "an array";
  }
  return "?";
}

bool HasShape(const PlistValue& value, Shape shape) {
  using Kind = PlistValue::Kind;
  switch (shape) {
    case Shape::kString:
      return value.kind == Kind::kString;
    case Shape::kBoolean:
      return value.kind == Kind::kBoolean;
    case Shape::kInteger:
      return value.kind == Kind::kInteger;
    case Shape::kNumber:
      return value.kind == Kind::kInteger || value.kind == Kind::kReal;
    case Shape::kDictionary:
      return value.kind == Kind::kDictionary;
    case Shape::kArray:
      return value.kind == Kind::kArray;
  }
  return false;
}

// The first value of dict (at path) whose type its rule does not allow, as "path is a kind, not
// a kind"; empty when every value has its type.
std::string WrongValueType(const PlistValue& dict, std::span<const KeyRule> rules,
                           const std::string& path) {
  for (const KeyRule& rule : rules) {
    const PlistValue* value = dict.Find(rule.key);
    if (value == nullptr) continue;
    const std::string at = path.empty() ? rule.key : path + "/" + rule.key;
    if (!HasShape(*value, rule.shape)) return at + " is not " + ShapeName(rule.shape);
    if (rule.shape == Shape::kDictionary) {
      if (std::string wrong = WrongValueType(*value, rule.inner, at); !wrong.empty()) return wrong;
    }
    if (rule.shape != Shape::kArray) continue;
    for (std::size_t i = 0; i < value->items.size(); ++i) {
      const PlistValue& element = value->items[i];
      const std::string element_at = at + "/" + std::to_string(i);
      const Shape shape = rule.element_shape != nullptr ? *rule.element_shape : Shape::kDictionary;
      if (!HasShape(element, shape)) return element_at + " is not " + ShapeName(shape);
      if (rule.element_shape != nullptr) continue;
      if (std::string wrong = WrongValueType(element, rule.inner, element_at); !wrong.empty()) {
        return wrong;
      }
    }
  }
  return "";
}

// A description that cannot be used leaves its recorder out of every import: the user is told
// which file and why, in a caution that offers OK alone (there is nothing to choose), and the
// other descriptions are still loaded. Answers the error noted.
int32_t CautionOfDescription(const CatalogEntry& entry, const std::string& cause, int32_t noted) {
  const std::string path = ShownText(PathOfRef(entry.ref));
  const std::string shown = ShownText(cause);
  const std::string text = PemberlyText(kStringDescriptionRefused,
                                        "The recorder description \"%00s\" cannot be used: %01s. "
                                        "Its recorder is not offered for import.",
                                        path.c_str(), shown.c_str());
  if (!text.empty()) QVAlertShow(0, kQVAlertInfo, nullptr, text.c_str());
  return noted;
}

// Reads one description file into gSupportedVDUs: a file read again replaces its element, so
// a folder that changes twice never lists a recorder twice. 0, or the error noted for a file
// that is skipped (logged).
int32_t LoadDescription(const CatalogEntry& entry) {
  std::string bytes;
  std::string reason;
  const std::string url = kv::panels::FileUrlFromPath(PathOfRef(entry.ref));
  if (kv::devices::LoadUrlData(url, kMaxDescriptionBytes, &bytes, &reason) != kv::devices::kNoErr) {
    QVCoreDebugText(1, "ScanForSupportedVDUs: the description \"%s\" cannot be read (error %d)",
                    entry.name.c_str(), kDescriptionUnreadable);
    return CautionOfDescription(entry, "it cannot be read (" + reason + ")",
                                kDescriptionUnreadable);
  }
  PlistValue* description = nullptr;
  std::string complaint;
  if (kv::devices::ReadPropertyList(bytes, &description, &complaint) != kv::devices::kNoErr) {
    QVCoreDebugText(1,
                    "ScanForSupportedVDUs: the description \"%s\" is no property list: %s "
                    "(error %d)",
                    entry.name.c_str(), complaint.c_str(), kDescriptionNotParsed);
    return CautionOfDescription(entry, "it is no property list (" + complaint + ")",
                                kDescriptionNotParsed);
  }
  // A value of another type than the key's would read as if the key were missing: the recorder
  // would silently never match, or lose its marks. Such a description is refused and said.
  if (description->kind != PlistValue::Kind::kDictionary) {
    QVCoreDebugText(1, "ScanForSupportedVDUs: the description \"%s\" is no dictionary (error %d)",
                    ShownText(entry.name).c_str(), kDescriptionNotParsed);
    kv::devices::ReleasePropertyList(description);
    return CautionOfDescription(entry, "it holds no dictionary", kDescriptionNotParsed);
  }
  if (const std::string wrong = WrongValueType(*description, kDescriptionRules, "");
      !wrong.empty()) {
    QVCoreDebugText(1, "ScanForSupportedVDUs: the description \"%s\" is refused: %s (error %d)",
                    ShownText(entry.name).c_str(), ShownText(wrong).c_str(), kDescriptionNotParsed);
    kv::devices::ReleasePropertyList(description);
    return CautionOfDescription(entry, wrong, kDescriptionNotParsed);
  }
  VDURecord record = NewRecord(entry.ref, description);
  if (const int32_t index = IndexOfDescriptionFile(entry.ref)) {
    VDURecord old;
    QVListGetElement(gSupportedVDUs, index, &old);
    // The volume stays held by the reference taken before the file changed.
    record.lock = old.lock;
    const int32_t err = ReplaceElement(gSupportedVDUs, index, &record);
    if (err != kQVNoErr) {
      kv::devices::ReleasePropertyList(description);
      return err;
    }
    kv::devices::ReleasePropertyList(old.description);
    return kQVNoErr;
  }
  const int32_t err = QVListAppend(gSupportedVDUs, &record);
  if (err != kQVNoErr) kv::devices::ReleasePropertyList(description);
  return err;
}

bool IsCandidateDescription(const CatalogEntry& entry) {
  if ((entry.file_flags & kv::devices::kFlagInvisible) != 0) return false;
  if (!entry.name.empty() && entry.name.front() == '.') return false;
  return entry.name.find(".xml") != std::string::npos;
}

bool FindMonitoredDirectory(void* subscription, MonitoredDirectory* found) {
  if (subscription == nullptr || gMonitoredDirectories == nullptr) return false;
  const int32_t count = QVListGetCount(gMonitoredDirectories);
  for (int32_t i = 1; i <= count; ++i) {
    if (QVListGetElement(gMonitoredDirectories, i, found) == kQVNoErr &&
        found->subscription == subscription) {
      return true;
    }
  }
  return false;
}

void LoadDescriptionsOf(const MonitoredDirectory& folder) {
  if (gSupportedVDUs == nullptr) {
    gSupportedVDUs = QVListCreate(sizeof(VDURecord), 0, nullptr, 0, nullptr, nullptr, 0);
    if (gSupportedVDUs == nullptr) return;
  }
  std::vector<CatalogEntry> entries;
  int32_t count = 0;
  if (GetAllFilesInThisDirectory(&folder.folder, 0, &count, &entries) != kQVNoErr) return;
  // A description that cannot be read is skipped (and logged); the others are still loaded
  // and matched.
  for (const CatalogEntry& entry : entries) {
    if (IsCandidateDescription(entry)) LoadDescription(entry);
  }
}

// The folder specification of a catalog entry, for naming items inside it.
bool FolderSpecOf(const CatalogEntry& entry, QVFileSpec* spec) {
  const std::string path = PathOfRef(entry.ref);
  return !path.empty() && kv::files::SpecFromPath(path, spec) == kQVNoErr &&
         spec->kind == kQVFileSpecFolder;
}

// Records the in/out file inside the folder when it exists. A name that does not fit the
// platform name field leaves the recorder without an in/out file: a cut name could name
// another file.
void MatchInOutFile(const PlistValue* description, const CatalogEntry& entry, int32_t index,
                    VDURecord* record) {
  const std::string* name = DescriptionString(description->Find("inOutData"), "name");
  if (name == nullptr || name->empty() || name->size() > kPlatformNameMax) return;
  QVFileSpec folder{};
  QVFileSpec file{};
  if (!FolderSpecOf(entry, &folder) || QVFileSpecMake(&folder, name->c_str(), &file) != 0) return;
  if (!QVFileSpecExists(&file)) return;
  record->inOutIndex = index;
  record->inOutFile = file.platform;
}

// A link on a volume may point anywhere, so it never stands for an item of the recorder: the
// import would otherwise copy whatever it points to into the project.
const CatalogEntry* FindVolumeEntry(const std::vector<CatalogEntry>& entries,
                                    const std::string& name) {
  for (const CatalogEntry& entry : entries) {
    if ((entry.file_flags & kv::devices::kFlagIsLink) != 0) continue;
    if (kv::devices::CompareNonLiteral(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

// True when the volume holds every item the description's structure names, each a folder;
// then the record knows its clip folder and in/out file.
bool MatchDescription(const std::vector<CatalogEntry>& entries, VDURecord* record) {
  const PlistValue* description = record->description;
  const PlistValue* structure =
      description != nullptr ? description->Find("VolumeStructure") : nullptr;
  if (structure == nullptr || structure->kind != PlistValue::Kind::kArray ||
      structure->items.empty()) {
    return false;
  }
  VDURecord matched = *record;
  for (std::size_t i = 0; i < structure->items.size(); ++i) {
    const PlistValue& item = structure->items[i];
    const std::string* name = DescriptionString(&item, "name");
    const CatalogEntry* entry = name != nullptr ? FindVolumeEntry(entries, *name) : nullptr;
    if (entry == nullptr) return false;
    const PlistValue* contents = item.Find("Contents");
    if (contents == nullptr || (entry->node_flags & kv::devices::kNodeIsFolder) == 0) {
      return false;
    }
    const auto index = static_cast<int32_t>(i);
    if (DescriptionFlag(contents, "aClip")) {
      matched.clipFolderIndex = index;
      matched.clipFolder = entry->spec;
    }
    if (DescriptionFlag(contents, "inOutData")) {
      MatchInOutFile(description, *entry, index, &matched);
    }
  }
  *record = matched;
  return true;
}

// Looks at the IEEE 1394 devices on the bus. Their names are read but a description is matched
// by its volume alone, so a recorder is found whatever name its firmware reports.
void WalkSerabusDevices() {
  for (const kv::devices::SerabusDevice& device : kv::devices::SerabusDevices()) {
    QVCoreDebugText(0, "MountApplicableDevices: device \"%s\" of \"%s\" on the bus",
                    device.product.c_str(), device.vendor.c_str());
  }
}

std::string DescriptionFileName(const VDURecord& record) {
  const std::string path = PathOfRef(record.descriptionFile);
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A length-prefixed name of at most 255 bytes.
std::string PascalOf(std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 254);
  std::string out(1, static_cast<char>(n));
  out.append(text.substr(0, n));
  return out;
}

bool SameCatalogSpec(const FileRef& file, const QVPlatformFileSpec& other) {
  QVPlatformFileSpec spec{};
  if (kv::devices::PlatformSpecFromRef(file, &spec) != kv::devices::kNoErr) return false;
  return EqualPStrings(spec.name, other.name) && spec.volume == other.volume &&
         spec.directory == other.directory;
}

bool ElementMatches(const VDURecord& element, const VDURecord* record, const void* value,
                    int32_t criteria) {
  switch (criteria) {
    case kMatchDeviceName:
    case kMatchVendorName: {
      const char* key = criteria == kMatchDeviceName ? "DeviceName" : "VendorName";
      const std::string* mine = DescriptionString(element.description, key);
      const std::string* theirs =
          record != nullptr ? DescriptionString(record->description, key) : nullptr;
      const char* wanted = theirs != nullptr
                               ? theirs->c_str()
                               : (record == nullptr ? static_cast<const char*>(value) : nullptr);
      return mine != nullptr && wanted != nullptr &&
             kv::devices::CompareNonLiteral(*mine, wanted) == 0;
    }
    case kMatchDescriptionFile: {
      QVPlatformFileSpec other{};
      if (record != nullptr) {
        if (kv::devices::PlatformSpecFromRef(record->descriptionFile, &other) !=
            kv::devices::kNoErr) {
          return false;
        }
      } else if (value != nullptr) {
        other = *static_cast<const QVPlatformFileSpec*>(value);
      } else {
        return false;
      }
      return SameCatalogSpec(element.descriptionFile, other);
    }
    case kMatchDescriptionNamedAfterVolume: {
      const QVFileSpec* volume =
          record != nullptr ? &record->volume : static_cast<const QVFileSpec*>(value);
      if (volume == nullptr) return false;
      std::string name = DescriptionFileName(element);
      name = name.substr(0, name.find(".xml"));
      const std::string a = PascalOf(name);
      const std::string b = PascalOf(kv::files::NameOf(*volume));
      return EqualPStrings(reinterpret_cast<const unsigned char*>(a.data()),
                           reinterpret_cast<const unsigned char*>(b.data()));
    }
  }
  return false;
}

// What stands at the path when it is there but is no regular file ("a FIFO", "a folder", ...);
// empty for a regular file (links followed) or for nothing at all.
std::string SpecialFileKind(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  switch (fs::status(path, ec).type()) {
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::regular:
    case fs::file_type::not_found:
    case fs::file_type::none:
      return "";
    default:
      return ec ? "" : "no regular file";
  }
}

// For a file the volume could not be held by: when what stands there is no regular file, which
// the host's open refuses at once (a FIFO is never waited on), the log says what it is, and an
// in/out file so passed over is told of in a caution, as its recorder's clips get no marks from
// it. Asked only after the open failed, so that a volume held costs no second look at the file.
void TellIfPassedOverAsSpecial(const VDURecord& record, const QVFileSpec& file, bool in_out) {
  std::string path;
  if (file.platform.name[0] == 0 || kv::files::PathFromSpec(file, &path) != kQVNoErr) return;
  const std::string kind = SpecialFileKind(path);
  if (kind.empty()) return;
  const std::string shown = ShownText(path);
  QVCoreDebugText(1, "LockVolume: \"%s\" is %s, not a regular file: it is not opened",
                  shown.c_str(), kind.c_str());
  if (!in_out) return;
  const std::string recorder = ShownText(kv::files::NameOf(record.volume));
  const std::string text =
      PemberlyText(kStringInOutPassedOver,
                   "The in/out file \"%00s\" of the recorder \"%01s\" is passed over: it is "
                   "%02s, not a regular file. The recorder's clips get no marks from it.",
                   shown.c_str(), recorder.c_str(), kind.c_str());
  if (!text.empty()) QVAlertShow(0, kQVAlertInfo, nullptr, text.c_str());
}

}  // namespace

const std::string* DescriptionString(const PlistValue* dict, std::string_view key) {
  const PlistValue* value = dict != nullptr ? dict->Find(key) : nullptr;
  return value != nullptr && value->kind == PlistValue::Kind::kString ? &value->text : nullptr;
}

bool DescriptionFlag(const PlistValue* dict, std::string_view key) {
  const PlistValue* value = dict != nullptr ? dict->Find(key) : nullptr;
  return value != nullptr && value->kind == PlistValue::Kind::kBoolean && value->boolean;
}

std::string PemberlyText(int32_t id, const char* fallback, const char* a, const char* b,
                         const char* c, const char* d) {
  QVRef<char> format(QVResourceGetString(id, gFile));
  QVRef<char> text(QVStringFormat(0, format ? format.get() : fallback, a, b, c, d, 0));
  return text ? text.get() : "";
}

std::string PlatformNameText(const unsigned char* field) {
  const std::size_t n = std::min<std::size_t>(field[0], kPlatformNameMax);
  return std::string(reinterpret_cast<const char*>(field + 1), n);
}

std::string_view NameBeforeTimecode(std::string_view name) {
  return name.substr(0, name.find(" ( "));
}

std::string ShownText(std::string_view text) {
  if (kv::bundles::text::IsValidUtf8(text)) return std::string(text);
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      shown += c;
      continue;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 0xF];
  }
  return shown;
}

int32_t AddMonitoredDirectory(const FileRef* folder) {
  if (folder == nullptr || gMonitoredDirectories == nullptr) return kQVErrBadArgument;
  int32_t count = 0;
  if (const int32_t err = GetAllFilesInThisDirectory(folder, 0, &count, nullptr)) return err;
  MonitoredDirectory watched{};
  watched.entryCount = count;
  watched.folder = *folder;
  return QVListAppend(gMonitoredDirectories, &watched);
}

bool AllVDUVolumesOnline() {
  if (gSupportedVDUs == nullptr) return false;
  const int32_t count = QVListGetCount(gSupportedVDUs);
  for (int32_t i = 1; i <= count; ++i) {
    VDURecord record;
    if (QVListGetElement(gSupportedVDUs, i, &record) != kQVNoErr) return false;
    if (!QVFileSpecExists(&record.volume)) return false;
  }
  return true;
}

void ReleaseRecorderState() {
  if (gSupportedVDUs != nullptr) {
    const int32_t count = QVListGetCount(gSupportedVDUs);
    for (int32_t i = 1; i <= count; ++i) {
      VDURecord record;
      if (QVListGetElement(gSupportedVDUs, i, &record) == kQVNoErr) {
        UnLockVolume(&record);
        FreeVDUEntry(&record, nullptr);
      }
    }
    QVMemoryPtrRelease(gSupportedVDUs);
    gSupportedVDUs = nullptr;
  }
  if (gMonitoredDirectories != nullptr) {
    const int32_t count = QVListGetCount(gMonitoredDirectories);
    for (int32_t i = 1; i <= count; ++i) {
      MonitoredDirectory folder;
      if (QVListGetElement(gMonitoredDirectories, i, &folder) == kQVNoErr) {
        FreeMonitoredDirectoryEntry(&folder, nullptr);
      }
    }
    QVMemoryPtrRelease(gMonitoredDirectories);
    gMonitoredDirectories = nullptr;
  }
}

extern "C" {

int32_t GetAllFilesInThisDirectory(const FileRef* folder, int32_t, int32_t* count,
                                   std::vector<CatalogEntry>* entries) {
  return QVEntryGuard("GetAllFilesInThisDirectory", [&]() -> int32_t {
    if (folder == nullptr || count == nullptr) return kQVErrBadArgument;
    *count = 0;
    kv::devices::FolderIterator* iterator = nullptr;
    int32_t status = kv::devices::OpenIterator(*folder, &iterator);
    if (status != kv::devices::kNoErr) return QVErrorFromOSErr(status);
    std::vector<CatalogEntry> read;
    // One bulk read stops at 200 entries; reading on to the folder's end keeps an item listed
    // after the 200th from being lost.
    do {
      status = kv::devices::GetCatalogInfoBulk(iterator, kBulkEntries, &read);
    } while (status == kv::devices::kNoErr);
    kv::devices::CloseIterator(iterator);
    if (status != kv::devices::kNoMoreItems) return QVErrorFromOSErr(status);
    *count = static_cast<int32_t>(read.size());
    if (entries != nullptr) *entries = std::move(read);
    return kQVNoErr;
  });
}

void ScanForSupportedVDUs(int32_t message, int32_t, void*, void* subscription) {
  QVEntryGuard("ScanForSupportedVDUs", [&]() -> int32_t {
    QVListRecord* volumes = nullptr;
    if (QVVolumeListGet(&volumes, 0) != kQVNoErr) return kQVNoErr;
    QVRef<QVListRecord> owned(volumes);
    MonitoredDirectory folder{};
    const bool found = FindMonitoredDirectory(subscription, &folder);
    if (message != 0) return kQVNoErr;
    if (found) LoadDescriptionsOf(folder);
    if (gSupportedVDUs != nullptr) {
      int32_t index = -1;
      MountApplicableDevices(volumes, &index);
    }
    return kQVNoErr;
  });
}

int32_t MountApplicableDevices(QVListRecord* volumes, int32_t* index) {
  return QVEntryGuard("MountApplicableDevices", [&]() -> int32_t {
    int32_t matched = -1;
    const int32_t volume_count = volumes != nullptr ? QVListGetCount(volumes) : 0;
    for (int32_t v = 1; v <= volume_count && gSupportedVDUs != nullptr; ++v) {
      QVFileSpec volume{};
      FileRef root{};
      std::vector<CatalogEntry> entries;
      int32_t count = 0;
      if (QVListGetElement(volumes, v, &volume) != kQVNoErr ||
          kv::devices::RefFromFileSpec(volume, &root) != kv::devices::kNoErr ||
          GetAllFilesInThisDirectory(&root, 0, &count, &entries) != kQVNoErr) {
        continue;
      }
      const int32_t vdu_count = QVListGetCount(gSupportedVDUs);
      for (int32_t k = 1; k <= vdu_count; ++k) {
        VDURecord record;
        if (QVListGetElement(gSupportedVDUs, k, &record) != kQVNoErr ||
            !MatchDescription(entries, &record)) {
          continue;
        }
        record.volume = volume;
        ReplaceElement(gSupportedVDUs, k, &record);
        matched = k - 1;
        break;
      }
    }
    WalkSerabusDevices();
    if (index != nullptr) *index = matched;
    return kQVNoErr;
  });
}

int32_t GetSupportedDeviceMatching(const VDURecord* record, const void* value, int32_t criteria) {
  return QVEntryGuard("GetSupportedDeviceMatching", [&]() -> int32_t {
    const int32_t count = gSupportedVDUs != nullptr ? QVListGetCount(gSupportedVDUs) : 0;
    for (int32_t i = 1; i <= count; ++i) {
      VDURecord element;
      if (QVListGetElement(gSupportedVDUs, i, &element) == kQVNoErr &&
          ElementMatches(element, record, value, criteria)) {
        return i - 1;
      }
    }
    return -1;
  });
}

void LockVolume(VDURecord* record) {
  // A record already locked keeps the reference it holds: opening again would lose it.
  if (record == nullptr || record->lock != 0) return;
  QVFileSpec spec{};
  spec.kind = kQVFileSpecFile;
  spec.platform = record->inOutFile;
  int32_t reference = 0;
  if (QVFileSpecOpenFork(&spec, &reference, 1) == kQVNoErr) {
    record->lock = reference;
    return;
  }
  TellIfPassedOverAsSpecial(*record, spec, true);
  QVCoreDebugText(1, "Could not open the in/out file on this device");
  spec.platform = record->markersFile;
  if (QVFileSpecOpenFork(&spec, &reference, 1) == kQVNoErr) {
    record->lock = reference;
    return;
  }
  TellIfPassedOverAsSpecial(*record, spec, false);
  QVCoreDebugText(1, "Could not open the markers file on this device.");
}

int32_t UnLockVolume(VDURecord* record) {
  if (record == nullptr || record->lock == 0) return kQVNoErr;
  const int32_t result = QVFileForkClose(record->lock);
  record->lock = 0;
  return result;
}

uint8_t EqualPStrings(const unsigned char* pattern, const unsigned char* name) {
  if (pattern == nullptr || name == nullptr) return 0;
  if (pattern[0] == 255) return 1;
  return pattern[0] == name[0] && std::memcmp(pattern + 1, name + 1, pattern[0]) == 0 ? 1 : 0;
}

int32_t GetVolumeMiscInformation(const char* name, char* deviceName, int16_t, uint8_t* a,
                                 uint8_t* b, uint8_t* c, uint8_t* d) {
  if (name == nullptr) return kv::devices::kBadParameter;
  kv::devices::VolumeParms parms;
  const int32_t status = kv::devices::GetVolumeParms(name, &parms);
  if (status != kv::devices::kNoErr) return status;
  if (a != nullptr) *a = (parms.extended_attributes >> 15) & 1u;
  if (b != nullptr) *b = parms.server_address != 0 ? 1 : 0;
  if (c != nullptr) *c = parms.extended_attributes & 1u;
  if (d != nullptr) *d = (parms.attributes >> 7) & 1u;
  if (deviceName != nullptr) {
    // The caller's buffer holds a platform name: 255 bytes and a terminator.
    const std::size_t n = std::min<std::size_t>(parms.device_name.size(), 255);
    std::memcpy(deviceName, parms.device_name.data(), n);
    deviceName[n] = '\0';
  }
  return kv::devices::kNoErr;
}

void FreeVDUEntry(void* element, void*) {
  auto* record = static_cast<VDURecord*>(element);
  if (record == nullptr) return;
  kv::devices::ReleasePropertyList(record->description);
  record->description = nullptr;
}

void FreeMonitoredDirectoryEntry(void* element, void*) {
  auto* folder = static_cast<MonitoredDirectory*>(element);
  if (folder == nullptr || folder->subscription == nullptr) return;
  kv::devices::Unsubscribe(folder->subscription);
  folder->subscription = nullptr;
}

}  // extern "C"
