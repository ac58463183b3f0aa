// The import options dialog run by a scripted user on the list options: the
// presets it offers, the one it selects, the handle length kept at the
// chosen preset's rate, and how the handle choice, the length and the
// unique-names box follow each other.
#include <string>

#include "edl/plugin/import_private.h"
#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/case_names.h"

namespace {

// SetUp initialises the EDL options and keeps their prefs/export/EDL dict in options_, which Run
// hands to the dialog and the readers below inspect; TearDown releases it before the base
// teardown.
class ImportDialogTest : public merrowby_test::MerrowbyTest {
 protected:
  void SetUp() override {
    merrowby_test::MerrowbyTest::SetUp();
    // A fatal failure in the base setup stops here, so the options are never read on a fixture
    // that did not come up.
    if (HasFatalFailure()) return;
    ASSERT_EQ(InitEDLOptions(), 0);
    ASSERT_EQ(QVDictGetValueAtPath(-1, &options_, kQVTypeDict, "prefs", "export", "EDL", 0), 0);
  }
  void TearDown() override {
    QVMemoryPtrRelease(options_);
    merrowby_test::MerrowbyTest::TearDown();
  }

  // Splices the given comma-separated action objects into the script for dialog 1001 and returns
  // the dialog's answer: 0 after ok and kQVErrCancelled after cancel in the tests below.
  int32_t Run(const std::string& actions) {
    std::string error;
    EXPECT_EQ(kv::host::LoadUserScript(R"({"dialogs": {"1001": [)" + actions + "]}}", &error), 0)
        << error;
    return RunImportOptionsDialog(options_);
  }
  std::string Chosen() {
    char* name = nullptr;
    if (QVDictGetValue(options_, &name, kQVTypeString, "defaultPresetName") != 0) return "<none>";
    std::string s = name;
    QVMemoryPtrRelease(name);
    return s;
  }
  QVTimeValue Handle() {
    // Starts zeroed, and the lookup's answer is not checked.
    QVTimeValue v{};
    QVDictGetValue(options_, &v, kQVTypeTime, "importHandleSize");
    return v;
  }
  // In the tests below, 1 is standard handles, 2 is no handles and 3 is custom handles.
  int32_t Choice() {
    int32_t v = 0;
    QVDictGetValue(options_, &v, kQVTypeInt32, "importForPreset");
    return v;
  }
  bool Unique() {
    uint8_t v = 0;
    QVDictGetValue(options_, &v, kQVTypeBool, "makeFileNamesUnique");
    return v != 0;
  }

  QVDictInt* options_ = nullptr;
};

// The host's presets: DV NTSC (29.97), DV PAL, 24, 23.98; a plain 30 fps
// preset is not offered, a 60 fps one is, after them.
TEST_F(ImportDialogTest, OffersOnlyPresetsAListCanBeReadAt) {
  // Plain 30 has no NTSC rate and is left out of the list, so HD 60 comes after the host's four
  // presets as item 5.
  kv::host::SequencePreset plain;
  plain.name = "Plain 30";
  plain.framebase = 30;
  ASSERT_EQ(kv::host::SetSequencePreset(plain, false), 0);
  kv::host::SequencePreset sixty;
  sixty.name = "HD 60";
  sixty.framebase = 60;
  ASSERT_EQ(kv::host::SetSequencePreset(sixty, false), 0);
  EXPECT_EQ(Run(R"({"choose": "template", "item": 5}, {"press": "ok"})"), 0);
  EXPECT_EQ(Chosen(), "HD 60");
  // The preset's rate is in the options only while the dialog is open.
  EXPECT_EQ(QVDictGetValue(options_, nullptr, kQVTypeFlag, "framebase"), kQVErrAbsent);
  EXPECT_EQ(QVDictGetValue(options_, nullptr, kQVTypeFlag, "ntscrate"), kQVErrAbsent);
}

// With nothing stored, the host default is selected; a stored name that differs only in case
// selects the matching preset, and that preset's own spelling is then stored.
TEST_F(ImportDialogTest, SelectsTheLastPresetIgnoringCaseElseTheHostDefault) {
  EXPECT_EQ(Run(R"({"press": "ok"})"), 0);
  EXPECT_EQ(Chosen(), "DV NTSC 48 kHz");
  char* name = QVStringCreate(0, "dv pal 48 KHZ");
  ASSERT_EQ(QVDictSetValue(options_, &name, kQVTypeString, "defaultPresetName"), 0);
  QVMemoryPtrRelease(name);
  EXPECT_EQ(Run(R"({"press": "ok"})"), 0);
  EXPECT_EQ(Chosen(), "DV PAL 48 kHz");
}

TEST_F(ImportDialogTest, CancelLeavesTheOptionsAsTheyWere) {
  // Item 2 (DV PAL) is chosen and then cancelled, so the answer is kQVErrCancelled and neither the
  // name nor the rate is stored.
  EXPECT_EQ(Run(R"({"choose": "template", "item": 2}, {"press": "cancel"})"), kQVErrCancelled);
  EXPECT_EQ(Chosen(), "<none>");
  EXPECT_EQ(QVDictGetValue(options_, nullptr, kQVTypeFlag, "framebase"), kQVErrAbsent);
}

// The standard handle is one second of NTSC video: 30 frames at 29.97, 25
// at PAL, 24 at film rate.
struct RateCase {
  // The preset's index in the dialog's template list; base is the rate base expected for its
  // handle, 2997 for 29.97, and frames is the handle's expected length.
  int32_t item;
  int32_t base;
  double frames;
};
class HandleRateTest : public ImportDialogTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(HandleRateTest, TheHandleIsKeptAtThePresetsRate) {
  const RateCase& c = GetParam();
  EXPECT_EQ(
      Run(R"({"choose": "template", "item": )" + std::to_string(c.item) + R"(}, {"press": "ok"})"),
      0);
  EXPECT_EQ(Handle().base, c.base);
  EXPECT_EQ(Handle().frames, c.frames);
}

// Item 3, the 24 fps preset, has no case here.
INSTANTIATE_TEST_SUITE_P(Presets, HandleRateTest,
                         ::testing::Values(RateCase{1, 2997, 30.0},  // DV NTSC
                                           RateCase{2, 25, 25.0},    // DV PAL
                                           RateCase{4, 2398, 24.0}),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.item, info.param.base);
                         });  // 23.98

// Choosing no handles sets the length to 0 and clears the unique-names box.
TEST_F(ImportDialogTest, NoHandlesClearsTheLengthAndUniqueNames) {
  EXPECT_EQ(Run(R"({"set": "importForPreset", "value": 2}, {"press": "ok"})"), 0);
  EXPECT_EQ(Handle().frames, 0.0);
  EXPECT_FALSE(Unique());
  EXPECT_EQ(Choice(), 2);
}

// Typing 12 frames after choosing no handles moves the choice to 3.
TEST_F(ImportDialogTest, TypingALengthAfterNoHandlesMakesThemCustom) {
  EXPECT_EQ(Run(R"({"set": "importForPreset", "value": 2},
                   {"type": "importHandleSize", "text": "00:00:00:12"}, {"press": "ok"})"),
            0);
  EXPECT_EQ(Handle().frames, 12.0);
  EXPECT_EQ(Choice(), 3);
}

// With the unique-names box cleared, a typed length of 0 is read as choice 2, no handles.
TEST_F(ImportDialogTest, ClearingTheLengthWithoutUniqueNamesMeansNoHandles) {
  EXPECT_EQ(Run(R"({"set": "makeFileNamesUnique", "value": 0},
                   {"type": "importHandleSize", "text": "00:00:00:00"}, {"press": "ok"})"),
            0);
  EXPECT_EQ(Handle().frames, 0.0);
  EXPECT_EQ(Choice(), 2);
}

// PAL is chosen, then no handles, then standard handles again, so the length returns as one NTSC
// second at base 25.
TEST_F(ImportDialogTest, StandardHandlesComeBackAtThePresetsRate) {
  EXPECT_EQ(Run(R"({"choose": "template", "item": 2}, {"set": "importForPreset", "value": 2},
                   {"set": "importForPreset", "value": 1}, {"press": "ok"})"),
            0);
  // One second of NTSC video at 25 fps.
  EXPECT_EQ(Handle().base, 25);
  EXPECT_EQ(Handle().frames, 25.0);
  EXPECT_TRUE(Unique());
  EXPECT_EQ(Choice(), 1);
}

TEST_F(ImportDialogTest, DefaultHandleSizeConvertsOneNtscSecond) {
  const QVTimeValue pal{0.0, 25, 0};
  const QVTimeValue ntsc{0.0, 2997, 1};
  // The first field is frames and the second is base: base 25 gives 25 frames, and base 2997 with
  // the NTSC flag set gives 30.
  EXPECT_EQ(DefaultImportHandleSize(&pal), 25.0);
  EXPECT_EQ(DefaultImportHandleSize(&ntsc), 30.0);
  QVTimeValue rate{7.0, 0, 0};
  QVDictInt* values = QVDictCreate(2);
  ASSERT_NE(values, nullptr);
  const int32_t fb = 60;
  const uint8_t on = 1;
  ASSERT_EQ(
      QVDictSetValues(values, 0, "framebase", &fb, kQVTypeInt32, "ntscrate", &on, kQVTypeBool, 0),
      0);
  // A framebase of 60 with ntscrate on becomes base 5994 with drop 1, while the 7 frames already
  // in rate are kept.
  GetImportPresetRate(values, &rate);
  EXPECT_EQ(rate.base, 5994);
  EXPECT_EQ(rate.drop, 1);
  EXPECT_EQ(rate.frames, 7.0);
  QVMemoryPtrRelease(values);
}

}  // namespace
