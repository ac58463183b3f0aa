// A 25 fps movie whose sound starts after its picture (an empty edit first, as ffmpeg writes
// with -itsoffset and cameras do), or whose picture starts after its sound, conformed to 24 fps
// by the kavanta program in a run that saves the project, which a second run opens again: the
// clicks its sound holds on picture frames stay on those frames, as ffmpeg reads the rewritten
// file. A movie whose sound has edits the conform cannot carry over is refused, named, and kept
// byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/movies/kvmovies.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/platform/movies/movie_fixtures.h"
#include "tests/support/case_names.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

constexpr int kClickFrames[] = {20, 47, 59};  // the picture frames that sound clicks on

// The movie the project's "Clip B" plays, in the project folder of the scratch root.
class ConformSync : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(movie_test::HaveTool("ffmpeg"));
    ASSERT_TRUE(movie_test::HaveTool("ffprobe"));
    CopyBundleAndProject(KV_BUNDLE_DIR "/Tevrin.bundle", KV_TEST_DATA "/pulldown");
  }

  // PAL DV of 3 s with a click of half scale on the sound samples given (48 kHz), the sound
  // starting sound_offset seconds after the picture.
  bool MakeMovie(const std::vector<int>& click_samples, double sound_offset) {
    std::string clicks;
    for (int n : click_samples)
      clicks += (clicks.empty() ? "" : "+") + ("eq(n," + std::to_string(n) + ")");
    return movie_test::Run("ffmpeg -v error -y -f lavfi -t 3 -i testsrc=size=720x576:rate=25 " +
                           (sound_offset != 0.0 ? "-itsoffset " + std::to_string(sound_offset) + " "
                                                : std::string()) +
                           "-f lavfi -t 3 -i \"aevalsrc='0.5*(" + clicks +
                           ")':s=48000\" -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16be -ac 2 "
                           "-timecode 10:00:00:00 '" +
                           movie_ + "'")
               .status == 0;
  }

  kv_test::Outcome Run(const std::string& project, const std::string& args) {
    return kv_test::RunProgram("--bundles '" + scratch_ + "/bundles' --root '" + scratch_ +
                               "/root' --project '" + project + "' --fixed-time 0 " + args);
  }

  // Conforms "Clip B" in a run that saves the project, and opens what it saved again.
  kv_test::Outcome ConformAndReopen() {
    const std::string saved = scratch_ + "/project/saved.kvproj";
    kv_test::Outcome o = Run(scratch_ + "/project/selection.kvproj",
                             "--select 'Clip B' --command 9093 --save '" + saved + "'");
    if (o.status != 0) return o;
    const kv_test::Outcome again = Run(saved, "--list --no-save");
    EXPECT_EQ(again.status, 0) << again.output;
    return o;
  }

  // Where ffmpeg starts a stream ("v:0", "a:0"), in seconds.
  double StartOf(const char* stream) const {
    const movie_test::Shell s =
        movie_test::Run(std::string("ffprobe -v error -select_streams ") + stream +
                        " -show_entries stream=start_time -of default=nw=1:nk=1 '" + movie_ + "'");
    return std::strtod(s.output.c_str(), nullptr);
  }

  int SoundRate() const {
    return std::atoi(movie_test::Run("ffprobe -v error -select_streams a:0 -show_entries "
                                     "stream=sample_rate -of default=nw=1:nk=1 '" +
                                     movie_ + "'")
                         .output.c_str());
  }

  // The picture frames (at fps, counted from the picture's first) on which ffmpeg plays the
  // sound's clicks, to the fraction of a frame.
  std::vector<double> ClickFrames(double fps) const {
    const movie_test::Shell pcm = movie_test::Run("ffmpeg -v error -i '" + movie_ +
                                                  "' -map 0:a:0 -ac 1 -f s16le -c:a pcm_s16le -");
    const double sound = StartOf("a:0");
    const double picture = StartOf("v:0");
    const double rate = SoundRate();
    std::vector<double> frames;
    for (std::size_t i = 0; i + 1 < pcm.output.size(); i += 2) {
      int16_t sample = 0;
      std::memcpy(&sample, pcm.output.data() + i, sizeof sample);
      if (sample > 8000) {
        frames.push_back((sound + static_cast<double>(i / 2) / rate - picture) * fps);
      }
    }
    return frames;
  }

  const std::string movie_ = scratch_ + "/project/media/b.mov";
};

void ExpectOnFrames(const std::vector<double>& frames) {
  ASSERT_EQ(frames.size(), std::size(kClickFrames));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Within a sample at 46080 Hz of the frame's start: 24/46080 of a frame.
    EXPECT_NEAR(frames[i], kClickFrames[i], 1e-3) << "click " << i;
  }
}

struct OffsetCase {
  const char* name;
  bool sound_late;  // else the picture starts late
  double offset;    // seconds
  double conformed_offset;
};
const OffsetCase kOffsetCases[] = {
    {"SoundStartsAfterThePicture", true, 0.4, 0.4 * 25 / 24},
    {"PictureStartsAfterTheSound", false, 0.4, 0.4 * 25 / 24},
    // Not a whole number of 24 fps frames once lengthened: the offset keeps its samples too.
    {"SoundStartsAFractionOfAFrameLate", true, 0.41, 0.41 * 25 / 24},
};

class ConformedOffsets : public ConformSync, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(ConformedOffsets, KeepEverySoundSampleOnItsPictureFrame) {
  const OffsetCase& c = GetParam();
  std::vector<int> clicks;
  for (int f : kClickFrames) {
    // The sample that plays with the start of the frame, counted from the sound's start.
    const double at = static_cast<double>(f) / 25.0 + (c.sound_late ? -c.offset : c.offset);
    clicks.push_back(static_cast<int>(at * 48000.0 + 0.5));
  }
  ASSERT_TRUE(MakeMovie(clicks, c.sound_late ? c.offset : 0.0));
  if (!c.sound_late) {
    // The picture is moved back by an empty edit of its own, as an editor's tool writes it.
    movie_test::OpenMovie open(movie_, kMovReadWritePermission);
    ASSERT_EQ(open.err, kMovNoErr);
    Track video = GetMovieIndTrackType(open.movie, 1, kMovVideoMediaType, kMovTrackMediaType);
    const TimeValue length = GetTrackDuration(video);
    ASSERT_EQ(DeleteTrackSegment(video, 0, length), kMovNoErr);
    const auto offset = static_cast<TimeValue>(c.offset * GetMovieTimeScale(open.movie) + 0.5);
    ASSERT_EQ(
        InsertMediaIntoTrack(video, offset, 0, GetMediaDuration(GetTrackMedia(video)), 0x10000),
        kMovNoErr);
    ASSERT_EQ(UpdateMovieResource(open.movie, open.ref, kMovDataForkResID, nullptr), kMovNoErr);
  }
  ASSERT_NEAR(StartOf(c.sound_late ? "a:0" : "v:0"), c.offset, 1e-6);
  std::vector<double> before = ClickFrames(25.0);
  ASSERT_EQ(before.size(), std::size(kClickFrames));
  for (std::size_t i = 0; i < before.size(); ++i) ASSERT_NEAR(before[i], kClickFrames[i], 1e-3);

  const kv_test::Outcome o = ConformAndReopen();
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("command 9093: done"), std::string::npos) << o.output;
  EXPECT_EQ(SoundRate(), 46080);
  EXPECT_NEAR(StartOf(c.sound_late ? "a:0" : "v:0"), c.conformed_offset, 1.0 / 46080);
  EXPECT_NEAR(StartOf(c.sound_late ? "v:0" : "a:0"), 0.0, 1e-9);
  ExpectOnFrames(ClickFrames(24.0));
}

INSTANTIATE_TEST_SUITE_P(Tevrin, ConformedOffsets, ::testing::ValuesIn(kOffsetCases),
                         kv_test::NameField());

// A sound track of two pieces of media with a gap between them: a conform that played its
// media again from one point would close the gap and move every sample after it.
TEST_F(ConformSync, SoundWithEditsItCannotCarryRefusesTheFileAndKeepsIt) {
  ASSERT_TRUE(MakeMovie({19200}, 0.0));
  {
    movie_test::OpenMovie open(movie_, kMovReadWritePermission);
    ASSERT_EQ(open.err, kMovNoErr);
    Track sound = GetMovieIndTrackType(open.movie, 1, kMovSoundMediaType, kMovTrackMediaType);
    const TimeScale scale = GetMovieTimeScale(open.movie);
    ASSERT_EQ(DeleteTrackSegment(sound, 0, GetTrackDuration(sound)), kMovNoErr);
    ASSERT_EQ(InsertMediaIntoTrack(sound, 0, 0, 48000, 0x10000), kMovNoErr);
    ASSERT_EQ(InsertMediaIntoTrack(sound, scale * 3 / 2, 48000, 48000, 0x10000), kMovNoErr);
    ASSERT_EQ(UpdateMovieResource(open.movie, open.ref, kMovDataForkResID, nullptr), kMovNoErr);
  }
  const std::string before = kvtest::ReadFile(movie_);
  const kv_test::Outcome o = ConformAndReopen();
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("These media files could not be conformed and were left as they "
                          "were:\nb.mov"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
  EXPECT_EQ(kvtest::ReadFile(movie_), before);
}

}  // namespace
