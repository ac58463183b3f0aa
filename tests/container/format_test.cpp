// The file format: labels and TOC entries of both layouts in either byte order, and the exact
// bytes of small containers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/container/caskel_fixture.h"

namespace caskel_test {
namespace {

class CaskelFormat : public CaskelTest {};

// A new container closed without user objects, byte for byte.
TEST_F(CaskelFormat, EmptyContainerIs112Bytes) {
  const std::string path = PathOf("empty.omf");
  MakeEmpty(path);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
  const std::vector<unsigned char> expected = {
      0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00,
      0x00,                                                  // object 1, prop 2
      0x04, 0x01, 0x00, 0x00, 0x00,                          // generation 1
      0x0D, 0x00, 0x00, 0x01, 0x00,                          // seed 0x10000
      0x02, 0x03, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00,  // prop 3
      0x0D, 0x00, 0x00, 0x01, 0x00,                          // min seed
      0x02, 0x04, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00,  // prop 4
      0x05, 0x00, 0x00, 0x00, 0x00, 0x58, 0x00, 0x00, 0x00,  // TOC 0, 88
      0x02, 0x05, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00,  // prop 5
      0x05, 0x00, 0x00, 0x00, 0x00, 0x70, 0x00, 0x00, 0x00,  // extent 0, 112
      0x02, 0x06, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00,  // prop 6
      0x0D, 0x00, 0x00, 0x00, 0x00,                          // deleted 0
      0x18,                                                  // end of buffer
      0xA4, 0x43, 0x4D, 0xA5, 0x48, 0x64, 0x72, 0xD7, 0x01, 0x01, 0x01, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x58, 0x00, 0x00, 0x00};
  EXPECT_EQ(Hex(ReadFile(path)), Hex(expected));
}

// Small containers pinned byte for byte. Run with KV_UPDATE_GOLDEN=1 to rewrite the files after
// a deliberate format change.
struct GoldenCase {
  const char* name;
  const char* file;
  bool version1;
  bool withData;
};

class CaskelGolden : public CaskelTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(CaskelGolden, BytesMatch) {
  const GoldenCase& g = GetParam();
  const std::string path = PathOf("golden.omf");
  CMContainer c = Create(path, kCMWriting, 2, 0);
  ASSERT_NE(c, nullptr);
  if (g.version1) CMSetContainerVersion1(c);
  if (g.withData) {
    CMType text = CMRegisterType(c, "Golden:Text");
    CMType word = CMRegisterType(c, "Golden:Word");
    CMAddBaseType(word, text);
    CMProperty name = CMRegisterProperty(c, "Golden:Name");
    CMProperty size = CMRegisterProperty(c, "Golden:Size");
    const CMObjectID id = c->nextUserObjectID++;
    const std::string hello = "Hello, container";
    ASSERT_NE(PutValue(c, id, name, text, {hello.begin(), hello.end()}, 10),
              nullptr);                                             // two segments
    ASSERT_NE(PutValue(c, id, size, word, {0x10, 0, 0}), nullptr);  // immediate of 3
    ASSERT_NE(PutValue(c, id + 1, size, word, {}), nullptr);        // immediate of 0
    c->nextUserObjectID++;
  }
  CMCloseContainer(c);
  ASSERT_TRUE(Errors().empty()) << ErrorList();
  const std::string golden = std::string(KV_TEST_DATA) + "/container/" + g.file;
  if (std::getenv("KV_UPDATE_GOLDEN") != nullptr) WriteFile(golden, ReadFile(path));
  EXPECT_EQ(Hex(ReadFile(path)), Hex(ReadFile(golden)));
  // And the pinned file reads back.
  const std::string copy = PathOf("copy.omf");
  WriteFile(copy, ReadFile(golden));
  c = Open(copy);
  ASSERT_NE(c, nullptr) << ErrorList();
  EXPECT_EQ(c->generation, 2u);
  CMCloseContainer(c);
}

const GoldenCase kGoldenCases[] = {
    {"Empty", "empty.omf", false, false},
    {"Small", "small.omf", false, true},
    {"SmallVersion1", "small_v1.omf", true, true},
};
INSTANTIATE_TEST_SUITE_P(Files, CaskelGolden, ::testing::ValuesIn(kGoldenCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace caskel_test
