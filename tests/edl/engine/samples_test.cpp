// Real lists written by other editing systems: each is read through the
// public import into the events it holds, or refused with the error number
// the detection and reading rules give; readable ones survive a CMX 3600
// round trip.
#include "tests/edl/engine/io_test_util.h"
#include "tests/support/case_names.h"

namespace {

using namespace edl_io_test;

struct SampleCase {
  const char* file;
  int16_t errnum;  // 0: the list reads
  int32_t format;  // public format detected
  int events;
};

// All are CMX 3600 lists, whatever the width of their event numbers and reel
// names.
constexpr SampleCase kSamples[] = {
    {"edlgenius__cmx3600.edl", 0, QUIL_CMX3600, 9},
    {"edlgenius__cmx3600_5994.edl", 0, QUIL_CMX3600, 9},        // frames above 29 pass at 30 fps
    {"edlgenius__file32.edl", 0, QUIL_CMX3600, 9},              // six-digit event numbers
    {"edlgenius__pull001_201109_exr.edl", 0, QUIL_CMX3600, 3},  // six-digit event numbers
    {"otio__25fps.edl", 0, QUIL_CMX3600, 4},
    {"otio__avid_example.edl", 0, QUIL_CMX3600, 2},  // TITLE without FCM
    {"otio__cdl.edl", 0, QUIL_CMX3600, 2},
    {"otio__dissolve_test.edl", 0, QUIL_CMX3600, 3},  // short reels: transition before column 20
    {"otio__dissolve_test_3.edl", 0, QUIL_CMX3600, 3},
    {"otio__gap_test.edl", 0, QUIL_CMX3600, 3},
    {"otio__multi_audio.edl", 0, QUIL_CMX3600, 1},
    {"otio__no_spaces_test.edl", 0, QUIL_CMX3600, 9},
    {"otio__nucoda_example.edl", 0, QUIL_CMX3600, 2},
    {"otio__premiere_example.edl", 0, QUIL_CMX3600, 2},
    {"otio__screening_example.edl", 0, QUIL_CMX3600, 9},
    {"otio__speed_effects_small.edl", 0, QUIL_CMX3600, 5},
    {"otio__timecode_mismatch.edl", 0, QUIL_CMX3600, 20},
    {"otio__transition_duration.edl", 0, QUIL_CMX3600, 4},
    {"otio__wipe_test.edl", 0, QUIL_CMX3600, 3},
    {"pycmx__INS4_R1_DX_092117.edl", 0, QUIL_CMX3600, 466},
    {"pycmx__ISSUE_19_unusual01.edl", 0, QUIL_CMX3600, 38},  // four-digit event numbers
    {"pycmx__STP_R1_v082517.edl", 0, QUIL_CMX3600, 250},     // six-digit event numbers
    {"pycmx__TEST.edl", 0, QUIL_CMX3600, 120},               // 28 dissolves over 148 event lines
    {"pycmx__cdl_frmc_example02.edl", 0, QUIL_CMX3600, 25},  // six digits, long reels
};

// The readable CMX lists: the ones whose round trip stays within one family.
std::vector<SampleCase> ReadableCmx() {
  std::vector<SampleCase> out;
  for (const SampleCase& c : kSamples) {
    if (c.errnum == 0 && (c.format == QUIL_CMX340 || c.format == QUIL_CMX3600)) out.push_back(c);
  }
  return out;
}

std::string CaseName(const ::testing::TestParamInfo<SampleCase>& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.size() - 4);
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

class EdlIoSamples : public IoTest, public ::testing::WithParamInterface<SampleCase> {};
class EdlIoSampleRoundTrip : public IoTest, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(EdlIoSamples, ReadsIntoItsEventsOrItsError) {
  EngineState& st = QUIL_State();
  const SampleCase& c = GetParam();
  const std::string path = SamplePath(c.file);
  const std::string before = ReadFile(path);
  ASSERT_FALSE(before.empty());

  int32_t format = -1;
  int32_t disk = -1;
  const int32_t typed = Quil_GetFileType(path.c_str(), &format, &disk);
  EXPECT_EQ(0, typed);
  EXPECT_EQ(c.format, format);

  Edl* list = nullptr;
  const int32_t r = Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP);
  EXPECT_EQ(c.errnum == 0 ? 0 : -1, r);
  EXPECT_EQ(c.errnum, Quil_GetErrorNumber());
  if (c.errnum == 0) {
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(c.events, CountEvents(list));
    Quil_ReleaseEDLMemory(&list);
  } else {
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(nullptr, st.list.head_rec) << "a refused list leaves nothing behind";
  }
  EXPECT_EQ(before, ReadFile(path)) << "the input file is never changed";
}

// The events as a CMX list carries them: its writer puts every letter, reel
// names' included, in capitals.
std::vector<std::string> DescribeInCapitals(const Edl* title) {
  std::vector<std::string> events = DescribeWrittenList(title);
  for (std::string& e : events) {
    for (char& ch : e) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return events;
}

// Read, write as CMX 3600, read again: the same events. Writing the list read
// back gives the same bytes again.
TEST_P(EdlIoSampleRoundTrip, Cmx3600KeepsEvents) {
  const SampleCase& c = GetParam();
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(SamplePath(c.file).c_str(), &list, FCM_NONDROP));
  const std::vector<std::string> first = DescribeInCapitals(list);
  const std::string out1 = Scratch("first.edl");
  ASSERT_EQ(0, Quil_ExportEDL(out1.c_str(), list, QUIL_CMX3600, 0)) << Quil_GetErrorNumber();
  Quil_ReleaseEDLMemory(&list);

  Edl* again = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(out1.c_str(), &again, FCM_NONDROP)) << Quil_GetErrorNumber();
  EXPECT_EQ(EDL_CMX3600, again->trans_rate);
  EXPECT_EQ(first, DescribeInCapitals(again));
  const std::string out2 = Scratch("second.edl");
  ASSERT_EQ(0, Quil_ExportEDL(out2.c_str(), again, QUIL_CMX3600, 0));
  Quil_ReleaseEDLMemory(&again);
  EXPECT_EQ(ReadFile(out1), ReadFile(out2));
}

INSTANTIATE_TEST_SUITE_P(Lists, EdlIoSamples, ::testing::ValuesIn(kSamples), CaseName);
INSTANTIATE_TEST_SUITE_P(Lists, EdlIoSampleRoundTrip, ::testing::ValuesIn(ReadableCmx()), CaseName);

using EdlIoSampleSet = IoTest;

// Every sample list has its row: a list added to the folder must be stated.
TEST_F(EdlIoSampleSet, EveryListHasARow) {
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(KV_TEST_DATA) + "/edl_samples")) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".edl") continue;
    bool found = false;
    for (const SampleCase& c : kSamples) found = found || name == c.file;
    EXPECT_TRUE(found) << name << " has no row";
  }
}

// A few events checked field by field (notes left out).
struct SpotCase {
  const char* file;
  int16_t standard;
  int index;
  const char* event;
};

constexpr SpotCase kSpots[] = {
    // Dissolve of 26 frames from one reel to another; the cut line is side A.
    {"otio__transition_duration.edl", 0, 2,
     "3 ABC0200./ABC0300. V t10000 r26 A[108429 109688 0] B[108308 109688 91] d0 m1/1"},
    // Wipe 001 of 10 frames.
    {"otio__wipe_test.edl", 0, 1,
     "2 TST/TST V t1 r10 A[108134 108009 0] B[108248 108009 10] d0 m1/1"},
    // Freeze frame and a 47.6 fps speed change (M2 lines).
    {"otio__speed_effects_small.edl", 0, 1,
     "2 Z682_156/ V t0 r0 A[108321 123300 17] B[0 0 0] d0 m1/1 M2(Z682_156 0.0 @108321)"},
    {"otio__speed_effects_small.edl", 0, 4,
     "5 Z686_5A./ V t0 r0 A[108180 128746 48] B[0 0 0] d0 m1/1 M2(Z686_5A. 47.6 @108180)"},
    // Drop-frame list: 01:49:40:01 is 197203 frames.
    {"edlgenius__cmx3600.edl", 0, 0, "1 ACC112/ V t0 r0 A[197203 107892 197] B[0 0 0] d0 m0/0"},
    {"edlgenius__cmx3600.edl", 0, 8,
     "9 KIRA_PAS/ V t0 r0 A[110454 109117 200] B[0 0 0] d0 m0/0 M2(KIRA_PAS 24.0 @110454)"},
    // Six-digit event numbers: the M2 line is the speed record of its event.
    {"pycmx__STP_R1_v082517.edl", 0, 103,
     "104 A169C002/ V t0 r0 A[1738906 121925 72] B[0 0 0] d0 m1/1 M2(A169C002 18.0 @1738906)"},
    // AA with an AUD 3 line: audio 1, 2 and 3.
    {"otio__multi_audio.edl", 0, 0, "1 AX/ 123 t0 r0 A[0 0 102472] B[0 0 0] d0 m1/1"},
    // Read at 25 fps: every timecode in mode 3.
    {"otio__25fps.edl", 1, 3, "4 SC00.JPG/ V t0 r0 A[90000 447 49] B[0 0 0] d0 m3/3"},
    // A dissolve between two audio events of one reel, on channel 12 (A12,
    // "TO RECORD 12" in its patch note): no track bits, the channel note.
    {"pycmx__TEST.edl", 0, 94,
     "95 TC_R1_V6/TC_R1_V6  t10000 r20 A[0 131989 0] B[0 131989 26] d0 m1/1"},
};

class EdlIoSampleEvents : public IoTest, public ::testing::WithParamInterface<SpotCase> {};

TEST_P(EdlIoSampleEvents, EventHasItsFields) {
  const SpotCase& c = GetParam();
  ASSERT_EQ(0, Quil_SetSystemStandard(c.standard));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(SamplePath(c.file).c_str(), &list, FCM_NONDROP));
  const Edl* e = EventAt(list, c.index);
  ASSERT_NE(nullptr, e);
  std::string d = Describe(e);
  d = d.substr(0, d.find(" |"));
  EXPECT_EQ(c.event, d);
  Quil_ReleaseEDLMemory(&list);
}

INSTANTIATE_TEST_SUITE_P(Spots, EdlIoSampleEvents, ::testing::ValuesIn(kSpots),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.file, info.param.index);
                         });

}  // namespace
