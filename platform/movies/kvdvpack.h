// The pulldown pack of a DV frame: our own five-byte pack, kept in a slot of the frame's video
// auxiliary data that DV writers leave unused, that says what material the frame carries.
//
// Where: the first DIF sequence's first VAUX DIF block (the frame's fourth 80-byte block)
// holds fifteen 5-byte packs after its 3-byte block id; the pack is the last of them, bytes
// 313 to 317 of the frame. Writers fill unused slots with 0xFF.
//
// What: byte 0 the pack header 0x7E; byte 1 the kind; byte 2 the frame rate (24 for 24p
// material, else 30 or 25); byte 3 the pulldown phase, 0 to 4; byte 4 the flags (bit 0 24p
// material, bit 3 advanced 2:3:3:2 cadence). A frame whose slot holds another header carries
// no pack.
#ifndef KAVANTA_PLATFORM_MOVIES_KVDVPACK_H
#define KAVANTA_PLATFORM_MOVIES_KVDVPACK_H

#include <cstddef>
#include <cstdint>

namespace kv::movies::dv {

inline constexpr size_t kPackOffset = 3 * 80 + 3 + 14 * 5;
inline constexpr size_t kPackSize = 5;
inline constexpr uint8_t kPackHeader = 0x7E;
// The smallest DV frame (NTSC, 25 Mbit/s).
inline constexpr size_t kMinFrameSize = 120000;

struct Pack {
  uint8_t kind = 0;
  uint8_t frame_rate = 0;
  uint8_t phase = 0;
  uint8_t flags = 0;
};

// False when the frame is too short or its slot holds no pack.
bool ReadPack(const uint8_t* frame, size_t size, Pack* pack);
// False when the frame is too short to hold one.
bool WritePack(uint8_t* frame, size_t size, const Pack& pack);

}  // namespace kv::movies::dv

#endif  // KAVANTA_PLATFORM_MOVIES_KVDVPACK_H
