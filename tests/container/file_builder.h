// Container files built byte by byte for the container library's tests and benchmark: any TOC
// a test needs, and files of many values whose IDs follow a chosen pattern.
#ifndef KAVANTA_TESTS_CONTAINER_FILE_BUILDER_H
#define KAVANTA_TESTS_CONTAINER_FILE_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "container/CMAPI.h"

namespace caskel_test {

// Builds container files byte by byte, in either byte order, for the reader's tests: a data area
// at offset 0, then the TOC (2.0 codes or 1.0 entries) and the label.
class FileBuilder {
 public:
  explicit FileBuilder(bool littleEndian = true) : littleEndian_(littleEndian) {}

  void Code(std::uint8_t code) { toc.push_back(code); }
  void Word(std::uint32_t word);
  void Raw(std::initializer_list<unsigned char> bytes) { toc.insert(toc.end(), bytes); }
  // Appends a NUL-terminated name to the data area; returns its offset.
  std::uint32_t Name(const std::string& text);
  // The five required values of TOC object 1 as 2.0 codes (generation, next user ID).
  void Object1(CMGeneration generation = 1, CMObjectID seed = 0x10010);
  // One 1.0 entry; immediate data (at most 4 bytes) stands in the offset word as it is.
  void Entry1(CMObjectID object, CMObjectID property, CMObjectID type, std::uint32_t offset,
              std::uint32_t length, std::uint16_t generation, std::uint16_t flags,
              const unsigned char* immediate = nullptr);
  // TOC object 1's values as 1.0 entries.
  void Object1V1(CMGeneration generation = 1, CMObjectID seed = 0x10010);
  // The whole file. flags 0xFFFF: 0x0101 for a little-endian 2.0 file, else 0.
  std::vector<unsigned char> Finish(std::uint16_t major = 2, std::uint16_t minor = 0,
                                    std::uint16_t flags = 0xFFFF, std::uint16_t bufferKB = 1);

  std::vector<unsigned char> data;
  std::vector<unsigned char> toc;

 private:
  void Put(std::vector<unsigned char>& out, std::size_t at, std::uint64_t value, int width) const;
  bool littleEndian_;
  std::size_t tocPatch_ = SIZE_MAX;        // 2.0: payload of property 4; 1.0: its entry
  std::size_t containerPatch_ = SIZE_MAX;  // likewise for property 5
  bool v1_ = false;
};

// How the IDs of many values run.
enum class IDPattern {
  kInSequence,  // one after the other from 0x20001, as a writer hands them out
  // All in one run of slots of a hash table whose IDs are mixed by murmur3's unkeyed finalizer:
  // the inverse of that mix of k << 19 | w for w below 32, so that any table of up to 2^19 slots
  // puts them all in slots 0 to 31.
  kCollidingUnderUnkeyedMix,
  kSpread,  // at random over the 32-bit range, each its own
};

// count distinct IDs above 0x20000 following the pattern, the same on every call.
std::vector<CMObjectID> ManyIDs(IDPattern pattern, std::uint32_t count);

// A plain container one of whose objects holds a value for each ID: under property 0x20000, of
// that type (asProperties: of type 0x20000, under that property). The types and properties are
// named nowhere, so once the object is read in the file is refused for its undefined objects: at
// open for TOC object 1, when first used for a user object.
std::vector<unsigned char> ManyValuesFile(CMObjectID object, const std::vector<CMObjectID>& ids,
                                          bool asProperties);

}  // namespace caskel_test

#endif  // KAVANTA_TESTS_CONTAINER_FILE_BUILDER_H
