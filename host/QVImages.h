// Images, ports and the effect runner (gImageProcLib), player views
// (gPlayerViewLib) and rendering clip frames (gRenderLib).
//
// An image is a host block (value type 7) of 32-bit pixels; its port is
// where drawing calls that take no image draw once it is made current.
#ifndef KAVANTA_HOST_QVIMAGES_H
#define KAVANTA_HOST_QVIMAGES_H

#include "host/QVTypes.h"
#include "host/QVWindows.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where an image's pixels (native 32-bit words 0xAARRGGBB) lie: rowCount
// rows of rowBytes bytes
// from baseAddr; bounds is the rectangle the image stands for, which a
// caller walking the pixels must clamp to the rows and row bytes.
typedef struct QVPixelMap {
  uint8_t* baseAddr;
  int32_t rowBytes;
  int32_t rowCount;
  QVRect bounds;
} QVPixelMap;

typedef struct QVImageProcSuite {
  uint32_t structSize;
  void* (*ImageCreate)(const QVRect* bounds, int32_t depth);
  int32_t (*ImageClear)(void* image);
  int32_t (*ImageProcErase)(void* image, int32_t reserved1, int32_t reserved2, int32_t reserved3,
                            int32_t reserved4, int32_t reserved5, int32_t reserved6);
  int32_t (*RunEffect)(QVDictInt* request);
  void* (*CanvasGetPort)(void* canvas, int32_t reserved);
  int32_t (*PortSetCurrent)(int32_t reserved, void* port);
  int32_t (*RectErase)(const QVRect* rect);
  void* (*ImageCreateLike)(void* image, const QVRect* bounds, int32_t reserved);
  int32_t (*ImageIsUsable)(void* image, int32_t form);
  int32_t (*ImageGetPixelMap)(void* image, QVPixelMap* map);
  int32_t (*ImageConvert)(void* source, void* destination, int32_t form, int32_t reserved1,
                          int32_t reserved2);
} QVImageProcSuite;

typedef struct QVPlayerViewSuite {
  uint32_t structSize;
  int32_t (*Init)(QVView* view);
  int32_t (*DefaultProc)(int32_t message, int32_t kind, QVDictInt* data, void* view);
} QVPlayerViewSuite;

typedef struct QVRenderSuite {
  uint32_t structSize;
  int32_t (*RenderClipFrame)(double time, int32_t reserved1, void* canvas, const QVRect* bounds,
                             int32_t reserved2, QVDictInt* clip, uint32_t flags, int32_t reserved3);
  int32_t (*FillBackground)(void* image, const QVRect* bounds, int64_t background,
                            int32_t reserved);
} QVRenderSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVImageProcSuite* gImageProcLib __attribute__((visibility("hidden")));
extern const QVPlayerViewSuite* gPlayerViewLib __attribute__((visibility("hidden")));
extern const QVRenderSuite* gRenderLib __attribute__((visibility("hidden")));

// A new image of the rectangle's size at depth 32 (a new reference), or none.
inline void* QVImageCreate(const QVRect* bounds, int32_t depth) {
  return gImageProcLib->ImageCreate(bounds, depth);
}
// A new image of the same form as image, of the rectangle's size (a new
// reference), or none.
inline void* QVImageCreateLike(void* image, const QVRect* bounds, int32_t reserved) {
  return gImageProcLib->ImageCreateLike(image, bounds, reserved);
}
// 1 when the image is in the form of the form asked for (1: the display
// form), else 0.
inline int32_t QVImageIsUsable(void* image, int32_t form) {
  return gImageProcLib->ImageIsUsable(image, form);
}
// The image's pixel map (lent: valid while the image lives and is not
// resized) -> 0, or a failure for no image.
inline int32_t QVImageGetPixelMap(void* image, QVPixelMap* map) {
  return gImageProcLib->ImageGetPixelMap(image, map);
}
// Every pixel 0.
inline int32_t QVImageClear(void* image) { return gImageProcLib->ImageClear(image); }
inline int32_t QVImageProcErase(void* image, int32_t reserved1, int32_t reserved2,
                                int32_t reserved3, int32_t reserved4, int32_t reserved5,
                                int32_t reserved6) {
  return gImageProcLib->ImageProcErase(image, reserved1, reserved2, reserved3, reserved4, reserved5,
                                       reserved6);
}
// Runs the parsed effect of the request ("effect", "frame", "duration",
// "fps", "destPixels", "srcPixels", "srcClips", "srcAlpha", "flags"): each
// source of "srcClips" is asked for its frame with (61,1), and the frames
// are blended into "destPixels". -> 0, kQVErrCancelled when cancelled, or a failure with
// "returns"/"errorStart", "errorEnd" and "errorString" where it can tell.
inline int32_t QVImageProcRunEffect(QVDictInt* request) {
  return gImageProcLib->RunEffect(request);
}
// The drawing port of a canvas (an image); lent.
inline void* QVCanvasGetPort(void* canvas, int32_t reserved) {
  return gImageProcLib->CanvasGetPort(canvas, reserved);
}
inline int32_t QVPortSetCurrent(int32_t reserved, void* port) {
  return gImageProcLib->PortSetCurrent(reserved, port);
}
// Erases the rectangle of the current port; kQVErrBadArgument without one.
inline int32_t QVRectErase(const QVRect* rect) { return gImageProcLib->RectErase(rect); }
// The view shows the image stored under its name in its window's dictionary.
inline int32_t QVPlayerViewInit(QVView* view) { return gPlayerViewLib->Init(view); }
// Draws the clip's frame at the time into bounds of the canvas (none: the
// whole canvas; a time before the clip: its first frame): a pattern that
// depends only on the clip and the time.
inline int32_t QVRenderClipFrame(double time, int32_t reserved1, void* canvas, const QVRect* bounds,
                                 int32_t reserved2, QVDictInt* clip, uint32_t flags,
                                 int32_t reserved3) {
  return gRenderLib->RenderClipFrame(time, reserved1, canvas, bounds, reserved2, clip, flags,
                                     reserved3);
}

// Converts the source into the form (1: the display form) into the
// destination, of the same size; in place when both are the same.
inline int32_t QVImageConvert(void* source, void* destination, int32_t form, int32_t reserved1,
                              int32_t reserved2) {
  return gImageProcLib->ImageConvert(source, destination, form, reserved1, reserved2);
}
// What a player view does with a message its procedure passes on.
inline int32_t QVPlayerViewDefaultProc(int32_t message, int32_t kind, QVDictInt* data, void* view) {
  return gPlayerViewLib->DefaultProc(message, kind, data, view);
}
// Fills the bounds of the image with the background pattern the code
// names (0 checkerboard, 0x2000000 black, 0x3000000 white, 0x4000000 grey,
// 0x5000000 red, 0x6000000 green, 0x7000000 blue); kQVErrBadArgument for another code.
inline int32_t QVRenderFillBackground(void* image, const QVRect* bounds, int64_t background,
                                      int32_t reserved) {
  return gRenderLib->FillBackground(image, bounds, background, reserved);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVIMAGES_H
