// List options: made with their defaults, repaired in one request, and the
// import handle kept as a time value.
#include <gtest/gtest.h>

#include <string>

#include "tests/edl/plugin/internals_fixture.h"

namespace {

using merrowby_test::MerrowbyTest;

struct OptionDefault {
  const char* key;
  QVValueType type;
  int32_t value;
};

// The test of an empty tree expects 18 entries under the EDL node: these 17 and importHandleSize,
// which is a time value and so is checked by ExpectHandle instead.
constexpr OptionDefault kDefaults[] = {
    {"format", kQVTypeInt32, 7},
    {"sorting", kQVTypeInt32, 1},
    {"reelConflict", kQVTypeInt32, 0},
    {"clipNameComments", kQVTypeBool, 1},
    {"clipOrFileName", kQVTypeInt32, 0},
    {"effectComments", kQVTypeBool, 1},
    {"itemComments", kQVTypeBool, 1},
    {"itemCommentsType", kQVTypeInt32, 3},
    {"videoLevelComments", kQVTypeBool, 1},
    {"audioLevelComments", kQVTypeBool, 1},
    {"filterComments", kQVTypeBool, 1},
    {"mainVideoOnly", kQVTypeBool, 0},
    {"omitTransitions", kQVTypeBool, 0},
    {"exportNested", kQVTypeBool, 0},
    {"importAsNested", kQVTypeBool, 0},
    {"makeFileNamesUnique", kQVTypeBool, 1},
    {"importForPreset", kQVTypeInt32, 1},
};

// The bool byte starts at 0xFF, so a read that stores nothing leaves 255 in *value, and that can
// never equal a 0 or 1 default. The dictionary's error is still returned.
int32_t ReadOption(const OptionDefault& d, int32_t* value) {
  if (d.type == kQVTypeBool) {
    uint8_t b = 0xFF;
    const int32_t err =
        QVDictGetValueAtPath(-1, &b, kQVTypeBool, "prefs", "export", "EDL", d.key, 0);
    *value = b;
    return err;
  }
  return QVDictGetValueAtPath(-1, value, kQVTypeInt32, "prefs", "export", "EDL", d.key, 0);
}

// The default handle is 30 frames at base 2997 without drop frame, as the tests below expect.
void ExpectHandle(double frames, int32_t base, uint8_t drop) {
  QVTimeValue handle{};
  ASSERT_EQ(QVDictGetValueAtPath(-1, &handle, kQVTypeTime, "prefs", "export", "EDL",
                                 "importHandleSize", 0),
            kQVNoErr);
  EXPECT_EQ(handle.frames, frames);
  EXPECT_EQ(handle.base, base);
  EXPECT_EQ(handle.drop, drop);
}

// With no EDL node at all, one InitEDLOptions call has to create the node and write every default,
// including the handle.
TEST_F(MerrowbyTest, APreferencesTreeWithoutTheNodeGetsEveryDefault) {
  ASSERT_EQ(InitEDLOptions(), kQVNoErr);
  int32_t count = 0;
  ASSERT_EQ(QVDictCountAtPath(-1, 0, &count, "prefs", "export", "EDL", 0), kQVNoErr);
  EXPECT_EQ(count, 18);
  for (const OptionDefault& d : kDefaults) {
    int32_t v = -1;
    ASSERT_EQ(ReadOption(d, &v), kQVNoErr) << d.key;
    EXPECT_EQ(v, d.value) << d.key;
  }
  ExpectHandle(30.0, 2997, 0);
}

// Three options get values other than their defaults and one option is removed. The second
// InitEDLOptions must write mainVideoOnly back as 0 and leave the stored format, sorting and
// filterComments untouched.
TEST_F(MerrowbyTest, AMissingOptionIsWrittenBackWithTheStoredOthers) {
  ASSERT_EQ(InitEDLOptions(), kQVNoErr);
  // QUIL_GVG1 stands in for any format other than the default 7.
  const int32_t format = QUIL_GVG1;
  const int32_t sorting = 2;
  const uint8_t off = 0;
  ASSERT_EQ(
      QVDictSetValues(-1, "prefs", "export", "EDL", 0, "format", &format, kQVTypeInt32, "sorting",
                      &sorting, kQVTypeInt32, "filterComments", &off, kQVTypeBool, 0),
      kQVNoErr);
  ASSERT_EQ(QVDictRemoveAtPath(-1, 0, "prefs", "export", "EDL", "mainVideoOnly", 0), kQVNoErr);

  ASSERT_EQ(InitEDLOptions(), kQVNoErr);
  for (const OptionDefault& d : kDefaults) {
    int32_t v = -1;
    ASSERT_EQ(ReadOption(d, &v), kQVNoErr) << d.key;
    int32_t expected = d.value;
    if (std::string(d.key) == "format") expected = format;
    if (std::string(d.key) == "sorting") expected = sorting;
    if (std::string(d.key) == "filterComments") expected = 0;
    EXPECT_EQ(v, expected) << d.key;
  }
}

// A sorting option stored as a 64-bit float 3.0 is not converted to 3; it is replaced by the
// default 1.
TEST_F(MerrowbyTest, AnOptionOfAnotherTypeIsReplacedByItsDefault) {
  ASSERT_EQ(QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "export", "EDL", 0), kQVNoErr);
  const double wrong = 3.0;
  ASSERT_EQ(
      QVDictSetValueAtPath(-1, &wrong, kQVTypeFloat64, "prefs", "export", "EDL", "sorting", 0),
      kQVNoErr);
  ASSERT_EQ(InitEDLOptions(), kQVNoErr);
  int32_t sorting = -1;
  ASSERT_EQ(
      QVDictGetValueAtPath(-1, &sorting, kQVTypeInt32, "prefs", "export", "EDL", "sorting", 0),
      kQVNoErr);
  EXPECT_EQ(sorting, 1);
}

// An integer handle of 15 is not taken as 15 frames. It becomes the default time of 30 frames at
// base 2997.
TEST_F(MerrowbyTest, AnImportHandleStoredAsAnIntegerBecomesTheDefaultTime) {
  ASSERT_EQ(QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "export", "EDL", 0), kQVNoErr);
  const int32_t frames = 15;
  ASSERT_EQ(QVDictSetValueAtPath(-1, &frames, kQVTypeInt32, "prefs", "export", "EDL",
                                 "importHandleSize", 0),
            kQVNoErr);
  ASSERT_EQ(InitEDLOptions(), kQVNoErr);
  ExpectHandle(30.0, 2997, 0);
}

// A handle already stored as a time of 48 frames at base 24 stays as it is.
TEST_F(MerrowbyTest, AStoredImportHandleIsKept) {
  ASSERT_EQ(QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "export", "EDL", 0), kQVNoErr);
  const QVTimeValue handle = {48.0, 24, 0};
  ASSERT_EQ(QVDictSetValueAtPath(-1, &handle, kQVTypeTime, "prefs", "export", "EDL",
                                 "importHandleSize", 0),
            kQVNoErr);
  ASSERT_EQ(InitEDLOptions(), kQVNoErr);
  ExpectHandle(48.0, 24, 0);
}

// The whole export node is saved, then removed, then loaded back. A format of 7 afterwards shows
// the stored options came back from the saved preferences.
TEST_F(MerrowbyTest, OptionsSurviveAPreferencesRoundTrip) {
  ASSERT_EQ(InitEDLOptions(), kQVNoErr);
  ASSERT_EQ(kv::host::SavePreferences(), kQVNoErr);
  ASSERT_EQ(QVDictRemoveAtPath(-1, 0, "prefs", "export", 0), kQVNoErr);
  ASSERT_EQ(kv::host::LoadPreferences(), kQVNoErr);
  int32_t format = -1;
  ASSERT_EQ(QVDictGetValueAtPath(-1, &format, kQVTypeInt32, "prefs", "export", "EDL", "format", 0),
            kQVNoErr);
  EXPECT_EQ(format, 7);
}

// The node exists but holds no options, so InitEDLOptions has to write. When QVDictSetValues fails
// with a memory error, InitEDLOptions hands that same error back to the caller.
TEST_F(MerrowbyTest, AFailingWriteIsAnswered) {
  ASSERT_EQ(QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "export", "EDL", 0), kQVNoErr);
  kv::host::InjectFailure("QVDictSetValues", kQVErrMemory);
  EXPECT_EQ(InitEDLOptions(), kQVErrMemory);
}

}  // namespace
