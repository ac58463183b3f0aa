// Records of one import run: the import items and what they hold, their level
// keyframes, and the problem records that become markers in the new sequence.
#include "edl/plugin/import_private.h"

namespace {

int32_t Order(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// True when both texts are absent or equal (case sensitive).
bool SameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return QVStringCompare(a, b, 0) == 0;
}

bool SameProblem(const ImportProblem* a, const ImportProblem* b) {
  return a->start == b->start && a->duration == b->duration && SameText(a->name, b->name) &&
         SameText(a->comment, b->comment);
}

}  // namespace

ImportItemInfo* NewImportItemInfo() {
  auto* item = static_cast<ImportItemInfo*>(
      QVMemoryPtrCreate(sizeof(ImportItemInfo), ReleaseImportItemInfo, 1, 0, -1));
  if (item == nullptr) return nullptr;
  item->clip_in = -1.0;
  item->clip_out = -1.0;
  item->speed = 1.0f;
  return item;
}

void ReleaseImportItemInfo(void* block) {
  auto* item = static_cast<ImportItemInfo*>(block);
  if (item == nullptr) return;
  QVMemoryPtrRelease(item->keyframes);
  item->keyframes = nullptr;
  QVMemoryPtrRelease(item->reel_name);
  item->reel_name = nullptr;
  QVMemoryPtrRelease(item->clip_name);
  item->clip_name = nullptr;
  QVMemoryPtrRelease(item->file_rec);
  item->file_rec = nullptr;
  QVMemoryPtrRelease(item->source_clip);
  item->source_clip = nullptr;
}

int32_t LevelKeyframeCompareProc(const void* a, const void* b, void*) {
  if (a == b) return 0;
  return Order(static_cast<const LevelKeyframe*>(a)->time,
               static_cast<const LevelKeyframe*>(b)->time);
}

int32_t NewLevelKeyframe(ImportItemInfo* item, LevelKeyframe** keyframe) {
  if (keyframe != nullptr) *keyframe = nullptr;
  if (item == nullptr || keyframe == nullptr) return kQVErrBadArgument;
  if (item->keyframes == nullptr) {
    item->keyframes = QVPtrListCreateSorted(1, LevelKeyframeCompareProc, nullptr);
    if (item->keyframes == nullptr) return kQVErrMemory;
  }
  auto* record = static_cast<LevelKeyframe*>(NewZeroBlock(sizeof(LevelKeyframe)));
  if (record == nullptr) return kQVErrMemory;
  if (QVPtrListInsertSorted(item->keyframes, record) != kQVNoErr) {
    QVMemoryPtrRelease(record);
    return kQVErrMemory;
  }
  *keyframe = record;
  return kQVNoErr;
}

void ReleaseImportProblem(void* block) {
  auto* problem = static_cast<ImportProblem*>(block);
  if (problem == nullptr) return;
  QVMemoryPtrRelease(problem->name);
  problem->name = nullptr;
  QVMemoryPtrRelease(problem->comment);
  problem->comment = nullptr;
}

int32_t ProblemCompareProc(const void* a, const void* b, void*) {
  return Order(static_cast<const ImportProblem*>(a)->start,
               static_cast<const ImportProblem*>(b)->start);
}

int32_t AddImportProblem(int32_t number, double start, double duration, int32_t commentId,
                         QVPtrList* list) {
  QVRef<char> comment;
  if (commentId > 0) {
    comment.reset(QVResourceGetString(commentId, gFile));
    if (!comment) return kQVErrMemory;
  }
  return AddImportProblemSaying(number, start, duration, comment.get(), list);
}

int32_t AddImportProblemSaying(int32_t number, double start, double duration, const char* comment,
                               QVPtrList* list) {
  if (list == nullptr) return kQVErrBadArgument;
  auto* problem = static_cast<ImportProblem*>(
      QVMemoryPtrCreate(sizeof(ImportProblem), ReleaseImportProblem, 1, 0, -1));
  if (problem == nullptr) return kQVErrMemory;
  QVRef<ImportProblem> owned(problem);

  if (number >= 0) {
    QVRef<char> templ(QVResourceGetString(kStringProblemName, gFile));
    if (!templ) return kQVErrMemory;
    problem->name = QVStringFormat(256, templ.get(), &number, 0);
  } else {
    problem->name = QVResourceGetString(kStringImportAlertTitle, gFile);
  }
  if (problem->name == nullptr) return kQVErrMemory;
  if (comment != nullptr) {
    problem->comment = QVStringCreate(0, comment);
    if (problem->comment == nullptr) return kQVErrMemory;
  }
  problem->start = start;
  // A marker cannot end before it starts: an event the list ends before its start is marked
  // where it starts, without a length.
  problem->duration = duration > 0.0 ? duration : 0.0;

  // Problems that merely share a start are all kept, each becomes a marker of
  // its own; only the same problem reported twice (same place, length, name
  // and comment) is kept once.
  const int32_t count = QVPtrListGetCount(list);
  for (int32_t i = 0; i < count; ++i) {
    const auto* other = static_cast<const ImportProblem*>(QVPtrListGetAt(list, i));
    if (other != nullptr && SameProblem(other, problem)) return kQVNoErr;
  }
  if (QVPtrListInsertSorted(list, problem) != kQVNoErr) return kQVErrMemory;
  owned.release();
  return kQVNoErr;
}
