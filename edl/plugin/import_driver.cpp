// The import driver: has the engine read a list and builds a new sequence
// from it. Every event becomes import items with master clips or offline
// media; items that continue each other are merged; the items and their
// transitions are edited into the sequence, audio and video that belong
// together are linked, whatever could not be imported becomes a marker, and
// the finished sequence is put into a bin.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "edl/plugin/import_private.h"

namespace {

using HostText = QVRef<char>;

constexpr int32_t kNoList = 157;
constexpr int32_t kNoBin = 157;
constexpr int32_t kFrontWindowClass = 49;
constexpr int32_t kProgressCancelButton = 4;
constexpr int32_t kProgressStepLimit = 20;
constexpr int32_t kProgressManySteps = 40;
constexpr int32_t kBinSubtype = 19;
constexpr int32_t kTimecodeOfClip = 2;
constexpr int32_t kSetTimecodeFlags = 8;

// Internal format numbers of the CMX lists, whose title note reads "TITLE: ".
constexpr int16_t kInternalCmx340 = 0;
constexpr int16_t kInternalCmx3600 = 1;

// One row of the preset rate -> engine video standard table.
struct StandardRow {
  int32_t frame_base;
  bool ntsc;
  int32_t standard;
};
inline constexpr std::size_t kStandardCount = 4;
constexpr std::array<StandardRow, kStandardCount> kStandards = {{
    {30, true, 0},   // NTSC 29.97
    {25, false, 1},  // PAL 25 (any NTSC flag)
    {24, false, 2},  // film 24 (any NTSC flag)
    {60, false, 3},  // 60 (any NTSC flag)
}};

// The engine standard of a preset rate, or -1 when the list cannot be read
// at that rate (30 without the NTSC flag included).
int32_t StandardOfRate(int32_t frameBase, bool ntsc) {
  for (const StandardRow& row : kStandards) {
    if (row.frame_base != frameBase) continue;
    if (row.ntsc && !ntsc) return -1;
    return row.standard;
  }
  return -1;
}

// The event lines the list reader passes over, by why: the comment of each one's marker (its
// line and why) and the alert's count of them (with the first one's line and why).
struct PassedOverKind {
  int16_t engine_error;
  int32_t marker;
  int32_t alert;
};
inline constexpr std::size_t kPassedOverKindCount = 2;
constexpr std::array<PassedOverKind, kPassedOverKindCount> kPassedOverKinds = {{
    // a timecode that does not read
    {QERR_BADTIMECODE, kStringLineNotRead, kStringLinesNotReadAlert},
    // an event whose record out comes before its record in: its timecodes read
    {QERR_ENDSBEFORESTART, kStringEventEndsBeforeStart, kStringEventsEndingEarlyAlert},
}};

const PassedOverKind& KindOf(const RefusedLine& line) {
  for (const PassedOverKind& kind : kPassedOverKinds) {
    if (kind.engine_error == line.errnum) return kind;
  }
  return kPassedOverKinds[0];
}

bool IsKeyBackground(int16_t type) { return type == EDL_KEY_BG || type == EDL_KEY_BG_FADE; }

}  // namespace

std::string ListTitle(const Edl* list) {
  const Edl_note* note = list->first_note;
  if (note == nullptr) return {};
  const std::size_t length = strnlen(note->text, sizeof note->text);
  std::string text(note->text, length);
  if (list->trans_rate == kInternalCmx340 || list->trans_rate == kInternalCmx3600) {
    static constexpr char kKeyword[] = "TITLE: ";
    const std::size_t keyword = sizeof kKeyword - 1;
    std::size_t at = std::string::npos;
    for (std::size_t i = 0; i + keyword <= text.size(); ++i) {
      std::size_t k = 0;
      while (k < keyword && std::toupper(static_cast<unsigned char>(text[i + k])) == kKeyword[k])
        ++k;
      if (k == keyword) {
        at = i;
        break;
      }
    }
    if (at == std::string::npos) return {};
    text.erase(0, at + keyword);
    const std::size_t first = text.find_first_not_of(' ');
    text.erase(0, first == std::string::npos ? text.size() : first);
  } else if (!text.empty() && (text[0] == '\r' || text[0] == '\n')) {
    return {};
  }
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.erase(end);
  // Lists pad their title line with blanks; the name keeps none of them.
  const std::size_t last = text.find_last_not_of(" \t");
  text.erase(last == std::string::npos ? 0 : last + 1);
  return text;
}

namespace {

// A title read from a list is a line of text: printable characters with at
// least one letter or digit. What the engine makes of binary bytes is not.
bool IsTextTitle(const std::string& title) {
  bool word = false;
  for (const char c : title) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
    word = word || std::isalnum(u) != 0;
  }
  return word;
}

// The sequence's name: the list's title, else the default name.
int32_t SequenceTitle(const Edl* list, HostText* title) {
  const std::string text = ListTitle(list);
  if (!text.empty()) {
    title->reset(QVStringCreate(0, text.c_str()));
  } else {
    title->reset(QVResourceGetString(kStringDefaultSequenceName, gFile));
  }
  if (!*title) return kQVErrMemory;
  RemoveIllegalCharacters(title->get(), 0);
  return kQVNoErr;
}

// The first record time of the list; 0 when no event is numbered, so that
// such a list still starts its sequence at a real timecode. An event line the
// reader passed over still holds its place in the list where its record in
// reads: the sequence starts early enough to mark it.
int32_t FirstRecordIn(const Edl* list, const std::vector<RefusedLine>& refused,
                      int32_t* eventCount) {
  int64_t first = std::numeric_limits<int32_t>::max();
  bool any = false;
  *eventCount = 0;
  for (const Edl* e = list->next; e != nullptr; e = e->next) {
    ++*eventCount;
    if (e->event_num <= 0) continue;
    const int64_t in =
        IsKeyBackground(e->trans_type) ? int64_t{e->rec_in_a} - e->delay : int64_t{e->rec_in_a};
    first = std::min(first, in);
    any = true;
  }
  for (const RefusedLine& r : refused) {
    if (r.record_in < 0) continue;
    first = std::min(first, int64_t{r.record_in});
    any = true;
  }
  if (!any) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(first, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The bin or project of the browser in front (a new reference), or none.
QVDictInt* FrontWindowOwner() {
  QVRef<QVDictInt> request(QVDictCreate(1));
  if (!request) return nullptr;
  QVFrontWindowSendMessage(kFrontWindowClass, kQVFrontRequestOwner, request.get());
  QVDictInt* owner = nullptr;
  if (QVDictGetValueAtPath(request.get(), &owner, kQVTypeDict, "returns", "dict", 0) != 0)
    return nullptr;
  return owner;
}

// Puts the sequence into the browser in front, else the default import bin,
// with the master clips of its media.
int32_t PutIntoBin(QVDictInt* sequence) {
  QVRef<QVDictInt> bin(FrontWindowOwner());
  if (!bin) QVDictGetValueAtPath(-1, bin.out(), kQVTypeDict, "logging", "bin", 0);
  if (!bin) return kNoBin;
  // A bin that has never held anything may have no list of children yet.
  if (QVDictGetValue(bin.get(), nullptr, kQVTypeFlag, "children") == kQVErrAbsent) {
    if (const int32_t err =
            QVDictCreateListAtPath(bin.get(), nullptr, kQVTypeDict, 1, "children", 0))
      return err;
  }
  if (const int32_t err =
          QVDictSetValueAtPath(bin.get(), &sequence, kQVTypeDict, "children", -1, 0))
    return err;
  QVRef<QVDictInt> temp(QVDictCreate(2));
  if (!temp) return kQVErrMemory;
  QVRef<QVDictInt> list;
  QVDictInt* made = nullptr;
  if (const int32_t err =
          QVDictBuild(temp.get(), "subtype", kBinSubtype, -19, "children", &made, -22, 0, 0, 0)) {
    QVMemoryPtrRelease(made);
    return err;
  }
  list.reset(made);
  if (!list) return kQVErrMemory;
  if (const int32_t err = QVDictSetValueAtPath(list.get(), &sequence, kQVTypeDict, -1, 0))
    return err;
  return QVMasterClipAddToBin(bin.get(), temp.get(), 0, 1, 0, 1);
}

// The end of the list's last event on the record side.
double ListEnd(const Edl* list) {
  int64_t end = 0;
  for (const Edl* e = list->next; e != nullptr; e = e->next) {
    end = std::max(end, int64_t{e->rec_in_a} + e->dur_a + std::max<int16_t>(e->trans_rate, 0));
    end = std::max(end, int64_t{e->rec_in_b} + e->dur_b);
  }
  return static_cast<double>(end);
}

// A string resource filled with its arguments (numbers by address, strings
// directly); empty when it cannot be made.
template <typename... Args>
std::string ResourceText(int32_t id, Args... args) {
  HostText templ(QVResourceGetString(id, gFile));
  if (!templ) return {};
  HostText text(QVStringFormat(0, templ.get(), args..., 0));
  return text ? std::string(text.get()) : std::string();
}

// What one import run holds, released at its end whatever happened.
struct Run {
  ImportContext context{};
  QVPtrList* items = nullptr;
  Edl* list = nullptr;
  HostText path;
  HostText progress_text;
  int32_t progress = 0;
  int32_t event_count = 0;
  std::string shared_reels;          // list reels that stand for several full names, for the alert
  int32_t eight_bit_names = 0;       // names read from characters beyond 7-bit text
  std::vector<RefusedLine> refused;  // event lines the engine passed over
  ListReels list_reels;              // the list's reel labels and its B-reel list's dubs
};

void ReleaseRun(Run* run) {
  QVMemoryPtrRelease(run->items);
  run->items = nullptr;
  if (run->list != nullptr) Quil_ReleaseEDLMemory(&run->list);
  if (run->progress > 0) QVProgressClose(run->progress);
  run->progress = 0;
  ImportContext& c = run->context;
  QVMemoryPtrRelease(c.clip_list);
  QVMemoryPtrRelease(c.preset);
  QVMemoryPtrRelease(c.problems);
  QVMemoryPtrRelease(c.transitions);
  QVMemoryPtrRelease(c.sequence);
  c = ImportContext{};
}

// The lines the reader passed over because their timecodes do not read, by number: "4, 5, 7".
std::string UnreadableLineNumbers() {
  const RefusedLine* lines = nullptr;
  const int32_t count = Quil_GetRefusedLines(&lines);
  std::string numbers;
  for (int32_t i = 0; i < count; ++i) {
    if (lines[i].errnum != QERR_BADTIMECODE) continue;
    if (!numbers.empty()) numbers += ", ";
    numbers += std::to_string(lines[i].place.line);
  }
  return numbers;
}

// The engine's refusal of a list as one alert: its error's message with the
// place the engine names; a list over the engine's event limit says so, and
// a list refused at a line whose timecodes do not read says why, and which
// lines the reader passed over before it.
void ShowReadRefusal(const QuilErrorRow& row, const ErrorPlace* place,
                     const RefusedLine* refusing) {
  std::string message;
  if (row.engine_error == QERR_TOOMANYEVENTS) {
    const int32_t limit = QUIL_MAX_LIST_EVENTS;
    message = ResourceText(kStringEventLimitAlert, &limit);
    if (place != nullptr && place->line > 0)
      message += " " + ResourceText(kStringReadingStoppedAt, &place->line);
  } else {
    HostText base(QVResourceGetString(
        row.message == kMessageByHalf ? kStringImportFailed : row.message, gFile));
    if (base) message = base.get();
    if (refusing != nullptr) {
      message += " " + ResourceText(kStringSixthUnreadableLineAlert, &refusing->place.line,
                                    refusing->why, UnreadableLineNumbers().c_str());
    } else if (place != nullptr && place->line > 0) {
      message += " " + ResourceText(kStringRefusedLineAlert, &place->line, place->text);
    } else if (place != nullptr && place->event >= 0) {
      message += " " + ResourceText(kStringRefusedEventAlert, &place->event, place->text);
    }
  }
  HostText title(QVResourceGetString(kStringImportAlertTitle, gFile));
  QVAlertShow(0, kQVAlertError, title.get(), message.c_str());
}

// Reads the list at the rate of the default sequence preset: the preset decides the engine's
// video standard, so the list's timecodes are counted at the rate the new sequence will have.
int32_t ReadList(Run* run, QVFileSpec* file, uint8_t* showAlert, int32_t* frameBase,
                 uint8_t* ntsc) {
  HostText presetName;
  if (const int32_t err = QVDictGetValueAtPath(-1, presetName.out(), kQVTypeString, "prefs",
                                               "export", "EDL", "defaultPresetName", 0))
    return err;
  run->context.preset = QVPresetGetByName(kQVPresetSequence, presetName.get());
  if (run->context.preset == nullptr) return kQVErrBadArgument;
  if (const int32_t err =
          QVDictGetValues(run->context.preset, "thePreset", "final", 0, "framebase", frameBase,
                          kQVTypeInt32, "ntscrate", ntsc, kQVTypeBool, 0))
    return err;
  const int32_t standard = StandardOfRate(*frameBase, *ntsc != 0);
  if (standard < 0) return kQVNotHandled;
  Quil_SetSystemStandard(standard);
  run->path.reset(NewFullPathFromFileSpec(file));
  if (!run->path) return kQVErrMemory;
  // A list across midnight goes on past it in the new sequence; the engine's other readings (a
  // list read back after it was written) keep passing such events over.
  Quil_SetRecordTimesPastMidnight(1);
  const int32_t read = Quil_ImportEDL(run->path.get(), &run->list, FCM_DROP);
  Quil_SetRecordTimesPastMidnight(0);
  if (read != 0) {
    // The engine's alert is shown with its code, naming where the engine
    // stopped (asked before any other engine call forgets it).
    const int16_t engineError = Quil_GetErrorNumber();
    ErrorPlace place{};
    const bool placed = Quil_GetErrorPlace(&place) == 0;
    RefusedLine refusing{};
    const bool refusedAtLine = Quil_GetRefusingLine(&refusing) == 0;
    const QuilErrorRow row = QuilErrorLookup(engineError);
    if (row.host_code != kQVNoErr) {
      ShowReadRefusal(row, placed ? &place : nullptr, refusedAtLine ? &refusing : nullptr);
      *showAlert = 0;
      if (run->list != nullptr) Quil_ReleaseEDLMemory(&run->list);
      // A list over the event limit has no line that cannot be read.
      if (engineError != QERR_NOMEMORY && engineError != QERR_TOOMANYEVENTS)
        LogUnreadableList(file, run->path.get(), true);
      return row.host_code;
    }
  }
  if (run->list == nullptr) return kNoList;
  const RefusedLine* refused = nullptr;
  const int32_t refusedCount = Quil_GetRefusedLines(&refused);
  if (refusedCount > 0) run->refused.assign(refused, refused + refusedCount);
  // A file of which nothing is read, neither an event nor a title, is no
  // list: it is refused as one in an unknown format, not made an empty
  // sequence named from whatever its first bytes were.
  if (run->list->next == nullptr && !IsTextTitle(ListTitle(run->list))) {
    ShowEdlErrorMessage(kStringImportAlertTitle, kStringUnusableList);
    *showAlert = 0;
    LogUnreadableList(file, run->path.get(), false);
    return kQVErrGeneral;
  }
  run->context.list_reels = &run->list_reels;
  return ReadListReels(file, run->path.get(), run->list, standard, &run->list_reels);
}

// The progress window of the rest of the import, once the items are made: one unit per event
// for giving the items their master clips, one per item for placing them; every step moves it
// on, so that it ends at its total.
int32_t OpenProgress(Run* run) {
  ImportContext* c = &run->context;
  run->progress_text.reset(QVResourceGetString(kStringImportProgress, gFile));
  if (!run->progress_text) return kQVErrMemory;
  const int32_t total = QVPtrListGetCount(run->items) + run->event_count;
  run->progress = QVProgressOpen(run->progress_text.get(), total,
                                 total <= kProgressStepLimit ? total : kProgressManySteps,
                                 kProgressCancelButton, 0, 0);
  c->progress = run->progress;
  c->progress_text = run->progress_text.get();
  c->progress_total = total;
  c->progress_media_units = run->event_count;
  return kQVNoErr;
}

// The items of every event, with the master clips of their sources, merged where one item
// continues another.
int32_t MakeItems(Run* run) {
  ImportContext* c = &run->context;
  run->items = QVPtrListCreateSorted(run->event_count, ImportItemTrackCompareProc, nullptr);
  if (run->items == nullptr) return kQVErrMemory;
  for (Edl* e = run->list->next; e != nullptr; e = e->next) {
    if (const int32_t err = EdlEventToItemInfos(c, run->items, e)) return err;
  }
  // The kind notes the export writes for sound ("IS AN AUDIO CLIP", "IS A
  // FREEZE FRAME") say what the sound item was, not a source to make for it:
  // sound is always cut from ordinary media.
  for (int32_t i = 0; i < QVPtrListGetCount(run->items); ++i) {
    auto* item = static_cast<ImportItemInfo*>(QVPtrListGetAt(run->items, i));
    if (item != nullptr && item->track_kind == kQVTrackAudio) item->source_kind = kSourceKindMedia;
  }
  if (const int32_t err = OpenProgress(run)) return err;
  QVPtrListSetCompareProc(run->items, ImportItemSourceCompareProc, nullptr, 1);
  const int32_t media = CreateMasterClips(run->items, c);
  QVPtrListSetCompareProc(run->items, ImportItemTrackCompareProc, nullptr, 1);
  if (media != 0) return media;
  MergeContinuingItems(run->items);
  return kQVNoErr;
}

// Whether a later item of the list starts where the item at k does on its track and lasts
// at least as long: the item would be placed only to be overwritten whole.
bool CoveredByLaterItem(QVPtrList* items, int32_t k) {
  const auto* item = static_cast<const ImportItemInfo*>(QVPtrListGetAt(items, k));
  for (int32_t n = k + 1; n < QVPtrListGetCount(items); ++n) {
    const auto* later = static_cast<const ImportItemInfo*>(QVPtrListGetAt(items, n));
    if (later == nullptr || later->track_kind != item->track_kind || later->track != item->track ||
        later->rec_in != item->rec_in) {
      return false;
    }
    if (later->rec_out >= item->rec_out) return true;
  }
  return false;
}

// Placing the items in list order, each fade to or from black whose black side meets a
// clip as soon as its own item is in and before the items at its black side are: an item
// at the black side of such a fade waits for it (a fade from black is added after the item
// it lies on, which comes later in the list than the item before it).
struct Placing {
  Run* run;
  std::vector<FadeMeetingClip> fades;
  std::vector<std::vector<std::size_t>> own_fades;    // by item: the fades lying on it
  std::vector<std::vector<std::size_t>> black_fades;  // by item: the fades it meets
  std::vector<uint8_t> state;                         // by item: one of the states below
  std::vector<uint8_t> added;                         // by transition record: already handled
  int32_t handled = 0;                                // items placed or given up
};
constexpr uint8_t kItemPending = 0;
constexpr uint8_t kItemWaiting = 1;
constexpr uint8_t kItemPlaced = 2;
constexpr uint8_t kItemGivenUp = 3;

bool WaitsForFade(const Placing& p, std::size_t k) {
  return std::any_of(p.black_fades[k].begin(), p.black_fades[k].end(),
                     [&](std::size_t f) { return !p.fades[f].settled; });
}

// Places one item; one that cannot be placed, or that a later event covers whole, becomes a
// problem and the import goes on.
int32_t PlaceItem(Placing* p, std::size_t k) {
  ImportContext* c = &p->run->context;
  QVPtrList* items = p->run->items;
  const int32_t count = QVPtrListGetCount(items);
  // Merging may have left fewer items than the window counts: each placed one moves it by its
  // share of the rest.
  const int64_t units = c->progress_total - c->progress_media_units;
  if (const int32_t err =
          AdvanceImportProgress(c, c->progress_media_units + units * p->handled / count))
    return err;
  ++p->handled;
  p->state[k] = kItemGivenUp;
  auto* item = static_cast<ImportItemInfo*>(QVPtrListGetAt(items, static_cast<int32_t>(k)));
  if (item == nullptr) return kQVNoErr;
  if (CoveredByLaterItem(items, static_cast<int32_t>(k))) {
    return AddImportProblem(item->event_num, item->rec_in - c->start_time.frames,
                            item->rec_out - item->rec_in, kStringCoveredByLaterEvent, c->problems);
  }
  QVUndoBegin(nullptr, kQVUndoStep, 0);
  if (ImportEDLClips(c->sequence, item, c) == 0) {
    QVUndoEnd(nullptr, 1);
    p->state[k] = kItemPlaced;
    return kQVNoErr;
  }
  QVUndoEnd(nullptr, 0);
  return AddImportProblem(-1, item->rec_in - c->start_time.frames, item->media_length, 0,
                          c->problems);
}

// Places the item, then the fades lying on it and the items that waited for them.
int32_t PlaceItemAndItsFades(Placing* p, std::size_t first) {
  ImportContext* c = &p->run->context;
  std::vector<std::size_t> work{first};
  while (!work.empty()) {
    const std::size_t k = work.back();
    work.pop_back();
    if (const int32_t err = PlaceItem(p, k)) return err;
    for (const std::size_t f : p->own_fades[k]) {
      FadeMeetingClip& fade = p->fades[f];
      if (fade.settled) continue;
      fade.settled = true;
      // An item that did not go in leaves its fade to the transition step, which says why.
      if (p->state[k] != kItemPlaced) continue;
      // A clip at the black side already in: two fades meet at this edit (a dip to black
      // with no black between them), and the host would replace the one standing there.
      const bool blackSideFree = std::none_of(fade.black.begin(), fade.black.end(), [&](int32_t i) {
        return p->state[static_cast<std::size_t>(i)] == kItemPlaced;
      });
      if (const int32_t err = ImportEDLTransition(c->sequence, c, fade.record,
                                                  blackSideFree ? 0 : kStringFadesMeetAtOneEdit))
        return err;
      if (!blackSideFree) ++c->fades_left_out;
      p->added[static_cast<std::size_t>(fade.record)] = 1;
      for (const int32_t i : fade.black) {
        const auto j = static_cast<std::size_t>(i);
        if (p->state[j] == kItemWaiting && !WaitsForFade(*p, j)) {
          p->state[j] = kItemPending;
          work.push_back(j);
        }
      }
    }
  }
  return kQVNoErr;
}

// Places every item into the sequence, and the fades that meet a clip at their black side.
int32_t PlaceItems(Run* run, std::vector<uint8_t>* added) {
  ImportContext* c = &run->context;
  const auto count = static_cast<std::size_t>(QVPtrListGetCount(run->items));
  Placing p;
  p.run = run;
  p.fades = FadesMeetingClips(run->items, c);
  p.own_fades.resize(count);
  p.black_fades.resize(count);
  p.state.assign(count, kItemPending);
  p.added.assign(static_cast<std::size_t>(QVPtrListGetCount(c->transitions)), 0);
  for (std::size_t f = 0; f < p.fades.size(); ++f) {
    p.own_fades[static_cast<std::size_t>(p.fades[f].own)].push_back(f);
    for (const int32_t i : p.fades[f].black)
      p.black_fades[static_cast<std::size_t>(i)].push_back(f);
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (p.state[k] != kItemPending) continue;
    if (WaitsForFade(p, k)) {
      p.state[k] = kItemWaiting;
      continue;
    }
    if (const int32_t err = PlaceItemAndItsFades(&p, k)) return err;
  }
  // Items still waiting wait for each other: a fade to black and a fade from black that meet
  // at one edit. The first in list order goes in with its fade; the other fade is refused.
  for (std::size_t k = 0; k < count; ++k) {
    if (p.state[k] != kItemWaiting) continue;
    if (const int32_t err = PlaceItemAndItsFades(&p, k)) return err;
  }
  *added = std::move(p.added);
  QVMemoryPtrRelease(run->items);
  run->items = nullptr;
  return AdvanceImportProgress(c, c->progress_total);
}

// One marker per problem, in start order, so the user finds every event the import left out.
int32_t AddProblemMarkers(const ImportContext* c) {
  const int32_t count = QVPtrListGetCount(c->problems);
  for (int32_t i = 0; i < count; ++i) {
    const auto* p = static_cast<const ImportProblem*>(QVPtrListGetAt(c->problems, i));
    if (p == nullptr) continue;
    if (const int32_t err = QVClipAddMarker(c->sequence, 0, p->name, 1, p->comment, p->start,
                                            p->start + p->duration, 1, 0))
      return err;
  }
  return kQVNoErr;
}

// A marker for every event line the engine passed over, at its record time where that reads
// (else at the end of the list), saying which line and why: no event disappears without a word.
int32_t MarkRefusedLines(Run* run) {
  ImportContext* c = &run->context;
  for (const RefusedLine& r : run->refused) {
    const bool placed = r.record_in >= 0;
    const double start = (placed ? r.record_in : ListEnd(run->list)) - c->start_time.frames;
    const double duration = placed && r.record_out > r.record_in ? r.record_out - r.record_in : 0;
    const std::string comment = ResourceText(KindOf(r).marker, &r.place.line, r.why);
    if (comment.empty()) return kQVErrMemory;
    if (const int32_t err = AddImportProblemSaying(r.place.event >= 0 ? r.place.event : -1, start,
                                                   duration, comment.c_str(), c->problems))
      return err;
    ++c->refused_lines;
  }
  return kQVNoErr;
}

// The sequence's contents (items, transitions, links, markers), made inside its change so the
// host sees one edit: 0 or the first failure.
int32_t FillSequence(Run* run) {
  ImportContext* c = &run->context;
  if (const int32_t err = MakeItems(run)) return err;
  if (const int32_t err = MarkRefusedLines(run)) return err;
  if (const int32_t err = MarkSharedReelFields(c, run->list, &run->shared_reels)) return err;
  std::vector<uint8_t> added;
  if (const int32_t err = PlaceItems(run, &added)) return err;
  if (const int32_t err = ImportEDLTransitions(c->sequence, c, &added)) return err;
  if (const int32_t err = LinkImportedItems(c->sequence, c)) return err;
  return AddProblemMarkers(c);
}

// The new sequence from the list, in one undo group so that undoing the import removes it whole.
int32_t BuildSequence(Run* run) {
  ImportContext* c = &run->context;
  QVUndoBegin(nullptr, kQVUndoStep, 0);
  int32_t result = kQVNoErr;
  HostText title;
  result = SequenceTitle(run->list, &title);
  if (result == 0) {
    result = CreateImportSequence(title.get(), c->preset, &c->sequence);
    title.reset();
  }
  if (result == 0) {
    QVTimeValue handle{};
    result = QVDictGetValueAtPath(-1, &handle, kQVTypeTime, "prefs", "export", "EDL",
                                  "importHandleSize", 0);
    c->handle_size = handle.frames;
  }
  if (result == 0) {
    c->first_record_in = FirstRecordIn(run->list, run->refused, &run->event_count);
    c->start_time.frames = c->first_record_in;
    QVTimecodeRec record{};
    QVTimecodeFromFrames(&c->start_time, &record, 1);
    QVTimecodeSetForClip(c->sequence, 0, kTimecodeOfClip, &record, 0, kSetTimecodeFlags);
    result = QVDictCreateListAtPath(nullptr, &c->clip_list, kQVTypeDict, run->event_count, 0);
  }
  if (result == 0) {
    QVClipBeginChange(c->sequence, 0);
    const int32_t error = FillSequence(run);
    // The window stays open until the sequence is in its bin, but moves no more.
    c->progress = 0;
    c->progress_text = nullptr;
    run->progress_text.reset();
    if (error == 0) {
      QVClipSetInOut(c->sequence, 0.0, 1.0);
      QVClipSetInOut(c->sequence, -1.0, -1.0);
    }
    result = QVClipEndChange(c->sequence, 0.0, error, error == 0 ? 1 : 0);
    if (error != 0 && result == 0) result = error;
    QVMemoryPtrRelease(c->clip_list);
    c->clip_list = nullptr;
  }
  QVUndoEnd(nullptr, result == 0 ? 1 : 0);
  Quil_ReleaseEDLMemory(&run->list);
  return result;
}

// Why the events marked for their B-reel sides stay on the B reel, with
// their count.
std::string BReelSidesKeptCause(const Run* run) {
  const ListReels& reels = run->list_reels;
  const int32_t* count = &run->context.breel_events_marked;
  const char* name = reels.breel_list_name.c_str();
  switch (reels.fault) {
    case BReelListFault::kMissing:
      return ResourceText(kStringBReelListMissingAlert, count);
    case BReelListFault::kUnreadable:
      return ResourceText(kStringBReelListUnreadableAlert, name, count);
    case BReelListFault::kForeign:
      return ResourceText(kStringBReelListForeignAlert, name, reels.breel_list_title.c_str(),
                          count);
    case BReelListFault::kNone:
    case BReelListFault::kDisagrees:
      break;
  }
  // A list of its own can still hold no dub for the whole of a side.
  const int32_t* event = reels.disagreeing_event != 0 ? &reels.disagreeing_event
                                                      : &run->context.breel_first_marked_event;
  return ResourceText(kStringBReelListDisagreesAlert, name, event, count);
}

// Why events became markers, for the alert that announces them: the lines the list reader
// passed over (by why), the events on channels the sequence has no track for and the clips
// placed without media, each counted.
std::string ProblemCauses(const Run* run) {
  const ImportContext* c = &run->context;
  std::string causes;
  for (const PassedOverKind& kind : kPassedOverKinds) {
    int32_t count = 0;
    const RefusedLine* first = nullptr;
    for (const RefusedLine& r : run->refused) {
      if (&KindOf(r) != &kind) continue;
      if (first == nullptr) first = &r;
      ++count;
    }
    if (first != nullptr)
      causes += " " + ResourceText(kind.alert, &count, &first->place.line, first->why);
  }
  if (run->eight_bit_names > 0)
    causes += " " + ResourceText(kStringEightBitNamesAlert, &run->eight_bit_names);
  if (c->untracked_events > 0) {
    std::string channels;
    for (int32_t channel = 0; channel <= kMaxListAudioChannel; ++channel) {
      if (c->untracked_channel[channel] == 0) continue;
      if (!channels.empty()) channels += ", ";
      channels += std::to_string(channel);
    }
    causes +=
        " " + ResourceText(kStringUntrackedChannelsAlert, &c->untracked_events, channels.c_str());
  }
  if (c->items_without_media > 0)
    causes += " " + ResourceText(kStringWithoutMediaAlert, &c->items_without_media);
  if (c->generated_as_stills > 0)
    causes += " " + ResourceText(kStringGeneratedAsStillAlert, &c->generated_as_stills);
  if (c->fades_left_out > 0)
    causes += " " + ResourceText(kStringFadesLeftOutAlert, &c->fades_left_out);
  if (c->breel_events_marked > 0) causes += " " + BReelSidesKeptCause(run);
  return causes;
}

// The one alert of an import that made its sequence but not all of it: its message, then the
// causes of the markers.
int32_t ShowImportAlert(int32_t kind, const std::string& message, const std::string& causes) {
  HostText title(QVResourceGetString(kStringImportAlertTitle, gFile));
  if (!title || message.empty()) return kQVErrMemory;
  QVAlertShow(0, kind, title.get(), (message + causes).c_str());
  return kQVNoErr;
}

int32_t Import(Run* run, QVFileSpec* file, uint8_t* showAlert) {
  ImportContext* c = &run->context;
  c->problems = QVPtrListCreateSorted(0, ProblemCompareProc, nullptr);
  if (c->problems == nullptr) return kQVErrMemory;
  int32_t frameBase = 0;
  uint8_t ntsc = 0;
  if (const int32_t err = ReadList(run, file, showAlert, &frameBase, &ntsc)) return err;
  c->start_time.base = frameBase == 30 && ntsc != 0 ? 2997 : frameBase;
  // The drop-frame mode the list's frame-code line set; the mode bits of
  // the title record stay 0 for CMX lists.
  c->start_time.drop = (run->list->record_fcm & 0xFFFF) == FCM_DROP ? 1 : 0;
  run->eight_bit_names = CountEightBitNames(run->list);
  int32_t result = BuildSequence(run);
  if (result == 0) result = PutIntoBin(c->sequence);
  if (run->progress > 0) QVProgressClose(run->progress);
  run->progress = 0;
  // One alert: reels the list's reel field merged are named, as the user
  // must check their events (marked with the others); otherwise the markers
  // are announced.
  if (result == 0 && !run->shared_reels.empty()) {
    return ShowImportAlert(kQVAlertWarning,
                           ResourceText(kStringReelFieldsSharedAlert, run->shared_reels.c_str()),
                           ProblemCauses(run));
  }
  if (result == 0 && QVPtrListGetCount(c->problems) > 0) {
    HostText message(QVResourceGetString(kStringEventsBecameMarkers, gFile));
    return ShowImportAlert(kQVAlertError, message ? message.get() : "", ProblemCauses(run));
  }
  // Names that lost characters on the way in are said even when nothing else went wrong.
  if (result == 0 && run->eight_bit_names > 0) {
    const std::string causes = ProblemCauses(run);
    return ShowImportAlert(kQVAlertWarning, causes.substr(1), "");
  }
  return result;
}

double SourceIn(const ImportItemInfo* item) { return item->clip_in == -1.0 ? 0.0 : item->clip_in; }

// Media frames beyond the item's out point.
double Tail(const ImportItemInfo* item) {
  return item->clip_out == -1.0 ? 0.0 : item->media_length - item->clip_out;
}

}  // namespace

int32_t AdvanceImportProgress(const ImportContext* context, int64_t value) {
  if (context == nullptr || context->progress <= 0) return kQVNoErr;
  const int64_t shown = std::clamp<int64_t>(value, 0, context->progress_total);
  return QVProgressUpdate(context->progress, static_cast<int32_t>(shown), context->progress_text);
}

int32_t ImportEDLFile(QVFileSpec* file, uint8_t* showAlert) {
  uint8_t ignored = 1;
  if (showAlert == nullptr) showAlert = &ignored;
  *showAlert = 1;
  if (file == nullptr) return kQVErrBadArgument;
  Run run;
  const int32_t result = Import(&run, file, showAlert);
  ReleaseRun(&run);
  if (result != 0 && result != kQVErrCancelled)
    QVCoreDebugText(1, "ImportEDLFile: the import failed with err=%d", result);
  return result;
}

bool ImportItemContinues(const ImportItemInfo* a, const ImportItemInfo* b) {
  if (a == nullptr || b == nullptr) return false;
  // Items of different clips (nested sequences, stills) never merge, even
  // when neither has a media file of its own.
  if (a->track_kind != b->track_kind || a->track != b->track || a->file_rec != b->file_rec ||
      a->source_clip != b->source_clip)
    return false;
  if (a->rec_out < b->rec_in - b->key_delay || b->rec_in < a->rec_in) return false;
  if (a->speed != b->speed) return false;
  const double speed = a->speed;
  const double d =
      (b->src_in + SourceIn(b)) - (a->src_in + SourceIn(a)) - (b->rec_in - a->rec_in) * speed;
  double tolerance = std::fabs(speed);
  if (speed == 1.0 || speed == 0.0) {
    tolerance = 0.0;
  } else if (std::fabs(speed) <= 1.0) {
    tolerance = 1.0;
  }
  return std::fabs(d) < tolerance || d == 0.0;
}

void MergeImportItems(ImportItemInfo* a, const ImportItemInfo* b) {
  if (a == nullptr || b == nullptr) return;
  // An item lying inside another leaves it as long as it was: the later end
  // and the media beyond it belong to whichever item ends last.
  const bool bEndsLater = b->rec_out > a->rec_out;
  const double tail = bEndsLater ? Tail(b) : Tail(a);
  if (bEndsLater) a->rec_out = b->rec_out;
  const bool still = a->source_kind == kSourceKindStill2 || a->source_kind == kSourceKindFreeze;
  const double factor = still ? 1.0 : std::fabs(static_cast<double>(a->speed));
  const double played = factor * (a->rec_out - a->rec_in);
  if (a->speed < 0.0F && a->clip_out != -1.0) {
    // A reversed item plays its media from its out point down: the merged
    // item keeps a's top and reaches down over the media the later item
    // played, which the master clip they share already holds.
    a->clip_in = std::max(a->clip_out - played, 0.0);
  } else {
    // The media covers whole frames; an in point at a speed may lie between
    // two.
    double length = std::floor(played + 0.5) + tail;
    if (a->clip_in != -1.0) length += a->clip_in;
    a->media_length = std::max(std::ceil(length), 1.0);
    a->clip_out = a->media_length - tail;
  }
  if (b->keyframes == nullptr) return;
  const int32_t count = QVPtrListGetCount(b->keyframes);
  for (int32_t i = 0; i < count; ++i) {
    const auto* from = static_cast<const LevelKeyframe*>(QVPtrListGetAt(b->keyframes, i));
    LevelKeyframe* to = nullptr;
    if (from == nullptr || NewLevelKeyframe(a, &to) != 0 || to == nullptr) continue;
    to->time = from->time;
    to->level = from->level;
  }
}

void MergeContinuingItems(QVPtrList* items) {
  if (items == nullptr || QVPtrListGetCount(items) < 2) return;
  bool merged = true;
  while (merged) {
    merged = false;
    int32_t i = 0;
    while (i + 1 < QVPtrListGetCount(items)) {
      auto* a = static_cast<ImportItemInfo*>(QVPtrListGetAt(items, i));
      const auto* b = static_cast<const ImportItemInfo*>(QVPtrListGetAt(items, i + 1));
      if (ImportItemContinues(a, b)) {
        MergeImportItems(a, b);
        QVPtrListRemoveAt(items, i + 1);
        merged = true;
      } else {
        ++i;
      }
    }
  }
}
