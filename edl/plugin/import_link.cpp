// Linking imported audio and video: a list places the picture and the sound
// of one source as separate events or tracks. Once every item and transition
// is placed, the track items of the new sequence that show the same source
// frame at the same time are made to share one media file and are linked, so
// that the host moves them together. The finished sequence is re-read with
// the export's item collection: the step works on what the sequence holds,
// not on the list's events.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "edl/plugin/import_private.h"

namespace {

// Refcon of the collection's list procedures; they do not read it.
int32_t gCompare = 0;

constexpr int32_t kItemsCapacity = 200;
constexpr int32_t kWalkAllTracks = 0;
constexpr int32_t kWalkFlags = 0xc10;
constexpr int32_t kFlagAudio = 1;
constexpr int32_t kTimecodeBase = 0;

// Audio tracks 1 to 4 go to list channels 1 to 4; the collection needs a
// channel to give an audio item its track bits.
constexpr int32_t kMappedAudioTracks = 4;

TrackItemInfo* At(QVPtrList* list, int32_t index) {
  return static_cast<TrackItemInfo*>(QVPtrListGetAt(list, index));
}

bool HasText(const char* text) { return text != nullptr && text[0] != '\0'; }

// An item without a name or a reel of its own matches every other such item
// by the containment test (an empty text is found in any text, and the
// collection gives a reel-less item a stand-in reel): it never leads or
// joins a group.
bool CanLink(const TrackItemInfo* t) {
  if ((t->problem_flags & (kProblemNoReel | kProblemEmptyReel)) != 0) return false;
  return HasText(t->name) && HasText(t->reel);
}

double InPoint(const TrackItemInfo* t) { return t->in == -1.0 ? 0.0 : t->in; }

// b shows the same source frame as a at the same sequence time, from the
// same source, on a track a may be linked with.
bool JoinsGroup(const TrackItemInfo* a, const TrackItemInfo* b) {
  const double expected =
      a->src_timecode.frames + (b->start - InPoint(b)) - (a->start - InPoint(a));
  if (b->src_timecode.frames != expected) return false;
  if (b->src_timecode.drop != a->src_timecode.drop) return false;
  if (QVStringSearch(a->name, b->name, 0, nullptr) == 0) return false;
  if (QVStringSearch(a->reel, b->reel, 0, nullptr) == 0) return false;
  if (a->spec.kind != b->spec.kind) return true;
  return a->spec.kind == kQVTrackAudio && a->spec.track != b->spec.track;
}

// The distance in frames from an item's sequence time to its source frame, rounded: two
// items JoinsGroup pairs lie at one distance. Distances that are not finite or too large for
// a whole number share one key of their own.
constexpr int64_t kUnplacedOffset = std::numeric_limits<int64_t>::min();

int64_t OffsetKey(const TrackItemInfo* t) {
  const double offset = t->src_timecode.frames - (t->start - InPoint(t));
  if (!std::isfinite(offset) || std::fabs(offset) > 1e15) return kUnplacedOffset;
  return static_cast<int64_t>(std::llround(offset));
}

// The media of one track item as the linking reads it.
struct ItemMedia {
  QVRef<QVDictInt> dict;
  QVRef<QVFileRec> file;
  QVTimecodeRec timecode{};
};

int32_t ReadMedia(QVDictInt* sequence, const QVItemSpec* spec, ItemMedia* media) {
  return GetClipFileStartTime(sequence, spec, media->dict.out(), media->file.out(),
                              &media->timecode);
}

// Copies into d every key of d2 that d lacks.
int32_t CopyMissingKeys(QVDictInt* d2, QVDictInt* d) {
  int32_t count = 0;
  QVDictKeySet* keys = nullptr;
  // Keys that cannot be opened are not copied: nothing to merge then.
  if (QVDictOpenKeys(d2, &count, &keys, 0) != 0 || keys == nullptr) return 0;
  int32_t result = 0;
  for (int32_t i = 0; i < count && result == 0; ++i) {
    QVDictKeyInfo key{};
    if (QVDictReadKeys(keys, &key, 1, nullptr) != 0) break;
    if (QVDictGetValueAtPath(d, nullptr, kQVTypeFlag, key.key, 0) != kQVErrAbsent) continue;
    result = QVDictCopyValue(d2, d, 0, key.key, 0, key.key, 0);
  }
  QVDictCloseKeys(keys);
  return result;
}

// Makes one member use the media F (dictionary d, start timecode t): d
// learns what the member's media says and lasts as long as both.
int32_t MergeMember(QVDictInt* sequence, const QVItemSpec* member, QVFileRec* f, QVDictInt* d,
                    const QVTimecodeRec& t) {
  ItemMedia m;
  if (const int32_t err = ReadMedia(sequence, member, &m)) return err;
  if (!m.dict || m.file.get() == f) return 0;
  const double offset = m.timecode.frames - t.frames;
  int32_t flags2 = 0;
  double duration2 = 0.0;
  int32_t flags = 0;
  double duration = 0.0;
  if (const int32_t err = QVDictGetValues(m.dict.get(), 0, "flags", &flags2, kQVTypeInt32,
                                          "duration", &duration2, kQVTypeFloat64, 0))
    return err;
  if (const int32_t err = QVDictGetValues(d, 0, "flags", &flags, kQVTypeInt32, "duration",
                                          &duration, kQVTypeFloat64, 0))
    return err;
  if (const int32_t err = CopyMissingKeys(m.dict.get(), d)) return err;
  if ((flags & kFlagAudio) != 0 && (flags2 & kFlagAudio) != 0) {
    if (const int32_t err = QVDictCopyValue(m.dict.get(), d, 0, "audio", 1, "channels", 0, "audio",
                                            1, "channels", 0))
      return err;
  }
  flags |= flags2;
  duration = std::max(duration, offset + duration2);
  if (const int32_t err = QVDictSetValues(d, 0, "flags", &flags, kQVTypeInt32, "duration",
                                          &duration, kQVTypeFloat64, 0))
    return err;
  return QVClipItemReplaceSource(sequence, member, f, 0);
}

// One group of two or more: every member moves to the media with the
// earliest start timecode, then the group is linked.
int32_t LinkGroup(QVDictInt* sequence, const std::vector<QVItemSpec>& group) {
  ItemMedia chosen;
  if (const int32_t err = ReadMedia(sequence, &group.front(), &chosen)) return err;
  // Media without a description cannot take the others' in.
  if (!chosen.dict) return 0;
  int32_t last = 0;
  for (const QVItemSpec& member : group) {
    ItemMedia m;
    last = ReadMedia(sequence, &member, &m);
    if (last != 0 || !m.dict) continue;
    if (m.timecode.frames < chosen.timecode.frames) chosen = std::move(m);
  }
  if (last != 0) return last;

  for (const QVItemSpec& member : group) {
    last = MergeMember(sequence, &member, chosen.file.get(), chosen.dict.get(), chosen.timecode);
  }
  if (last != 0) return last;
  chosen = ItemMedia{};
  return QVClipLinkItems(sequence, group.data(), static_cast<int32_t>(group.size()));
}

}  // namespace

int32_t GetClipFileStartTime(QVDictInt* sequence, const QVItemSpec* item, QVDictInt** fileDict,
                             QVFileRec** file, QVTimecodeRec* timecode) {
  if (fileDict == nullptr || file == nullptr) return kQVErrBadArgument;
  *fileDict = nullptr;
  *file = nullptr;
  QVRef<QVDictInt> trackItem(QVClipGetItemAtSpec(sequence, item));
  if (!trackItem) return kQVErrNoItem;
  int32_t result = QVDictGetValueAtPath(trackItem.get(), file, kQVTypeFileRec, "file", 0);
  if (result != 0 || *file == nullptr) return result != 0 ? result : kQVErrAbsent;
  *fileDict = QVFileRecGetDict(*file);
  if (*fileDict != nullptr)
    result = QVTimecodeGetForFile(*file, kTimecodeBase, timecode, nullptr, 0);
  return result;
}

int32_t LinkImportedItems(QVDictInt* sequence, const ImportContext* context) {
  if (sequence == nullptr || context == nullptr) return kQVErrBadArgument;
  ExportContext collect{};
  collect.sequence = sequence;
  collect.start_frames = static_cast<double>(context->first_record_in);
  collect.omit_transitions = 0;
  collect.target_track = 1;
  for (int32_t t = 1; t <= kMappedAudioTracks; ++t)
    collect.audio_map[t - 1] = static_cast<int8_t>(t);
  gCompare = 0;
  QVRef<QVPtrList> items(
      QVPtrListCreate(kItemsCapacity, ItemCompareProc, nullptr, TrackItemInfoFreeProc, &gCompare));
  if (!items) return kQVErrMemory;
  collect.items = items.get();
  if (const int32_t err =
          QVClipIterateItems(sequence, ExportItemIterator, &collect, kWalkAllTracks, 0, kWalkFlags))
    return err;
  QVPtrListSort(items.get());

  const int32_t count = std::max(QVPtrListGetCount(items.get()), 0);
  std::vector<const TrackItemInfo*> all(static_cast<std::size_t>(count));
  for (int32_t i = 0; i < count; ++i) all[static_cast<std::size_t>(i)] = At(items.get(), i);
  // Only items whose source frame lies at the same distance from their sequence time can join
  // one group, so each item is compared with those of its distance alone: a long list costs
  // about as much per item as a short one.
  std::unordered_map<int64_t, std::vector<int32_t>> by_offset;
  for (int32_t i = 0; i < count; ++i) {
    const TrackItemInfo* t = all[static_cast<std::size_t>(i)];
    if (t != nullptr && CanLink(t)) by_offset[OffsetKey(t)].push_back(i);
  }
  // Items already in a group are neither leaders nor members again: a group's
  // members need not follow each other in the list.
  std::vector<bool> grouped(static_cast<std::size_t>(count), false);
  std::vector<QVItemSpec> group;
  group.reserve(kLinkGroupSize);
  std::vector<int32_t> candidates;
  for (int32_t i = 0; i < count; ++i) {
    const TrackItemInfo* a = all[static_cast<std::size_t>(i)];
    if (a == nullptr || grouped[static_cast<std::size_t>(i)] || !CanLink(a)) continue;
    // The neighbouring distances too: a distance a rounding away from a whole frame may
    // round either way.
    candidates.clear();
    const int64_t key = OffsetKey(a);
    const std::array<int64_t, 3> keys = key == kUnplacedOffset
                                            ? std::array<int64_t, 3>{key, key, key}
                                            : std::array<int64_t, 3>{key - 1, key, key + 1};
    for (const int64_t k : keys) {
      const auto found = by_offset.find(k);
      if (found == by_offset.end()) continue;
      for (const int32_t j : found->second)
        if (j > i) candidates.push_back(j);
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    group.assign(1, a->spec);
    std::vector<int32_t> members{i};
    for (const int32_t j : candidates) {
      if (group.size() >= static_cast<std::size_t>(kLinkGroupSize)) break;
      const TrackItemInfo* b = all[static_cast<std::size_t>(j)];
      if (grouped[static_cast<std::size_t>(j)] || !JoinsGroup(a, b)) continue;
      group.push_back(b->spec);
      members.push_back(j);
    }
    if (group.size() < 2) continue;
    for (const int32_t m : members) grouped[static_cast<std::size_t>(m)] = true;
    if (const int32_t err = LinkGroup(sequence, group)) return err;
  }
  return 0;
}
