// Command 9059: the media files of the selection that carry advanced pulldown are rewritten in
// place at 23.976 fps and the clips that use them reconnected; the user is told which files
// were left out, and which could not be rewritten.
#include <cstdint>

#include "pulldown/tevrin_private.h"

namespace {

constexpr int32_t kStringAlertTitle = 8200;
constexpr int32_t kStringSequenceWarning = 8201;
constexpr int32_t kStringSomeDropped = 8202;
constexpr int32_t kStringAllDropped = 8203;
constexpr int32_t kStringNoFiles = 8204;
constexpr int32_t kStringFailedFiles = 8218;
constexpr int32_t kStringUnconfirmedFiles = 8219;
constexpr int32_t kStringNotInPlace = 8234;
constexpr int32_t kStringRemovingFiles = 8212;
constexpr int32_t kReportRewriteFailed = 8226;
constexpr int32_t kReportRewriteUnconfirmed = 8227;
constexpr int32_t kAlertCancelButton = 2;
constexpr int32_t kMethodInPlace = 1;
// Written by the options dialog for "Write new media files to a folder", which the removal does
// not do.
constexpr int32_t kMethodNewMedia = 2;
constexpr uint32_t kClipWalkFlags = 13;

// An alert titled by the command: the given text, else the string textId. 0 accepted, 54
// cancelled, 2 when a text is missing.
int32_t ShowAlert(int32_t style, const char* text, int32_t textId) {
  QVRef<char> title(QVResourceGetString(kStringAlertTitle, gFile));
  QVRef<char> fallback;
  if (text == nullptr) {
    fallback.reset(QVResourceGetString(textId, gFile));
    text = fallback.get();
  }
  if (!title || text == nullptr) return kQVErrMemory;
  return QVAlertShow(0, style, title.get(), text) == kAlertCancelButton ? kQVErrCancelled
                                                                        : kQVNoErr;
}

// The number of files left in the list; 0 for none.
int32_t CountFiles(QVDictInt* files) {
  int32_t count = 0;
  if (files == nullptr || QVDictCountAtPath(files, 0, &count, 0) != kQVNoErr) return 0;
  return count;
}

// The removal method the user chose in the options dialog, which keeps it in the preferences,
// stored in the command's options; in place when no method was ever chosen. A method that
// cannot be read is a failure: a file must never be rewritten in place against what was chosen.
int32_t TakeChosenMethod(QVDictInt* options, int32_t* method) {
  *method = kMethodInPlace;
  const int32_t err =
      QVDictGetValueAtPath(-1, method, kQVTypeInt32, "prefs", "removalOptions", "removalMethod", 0);
  if (err != kQVNoErr && err != kQVErrAbsent) return err;
  if (err == kQVErrAbsent) *method = kMethodInPlace;
  return QVDictSetValue(options, method, kQVTypeInt32, gRemovalMethodKey);
}

// One file of the driver's loop: released, rewritten and its outcome recorded in its entry.
// Answers the rewrite's code; *stop is set by a failure that must end the loop.
int32_t RemoveFromFile(QVFileRec* file, QVDictInt* entry, QVDictInt* options, int32_t method,
                       int32_t* stop) {
  if (method != kMethodInPlace) return kQVNoErr;
  QVRef<QVFileRec> newFile;
  int32_t result = entry != nullptr ? ReleaseClipRefences(file, entry, options) : kQVNoErr;
  if (result == kQVNoErr) result = PFPRemovePulldownFromFile(file, newFile.out());
  if (entry != nullptr) *stop = PURecordRewriteOutcome(entry, file, result, newFile.get());
  return result;
}

// Adds the file's line of the text lineId to *lines.
int32_t AddFileLine(QVFileRec* file, int32_t lineId, QVRef<char>* lines) {
  QVRef<char> line;
  // A file that cannot be named still leaves the others their lines.
  if (BuildErrorReportString(file, lineId, 0.0, line.out()) != kQVNoErr) return kQVNoErr;
  char* text = lines->release();
  const int32_t err = PUAppendReportLine(&text, line.get());
  lines->reset(text);
  return err;
}

// Files named one line each under the text headerId: those that could not be rewritten, or
// those rewritten whose writing the disk did not confirm.
int32_t ShowFiles(int32_t headerId, const char* lines) {
  QVRef<char> text(QVResourceGetString(headerId, gFile));
  if (!text) return kQVErrMemory;
  char* all = text.release();
  const int32_t err = PUAppendReportLine(&all, lines);
  text.reset(all);
  if (err != kQVNoErr) return err;
  return ShowAlert(kQVAlertError, text.get(), 0);
}

}  // namespace

void EligibilityFlags::Write(uint8_t* codecFlag, uint8_t* packFlag, uint8_t* cadenceFlag,
                             uint8_t* removedFlag, uint8_t* noneLeftFlag) const {
  if (codecFlag != nullptr) *codecFlag = codec;
  if (packFlag != nullptr) *packFlag = pack;
  if (cadenceFlag != nullptr) *cadenceFlag = cadence;
  if (removedFlag != nullptr) *removedFlag = removed;
  if (noneLeftFlag != nullptr) *noneLeftFlag = noneLeft;
}

int32_t PDDisplayClipSelectionWarning(int32_t remaining, uint8_t, uint8_t, uint8_t, char* report) {
  return ShowAlert(kQVAlertWarning, report, remaining > 0 ? kStringSomeDropped : kStringAllDropped);
}

int32_t PDDisplayNoFilesWarning(char* report) {
  return ShowAlert(kQVAlertError, report, kStringNoFiles);
}

int32_t PDDisplaySequenceWarning() {
  return ShowAlert(kQVAlertWarning, nullptr, kStringSequenceWarning);
}

int32_t PFPRemovePulldownFromFiles(QVDictInt* files, QVDictInt* clipRefs, QVDictInt* options) {
  if (files == nullptr || options == nullptr) return kQVErrBadArgument;
  int32_t method = kMethodInPlace;
  if (QVDictGetValue(options, &method, kQVTypeInt32, gRemovalMethodKey) != kQVNoErr)
    method = kMethodInPlace;
  QVRef<QVDictInt> search(QVDictCreate(0));
  if (!search) return kQVErrMemory;
  QVRef<QVListRecord> entries;
  if (clipRefs != nullptr) {
    if (const int32_t err = QVDictGetList(clipRefs, 0, entries.out())) return err;
  }
  if (method == kMethodNewMedia) return kQVErrCancelled;
  const int32_t count = CountFiles(files);
  if (count <= 0) return kQVNoErr;
  int32_t progress = 0;
  if (QVRef<char> title(QVResourceGetString(kStringRemovingFiles, gFile)); title)
    progress = QVProgressOpen(title.get(), count, 0, kQVProgressCancelButton, 0, 1);

  int32_t result = kQVNoErr;
  bool rewritten = false;
  QVRef<char> failed;
  QVRef<char> unconfirmed;
  for (int32_t i = 1; i <= count && result == kQVNoErr; ++i) {
    QVRef<QVFileRec> file;
    if ((result = QVDictGetValue(files, file.out(), kQVTypeFileRec, i)) != kQVNoErr) break;
    QVRef<QVDictInt> entry;
    if ((result = PUFindFileEntry(clipRefs, entries.get(), search.get(), file.get(), &entry)) !=
        kQVNoErr)
      break;
    int32_t stop = kQVNoErr;
    const int32_t outcome = RemoveFromFile(file.get(), entry.get(), options, method, &stop);
    if (outcome == kQVErrCancelled) {
      result = kQVErrCancelled;
      break;
    }
    if ((outcome == kQVNoErr || outcome == kPUWriteUnconfirmed) && method == kMethodInPlace)
      rewritten = true;
    if (outcome == kPUWriteUnconfirmed) {
      QVCoreDebugText(1, "PFPRemovePulldownFromFiles: file %d rewritten, its flush failed",
                      static_cast<int>(i));
      const int32_t err = AddFileLine(file.get(), kReportRewriteUnconfirmed, &unconfirmed);
      stop = stop != kQVNoErr ? stop : err;
    } else if (outcome != kQVNoErr) {
      // The other files go on; the user is told which ones failed once the loop ends.
      QVCoreDebugText(1, "PFPRemovePulldownFromFiles: file %d failed with err=%d",
                      static_cast<int>(i), static_cast<int>(outcome));
      // A file that cannot be written says so; any other failure is the rewrite's own.
      const bool writable = outcome != kQVErrFileAccess && PUFileOpensForWriting(file.get());
      const int32_t err =
          AddFileLine(file.get(), writable ? kReportRewriteFailed : kReportNotWritable, &failed);
      stop = stop != kQVNoErr ? stop : err;
    }
    if ((result = stop) != kQVNoErr) break;
    if (progress != 0 && QVProgressUpdate(progress, i, nullptr) == kQVErrCancelled)
      result = kQVErrCancelled;
  }
  if (progress != 0) QVProgressClose(progress);
  if (failed) ShowFiles(kStringFailedFiles, failed.get());
  if (unconfirmed) ShowFiles(kStringUnconfirmedFiles, unconfirmed.get());
  // Files already rewritten stay so and their clips are reconnected: the command's changes
  // must then be kept, cancelled or not. None rewritten and some failed: the command failed.
  if (rewritten) return kQVNoErr;
  return result == kQVNoErr && failed ? kQVErrGeneral : result;
}

int32_t RemovePulldownFromClips(QVDictInt*) {
  return PURunOnSelectedFiles([](SelectedFiles* s) -> int32_t {
    int32_t method = kMethodInPlace;
    if (const int32_t err = TakeChosenMethod(s->options.get(), &method)) return err;
    // The user chose to keep the media files as they are (or a method this command does not
    // know): no file is checked or rewritten, and the user is told why nothing was done.
    if (method != kMethodInPlace) {
      const int32_t err = ShowAlert(kQVAlertError, nullptr, kStringNotInPlace);
      return err != kQVNoErr && err != kQVErrCancelled ? err : kQVErrGeneral;
    }
    QVRef<char> report;
    EligibilityFlags flags;
    int32_t result = kQVNoErr;
    if (s->files) {
      uint8_t codec = 0, pack = 0, cadence = 0, removed = 0, noneLeft = 0;
      result = PURemoveNonPanaDVMediaFiles(s->files.get(), &codec, &pack, &cadence, &removed,
                                           &noneLeft, report.out());
      flags = EligibilityFlags{codec != 0, pack != 0, cadence != 0, removed != 0, noneLeft != 0};
    }
    // Offline files are left out with a line each, as the files dropped for their media are.
    if (result == kQVNoErr && s->offline) {
      char* text = report.release();
      result = PUAppendFileLines(s->offline.get(), kReportOfflineFile, &text);
      report.reset(text);
      flags.removed = flags.removed || QVDictGetItemCount(s->offline.get()) > 0;
    }
    s->remaining = CountFiles(s->files.get());
    if (result == kQVNoErr && s->remaining > 0 &&
        (flags.codec || flags.pack || flags.cadence || flags.removed)) {
      result = PDDisplayClipSelectionWarning(s->remaining, flags.codec, flags.pack, flags.cadence,
                                             report.get());
    }
    if (result == kQVNoErr && s->remaining > 0) {
      QVDictInt* list = nullptr;
      result = PUFindClipsReferencingFiles(s->files.get(), &list, kClipWalkFlags);
      s->clipRefs.reset(list);
    }
    if (result == kQVNoErr && CountFiles(s->clipRefs.get()) == 0) {
      result = PDDisplayNoFilesWarning(report.get());
      // The user was told why nothing could be done: the command made nothing and failed.
      if (result == kQVNoErr) result = kQVErrGeneral;
    }
    if (result == kQVNoErr && s->remaining > 0)
      result = PFPRemovePulldownFromFiles(s->files.get(), s->clipRefs.get(), s->options.get());
    return result;
  });
}
