// The rewriting commands' entry points and the exported debug routine that makes an empty movie
// shaped like a 24 fps source.
#include <algorithm>
#include <cmath>
#include <cstring>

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

// Fields of an image description, by byte offset.
constexpr size_t kDescDataRefIndex = 14;
constexpr size_t kDescType = 4;
constexpr size_t kDescVendor = 20;
constexpr size_t kDescSpatialQuality = 28;
constexpr size_t kDescWidth = 32;
constexpr size_t kDescHeight = 34;
constexpr size_t kDescHRes = 36;
constexpr size_t kDescVRes = 40;
constexpr size_t kDescFrameCount = 48;
constexpr size_t kDescName = 50;
constexpr size_t kDescNameBytes = 32;
constexpr size_t kDescDepth = 82;
constexpr size_t kDescClut = 84;
constexpr Fixed k72Dpi = 72 << 16;
constexpr uint32_t kMaxSpatialQuality = 0x3FF;
constexpr int16_t kDepth24 = 24;
constexpr Fixed kNormalRate = 0x10000;
constexpr uint32_t kCompressorType = 0x696d636fu;  // 'imco'

// Handles released at the end of the scope.
struct OwnedHandle {
  explicit OwnedHandle(Handle made = NewHandle(0)) : h(made) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { DisposeHandle(h); }
  Handle h;
};

// The description of a still empty video media whose frames are to be the source's: the
// source's codec type, vendor and frame size, 72 dpi, 24 bits, one frame per sample, maximum
// spatial quality, and the name of the compressor of that type and vendor (none: no name).
Handle NewImageDescription(Handle source) {
  Handle d = NewHandleClear(kMovImageDescriptionSize);
  if (d == nullptr) return nullptr;
  const uint32_t type = FieldAt<uint32_t>(source, kDescType);
  const uint32_t vendor = FieldAt<uint32_t>(source, kDescVendor);
  StoreFieldAt<uint32_t>(d, 0, kMovImageDescriptionSize);
  StoreFieldAt(d, kDescType, type);
  StoreFieldAt<int16_t>(d, kDescDataRefIndex, 1);
  StoreFieldAt(d, kDescVendor, vendor);
  StoreFieldAt(d, kDescSpatialQuality, kMaxSpatialQuality);
  StoreFieldAt(d, kDescWidth, FieldAt<int16_t>(source, kDescWidth));
  StoreFieldAt(d, kDescHeight, FieldAt<int16_t>(source, kDescHeight));
  StoreFieldAt(d, kDescHRes, k72Dpi);
  StoreFieldAt(d, kDescVRes, k72Dpi);
  StoreFieldAt<int16_t>(d, kDescFrameCount, 1);
  StoreFieldAt(d, kDescDepth, kDepth24);
  StoreFieldAt<int16_t>(d, kDescClut, -1);
  const ComponentDescription looking{kCompressorType, type, vendor, 0, 0};
  OwnedHandle name;
  if (Component compressor = FindNextComponent(nullptr, &looking);
      compressor != nullptr && name.h != nullptr &&
      GetComponentInfo(compressor, nullptr, name.h, nullptr, nullptr) == kMovNoErr) {
    const size_t bytes =
        std::min<size_t>(static_cast<size_t>(GetHandleSize(name.h)), kDescNameBytes);
    std::memcpy(*d + kDescName, *name.h, bytes);
  }
  return d;
}

// The new movie's tracks, like the source's video track and its sound track when it has one,
// each with the description of the source's samples and nothing in it, and its movie
// resource.
int32_t WriteEmptyTracks(Movie source, const OpenedMovie& out, Track video, TimeScale scale) {
  SetMovieTimeScale(out.movie, scale);
  void* videoTrack = nullptr;
  void* videoMedia = nullptr;
  if (const int32_t err = QVMovieNewTrackLike(out.movie, video, kMovVideoMediaType, 0, 1,
                                              &videoTrack, &videoMedia)) {
    return err;
  }
  void* soundTrack = nullptr;
  void* soundMedia = nullptr;
  Track sound = GetMovieIndTrackType(source, 1, kMovSoundMediaType, kMovTrackMediaType);
  if (sound != nullptr) {
    if (const int32_t err = QVMovieNewTrackLike(out.movie, sound, kMovSoundMediaType, 0, 1,
                                                &soundTrack, &soundMedia)) {
      return err;
    }
  }
  // The first frame the source plays, and its description.
  OwnedHandle frame;
  OwnedHandle sourceDesc;
  if (frame.h == nullptr || sourceDesc.h == nullptr) return kQVErrMemory;
  int32_t size = 0;
  if (const OSErr err =
          GetMediaSample(GetTrackMedia(video), frame.h, 0, &size,
                         std::max<TimeValue>(TrackTimeToMediaTime(0, video), 0), nullptr, nullptr,
                         sourceDesc.h, nullptr, 1, nullptr, nullptr)) {
    return QVErrorFromOSErr(err);
  }
  if (GetHandleSize(sourceDesc.h) < kMovImageDescriptionSize) return kQVErrGeneral;
  OwnedHandle description(NewImageDescription(sourceDesc.h));
  if (description.h == nullptr) return kQVErrMemory;
  auto* media = static_cast<Media>(videoMedia);
  if (const OSErr err = SetMediaSampleDescription(media, 1, description.h))
    return QVErrorFromOSErr(err);
  if (sound != nullptr) {
    OwnedHandle soundDesc;
    if (soundDesc.h == nullptr) return kQVErrMemory;
    GetMediaSampleDescription(GetTrackMedia(sound), 1, soundDesc.h);
    if (const OSErr err = GetMoviesError()) return QVErrorFromOSErr(err);
    if (const OSErr err = SetMediaSampleDescription(static_cast<Media>(soundMedia), 1, soundDesc.h))
      return QVErrorFromOSErr(err);
  }
  // The media's data file, ready to take the frames.
  Handle dataRef = nullptr;
  Component component = nullptr;
  ComponentInstance handler = nullptr;
  const int32_t opened =
      OpenMediaDataHandlerForWrite(media, description.h, &dataRef, &component, &handler);
  OpenMediaDataHandlerForRead(nullptr, nullptr, &dataRef, &component, &handler);
  if (opened != kQVNoErr) return opened;
  QVProgressClose(QVProgressOpen(nullptr, 1, 0, 4, 0, 1));
  if (const OSErr err = InsertMediaIntoTrack(static_cast<Track>(videoTrack), 0, 0,
                                             GetMediaDuration(media), kNormalRate)) {
    return QVErrorFromOSErr(err);
  }
  if (soundTrack != nullptr) {
    if (const OSErr err =
            InsertMediaIntoTrack(static_cast<Track>(soundTrack), 0, 0,
                                 GetMediaDuration(static_cast<Media>(soundMedia)), kNormalRate)) {
      return QVErrorFromOSErr(err);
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
      // The movie file takes the destination's place only once its movie is written whole; a
      // failure leaves a file that was there as it was, and nothing where none was.
      err = WriteEmptyTracks(in.movie, out, video, IsNtscRate(rate) ? kNtscScale : kPlainScale);
    }
    return err;
  });
}
