// The export command: from the selected sequence through the options and save dialogs, the
// size estimate and the space checks, to an OMF file holding the sequence's audio, and the one
// alert a failed run shows.
//
// Answers: a host code, reported by the host as an error alert (it shows QVErrorAlert(code,
// 2003) for every answer but 0, 5 and 54, unless the command showed its own). A file the system
// would not let the export make, grow or put in place is alerted here, with its path: a full disk
// (also one the estimate does not fit) is the host's own code 184 and the file-size limit its
// code for a file larger than the system allows. A toolkit failure shows the toolkit's own alert
// and the run answers 54 so that no second alert follows while the command still does not count
// as done.
//
// The file is written beside the chosen one under a temporary name (the host's replacement,
// which the toolkit opens) and takes the chosen file's place only when the export is complete:
// a cancel or any failure deletes the replacement and leaves a file of that name as it was.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "omfexport/druvan_private.h"

namespace {

using HostText = QVRef<char>;

constexpr double kFirstEstimate = 16384.0;  // header, definitions, composition, timecode
constexpr double kTrackEstimate = 4096.0;
constexpr double kItemEstimate = 4096.0;
constexpr float kEffectEstimate = 2500.0f;
constexpr float kPointEstimate = 350.0f;
constexpr double kLargestFile = 2147483647.0;
constexpr int32_t kProgressNameChars = 24;
constexpr int32_t kProgressTextBytes = 255;
constexpr int32_t kDefaultNameCapacity = 256;
constexpr int32_t kErrorTextBytes = 512;
constexpr int32_t kProgressModeEstimate = 0;
constexpr int32_t kProgressModeExport = kQVProgressCancelButton;
constexpr uint32_t kVersType = 0x76657273u;  // 'vers'
constexpr std::size_t kVersBytes = 4;

// The sequence's frame base and NTSC flag; the host's defaults where it has none.
void SequenceRate(QVDictInt* sequence, int32_t* frameBase, int32_t* ntsc) {
  *frameBase = QVReaderGetDefaultFrameBase();
  *ntsc = QVReaderGetDefaultNTSC();
  int32_t base = 0;
  if (QVDictGetValue(sequence, &base, kQVTypeInt32, "framebase") == kQVNoErr) *frameBase = base;
  uint8_t flag = 0;
  if (QVDictGetValue(sequence, &flag, kQVTypeBool, "ntscrate") == kQVNoErr) *ntsc = flag;
}

// "enable" of a track or an item, true when it cannot be read.
bool Enabled(QVDictInt* node) {
  uint8_t on = 1;
  if (QVDictGetValue(node, &on, kQVTypeBool, "enable") != kQVNoErr) return true;
  return on != 0;
}

// A clip item's share of the estimate: its effects and its audio with handles.
int32_t EstimateClip(QVDictInt* sequence, QVDictInt* item, const QVItemSpec& spec,
                     const ExportOptions* options, const SampleClock& clock, int32_t progress,
                     double* estimate) {
  double in = 0.0;
  double out = 0.0;
  double duration = 0.0;
  HostText name;
  if (const int32_t err = QVDictGetValues(item, 0, "in", &in, kQVTypeFloat64, "out", &out,
                                          kQVTypeFloat64, "duration", &duration, kQVTypeFloat64,
                                          "name", name.out(), kQVTypeString, 0)) {
    return err;
  }
  double s = 0.0;
  double e = 0.0;
  int64_t clipLength = WholeSamplesAt(clock, out) - WholeSamplesAt(clock, in);
  if (QVClipItemGetStartEnd(sequence, &spec, 0, &s, &e, nullptr, nullptr, 1) == kQVNoErr) {
    out = in + (e - s);
    clipLength = WholeSamplesAt(clock, e) - WholeSamplesAt(clock, s);
  }
  if (options->includeLevels != 0) {
    const float points = static_cast<float>(CountKeyframesInRange(item, "volume", 1, in, out, 1));
    *estimate += static_cast<double>(kEffectEstimate + kPointEstimate * points);
  }
  if (options->includePan != 0) {
    const float points = static_cast<float>(CountKeyframesInRange(item, "pan", 1, in, out, 1));
    *estimate += static_cast<double>(kEffectEstimate + kPointEstimate * points);
  }
  // The media the pass embeds for the clip: the item's sound at its speed, with its handles.
  const MediaSpan span =
      ClipMediaSpan(item, clock, in, out, duration, options->handleLength, clipLength);
  *estimate +=
      static_cast<double>(options->sampleSize >> 3) * static_cast<double>(span.end - span.first);

  char text[kProgressTextBytes + 1] = {};
  ProgressItemName(name.get(), text, sizeof text);
  QVProgressUpdate(progress, 0, text);
  return kQVNoErr;
}

int32_t EstimateTrack(QVDictInt* sequence, QVDictInt* track, int32_t trackIndex,
                      const ExportOptions* options, const SampleClock& clock, int32_t progress,
                      double* estimate) {
  const int32_t count = QVTrackGetItemCount(track);
  if (!Enabled(track) || count <= 0) return kQVNoErr;
  *estimate += kTrackEstimate;
  for (int32_t j = 1; j <= count; ++j) {
    QVRef<QVDictInt> item(QVTrackGetItem(track, j));
    if (!item || !Enabled(item.get())) continue;
    *estimate += kItemEstimate;
    double start = 0.0;
    double end = 0.0;
    int32_t type = 0;
    if (const int32_t err = QVDictGetValues(item.get(), 0, "start", &start, kQVTypeFloat64, "end",
                                            &end, kQVTypeFloat64, "type", &type, kQVTypeInt32, 0))
      return err;
    if (type == kItemTypeTransition) continue;
    QVItemSpec spec{};
    QVItemSpecMake(&spec, kTrackKindAudio, trackIndex, j, 0);
    if (start == -1.0 || end == -1.0) {
      if (const int32_t err =
              QVClipItemGetStartEnd(sequence, &spec, 0, &start, &end, nullptr, nullptr, 1))
        return err;
    }
    if (const int32_t err =
            EstimateClip(sequence, item.get(), spec, options, clock, progress, estimate))
      return err;
  }
  return kQVNoErr;
}

// The toolkit's text for an error, under the bundle's title.
void ShowToolkitAlert(omfErr_t error) {
  char text[kErrorTextBytes] = {};
  OMFGetErrorString(error, text, kErrorTextBytes - 1);
  HostText title(QVResourceGetString(kStringDisplayName, gFile));
  QVAlertShow(0, kQVAlertError, title.get(), text);
}

// The refusal of a file larger than the format holds, with the estimate and what to change.
// Shown as an error alert, so the host adds none of its own; without the bundle's text the
// host's own alert of the code is the one shown.
void ShowTooLargeAlert(double estimate) {
  HostText templ(QVResourceGetString(kStringTooLarge, gFile));
  if (!templ) return;
  char bytes[32] = {};
  std::snprintf(bytes, sizeof bytes, "%.0f", estimate);
  HostText text(QVStringFormat(0, templ.get(), bytes, 0));
  HostText title(QVResourceGetString(kStringDisplayName, gFile));
  if (text) QVAlertShow(0, kQVAlertError, title.get(), text.get());
}

// The alert after a complete export that wrote clips as silence: how many, and the first few
// by name. The file is whole by then and nothing is left to stop, so it offers OK alone; it is an
// error alert all the same, as a part of what the user asked for is missing from the file, so
// the host tells such a run from a clean one (done with warnings), as it does for the audio
// groups' renderer.
void ShowSilentClips(int32_t count, const std::vector<std::string>& names) {
  std::string named;
  for (const std::string& name : names) {
    named += (named.empty() ? "" : ", ") + name;
  }
  if (static_cast<std::size_t>(count) > names.size()) named += ", ...";
  HostText templ(
      QVResourceGetString(count == 1 ? kStringOneSilentClip : kStringSilentClips, gFile));
  if (!templ) return;
  const std::string counted = std::to_string(count);
  HostText text(QVStringFormat(0, templ.get(), counted.c_str(), named.c_str(), 0));
  HostText title(QVResourceGetString(kStringDisplayName, gFile));
  if (text) QVAlertShow(0, kQVAlertError, title.get(), text.get());
}

// Everything one run holds; released at the end whatever happened.
struct Run {
  QVRef<QVDictInt> selection;
  QVRef<QVDictInt> sequence;
  QVRef<ExportOptions> options;
  HostText name;
  QVFileSpec spec{};
  QVFileSpec work{};  // the replacement the toolkit writes
  int32_t hostResult = kQVNoErr;
  omfErr_t toolkitError = OM_ERR_NONE;
  bool fileCreated = false;
  // The system would not let the file be made, grow (a full disk, the file-size limit) or take
  // its place: the alert names the chosen file and the system's reason.
  bool fileRefused = false;
  int32_t silentClips = 0;
  std::vector<std::string> silentClipNames;
};

// Steps before any file exists: checks, options, the save dialog, the estimate. Answers the
// host result; *chosen tells whether the run goes on to write.
int32_t PrepareRun(Run* run, bool* chosen) {
  *chosen = false;
  QVDictInt* sequence = run->sequence.get();
  if (QVClipHasUnexportableMedia(sequence, nullptr, 0) != 0) return kDruvanErrUnexportable;
  double duration = 0.0;
  if (QVDictGetValue(sequence, &duration, kQVTypeFloat64, "duration") != kQVNoErr) duration = 0.0;
  if (!(duration > 0.0)) return kDruvanErrEmptySequence;

  run->options.reset(static_cast<ExportOptions*>(
      QVMemoryPtrCreate(sizeof(ExportOptions), ReleaseExportOptions, 1, 0, -1)));
  if (!run->options) return kQVErrMemory;
  ExportOptions* options = run->options.get();
  options->sequence = static_cast<QVDictInt*>(QVMemoryPtrUse(sequence));
  if (const int32_t err = QVDictGetValue(sequence, run->name.out(), kQVTypeString, "name"))
    return err;

  HostText fileType(QVResourceGetString(kStringFileType, gFile));
  if (!fileType) return kQVErrMemory;
  HostText prompt(QVResourceGetString(kStringSavePrompt, gFile));
  if (!prompt) return kQVErrMemory;
  // While the callback object lives, the save dialog's options button reaches the same record.
  QVRef<void> callback(QVDictCreateCallback(ExportCommandHandler, options));
  if (!callback) return kQVErrMemory;
  if (const int32_t err = RunExportOptions(options)) return err;

  QVRef<QVDictInt> types(QVDictCreateList(kQVTypeDict, 0, 0));
  if (!types) return kQVErrMemory;
  // "rock" holds the options as a pointer: a 32-bit value cannot hold one on this build.
  char* typeText = fileType.get();
  if (const int32_t err = QVDictBuild(types.get(), -1, 0, -23, "rock", &options, kQVTypePointer,
                                      "name", &typeText, kQVTypeString, "WinExt", &typeText,
                                      kQVTypeString, "NorvoExt", &typeText, kQVTypeString, 0, 0))
    return err;

  HostText suffix(QVResourceGetString(kStringDefaultNameSuffix, gFile));
  if (!suffix) return kQVErrMemory;
  HostText defaultName(QVStringCreate(kDefaultNameCapacity, run->name.get()));
  if (!defaultName) return kQVErrMemory;
  QVStringAppend(defaultName.get(), kDefaultNameCapacity - 1, suffix.get());

  std::memset(&run->spec, 0, sizeof run->spec);
  const int32_t picked =
      QVFileDialogSave(&run->spec, 0, defaultName.get(), prompt.get(), types.get(), nullptr, 0, 0);
  // No file chosen: the user cancelled, which the host tells apart from an export done and does
  // not show.
  if (picked == 0) return kQVErrCancelled;

  HostText title(QVResourceGetString(kStringEstimateTitle, gFile));
  const int32_t progress =
      QVProgressOpen(title ? title.get() : "", 0, 0, kProgressModeEstimate, 0, 0);
  double estimate = 0.0;
  const int32_t estimated = EstimateExportSize(sequence, options, progress, &estimate);
  QVProgressClose(progress);
  if (estimated != kQVNoErr) return kDruvanErrEmptySequence;
  if (const int32_t err = CheckExportSpace(estimate, &run->spec)) {
    if (err == kDruvanErrTooLarge) ShowTooLargeAlert(estimate);
    // No room for the file on its disk: the alert names the file, as when it cannot be written.
    run->fileRefused = err == kQVErrDiskFull;
    return err;
  }
  *chosen = true;
  return kQVNoErr;
}

// Opens the file and the toolkit, makes the composition and runs the pass; closes whatever
// was opened.
void WriteFile(Run* run) {
  ExportOptions* options = run->options.get();
  QVDictInt* sequence = run->sequence.get();
  OMFProductInfo info;
  FillProductInfo(&info);

  HostText exportTitle(QVResourceGetString(kStringExportTitle, gFile));
  const int32_t progress =
      QVProgressOpen(exportTitle ? exportTitle.get() : "", 0, 0, kProgressModeExport, 0, 0);
  HostText trackLabel(QVResourceGetString(kStringTrackLabel, gFile));
  HostText offlineSuffix(QVResourceGetString(kStringUnexportableSuffix, gFile));
  HostText cutShortSuffix(QVResourceGetString(kStringCutShortSuffix, gFile));
  HostText missingSamples(QVResourceGetString(kStringMissingSamples, gFile));

  OMFSessionHdl_t session = nullptr;
  OMFFileHdl_t file = nullptr;
  OMFDefObj_t sound = nullptr;
  OMFMobObj_t composition = nullptr;
  HostText fileName;
  run->hostResult = QVFileSpecCreateReplacement(&run->spec, &run->work);
  run->fileRefused = run->hostResult != kQVNoErr;
  // A file the host could not create is never opened by the toolkit.
  if (run->hostResult == kQVNoErr) {
    run->fileCreated = true;
    QVPlatformFileSpec platform{};
    run->hostResult = QVFileSpecGetFSSpec(&run->work, &platform);
    if (run->hostResult == kQVNoErr) {
      run->hostResult = QVFileSpecGetName(&run->spec, 0, fileName.out());
    }
    if (run->hostResult == kQVNoErr) {
      omfErr_t error = OMFBeginSession(&info, &session);
      if (error != OM_ERR_NONE) session = nullptr;
      if (error == OM_ERR_NONE) {
        error = OMFOpenFile(session, platform, &file);
        if (error != OM_ERR_NONE) file = nullptr;
      }
      if (error == OM_ERR_NONE) error = OMFSoundDatakindLookup(file, &sound);
      if (error == OM_ERR_NONE) error = OMFNewCompositionMob(file, fileName.get(), &composition);
      run->toolkitError = error;
    }
  }

  ExportContext context{};
  context.file = file;
  context.sound = sound;
  context.composition = composition;
  context.sequence = sequence;
  context.sampleRate = options->sampleRate;
  context.sampleSize = options->sampleSize;
  context.handleLength = options->handleLength;
  context.includeXFades = options->includeXFades;
  context.includeLevels = options->includeLevels;
  context.includePan = options->includePan;
  SequenceRate(sequence, &context.frameBase, &context.ntsc);
  context.trackLabel = trackLabel ? trackLabel.get() : "";
  context.unexportableSuffix = offlineSuffix ? offlineSuffix.get() : "";
  context.cutShortSuffix = cutShortSuffix ? cutShortSuffix.get() : "";
  context.missingSamples = missingSamples ? missingSamples.get() : "";
  context.progress = progress;

  const auto bytesPerSample = static_cast<std::size_t>(options->sampleSize / 8);
  context.sampleBufferSize =
      static_cast<std::size_t>(static_cast<int32_t>(options->sampleRate)) * bytesPerSample;
  QVRef<void> buffer(QVMemoryPtrCreate(context.sampleBufferSize, nullptr, 0, 0, -1));
  context.sampleBuffer = buffer.get();
  if (!buffer && run->hostResult == kQVNoErr) run->hostResult = kQVErrMemory;

  if (run->hostResult == kQVNoErr && run->toolkitError == OM_ERR_NONE) {
    QVTimecodeRec timecode{};
    run->hostResult = QVTimecodeGetForClip(sequence, nullptr, kQVTimecodeOfClip, &timecode, 0, 0);
    if (run->hostResult == kQVNoErr) {
      const bool drop =
          timecode.displayFormat == kQVTimecodeDrop || timecode.displayFormat == kQVTimecodeDrop60;
      run->toolkitError = OMFNewTimecodeTrack(file, &composition, timecode.frames,
                                              timecode.timeBase, timecode.ntsc, drop ? 1 : 0);
      context.composition = composition;
    }
  }
  if (run->hostResult == kQVNoErr && run->toolkitError == OM_ERR_NONE) {
    context.format = QVSoundFormatRec{1, static_cast<uint32_t>(options->sampleSize),
                                      static_cast<double>(options->sampleRate), 0};
    QVSoundMixer* mixer = nullptr;
    run->hostResult = QVSoundMixerCreate(nullptr, &mixer, &context.format, 0, 0, 0);
    context.mixer = mixer;
    if (run->hostResult == kQVNoErr && QVClipGetTrackCount(sequence, kTrackKindAudio) >= 1) {
      context.hostResult = kQVNoErr;
      context.toolkitError = OM_ERR_NONE;
      ExportAudioTracks(&context);
      run->hostResult = context.hostResult;
      run->toolkitError = context.toolkitError;
      run->silentClips = context.silentClips;
      run->silentClipNames = context.silentClipNames;
    }
    QVMemoryPtrRelease(mixer);
  }

  trackLabel.reset();
  offlineSuffix.reset();
  cutShortSuffix.reset();
  missingSamples.reset();
  buffer.reset();
  fileName.reset();
  HostText closing(QVResourceGetString(kStringClosing, gFile));
  QVProgressUpdate(progress, 0, closing ? closing.get() : "");
  if (file != nullptr) {
    const omfErr_t error = OMFCloseFile(file);
    if (run->toolkitError == OM_ERR_NONE) run->toolkitError = error;
  }
  if (session != nullptr) {
    const omfErr_t error = OMFEndSession(session);
    if (run->toolkitError == OM_ERR_NONE) run->toolkitError = error;
  }
  // A write the system refused is the host's own error, with the text of its cause: a full
  // disk, or the largest file the system lets this process write.
  if (run->toolkitError == OM_ERR_DISK_FULL || run->toolkitError == OM_ERR_FILE_TOO_LARGE) {
    const int32_t cause =
        run->toolkitError == OM_ERR_DISK_FULL ? kQVErrDiskFull : kQVErrFileTooLarge;
    run->toolkitError = OM_ERR_NONE;
    if (run->hostResult == kQVNoErr) {
      run->hostResult = cause;
      run->fileRefused = true;
    }
  }
  if (run->fileCreated && run->hostResult == kQVNoErr && run->toolkitError == OM_ERR_NONE) {
    QVFileSpecFlush(&run->work);
    run->hostResult = QVFileSpecCommitReplacement(&run->work, &run->spec);
    run->fileRefused = run->hostResult != kQVNoErr;
  }
  QVProgressClose(progress);
  // Only a whole file takes the chosen file's place.
  if (run->fileCreated && (run->hostResult != kQVNoErr || run->toolkitError != OM_ERR_NONE)) {
    QVDeleteFile(&run->work, 1);
  }
}

}  // namespace

int32_t RunOMFExport() {
  Run run;
  run.selection.reset(QVSelectionGet(1, 0, 1));
  if (!run.selection) return kQVErrGeneral;
  if (QVDictGetValueAtPath(run.selection.get(), run.sequence.out(), kQVTypeDict, "children", 1,
                           0) != kQVNoErr ||
      !run.sequence) {
    return kQVNoErr;
  }
  bool chosen = false;
  run.hostResult = PrepareRun(&run, &chosen);
  if (run.hostResult == kQVNoErr && chosen) WriteFile(&run);
  if (run.toolkitError != OM_ERR_NONE) {
    ShowToolkitAlert(run.toolkitError);
    return kQVErrCancelled;
  }
  if (run.hostResult == kQVNoErr && run.silentClips > 0) {
    ShowSilentClips(run.silentClips, run.silentClipNames);
  }
  // The host's alert of the code, naming the chosen file and the system's reason; the host then
  // shows none of its own.
  if (run.fileRefused) QVFileErrorAlert(run.hostResult, kErrorListExport, &run.spec);
  return run.hostResult;
}

int32_t EstimateExportSize(QVDictInt* sequence, const ExportOptions* options, int32_t progress,
                           double* estimate) {
  *estimate = kFirstEstimate;
  SampleClock clock{};
  SequenceRate(sequence, &clock.frameBase, &clock.ntsc);
  clock.rate = options->sampleRate;
  const int32_t tracks = QVClipGetTrackCount(sequence, kTrackKindAudio);
  for (int32_t i = 1; i <= tracks; ++i) {
    QVRef<QVDictInt> track(QVClipGetTrack(sequence, kTrackKindAudio, i));
    if (!track) continue;
    if (const int32_t err =
            EstimateTrack(sequence, track.get(), i, options, clock, progress, estimate))
      return err;
  }
  return kQVNoErr;
}

int32_t CheckExportSpace(double estimate, QVFileSpec* spec) {
  if (!(estimate > 0.0)) return kDruvanErrEmptySequence;
  if (estimate > kLargestFile) return kDruvanErrTooLarge;
  const auto freeSpace = static_cast<double>(QVCaptureGetFreeSpace(spec->platform.volume));
  double maximum = 0.0;
  unsigned char information[64] = {};
  if (QVFileSpecGetMaxFileSize(spec, information, &maximum) != kQVNoErr) {
    return kDruvanErrNoFileSize;
  }
  if (estimate > freeSpace) return kQVErrDiskFull;
  if (!(maximum > estimate)) return kDruvanErrNoFileSize;
  return kQVNoErr;
}

void FillProductInfo(OMFProductInfo* info) {
  std::memset(info, 0, sizeof *info);
  // This platform has no main-bundle version; the host's version resource gives it.
  if (void* vers = QVResourceGet(kVersType, 1, nullptr)) {
    if (QVMemoryPtrGetSize(vers) >= kVersBytes) {
      const auto* b = static_cast<const unsigned char*>(vers);
      info->major = b[3];
      info->minor = b[2];
      info->tertiary = b[0];
    }
    QVMemoryPtrRelease(vers);
  }
  const struct {
    int32_t id;
    char* field;
  } texts[] = {
      {kStringCompany, info->company},
      {kStringProduct, info->product},
      {kStringPlatform, info->platform},
  };
  for (const auto& t : texts) {
    HostText s(QVResourceGetString(t.id, gFile));
    if (s) CopyToField(t.field, sizeof info->company, s.get());
  }
  std::string version = std::to_string(info->major) + "." + std::to_string(info->minor);
  if (info->tertiary != 0) version += "." + std::to_string(info->tertiary);
  CopyToField(info->versionText, sizeof info->versionText, version.c_str());
}

void ProgressItemName(const char* name, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = '\0';
  if (name == nullptr) return;
  HostText text(QVStringCreate(0, name));
  if (!text) return;
  const int32_t length = QVStringGetCharCount(text.get());
  if (length > kProgressNameChars) {
    QVStringShorten(text.get(), length - kProgressNameChars, 1, 1);
  }
  QVStringCopyToBuffer(text.get(), buffer, static_cast<int32_t>(size - 1));
}
