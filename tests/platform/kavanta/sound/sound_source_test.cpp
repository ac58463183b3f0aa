// The media a render reads, a window of the file at a time: every integer sample layout of WAV
// and AIFF (8-bit unsigned and signed, 16, 24 and 32 bits, either byte order) and a compressed
// file read through the library, each checked against sox's own conversion of the file to
// 32-bit and to big-endian samples of the file's width, at places that cross the windows and
// the ends of the media; and a FIFO named like media, which is no media and must not hold the
// render.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/kavanta/sound/kvsoundsource.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace sound_source_test {
namespace {

constexpr int kChannels = 2;
// Frames enough for a window and more of the narrowest layout (8-bit stereo), several of the
// widest.
constexpr int64_t kFrames = kvh::SoundSource::kWindowBytes / 2 + 4321;

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Sox(const std::string& args) { return std::system(("sox " + args + " 2>&1").c_str()) == 0; }

// A sound file's layout as sox writes it, and the width of its samples.
struct Layout {
  const char* name;
  const char* sox;  // sox's output options for the file
  int bits;
  bool plain;  // integer PCM the source hands out as it is
};

const Layout kLayouts[] = {
    {"WavUnsigned8", "-e unsigned-integer -b 8 -t wav", 8, false},
    {"AiffSigned8", "-e signed-integer -b 8 -t aiff", 8, true},
    {"Wav16", "-e signed-integer -b 16 -t wav", 16, true},
    {"Aiff16", "-e signed-integer -b 16 -t aiff", 16, true},
    {"Wav24", "-e signed-integer -b 24 -t wav", 24, true},
    {"Aiff24", "-e signed-integer -b 24 -t aiff", 24, true},
    {"Wav32", "-e signed-integer -b 32 -t wav", 32, true},
    {"Aiff32", "-e signed-integer -b 32 -t aiff", 32, true},
    {"Flac16", "-b 16 -t flac", 16, false},
};

class SoundSourceTest : public kvtest::HostTest, public ::testing::WithParamInterface<Layout> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (HasFatalFailure()) return;
    // A full-range signal on both channels, made by sox and written in the layout.
    media_ = root_ + "/media";
    ASSERT_TRUE(Sox("-n -r 48000 -c 2 -b 32 -e signed-integer '" + media_ + ".wav' synth " +
                    std::to_string(kFrames) + "s whitenoise"));
    ASSERT_TRUE(Sox("'" + media_ + ".wav' " + GetParam().sox + " '" + media_ + "'"));
    // sox's reading of the file: 32-bit and big-endian samples of its width.
    ASSERT_TRUE(Sox("'" + media_ + "' -t raw -e signed-integer -b 32 -B '" + media_ + ".s32'"));
    ASSERT_TRUE(Sox("'" + media_ + "' -t raw -e signed-integer -b " +
                    std::to_string(GetParam().bits) + " -B '" + media_ + ".be'"));
    const std::vector<unsigned char> raw = ReadBytes(media_ + ".s32");
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(kFrames * kChannels * 4));
    for (std::size_t i = 0; i < raw.size(); i += 4) {
      full_.push_back(static_cast<int32_t>((uint32_t{raw[i]} << 24) | (uint32_t{raw[i + 1]} << 16) |
                                           (uint32_t{raw[i + 2]} << 8) | raw[i + 3]));
    }
    wide_ = ReadBytes(media_ + ".be");
  }

  std::string media_;
  std::vector<int32_t> full_;        // 32-bit values, channels interleaved
  std::vector<unsigned char> wide_;  // big-endian samples of the file's width
};

// Reads that start before the media, cross windows (every layout's first window end lies in
// one of them), read backwards and run past the end.
const std::vector<std::pair<int64_t, int64_t>> kReads = {
    {-100, 300},    {0, 1},        {kFrames / 3, 50000}, {5, 40000},        {40000, 40000},
    {1000, 100000}, {131000, 300}, {kFrames - 7, 20},    {kFrames + 5, 10},
};

TEST_P(SoundSourceTest, ReadsWhatSoxReads) {
  std::unique_ptr<kvh::SoundSource> source = kvh::SoundSource::Open(media_);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->frames(), kFrames);
  EXPECT_EQ(source->channels(), kChannels);
  EXPECT_EQ(source->rate(), 48000);
  EXPECT_EQ(source->CopyBits(), GetParam().plain ? GetParam().bits : 0);
  const int64_t width = GetParam().bits / 8;
  for (const auto& [from, count] : kReads) {
    SCOPED_TRACE(std::to_string(from) + " + " + std::to_string(count));
    std::vector<int32_t> got(static_cast<std::size_t>(count * kChannels), 7);
    ASSERT_TRUE(source->Read(from, count, got.data()));
    // What sox reads there, silence outside the media.
    const int64_t lo = std::max<int64_t>(from, 0);
    const int64_t hi = std::max(std::min(from + count, kFrames), lo);
    std::vector<int32_t> want(got.size(), 0);
    std::copy(full_.data() + lo * kChannels, full_.data() + hi * kChannels,
              want.data() + (lo - from) * kChannels);
    std::vector<unsigned char> wantBytes(got.size() * static_cast<std::size_t>(width), 0);
    std::copy(wide_.data() + lo * kChannels * width, wide_.data() + hi * kChannels * width,
              wantBytes.data() + (lo - from) * kChannels * width);
    EXPECT_TRUE(got == want) << "the samples differ from sox's";
    if (!GetParam().plain) continue;
    std::vector<unsigned char> copied(wantBytes.size(), 7);
    ASSERT_TRUE(source->CopyBigEndian(from, count, copied.data()));
    EXPECT_TRUE(copied == wantBytes) << "the bytes differ from sox's";
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SoundSourceTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO where the media should be: the source refuses it at once (no writer ever comes), and
// the export's check counts the item's media as unreadable. In a child with an alarm, so that
// a source that waits for a writer fails the test instead of holding it.
TEST(SoundSourceFifo, IsNoMediaAndHoldsNothing) {
  kv_test::ScratchFolder scratch;
  const std::string fifo = scratch.path() + "/tone.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    ::_exit(kvh::SoundSource::Open(fifo) == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the open waited for a writer";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a FIFO was taken for media";
}

}  // namespace
}  // namespace sound_source_test
