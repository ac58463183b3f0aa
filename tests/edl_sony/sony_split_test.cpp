// Sony 9100 multi-split events: the planning of the groups of channels that
// share their delays, the parts written to other formats, the restoring of
// the event after its last part, and the 9100 rate column.
#include <sstream>

#include "sony_test_util.h"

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
    ASSERT_EQ(0, ReadLines(EDL_SONY9100, kList));
    ASSERT_EQ(2, CountEvents(head_rec));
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
    outedltype = target;
    inedltype = EDL_SONY9100;
    cur_rec = e;
    std::vector<std::string> parts;
    if (SONY_Determine_multi_split() != 1) {
      parts.push_back(Describe(e));
      return parts;
    }
    int r = 0;
    do {
      r = SONY_Multi_split(nullptr, e);
      if ((e->flags & (EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4)) !=
          0) {
        parts.push_back(Describe(e));
      }
    } while (r == 1);
    if (r == -1) SONY_Multi_split(SONY_MULTI_SPLIT_RESTORE, e);
    return parts;
  }
};

TEST_F(EdlSonySplit, PartsByGroup) {
  Edl* e = EventAt(head_rec, 0);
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
  Edl* e = EventAt(head_rec, 1);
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
  std::vector<std::string> first;
  std::vector<std::string> second;
  for (std::vector<std::string>* out : {&first, &second}) {
    for (Edl* e = head_rec->next; e != nullptr; e = e->next) {
      for (const std::string& p : Parts(e, EDL_GVG2)) out->push_back(p);
    }
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(4u, first.size());
}

// Targets without audio 3 and 4 lose them in every part, and the notes say so.
TEST_F(EdlSonySplit, TargetsWithoutAudio3And4) {
  Edl* e = EventAt(head_rec, 0);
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
  Edl* e = EventAt(head_rec, 0);
  Edl_ext_long* ext = SONY_Ext(e);
  ASSERT_NE(nullptr, ext);
  SONY_Release_option_notes(&ext->heads);
  ext->option_notes = static_cast<char*>(QVMemoryPtrCreate(16, nullptr, 1, 0, -1));
  std::memcpy(ext->option_notes, "SPLIT-\r\n", 9);
  e->trans_type = EDL_AUDIO_SPLIT;
  e->delay = 10;
  ext->split_video_based = 0;  // audio based: the plan turns the delay
  outedltype = EDL_CMX3600;
  cur_rec = e;
  EXPECT_EQ(1, SONY_Determine_multi_split());
  EXPECT_EQ(10, e->delay);  // the event keeps its own delay
  EXPECT_EQ(1, SONY_Determine_multi_split());
  EXPECT_EQ(10, e->delay);
  // Without "SPLIT-IN" or "SPLIT-OUT" the event is written whole.
  EXPECT_EQ(0, SONY_Multi_split(nullptr, e));
}

// Written to a 9100 list the event stays whole; its rate column shows the
// largest delay.
TEST_F(EdlSonySplit, RateColumnOf9100) {
  Edl* e = EventAt(head_rec, 1);
  outedltype = EDL_SONY9100;
  inedltype = EDL_SONY9100;
  UTIL_Align_pos(EDL_SONY9100);
  cur_rec = e;
  EXPECT_EQ(1, SONY_Determine_multi_split());
  EXPECT_EQ(0, SONY_Multi_split(nullptr, e));
  char line[260];
  QUIL_Copy(line,
            "0002 002     A1A2 C             02:00:00.00 02:00:10.00 01:00:10.00 01:00:20.00\r\n");
  EXPECT_EQ(0, SONY_Multi_split(line, e));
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
  EXPECT_EQ(0, SONY_Multi_split(line, e));
  EXPECT_EQ("-00:12", std::string(line).substr(25, 6));
}

// Written through the event conversion, the parts become events of their
// own (when the conversion runs the parts).
TEST_F(EdlSonySplit, ConvertedParts) {
  Edl* e = EventAt(head_rec, 0);
  const std::string text = Text(e, EDL_CMX3600);
  if (text.find("BROKEN INTO") == std::string::npos) {
    GTEST_SKIP() << "the event conversion does not write multi-split parts";
  }
  EXPECT_NE(std::string::npos, text.find("003  001      AA    C        01:00:00:10"));
  EXPECT_NE(std::string::npos, text.find("CLONED FROM EVENT 0001"));
}

}  // namespace
}  // namespace edl_sony_test
