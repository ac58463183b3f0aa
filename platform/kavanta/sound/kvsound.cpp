// The host's audio side and the space calls of an export: time to whole
// samples, render contexts (which keep the media of their range open), an
// item's media (AIFF, WAV, a movie's PCM sound, read a window at a time by
// kvsoundsource.cpp) at
// its speed and in its direction, with its levels applied and handed out as
// big-endian PCM, or copied as they are where nothing changes (an item whose
// speed a render cannot follow is left silent and named in an error alert),
// a nested sequence item's mix of its sequence's audio
// items, unexportable media, callback objects of the save dialog's options
// button, free space and maximum file size (settings for tests), and the
// defaults of the reader.
#include "platform/kavanta/sound/kvsound.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/sound/kvsound_room.h"
#include "platform/kavanta/sound/kvsoundsource.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

// ---------------------------------------------------------------------------
// Settings.

kv::host::SoundSettings& Settings() { return TheSound().settings; }

void TellErrorAlert(const std::string& text) {
  if (const std::optional<SoundLends>& lent = TheSound().lends; lent && lent->error_alert) {
    lent->error_alert(text);
  }
}

// ---------------------------------------------------------------------------
// Time to samples.

constexpr double kExactLimit = 9007199254740992.0;  // 2^53: whole doubles are exact below

bool IsWhole(double x) {
  return std::isfinite(x) && std::floor(x) == x && std::fabs(x) < kExactLimit;
}

// floor(a / b) for b > 0.
__int128 FloorDiv(__int128 a, __int128 b) {
  __int128 q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

double WholeSamples(double frames, int32_t frame_base, int32_t ntsc, double rate) {
  if (frame_base <= 0 || !(rate > 0.0) || !std::isfinite(frames) || !std::isfinite(rate)) {
    return 0.0;
  }
  const int64_t scale = ntsc != 0 ? 1001 : 1000;
  const int64_t den = static_cast<int64_t>(frame_base) * 1000;
  if (IsWhole(frames) && IsWhole(rate)) {
    const __int128 num =
        static_cast<__int128>(static_cast<int64_t>(frames)) * static_cast<int64_t>(rate) * scale;
    return static_cast<double>(FloorDiv(num, den));
  }
  // Fractional frames or rates: the same rule in the widest floating type.
  const long double v = static_cast<long double>(frames) * static_cast<long double>(rate) *
                        static_cast<long double>(scale) / static_cast<long double>(den);
  return static_cast<double>(std::floor(v));
}

double TimeToSamples(double frames, int32_t frame_base, int32_t ntsc, float rate, double offset,
                     int32_t) {
  return Guarded("QVSoundTimeToSamples",
                 [&] { return WholeSamples(frames + offset, frame_base, ntsc, rate); });
}

// ---------------------------------------------------------------------------
// Render contexts.

constexpr uint32_t kMixerMagic = 0x4B564D58u;  // "KVMX"

struct Mixer {
  uint32_t magic = kMixerMagic;
  QVSoundFormatRec format{};  // the output format
  QVDictInt* sequence = nullptr;
  bool in_range = false;
  double first = 0.0;
  double end = 0.0;
  // The media the range reads, kept open between chunks.
  SourceCache sources;
  // Rendering a sequence's outputs: the level, the mode and the range that
  // QVSoundMixerSetRange set (samples and layout of the renders).
  float gain = 1.0f;
  int32_t mode = 0;
  bool has_range = false;
  uint32_t range_channels = 0;
  uint32_t range_bits = 0;
  int32_t range_output = 0;
  // The sums of a render, kept between the chunks of a range so that each chunk does not
  // allocate (and fault in) buffers of its own.
  std::vector<int64_t> acc;
  std::vector<int64_t> one;
  // The items whose sound its renders left silent, each told of once.
  std::vector<const QVDictInt*> told;
  // The items whose renders played past where their media hold sound, and how many samples.
  std::vector<std::pair<const QVDictInt*, int64_t>> missing;
};

Mixer* AsMixer(const void* p) {
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(Mixer)) return nullptr;
  auto* m = static_cast<Mixer*>(const_cast<void*>(p));
  return m->magic == kMixerMagic ? m : nullptr;
}

void CloseMedia(Mixer* m) { m->sources.Clear(); }

void DestroyMixer(void* block) {
  auto* m = static_cast<Mixer*>(block);
  CloseMedia(m);
  QVMemoryPtrRelease(m->sequence);
  m->magic = 0;
  m->~Mixer();
}

bool FormatUsable(const QVSoundFormatRec& f) {
  return (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32) && f.channels >= 1 &&
         f.channels <= 8;
}

int32_t MixerCreate(QVDictInt* sequence, QVSoundMixer** mixer, const QVSoundFormatRec* format,
                    int32_t, int32_t, int32_t) {
  return Guarded("QVSoundMixerCreate", [&] {
    if (mixer == nullptr) return int32_t{kQVErrBadArgument};
    *mixer = nullptr;
    if (format == nullptr || !FormatUsable(*format) || !(format->rate > 0.0)) {
      return int32_t{kQVErrBadArgument};
    }
    if (sequence != nullptr && !IsNode(sequence)) return int32_t{kQVErrBadArgument};
    void* block = QVMemoryPtrCreate(sizeof(Mixer), DestroyMixer, 0, 0, -1);
    if (block == nullptr) return int32_t{kQVErrMemory};
    auto* m = new (block) Mixer{};
    m->format = *format;
    if (sequence != nullptr) m->sequence = static_cast<QVDictInt*>(QVMemoryPtrUse(sequence));
    *mixer = reinterpret_cast<QVSoundMixer*>(m);
    return int32_t{kQVNoErr};
  });
}

int32_t MixerEndRange(QVSoundMixer* mixer) {
  return Guarded("QVSoundMixerEndRange", [&] {
    Mixer* m = AsMixer(mixer);
    if (m == nullptr) return int32_t{kQVErrBadArgument};
    m->in_range = false;
    CloseMedia(m);
    return int32_t{kQVNoErr};
  });
}

int32_t RenderPrepare(QVSoundMixer* mixer, double first, double end, const QVSoundFormatRec* format,
                      int32_t) {
  return Guarded("QVSoundRenderPrepare", [&] {
    Mixer* m = AsMixer(mixer);
    if (m == nullptr || !std::isfinite(first) || !std::isfinite(end) || end < first) {
      return int32_t{kQVErrBadArgument};
    }
    if (format != nullptr) {
      if (!FormatUsable(*format)) return int32_t{kQVErrBadArgument};
      m->format.bits = format->bits;
      m->format.channels = format->channels;
      if (format->rate > 0.0) m->format.rate = format->rate;
    }
    CloseMedia(m);
    m->in_range = true;
    m->first = first;
    m->end = end;
    return int32_t{kQVNoErr};
  });
}

// ---------------------------------------------------------------------------
// Reading an item's media.

// The media file an item plays: its path, or "" when it has none on disk
// (offline media, generated items, nested sequences).
std::string MediaPath(QVDictInt* item) {
  const Value* v = ValueAt(item, "file");
  if (v == nullptr || v->type != kQVTypeFileRec || !IsFileRecord(v->ref)) return {};
  auto* file = static_cast<QVFileRec*>(v->ref);
  QVDictInt* props = FileRecordProps(file);
  bool offline = false;
  if (props != nullptr && ReadBool(props, "offline", &offline) && offline) return {};
  if (FileRecordMediaKind(file) != 0) return {};
  return FileRecordPath(file);
}

// ---------------------------------------------------------------------------
// Levels.

// The item's volume over its time line: keyframes when it has a non-empty
// list, else its constant value (1.0 when it has none).
struct Levels {
  std::vector<std::pair<double, double>> points;
  float constant = 1.0f;
};

// The parameter under key ("volume", "pan") of the item: its keyframes, else its constant, else
// fallback.
Levels ReadParameter(QVDictInt* item, const char* key, float fallback) {
  Levels l;
  l.constant = fallback;
  QVDictInt* parameter = NodeAt(item, key);
  if (parameter == nullptr) return l;
  double value = fallback;
  if (ReadDouble(parameter, "value", &value)) l.constant = static_cast<float>(value);
  if (QVDictInt* list = NodeAt(parameter, "keyframe"); list != nullptr)
    l.points = KeyframePoints(list);
  return l;
}

Levels ReadLevels(QVDictInt* item) { return ReadParameter(item, "volume", 1.0f); }

float LevelAt(const Levels& l, double t) {
  if (l.points.empty()) return l.constant;
  return static_cast<float>(KeyframeLevelAt(l.points, t));
}

// ---------------------------------------------------------------------------
// Output.

void PutSample(unsigned char* dst, int64_t value32, uint32_t bits) {
  const int64_t v = value32 >> (32 - bits);  // arithmetic: floor to the output width
  for (uint32_t i = 0; i < bits / 8; ++i) {
    dst[i] = static_cast<unsigned char>((static_cast<uint64_t>(v) >> (bits - 8 - 8 * i)) & 0xFF);
  }
}

int64_t Clamp32(long double v) {
  constexpr long double lo = std::numeric_limits<int32_t>::min();
  constexpr long double hi = std::numeric_limits<int32_t>::max();
  if (!(v >= lo)) return static_cast<int64_t>(lo);
  if (v > hi) return static_cast<int64_t>(hi);
  return std::llround(v);
}

// Writes sums of a render as output samples: each clipped to 32 bits, scaled by gain, and its
// high bits kept. The common layouts at level 1 in loops of their own.
void PutSums(const std::vector<int64_t>& sums, float gain, uint32_t bits, unsigned char* out) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  const std::size_t n = sums.size();
  if (gain == 1.0f && bits == 16) {
    for (std::size_t j = 0; j < n; ++j) {
      const int64_t v = std::clamp(sums[j], lo, hi) >> 16;
      out[2 * j] = static_cast<unsigned char>(v >> 8);
      out[2 * j + 1] = static_cast<unsigned char>(v);
    }
    return;
  }
  if (gain == 1.0f && bits == 24) {
    for (std::size_t j = 0; j < n; ++j) {
      const int64_t v = std::clamp(sums[j], lo, hi) >> 8;
      out[3 * j] = static_cast<unsigned char>(v >> 16);
      out[3 * j + 1] = static_cast<unsigned char>(v >> 8);
      out[3 * j + 2] = static_cast<unsigned char>(v);
    }
    return;
  }
  const std::size_t bytes = bits / 8;
  for (std::size_t j = 0; j < n; ++j) {
    const int64_t clipped = std::clamp(sums[j], lo, hi);
    const int64_t v = gain != 1.0f ? Clamp32(static_cast<long double>(clipped) * gain) : clipped;
    PutSample(out + j * bytes, v, bits);
  }
}

constexpr int64_t kBlock = 4096;  // output samples decoded at a time
// Media frames decoded at a time at most: the block shrinks for media far
// faster than the output, and media more than this many times faster are
// refused rather than decoded in unbounded pieces.
constexpr int64_t kMaxSpan = 65536;

bool Enabled(QVDictInt* item) {
  bool on = true;
  return !ReadBool(item, "enable", &on) || on;
}

// How a render reads: the output's rate and time line, the levels flag and
// the channels it writes.
struct RenderShape {
  float rate = 0.0f;
  int32_t ntsc = 0;
  int32_t frame_base = 0;
  bool levels = false;
  uint32_t channels = 1;
  // A stereo mix of a sequence: each item placed between the two channels by its pan.
  bool pan = false;
  // The items already told of as left silent (null: tell of each every time).
  std::vector<const QVDictInt*>* told = nullptr;
  // Where the samples each item played past its media's ends are counted (null: nowhere).
  std::vector<std::pair<const QVDictInt*, int64_t>>* missing = nullptr;
};

// Counts n more samples the item played where its media hold no sound.
void CountMissing(QVDictInt* item, const RenderShape& r, int64_t n) {
  if (r.missing == nullptr || n <= 0) return;
  for (auto& [counted, samples] : *r.missing) {
    if (counted != item) continue;
    samples += n;
    return;
  }
  r.missing->emplace_back(item, n);
}

// How an item's media play against its time line: at its speed (media time = speed × item
// time), or backwards from its out point down to its in point, the media its item time [in, out)
// shows forward played in the other order.
struct Playback {
  long double speed = 1.0L;
  bool reverse = false;
  // Reversed: the output sample (at the render's rate, on the item's time line) of in + out - 1,
  // about which the item's time is turned.
  int64_t turn = 0;
  bool Plain() const { return speed == 1.0L && !reverse; }
};

Playback PlaybackOf(QVDictInt* item, const RenderShape& r) {
  Playback pb;
  pb.speed = static_cast<long double>(ItemSpeed(item));
  pb.reverse = ItemReversed(item);
  if (pb.reverse) {
    const auto samples = [&](const char* key) {
      return static_cast<int64_t>(WholeSamples(DoubleOr(item, key, 0.0), r.frame_base, r.ntsc,
                                               static_cast<double>(r.rate)));
    };
    pb.turn = samples("in") + samples("out") - 1;
  }
  return pb;
}

// The sound of an item a render cannot play as the item shows it is left silent, and the user is
// told once which item it is: the command that rendered is done with warnings.
void TellSilent(QVDictInt* item, const RenderShape& r, const char* why) {
  if (r.told != nullptr) {
    if (std::find(r.told->begin(), r.told->end(), item) != r.told->end()) return;
    r.told->push_back(item);
  }
  const char* name = ReadText(item, "name");
  TellErrorAlert("The sound of \"" + std::string(name != nullptr ? name : "") +
                 "\" is left silent in this render: " + why + ".");
}

// Why a render cannot play the item's sound at its speed and direction, or null when it can.
const char* SpeedUnplayable(QVDictInt* item, bool nested) {
  bool variable = false;
  if (ReadBool(item, "variableSpeed", &variable) && variable) {
    return "its speed varies along the item";
  }
  if (nested && (ItemSpeed(item) != 1.0f || ItemReversed(item))) {
    return "a nested sequence is not played at another speed or backwards";
  }
  if (!(ItemSpeed(item) > 0.0f) || !std::isfinite(ItemSpeed(item))) return "it has no speed";
  return nullptr;
}

// Nested sequences deeper than this are refused: a sequence that nests
// itself, directly or through others, would otherwise never end.
constexpr int32_t kMaxNesting = 8;

// The sequence a nested-sequence item plays, or null (borrowed).
QVDictInt* NestedSequence(QVDictInt* item) {
  QVDictInt* clip = NodeAt(item, "clip");
  return clip != nullptr && ItemSubtype(clip) == kSubtypeSequence ? clip : nullptr;
}

int32_t AddItem(QVDictInt* item, int64_t start, int64_t count, const RenderShape& r,
                SourceCache* sources, int32_t depth, int64_t* acc);
int32_t AddTracks(QVDictInt* sequence, int64_t start, int64_t count, const RenderShape& r,
                  SourceCache* sources, int32_t depth, const std::function<bool(int32_t)>& take,
                  int64_t* acc);

// True when the render hands the media's samples on as they are: at the output's rate, at its
// own speed, forward, at level 1 (or without levels).
bool Unscaled(const SoundSource& src, const RenderShape& r, const Levels& lv, const Playback& pb) {
  return pb.Plain() && static_cast<long double>(src.rate()) == static_cast<long double>(r.rate) &&
         (!r.levels || (lv.points.empty() && lv.constant == 1.0f));
}

// Adds count samples of the item's media from item sample start (on its time line, at the
// output's rate) into acc (count × channels values at 32-bit scale), played at its speed and in
// its direction, its levels applied.
int32_t AddMedia(QVDictInt* item, int64_t start, int64_t count, const RenderShape& r,
                 SourceCache* sources, int64_t* acc) {
  if (const char* why = SpeedUnplayable(item, false)) {
    TellSilent(item, r, why);
    return int32_t{kQVNoErr};
  }
  SoundSource* src = sources->Get(MediaPath(item));
  if (src == nullptr) return int32_t{kQVNoErr};  // silence
  const Playback pb = PlaybackOf(item, r);
  if (pb.reverse && r.frame_base <= 0) {
    TellSilent(item, r, "its in and out points have no frame rate to be placed at");
    return int32_t{kQVNoErr};
  }
  const uint32_t channels = r.channels;
  const Levels lv = r.levels ? ReadLevels(item) : Levels{};
  const int64_t media_channels = src->channels();
  const long double ratio =
      static_cast<long double>(src->rate()) / static_cast<long double>(r.rate);
  // The item time of a sample, to find its level: the inverse of
  // QVSoundTimeToSamples, one rounding from exact products.
  const double time_scale = static_cast<double>(r.frame_base) * 1000.0;
  const double sample_scale = static_cast<double>(r.rate) * (r.ntsc != 0 ? 1001.0 : 1000.0);

  if (ratio > static_cast<long double>(kMaxSpan / 2)) return int32_t{kQVErrGeneral};
  // The media frame that item sample p plays: base + step × p.
  const long double step = ratio * pb.speed * (pb.reverse ? -1.0L : 1.0L);
  const long double base = pb.reverse ? ratio * pb.speed * static_cast<long double>(pb.turn) : 0.0L;
  if (std::fabs(step) > static_cast<long double>(kMaxSpan / 2)) {
    TellSilent(item, r, "it plays its media faster than the render reads them");
    return int32_t{kQVNoErr};
  }
  // The samples of the range whose media frame lies outside what the file holds play silence:
  // a file shorter than its item. Counted from the positions the render reads, as it reads them.
  const auto position = [&](int64_t p) { return base + static_cast<long double>(p) * step; };
  const auto outside = [&](int64_t p) {
    const long double x = std::floor(position(p));
    return x < 0.0L || x >= static_cast<long double>(src->frames());
  };
  int64_t missing = 0;
  for (int64_t p = start; p < start + count; ++p) missing += outside(p) ? 1 : 0;
  CountMissing(item, r, missing);
  std::vector<int32_t> frames;
  const bool unscaled = Unscaled(*src, r, lv, pb);
  if (unscaled && media_channels == channels) {
    // Media at the output's rate and level 1 in the output's channels: the samples pass as they
    // are (each lies in the 32-bit range, so the general path's rounding and clipping would
    // leave it unchanged).
    frames.resize(static_cast<std::size_t>(std::min<int64_t>(count, kBlock) * channels));
    for (int64_t done = 0; done < count; done += kBlock) {
      const int64_t n = std::min<int64_t>(kBlock, count - done);
      if (!src->Read(start + done, n, frames.data())) return int32_t{kQVErrGeneral};
      int64_t* to = acc + done * channels;
      for (int64_t j = 0; j < n * static_cast<int64_t>(channels); ++j) to[j] += frames[j];
    }
    return int32_t{kQVNoErr};
  }
  std::vector<int64_t> mixed;  // per media frame and output channel
  int32_t result = kQVNoErr;
  const int64_t block = std::clamp<int64_t>(
      static_cast<int64_t>(kMaxSpan / std::max(std::fabs(step), 1.0L)) - 2, 1, kBlock);
  for (int64_t done = 0; done < count && result == kQVNoErr; done += block) {
    const int64_t n = std::min<int64_t>(block, count - done);
    const int64_t p0 = start + done;
    const long double ends[] = {position(p0), position(p0 + n - 1)};
    const auto media_first = static_cast<int64_t>(std::floor(std::min(ends[0], ends[1])));
    const auto media_last = static_cast<int64_t>(std::floor(std::max(ends[0], ends[1]))) + 1;
    const int64_t span = media_last - media_first + 1;
    frames.resize(static_cast<std::size_t>(span * media_channels));
    if (!src->Read(media_first, span, frames.data())) {
      result = kQVErrGeneral;
      break;
    }
    // Channels as the output has them: one mixed down, or the media's.
    mixed.assign(static_cast<std::size_t>(span * channels), 0);
    for (int64_t f = 0; f < span; ++f) {
      const int32_t* in = frames.data() + f * media_channels;
      if (channels == 1 && media_channels > 1) {
        int64_t sum = 0;
        for (int64_t c = 0; c < media_channels; ++c) sum += in[c];
        mixed[f] = sum / media_channels;
      } else {
        for (uint32_t c = 0; c < channels; ++c) {
          mixed[f * channels + c] = in[std::min<int64_t>(c, media_channels - 1)];
        }
      }
    }
    if (unscaled) {
      // Media at the output's rate and level 1: the samples pass as they are (each lies in the
      // 32-bit range, so the general path's rounding and clipping would leave it unchanged).
      const int64_t* from = mixed.data() + (p0 - media_first) * channels;
      int64_t* to = acc + done * channels;
      for (int64_t j = 0; j < n * static_cast<int64_t>(channels); ++j) to[j] += from[j];
      continue;
    }
    for (int64_t k = 0; k < n; ++k) {
      const int64_t p = p0 + k;
      const long double pos = position(p);
      const auto i = static_cast<int64_t>(std::floor(pos));
      const long double frac = pos - static_cast<long double>(i);
      const float gain =
          r.levels ? LevelAt(lv, static_cast<double>(p) * time_scale / sample_scale) : 1.0f;
      for (uint32_t c = 0; c < channels; ++c) {
        const int64_t a = mixed[(i - media_first) * channels + c];
        long double v = static_cast<long double>(a);
        if (frac != 0.0L) {
          const int64_t b = mixed[(i + 1 - media_first) * channels + c];
          v += static_cast<long double>(b - a) * frac;
        }
        if (r.levels) v *= static_cast<long double>(gain);
        acc[(done + k) * channels + c] += Clamp32(v);
      }
    }
  }
  return result;
}

// A fade of a clip over a transition beside it: from frame t0 to t1 of the sequence, its level
// rising from silence (in) or falling to it (out), along a straight line or, for a transition of
// equal power, along a quarter sine, so that two alike clips faded across each other keep their
// level or their power.
struct Fade {
  bool on = false;
  double t0 = 0.0;
  double t1 = 0.0;
  bool equal_power = false;
};

// The extent of the clip at index of a track's item list with the
// transitions beside it (a neighbouring transition holds the edge the item
// leaves at -1), its in point there, and its fades over those transitions.
struct Extent {
  double start = 0.0;
  double end = 0.0;
  double in = 0.0;
  Fade fade_in;
  Fade fade_out;
};

bool IsTransitionEntry(QVDictInt* item) {
  int32_t type = kQVItemTypeClip;
  return item != nullptr && ReadInt32(item, "type", &type) && type == kQVItemTypeTransition;
}

QVDictInt* ItemEntry(QVDictInt* items, int32_t index) {
  const Value* v = ListEntry(items, index);
  return (v != nullptr && v->type == kQVTypeDict) ? static_cast<QVDictInt*>(v->ref) : nullptr;
}

// The fade a transition gives the clips it joins: over its edges, of equal power when its
// effect is the host's cross-fade of +3 dB, else linear.
Fade FadeOf(QVDictInt* transition) {
  Fade f;
  if (!ReadDouble(transition, "start", &f.t0) || !ReadDouble(transition, "end", &f.t1) ||
      !(f.t1 > f.t0)) {
    return f;
  }
  f.on = true;
  QVDictInt* effect = NodeAt(transition, "effect");
  const char* name = ReadText(effect, "name");
  const char* script = ReadText(effect, "scriptid");
  f.equal_power = (name != nullptr && std::string_view(name) == "Cross Fade (+3dB)") ||
                  (script != nullptr && std::string_view(script) == "CrossFade3dB");
  return f;
}

Extent ExtentAt(QVDictInt* items, int32_t index) {
  QVDictInt* item = ItemEntry(items, index);
  Extent e;
  double start = -1.0, end = -1.0;
  ReadDouble(item, "start", &start);
  ReadDouble(item, "end", &end);
  ReadDouble(item, "in", &e.in);
  QVDictInt* before = ItemEntry(items, index - 1);
  QVDictInt* after = ItemEntry(items, index + 1);
  e.start = start;
  if (start < 0.0 && IsTransitionEntry(before)) {
    ReadDouble(before, "start", &e.start);
    e.fade_in = FadeOf(before);
  }
  e.end = end;
  if (end < 0.0 && IsTransitionEntry(after)) {
    ReadDouble(after, "end", &e.end);
    e.fade_out = FadeOf(after);
  }
  return e;
}

// The level of a fade at sequence sample x, its edges in samples [s0, s1).
double FadeLevel(const Fade& f, int64_t s0, int64_t s1, int64_t x, bool rising) {
  if (!f.on || s1 <= s0) return 1.0;
  const double u = std::clamp(static_cast<double>(x - s0) / static_cast<double>(s1 - s0), 0.0, 1.0);
  const double along = rising ? u : 1.0 - u;
  return f.equal_power ? std::sin(along * 1.5707963267948966) : along;
}

// How a clip of a sequence render is shaped after its own levels: its fades over the
// transitions beside it, and in a stereo mix its pan (a balance: centred, both channels keep
// the clip's level; towards one side, the other channel falls to silence at the end).
struct Shaping {
  Fade fade_in;
  Fade fade_out;
  int64_t in0 = 0, in1 = 0, out0 = 0, out1 = 0;  // the fades' edges in samples
  bool pan = false;
  Levels pan_levels;
  bool pan_invert = false;
  // The item time of a sample: (source sample) × time_scale / sample_scale.
  double time_scale = 1.0;
  double sample_scale = 1.0;

  bool Plain() const { return !fade_in.on && !fade_out.on && !pan; }
  // The clip's gain on channel c at sequence sample x, its source sample p.
  double Gain(int64_t x, int64_t p, uint32_t c) const {
    double g = FadeLevel(fade_in, in0, in1, x, true) * FadeLevel(fade_out, out0, out1, x, false);
    if (pan) {
      double v = LevelAt(pan_levels, static_cast<double>(p) * time_scale / sample_scale);
      if (pan_invert) v = -v;
      v = std::clamp(v, -1.0, 1.0);
      g *= c == 0 ? (v > 0.0 ? 1.0 - v : 1.0) : (v < 0.0 ? 1.0 + v : 1.0);
    }
    return g;
  }
};

Shaping ShapingOf(QVDictInt* item, const Extent& e, const RenderShape& r) {
  Shaping sh;
  const auto rate = static_cast<double>(r.rate);
  const auto samples = [&](double frames) {
    return static_cast<int64_t>(WholeSamples(frames, r.frame_base, r.ntsc, rate));
  };
  sh.fade_in = e.fade_in;
  sh.fade_out = e.fade_out;
  if (sh.fade_in.on) {
    sh.in0 = samples(sh.fade_in.t0);
    sh.in1 = samples(sh.fade_in.t1);
  }
  if (sh.fade_out.on) {
    sh.out0 = samples(sh.fade_out.t0);
    sh.out1 = samples(sh.fade_out.t1);
  }
  if (r.pan && r.channels == 2) {
    sh.pan_levels = ReadParameter(item, "pan", 0.0f);
    sh.pan = !sh.pan_levels.points.empty() || sh.pan_levels.constant != 0.0f;
    bool invert = false;
    sh.pan_invert = ReadBool(item, "panInvert", &invert) && invert;
  }
  sh.time_scale = static_cast<double>(r.frame_base) * 1000.0;
  sh.sample_scale = rate * (r.ntsc != 0 ? 1001.0 : 1000.0);
  return sh;
}

// Frames by which a render's range is widened to find the items that may reach into it.
constexpr double kRangeMargin = 2.0;

// Which audio tracks (1-based) a sequence render takes; empty: all.
using TrackFilter = std::function<bool(int32_t track)>;

// Adds the sequence's enabled audio items on the tracks the filter takes,
// from sample start (at the shape's rate, on the sequence's time line) into
// acc, each item read as media is, with its own levels.
int32_t AddTracks(QVDictInt* sequence, int64_t start, int64_t count, const RenderShape& r,
                  SourceCache* sources, int32_t depth, const TrackFilter& take, int64_t* acc) {
  const uint32_t channels = r.channels;
  const auto rate = static_cast<double>(r.rate);
  QVDictInt* tracks = NodeAt(NodeAt(NodeAt(sequence, "media"), "audm"), "track");
  for (int32_t t = 1;; ++t) {
    const Value* tv = ListEntry(tracks, t);
    if (tv == nullptr) break;
    if (tv->type != kQVTypeDict || !Enabled(static_cast<QVDictInt*>(tv->ref))) continue;
    if (take && !take(t)) continue;
    QVDictInt* items = NodeAt(static_cast<QVDictInt*>(tv->ref), "clip");
    // A render of a long sequence comes in many short ranges: each reads only the items that
    // may reach into its range, when the track's times are known in order. The range is
    // widened by frames on both sides, so that rounding to samples cannot leave out an item
    // the test below takes.
    const double frames_per_sample =
        static_cast<double>(r.frame_base) * 1000.0 / (rate * (r.ntsc != 0 ? 1001.0 : 1000.0));
    const auto near =
        ItemsAcross(items, static_cast<double>(start) * frames_per_sample - kRangeMargin,
                    static_cast<double>(start + count) * frames_per_sample + kRangeMargin);
    const int32_t last = near ? near->second : std::numeric_limits<int32_t>::max();
    for (int32_t i = near ? near->first : 1; i < last; ++i) {
      const Value* iv = ListEntry(items, i);
      if (iv == nullptr) break;
      QVDictInt* child = ItemEntry(items, i);
      if (child == nullptr || IsTransitionEntry(child) || !Enabled(child)) continue;
      const Extent e = ExtentAt(items, i);
      const auto s0 = static_cast<int64_t>(WholeSamples(e.start, r.frame_base, r.ntsc, rate));
      const auto s1 = static_cast<int64_t>(WholeSamples(e.end, r.frame_base, r.ntsc, rate));
      const auto i0 = static_cast<int64_t>(WholeSamples(e.in, r.frame_base, r.ntsc, rate));
      const int64_t lo = std::max(start, s0);
      const int64_t hi = std::min(start + count, s1);
      if (lo >= hi) continue;
      const int64_t from = i0 + (lo - s0);
      const Shaping sh = ShapingOf(child, e, r);
      if (sh.Plain()) {
        if (const int32_t err = AddItem(child, from, hi - lo, r, sources, depth + 1,
                                        acc + (lo - start) * channels)) {
          return err;
        }
        continue;
      }
      // A faded or panned clip is rendered on its own, then shaped into the sums.
      std::vector<int64_t> part(static_cast<std::size_t>(hi - lo) * channels, 0);
      if (const int32_t err = AddItem(child, from, hi - lo, r, sources, depth + 1, part.data())) {
        return err;
      }
      int64_t* to = acc + (lo - start) * channels;
      for (int64_t k = 0; k < hi - lo; ++k) {
        for (uint32_t c = 0; c < channels; ++c) {
          const std::size_t j = static_cast<std::size_t>(k) * channels + c;
          to[j] += Clamp32(static_cast<long double>(part[j]) *
                           static_cast<long double>(sh.Gain(lo + k, from + k, c)));
        }
      }
    }
  }
  return int32_t{kQVNoErr};
}

// Adds the mix of a nested sequence's enabled audio items from its sample
// start into acc: each item read as media is, with its own levels (they are
// part of the nested sequence's sound, whatever the flags), summed, clipped
// to 32 bits, then the nesting item's own levels applied when asked for.
int32_t AddNested(QVDictInt* item, QVDictInt* sequence, int64_t start, int64_t count,
                  const RenderShape& r, SourceCache* sources, int32_t depth, int64_t* acc) {
  if (depth >= kMaxNesting) return int32_t{kQVErrGeneral};
  const uint32_t channels = r.channels;
  // The nested sequence's items count whole frames at its own rate.
  RenderShape inner = r;
  inner.levels = true;
  int32_t base = 0;
  if (ReadInt32(sequence, "framebase", &base) && base > 0) inner.frame_base = base;
  bool ntsc = r.ntsc != 0;
  if (ReadBool(sequence, "ntscrate", &ntsc)) inner.ntsc = ntsc ? 1 : 0;
  std::vector<int64_t> mix(static_cast<std::size_t>(count) * channels, 0);
  if (const int32_t err =
          AddTracks(sequence, start, count, inner, sources, depth, {}, mix.data())) {
    return err;
  }
  const Levels lv = r.levels ? ReadLevels(item) : Levels{};
  const double time_scale = static_cast<double>(r.frame_base) * 1000.0;
  const double sample_scale = static_cast<double>(r.rate) * (r.ntsc != 0 ? 1001.0 : 1000.0);
  for (int64_t k = 0; k < count; ++k) {
    const float gain =
        r.levels ? LevelAt(lv, static_cast<double>(start + k) * time_scale / sample_scale) : 1.0f;
    for (uint32_t c = 0; c < channels; ++c) {
      long double v = static_cast<long double>(Clamp32(mix[k * channels + c]));
      if (r.levels) v *= static_cast<long double>(gain);
      acc[k * channels + c] += Clamp32(v);
    }
  }
  return int32_t{kQVNoErr};
}

int32_t AddItem(QVDictInt* item, int64_t start, int64_t count, const RenderShape& r,
                SourceCache* sources, int32_t depth, int64_t* acc) {
  if (QVDictInt* nested = NestedSequence(item); nested != nullptr && MediaPath(item).empty()) {
    if (const char* why = SpeedUnplayable(item, true)) {
      TellSilent(item, r, why);
      return int32_t{kQVNoErr};
    }
    return AddNested(item, nested, start, count, r, sources, depth, acc);
  }
  return AddMedia(item, start, count, r, sources, acc);
}

// A render of an item that changes nothing of its media's samples: the media at the output's
// rate, in as many channels, of samples as wide, at level 1. The file's samples are the
// output's bytes; the copy answers nothing when the render is not such a one, else its result
// (on a failure the buffer is left silent, as a failed render leaves it).
std::optional<int32_t> CopyMedia(QVDictInt* item, int64_t start, int64_t count,
                                 const RenderShape& r, uint32_t bits, SourceCache* sources,
                                 unsigned char* out) {
  if (NestedSequence(item) != nullptr && MediaPath(item).empty()) return std::nullopt;
  SoundSource* src = sources->Get(MediaPath(item));
  if (src == nullptr || src->CopyBits() != static_cast<int32_t>(bits) ||
      src->channels() != static_cast<int32_t>(r.channels)) {
    return std::nullopt;
  }
  if (SpeedUnplayable(item, false) != nullptr ||
      !Unscaled(*src, r, r.levels ? ReadLevels(item) : Levels{}, PlaybackOf(item, r))) {
    return std::nullopt;
  }
  // Sample p plays media frame p: those past the file's frames are silence, and counted.
  const int64_t held =
      std::max<int64_t>(0, std::min(start + count, src->frames()) - std::max<int64_t>(start, 0));
  CountMissing(item, r, count - held);
  if (src->CopyBigEndian(start, count, out)) return int32_t{kQVNoErr};
  std::memset(out, 0, static_cast<std::size_t>(count) * r.channels * (bits / 8));
  return int32_t{kQVErrGeneral};
}

// Nested-sequence items a nesting check visits at most: a sequence that
// nests itself through several items would otherwise branch at every level.
constexpr int32_t kMaxNestedVisits = 4096;

bool NestsTooDeep(QVDictInt* item, int32_t depth, int32_t* visits) {
  QVDictInt* sequence = NestedSequence(item);
  if (sequence == nullptr || !MediaPath(item).empty()) return false;
  if (depth >= kMaxNesting || ++*visits > kMaxNestedVisits) return true;
  QVDictInt* tracks = NodeAt(NodeAt(NodeAt(sequence, "media"), "audm"), "track");
  for (int32_t t = 1;; ++t) {
    const Value* tv = ListEntry(tracks, t);
    if (tv == nullptr) return false;
    if (tv->type != kQVTypeDict) continue;
    QVDictInt* items = NodeAt(static_cast<QVDictInt*>(tv->ref), "clip");
    for (int32_t i = 1;; ++i) {
      const Value* iv = ListEntry(items, i);
      if (iv == nullptr) break;
      QVDictInt* child = ItemEntry(items, i);
      if (child != nullptr && NestsTooDeep(child, depth + 1, visits)) return true;
    }
  }
}

// True when the nesting under item goes deeper, or branches wider, than the
// host renders.
bool NestsTooDeep(QVDictInt* item) {
  int32_t visits = 0;
  return NestsTooDeep(item, 0, &visits);
}

int32_t RenderAudio(QVDictInt* item, double position, int32_t count, double, double, float rate,
                    int32_t ntsc, int32_t frame_base, void* buffer, int32_t flags,
                    QVSoundMixer* mixer, int32_t) {
  return Guarded("QVReaderRenderAudio", [&] {
    Mixer* m = AsMixer(mixer);
    if (!IsNode(item) || buffer == nullptr || count < 0 || !(rate > 0.0f) ||
        !std::isfinite(position) || (mixer != nullptr && m == nullptr)) {
      return int32_t{kQVErrBadArgument};
    }
    RenderShape r;
    r.rate = rate;
    r.ntsc = ntsc;
    r.frame_base = frame_base;
    r.levels = (flags & kQVRenderLevels) != 0;
    if (m != nullptr) {
      r.told = &m->told;
      r.missing = &m->missing;
    }
    if (r.levels && frame_base <= 0) return int32_t{kQVErrBadArgument};
    const uint32_t bits = m != nullptr ? m->format.bits : 16;
    r.channels = (flags & kQVRenderMono) != 0 ? 1 : (m != nullptr ? m->format.channels : 1);
    const std::size_t bytes = bits / 8;
    auto* out = static_cast<unsigned char*>(buffer);
    std::memset(out, 0, static_cast<std::size_t>(count) * r.channels * bytes);
    if (count == 0) return int32_t{kQVNoErr};

    if (NestsTooDeep(item)) return int32_t{kQVErrGeneral};
    const auto start = static_cast<int64_t>(std::floor(position));
    // Without a render context the files are opened for this render alone.
    SourceCache own;
    SourceCache* sources = m != nullptr ? &m->sources : &own;
    if (const auto copied = CopyMedia(item, start, count, r, bits, sources, out)) return *copied;
    // The item's samples summed at 32-bit scale; written only when the whole
    // render succeeded, so a failure leaves silence.
    std::vector<int64_t> acc(static_cast<std::size_t>(count) * r.channels, 0);
    if (const int32_t err = AddItem(item, start, count, r, sources, 0, acc.data())) return err;
    PutSums(acc, 1.0f, bits, out);
    return int32_t{kQVNoErr};
  });
}

// ---------------------------------------------------------------------------
// Rendering a sequence's outputs.

constexpr uint32_t kGroupMagic = 0x4B564F47u;  // "KVOG"
constexpr uint32_t kLinearPCM = 0x6C70636Du;   // 'lpcm'
constexpr int32_t kMixMode = 2;
constexpr int32_t kOutputsMode = 1;

struct OutputGroup {
  uint32_t magic = kGroupMagic;
  int32_t output = 0;     // 1-based, the first output it plays
  uint32_t channels = 1;  // outputs it plays, one channel each
};

OutputGroup* AsGroup(const void* p) {
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(OutputGroup)) return nullptr;
  auto* g = static_cast<OutputGroup*>(const_cast<void*>(p));
  return g->magic == kGroupMagic ? g : nullptr;
}

// The number of outputs the sequence has ("seqProps"/"audioGroup"/"outputs").
int32_t OutputCount(QVDictInt* sequence) {
  QVDictInt* outputs = NodeAt(NodeAt(NodeAt(sequence, "seqProps"), "audioGroup"), "outputs");
  int32_t n = 0;
  while (outputs != nullptr && ListEntry(outputs, n + 1) != nullptr) ++n;
  return n;
}

int32_t MixerSetGain(QVSoundMixer* mixer, float gain) {
  return Guarded("QVSoundMixerSetGain", [&] {
    Mixer* m = AsMixer(mixer);
    if (m == nullptr || !std::isfinite(gain) || gain < 0.0f) return int32_t{kQVErrBadArgument};
    m->gain = gain;
    return int32_t{kQVNoErr};
  });
}

int32_t MixerSetMode(QVSoundMixer* mixer, int32_t mode) {
  return Guarded("QVSoundMixerSetMode", [&] {
    Mixer* m = AsMixer(mixer);
    if (m == nullptr || (mode != kMixMode && mode != kOutputsMode)) {
      return int32_t{kQVErrBadArgument};
    }
    m->mode = mode;
    return int32_t{kQVNoErr};
  });
}

// The layouts the renders write: what AIFF files of 16 or 24 bits hold.
bool DescriptionUsable(const LinearPCMDescription& d) {
  const uint32_t want_flags = kLinearPCMFormatFlagIsBigEndian |
                              kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked;
  return d.formatID == kLinearPCM && d.formatFlags == want_flags &&
         (d.bitsPerChannel == 16 || d.bitsPerChannel == 24) &&
         (d.channelsPerFrame == 1 || d.channelsPerFrame == 2) && d.framesPerPacket == 1 &&
         d.bytesPerFrame == d.channelsPerFrame * (d.bitsPerChannel / 8) &&
         d.bytesPerPacket == d.bytesPerFrame && std::isfinite(d.sampleRate) && d.sampleRate > 0.0;
}

int32_t MixerSetRange(QVSoundMixer* mixer, double first, double end,
                      const LinearPCMDescription* description, int32_t output) {
  return Guarded("QVSoundMixerSetRange", [&] {
    Mixer* m = AsMixer(mixer);
    if (m == nullptr || description == nullptr || !DescriptionUsable(*description) ||
        !IsWhole(first) || !IsWhole(end) || first < 0.0 || end < first || output < 0) {
      return int32_t{kQVErrBadArgument};
    }
    CloseMedia(m);
    m->has_range = true;
    m->in_range = true;
    m->first = first;
    m->end = end;
    m->range_channels = description->channelsPerFrame;
    m->range_bits = description->bitsPerChannel;
    m->range_output = output;
    return int32_t{kQVNoErr};
  });
}

int32_t MixerGetMissing(QVSoundMixer* mixer, QVDictInt* item, double* samples) {
  return Guarded("QVSoundMixerGetMissing", [&] {
    Mixer* m = AsMixer(mixer);
    if (m == nullptr || samples == nullptr) return int32_t{kQVErrBadArgument};
    *samples = 0.0;
    for (const auto& [counted, n] : m->missing) {
      if (counted == item) *samples = static_cast<double>(n);
    }
    return int32_t{kQVNoErr};
  });
}

int32_t MixerSetOutputGroup(QVSoundMixer* mixer, int32_t output, QVSoundOutputGroup** group) {
  return Guarded("QVSoundMixerSetOutputGroup", [&] {
    if (group == nullptr) return int32_t{kQVErrBadArgument};
    *group = nullptr;
    Mixer* m = AsMixer(mixer);
    if (m == nullptr || !m->has_range || m->sequence == nullptr || output < 1) {
      return int32_t{kQVErrBadArgument};
    }
    const auto last = static_cast<int64_t>(output) + m->range_channels - 1;
    if (last > OutputCount(m->sequence)) return int32_t{kQVErrBadArgument};
    void* block = QVMemoryPtrCreate(sizeof(OutputGroup), nullptr, 1, 0, -1);
    if (block == nullptr) return int32_t{kQVErrMemory};
    auto* g = new (block) OutputGroup{};
    g->output = output;
    g->channels = m->range_channels;
    *group = reinterpret_cast<QVSoundOutputGroup*>(g);
    return int32_t{kQVNoErr};
  });
}

// Renders count frames of the range from first: channel c of the buffer is
// what pick(c) selects. The sums are clipped to 32 bits, the mixer's gain
// applied, and the high bits kept, as item renders do.
int32_t RenderRange(QVDictInt* sequence, double first, int32_t count, float rate, int32_t ntsc,
                    void* buffer, Mixer* m, uint32_t channels, bool mono_outputs,
                    int32_t first_output) {
  if (!IsNode(sequence) || buffer == nullptr || count < 0 || !(rate > 0.0f) || !IsWhole(first) ||
      m == nullptr || !m->has_range || m->sequence != sequence || first < m->first ||
      first + count > m->end || channels != m->range_channels) {
    return int32_t{kQVErrBadArgument};
  }
  const uint32_t bits = m->range_bits;
  auto* out = static_cast<unsigned char*>(buffer);
  std::memset(out, 0, static_cast<std::size_t>(count) * channels * (bits / 8));
  if (count == 0) return int32_t{kQVNoErr};
  RenderShape r;
  r.rate = rate;
  r.ntsc = ntsc;
  r.frame_base = 30;
  int32_t base = 0;
  if (ReadInt32(sequence, "framebase", &base) && base > 0) r.frame_base = base;
  r.levels = true;
  r.told = &m->told;
  r.missing = &m->missing;
  const auto start = static_cast<int64_t>(first);
  std::vector<int64_t>& acc = m->acc;
  acc.assign(static_cast<std::size_t>(count) * channels, 0);
  if (!mono_outputs) {
    r.channels = channels;
    r.pan = channels == 2;
    if (const int32_t err = AddTracks(sequence, start, count, r, &m->sources, 0, {}, acc.data())) {
      return err;
    }
  } else {
    // Each output renders into a channel of its own, its tracks mixed down (a group of one
    // output straight into the sums).
    const int32_t n = OutputCount(sequence);
    r.channels = 1;
    std::vector<int64_t>& one = channels == 1 ? acc : m->one;
    one.resize(static_cast<std::size_t>(count));
    for (uint32_t c = 0; c < channels; ++c) {
      const int32_t output = first_output + static_cast<int32_t>(c);
      std::fill(one.begin(), one.end(), 0);
      const TrackFilter take = [&](int32_t t) { return (t - 1) % n + 1 == output; };
      if (const int32_t err =
              AddTracks(sequence, start, count, r, &m->sources, 0, take, one.data())) {
        return err;
      }
      if (channels == 1) break;
      for (int64_t k = 0; k < count; ++k) acc[static_cast<std::size_t>(k) * channels + c] = one[k];
    }
  }
  PutSums(acc, m->gain, bits, out);
  return int32_t{kQVNoErr};
}

int32_t RenderMix(QVDictInt* sequence, double first, int32_t count, float rate, int32_t ntsc,
                  void* buffer, int32_t, QVSoundMixer* mixer) {
  return Guarded("QVReaderRenderMix", [&] {
    Mixer* m = AsMixer(mixer);
    if (m == nullptr || m->mode != kMixMode) return int32_t{kQVErrBadArgument};
    return RenderRange(sequence, first, count, rate, ntsc, buffer, m, m->range_channels, false, 0);
  });
}

int32_t RenderGroup(QVDictInt* sequence, double first, int32_t count, float rate, int32_t ntsc,
                    QVSoundOutputGroup* group, void* buffer, int32_t, QVSoundMixer* mixer) {
  return Guarded("QVReaderRenderGroup", [&] {
    Mixer* m = AsMixer(mixer);
    OutputGroup* g = AsGroup(group);
    if (m == nullptr || g == nullptr ||
        OutputCount(sequence) < g->output + static_cast<int32_t>(g->channels) - 1) {
      return int32_t{kQVErrBadArgument};
    }
    return RenderRange(sequence, first, count, rate, ntsc, buffer, m, g->channels, true, g->output);
  });
}

// ---------------------------------------------------------------------------
// Unexportable media.

// Media an export cannot read: offline, missing, unreadable, or no sound; when cut_short counts,
// also a file that holds less sound than its header gives (renders read it as far as it goes).
// The file is opened once for both answers.
bool ItemMediaUnexportable(QVDictInt* item, bool cut_short_counts) {
  // A nested sequence renders its mix, unless it nests too deep to end.
  if (NestedSequence(item) != nullptr && MediaPath(item).empty()) return NestsTooDeep(item);
  const std::unique_ptr<SoundSource> source = SoundSource::Open(MediaPath(item));
  return source == nullptr || (cut_short_counts && source->CutShort());
}

bool PlaysProtectedMedia(QVDictInt* item) {
  const Value* v = ValueAt(item, "file");
  if (v == nullptr || v->type != kQVTypeFileRec || !IsFileRecord(v->ref)) return false;
  QVDictInt* props = FileRecordProps(static_cast<QVFileRec*>(v->ref));
  bool noexport = false;
  return props != nullptr && ReadBool(props, "noexport", &noexport) && noexport;
}

bool SequenceHasProtectedMedia(QVDictInt* sequence) {
  QVDictInt* media = NodeAt(sequence, "media");
  if (media == nullptr) return false;
  for (const char* kind : {"vidm", "audm"}) {
    QVDictInt* tracks =
        NodeAt(media, kind) == nullptr ? nullptr : NodeAt(NodeAt(media, kind), "track");
    if (tracks == nullptr) continue;
    for (int32_t t = 1;; ++t) {
      const Value* tv = ListEntry(tracks, t);
      if (tv == nullptr) break;
      if (tv->type != kQVTypeDict) continue;
      QVDictInt* items = NodeAt(static_cast<QVDictInt*>(tv->ref), "clip");
      if (items == nullptr) continue;
      for (int32_t i = 1;; ++i) {
        const Value* iv = ListEntry(items, i);
        if (iv == nullptr) break;
        auto* item = iv->type == kQVTypeDict ? static_cast<QVDictInt*>(iv->ref) : nullptr;
        if (item != nullptr && Enabled(item) && PlaysProtectedMedia(item)) return true;
      }
    }
  }
  return false;
}

int32_t HasUnexportableMedia(QVDictInt* sequence, const QVItemSpec* spec, int32_t flags) {
  return Guarded("QVClipHasUnexportableMedia", [&] {
    if (!IsNode(sequence)) return int32_t{0};
    if (spec == nullptr) return int32_t{SequenceHasProtectedMedia(sequence)};
    QVDictInt* item = kClipSuite.GetItemAtSpec(sequence, spec);
    if (item == nullptr) return int32_t{1};
    int32_t type = kQVItemTypeClip;
    const bool transition = ReadInt32(item, "type", &type) && type == kQVItemTypeTransition;
    const bool bad =
        !transition && ItemMediaUnexportable(item, (flags & kQVUnexportableCutShort) != 0);
    QVMemoryPtrRelease(item);
    return int32_t{bad};
  });
}

// ---------------------------------------------------------------------------
// Callback objects of the save dialog's options button.

constexpr uint32_t kCallbackMagic = 0x4B564342u;  // "KVCB"

std::vector<Callback*>& LiveCallbacks() { return TheSound().live; }

void DestroyCallback(void* block) {
  auto* c = static_cast<Callback*>(block);
  auto& live = LiveCallbacks();
  live.erase(std::remove(live.begin(), live.end(), c), live.end());
  if (c->context_retained) QVMemoryPtrRelease(c->context);
  c->magic = 0;
}

void* CreateCallback(QVCommandProc handler, void* context) {
  return Guarded("QVDictCreateCallback", [&]() -> void* {
    if (handler == nullptr) return nullptr;
    void* block = QVMemoryPtrCreate(sizeof(Callback), DestroyCallback, 1, 0, -1);
    if (block == nullptr) return nullptr;
    auto* c = static_cast<Callback*>(block);
    c->handler = handler;
    c->magic = kCallbackMagic;
    c->context_retained = kv::core::IsHostBlock(context);
    c->context = c->context_retained ? QVMemoryPtrUse(context) : context;
    LiveCallbacks().push_back(c);
    return block;
  });
}

// True when a file-type entry of the list holds "rock".
bool HasRock(QVDictInt* file_types) {
  if (!IsNode(file_types)) return false;
  for (int32_t i = 1;; ++i) {
    const Value* v = ListEntry(file_types, i);
    if (v == nullptr) return false;
    if (v->type == kQVTypeDict && ValueAt(static_cast<QVDictInt*>(v->ref), "rock") != nullptr) {
      return true;
    }
  }
}

// ---------------------------------------------------------------------------
// Space, files and the reader's defaults.

int64_t GetFreeSpace(int16_t) {
  // An injected failure answers no space at all (the export then reports a
  // full disk); no exception can leave this call.
  if (InjectedFailure("QVCaptureGetFreeSpace")) return 0;
  const kv::host::SoundSettings& s = Settings();
  if (s.free_space) return *s.free_space;
  struct statvfs fs {};
  if (statvfs(kv::files::Root().c_str(), &fs) != 0) return 0;
  const long double bytes = static_cast<long double>(fs.f_bavail) * fs.f_frsize;
  return bytes >= 9.2e18L ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(bytes);
}

int32_t DefaultFrameBase() {
  return Guarded("QVReaderGetDefaultFrameBase", [&] { return Settings().default_frame_base; });
}

int32_t DefaultNTSC() {
  return Guarded("QVReaderGetDefaultNTSC", [&] { return int32_t{Settings().default_ntsc}; });
}

}  // namespace

// ---------------------------------------------------------------------------
// Calls other suites serve.

int32_t ClipHasUnexportableMedia(QVDictInt* sequence, const QVItemSpec* spec, int32_t flags) {
  return HasUnexportableMedia(sequence, spec, flags);
}

void* DictCreateCallback(QVCommandProc handler, void* context) {
  return CreateCallback(handler, context);
}

int32_t ClickSaveOptions(QVDictInt* file_types, int32_t clicks) {
  if (clicks <= 0) return kQVNoErr;
  if (!HasRock(file_types) || LiveCallbacks().empty()) {
    LogUi("save dialog: no options button to click");
    return kQVErrAbsent;
  }
  for (int32_t i = 0; i < clicks; ++i) {
    if (LiveCallbacks().empty()) break;
    Callback* c = LiveCallbacks().back();
    void* held = QVMemoryPtrUse(c);
    const int32_t answer =
        SendToCallback(c->handler, kQVMsgStartupClass, kQVMsgSaveOptions, nullptr, c->context);
    QVMemoryPtrRelease(held);
    LogUi("save dialog options -> " + std::to_string(answer));
  }
  return kQVNoErr;
}

int32_t FileSpecFlush(const QVFileSpec* spec) {
  return Guarded("QVFileSpecFlush", [&] {
    if (spec == nullptr) return int32_t{kQVErrBadArgument};
    std::string path;
    if (const int32_t err = kv::files::PathFromSpec(*spec, &path)) return err;
    // Not waiting: a FIFO at the path answers at once (it cannot be synced) instead of holding
    // the caller until a writer comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return int32_t{errno == ENOENT ? kQVErrFileNotFound : kQVErrGeneral};
    const int rc = ::fsync(fd);
    ::close(fd);
    return int32_t{rc == 0 ? kQVNoErr : kQVErrGeneral};
  });
}

int32_t FileSpecGetFSSpec(const QVFileSpec* spec, QVPlatformFileSpec* platform) {
  return Guarded("QVFileSpecGetFSSpec", [&] {
    if (spec == nullptr || platform == nullptr) return int32_t{kQVErrBadArgument};
    *platform = spec->platform;
    return int32_t{kQVNoErr};
  });
}

int32_t FileSpecGetMaxFileSize(const QVFileSpec* spec, void*, double* maximum) {
  return Guarded("QVFileSpecGetMaxFileSize", [&] {
    if (spec == nullptr || maximum == nullptr) return int32_t{kQVErrBadArgument};
    *maximum = Settings().max_file_size;
    return int32_t{kQVNoErr};
  });
}

const QVReaderSuite kReaderSuite = {
    .structSize = sizeof(QVReaderSuite),
    // 30 unless a test sets another.
    .GetDefaultFrameBase = DefaultFrameBase,
    // 1 unless a test sets another.
    .GetDefaultNTSC = DefaultNTSC,
    // An item's samples with its levels applied; silence for unreadable media.
    .RenderAudio = RenderAudio,
    // Logged; the host's readers are the file record's, closed by QVFileRecCloseReaders.
    .DetachFile = ReaderDetachFile,
    // A small movie of the range: silence and blank frames, tracks by "flags".
    .ExportMovie = ReaderExportMovie,
    // The record the item at a spec plays, shared with every other user of the file.
    .GetFileRec = ReaderGetFileRec,
    // Every track's items mixed, in the mixer range's layout.
    .RenderMix = RenderMix,
    // One channel per output of the group, its tracks mixed down.
    .RenderGroup = RenderGroup,
    // A clip or sequence as the same small movie, to a file or to a stream function.
    .ExportItem = ReaderExportItem,
};
const QVSoundSuite kSoundSuite = {
    .structSize = sizeof(QVSoundSuite),
    // The floor, in integers, so differences of answers add up.
    .TimeToSamples = TimeToSamples,
    // A render context; 47 for a format it cannot make.
    .MixerCreate = MixerCreate,
    // Closes the media the range read.
    .MixerEndRange = MixerEndRange,
    // The source range the next reads take.
    .RenderPrepare = RenderPrepare,
    // The level of the outputs' renders.
    .MixerSetGain = MixerSetGain,
    // 2 mixes every track; 1 keeps the outputs apart.
    .MixerSetMode = MixerSetMode,
    // The range and layout of the next renders; 47 for a layout AIFF cannot hold.
    .MixerSetRange = MixerSetRange,
    // One output, or two grouped, as a new block.
    .MixerSetOutputGroup = MixerSetOutputGroup,
    // An AIFF file written beside its place.
    .FileCreate = SoundFileCreate,
    // Raw big-endian frames; 184 when the disk is full.
    .FileWrite = SoundFileWrite,
    // The header settled and the file renamed into its place.
    .FileFinish = SoundFileFinish,
    // The samples the mixer's renders of an item played past where its media hold sound.
    .MixerGetMissing = MixerGetMissing,
};
const QVCaptureSuite kCaptureSuite = {
    .structSize = sizeof(QVCaptureSuite),
    // A setting for tests; an injected failure answers 0 bytes.
    .GetFreeSpace = GetFreeSpace,
    // Logged in the host activity log.
    .CaptureEnable = CaptureEnable,
};

void LendToSound(const SoundLends& lends) { TheSound().lends = lends; }

// Capture is only logged: the host has no device to capture from.
int32_t CaptureEnable(int32_t enable) {
  return Guarded("QVCaptureEnable", [&] {
    LogUi(std::string("host: capture ") + (enable != 0 ? "on" : "off"));
    return int32_t{kQVNoErr};
  });
}

}  // namespace kvh

namespace kv::host {

void SetSoundSettings(const SoundSettings& settings) { kvh::Settings() = settings; }
SoundSettings CurrentSoundSettings() { return kvh::Settings(); }

}  // namespace kv::host
