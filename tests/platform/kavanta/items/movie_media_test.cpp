// Movie media in the host: file records of DV movies tell frame base, NTSC flag and
// compression from the movie (the project's properties winning), hold "_rt_movieContainer"
// only while a reader holds the movie, and the DV codec utility reads each frame's pack. A
// project naming a touched movie opens and saves under every allocation failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/kavanta/items/kvitems.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/platform/movies/dv_pack_patcher.h"
#include "tests/platform/movies/movie_fixtures.h"
#include "tests/support/fault_harness.h"

namespace {

using kv::movies::FourCC;

class MovieMedia : public kvtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(movie_test::HaveTool("ffmpeg")) << "ffmpeg is required (scripts/setup installs it)";
    live_ = kv::core::LiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(kv::core::LiveBlocks(), live_);
    HostTest::TearDown();
  }
  QVFileRec* Record(const std::string& path) {
    QVFileSpec spec{};
    EXPECT_EQ(kv::files::SpecFromPath(path, &spec), 0);
    QVFileRec* file = nullptr;
    EXPECT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, &file), 0);
    return file;
  }
  std::size_t live_ = 0;
};

bool HasContainer(QVFileRec* file) {
  QVDictInt* props = QVFileRecGetDict(file);
  const kvh::Value* v = kvh::ValueAt(props, "_rt_movieContainer");
  const bool present = v != nullptr && v->type == kQVTypeBlock;
  QVMemoryPtrRelease(props);
  return present;
}

struct RecordCase {
  const char* name;
  bool ntsc_movie;
  const char* project_props;  // JSON tree of the project's "props", or ""
  int32_t framebase;
  bool ntsc;
  uint32_t codec;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

const RecordCase kRecordCases[] = {
    {"ntsc_from_movie", true, "", 30, true, FourCC("dvc ")},
    {"pal_from_movie", false, "", 25, false, FourCC("dvcp")},
    {"ntsc_project_wins", true,
     R"({"t": 0, "dict": {"framebase": {"t": 1, "v": 24}, "ntscrate": {"t": 5, "v": false}}})", 24,
     false, FourCC("dvc ")},
};

class MovieFileRecords : public MovieMedia, public testing::WithParamInterface<RecordCase> {};

TEST_P(MovieFileRecords, TellFrameBaseNtscAndCompression) {
  const RecordCase& c = GetParam();
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(c.ntsc_movie ? movie_test::MakeNtscDv(path) : movie_test::MakePalDv(path));
  QVFileRec* file = nullptr;
  if (*c.project_props == '\0') {
    file = Record(path);
  } else {
    QVDictInt* given = nullptr;
    ASSERT_EQ(kv::host::ReadTreeJson(c.project_props, &given), 0);
    kvh::FileDescription d;
    d.path = path;
    d.props = given;
    ASSERT_EQ(kvh::FileRecordFromDescription(d, &file), 0);
    QVMemoryPtrRelease(given);
  }
  ASSERT_NE(file, nullptr);
  QVDictInt* props = QVFileRecGetDict(file);
  int32_t framebase = 0;
  bool ntsc = !c.ntsc;
  EXPECT_TRUE(kvh::ReadInt32(props, "framebase", &framebase));
  EXPECT_TRUE(kvh::ReadBool(props, "ntscrate", &ntsc));
  EXPECT_EQ(framebase, c.framebase);
  EXPECT_EQ(ntsc, c.ntsc);
  const kvh::Value* video = kvh::ListEntry(kvh::NodeAt(props, "video"), 1);
  ASSERT_NE(video, nullptr);
  QVDictInt* compression = kvh::NodeAt(static_cast<QVDictInt*>(video->ref), "compression");
  int32_t type = 0;
  EXPECT_TRUE(kvh::ReadInt32(compression, "cType", &type));
  EXPECT_EQ(static_cast<uint32_t>(type), c.codec);
  QVMemoryPtrRelease(props);
  QVMemoryPtrRelease(file);
}

INSTANTIATE_TEST_SUITE_P(Table, MovieFileRecords, testing::ValuesIn(kRecordCases),
                         [](const testing::TestParamInfo<RecordCase>& info) {
                           return std::string(info.param.name);
                         });

// A file's kind comes from the file type the platform keeps for it, before its name: a movie
// copied without an extension but typed as a movie is read as one; a type the host knows no
// media of leaves the name to tell.
struct KindCase {
  const char* name;
  const char* file;
  const char* type;  // four characters, or "" for none set
  int32_t media_kind;
  int32_t flags;
  int32_t framebase;  // 0: none told
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

const KindCase kKindCases[] = {
    {"ExtensionlessTypedAsMovie", "CLIP0001", "MooV", 0, kQVMediaHasVideo | kQVMediaHasAudio, 25},
    {"SoundNamedTypedAsMovie", "take.wav", "MooV", 0, kQVMediaHasVideo | kQVMediaHasAudio, 25},
    {"MovieNamedOfAnUnknownType", "take.mov", "TEXT", 0, kQVMediaHasVideo | kQVMediaHasAudio, 25},
    {"ExtensionlessUntyped", "CLIP0002", "", 2, 0, 0},
};

class MediaKindByFileType : public MovieMedia, public testing::WithParamInterface<KindCase> {};

TEST_P(MediaKindByFileType, TypeBeforeName) {
  const KindCase& c = GetParam();
  const std::string path = root_ + "/" + c.file;
  // Made under a movie's name, then given the case's name.
  ASSERT_TRUE(movie_test::MakePalDv(root_ + "/made.mov"));
  std::filesystem::rename(root_ + "/made.mov", path);
  if (*c.type != '\0')
    ASSERT_EQ(kv::files::SetTypeCreator(path, FourCC(c.type), FourCC("Qvor")), 0);
  QVFileRec* file = Record(path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(kvh::FileRecordMediaKind(file), c.media_kind);
  QVDictInt* props = QVFileRecGetDict(file);
  int32_t flags = -1;
  int32_t framebase = 0;
  EXPECT_TRUE(kvh::ReadInt32(props, "flags", &flags));
  kvh::ReadInt32(props, "framebase", &framebase);
  EXPECT_EQ(flags, c.flags);
  EXPECT_EQ(framebase, c.framebase);
  QVMemoryPtrRelease(props);
  QVMemoryPtrRelease(file);
}

INSTANTIATE_TEST_SUITE_P(Table, MediaKindByFileType, testing::ValuesIn(kKindCases),
                         [](const testing::TestParamInfo<KindCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(MovieMedia, MovieContainerIsPresentOnlyWhileAReaderHoldsTheMovie) {
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(movie_test::MakeNtscDv(path));
  QVFileRec* file = Record(path);
  EXPECT_FALSE(HasContainer(file));
  ASSERT_EQ(QVFileRecOpen(file, 1), 0);
  ASSERT_EQ(QVFileRecClose(file, 1), 0);
  ASSERT_TRUE(HasContainer(file));
  QVDictInt* props = QVFileRecGetDict(file);
  const auto* container =
      static_cast<const QVMovieContainer*>(kvh::ValueAt(props, "_rt_movieContainer")->ref);
  EXPECT_EQ(GetMovieTrackCount(static_cast<Movie>(container->movie)), 3);
  QVMemoryPtrRelease(props);
  ASSERT_EQ(QVFileRecCloseReaders(file, 0, 0), 0);
  EXPECT_FALSE(HasContainer(file));
  // A named reader opens it as well; the record's end closes it.
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(path, &spec), 0);
  QVFileRec* again = nullptr;
  ASSERT_EQ(QVFileRecFromFileSpec(&spec, "VZMRead", 0, &again), 0);
  EXPECT_EQ(again, file);
  EXPECT_TRUE(HasContainer(file));
  QVMemoryPtrRelease(again);
  QVMemoryPtrRelease(file);
}

TEST_F(MovieMedia, NewTrackLikeCopiesKindScaleAndDataReference) {
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(movie_test::MakeNtscDv(path));
  QVFileRec* file = Record(path);
  ASSERT_EQ(QVFileRecOpen(file, 1), 0);
  QVDictInt* props = QVFileRecGetDict(file);
  auto movie = static_cast<Movie>(
      static_cast<const QVMovieContainer*>(kvh::ValueAt(props, "_rt_movieContainer")->ref)->movie);
  Track video = GetMovieIndTrackType(movie, 1, kMovVideoMediaType, kMovTrackMediaType);
  void* track = nullptr;
  void* media = nullptr;
  ASSERT_EQ(QVMovieNewTrackLike(movie, video, kMovVideoMediaType, 0, 1, &track, &media), 0);
  EXPECT_EQ(GetMovieTrackCount(movie), 4);
  EXPECT_EQ(GetMediaTimeScale(static_cast<Media>(media)), 2997);
  EXPECT_EQ(GetMediaSampleCount(static_cast<Media>(media)), 0);
  Handle ref = nullptr;
  OSType type = 0;
  ASSERT_EQ(GetMediaDataRef(static_cast<Media>(media), 1, &ref, &type, nullptr), kMovNoErr);
  EXPECT_EQ(std::string(*ref, static_cast<size_t>(GetHandleSize(ref))), path);
  DisposeHandle(ref);
  QVMemoryPtrRelease(props);
  QVMemoryPtrRelease(file);
}

// ---- The DV codec utility --------------------------------------------------------------------

struct CodecCase {
  const char* type;
  int32_t supported;
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.type; }

const CodecCase kCodecCases[] = {
    {"dvc ", 1}, {"dvcp", 1}, {"dvpp", 1},
    {"dv5n", 1}, {"dv5p", 1}, {"dvh5", 0},  // DVCPRO HD is no DV codec of the host
    {"avc1", 0}, {"raw ", 0}, {"\0\0\0\0", 0},
};

class DVCodecOpening : public kvtest::HostTest, public testing::WithParamInterface<CodecCase> {};

TEST_P(DVCodecOpening, AnswersSupportedPerTypeWithOneInstanceEach) {
  const CodecCase& c = GetParam();
  const uint32_t type = FourCC(c.type);
  int32_t supported = -1;
  QVDVCodecInstance* asked = nullptr;
  ASSERT_EQ(QVDVCodecOpen(type, 0, 0, &asked, 0, &supported), 0);
  EXPECT_EQ(supported, c.supported);
  QVDVCodecInstance* first = nullptr;
  QVDVCodecInstance* second = nullptr;
  const int32_t err = QVDVCodecOpen(type, FourCC("appl"), 0, &first, 0, nullptr);
  EXPECT_EQ(QVDVCodecOpen(type, 0, 0, &second, 0, nullptr), err);
  if (c.supported == 1) {
    EXPECT_EQ(err, 0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    QVDVCodecInstance* other = nullptr;
    ASSERT_EQ(QVDVCodecOpen(type == FourCC("dvc ") ? FourCC("dvcp") : FourCC("dvc "), 0, 0, &other,
                            0, nullptr),
              0);
    EXPECT_NE(other, first);
  } else {
    EXPECT_EQ(err, kQVErrGeneral);
    EXPECT_EQ(first, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DVCodecOpening, testing::ValuesIn(kCodecCases),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(MovieMedia, PatchedFrameReadsBackItsPack) {
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(movie_test::MakeNtscDv(path));
  const auto frames = movie_test::VideoFrames(path);
  ASSERT_EQ(frames.size(), 15u);
  std::vector<uint8_t> frame(frames[0].second);
  auto read_frame = [&](size_t i) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(::pread(fd, frame.data(), frame.size(), frames[i].first),
              static_cast<ssize_t>(frame.size()));
    ::close(fd);
  };
  QVDVCodecInstance* codec = nullptr;
  ASSERT_EQ(QVDVCodecOpen(FourCC("dvc "), 0, 0, &codec, 0, nullptr), 0);
  DVPackInfo info{};
  DVPackInfo* at = &info;
  read_frame(0);
  EXPECT_EQ(QVDVCodecGetPackInfo(codec, 0, frame.data(), 5, &at, 3), kQVErrGeneral);  // no pack yet

  const std::string decoded = movie_test::FrameMd5(path);
  ASSERT_TRUE(movie_test::PatchPulldownPacks(path, 2, kv::movies::dv::Pack{5, 24, 0, 0x09}));
  for (size_t i : {size_t{0}, size_t{1}, size_t{7}}) {
    SCOPED_TRACE(i);
    read_frame(i);
    info = DVPackInfo{};
    ASSERT_EQ(QVDVCodecGetPackInfo(codec, 0, frame.data(), 5, &at, 3), 0);
    EXPECT_EQ(info.kind, 5);
    EXPECT_EQ(info.frameRate, 24);
    EXPECT_EQ(info.phase, static_cast<int32_t>((2 + i) % 5));
    EXPECT_EQ(info.flags, 0x09u);
  }
  // The pack sits where DV readers find no data of theirs: the pictures decode the same.
  EXPECT_EQ(movie_test::FrameMd5(path), decoded);
}

// Moves the file's modification time one second on from where it stands: its bytes stay.
void TouchAgain(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  ++times[1].tv_sec;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A saved project naming a movie touched since: opening it compares the movie with the one the
// project saw by what the movie tells of itself, and saving it notes the movie again. Under
// every allocation failure each run opens and saves or fails whole, lets every host block go,
// and leaves the movie's and the saved project's bytes as they were.
TEST_F(MovieMedia, AProjectNamingATouchedMovieOpensAndSavesUnderEveryFault) {
  const std::string folder = root_ + "/project";
  std::filesystem::create_directories(folder);
  const std::string movie = folder + "/shot.mov";
  // Two small pictures and a timecode track: the sweep reads the movie's bytes at every run.
  ASSERT_EQ(movie_test::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 0.08 "
                            "-c:v mjpeg -timecode 10:00:00:00 '" +
                            movie + "'")
                .status,
            0);
  const std::string named = folder + "/named.kvproj";
  const std::string saved = folder + "/saved.kvproj";
  const std::string again = folder + "/again.kvproj";
  kvtest::WriteFile(named, R"({"format": "kavanta project", "version": 1, "project": {"t": 0,)"
                           R"( "dict": {"name": {"t": 31, "v": "Touched"}, "subtype": {"t": 1,)"
                           R"( "v": 3}, "file": {"t": 12, "v": {"path": "shot.mov"}}}}})");
  int32_t opened_before = 0;
  ASSERT_EQ(QVDictCountAtPath(-1, 0, &opened_before, "media", 0), 0);
  QVDictInt* project = nullptr;
  // Takes the project opened last out of the root's open projects again.
  const auto close = [&] {
    int32_t opened = 0;
    if (QVDictCountAtPath(-1, 0, &opened, "media", 0) == 0 && opened > opened_before) {
      QVDictRemoveAtPath(-1, 0, "media", opened, 0);
    }
    QVMemoryPtrRelease(project);
    project = nullptr;
  };
  ASSERT_EQ(kv::host::OpenProject(named, &project), 0);
  ASSERT_EQ(kv::host::SaveProject(project, saved), 0);
  close();
  const std::string note = "\"described\": \"";
  ASSERT_NE(kvtest::ReadFile(saved).find(note), std::string::npos) << kvtest::ReadFile(saved);

  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    std::filesystem::remove(again);
    TouchAgain(movie);
  };
  sweep.body = [&] {
    return kv::host::OpenProject(saved, &project) == 0 &&
           kv::host::SaveProject(project, again) == 0;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (!run.ok) return;
    const std::string text = kvtest::ReadFile(again);
    const std::string was = kvtest::ReadFile(saved);
    const auto at = text.find(note);
    ASSERT_NE(at, std::string::npos) << text;
    // The movie tells what it told: its note is the one the project saved.
    EXPECT_EQ(text.substr(at, note.size() + 16), was.substr(was.find(note), note.size() + 16));
  };
  sweep.cleanup = close;
  sweep.untouched = {movie, saved};
  for (const kv_test::Fault& fault :
       {kv_test::AllocationFailsOnce(), kv_test::AllocationFailsFrom()}) {
    EXPECT_GT(kv_test::RunFaultSweep(fault, sweep), 1u) << fault.name;
  }
}

}  // namespace
