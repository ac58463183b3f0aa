// Which media files of a selection may have their pulldown removed: 29.97 fps DV with
// uncompressed 16-bit sound, whose first frame is marked 24p and whose frames keep the cadence,
// readable and named by their own name (never through a link).
// Every dropped file that can be named gets a line in the report the user is shown.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "pulldown/tevrin_private.h"

namespace {

constexpr int32_t kStringCheckingFiles = 8210;
constexpr uint8_t kPackKind = 5;
constexpr int32_t kFilmRate = 24;
constexpr uint32_t kFlag24p = 1;
constexpr uint32_t kFlagAdvanced = 8;
constexpr uint32_t kSoundSampleBits = 16;
constexpr int32_t kListRemoveEntry = 3;
constexpr TimeScale kNtscVideoScale = 2997;

// What the tests of one file found before the cadence check.
struct FileVerdict {
  bool eligible = true;
  bool codecTrouble = false;
  bool packTrouble = false;
  int32_t code = 0;
};

// An empty platform handle, disposed of with the scope.
struct ScopedHandle {
  Handle h = NewHandle(0);
  ~ScopedHandle() { DisposeHandle(h); }
};

// The sound of the movie's first sound track must be uncompressed 16-bit samples; a movie
// without sound passes. 2 when no handle can be made.
int32_t TestSound(Movie movie, FileVerdict* v) {
  Track track = GetMovieIndTrackType(movie, 1, kMovSoundMediaType, kMovTrackMediaType);
  if (track == nullptr) return kQVNoErr;
  ScopedHandle description;
  if (description.h == nullptr) return kQVErrMemory;
  GetMediaSampleDescription(GetTrackMedia(track), 1, description.h);
  auto* sound = reinterpret_cast<SoundDescriptionHandle>(description.h);
  if (QVSoundDescIsCompressed(sound) || QVSoundDescSampleSize(sound) != kSoundSampleBits)
    v->eligible = false;
  return kQVNoErr;
}

// The pack of the first frame: unreadable (the codec not opening, or the pack call failing)
// drops the file; a readable pack that does not say 24p with advanced pulldown is left to the
// cadence check, which tests the same marks on every frame it reads and drops the file naming
// the frame. A movie whose first frame cannot be reached is left to that check as well.
int32_t TestFirstFrame(Movie movie, uint32_t codecType, FileVerdict* v) {
  QVDVCodecInstance* codec = nullptr;
  if (QVDVCodecOpen(codecType, 0, 0, &codec, 0, nullptr) != kQVNoErr || codec == nullptr) {
    v->eligible = false;
    v->packTrouble = true;
    return kQVNoErr;
  }
  Track track = GetMovieIndTrackType(movie, 1, kMovVideoMediaType, kMovTrackMediaType);
  Media media = track != nullptr ? GetTrackMedia(track) : nullptr;
  if (media == nullptr) return kQVNoErr;
  ScopedHandle frame;
  ScopedHandle description;
  if (frame.h == nullptr || description.h == nullptr) return kQVErrMemory;
  int32_t size = 0;
  int32_t count = 0;
  int16_t flags = 0;
  TimeValue sampleTime = 0;
  TimeValue duration = 0;
  if (GetMediaSample(media, frame.h, 0, &size, TrackTimeToMediaTime(0, track), &sampleTime,
                     &duration, description.h, nullptr, 1, &count, &flags) != kMovNoErr ||
      count <= 0 || *frame.h == nullptr)
    return kQVNoErr;
  DVPackInfo info{};
  DVPackInfo* at = &info;
  if (QVDVCodecGetPackInfo(codec, 0, *frame.h, kPackKind, &at, 3) != kQVNoErr) {
    v->eligible = false;
    v->packTrouble = true;
    return kQVNoErr;
  }
  const uint32_t wanted = kFlag24p | kFlagAdvanced;
  if (info.kind != kPackKind || info.frameRate != kFilmRate || (info.flags & wanted) != wanted)
    v->packTrouble = true;
  return kQVNoErr;
}

// The codec, sound and first-frame tests of a file whose host reader holds its movie.
int32_t TestMovie(QVDictInt* props, Movie movie, FileVerdict* v) {
  int32_t codecType = 0;
  int32_t vendor = 0;
  if (QVDictGetValueAtPath(props, &codecType, kQVTypeInt32, "video", 1, "compression", "cType",
                           0) != kQVNoErr ||
      QVDictGetValueAtPath(props, &vendor, kQVTypeInt32, "video", 1, "compression", "vendor", 0) !=
          kQVNoErr) {
    v->eligible = false;
    v->codecTrouble = true;
    return kQVNoErr;
  }
  int32_t supported = 0;
  if (QVDVCodecOpen(static_cast<uint32_t>(codecType), static_cast<uint32_t>(vendor), 0, nullptr, 0,
                    &supported) != kQVNoErr) {
    v->eligible = false;
    v->codecTrouble = true;
    return kQVNoErr;
  }
  if (supported != 1) {
    v->eligible = false;
    v->code = kReportNotNtscDV;
    return kQVNoErr;
  }
  // Only 29.97 fps video at 100 units a frame is rewritten soundly: a file at another time
  // scale (PAL DV, or NTSC timed in 1001 units) would play at the wrong speed.
  Track video = GetMovieIndTrackType(movie, 1, kMovVideoMediaType, kMovTrackMediaType);
  Media media = video != nullptr ? GetTrackMedia(video) : nullptr;
  if (media != nullptr && GetMediaTimeScale(media) != kNtscVideoScale) {
    v->eligible = false;
    v->code = kReportNotNtscDV;
    return kQVNoErr;
  }
  if (const int32_t err = TestSound(movie, v)) return err;
  if (!v->eligible) return kQVNoErr;
  return TestFirstFrame(movie, static_cast<uint32_t>(codecType), v);
}

// True when the file's name is a symbolic link: a rewrite in place would write through it into
// a file elsewhere, which the user never chose to change.
bool IsLink(QVFileRec* file) {
  QVFileSpec spec{};
  QVRef<char> path;
  if (QVFileRecGetFileSpec(file, &spec) != kQVNoErr ||
      QVFileSpecGetDisplayName(&spec, path.out()) != kQVNoErr || !path)
    return false;
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path.get(), ec));
}

// The tests before the cadence check. A file that is a link, or that the host cannot open (a
// damaged movie, a file gone or unreadable), is dropped with its own line. A file whose
// properties or movie cannot be read otherwise is left eligible here: the cadence check, which
// cannot check it either, drops it with its line.
int32_t TestFile(QVFileRec* file, FileVerdict* v) {
  if (IsLink(file)) {
    v->eligible = false;
    v->code = kReportLinkedFile;
    return kQVNoErr;
  }
  if (QVFileRecOpen(file, 1) != kQVNoErr) {
    v->eligible = false;
    v->codecTrouble = true;
    v->code = kReportUnreadableFile;
    return kQVNoErr;
  }
  QVFileRecClose(file, 1);
  QVRef<QVDictInt> props(QVFileRecGetDict(file));
  if (!props) return kQVNoErr;
  QVRef<void> container;
  if (QVDictGetValue(props.get(), container.out(), kQVTypeBlock, "_rt_movieContainer") !=
          kQVNoErr ||
      !container)
    return kQVNoErr;
  const auto* movie = static_cast<const QVMovieContainer*>(container.get());
  if (movie->movie == nullptr) return kQVNoErr;
  return TestMovie(props.get(), static_cast<Movie>(movie->movie), v);
}

// The report line of a file dropped before the cadence check, none for one dropped for its
// sound.
int32_t LineFor(QVFileRec* file, const FileVerdict& v, QVRef<char>* line) {
  const int32_t code = v.code != 0      ? v.code
                       : v.codecTrouble ? kReportNotNtscDV
                       : v.packTrouble  ? kReportFirstNotPulldown
                                        : 0;
  if (code == 0) return kQVNoErr;
  return BuildErrorReportString(file, code, 0.0, line->out());
}

}  // namespace

int32_t PUAppendReportLine(char** report, const char* line) {
  if (report == nullptr) return kQVErrBadArgument;
  if (line == nullptr) return kQVNoErr;
  if (*report == nullptr) {
    *report = QVStringCreate(0, line);
    return *report != nullptr ? kQVNoErr : kQVErrMemory;
  }
  // A host string grows only so far in place: the report is made anew with room for what it
  // holds, the line break, the line and the terminator, so that no line is ever cut.
  const auto capacity =
      static_cast<int32_t>(static_cast<size_t>(QVStringGetLength(*report)) + std::strlen(line) + 2);
  QVRef<char> longer(QVStringCreate(capacity, *report));
  if (!longer) return kQVErrMemory;
  if (const int32_t err = QVStringAppend(longer.get(), capacity, "\n")) return err;
  if (const int32_t err = QVStringAppend(longer.get(), capacity, line)) return err;
  QVMemoryPtrRelease(*report);
  *report = longer.release();
  return kQVNoErr;
}

int32_t PUAppendFileLines(QVDictInt* files, int32_t lineId, char** report) {
  if (report == nullptr) return kQVErrBadArgument;
  int32_t count = 0;
  if (files == nullptr || QVDictCountAtPath(files, 0, &count, 0) != kQVNoErr) return kQVNoErr;
  // Each mention of a missing file may be a record of its own: one line says it once.
  std::set<std::string> said;
  for (int32_t i = 1; i <= count; ++i) {
    QVRef<QVFileRec> file;
    if (const int32_t err = QVDictGetValue(files, file.out(), kQVTypeFileRec, i)) return err;
    QVRef<char> line;
    if (BuildErrorReportString(file.get(), lineId, 0.0, line.out()) != kQVNoErr || !line) continue;
    if (!said.insert(line.get()).second) continue;
    if (const int32_t err = PUAppendReportLine(report, line.get())) return err;
  }
  return kQVNoErr;
}

int32_t PURemoveNonPanaDVMediaFiles(QVDictInt* files, uint8_t* codecFlag, uint8_t* packFlag,
                                    uint8_t* cadenceFlag, uint8_t* removedFlag,
                                    uint8_t* noneLeftFlag, char** report) {
  if (files == nullptr) return kQVErrBadArgument;
  if (report != nullptr) *report = nullptr;
  EligibilityFlags flags;
  int32_t count = 0;
  if (QVDictCountAtPath(files, 0, &count, 0) != kQVNoErr || count <= 0) {
    flags.noneLeft = true;
    flags.Write(codecFlag, packFlag, cadenceFlag, removedFlag, noneLeftFlag);
    return kQVNoErr;
  }
  int32_t progress = 0;
  if (QVRef<char> title(QVResourceGetString(kStringCheckingFiles, gFile)); title)
    progress = QVProgressOpen(title.get(), count, 0, kQVProgressCancelButton, 0, 1);

  QVRef<char> lines;
  int32_t result = kQVNoErr;
  for (int32_t i = 1; i <= count && result == kQVNoErr; ++i) {
    QVRef<QVFileRec> file;
    if ((result = QVDictGetValue(files, file.out(), kQVTypeFileRec, i)) != kQVNoErr) break;
    FileVerdict verdict;
    if ((result = TestFile(file.get(), &verdict)) != kQVNoErr) break;
    QVRef<char> line;
    bool byCadence = false;
    if (!verdict.eligible) {
      if ((result = LineFor(file.get(), verdict, &line)) != kQVNoErr) break;
    } else {
      uint8_t eligible = 1;
      if ((result = PFPValidatePulldownInFile(file.get(), &eligible, line.out())) != kQVNoErr)
        break;
      verdict.eligible = eligible != 0;
      byCadence = !verdict.eligible;
    }
    if (!verdict.eligible) {
      flags.cadence |= byCadence;
      flags.codec |= verdict.codecTrouble;
      flags.pack |= verdict.packTrouble;
      if ((result = QVDictRemoveAtPath(files, kListRemoveEntry, i, 0)) != kQVNoErr) break;
      char* text = lines.release();
      result = PUAppendReportLine(&text, line.get());
      lines.reset(text);
      if (result != kQVNoErr) break;
      flags.removed = true;
      --i;
      --count;
    }
    if (progress != 0 && QVProgressUpdate(progress, i, nullptr) == kQVErrCancelled)
      result = kQVErrCancelled;
  }
  if (progress != 0) QVProgressClose(progress);
  flags.noneLeft = count <= 0;
  flags.Write(codecFlag, packFlag, cadenceFlag, removedFlag, noneLeftFlag);
  if (report != nullptr) *report = lines.release();
  return result;
}
