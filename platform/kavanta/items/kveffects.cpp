// Images, ports and the effect runner. An image is a host block of 32-bit
// pixels (0xAARRGGBB), erased to 0. The runner is deterministic: it asks
// each test-clip source of the request for its frame with (61,1), then
// blends the first two sources' images into the output by frame / duration
// (the first alone at frame 0, the second alone at the end). Rendering a
// clip frame fills the bounds with a colour made from the clip's name and
// the whole frame number only, so equal requests give equal pixels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host/QVGraphics.h"
#include "host/QVImages.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

struct ImageBlock {
  uint32_t magic;
  int32_t width;
  int32_t height;
  std::vector<uint32_t> pixels;
};
constexpr uint32_t kImageMagic = 0x4B56494Du;  // "KVIM"
constexpr int32_t kMaxImageSide = 8192;

// The port drawing calls without an image draw into (an image; not
// retained, checked at every use).
const void* gCurrentPort = nullptr;

void DestroyImage(void* block) {
  auto* image = static_cast<ImageBlock*>(block);
  image->magic = 0;
  image->~ImageBlock();
  if (gCurrentPort == block) gCurrentPort = nullptr;
}

ImageBlock* AsImage(const void* p) {
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(ImageBlock)) return nullptr;
  auto* image = static_cast<ImageBlock*>(const_cast<void*>(p));
  return image->magic == kImageMagic ? image : nullptr;
}

void Fill(ImageBlock* image, const QVRect& r, uint32_t colour) {
  const int32_t top = std::max(r.top, 0);
  const int32_t left = std::max(r.left, 0);
  const int32_t bottom = std::min(r.bottom, image->height);
  const int32_t right = std::min(r.right, image->width);
  for (int32_t y = top; y < bottom; ++y) {
    for (int32_t x = left; x < right; ++x) {
      image->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image->width) +
                    static_cast<std::size_t>(x)] = colour;
    }
  }
}

QVRect Whole(const ImageBlock& image) { return {0, 0, image.height, image.width}; }

void* ImageCreate(const QVRect* bounds, int32_t depth) {
  return Guarded("QVImageCreate", [&]() -> void* {
    if (bounds == nullptr || depth != 32) return nullptr;
    const int64_t w = int64_t{bounds->right} - bounds->left;
    const int64_t h = int64_t{bounds->bottom} - bounds->top;
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) return nullptr;
    void* block = QVMemoryPtrCreate(sizeof(ImageBlock), DestroyImage, 0, 0, -1);
    if (block == nullptr) return nullptr;
    auto* image =
        new (block) ImageBlock{kImageMagic, static_cast<int32_t>(w), static_cast<int32_t>(h), {}};
    image->pixels.assign(static_cast<std::size_t>(w * h), 0);
    return block;
  });
}

void* ImageCreateLike(void* like, const QVRect* bounds, int32_t) {
  return Guarded("QVImageCreateLike", [&]() -> void* {
    if (AsImage(like) == nullptr) return nullptr;
    return ImageCreate(bounds, 32);
  });
}

int32_t ImageIsUsable(void* image, int32_t form) {
  return Guarded("QVImageIsUsable",
                 [&] { return int32_t{AsImage(image) != nullptr && form == 1 ? 1 : 0}; });
}

int32_t ImageGetPixelMap(void* image, QVPixelMap* map) {
  return Guarded("QVImageGetPixelMap", [&] {
    ImageBlock* i = AsImage(image);
    if (i == nullptr || map == nullptr) return int32_t{kQVErrBadArgument};
    map->baseAddr = reinterpret_cast<uint8_t*>(i->pixels.data());
    map->rowBytes = i->width * 4;
    map->rowCount = i->height;
    map->bounds = Whole(*i);
    return int32_t{kQVNoErr};
  });
}

int32_t EraseImage(const char* call, void* image) {
  return Guarded(call, [&] {
    ImageBlock* i = AsImage(image);
    if (i == nullptr) return int32_t{kQVErrBadArgument};
    std::fill(i->pixels.begin(), i->pixels.end(), 0u);
    return int32_t{kQVNoErr};
  });
}

int32_t ImageClear(void* image) { return EraseImage("QVImageClear", image); }

int32_t ImageProcErase(void* image, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  return EraseImage("QVImageProcErase", image);
}

void* CanvasGetPort(void* canvas, int32_t) {
  return Guarded("QVCanvasGetPort", [&]() -> void* { return AsImage(canvas) ? canvas : nullptr; });
}

int32_t PortSetCurrent(int32_t, void* port) {
  return Guarded("QVPortSetCurrent", [&] {
    if (AsImage(port) == nullptr) return int32_t{kQVErrBadArgument};
    gCurrentPort = port;
    return int32_t{kQVNoErr};
  });
}

int32_t RectErase(const QVRect* rect) {
  return Guarded("QVRectErase", [&] {
    ImageBlock* image = AsImage(gCurrentPort);
    if (image == nullptr || rect == nullptr) return int32_t{kQVErrBadArgument};
    Fill(image, *rect, 0u);
    return int32_t{kQVNoErr};
  });
}

uint32_t Fnv(std::string_view text) {
  uint32_t h = 2166136261u;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

int32_t RenderClipFrame(double time, int32_t, void* canvas, const QVRect* bounds, int32_t,
                        QVDictInt* clip, uint32_t, int32_t) {
  return Guarded("QVRenderClipFrame", [&] {
    ImageBlock* image = AsImage(canvas);
    if (image == nullptr || !IsNode(clip) || !std::isfinite(time)) {
      return int32_t{kQVErrBadArgument};
    }
    const char* name = ReadText(clip, "name");
    // No bounds: the whole image; a time before the clip: its first frame.
    const QVRect whole = Whole(*image);
    if (bounds == nullptr) bounds = &whole;
    const auto frame = static_cast<uint32_t>(static_cast<int64_t>(std::floor(std::max(time, 0.0))));
    const uint32_t colour =
        0xFF000000u | ((Fnv(name == nullptr ? "" : name) ^ (frame * 2654435761u)) & 0xFFFFFFu);
    Fill(image, *bounds, colour);
    return int32_t{kQVNoErr};
  });
}

int32_t Refuse(QVDictInt* request, int64_t start, int64_t end, const char* why) {
  LogUi(std::string("effect runner: ") + why);
  QVDictInt* returns = ReturnsNode(request);
  return returns == nullptr ? kQVErrMemory : SetScriptError(returns, start, end, why);
}

// The scripted answer of this run, when the user script has one: a code to
// answer at once, or none to render.
std::optional<int32_t> ScriptedAnswer(QVDictInt* request) {
  std::optional<nlohmann::json> next = ItemsLent().next_runner_answer();
  if (!next || next->is_string()) return std::nullopt;  // "ok"
  const nlohmann::json& a = *next;
  if (a.contains("cancel")) {
    if (!a["cancel"].get<bool>()) return std::nullopt;
    LogUi("effect runner: cancelled");
    return kQVErrCancelled;
  }
  if (a.contains("answer")) {
    const int64_t code = a["answer"].get<int64_t>();
    if (code == 0) return std::nullopt;  // success is a rendered frame
    LogUi("effect runner: failed with " + std::to_string(code));
    return static_cast<int32_t>(std::clamp<int64_t>(code, INT32_MIN, INT32_MAX));
  }
  if (!a.contains("error")) return std::nullopt;
  const int64_t start = a.contains("start") ? a["start"].get<int64_t>() : 0;
  const int64_t end = a.contains("end") ? a["end"].get<int64_t>() : start;
  return Refuse(request, start, end, a["error"].get<std::string>().c_str());
}

// The block of type 7 (or, with handler, type 6) at a 1-based list index.
void* ListBlock(QVDictInt* list, int32_t index, int32_t type) {
  const Value* v = list == nullptr ? nullptr : ListEntry(list, index);
  return (v != nullptr && v->type == type) ? v->ref : nullptr;
}

int32_t AskSource(void* source, void* canvas, double frame) {
  ImageBlock* image = AsImage(canvas);
  QVDictInt* params = NewNode(false, 0);
  if (params == nullptr) return kQVErrMemory;
  QVRect bounds = Whole(*image);
  Value f = MakeDoubleValue(kQVTypeFloat64, frame);
  Value c;
  c.type = kQVTypeBlock;
  c.ref = QVMemoryPtrUse(canvas);
  Value b;
  ValueFromAddress(kQVTypeRect, &bounds, &b);
  int32_t err = PutValue(params, InternKey("frame"), false, f);
  if (err == kQVNoErr) {
    err = PutValue(params, InternKey("canvas"), false, c);
    if (err != kQVNoErr) ReleaseValue(c);
  } else {
    ReleaseValue(c);
  }
  if (err == kQVNoErr) err = PutValue(params, InternKey("bounds"), false, b);
  if (err == kQVNoErr) err = SendToHandler(source, 61, 1, params);
  QVMemoryPtrRelease(params);
  return err;
}

uint32_t Mix(uint32_t a, uint32_t b, double t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double ca = (a >> shift) & 0xFFu;
    const double cb = (b >> shift) & 0xFFu;
    out |= static_cast<uint32_t>(std::lround(ca + (cb - ca) * t)) << shift;
  }
  return out;
}

uint32_t PixelOf(const ImageBlock* image, int32_t x, int32_t y) {
  if (image == nullptr || x >= image->width || y >= image->height) return 0;
  return image->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image->width) +
                       static_cast<std::size_t>(x)];
}

int32_t RunEffect(QVDictInt* request) {
  return Guarded("QVImageProcRunEffect", [&] {
    if (!IsNode(request)) return int32_t{kQVErrBadArgument};
    if (std::optional<int32_t> scripted = ScriptedAnswer(request)) return *scripted;
    QVDictInt* effect = NodeAt(request, "effect");
    QVDictInt* parms = effect == nullptr ? nullptr : NodeAt(effect, "parms");
    QVDictInt* priv = parms == nullptr ? nullptr : NodeAt(parms, "private");
    if (priv == nullptr || ReadText(priv, "script") == nullptr) {
      return Refuse(request, 0, 0, "the request holds no parsed effect");
    }
    double frame = 0.0;
    double duration = 0.0;
    ReadDouble(request, "frame", &frame);
    ReadDouble(request, "duration", &duration);
    if (!std::isfinite(frame) || !std::isfinite(duration) || duration <= 0.0) {
      return Refuse(request, 0, 0, "the request has no frame within a duration");
    }
    const Value* dv = ValueAt(request, "destPixels");
    ImageBlock* dest = dv != nullptr && dv->type == kQVTypeBlock ? AsImage(dv->ref) : nullptr;
    if (dest == nullptr) return Refuse(request, 0, 0, "the request has no output image");
    QVDictInt* pixels = NodeAt(request, "srcPixels");
    QVDictInt* clips = NodeAt(request, "srcClips");
    std::array<ImageBlock*, 2> sources{};
    for (int32_t i = 1; i <= 2; ++i) {
      void* canvas = ListBlock(pixels, i, kQVTypeBlock);
      void* source = ListBlock(clips, i, kQVTypeHandler);
      if (AsImage(canvas) == nullptr || source == nullptr) continue;
      const int32_t answer = AskSource(source, canvas, frame);
      if (answer == kQVErrCancelled) return int32_t{kQVErrCancelled};
      if (answer != kQVNoErr) {
        const std::string why = "source " + std::to_string(i) + " could not draw its frame";
        Refuse(request, 0, 0, why.c_str());
        return answer;
      }
      sources[static_cast<std::size_t>(i - 1)] = AsImage(canvas);
    }
    const double t = std::clamp(frame / duration, 0.0, 1.0);
    for (int32_t y = 0; y < dest->height; ++y) {
      for (int32_t x = 0; x < dest->width; ++x) {
        dest->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(dest->width) +
                     static_cast<std::size_t>(x)] =
            Mix(PixelOf(sources[0], x, y), PixelOf(sources[1], x, y), t);
      }
    }
    return int32_t{kQVNoErr};
  });
}

// The pattern a background code names, at a pixel.
std::optional<uint32_t> BackgroundPixel(int64_t code, int32_t x, int32_t y) {
  constexpr int32_t kCheckerSide = 8;
  switch (code) {
    case 0:
      return ((x / kCheckerSide + y / kCheckerSide) % 2 == 0) ? 0xFFFFFFFFu : 0xFFC0C0C0u;
    case 0x2000000:
      return 0xFF000000u;
    case 0x3000000:
      return 0xFFFFFFFFu;
    case 0x4000000:
      return 0xFF808080u;
    case 0x5000000:
      return 0xFFFF0000u;
    case 0x6000000:
      return 0xFF00FF00u;
    case 0x7000000:
      return 0xFF0000FFu;
    default:
      return std::nullopt;
  }
}

int32_t FillBackground(void* image, const QVRect* bounds, int64_t background, int32_t) {
  return Guarded("QVRenderFillBackground", [&] {
    ImageBlock* i = AsImage(image);
    if (i == nullptr || bounds == nullptr || !BackgroundPixel(background, 0, 0)) {
      return int32_t{kQVErrBadArgument};
    }
    const int32_t top = std::max(bounds->top, 0);
    const int32_t left = std::max(bounds->left, 0);
    const int32_t bottom = std::min(bounds->bottom, i->height);
    const int32_t right = std::min(bounds->right, i->width);
    for (int32_t y = top; y < bottom; ++y) {
      for (int32_t x = left; x < right; ++x) {
        i->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(i->width) +
                  static_cast<std::size_t>(x)] = *BackgroundPixel(background, x, y);
      }
    }
    return int32_t{kQVNoErr};
  });
}

int32_t ImageConvert(void* source, void* destination, int32_t form, int32_t, int32_t) {
  return Guarded("QVImageConvert", [&] {
    ImageBlock* s = AsImage(source);
    ImageBlock* d = AsImage(destination);
    if (s == nullptr || d == nullptr || form != 1 || s->width != d->width ||
        s->height != d->height) {
      return int32_t{kQVErrBadArgument};
    }
    // Every image of this host is in the display form already.
    if (s != d) d->pixels = s->pixels;
    return int32_t{kQVNoErr};
  });
}

// One channel of front over back by the alpha (0 to 255).
uint32_t Over(uint32_t front, uint32_t back, uint32_t alpha, bool premultiplied) {
  const uint32_t f = premultiplied ? front : (front * alpha + 127) / 255;
  const uint32_t b = (back * (255 - alpha) + 127) / 255;
  return std::min<uint32_t>(f + b, 255);
}

int32_t CompositeImages(void* back, void* front, void* destination, float opacity,
                        int32_t alpha_type, int32_t key_type, int32_t, int32_t) {
  return Guarded("QVCompositeImages", [&] {
    ImageBlock* b = AsImage(back);
    ImageBlock* f = AsImage(front);
    ImageBlock* d = AsImage(destination);
    if (b == nullptr || f == nullptr || d == nullptr || alpha_type < 0 || alpha_type > 3 ||
        !std::isfinite(opacity) || b->width != f->width || b->height != f->height ||
        d->width != f->width || d->height != f->height) {
      return int32_t{kQVErrBadArgument};
    }
    LogUi("composite: alpha type " + std::to_string(alpha_type) + ", key type " +
          std::to_string(key_type));
    const float scale = std::clamp(opacity, 0.0f, 1.0f);
    for (std::size_t n = 0; n < d->pixels.size(); ++n) {
      const uint32_t fp = f->pixels[n];
      const uint32_t bp = b->pixels[n];
      uint32_t a = fp >> 24;
      if (alpha_type == 0) a = 255;
      if (alpha_type == 3) a = 255 - a;
      a = static_cast<uint32_t>(std::lround(static_cast<float>(a) * scale));
      uint32_t out = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        out |= Over((fp >> shift) & 0xFFu, (bp >> shift) & 0xFFu, a, alpha_type == 2) << shift;
      }
      d->pixels[n] = out;
    }
    return int32_t{kQVNoErr};
  });
}

int32_t BlitImage(void* image, void* port, int32_t, const QVRect* frame, int32_t) {
  return Guarded("QVBlitImage", [&] {
    ImageBlock* s = AsImage(image);
    ImageBlock* p = AsImage(port);
    if (s == nullptr || p == nullptr || frame == nullptr) return int32_t{kQVErrBadArgument};
    // The image's top left at the frame's, cut to the frame, the image and
    // the port.
    const int32_t top = std::max(frame->top, 0);
    const int32_t left = std::max(frame->left, 0);
    const int32_t bottom =
        std::min({frame->bottom, p->height, static_cast<int32_t>(int64_t{frame->top} + s->height)});
    const int32_t right =
        std::min({frame->right, p->width, static_cast<int32_t>(int64_t{frame->left} + s->width)});
    for (int32_t y = top; y < bottom; ++y) {
      for (int32_t x = left; x < right; ++x) {
        p->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(p->width) +
                  static_cast<std::size_t>(x)] = PixelOf(s, x - frame->left, y - frame->top);
      }
    }
    return int32_t{kQVNoErr};
  });
}

int32_t RectFrame(const QVRect* rect, int32_t width, void* port) {
  return Guarded("QVRectFrame", [&] {
    ImageBlock* p = AsImage(port);
    if (p == nullptr || rect == nullptr || width < 0) return int32_t{kQVErrBadArgument};
    const QVRect& r = *rect;
    const int32_t w = std::min({width, (r.bottom - r.top + 1) / 2, (r.right - r.left + 1) / 2});
    if (w <= 0) return int32_t{kQVNoErr};
    constexpr uint32_t kFrameColour = 0xFF000000u;
    Fill(p, {r.top, r.left, r.top + w, r.right}, kFrameColour);
    Fill(p, {r.bottom - w, r.left, r.bottom, r.right}, kFrameColour);
    Fill(p, {r.top, r.left, r.bottom, r.left + w}, kFrameColour);
    Fill(p, {r.top, r.right - w, r.bottom, r.right}, kFrameColour);
    return int32_t{kQVNoErr};
  });
}

}  // namespace

extern const QVImageProcSuite kImageProcSuite = {
    .structSize = sizeof(QVImageProcSuite),
    // Depth 32 only, up to 8192 pixels a side.
    .ImageCreate = ImageCreate,
    // Every pixel 0.
    .ImageClear = ImageClear,
    // Every pixel 0.
    .ImageProcErase = ImageProcErase,
    // Blends the two sources' frames by frame / duration.
    .RunEffect = RunEffect,
    // The image itself is its port.
    .CanvasGetPort = CanvasGetPort,
    // For the drawing calls that take no image.
    .PortSetCurrent = PortSetCurrent,
    // In the current port; 47 without one.
    .RectErase = RectErase,
    // Depth 32 like every image of this host.
    .ImageCreateLike = ImageCreateLike,
    // Every image of this host is in the display form (1).
    .ImageIsUsable = ImageIsUsable,
    // Rows of width x 4 bytes, bounds at (0, 0).
    .ImageGetPixelMap = ImageGetPixelMap,
    // A copy between images of one size; nothing to do in place.
    .ImageConvert = ImageConvert,
};

extern const QVRenderSuite kRenderSuite = {
    .structSize = sizeof(QVRenderSuite),
    // A colour of the clip's name and the whole frame number.
    .RenderClipFrame = RenderClipFrame,
    // Seven patterns; 47 for another code.
    .FillBackground = FillBackground,
};

extern const QVGraphicsSuite kGraphicsSuite = {
    .structSize = sizeof(QVGraphicsSuite),
    // Black, inside the rectangle, cut to the port.
    .RectFrame = RectFrame,
};

extern const QVBlitSuite kBlitSuite = {
    .structSize = sizeof(QVBlitSuite),
    // The image's top left at the frame's, cut to the frame, image and port.
    .BlitImage = BlitImage,
};

extern const QVCompositingSuite kCompositingSuite = {
    .structSize = sizeof(QVCompositingSuite),
    // Colour channels blended by the front's alpha; the result is opaque.
    .CompositeImages = CompositeImages,
};

}  // namespace kvh

namespace kv::host {

std::optional<uint32_t> ImagePixel(const void* image, int32_t x, int32_t y) {
  const kvh::ImageBlock* i = kvh::AsImage(image);
  if (i == nullptr || x < 0 || y < 0 || x >= i->width || y >= i->height) return std::nullopt;
  return kvh::PixelOf(i, x, y);
}

}  // namespace kv::host
