// Timecode counting and the timecode suite. Labels are counted exactly as
// the list engine counts them: plainly at 24 and 25, and at 30 and 60 with
// drop-frame numbering when asked (the labels 00 and 01, or 00 to 03 at 60,
// skipped at every minute not divisible by ten).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {

namespace {

// Larger counts than a year at 60 fps are no timecode; they are left alone.
constexpr double kLargestCount = 60.0 * 3600 * 24 * 366;

int64_t DroppedPerMinute(int32_t fps) { return fps == 60 ? 4 : 2; }

bool Drops(int32_t fps, bool drop) { return drop && (fps == 30 || fps == 60); }

struct BaseRow {
  int32_t base;
  int32_t rate;  // counting rate
  bool ntsc;
};
constexpr std::size_t kBaseCount = 7;
// Time bases of time values.
constexpr std::array<BaseRow, kBaseCount> kBases = {{
    {24, 24, false},   // film
    {25, 25, false},   // PAL
    {30, 30, false},   // 30 fps
    {60, 60, false},   // 60 fps
    {2398, 24, true},  // 23.976
    {2997, 30, true},  // 29.97
    {5994, 60, true},  // 59.94
}};

const BaseRow* FindBase(int32_t base) {
  for (const BaseRow& r : kBases) {
    if (r.base == base) return &r;
  }
  return nullptr;
}

// The base of a time value for a counting rate and NTSC flag.
int32_t TimeBaseOf(int32_t rate, bool ntsc) {
  if (!ntsc) return rate;
  for (const BaseRow& r : kBases) {
    if (r.ntsc && r.rate == rate) return r.base;
  }
  return rate;
}

// Frames per second of a base, 2997 counting 30000/1001.
double RealRate(int32_t base) {
  const BaseRow* r = FindBase(base);
  if (r == nullptr) return base > 0 ? base : 0.0;
  return r->ntsc ? r->rate * 1000.0 / 1001.0 : r->rate;
}

// Relabels a count read at one numbering as the count of the same label at
// the other; the fraction of a frame stays.
double Relabel(double frames, int32_t rate, bool from_drop, bool to_drop) {
  if (frames > kLargestCount) return frames;
  const double whole = std::floor(frames);
  const double fraction = frames - whole;
  const Label l = FramesToLabel(static_cast<int64_t>(whole), rate, from_drop);
  return static_cast<double>(LabelToFrames(l.h, l.m, l.s, l.f, rate, to_drop)) + fraction;
}

// ---------------------------------------------------------------------------
// Suite.

int32_t GetForClip(QVDictInt* clip, const QVItemSpec* spec, int32_t base, QVTimecodeRec* record,
                   int32_t, int32_t) {
  return Guarded("QVTimecodeGetForClip", [&] {
    if (record == nullptr) return int32_t{kQVErrBadArgument};
    return ClipTimecode(clip, spec, base, record);
  });
}

int32_t SetForClip(QVDictInt* clip, int32_t, int32_t, const QVTimecodeRec* record, int32_t,
                   int32_t flags) {
  return Guarded("QVTimecodeSetForClip", [&] {
    if (!IsNode(clip)) return int32_t{kQVErrBadArgument};
    const int32_t key = InternKey("startTimecode");
    if (record == nullptr) {
      if ((flags & kQVTimecodeResetToMedia) == 0) return int32_t{kQVErrBadArgument};
      for (std::size_t i = 0; i < clip->entries.size(); ++i) {
        if (clip->entries[i].key != key) continue;
        TouchNode(clip);
        Value old = clip->entries[i].value;
        clip->entries.erase(clip->entries.begin() + static_cast<std::ptrdiff_t>(i));
        ReleaseValue(old);
        break;
      }
      return int32_t{kQVNoErr};
    }
    QVDictInt* node = NewNode(false, 0);
    if (node == nullptr) return int32_t{kQVErrMemory};
    const struct {
      const char* key;
      Value value;
    } fields[] = {
        {"frames", MakeDoubleValue(kQVTypeFloat64, record->frames)},
        {"timeBase", MakeIntValue(kQVTypeInt32, record->timeBase)},
        {"ntsc", MakeIntValue(kQVTypeBool, record->ntsc)},
        {"frameBase", MakeIntValue(kQVTypeInt32, record->frameBase)},
        {"format", MakeIntValue(kQVTypeInt32, record->displayFormat)},
        {"filmStandard", MakeIntValue(kQVTypeInt32, record->filmStandard)},
    };
    for (const auto& f : fields) {
      if (const int32_t err = PutValue(node, InternKey(f.key), false, f.value)) {
        QVMemoryPtrRelease(node);
        return err;
      }
    }
    Value v = MakeNodeValue(node);
    const int32_t err = PutValue(clip, key, false, v);
    if (err != kQVNoErr) ReleaseValue(v);
    return err;
  });
}

int32_t GetForFile(QVFileRec* file, int32_t, QVTimecodeRec* record, void* out, int32_t flags) {
  return Guarded("QVTimecodeGetForFile", [&] {
    if (!IsFileRecord(file)) return int32_t{kQVErrBadArgument};
    if (record != nullptr) *record = FileRecordTimecode(file);
    if (out == nullptr) return int32_t{kQVNoErr};
    if ((flags & kQVTimecodeWantReel) != 0) {
      char** reel = static_cast<char**>(out);
      *reel = nullptr;
      const std::string* name = FileRecordReel(file);
      if (name == nullptr) return int32_t{kQVErrAbsent};
      *reel = NewHostString(*name);
      return *reel == nullptr ? int32_t{kQVErrMemory} : int32_t{kQVNoErr};
    }
    *static_cast<int32_t*>(out) = 0;  // the tag QVTimecodeSetForClip accepts
    return int32_t{kQVNoErr};
  });
}

int32_t SetForFile(QVFileRec* file, int32_t, const QVTimecodeRec* record, const char* reel,
                   int32_t) {
  return Guarded("QVTimecodeSetForFile", [&] {
    if (!IsFileRecord(file)) return int32_t{kQVErrBadArgument};
    SetFileRecordTimecode(file, record, reel);
    return int32_t{kQVNoErr};
  });
}

int32_t ToTime(const QVTimecodeRec* record, QVTimeValue* value, int32_t) {
  return Guarded("QVTimecodeToTime", [&] {
    if (record == nullptr || value == nullptr) return int32_t{kQVErrBadArgument};
    *value = TimeFromTimecode(*record);
    return int32_t{kQVNoErr};
  });
}

int32_t FromFrames(const QVTimeValue* value, QVTimecodeRec* record, int32_t) {
  return Guarded("QVTimecodeFromFrames", [&] {
    if (record == nullptr || value == nullptr) return int32_t{kQVErrBadArgument};
    QVTimecodeRec r{};
    r.frames = value->frames;
    r.timeBase = CountingRate(value->base);
    r.ntsc = IsNtscBase(value->base) ? 1 : 0;
    r.frameBase = r.timeBase;
    r.displayFormat = value->drop != 0 ? (r.timeBase == 60 ? kQVTimecodeDrop60 : kQVTimecodeDrop)
                                       : kQVTimecodeNonDrop;
    r.filmStandard = -1;
    *record = r;
    return int32_t{kQVNoErr};
  });
}

bool ConvertsNtsc(int32_t rate, int32_t drop) {
  return drop != 0 && (rate == 30 || rate == 60 || rate == 2997 || rate == 5994);
}

double ConvertToNTSC(double frames, int32_t rate, int32_t drop) {
  return Guarded("QVTimeConvertToNTSC", [&] {
    if (!ConvertsNtsc(rate, drop) || !std::isfinite(frames) || frames < 0) return frames;
    return Relabel(frames, CountingRate(rate), false, true);
  });
}

double ConvertFromNTSC(double frames, int32_t rate, int32_t drop) {
  return Guarded("QVTimeConvertFromNTSC", [&] {
    if (!ConvertsNtsc(rate, drop) || !std::isfinite(frames) || frames < 0) return frames;
    return Relabel(frames, CountingRate(rate), true, false);
  });
}

// "HH:MM:SS:FF" with ':', ';', '.' or ',' between the fields.
int32_t TextToFrames(const char* text, double* frames, int32_t fps, int32_t drop, int32_t, int32_t,
                     int32_t* semicolon) {
  return Guarded("QVTimecodeTextToFrames", [&] {
    if (text == nullptr || frames == nullptr || fps <= 0) return int32_t{kQVErrBadArgument};
    int64_t field[4] = {};
    int n = 0;
    bool used_semicolon = false;
    const char* p = text;
    while (*p == ' ') ++p;
    while (n < 4) {
      if (*p < '0' || *p > '9') return int32_t{kQVErrBadArgument};
      int64_t v = 0;
      int digits = 0;
      while (*p >= '0' && *p <= '9') {
        if (++digits > 4) return int32_t{kQVErrBadArgument};
        v = v * 10 + (*p - '0');
        ++p;
      }
      field[n++] = v;
      if (n == 4) break;
      if (*p != ':' && *p != ';' && *p != '.' && *p != ',') return int32_t{kQVErrBadArgument};
      if (*p == ';') used_semicolon = true;
      ++p;
    }
    while (*p == ' ' || *p == '\r' || *p == '\n') ++p;
    if (*p != '\0') return int32_t{kQVErrBadArgument};
    if (field[1] > 59 || field[2] > 59 || field[3] >= fps) return int32_t{kQVErrBadArgument};
    *frames = static_cast<double>(
        ExistingLabelToFrames(field[0], field[1], field[2], field[3], fps, drop != 0));
    if (semicolon != nullptr) *semicolon = used_semicolon ? 1 : 0;
    return int32_t{kQVNoErr};
  });
}

int32_t GetTimebase(int32_t time_base, int32_t* rate, uint8_t* ntsc) {
  return Guarded("QVTimecodeGetTimebase", [&] {
    if (rate != nullptr) *rate = CountingRate(time_base);
    if (ntsc != nullptr) *ntsc = IsNtscBase(time_base) ? 1 : 0;
    return int32_t{kQVNoErr};
  });
}

int32_t TimebaseIsNTSC(int32_t, int32_t ntsc) {
  return Guarded("QVTimebaseIsNTSC", [&] { return int32_t{ntsc != 0}; });
}

int32_t ToText(QVDictInt* sequence, int32_t, int32_t, double t, char** text, int32_t) {
  return Guarded("QVTimecodeToText", [&] {
    if (text == nullptr) return int32_t{kQVErrBadArgument};
    QVTimecodeRec r{};
    if (const int32_t err = ClipTimecode(sequence, nullptr, kQVTimecodeOfClip, &r)) return err;
    const bool drop = r.displayFormat == kQVTimecodeDrop || r.displayFormat == kQVTimecodeDrop60;
    *text = NewHostString(LabelText(WholeFrames(r.frames + t), r.timeBase, drop));
    return *text == nullptr ? int32_t{kQVErrMemory} : int32_t{kQVNoErr};
  });
}

int32_t ConvertRate(const QVTimeValue* from, QVTimeValue* to) {
  return Guarded("QVTimeConvertRate", [&] {
    if (from == nullptr || to == nullptr) return int32_t{kQVErrBadArgument};
    const double a = RealRate(from->base);
    const double b = RealRate(to->base);
    if (a <= 0.0 || b <= 0.0) return int32_t{kQVErrBadArgument};
    to->frames = std::round(from->frames * b / a);
    return int32_t{kQVNoErr};
  });
}

}  // namespace

int64_t LabelToFrames(int64_t h, int64_t m, int64_t s, int64_t f, int32_t fps, bool drop) {
  const int64_t plain = ((h * 60 + m) * 60 + s) * fps + f;
  if (!Drops(fps, drop)) return plain;
  const int64_t minutes = h * 60 + m;
  return plain - DroppedPerMinute(fps) * (minutes - minutes / 10);
}

int64_t ExistingLabelToFrames(int64_t h, int64_t m, int64_t s, int64_t f, int32_t fps, bool drop) {
  // Drop-frame numbering skips the first labels of every minute but each tenth: a user or a file
  // naming one means the picture from there on, the next label the count has, never the last
  // frames of the minute before.
  if (Drops(fps, drop) && s == 0 && m % 10 != 0) f = std::max(f, DroppedPerMinute(fps));
  return LabelToFrames(h, m, s, f, fps, drop);
}

Label FramesToLabel(int64_t frames, int32_t fps, bool drop) {
  if (fps <= 0) return {0, 0, 0, 0};
  int64_t f = frames < 0 ? 0 : frames;
  if (Drops(fps, drop)) {
    const int64_t d = DroppedPerMinute(fps);
    const int64_t per_minute = int64_t{fps} * 60 - d;
    const int64_t per_ten = per_minute * 10 + d;
    const int64_t tens = f / per_ten;
    const int64_t rest = f % per_ten;
    f += d * 9 * tens;
    if (rest > d) f += d * ((rest - d) / per_minute);
  }
  Label l;
  l.f = f % fps;
  l.s = (f / fps) % 60;
  l.m = (f / (int64_t{fps} * 60)) % 60;
  l.h = f / (int64_t{fps} * 3600);
  return l;
}

int64_t WholeFrames(double frames) {
  if (!std::isfinite(frames) || frames < 0 || frames > kLargestCount) return 0;
  return static_cast<int64_t>(frames);
}

std::string LabelText(int64_t frames, int32_t fps, bool drop) {
  const Label l = FramesToLabel(frames, fps, drop);
  char b[48];
  std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld%c%02lld", static_cast<long long>(l.h),
                static_cast<long long>(l.m), static_cast<long long>(l.s),
                Drops(fps, drop) ? ';' : ':', static_cast<long long>(l.f));
  return b;
}

int32_t CountingRate(int32_t base) {
  const BaseRow* r = FindBase(base);
  return r == nullptr ? base : r->rate;
}

bool IsNtscBase(int32_t base) {
  const BaseRow* r = FindBase(base);
  return r != nullptr && r->ntsc;
}

QVTimeValue TimeFromTimecode(const QVTimecodeRec& record) {
  QVTimeValue v{};
  v.frames = record.frames;
  v.base = TimeBaseOf(record.timeBase, record.ntsc != 0);
  v.drop = (record.displayFormat == kQVTimecodeDrop || record.displayFormat == kQVTimecodeDrop60)
               ? 1
               : 0;
  return v;
}

const QVTimecodeSuite kTimecodeSuite = {
    .structSize = sizeof(QVTimecodeSuite),
    // The start timecode of a clip, sequence, item or their media.
    .GetForClip = GetForClip,
    // The start timecode of a clip or sequence.
    .SetForClip = SetForClip,
    // A media file's start timecode, or its reel name with flag 0x10.
    .GetForFile = GetForFile,
    // A media file's start timecode and reel name.
    .SetForFile = SetForFile,
    // A timecode record as a time value.
    .ToTime = ToTime,
    // A time value as a timecode record.
    .FromFrames = FromFrames,
    // Frames relabelled for the 1000/1001 rate; other rates unchanged.
    .ConvertToNTSC = ConvertToNTSC,
    // The way back; other rates unchanged.
    .ConvertFromNTSC = ConvertFromNTSC,
    // ":", ";", "." or "," between the fields.
    .TextToFrames = TextToFrames,
    // A time base as rate and NTSC flag.
    .GetTimebase = GetTimebase,
    // True for the 1000/1001 rates.
    .TimebaseIsNTSC = TimebaseIsNTSC,
    // A time on the sequence as its timecode text.
    .ToText = ToText,
    // A time value counted again at another base.
    .ConvertRate = ConvertRate,
    // The rate (29.97 for NTSC 30) and display format of an item's timecode.
    .GetFormatForClipItem = GetFormatForClipItem,
    // The display format of the timecode of the item at spec.
    .GetForClipAtSpec = GetForClipAtSpec,
    // The start timecode of the media an item plays; 34 when it plays none.
    .GetForClipItem = TimecodeGetForClipItem,
    // Scaled by to / from and rounded by type; unchanged for a rate not above 0.
    .ConvertBetweenRates = TimeConvertBetweenRates,
    // 0 for every kind.
    .BaseGetFlags = TimecodeBaseGetFlags,
    // 35 mm 4-perf and 3-perf, 16 mm; 47 for another.
    .FilmStandardGetAttributes = FilmStandardGetAttributes,
};

}  // namespace kvh
