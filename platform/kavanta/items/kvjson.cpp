// Project and preference files: JSON that mirrors the dictionary tree with
// each value's type. Run-time values ("RUNTIME", keys beginning "_rt_") are
// left out unless their node is marked kept; values that only live while the
// host runs (handler objects, blocks, raw pointers, file records) never go
// to a file.
//
//   {"t": 0, "dict": {"key": value, ...}, "flags": 1}   dictionary
//   {"t": 0, "list": [value, ...], "of": 12}            list
//   {"t": 1, "v": 25}   {"t": 4, "v": 0.5}   {"t": 5, "v": true}   {"t": 8}
//   {"t": 17, "v": [top, left, bottom, right]}
//   {"t": 22, "v": {"frames": 0.0, "base": 2997, "drop": 1}}
//   {"t": 30, "v": {"kind": 1, "track": 2, "index": 3}}
//   {"t": 31, "v": "text"}   {"t": 33, "v": 1234567890123}
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

using nlohmann::ordered_json;

constexpr int32_t kMaxDepth = 512;
constexpr std::uintmax_t kMaxFileBytes = 512u * 1024u * 1024u;

bool IsRuntimeKey(const std::string& key) { return key == "RUNTIME" || key.rfind("_rt_", 0) == 0; }

template <typename T>
T Read(const Value& v) {
  T t;
  std::memcpy(&t, v.bytes, sizeof t);
  return t;
}

ordered_json Number(double d) {
  if (std::isfinite(d)) return d;
  return nullptr;  // JSON has no NaN or infinity
}

// Writes a node; under_runtime keeps only kept nodes (and the run-time
// nodes leading to them). Answers false when nothing of it is written.
bool WriteNode(const QVDictInt* node, bool under_runtime, int32_t depth, ordered_json* out,
               int32_t* err);

// The folder a project is being saved into: media paths inside it are
// written relative to it, so a project folder can move as a whole.
std::string& SaveFolder() {
  static std::string folder;
  return folder;
}

ordered_json TimecodeJson(const QVTimecodeRec& t) {
  ordered_json j;
  j["frames"] = Number(t.frames);
  j["timeBase"] = t.timeBase;
  j["ntsc"] = t.ntsc != 0;
  j["frameBase"] = t.frameBase;
  j["format"] = t.displayFormat;
  j["filmStandard"] = t.filmStandard;
  return j;
}

// Offline media have no file to find them by: one record is shared by
// every clip and item of the media, so while a project is saved or opened
// each offline record gets a number ("id") that its later mentions repeat,
// and a project opens with its items sharing the records as before.
struct OfflineSharing {
  bool active = false;
  std::vector<QVFileRec*> written;                   // by id, not retained
  std::vector<std::pair<int64_t, QVFileRec*>> read;  // one reference each
};

OfflineSharing& Sharing() {
  static OfflineSharing sharing;
  return sharing;
}

void BeginSharing() {
  Sharing().active = true;
  Sharing().written.clear();
}

void EndSharing() {
  OfflineSharing& s = Sharing();
  for (auto& [id, file] : s.read) QVMemoryPtrRelease(file);
  s.read.clear();
  s.written.clear();
  s.active = false;
}

// Shares offline records for one save or open, whatever way it ends.
struct SharingScope {
  SharingScope() { BeginSharing(); }
  SharingScope(const SharingScope&) = delete;
  SharingScope& operator=(const SharingScope&) = delete;
  ~SharingScope() { EndSharing(); }
};

bool WriteFileRecord(QVFileRec* file, int32_t depth, ordered_json* out, int32_t* err) {
  const FileDescription d = DescribeFileRecord(file);
  ordered_json j;
  if (d.path.empty() && d.missing_path.empty()) {
    j["offline"] = true;
    j["name"] = d.name;
    if (OfflineSharing& s = Sharing(); s.active) {
      auto it = std::find(s.written.begin(), s.written.end(), file);
      if (it == s.written.end()) it = s.written.insert(s.written.end(), file);
      j["id"] = static_cast<int64_t>(it - s.written.begin());
    }
  } else {
    std::string path = d.path.empty() ? d.missing_path : d.path;
    const std::string& folder = SaveFolder();
    if (!folder.empty() && path.size() > folder.size() + 1 &&
        path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/') {
      path = path.substr(folder.size() + 1);
    }
    j["path"] = path;
  }
  if (d.reel) j["reel"] = *d.reel;
  if (d.timecode) j["startTimecode"] = TimecodeJson(*d.timecode);
  if (d.props != nullptr) {
    ordered_json props;
    if (WriteNode(d.props, false, depth + 1, &props, err)) {
      // Media missing when the project was opened are offline only until they are back.
      if (d.path.empty() && !d.missing_path.empty() && props.contains("dict")) {
        props["dict"].erase("offline");
      }
      j["props"] = std::move(props);
    }
  }
  *out = std::move(j);
  return *err == kQVNoErr;
}

bool WriteValue(const Value& v, bool under_runtime, int32_t depth, ordered_json* out,
                int32_t* err) {
  if (v.type == kQVTypeDict) {
    return WriteNode(static_cast<const QVDictInt*>(v.ref), under_runtime, depth + 1, out, err);
  }
  const TypeInfo* t = FindType(v.type);
  if (under_runtime || t == nullptr || !t->saved) return false;
  ordered_json j;
  j["t"] = v.type;
  switch (v.type) {
    case kQVTypeInt32:
    case kQVTypeQuality:
      j["v"] = Read<int32_t>(v);
      break;
    case kQVTypeFloat32:
      j["v"] = Number(Read<float>(v));
      break;
    case kQVTypeFloat64:
      j["v"] = Number(Read<double>(v));
      break;
    case kQVTypeBool:
      j["v"] = v.bytes[0] != 0;
      break;
    case kQVTypeFlag:
      break;
    case kQVTypeRect: {
      const auto r = Read<QVRect>(v);
      j["v"] = {r.top, r.left, r.bottom, r.right};
      break;
    }
    case kQVTypeTime: {
      const auto tv = Read<QVTimeValue>(v);
      j["v"] = {{"frames", Number(tv.frames)}, {"base", tv.base}, {"drop", tv.drop}};
      break;
    }
    case kQVTypeItemSpec: {
      const auto s = Read<QVItemSpec>(v);
      j["v"] = {{"kind", s.kind}, {"track", s.track}, {"index", s.index}};
      break;
    }
    case kQVTypeString:
      j["v"] = std::string(static_cast<const char*>(v.ref));
      break;
    case kQVTypeInt64:
      j["v"] = Read<int64_t>(v);
      break;
    case kQVTypeFileRec: {
      if (!IsFileRecord(v.ref)) return false;
      ordered_json d;
      if (!WriteFileRecord(static_cast<QVFileRec*>(v.ref), depth, &d, err)) return false;
      j["v"] = std::move(d);
      break;
    }
    default:
      return false;
  }
  *out = std::move(j);
  return true;
}

bool WriteNode(const QVDictInt* node, bool under_runtime, int32_t depth, ordered_json* out,
               int32_t* err) {
  if (depth > kMaxDepth) {
    *err = kQVErrBadArgument;  // too deep, or a node that holds itself
    return false;
  }
  if ((node->flags & kQVNodeFlagKept) != 0) under_runtime = false;
  ordered_json j;
  j["t"] = kQVTypeDict;
  bool any = false;
  if (node->is_list) {
    ordered_json items = ordered_json::array();
    for (const Entry& e : node->entries) {
      ordered_json item;
      if (WriteValue(e.value, under_runtime, depth, &item, err)) {
        items.push_back(std::move(item));
        any = true;
      }
    }
    j["list"] = std::move(items);
    if (node->element_type != 0) j["of"] = node->element_type;
  } else {
    ordered_json dict = ordered_json::object();
    for (const Entry& e : node->entries) {
      const std::string* name = KeyName(e.key);
      if (name == nullptr) continue;
      ordered_json item;
      if (WriteValue(e.value, under_runtime || IsRuntimeKey(*name), depth, &item, err)) {
        dict[*name] = std::move(item);
        any = true;
      }
    }
    j["dict"] = std::move(dict);
  }
  if (node->flags != 0) j["flags"] = node->flags;
  if (under_runtime && !any) return false;
  *out = std::move(j);
  return *err == kQVNoErr;
}

int32_t ReadNode(const ordered_json& j, int32_t depth, QVDictInt** out);

template <typename T>
bool GetNumber(const ordered_json& j, T* out) {
  if (j.is_null() && std::numeric_limits<T>::has_quiet_NaN) {
    *out = std::numeric_limits<T>::quiet_NaN();
    return true;
  }
  if (!j.is_number()) return false;
  if constexpr (std::is_integral_v<T>) {
    if (!j.is_number_integer()) return false;
    if (j.is_number_unsigned()) {
      const auto u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
      *out = static_cast<T>(u);
      return true;
    }
    const auto i = j.get<int64_t>();
    if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        i > static_cast<int64_t>(std::numeric_limits<T>::max())) {
      return false;
    }
    *out = static_cast<T>(i);
  } else {
    *out = static_cast<T>(j.get<double>());
  }
  return true;
}

int32_t ReadTimecode(const ordered_json& j, QVTimecodeRec* out) {
  if (!j.is_object()) return kQVErrBadArgument;
  QVTimecodeRec t{};
  t.timeBase = 30;
  t.filmStandard = -1;
  bool ntsc = false;
  if (j.contains("frames") && !GetNumber(j["frames"], &t.frames)) return kQVErrBadArgument;
  if (j.contains("timeBase") && !GetNumber(j["timeBase"], &t.timeBase)) return kQVErrBadArgument;
  if (j.contains("ntsc")) {
    if (!j["ntsc"].is_boolean()) return kQVErrBadArgument;
    ntsc = j["ntsc"].get<bool>();
  }
  t.ntsc = ntsc ? 1 : 0;
  t.frameBase = t.timeBase;
  if (j.contains("frameBase") && !GetNumber(j["frameBase"], &t.frameBase)) {
    return kQVErrBadArgument;
  }
  if (j.contains("format") && !GetNumber(j["format"], &t.displayFormat)) return kQVErrBadArgument;
  if (j.contains("filmStandard") && !GetNumber(j["filmStandard"], &t.filmStandard)) {
    return kQVErrBadArgument;
  }
  if (!std::isfinite(t.frames) || t.frames < 0 || t.timeBase <= 0 || t.frameBase <= 0) {
    return kQVErrBadArgument;
  }
  *out = t;
  return kQVNoErr;
}

// A media file as the project describes it. A file that is not where the
// project says becomes offline media of that name, so the project still
// opens (the log says so).
int32_t ReadFileRecord(const ordered_json& v, int32_t depth, QVFileRec** out) {
  if (!v.is_object()) return kQVErrBadArgument;
  FileDescription d;
  const bool offline =
      v.contains("offline") && v["offline"].is_boolean() && v["offline"].get<bool>();
  int64_t shared_id = -1;
  if (offline) {
    if (!v.contains("name") || !v["name"].is_string()) return kQVErrBadArgument;
    d.name = v["name"].get<std::string>();
    if (d.name.empty() || d.name.find('\0') != std::string::npos) return kQVErrBadArgument;
    if (v.contains("id")) {
      if (!v["id"].is_number_integer() || v["id"].get<int64_t>() < 0) return kQVErrBadArgument;
      shared_id = v["id"].get<int64_t>();
    }
    if (OfflineSharing& s = Sharing(); s.active && shared_id >= 0) {
      for (const auto& [id, file] : s.read) {
        if (id != shared_id) continue;
        *out = static_cast<QVFileRec*>(QVMemoryPtrUse(file));
        return kQVNoErr;
      }
    }
  } else {
    if (!v.contains("path") || !v["path"].is_string()) return kQVErrBadArgument;
    std::string path = v["path"].get<std::string>();
    if (path.empty() || path.find('\0') != std::string::npos) return kQVErrBadArgument;
    if (path.front() != '/') {
      std::error_code ec;
      const std::string base =
          ProjectFolder().empty() ? std::filesystem::current_path(ec).string() : ProjectFolder();
      path = base + "/" + path;
    }
    d.path = std::filesystem::path(path).lexically_normal().string();
  }
  if (v.contains("reel") && !v["reel"].is_null()) {
    if (!v["reel"].is_string()) return kQVErrBadArgument;
    d.reel = v["reel"].get<std::string>();
    if (d.reel->find('\0') != std::string::npos) return kQVErrBadArgument;
  }
  if (v.contains("startTimecode")) {
    QVTimecodeRec t{};
    if (const int32_t err = ReadTimecode(v["startTimecode"], &t)) return err;
    d.timecode = t;
  }
  QVDictInt* props = nullptr;
  if (v.contains("props")) {
    if (const int32_t err = ReadNode(v["props"], depth + 1, &props)) return err;
    if (props->is_list) {
      QVMemoryPtrRelease(props);
      return kQVErrBadArgument;
    }
  }
  d.props = props;
  int32_t err = FileRecordFromDescription(d, out);
  if (err == kQVErrFileNotFound) {
    LogUi("E media file " + d.path + " is missing; it is offline media now");
    d.name = std::filesystem::path(d.path).filename().string();
    d.missing_path = d.path;
    d.path.clear();
    err = FileRecordFromDescription(d, out);
  }
  QVMemoryPtrRelease(props);
  if (err == kQVNoErr && shared_id >= 0 && Sharing().active) {
    Sharing().read.emplace_back(shared_id, static_cast<QVFileRec*>(QVMemoryPtrUse(*out)));
  }
  return err;
}

int32_t ReadValue(const ordered_json& j, int32_t depth, Value* out) {
  if (!j.is_object() || !j.contains("t") || !j["t"].is_number_integer()) return kQVErrBadArgument;
  const int64_t type = j["t"].get<int64_t>();
  if (type == kQVTypeDict) {
    QVDictInt* node = nullptr;
    if (const int32_t err = ReadNode(j, depth + 1, &node)) return err;
    *out = MakeNodeValue(node);
    return kQVNoErr;
  }
  const TypeInfo* t =
      type >= INT32_MIN && type <= INT32_MAX ? FindType(static_cast<int32_t>(type)) : nullptr;
  if (t == nullptr || !t->saved) return kQVErrBadArgument;
  if (type == kQVTypeFlag) {
    out->type = kQVTypeFlag;
    return kQVNoErr;
  }
  if (!j.contains("v")) return kQVErrBadArgument;
  const ordered_json& v = j["v"];
  Value r;
  r.type = static_cast<int32_t>(type);
  auto put = [&r](const auto& x) { std::memcpy(r.bytes, &x, sizeof x); };
  switch (type) {
    case kQVTypeInt32:
    case kQVTypeQuality: {
      int32_t x;
      if (!GetNumber(v, &x)) return kQVErrBadArgument;
      put(x);
      break;
    }
    case kQVTypeFloat32: {
      float x;
      if (!GetNumber(v, &x)) return kQVErrBadArgument;
      put(x);
      break;
    }
    case kQVTypeFloat64: {
      double x;
      if (!GetNumber(v, &x)) return kQVErrBadArgument;
      put(x);
      break;
    }
    case kQVTypeBool:
      if (!v.is_boolean()) return kQVErrBadArgument;
      r.bytes[0] = v.get<bool>() ? 1 : 0;
      break;
    case kQVTypeRect: {
      QVRect x{};
      if (!v.is_array() || v.size() != 4 || !GetNumber(v[0], &x.top) || !GetNumber(v[1], &x.left) ||
          !GetNumber(v[2], &x.bottom) || !GetNumber(v[3], &x.right)) {
        return kQVErrBadArgument;
      }
      put(x);
      break;
    }
    case kQVTypeTime: {
      QVTimeValue x{};
      if (!v.is_object() || !v.contains("frames") || !v.contains("base") || !v.contains("drop") ||
          !GetNumber(v["frames"], &x.frames) || !GetNumber(v["base"], &x.base) ||
          !GetNumber(v["drop"], &x.drop)) {
        return kQVErrBadArgument;
      }
      put(x);
      break;
    }
    case kQVTypeItemSpec: {
      QVItemSpec x{};
      if (!v.is_object() || !v.contains("kind") || !v.contains("track") || !v.contains("index") ||
          !GetNumber(v["kind"], &x.kind) || !GetNumber(v["track"], &x.track) ||
          !GetNumber(v["index"], &x.index)) {
        return kQVErrBadArgument;
      }
      put(x);
      break;
    }
    case kQVTypeString: {
      if (!v.is_string()) return kQVErrBadArgument;
      const std::string& s = v.get_ref<const std::string&>();
      if (s.find('\0') != std::string::npos) return kQVErrBadArgument;
      r = MakeStringValue(s.c_str());
      if (r.ref == nullptr) return kQVErrMemory;
      break;
    }
    case kQVTypeInt64: {
      int64_t x;
      if (!GetNumber(v, &x)) return kQVErrBadArgument;
      put(x);
      break;
    }
    case kQVTypeFileRec: {
      QVFileRec* file = nullptr;
      if (const int32_t err = ReadFileRecord(v, depth, &file)) return err;
      r.ref = file;
      break;
    }
    default:
      return kQVErrBadArgument;
  }
  *out = r;
  return kQVNoErr;
}

int32_t ReadNode(const ordered_json& j, int32_t depth, QVDictInt** out) {
  if (depth > kMaxDepth) return kQVErrBadArgument;
  const bool is_list = j.contains("list");
  if (is_list == j.contains("dict")) return kQVErrBadArgument;
  int32_t element_type = 0;
  if (j.contains("of") && !GetNumber(j["of"], &element_type)) return kQVErrBadArgument;
  QVDictInt* node = NewNode(is_list, element_type);
  if (node == nullptr) return kQVErrMemory;
  auto fail = [node](int32_t err) {
    QVMemoryPtrRelease(node);
    return err;
  };
  if (j.contains("flags") && !GetNumber(j["flags"], &node->flags)) return fail(kQVErrBadArgument);
  const ordered_json& body = is_list ? j["list"] : j["dict"];
  if (is_list ? !body.is_array() : !body.is_object()) return fail(kQVErrBadArgument);
  for (auto it = body.begin(); it != body.end(); ++it) {
    Entry e;
    if (!is_list) {
      if (it.key().empty() || it.key().find('\0') != std::string::npos) {
        return fail(kQVErrBadArgument);
      }
      e.key = InternKey(it.key());
      if (e.key == 0) return fail(kQVErrMemory);
    }
    if (const int32_t err = ReadValue(it.value(), depth, &e.value)) return fail(err);
    node->entries.push_back(e);
  }
  *out = node;
  return kQVNoErr;
}

// Reads a whole regular file of bounded size; *why tells a failure apart: missing, not a
// regular file, too large, not readable.
int32_t ReadFile(const std::string& path, std::string* text, std::string* why = nullptr) {
  const int error = kv::bundles::inputs::ReadRegularFile(path, kMaxFileBytes, text);
  if (error == 0) return kQVNoErr;
  if (why != nullptr) *why = kv::host::InputFileReason(error, kMaxFileBytes);
  if (error == ENOENT || error == EINVAL) return kQVErrFileNotFound;
  return error == EFBIG ? kQVErrBadArgument : kQVErrFileAccess;
}

// Projects and preferences replace their files the safe way: a failed
// write never leaves a half-written file, nor loses the one it replaced.
int32_t WriteFileAtomically(const std::string& path, const std::string& text) {
  return kv::files::WriteReplacing(path, text);
}

constexpr const char* kProjectTag = "kavanta project";
constexpr const char* kPrefsTag = "kavanta preferences";
constexpr int kFormatVersion = 1;

bool g_prefs_unreadable = false;

int32_t ParseDocument(const std::string& text, const char* tag, ordered_json* doc,
                      std::string* why = nullptr) {
  auto fail = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return int32_t{kQVErrBadArgument};
  };
  const JsonRefusal refused = ParseJsonText(text, doc);
  if (refused.kind == JsonRefusal::Kind::kSyntax) {
    return fail(std::string("not a ") + tag + " file: " + refused.why);
  }
  if (refused.kind == JsonRefusal::Kind::kValue) {
    // JSON, but what it holds cannot be taken: "damaged project file: a number out of range".
    const std::string_view kind = std::string_view(tag).substr(std::string_view("kavanta ").size());
    return fail("damaged " + std::string(kind) + " file: " + refused.why);
  }
  if (!doc->is_object() || !doc->contains("format") || (*doc)["format"] != tag) {
    return fail(std::string("not a ") + tag + " file (no \"format\": \"" + tag + "\")");
  }
  if (!doc->contains("version") || (*doc)["version"] != kFormatVersion) {
    return fail(std::string("a ") + tag + " file of a version this host does not read");
  }
  return kQVNoErr;
}

// What a project file holds besides its tree, kept by project to be written back when it is
// saved (the projects stay in the root's "media" until the host quits).
std::map<const QVDictInt*, ordered_json>& KeptHostData() {
  static std::map<const QVDictInt*, ordered_json> kept;
  return kept;
}

// Presets a project file brings along.
int32_t ReadPresets(const ordered_json& list) {
  if (!list.is_array()) return kQVErrBadArgument;
  for (const ordered_json& p : list) {
    if (!p.is_object() || !p.contains("name") || !p["name"].is_string()) return kQVErrBadArgument;
    kv::host::SequencePreset preset;
    preset.name = p["name"].get<std::string>();
    preset.description = p.value("description", std::string());
    if ((p.contains("framebase") && !GetNumber(p["framebase"], &preset.framebase)) ||
        (p.contains("width") && !GetNumber(p["width"], &preset.width)) ||
        (p.contains("height") && !GetNumber(p["height"], &preset.height)) ||
        (p.contains("sampleRate") && !GetNumber(p["sampleRate"], &preset.sample_rate)) ||
        (p.contains("audioDepth") && !GetNumber(p["audioDepth"], &preset.audio_depth))) {
      return kQVErrBadArgument;
    }
    preset.ntsc = p.value("ntscrate", false);
    if (const int32_t err = kv::host::SetSequencePreset(preset, p.value("default", false))) {
      return err;
    }
  }
  return kQVNoErr;
}

// Merges a tree a project file brings along into the root node of that key.
int32_t MergeRootTree(const char* key, const ordered_json& tree) {
  QVDictInt* node = nullptr;
  if (const int32_t err = ReadNode(tree, 0, &node)) return err;
  QVDictInt* root = RootNode();
  QVDictInt* target = NodeAt(root, key);
  int32_t err = kQVNoErr;
  if (target == nullptr || node->is_list || target->is_list) {
    Value v = MakeNodeValue(node);
    err = PutValue(root, InternKey(key), false, v);
    if (err != kQVNoErr) ReleaseValue(v);
    return err;
  }
  for (const Entry& e : node->entries) {
    Value v = e.value;
    RetainValue(v);
    err = PutValue(target, e.key, false, v);
    if (err != kQVNoErr) {
      ReleaseValue(v);
      break;
    }
  }
  QVMemoryPtrRelease(node);
  return err;
}

// Opening or saving a project of thousands of events takes seconds: a progress window on the
// terminal (when there is one) shows it in steps, taken off it however the work ends.
class ProjectFileProgress {
 public:
  ProjectFileProgress(const char* verb, const std::string& path, int32_t steps)
      : title_(std::string(verb) + " " + std::filesystem::path(path).filename().string()),
        steps_(steps) {
    ItemsLent().draw_progress(title_, 0, steps_, true);
  }
  ProjectFileProgress(const ProjectFileProgress&) = delete;
  ProjectFileProgress& operator=(const ProjectFileProgress&) = delete;
  ~ProjectFileProgress() { ItemsLent().erase_progress(); }
  void Done(int32_t steps) { ItemsLent().draw_progress(title_, steps, steps_, false); }

 private:
  std::string title_;
  int32_t steps_;
};

// The host's import bin ("logging"/"bin"): what an import brings when no browser is in front.
// A project file holds it, so that an import saved with the project opens with it again.
constexpr const char* kImportBinKey = "importBin";

QVDictInt* HostImportBin() { return NodeAt(NodeAt(RootNode(), "logging"), "bin"); }

// The import bin as the project file writes it; nothing (null) while it holds no item, so that
// a project saved without an import reads as it always did.
void WriteImportBin(ordered_json* out, int32_t* err) {
  QVDictInt* bin = HostImportBin();
  const QVDictInt* children = bin == nullptr ? nullptr : NodeAt(bin, "children");
  if (children == nullptr || children->entries.empty()) return;
  WriteNode(bin, false, 0, out, err);
}

// The import bin a project file holds (a new reference), or none in a file without one; 47
// for one that is no bin with a list of children.
int32_t ReadImportBin(const ordered_json& doc, QVDictInt** out) {
  *out = nullptr;
  if (!doc.contains(kImportBinKey)) return kQVNoErr;
  QVDictInt* bin = nullptr;
  if (const int32_t err = ReadNode(doc[kImportBinKey], 0, &bin)) return err;
  const QVDictInt* children = bin->is_list ? nullptr : NodeAt(bin, "children");
  if (children == nullptr || !children->is_list) {
    QVMemoryPtrRelease(bin);
    return kQVErrBadArgument;
  }
  *out = bin;
  return kQVNoErr;
}

// The items of a project file's import bin join the host's, after those already there.
int32_t JoinImportBin(QVDictInt* imported) {
  if (imported == nullptr) return kQVNoErr;
  QVDictInt* bin = HostImportBin();
  QVDictInt* children = bin == nullptr ? nullptr : NodeAt(bin, "children");
  if (children == nullptr || !children->is_list) return kQVErrGeneral;
  for (const Entry& e : NodeAt(imported, "children")->entries) {
    Value v = e.value;
    RetainValue(v);
    if (const int32_t err = PutValue(children, -1, true, v)) {
      ReleaseValue(v);
      return err;
    }
  }
  return kQVNoErr;
}

int32_t ApplyHostData(const ordered_json& doc) {
  if (doc.contains("presets")) {
    if (const int32_t err = ReadPresets(doc["presets"])) return err;
  }
  for (const char* key : {"effects", "transitions"}) {
    if (!doc.contains(key)) continue;
    if (const int32_t err = MergeRootTree(key, doc[key])) return err;
  }
  return kQVNoErr;
}

}  // namespace

// Keys of the root the preferences file keeps.
constexpr std::array<const char*, 2> kPreferenceKeys = {"prefs", "Druvan"};

}  // namespace kvh

namespace kv::host {

using nlohmann::ordered_json;

std::string InputFileReason(int error, std::size_t limit) {
  switch (error) {
    case ENOENT:
      return "No such file or directory";
    case EINVAL:
      return "not a regular file";
    case EFBIG:
      return "too large (more than " + std::to_string(limit) + " bytes)";
    default:
      return std::string("cannot be read: ") + std::strerror(error);
  }
}

int32_t WriteTreeJson(QVDictInt* node, std::string* out) {
  QVDictInt* n = kvh::ResolveNode(node);
  if (!kvh::IsNode(n) || out == nullptr) return kQVErrBadArgument;
  try {
    ordered_json j;
    int32_t err = kQVNoErr;
    kvh::WriteNode(n, false, 0, &j, &err);
    if (err != kQVNoErr) return err;
    *out = j.dump(1, '\t');
    return kQVNoErr;
  } catch (const std::bad_alloc&) {
    return kQVErrMemory;
  }
}

int32_t ReadTreeJson(std::string_view text, QVDictInt** out) {
  if (out == nullptr) return kQVErrBadArgument;
  *out = nullptr;
  try {
    ordered_json j;
    if (kvh::ParseJsonText(text, &j).kind != kvh::JsonRefusal::Kind::kNone || !j.is_object() ||
        !j.contains("t") || j["t"] != kQVTypeDict) {
      return kQVErrBadArgument;
    }
    return kvh::ReadNode(j, 0, out);
  } catch (const std::bad_alloc&) {
    return kQVErrMemory;
  }
}

}  // namespace kv::host

namespace kvh {
int32_t OpenProjectFile(const std::string& path, QVDictInt** project, std::string* why);
}  // namespace kvh

namespace kv::host {

int32_t OpenProject(const std::string& path, QVDictInt** project) {
  return OpenProject(path, project, nullptr);
}

int32_t OpenProject(const std::string& path, QVDictInt** project, std::string* why) {
  std::string reason;
  const int32_t err = kvh::OpenProjectFile(path, project, &reason);
  if (err != kQVNoErr && why != nullptr) {
    const char* text = ErrorText(err);
    *why = !reason.empty() ? reason
                           : std::string("damaged project file: ") +
                                 (text != nullptr ? text : "error " + std::to_string(err));
  }
  return err;
}

}  // namespace kv::host

namespace kvh {

int32_t OpenProjectFile(const std::string& path, QVDictInt** project, std::string* why) {
  using namespace kv::host;
  if (project == nullptr || !Running()) return kQVErrBadArgument;
  *project = nullptr;
  // Reading the file, parsing it, and making its items.
  kvh::ProjectFileProgress progress("Opening", path, 3);
  std::string text;
  if (const int32_t err = kvh::ReadFile(path, &text, why)) return err;
  progress.Done(1);
  try {
    ordered_json doc;
    if (const int32_t err = kvh::ParseDocument(text, kvh::kProjectTag, &doc, why)) return err;
    progress.Done(2);
    if (!doc.contains("project")) {
      *why = "not a kavanta project file (no \"project\")";
      return kQVErrBadArgument;
    }
    QVDictInt* node = nullptr;
    std::error_code ec;
    kvh::SetProjectFolder(
        std::filesystem::absolute(path, ec).lexically_normal().parent_path().string());
    QVDictInt* imported = nullptr;
    int32_t read = kQVNoErr;
    {
      // One scope: an offline media of the import bin may be one of the project's too.
      const kvh::SharingScope sharing;
      read = kvh::ReadNode(doc["project"], 0, &node);
      if (read == kQVNoErr) read = kvh::ReadImportBin(doc, &imported);
    }
    kvh::SetProjectFolder("");
    if (read != kQVNoErr) {
      QVMemoryPtrRelease(node);
      return read;
    }
    if (const int32_t err = kvh::ApplyHostData(doc)) {
      QVMemoryPtrRelease(imported);
      QVMemoryPtrRelease(node);
      return err;
    }
    if (node->is_list) {
      QVMemoryPtrRelease(imported);
      QVMemoryPtrRelease(node);
      return kQVErrBadArgument;
    }
    // The root's "media" lists the open projects.
    QVDictInt* root = kvh::RootNode();
    kvh::Value* media = kvh::FindEntry(root, kvh::InternKey("media"));
    if (media == nullptr || media->type != kQVTypeDict) {
      QVMemoryPtrRelease(imported);
      QVMemoryPtrRelease(node);
      return kQVErrGeneral;
    }
    const int32_t joined = kvh::JoinImportBin(imported);
    QVMemoryPtrRelease(imported);
    if (joined != kQVNoErr) {
      QVMemoryPtrRelease(node);
      return joined;
    }
    kvh::Value v = kvh::MakeNodeValue(static_cast<QVDictInt*>(QVMemoryPtrUse(node)));
    if (const int32_t err = kvh::PutValue(static_cast<QVDictInt*>(media->ref), -1, true, v)) {
      kvh::ReleaseValue(v);
      QVMemoryPtrRelease(node);
      return err;
    }
    *project = node;
    kvh::NoteProjectPath(node, path);
    ordered_json& kept = kvh::KeptHostData()[node];
    kept = ordered_json::object();
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      // The import bin is written from the host's bin as it stands when the project is saved.
      if (it.key() != "format" && it.key() != "version" && it.key() != "project" &&
          it.key() != kvh::kImportBinKey) {
        kept[it.key()] = it.value();
      }
    }
    // The window the project was saved with in front: a timeline of the
    // sequence, or a browser with the item selected.
    if (doc.contains("frontWindow") && doc["frontWindow"].is_object() &&
        doc["frontWindow"].contains("select") && doc["frontWindow"]["select"].is_string()) {
      const std::string name = doc["frontWindow"]["select"].get<std::string>();
      QVDictInt* item = FindItemByName(node, name);
      if (item == nullptr || ItemsLent().select_item(node, item) != kQVNoErr) {
        kvh::LogUi("E project: no item \"" + name + "\" to bring to the front");
      }
      QVMemoryPtrRelease(item);
    }
    return kQVNoErr;
  } catch (const std::bad_alloc&) {
    return kQVErrMemory;
  }
}

void ForgetProjectFiles() { KeptHostData().clear(); }

}  // namespace kvh

namespace kv::host {

int32_t SaveProject(QVDictInt* project, const std::string& path) {
  if (!kvh::IsNode(project)) return kQVErrBadArgument;
  // Taking the items, writing them as text, and replacing the file.
  kvh::ProjectFileProgress progress("Saving", path, 3);
  try {
    ordered_json tree;
    int32_t err = kQVNoErr;
    std::error_code ec;
    kvh::SaveFolder() =
        std::filesystem::absolute(path, ec).lexically_normal().parent_path().string();
    ordered_json imported;
    {
      const kvh::SharingScope sharing;
      kvh::WriteNode(project, false, 0, &tree, &err);
      if (err == kQVNoErr) kvh::WriteImportBin(&imported, &err);
    }
    kvh::SaveFolder().clear();
    if (err != kQVNoErr) return err;
    ordered_json doc;
    doc["format"] = kvh::kProjectTag;
    doc["version"] = kvh::kFormatVersion;
    if (const auto kept = kvh::KeptHostData().find(project); kept != kvh::KeptHostData().end()) {
      for (auto it = kept->second.begin(); it != kept->second.end(); ++it) {
        doc[it.key()] = it.value();
      }
    }
    doc["project"] = std::move(tree);
    if (!imported.is_null()) doc[kvh::kImportBinKey] = std::move(imported);
    progress.Done(1);
    std::string text = doc.dump(1, '\t') + "\n";
    progress.Done(2);
    return kvh::WriteFileAtomically(path, text);
  } catch (const std::bad_alloc&) {
    return kQVErrMemory;
  }
}

std::string PreferencesPath() { return PathUnderRoot("prefs"); }

int32_t LoadPreferences() {
  QVDictInt* root = kvh::RootNode();
  if (root == nullptr) return kQVErrBadArgument;
  kvh::g_prefs_unreadable = false;
  std::string text;
  const int32_t read = kvh::ReadFile(PreferencesPath(), &text);
  if (read == kQVErrFileNotFound) return kQVNoErr;  // first start: empty preferences
  try {
    ordered_json doc;
    int32_t err = read != kQVNoErr ? read : kvh::ParseDocument(text, kvh::kPrefsTag, &doc);
    std::vector<std::pair<const char*, QVDictInt*>> loaded;
    for (const char* key : kvh::kPreferenceKeys) {
      if (err != kQVNoErr || !doc.contains(key)) continue;
      QVDictInt* node = nullptr;
      err = kvh::ReadNode(doc[key], 0, &node);
      if (err == kQVNoErr) loaded.emplace_back(key, node);
    }
    if (err != kQVNoErr) {
      for (auto& [key, node] : loaded) QVMemoryPtrRelease(node);
      // Keep the unreadable file as it is: it is not written over at quit.
      kvh::g_prefs_unreadable = true;
      kvh::LogUi("E preferences file " + PreferencesPath() + " is unreadable; not used");
      return err;
    }
    for (auto& [key, node] : loaded) {
      kvh::Value v = kvh::MakeNodeValue(node);
      if (const int32_t put = kvh::PutValue(root, kvh::InternKey(key), false, v)) {
        kvh::ReleaseValue(v);
        return put;
      }
    }
    return kQVNoErr;
  } catch (const std::bad_alloc&) {
    return kQVErrMemory;
  }
}

int32_t SavePreferences() {
  QVDictInt* root = kvh::RootNode();
  if (root == nullptr) return kQVErrBadArgument;
  if (kvh::g_prefs_unreadable) return kQVErrBadArgument;
  try {
    ordered_json doc;
    doc["format"] = kvh::kPrefsTag;
    doc["version"] = kvh::kFormatVersion;
    for (const char* key : kvh::kPreferenceKeys) {
      const kvh::Value* v = kvh::FindEntry(root, kvh::InternKey(key));
      if (v == nullptr || v->type != kQVTypeDict) continue;
      ordered_json tree;
      int32_t err = kQVNoErr;
      if (kvh::WriteNode(static_cast<QVDictInt*>(v->ref), false, 0, &tree, &err)) {
        doc[key] = std::move(tree);
      }
      if (err != kQVNoErr) return err;
    }
    return kvh::WriteFileAtomically(PreferencesPath(), doc.dump(1, '\t') + "\n");
  } catch (const std::bad_alloc&) {
    return kQVErrMemory;
  }
}

}  // namespace kv::host
