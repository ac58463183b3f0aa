// Consecutive dissolves in the shape other editors' exports write them: each
// event starts with a cut of no length on the outgoing source, an
// "FCM:" line may stand between that cut and the dissolve line, and notes may
// name the clips. Cleaned and written again, the list keeps every cut point:
// each dissolve still starts where the previous event ends.
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io_test_util.h"

namespace {

using namespace edl_io_test;

struct DissolveList {
  const char* name;
  bool fcm_between;  // an FCM line between the zero-length cut and its dissolve
  bool clip_notes;   // FROM/TO CLIP NAME notes
  const char* reel;  // the reel of every event ("AX" for an auxiliary source)
};

const DissolveList kLists[] = {
    {"FcmBetweenWithNotes", true, true, "AX"}, {"FcmBetweenNoNotes", true, false, "AX"},
    {"NoFcmWithNotes", false, true, "AX"},     {"FcmBetweenReels", true, false, "R"},
    {"NoFcmReels", false, false, "R"},
};

// The record cut points of the list.
const char* const kCutPoints[] = {"01:00:00:00", "01:00:02:13", "01:00:04:19", "01:00:06:19",
                                  "01:00:08:19"};

std::string Reel(const DissolveList& l, int n) {
  return l.reel == std::string("AX") ? "AX      " : std::string("R") + std::to_string(n) + "      ";
}

std::string ListText(const DissolveList& l) {
  std::vector<std::string> lines = {"TITLE: CONSECUTIVE DISSOLVES", "FCM: NON-DROP FRAME", ""};
  lines.push_back("001  " + Reel(l, 1) + " V     C        01:00:03:23 01:00:06:06 " +
                  kCutPoints[0] + " " + kCutPoints[1]);
  if (l.clip_notes) lines.push_back("* FROM CLIP NAME: CLIP_1.MOV");
  const char* const sources[][2] = {{"01:00:06:06", "01:00:33:22"},
                                    {"01:00:35:28", "01:00:10:00"},
                                    {"01:00:12:00", "01:00:20:00"}};
  const char* const outs[] = {"01:00:35:28", "01:00:12:00", "01:00:22:00"};
  const char* const rates[] = {"030", "020", "015"};
  for (int i = 0; i < 3; ++i) {
    const std::string num = "00" + std::to_string(i + 2);
    lines.push_back("");
    lines.push_back(num + "  " + Reel(l, i + 1) + " V     C        " + sources[i][0] + " " +
                    sources[i][0] + " " + kCutPoints[i + 1] + " " + kCutPoints[i + 1]);
    if (l.fcm_between) lines.push_back("FCM: NON-DROP FRAME");
    lines.push_back(num + "  " + Reel(l, i + 2) + " V     D    " + rates[i] + " " + sources[i][1] +
                    " " + outs[i] + " " + kCutPoints[i + 1] + " " + kCutPoints[i + 2]);
    lines.push_back("EFFECTS NAME IS CROSS DISSOLVE");
    if (l.clip_notes) {
      lines.push_back("* FROM CLIP NAME: CLIP_" + std::to_string(i + 1) + ".MOV");
      lines.push_back("* TO CLIP NAME: CLIP_" + std::to_string(i + 2) + ".MOV");
    }
  }
  return Join(lines);
}

// The record in and out of every event line of a written list.
std::multiset<std::string> RecordTimes(const std::string& list) {
  std::multiset<std::string> times;
  std::istringstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.size() < 4) continue;
    times.insert(w[w.size() - 2]);
    times.insert(w[w.size() - 1]);
  }
  return times;
}

class ConsecutiveDissolvesTest : public IoTest,
                                 public ::testing::WithParamInterface<DissolveList> {};

TEST_P(ConsecutiveDissolvesTest, CleanedAndWrittenKeepEveryCutPoint) {
  const DissolveList& l = GetParam();
  const std::string in = Scratch("dissolves.edl");
  WriteFile(in, ListText(l));
  const std::string out = Scratch("cleaned.edl");
  ASSERT_EQ(0, Quil_Clean(in.c_str(), out.c_str(), kPluginClean)) << Quil_GetErrorNumber();
  const std::string cleaned = ReadFile(out);
  const std::multiset<std::string> times = RecordTimes(cleaned);
  // Each dissolve starts at the cut point its zero-length cut marks, and the
  // next event starts where it ends.
  for (const char* at : kCutPoints) EXPECT_GE(times.count(at), 1u) << at << "\n" << cleaned;
  // Seven event lines: the first cut, and each dissolve's cut of no length
  // and dissolve line.
  EXPECT_EQ(times.size(), 2u * 7u) << cleaned;
}

INSTANTIATE_TEST_SUITE_P(Lists, ConsecutiveDissolvesTest, ::testing::ValuesIn(kLists),
                         [](const ::testing::TestParamInfo<DissolveList>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
