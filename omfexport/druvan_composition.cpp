// The composition and media pass: every enabled, non-empty audio track of the sequence becomes
// a track of the composition mob, holding fillers for gaps, mono audio dissolves for
// cross-fades, and a source clip per item (in a nested scope with its pan and level effects
// when those are exported). Each clip's audio, with its handles, is rendered by the host chunk
// by chunk into the AIFC media of a new master mob; no clip is ever held whole in memory.
//
// Every length and position is a whole number of samples at the export rate. The host answers
// whole samples for frame times; the pass keeps them whole, so lengths add up along a track and
// every source clip lies inside the media written for it, also at the 1000/1001 rates.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "omfexport/druvan_private.h"

namespace {

constexpr std::size_t kTrackNameBytes = 63;   // the name of a composition track
constexpr std::size_t kMediaNameBytes = 383;  // the item's part of a media name
constexpr int32_t kProgressTextChars = 255;   // the progress text, without its NUL
constexpr std::size_t kProgressNameBytes = 255;
constexpr std::size_t kSilentClipNameBytes = 63;  // a clip's name in the alert about silence
constexpr double kNoTime = -1.0;  // "start"/"end" of an item that runs into a transition
// The farthest sample position counted (2^52): far inside both an int64 and the doubles the
// render calls take, and beyond the toolkit's 32-bit lengths, so that a time that large fails as
// a length, not as an overflow.
constexpr double kSampleLimit = 4503599627370496.0;

// A whole sample position or length, as the toolkit's 32-bit lengths and the render calls
// take it.
using Samples = std::int64_t;

// The first failure of a toolkit call stands; later calls are not made while it is pending.
bool Failed(ExportContext* context, omfErr_t error) {
  if (error != OM_ERR_NONE && context->toolkitError == OM_ERR_NONE) context->toolkitError = error;
  return context->toolkitError != OM_ERR_NONE;
}

bool ToolkitPending(const ExportContext* context) { return context->toolkitError != OM_ERR_NONE; }

SampleClock ClockOf(const ExportContext* context) {
  return SampleClock{context->frameBase, context->ntsc, context->sampleRate};
}

// The whole sample at which x frames of the sequence begin (positions on a track start at 0).
Samples SampleAt(const ExportContext* context, double frames) {
  return std::max<Samples>(0, WholeSamplesAt(ClockOf(context), frames));
}

// A length for the toolkit: the composition is limited to 32-bit lengths.
bool FitsLength(Samples length) {
  return length >= 0 && length <= std::numeric_limits<std::int32_t>::max();
}

// A float rate as an unsigned 32-bit edit rate: fraction dropped, clamped.
std::uint32_t WholeRate(float rate) {
  if (!(rate > 0.0f)) return 0;
  if (static_cast<double>(rate) >= 4294967296.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rate);
}

// Cuts text to at most bytes bytes without splitting a UTF-8 character.
std::string CutText(const char* text, std::size_t bytes) {
  std::string out = text != nullptr ? text : "";
  if (out.size() <= bytes) return out;
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out;
}

// The Boolean "enable" of a track or item; an absent or unreadable value counts as enabled.
bool Enabled(QVDictInt* node) {
  uint8_t enable = 1;
  if (QVDictGetValue(node, &enable, kQVTypeBool, "enable") != 0) return true;
  return enable != 0;
}

// The float64 at key of the track's item index; false when there is no such item or value.
bool ItemTime(QVDictInt* track, int32_t index, const char* key, double* value) {
  if (index < 1) return false;
  QVRef<QVDictInt> item(QVTrackGetItem(track, index));
  if (!item) return false;
  return QVDictGetValue(item.get(), value, kQVTypeFloat64, key) == 0;
}

// True when the track's item index is an exported clip joined to a transition on the side that
// key names ("end" -1: it runs into the transition after it; "start" -1: out of the one before
// it). A disabled clip is not exported, so it gives a transition no material.
bool JoinsTransition(QVDictInt* track, int32_t index, const char* key) {
  if (index < 1) return false;
  QVRef<QVDictInt> item(QVTrackGetItem(track, index));
  if (!item || !Enabled(item.get())) return false;
  double time = 0.0;
  return QVDictGetValue(item.get(), &time, kQVTypeFloat64, key) == 0 && time == kNoTime;
}

// One track's place in the pass.
struct TrackState {
  int32_t index;     // 1-based among all audio tracks
  QVDictInt* track;  // borrowed
  int32_t itemCount;
  OMFSegObj_t sequence;  // the track's OMF sequence
  double position;       // P: the end of what has been placed, in sequence frames
};

// One item's times and flags.
struct ItemState {
  int32_t index;
  QVItemSpec spec;
  QVDictInt* item;  // borrowed
  bool unexportable;
  bool cutShort;  // its media is read as far as its file holds it, silence after
  double start;
  double end;
  int32_t type;
  bool headFlag;
  bool tailFlag;
  double headTrim;
  double tailTrim;
};

void AppendToTrack(ExportContext* context, TrackState* track, OMFSegObj_t component) {
  Failed(context, OMFSequenceAppendCpnt(context->file, track->sequence, component));
}

void AppendFiller(ExportContext* context, TrackState* track, Samples length) {
  if (!FitsLength(length)) {
    context->hostResult = kQVErrGeneral;
    return;
  }
  OMFSegObj_t filler = nullptr;
  if (Failed(context, OMFNewFillerClip(context->file, context->sound,
                                       static_cast<std::int32_t>(length), &filler))) {
    return;
  }
  AppendToTrack(context, track, filler);
}

// The flags and trims of a clip that runs into or out of a transition: its start and end
// become those with its transitions; without cross-fades, a clip joined to another one by a
// transition is cut back to the transition's edit point, so the two meet there.
void ReadTrims(ExportContext* context, const TrackState* track, ItemState* item) {
  item->headTrim = 0.0;
  item->tailTrim = 0.0;
  if (item->type == kItemTypeTransition || (item->start != kNoTime && item->end != kNoTime)) {
    return;
  }
  double before = 0.0;
  item->headFlag = item->start == kNoTime && item->index >= 3 &&
                   ItemTime(track->track, item->index - 2, "end", &before) && before == kNoTime;
  double after = 0.0;
  item->tailFlag = item->end == kNoTime && item->index + 1 < track->itemCount &&
                   ItemTime(track->track, item->index + 2, "start", &after) && after == kNoTime;
  if (QVClipItemGetStartEnd(context->sequence, &item->spec, 0, &item->start, &item->end, nullptr,
                            nullptr, 1) != 0) {
    return;
  }
  if (context->includeXFades != 0) return;
  double editStart = item->start;
  double editEnd = item->end;
  if (QVClipItemGetEditPoints(context->sequence, &item->spec, 0, 0, &editStart, &editEnd) != 0) {
    return;
  }
  if (item->headFlag) {
    item->headTrim = item->start - editStart;
    item->start = editStart;
  }
  if (item->tailFlag) {
    item->tailTrim = item->end - editEnd;
    item->end = editEnd;
  }
}

// A transition: with cross-fades, a dissolve over its length, with a filler before it when no
// exported clip runs into it and after it when none runs out of it, so that it always overlaps
// material on both sides (also next to a disabled clip, which the toolkit would otherwise
// refuse for want of material, or which would leave the track short by the fade).
void ExportTransition(ExportContext* context, TrackState* track, const ItemState* item) {
  if (context->includeXFades == 0 || ToolkitPending(context)) return;
  const Samples length = SampleAt(context, item->end) - SampleAt(context, item->start);
  if (!FitsLength(length)) {
    context->hostResult = kQVErrGeneral;
    return;
  }
  if (!JoinsTransition(track->track, item->index - 1, "end")) {
    AppendFiller(context, track, length);
    if (ToolkitPending(context)) return;
  }
  const auto length32 = static_cast<std::int32_t>(length);
  OMFSegObj_t effect = nullptr;
  if (Failed(context, OMFNewMonoAudioDissolve(context->file, length32, nullptr, nullptr, &effect)))
    return;
  const auto cut = static_cast<std::uint32_t>(length / 2);
  OMFSegObj_t transition = nullptr;
  if (Failed(context,
             OMFNewTransition(context->file, context->sound, length32, cut, effect, &transition))) {
    return;
  }
  AppendToTrack(context, track, transition);
  if (ToolkitPending(context)) return;
  if (!JoinsTransition(track->track, item->index + 1, "start")) {
    AppendFiller(context, track, length);
  }
}

// The source range of a clip's media in whole samples of the item's own time line, which the
// host renders at the item's speed and in its direction: the media begin at the head handle's
// first sample and hold the clip and its tail handle; the clip starts clipOffset into them.
struct MediaRange {
  Samples first;       // S0 (below 0 where a reversed item's head handle lies before item time 0)
  Samples length;      // M
  Samples clipOffset;  // where the clip begins in the media
  Samples clipLength;  // C: the clip's length on the track
  // What the media hold of the file's sound, written as the host rendered it: item samples
  // [heldFirst, heldFirst + heldLength) of [first, first + length); past the file's end the
  // host reads nothing and the media stop.
  Samples heldFirst;
  Samples heldLength;
};

MediaRange MediaRangeOf(const ExportContext* context, const ItemState* item, double in, double out,
                        double duration) {
  MediaRange range{};
  range.clipLength =
      std::max<Samples>(0, SampleAt(context, item->end) - SampleAt(context, item->start));
  const SampleClock clock = ClockOf(context);
  const MediaSpan span =
      ClipMediaSpan(item->item, clock, in, out, duration, context->handleLength, range.clipLength);
  range.first = span.first;
  range.length = span.end - span.first;
  range.clipOffset = WholeSamplesAt(clock, in) - span.first;
  return range;
}

// The progress text of a chunk: label, track, the sequence's timecode at tc, the item's name.
void ShowChunkProgress(ExportContext* context, const TrackState* track, double tc,
                       const char* progressName) {
  char* timecode = nullptr;
  char text[kProgressTextChars + 1] = {0};
  if (QVTimecodeToText(context->sequence, 0, 0, tc, &timecode, 0) == 0 && timecode != nullptr) {
    int32_t trackIndex = track->index;
    QVStringFormatInto(text, kProgressTextChars, "%00s %01id  %02s  %03s", context->trackLabel,
                       &trackIndex, timecode, progressName, 0);
  }
  QVMemoryPtrRelease(timecode);
  if (QVProgressUpdate(context->progress, 0, text[0] != '\0' ? text : nullptr) == kQVErrCancelled) {
    context->hostResult = kQVErrCancelled;
  }
}

// What the host renders of a clip: always a mono mix-down. Each level reaches the listener
// once: with levels exported, the clip's gain effect carries them and the media stay plain (an
// importer applies the effect to the media); without, the media carry them. The items inside a
// nested sequence are part of its mix either way (the host applies their levels), since no
// effect of the composition stands for them.
int32_t RenderFlags(const ExportContext* context) {
  return context->includeLevels != 0 ? int32_t{kQVRenderMono}
                                     : int32_t{kQVRenderMono | kQVRenderLevels};
}

// Renders the media range chunk by chunk (at most one second, and never more than the sample
// buffer holds) and writes each chunk. An unexportable item is written as silence from a
// cleared chunk, never from what the buffer last held. Of an item whose file holds less than
// the range, only the samples the file holds are written: those the host counts as played past
// the media's end lie at the chunk's end forward, at its start reversed.
void WriteMediaSamples(ExportContext* context, const TrackState* track, const ItemState* item,
                       OMFMediaHdl_t media, MediaRange* held, const char* progressName) {
  const MediaRange& range = *held;
  const std::size_t width = static_cast<std::size_t>(context->sampleSize / 8);
  if (width == 0 || context->sampleBuffer == nullptr) {
    context->hostResult = kQVErrBadArgument;
    return;
  }
  const Samples capacity =
      std::min<Samples>(static_cast<Samples>(WholeRate(context->sampleRate)),
                        static_cast<Samples>(context->sampleBufferSize / width));
  if (capacity <= 0) {
    context->hostResult = kQVErrBadArgument;
    return;
  }
  auto* mixer = static_cast<QVSoundMixer*>(context->mixer);
  uint8_t reversed = 0;
  (void)QVClipItemGetSpeed(item->item, &reversed, nullptr, nullptr, nullptr, 0);
  double missing = 0.0;
  (void)QVSoundMixerGetMissing(mixer, item->item, &missing);
  const Samples end = range.first + range.length;
  Samples position = range.first;
  Samples remaining = range.length;
  double tc = item->start;
  while (remaining > 0 && context->hostResult == 0 && !ToolkitPending(context)) {
    const Samples n = std::min(remaining, capacity);
    const std::size_t bytes = static_cast<std::size_t>(n) * width;
    ShowChunkProgress(context, track, tc, progressName);
    if (context->hostResult != 0) return;  // cancelled: the export ends at once
    Samples gone = 0;                      // samples of the chunk past the media's end
    if (item->unexportable) {
      std::memset(context->sampleBuffer, 0, bytes);
    } else {
      context->hostResult = QVReaderRenderAudio(
          item->item, static_cast<double>(position), static_cast<std::int32_t>(n),
          static_cast<double>(range.first), static_cast<double>(end), context->sampleRate,
          context->ntsc, static_cast<int32_t>(context->frameBase), context->sampleBuffer,
          RenderFlags(context), mixer, 0);
      if (context->hostResult != 0) return;
      double counted = missing;
      context->hostResult = QVSoundMixerGetMissing(mixer, item->item, &counted);
      if (context->hostResult != 0) return;
      gone = std::clamp(static_cast<Samples>(counted - missing), Samples{0}, n);
      missing = counted;
    }
    const Samples skipped = reversed != 0 ? gone : 0;
    const Samples kept = n - gone;
    if (kept > 0) {
      if (held->heldLength == 0) held->heldFirst = position + skipped;
      held->heldLength += kept;
      Failed(context, OMFWriteDataSamples(
                          media, static_cast<std::uint32_t>(kept),
                          static_cast<unsigned char*>(context->sampleBuffer) +
                              static_cast<std::size_t>(skipped) * width,
                          static_cast<std::uint32_t>(static_cast<std::size_t>(kept) * width)));
    }
    remaining -= n;
    position += n;
    tc += context->frameBase;
  }
}

// The clip's pan and level effects in the nest around its source clip: the nest's second slot
// takes the clip through a scope reference to its first slot, then the pan effect, then the
// level effect.
void ExportClipEffects(ExportContext* context, TrackState* track, const ItemState* item,
                       OMFSegObj_t nest, std::int32_t length, double in, double out) {
  if (ToolkitPending(context)) return;
  OMFSegObj_t input = nullptr;
  if (Failed(context,
             OMFNestReferenceScopedItem(context->file, context->sound, length, 0, 1, &input))) {
    return;
  }
  bool made = false;
  if (context->includePan != 0) {
    float pan = 0.0f;
    OMFWhenValue* points = nullptr;
    int32_t count = 0;
    CollectKeyframes(item->item, "pan", &pan, in, out, &points, &count, 1, "panInvert");
    OMFSegObj_t effect = nullptr;
    const omfErr_t error = OMFEffectCreateClipPanEffect(context->file, length, input, pan, points,
                                                        count, in, out, &effect);
    QVMemoryPtrRelease(points);
    if (Failed(context, error)) return;
    input = effect;
    made = true;
  }
  if (context->includeLevels != 0) {
    float level = 1.0f;
    OMFWhenValue* points = nullptr;
    int32_t count = 0;
    CollectKeyframes(item->item, "volume", &level, in, out, &points, &count, 1, nullptr);
    OMFSegObj_t effect = nullptr;
    const omfErr_t error = OMFEffectCreateClipLevelEffect(context->file, length, input, level,
                                                          points, count, in, out, &effect);
    QVMemoryPtrRelease(points);
    if (Failed(context, error)) return;
    input = effect;
    made = true;
  }
  if (!made) return;
  if (Failed(context, OMFNestAppend(context->file, nest, input))) return;
  AppendToTrack(context, track, nest);
}

// The clip's media, source clip and effects.
void ExportClip(ExportContext* context, TrackState* track, ItemState* item) {
  double in = 0.0;
  double out = 0.0;
  double duration = 0.0;
  QVRef<char> name;
  context->hostResult =
      QVDictGetValues(item->item, 0, "in", &in, kQVTypeFloat64, "out", &out, kQVTypeFloat64,
                      "duration", &duration, kQVTypeFloat64, "name", name.out(), kQVTypeString, 0);
  if (context->hostResult == 0) {
    double s = 0.0;
    double e = 0.0;
    context->hostResult =
        QVClipItemGetStartEnd(context->sequence, &item->spec, 0, &s, &e, nullptr, nullptr, 1);
    if (context->hostResult == 0) out = in + (e - s);
  }
  // An item whose times cannot be read ends the pass before any of its objects is made, so no
  // clip of made-up length reaches the file.
  if (context->hostResult != 0) return;
  track->position = item->end;
  if (context->includeXFades == 0) {
    if (item->headFlag) in -= item->headTrim;
    if (item->tailFlag) out -= item->tailTrim;
  }
  MediaRange range = MediaRangeOf(context, item, in, out, duration);
  if (!FitsLength(range.length) || !FitsLength(range.clipOffset) || !FitsLength(range.clipLength)) {
    context->hostResult = kQVErrGeneral;
    return;
  }

  OMFUID_t uid = nullptr;
  if (OMFNewUID(&uid) != 0) {
    Failed(context, OM_ERR_NOMEMORY);
    return;
  }
  std::string mediaName = CutText(name.get(), kMediaNameBytes);
  if (item->unexportable && context->unexportableSuffix != nullptr) {
    mediaName += context->unexportableSuffix;
  }
  if (item->cutShort && context->cutShortSuffix != nullptr) mediaName += context->cutShortSuffix;
  OMFMediaHdl_t media = nullptr;
  const bool opened =
      !Failed(context,
              OMFOpenAudioMedia(context->file, mediaName.c_str(),
                                static_cast<std::int32_t>(context->sampleRate),
                                static_cast<std::int16_t>(context->sampleSize), &media, uid)) &&
      media != nullptr;
  char progressName[kProgressNameBytes + 1] = {0};
  ProgressItemName(name.get(), progressName, sizeof progressName);
  const std::string itemName = CutText(name.get(), kSilentClipNameBytes);
  name.reset();

  if (opened && !ToolkitPending(context)) {
    auto* mixer = static_cast<QVSoundMixer*>(context->mixer);
    bool prepared = false;
    int32_t type = 0;
    context->hostResult = QVDictGetValue(item->item, &type, kQVTypeInt32, "type");
    if (context->hostResult == 0) {
      context->hostResult = QVSoundRenderPrepare(mixer, static_cast<double>(range.first),
                                                 static_cast<double>(range.first + range.length),
                                                 &context->format, 0);
      prepared = true;
    }
    if (range.length > 0 && context->hostResult == 0) {
      WriteMediaSamples(context, track, item, media, &range, progressName);
    }
    if (prepared) {
      const int32_t ended = QVSoundMixerEndRange(mixer);
      if (context->hostResult == 0) context->hostResult = ended;
    }
  }
  if (opened) Failed(context, OMFCloseMedia(media));

  // The clip plays the media where they hold the file's sound, a filler before or after it
  // where its item plays past the file's end.
  const Samples clipFirst = range.first + range.clipOffset;
  const Samples clipEnd = clipFirst + range.clipLength;
  const Samples heldFirst = std::clamp(range.heldFirst, clipFirst, clipEnd);
  const Samples heldEnd = std::clamp(range.heldFirst + range.heldLength, heldFirst, clipEnd);
  const Samples lead = heldFirst - clipFirst;
  const Samples trail = clipEnd - heldEnd;
  // A cancelled or failed render ends the pass; the clip of that item is not made.
  if (lead > 0 && !ToolkitPending(context) && context->hostResult == 0) {
    AppendFiller(context, track, lead);
  }
  if ((heldEnd > heldFirst || (lead == 0 && trail == 0)) && !ToolkitPending(context) &&
      context->hostResult == 0) {
    const auto length = static_cast<std::int32_t>(heldEnd - heldFirst);
    OMFSegObj_t clip = nullptr;
    const bool withEffects = context->includeLevels != 0 || context->includePan != 0;
    OMFSegObj_t nest = nullptr;
    if (!Failed(context, OMFNewSourceClip(context->file, context->sound,
                                          static_cast<std::int32_t>(heldFirst - range.heldFirst),
                                          length, uid, &clip)) &&
        (!withEffects ||
         !Failed(context, OMFNestCreate(context->file, context->sound, length, &nest)))) {
      if (withEffects) {
        if (!Failed(context, OMFNestAppend(context->file, nest, clip))) {
          ExportClipEffects(context, track, item, nest, length, in, out);
        }
      } else {
        AppendToTrack(context, track, clip);
      }
    }
  }
  if (trail > 0 && !ToolkitPending(context) && context->hostResult == 0) {
    AppendFiller(context, track, trail);
  }
  const Samples missing = item->unexportable ? 0 : lead + trail;
  if ((item->unexportable || item->cutShort || missing > 0) && !ToolkitPending(context) &&
      context->hostResult == 0) {
    if (context->silentClipNames.size() < kSilentClipsNamed) {
      std::string named = "\"" + itemName + "\"";
      const std::string count = std::to_string(missing);
      QVRef<char> said(missing > 0 && context->missingSamples != nullptr
                           ? QVStringFormat(0, context->missingSamples, count.c_str(), 0)
                           : nullptr);
      if (said) named += said.get();
      context->silentClipNames.push_back(named);
    }
    ++context->silentClips;
  }
  OMFFree(uid);
}

// One item of the track; the pass goes on while the host result is 0 and no toolkit error is
// pending.
void ExportItem(ExportContext* context, TrackState* track, int32_t index) {
  QVRef<QVDictInt> item(QVTrackGetItem(track->track, index));
  if (!item || !Enabled(item.get())) return;
  ItemState state{};
  state.index = index;
  state.item = item.get();
  QVItemSpecMake(&state.spec, kTrackKindAudio, track->index, index);
  state.unexportable = QVClipHasUnexportableMedia(context->sequence, &state.spec, 0) != 0;
  state.cutShort = !state.unexportable && QVClipHasUnexportableMedia(context->sequence, &state.spec,
                                                                     kQVUnexportableCutShort) != 0;
  state.start = kNoTime;
  state.end = kNoTime;
  context->hostResult =
      QVDictGetValues(item.get(), 0, "start", &state.start, kQVTypeFloat64, "end", &state.end,
                      kQVTypeFloat64, "type", &state.type, kQVTypeInt32, 0);
  if (context->hostResult != 0) return;
  ReadTrims(context, track, &state);
  if (state.start > track->position) {
    AppendFiller(context, track,
                 SampleAt(context, state.start) - SampleAt(context, track->position));
    track->position = state.start;
    if (context->hostResult != 0 || ToolkitPending(context)) return;
  }
  if (state.type == kItemTypeTransition) {
    ExportTransition(context, track, &state);
  } else {
    ExportClip(context, track, &state);
  }
}

}  // namespace

int64_t WholeSamplesAt(const SampleClock& clock, double frames) {
  const double samples =
      std::floor(QVSoundTimeToSamples(frames, clock.frameBase, clock.ntsc, clock.rate, 0.0));
  if (std::isnan(samples)) return 0;
  return static_cast<int64_t>(std::clamp(samples, -kSampleLimit, kSampleLimit));
}

MediaSpan ClipMediaSpan(QVDictInt* item, const SampleClock& clock, double in, double out,
                        double duration, double handle, int64_t clipLength) {
  const int64_t clipFirst = WholeSamplesAt(clock, in);
  const int64_t clipEnd = clipFirst + std::max<int64_t>(0, clipLength);
  // The host plays item sample p from media sample s × p, or reversed from s × (turn - p), turn
  // being the item sample of in + out - 1 by the item's own "in" and "out" (samples at the
  // export's rate, s the item's speed). A speed the host cannot follow renders silence whatever
  // the span: it is counted as 1.
  uint8_t reversed = 0;
  float speed = 1.0f;
  if (QVClipItemGetSpeed(item, &reversed, &speed, nullptr, nullptr, 0) != kQVNoErr ||
      !(speed > 0.0f) || !std::isfinite(speed)) {
    reversed = 0;
    speed = 1.0f;
  }
  // How many item samples after the one that plays the media's first sample play its last one:
  // none when the media hold no sample.
  const int64_t last = WholeSamplesAt(clock, duration) - 1;
  const long double steps = static_cast<long double>(last) / static_cast<long double>(speed);
  const int64_t reach = last < 0 ? -1
                                 : static_cast<int64_t>(std::min(
                                       std::floor(steps), static_cast<long double>(kSampleLimit)));
  // The item samples [lo, hi] that play media.
  int64_t lo = 0;
  int64_t hi = reach;
  if (reversed != 0) {
    double itemIn = 0.0;
    double itemOut = 0.0;
    QVDictGetValue(item, &itemIn, kQVTypeFloat64, "in");
    QVDictGetValue(item, &itemOut, kQVTypeFloat64, "out");
    const int64_t turn = WholeSamplesAt(clock, itemIn) + WholeSamplesAt(clock, itemOut) - 1;
    lo = turn - reach;
    hi = turn;
  }
  MediaSpan span{};
  span.first = std::min(clipFirst, std::max(WholeSamplesAt(clock, in - handle), lo));
  span.end = std::max(clipEnd, std::min(WholeSamplesAt(clock, out + handle), hi + 1));
  return span;
}

void ExportAudioTrack(ExportContext* context, int32_t trackIndex, QVDictInt* track) {
  TrackState state{trackIndex, track, QVTrackGetItemCount(track), nullptr, 0.0};
  if (Failed(context, OMFNewSequence(context->file, context->sound, &state.sequence))) return;
  char name[kTrackNameBytes + 1] = {0};
  std::snprintf(name, sizeof name, "%s %d",
                context->trackLabel != nullptr ? context->trackLabel : "", trackIndex);
  const std::string trackName = CutText(name, kTrackNameBytes);
  OMFSlotObj_t slot = nullptr;
  if (Failed(context, OMFMobAppendNewTrack(context->file, &context->composition,
                                           WholeRate(context->sampleRate), state.sequence, 0,
                                           static_cast<std::uint32_t>(trackIndex),
                                           trackName.c_str(), &slot))) {
    return;
  }
  for (int32_t j = 1; j <= state.itemCount; ++j) {
    ExportItem(context, &state, j);
    if (ToolkitPending(context)) context->hostResult = 0;
    if (context->hostResult != 0 || ToolkitPending(context)) return;
  }
}

void ExportAudioTracks(ExportContext* context) {
  const int32_t count = QVClipGetTrackCount(context->sequence, kTrackKindAudio);
  for (int32_t i = 1; i <= count; ++i) {
    QVRef<QVDictInt> track(QVClipGetTrack(context->sequence, kTrackKindAudio, i));
    if (!track) continue;
    if (!Enabled(track.get()) || QVTrackGetItemCount(track.get()) <= 0) continue;
    ExportAudioTrack(context, i, track.get());
    if (context->hostResult != 0 || ToolkitPending(context)) return;
  }
}
