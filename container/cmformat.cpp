// The container file format: TOC entry codes and their payloads, the writer's choice of segment
// codes, the label's byte-order rule and numbers in a file's byte order.
#include <array>
#include <cstring>

#include "container/CMPrivate.h"

namespace {

// Payload bytes of each TOC code.
constexpr std::array<std::uint8_t, kTOCMaxCode + 1> kPayloadLength = {
    0,   // 0  invalid
    12,  // 1  object ID, property ID, type ID
    8,   // 2  property ID, type ID
    4,   // 3  type ID
    4,   // 4  generation
    8,   // 5  offset u32, length u32; last segment
    8,   // 6  as 5; more follow
    12,  // 7  offset u64, length u32; last segment
    12,  // 8  as 7; more follow
    0,   // 9  immediate of 0 bytes
    4,   // 10 immediate of 1 byte
    4,   // 11 immediate of 2 bytes
    4,   // 12 immediate of 3 bytes
    4,   // 13 immediate of 4 bytes
    4,   // 14 immediate of 4 bytes; more follow
    4,   // 15 reference-list object ID
    4,   // 16 never written
    4,   // 17 never written
    8,   // 18 never written
    8,   // 19 never written
    8,   // 20 never written
    12,  // 21 never written
    12,  // 22 never written
    12,  // 23 never written
    0,   // 24 end of buffer
    16,  // 25 offset u64, length u64; last segment
    16,  // 26 as 25; more follow
};

}  // namespace

CMSize32 cmTOCPayloadLength(std::uint8_t code) {
  return code <= kTOCMaxCode ? kPayloadLength[code] : 0;
}

std::uint8_t cmTOCSegmentCode(std::uint16_t segmentFlags, CMSize offset, CMSize length) {
  const bool more = (segmentFlags & kSegContinued) != 0;
  if ((segmentFlags & kSegImmediate) != 0) {
    if (more) return kTOCContdImmediate4;
    return static_cast<std::uint8_t>(kTOCImmediate0 + (length > 4 ? 4 : length));
  }
  if (length > 0xFFFFFFFFull) return more ? kTOCContdOffset8Len8 : kTOCOffset8Len8;
  if (offset > 0xFFFFFFFFull) return more ? kTOCContdOffset8Len4 : kTOCOffset8Len4;
  return more ? kTOCContdOffset4Len4 : kTOCOffset4Len4;
}

CMBoolean cmLabelIsLittleEndian(const unsigned char label[kCMLabelSize]) {
  // Version 1 in either order is little-endian; otherwise bit 0 of either flags byte says so.
  const unsigned major = (static_cast<unsigned>(label[12]) << 8) | label[13];
  if (major == 1 || major == 256) return 1;
  return (label[8] & 1) != 0 || (label[9] & 1) != 0;
}

void cmPutNumber(void* destination, CMSize32 width, std::uint64_t value, CMBoolean littleEndian) {
  auto* out = static_cast<unsigned char*>(destination);
  for (CMSize32 i = 0; i < width; ++i) {
    const CMSize32 at = littleEndian ? i : width - 1 - i;
    out[at] = static_cast<unsigned char>(value >> (8 * i));
  }
}

std::uint64_t cmGetNumber(const void* source, CMSize32 width, CMBoolean littleEndian) {
  const auto* in = static_cast<const unsigned char*>(source);
  std::uint64_t value = 0;
  for (CMSize32 i = 0; i < width; ++i) {
    const CMSize32 at = littleEndian ? i : width - 1 - i;
    value |= static_cast<std::uint64_t>(in[at]) << (8 * i);
  }
  return value;
}

CMBoolean cmDecodeLabel(const unsigned char label[kCMLabelSize], CMMagicBytes magic,
                        CMContainerFlags* flags, CMSize32* bufferSizeKB, CMSize32* majorVersion,
                        CMSize32* minorVersion, CMSize* tocOffset, CMSize* tocSize) {
  const CMBoolean littleEndian = cmLabelIsLittleEndian(label);
  for (std::size_t i = 0; i < kCMMagicLength; ++i) magic[i] = static_cast<char>(label[i]);
  *flags = static_cast<CMContainerFlags>(cmGetNumber(label + 8, 2, littleEndian));
  *bufferSizeKB = static_cast<CMSize32>(cmGetNumber(label + 10, 2, littleEndian));
  *majorVersion = static_cast<CMSize32>(cmGetNumber(label + 12, 2, littleEndian));
  if (*majorVersion == 256) *majorVersion = 1;  // version 1 is recognised in either byte order
  *minorVersion = static_cast<CMSize32>(cmGetNumber(label + 14, 2, littleEndian));
  *tocOffset = cmGetNumber(label + 16, 4, littleEndian);
  *tocSize = cmGetNumber(label + 20, 4, littleEndian);
  if (*bufferSizeKB == 0 || static_cast<CMSize>(*bufferSizeKB) * 1024 > *tocSize) {
    *bufferSizeKB = static_cast<CMSize32>(*tocSize / 1024 + 1);
  }
  return littleEndian;
}

void cmExtractField(const void* source, CMSize32 width, void* destination, CMBoolean littleEndian) {
  switch (width) {
    case 1:
      std::memcpy(destination, source, 1);
      break;
    case 2: {
      const auto v = static_cast<std::uint16_t>(cmGetNumber(source, 2, littleEndian));
      std::memcpy(destination, &v, 2);
      break;
    }
    case 4: {
      const auto v = static_cast<std::uint32_t>(cmGetNumber(source, 4, littleEndian));
      std::memcpy(destination, &v, 4);
      break;
    }
    case 8: {
      const std::uint64_t v = cmGetNumber(source, 8, littleEndian);
      std::memcpy(destination, &v, 8);
      break;
    }
    default:
      break;
  }
}

void cmFormatField(void* destination, CMSize32 width, const void* source, CMBoolean littleEndian) {
  switch (width) {
    case 1:
      std::memcpy(destination, source, 1);
      break;
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, source, 2);
      cmPutNumber(destination, 2, v, littleEndian);
      break;
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, source, 4);
      cmPutNumber(destination, 4, v, littleEndian);
      break;
    }
    case 8: {
      std::uint64_t v;
      std::memcpy(&v, source, 8);
      cmPutNumber(destination, 8, v, littleEndian);
      break;
    }
    default:
      break;
  }
}

int cmMovePosition(CMSize* position, CMSize offset, int origin, CMSize (*sizeOf)(CMRefCon),
                   CMRefCon stream) {
  CMSize base = 0;
  if (origin == kCMPosCurrent) {
    base = *position;
  } else if (origin == kCMPosEnd) {
    base = sizeOf(stream);
  } else if (origin != kCMPosStart) {
    return -1;
  }
  // Offsets relative to the current place or the end may be negative (two's complement).
  const auto delta = static_cast<std::int64_t>(offset);
  if (origin != kCMPosStart && delta < 0 && static_cast<CMSize>(-delta) > base) return -1;
  *position = origin == kCMPosStart ? offset : base + static_cast<CMSize>(delta);
  return 0;
}
