// Two lists held at once in one process: a caller's second engine state reads
// and writes its list between the calls on the first state, and each
// list comes out byte for byte as it does when it is the only one.
#include "tests/edl/engine/io_test_util.h"

namespace {

using namespace edl_io_test;

class TwoListsAtOnce : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    cmx_ = SamplePath("pycmx__TEST.edl");
    sony_ = Scratch("two_states_sony.edl");
    // The second list is a Sony 9000 one, made from the first by the engine
    // alone.
    const edl_test::OwnEngineState making;
    ReadWrite(cmx_, sony_, QUIL_SONY9000);
  }

  // The list at `in` read and written as `format` to `out` on the selected
  // state, alone.
  static void ReadWrite(const std::string& in, const std::string& out, int32_t format) {
    Edl* list = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(in.c_str(), &list, FCM_NONDROP));
    ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, format, 1));
    Quil_ReleaseEDLMemory(&list);
  }

  std::string cmx_;
  std::string sony_;
};

TEST_F(TwoListsAtOnce, EachListIsWrittenAsItIsAlone) {
  {
    const edl_test::OwnEngineState alone;
    ReadWrite(cmx_, Scratch("alone_gvg.edl"), QUIL_GVG2);
  }
  {
    const edl_test::OwnEngineState alone;
    ReadWrite(sony_, Scratch("alone_cmx.edl"), QUIL_CMX3600);
  }

  QuilState* second = Quil_NewState();
  ASSERT_NE(nullptr, second);
  Edl* first_list = nullptr;
  Edl* second_list = nullptr;
  const std::string first_out = Scratch("first_gvg.edl");
  const std::string second_out = Scratch("second_cmx.edl");

  ASSERT_EQ(0, Quil_ImportEDL(cmx_.c_str(), &first_list, FCM_NONDROP));
  QuilState* const own = Quil_SelectState(second);
  ASSERT_EQ(0, Quil_ImportEDL(sony_.c_str(), &second_list, FCM_NONDROP));
  // A refusal on one state leaves its error number there only.
  EXPECT_EQ(-1, Quil_ExportEDL(Scratch("no/such/folder.edl").c_str(), second_list, QUIL_GVG1, 1));
  const int16_t refused = Quil_GetErrorNumber();
  EXPECT_NE(0, refused);
  Quil_SelectState(own);
  EXPECT_EQ(0, Quil_GetErrorNumber());
  ASSERT_EQ(0, Quil_ExportEDL(first_out.c_str(), first_list, QUIL_GVG2, 1));
  Quil_SelectState(second);
  EXPECT_EQ(refused, Quil_GetErrorNumber());
  ASSERT_EQ(0, Quil_ExportEDL(second_out.c_str(), second_list, QUIL_CMX3600, 1));
  Quil_ReleaseEDLMemory(&second_list);
  Quil_SelectState(own);
  Quil_ReleaseEDLMemory(&first_list);
  Quil_FreeState(second);

  EXPECT_EQ(ReadFile(Scratch("alone_gvg.edl")), ReadFile(first_out));
  EXPECT_EQ(ReadFile(Scratch("alone_cmx.edl")), ReadFile(second_out));
  EXPECT_FALSE(ReadFile(first_out).empty());
  EXPECT_FALSE(ReadFile(second_out).empty());
}

// A state freed while it still holds a list it read releases that list.
TEST_F(TwoListsAtOnce, FreeingAStateReleasesWhatItHolds) {
  QuilState* second = Quil_NewState();
  ASSERT_NE(nullptr, second);
  QuilState* const own = Quil_SelectState(second);
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(cmx_.c_str(), &list, FCM_NONDROP));
  Quil_SelectState(own);
  Quil_FreeState(second);
}

// The engine's own steps take the state they work on: a list written while
// another state of another video standard is selected keeps the timecodes of
// its own standard, every kind of line alike (event lines, split delays,
// speed lines, Sony separators).
struct OwnStandardCase {
  const char* sample;
  int32_t format;
};

const OwnStandardCase kOwnStandard[] = {
    {"pycmx__TEST.edl", QUIL_CMX3600},
    {"pycmx__TEST.edl", QUIL_SONY9000},                // ',' and '.' before the frames
    {"edlgenius__cmx3600.edl", QUIL_CMX3600},          // split delays
    {"otio__speed_effects_small.edl", QUIL_SONY9000},  // speed lines and their advisories
    {"otio__speed_effects_small.edl", QUIL_GVG2},
};

TEST_F(TwoListsAtOnce, AListIsWrittenAtItsOwnStatesStandard) {
  for (const OwnStandardCase& c : kOwnStandard) {
    SCOPED_TRACE(std::string(c.sample) + " as format " + std::to_string(c.format));
    const std::string in = SamplePath(c.sample);
    const std::string alone = Scratch("own_standard_alone.edl");
    {
      const edl_test::OwnEngineState only;
      ReadWrite(in, alone, c.format);
    }
    // The state selected now (this test's own), found by selecting another.
    QuilState* const selected = Quil_SelectState(nullptr);
    Quil_SelectState(selected);
    const std::string out = Scratch("own_standard_beside.edl");
    {
      const edl_test::OwnEngineState second;
      Edl* list = nullptr;
      ASSERT_EQ(0, Quil_ImportEDL(in.c_str(), &list, FCM_NONDROP));
      // The first state, at 25 frames a second, is selected while the
      // second one's list is written.
      Quil_SelectState(selected);
      ASSERT_EQ(0, Quil_SetSystemStandard(1));
      EXPECT_EQ(0, IO_ExportEDL(*second, out.c_str(), c.format));
      ASSERT_EQ(0, Quil_SetSystemStandard(0));
      // Freed with its state, which releases what it holds.
    }
    const std::string expected = ReadFile(alone);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, ReadFile(out));
  }
}

}  // namespace
