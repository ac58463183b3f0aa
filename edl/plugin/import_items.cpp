// Engine events to import items: every side of an imported event on every
// track it carries becomes one ImportItemInfo with its reel, its source range
// widened by the import handles, its record range, its timecode base, its
// speed, the trims that make room for a centred transition and, for the fill
// of a key, the fades of the key. The event's notes are parsed once and then
// aimed at each item, which they name and insert into the item list.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "edl/plugin/import_private.h"

namespace {

// Reels that stand for the recorder's own preread source: the side plays the
// other side's reel. A B reel is no such source: its B-reel list says what
// it plays (PlayFromBReel).
constexpr std::size_t kPrereadReelCount = 2;
constexpr std::array<const char*, kPrereadReelCount> kPrereadReels = {{
    "PRERD",    // preread edit
    "PREREAD",  // preread edit, long form
}};

// Timecode of one frame-code mode of the engine.
struct FcmRate {
  int32_t fcm;
  int32_t fps;
  int32_t timebase;
  uint8_t drop_frame;
};
constexpr std::size_t kFcmRateCount = 9;
constexpr std::array<FcmRate, kFcmRateCount> kFcmRates = {{
    {0, 30, 2997, 1},   // 29.97 drop frame
    {1, 30, 2997, 0},   // 29.97 non-drop frame
    {2, 24, 24, 0},     // 24 (old film code)
    {3, 25, 25, 0},     // 25
    {4, 25, 25, 0},     // 25, kept by some format handlers
    {8, 25, 25, 0},     // 25, kept by some format handlers
    {9, 24, 24, 0},     // 24
    {10, 60, 5994, 0},  // 60 progressive
    {11, 60, 5994, 0},  // 60 interlaced (field marks)
}};

// The tracks of an event in the order their items are made.
struct EventTrack {
  uint32_t flag;  // EDL_TRACK_* bit of the event
  int32_t kind;   // 1 video, 2 audio
  int32_t bit;    // track bit of the item (TrackBitOf)
};
constexpr std::size_t kEventTrackCount = 5;
constexpr std::array<EventTrack, kEventTrackCount> kEventTracks = {{
    {EDL_TRACK_V, 1, 1},    // V
    {EDL_TRACK_A1, 2, 4},   // A1
    {EDL_TRACK_A2, 2, 8},   // A2
    {EDL_TRACK_A3, 2, 16},  // A3
    {EDL_TRACK_A4, 2, 32},  // A4
}};
constexpr uint32_t kAudioTrackFlags = EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4;

// Items one event can make: every track on both sides.
constexpr std::size_t kMaxEventItems = 2 * kEventTrackCount;

constexpr int32_t kResultNoLength = kQVNotHandled;
constexpr int32_t kAlertAnswerContinue = 3;
constexpr int32_t kMessageCapacity = 256;

// The text of a fixed engine field, never reading past it.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

bool IsPrereadReel(const std::string& reel) {
  for (const char* name : kPrereadReels) {
    if (QVStringCompare(reel.c_str(), name, 0) == 0) return true;
  }
  return false;
}

bool IsKeyType(int16_t type) { return type >= EDL_KEY_BG && type <= EDL_KEY_OUT_FADE; }
bool IsKeyBackground(int16_t type) { return type == EDL_KEY_BG || type == EDL_KEY_BG_FADE; }
bool IsSplit(int16_t type) { return type == EDL_AUDIO_SPLIT || type == EDL_VIDEO_SPLIT; }

// Track number of an item from its track bit: V1 for bit 1, A1 to A4 for 4 to 32.
int32_t TrackOfBit(int32_t bit) {
  switch (bit) {
    case 4:
      return 1;
    case 8:
      return 2;
    case 16:
      return 3;
    case 32:
      return 4;
    default:
      return 1;
  }
}

// The rates the preset gives: an item whose frame-code mode names no known
// rate runs at the sequence's rate rather than at none.
void SeedPresetRate(const ImportContext* context, ImportItemInfo* item) {
  const int32_t base = context != nullptr ? context->start_time.base : 0;
  item->timebase = base;
  switch (base) {
    case 2997:
      item->fps = 30;
      break;
    case 5994:
      item->fps = 60;
      break;
    case 2398:
      item->fps = 24;
      break;
    default:
      item->fps = base;
      break;
  }
}

// The reel a preread or B-reel side plays when the other side of its event is black (a fade to
// black out of the material a same-reel dissolve left on the B-reel): the reel the event before
// played from the same preread reel, else the preread reel's own name, never black.
std::string ReelBehindPrereadReel(const Edl* event, const std::string& prereadReel) {
  const Edl* prev = event->prev;
  // The title record heads the list: it is no event.
  if (prev == nullptr || prev->prev == nullptr) return prereadReel;
  std::string other;
  if (FieldText(prev->reel_b) == prereadReel) {
    other = FieldText(prev->reel_a);
  } else if (FieldText(prev->reel_a) == prereadReel) {
    other = FieldText(prev->reel_b);
  }
  if (other.empty() || IsPrereadReel(other) || IsBlackReel(other.c_str())) return prereadReel;
  return other;
}

// The frame-code mode of an event's record times: the low half of its
// record mode.
int32_t RecordFcm(const Edl* event) { return static_cast<int32_t>(event->record_fcm & 0xFFFF); }

// Replaces the item's reel by a copy of text; an empty reel stays an empty
// string, which later steps read as such.
int32_t SetReel(ImportItemInfo* item, const char* text) {
  char* copy = QVStringCreate(0, text);
  if (copy == nullptr) return kQVErrMemory;
  QVMemoryPtrRelease(item->reel_name);
  item->reel_name = copy;
  return 0;
}

const ListReels* ReelsOf(const ImportContext* context) {
  return context != nullptr ? context->list_reels : nullptr;
}

// A side on a B reel plays the reel that the B-reel list dubbed there, from
// where the dub holds the side's frames: the B reel's times are no times of
// that reel, and only the B-reel list names the reel. Without a dub that
// holds the side, the side keeps its B reel and its own times, and the
// caller marks its event.
int32_t PlayFromBReel(ImportContext* context, const std::string& bReel, double duration,
                      double* sourceIn, int32_t* fcm, ImportItemInfo* item) {
  const BReelDub* dub = FindBReelDub(ReelsOf(context), *sourceIn, duration);
  if (dub == nullptr) {
    if (context != nullptr) ++context->breel_sides_kept;
    return SetReel(item, bReel.c_str());
  }
  *sourceIn = dub->src_in + (*sourceIn - dub->rec_in);
  *fcm = dub->fcm;
  const std::string reel = dub->named ? dub->reel : ReelOfField(ReelsOf(context), dub->reel);
  return SetReel(item, reel.c_str());
}

// The note that names the auxiliary source's real reel: the run of
// characters after the keyword and its blanks. The last note that yields
// one wins.
int32_t ApplyAuxSourceNotes(ImportItemInfo* item, const Edl_note* firstNote) {
  if (item->reel_name == nullptr || !IsAuxReel(item->reel_name)) return 0;
  QVRef<char> keyword(QVResourceGetString(kStringAuxSourceKeyword, gFile));
  if (!keyword) return kQVErrMemory;
  std::string found;
  for (const Edl_note* n = firstNote; n != nullptr; n = n->next) {
    const std::string text = FieldText(n->text);
    int32_t length = 0;
    const int32_t at = FindNoteKeyword(text.c_str(), keyword.get(), &length);
    if (at == 0) continue;
    const char* p = text.c_str() + at - 1 + length;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* end = p;
    while (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (end != p) found.assign(p, end);
  }
  if (found.empty()) return 0;
  return SetReel(item, found.c_str());
}

// Speed scaling of a side's ranges: the media an item uses grows or shrinks
// with its speed; a reversed item's media ends where it starts. The media
// covers whole frames, but the in and out points stay where the speed puts
// them, to the fraction of a frame: a list's source in is where playback
// starts (a forward side's in point with its transition's head, a reversed
// side's top), and a point rounded to a whole frame moved it by up to half a
// frame, which the export wrote as a frame further on every round trip. A
// reversed side's points are counted down from its top, where the media
// ends.
void ScaleForSpeed(ImportItemInfo* item) {
  if (item->speed == 0.0f || item->speed == 1.0f) return;
  const double a = std::fabs(static_cast<double>(item->speed));
  const double played = a * item->media_length;
  item->media_length = std::floor(played + 0.5);
  const double shift = item->speed < 0.0f ? item->media_length - played : 0.0;
  if (item->clip_out != -1.0) item->clip_out = item->clip_out * a + shift;
  if (item->clip_in != -1.0) item->clip_in = item->clip_in * a + shift;
  if (item->speed < 0.0f) item->src_in -= item->media_length;
}

// A reversed side plays its media from its out point down, and its out
// point is the top the list's source in names: its in point lies its record
// length at its speed below, to the fraction of a frame, as the host counts
// the media it plays from the in point (from a whole frame, the top came to
// lie up to half a frame off and the export wrote another source in). The
// fill of a key is no such side: its source in is where it plays down to.
void LayBelowTop(ImportItemInfo* item) {
  if (!(item->speed < 0.0f) || item->clip_out == -1.0) return;
  const double played =
      std::fabs(static_cast<double>(item->speed)) * (item->rec_out - item->rec_in);
  item->clip_in = std::max(item->clip_out - played, 0.0);
}

// The event number as the message templates take it (by address, int32).
int32_t EventNumber(const Edl* event) { return event->event_num; }

// The sequence's frame base for the empty-event question.
int32_t SequenceFrameBase(const ImportContext* context) {
  int32_t frameBase = 0;
  uint8_t ntsc = 0;
  if (context->sequence != nullptr) {
    QVDictGetValues(context->sequence, 0, "framebase", &frameBase, kQVTypeInt32, "ntscrate", &ntsc,
                    kQVTypeBool, 0);
  }
  return frameBase;
}

// The user's answer to an event of no length at the very start of the list:
// 0 goes on, 5 stops the import.
int32_t AskAboutEmptyStart(const ImportContext* context, const Edl* event) {
  QVRef<char> title(QVResourceGetString(kStringImportAlertTitle, gFile));
  const double offset = 0.0;
  const int32_t frameBase = SequenceFrameBase(context);
  const int32_t number = EventNumber(event);
  QVRef<char> message;
  if (number < 0) {
    QVRef<char> templ(QVResourceGetString(kStringEmptyEventNoNumber, gFile));
    if (templ) message.reset(QVStringFormat(kMessageCapacity, templ.get(), &offset, &frameBase, 0));
  } else {
    QVRef<char> templ(QVResourceGetString(kStringEmptyEvent, gFile));
    if (templ) {
      message.reset(QVStringFormat(kMessageCapacity, templ.get(), &number, &offset, &frameBase, 0));
    }
  }
  const int32_t answer = QVAlertShow(0, kQVAlertQuestion, title.get(), message.get());
  return answer == kAlertAnswerContinue ? 0 : kResultNoLength;
}

// The items one event has made so far, to give the unnamed transitions.
struct EventItems {
  std::array<ImportItemInfo*, kMaxEventItems> items{};
  std::size_t count = 0;
  void Add(ImportItemInfo* item) {
    if (count < items.size()) items[count++] = item;
  }
};

// Makes one item through make(item), parses and applies the notes and
// inserts it; an inserted item passes its reference to the list. The item is
// released when a step fails.
template <typename Make>
int32_t MakeItem(ImportContext* context, QVPtrList* items, Edl* event, EventNoteAttributes** notes,
                 uint8_t keySide, uint8_t incoming, uint8_t aBlack, EventItems* made, Make make) {
  ImportItemInfo* item = NewImportItemInfo();
  if (item == nullptr) return kQVErrMemory;
  int32_t err = make(item);
  item->list_order = QVPtrListGetCount(items);
  item->event_num = EventNumber(event);
  if (err == 0) err = ParseEventNotes(context, event, item, notes);
  if (err == 0) err = AssignNotesToItem(context, items, item, *notes, keySide, incoming, aBlack);
  if (err != 0) {
    QVMemoryPtrRelease(item);
    return err;
  }
  // Inserted: the list holds the item's reference from now on.
  made->Add(item);
  return 0;
}

// A wipe or dissolve that the notes named no effect for still needs its
// transition: one record with no name per track, so that placing matches it
// by wipe code or takes the default transition. Lists of other systems carry
// no effect notes at all.
int32_t RecordUnnamedTransitions(ImportContext* context, Edl* event, EventNoteAttributes* notes,
                                 const EventItems& made) {
  const bool transition = (event->trans_type >= 1 && event->trans_type <= EDL_DISSOLVE) ||
                          (event->trans_type == EDL_CUT && event->trans_rate > 0);
  if (!transition || event->trans_rate <= 0 || notes == nullptr) return 0;
  // One record per track: either side's item of that track may carry it.
  std::array<bool, kEventTrackCount * 2> covered{};
  auto slot = [](const ImportItemInfo* item) -> std::size_t {
    const std::size_t kind = item->track_kind == 1 ? 0 : 1;
    const std::size_t track = static_cast<std::size_t>(std::clamp(item->track, 1, 5)) - 1;
    return kind * kEventTrackCount + track;
  };
  for (std::size_t i = 0; i < made.count; ++i) {
    if (made.items[i]->effect_noted != 0) covered[slot(made.items[i])] = true;
  }
  for (std::size_t i = 0; i < made.count; ++i) {
    ImportItemInfo* item = made.items[i];
    // The fill of a key lies on an upper track: its fades are its own.
    if (item->track_kind == 1 && item->track > 1) continue;
    if (covered[slot(item)]) continue;
    covered[slot(item)] = true;
    if (const int32_t err = RecordNamedTransition(context, event, notes, "", item)) return err;
  }
  return 0;
}

// Whether the event puts a source anywhere: black on both sides (a gap)
// does not.
bool PlaysASource(const Edl* event, bool key) {
  const bool sourceA = event->reel_a[0] != '\0' && !IsBlackReel(FieldText(event->reel_a).c_str());
  const bool sourceB = event->reel_b[0] != '\0' && !IsBlackReel(FieldText(event->reel_b).c_str()) &&
                       !IsSplit(event->trans_type) && (key || event->dur_b > 0);
  return sourceA || sourceB;
}

// The audio channels above the sequence's tracks that the event was read
// with, as the reader's channel note names them ("* AUDIO CHANNEL 7 ..." or
// "* AUDIO CHANNELS 5 6 ..."); none when it names none.
std::vector<int32_t> UntrackedChannels(const Edl* event) {
  static constexpr char kChannelNote[] = "* AUDIO CHANNEL";
  std::vector<int32_t> channels;
  for (const Edl_note* n = event->first_note; n != nullptr; n = n->next) {
    const std::string text = FieldText(n->text);
    if (text.compare(0, sizeof kChannelNote - 1, kChannelNote) != 0) continue;
    std::size_t at = sizeof kChannelNote - 1;
    if (at < text.size() && text[at] == 'S') ++at;
    for (;;) {
      while (at < text.size() && text[at] == ' ') ++at;
      std::size_t end = at;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
      if (end == at || end - at > 2) break;
      const int32_t channel = std::stoi(text.substr(at, end - at));
      if (channel > 4 && channel <= kMaxListAudioChannel) channels.push_back(channel);
      at = end;
    }
  }
  return channels;
}

// Marks an event that plays audio channels the sequence has no track for,
// naming them (whatever else of it was placed), and counts it for the alert.
int32_t MarkUntrackedChannels(ImportContext* context, const Edl* event,
                              const std::vector<int32_t>& channels, double at, double duration) {
  std::string named;
  for (const int32_t channel : channels) {
    if (!named.empty()) named += ' ';
    named += std::to_string(channel);
    context->untracked_channel[channel] = 1;
  }
  ++context->untracked_events;
  QVRef<char> templ(QVResourceGetString(
      channels.size() == 1 ? kStringChannelHasNoTrack : kStringChannelsHaveNoTrack, gFile));
  if (!templ) return kQVErrMemory;
  QVRef<char> comment(QVStringFormat(0, templ.get(), named.c_str(), 0));
  if (!comment) return kQVErrMemory;
  return AddImportProblemSaying(EventNumber(event), at, duration, comment.get(), context->problems);
}

}  // namespace

// A mode without a rate of its own leaves fps and timebase as the caller set
// them: the import seeds them with the preset's rate, so that no item is
// left with a rate of 0 to divide by.
void FcmCodeToTimebase(int32_t fcm, int32_t* fps, int32_t* timebase, uint8_t* dropFrame) {
  *dropFrame = 0;
  for (const FcmRate& row : kFcmRates) {
    if (row.fcm != fcm) continue;
    *fps = row.fps;
    *timebase = row.timebase;
    *dropFrame = row.drop_frame;
    return;
  }
}

void AddImportHandles(ImportContext* context, ImportItemInfo* item) {
  const double handle = context->handle_size;
  // A key's lead-in can start before the source's first frame: no head then,
  // never a negative one.
  const double head = std::max(0.0, std::min(handle, item->src_in));
  item->media_length += head + handle;
  item->src_in -= head;
  if (item->src_in <= 0.0) item->src_in = 0.0;
  item->clip_in = item->clip_in >= 0.0 ? item->clip_in + head : head;
  item->clip_out = item->clip_out > 0.0 ? item->clip_out + head : item->media_length - handle;
}

int32_t GetM2SpeedRatio(ImportItemInfo* item, Edl_ext* extension, int32_t takeLast,
                        const ListReels* reels) {
  // A speed record always names a reel: an item without one matches none.
  if (extension == nullptr || extension->dtdata_head == nullptr || item->reel_name == nullptr ||
      item->reel_name[0] == '\0') {
    return 0;
  }
  const dtdata* match = nullptr;
  for (const dtdata* d = extension->dtdata_head; d != nullptr; d = d->next) {
    const std::string reel = ReelOfField(reels, FieldText(d->reel));
    if (QVStringSearch(reel.c_str(), item->reel_name, 1, nullptr) != 1) continue;
    match = d;
    if (takeLast == 0) break;
  }
  if (match == nullptr) return 0;
  const float value =
      static_cast<float>(match->speed_fps) + static_cast<float>(match->speed_tenths) / 10.0f;
  if (item->fps != 0 && value != static_cast<float>(item->fps)) {
    item->speed = value / static_cast<float>(item->fps);
  }
  return 0;
}

int32_t EdlTrackToItemInfo(ImportContext* context, const char* reel, const char* otherReel,
                           int32_t trackKind, int32_t trackBit, double rate, double duration,
                           double sourceIn, double recordIn, int32_t fcm, Edl* event,
                           Edl_note* firstNote, uint8_t incoming, uint8_t otherSideBlack,
                           Edl_ext* extension, int16_t transType, double delay,
                           ImportItemInfo* item) {
  // 1. Reel; a preread side plays the other side's reel, and a preread edit
  // that records where it plays takes its source from the event before it.
  const std::string thisReel = reel != nullptr ? reel : "";
  if (IsBReel(ReelsOf(context), thisReel)) {
    if (const int32_t err = PlayFromBReel(context, thisReel, duration, &sourceIn, &fcm, item))
      return err;
  } else if (const bool sideA = thisReel == FieldText(event->reel_a) &&
                                sourceIn == event->src_in_a && recordIn == event->rec_in_a;
             IsPrereadReel(thisReel) || IsPrereadField(ReelsOf(context), event, thisReel, sideA)) {
    item->preread = 1;
    const std::string other = otherReel != nullptr ? otherReel : "";
    const std::string played =
        IsBlackReel(other.c_str()) ? ReelBehindPrereadReel(event, thisReel) : other;
    if (const int32_t err = SetReel(item, ReelOfField(ReelsOf(context), played).c_str()))
      return err;
    const Edl* prev = event->prev;
    // The title record heads the list: it is no event.
    const bool isEvent = prev != nullptr && prev->prev != nullptr;
    if (event->src_in_a == event->rec_in_a && isEvent && (prev->flags & EDL_TRACK_V) != 0 &&
        (event->flags & EDL_TRACK_V) != 0 && prev->trans_type != EDL_KEY_OUT_FADE) {
      const int16_t t = prev->trans_type;
      const bool sideA = t == EDL_CUT || (t >= EDL_KEY_BG && t <= EDL_KEY_OUT) ||
                         t == EDL_AUDIO_SPLIT || t == EDL_VIDEO_SPLIT;
      const std::string prevReel = sideA ? FieldText(prev->reel_a) : FieldText(prev->reel_b);
      if (prevReel == FieldText(event->reel_b)) {
        fcm = sideA ? EDL_GetFcmA(prev) : EDL_GetFcmB(prev);
        const double prevSrc = sideA ? prev->src_in_a : prev->src_in_b;
        const double prevRec = sideA ? prev->rec_in_a : prev->rec_in_b;
        sourceIn = recordIn + (prevSrc - prevRec);
      } else {
        // The record tape counts as the list records.
        fcm = RecordFcm(event);
        sourceIn = recordIn;
      }
    }
  } else if (const int32_t err = SetReel(item, ReelOfField(ReelsOf(context), thisReel).c_str())) {
    return err;
  }

  // 2. Track.
  item->track = trackKind == 1 ? 1 : TrackOfBit(trackBit);
  item->track_kind = trackKind;

  // 3. Timecode base; a mode without a known rate keeps the preset's.
  SeedPresetRate(context, item);
  FcmCodeToTimebase(fcm, &item->fps, &item->timebase, &item->drop_frame);
  item->ntsc = item->timebase == 2997 ? 1 : 0;
  item->clip_in = -1.0;
  item->clip_out = -1.0;
  item->speed = 1.0f;

  // 4. Speed.
  GetM2SpeedRatio(item, extension, incoming, ReelsOf(context));

  // 5. Ranges: a transition of rate R sits centred on the cut at its start
  // plus floor(R/2).
  const double h = std::floor(rate * 0.5);
  const bool key = IsKeyType(transType);
  if (rate == 0.0 && key) {
    item->src_in = sourceIn - delay;
    item->media_length = delay + duration;
    item->rec_in = recordIn - delay;
    item->rec_out = item->rec_in + item->media_length;
  } else if (IsKeyBackground(transType)) {
    item->media_length = delay + duration - rate;
    item->rec_in = recordIn - delay;
    item->rec_out = item->rec_in + item->media_length;
    item->src_in = sourceIn - delay;
    if (otherSideBlack == 0) {
      if (incoming != 0) {
        item->clip_in = h;
        item->rec_in += h;
      } else {
        item->clip_out = item->media_length;
      }
    }
  } else if (key) {
    item->media_length = duration - rate;
    item->rec_in = recordIn;
    item->rec_out = recordIn + item->media_length;
    item->src_in = sourceIn;
    if (otherSideBlack == 0) {
      if (incoming != 0) {
        item->clip_in = h;
        item->rec_in += h;
      } else {
        item->clip_in = 0.0;
        item->clip_out = item->media_length;
      }
    }
  } else {
    item->media_length = duration;
    item->rec_in = recordIn;
    item->rec_out = recordIn + duration;
    item->src_in = sourceIn;
    if (otherSideBlack == 0) {
      if (incoming != 0) {
        item->rec_in = recordIn + h;
        item->clip_in = h;
      } else {
        const double d = rate - h;
        item->clip_out = item->media_length - d;
        item->rec_out -= d;
      }
    }
  }

  // 6. Split delay: the delayed side of a split starts later.
  if ((transType == EDL_AUDIO_SPLIT && trackBit > 3) ||
      (transType == EDL_VIDEO_SPLIT && trackBit <= 1)) {
    item->src_in += delay;
    item->rec_in += delay;
    item->media_length -= delay;
  }

  // 7. Auxiliary source named by a note.
  if (const int32_t err = ApplyAuxSourceNotes(item, firstNote)) return err;

  // 8. Nothing to cut from.
  if (item->media_length <= 0.0) return kResultNoLength;

  // 9. Speed, 10. handles.
  ScaleForSpeed(item);
  AddImportHandles(context, item);
  LayBelowTop(item);
  return 0;
}

int32_t EdlSideToItemInfo(ImportContext* context, Edl* event, ImportItemInfo* item) {
  item->track_kind = 1;
  item->track = 2;
  item->clip_in = -1.0;
  item->clip_out = -1.0;
  item->speed = 1.0f;
  item->key_fade_frames = event->trans_rate;

  const std::string reelB = FieldText(event->reel_b);
  double sourceIn = event->src_in_b;
  int32_t fcm = EDL_GetFcmB(event);
  if (IsBReel(ReelsOf(context), reelB)) {
    const double length = event->dur_b != 0 ? static_cast<double>(event->dur_b) + event->trans_rate
                                            : static_cast<double>(event->dur_a);
    if (const int32_t err = PlayFromBReel(context, reelB, length, &sourceIn, &fcm, item))
      return err;
  } else {
    const std::string reel =
        IsPrereadReel(reelB) || IsPrereadField(ReelsOf(context), event, reelB, false)
            ? FieldText(event->reel_a)
            : reelB;
    if (const int32_t err = SetReel(item, ReelOfField(ReelsOf(context), reel).c_str())) return err;
  }

  SeedPresetRate(context, item);
  FcmCodeToTimebase(fcm, &item->fps, &item->timebase, &item->drop_frame);
  item->ntsc = item->timebase == 2997 ? 1 : 0;
  item->src_in = sourceIn;

  item->media_length = event->dur_b != 0 ? static_cast<double>(event->dur_b) + event->trans_rate
                                         : static_cast<double>(event->dur_a);
  if (IsKeyBackground(event->trans_type)) {
    item->rec_in = event->rec_in_a;
    item->rec_out = static_cast<double>(event->rec_in_a) + event->dur_a;
    item->key_delay = event->delay;
    item->key_fades = event->dur_b > 0 ? 3 : 1;
  } else {
    item->rec_in = static_cast<double>(event->rec_in_a) + event->delay;
    item->rec_out = static_cast<double>(event->rec_in_a) + event->dur_a;
    item->key_fades = 2;
  }

  // A key lasts as long as its event: a key line longer than the event's
  // line less the key's rate would lay the fill, and its fade out, over the
  // next event.
  item->media_length = std::min(item->media_length, item->rec_out - item->rec_in);

  GetM2SpeedRatio(item, event->ext, 1, ReelsOf(context));
  if (const int32_t err = ApplyAuxSourceNotes(item, event->first_note)) return err;
  if (item->media_length <= 0.0) return kResultNoLength;
  AddImportHandles(context, item);
  return 0;
}

int32_t EdlEventToItemInfos(ImportContext* context, QVPtrList* items, Edl* event) {
  if (context == nullptr || items == nullptr || event == nullptr) return kQVErrBadArgument;
  const std::string reelA = FieldText(event->reel_a);
  const std::string reelB = FieldText(event->reel_b);
  const int16_t type = event->trans_type;
  const uint8_t aBlack = IsBlackReel(reelA.c_str()) ? 1 : 0;
  const uint8_t bBlack = (IsBlackReel(reelB.c_str()) || IsSplit(type)) ? 1 : 0;
  const bool key = IsKeyType(type);
  EventNoteAttributes* notes = nullptr;
  EventItems made;
  int32_t err = 0;
  const int32_t breelSidesKept = context->breel_sides_kept;

  // Side A on each of its tracks.
  if (aBlack == 0) {
    for (const EventTrack& t : kEventTracks) {
      if ((event->flags & t.flag) == 0) continue;
      err = MakeItem(context, items, event, &notes, 0, 0, 0, &made, [&](ImportItemInfo* item) {
        return EdlTrackToItemInfo(
            context, reelA.c_str(), reelB.c_str(), t.kind, t.bit, event->trans_rate,
            static_cast<double>(event->trans_rate) + event->dur_a, event->src_in_a, event->rec_in_a,
            EDL_GetFcmA(event), event, event->first_note, 0, bBlack, event->ext, type, event->delay,
            item);
      });
      if (err != 0) break;
    }
  }

  // Side B: the fill of a key, or the incoming side of a transition.
  if (err == 0 && (key || (event->dur_b > 0 && bBlack == 0))) {
    const uint8_t incomingB = ((event->flags & EDL_SIDE_B) != 0 && aBlack == 0) ? 1 : 0;
    if ((event->flags & EDL_TRACK_V) != 0) {
      if (key) {
        err =
            MakeItem(context, items, event, &notes, 1, incomingB, aBlack, &made,
                     [&](ImportItemInfo* item) { return EdlSideToItemInfo(context, event, item); });
      } else {
        err = MakeItem(
            context, items, event, &notes, 0, incomingB, aBlack, &made, [&](ImportItemInfo* item) {
              return EdlTrackToItemInfo(
                  context, reelB.c_str(), reelA.c_str(), 1, 1, event->trans_rate, event->dur_b,
                  event->src_in_b, event->rec_in_b, EDL_GetFcmB(event), event, event->first_note,
                  incomingB, aBlack, event->ext, type, event->delay, item);
            });
      }
    }
    // The audio of a transition whose side B was read without a length of
    // its own lasts as long as side A.
    if (err == 0 && (event->flags & EDL_SIDE_B) != 0 && (event->flags & EDL_HAS_RATE) != 0 &&
        event->dur_b == 0 && (event->flags & kAudioTrackFlags) != 0) {
      event->dur_b = event->dur_a;
    }
    for (const EventTrack& t : kEventTracks) {
      if (err != 0) break;
      if (t.kind != 2 || (event->flags & t.flag) == 0) continue;
      err = MakeItem(
          context, items, event, &notes, 0, incomingB, aBlack, &made, [&](ImportItemInfo* item) {
            return EdlTrackToItemInfo(context, reelB.c_str(), reelA.c_str(), 2, t.bit,
                                      event->trans_rate, event->dur_b, event->src_in_b,
                                      event->rec_in_b, EDL_GetFcmB(event), event, event->first_note,
                                      incomingB, aBlack, event->ext, type, event->delay, item);
          });
    }
  }

  if (err == 0) err = RecordUnnamedTransitions(context, event, notes, made);
  // A side left on its B reel is marked once for its event, over that side,
  // saying why.
  if (err == 0 && context->breel_sides_kept != breelSidesKept) {
    if (context->breel_events_marked++ == 0) context->breel_first_marked_event = EventNumber(event);
    const bool sideB = IsBReel(ReelsOf(context), reelB);
    const double from = sideB ? event->rec_in_b : event->rec_in_a;
    const double length =
        sideB ? event->dur_b : static_cast<double>(event->dur_a) + event->trans_rate;
    err = AddImportProblem(EventNumber(event), from - context->start_time.frames,
                           std::max(length, 1.0), BReelSideKeptComment(ReelsOf(context)),
                           context->problems);
  }

  const double total = static_cast<double>(event->dur_a) + event->dur_b;
  const double at =
      (event->rec_in_a != 0 ? event->rec_in_a : event->rec_in_b) - context->start_time.frames;
  // An item without length: the event is marked, or at the list's very
  // start the user decides.
  if (err == kResultNoLength) {
    const double start = aBlack != 0 ? event->rec_in_b : event->rec_in_a;
    if (total == 0.0 && start == context->start_time.frames) {
      err = AskAboutEmptyStart(context, event);
    } else {
      err = AddImportProblem(EventNumber(event), at, total,
                             total == 0.0 ? kStringZeroLengthEvent : -1, context->problems);
    }
  } else if (const std::vector<int32_t> channels = UntrackedChannels(event);
             err == 0 && !channels.empty() && PlaysASource(event, key)) {
    // Channels the sequence has no track for are named; the event's other
    // tracks are placed all the same.
    err = MarkUntrackedChannels(context, event, channels, at,
                                std::max(total + event->trans_rate, 1.0));
  } else if (err == 0 && made.count == 0 && PlaysASource(event, key)) {
    // An event that puts a source somewhere but made no item (none of its
    // channels is a track the sequence can take) is never lost silently.
    err = AddImportProblem(EventNumber(event), at, std::max(total + event->trans_rate, 1.0),
                           kStringEventNotPlaced, context->problems);
  }

  QVMemoryPtrRelease(notes);
  return err;
}

int32_t ImportItemTrackCompareProc(const void* a, const void* b, void*) {
  const auto* x = static_cast<const ImportItemInfo*>(a);
  const auto* y = static_cast<const ImportItemInfo*>(b);
  // Video (kind 1) before audio (kind 2).
  if (x->track_kind != y->track_kind) return x->track_kind < y->track_kind ? -1 : 1;
  if (x->track != y->track) return x->track < y->track ? -1 : 1;
  if (x->rec_in != y->rec_in) return x->rec_in < y->rec_in ? -1 : 1;
  // The list is re-sorted by source for the master clips: events that start
  // together come back in list order, so the later one is placed last and
  // kept, as cleaning a list keeps it.
  if (x->list_order != y->list_order) return x->list_order < y->list_order ? -1 : 1;
  return 0;
}
