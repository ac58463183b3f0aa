// A split whose source is named by labels that count at another rate than the
// record: its delayed line's source in lies a frame off the first line's source
// in plus the delay. Read, cleaned (its sides separated, trimmed and joined
// again) and written, the split keeps the delay where its lines start on the
// record, every record time, and the source in and out each line named.
#include <sstream>
#include <string>
#include <vector>

#include "io_test_util.h"

namespace {

using namespace edl_io_test;

struct SplitList {
  const char* name;
  std::vector<std::string> lines;  // the split's delay line and its two lines
};

const SplitList kSplits[] = {
    {"AudioDelayed",
     {"SPLIT: AUDIO DELAY= 00:00:00:10",
      "001  INTERVW  V     C        10:00:00:00 10:00:02:09 01:00:00:00 01:00:02:10",
      "001  INTERVW  A     C        10:00:00:09 10:00:02:09 01:00:00:10 01:00:02:10"}},
    {"VideoDelayed",
     {"SPLIT: VIDEO DELAY= 00:00:00:10",
      "001  INTERVW  A     C        10:00:00:00 10:00:02:09 01:00:00:00 01:00:02:10",
      "001  INTERVW  V     C        10:00:00:09 10:00:02:09 01:00:00:10 01:00:02:10"}},
};

// The lines of a written list, without the blanks that end them.
std::vector<std::string> TrimmedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

class SplitRecordDelay : public IoTest, public ::testing::WithParamInterface<SplitList> {};

TEST_P(SplitRecordDelay, KeepsItsRecordTimesAndEachLinesSourceThroughAClean) {
  const SplitList& s = GetParam();
  std::vector<std::string> list = {"TITLE: SPLIT", "FCM: NON-DROP FRAME", ""};
  list.insert(list.end(), s.lines.begin(), s.lines.end());
  const std::string in = Scratch("split.edl");
  WriteFile(in, Join(list));
  const std::string out = Scratch("cleaned.edl");
  ASSERT_EQ(0, Quil_Clean(in.c_str(), out.c_str(), kPluginClean)) << Quil_GetErrorNumber();
  const std::string cleaned = ReadFile(out);
  const std::vector<std::string> lines = TrimmedLines(cleaned);
  std::size_t at = 0;
  while (at < lines.size() && lines[at] != s.lines[0]) ++at;
  ASSERT_LE(at + 3, lines.size()) << cleaned;
  EXPECT_EQ(lines[at + 1], s.lines[1]) << cleaned;
  EXPECT_EQ(lines[at + 2], s.lines[2]) << cleaned;
}

std::string SplitName(const ::testing::TestParamInfo<SplitList>& split) { return split.param.name; }

INSTANTIATE_TEST_SUITE_P(Splits, SplitRecordDelay, ::testing::ValuesIn(kSplits), SplitName);

}  // namespace
