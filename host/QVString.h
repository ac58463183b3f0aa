// The string suite (gStringLib). A host string is a host memory block holding
// UTF-8 text and a NUL; its pointer is the text. Capacities count bytes with
// the terminator (0: as the text needs); buffer sizes of QVStringCopyToBuffer
// and QVStringFormatInto count characters, the buffer holding n + 1 bytes.
#ifndef KAVANTA_HOST_QVSTRING_H
#define KAVANTA_HOST_QVSTRING_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// The platform's string object (platform/panels/corvan.h); opaque here.
struct CorvanString;

typedef struct QVStringSuite {
  uint32_t structSize;
  char* (*Create)(int32_t capacity, const char* text);
  int32_t (*Append)(char* s, int32_t capacity, const char* text);
  int32_t (*Concat)(char* s, int32_t capacity, const QVArg* texts, int32_t count);
  int32_t (*Insert)(const char* text, char* s, int32_t offset, int32_t capacity);
  int32_t (*Delete)(char* s, int32_t offset, int32_t count);
  int32_t (*Shorten)(char* s, int32_t count, int32_t where, int32_t mark);
  int32_t (*GetLength)(const char* s);
  int32_t (*GetCharCount)(const char* s);
  int32_t (*CopyToBuffer)(const char* source, char* destination, int32_t n);
  int32_t (*CopyToPascal)(const char* s, int32_t size, unsigned char* field);
  int32_t (*Compare)(const char* left, const char* right, int32_t ignoreCase);
  int32_t (*Collate)(const char* left, const char* right, int32_t flags);
  int32_t (*Search)(const char* text, const char* pattern, int32_t ignoreCase, int32_t* length);
  const char* (*FindText)(const char* text, const char* pattern);
  char* (*Format)(int32_t capacity, const char* format, const QVArg* args, int32_t count);
  int32_t (*FormatInto)(char* buffer, int32_t n, const char* format, const QVArg* args,
                        int32_t count);
  int32_t (*PrepareText)(char* s);
  const char* (*GetLineEnding)(void);
  int32_t (*FromTimecode)(double frames, int32_t rateCode, char* buffer, int32_t flags);
  int32_t (*FileNameMakeLegal)(char* s);
  char* (*FromCorvanString)(const struct CorvanString* text);
  int32_t (*ToUniFileName)(const char* s, QVUniName* name);
  struct CorvanString* (*ToCorvanString)(const char* s);
} QVStringSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVStringSuite* gStringLib __attribute__((visibility("hidden")));

namespace qv_detail {
// Numbers go to a template by address; only the trailing 0 may be a number.
template <typename... P>
constexpr bool FormatArgumentsByAddress() {
  constexpr bool arithmetic[] = {std::is_arithmetic_v<std::decay_t<P>>..., false};
  constexpr bool integral[] = {std::is_integral_v<std::decay_t<P>>..., true};
  constexpr std::size_t n = sizeof...(P);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (arithmetic[i]) return false;
  }
  return n == 0 || !arithmetic[n - 1] || integral[n - 1];
}
}  // namespace qv_detail

inline char* QVStringCreate(int32_t capacity, const char* text) {
  return gStringLib->Create(capacity, text);
}
inline int32_t QVStringAppend(char* s, int32_t capacity, const char* text) {
  return gStringLib->Append(s, capacity, text);
}
template <typename... P>
inline int32_t QVStringConcat(char* s, int32_t capacity, P... texts) {
  const qv_detail::Packed<P...> p(texts...);
  return gStringLib->Concat(s, capacity, p.args, p.count);
}
inline int32_t QVStringInsert(const char* text, char* s, int32_t offset, int32_t capacity) {
  return gStringLib->Insert(text, s, offset, capacity);
}
inline int32_t QVStringDelete(char* s, int32_t offset, int32_t count) {
  return gStringLib->Delete(s, offset, count);
}
inline int32_t QVStringShorten(char* s, int32_t count, int32_t where, int32_t mark) {
  return gStringLib->Shorten(s, count, where, mark);
}
inline int32_t QVStringGetLength(const char* s) { return gStringLib->GetLength(s); }
inline int32_t QVStringGetCharCount(const char* s) { return gStringLib->GetCharCount(s); }
inline int32_t QVStringCopyToBuffer(const char* source, char* destination, int32_t n) {
  return gStringLib->CopyToBuffer(source, destination, n);
}
inline int32_t QVStringCopyToPascal(const char* s, int32_t size, unsigned char* field) {
  return gStringLib->CopyToPascal(s, size, field);
}
inline int32_t QVStringCompare(const char* left, const char* right, int32_t ignoreCase) {
  return gStringLib->Compare(left, right, ignoreCase);
}
inline int32_t QVStringCollate(const char* left, const char* right, int32_t flags) {
  return gStringLib->Collate(left, right, flags);
}
inline int32_t QVStringSearch(const char* text, const char* pattern, int32_t ignoreCase,
                              int32_t* length) {
  return gStringLib->Search(text, pattern, ignoreCase, length);
}
inline const char* QVStringFindText(const char* text, const char* pattern) {
  return gStringLib->FindText(text, pattern);
}
// QVStringFormat(capacity, template, argument ..., 0): strings directly,
// numbers by address.
template <typename... P>
inline char* QVStringFormat(int32_t capacity, const char* format, P... args) {
  static_assert(qv_detail::FormatArgumentsByAddress<P...>(),
                "template arguments: strings directly, numbers by address");
  const qv_detail::Packed<P...> p(args...);
  return gStringLib->Format(capacity, format, p.args, p.count);
}
template <typename... P>
inline int32_t QVStringFormatInto(char* buffer, int32_t n, const char* format, P... args) {
  static_assert(qv_detail::FormatArgumentsByAddress<P...>(),
                "template arguments: strings directly, numbers by address");
  const qv_detail::Packed<P...> p(args...);
  return gStringLib->FormatInto(buffer, n, format, p.args, p.count);
}
inline int32_t QVStringPrepareText(char* s) { return gStringLib->PrepareText(s); }
inline const char* QVStringGetLineEnding() { return gStringLib->GetLineEnding(); }
inline int32_t QVStringFromTimecode(double frames, int32_t rateCode, char* buffer, int32_t flags) {
  return gStringLib->FromTimecode(frames, rateCode, buffer, flags);
}
inline int32_t QVFileNameMakeLegal(char* s) { return gStringLib->FileNameMakeLegal(s); }
// A new host string with the platform string's text; none for none.
inline char* QVStringFromCorvanString(const struct CorvanString* text) {
  return gStringLib->FromCorvanString(text);
}
// The string as a long file name (UTF-16, at most 255 units) -> 0, kQVErrBadArgument for
// text that is not UTF-8, kQVErrTextTooLong for a name longer than 255 units.
inline int32_t QVStringToUniFileName(const char* s, QVUniName* name) {
  return gStringLib->ToUniFileName(s, name);
}
// The host string as a new platform string (released with CorvanRelease); none for no string or
// text that is not UTF-8.
inline struct CorvanString* QVStringToCorvanString(const char* s) {
  return gStringLib->ToCorvanString(s);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVSTRING_H
