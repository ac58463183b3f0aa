// The source out of a side with a speed record: CMX and GVG lines keep the
// side's duration (the M2 line carries the speed), Sony lines run the source
// out at the speed.
#include <sstream>

#include "io_test_util.h"
#include "tests/support/case_names.h"

namespace {

using namespace edl_io_test;

struct SpeedCase {
  int32_t format;
  const char* source_out;  // of the event line of reel 005
};

class EdlIoSpeedSourceOut : public IoTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(EdlIoSpeedSourceOut, FollowsTheTarget) {
  const SpeedCase& c = GetParam();
  const std::string path = Scratch("speed.edl");
  WriteFile(path,
            Join({"TITLE: SPEED", "FCM: NON-DROP FRAME",
                  "001  005      V     C        01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00",
                  "M2   005       015.0                01:00:00:00"}));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP)) << Quil_GetErrorNumber();
  ASSERT_EQ(1, CountEvents(list));
  const std::string out = Scratch("out.edl");
  ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, c.format, 0)) << Quil_GetErrorNumber();
  Quil_ReleaseEDLMemory(&list);
  std::string text = ReadFile(out);
  for (char& ch : text) ch = static_cast<char>(ch & 0x7F);
  // The event line (after Sony's NUL): its second timecode is the source out,
  // read with ':' for every separator.
  std::vector<std::string> times;
  for (const std::string& l : edl_test::Lines(text)) {
    const std::size_t at = l.find_first_not_of(std::string("\0\x0F", 2));
    if (at == std::string::npos || (l.compare(at, 3, "001") != 0 && l.compare(at, 4, "0001") != 0))
      continue;
    std::istringstream words(l.substr(at));
    for (std::string w; words >> w;) {
      if (w.size() != 11 || w[2] != ':') continue;
      w[8] = ':';
      times.push_back(w);
    }
    break;
  }
  ASSERT_EQ(4u, times.size()) << text;
  EXPECT_EQ(c.source_out, times[1]);
}

INSTANTIATE_TEST_SUITE_P(Targets, EdlIoSpeedSourceOut,
                         ::testing::Values(SpeedCase{QUIL_CMX3600, "01:00:02:00"},
                                           SpeedCase{QUIL_GVG2, "01:00:02:00"},
                                           SpeedCase{QUIL_SONY9000, "01:00:01:00"}),
                         [](const auto& info) { return kv_test::FieldName(info.param.format); });

}  // namespace
