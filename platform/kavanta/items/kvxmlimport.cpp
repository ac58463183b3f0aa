// Reading interchange XML back into items: the document QVXMLExportItem writes (a sequence with
// its tracks, items and start timecode, a clip, or a bin with everything in it) becomes a new
// item of the same shape, so that exporting the new item writes the same document again.
//
// The document is read by the core library's tree parser, which reads nothing outside it (no
// external entities, no entity declarations), into a small element tree first; items are made
// only from a tree that parsed whole, and nothing is added to the parent unless the item was
// made whole.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/panels/corvan.h"
#include "platform/panels/xmlparser.h"

namespace kvh {
namespace {

namespace cv = kv::panels;

constexpr int32_t kMaxDepth = 256;
constexpr int32_t kSequenceSubtype = 20;
constexpr int32_t kClipSubtype = 4;
constexpr int32_t kBinSubtype = 19;
constexpr int32_t kTransitionType = 3;
constexpr int32_t kClipItemType = 1;

struct XElement {
  bool element = false;
  std::string name;  // elements only
  std::string text;  // character data of text nodes
  std::vector<XElement*> children;
};

// Every node the parser made; children point into it.
struct Arena {
  std::vector<std::unique_ptr<XElement>> nodes;
};

void* Create(cv::XMLParser*, const cv::XMLNode* node, void* info) {
  auto* arena = static_cast<Arena*>(info);
  auto made = std::make_unique<XElement>();
  switch (node->type) {
    case cv::XMLNodeType::kDocument:
      break;
    case cv::XMLNodeType::kElement:
      made->element = true;
      made->name = node->string;
      break;
    case cv::XMLNodeType::kText:
    case cv::XMLNodeType::kWhitespace:
      made->text = node->string;
      break;
    default:
      return nullptr;  // comments, processing instructions, the document type
  }
  arena->nodes.push_back(std::move(made));
  return arena->nodes.back().get();
}

void AddChild(cv::XMLParser*, void* parent, void* child, void*) {
  static_cast<XElement*>(parent)->children.push_back(static_cast<XElement*>(child));
}

void End(cv::XMLParser*, void*, void*) {}

constexpr cv::XMLParserCallBacks kCallbacks = {
    .createXMLStructure = Create, .addChild = AddChild, .endXMLStructure = End};

const XElement* Child(const XElement* e, std::string_view name) {
  for (const XElement* c : e->children) {
    if (c->element && c->name == name) return c;
  }
  return nullptr;
}

std::string TextOf(const XElement* e) {
  std::string text;
  for (const XElement* c : e->children) {
    if (!c->element) text += c->text;
  }
  return text;
}

// The document could not be read as interchange XML; nothing is made.
struct Unreadable {};

// An element's text as a number; absent elements answer fallback.
double NumberOf(const XElement* parent, std::string_view name, double fallback) {
  const XElement* e = Child(parent, name);
  if (e == nullptr) return fallback;
  const std::string text = TextOf(e);
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(d)) throw Unreadable{};
  return d;
}

bool TruthOf(const XElement* parent, std::string_view name) {
  const XElement* e = Child(parent, name);
  if (e == nullptr) return false;
  const std::string text = TextOf(e);
  if (text == "TRUE") return true;
  if (text == "FALSE") return false;
  throw Unreadable{};
}

// A node under construction, released unless it is handed out.
class Made {
 public:
  explicit Made(QVDictInt* node) : node_(node) {
    if (node_ == nullptr) throw std::bad_alloc();
  }
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;
  ~Made() { QVMemoryPtrRelease(node_); }
  QVDictInt* get() const { return node_; }
  QVDictInt* release() { return std::exchange(node_, nullptr); }

 private:
  QVDictInt* node_;
};

void Put(QVDictInt* node, const char* key, Value v) {
  const int32_t err = PutValue(node, InternKey(key), false, v);
  if (err == kQVNoErr) return;
  ReleaseValue(v);
  throw std::bad_alloc();
}

void Append(QVDictInt* list, QVDictInt* child) {
  Value v = MakeNodeValue(child);
  if (PutValue(list, -1, true, v) == kQVNoErr) return;
  ReleaseValue(v);
  throw std::bad_alloc();
}

void PutText(QVDictInt* node, const char* key, const std::string& text) {
  Value v = MakeStringValue(text.c_str());
  if (v.ref == nullptr) throw std::bad_alloc();
  Put(node, key, v);
}

void PutName(QVDictInt* node, const XElement* e) {
  if (const XElement* name = Child(e, "name")) PutText(node, "name", TextOf(name));
}

// The <timebase> of a <rate> (30 when it has none): an item counts its frames at 24, 25, 30 or
// 60 a second, and its start timecode at the same rates. An item's rate is written again as
// the rate of its start timecode, so a rate read here is one the timecode's reader takes too:
// what one import makes, its export and the next import read alike.
int32_t TimeBaseOf(const XElement* rate) {
  const double base = NumberOf(rate, "timebase", 30.0);
  if (base != 24.0 && base != 25.0 && base != 30.0 && base != 60.0) throw Unreadable{};
  return static_cast<int32_t>(base);
}

// <rate><ntsc>TRUE|FALSE</ntsc><timebase>30</timebase></rate> as "framebase" and "ntscrate".
void PutRate(QVDictInt* node, const XElement* e) {
  const XElement* rate = Child(e, "rate");
  if (rate == nullptr) return;
  Put(node, "framebase", MakeIntValue(kQVTypeInt32, TimeBaseOf(rate)));
  Put(node, "ntscrate", MakeIntValue(kQVTypeBool, TruthOf(rate, "ntsc") ? 1 : 0));
}

// <file> with its <name> and <pathurl>: the shared record of a file that exists, else offline
// media of that name.
void PutFile(QVDictInt* node, const XElement* e) {
  const XElement* file = Child(e, "file");
  if (file == nullptr) return;
  FileDescription d;
  if (const XElement* url = Child(file, "pathurl")) d.path = cv::PathFromFileUrl(TextOf(url));
  if (const XElement* name = Child(file, "name")) d.name = TextOf(name);
  QVFileRec* record = nullptr;
  int32_t err = FileRecordFromDescription(d, &record);
  if (err == kQVErrFileNotFound && !d.name.empty()) {
    d.path.clear();
    err = FileRecordFromDescription(d, &record);
  }
  if (err == kQVErrMemory) throw std::bad_alloc();
  if (err != kQVNoErr) return;  // neither a path nor a name: no media to name
  Value v;
  v.type = kQVTypeFileRec;
  v.ref = record;
  Put(node, "file", v);
}

void PutTimes(QVDictInt* node, const XElement* e) {
  for (const char* key : {"start", "end", "in", "out"}) {
    Put(node, key, MakeDoubleValue(kQVTypeFloat64, NumberOf(e, key, -1.0)));
  }
}

QVDictInt* TrackItem(const XElement* e) {
  Made item(NewNode(false, 0));
  const bool transition = e->name == "transitionitem";
  Put(item.get(), "type", MakeIntValue(kQVTypeInt32, transition ? kTransitionType : kClipItemType));
  PutName(item.get(), e);
  if (!transition) {
    Put(item.get(), "duration", MakeDoubleValue(kQVTypeFloat64, NumberOf(e, "duration", 0.0)));
  }
  PutTimes(item.get(), e);
  if (!transition) PutFile(item.get(), e);
  return item.release();
}

// <video> or <audio> as "vidm" or "audm": {"track": [{"clip": [items]}]}.
void PutTracks(QVDictInt* media, const char* key, const XElement* kind) {
  Made tracks(NewNode(true, 0));
  if (kind != nullptr) {
    for (const XElement* t : kind->children) {
      if (!t->element || t->name != "track") continue;
      Made track(NewNode(false, 0));
      Made items(NewNode(true, 0));
      for (const XElement* i : t->children) {
        if (i->element && (i->name == "clipitem" || i->name == "transitionitem")) {
          Append(items.get(), TrackItem(i));
        }
      }
      Put(track.get(), "clip", MakeNodeValue(items.release()));
      Append(tracks.get(), track.release());
    }
  }
  Made holder(NewNode(false, 0));
  Put(holder.get(), "track", MakeNodeValue(tracks.release()));
  Put(media, key, MakeNodeValue(holder.release()));
}

// "HH:MM:SS:FF" (";" or "." before the frames of drop-frame labels) in frames.
double LabelFrames(const std::string& label, int32_t fps, bool drop) {
  int64_t field[4] = {0, 0, 0, 0};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    std::size_t digits = 0;
    int64_t n = 0;
    while (at < label.size() && label[at] >= '0' && label[at] <= '9' && digits < 2) {
      n = n * 10 + (label[at++] - '0');
      ++digits;
    }
    if (digits == 0) throw Unreadable{};
    field[i] = n;
    if (i < 3) {
      if (at >= label.size() || (label[at] != ':' && label[at] != ';' && label[at] != '.')) {
        throw Unreadable{};
      }
      ++at;
    }
  }
  if (at != label.size() || field[0] > 23 || field[1] > 59 || field[2] > 59 || field[3] >= fps) {
    throw Unreadable{};
  }
  return static_cast<double>(
      ExistingLabelToFrames(field[0], field[1], field[2], field[3], fps, drop));
}

// <timecode><rate>...</rate><string>01:00:00;00</string><displayformat>DF</displayformat>
// as the sequence's or clip's "startTimecode".
void PutTimecode(QVDictInt* node, const XElement* e) {
  const XElement* tc = Child(e, "timecode");
  if (tc == nullptr) return;
  const XElement* rate = Child(tc, "rate");
  const XElement* label = Child(tc, "string");
  if (rate == nullptr || label == nullptr) throw Unreadable{};
  const int32_t fps = TimeBaseOf(rate);
  const XElement* format = Child(tc, "displayformat");
  const bool drop = format != nullptr && TextOf(format) == "DF";
  if (drop && fps != 30 && fps != 60) throw Unreadable{};
  Made record(NewNode(false, 0));
  Put(record.get(), "frames",
      MakeDoubleValue(kQVTypeFloat64, LabelFrames(TextOf(label), fps, drop)));
  Put(record.get(), "timeBase", MakeIntValue(kQVTypeInt32, fps));
  Put(record.get(), "ntsc", MakeIntValue(kQVTypeBool, TruthOf(rate, "ntsc") ? 1 : 0));
  Put(record.get(), "format",
      MakeIntValue(kQVTypeInt32, !drop       ? kQVTimecodeNonDrop
                                 : fps == 60 ? kQVTimecodeDrop60
                                             : kQVTimecodeDrop));
  Put(node, "startTimecode", MakeNodeValue(record.release()));
}

QVDictInt* Sequence(const XElement* e) {
  Made sequence(NewNode(false, 0));
  PutName(sequence.get(), e);
  Put(sequence.get(), "subtype", MakeIntValue(kQVTypeInt32, kSequenceSubtype));
  Put(sequence.get(), "duration", MakeDoubleValue(kQVTypeFloat64, NumberOf(e, "duration", 0.0)));
  Put(sequence.get(), "in", MakeDoubleValue(kQVTypeFloat64, -1.0));
  Put(sequence.get(), "out", MakeDoubleValue(kQVTypeFloat64, -1.0));
  PutRate(sequence.get(), e);
  PutTimecode(sequence.get(), e);
  Made media(NewNode(false, 0));
  const XElement* m = Child(e, "media");
  PutTracks(media.get(), "vidm", m != nullptr ? Child(m, "video") : nullptr);
  PutTracks(media.get(), "audm", m != nullptr ? Child(m, "audio") : nullptr);
  Put(sequence.get(), "media", MakeNodeValue(media.release()));
  return sequence.release();
}

QVDictInt* Clip(const XElement* e) {
  Made clip(NewNode(false, 0));
  PutName(clip.get(), e);
  Put(clip.get(), "subtype", MakeIntValue(kQVTypeInt32, kClipSubtype));
  Put(clip.get(), "duration", MakeDoubleValue(kQVTypeFloat64, NumberOf(e, "duration", 0.0)));
  PutRate(clip.get(), e);
  PutTimecode(clip.get(), e);
  PutFile(clip.get(), e);
  return clip.release();
}

QVDictInt* Item(const XElement* e, int32_t depth);

QVDictInt* Bin(const XElement* e, int32_t depth) {
  if (depth > kMaxDepth) throw Unreadable{};
  Made bin(NewNode(false, 0));
  PutName(bin.get(), e);
  Put(bin.get(), "subtype", MakeIntValue(kQVTypeInt32, kBinSubtype));
  Made children(NewNode(true, 0));
  // The items under <children>, and those a document puts straight under <bin> (as older
  // converters of telecine logs write a bin), in the order they stand.
  for (const XElement* c : e->children) {
    if (!c->element) continue;
    if (c->name != "children") {
      if (QVDictInt* item = Item(c, depth + 1)) Append(children.get(), item);
      continue;
    }
    for (const XElement* i : c->children) {
      if (!i->element) continue;
      if (QVDictInt* item = Item(i, depth + 1)) Append(children.get(), item);
    }
  }
  Put(bin.get(), "children", MakeNodeValue(children.release()));
  return bin.release();
}

// The item an element describes (a new reference), or none for an element of another kind.
QVDictInt* Item(const XElement* e, int32_t depth) {
  if (e->name == "sequence") return Sequence(e);
  if (e->name == "clip") return Clip(e);
  if (e->name == "bin") return Bin(e, depth);
  return nullptr;
}

// The "kvaml" root of the document.
const XElement* RootOf(const XElement* document) {
  const XElement* root = nullptr;
  for (const XElement* c : document->children) {
    if (c->element) root = c;
  }
  if (root == nullptr || root->name != "kvaml") throw Unreadable{};
  return root;
}

// The first item of the document's "kvaml" root.
QVDictInt* ItemOfDocument(const XElement* document) {
  for (const XElement* c : RootOf(document)->children) {
    if (!c->element) continue;
    if (QVDictInt* item = Item(c, 0)) return item;
  }
  throw Unreadable{};
}

// Appends the item to the parent's "children", made when the parent has none.
int32_t AddToParent(QVDictInt* parent, QVDictInt* item) {
  const int32_t key = InternKey("children");
  Value* children = FindEntry(parent, key);
  if (children == nullptr) {
    QVDictInt* list = NewNode(true, 0);
    if (list == nullptr) return kQVErrMemory;
    Value v = MakeNodeValue(list);
    if (const int32_t err = PutValue(parent, key, false, v)) {
      ReleaseValue(v);
      return err;
    }
    children = FindEntry(parent, key);
  }
  if (children == nullptr || children->type != kQVTypeDict ||
      !static_cast<QVDictInt*>(children->ref)->is_list) {
    return kQVErrWrongType;
  }
  Value v = MakeNodeValue(static_cast<QVDictInt*>(QVMemoryPtrUse(item)));
  const int32_t err = PutValue(static_cast<QVDictInt*>(children->ref), -1, true, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}

// The document's element tree in the arena, or the failure (logged) that left none.
int32_t ParseDocument(const void* bytes, int32_t length, Arena* arena, const XElement** document) {
  const auto* first = static_cast<const uint8_t*>(bytes);
  const CorvanData data{{first, first + length}};
  cv::XMLParser* parser = cv::XMLParserCreate(&data, 0, 1, &kCallbacks, arena);
  if (parser == nullptr) return kQVErrGeneral;
  const bool parsed = cv::XMLParserParse(parser);
  *document = static_cast<const XElement*>(cv::XMLParserGetDocument(parser));
  const std::string error = parsed ? "" : cv::XMLParserCopyErrorDescription(parser);
  cv::XMLParserRelease(parser);
  if (!parsed || *document == nullptr) {
    QVCoreDebugText(1, "QVXMLImportData: %s", error.c_str());
    return kQVErrGeneral;
  }
  return kQVNoErr;
}

// ---- Bringing items in line with a document ---------------------------------------------------

// An item of a bin as the merge knows it: its kind and name. A master clip is written as a
// <clip> and read back as one, so the two are one kind here.
std::string MatchKey(QVDictInt* item) {
  const char* name = ReadText(item, "name");
  const int32_t subtype = ItemSubtype(item);
  return std::to_string(subtype == kSubtypeMasterClip ? kClipSubtype : subtype) + ':' +
         (name != nullptr ? name : "");
}

std::string Named(const char* kind, QVDictInt* item) {
  const char* name = ReadText(item, "name");
  return std::string(kind) + " \u201c" + (name != nullptr ? name : "") + "\u201d";
}

bool SameNumber(QVDictInt* a, QVDictInt* b, std::string_view key) {
  const Value* va = ValueAt(a, key);
  const Value* vb = ValueAt(b, key);
  if (va == nullptr || vb == nullptr) return va == vb;
  return DoubleOr(a, key, 0.0) == DoubleOr(b, key, 0.0);
}

// A clip the project has differs from the document's when the document tells another length,
// rate or start timecode of it; what the document does not tell is no difference.
bool ClipDiffers(QVDictInt* had, QVDictInt* told) {
  if (DoubleOr(told, "duration", 0.0) != 0.0 && !SameNumber(had, told, "duration")) return true;
  for (const char* key : {"framebase", "ntscrate"}) {
    if (ValueAt(told, key) != nullptr && !SameNumber(had, told, key)) return true;
  }
  QVDictInt* start = NodeAt(told, "startTimecode");
  if (start == nullptr) return false;
  QVDictInt* own = NodeAt(had, "startTimecode");
  if (own == nullptr) return true;
  for (const char* key : {"frames", "timeBase", "ntsc", "format"}) {
    if (!SameNumber(own, start, key)) return true;
  }
  return false;
}

// The item's interchange XML, to tell two sequences apart by everything the document can say.
std::string ExportedText(QVDictInt* item) {
  void* xml = nullptr;
  if (kXMLSupportSuite.ExportItem(item, QVArg{kQVArgText, 0, "kvaml"}, kQVXMLCurrentVersion, 0,
                                  &xml) != kQVNoErr) {
    return {};
  }
  std::string text(static_cast<const char*>(xml), QVMemoryPtrGetSize(xml));
  QVMemoryPtrRelease(xml);
  return text;
}

// The sequences of the open projects and the import bin, by name. A sequence lives where it was
// made, not where an import puts what it brings, so a document naming one is matched against
// them all; they are gathered once, when a document first names a sequence the parent lacks.
class SequencesByName {
 public:
  // Those of that name (none: an empty list).
  const std::vector<QVDictInt*>& Named(const std::string& name) {
    if (!gathered_) {
      gathered_ = true;
      QVDictInt* projects = NodeAt(RootNode(), "media");
      for (int32_t p = 1; p <= ListCount(projects); ++p) Gather(NodeEntry(projects, p), 0);
      Gather(HostImportBin(), 0);
    }
    const auto it = named_.find(name);
    return it == named_.end() ? none_ : it->second;
  }

 private:
  void Gather(QVDictInt* holder, int32_t depth) {
    QVDictInt* children = NodeAt(holder, "children");
    if (children == nullptr || depth > kMaxDepth) return;
    for (int32_t i = 1; i <= ListCount(children); ++i) {
      QVDictInt* child = NodeEntry(children, i);
      if (child == nullptr || child->is_list) continue;
      if (ItemSubtype(child) == kSubtypeSequence) {
        const char* name = ReadText(child, "name");
        named_[name != nullptr ? name : ""].push_back(child);
      }
      Gather(child, depth + 1);
    }
  }

  bool gathered_ = false;
  std::unordered_map<std::string, std::vector<QVDictInt*>> named_;
  const std::vector<QVDictInt*> none_{};
};

// A sequence of the document that the parent lacks, matched against the sequences of that name
// the host holds elsewhere: one that is there is the sequence the document tells of (named in
// `kept` when the document tells otherwise), and one the host holds more than once cannot be
// matched and is named in `unmatched`. True when the sequence was matched or named so, and is not
// to be added.
bool MatchSequenceElsewhere(QVDictInt* item, SequencesByName* sequences, XMLMergeResult* result) {
  const char* name = ReadText(item, "name");
  const std::vector<QVDictInt*>& found = sequences->Named(name != nullptr ? name : "");
  if (found.empty()) return false;
  if (found.size() > 1) {
    result->unmatched.push_back(Named("the sequence", item));
  } else if (ExportedText(found.front()) != ExportedText(item)) {
    result->kept.push_back(Named("the sequence", item));
  }
  return true;
}

// Takes out of a bin of the document that the parent lacks (at any depth) the sequences the host
// holds elsewhere, matching them as MatchSequenceElsewhere does, so that the bin joins the parent
// without a second copy of them. The bin was read from the document and is in no tree yet.
void MatchSequencesOfNewBin(QVDictInt* bin, int32_t depth, SequencesByName* sequences,
                            XMLMergeResult* result) {
  QVDictInt* children = NodeAt(bin, "children");
  if (children == nullptr || !children->is_list || depth > kMaxDepth) return;
  for (std::size_t i = children->entries.size(); i-- > 0;) {
    Value v = children->entries[i].value;
    auto* child = static_cast<QVDictInt*>(v.ref);
    if (v.type != kQVTypeDict || child->is_list) continue;
    if (ItemSubtype(child) == kBinSubtype) {
      MatchSequencesOfNewBin(child, depth + 1, sequences, result);
    } else if (ItemSubtype(child) == kSubtypeSequence &&
               MatchSequenceElsewhere(child, sequences, result)) {
      children->entries.erase(children->entries.begin() + static_cast<std::ptrdiff_t>(i));
      ReleaseValue(v);
    }
  }
}

// Brings the parent's items in line with `items` (read from a document): an item the parent
// lacks (by kind and name) is added, a bin it has takes the bin's items in the same way, and a
// clip or sequence it has that the document tells otherwise is left as it is and named in
// `kept`. A sequence the parent lacks is matched against those the host holds elsewhere. Each
// bin is indexed once, so the work grows with the items of both.
int32_t MergeItems(QVDictInt* parent, const std::vector<QVDictInt*>& items, int32_t depth,
                   SequencesByName* sequences, XMLMergeResult* result) {
  if (depth > kMaxDepth) return kQVErrBadArgument;
  std::unordered_map<std::string, QVDictInt*> had;
  QVDictInt* children = NodeAt(parent, "children");
  for (int32_t i = 1; i <= ListCount(children); ++i) {
    if (QVDictInt* child = NodeEntry(children, i)) had.emplace(MatchKey(child), child);
  }
  for (QVDictInt* item : items) {
    const std::string key = MatchKey(item);
    const auto it = had.find(key);
    if (it == had.end()) {
      if (ItemSubtype(item) == kSubtypeSequence &&
          MatchSequenceElsewhere(item, sequences, result)) {
        continue;
      }
      if (ItemSubtype(item) == kBinSubtype) MatchSequencesOfNewBin(item, 0, sequences, result);
      if (const int32_t err = AddToParent(parent, item)) return err;
      had.emplace(key, item);
      ++result->added;
      continue;
    }
    QVDictInt* own = it->second;
    const int32_t subtype = ItemSubtype(item);
    if (subtype == kBinSubtype) {
      std::vector<QVDictInt*> inner;
      QVDictInt* list = NodeAt(item, "children");
      for (int32_t i = 1; i <= ListCount(list); ++i) {
        if (QVDictInt* child = NodeEntry(list, i)) inner.push_back(child);
      }
      if (const int32_t err = MergeItems(own, inner, depth + 1, sequences, result)) return err;
    } else if (subtype == kClipSubtype) {
      if (ClipDiffers(own, item)) result->kept.push_back(Named("the clip", item));
    } else if (ExportedText(own) != ExportedText(item)) {
      result->kept.push_back(Named("the sequence", item));
    }
  }
  return kQVNoErr;
}

}  // namespace

int32_t XMLImportData(const void* bytes, int32_t length, int32_t flags, QVDictInt* parent,
                      QVDictInt** node) {
  return Guarded("QVXMLImportData", [&]() -> int32_t {
    if (node == nullptr) return kQVErrBadArgument;
    *node = nullptr;
    if ((bytes == nullptr && length != 0) || length < 0 || flags != 0) return kQVErrBadArgument;
    if (parent != nullptr && (!IsNode(parent) || parent->is_list)) return kQVErrBadArgument;
    Arena arena;
    const XElement* document = nullptr;
    if (const int32_t err = ParseDocument(bytes, length, &arena, &document)) return err;
    QVDictInt* item = nullptr;
    try {
      item = ItemOfDocument(document);
    } catch (const Unreadable&) {
      QVCoreDebugText(1, "QVXMLImportData: no item of interchange XML in the document");
      return kQVErrGeneral;
    }
    if (parent != nullptr) {
      if (const int32_t err = AddToParent(parent, item)) {
        QVMemoryPtrRelease(item);
        return err;
      }
    }
    *node = item;
    return kQVNoErr;
  });
}

int32_t XMLMergeData(const void* bytes, int32_t length, QVDictInt* parent, XMLMergeResult* result) {
  if (result == nullptr || (bytes == nullptr && length != 0) || length < 0 || !IsNode(parent) ||
      parent->is_list) {
    return kQVErrBadArgument;
  }
  *result = XMLMergeResult{};
  // The items read, released once merged (the parent keeps its own references).
  struct Items {
    std::vector<QVDictInt*> list;
    Items() = default;
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;
    ~Items() {
      for (QVDictInt* item : list) QVMemoryPtrRelease(item);
    }
  } items;
  try {
    Arena arena;
    const XElement* document = nullptr;
    if (const int32_t err = ParseDocument(bytes, length, &arena, &document)) return err;
    // Every item of the document is read whole before any is merged, so a document the host
    // cannot read changes nothing.
    for (const XElement* c : RootOf(document)->children) {
      if (!c->element) continue;
      QVDictInt* item = Item(c, 0);
      if (item == nullptr) continue;
      Made held(item);
      items.list.push_back(item);
      held.release();
    }
    if (items.list.empty()) throw Unreadable{};
    SequencesByName sequences;
    return MergeItems(parent, items.list, 0, &sequences, result);
  } catch (const Unreadable&) {
    QVCoreDebugText(1, "QVXMLImportData: no item of interchange XML in the document");
    return kQVErrGeneral;
  } catch (const std::bad_alloc&) {
    return kQVErrMemory;
  }
}

}  // namespace kvh
