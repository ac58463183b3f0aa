// Sony 9100 multi-split events: the planning of the groups of channels that
// share their delays, the parts written to other formats, the restoring of
// the event after its last part, and the 9100 rate column.
#include <sstream>

#include "tests/edl/engine/formats/sony_test_util.h"

namespace edl_sony_test {
namespace {

// Two 9100 events: V, A1, A2 with both audio channels 10 frames late, and
// A1, A2 without video, each channel late by its own amount.
const std::vector<std::string> kList = {
    "0001 001    VA1A2 C             01:00:00.00 01:00:10.00 01:00:00.00 01:00:10.00\r\n",
    "SPLIT-IN C 1 +00:10 C 2 +00:10\r\n",
    "0002 002     A1A2 C             02:00:00.00 02:00:10.00 01:00:10.00 01:00:20.00\r\n",
    "SPLIT-IN C 1 +00:10 C 2 +00:20\r\n",
};

class EdlSonySplit : public SonyTest {
 protected:
  void SetUp() override {
    SonyTest::SetUp();
    EngineState& st = QUIL_State();
    ASSERT_EQ(0, ReadLines(EDL_SONY9100, kList));
    ASSERT_EQ(2, CountEvents(st.list.head_rec));
  }

  static std::string Describe(const Edl* e) {
    std::ostringstream s;
    s << e->event_num << " " << Tracks(e->flags) << " t" << e->trans_type << " A[" << e->src_in_a
      << " " << e->rec_in_a << " " << e->dur_a << "] d" << e->delay;
    for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) s << " |" << n->text;
    return s.str();
  }

  // The parts an event is written in for a target, as the event conversion
  // runs them; the event is restored afterwards.
  static std::vector<std::string> Parts(Edl* e, int_Edltype target) {
    EngineState& st = QUIL_State();
    st.session.outedltype = target;
    st.session.inedltype = EDL_SONY9100;
    st.list.cur_rec = e;
    std::vector<std::string> parts;
    if (SONY_Determine_multi_split(st) != 1) {
      parts.push_back(Describe(e));
      return parts;
    }
    int r = 0;
    do {
      r = SONY_Multi_split(st, nullptr, e);
      if ((e->flags & (EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4)) !=
          0) {
        parts.push_back(Describe(e));
      }
    } while (r == 1);
    if (r == -1) SONY_Multi_split(st, st.formats.SONY_MULTI_SPLIT_RESTORE, e);
    return parts;
  }
};

TEST_F(EdlSonySplit, PartsByGroup) {
  EngineState& st = QUIL_State();
  Edl* e = EventAt(st.list.head_rec, 0);
  const std::string before = Describe(e);
  const std::vector<std::string> parts = Parts(e, EDL_CMX3600);
  const std::vector<std::string> expected = {
      "1 V t0 A[108000 108000 300] d0 |** THIS EVENT BROKEN INTO MULTIPLE EDITS TO RECREATE "
      "EFFECT. **\r\n",
      "3 12 t0 A[108010 108010 290] d0 |** THIS EVENT CLONED FROM EVENT 0001 TO RECREATE EFFECT. "
      "**\r\n",
  };
  EXPECT_EQ(expected, parts);
  // After its last part the event is what it was, notes included.
  EXPECT_EQ(before, Describe(e));
}

// An event without video: every group of channels gets its part, the last
// one included.
TEST_F(EdlSonySplit, EventWithoutVideoWritesEveryGroup) {
  EngineState& st = QUIL_State();
  Edl* e = EventAt(st.list.head_rec, 1);
  const std::string before = Describe(e);
  const std::vector<std::string> parts = Parts(e, EDL_CMX3600);
  ASSERT_EQ(2u, parts.size());
  EXPECT_EQ(0u, parts[0].find("2 1 t0 A[216010 108310 290]"));
  // Numbers past the list's events and past the first event's clone.
  EXPECT_EQ(0u, parts[1].find("4 2 t0 A[216020 108320 280]")) << parts[1];
  EXPECT_EQ(before, Describe(e));
}

// Writing the list twice writes the same parts: nothing of the event, the
// plan or the numbering is left changed by a write.
TEST_F(EdlSonySplit, WritingTwiceIsTheSame) {
  EngineState& st = QUIL_State();
  std::vector<std::string> first;
  std::vector<std::string> second;
  for (std::vector<std::string>* out : {&first, &second}) {
    for (Edl* e = st.list.head_rec->next; e != nullptr; e = e->next) {
      for (const std::string& p : Parts(e, EDL_GVG2)) out->push_back(p);
    }
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(4u, first.size());
}

// Targets without audio 3 and 4 lose them in every part, and the notes say so.
TEST_F(EdlSonySplit, TargetsWithoutAudio3And4) {
  EngineState& st = QUIL_State();
  Edl* e = EventAt(st.list.head_rec, 0);
  e->flags |= EDL_TRACK_A3;
  const std::vector<std::string> parts = Parts(e, EDL_SONY5000);
  ASSERT_EQ(2u, parts.size());
  EXPECT_NE(std::string::npos,
            parts[0].find("** UNABLE TO RECREATE AUDIO 3 MULTI-SPLIT EFFECT. **"));
  // A3 has no delay: it goes with the video, and is not written.
  EXPECT_EQ(0u, parts[0].find("1 V "));
  EXPECT_EQ(0u, parts[1].find("3 12 "));
}

// A split text without entries takes every channel's delay from the event's
// own split; the turn of its direction stays in the plan.
TEST_F(EdlSonySplit, OwnSplitDelay) {
  EngineState& st = QUIL_State();
  Edl* e = EventAt(st.list.head_rec, 0);
  Edl_ext_long* ext = SONY_Ext(e);
  ASSERT_NE(nullptr, ext);
  SONY_Release_option_notes(&ext->heads);
  ext->option_notes = static_cast<char*>(QVMemoryPtrCreate(16, nullptr, 1, 0, -1));
  std::memcpy(ext->option_notes, "SPLIT-\r\n", 9);
  e->trans_type = EDL_AUDIO_SPLIT;
  e->delay = 10;
  ext->split_video_based = 0;  // audio based: the plan turns the delay
  st.session.outedltype = EDL_CMX3600;
  st.list.cur_rec = e;
  EXPECT_EQ(1, SONY_Determine_multi_split(st));
  EXPECT_EQ(10, e->delay);  // the event keeps its own delay
  EXPECT_EQ(1, SONY_Determine_multi_split(st));
  EXPECT_EQ(10, e->delay);
  // Without "SPLIT-IN" or "SPLIT-OUT" the event is written whole.
  EXPECT_EQ(0, SONY_Multi_split(st, nullptr, e));
}

// Written to a 9100 list the event stays whole; its rate column shows the
// largest delay.
TEST_F(EdlSonySplit, RateColumnOf9100) {
  EngineState& st = QUIL_State();
  Edl* e = EventAt(st.list.head_rec, 1);
  st.session.outedltype = EDL_SONY9100;
  st.session.inedltype = EDL_SONY9100;
  UTIL_Align_pos(st, EDL_SONY9100);
  st.list.cur_rec = e;
  EXPECT_EQ(1, SONY_Determine_multi_split(st));
  EXPECT_EQ(0, SONY_Multi_split(st, nullptr, e));
  char line[260];
  QUIL_Copy(line,
            "0002 002     A1A2 C             02:00:00.00 02:00:10.00 01:00:10.00 01:00:20.00\r\n");
  EXPECT_EQ(0, SONY_Multi_split(st, line, e));
  EXPECT_EQ(std::string("0002 002     A1A2 C      +00:20 02:00:00.00"),
            std::string(line).substr(0, 43));

  // Only "-" entries: the largest of them, with its sign.
  Edl_ext_long* ext = SONY_Ext(e);
  SONY_Release_option_notes(&ext->heads);
  const char text[] = "SPLIT-IN C 1 -00:05 C 2 -00:12\r\n";
  ext->option_notes = static_cast<char*>(QVMemoryPtrCreate(sizeof text, nullptr, 1, 0, -1));
  std::memcpy(ext->option_notes, text, sizeof text);
  QUIL_Copy(line,
            "0002 002     A1A2 C             02:00:00.00 02:00:10.00 01:00:10.00 01:00:20.00\r\n");
  EXPECT_EQ(0, SONY_Multi_split(st, line, e));
  EXPECT_EQ("-00:12", std::string(line).substr(25, 6));
}

// Written through the event conversion, the parts become events of their
// own (when the conversion runs the parts).
TEST_F(EdlSonySplit, ConvertedParts) {
  EngineState& st = QUIL_State();
  Edl* e = EventAt(st.list.head_rec, 0);
  const std::string text = Text(e, EDL_CMX3600);
  EXPECT_NE(std::string::npos, text.find("BROKEN INTO"));
  EXPECT_NE(std::string::npos, text.find("003  001      AA    C        01:00:00:10"));
  EXPECT_NE(std::string::npos, text.find("CLONED FROM EVENT 0001"));
}

// Through the writer: a CMX 3600 list holds every part as an event of its
// own, two writes give the same bytes, and the list keeps its events; a 9100
// list keeps each event whole with its largest delay in the rate column.
TEST_F(EdlSonySplit, ExportedPartsReadBack) {
  EngineState& st = QUIL_State();
  std::vector<std::string> before;
  for (const Edl* e = st.list.head_rec->next; e != nullptr; e = e->next)
    before.push_back(Describe(e));
  Edl* list = st.list.head_rec;
  const std::string path = Scratch("parts.edl");
  ASSERT_EQ(0, Quil_ExportEDL(path.c_str(), list, QUIL_CMX3600, 0)) << Quil_GetErrorNumber();
  const std::string first = ReadFile(path);
  ASSERT_EQ(0, Quil_ExportEDL(path.c_str(), list, QUIL_CMX3600, 0)) << Quil_GetErrorNumber();
  EXPECT_EQ(first, ReadFile(path));
  std::vector<std::string> after;
  for (const Edl* e = list->next; e != nullptr; e = e->next) after.push_back(Describe(e));
  EXPECT_EQ(before, after);

  const std::string path9100 = Scratch("whole.edl");
  ASSERT_EQ(0, Quil_ExportEDL(path9100.c_str(), list, QUIL_SONY9100, 0)) << Quil_GetErrorNumber();
  const std::vector<std::string> lines = DecodedLines(ReadFile(path9100));
  std::vector<std::string> events;
  for (const std::string& l : lines) {
    if (l.size() > 4 && l[0] >= '0' && l[0] <= '9' && l[4] == ' ')
      events.push_back(l.substr(0, 31));
  }
  const std::vector<std::string> whole = {
      "0001 0001   VA1A2 C      +00:10",
      "0002 0002    A1A2 C      +00:20",
  };
  EXPECT_EQ(whole, events);

  Edl* back = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &back, FCM_NONDROP)) << Quil_GetErrorNumber();
  std::vector<std::string> parts;
  for (const Edl* e = back->next; e != nullptr; e = e->next) {
    parts.push_back(std::to_string(e->event_num) + " " + Tracks(e->flags) + " " +
                    std::to_string(e->rec_in_a) + "+" + std::to_string(e->dur_a));
  }
  const std::vector<std::string> expected = {
      "1 V 108000+300",   // the video as it was
      "3 12 108010+290",  // both channels 10 frames late, one clone
      "2 1 108310+290",   // the event without video: A1 10 frames late
      "4 2 108320+280",   // and A2 20 frames late
  };
  EXPECT_EQ(expected, parts);
  ReleaseList(back);
  // Handed to the export, the read list is the caller's to release.
  ReleaseList(list);
}

}  // namespace
}  // namespace edl_sony_test
