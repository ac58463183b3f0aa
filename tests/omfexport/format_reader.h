// A container file read from its bytes alone, the way any reader of the file format would:
// the 24-byte label at the end, the TOC it points to (the 2.0 layout of codes), and the
// global names of the type and property objects. No call of the container library is made, so
// what these tests find is what a reader of the format finds.
#ifndef KAVANTA_TESTS_OMF_FORMAT_READER_H
#define KAVANTA_TESTS_OMF_FORMAT_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace omf_test {

struct FormatSegment {
  std::uint64_t offset = 0;  // file offset of the data; 0 for an immediate
  std::uint64_t length = 0;
  bool immediate = false;
  unsigned char data[4] = {0, 0, 0, 0};  // an immediate's bytes
  std::uint64_t entryAt = 0;             // file offset of the segment's code byte
};

// One value of the TOC: its object, property and type IDs and its segments, in file order.
struct FormatValue {
  std::uint32_t object = 0;
  std::uint32_t property = 0;
  std::uint32_t type = 0;
  std::uint64_t headerAt = 0;  // file offset of the code byte of the entry that began it
  std::uint8_t headerCode = 0;
  std::vector<FormatSegment> segments;
};

class FormatReader {
 public:
  explicit FormatReader(const std::string& path);

  // Empty when the file was read; otherwise what the format reader could not follow.
  const std::string& error() const { return error_; }
  bool littleEndian() const { return littleEndian_; }
  const std::vector<unsigned char>& bytes() const { return bytes_; }
  const std::vector<FormatValue>& values() const { return values_; }

  // The global name of a type or property object ("" when it has none).
  std::string NameOf(std::uint32_t id) const;
  // The property IDs of an object in TOC order, each once.
  std::vector<std::uint32_t> PropertiesOf(std::uint32_t object) const;
  // The first value of the object's property of that name, or none.
  const FormatValue* Find(std::uint32_t object, const std::string& property) const;
  // The whole data of a value, read from its segments.
  std::vector<unsigned char> DataOf(const FormatValue& value) const;
  // The objects that have a property of that name, in TOC order.
  std::vector<std::uint32_t> ObjectsWith(const std::string& property) const;

 private:
  bool ReadTOC(std::uint64_t offset, std::uint64_t size, std::uint32_t bufferSize);
  std::uint32_t Word(std::uint64_t at) const;

  std::string error_;
  bool littleEndian_ = true;
  std::vector<unsigned char> bytes_;
  std::vector<FormatValue> values_;
};

// Checks that the OMF header of the file is TOC object 1: the container's properties 2 to 6
// first, then the header's own (user property IDs), with its class, byte order and version,
// and no other object holding a header's byte order.
void ExpectHeaderOnObject1(const std::string& path);

// Checks that the file holds mediaCount AIFC media data values and that each lies in one
// segment holding the whole AIFC file ("FORM" ... "SSND" with its samples).
void ExpectMediaInOneSegment(const std::string& path, std::size_t mediaCount);

}  // namespace omf_test

#endif  // KAVANTA_TESTS_OMF_FORMAT_READER_H
