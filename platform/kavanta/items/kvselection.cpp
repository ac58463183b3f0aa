// What a timeline's selection holds, and the media files of a clip's items.
//
// A track item is selected when its Boolean "selected" is true; a marker of
// the sequence's "markers" likewise. An item "with media" is a clip item
// (not a transition) that plays a media file; items without one (colour,
// slug, title) are generated. The selection kind and the statistics are
// both read from that one walk, so the two never disagree.
#include <vector>

#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

constexpr std::size_t kTrackKinds = 2;
// Pairs the kind constant used in counters and item specs with the key under a node's "media"
// where tracks of that kind are kept; video comes first in the table, so every walk below visits
// video tracks before audio.
struct TrackKindRow {
  int32_t kind;
  const char* key;
};
constexpr TrackKindRow kTrackKindRows[kTrackKinds] = {
    {kQVTrackVideo, "vidm"},  // video tracks
    {kQVTrackAudio, "audm"},  // audio tracks
};

// Only a Boolean "selected" that is true counts; when the key is missing or unreadable, `selected`
// keeps its false start.
bool Selected(QVDictInt* node) {
  bool selected = false;
  return ReadBool(node, "selected", &selected) && selected;
}

// Entries are addressed from 1, as every loop here runs 1..Count; an entry that is not a
// dictionary comes back null, so callers skip it.
QVDictInt* EntryNode(QVDictInt* list, int32_t index) {
  const Value* v = ListEntry(list, index);
  return (v != nullptr && v->type == kQVTypeDict) ? static_cast<QVDictInt*>(v->ref) : nullptr;
}

// A null node, or a dictionary that is not a list, counts as empty, so loops over a missing level
// run zero times.
int32_t Count(QVDictInt* list) {
  return (list != nullptr && list->is_list) ? static_cast<int32_t>(list->entries.size()) : 0;
}

// An item counts as a still when it has any "still" entry, whatever its value, or when its media
// file's kind reads 1.
bool IsStill(QVDictInt* item, QVFileRec* file) {
  bool still = false;
  if (ReadBool(item, "still", &still) && still) return true;
  return ValueAt(item, "still") != nullptr || (file != nullptr && FileRecordMediaKind(file) == 1);
}

// Tallies one walk over both track kinds. Example: a video track holding a selected clip with a
// media file and a selected transition gives selectedItems 2, transitions 1, mediaItems 1,
// videoItems 1 and videoTracks 1. Transitions stop before the media, still, nested and per-kind
// tallies.
QVSelectionInfo Statistics(QVDictInt* sequence) {
  QVSelectionInfo info{};
  for (const TrackKindRow& row : kTrackKindRows) {
    QVDictInt* tracks = NodeAt(NodeAt(NodeAt(sequence, "media"), row.key), "track");
    for (int32_t t = 1; t <= Count(tracks); ++t) {
      QVDictInt* items = NodeAt(EntryNode(tracks, t), "clip");
      // A track is counted once, however many of its items are selected, and a selected transition
      // alone is enough.
      bool touched = false;
      for (int32_t i = 1; i <= Count(items); ++i) {
        QVDictInt* item = EntryNode(items, i);
        if (item == nullptr || !Selected(item)) continue;
        touched = true;
        ++info.selectedItems;
        int32_t type = 0;
        if (ReadInt32(item, "type", &type) && type == kQVItemTypeTransition) {
          ++info.transitions;
          continue;
        }
        QVFileRec* file = ItemMediaFile(item);
        if (file != nullptr) {
          ++info.mediaItems;
        } else {
          ++info.generatedItems;
        }
        if (IsStill(item, file)) ++info.stills;
        if (ItemSubtype(NodeAt(item, "clip")) == 20) ++info.nestedSequences;
        ++(row.kind == kQVTrackVideo ? info.videoItems : info.audioItems);
      }
      if (touched) ++(row.kind == kQVTrackVideo ? info.videoTracks : info.audioTracks);
    }
  }
  // Markers are counted apart from track items and do not add to selectedItems.
  QVDictInt* markers = NodeAt(sequence, "markers");
  for (int32_t m = 1; m <= Count(markers); ++m) {
    if (Selected(EntryNode(markers, m))) ++info.markers;
  }
  return info;
}

bool IsSequenceNode(QVDictInt* item) {
  return IsNode(item) && ItemSubtype(item) == kSubtypeSequence;
}

// Appends the item's file to the list unless the list holds it already.
int32_t AddFile(QVDictInt* list, QVFileRec* file) {
  // A null file adds nothing and succeeds. Files are matched by pointer, so the same record is
  // held once. The list takes its own reference, and it is dropped when the put fails, which
  // leaves the caller's reference as it was.
  if (file == nullptr) return kQVNoErr;
  for (const Entry& e : list->entries) {
    if (e.value.ref == file) return kQVNoErr;
  }
  Value v;
  v.type = kQVTypeBlock;
  v.ref = QVMemoryPtrUse(file);  // the list's own reference
  const int32_t err = PutValue(list, -1, true, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}

}  // namespace

// Media outranks everything else: one item with a media file gives the media kind even when
// generated items are selected too. A selection of only transitions or generated items gives the
// no-media kind.
int32_t SelectionGetKind(QVDictInt* sequence) {
  return Guarded("QVSelectionGetKind", [&] {
    if (!IsSequenceNode(sequence)) return int32_t{kQVSelectionKindNone};
    const QVSelectionInfo info = Statistics(sequence);
    if (info.mediaItems > 0) return int32_t{kQVSelectionKindMedia};
    if (info.selectedItems == 0) return int32_t{kQVSelectionKindNone};
    return int32_t{kQVSelectionKindNoMedia};
  });
}

// Treats QVSelectionInfo as a row of int32 counters that starts at selectedItems: bit w of the
// mask copies counter w and every other counter is set to zero. Example: mask 5 (binary 101)
// copies the first and third counters.
int32_t SelectionGetInfo(QVDictInt* sequence, QVSelectionInfo* info, int32_t mask) {
  return Guarded("QVSelectionGetInfo", [&] {
    if (!IsSequenceNode(sequence) || info == nullptr) return int32_t{kQVErrBadArgument};
    const QVSelectionInfo all = Statistics(sequence);
    const int32_t* from = &all.selectedItems;
    int32_t* to = &info->selectedItems;
    constexpr int32_t kWords = sizeof(QVSelectionInfo) / sizeof(int32_t);
    for (int32_t w = 0; w < kWords; ++w) to[w] = (mask & (1 << w)) != 0 ? from[w] : 0;
    return int32_t{kQVNoErr};
  });
}

// Lists a spec (kind, 1-based track, 1-based index) for each selected item that is not a
// transition, videos before audio. When an append fails, the partial list is released and null is
// returned.
QVListRecord* ClipGetSelectedItems(QVDictInt* sequence, int32_t, uint32_t, int32_t, int32_t,
                                   int32_t) {
  return Guarded("QVClipGetSelectedItems", [&]() -> QVListRecord* {
    if (!IsNode(sequence)) return nullptr;
    QVListRecord* list =
        kListSuite.ListCreate(sizeof(QVItemSpec), 0, nullptr, 0, nullptr, nullptr, 0);
    if (list == nullptr) return nullptr;
    for (const TrackKindRow& row : kTrackKindRows) {
      QVDictInt* tracks = NodeAt(NodeAt(NodeAt(sequence, "media"), row.key), "track");
      for (int32_t t = 1; t <= Count(tracks); ++t) {
        QVDictInt* items = NodeAt(EntryNode(tracks, t), "clip");
        for (int32_t i = 1; i <= Count(items); ++i) {
          QVDictInt* item = EntryNode(items, i);
          int32_t type = 0;
          if (item == nullptr || !Selected(item) ||
              (ReadInt32(item, "type", &type) && type == kQVItemTypeTransition)) {
            continue;
          }
          const QVItemSpec spec{static_cast<int8_t>(row.kind), static_cast<int16_t>(t), i};
          if (kListSuite.ListAppend(list, &spec) != kQVNoErr) {
            QVMemoryPtrRelease(list);
            return nullptr;
          }
        }
      }
    }
    return list;
  });
}

// The item from GetItemAtSpec is released here. The file returned carries a reference of its own
// for the caller.
QVFileRec* ReaderGetFileRec(QVDictInt* clip, const QVItemSpec* spec, int32_t) {
  return Guarded("QVReaderGetFileRec", [&]() -> QVFileRec* {
    if (!IsNode(clip) || spec == nullptr) return nullptr;
    QVDictInt* item = kClipSuite.GetItemAtSpec(clip, spec);
    if (item == nullptr) return nullptr;
    QVFileRec* file = ItemMediaFile(item);
    QVMemoryPtrRelease(item);
    return file == nullptr ? nullptr : static_cast<QVFileRec*>(QVMemoryPtrUse(file));
  });
}

// With a spec, only that item's file is added, and kQVErrNoItem is returned when the spec finds
// nothing. Without one, every item of every track is tried. The walk stops at the first error. A
// list made here is released on error, while a list handed in keeps whatever was added before the
// error. *files is set only on success.
int32_t ClipGetMediaFiles(QVDictInt* clip, const QVItemSpec* spec, QVDictInt** files, int32_t) {
  return Guarded("QVClipGetMediaFiles", [&] {
    if (!IsNode(clip) || files == nullptr) return int32_t{kQVErrBadArgument};
    // A list handed in gathers the files of several calls, each file once.
    const bool given = *files != nullptr;
    if (given && !IsNode(*files)) return int32_t{kQVErrBadArgument};
    QVDictInt* list = given ? *files : NewNode(true, kQVTypeBlock);
    if (list == nullptr) return int32_t{kQVErrMemory};
    int32_t err = kQVNoErr;
    if (spec != nullptr) {
      QVDictInt* item = kClipSuite.GetItemAtSpec(clip, spec);
      err = item == nullptr ? int32_t{kQVErrNoItem} : AddFile(list, ItemMediaFile(item));
      QVMemoryPtrRelease(item);
    } else {
      for (const TrackKindRow& row : kTrackKindRows) {
        QVDictInt* tracks = NodeAt(NodeAt(NodeAt(clip, "media"), row.key), "track");
        for (int32_t t = 1; t <= Count(tracks) && err == kQVNoErr; ++t) {
          QVDictInt* items = NodeAt(EntryNode(tracks, t), "clip");
          for (int32_t i = 1; i <= Count(items) && err == kQVNoErr; ++i) {
            err = AddFile(list, ItemMediaFile(EntryNode(items, i)));
          }
        }
      }
    }
    if (err != kQVNoErr) {
      if (!given) QVMemoryPtrRelease(list);
      return err;
    }
    *files = list;
    return int32_t{kQVNoErr};
  });
}

// A media file's sound streams are its properties' "audio" list, each {"sampleRate",
// "channels", "depth"}; a stream without "channels" counts one.
int32_t FileRecGetChannelInfo(QVDictInt* media, int32_t channelIndex, int32_t* stream,
                              int32_t* channel) {
  // Maps a flat 1-based channel number onto stream and channel. Example: streams of 2 and 6
  // channels with channelIndex 4 give stream 2, channel 2. An index below 1 or past the last
  // channel gives kQVErrAbsent.
  return Guarded("QVFileRecGetChannelInfo", [&] {
    if (!IsNode(media) || stream == nullptr || channel == nullptr) {
      return int32_t{kQVErrBadArgument};
    }
    QVDictInt* streams = NodeAt(media, "audio");
    int32_t first = 1;
    for (int32_t s = 1; s <= Count(streams) && channelIndex >= first; ++s) {
      int32_t channels = 1;
      ReadInt32(EntryNode(streams, s), "channels", &channels);
      if (channelIndex < first + channels) {
        *stream = s;
        *channel = channelIndex - first + 1;
        return int32_t{kQVNoErr};
      }
      first += channels;
    }
    return int32_t{kQVErrAbsent};
  });
}

int32_t FileRecGetSampleInfo(QVDictInt* media, int32_t stream, QVSampleInfo* info) {
  return Guarded("QVFileRecGetSampleInfo", [&] {
    if (!IsNode(media) || info == nullptr) return int32_t{kQVErrBadArgument};
    QVDictInt* entry = EntryNode(NodeAt(media, "audio"), stream);
    if (entry == nullptr) return int32_t{kQVErrAbsent};
    // Channels default to 1 and depth to 16 when the stream leaves them out. A stream without
    // "sampleRate" fails, and *info is written only on success.
    QVSampleInfo read{1, 16, 0.0};
    ReadInt32(entry, "channels", &read.channels);
    ReadInt32(entry, "depth", &read.bits);
    if (!ReadDouble(entry, "sampleRate", &read.sampleRate)) return int32_t{kQVErrAbsent};
    *info = read;
    return int32_t{kQVNoErr};
  });
}

}  // namespace kvh
