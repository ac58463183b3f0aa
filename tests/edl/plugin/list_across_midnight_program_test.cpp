// A list whose record times pass midnight imports as the list runs: its
// record times go on past 24:00:00:00, so the events keep the list's order
// and their lengths, and the sequence starts at the list's first record in.
// The list is imported through the kavanta program at every rate a sequence
// template offers, the project saved, and the saved project opened again.
// A list that passes midnight so often that its times cannot be counted on
// is refused, naming the line where the count stops.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/edl/plugin/import_into_empty_project_fixture.h"
#include "tests/support/case_names.h"

namespace {

struct MidnightRate {
  const char* preset;  // the sequence template
  const char* fcm;     // the list's frame-code line
  int fps;             // frames of a second of timecode
  char separator;      // before the frames of the sequence's start
};

const MidnightRate kRates[] = {
    {"DV NTSC 48 kHz", "NON-DROP FRAME", 30, ':'},
    // Drop frame: no minute the list passes drops a frame label.
    {"DV NTSC 48 kHz", "DROP FRAME", 30, ';'},
    {"DV PAL 48 kHz", "NON-DROP FRAME", 25, ':'},
    {"24 fps 48 kHz", "NON-DROP FRAME", 24, ':'},
    {"23.98 fps 48 kHz", "NON-DROP FRAME", 24, ':'},
};

class ListAcrossMidnight : public merrowby_test::ImportIntoEmptyProjectTest,
                           public ::testing::WithParamInterface<MidnightRate> {
 protected:
  void SetUp() override {
    ImportIntoEmptyProjectTest::SetUp();
    std::filesystem::create_directories(scratch_ + "/root/output");
  }

  // The project saved listed by a run that opens it.
  std::string Reopened(const std::string& saved) {
    const kv_test::Outcome o =
        kv_test::RunProgram(Common() + "--project " + scratch_ + "/" + saved + " --list");
    EXPECT_EQ(o.status, 0) << o.output;
    return o.output;
  }
};

// The three events of the list: the first runs up to four seconds before
// midnight, the second over it, the third after it.
TEST_P(ListAcrossMidnight, KeepsTheListsOrderAndLengths) {
  const MidnightRate& rate = GetParam();
  const char sep = rate.fcm[0] == 'D' ? ';' : ':';
  auto tc = [sep](const char* hms) { return std::string(hms) + sep + "00"; };
  merrowby_test::WriteFile(
      scratch_ + "/root/output/midnight.edl",
      std::string("TITLE: MIDNIGHT\r\nFCM: ") + rate.fcm + "\r\n\r\n" +
          "001  R001     AA/V  C        " + tc("23:59:58") + " " + tc("00:00:02") + " " +
          tc("23:59:50") + " " + tc("23:59:54") + "\r\n" + "002  R002     AA/V  C        " +
          tc("01:00:00") + " " + tc("01:00:10") + " " + tc("23:59:54") + " " + tc("00:00:04") +
          "\r\n" + "003  R003     AA/V  C        " + tc("02:00:00") + " " + tc("02:00:02") + " " +
          tc("00:00:04") + " " + tc("00:00:06") + "\r\n");
  const kv_test::Outcome imported = ImportRun("midnight.edl", rate.preset, "midnight.kvproj");
  ASSERT_EQ(imported.status, 0) << imported.output;
  EXPECT_EQ(imported.output.find("done with warnings"), std::string::npos) << imported.output;

  const int s = rate.fps;
  const std::string start = std::string("start 23:59:50") + rate.separator + "00";
  const std::vector<std::string> clips = {
      "item   V1.1 clip \"R001\" [0, " + std::to_string(4 * s) + ")",
      "item   V1.2 clip \"R002\" [" + std::to_string(4 * s) + ", " + std::to_string(14 * s) + ")",
      "item   V1.3 clip \"R003\" [" + std::to_string(14 * s) + ", " + std::to_string(16 * s) + ")",
  };
  for (const std::string& listing : {imported.output, Reopened("midnight.kvproj")}) {
    EXPECT_NE(listing.find("duration " + std::to_string(16 * s) + " " + start), std::string::npos)
        << listing;
    for (const std::string& clip : clips)
      EXPECT_NE(listing.find(clip), std::string::npos) << clip << "\n" << listing;
  }
}

std::string RateName(const ::testing::TestParamInfo<MidnightRate>& info) {
  return kv_test::CaseName(std::string(info.param.preset) + " " + info.param.fcm);
}

INSTANTIATE_TEST_SUITE_P(Rates, ListAcrossMidnight, ::testing::ValuesIn(kRates), RateName);

// Every event a second short of twelve hours after the one before: the
// times pass midnight every other event, until they can be counted on no
// further (past 828 days at 30 frames). The list is refused at that line,
// and no sequence is made.
TEST_F(ListAcrossMidnight, PassingItMoreOftenThanTimesCountIsRefused) {
  std::string list = "TITLE: EVERY TWELVE HOURS\r\nFCM: NON-DROP FRAME\r\n\r\n";
  constexpr int kEvents = 1700;
  constexpr int kStep = 12 * 3600 - 1;  // seconds
  for (int n = 0; n < kEvents; ++n) {
    const int at = static_cast<int>(static_cast<long long>(n) * kStep % (24 * 3600));
    char line[96];
    std::snprintf(line, sizeof line,
                  "%03d  R001     V     C        01:00:00:00 01:00:01:00 %02d:%02d:%02d:00 "
                  "%02d:%02d:%02d:10\r\n",
                  n % 999 + 1, at / 3600, at / 60 % 60, at % 60, at / 3600, at / 60 % 60, at % 60);
    list += line;
  }
  merrowby_test::WriteFile(scratch_ + "/root/output/twelve.edl", list);
  const kv_test::Outcome imported = ImportRun("twelve.edl", "DV NTSC 48 kHz", "");
  EXPECT_NE(imported.status, 0) << imported.output;
  EXPECT_NE(imported.output.find("its record times pass midnight so often that they cannot be "
                                 "counted on past it"),
            std::string::npos)
      << imported.output;
  EXPECT_EQ(imported.output.find("item sequence"), std::string::npos) << imported.output;
}

}  // namespace
