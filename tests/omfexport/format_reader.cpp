/*
 * Reads a container file from its bytes alone. The constructor checks the 24-byte label at the end
 * of the file, settles the byte order from it, and takes the buffer size, the major version and
 * the TOC's place from it. ReadTOC then walks the TOC codes into values_: each header code starts
 * a FormatValue, and the data codes after it become that value's segments. NameOf, PropertiesOf,
 * Find, DataOf and ObjectsWith only scan values_ and bytes_ and never change them. The two Expect
 * functions build a reader and check the header object and the AIFC media values of an exported
 * file.
 */
#include "tests/omfexport/format_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "tests/omfexport/omf_fixture.h"

namespace omf_test {

namespace {

constexpr std::size_t kLabelBytes = 24;
// The first eight bytes of the label must match these exactly; any difference ends the read with
// "no container label" and an empty values_.
constexpr unsigned char kMagic[8] = {0xA4, 0x43, 0x4D, 0xA5, 0x48, 0x64, 0x72, 0xD7};
constexpr std::uint32_t kTypeNames = 23;      // the property of a type object's name
constexpr std::uint32_t kPropertyNames = 24;  // the property of a property object's name
// Property IDs at or above this are looked up by their global name in Find and ObjectsWith; lower
// IDs are never matched by name.
constexpr std::uint32_t kFirstUserID = 0x10000;

// A filler byte has no payload and is skipped one byte at a time.
constexpr std::uint8_t kFiller = 0xFF;
// On this code ReadTOC jumps to the next multiple of the buffer size, counted from the TOC's
// start.
constexpr std::uint8_t kEndOfBuffer = 24;
constexpr std::uint8_t kMaxCode = 26;

// Payload bytes of each code 0 to 26; -1: never valid in a file.
constexpr std::array<int, kMaxCode + 1> kPayload = {
    -1,                              // 0
    12, 8,  4,                       // 1 to 3: headers
    4,                               // 4: generation
    8,  8,  12, 12,                  // 5 to 8: data segments
    0,  4,  4,  4,  4,  4,           // 9 to 14: immediates
    4,                               // 15: reference-list object
    -1, -1, -1, -1, -1, -1, -1, -1,  // 16 to 23: never written
    0,                               // 24: end of buffer
    16, 16,                          // 25, 26: 64-bit data segments
};

// Reads width bytes at `at` as an unsigned number; the caller must keep at + width within bytes.
// With the bytes 01 02 and little set the result is 0x0201; with little clear it is 0x0102.
std::uint64_t Get(const std::vector<unsigned char>& bytes, std::size_t at, int width, bool little) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    const int shift = little ? 8 * i : 8 * (width - 1 - i);
    value |= static_cast<std::uint64_t>(bytes[at + static_cast<std::size_t>(i)]) << shift;
  }
  return value;
}

}  // namespace

// A file that cannot be read gives an empty vector and so the "shorter than a label" error. On any
// error, error_ is set; values_ is empty unless ReadTOC failed partway, in which case it keeps the
// values read before the failure.
FormatReader::FormatReader(const std::string& path) : bytes_(ReadAll(path)) {
  if (bytes_.size() < kLabelBytes) {
    error_ = "shorter than a label";
    return;
  }
  // The label is the file's last 24 bytes, so its fields are read at label + 8 up to label + 23.
  const std::size_t label = bytes_.size() - kLabelBytes;
  if (std::memcmp(bytes_.data() + label, kMagic, sizeof kMagic) != 0) {
    error_ = "no container label";
    return;
  }
  // Version 1 in either byte order is little-endian; otherwise bit 0 of either flags byte says so.
  const auto majorBE = static_cast<std::uint16_t>(Get(bytes_, label + 12, 2, false));
  littleEndian_ = majorBE == 1 || majorBE == 256 || (bytes_[label + 8] & 1) != 0 ||
                  (bytes_[label + 9] & 1) != 0;
  // littleEndian_ must be settled before these reads, because every field below is read in that
  // order.
  const auto bufferKB = static_cast<std::uint32_t>(Get(bytes_, label + 10, 2, littleEndian_));
  const auto major = Get(bytes_, label + 12, 2, littleEndian_);
  const std::uint64_t tocOffset = Get(bytes_, label + 16, 4, littleEndian_);
  const std::uint64_t tocSize = Get(bytes_, label + 20, 4, littleEndian_);
  // Version 1 decides the byte order above but is still rejected here; only major 2 goes on to the
  // TOC.
  if (major != 2) {
    error_ = "not the 2.0 TOC layout";
    return;
  }
  // Written as a subtraction so offset + size cannot overflow. With label 1000, offset 900 and
  // size 200, 200 > 100 and the TOC is rejected, because it must end before the label.
  if (tocOffset > label || tocSize > label - tocOffset) {
    error_ = "the TOC lies outside the file";
    return;
  }
  // The result is not checked; error_ alone tells a failed TOC. A zero buffer field gives
  // bufferSize 0, and then an end-of-buffer code skips only its own byte.
  ReadTOC(tocOffset, tocSize, bufferKB * 1024);
}

std::uint32_t FormatReader::Word(std::uint64_t at) const {
  return static_cast<std::uint32_t>(Get(bytes_, static_cast<std::size_t>(at), 4, littleEndian_));
}

// object, property and type carry over between entries. Code 1 sets all three, code 2 sets
// property and type and keeps the object, and code 3 sets only the type. Each header pushes a new
// value, and data codes add segments to the last value pushed. Codes 4 and 15 are stepped over
// with their payload.
bool FormatReader::ReadTOC(std::uint64_t offset, std::uint64_t size, std::uint32_t bufferSize) {
  const std::uint64_t end = offset + size;
  std::uint32_t object = 0;
  std::uint32_t property = 0;
  std::uint32_t type = 0;
  for (std::uint64_t at = offset; at < end;) {
    const std::uint8_t code = bytes_[static_cast<std::size_t>(at)];
    // entry keeps the offset of the code byte for headerAt or entryAt; the payload starts at the
    // advanced `at`.
    const std::uint64_t entry = at++;
    if (code == kFiller) continue;
    if (code == kEndOfBuffer) {  // the rest of this buffer is filler
      // Rounds the distance up to the buffer size. With offset 100 and bufferSize 1024, a code at
      // 400 leaves at - offset at 301, so `at` becomes 100 + 1024 = 1124.
      if (bufferSize > 0) at = offset + ((at - offset + bufferSize - 1) / bufferSize) * bufferSize;
      continue;
    }
    if (code > kMaxCode || kPayload[code] < 0) {
      error_ = "invalid TOC code " + std::to_string(code);
      return false;
    }
    const auto payload = static_cast<std::uint64_t>(kPayload[code]);
    // A payload that would run past the TOC's end stops the walk, so Word never reads beyond the
    // TOC.
    if (at + payload > end) {
      error_ = "TOC entry past the end of the TOC";
      return false;
    }
    const bool header = code >= 1 && code <= 3;
    if (code == 1) {
      object = Word(at);
      property = Word(at + 4);
      type = Word(at + 8);
    } else if (code == 2) {
      property = Word(at);
      type = Word(at + 4);
    } else if (code == 3) {
      type = Word(at);
    }
    if (header) {
      values_.push_back(FormatValue{object, property, type, entry, code, {}});
    } else if (code != 4 && code != 15) {
      if (values_.empty()) {
        error_ = "a segment before any header";
        return false;
      }
      FormatSegment segment;
      segment.entryAt = entry;
      if (code == 5 || code == 6) {
        segment.offset = Word(at);
        segment.length = Word(at + 4);
      } else if (code == 7 || code == 8) {
        // The 64-bit offset is built from two words with the high word first; each word is read in
        // the file's byte order.
        segment.offset = (static_cast<std::uint64_t>(Word(at)) << 32) | Word(at + 4);
        segment.length = Word(at + 8);
      } else if (code == 25 || code == 26) {
        segment.offset = (static_cast<std::uint64_t>(Word(at)) << 32) | Word(at + 4);
        segment.length = (static_cast<std::uint64_t>(Word(at + 8)) << 32) | Word(at + 12);
      } else {  // 9 to 14: immediate bytes, unconverted
        segment.immediate = true;
        // Code 9 gives 0 bytes, 10 to 12 give 1 to 3, and 13 and 14 both give 4. The stored bytes
        // are copied as they lie, not byte-swapped.
        segment.length = code == 14 ? 4 : static_cast<std::uint64_t>(code - 9);
        std::memcpy(segment.data, bytes_.data() + at, payload);
      }
      values_.back().segments.push_back(segment);
    }
    at += payload;
  }
  return true;
}

// Returns at the first value whose object is id and whose property is 23 or 24, even when its data
// is not terminated. Only data ending in a zero byte yields a name, and that byte is dropped.
std::string FormatReader::NameOf(std::uint32_t id) const {
  for (const FormatValue& v : values_) {
    if (v.object != id || (v.property != kTypeNames && v.property != kPropertyNames)) continue;
    std::vector<unsigned char> text = DataOf(v);
    if (text.empty() || text.back() != '\0') return "";
    return std::string(text.begin(), text.end() - 1);
  }
  return "";
}

// Duplicates are removed by a linear search, so each ID keeps the place of its first value.
std::vector<std::uint32_t> FormatReader::PropertiesOf(std::uint32_t object) const {
  std::vector<std::uint32_t> properties;
  for (const FormatValue& v : values_) {
    if (v.object != object) continue;
    if (std::find(properties.begin(), properties.end(), v.property) == properties.end())
      properties.push_back(v.property);
  }
  return properties;
}

// Calls NameOf for every candidate value, so a lookup scans values_ once for each value it checks.
const FormatValue* FormatReader::Find(std::uint32_t object, const std::string& property) const {
  for (const FormatValue& v : values_) {
    if (v.object == object && v.property >= kFirstUserID && NameOf(v.property) == property)
      return &v;
  }
  return nullptr;
}

// Joins the segments in order. A non-immediate segment that does not lie wholly inside the file is
// left out, so the result may be shorter than the lengths add up to. The comparison is done by
// subtraction so it cannot overflow.
std::vector<unsigned char> FormatReader::DataOf(const FormatValue& value) const {
  std::vector<unsigned char> data;
  for (const FormatSegment& s : value.segments) {
    if (s.immediate) {
      data.insert(data.end(), s.data, s.data + s.length);
    } else if (s.offset <= bytes_.size() && s.length <= bytes_.size() - s.offset) {
      const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(s.offset);
      data.insert(data.end(), first, first + static_cast<std::ptrdiff_t>(s.length));
    }
  }
  return data;
}

std::vector<std::uint32_t> FormatReader::ObjectsWith(const std::string& property) const {
  std::vector<std::uint32_t> objects;
  for (const FormatValue& v : values_) {
    if (v.property < kFirstUserID || NameOf(v.property) != property) continue;
    if (std::find(objects.begin(), objects.end(), v.object) == objects.end())
      objects.push_back(v.object);
  }
  return objects;
}

// The first five property IDs of object 1 must be 2 to 6 in that order; every later ID must be a
// user ID whose name is checked below.
void ExpectHeaderOnObject1(const std::string& path) {
  SCOPED_TRACE(path);
  const FormatReader file(path);
  ASSERT_EQ(file.error(), "");
  const std::vector<std::uint32_t> properties = file.PropertiesOf(1);
  ASSERT_GE(properties.size(), 5u);
  EXPECT_EQ(std::vector<std::uint32_t>(properties.begin(), properties.begin() + 5),
            (std::vector<std::uint32_t>{2, 3, 4, 5, 6}))
      << "the container's own properties of object 1 come first";
  std::vector<std::string> names;
  for (std::size_t i = 5; i < properties.size(); ++i) {
    EXPECT_GE(properties[i], kFirstUserID);
    names.push_back(file.NameOf(properties[i]));
  }
  for (const char* name : {"OMFI:OOBJ:ObjClass", "OMFI:HEAD:ByteOrder", "OMFI:HEAD:LastModified",
                           "OMFI:HEAD:Version", "OMFI:HEAD:IdentificationList"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  struct Expected {
    const char* property;
    const char* type;
    std::vector<unsigned char> data;
  };
  const Expected expected[] = {
      {"OMFI:OOBJ:ObjClass", "omfi:ClassID", {'H', 'E', 'A', 'D'}},
      {"OMFI:HEAD:ByteOrder", "omfi:Int16", {'M', 'M'}},
      {"OMFI:HEAD:Version", "omfi:VersionType", {2, 0}},
  };
  for (const Expected& e : expected) {
    const FormatValue* value = file.Find(1, e.property);
    ASSERT_NE(value, nullptr) << e.property;
    EXPECT_EQ(file.NameOf(value->type), e.type) << e.property;
    EXPECT_EQ(file.DataOf(*value), e.data) << e.property;
  }
  // Exactly one object, object 1, may hold the byte order property.
  EXPECT_EQ(file.ObjectsWith("OMFI:HEAD:ByteOrder"), std::vector<std::uint32_t>{1})
      << "a header's properties on another object than 1";
}

void ExpectMediaInOneSegment(const std::string& path, std::size_t mediaCount) {
  SCOPED_TRACE(path);
  const FormatReader file(path);
  ASSERT_EQ(file.error(), "");
  const std::vector<std::uint32_t> objects = file.ObjectsWith("OMFI:AIFC:AudioData");
  EXPECT_EQ(objects.size(), mediaCount);
  constexpr std::size_t kHeader = 86;  // FORM, FVER, COMM and the SSND chunk's head
  for (std::uint32_t object : objects) {
    SCOPED_TRACE(object);
    const FormatValue* value = file.Find(object, "OMFI:AIFC:AudioData");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->segments.size(), 1u);
    const std::vector<unsigned char> data = file.DataOf(*value);
    ASSERT_GE(data.size(), kHeader);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 4), "FORM");
    // The FORM size at byte 4 is big-endian and leaves out the first 8 bytes. A 1086-byte value
    // must store 1078 there.
    EXPECT_EQ(Get(data, 4, 4, false) + 8, data.size());
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 12), "AIFC");
    EXPECT_EQ(std::string(data.begin() + 70, data.begin() + 74), "SSND");
    // The sound bytes follow the chunk's head (padded to an even count).
    const std::uint64_t sound = Get(data, 74, 4, false) - 8;
    EXPECT_EQ(kHeader + sound + (sound & 1), data.size());
  }
}

}  // namespace omf_test
