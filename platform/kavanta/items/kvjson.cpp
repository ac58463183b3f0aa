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
//
// A project file leaves out the "t" its JSON already tells: a node by its "dict" or "list", an
// integer (1), a number with a fraction or an exponent (4), true or false (5) and text (31). It
// puts each entry of a node on a line of its own, indented by the node's depth, and every value
// on one line; an offline media file mentioned again gives only its name and "id". Streams and
// the preferences file keep every "t" and the layout of one key a line. A project of thousands
// of items is read straight into the tree as the parser meets it and written straight to the
// file, never held whole as a JSON document.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <istream>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <streambuf>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/items/kvitems_room.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

using nlohmann::ordered_json;

constexpr int32_t kMaxDepth = 512;
constexpr std::uintmax_t kMaxFileBytes = 512u * 1024u * 1024u;
// Arrays and objects open at once anywhere in a file: a node of the deepest tree read is two
// deep (its value and its body), and a media file's properties lie three deeper.
constexpr int32_t kMaxNesting = 2 * (kMaxDepth + 1) + 16;
// The file is handed to the disk in pieces of about this size.
constexpr std::size_t kWritePiece = std::size_t{1} << 18;

bool IsRuntimeKey(const std::string& key) { return key == "RUNTIME" || key.rfind("_rt_", 0) == 0; }

template <typename T>
T Read(const Value& v) {
  T t;
  std::memcpy(&t, v.bytes, sizeof t);
  return t;
}

std::string& SaveFolder() { return TheItems().save_folder; }

OfflineSharing& Sharing() { return TheItems().sharing; }

void BeginSharing() {
  Sharing().active = true;
  Sharing().written.clear();
}

void EndSharing() {
  OfflineSharing& s = Sharing();
  for (auto& [id, file] : s.read) QVMemoryPtrRelease(file);
  s.read.clear();
  s.written.clear();
  s.log.clear();
  s.active = false;
}

// Shares offline records for one save or open, whatever way it ends.
struct SharingScope {
  SharingScope() { BeginSharing(); }
  SharingScope(const SharingScope&) = delete;
  SharingScope& operator=(const SharingScope&) = delete;
  ~SharingScope() { EndSharing(); }
};

// ---------------------------------------------------------------------------
// Writing

// A running digest of a project file's bytes (64-bit FNV-1a) with their count: what a save
// compares to tell the file this run read from one another run wrote since.
class ContentDigest {
 public:
  void Add(std::string_view bytes) {
    hash_ = FoldBytes(hash_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  ProjectRecord::FileContent content() const { return {.size = size_, .digest = hash_}; }

 private:
  uint64_t hash_ = kFnvBasis;
  uint64_t size_ = 0;
};

// JSON text as it is made, handed to the file in pieces when there is one.
class JsonText {
 public:
  explicit JsonText(kv::files::Replacement* file) : file_(file) {}

  // Where the text stands, to take back what follows with Cut.
  std::size_t Mark() const { return handed_ + text_.size(); }
  // False when the text from the mark on was handed to the file already.
  bool Cut(std::size_t mark) {
    if (mark < handed_) return false;
    text_.resize(mark - handed_);
    return true;
  }
  void Raw(std::string_view s) { text_.append(s); }
  // Pieces in turn: text as it is, whole numbers and numbers as JSON writes them.
  template <typename... Parts>
  void Put(const Parts&... parts) {
    (Piece(parts), ...);
  }
  void Char(char c) { text_.push_back(c); }
  void Tabs(int32_t count) { text_.append(static_cast<std::size_t>(count), '\t'); }
  template <typename T>
  void Integer(T i) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, i).ptr;
    text_.append(digits, end);
  }
  // The shortest digits that read back as the same number, with a fraction or an exponent
  // always, so that it reads back as a number with one; null for what JSON has no number of.
  void Number(double d) {
    if (!std::isfinite(d)) {
      text_.append("null");
      return;
    }
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, d).ptr;
    text_.append(digits, end);
    if (std::find_if(digits, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
      text_.append(".0");
    }
  }
  // False for text that is not UTF-8, which JSON cannot hold.
  bool String(std::string_view s) {
    const bool plain = std::all_of(s.begin(), s.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b >= 0x20 && b < 0x80 && c != '"' && c != '\\';
    });
    if (plain) {
      text_.push_back('"');
      text_.append(s);
      text_.push_back('"');
      return true;
    }
    try {
      text_.append(ordered_json(std::string(s)).dump());
      return true;
    } catch (const ordered_json::type_error&) {
      return false;
    }
  }
  // A JSON value read from a file, on one line with the spaces the tree's values have.
  void Dom(const ordered_json& j) {
    switch (j.type()) {
      case ordered_json::value_t::object: {
        text_.push_back('{');
        for (auto it = j.begin(); it != j.end(); ++it) {
          if (it != j.begin()) text_.append(", ");
          String(it.key());
          text_.append(": ");
          Dom(it.value());
        }
        text_.push_back('}');
        break;
      }
      case ordered_json::value_t::array:
        text_.push_back('[');
        for (auto it = j.begin(); it != j.end(); ++it) {
          if (it != j.begin()) text_.append(", ");
          Dom(*it);
        }
        text_.push_back(']');
        break;
      case ordered_json::value_t::string:
        String(j.get_ref<const std::string&>());
        break;
      case ordered_json::value_t::number_float:
        Number(j.get<double>());
        break;
      default:
        text_.append(j.dump());  // whole numbers, true, false and null
        break;
    }
  }

  // Hands the text made so far to the file once there is a piece of it.
  int32_t Hand(bool all) {
    if (file_ == nullptr || (!all && text_.size() < kWritePiece)) return kQVNoErr;
    handed_ += text_.size();
    digest_.Add(text_);
    const int32_t err = file_->Write(text_);
    text_.clear();
    return err;
  }
  const std::string& text() const { return text_; }
  // The bytes handed to the file so far.
  ProjectRecord::FileContent handed() const { return digest_.content(); }

 private:
  void Piece(const char* s) { text_.append(s); }
  void Piece(double d) { Number(d); }
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  void Piece(T i) {
    Integer(i);
  }

  kv::files::Replacement* file_;
  std::string text_;
  std::size_t handed_ = 0;
  ContentDigest digest_;
};

// Writes a tree as JSON text. A run-time node is written only for the kept nodes under it, so
// its text is taken back when none turns up; no text is handed to the file meanwhile.
class TreeWriter {
 public:
  TreeWriter(JsonText* out, bool every_type, bool lines)
      : out_(*out), every_type_(every_type), lines_(lines) {}

  // Writes a node; under_runtime keeps only kept nodes (and the run-time
  // nodes leading to them). Answers false when nothing of it is written.
  bool Node(const QVDictInt* node, bool under_runtime, int32_t depth, int32_t indent,
            bool drop_offline = false);
  int32_t error() const { return err_; }

 private:
  bool Value(const kvh::Value& v, bool under_runtime, int32_t depth, int32_t indent);
  bool FileRecord(QVFileRec* file, int32_t depth, int32_t indent);
  void Timecode(const QVTimecodeRec& t);
  void Text(std::string_view s) {
    if (!out_.String(s)) err_ = kQVErrBadArgument;
  }
  // Takes back the text from mark on: what was handed to the file cannot be, which happens
  // only to a save that failed already.
  void Cut(std::size_t mark) {
    if (!out_.Cut(mark) && err_ == kQVNoErr) err_ = kQVErrGeneral;
  }

  JsonText& out_;
  bool every_type_;
  bool lines_;
  int32_t err_ = kQVNoErr;
  int32_t pinned_ = 0;  // run-time nodes open, whose text may still be taken back
};

bool TreeWriter::Node(const QVDictInt* node, bool under_runtime, int32_t depth, int32_t indent,
                      bool drop_offline) {
  if (depth > kMaxDepth) {
    err_ = kQVErrBadArgument;  // too deep, or a node that holds itself
    return false;
  }
  if ((node->flags & kQVNodeFlagKept) != 0) under_runtime = false;
  const std::size_t start = out_.Mark();
  if (under_runtime) ++pinned_;
  out_.Raw(every_type_ ? "{\"t\": 0, " : "{");
  out_.Raw(node->is_list ? "\"list\": [" : "\"dict\": {");
  bool any = false;
  for (const Entry& e : node->entries) {
    const std::string* name = nullptr;
    bool runtime = under_runtime;
    if (!node->is_list) {
      name = KeyName(e.key);
      if (name == nullptr || (drop_offline && *name == "offline")) continue;
      runtime = runtime || IsRuntimeKey(*name);
    }
    if (pinned_ == 0) {
      if (const int32_t err = out_.Hand(false)) err_ = err;
    }
    const std::size_t entry = out_.Mark();
    if (any) out_.Char(',');
    if (lines_) {
      out_.Char('\n');
      out_.Tabs(indent + 1);
    } else if (any) {
      out_.Char(' ');
    }
    if (name != nullptr) {
      Text(*name);
      out_.Raw(": ");
    }
    if (Value(e.value, runtime, depth, indent + 1)) {
      any = true;
    } else if (err_ == kQVNoErr) {
      Cut(entry);
    }
    if (err_ != kQVNoErr) break;
  }
  if (under_runtime) --pinned_;
  if (err_ != kQVNoErr) return false;
  if (any && lines_) {
    out_.Char('\n');
    out_.Tabs(indent);
  }
  out_.Char(node->is_list ? ']' : '}');
  if (node->is_list && node->element_type != 0) {
    out_.Raw(", \"of\": ");
    out_.Integer(node->element_type);
  }
  if (node->flags != 0) {
    out_.Raw(", \"flags\": ");
    out_.Integer(node->flags);
  }
  out_.Char('}');
  if (under_runtime && !any) {
    Cut(start);
    return false;
  }
  return err_ == kQVNoErr;
}

bool TreeWriter::Value(const kvh::Value& v, bool under_runtime, int32_t depth, int32_t indent) {
  if (v.type == kQVTypeDict) {
    return Node(static_cast<const QVDictInt*>(v.ref), under_runtime, depth + 1, indent);
  }
  const TypeInfo* t = FindType(v.type);
  if (under_runtime || t == nullptr || !t->saved) return false;
  if (v.type == kQVTypeFileRec && !IsFileRecord(v.ref)) return false;
  // The types a JSON value tells by itself go without their "t" where the layout allows.
  const bool told =
      !every_type_ && (v.type == kQVTypeInt32 || v.type == kQVTypeBool || v.type == kQVTypeString ||
                       (v.type == kQVTypeFloat64 && std::isfinite(Read<double>(v))));
  if (told) {
    out_.Raw("{\"v\": ");
  } else {
    out_.Raw("{\"t\": ");
    out_.Integer(v.type);
    if (v.type == kQVTypeFlag) {
      out_.Char('}');
      return true;
    }
    out_.Raw(", \"v\": ");
  }
  switch (v.type) {
    case kQVTypeInt32:
    case kQVTypeQuality:
      out_.Integer(Read<int32_t>(v));
      break;
    case kQVTypeFloat32:
      out_.Number(Read<float>(v));
      break;
    case kQVTypeFloat64:
      out_.Number(Read<double>(v));
      break;
    case kQVTypeBool:
      out_.Raw(v.bytes[0] != 0 ? "true" : "false");
      break;
    case kQVTypeRect: {
      const auto r = Read<QVRect>(v);
      out_.Put("[", r.top, ", ", r.left, ", ", r.bottom, ", ", r.right, "]");
      break;
    }
    case kQVTypeTime: {
      const auto tv = Read<QVTimeValue>(v);
      out_.Put("{\"frames\": ", tv.frames, ", \"base\": ", tv.base, ", \"drop\": ", tv.drop, "}");
      break;
    }
    case kQVTypeItemSpec: {
      const auto s = Read<QVItemSpec>(v);
      out_.Put("{\"kind\": ", s.kind, ", \"track\": ", s.track, ", \"index\": ", s.index, "}");
      break;
    }
    case kQVTypeString:
      Text(static_cast<const char*>(v.ref));
      break;
    case kQVTypeInt64:
      out_.Integer(Read<int64_t>(v));
      break;
    case kQVTypeFileRec:
      if (!FileRecord(static_cast<QVFileRec*>(v.ref), depth, indent)) return false;
      break;
    default:
      return false;
  }
  out_.Char('}');
  return err_ == kQVNoErr;
}

void TreeWriter::Timecode(const QVTimecodeRec& t) {
  out_.Put("{\"frames\": ", t.frames, ", \"timeBase\": ", t.timeBase,
           t.ntsc != 0 ? ", \"ntsc\": true" : ", \"ntsc\": false", ", \"frameBase\": ", t.frameBase,
           ", \"format\": ", t.displayFormat, ", \"filmStandard\": ", t.filmStandard, "}");
}

bool TreeWriter::FileRecord(QVFileRec* file, int32_t depth, int32_t indent) {
  const FileDescription d = DescribeFileRecord(file);
  if (d.path.empty() && d.missing_path.empty()) {
    out_.Raw("{\"offline\": true, \"name\": ");
    Text(d.name);
    if (OfflineSharing& s = Sharing(); s.active) {
      const auto [at, first] = s.written.emplace(file, static_cast<int64_t>(s.written.size()));
      out_.Raw(", \"id\": ");
      out_.Integer(at->second);
      // A project file gives the rest at the first mention only.
      if (!first) {
        out_.Char('}');
        return err_ == kQVNoErr;
      }
    }
  } else {
    std::string path = d.path.empty() ? d.missing_path : d.path;
    const std::string& folder = SaveFolder();
    if (!folder.empty() && path.size() > folder.size() + 1 &&
        path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/') {
      path = path.substr(folder.size() + 1);
    }
    out_.Raw("{\"path\": ");
    Text(path);
  }
  if (d.reel) {
    out_.Raw(", \"reel\": ");
    Text(*d.reel);
  }
  if (d.timecode) {
    out_.Raw(", \"startTimecode\": ");
    Timecode(*d.timecode);
  }
  if (d.props != nullptr) {
    out_.Raw(", \"props\": ");
    // Media missing when the project was opened are offline only until they are back.
    if (!Node(d.props, false, depth + 1, indent, d.path.empty() && !d.missing_path.empty())) {
      return false;
    }
  }
  if (d.seen) {
    out_.Raw(", \"seen\": {\"size\": ");
    out_.Integer(d.seen->size);
    out_.Raw(", \"modified\": ");
    out_.Integer(d.seen->modified);
    if (!d.seen->described.empty()) {
      out_.Raw(", \"described\": ");
      Text(d.seen->described);
    }
    out_.Char('}');
  }
  out_.Char('}');
  return err_ == kQVNoErr;
}

// ---------------------------------------------------------------------------
// Reading

// How a file gives its values' types: every value with its "t", or (a project file) leaving out
// the "t" its JSON tells.
enum class Types : uint8_t { kGiven, kTold };

int32_t ReadNode(const ordered_json& j, int32_t depth, Types types, QVDictInt** out);

// The parser's message without its own prefix: "parse error at line L, column C: ...".
std::string ParserMessage(const std::exception& e) {
  std::string message = e.what();
  if (const auto at = message.find("] "); message.rfind("[json.", 0) == 0 && at != message.npos) {
    message = message.substr(at + 2);
  }
  return message;
}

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

// The frames a second an item or a preset may count: what the host plays, and what its movie
// files carry. Every export converts frames to samples, timecode or time bases by this number,
// so one outside it would make files that hold nothing and say so to no one.
constexpr int32_t kMinFrameBase = 1;
constexpr int32_t kMaxFrameBase = 120;

bool PlayableFrameBase(int32_t base) { return base >= kMinFrameBase && base <= kMaxFrameBase; }

// The most frames a second a media file's start timecode counts, as labels or as the rate of its
// material: a movie's timecode track holds its count of frames a second in one byte, so no file
// tells more, and a movie of 240 frames a second carries a timecode of its own at that rate.
// What the host reads from a file it writes with the project, so the project opens again.
constexpr int32_t kMaxMediaTimecodeBase = 255;

// What no reader of a media file's start timecode can take, in words after "has"; "" for none.
std::string MediaTimecodeFault(const QVTimecodeRec& t) {
  if (!std::isfinite(t.frames) || t.frames < 0) {
    return "a media file whose start timecode is no count of frames";
  }
  for (const int32_t base : {t.timeBase, t.frameBase}) {
    if (base < kMinFrameBase || base > kMaxMediaTimecodeBase) {
      return "a media file whose start timecode is counted at " + std::to_string(base) +
             " frames a second; a media file's timecode counts " + std::to_string(kMinFrameBase) +
             " to " + std::to_string(kMaxMediaTimecodeBase) + " frames a second";
    }
  }
  return "";
}

// A media file's start timecode as the file states it, whatever its numbers: those no reader can
// take (MediaTimecodeFault) are refused by the caller, which can name the item.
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
  *out = t;
  return kQVNoErr;
}

// A digest a media file's "seen" note holds under key, as the host writes one; "" where it holds
// none this host can read.
std::string SeenDigest(const ordered_json& seen, const char* key) {
  const auto it = seen.find(key);
  if (it == seen.end() || !it->is_string()) return {};
  const std::string& text = it->get_ref<const std::string&>();
  return IsMediaDigest(text) ? text : std::string();
}

// A media file as the project describes it. A file that is not where the
// project says, or that is no regular file (a FIFO, a device), becomes
// offline media of that name, so the project still opens (the log says so).
int32_t ReadFileRecord(const ordered_json& v, int32_t depth, Types types, QVFileRec** out) {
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
      if (const auto it = s.read.find(shared_id); it != s.read.end()) {
        *out = static_cast<QVFileRec*>(QVMemoryPtrUse(it->second));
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
    // A project names the item of a timecode it refuses once its tree is read; a stream or the
    // preferences name none, so theirs is refused here.
    if (types == Types::kGiven && !MediaTimecodeFault(t).empty()) return kQVErrBadArgument;
    d.timecode = t;
  }
  if (v.contains("seen")) {
    const ordered_json& seen = v["seen"];
    if (!seen.is_object() || !seen.contains("size") || !seen["size"].is_number_integer() ||
        !seen.contains("modified") || !seen["modified"].is_number_integer()) {
      return kQVErrBadArgument;
    }
    // The digests are notes of a comparison: one this host cannot read is passed over, and the
    // file is compared by its size and date alone.
    d.seen = FileDescription::Seen{.size = seen["size"].get<int64_t>(),
                                   .modified = seen["modified"].get<int64_t>(),
                                   .described = SeenDigest(seen, "described"),
                                   .bytes_noted = !SeenDigest(seen, "digest").empty()};
  }
  QVDictInt* props = nullptr;
  if (v.contains("props")) {
    if (const int32_t err = ReadNode(v["props"], depth + 1, types, &props)) return err;
    if (props->is_list) {
      QVMemoryPtrRelease(props);
      return kQVErrBadArgument;
    }
  }
  d.props = props;
  int32_t err = FileRecordFromDescription(d, out);
  if (err == kQVErrFileNotFound) {
    // Something else at the path is named as it is, so the user knows where to look.
    struct stat st {};
    const char* why = ::stat(d.path.c_str(), &st) == 0 ? "is not a regular file" : "is missing";
    std::string line = "E media file " + d.path + " " + why + "; it is offline media now";
    if (Sharing().active) {
      Sharing().log.push_back(std::move(line));
    } else {
      LogUi(std::move(line));
    }
    d.name = std::filesystem::path(d.path).filename().string();
    d.missing_path = d.path;
    d.path.clear();
    err = FileRecordFromDescription(d, out);
  }
  QVMemoryPtrRelease(props);
  if (err == kQVNoErr && shared_id >= 0 && Sharing().active) {
    Sharing().read.emplace(shared_id, static_cast<QVFileRec*>(QVMemoryPtrUse(*out)));
  }
  return err;
}
// The value of a type other than a node from its "v" (null when the file gave none); depth is
// that of the node holding it.
int32_t DecodeLeaf(int64_t type, const ordered_json* given, int32_t depth, Types types,
                   Value* out) {
  const TypeInfo* t =
      type >= INT32_MIN && type <= INT32_MAX ? FindType(static_cast<int32_t>(type)) : nullptr;
  if (type == kQVTypeDict || t == nullptr || !t->saved) return kQVErrBadArgument;
  if (type == kQVTypeFlag) {
    out->type = kQVTypeFlag;
    return kQVNoErr;
  }
  if (given == nullptr) return kQVErrBadArgument;
  const ordered_json& v = *given;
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
      if (const int32_t err = ReadFileRecord(v, depth, types, &file)) return err;
      r.ref = file;
      break;
    }
    default:
      return kQVErrBadArgument;
  }
  *out = r;
  return kQVNoErr;
}

// Builds dictionary trees from the parser's events as it meets them, so that a project file is
// never held as a JSON document besides its tree. Only the small parts of a tree are held as
// JSON for a moment: a value's "t" and "v" (a media file's description with its properties
// among them) and a node's "of" and "flags". A tree found damaged is let go at once and the rest
// of it skipped, while the parser still reads the file to its end: a file that is no JSON, or no
// project, is told as such first, as when the file was read whole before its tree.
class TreeReader {
 public:
  enum class Stop { kNone, kSyntax, kRange, kNesting };

  // A reader of one tree: the top value is a node at `depth`, with "t": 0 when `typed`.
  TreeReader(int32_t depth, bool typed, Types types)
      : base_depth_(depth), typed_(typed), types_(types) {}
  // A reader of a document: an object whose value under `tree_key` is a tree at depth 0, and
  // under `side_key` (when given) a second one, its other keys kept as JSON. Both trees are
  // built as they are parsed: a project's import bin can be as large as the project.
  TreeReader(const char* tree_key, Types types, const char* side_key = nullptr)
      : tree_key_(tree_key), side_key_(side_key), types_(types) {}
  TreeReader(const TreeReader&) = delete;
  TreeReader& operator=(const TreeReader&) = delete;
  ~TreeReader() {
    DropFrames(0);
    for (Tree& t : trees_) QVMemoryPtrRelease(t.node);
  }

  // Reads the text: false when the parser stopped before its end.
  bool Parse(std::string_view text) {
    frames_.reserve(64);
    return ordered_json::sax_parse(text.begin(), text.end(), this);
  }
  bool Parse(std::istream& text) {
    frames_.reserve(64);
    return ordered_json::sax_parse(text, this);
  }
  Stop stop() const { return stop_; }
  // The parser's message for a syntax error: "parse error at line L, column C: ...".
  const std::string& message() const { return message_; }
  // The document's keys besides the tree's; null when the top value was no object.
  const ordered_json& document() const { return document_; }
  bool has_tree() const { return trees_[0].met; }
  bool has_side_tree() const { return trees_[1].met; }
  // The tree read (a new reference), or why there is none.
  int32_t TakeTree(QVDictInt** out) { return Take(&trees_[0], out); }
  int32_t TakeSideTree(QVDictInt** out) { return Take(&trees_[1], out); }
  // Where the text stands as the parser reads it: the bytes it has taken so far. Given, the
  // reader keeps where each tree starts and where it was found damaged.
  void TrackPlace(std::function<std::uintmax_t()> taken) { taken_ = std::move(taken); }
  // The byte where the tree's top value starts, and where the value that damaged it starts (the
  // innermost value object around the fault); none when not tracked or not met.
  std::optional<std::uintmax_t> TreeStart(std::size_t which) const { return trees_[which].start; }
  std::optional<std::uintmax_t> DamageAt(std::size_t which) const { return trees_[which].damage; }

  // The parser's events.
  bool null() { return Scalar(ordered_json()); }
  bool boolean(bool b) { return Scalar(ordered_json(b)); }
  bool number_integer(ordered_json::number_integer_t i) { return Scalar(ordered_json(i)); }
  bool number_unsigned(ordered_json::number_unsigned_t u) { return Scalar(ordered_json(u)); }
  bool number_float(ordered_json::number_float_t d, const std::string& /*text*/) {
    return Scalar(ordered_json(d));
  }
  bool string(std::string& s) { return Scalar(ordered_json(std::move(s))); }
  bool binary(ordered_json::binary_t& /*bytes*/) { return Scalar(ordered_json()); }
  bool start_object(std::size_t /*elements*/) { return Open(false); }
  bool start_array(std::size_t /*elements*/) { return Open(true); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& k);
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& e) {
    if (dynamic_cast<const ordered_json::out_of_range*>(&e) != nullptr) {
      stop_ = Stop::kRange;
      return false;
    }
    message_ = ParserMessage(e);
    stop_ = Stop::kSyntax;
    return false;
  }

 private:
  static constexpr std::size_t npos = std::string::npos;
  enum class Kind : uint8_t { kDocument, kValue, kDict, kList };
  enum class Field : uint8_t { kNone, kType, kValue, kOf, kFlags, kDict, kList };
  struct Frame {
    Kind kind = Kind::kValue;
    Field field = Field::kNone;  // kValue: what the value after its key is
    bool root = false;           // kValue: the tree's top, a node whatever its "t"
    bool has_type = false, has_value = false, has_of = false, has_flags = false;
    int32_t depth = 0;         // kValue: the depth it has as a node; kDict, kList: the node's
    int32_t key = 0;           // kDict: the key of the value being read
    std::uintmax_t start = 0;  // kValue: the byte its object starts at, when tracked
    // kValue: its body once met (owned); kDict, kList: the node it fills (its value's).
    QVDictInt* node = nullptr;
    ordered_json type, value, of, flags;
  };

  // A tree of the reader: the one under the tree key, or the side one.
  struct Tree {
    bool met = false;
    int32_t error = kQVNoErr;
    QVDictInt* node = nullptr;
    std::optional<std::uintmax_t> start, damage;  // when tracked
  };
  static int32_t Take(Tree* t, QVDictInt** out) {
    if (t->error != kQVNoErr) return t->error;
    if (t->node == nullptr) return kQVErrBadArgument;
    *out = t->node;
    t->node = nullptr;
    return kQVNoErr;
  }
  // A document's key whose value is a tree becomes the one being read (a key given twice
  // replaces the first tree, as a JSON document has it).
  void StartTree(std::size_t which) {
    Tree& t = trees_[which];
    QVMemoryPtrRelease(t.node);
    t = Tree{};
    t.met = true;
    current_ = which;
  }
  bool Scalar(ordered_json&& v);
  bool Open(bool array);
  bool Close();
  // A value that starts here, outside anything skipped or copied: `scalar` null for an object
  // or an array (`array` tells which).
  void Begin(ordered_json* scalar, bool array);
  // Copies the value that starts here into target.
  void Copy(ordered_json* target, ordered_json* scalar, bool array) {
    if (scalar != nullptr) {
      *target = std::move(*scalar);
      return;
    }
    *target = array ? ordered_json::array() : ordered_json::object();
    copying_.push_back(target);
  }
  ordered_json* CopyInto(ordered_json&& v) {
    ordered_json& top = *copying_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *copy_slot_ = std::move(v);
    return copy_slot_;
  }
  // A value object whose "{" the parser has just taken.
  void PushValue(int32_t depth, bool root) {
    frames_.emplace_back();
    frames_.back().depth = depth;
    frames_.back().root = root;
    if (taken_) {
      const std::uintmax_t taken = taken_();
      frames_.back().start = taken > 0 ? taken - 1 : 0;
      if (root) trees_[current_].start = frames_.back().start;
    }
  }
  // The end of a value object: its value in place, or the tree failed.
  void Finish();
  int32_t Settle(Frame& f, Value* out);
  int32_t SettleNode(Frame& f, QVDictInt** out);
  // The tree is damaged: it is let go, and what is left of it skipped.
  void Fail(int32_t err);
  void DropFrames(std::size_t keep) {
    while (frames_.size() > keep) {
      if (frames_.back().kind == Kind::kValue) QVMemoryPtrRelease(frames_.back().node);
      frames_.pop_back();
    }
  }

  const char* tree_key_ = nullptr;
  const char* side_key_ = nullptr;
  int32_t base_depth_ = 0;
  bool typed_ = false;
  Types types_ = Types::kGiven;
  Stop stop_ = Stop::kNone;
  std::string message_;
  std::vector<Frame> frames_;
  int32_t nesting_ = 0;                 // arrays and objects open
  int32_t skip_ = 0;                    // arrays and objects open in what is skipped
  std::vector<ordered_json*> copying_;  // arrays and objects open in what is copied
  ordered_json* copy_slot_ = nullptr;   // where the value after a copied key goes
  ordered_json document_;
  std::string document_key_;
  int32_t tree_nesting_ = 0;  // arrays and objects open around the tree
  std::array<Tree, 2> trees_;
  std::size_t current_ = 0;  // the tree being read
  std::function<std::uintmax_t()> taken_;
};

bool TreeReader::Scalar(ordered_json&& v) {
  if (skip_ > 0) return true;
  if (!copying_.empty()) {
    CopyInto(std::move(v));
    return true;
  }
  Begin(&v, false);
  return true;
}

bool TreeReader::Open(bool array) {
  if (++nesting_ > kMaxNesting) {
    stop_ = Stop::kNesting;
    return false;
  }
  if (skip_ > 0) {
    ++skip_;
  } else if (!copying_.empty()) {
    copying_.push_back(CopyInto(array ? ordered_json::array() : ordered_json::object()));
  } else {
    Begin(nullptr, array);
  }
  return true;
}

bool TreeReader::Close() {
  --nesting_;
  if (skip_ > 0) {
    --skip_;
    return true;
  }
  if (!copying_.empty()) {
    copying_.pop_back();
    return true;
  }
  switch (frames_.back().kind) {
    case Kind::kValue:
      Finish();
      break;
    case Kind::kDocument:
    case Kind::kDict:
    case Kind::kList:
      frames_.pop_back();
      break;
  }
  return true;
}

bool TreeReader::key(std::string& k) {
  if (skip_ > 0) return true;
  if (!copying_.empty()) {
    copy_slot_ = &(*copying_.back())[k];
    return true;
  }
  Frame& f = frames_.back();
  switch (f.kind) {
    case Kind::kDocument:
      document_key_ = std::move(k);
      break;
    case Kind::kValue:
      f.field = k == "t"       ? Field::kType
                : k == "v"     ? Field::kValue
                : k == "dict"  ? Field::kDict
                : k == "list"  ? Field::kList
                : k == "of"    ? Field::kOf
                : k == "flags" ? Field::kFlags
                               : Field::kNone;
      break;
    case Kind::kDict:
      if (k.empty() || k.find('\0') != npos) {
        Fail(kQVErrBadArgument);
      } else if ((f.key = InternKey(k)) == 0) {
        Fail(kQVErrMemory);
      }
      break;
    case Kind::kList:
      break;  // the parser gives no key in an array
  }
  return true;
}

void TreeReader::Begin(ordered_json* scalar, bool array) {
  const bool object = scalar == nullptr && !array;
  if (frames_.empty()) {
    if (tree_key_ != nullptr) {
      if (object) {
        document_ = ordered_json::object();
        frames_.emplace_back();
        frames_.back().kind = Kind::kDocument;
      } else if (scalar == nullptr) {
        skip_ = 1;
      }
      return;
    }
    StartTree(0);
    tree_nesting_ = 0;
    if (!object) return Fail(kQVErrBadArgument);
    return PushValue(base_depth_, true);
  }
  Frame& f = frames_.back();
  switch (f.kind) {
    case Kind::kDocument:
      if (document_key_ == tree_key_) {
        StartTree(0);
      } else if (side_key_ != nullptr && document_key_ == side_key_) {
        StartTree(1);
      } else {
        return Copy(&document_[document_key_], scalar, array);
      }
      tree_nesting_ = 1;
      if (!object) return Fail(kQVErrBadArgument);
      return PushValue(0, true);
    case Kind::kValue:
      switch (f.field) {
        case Field::kType:
          f.has_type = true;
          return Copy(&f.type, scalar, array);
        case Field::kValue:
          f.has_value = true;
          return Copy(&f.value, scalar, array);
        case Field::kOf:
          f.has_of = true;
          return Copy(&f.of, scalar, array);
        case Field::kFlags:
          f.has_flags = true;
          return Copy(&f.flags, scalar, array);
        case Field::kDict:
        case Field::kList: {
          const bool is_list = f.field == Field::kList;
          // A body of the other kind besides, or of no array or object, or a node too deep.
          if ((is_list ? !array : !object) || (f.node != nullptr && f.node->is_list != is_list) ||
              f.depth > kMaxDepth) {
            return Fail(kQVErrBadArgument);
          }
          QVMemoryPtrRelease(f.node);  // a body given twice: the last one counts
          f.node = NewNode(is_list, 0);
          if (f.node == nullptr) return Fail(kQVErrMemory);
          const int32_t depth = f.depth;
          QVDictInt* node = f.node;
          frames_.emplace_back();
          frames_.back().kind = is_list ? Kind::kList : Kind::kDict;
          frames_.back().depth = depth;
          frames_.back().node = node;
          return;
        }
        case Field::kNone:
          if (scalar == nullptr) skip_ = 1;
          return;
      }
      return;
    case Kind::kDict:
    case Kind::kList:
      if (!object) return Fail(kQVErrBadArgument);
      return PushValue(f.depth + 1, false);
  }
}

void TreeReader::Finish() {
  Value v;
  const int32_t err = Settle(frames_.back(), &v);
  if (err != kQVNoErr) return Fail(err);
  frames_.pop_back();
  if (frames_.empty() || frames_.back().kind == Kind::kDocument) {
    trees_[current_].node = static_cast<QVDictInt*>(v.ref);
    return;
  }
  Frame& f = frames_.back();
  if (f.kind == Kind::kList) {
    Entry e;
    e.value = v;
    f.node->entries.push_back(e);
    return;
  }
  // A key given twice keeps its place with the last value, as a JSON document has it.
  if (Value* existing = FindEntry(f.node, f.key); existing != nullptr) {
    ReleaseValue(*existing);
    *existing = v;
    return;
  }
  Entry e;
  e.key = f.key;
  e.value = v;
  f.node->entries.push_back(e);
}

int32_t TreeReader::Settle(Frame& f, Value* out) {
  if (f.root) {
    if (typed_ && (!f.has_type || f.type != kQVTypeDict)) return kQVErrBadArgument;
    QVDictInt* node = nullptr;
    if (const int32_t err = SettleNode(f, &node)) return err;
    *out = MakeNodeValue(node);
    return kQVNoErr;
  }
  // Without its "t", a value has the type its JSON tells.
  int64_t type = kQVTypeDict;
  if (f.has_type) {
    if (!f.type.is_number_integer()) return kQVErrBadArgument;
    type = f.type.get<int64_t>();
  } else if (types_ == Types::kGiven) {
    return kQVErrBadArgument;
  } else if (f.node == nullptr) {
    if (!f.has_value) return kQVErrBadArgument;
    switch (f.value.type()) {
      case ordered_json::value_t::number_integer:
      case ordered_json::value_t::number_unsigned:
        type = kQVTypeInt32;
        break;
      case ordered_json::value_t::number_float:
        type = kQVTypeFloat64;
        break;
      case ordered_json::value_t::boolean:
        type = kQVTypeBool;
        break;
      case ordered_json::value_t::string:
        type = kQVTypeString;
        break;
      default:
        return kQVErrBadArgument;
    }
  }
  if (type == kQVTypeDict) {
    QVDictInt* node = nullptr;
    if (const int32_t err = SettleNode(f, &node)) return err;
    *out = MakeNodeValue(node);
    return kQVNoErr;
  }
  QVMemoryPtrRelease(f.node);
  f.node = nullptr;
  return DecodeLeaf(type, f.has_value ? &f.value : nullptr, f.depth - 1, types_, out);
}

int32_t TreeReader::SettleNode(Frame& f, QVDictInt** out) {
  if (f.node == nullptr || f.depth > kMaxDepth) return kQVErrBadArgument;
  int32_t element_type = 0;
  if (f.has_of && !GetNumber(f.of, &element_type)) return kQVErrBadArgument;
  f.node->element_type = element_type;
  if (f.has_flags && !GetNumber(f.flags, &f.node->flags)) return kQVErrBadArgument;
  *out = f.node;
  f.node = nullptr;
  return kQVNoErr;
}

void TreeReader::Fail(int32_t err) {
  Tree& t = trees_[current_];
  if (t.error == kQVNoErr) {
    t.error = err;
    // The innermost value object around the fault, else the token just taken (a tree's top
    // that is no object).
    if (taken_) {
      t.damage = taken_();
      for (auto f = frames_.rbegin(); f != frames_.rend(); ++f) {
        if (f->kind != Kind::kValue) continue;
        t.damage = f->start;
        break;
      }
    }
  }
  DropFrames(tree_key_ != nullptr ? 1 : 0);
  skip_ = nesting_ - tree_nesting_;
}

// The parser's events of a JSON document already read, for a tree inside it.
bool Replay(const ordered_json& j, TreeReader* reader) {
  switch (j.type()) {
    case ordered_json::value_t::object:
      if (!reader->start_object(j.size())) return false;
      for (auto it = j.begin(); it != j.end(); ++it) {
        std::string k = it.key();
        if (!reader->key(k) || !Replay(it.value(), reader)) return false;
      }
      return reader->end_object();
    case ordered_json::value_t::array:
      if (!reader->start_array(j.size())) return false;
      for (const ordered_json& e : j) {
        if (!Replay(e, reader)) return false;
      }
      return reader->end_array();
    case ordered_json::value_t::string: {
      std::string s = j.get<std::string>();
      return reader->string(s);
    }
    case ordered_json::value_t::boolean:
      return reader->boolean(j.get<bool>());
    case ordered_json::value_t::number_integer:
      return reader->number_integer(j.get<int64_t>());
    case ordered_json::value_t::number_unsigned:
      return reader->number_unsigned(j.get<uint64_t>());
    case ordered_json::value_t::number_float:
      return reader->number_float(j.get<double>(), std::string());
    default:
      return reader->null();
  }
}

int32_t ReadNode(const ordered_json& j, int32_t depth, Types types, QVDictInt** out) {
  TreeReader reader(depth, false, types);
  if (!Replay(j, &reader)) return kQVErrBadArgument;
  return reader.TakeTree(out);
}

// A file that could not be read, by its errno; *why tells a failure apart: missing, not a
// regular file, too large, not readable.
int32_t FileFailure(int error, std::string* why) {
  if (why != nullptr) *why = kv::host::InputFileReason(error, kMaxFileBytes);
  if (error == ENOENT || error == EINVAL) return kQVErrFileNotFound;
  return error == EFBIG ? kQVErrBadArgument : kQVErrFileAccess;
}

// Reads a whole regular file of bounded size.
int32_t ReadFile(const std::string& path, std::string* text, std::string* why = nullptr) {
  const int error = kv::bundles::inputs::ReadRegularFile(path, kMaxFileBytes, text);
  return error == 0 ? kQVNoErr : FileFailure(error, why);
}

// The bytes of a regular file as the parser asks for them, a piece at a time, so that a project
// is never held whole as text besides its tree. Bounded as a file read whole is: a file larger
// than kMaxFileBytes is refused before any byte is read, and one that grows past it meanwhile
// ends there, with EFBIG.
class FileBytes : public std::streambuf {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // 0, or the errno of the failure.
  int Open(const std::string& path) {
    fd_ = kv::bundles::inputs::OpenRegularFile(path);
    if (fd_ < 0) return errno;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return errno;
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileBytes) return EFBIG;
    return 0;
  }
  // Reads what the parser left of the file, so that content() holds all of it: 0, or the errno.
  int Finish() {
    while (error_ == 0 && underflow() != traits_type::eof()) setg(egptr(), egptr(), egptr());
    return error_;
  }
  // The bytes read so far.
  ProjectRecord::FileContent content() const { return digest_.content(); }
  // The errno of a failure while the bytes were read; 0 when none.
  int error() const { return error_; }
  // The bytes the parser has taken so far.
  std::uintmax_t taken() const { return read_ - static_cast<std::uintmax_t>(egptr() - gptr()); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (error_ == 0 && fd_ >= 0) {
      const ssize_t got = ::read(fd_, piece_.data(), piece_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got < 0) error_ = errno;
        break;
      }
      read_ += static_cast<std::uintmax_t>(got);
      if (read_ > kMaxFileBytes) {
        error_ = EFBIG;
        break;
      }
      digest_.Add(std::string_view(piece_.data(), static_cast<std::size_t>(got)));
      setg(piece_.data(), piece_.data(), piece_.data() + got);
      return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
  }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::uintmax_t read_ = 0;
  ContentDigest digest_;
  std::array<char, std::size_t{1} << 16> piece_{};
};

constexpr const char* kProjectTag = "kavanta project";
constexpr const char* kPrefsTag = "kavanta preferences";
constexpr int kFormatVersion = 1;

int32_t Refuse(const std::string& reason, std::string* why) {
  if (why != nullptr) *why = reason;
  return kQVErrBadArgument;
}

// A document's "format" and "version" as this host reads them.
int32_t CheckDocument(const ordered_json& doc, const char* tag, std::string* why) {
  if (!doc.is_object() || !doc.contains("format") || doc["format"] != tag) {
    return Refuse(std::string("not a ") + tag + " file (no \"format\": \"" + tag + "\")", why);
  }
  if (!doc.contains("version") || doc["version"] != kFormatVersion) {
    return Refuse(std::string("a ") + tag + " file of a version this host does not read", why);
  }
  return kQVNoErr;
}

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
  return CheckDocument(*doc, tag, why);
}

// "a frame base of 0; the host plays 1 to 120 frames a second".
std::string UnplayableFrameBaseText(const std::string& frame_base) {
  return "a frame base " + frame_base + "; the host plays " + std::to_string(kMinFrameBase) +
         " to " + std::to_string(kMaxFrameBase) + " frames a second";
}

// Presets a project file brings along. A preset the host cannot make sequences of refuses the
// file, *why naming it.
int32_t ReadPresets(const ordered_json& list, std::string* why) {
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
    if (p.contains("framebase") && !PlayableFrameBase(preset.framebase)) {
      *why = "the sequence preset \"" + preset.name + "\" has " +
             UnplayableFrameBaseText("of " + std::to_string(preset.framebase));
      return kQVErrBadArgument;
    }
    preset.ntsc = p.value("ntscrate", false);
    if (const int32_t err = kv::host::SetSequencePreset(preset, p.value("default", false))) {
      return err;
    }
  }
  return kQVNoErr;
}

std::string UnplayableStartTimecode(QVDictInt* node, int32_t depth, QVDictInt* owner = nullptr);

// Merges a tree a project file brings along into the root node of that key. A media file in it
// whose start timecode no reader takes refuses the file, *why naming it.
int32_t MergeRootTree(const char* key, const ordered_json& tree, std::string* why) {
  QVDictInt* node = nullptr;
  if (const int32_t err = ReadNode(tree, 0, Types::kTold, &node)) return err;
  if (std::string fault = UnplayableStartTimecode(node, 0); !fault.empty()) {
    QVMemoryPtrRelease(node);
    *why = "the " + std::string(key) + " (\"" + key + "\"): " + fault;
    return kQVErrBadArgument;
  }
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

// The import bin as the project file writes it; none while it holds no item, so that a project
// saved without an import reads as it always did.
const QVDictInt* ImportBinToWrite() {
  QVDictInt* bin = HostImportBin();
  const QVDictInt* children = bin == nullptr ? nullptr : NodeAt(bin, "children");
  return children == nullptr || children->entries.empty() ? nullptr : bin;
}

// The host's effects library ("effects" of the root): what the project file brings along joins
// it, and the effects stored while the project was open (an effect script's editor stores
// them) are written with it, so that a saved project opens with every effect the host said
// it stored.
constexpr const char* kEffectsKey = "effects";

// The library as the project file writes it; none while it holds no effect, so that a project
// saved without one reads as it always did.
const QVDictInt* EffectsToWrite() {
  const QVDictInt* effects = NodeAt(RootNode(), kEffectsKey);
  return effects == nullptr || effects->entries.empty() ? nullptr : effects;
}

// The import bin a project file holds (a new reference), or none in a file without one; 47
// for one that is no bin with a list of children.
int32_t ReadImportBin(TreeReader& reader, QVDictInt** out) {
  *out = nullptr;
  if (!reader.has_side_tree()) return kQVNoErr;
  QVDictInt* bin = nullptr;
  if (const int32_t err = reader.TakeSideTree(&bin)) return err;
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

// The words for an item in a refusal: 'the sequence "Cut"'.
std::string ItemWords(QVDictInt* node) {
  const int32_t subtype = ItemSubtype(node);
  const char* kind = subtype == kSubtypeSequence                                ? "sequence"
                     : subtype == kSubtypeClip || subtype == kSubtypeMasterClip ? "clip"
                                                                                : "item";
  const char* name = ReadText(node, "name");
  return std::string("the ") + kind + " \"" + (name != nullptr ? name : "") + "\"";
}

// The first item of a tree read from a file whose "framebase" the host cannot play (one that is
// no 32-bit integer of 1 to 120): what is wrong with it, else empty. An item counts its frames,
// and every export of it converts them, by its frame base.
std::string UnplayableFrameBase(QVDictInt* node, int32_t depth) {
  if (depth > kMaxDepth) return "";  // the reader took no tree this deep
  const int32_t key = InternKey("framebase");
  for (const Entry& e : node->entries) {
    if (!node->is_list && e.key == key) {
      if (e.value.type != kQVTypeInt32) {
        return ItemWords(node) + " has " + UnplayableFrameBaseText("that is no whole number");
      }
      const auto base = Read<int32_t>(e.value);
      if (!PlayableFrameBase(base)) {
        return ItemWords(node) + " has " + UnplayableFrameBaseText("of " + std::to_string(base));
      }
    }
    if (e.value.type != kQVTypeDict || !IsNode(e.value.ref)) continue;
    std::string found = UnplayableFrameBase(static_cast<QVDictInt*>(e.value.ref), depth + 1);
    if (!found.empty()) return found;
  }
  return "";
}

// The first item of a tree read from a file whose own start timecode ("startTimecode") counts
// at a rate the host cannot play (a "timeBase" or "frameBase" outside 1 to 120), or whose media
// file has a start timecode no reader takes (MediaTimecodeFault): what is wrong with it, else
// empty. Every hand-off and list writes the start timecode at its rate, so one outside them would
// write a time base no reader takes, and a start of no time. A media file's timecode is the one
// the file told, or the project told of it; one the host has still to read from its movie is
// left unread here.
std::string UnplayableStartTimecode(QVDictInt* node, int32_t depth, QVDictInt* owner) {
  if (depth > kMaxDepth) return "";  // the reader took no tree this deep
  if (!node->is_list || owner == nullptr) owner = node;
  const int32_t key = InternKey("startTimecode");
  for (const Entry& e : node->entries) {
    if (e.value.type == kQVTypeFileRec && IsFileRecord(e.value.ref)) {
      const std::optional<QVTimecodeRec> held =
          FileRecordHeldTimecode(static_cast<QVFileRec*>(e.value.ref));
      if (const std::string fault = held ? MediaTimecodeFault(*held) : ""; !fault.empty()) {
        return ItemWords(owner) + " has " + fault;
      }
    }
    if (e.value.type != kQVTypeDict || !IsNode(e.value.ref)) continue;
    auto* child = static_cast<QVDictInt*>(e.value.ref);
    if (!node->is_list && e.key == key && !child->is_list) {
      for (const char* rate : {"timeBase", "frameBase"}) {
        int32_t base = 0;
        if (ReadInt32(child, rate, &base) && !PlayableFrameBase(base)) {
          return ItemWords(node) + " has a start timecode counted at " + std::to_string(base) +
                 " frames a second; the host plays " + std::to_string(kMinFrameBase) + " to " +
                 std::to_string(kMaxFrameBase) + " frames a second";
        }
      }
    }
    std::string found = UnplayableStartTimecode(child, depth + 1, owner);
    if (!found.empty()) return found;
  }
  return "";
}

int32_t ApplyHostData(const ordered_json& doc, std::string* why) {
  if (doc.contains("presets")) {
    if (const int32_t err = ReadPresets(doc["presets"], why)) return err;
  }
  for (const char* key : {kEffectsKey, "transitions"}) {
    if (!doc.contains(key)) continue;
    if (const int32_t err = MergeRootTree(key, doc[key], why)) return err;
  }
  return kQVNoErr;
}

}  // namespace

QVDictInt* HostImportBin() { return NodeAt(NodeAt(RootNode(), "logging"), "bin"); }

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

namespace {

// Lays the tree's one-line text out a value a line, tab-indented, as the JSON library prints a
// document, while it is read: a document of the library's objects looks each key up from the
// object's start as it is built, which made a stream of an effect of many parameters cost the
// square of their count. Scalars are printed by the library, so the text is the same.
class IndentedText : public nlohmann::json_sax<ordered_json> {
 public:
  explicit IndentedText(std::string* out) : out_(*out) {}

  bool null() override { return Scalar(nullptr); }
  bool boolean(bool b) override { return Scalar(b); }
  bool number_integer(number_integer_t i) override { return Scalar(i); }
  bool number_unsigned(number_unsigned_t u) override { return Scalar(u); }
  bool number_float(number_float_t d, const string_t&) override { return Scalar(d); }
  bool string(string_t& s) override { return Scalar(s); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open('{'); }
  bool key(string_t& k) override {
    Next();
    out_.append(ordered_json(k).dump());
    out_.append(": ");
    return true;
  }
  bool end_object() override { return Close('}'); }
  bool start_array(std::size_t) override { return Open('['); }
  bool end_array() override { return Close(']'); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Level {
    bool array = false;
    bool any = false;
  };
  // A new line at the level's depth before its entries, a comma between them.
  void Next() {
    Level& l = open_.back();
    out_.append(l.any ? ",\n" : "\n");
    out_.append(open_.size(), '\t');
    l.any = true;
  }
  // A value in a list starts its own line; in an object its key did.
  void Place() {
    if (!open_.empty() && open_.back().array) Next();
  }
  template <typename T>
  bool Scalar(const T& v) {
    Place();
    out_.append(ordered_json(v).dump());
    return true;
  }
  bool Open(char c) {
    Place();
    out_.push_back(c);
    open_.push_back(Level{.array = c == '[', .any = false});
    return true;
  }
  bool Close(char c) {
    const bool any = open_.back().any;
    open_.pop_back();
    if (any) {
      out_.push_back('\n');
      out_.append(open_.size(), '\t');
    }
    out_.push_back(c);
    return true;
  }

  std::string& out_;
  std::vector<Level> open_;
};

// The document of the one-line text laid out a value a line.
int32_t LayOut(const std::string& text, std::string* out) {
  std::string laid;
  IndentedText sax(&laid);
  if (!ordered_json::sax_parse(text, &sax)) return kQVErrGeneral;
  *out = std::move(laid);
  return kQVNoErr;
}

}  // namespace

int32_t WriteTreeJson(QVDictInt* node, std::string* out) {
  QVDictInt* n = kvh::ResolveNode(node);
  if (!kvh::IsNode(n) || out == nullptr) return kQVErrBadArgument;
  try {
    kvh::JsonText text(nullptr);
    kvh::TreeWriter writer(&text, true, false);
    writer.Node(n, false, 0, 0);
    if (writer.error() != kQVNoErr) return writer.error();
    return LayOut(text.text(), out);
  } catch (const std::bad_alloc&) {
    return kQVErrMemory;
  }
}

int32_t ReadTreeJson(std::string_view text, QVDictInt** out) {
  if (out == nullptr) return kQVErrBadArgument;
  *out = nullptr;
  try {
    kvh::TreeReader reader(0, true, kvh::Types::kGiven);
    if (!reader.Parse(text)) return kQVErrBadArgument;
    return reader.TakeTree(out);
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

// A project file whose JSON holds what the host does not take. The streaming reader stops
// without a place; this rare path reads the file once more to say where the first such value
// stands ("damaged project file: a number out of range at line 2, column 71: 1e999").
int32_t RefuseDamagedProject(const std::string& path, const char* what, std::string* why) {
  std::string text;
  ordered_json doc;
  if (ReadFile(path, &text) == kQVNoErr) {
    const JsonRefusal refused = ParseJsonText(text, &doc);
    if (refused.kind == JsonRefusal::Kind::kValue) {
      return Refuse("damaged project file: " + refused.why, why);
    }
  }
  return Refuse(std::string("damaged project file: ") + what, why);
}

// A tree of a project file that the host cannot take: where it is damaged, or where the tree
// starts when the whole of it is wrong, read off the file once more on this rare path
// ("damaged project file: the import bin ("importBin"): a value that cannot be read at line 4,
// column 9").
int32_t RefuseDamagedTree(const std::string& path, const std::string& what,
                          std::optional<std::uintmax_t> at, std::string* why) {
  std::string reason = "damaged project file: " + what;
  std::string text;
  if (at && ReadFile(path, &text) == kQVNoErr) {
    reason += " " + PlaceOf(text, static_cast<std::size_t>(std::min<std::uintmax_t>(
                                      *at, std::numeric_limits<std::size_t>::max())));
  }
  return Refuse(reason, why);
}

// The words for a tree of a project file: 'the import bin ("importBin")'.
std::string TreeName(const char* words, const char* key) {
  return std::string(words) + " (\"" + key + "\")";
}

namespace {

// What a number of an item sets, which tells the widths it may be stored in and how large it may
// be.
enum class NumberUse : uint8_t {
  // A time, position or length in frames (a keyframe's "when" too): a 64-bit floating-point
  // number, as every reader asks for it.
  kTime,
  // A level, a pan or a speed: a floating-point number of either width, handed to readers and
  // plug-ins in 32 bits.
  kFloat32,
};

// The most frames a time may count either way: lists and exports count frames in 32 bits, and
// one past them would wrap round to another frame.
constexpr double kMaxTimeFrames = 2147483647.0;

// The number at `key` of node as every reader of it takes it: a whole number (JSON writers write
// 1.0 as 1) becomes the 64-bit floating-point number it says, read alike by the host, the
// renderer and each export. What is wrong with it otherwise, in words ("" for nothing): no number
// of a width they read, one that is not finite (null, which JSON writers write for NaN) or too
// large for what it sets (a 32-bit float, or a time's frames), which they would each take in
// their own way.
std::string TakeNumber(QVDictInt* node, const char* key, NumberUse use) {
  Value* v = FindEntry(node, LookupKey(key));
  if (v != nullptr && (v->type == kQVTypeInt32 || v->type == kQVTypeInt64)) {
    const double whole =
        v->type == kQVTypeInt32 ? Read<int32_t>(*v) : static_cast<double>(Read<int64_t>(*v));
    *v = MakeDoubleValue(kQVTypeFloat64, whole);
  }
  double number = 0.0;
  if (v != nullptr && v->type == kQVTypeFloat64) {
    number = Read<double>(*v);
  } else if (v != nullptr && v->type == kQVTypeFloat32 && use == NumberUse::kFloat32) {
    number = Read<float>(*v);
  } else {
    return use == NumberUse::kTime ? "no 64-bit floating-point number" : "no floating-point number";
  }
  const double largest =
      use == NumberUse::kTime ? kMaxTimeFrames : std::numeric_limits<float>::max();
  if (!std::isfinite(number) || (use == NumberUse::kFloat32 && std::fabs(number) > largest)) {
    return "no finite number";
  }
  if (std::fabs(number) > largest) return "a time beyond 2147483647 frames either way";
  return "";
}

// What no reader of an audio item's level or pan (node under "volume" or "pan") can take: its
// "value" and the "value" of each keyframe are floating-point numbers of either width, each
// keyframe's "when" a 64-bit one, whole numbers taken as such. The words for the first such
// part, or "" when all can be read.
std::string ParameterFault(const Value& parameter) {
  auto* node = static_cast<QVDictInt*>(parameter.ref);
  if (parameter.type != kQVTypeDict || node->is_list) return "is no dictionary";
  if (ValueAt(node, "value") != nullptr) {
    if (const std::string fault = TakeNumber(node, "value", NumberUse::kFloat32); !fault.empty()) {
      return "has a \"value\" that is " + fault;
    }
  }
  const Value* list = ValueAt(node, "keyframe");
  if (list == nullptr) return "";
  auto* keys = static_cast<QVDictInt*>(list->ref);
  if (list->type != kQVTypeDict || !keys->is_list) return "has a \"keyframe\" that is no list";
  for (int32_t i = 1; i <= ListCount(keys); ++i) {
    QVDictInt* key = NodeEntry(keys, i);
    const std::string which = "keyframe " + std::to_string(i);
    if (key == nullptr || key->is_list) return "has a " + which + " that is no dictionary";
    if (const std::string fault = TakeNumber(key, "when", NumberUse::kTime); !fault.empty()) {
      return "has a " + which + " whose \"when\" is " + fault;
    }
    if (const std::string fault = TakeNumber(key, "value", NumberUse::kFloat32); !fault.empty()) {
      return "has a " + which + " whose \"value\" is " + fault;
    }
  }
  return "";
}

// A number an item keeps under a key, and what it sets.
struct ItemNumber {
  const char* key;
  NumberUse use;
};

// The numbers of an item of a track (a clip, a transition): where it stands in the sequence
// ("start" and "end", -1.0 at a transition), the part of its source it plays ("in", "out"), its
// source's length, a still's frame and its speed.
constexpr std::size_t kTrackItemNumberCount = 7;
constexpr std::array<ItemNumber, kTrackItemNumberCount> kTrackItemNumbers = {{
    {.key = "start", .use = NumberUse::kTime},
    {.key = "end", .use = NumberUse::kTime},
    {.key = "in", .use = NumberUse::kTime},
    {.key = "out", .use = NumberUse::kTime},
    {.key = "duration", .use = NumberUse::kTime},
    {.key = "stillFrame", .use = NumberUse::kTime},
    {.key = "speed", .use = NumberUse::kFloat32},
}};

// The numbers of a clip or a sequence: its In and Out (-1.0 unset), its length and a still's
// frame.
constexpr std::size_t kClipNumberCount = 4;
constexpr std::array<ItemNumber, kClipNumberCount> kClipNumbers = {{
    {.key = "in", .use = NumberUse::kTime},
    {.key = "out", .use = NumberUse::kTime},
    {.key = "duration", .use = NumberUse::kTime},
    {.key = "stillFrame", .use = NumberUse::kTime},
}};

// The numbers of a marker: the range it marks.
constexpr std::size_t kMarkerNumberCount = 2;
constexpr std::array<ItemNumber, kMarkerNumberCount> kMarkerNumbers = {{
    {.key = "start", .use = NumberUse::kTime},
    {.key = "end", .use = NumberUse::kTime},
}};

// The first of the numbers of node that no reader can take: 'the "in" of <what> is <fault>', or
// "" when there is none (the whole numbers before it are floating-point numbers now).
template <std::size_t N>
std::string NumberFault(QVDictInt* node, const std::array<ItemNumber, N>& numbers,
                        const std::string& what) {
  for (const ItemNumber& n : numbers) {
    if (ValueAt(node, n.key) == nullptr) continue;
    if (const std::string fault = TakeNumber(node, n.key, n.use); !fault.empty()) {
      return "the \"" + std::string(n.key) + "\" of " + what + " is " + fault;
    }
  }
  return "";
}

// The first number of the items of a clip or sequence (node) that no reader can take, in words;
// "" when there is none: its own, its markers', and those of its tracks' items with their levels
// and pans, the item named by its place, its track and the name of node.
std::string ItemNumbersFault(QVDictInt* node) {
  const char* name = ReadText(node, "name");
  const std::string named = "\"" + std::string(name != nullptr ? name : "") + "\"";
  const int32_t subtype = ItemSubtype(node);
  if (subtype == kSubtypeSequence || subtype == kSubtypeClip || subtype == kSubtypeMasterClip) {
    if (std::string fault = NumberFault(node, kClipNumbers, ItemWords(node)); !fault.empty()) {
      return fault;
    }
  }
  QVDictInt* markers = NodeAt(node, "markers");
  for (int32_t m = 1; markers != nullptr && markers->is_list && m <= ListCount(markers); ++m) {
    QVDictInt* marker = NodeEntry(markers, m);
    if (marker == nullptr || marker->is_list) continue;
    const std::string what = "marker " + std::to_string(m) + " of " + named;
    if (std::string fault = NumberFault(marker, kMarkerNumbers, what); !fault.empty()) return fault;
  }
  for (const char* kind : {"vidm", "audm"}) {
    const bool audio = kind[0] == 'a';
    QVDictInt* tracks = NodeAt(NodeAt(NodeAt(node, "media"), kind), "track");
    for (int32_t t = 1; t <= ListCount(tracks); ++t) {
      QVDictInt* items = NodeAt(NodeEntry(tracks, t), "clip");
      for (int32_t i = 1; i <= ListCount(items); ++i) {
        QVDictInt* item = NodeEntry(items, i);
        if (item == nullptr || item->is_list) continue;
        const std::string what = "item " + std::to_string(i) + " on " +
                                 (audio ? "audio" : "video") + " track " + std::to_string(t) +
                                 " of " + named;
        if (std::string fault = NumberFault(item, kTrackItemNumbers, what); !fault.empty()) {
          return fault;
        }
        for (const char* key : {"volume", "pan"}) {
          const Value* parameter = audio ? ValueAt(item, key) : nullptr;
          if (parameter == nullptr) continue;
          const std::string fault = ParameterFault(*parameter);
          if (!fault.empty()) return "the \"" + std::string(key) + "\" of " + what + " " + fault;
        }
      }
    }
  }
  return "";
}

// The first time, position, length, speed, level or pan of an item under node that no reader
// can take, in words; "" when there is none. The whole numbers of those before it are
// floating-point numbers now.
std::string UnreadableNumber(QVDictInt* node) {
  if (node == nullptr) return "";
  if (!node->is_list) {
    if (std::string fault = ItemNumbersFault(node); !fault.empty()) return fault;
  }
  for (const Entry& e : node->entries) {
    if (e.value.type != kQVTypeDict) continue;
    std::string fault = UnreadableNumber(static_cast<QVDictInt*>(e.value.ref));
    if (!fault.empty()) return fault;
  }
  return "";
}

// The first value of a tree read from a file that the host cannot use as it stands, in words;
// "" when there is none (its times' and levels' whole numbers then floating-point numbers). A
// time or a level half read is worse than none, as each reader would take what it can of it; a
// frame base the host cannot play would have every export write nothing and say done, and a
// start timecode at such a rate a time base no reader takes.
std::string UnfitValue(QVDictInt* node) {
  if (node == nullptr) return "";
  std::string fault = UnreadableNumber(node);
  if (fault.empty()) fault = UnplayableFrameBase(node, 0);
  if (fault.empty()) fault = UnplayableStartTimecode(node, 0);
  return fault;
}

}  // namespace

int32_t OpenProjectFile(const std::string& path, QVDictInt** project, std::string* why) {
  using namespace kv::host;
  if (project == nullptr || !Running()) return kQVErrBadArgument;
  *project = nullptr;
  // Reading and parsing the file into its items, checking what else it holds, and taking the
  // items into the host.
  kvh::ProjectFileProgress progress("Opening", path, 3);
  try {
    auto bytes = std::make_unique<kvh::FileBytes>();
    if (const int error = bytes->Open(path)) return kvh::FileFailure(error, why);
    QVDictInt* node = nullptr;
    QVDictInt* imported = nullptr;
    ordered_json doc;
    {
      // The tree is read as the file is parsed, with the folder and the sharing it needs.
      std::error_code ec;
      kvh::SetProjectFolder(
          std::filesystem::absolute(path, ec).lexically_normal().parent_path().string());
      const kvh::SharingScope sharing;
      kvh::TreeReader reader("project", kvh::Types::kTold, kvh::kImportBinKey);
      reader.TrackPlace([&bytes] { return bytes->taken(); });
      std::istream text(bytes.get());
      reader.Parse(text);
      kvh::SetProjectFolder("");
      // What the parser left unread (the space after the document) is the file's too: a save
      // compares all of it.
      if (reader.stop() == kvh::TreeReader::Stop::kNone) bytes->Finish();
      if (const int error = bytes->error()) return kvh::FileFailure(error, why);
      switch (reader.stop()) {
        case kvh::TreeReader::Stop::kSyntax:
          return kvh::Refuse(
              std::string("not a ") + kvh::kProjectTag + " file: " + reader.message(), why);
        case kvh::TreeReader::Stop::kRange:
          return kvh::RefuseDamagedProject(path, "a number out of range", why);
        case kvh::TreeReader::Stop::kNesting:
          return kvh::RefuseDamagedProject(path, "nested too deep", why);
        case kvh::TreeReader::Stop::kNone:
          break;
      }
      if (const int32_t err = kvh::CheckDocument(reader.document(), kvh::kProjectTag, why)) {
        return err;
      }
      if (!reader.has_tree()) {
        return kvh::Refuse("not a kavanta project file (no \"project\")", why);
      }
      // What the tree's media told while it was read, now that the file proved a project.
      for (std::string& line : kvh::Sharing().log) kvh::LogUi(std::move(line));
      kvh::Sharing().log.clear();
      const std::string project_tree = kvh::TreeName("the project", "project");
      const std::string bin_tree = kvh::TreeName("the import bin", kvh::kImportBinKey);
      if (const int32_t err = reader.TakeTree(&node)) {
        if (err != kQVErrBadArgument) return err;
        return kvh::RefuseDamagedTree(path, project_tree + ": a value that cannot be read",
                                      reader.DamageAt(0), why);
      }
      if (node->is_list) {
        QVMemoryPtrRelease(node);
        return kvh::RefuseDamagedTree(path, project_tree + " is a list, not a dictionary node",
                                      reader.TreeStart(0), why);
      }
      if (const std::string fault = kvh::UnfitValue(node); !fault.empty()) {
        QVMemoryPtrRelease(node);
        return kvh::Refuse("damaged project file: " + project_tree + ": " + fault, why);
      }
      doc = reader.document();
      // Read in the same sharing: an offline media of the import bin may be one of the
      // project's.
      if (const int32_t err = kvh::ReadImportBin(reader, &imported)) {
        QVMemoryPtrRelease(node);
        if (err != kQVErrBadArgument) return err;
        return reader.DamageAt(1)
                   ? kvh::RefuseDamagedTree(path, bin_tree + ": a value that cannot be read",
                                            reader.DamageAt(1), why)
                   : kvh::RefuseDamagedTree(path,
                                            bin_tree + " is no bin with a list of \"children\"",
                                            reader.TreeStart(1), why);
      }
      if (const std::string fault = kvh::UnfitValue(imported); !fault.empty()) {
        QVMemoryPtrRelease(imported);
        QVMemoryPtrRelease(node);
        return kvh::Refuse("damaged project file: " + bin_tree + ": " + fault, why);
      }
    }
    progress.Done(1);
    std::string host_data_why;
    if (const int32_t err = kvh::ApplyHostData(doc, &host_data_why)) {
      QVMemoryPtrRelease(imported);
      QVMemoryPtrRelease(node);
      if (host_data_why.empty()) return err;
      return kvh::Refuse("damaged project file: " + host_data_why, why);
    }
    progress.Done(2);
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
    kvh::TheItems().projects[node].content = bytes->content();
    ordered_json& kept = kvh::TheItems().projects[node].kept.emplace(ordered_json::object());
    // The import bin is not among them: it is written from the host's bin as it stands when
    // the project is saved.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (it.key() != "format" && it.key() != "version") kept[it.key()] = it.value();
    }
    // The window the project was saved with in front: a timeline of the
    // sequence, or a browser with the item selected.
    if (doc.contains("frontWindow") && doc["frontWindow"].is_object() &&
        doc["frontWindow"].contains("select") && doc["frontWindow"]["select"].is_string()) {
      const std::string name = doc["frontWindow"]["select"].get<std::string>();
      QVDictInt* item = FindProjectItem(node, name);
      if (item == nullptr || ItemsLent().select_item(node, item) != kQVNoErr) {
        kvh::LogUi("E project: no item \"" + name + "\" to bring to the front");
      }
      QVMemoryPtrRelease(item);
    }
    return kQVNoErr;
  } catch (const std::bad_alloc&) {
    kvh::SetProjectFolder("");
    return kQVErrMemory;
  }
}

// How long a run waits for its turn at a file (below) before it gives up: 10 s, or the seconds
// $KV_TURN_WAIT gives (tests wait less).
std::chrono::milliseconds TurnWait() {
  if (const char* given = std::getenv("KV_TURN_WAIT"); given != nullptr && *given != '\0') {
    char* end = nullptr;
    const double seconds = std::strtod(given, &end);
    if (*end == '\0' && seconds >= 0 && seconds <= 3600) {
      return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    }
  }
  return std::chrono::seconds(10);
}

// A turn that the runs of the host sharing a root take one at a time at one file: a lock on a
// file of the host's own making in this user's folder of turns (<root>/turns/<user id>), which no
// other user may enter, so that no other user can hold it. Only another run of this user holds
// it, and only while it writes the file; one stopped or slower than the wait makes this run give
// up rather than wait without end. The lock ends with the run whichever way it ends.
class Turn {
 public:
  Turn() = default;
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Takes the turn at what `name` names (a file's real path, or a name of the host's own): 0;
  // kQVErrFileAccess with *why saying so when another run held it for the whole wait, or the
  // system's reason when the turn's file cannot be made.
  int32_t Take(const std::string& name, std::string* why) {
    const std::string folder = kv::files::UserTurnsFolder();
    if (std::string failed, reason;
        const int32_t err = kv::files::MakeUserTurnsFolder(&failed, &reason)) {
      if (why != nullptr) *why = "its turn cannot be taken: " + failed + ": " + reason;
      return err;
    }
    ContentDigest named;
    named.Add(name);
    char file[32];
    std::snprintf(file, sizeof file, "/%016llx",
                  static_cast<unsigned long long>(named.content().digest));
    fd_ = ::open((folder + file).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return Failed(why);
    const auto until = std::chrono::steady_clock::now() + TurnWait();
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return Failed(why);
      if (std::chrono::steady_clock::now() >= until) {
        if (why != nullptr) {
          char waited[64];
          std::snprintf(waited, sizeof waited, "%g s",
                        static_cast<double>(TurnWait().count()) / 1000.0);
          *why = std::string("another run of the host kept its turn for ") + waited +
                 " (it was writing, or was stopped while it wrote)";
        }
        return kQVErrFileAccess;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return kQVNoErr;
  }

 private:
  static int32_t Failed(std::string* why) {
    const int error = errno;
    if (why != nullptr) *why = std::string("its turn cannot be taken: ") + std::strerror(error);
    return kv::files::CodeOfErrno(error);
  }

  int fd_ = -1;
};

// Where a save writes, and whether that is the project's own file (the one this run read or last
// wrote): the path it was opened from names it, through a link too, or another name of that file
// does. The project's own file is written where the links name it, so that they stay; any other
// target (a new file, another project's) is the user's choice and replaces what is at its name.
struct SaveTarget {
  std::string file;
  const ProjectRecord* own = nullptr;  // the project's record when the file is its own
};

SaveTarget SaveTargetOf(const QVDictInt* project, const std::string& path) {
  SaveTarget target{.file = path, .own = nullptr};
  const ProjectRecord* record = FindProjectRecord(project);
  if (record == nullptr || !record->content || !record->path) return target;
  struct stat named {};
  struct stat read {};
  const bool same_file = ::stat(path.c_str(), &named) == 0 &&
                         ::stat(record->path->c_str(), &read) == 0 && named.st_dev == read.st_dev &&
                         named.st_ino == read.st_ino;
  if (!same_file && ProjectPathKey(path) != *record->path) return target;
  target.own = record;
  std::error_code ec;
  if (const std::filesystem::path real = std::filesystem::canonical(path, ec); !ec) {
    target.file = real.string();
  }
  return target;
}

// The project's own file as it stands is the one this run read or last wrote: its bytes are
// those it read, or it is gone (writing it again loses nothing). A save checks it during its turn,
// from the check to the rename, so that of runs saving one project at once the later one finds
// what the other put there.
int32_t CheckUnchangedSinceRead(const SaveTarget& target, std::string* why) {
  if (target.own == nullptr) return kQVNoErr;
  auto bytes = std::make_unique<FileBytes>();
  int error = bytes->Open(target.file);
  if (error == ENOENT) return kQVNoErr;
  if (error == 0) error = bytes->Finish();
  if (error == 0 && bytes->content() == *target.own->content) return kQVNoErr;
  if (why != nullptr) {
    *why = error != 0 ? "it cannot be read to check that no other run changed it: " +
                            kv::host::InputFileReason(error, kMaxFileBytes)
                      : "another run changed the project file since this run read it; nothing "
                        "was written over it: open the project again and make this run's "
                        "changes there";
  }
  return kQVErrFileAccess;
}

int32_t CheckProjectsSavableBeforeRewrite(const std::string& media, std::string* why) {
  for (auto& [project, record] : TheItems().projects) {
    if (!record.content || !record.path) continue;
    if (CheckUnchangedSinceRead(SaveTargetOf(project, *record.path), nullptr) != kQVNoErr) {
      if (why != nullptr) {
        *why = "the project file " + *record.path +
               " changed since this run read it (another run saved it): " + media +
               " is not rewritten, as the project could not be saved with it; open the "
               "project again";
      }
      return kQVErrFileAccess;
    }
  }
  for (auto& [project, record] : TheItems().projects) {
    if (!record.content || !record.path) continue;
    if (std::find(record.rewritten_media.begin(), record.rewritten_media.end(), media) ==
        record.rewritten_media.end()) {
      record.rewritten_media.push_back(media);
    }
  }
  return kQVNoErr;
}

// A refused save's words, with the media this run rewrote in place for the project named.
void NameRewrittenMedia(const QVDictInt* project, std::string* why) {
  const ProjectRecord* record = FindProjectRecord(project);
  if (why == nullptr || record == nullptr || record->rewritten_media.empty()) return;
  *why += "; this run rewrote in place ";
  for (std::size_t i = 0; i < record->rewritten_media.size(); ++i) {
    *why += (i == 0 ? "" : ", ") + record->rewritten_media[i];
  }
  *why += ", which the project file on disk does not describe as they now are";
}

void NoteUnsavedFile(const QVDictInt* project, const std::string& path) {
  TheItems().projects[project].unsaved_files.emplace_back(path,
                                                          kv::files::RemoveOnSignal(path, false));
}

}  // namespace kvh

namespace kv::host {

int32_t SaveProject(QVDictInt* project, const std::string& path) {
  return SaveProject(project, path, nullptr);
}

int32_t SaveProject(QVDictInt* project, const std::string& path, std::string* why) {
  return SaveProject(project, path, why, nullptr);
}

int32_t SaveProject(QVDictInt* project, const std::string& path, std::string* why, bool* refused) {
  if (refused != nullptr) *refused = false;
  if (!kvh::IsNode(project)) return kQVErrBadArgument;
  // The system's words for a failed step, taken at once from its errno, and only when that is
  // the failure the step answered.
  auto failed = [why](int32_t code) {
    const int error = errno;
    if (why != nullptr && error != 0 && kv::files::CodeOfErrno(error) == code) {
      *why = std::strerror(error);
    }
    return code;
  };
  // Writing the items to the file's replacement, handing the last of the text to it, and
  // putting it in the file's place.
  kvh::ProjectFileProgress progress("Saving", path, 3);
  try {
    std::error_code ec;
    const kvh::SaveTarget target = kvh::SaveTargetOf(project, path);
    if (const std::filesystem::path folder(target.file); folder.has_parent_path()) {
      std::filesystem::create_directories(folder.parent_path(), ec);
    }
    // Written straight to the file that replaces the project's: a failed save removes it, and
    // the project file keeps every byte it had.
    kv::files::Replacement file;
    errno = 0;
    if (const int32_t err = file.Begin(target.file)) return failed(err);
    kvh::JsonText out(&file);
    out.Raw("{\n\"format\": ");
    out.String(kvh::kProjectTag);
    out.Raw(",\n\"version\": ");
    out.Integer(kvh::kFormatVersion);
    if (const kvh::ProjectRecord* record = kvh::FindProjectRecord(project);
        record != nullptr && record->kept) {
      for (auto it = record->kept->begin(); it != record->kept->end(); ++it) {
        // Written from the host's library as it stands, below.
        if (it.key() == kvh::kEffectsKey) continue;
        out.Raw(",\n");
        out.String(it.key());
        out.Raw(": ");
        out.Dom(it.value());
      }
    }
    int32_t err = kQVNoErr;
    kvh::SaveFolder() =
        std::filesystem::absolute(path, ec).lexically_normal().parent_path().string();
    if (const QVDictInt* effects = kvh::EffectsToWrite()) {
      out.Raw(",\n");
      out.String(kvh::kEffectsKey);
      out.Raw(": ");
      const kvh::SharingScope sharing;
      kvh::TreeWriter writer(&out, false, true);
      writer.Node(effects, false, 0, 0);
      err = writer.error();
    }
    if (err != kQVNoErr) {
      kvh::SaveFolder().clear();
      return err;
    }
    out.Raw(",\n\"project\": ");
    {
      const kvh::SharingScope sharing;
      kvh::TreeWriter writer(&out, false, true);
      writer.Node(project, false, 0, 0);
      if (const QVDictInt* bin = kvh::ImportBinToWrite(); bin != nullptr && !writer.error()) {
        out.Raw(",\n");
        out.String(kvh::kImportBinKey);
        out.Raw(": ");
        writer.Node(bin, false, 0, 0);
      }
      err = writer.error();
    }
    kvh::SaveFolder().clear();
    if (err != kQVNoErr) return err;
    out.Raw("\n}\n");
    progress.Done(1);
    errno = 0;
    if (const int32_t written = out.Hand(true)) return failed(written);
    progress.Done(2);
    // Held from the check to the rename: a run that saves the same file at once waits, then
    // finds the file this one put there and refuses in turn.
    kvh::Turn turn;
    if (target.own != nullptr) {
      std::string busy;
      if (const int32_t err = turn.Take(target.file, &busy)) {
        if (why != nullptr) *why = "the project is busy: " + busy + "; nothing was written over it";
        kvh::NameRewrittenMedia(project, why);
        if (refused != nullptr) *refused = true;
        return err;
      }
    }
    if (const int32_t changed = kvh::CheckUnchangedSinceRead(target, why)) {
      kvh::NameRewrittenMedia(project, why);
      if (refused != nullptr) *refused = true;
      return changed;
    }
    errno = 0;
    if (const int32_t committed = file.Commit()) return failed(committed);
    // The file put in place becomes the one a later save of the project checks.
    if (target.own != nullptr) kvh::FindProjectRecord(project)->content = out.handed();
    // The files made for the project are named by a saved file now: they stay.
    if (kvh::ProjectRecord* record = kvh::FindProjectRecord(project); record != nullptr) {
      for (const auto& [made, slot] : record->unsaved_files) kv::files::KeepOnSignal(slot);
      record->unsaved_files.clear();
      if (target.own != nullptr) record->rewritten_media.clear();
    }
    return kQVNoErr;
  } catch (const std::bad_alloc&) {
    kvh::SaveFolder().clear();
    return kQVErrMemory;
  }
}
std::vector<std::string> RemoveUnsavedFiles(QVDictInt* project) {
  std::vector<std::string> removed;
  kvh::ProjectRecord* record = kvh::FindProjectRecord(project);
  if (record == nullptr) return removed;
  for (const auto& [made, slot] : record->unsaved_files) {
    kv::files::KeepOnSignal(slot);
    if (::unlink(made.c_str()) == 0) removed.push_back(made);
  }
  record->unsaved_files.clear();
  return removed;
}

std::string PreferencesPath() { return PathUnderRoot("prefs"); }

int32_t LoadPreferences() {
  QVDictInt* root = kvh::RootNode();
  if (root == nullptr) return kQVErrBadArgument;
  kvh::TheItems().prefs_unreadable = false;
  kvh::TheItems().prefs_unread_reason.clear();
  std::string text;
  std::string why;
  const int32_t read = kvh::ReadFile(PreferencesPath(), &text, &why);
  if (read == kQVErrFileNotFound) return kQVNoErr;  // first start: empty preferences
  try {
    ordered_json doc;
    int32_t err = read != kQVNoErr ? read : kvh::ParseDocument(text, kvh::kPrefsTag, &doc);
    std::vector<std::pair<const char*, QVDictInt*>> loaded;
    for (const char* key : kvh::kPreferenceKeys) {
      if (err != kQVNoErr || !doc.contains(key)) continue;
      QVDictInt* node = nullptr;
      err = kvh::ReadNode(doc[key], 0, kvh::Types::kGiven, &node);
      if (err == kQVNoErr) loaded.emplace_back(key, node);
    }
    if (err != kQVNoErr) {
      for (auto& [key, node] : loaded) QVMemoryPtrRelease(node);
      // Keep the unreadable file as it is: it is not written over at quit.
      kvh::TheItems().prefs_unreadable = true;
      kvh::TheItems().prefs_unread_reason =
          read != kQVNoErr ? why : "not a preferences file of this host";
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

int32_t SavePreferences() { return SavePreferences(nullptr); }

int32_t SavePreferences(std::string* why) {
  QVDictInt* root = kvh::RootNode();
  if (root == nullptr) return kQVErrBadArgument;
  if (kvh::TheItems().prefs_unreadable) {
    if (why != nullptr) {
      *why = "the file was not used at the start and is kept as it is: " +
             kvh::TheItems().prefs_unread_reason;
    }
    return kQVErrBadArgument;
  }
  try {
    // Laid out as it is written, as a stream is: a document of the library's objects would look
    // each key of a large preference node up from its start.
    kvh::JsonText doc(nullptr);
    doc.Raw("{\"format\": ");
    doc.String(kvh::kPrefsTag);
    doc.Put(", \"version\": ", kvh::kFormatVersion);
    for (const char* key : kvh::kPreferenceKeys) {
      const kvh::Value* v = kvh::FindEntry(root, kvh::InternKey(key));
      if (v == nullptr || v->type != kQVTypeDict) continue;
      doc.Raw(", ");
      doc.String(key);
      doc.Raw(": ");
      kvh::TreeWriter writer(&doc, true, false);
      writer.Node(static_cast<QVDictInt*>(v->ref), false, 0, 0);
      if (writer.error() != kQVNoErr) return writer.error();
    }
    doc.Char('}');
    std::string text;
    if (const int32_t err = LayOut(doc.text(), &text)) return err;
    text += '\n';
    // Runs that share a root take turns at its preferences: the check that the file put in place
    // is the one this run wrote would take another run's write just after for a swapped file.
    kvh::Turn turn;
    if (std::string busy; const int32_t err = turn.Take(PreferencesPath(), &busy)) {
      if (why != nullptr) {
        *why = "the root " + kv::files::Root() + " is busy: " + busy +
               "; the preferences were not written";
      }
      return err;
    }
    errno = 0;
    const int32_t written = kv::files::WriteReplacing(PreferencesPath(), text);
    const int error = errno;
    // The system's words only when they are those of the failure answered.
    if (written != kQVNoErr && why != nullptr && error != 0 &&
        kv::files::CodeOfErrno(error) == written) {
      *why = std::strerror(error);
    }
    // A folder or another thing that is no file at its name is never replaced.
    struct stat st {};
    if (written != kQVNoErr && why != nullptr && why->empty() &&
        ::lstat(PreferencesPath().c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      *why = "not a regular file";
    }
    return written;
  } catch (const std::bad_alloc&) {
    return kQVErrMemory;
  }
}

}  // namespace kv::host
