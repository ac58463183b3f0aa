// Dialogs (gWindowsLib) and views (gViewsLib). A view, control or dialog is a
// host block whose first field is its handler (a handler object, value type
// 6); views are owned by their window and lent, never handed out as new
// references. Dialogs run modally: 0 for OK, kQVErrCancelled for Cancel.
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

// A point {v, h} (QVViewSetAttribute 3: a view's origin inside its parent).
typedef struct QVPoint {
  int32_t v;
  int32_t h;
} QVPoint;

// The leading fields of every view, dialog and window record: its handler,
// then the plug-in's data area of a container made by QVViewCreateContainer
// (zero-filled; none and 0 for other views).
typedef struct QVViewRecord {
  QVHandlerProc handler;
  void* pluginData;
  uint32_t pluginDataSize;
} QVViewRecord;

// View attributes of QVViewSetAttribute.
enum { kQVViewAttributeOrigin = 3 };

// View flags of QVViewSetFlags.
enum { kQVViewResizesWithParent = 2, kQVViewDefaultOnReturn = 0x10, kQVViewAcceptsDrops = 0x40 };
// View messages beyond those of host/QVTypes.h.
enum { kQVMsgViewRemoveChildren = 4, kQVMsgViewInvalidate = 34 };

// The host's record of one of its windows: the reference constant of the
// platform window showing it, which is of window kind kQVHostWindowKind.
// Fields are read by name, never by offset, so the record may grow.
enum { kQVHostWindowKind = 10 };
typedef struct QVHostWindowRecord {
  QVViewRecord view;
  void* port;         // the graphics port of the platform window showing it
  uint8_t hasZoomed;  // the user has zoomed the window
} QVHostWindowRecord;

typedef struct QVWindowsSuite {
  uint32_t structSize;
  int32_t (*DialogLoad)(void* file, int32_t id, QVView** dialog);
  int32_t (*DialogRun)(QVView* dialog, int32_t reserved1, int32_t reserved2, QVDictInt* values);
  int32_t (*DialogRunResource)(void* file, int32_t id, QVHandlerProc handler, int32_t reserved1,
                               int32_t reserved2, QVDictInt* values);
  int32_t (*DialogDefaultProc)(int32_t message, int32_t kind, QVDictInt* data, void* dialog);
  int32_t (*WindowGetContentRect)(void* windowOrView, QVRect* rect);
  QVView* (*WindowCreateFloating)(int32_t reserved1, QVHandlerProc handler, const char* name,
                                  const QVRect* rect, int32_t reserved2, const char* title);
  int32_t (*WindowSelect)(QVView* window);
  void* (*WindowGetFront)(void);
  QVView* (*WindowGetContent)(void* window);
  QVView* (*WindowCreate)(int32_t kind, const char* title, int32_t reserved1, int32_t reserved2,
                          int32_t reserved3);
  int32_t (*WindowSetAttribute)(QVView* window, int32_t attribute);
  int32_t (*WindowsBeginModal)(void);
  int32_t (*WindowsEndModal)(void);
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
                        int32_t reserved1, int32_t reserved2, int32_t reserved3, int32_t reserved4);
  int32_t (*ViewGetRange)(QVView* field, double* current, double* low, double* high);
  int32_t (*ViewSetRange)(QVView* field, double current, double low, double high);
  int32_t (*DurationFieldSetValue)(QVView* field, int32_t rate, int32_t ntsc, double reserved1,
                                   int32_t drop, int32_t reserved2, int32_t reserved3,
                                   int32_t reserved4);
  int32_t (*ViewShow)(QVView* view, int32_t show);
  int32_t (*ViewSetKey)(QVView* view, const char* name);
  int32_t (*ViewSetAttribute)(QVView* view, int32_t attribute, QVPoint value);
  int32_t (*ViewGetFrame)(QVView* view, QVRect* rect);
  int32_t (*ViewGetKind)(QVView* view);
  QVDictInt* (*ViewGetItem)(QVView* view);
  QVView* (*ViewGetOwner)(QVView* view);
  int32_t (*ViewSetFocus)(QVView* view);
  int32_t (*ViewLink)(QVView* from, QVView* to);
  int32_t (*ViewGetKey)(QVView* view, int32_t* key);
} QVViewsSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVWindowsSuite* gWindowsLib __attribute__((visibility("hidden")));
extern const QVViewsSuite* gViewsLib __attribute__((visibility("hidden")));

inline int32_t QVDialogLoad(void* file, int32_t id, QVView** dialog) {
  return gWindowsLib->DialogLoad(file, id, dialog);
}
inline int32_t QVDialogRun(QVView* dialog, int32_t reserved1, int32_t reserved2,
                           QVDictInt* values) {
  return gWindowsLib->DialogRun(dialog, reserved1, reserved2, values);
}
inline int32_t QVDialogRunResource(void* file, int32_t id, QVHandlerProc handler, int32_t reserved1,
                                   int32_t reserved2, QVDictInt* values) {
  return gWindowsLib->DialogRunResource(file, id, handler, reserved1, reserved2, values);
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
                            const QVRect* rect, int32_t reserved1, int32_t reserved2,
                            int32_t reserved3, int32_t reserved4) {
  return gViewsLib->ViewCreate(parent, handler, name, rect, reserved1, reserved2, reserved3,
                               reserved4);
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
inline int32_t QVDurationFieldSetValue(QVView* field, int32_t rate, int32_t ntsc, double reserved1,
                                       int32_t drop, int32_t reserved2, int32_t reserved3,
                                       int32_t reserved4) {
  return gViewsLib->DurationFieldSetValue(field, rate, ntsc, reserved1, drop, reserved2, reserved3,
                                          reserved4);
}

// A floating panel (a window) with that handler, hidden until shown; the host
// keeps it until it is closed (3,8) and lends it. The panel may be retained.
inline QVView* QVWindowCreateFloating(int32_t reserved1, QVHandlerProc handler, const char* name,
                                      const QVRect* rect, int32_t reserved2, const char* title) {
  return gWindowsLib->WindowCreateFloating(reserved1, handler, name, rect, reserved2, title);
}
// Brings the window forward -> 0; nonzero when it cannot (not shown yet, or
// no window).
inline int32_t QVWindowSelect(QVView* window) { return gWindowsLib->WindowSelect(window); }
// Shows (1) or hides (0) the view; a window shown comes forward.
inline int32_t QVViewShow(QVView* view, int32_t show) { return gViewsLib->ViewShow(view, show); }
// Binds the view to that key of its window's dictionary: it then hears
// (11, key id) when the value there changes.
inline int32_t QVViewSetKey(QVView* view, const char* name) {
  return gViewsLib->ViewSetKey(view, name);
}
// The interned key id of the dictionary key the control is bound to (its
// name), as QVDictMakeKey gives it -> 0; kQVErrAbsent for a view without a name.
inline int32_t QVViewGetKey(QVView* view, int32_t* key) { return gViewsLib->ViewGetKey(view, key); }
inline int32_t QVViewSetAttribute(QVView* view, int32_t attribute, QVPoint value) {
  return gViewsLib->ViewSetAttribute(view, attribute, value);
}
// Attribute values given as a plain number: the point (value, value).
inline int32_t QVViewSetAttribute(QVView* view, int32_t attribute, int32_t value) {
  return gViewsLib->ViewSetAttribute(view, attribute, QVPoint{value, value});
}
// The view's rectangle in its window's coordinates.
inline int32_t QVViewGetFrame(QVView* view, QVRect* rect) {
  return gViewsLib->ViewGetFrame(view, rect);
}
// The data area of a container made by QVViewCreateContainer; none for
// other views.
inline void* QVViewGetPluginData(QVView* view) {
  return view == nullptr ? nullptr : reinterpret_cast<QVViewRecord*>(view)->pluginData;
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

// A new document window with the title, hidden until shown; the host keeps
// it until it is closed (lent).
inline QVView* QVWindowCreate(int32_t kind, const char* title, int32_t reserved1, int32_t reserved2,
                              int32_t reserved3) {
  return gWindowsLib->WindowCreate(kind, title, reserved1, reserved2, reserved3);
}
// Records a window attribute (49: the window remembers its frame).
// The host's windows enter (leave) the modal state of a platform dialog in
// front of them -> 0. The host logs both; QVEventsIsBusy is true between.
inline int32_t QVWindowsBeginModal() { return gWindowsLib->WindowsBeginModal(); }
inline int32_t QVWindowsEndModal() { return gWindowsLib->WindowsEndModal(); }
inline int32_t QVWindowSetAttribute(QVView* window, int32_t attribute) {
  return gWindowsLib->WindowSetAttribute(window, attribute);
}
// The window holding the view (lent), or none.
inline QVView* QVViewGetOwner(QVView* view) { return gViewsLib->ViewGetOwner(view); }
// The view's window sends the commands it is given to the view first: a
// view that answers 5 passes them to its parent, then to the view it is
// linked to.
inline int32_t QVViewSetFocus(QVView* view) { return gViewsLib->ViewSetFocus(view); }
inline int32_t QVViewLink(QVView* from, QVView* to) { return gViewsLib->ViewLink(from, to); }

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVWINDOWS_H
