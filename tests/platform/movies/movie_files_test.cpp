// Movie files through the movie substitute: DV movies that ffmpeg wrote, updates in place
// that keep every packet, synthetic files of our own writer (one chunk, edit lists, offsets
// past 4 GiB) as ffprobe reads them, and an update stopped by a crash between its two steps.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/movies/kvmovies_private.h"
#include "tests/platform/movies/movie_fixtures.h"
#include "tests/support/fault_harness.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/movie_faults.h"

namespace {

using movie_test::AtomTypeAt;
using movie_test::FrameMd5;
using movie_test::Packets;
using movie_test::ScratchFolder;
using movie_test::Spec;

using kv::movies::FourCC;

// A field of a packed record as a value (gtest binds references, which packed fields refuse).
template <typename T>
T Value(T v) {
  return v;
}

// The top-level atoms of a file: type and offset.
std::vector<std::pair<std::string, uint64_t>> TopLevel(const std::string& path) {
  std::vector<std::pair<std::string, uint64_t>> atoms;
  const int fd = ::open(path.c_str(), O_RDONLY);
  const auto size = static_cast<uint64_t>(std::filesystem::file_size(path));
  uint64_t at = 0;
  while (size - at >= 8) {
    unsigned char h[16] = {};
    if (::pread(fd, h, 16, static_cast<off_t>(at)) < 8) break;
    uint64_t len = kv::movies::BE32(h, 0);
    if (len == 1) len = kv::movies::BE64(h, 8);
    if (len < 8 || len > size - at) break;
    atoms.emplace_back(std::string(reinterpret_cast<char*>(h) + 4, 4), at);
    at += len;
  }
  ::close(fd);
  return atoms;
}

using movie_test::OpenMovie;

using MovieFiles = movie_test::FfmpegMovieTest;

struct DvCase {
  const char* name;
  bool ntsc;
  uint32_t codec;
  TimeScale video_scale;
  TimeValue frame_duration;
};

const DvCase kDvCases[] = {
    {"ntsc", true, FourCC("dvc "), 2997, 100},
    {"pal", false, FourCC("dvcp"), 12800, 512},
};

void PrintTo(const DvCase& c, std::ostream* os) { *os << c.name; }

class FfmpegDvMovies : public MovieFiles, public testing::WithParamInterface<DvCase> {};

TEST_P(FfmpegDvMovies, OpenWithVideoSoundAndTimecodeTracks) {
  const DvCase& c = GetParam();
  const std::string path = scratch_ / "dv.mov";
  ASSERT_TRUE(c.ntsc ? movie_test::MakeNtscDv(path) : movie_test::MakePalDv(path));
  OpenMovie m(path, kMovReadPermission);
  ASSERT_EQ(m.err, kMovNoErr);
  ASSERT_EQ(GetMovieTrackCount(m.movie), 3);

  Track video = GetMovieIndTrackType(m.movie, 1, kMovVideoMediaType, kMovTrackMediaType);
  ASSERT_NE(video, nullptr);
  Media vm = GetTrackMedia(video);
  EXPECT_EQ(GetMediaTimeScale(vm), c.video_scale);
  EXPECT_EQ(GetMediaSampleCount(vm), c.ntsc ? 15 : 13);
  Handle desc = NewHandle(0);
  SampleReference64Record refs[64];
  int32_t n = 0;
  TimeValue at = -1;
  ASSERT_EQ(GetMediaSampleReferences64(vm, TrackTimeToMediaTime(0, video), &at, desc, nullptr, 64,
                                       &n, refs),
            kMovNoErr);
  ASSERT_GE(n, 1);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(Value(refs[0].durationPerSample), c.frame_duration);
  EXPECT_EQ(Value(refs[0].dataSize / refs[0].numberOfSamples), c.ntsc ? 120000u : 144000u);
  EXPECT_GE(GetHandleSize(desc), kMovImageDescriptionSize);
  EXPECT_EQ(kv::movies::LoadNative<uint32_t>(*desc, 4), c.codec);
  EXPECT_EQ(kv::movies::LoadNative<int16_t>(*desc, 32), 720);  // width, in the processor's order

  Track sound = GetMovieIndTrackType(m.movie, 1, kMovSoundMediaType, kMovTrackMediaType);
  ASSERT_NE(sound, nullptr);
  GetMediaSampleDescription(GetTrackMedia(sound), 1, desc);
  EXPECT_EQ(GetMoviesError(), kMovNoErr);
  EXPECT_EQ(kv::movies::LoadNative<int16_t>(*desc, 24), 2);   // channels
  EXPECT_EQ(kv::movies::LoadNative<int16_t>(*desc, 26), 16);  // bits
  EXPECT_EQ(kv::movies::LoadNative<uint32_t>(*desc, 32), 48000u << 16);

  Track timecode = GetMovieIndTrackType(m.movie, 1, kMovTimeCodeMediaType, kMovTrackMediaType);
  ASSERT_NE(timecode, nullptr);
  GetMediaSampleDescription(GetTrackMedia(timecode), 1, desc);
  EXPECT_GE(GetHandleSize(desc), kMovTimeCodeDescriptionSize);
  DisposeHandle(desc);
}

INSTANTIATE_TEST_SUITE_P(Formats, FfmpegDvMovies, testing::ValuesIn(kDvCases),
                         [](const testing::TestParamInfo<DvCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(MovieFiles, NoChangeUpdateKeepsEveryPacketAndFreesTheOldMovieAtom) {
  const std::string path = scratch_ / "ntsc.mov";
  ASSERT_TRUE(movie_test::MakeNtscDv(path));
  const std::string packets = Packets(path);
  const std::string md5 = FrameMd5(path);
  ASSERT_FALSE(packets.empty());
  ASSERT_FALSE(md5.empty());
  const auto before = TopLevel(path);
  uint64_t old_moov = 0;
  for (const auto& [type, offset] : before)
    if (type == "moov") old_moov = offset;
  {
    OpenMovie m(path, kMovReadWritePermission);
    ASSERT_EQ(m.err, kMovNoErr);
    ASSERT_EQ(UpdateMovieResource(m.movie, m.ref, kMovDataForkResID, nullptr), kMovNoErr);
  }
  EXPECT_EQ(Packets(path), packets);
  EXPECT_EQ(FrameMd5(path), md5);
  EXPECT_EQ(AtomTypeAt(path, old_moov), "free");
  const auto after = TopLevel(path);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.back().first, "moov");
  OpenMovie again(path, kMovReadPermission);
  EXPECT_EQ(again.err, kMovNoErr);
}

TEST_F(MovieFiles, UpdateStoppedBetweenAppendAndFlipLeavesTheOldMovieReadable) {
  const std::string path = scratch_ / "ntsc.mov";
  ASSERT_TRUE(movie_test::MakeNtscDv(path));
  const std::string packets = Packets(path);
  {
    OpenMovie m(path, kMovReadWritePermission);
    ASSERT_EQ(m.err, kMovNoErr);
    // Drop the sound track, so that the new movie differs from the old.
    DisposeMovieTrack(GetMovieIndTrackType(m.movie, 1, kMovSoundMediaType, kMovTrackMediaType));
    kv::movies::SetUpdateStopsAfterAppend(true);
    EXPECT_NE(UpdateMovieResource(m.movie, m.ref, kMovDataForkResID, nullptr), kMovNoErr);
    kv::movies::SetUpdateStopsAfterAppend(false);
  }
  EXPECT_EQ(Packets(path), packets);  // the first movie atom is still the old one
  OpenMovie again(path, kMovReadPermission);
  ASSERT_EQ(again.err, kMovNoErr);
  EXPECT_EQ(GetMovieTrackCount(again.movie), 3);
}

TEST_F(MovieFiles, UpdateOnAFullDiskKeepsTheOldMovieWhole) {
  const std::string source = std::string(KV_TEST_DATA) + "/movies/edits-two-tracks.mov";
  const std::string path = scratch_ / "update.mov";
  const std::vector<char> original = movie_test::ReadFile(source);
  const std::string packets = Packets(source);
  std::unique_ptr<OpenMovie> m;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    m = std::make_unique<OpenMovie>(path, kMovReadWritePermission);
    ASSERT_EQ(m->err, kMovNoErr);
    DisposeMovieTrack(GetMovieIndTrack(m->movie, 2));
  };
  sweep.body = [&] {
    return UpdateMovieResource(m->movie, m->ref, kMovDataForkResID, nullptr) == kMovNoErr;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    m.reset();
    if (!run.ok) {
      EXPECT_EQ(movie_test::ReadFile(path), original);
      EXPECT_EQ(Packets(path), packets);
      return;
    }
    OpenMovie again(path, kMovReadPermission);
    ASSERT_EQ(again.err, kMovNoErr);
    EXPECT_EQ(GetMovieTrackCount(again.movie), 1);
  };
  sweep.cleanup = [&] { m.reset(); };
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::DiskFullAfter(256), sweep), 2u);
}

// A write or a flush of the update fails, wherever it comes: the file is byte-identical to what
// it was, except when only the last flush failed, after the old atom was retired: the file then
// holds the new movie and the update says that the disk did not confirm it.
struct UpdateFault {
  const char* name;
  kv_test::Fault (*fault)();
  uint64_t unconfirmedAt;  // the run whose failure leaves the new movie (0: none)
  // The movie atom is the file's last and runs to its end (size 0): the update writes its size
  // out before appending, a write that a failure must take back as well.
  bool openEnded = false;
  uint64_t runs = 3;  // every place the fault can strike, then a run it no longer reaches
};

void PrintTo(const UpdateFault& f, std::ostream* os) { *os << f.name; }

class UpdateFaults : public MovieFiles, public testing::WithParamInterface<UpdateFault> {};

// Where edits-two-tracks.mov holds its movie atom, the last of the file.
constexpr uint64_t kMoovAt = 152;

TEST_P(UpdateFaults, LeaveTheOldMovieByteForByteOrSayTheNewOneIsUnconfirmed) {
  const std::string source = std::string(KV_TEST_DATA) + "/movies/edits-two-tracks.mov";
  const std::string path = scratch_ / "update.mov";
  // Remains of an append cut short lie past the last atom: the new atom overwrites them, and a
  // failed update puts them back. An atom that runs to the end has no remains after it.
  std::vector<char> original = movie_test::ReadFile(source);
  if (GetParam().openEnded) {
    ASSERT_EQ(AtomTypeAt(source, kMoovAt), "moov");
    kv::movies::StoreBE(original.data(), kMoovAt, 0, 4);
  } else {
    original.insert(original.end(), {'\0', '\0', '\0', '\x10', 'm', 'o', 'o'});
  }
  std::unique_ptr<OpenMovie> m;
  OSErr answer = kMovNoErr;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary)
        .write(original.data(), static_cast<std::streamsize>(original.size()));
    m = std::make_unique<OpenMovie>(path, kMovReadWritePermission);
    ASSERT_EQ(m->err, kMovNoErr);
    DisposeMovieTrack(GetMovieIndTrack(m->movie, 2));
  };
  sweep.body = [&] {
    answer = UpdateMovieResource(m->movie, m->ref, kMovDataForkResID, nullptr);
    return answer == kMovNoErr;
  };
  int unconfirmed = 0;
  sweep.check = [&](const kv_test::FaultRun& run) {
    m.reset();
    const bool newMovie = run.ok || run.n == GetParam().unconfirmedAt;
    if (!run.ok) {
      EXPECT_EQ(answer, newMovie ? kMovUnconfirmedWriteErr : kMovIOErr);
      unconfirmed += answer == kMovUnconfirmedWriteErr;
    }
    if (!newMovie) {
      EXPECT_TRUE(movie_test::ReadFile(path) == original) << "the file changed";
      return;
    }
    OpenMovie again(path, kMovReadPermission);
    ASSERT_EQ(again.err, kMovNoErr);
    EXPECT_EQ(GetMovieTrackCount(again.movie), 1);
  };
  sweep.cleanup = [&] { m.reset(); };
  EXPECT_EQ(kv_test::RunFaultSweep(GetParam().fault(), sweep), GetParam().runs);
  EXPECT_EQ(unconfirmed, GetParam().unconfirmedAt != 0 ? 1 : 0);
}

const UpdateFault kUpdateFaults[] = {
    // 1: the append; 2: the write that retires the old movie atom.
    {"Write", kv_test::MovieFileWriteFails, 0},
    // 1: the flush of the append; 2: the last flush, after the old atom was retired.
    {"Flush", kv_test::MovieFileSyncFails, 2},
    // 1: the size given to the open-ended movie atom; 2: the append; 3: the retiring write.
    {"WriteOverAnOpenEndedAtom", kv_test::MovieFileWriteFails, 0, true, 4},
    {"FlushOverAnOpenEndedAtom", kv_test::MovieFileSyncFails, 2, true, 3},
};

INSTANTIATE_TEST_SUITE_P(Faults, UpdateFaults, testing::ValuesIn(kUpdateFaults),
                         [](const testing::TestParamInfo<UpdateFault>& info) {
                           return std::string(info.param.name);
                         });

// A name that is a link is opened for reading only: a change in place would land in the link's
// target.
TEST_F(MovieFiles, LinkIsRefusedForWriting) {
  const std::string target = scratch_ / "target.mov";
  const std::string link = scratch_ / "link.mov";
  std::filesystem::copy_file(std::string(KV_TEST_DATA) + "/movies/edits-two-tracks.mov", target);
  std::filesystem::create_symlink(target, link);
  OpenMovie writing(link, kMovReadWritePermission);
  EXPECT_EQ(writing.err, kMovPermissionErr);
  OpenMovie reading(link, kMovReadPermission);
  EXPECT_EQ(reading.err, kMovNoErr);
}

// ---- New movie files ------------------------------------------------------------------------

// A new movie file open for writing: a media data atom of kNewFileData bytes written through
// its descriptor, and a movie of one track playing them.
constexpr uint32_t kNewFileData = 1000;

struct NewMovieFile {
  int16_t ref = 0;
  Movie movie = nullptr;
  OSErr err = kMovNoErr;

  explicit NewMovieFile(const std::string& path) {
    const QVPlatformFileSpec spec = Spec(path);
    if ((err = CreateMovieFile(&spec, 0, 0, 0, &ref, &movie)) != kMovNoErr) return;
    std::vector<char> data(kNewFileData, 'd');
    kv::movies::StoreBE(data.data(), 0, data.size(), 4);
    kv::movies::StoreBE(data.data(), 4, FourCC("mdat"), 4);
    const int fd = kv::movies::MovieFileDescriptor(ref);
    if (::pwrite(fd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) {
      err = kMovIOErr;
      return;
    }
    Track track = NewMovieTrack(movie, 0, 0, 0);
    Media media = NewTrackMedia(track, FourCC("data"), 600, nullptr, 0);
    Handle desc = NewHandleClear(16);
    kv::movies::StoreNative<int16_t>(*desc, 14, 1);
    SampleReference64Record samples{8, kNewFileData - 8, 60, 1, 0};
    err = AddMediaSampleReferences64(media, desc, 1, &samples, nullptr);
    DisposeHandle(desc);
    if (err == kMovNoErr) err = InsertMediaIntoTrack(track, 0, 0, 60, 0x10000);
  }
  NewMovieFile(const NewMovieFile&) = delete;
  NewMovieFile& operator=(const NewMovieFile&) = delete;
  ~NewMovieFile() {
    DisposeMovie(movie);
    if (ref != 0) CloseMovieFile(ref);
  }
  OSErr Add() {
    int16_t res = 0;
    return AddMovieResource(movie, ref, &res, nullptr);
  }
};

// A new movie file takes its name's place only once its movie is written whole: wherever the
// write fails, the file of that name keeps every byte and nothing is left beside it; a
// file-size limit is told apart from a full disk.
struct NewFileFault {
  const char* name;
  kv_test::Fault (*fault)();
  OSErr answer;
};

void PrintTo(const NewFileFault& f, std::ostream* os) { *os << f.name; }

class NewMovieFileFaults : public MovieFiles, public testing::WithParamInterface<NewFileFault> {};

TEST_P(NewMovieFileFaults, LeaveTheFileOfThatNameAsItWas) {
  const std::string path = scratch_ / "new.mov";
  const std::string old = "the file this name held before";
  std::unique_ptr<NewMovieFile> m;
  OSErr answer = kMovNoErr;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << old;
    m = std::make_unique<NewMovieFile>(path);
    ASSERT_EQ(m->err, kMovNoErr);
  };
  sweep.body = [&] { return (answer = m->Add()) == kMovNoErr; };
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  sweep.check = [&](const kv_test::FaultRun& run) {
    m.reset();
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1u) << "nothing is left beside the file";
    if (!run.ok) {
      EXPECT_EQ(answer, GetParam().answer);
      const std::vector<char> bytes = movie_test::ReadFile(path);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), old);
      return;
    }
    OpenMovie again(path, kMovReadPermission);
    ASSERT_EQ(again.err, kMovNoErr);
    EXPECT_EQ(GetMovieTrackCount(again.movie), 1);
  };
  sweep.cleanup = [&] { m.reset(); };
  EXPECT_GT(kv_test::RunFaultSweep(GetParam().fault(), sweep), 1u);
}

kv_test::Fault DiskFullAt256() { return kv_test::DiskFullAfter(256); }
kv_test::Fault SizeLimitAt256() { return kv_test::FileSizeLimitAfter(256); }

const NewFileFault kNewFileFaults[] = {
    {"DiskFull", DiskFullAt256, kMovDiskFullErr},
    // The process's file-size limit is no full disk, and is not reported as one.
    {"FileSizeLimit", SizeLimitAt256, kMovFileTooLargeErr},
    {"Write", kv_test::MovieFileWriteFails, kMovIOErr},
    {"Flush", kv_test::MovieFileSyncFails, kMovIOErr},
};

INSTANTIATE_TEST_SUITE_P(Faults, NewMovieFileFaults, testing::ValuesIn(kNewFileFaults),
                         [](const testing::TestParamInfo<NewFileFault>& info) {
                           return std::string(info.param.name);
                         });

// A link at the new file's name is replaced by the file, never written through; closed
// without its movie, the new file leaves the link and the file it points at as they were.
TEST_F(MovieFiles, NewFileReplacesALinkAtItsNameAndNeverWritesThroughIt) {
  const std::string link = scratch_ / "new.mov";
  const std::filesystem::path folder = std::filesystem::path(link).parent_path();
  std::filesystem::create_directories(folder / "elsewhere");
  const std::string outside = folder / "elsewhere" / "kept.mov";
  std::ofstream(outside, std::ios::binary) << "a file nobody chose to change";
  const std::vector<char> kept = movie_test::ReadFile(outside);
  std::filesystem::create_symlink(outside, link);
  {
    NewMovieFile abandoned(link);
    ASSERT_EQ(abandoned.err, kMovNoErr);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(movie_test::ReadFile(outside), kept);
  {
    NewMovieFile written(link);
    ASSERT_EQ(written.err, kMovNoErr);
    ASSERT_EQ(written.Add(), kMovNoErr);
  }
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(movie_test::ReadFile(outside), kept);
  OpenMovie again(link, kMovReadPermission);
  ASSERT_EQ(again.err, kMovNoErr);
  EXPECT_EQ(GetMovieTrackCount(again.movie), 1);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 2u) << "the link's place and the other folder, nothing beside them";
}

// ---- Synthetic files of our own writer ----------------------------------------------------------

// An 86-byte raw-video description, 16 by 16 at 24 bits.
Handle RawVideoDescription() {
  Handle d = NewHandleClear(86);
  kv::movies::StoreNative<uint32_t>(*d, 0, 86);
  kv::movies::StoreNative<uint32_t>(*d, 4, FourCC("raw "));
  kv::movies::StoreNative<int16_t>(*d, 14, 1);
  kv::movies::StoreNative<int16_t>(*d, 32, 16);
  kv::movies::StoreNative<int16_t>(*d, 34, 16);
  kv::movies::StoreNative<uint32_t>(*d, 36, 72u << 16);
  kv::movies::StoreNative<uint32_t>(*d, 40, 72u << 16);
  kv::movies::StoreNative<int16_t>(*d, 48, 1);
  kv::movies::StoreNative<int16_t>(*d, 82, 24);
  kv::movies::StoreNative<int16_t>(*d, 84, -1);
  return d;
}

constexpr uint32_t kFrameBytes = 16 * 16 * 3;

// A movie file whose media data is one "mdat" atom (64-bit size) holding frames at the given
// offsets (sparse where they are far apart), then the movie atom our writer adds.
struct Synthetic {
  std::string path;
  std::vector<uint64_t> offsets;
};

// Written through the new movie file's descriptor: until its movie is added, the file lies
// beside its name.
void WriteFrames(const Synthetic& s, int16_t ref) {
  const int fd = ::fcntl(kv::movies::MovieFileDescriptor(ref), F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  uint64_t end = 16;
  std::vector<char> frame(kFrameBytes);
  for (size_t i = 0; i < s.offsets.size(); ++i) {
    std::memset(frame.data(), static_cast<int>(i * 40), frame.size());
    ASSERT_EQ(::pwrite(fd, frame.data(), frame.size(), static_cast<off_t>(s.offsets[i])),
              kFrameBytes);
    end = std::max(end, s.offsets[i] + kFrameBytes);
  }
  unsigned char header[16];
  kv::movies::StoreBE(header, 0, 1, 4);
  kv::movies::StoreBE(header, 4, FourCC("mdat"), 4);
  kv::movies::StoreBE(header, 8, end, 8);
  ASSERT_EQ(::pwrite(fd, header, 16, 0), 16);
  ::close(fd);
}

// Frames of 100 units at 2997 in one video track; edits (track start, media time, duration)
// placed in order, or the whole media when none.
void MakeSynthetic(const Synthetic& s, const std::vector<std::array<TimeValue, 3>>& edits) {
  const QVPlatformFileSpec spec = Spec(s.path);
  int16_t ref = 0;
  Movie movie = nullptr;
  ASSERT_EQ(CreateMovieFile(&spec, 0, 0, 0, &ref, &movie), kMovNoErr);
  SetMovieTimeScale(movie, 2997);
  WriteFrames(s, ref);
  Track track = NewMovieTrack(movie, 16 << 16, 16 << 16, 0);
  Media media = NewTrackMedia(track, kMovVideoMediaType, 2997, nullptr, 0);
  ASSERT_NE(media, nullptr);
  Handle desc = RawVideoDescription();
  for (uint64_t offset : s.offsets) {
    SampleReference64Record r{static_cast<int64_t>(offset), kFrameBytes, 100, 1, 0};
    ASSERT_EQ(AddMediaSampleReferences64(media, desc, 1, &r, nullptr), kMovNoErr);
  }
  DisposeHandle(desc);
  if (edits.empty()) {
    ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000), kMovNoErr);
  }
  for (const auto& e : edits)
    ASSERT_EQ(InsertMediaIntoTrack(track, e[0], e[1], e[2], 0x10000), kMovNoErr);
  int16_t res = 0;
  ASSERT_EQ(AddMovieResource(movie, ref, &res, nullptr), kMovNoErr);
  DisposeMovie(movie);
  CloseMovieFile(ref);
}

// ffprobe's packet positions and presentation times.
std::vector<std::pair<uint64_t, int64_t>> PositionsAndTimes(const std::string& path,
                                                            const std::string& options = "") {
  std::vector<std::pair<uint64_t, int64_t>> out;
  const std::string text =
      movie_test::Run("ffprobe -v error " + options +
                      " -show_entries packet=pos,pts -of csv=p=0 '" + path + "'")
          .output;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    out.emplace_back(std::stoull(line.substr(comma + 1)), std::stoll(line.substr(0, comma)));
  }
  return out;
}

TEST_F(MovieFiles, SparseFileWithChunkOffsetsPast4GiBRoundTrips) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  const Synthetic s{scratch_ / "sparse.mov",
                    {16, k4GiB + 4096, k4GiB + 4096 + kFrameBytes, k4GiB + 65536}};
  MakeSynthetic(s, {});
  const auto packets = PositionsAndTimes(s.path);
  ASSERT_EQ(packets.size(), s.offsets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].first, s.offsets[i]) << i;
    EXPECT_EQ(packets[i].second, static_cast<int64_t>(i) * 100) << i;
  }
  // The movie atom at the end of the file holds 64-bit chunk offsets.
  std::ifstream in(s.path, std::ios::binary);
  in.seekg(-2048, std::ios::end);
  std::string tail(2048, '\0');
  in.read(tail.data(), 2048);
  EXPECT_NE(tail.find("co64"), std::string::npos);
  EXPECT_EQ(tail.find("stco"), std::string::npos);
  // Our reader answers the same offsets, contiguous frames as one run.
  OpenMovie m(s.path, kMovReadPermission);
  ASSERT_EQ(m.err, kMovNoErr);
  SampleReference64Record refs[8];
  int32_t n = 0;
  Media media = GetTrackMedia(GetMovieIndTrack(m.movie, 1));
  ASSERT_EQ(GetMediaSampleReferences64(media, 0, nullptr, nullptr, nullptr, 8, &n, refs),
            kMovNoErr);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(Value(refs[1].dataOffset), static_cast<int64_t>(k4GiB + 4096));
  EXPECT_EQ(Value(refs[1].numberOfSamples), 2u);
  EXPECT_EQ(Value(refs[2].dataOffset), static_cast<int64_t>(k4GiB + 65536));
}

TEST_F(MovieFiles, EditListRoundTripsAsFfprobeReadsIt) {
  Synthetic s{scratch_ / "edits.mov", {}};
  for (uint64_t i = 0; i < 10; ++i) s.offsets.push_back(16 + i * kFrameBytes);
  // Frames 3 to 7, then frames 0 and 1.
  MakeSynthetic(s, {{{0, 300, 500}}, {{-1, 0, 200}}});
  const auto packets = PositionsAndTimes(s.path);
  ASSERT_EQ(packets.size(), 7u);
  const uint64_t expected[] = {3, 4, 5, 6, 7, 0, 1};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(packets[i].first, s.offsets[expected[i]]) << i;
  EXPECT_EQ(PositionsAndTimes(s.path, "-ignore_editlist 1").size(), 10u);

  OpenMovie m(s.path, kMovReadPermission);
  ASSERT_EQ(m.err, kMovNoErr);
  Track track = GetMovieIndTrack(m.movie, 1);
  EXPECT_EQ(GetTrackDuration(track), 700);
  EXPECT_EQ(TrackTimeToMediaTime(0, track), 300);
  EXPECT_EQ(TrackTimeToMediaTime(550, track), 50);
}

// A track pasted into a movie after a start offset (as a conform places its new picture): the
// written file keeps the offset before its media, as ffprobe and our reader read it, and the
// edits are walked one by one with their rates.
TEST_F(MovieFiles, PastedTrackKeepsItsStartOffsetWhenWritten) {
  Synthetic s{scratch_ / "pasted.mov", {}};
  for (uint64_t i = 0; i < 10; ++i) s.offsets.push_back(16 + i * kFrameBytes);
  MakeSynthetic(s, {});
  {
    OpenMovie m(s.path, kMovReadWritePermission);
    ASSERT_EQ(m.err, kMovNoErr);
    Media old = GetTrackMedia(GetMovieIndTrack(m.movie, 1));
    Movie pasted = NewMovie(1);
    SetMovieTimeScale(pasted, 2997);
    Track track = NewMovieTrack(pasted, 16 << 16, 16 << 16, 0);
    Media media = NewTrackMedia(track, kMovVideoMediaType, 2997, nullptr, 0);
    ASSERT_NE(media, nullptr);
    Handle ref = nullptr;
    OSType type = 0;
    int16_t index = 0;
    ASSERT_EQ(GetMediaDataRef(old, 1, &ref, &type, nullptr), kMovNoErr);
    ASSERT_EQ(AddMediaDataRef(media, &index, ref, type), kMovNoErr);
    DisposeHandle(ref);
    Handle desc = NewHandle(0);
    SampleReference64Record all{};
    int32_t n = 0;
    ASSERT_EQ(GetMediaSampleReferences64(old, 0, nullptr, desc, nullptr, 1, &n, &all), kMovNoErr);
    ASSERT_EQ(AddMediaSampleReferences64(media, desc, 1, &all, nullptr), kMovNoErr);
    DisposeHandle(desc);
    ASSERT_EQ(InsertMediaIntoTrack(track, -1, 0, GetMediaDuration(media), 0x10000), kMovNoErr);
    SetMovieSelection(pasted, 0, GetMovieDuration(pasted));
    SetMovieSelection(m.movie, 250, 0);
    ASSERT_EQ(AddMovieSelection(m.movie, pasted), kMovNoErr);
    DisposeMovie(pasted);
    ASSERT_EQ(UpdateMovieResource(m.movie, m.ref, kMovDataForkResID, nullptr), kMovNoErr);
  }
  EXPECT_EQ(movie_test::Run("ffprobe -v error -select_streams v:1 -show_entries "
                            "stream=start_time -of default=nw=1:nk=1 '" +
                            s.path + "'")
                .output,
            "0.083417\n");
  OpenMovie m(s.path, kMovReadPermission);
  ASSERT_EQ(m.err, kMovNoErr);
  Track track = GetMovieIndTrack(m.movie, 2);
  EXPECT_EQ(GetTrackOffset(track), 250);
  EXPECT_EQ(GetTrackDuration(track), 1250);
  EXPECT_EQ(TrackTimeToMediaTime(250, track), 0);
  constexpr int16_t kEdits = kMovNextTimeTrackEdit;
  constexpr int16_t kEditsHere = kMovNextTimeTrackEdit | kMovNextTimeEdgeOK;
  const struct {
    int16_t flags;
    TimeValue from;
    TimeValue at;
    TimeValue duration;
  } walk[] = {{kEditsHere, 0, 0, 250},  // the empty edit of the offset
              {kEdits, 0, 250, 1000},   // the media after it
              {kEditsHere, 250, 250, 1000},
              {kEdits, 250, -1, 0}};  // none after the last
  for (const auto& w : walk) {
    TimeValue at = -2;
    TimeValue duration = -2;
    GetTrackNextInterestingTime(track, w.flags, w.from, 0x10000, &at, &duration);
    EXPECT_EQ(at, w.at) << w.from;
    EXPECT_EQ(duration, w.duration) << w.from;
  }
  EXPECT_EQ(GetTrackEditRate(track, 0), 0);
  EXPECT_EQ(GetTrackEditRate(track, 250), 0x10000);
  EXPECT_EQ(GetTrackEditRate(track, 1250), 0);
}

TEST_F(MovieFiles, OneChunkAnswersMaximalRunsOfEqualSamples) {
  // One chunk of samples sized 8, 8, 8, 4, 4, 8 with durations 10, 10, 20, 20, 20, 20.
  const std::string path = scratch_ / "chunk.mov";
  const QVPlatformFileSpec spec = Spec(path);
  int16_t ref = 0;
  Movie movie = nullptr;
  ASSERT_EQ(CreateMovieFile(&spec, 0, 0, 0, &ref, &movie), kMovNoErr);
  Track track = NewMovieTrack(movie, 0, 0, 0);
  Media media = NewTrackMedia(track, FourCC("data"), 600, nullptr, 0);
  Handle desc = NewHandleClear(16);
  kv::movies::StoreNative<int16_t>(*desc, 14, 1);
  SampleReference64Record add[] = {
      {100, 16, 10, 2, 0}, {116, 8, 20, 1, 0}, {124, 8, 20, 2, 0}, {132, 8, 20, 1, 0}};
  ASSERT_EQ(AddMediaSampleReferences64(media, desc, 4, add, nullptr), kMovNoErr);
  SampleReference64Record refs[8];
  int32_t n = 0;
  TimeValue at = 0;
  ASSERT_EQ(GetMediaSampleReferences64(media, 25, &at, nullptr, nullptr, 8, &n, refs), kMovNoErr);
  EXPECT_EQ(at, 20);
  ASSERT_EQ(n, 3);  // [8 x1, 20], [4 x2, 20], [8 x1, 20]: never a run of 0 samples
  EXPECT_EQ(Value(refs[0].dataOffset), 116);
  EXPECT_EQ(Value(refs[0].numberOfSamples), 1u);
  EXPECT_EQ(Value(refs[1].dataOffset), 124);
  EXPECT_EQ(Value(refs[1].dataSize), 8u);
  EXPECT_EQ(Value(refs[1].numberOfSamples), 2u);
  EXPECT_EQ(Value(refs[2].numberOfSamples), 1u);
  EXPECT_EQ(GetMediaSampleReferences64(media, 1000, &at, nullptr, nullptr, 8, &n, refs),
            kMovInvalidTime);
  EXPECT_EQ(n, 0);
  DisposeHandle(desc);
  DisposeMovie(movie);
  CloseMovieFile(ref);
}

// ---- Damaged files --------------------------------------------------------------------------

struct Damage {
  const char* name;
  const char* atom;  // patched at the first occurrence of this type
  int offset;        // from the atom's type (-4: its size)
  uint32_t value;
  OSErr expected;
};

const Damage kDamage[] = {
    {"stco_offset_past_end", "stco", 12, 0x7FFFFFF0u, kMovBadFileFormat},
    {"stsz_count_huge", "stsz", 12, 0x7FFFFFFFu, kMovBadFileFormat},
    {"stts_count_huge", "stts", 8, 0x40000000u, kMovBadFileFormat},
    {"stsc_chunk_zero", "stsc", 12, 0, kMovBadFileFormat},
    {"trak_size_past_parent", "trak", -4, 0x7FFFFFFFu, kMovBadFileFormat},
    {"video_description_85_bytes", "stsd", 12, 85, kMovInvalidSampleDescription},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedMovieFiles : public MovieFiles, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedMovieFiles, AreRefusedAndLeftUntouched) {
  const Damage& d = GetParam();
  Synthetic s{scratch_ / "damaged.mov", {16, 16 + kFrameBytes}};
  MakeSynthetic(s, {});
  std::vector<char> bytes = movie_test::ReadFile(s.path);
  const std::string type(d.atom);
  const auto it = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
  ASSERT_NE(it, bytes.end());
  const auto at = static_cast<size_t>((it - bytes.begin()) + d.offset);
  kv::movies::StoreBE(bytes.data(), at, d.value, 4);
  {
    std::ofstream out(s.path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  OpenMovie m(s.path, kMovReadPermission);
  EXPECT_EQ(m.err, d.expected);
  EXPECT_EQ(m.movie, nullptr);
  EXPECT_EQ(movie_test::ReadFile(s.path), bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedMovieFiles, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<Damage>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// A FIFO where a movie is named (a project's media path, a clip on a recorder volume) is
// refused at once, for reading and for writing, never waited on.
TEST(MovieFileOpening, RefusesAFifoWithoutWaitingOnIt) {
  ScratchFolder scratch;
  const std::string fifo = scratch / "clip.mov";
  ASSERT_TRUE(kv_test::MakeFifo(fifo));
  const QVPlatformFileSpec spec = Spec(fifo);
  for (const int8_t permission : {kMovReadPermission, kMovReadWritePermission}) {
    EXPECT_TRUE(kv_test::ReturnsTrueWithin(5,
                                           [&] {
                                             int16_t ref = 0;
                                             return OpenMovieFile(&spec, &ref, permission) !=
                                                    kMovNoErr;
                                           }))
        << "permission " << int{permission};
  }
}

}  // namespace
