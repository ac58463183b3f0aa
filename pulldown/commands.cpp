// The rewriting commands' entry points and the exported debug routine that makes an empty movie
// shaped like a 24 fps source.
#include <cmath>

#include "platform/movies/kvmovies.h"
#include "pulldown/tevrin_private.h"

namespace {

constexpr double kFilmRate = 24.0;
constexpr TimeScale kNtscScale = 2997;
constexpr TimeScale kPlainScale = 3000;
constexpr OSType kHostCreator = 0x51766f72u;  // 'Qvor'

// 23.976 counts as 24 fps material; its new movie is timed in 1000/1001 units.
constexpr double kRateTolerance = 0.05;
bool IsNtscRate(double rate) { return std::fabs(rate - std::round(rate)) > 0.001; }

// The source movie read from its file; closed and disposed of at the end of the scope.
struct OpenedMovie {
  int16_t ref = 0;
  Movie movie = nullptr;
  ~OpenedMovie() {
    if (movie != nullptr) DisposeMovie(movie);
    if (ref != 0) CloseMovieFile(ref);
  }
};

// The new movie's tracks, like the source's video track and its sound track when it has one,
// with nothing in them, and its movie resource.
int32_t WriteEmptyTracks(Movie source, const OpenedMovie& out, Track video, TimeScale scale) {
  SetMovieTimeScale(out.movie, scale);
  void* newTrack = nullptr;
  void* newMedia = nullptr;
  if (const int32_t err =
          QVMovieNewTrackLike(out.movie, video, kMovVideoMediaType, 0, 1, &newTrack, &newMedia)) {
    return err;
  }
  if (Track sound = GetMovieIndTrackType(source, 1, kMovSoundMediaType, kMovTrackMediaType)) {
    if (const int32_t err =
            QVMovieNewTrackLike(out.movie, sound, kMovSoundMediaType, 0, 1, &newTrack, &newMedia)) {
      return err;
    }
  }
  int16_t resId = 0;
  return QVErrorFromOSErr(AddMovieResource(out.movie, out.ref, &resId, nullptr));
}

}  // namespace

extern "C" int32_t DebugGenerateNewFileWithPulldown(QVFileSpec source, QVFileSpec destination) {
  return QVEntryGuard("DebugGenerateNewFileWithPulldown", [&]() -> int32_t {
    QVPlatformFileSpec from{};
    QVPlatformFileSpec to{};
    if (const int32_t err = QVFileSpecGetFSSpec(&source, &from)) return err;
    if (const int32_t err = QVFileSpecGetFSSpec(&destination, &to)) return err;
    OpenedMovie in;
    if (const OSErr err = OpenMovieFile(&from, &in.ref, 1)) return QVErrorFromOSErr(err);
    int16_t resId = 0;
    if (const OSErr err = NewMovieFromFile(&in.movie, in.ref, &resId, nullptr, 0, nullptr)) {
      return QVErrorFromOSErr(err);
    }
    Track video = GetMovieIndTrackType(in.movie, 1, kMovVideoMediaType, kMovTrackMediaType);
    const double rate = QVMovieGetTrackFrameRate(video);
    if (video == nullptr || std::fabs(rate - kFilmRate) > kRateTolerance) return kQVErrGeneral;
    int32_t err = kQVNoErr;
    {
      OpenedMovie out;
      if (const OSErr made = CreateMovieFile(&to, kHostCreator, 0, 0, &out.ref, &out.movie)) {
        return QVErrorFromOSErr(made);
      }
      err = WriteEmptyTracks(in.movie, out, video, IsNtscRate(rate) ? kNtscScale : kPlainScale);
    }
    // A movie that could not be written whole is not left behind as if it had been.
    if (err != kQVNoErr) QVDeleteFile(&destination, 0);
    return err;
  });
}
