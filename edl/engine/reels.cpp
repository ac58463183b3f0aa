// Reel names, reel labels and GPI tags.
#include "edl/engine/reels.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "edl/engine/engine_private.h"
#include "edl/engine/formats/formats.h"

ReelBitmap* reel_bitmap = nullptr;
int16_t reel_labels_exhausted = 0;
ReelLabel* head_reel = nullptr;
ReelLabel* tail_reel = nullptr;
ReelLabel* cur_reel = nullptr;
char newreel_str[12];
char* reel_list[REEL_LIST_SIZE];
char changed_reels[REEL_LIST_SIZE][9];
GpiTag* head_gpitag = nullptr;
GpiTag* tail_gpitag = nullptr;
GpiTag* cur_gpitag = nullptr;

namespace {

// Names of the black and auxiliary sources as the formats spell them; a name
// that is a leading part of one of them is such a source.
constexpr std::size_t kAxOrBlCount = 9;
constexpr std::array<std::string_view, kAxOrBlCount> kAxOrBlNames = {{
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
constexpr std::array<std::string_view, kUnlabelledCount> kUnlabelledNames = {{
    "BL",     // black
    "BLK",    // black
    "BLACK",  // black
    "AX",     // auxiliary
    "AUX",    // auxiliary
}};

// The names a preread reel goes by.
constexpr std::size_t kPrereadCount = 4;
constexpr std::array<std::string_view, kPrereadCount> kPrereadNames = {{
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

bool IsLeadingPartOf(std::string_view name, std::string_view of) {
  return name.size() <= of.size() && of.substr(0, name.size()) == name;
}

template <std::size_t N>
bool IsLeadingPartOfAny(const char* name, const std::array<std::string_view, N>& names) {
  const std::string_view n(name);
  for (std::string_view candidate : names) {
    if (IsLeadingPartOf(n, candidate)) return true;
  }
  return false;
}

const ReelField& TargetReelField() { return *CVT_Handlers(outedltype).reel_field; }

const char* FormatLabel(int16_t number) {
  const int digits = TargetReelField().label_digits;
  std::snprintf(newreel_str, sizeof newreel_str, "%-*.*i", digits, digits, number);
  return newreel_str;
}

void MarkNumericReel(const char* reel) {
  const int32_t n = NumericValue(reel);
  if (n >= 1 && n <= REEL_MAX_NUMBER) UTIL_Set_reel_bitmap(static_cast<int16_t>(n));
}

// Adds name to reel_list unless an equal name is there; answers the count.
int Gather(char* name, int count) {
  if (count >= REEL_LIST_SIZE) return count;
  UTIL_Trim_headtail_blanks(name);
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(reel_list[i], name) == 0) return count;
  }
  reel_list[count] = name;
  return count + 1;
}

bool SameText(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Bitmap
// ---------------------------------------------------------------------------
void UTIL_Clear_reel_bitmap() {
  if (reel_bitmap != nullptr) {
    std::memset(reel_bitmap->bits, 0, sizeof reel_bitmap->bits);
    return;
  }
  reel_bitmap = QUIL_NewRecordOrExit<ReelBitmap>();
}

void UTIL_Set_reel_bitmap(int16_t n) {
  if (reel_bitmap == nullptr || n < 1 || n > REEL_MAX_NUMBER) return;
  reel_bitmap->bits[(n - 1) / 8] |= static_cast<uint8_t>(0x80u >> ((n - 1) % 8));
}

int UTIL_Reel_number_in_use(int32_t n) {
  if (reel_bitmap == nullptr || n < 1 || n > REEL_MAX_NUMBER) return 0;
  return (reel_bitmap->bits[(n - 1) / 8] & (0x80u >> ((n - 1) % 8))) != 0 ? 1 : 0;
}

int UTIL_Rebuild_reel_bitmap(const Edl* title) {
  REEL_Free_labels();
  const bool made = reel_bitmap == nullptr;
  UTIL_Clear_reel_bitmap();
  if (title == nullptr) return made ? 1 : 0;
  for (const Edl* e = title->next; e != nullptr; e = e->next) {
    MarkNumericReel(e->reel_a);
    MarkNumericReel(e->reel_b);
    if (e->ext == nullptr) continue;
    for (const dtdata* d = e->ext->dtdata_head; d != nullptr; d = d->next) MarkNumericReel(d->reel);
    for (const slave* s = e->ext->slave_head; s != nullptr; s = s->next) MarkNumericReel(s->reel);
  }
  return made ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Labels
// ---------------------------------------------------------------------------
ReelLabel* Add_newreel() {
  ReelLabel* r = QUIL_NewRecordOrExit<ReelLabel>();
  if (tail_reel == nullptr) {
    head_reel = r;
  } else {
    tail_reel->next = r;
  }
  tail_reel = r;
  return r;
}

int32_t UTIL_PreviouslyAssignedLabel(const char* name) {
  if (name == nullptr) return 0;
  if (std::strlen(name) >= sizeof(ReelLabel::name)) return 0;  // no label can hold it
  for (ReelLabel* r = head_reel; r != nullptr; r = r->next) {
    if (SameText(r->name, name)) {
      cur_reel = r;
      return 1;
    }
  }
  return 0;
}

const char* UTIL_Assign_reel(const char* name) {
  if (name == nullptr) return "";
  if (IsLeadingPartOfAny(name, kUnlabelledNames)) return name;
  if (UTIL_PreviouslyAssignedLabel(name)) return FormatLabel(cur_reel->number);
  // A name too long for a label record would be cut and could then share a
  // label with another name: it is written as it is.
  if (std::strlen(name) >= sizeof(ReelLabel::name)) return name;
  if (reel_bitmap == nullptr) UTIL_Clear_reel_bitmap();
  const int32_t limit = TargetReelField().label_limit;
  for (int32_t n = 1; n <= limit; ++n) {
    if (UTIL_Reel_number_in_use(n)) continue;
    UTIL_Set_reel_bitmap(static_cast<int16_t>(n));
    ReelLabel* r = Add_newreel();
    QUIL_Copy(r->name, name);
    r->number = static_cast<int16_t>(n);
    cur_reel = r;
    return FormatLabel(r->number);
  }
  reel_labels_exhausted = 1;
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
  const std::string_view n(name);
  for (const char* candidate : names) {
    if (IsLeadingPartOf(n, candidate)) return true;
  }
  return false;
}

bool REEL_Is_preread(const char* name) { return IsLeadingPartOfAny(name, kPrereadNames); }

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

int32_t UTIL_Validate_reel_label(const char* name) {
  if (name == nullptr) return 0;
  if (cur_rec != nullptr && cur_rec == head_rec) return 1;
  return TargetReelField().carries(name);
}

void REEL_Clear_event_reels() {
  std::memset(reel_list, 0, sizeof reel_list);
  std::memset(changed_reels, 0, sizeof changed_reels);
}

void UTIL_Log_incompatible_reel_labels() {
  Edl* e = cur_rec;
  if (e == nullptr || e == head_rec) return;
  int count = 0;
  count = Gather(e->reel_a, count);
  if (e->reel_b[0] != '\0') count = Gather(e->reel_b, count);
  if (e->ext != nullptr) {
    for (dtdata* d = e->ext->dtdata_head; d != nullptr; d = d->next) count = Gather(d->reel, count);
    for (slave* s = e->ext->slave_head; s != nullptr; s = s->next) count = Gather(s->reel, count);
  }
  int changed = 0;
  for (int i = 0; i < count; ++i) {
    if (UTIL_Validate_reel_label(reel_list[i])) continue;
    QUIL_Copy(changed_reels[changed], reel_list[i]);
    ++changed;
  }
}

void UTIL_Reel_conversion_ck() {
  if (outfile == nullptr) return;
  const int indent = CVT_Handlers(outedltype).line->note_column;
  const int digits = TargetReelField().label_digits;
  for (int i = 0; i < REEL_LIST_SIZE && changed_reels[i][0] != '\0'; ++i) {
    if (!UTIL_PreviouslyAssignedLabel(changed_reels[i])) continue;
    char line[96];
    std::snprintf(line, sizeof line,
                  "%*s** REEL REPLACEMENT: %*.*i  IS USED TO REPRESENT: %8s.\r\n", indent, "",
                  digits + 1, digits, cur_reel->number, cur_reel->name);
    // Written like the event text: Sony lines carry parity and their own
    // line ends.
    IO_Put_text(outfile, line, static_cast<int32_t>(std::strlen(line)), outedltype);
  }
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
void RefuseReel(const Edl* e, const char* why, const char* reel) {
  char text[96];
  std::snprintf(text, sizeof text, "REEL %.8s %s", reel, why);
  ERR_Refuse_event(e, text);
}

}  // namespace

int32_t UTIL_DupeReelConflictCheck(Edl* title) {
  if (title == nullptr) return 0;
  for (Edl* e = title->next; e != nullptr; e = e->next) {
    const bool split = e->trans_type == EDL_AUDIO_SPLIT || e->trans_type == EDL_VIDEO_SPLIT;
    if (SameText(e->reel_a, e->reel_b) && !split && !UTIL_IsAxOrBl(e->reel_a)) {
      errnum = QERR_NONSTANDARD;
      RefuseReel(e, "ON BOTH SIDES OF THE TRANSITION", e->reel_a);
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
        errnum = QERR_NONSTANDARD;
        RefuseReel(e, "USED TWICE IN THE EVENT", s->reel);
        return -1;
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// GPI tags
// ---------------------------------------------------------------------------
GpiTag* Add_gpitag() {
  GpiTag* t = QUIL_NewRecordOrExit<GpiTag>();
  if (tail_gpitag == nullptr) {
    head_gpitag = t;
  } else {
    tail_gpitag->next = t;
  }
  tail_gpitag = t;
  return t;
}

int32_t Check_for_gpitag(const char* tag) {
  if (tag == nullptr) return 0;
  const std::size_t n = std::strlen(tag);
  for (GpiTag* t = head_gpitag; t != nullptr; t = t->next) {
    if (std::strncmp(t->tag, tag, n) == 0) {
      cur_gpitag = t;
      return 1;
    }
  }
  return 0;
}

const char* UTIL_Assign_gpitag(const char* tag) {
  if (tag == nullptr) return "";
  if (Check_for_gpitag(tag)) return cur_gpitag->text;
  GpiTag* t = Add_gpitag();
  QUIL_Copy(t->tag, tag);
  QUIL_Copy(t->text, tag);
  cur_gpitag = t;
  return t->text;
}

// ---------------------------------------------------------------------------
// Release and reset
// ---------------------------------------------------------------------------
void REEL_Free_bitmap() {
  QUIL_FreeRecord(reel_bitmap);
  reel_bitmap = nullptr;
}

void REEL_Free_labels() {
  for (ReelLabel* r = head_reel; r != nullptr;) {
    ReelLabel* next = r->next;
    QUIL_FreeRecord(r);
    r = next;
  }
  head_reel = tail_reel = cur_reel = nullptr;
}

void REEL_Free_gpitags() {
  for (GpiTag* t = head_gpitag; t != nullptr;) {
    GpiTag* next = t->next;
    QUIL_FreeRecord(t);
    t = next;
  }
  head_gpitag = tail_gpitag = cur_gpitag = nullptr;
}

void REEL_ResetState() {
  REEL_Free_bitmap();
  REEL_Free_labels();
  REEL_Free_gpitags();
  std::memset(newreel_str, 0, sizeof newreel_str);
  REEL_Clear_event_reels();
}
