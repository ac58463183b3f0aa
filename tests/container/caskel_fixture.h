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
#include "tests/container/file_builder.h"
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

// Bytes given by a recording session's memory handler since the program started (none freed
// taken off): what a call took at most is the growth over the call.
std::uint64_t ContainerBytesAllocated();
// A container file takes memory in proportion to its size, whatever IDs it names and however its
// values share bytes: its records and their indexes, never a table for each ID far from the
// others nor a copy of one region for each value that names it.
inline constexpr std::uint64_t kBytesPerFileByte = 128;

std::vector<unsigned char> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
std::string Hex(const std::vector<unsigned char>& bytes);

// The height of a tree kept in balance through the links that links(node) gives, or -1 when two
// sides of a node differ in height by more than one or a recorded height is wrong.
template <typename T, typename Links>
int BalancedHeight(T* node, Links links) {
  if (node == nullptr) return 0;
  const int left = BalancedHeight(static_cast<T*>(links(node).left), links);
  const int right = BalancedHeight(static_cast<T*>(links(node).right), links);
  if (left < 0 || right < 0 || left - right > 1 || right - left > 1) return -1;
  const int height = 1 + (left > right ? left : right);
  return height == links(node).height ? height : -1;
}

// Whether key(node) rises strictly through the tree in order.
template <typename T, typename Links, typename Key>
bool InOrder(T* root, Links links, Key key) {
  std::vector<T*> stack;
  bool first = true;
  decltype(key(root)) last{};
  for (T* node = root; node != nullptr || !stack.empty();) {
    for (; node != nullptr; node = static_cast<T*>(links(node).left)) stack.push_back(node);
    node = stack.back();
    stack.pop_back();
    if (!first && !(last < key(node))) return false;
    first = false;
    last = key(node);
    node = static_cast<T*>(links(node).right);
  }
  return true;
}

// The most a tree of n nodes kept in balance may be high: 1.44 log2(n + 2).
int MostBalancedHeight(std::size_t n);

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
