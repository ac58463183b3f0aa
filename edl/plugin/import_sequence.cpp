// The sequence an import fills, and the reading of an event's note lines:
// every line is classified by the keyword it holds (the labels the export
// half writes), turned into attribute records grouped by kind, and the clip
// names are completed from the reels when the notes name fewer clips than the
// event has reels. Named transition effects go straight into the import's
// transition list.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "edl/plugin/import_private.h"

std::string TrimmedReel(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end + 1 - begin));
}

namespace {

// Keyword string ids in the order they are searched: a keyword that contains
// another must come before it.
constexpr std::array<int32_t, 28> kKeywordOrder{
    1010,  // effect name
    1011,  // source file
    1012,  // comment
    1013,  // video level
    1014,  // key level
    1015,  // audio level
    1016,  // filter
    1017,  // A side: source kind 4
    1018,  // B side: source kind 4
    1019,  // A side: source kind 2
    1020,  // B side: source kind 2
    1021,  // A side: source kind 3
    1022,  // B side: source kind 3
    1023,  // A side: source kind 1
    1024,  // B side: source kind 1
    1025,  // long reel name
    1075,  // from clip name (side A)
    1076,  // to clip name (side B)
    1077,  // key clip name
    1078,  // transition
    1079,  // source clip
    1080,  // clip name
    1150,  // source name
    1151,  // original clip
    1152,  // source is media
    1153,  // dissolve effect
    1170,  // "<reel> IS CLIP <name>"
    1171,  // note
};

constexpr int32_t kNoteEffectName = 1010;
constexpr int32_t kNoteSourceFile = 1011;
constexpr int32_t kNoteVideoLevel = 1013;
constexpr int32_t kNoteKeyLevel = 1014;
constexpr int32_t kNoteAudioLevel = 1015;
constexpr int32_t kNoteSourceKindFirst = 1017;
constexpr int32_t kNoteFreezeFirst = 1021;
constexpr int32_t kNoteSourceKindLast = 1024;
constexpr int32_t kNoteLongReel = 1025;
constexpr int32_t kNoteFromClip = 1075;
constexpr int32_t kNoteToClip = 1076;
constexpr int32_t kNoteKeyClip = 1077;
constexpr int32_t kNoteTransition = 1078;
constexpr int32_t kNoteSourceClip = 1079;
constexpr int32_t kNoteClipName = 1080;
constexpr int32_t kNoteSourceName = 1150;
constexpr int32_t kNoteOriginalClip = 1151;
constexpr int32_t kNoteSourceIsMedia = 1152;
constexpr int32_t kNoteDissolveEffect = 1153;
constexpr int32_t kNoteReelIsClip = 1170;

constexpr int32_t kNoSequence = 8;

// Source kind announced by the notes 1017 to 1024 (pairs of sides A and B).
constexpr std::array<int32_t, 4> kNotedSourceKinds{
    kSourceKindStill4,    // 1017, 1018
    kSourceKindStill2,    // 1019, 1020
    kSourceKindFreeze,    // 1021, 1022
    kSourceKindSequence,  // 1023, 1024
};

constexpr std::array<const char*, 3> kBlackReels{"BL", "BLK", "BLACK"};
constexpr std::array<const char*, 2> kAuxReels{"AX", "AUX"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The reel without the blanks around it, compared ignoring case with names.
template <std::size_t N>
bool ReelIsOneOf(const char* reel, const std::array<const char*, N>& names) {
  if (reel == nullptr) return false;
  std::size_t begin = 0;
  std::size_t end = std::strlen(reel);
  while (begin < end && IsBlank(reel[begin])) ++begin;
  while (end > begin && IsBlank(reel[end - 1])) --end;
  for (const char* name : names) {
    const std::size_t n = std::strlen(name);
    if (end - begin != n) continue;
    bool same = true;
    for (std::size_t i = 0; i < n && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(reel[begin + i])) ==
             static_cast<unsigned char>(name[i]);
    }
    if (same) return true;
  }
  return false;
}

bool IsNameNote(int32_t id) {
  switch (id) {
    case kNoteReelIsClip:
    case kNoteSourceFile:
    case kNoteFromClip:
    case kNoteToClip:
    case kNoteKeyClip:
    case kNoteSourceClip:
    case kNoteClipName:
    case kNoteSourceName:
    case kNoteOriginalClip:
      return true;
    default:
      return false;
  }
}

bool IsEffectNote(int32_t id) {
  return id == kNoteEffectName || id == kNoteTransition || id == kNoteDissolveEffect;
}

// The value of a line in place: leading blanks skipped, cut at the first CR
// or LF, trailing blanks removed; none when nothing is left.
char* LineValue(char* text) {
  if (text == nullptr) return nullptr;
  while (*text == ' ') ++text;
  char* end = text;
  while (*end != '\0' && !IsLineEnd(*end)) ++end;
  *end = '\0';
  while (end > text && end[-1] == ' ') *--end = '\0';
  return *text != '\0' ? text : nullptr;
}

// The keyword of id found in the line: where it stands (the line's start
// when absent), where its value begins (after it and the blanks it ends
// with), and its text (a host string the caller releases).
struct FoundKeyword {
  char* at = nullptr;
  char* end = nullptr;
  char* text = nullptr;
};

// Where a keyword's value starts: at the keyword's own ":" when it has one,
// so that a value holding a colon of its own ("Wipe: Left") is read whole;
// otherwise from the keyword's last character on.
char* KeywordValueStart(const FoundKeyword& keyword) {
  for (char* c = keyword.at; c < keyword.end; ++c) {
    if (*c == ':') return c;
  }
  return keyword.end > keyword.at ? keyword.end - 1 : keyword.at;
}

int32_t FindKeyword(char* line, int32_t id, FoundKeyword* found) {
  found->text = QVResourceGetString(id, gFile);
  if (found->text == nullptr) return kQVErrMemory;
  int32_t length = 0;
  const int32_t position = FindNoteKeyword(line, found->text, &length);
  found->at = position > 0 ? line + position - 1 : line;
  found->end = found->at + length;
  return kQVNoErr;
}

struct NoteReading {
  ImportContext* context;
  Edl* event;
  ImportItemInfo* item;
  EventNoteAttributes* notes;
};

const ListReels* ListReelsOf(const NoteReading& r) {
  return r.context != nullptr ? r.context->list_reels : nullptr;
}

int32_t NewStringValue(NoteAttribute* record, const char* text) {
  record->value = QVStringCreate(0, text);
  return record->value != nullptr ? kQVNoErr : kQVErrMemory;
}

// Reads a level line into the record: the time (host reader at the rate of
// the import's start time) and the level. *kept is false when the line lacks
// a word it needs.
int32_t ReadLevelLine(const NoteReading& r, char* rest, bool audio, NoteAttribute* record,
                      bool* kept) {
  *kept = false;
  char* save = nullptr;
  const char* time = strtok_r(rest, " \r\n", &save);
  if (time == nullptr || strtok_r(nullptr, " \r\n", &save) == nullptr) return kQVNoErr;
  const char* valueText =
      audio ? strtok_r(nullptr, " \r\n", &save) : strtok_r(nullptr, "%\r\n", &save);
  if (valueText == nullptr) return kQVNoErr;

  if (audio) {
    // Two words skipped, one more (the reel) not kept, then the track.
    record->who = 0;
    const char* track = nullptr;
    if (strtok_r(nullptr, " \r\n", &save) != nullptr &&
        strtok_r(nullptr, " \r\n", &save) != nullptr &&
        strtok_r(nullptr, " \r\n", &save) != nullptr) {
      track = strtok_r(nullptr, ")\r\n", &save);
    }
    if (track != nullptr) {
      static constexpr std::array<const char*, 4> kTracks{"A1", "A2", "A3", "A4"};
      for (std::size_t i = 0; i < kTracks.size(); ++i) {
        if (std::strstr(track, kTracks[i]) != nullptr) {
          record->who = static_cast<int32_t>(i) + 1;
          break;
        }
      }
    }
  }

  double frames = 0.0;
  if (const int32_t err = ParseTimecodeText(time, &r.context->start_time, &frames)) return err;
  auto* keyframe = static_cast<LevelKeyframe*>(NewZeroBlock(sizeof(LevelKeyframe)));
  if (keyframe == nullptr) return kQVErrMemory;
  keyframe->time = frames;
  const double number = std::atof(valueText);
  keyframe->level =
      audio ? static_cast<float>(QVAudioLevelFromDB(number)) : static_cast<float>(number);
  record->value = keyframe;
  *kept = true;
  return kQVNoErr;
}

// The reel an item takes from a long-reel note ("<list reel>: <full name>"
// from `from` on): an item of the list reel named before the ":" takes the
// full name, so that lists written by the export, and lists whose reel words
// were longer than the reel field, keep their reels apart; a preread item
// without a reel takes the text after the first ":" (from `from` itself when
// there is none).
int32_t TakeLongReelName(const ListReels* reels, ImportItemInfo* item, char* from) {
  char* colon = std::strchr(from, ':');
  if (item->preread == 0 || (item->reel_name != nullptr && item->reel_name[0] != '\0')) {
    if (colon == nullptr || item->reel_name == nullptr) return kQVNoErr;
    // The note names the list's reel field, which the item took by the name
    // a replacement note gives it.
    const std::string named = TrimmedReel(std::string(from, colon));
    const std::string reel = TrimmedReel(item->reel_name);
    if (named.empty() || (named != reel && TrimmedReel(ReelOfField(reels, named)) != reel))
      return kQVNoErr;
  }
  const char* value = LineValue(colon != nullptr ? colon + 1 : from);
  if (value == nullptr) return kQVNoErr;
  char* reel = QVStringCreate(0, value);
  if (reel == nullptr) return kQVErrMemory;
  QVMemoryPtrRelease(item->reel_name);
  item->reel_name = reel;
  return kQVNoErr;
}

// Effect names compare ignoring case (lists are written in capitals); no
// name and an empty one are the same.
bool SameEffectName(const char* a, const char* b) {
  const char* x = a != nullptr ? a : "";
  const char* y = b != nullptr ? b : "";
  return QVStringCompare(x, y, 1) == 0;
}

bool MayNoteEffect(const ImportItemInfo* item) {
  return item->effect_noted == 0 && !(item->track_kind == kQVTrackVideo && item->track > 1);
}

int32_t NoteEffect(const NoteReading& r, char* valueStart) {
  if (!MayNoteEffect(r.item)) return kQVNoErr;
  const char* value = NoteValueAfterColon(valueStart);
  if (value == nullptr) return kQVNoErr;
  return RecordNamedTransition(r.context, r.event, r.notes, value, r.item);
}

// Whether the event plays sound on any track the import places.
bool CarriesSound(const Edl* event) {
  return (event->flags & (EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4)) != 0;
}

// A kind note describes the items of one kind in its event, and is aimed only at them. The
// export writes the freeze-frame and audio-clip notes for sound items: in an
// event that carries sound they describe its sound (an export that joins a sound item to its
// picture, as a split edit or a dissolve with its sound, writes them beside the picture), and
// only where the event has no sound do they describe its picture (an audio clip on a video
// track). The other kind notes describe the picture.
void AimAtDescribedTrack(const NoteReading& r, int32_t id, NoteAttribute* record) {
  const bool soundNote = id >= kNoteFreezeFirst && id <= kNoteSourceKindLast;
  record->who_kind = soundNote && CarriesSound(r.event) ? kQVTrackAudio : kQVTrackVideo;
  // Aimed at the first item when it is of that kind; otherwise at any track of it until an
  // item of that kind is made.
  if (record->who_kind != r.item->track_kind) record->who = 0;
}

// Acts on one classified line of the first parse; *kept tells whether the
// record went into a list.
int32_t ActOnFirstNote(const NoteReading& r, int32_t id, const FoundKeyword& keyword,
                       NoteAttribute* record, bool* kept) {
  *kept = false;
  ImportItemInfo* item = r.item;
  char* rest = keyword.end;
  record->who = item->track;
  record->role = kRoleAny;
  int32_t kind = -1;

  switch (id) {
    case kNoteReelIsClip: {
      if (QVStringSearch(rest, " IS CLIP ", 1, nullptr) == 0) return kQVNoErr;
      char* save = nullptr;
      if (strtok_r(rest, " ", &save) == nullptr || strtok_r(nullptr, " ", &save) == nullptr ||
          strtok_r(nullptr, " ", &save) == nullptr) {
        return kQVNoErr;
      }
      const char* name = LineValue(save);
      if (name == nullptr) return kQVNoErr;
      if (const int32_t err = NewStringValue(record, name)) return err;
      kind = kAttrNames;
      break;
    }
    case kNoteSourceFile:
    case kNoteSourceClip:
    case kNoteClipName:
    case kNoteSourceName:
    case kNoteOriginalClip:
    case kNoteFromClip:
    case kNoteToClip:
    case kNoteKeyClip: {
      const char* name = LineValue(rest);
      if (name == nullptr) return kQVNoErr;
      if (id == kNoteFromClip) record->role = kRoleA;
      if (id == kNoteToClip) record->role = kRoleB;
      if (id == kNoteKeyClip) {
        record->role = kRoleKey;
        if (item->track_kind == kQVTrackVideo) record->who = 2;
      }
      if (const int32_t err = NewStringValue(record, name)) return err;
      kind = kAttrNames;
      break;
    }
    case kNoteVideoLevel:
    case kNoteKeyLevel:
    case kNoteAudioLevel: {
      const bool audio = id == kNoteAudioLevel;
      if (id == kNoteVideoLevel) record->who = 1;
      if (id == kNoteKeyLevel) {
        record->who = 2;
        record->role = kRoleKey;
      }
      bool read = false;
      if (const int32_t err = ReadLevelLine(r, rest, audio, record, &read)) return err;
      if (!read) return kQVNoErr;
      kind = audio ? kAttrAudioLevels : kAttrVideoLevels;
      break;
    }
    case kNoteSourceIsMedia:
    case kNoteSourceKindFirst:
    case kNoteSourceKindFirst + 1:
    case kNoteSourceKindFirst + 2:
    case kNoteSourceKindFirst + 3:
    case kNoteSourceKindFirst + 4:
    case kNoteSourceKindFirst + 5:
    case kNoteSourceKindFirst + 6:
    case kNoteSourceKindLast: {
      auto* value = static_cast<int32_t*>(NewZeroBlock(sizeof(int32_t)));
      if (value == nullptr) return kQVErrMemory;
      record->value = value;
      if (id == kNoteSourceIsMedia) {
        record->role = kRoleA;
        *value = kSourceKindMedia;
      } else {
        const int32_t offset = id - kNoteSourceKindFirst;
        record->role = offset % 2 == 0 ? kRoleA : kRoleB;
        *value = kNotedSourceKinds[static_cast<std::size_t>(offset / 2)];
        AimAtDescribedTrack(r, id, record);
      }
      kind = kAttrSourceKinds;
      break;
    }
    case kNoteEffectName:
    case kNoteTransition:
    case kNoteDissolveEffect:
      return NoteEffect(r, KeywordValueStart(keyword));
    case kNoteLongReel:
      return TakeLongReelName(ListReelsOf(r), item, rest);
    default:
      return kQVNoErr;
  }
  if (const int32_t err = AddItemAttribute(r.context, r.notes, record, kind)) return err;
  *kept = true;
  return kQVNoErr;
}

int32_t ListCount(QVPtrList* list) { return list != nullptr ? QVPtrListGetCount(list) : 0; }

NoteAttribute* RecordAt(QVPtrList* list, int32_t index) {
  return static_cast<NoteAttribute*>(QVPtrListGetAt(list, index));
}

// Aims every record of the list from `first` on at the item.
void AimRecords(QVPtrList* list, int32_t first, const ImportItemInfo* item, bool setWho,
                int32_t who) {
  for (int32_t i = first; i < ListCount(list); ++i) {
    NoteAttribute* record = RecordAt(list, i);
    if (record == nullptr) continue;
    if (setWho) record->who = who;
    record->who_kind = item->track_kind;
  }
}

int32_t AddReelName(const NoteReading& r, const char* reel, int32_t who, int32_t role,
                    char* shared) {
  NoteAttribute* record = NewNoteAttribute();
  if (record == nullptr) return kQVErrMemory;
  record->who = who;
  record->role = role;
  record->who_kind = r.item->track_kind;
  record->split_flag = r.event->trans_type == EDL_VIDEO_SPLIT ? 1 : 0;
  record->value = shared != nullptr ? QVMemoryPtrUse(shared) : QVStringCreate(0, reel);
  int32_t err = record->value == nullptr ? kQVErrMemory : kQVNoErr;
  if (err == kQVNoErr) err = AddItemAttribute(r.context, r.notes, record, kAttrNames);
  if (err != kQVNoErr) QVMemoryPtrRelease(record);
  return err;
}

// Completes the clip names from the reels when the notes name fewer clips
// than the event has real (not black) reels.
int32_t CompleteNames(const NoteReading& r) {
  const Edl* event = r.event;
  const int32_t realReels = (event->reel_a[0] != '\0' && !IsBlackReel(event->reel_a) ? 1 : 0) +
                            (event->reel_b[0] != '\0' && !IsBlackReel(event->reel_b) ? 1 : 0);
  const int32_t n = ListCount(r.notes->names);
  if (n == 0) {
    if (event->reel_a[0] != '\0') {
      if (const int32_t err = AddReelName(r, event->reel_a, 0, kRoleA, nullptr)) return err;
    }
    if (event->reel_b[0] != '\0') {
      if (const int32_t err = AddReelName(r, event->reel_b, 1, kRoleAny, nullptr)) return err;
    }
    return kQVNoErr;
  }
  if (n >= realReels || n != 1) return kQVNoErr;

  auto* first = RecordAt(r.notes->names, 0);
  // A key clip name names the key alone (as lists that name only their graphics write it): the
  // background takes its reel, as an event without names does, and no name is missing.
  if (first->role == kRoleKey) return AddReelName(r, event->reel_a, 0, kRoleA, nullptr);
  if (const int32_t err = AddReelName(r, nullptr, 1, kRoleA, static_cast<char*>(first->value))) {
    return err;
  }
  if (event->trans_type == EDL_AUDIO_SPLIT || event->trans_type == EDL_VIDEO_SPLIT) {
    return kQVNoErr;
  }
  const double start =
      (event->rec_in_a != 0 ? event->rec_in_a : event->rec_in_b) - r.context->start_time.frames;
  return AddImportProblem(event->event_num, start,
                          static_cast<double>(event->dur_a) + static_cast<double>(event->dur_b),
                          kStringOneClipNameTwoReels, r.context->problems);
}

void MakeNamesLegal(EventNoteAttributes* notes) {
  for (int32_t i = 0; i < ListCount(notes->names); ++i) {
    NoteAttribute* record = RecordAt(notes->names, i);
    if (record != nullptr && record->value != nullptr) {
      QVFileNameMakeLegal(static_cast<char*>(record->value));
    }
  }
}

int32_t FirstParse(const NoteReading& r) {
  for (Edl_note* note = r.event->first_note; note != nullptr; note = note->next) {
    if (note->text[0] == '\0') continue;
    QVRef<char> copy(QVStringCreate(0, note->text));
    if (!copy) return kQVErrMemory;
    TrimLeadingSpaces(copy.get());
    const int32_t id = ClassifyNoteLine(copy.get());
    if (id < 0) continue;
    FoundKeyword keyword;
    const int32_t found = FindKeyword(copy.get(), id, &keyword);
    QVRef<char> keywordText(keyword.text);
    if (found != kQVNoErr) return found;
    NoteAttribute* record = NewNoteAttribute();
    if (record == nullptr) return kQVErrMemory;
    record->who_kind = r.item->track_kind;
    record->split_flag = r.event->trans_type == EDL_VIDEO_SPLIT ? 1 : 0;
    bool kept = false;
    const int32_t err = ActOnFirstNote(r, id, keyword, record, &kept);
    if (!kept) QVMemoryPtrRelease(record);
    if (err != kQVNoErr) return err;
  }
  if (const int32_t err = CompleteNames(r)) return err;
  MakeNamesLegal(r.notes);
  return kQVNoErr;
}

int32_t AimAtItem(const NoteReading& r) {
  ImportItemInfo* item = r.item;
  EventNoteAttributes* notes = r.notes;
  bool namesNoted = false;
  for (Edl_note* note = r.event->first_note; note != nullptr; note = note->next) {
    QVRef<char> copy(QVStringCreate(0, note->text));
    if (!copy) return kQVErrMemory;
    const int32_t id = ClassifyNoteLine(copy.get());
    if (id < 0) continue;
    namesNoted = namesNoted || IsNameNote(id);
    if (id == kNoteReelIsClip) {
      AimRecords(notes->names, 1, item, true, item->track);
    } else if (IsNameNote(id)) {
      const bool keyFill = id == kNoteKeyClip && item->track_kind == kQVTrackVideo;
      AimRecords(notes->names, 0, item, true, keyFill ? 2 : item->track);
    } else if (id == kNoteVideoLevel || id == kNoteKeyLevel) {
      AimRecords(notes->video_levels, 0, item, false, 0);
    } else if (id == kNoteAudioLevel) {
      AimRecords(notes->audio_levels, 0, item, false, 0);
    } else if (id >= kNoteSourceKindFirst && id <= kNoteSourceKindLast) {
      // A kind note follows the items of the kind it describes (the fill of a key is a picture
      // on a track of its own); the items of the other kind leave it where it is.
      for (int32_t i = 0; i < ListCount(notes->source_kinds); ++i) {
        NoteAttribute* record = RecordAt(notes->source_kinds, i);
        if (record != nullptr && record->who_kind == item->track_kind) record->who = item->track;
      }
    } else if (IsEffectNote(id) || id == kNoteLongReel) {
      FoundKeyword keyword;
      const int32_t found = FindKeyword(copy.get(), id, &keyword);
      QVRef<char> keywordText(keyword.text);
      if (found != kQVNoErr) return found;
      const int32_t err = IsEffectNote(id) ? NoteEffect(r, KeywordValueStart(keyword))
                                           : TakeLongReelName(ListReelsOf(r), item, keyword.end);
      if (err != kQVNoErr) return err;
    }
  }
  // Names completed from the reels follow every item of the event, as noted
  // names do; otherwise an item of the other kind would take the wrong reel's
  // name.
  if (!namesNoted) AimRecords(notes->names, 0, item, false, 0);
  return kQVNoErr;
}

}  // namespace

int32_t MarkSharedReelFields(ImportContext* c, const Edl* list, std::string* shared) {
  shared->clear();
  QVRef<char> keyword(QVResourceGetString(kNoteLongReel, gFile));
  if (!keyword) return kQVErrMemory;
  // Full names by list reel (sorted, so the alert reads the same every run),
  // and the list reel each event's notes name.
  std::map<std::string, std::vector<std::string>> names;
  std::vector<std::pair<const Edl*, std::string>> naming;
  for (const Edl* e = list != nullptr ? list->next : nullptr; e != nullptr; e = e->next) {
    for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) {
      int32_t length = 0;
      const int32_t at = FindNoteKeyword(n->text, keyword.get(), &length);
      if (at <= 0) continue;
      const std::string_view rest = std::string_view(n->text).substr(at - 1 + length);
      const std::size_t colon = rest.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string reel = TrimmedReel(rest.substr(0, colon));
      const std::string full = TrimmedReel(rest.substr(colon + 1));
      if (reel.empty() || full.empty()) continue;
      std::vector<std::string>& known = names[reel];
      if (std::find(known.begin(), known.end(), full) == known.end()) known.push_back(full);
      naming.emplace_back(e, reel);
    }
  }
  for (const auto& [reel, full] : names) {
    if (full.size() < 2) continue;
    if (!shared->empty()) *shared += "; ";
    *shared += reel + " (";
    for (std::size_t i = 0; i < full.size(); ++i) *shared += (i != 0 ? ", " : "") + full[i];
    *shared += ")";
  }
  for (const auto& [e, reel] : naming) {
    if (names[reel].size() < 2) continue;
    const double start = (e->rec_in_a != 0 ? e->rec_in_a : e->rec_in_b) - c->start_time.frames;
    const double total = static_cast<double>(e->dur_a) + static_cast<double>(e->dur_b);
    if (const int32_t err = AddImportProblem(e->event_num, start, std::max(total, 1.0),
                                             kStringReelFieldShared, c->problems)) {
      return err;
    }
  }
  return kQVNoErr;
}

int32_t CountEightBitNames(const Edl* list) {
  if (list == nullptr) return 0;
  int32_t count = list->first_note != nullptr && list->first_note->eight_bit != 0 ? 1 : 0;
  // A reel is counted once however many events play it.
  std::set<std::string> reels;
  for (const Edl* e = list->next; e != nullptr; e = e->next) {
    if ((e->flags & EDL_REEL_A_REDUCED) != 0) reels.insert(TrimmedReel(e->reel_a));
    if ((e->flags & EDL_REEL_B_REDUCED) != 0) reels.insert(TrimmedReel(e->reel_b));
  }
  count += static_cast<int32_t>(reels.size());
  for (const Edl* e = list->next; e != nullptr; e = e->next) {
    for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) {
      if (n->eight_bit == 0) continue;
      QVRef<char> copy(QVStringCreate(0, n->text));
      if (!copy) continue;
      TrimLeadingSpaces(copy.get());
      if (IsNameNote(ClassifyNoteLine(copy.get()))) ++count;
    }
  }
  return count;
}

bool IsBlackReel(const char* reel) { return ReelIsOneOf(reel, kBlackReels); }

bool IsAuxReel(const char* reel) { return ReelIsOneOf(reel, kAuxReels); }

int32_t CreateImportSequence(const char* name, QVDictInt* preset, QVDictInt** sequence) {
  if (name == nullptr || preset == nullptr || sequence == nullptr) return kQVErrBadArgument;
  *sequence = nullptr;
  QVRef<char> presetName;
  if (const int32_t err =
          QVDictGetValueAtPath(preset, presetName.out(), kQVTypeString, "name", 0)) {
    return err;
  }
  *sequence = QVSequenceCreate(name, presetName.get(), 1, 0, 0);
  if (*sequence == nullptr) return kNoSequence;
  // Each loop adds at most the tracks missing at its start, so a host that
  // answers 0 without adding cannot keep it running.
  for (int32_t count = QVClipGetTrackCount(*sequence, kQVTrackVideo); count < 2; ++count) {
    if (const int32_t err = QVSequenceAddTrack(*sequence, kQVTrackVideo, 3, 0)) return err;
  }
  for (int32_t count = QVClipGetTrackCount(*sequence, kQVTrackAudio); count < 4; ++count) {
    if (const int32_t err = QVSequenceAddTrack(*sequence, kQVTrackAudio, 3, 0)) return err;
  }
  return kQVNoErr;
}

int32_t ClassifyNoteLine(const char* line) {
  if (line == nullptr) return -1;
  for (const int32_t id : kKeywordOrder) {
    char* keyword = QVResourceGetString(id, gFile);
    if (keyword == nullptr) continue;
    const int32_t found = FindNoteKeyword(line, keyword, nullptr);
    QVMemoryPtrRelease(keyword);
    if (found > 0) return id;
  }
  return -1;
}

char* NoteValueAfterColon(char* text) {
  if (text == nullptr) return nullptr;
  const char* colon = QVStringFindText(text, ":");
  return LineValue(colon != nullptr ? text + (colon - text) + 1 : text);
}

int32_t ParseEventNotes(ImportContext* context, Edl* event, ImportItemInfo* item,
                        EventNoteAttributes** notes) {
  if (context == nullptr || event == nullptr || item == nullptr || notes == nullptr) {
    return kQVErrBadArgument;
  }
  if (*notes != nullptr) return AimAtItem({context, event, item, *notes});

  auto* made = static_cast<EventNoteAttributes*>(
      QVMemoryPtrCreate(sizeof(EventNoteAttributes), ReleaseEventNoteAttributes, 1, 0, -1));
  if (made == nullptr) return kQVErrMemory;
  const int32_t err = FirstParse({context, event, item, made});
  if (err != kQVNoErr) {
    QVMemoryPtrRelease(made);
    return err;
  }
  *notes = made;
  return kQVNoErr;
}

int32_t RecordNamedTransition(ImportContext* context, Edl* event, EventNoteAttributes* notes,
                              const char* effectName, ImportItemInfo* item) {
  if (effectName == nullptr) return 1;
  if (context == nullptr || event == nullptr || item == nullptr) return kQVErrBadArgument;
  // The length in seconds divides by the frame base: without a readable,
  // positive one nothing is recorded.
  int32_t framebase = 0;
  if (const int32_t err =
          QVDictGetValue(context->sequence, &framebase, kQVTypeInt32, "framebase")) {
    return err;
  }
  if (framebase <= 0) return kQVErrBadArgument;

  bool aBlack = IsBlackReel(event->reel_a);
  bool bBlack = IsBlackReel(event->reel_b);
  if (event->trans_type == EDL_CUT && event->trans_rate > 0) event->trans_type = EDL_DISSOLVE;

  int32_t type = event->trans_type;
  int32_t durA = event->dur_a;
  if (type == EDL_KEY_BG_FADE) {
    type = EDL_DISSOLVE;
    durA = 0;
    aBlack = true;
  } else if (type == EDL_KEY_OUT_FADE) {
    type = EDL_DISSOLVE;
    durA = event->dur_a - event->trans_rate;
    bBlack = true;
  }

  NotedTransition filled{};
  if (type >= 1 && type <= EDL_DISSOLVE) {
    const double rate = event->trans_rate;
    const double first = context->first_record_in;
    if (aBlack) {
      filled.edit_time = static_cast<double>(event->rec_in_a) + durA - first;
      filled.alignment = kAlignStartOfIncoming;
    } else if (bBlack) {
      filled.edit_time = static_cast<double>(event->rec_in_a) + durA + rate - first;
      filled.alignment = kAlignEndOfOutgoing;
    } else {
      filled.edit_time = static_cast<double>(event->rec_in_b) - first + std::floor(rate * 0.5);
      filled.alignment = kAlignCentred;
    }
    filled.trans_type = static_cast<int16_t>(type);
    filled.start = event->rec_in_a + durA;
    filled.end = filled.start + event->trans_rate;
    filled.duration_seconds = static_cast<double>(filled.end - filled.start) / framebase;
  }
  if (filled.duration_seconds <= 0.0 || filled.trans_type == 0) return kQVNoErr;

  // The sides of one event on one track note the same transition once.
  for (int32_t i = 0; i < ListCount(context->transitions); ++i) {
    const NoteAttribute* other = RecordAt(context->transitions, i);
    const auto* t = other != nullptr ? static_cast<const NotedTransition*>(other->value) : nullptr;
    if (t == nullptr || other->who_kind != item->track_kind || other->who != item->track) continue;
    if (t->trans_type == filled.trans_type && t->start == filled.start && t->end == filled.end &&
        t->edit_time == filled.edit_time && t->duration_seconds == filled.duration_seconds &&
        t->alignment == filled.alignment && SameEffectName(t->effect_name, effectName)) {
      return kQVNoErr;
    }
  }

  NoteAttribute* record = NewNoteAttribute();
  if (record == nullptr) return kQVErrMemory;
  QVRef<NoteAttribute> owned(record);
  record->who = item->track;
  record->who_kind = item->track_kind;
  record->role = kRoleTransition;
  record->split_flag = event->trans_type == EDL_VIDEO_SPLIT ? 1 : 0;
  auto* transition = static_cast<NotedTransition*>(
      QVMemoryPtrCreate(sizeof(NotedTransition), NotedTransitionDispose, 1, 0, -1));
  if (transition == nullptr) return kQVErrMemory;
  *transition = filled;
  record->value = transition;
  if (effectName[0] != '\0') {
    transition->effect_name = QVStringCreate(0, effectName);
    if (transition->effect_name == nullptr) return kQVErrMemory;
  }
  if (const int32_t err = AddItemAttribute(context, notes, record, kAttrTransition)) return err;
  owned.release();
  item->effect_noted = 1;
  return kQVNoErr;
}
