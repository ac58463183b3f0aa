// Drawing into ports (gGraphicsLib, gBlitLib), compositing images
// (gCompositingLib), the mouse events of view messages (gMessagesLib) and
// drags between views (gDragLib).
//
// A port is an image (host/QVImages.h); a view is drawn with (7,28) whose
// data holds "port" (value type 7), the port of its window. During a drag
// the host sends (38,1) when the mouse enters or moves over a view with
// flag 0x40, (38,3) when it leaves it and (38,5) when the drag is dropped
// there, each with the data {"drag": the drag (value type 7)}.
#ifndef KAVANTA_HOST_QVGRAPHICS_H
#define KAVANTA_HOST_QVGRAPHICS_H

#include "host/QVTypes.h"
#include "host/QVWindows.h"

#ifdef __cplusplus
extern "C" {
#endif

// The mouse event of a (7,73), (7,74) or (7,75) message: where it happened
// in window coordinates and the view under the mouse (lent), if any.
typedef struct QVEvent {
  int32_t what;
  QVPoint where;
  uint32_t modifiers;
  QVView* over;
} QVEvent;

// Drag messages (38, kind).
enum { kQVMsgDragClass = 38, kQVMsgDragOver = 1, kQVMsgDragLeave = 3, kQVMsgDragDrop = 5 };

typedef struct QVGraphicsSuite {
  uint32_t structSize;
  int32_t (*RectFrame)(const QVRect* rect, int32_t width, void* port);
} QVGraphicsSuite;

typedef struct QVBlitSuite {
  uint32_t structSize;
  int32_t (*BlitImage)(void* image, void* port, int32_t reserved1, const QVRect* frame,
                       int32_t reserved2);
} QVBlitSuite;

typedef struct QVCompositingSuite {
  uint32_t structSize;
  int32_t (*CompositeImages)(void* back, void* front, void* destination, float opacity,
                             int32_t alphaType, int32_t keyType, int32_t reserved1,
                             int32_t reserved2);
} QVCompositingSuite;

typedef struct QVMessagesSuite {
  uint32_t structSize;
  int32_t (*MessageDecode)(QVDictInt* data, QVEvent* event);
  int32_t (*MessagePostUpdate)(void* window, int32_t flags);
} QVMessagesSuite;

typedef struct QVDragSuite {
  uint32_t structSize;
  int32_t (*ItemFromDict)(QVDictInt* dictionary, void** item);
  void* (*Start)(const QVEvent* event, QVView* view, void* item);
  int32_t (*Track)(const QVEvent* event, void* drag);
  int32_t (*Finish)(const QVEvent* event, void* drag);
  int32_t (*GetItemCount)(void* drag);
  QVDictInt* (*GetClip)(void* drag);
  int32_t (*DragEnable)(int32_t enable);
} QVDragSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVGraphicsSuite* gGraphicsLib __attribute__((visibility("hidden")));
extern const QVBlitSuite* gBlitLib __attribute__((visibility("hidden")));
extern const QVCompositingSuite* gCompositingLib __attribute__((visibility("hidden")));
extern const QVMessagesSuite* gMessagesLib __attribute__((visibility("hidden")));
extern const QVDragSuite* gDragLib __attribute__((visibility("hidden")));

// Draws the rectangle's outline, width pixels wide inside it, in the port.
inline int32_t QVRectFrame(const QVRect* rect, int32_t width, void* port) {
  return gGraphicsLib->RectFrame(rect, width, port);
}
// Draws the image into the frame of the port, cut to both.
inline int32_t QVBlitImage(void* image, void* port, int32_t reserved1, const QVRect* frame,
                           int32_t reserved2) {
  return gBlitLib->BlitImage(image, port, reserved1, frame, reserved2);
}
// Composites front over back into destination, all of one size, by the
// front's alpha (alpha type 0 none, 1 straight, 2 premultiplied, 3
// inverted) times the opacity; the key type is recorded.
inline int32_t QVCompositeImages(void* back, void* front, void* destination, float opacity,
                                 int32_t alphaType, int32_t keyType, int32_t reserved1,
                                 int32_t reserved2) {
  return gCompositingLib->CompositeImages(back, front, destination, opacity, alphaType, keyType,
                                          reserved1, reserved2);
}
// The mouse event a (7,73), (7,74) or (7,75) message carries -> 0, or kQVErrBadArgument.
inline int32_t QVMessageDecode(QVDictInt* data, QVEvent* event) {
  return gMessagesLib->MessageDecode(data, event);
}
// A drag item carrying a copy of the dictionary (a new reference) -> 0.
inline int32_t QVDragItemFromDict(QVDictInt* dictionary, void** item) {
  return gDragLib->ItemFromDict(dictionary, item);
}
// Starts a drag of the item (which the drag retains) from the view: a new
// reference, or none.
inline void* QVDragStart(const QVEvent* event, QVView* view, void* item) {
  return gDragLib->Start(event, view, item);
}
// Follows the mouse to the view under it: (38,3) to the view it left,
// (38,1) to the one it is over -> 0.
inline int32_t QVDragTrack(const QVEvent* event, void* drag) {
  return gDragLib->Track(event, drag);
}
// Ends the drag: the view under the mouse receives (38,5) -> its answer, or
// 0 when no view takes drops there.
inline int32_t QVDragFinish(const QVEvent* event, void* drag) {
  return gDragLib->Finish(event, drag);
}
inline int32_t QVDragGetItemCount(void* drag) { return gDragLib->GetItemCount(drag); }
// The clip dragged (a new reference), or none when the drag holds no clip.
inline QVDictInt* QVDragGetClip(void* drag) { return gDragLib->GetClip(drag); }
// Asks the host window to redraw (flags 1: now), as a dialog in front of it
// passes on the update events it gets for the host's windows -> 0, kQVErrBadArgument for a
// reference that is no host window.
inline int32_t QVMessagePostUpdate(void* window, int32_t flags) {
  return gMessagesLib->MessagePostUpdate(window, flags);
}
// Turns dragging off (0) or on (1) -> 0. The host logs it.
inline int32_t QVDragEnable(int32_t enable) { return gDragLib->DragEnable(enable); }

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVGRAPHICS_H
