// Fuzz target of the movie-atom reader: any bytes, as a movie file, are refused with an error
// or opened; an opened movie answers for every track and every sample, and the movie atom
// our writer makes of it reads back.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/movies/kvmovies_private.h"
#include "tests/support/fuzz_scratch.h"

namespace {

void Walk(Movie movie) {
  Handle desc = NewHandle(0);
  SampleReference64Record refs[64];
  for (int32_t t = 1; t <= GetMovieTrackCount(movie); ++t) {
    Track track = GetMovieIndTrack(movie, t);
    Media media = GetTrackMedia(track);
    TrackTimeToMediaTime(GetTrackDuration(track) / 2, track);
    int16_t refs_count = 0;
    GetMediaDataRefCount(media, &refs_count);
    for (int32_t d = 1; d <= GetMediaSampleDescriptionCount(media); ++d)
      GetMediaSampleDescription(media, d, desc);
    // Every run of the media, a bounded number of queries.
    TimeValue time = 0;
    for (int query = 0; query < 256; ++query) {
      int32_t n = 0;
      TimeValue at = 0;
      if (GetMediaSampleReferences64(media, time, &at, desc, nullptr, 64, &n, refs) != kMovNoErr ||
          n == 0)
        break;
      int64_t next = at;
      for (int32_t i = 0; i < n; ++i) {
        if (refs[i].numberOfSamples == 0) __builtin_trap();  // never a run of no samples
        next += int64_t{refs[i].durationPerSample} * refs[i].numberOfSamples;
      }
      if (next <= time || next > INT32_MAX) break;
      time = static_cast<TimeValue>(next);
    }
  }
  DisposeHandle(desc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz_support::ScratchPath("in.mov");
  if (!fuzz_support::WriteBytes(path, data, size)) return 0;
  QVFileSpec spec{};
  if (kv::files::SpecFromPath(path, &spec) != 0) return 0;
  int16_t ref = 0;
  if (OpenMovieFile(&spec.platform, &ref, kMovReadPermission) != kMovNoErr) return 0;
  Movie movie = nullptr;
  if (NewMovieFromFile(&movie, ref, nullptr, nullptr, 0, nullptr) == kMovNoErr) {
    Walk(movie);
    std::vector<char> atom;
    if (kv::movies::WriteMovieAtom(*movie, &atom) != kMovNoErr) __builtin_trap();
    MovieRecord again;
    // What we write of a movie we read must read back (header of 8 bytes: under the cap).
    if (kv::movies::ParseMovieAtom(atom.data() + 8, atom.size() - 8, size, &again) != kMovNoErr)
      __builtin_trap();
    DisposeMovie(movie);
  }
  CloseMovieFile(ref);
  return 0;
}
