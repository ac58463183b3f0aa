// The XML support suite: a sequence, a clip or a bin as interchange XML, the form
// the film-database, hand-off and grading bundles read, and a dictionary (a
// sequence preset) as XML.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host/QVCore.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/panels/corvan.h"
#include "platform/panels/xmlparser.h"

namespace kvh {

namespace {

constexpr std::string_view kRootKey = "kvaml";
constexpr double kAnyVersion = -1.0;

using kv::panels::XMLEscaped;

// The shortest decimal that reads back as the same value, so that a document read back writes
// the same numbers again; whole numbers within the exact range of a double without a point.
std::string Number(double v) {
  if (std::fabs(v) < 9007199254740992.0 && std::trunc(v) == v) {
    return std::to_string(static_cast<long long>(v));
  }
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  return ec == std::errc() ? std::string(text, end) : std::string("0");
}

// One document, written compactly: no white space between tags, as the
// readers of interchange XML (and the film-database bundle's dump, which
// indents it) expect.
class Writer {
 public:
  void Open(const std::string& tag, const std::string& attributes = "") {
    out_ += "<" + tag + attributes + ">";
  }
  void Close(const std::string& tag) { out_ += "</" + tag + ">"; }
  void Leaf(const std::string& tag, std::string_view text) {
    out_ += "<" + tag + ">" + XMLEscaped(text) + "</" + tag + ">";
  }
  void Raw(std::string_view text) { out_ += text; }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

void WriteRate(Writer& w, int32_t framebase, bool ntsc) {
  w.Open("rate");
  w.Leaf("ntsc", ntsc ? "TRUE" : "FALSE");
  w.Leaf("timebase", std::to_string(framebase));
  w.Close("rate");
}

int32_t FrameBase(QVDictInt* item) {
  int32_t base = 30;
  ReadInt32(item, "framebase", &base);
  return base;
}

bool Ntsc(QVDictInt* item) {
  bool ntsc = false;
  ReadBool(item, "ntscrate", &ntsc);
  return ntsc;
}

void WriteFile(Writer& w, QVDictInt* item) {
  const Value* v = ValueAt(item, "file");
  if (v == nullptr || v->type != kQVTypeFileRec || !IsFileRecord(v->ref)) return;
  auto* file = static_cast<QVFileRec*>(v->ref);
  const std::string name = FileRecordName(file);
  w.Open("file", " id=\"" + XMLEscaped(name) + "\"");
  w.Leaf("name", name);
  const std::string path = FileRecordPath(file);
  if (!path.empty()) w.Leaf("pathurl", kv::panels::FileUrlFromPath(path));
  w.Close("file");
}

void WriteTimes(Writer& w, QVDictInt* item) {
  for (const char* key : {"start", "end", "in", "out"}) {
    double t = -1.0;
    ReadDouble(item, key, &t);
    w.Leaf(key, Number(t));
  }
}

void WriteTrackItem(Writer& w, QVDictInt* item, int32_t framebase, bool ntsc) {
  int32_t type = 1;
  ReadInt32(item, "type", &type);
  const char* name = ReadText(item, "name");
  const std::string text = name != nullptr ? name : "";
  if (type == 3) {
    w.Open("transitionitem");
    WriteTimes(w, item);
    w.Leaf("name", text);
    w.Close("transitionitem");
    return;
  }
  w.Open("clipitem", " id=\"" + XMLEscaped(text) + "\"");
  w.Leaf("name", text);
  double duration = 0.0;
  ReadDouble(item, "duration", &duration);
  w.Leaf("duration", Number(duration));
  WriteRate(w, framebase, ntsc);
  WriteTimes(w, item);
  WriteFile(w, item);
  w.Close("clipitem");
}

void WriteTracks(Writer& w, QVDictInt* sequence, const char* media_key, const char* tag) {
  w.Open(tag);
  QVDictInt* media = NodeAt(NodeAt(sequence, "media"), media_key);
  QVDictInt* tracks = NodeAt(media, "track");
  const int32_t framebase = FrameBase(sequence);
  const bool ntsc = Ntsc(sequence);
  for (int32_t t = 1; tracks != nullptr && ListEntry(tracks, t) != nullptr; ++t) {
    const Value* track = ListEntry(tracks, t);
    if (track->type != kQVTypeDict || !IsNode(track->ref)) continue;
    w.Open("track");
    QVDictInt* items = NodeAt(static_cast<QVDictInt*>(track->ref), "clip");
    for (int32_t i = 1; items != nullptr && ListEntry(items, i) != nullptr; ++i) {
      const Value* item = ListEntry(items, i);
      if (item->type == kQVTypeDict && IsNode(item->ref)) {
        WriteTrackItem(w, static_cast<QVDictInt*>(item->ref), framebase, ntsc);
      }
    }
    w.Close("track");
  }
  w.Close(tag);
}

// The element of a sequence or clip, left open after the fields both carry:
// its name (also its id), duration and rate.
void OpenItem(Writer& w, QVDictInt* item, const char* tag) {
  const char* name = ReadText(item, "name");
  const std::string text = name != nullptr ? name : "";
  w.Open(tag, " id=\"" + XMLEscaped(text) + "\"");
  w.Leaf("name", text);
  double duration = 0.0;
  ReadDouble(item, "duration", &duration);
  w.Leaf("duration", Number(duration));
  WriteRate(w, FrameBase(item), Ntsc(item));
}

// The item's start timecode as its <timecode>.
void WriteTimecode(Writer& w, QVDictInt* item) {
  QVTimecodeRec tc{};
  if (ClipTimecode(item, nullptr, kQVTimecodeOfClip, &tc) != kQVNoErr) return;
  const bool drop = tc.displayFormat == kQVTimecodeDrop || tc.displayFormat == kQVTimecodeDrop60;
  const int32_t rate = CountingRate(tc.timeBase);
  w.Open("timecode");
  WriteRate(w, rate, tc.ntsc != 0);
  w.Leaf("string", LabelText(WholeFrames(tc.frames), rate, drop));
  w.Leaf("displayformat", drop ? "DF" : "NDF");
  w.Close("timecode");
}

void WriteSequence(Writer& w, QVDictInt* sequence) {
  OpenItem(w, sequence, "sequence");
  WriteTimecode(w, sequence);
  w.Open("media");
  WriteTracks(w, sequence, "vidm", "video");
  WriteTracks(w, sequence, "audm", "audio");
  w.Close("media");
  w.Close("sequence");
}

void WriteClip(Writer& w, QVDictInt* clip) {
  OpenItem(w, clip, "clip");
  // A clip given a start timecode of its own (a telecine log's take) keeps it; one that counts
  // from its media's is told by the media.
  if (NodeAt(clip, "startTimecode") != nullptr) WriteTimecode(w, clip);
  WriteFile(w, clip);
  w.Close("clip");
}

constexpr int32_t kMaxBinDepth = 256;

// A bin with its name and, under <children>, its sequences, clips and bins in order; other
// items (effects) have no interchange form and are left out. False for bins nested deeper
// than any browser shows (or a bin that holds itself).
bool WriteBin(Writer& w, QVDictInt* bin, int32_t depth) {
  if (depth > kMaxBinDepth) return false;
  const char* name = ReadText(bin, "name");
  const std::string text = name != nullptr ? name : "";
  w.Open("bin", " id=\"" + XMLEscaped(text) + "\"");
  w.Leaf("name", text);
  w.Open("children");
  QVDictInt* children = NodeAt(bin, "children");
  for (int32_t i = 1; children != nullptr && ListEntry(children, i) != nullptr; ++i) {
    const Value* child = ListEntry(children, i);
    if (child->type != kQVTypeDict || !IsNode(child->ref)) continue;
    auto* item = static_cast<QVDictInt*>(child->ref);
    const int32_t subtype = ItemSubtype(item);
    if (subtype == kSubtypeSequence) {
      WriteSequence(w, item);
    } else if (subtype == kSubtypeClip || subtype == kSubtypeMasterClip) {
      WriteClip(w, item);
    } else if (subtype == kSubtypeBin && !WriteBin(w, item, depth + 1)) {
      return false;
    }
  }
  w.Close("children");
  w.Close("bin");
  return true;
}

// The document in a new host block sized to its bytes.
int32_t Block(const std::string& text, void** xml) {
  void* block = QVMemoryPtrCreate(text.size(), nullptr, 0, 0, 0);
  if (block == nullptr) return kQVErrMemory;
  std::memcpy(block, text.data(), text.size());
  *xml = block;
  return kQVNoErr;
}

bool IsRootKey(const QVArg& key) {
  if (key.tag == kQVArgText) {
    return key.pointer != nullptr && static_cast<const char*>(key.pointer) == kRootKey;
  }
  if (key.tag != kQVArgInt) return false;
  const std::string* name = KeyName(key.number);
  return name != nullptr && *name == kRootKey;
}

int32_t ExportItem(QVDictInt* item, QVArg root_key, double version, int32_t, void** xml) {
  return Guarded("QVXMLExportItem", [&]() -> int32_t {
    if (xml == nullptr) return kQVErrBadArgument;
    *xml = nullptr;
    if (!IsNode(item) || !IsRootKey(root_key)) return kQVErrBadArgument;
    if (version != kAnyVersion && version != kQVXMLCurrentVersion) return kQVErrBadArgument;
    const int32_t subtype = ItemSubtype(item);
    if (subtype != kSubtypeSequence && subtype != kSubtypeClip && subtype != kSubtypeMasterClip &&
        subtype != kSubtypeBin)
      return kQVErrBadArgument;
    Writer w;
    w.Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE kvaml>");
    w.Open("kvaml", " version=\"4\"");
    if (subtype == kSubtypeSequence) {
      WriteSequence(w, item);
    } else if (subtype == kSubtypeBin) {
      if (!WriteBin(w, item, 0)) return kQVErrBadArgument;
    } else {
      WriteClip(w, item);
    }
    w.Close("kvaml");
    w.Raw("\n");
    return Block(w.text(), xml);
  });
}

// ---- Dictionaries (sequence presets) ----------------------------------------------------------

constexpr double kDictVersion = 1.0;
constexpr int32_t kMaxDictDepth = 256;

// Keys become element names when they are XML names of plain letters, digits, "_", "-" and
// "." that begin with a letter or "_" (and not with "xml", which XML keeps for itself).
bool IsElementName(std::string_view key) {
  if (key.empty()) return false;
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (!letter(key.front())) return false;
  for (const char c : key) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  if (key.size() >= 3) {
    const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    if (lower(key[0]) == 'x' && lower(key[1]) == 'm' && lower(key[2]) == 'l') return false;
  }
  return true;
}

bool WriteDictValue(Writer& w, const std::string& tag, const std::string& attributes,
                    const Value& v, int32_t depth);

// The node's entries as elements: keys by name, list entries as <item>.
bool WriteDictEntries(Writer& w, QVDictInt* node, int32_t depth) {
  if (depth > kMaxDictDepth) return false;
  for (const Entry& e : node->entries) {
    if (node->is_list) {
      if (!WriteDictValue(w, "item", "", e.value, depth)) return false;
      continue;
    }
    const std::string* key = KeyName(e.key);
    if (key == nullptr) continue;
    const bool plain = IsElementName(*key);
    if (!WriteDictValue(w, plain ? *key : "entry", plain ? "" : " key=\"" + XMLEscaped(*key) + "\"",
                        e.value, depth)) {
      return false;
    }
  }
  return true;
}

bool WriteDictValue(Writer& w, const std::string& tag, const std::string& attributes,
                    const Value& v, int32_t depth) {
  std::string text;
  switch (v.type) {
    case kQVTypeDict:
      if (!IsNode(v.ref)) return true;
      w.Open(tag, attributes);
      if (!WriteDictEntries(w, static_cast<QVDictInt*>(v.ref), depth + 1)) return false;
      w.Close(tag);
      return true;
    case kQVTypeInt32:
    case kQVTypeQuality: {
      int32_t n = 0;
      std::memcpy(&n, v.bytes, sizeof n);
      text = std::to_string(n);
      break;
    }
    case kQVTypeInt64: {
      int64_t n = 0;
      std::memcpy(&n, v.bytes, sizeof n);
      text = std::to_string(n);
      break;
    }
    case kQVTypeFloat32: {
      float f = 0;
      std::memcpy(&f, v.bytes, sizeof f);
      text = Number(f);
      break;
    }
    case kQVTypeFloat64: {
      double d = 0;
      std::memcpy(&d, v.bytes, sizeof d);
      text = Number(d);
      break;
    }
    case kQVTypeBool:
      text = v.bytes[0] != 0 ? "TRUE" : "FALSE";
      break;
    case kQVTypeFlag:
      break;
    case kQVTypeString:
      text = static_cast<const char*>(v.ref);
      break;
    default:
      return true;  // no text form: left out
  }
  w.Raw("<" + tag + attributes + ">" + XMLEscaped(text) + "</" + tag + ">");
  return true;
}

int32_t ExportDict(QVDictInt* dictionary, QVArg root_key, double version, void** xml) {
  return Guarded("QVXMLExportDict", [&]() -> int32_t {
    if (xml == nullptr) return kQVErrBadArgument;
    *xml = nullptr;
    if (!IsNode(dictionary) || !IsRootKey(root_key)) return kQVErrBadArgument;
    if (version != kAnyVersion && version != kDictVersion) return kQVErrBadArgument;
    Writer w;
    w.Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE kvaml>");
    w.Open("kvaml", " version=\"1\"");
    if (!WriteDictEntries(w, dictionary, 0)) return kQVErrBadArgument;
    w.Close("kvaml");
    w.Raw("\n");
    return Block(w.text(), xml);
  });
}

}  // namespace

const QVXMLSupportSuite kXMLSupportSuite = {
    .structSize = sizeof(QVXMLSupportSuite),
    // A sequence, clip or bin as interchange XML; 47 for other items, root keys or versions.
    .ExportItem = ExportItem,
    // What ExportItem writes, read back into a new item.
    .ImportData = XMLImportData,
    // A dictionary's keys as elements of their own names.
    .ExportDict = ExportDict,
};

}  // namespace kvh
