/*
 * Reads and writes a five-byte pack at a fixed offset of a frame buffer. Both first check that the
 * buffer is large enough. Reading refuses a slot whose first byte is not the header; writing sets
 * that byte itself.
 */
#include "platform/movies/kvdvpack.h"

namespace kv::movies::dv {

bool ReadPack(const uint8_t* frame, size_t size, Pack* pack) {
  if (frame == nullptr || pack == nullptr || size < kMinFrameSize) return false;
  const uint8_t* p = frame + kPackOffset;
  if (p[0] != kPackHeader) return false;
  *pack = Pack{p[1], p[2], p[3], p[4]};
  return true;
}

bool WritePack(uint8_t* frame, size_t size, const Pack& pack) {
  if (frame == nullptr || size < kMinFrameSize) return false;
  uint8_t* p = frame + kPackOffset;
  p[0] = kPackHeader;
  p[1] = pack.kind;
  p[2] = pack.frame_rate;
  p[3] = pack.phase;
  p[4] = pack.flags;
  return true;
}

}  // namespace kv::movies::dv
