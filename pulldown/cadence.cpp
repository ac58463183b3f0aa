// The sampled pulldown cadence check of a DV media file, and the data handler through which the
// plug-in reads frames straight from a media file.
//
// The check reads frames one apart at first and doubles the step after every eleven checks up to
// 32 frames, so that a long file is judged from a few hundred frames. Each checked frame must
// be marked 24p with advanced pulldown and carry the phase that the cadence gives it from the
// last checked frame; a frame that cannot be read fails the file, since a skipped frame would
// leave nothing to judge the next one by. A failing line names the failing frame itself.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/movies/kvdvpack.h"
#include "pulldown/tevrin_private.h"

namespace {

constexpr int32_t kRefsPerQuery = 64;
constexpr int32_t kRefBlockSize = kRefsPerQuery * 22;
constexpr int32_t kNtscVideoScale = 2997;
constexpr int32_t kNtscFrameDuration = 100;
constexpr int32_t kNtscFrameBase = 30;
constexpr int32_t kMaxStep = 32;
constexpr int32_t kChecksBeforeDoubling = 10;
constexpr int32_t kCadence = 5;
constexpr uint8_t kPackKind = 5;
constexpr int32_t kFilmRate = 24;
constexpr uint32_t kFlag24p = 1;
constexpr uint32_t kFlagAdvanced = 8;
// Only 2:3:3:2 leaves one frame in five that mixes two film frames, the frame the removal drops:
// plain 2:3 pulldown mixes fields in two frames of five, and removing a frame of it would keep
// one mixed frame and lose a film frame. Its frames say 24p without the advanced flag.
constexpr uint32_t kAdvancedPulldown = kFlag24p | kFlagAdvanced;
constexpr size_t kDataFormatOffset = 4;
constexpr size_t kVendorOffset = 20;
constexpr size_t kDataRefIndexOffset = 14;
constexpr int64_t kDescriptionFieldsSize = 24;

static_assert(sizeof(SampleReference64Record) == 22);

// Where the walk stopped short of accepting the file: the report line's code and the frame,
// counted from the first frame of the walk. A movie whose frames cannot be walked at all is
// damaged for this purpose: why, and the failure met (0 when none), for the debug line.
struct Verdict {
  int32_t code = 0;
  double position = 0.0;
  const char* why = nullptr;
  int32_t err = kQVNoErr;
};

// Failures that say nothing about the file and end the check of every file: memory running
// out and the user's cancel.
bool EndsTheCheck(int32_t err) { return err == kQVErrMemory || err == kQVErrCancelled; }

// The file is dropped as a damaged movie; the check goes on with the next file.
int32_t Damaged(Verdict* verdict, const char* why, int32_t err = kQVNoErr) {
  *verdict = Verdict{kReportUnreadableFile, 0.0, why, err};
  return kQVNoErr;
}

class CadenceWalk {
 public:
  int32_t Prepare() { return res_.Allocate(); }

  int32_t Run(QVFileRec* file, Movie movie, Verdict* verdict) {
    Track track = GetMovieIndTrackType(movie, 1, kMovVideoMediaType, kMovTrackMediaType);
    Media media = track != nullptr ? GetTrackMedia(track) : nullptr;
    if (media == nullptr) return Damaged(verdict, "has no video track");
    if (GetMediaTimeScale(media) != kNtscVideoScale) {
      verdict->code = kReportNotNtscDV;
      return kQVNoErr;
    }
    int32_t last = 0;
    TimeValue time = 0;
    MediaTimeToSampleNum(media, TrackTimeToMediaTime(0, track), &first_, &time, nullptr);
    MediaTimeToSampleNum(media, TrackTimeToMediaTime(GetTrackDuration(track) - 1, track), &last,
                         nullptr, nullptr);
    if (first_ <= 0 || last < first_) return Damaged(verdict, "has a video track of no frames");
    res_.OpenProgress(file, kStringCheckProgress, last - first_);

    int32_t sample = first_;
    while (sample <= last && verdict->code == 0) {
      int32_t count = 0;
      const OSErr oserr = GetMediaSampleReferences64(media, time, &time, res_.description, nullptr,
                                                     kRefsPerQuery, &count, res_.block);
      if (oserr != kMovNoErr) {
        const int32_t err = QVErrorFromOSErr(oserr);
        return EndsTheCheck(err) ? err : Damaged(verdict, "has frames that cannot be listed", err);
      }
      if (count <= 0) break;
      if (const int32_t err = OpenReaders(media, verdict); err != kQVNoErr || verdict->code != 0)
        return err;
      for (int32_t r = 0; r < count && sample <= last && verdict->code == 0; ++r) {
        const SampleReference64Record record = res_.block[r];
        if (record.numberOfSamples == 0) return Damaged(verdict, "lists a run of no frames");
        const int32_t inRange =
            static_cast<int32_t>(std::min<int64_t>(record.numberOfSamples, last - sample + 1));
        if (record.durationPerSample != kNtscFrameDuration) {
          *verdict = Verdict{kReportNotNtscDV, static_cast<double>(sample - first_)};
          break;
        }
        if (const int32_t err = CheckRecord(record, inRange, sample - first_, verdict)) return err;
        time += static_cast<TimeValue>(record.numberOfSamples) * record.durationPerSample;
        sample += static_cast<int32_t>(record.numberOfSamples);
        if (verdict->code == 0 && res_.progress != 0 &&
            QVProgressUpdate(res_.progress, std::min(sample, last), nullptr) == kQVErrCancelled)
          return kQVErrCancelled;
      }
    }
    return kQVNoErr;
  }

 private:
  // The codec of the block's description and the data handler of its file; a movie whose
  // frames no codec or data handler can read is damaged.
  int32_t OpenReaders(Media media, Verdict* verdict) {
    if (GetHandleSize(res_.description) < kDescriptionFieldsSize)
      return Damaged(verdict, "has a description of its frames too short to read");
    const auto format = FieldAt<uint32_t>(res_.description, kDataFormatOffset);
    const auto vendor = FieldAt<uint32_t>(res_.description, kVendorOffset);
    if (const int32_t err = QVDVCodecOpen(format, vendor, 0, &res_.codec, 0, nullptr))
      return EndsTheCheck(err) ? err : Damaged(verdict, "has frames no DV codec reads", err);
    const int32_t err = OpenMediaDataHandlerForRead(media, res_.description, &res_.dataRef,
                                                    &res_.component, &res_.handler);
    return EndsTheCheck(err) || err == kQVNoErr
               ? err
               : Damaged(verdict, "has frame data that cannot be opened", err);
  }

  // Checks the record's samples on the schedule; the first sample of every record is checked.
  int32_t CheckRecord(const SampleReference64Record& record, int32_t inRange, int64_t base,
                      Verdict* verdict) {
    const uint32_t size = record.dataSize / record.numberOfSamples;
    if (SetHandleSize(res_.frame, size) != kMovNoErr) return kQVErrMemory;
    HLock(res_.frame);
    for (int32_t i = 0; i < inRange && verdict->code == 0; i += step_) {
      const int64_t position = base + i;
      const int64_t offset = record.dataOffset + int64_t{i} * size;
      const int32_t code = CheckFrame(offset, size, position);
      if (code != 0) *verdict = Verdict{code, static_cast<double>(position)};
    }
    HUnlock(res_.frame);
    return kQVNoErr;
  }

  // The report code of the frame at the position, 0 when it keeps the cadence.
  int32_t CheckFrame(int64_t offset, uint32_t size, int64_t position) {
    const bool first = position == 0;
    // The codec reads a whole DV frame: anything shorter cannot hold a pack.
    if (size < kv::movies::dv::kMinFrameSize ||
        DataHScheduleData64(res_.handler, *res_.frame, &offset, static_cast<int32_t>(size), 0,
                            nullptr, nullptr) != kMovNoErr)
      return first ? kReportFirstPackUnreadable : kReportPackUnreadable;
    DVPackInfo info{};
    DVPackInfo* at = &info;
    if (QVDVCodecGetPackInfo(res_.codec, 0, *res_.frame, kPackKind, &at, 3) != kQVNoErr)
      return first ? kReportFirstPackUnreadable : kReportPackUnreadable;
    if (info.frameRate != kFilmRate || info.kind != kPackKind ||
        (info.flags & kAdvancedPulldown) != kAdvancedPulldown)
      return first ? kReportFirstNotPulldown : kReportNotPulldown;
    if (started_ && (lastPhase_ + (position - lastPosition_)) % kCadence != info.phase)
      return kReportCadenceBreak;
    started_ = true;
    lastPhase_ = info.phase;
    lastPosition_ = position;
    if (goodRun_ < kChecksBeforeDoubling) {
      ++goodRun_;
    } else if (step_ < kMaxStep) {
      step_ *= 2;
      goodRun_ = 0;
    }
    return 0;
  }

  FrameWalkResources res_;
  int32_t first_ = 0;
  int32_t step_ = 1;
  int32_t goodRun_ = 0;
  bool started_ = false;
  int64_t lastPhase_ = 0;
  int64_t lastPosition_ = 0;
};

// The movie the host's reader holds for the file: 0 and the container, or 0 and none when the
// file has no properties or no open movie.
int32_t ReadMovieContainer(QVDictInt* props, QVRef<void>* container) {
  const int32_t err = QVDictGetValue(props, container->out(), kQVTypeBlock, "_rt_movieContainer");
  return err == kQVErrAbsent ? kQVNoErr : err;
}

}  // namespace

FrameWalkResources::~FrameWalkResources() {
  OpenMediaDataHandlerForRead(nullptr, nullptr, &dataRef, &component, &handler);
  if (progress != 0) QVProgressClose(progress);
  DisposeHandle(frame);
  DisposeHandle(description);
  QVMemoryPtrRelease(block);
}

int32_t FrameWalkResources::Allocate() {
  frame = NewHandle(0);
  description = NewHandle(0);
  block = static_cast<SampleReference64Record*>(QVMemoryPtrCreate(kRefBlockSize, 0, 0, 0, -1));
  return frame != nullptr && description != nullptr && block != nullptr ? kQVNoErr : kQVErrMemory;
}

void FrameWalkResources::OpenProgress(QVFileRec* file, int32_t templateId, int32_t total) {
  QVRef<char> name;
  QVRef<char> format(QVResourceGetString(templateId, gFile));
  if (!format || QVFileRecGetDisplayName(file, 0, name.out()) != kQVNoErr) return;
  QVRef<char> title(QVStringFormat(1024, format.get(), name.get(), 0));
  if (title) progress = QVProgressOpen(title.get(), total, 0, kQVProgressCancelButton, 0, 1);
}

int32_t PFPValidatePulldownInFile(QVFileRec* file, uint8_t* eligible, char** line) {
  if (file == nullptr || eligible == nullptr) return kQVErrBadArgument;
  *eligible = 1;
  if (line != nullptr) *line = nullptr;
  CadenceWalk walk;
  if (const int32_t err = walk.Prepare()) return err;
  const bool opened = QVFileRecOpen(file, 1) == kQVNoErr;
  if (opened) QVFileRecClose(file, 1);

  Verdict verdict;
  QVRef<QVDictInt> props(QVFileRecGetDict(file));
  QVRef<void> container;
  int32_t frameBase = kNtscFrameBase;
  uint8_t ntsc = 1;
  if (props) {
    if (const int32_t err = QVDictGetValue(props.get(), &frameBase, kQVTypeInt32, "framebase");
        err != kQVNoErr && err != kQVErrAbsent)
      return err;
    if (const int32_t err = QVDictGetValue(props.get(), &ntsc, kQVTypeBool, "ntscrate");
        err != kQVNoErr && err != kQVErrAbsent)
      return err;
    if (const int32_t err = ReadMovieContainer(props.get(), &container)) return err;
  }
  const auto* movie = static_cast<const QVMovieContainer*>(container.get());
  if (!opened && (movie == nullptr || movie->movie == nullptr)) {
    // The host's reader refused the file: damaged, or not there to read; no kind to judge.
    verdict.code = kReportUnreadableFile;
  } else if (frameBase != kNtscFrameBase || ntsc == 0 || movie == nullptr ||
             movie->movie == nullptr) {
    verdict.code = kReportNotNtscDV;
  } else {
    const int32_t err = walk.Run(file, static_cast<Movie>(movie->movie), &verdict);
    if (err != kQVNoErr) {
      *eligible = 0;
      return err;
    }
  }
  if (verdict.code == 0) return kQVNoErr;
  *eligible = 0;
  if (verdict.why != nullptr) {
    QVRef<char> name;
    QVFileRecGetDisplayName(file, 1, name.out());
    QVCoreDebugText(1, "PFPValidatePulldownInFile: \"%s\" is left out: the movie %s (err=%d)",
                    name ? name.get() : "?", verdict.why, static_cast<int>(verdict.err));
  }
  if (line == nullptr) return kQVNoErr;
  return BuildErrorReportString(file, verdict.code, verdict.position, line);
}

namespace {

// The data handler of the description's data reference, opened by `open` (for reading or for
// writing); see OpenMediaDataHandlerForRead.
int32_t OpenMediaDataHandler(Media media, SampleDescriptionHandle description, Handle* dataRef,
                             Component* component, ComponentInstance* instance,
                             OSErr (*open)(ComponentInstance)) {
  if (dataRef == nullptr || component == nullptr || instance == nullptr) return kQVErrBadArgument;
  auto close = [&] {
    if (*dataRef != nullptr) {
      if (*instance != nullptr) {
        DataHCloseForRead(*instance);
        CloseComponent(*instance);
      }
      DisposeHandle(*dataRef);
    }
    *dataRef = nullptr;
    *component = nullptr;
    *instance = nullptr;
  };
  if (media == nullptr || description == nullptr) {
    close();
    return kQVNoErr;
  }
  Handle reference = nullptr;
  OSType type = 0;
  const auto index = FieldAt<int16_t>(description, kDataRefIndexOffset);
  if (const OSErr err = GetMediaDataRef(media, index, &reference, &type, nullptr))
    return QVErrorFromOSErr(err);
  const int64_t size = GetHandleSize(reference);
  if (*dataRef != nullptr && GetHandleSize(*dataRef) == size &&
      (size == 0 || std::memcmp(*reference, **dataRef, static_cast<size_t>(size)) == 0)) {
    DisposeHandle(reference);
    return kQVNoErr;
  }
  Component found = GetDataHandler(reference, kMovAliasDataRefType, 1);
  if (found == nullptr) {
    DisposeHandle(reference);
    return kQVErrGeneral;
  }
  close();
  ComponentInstance opened = nullptr;
  OSErr err = OpenAComponent(found, &opened);
  if (err == kMovNoErr) err = DataHSetDataRef(opened, reference);
  if (err == kMovNoErr) err = open(opened);
  if (err != kMovNoErr) {
    if (opened != nullptr) CloseComponent(opened);
    DisposeHandle(reference);
    return QVErrorFromOSErr(err);
  }
  *dataRef = reference;
  *component = found;
  *instance = opened;
  return kQVNoErr;
}

}  // namespace

int32_t OpenMediaDataHandlerForRead(Media media, SampleDescriptionHandle description,
                                    Handle* dataRef, Component* component,
                                    ComponentInstance* instance) {
  return OpenMediaDataHandler(media, description, dataRef, component, instance, DataHOpenForRead);
}

int32_t OpenMediaDataHandlerForWrite(Media media, SampleDescriptionHandle description,
                                     Handle* dataRef, Component* component,
                                     ComponentInstance* instance) {
  return OpenMediaDataHandler(media, description, dataRef, component, instance, DataHOpenForWrite);
}
