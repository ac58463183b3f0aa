// The export driver: the order of work from the selected sequence to the list
// file. It reads the options and the sequence's settings, collects and
// flattens the track items, has them turned into events, has the engine write
// and clean the list, resolves duplicate reels and offers to split a long list.
// Also the helpers of that road: the selection test, the save dialog, the
// path of a file specification, the event-timecode alert and the FCM of a
// time base.
#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "edl/plugin/export_private.h"
#include "edl/plugin/import_private.h"

namespace {

using HostText = QVRef<char>;

constexpr int32_t kNoSelection = 50;
constexpr int32_t kUnexportableRate = 153;
constexpr int32_t kNoSequence = kQVErrNothingToExport;
constexpr int32_t kNotASequence = 187;
constexpr int32_t kSequenceSubtype = 20;
constexpr int32_t kItemsCapacity = 200;
constexpr int32_t kUpperItemsCapacity = 50;
constexpr int32_t kMaxTracks = kMaxAudioTracks;
// The video track flattened onto the main one when more than the main video
// is exported.
constexpr int32_t kUpperTrack = 2;

// Video standards of the engine.
constexpr int32_t kStandardNtsc = 0;
constexpr int32_t kStandardPal = 1;
constexpr int32_t kStandardFilm = 2;
constexpr int32_t kStandard60 = 3;

// Options of "prefs"/"export"/"EDL" the driver reads.
struct ListOptions {
  uint8_t omitTransitions = 0;
  uint8_t exportNested = 0;
  uint8_t effectComments = 0;
  uint8_t clipNameComments = 0;
  int32_t clipOrFileName = 0;
  uint8_t videoLevelComments = 0;
  uint8_t audioLevelComments = 0;
  uint8_t filterComments = 0;
  uint8_t itemComments = 0;
  int32_t itemCommentsType = 0;
  int32_t sorting = 0;
  int32_t format = 0;
  uint8_t mainVideoOnly = 0;
};

int32_t ReadOptions(ListOptions* o) {
  if (const int32_t err = QVDictGetValues(
          -1, "prefs", "export", "EDL", 0, "omitTransitions", &o->omitTransitions, kQVTypeBool,
          "exportNested", &o->exportNested, kQVTypeBool, "effectComments", &o->effectComments,
          kQVTypeBool, "clipNameComments", &o->clipNameComments, kQVTypeBool, "clipOrFileName",
          &o->clipOrFileName, kQVTypeInt32, "videoLevelComments", &o->videoLevelComments,
          kQVTypeBool, "audioLevelComments", &o->audioLevelComments, kQVTypeBool, "filterComments",
          &o->filterComments, kQVTypeBool, "itemComments", &o->itemComments, kQVTypeBool,
          "itemCommentsType", &o->itemCommentsType, kQVTypeInt32, "sorting", &o->sorting,
          kQVTypeInt32, 0)) {
    return err;
  }
  return QVDictGetValueAtPath(-1, &o->format, kQVTypeInt32, "prefs", "export", "EDL", "format", 0);
}

// The engine's video standard of a list at a time base; -1 for none.
int32_t StandardOf(int32_t timeBase) {
  switch (timeBase) {
    case 30:
    case 2997:
      return kStandardNtsc;
    case 25:
      return kStandardPal;
    case 24:
    case 2398:
      return kStandardFilm;
    case 60:
    case 5994:
      return kStandard60;
    default:
      return -1;
  }
}

void SetStandard(int32_t timeBase) {
  if (const int32_t standard = StandardOf(timeBase); standard >= 0)
    Quil_SetSystemStandard(standard);
}

void CopyOptions(const ListOptions& o, ExportContext* ctx) {
  ctx->omit_transitions = o.omitTransitions;
  ctx->effect_comments = o.effectComments;
  ctx->clip_name_comments = o.clipNameComments;
  ctx->clip_or_file_name = o.clipOrFileName;
  ctx->video_level_comments = o.videoLevelComments;
  ctx->audio_level_comments = o.audioLevelComments;
  ctx->filter_comments = o.filterComments;
  ctx->item_comments = o.itemComments;
  ctx->item_comments_type = o.itemCommentsType;
  ctx->combine = o.sorting == 1 || o.sorting == 2 ? 1 : 0;
}

// Audio track t goes to list channel map[t - 1] (0: not exported).
void ReadAudioMap(QVDictInt* sequence, int32_t format, ExportContext* ctx) {
  const int32_t channels = FormatAudioChannels(format);
  for (int32_t t = 1; t <= kMaxTracks; ++t) {
    int32_t mapval = 0;
    int32_t entry = 0;
    if (QVDictGetValueAtPath(sequence, &mapval, kQVTypeInt32, "RUNTIME", "_rt_EDL_props",
                             "audiomap", t, "mapval", 0) == 0) {
      entry = mapval - 1;
    }
    // A channel the format does not carry leaves the track out, as no
    // channel does; the collection tells which tracks and how many of their
    // items.
    if (entry < 0 || entry > channels) entry = 0;
    ctx->audio_map[t - 1] = static_cast<int8_t>(entry);
  }
}

// The title record heads the list: it carries the title as its first note,
// the list's internal format and the record FCM.
int32_t MakeTitleRecord(QVDictInt* sequence, ExportContext* ctx) {
  auto* title = static_cast<Edl*>(NewZeroBlock(sizeof(Edl)));
  if (title == nullptr) return kQVErrMemory;
  ctx->head = ctx->tail = title;
  char* text = nullptr;
  GetEdlTitleName(sequence, &text);
  const int32_t err = AddEdlNote(title, text, 0);
  QVMemoryPtrRelease(text);
  if (err != 0) return err;
  title->trans_rate = 1;
  title->record_fcm = ctx->fcm;
  return 0;
}

// Counts an item of a track that the list leaves out, and marks the track
// (the walk's own) for the caution after the export.
int32_t CountLeftOutItem(QVDictInt*, ExportContext* ctx, ItemIterateInfoRec* info) {
  if (info == nullptr) return 0;
  const bool audio = info->position.spec.kind == kQVTrackAudio;
  if (info->kind != (audio ? kQVItemKindAudio : kQVItemKindVideo) && info->kind != kQVItemKindOther)
    return 0;
  ++(audio ? ctx->left_out_events : ctx->left_out_video_items);
  const int32_t track = info->position.spec.track;
  uint8_t* marked = audio ? ctx->left_out_track : ctx->left_out_video_track;
  if (track >= 1 && track <= (audio ? kMaxAudioTracks : kMaxVideoTracks)) marked[track - 1] = 1;
  return 0;
}

// Walks the target video track, the mapped audio tracks and, unless only the
// main video is exported, video track 2 into the upper items; the items of
// the audio tracks that go to no list channel and of the video tracks above
// the second, which the list cannot carry, are counted.
int32_t CollectItems(QVDictInt* sequence, ExportContext* ctx, bool mainVideoOnly) {
  ctx->items =
      QVPtrListCreate(kItemsCapacity, ItemCompareProc, nullptr, TrackItemInfoFreeProc, nullptr);
  if (ctx->items == nullptr) return kQVErrMemory;
  constexpr int32_t kWalkFlags = 0xc10;
  if (ctx->target_track > 0) {
    if (const int32_t err = QVClipIterateItems(sequence, ExportItemIterator, ctx, kQVTrackVideo,
                                               ctx->target_track, kWalkFlags))
      return err;
  }
  const int32_t audioTracks = QVClipGetTrackCount(sequence, kQVTrackAudio);
  for (int32_t t = 1; t <= audioTracks; ++t) {
    const bool exported = t <= kMaxTracks && ctx->audio_map[t - 1] > 0;
    if (const int32_t err =
            QVClipIterateItems(sequence, exported ? ExportItemIterator : CountLeftOutItem, ctx,
                               kQVTrackAudio, t, kWalkFlags))
      return err;
  }
  QVPtrListSort(ctx->items);
  if (!mainVideoOnly) {
    ctx->upper_items = QVPtrListCreate(kUpperItemsCapacity, ItemCompareProc, nullptr,
                                       TrackItemInfoFreeProc, nullptr);
    if (ctx->upper_items == nullptr) return kQVErrMemory;
    if (const int32_t err = QVClipIterateItems(sequence, ExportItemIterator, ctx, kQVTrackVideo,
                                               kUpperTrack, kWalkFlags))
      return err;
    const int32_t videoTracks = QVClipGetTrackCount(sequence, kQVTrackVideo);
    for (int32_t t = kUpperTrack + 1; t <= videoTracks; ++t) {
      if (const int32_t err =
              QVClipIterateItems(sequence, CountLeftOutItem, ctx, kQVTrackVideo, t, kWalkFlags))
        return err;
    }
  }
  return 0;
}

// Numbers the events in chain order behind the title record (0).
void NumberEvents(Edl* head) {
  Edl* prev = nullptr;
  int16_t n = 0;
  for (Edl* e = head; e != nullptr; e = e->next) {
    e->event_num = n;
    e->ordinal = n;
    e->prev = prev;
    prev = e;
    if (n < INT16_MAX) ++n;
  }
}

// The engine's clean configuration, byte by byte; byte 2 is the final order
// (1 record order, 3 reel order).
inline constexpr std::size_t kCleanBytes = sizeof(ctconfig);
constexpr std::array<uint8_t, kCleanBytes> kCleanConfiguration = {{
    1,                                 // [0]
    0,                                 // [1]
    1,                                 // [2] final order, set per run
    1,                                 // [3]
    'P',  'R', 'E', 'R', 'D', ' ', 0,  // [4..10] preread reel "PRERD " and its NUL
    0,    0,                           // [11], [12] not set
    3,                                 // [13]
    0,                                 // [14]
    0,                                 // [15]
    0x5E,                              // [16] '^'
    0x20,                              // [17] ' '
    1,    1,   1,   1,                 // [18..21]
}};
constexpr std::size_t kCleanFinalOrder = 2;

// The share of the progress bar a list (or a part of one) takes once its
// events are made: the first half when the engine has written it, the rest
// when it is cleaned and its reels are checked. A cancel there is honoured
// as anywhere: nothing has taken the chosen file's place yet.
struct BarShare {
  int32_t window = 0;
  double from = 0;
  double to = 0;

  int32_t Reach(double fraction) const {
    return QVProgressUpdate(window, static_cast<int32_t>(from + (to - from) * fraction), nullptr);
  }
};

// The list is written to output, cleaned into work (the replacement of the
// list's file; output itself without sorting) and checked for duplicate
// reels there, its B-reel lists named after names. With split only the
// events up to the format's limit are written and the rest are parked in
// the title's overflow; without it the whole list is written and then
// released. The caller commits work, or deletes it when this fails.
int32_t WriteList(void* pluginFile, ExportContext* ctx, Edl* list, bool split, QVFileSpec* names,
                  QVFileSpec* work, QVFileSpec* output, const ListOptions& o,
                  const BarShare& share) {
  HostText path(NewFullPathFromFileSpec(output));
  if (!path) return kQVErrMemory;
  int32_t result = 0;
  if (split) {
    result = WriteListPart(list, o.format, path.get(), 1);
    if (result != 0) ctx->alerts_allowed = 0;
  } else if (Quil_ExportEDL(path.get(), list, o.format, 0) != 0) {
    ctx->alerts_allowed = 0;
    result = QuilErrToQVErr(1, 0);
    if (result == 0) result = kQVErrGeneral;
  }
  if (result == 0) result = QVFileSpecSetTypeCreator(output, kFileTypeText, kCreatorHost);
  if (!split) {
    Quil_ReleaseEDLMemory(&ctx->head);
    ctx->tail = nullptr;
  }
  if (result != 0) return result;
  if (const int32_t err = share.Reach(0.5)) return err;

  HostText userPath(NewFullPathFromFileSpec(work));
  if (!userPath) return kQVErrMemory;
  if (o.sorting != 0) {
    std::array<uint8_t, kCleanBytes> bytes = kCleanConfiguration;
    bytes[kCleanFinalOrder] = o.sorting == 1 ? 1 : 3;
    if (Quil_Clean(path.get(), userPath.get(), bytes.data()) != 0) {
      ctx->alerts_allowed = 0;
      result = QuilErrToQVErr(1, 0);
      if (result == 0) result = kQVErrGeneral;
    } else if ((result = RefuseLinesPassedOver()) != 0) {
      // The cleaned list lacks the events of the lines its read passed over.
      ctx->alerts_allowed = 0;
    }
  }
  Quil_ReleaseEDLMemory(nullptr);
  if (result != 0) return result;

  if (const int32_t err = ResolveDuplicateReels(pluginFile, names, o.format, o.sorting == 1 ? 1 : 3,
                                                &ctx->alerts_allowed, work))
    return err;
  if (const int32_t err = QVFileSpecSetTypeCreator(work, kFileTypeText, kCreatorHost)) return err;
  return share.Reach(1.0);
}

// Writes the list, or its part that fits, to work: straight, or with sorting
// first to a temporary file beside target and cleaned from there.
int32_t WriteThroughTemporary(void* pluginFile, ExportContext* ctx, Edl* list, bool split,
                              QVFileSpec* target, QVFileSpec* work, const ListOptions& o,
                              const BarShare& share) {
  QVFileSpec temporary{};
  const bool useTemporary = o.sorting != 0;
  if (useTemporary) {
    if (const int32_t err = QVFileSpecConvert(target, &temporary)) return err;
  }
  const int32_t result = WriteList(pluginFile, ctx, list, split, target, work,
                                   useTemporary ? &temporary : work, o, share);
  if (useTemporary) QVDeleteFile(&temporary, 1);
  return result;
}

// Writes the list beside the chosen file and lets it take the file's place
// only once it is written, cleaned and resolved: whatever fails, the chosen
// file keeps every byte it had. A replacement that cannot be made (a folder
// that cannot be written, a full disk) is the host's code, which the host
// shows: the user is told why, and the run is no cancel.
int32_t WriteReplacingList(void* pluginFile, ExportContext* ctx, QVFileSpec* spec,
                           const ListOptions& o, const BarShare& share) {
  QVFileSpec work{};
  if (const int32_t err = QVFileSpecCreateReplacement(spec, &work))
    return ReplacementRefused(spec, err);
  int32_t result = WriteThroughTemporary(pluginFile, ctx, ctx->head, false, spec, &work, o, share);
  if (result == 0) {
    result = QVFileSpecCommitReplacement(&work, spec);
    if (result != 0) ReplacementRefused(spec, result);
  }
  if (result != 0) QVDeleteFile(&work, 1);
  return result;
}

// A list kept whole must be one its format can number; a longer one is
// refused here, before anything is written, with the alert that says how
// many events it has and how many the format numbers (the engine's own
// refusal would only say that the list could not be exported).
int32_t RefuseListTooLongToWriteWhole(const ExportContext* ctx, int32_t format) {
  const int32_t limit = Quil_WholeListEventLimit(format);
  int32_t events = 0;
  for (const Edl* e = ctx->head != nullptr ? ctx->head->next : nullptr; e != nullptr; e = e->next)
    ++events;
  if (limit < 0 || events <= limit) return 0;
  HostText title(QVResourceGetString(kStringExportAlertTitle, gFile));
  HostText text(QVResourceGetString(kStringTooManyToWriteWhole, gFile));
  HostText message(text ? QVStringFormat(512, text.get(), &events, &limit, 0) : nullptr);
  // The alert is the run's one: the host shows none of its own for the
  // failure the command answers.
  QVAlertShow(0, kQVAlertError, title.get(), message.get());
  return kQVErrGeneral;
}

// A start timecode as its label, hours past a day as they count.
std::string StartLabel(const QVTimeValue& start) {
  int32_t rate = 0;
  uint8_t ntsc = 0;
  QVTimecodeGetTimebase(start.base, &rate, &ntsc);
  if (rate <= 0) rate = start.base > 0 ? start.base : 30;
  const auto label = static_cast<long long>(
      QVTimeConvertFromNTSC(std::floor(start.frames), rate, start.drop != 0 ? 1 : 0));
  const long long perSecond = rate;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld", label / (perSecond * 3600),
                label / (perSecond * 60) % 60, label / perSecond % 60, start.drop != 0 ? ';' : ':',
                label % perSecond);
  return text;
}

// A list counts its record times in 32-bit frames: a start that puts the sequence's end past
// them is refused before anything is written, naming the start (every time would be cut to the
// largest count, and every event written empty).
int32_t RefuseStartPastListCount(const ExportContext* ctx, const QVTimeValue& start) {
  double end = 0.0;
  for (QVPtrList* list : {ctx->items, ctx->upper_items}) {
    const int32_t n = list != nullptr ? QVPtrListGetCount(list) : 0;
    for (int32_t i = 0; i < n; ++i) {
      const auto* t = static_cast<const TrackItemInfo*>(QVPtrListGetAt(list, i));
      if (t != nullptr) end = std::max(end, t->end);
    }
  }
  if (start.frames + end <= static_cast<double>(INT32_MAX)) return 0;
  HostText title(QVResourceGetString(kStringExportAlertTitle, gFile));
  HostText text(QVResourceGetString(kStringStartPastListCount, gFile));
  const std::string label = StartLabel(start);
  HostText message(text ? QVStringFormat(512, text.get(), label.c_str(), 0) : nullptr);
  // The alert is the run's one: the host shows none of its own for the failure the command
  // answers.
  QVAlertShow(0, kQVAlertError, title.get(), message.get());
  return kQVErrGeneral;
}

// One export from the settings to the split; the caller releases what the
// context holds.
// The tapes a list names, each once in the order it first plays them
// (black and the auxiliary source are none).
std::vector<std::string> TapesOf(const Edl* head) {
  std::vector<std::string> tapes;
  std::set<std::string> named;
  for (const Edl* e = head != nullptr ? head->next : nullptr; e != nullptr; e = e->next) {
    for (const char* field : {e->reel_a, e->reel_b}) {
      std::string tape = TrimmedReel(std::string_view(field, strnlen(field, sizeof e->reel_a)));
      if (tape.empty() || IsBlackReel(tape.c_str()) || IsAuxReel(tape.c_str()) ||
          !named.insert(tape).second)
        continue;
      tapes.push_back(std::move(tape));
    }
  }
  return tapes;
}

// The tapes of the list built whose names the list written at spec does not
// give back: a format may write a name it can carry in another form (a
// number with leading zeros, a short name widened) and notes only the labels
// it gives, so such a tape comes back under another name.
std::string RenamedTapes(const std::vector<std::string>& tapes, int32_t standard,
                         QVFileSpec* spec) {
  HostText path(NewFullPathFromFileSpec(spec));
  std::set<std::string> given;
  if (!path || !TapesListGivesBack(path.get(), standard, &given)) return {};
  // Lists write tape names in capitals, and a tape is the same tape whatever the case of its
  // name: only a name that comes back otherwise spelt is said.
  const auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  std::set<std::string> given_upper;
  for (const std::string& name : given) given_upper.insert(upper(name));
  std::string renamed;
  for (const std::string& tape : tapes) {
    if (given_upper.count(upper(tape)) == 0) renamed += (renamed.empty() ? "" : ", ") + tape;
  }
  return renamed;
}

int32_t Export(void* pluginFile, QVDictInt* sequence, QVFileSpec* spec, ExportContext* ctx,
               int32_t* progress, char** progressText, std::string* renamed) {
  QVTimeValue timecode{};
  if (const int32_t err = QVDictGetValueAtPath(sequence, &timecode, kQVTypeTime, "RUNTIME",
                                               "_rt_EDL_props", "timecode", 0))
    return err;
  ctx->start_frames = timecode.frames;
  ctx->time_base = timecode.base;
  SetStandard(timecode.base);
  ctx->standard = StandardOf(timecode.base);

  ListOptions o;
  if (const int32_t err = ReadOptions(&o)) return err;
  CopyOptions(o, ctx);
  ctx->format = o.format;
  ctx->fcm = TimebaseToFcmCode(timecode.base, timecode.drop, ctx);
  if (const int32_t err = QVDictGetValueAtPath(-1, &o.mainVideoOnly, kQVTypeBool, "prefs", "export",
                                               "EDL", "mainVideoOnly", 0))
    return err;
  const int32_t target =
      o.mainVideoOnly != 0 ? QVClipGetTargetTrack(sequence, kQVTrackVideo, 1) : 1;
  ctx->target_track = static_cast<int8_t>(target < 0 || target > INT8_MAX ? 0 : target);
  ReadAudioMap(sequence, o.format, ctx);

  if (const int32_t err = MakeTitleRecord(sequence, ctx)) return err;
  if (const int32_t err = CollectItems(sequence, ctx, o.mainVideoOnly != 0)) return err;
  if (const int32_t err = RefuseStartPastListCount(ctx, timecode)) return err;

  *progressText = QVResourceGetString(kStringProgressText, pluginFile);
  const int32_t upper = ctx->upper_items != nullptr ? QVPtrListGetCount(ctx->upper_items) : 0;
  const int32_t barTotal = 3 * (QVPtrListGetCount(ctx->items) + upper);
  *progress = QVProgressOpen(*progressText, barTotal, 20, 4, 0, 0);
  QVPtrListSort(ctx->items);

  int32_t counter = 0;
  if (const int32_t err = FlattenUpperItems(ctx, &counter, *progress)) return err;
  uint8_t standardNames = 1;
  if (QVDictGetValueAtPath(sequence, &standardNames, kQVTypeBool, "RUNTIME", "_rt_EDL_props",
                           "_rt_StdrdEffectNames", 0) != 0) {
    standardNames = 1;
  }
  ctx->standard_effect_names = standardNames;
  if (const int32_t err = AddAudioEvents(ctx, &counter, *progress)) return err;
  // A list of a title alone would pass for an export of the sequence.
  if (ctx->head == nullptr || ctx->head->next == nullptr) return kNoSequence;

  QVMemoryPtrRelease(ctx->items);
  ctx->items = nullptr;
  QVMemoryPtrRelease(ctx->upper_items);
  ctx->upper_items = nullptr;

  if (const int32_t err = NoteClampedSpeeds(ctx, o.format, timecode.base)) return err;
  NumberEvents(ctx->head);
  // The events made, the writing takes the rest of the bar.
  const BarShare whole{*progress, static_cast<double>(std::min(counter, barTotal)),
                       static_cast<double>(barTotal)};
  // A list over its format's event limit: the user decides the split before
  // anything is written, and each part then goes through the writing,
  // cleaning and reel checks a whole list does. Declined, the list is
  // written whole where the format can number it (CMX); the three-digit Sony
  // formats cannot, and the engine's refusal tells the user so.
  int32_t parts = 1;
  if (Quil_MaxEventTest(nullptr, nullptr, &parts, ctx->head, o.format) != 0) {
    const int32_t asked = AskToSplit(o.format);
    if (asked == 0) {
      // Each part takes an equal share of the rest of the bar.
      int32_t written = 0;
      const double each = (whole.to - whole.from) / std::max(parts, 1);
      return WriteListParts(spec, ctx->head, [&](Edl* title, QVFileSpec* target, QVFileSpec* work) {
        const double from = std::min(whole.from + each * written++, whole.to);
        const BarShare share{whole.window, from, std::min(from + each, whole.to)};
        return WriteThroughTemporary(pluginFile, ctx, title, true, target, work, o, share);
      });
    }
    if (asked != kQVErrCancelled) return asked;
    if (const int32_t err = RefuseListTooLongToWriteWhole(ctx, o.format)) return err;
    return WriteReplacingList(pluginFile, ctx, spec, o, whole);
  }
  const std::vector<std::string> tapes = TapesOf(ctx->head);
  if (const int32_t err = WriteReplacingList(pluginFile, ctx, spec, o, whole)) return err;
  *renamed = RenamedTapes(tapes, ctx->standard, spec);
  return SplitLongEdl(spec, o.format);
}

// The list was written, but with speeds cut to what its field holds: the
// user learns how many, and where the first is, and finds each noted in the
// list.
void ShowClampedSpeedsAlert(const ExportContext& ctx) {
  HostText title(QVResourceGetString(kStringExportAlertTitle, gFile));
  HostText format(QVResourceGetString(kStringSpeedsClamped, gFile));
  const char* timecode = Frames_to_timecode(ctx.first_clamped_at, static_cast<int16_t>(ctx.fcm), 0);
  const std::string at = timecode != nullptr ? timecode : "";
  HostText message(format ? QVStringFormat(512, format.get(), &ctx.clamped_speeds, at.c_str(),
                                           ctx.first_clamped_speed, 0)
                          : nullptr);
  QVAlertShow(0, kQVAlertWarning, title.get(), message.get());
}

}  // namespace

int32_t TimebaseToFcmCode(int32_t timebase, uint8_t dropFrame, const ExportContext* context) {
  switch (timebase) {
    case 2997:
      return dropFrame != 0 ? FCM_DROP : FCM_NONDROP;
    case 25:
      return FCM_PAL;
    case 24:
      return 2;
    case 2398:
      return FCM_FILM;
    case 60:
    case 31:
    case 5994:
      return context != nullptr && context->frame_base == 31.0 ? FCM_60I : FCM_60P;
    default:
      return FCM_NONDROP;
  }
}

char* NewFullPathFromFileSpec(QVFileSpec* spec) {
  if (spec == nullptr) return nullptr;
  spec->value = kFileTypeText;
  if (!QVFileSpecExists(spec)) {
    const int32_t err = QVCreateFileOtherCreator(spec, kCreatorNtla, 0);
    if (err != 0 && err != kQVErrFileExists) {
      QVCoreDebugText(1, "FSSpecToFullPathName: QVCreateFileOtherCreator failed with err=%d", err);
      return nullptr;
    }
  }
  char* path = nullptr;
  if (const int32_t err = QVFileSpecGetDisplayName(spec, &path)) {
    QVCoreDebugText(1, "FSSpecToFullPathName: QVFileSpecGetDisplayName failed with err=%d", err);
    QVMemoryPtrRelease(path);
    return nullptr;
  }
  return path;
}

void ShowEventTimecodeAlert(double frames, int8_t trackKind, int32_t fcm) {
  HostText title(QVResourceGetString(kStringExportAlertTitle, gFile));
  HostText format(QVResourceGetString(
      trackKind == kQVTrackAudio ? kStringAudioEventTimecode : kStringVideoEventTimecode, gFile));
  const double whole = std::isfinite(frames) ? std::trunc(frames) : 0.0;
  const auto count = static_cast<int32_t>(std::fmax(std::fmin(whole, INT32_MAX), INT32_MIN));
  const char* timecode = Frames_to_timecode(count, static_cast<int16_t>(fcm), 0);
  HostText message(format ? QVStringFormat(256, format.get(), timecode, 0) : nullptr);
  QVAlertShow(0, kQVAlertError, title.get(), message.get());
}

int32_t GetSelectedSequence(QVDictInt** sequence) {
  QVRef<QVDictInt> item;
  {
    QVRef<QVDictInt> selection(QVSelectionGet(1, 0, 1));
    if (!selection) return kNoSelection;
    if (QVDictGetValueAtPath(selection.get(), item.out(), kQVTypeDict, "children", 1, 0) != 0 ||
        !item) {
      return kNoSelection;
    }
  }
  int32_t subtype = 0;
  int32_t frameBase = 0;
  if (const int32_t err = QVDictGetValues(item.get(), 0, "subtype", &subtype, kQVTypeInt32,
                                          "framebase", &frameBase, kQVTypeInt32, 0))
    return err;
  uint8_t ntsc = 0;
  if (QVDictGetValueAtPath(item.get(), &ntsc, kQVTypeBool, "ntscrate", 0) != 0) ntsc = 0;
  if (subtype != kSequenceSubtype) return kNotASequence;
  QVRef<QVDictInt> found(QVSelectionGetSequence(item.get()));
  if (!found) return kNoSequence;

  QVTimecodeRec record{};
  QVTimecodeGetForClip(item.get(), nullptr, kQVTimecodeOfMedia, &record, 0, 0x4020);
  bool exportable = false;
  switch (frameBase) {
    case 60:
      exportable = true;
      break;
    case 30:
      exportable = ntsc != 0 && record.timeBase == 30;
      break;
    case 25:
      exportable = record.timeBase == 25;
      break;
    case 24:
      exportable = record.timeBase == 24 || (record.timeBase == 25 && record.frameBase == 24);
      break;
    default:
      break;
  }
  if (!exportable) return kUnexportableRate;
  if (sequence != nullptr) *sequence = found.release();
  return 0;
}

int32_t AskExportFileSpec(const char* defaultName, int32_t promptId, QVFileSpec* spec) {
  QVRef<QVDictInt> types(QVDictCreateList(kQVTypeDict, 1, 0));
  if (!types) return kQVErrMemory;
  HostText prompt(promptId > 0 ? QVResourceGetString(promptId, gFile) : nullptr);
  HostText norvoExt(gNorvoExt != nullptr ? QVStringCreate(0, gNorvoExt) : nullptr);
  HostText winExt(gWinEDLExt != nullptr ? QVStringCreate(0, gWinEDLExt) : nullptr);
  if (!norvoExt || !winExt || defaultName == nullptr) return kQVErrMemory;
  HostText typeName(QVResourceGetString(kStringFileTypeName, gFile));
  if (const int32_t err = QVDictBuild(
          types.get(), -1, 0, -23, "name", typeName ? typeName.get() : "", -31, "NorvoExt",
          norvoExt.get(), -31, "WinExt", winExt.get(), -31, "defaultName", defaultName, -31, 0, 0))
    return err;
  int32_t flag = 1;
  return QVFileDialogSave(spec, 0, defaultName, prompt.get(), types.get(), &flag, 0, 0) != 0
             ? 0
             : kQVErrCancelled;
}

int32_t ExportEDLFile(void* pluginFile, QVDictInt* sequence, QVFileSpec* spec, int32_t frameBase,
                      uint8_t* alertsAllowed, ExportOutcome* outcome) {
  ExportContext ctx{};
  ctx.alerts_allowed = 1;
  ctx.sequence = sequence;
  ctx.plugin_file = pluginFile;
  ctx.frame_base = frameBase;
  int32_t progress = 0;
  char* progressText = nullptr;
  std::string renamed;
  const int32_t result =
      Export(pluginFile, sequence, spec, &ctx, &progress, &progressText, &renamed);

  // The engine's memory, both lists and the progress window go in every case.
  QVMemoryPtrRelease(ctx.items);
  QVMemoryPtrRelease(ctx.upper_items);
  if (ctx.head != nullptr) Quil_ReleaseEDLMemory(&ctx.head);
  if (progress != 0) QVProgressClose(progress);
  QVMemoryPtrRelease(progressText);
  if (result == 0 && ctx.clamped_speeds > 0) ShowClampedSpeedsAlert(ctx);
  if (alertsAllowed != nullptr) *alertsAllowed = ctx.alerts_allowed;
  if (outcome != nullptr) {
    outcome->had_audio = ctx.had_audio;
    outcome->reads_as_drop = ctx.fcm == FCM_NONDROP && !FormatMarksNonDrop(ctx.format) ? 1 : 0;
    outcome->channels = FormatAudioChannels(ctx.format);
    outcome->left_out_events = ctx.left_out_events;
    std::copy(std::begin(ctx.left_out_track), std::end(ctx.left_out_track),
              std::begin(outcome->left_out_track));
    outcome->left_out_video_items = ctx.left_out_video_items;
    std::copy(std::begin(ctx.left_out_video_track), std::end(ctx.left_out_video_track),
              std::begin(outcome->left_out_video_track));
    outcome->nested_as_black = ctx.nested_as_black;
    outcome->renamed_tapes = renamed;
  }
  return result;
}
