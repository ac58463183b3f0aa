// A wipe with pattern number 000 stays a wipe with its incoming side: read,
// written as CMX 3600 with the same code, and read back into the same event.
#include "io_test_util.h"

namespace {

using namespace edl_io_test;

using EdlIoWipeZero = IoTest;

TEST_F(EdlIoWipeZero, KeepsItsWipeAndIncomingSide) {
  const std::string path = Scratch("wipe.edl");
  WriteFile(path,
            Join({"TITLE: WIPE ZERO", "FCM: NON-DROP FRAME",
                  "001  005      V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00",
                  "001  006      V     W000 030 02:00:00:00 02:00:02:00 01:00:01:00 01:00:03:00"}));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP)) << Quil_GetErrorNumber();
  ASSERT_EQ(1, CountEvents(list));
  const Edl* e = EventAt(list, 0);
  EXPECT_EQ(EDL_WIPE_ZERO, e->trans_type);
  EXPECT_EQ(30, e->trans_rate);
  EXPECT_STREQ("005", e->reel_a);
  EXPECT_STREQ("006", e->reel_b);
  EXPECT_EQ(30, e->dur_a);
  EXPECT_EQ(60, e->dur_b);
  EXPECT_EQ(2 * 108000, e->src_in_b);
  EXPECT_EQ(108000 + 90, UTIL_Edit_out(e));
  const std::vector<std::string> first = DescribeList(list);

  const std::string out = Scratch("out.edl");
  ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 0)) << Quil_GetErrorNumber();
  Quil_ReleaseEDLMemory(&list);
  const std::vector<std::string> lines = edl_test::Lines(ReadFile(out));
  bool wipe_line = false;
  for (const std::string& line : lines) {
    if (line.rfind("001  006", 0) == 0) wipe_line = line.substr(20, 8) == "W000 030";
  }
  EXPECT_TRUE(wipe_line) << ReadFile(out);

  Edl* again = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(out.c_str(), &again, FCM_NONDROP)) << Quil_GetErrorNumber();
  EXPECT_EQ(first, DescribeList(again));

  // The Sony formats write the pattern as W0000 and read it back as the same wipe.
  for (const int32_t format : {QUIL_SONY9000, QUIL_SONY9100}) {
    const std::string sony = Scratch("sony.edl");
    ASSERT_EQ(0, Quil_ExportEDL(sony.c_str(), again, format, 0)) << Quil_GetErrorNumber();
    Edl* back = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(sony.c_str(), &back, FCM_NONDROP)) << Quil_GetErrorNumber();
    ASSERT_EQ(1, CountEvents(back)) << format;
    EXPECT_EQ(EDL_WIPE_ZERO, EventAt(back, 0)->trans_type) << format << "\n" << ReadFile(sony);
    EXPECT_NE('\0', EventAt(back, 0)->reel_b[0]) << format << ": the incoming side";
    Quil_ReleaseEDLMemory(&back);
  }
  Quil_ReleaseEDLMemory(&again);
}

}  // namespace
