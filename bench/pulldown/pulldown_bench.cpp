// Removing advanced pulldown from an hour of 24p DV (107,892 NTSC frames, about 13 GB) in place,
// beside ffmpeg's stream-copy remux of the same file. The movie is sparse: one real DV frame
// carrying the pulldown pack, then holes where the other frames lie, so it costs no disk space
// until something copies it. The rewrite reads the index and the first frame and writes a new
// index; the remux reads and writes every frame. Both report their time and the bytes read and
// written (the rewrite's from the process's own I/O counters, the remux's from the frames it
// copies and the file it writes).
//
// Run by hand: pulldown_bench [--benchmark_filter=...]. The remux writes a file as large as the
// movie (about 13 GB) into the temporary folder, removed again at once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/QVHost.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/kvhost.h"
#include "platform/movies/kvdvpack.h"
#include "platform/movies/kvmovies.h"
#include "pulldown/tevrin_private.h"

namespace {

constexpr int64_t kFrames = 107892;  // one hour at 29.97 fps
constexpr int64_t kFrameSize = 120000;
constexpr int32_t kFramesPerChunk = 1;  // as ffmpeg and capture write DV: a chunk per frame

struct IoCounters {
  int64_t read = 0;
  int64_t written = 0;
};

// What this process has read and written through system calls.
IoCounters ProcessIo() {
  IoCounters c;
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") c.read = value;
    if (key == "wchar:") c.written = value;
  }
  return c;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The synthetic hour and a way back to it after each rewrite: the file is cut back to its old
// end and its movie atom given its type again, which is all a rewrite in place changes.
class SparseHour {
 public:
  explicit SparseHour(std::string folder) : folder_(std::move(folder)) {}

  // Makes the movie; false with a message on stderr when it cannot.
  bool Make() {
    const std::string small = folder_ + "/frame.mov";
    path_ = folder_ + "/hour.mov";
    if (!Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 1 "
               "-c:v dvvideo -pix_fmt yuv411p -video_track_timescale 2997 '" +
               small + "'")) {
      std::fprintf(stderr, "ffmpeg could not make a DV frame\n");
      return false;
    }
    std::filesystem::copy_file(small, path_, std::filesystem::copy_options::overwrite_existing);
    QVFileSpec spec{};
    if (kv::files::SpecFromPath(path_, &spec) != 0) return false;
    int16_t ref = 0;
    Movie movie = nullptr;
    if (OpenMovieFile(&spec.platform, &ref, kMovReadWritePermission) != kMovNoErr ||
        NewMovieFromFile(&movie, ref, nullptr, nullptr, 0, nullptr) != kMovNoErr)
      return false;
    const bool made = Extend(movie, ref);
    DisposeMovie(movie);
    CloseMovieFile(ref);
    if (!made) return false;
    size_ = FileSize(path_);
    return FindMovieAtom();
  }

  // Back to the movie as made.
  bool Restore() const {
    const int fd = ::open(path_.c_str(), O_WRONLY);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, size_) == 0 && ::pwrite(fd, "moov", 4, moov_ + 4) == 4;
    ::close(fd);
    return ok;
  }

  const std::string& path() const { return path_; }
  int64_t size() const { return size_; }

 private:
  // Appends a media data atom holding the hour's frames (the first a real DV frame with its
  // pulldown pack, the others holes) and a new video track of references to them.
  bool Extend(Movie movie, int16_t ref) {
    Track old = GetMovieIndTrackType(movie, 1, kMovVideoMediaType, kMovTrackMediaType);
    Media oldMedia = GetTrackMedia(old);
    SampleReference64Record first{};
    TimeValue at = 0;
    int32_t n = 0;
    Handle description = NewHandle(0);
    if (GetMediaSampleReferences64(oldMedia, 0, &at, description, nullptr, 1, &n, &first) !=
            kMovNoErr ||
        n != 1)
      return false;
    std::vector<uint8_t> frame(kFrameSize);
    const int fd = ::open(path_.c_str(), O_RDWR);
    if (fd < 0) return false;
    bool ok = ::pread(fd, frame.data(), frame.size(), first.dataOffset) == kFrameSize &&
              kv::movies::dv::WritePack(frame.data(), frame.size(), {5, 24, 0, 0x09});
    const int64_t header = FileSize(path_);
    const int64_t data = header + 16;
    const uint64_t atomSize = 16 + static_cast<uint64_t>(kFrames) * kFrameSize;
    uint8_t mdat[16] = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
    for (int i = 0; i < 8; ++i) mdat[8 + i] = static_cast<uint8_t>(atomSize >> (56 - 8 * i));
    ok = ok && ::pwrite(fd, mdat, sizeof mdat, header) == sizeof mdat &&
         ::pwrite(fd, frame.data(), frame.size(), data) == kFrameSize &&
         ::ftruncate(fd, data + kFrames * kFrameSize) == 0;
    ::close(fd);
    Fixed width = 0, height = 0;
    GetTrackDimensions(old, &width, &height);
    Track track = NewMovieTrack(movie, width, height, 0);
    Media media = NewTrackMedia(track, kMovVideoMediaType, 2997, nullptr, 0);
    std::vector<SampleReference64Record> records;
    for (int64_t f = 0; f < kFrames; f += kFramesPerChunk)
      records.push_back({data + f * kFrameSize, static_cast<uint32_t>(kFramesPerChunk * kFrameSize),
                         100, static_cast<uint32_t>(kFramesPerChunk), 0});
    ok = ok && media != nullptr &&
         AddMediaSampleReferences64(media, description, static_cast<int32_t>(records.size()),
                                    records.data(), nullptr) == kMovNoErr &&
         InsertMediaIntoTrack(track, -1, 0, GetMediaDuration(media), 0x10000) == kMovNoErr;
    DisposeHandle(description);
    if (!ok) return false;
    DisposeMovieTrack(old);
    return UpdateMovieResource(movie, ref, kMovDataForkResID, nullptr) == kMovNoErr;
  }

  // Where the movie atom the rewrite replaces starts.
  bool FindMovieAtom() {
    std::ifstream in(path_, std::ios::binary);
    int64_t at = 0;
    while (at + 16 <= size_) {
      uint8_t h[16];
      in.seekg(at);
      if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
      uint64_t len = static_cast<uint64_t>(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3];
      if (len == 1)
        for (int i = 8; i < 16; ++i) len = (i == 8 ? 0 : len << 8) | h[i];
      if (std::string(reinterpret_cast<char*>(h) + 4, 4) == "moov") moov_ = at;
      if (len < 8) break;
      at += static_cast<int64_t>(len);
    }
    return moov_ > 0;
  }

  std::string folder_;
  std::string path_;
  int64_t size_ = 0;
  int64_t moov_ = 0;
};

// The host, started once, and the movie it rewrites.
struct Fixture {
  Fixture() {
    folder =
        (std::filesystem::temp_directory_path() / ("pulldown_bench_" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(folder);
    kv::host::Settings s;
    s.root = folder + "/root";
    s.fixed_time = 0.0;
    ok = kv::host::Start(s) == 0 && FetchSuites() == 0 && hour.Make();
  }
  ~Fixture() {
    kv::host::Quit();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  static int32_t FetchSuites() {
    gDictionaryLib = static_cast<const QVDictionarySuite*>(kv::host::DictionarySuite());
#define PULLDOWN_BENCH_FETCH(global, type, ...) \
  if (const int32_t err = QVFetchSuite(&global, &k##type##ID)) return err;
    QV_SUITE_LIST(PULLDOWN_BENCH_FETCH)
#undef PULLDOWN_BENCH_FETCH
    return 0;
  }

  std::string folder;
  SparseHour hour{folder};
  bool ok = false;
};

Fixture& Hour() {
  static Fixture f;
  return f;
}

void BM_RemovePulldownInPlace(benchmark::State& state) {
  Fixture& f = Hour();
  if (!f.ok) {
    state.SkipWithError("the synthetic hour could not be made");
    return;
  }
  QVFileSpec spec{};
  kv::files::SpecFromPath(f.hour.path(), &spec);
  IoCounters total{};
  for (auto _ : state) {
    QVFileRec* file = nullptr;
    QVFileRec* rewritten = nullptr;
    const IoCounters before = ProcessIo();
    int32_t err = QVFileRecFromFileSpec(&spec, nullptr, 0, &file);
    if (err == 0) err = PFPRemovePulldownFromFile(file, &rewritten);
    const IoCounters after = ProcessIo();
    if (rewritten != nullptr) QVFileRecCloseReaders(rewritten, 0, 0);
    QVMemoryPtrRelease(rewritten);
    if (file != nullptr) QVFileRecCloseReaders(file, 0, 0);
    QVMemoryPtrRelease(file);
    if (err != 0) {
      state.SkipWithError(("the rewrite failed with " + std::to_string(err)).c_str());
      return;
    }
    total.read += after.read - before.read;
    total.written += after.written - before.written;
    state.PauseTiming();
    if (!f.hour.Restore()) state.SkipWithError("the movie could not be restored");
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["file_GB"] = static_cast<double>(f.hour.size()) / 1e9;
  state.counters["read_MB"] = static_cast<double>(total.read) / runs / 1e6;
  state.counters["written_MB"] = static_cast<double>(total.written) / runs / 1e6;
  state.counters["written_pct"] =
      100.0 * static_cast<double>(total.written) / runs / static_cast<double>(f.hour.size());
}
BENCHMARK(BM_RemovePulldownInPlace)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FfmpegStreamCopyRemux(benchmark::State& state) {
  Fixture& f = Hour();
  if (!f.ok) {
    state.SkipWithError("the synthetic hour could not be made");
    return;
  }
  const std::string out = f.folder + "/remux.mov";
  int64_t written = 0;
  for (auto _ : state) {
    if (!Shell("ffmpeg -v error -y -i '" + f.hour.path() + "' -map 0:v -c copy '" + out + "'")) {
      state.SkipWithError("ffmpeg could not remux the movie");
      return;
    }
    state.PauseTiming();
    written = FileSize(out);
    std::filesystem::remove(out);
    state.ResumeTiming();
  }
  state.counters["file_GB"] = static_cast<double>(f.hour.size()) / 1e9;
  // It copies every frame: it reads them all and writes them again with an index.
  state.counters["read_MB"] = static_cast<double>(kFrames * kFrameSize) / 1e6;
  state.counters["written_MB"] = static_cast<double>(written) / 1e6;
  state.counters["written_pct"] =
      100.0 * static_cast<double>(written) / static_cast<double>(f.hour.size());
}
BENCHMARK(BM_FfmpegStreamCopyRemux)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
