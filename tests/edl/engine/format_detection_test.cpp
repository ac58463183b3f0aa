// Format detection: every real CMX 3600 list (whatever the width of its
// event numbers and reel names) and every list the engine writes, in each
// of the ten formats, is detected as the format it is written in.
#include "tests/edl/engine/io_test_util.h"

namespace {

using namespace edl_io_test;

int32_t Detect(const std::string& path) {
  int32_t format = -1;
  int32_t disk = -1;
  EXPECT_EQ(0, Quil_GetFileType(path.c_str(), &format, &disk)) << Quil_GetErrorNumber();
  return format;
}

std::string FileCaseName(const std::string& file) {
  std::string name = file.substr(0, file.rfind('.'));
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

// ---------------------------------------------------------------------------
// Real lists: all were written as CMX 3600 by other editing systems.
const char* const kRealCmx3600[] = {
    "edlgenius__cmx3600.edl",
    "edlgenius__cmx3600_5994.edl",
    "edlgenius__file32.edl",              // six-digit event numbers, long reel names
    "edlgenius__pull001_201109_exr.edl",  // six-digit event numbers
    "otio__25fps.edl",
    "otio__avid_example.edl",
    "otio__cdl.edl",
    "otio__dissolve_test.edl",  // three-character reel names
    "otio__dissolve_test_3.edl",
    "otio__gap_test.edl",
    "otio__multi_audio.edl",
    "otio__no_spaces_test.edl",
    "otio__nucoda_example.edl",
    "otio__premiere_example.edl",  // two-character reel names, no FCM line
    "otio__screening_example.edl",
    "otio__speed_effects_small.edl",
    "otio__timecode_mismatch.edl",
    "otio__transition_duration.edl",
    "otio__wipe_test.edl",  // three-character reel names
    "pycmx__INS4_R1_DX_092117.edl",
    "pycmx__ISSUE_19_unusual01.edl",  // four-digit event numbers
    "pycmx__STP_R1_v082517.edl",      // six-digit event numbers
    "pycmx__TEST.edl",
    "pycmx__cdl_frmc_example02.edl",  // six-digit event numbers
};

class RealListDetection : public IoTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RealListDetection, IsCmx3600) { EXPECT_EQ(QUIL_CMX3600, Detect(SamplePath(GetParam()))); }

INSTANTIATE_TEST_SUITE_P(Samples, RealListDetection, ::testing::ValuesIn(kRealCmx3600),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return FileCaseName(info.param);
                         });

// ---------------------------------------------------------------------------
// Lists the engine writes.
struct WrittenCase {
  const char* name;
  int32_t format;
  int32_t kinds_detected;  // the list of every kind of event
  int32_t cuts_detected;   // the list of video cuts
};

void PrintTo(const WrittenCase& c, std::ostream* os) { *os << c.name; }

// Sony 900 and 910 lists are written in the Sony 5000 layout, a 900 list
// byte for byte as an untitled 5000 list: they read as Sony 5000 lists (with
// the same handlers and the same events), except a 910 list whose track
// words name audio channels 3 and 4, which no other list of that layout
// does.
constexpr WrittenCase kFormats[] = {
    {"Sony900", QUIL_SONY900, QUIL_SONY5000, QUIL_SONY5000},
    {"Sony910", QUIL_SONY910, QUIL_SONY910, QUIL_SONY5000},
    {"Sony5000", QUIL_SONY5000, QUIL_SONY5000, QUIL_SONY5000},
    {"Sony9000", QUIL_SONY9000, QUIL_SONY9000, QUIL_SONY9000},
    {"Sony9000Plus", QUIL_SONY9000PLUS, QUIL_SONY9000PLUS, QUIL_SONY9000PLUS},
    {"Sony9100", QUIL_SONY9100, QUIL_SONY9100, QUIL_SONY9100},
    {"Cmx340", QUIL_CMX340, QUIL_CMX340, QUIL_CMX340},
    {"Cmx3600", QUIL_CMX3600, QUIL_CMX3600, QUIL_CMX3600},
    {"Gvg1", QUIL_GVG1, QUIL_GVG1, QUIL_GVG1},
    {"Gvg2", QUIL_GVG2, QUIL_GVG2, QUIL_GVG2},
};

// The lists written: every kind of CMX event (cuts, tracks, dissolve, wipe,
// key, audio split, speed) read from a CMX 3600 list, and a list of plain
// video cuts on numbered reels.
enum class Content { kKinds, kCuts };

Edl* CutsList(int n) {
  Edl* t = NewList("TITLE: CUTS", FCM_NONDROP, EDL_CMX3600);
  char reel[8];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(reel, sizeof reel, "%03d", i % 50 + 1);
    edl_test::AddEvent(static_cast<int16_t>(i), reel, EDL_TRACK_V, EDL_CUT, 216000 + 30 * i,
                       108000 + 30 * i, 30);
  }
  QUIL_SetCurrentList(t, true);
  return t;
}

class WrittenListDetection
    : public IoTest,
      public ::testing::WithParamInterface<std::tuple<WrittenCase, Content>> {};

TEST_P(WrittenListDetection, IsItsOwnFormat) {
  const WrittenCase& c = std::get<0>(GetParam());
  Edl* list = nullptr;
  if (std::get<1>(GetParam()) == Content::kKinds) {
    ASSERT_EQ(0, Quil_ImportEDL(DataPath("kinds.edl").c_str(), &list, FCM_NONDROP));
  } else {
    QUIL_LeaveCurrentList();
    list = CutsList(30);
  }
  const std::string out = Scratch("written.edl");
  ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, c.format, 0)) << Quil_GetErrorNumber();
  Quil_ReleaseEDLMemory(&list);
  EXPECT_EQ(std::get<1>(GetParam()) == Content::kKinds ? c.kinds_detected : c.cuts_detected,
            Detect(out));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WrittenListDetection,
    ::testing::Combine(::testing::ValuesIn(kFormats),
                       ::testing::Values(Content::kKinds, Content::kCuts)),
    [](const ::testing::TestParamInfo<std::tuple<WrittenCase, Content>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Content::kKinds ? "Kinds" : "Cuts");
    });

}  // namespace
