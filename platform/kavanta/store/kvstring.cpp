// Host strings and the string suite: capacities, cuts on character
// boundaries, numbered-placeholder templates, comparison and search.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/panels/corvan.h"

namespace kvh {
namespace {

// Implements the host's string suite over host strings, which are kv::core blocks with a reserve
// larger than their text so that edits can rewrite them in place. An editing entry copies the
// current text into a std::string and builds the result there. Added text is cut on UTF-8
// character boundaries (CutLength) to fit a capacity that counts the terminator, and the result is
// written back with Rewrite, which fails when it outgrows the block's reserve. FormatTemplate
// fills numbered placeholders from typed pointer arguments (NumberArg, IntArg), with timecodes
// taken from the rate table. Each suite entry runs its body through Guarded under its public name,
// and kStringSuite gathers them.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The longest prefix of at most `max_bytes` bytes that does not split a
// UTF-8 sequence.
std::size_t CutLength(std::string_view text, std::size_t max_bytes) {
  // Example: for "é" (two bytes, the second a continuation) with max_bytes 1, text[1] is a
  // continuation byte, so n steps back to 0 and nothing is kept.
  if (text.size() <= max_bytes) return text.size();
  std::size_t n = max_bytes;
  while (n > 0 && IsContinuation(static_cast<unsigned char>(text[n]))) --n;
  return n;
}

// Capacity counts bytes with the terminator; 0 (or less) means unbounded.
std::size_t TextRoom(int32_t capacity) {
  // Example: capacity 10 leaves 9 bytes of text; 0 or a negative capacity gives SIZE_MAX, so every
  // later cut keeps the whole text.
  return capacity <= 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(capacity) - 1;
}

// Rewrites a host string in place; 2 when the text does not fit its reserve.
int32_t Rewrite(char* s, std::string_view text) {
  // The new text and its terminator must fit the block's reserve. The block's size is then set to
  // the new length, so a later reader of the block sees the rewritten text rather than the old
  // one.
  if (text.size() + 1 > kv::core::BlockReserve(s)) return kQVErrMemory;
  std::memmove(s, text.data(), text.size());
  s[text.size()] = '\0';
  QVMemoryPtrSetSize(s, text.size() + 1);
  return kQVNoErr;
}

bool IsHostString(const char* s) { return kv::core::IsHostBlock(s); }

std::vector<std::size_t> CharStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsContinuation(static_cast<unsigned char>(text[i]))) starts.push_back(i);
  }
  return starts;
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Folds ASCII letters only; bytes of multi-byte characters compare unchanged.
unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// A null text compares as "". The answer is -1, 0 or 1 by unsigned byte order after any folding,
// and a shorter text sorts first because its terminator meets a nonzero byte.
int CompareText(const char* a, const char* b, bool ignore_case) {
  const auto* x = reinterpret_cast<const unsigned char*>(a == nullptr ? "" : a);
  const auto* y = reinterpret_cast<const unsigned char*>(b == nullptr ? "" : b);
  for (;; ++x, ++y) {
    const unsigned char cx = ignore_case ? Fold(*x) : *x;
    const unsigned char cy = ignore_case ? Fold(*y) : *y;
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx == 0) return 0;
  }
}

// ---------------------------------------------------------------------------
// Templates.

// Shortest decimal that reads back as the same value; integral values
// without a point.
std::string ShortestDecimal(double value, bool single) {
  // NaN and infinities have fixed spellings, since neither %.0f nor the round-trip loop below
  // would give a stable form for them.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // An integral value below 1e15 prints with no point or exponent, e.g. 42.0 gives "42".
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", value);
    return b;
  }
  char b[40];
  // This tries 1 to 17 significant digits until the text reads back to the same number. Example:
  // 0.1 reads back at precision 1 as "0.1". For a float argument the comparison is made in float,
  // so 0.1f also gives "0.1" rather than its longer double expansion.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(b, sizeof b, "%.*g", precision, value);
    const bool same = single ? std::strtof(b, nullptr) == static_cast<float>(value)
                             : std::strtod(b, nullptr) == value;
    if (same) break;
  }
  return b;
}

// A number read from a template argument by its pointee hint.
std::optional<double> NumberArg(const QVArg* a) {
  // a->number carries the pointee's type; any hint other than the three listed is read as a
  // double.
  if (a == nullptr || a->tag != kQVArgPointer || a->pointer == nullptr) return std::nullopt;
  switch (a->number) {
    case kQVTypeInt32:
      return *static_cast<const int32_t*>(a->pointer);
    case kQVTypeFloat32:
      return *static_cast<const float*>(a->pointer);
    case kQVTypeInt64:
      return static_cast<double>(*static_cast<const int64_t*>(a->pointer));
    case kQVTypeFloat64:
    default:
      return *static_cast<const double*>(a->pointer);
  }
}

std::optional<int32_t> IntArg(const QVArg* a) {
  if (a == nullptr || a->tag != kQVArgPointer || a->pointer == nullptr) return std::nullopt;
  // Floating arguments are truncated toward zero, and 64-bit integers are narrowed to 32 bits.
  if (a->number == kQVTypeFloat32 || a->number == kQVTypeFloat64) {
    return static_cast<int32_t>(*NumberArg(a));
  }
  if (a->number == kQVTypeInt64)
    return static_cast<int32_t>(*static_cast<const int64_t*>(a->pointer));
  return *static_cast<const int32_t*>(a->pointer);
}

struct RateRow {
  int32_t code;
  int32_t fps;  // counting rate
  bool drop;
};
// Each row gives the counting rate used for the digits and whether frame numbers are dropped. A
// drop-frame row prints ';' before the frames.
constexpr std::size_t kRateCount = 9;
// Rate codes of "tc" placeholders and QVStringFromTimecode.
constexpr std::array<RateRow, kRateCount> kRates = {{
    {15, 15, false},  // 15 fps
    {23, 24, false},  // 23.976 counted at 24
    {24, 24, false},  // 24
    {25, 25, false},  // 25
    {29, 30, true},   // 29.97 drop-frame
    {30, 30, false},  // 30 non-drop
    {59, 60, true},   // 59.94 drop-frame
    {60, 60, false},  // 60
    {61, 60, false},  // 59.94 counted non-drop at 60
}};

std::string Timecode(double frames, int32_t rate_code) {
  const RateRow* row = nullptr;
  for (const RateRow& r : kRates) {
    if (r.code == rate_code) row = &r;
  }
  const long long rounded = std::llround(frames);
  // An unknown rate code gives the rounded frame count as plain digits.
  if (row == nullptr) return std::to_string(rounded);
  std::string sign;
  long long f = rounded;
  if (f < 0) {
    sign = "-";
    f = -f;
  }
  const long long fps = row->fps;
  // Drop-frame numbering skips `dropped` labels at each minute except every tenth. Trace for
  // 29.97: per_minute 1798, per_ten 17982. For f 1800, tens is 0 and rest 1800, so f becomes 1802,
  // which prints 00:01:00;02. For f 17982, tens is 1, so f becomes 18000, which prints
  // 00:10:00;00.
  if (row->drop) {
    const long long dropped = fps == 60 ? 4 : 2;
    const long long per_minute = fps * 60 - dropped;
    const long long per_ten = per_minute * 10 + dropped;
    const long long tens = f / per_ten;
    const long long rest = f % per_ten;
    f += dropped * 9 * tens;
    if (rest > dropped) f += dropped * ((rest - dropped) / per_minute);
  }
  const long long ff = f % fps;
  const long long ss = (f / fps) % 60;
  const long long mm = (f / (fps * 60)) % 60;
  // Hours are not wrapped at 24, so a long count prints more than two hour digits.
  const long long hh = f / (fps * 3600);
  char b[48];
  std::snprintf(b, sizeof b, "%s%02lld:%02lld:%02lld%c%02lld", sign.c_str(), hh, mm, ss,
                row->drop ? ';' : ':', ff);
  return b;
}

// Placeholders take the form %NN followed by a kind, where NN is a two-digit argument index. The
// kinds are id (integer), is (an 's' unless the value is 1), dd (shortest decimal), tc (timecode,
// with the rate code read from argument NN+1) and s (text). "%%" gives '%'. A placeholder whose
// argument is missing or unreadable still consumes its characters but writes nothing. Example:
// "%00id file%00is" with 3 gives "3 files".
std::string FormatTemplate(const char* format, const QVArg* args, int32_t count) {
  std::string out;
  if (format == nullptr) return out;
  auto arg = [&](int n) -> const QVArg* {
    return (n >= 0 && n < count && args != nullptr) ? &args[n] : nullptr;
  };
  const std::string_view f(format);
  for (std::size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      out += f[i++];
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // The two digits and at least one kind character must follow the '%'; otherwise the '%' is
    // copied as plain text.
    if (i + 3 >= f.size() + 0 || !std::isdigit(static_cast<unsigned char>(f[i + 1])) ||
        !std::isdigit(static_cast<unsigned char>(f[i + 2]))) {
      out += f[i++];
      continue;
    }
    const int n = (f[i + 1] - '0') * 10 + (f[i + 2] - '0');
    const std::string_view kind = f.substr(i + 3);
    const QVArg* a = arg(n);
    if (kind.substr(0, 2) == "id") {
      // The value is truncated toward zero, so 2.9 prints 2.
      if (auto v = NumberArg(a)) out += std::to_string(static_cast<long long>(*v));
      i += 5;
    } else if (kind.substr(0, 2) == "is") {
      if (auto v = IntArg(a); v && *v != 1) out += 's';
      i += 5;
    } else if (kind.substr(0, 2) == "dd") {
      if (auto v = NumberArg(a)) out += ShortestDecimal(*v, a->number == kQVTypeFloat32);
      i += 5;
    } else if (kind.substr(0, 2) == "tc") {
      auto v = NumberArg(a);
      auto rate = IntArg(arg(n + 1));
      if (v) out += Timecode(*v, rate.value_or(0));
      i += 5;
    } else if (kind.substr(0, 1) == "s") {
      if (a != nullptr && a->tag != kQVArgInt && a->pointer != nullptr) {
        out += static_cast<const char*>(a->pointer);
      }
      i += 4;
    } else {
      // An unknown kind leaves the whole sequence as it stands, copied one character at a time.
      out += f[i++];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Suite entries.

char* StringCreate(int32_t capacity, const char* text) {
  return Guarded("QVStringCreate", [&] {
    // A negative capacity counts as 0, which reserves room sized from the text alone.
    return NewHostString(text == nullptr ? "" : text, capacity < 0 ? 0 : capacity);
  });
}

int32_t AppendCut(char* s, int32_t capacity, std::string_view add) {
  const std::string_view cur(s);
  const std::size_t room = TextRoom(capacity);
  // When the string already fills its room, nothing is appended and the answer is still success.
  if (cur.size() >= room) return kQVNoErr;
  std::string text(cur);
  // Example: capacity 8 leaves room 7, so with "abcde" already present at most 2 bytes of add are
  // kept, cut before any split character.
  text.append(add.substr(0, CutLength(add, room - cur.size())));
  return Rewrite(s, text);
}

int32_t StringAppend(char* s, int32_t capacity, const char* text) {
  return Guarded("QVStringAppend", [&] {
    if (!IsHostString(s)) return int32_t{kQVErrBadArgument};
    return AppendCut(s, capacity, text == nullptr ? "" : text);
  });
}

int32_t StringConcat(char* s, int32_t capacity, const QVArg* texts, int32_t count) {
  return Guarded("QVStringConcat", [&] {
    if (!IsHostString(s)) return int32_t{kQVErrBadArgument};
    for (int32_t i = 0; i < count; ++i) {
      // The list ends at count or at an integer argument of 0, whichever comes first. Texts
      // already appended stay when a later argument is refused.
      if (texts[i].tag == kQVArgInt && texts[i].number == 0) break;
      if (texts[i].tag != kQVArgText) return int32_t{kQVErrBadArgument};
      if (const int32_t err = AppendCut(s, capacity, static_cast<const char*>(texts[i].pointer))) {
        return err;
      }
    }
    return int32_t{kQVNoErr};
  });
}

int32_t StringInsert(const char* text, char* s, int32_t offset, int32_t capacity) {
  return Guarded("QVStringInsert", [&] {
    if (!IsHostString(s) || text == nullptr) return int32_t{kQVErrBadArgument};
    const std::string_view cur(s);
    // The offset is a byte offset and is not moved to a character boundary.
    if (offset < 0 || static_cast<std::size_t>(offset) > cur.size()) {
      return int32_t{kQVErrBadArgument};
    }
    const std::size_t room = TextRoom(capacity);
    if (cur.size() >= room) return int32_t{kQVNoErr};
    const std::string_view add(text);
    std::string out(cur.substr(0, static_cast<std::size_t>(offset)));
    // Only the inserted text is cut to the room left; the tail after the offset is kept whole.
    out.append(add.substr(0, CutLength(add, room - cur.size())));
    out.append(cur.substr(static_cast<std::size_t>(offset)));
    return Rewrite(s, out);
  });
}

int32_t StringDelete(char* s, int32_t offset, int32_t count) {
  return Guarded("QVStringDelete", [&] {
    if (!IsHostString(s)) return int32_t{kQVErrBadArgument};
    std::string text(s);
    // An offset equal to the length is accepted and deletes nothing. A count past the end is
    // clamped by erase, so it deletes through the end, the same as -1.
    if (offset < 0 || static_cast<std::size_t>(offset) > text.size() || count < -1) {
      return int32_t{kQVErrBadArgument};
    }
    text.erase(static_cast<std::size_t>(offset),
               count == -1 ? std::string::npos : static_cast<std::size_t>(count));
    return Rewrite(s, text);
  });
}

int32_t StringShorten(char* s, int32_t count, int32_t where, int32_t mark) {
  return Guarded("QVStringShorten", [&] {
    if (!IsHostString(s) || count < 0) return int32_t{kQVErrBadArgument};
    const std::string text(s);
    const std::vector<std::size_t> starts = CharStarts(text);
    const std::size_t n = starts.size();
    if (count == 0) return int32_t{kQVNoErr};
    // Dropping as many characters as the text holds, or more, empties it.
    if (static_cast<std::size_t>(count) >= n) return Rewrite(s, "");
    // Counts are in characters. When marked, the ellipsis takes one character of the room.
    // Example: "abcdefgh" with count 3, mark set and where 1 gives keep 4, split 2 and 2, so the
    // result is "ab…gh". With any other `where`, the result is "abcd…".
    const std::size_t keep = n - static_cast<std::size_t>(count) - (mark != 0 ? 1 : 0);
    const std::size_t head = where == 1 ? (keep + 1) / 2 : keep;
    const std::size_t tail = keep - head;
    auto byte_at = [&](std::size_t ch) { return ch >= n ? text.size() : starts[ch]; };
    std::string out = text.substr(0, byte_at(head));
    if (mark != 0) out += "\xE2\x80\xA6";
    out += text.substr(byte_at(n - tail));
    return Rewrite(s, out);
  });
}

int32_t StringGetLength(const char* s) {
  return Guarded("QVStringGetLength",
                 [&] { return s == nullptr ? int32_t{-1} : static_cast<int32_t>(std::strlen(s)); });
}

int32_t StringGetCharCount(const char* s) {
  return Guarded("QVStringGetCharCount", [&] {
    // Counts lead bytes and ASCII bytes, so a malformed sequence still counts once per
    // non-continuation byte.
    return s == nullptr ? int32_t{0} : static_cast<int32_t>(CharStarts(s).size());
  });
}

int32_t StringCopyToBuffer(const char* source, char* destination, int32_t n) {
  return Guarded("QVStringCopyToBuffer", [&] {
    if (destination == nullptr || n < 0) return int32_t{kQVErrBadArgument};
    const std::string_view text(source == nullptr ? "" : source);
    // n bounds the text bytes, and the terminator is written after them, so destination must hold
    // n + 1 bytes.
    const std::size_t len = CutLength(text, static_cast<std::size_t>(n));
    std::memcpy(destination, text.data(), len);
    destination[len] = '\0';
    return int32_t{kQVNoErr};
  });
}

int32_t StringCopyToPascal(const char* s, int32_t size, unsigned char* field) {
  return Guarded("QVStringCopyToPascal", [&] {
    if (field == nullptr || size < 1) return int32_t{kQVErrBadArgument};
    const std::string_view text(s == nullptr ? "" : s);
    // The length prefix is one byte, so the text is also capped at 255 bytes whatever size allows.
    const std::size_t max = std::min<std::size_t>(static_cast<std::size_t>(size) - 1, 255);
    field[0] = 0;
    // A text that does not fit is refused rather than cut; field[0] has already been set to 0, so
    // the field reads as empty.
    if (text.size() > max) return int32_t{kQVErrTextTooLong};
    field[0] = static_cast<unsigned char>(text.size());
    std::memcpy(field + 1, text.data(), text.size());
    return int32_t{kQVNoErr};
  });
}

int32_t StringCompare(const char* a, const char* b, int32_t ignore_case) {
  return Guarded("QVStringCompare", [&] { return int32_t{CompareText(a, b, ignore_case != 0)}; });
}

int32_t StringCollate(const char* a, const char* b, int32_t) {
  // The third argument is ignored. CompareText already answers -1, 0 or 1, so Sign leaves that
  // answer unchanged.
  return Guarded("QVStringCollate", [&] { return int32_t{Sign(CompareText(a, b, true))}; });
}

int32_t StringSearch(const char* text, const char* pattern, int32_t ignore_case, int32_t* length) {
  return Guarded("QVStringSearch", [&] {
    // The pattern's byte length is reported even when there is no match.
    if (length != nullptr)
      *length = pattern == nullptr ? 0 : static_cast<int32_t>(std::strlen(pattern));
    if (text == nullptr || pattern == nullptr || *pattern == '\0') return int32_t{0};
    const std::size_t tl = std::strlen(text);
    const std::size_t pl = std::strlen(pattern);
    for (std::size_t i = 0; i + pl <= tl; ++i) {
      std::size_t k = 0;
      while (k < pl) {
        const auto x = static_cast<unsigned char>(text[i + k]);
        const auto y = static_cast<unsigned char>(pattern[k]);
        if ((ignore_case != 0 ? Fold(x) : x) != (ignore_case != 0 ? Fold(y) : y)) break;
        ++k;
      }
      // Example: "Hello" searched for "LL" with ignore_case set matches at byte 2 and answers 3.
      if (k == pl) return static_cast<int32_t>(i + 1);
    }
    return int32_t{0};
  });
}

const char* StringFindText(const char* text, const char* pattern) {
  return Guarded("QVStringFindText", [&]() -> const char* {
    if (text == nullptr || pattern == nullptr) return nullptr;
    // Case-sensitive; the answer points into text, not into a new string.
    return std::strstr(text, pattern);
  });
}

char* StringFormat(int32_t capacity, const char* format, const QVArg* args, int32_t count) {
  return Guarded("QVStringFormat", [&]() -> char* {
    if (format == nullptr) return nullptr;
    return NewHostString(FormatTemplate(format, args, count), capacity < 0 ? 0 : capacity);
  });
}

int32_t StringFormatInto(char* buffer, int32_t n, const char* format, const QVArg* args,
                         int32_t count) {
  return Guarded("QVStringFormatInto", [&] {
    if (buffer == nullptr || format == nullptr || n < 0) return int32_t{kQVErrBadArgument};
    const std::string text = FormatTemplate(format, args, count);
    // As with CopyToBuffer, buffer must hold n + 1 bytes. The answer 1 tells the caller that the
    // formatted text was cut.
    const std::size_t len = CutLength(text, static_cast<std::size_t>(n));
    std::memcpy(buffer, text.data(), len);
    buffer[len] = '\0';
    return int32_t{len < text.size() ? 1 : 0};
  });
}

int32_t StringPrepareText(char* s) {
  return Guarded("QVStringPrepareText", [&] {
    if (s == nullptr) return int32_t{kQVErrBadArgument};
    std::string out;
    for (const char* p = s; *p != '\0'; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == 0x7F) {
        out += ' ';
      } else if (c >= 0x80) {
        // Each non-ASCII character collapses to one '?': its lead byte gives the mark and its
        // continuation bytes are dropped. A stray continuation byte disappears.
        if (!IsContinuation(c)) out += '?';
      } else {
        out += static_cast<char>(c);
      }
    }
    // The text only shrinks, so an in-place rewrite always fits.
    std::memcpy(s, out.c_str(), out.size() + 1);
    // Only a host block has a size to update; any other buffer is just rewritten and keeps its
    // terminator.
    if (IsHostString(s)) QVMemoryPtrSetSize(s, out.size() + 1);
    return int32_t{kQVNoErr};
  });
}

const char* StringGetLineEnding() {
  return Guarded("QVStringGetLineEnding", []() -> const char* { return "\n"; });
}

int32_t StringFromTimecode(double frames, int32_t rate_code, char* buffer, int32_t) {
  return Guarded("QVStringFromTimecode", [&] {
    if (buffer == nullptr) return int32_t{kQVErrBadArgument};
    const std::string text = Timecode(frames, rate_code);
    // The result is kept to the 11 characters of "HH:MM:SS:FF". A sign, more hour digits or a
    // plain frame count beyond that are cut, and buffer needs 12 bytes.
    const std::size_t len = std::min<std::size_t>(text.size(), 11);
    std::memcpy(buffer, text.data(), len);
    buffer[len] = '\0';
    return int32_t{kQVNoErr};
  });
}

int32_t FileNameMakeLegal(char* s) {
  return Guarded("QVFileNameMakeLegal", [&] {
    if (s == nullptr) return int32_t{kQVErrBadArgument};
    std::string text(s);
    for (char& c : text) {
      const auto u = static_cast<unsigned char>(c);
      // Example: ".a/b" becomes "_a-b" after the next step turns the leading '.' into '_'.
      if (c == '/' || c == ':' || u < 0x20 || u == 0x7F) c = '-';
    }
    if (!text.empty() && text[0] == '.') text[0] = '_';
    // Names are capped at 255 bytes, cut before any split character.
    text.resize(CutLength(text, 255));
    std::memcpy(s, text.c_str(), text.size() + 1);
    if (IsHostString(s)) QVMemoryPtrSetSize(s, text.size() + 1);
    return int32_t{kQVNoErr};
  });
}

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or values past
// U+10FFFF.
bool IsWellFormedUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    uint32_t v = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      v = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      v = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      v = c & 0x07u;
    } else {
      return false;
    }
    // This catches a sequence whose continuation bytes run past the end of the text.
    if (i + n >= text.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0u) != 0x80u) return false;
      v = (v << 6) | (d & 0x3Fu);
    }
    // Overlong three- and four-byte forms are caught by their decoded value. Example: E0 80 80
    // decodes to 0, which is below 0x800, and ED A0 80 decodes to the surrogate D800; both are
    // refused.
    if ((n == 2 && v < 0x800) || (n == 3 && v < 0x10000) || v > 0x10FFFF ||
        (v >= 0xD800 && v <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

CorvanString* StringToCorvanString(const char* s) {
  return Guarded("QVStringToCorvanString", [&]() -> CorvanString* {
    if (s == nullptr || !IsWellFormedUtf8(s)) return nullptr;
    // The platform string is allocated with new and handed to the caller.
    return new CorvanString{s};
  });
}

}  // namespace

char* NewHostString(std::string_view text, size_t capacity) {
  // A capacity of 0 keeps the whole text; otherwise the text is cut to capacity - 1 bytes on a
  // character boundary.
  const std::size_t len = CutLength(text, capacity == 0 ? text.size() : capacity - 1);
  // Example: "abc" with capacity 0 gives a 4-byte block reserving 7 bytes. "abcdef" with capacity
  // 5 keeps "abcd" and reserves 9 bytes, so appends can later grow in place.
  const std::size_t reserve = std::max(len * 2 + 1, capacity);
  auto* s = static_cast<char*>(kv::core::CreateReservedBlock(len + 1, reserve, nullptr));
  if (s == nullptr) return nullptr;
  std::memcpy(s, text.data(), len);
  s[len] = '\0';
  return s;
}

char* StringFromCorvanString(const CorvanString* text) {
  return Guarded("QVStringFromCorvanString",
                 [&]() -> char* { return text == nullptr ? nullptr : NewHostString(text->text); });
}

int32_t StringToUniFileName(const char* s, QVUniName* name) {
  return Guarded("QVStringToUniFileName", [&] {
    if (s == nullptr || name == nullptr) return int32_t{kQVErrBadArgument};
    const std::string text(s);
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      // Counts UTF-16 units: a four-byte sequence needs a surrogate pair (two units), and every
      // other character needs one. Example: "a" followed by an emoji counts 3.
      if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    if (units > kv::files::kLongNameMax) return int32_t{kQVErrTextTooLong};
    QVFileSpec scratch{};
    // An empty name is answered directly with length 0 and is never passed to SetSpecName.
    if (text.empty()) {
      name->length = 0;
      return int32_t{kQVNoErr};
    }
    if (const int32_t err = kv::files::SetSpecName(&scratch, text, true)) return err;
    *name = scratch.name;
    return int32_t{kQVNoErr};
  });
}

// C++ designated initializers must follow the declaration order of QVStringSuite's members, so any
// new slot belongs in its declared place.
const QVStringSuite kStringSuite = {
    .structSize = sizeof(QVStringSuite),
    // A new host string reserving capacity bytes.
    .Create = StringCreate,
    // Cut on a character boundary at capacity.
    .Append = StringAppend,
    // The texts in turn, cut on a character boundary at capacity.
    .Concat = StringConcat,
    // At a byte offset, cut on a character boundary at capacity.
    .Insert = StringInsert,
    // Count bytes from offset, -1 to the end.
    .Delete = StringDelete,
    // Drops count characters at the end or the middle, marked with an ellipsis.
    .Shorten = StringShorten,
    // Bytes, without the terminator.
    .GetLength = StringGetLength,
    // Characters, not bytes.
    .GetCharCount = StringGetCharCount,
    // At most n bytes, cut on a character boundary, always terminated.
    .CopyToBuffer = StringCopyToBuffer,
    // Length-prefixed; 225 when the text does not fit.
    .CopyToPascal = StringCopyToPascal,
    // The order of two texts, optionally ignoring case.
    .Compare = StringCompare,
    // -1, 0 or 1, ignoring case.
    .Collate = StringCollate,
    // 1-based byte position of the first match, 0 when none.
    .Search = StringSearch,
    // The first match or none.
    .FindText = StringFindText,
    // Numbered placeholders filled into a new host string.
    .Format = StringFormat,
    // Into a caller's buffer of n bytes; 1 when the text was cut.
    .FormatInto = StringFormatInto,
    // Control characters become blanks, broken sequences "?".
    .PrepareText = StringPrepareText,
    // A line feed on this platform.
    .GetLineEnding = StringGetLineEnding,
    // "HH:MM:SS:FF" of a frame count at a rate code.
    .FromTimecode = StringFromTimecode,
    // Path separators and control characters become "-".
    .FileNameMakeLegal = FileNameMakeLegal,
    // The platform string's text as a new host string.
    .FromCorvanString = StringFromCorvanString,
    // UTF-16, at most 255 units.
    .ToUniFileName = StringToUniFileName,
    // A new platform string of the same text; none for text that is not UTF-8.
    .ToCorvanString = StringToCorvanString,
};

}  // namespace kvh
