// Lists read at 60 frames (standard 3) whose FCM line names a 30-frame mode:
// the first event's times are read like every later one, neither doubled nor
// dropped, and the list survives a CMX 3600 round trip.
#include "io_test_util.h"
#include "tests/support/case_names.h"

namespace {

using namespace edl_io_test;

// Frames in one hour at 60 fps: 3600 × 60 = 216000.
constexpr int32_t kHour60 = 3600 * 60;

// One list to read: the FCM line it carries, and the frame field shared by the first event's
// source in, record in and record out.
struct SixtyCase {
  const char* fcm;
  int first_frames;
};

class EdlIoSixtyFrames : public IoTest, public ::testing::WithParamInterface<SixtyCase> {};

TEST_P(EdlIoSixtyFrames, FirstEventReadsLikeTheOthers) {
  const SixtyCase& c = GetParam();
  ASSERT_EQ(0, Quil_SetSystemStandard(3));
  char first[128];
  // Record out is one second after record in, so the first event lasts 60 frames whatever
  // first_frames is. With 45, the frame field goes past 29 and must still read as a 60-frame
  // count.
  std::snprintf(
      first, sizeof first,
      "001  005      V     C        01:00:00:%02d 01:00:01:00 01:00:00:%02d 01:00:01:%02d",
      c.first_frames, c.first_frames, c.first_frames);
  const std::string path = Scratch("sixty.edl");
  WriteFile(path,
            Join({"TITLE: SIXTY", c.fcm, first,
                  "002  006      V     C        02:00:00:00 02:00:01:00 01:00:02:00 01:00:03:00"}));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP)) << Quil_GetErrorNumber();
  ASSERT_EQ(2, CountEvents(list));
  const Edl* e = EventAt(list, 0);
  // With first_frames 10, source in and record in are both 216000 + 10 = 216010.
  EXPECT_EQ(kHour60 + c.first_frames, e->src_in_a);
  EXPECT_EQ(kHour60 + c.first_frames, e->rec_in_a);
  EXPECT_EQ(60, e->dur_a);
  const Edl* second = EventAt(list, 1);
  // The second event is the control. Source 02:00:00:00 is 432000, and record 01:00:02:00 is
  // 216000 + 120.
  EXPECT_EQ(2 * kHour60, second->src_in_a);
  EXPECT_EQ(kHour60 + 120, second->rec_in_a);
  EXPECT_EQ(60, second->dur_a);
  const std::vector<std::string> read = DescribeList(list);

  const std::string out = Scratch("out.edl");
  ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 0)) << Quil_GetErrorNumber();
  Quil_ReleaseEDLMemory(&list);
  Edl* again = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(out.c_str(), &again, FCM_NONDROP)) << Quil_GetErrorNumber();
  // Printing the written list on failure shows which timecodes changed on the way out.
  EXPECT_EQ(read, DescribeList(again)) << ReadFile(out);
  Quil_ReleaseEDLMemory(&again);
}

INSTANTIATE_TEST_SUITE_P(Lists, EdlIoSixtyFrames,
                         ::testing::Values(SixtyCase{"FCM: NON-DROP FRAME", 10},
                                           SixtyCase{"FCM: NON-DROP FRAME", 45},
                                           SixtyCase{"FCM: 60P", 10}, SixtyCase{"FCM: 60P", 45}),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.fcm);
                         });

}  // namespace
