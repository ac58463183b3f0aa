// Text views and drawing text (gTextLib). A text view holds UTF-8 text, a
// selection and a modified mark; every position and length is a byte offset
// into the UTF-8 text. Like every view it is owned by its window and lent.
#ifndef KAVANTA_HOST_QVTEXT_H
#define KAVANTA_HOST_QVTEXT_H

#include "host/QVTypes.h"
#include "host/QVWindows.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVTextSuite {
  uint32_t structSize;
  QVView* (*TextViewCreate)(QVView* parent, const char* name, const QVRect* rect,
                            const QVRect* destination, int32_t reserved, uint32_t flags);
  int32_t (*TextViewGetLength)(QVView* view);
  void* (*TextViewGetText)(QVView* view, int32_t which);
  int32_t (*TextViewInsert)(QVView* view, const char* text);
  int32_t (*TextViewSetSelection)(QVView* view, int32_t start, int32_t end);
  int32_t (*TextViewGetSelection)(QVView* view, int32_t* start, int32_t* end);
  int32_t (*TextViewScrollToSelection)(QVView* view, int32_t where);
  int32_t (*TextViewSetModified)(QVView* view, int32_t modified);
  int32_t (*TextViewSetStyle)(QVView* view, int32_t style, int32_t reserved);
  int32_t (*TextDrawInRect)(const char* text, const QVRect* rect, int32_t centred, void* port);
} QVTextSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVTextSuite* gTextLib __attribute__((visibility("hidden")));

// A multi-line text view inside parent; none when it cannot be made.
inline QVView* QVTextViewCreate(QVView* parent, const char* name, const QVRect* rect,
                                const QVRect* destination, int32_t reserved, uint32_t flags) {
  return gTextLib->TextViewCreate(parent, name, rect, destination, reserved, flags);
}
// The text's length in bytes; 0 for anything that is no text view.
inline int32_t QVTextViewGetLength(QVView* view) { return gTextLib->TextViewGetLength(view); }
// -2: the whole text as a new host block of its length, without terminator;
// none for anything else.
inline void* QVTextViewGetText(QVView* view, int32_t which) {
  return gTextLib->TextViewGetText(view, which);
}
// Replaces the selection with the text; the caret goes after it and the
// text is marked modified.
inline int32_t QVTextViewInsert(QVView* view, const char* text) {
  return gTextLib->TextViewInsert(view, text);
}
// Selects bytes start to end; kQVErrBadArgument (nothing changes) when start > end or end
// passes the text.
inline int32_t QVTextViewSetSelection(QVView* view, int32_t start, int32_t end) {
  return gTextLib->TextViewSetSelection(view, start, end);
}
// The selection; either output may be none.
inline int32_t QVTextViewGetSelection(QVView* view, int32_t* start, int32_t* end) {
  return gTextLib->TextViewGetSelection(view, start, end);
}
// -1 centres the selection, 0 brings it to the top.
inline int32_t QVTextViewScrollToSelection(QVView* view, int32_t where) {
  return gTextLib->TextViewScrollToSelection(view, where);
}
inline int32_t QVTextViewSetModified(QVView* view, int32_t modified) {
  return gTextLib->TextViewSetModified(view, modified);
}
inline int32_t QVTextViewSetStyle(QVView* view, int32_t style, int32_t reserved) {
  return gTextLib->TextViewSetStyle(view, style, reserved);
}
// Draws the text in rect of the port (1: centred).
inline int32_t QVTextDrawInRect(const char* text, const QVRect* rect, int32_t centred, void* port) {
  return gTextLib->TextDrawInRect(text, rect, centred, port);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVTEXT_H
