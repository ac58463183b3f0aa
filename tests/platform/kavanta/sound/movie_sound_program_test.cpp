// The sound of a movie an audio item plays, through the kavanta program on a project saved and
// opened again: Fennix renders it and the OMF export embeds it, sample for sample, with no word of
// silence, for movies of linear PCM in either byte order and width, beside a picture or alone.
// The sound is made by sox, the movie around it by ffmpeg, and sox reads back every file.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/omfexport/export_fixture.h"
#include "tests/platform/kavanta/sound/render_program.h"
#include "tests/support/case_names.h"

namespace {

using json = nlohmann::json;

using kvtest::Dict;
using kvtest::Typed;

constexpr int64_t kSamples = 96000;  // two seconds at 48 kHz: the item plays them all

struct MovieCase {
  const char* name;
  const char* ffmpeg;  // what ffmpeg makes of the sound (and a picture) for the movie
};

const MovieCase kCases[] = {
    // 16 bits big-endian, the classic code of most cameras' and our own copies' sound.
    {"SixteenBitsBigEndian", "-c:a pcm_s16be"},
    {"SixteenBitsLittleEndian", "-c:a pcm_s16le"},
    // 24 bits, described as linear PCM of version 2.
    {"TwentyFourBitsLittleEndian", "-c:a pcm_s24le"},
    // Beside a DV picture, as a camera writes it: the sound's chunks lie between the frames.
    {"BesideAPicture",
     "-f lavfi -i color=c=blue:s=720x480:r=30000/1001:d=2 -map 1:v -map 0:a -c:v dvvideo "
     "-pix_fmt yuv411p -c:a pcm_s16be"},
};

class MovieSound : public kvtest::RenderProgramTest,
                   public ::testing::WithParamInterface<MovieCase> {
 protected:
  void SetUp() override {
    RenderProgramTest::SetUp();
    const std::string wav = scratch_ + "/sound.wav";
    ASSERT_EQ(kv_test::RunShell("sox -n -r 48000 -b 16 -c 1 '" + wav + "' synth 2 sine 997 vol 0.5")
                  .status,
              0);
    sound_ = kvtest::SoxSamples(wav);
    ASSERT_EQ(sound_.size(), static_cast<std::size_t>(kSamples));
    const kv_test::ShellRun made =
        kv_test::RunShell("ffmpeg -v error -y -i '" + wav + "' " + GetParam().ffmpeg + " '" +
                          scratch_ + "/project/movie.mov' 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    SaveProject(
        kvtest::ToneItem(0, 60, 0, 60,
                         {{"name", Typed(31, "Movie")},
                          {"duration", Typed(4, 60.0)},
                          {"file", Typed(12, {{"path", "movie.mov"},
                                              {"props", Dict({{"framebase", Typed(1, 30)},
                                                              {"ntscrate", Typed(5, false)},
                                                              {"duration", Typed(4, 60.0)}})}})}}));
  }

  // The samples that differ from the sound, where there are as many.
  int64_t Wrong(const std::vector<int16_t>& got) const {
    EXPECT_GE(got.size(), sound_.size());
    int64_t wrong = 0;
    for (std::size_t k = 0; k < sound_.size() && k < got.size(); ++k) {
      wrong += got[k] != sound_[k] ? 1 : 0;
    }
    return wrong;
  }

  std::vector<int16_t> sound_;
};

TEST_P(MovieSound, FennixRendersTheMoviesSound) {
  const kv_test::Outcome o = RenderGroups();
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("command 9057: done\n"), std::string::npos) << o.output;
  EXPECT_EQ(Wrong(kvtest::SoxSamples(scratch_ + "/root/output/Mix_A1.aif")), 0);
}

TEST_P(MovieSound, OmfEmbedsTheMoviesSound) {
  const kv_test::Outcome o = ExportOmf();
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("command 9052: done\n"), std::string::npos) << o.output;
  const std::vector<int16_t> media =
      druvan_test::FirstClipSamples(scratch_ + "/root/output/Mix.omf", 1);
  ASSERT_EQ(media.size(), static_cast<std::size_t>(kSamples));
  EXPECT_EQ(Wrong(media), 0);
}

INSTANTIATE_TEST_SUITE_P(Movies, MovieSound, ::testing::ValuesIn(kCases), kv_test::NameField());

}  // namespace
