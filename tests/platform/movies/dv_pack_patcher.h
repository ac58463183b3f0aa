// A small tool of the tests: writes the pulldown pack into every video frame of a DV movie,
// in place, frame i getting the phase (first_phase + i) mod 5.
#ifndef KAVANTA_TESTS_PLATFORM_MOVIES_DV_PACK_PATCHER_H
#define KAVANTA_TESTS_PLATFORM_MOVIES_DV_PACK_PATCHER_H

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/movies/kvdvpack.h"
#include "platform/movies/kvmovies.h"

namespace movie_test {

// The offsets and sizes of the first video track's frames, in order.
inline std::vector<std::pair<int64_t, uint32_t>> VideoFrames(const std::string& path) {
  // Stays empty if the path gives no spec, or the file cannot be opened; stays empty or partial if
  // the movie cannot be read.
  std::vector<std::pair<int64_t, uint32_t>> frames;
  QVFileSpec spec{};
  if (kv::files::SpecFromPath(path, &spec) != 0) return frames;
  int16_t ref = 0;
  if (OpenMovieFile(&spec.platform, &ref, kMovReadPermission) != kMovNoErr) return frames;
  Movie movie = nullptr;
  if (NewMovieFromFile(&movie, ref, nullptr, nullptr, 0, nullptr) == kMovNoErr) {
    Media media =
        GetTrackMedia(GetMovieIndTrackType(movie, 1, kMovVideoMediaType, kMovTrackMediaType));
    // Runs are fetched 64 at a time; each record is one run of numberOfSamples equal-sized samples
    // stored back to back.
    SampleReference64Record refs[64];
    int32_t n = 0;
    TimeValue time = 0;
    TimeValue at = 0;
    while (GetMediaSampleReferences64(media, time, &at, nullptr, nullptr, 64, &n, refs) ==
               kMovNoErr &&
           n > 0) {
      for (int32_t i = 0; i < n; ++i) {
        // The run's total is split evenly: 3 samples in 360000 bytes at offset X give frames of
        // 120000 bytes at X, X+120000 and X+240000.
        const uint32_t size = refs[i].dataSize / refs[i].numberOfSamples;
        for (uint32_t s = 0; s < refs[i].numberOfSamples; ++s)
          frames.emplace_back(refs[i].dataOffset + int64_t{s} * size, size);
        // The end time of the runs so far becomes the next query's start; the loop ends once a
        // query fails or returns no runs.
        at += refs[i].durationPerSample * static_cast<TimeValue>(refs[i].numberOfSamples);
      }
      time = at;
    }
    DisposeMovie(movie);
  }
  CloseMovieFile(ref);
  return frames;
}

inline bool PatchPulldownPacks(const std::string& path, int first_phase,
                               const kv::movies::dv::Pack& base) {
  // Frame positions are gathered first; VideoFrames closes its movie file before this descriptor
  // is opened for writing.
  const auto frames = VideoFrames(path);
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0 || frames.empty()) return false;
  bool ok = true;
  // Patching stops at the first failure; frames already written keep their new pack.
  for (size_t i = 0; i < frames.size() && ok; ++i) {
    std::vector<uint8_t> frame(frames[i].second);
    ok = ::pread(fd, frame.data(), frame.size(), frames[i].first) ==
         static_cast<ssize_t>(frame.size());
    kv::movies::dv::Pack pack = base;
    // With first_phase 3, frames 0 to 5 get phases 3, 4, 0, 1, 2, 3.
    pack.phase = static_cast<uint8_t>((first_phase + static_cast<int>(i)) % 5);
    // The pack goes into the in-memory copy; it is written back to the same offset only if the
    // read and the pack both succeeded.
    ok = ok && kv::movies::dv::WritePack(frame.data(), frame.size(), pack);
    ok = ok && ::pwrite(fd, frame.data(), frame.size(), frames[i].first) ==
                   static_cast<ssize_t>(frame.size());
  }
  ::close(fd);
  return ok;
}

}  // namespace movie_test

#endif  // KAVANTA_TESTS_PLATFORM_MOVIES_DV_PACK_PATCHER_H
