// Items opened from a project: the source an item plays, new clips made
// from a source and shown in the clip viewer, the test whether an item is
// still in an open project, and copies committed back into host data (a
// parsed effect goes into the root's effects library under its name).
#include <new>
#include <nlohmann/json.hpp>

#include "platform/core/kvcore.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/items/kvitems_room.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

// Stored under "subtype" in every clip that ClipCreateFromSource makes.
constexpr int32_t kClipSubtype = 4;
// Caps how deep Holds recurses. An item nested more than 256 levels below a project is reported as
// not found instead of recursing further.
constexpr int32_t kMaxDepth = 256;

// Searches depth-first through node's "children" list, comparing by pointer identity and following
// only dictionary entries. The node itself is never compared, only what lies below it.
bool Holds(QVDictInt* node, const QVDictInt* item, int32_t depth) {
  if (depth > kMaxDepth) return false;
  QVDictInt* children = NodeAt(node, "children");
  if (children == nullptr) return false;
  for (const Entry& e : children->entries) {
    if (e.value.type != kQVTypeDict) continue;
    auto* child = static_cast<QVDictInt*>(e.value.ref);
    if (child == item || Holds(child, item, depth + 1)) return true;
  }
  return false;
}

// Asks Holds about each dictionary entry of the root's "media" list. The result is 1 as soon as
// one of them contains the item, and 0 when none does, when the item is not a node, or when there
// is no "media". A project entry itself is not found, because Holds looks only below it.
int32_t ProjectItemIsValid(QVDictInt* item) {
  return Guarded("QVProjectItemIsValid", [&] {
    if (!IsNode(item)) return int32_t{0};
    QVDictInt* media = NodeAt(RootNode(), "media");
    if (media == nullptr) return int32_t{0};
    for (const Entry& e : media->entries) {
      if (e.value.type == kQVTypeDict && Holds(static_cast<QVDictInt*>(e.value.ref), item, 0)) {
        return int32_t{1};
      }
    }
    return int32_t{0};
  });
}

// The two trailing arguments are ignored. With no lends installed, show_in_viewer is NoViewer,
// which answers kQVErrBadArgument. The log line is written only on success.
int32_t ClipOpenInViewer(QVDictInt* clip, int32_t, int32_t) {
  return Guarded("QVClipOpenInViewer", [&] {
    if (!IsNode(clip)) return int32_t{kQVErrBadArgument};
    const int32_t err = ItemsLent().show_in_viewer(clip);
    if (err == kQVNoErr) LogUi("clip viewer: " + ItemName(clip));
    return err;
  });
}

}  // namespace

// After the argument check, *source is cleared so that an absent or non-dictionary "source" leaves
// it null. On success the caller gets a reference taken with QVMemoryPtrUse, not the item's own
// one.
int32_t DictGetItemSource(QVDictInt* item, QVDictInt** source, int32_t) {
  return Guarded("QVDictGetItemSource", [&] {
    if (!IsNode(item) || source == nullptr) return int32_t{kQVErrBadArgument};
    *source = nullptr;
    const Value* v = ValueAt(item, "source");
    if (v == nullptr || v->type != kQVTypeDict) return int32_t{kQVErrAbsent};
    *source = static_cast<QVDictInt*>(QVMemoryPtrUse(v->ref));
    return int32_t{kQVNoErr};
  });
}

// The copy needs a non-empty "name", and the root needs an "effects" dictionary. TouchNode records
// the library before it changes. The retain gives the library its own reference, and that retain
// is undone if PutValue fails.
int32_t DictCommitCopy(QVDictInt* copy) {
  return Guarded("QVDictCommitCopy", [&] {
    const char* name = IsNode(copy) ? ReadText(copy, "name") : nullptr;
    QVDictInt* effects = NodeAt(RootNode(), "effects");
    if (name == nullptr || *name == '\0' || effects == nullptr) return int32_t{kQVErrBadArgument};
    TouchNode(effects);
    Value v = MakeNodeValue(copy);
    RetainValue(v);
    if (const int32_t err = PutValue(effects, InternKey(name), false, v)) {
      ReleaseValue(v);
      return err;
    }
    LogUi(std::string("effect \"") + name + "\" stored");
    return int32_t{kQVNoErr};
  });
}

// Builds a new dictionary holding the source's name (empty when it has none), subtype 4 and a
// retained reference to the source. If any put fails, the retain on the source and the new node
// are both released, and *clip stays null.
int32_t ClipCreateFromSource(QVDictInt* source, QVDictInt** clip) {
  return Guarded("QVClipCreateFromSource", [&] {
    if (!IsNode(source) || clip == nullptr) return int32_t{kQVErrBadArgument};
    *clip = nullptr;
    QVDictInt* made = NewNode(false, 0);
    if (made == nullptr) return int32_t{kQVErrMemory};
    const char* name = ReadText(source, "name");
    Value n = MakeStringValue(name == nullptr ? "" : name);
    Value s = MakeNodeValue(source);
    RetainValue(s);
    // A null n.ref means the string could not be made. Once the put succeeds, n belongs to made
    // and goes away with it.
    int32_t err = n.ref == nullptr ? kQVErrMemory : PutValue(made, InternKey("name"), false, n);
    if (err != kQVNoErr) ReleaseValue(n);
    if (err == kQVNoErr) {
      err = PutValue(made, InternKey("subtype"), false, MakeIntValue(kQVTypeInt32, kClipSubtype));
    }
    if (err == kQVNoErr) err = PutValue(made, InternKey("source"), false, s);
    if (err != kQVNoErr) {
      ReleaseValue(s);
      QVMemoryPtrRelease(made);
      return err;
    }
    *clip = made;
    return int32_t{kQVNoErr};
  });
}

extern const QVClipCommandsSuite kClipCommandsSuite = {
    .structSize = sizeof(QVClipCommandsSuite),
    // The clip viewer comes to the front showing it.
    .ClipOpenInViewer = ClipOpenInViewer,
    // A new sequence of the In-Out range: beside the source (26) or in no project (8).
    .CommandRun = ClipCommandRun,
};

extern const QVProjectItemTableSuite kProjectItemTableSuite = {
    .structSize = sizeof(QVProjectItemTableSuite),
    // Found in the tree of one of the open projects.
    .ProjectItemIsValid = ProjectItemIsValid,
};

// Also a slot of the clip-create suite.
int32_t ClipCreateFromFile(const QVFileSpec* spec, QVDictInt** clip, int32_t, int32_t) {
  // Turns the file spec into a file record through the media suite, then makes the clip from it.
  // The local record is released whatever CreateFromMedia returns.
  return Guarded("QVClipCreateFromFile", [&] {
    if (clip == nullptr || spec == nullptr) return int32_t{kQVErrBadArgument};
    *clip = nullptr;
    QVFileRec* file = nullptr;
    if (const int32_t err = kMediaSuite.FileRecFromFileSpec(spec, nullptr, 0, &file)) return err;
    const int32_t err = kClipCreateSuite.CreateFromMedia(&file, 0, clip);
    QVMemoryPtrRelease(file);
    return err;
  });
}

namespace {

// These are the fallbacks used while nothing is lent. Selecting and showing refuse with
// kQVErrBadArgument, there is no runner answer, the media test reports 0, sound settings are
// default-constructed, and progress calls do nothing.
int32_t NoSelect(QVDictInt*, QVDictInt*) { return kQVErrBadArgument; }
int32_t NoViewer(QVDictInt*) { return kQVErrBadArgument; }
std::optional<nlohmann::json> NoRunnerAnswer() { return std::nullopt; }
int32_t NoMediaTest(QVDictInt*, const QVItemSpec*, int32_t) { return 0; }
kv::host::SoundSettings DefaultSoundSettings() { return {}; }
void NoProgress(std::string_view, int32_t, int32_t, bool) {}
void NoErase() {}

constexpr ItemLends kNothingLent = {
    .select_item = NoSelect,
    .show_in_viewer = NoViewer,
    .next_runner_answer = NoRunnerAnswer,
    .has_unexportable_media = NoMediaTest,
    .sound_settings = DefaultSoundSettings,
    .draw_progress = NoProgress,
    .erase_progress = NoErase,
};

}  // namespace

// Replaces the whole lent set; a later call overwrites an earlier one.
void LendToItems(const ItemLends& lends) { TheItems().lends = lends; }

// Returns the installed lends if there are any, else kNothingLent, so callers always get a usable
// set.
const ItemLends& ItemsLent() {
  const std::optional<ItemLends>& lent = TheItems().lends;
  return lent ? *lent : kNothingLent;
}

}  // namespace kvh
