// Rendering an item's audio as the OMF export asks for it: WAV and AIFF media
// made with sox, read back sample by sample through QVReaderRenderAudio with
// the mono mix-down, level keyframes, start offsets, reads past the end,
// resampling, 24-bit output and chunked calls; nested sequence items (their
// mix, summing and clipping, self-nesting); unexportable media, media cut
// short, and floating-point media (their level, and samples beyond full scale).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/shell_output.h"

namespace {

// A deterministic, full-range test signal.
std::vector<int16_t> Signal(std::size_t n, int seed) {
  std::vector<int16_t> s(n);
  uint32_t x = 12345u + static_cast<uint32_t>(seed) * 7919u;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<int16_t>((x >> 8) & 0xFFFF);
  }
  return s;
}

// Writes interleaved 16-bit samples as a sound file of sox's type ("wav",
// "aiff") through a raw big-endian file.
bool MakeSound(const std::string& path, const char* type, int rate, int channels,
               const std::vector<int16_t>& samples) {
  const std::string raw = path + ".raw";
  {
    std::ofstream out(raw, std::ios::binary);
    for (int16_t v : samples) {
      const auto u = static_cast<uint16_t>(v);
      out.put(static_cast<char>(u >> 8));
      out.put(static_cast<char>(u & 0xFF));
    }
  }
  const std::string cmd = "sox -t raw -r " + std::to_string(rate) +
                          " -e signed-integer -b 16 -B -c " + std::to_string(channels) + " '" +
                          raw + "' -t " + type + " '" + path + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  std::filesystem::remove(raw);
  return rc == 0;
}

// Writes mono 32-bit floating-point samples as a WAV file, by hand: sox clips what lies beyond
// full scale as it reads and writes, so it cannot make a file that holds such samples.
void WriteFloatWav(const std::string& path, int rate, const std::vector<float>& samples) {
  std::string bytes;
  auto put = [&bytes](uint32_t v, int n) {
    for (int b = 0; b < n; ++b) bytes.push_back(static_cast<char>(v >> (8 * b)));
  };
  const auto data = static_cast<uint32_t>(samples.size() * 4);
  bytes += "RIFF";
  put(36 + data, 4);
  bytes += "WAVEfmt ";
  put(16, 4);
  put(3, 2);  // IEEE floating point
  put(1, 2);  // channels
  put(static_cast<uint32_t>(rate), 4);
  put(static_cast<uint32_t>(rate) * 4, 4);
  put(4, 2);   // bytes a frame
  put(32, 2);  // bits a sample
  bytes += "data";
  put(data, 4);
  for (const float v : samples) put(std::bit_cast<uint32_t>(v), 4);
  kvtest::WriteFile(path, bytes);
}

// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0 && a < 0) ? 1 : 0); }

class SoundRenderTest : public kvtest::HostTest {
 protected:
  void TearDown() override {
    for (QVDictInt* item : items_) QVMemoryPtrRelease(item);
    items_.clear();
    HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }

  std::string Media(const std::string& name) { return root_ + "/" + name; }

  // An item playing the file at path (owned by the fixture).
  QVDictInt* Item(const std::string& path) {
    QVDictInt* item = QVDictCreate(4);
    items_.push_back(item);
    QVFileSpec spec{};
    EXPECT_EQ(kv::files::SpecFromPath(path, &spec), 0);
    QVFileRec* file = nullptr;
    EXPECT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, &file), 0);
    EXPECT_EQ(QVDictSetValue(item, &file, kQVTypeFileRec, "file"), 0);
    QVMemoryPtrRelease(file);
    return item;
  }

  static void SetLevel(QVDictInt* item, float value) {
    ASSERT_EQ(QVDictCreateNodeAtPath(item, 0, 0, "volume", 0), 0);
    ASSERT_EQ(QVDictSetValueAtPath(item, &value, kQVTypeFloat32, "volume", "value", 0), 0);
  }

  static void AddKeyframe(QVDictInt* item, double when, float value) {
    QVDictInt* list = nullptr;
    ASSERT_EQ(QVDictCreateNodeAtPath(item, 0, 0, "volume", 0), 0);
    ASSERT_EQ(QVDictCreateListAtPath(item, &list, kQVTypeDict, 0, "volume", "keyframe", 0), 0);
    QVDictInt* key = QVDictCreate(2);
    QVDictSetValue(key, &when, kQVTypeFloat64, "when");
    QVDictSetValue(key, &value, kQVTypeFloat32, "value");
    EXPECT_EQ(QVDictSetValue(list, &key, kQVTypeDict, -1), 0);
    QVMemoryPtrRelease(key);
    QVMemoryPtrRelease(list);
  }

  struct Request {
    double position = 0;
    int32_t count = 0;
    uint32_t bits = 16;
    uint32_t channels = 1;
    float rate = 48000.0f;
    int32_t flags = kQVRenderMono | kQVRenderLevels;
    int32_t ntsc = 0;
    int32_t base = 30;
  };

  // Renders through a mixer as the export does and decodes the big-endian
  // samples; `answer` receives the render's result.
  static std::vector<int32_t> Render(QVDictInt* item, const Request& r, int32_t* answer = nullptr) {
    QVSoundFormatRec format{r.channels, r.bits, r.rate, 0};
    QVSoundMixer* mixer = nullptr;
    EXPECT_EQ(QVSoundMixerCreate(nullptr, &mixer, &format, 0, 0, 0), 0);
    EXPECT_EQ(QVSoundRenderPrepare(mixer, r.position, r.position + r.count, &format, 0), 0);
    const uint32_t out_channels = (r.flags & kQVRenderMono) != 0 ? 1 : r.channels;
    const std::size_t bytes = r.bits / 8;
    // A guard byte past the end catches a render that writes too much.
    std::vector<unsigned char> buffer(r.count * out_channels * bytes + 1, 0xA5);
    const int32_t err =
        QVReaderRenderAudio(item, r.position, r.count, r.position, r.position + r.count, r.rate,
                            r.ntsc, r.base, buffer.data(), r.flags, mixer, 0);
    if (answer != nullptr) *answer = err;
    EXPECT_EQ(buffer.back(), 0xA5);
    EXPECT_EQ(QVSoundMixerEndRange(mixer), 0);
    QVMemoryPtrRelease(mixer);
    std::vector<int32_t> out;
    for (std::size_t i = 0; i + bytes < buffer.size(); i += bytes) {
      int32_t v = static_cast<int8_t>(buffer[i]);  // sign from the first byte
      for (std::size_t b = 1; b < bytes; ++b) v = v * 256 + buffer[i + b];
      out.push_back(v);
    }
    return out;
  }

  std::vector<QVDictInt*> items_;
};

TEST_F(SoundRenderTest, WavAndAiffRenderTheirSamplesExactly) {
  const std::vector<int16_t> s = Signal(4800, 1);
  for (const char* type : {"wav", "aiff"}) {
    SCOPED_TRACE(type);
    const std::string path = Media(std::string("mono.") + type);
    ASSERT_TRUE(MakeSound(path, type, 48000, 1, s));
    Request r;
    r.count = 4800;
    const std::vector<int32_t> out = Render(Item(path), r);
    ASSERT_EQ(out.size(), s.size());
    for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(out[i], s[i]) << i;
  }
}

// Start offsets, reads running past the media's end, before its start and
// wholly outside it: the samples that exist, silence for the rest.
TEST_F(SoundRenderTest, OffsetsAndReadsPastTheEnd) {
  const std::vector<int16_t> s = Signal(4800, 2);
  const std::string path = Media("offsets.wav");
  ASSERT_TRUE(MakeSound(path, "wav", 48000, 1, s));
  QVDictInt* item = Item(path);
  struct Window {
    double position;
    int32_t count;
  };
  constexpr Window kWindows[] = {{1000, 500}, {4000, 1600}, {-100, 200},   {10000, 64},
                                 {4799, 2},   {0, 1},       {2047.0, 4097}};
  for (const Window& w : kWindows) {
    SCOPED_TRACE(w.position);
    Request r;
    r.position = w.position;
    r.count = w.count;
    int32_t err = -1;
    const std::vector<int32_t> out = Render(item, r, &err);
    EXPECT_EQ(err, 0);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(w.count));
    for (int32_t k = 0; k < w.count; ++k) {
      const int64_t p = static_cast<int64_t>(w.position) + k;
      const int32_t want = (p >= 0 && p < 4800) ? s[p] : 0;
      ASSERT_EQ(out[k], want) << "sample " << p;
    }
  }
}

// Stereo media: the mono flag mixes both channels down (the floor of their
// mean); without it the output keeps both channels.
TEST_F(SoundRenderTest, MonoMixDownAndStereo) {
  const std::vector<int16_t> s = Signal(2 * 3000, 3);
  const std::string path = Media("stereo.aiff");
  ASSERT_TRUE(MakeSound(path, "aiff", 48000, 2, s));
  QVDictInt* item = Item(path);
  Request r;
  r.count = 3000;
  const std::vector<int32_t> mono = Render(item, r);
  ASSERT_EQ(mono.size(), 3000u);
  for (std::size_t i = 0; i < 3000; ++i) {
    ASSERT_EQ(mono[i], FloorDiv(int64_t{s[2 * i]} + s[2 * i + 1], 2)) << i;
  }
  r.flags = kQVRenderLevels;
  r.channels = 2;
  const std::vector<int32_t> both = Render(item, r);
  ASSERT_EQ(both.size(), s.size());
  for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(both[i], s[i]) << i;
}

TEST_F(SoundRenderTest, TwentyFourBitOutput) {
  const std::vector<int16_t> s = Signal(1000, 4);
  const std::string path = Media("deep.wav");
  ASSERT_TRUE(MakeSound(path, "wav", 48000, 1, s));
  Request r;
  r.count = 1000;
  r.bits = 24;
  const std::vector<int32_t> out = Render(Item(path), r);
  ASSERT_EQ(out.size(), 1000u);
  for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(out[i], s[i] * 256) << i;
}

// Floating-point media are on the full scale of integer media, 1.0 being full scale: a quiet
// 16-bit file's floating-point copy (32 or 64 bits, WAV or AIFC, made by sox) renders sample for
// sample as the 16-bit file does, and sox measures the render at the copy's own level.
struct FloatCase {
  const char* name;
  const char* type;  // sox's file type
  int bits;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }

const FloatCase kFloatCases[] = {
    {"WavFloat", "wav", 32},
    {"WavDouble", "wav", 64},
    {"AifcFloat", "aifc", 32},
    {"AifcDouble", "aifc", 64},
};

class FloatMediaTest : public SoundRenderTest, public ::testing::WithParamInterface<FloatCase> {};

TEST_P(FloatMediaTest, RendersAsItsSixteenBitCopyAtItsOwnLevel) {
  const FloatCase& c = GetParam();
  // A quarter of full scale at most.
  std::vector<int16_t> s = Signal(4800, 31);
  for (int16_t& v : s) v = static_cast<int16_t>(v / 4);
  const std::string pcm = Media("quiet.wav");
  ASSERT_TRUE(MakeSound(pcm, "wav", 48000, 1, s));
  const std::string copy = Media(std::string("quiet-float.") + c.type);
  ASSERT_EQ(kv_test::RunShell("sox '" + pcm + "' -t " + c.type + " -e floating-point -b " +
                              std::to_string(c.bits) + " '" + copy + "' 2>&1")
                .status,
            0);
  Request r;
  r.count = 4800;
  const std::vector<int32_t> from_pcm = Render(Item(pcm), r);
  const std::vector<int32_t> from_copy = Render(Item(copy), r);
  ASSERT_EQ(from_copy.size(), s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    ASSERT_EQ(from_copy[i], s[i]) << i;
    ASSERT_EQ(from_copy[i], from_pcm[i]) << i;
  }
  // The render as a raw 16-bit file, measured by sox beside the copy it was made from.
  std::string raw;
  for (const int32_t v : from_copy) {
    raw.push_back(static_cast<char>(static_cast<uint32_t>(v) >> 8));
    raw.push_back(static_cast<char>(v));
  }
  const std::string rendered = Media("rendered.raw");
  kvtest::WriteFile(rendered, raw);
  const std::string as_raw = "-t raw -r 48000 -e signed-integer -b 16 -B -c 1 '" + rendered + "'";
  for (const char* label : {"RMS lev dB", "Pk lev dB"}) {
    const double copy_level = kv_test::SoxStatsLevel("'" + copy + "'", label);
    ASSERT_LT(copy_level, -11.0) << label << ": the copy is not quiet";
    EXPECT_NEAR(kv_test::SoxStatsLevel(as_raw, label), copy_level, 0.01) << label;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FloatMediaTest, ::testing::ValuesIn(kFloatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Floating-point samples beyond full scale clip to it, at either output width; those within it
// keep their level.
TEST_F(SoundRenderTest, FloatSamplesBeyondFullScaleClip) {
  const float kInfinity = std::numeric_limits<float>::infinity();
  const std::vector<float> samples = {0.5f,  1.5f,   -2.0f, 1.0f,       -1.0f,
                                      0.25f, -0.75f, 3e38f, -kInfinity, -0.5f};
  const std::vector<int32_t> at16 = {16384, 32767,  -32768, 32767,  -32768,
                                     8192,  -24576, 32767,  -32768, -16384};
  const std::string path = Media("loud.wav");
  WriteFloatWav(path, 48000, samples);
  QVDictInt* item = Item(path);
  Request r;
  r.count = static_cast<int32_t>(samples.size());
  EXPECT_EQ(Render(item, r), at16);
  r.bits = 24;
  const std::vector<int32_t> at24 = Render(item, r);
  ASSERT_EQ(at24.size(), at16.size());
  for (std::size_t i = 0; i < at16.size(); ++i) {
    EXPECT_EQ(at24[i], at16[i] == 32767 ? 0x7FFFFF : at16[i] * 256) << i;
  }
}

// A level of 0.5 halves every sample (the floor at the output width); the
// levels flag off leaves the samples alone.
TEST_F(SoundRenderTest, ConstantLevel) {
  const std::vector<int16_t> s = Signal(2000, 5);
  const std::string path = Media("half.wav");
  ASSERT_TRUE(MakeSound(path, "wav", 48000, 1, s));
  QVDictInt* item = Item(path);
  SetLevel(item, 0.5f);
  Request r;
  r.count = 2000;
  const std::vector<int32_t> half = Render(item, r);
  for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(half[i], FloorDiv(s[i], 2)) << i;
  r.flags = kQVRenderMono;
  const std::vector<int32_t> plain = Render(item, r);
  for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(plain[i], s[i]) << i;
}

// Level keyframes on the item's time line (source frames, like "in" and
// "out"): held at the first value before the first key, linear between keys,
// held at the last value after the last key. At 30 fps and 48 kHz a frame is
// 1600 samples.
TEST_F(SoundRenderTest, LevelKeyframes) {
  const std::vector<int16_t> s = Signal(8000, 6);
  const std::string path = Media("ramp.wav");
  ASSERT_TRUE(MakeSound(path, "wav", 48000, 1, s));
  QVDictInt* item = Item(path);
  SetLevel(item, 0.1f);  // the constant does not count beside keyframes
  // Out of order in the list on purpose: the host sorts by "when".
  AddKeyframe(item, 3.0, 1.0f);
  AddKeyframe(item, 1.0, 0.25f);
  Request r;
  r.count = 8000;
  const std::vector<int32_t> out = Render(item, r);
  ASSERT_EQ(out.size(), 8000u);
  auto gain_at = [](int64_t p) {
    const double t = static_cast<double>(p) / 1600.0;
    if (t <= 1.0) return 0.25f;
    if (t >= 3.0) return 1.0f;
    return static_cast<float>(0.25 + 0.75 * (t - 1.0) / 2.0);
  };
  for (int64_t p = 0; p < 8000; ++p) {
    const long double scaled = static_cast<long double>(s[p]) * 65536.0L * gain_at(p);
    const int64_t want = FloorDiv(std::llround(scaled), 65536);
    ASSERT_EQ(out[p], want) << "sample " << p;
  }
  // Fixed points of the ramp.
  EXPECT_EQ(out[100], FloorDiv(s[100], 4));
  EXPECT_EQ(out[6000], s[6000]);
  // The host's own interpolation agrees with the render.
  QVDictInt* list = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(item, &list, kQVTypeDict, "volume", "keyframe", 0), 0);
  float v = 0.0f;
  ASSERT_EQ(QVKeyframeInterpolate(list, 2.0, 10.0, &v, nullptr), 0);
  EXPECT_FLOAT_EQ(v, 0.625f);
  QVMemoryPtrRelease(list);
}

// At the NTSC rate a frame lasts 1601.6 samples, so the key at frame 30
// (one NTSC second) lies at sample 48048.
TEST_F(SoundRenderTest, KeyframesFollowTheNtscTimeLine) {
  const std::vector<int16_t> s(48100, 10000);
  const std::string path = Media("ntsc.wav");
  ASSERT_TRUE(MakeSound(path, "wav", 48000, 1, s));
  QVDictInt* item = Item(path);
  AddKeyframe(item, 0.0, 0.0f);
  AddKeyframe(item, 30.0, 1.0f);
  Request r;
  r.position = 48000;
  r.count = 100;
  r.ntsc = 1;
  const std::vector<int32_t> ntsc = Render(item, r);
  EXPECT_LT(ntsc[0], 10000);   // 48000 samples are 29.97 frames: not yet full level
  EXPECT_EQ(ntsc[48], 10000);  // sample 48048: the key
  r.ntsc = 0;
  const std::vector<int32_t> plain = Render(item, r);
  EXPECT_EQ(plain[0], 10000);
}

// Media at another rate are resampled linearly: at twice the media's rate
// every second sample is the mean of its neighbours.
TEST_F(SoundRenderTest, ResamplesMediaOfAnotherRate) {
  const std::vector<int16_t> s = Signal(3000, 7);
  const std::string path = Media("slow.wav");
  ASSERT_TRUE(MakeSound(path, "wav", 24000, 1, s));
  Request r;
  r.count = 6000;
  const std::vector<int32_t> out = Render(Item(path), r);
  ASSERT_EQ(out.size(), 6000u);
  for (std::size_t j = 0; j < 3000; ++j) {
    ASSERT_EQ(out[2 * j], s[j]) << j;
    const int64_t next = j + 1 < 3000 ? s[j + 1] : 0;
    ASSERT_EQ(out[2 * j + 1], FloorDiv(s[j] + next, 2)) << j;
  }
}

// Media much faster than the output are decoded in smaller blocks (each
// output sample here lands exactly on a media sample); media beyond the
// host's bound are refused, the buffer left silent.
TEST_F(SoundRenderTest, MediaFarFasterThanTheOutput) {
  const std::vector<int16_t> s = Signal(150000, 13);
  const std::string path = Media("fast.wav");
  ASSERT_TRUE(MakeSound(path, "wav", 48000, 1, s));
  QVDictInt* item = Item(path);
  Request r;
  r.count = 300;
  r.rate = 100.0f;
  const std::vector<int32_t> out = Render(item, r);
  ASSERT_EQ(out.size(), 300u);
  for (std::size_t k = 0; k < 300; ++k) ASSERT_EQ(out[k], s[480 * k]) << k;
  r.count = 10;
  r.rate = 1.0f;
  int32_t err = 0;
  const std::vector<int32_t> refused = Render(item, r, &err);
  EXPECT_EQ(err, kQVErrGeneral);
  EXPECT_EQ(refused, std::vector<int32_t>(10, 0));
}

// The export renders one second at a time: chunks give the same samples as
// one long call, also across the host's internal block size.
TEST_F(SoundRenderTest, ChunksMatchOneCall) {
  const std::vector<int16_t> s = Signal(2 * 12000, 8);
  const std::string path = Media("chunks.aiff");
  ASSERT_TRUE(MakeSound(path, "aiff", 44100, 2, s));
  QVDictInt* item = Item(path);
  AddKeyframe(item, 0.0, 0.2f);
  AddKeyframe(item, 8.0, 0.9f);
  QVSoundFormatRec format{1, 16, 48000.0, 0};
  QVSoundMixer* mixer = nullptr;
  ASSERT_EQ(QVSoundMixerCreate(nullptr, &mixer, &format, 0, 0, 0), 0);
  ASSERT_EQ(QVSoundRenderPrepare(mixer, 0, 13000, &format, 0), 0);
  std::vector<unsigned char> whole(13000 * 2);
  ASSERT_EQ(
      QVReaderRenderAudio(item, 0, 13000, 0, 13000, 48000.0f, 1, 30, whole.data(), 18, mixer, 0),
      0);
  std::vector<unsigned char> pieces(13000 * 2);
  for (int32_t pos = 0; pos < 13000; pos += 4999) {
    const int32_t n = std::min(4999, 13000 - pos);
    ASSERT_EQ(QVReaderRenderAudio(item, pos, n, 0, 13000, 48000.0f, 1, 30, pieces.data() + pos * 2,
                                  18, mixer, 0),
              0);
  }
  EXPECT_EQ(QVSoundMixerEndRange(mixer), 0);
  QVMemoryPtrRelease(mixer);
  EXPECT_EQ(whole, pieces);
}

struct BadRender {
  const char* what;
  bool item;
  bool buffer;
  int32_t count;
  float rate;
  int32_t base;
};

TEST_F(SoundRenderTest, BadArgumentsAreRefused) {
  const std::string path = Media("bad.wav");
  ASSERT_TRUE(MakeSound(path, "wav", 48000, 1, Signal(100, 9)));
  QVDictInt* item = Item(path);
  constexpr BadRender kBad[] = {
      {"no item", false, true, 10, 48000.0f, 30},
      {"no buffer", true, false, 10, 48000.0f, 30},
      {"a negative count", true, true, -1, 48000.0f, 30},
      {"no rate", true, true, 10, 0.0f, 30},
      {"levels without a frame base", true, true, 10, 48000.0f, 0},
  };
  std::vector<unsigned char> buffer(64);
  for (const BadRender& b : kBad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(QVReaderRenderAudio(b.item ? item : nullptr, 0, b.count, 0, 10, b.rate, 0, b.base,
                                  b.buffer ? buffer.data() : nullptr, 18, nullptr, 0),
              kQVErrBadArgument);
  }
  // Something that is no mixer.
  EXPECT_EQ(QVReaderRenderAudio(item, 0, 10, 0, 10, 48000.0f, 0, 30, buffer.data(), 18,
                                reinterpret_cast<QVSoundMixer*>(item), 0),
            kQVErrBadArgument);
  QVSoundFormatRec odd{1, 12, 48000.0, 0};
  QVSoundMixer* mixer = reinterpret_cast<QVSoundMixer*>(item);
  EXPECT_EQ(QVSoundMixerCreate(nullptr, &mixer, &odd, 0, 0, 0), kQVErrBadArgument);
  EXPECT_EQ(mixer, nullptr);
  QVSoundFormatRec good{1, 16, 48000.0, 0};
  ASSERT_EQ(QVSoundMixerCreate(nullptr, &mixer, &good, 0, 0, 0), 0);
  EXPECT_EQ(QVSoundRenderPrepare(mixer, 10, 5, nullptr, 0), kQVErrBadArgument);
  EXPECT_EQ(QVSoundRenderPrepare(mixer, 0, 10, &odd, 0), kQVErrBadArgument);
  EXPECT_EQ(QVSoundMixerEndRange(reinterpret_cast<QVSoundMixer*>(item)), kQVErrBadArgument);
  QVMemoryPtrRelease(mixer);
  // An injected allocation failure: no mixer and no live block.
  kv::core::FailAllocationAt(1);
  EXPECT_EQ(QVSoundMixerCreate(nullptr, &mixer, &good, 0, 0, 0), kQVErrMemory);
  EXPECT_EQ(mixer, nullptr);
  kv::core::FailAllocationAt(0);
}

// ---------------------------------------------------------------------------
// Nested sequence items: the mix of the nested sequence's enabled audio items.

class NestedRenderTest : public SoundRenderTest {
 protected:
  // Places an item at [start, end) of its sequence, reading from in (frames).
  static void Place(QVDictInt* item, double start, double end, double in) {
    EXPECT_EQ(QVDictSetValue(item, &start, kQVTypeFloat64, "start"), 0);
    EXPECT_EQ(QVDictSetValue(item, &end, kQVTypeFloat64, "end"), 0);
    EXPECT_EQ(QVDictSetValue(item, &in, kQVTypeFloat64, "in"), 0);
  }

  // A 30 fps sequence (owned by the fixture) whose one audio track holds items.
  QVDictInt* SequenceOf(const std::vector<QVDictInt*>& items) {
    QVDictInt* sequence = QVDictCreate(4);
    items_.push_back(sequence);
    const int32_t subtype = 20;
    const int32_t base = 30;
    EXPECT_EQ(QVDictSetValue(sequence, &subtype, kQVTypeInt32, "subtype"), 0);
    EXPECT_EQ(QVDictSetValue(sequence, &base, kQVTypeInt32, "framebase"), 0);
    QVDictInt* tracks = nullptr;
    EXPECT_EQ(
        QVDictCreateListAtPath(sequence, &tracks, kQVTypeDict, 0, "media", "audm", "track", 0), 0);
    QVDictInt* track = QVDictCreate(1);
    QVDictInt* list = nullptr;
    EXPECT_EQ(QVDictCreateListAtPath(track, &list, kQVTypeDict, 0, "clip", 0), 0);
    for (QVDictInt* item : items) EXPECT_EQ(QVDictSetValue(list, &item, kQVTypeDict, -1), 0);
    EXPECT_EQ(QVDictSetValue(tracks, &track, kQVTypeDict, -1), 0);
    QVMemoryPtrRelease(list);
    QVMemoryPtrRelease(track);
    QVMemoryPtrRelease(tracks);
    return sequence;
  }

  // An item (owned by the fixture) that plays the sequence.
  QVDictInt* Nesting(QVDictInt* sequence) {
    QVDictInt* item = QVDictCreate(2);
    items_.push_back(item);
    EXPECT_EQ(QVDictSetValue(item, &sequence, kQVTypeDict, "clip"), 0);
    return item;
  }

  std::string Tone(const char* name, int seed) {
    const std::string path = Media(name);
    EXPECT_TRUE(MakeSound(path, "wav", 48000, 1, Signal(9600, seed)));
    return path;
  }
};

TEST_F(NestedRenderTest, OneClipAtLevelOneIsTheClipsOwnSamples) {
  // The clip sits at frames 2-5 of the nested sequence and reads from its frame 1 (1600
  // samples a frame); the render asks for frames 1-6: silence, the clip, silence.
  QVDictInt* clip = Item(Tone("a.wav", 21));
  Place(clip, 2, 5, 1);
  QVDictInt* nest = Nesting(SequenceOf({clip}));
  Request r;
  r.position = 1600;
  r.count = 8000;
  int32_t err = -1;
  const std::vector<int32_t> out = Render(nest, r, &err);
  ASSERT_EQ(err, 0);
  const std::vector<int16_t> s = Signal(9600, 21);
  for (int64_t k = 0; k < r.count; ++k) {
    const int64_t p = 1600 + k;
    const int32_t want = (p >= 3200 && p < 8000) ? s[static_cast<std::size_t>(p - 3200 + 1600)] : 0;
    ASSERT_EQ(out[static_cast<std::size_t>(k)], want) << k;
  }
  // The nesting item's own level applies to the mix.
  SetLevel(nest, 0.5f);
  const std::vector<int32_t> half = Render(nest, r);
  for (int64_t k = 1600; k < 6400; ++k) {
    const auto i = static_cast<std::size_t>(k);
    ASSERT_EQ(half[i], FloorDiv(out[i], 2)) << k;  // the output keeps the floor of the 16 bits
  }
}

TEST_F(NestedRenderTest, ItemsAreSummedWithTheirLevelsAndClipped) {
  QVDictInt* a = Item(Tone("a.wav", 22));
  QVDictInt* b = Item(Tone("b.wav", 23));
  QVDictInt* off = Item(Tone("c.wav", 24));
  Place(a, 0, 3, 0);
  Place(b, 0, 3, 0);
  Place(off, 0, 3, 0);
  SetLevel(b, 0.5f);
  const uint8_t no = 0;
  ASSERT_EQ(QVDictSetValue(off, &no, kQVTypeBool, "enable"), 0);
  QVDictInt* nest = Nesting(SequenceOf({a, b, off}));
  Request r;
  r.count = 4800;
  const std::vector<int32_t> out = Render(nest, r);
  const std::vector<int16_t> sa = Signal(4800, 22);
  const std::vector<int16_t> sb = Signal(4800, 23);
  int clipped = 0;
  for (std::size_t k = 0; k < 4800; ++k) {
    // Each item as the host reads it at 32-bit scale, summed, then clipped to 16 bits.
    const int64_t sum = (int64_t{sa[k]} << 16) + std::llround((int64_t{sb[k]} << 16) * 0.5);
    const int64_t want = std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX) >> 16;
    clipped += want != (sum >> 16);
    ASSERT_EQ(out[k], want) << k;
  }
  EXPECT_GT(clipped, 0) << "the full-range signals never clipped";
}

TEST_F(NestedRenderTest, NoAudioIsSilence) {
  QVDictInt* nest = Nesting(SequenceOf({}));
  Request r;
  r.count = 100;
  int32_t err = -1;
  const std::vector<int32_t> out = Render(nest, r, &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(out, std::vector<int32_t>(100, 0));
}

TEST_F(NestedRenderTest, ASequenceNestingItselfIsRefusedAsUnexportable) {
  QVDictInt* clip = Item(Tone("a.wav", 25));
  Place(clip, 0, 3, 0);
  // One item nesting its own sequence, and four, which would branch at every level.
  for (const int copies : {1, 4}) {
    SCOPED_TRACE(copies);
    std::vector<QVDictInt*> selves;
    for (int i = 0; i < copies; ++i) {
      selves.push_back(QVDictCreate(2));
      Place(selves.back(), 0, 3, 0);
    }
    std::vector<QVDictInt*> items = {clip};
    items.insert(items.end(), selves.begin(), selves.end());
    QVDictInt* sequence = SequenceOf(items);
    for (QVDictInt* self : selves) {
      ASSERT_EQ(QVDictSetValue(self, &sequence, kQVTypeDict, "clip"), 0);
    }
    Request r;
    r.count = 100;
    int32_t err = 0;
    const std::vector<int32_t> out = Render(selves[0], r, &err);
    EXPECT_NE(err, 0);
    EXPECT_EQ(out, std::vector<int32_t>(100, 0)) << "a refused render leaves silence";
    const QVItemSpec spec{kQVTrackAudio, 1, 2};
    EXPECT_EQ(QVClipHasUnexportableMedia(sequence, &spec, 0), 1);
    const QVItemSpec plain{kQVTrackAudio, 1, 1};
    EXPECT_EQ(QVClipHasUnexportableMedia(sequence, &plain, 0), 0);
    // Break the cycles so that every block goes.
    for (QVDictInt* self : selves) {
      EXPECT_EQ(QVDictRemoveAtPath(self, 0, "clip", 0), 0);
      QVMemoryPtrRelease(self);
    }
  }
  // A nesting item of a well-formed sequence is exportable.
  QVDictInt* outer = SequenceOf({Nesting(SequenceOf({clip}))});
  const QVItemSpec first{kQVTrackAudio, 1, 1};
  EXPECT_EQ(QVClipHasUnexportableMedia(outer, &first, 0), 0);
}

// ---------------------------------------------------------------------------
// Media an export cannot read, in a project whose items point to real files
// by a relative and by an absolute path.

class UnexportableTest : public SoundRenderTest {
 protected:
  void SetUp() override {
    SoundRenderTest::SetUp();
    const std::string folder = root_ + "/project";
    std::filesystem::create_directories(folder + "/media");
    ASSERT_TRUE(MakeSound(folder + "/media/a.wav", "wav", 48000, 1, Signal(4800, 10)));
    ASSERT_TRUE(MakeSound(root_ + "/b.aiff", "aiff", 48000, 1, Signal(4800, 11)));
    ASSERT_TRUE(MakeSound(folder + "/media/c.wav", "wav", 48000, 1, Signal(4800, 12)));
    kvtest::WriteFile(folder + "/media/still.png", "not a sound");
    auto item = [](const std::string& name, const std::string& file, int start) {
      return R"({"t": 0, "dict": {"name": {"t": 31, "v": ")" + name +
             R"("}, "type": {"t": 1, "v": 1}, "start": {"t": 4, "v": )" + std::to_string(start) +
             R"(.0}, "end": {"t": 4, "v": )" + std::to_string(start + 30) +
             R"(.0}, "in": {"t": 4, "v": 0.0}, "out": {"t": 4, "v": 30.0}, "duration": {"t": 4, "v": 90.0}, "file": {"t": 12, "v": )" +
             file + "}}}";
    };
    const std::string items =
        item("A", R"({"path": "media/a.wav"})", 0) + ", " +
        item("B", R"({"path": ")" + root_ + R"(/b.aiff"})", 30) + ", " +
        item("Lost", R"({"offline": true, "name": "Lost"})", 60) + ", " +
        item("Still", R"({"path": "media/still.png"})", 90) + ", " +
        item(
            "Protected",
            R"({"path": "media/c.wav", "props": {"t": 0, "dict": {"noexport": {"t": 5, "v": true}}}})",
            120);
    kvtest::WriteFile(folder + "/p.kvproj", R"({"format": "kavanta project", "version": 1,
      "project": {"t": 0, "dict": {"name": {"t": 31, "v": "P"}, "subtype": {"t": 1, "v": 3},
      "children": {"t": 0, "list": [{"t": 0, "dict": {"name": {"t": 31, "v": "S"},
      "subtype": {"t": 1, "v": 20}, "framebase": {"t": 1, "v": 30},
      "media": {"t": 0, "dict": {"audm": {"t": 0, "dict": {"track": {"t": 0, "list": [
      {"t": 0, "dict": {"clip": {"t": 0, "list": [)" +
                                                items + R"(]}}}]}}}}}}}]}}}})");
    ASSERT_EQ(kv::host::OpenProject(folder + "/p.kvproj", &project_), 0);
    sequence_ = kv::host::FindItemByName(project_, "S");
    ASSERT_NE(sequence_, nullptr);
  }
  void TearDown() override {
    QVMemoryPtrRelease(sequence_);
    QVMemoryPtrRelease(project_);
    SoundRenderTest::TearDown();
  }
  static QVItemSpec Spec(int index) { return QVItemSpec{kQVTrackAudio, 1, index}; }
  QVDictInt* project_ = nullptr;
  QVDictInt* sequence_ = nullptr;
};

TEST_F(UnexportableTest, ItemsByTheirMedia) {
  struct Case {
    int index;
    int32_t unexportable;
  };
  // A (relative path), B (absolute path), Lost (offline), Still (no sound),
  // Protected (readable; protection is the sequence-wide question), none.
  constexpr Case kCases[] = {{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 0}, {6, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.index);
    const QVItemSpec spec = Spec(c.index);
    EXPECT_EQ(QVClipHasUnexportableMedia(sequence_, &spec, 0), c.unexportable);
  }
  // The readable items render their files; the others silence.
  for (int index = 1; index <= 4; ++index) {
    const QVItemSpec spec = Spec(index);
    QVDictInt* item = QVClipGetItemAtSpec(sequence_, &spec);
    ASSERT_NE(item, nullptr);
    Request r;
    r.count = 100;
    int32_t err = -1;
    const std::vector<int32_t> out = Render(item, r, &err);
    EXPECT_EQ(err, 0);
    const std::vector<int16_t> s = Signal(100, index == 1 ? 10 : 11);
    for (int k = 0; k < 100; ++k) {
      ASSERT_EQ(out[k], index <= 2 ? s[k] : 0) << "item " << index << " sample " << k;
    }
    QVMemoryPtrRelease(item);
  }
  // A file deleted after the project opened is missing media.
  std::filesystem::remove(root_ + "/b.aiff");
  const QVItemSpec b = Spec(2);
  EXPECT_EQ(QVClipHasUnexportableMedia(sequence_, &b, 0), 1);
}

// A file whose sound ends before the length its header gives (a copy that stopped, a disk that
// filled) is read as far as it goes and silence after; it is readable, but the export can ask
// for it as media that cannot be read in full. A file that holds all its header gives, with
// bytes after its sound, or whose header leaves its length open, is not cut short.
struct CutCase {
  const char* name;
  const char* type;    // sox's file type
  int64_t cutBytes;    // bytes taken off the end of a 4800-frame mono 16-bit file
  int64_t keptFrames;  // whole frames left
  bool cutShort;
};

const CutCase kCutCases[] = {
    {"AiffCutShort", "aiff", 5600, 2000, true},
    {"WavCutShort", "wav", 5600, 2000, true},
    {"WavCutInsideASample", "wav", 5601, 1999, true},
    {"WavWithBytesAfterItsSound", "wav", -100, 4800, false},
    {"WavOfOpenLength", "wav", 0, 4800, false},
};

class CutShortMediaTest : public SoundRenderTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutShortMediaTest, IsReadAsFarAsItGoesAndToldApartOnlyWhenAsked) {
  const CutCase& c = GetParam();
  const std::string path = Media(std::string("cut.") + c.type);
  ASSERT_TRUE(MakeSound(path, c.type, 48000, 1, Signal(4800, 21)));
  std::string bytes = kvtest::ReadFile(path);
  if (c.cutBytes > 0) {
    bytes.resize(bytes.size() - static_cast<std::size_t>(c.cutBytes));
  } else if (c.cutBytes < 0) {
    bytes.append(static_cast<std::size_t>(-c.cutBytes), '\x5A');
  } else {
    // A streamed file: its data chunk's size was never written.
    const std::size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    bytes.replace(data + 4, 4, "\xFF\xFF\xFF\xFF");
  }
  kvtest::WriteFile(path, bytes);
  QVDictInt* sequence = QVDictCreate(2);
  QVDictInt* item = Item(path);
  QVDictInt* tracks = nullptr;
  ASSERT_EQ(QVDictCreateListAtPath(sequence, &tracks, kQVTypeDict, 0, "media", "audm", "track", 0),
            0);
  QVDictInt* track = QVDictCreate(1);
  QVDictInt* clips = nullptr;
  ASSERT_EQ(QVDictCreateListAtPath(track, &clips, kQVTypeDict, 0, "clip", 0), 0);
  EXPECT_EQ(QVDictSetValue(clips, &item, kQVTypeDict, -1), 0);
  EXPECT_EQ(QVDictSetValue(tracks, &track, kQVTypeDict, -1), 0);
  const QVItemSpec spec{kQVTrackAudio, 1, 1};
  EXPECT_EQ(QVClipHasUnexportableMedia(sequence, &spec, 0), 0);
  EXPECT_EQ(QVClipHasUnexportableMedia(sequence, &spec, kQVUnexportableCutShort),
            c.cutShort ? 1 : 0);
  Request r;
  r.count = 4800;
  int32_t err = -1;
  const std::vector<int32_t> out = Render(item, r, &err);
  EXPECT_EQ(err, 0);
  const std::vector<int16_t> signal = Signal(4800, 21);
  for (int64_t k = 0; k < 4800; ++k) {
    ASSERT_EQ(out[static_cast<std::size_t>(k)], k < c.keptFrames ? signal[k] : 0) << "sample " << k;
  }
  QVMemoryPtrRelease(clips);
  QVMemoryPtrRelease(track);
  QVMemoryPtrRelease(tracks);
  QVMemoryPtrRelease(sequence);
}

INSTANTIATE_TEST_SUITE_P(Files, CutShortMediaTest, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnexportableTest, ProtectedMediaOfEnabledItems) {
  EXPECT_NE(QVClipHasUnexportableMedia(sequence_, nullptr, 0), 0);
  // Disabling the protected item clears the answer.
  const QVItemSpec spec = Spec(5);
  QVDictInt* item = QVClipGetItemAtSpec(sequence_, &spec);
  ASSERT_NE(item, nullptr);
  const uint8_t off = 0;
  ASSERT_EQ(QVDictSetValue(item, &off, kQVTypeBool, "enable"), 0);
  QVMemoryPtrRelease(item);
  EXPECT_EQ(QVClipHasUnexportableMedia(sequence_, nullptr, 0), 0);
  EXPECT_EQ(QVClipHasUnexportableMedia(nullptr, nullptr, 0), 0);
}

}  // namespace
