// Reel names, reel labels and GPI tags.
#include "edl/engine/reels.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/formats.h"

namespace {

// Names of the black and auxiliary sources as the formats spell them; a name
// that is a leading part of one of them is such a source.
constexpr std::size_t kAxOrBlCount = 9;
constexpr std::array<const char*, kAxOrBlCount> kAxOrBlNames = {{
    " BL",       // CMX 3600 black, leading blank
    "      BL",  // CMX 3600 black, right-aligned
    "BL ",       // black
    "BLK",       // black, three letters
    "BLACK ",    // black, spelled out
    " AX",       // auxiliary, leading blank
    "      AX",  // auxiliary, right-aligned
    "AX ",       // auxiliary
    "AUX   ",    // auxiliary, spelled out
}};

// Names written unchanged instead of a label.
constexpr std::size_t kUnlabelledCount = 5;
constexpr std::array<const char*, kUnlabelledCount> kUnlabelledNames = {{
    "BL",     // black
    "BLK",    // black
    "BLACK",  // black
    "AX",     // auxiliary
    "AUX",    // auxiliary
}};

// The names a preread reel goes by.
constexpr std::size_t kPrereadCount = 4;
constexpr std::array<const char*, kPrereadCount> kPrereadNames = {{
    "PREREAD",
    "PRERD",
    "PRE-RD",
    "PRE-READ",
}};

// Caps digit runs so that long numbers cannot overflow; no reel number
// comes near it.
constexpr int32_t kValueCap = 1000000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// atoi without its overflow: leading blanks skipped, then the digits.
int32_t NumericValue(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  return REEL_Leading_number(s);
}

// Whether the text `name` ends within `of` with all its characters matching
// it: compared a character at a time, so that most names, which differ at
// their first character, are settled without measuring either text.
bool IsLeadingPartOf(const char* name, const char* of) {
  for (; *of != '\0'; ++of, ++name) {
    if (*name == '\0') return true;
    if (*name != *of) return false;
  }
  return *name == '\0';
}

template <std::size_t N>
bool IsLeadingPartOfAny(const char* name, const std::array<const char*, N>& names) {
  for (const char* candidate : names) {
    if (IsLeadingPartOf(name, candidate)) return true;
  }
  return false;
}

const ReelField& TargetReelField(EngineState& st) {
  return *CVT_Handlers(st.session.outedltype).reel_field;
}

bool IsReservedNumber(const ReelField& field, int32_t n) {
  return n == field.aux_number || n == field.preread_number;
}

// How many labels the target can hand out: its numbers less those its lines
// reserve.
int32_t LabelCount(const ReelField& field) {
  int32_t count = field.label_limit;
  for (const int32_t reserved : {field.aux_number, field.preread_number}) {
    if (reserved >= 1 && reserved <= field.label_limit) --count;
  }
  return count;
}

const char* FormatLabel(EngineState& st, int16_t number) {
  const int digits = TargetReelField(st).label_digits;
  std::snprintf(st.reels.newreel_str, sizeof st.reels.newreel_str, "%-*.*i", digits, digits,
                number);
  return st.reels.newreel_str;
}

void MarkNumericReel(EngineState& st, const char* reel) {
  const int32_t n = NumericValue(reel);
  if (n >= 1 && n <= REEL_MAX_NUMBER) UTIL_Set_reel_bitmap(st, static_cast<int16_t>(n));
}

// Adds name to reel_list unless an equal name is there; answers the count.
int Gather(EngineState& st, char* name, int count) {
  if (count >= REEL_LIST_SIZE) return count;
  UTIL_Trim_headtail_blanks(name);
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(st.reels.reel_list[i], name) == 0) return count;
  }
  st.reels.reel_list[count] = name;
  return count + 1;
}

bool SameText(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Bitmap
// ---------------------------------------------------------------------------
void UTIL_Clear_reel_bitmap(EngineState& st) {
  if (st.reels.reel_bitmap != nullptr) {
    std::memset(st.reels.reel_bitmap->bits, 0, sizeof st.reels.reel_bitmap->bits);
    return;
  }
  st.reels.reel_bitmap = QUIL_NewRecordOrExit<ReelBitmap>(st);
}

void UTIL_Set_reel_bitmap(EngineState& st, int16_t n) {
  if (st.reels.reel_bitmap == nullptr || n < 1 || n > REEL_MAX_NUMBER) return;
  st.reels.reel_bitmap->bits[(n - 1) / 8] |= static_cast<uint8_t>(0x80u >> ((n - 1) % 8));
}

int UTIL_Reel_number_in_use(EngineState& st, int32_t n) {
  if (st.reels.reel_bitmap == nullptr || n < 1 || n > REEL_MAX_NUMBER) return 0;
  return (st.reels.reel_bitmap->bits[(n - 1) / 8] & (0x80u >> ((n - 1) % 8))) != 0 ? 1 : 0;
}

int UTIL_Rebuild_reel_bitmap(EngineState& st, const Edl* title) {
  REEL_Free_labels(st);
  const bool made = st.reels.reel_bitmap == nullptr;
  UTIL_Clear_reel_bitmap(st);
  if (title == nullptr) return made ? 1 : 0;
  for (const Edl* e = title->next; e != nullptr; e = e->next) {
    MarkNumericReel(st, e->reel_a);
    MarkNumericReel(st, e->reel_b);
    if (e->ext == nullptr) continue;
    for (const dtdata* d = e->ext->dtdata_head; d != nullptr; d = d->next)
      MarkNumericReel(st, d->reel);
    for (const slave* s = e->ext->slave_head; s != nullptr; s = s->next)
      MarkNumericReel(st, s->reel);
  }
  return made ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Labels
// ---------------------------------------------------------------------------
ReelLabel* Add_newreel(EngineState& st) {
  ReelLabel* r = QUIL_NewRecordOrExit<ReelLabel>(st);
  if (st.reels.tail_reel == nullptr) {
    st.reels.head_reel = r;
  } else {
    st.reels.tail_reel->next = r;
  }
  st.reels.tail_reel = r;
  return r;
}

int32_t UTIL_PreviouslyAssignedLabel(EngineState& st, const char* name) {
  if (name == nullptr) return 0;
  if (std::strlen(name) >= sizeof(ReelLabel::name)) return 0;  // no label can hold it
  for (ReelLabel* r = st.reels.head_reel; r != nullptr; r = r->next) {
    if (SameText(r->name, name)) {
      st.reels.cur_reel = r;
      return 1;
    }
  }
  return 0;
}

const char* UTIL_Assign_reel(EngineState& st, const char* name) {
  if (name == nullptr) return "";
  if (IsLeadingPartOfAny(name, kUnlabelledNames)) return name;
  if (UTIL_PreviouslyAssignedLabel(st, name)) return FormatLabel(st, st.reels.cur_reel->number);
  // A name too long for a label record would be cut and could then share a
  // label with another name: it is written as it is.
  if (std::strlen(name) >= sizeof(ReelLabel::name)) return name;
  if (st.reels.reel_bitmap == nullptr) UTIL_Clear_reel_bitmap(st);
  const ReelField& field = TargetReelField(st);
  for (int32_t n = 1; n <= field.label_limit; ++n) {
    if (UTIL_Reel_number_in_use(st, n) || IsReservedNumber(field, n)) continue;
    UTIL_Set_reel_bitmap(st, static_cast<int16_t>(n));
    ReelLabel* r = Add_newreel(st);
    QUIL_Copy(r->name, name);
    r->number = static_cast<int16_t>(n);
    st.reels.cur_reel = r;
    return FormatLabel(st, r->number);
  }
  st.reels.reel_labels_exhausted = 1;
  return name;
}

// ---------------------------------------------------------------------------
// Checks of names against the target
// ---------------------------------------------------------------------------
int32_t REEL_Leading_number(const char* s) {
  int32_t v = 0;
  for (; IsDigit(*s); ++s) {
    if (v < kValueCap) v = v * 10 + (*s - '0');
  }
  return v;
}

bool REEL_Leading_part_of_any(const char* name, std::initializer_list<const char*> names) {
  for (const char* candidate : names) {
    if (IsLeadingPartOf(name, candidate)) return true;
  }
  return false;
}

bool REEL_Is_preread(const char* name) { return IsLeadingPartOfAny(name, kPrereadNames); }

int32_t REEL_Number_name(const char* name) {
  while (*name == ' ') ++name;
  const char* digits = name;
  while (IsDigit(*name)) ++name;
  if (name == digits) return 0;
  for (; *name != '\0'; ++name) {
    if (*name != ' ') return 0;
  }
  return REEL_Leading_number(digits);
}

bool REEL_Is_read_preread_number(EngineState& st, const char* name) {
  if (name == nullptr) return false;
  const int32_t preread = CVT_Handlers(st.session.inedltype).reel_field->preread_number;
  return preread != 0 && REEL_Number_name(name) == preread;
}

int32_t UTIL_Embedded_alphas(const char* s) {
  if (s == nullptr) return 0;
  for (; *s != '\0' && *s != ' '; ++s) {
    if (!IsDigit(*s)) return 1;
  }
  return 0;
}

int32_t UTIL_Embedded_spaces(const char* s) {
  return (s != nullptr && std::strchr(s, ' ') != nullptr) ? 1 : 0;
}

int32_t UTIL_Validate_reel_label(EngineState& st, const char* name) {
  if (name == nullptr) return 0;
  if (st.list.cur_rec != nullptr && st.list.cur_rec == st.list.head_rec) return 1;
  const ReelField& field = TargetReelField(st);
  // The preread source of a Sony list read goes on the target's own preread
  // number, whatever the width of the field it was read from.
  if (field.preread_number != 0 && REEL_Is_read_preread_number(st, name)) return 1;
  return field.carries(name);
}

void REEL_Clear_event_reels(EngineState& st) {
  // An event's names fill the list from its first entry, and the names it
  // changes fill as many entries at most: the entries in use end at the
  // first free one.
  for (int i = 0; i < REEL_LIST_SIZE && st.reels.reel_list[i] != nullptr; ++i) {
    st.reels.reel_list[i] = nullptr;
    std::memset(st.reels.changed_reels[i], 0, sizeof st.reels.changed_reels[i]);
  }
}

void UTIL_Log_incompatible_reel_labels(EngineState& st) {
  UTIL_Log_incompatible_reel_labels(st, st.list.cur_rec);
}

void UTIL_Log_incompatible_reel_labels(EngineState& st, Edl* e) {
  if (e == nullptr || e == st.list.head_rec) return;
  int count = 0;
  count = Gather(st, e->reel_a, count);
  if (e->reel_b[0] != '\0') count = Gather(st, e->reel_b, count);
  if (e->ext != nullptr) {
    for (dtdata* d = e->ext->dtdata_head; d != nullptr; d = d->next)
      count = Gather(st, d->reel, count);
    for (slave* s = e->ext->slave_head; s != nullptr; s = s->next)
      count = Gather(st, s->reel, count);
  }
  int changed = 0;
  for (int i = 0; i < count; ++i) {
    // Black and auxiliary names are never labelled, so they have no note;
    // kept in the list, the empty name of a transition from black would end
    // it before the reels that do need their note.
    const char* name = st.reels.reel_list[i];
    if (IsLeadingPartOfAny(name, kUnlabelledNames)) continue;
    if (UTIL_Validate_reel_label(st, name)) continue;
    QUIL_Copy(st.reels.changed_reels[changed], st.reels.reel_list[i]);
    ++changed;
  }
}

void UTIL_Reel_conversion_ck(EngineState& st) {
  if (st.write.outfile == nullptr) return;
  const int indent = CVT_Handlers(st.session.outedltype).line->note_column;
  const int digits = TargetReelField(st).label_digits;
  for (int i = 0; i < REEL_LIST_SIZE && st.reels.changed_reels[i][0] != '\0'; ++i) {
    if (!UTIL_PreviouslyAssignedLabel(st, st.reels.changed_reels[i])) continue;
    char line[96];
    std::snprintf(line, sizeof line,
                  "%*s** REEL REPLACEMENT: %*.*i  IS USED TO REPRESENT: %8s.\r\n", indent, "",
                  digits + 1, digits, st.reels.cur_reel->number, st.reels.cur_reel->name);
    // Written like the event text: Sony lines carry parity and their own
    // line ends.
    IO_Put_text(st.write.outfile, line, static_cast<int32_t>(std::strlen(line)),
                st.session.outedltype);
  }
}

int32_t REEL_Note_as_written(EngineState& st, const Edl* e, const char* note, char* out,
                             std::size_t size) {
  if (e == nullptr || note == nullptr) return 0;
  const std::size_t lead = std::strspn(note, " ");
  constexpr std::size_t kPrefix = sizeof UTIL_kLongReelNote - 1;
  if (std::strncmp(note + lead, UTIL_kLongReelNote, kPrefix) != 0) return 0;
  const char* from = note + lead + kPrefix;
  const char* colon = std::strchr(from, ':');
  char name[sizeof(Edl::reel_a)];
  if (colon == nullptr || static_cast<std::size_t>(colon - from) >= sizeof name) return 0;
  std::memcpy(name, from, static_cast<std::size_t>(colon - from));
  name[colon - from] = '\0';
  UTIL_Trim_headtail_blanks(name);
  const auto is_reel_of_e = [&name](const char* reel) {
    char trimmed[sizeof(Edl::reel_a)];
    return REEL_Trimmed(trimmed, reel)[0] != '\0' && SameText(trimmed, name);
  };
  if (!is_reel_of_e(e->reel_a) && !is_reel_of_e(e->reel_b)) return 0;
  if (UTIL_Validate_reel_label(st, name)) return 0;
  // The text the line writes for the reel, so the note names what the line
  // holds; the label it takes here is the one the line takes.
  char written[16];
  TargetReelField(st).text(st, name, written, sizeof written);
  UTIL_Trim_headtail_blanks(written);
  if (written[0] == '\0' || SameText(written, name)) return 0;
  std::snprintf(out, size, "%.*s%s%s%s", static_cast<int>(lead), note, UTIL_kLongReelNote, written,
                colon);
  return 1;
}

// ---------------------------------------------------------------------------
// Text helpers and comparisons
// ---------------------------------------------------------------------------
char* UTIL_Trim_head_blanks(char* s) {
  if (s == nullptr) return s;
  std::size_t skip = 0;
  while (s[skip] == ' ') ++skip;
  if (skip > 0) std::memmove(s, s + skip, std::strlen(s + skip) + 1);
  return s;
}

char* UTIL_Trim_headtail_blanks(char* s) {
  if (s == nullptr) return s;
  UTIL_Trim_head_blanks(s);
  std::size_t len = std::strlen(s);
  if (len == 0) return s;
  bool had_cr = false;
  bool had_lf = false;
  while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\r' || s[len - 1] == '\n')) {
    if (s[len - 1] == '\r') had_cr = true;
    if (s[len - 1] == '\n') had_lf = true;
    --len;
  }
  // The line end goes back where the blanks were, so it always fits.
  if (had_cr) s[len++] = '\r';
  if (had_lf) s[len++] = '\n';
  s[len] = '\0';
  return s;
}

char* REEL_Trimmed(char* out, std::size_t size, const char* reel) {
  QUIL_Copy(out, size, reel);
  return UTIL_Trim_headtail_blanks(out);
}

int32_t UTIL_Reel_match(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  if (!UTIL_Embedded_alphas(a) && !UTIL_Embedded_alphas(b)) {
    return NumericValue(a) == NumericValue(b) ? 1 : 0;
  }
  while (*a == ' ') ++a;
  while (*b == ' ') ++b;
  for (; *a != '\0' && *a != ' '; ++a, ++b) {
    if (*a != *b) return 0;
  }
  return (*b == '\0' || *b == ' ') ? 1 : 0;
}

int32_t UTIL_IsAxOrBl(const char* name) {
  if (name == nullptr) return 0;
  return IsLeadingPartOfAny(name, kAxOrBlNames) ? 1 : 0;
}

namespace {

// The refusal of an event for one of its reels: "REEL 005 <why>".
void RefuseReel(EngineState& st, const Edl* e, const char* why, const char* reel) {
  char text[96];
  std::snprintf(text, sizeof text, "REEL %.8s %s", reel, why);
  ERR_Refuse_event(st, e, text);
}

}  // namespace

int32_t UTIL_DupeReelConflictCheck(EngineState& st, Edl* title) {
  if (title == nullptr) return 0;
  for (Edl* e = title->next; e != nullptr; e = e->next) {
    const bool split = e->trans_type == EDL_AUDIO_SPLIT || e->trans_type == EDL_VIDEO_SPLIT;
    if (SameText(e->reel_a, e->reel_b) && !split && !UTIL_IsAxOrBl(e->reel_a)) {
      st.err.errnum = QERR_NONSTANDARD;
      RefuseReel(st, e, "ON BOTH SIDES OF THE TRANSITION", e->reel_a);
      return -1;
    }
    if (e->ext == nullptr) continue;
    for (slave* s = e->ext->slave_head; s != nullptr; s = s->next) {
      if (UTIL_IsAxOrBl(s->reel)) continue;
      bool conflict = SameText(s->reel, e->reel_a) || SameText(s->reel, e->reel_b);
      for (slave* later = s->next; later != nullptr && !conflict; later = later->next) {
        conflict = SameText(s->reel, later->reel);
      }
      if (conflict) {
        st.err.errnum = QERR_NONSTANDARD;
        RefuseReel(st, e, "USED TWICE IN THE EVENT", s->reel);
        return -1;
      }
    }
  }
  return 0;
}

void REEL_Note_number_shortage(EngineState& st, const Edl* title) {
  std::set<std::string> names;
  const auto add = [&names](const char* reel) {
    char name[sizeof(Edl::reel_a)];
    if (!UTIL_IsAxOrBl(REEL_Trimmed(name, reel))) names.insert(name);
  };
  for (const Edl* e = title != nullptr ? title->next : nullptr; e != nullptr; e = e->next) {
    add(e->reel_a);
    add(e->reel_b);
  }
  st.reels.shortage_reels = static_cast<int32_t>(names.size());
  st.reels.shortage_limit = LabelCount(TargetReelField(st));
}

// ---------------------------------------------------------------------------
// GPI tags
// ---------------------------------------------------------------------------
GpiTag* Add_gpitag(EngineState& st) {
  GpiTag* t = QUIL_NewRecordOrExit<GpiTag>(st);
  if (st.reels.tail_gpitag == nullptr) {
    st.reels.head_gpitag = t;
  } else {
    st.reels.tail_gpitag->next = t;
  }
  st.reels.tail_gpitag = t;
  return t;
}

int32_t Check_for_gpitag(EngineState& st, const char* tag) {
  if (tag == nullptr) return 0;
  const std::size_t n = std::strlen(tag);
  for (GpiTag* t = st.reels.head_gpitag; t != nullptr; t = t->next) {
    if (std::strncmp(t->tag, tag, n) == 0) {
      st.reels.cur_gpitag = t;
      return 1;
    }
  }
  return 0;
}

const char* UTIL_Assign_gpitag(EngineState& st, const char* tag) {
  if (tag == nullptr) return "";
  if (Check_for_gpitag(st, tag)) return st.reels.cur_gpitag->text;
  GpiTag* t = Add_gpitag(st);
  QUIL_Copy(t->tag, tag);
  QUIL_Copy(t->text, tag);
  st.reels.cur_gpitag = t;
  return t->text;
}

// ---------------------------------------------------------------------------
// Release and reset
// ---------------------------------------------------------------------------
void REEL_Free_bitmap(EngineState& st) {
  QUIL_FreeRecord(st.reels.reel_bitmap);
  st.reels.reel_bitmap = nullptr;
}

void REEL_Free_labels(EngineState& st) {
  for (ReelLabel* r = st.reels.head_reel; r != nullptr;) {
    ReelLabel* next = r->next;
    QUIL_FreeRecord(r);
    r = next;
  }
  st.reels.head_reel = st.reels.tail_reel = st.reels.cur_reel = nullptr;
}

void REEL_Free_gpitags(EngineState& st) {
  for (GpiTag* t = st.reels.head_gpitag; t != nullptr;) {
    GpiTag* next = t->next;
    QUIL_FreeRecord(t);
    t = next;
  }
  st.reels.head_gpitag = st.reels.tail_gpitag = st.reels.cur_gpitag = nullptr;
}
