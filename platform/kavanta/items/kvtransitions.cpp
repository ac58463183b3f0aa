// Transitions: a transition added at an edit (replacing one standing there) or taken out again to
// leave a cut, whether one can stand at a time, the host's transition effects and the search of
// an effect tree. The table of gEditAddLib collects its slots here.
#include <strings.h>

#include <array>
#include <cmath>
#include <cstddef>

#include "platform/core/kvcore.h"
#include "platform/kavanta/items/kvedits_private.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {

// ---------------------------------------------------------------------------
// Transitions in the model of a track.

double EditPoint(const Seg& g) {
  switch (g.alignment) {
    case kQVAlignStart:
      return g.s;
    case kQVAlignEnd:
      return g.e;
    default:
      return g.s + std::floor((g.e - g.s) / 2.0);
  }
}

void RemoveTransition(Track* t, std::size_t k) {
  const Seg tr = t->segs[k];
  const double edit = EditPoint(tr);
  if (k > 0 && JoinedAfter(*t, k - 1)) {
    Seg& o = t->segs[k - 1];
    o.out -= o.e - edit;
    o.e = edit;
  }
  if (JoinedBefore(*t, k + 1)) {
    Seg& i = t->segs[k + 1];
    i.in += edit - i.s;
    i.s = edit;
  }
  QVMemoryPtrRelease(tr.node);
  t->segs.erase(t->segs.begin() + static_cast<std::ptrdiff_t>(k));
}

namespace {

// ---------------------------------------------------------------------------
// The search of an effect tree (gEditLib).

// Calls the matcher for every effect in tree order: a dictionary holding a
// "children" list is a group and is walked into, any other dictionary is an
// effect.
int32_t WalkEffects(QVDictInt* node, QVEffectMatchProc matcher, void* context, int32_t depth) {
  if (depth > kMaxWalkDepth) return kQVNoErr;
  for (std::size_t i = 0; i < node->entries.size(); ++i) {
    const Value& v = node->entries[i].value;
    if (v.type != kQVTypeDict) continue;
    auto* child = static_cast<QVDictInt*>(QVMemoryPtrUse(v.ref));
    QVDictInt* group = NodeAt(child, "children");
    int32_t answer = kQVNoErr;
    if (child->is_list) {
      answer = WalkEffects(child, matcher, context, depth + 1);
    } else if (group != nullptr && group->is_list) {
      answer = WalkEffects(group, matcher, context, depth + 1);
    } else {
      answer = matcher(child, context);
    }
    QVMemoryPtrRelease(child);
    if (answer != kQVNoErr) return answer;
  }
  return kQVNoErr;
}

// ---------------------------------------------------------------------------
// Transitions at edits (gEditAddLib).

// Whether the effect is an audio transition: its "mediatype", else where
// the host's trees hold it.
bool ContainsNode(QVDictInt* tree, QVDictInt* node, int32_t depth) {
  if (tree == nullptr || depth > kMaxWalkDepth) return false;
  if (tree == node) return true;
  for (const Entry& e : tree->entries) {
    if (e.value.type == kQVTypeDict &&
        ContainsNode(static_cast<QVDictInt*>(e.value.ref), node, depth + 1)) {
      return true;
    }
  }
  return false;
}

bool IsAudioEffect(QVDictInt* effect) {
  if (const char* type = ReadText(effect, "mediatype")) {
    return strcasecmp(type, "audio") == 0;
  }
  QVDictInt* root = RootNode();
  return ContainsNode(NodeAt(NodeAt(root, "transitions"), "audio"), effect, 0) ||
         ContainsNode(NodeAt(NodeAt(NodeAt(root, "qvxtras"), "transitions"), "audio"), effect, 0);
}

// The transition standing at time t on the track, or the track's size.
std::size_t TransitionAt(const Track& t, double time) {
  for (std::size_t k = 0; k < t.segs.size(); ++k) {
    const Seg& g = t.segs[k];
    if (g.transition && time >= g.s - kTimeTolerance && time <= g.e + kTimeTolerance) return k;
  }
  return t.segs.size();
}

// The clips ending (outgoing) and starting (incoming) at time, by index; the
// track's size for none.
void ClipsAt(const Track& t, double time, std::size_t* outgoing, std::size_t* incoming) {
  *outgoing = *incoming = t.segs.size();
  for (std::size_t k = 0; k < t.segs.size(); ++k) {
    const Seg& g = t.segs[k];
    if (g.transition) continue;
    if (Same(g.e, time)) *outgoing = k;
    if (Same(g.s, time) && *incoming == t.segs.size()) *incoming = k;
  }
}

int32_t CanAddTransition(QVDictInt* sequence, const QVItemSpec* spec, double time, int32_t, int32_t,
                         int32_t) {
  return Guarded("QVEditCanAddTransition", [&] {
    if (!IsNode(sequence) || spec == nullptr || TrackKindKey(spec->kind) == nullptr ||
        !std::isfinite(time)) {
      return int32_t{kQVErrBadArgument};
    }
    QVDictInt* items = NodeAt(NodeEntry(TrackList(sequence, spec->kind), spec->track), "clip");
    if (items == nullptr) return int32_t{kQVErrAbsent};
    // Only the items at the edit can answer: reading the whole track for each question made a
    // list of dissolves cost the square of its length.
    Track t;
    ReadStretch(items, time, time, &t);
    if (TransitionAt(t, time) < t.segs.size()) return int32_t{kQVErrTransitionReplaced};
    std::size_t outgoing = 0;
    std::size_t incoming = 0;
    ClipsAt(t, time, &outgoing, &incoming);
    return (outgoing < t.segs.size() || incoming < t.segs.size()) ? int32_t{kQVNoErr}
                                                                  : int32_t{kQVErrAbsent};
  });
}

int32_t AddTransition(QVDictInt* effect, QVDictInt* sequence, int32_t track, double time, int32_t,
                      int32_t alignment, int32_t, int32_t, int32_t, int32_t) {
  return Guarded("QVEditAddTransition", [&] {
    if (!IsNode(effect) || effect->is_list || !IsNode(sequence) || !std::isfinite(time) ||
        (alignment != kQVAlignCentre && alignment != kQVAlignStart && alignment != kQVAlignEnd)) {
      return int32_t{kQVErrBadArgument};
    }
    const int32_t kind = IsAudioEffect(effect) ? kQVTrackAudio : kQVTrackVideo;
    QVDictInt* items = NodeAt(NodeEntry(TrackList(sequence, kind), track), "clip");
    if (items == nullptr) return int32_t{kQVErrBadArgument};
    int32_t framebase = 30;
    ReadInt32(sequence, "framebase", &framebase);
    const double seconds = DoubleOr(effect, "duration", 1.0);
    const double length = std::floor(seconds * framebase + 0.5);
    if (!std::isfinite(length) || length < 1.0) return int32_t{kQVErrBadArgument};
    // The transition reaches at most its length either side of the edit: the stretch there is
    // all it reads and writes.
    Track t;
    ReadStretch(items, time - length, time + length, &t);
    // Adding where a transition stands replaces it.
    if (const std::size_t k = TransitionAt(t, time); k < t.segs.size()) RemoveTransition(&t, k);
    std::size_t o = 0;
    std::size_t i = 0;
    ClipsAt(t, time, &o, &i);
    const std::size_t none = t.segs.size();
    Seg g;
    g.transition = true;
    g.alignment = alignment;
    switch (alignment) {
      case kQVAlignStart:
        g.s = time;
        break;
      case kQVAlignEnd:
        g.s = time - length;
        break;
      default:
        g.s = time - std::floor(length / 2.0);
        break;
    }
    g.e = g.s + length;
    // A centred transition needs both clips; one at the incoming clip's head
    // needs that clip, one at the outgoing clip's tail that one.
    if ((alignment == kQVAlignCentre && (o == none || i == none)) ||
        (alignment == kQVAlignStart && i == none) || (alignment == kQVAlignEnd && o == none)) {
      return int32_t{kQVErrGeneral};
    }
    // Both edges must stay inside the clips, which must have media there.
    if (o != none && (g.s < t.segs[o].s - kTimeTolerance)) return int32_t{kQVErrGeneral};
    if (i != none &&
        (g.e > t.segs[i].e + kTimeTolerance || t.segs[i].in - (time - g.s) < -kTimeTolerance)) {
      return int32_t{kQVErrGeneral};
    }
    QVDictInt* node = NewNode(false, 0);
    if (node == nullptr) return int32_t{kQVErrMemory};
    g.node = node;
    int32_t err = PutInt(node, "type", kQVItemTypeTransition);
    if (err == kQVNoErr) err = PutText(node, "name", ReadText(effect, "name"));
    if (err == kQVNoErr) err = PutDouble(node, "duration", length);
    if (err == kQVNoErr) err = PutChild(node, "effect", CopyItem(effect));
    if (err != kQVNoErr) {
      QVMemoryPtrRelease(node);
      return err;
    }
    if (o != none) {
      t.segs[o].out += g.e - time;
      t.segs[o].e = g.e;
    }
    if (i != none) {
      t.segs[i].in -= time - g.s;
      t.segs[i].s = g.s;
    }
    t.segs.insert(t.segs.begin() + static_cast<std::ptrdiff_t>(i != none ? i : o + 1), g);
    if (const int32_t werr = WriteTrack(&t)) return werr;
    return UpdateDuration(sequence);
  });
}

// ---------------------------------------------------------------------------
// The host's transition effects.

struct EffectRow {
  const char* kind;  // "video" or "audio"
  const char* name;
  const char* scriptid;
  int32_t wipecode;  // 0: a dissolve or a fade
  int32_t wipeaccuracy;
  bool fallback;  // entry 1 of the kind's default list
};
constexpr std::size_t kEffectCount = 9;
constexpr std::array<EffectRow, kEffectCount> kEffects = {{
    {"video", "Cross Dissolve", "Dissolve", 0, 100, true},        // the default transition
    {"video", "Edge Wipe", "EdgeWipe", 1, 100, false},            // left to right
    {"video", "Vertical Edge Wipe", "VEdgeWipe", 2, 100, false},  // top to bottom
    {"video", "Corner Wipe", "CornerWipe", 4, 100, false},        // from the top left
    {"video", "Center Split", "CenterSplit", 21, 100, false},     // two halves apart
    {"video", "Iris Box", "IrisBox", 101, 100, false},            // a growing box
    {"video", "Iris Round", "IrisRound", 102, 100, false},        // a growing circle
    {"audio", "Cross Fade (0dB)", "CrossFade0dB", 0, 100, true},  // the default fade
    {"audio", "Cross Fade (+3dB)", "CrossFade3dB", 0, 100, false},
}};

QVDictInt* NewEffect(const EffectRow& row) {
  QVDictInt* e = NewNode(false, 0);
  if (e == nullptr) return nullptr;
  int32_t err = PutText(e, "name", row.name);
  if (err == kQVNoErr) err = PutText(e, "scriptid", row.scriptid);
  if (err == kQVNoErr) err = PutInt(e, "wipecode", row.wipecode);
  if (err == kQVNoErr) err = PutInt(e, "wipeaccuracy", row.wipeaccuracy);
  if (err == kQVNoErr) err = PutText(e, "mediatype", row.kind);
  if (err == kQVNoErr) err = PutInt(e, "subtype", kSubtypeEffectRow);
  if (err == kQVNoErr) err = PutDouble(e, "duration", 1.0);
  if (err != kQVNoErr) {
    QVMemoryPtrRelease(e);
    return nullptr;
  }
  return e;
}

}  // namespace

int32_t EffectFind(const char* root, const char* kind, int32_t, QVEffectMatchProc matcher,
                   void* context) {
  return Guarded("QVEffectFind", [&] {
    if (root == nullptr || matcher == nullptr) return int32_t{kQVErrBadArgument};
    QVDictInt* tree = NodeAt(RootNode(), root);
    if (tree != nullptr && kind != nullptr) tree = NodeAt(tree, kind);
    if (tree == nullptr) return int32_t{kQVErrAbsent};
    QVMemoryPtrUse(tree);
    const int32_t answer = WalkEffects(tree, matcher, context, 0);
    QVMemoryPtrRelease(tree);
    return answer;
  });
}

int32_t InstallHostEffects(QVDictInt* root) {
  // The default import bin holds what an import brings when no browser is
  // in front.
  QVDictInt* logging = EnsureNode(root, "logging", false);
  QVDictInt* bin = logging == nullptr ? nullptr : EnsureNode(logging, "bin", false);
  if (bin == nullptr || EnsureNode(bin, "children", true) == nullptr) return kQVErrMemory;
  if (ValueAt(bin, "subtype") == nullptr) {
    if (const int32_t err = PutInt(bin, "subtype", kSubtypeBin)) return err;
    if (const int32_t err = PutText(bin, "name", "Imported Items")) return err;
  }
  QVDictInt* transitions = EnsureNode(root, "transitions", false);
  QVDictInt* xtras = EnsureNode(root, "qvxtras", false);
  QVDictInt* defaults = xtras == nullptr ? nullptr : EnsureNode(xtras, "transitions", false);
  if (transitions == nullptr || defaults == nullptr) return kQVErrMemory;
  for (const EffectRow& row : kEffects) {
    QVDictInt* tree = EnsureNode(transitions, row.kind, false);
    QVDictInt* list = EnsureNode(defaults, row.kind, true);
    if (tree == nullptr || list == nullptr) return kQVErrMemory;
    if (const int32_t err = PutChild(tree, row.name, NewEffect(row))) return err;
    if (row.fallback) {
      if (const int32_t err = AppendChild(list, NewEffect(row))) return err;
    }
  }
  return kQVNoErr;
}

const QVEditAddSuite kEditAddSuite = {
    .structSize = sizeof(QVEditAddSuite),
    // Three-point edit through a track map, overwriting (2) or on a new track (4).
    .AddFull = AddFull,
    // 0, 119 when a transition already stands there, 34 without an edit.
    .CanAddTransition = CanAddTransition,
    // Adds or replaces the transition at an edit; 1 when a clip is missing.
    .AddTransition = AddTransition,
    // The clip's In-Out at the sequence's In, on new tracks above the others.
    .AddClip = EditAddClip,
};

}  // namespace kvh
