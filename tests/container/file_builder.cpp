/*
 * Assembles container file images in memory for the tests: Code, Word, Raw, Name and Entry1 append
 * bytes to the public data and toc vectors, and Finish joins data, the TOC and a label into one
 * file. Object1 and Object1V1 also remember where property 4's and property 5's payloads sit, so
 * Finish can patch in the TOC's offset and size and the file's total length once those are known.
 * Finish copies data and toc instead of changing them, so the patch positions stay valid. ManyIDs
 * and ManyValuesFile use the builder to make files with many values whose IDs follow a chosen
 * pattern.
 */
#include "tests/container/file_builder.h"

#include <random>
#include <set>

#include "container/CMPrivate.h"

namespace caskel_test {

// Writing past the end first grows the vector with zero bytes, so a field may be written anywhere.
// The value's low width bytes are stored in the builder's byte order.
void FileBuilder::Put(std::vector<unsigned char>& out, std::size_t at, std::uint64_t value,
                      int width) const {
  if (out.size() < at + static_cast<std::size_t>(width))
    out.resize(at + static_cast<std::size_t>(width));
  cmPutNumber(out.data() + at, static_cast<CMSize32>(width), value, littleEndian_);
}

// Each word is written in the builder's byte order at the current end of the TOC.
void FileBuilder::Word(std::uint32_t word) { Put(toc, toc.size(), word, 4); }

// The offset is the data size before the append. For example, "ab" at an empty data area returns
// 0, and the next name starts at 3 after the NUL.
std::uint32_t FileBuilder::Name(const std::string& text) {
  const auto at = static_cast<std::uint32_t>(data.size());
  data.insert(data.end(), text.begin(), text.end());
  data.push_back(0);
  return at;
}

// The seed is laid down as four raw bytes, low byte first, after code 13. Property 4's and
// property 5's code-5 payloads are two zero words that Finish overwrites later.
void FileBuilder::Object1(CMGeneration generation, CMObjectID seed) {
  Code(1), Word(1), Word(2), Word(19), Code(4), Word(generation);
  Code(13), Raw({static_cast<unsigned char>(seed), static_cast<unsigned char>(seed >> 8),
                 static_cast<unsigned char>(seed >> 16), static_cast<unsigned char>(seed >> 24)});
  Code(2), Word(3), Word(19), Code(13), Raw({0, 0, 1, 0});
  Code(2), Word(4), Word(19), Code(5);
  // This points at property 4's first payload word, which Finish sets to the TOC offset; the TOC
  // size goes in the next word.
  tocPatch_ = toc.size();
  Word(0), Word(0);
  Code(2), Word(5), Word(19), Code(5);
  // Finish writes the file's total length into the second word from here; the first stays 0.
  containerPatch_ = toc.size();
  Word(0), Word(0);
  Code(2), Word(6), Word(19), Code(13), Raw({0, 0, 0, 0});
}

// Lays out one 24-byte entry: object at 0, property at 4, type at 8, offset or immediate bytes at
// 12, length at 16, generation at 20 and flags at 22. It also marks the TOC as 1.0, which changes
// how Finish pads and patches.
void FileBuilder::Entry1(CMObjectID object, CMObjectID property, CMObjectID type,
                         std::uint32_t offset, std::uint32_t length, std::uint16_t generation,
                         std::uint16_t flags, const unsigned char* immediate) {
  v1_ = true;
  const std::size_t at = toc.size();
  Put(toc, at, object, 4);
  Put(toc, at + 4, property, 4);
  Put(toc, at + 8, type, 4);
  if (immediate != nullptr) {
    // Immediate bytes are copied as given, with no byte-order conversion, unlike the offset word.
    toc.insert(toc.end(), immediate, immediate + 4);
  } else {
    Put(toc, at + 12, offset, 4);
  }
  Put(toc, at + 16, length, 4);
  Put(toc, at + 20, generation, 2);
  Put(toc, at + 22, flags, 2);
}

// Properties 2, 3 and 6 are immediate entries with flags 1. Properties 4 and 5 are zero-length
// entries that Finish patches.
void FileBuilder::Object1V1(CMGeneration generation, CMObjectID seed) {
  const unsigned char seedBytes[4] = {
      static_cast<unsigned char>(seed), static_cast<unsigned char>(seed >> 8),
      static_cast<unsigned char>(seed >> 16), static_cast<unsigned char>(seed >> 24)};
  const unsigned char minSeed[4] = {0, 0, 1, 0};
  const unsigned char zero[4] = {0, 0, 0, 0};
  const auto g = static_cast<std::uint16_t>(generation);
  Entry1(1, 2, 19, 0, 4, g, 1, seedBytes);
  Entry1(1, 3, 19, 0, 4, g, 1, minSeed);
  // This points at the start of property 4's entry, so Finish patches its offset field at +12 and
  // its length field at +16.
  tocPatch_ = toc.size();
  Entry1(1, 4, 19, 0, 0, g, 0);
  containerPatch_ = toc.size();
  Entry1(1, 5, 19, 0, 0, g, 0);
  Entry1(1, 6, 19, 0, 4, g, 1, zero);
}

// Output order is data padded to 4 bytes with 0xFF, then the TOC, then the label. Patch positions
// are relative to the TOC copy t, so they do not depend on the data size.
std::vector<unsigned char> FileBuilder::Finish(std::uint16_t major, std::uint16_t minor,
                                               std::uint16_t flags, std::uint16_t bufferKB) {
  std::vector<unsigned char> out = data;
  while (out.size() % 4 != 0) out.push_back(0xFF);
  const std::size_t tocOffset = out.size();
  std::vector<unsigned char> t = toc;
  // Only a 2.0 TOC that ends off a 4-byte boundary gets the end-of-buffer code 24 plus 0xFF
  // padding. For example, an 87-byte TOC becomes 88 bytes with just the 24, and a TOC already on
  // the boundary gets nothing.
  if (!v1_ && t.size() % 4 != 0) {
    t.push_back(24);
    while (t.size() % 4 != 0) t.push_back(0xFF);
  }
  const std::size_t tocSize = t.size();
  // For example, data 0 + TOC 88 + label 24 gives 112, the total of the empty-container test.
  const std::size_t total = tocOffset + tocSize + kCMLabelSize;
  if (v1_) {
    // SIZE_MAX means Object1 or Object1V1 was never called, so there is nothing to patch.
    if (tocPatch_ != SIZE_MAX) {
      Put(t, tocPatch_ + 12, tocOffset, 4);
      Put(t, tocPatch_ + 16, tocSize, 4);
    }
    if (containerPatch_ != SIZE_MAX) Put(t, containerPatch_ + 16, total, 4);
  } else {
    if (tocPatch_ != SIZE_MAX) {
      Put(t, tocPatch_, tocOffset, 4);
      Put(t, tocPatch_ + 4, tocSize, 4);
    }
    if (containerPatch_ != SIZE_MAX) Put(t, containerPatch_ + 4, total, 4);
  }
  out.insert(out.end(), t.begin(), t.end());
  // 0xFFFF asks for the default flags. For example, little-endian 2.0 gets 0x0101, while
  // big-endian or 1.0 gets 0.
  if (flags == 0xFFFF) flags = (littleEndian_ && major >= 2) ? 0x0101 : 0;
  const std::size_t label = out.size();
  // The fields follow the magic bytes at offsets 8 to 23 of the label; each Put extends out as it
  // goes.
  out.insert(out.end(), std::begin(kCMMagicBytes), std::end(kCMMagicBytes));
  Put(out, label + 8, flags, 2);
  Put(out, label + 10, bufferKB, 2);
  Put(out, label + 12, major, 2);
  Put(out, label + 14, minor, 2);
  Put(out, label + 16, tocOffset, 4);
  Put(out, label + 20, tocSize, 4);
  return out;
}

namespace {

// The inverse modulo 2^32 of an odd number (Newton's iteration doubles the bits right each step).
std::uint32_t InverseOf(std::uint32_t odd) {
  // Every odd number is its own inverse modulo 8, so the start is right in 3 bits. Five steps give
  // 3 × 2^5 = 96 correct bits, well past 32.
  std::uint32_t inverse = odd;
  for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
  return inverse;
}

// The ID that murmur3's finalizer mixes into h: its steps undone in reverse order.
std::uint32_t UnmixID(std::uint32_t h) {
  // A 16-bit xorshift of a 32-bit word is its own inverse.
  h ^= h >> 16;
  h *= InverseOf(0xC2B2AE35u);
  // This undoes h ^= h >> 13. Adding the >> 26 term cancels the second-order part, and a third
  // shift would be 39 bits, which is past 32.
  h ^= (h >> 13) ^ (h >> 26);
  h *= InverseOf(0x85EBCA6Bu);
  h ^= h >> 16;
  return h;
}

// Every value in ManyValuesFile is stored under this ID, and ManyIDs returns only IDs above it.
constexpr CMObjectID kFixedID = 0x20000;

}  // namespace

// The loop keeps drawing candidates until count distinct ones pass the filter. The generator's
// fixed seed makes kSpread return the same list on every call.
std::vector<CMObjectID> ManyIDs(IDPattern pattern, std::uint32_t count) {
  std::vector<CMObjectID> ids;
  ids.reserve(count);
  std::set<CMObjectID> seen;
  std::mt19937 random(0x5EED);
  for (std::uint32_t i = 0; ids.size() < count; ++i) {
    CMObjectID id = 0;
    switch (pattern) {
      case IDPattern::kInSequence:
        id = kFixedID + 1 + i;
        break;
      case IDPattern::kCollidingUnderUnkeyedMix:
        // For example, i = 33 gives 1 << 19 | 1, so after the mix the ID's low 19 bits are 1.
        id = UnmixID((i / 32) << 19 | (i % 32));
        break;
      case IDPattern::kSpread:
        id = static_cast<CMObjectID>(random());
        break;
    }
    // This drops 0 and anything at or below kFixedID, and seen skips repeats, so kSpread can take
    // more than count draws.
    if (id > kFixedID && seen.insert(id).second) ids.push_back(id);
  }
  return ids;
}

std::vector<unsigned char> ManyValuesFile(CMObjectID object, const std::vector<CMObjectID>& ids,
                                          bool asProperties) {
  FileBuilder file;
  // The seed is set to one past the minimum user ID.
  file.Object1(1, kCMMinUserObjectID + 1);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const CMObjectID property = asProperties ? ids[i] : kFixedID;
    const CMObjectID type = asProperties ? kFixedID : ids[i];
    // The first value needs code 1 with object, property and type. After that, code 2 starts a new
    // property with its type, or code 3 adds a new type under the same property.
    if (i == 0) {
      file.Code(1), file.Word(object), file.Word(property), file.Word(type);
    } else if (asProperties) {
      file.Code(2), file.Word(property), file.Word(type);
    } else {
      file.Code(3), file.Word(type);
    }
    file.Code(9);
  }
  // For example, a 3000-byte TOC gives 3000 / 1024 + 1 = 3 KB.
  const auto kb = static_cast<std::uint16_t>(file.toc.size() / 1024 + 1);
  return file.Finish(2, 0, 0xFFFF, kb);
}

}  // namespace caskel_test
