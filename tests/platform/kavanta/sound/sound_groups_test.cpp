// Rendering a sequence's output groups and its whole mix through a mixer range, as the
// audio-group export asks for them: the routing of tracks to outputs, the layouts a range
// accepts, and AIFF files written through QVSoundFileCreate and QVSoundFileWrite, whose header
// is settled from the frames actually written.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace {

using json = nlohmann::json;

// Typed, Dict and List build the project's JSON nodes the way the host reads them: a typed value
// pairs its type number "t" with its value "v", while dicts and lists carry type 0 and hold their
// members under "dict" or "list".
json Typed(int t, json v) { return json{{"t", t}, {"v", std::move(v)}}; }
json Dict(json members) { return json{{"t", 0}, {"dict", std::move(members)}}; }
json List(std::vector<json> items) { return json{{"t", 0}, {"list", std::move(items)}}; }

// Sample n of the track with this seed. Here n and seed are never negative, so the modulo lies in
// [0, 16000] and the result lies in [-8000, 8000]. Three tracks therefore sum to at most 24000 and
// never clip 16 bits. For example, n 0 and seed 1 give 104729 mod 16001 = 8723, which becomes 723.
int16_t Tone(int64_t n, int32_t seed) {
  return static_cast<int16_t>(static_cast<int32_t>((n * 7919 + seed * 104729) % 16001) - 8000);
}

// Writes a mono, 16-bit, 48 kHz WAV file of Tone samples by hand. The fmt chunk holds PCM format
// 1, one channel, a byte rate of 96000 (48000 × 2) and a block align of 2. The RIFF size is 36
// plus the data bytes, so kFrames makes 9600 data bytes.
void WriteWav(const std::string& path, int64_t samples, int32_t seed) {
  std::ofstream out(path, std::ios::binary);
  auto put = [&](uint32_t v, int bytes) {
    // Writes the low `bytes` bytes of v, least significant first, as RIFF fields are stored.
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  out.write("RIFF", 4);
  put(static_cast<uint32_t>(36 + samples * 2), 4);
  out.write("WAVEfmt ", 8);
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(48000, 4);
  put(96000, 4);
  put(2, 2);
  put(16, 2);
  out.write("data", 4);
  put(static_cast<uint32_t>(samples * 2), 4);
  // Casting to uint16_t keeps a negative sample's two's-complement bits, so -8000 goes out as
  // 0xE0C0.
  for (int64_t n = 0; n < samples; ++n) put(static_cast<uint16_t>(Tone(n, seed)), 2);
}

// Reads the signed big-endian 16-bit sample that starts at byte `at`. The mixer renders
// big-endian, because the range test below refuses the little-endian layout.
int16_t Be16(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<int16_t>((b[at] << 8) | b[at + 1]);
}

// Describes interleaved linear PCM at 48 kHz with one frame to a packet, so a frame takes channels
// × bits / 8 bytes. Stereo at 16 bits gives 4 bytes.
LinearPCMDescription Layout(uint32_t channels, uint32_t bits) {
  LinearPCMDescription d{};
  d.sampleRate = 48000.0;
  d.formatID = QVFourCharCode("lpcm");
  d.formatFlags = 14;
  d.bytesPerPacket = channels * bits / 8;
  d.framesPerPacket = 1;
  d.bytesPerFrame = d.bytesPerPacket;
  d.channelsPerFrame = channels;
  d.bitsPerChannel = bits;
  return d;
}

constexpr int64_t kFrames = 4800;  // 3 frames at 30 fps

class SoundGroupsTest : public kvtest::HostTest {
 protected:
  // Builds three tracks, each with one item that plays its own seeded tone over frames [0, 3),
  // matching kFrames, and gives the sequence two outputs, O1 and O2. It then opens the project
  // through the host, finds "Seq" and creates a stereo 16-bit 48 kHz mixer on it.
  void SetUp() override {
    HostTest::SetUp();
    // If the base fixture failed to set up, nothing below may run on it.
    if (HasFatalFailure()) return;
    std::vector<json> tracks;
    for (int32_t seed : {1, 2, 3}) {
      const std::string path = root_ + "/tone" + std::to_string(seed) + ".wav";
      WriteWav(path, kFrames, seed);
      json file{{"path", path},
                {"startTimecode",
                 json{{"frames", 0.0}, {"timeBase", 30}, {"ntsc", false}, {"format", 0}}},
                {"props", Dict(json{{"flags", Typed(1, 1)}})}};
      json item = Dict(json{{"type", Typed(1, 1)},
                            {"name", Typed(31, "t" + std::to_string(seed))},
                            {"start", Typed(4, 0.0)},
                            {"end", Typed(4, 3.0)},
                            {"in", Typed(4, 0.0)},
                            {"out", Typed(4, 3.0)},
                            {"file", Typed(12, file)}});
      tracks.push_back(Dict(json{{"clip", List({item})}}));
    }
    auto output = [](const char* name) { return Dict(json{{"name", Typed(31, name)}}); };
    json seq = Dict(json{
        {"name", Typed(31, "Seq")},
        {"subtype", Typed(1, 20)},
        {"duration", Typed(4, 3.0)},
        {"framebase", Typed(1, 30)},
        {"ntscrate", Typed(5, false)},
        {"seqProps",
         Dict(json{{"audioGroup", Dict(json{{"outputs", List({output("O1"), output("O2")})}})}})},
        {"media", Dict(json{{"audm", Dict(json{{"track", List(tracks)}})}})}});
    json p{{"format", "kavanta project"},
           {"version", 1},
           {"project",
            Dict(json{
                {"name", Typed(31, "P")}, {"subtype", Typed(1, 3)}, {"children", List({seq})}})}};
    kvtest::WriteFile(root_ + "/p.kvproj", p.dump());
    ASSERT_EQ(kv::host::OpenProject(root_ + "/p.kvproj", &project_), 0);
    sequence_ = kv::host::FindItemByName(project_, "Seq");
    ASSERT_NE(sequence_, nullptr);
    const QVSoundFormatRec format{2, 16, 48000.0, 0};
    ASSERT_EQ(QVSoundMixerCreate(sequence_, &mixer_, &format, 0, 0, 0), 0);
  }
  // Releases what SetUp acquired, in reverse order. Checking LiveBlocks after the base teardown
  // makes any block a test leaks fail that test.
  void TearDown() override {
    QVMemoryPtrRelease(mixer_);
    QVMemoryPtrRelease(sequence_);
    QVMemoryPtrRelease(project_);
    HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }

  QVDictInt* project_ = nullptr;
  QVDictInt* sequence_ = nullptr;
  QVSoundMixer* mixer_ = nullptr;
};

// Track t plays into output ((t - 1) mod N) + 1: with two outputs, tracks 1 and 3 meet in the
// first and track 2 is the second; the mix sums them all into both channels.
TEST_F(SoundGroupsTest, OutputsTakeTheirTracksInTurnAndTheMixTakesThemAll) {
  // Opens a range over every frame in stereo and asks for output group 1 to be rendered into it.
  const LinearPCMDescription stereo = Layout(2, 16);
  ASSERT_EQ(QVSoundMixerSetRange(mixer_, 0, kFrames, &stereo, 0), 0);
  QVSoundOutputGroup* group = nullptr;
  ASSERT_EQ(QVSoundMixerSetOutputGroup(mixer_, 1, &group), 0);
  std::vector<unsigned char> buffer(kFrames * 4);
  ASSERT_EQ(
      QVReaderRenderGroup(sequence_, 0, kFrames, 48000.0f, 0, group, buffer.data(), 0, mixer_), 0);
  // Each stereo frame takes 4 bytes, with the left sample at n × 4 and the right at n × 4 + 2. The
  // checked frames cover both ends and the middle.
  for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{2399}, kFrames - 1}) {
    EXPECT_EQ(Be16(buffer, n * 4), Tone(n, 1) + Tone(n, 3)) << n;
    EXPECT_EQ(Be16(buffer, n * 4 + 2), Tone(n, 2)) << n;
  }
  QVMemoryPtrRelease(group);
  // Mode 2 switches the mixer to the whole mix. Ten frames from frame 100 then land at the start
  // of the buffer, and both channels carry the sum of all three tracks.
  ASSERT_EQ(QVSoundMixerSetMode(mixer_, 2), 0);
  ASSERT_EQ(QVReaderRenderMix(sequence_, 100, 10, 48000.0f, 0, buffer.data(), 0, mixer_), 0);
  for (int64_t k = 0; k < 10; ++k) {
    const int32_t sum = Tone(100 + k, 1) + Tone(100 + k, 2) + Tone(100 + k, 3);
    EXPECT_EQ(Be16(buffer, k * 4), sum);
    EXPECT_EQ(Be16(buffer, k * 4 + 2), sum);
  }
  EXPECT_EQ(QVSoundMixerEndRange(mixer_), 0);
}

TEST_F(SoundGroupsTest, RangesLayoutsAndGroupsTheHostCannotRenderAreRefused) {
  // Refused layouts are three channels and little-endian data. The range 10 to 5 is refused
  // because it ends before it starts.
  LinearPCMDescription three = Layout(3, 16);
  EXPECT_EQ(QVSoundMixerSetRange(mixer_, 0, kFrames, &three, 0), kQVErrBadArgument);
  LinearPCMDescription little = Layout(1, 16);
  little.formatFlags = 12;  // little-endian
  EXPECT_EQ(QVSoundMixerSetRange(mixer_, 0, kFrames, &little, 0), kQVErrBadArgument);
  const LinearPCMDescription mono = Layout(1, 16);
  EXPECT_EQ(QVSoundMixerSetRange(mixer_, 10, 5, &mono, 0), kQVErrBadArgument);
  // Once a valid mono range of 100 frames is open, group 3 is refused because only two outputs
  // exist, and the group pointer stays null. Frame 90 plus 20 then runs past frame 100.
  ASSERT_EQ(QVSoundMixerSetRange(mixer_, 0, 100, &mono, 0), 0);
  QVSoundOutputGroup* group = nullptr;
  EXPECT_EQ(QVSoundMixerSetOutputGroup(mixer_, 3, &group), kQVErrBadArgument);
  EXPECT_EQ(group, nullptr);
  ASSERT_EQ(QVSoundMixerSetOutputGroup(mixer_, 2, &group), 0);
  std::vector<unsigned char> buffer(400);
  // Past the range's end.
  EXPECT_EQ(QVReaderRenderGroup(sequence_, 90, 20, 48000.0f, 0, group, buffer.data(), 0, mixer_),
            kQVErrBadArgument);
  QVMemoryPtrRelease(group);
  // The mix needs mix mode.
  EXPECT_EQ(QVReaderRenderMix(sequence_, 0, 10, 48000.0f, 0, buffer.data(), 0, mixer_),
            kQVErrBadArgument);
}

// The file announces 100 frames, stereo at 16 bits, so a frame is 4 bytes. Three bytes are
// refused, and 40 bytes make 10 whole frames. Finish must then write 10 into the header.
TEST_F(SoundGroupsTest, SoundFileHeaderTellsTheFramesWrittenNotTheFramesAnnounced) {
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(root_ + "/short.aif", &spec), 0);
  QVSoundFile* file = nullptr;
  ASSERT_EQ(QVSoundFileCreate(&spec, 100, 2, 0, 16, 48000.0, &file), 0);
  const std::vector<unsigned char> frames(40, 0x11);
  EXPECT_EQ(QVSoundFileWrite(file, frames.data(), 3), kQVErrBadArgument);  // not whole frames
  EXPECT_EQ(QVSoundFileWrite(file, frames.data(), 40), 0);
  EXPECT_EQ(QVSoundFileFinish(file), 0);
  QVMemoryPtrRelease(file);
  std::string out;
  // soxi -s prints the sample count of one channel, and fgets keeps the trailing newline.
  FILE* pipe = popen(("soxi -s '" + root_ + "/short.aif'").c_str(), "r");
  char buf[64] = {};
  if (pipe != nullptr && fgets(buf, sizeof buf, pipe) != nullptr) out = buf;
  if (pipe != nullptr) pclose(pipe);
  EXPECT_EQ(out, "10\n");
}

// A file is put in its place only when finished: released unfinished (its writer failed or
// was cancelled), it is dropped and the file that was there keeps every byte.
TEST_F(SoundGroupsTest, SoundFileReleasedUnfinishedLeavesTheFileThatWasThere) {
  // The existing file stands in for earlier work. Forty bytes are written and the file is released
  // without Finish, so the content must survive. No name starting with '.' may remain in root_
  // afterwards.
  const std::string path = root_ + "/Take.aif";
  kvtest::WriteFile(path, "the take recorded yesterday");
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(path, &spec), 0);
  QVSoundFile* file = nullptr;
  ASSERT_EQ(QVSoundFileCreate(&spec, 100, 2, 0, 16, 48000.0, &file), 0);
  const std::vector<unsigned char> frames(40, 0x11);
  EXPECT_EQ(QVSoundFileWrite(file, frames.data(), 40), 0);
  QVMemoryPtrRelease(file);
  EXPECT_EQ(kvtest::ReadFile(path), "the take recorded yesterday");
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(root_)) {
    entries += e.path().filename().string().front() == '.' ? 1 : 0;
  }
  EXPECT_EQ(entries, 0u) << "no temporary file stays";
}

TEST_F(SoundGroupsTest, SoundFileRefusesAFolderAndLeavesItAlone) {
  // A folder with a child sits at the target path. Creation must fail whether the spec comes from
  // the path or is forced to the file kind, and the folder and its child must stay.
  std::filesystem::create_directories(root_ + "/Take.aif/inside");
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(root_ + "/Take.aif", &spec), 0);
  QVSoundFile* file = nullptr;
  EXPECT_EQ(QVSoundFileCreate(&spec, 10, 1, 0, 16, 48000.0, &file), kQVErrBadArgument);
  spec.kind = kQVFileSpecFile;  // even when the spec calls it a file
  EXPECT_EQ(QVSoundFileCreate(&spec, 10, 1, 0, 16, 48000.0, &file), kQVErrBadArgument);
  EXPECT_EQ(file, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/Take.aif/inside"));
}

TEST_F(SoundGroupsTest, SoundFileRefusesMoreDataThanAnAiffHeaderCanTell) {
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(root_ + "/long.aif", &spec), 0);
  QVSoundFile* file = nullptr;
  // 400,000,000 frames × 2 channels × 3 bytes come to 2,400,000,000 bytes, which is past 2^31 - 1.
  // The refusal comes with kQVErrTooLarge before any file appears.
  EXPECT_EQ(QVSoundFileCreate(&spec, 400000000, 2, 0, 24, 96000.0, &file), kQVErrTooLarge);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/long.aif"));
}

// A folder's directory ID must equal the directory field of a spec for a file inside it.
// Completing a spec that holds only the file's platform part recovers the file kind and the name
// "a.aif".
TEST_F(SoundGroupsTest, FolderSpecGivesTheIdThatNamesItsFilesAndSpecsComplete) {
  std::filesystem::create_directories(root_ + "/out");
  kvtest::WriteFile(root_ + "/out/a.aif", "x");
  QVFileSpec folder{};
  ASSERT_EQ(kv::files::SpecFromPath(root_ + "/out", &folder), 0);
  int32_t dir = 0;
  ASSERT_EQ(QVFolderSpecGetDirID(&folder.platform, &dir), 0);
  QVFileSpec file{};
  ASSERT_EQ(kv::files::SpecFromPath(root_ + "/out/a.aif", &file), 0);
  EXPECT_EQ(dir, file.platform.directory);
  QVFileSpec bare{};
  bare.platform = file.platform;
  ASSERT_EQ(QVFileSpecComplete(&bare), 0);
  EXPECT_EQ(bare.kind, kQVFileSpecFile);
  EXPECT_EQ(kv::files::NameOf(bare), "a.aif");
  QVFileSpec notFolder{};
  // A file's spec has no directory ID to give. Changing one character of the folder's platform
  // name points at nothing that exists, so Complete reports that the file was not found.
  EXPECT_EQ(QVFolderSpecGetDirID(&file.platform, &dir), kQVErrBadArgument);
  notFolder.platform = folder.platform;
  notFolder.platform.name[1] = 'X';
  EXPECT_EQ(QVFileSpecComplete(&notFolder), kQVErrFileNotFound);
}

}  // namespace
