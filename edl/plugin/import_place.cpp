// Placing imported items in the new sequence: each item is edited in as a
// clip on its track (a freeze frame where the list holds a still), with its
// speed and its level keyframes or key fades; afterwards the transitions the
// list carries are added at their edits, each matched to a host effect.
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "edl/plugin/import_private.h"

namespace {

using HostText = QVRef<char>;

constexpr int32_t kTrackAddKind = 3;
constexpr int32_t kNoEffect = 0;
constexpr float kFullLevel = 100.0F;
constexpr float kNoLevel = 0.0F;
constexpr int32_t kKeyframeTypeLinear = 1;
constexpr int32_t kEffectItemKind = 11;

// Search modes of TransitionMatch::mode.
constexpr int32_t kMatchByWipeCode = 0;
constexpr int32_t kMatchByName = 1;
constexpr int32_t kMatchByScriptId = 2;

// Key fade bits of an item.
constexpr int32_t kFadeIn = 1;
constexpr int32_t kFadeOut = 2;

int32_t TrackKindOf(const ImportItemInfo* item) {
  return item->track_kind == kQVTrackVideo ? kQVTrackVideo : kQVTrackAudio;
}

// Adds tracks of the kind until the sequence has `wanted` of them.
int32_t EnsureTracks(QVDictInt* sequence, int32_t kind, int32_t wanted) {
  // Bounded by the tracks still missing, so that a host that answers 0
  // without adding a track cannot keep the loop going.
  const int32_t missing = wanted - QVClipGetTrackCount(sequence, kind);
  for (int32_t i = 0; i < missing; ++i) {
    if (const int32_t err = QVSequenceAddTrack(sequence, kind, kTrackAddKind, 0)) return err;
  }
  return QVClipGetTrackCount(sequence, kind) >= wanted ? kQVNoErr : kQVErrGeneral;
}

// The clip the item is cut from: a clip of its media file, or its own clip
// (nested sequence, still).
int32_t ItemClip(const ImportItemInfo* item, QVRef<QVDictInt>* clip) {
  if (item->source_kind == kSourceKindMedia) {
    if (item->file_rec == nullptr) return kQVErrBadArgument;
    return QVClipCreateFromMedia(&item->file_rec, 1, clip->out());
  }
  if (item->source_clip == nullptr) return kQVErrBadArgument;
  clip->reset(static_cast<QVDictInt*>(QVMemoryPtrUse(item->source_clip)));
  return kQVNoErr;
}

// Which sequence track takes which channel of the clip. An audio item of a
// clip with several channels places the channel its track number selects
// (A3 of a two-channel clip takes the first channel); the other channels stay
// out. Channels beyond the map's last entry are never placed.
void FillTrackMap(const ImportItemInfo* item, QVDictInt* clip,
                  QVEditTrackMapEntry (&map)[kQVEditTrackMapEntries]) {
  for (QVEditTrackMapEntry& e : map) e = QVEditTrackMapEntry{};
  const auto track = static_cast<int16_t>(item->track);
  if (item->track_kind == kQVTrackVideo) {
    map[0].kind = kQVTrackVideo;
    map[0].track = track;
    return;
  }
  int32_t channels = QVClipGetChannelCount(clip, kQVTrackAudio);
  if (channels > kQVEditTrackMapEntries) channels = kQVEditTrackMapEntries;
  for (int32_t n = 0; n < channels; ++n) map[n].kind = kQVTrackAudio;
  if (channels == 1) {
    map[0].track = track;
  } else if (channels > 1 && item->track > 0) {
    map[(item->track - 1) % channels].track = track;
  }
}

// The speed goes to the host as the list gave it (M2 over the frame rate):
// the host plays a fractional speed, and rounding it to a whole number of
// source frames over the record length changed the list's value (an M2 of
// 030.0 over 7 frames at 24 came back as 030.8).
int32_t ApplySpeed(QVDictInt* sequence, const QVItemSpec* spec, ImportItemInfo* item) {
  QVClipSpeedRecord record{};
  const bool reverse = item->speed < 0.0F;
  const float magnitude = std::fabs(item->speed);
  record.reverse = reverse ? 1 : 0;
  record.changed = magnitude != 1.0F ? 1 : 0;
  record.speed = magnitude;
  record.length = item->rec_out - item->rec_in;
  record.reverse2 = reverse ? 1 : 0;
  record.reserved28 = -1;
  QVUndoBegin(nullptr, kQVUndoStep, 0);
  const int32_t result = QVClipItemSetSpeed(sequence, spec, 0, record);
  QVUndoEnd(nullptr, result == 0 ? 1 : 0);
  return result;
}

// The item's level keyframes in time order, made relative to its media;
// their times are kept in applied when it is given.
int32_t ApplyKeyframes(QVDictInt* sequence, const QVItemSpec* spec, ImportItemInfo* item,
                       std::vector<double>* applied = nullptr) {
  QVPtrList* list = item->keyframes;
  if (list == nullptr) return kQVNoErr;
  QVPtrListSort(list);
  const int32_t count = QVPtrListGetCount(list);
  for (int32_t i = 0; i < count; ++i) {
    auto* keyframe = static_cast<LevelKeyframe*>(QVPtrListGetAt(list, i));
    if (keyframe == nullptr) continue;
    keyframe->time -= item->src_in;
    if (const int32_t err = AddLevelKeyframe(sequence, spec, keyframe->time, keyframe->level))
      return err;
    if (applied != nullptr) applied->push_back(keyframe->time);
  }
  return kQVNoErr;
}

bool HasKeyframes(const ImportItemInfo* item) {
  return item->keyframes != nullptr && QVPtrListGetCount(item->keyframes) > 0;
}

// A key fill's fades in and out, or its noted levels. Keyframe times run on
// the item's own time line (its media frames), on which the placed item
// starts at its in point: the ramps are laid from there, so that handles do
// not push them out of sight.
int32_t ApplyLevels(QVDictInt* sequence, const QVItemSpec* spec, ImportItemInfo* item) {
  const bool fades = item->key_fades > 0 && item->key_fade_frames > 0;
  if (!HasKeyframes(item) && !fades) return kQVNoErr;
  QVRef<QVDictInt> trackItem(QVClipGetItemAtSpec(sequence, spec));
  if (!trackItem) return kQVErrAbsent;
  if (!fades) return ApplyKeyframes(sequence, spec, item);
  const double origin = item->clip_in > 0.0 ? item->clip_in : 0.0;
  const double length = item->rec_out - item->rec_in;
  const double ramp = item->key_fade_frames;
  // The noted levels a list gives with its key (our export notes every
  // keyframe of a key) already hold its fade out: a ramp point where one of
  // them lies is not laid again, or every round trip would add it once more.
  std::vector<double> noted;
  if ((item->key_fades & kFadeIn) != 0) {
    if (HasKeyframes(item)) {
      if (const int32_t err = ApplyKeyframes(sequence, spec, item, &noted)) return err;
    } else {
      if (const int32_t err = AddLevelKeyframe(sequence, spec, origin, kNoLevel)) return err;
      if (const int32_t err = AddLevelKeyframe(sequence, spec, origin + ramp, kFullLevel))
        return err;
    }
  }
  if ((item->key_fades & kFadeOut) != 0) {
    const std::pair<double, float> fadeOut[] = {{origin + length - ramp, kFullLevel},
                                                {origin + length, kNoLevel}};
    for (const auto& [time, level] : fadeOut) {
      if (std::find(noted.begin(), noted.end(), time) != noted.end()) continue;
      if (const int32_t err = AddLevelKeyframe(sequence, spec, time, level)) return err;
    }
  }
  return kQVNoErr;
}

// The attribute node of a track item that holds its level ("motion" of a
// video item, "volume" of an audio item), made when missing.
int32_t LevelNode(QVDictInt* sequence, const QVItemSpec* item, QVRef<QVDictInt>* node) {
  const bool video = item->kind == kQVTrackVideo;
  const char* media = video ? "vidm" : "audm";
  const char* key = video ? "motion" : "volume";
  if (QVDictGetValueAtPath(sequence, node->out(), kQVTypeDict, "media", media, "track",
                           static_cast<int32_t>(item->track), "clip", item->index, key, 0) == 0 &&
      *node)
    return kQVNoErr;
  return QVDictAddValueAtPath(sequence, node->out(), 4, "media", media, "track",
                              static_cast<int32_t>(item->track), "clip", item->index, key, 0);
}

// Remembers the match of a transition effect search.
void TakeMatch(TransitionMatch* match, QVDictInt* effect, int32_t accuracy) {
  QVMemoryPtrRelease(match->effect);
  match->effect = static_cast<QVDictInt*>(QVMemoryPtrUse(effect));
  match->accuracy = accuracy;
}

// One search of the video transition effects; an error of the search fails
// only the last mode (script id), as the earlier ones fall through to it.
int32_t FindVideoTransition(const NotedTransition* noted, QVDictInt** effect) {
  constexpr int32_t kModes[] = {kMatchByWipeCode, kMatchByName, kMatchByScriptId};
  for (const int32_t mode : kModes) {
    // A transition the list gave without an effect name can match by its
    // wipe code only.
    if (mode != kMatchByWipeCode && noted->effect_name == nullptr) break;
    TransitionMatch match{};
    match.wipe_code = noted->trans_type;
    match.mode = mode;
    match.text = noted->effect_name;
    const int32_t err =
        QVEffectFind("transitions", "video", kEffectItemKind, MatchTransitionEffect, &match);
    if (err == 0 && match.effect != nullptr) {
      *effect = match.effect;
      return kQVNoErr;
    }
    QVMemoryPtrRelease(match.effect);
    if (err != 0 && mode == kMatchByScriptId) return err;
  }
  return kQVNoErr;
}

// Places one noted transition: 0, or why it could not be placed.
// *skipped is set when no effect at all could be found (nothing to place).
int32_t PlaceTransition(QVDictInt* sequence, const NoteAttribute* record, bool* skipped) {
  const auto* noted = static_cast<const NotedTransition*>(record->value);
  if (noted == nullptr) return kQVErrBadArgument;
  QVRef<QVDictInt> effect;
  if (record->who_kind == kQVTrackVideo) {
    if (const int32_t err = FindVideoTransition(noted, effect.out())) return err;
  } else {
    if (const int32_t err = GetDefaultTransition("audDefault", "audio", effect.out())) return err;
  }
  if (!effect) {
    if (const int32_t err = GetDefaultTransition("vidDefault", "video", effect.out())) return err;
    if (!effect) {
      *skipped = true;
      return kQVNoErr;
    }
  }
  const double seconds = noted->duration_seconds;
  QVDictSetValue(effect.get(), &seconds, kQVTypeFloat64, "duration");
  QVItemSpec spec{};
  spec.kind = static_cast<int8_t>(record->who_kind);
  spec.track = static_cast<int16_t>(record->who);
  spec.index = 1;
  QVTrackGetItemAtTime(sequence, &spec, noted->edit_time);
  int32_t r = QVEditCanAddTransition(sequence, &spec, noted->edit_time, 0, 0, 1);
  if (r == kQVNoErr || r == kQVErrTransitionReplaced) {
    r = QVEditAddTransition(effect.get(), sequence, record->who, noted->edit_time, 0,
                            noted->alignment, 1, 0, 0, 0);
  }
  return r;
}

}  // namespace

int32_t ImportEDLClips(QVDictInt* sequence, ImportItemInfo* item, ImportContext* context) {
  if (sequence == nullptr || item == nullptr || context == nullptr) return kQVErrBadArgument;
  if (item->track < 1) return kQVErrBadArgument;
  const int32_t kind = TrackKindOf(item);
  if (const int32_t err = EnsureTracks(sequence, kind, item->track)) return err;

  QVRef<QVDictInt> clip;
  if (const int32_t err = ItemClip(item, &clip)) return err;
  if (!clip) return kQVErrBadArgument;

  QVEditTrackMapEntry map[kQVEditTrackMapEntries];
  FillTrackMap(item, clip.get(), map);

  if (item->speed == 0.0F || item->source_kind == kSourceKindFreeze) {
    item->speed = 1.0F;
    if (item->source_kind != kSourceKindStill2 && item->source_kind != kSourceKindFreeze)
      item->source_kind = kSourceKindFreeze;
    QVRef<QVDictInt> still;
    const char* name = item->clip_name;
    if (const int32_t err = QVClipCreateStill(clip.get(), still.out(), item->clip_in, -1.0, &name))
      return err;
    if (!still) return kQVErrGeneral;
    clip = std::move(still);
  }

  QVClipSetInOut(clip.get(), item->clip_in, item->clip_out);
  // The edit takes from what lies below exactly the item's record span. Its
  // source range at play speed would take (clip_out - clip_in) frames, which
  // at another speed is not the record length: a shot the item was cut into
  // lost the difference to black once the speed shortened the item, and its
  // rest started between two frames.
  const double recordTime = item->rec_in - context->first_record_in;
  const double recordOut = recordTime + (item->rec_out - item->rec_in);
  if (const int32_t err = QVEditAddFull(clip.get(), sequence, kQVEditOverwrite, map, item->clip_in,
                                        kQVEditTimeUnset, kQVEditTimeUnset, recordTime, recordOut,
                                        kQVEditTimeUnset, 0, 1, 0, 0)) {
    QVCoreDebugText(1, "ImportEDLClips: QVEditAddFull failed with err=%d", err);
    return err;
  }

  QVItemSpec spec{};
  spec.kind = static_cast<int8_t>(kind);
  spec.track = static_cast<int16_t>(item->track);
  spec.index = 1;
  const int32_t index = QVTrackGetItemAtTime(sequence, &spec, recordTime);
  if (index <= 0) return kQVErrAbsent;
  spec.index = index;

  if (item->speed != 1.0F) {
    if (const int32_t err = ApplySpeed(sequence, &spec, item)) return err;
  }
  return ApplyLevels(sequence, &spec, item);
}

int32_t AddLevelKeyframe(QVDictInt* sequence, const QVItemSpec* item, double time, float level) {
  if (sequence == nullptr || item == nullptr) return kQVErrBadArgument;
  QVRef<QVDictInt> keyframe(QVDictCreate(3));
  if (!keyframe) return kQVErrMemory;
  const int32_t type = kKeyframeTypeLinear;
  if (const int32_t err = QVDictSetValues(keyframe.get(), 0, "when", &time, kQVTypeFloat64, "type",
                                          &type, kQVTypeInt32, "value", &level, kQVTypeFloat32, 0))
    return err;
  QVRef<QVDictInt> node;
  if (const int32_t err = LevelNode(sequence, item, &node)) return err;
  if (!node) return kQVErrAbsent;
  QVDictInt* kf = keyframe.get();
  if (item->kind == kQVTrackVideo) {
    // 35: a value (the keyframe list) is already there.
    if (QVDictGetValueAtPath(node.get(), nullptr, kQVTypeFlag, "opacity", "opacity", "keyframe",
                             0) != kQVErrWrongType) {
      const int32_t opacity = QVDictMakeKey("opacity");
      if (const int32_t err = QVClipItemAddVideoAttribute(node.get(), opacity, opacity, 1))
        return err;
    }
    return QVDictSetValueAtPath(node.get(), &kf, kQVTypeDict, "opacity", "opacity", "keyframe", -1,
                                0);
  }
  if (QVDictGetValueAtPath(node.get(), nullptr, kQVTypeFlag, "keyframe", 0) != kQVErrWrongType) {
    if (const int32_t err = QVClipItemAddAudioAttribute(node.get(), QVDictMakeKey("volume"), 1))
      return err;
  }
  return QVDictSetValueAtPath(node.get(), &kf, kQVTypeDict, "keyframe", -1, 0);
}

int32_t MatchTransitionEffect(QVDictInt* effect, void* context) {
  auto* match = static_cast<TransitionMatch*>(context);
  if (effect == nullptr || match == nullptr) return kNoEffect;
  int32_t wipe = 0;
  int32_t accuracy = 0;
  HostText script;
  HostText name;
  if (QVDictGetValues(effect, 0, "wipecode", &wipe, kQVTypeInt32, "wipeaccuracy", &accuracy,
                      kQVTypeInt32, "scriptid", script.out(), kQVTypeString, "name", name.out(),
                      kQVTypeString, 0) != 0)
    return kNoEffect;
  bool matches = false;
  if (match->mode == kMatchByWipeCode) {
    matches = wipe == match->wipe_code;
  } else if (match->text != nullptr) {
    // Lists carry effect names in capitals: compared ignoring case.
    const char* candidate = match->mode == kMatchByName ? name.get() : script.get();
    matches = candidate != nullptr && QVStringCompare(candidate, match->text, 1) == 0;
  }
  if (matches) TakeMatch(match, effect, accuracy);
  return kNoEffect;
}

int32_t GetDefaultTransition(const char* prefKey, const char* libraryKey, QVDictInt** effect) {
  if (effect == nullptr) return kQVErrBadArgument;
  *effect = nullptr;
  const int32_t err =
      QVDictGetValueAtPath(-1, effect, kQVTypeDict, "prefs", "transitionControl", prefKey, 0);
  if (err == 0) return kQVNoErr;
  return QVDictGetValueAtPath(-1, effect, kQVTypeDict, "qvxtras", "transitions", libraryKey, 1, 0);
}

int32_t ImportEDLTransition(QVDictInt* sequence, ImportContext* context, int32_t k,
                            int32_t refusal) {
  if (sequence == nullptr || context == nullptr) return kQVErrBadArgument;
  const auto* record = static_cast<const NoteAttribute*>(QVPtrListGetAt(context->transitions, k));
  if (record == nullptr) return kQVNoErr;
  if (refusal == 0) {
    QVUndoBegin(nullptr, kQVUndoStep, 0);
    bool skipped = false;
    const int32_t r = PlaceTransition(sequence, record, &skipped);
    QVUndoEnd(nullptr, r == kQVNoErr ? 1 : 0);
    if (r == kQVNoErr) return kQVNoErr;
  }
  const auto* noted = static_cast<const NotedTransition*>(record->value);
  const double at = noted != nullptr ? noted->edit_time : 0.0;
  const double length = noted != nullptr ? static_cast<double>(noted->end) - noted->start : 0.0;
  return AddImportProblem(k, at, length, refusal, context->problems);
}

int32_t ImportEDLTransitions(QVDictInt* sequence, ImportContext* context,
                             const std::vector<uint8_t>* added) {
  if (sequence == nullptr || context == nullptr) return kQVErrBadArgument;
  QVPtrList* list = context->transitions;
  if (list == nullptr) return kQVNoErr;
  // Any problem that could not be recorded is reported, not only the last.
  int32_t result = kQVNoErr;
  const int32_t count = QVPtrListGetCount(list);
  for (int32_t k = 0; k < count; ++k) {
    if (added != nullptr && static_cast<std::size_t>(k) < added->size() && (*added)[k] != 0) {
      continue;
    }
    if (ImportEDLTransition(sequence, context, k, 0) != kQVNoErr) result = kQVErrMemory;
  }
  return result;
}

std::vector<FadeMeetingClip> FadesMeetingClips(QVPtrList* items, const ImportContext* context) {
  std::vector<FadeMeetingClip> fades;
  const int32_t records = QVPtrListGetCount(context->transitions);
  if (records == 0 || items == nullptr) return fades;
  // The items' edges on each track, by the frame they lie at.
  using Edge = std::tuple<int32_t, int32_t, int64_t>;
  std::map<Edge, std::vector<int32_t>> starts;
  std::map<Edge, std::vector<int32_t>> ends;
  const double first = context->first_record_in;
  for (int32_t i = 0; i < QVPtrListGetCount(items); ++i) {
    const auto* item = static_cast<const ImportItemInfo*>(QVPtrListGetAt(items, i));
    if (item == nullptr) continue;
    const int32_t kind = TrackKindOf(item);
    starts[Edge(kind, item->track, std::llround(item->rec_in - first))].push_back(i);
    ends[Edge(kind, item->track, std::llround(item->rec_out - first))].push_back(i);
  }
  for (int32_t k = 0; k < records; ++k) {
    const auto* record = static_cast<const NoteAttribute*>(QVPtrListGetAt(context->transitions, k));
    const auto* noted =
        record != nullptr ? static_cast<const NotedTransition*>(record->value) : nullptr;
    if (noted == nullptr ||
        (noted->alignment != kAlignEndOfOutgoing && noted->alignment != kAlignStartOfIncoming)) {
      continue;
    }
    // A fade to black lies on the item ending at its edit, a fade from black on the one starting
    // there; the black side is the other edge.
    const bool out = noted->alignment == kAlignEndOfOutgoing;
    const auto& ownEdges = out ? ends : starts;
    const auto& blackEdges = out ? starts : ends;
    const Edge at(record->who_kind == kQVTrackVideo ? kQVTrackVideo : kQVTrackAudio, record->who,
                  std::llround(noted->edit_time));
    const auto own = ownEdges.find(at);
    const auto black = blackEdges.find(at);
    if (own == ownEdges.end() || black == blackEdges.end()) continue;
    // Of several items at the edit, the last placed is the one the sequence keeps.
    fades.push_back(FadeMeetingClip{k, own->second.back(), black->second, false});
  }
  return fades;
}
