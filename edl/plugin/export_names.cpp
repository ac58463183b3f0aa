// Item names, reels and transition points: what each collected item's events
// print (its media file, clip or file name, reel name) and where the list's
// edit of a transition falls; plus the list procedures of cut-out records.
#include <cmath>

#include "edl/plugin/merrowby_private.h"

namespace {

constexpr int32_t kStringNoReelWarning = 1117;
constexpr int32_t kStringEmptyReelWarning = 1118;
constexpr int32_t kStringReelDefault = 1210;     // media items, and anything else
constexpr int32_t kStringReelOtherMedia = 1212;  // stills and graphics
constexpr int32_t kStringReelGenerated = 1213;   // items without media

// Reel names in a list are at most this many characters.
constexpr std::size_t kReelChars = 8;

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Shows a reel warning once per export; answers 54 unless the user agreed.
int32_t WarnOnce(ExportContext* ctx, int32_t stringId) {
  if (ctx == nullptr || ctx->alerts_allowed == 0) return kQVNoErr;
  char* text =
      QVResourceGetString(stringId, ctx->plugin_file != nullptr ? ctx->plugin_file : gFile);
  const int32_t answer = QVAlertShow(0, kQVAlertWarning, nullptr, text);
  QVMemoryPtrRelease(text);
  ctx->alerts_allowed = 0;
  return answer == 1 ? kQVNoErr : kQVErrCancelled;
}

void NoteProblem(TrackItemInfo* info, uint16_t flag) {
  info->problem_flags = static_cast<uint16_t>(info->problem_flags | flag);
  info->problem_count = static_cast<int16_t>(info->problem_count + 1);
}

// Name and reel from the item's media file.
int32_t NamesFromFile(TrackItemInfo* info, ExportContext* ctx) {
  if (ctx == nullptr || ctx->clip_or_file_name == 0) {
    char* text = nullptr;
    QVFileRecGetDisplayName(info->file, 1, &text);
    if (text != nullptr && QVStringGetLength(text) > 0) {
      info->name = QVStringCreate(0, text);
      if (info->name == nullptr) {
        QVMemoryPtrRelease(text);
        return kQVErrMemory;
      }
    }
    QVMemoryPtrRelease(text);
  }

  int32_t result = kQVNoErr;
  if (QVTimecodeGetForFile(info->file, 0, nullptr, &info->reel, 0x10) != kQVNoErr) {
    QVMemoryPtrRelease(info->reel);
    info->reel = nullptr;
    result = WarnOnce(ctx, kStringNoReelWarning);
    NoteProblem(info, kProblemNoReel);
    if (result == kQVErrCancelled) return result;
  }
  if (info->reel != nullptr && QVStringGetLength(info->reel) == 0) {
    result = WarnOnce(ctx, kStringEmptyReelWarning);
    QVMemoryPtrRelease(info->reel);
    info->reel = nullptr;
    NoteProblem(info, kProblemEmptyReel);
    if (result == kQVErrCancelled) return result;
  }
  return result;
}

// The item's own name, none when it has none or an empty one.
char* OwnName(QVDictInt* item) {
  char* name = QVClipItemGetName(item);
  if (name != nullptr && QVStringGetLength(name) == 0) {
    QVMemoryPtrRelease(name);
    return nullptr;
  }
  return name;
}

int32_t DefaultReelString(QVDictInt* item, int32_t itemKind) {
  if (itemKind == 4) return kStringReelOtherMedia;
  if (itemKind != 1) return kStringReelDefault;
  bool kindZero = false;
  bool otherKind = false;
  if (GetItemMediaKind(item, &kindZero, &otherKind)) {
    if (kindZero) return kStringReelDefault;
    return otherKind ? kStringReelOtherMedia : kStringReelGenerated;
  }
  return QVClipItemIsGenerated(item) ? kStringReelGenerated : kStringReelDefault;
}

// The start (or end) with transitions of the item `offset` places away on the
// same track.
int32_t NeighbourEdge(QVDictInt* sequence, const QVItemSpec* item, int32_t offset, bool start,
                      double* edge) {
  QVItemSpec spec = *item;
  spec.index += offset;
  double s = 0.0;
  double e = 0.0;
  const int32_t err = QVClipItemGetStartEnd(sequence, &spec, 0, &s, &e, 0, 0, 1);
  if (err == kQVNoErr) *edge = start ? s : e;
  return err;
}

// 2: the transition starts at the edit; 3: it ends there; 1: anything else.
int32_t TransitionAlignment(QVDictInt* sequence, const QVItemSpec* transition) {
  if (transition == nullptr) return 1;
  double ts = 0.0;
  double te = 0.0;
  double tp = 0.0;
  if (QVClipItemGetStartEnd(sequence, transition, 0, &ts, &te, 0, 0, 1) != kQVNoErr) return 1;
  if (QVClipItemGetTransitionPoint(sequence, transition, &tp) != kQVNoErr) return 1;
  if (tp == ts) return 2;
  if (tp == te) return 3;
  return 1;
}

}  // namespace

void MakeReelName(const char* name, char* reel) {
  if (reel == nullptr) return;
  std::size_t kept = 0;
  if (name != nullptr) {
    const std::size_t length = std::strlen(name);
    for (std::size_t i = 0; i < length && kept < kReelChars; ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      if (IsAsciiAlnum(c)) reel[kept++] = static_cast<char>(c);
    }
  }
  reel[kept] = '\0';
}

int32_t FillItemNamesAndReel(QVDictInt* item, QVDictInt* fileItem, TrackItemInfo* info,
                             ExportContext* ctx) {
  if (info == nullptr) return kQVErrBadArgument;
  QVMemoryPtrRelease(info->file);
  info->file = nullptr;
  QVDictGetValue(fileItem != nullptr ? fileItem : item, &info->file, kQVTypeFileRec, "file");
  if (info->file != nullptr) {
    if (const int32_t err = NamesFromFile(info, ctx)) return err;
  }
  // "From the clip" names the clip as the user named it in the sequence: the
  // host's source name would give the media file's name again.
  if (info->name == nullptr && ctx != nullptr && ctx->clip_or_file_name != 0)
    info->name = OwnName(item);
  if (info->name == nullptr) info->name = QVClipItemGetSourceName(item);
  if (info->reel == nullptr) {
    void* file = ctx != nullptr && ctx->plugin_file != nullptr ? ctx->plugin_file : gFile;
    info->reel = QVResourceGetString(DefaultReelString(item, info->item_kind), file);
  }
  return kQVNoErr;
}

bool GetItemMediaKind(QVDictInt* item, bool* kindZero, bool* otherKind) {
  *kindZero = false;
  *otherKind = false;
  QVRef<QVFileRec> file;
  if (QVDictGetValue(item, file.out(), kQVTypeFileRec, "file") != kQVNoErr) return true;
  auto* reference = QVMediaRefFromDict(item, "file", 0);
  if (reference == nullptr) return false;
  int32_t kind = -1;
  bool answer = false;
  if (QVMediaRefGetKind(reference, &kind)) {
    (kind == 0 ? *kindZero : *otherKind) = true;
    answer = true;
  }
  QVMemoryPtrRelease(reference);
  return answer;
}

int32_t GetTransitionPoints(QVDictInt* sequence, const QVItemSpec* transition,
                            const QVItemSpec* item, double* headOut, double* tailOut) {
  const int32_t alignment = TransitionAlignment(sequence, transition);

  double s0 = 0.0, e0 = 0.0, s1 = 0.0, e1 = 0.0;
  int32_t err = QVClipItemGetStartEnd(sequence, item, 0, &s0, &e0, 0, 0, 0);
  if (err == kQVNoErr) err = QVClipItemGetStartEnd(sequence, item, 0, &s1, &e1, 0, 0, 1);
  if (err != kQVNoErr) {
    QVCoreDebugText(0, "GetTransitionPoints: QVClipItemGetStartEnd retured error =%d", err);
    return err;
  }

  if (alignment != 1) {
    if (headOut != nullptr) *headOut = s1;
    if (tailOut != nullptr) *tailOut = e1;
    return kQVNoErr;
  }

  const bool headDiffers = headOut != nullptr && s1 != s0;
  const bool tailDiffers = tailOut != nullptr && e1 != e0;
  if (tailDiffers) {
    // The edit lies half the transition into it, counted from the start of
    // the incoming item (the transition is the item between the two).
    const double d = e1 - e0;
    double next = 0.0;
    err = NeighbourEdge(sequence, item, 2, true, &next);
    if (err == kQVErrNoItem) {
      *tailOut = e1;
    } else if (err == kQVNoErr) {
      *tailOut = std::floor(d * 0.5) + next;
    } else {
      return err;
    }
  }
  if (headDiffers) {
    const double d = s0 - s1;
    double previous = 0.0;
    err = NeighbourEdge(sequence, item, -2, false, &previous);
    if (err == kQVErrNoItem) {
      *headOut = s1;
    } else if (err == kQVNoErr) {
      *headOut = std::floor(previous - d * 0.5);
    } else {
      return err;
    }
  }
  if (headDiffers && !tailDiffers && tailOut != nullptr) *tailOut = e0;
  if (tailDiffers && !headDiffers && headOut != nullptr) *headOut = s0;
  return kQVNoErr;
}

int32_t CutOutCompareProc(const void* a, const void* b, void*) {
  if (a == b) return 0;
  const auto* x = static_cast<const CutOut*>(a);
  const auto* y = static_cast<const CutOut*>(b);
  if (x->from > y->from) return 1;
  if (x->from < y->from) return -1;
  return 0;
}

void CutOutFreeProc(void* element, void*) { QVMemoryPtrRelease(element); }
