// Shared fixture of the container library's tests: a session on the standard handler set whose
// errors are all recorded, files in a fresh scratch folder, and helpers that define values and
// read them back through the library's internal calls.
#ifndef KAVANTA_TESTS_CONTAINER_CASKEL_FIXTURE_H
#define KAVANTA_TESTS_CONTAINER_CASKEL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "container/CMAPI.h"
#include "container/CMPrivate.h"
#include "tests/support/fault_harness.h"

namespace caskel_test {

struct Reported {
  CMErrorNbr number;
  std::string message;
};

// Every error reported to sessions started with RecordingMetahandler, in order.
std::vector<Reported>& Errors();
bool HasError(CMErrorNbr number);
std::string ErrorList();

// The standard session handlers, with ReportError recording into Errors() as well, and memory
// that ContainerAllocationFailsFrom can refuse.
CMHandlerAddr RecordingMetahandler(CMType target, const char* operation);

// The Nth allocation through a recording session's handler, and every later one, fail (memory
// stays short).
kv_test::Fault ContainerAllocationFailsFrom();

std::vector<unsigned char> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
std::string Hex(const std::vector<unsigned char>& bytes);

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

class CaskelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }
  CMContainer Create(const std::string& path, CMContainerUseMode flags = kCMWriting,
                     CMGeneration generation = 1, CMContainerFlags containerFlags = 0);
  CMContainer Open(const std::string& path, CMContainerUseMode flags = kCMReading);
  // A new update layer at path over the container at targetPath (kCMUpdateTarget): targetType
  // gives the dynamic-value type whose new value is made with targetPath as its argument.
  CMContainer CreateLayer(const std::string& path, CMTargetTypeFunction targetType,
                          const std::string& targetPath);
  // An empty container written and closed at path.
  void MakeEmpty(const std::string& path);

  // A value (object, property, type) holding data: immediate when 4 bytes or fewer, else
  // appended at the end of the file in chunks of chunk bytes (one segment each).
  ValueHeader* PutValue(CMContainer container, CMObjectID object, CMObject property, CMType type,
                        const std::vector<unsigned char>& data, std::size_t chunk = 1 << 20);
  // The whole data of a value, read segment by segment.
  static std::vector<unsigned char> ValueData(ValueHeader* value);
  // The value of an object's property of a type, or none.
  static ValueHeader* FindValue(CMContainer container, CMObjectID object, CMObjectID property,
                                CMObjectID type);

  CMSession session_ = nullptr;
  CMHandlerSessionRecord record_{};
  std::vector<CMHandlerFileRecord*> files_;
  std::string dir_;
};

}  // namespace caskel_test

#endif  // KAVANTA_TESTS_CONTAINER_CASKEL_FIXTURE_H
