// The time field calls of the import options dialog: a field's range and
// the rate and drop mode a duration field shows.
#include <gtest/gtest.h>

#include "tests/platform/kavanta/host_fixture.h"

namespace {

constexpr const char* kProbe = KV_PROBE_BUNDLE;
constexpr int32_t kRowDialog = 8101;

// Each test gets the field named "timecode" from dialog 8101 of the Probe bundle; the bundle must
// load before the dialog can be loaded from its plug-in file, and the dialog before the field can
// be found.
class DurationFieldTest : public kvtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    const kv::host::BundleReport r = kv::host::LoadBundle(kProbe);
    ASSERT_EQ(r.failed_stage, "") << r.code;
    ASSERT_EQ(QVDialogLoad(kv::host::PluginFileOf("org.kavanta.probe"), kRowDialog, &dialog_), 0);
    field_ = QVViewFind(dialog_, "timecode");
    ASSERT_NE(field_, nullptr);
  }
  void TearDown() override {
    // The dialog is released before the host fixture is torn down.
    QVMemoryPtrRelease(dialog_);
    HostTest::TearDown();
  }
  QVView* dialog_ = nullptr;
  QVView* field_ = nullptr;
};

TEST_F(DurationFieldTest, TheRangeIsReadAndSetAndHoldsTheValue) {
  const QVTimeValue v{90.0, 2997, 1};
  ASSERT_EQ(QVViewSetTimeValue(field_, &v, 0), 0);
  double current = -1, low = -1, high = -1;
  ASSERT_EQ(QVViewGetRange(field_, &current, &low, &high), 0);
  EXPECT_EQ(current, 90.0);
  EXPECT_EQ(low, 0.0);
  EXPECT_GT(high, 108000.0);
  // As the import dialog does: the current value to 0, the same bounds.
  ASSERT_EQ(QVViewSetRange(field_, 0.0, low, 600.0), 0);
  QVTimeValue got{};
  ASSERT_EQ(QVViewGetTimeValue(field_, &got), 0);
  EXPECT_EQ(got.frames, 0.0);
  // Null pointers are accepted for bounds the caller does not want.
  ASSERT_EQ(QVViewGetRange(field_, &current, nullptr, &high), 0);
  EXPECT_EQ(high, 600.0);
  // A value outside the range is held at its bound.
  ASSERT_EQ(QVViewSetRange(field_, 900.0, 10.0, 600.0), 0);
  ASSERT_EQ(QVViewGetRange(field_, &current, nullptr, nullptr), 0);
  EXPECT_EQ(current, 600.0);
  // A low bound of 10 above a high bound of 5 is refused.
  EXPECT_EQ(QVViewSetRange(field_, 0.0, 10.0, 5.0), kQVErrBadArgument);
  EXPECT_EQ(QVViewGetRange(nullptr, &current, &low, &high), kQVErrBadArgument);
}

TEST_F(DurationFieldTest, ADurationFieldShowsItsRateAndDropMode) {
  struct Case {
    int32_t rate, ntsc, drop;
    int32_t format;
  };
  // Each case gives the rate, the NTSC and drop flags, and the format the field should report;
  // only rate 60 with drop gives the 60-frame drop format.
  const Case cases[] = {{30, 1, 1, kQVTimecodeDrop},
                        {30, 1, 0, kQVTimecodeNonDrop},
                        {25, 0, 0, kQVTimecodeNonDrop},
                        {60, 1, 1, kQVTimecodeDrop60}};
  for (const Case& c : cases) {
    ASSERT_EQ(QVDurationFieldSetValue(field_, c.rate, c.ntsc, 0.0, c.drop, 0, 0, 7), 0);
    // The outputs start at values no case expects, so one left unwritten fails the checks.
    int32_t base = 0, format = -1;
    uint8_t drop = 9;
    ASSERT_EQ(QVTimecodeFieldGetValue(field_, &base, &drop, &format), 0);
    EXPECT_EQ(base, c.rate);
    EXPECT_EQ(drop, c.drop);
    EXPECT_EQ(format, c.format);
  }
  // A rate of 0 is refused, as is a null field.
  EXPECT_EQ(QVDurationFieldSetValue(field_, 0, 0, 0.0, 0, 0, 0, 7), kQVErrBadArgument);
  EXPECT_EQ(QVDurationFieldSetValue(nullptr, 30, 1, 0.0, 1, 0, 0, 7), kQVErrBadArgument);
}

}  // namespace
