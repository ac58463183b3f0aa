// Note attributes of the import: every note line that says something about an
// item becomes a NoteAttribute kept in an ordered list of its kind, and the
// small text and timecode helpers that reading the notes shares.
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

#include "edl/plugin/import_private.h"

namespace {

int32_t Order(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
int32_t Order(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

int32_t WhoThenRole(const NoteAttribute* a, const NoteAttribute* b) {
  if (const int32_t c = Order(int64_t{a->who}, int64_t{b->who})) return c;
  return Order(int64_t{a->role}, int64_t{b->role});
}

// Where each attribute kind is kept and in which order.
struct AttributeKind {
  std::size_t field;  // offset of the list in EventNoteAttributes
  int32_t capacity;
  QVCompareProc compare;
};

constexpr std::array<AttributeKind, 7> kAttributeKinds{{
    // 0: clip names
    {offsetof(EventNoteAttributes, names), 2, NoteAttributeCompareProc},
    // 1: comments
    {offsetof(EventNoteAttributes, comments), 1, NoteAttributeCompareProc},
    // 2: video levels
    {offsetof(EventNoteAttributes, video_levels), 2, NoteLevelCompareProc},
    // 3: audio levels
    {offsetof(EventNoteAttributes, audio_levels), 2, NoteLevelCompareProc},
    // 4: named transition effects: the import context's list, insertion order
    {0, 20, nullptr},
    // 5: source kinds
    {offsetof(EventNoteAttributes, source_kinds), 2, NoteSourceKindCompareProc},
    // 6: extra
    {offsetof(EventNoteAttributes, extra), 2, NoteAttributeCompareProc},
}};

QVPtrList** ListOfKind(EventNoteAttributes* attributes, std::size_t field) {
  return reinterpret_cast<QVPtrList**>(reinterpret_cast<char*>(attributes) + field);
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

NoteAttribute* NewNoteAttribute() {
  return static_cast<NoteAttribute*>(
      QVMemoryPtrCreate(sizeof(NoteAttribute), NoteAttributeDispose, 1, 0, -1));
}

void NoteAttributeDispose(void* block) {
  auto* record = static_cast<NoteAttribute*>(block);
  if (record == nullptr) return;
  QVMemoryPtrRelease(record->value);
  record->value = nullptr;
}

void NotedTransitionDispose(void* block) {
  auto* transition = static_cast<NotedTransition*>(block);
  if (transition == nullptr) return;
  QVMemoryPtrRelease(transition->effect_name);
  transition->effect_name = nullptr;
}

void ReleaseEventNoteAttributes(void* block) {
  auto* attributes = static_cast<EventNoteAttributes*>(block);
  if (attributes == nullptr) return;
  // The extra list goes too: AddItemAttribute makes it like the others, so
  // nothing else would ever release it.
  QVPtrList** lists[] = {&attributes->names,        &attributes->comments,
                         &attributes->video_levels, &attributes->audio_levels,
                         &attributes->source_kinds, &attributes->extra};
  for (QVPtrList** list : lists) {
    QVMemoryPtrRelease(*list);
    *list = nullptr;
  }
}

int32_t NoteAttributeCompareProc(const void* a, const void* b, void*) {
  return WhoThenRole(static_cast<const NoteAttribute*>(a), static_cast<const NoteAttribute*>(b));
}

int32_t NoteLevelCompareProc(const void* a, const void* b, void*) {
  const auto* x = static_cast<const NoteAttribute*>(a);
  const auto* y = static_cast<const NoteAttribute*>(b);
  if (const int32_t c = WhoThenRole(x, y)) return c;
  const auto* kx = static_cast<const LevelKeyframe*>(x->value);
  const auto* ky = static_cast<const LevelKeyframe*>(y->value);
  if (kx == nullptr || ky == nullptr) return kx == ky ? 0 : (kx == nullptr ? -1 : 1);
  if (const int32_t c = Order(kx->time, ky->time)) return c;
  return Order(static_cast<double>(kx->level), static_cast<double>(ky->level));
}

int32_t NoteSourceKindCompareProc(const void* a, const void* b, void*) {
  const auto* x = static_cast<const NoteAttribute*>(a);
  const auto* y = static_cast<const NoteAttribute*>(b);
  if (const int32_t c = WhoThenRole(x, y)) return c;
  const auto* vx = static_cast<const int32_t*>(x->value);
  const auto* vy = static_cast<const int32_t*>(y->value);
  if (vx == nullptr || vy == nullptr) return 0;
  return *vx < *vy ? -1 : 0;
}

int32_t CollateCompareProc(const void* a, const void* b, void*) {
  return QVStringCollate(static_cast<const char*>(a), static_cast<const char*>(b), 1);
}

int32_t AddItemAttribute(ImportContext* context, EventNoteAttributes* attributes,
                         NoteAttribute* record, int32_t kind) {
  if (record == nullptr || kind < 0 || kind >= static_cast<int32_t>(kAttributeKinds.size())) {
    return kQVErrBadArgument;
  }
  const AttributeKind& k = kAttributeKinds[static_cast<std::size_t>(kind)];
  if (kind == kAttrTransition) {
    if (context == nullptr) return kQVErrBadArgument;
    if (context->transitions == nullptr) {
      context->transitions = QVPtrListCreateSorted(k.capacity, nullptr, nullptr);
      if (context->transitions == nullptr) return kQVErrMemory;
    }
    // Appended: the transitions are placed in the order they were noted.
    return QVPtrListInsertAt(context->transitions, record, -1) != 0 ? kQVNoErr : kQVErrMemory;
  }
  if (attributes == nullptr) return kQVErrBadArgument;
  QVPtrList** list = ListOfKind(attributes, k.field);
  if (*list == nullptr) {
    *list = QVPtrListCreateSorted(k.capacity, k.compare, nullptr);
    if (*list == nullptr) return kQVErrMemory;
  }
  return QVPtrListInsertSorted(*list, record) == kQVNoErr ? kQVNoErr : kQVErrMemory;
}

namespace {

bool IsNoteBlank(char c) { return c == ' ' || c == '\t'; }

bool SameLetter(char a, char b) {
  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

// The characters of line from `at` that the keyword spans, or -1 when it does
// not stand there (the rules of FindNoteKeyword).
int32_t KeywordSpan(const char* line, std::size_t at, std::string_view keyword) {
  std::size_t k = 0;
  std::size_t i = at;
  // A leading "* " matches the asterisk with any blanks after it, none included.
  if (keyword.size() >= 2 && keyword[0] == '*' && keyword[1] == ' ') {
    if (line[i] != '*') return -1;
    ++i;
    while (IsNoteBlank(line[i])) ++i;
    k = 2;
  }
  // The keyword's trailing blanks match any run of blanks; none too after a
  // ":", which lists of other systems write without one before the value.
  std::size_t last = keyword.size();
  while (last > k && IsNoteBlank(keyword[last - 1])) --last;
  for (; k < last; ++k, ++i) {
    if (line[i] == '\0' || !SameLetter(line[i], keyword[k])) return -1;
  }
  if (last < keyword.size()) {
    const std::size_t blanks = i;
    while (IsNoteBlank(line[i])) ++i;
    if (i == blanks && (last == 0 || keyword[last - 1] != ':')) return -1;
  }
  return static_cast<int32_t>(i - at);
}

}  // namespace

int32_t FindNoteKeyword(const char* line, const char* keyword, int32_t* length) {
  if (length != nullptr) *length = 0;
  if (line == nullptr || keyword == nullptr || keyword[0] == '\0') return 0;
  for (std::size_t at = 0; line[at] != '\0'; ++at) {
    const int32_t span = KeywordSpan(line, at, keyword);
    if (span < 0) continue;
    if (length != nullptr) *length = span;
    return static_cast<int32_t>(at + 1);
  }
  return 0;
}

void TrimLeadingSpaces(char* text) {
  if (text == nullptr) return;
  std::size_t n = 0;
  while (text[n] == ' ') ++n;
  if (n > 0) std::memmove(text, text + n, std::strlen(text + n) + 1);
}

void TrimNoteText(char* text) {
  if (text == nullptr) return;
  TrimLeadingSpaces(text);
  std::size_t end = std::strlen(text);
  bool hadCr = false;
  bool hadLf = false;
  while (end > 0 && (text[end - 1] == ' ' || IsLineEnd(text[end - 1]))) {
    hadCr = hadCr || text[end - 1] == '\r';
    hadLf = hadLf || text[end - 1] == '\n';
    --end;
  }
  // The removed characters leave room for the line end put back.
  if (hadCr) text[end++] = '\r';
  if (hadLf) text[end++] = '\n';
  text[end] = '\0';
}

int32_t ParseTimecodeText(const char* text, const QVTimeValue* rate, double* frames) {
  if (frames == nullptr) return kQVErrBadArgument;
  *frames = 0.0;
  if (text == nullptr || rate == nullptr) return kQVErrBadArgument;
  int32_t fps = 0;
  int32_t drop = 0;
  switch (rate->base) {
    case 24:
    case 2398:
      fps = 24;
      break;
    case 25:
      fps = 25;
      break;
    case 30:
    case 2997:
      fps = 30;
      drop = rate->drop != 0 ? 1 : 0;
      break;
    case 60:
      fps = 60;
      break;
    case 5994:
      fps = 60;
      drop = rate->drop != 0 ? 1 : 0;
      break;
    default:
      break;
  }
  int32_t semicolon = 0;
  return QVTimecodeTextToFrames(text, frames, fps, drop, -1, 0, &semicolon);
}
