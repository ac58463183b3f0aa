// Rates of clips, clip items and their media, the start timecode of the media a clip item plays,
// conversions between rates with a rounding type, and film standards: what a time source asks
// of the host.
//
// A rate kind with bit 2 and without bit 4 asks for the sound's sample rate (the first stream of
// the media's "audio" list); every other kind asks for the video frame rate, the media's
// "framebase" and "ntscrate" (30 and false when absent).
#include <cmath>

#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

bool AsksSampleRate(int32_t kind) {
  return (kind & kQVRateAudio) != 0 && (kind & kQVRateVideo) == 0;
}

QVDictInt* DictEntry(QVDictInt* list, int32_t index) {
  const Value* v = ListEntry(list, index);
  return (v != nullptr && v->type == kQVTypeDict) ? static_cast<QVDictInt*>(v->ref) : nullptr;
}

int32_t FileRate(QVFileRec* file, int32_t kind, double* rate, uint8_t* ntsc) {
  QVDictInt* props = FileRecordProps(file);
  double found = 0.0;
  bool drop = false;
  if (AsksSampleRate(kind)) {
    if (!ReadDouble(DictEntry(NodeAt(props, "audio"), 1), "sampleRate", &found)) {
      return kQVErrAbsent;
    }
  } else {
    int32_t base = 30;
    ReadInt32(props, "framebase", &base);
    ReadBool(props, "ntscrate", &drop);
    found = base;
  }
  if (rate != nullptr) *rate = found;
  if (ntsc != nullptr) *ntsc = drop ? 1 : 0;
  return kQVNoErr;
}

// The first media file the clip plays: its own, else that of its first item with one, video
// tracks before audio tracks; borrowed, or none.
QVFileRec* ClipMediaFile(QVDictInt* clip) {
  if (const Value* v = ValueAt(clip, "file");
      v != nullptr && v->type == kQVTypeFileRec && IsFileRecord(v->ref)) {
    return static_cast<QVFileRec*>(v->ref);
  }
  for (const char* kind : {"vidm", "audm"}) {
    QVDictInt* tracks = NodeAt(NodeAt(NodeAt(clip, "media"), kind), "track");
    for (int32_t t = 1; DictEntry(tracks, t) != nullptr; ++t) {
      QVDictInt* items = NodeAt(DictEntry(tracks, t), "clip");
      for (int32_t i = 1; DictEntry(items, i) != nullptr; ++i) {
        if (QVFileRec* file = ItemMediaFile(DictEntry(items, i))) return file;
      }
    }
  }
  return nullptr;
}

}  // namespace

int32_t ClipGetRate(QVDictInt* clip, const QVItemSpec* spec, int32_t, double* rate, uint8_t* ntsc,
                    int32_t kind) {
  return Guarded("QVClipGetRate", [&] {
    if (!IsNode(clip)) return int32_t{kQVErrBadArgument};
    QVFileRec* file = nullptr;
    if (spec != nullptr) {
      QVDictInt* item = kClipSuite.GetItemAtSpec(clip, spec);
      if (item == nullptr) return int32_t{kQVErrNoItem};
      file = ItemMediaFile(item);
      QVMemoryPtrRelease(item);
    } else {
      file = ClipMediaFile(clip);
    }
    if (file != nullptr) return FileRate(file, kind, rate, ntsc);
    if (AsksSampleRate(kind)) return int32_t{kQVErrAbsent};
    int32_t base = 30;
    bool drop = false;
    ReadInt32(clip, "framebase", &base);
    ReadBool(clip, "ntscrate", &drop);
    if (rate != nullptr) *rate = base;
    if (ntsc != nullptr) *ntsc = drop ? 1 : 0;
    return int32_t{kQVNoErr};
  });
}

int32_t ClipItemGetRate(QVDictInt* item, int32_t, double* rate, uint8_t* ntsc, int32_t kind) {
  return Guarded("QVClipItemGetRate", [&] {
    if (!IsNode(item)) return int32_t{kQVErrBadArgument};
    QVFileRec* file = ItemMediaFile(item);
    return file == nullptr ? int32_t{kQVErrAbsent} : FileRate(file, kind, rate, ntsc);
  });
}

int32_t TimecodeGetForClipItem(QVDictInt* item, int32_t, QVTimecodeRec* record, int32_t, int32_t) {
  return Guarded("QVTimecodeGetForClipItem", [&] {
    if (!IsNode(item) || record == nullptr) return int32_t{kQVErrBadArgument};
    QVFileRec* file = ItemMediaFile(item);
    if (file == nullptr) return int32_t{kQVErrAbsent};
    *record = FileRecordTimecode(file);
    return int32_t{kQVNoErr};
  });
}

double TimeConvertBetweenRates(double value, double from_rate, double to_rate, int32_t rounding) {
  return Guarded("QVTimeConvertBetweenRates", [&] {
    if (!(from_rate > 0.0) || !(to_rate > 0.0)) return value;
    const double scaled = value * to_rate / from_rate;
    switch (rounding) {
      case kQVRoundNearest:
        return std::round(scaled);
      case kQVRoundDown:
        return std::floor(scaled);
      case kQVRoundUp:
        return std::ceil(scaled);
      default:
        return scaled;
    }
  });
}

int32_t TimecodeBaseGetFlags(int32_t) { return 0; }

int32_t FilmStandardGetAttributes(int32_t standard, uint8_t* frames_per_foot,
                                  uint8_t* perforations_per_frame, uint8_t* reserved1,
                                  uint8_t* reserved2, uint8_t* reserved3, uint8_t* reserved4,
                                  char** name) {
  return Guarded("QVFilmStandardGetAttributes", [&] {
    struct Standard {
      int32_t id;
      uint8_t frames_per_foot;
      uint8_t perforations;
      const char* name;
    };
    static constexpr Standard kStandards[] = {
        {kQVFilm35mm4Perf, 16, 4, "35 mm 4-perf"},
        {kQVFilm35mm3Perf, 21, 3, "35 mm 3-perf"},
        {kQVFilm16mm, 40, 1, "16 mm"},
    };
    for (const Standard& s : kStandards) {
      if (s.id != standard) continue;
      if (name != nullptr) {
        *name = NewHostString(s.name);
        if (*name == nullptr) return int32_t{kQVErrMemory};
      }
      if (frames_per_foot != nullptr) *frames_per_foot = s.frames_per_foot;
      if (perforations_per_frame != nullptr) *perforations_per_frame = s.perforations;
      for (uint8_t* reserved : {reserved1, reserved2, reserved3, reserved4}) {
        if (reserved != nullptr) *reserved = 0;
      }
      return int32_t{kQVNoErr};
    }
    return int32_t{kQVErrBadArgument};
  });
}

}  // namespace kvh
