// Error reporting: the one table from engine error numbers to host codes and
// alert texts, and the alert shown for a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/case_names.h"

namespace {

using merrowby_test::MerrowbyTest;

int32_t MessageOf(const QuilErrorRow& row, bool import) {
  if (row.message == kMessageByHalf) return import ? 1103 : 1102;
  return row.message;
}

// Every number the engine can leave, negative ones included, maps to a
// failure with a message the bundle has; only 0 is success.
TEST_F(MerrowbyTest, NoEngineErrorIsLeftUnmapped) {
  for (int32_t n = std::numeric_limits<int16_t>::min(); n <= std::numeric_limits<int16_t>::max();
       ++n) {
    const QuilErrorRow row = QuilErrorLookup(static_cast<int16_t>(n));
    if (n == 0) {
      EXPECT_EQ(row.host_code, kQVNoErr);
      continue;
    }
    ASSERT_NE(row.host_code, kQVNoErr) << n;
    ASSERT_NE(row.message, 0) << n;
  }
  for (int32_t id : {1100, 1101, 1102, 1103, 1104, 1105, 1106, 1107, 1108, 1109}) {
    EXPECT_FALSE(String(id).empty()) << id;
  }
}

struct ErrorCase {
  int16_t engine;
  int32_t host;
  int32_t export_message;
  int32_t import_message;
};

class ErrorTableTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTableTest, MapsToItsHostCodeAndMessage) {
  const ErrorCase& c = GetParam();
  const QuilErrorRow row = QuilErrorLookup(c.engine);
  EXPECT_EQ(row.host_code, c.host);
  EXPECT_EQ(MessageOf(row, false), c.export_message);
  EXPECT_EQ(MessageOf(row, true), c.import_message);
}

constexpr ErrorCase kErrorCases[] = {
    {QERR_NONE, 0, 0, 0},
    {QERR_NOMEMORY, 2, 1104, 1104},
    {QERR_NOINPUT, 12, 1106, 1106},
    {QERR_OPENLIST, 12, 1106, 1106},
    {QERR_CREATE, 22, 1105, 1105},
    {QERR_RTUNREADABLE, 22, 1105, 1105},
    {QERR_WRITE, 22, 1105, 1105},
    {QERR_CLOSE, 184, 1105, 1105},
    {QERR_FILETOOLARGE, 185, 1107, 1107},
    {QERR_BADFCM, 1, 1108, 1108},
    {QERR_BADSTANDARD, 1, 1108, 1108},
    {QERR_FORMAT, 1, 1108, 1108},
    {QERR_CRONLY, 1, 1108, 1108},
    {QERR_LFONLY, 1, 1108, 1108},
    {QERR_NOLINEEND, 1, 1108, 1108},
    {QERR_NOREELNUMBER, 1, 1272, 1272},
    {QERR_LINESPASSEDOVER, 1, 1109, 1109},
    {QERR_PASTMIDNIGHT, 1, 1341, 1341},
    {QERR_TOOMANYEVENTS, 1, 1102, 1103},  // no row of its own
    {QERR_NONSTANDARD, 1, 1102, 1103},
    {-1, 1, 1102, 1103},  // negative numbers fall under the last row
    {std::numeric_limits<int16_t>::min(), 1, 1102, 1103},
};
INSTANTIATE_TEST_SUITE_P(Rows, ErrorTableTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return kv_test::FieldName(info.param.engine); });

TEST_F(MerrowbyTest, SuccessShowsNothingEvenWhenAsked) {
  ASSERT_EQ(Quil_SetSystemStandard(0), 0);
  EXPECT_EQ(QuilErrToQVErr(1, 0), kQVNoErr);
  EXPECT_TRUE(kv::host::Alerts().empty());
}

TEST_F(MerrowbyTest, AListThatCannotBeOpenedAlertsOnceUnderTheExportTitle) {
  Edl* list = nullptr;
  const std::string missing = root_ + "/no such list.edl";
  ASSERT_NE(Quil_ImportEDL(missing.c_str(), &list, 1), 0);
  ASSERT_EQ(Quil_GetErrorNumber(), QERR_OPENLIST);
  EXPECT_EQ(QuilErrToQVErr(1, 0), 12);
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
  EXPECT_EQ(kv::host::Alerts()[0].title, String(1100));
  EXPECT_EQ(kv::host::Alerts()[0].text, String(1106));
  // Without show, the same code and no second alert.
  EXPECT_EQ(QuilErrToQVErr(0, 1), 12);
  EXPECT_EQ(kv::host::Alerts().size(), 1u);
  Quil_ReleaseEDLMemory(&list);
  Quil_ReleaseEDLMemory(nullptr);
}

// A CMX 340 list numbers at most 253 reels: a list with more is refused with
// an alert of its own that counts the reels and names the limit.
TEST_F(MerrowbyTest, AListWithMoreReelsThanItsFormatNumbersSaysSo) {
  std::string text = "TITLE: MANY REELS\r\nFCM: NON-DROP FRAME\r\n";
  for (int n = 1; n <= 260; ++n) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "%03d  CAM%03d   V     C        01:00:00:00 01:00:01:00 01:%02d:%02d:00 "
                  "01:%02d:%02d:01\r\n",
                  n, n, n / 60, n % 60, n / 60, n % 60);
    text += line;
  }
  const std::string path = root_ + "/many_reels.edl";
  merrowby_test::WriteFile(path, text);
  Edl* list = nullptr;
  ASSERT_EQ(Quil_ImportEDL(path.c_str(), &list, 1), 0) << Quil_GetErrorNumber();
  const std::string out = root_ + "/many_reels_340.edl";
  ASSERT_NE(Quil_ExportEDL(out.c_str(), list, QUIL_CMX340, 0), 0);
  EXPECT_EQ(QuilErrToQVErr(1, 0), kQVErrGeneral);
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
  EXPECT_EQ(kv::host::Alerts()[0].title, String(1100));
  EXPECT_EQ(kv::host::Alerts()[0].text,
            "The list uses 260 reels, and its format can number at most 253 reels: a reel would "
            "be left without a number. Nothing was exported. Choose a format that carries reel "
            "names, or export fewer reels in one list.");
  Quil_ReleaseEDLMemory(&list);
  // The labels given out live with the engine, as the host ends it at quit.
  Quil_Exit();
}

TEST_F(MerrowbyTest, ImportFailuresUseTheImportTitleAndMessage) {
  ShowEdlErrorMessage(1101, 1103);
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].title, String(1101));
  EXPECT_EQ(kv::host::Alerts()[0].text, String(1103));
}

TEST_F(MerrowbyTest, AMissingMessageStringStillShowsTheAlert) {
  ShowEdlErrorMessage(1100, 999);
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].title, String(1100));
}

// The plug-in's events carry the short extension; the engine frees each
// extension by its own size, so a list made here is released cleanly even
// after the engine last read a format with the long extension.
TEST_F(MerrowbyTest, ShortExtensionsAreReleasedAfterALongFormRead) {
  const std::string sony = std::string(KV_TEST_DATA) + "/edl_sony";
  std::string sample;
  for (const auto& entry : std::filesystem::directory_iterator(sony)) {
    if (entry.is_regular_file()) {
      Edl* read = nullptr;
      if (Quil_ImportEDL(entry.path().c_str(), &read, 1) == 0) {
        sample = entry.path().string();
        Quil_ReleaseEDLMemory(&read);
        break;
      }
      Quil_ReleaseEDLMemory(&read);
    }
  }
  ASSERT_FALSE(sample.empty()) << "no readable Sony list in " << sony;

  ExportContext ctx{};
  ctx.fcm = FCM_NONDROP;
  auto* title = static_cast<Edl*>(NewZeroBlock(sizeof(Edl)));
  ASSERT_NE(title, nullptr);
  title->trans_rate = 1;
  ctx.head = title;
  ctx.tail = title;
  Edl event{};
  CopyToField(event.reel_a, "001");
  event.dur_a = 30;
  const QVTimeValue tc = {0.0, 30, 0};
  ASSERT_EQ(MakeM2SpeedRecord(0.5f, &tc, &event, kSideA), kQVNoErr);
  ASSERT_EQ(AppendEdlEvent(&ctx, &event), kQVNoErr);
  const std::string unwritable = root_ + "/missing folder/list.edl";
  EXPECT_NE(Quil_ExportEDL(unwritable.c_str(), ctx.head, QUIL_CMX3600, 0), 0);
  Quil_ReleaseEDLMemory(&ctx.head);
  Quil_ReleaseEDLMemory(nullptr);
  EXPECT_EQ(ctx.head, nullptr);
  // What the engine keeps between calls goes at the host's shut-down call.
  Quil_Exit();
}

}  // namespace
