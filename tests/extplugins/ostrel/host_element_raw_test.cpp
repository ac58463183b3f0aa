// The external interface's tables (value types, result mapping) and the raw access to host
// dictionaries and file records that a plug-in handed one may use.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "extplugins/interface/ZARResults.h"
#include "platform/files/kvfiles.h"
#include "tests/extplugins/ostrel/host_element_fixture.h"

namespace {

using kvtest::HostElementTest;

TEST(HostElementTables, TypeArrayGivesTheHostTypeOfEachInterfaceType) {
  const int32_t expected[17] = {0, 1, 3, 4, 5, 22, 12, 8, 31, 11, 14, 15, 16, 18, 24, 25, 29};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(typeArray[i], expected[i]) << i;
}

TEST(HostElementTables, HostErrorsMapToInterfaceResults) {
  const struct {
    int32_t host;
    int32_t api;
  } rows[] = {{0, kZARSuccess},       {34, kZARNotFound},  {35, kZARWrongType},
              {47, kZARBadArgument},  {1, kZARLoadFailed}, {2, kZARFailed},
              {54, kZARFailed},       {184, kZARFailed},   {-1, kZARFailed},
              {INT32_MIN, kZARFailed}};
  for (const auto& row : rows) EXPECT_EQ(HostErrorToApiError(row.host), row.api) << row.host;
}

class RawAccessTest : public HostElementTest {
 protected:
  void SetUp() override {
    HostElementTest::SetUp();
    if (HasFatalFailure()) return;
    element_ = Element("Loose");
    dict_ = element_->hostDictionary();
    const QVTimeValue time{1234.5, 30, 0};
    ASSERT_EQ(QVDictSetValue(dict_, &time, kQVTypeTime, "startTime"), 0);
    ASSERT_EQ(QVDictSetValue(dict_, nullptr, kQVTypeFlag, "marked"), 0);
    const float gain = 0.5F;
    ASSERT_EQ(QVDictSetValue(dict_, &gain, kQVTypeFloat32, "gain"), 0);
    const int32_t quality = 2;
    ASSERT_EQ(QVDictSetValue(dict_, &quality, kQVTypeQuality, "renderQuality"), 0);
  }
  KVAZarHostElement* element_ = nullptr;
  QVDictInt* dict_ = nullptr;
};

TEST_F(RawAccessTest, GetsEachValueTypeByItsInterfaceNumber) {
  int32_t subtype = 0;
  EXPECT_EQ(element_->dictGet(dict_, &subtype, kZARTypeInt32, "subtype"), 0);
  EXPECT_EQ(subtype, 4);
  float gain = 0;
  EXPECT_EQ(element_->dictGet(dict_, &gain, kZARTypeFloat32, "gain"), 0);
  EXPECT_EQ(gain, 0.5F);
  double duration = 0;
  EXPECT_EQ(element_->dictGet(dict_, &duration, kZARTypeFloat64, "duration"), 0);
  EXPECT_EQ(duration, 10.0);
  uint8_t ntsc = 7;
  EXPECT_EQ(element_->dictGet(dict_, &ntsc, kZARTypeBoolean, "ntscrate"), 0);
  EXPECT_EQ(ntsc, 0);
  int32_t quality = 0;
  EXPECT_EQ(element_->dictGet(dict_, &quality, kZARTypeRenderQuality, "renderQuality"), 0);
  EXPECT_EQ(quality, 2);
  EXPECT_EQ(element_->dictGet(dict_, nullptr, kZARTypeFlag, "marked"), 0);
  // Borrowed values: the dictionary keeps them alive, the get took no reference.
  const std::size_t live = kv::core::LiveBlocks();
  const char* name = nullptr;
  EXPECT_EQ(element_->dictGet(dict_, &name, kZARTypeCString, "name"), 0);
  EXPECT_STREQ(name, "Loose");
  KVDictInt* media = nullptr;
  QVDictInt* project = Element("Reel One")->hostDictionary();
  EXPECT_EQ(element_->dictGet(project, &media, kZARTypeDictionary, "children"), 0);
  EXPECT_NE(media, nullptr);
  EXPECT_EQ(kv::core::LiveBlocks(), live);
}

TEST_F(RawAccessTest, TimeValueIsCopiedWhole) {
  unsigned char value[sizeof(QVTimeValue) + 4];
  std::memset(value, 0xAB, sizeof value);
  ASSERT_EQ(element_->dictGet(dict_, value, kZARTypeTime, "startTime"), 0);
  static_assert(sizeof(QVTimeValue) == 16);
  QVTimeValue read{};
  std::memcpy(&read, value, sizeof read);
  EXPECT_EQ(read.frames, 1234.5);
  EXPECT_EQ(read.base, 30);
  for (std::size_t i = sizeof(QVTimeValue); i < sizeof value; ++i) EXPECT_EQ(value[i], 0xAB);
}

struct GetCase {
  const char* name;
  int32_t type;
  const char* key;
  int32_t answer;
};
const GetCase kGetCases[] = {
    {"TypeAboveTheTable", 17, "name", kZARBadTypeNumber},
    {"NegativeTypeIsAboveTheTableUnsigned", -1, "name", kZARBadTypeNumber},
    {"StringAbsent", kZARTypeCString, "nothing", kZARNotFound},
    {"StringOfAnotherType", kZARTypeCString, "subtype", kZARWrongType},
    {"FlagOnAValue", kZARTypeFlag, "subtype", kZARWrongType},
    {"FlagAbsent", kZARTypeFlag, "nothing", kZARNotFound},
    {"TimeOfAnotherType", kZARTypeTime, "duration", kZARWrongType},
    {"HostTypeWithoutValues", 10, "subtype", kZARWrongType},
    {"NoKey", kZARTypeInt32, nullptr, kZARBadArgument},
};

class RawGet : public RawAccessTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(RawGet, RefusesWithACodeAndWritesNothing) {
  const GetCase& c = GetParam();
  unsigned char value[32];
  std::memset(value, 0xAB, sizeof value);
  EXPECT_EQ(element_->dictGet(dict_, value, c.type, c.key), c.answer);
  for (const unsigned char byte : value) ASSERT_EQ(byte, 0xAB);
}

INSTANTIATE_TEST_SUITE_P(HostElement, RawGet, ::testing::ValuesIn(kGetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RawAccessTest, MissingDictionaryOrValueIsABadArgument) {
  int32_t value = 0;
  EXPECT_EQ(element_->dictGet(nullptr, &value, kZARTypeInt32, "subtype"), kZARBadArgument);
  EXPECT_EQ(element_->dictGet(dict_, nullptr, kZARTypeInt32, "subtype"), kZARBadArgument);
  EXPECT_EQ(element_->dictGetNthItem(nullptr, &value, kZARTypeInt32, 1), kZARBadArgument);
}

// List entries count from 1; an index below 1 is no entry (0 would end the host's key path and
// -1 name an append position).
TEST_F(RawAccessTest, NthItemCountsFromOneAndRefusesIndexesBelowOne) {
  QVDictInt* children = nullptr;
  ASSERT_EQ(element_->dictGet(Element("Reel One")->hostDictionary(), &children, kZARTypeDictionary,
                              "children"),
            0);
  int32_t count = 0;
  ASSERT_EQ(element_->dictCountItems(children, &count), 0);
  EXPECT_EQ(count, 3);
  const struct {
    int32_t index;
    int32_t answer;
    const char* name;
  } rows[] = {{1, 0, "Clips"},           {3, 0, "Loose"},
              {4, kZARNotFound, ""},     {0, kZARBadArgument, ""},
              {-1, kZARBadArgument, ""}, {INT32_MIN, kZARBadArgument, ""}};
  for (const auto& row : rows) {
    QVDictInt* child = nullptr;
    EXPECT_EQ(element_->dictGetNthItem(children, &child, kZARTypeDictionary, row.index), row.answer)
        << row.index;
    if (row.answer == 0) {
      const char* name = nullptr;
      ASSERT_EQ(element_->dictGet(child, &name, kZARTypeCString, "name"), 0);
      EXPECT_STREQ(name, row.name);
    } else {
      EXPECT_EQ(child, nullptr);
    }
  }
  int32_t value = 0;
  EXPECT_EQ(element_->dictGetNthItem(children, &value, kZARTypeInt32, 1), kZARWrongType);
  EXPECT_EQ(element_->dictGetNthItem(children, &value, 17, 1), kZARBadTypeNumber);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(element_->dictCountItems(children, &count), 0);
  EXPECT_EQ(count, 3);
}

TEST_F(RawAccessTest, CountingNeedsBothArguments) {
  int32_t count = -5;
  EXPECT_EQ(element_->dictCountItems(nullptr, &count), kZARBadArgument);
  EXPECT_EQ(element_->dictCountItems(dict_, nullptr), kZARBadArgument);
  EXPECT_EQ(count, -5);
}

TEST_F(RawAccessTest, StringsAreCutAt255Bytes) {
  const std::string longName(300, 'n');
  char* text = QVStringCreate(0, longName.c_str());
  ASSERT_EQ(QVDictSetValue(dict_, &text, kQVTypeString, "long"), 0);
  QVMemoryPtrRelease(text);
  char buffer[300];
  std::memset(buffer, 0x55, sizeof buffer);
  ASSERT_EQ(element_->dictGetString(dict_, buffer, "long"), 0);
  EXPECT_EQ(std::string(buffer), longName.substr(0, 255));
  EXPECT_EQ(buffer[257], 0x55);
  ASSERT_EQ(element_->dictGetString(dict_, buffer, "name"), 0);
  EXPECT_STREQ(buffer, "Loose");
  EXPECT_EQ(element_->dictGetString(dict_, buffer, "nothing"), kZARNotFound);
  EXPECT_EQ(element_->dictGetString(dict_, buffer, "subtype"), kZARWrongType);
  EXPECT_EQ(element_->dictGetString(nullptr, buffer, "name"), kZARBadArgument);
  EXPECT_EQ(element_->dictGetString(dict_, nullptr, "name"), kZARBadArgument);
  EXPECT_EQ(element_->dictGetString(dict_, buffer, nullptr), kZARBadArgument);
}

TEST_F(RawAccessTest, ElementsOfDictionariesByTheirSubtype) {
  const struct {
    const char* item;
    bool element;
  } rows[] = {
      {"Reel One", true}, {"Clips", true}, {"Harbour", true}, {"Loose", true}, {"Cut", true}};
  for (const auto& row : rows) {
    QVDictInt* dict = Element(row.item)->hostDictionary();
    auto* found = static_cast<KVAZarHostElement*>(element_->dictGetElement(dict));
    ASSERT_EQ(found != nullptr, row.element) << row.item;
    EXPECT_EQ(found->hostDictionary(), dict);
  }
  EXPECT_EQ(element_->dictGetElement(nullptr), nullptr);
  EXPECT_EQ(element_->dictGetElement(TrackItem()->hostDictionary()), nullptr);
  EXPECT_EQ(element_->dictGetElement(Root()->hostDictionary()), nullptr);
  const int32_t effect = 11;
  ASSERT_EQ(QVDictSetValue(dict_, &effect, kQVTypeInt32, "subtype"), 0);
  EXPECT_EQ(element_->dictGetElement(dict_), nullptr);
}

TEST_F(RawAccessTest, DictionaryOfAnElement) {
  KVAZarHostElement* bin = Element("Clips");
  EXPECT_EQ(element_->elementGetDictionary(bin), bin->hostDictionary());
  EXPECT_EQ(element_->elementGetDictionary(element_), dict_);
  EXPECT_EQ(element_->elementGetDictionary(nullptr), dict_);
}

TEST_F(RawAccessTest, DumpWritesANewFileInTheLogFolder) {
  EXPECT_EQ(element_->dictDumpToFile(nullptr), kZARBadArgument);
  ASSERT_EQ(element_->dictDumpToFile(dict_), 0);
  const std::string logs = root_ + "/logs";
  ASSERT_TRUE(std::filesystem::is_directory(logs));
  std::size_t files = 0;
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    ++files;
    text = kvtest::ReadFile(entry.path().string());
  }
  EXPECT_EQ(files, 1u);
  EXPECT_NE(text.find("Loose"), std::string::npos);
}

// A media file record of the host: the project file itself stands for one.
class FileRecordTest : public RawAccessTest {
 protected:
  void SetUp() override {
    RawAccessTest::SetUp();
    if (HasFatalFailure()) return;
    QVFileSpec spec{};
    ASSERT_EQ(kv::files::SpecFromPath(projectPath_, &spec), 0);
    ASSERT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, file_.out()), 0);
  }
  void TearDown() override {
    file_.reset();
    RawAccessTest::TearDown();
  }
  QVRef<QVFileRec> file_;
};

TEST_F(FileRecordTest, NameInfoAndSpecOfARecord) {
  char name[300];
  ASSERT_EQ(element_->fileGetName(file_.get(), name), 0);
  EXPECT_STREQ(name, "reel.kvproj");
  KVDictInt* info = nullptr;
  ASSERT_EQ(element_->fileGetInfo(file_.get(), &info), 0);
  EXPECT_NE(info, nullptr);
  ZARFileSpec spec{};
  ASSERT_EQ(element_->fileGetSpec(file_.get(), &spec), 0);
  EXPECT_EQ(spec.kind, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]), "reel.kvproj");
  QVFileSpec host{};
  ASSERT_EQ(QVFileRecGetFileSpec(file_.get(), &host), 0);
  EXPECT_EQ(spec.volume, host.platform.volume);
  EXPECT_EQ(spec.parentID, host.platform.directory);
  EXPECT_EQ(spec.value, host.value);
}

TEST_F(FileRecordTest, MissingArgumentsAreBadArguments) {
  char name[256];
  KVDictInt* info = nullptr;
  ZARFileSpec spec{};
  EXPECT_EQ(element_->fileGetName(nullptr, name), kZARBadArgument);
  EXPECT_EQ(element_->fileGetName(file_.get(), nullptr), kZARBadArgument);
  EXPECT_EQ(element_->fileGetInfo(nullptr, &info), kZARBadArgument);
  EXPECT_EQ(element_->fileGetInfo(file_.get(), nullptr), kZARBadArgument);
  EXPECT_EQ(element_->fileGetSpec(nullptr, &spec), kZARBadArgument);
  EXPECT_EQ(element_->fileGetSpec(file_.get(), nullptr), kZARBadArgument);
}

// The host's spec kinds 1 to 5 are handed out as they are, any other as 6. The simulated host
// makes kinds 1 and 4 only, so a stand-in media suite answers the others.
const QVMediaSuite* gRealMedia = nullptr;
int32_t gStandInKind = 0;

int32_t StandInGetFileSpec(QVFileRec* file, QVFileSpec* spec) {
  const int32_t err = gRealMedia->FileRecGetFileSpec(file, spec);
  if (err == 0) spec->kind = gStandInKind;
  return err;
}

TEST_F(FileRecordTest, SpecKindsOutsideOneToFiveBecomeSix) {
  gRealMedia = gMediaLib;
  QVMediaSuite standIn = *gMediaLib;
  standIn.FileRecGetFileSpec = StandInGetFileSpec;
  gMediaLib = &standIn;
  const struct {
    int32_t host;
    int32_t handed;
  } rows[] = {{0, 6}, {7, 6}, {-1, 6}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}};
  for (const auto& row : rows) {
    gStandInKind = row.host;
    ZARFileSpec spec{};
    EXPECT_EQ(element_->fileGetSpec(file_.get(), &spec), 0);
    EXPECT_EQ(spec.kind, row.handed) << row.host;
  }
  gMediaLib = gRealMedia;
}

}  // namespace
