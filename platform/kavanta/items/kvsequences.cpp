// Sequences and clips: a new sequence from a preset and its tracks, master clips and stills made
// from media, a clip's In and Out and its batches of edits, markers, the master clips of a
// container's media put into a bin, and the listing of sequences and bins. The tables of
// gEditLib, gClipCreateLib and gClipMarkersLib collect their slots here.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/kavanta/items/kvedits_private.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {

// ---------------------------------------------------------------------------
// Media of clips.

MediaFacts FactsOf(QVFileRec* file) {
  // Fields the props lack keep their MediaFacts defaults. Only positive channel counts are added
  // up, so streams of 2 and 0 channels give 2.
  MediaFacts f;
  QVDictInt* props = FileRecordProps(file);
  ReadInt32(props, "flags", &f.flags);
  ReadDouble(props, "duration", &f.duration);
  ReadInt32(props, "framebase", &f.framebase);
  ReadBool(props, "ntscrate", &f.ntsc);
  QVDictInt* audio = NodeAt(props, "audio");
  for (int32_t i = 1; i <= ListCount(audio); ++i) {
    int32_t c = 0;
    if (ReadInt32(NodeEntry(audio, i), "channels", &c) && c > 0) f.channels += c;
  }
  // Media flagged as having audio but listing no channels still gets one audio track.
  if ((f.flags & kQVMediaHasAudio) != 0 && f.channels == 0) f.channels = 1;
  QVDictInt* first_video = NodeEntry(NodeAt(props, "video"), 1);
  // Only the first video stream is checked for a "still" entry.
  f.still = (first_video != nullptr && ValueAt(first_video, "still") != nullptr) ||
            FileRecordMediaKind(file) == 1;
  return f;
}

namespace {

// A still lasts until it is trimmed: a day at 30 frames a second.
constexpr double kStillLength = 2592000.0;

// A track of a clip holding one item from 0 to length on channel `channel`;
// source(item) gives the item what it plays.
template <typename Source>
QVDictInt* OneItemTrack(const char* name, double length, int32_t channel, Source source) {
  // Builds the item step by step and stops at the first failing put. `source` adds what the item
  // plays before its channel is set. Example: length 300 gives start 0, end 300, in 0, out 300 and
  // duration 300.
  QVDictInt* track = NewTrack();
  if (track == nullptr) return nullptr;
  QVDictInt* item = NewNode(false, 0);
  int32_t err = item == nullptr ? kQVErrMemory : kQVNoErr;
  if (err == kQVNoErr) err = PutInt(item, "type", kQVItemTypeClip);
  if (err == kQVNoErr) err = PutText(item, "name", name);
  if (err == kQVNoErr) err = PutDouble(item, "start", 0.0);
  if (err == kQVNoErr) err = PutDouble(item, "end", length);
  if (err == kQVNoErr) err = PutDouble(item, "in", 0.0);
  if (err == kQVNoErr) err = PutDouble(item, "out", length);
  if (err == kQVNoErr) err = PutDouble(item, "duration", length);
  if (err == kQVNoErr) err = source(item);
  if (err == kQVNoErr) err = PutInt(item, "channelIndex", channel);
  if (err == kQVNoErr) {
    // The item's reference goes to AppendChild, so it is cleared here and not released below.
    err = AppendChild(NodeAt(track, "clip"), item);
    item = nullptr;
  }
  QVMemoryPtrRelease(item);
  if (err != kQVNoErr) {
    QVMemoryPtrRelease(track);
    return nullptr;
  }
  return track;
}

// A track of a clip holding one item that plays the whole media.
QVDictInt* MediaTrack(QVFileRec* file, const char* name, double length, int32_t channel) {
  // The item shares the media file record and plays it from 0 to length.
  return OneItemTrack(name, length, channel, [&](QVDictInt* item) {
    return PutShared(item, "file", kQVTypeFileRec, file);
  });
}

// The one video track of a still clip: one item showing frame `at` of the
// clip's media (or of the clip itself when it has no media file), so that
// whoever reads the still finds its frame and its media's timecode where any
// clip keeps them.
QVDictInt* StillTrack(QVDictInt* clip, const char* name, double at) {
  // Every still track is a single video item on channel 1 that lasts kStillLength, with its frame
  // in "stillFrame".
  return OneItemTrack(name, kStillLength, 1, [&](QVDictInt* item) {
    int32_t err = PutDouble(item, "stillFrame", at);
    if (err == kQVNoErr) err = PutBool(item, "still", true);
    if (err != kQVNoErr) return err;
    QVFileRec* file = FileOf(clip);
    return file != nullptr ? PutShared(item, "file", kQVTypeFileRec, file)
                           : PutShared(item, "clip", kQVTypeDict, clip);
  });
}

}  // namespace

// In and Out start unset. One video track is made when the media has video, and one audio track
// for each channel when it has audio, numbered from 1: two channels give audio tracks with
// channelIndex 1 and 2. On any failure the clip is released and *out is left untouched.
int32_t NewMasterClip(QVFileRec* file, QVDictInt** out) {
  const MediaFacts f = FactsOf(file);
  const std::string name = FileRecordName(file);
  QVDictInt* clip = NewNode(false, 0);
  if (clip == nullptr) return kQVErrMemory;
  int32_t err = PutInt(clip, "subtype", kSubtypeMasterClip);
  if (err == kQVNoErr) err = PutText(clip, "name", name.c_str());
  if (err == kQVNoErr) err = PutShared(clip, "file", kQVTypeFileRec, file);
  if (err == kQVNoErr) err = PutDouble(clip, "duration", f.duration);
  if (err == kQVNoErr) err = PutDouble(clip, "in", kUnset);
  if (err == kQVNoErr) err = PutDouble(clip, "out", kUnset);
  if (err == kQVNoErr) err = PutInt(clip, "framebase", f.framebase);
  if (err == kQVNoErr) err = PutBool(clip, "ntscrate", f.ntsc);
  if (err == kQVNoErr && f.still) err = PutBool(clip, "still", true);
  QVDictInt* video = err == kQVNoErr ? EnsureTrackList(clip, kQVTrackVideo) : nullptr;
  QVDictInt* audio = err == kQVNoErr ? EnsureTrackList(clip, kQVTrackAudio) : nullptr;
  if (err == kQVNoErr && (video == nullptr || audio == nullptr)) err = kQVErrMemory;
  if (err == kQVNoErr && (f.flags & kQVMediaHasVideo) != 0) {
    err = AppendChild(video, MediaTrack(file, name.c_str(), f.duration, 1));
  }
  for (int32_t c = 1; err == kQVNoErr && (f.flags & kQVMediaHasAudio) != 0 && c <= f.channels;
       ++c) {
    err = AppendChild(audio, MediaTrack(file, name.c_str(), f.duration, c));
  }
  if (err != kQVNoErr) {
    QVMemoryPtrRelease(clip);
    return err;
  }
  *out = clip;
  return kQVNoErr;
}

namespace {

// ---------------------------------------------------------------------------
// Sequences and their tracks (gEditLib).

QVDictInt* SequenceCreate(const char* name, const char* preset_name, int32_t, int32_t, int32_t) {
  // The preset is matched by exact name, and an unknown one gives null. The new sequence starts at
  // duration 0 with In and Out unset, and targets video and audio track 1. It gets one audio
  // output, "Output 1", an empty "markers" list, and one empty track of each kind. Its framebase,
  // rate, size and sample rate come from the preset.
  return Guarded("QVSequenceCreate", [&]() -> QVDictInt* {
    if (name == nullptr || preset_name == nullptr) return nullptr;
    const std::vector<kv::host::SequencePreset> presets = kv::host::SequencePresets();
    const auto p = std::find_if(presets.begin(), presets.end(),
                                [&](const auto& x) { return x.name == preset_name; });
    if (p == presets.end()) return nullptr;
    QVDictInt* seq = NewNode(false, 0);
    if (seq == nullptr) return nullptr;
    int32_t err = PutInt(seq, "subtype", kSubtypeSequence);
    if (err == kQVNoErr) err = PutText(seq, "name", name);
    if (err == kQVNoErr) err = PutDouble(seq, "duration", 0.0);
    if (err == kQVNoErr) err = PutDouble(seq, "in", kUnset);
    if (err == kQVNoErr) err = PutDouble(seq, "out", kUnset);
    if (err == kQVNoErr) err = PutInt(seq, "framebase", p->framebase);
    if (err == kQVNoErr) err = PutBool(seq, "ntscrate", p->ntsc);
    if (err == kQVNoErr) err = PutInt(seq, "width", p->width);
    if (err == kQVNoErr) err = PutInt(seq, "height", p->height);
    if (err == kQVNoErr) err = PutDouble(seq, "sampleRate", p->sample_rate);
    if (err == kQVNoErr) err = Put(seq, "renderQuality", MakeIntValue(kQVTypeQuality, 1));
    if (err == kQVNoErr) err = PutInt(seq, "targetVideo", 1);
    if (err == kQVNoErr) err = PutInt(seq, "targetAudio", 1);
    if (err == kQVNoErr) err = PutText(seq, "preset", p->name.c_str());
    QVDictInt* outputs = nullptr;
    if (err == kQVNoErr) {
      // Each level is made only when the one above it exists, so a failure anywhere in
      // seqProps/audioGroup/outputs becomes kQVErrMemory.
      QVDictInt* props = EnsureNode(seq, "seqProps", false);
      QVDictInt* group = props == nullptr ? nullptr : EnsureNode(props, "audioGroup", false);
      outputs = group == nullptr ? nullptr : EnsureNode(group, "outputs", true);
      if (outputs == nullptr) err = kQVErrMemory;
    }
    if (err == kQVNoErr) {
      QVDictInt* output = NewNode(false, 0);
      err = output == nullptr ? kQVErrMemory : PutText(output, "name", "Output 1");
      if (err == kQVNoErr) err = PutInt(output, "grouping", 2);
      // The output is handed to AppendChild once it is complete. It is released here only when an
      // earlier put failed.
      if (err == kQVNoErr) {
        err = AppendChild(outputs, output);
      } else {
        QVMemoryPtrRelease(output);
      }
    }
    if (err == kQVNoErr && EnsureNode(seq, "markers", true) == nullptr) err = kQVErrMemory;
    for (const int32_t kind : {kQVTrackVideo, kQVTrackAudio}) {
      if (err != kQVNoErr) break;
      QVDictInt* tracks = EnsureTrackList(seq, kind);
      err = tracks == nullptr ? kQVErrMemory : AppendChild(tracks, NewTrack());
    }
    if (err != kQVNoErr) {
      QVMemoryPtrRelease(seq);
      return nullptr;
    }
    return seq;
  });
}

int32_t SequenceAddTrack(QVDictInt* sequence, int32_t kind, int32_t, int32_t) {
  return Guarded("QVSequenceAddTrack", [&] {
    // Lists and track kinds without a key are rejected before any track list is made.
    if (!IsNode(sequence) || sequence->is_list || TrackKindKey(kind) == nullptr) {
      return int32_t{kQVErrBadArgument};
    }
    QVDictInt* tracks = EnsureTrackList(sequence, kind);
    if (tracks == nullptr) return int32_t{kQVErrBadArgument};
    return AppendChild(tracks, NewTrack());
  });
}

// ---------------------------------------------------------------------------
// gClipCreateLib.

int32_t CreateFromMedia(QVFileRec* const* file, int32_t, QVDictInt** clip) {
  // *clip is cleared first, so the caller sees null on every failure. Only the first record the
  // pointer addresses is used.
  return Guarded("QVClipCreateFromMedia", [&] {
    if (clip == nullptr) return int32_t{kQVErrBadArgument};
    *clip = nullptr;
    if (file == nullptr || !IsFileRecord(*file)) return int32_t{kQVErrBadArgument};
    return NewMasterClip(*file, clip);
  });
}

int32_t CreateStill(QVDictInt* clip, QVDictInt** still, double at, double,
                    const char* const* name) {
  return Guarded("QVClipCreateStill", [&] {
    if (still == nullptr) return int32_t{kQVErrBadArgument};
    *still = nullptr;
    if (!IsNode(clip) || clip->is_list || !std::isfinite(at)) return int32_t{kQVErrBadArgument};
    // An empty or missing name falls back to the clip's own "name".
    const char* title =
        (name != nullptr && *name != nullptr && **name != '\0') ? *name : ReadText(clip, "name");
    QVDictInt* s = NewNode(false, 0);
    if (s == nullptr) return int32_t{kQVErrMemory};
    // Framebase 30 and no NTSC apply when the source clip lacks them.
    int32_t framebase = 30;
    ReadInt32(clip, "framebase", &framebase);
    bool ntsc = false;
    ReadBool(clip, "ntscrate", &ntsc);
    int32_t err = PutInt(s, "subtype", kSubtypeClip);
    if (err == kQVNoErr) err = PutText(s, "name", title);
    if (err == kQVNoErr) err = PutBool(s, "freeze", true);
    // A negative frame is clamped to 0, and the track below uses the same clamped frame; -5
    // becomes 0.
    if (err == kQVNoErr) err = PutDouble(s, "stillFrame", at < 0.0 ? 0.0 : at);
    if (err == kQVNoErr) err = PutDouble(s, "duration", kStillLength);
    if (err == kQVNoErr) err = PutDouble(s, "in", kUnset);
    if (err == kQVNoErr) err = PutDouble(s, "out", kUnset);
    if (err == kQVNoErr) err = PutInt(s, "framebase", framebase);
    if (err == kQVNoErr) err = PutBool(s, "ntscrate", ntsc);
    // The still holds the clip it was taken from, and that clip's media file when it has one.
    if (err == kQVNoErr) err = PutShared(s, "clip", kQVTypeDict, clip);
    if (QVFileRec* file = FileOf(clip); err == kQVNoErr && file != nullptr) {
      err = PutShared(s, "file", kQVTypeFileRec, file);
    }
    if (err == kQVNoErr) {
      QVDictInt* video = EnsureTrackList(s, kQVTrackVideo);
      err = video == nullptr ? kQVErrMemory
                             : AppendChild(video, StillTrack(clip, title, at < 0.0 ? 0.0 : at));
    }
    if (err != kQVNoErr) {
      QVMemoryPtrRelease(s);
      return err;
    }
    *still = s;
    return int32_t{kQVNoErr};
  });
}

int32_t SetInOut(QVDictInt* clip, double in, double out) {
  return Guarded("QVClipSetInOut", [&] {
    if (!IsNode(clip) || clip->is_list || !std::isfinite(in) || !std::isfinite(out)) {
      return int32_t{kQVErrBadArgument};
    }
    // Any negative value means unset. The order is checked only when both are set: in 100 with out
    // 50 is rejected, while in 100 with out -1 stores in 100 and an unset out.
    const double i = in < 0.0 ? kUnset : in;
    const double o = out < 0.0 ? kUnset : out;
    if (i >= 0.0 && o >= 0.0 && o < i) return int32_t{kQVErrBadArgument};
    int32_t err = PutDouble(clip, "in", i);
    if (err == kQVNoErr) err = PutDouble(clip, "out", o);
    return err;
  });
}

// Only checks that the clip is a dictionary. No state is opened, so every change made before
// EndChange applies at once.
int32_t BeginChange(QVDictInt* clip, int32_t) {
  return Guarded("QVClipBeginChange", [&] {
    return (IsNode(clip) && !clip->is_list) ? int32_t{kQVNoErr} : int32_t{kQVErrBadArgument};
  });
}

// A non-zero batch error wins over the argument check and over the duration update, which is still
// done for a valid clip. Example: error 5 answers 5 even when UpdateDuration succeeds.
int32_t EndChange(QVDictInt* clip, double, int32_t error, int32_t) {
  return Guarded("QVClipEndChange", [&] {
    if (!IsNode(clip) || clip->is_list) return error != 0 ? error : int32_t{kQVErrBadArgument};
    const int32_t err = UpdateDuration(clip);
    return error != 0 ? error : err;
  });
}

// ---------------------------------------------------------------------------
// Markers and master clips in bins.

int32_t AddMarker(QVDictInt* sequence, int32_t, const char* name, int32_t, const char* comment,
                  double start, double end, int32_t, int32_t) {
  // A marker may be zero length (end equal to start) but may not end before it starts. A null name
  // is stored as empty, and a null comment is left out. "markers" is made when the sequence lacks
  // it.
  return Guarded("QVClipAddMarker", [&] {
    if (!IsNode(sequence) || sequence->is_list || !std::isfinite(start) || !std::isfinite(end) ||
        end < start) {
      return int32_t{kQVErrBadArgument};
    }
    QVDictInt* markers = EnsureNode(sequence, "markers", true);
    if (markers == nullptr) return int32_t{kQVErrBadArgument};
    QVDictInt* marker = NewNode(false, 0);
    if (marker == nullptr) return int32_t{kQVErrMemory};
    int32_t err = PutText(marker, "name", name == nullptr ? "" : name);
    if (err == kQVNoErr && comment != nullptr) err = PutText(marker, "comment", comment);
    if (err == kQVNoErr) err = PutDouble(marker, "start", start);
    if (err == kQVNoErr) err = PutDouble(marker, "end", end);
    if (err != kQVNoErr) {
      QVMemoryPtrRelease(marker);
      return err;
    }
    return AppendChild(markers, marker);
  });
}

// Gathers, in walk order and each once, the media files that the items of a
// container (a sequence, a clip, or anything holding "children") play.
struct MediaWalk {
  // Each file is kept once, in the order the walk first reaches it.
  std::vector<QVFileRec*> files;  // in the order first met
  // The files already in `files`, used to tell a new file from one met before.
  std::unordered_set<const QVFileRec*> met;
  // The dictionaries already walked, so a node met twice, or one that leads back to itself, is
  // walked once.
  std::unordered_set<const QVDictInt*> seen;
};

void AddFile(MediaWalk* w, QVFileRec* file) {
  if (file != nullptr && w->met.insert(file).second) w->files.push_back(file);
}

// Walks the node's own file, then the files of its track items (transitions skipped), then each
// item's source clip, and then its "children". Depth is limited by kMaxWalkDepth.
void WalkMedia(QVDictInt* node, MediaWalk* w, int32_t depth) {
  if (node == nullptr || node->is_list || depth > kMaxWalkDepth || !w->seen.insert(node).second) {
    return;
  }
  AddFile(w, FileOf(node));
  for (const int32_t kind : {kQVTrackVideo, kQVTrackAudio}) {
    QVDictInt* tracks = TrackList(node, kind);
    for (int32_t i = 1; i <= ListCount(tracks); ++i) {
      QVDictInt* items = NodeAt(NodeEntry(tracks, i), "clip");
      for (int32_t j = 1; j <= ListCount(items); ++j) {
        QVDictInt* item = NodeEntry(items, j);
        if (item == nullptr || IsTransitionNode(item)) continue;
        AddFile(w, FileOf(item));
        WalkMedia(NodeAt(item, "clip"), w, depth + 1);
      }
    }
  }
  QVDictInt* children = NodeAt(node, "children");
  for (int32_t i = 1; i <= ListCount(children); ++i) {
    WalkMedia(NodeEntry(children, i), w, depth + 1);
  }
}

}  // namespace

int32_t AddToBin(QVDictInt* bin, QVDictInt* container, int32_t, int32_t, int32_t, int32_t) {
  return Guarded("QVMasterClipAddToBin", [&] {
    if (!IsNode(bin) || bin->is_list || !IsNode(container)) return int32_t{kQVErrBadArgument};
    QVDictInt* children = EnsureNode(bin, "children", true);
    if (children == nullptr) return int32_t{kQVErrBadArgument};
    MediaWalk w;
    WalkMedia(container, &w, 0);
    // The media the bin's master clips already play.
    std::unordered_set<const QVFileRec*> present;
    for (int32_t i = 1; i <= ListCount(children); ++i) {
      QVDictInt* c = NodeEntry(children, i);
      if (ItemSubtype(c) == kSubtypeMasterClip) present.insert(FileOf(c));
    }
    for (QVFileRec* file : w.files) {
      if (present.count(file) != 0) continue;
      QVDictInt* master = nullptr;
      // An error ends the loop at once, and the master clips appended before it stay in the bin.
      if (const int32_t err = NewMasterClip(file, &master)) return err;
      if (ItemSubtype(master) == kSubtypeMasterClip) present.insert(FileOf(master));
      if (const int32_t err = AppendChild(children, master)) return err;
    }
    return int32_t{kQVNoErr};
  });
}

namespace {

// ---------------------------------------------------------------------------
// Listing.

std::string Frames(double t) {
  // Up to ten significant digits with trailing zeros dropped: 150.0 prints as "150" and 29.97 as
  // "29.97".
  char text[48];
  std::snprintf(text, sizeof text, "%.10g", t);
  return text;
}

// A null text is shown as an empty pair of quotes; quotes inside the text are not escaped.
std::string Quoted(const char* text) { return std::string("\"") + (text ? text : "") + "\""; }

// "offline" marks a record with an empty path. The reel appears only when the record has one, and
// the timecode label is drop-frame for either drop display format.
std::string MediaText(QVFileRec* file) {
  std::string s = " media " + Quoted(FileRecordName(file).c_str());
  if (FileRecordPath(file).empty()) s += " offline";
  if (const std::string* reel = FileRecordReel(file)) s += " reel " + Quoted(reel->c_str());
  const QVTimecodeRec tc = FileRecordTimecode(file);
  s += " tc " +
       LabelText(WholeFrames(tc.frames), CountingRate(tc.timeBase),
                 tc.displayFormat == kQVTimecodeDrop || tc.displayFormat == kQVTimecodeDrop60);
  return s;
}

// Emits a header line, then one line per segment per track, named V1, V2 … then A1, A2 …, and then
// one line per marker. Example segment: `  V1.2 clip "a" [0, 150) in 10 out 160`. A track without
// segments gets a single "empty" line.
void DescribeSequence(QVDictInt* seq, std::vector<std::string>* lines) {
  int32_t framebase = 30;
  ReadInt32(seq, "framebase", &framebase);
  bool ntsc = false;
  ReadBool(seq, "ntscrate", &ntsc);
  QVTimecodeRec start{};
  ClipTimecode(seq, nullptr, 0, &start);
  lines->push_back("sequence " + Quoted(ReadText(seq, "name")) + " " + std::to_string(framebase) +
                   (ntsc ? " NTSC" : "") + " duration " + Frames(DoubleOr(seq, "duration", 0.0)) +
                   " start " +
                   LabelText(WholeFrames(start.frames), CountingRate(start.timeBase),
                             start.displayFormat == kQVTimecodeDrop ||
                                 start.displayFormat == kQVTimecodeDrop60));
  for (const int32_t kind : {kQVTrackVideo, kQVTrackAudio}) {
    QVDictInt* tracks = TrackList(seq, kind);
    for (int32_t n = 1; n <= ListCount(tracks); ++n) {
      const std::string track = (kind == kQVTrackVideo ? "V" : "A") + std::to_string(n);
      Track t;
      ReadTrack(NodeAt(NodeEntry(tracks, n), "clip"), &t);
      if (t.segs.empty()) lines->push_back("  " + track + " empty");
      for (std::size_t k = 0; k < t.segs.size(); ++k) {
        const Seg& g = t.segs[k];
        std::string line = "  " + track + "." + std::to_string(k + 1) + " ";
        if (g.transition) {
          line += "transition " + Quoted(ReadText(g.node, "name")) + " [" + Frames(g.s) + ", " +
                  Frames(g.e) + ") at " + Frames(EditPoint(g));
        } else {
          line += "clip " + Quoted(ReadText(g.node, "name")) + " [" + Frames(g.s) + ", " +
                  Frames(g.e) + ") in " + Frames(g.in) + " out " + Frames(g.out);
          // Speed is shown only when it differs from 1, and a missing speed counts as 1.
          const double speed = DoubleOr(g.node, "speed", 1.0);
          if (speed != 1.0) line += " speed " + Frames(speed);
          bool flag = false;
          if (ReadBool(g.node, "freeze", &flag) && flag) line += " freeze";
          if (ReadBool(g.node, "still", &flag) && flag) line += " still";
          int32_t group = 0;
          if (ReadInt32(g.node, "linkGroup", &group)) line += " link " + std::to_string(group);
          if (QVDictInt* source = NodeAt(g.node, "clip"); ItemSubtype(source) == kSubtypeSequence) {
            line += " nested " + Quoted(ReadText(source, "name"));
          }
          if (QVFileRec* file = FileOf(g.node)) line += MediaText(file);
          // Opacity keyframes and volume keyframes are added together into one "levels" count.
          int32_t levels = ListCount(
              NodeAt(NodeAt(NodeAt(NodeAt(g.node, "motion"), "opacity"), "opacity"), "keyframe"));
          levels += ListCount(NodeAt(NodeAt(g.node, "volume"), "keyframe"));
          if (levels > 0) line += " levels " + std::to_string(levels);
        }
        lines->push_back(line);
      }
    }
  }
  QVDictInt* markers = NodeAt(seq, "markers");
  for (int32_t i = 1; i <= ListCount(markers); ++i) {
    QVDictInt* m = NodeEntry(markers, i);
    std::string line = "  marker " + Quoted(ReadText(m, "name")) + " [" +
                       Frames(DoubleOr(m, "start", 0.0)) + ", " + Frames(DoubleOr(m, "end", 0.0)) +
                       ")";
    if (const char* comment = ReadText(m, "comment")) line += " " + Quoted(comment);
    lines->push_back(line);
  }
}

// A node of any other subtype adds no line of its own, but its children are still described, one
// level deeper, up to kMaxWalkDepth.
void DescribeNode(QVDictInt* node, int32_t depth, std::vector<std::string>* lines) {
  if (node == nullptr || node->is_list || depth > kMaxWalkDepth) return;
  const int32_t subtype = ItemSubtype(node);
  if (subtype == kSubtypeSequence) {
    DescribeSequence(node, lines);
  } else if (subtype == kSubtypeClip || subtype == kSubtypeMasterClip) {
    std::string line =
        (subtype == kSubtypeMasterClip ? "master clip " : "clip ") + Quoted(ReadText(node, "name"));
    if (QVFileRec* file = FileOf(node)) line += MediaText(file);
    // A clip that counts from a start timecode of its own (a telecine log's or a recorder's
    // take) shows it, as a sequence shows its start.
    if (NodeAt(node, "startTimecode") != nullptr) {
      QVTimecodeRec start{};
      ClipTimecode(node, nullptr, kQVTimecodeOfClip, &start);
      line += " start " + LabelText(WholeFrames(start.frames), CountingRate(start.timeBase),
                                    start.displayFormat == kQVTimecodeDrop ||
                                        start.displayFormat == kQVTimecodeDrop60);
    }
    lines->push_back(line);
  } else if (subtype == kSubtypeBin) {
    lines->push_back("bin " + Quoted(ReadText(node, "name")));
  }
  QVDictInt* children = NodeAt(node, "children");
  for (int32_t i = 1; i <= ListCount(children); ++i) {
    DescribeNode(NodeEntry(children, i), depth + 1, lines);
  }
}

}  // namespace

const QVEditSuite kEditSuite = {
    .structSize = sizeof(QVEditSuite),
    // A new sequence from a preset, in no bin.
    .SequenceCreate = SequenceCreate,
    // Appends an empty video (1) or audio (2) track.
    .SequenceAddTrack = SequenceAddTrack,
    // Walks the effects under root/kind until the matcher answers non-zero.
    .EffectFind = EffectFind,
};
const QVClipCreateSuite kClipCreateSuite = {
    .structSize = sizeof(QVClipCreateSuite),
    // A new master clip with the tracks the media file carries.
    .CreateFromMedia = CreateFromMedia,
    // A still of one frame of a clip.
    .CreateStill = CreateStill,
    // -1.0 clears the in or the out.
    .SetInOut = SetInOut,
    // Opens a batch of edits of a clip or sequence.
    .BeginChange = BeginChange,
    // Recomputes the duration and answers the batch's error.
    .EndChange = EndChange,
    // A clip named after the source, playing it.
    .CreateFromSource = ClipCreateFromSource,
    // By kind, then track, then index.
    .ItemSpecCompare = ItemSpecCompare,
    // A clip of the listed items' media over the first item's In and Out.
    .CreateFromItem = CreateFromItem,
    // The browser suite's master clip of a media file.
    .CreateFromFile = ClipCreateFromFile,
};
const QVClipMarkersSuite kClipMarkersSuite = {
    .structSize = sizeof(QVClipMarkersSuite),
    // Appended to the sequence's "markers".
    .AddMarker = AddMarker,
};

}  // namespace kvh

namespace kv::host {

// A null node lists the host's import bin. Anything else is resolved first, and a result that is
// not a dictionary gives no lines.
std::vector<std::string> DescribeItems(QVDictInt* node) {
  std::vector<std::string> lines;
  QVDictInt* n = node != nullptr ? kvh::ResolveNode(node) : kvh::HostImportBin();
  if (kvh::IsNode(n)) kvh::DescribeNode(n, 0, &lines);
  return lines;
}

}  // namespace kv::host
