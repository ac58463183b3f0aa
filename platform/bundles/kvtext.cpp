// UTF-8 <-> UTF-16 conversion, strict in both directions.
#include <cstdint>

#include "platform/bundles/kvbundle.h"

namespace kv::bundles::text {

namespace {

// Decodes one scalar value at `pos` and moves past it; none on any ill-formed
// sequence (overlong, surrogate, above U+10FFFF, truncated, stray continuation).
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& pos) {
  // Callers only pass a `pos` below `text.size()`, so reading the lead byte here is in range.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t extra = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, so they fall to the rejecting
  // branch. Overlong three- and four-byte forms are caught by `minimum` below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // This rejects a truncated sequence. For example, lead 0xE2 needs three bytes, so if only two
  // bytes remain from `pos`, 2 <= 2 and it fails.
  if (text.size() - pos <= extra) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    const std::uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // Lead 0xF4 followed by continuation 0x90 or higher decodes above 0x10FFFF and is refused here.
  // `pos` moves only on success, so a failure leaves it at the lead byte.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  pos += extra + 1;
  return value;
}

void AppendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    // Callers pass scalar values no greater than 0x10FFFF, so this lead byte is at most 0xF4.
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!DecodeUtf8(text, pos)) {
      return false;
    }
  }
  return true;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Each UTF-8 sequence yields at most as many UTF-16 units as it has bytes, so this reserve is
  // never outgrown.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<char32_t> value = DecodeUtf8(text, pos);
    if (!value) {
      return std::nullopt;
    }
    if (*value < 0x10000) {
      out += static_cast<char16_t>(*value);
    } else {
      // For example, U+1F600 gives offset 0xF600, which splits into high 0xD83D (0xD800 + 0x3D)
      // and low 0xDE00 (0xDC00 + 0x200).
      const char32_t offset = *value - 0x10000;
      out += static_cast<char16_t>(0xD800 + (offset >> 10));
      out += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
    }
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate must be followed at once by a low one. A high surrogate at the end of the
      // text fails here as well.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      const char32_t value = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                             (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      AppendUtf8(out, value);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      // No surrogate reaches this point, so the value encodes in one to three bytes.
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace kv::bundles::text
