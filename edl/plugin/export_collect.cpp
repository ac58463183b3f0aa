// Collection of the sequence's track items for the export, one TrackItemInfo
// per item, and the flattening of the upper video track onto the main one:
// where an upper item lies over a main item the upper item becomes a key over
// the covered material and the main item loses the covered stretch.
#include <algorithm>

#include "edl/plugin/export_private.h"

namespace {

constexpr int32_t kNoListElement = 33;
constexpr uint32_t kStillBits = kQVItemPropertyStill | kQVItemPropertyFreeze;

TrackItemInfo* NewRecord() {
  return static_cast<TrackItemInfo*>(NewZeroBlock(sizeof(TrackItemInfo)));
}

TrackItemInfo* At(QVPtrList* list, int32_t index) {
  return static_cast<TrackItemInfo*>(QVPtrListGetAt(list, index));
}

// Adds one reference to each object a record holds, for a copy that becomes
// a record of its own.
void RetainParts(TrackItemInfo* t) {
  if (t->file != nullptr) QVMemoryPtrUse(t->file);
  if (t->item != nullptr) QVMemoryPtrUse(t->item);
  if (t->name != nullptr) QVMemoryPtrUse(t->name);
  if (t->reel != nullptr) QVMemoryPtrUse(t->reel);
}

void CopyTimes(TrackItemInfo* t, const ItemIterateInfoRec* info) {
  t->start = info->start;
  t->end = info->end;
  t->start_wt = info->start_wt;
  t->end_wt = info->end_wt;
  t->in = info->in;
  t->out = info->out;
  t->in_wt = info->in_wt;
  t->out_wt = info->out_wt;
}

// The first item of an expanded merged clip is clipped to the merged clip
// item's own times in the sequence.
void MapIntoMergedClip(TrackItemInfo* t, const double frame[8]) {
  const double fs = frame[0];
  const double fe = frame[1];
  const double fsw = frame[2];
  const double few = frame[3];
  const double fi = frame[4];
  const double fo = frame[5];
  t->start_wt += fsw - fi;
  t->start += fs - fi;
  if (t->start_wt < fsw) {
    t->in = fi;
    t->start = fs;
    t->start_wt = fsw;
  }
  t->end_wt += fsw - fi;
  t->end += fs - fi;
  if (t->end_wt > few) {
    t->out = fo;
    t->end = fe;
    t->end_wt = few;
  }
}

int32_t TrackBits(const TrackItemInfo* t, const ExportContext* ctx) {
  if (t->spec.kind == kQVTrackVideo) {
    if (t->spec.track == ctx->target_track) return kTrackBitsMainVideo;
    if (t->spec.track > ctx->target_track) return kTrackBitsUpperVideo;
    return 0;
  }
  if (t->spec.kind == kQVTrackAudio && t->spec.track >= 1 && t->spec.track <= kMaxAudioTracks) {
    const int32_t channel = ctx->audio_map[t->spec.track - 1];
    if (channel >= 1 && channel <= 4) return kTrackBitsA1 << (channel - 1);
  }
  return 0;
}

// A still or freeze frame: speed 0 and, when the item plays a clip, the
// clip's timecode plus its still frame as the source timecode.
int32_t ItemInfoAdjustForStills(QVDictInt* sequence, TrackItemInfo* t, ExportContext* ctx) {
  t->speed = 0.0f;
  QVRef<QVDictInt> item(QVClipGetItemAtSpec(sequence, &t->spec));
  if (!item) return kQVErrNoItem;
  QVRef<QVDictInt> clip;
  if (QVDictGetValueAtPath(item.get(), clip.out(), kQVTypeDict, "clip", 0) != 0 || !clip) {
    QVClipItemGetMedia(sequence, &t->spec, 0, &t->src_timecode, 0);
    return FillItemNamesAndReel(t->item, nullptr, t, ctx);
  }
  if (QVClipGetTrackCount(clip.get(), kQVTrackVideo) != 1) return kQVNotHandled;
  QVItemSpec innerSpec{};
  QVItemSpecMake(&innerSpec, kQVTrackVideo, 1, 1, 0);
  QVRef<QVDictInt> inner(QVClipGetItemAtSpec(clip.get(), &innerSpec));
  if (!inner) return kQVErrNoItem;
  double offset = 0.0;
  if (QVDictGetValue(inner.get(), &offset, kQVTypeFloat64, "stillFrameOffset") != 0) offset = 0.0;
  double mediaTime = 0.0;
  int32_t err = QVClipItemGetMediaTime(inner.get(), 0, offset, &mediaTime, 0);
  QVTimecodeRec record{};
  if (err == 0) err = QVTimecodeGetForClip(clip.get(), &innerSpec, 0, &record, 0, 8);
  if (err != 0) {
    QVCoreDebugText(1, "ItemInfoAdjustForStills: QVClipItemGetMediaTime failed with err = %d", err);
    return err;
  }
  record.frames += mediaTime;
  QVTimecodeToTime(&record, &t->src_timecode, 0);
  t->in = t->src_timecode.frames;
  t->in_wt = t->in;
  return FillItemNamesAndReel(inner.get(), nullptr, t, ctx);
}

// Whether a picture item plays a nested sequence: it has no media file of
// its own, so the list can name no tape for it and writes it as black.
bool PlaysNestedSequence(QVDictInt* item, const ItemIterateInfoRec* info) {
  if (info->kind != kQVItemKindVideo || !QVClipItemIsGenerated(item)) return false;
  QVRef<QVDictInt> clip;
  return QVDictGetValueAtPath(item, clip.out(), kQVTypeDict, "clip", 0) == 0 && clip &&
         QVClipIsSequence(clip.get());
}

// One item of the walk: its record, names, reel and timecode, and
// its place in the items or the upper items list.
int32_t CollectItem(QVDictInt* item, ExportContext* ctx, const ItemIterateInfoRec* info,
                    TrackItemInfo** made) {
  TrackItemInfo* t = NewRecord();
  if (t == nullptr) return kQVErrMemory;
  *made = t;
  QVDictInt* sequence = info->position.container;
  t->item_kind = info->kind;
  t->item = static_cast<QVDictInt*>(QVMemoryPtrUse(item));
  t->spec = info->position.spec;
  CopyTimes(t, info);
  t->speed = 1.0f;

  bool kindZero = false;
  bool otherKind = false;
  uint32_t bits = 0;
  if (!GetItemMediaKind(item, &kindZero, &otherKind) &&
      QVClipItemGetPropertyBits(item, kStillBits, &bits) == 0 && (bits & kStillBits) != 0) {
    t->speed = 0.0f;
  }

  t->ref_start = t->start;
  t->ref_end = t->end;
  t->ref_in = t->in;
  t->ref_out = t->out;

  const bool head = QVClipItemGetAttributeState(sequence, &t->spec, 1);
  const bool tail = QVClipItemGetAttributeState(sequence, &t->spec, 0);
  if (head) {
    QVItemSpec before = t->spec;
    --before.index;
    GetTransitionPoints(sequence, &before, &t->spec, &t->head_point, nullptr);
  }
  if (tail) {
    QVItemSpec after = t->spec;
    ++after.index;
    GetTransitionPoints(sequence, &after, &t->spec, nullptr, &t->tail_point);
  }
  if (!head && !tail)
    GetTransitionPoints(sequence, nullptr, &t->spec, &t->head_point, &t->tail_point);

  if (ctx->merged_clip_pending != 0) {
    ctx->merged_clip_pending = 0;
    MapIntoMergedClip(t, ctx->merged_clip_frame);
  }

  t->track_bits = TrackBits(t, ctx);

  if (!QVClipItemIsActive(item) && t->speed != 0.0f) {
    uint8_t reversed = 0;
    float speed = 1.0f;
    int32_t blending = 0;
    int32_t variable = 0;
    QVClipItemGetSpeed(item, &reversed, &speed, &blending, &variable, 0);
    if (reversed != 0) speed = -speed;
    t->speed = speed;
    t->speed_extra = variable;
    t->reversed = reversed;
    if (const int32_t err = FillItemNamesAndReel(item, nullptr, t, ctx)) return err;
    if (const int32_t err = QVClipItemGetMedia(sequence, &t->spec, 0, &t->src_timecode, 0))
      return err;
    if (info->kind == kQVItemKindAudio) ctx->had_audio = 1;
  } else if (const int32_t err = ItemInfoAdjustForStills(sequence, t, ctx)) {
    return err;
  }

  QVPtrList* list = t->track_bits == kTrackBitsUpperVideo && ctx->upper_items != nullptr
                        ? ctx->upper_items
                        : ctx->items;
  if (list == nullptr || QVPtrListInsertSorted(list, t) != 0) return kQVErrMemory;
  *made = nullptr;  // the list owns it now
  if (PlaysNestedSequence(item, info)) ++ctx->nested_as_black;
  return 0;
}

// A merged clip's own items, walked with this same callback.
int32_t ExpandMergedClip(QVDictInt* item, ExportContext* ctx, const ItemIterateInfoRec* info) {
  QVRef<QVDictInt> clip;
  const int32_t err = QVDictGetValueAtPath(item, clip.out(), kQVTypeDict, "clip", 0);
  if (err == kQVErrAbsent || (err == 0 && !clip)) return 0;
  if (err != 0) return err;
  const double times[8] = {info->start, info->end, info->start_wt, info->end_wt,
                           info->in,    info->out, info->in_wt,    info->out_wt};
  std::copy(std::begin(times), std::end(times), ctx->merged_clip_frame);
  ctx->merged_clip_pending = 1;
  const int32_t walk =
      QVClipIterateItems(clip.get(), ExportItemIterator, ctx, info->position.spec.kind,
                         info->position.spec.track, 0xc10);
  ctx->merged_clip_pending = 0;
  return walk;
}

// ---------------------------------------------------------------------------
// Flattening.
// ---------------------------------------------------------------------------

TrackItemInfo* CopyAsRecord(const TrackItemInfo& source) {
  TrackItemInfo* n = NewRecord();
  if (n == nullptr) return nullptr;
  *n = source;
  n->cut_outs = nullptr;
  RetainParts(n);
  return n;
}

int32_t AddCutOut(TrackItemInfo* main, double from, double to) {
  if (main->cut_outs == nullptr) {
    main->cut_outs = QVPtrListCreate(1, CutOutCompareProc, nullptr, CutOutFreeProc, nullptr);
    if (main->cut_outs == nullptr) return kQVErrMemory;
  }
  auto* k = static_cast<CutOut*>(NewZeroBlock(sizeof(CutOut)));
  if (k == nullptr) return kQVErrMemory;
  k->from = from;
  k->to = to;
  if (QVPtrListInsertSorted(main->cut_outs, k) != 0) {
    QVMemoryPtrRelease(k);
    return kQVErrMemory;
  }
  return 0;
}

// Phase 1: every upper item, piece by piece over the main items it covers.
int32_t FlattenUpper(ExportContext* ctx, int32_t* counter, int32_t progress) {
  QVPtrList* items = ctx->items;
  QVPtrList* upper = ctx->upper_items;
  const int32_t n = QVPtrListGetCount(items);
  double last = -1.0;
  while (QVPtrListGetCount(upper) > 0) {
    TrackItemInfo* u = At(upper, 0);
    if (u == nullptr) return kNoListElement;
    for (int32_t i = 0; i < n;) {
      TrackItemInfo* l = At(items, i);
      if (l == nullptr) return kNoListElement;
      if (l->track_bits != kTrackBitsMainVideo ||
          !RangesOverlap(l->start_wt, l->end_wt, u->start_wt, u->end_wt)) {
        ++i;
        continue;
      }
      // The main item keeps only the transitions the upper item does not touch.
      DropItemTransitions(items, i, RangesOverlap(u->start_wt, u->end_wt, l->start_wt, l->start),
                          RangesOverlap(u->start_wt, u->end_wt, l->end, l->end_wt));
      if (!RangesOverlap(l->start_wt, l->end_wt, u->start_wt, u->end_wt)) {
        ++i;
        continue;
      }
      TrackItemInfo c = *u;
      TrackItemInfo d{};
      bool covered = false;
      double length = 0.0;
      if (l->start_wt > u->start_wt) {
        // The upper item begins before the main item: its piece up to there
        // stands alone.
        c.end = c.end_wt = l->start_wt;
        length = l->start_wt - c.start_wt;
        c.out = c.in + length;
      } else {
        const double e = std::min(u->end, l->end);
        c.end = c.end_wt = e;
        length = e - c.start_wt;
        c.out = c.in + length;
        d = *l;
        d.start = d.start_wt = u->start;
        d.end = d.end_wt = e;
        d.in = l->in + (u->start_wt - l->start);
        d.in_wt = d.in;
        d.out = d.out_wt = d.in + length;
        d.cut_outs = nullptr;
        covered = true;
      }
      if (const int32_t err = AddEdlEventForItem(ctx, &c, covered ? &d : nullptr)) return err;
      u->start += length;
      u->start_wt += length;
      u->in += length;
      if (covered) {
        if (const int32_t err = AddCutOut(l, d.start_wt, d.end_wt)) return err;
      }
      const bool done = u->start_wt >= u->end_wt;
      if (u->start_wt == last) return kQVErrGeneral;  // no progress
      last = u->start_wt;
      if (done) break;
    }
    if (u->start_wt < u->end_wt) {
      if (const int32_t err = AddEdlEventForItem(ctx, u, nullptr)) return err;
    }
    QVPtrListRemoveAt(upper, 0);
    if (const int32_t err = QVProgressUpdate(progress, (*counter)++, nullptr)) return err;
  }
  return 0;
}

// Phase 2: each main item is split around its cut-outs; the pieces before a
// cut-out become items of their own, the piece after the last stays in the
// item, and an item covered up to its end leaves the list.
int32_t SplitCoveredItems(ExportContext* ctx) {
  QVPtrList* items = ctx->items;
  const int32_t count = QVPtrListGetCount(items);
  for (int32_t i = 0; i < count; ++i) {
    TrackItemInfo* l = At(items, i);
    if (l == nullptr) return kNoListElement;
    if (l->cut_outs == nullptr) continue;
    TrackItemInfo d = *l;
    while (QVPtrListGetCount(l->cut_outs) > 0) {
      const auto* k = static_cast<const CutOut*>(QVPtrListGetAt(l->cut_outs, 0));
      if (k == nullptr) return kNoListElement;
      // A reversed item plays its media down to its in point: a piece of it
      // before a cut-out ends higher, and the rest after it keeps the in.
      const bool reversed = d.speed < 0.0f;
      if (k->from > d.start_wt) {
        TrackItemInfo piece = d;
        piece.end = piece.end_wt = piece.tail_point = k->from;
        if (reversed) piece.in = piece.in_wt = d.in + (d.end - k->from);
        piece.out = piece.out_wt = piece.in_wt + (k->from - d.start_wt);
        TrackItemInfo* nr = CopyAsRecord(piece);
        if (nr == nullptr) return kQVErrMemory;
        if (QVPtrListInsertAt(items, nr, -1) == 0) {
          TrackItemInfoFreeProc(nr, nullptr);
          return kQVErrMemory;
        }
      }
      if (!reversed) d.in += k->to - d.start;
      d.in_wt = d.in;
      d.head_point = d.start = d.start_wt = k->to;
      QVPtrListRemoveAt(l->cut_outs, 0);
    }
    if (d.end_wt > d.start_wt) {
      QVPtrList* emptied = l->cut_outs;
      *l = d;
      l->cut_outs = nullptr;
      QVMemoryPtrRelease(emptied);
    }
  }
  for (int32_t i = QVPtrListGetCount(items) - 1; i >= 0; --i) {
    const TrackItemInfo* l = At(items, i);
    if (l != nullptr && l->cut_outs != nullptr) QVPtrListRemoveAt(items, i);
  }
  QVPtrListSort(items);
  return 0;
}

}  // namespace

int32_t ExportItemIterator(QVDictInt* item, ExportContext* context, ItemIterateInfoRec* info) {
  if (context == nullptr || info == nullptr) return kQVErrBadArgument;
  int32_t err = 0;
  TrackItemInfo* made = nullptr;
  if (QVDictGetValueAtPath(item, nullptr, kQVTypeFlag, "mergedclip", 0) == 0) {
    err = ExpandMergedClip(item, context, info);
  } else if (info->kind != kQVItemKindVideo && info->kind != kQVItemKindAudio &&
             info->kind != kQVItemKindOther) {
    return 0;
  } else {
    err = CollectItem(item, context, info, &made);
  }
  if (made != nullptr) TrackItemInfoFreeProc(made, nullptr);
  if (err == 0 || err == kQVErrCancelled) return err;
  // One item the host cannot describe is left out with an alert naming its
  // record timecode; the walk goes on.
  ShowEventTimecodeAlert(info->start + context->start_frames, info->position.spec.kind,
                         context->fcm);
  context->alerts_allowed = 0;
  return 0;
}

int32_t ItemCompareProc(const void* a, const void* b, void*) {
  const auto* x = static_cast<const TrackItemInfo*>(a);
  const auto* y = static_cast<const TrackItemInfo*>(b);
  if (x->start_wt != y->start_wt) return x->start_wt < y->start_wt ? -1 : 1;
  if (x->track_bits != y->track_bits) return x->track_bits < y->track_bits ? -1 : 1;
  if (x->start != y->start) return x->start < y->start ? -1 : 1;
  if (x->end != y->end) return x->end < y->end ? -1 : 1;
  return 0;
}

void TrackItemInfoFreeProc(void* record, void*) {
  auto* t = static_cast<TrackItemInfo*>(record);
  if (t == nullptr) return;
  QVMemoryPtrRelease(t->file);
  t->file = nullptr;
  QVMemoryPtrRelease(t->item);
  t->item = nullptr;
  QVMemoryPtrRelease(t->name);
  t->name = nullptr;
  QVMemoryPtrRelease(t->reel);
  t->reel = nullptr;
  QVMemoryPtrRelease(t->cut_outs);
  t->cut_outs = nullptr;
  QVMemoryPtrRelease(t);
}

bool RangesOverlap(double a0, double a1, double b0, double b1) {
  return (a0 >= b0 && a0 < b1) || (b0 >= a0 && b0 < a1);
}

void DropItemTransitions(QVPtrList* list, int32_t index, bool head, bool tail) {
  if (list == nullptr) return;
  TrackItemInfo* t = At(list, index);
  if (t == nullptr) return;
  if (head && t->start_wt != t->start) {
    const double oldStart = t->start;
    t->start_wt = t->start = t->head_point;
    t->in -= oldStart - t->head_point;
    t->in_wt = t->ref_in = t->in;
    t->head_point = -1.0;
  }
  if (tail && t->end_wt != t->end) {
    const double oldEnd = t->end;
    t->end_wt = t->end = t->tail_point;
    t->out += t->tail_point - oldEnd;
    t->out_wt = t->ref_out = t->out;
    t->tail_point = -1.0;
  }
}

int32_t DropListTransitions(QVPtrList* list, ExportContext* context) {
  if (list == nullptr) return 0;
  const int32_t count = QVPtrListGetCount(list);
  for (int32_t i = 0; i < count; ++i) {
    const TrackItemInfo* t = At(list, i);
    if (t == nullptr) continue;
    if (t->track_bits == kTrackBitsUpperVideo || context->omit_transitions != 0)
      DropItemTransitions(list, i, true, true);
  }
  return 0;
}

int32_t FlattenUpperItems(ExportContext* context, int32_t* progressCounter, int32_t progress) {
  DropListTransitions(context->items, context);
  DropListTransitions(context->upper_items, context);
  if (context->items == nullptr) return 0;
  if (context->upper_items != nullptr) {
    const int32_t err = FlattenUpper(context, progressCounter, progress);
    if (err != 0) {
      // The user decides whether the export goes on without the upper items
      // not yet flattened.
      char* text = QVResourceGetString(kStringFlatteningFailed, context->plugin_file);
      const int32_t answer = text != nullptr ? QVAlertShow(0, kQVAlertQuestion, nullptr, text) : 0;
      QVMemoryPtrRelease(text);
      if (text != nullptr) context->alerts_allowed = 0;
      if (answer != kAlertAnswerYes) return err;
    }
  }
  return SplitCoveredItems(context);
}
