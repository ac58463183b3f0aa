// Track items: an item's source, speed and level attributes changed, link groups, an item's use
// of its master clip, a clip made from items, and the host's order of item specs. The tables of
// gClipAdjustLib, gClipLinkingLib and gClipMasterClipLib collect their slots here.
#include <algorithm>
#include <cmath>
#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/kavanta/items/kvedits_private.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {

namespace {

// ---------------------------------------------------------------------------
// Setters of items.

int32_t PutFloat(QVDictInt* node, const char* key, double d) {
  return Put(node, key, MakeDoubleValue(kQVTypeFloat32, d));
}

// ---------------------------------------------------------------------------
// gClipAdjustLib.

double FramesASecond(int32_t framebase, bool ntsc) {
  return ntsc ? framebase * 1000.0 / 1001.0 : static_cast<double>(framebase);
}

// A frame count of the clip at key, taken to the new rate: whole frames stay whole, and an
// unset one (below 0) stays unset.
int32_t MapCount(QVDictInt* node, const char* key, double factor, bool whole) {
  double v = 0.0;
  if (!ReadDouble(node, key, &v) || v < 0.0) return kQVNoErr;
  return PutDouble(node, key, whole ? std::round(v * factor) : v * factor);
}

// The times of a level's or a pan's keyframes (source frames, as the item's in and out).
int32_t MapKeyframes(QVDictInt* item, double factor) {
  for (const char* parameter : {"volume", "pan"}) {
    QVDictInt* keys = NodeAt(NodeAt(item, parameter), "keyframe");
    for (int32_t i = 1; i <= ListCount(keys); ++i) {
      if (const int32_t err = MapCount(NodeEntry(keys, i), "when", factor, false)) return err;
    }
  }
  return kQVNoErr;
}

// Every frame count of a clip of the media: its marks, length, still frame and markers, and the
// times, in and out of the items and transitions of its tracks, with their still frames and
// keyframes.
int32_t MapClipFrames(QVDictInt* clip, double factor) {
  for (const char* key : {"in", "out", "duration", "stillFrame"}) {
    if (const int32_t err = MapCount(clip, key, factor, true)) return err;
  }
  QVDictInt* markers = NodeAt(clip, "markers");
  for (int32_t i = 1; i <= ListCount(markers); ++i) {
    for (const char* key : {"start", "end"}) {
      if (const int32_t err = MapCount(NodeEntry(markers, i), key, factor, true)) return err;
    }
  }
  for (const int32_t kind : {kQVTrackVideo, kQVTrackAudio}) {
    QVDictInt* tracks = TrackList(clip, kind);
    for (int32_t t = 1; t <= ListCount(tracks); ++t) {
      QVDictInt* items = NodeAt(NodeEntry(tracks, t), "clip");
      for (int32_t i = 1; i <= ListCount(items); ++i) {
        QVDictInt* item = NodeEntry(items, i);
        for (const char* key : {"start", "end", "in", "out", "duration", "stillFrame"}) {
          if (const int32_t err = MapCount(item, key, factor, true)) return err;
        }
        if (const int32_t err = MapKeyframes(item, factor)) return err;
      }
    }
  }
  return kQVNoErr;
}

// A clip of a media file (its master clip, a subclip, a freeze frame) counts the media's frames
// at the media's rate. When a rewrite in place changed that rate and the number of frames with
// it, the frames now span the time the old ones did (a pulldown removal leaves out one frame in
// five): every count of the clip is taken to the new rate, so that its marks and items keep to
// the same pictures and the sound beside them. A rewrite that kept the number of frames (a
// conform) plays each frame at the new rate: the counts stay. A clip that counts at the new rate
// already was taken to it by an earlier item of it, so each clip is taken there once.
int32_t MapToRewrittenMedia(QVDictInt* clip, QVFileRec* file, const MediaFacts& now) {
  const std::optional<MediaCount> was = FileRecordCountedBefore(file);
  if (!was || now.still || !(was->duration > 0.0) || !(now.duration > 0.0) ||
      was->duration == now.duration || was->framebase <= 0 || now.framebase <= 0) {
    return kQVNoErr;
  }
  int32_t framebase = 0;
  bool ntsc = false;
  ReadBool(clip, "ntscrate", &ntsc);
  if (ReadInt32(clip, "framebase", &framebase) && framebase == now.framebase && ntsc == now.ntsc) {
    return kQVNoErr;
  }
  const double factor =
      FramesASecond(now.framebase, now.ntsc) / FramesASecond(was->framebase, was->ntsc);
  return factor == 1.0 ? kQVNoErr : MapClipFrames(clip, factor);
}

// A clip of a media file rewritten in place takes the file's rate as it now is, and a master
// clip its length too (a subclip or a freeze frame keeps its own length, taken to the new rate);
// its items keep their in and out, as every reconnect keeps them, but for a rewrite that changed
// the number of frames, whose counts are taken to the new rate.
int32_t RefreshClipOfMedia(QVDictInt* clip, QVFileRec* file) {
  const MediaFacts f = FactsOf(file);
  int32_t err = MapToRewrittenMedia(clip, file, f);
  if (err == kQVNoErr) err = PutInt(clip, "framebase", f.framebase);
  if (err == kQVNoErr) err = PutBool(clip, "ntscrate", f.ntsc);
  if (err != kQVNoErr || f.still || f.duration <= 0.0 || ItemSubtype(clip) != kSubtypeMasterClip) {
    return err;
  }
  return PutDouble(clip, "duration", f.duration);
}

int32_t ItemReplaceSource(QVDictInt* sequence, const QVItemSpec* spec, QVFileRec* file, int32_t) {
  return Guarded("QVClipItemReplaceSource", [&] {
    if (!IsNode(sequence) || spec == nullptr || !IsFileRecord(file)) {
      return int32_t{kQVErrBadArgument};
    }
    Track t;
    const std::size_t k = LocateClip(sequence, spec, &t);
    if (k == t.segs.size()) return int32_t{kQVErrNoItem};
    QVDictInt* item = t.segs[k].node;
    if (FileOf(item) == file) {
      // The same file, rewritten in place: its record and the clips of it are refreshed.
      if (const int32_t err = RefreshFileRecord(file)) return err;
      // A clip plays its own media: the clip's file, where it names one, else its items'. A
      // sequence counts its items' frames at its own rate, which the rewrite leaves as it was.
      const QVFileRec* own = FileOf(sequence);
      const int32_t subtype = ItemSubtype(sequence);
      if ((subtype != kSubtypeMasterClip && subtype != kSubtypeClip) ||
          (own != nullptr && own != file)) {
        return int32_t{kQVNoErr};
      }
      return RefreshClipOfMedia(sequence, file);
    }
    int32_t err = PutShared(item, "file", kQVTypeFileRec, file);
    // A master clip is reached through the media: the item's own source clip
    // stays only when it is a nested sequence or a freeze frame.
    if (QVDictInt* source = NodeAt(item, "clip"); err == kQVNoErr && source != nullptr) {
      bool freeze = false;
      ReadBool(source, "freeze", &freeze);
      if (ItemSubtype(source) != kSubtypeSequence && !freeze) err = RemoveKey(item, "clip");
    }
    return err;
  });
}

int32_t ItemSetSpeed(QVDictInt* sequence, const QVItemSpec* spec, int32_t, QVClipSpeedRecord r) {
  return Guarded("QVClipItemSetSpeed", [&] {
    if (!IsNode(sequence) || spec == nullptr) return int32_t{kQVErrBadArgument};
    const double speed = std::fabs(static_cast<double>(r.speed));
    if (!std::isfinite(speed) || speed <= 0.0 || !std::isfinite(r.length) || r.length < 1.0) {
      return int32_t{kQVErrBadArgument};
    }
    Track t;
    std::size_t k = LocateClip(sequence, spec, &t, r.length);
    if (k == t.segs.size()) return int32_t{kQVErrNoItem};
    // The end moves: a transition at the tail would have to move with it.
    if (JoinedAfter(t, k)) return int32_t{kQVErrGeneral};
    QVDictInt* item = t.segs[k].node;
    const double old_speed = std::fabs(DoubleOr(item, "speed", 1.0));
    const double head = JoinedBefore(t, k) ? t.segs[k - 1].e : t.segs[k].s;
    const double end = head + r.length;
    if (end > t.segs[k].e) {
      if (const int32_t err = ClearRange(&t, t.segs[k].e, end, item)) return err;
      k = 0;
      while (t.segs[k].node != item) ++k;
    }
    // The in point keeps showing the same media frame.
    Seg& g = t.segs[k];
    g.in = g.in * (old_speed > 0.0 ? old_speed : 1.0) / speed;
    g.e = end;
    g.out = g.in + (g.e - g.s);
    const bool reverse = r.reverse != 0 || r.reverse2 != 0;
    int32_t err = PutDouble(item, "speed", reverse ? -speed : speed);
    if (err == kQVNoErr) err = PutBool(item, "reverse", reverse);
    if (err == kQVNoErr) err = WriteTrack(&t);
    if (err == kQVNoErr) err = UpdateDuration(sequence);
    return err;
  });
}

// {"value": level, "keyframe": []} in node (each unless there).
int32_t MakeLevel(QVDictInt* node, double level) {
  if (ValueAt(node, "value") == nullptr) {
    if (const int32_t err = PutFloat(node, "value", level)) return err;
  }
  return EnsureNode(node, "keyframe", true) == nullptr ? int32_t{kQVErrBadArgument}
                                                       : int32_t{kQVNoErr};
}

const char* KeyText(int32_t key) {
  const std::string* name = KeyName(key);
  return name == nullptr ? nullptr : name->c_str();
}

int32_t ItemAddVideoAttribute(QVDictInt* node, int32_t group, int32_t attribute, int32_t) {
  return Guarded("QVClipItemAddVideoAttribute", [&] {
    const char* group_key = KeyText(group);
    const char* attribute_key = KeyText(attribute);
    if (!IsNode(node) || node->is_list || group_key == nullptr || attribute_key == nullptr) {
      return int32_t{kQVErrBadArgument};
    }
    QVDictInt* g = EnsureNode(node, group_key, false);
    QVDictInt* a = g == nullptr ? nullptr : EnsureNode(g, attribute_key, false);
    return a == nullptr ? int32_t{kQVErrBadArgument} : MakeLevel(a, 100.0);
  });
}

int32_t ItemAddAudioAttribute(QVDictInt* node, int32_t attribute, int32_t) {
  return Guarded("QVClipItemAddAudioAttribute", [&] {
    const char* key = KeyText(attribute);
    if (!IsNode(node) || node->is_list || key == nullptr) return int32_t{kQVErrBadArgument};
    // A track item holds the attribute under its key; any other node is the
    // attribute itself.
    QVDictInt* a = ValueAt(node, "type") != nullptr ? EnsureNode(node, key, false) : node;
    return a == nullptr ? int32_t{kQVErrBadArgument} : MakeLevel(a, 1.0);
  });
}

// ---------------------------------------------------------------------------
// Links and master clips.

int32_t LinkItems(QVDictInt* sequence, const QVItemSpec* specs, int32_t count) {
  return Guarded("QVClipLinkItems", [&] {
    if (!IsNode(sequence) || specs == nullptr || count < 2) return int32_t{kQVErrBadArgument};
    std::vector<QVDictInt*> members;
    std::vector<int32_t> old_groups;
    for (int32_t n = 0; n < count; ++n) {
      Track t;
      const std::size_t k = LocateClip(sequence, &specs[n], &t);
      if (k == t.segs.size()) return int32_t{kQVErrNoItem};
      members.push_back(t.segs[k].node);
      int32_t g = 0;
      if (ReadInt32(t.segs[k].node, "linkGroup", &g) && g > 0) old_groups.push_back(g);
    }
    int32_t next = 1;
    ReadInt32(sequence, "nextLinkGroup", &next);
    if (next < 1) next = 1;
    // Items already linked to a member join the new group with it.
    for (const int32_t kind : {kQVTrackVideo, kQVTrackAudio}) {
      QVDictInt* tracks = TrackList(sequence, kind);
      for (int32_t i = 1; i <= ListCount(tracks) && !old_groups.empty(); ++i) {
        QVDictInt* items = NodeAt(NodeEntry(tracks, i), "clip");
        for (int32_t j = 1; j <= ListCount(items); ++j) {
          QVDictInt* item = NodeEntry(items, j);
          int32_t g = 0;
          if (item != nullptr && ReadInt32(item, "linkGroup", &g) &&
              std::find(old_groups.begin(), old_groups.end(), g) != old_groups.end() &&
              std::find(members.begin(), members.end(), item) == members.end()) {
            members.push_back(item);
          }
        }
      }
    }
    for (QVDictInt* m : members) {
      if (const int32_t err = PutInt(m, "linkGroup", next)) return err;
    }
    return PutInt(sequence, "nextLinkGroup", next + 1);
  });
}

int32_t GetLinkedItems(QVDictInt* sequence, const QVItemSpec* spec, QVItemSpec** linked,
                       int32_t* count, int32_t) {
  return Guarded("QVClipGetLinkedItems", [&] {
    if (!IsNode(sequence) || spec == nullptr || linked == nullptr || count == nullptr) {
      return int32_t{kQVErrBadArgument};
    }
    *linked = nullptr;
    *count = 0;
    Track t;
    const std::size_t k = LocateClip(sequence, spec, &t);
    if (k == t.segs.size()) return int32_t{kQVErrNoItem};
    int32_t group = 0;
    if (!ReadInt32(t.segs[k].node, "linkGroup", &group) || group <= 0) return int32_t{kQVNoErr};
    std::vector<QVItemSpec> members;
    for (const int32_t kind : {kQVTrackVideo, kQVTrackAudio}) {
      QVDictInt* tracks = TrackList(sequence, kind);
      for (int32_t i = 1; i <= ListCount(tracks); ++i) {
        QVDictInt* items = NodeAt(NodeEntry(tracks, i), "clip");
        for (int32_t j = 1; j <= ListCount(items); ++j) {
          int32_t g = 0;
          QVDictInt* item = NodeEntry(items, j);
          if (item != nullptr && ReadInt32(item, "linkGroup", &g) && g == group) {
            members.push_back(QVItemSpec{static_cast<int8_t>(kind), static_cast<int16_t>(i), j});
          }
        }
      }
    }
    auto* block = static_cast<QVItemSpec*>(
        QVMemoryPtrCreate(members.size() * sizeof(QVItemSpec), nullptr, 1, 0, -1));
    if (block == nullptr) return int32_t{kQVErrMemory};
    std::copy(members.begin(), members.end(), block);
    *linked = block;
    *count = static_cast<int32_t>(members.size());
    return int32_t{kQVNoErr};
  });
}

int32_t MasterClipUnlinkItem(QVDictInt* sequence, int32_t, const QVItemSpec* spec) {
  return Guarded("QVMasterClipUnlinkItem", [&] {
    if (!IsNode(sequence) || spec == nullptr) return int32_t{kQVErrBadArgument};
    Track t;
    const std::size_t k = LocateClip(sequence, spec, &t);
    if (k == t.segs.size()) return int32_t{kQVErrNoItem};
    if (ValueAt(t.segs[k].node, "masterClip") == nullptr) return int32_t{kQVNoErr};
    return RemoveKey(t.segs[k].node, "masterClip");
  });
}

int32_t MasterClipRelinkItem(QVDictInt* master, QVDictInt* item, QVDictInt*, int32_t, int32_t) {
  return Guarded("QVMasterClipRelinkItem", [&] {
    if (!IsNode(master) || master->is_list || !IsNode(item) || item->is_list) {
      return int32_t{kQVErrBadArgument};
    }
    return PutShared(item, "masterClip", kQVTypeDict, master);
  });
}

// A clip made from items is a plain clip, not the media's master clip.
constexpr int32_t kClipSubtypeOfItems = kSubtypeClip;

}  // namespace

int32_t ItemSpecCompare(const void* a, const void* b, void*) {
  // A missing spec sorts first, so that a damaged list still sorts without reading it.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  const auto& x = *static_cast<const QVItemSpec*>(a);
  const auto& y = *static_cast<const QVItemSpec*>(b);
  const auto order = std::tie(x.kind, x.track, x.index) <=> std::tie(y.kind, y.track, y.index);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int32_t CreateFromItem(QVDictInt* sequence, QVDictInt** clip, int32_t, QVListRecord* specs,
                       int32_t) {
  return Guarded("QVClipCreateFromItem", [&] {
    if (!IsNode(sequence) || clip == nullptr || specs == nullptr) {
      return int32_t{kQVErrBadArgument};
    }
    *clip = nullptr;
    QVItemSpec spec{};
    if (kListSuite.ListGetCount(specs) < 1 ||
        kListSuite.ListGetElement(specs, 1, &spec) != kQVNoErr) {
      return int32_t{kQVErrBadArgument};
    }
    Track t;
    const std::size_t k = LocateClip(sequence, &spec, &t);
    if (k == t.segs.size()) return int32_t{kQVErrNoItem};
    QVDictInt* item = t.segs[k].node;
    QVFileRec* file = ItemMediaFile(item);
    if (file == nullptr) return int32_t{kQVErrNoItem};
    QVDictInt* made = nullptr;
    if (const int32_t err = NewMasterClip(file, &made)) return err;
    int32_t err = PutInt(made, "subtype", kClipSubtypeOfItems);
    if (const char* name = ReadText(item, "name"); err == kQVNoErr && name != nullptr) {
      err = PutText(made, "name", name);
    }
    if (err == kQVNoErr) err = PutDouble(made, "in", DoubleOr(item, "in", kUnset));
    if (err == kQVNoErr) err = PutDouble(made, "out", DoubleOr(item, "out", kUnset));
    if (err != kQVNoErr) {
      QVMemoryPtrRelease(made);
      return err;
    }
    *clip = made;
    return int32_t{kQVNoErr};
  });
}

const QVClipAdjustSuite kClipAdjustSuite = {
    .structSize = sizeof(QVClipAdjustSuite),
    // The item plays another file, its in and out kept.
    .ItemReplaceSource = ItemReplaceSource,
    // Moves the item's end to its start plus the new length.
    .ItemSetSpeed = ItemSetSpeed,
    // Makes group/attribute unless it is there.
    .ItemAddVideoAttribute = ItemAddVideoAttribute,
    // Makes the level attribute unless it is there.
    .ItemAddAudioAttribute = ItemAddAudioAttribute,
    // Opens a batch of source replacements (logged).
    .AdjustBegin = ClipAdjustBegin,
    // Closes the batch, answering the result handed in.
    .AdjustEnd = ClipAdjustEnd,
    // Items of one clip to their new sources, in one call.
    .ReplaceItemSources = ClipReplaceItemSources,
};
const QVClipLinkingSuite kClipLinkingSuite = {
    .structSize = sizeof(QVClipLinkingSuite),
    // One link group, led by the first item.
    .LinkItems = LinkItems,
    // The whole group of an item, itself included; none for an unlinked item.
    .GetLinkedItems = GetLinkedItems,
};
const QVClipMasterClipSuite kClipMasterClipSuite = {
    .structSize = sizeof(QVClipMasterClipSuite),
    // The master clips of the media a container plays, each once.
    .AddToBin = AddToBin,
    // Drops the item's "masterClip".
    .UnlinkItem = MasterClipUnlinkItem,
    // Sets the item's "masterClip".
    .RelinkItem = MasterClipRelinkItem,
};

}  // namespace kvh
