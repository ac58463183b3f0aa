// The media files of a selection (each once) and, for those files, the clips and sequences of
// every open project that use them, with the items that do.
#include <cstdint>

#include "pulldown/tevrin_private.h"

namespace {

constexpr int32_t kSubtypeProject = 3;
constexpr int32_t kSubtypeBin = 19;
constexpr int32_t kSubtypeClip = 4;
constexpr int32_t kSubtypeMasterClip = 5;
constexpr int32_t kSubtypeSequence = 20;
constexpr int32_t kFileSpecFile = 1;
constexpr int32_t kListCapacity = 10;
constexpr uint32_t kTraceMask = 0x10000;
constexpr uint32_t kTraceCode = 0x88ca6c00U;

// Gives a list node's host list its compare procedure.
int32_t SetCompare(QVDictInt* list, QVCompareProc compare) {
  QVRef<QVListRecord> host;
  if (const int32_t err = QVDictGetList(list, 0, host.out())) return err;
  const QVListSortInfo info{compare, nullptr, 1};
  return QVListSetSortInfo(host.get(), &info);
}

// A new list node of the element type whose host list finds with compare; none when out of
// memory.
QVDictInt* NewSortedList(QVValueType elementType, QVCompareProc compare) {
  QVRef<QVDictInt> list(QVDictCreateList(elementType, kListCapacity, 0));
  if (!list || SetCompare(list.get(), compare) != kQVNoErr) return nullptr;
  return list.release();
}

// Finds key in the list node's host list: 0 and its 1-based index, 34 when absent.
int32_t FindInList(QVDictInt* list, const void* key, int32_t* index) {
  QVRef<QVListRecord> host;
  if (const int32_t err = QVDictGetList(list, 0, host.out())) return err;
  return QVListFindElement(host.get(), key, index);
}

// The item's file, or none when it has no file; a read that fails otherwise (memory running
// out) is an error, never taken for an item without media.
int32_t ReadFile(QVDictInt* item, QVRef<QVFileRec>* file) {
  const int32_t err = QVDictGetValue(item, file->out(), kQVTypeFileRec, gFileKey);
  if (err == kQVErrAbsent) return kQVNoErr;
  return err;
}

// A still item without a frame offset names no frame of its file to rewrite.
bool IsStillWithoutOffset(QVDictInt* item) {
  uint8_t still = 0;
  const bool flagged = QVDictGetValue(item, nullptr, kQVTypeFlag, "still") == kQVNoErr ||
                       (QVDictGetValue(item, &still, kQVTypeBool, "still") == kQVNoErr && still);
  return flagged && QVDictGetValue(item, nullptr, kQVTypeFlag, "stillFrameOffset") == kQVErrAbsent;
}

// The lists a walk of the selection fills: the media files to rewrite and, when asked for, the
// offline ones, which cannot be.
struct Gathered {
  QVDictInt** files;
  QVDictInt** offline;  // none: offline files are passed over
};

// Appends file to *list (made when null) unless it is there already.
int32_t AddOnce(QVFileRec* file, QVDictInt** list) {
  if (*list == nullptr) {
    *list = NewSortedList(kQVTypeFileRec, CompareDictRefs);
    if (*list == nullptr) return kQVErrMemory;
  }
  int32_t index = 0;
  const int32_t found = FindInList(*list, &file, &index);
  if (found == kQVNoErr) return kQVNoErr;
  if (found != kQVErrAbsent) return found;
  return QVDictSetValue(*list, &file, kQVTypeFileRec, -1);
}

// The first item of a clip's track: its file joins the list unless it is skipped; an offline
// file joins the offline list.
int32_t AddFileOfItem(QVDictInt* item, const Gathered& g) {
  int32_t type = 0;
  if (const int32_t err = QVDictGetValue(item, &type, kQVTypeInt32, gTypeKey)) return err;
  const bool skipped = IsStillWithoutOffset(item);
  QVRef<QVFileRec> file;
  if (const int32_t err = ReadFile(item, &file)) return err;
  if (!file) return kQVNoErr;
  QVFileSpec spec{};
  if (const int32_t err = QVFileRecGetFileSpec(file.get(), &spec)) return err;
  if (skipped) return kQVNoErr;
  if (spec.kind == kQVFileSpecOffline && g.offline != nullptr)
    return AddOnce(file.get(), g.offline);
  if (spec.kind != kFileSpecFile) return kQVNoErr;
  return AddOnce(file.get(), g.files);
}

int32_t FilesOfClip(QVDictInt* clip, const Gathered& g) {
  for (const int32_t kind : {kQVTrackVideo, kQVTrackAudio}) {
    const int32_t tracks = QVClipGetTrackCount(clip, kind);
    for (int32_t t = 1; t <= tracks; ++t) {
      QVRef<QVDictInt> track(QVClipGetTrack(clip, kind, t));
      if (!track) continue;
      QVRef<QVDictInt> item(QVTrackGetItem(track.get(), 1));
      if (!item) continue;
      if (const int32_t err = AddFileOfItem(item.get(), g)) return err;
    }
  }
  return kQVNoErr;
}

int32_t FilesOfNode(QVDictInt* node, const Gathered& g);

int32_t FilesOfChildren(QVDictInt* node, const Gathered& g) {
  int32_t count = 0;
  if (const int32_t err = QVDictCountAtPath(node, 0, &count, gChildrenKey, 0)) return err;
  for (int32_t i = 1; i <= count; ++i) {
    QVRef<QVDictInt> child;
    if (const int32_t err =
            QVDictGetValueAtPath(node, child.out(), kQVTypeDict, gChildrenKey, i, 0))
      return err;
    if (const int32_t err = FilesOfNode(child.get(), g)) return err;
  }
  return kQVNoErr;
}

// The entry of list whose value under key is the same as in search; made (and appended) from
// search when there is none. *entry is a new reference.
int32_t FindOrAppend(QVDictInt* list, QVDictInt* search, QVDictInt** entry, bool* made) {
  int32_t index = 0;
  const int32_t found = FindInList(list, &search, &index);
  if (found == kQVNoErr) {
    *made = false;
    return QVDictGetValue(list, entry, kQVTypeDict, index);
  }
  if (found != kQVErrAbsent) return found;
  *made = true;
  *entry = static_cast<QVDictInt*>(QVMemoryPtrUse(search));
  return kQVNoErr;
}

// The file entry of the clip-reference list for file, made with its empty "clipArray" when new.
int32_t FileEntryFor(QVDictInt* references, QVFileRec* file, QVDictInt** entry) {
  QVRef<QVDictInt> search(QVDictCreate(2));
  if (!search) return kQVErrMemory;
  if (const int32_t err = QVDictSetValue(search.get(), &file, kQVTypeFileRec, gFileKey)) return err;
  bool made = false;
  if (const int32_t err = FindOrAppend(references, search.get(), entry, &made)) return err;
  if (!made) return kQVNoErr;
  QVRef<QVDictInt> clips;
  int32_t err =
      QVDictCreateListAtPath(*entry, clips.out(), kQVTypeDict, kListCapacity, gClipArrayKey, 0);
  if (err == kQVNoErr) err = SetCompare(clips.get(), ClipArraySortProc);
  if (err == kQVNoErr) err = QVDictSetValue(references, entry, kQVTypeDict, -1);
  return err;
}

// The clip entry of the file entry for container, made with its empty "itemArray" when new.
int32_t ClipEntryFor(QVDictInt* fileEntry, QVDictInt* container, QVDictInt** entry) {
  QVRef<QVDictInt> clips;
  if (const int32_t err = QVDictGetValue(fileEntry, clips.out(), kQVTypeDict, gClipArrayKey))
    return err;
  QVRef<QVDictInt> search(QVDictCreate(2));
  if (!search) return kQVErrMemory;
  if (const int32_t err = QVDictSetValue(search.get(), &container, kQVTypeDict, gClipKey))
    return err;
  bool made = false;
  if (const int32_t err = FindOrAppend(clips.get(), search.get(), entry, &made)) return err;
  if (!made) return kQVNoErr;
  QVRef<QVDictInt> items;
  int32_t err =
      QVDictCreateListAtPath(*entry, items.out(), kQVTypeItemSpec, kListCapacity, gItemArrayKey, 0);
  if (err == kQVNoErr) err = SetCompare(items.get(), CompareItemRefs);
  if (err == kQVNoErr) {
    err = QVDictSetValueAtPath(fileEntry, entry, kQVTypeDict, gClipArrayKey, -1, 0);
  }
  return err;
}

}  // namespace

int32_t CompareIdentities(const void* a, const void* b) {
  const auto x = reinterpret_cast<uintptr_t>(a);
  const auto y = reinterpret_cast<uintptr_t>(b);
  return x == y ? 0 : (x < y ? -1 : 1);
}

int32_t CompareDictRefs(const void* a, const void* b, void*) {
  return CompareIdentities(*static_cast<void* const*>(a), *static_cast<void* const*>(b));
}

int32_t FileListArraySortProc(const void* a, const void* b, void*) {
  QVTraceEvent("FileListArraySortProc", 1, kTraceMask, 0, kTraceCode, 0);
  QVRef<QVFileRec> first;
  QVRef<QVFileRec> second;
  QVDictGetValue(*static_cast<QVDictInt* const*>(a), first.out(), kQVTypeFileRec, gFileKey);
  QVDictGetValue(*static_cast<QVDictInt* const*>(b), second.out(), kQVTypeFileRec, gFileKey);
  const int32_t order = CompareIdentities(first.get(), second.get());
  QVTraceEvent("FileListArraySortProc", 3, kTraceMask, 0, kTraceCode, 0);
  return order;
}

int32_t ClipArraySortProc(const void* a, const void* b, void*) {
  QVRef<QVDictInt> first;
  QVRef<QVDictInt> second;
  if (QVDictGetValue(*static_cast<QVDictInt* const*>(a), first.out(), kQVTypeDict, gClipKey) !=
          kQVNoErr ||
      QVDictGetValue(*static_cast<QVDictInt* const*>(b), second.out(), kQVTypeDict, gClipKey) !=
          kQVNoErr) {
    return -1;
  }
  return CompareIdentities(first.get(), second.get());
}

int32_t CompareItemRefs(const void* a, const void* b, void*) {
  if (a == nullptr || b == nullptr) return -1;
  const auto* x = static_cast<const QVItemSpec*>(a);
  const auto* y = static_cast<const QVItemSpec*>(b);
  if (x->kind != y->kind) return x->kind < y->kind ? -1 : 1;
  if (x->track != y->track) return x->track < y->track ? -1 : 1;
  if (x->index != y->index) return x->index < y->index ? -1 : 1;
  return 0;
}

namespace {

int32_t FilesOfNode(QVDictInt* node, const Gathered& g) {
  if (node == nullptr) return kQVErrBadArgument;
  int32_t subtype = 0;
  if (const int32_t err = QVDictGetValue(node, &subtype, kQVTypeInt32, gSubTypeKey)) return err;
  switch (subtype) {
    case kSubtypeProject:
    case kSubtypeBin:
      return FilesOfChildren(node, g);
    case kSubtypeClip:
    case kSubtypeMasterClip:
      return FilesOfClip(node, g);
    default:
      return kQVNoErr;
  }
}

}  // namespace

int32_t PUGetMediaFilesFromClips(QVDictInt* node, QVDictInt** files) {
  if (node == nullptr || files == nullptr) return kQVErrBadArgument;
  return FilesOfNode(node, Gathered{files, nullptr});
}

int32_t PUGetMediaFilesFromClips(QVDictInt* node, QVDictInt** files, QVDictInt** offline) {
  if (node == nullptr || files == nullptr || offline == nullptr) return kQVErrBadArgument;
  return FilesOfNode(node, Gathered{files, offline});
}

int32_t PUFindClipsReferencingFiles(QVDictInt* files, QVDictInt** result, uint32_t flags) {
  if (files == nullptr || result == nullptr) return kQVErrBadArgument;
  ClipReferenceContext context{files, result, flags};
  return QVClipIterateProjects(0, ClipsReferencingFilesProc, &context, 28);
}

int32_t PUFindClipsReferencingFile(QVFileRec* file, QVDictInt** result, uint32_t flags) {
  if (file == nullptr) return kQVErrBadArgument;
  QVRef<QVDictInt> files(NewSortedList(kQVTypeFileRec, CompareDictRefs));
  if (!files) return kQVErrMemory;
  if (const int32_t err = QVDictSetValue(files.get(), &file, kQVTypeFileRec, -1)) return err;
  return PUFindClipsReferencingFiles(files.get(), result, flags);
}

int32_t ClipsReferencingFilesProc(QVDictInt* entry, void* context, int32_t kind) {
  if (kind != kSubtypeClip && kind != kSubtypeMasterClip && kind != kSubtypeSequence) {
    return kQVNoErr;
  }
  return QVClipIterateItems(entry, CollectClipReferencesProc, context, 0, 0, 16);
}

int32_t CollectClipReferencesProc(QVDictInt*, void* context, ItemIterateInfoRec* state) {
  auto* c = static_cast<ClipReferenceContext*>(context);
  if (state == nullptr || state->position.container == nullptr || c == nullptr ||
      c->files == nullptr || c->result == nullptr) {
    return kQVErrBadArgument;
  }
  QVDictInt* container = state->position.container;
  const QVItemSpec spec = state->position.spec;
  QVRef<QVDictInt> item(QVClipGetItemAtSpec(container, &spec));
  if (!item) return kQVErrBadArgument;
  QVRef<QVListRecord> files;
  if (const int32_t err = QVDictGetList(c->files, 0, files.out())) return err;
  int32_t type = 0;
  if (const int32_t err = QVDictGetValue(item.get(), &type, kQVTypeInt32, gTypeKey)) return err;
  QVRef<QVFileRec> file;
  if (const int32_t err = ReadFile(item.get(), &file)) return err;
  if (!file) return kQVNoErr;
  QVFileRec* record = file.get();
  int32_t index = 0;
  const int32_t listed = QVListFindElement(files.get(), &record, &index);
  if (listed == kQVErrAbsent) return kQVNoErr;
  if (listed != kQVNoErr) return listed;
  if (*c->result == nullptr) {
    *c->result = NewSortedList(kQVTypeDict, FileListArraySortProc);
    if (*c->result == nullptr) return kQVErrMemory;
  }
  QVRef<QVDictInt> fileEntry;
  if (const int32_t err = FileEntryFor(*c->result, record, fileEntry.out())) return err;
  QVRef<QVDictInt> clipEntry;
  if (const int32_t err = ClipEntryFor(fileEntry.get(), container, clipEntry.out())) return err;
  return QVDictSetValueAtPath(clipEntry.get(), &spec, kQVTypeItemSpec, gItemArrayKey, -1, 0);
}
