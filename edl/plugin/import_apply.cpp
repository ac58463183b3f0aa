// Applying an event's parsed notes to one import item: its clip name among
// the event's name records, its level keyframes, its source kind; then the
// item joins the import's item list. An item that cannot be named never does.
#include "edl/plugin/import_private.h"

namespace {

int32_t ListCount(QVPtrList* list) { return list != nullptr ? QVPtrListGetCount(list) : 0; }

const NoteAttribute* RecordAt(QVPtrList* list, int32_t index) {
  return static_cast<const NoteAttribute*>(QVPtrListGetAt(list, index));
}

const char* NameOf(const NoteAttribute* record) {
  return record != nullptr ? static_cast<const char*>(record->value) : nullptr;
}

// The name record's text chosen for the item, or none.
const char* ChooseClipName(const ImportItemInfo* item, QVPtrList* names, int32_t wanted,
                           bool incoming) {
  const int32_t n = ListCount(names);
  if (n <= 0) return nullptr;

  const NoteAttribute* candidate = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    const NoteAttribute* record = RecordAt(names, i);
    if (record != nullptr && record->role == wanted) candidate = record;
  }
  if (candidate == nullptr) {
    if (incoming && n <= 1) return nullptr;
    candidate = RecordAt(names, incoming ? 1 : 0);
  }
  if (n <= 1) return NameOf(candidate);

  for (int32_t i = 0; i < n; ++i) {
    const NoteAttribute* record = RecordAt(names, i);
    if (record == nullptr) continue;
    if (record->split_flag != 0) {
      return item->track_kind == kQVTrackVideo ? NameOf(RecordAt(names, 1)) : NameOf(record);
    }
    if (record->who_kind == item->track_kind && record->role == wanted) return NameOf(record);
  }
  const NoteAttribute* last = RecordAt(names, n - 1);
  if (last != nullptr && last->role == kRoleKey) return NameOf(RecordAt(names, 0));
  return NameOf(last);
}

// A level time was read in the import's start timecode numbering; the item
// counts its source in its own. Only the 1000/1001 rates number by drop frame.
double ItemLevelTime(const ImportContext* context, const ImportItemInfo* item, double time) {
  int32_t rate = 0;
  uint8_t ntsc = 0;
  QVTimecodeGetTimebase(context->start_time.base, &rate, &ntsc);
  const bool startDrop = context->start_time.drop != 0;
  if (!QVTimebaseIsNTSC(rate, ntsc) || (item->drop_frame != 0) == startDrop) return time;
  // Read as drop-frame labels, meant as non-drop ones: back to the plain
  // count; read as plain labels, meant as drop-frame ones: to the drop count.
  return startDrop ? QVTimeConvertFromNTSC(time, rate, ntsc)
                   : QVTimeConvertToNTSC(time, rate, ntsc);
}

int32_t TakeLevels(const ImportContext* context, ImportItemInfo* item, QVPtrList* levels,
                   bool keySide) {
  const bool video = item->track_kind == kQVTrackVideo;
  for (int32_t i = 0; i < ListCount(levels); ++i) {
    const NoteAttribute* record = RecordAt(levels, i);
    if (record == nullptr || record->value == nullptr) continue;
    const bool meant =
        video ? record->who == (keySide ? 2 : 1) : (record->who == item->track || record->who == 0);
    if (!meant) continue;
    LevelKeyframe* keyframe = nullptr;
    if (const int32_t err = NewLevelKeyframe(item, &keyframe)) return err;
    const auto* noted = static_cast<const LevelKeyframe*>(record->value);
    keyframe->time = ItemLevelTime(context, item, noted->time);
    keyframe->level = noted->level;
  }
  return kQVNoErr;
}

void TakeSourceKind(ImportItemInfo* item, QVPtrList* kinds, bool keySide, bool incoming,
                    bool aBlack) {
  for (int32_t i = 0; i < ListCount(kinds); ++i) {
    const NoteAttribute* record = RecordAt(kinds, i);
    if (record == nullptr || record->value == nullptr) continue;
    // A kind note describes the kind and track of item it was written for, not every item of
    // its event.
    if (record->who_kind != item->track_kind) continue;
    if (record->who != item->track && record->who != 0) continue;
    const bool taken =
        (keySide && record->role == kRoleKey) || (incoming && record->role == kRoleB) ||
        (!incoming && (record->role == kRoleA || (record->role == kRoleB && aBlack)));
    if (taken) item->source_kind = *static_cast<const int32_t*>(record->value);
  }
}

}  // namespace

int32_t AssignNotesToItem(ImportContext* context, QVPtrList* items, ImportItemInfo* item,
                          EventNoteAttributes* notes, uint8_t keySide, uint8_t incoming,
                          uint8_t aBlack) {
  if (context == nullptr || items == nullptr || item == nullptr || notes == nullptr) {
    return kQVErrBadArgument;
  }
  // Side B of a transition from black is not incoming (it has no outgoing side to trim), but it
  // is still the side the TO note names: the FROM name is black's.
  const int32_t wanted = keySide != 0 ? kRoleKey : (incoming != 0 || aBlack != 0 ? kRoleB : kRoleA);
  const char* name = ChooseClipName(item, notes->names, wanted, incoming != 0);
  if (name == nullptr) return kQVErrBadArgument;
  char* copy = QVStringCreate(0, name);
  if (copy == nullptr) return kQVErrMemory;
  QVMemoryPtrRelease(item->clip_name);
  item->clip_name = copy;

  QVPtrList* levels = item->track_kind == kQVTrackVideo ? notes->video_levels : notes->audio_levels;
  if (const int32_t err = TakeLevels(context, item, levels, keySide != 0)) return err;
  TakeSourceKind(item, notes->source_kinds, keySide != 0, incoming != 0, aBlack != 0);

  if (QVPtrListInsertSorted(items, item) != kQVNoErr) return kQVErrMemory;
  return kQVNoErr;
}
