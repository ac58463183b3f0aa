// Pulldown removal in place: the timing of the 2:3:3:2 cadence on the 100-unit grid of 29.97 fps
// DV (time scale 2997) and the 125-unit grid of 23.976 fps film frames, and the chunk size that
// the file's decompressor prefers for the new video media.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/movies/kvdvpack.h"
#include "pulldown/tevrin_private.h"

namespace {

using kv::movies::FourCC;

constexpr int32_t kPhases = 5;
// Where the film frame in a frame of each phase starts on the 125-unit grid, less where that
// video frame started on the 100-unit grid.
constexpr int32_t kStartOffset[kPhases] = {0, 25, 0, -50, -25};
// Sound samples at 48 kHz per unit of start offset: 48000 / 2997, taken as 16.
constexpr int32_t kSoundSamplesPerUnit = 16;
constexpr int32_t kReferenceSoundRate = 48000;

constexpr int32_t kPresetChunkSize = 0x100000;
constexpr int16_t kCanDoChunkSize = 54;
const char kNoDecompressor[] =
    "PFPLookupCodecPreferredChunkInfo: Did not find decompressor instance for codec. Using "
    "defaults.";
const char kNoChunkInfo[] =
    "PFPLookupCodecPreferredChunkInfo: Codec did not provide chunk size/alignment info. Using "
    "defaults.";

bool ValidPhase(int32_t phase) { return phase >= 0 && phase < kPhases; }

constexpr int32_t kRefsPerQuery = 64;
constexpr int32_t kMaxSoundTracks = 128;
constexpr int32_t kVideoScale = 2997;
constexpr int32_t kVideoFrame = 100;
constexpr int32_t kFilmFrame = 125;
constexpr int32_t kDroppedPhase = 2;
constexpr uint8_t kPackKind = 5;
constexpr int32_t kFilmRate = 24;
constexpr uint32_t kFlag24p = 1;
constexpr uint32_t kFlagAdvanced = 8;
constexpr uint32_t kAdvancedPulldown = kFlag24p | kFlagAdvanced;
constexpr size_t kDataFormatOffset = 4;
constexpr size_t kVendorOffset = 20;
constexpr Fixed kNormalRate = 0x10000;

uint32_t DescriptionField(Handle h, size_t offset) {
  uint32_t v = 0;
  if (h != nullptr && *h != nullptr && GetHandleSize(h) >= static_cast<int64_t>(offset + sizeof v))
    std::memcpy(&v, *h + offset, sizeof v);
  return v;
}

int32_t Mapped(OSErr err) { return err == kMovNoErr ? kQVNoErr : QVErrorFromOSErr(err); }

// True when the file bytes [from, to) lie inside the movie's sample data (at or after the first
// sample of any track) and no sample of any track takes a byte of them: bytes left over there
// can only be sound that the index no longer lists.
bool BytesHoldNoSamples(Movie movie, int64_t from, int64_t to) {
  std::vector<SampleReference64Record> block(kRefsPerQuery);
  int64_t firstSample = INT64_MAX;
  for (int32_t t = 1; t <= GetMovieTrackCount(movie); ++t) {
    Media media = GetTrackMedia(GetMovieIndTrack(movie, t));
    if (media == nullptr) continue;
    const TimeValue duration = GetMediaDuration(media);
    for (TimeValue time = 0; time < duration;) {
      int32_t count = 0;
      TimeValue at = 0;
      if (GetMediaSampleReferences64(media, time, &at, nullptr, nullptr, kRefsPerQuery, &count,
                                     block.data()) != kMovNoErr ||
          count <= 0)
        break;
      time = at;
      for (int32_t r = 0; r < count; ++r) {
        const SampleReference64Record record = block[static_cast<size_t>(r)];
        // An index that cannot be walked tells nothing of the bytes.
        if (record.durationPerSample <= 0 || record.numberOfSamples == 0) return false;
        const int64_t offset = record.dataOffset;
        if (offset < to && offset + record.dataSize > from) return false;
        firstSample = std::min(firstSample, offset);
        time += static_cast<TimeValue>(record.numberOfSamples) * record.durationPerSample;
      }
    }
  }
  return from >= firstSample;
}

// One file's rewrite. Nothing reaches the file before its whole new movie is built: every
// failure disposes of the movie in memory, so the file keeps its old movie byte for byte.
class Rewrite {
 public:
  Rewrite() = default;
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;
  ~Rewrite() {
    // The file is closed after the handler that reads it.
    OpenMediaDataHandlerForRead(nullptr, nullptr, &res_.dataRef, &res_.component, &res_.handler);
    DisposeMovie(movie_);
    if (refNum_ != 0) CloseMovieFile(refNum_);
  }

  int32_t Run(QVFileRec* file, QVFileRec** newFile) {
    if (const int32_t err = res_.Allocate()) return err;
    QVFileSpec spec{};
    QVPlatformFileSpec fsSpec{};
    if (const int32_t err = PrepareMediaFileForProcessing(file, &spec, &fsSpec)) return err;
    if (const int32_t err = Mapped(OpenMovieFile(&fsSpec, &refNum_, kMovReadWritePermission)))
      return err;
    int16_t resId = 0;
    if (NewMovieFromFile(&movie_, refNum_, &resId, nullptr, 0, nullptr) != kMovNoErr ||
        movie_ == nullptr)
      return kQVNoErr;  // no movie: nothing to rewrite
    if (const int32_t err = Locate(file)) return err;
    if (const int32_t err = StartPhase()) return err;
    if (const int32_t err = Walk()) return err;
    if (shift_ != 0) {
      if (const int32_t err = ShiftSound()) return err;
    }
    if (const int32_t err = Mapped(
            InsertMediaIntoTrack(newTrack_, -1, 0, GetMediaDuration(newMedia_), kNormalRate)))
      return err;
    DisposeMovieTrack(track_);
    const OSErr written = UpdateMovieResource(movie_, refNum_, resId, nullptr);
    if (written != kMovNoErr && written != kMovUnconfirmedWriteErr) return Mapped(written);
    if (const int32_t err = QVFileRecFromFileSpec(&spec, nullptr, 0, newFile)) return err;
    return written == kMovUnconfirmedWriteErr ? int32_t{kPUWriteUnconfirmed} : int32_t{kQVNoErr};
  }

 private:
  // Finds what the rewrite works on: the video track, its samples, a new track like it and the
  // readers of its frames.
  int32_t Locate(QVFileRec* file) {
    track_ = GetMovieIndTrackType(movie_, 1, kMovVideoMediaType, kMovTrackMediaType);
    media_ = track_ != nullptr ? GetTrackMedia(track_) : nullptr;
    if (media_ == nullptr || GetMediaTimeScale(media_) != kVideoScale) return kQVErrGeneral;
    mediaStart_ = TrackTimeToMediaTime(0, track_);
    MediaTimeToSampleNum(media_, mediaStart_, &first_, &queryTime_, nullptr);
    MediaTimeToSampleNum(media_, TrackTimeToMediaTime(GetTrackDuration(track_) - 1, track_), &last_,
                         nullptr, nullptr);
    if (mediaStart_ < 0 || first_ <= 0 || last_ < first_) return kQVErrGeneral;
    res_.OpenProgress(file, kStringRemovalProgress, last_ - first_ + 1);
    void* newTrack = nullptr;
    void* newMedia = nullptr;
    if (const int32_t err =
            QVMovieNewTrackLike(movie_, track_, kMovVideoMediaType, 0, 1, &newTrack, &newMedia))
      return err;
    newTrack_ = static_cast<Track>(newTrack);
    newMedia_ = static_cast<Media>(newMedia);
    int32_t n = 0;
    TimeValue at = 0;
    if (const int32_t err = Mapped(GetMediaSampleReferences64(
            media_, mediaStart_, &at, res_.description, nullptr, 1, &n, res_.block)))
      return err;
    if (n != 1) return kQVErrGeneral;
    const uint32_t dataFormat = DescriptionField(res_.description, kDataFormatOffset);
    const uint32_t vendor = DescriptionField(res_.description, kVendorOffset);
    if (const int32_t err = PFPLookupCodecPreferredChunkInfo(newMedia_, dataFormat, vendor))
      return err;
    if (const int32_t err = QVDVCodecOpen(dataFormat, vendor, 0, &res_.codec, 0, nullptr))
      return err;
    return OpenMediaDataHandlerForRead(media_, res_.description, &res_.dataRef, &res_.component,
                                       &res_.handler);
  }

  // The cadence phase of the first frame; a frame without a readable pack of 24p in advanced
  // pulldown fails the file, as dropping frames by a guessed phase, or from plain 2:3 pulldown
  // whose mixed frames are not the frames of phase 2, would cut the wrong ones.
  int32_t StartPhase() {
    const SampleReference64Record first = res_.block[0];
    if (first.numberOfSamples == 0) return kQVErrGeneral;
    const uint32_t size = first.dataSize / first.numberOfSamples;
    if (size < kv::movies::dv::kMinFrameSize) return kQVErrGeneral;
    if (SetHandleSize(res_.frame, size) != kMovNoErr) return kQVErrMemory;
    const int64_t offset = first.dataOffset;
    const OSErr read = DataHScheduleData64(res_.handler, *res_.frame, &offset,
                                           static_cast<int32_t>(size), 0, nullptr, nullptr);
    OpenMediaDataHandlerForRead(nullptr, nullptr, &res_.dataRef, &res_.component, &res_.handler);
    if (const int32_t err = Mapped(read)) return err;
    DVPackInfo info{};
    DVPackInfo* at = &info;
    if (QVDVCodecGetPackInfo(res_.codec, 0, *res_.frame, kPackKind, &at, 3) != kQVNoErr ||
        info.frameRate != kFilmRate || info.kind != kPackKind ||
        (info.flags & kAdvancedPulldown) != kAdvancedPulldown || !ValidPhase(info.phase))
      return kQVErrGeneral;
    phase_ = info.phase;
    return kQVNoErr;
  }

  // The new video media without the pulldown frames: one reference record per run of kept
  // frames.
  int32_t Walk() {
    int32_t sample = first_;
    TimeValue time = queryTime_;
    while (sample <= last_) {
      int32_t count = 0;
      if (const int32_t err = Mapped(GetMediaSampleReferences64(
              media_, time, &time, res_.description, nullptr, kRefsPerQuery, &count, res_.block)))
        return err;
      if (count <= 0) break;
      for (int32_t r = 0; r < count && sample <= last_; ++r) {
        const SampleReference64Record record = res_.block[r];
        if (record.numberOfSamples == 0 || record.durationPerSample != kVideoFrame)
          return kQVErrGeneral;
        if (const int32_t err = Record(record, &sample)) return err;
        time += static_cast<TimeValue>(record.numberOfSamples) * record.durationPerSample;
        if (res_.progress != 0 &&
            QVProgressUpdate(res_.progress, std::min(sample, last_), nullptr) == kQVErrCancelled)
          return kQVErrCancelled;
      }
    }
    return kQVNoErr;
  }

  int32_t Record(const SampleReference64Record& record, int32_t* sample) {
    const int64_t size = record.dataSize / record.numberOfSamples;
    const int32_t n = static_cast<int32_t>(record.numberOfSamples);
    int64_t offset = record.dataOffset;
    for (int32_t k = 0; k < n && *sample <= last_;) {
      const int32_t run = std::min(PFPRunLengthOfPhase(phase_), last_ - *sample + 1);
      const bool walkStart = *sample == first_;
      bool drop = run == 0;
      if (walkStart && phase_ == kDroppedPhase) {
        pending_ = kVideoFrame / 2;
        drop = true;
      } else if (walkStart) {
        pending_ = record.durationPerSample - kVideoFrame + PFPStartOffsetOfPhase(phase_);
        if (pending_ < 0) {
          if (-pending_ >= mediaStart_) {
            pending_ += kFilmFrame;
            drop = true;
          } else {
            shift_ = PFPSoundShiftOfPhase(phase_, 48000);
            pending_ = 0;
          }
        } else if (*sample == 1 && phase_ > kDroppedPhase) {
          shift_ = PFPSoundShiftOfPhase(phase_, 48000);
          pending_ = 0;
        }
      }
      if (drop) {
        phase_ = (phase_ + 1) % kPhases;
        offset += size;
        ++*sample;
        ++k;
        continue;
      }
      int32_t keep = std::min(run, n - k);
      TimeValue duration = kFilmFrame;
      if (pending_ != 0) {
        keep = 1;
        if (walkStart) {
          if (shift_ == 0) shift_ = PFPSoundShiftOfPhase(phase_, 48000);
        } else {
          duration = kFilmFrame + pending_;
        }
      }
      SampleReference64Record kept{offset, static_cast<uint32_t>(size * keep), duration,
                                   static_cast<uint32_t>(keep), record.sampleFlags};
      TimeValue at = 0;
      if (const int32_t err =
              Mapped(AddMediaSampleReferences64(newMedia_, res_.description, 1, &kept, &at)))
        return err;
      phase_ = (phase_ + keep) % kPhases;
      *sample += keep;
      offset += size * keep;
      k += keep;
      pending_ = 0;
    }
    return kQVNoErr;
  }

  // Every sound track rebuilt by reference, shifted by the sound of the start offset. A
  // failure of any track fails the file; old tracks go only once all replacements are in.
  int32_t ShiftSound() {
    std::vector<Track> old;
    for (int32_t i = 1; i < kMaxSoundTracks; ++i) {
      Track t = GetMovieIndTrackType(movie_, i, kMovSoundMediaType, kMovTrackMediaType);
      if (t == nullptr) break;
      old.push_back(t);
    }
    for (Track t : old) {
      if (GetTrackMedia(t) == nullptr) continue;
      if (const int32_t err = ShiftSoundTrack(t)) return err;
    }
    for (Track t : old) DisposeMovieTrack(t);
    return kQVNoErr;
  }

  int32_t ShiftSoundTrack(Track track) {
    Media media = GetTrackMedia(track);
    const int64_t rate = GetMediaTimeScale(media);
    if (rate <= 0) return kQVErrGeneral;
    // The offsets are sound samples at 48 kHz; other rates scale them.
    const int64_t shift = std::llround(static_cast<double>(shift_) * rate / kReferenceSoundRate);
    const int64_t start = TrackTimeToMediaTime(0, track);
    int64_t end = TrackTimeToMediaTime(GetTrackDuration(track) - 1, track);
    if (start < 0 || end < start) return kQVErrGeneral;
    int64_t time = start + shift;
    int64_t shortfall = 0;
    if (time < 0) {
      shortfall = -time;
      time = 0;
    }
    end = std::min<int64_t>(end, rate * GetMediaDuration(newMedia_) / kVideoScale + time - 1);
    void* newTrack = nullptr;
    void* newMedia = nullptr;
    if (const int32_t err =
            QVMovieNewTrackLike(movie_, track, kMovSoundMediaType, 0, 1, &newTrack, &newMedia))
      return err;
    Handle description = NewHandle(0);
    auto* block = static_cast<SampleReference64Record*>(
        QVMemoryPtrCreate(kRefsPerQuery * sizeof(SampleReference64Record), 0, 0, 0, -1));
    int32_t err = description != nullptr && block != nullptr ? kQVNoErr : kQVErrMemory;
    bool done = false;
    while (err == kQVNoErr && !done && time <= end) {
      int32_t count = 0;
      TimeValue at = 0;
      err = Mapped(GetMediaSampleReferences64(media, static_cast<TimeValue>(time), &at, description,
                                              nullptr, kRefsPerQuery, &count, block));
      if (err != kQVNoErr || count <= 0) break;
      time = at;
      for (int32_t r = 0; r < count && err == kQVNoErr && !done; ++r) {
        SampleReference64Record record = block[r];
        if (record.numberOfSamples == 0) {
          err = kQVErrGeneral;
          break;
        }
        const int64_t bytes = record.dataSize / record.numberOfSamples;
        // Sound missing in front of the media start is taken from the bytes before the first
        // record when the video starts late enough for them to belong to the file's sound, and
        // only when no track's samples lie there: in an interleaved file those bytes are a
        // video frame, which would play as a burst of noise. Without them the sound starts at
        // its first sample, a fraction of a frame late.
        if (shortfall > 0 && shortfall * kVideoScale / rate < mediaStart_ &&
            record.dataOffset > shortfall * bytes &&
            BytesHoldNoSamples(movie_, record.dataOffset - shortfall * bytes, record.dataOffset)) {
          record.dataOffset -= shortfall * bytes;
          record.dataSize += static_cast<uint32_t>(shortfall * bytes);
          record.numberOfSamples += static_cast<uint32_t>(shortfall);
          shortfall = 0;
        }
        const int64_t left = end - time + 1;
        if (record.numberOfSamples >= left) {
          record.numberOfSamples = static_cast<uint32_t>(left);
          record.dataSize = static_cast<uint32_t>(left * bytes);
          done = true;
        }
        time += int64_t{record.numberOfSamples} * record.durationPerSample;
        err = Mapped(AddMediaSampleReferences64(static_cast<Media>(newMedia), description, 1,
                                                &record, nullptr));
      }
    }
    DisposeHandle(description);
    QVMemoryPtrRelease(block);
    if (err != kQVNoErr) return err;
    return Mapped(InsertMediaIntoTrack(static_cast<Track>(newTrack), -1, 0,
                                       GetMediaDuration(static_cast<Media>(newMedia)),
                                       kNormalRate));
  }

  Movie movie_ = nullptr;
  int16_t refNum_ = 0;
  Track track_ = nullptr;
  Media media_ = nullptr;
  Track newTrack_ = nullptr;
  Media newMedia_ = nullptr;
  FrameWalkResources res_;
  TimeValue mediaStart_ = 0;
  TimeValue queryTime_ = 0;
  int32_t first_ = 0;
  int32_t last_ = 0;
  int32_t phase_ = 0;
  int32_t pending_ = 0;
  int32_t shift_ = 0;
};

// The decompressor of the description's type and maker, or of another maker of that type that
// answers the chunk-size call; else one of the makers every DV type falls back on.
ComponentInstance FindDecompressor(ComponentDescription description) {
  if (Component found = FindNextComponent(nullptr, &description)) {
    ComponentInstance instance = OpenComponent(found);
    if (instance != nullptr && CallComponentCanDo(instance, kCanDoChunkSize) != 0) return instance;
    description.componentManufacturer = 0;
    const int32_t count = CountComponents(&description);
    Component previous = found;
    for (int32_t i = 0; i < count; ++i) {
      Component next = FindNextComponent(previous, &description);
      if (next == nullptr) break;
      if (instance != nullptr) CloseComponent(instance);
      instance = OpenComponent(next);
      previous = next;
      if (instance != nullptr && CallComponentCanDo(instance, kCanDoChunkSize) != 0) break;
    }
    return instance;
  }
  for (const char* maker : {"tmrk", "gdw "}) {
    if (description.componentManufacturer == FourCC(maker)) continue;
    description.componentManufacturer = FourCC(maker);
    if (Component found = FindNextComponent(nullptr, &description)) return OpenComponent(found);
  }
  return nullptr;
}

}  // namespace

int32_t PFPStartOffsetOfPhase(int32_t phase) { return ValidPhase(phase) ? kStartOffset[phase] : 0; }

int32_t PFPSoundShiftOfPhase(int32_t phase, int32_t soundRate) {
  if (!ValidPhase(phase) || soundRate <= 0) return 0;
  const int64_t at48k = int64_t{kStartOffset[phase]} * kSoundSamplesPerUnit;
  return static_cast<int32_t>(
      std::llround(static_cast<double>(at48k * soundRate) / kReferenceSoundRate));
}

int32_t PFPRunLengthOfPhase(int32_t phase) {
  if (!ValidPhase(phase)) return 0;
  return phase <= 2 ? 2 - phase : 7 - phase;
}

int32_t PFPRemovePulldownFromFile(QVFileRec* file, QVFileRec** newFile) {
  if (file == nullptr || newFile == nullptr) return kQVErrBadArgument;
  *newFile = nullptr;
  Rewrite rewrite;
  return rewrite.Run(file, newFile);
}

int32_t PFPLookupCodecPreferredChunkInfo(Media newMedia, uint32_t dataFormat, uint32_t vendor) {
  if (newMedia == nullptr) return kQVErrBadArgument;
  ComponentInstance instance =
      FindDecompressor(ComponentDescription{FourCC("imdc"), dataFormat, vendor, 0, 0});
  if (instance == nullptr) {
    QVCoreDebugText(0, kNoDecompressor);
    return kQVNoErr;
  }
  int32_t size = kPresetChunkSize;
  int32_t alignment = 0;
  Handle description = NewHandleClear(kMovImageDescriptionSize);
  const OSErr err = ImageCodecGetPreferredChunkSizeAndAlignment(instance, description, 0, 0, 0,
                                                                &size, &alignment);
  DisposeHandle(description);
  CloseComponent(instance);
  if (err == kMovNoErr) {
    SetMediaPreferredChunkSize(newMedia, size);
  } else {
    QVCoreDebugText(0, kNoChunkInfo);
  }
  return kQVNoErr;
}
