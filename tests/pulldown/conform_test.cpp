// Conforming 25 fps media to 24 fps: a PAL DV movie with sound and timecode conformed in place
// (read back by ffprobe), the rate window and the open pass of the command, and failures that
// must leave the file byte-identical and named in the warning.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "platform/movies/kvmovies_private.h"
#include "pulldown/tevrin_private.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/platform/movies/movie_fixtures.h"
#include "tests/pulldown/tevrin_fixture.h"
#include "tests/support/fault_harness.h"
#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;

// PAL DV of `frames` frames with 48 kHz 16-bit stereo sound and a timecode track at
// 10:00:00:00, made by ffmpeg once per kind and copied.
bool MakePal(const std::string& path, int frames, bool timecode = true) {
  const std::string seconds = std::to_string(frames / 25.0);
  return movie_test::CopyOfMade(
      "pal-" + std::to_string(frames) + (timecode ? "-timecode" : "") + ".mov", path,
      [&](const std::string& made) {
        return movie_test::Run("ffmpeg -v error -y -f lavfi -t " + seconds +
                               " -i testsrc=size=720x576:rate=25 -f lavfi -t " + seconds +
                               " -i sine=frequency=440:sample_rate=48000 -c:v dvvideo -pix_fmt "
                               "yuv420p -c:a pcm_s16be -ac 2 " +
                               (timecode ? "-timecode 10:00:00:00 " : "") + "'" + made + "'")
                   .status == 0;
      });
}

std::string Probe(const std::string& path, const std::string& what) {
  return movie_test::Run("ffprobe -v error " + what + " -of default=nw=1 '" + path + "'").output;
}

// Video packets as "duration,pos" lines.
std::string VideoPackets(const std::string& path) {
  return movie_test::Run(
             "ffprobe -v error -select_streams v -show_entries packet=duration,pos "
             "-of csv=p=0 '" +
             path + "'")
      .output;
}

std::string PictureHashes(const std::string& path) {
  std::istringstream lines(
      movie_test::Run("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 -").output);
  std::string hashes;
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != '#') hashes += line.substr(line.rfind(',') + 1) + "\n";
  }
  return hashes;
}

// The 34-byte description the new timecode track must carry, in the processor's order.
std::vector<char> ExpectedTimecodeDescription(int32_t flags) {
  std::vector<char> d(kMovTimeCodeDescriptionSize, 0);
  const int32_t size = kMovTimeCodeDescriptionSize;
  const uint32_t format = kMovTimeCodeMediaType;
  const int16_t index = 1;
  const int32_t scale = 24;
  const int32_t duration = 1;
  std::memcpy(d.data() + 0, &size, 4);
  std::memcpy(d.data() + 4, &format, 4);
  std::memcpy(d.data() + 14, &index, 2);
  std::memcpy(d.data() + 20, &flags, 4);
  std::memcpy(d.data() + 24, &scale, 4);
  std::memcpy(d.data() + 28, &duration, 4);
  d[32] = 25;
  return d;
}

struct TimecodeFacts {
  bool found = false;
  bool referenced = false;
  int32_t flags = 0;
  std::vector<char> description;
};

TimecodeFacts TimecodeOf(const std::string& path) {
  TimecodeFacts facts;
  movie_test::OpenMovie open(path, kMovReadPermission);
  if (open.err != kMovNoErr) return facts;
  Track video = GetMovieIndTrackType(open.movie, 1, kMovVideoMediaType, kMovTrackMediaType);
  Track tc = GetMovieIndTrackType(open.movie, 1, kMovTimeCodeMediaType, kMovTrackMediaType);
  if (tc == nullptr) return facts;
  facts.found = true;
  facts.referenced = video != nullptr && GetTrackReference(video, kMovTimeCodeMediaType, 1) == tc;
  Handle h = NewHandle(0);
  GetMediaSampleDescription(GetTrackMedia(tc), 1, h);
  facts.description.assign(*h, *h + GetHandleSize(h));
  if (facts.description.size() >= 24) std::memcpy(&facts.flags, *h + 20, 4);
  DisposeHandle(h);
  return facts;
}

// What ffprobe reads of a conformed movie, in one run (each run of it costs more than the
// reading), laid out as separate questions about the streams would answer.
struct Probed {
  std::string video;    // "time_base=..." of each video stream
  std::string packets;  // "duration,pos" of each video packet, as VideoPackets gives them
  std::string sound;    // the sample rate, time base and durations of each sound stream
  std::string tags;     // "timecode=..." of each stream that has one
};

Probed ProbeConformed(const std::string& path) {
  std::istringstream lines(movie_test::Run("ffprobe -v error -show_entries "
                                           "stream=index,codec_type,sample_rate,time_base,"
                                           "duration_ts,duration:stream_tags=timecode:packet="
                                           "stream_index,duration,pos -of compact '" +
                                           path + "'")
                               .output);
  Probed probed;
  std::map<std::string, std::string> kinds;  // of each stream index
  std::vector<std::map<std::string, std::string>> packets;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string section, field;
    std::getline(fields, section, '|');
    std::map<std::string, std::string> values;
    std::string sound;
    while (std::getline(fields, field, '|')) {
      const size_t eq = field.find('=');
      const std::string key = field.substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
      values[key] = value;
      if (key.rfind("tag:", 0) == 0) {
        probed.tags += key.substr(4) + "=" + value + "\n";
      } else if (section == "stream" && key != "index" && key != "codec_type") {
        sound += field + "\n";  // printed in ffprobe's own order
      }
    }
    if (section == "packet") packets.push_back(values);
    if (section != "stream") continue;
    kinds[values["index"]] = values["codec_type"];
    if (values["codec_type"] == "video") probed.video += "time_base=" + values["time_base"] + "\n";
    if (values["codec_type"] == "audio") probed.sound += sound;
  }
  for (auto& p : packets) {
    if (kinds[p["stream_index"]] == "video")
      probed.packets += p["duration"] + "," + p["pos"] + "\n";
  }
  return probed;
}

// What every conformed copy of the 50-frame movie must show.
void ExpectConformed(const std::string& path, const std::string& packetsBefore,
                     const std::string& hashesBefore, int32_t oldFlags) {
  const Probed probed = ProbeConformed(path);
  EXPECT_EQ(probed.video, "time_base=1/24\n");
  std::string expected;
  std::istringstream before(packetsBefore);
  std::string line;
  while (std::getline(before, line)) expected += "1," + line.substr(line.find(',') + 1) + "\n";
  EXPECT_EQ(probed.packets, expected);
  EXPECT_EQ(PictureHashes(path), hashesBefore);
  EXPECT_EQ(probed.sound,
            "sample_rate=46080\ntime_base=1/46080\nduration_ts=96000\nduration=2.083333\n");
  const TimecodeFacts tc = TimecodeOf(path);
  ASSERT_TRUE(tc.found);
  EXPECT_TRUE(tc.referenced);
  EXPECT_EQ(tc.description, ExpectedTimecodeDescription(oldFlags));
  EXPECT_NE(probed.tags.find("timecode=10:00:00:00"), std::string::npos) << probed.tags;
}

class Conform : public kvtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(movie_test::HaveTool("ffprobe"));
    folder_ = root_ + "/project";
    fs::copy(std::string(KV_TEST_DATA) + "/pulldown", folder_, fs::copy_options::recursive);
    movie_ = folder_ + "/media/b.mov";
    ASSERT_TRUE(MakePal(movie_, 50));
    // Every test's movie is a copy of the same one: ffprobe and ffmpeg read it once.
    static const std::string packets = VideoPackets(movie_);
    static const std::string hashes = PictureHashes(movie_);
    packets_ = packets;
    hashes_ = hashes;
    oldFlags_ = TimecodeOf(movie_).flags;
    ASSERT_EQ(kv::host::OpenProject(folder_ + "/selection.kvproj", &project_), 0);
    tevrin_test::LoadTevrinBundle();
    if (HasFatalFailure()) return;
    InternKeys();
    // Each test's host root is new: the framework of an earlier one is gone.
    PCForgetMetadataFunction();
  }
  void TearDown() override {
    kv::movies::FailMovieCall("", 0, 0);
    QVMemoryPtrRelease(project_);
    project_ = nullptr;
    gFile = nullptr;
    HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }
  int32_t RunCommand(const std::string& script = "{}") {
    std::string error;
    EXPECT_EQ(kv::host::LoadUserScript(script, &error), 0) << error;
    QVRef<QVDictInt> clip(kv::host::FindItemByName(project_, "Clip B"));
    EXPECT_EQ(kv::host::SelectItem(project_, clip.get()), 0);
    kv::host::ClearUiLog();
    return ConformClips25To24(nullptr);
  }
  std::vector<std::string> AlertTexts() const {
    std::vector<std::string> texts;
    for (const kv::host::AlertRecord& a : kv::host::Alerts()) texts.push_back(a.text);
    return texts;
  }
  void InstallMetadataFramework() {
    const std::string fw = root_ + "/Library/Frameworks/ZarMetadataSupport.framework";
    fs::create_directories(fw + "/Contents/Linux");
    fs::copy_file(KV_METADATA_LIBRARY, fw + "/Contents/Linux/ZarMetadataSupport");
    std::ofstream(fw + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.tamrik.tessaro.zarmetadatasupport</string>"
           "<key>CFBundleExecutable</key><string>ZarMetadataSupport</string></dict></plist>\n";
  }
  std::string MetadataCalls() const {
    return kvtest::ReadFile(root_ +
                            "/Library/Frameworks/ZarMetadataSupport.framework/Contents/Linux/"
                            "calls.txt");
  }

  std::string folder_;
  std::string movie_;
  std::string packets_;
  std::string hashes_;
  int32_t oldFlags_ = 0;
  QVDictInt* project_ = nullptr;
};

TEST_F(Conform, PalMovieBecomes24fpsInPlace) {
  ASSERT_EQ(RunCommand(), 0);
  ExpectConformed(movie_, packets_, hashes_, oldFlags_);
  EXPECT_TRUE(AlertTexts().empty());
  // The clip plays a record made of the file as it now is.
  QVRef<QVDictInt> clip(kv::host::FindItemByName(project_, "Clip B"));
  const QVItemSpec spec{1, 1, 1};
  QVRef<QVDictInt> item(QVClipGetItemAtSpec(clip.get(), &spec));
  QVRef<QVFileRec> file;
  ASSERT_EQ(QVDictGetValue(item.get(), file.out(), kQVTypeFileRec, "file"), 0);
  EXPECT_EQ(tevrin_test::FileName(file.get()), "b.mov");
  EXPECT_EQ(QVFileRecHasChanged(file.get(), 0), 0);
}

// Another run saved the project since this run read it: the conform rewrites nothing, as the
// project could not be saved with the movie rewritten, says so naming the project, and fails;
// ffprobe still reads the movie at 25 fps.
TEST_F(Conform, AProjectAnotherRunSavedKeepsItsMovieAsItWas) {
  const std::string path = folder_ + "/selection.kvproj";
  kvtest::WriteFile(path, kvtest::ReadFile(path) + "\n");
  const std::vector<char> before = movie_test::ReadFile(movie_);
  EXPECT_EQ(RunCommand(), kQVErrGeneral);
  EXPECT_EQ(movie_test::ReadFile(movie_), before);
  EXPECT_NE(movie_test::Run("ffprobe -v error -select_streams v -show_entries "
                            "stream=r_frame_rate -of csv=p=0 '" +
                            movie_ + "'")
                .output.find("25/1"),
            std::string::npos);
  bool named = false;
  for (const std::string& line : kv::host::UiLog()) {
    named = named || line.find("E the project file " + path +
                               " changed since this run read it (another run saved it): " + movie_ +
                               " is not rewritten") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

// Another run saves the project once the movie is rewritten: this run's save is refused and names
// the movie it rewrote in place.
TEST_F(Conform, ASaveRefusedAfterTheRewriteNamesTheMovie) {
  ASSERT_EQ(RunCommand(), 0);
  const std::string path = folder_ + "/selection.kvproj";
  kvtest::WriteFile(path, kvtest::ReadFile(path) + "\n");
  std::string why;
  bool refused = false;
  EXPECT_EQ(kv::host::SaveProject(project_, path, &why, &refused), kQVErrFileAccess);
  EXPECT_TRUE(refused);
  EXPECT_NE(why.find("; this run rewrote in place " + movie_ +
                     ", which the project file on disk does not describe as they now are"),
            std::string::npos)
      << why;
}

// The progress windows of the command say what it does: each file's window names the file
// it conforms, under the command's own window over all the files.
TEST_F(Conform, ProgressWindowsSayTheyConform) {
  ASSERT_EQ(RunCommand(), 0);
  std::vector<std::string> titles;
  const std::string opened = " opened: ";
  for (const std::string& line : kv::host::UiLog()) {
    const std::size_t at = line.find(opened);
    if (line.rfind("progress ", 0) == 0 && at != std::string::npos) {
      titles.push_back(line.substr(at + opened.size()));
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "Checking the selected media files", "Checking the selected media files",
                        "Conforming media files to 24 fps", "Conforming b to 24 fps"}));
}

TEST_F(Conform, FileWithoutTimecodeGetsNone) {
  QVMemoryPtrRelease(project_);
  project_ = nullptr;
  ASSERT_TRUE(MakePal(movie_, 50, false));
  ASSERT_EQ(kv::host::OpenProject(folder_ + "/selection.kvproj", &project_), 0);
  ASSERT_EQ(RunCommand(), 0);
  EXPECT_EQ(Probe(movie_, "-select_streams v -show_entries stream=time_base"), "time_base=1/24\n");
  EXPECT_FALSE(TimecodeOf(movie_).found);
}

TEST_F(Conform, MetadataFrameworkIsCalledWhenInstalled) {
  InstallMetadataFramework();
  ASSERT_EQ(RunCommand(), 0);
  ExpectConformed(movie_, packets_, hashes_, oldFlags_);
  EXPECT_EQ(MetadataCalls(), "ZARMediaIDUpdateOrAddIDForMovie tracks 3 index 2\n");
}

// A framework whose folder others can write could have been replaced by anyone: it is not
// loaded, and the conform goes on without it.
TEST_F(Conform, MetadataFrameworkOthersCanWriteIsNotLoaded) {
  InstallMetadataFramework();
  const std::string folder = root_ + "/Library/Frameworks";
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(RunCommand(), 0);
  ExpectConformed(movie_, packets_, hashes_, oldFlags_);
  EXPECT_EQ(MetadataCalls(), "");
}

// A file that cannot be written is dropped in the open pass; with no other file, nothing is left
// to conform: one error alert names it and its cause, the command fails, and the file keeps
// every byte.
TEST_F(Conform, LockedFileAloneIsNamedWithItsCauseAndTheCommandFails) {
  ASSERT_EQ(kv::files::SetLocked(movie_, true), 0);
  const std::vector<char> before = movie_test::ReadFile(movie_);
  EXPECT_EQ(RunCommand(), kQVErrGeneral);
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts().front().style, kQVAlertError);
  EXPECT_EQ(AlertTexts().front(),
            "None of the selected media files can be conformed:\n"
            "b.mov: the file cannot be written: it is locked, on a read-only volume or in a "
            "folder that cannot be written.");
  EXPECT_EQ(movie_test::ReadFile(movie_), before);
}

// A failure in the frame walk or in retiming the sound, whichever step it strikes, leaves the file
// byte-identical and named in the warning; with no other file conformed, the command fails.
struct MovieFault {
  const char* name;
  const char* call;
  uint32_t from;  // the first occasion that belongs to the conform itself
  uint32_t step;  // occasions apart: a sample of a long walk
};
const MovieFault kMovieFaults[] = {
    // The rate pass queries once; the walk and the old timecode's query follow.
    {"ReferenceQueryFails", "GetMediaSampleReferences64", 2, 9},
    // The new video goes into its track first; the sound is inserted again next.
    {"SoundReinsertionFails", "InsertMediaIntoTrack", 2, 1},
};

class ConformFault : public Conform, public ::testing::WithParamInterface<MovieFault> {};

TEST_P(ConformFault, FileStaysByteIdenticalAndIsNamed) {
  const MovieFault& f = GetParam();
  const kv_test::Fault fault{f.name,
                             [&f](std::uint64_t n) {
                               kv::movies::FailMovieCall(f.call, kMovIOErr,
                                                         static_cast<uint32_t>(n));
                             },
                             [] { kv::movies::FailMovieCall("", 0, 0); }};
  const std::vector<char> before = movie_test::ReadFile(movie_);
  const std::size_t live = kv::core::LiveBlocks();
  int failures = 0;
  for (uint32_t n = f.from; n < f.from + 128; n += f.step) {
    fault.arm(n);
    const int32_t answer = RunCommand();
    fault.disarm();
    EXPECT_EQ(kv::core::LiveBlocks(), live) << n;
    if (AlertTexts().empty()) {  // the fault no longer struck: the file was conformed
      EXPECT_EQ(answer, 0) << n;
      break;
    }
    EXPECT_EQ(answer, kQVErrGeneral) << n;
    ++failures;
    EXPECT_EQ(AlertTexts().back(),
              "These media files could not be conformed and were left as they were:\nb.mov")
        << n;
    ASSERT_EQ(movie_test::ReadFile(movie_), before) << n;
  }
  EXPECT_GE(failures, 1);
  ExpectConformed(movie_, packets_, hashes_, oldFlags_);
}

INSTANTIATE_TEST_SUITE_P(Tevrin, ConformFault, ::testing::ValuesIn(kMovieFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A movie of video alone written by the movie framework: frames of the given durations at the
// time scale, each referring to the same bytes of the file.
bool MakeTimedMovie(const std::string& path, TimeScale scale,
                    const std::vector<TimeValue>& durations) {
  const QVPlatformFileSpec spec = movie_test::Spec(path);
  int16_t ref = 0;
  Movie movie = nullptr;
  if (CreateMovieFile(&spec, 0, 0, 0, &ref, &movie) != kMovNoErr) return false;
  Track track = NewMovieTrack(movie, 720 << 16, 576 << 16, 0);
  Media media = NewTrackMedia(track, kMovVideoMediaType, scale, nullptr, 0);
  Handle description = NewHandleClear(kMovImageDescriptionSize);
  const int32_t size = kMovImageDescriptionSize;
  const uint32_t format = kv::movies::FourCC("dvc ");
  const int16_t index = 1;
  std::memcpy(*description, &size, 4);
  std::memcpy(*description + 4, &format, 4);
  std::memcpy(*description + 14, &index, 2);
  bool ok = media != nullptr;
  for (TimeValue d : durations) {
    SampleReference64Record r{0, 8, d, 1, 0};
    ok = ok && AddMediaSampleReferences64(media, description, 1, &r, nullptr) == kMovNoErr;
  }
  ok = ok && InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000) == kMovNoErr;
  int16_t resId = 0;
  ok = ok && AddMovieResource(movie, ref, &resId, nullptr) == kMovNoErr;
  DisposeHandle(description);
  DisposeMovie(movie);
  CloseMovieFile(ref);
  return ok;
}

struct RateCase {
  const char* name;
  TimeScale scale;
  std::vector<TimeValue> durations;
  bool kept;
};
const RateCase kRateCases[] = {
    {"Rate2450", 2450, std::vector<TimeValue>(10, 100), false},
    {"Rate2451", 2451, std::vector<TimeValue>(10, 100), true},
    {"Rate2500", 25, std::vector<TimeValue>(10, 1), true},
    {"Rate2549", 2549, std::vector<TimeValue>(10, 100), true},
    {"Rate2550", 2550, std::vector<TimeValue>(10, 100), false},
    {"Film24", 24, std::vector<TimeValue>(10, 1), false},
    {"Ntsc2997", 2997, std::vector<TimeValue>(10, 100), false},
    // One or two frames are judged on all of them; from three on the first and last are not.
    {"OneFrame", 2500, {100}, true},
    {"TwoFramesAveraged", 2500, {90, 110}, true},
    {"TwoFramesBothCount", 2500, {10, 100}, false},
    {"ThreeFramesEndsLeftOut", 2500, {10, 100, 10}, true},
};

class ConformRateWindow : public kvtest::HostTest, public ::testing::WithParamInterface<RateCase> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (HasFatalFailure()) return;
    tevrin_test::LoadTevrinBundle();
  }
  void TearDown() override {
    gFile = nullptr;
    HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }
};

TEST_P(ConformRateWindow, KeepsOnlyFilesOfAbout25fps) {
  const RateCase& c = GetParam();
  const std::string path = root_ + "/timed.mov";
  ASSERT_TRUE(MakeTimedMovie(path, c.scale, c.durations));
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(path, &spec), 0);
  QVRef<QVFileRec> file;
  ASSERT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, file.out()), 0);
  QVRef<QVDictInt> files(QVDictCreateList(kQVTypeFileRec, 10, 0));
  QVFileRec* f = file.get();
  ASSERT_EQ(QVDictSetValue(files.get(), &f, kQVTypeFileRec, -1), 0);
  bool dropped = false;
  ASSERT_EQ(PCKeepFilesAt25fps(files.get(), &dropped), 0);
  EXPECT_EQ(dropped, !c.kept);
  EXPECT_EQ(QVDictGetItemCount(files.get()), c.kept ? 1 : 0);
  QVFileRecCloseReaders(file.get(), 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Tevrin, ConformRateWindow, ::testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two files, the user cancelling once the first is conformed: that file stays conformed, the
// other untouched, and the command answers 0 so that the reconnection of the first is kept.
TEST_F(Conform, CancelAfterOneFileKeepsItAndAnswersZero) {
  const std::string other = folder_ + "/media/a.mov";
  QVMemoryPtrRelease(project_);
  project_ = nullptr;
  ASSERT_TRUE(MakePal(other, 50));
  ASSERT_EQ(kv::host::OpenProject(folder_ + "/selection.kvproj", &project_), 0);
  const std::vector<char> otherBefore = movie_test::ReadFile(other);
  std::string error;
  // The two checking passes, then the conform's own window, cancelled at its first update.
  ASSERT_EQ(kv::host::LoadUserScript(
                R"({"progress": [{"cancelAt": 0}, {"cancelAt": 0}, {"cancelAt": 1}]})", &error),
            0)
      << error;
  QVRef<QVDictInt> bin(kv::host::FindItemByName(project_, "Footage"));
  ASSERT_EQ(kv::host::SelectItem(project_, bin.get()), 0);
  EXPECT_EQ(ConformClips25To24(nullptr), 0);
  const bool firstConformed = movie_test::ReadFile(other) != otherBefore;
  const bool secondConformed =
      Probe(movie_, "-select_streams v -show_entries stream=time_base") == "time_base=1/24\n";
  EXPECT_NE(firstConformed, secondConformed);
}

}  // namespace
