// The export command end to end through the simulated host: a sequence with a
// cut, video with two audio channels, a centred dissolve, an audio split
// edit, a 50% speed change and an upper-track item over the main track,
// written as CMX 3600 (pinned by a golden file) and in every other format.
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>

#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/case_names.h"

namespace {

using merrowby_test::Channel;
using merrowby_test::Clip;
using merrowby_test::ExportTest;
using merrowby_test::json;
using merrowby_test::Media;
using merrowby_test::Track;
using merrowby_test::Transition;

// Media of the sample sequence: reels and start timecodes (30 fps non-drop
// frames: 10:00:00:00 is 1080000).
const Media kA{"media/A001.mov", "A001", 1080000, 3};
const Media kB{"media/B002.mov", "B002", 1188000, 3};
const Media kC{"media/C003.mov", "C003", 1296000, 2};
const Media kD{"media/D004.mov", "D004", 1404000, 3};
const Media kE{"media/E005.mov", "E005", 1512000, 2};
const Media kK{"media/K006.mov", "K006", 1620000, 2};

// V1  A 0-60 | B 60-110 | dissolve 110-130 (edit 120) | C 130-200 | D 200-260 | E 260-320 at 50%
// V2  K 70-90 over B
// A1  A 0-60 ch 1 | B 60-120 ch 1 | D 210-260 ch 1 (starts 10 frames after its video)
// A2  the same, channel 2
json SampleSequence(const std::string& name) {
  merrowby_test::SequenceShape s;
  s.name = name;
  s.video = {
      Track({Clip("Clip A", 0, 60, 0, 60, kA), Clip("Clip B", 60, -1, 0, 70, kB),
             Transition(110, 130,
                        json{{"name", merrowby_test::Text("Cross Dissolve")},
                             {"scriptid", merrowby_test::Text("Dissolve")}}),
             Clip("Clip C", -1, 200, 50, 140, kC), Clip("Clip D", 200, 260, 0, 60, kD),
             Clip("Clip E", 260, 320, 0, 60, kE, json{{"speed", merrowby_test::F32(0.5)}})}),
      Track({Clip("Key", 70, 90, 0, 20, kK)}),
  };
  s.audio = {
      Track({Clip("Clip A", 0, 60, 0, 60, kA, Channel(1)),
             Clip("Clip B", 60, 120, 0, 60, kB, Channel(1)),
             Clip("Clip D", 210, 260, 10, 60, kD, Channel(1))}),
      Track({Clip("Clip A", 0, 60, 0, 60, kA, Channel(2)),
             Clip("Clip B", 60, 120, 0, 60, kB, Channel(2)),
             Clip("Clip D", 210, 260, 10, 60, kD, Channel(2))}),
  };
  return merrowby_test::Sequence(s);
}

class SampleExportTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    if (HasFatalFailure()) return;
    Open({kA, kB, kC, kD, kE, kK}, {SampleSequence("Sample Reel")}, "Sample Reel");
  }
};

std::string Golden(const std::string& name) {
  return merrowby_test::ReadFile(std::string(KV_TEST_DATA) + "/edl_plugin/" + name);
}

TEST_F(SampleExportTest, WritesCmx3600PinnedByTheGoldenFile) {
  const kv::host::CommandResult r = Run(R"({"files": ["sample.edl"]})");
  ASSERT_TRUE(r.enabled);
  ASSERT_EQ(r.answer, 0);
  const std::string written = merrowby_test::ReadFile(Output("sample.edl"));
  // KV_KEEP_EXPORT=<file> keeps what was written, to review a change of the golden file.
  if (const char* keep = std::getenv("KV_KEEP_EXPORT")) merrowby_test::WriteFile(keep, written);
  EXPECT_EQ(merrowby_test::Lines(written),
            merrowby_test::Lines(Golden("export_sample_cmx3600.edl")));
  // Every line of the list ends CR LF.
  EXPECT_EQ(written.find("\r\n") != std::string::npos, true);
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\n') {
      EXPECT_TRUE(i > 0 && written[i - 1] == '\r') << "at " << i;
    }
  }
  // The export wrote audio events: the one note the user sees afterwards.
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertInfo);
  EXPECT_EQ(kv::host::Alerts()[0].text, String(kStringExportedAudio));
  // Only the chosen file is left in the output folder; the temporary list
  // the cleaning read is gone.
  EXPECT_EQ(FilesIn(kv::host::OutputFolder()), std::vector<std::string>{"sample.edl"});
  EXPECT_TRUE(kv_test::FolderContents(root_ + "/tmp").empty());
}

// Resources and their translations find the messages after an export by
// number: the list holds audio is 1240, the audio tracks left out 1273.
TEST_F(SampleExportTest, MessagesAfterAnExportKeepTheirNumbers) {
  const kv::host::CommandResult r = Run(R"({"files": ["sample.edl"]})");
  ASSERT_EQ(r.answer, 0);
  const auto infos = AlertsOfStyle(kQVAlertInfo);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].text, String(1240));
  EXPECT_EQ(String(1240),
            "The list holds audio events. Check the audio channel assignments before using it.");
  EXPECT_EQ(String(1273).rfind("Audio tracks %00s are left out of the list", 0), 0u);
  EXPECT_TRUE(String(1270).empty());
}

class EveryFormatTest : public SampleExportTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EveryFormatTest, TheSampleExportsWithoutError) {
  SetOption("format", GetParam());
  const kv::host::CommandResult r = Run(R"({"files": ["sample.edl"]})");
  ASSERT_TRUE(r.enabled);
  EXPECT_EQ(r.answer, 0);
  const std::string written = merrowby_test::ReadFile(Output("sample.edl"));
  EXPECT_GT(written.size(), 100u);
  for (const auto& a : kv::host::Alerts()) EXPECT_NE(a.style, kQVAlertError) << a.text;
}

// A list format without a channel for an audio track leaves the track out:
// the list still holds audio, and an error alert after the export names the
// tracks left out and counts their events, so the run ends with warnings.
TEST_F(ExportTest, AudioTracksAFormatCannotCarryAreNamedWithTheirEvents) {
  merrowby_test::SequenceShape s;
  s.name = "Four Tracks";
  s.video = {Track({Clip("Clip A", 0, 60, 0, 60, kA)})};
  s.audio = {
      Track({Clip("Clip A", 0, 60, 0, 60, kA, Channel(1))}),
      Track({Clip("Clip A", 0, 60, 0, 60, kA, Channel(2))}),
      Track({Clip("Clip B", 0, 60, 0, 60, kB, Channel(3)),
             Clip("Clip C", 60, 120, 0, 60, kC, Channel(3))}),
      Track({Clip("Clip B", 0, 60, 0, 60, kB, Channel(4))}),
  };
  Open({kA, kB, kC}, {merrowby_test::Sequence(s)}, "Four Tracks");
  struct Case {
    int32_t format;
    const char* left_out;  // the error alert, none when the format carries every track
  };
  constexpr const char* kTwoChannels =
      "Audio tracks A3, A4 are left out of the list: its format carries 2 audio channels, and 3 "
      "audio events of those tracks are not in it. Check the audio channel assignments before "
      "using the list.";
  const Case kCases[] = {
      {QUIL_CMX340, kTwoChannels},
      {QUIL_GVG1, kTwoChannels},  // the same limit, the same message
      {QUIL_CMX3600, nullptr},
  };
  for (const Case& c : kCases) {
    SetOption("format", c.format);
    const kv::host::CommandResult r = Run(R"({"files": ["four.edl"]})");
    ASSERT_EQ(r.answer, 0) << c.format;
    const auto infos = AlertsOfStyle(kQVAlertInfo);
    ASSERT_EQ(infos.size(), 1u) << c.format;
    EXPECT_EQ(infos[0].text,
              "The list holds audio events. Check the audio channel assignments before using it.")
        << c.format;
    const auto errors = AlertsOfStyle(kQVAlertError);
    if (c.left_out != nullptr) {
      ASSERT_EQ(errors.size(), 1u) << c.format;
      EXPECT_EQ(errors[0].text, c.left_out) << c.format;
    } else {
      EXPECT_TRUE(errors.empty()) << c.format;
    }
    EXPECT_EQ(c.format == QUIL_CMX3600,
              merrowby_test::ReadFile(Output("four.edl")).find("C003") != std::string::npos)
        << c.format;
  }
}

// The timecodes of Sony 900, 910 and 5000 lists cannot say non-drop frame: a
// non-drop sequence written in them is told to read as drop frame; the other
// formats mark it and say nothing.
TEST_F(SampleExportTest, NonDropInAListThatReadsAsDropFrameIsTold) {
  for (const int32_t format : {QUIL_SONY900, QUIL_SONY5000, QUIL_SONY9000, QUIL_CMX3600}) {
    SetOption("format", format);
    const kv::host::CommandResult r = Run(R"({"files": ["sample.edl"]})");
    ASSERT_EQ(r.answer, 0) << format;
    bool told = false;
    for (const auto& a : AlertsOfStyle(kQVAlertInfo))
      told = told || a.text == String(kStringReadsAsDropFrame);
    EXPECT_EQ(told, format == QUIL_SONY900 || format == QUIL_SONY910 || format == QUIL_SONY5000)
        << format;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormatTest, ::testing::Range(0, 10), kv_test::ValueName());

// A sequence whose name begins with a digit is exported as GVG I and GVG II, and the list reads
// back with that name as its title and all its events: the title line is no event line.
class DigitNameTest : public ExportTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(DigitNameTest, ExportsAndReadsBackWithItsEvents) {
  Open({kA, kB, kC, kD, kE, kK}, {SampleSequence("079_HA")}, "079_HA");
  SetOption("format", GetParam());
  const kv::host::CommandResult r = Run(R"({"files": ["079_HA.edl"]})");
  ASSERT_TRUE(r.enabled);
  ASSERT_EQ(r.answer, 0);
  const std::string written = merrowby_test::ReadFile(Output("079_HA.edl"));
  std::set<std::string> numbers;  // the event numbers of the written event lines
  for (const std::string& line : merrowby_test::Lines(written)) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) != 0)
      numbers.insert(line.substr(0, line.find(' ')));
  }
  ASSERT_GT(numbers.size(), 5u) << written;
  Edl* list = nullptr;
  ASSERT_EQ(Quil_ImportEDL(Output("079_HA.edl").c_str(), &list, FCM_NONDROP), 0)
      << Quil_GetErrorNumber() << "\n"
      << written;
  ASSERT_NE(list->first_note, nullptr);
  EXPECT_STREQ(list->first_note->text, "079_HA\r\n");
  std::size_t events = 0;
  for (const Edl* e = list->next; e != nullptr; e = e->next) ++events;
  EXPECT_EQ(events, numbers.size()) << written;
  Quil_ReleaseEDLMemory(&list);
}

INSTANTIATE_TEST_SUITE_P(Gvg, DigitNameTest, ::testing::Values(QUIL_GVG1, QUIL_GVG2),
                         kv_test::ValueName());

}  // namespace
