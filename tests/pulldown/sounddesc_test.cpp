// The sound-description accessors and VZSoundDescV2 over descriptions of versions 0, 1 and 2,
// short and null handles included.
#include "pulldown/sounddesc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

using kv::movies::FourCC;

template <typename T>
T Load(Handle h, size_t offset) {
  T v;
  std::memcpy(&v, *h + offset, sizeof v);
  return v;
}
// Writes a value into the handle's block the same way Load reads it, with the same bound left to
// the caller; Make checks that bound through its put lambda.
template <typename T>
void Store(Handle h, size_t offset, T v) {
  std::memcpy(*h + offset, &v, sizeof v);
}

// A description as a caller would hand it over; size 0 stands for a null handle.
struct Desc {
  int16_t version;
  const char* format;
  // Byte length of the handle, also stored as its first four bytes; the full sizes are 36, 52 and
  // 72 for versions 0, 1 and 2, and one byte less makes a short handle.
  size_t size;
  // Stored as an int16 at 24 below version 2 and as a uint32 at 48 from version 2 on.
  uint16_t channels;
  uint16_t bits;
  // Stored as unsigned 16.16 fixed point at 32 below version 2 and as a double at 40 from version
  // 2 on.
  double rate;
  uint32_t flags;  // version 2 only
};

// Builds a zero-filled handle of d.size bytes and writes each field only where it fits whole, so a
// short size leaves the later fields out instead of writing past the block. Example: at 35 bytes
// for version 0 the channel count at 24 is written, but the rate at 32 needs a 36-byte block, so
// it stays zero.
Handle Make(const Desc& d) {
  if (d.size == 0) return nullptr;
  Handle h = NewHandleClear(static_cast<int64_t>(d.size));
  const size_t n = d.size;
  auto put = [&](size_t at, auto v) {
    if (at + sizeof v <= n) Store(h, at, v);
  };
  // Every version shares this header: the length at 0, the format code at 4, data reference index
  // 1 at 14 and the version at 16.
  put(0, static_cast<uint32_t>(n));
  put(4, FourCC(d.format));
  put(14, int16_t{1});
  put(16, d.version);
  // Every version from 2 up, 3 and 5 included, gets the version-2 layout; the constants 3 and 16
  // sit at 24 and 26, where the table's kV2Aac rows read a sample size of 16.
  if (d.version >= 2) {
    put(24, int16_t{3});
    put(26, int16_t{16});
    put(40, d.rate);
    put(48, uint32_t{d.channels});
    put(56, uint32_t{d.bits});
    put(60, d.flags);
  } else {
    put(24, static_cast<int16_t>(d.channels));
    put(26, static_cast<int16_t>(d.bits));
    // The rate times 65536, truncated to uint32: 48000 gives 3145728000, that is 0xBB800000, the
    // value the set_rate rows read back at 32.
    put(32, static_cast<uint32_t>(d.rate * 65536.0));
  }
  return h;
}

enum class Op { kChannels, kRate, kSize, kCompressed, kLittleEndian, kSetRate, kSetChannels };

// One table case: a description to build, an operation with its argument, the exact answer, an
// optional field read back afterwards and the assertion line expected on stderr.
struct Row {
  const char* name;
  Desc desc;
  Op op;
  double arg;
  // Compared exactly with the double Apply returns: a count, 0 or 1 for the Boolean readers, or a
  // setter's status, -50 where the set is refused.
  double answer;
  // The test body reads back only 24 (as int16), 32 and 48 (as uint32).
  size_t field;           // a field checked afterwards (0: none)
  uint32_t field_value;   // 32-bit field, or the int16 for offset 24
  const char* assertion;  // text printed, or "" for none
};

constexpr Desc kV0Twos{0, "twos", 36, 2, 16, 48000.0, 0};
constexpr Desc kV1Twos{1, "twos", 52, 2, 16, 44100.0, 0};
constexpr Desc kV1Sowt{1, "sowt", 52, 1, 16, 32000.0, 0};
constexpr Desc kV1Ima4{1, "ima4", 52, 2, 16, 22050.0, 0};
constexpr Desc kV2Lpcm{2, "lpcm", 72, 6, 24, 96000.0, 0xC};  // little-endian signed packed
constexpr Desc kV2LpcmBE{2, "lpcm", 72, 2, 16, 48000.0, 0xE};
constexpr Desc kV2Aac{2, "aac ", 72, 2, 0, 48000.0, 0};

// The short rows show that an accessor refuses a description shorter than its version's full size
// as a whole: at 35 bytes the version-0 channel count at 24 is present yet reads 0, and at 51
// bytes the version-1 rate at 32 is present yet reads 0. A refused set_rate leaves 0xBB800000 in
// place, while 65536 is written as 0xFFFFFFFF with an assertion and status 0.
const Row kRows[] = {
    // Readers by version and format.
    {"v0_twos_channels", kV0Twos, Op::kChannels, 0, 2, 0, 0, ""},
    {"v0_twos_rate", kV0Twos, Op::kRate, 0, 48000.0, 0, 0, ""},
    {"v1_twos_uncompressed", kV1Twos, Op::kCompressed, 0, 0, 0, 0, ""},
    {"v1_twos_big_endian", kV1Twos, Op::kLittleEndian, 0, 0, 0, 0, ""},
    {"v1_sowt_uncompressed", kV1Sowt, Op::kCompressed, 0, 0, 0, 0, ""},
    {"v1_sowt_little_endian", kV1Sowt, Op::kLittleEndian, 0, 1, 0, 0, ""},
    {"v1_ima4_compressed", kV1Ima4, Op::kCompressed, 0, 1, 0, 0, ""},
    {"v1_sample_size", kV1Sowt, Op::kSize, 0, 16, 0, 0, ""},
    {"v2_lpcm_channels", kV2Lpcm, Op::kChannels, 0, 6, 0, 0, ""},
    {"v2_lpcm_rate", kV2Lpcm, Op::kRate, 0, 96000.0, 0, 0, ""},
    {"v2_lpcm_size_from_bits", kV2Lpcm, Op::kSize, 0, 24, 0, 0, ""},
    {"v2_lpcm_uncompressed", kV2Lpcm, Op::kCompressed, 0, 0, 0, 0, ""},
    {"v2_lpcm_little_endian", kV2Lpcm, Op::kLittleEndian, 0, 1, 0, 0, ""},
    {"v2_lpcm_big_endian", kV2LpcmBE, Op::kLittleEndian, 0, 0, 0, 0, ""},
    {"v2_other_format_compressed", kV2Aac, Op::kCompressed, 0, 1, 0, 0, ""},
    {"v2_other_format_size_at_26", kV2Aac, Op::kSize, 0, 16, 0, 0, ""},
    {"v2_other_format_not_little", kV2Aac, Op::kLittleEndian, 0, 0, 0, 0, ""},
    // Rates: 48000 fits 16.16; 65536 saturates; 96000 is refused for versions 0 and 1.
    {"v0_set_rate_48000", kV0Twos, Op::kSetRate, 48000.0, 0, 32, 0xBB800000u, ""},
    {"v0_set_rate_65536", kV0Twos, Op::kSetRate, 65536.0, 0, 32, 0xFFFFFFFFu,
     "sampleRate < 65536.0f"},
    {"v0_set_rate_96000", kV0Twos, Op::kSetRate, 96000.0, -50, 32, 0xBB800000u,
     "sampleRate < 65536.0f"},
    {"v2_set_rate_96000", kV2LpcmBE, Op::kSetRate, 96000.0, 0, 0, 0, ""},
    // Channel counts: at most two in versions 0 and 1.
    {"v1_set_channels_2", kV1Twos, Op::kSetChannels, 2, 0, 24, 2, ""},
    {"v1_set_channels_3", kV1Twos, Op::kSetChannels, 3, -50, 24, 2, "numChannels <= 2"},
    {"v2_set_channels_3", kV2LpcmBE, Op::kSetChannels, 3, 0, 48, 3, ""},
    // Short handles are never read past their end.
    {"v0_short_35_bytes", {0, "twos", 35, 2, 16, 48000.0, 0}, Op::kChannels, 0, 0, 0, 0, ""},
    {"v1_short_51_bytes", {1, "twos", 51, 2, 16, 48000.0, 0}, Op::kRate, 0, 0, 0, 0, ""},
    {"v2_short_36_bytes", {2, "lpcm", 36, 2, 16, 48000.0, 0}, Op::kChannels, 0, 0, 0, 0, ""},
    {"v2_short_71_bytes", {2, "lpcm", 71, 2, 16, 48000.0, 0}, Op::kSize, 0, 0, 0, 0, ""},
    {"v2_short_set_rate", {2, "lpcm", 52, 2, 16, 48000.0, 0}, Op::kSetRate, 44100.0, -50, 0, 0, ""},
    {"v2_short_set_channels",
     {2, "lpcm", 52, 2, 16, 48000.0, 0},
     Op::kSetChannels,
     1,
     -50,
     0,
     0,
     ""},
    // A version above 2 is read as version 2, so it needs the version-2 layout too.
    {"v3_read_as_v2",
     {3, "lpcm", 72, 4, 16, 48000.0, 0xE},
     Op::kChannels,
     0,
     4,
     0,
     0,
     "(*sdesch)->version <= 2"},
    {"v3_short_52_bytes",
     {3, "lpcm", 52, 4, 16, 48000.0, 0xE},
     Op::kChannels,
     0,
     0,
     0,
     0,
     "(*sdesch)->version <= 2"},
    // Null handles.
    {"null_channels", {0, "twos", 0, 0, 0, 0, 0}, Op::kChannels, 0, 0, 0, 0, "sdesch != nil"},
    {"null_rate", {0, "twos", 0, 0, 0, 0, 0}, Op::kRate, 0, 0, 0, 0, "sdesch != nil"},
    {"null_compressed", {0, "twos", 0, 0, 0, 0, 0}, Op::kCompressed, 0, 0, 0, 0, "sdesch != nil"},
    {"null_set_rate",
     {0, "twos", 0, 0, 0, 0, 0},
     Op::kSetRate,
     48000.0,
     -50,
     0,
     0,
     "sdesch != nil"},
    {"null_set_channels",
     {0, "twos", 0, 0, 0, 0, 0},
     Op::kSetChannels,
     2,
     -50,
     0,
     0,
     "sdesch != nil"},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Runs one operation and widens its result to double so counts, Boolean answers and setter
// statuses share the answer column; the channel argument is truncated to uint32.
double Apply(Op op, Handle h, double arg) {
  switch (op) {
    case Op::kChannels:
      return QVSoundDescNumChannels(h);
    case Op::kRate:
      return QVSoundDescSampleRate(h);
    case Op::kSize:
      return QVSoundDescSampleSize(h);
    case Op::kCompressed:
      return QVSoundDescIsCompressed(h);
    case Op::kLittleEndian:
      return QVSoundDescIsLittleEndian(h);
    case Op::kSetRate:
      return QVSoundDescSetSampleRate(h, arg);
    case Op::kSetChannels:
      return QVSoundDescSetNumChannels(h, static_cast<uint32_t>(arg));
  }
  return -1;
}

class SoundDescAccessors : public testing::TestWithParam<Row> {};

TEST_P(SoundDescAccessors, AnswerFieldAndAssertion) {
  const Row& row = GetParam();
  Handle h = Make(row.desc);
  // Stderr is captured around the single call, so an assertion line is tied to that operation, and
  // a row with no assertion must print nothing at all.
  testing::internal::CaptureStderr();
  const double answer = Apply(row.op, h, row.arg);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, row.answer);
  if (row.field == 24) {
    EXPECT_EQ(Load<int16_t>(h, 24), static_cast<int16_t>(row.field_value));
  }
  // 32 is the version 0/1 rate in 16.16 and 48 the version-2 channel count, both uint32.
  if (row.field == 32 || row.field == 48) {
    EXPECT_EQ(Load<uint32_t>(h, row.field), row.field_value);
  }
  // The version-2 rate is a double at 40, which field_value cannot hold, so this one row is
  // checked by name.
  if (std::string(row.name) == "v2_set_rate_96000") {
    EXPECT_EQ(Load<double>(h, 40), 96000.0);
  }
  // The expected line is the prefix, the row's assertion and a newline, found anywhere in what was
  // printed.
  if (*row.assertion != '\0') {
    EXPECT_NE(printed.find(std::string("VZSoundDescV2: assertion failed: ") + row.assertion + "\n"),
              std::string::npos)
        << printed;
  } else {
    EXPECT_EQ(printed, "");
  }
  DisposeHandle(h);
}

INSTANTIATE_TEST_SUITE_P(Table, SoundDescAccessors, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

// ---- VZSoundDescV2 --------------------------------------------------------------------------

TEST(SoundDescV2, InitWithoutHandleMakesDefaultStereo48k) {
  // Built without a handle, the description must carry at 60 the same flags as kV2LpcmBE, which
  // the table reads as not little-endian.
  VZSoundDescV2 d;
  ASSERT_EQ(d.init(nullptr), 0);
  EXPECT_EQ(d.sampleRate(), 48000.0);
  EXPECT_EQ(d.numChannels(), 2u);
  EXPECT_EQ(d.sampleSize(), 16u);
  EXPECT_FALSE(d.isCompressedFormat());
  EXPECT_FALSE(d.isLittleEndianFormat());
  EXPECT_FALSE(d.isNativeEndianFormat());
  EXPECT_FALSE(d.isUnsignedIntegerFormat());
  EXPECT_EQ(d.channelLayoutTag(), 0x650002u);
  EXPECT_EQ(Load<uint32_t>(d.description(), 60), 0xEu);
}

// init converts the version-1 handle to version 2 while keeping the data reference index 3 written
// at 14, one channel and the 32000 rate; init disposes of h, so the test never does.
TEST(SoundDescV2, InitConvertsVersionOneAndKeepsDataRefIndex) {
  Handle h = Make(kV1Sowt);
  Store<int16_t>(h, 14, 3);
  VZSoundDescV2 d;
  ASSERT_EQ(d.init(h), 0);  // h is disposed of
  EXPECT_EQ(Load<int16_t>(d.description(), 16), 2);
  EXPECT_EQ(d.dataRefIndex(), 3);
  EXPECT_EQ(d.numChannels(), 1u);
  EXPECT_EQ(d.sampleRate(), 32000.0);
  EXPECT_TRUE(d.isLittleEndianFormat());
  EXPECT_EQ(d.channelLayoutTag(), 0x930001u);
}

// A version-2 handle is adopted without a copy: description() is h itself, so h belongs to d from
// here.
TEST(SoundDescV2, InitTakesOverVersionTwo) {
  Handle h = Make(kV2Lpcm);
  VZSoundDescV2 d;
  ASSERT_EQ(d.init(h), 0);
  EXPECT_EQ(d.description(), h);
  EXPECT_EQ(d.numChannels(), 6u);
}

struct ShortInit {
  const char* name;
  Desc desc;
};
// 30 bytes; version 1 at 40 of 52; version 2 at 36 and 71 of 72; and version 5 at 52, which is
// read as version 2 and so needs 72.
const ShortInit kShortInits[] = {
    {"thirty_bytes", {0, "twos", 30, 2, 16, 48000.0, 0}},
    {"v1_of_40_bytes", {1, "twos", 40, 2, 16, 48000.0, 0}},
    {"v2_of_36_bytes", {2, "lpcm", 36, 2, 16, 48000.0, 0}},
    {"v2_of_71_bytes", {2, "lpcm", 71, 2, 16, 48000.0, 0}},
    {"v5_of_52_bytes", {5, "lpcm", 52, 2, 16, 48000.0, 0}},
};

void PrintTo(const ShortInit& row, std::ostream* os) { *os << row.name; }

class SoundDescV2ShortInit : public testing::TestWithParam<ShortInit> {};

// On refusal init returns -2041 and takes nothing: description() stays null and h keeps its size,
// so the test disposes of h itself; initCopy refuses it with the same code.
TEST_P(SoundDescV2ShortInit, IsRefusedAndLeftToTheCaller) {
  Handle h = Make(GetParam().desc);
  const int64_t size = GetHandleSize(h);
  VZSoundDescV2 d;
  testing::internal::CaptureStderr();
  EXPECT_EQ(d.init(h), -2041);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(d.description(), nullptr);
  EXPECT_EQ(GetHandleSize(h), size);
  EXPECT_EQ(d.initCopy(h), -2041);
  DisposeHandle(h);
}

INSTANTIATE_TEST_SUITE_P(Table, SoundDescV2ShortInit, testing::ValuesIn(kShortInits),
                         [](const testing::TestParamInfo<ShortInit>& info) {
                           return std::string(info.param.name);
                         });

// initCopy works on a copy: description() differs from h, and h still reads two channels and is
// disposed of here.
TEST(SoundDescV2, InitCopyLeavesTheHandleToTheCaller) {
  Handle h = Make(kV0Twos);
  VZSoundDescV2 d;
  ASSERT_EQ(d.initCopy(h), 0);
  EXPECT_NE(d.description(), h);
  EXPECT_EQ(d.sampleRate(), 48000.0);
  EXPECT_EQ(QVSoundDescNumChannels(h), 2u);
  DisposeHandle(h);
  testing::internal::CaptureStderr();
  EXPECT_EQ(d.initCopy(nullptr), -50);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("sdh != nil"), std::string::npos);
}

// The word at 64 follows format and channel count whichever is set last: 24-bit integers on 6
// channels give 18 = 6 × 3 bytes, and 32-bit float gives 24 = 6 × 4. The flags at 60 become those
// of kV2Lpcm for the integer format.
TEST(SoundDescV2, SettersWriteTheVersionTwoFields) {
  VZSoundDescV2 d;
  ASSERT_EQ(d.init(nullptr), 0);
  d.setSampleFormatInteger(24, false, false);
  d.setNumChannels(6);
  EXPECT_EQ(Load<uint32_t>(d.description(), 64), 18u);
  EXPECT_TRUE(d.isLittleEndianFormat());
  EXPECT_EQ(Load<uint32_t>(d.description(), 60), 0xCu);
  d.setSampleFormatFloat32(true);
  EXPECT_TRUE(d.isFloatFormat());
  EXPECT_EQ(Load<uint32_t>(d.description(), 60), 0xBu);
  EXPECT_EQ(Load<uint32_t>(d.description(), 64), 24u);
  d.setSampleFormatInteger(8, true, false);
  EXPECT_TRUE(d.isUnsignedIntegerFormat());
  d.setSampleRate(96000.0);
  EXPECT_EQ(d.sampleRate(), 96000.0);
  d.setDataRefIndex(7);
  EXPECT_EQ(d.dataRefIndex(), 7);
}

// A null layout of size 0 is accepted; a 12-byte layout is kept and its first word read back as
// the tag, while the channel count is not taken from it.
TEST(SoundDescV2, ChannelLayoutIsKeptAndRead) {
  VZSoundDescV2 d;
  ASSERT_EQ(d.init(nullptr), 0);
  EXPECT_EQ(d.setChannelLayout(nullptr, 0), 0);
  const uint32_t layout[3] = {0x00930006u, 0, 0};
  ASSERT_EQ(d.setChannelLayout(layout, sizeof layout), 0);
  EXPECT_EQ(d.channelLayoutTag(), 0x00930006u);
  EXPECT_EQ(d.numChannels(), 2u);  // the fixed fields are untouched
}

// Converting the default down yields a new 36-byte version-0 description with format twos, the
// data reference index 2 and the 48000 rate; the caller owns and disposes of it.
TEST(SoundDescV2, LowestRevisionOfDefaultIsVersionZeroTwos) {
  VZSoundDescV2 d;
  ASSERT_EQ(d.init(nullptr), 0);
  d.setDataRefIndex(2);
  Handle low = nullptr;
  ASSERT_EQ(d.copyConvertToLowestRev(&low), 0);
  EXPECT_EQ(GetHandleSize(low), 36);
  EXPECT_EQ(Load<int16_t>(low, 16), 0);
  EXPECT_EQ(Load<uint32_t>(low, 4), FourCC("twos"));
  EXPECT_EQ(Load<int16_t>(low, 14), 2);
  EXPECT_EQ(QVSoundDescSampleRate(low), 48000.0);
  DisposeHandle(low);
}

// Before init there is no description: readers answer 0, the copy returns -50 and leaves out null,
// and the captured text must hold the _desc assertion line.
TEST(SoundDescV2, OperationsWithoutDescriptionAssertAndAnswerZero) {
  VZSoundDescV2 d;
  testing::internal::CaptureStderr();
  EXPECT_EQ(d.numChannels(), 0u);
  EXPECT_EQ(d.sampleRate(), 0.0);
  d.setNumChannels(2);
  Handle out = nullptr;
  EXPECT_EQ(d.copyConvertToLowestRev(&out), -50);
  EXPECT_EQ(out, nullptr);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("VZSoundDescV2: assertion failed: _desc != nil\n"), std::string::npos);
}

// kV2Aac is a compressed format; setNumChannels on it prints an assertion of false, yet the
// channel count still reads back as 1.
TEST(SoundDescV2, SetNumChannelsOfCompressedFormatAsserts) {
  Handle h = Make(kV2Aac);
  VZSoundDescV2 d;
  ASSERT_EQ(d.init(h), 0);
  testing::internal::CaptureStderr();
  d.setNumChannels(1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("assertion failed: false"),
            std::string::npos);
  EXPECT_EQ(d.numChannels(), 1u);
}

}  // namespace
