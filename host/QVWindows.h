// Dialogs (gWindowsLib) and views (gViewsLib). A view, control or dialog is a
// host block whose first field is its handler (a handler object, value type
// 6); views are owned by their window and lent, never handed out as new
// references. Dialogs run modally: 0 for OK, 54 for Cancel.
#ifndef KAVANTA_HOST_QVWINDOWS_H
#define KAVANTA_HOST_QVWINDOWS_H

#include "host/QVTimecode.h"
#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVView QVView;

// A content size {width, height}.
typedef struct QVSize {
  int32_t width;
  int32_t height;
} QVSize;

// View flags of QVViewSetFlags.
enum { kQVViewResizesWithParent = 2, kQVViewDefaultOnReturn = 0x10, kQVViewAcceptsDrops = 0x40 };
// View messages beyond those of host/QVTypes.h.
enum { kQVMsgViewRemoveChildren = 4, kQVMsgViewInvalidate = 34 };

typedef struct QVWindowsSuite {
  uint32_t structSize;
  int32_t (*DialogLoad)(void* file, int32_t id, QVView** dialog);
  int32_t (*DialogRun)(QVView* dialog, int32_t a, int32_t b, QVDictInt* values);
  int32_t (*DialogRunResource)(void* file, int32_t id, QVHandlerProc handler, int32_t a, int32_t b,
                               QVDictInt* values);
  int32_t (*DialogDefaultProc)(int32_t message, int32_t kind, QVDictInt* data, void* dialog);
  int32_t (*WindowGetContentRect)(void* windowOrView, QVRect* rect);
  void* (*WindowGetFront)(void);
  QVView* (*WindowGetContent)(void* window);
} QVWindowsSuite;

typedef struct QVViewsSuite {
  uint32_t structSize;
  QVView* (*ViewFind)(QVView* root, const char* name);
  int32_t (*ViewIsNamed)(QVView* view, const char* name);
  int32_t (*ViewGetValue)(QVView* control);
  int32_t (*ViewSetValue)(QVView* control, int32_t value, int32_t flags);
  QVDictInt* (*ViewGetDict)(QVView* view);
  int32_t (*ViewSetHandler)(QVView* view, QVHandlerProc handler);
  int32_t (*ViewEnable)(QVView* view, int32_t on, int32_t redraw);
  int32_t (*ViewSetText)(QVView* view, const char* text, int32_t redraw);
  int32_t (*ViewSendMessage)(int32_t messageClass, int32_t code, QVDictInt* data, QVView* view,
                             int32_t flags);
  int32_t (*ViewDefaultProc)(int32_t message, int32_t kind, QVDictInt* data, void* view);
  int32_t (*ViewGetRefCon)(QVView* view);
  int32_t (*ViewSetRefCon)(QVView* view, int32_t value);
  int32_t (*ViewSetFlags)(QVView* view, uint32_t flags, int32_t set, int32_t redraw,
                          int32_t recursive);
  int32_t (*ViewSetContentSize)(QVView* container, QVSize size);
  // The leading {frames, base, flag} that a time value and a timecode record share.
  int32_t (*ViewGetTimeValue)(QVView* field, QVTimeValue* value);
  int32_t (*ViewSetTimeValue)(QVView* field, const QVTimeValue* value, int32_t writeKey);
  QVView* (*ViewCreate)(QVView* parent, QVHandlerProc handler, const char* name, const QVRect* rect,
                        int32_t a, int32_t b, int32_t c, int32_t d);
  int32_t (*ViewGetRange)(QVView* field, double* current, double* low, double* high);
  int32_t (*ViewSetRange)(QVView* field, double current, double low, double high);
  int32_t (*DurationFieldSetValue)(QVView* field, int32_t rate, int32_t ntsc, double a,
                                   int32_t drop, int32_t b, int32_t c, int32_t d);
  int32_t (*ViewGetKind)(QVView* view);
  QVDictInt* (*ViewGetItem)(QVView* view);
} QVViewsSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVWindowsSuite* gWindowsLib __attribute__((visibility("hidden")));
extern const QVViewsSuite* gViewsLib __attribute__((visibility("hidden")));

inline int32_t QVDialogLoad(void* file, int32_t id, QVView** dialog) {
  return gWindowsLib->DialogLoad(file, id, dialog);
}
inline int32_t QVDialogRun(QVView* dialog, int32_t a, int32_t b, QVDictInt* values) {
  return gWindowsLib->DialogRun(dialog, a, b, values);
}
inline int32_t QVDialogRunResource(void* file, int32_t id, QVHandlerProc handler, int32_t a,
                                   int32_t b, QVDictInt* values) {
  return gWindowsLib->DialogRunResource(file, id, handler, a, b, values);
}
inline int32_t QVDialogDefaultProc(int32_t message, int32_t kind, QVDictInt* data, void* dialog) {
  return gWindowsLib->DialogDefaultProc(message, kind, data, dialog);
}
inline QVView* QVViewFind(QVView* root, const char* name) {
  return gViewsLib->ViewFind(root, name);
}
inline bool QVViewIsNamed(QVView* view, const char* name) {
  return gViewsLib->ViewIsNamed(view, name) != 0;
}
inline int32_t QVViewGetValue(QVView* control) { return gViewsLib->ViewGetValue(control); }
inline int32_t QVViewSetValue(QVView* control, int32_t value, int32_t flags) {
  return gViewsLib->ViewSetValue(control, value, flags);
}
inline QVDictInt* QVViewGetDict(QVView* view) { return gViewsLib->ViewGetDict(view); }
inline int32_t QVViewSetHandler(QVView* view, QVHandlerProc handler) {
  return gViewsLib->ViewSetHandler(view, handler);
}
inline int32_t QVViewEnable(QVView* view, int32_t on, int32_t redraw) {
  return gViewsLib->ViewEnable(view, on, redraw);
}
inline int32_t QVViewSetText(QVView* view, const char* text, int32_t redraw) {
  return gViewsLib->ViewSetText(view, text, redraw);
}
inline int32_t QVViewSendMessage(int32_t messageClass, int32_t code, QVDictInt* data, QVView* view,
                                 int32_t flags) {
  return gViewsLib->ViewSendMessage(messageClass, code, data, view, flags);
}
inline int32_t QVViewDefaultProc(int32_t message, int32_t kind, QVDictInt* data, void* view) {
  return gViewsLib->ViewDefaultProc(message, kind, data, view);
}

// The content rectangle of a window, dialog or view, in window coordinates.
inline int32_t QVWindowGetContentRect(void* windowOrView, QVRect* rect) {
  return gWindowsLib->WindowGetContentRect(windowOrView, rect);
}
inline int32_t QVViewGetRefCon(QVView* view) { return gViewsLib->ViewGetRefCon(view); }
inline int32_t QVViewSetRefCon(QVView* view, int32_t value) {
  return gViewsLib->ViewSetRefCon(view, value);
}
inline int32_t QVViewSetFlags(QVView* view, uint32_t flags, int32_t set, int32_t redraw,
                              int32_t recursive) {
  return gViewsLib->ViewSetFlags(view, flags, set, redraw, recursive);
}
inline int32_t QVViewSetContentSize(QVView* container, QVSize size) {
  return gViewsLib->ViewSetContentSize(container, size);
}
// A time field's value, without conversion: the leading frames, base and
// flag of a time value or of a timecode record (the record's other fields
// are left as they are).
inline int32_t QVViewGetTimeValue(QVView* field, QVTimeValue* value) {
  return gViewsLib->ViewGetTimeValue(field, value);
}
inline int32_t QVViewGetTimeValue(QVView* field, QVTimecodeRec* record) {
  if (record == nullptr) return gViewsLib->ViewGetTimeValue(field, nullptr);
  QVTimeValue v{record->frames, record->timeBase, record->ntsc};
  const int32_t err = gViewsLib->ViewGetTimeValue(field, &v);
  if (err == 0) {
    record->frames = v.frames;
    record->timeBase = v.base;
    record->ntsc = v.drop;
  }
  return err;
}
inline int32_t QVViewSetTimeValue(QVView* field, const QVTimeValue* value, int32_t writeKey) {
  return gViewsLib->ViewSetTimeValue(field, value, writeKey);
}
inline int32_t QVViewSetTimeValue(QVView* field, const QVTimecodeRec* record, int32_t writeKey) {
  if (record == nullptr) return gViewsLib->ViewSetTimeValue(field, nullptr, writeKey);
  const QVTimeValue v{record->frames, record->timeBase, record->ntsc};
  return gViewsLib->ViewSetTimeValue(field, &v, writeKey);
}
// A new child view with that handler (owned by its window; lent).
inline QVView* QVViewCreate(QVView* parent, QVHandlerProc handler, const char* name,
                            const QVRect* rect, int32_t a, int32_t b, int32_t c, int32_t d) {
  return gViewsLib->ViewCreate(parent, handler, name, rect, a, b, c, d);
}
// A time or number field's range; any output may be none.
inline int32_t QVViewGetRange(QVView* field, double* current, double* low, double* high) {
  return gViewsLib->ViewGetRange(field, current, low, high);
}
inline int32_t QVViewSetRange(QVView* field, double current, double low, double high) {
  return gViewsLib->ViewSetRange(field, current, low, high);
}
// The rate (24, 25, 30, 60 with the NTSC flag) and drop mode a duration
// field shows its value in.
inline int32_t QVDurationFieldSetValue(QVView* field, int32_t rate, int32_t ntsc, double a,
                                       int32_t drop, int32_t b, int32_t c, int32_t d) {
  return gViewsLib->DurationFieldSetValue(field, rate, ntsc, a, drop, b, c, d);
}

// View kinds of QVViewGetKind.
enum {
  kQVViewKindNone = -1,
  kQVViewKindBrowser = 1,
  kQVViewKindClipViewer = 2,
  kQVViewKindSequenceViewer = 3,
  kQVViewKindTimeline = 4
};

// The front window (lent), or none.
inline void* QVWindowGetFront() { return gWindowsLib->WindowGetFront(); }
// A window's content view (lent), or none.
inline QVView* QVWindowGetContent(void* window) { return gWindowsLib->WindowGetContent(window); }
// kQVViewKind...: -1 for a view that shows no project data.
inline int32_t QVViewGetKind(QVView* view) { return gViewsLib->ViewGetKind(view); }
// The item a viewer or timeline shows: a new reference, or none.
inline QVDictInt* QVViewGetItem(QVView* view) { return gViewsLib->ViewGetItem(view); }

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVWINDOWS_H
