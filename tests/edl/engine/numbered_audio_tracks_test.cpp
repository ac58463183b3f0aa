// Track codes of numbered audio channels (A3, A4, A34, A3/V, A5 to A99) as
// other systems write them: two digits name one channel (A11 and A12 are
// channels 11 and 12), longer runs a channel per digit. Channels 1 to 4 are
// read into the event's track bits and survive a CMX 3600 round trip; higher
// channels, which the list has no bits for, leave a note naming them, and a
// CMX 3600 list is written with the code on the event line and the note.
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io_test_util.h"
#include "tests/support/case_names.h"

namespace {

using namespace edl_io_test;

struct TrackCase {
  const char* code;
  const char* tracks;   // as Tracks() gives them
  const char* note;     // expected note of the event, or "" for none
  const char* written;  // track word of the event line written to CMX 3600
};

const TrackCase kCases[] = {
    {"A3", "3", "", "NONE"},  // audio 3 and 4 go on the AUD line
    {"A4", "4", "", "NONE"},
    {"A3/V", "V3", "", "V"},
    {"A4/V", "V4", "", "V"},
    {"A1234", "1234", "", "AA"},
    {"A7", "", "* AUDIO CHANNEL 7 ORIGINALLY USED IN THIS EDIT (TRACK CODE A7)\r\n", "A7"},
    {"A10", "", "* AUDIO CHANNEL 10 ORIGINALLY USED IN THIS EDIT (TRACK CODE A10)\r\n", "A10"},
    {"A11", "", "* AUDIO CHANNEL 11 ORIGINALLY USED IN THIS EDIT (TRACK CODE A11)\r\n", "A11"},
    {"A12", "", "* AUDIO CHANNEL 12 ORIGINALLY USED IN THIS EDIT (TRACK CODE A12)\r\n", "A12"},
    {"A13", "", "* AUDIO CHANNEL 13 ORIGINALLY USED IN THIS EDIT (TRACK CODE A13)\r\n", "A13"},
    {"A34", "", "* AUDIO CHANNEL 34 ORIGINALLY USED IN THIS EDIT (TRACK CODE A34)\r\n", "A34"},
    {"A34/V", "V", "* AUDIO CHANNEL 34 ORIGINALLY USED IN THIS EDIT (TRACK CODE A34/V)\r\n",
     "A34/V"},
    {"A12/V", "V", "* AUDIO CHANNEL 12 ORIGINALLY USED IN THIS EDIT (TRACK CODE A12/V)\r\n",
     "A12/V"},
    {"A356", "3", "* AUDIO CHANNELS 5 6 ORIGINALLY USED IN THIS EDIT (TRACK CODE A356)\r\n",
     "A356"},
    // Wider than the field before the transition column: the note alone.
    {"A1256/V", "V12", "* AUDIO CHANNELS 5 6 ORIGINALLY USED IN THIS EDIT (TRACK CODE A1256/V)\r\n",
     "AA/V"},
};

// The reel and track words ("MX01 A7") of every event line of a list.
std::vector<std::string> ReelsAndTracks(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || std::isdigit(static_cast<unsigned char>(line[0])) == 0) continue;
    std::istringstream words(line);
    std::string number, reel, tracks;
    words >> number >> reel >> tracks;
    out.push_back(reel + " " + tracks);
  }
  return out;
}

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
  const std::vector<std::string> written = ReelsAndTracks(ReadFile(out));
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(std::string("005 ") + c.written, written.front()) << ReadFile(out);
  Edl* again = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(out.c_str(), &again, FCM_NONDROP)) << Quil_GetErrorNumber();
  EXPECT_EQ(first, DescribeWrittenList(again)) << ReadFile(out);
  Quil_ReleaseEDLMemory(&again);
}

INSTANTIATE_TEST_SUITE_P(Codes, EdlIoNumberedAudioTracks, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.code,
                                                      info.param.tracks, info.param.note);
                         });

// Cleaning a music list, as the export does after writing it, keeps every
// event on its own numbered channel: events at one time on different
// channels are on different tracks, none trims another away.
TEST_F(IoTest, CleaningKeepsEventsOnDifferentNumberedChannels) {
  const std::string in = Scratch("music.edl");
  WriteFile(in,
            Join({"TITLE: MUSIC", "FCM: NON-DROP FRAME",
                  "001  MX01     A7    C        00:00:00:00 00:00:10:00 01:00:00:00 01:00:10:00",
                  "002  MX02     A11   C        00:00:00:00 00:00:10:00 01:00:00:00 01:00:10:00",
                  "003  MX03     A12   C        00:00:00:00 00:00:10:00 01:00:05:00 "
                  "01:00:15:00"}));
  const std::string out = Scratch("cleaned.edl");
  ASSERT_EQ(0, Quil_Clean(in.c_str(), out.c_str(), kPluginClean)) << Quil_GetErrorNumber();
  const std::string cleaned = ReadFile(out);
  const std::vector<std::string> lines = ReelsAndTracks(cleaned);
  const std::multiset<std::string> codes(lines.begin(), lines.end());
  EXPECT_EQ((std::multiset<std::string>{"MX01 A7", "MX02 A11", "MX03 A12"}), codes) << cleaned;
}

}  // namespace
