// Letting go of a media file before it is rewritten in place, and pointing the clips that used
// it at the rewritten file afterwards; the frame of the commands that rewrite the selection's
// media files.
#include <string>
#include <vector>

#include "pulldown/tevrin_private.h"

namespace {

// These are the subtype values read under gSubTypeKey. Clips and master clips have their viewers
// closed here one by one, while sequences go through QVClipCloseViewers.
constexpr int32_t kSubtypeClip = 4;
constexpr int32_t kSubtypeMasterClip = 5;
constexpr int32_t kSubtypeSequence = 20;
// Each key slot of QVDictReadKeys takes 8 bytes, so the buffer holds count slots.
constexpr size_t kKeySlotBytes = 8;

// Closes the viewers recorded in the clip's "RUNTIME"/"viewers", each taken out of the list
// first. Nothing here is reported: a clip without viewers is simply detached.
void CloseClipViewers(QVDictInt* clip) {
  int32_t count = 0;
  QVDictKeySet* keySet = nullptr;
  // When no key set was opened there is nothing to close, so the function returns before
  // QVDictCloseKeys.
  if (QVDictOpenKeys(clip, &count, &keySet, "RUNTIME", "viewers", 0) != kQVNoErr) return;
  if (count > 0) {
    auto* slots = static_cast<QVDictKeyInfo*>(
        QVMemoryPtrCreate(static_cast<size_t>(count) * kKeySlotBytes, nullptr, 0, 0, -1));
    int32_t read = 0;
    if (slots != nullptr && QVDictReadKeys(keySet, slots, count, &read) == kQVNoErr) {
      // Only the slots the host filled are keys.
      for (int32_t i = 0; i < read && i < count; ++i) {
        const int32_t key = slots[i].key;
        void* viewer = nullptr;
        if (QVDictGetValueAtPath(clip, &viewer, kQVTypeHandler, "RUNTIME", "viewers", key, 0) !=
                kQVNoErr ||
            viewer == nullptr) {
          continue;
        }
        QVDictRemoveAtPath(clip, 0, "RUNTIME", "viewers", key, 0);
        // The first field of a viewer is its handler proc. The handler is sent the close message
        // before the viewer's memory is released.
        const QVHandlerProc handler = *static_cast<QVHandlerProc*>(viewer);
        if (handler != nullptr) handler(kQVMsgOpenClass, kQVMsgClose, nullptr, viewer);
        QVMemoryPtrRelease(viewer);
      }
    }
    QVMemoryPtrRelease(slots);
  }
  QVDictCloseKeys(keySet);
}

// A clip without a name gives an empty string. The host string is released once it has been
// copied.
std::string NameOf(QVDictInt* clip) {
  char* name = nullptr;
  QVDictGetValue(clip, &name, kQVTypeString, "name");
  std::string text = name != nullptr ? name : "";
  QVMemoryPtrRelease(name);
  return text;
}

void Report(QVDictInt* clip, const char* call, int32_t err) {
  QVCoreDebugText(1, "PUReconnectClips: %s of \"%s\" failed with err=%d", call,
                  NameOf(clip).c_str(), static_cast<int>(err));
}

// The items of a sequence one by one: one failed item leaves the others reconnected. Answers
// the last failure, or 0.
int32_t ReconnectSequence(QVDictInt* sequence, QVDictInt* items, int32_t count,
                          QVFileRec* newFile) {
  // Item specs are keyed 1 through count. A spec that cannot be read is reported like a failed
  // replacement, and the loop goes on to the next item.
  int32_t result = kQVNoErr;
  for (int32_t k = 1; k <= count; ++k) {
    QVItemSpec spec{};
    int32_t err = QVDictGetValue(items, &spec, kQVTypeItemSpec, k);
    if (err == kQVNoErr) err = QVClipItemReplaceSource(sequence, &spec, newFile, 0);
    if (err != kQVNoErr) {
      Report(sequence, "QVClipItemReplaceSource", err);
      result = err;
    }
  }
  return result;
}

// A master clip's items in one call, with a table of sources as long as its item list.
int32_t ReconnectMasterClip(QVDictInt* clip, QVListRecord* items, int32_t count,
                            QVFileRec* newFile) {
  // A null element array is treated as an allocation failure, and nothing is replaced.
  QVRef<void> specs(QVListGetElementArray(items));
  if (!specs) return kQVErrMemory;
  // One source per item spec, every one of them the rewritten file.
  const std::vector<QVFileRec*> sources(static_cast<size_t>(count), newFile);
  const int32_t err = QVClipReplaceItemSources(
      clip, sources.data(), static_cast<const QVItemSpec*>(specs.get()), count, 0);
  if (err != kQVNoErr) Report(clip, "QVClipReplaceItemSources", err);
  return err;
}

// One clip entry of a rewritten file; answers the failure it met, or 0.
int32_t ReconnectClipEntry(QVDictInt* fileEntry, int32_t index, QVFileRec* newFile) {
  QVRef<QVDictInt> clip;
  QVRef<QVDictInt> items;
  int32_t subtype = 0;
  int32_t err =
      QVDictGetValueAtPath(fileEntry, clip.out(), kQVTypeDict, gClipArrayKey, index, gClipKey, 0);
  if (err == kQVNoErr) err = QVDictGetValue(clip.get(), &subtype, kQVTypeInt32, gSubTypeKey);
  if (err == kQVNoErr) {
    err = QVDictGetValueAtPath(fileEntry, items.out(), kQVTypeDict, gClipArrayKey, index,
                               gItemArrayKey, 0);
  }
  QVRef<QVListRecord> list;
  if (err == kQVNoErr) err = QVDictGetList(items.get(), 0, list.out());
  // The first failed read is reported and returned, and no clip items are touched.
  if (err != kQVNoErr) {
    Report(clip.get(), "reading the clip entry", err);
    return err;
  }
  const int32_t count = QVListGetCount(list.get());
  if (count <= 0) {
    Report(clip.get(), "an entry without items", kQVErrGeneral);
    return kQVErrGeneral;
  }
  // A sequence is replaced item by item, so one bad item spares the rest. Every other subtype is
  // replaced in a single call.
  if (subtype == kSubtypeSequence)
    return ReconnectSequence(clip.get(), items.get(), count, newFile);
  return ReconnectMasterClip(clip.get(), list.get(), count, newFile);
}

}  // namespace

// Every clip of the entry is detached from the file and has its file references released, and then
// the file's readers are closed. A missing clip array counts as zero clips, but the readers are
// still closed. A clip that cannot be read ends the loop with its error, leaving the clips before
// it released and the readers open.
int32_t ReleaseClipRefences(QVFileRec* file, QVDictInt* fileEntry, QVDictInt*) {
  if (file == nullptr || fileEntry == nullptr) return kQVErrBadArgument;
  int32_t count = 0;
  if (QVDictCountAtPath(fileEntry, 0, &count, gClipArrayKey, 0) != kQVNoErr) count = 0;
  for (int32_t i = 1; i <= count; ++i) {
    QVRef<QVDictInt> clip;
    if (const int32_t err = QVDictGetValueAtPath(fileEntry, clip.out(), kQVTypeDict, gClipArrayKey,
                                                 i, gClipKey, 0)) {
      return err;
    }
    int32_t subtype = 0;
    if (const int32_t err = QVDictGetValue(clip.get(), &subtype, kQVTypeInt32, gSubTypeKey)) {
      return err;
    }
    if (subtype == kSubtypeClip || subtype == kSubtypeMasterClip) {
      CloseClipViewers(clip.get());
    } else if (subtype == kSubtypeSequence) {
      QVClipCloseViewers(clip.get());
    }
    // The file is passed as a one-element array.
    QVReaderDetachFile(clip.get(), &file, 1, 0);
    QVClipReleaseFileRefs2(clip.get());
    QVClipReleaseFileRefs(clip.get());
  }
  QVFileRecCloseReaders(file, 0, 0);
  return kQVNoErr;
}

// The spec is read first, the readers are closed, and then the file is readied for writing. The
// outputs are filled only after all three steps succeed.
int32_t PrepareMediaFileForProcessing(QVFileRec* file, QVFileSpec* specOut,
                                      QVPlatformFileSpec* fsSpecOut) {
  if (file == nullptr) return kQVErrBadArgument;
  QVFileSpec spec{};
  // A spec that could not be read is never handed back as if it named the file.
  if (const int32_t err = QVFileRecGetFileSpec(file, &spec)) return err;
  QVFileRecCloseReaders(file, 0, 0);
  if (const int32_t err = QVFileRecPrepareForWrite(file, 1, 1)) return err;
  if (specOut != nullptr) *specOut = spec;
  if (fsSpecOut != nullptr) QVFileSpecGetFSSpec(&spec, fsSpecOut);
  return kQVNoErr;
}

// Every replacement runs between QVClipAdjustBegin and QVClipAdjustEnd. The end call receives the
// last failure met, or kQVNoErr.
void PUReconnectClips(QVDictInt* clipRefs, QVDictInt*) {
  QVClipAdjustBegin(0, 0, 0);
  int32_t result = kQVNoErr;
  int32_t count = 0;
  // A null clipRefs gives zero entries, but the begin and end calls still pair up.
  if (clipRefs != nullptr && QVDictCountAtPath(clipRefs, 0, &count, 0) != kQVNoErr) count = 0;
  for (int32_t i = 1; i <= count; ++i) {
    QVRef<QVDictInt> entry;
    if (const int32_t err = QVDictGetValue(clipRefs, entry.out(), kQVTypeDict, i)) {
      QVCoreDebugText(1, "PUReconnectClips: file entry %d unreadable, err=%d", static_cast<int>(i),
                      static_cast<int>(err));
      result = err;
      continue;
    }
    // A file that was not rewritten keeps its clips as they are.
    QVRef<QVFileRec> newFile;
    if (QVDictGetValue(entry.get(), newFile.out(), kQVTypeFileRec, "newFile") != kQVNoErr ||
        !newFile) {
      continue;
    }
    int32_t clips = 0;
    if (QVDictCountAtPath(entry.get(), 0, &clips, gClipArrayKey, 0) != kQVNoErr) clips = 0;
    for (int32_t j = 1; j <= clips; ++j) {
      // A failed clip entry is recorded but does not stop the remaining entries.
      if (const int32_t err = ReconnectClipEntry(entry.get(), j, newFile.get())) result = err;
    }
  }
  QVClipAdjustEnd(result);
}

// The file is set into search and the list is searched for a matching element. Null inputs or a
// file that is not found answer kQVNoErr and leave entry untouched.
int32_t PUFindFileEntry(QVDictInt* clipRefs, QVListRecord* entries, QVDictInt* search,
                        QVFileRec* file, QVRef<QVDictInt>* entry) {
  if (clipRefs == nullptr || entries == nullptr) return kQVNoErr;
  if (const int32_t err = QVDictSetValue(search, &file, kQVTypeFileRec, gFileKey)) return err;
  int32_t index = 0;
  const int32_t found = QVListFindElement(entries, &search, &index);
  if (found == kQVErrAbsent) return kQVNoErr;
  if (found != kQVNoErr) return found;
  // The list index is used as the clipRefs key, so both must hold the entries in the same order.
  return QVDictGetValue(clipRefs, entry->out(), kQVTypeDict, index);
}

// Success or an unconfirmed write stores the new file, if there is one. Any other outcome is
// stored as fileErrorCode. If the file changed on disk anyway, a record freshly made from its spec
// becomes newFile so its clips follow what is there now. If that record cannot be made, only the
// error code is kept.
int32_t PURecordRewriteOutcome(QVDictInt* entry, QVFileRec* file, int32_t outcome,
                               QVFileRec* newFile) {
  if (outcome == kQVNoErr || outcome == kPUWriteUnconfirmed) {
    return newFile != nullptr ? QVDictSetValue(entry, &newFile, kQVTypeFileRec, "newFile")
                              : kQVNoErr;
  }
  if (const int32_t err = QVDictSetValue(entry, &outcome, kQVTypeInt32, "fileErrorCode"))
    return err;
  if (QVFileRecHasChanged(file, 0) != 1) return kQVNoErr;
  QVFileSpec spec{};
  QVRef<QVFileRec> now;
  if (QVFileRecGetFileSpec(file, &spec) != kQVNoErr ||
      QVFileRecFromFileSpec(&spec, nullptr, 0, now.out()) != kQVNoErr)
    return kQVNoErr;
  QVFileRec* record = now.get();
  return QVDictSetValue(entry, &record, kQVTypeFileRec, "newFile");
}

int32_t PURunOnSelectedFiles(int32_t (*body)(SelectedFiles* selected)) {
  SelectedFiles s;
  // The options are created before the selection is checked, and a missing selection wins over a
  // failed allocation.
  s.options.reset(QVDictCreate(0));
  QVRef<QVDictInt> selection(GetMenuCommandSelection());
  if (!selection) return kQVErrBadArgument;
  if (!s.options) return kQVErrMemory;
  {
    QVDictInt* list = nullptr;
    QVDictInt* offline = nullptr;
    const int32_t err = PUGetMediaFilesFromClips(selection.get(), &list, &offline);
    // Both dictionaries are owned by s even when the call fails, so they are released on the early
    // return.
    s.files.reset(list);
    s.offline.reset(offline);
    if (err != kQVNoErr) return err;
  }
  const int32_t answer = body(&s);
  // Clips are reconnected only when the body built clipRefs and left remaining above zero. The
  // body's answer is returned whatever the reconnection does.
  if (s.clipRefs && s.files && s.remaining > 0) PUReconnectClips(s.clipRefs.get(), s.options.get());
  return answer;
}
