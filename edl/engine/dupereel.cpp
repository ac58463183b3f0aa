// Duplicate-reel resolution: preread edits, B-reel lists, conform of B
// sources to B-reel times, and comment notes.
#include "edl/engine/dupereel.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/listops.h"
#include "edl/engine/nav.h"
#include "edl/engine/reels.h"
#include "edl/engine/sort.h"
#include "edl/engine/timecode_engine.h"
#include "edl/engine/volume.h"

// The short note texts, used by note style 2; the setup and edit kinds share one wording and
// differ only from the extend kind.
const char lm_szAvidPrereadSetup[] = "* MODIFIED FOR PRE-READ";
const char lm_szAvidPrereadEdit[] = "* MODIFIED FOR PRE-READ";
const char lm_szAvidPrereadExtend[] = "* EXTENDED FOR PRE-READ";
// The long note texts, used by note styles 0, 1 and 3.
const char lm_szLongPrereadSetup[] = "THIS EDIT ADDED FOR ADJOINING PREREAD EDIT";
const char lm_szLongPrereadEdit[] =
    "THIS EDIT MODIFIED FOR PREREAD AND USES MEDIA FROM EARLIER EDIT";
const char lm_szLongPrereadExtend[] = "THIS EDIT HAS BEEN EXTENDED FOR ADJOINING PREREAD EDIT";

namespace {

// Every type number from EDL_KEY_BG through EDL_KEY_OUT_FADE counts as a key, so the test holds
// only while those constants stay one unbroken range.
bool IsKey(int16_t t) { return t >= EDL_KEY_BG && t <= EDL_KEY_OUT_FADE; }
// Types 1 through EDL_DISSOLVE, plus EDL_WIPE_ZERO, count as transitions.
bool IsTransition(int16_t t) { return (t >= 1 && t <= EDL_DISSOLVE) || t == EDL_WIPE_ZERO; }
bool IsSplit(int16_t t) { return t == EDL_AUDIO_SPLIT || t == EDL_VIDEO_SPLIT; }
bool HasVideo(const Edl* e) { return (e->flags & EDL_TRACK_V) != 0; }
// Reels are compared on at most nine characters, so two fields that agree on their first nine
// match even if they differ later; a shared terminator ends the comparison earlier.
bool SameReel(const char* a, const char* b) { return std::strncmp(a, b, 9) == 0; }

// Default replacement reel of each method.
constexpr std::size_t kMethods = 4;
// Indexed by the method after LM_DupeReelResolve has clamped it; a default is used only when the
// caller left cfg->reel_name empty.
constexpr std::array<const char*, kMethods> kDefaultReel = {
    "PRERD",  // 0 preread edits
    "BREEL",  // 1 B-reel lists
    "BREEL",  // 2 B-reel lists and conform
    "AX",     // 3 comment note
};

// Note texts by kind 1-3: short (style 2) and long (styles 0, 1, 3).
struct NoteTexts {
  const char* short_text;
  const char* long_text;
};
constexpr std::size_t kNoteKinds = 3;
// Indexed by kind minus one, so kind 1 picks the setup texts and kind 3 the extend texts.
constexpr std::array<NoteTexts, kNoteKinds> kNoteTexts = {{
    {lm_szAvidPrereadSetup, lm_szLongPrereadSetup},    // 1 setup edit added
    {lm_szAvidPrereadEdit, lm_szLongPrereadEdit},      // 2 the preread edit
    {lm_szAvidPrereadExtend, lm_szLongPrereadExtend},  // 3 prior edit extended
}};

// Counts the events behind the title record; a null title counts 0.
int32_t CountEvents(const Edl* title) {
  int32_t n = 0;
  for (const Edl* e = title != nullptr ? title->next : nullptr; e != nullptr; e = e->next) ++n;
  return n;
}

// The record mode of a list: the low half of its title's record mode.
int16_t ListRecordFcm(const Edl* title) { return static_cast<int16_t>(title->record_fcm & 0xFFFF); }

// The B-reel record start in frames at a list's record mode; a start that is
// empty or does not convert is the start of the day.
int32_t BreelRecordStart(EngineState& st, const ResCfg* cfg, const Edl* title) {
  // The configured start can fill its whole array without a terminator, so it is copied into a
  // buffer one byte larger and terminated before conversion.
  char text[sizeof cfg->breel_record_start + 1];
  std::memcpy(text, cfg->breel_record_start, sizeof cfg->breel_record_start);
  text[sizeof cfg->breel_record_start] = '\0';
  if (text[0] == '\0') return 0;
  // A negative answer from the conversion means it failed, and the start falls back to frame 0.
  const int32_t frames = Timecode_to_frames(st, text, ListRecordFcm(title));
  return frames < 0 ? 0 : frames;
}

// The first bin after the main bin whose part number is `number`.
Edl_bin* FindBreelBin(EngineState& st, int number) {
  // B-reel bins are searched for only behind the main bin, so there are none until AddMainBin has
  // run.
  if (st.reels.lm_main_bin == nullptr) return nullptr;
  for (Edl_bin* b = st.reels.lm_main_bin->next; b != nullptr; b = b->next) {
    if (b->part_num == number) return b;
  }
  return nullptr;
}

// Records the current list as the main bin, so that LoadBin and RestoreMainEdl can switch away
// from it and back. The bin is named after the title's first note. If no bin can be made,
// ERR_NoBlock is raised and lm_main_bin stays null.
void AddMainBin(EngineState& st) {
  Edl_bin* b = INT_Add_bin(st);
  if (b == nullptr) {
    ERR_NoBlock(st);
    return;
  }
  b->head = st.list.head_rec;
  b->cur = st.list.cur_rec;
  b->index_kind = 0;
  if (st.list.head_rec->first_note != nullptr)
    QUIL_Copy(b->name, st.list.head_rec->first_note->text);
  st.reels.lm_main_bin = b;
  st.reels.bHeadBinCreated = 1;
}

// The title note of a B-reel list: the main title up to its line end and
// the list's name.
std::string BreelTitleNote(EngineState& st, const char* bin_name) {
  // The title's first note is cut at its first CR or LF, so only its first line is kept.
  std::string text;
  if (st.list.head_rec->first_note != nullptr) {
    const char* t = st.list.head_rec->first_note->text;
    const char* cr = std::strchr(t, '\r');
    text.assign(t, cr != nullptr ? static_cast<std::size_t>(cr - t) : std::strlen(t));
    const std::size_t lf = text.find('\n');
    if (lf != std::string::npos) text.resize(lf);
  }
  const int name_len = static_cast<int>(std::strlen(bin_name));
  // The title line stays at most 67 characters. Example with bin name "BREEL1" (6 characters): a
  // 59-character title is shorter than 60, so it gets a space and the name, 66 characters in all.
  // A 70-character title is cut to 57 and gets "... " and the name, 67 characters. The CR LF comes
  // after either.
  if (static_cast<int>(text.size()) < 66 - name_len) {
    text += ' ';
  } else {
    const int cut = 63 - name_len;
    text.resize(cut > 0 ? static_cast<std::size_t>(cut) : 0);
    text += "... ";
  }
  text += bin_name;
  text += "\r\n";
  return text;
}

// Makes a new bin with a title record of its own and returns it; null is returned after
// ERR_NoBlock if no bin can be added.
Edl_bin* AddBreelBin(EngineState& st, int number, const ResCfg* cfg) {
  // The title is a copy of the main title's fields only.
  Edl* title = QUIL_NewRecordOrExit<Edl>(st);
  // The byte copy also copies the main title's links, notes and extension pointers. The lines
  // below clear them, so the B-reel list shares no chain, notes or extension with the main list.
  std::memcpy(static_cast<void*>(title), static_cast<const void*>(st.list.head_rec), sizeof(Edl));
  title->prev = title->next = title->overflow = nullptr;
  title->first_note = title->last_note = nullptr;
  title->ext = nullptr;
  title->flags &= ~EDL_SHARED;
  Edl_bin* b = INT_Add_bin(st);
  if (b == nullptr) {
    // The title record is freed here because no bin owns it yet.
    QUIL_FreeRecord(title);
    ERR_NoBlock(st);
    return nullptr;
  }
  b->head = title;
  b->cur = title;
  b->part_num = static_cast<uint8_t>(number);
  // The bin name is the replacement reel plus the part number, e.g. "BREEL" and 1 give "BREEL1";
  // snprintf cuts it to the size of the name field.
  std::snprintf(b->name, sizeof b->name, "%s%i", cfg->reel_name, number);
  // The title note is built from the bin name set just above, so the name must be written first.
  if (UTIL_CopyNoteToEdit(st, title, BreelTitleNote(st, b->name).c_str()) != 0) ERR_Nomemory(st);
  return b;
}

// Appends an event behind a bin list's last event (the bin's cur).
Edl* AppendToBin(EngineState& st, Edl_bin* b) {
  // The walk starts from cur, or from the title while the list is empty, and goes forward, so the
  // new event lands at the true end even if cur is not the last event. cur then points at the new
  // event.
  Edl* tail = b->cur != nullptr ? b->cur : b->head;
  while (tail->next != nullptr) tail = tail->next;
  Edl* e = QUIL_NewRecordOrExit<Edl>(st);
  e->prev = tail;
  tail->next = e;
  b->cur = e;
  return e;
}

void SetTrackFlags(Edl* e, const ResCfg* cfg) {
  // Track flags are only added, never cleared: each track that the configuration selects is set.
  if (cfg->track_v != 0) e->flags |= EDL_TRACK_V;
  if (cfg->track_a1 != 0) e->flags |= EDL_TRACK_A1;
  if (cfg->track_a2 != 0) e->flags |= EDL_TRACK_A2;
  if (cfg->track_a3 != 0) e->flags |= EDL_TRACK_A3;
  if (cfg->track_a4 != 0) e->flags |= EDL_TRACK_A4;
}

// head and cur are cleared before the release, so the bin never points at a freed list. A bin
// whose title heads the current list is released through the current-list call, with a null
// argument; any other bin is released by its title.
void ReleaseBinList(EngineState& st, Edl_bin* b) {
  if (b->head == nullptr) return;
  Edl* const title = b->head;
  b->head = b->cur = nullptr;
  if (title == st.list.head_rec) {
    UTIL_Release_mem(st, nullptr);
  } else {
    UTIL_Release_mem(st, title);
  }
}

bool IsHandedOut(const ResCfg* cfg, const Edl* list) {
  if (cfg == nullptr) return false;
  // A list counts as handed out once a node in cfg->extra_lists refers to it; such lists are left
  // to the caller when the resolution ends.
  for (const BreelListNode* n = cfg->extra_lists; n != nullptr; n = n->next) {
    if (n->list == list) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Notes.
// ---------------------------------------------------------------------------
int LM_AddMfgCompatibleNote(EngineState& st, int style, int kind, const char* text,
                            const char* /*text2*/) {
  // An unknown kind adds no note and still answers 0.
  if (kind < 1 || kind > static_cast<int>(kNoteKinds)) return 0;
  const NoteTexts& t = kNoteTexts[kind - 1];
  const char* note = nullptr;
  if (style == 2) {
    note = t.short_text;
  } else if (style == 0 || style == 1 || style == 3) {
    note = t.long_text;
  } else {
    // A style other than 0 to 3 takes the caller's own text, or an empty note when that text is
    // null.
    note = text != nullptr ? text : "";
  }
  // The note goes onto whatever event is current, so callers that annotate another edit switch
  // cur_rec first.
  return UTIL_CopyNoteToEdit(st, st.list.cur_rec, note) == 0 ? 0 : -1;
}

int AddReplaceMessageToEdl(EngineState& st, const char* old_reel, ResCfg* cfg) {
  // An empty comment prefix turns replacement notes off entirely.
  if (cfg->comment_prefix[0] == '\0') return 0;
  std::string note;
  // Each configuration field is read up to its array size with strnlen, so a field that fills its
  // array still ends where the array ends.
  note.append(cfg->comment_prefix, strnlen(cfg->comment_prefix, sizeof cfg->comment_prefix));
  note += old_reel;
  note.append(cfg->comment_suffix, strnlen(cfg->comment_suffix, sizeof cfg->comment_suffix));
  note.append(cfg->reel_name, strnlen(cfg->reel_name, sizeof cfg->reel_name));
  // The note keeps at most 87 characters with its line end.
  if (note.size() > 85) note.resize(85);
  note += "\r\n";
  if (UTIL_CopyNoteToEdit(st, st.list.cur_rec, note.c_str()) != 0) ERR_Nomemory(st);
  return 0;
}

// ---------------------------------------------------------------------------
// Preread edits.
// ---------------------------------------------------------------------------
int CheckTrackCoverage(EngineState& st, const Edl* prior) {
  // Answers 0 only when both the current event and the prior edit carry the video track.
  return (st.list.cur_rec != nullptr && prior != nullptr && HasVideo(st.list.cur_rec) &&
          HasVideo(prior))
             ? 0
             : -1;
}

// Answers 0 when the prior edit's last source runs straight into the current event's side A, on
// the same reel and continuous in both source and record time. Example: a prior cut with source in
// 1000, record in 5000, duration 100 and delay 0 covers a current side A that starts at source
// 1100 and record 5100.
int AppropriatePriorMediaCoverage(EngineState& st) {
  const Edl* e = st.list.cur_rec;
  const Edl* p = e->prev;
  // The title record heads the list: it is no prior edit.
  if (p == nullptr || p->prev == nullptr) return -1;
  if (CheckTrackCoverage(st, p) != 0) return -1;
  if (p->trans_type == EDL_KEY_OUT_FADE || e->trans_type == EDL_KEY_OUT_FADE) return -1;

  const char* reel = nullptr;
  int32_t src = 0;
  int32_t rec = 0;
  int32_t len = 0;
  if (p->trans_type == EDL_CUT || IsSplit(p->trans_type)) {
    reel = p->reel_a;
    src = p->src_in_a;
    rec = p->rec_in_a;
    len = p->dur_a + 2 * p->delay;
  } else if (IsTransition(p->trans_type) || p->trans_type > EDL_VIDEO_SPLIT) {
    reel = p->reel_b;
    src = p->src_in_b;
    rec = p->rec_in_b;
    len = p->dur_b;
  } else {
    return -1;  // keys with background and key outs never cover
  }
  if (e->trans_type == EDL_KEY_OUT && p->dur_b == p->dur_a) return -1;
  if ((e->trans_type == EDL_KEY_BG || e->trans_type == EDL_KEY_BG_FADE) &&
      (p->dur_b == p->dur_a || p->dur_b == 0)) {
    return -1;
  }
  // Both the source and the record sum must hit the current side A exactly; a gap or an overlap of
  // even one frame fails the test.
  const bool covered =
      SameReel(reel, e->reel_a) && src + len == e->src_in_a && rec + len == e->rec_in_a;
  return covered ? 0 : -1;
}

// Appends a copy of the event to the current list. Mode 0 copies everything and shares the notes
// and extension, marked EDL_SHARED. Modes 2 and 3 copy everything but start with no notes and no
// extension. Mode 1 copies only the track flags. cur_rec is saved around Add_event so that the
// caller's current event stays current.
Edl* CloneEdit(EngineState& st, Edl* event, int mode) {
  // The next number and ordinal above every one in the list.
  int32_t highest_num = 0;
  int32_t highest_ord = 0;
  for (const Edl* r = st.list.head_rec != nullptr ? st.list.head_rec->next : nullptr; r != nullptr;
       r = r->next) {
    if (r->event_num > highest_num) highest_num = r->event_num;
    if (r->ordinal > highest_ord) highest_ord = r->ordinal;
  }
  Edl* const saved_cur = st.list.cur_rec;
  Edl* c = Add_event(st);
  st.list.cur_rec = saved_cur;
  if (c == nullptr) {
    ERR_NoBlock(st);
    return nullptr;
  }
  // prev is taken before the byte copy overwrites the new record's links.
  Edl* const prev = c->prev;
  if (mode == 0 || mode == 2 || mode == 3) {
    std::memcpy(static_cast<void*>(c), static_cast<const void*>(event), sizeof(Edl));
    c->prev = prev;
    c->next = nullptr;
    c->overflow = nullptr;
    if (mode == 0) {
      c->flags |= EDL_SHARED;
    } else {
      c->ext = nullptr;
      c->first_note = c->last_note = nullptr;
      c->flags &= ~EDL_SHARED;
    }
  } else if (mode == 1) {
    c->flags =
        event->flags & (EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4);
  }
  // The new numbers are one above the highest in the list, e.g. 12 gives 13. At
  // QUIL_MAX_LIST_EVENTS the clone repeats the highest number instead of going past the limit.
  c->event_num =
      static_cast<int16_t>(highest_num < QUIL_MAX_LIST_EVENTS ? highest_num + 1 : highest_num);
  c->ordinal =
      static_cast<int16_t>(highest_ord < QUIL_MAX_LIST_EVENTS ? highest_ord + 1 : highest_ord);
  return c;
}

// Works on the current event e. ext is the number of frames its side A plays: dur_a plus delay for
// keys, trans_rate plus dur_a otherwise. When the prior edit covers those frames, it is extended
// by ext; otherwise a setup edit is cloned in front of e. Either way, e's side A is moved to the
// replacement reel and its old reel is saved.
void ProcessPrereadEdit(EngineState& st, ResCfg* cfg, char* /*names*/) {
  Edl* const e = st.list.cur_rec;
  const int16_t type = e->trans_type;
  const bool key = type == EDL_KEY_BG || type == EDL_KEY_OUT || type == EDL_KEY_OUT_FADE;
  const int32_t ext = key ? e->dur_a + e->delay : e->trans_rate + e->dur_a;
  Edl* const p = e->prev;

  if (AppropriatePriorMediaCoverage(st) == 0) {
    const int16_t pt = p->trans_type;
    // Which duration grows depends on the prior type. Example: a dissolve with trans_rate 30 and
    // dur_a 60 gives ext 90, and a prior cut of 100 frames becomes 190.
    if (pt == EDL_CUT || pt == EDL_KEY_BG || pt == EDL_KEY_OUT) {
      p->dur_a += ext;
    } else if (IsSplit(pt)) {
      p->dur_a += ext;
      p->dur_b += ext;
    } else {
      p->dur_b += ext;
    }
    p->flags |= EDL_PREREAD_EDIT;
    e->flags |= EDL_PREREAD_EDIT;
    QUIL_Copy(e->orig_reel_a, e->reel_a);
    QUIL_Copy(e->reel_a, cfg->reel_name);
    if (cfg->add_notes != 0) {
      // The note helper writes to cur_rec, so the prior edit is made current for the note and e is
      // made current again right after.
      st.list.cur_rec = p;
      const int r = LM_AddMfgCompatibleNote(st, cfg->note_style, LM_NOTE_EXTEND, "", "");
      st.list.cur_rec = e;
      if (r != 0) ERR_Nomemory(st);
    }
  } else {
    Edl* c = CloneEdit(st, e, 1);
    QUIL_Copy(c->reel_a, e->reel_a);
    // For keys, the setup edit starts delay frames earlier and is that much longer. Example: a key
    // with delay 10, source in 2000, record in 5000 and dur_a 50 gives a setup edit at 1990 and
    // 4990, lasting 60 frames.
    if (key) {
      c->src_in_a = e->src_in_a - e->delay;
      c->rec_in_a = e->rec_in_a - e->delay;
      c->dur_a = e->dur_a + e->delay;
    } else {
      c->src_in_a = e->src_in_a;
      c->rec_in_a = e->rec_in_a;
      c->dur_a = e->trans_rate + e->dur_a;
    }
    EDL_SetFcmA(c, EDL_GetFcmA(e));
    c->record_fcm = e->record_fcm;
    // The clone was appended at the end of the list by Add_event, and is moved here with the prior
    // edit p as its place in the chain.
    LM_Insert_event(st, nullptr, c, p);
    c->flags |= EDL_PREREAD_EDIT;
    e->flags |= EDL_PREREAD_EDIT;
    // The replaced reel is kept as with an extended prior edit, so that the
    // event still tells where its side A came from.
    QUIL_Copy(e->orig_reel_a, e->reel_a);
    QUIL_Copy(e->reel_a, cfg->reel_name);
    if (cfg->add_notes != 0) {
      st.list.cur_rec = c;
      const int r = LM_AddMfgCompatibleNote(st, cfg->note_style, LM_NOTE_SETUP, "", "");
      st.list.cur_rec = e;
      if (r != 0) ERR_Nomemory(st);
    }
  }
  // With note style 2, e's side A source in is set to its record in, and its side A frame mode to
  // the low four bits of its record mode.
  if (cfg->note_style == 2) {
    e->src_in_a = e->rec_in_a;
    EDL_SetFcmA(e, e->record_fcm & 0xF);
  }
}

namespace {

// The five track bits; two events share a track when their flags have any of these bits in common.
constexpr uint32_t kTrackFlags =
    EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4;

// A reel counts as a preread when it matches the configured replacement reel (if one is set) or
// either REEL_ test accepts it.
bool IsPrereadName(EngineState& st, const char* reel, const ResCfg* cfg) {
  return (cfg->reel_name[0] != '\0' && SameReel(reel, cfg->reel_name)) || REEL_Is_preread(reel) ||
         REEL_Is_read_preread_number(st, reel);
}

// A text made only of blanks and line ends trims to an empty string.
std::string TrimmedText(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The labels a list's replacement notes give the preread source ("** REEL
// REPLACEMENT:  0001  IS USED TO REPRESENT:  PREREAD."), where its format
// has no number of its own for it.
std::vector<std::string> PrereadLabels(EngineState& st, const Edl* title, const ResCfg* cfg) {
  // A note gives a label only when "IS USED TO REPRESENT:" follows "REEL REPLACEMENT:" in it. The
  // text after the second marker, trimmed and without a trailing period, must name a preread reel.
  // The trimmed text between the two markers is then kept as a label, e.g. "0001".
  constexpr const char* kReplacement = "REEL REPLACEMENT:";
  constexpr const char* kRepresent = "IS USED TO REPRESENT:";
  std::vector<std::string> labels;
  for (const Edl* e = title->next; e != nullptr; e = e->next) {
    for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) {
      const std::string text(n->text, strnlen(n->text, sizeof n->text));
      const std::size_t at = text.find(kReplacement);
      const std::size_t represent =
          at == std::string::npos ? std::string::npos : text.find(kRepresent, at);
      if (represent == std::string::npos) continue;
      const std::size_t label_at = at + std::strlen(kReplacement);
      std::string name = TrimmedText(text.substr(represent + std::strlen(kRepresent)));
      if (!name.empty() && name.back() == '.') name.pop_back();
      if (IsPrereadName(st, TrimmedText(name).c_str(), cfg))
        labels.push_back(TrimmedText(text.substr(label_at, represent - label_at)));
    }
  }
  return labels;
}

bool IsPrereadSide(EngineState& st, const char* reel, const ResCfg* cfg,
                   const std::vector<std::string>& labels) {
  if (IsPrereadName(st, reel, cfg)) return true;
  // The reel field is read up to nine characters and trimmed, then compared whole with each label;
  // an empty field never matches.
  const std::string field = TrimmedText(std::string(reel, strnlen(reel, 9)));
  for (const std::string& label : labels) {
    if (!field.empty() && field == label) return true;
  }
  return false;
}

// The record frames an event puts down end with its last side.
int32_t RecordEnd(const Edl* e) {
  // Side B counts only when dur_b is positive. Example: side A at 100 for 50 frames and side B at
  // 120 for 60 frames end at 180.
  const int32_t a = e->rec_in_a + e->dur_a;
  const int32_t b = e->dur_b > 0 ? e->rec_in_b + e->dur_b : a;
  return a > b ? a : b;
}

// Takes e out of its chain and puts it behind after.
void MoveBehind(Edl* e, Edl* after) {
  // e must have a prev, which every event behind the title has, and after must not be e itself.
  e->prev->next = e->next;
  if (e->next != nullptr) e->next->prev = e->prev;
  e->next = after->next;
  e->prev = after;
  if (after->next != nullptr) after->next->prev = e;
  after->next = e;
}

}  // namespace

// Preread events are collected before any of them is moved, so moving one never skips or repeats
// an event in the scan. Each preread is then put behind the last later non-preread event that
// shares a track with it and records over its range. The index and walk are reset only when the
// list is the current one.
void LM_PrereadsFollowTheirRecording(EngineState& st, Edl* title, const ResCfg* cfg) {
  if (title == nullptr || cfg == nullptr) return;
  const std::vector<std::string> labels = PrereadLabels(st, title, cfg);
  std::vector<Edl*> prereads;
  for (Edl* e = title->next; e != nullptr; e = e->next) {
    if (IsPrereadSide(st, e->reel_a, cfg, labels)) prereads.push_back(e);
  }
  bool moved = false;
  for (Edl* e : prereads) {
    // A preread plays back the record frames its side A names, through its
    // transition.
    const int32_t from = e->rec_in_a;
    const int32_t to = e->rec_in_a + e->dur_a + e->trans_rate;
    // Only an event after it can record over it.
    Edl* last = nullptr;
    for (Edl* r = e->next; r != nullptr; r = r->next) {
      if ((r->flags & e->flags & kTrackFlags) == 0 || IsPrereadSide(st, r->reel_a, cfg, labels))
        continue;
      // The ranges are treated as half-open. Example: a preread at 1000 with dur_a 50 and
      // trans_rate 10 covers 1000 to 1060, so an event recording from 1040 to 1100 on the same
      // track overlaps it.
      if (r->rec_in_a < to && RecordEnd(r) > from) last = r;
    }
    if (last == nullptr) continue;
    MoveBehind(e, last);
    moved = true;
  }
  if (!moved) return;
  // The chain order has changed, so the current list's index is freed, its sorted flag cleared,
  // its tail found again and its current event reset to the title.
  if (title == st.list.head_rec) {
    DB_Free(st);
    st.list.sorted_edl = 0;
    st.list.tail_rec = UTIL_FindTailRec(st, title);
    st.list.cur_rec = title;
  }
}

// ---------------------------------------------------------------------------
// B-reel lists.
// ---------------------------------------------------------------------------
int32_t CalculateSourceDuration(int side, const Edl* event) {
  // Side 0 has a length only for transitions, trans_rate plus dur_a. Side 1 uses dur_b for
  // transitions; for keys it uses dur_b plus trans_rate, or dur_a when dur_b is 0. Every other
  // case answers -1.
  const int16_t t = event->trans_type;
  if (side == 0) {
    return IsTransition(t) ? event->trans_rate + event->dur_a : -1;
  }
  if (side == 1) {
    if (IsTransition(t)) return event->dur_b;
    if (IsKey(t)) return event->dur_b > 0 ? event->dur_b + event->trans_rate : event->dur_a;
  }
  return -1;
}

// The current event m is copied, on the given side, as a new event at the end of the B-reel bin's
// list. The main bin is created on the first call; later calls store the main list's position in
// it. The bin's name is written to name_out.
int AddEditToBreelEdl(EngineState& st, int bin_number, ResCfg* cfg, char* name_out, int side) {
  if (st.reels.lm_main_bin == nullptr) {
    AddMainBin(st);
  } else {
    st.reels.lm_main_bin->cur = st.list.cur_rec;
  }
  Edl_bin* b = FindBreelBin(st, bin_number);
  if (b == nullptr) b = AddBreelBin(st, bin_number, cfg);
  if (b == nullptr) return -1;
  // Both names are at most 8 characters plus the bin number.
  QUIL_Copy(name_out, sizeof(BreelListNode::name), b->name);

  Edl* const m = st.reels.lm_main_bin->cur;
  Edl* n = AppendToBin(st, b);
  const Edl* const pred = n->prev;
  SetTrackFlags(n, cfg);
  n->event_num = static_cast<int16_t>(pred->event_num + 1);
  n->ordinal = n->event_num;
  n->record_fcm = b->head->record_fcm;
  // B-reel events lie end to end in record time: the first starts at the configured B-reel start
  // and each later one where its predecessor ends. Example: with a start of 0 and a first event of
  // 90 frames, the second starts at 90.
  n->rec_in_a = pred == b->head ? BreelRecordStart(st, cfg, b->head) : pred->rec_in_a + pred->dur_a;

  if (side == 1) {
    QUIL_Copy(n->reel_a, m->reel_b);
    n->src_in_a = m->src_in_b;
    n->dur_a = CalculateSourceDuration(1, m);
    EDL_SetFcmA(n, EDL_GetFcmB(m));
    // Speed data is moved from m to the new event, so m no longer carries it afterwards.
    dtdata* speed = UTIL_GetDupeReelDt(m, 1);
    if (speed != nullptr) {
      // The extension is made before the record leaves M, so that running
      // out of memory cannot lose it.
      if (n->ext == nullptr) n->ext = QUIL_NewRecordOrExit<Edl_ext>(st);
      UTIL_MoveDtRec(st, n, m, speed);
    }
    Edl* const s = m->next;
    // When the next main event carries on m's side B source on the same reel, the B-reel event is
    // lengthened to cover that event too. That event's side A is moved to the bin reel, and its
    // old reel is saved. Example: side B at 500 for 40 frames, followed by side A at 540 for 100
    // frames with no transition or delay, adds 100 frames.
    if (s != nullptr && SameReel(s->reel_a, m->reel_b) && m->src_in_b + m->dur_b == s->src_in_a) {
      n->dur_a += s->trans_rate + s->dur_a + s->delay;
      QUIL_Copy(s->orig_reel_a, s->reel_a);
      QUIL_Copy(s->reel_a, b->name);
    }
  } else {
    QUIL_Copy(n->reel_a, m->reel_a);
    n->src_in_a = m->src_in_a;
    n->dur_a = CalculateSourceDuration(0, m);
    EDL_SetFcmA(n, EDL_GetFcmA(m));
    dtdata* speed = UTIL_GetDupeReelDt(m, 0);
    if (speed != nullptr) {
      if (n->ext == nullptr) n->ext = QUIL_NewRecordOrExit<Edl_ext>(st);
      UTIL_MoveDtRec(st, n, m, speed);
    }
  }
  return 0;
}

// Makes the bin's list the current list. The main list's tail, event count and position are saved
// only when leaving the main list, so switching between bins never overwrites them.
int LoadBin(EngineState& st, Edl_bin* bin) {
  if (bin == nullptr || bin->head == nullptr) return -1;
  if (st.reels.loaded_bin == nullptr) {
    // Leaving the main list: keep where it ends.
    st.reels.main_tail = st.list.tail_rec;
    st.reels.main_events = st.list.list_events;
    if (st.reels.lm_main_bin != nullptr) st.reels.lm_main_bin->cur = st.list.cur_rec;
  }
  // The index belongs to the list that was current, so it is freed before the switch.
  DB_Free(st);
  st.list.sorted_edl = 0;
  st.list.head_rec = bin->head;
  st.list.cur_rec = bin->cur != nullptr ? bin->cur : bin->head;
  st.list.tail_rec = UTIL_FindTailRec(st, bin->head);
  st.list.list_events = CountEvents(bin->head);
  st.list.cur_bin = bin;
  st.reels.loaded_bin = bin;
  return 0;
}

// The tail and event count saved by LoadBin are restored only when a bin was loaded; otherwise the
// current values are still the main list's.
void RestoreMainEdl(EngineState& st) {
  if (st.reels.lm_main_bin == nullptr) return;
  DB_Free(st);
  st.list.sorted_edl = 0;
  st.list.head_rec = st.reels.lm_main_bin->head;
  st.list.cur_rec = st.reels.lm_main_bin->cur;
  if (st.reels.loaded_bin != nullptr) {
    st.list.tail_rec = st.reels.main_tail;
    st.list.list_events = st.reels.main_events;
  }
  st.list.cur_bin = st.reels.lm_main_bin;
  st.reels.loaded_bin = nullptr;
}

bool LM_BinListIsCurrent(EngineState& st) { return st.reels.loaded_bin != nullptr; }

// For each live event r, the following events whose source in equals r's end, as taken before the
// inner walk, are merged into r and marked deleted. Deleted events and events on other reels are
// passed over. The first event that starts anywhere else ends the inner walk. The live, numbered
// events are then renumbered from 1.
void JoinBreelSource(EngineState& st) {
  for (Edl* r = LM_Get_headrec(st, nullptr); r != nullptr; r = LM_Get_nextrec(st, nullptr)) {
    st.list.cur_rec = r;
    // The last event has nothing behind it to join.
    if (LM_Is_nextrec_null(st, nullptr)) break;
    if ((r->flags & EDL_DELETED) != 0) continue;
    const int32_t end = r->src_in_a + r->dur_a;
    // The inner walk moves the navigation cursor, so the outer position is saved here and recalled
    // after it.
    LM_Save_currec(st, nullptr);
    for (Edl* n = LM_Get_nextrec(st, nullptr); n != nullptr; n = LM_Get_nextrec(st, nullptr)) {
      st.list.cur_rec = n;
      if (n->src_in_a != end) break;
      if ((n->flags & EDL_DELETED) != 0 || !SameReel(n->reel_a, r->reel_a)) continue;
      r->dur_a += n->dur_a;
      n->flags |= EDL_DELETED;
    }
    LM_Recall_currec(st, nullptr);
    st.list.cur_rec = r;
  }
  int16_t number = 0;
  for (Edl* r = LM_Get_headrec(st, nullptr); r != nullptr; r = LM_Get_nextrec(st, nullptr)) {
    st.list.cur_rec = r;
    if ((r->flags & EDL_DELETED) != 0 || r->event_num == 0) continue;
    r->event_num = ++number;
  }
}

// Loads the bin, sorts it, joins its sources, writes it to a temporary file in the list's own
// format and reads it back, so the bin ends up holding the rewritten list. The main list is made
// current again on every path. Answers -1 if any step fails.
int HardSort(EngineState& st, Edl_bin* bin, char mode) {
  if (LoadBin(st, bin) != 0) return -1;
  int result = -1;
  if (LM_Sort(st, mode) == 0) {
    JoinBreelSource(st);
    // The title record's trans_rate field supplies the list's format code here.
    const int public_format = ConvertQuilDataStructToEdltype(bin->head->trans_rate);
    VolReplacement temp;
    if (temp.Create(nullptr) &&
        LOP_WriteCurrentListToFile(st, temp.path(), public_format, true) == 0) {
      // The sorted, joined list replaces the bin's list as read back.
      ReleaseBinList(st, bin);
      if (LOP_ReadIntoCurrentList(st, temp.path(), public_format) == 0) {
        bin->head = st.list.head_rec;
        bin->cur = st.list.head_rec;
        result = 0;
      }
    }
  }
  RestoreMainEdl(st);
  return result;
}

int RecordTCReset(EngineState& st, Edl_bin* bin, ResCfg* cfg) {
  // A bin with no events answers -1. Otherwise the record in of each event is reset so that the
  // events lie end to end from the B-reel start.
  if (bin == nullptr || bin->head == nullptr || bin->head->next == nullptr) return -1;
  const Edl* pred = nullptr;
  for (Edl* e = bin->head->next; e != nullptr; e = e->next) {
    e->rec_in_a =
        pred == nullptr ? BreelRecordStart(st, cfg, bin->head) : pred->rec_in_a + pred->dur_a;
    pred = e;
  }
  return 0;
}

long GetBreelEquivalentTimecode(EngineState& st, long source_tc, const char* reel) {
  if (st.list.cur_bin == nullptr || st.list.cur_bin->head == nullptr) return -1;
  for (const Edl* e = st.list.cur_bin->head->next; e != nullptr; e = e->next) {
    if (!SameReel(e->reel_a, reel)) continue;
    // A source time inside an event on the reel, both ends included, maps to the same offset from
    // that event's record in. Example: an event at source 1000 for 50 frames recorded at 0 maps
    // 1020 to 20. The long cast keeps the end sum out of 32-bit overflow.
    if (e->src_in_a <= source_tc && source_tc <= static_cast<long>(e->src_in_a) + e->dur_a) {
      return e->rec_in_a + (source_tc - e->src_in_a);
    }
  }
  return -1;
}

int ConformBreelSource(EngineState& st, Edl_bin* bin) {
  if (st.reels.lm_main_bin == nullptr || bin == nullptr) return -1;
  Edl_bin* const saved = st.list.cur_bin;
  // The lookup reads cur_bin, so the bin is made current for the walk and the saved bin is put
  // back afterwards.
  st.list.cur_bin = bin;
  int result = 0;
  // Each main event whose side A or B now names this bin gets that source in replaced by the
  // B-reel time of its original source. The first source that cannot be found stops the walk with
  // -1, and the changes made before it stay.
  for (Edl* e = st.reels.lm_main_bin->head->next; e != nullptr; e = e->next) {
    if (SameReel(e->reel_a, bin->name)) {
      const long tc = GetBreelEquivalentTimecode(st, e->src_in_a, e->orig_reel_a);
      if (tc < 0) {
        result = -1;
        break;
      }
      e->src_in_a = static_cast<int32_t>(tc);
    } else if (SameReel(e->reel_b, bin->name)) {
      const long tc = GetBreelEquivalentTimecode(st, e->src_in_b, e->orig_reel_b);
      if (tc < 0) {
        result = -1;
        break;
      }
      e->src_in_b = static_cast<int32_t>(tc);
    }
  }
  st.list.cur_bin = saved;
  return result;
}

BreelListNode* AddLinkedEdlNode(EngineState& st, ResCfg* cfg) {
  BreelListNode* n = QUIL_NewRecordOrExit<BreelListNode>(st);
  // Nodes are appended at the end, so cfg->extra_lists keeps the order in which the bins were
  // made.
  BreelListNode** link = &cfg->extra_lists;
  while (*link != nullptr) link = &(*link)->next;
  *link = n;
  return n;
}

// ---------------------------------------------------------------------------
// The resolution.
// ---------------------------------------------------------------------------
int LM_DupeReelResolve(EngineState& st, Edl* list, ResCfg* cfg) {
  if (list == nullptr || cfg == nullptr) {
    st.err.errnum = QERR_NOINPUT;
    return -1;
  }
  st.reels.bHeadBinCreated = 0;
  st.reels.lm_main_bin = nullptr;
  st.reels.loaded_bin = nullptr;
  st.reels.active_cfg = cfg;
  // An out-of-range method is handled as RES_COMMENT.
  const uint8_t method = cfg->method < kMethods ? cfg->method : RES_COMMENT;
  if (cfg->reel_name[0] == '\0') QUIL_Copy(cfg->reel_name, kDefaultReel[method]);
  if (cfg->track_v == 0 && cfg->track_a1 == 0 && cfg->track_a2 == 0 && cfg->track_a3 == 0 &&
      cfg->track_a4 == 0) {
    // When no track is selected, V, A1 and A2 are used.
    cfg->track_v = cfg->track_a1 = cfg->track_a2 = 1;
  }

  LOP_MakeCurrent(st, list);
  // The walk is in list order, and events are inserted into the chain.
  DB_Free(st);
  st.list.sorted_edl = 0;

  for (Edl* e = list->next; e != nullptr; e = e->next) {
    st.list.cur_rec = e;
    // An edit counts as a dupe when both sides name the same reel (as SameReel compares them) and
    // its type lies from 1 through EDL_KEY_OUT_FADE, unless UTIL_IsAxOrBl accepts its reel.
    const bool dupe = SameReel(e->reel_a, e->reel_b) && e->trans_type >= 1 &&
                      e->trans_type <= EDL_KEY_OUT_FADE && !UTIL_IsAxOrBl(e->reel_a);
    if (!dupe) continue;
    char old[sizeof e->reel_b];
    // The old side B reel is copied because the B-reel branch overwrites e->reel_b.
    std::memcpy(old, e->reel_b, sizeof old);
    if (method == RES_COMMENT) {
      AddReplaceMessageToEdl(st, old, cfg);
    } else if (method == RES_BREEL || method == RES_BREEL_CONFORM) {
      char name[sizeof(BreelListNode::name)];
      // Every dupe goes into bin 1. On failure the bins already made stay in place for
      // LM_EndResolution.
      if (AddEditToBreelEdl(st, 1, cfg, name, 1) != 0) return -1;
      st.list.cur_rec = e;
      QUIL_Copy(e->orig_reel_b, old);
      QUIL_Copy(e->reel_b, name);
    } else if (e->trans_type != EDL_KEY_BG_FADE) {
      // A key with background and fade is left as it is, without a note.
      ProcessPrereadEdit(st, cfg, nullptr);
      // ProcessPrereadEdit switches cur_rec while it adds notes, so e is made current again before
      // its own edit note.
      st.list.cur_rec = e;
      if (cfg->add_notes != 0 &&
          LM_AddMfgCompatibleNote(st, cfg->note_style, LM_NOTE_EDIT, "", "") != 0) {
        ERR_Nomemory(st);
      }
    }
  }

  if (method == RES_BREEL || method == RES_BREEL_CONFORM) {
    if (st.reels.lm_main_bin != nullptr) {
      Edl_bin* b = st.reels.lm_main_bin->next;
      // A main bin without any B-reel bin behind it ends the resolution with QERR_READLIST.
      if (b == nullptr) {
        st.err.errnum = QERR_READLIST;
        return -1;
      }
      for (; b != nullptr; b = b->next) {
        // Each bin is sorted and joined with mode 3 before its record times are reset, so the
        // times follow the sorted order.
        if (HardSort(st, b, 3) != 0) return -1;
        RecordTCReset(st, b, cfg);
        BreelListNode* node = AddLinkedEdlNode(st, cfg);
        node->list = b->head;
        QUIL_Copy(node->name, b->name);
        node->bin_number = b->part_num;
        ++cfg->extra_list_count;
        // The conform result is not checked, so a source that cannot be found leaves the rest of
        // that bin's events unconformed without failing the resolution.
        if (method == RES_BREEL_CONFORM) ConformBreelSource(st, b);
      }
      RestoreMainEdl(st);
    }
  }

  if (method == RES_PREREAD) {
    for (Edl* e = list->next; e != nullptr; e = e->next) {
      // Preread resolution can insert setup edits, so each event is renumbered one above its
      // predecessor, starting from the title's number.
      e->event_num = static_cast<int16_t>(e->prev->event_num + 1);
      e->ordinal = e->event_num;
    }
  }
  // The title is left as the current record.
  st.list.cur_rec = list;
  return 0;
}

void LM_EndResolution(EngineState& st) {
  // Puts the main list back if a bin list is still current.
  if (st.reels.loaded_bin != nullptr) {
    // The out-of-memory exit releases the current list: a bin list that was
    // current is gone already.
    if (st.list.head_rec == nullptr) st.reels.loaded_bin->head = nullptr;
    RestoreMainEdl(st);
  }
  if (st.reels.lm_main_bin != nullptr) {
    // The bins from the main bin on are this resolution's: the main list is
    // the caller's, the B-reel lists handed out are the caller's too.
    Edl_bin* b = st.reels.lm_main_bin;
    // The bin chain is cut just before the main bin, so any bins in front of it stay linked and
    // only this resolution's bins are freed.
    if (b->prev != nullptr) {
      b->prev->next = nullptr;
      st.list.tail_bin = b->prev;
    } else {
      st.list.head_bin = st.list.tail_bin = nullptr;
    }
    while (b != nullptr) {
      Edl_bin* next = b->next;
      // The main bin's list is never released here, and neither is a B-reel list handed out
      // through the active configuration; every other bin list is released before its bin is
      // freed.
      if (b != st.reels.lm_main_bin && b->head != nullptr &&
          !IsHandedOut(st.reels.active_cfg, b->head))
        ReleaseBinList(st, b);
      QUIL_FreeRecord(b);
      b = next;
    }
  }
  st.list.head_bin = st.list.cur_bin = st.list.tail_bin = nullptr;
  st.reels.lm_main_bin = nullptr;
  st.reels.loaded_bin = nullptr;
  st.reels.active_cfg = nullptr;
  st.reels.bHeadBinCreated = 0;
}

// Releases each handed-out list and its node; a node whose list is null has only the node itself
// freed.
void LM_ReleaseBreelLists(BreelListNode* head) {
  while (head != nullptr) {
    BreelListNode* next = head->next;
    Edl* list = head->list;
    if (list != nullptr) Quil_ReleaseEDLMemory(&list);
    QUIL_FreeRecord(head);
    head = next;
  }
}
