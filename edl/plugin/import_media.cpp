// Master clips and offline media of an import: a list names tapes and clips,
// not media files, so the items of one reel, clip name, source kind and
// timecode base are grouped, and each group (or each run of touching source
// ranges in it) becomes one offline media file covering all its items, or,
// for the source kinds that notes announce, a nested sequence or a still clip.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "edl/plugin/import_private.h"

namespace {

// Media flags of an offline description.
constexpr int32_t kMediaFlagAudio = 1;
constexpr int32_t kMediaFlagVideo = 2;
constexpr uint32_t kVideoBits = 1 | 2;
constexpr uint32_t kAudioBits = 4 | 8 | 16 | 32;

// Track bits of audio tracks 1 to 4.
constexpr std::size_t kAudioTrackBitCount = 4;
constexpr std::array<uint32_t, kAudioTrackBitCount> kAudioTrackBits = {{
    4,   // A1
    8,   // A2
    16,  // A3
    32,  // A4
}};

// What an offline description says when the preset does not: a picture of
// the standard definition and the host's usual sound.
constexpr int32_t kDefaultWidth = 720;
constexpr int32_t kDefaultHeight = 480;
constexpr double kDefaultSampleRate = 48000.0;
constexpr int32_t kDefaultAudioDepth = 16;

// QVTimecodeSetForFile's base and flags, QVTimecodeSetForClip's.
constexpr int32_t kTimecodeBase = 2;
constexpr int32_t kSetFileTimecodeFlags = 0x48;
constexpr int32_t kSetClipTimecodeFlags = 8;

constexpr int32_t kNameCapacity = 256;

ImportItemInfo* ItemAt(QVPtrList* list, int32_t index) {
  return static_cast<ImportItemInfo*>(QVPtrListGetAt(list, index));
}

template <typename T>
int32_t Order(T a, T b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

// The group of an item, made (and inserted) when there is none yet.
int32_t GroupOf(QVPtrList* groups, ImportItemInfo* item, MasterClipGroup** group) {
  MasterClipGroup key{};
  key.reel_name = item->reel_name;
  key.clip_name = item->clip_name;
  key.timebase = item->timebase;
  key.drop_frame = item->drop_frame;
  key.source_kind = item->source_kind;
  const int32_t index = QVPtrListIndexOf(groups, &key);
  if (index >= 0) {
    *group = static_cast<MasterClipGroup*>(QVPtrListGetAt(groups, index));
    return 0;
  }
  auto* g = static_cast<MasterClipGroup*>(
      QVMemoryPtrCreate(sizeof(MasterClipGroup), ReleaseMasterClipGroup, 1, 0, -1));
  if (g == nullptr) return kQVErrMemory;
  g->items = QVPtrListCreateSorted(0, CompareBySourceIn, nullptr);
  if (g->items == nullptr) {
    QVMemoryPtrRelease(g);
    return kQVErrMemory;
  }
  g->reel_name = static_cast<char*>(QVMemoryPtrUse(item->reel_name));
  g->clip_name = static_cast<char*>(QVMemoryPtrUse(item->clip_name));
  g->timebase = item->timebase;
  g->drop_frame = item->drop_frame;
  g->source_kind = item->source_kind;
  if (QVPtrListInsertSorted(groups, g) != 0) {
    QVMemoryPtrRelease(g);
    return kQVErrMemory;
  }
  *group = g;
  return 0;
}

int32_t GroupItems(QVPtrList* items, QVPtrList* groups) {
  const int32_t count = QVPtrListGetCount(items);
  for (int32_t i = 0; i < count; ++i) {
    ImportItemInfo* item = ItemAt(items, i);
    if (item == nullptr) continue;
    MasterClipGroup* group = nullptr;
    if (const int32_t err = GroupOf(groups, item, &group)) return err;
    QVMemoryPtrUse(item);
    if (QVPtrListInsertSorted(group->items, item) != 0) {
      QVMemoryPtrRelease(item);
      return kQVErrMemory;
    }
  }
  return 0;
}

bool MakeFileNamesUnique() {
  uint8_t unique = 0;
  if (QVDictGetValueAtPath(-1, &unique, kQVTypeBool, "prefs", "export", "EDL",
                           "makeFileNamesUnique", 0) != 0) {
    return false;
  }
  return unique != 0;
}

// The first of the clip name, "name 2", "name 3" ... that the name list does
// not hold yet (ignoring case); it joins the list. The candidates are bounded:
// a name too long to take its number would repeat itself forever.
int32_t UniqueName(QVPtrList* names, const char* clipName, char** name) {
  *name = nullptr;
  if (clipName == nullptr || names == nullptr) return kQVErrBadArgument;
  const int32_t limit = QVPtrListGetCount(names) + 2;
  for (int32_t k = 1; k <= limit; ++k) {
    QVRef<char> candidate(k == 1 ? static_cast<char*>(QVMemoryPtrUse(const_cast<char*>(clipName)))
                                 : QVStringFormat(kNameCapacity, "%00s %01id", clipName, &k, 0));
    if (!candidate) return kQVErrMemory;
    if (QVPtrListIndexOf(names, candidate.get()) >= 0) continue;
    QVMemoryPtrUse(candidate.get());
    if (QVPtrListInsertSorted(names, candidate.get()) != 0) {
      QVMemoryPtrRelease(candidate.get());
      return kQVErrMemory;
    }
    *name = candidate.release();
    return 0;
  }
  return kQVErrBadArgument;
}

double EndOf(const ImportItemInfo* item) { return item->src_in + item->media_length; }

// A later item of a run or group takes the head's media: its in and out move
// by the distance of the two source starts.
void TakeHeadStart(ImportItemInfo* item, const ImportItemInfo* head) {
  const double shift = item->src_in - head->src_in;
  if (item->clip_in != -1.0) item->clip_in += shift;
  if (item->clip_out != -1.0) item->clip_out += shift;
  item->src_in = head->src_in;
  item->timebase = head->timebase;
  item->drop_frame = head->drop_frame;
}

// One run of ordinary media: head and the items joining it share one offline
// file.
int32_t MakeRun(QVPtrList* groupItems, int32_t first, int32_t last, const ImportContext* context,
                QVPtrList* names, const MasterClipGroup* group) {
  ImportItemInfo* head = ItemAt(groupItems, first);
  QVRef<char> name;
  if (names != nullptr) {
    if (group->clip_name == nullptr) return kQVErrBadArgument;
    if (const int32_t err = UniqueName(names, group->clip_name, name.out())) return err;
  } else {
    name.reset(static_cast<char*>(QVMemoryPtrUse(head->clip_name)));
  }
  QVRef<QVFileRec> file;
  if (const int32_t err = MakeOfflineFileRec(name.get(), file.out())) return err;
  QVMemoryPtrRelease(head->file_rec);
  head->file_rec = static_cast<QVFileRec*>(QVMemoryPtrUse(file.get()));
  uint32_t bits = TrackBitOf(head->track_kind, head->track);
  for (int32_t i = first + 1; i <= last; ++i) {
    ImportItemInfo* item = ItemAt(groupItems, i);
    bits |= TrackBitOf(item->track_kind, item->track);
    if (EndOf(item) > EndOf(head)) head->media_length = EndOf(item) - head->src_in;
    TakeHeadStart(item, head);
    item->media_length = head->media_length;
    QVMemoryPtrRelease(item->file_rec);
    item->file_rec = static_cast<QVFileRec*>(QVMemoryPtrUse(file.get()));
  }
  const QVTimeValue start = ImportItemSourceStart(head);
  return CreateOfflineMedia(file.get(), context->preset, head->reel_name, bits, head->media_length,
                            head->fps, head->ntsc, &start, 0);
}

// Ordinary media: runs of touching source ranges (every item one run when
// names need not be unique).
int32_t MakeOrdinaryMedia(const MasterClipGroup* group, const ImportContext* context,
                          QVPtrList* names) {
  QVPtrList* list = group->items;
  const int32_t count = QVPtrListGetCount(list);
  int32_t first = 0;
  while (first < count) {
    const ImportItemInfo* head = ItemAt(list, first);
    // The head's range grows as items join; test against its current end.
    double headEnd = EndOf(head);
    int32_t last = first;
    while (last + 1 < count) {
      const ImportItemInfo* next = ItemAt(list, last + 1);
      if (names != nullptr && next->src_in > headEnd) break;
      headEnd = std::max(headEnd, EndOf(next));
      ++last;
    }
    if (const int32_t err = MakeRun(list, first, last, context, names, group)) return err;
    first = last + 1;
  }
  return 0;
}

// Nested sequences and stills: every item of the group shares one clip.
int32_t MakeGroupClip(const MasterClipGroup* group, const ImportContext* context) {
  QVPtrList* list = group->items;
  const int32_t count = QVPtrListGetCount(list);
  if (count <= 0) return 0;
  ImportItemInfo* head = ItemAt(list, 0);
  uint32_t bits = TrackBitOf(head->track_kind, head->track);
  for (int32_t i = 1; i < count; ++i) {
    ImportItemInfo* item = ItemAt(list, i);
    bits |= TrackBitOf(item->track_kind, item->track);
    if (EndOf(item) > EndOf(head)) head->media_length = EndOf(item) - head->src_in;
    if (item->src_in > head->src_in) {
      item->media_length = head->media_length;
      TakeHeadStart(item, head);
    }
  }
  const QVTimeValue start = ImportItemSourceStart(head);
  QVRef<QVDictInt> clip;
  if (head->source_kind == kSourceKindSequence) {
    if (const int32_t err = CreateImportSequence(head->clip_name, context->preset, clip.out()))
      return err;
    QVTimecodeRec record{};
    if (const int32_t err = QVTimecodeFromFrames(&start, &record, 1)) return err;
    if (const int32_t err =
            QVTimecodeSetForClip(clip.get(), 0, kTimecodeBase, &record, 0, kSetClipTimecodeFlags))
      return err;
  } else if (head->source_kind >= kSourceKindStill2 && head->source_kind <= kSourceKindStill4) {
    QVRef<QVFileRec> file;
    if (const int32_t err = MakeOfflineFileRec(head->clip_name, file.out())) return err;
    const uint8_t still = head->track_kind == 1 ? 1 : 0;
    if (const int32_t err =
            CreateOfflineMedia(file.get(), context->preset, head->reel_name, bits,
                               head->media_length, head->fps, head->ntsc, &start, still))
      return err;
    QVFileRec* media = file.get();
    if (const int32_t err = QVClipCreateFromMedia(&media, 1, clip.out())) return err;
  }
  if (!clip) return 0;
  for (int32_t i = 0; i < count; ++i) {
    ImportItemInfo* item = ItemAt(list, i);
    QVMemoryPtrRelease(item->source_clip);
    item->source_clip = static_cast<QVDictInt*>(QVMemoryPtrUse(clip.get()));
  }
  return 0;
}

}  // namespace

uint32_t TrackBitOf(int32_t trackKind, int32_t track) {
  if (trackKind == 1) return track == 1 ? 1u : 2u;
  if (trackKind == 2 && track >= 1 && track <= static_cast<int32_t>(kAudioTrackBitCount)) {
    return kAudioTrackBits[static_cast<std::size_t>(track - 1)];
  }
  return 0;
}

int32_t CompareMasterClipGroups(const void* a, const void* b, void*) {
  const auto* x = static_cast<const MasterClipGroup*>(a);
  const auto* y = static_cast<const MasterClipGroup*>(b);
  if (const int32_t c = MyStringCompare(x->reel_name, y->reel_name)) return c < 0 ? -1 : 1;
  if (const int32_t c = MyStringCompare(x->clip_name, y->clip_name)) return c < 0 ? -1 : 1;
  if (const int32_t c = Order(x->source_kind, y->source_kind)) return c;
  if (const int32_t c = Order(x->timebase, y->timebase)) return c;
  return Order(x->drop_frame, y->drop_frame);
}

int32_t CompareBySourceIn(const void* a, const void* b, void*) {
  return Order(static_cast<const ImportItemInfo*>(a)->src_in,
               static_cast<const ImportItemInfo*>(b)->src_in);
}

int32_t ImportItemSourceCompareProc(const void* a, const void* b, void*) {
  const auto* x = static_cast<const ImportItemInfo*>(a);
  const auto* y = static_cast<const ImportItemInfo*>(b);
  if (const int32_t c = Order(x->src_in, y->src_in)) return c;
  return Order(x->media_length, y->media_length);
}

void ReleaseMasterClipGroup(void* block) {
  auto* group = static_cast<MasterClipGroup*>(block);
  if (group == nullptr) return;
  QVMemoryPtrRelease(group->reel_name);
  group->reel_name = nullptr;
  QVMemoryPtrRelease(group->clip_name);
  group->clip_name = nullptr;
  QVMemoryPtrRelease(group->items);
  group->items = nullptr;
}

int32_t MakeOfflineFileRec(const char* name, QVFileRec** file) {
  if (file == nullptr) return kQVErrBadArgument;
  *file = nullptr;
  QVFileSpec spec{};
  spec.kind = kQVFileSpecOffline;
  if (const int32_t err = QVFileSpecSetName(&spec, name, 1)) return err;
  return QVFileRecFromFileSpec(&spec, nullptr, 0, file);
}

int32_t CreateOfflineMedia(QVFileRec* file, QVDictInt* preset, const char* reelName,
                           uint32_t trackBits, double length, int32_t fps, uint8_t ntsc,
                           const QVTimeValue* start, uint8_t still) {
  int32_t flags = 0;
  if ((trackBits & kAudioBits) != 0) flags |= kMediaFlagAudio;
  if ((trackBits & kVideoBits) != 0) flags |= kMediaFlagVideo;

  int32_t width = kDefaultWidth;
  int32_t height = kDefaultHeight;
  // The host keeps sample rates as 64-bit floats, in presets and in the
  // descriptions of real media alike; an offline description says it the
  // same way, so that readers of media find one type.
  double sampleRate = kDefaultSampleRate;
  int32_t depth = kDefaultAudioDepth;
  int32_t result =
      QVDictGetValues(preset, "thePreset", "final", 0, "width", &width, kQVTypeInt32, "height",
                      &height, kQVTypeInt32, "sampleRate", &sampleRate, kQVTypeFloat64, 0);
  if (result == 0) {
    result = QVDictGetValueAtPath(preset, &depth, kQVTypeInt32, "thePreset", "final",
                                  "VZAudioFormat", "audioDepth", 0);
  }

  QVRef<QVDictInt> dict(QVFileRecGetDict(file));
  if (!dict) return result;

  double duration = length;
  const uint8_t offline = 1;
  result = QVDictSetValues(dict.get(), 0, "flags", &flags, kQVTypeInt32, "duration", &duration,
                           kQVTypeFloat64, "framebase", &fps, kQVTypeInt32, "ntscrate", &ntsc,
                           kQVTypeBool, "offline", &offline, kQVTypeBool, 0);
  if (result != 0) return result;

  QVTimecodeRec record{};
  if (const int32_t err = QVTimecodeFromFrames(start, &record, 1)) return err;
  // An auxiliary source is no tape: its media carries no reel.
  const char* reel = reelName != nullptr && !IsAuxReel(reelName) ? reelName : nullptr;
  if (const int32_t err =
          QVTimecodeSetForFile(file, kTimecodeBase, &record, reel, kSetFileTimecodeFlags))
    return err;

  if ((flags & kMediaFlagVideo) != 0) {
    if (const int32_t err =
            QVDictBuild(dict.get(), "width", &width, kQVTypeInt32, "height", &height, kQVTypeInt32,
                        "video", 0, -22, -1, 0, -23, "duration", &duration, kQVTypeFloat64, "width",
                        &width, kQVTypeInt32, "height", &height, kQVTypeInt32, 0, 0, 0))
      return err;
  }
  if ((flags & kMediaFlagAudio) != 0) {
    int32_t channels = 0;
    if ((trackBits & (4 | 16)) != 0) ++channels;  // A1 or A3
    if ((trackBits & (8 | 32)) != 0) ++channels;  // A2 or A4
    if (const int32_t err = QVDictBuild(dict.get(), "audio", 0, -22, -1, 0, -23, "sampleRate",
                                        &sampleRate, kQVTypeFloat64, "channels", &channels,
                                        kQVTypeInt32, "depth", &depth, kQVTypeInt32, 0, 0, 0))
      return err;
  }
  if (still != 0) {
    result = QVDictSetValueAtPath(dict.get(), nullptr, kQVTypeFlag, "video", 1, "still", 0);
  }
  return result;
}

// Items the list gives no media for, each marked where it lies with the
// comment and counted for the import's alert, so that none is placed without
// a word: a nested sequence made for a group plays nothing (the list's notes
// call its items clips of their own), and a generated source (black, a
// title, a colour) comes back as an offline still clip of its reel, for the
// user to make again.
int32_t MarkItemsWithoutMedia(const MasterClipGroup* group, ImportContext* context,
                              int32_t commentId, int32_t* counted) {
  QVRef<char> comment(QVResourceGetString(commentId, gFile));
  if (!comment) return kQVErrMemory;
  QVPtrList* list = group->items;
  const int32_t count = QVPtrListGetCount(list);
  for (int32_t i = 0; i < count; ++i) {
    const ImportItemInfo* item = ItemAt(list, i);
    if (const int32_t err =
            AddImportProblemSaying(item->event_num, item->rec_in - context->start_time.frames,
                                   item->rec_out - item->rec_in, comment.get(), context->problems))
      return err;
    ++*counted;
  }
  return 0;
}

int32_t CreateMasterClips(QVPtrList* items, ImportContext* context) {
  if (items == nullptr || context == nullptr) return kQVErrBadArgument;
  QVRef<QVPtrList> groups(QVPtrListCreateSorted(0, CompareMasterClipGroups, nullptr));
  if (!groups) return kQVErrMemory;
  if (const int32_t err = GroupItems(items, groups.get())) return err;

  QVRef<QVPtrList> names;
  if (MakeFileNamesUnique()) {
    names.reset(QVPtrListCreateSorted(0, CollateCompareProc, nullptr));
    if (!names) return kQVErrMemory;
  }

  // The progress window moves with the items given their clips.
  const int64_t itemCount = std::max(QVPtrListGetCount(items), 1);
  int64_t done = 0;
  const int32_t count = QVPtrListGetCount(groups.get());
  for (int32_t i = 0; i < count; ++i) {
    const auto* group = static_cast<const MasterClipGroup*>(QVPtrListGetAt(groups.get(), i));
    const int32_t err = group->source_kind == kSourceKindMedia
                            ? MakeOrdinaryMedia(group, context, names.get())
                            : MakeGroupClip(group, context);
    if (err != 0) return err;
    if (group->source_kind == kSourceKindSequence) {
      if (const int32_t marked = MarkItemsWithoutMedia(group, context, kStringPlacedWithoutMedia,
                                                       &context->items_without_media))
        return marked;
    } else if (group->source_kind == kSourceKindStill2) {
      if (const int32_t marked = MarkItemsWithoutMedia(group, context, kStringGeneratedAsStill,
                                                       &context->generated_as_stills))
        return marked;
    }
    done += QVPtrListGetCount(group->items);
    if (const int32_t answer = AdvanceImportProgress(
            context, context->progress_media_units * std::min(done, itemCount) / itemCount))
      return answer;
  }
  return 0;
}
