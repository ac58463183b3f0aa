// Track codes of numbered audio channels (A3, A4, A34, A3/V, A5 to A10) as
// other systems write them: channels 1 to 4 are read into the event's track
// bits and survive a CMX 3600 round trip; higher channels, which the list has
// no bits for, leave a note naming them that is written back with the event.
#include "io_test_util.h"

namespace {

using namespace edl_io_test;

struct TrackCase {
  const char* code;
  const char* tracks;  // as Tracks() gives them
  const char* note;    // expected note of the event, or "" for none
};

const TrackCase kCases[] = {
    {"A3", "3", ""},
    {"A4", "4", ""},
    {"A34", "34", ""},
    {"A3/V", "V3", ""},
    {"A34/V", "V34", ""},
    {"A4/V", "V4", ""},
    {"A1234", "1234", ""},
    {"A13", "13", ""},
    {"A7", "", "* AUDIO CHANNEL 7 ORIGINALLY USED IN THIS EDIT (TRACK CODE A7)\r\n"},
    {"A10", "", "* AUDIO CHANNEL 10 ORIGINALLY USED IN THIS EDIT (TRACK CODE A10)\r\n"},
    {"A356", "3", "* AUDIO CHANNELS 5 6 ORIGINALLY USED IN THIS EDIT (TRACK CODE A356)\r\n"},
};

class EdlIoNumberedAudioTracks : public IoTest, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(EdlIoNumberedAudioTracks, ReadIntoTracksAndKeptThroughCmx3600) {
  const TrackCase& c = GetParam();
  char line[128];
  std::snprintf(line, sizeof line,
                "001  005      %-5s C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00",
                c.code);
  const std::string path = Scratch("tracks.edl");
  WriteFile(path,
            Join({"TITLE: TRACKS", "FCM: NON-DROP FRAME", line,
                  "002  006      V     C        02:00:00:00 02:00:01:00 01:00:01:00 01:00:02:00"}));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP)) << Quil_GetErrorNumber();
  ASSERT_EQ(2, CountEvents(list));
  const Edl* e = EventAt(list, 0);
  EXPECT_EQ(c.tracks, Tracks(e->flags)) << c.code;
  const std::vector<std::string> notes = edl_test::Notes(e);
  if (c.note[0] == '\0') {
    EXPECT_TRUE(notes.empty()) << c.code;
  } else {
    EXPECT_EQ(std::vector<std::string>{c.note}, notes) << c.code;
  }
  const std::vector<std::string> first = DescribeWrittenList(list);

  const std::string out = Scratch("out.edl");
  ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 0)) << Quil_GetErrorNumber();
  Quil_ReleaseEDLMemory(&list);
  Edl* again = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(out.c_str(), &again, FCM_NONDROP)) << Quil_GetErrorNumber();
  EXPECT_EQ(first, DescribeWrittenList(again)) << ReadFile(out);
  Quil_ReleaseEDLMemory(&again);
}

INSTANTIATE_TEST_SUITE_P(Codes, EdlIoNumberedAudioTracks, ::testing::ValuesIn(kCases));

}  // namespace
