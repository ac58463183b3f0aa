// Command 9093: 25 fps media conformed to 24 fps in place. Every frame keeps its data and gets a
// 24 fps duration; the sound is slowed by 24/25 through its rate and time scale, the other
// tracks are stretched by 25/24, and a timecode track is rebuilt for the new timing. The picture
// and each sound keep their start offsets, lengthened as their time is, so every sample stays
// with its frame; a file whose picture or sound has edits beyond that is refused. Nothing is
// written to a file unless every step of its conform succeeded, so a failed file keeps every
// byte it had.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/QVResources.h"
#include "host/QVString.h"
#include "platform/panels/corvan.h"
#include "pulldown/tevrin_private.h"

namespace {

enum : int32_t {
  kStringSomeDropped = 8202,
  kStringNoneLeft = 8203,
  kStringConformAlertTitle = 8205,
  kStringNoClips = 8206,
  kStringCheckingFiles = 8210,
  kStringConformProgress = 8214,
  kStringSomeLocked = 8215,
  kStringNoneWritable = 8216,
  kStringConformFailed = 8217,
  kStringConformUnconfirmed = 8208,
  kStringConformFileProgress = 8207,  // the title of one file's window, which names the file
  kStringNothingToConform = 8233,     // heads the files left out, one a line with its cause
  kAlertTwoButtons = 0x20002,
  kAlertOneButton = 0x10001,
  kAlertCancelButton = 2,
  kProgressWithLine = 0x2004,
  kFindFlags = 13,
  kRateWindowLow = 2451,
  kRateWindowHigh = 2549,
  kNewTimeScale = 24,
  // The finest movie time scale a conform sets, in units of one 24 fps frame.
  kMaxUnitsPerFrame = 1000,
  kTimecodeFramesPerSecond = 25,
  kTimecodeTrackHeight = 20,
  kFileProgressSteps = 100,
  kTextCapacity = 4096,
};

constexpr double kFrame25 = 0.04;
constexpr double kFrame24 = 1.0 / 24.0;
constexpr double kSoundFactor = kFrame25 / kFrame24;  // 0.96
constexpr double kStretch = kFrame24 / kFrame25;      // 25/24
constexpr Fixed kNormalRate = 0x10000;
constexpr OSType kTimecodeRefType = kMovTimeCodeMediaType;

// The metadata framework: found by its absolute place under the host's root and its identifier.
constexpr const char* kMetadataPath = "/Library/Frameworks/ZarMetadataSupport.framework";
constexpr const char* kMetadataIdentifier = "com.tamrik.tessaro.zarmetadatasupport";
constexpr const char* kMetadataFunction = "ZARMediaIDUpdateOrAddIDForMovie";
using MetadataProc = CorvanString* (*)(Movie movie, int16_t* dataRefIndex);
MetadataProc gMetadataProc = nullptr;

// The answer of a two-button alert: 54 for the cancel button, 0 for the other, 2 without text.
int32_t ShowAlert(int32_t style, int32_t titleId, int32_t textId) {
  QVRef<char> title(QVResourceGetString(titleId, gFile));
  QVRef<char> text(QVResourceGetString(textId, gFile));
  if (!title || !text) return kQVErrMemory;
  return QVAlertShow(0, style, title.get(), text.get()) == kAlertCancelButton ? kQVErrCancelled
                                                                              : kQVNoErr;
}

int32_t CountFiles(QVDictInt* files, int32_t* count) {
  *count = 0;
  return QVDictCountAtPath(files, 0, count, 0);
}

// The movie the host's reader holds for the file (a new reference to its container), or none.
QVMovieContainer* HeldMovie(QVFileRec* file, QVRef<void>* container) {
  QVRef<QVDictInt> props(QVFileRecGetDict(file));
  if (!props ||
      QVDictGetValue(props.get(), container->out(), kQVTypeBlock, "_rt_movieContainer") != 0) {
    return nullptr;
  }
  return static_cast<QVMovieContainer*>(container->get());
}

// Why a pass keeps a file or leaves it out.
enum class Verdict { kKeep, kLeaveOut, kDamaged };

// A file the host cannot open, that holds no movie it can read or whose frames cannot be listed
// is damaged (or unreadable), whatever its rate: saying "not about 25 fps" of it would send the
// user looking at its frame rate.
Verdict RunsAtAbout25fps(QVFileRec* file) {
  if (QVFileRecOpen(file, 1) != kQVNoErr) return Verdict::kDamaged;
  QVFileRecClose(file, 1);
  QVRef<void> container;
  const QVMovieContainer* held = HeldMovie(file, &container);
  if (held == nullptr || held->movie == nullptr) return Verdict::kDamaged;
  Track track = GetMovieIndTrackType(static_cast<Movie>(held->movie), 1, kMovVideoMediaType,
                                     kMovTrackMediaType);
  Media media = GetTrackMedia(track);
  if (media == nullptr) return Verdict::kLeaveOut;
  int32_t count = 0;
  SampleReference64Record record{};
  if (GetMediaSampleReferences64(media, 0, nullptr, nullptr, nullptr, 1, &count, &record) != 0) {
    return Verdict::kDamaged;
  }
  return PCIsAbout25fps(GetMediaTimeScale(media),
                        PCAverageFrameDuration(track, TrackTimeToMediaTime(0, track)))
             ? Verdict::kKeep
             : Verdict::kLeaveOut;
}

// Opens the file's movie for writing, which proves that it can be written (not a locked file,
// not on a read-only volume); *ref is then the open file.
bool OpenMovieForWriting(QVFileRec* file, int16_t* ref) {
  QVFileSpec spec{};
  return file != nullptr && QVFileRecGetFileSpec(file, &spec) == kQVNoErr &&
         OpenMovieFile(&spec.platform, ref, kMovReadWritePermission) == kMovNoErr;
}

// A file the conform cannot write is left out; one that opens but holds no movie the conform
// could read is damaged.
Verdict OpensForWriting(QVFileRec* file) {
  int16_t ref = 0;
  if (!OpenMovieForWriting(file, &ref)) return Verdict::kLeaveOut;
  Movie movie = nullptr;
  int16_t resId = 0;
  if (NewMovieFromFile(&movie, ref, &resId, nullptr, 0, nullptr) == kMovNoErr) DisposeMovie(movie);
  CloseMovieFile(ref);
  return resId != 0 ? Verdict::kKeep : Verdict::kDamaged;
}

// Appends the file to *list, made when null.
int32_t NoteLeftOut(QVFileRec* file, int32_t capacity, QVDictInt** list) {
  if (*list == nullptr) {
    *list = QVDictCreateList(kQVTypeFileRec, capacity, 0);
    if (*list == nullptr) return kQVErrMemory;
  }
  return QVDictSetValue(*list, &file, kQVTypeFileRec, -1);
}

// One pass over the files that keeps those verdict() keeps; *dropped tells whether one left, and
// *left and *damaged (when given; made when null) get each that left, by its verdict.
int32_t KeepFiles(QVDictInt* files, Verdict (*verdict)(QVFileRec*), bool* dropped, QVDictInt** left,
                  QVDictInt** damaged) {
  int32_t count = 0;
  if (const int32_t err = CountFiles(files, &count)) return err;
  QVRef<char> title(QVResourceGetString(kStringCheckingFiles, gFile));
  const int32_t progress =
      title ? QVProgressOpen(title.get(), count, 0, kQVProgressCancelButton, 0, 1) : 0;
  int32_t err = kQVNoErr;
  for (int32_t i = 1; i <= count && err == kQVNoErr;) {
    QVRef<QVFileRec> file;
    if ((err = QVDictGetValue(files, file.out(), kQVTypeFileRec, i)) != kQVNoErr) break;
    const Verdict v = verdict(file.get());
    if (v == Verdict::kKeep) {
      ++i;
    } else {
      QVDictInt** list = v == Verdict::kDamaged ? damaged : left;
      if (list != nullptr && (err = NoteLeftOut(file.get(), count, list)) != kQVNoErr) break;
      err = QVDictRemoveAtPath(files, 3, i, 0);
      *dropped = true;
      --count;
    }
    if (err == kQVNoErr && progress != 0) err = QVProgressUpdate(progress, i, nullptr);
  }
  if (progress != 0) QVProgressClose(progress);
  return err;
}

// Finds the framework's function once: a missing or untrusted framework leaves it unknown and
// is no error.
void FindMetadataFunction() {
  if (gMetadataProc != nullptr) return;
  if (CorvanBundle* bundle = CorvanBundleWithPath(kMetadataPath)) CorvanBundleLoad(bundle);
  CorvanBundle* found = CorvanBundleGetBundleWithIdentifier(kMetadataIdentifier);
  if (found == nullptr || !CorvanBundleLoadExecutable(found)) return;
  gMetadataProc = reinterpret_cast<MetadataProc>(
      CorvanBundleGetFunctionPointerForName(found, kMetadataFunction));
}

// What one conform holds; closed, disposed and released with it.
struct ConformScope {
  ConformScope() = default;
  ConformScope(const ConformScope&) = delete;
  ConformScope& operator=(const ConformScope&) = delete;
  ~ConformScope() {
    if (newMovie != nullptr) DisposeMovie(newMovie);
    if (movie != nullptr) DisposeMovie(movie);
    if (ref != 0) CloseMovieFile(ref);
    if (progress != 0) QVProgressClose(progress);
    DisposeHandle(description);
    DisposeHandle(tcDescription);
    DisposeHandle(tcDataRef);
    DisposeUserData(tcSource);
  }
  int16_t ref = 0;
  int16_t resId = 0;
  Movie movie = nullptr;
  Movie newMovie = nullptr;
  int32_t progress = 0;
  Handle description = nullptr;
  Handle tcDescription = nullptr;
  Handle tcDataRef = nullptr;
  OSType tcDataRefType = 0;
  UserData tcSource = nullptr;
};

// A movie call's failure as a host code; a call that failed without saying why is 1.
int32_t MoviesFailure() {
  const int32_t err = QVErrorFromOSErr(GetMoviesError());
  return err != kQVNoErr ? err : kQVErrGeneral;
}

int16_t DataRefIndexOf(Handle description) {
  int16_t index = 0;
  if (GetHandleSize(description) >= 16) std::memcpy(&index, *description + 14, sizeof index);
  return index;
}
void SetDataRefIndex(Handle description, int16_t index) {
  if (GetHandleSize(description) >= 16) std::memcpy(*description + 14, &index, sizeof index);
}

// The old video's frames as references in the new media, each one unit of the 24 fps scale.
// Only passing the last sample ends the walk: a query that fails before it fails the file, so
// that a read failure never leaves a shortened video.
OSErr CopyFrames(Media media, Media newMedia, TimeValue start, int32_t firstNum, int32_t lastNum,
                 int64_t average, int16_t shift, Handle description) {
  int32_t sampleNum = firstNum;
  TimeValue time = start;
  while (sampleNum <= lastNum) {
    SampleReference64Record record{};
    TimeValue sampleTime = 0;
    int32_t count = 0;
    const OSErr query = GetMediaSampleReferences64(media, time, &sampleTime, description, nullptr,
                                                   1, &count, &record);
    if (query != kMovNoErr) return query;
    if (count < 1 || record.numberOfSamples == 0) return kMovInvalidTime;
    if (record.numberOfSamples == 1 && sampleTime < time) {
      record.durationPerSample = sampleTime + record.durationPerSample - time;
      sampleTime = time;
    }
    const TimeValue unrounded = record.durationPerSample;
    SetDataRefIndex(description,
                    static_cast<int16_t>(std::max(1, DataRefIndexOf(description) - shift)));
    record.durationPerSample =
        static_cast<TimeValue>(std::max<int64_t>(1, (int64_t{unrounded} + average / 2) / average));
    const uint32_t queried = record.numberOfSamples;
    if (int64_t{sampleNum} + queried - 1 > lastNum) {
      const auto kept = static_cast<uint32_t>(lastNum - sampleNum + 1);
      record.dataSize = record.dataSize / queried * kept;
      record.numberOfSamples = kept;
    }
    if (const OSErr err = AddMediaSampleReferences64(newMedia, description, 1, &record, nullptr)) {
      return err;
    }
    time = static_cast<TimeValue>(int64_t{unrounded} * queried + sampleTime);
    sampleNum += static_cast<int32_t>(queried);
  }
  return kMovNoErr;
}

struct OldTimecode {
  Track track = nullptr;
  bool referenced = false;
  SampleReference64Record record{};
  TimeCodeDef definition{};
};

Track FindTimecodeTrack(Movie movie, Track video, bool* referenced) {
  if (Track t = GetTrackReference(video, kTimecodeRefType, 1)) {
    *referenced = true;
    return t;
  }
  for (int32_t i = 1; i <= GetMovieTrackCount(movie); ++i) {
    Track t = GetMovieIndTrack(movie, i);
    OSType type = 0;
    if (GetTrackMedia(t) == nullptr) continue;
    GetMediaHandlerDescription(GetTrackMedia(t), &type, nullptr, nullptr);
    if (type == kMovTimeCodeMediaType) return t;
  }
  return nullptr;
}

// Where a track's media plays in its movie: after a start offset (empty edits, in movie units),
// one edit of media at normal rate to the track's end, from mediaTime for mediaDuration media
// units. This much of a track's edits the conform carries over, and no more.
struct TrackStart {
  TimeValue offset = 0;
  TimeValue mediaTime = 0;
  TimeValue mediaDuration = 0;  // 0: the track plays nothing
};

// The track's start; false when its edits are more than that (a gap or a second edit after its
// first media, or another rate), which a conform would lose.
bool ReadTrackStart(Track track, TimeScale movieScale, TrackStart* start) {
  *start = TrackStart{};
  Media media = GetTrackMedia(track);
  const TimeValue length = GetTrackDuration(track);
  const TimeValue offset = GetTrackOffset(track);
  if (media == nullptr || movieScale <= 0) return false;
  if (offset >= length) return true;
  TimeValue at = -1;
  TimeValue duration = 0;
  GetTrackNextInterestingTime(track, kMovNextTimeTrackEdit | kMovNextTimeEdgeOK, offset,
                              kNormalRate, &at, &duration);
  if (at != offset || int64_t{at} + duration != length ||
      GetTrackEditRate(track, offset) != kNormalRate) {
    return false;
  }
  const TimeValue from = TrackTimeToMediaTime(offset, track);
  const int64_t left = int64_t{GetMediaDuration(media)} - from;
  if (from < 0 || left < 0) return false;
  // The edit's length in media units, to within a movie unit: an edit that reaches that close to
  // the media's end plays it to the end.
  const int64_t scale = GetMediaTimeScale(media);
  const int64_t most = (int64_t{duration} + 1) * scale / movieScale;
  const int64_t span = (int64_t{duration} * scale + movieScale / 2) / movieScale;
  start->offset = offset;
  start->mediaTime = from;
  start->mediaDuration = static_cast<TimeValue>(most >= left ? left : std::min(span, left));
  return true;
}

// A start offset of the old movie lengthened by 25/24 in units of the new scale, rounded.
TimeValue ConformedOffset(TimeValue offset, TimeScale oldScale, TimeScale newScale) {
  const int64_t den = int64_t{kNewTimeScale} * oldScale;
  return static_cast<TimeValue>((int64_t{offset} * kTimecodeFramesPerSecond * newScale + den / 2) /
                                den);
}

// The conformed movie's time scale: 24 units a second where every start offset, lengthened by
// 25/24, is a whole number of them, else the least multiple of 24 where each is (at most
// kMaxUnitsPerFrame units a frame, where they are rounded), so that sound keeps its place
// against the picture to the sample.
TimeScale ConformedTimeScale(TimeScale oldScale, const std::vector<TimeValue>& offsets) {
  for (int64_t k = 1; k < kMaxUnitsPerFrame; ++k) {
    if (std::all_of(offsets.begin(), offsets.end(), [&](TimeValue o) {
          return int64_t{o} * kTimecodeFramesPerSecond * k % oldScale == 0;
        })) {
      return static_cast<TimeScale>(kNewTimeScale * k);
    }
  }
  return kNewTimeScale * kMaxUnitsPerFrame;
}

// Reads what the new timecode track needs from the old one, then removes the old track.
OSErr TakeOldTimecode(ConformScope* s, Track video, OldTimecode* tc) {
  tc->track = FindTimecodeTrack(s->movie, video, &tc->referenced);
  Media media = GetTrackMedia(tc->track);
  if (media == nullptr) {
    tc->track = nullptr;
    return kMovNoErr;
  }
  s->tcDescription = NewHandle(0);
  if (s->tcDescription == nullptr) return kMovMemFullErr;
  const TimeValue at = TrackTimeToMediaTime(GetTrackOffset(tc->track), tc->track);
  int32_t count = 0;
  if (const OSErr err = GetMediaSampleReferences64(media, at, nullptr, s->tcDescription, nullptr, 1,
                                                   &count, &tc->record)) {
    return err;
  }
  if (count < 1 || tc->record.numberOfSamples == 0) return kMovInvalidTime;
  if (const OSErr err = GetMediaDataRef(media, DataRefIndexOf(s->tcDescription), &s->tcDataRef,
                                        &s->tcDataRefType, nullptr)) {
    return err;
  }
  MediaHandler handler = GetMediaHandler(media);
  TCSetTimeCodeFlags(handler, 0, tcCounter);
  int32_t frame = 0;
  TimeCodeRecord time{};
  if (const OSErr err = TCGetTimeCodeAtTime(handler, at, &frame, &tc->definition, &time, nullptr)) {
    return err;
  }
  if (TCGetSourceRef(handler, s->tcDescription, &s->tcSource) != kMovNoErr ||
      s->tcSource == nullptr) {
    GetMediaSampleDescription(media, 1, s->tcDescription);
    if (TCGetSourceRef(handler, s->tcDescription, &s->tcSource) != kMovNoErr) {
      DisposeUserData(s->tcSource);
      s->tcSource = nullptr;
    }
  }
  DisposeMovieTrack(tc->track);
  return kMovNoErr;
}

// The sound slowed by 24/25: descriptions whose rate is the media's scale get the lower rate,
// and the media its lower scale, played again from where it played after its start offset
// (offset, in the new movie's units).
OSErr SlowSound(Track track, const TrackStart& start, TimeValue offset) {
  Media media = GetTrackMedia(track);
  const TimeScale scale = GetMediaTimeScale(media);
  Handle description = NewHandle(0);
  if (description == nullptr) return kMovMemFullErr;
  OSErr err = kMovNoErr;
  for (int32_t j = 1; j <= GetMediaSampleDescriptionCount(media) && err == kMovNoErr; ++j) {
    GetMediaSampleDescription(media, j, description);
    // Compared as doubles: a version-2 rate is any double, far past what a time scale holds.
    const double rate = QVSoundDescSampleRate(description);
    if (!(std::trunc(rate) == static_cast<double>(scale))) continue;
    err = static_cast<OSErr>(
        QVSoundDescSetSampleRate(description, std::floor(rate * kSoundFactor + 0.5)));
    if (err == kMovNoErr) err = SetMediaSampleDescription(media, j, description);
  }
  DisposeHandle(description);
  if (err != kMovNoErr) return err;
  if ((err = DeleteTrackSegment(track, 0, GetTrackDuration(track))) != kMovNoErr) return err;
  SetMediaTimeScale(media, static_cast<TimeScale>(scale * kSoundFactor + 0.5));
  if ((err = GetMoviesError()) != kMovNoErr) return err;
  if (start.mediaDuration == 0) return kMovNoErr;
  return InsertMediaIntoTrack(track, offset, start.mediaTime, start.mediaDuration, kNormalRate);
}

// A sound track and where it started in the old movie.
struct SoundStart {
  Track track = nullptr;
  TrackStart start;
};

// Every track but the new video: sound slowed (each keeping its start offset, lengthened as its
// time is), the others stretched, each cut to the video's length. The first failure stays the
// answer and nothing is done after it.
OSErr RetimeOtherTracks(Movie movie, Track video, const std::vector<SoundStart>& sounds,
                        TimeScale oldScale) {
  const TimeValue videoDuration = GetTrackDuration(video);
  for (int32_t i = 1; i <= GetMovieTrackCount(movie); ++i) {
    Track track = GetMovieIndTrack(movie, i);
    if (track == video) continue;
    OSType type = 0;
    if (GetTrackMedia(track) != nullptr) {
      GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
    }
    OSErr err = kMovNoErr;
    if (type == kMovSoundMediaType) {
      const auto found = std::find_if(sounds.begin(), sounds.end(), [&](const SoundStart& sound) {
        return sound.track == track;
      });
      err =
          found == sounds.end()
              ? OSErr{kMovInvalidTrack}
              : SlowSound(track, found->start,
                          ConformedOffset(found->start.offset, oldScale, GetMovieTimeScale(movie)));
    } else if (const TimeValue d = GetTrackDuration(track); d > 0) {
      err = ScaleTrackSegment(track, 0, d, static_cast<TimeValue>(d * kStretch));
    }
    const TimeValue length = GetTrackDuration(track);
    if (err == kMovNoErr && length > videoDuration) {
      err = DeleteTrackSegment(track, videoDuration, length - videoDuration);
    }
    if (err != kMovNoErr) return err;
  }
  return kMovNoErr;
}

// The 34-byte timecode description of the new track.
Handle NewTimecodeDescription(int32_t flags) {
  Handle h = NewHandleClear(kMovTimeCodeDescriptionSize);
  if (h == nullptr) return nullptr;
  const int32_t size = kMovTimeCodeDescriptionSize;
  const uint32_t format = kMovTimeCodeMediaType;
  const int16_t index = 1;
  const int32_t scale = kNewTimeScale;
  const int32_t duration = 1;
  std::memcpy(*h + 0, &size, 4);
  std::memcpy(*h + 4, &format, 4);
  std::memcpy(*h + 14, &index, 2);
  std::memcpy(*h + 20, &flags, 4);
  std::memcpy(*h + 24, &scale, 4);
  std::memcpy(*h + 28, &duration, 4);
  (*h)[32] = static_cast<char>(kTimecodeFramesPerSecond);
  return h;
}

// One timecode sample of the old track's first frame number, lasting the whole new video from
// where the video starts.
OSErr AddNewTimecode(ConformScope* s, Track video, Media newMedia, const OldTimecode& old) {
  QVRect box{};
  GetMovieBox(s->movie, &box);
  Track track =
      NewMovieTrack(s->movie, (box.right - box.left) << 16, kTimecodeTrackHeight << 16, 0);
  Media media = track != nullptr
                    ? NewTrackMedia(track, kMovTimeCodeMediaType, kNewTimeScale, nullptr, 0)
                    : nullptr;
  if (media == nullptr)
    return GetMoviesError() != kMovNoErr ? GetMoviesError() : OSErr{kMovParamErr};
  int16_t index = 0;
  if (s->tcDataRef != nullptr) {
    const OSErr err = AddMediaDataRef(media, &index, s->tcDataRef, s->tcDataRefType);
    DisposeHandle(s->tcDataRef);
    s->tcDataRef = nullptr;
    if (err != kMovNoErr) return err;
  }
  Handle description = NewTimecodeDescription(old.definition.flags);
  if (description == nullptr) return kMovMemFullErr;
  OSErr err = kMovNoErr;
  if (s->tcSource != nullptr) {
    err = TCSetSourceRef(GetMediaHandler(media), description, s->tcSource);
    DisposeUserData(s->tcSource);
    s->tcSource = nullptr;
  }
  if (err == kMovNoErr) err = BeginMediaEdits(media);
  if (err == kMovNoErr) {
    SampleReference64Record record = old.record;
    record.dataSize = record.dataSize / record.numberOfSamples;
    record.numberOfSamples = 1;
    record.durationPerSample = GetMediaDuration(newMedia);
    err = AddMediaSampleReferences64(media, description, 1, &record, nullptr);
    if (err == kMovNoErr) {
      err = InsertMediaIntoTrack(track, GetTrackOffset(video), 0, GetMediaDuration(media),
                                 kNormalRate);
    }
    const OSErr ended = EndMediaEdits(media);
    if (err == kMovNoErr) err = ended;
  }
  DisposeHandle(description);
  if (err == kMovNoErr && old.referenced) {
    err = AddTrackReference(video, track, kTimecodeRefType, nullptr);
  }
  return err;
}

void OpenFileProgress(QVFileRec* file, ConformScope* s) {
  QVRef<char> name;
  QVRef<char> format(QVResourceGetString(kStringConformFileProgress, gFile));
  if (!format || QVFileRecGetDisplayName(file, 0, name.out()) != kQVNoErr) return;
  QVRef<char> title(QVStringFormat(1024, format.get(), name.get(), 0));
  if (title) {
    s->progress = QVProgressOpen(title.get(), kFileProgressSteps, 0, kProgressWithLine, 0, 0);
  }
}

// The conform of the open movie: its video at 24 fps by reference to the same frames, the other
// tracks retimed, a new timecode track, then the movie written. The host code of the first
// failure, 0 after the movie was written.
int32_t ConformOpenMovie(QVFileRec* file, ConformScope* s, Track video) {
  // Only a movie whose picture and sound the conform carries over whole is changed: a track whose
  // edits it would lose refuses the file, which keeps every byte, and the alert names it.
  const TimeScale oldScale = GetMovieTimeScale(s->movie);
  TrackStart pictureStart;
  if (!ReadTrackStart(video, oldScale, &pictureStart)) return kQVErrGeneral;
  std::vector<SoundStart> sounds;
  std::vector<TimeValue> offsets{pictureStart.offset};
  for (int32_t i = 1; i <= GetMovieTrackCount(s->movie); ++i) {
    Track track = GetMovieIndTrack(s->movie, i);
    OSType type = 0;
    if (GetTrackMedia(track) != nullptr) {
      GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
    }
    if (type != kMovSoundMediaType) continue;
    SoundStart sound{track, {}};
    if (!ReadTrackStart(track, oldScale, &sound.start)) return kQVErrGeneral;
    offsets.push_back(sound.start.offset);
    sounds.push_back(sound);
  }
  const TimeScale newScale = ConformedTimeScale(oldScale, offsets);

  Media media = GetTrackMedia(video);
  const TimeValue start = TrackTimeToMediaTime(GetTrackOffset(video), video);
  int32_t firstNum = 0;
  int32_t lastNum = 0;
  MediaTimeToSampleNum(media, start, &firstNum, nullptr, nullptr);
  MediaTimeToSampleNum(media, TrackTimeToMediaTime(GetTrackDuration(video) - 1, video), &lastNum,
                       nullptr, nullptr);
  const int64_t average = PCAverageFrameDuration(video, GetTrackOffset(video));

  s->newMovie = NewMovie(1);
  if (s->newMovie == nullptr || GetMoviesError() != kMovNoErr) return MoviesFailure();
  SetMovieTimeScale(s->newMovie, newScale);
  Fixed width = 0;
  Fixed height = 0;
  GetTrackDimensions(video, &width, &height);
  Track newTrack = NewMovieTrack(s->newMovie, width, height, GetTrackVolume(video));
  if (newTrack != nullptr) CopyTrackSettings(video, newTrack);
  Media newMedia = newTrack != nullptr
                       ? NewTrackMedia(newTrack, kMovVideoMediaType, kNewTimeScale, nullptr, 0)
                       : nullptr;
  if (newMedia == nullptr) return MoviesFailure();

  int16_t refCount = 0;
  int16_t newIndex = 0;
  int16_t shift = 0;
  if (const OSErr err = GetMediaDataRefCount(media, &refCount)) return QVErrorFromOSErr(err);
  for (int16_t j = 1; j <= refCount; ++j) {
    Handle ref = nullptr;
    OSType type = 0;
    OSErr err = GetMediaDataRef(media, j, &ref, &type, nullptr);
    if (err == kMovNoErr) err = AddMediaDataRef(newMedia, &newIndex, ref, type);
    DisposeHandle(ref);
    if (err != kMovNoErr) return QVErrorFromOSErr(err);
    shift = static_cast<int16_t>(std::max(0, j - newIndex));
  }

  OpenFileProgress(file, s);
  s->description = NewHandle(0);
  if (s->description == nullptr) return kQVErrMemory;
  if (const OSErr err =
          CopyFrames(media, newMedia, start, firstNum, lastNum, average, shift, s->description)) {
    return QVErrorFromOSErr(err);
  }
  OldTimecode tc;
  if (const OSErr err = TakeOldTimecode(s, video, &tc)) return QVErrorFromOSErr(err);

  // From here on the file's movie changes in memory; the first failure stops every later step,
  // and only a movie that took every step is written.
  DisposeMovieTrack(video);
  SetMovieTimeScale(s->movie, newScale);
  OSErr status = InsertMediaIntoTrack(newTrack, -1, 0, GetMediaDuration(newMedia), kNormalRate);
  if (status == kMovNoErr) {
    SetMovieSelection(s->newMovie, 0, GetMovieDuration(s->newMovie));
    // The picture keeps its start offset, lengthened as its time is.
    SetMovieSelection(s->movie, ConformedOffset(pictureStart.offset, oldScale, newScale), 0);
    AddMovieSelection(s->movie, s->newMovie);
    status = GetMoviesError();
  }
  DisposeMovie(s->newMovie);
  s->newMovie = nullptr;
  Track newVideo = GetMovieIndTrackType(s->movie, 1, kMovVideoMediaType, kMovTrackMediaType);
  if (status == kMovNoErr && newVideo == nullptr) status = kMovInvalidTrack;
  if (status == kMovNoErr) status = RetimeOtherTracks(s->movie, newVideo, sounds, oldScale);
  if (status != kMovNoErr) return QVErrorFromOSErr(status);
  if (s->progress != 0) {
    if (const int32_t err = QVProgressUpdate(s->progress, kFileProgressSteps, nullptr)) return err;
  }
  if (tc.track != nullptr) {
    if (const OSErr err = AddNewTimecode(s, newVideo, GetTrackMedia(newVideo), tc)) {
      return QVErrorFromOSErr(err);
    }
  }
  if (gMetadataProc != nullptr) {
    int16_t index = newIndex;
    if (CorvanString* result = gMetadataProc(s->movie, &index)) CorvanRelease(result);
  }
  const OSErr written = UpdateMovieResource(s->movie, s->ref, s->resId, nullptr);
  if (written == kMovUnconfirmedWriteErr) return kPUWriteUnconfirmed;
  return QVErrorFromOSErr(written);
}

std::string DisplayName(QVFileRec* file) {
  QVRef<char> name;
  if (QVFileRecGetDisplayName(file, 1, name.out()) != kQVNoErr || !name) return "?";
  return name.get();
}

// The files named in one alert of the text textId: those that could not be conformed (and were
// left as they were), or those conformed whose writing the disk did not confirm.
void WarnOfFiles(int32_t textId, const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : "\n") + n;
  QVRef<char> title(QVResourceGetString(kStringConformAlertTitle, gFile));
  QVRef<char> format(QVResourceGetString(textId, gFile));
  if (!title || !format) return;
  QVRef<char> text(QVStringFormat(kTextCapacity, format.get(), list.c_str(), 0));
  if (text) QVAlertShow(0, kAlertOneButton, title.get(), text.get());
}

// The files the conform leaves out, by cause.
struct LeftOut {
  QVRef<QVDictInt> offline;
  QVRef<QVDictInt> notAbout25fps;
  QVRef<QVDictInt> notWritable;
  QVRef<QVDictInt> damaged;  // no movie the host or the conform can read
};

// No file is left to conform: one error alert names every selected file with the cause that
// kept it out (offline, damaged, not a movie of about 25 fps, or not writable); without any file,
// the text that no clip uses media to conform. Answers the failure of the command.
int32_t RefuseNothingToConform(const LeftOut& left) {
  QVRef<char> lines;
  const struct {
    QVDictInt* files;
    int32_t lineId;
  } causes[] = {{left.offline.get(), kReportOfflineFile},
                {left.damaged.get(), kReportUnreadableFile},
                {left.notAbout25fps.get(), kReportNotAbout25fps},
                {left.notWritable.get(), kReportNotWritable}};
  for (const auto& c : causes) {
    char* text = lines.release();
    const int32_t err = PUAppendFileLines(c.files, c.lineId, &text);
    lines.reset(text);
    if (err != kQVNoErr) return err;
  }
  QVRef<char> title(QVResourceGetString(kStringConformAlertTitle, gFile));
  QVRef<char> text(QVResourceGetString(lines ? kStringNothingToConform : kStringNoClips, gFile));
  if (!title || !text) return kQVErrMemory;
  if (lines) {
    char* all = text.release();
    const int32_t err = PUAppendReportLine(&all, lines.get());
    text.reset(all);
    if (err != kQVNoErr) return err;
  }
  QVAlertShow(0, kQVAlertError, title.get(), text.get());
  return kQVErrGeneral;
}

}  // namespace

int64_t PCAverageFrameDuration(Track track, TimeValue trackStart) {
  Media media = GetTrackMedia(track);
  int32_t firstNum = 0;
  int32_t lastNum = 0;
  TimeValue firstTime = 0;
  TimeValue firstDuration = 0;
  TimeValue lastTime = 0;
  TimeValue lastDuration = 0;
  MediaTimeToSampleNum(media, TrackTimeToMediaTime(trackStart, track), &firstNum, &firstTime,
                       &firstDuration);
  MediaTimeToSampleNum(media, TrackTimeToMediaTime(GetTrackDuration(track) - 1, track), &lastNum,
                       &lastTime, &lastDuration);
  int64_t span = int64_t{lastTime} + lastDuration - firstTime;
  int64_t n = int64_t{lastNum} - firstNum + 1;
  if (n > 2) {
    span -= int64_t{firstDuration} + lastDuration;
    n -= 2;
  }
  const int64_t average = n > 0 && span > 0 ? span / n : 0;
  return average == 0 ? 1 : average;
}

void PCForgetMetadataFunction() { gMetadataProc = nullptr; }

bool PCIsAbout25fps(TimeScale scale, int64_t average) {
  const int64_t rate100 = int64_t{scale} * 100 / (average > 0 ? average : 1);
  return rate100 >= kRateWindowLow && rate100 <= kRateWindowHigh;
}

bool PUFileOpensForWriting(QVFileRec* file) {
  int16_t ref = 0;
  if (!OpenMovieForWriting(file, &ref)) return false;
  CloseMovieFile(ref);
  return true;
}

int32_t PCKeepFilesAt25fps(QVDictInt* files, bool* dropped, QVDictInt** left, QVDictInt** damaged) {
  return KeepFiles(files, RunsAtAbout25fps, dropped, left, damaged);
}

int32_t PCKeepWritableFiles(QVDictInt* files, bool* dropped, QVDictInt** left,
                            QVDictInt** damaged) {
  return KeepFiles(files, OpensForWriting, dropped, left, damaged);
}

int32_t ConformWarning(int32_t remaining, int32_t textIfSome, int32_t textIfNone) {
  return ShowAlert(kAlertTwoButtons, kStringConformAlertTitle,
                   remaining != 0 ? textIfSome : textIfNone);
}

int32_t PFPConformFile25To24(QVFileRec* file, QVFileRec** newFile) {
  if (file == nullptr || newFile == nullptr) return kQVErrBadArgument;
  *newFile = nullptr;
  QVFileSpec spec{};
  QVPlatformFileSpec fsSpec{};
  if (const int32_t err = PrepareMediaFileForProcessing(file, &spec, &fsSpec)) return err;
  int32_t err = kQVNoErr;
  {
    ConformScope s;
    if (const OSErr open = OpenMovieFile(&fsSpec, &s.ref, kMovReadWritePermission)) {
      return QVErrorFromOSErr(open);
    }
    if (const OSErr read = NewMovieFromFile(&s.movie, s.ref, &s.resId, nullptr, 0, nullptr)) {
      return QVErrorFromOSErr(read);
    }
    Track video = GetMovieIndTrackType(s.movie, 1, kMovVideoMediaType, kMovTrackMediaType);
    if (GetTrackMedia(video) == nullptr) return MoviesFailure();
    FindMetadataFunction();
    err = ConformOpenMovie(file, &s, video);
  }
  if (err != kQVNoErr && err != kPUWriteUnconfirmed) return err;
  if (const int32_t made = QVFileRecFromFileSpec(&spec, nullptr, 0, newFile)) return made;
  return err;
}

int32_t PFPConformFiles25To24(QVDictInt* files, QVDictInt* clipRefs, QVDictInt* options) {
  if (files == nullptr || options == nullptr) return kQVErrBadArgument;
  QVRef<QVDictInt> search(QVDictCreate(0));
  if (!search) return kQVErrMemory;
  QVRef<QVListRecord> list;
  if (clipRefs != nullptr) {
    if (const int32_t err = QVDictGetList(clipRefs, 0, list.out())) return err;
  }
  int32_t count = 0;
  if (CountFiles(files, &count) != kQVNoErr || count == 0) return kQVNoErr;
  QVRef<char> title(QVResourceGetString(kStringConformProgress, gFile));
  const int32_t progress =
      title ? QVProgressOpen(title.get(), count, 0, kProgressWithLine, 0, 1) : 0;
  int32_t result = kQVNoErr;
  bool conformed = false;
  std::vector<std::string> failed;
  std::vector<std::string> unconfirmed;
  for (int32_t i = 1; i <= count && result == kQVNoErr; ++i) {
    QVRef<QVFileRec> file;
    if ((result = QVDictGetValue(files, file.out(), kQVTypeFileRec, i)) != kQVNoErr) break;
    QVRef<QVDictInt> entry;
    if ((result = PUFindFileEntry(clipRefs, list.get(), search.get(), file.get(), &entry)) != 0)
      break;
    QVRef<QVFileRec> newFile;
    int32_t err = entry ? ReleaseClipRefences(file.get(), entry.get(), options) : kQVNoErr;
    if (err == kQVNoErr) err = PFPConformFile25To24(file.get(), newFile.out());
    const bool written = err == kQVNoErr || err == kPUWriteUnconfirmed;
    const int32_t kept =
        entry ? PURecordRewriteOutcome(entry.get(), file.get(), err, newFile.get()) : kQVNoErr;
    // A conformed file whose entry cannot take its new record counts as failed: its clips
    // cannot follow it.
    if (written && kept != kQVNoErr) err = kept;
    if (err == kQVErrCancelled) {
      result = err;
    } else if (err != kQVNoErr && err != kPUWriteUnconfirmed) {
      failed.push_back(DisplayName(file.get()));
    } else {
      if (err == kPUWriteUnconfirmed) unconfirmed.push_back(DisplayName(file.get()));
      conformed = true;
      if (progress != 0) result = QVProgressUpdate(progress, i, nullptr);
    }
  }
  if (progress != 0) QVProgressClose(progress);
  WarnOfFiles(kStringConformFailed, failed);
  WarnOfFiles(kStringConformUnconfirmed, unconfirmed);
  // The undo group holds the reconnection of the files already conformed: a cancel after one
  // of them must not have it discarded.
  if (result == kQVErrCancelled && conformed) return kQVNoErr;
  // Every file failed, each named in the alert above: the command changed nothing and failed.
  if (result == kQVNoErr && !conformed && !failed.empty()) return kQVErrGeneral;
  return result;
}

int32_t ConformClips25To24(QVDictInt*) {
  return PURunOnSelectedFiles([](SelectedFiles* s) -> int32_t {
    LeftOut left;
    left.offline.reset(static_cast<QVDictInt*>(QVMemoryPtrUse(s->offline.get())));
    if (s->files) {
      // An offline file is left as it is, as one of another rate is.
      bool dropped = left.offline && QVDictGetItemCount(left.offline.get()) > 0;
      QVDictInt* list = nullptr;
      QVDictInt* damaged = nullptr;
      const int32_t kept = PCKeepFilesAt25fps(s->files.get(), &dropped, &list, &damaged);
      left.notAbout25fps.reset(list);
      left.damaged.reset(damaged);
      if (kept != kQVNoErr) return kept;
      CountFiles(s->files.get(), &s->remaining);
      if (dropped && s->remaining > 0) {
        if (const int32_t e = ConformWarning(s->remaining, kStringSomeDropped, kStringNoneLeft)) {
          return e;
        }
      }
    }
    if (s->remaining > 0) {
      bool dropped = false;
      QVDictInt* list = nullptr;
      QVDictInt* damaged = left.damaged.release();
      const int32_t kept = PCKeepWritableFiles(s->files.get(), &dropped, &list, &damaged);
      left.notWritable.reset(list);
      left.damaged.reset(damaged);
      if (kept != kQVNoErr) return kept;
      CountFiles(s->files.get(), &s->remaining);
      if (dropped && s->remaining > 0) {
        if (const int32_t e =
                ConformWarning(s->remaining, kStringSomeLocked, kStringNoneWritable)) {
          return e;
        }
      }
      if (s->remaining > 0) {
        QVDictInt* refs = nullptr;
        const int32_t e = PUFindClipsReferencingFiles(s->files.get(), &refs, kFindFlags);
        s->clipRefs.reset(refs);
        if (e != kQVNoErr) return e;
      }
    }
    // Nothing left to conform is a failure that names each file's cause.
    if (s->remaining == 0) return RefuseNothingToConform(left);
    int32_t clips = 0;
    if (!s->clipRefs || CountFiles(s->clipRefs.get(), &clips) != kQVNoErr || clips == 0) {
      if (const int32_t e = ShowAlert(kAlertOneButton, kStringConformAlertTitle, kStringNoClips)) {
        return e;
      }
    }
    return PFPConformFiles25To24(s->files.get(), s->clipRefs.get(), s->options.get());
  });
}
