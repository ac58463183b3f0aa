// Controls made at run time (gControlsLib: static texts, popups, time
// fields), scrolling containers (gViewsContainersLib) and rectangles
// (gGeometryLib). Like every view they are owned by their window and lent.
#ifndef KAVANTA_HOST_QVCONTROLS_H
#define KAVANTA_HOST_QVCONTROLS_H

#include "host/QVTypes.h"
#include "host/QVWindows.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVControlsSuite {
  uint32_t structSize;
  QVView* (*CreateStaticText)(QVView* container, int32_t reserved, const QVRect* rect,
                              void* handlerData, int32_t style, const char* text);
  QVView* (*PopupCreate)(QVView* container, const char* name, const QVRect* rect, void* handlerData,
                         int32_t reserved1, int32_t reserved2);
  int32_t (*PopupAddItemText)(QVView* popup, const char* text);
  int32_t (*PopupEnableItem)(QVView* popup, int32_t item, int32_t on);
  int32_t (*PopupGetSelection)(QVView* popup);
  int32_t (*TimecodeFieldSetValue)(QVView* field, int32_t timeBase, int32_t drop,
                                   int32_t displayFormat, int32_t reserved1, int32_t reserved2,
                                   int32_t reserved3);
  int32_t (*TimecodeFieldGetValue)(QVView* field, int32_t* timeBase, uint8_t* drop,
                                   int32_t* displayFormat);
  int32_t (*TimecodeFieldSetFlags)(QVView* field, int32_t flags);
  int32_t (*TimecodeFieldSetSequence)(QVView* field, QVDictInt* sequence, int32_t reserved1,
                                      int32_t reserved2, int32_t reserved3, int32_t reserved4,
                                      int32_t reserved5, uint32_t word);
  QVView* (*SliderCreate)(QVView* container, const char* name, const QVRect* rect, double low,
                          double high, double reserved1, double reserved2, int32_t reserved3);
  int32_t (*SliderDefaultHandler)(int32_t message, int32_t kind, QVDictInt* data, void* view);
  QVView* (*BarViewCreate)(QVView* container, const char* style, const QVRect* rect,
                           uint32_t flags);
  QVView* (*ButtonCreate)(QVView* container, const QVRect* rect, const char* name, int32_t command,
                          int32_t reserved);
  QVView* (*BuildEffectParams)(QVView* holder, const QVRect* frame, const char* name,
                               QVDictInt* effect, int32_t reserved);
  int32_t (*PopupSetItemText)(QVView* popup, int32_t item, const char* text);
} QVControlsSuite;

typedef struct QVViewsContainersSuite {
  uint32_t structSize;
  QVView* (*ContainerCreate)(QVView* parent, int32_t reserved1, const QVRect* rect,
                             int32_t reserved2, int32_t reserved3, int32_t reserved4);
  QVView* (*ViewCreateContainer)(QVView* parent, int32_t dataSize, QVHandlerProc handler,
                                 const char* name, const QVRect* rect);
} QVViewsContainersSuite;

typedef struct QVGeometrySuite {
  uint32_t structSize;
  void (*RectSet)(QVRect* rect, int32_t left, int32_t top, int32_t width, int32_t height);
} QVGeometrySuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVControlsSuite* gControlsLib __attribute__((visibility("hidden")));
extern const QVViewsContainersSuite* gViewsContainersLib __attribute__((visibility("hidden")));
extern const QVGeometrySuite* gGeometryLib __attribute__((visibility("hidden")));

inline QVView* QVControlCreateStaticText(QVView* container, int32_t reserved, const QVRect* rect,
                                         void* handlerData, int32_t style, const char* text) {
  return gControlsLib->CreateStaticText(container, reserved, rect, handlerData, style, text);
}
// A popup named name; a dictionary bound to it with (7,129) holds its
// 1-based selection under that name.
inline QVView* QVPopupCreate(QVView* container, const char* name, const QVRect* rect,
                             void* handlerData, int32_t reserved1, int32_t reserved2) {
  return gControlsLib->PopupCreate(container, name, rect, handlerData, reserved1, reserved2);
}
inline int32_t QVPopupAddItemText(QVView* popup, const char* text) {
  return gControlsLib->PopupAddItemText(popup, text);
}
inline int32_t QVPopupAppendItem(QVView* popup, const char* text) {
  return gControlsLib->PopupAddItemText(popup, text);
}
inline int32_t QVPopupEnableItem(QVView* popup, int32_t item, int32_t on) {
  return gControlsLib->PopupEnableItem(popup, item, on);
}
inline int32_t QVPopupDisableItem(QVView* popup, int32_t item, int32_t) {
  return gControlsLib->PopupEnableItem(popup, item, 0);
}
// Relabels an existing 1-based item -> 0; kQVErrBadArgument for an item the popup lacks.
inline int32_t QVPopupSetItemText(QVView* popup, int32_t item, const char* text) {
  return gControlsLib->PopupSetItemText(popup, item, text);
}
inline int32_t QVPopupGetSelection(QVView* popup) { return gControlsLib->PopupGetSelection(popup); }
// The format a time field shows its value in.
inline int32_t QVTimecodeFieldSetValue(QVView* field, int32_t timeBase, int32_t drop,
                                       int32_t displayFormat, int32_t reserved1, int32_t reserved2,
                                       int32_t reserved3) {
  return gControlsLib->TimecodeFieldSetValue(field, timeBase, drop, displayFormat, reserved1,
                                             reserved2, reserved3);
}
inline int32_t QVTimecodeFieldGetValue(QVView* field, int32_t* timeBase, uint8_t* drop,
                                       int32_t* displayFormat) {
  return gControlsLib->TimecodeFieldGetValue(field, timeBase, drop, displayFormat);
}
// Field flags (512: the field enters a duration) -> 0.
inline int32_t QVTimecodeFieldSetFlags(QVView* field, int32_t flags) {
  return gControlsLib->TimecodeFieldSetFlags(field, flags);
}
// The field shows times at the sequence's rate and timecode format; word is
// kept in the field unchanged -> 0, kQVErrBadArgument without a field or sequence.
inline int32_t QVTimecodeFieldSetSequence(QVView* field, QVDictInt* sequence, int32_t reserved1,
                                          int32_t reserved2, int32_t reserved3, int32_t reserved4,
                                          int32_t reserved5, uint32_t word) {
  return gControlsLib->TimecodeFieldSetSequence(field, sequence, reserved1, reserved2, reserved3,
                                                reserved4, reserved5, word);
}
// A scrolling container view inside parent.
inline QVView* QVViewsContainerCreate(QVView* parent, int32_t reserved1, const QVRect* rect,
                                      int32_t reserved2, int32_t reserved3, int32_t reserved4) {
  return gViewsContainersLib->ContainerCreate(parent, reserved1, rect, reserved2, reserved3,
                                              reserved4);
}
// bottom = top + height, right = left + width.
inline void QVRectSet(QVRect* rect, int32_t left, int32_t top, int32_t width, int32_t height) {
  gGeometryLib->RectSet(rect, left, top, width, height);
}

// A container view with a zero-filled plug-in data area of dataSize bytes
// (QVViewGetPluginData), handled by handler; none when it cannot be made.
inline QVView* QVViewCreateContainer(QVView* parent, int32_t dataSize, QVHandlerProc handler,
                                     const char* name, const QVRect* rect) {
  return gViewsContainersLib->ViewCreateContainer(parent, dataSize, handler, name, rect);
}
// A slider from low to high bound by its name to a float64 key of the
// window's dictionary.
inline QVView* QVSliderCreate(QVView* container, const char* name, const QVRect* rect, double low,
                              double high, double reserved1, double reserved2, int32_t reserved3) {
  return gControlsLib->SliderCreate(container, name, rect, low, high, reserved1, reserved2,
                                    reserved3);
}
inline int32_t QVSliderDefaultHandler(int32_t message, int32_t kind, QVDictInt* data, void* view) {
  return gControlsLib->SliderDefaultHandler(message, kind, data, view);
}
// A strip holding buttons.
inline QVView* QVBarViewCreate(QVView* container, const char* style, const QVRect* rect,
                               uint32_t flags) {
  return gControlsLib->BarViewCreate(container, style, rect, flags);
}
// A button; a click on one with a command id sends only (7,84) {"command"}
// up its window's views, one without sends (7,133) {"view"}.
inline QVView* QVButtonCreate(QVView* container, const QVRect* rect, const char* name,
                              int32_t command, int32_t reserved) {
  return gControlsLib->ButtonCreate(container, rect, name, command, reserved);
}
// A view named name inside holder with one control per entry of the
// effect's "parms"/"public", each bound to its entry; none when there is
// nothing to build.
inline QVView* QVControlsBuildEffectParams(QVView* holder, const QVRect* frame, const char* name,
                                           QVDictInt* effect, int32_t reserved) {
  return gControlsLib->BuildEffectParams(holder, frame, name, effect, reserved);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVCONTROLS_H
