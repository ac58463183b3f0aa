// Export notes and comments: the note lines an exported event carries below
// (or, in Sony lists, above) its event line. Every line is prepared by the
// host (control characters become blanks, characters outside 7-bit ASCII
// become '?'), holds at most 77 characters and ends CR LF, so user text can
// neither break a line into list lines of its own nor garble the list.
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>

#include "edl/plugin/merrowby_private.h"

namespace {

// Resource string ids of note labels, texts and format templates; an id named ...A has its side B
// label at the next id, as AddItemKindNote adds one for side B.
constexpr int32_t kLabelEffect = 1010;
constexpr int32_t kLabelComment = 1012;
constexpr int32_t kLabelVideoLevel = 1013;
constexpr int32_t kLabelKeyLevel = 1014;
constexpr int32_t kLabelAudioLevel = 1015;
constexpr int32_t kLabelFilter = 1016;
constexpr int32_t kLabelOtherMediaA = 1017;
constexpr int32_t kLabelGeneratedA = 1019;
constexpr int32_t kLabelActiveAudioA = 1021;
constexpr int32_t kLabelInactiveAudioA = 1023;
constexpr int32_t kLabelFullReel = 1025;
constexpr int32_t kLabelClipNameA = 1075;
constexpr int32_t kLabelClipNameB = 1076;
constexpr int32_t kLabelKeyClipName = 1077;
constexpr int32_t kTextMediaProblem0 = 1140;
constexpr int32_t kTemplateAudioLevel = 1206;
constexpr int32_t kTemplateAudioLevelBelowZero = 1207;
constexpr int32_t kTemplateOpacity = 1219;
constexpr int32_t kTemplateFullReel = 1220;
constexpr int32_t kLabelMediaProblem = 1231;
constexpr int32_t kLabelVariableSpeed = 1241;

// Only the three lowest problem bits get notes, their texts at kTextMediaProblem0 and the two ids
// after it.
constexpr int kMediaProblemBits = 3;

// Resource file for strings: the context's plugin file, or gFile when there is no context or it
// has none.
void* PluginFile(const ExportContext* ctx) {
  return ctx != nullptr && ctx->plugin_file != nullptr ? ctx->plugin_file : gFile;
}

// Drops one trailing line end (CR LF, CR or LF) when the text has one.
void StripLineEnd(std::string& text) {
  // LF goes first so that in a CR LF ending the CR becomes last and goes too; a text ending LF CR
  // loses only its CR.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
}

// The text is cut before CR LF is added, so the line end itself is never cut off: a 90-character
// text keeps its first kNoteLineChars characters, then CR LF.
void StoreLine(Edl_note* note, std::string line) {
  if (line.size() > kNoteLineChars) line.resize(kNoteLineChars);
  line += "\r\n";
  CopyToField(note->text, line.c_str());
}

// The host's preparation of note text, on a copy of the caller's text
// without its own line end (every line gets CR LF of its own).
int32_t PreparedText(const char* text, std::string* out) {
  // A null text is prepared as an empty line.
  std::string raw(text != nullptr ? text : "");
  StripLineEnd(raw);
  // The host prepares its own copy, which is copied into out and released before returning.
  char* copy = QVStringCreate(0, raw.c_str());
  if (copy == nullptr) return kQVErrMemory;
  QVStringPrepareText(copy);
  out->assign(copy);
  QVMemoryPtrRelease(copy);
  return kQVNoErr;
}

// A null item counts as side A.
bool IsBSide(const TrackItemInfo* item) { return item != nullptr && item->b_side == 1; }

// End of the source range of the item's side, for its level keyframes.
double SideSourceEnd(const TrackItemInfo* item, const Edl* event, double start) {
  // The side's range is its start plus its length in the event. For example, a keyed side B with
  // dur_b 50 and trans_rate 10 from 100 ends at 160; with dur_b 0 it spans dur_a instead. Side B
  // of a cut has no range and gives -1.
  const bool b = IsBSide(item);
  switch (event->trans_type) {
    case EDL_CUT:
      return b ? -1.0 : start + event->dur_a;
    case EDL_KEY_BG:
    case EDL_KEY_BG_FADE:
      if (!b) return start + event->dur_a + event->delay;
      return event->dur_b == 0 ? start + event->dur_a : start + event->dur_b + event->trans_rate;
    case EDL_KEY_OUT:
    case EDL_KEY_OUT_FADE:
      return b ? start + event->dur_b + event->trans_rate : start + event->dur_a;
    case EDL_AUDIO_SPLIT:
    case EDL_VIDEO_SPLIT:
      return start + event->dur_a;
    default:
      return b ? start + event->dur_b : start + event->dur_a;
  }
}

// Rate code of the "tc" placeholder for the item's source timecode.
int32_t LevelRateCode(const QVTimeValue& tc) {
  // Maps the timecode base to the rate code the level template prints; 2997 gives 29 only when
  // drop frame is set, and unlisted bases give 0.
  switch (tc.base) {
    case 30:
      return 30;
    case 24:
      return 24;
    case 25:
      return 25;
    case 15:
      return 15;
    case 60:
      return 59;
    case 31:
      return 61;
    case 2997:
      return tc.drop != 0 ? 29 : 30;
    case 5994:
      return 59;
    default:
      return 0;
  }
}

// Formats the level line, then adds it behind the label; the formatted text is released whatever
// the result.
int32_t AddLevelNote(TrackItemInfo* item, ExportContext* ctx, Edl* event, double time, float level,
                     int32_t label) {
  char* text = nullptr;
  if (const int32_t err =
          FormatLevelNote(time, level, label == kLabelAudioLevel, ctx, &text, item)) {
    return err;
  }
  const int32_t result = AddResourceNote(event, text, label, ctx);
  QVMemoryPtrRelease(text);
  return result;
}

// Audio levels come from "volume", video levels from the opacity path; an item without either gets
// no note and no error.
int32_t AddLevelComments(TrackItemInfo* item, bool audio, ExportContext* ctx, Edl* event) {
  QVRef<QVDictInt> level;
  const int32_t found =
      audio ? QVDictGetValueAtPath(item->item, level.out(), kQVTypeDict, "volume", 0)
            : QVDictGetValueAtPath(item->item, level.out(), kQVTypeDict, "motion", "opacity",
                                   "opacity", 0);
  if (found != kQVNoErr || !level) return kQVNoErr;

  int32_t label = kLabelAudioLevel;
  if (!audio) {
    // A video item on the track just above the target track is the key, so its opacity is labelled
    // as a key level.
    label = item->spec.track == ctx->target_track + 1 ? kLabelKeyLevel : kLabelVideoLevel;
  }
  QVRef<QVDictInt> keyframes;
  int32_t count = 0;
  // A keyframe list that cannot be read or counted, or that is empty, is treated as a constant
  // level.
  if (QVDictGetValue(level.get(), keyframes.out(), kQVTypeDict, "keyframe") != kQVNoErr ||
      QVDictCountAtPath(keyframes.get(), 0, &count, 0) != kQVNoErr || count <= 0) {
    keyframes.reset();
  }

  // A constant level gets one note at the side's source start, and none at unity audio (1.0) or at
  // video opacity of 100 or more; audio is printed in dB.
  if (!keyframes) {
    float value = 1.0f;
    GetLevelValue(level.get(), 0, &value);
    if (item->spec.kind == kQVTrackAudio) {
      if (value == 1.0f) return kQVNoErr;
      value = static_cast<float>(QVAudioLevelToDB(value));
    } else if (value >= 100.0f) {
      return kQVNoErr;
    }
    return AddLevelNote(item, ctx, event, SideSourceStart(item, event), value, label);
  }

  const double start = SideSourceStart(item, event);
  const double end = SideSourceEnd(item, event, start);
  bool replacedBefore = false;
  bool replacedAfter = false;
  // The first keyframe before in_wt is moved to in_wt with the level interpolated there, likewise
  // the first after out_wt; any further ones outside the range are skipped.
  for (int32_t i = 1; i <= count; ++i) {
    double when = 0.0;
    float value = 0.0f;
    int32_t err = QVDictGetValues(keyframes.get(), i, 0, "when", &when, kQVTypeFloat64, 0);
    if (err == kQVNoErr) err = GetLevelValue(keyframes.get(), i, &value);
    if (err != kQVNoErr) return err;
    double scratch = 0.0;
    if (when < item->in_wt && !replacedBefore) {
      replacedBefore = true;
      when = item->in_wt;
      QVKeyframeInterpolate(keyframes.get(), item->in_wt, item->out_wt - item->in_wt, &value,
                            &scratch);
    } else if (when > item->out_wt && !replacedAfter) {
      replacedAfter = true;
      when = item->out_wt;
      QVKeyframeInterpolate(keyframes.get(), item->out_wt, item->out_wt - item->in_wt, &value,
                            &scratch);
    }
    if (when < item->in_wt || when > item->out_wt) continue;
    // Audio times round to the nearest frame with halves down (12.5 gives 12, 12.6 gives 13);
    // video times are floored.
    if (audio) {
      const double whole = std::trunc(when);
      when = whole + (when - whole > 0.5 ? 1.0 : 0.0);
      value = static_cast<float>(QVAudioLevelToDB(value));
    } else {
      when = std::floor(when);
    }
    // The keyframe time becomes a source timecode frame and gets a note only inside the side's
    // range in this event.
    const double t = item->src_timecode.frames + when;
    if (t < start || t > end) continue;
    if (const int32_t err = AddLevelNote(item, ctx, event, t, value, label)) return err;
  }
  return kQVNoErr;
}

// With standard effect names the script id is tried first; without one, or without that setting,
// the effect's own name is used, and its absence is returned as an error.
int32_t AddEffectName(TrackItemInfo* item, ExportContext* ctx, Edl* event) {
  QVRef<char> name;
  int32_t err = kQVErrAbsent;
  if (ctx->standard_effect_names != 0) {
    err = QVDictGetValueAtPath(item->item, name.out(), kQVTypeString, "effect", "scriptid", 0);
  }
  if (err != kQVNoErr || !name) {
    err = QVDictGetValueAtPath(item->item, name.out(), kQVTypeString, "effect", "name", 0);
  }
  if (err != kQVNoErr) return err;
  return AddResourceNote(event, name.get(), kLabelEffect, ctx);
}

// item_comments_type picks one of six comment keys; a type outside 0 to 5 adds no comment. A
// variable-speed item also gets a label-only note.
int32_t AddItemComment(TrackItemInfo* item, ExportContext* ctx, Edl* event) {
  static constexpr const char* kCommentKeys[] = {"comment1", "comment2", "comment3",
                                                 "comment4", "comment5", "comment6"};
  int32_t result = kQVNoErr;
  const int32_t type = ctx->item_comments_type;
  if (type >= 0 && type < static_cast<int32_t>(std::size(kCommentKeys))) {
    QVRef<char> comment;
    if (QVDictGetValue(item->item, comment.out(), kQVTypeString, kCommentKeys[type]) == kQVNoErr &&
        comment) {
      result = AddResourceNote(event, comment.get(), kLabelComment, ctx);
    }
  }
  if (item->speed_extra != 0) result = AddResourceNote(event, nullptr, kLabelVariableSpeed, ctx);
  return result;
}

// An item without a filter list gets no notes; a filter whose name cannot be read stops the loop
// with that error.
int32_t AddFilterNames(TrackItemInfo* item, ExportContext* ctx, Edl* event) {
  int32_t count = 0;
  if (QVDictCountAtPath(item->item, 0, &count, "filters", 0) != kQVNoErr) return kQVNoErr;
  for (int32_t i = 1; i <= count; ++i) {
    QVRef<char> name;
    if (const int32_t err = QVDictGetValueAtPath(item->item, name.out(), kQVTypeString, "filters",
                                                 i, "effect", "name", 0)) {
      return err;
    }
    if (const int32_t err = AddResourceNote(event, name.get(), kLabelFilter, ctx)) return err;
  }
  return kQVNoErr;
}

// The note shows the item's full reel name beside the shortened reel the list line uses.
int32_t AddFullReelName(TrackItemInfo* item, const char* listReel, ExportContext* ctx, Edl* event) {
  char* templ = QVResourceGetString(kTemplateFullReel, PluginFile(ctx));
  if (templ == nullptr) return kQVErrMemory;
  char* text = QVStringFormat(100, templ, item->reel, listReel, 0);
  QVMemoryPtrRelease(templ);
  if (text == nullptr) return kQVErrMemory;
  const int32_t result = AddResourceNote(event, text, kLabelFullReel, ctx);
  QVMemoryPtrRelease(text);
  return result;
}

// Audio items are labelled active or inactive, other-kind items as other media, and remaining
// items only when generated; anything else gets no note.
int32_t AddItemKindNote(TrackItemInfo* item, int32_t side, ExportContext* ctx, Edl* event) {
  const int32_t variant = side == kSideB ? 1 : 0;
  int32_t label = 0;
  if (item->item_kind == kQVItemKindAudio) {
    label = (QVClipItemIsActive(item->item) ? kLabelActiveAudioA : kLabelInactiveAudioA) + variant;
  } else if (item->item_kind == kQVItemKindOther) {
    label = kLabelOtherMediaA + variant;
  } else if (QVClipItemIsGenerated(item->item)) {
    label = kLabelGeneratedA + variant;
  }
  if (label == 0) return kQVNoErr;
  return AddResourceNote(event, nullptr, label, ctx);
}

// One note per set problem bit, each with its own text under the same label.
int32_t AddMediaProblems(TrackItemInfo* item, ExportContext* ctx, Edl* event) {
  for (int bit = 0; bit < kMediaProblemBits; ++bit) {
    if ((item->problem_flags & (1u << bit)) == 0) continue;
    char* text = QVResourceGetString(kTextMediaProblem0 + bit, PluginFile(ctx));
    const int32_t err = AddResourceNote(event, text, kLabelMediaProblem, ctx);
    QVMemoryPtrRelease(text);
    if (err != kQVNoErr) return err;
  }
  return kQVNoErr;
}

}  // namespace

// Index 0 reads the node's own value, a positive index that keyframe's value; a value stored as a
// double (wrong type for float) is read again as a double and narrowed.
int32_t GetLevelValue(QVDictInt* node, int32_t index, float* value) {
  const auto get = [&](void* address, QVValueType type) {
    return index > 0 ? QVDictGetValues(node, index, 0, "value", address, type, 0)
                     : QVDictGetValue(node, address, type, "value");
  };
  const int32_t err = get(value, kQVTypeFloat32);
  if (err != kQVErrWrongType) return err;
  double wide = 0.0;
  if (const int32_t wideErr = get(&wide, kQVTypeFloat64)) return wideErr;
  *value = static_cast<float>(wide);
  return kQVNoErr;
}

// The text is prepared before the event is checked, so a null event still reports a memory
// failure.
int32_t AddEdlNote(Edl* event, const char* text, int32_t append) {
  std::string prepared;
  if (const int32_t err = PreparedText(text, &prepared)) return err;
  if (event == nullptr) return kQVNoErr;

  // With append set and no earlier note, a new line is started instead.
  if (append != 0 && event->last_note != nullptr) {
    // The line goes on where its own line end (when it has one) was.
    std::string line(event->last_note->text);
    StripLineEnd(line);
    // Only what still fits is added: a 70-character line under a 77-character limit takes seven
    // more characters.
    if (line.size() > kNoteLineChars) line.resize(kNoteLineChars);
    line += prepared.substr(0, kNoteLineChars - line.size());
    StoreLine(event->last_note, line);
    return kQVNoErr;
  }

  // The note is zeroed, so its next link is null as the new tail; an empty list gets it as its
  // first note too.
  auto* note = static_cast<Edl_note*>(NewZeroBlock(sizeof(Edl_note)));
  if (note == nullptr) return kQVErrMemory;
  StoreLine(note, prepared);
  if (event->last_note != nullptr) {
    event->last_note->next = note;
  } else {
    event->first_note = note;
  }
  event->last_note = note;
  return kQVNoErr;
}

// The label starts a new line and the text, when given, goes on at its end; a null text leaves the
// label alone.
int32_t AddResourceNote(Edl* event, const char* text, int32_t stringId, ExportContext* ctx) {
  char* label = QVResourceGetString(stringId, PluginFile(ctx));
  if (label == nullptr) return kQVErrMemory;
  int32_t result = AddEdlNote(event, label, 0);
  QVMemoryPtrRelease(label);
  if (result == kQVNoErr && text != nullptr) result = AddEdlNote(event, text, 1);
  return result;
}

// Dispatches one comment kind; a null item, context or event, or an unknown kind, gives a
// bad-argument error.
int32_t AddItemComments(TrackItemInfo* item, CommentKind kind, int32_t side, ExportContext* ctx,
                        Edl* event) {
  if (item == nullptr || ctx == nullptr || event == nullptr) return kQVErrBadArgument;
  switch (kind) {
    case ClipNameA:
      return AddResourceNote(event, item->name, kLabelClipNameA, ctx);
    case ClipNameB:
      return AddResourceNote(event, item->name, kLabelClipNameB, ctx);
    case KeyClipName:
      return AddResourceNote(event, item->name, kLabelKeyClipName, ctx);
    case ItemComment:
      return AddItemComment(item, ctx, event);
    case EffectName:
      return AddEffectName(item, ctx, event);
    case VideoLevel:
      return AddLevelComments(item, false, ctx, event);
    case AudioLevel:
      return AddLevelComments(item, true, ctx, event);
    case FilterNames:
      return AddFilterNames(item, ctx, event);
    case ReelNameA:
      return AddFullReelName(item, event->reel_a, ctx, event);
    case ReelNameB:
      return AddFullReelName(item, event->reel_b, ctx, event);
    case ItemKindNote:
      return AddItemKindNote(item, side, ctx, event);
    case MediaProblems:
      return AddMediaProblems(item, ctx, event);
  }
  return kQVErrBadArgument;
}

int32_t FormatLevelNote(double time, float level, bool audio, ExportContext* ctx, char** textOut,
                        const TrackItemInfo* item) {
  *textOut = nullptr;
  const int32_t rate = LevelRateCode(item->src_timecode);

  // The reel is copied into a nine-byte field, eight characters and the terminator, as list reels
  // are.
  char reel[9];
  CopyToField(reel, item->reel);
  std::string reelText = " (REEL ";
  reelText += reel;
  if (audio) {
    // Track numbers are printed whole, so tracks above 9 stay readable.
    reelText += " A" + std::to_string(item->spec.track);
  }
  reelText += ")";

  int32_t templateId = kTemplateOpacity;
  // Audio picks its template by sign and prints the magnitude, so -3.5 dB uses the below-zero
  // template with 3.5.
  if (audio) templateId = level < 0.0f ? kTemplateAudioLevelBelowZero : kTemplateAudioLevel;
  char* templ = QVResourceGetString(templateId, PluginFile(ctx));
  if (templ == nullptr) return kQVErrMemory;
  if (audio) {
    const float magnitude = std::fabs(level);
    *textOut = QVStringFormat(100, templ, &time, &rate, &magnitude, reelText.c_str(), 0);
  } else {
    *textOut = QVStringFormat(100, templ, &time, &rate, &level, "%", reelText.c_str(), 0);
  }
  QVMemoryPtrRelease(templ);
  return *textOut == nullptr ? kQVErrMemory : kQVNoErr;
}

// Cuts and splits give side B no source (-1); in key events side A starts back by the magnitude of
// the event's delay.
double SideSourceStart(const TrackItemInfo* item, const Edl* event) {
  const bool b = IsBSide(item);
  switch (event->trans_type) {
    case EDL_CUT:
    case EDL_AUDIO_SPLIT:
    case EDL_VIDEO_SPLIT:
      return b ? -1.0 : static_cast<double>(event->src_in_a);
    case EDL_KEY_BG:
    case EDL_KEY_BG_FADE:
    case EDL_KEY_OUT:
    case EDL_KEY_OUT_FADE:
      return b ? static_cast<double>(event->src_in_b)
               : static_cast<double>(event->src_in_a) - std::abs(event->delay);
    default:
      return b ? static_cast<double>(event->src_in_b) : static_cast<double>(event->src_in_a);
  }
}
