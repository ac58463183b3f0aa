// GVG I and GVG II list files through the public calls: events of every kind
// written to their exact bytes, read back to the same events, detection, the
// event limit with splitting and renumbering, and the two mended faults of
// the reading side (FCM lines naming their standard, title lines through the
// line reader).
#include <cctype>

#include "edl/engine/engine_state.h"
#include "edl/engine/publiccalls.h"
#include "tests/edl/engine/formats/gvg_test_util.h"
#include "tests/support/case_names.h"
#include "tests/support/fault_harness.h"

namespace {

using namespace edl_gvg_test;

class EdlGvgFiles : public GvgTest {
 protected:
  // One event of every kind, as the plug-in builds them.
  static Edl* EveryKind() {
    EngineState& st = QUIL_State();
    Edl* t = NewList("TITLE: EVERY KIND\r\n");
    UTIL_CopyNoteToEdit(st, t, "EDITED ON THE THIRD DAY");

    Edl* e =
        AddEvent(1, "001", EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2, EDL_CUT, kHour, kHour, 90);
    UTIL_CopyNoteToEdit(st, e, "* FROM CLIP NAME: SHOT ONE");
    UTIL_CopyNoteToEdit(st, e, "BLOCK 001");
    UTIL_CopyNoteToEdit(st, e, "  EVERY KIND");

    e = AddEvent(2, "001", EDL_TRACK_V, EDL_DISSOLVE, kHour + 90, kHour + 90, 60);
    SideB(e, "002", 2 * kHour, 120, 30);

    e = AddEvent(3, "002", EDL_TRACK_V, 12, 2 * kHour + 120, kHour + 270, 30);
    SideB(e, "003", 3 * kHour, 90, 45);

    e = AddEvent(4, "BL", EDL_TRACK_V, EDL_KEY_BG, 0, kHour + 390, 0);
    SideB(e, "003", 3 * kHour + 90, 60, 15);

    e = AddEvent(5, "003", EDL_TRACK_V, EDL_KEY_BG, 3 * kHour + 200, kHour + 470, 0);
    SideB(e, "004", 4 * kHour, 50, 10);
    e->delay = 20;

    e = AddEvent(6, "BL", EDL_TRACK_V, EDL_KEY_OUT, 0, kHour + 520, 0);
    SideB(e, "004", 4 * kHour + 50, 40, 12);

    e = AddEvent(7, "BL", EDL_TRACK_V, EDL_KEY_BG_FADE, 0, kHour + 575, 0);
    SideB(e, "004", 4 * kHour + 100, 45, 8);

    e = AddEvent(8, "004", EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2, EDL_AUDIO_SPLIT,
                 4 * kHour + 200, kHour + 620, 100);
    Split(e, 10, SplitRate::kWithout);

    e = AddEvent(9, "005", EDL_TRACK_V | EDL_TRACK_A1, EDL_VIDEO_SPLIT, 5 * kHour, kHour + 720,
                 100);
    Split(e, 5, SplitRate::kWithout);

    AddEvent(10, "006", EDL_TRACK_V | EDL_TRACK_A3 | EDL_TRACK_A4, EDL_CUT, 6 * kHour, kHour + 820,
             30);
    AddEvent(11, "006", EDL_TRACK_A3, EDL_CUT, 6 * kHour + 30, kHour + 850, 30);

    // Speed, slave and GPI records as the plug-in and the CMX reader make them.
    e = AddEvent(12, "007", EDL_TRACK_V, EDL_CUT, 7 * kHour, kHour + 880, 60);
    e->flags |= EDL_RECORDED;
    dtdata* d = Add_Cmx_dtdata(st);
    QUIL_Copy(d->reel, "007");
    d->speed_fps = 15;
    d->absolute = 1;
    d->flags = DT_FROM_IN | (1u << DT_TRIG_FCM_SHIFT);
    d->trigger = 7 * kHour;
    QUIL_Copy(st.read.editline, "GPI  1 PULSE 3 RI +00:00:00:10\r\n");
    Cmx_Command_option(st);
    QUIL_Copy(st.read.editline, "M/S  007       008       +00:00:01:00\r\n");
    Cmx_Command_option(st);

    AddEvent(13, "008", EDL_TRACK_V, EDL_CUT, 8 * kHour, kHour + 940, 30, FCM_DROP);
    AddEvent(14, "CAMERA A", EDL_TRACK_V, EDL_CUT, 0, kHour + 970, 30);
    AddEvent(15, "AUX", EDL_TRACK_V | EDL_TRACK_A2, EDL_CUT, 0, kHour + 1000, 30);
    AddEvent(16, "PRERD", EDL_TRACK_V, EDL_CUT, 0, kHour + 1030, 30);
    return t;
  }

  // Writes a list in a public format; answers what the export answered.
  int32_t Export(Edl* list, int32_t public_format, const std::string& path, int32_t split = 0) {
    return Quil_ExportEDL(path.c_str(), list, public_format, split);
  }

  // Reads a list file; none when the import failed.
  static Edl* Import(const std::string& path, int32_t default_fcm = FCM_NONDROP) {
    Edl* list = nullptr;
    if (Quil_ImportEDL(path.c_str(), &list, default_fcm) != 0) return nullptr;
    return list;
  }

  static int32_t FileType(const std::string& path) {
    int32_t format = -1;
    int32_t disk = -1;
    EXPECT_EQ(0, Quil_GetFileType(path.c_str(), &format, &disk)) << path;
    return format;
  }

  static void Release(Edl* list) { Quil_ReleaseEDLMemory(&list); }
};

struct FormatCase {
  int32_t public_format;
  const char* golden;
};

class EdlGvgEveryKind : public EdlGvgFiles, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(EdlGvgEveryKind, WrittenByteForByte) {
  const FormatCase& c = GetParam();
  Edl* list = EveryKind();
  const std::string path = Scratch("every_kind.edl");
  ASSERT_EQ(0, Export(list, c.public_format, path)) << Quil_GetErrorNumber();
  const std::string bytes = ReadFile(path);
  ExpectGolden(c.golden, bytes);

  // 80-column event lines, CR LF everywhere, the CMX/GVG trailer.
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(std::string("\x1A\x1A\0\0", 4), bytes.substr(bytes.size() - 4));
  for (const std::string& line : Lines(bytes.substr(0, bytes.size() - 4))) {
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ("\r\n", line.substr(line.size() - 2)) << line;
    EXPECT_LE(line.size(), 80u) << line;
    if (line[0] >= '0' && line[0] <= '9') {
      EXPECT_EQ(80u, line.size()) << line;
    }
  }
  Release(list);
}

// Writing a list twice gives the same bytes: writing leaves the list alone.
TEST_P(EdlGvgEveryKind, WritingTwiceGivesTheSameBytes) {
  const FormatCase& c = GetParam();
  Edl* list = EveryKind();
  ASSERT_EQ(0, Export(list, c.public_format, Scratch("first.edl")));
  ASSERT_EQ(0, Export(list, c.public_format, Scratch("second.edl")));
  EXPECT_EQ(ReadFile(Scratch("first.edl")), ReadFile(Scratch("second.edl")));
  Release(list);
}

// The written file reads back as the events it was written from, wherever
// the format carries them.
TEST_P(EdlGvgEveryKind, ReadBackGivesTheSameEvents) {
  const FormatCase& c = GetParam();
  const bool gvg2 = c.public_format == QUIL_GVG2;
  Edl* list = EveryKind();
  std::vector<std::string> expected = DescribeList(list);
  // What a GVG list cannot carry: audio 3 and 4 in GVG I (the A3-only event
  // goes to audio 1), and reels it has no name for.
  auto replace = [&](std::size_t index, const std::string& from, const std::string& to) {
    std::string& s = expected[index];
    const std::size_t p = s.find(from);
    ASSERT_NE(std::string::npos, p) << s;
    s.replace(p, from.size(), to);
  };
  replace(3, "BL/", "BLACK/");
  replace(5, "BL/", "BLACK/");
  replace(6, "BL/", "BLACK/");
  if (!gvg2) {
    replace(9, "V34", "V");
    replace(10, " 3 ", " 1 ");
  }
  replace(13, "CAMERA A/", "009/");  // reels 001-008 are in use
  replace(14, "AUX/", "AUX/");
  // The drop-frame event comes back in drop frame; every other event keeps
  // non-drop frame, and the title takes the mode of the last event.
  const std::string path = Scratch("every_kind.edl");
  ASSERT_EQ(0, Export(list, c.public_format, path));
  Release(list);

  Edl* back = Import(path);
  ASSERT_NE(nullptr, back) << Quil_GetErrorNumber();
  EXPECT_EQ(gvg2 ? EDL_GVG2 : EDL_GVG1, back->trans_rate);
  EXPECT_EQ(expected, DescribeList(back));

  // The title block comes back as written (without the SMPTE line).
  EXPECT_EQ((std::vector<std::string>{"EVERY KIND\r\n", "EDITED ON THE THIRD DAY\r\n"}),
            Notes(back));
  // Notes and option lines of the events.
  const Edl* first = back->next;
  EXPECT_EQ((std::vector<std::string>{"* FROM CLIP NAME: SHOT ONE\r\n"}), Notes(first));
  const Edl* speed = first;
  for (int i = 0; i < 11; ++i) speed = speed->next;
  ASSERT_NE(nullptr, speed->ext);
  ASSERT_NE(nullptr, speed->ext->dtdata_head);
  EXPECT_EQ(15, speed->ext->dtdata_head->speed_fps);
  EXPECT_STREQ("007", speed->ext->dtdata_head->reel);
  ASSERT_NE(nullptr, speed->ext->gpi_head);
  EXPECT_EQ(10, speed->ext->gpi_head->offset);
  ASSERT_NE(nullptr, speed->ext->slave_head);
  EXPECT_STREQ("008", speed->ext->slave_head->reel);

  // A GVG-read list written again in its own format gives the same bytes;
  // in GVG I the "A" of an event on video and audio 3/4 alone has nothing
  // left to stand for (its note stays).
  const std::string again = Scratch("again.edl");
  ASSERT_EQ(0, Export(back, c.public_format, again));
  std::string first_bytes = ReadFile(path);
  if (!gvg2) {
    const std::string from = "0010 006    AV   C";
    const std::size_t p = first_bytes.find(from);
    ASSERT_NE(std::string::npos, p);
    first_bytes.replace(p, from.size(), "0010 006    V    C");
  }
  EXPECT_EQ(first_bytes, ReadFile(again));
  Release(back);
}

TEST_P(EdlGvgEveryKind, Detected) {
  const FormatCase& c = GetParam();
  Edl* list = EveryKind();
  const std::string path = Scratch("every_kind.edl");
  ASSERT_EQ(0, Export(list, c.public_format, path));
  Release(list);
  EXPECT_EQ(c.public_format, FileType(path));
}

INSTANTIATE_TEST_SUITE_P(EdlGvg, EdlGvgEveryKind,
                         ::testing::ValuesIn(std::vector<FormatCase>{
                             {QUIL_GVG1, "every_kind_gvg1.edl"},
                             {QUIL_GVG2, "every_kind_gvg2.edl"}}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           return std::string(info.param.public_format == QUIL_GVG1 ? "GvgI"
                                                                                    : "GvgII");
                         });

// A GVG list converts into the other formats: the event kinds survive a trip
// through CMX 3600 and back into GVG II.
TEST_F(EdlGvgFiles, ConvertsThroughCmx3600) {
  Edl* list = EveryKind();
  const std::string gvg = Scratch("list.gvg");
  ASSERT_EQ(0, Export(list, QUIL_GVG2, gvg));
  Release(list);
  Edl* read = Import(gvg);
  ASSERT_NE(nullptr, read);
  const std::vector<std::string> from_gvg = DescribeList(read);
  const std::string cmx = Scratch("list.cmx");
  ASSERT_EQ(0, Export(read, QUIL_CMX3600, cmx));
  Release(read);
  EXPECT_EQ(QUIL_CMX3600, FileType(cmx));
  Edl* via_cmx = Import(cmx);
  ASSERT_NE(nullptr, via_cmx) << Quil_GetErrorNumber();
  const std::vector<std::string> back = DescribeList(via_cmx);
  ASSERT_EQ(from_gvg.size(), back.size());
  // CMX 3600 keeps the kinds, reels, times and channels (audio 3/4 by its
  // AUD line); the recorded mark becomes "*". Black and auxiliary sources go
  // by their CMX names, and a CMX list has one record mode: the drop-frame
  // event (13) keeps only its source side.
  for (std::size_t i = 0; i < back.size(); ++i) {
    std::string expected = from_gvg[i];
    for (const auto& [gvg, cmx] :
         {std::pair<std::string, std::string>{"BLACK/", "BL/"}, {"AUX/", "AX/"}}) {
      const std::size_t p = expected.find(gvg);
      if (p != std::string::npos) expected.replace(p, gvg.size(), cmx);
    }
    if (expected.rfind("13 ", 0) == 0) {
      EXPECT_EQ(expected.substr(0, expected.find("A[") + 9),
                back[i].substr(0, back[i].find("A[") + 9));
      continue;
    }
    EXPECT_EQ(expected, back[i]) << i;
  }
  Release(via_cmx);
}

// An event without tracks keeps its transition in GVG I and GVG II: its track
// field is never blank, where a blank field made the dissolve or wipe code
// the track field and the event a cut.
class EdlGvgTrackless : public EdlGvgFiles, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EdlGvgTrackless, EventKeepsItsTransition) {
  Edl* list = NewList("TITLE: NO TRACKS\r\n");
  Edl* e = AddEvent(1, "001", 0, EDL_DISSOLVE, kHour, kHour, 30);
  SideB(e, "002", 2 * kHour, 60, 30);
  e = AddEvent(2, "002", 0, 7, 2 * kHour + 60, kHour + 90, 30);
  SideB(e, "003", 3 * kHour, 45, 15);
  const std::string gvg = Scratch("trackless.gvg");
  ASSERT_EQ(0, Export(list, GetParam(), gvg)) << Quil_GetErrorNumber();
  Release(list);
  Edl* read = Import(gvg);
  ASSERT_NE(nullptr, read) << Quil_GetErrorNumber();
  ASSERT_EQ(2, CountEvents(read));
  const Edl* first = EventAt(read, 0);
  EXPECT_EQ(EDL_DISSOLVE, first->trans_type);
  EXPECT_EQ(30, first->trans_rate);
  EXPECT_STREQ("002", first->reel_b);
  EXPECT_EQ(60, first->dur_b);
  const Edl* second = EventAt(read, 1);
  EXPECT_EQ(7, second->trans_type);
  EXPECT_EQ(15, second->trans_rate);
  EXPECT_STREQ("003", second->reel_b);
  Release(read);
}

INSTANTIATE_TEST_SUITE_P(Formats, EdlGvgTrackless, ::testing::Values(QUIL_GVG1, QUIL_GVG2),
                         kv_test::ValueName());

// A title line that begins with a digit would read as an event line before the title, which
// refuses the list: it is written after one blank, and reads back as the title it was, with the
// events after it. Every line of the title block is written so.
class EdlGvgDigitTitle : public EdlGvgFiles, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EdlGvgDigitTitle, ReadsBackAsTheTitleWithItsEvents) {
  EngineState& st = QUIL_State();
  Edl* list = NewList("TITLE: 079_HA\r\n");
  UTIL_CopyNoteToEdit(st, list, "2ND DRAFT\r\n");
  AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, kHour, kHour, 30);
  AddEvent(2, "002", EDL_TRACK_V, EDL_CUT, 2 * kHour, kHour + 30, 30);
  const std::string path = Scratch("digit_title.edl");
  ASSERT_EQ(0, Export(list, GetParam(), path)) << Quil_GetErrorNumber();
  const std::vector<std::string> expected = DescribeList(list);
  Release(list);
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(0u, bytes.find("\r\n 079_HA\r\n 2ND DRAFT\r\nSMPTE FRAME CODE \r\n")) << bytes;

  Edl* back = Import(path);
  ASSERT_NE(nullptr, back) << Quil_GetErrorNumber();
  EXPECT_EQ((std::vector<std::string>{"079_HA\r\n", "2ND DRAFT\r\n"}), Notes(back));
  EXPECT_EQ(expected, DescribeList(back));
  // Written again, the list is the same bytes.
  const std::string again = Scratch("again.edl");
  ASSERT_EQ(0, Export(back, GetParam(), again)) << Quil_GetErrorNumber();
  EXPECT_EQ(bytes, ReadFile(again));
  Release(back);
}

INSTANTIATE_TEST_SUITE_P(Formats, EdlGvgDigitTitle, ::testing::Values(QUIL_GVG1, QUIL_GVG2),
                         kv_test::ValueName());

// CMX 3600 lists of other origins whose event numbers have GVG's four digits
// or more read into their events; written as GVG I and GVG II they read back
// as the same events, with reel names longer than GVG takes as numbers.
struct SampleCase {
  const char* file;
  int32_t format;
  int events;
};

class EdlGvgSamples : public EdlGvgFiles, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(EdlGvgSamples, ReadAndRewritten) {
  const SampleCase& c = GetParam();
  const std::string path = std::string(KV_TEST_DATA) + "/edl_samples/" + c.file;
  const std::string before = ReadFile(path);
  EXPECT_EQ(c.format, FileType(path));
  Edl* list = Import(path);
  ASSERT_NE(nullptr, list) << Quil_GetErrorNumber();
  EXPECT_EQ(before, ReadFile(path)) << "the input file is never changed";
  std::vector<std::string> read = DescribeList(list);
  ASSERT_EQ(static_cast<std::size_t>(c.events), read.size());

  // Everything but the reel names, which a GVG line may have to number.
  auto without_reels = [](std::vector<std::string> events) {
    for (std::string& d : events) {
      const std::size_t first = d.find(' ');
      const std::size_t second = d.find(' ', first + 1);
      d.erase(first, second - first);
    }
    return events;
  };
  for (int32_t target : {QUIL_GVG1, QUIL_GVG2}) {
    const std::string out = Scratch("rewritten.edl");
    ASSERT_EQ(0, Export(list, target, out)) << Quil_GetErrorNumber();
    EXPECT_EQ(target, FileType(out));
    Edl* back = Import(out);
    ASSERT_NE(nullptr, back) << Quil_GetErrorNumber();
    std::vector<std::string> expected = read;
    if (target == QUIL_GVG1) {
      // GVG I carries no audio 3 and 4.
      for (std::string& d : expected) {
        for (const char* drop : {"3", "4"}) {
          const std::size_t tracks = d.find(' ', d.find(' ') + 1) + 1;
          const std::size_t p = d.find(drop, tracks);
          if (p != std::string::npos && p < d.find(' ', tracks)) d.erase(p, 1);
        }
      }
    }
    EXPECT_EQ(without_reels(expected), without_reels(DescribeList(back))) << target;
    Release(back);
  }
  Release(list);
}

INSTANTIATE_TEST_SUITE_P(EdlGvg, EdlGvgSamples,
                         ::testing::ValuesIn(std::vector<SampleCase>{
                             {"edlgenius__file32.edl", QUIL_CMX3600, 9},
                             {"edlgenius__pull001_201109_exr.edl", QUIL_CMX3600, 3},
                             {"pycmx__ISSUE_19_unusual01.edl", QUIL_CMX3600, 38},
                             {"pycmx__STP_R1_v082517.edl", QUIL_CMX3600, 250},
                             {"pycmx__cdl_frmc_example02.edl", QUIL_CMX3600, 25},
                         }),
                         [](const ::testing::TestParamInfo<SampleCase>& info) {
                           std::string name = info.param.file;
                           name = name.substr(0, name.size() - 4);
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// ---------------------------------------------------------------------------
// Faults mended on the reading side.
// ---------------------------------------------------------------------------

// "FCM: DIGITAL TV 60I" selects the 60-field standard: the events read at 60
// fields, not as 30-frame drop frame.
TEST_F(EdlGvgFiles, FcmLineNamesSixtyFields) {
  EngineState& st = QUIL_State();
  const std::string path = Scratch("sixty.edl");
  WriteFile(path,
            "FCM: DIGITAL TV 60I\r\n"
            "SIXTY FIELDS\r\n"
            "0001 001    V    C        01:00:00:00  01:00:01:00  01:00:00:00  01:00:01:00\r\n");
  Edl* list = Import(path);
  ASSERT_NE(nullptr, list) << Quil_GetErrorNumber();
  EXPECT_EQ(4, st.session.sys_standard);
  const Edl* e = list->next;
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(FCM_60I, e->record_fcm);
  EXPECT_EQ(FCM_60I, EDL_GetFcmA(e));
  EXPECT_EQ(216000, e->rec_in_a);  // one hour at 60 frames a second
  EXPECT_EQ(60, e->dur_a);
  Release(list);
}

// Title lines after the first come through the line reader: a list with CR
// line ends keeps its title lines apart and its events.
TEST_F(EdlGvgFiles, TitleBlockWithCrLineEnds) {
  const std::string path = Scratch("cr.edl");
  WriteFile(path,
            "\rMY TITLE\rSECOND LINE\r\xD4HIRD LINE\rSMPTE FRAME CODE \r"
            "0001 001    V    C        01:00:00:00  01:00:01:00  01:00:00:00  01:00:01:00\r"
            "0002 002    V    C        02:00:00:00  02:00:01:00  01:00:01:00  01:00:02:00\r");
  Edl* list = Import(path);
  ASSERT_NE(nullptr, list) << Quil_GetErrorNumber();
  EXPECT_EQ((std::vector<std::string>{"MY TITLE\r\n", "SECOND LINE\r\n", "THIRD LINE\r\n"}),
            Notes(list));
  EXPECT_EQ(2u, DescribeList(list).size());
  Release(list);
}

// A 0x1A in the title block ends the list there: nothing after it is read.
TEST_F(EdlGvgFiles, EndMarkInTheTitleBlock) {
  const std::string path = Scratch("end.edl");
  WriteFile(path,
            "MY TITLE\r\nSECOND\r\n\x1A\x1A"
            "0001 001    V    C        01:00:00:00  01:00:01:00  01:00:00:00  01:00:01:00\r\n");
  // Nothing in the lines before the mark tells the format: it is given.
  Quil_OverrideEdlType(QUIL_GVG1);
  Edl* list = Import(path);
  ASSERT_NE(nullptr, list) << Quil_GetErrorNumber();
  EXPECT_EQ((std::vector<std::string>{"MY TITLE\r\n", "SECOND\r\n"}), Notes(list));
  EXPECT_EQ(nullptr, list->next);
  Release(list);
}

// ---------------------------------------------------------------------------
// Running out of memory.
// ---------------------------------------------------------------------------

// Every allocation of a GVG read and write may fail: the call answers -1 with
// an error number, hands out no list and leaves no block behind.
TEST_F(EdlGvgFiles, OutOfMemoryAtEveryAllocation) {
  const std::string in = DataPath("every_kind_gvg2.edl");
  Edl* list = nullptr;
  kv_test::FaultSweep reading;
  reading.body = [&] { return Quil_ImportEDL(in.c_str(), &list, FCM_NONDROP) == 0; };
  reading.check = [&](const kv_test::FaultRun& run) {
    if (run.ok) {
      EXPECT_NE(nullptr, list);
      return;
    }
    EXPECT_NE(0, Quil_GetErrorNumber());
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(nullptr, QUIL_State().list.head_rec);
  };
  reading.cleanup = [&] { Quil_ReleaseEDLMemory(&list); };
  reading.untouched = {in};
  edl_test::EachRunInItsOwnState(reading);
  kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), reading);

  const std::string out = Scratch("out.edl");
  kv_test::FaultSweep writing;
  writing.prep = [&] { list = Import(in); };
  writing.body = [&] { return Export(list, QUIL_GVG1, out) == 0; };
  writing.check = [&](const kv_test::FaultRun& run) {
    if (!run.ok) {
      EXPECT_NE(0, Quil_GetErrorNumber());
    }
  };
  writing.cleanup = [&] {
    Release(list);
    std::filesystem::remove(out);
  };
  writing.no_new_files = {std::filesystem::path(out).parent_path().string()};
  edl_test::EachRunInItsOwnState(writing);
  kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), writing);
}

// ---------------------------------------------------------------------------
// Detection.
// ---------------------------------------------------------------------------
TEST_F(EdlGvgFiles, DetectionOfHandWrittenLists) {
  struct Case {
    const char* what;
    const char* bytes;
    int32_t format;
  };
  constexpr Case kCases[] = {
      {"four-digit events and SMPTE FRAME CODE",
       "\r\nA LIST\r\nSMPTE FRAME CODE\r\n"
       "0001 001    V    C        01:00:00:00  01:00:01:00  01:00:00:00  01:00:01:00\r\n",
       QUIL_GVG1},
      {"an A34 track word",
       "\r\nA LIST\r\nSMPTE FRAME CODE\r\n"
       "0001 001    A34  C        01:00:00:00  01:00:01:00  01:00:00:00  01:00:01:00\r\n",
       QUIL_GVG2},
      {"the transition at column 19",
       "\r\nA LIST\r\nSMPTE FRAME CODE\r\n"
       "0001 001    V      C        01:00:00:00 01:00:01:00  01:00:00:00 01:00:01:00\r\n",
       QUIL_GVG2},
  };
  for (const Case& c : kCases) {
    const std::string path = Scratch("detect.edl");
    WriteFile(path, c.bytes);
    EXPECT_EQ(c.format, FileType(path)) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Event limits.
// ---------------------------------------------------------------------------
TEST_F(EdlGvgFiles, LimitOf9999SplitsAndRenumbers) {
  Edl* list = NewList("TITLE: LONG LIST");
  constexpr int kEvents = 10001;
  for (int i = 1; i <= kEvents; ++i) {
    AddEvent(static_cast<int16_t>(i), "001", EDL_TRACK_V, EDL_CUT, i * 10, i * 10, 10);
  }
  int32_t excess = 0;
  int32_t parts = 0;
  EXPECT_EQ(-1, Quil_MaxEventTest(nullptr, &excess, &parts, list, QUIL_GVG1));
  EXPECT_EQ(2, excess);
  EXPECT_EQ(2, parts);

  const std::string path = Scratch("part1.edl");
  EXPECT_EQ(-1, Export(list, QUIL_GVG1, path, 1));
  EXPECT_EQ(QERR_TOOMANYEVENTS, Quil_GetErrorNumber());
  const std::vector<std::string> lines = Lines(ReadFile(path));
  int events = 0;
  for (const std::string& l : lines) {
    if (l[0] >= '0' && l[0] <= '9') ++events;
  }
  EXPECT_EQ(9999, events);
  // The last event line, its closing line end, then the trailer.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ("9999", lines[lines.size() - 3].substr(0, 4));

  // The rest waits in the title's overflow, numbered from 1.
  Edl* rest = list->overflow;
  ASSERT_NE(nullptr, rest);
  EXPECT_EQ(1, rest->event_num);
  EXPECT_EQ(1, rest->ordinal);
  ASSERT_NE(nullptr, rest->next);
  EXPECT_EQ(2, rest->next->event_num);
  EXPECT_EQ(nullptr, rest->next->next);
  EXPECT_EQ(100000, rest->rec_in_a);

  // Written as the next part, it starts from event 0001.
  list->overflow = nullptr;
  QUIL_LeaveCurrentList();
  Edl* part2 = NewList("TITLE: LONG LIST PART 2");
  part2->next = rest;
  rest->prev = part2;
  const std::string path2 = Scratch("part2.edl");
  EXPECT_EQ(0, Export(part2, QUIL_GVG1, path2, 1));
  const std::vector<std::string> lines2 = Lines(ReadFile(path2));
  // The title block and its closing line end, then the two events.
  ASSERT_EQ(9u, lines2.size());
  EXPECT_EQ("0001 001    V    C", lines2[4].substr(0, 18));
  EXPECT_EQ("0002", lines2[6].substr(0, 4));
  Release(part2);
  Release(list);
}

// 1500 events are within the limit of GVG I and GVG II, over the one of
// CMX 3600.
TEST_F(EdlGvgFiles, LimitsByFormat) {
  Edl* list = NewList("TITLE: X");
  for (int i = 1; i <= 1500; ++i)
    AddEvent(static_cast<int16_t>(i), "001", EDL_TRACK_V, EDL_CUT, 0, i * 10, 10);
  int32_t excess = -1;
  int32_t parts = -1;
  EXPECT_EQ(0, Quil_MaxEventTest(nullptr, &excess, &parts, list, QUIL_GVG1));
  EXPECT_EQ(0, excess);
  EXPECT_EQ(0, Quil_MaxEventTest(nullptr, &excess, &parts, list, QUIL_GVG2));
  EXPECT_EQ(-1, Quil_MaxEventTest(nullptr, &excess, &parts, list, QUIL_CMX3600));
  EXPECT_EQ(501, excess);
  EXPECT_EQ(0, Export(list, QUIL_GVG2, Scratch("gvg2.edl"), 1));
  Release(list);
}

// The speed record of a list's first event as read back; none, with the failure said, when the
// list has no such event or record.
const dtdata* FirstEventSpeedRecord(const Edl* list) {
  const Edl* e = list->next;
  if (e == nullptr || e->ext == nullptr || e->ext->dtdata_head == nullptr) {
    ADD_FAILURE() << "the first event read back has no speed record";
    return nullptr;
  }
  return e->ext->dtdata_head;
}

// A speed as a CMX list gives it (M2, frames a second) written to GVG I and
// GVG II as a percentage of play speed and read back: at 24 and 60 frames
// the part of a speed below whole multiples of play speed counts as at 30
// and 25 (half speed is 050, not a freeze; 1.5 times is 150, not play speed).
struct GvgSpeedCase {
  const char* what;
  int32_t standard;       // the video standard the lists are read and written in
  const char* rate_line;  // the CMX list's FCM line
  const char* timecode;   // its source and record in (one event of one second)
  const char* out;        // its source and record out
  const char* m2;         // the M2 speed field
  const char* peg;        // the PEG speed field written (its sign a blank or "-")
  int16_t fps;            // the speed read back from the GVG list
  int8_t tenths;
};

class EdlGvgSpeeds : public EdlGvgFiles, public ::testing::WithParamInterface<GvgSpeedCase> {};

TEST_P(EdlGvgSpeeds, PercentOfPlaySpeedAndBack) {
  const GvgSpeedCase& c = GetParam();
  for (const int32_t format : {QUIL_GVG1, QUIL_GVG2}) {
    ASSERT_EQ(0, Quil_SetSystemStandard(c.standard));
    const std::string cmx = Scratch("speed.cmx");
    WriteFile(cmx, std::string("TITLE: SPEED\r\n") + c.rate_line +
                       "\r\n\r\n001  R001     V     C        " + c.timecode + " " + c.out + " " +
                       c.timecode + " " + c.out + "\r\nM2   R001" +
                       std::string(c.m2[0] == '-' ? 10 : 11, ' ') + c.m2 + "                " +
                       c.timecode + "\r\n");
    Edl* list = Import(cmx);
    ASSERT_NE(nullptr, list) << Quil_GetErrorNumber();
    const std::string gvg = Scratch("speed.gvg");
    ASSERT_EQ(0, Export(list, format, gvg)) << Quil_GetErrorNumber();
    Release(list);
    const std::string text = ReadFile(gvg);
    EXPECT_NE(std::string::npos, text.find(std::string("PEG A ") + c.peg + " 00:00:00"))
        << format << "\n"
        << text;

    Edl* back = Import(gvg);
    ASSERT_NE(nullptr, back) << Quil_GetErrorNumber();
    const dtdata* d = FirstEventSpeedRecord(back);
    ASSERT_NE(nullptr, d) << format;
    EXPECT_EQ(c.fps, d->speed_fps) << format;
    EXPECT_EQ(c.tenths, d->speed_tenths) << format;
    Release(back);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, EdlGvgSpeeds,
    ::testing::Values(GvgSpeedCase{"half_at_24", 2, "FCM: NON-DROP FRAME", "01:00:00:00",
                                   "01:00:01:00", "012.0", " 050", 12, 0},
                      GvgSpeedCase{"one_and_a_half_at_24", 2, "FCM: NON-DROP FRAME", "01:00:00:00",
                                   "01:00:01:00", "036.0", " 150", 36, 0},
                      GvgSpeedCase{"tenths_at_24", 2, "FCM: NON-DROP FRAME", "01:00:00:00",
                                   "01:00:01:00", "018.9", " 079", 18, 9},
                      GvgSpeedCase{"reverse_at_24", 2, "FCM: NON-DROP FRAME", "01:00:00:00",
                                   "01:00:01:00", "-061.6", "-257", -61, -6},
                      GvgSpeedCase{"half_at_60", 3, "FCM: DIGITAL TV 60P", "01:00:00:00",
                                   "01:00:01:00", "030.0", " 050", 30, 0},
                      GvgSpeedCase{"one_and_a_half_at_60", 3, "FCM: DIGITAL TV 60P", "01:00:00:00",
                                   "01:00:01:00", "090.0", " 150", 90, 0}),
    [](const auto& info) { return std::string(info.param.what); });

// An event of the auxiliary source keeps its speed in GVG II: the event line
// names the reel AUX, and so does its PEG line; a PEG line that says AX under
// an AUX event (as other systems write it) is read as that event's speed.
TEST_F(EdlGvgFiles, AuxiliarySourceKeepsItsSpeed) {
  const std::string cmx = Scratch("aux.cmx");
  WriteFile(cmx,
            "TITLE: AUX SPEED\r\nFCM: NON-DROP FRAME\r\n\r\n"
            "001  AX       V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\r\n"
            "M2   AX            -030.0                01:00:00:00\r\n");
  Edl* list = Import(cmx);
  ASSERT_NE(nullptr, list) << Quil_GetErrorNumber();
  const std::string gvg = Scratch("aux.gvg");
  ASSERT_EQ(0, Export(list, QUIL_GVG2, gvg)) << Quil_GetErrorNumber();
  Release(list);
  const std::string text = ReadFile(gvg);
  EXPECT_NE(std::string::npos, text.find("0001 AUX "));
  EXPECT_NE(std::string::npos, text.find("PEG A -100 00:00:00  AUX\r\n")) << text;

  // The reel as the other systems' PEG line names it.
  std::string other = text;
  other.replace(other.find("  AUX\r\n"), 7, "  AX\r\n");
  for (const std::string& written : {text, other}) {
    const std::string path = Scratch("aux_back.gvg");
    WriteFile(path, written);
    Edl* back = Import(path);
    ASSERT_NE(nullptr, back) << Quil_GetErrorNumber();
    const dtdata* d = FirstEventSpeedRecord(back);
    ASSERT_NE(nullptr, d) << written;
    EXPECT_STREQ(back->next->reel_a, d->reel) << written;
    EXPECT_EQ(-30, d->speed_fps);
    Release(back);
  }
}

}  // namespace
