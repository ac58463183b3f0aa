// Lists as users bring them, imported through the kavanta program: no event
// vanishes without a marker and the one alert, a file that is no list is
// refused with the format alert and no sequence (the debug log naming the
// line that could not be read), a fade to black keeps the silence after it,
// and a sequence is named from its list's title without the title's padding.
// The list files are read, never written.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;

struct OutcomeCase {
  const char* what;
  const char* list;                    // in tests/data/edl_plugin
  const char* preset;                  // the import dialog's sequence preset
  std::vector<std::string> shown;      // lines (or parts) the run prints
  std::vector<std::string> not_shown;  // and those it must not
};

const OutcomeCase kCases[] = {
    {"events_on_channels_no_track_takes_become_markers_with_one_alert",
     "music_stems_a7_to_a10.edl",
     "DV NTSC 48 kHz",
     {"import bin sequence \"MUSIC STEMS\" 30 NTSC",
      "marker \"Transition 1\" [0, 300) \"NOTHING OF THIS EVENT COULD BE PLACED\"",
      "marker \"Transition 2\" [0, 300) \"NOTHING OF THIS EVENT COULD BE PLACED\"",
      "marker \"Transition 3\" [300, 600) \"NOTHING OF THIS EVENT COULD BE PLACED\"",
      "marker \"Transition 4\" [300, 600) \"NOTHING OF THIS EVENT COULD BE PLACED\"",
      "alert [error] Import Edit Decision List: Some events could not be imported and are marked "
      "in the sequence.",
      "command 9050: done"},
     {"MUSIC STEMS \""}},
    {"random_bytes_are_refused_without_a_sequence",
     "random_bytes.edl",
     "DV NTSC 48 kHz",
     {"alert [error] Import Edit Decision List: The edit decision list is not in a format that can "
      "be used.",
      "E ImportEDLFile: line 1 of the list cannot be read: gi??A"},
     {"import bin sequence", "marker"}},
    {"a_letter_is_refused_naming_its_first_line",
     "letter_not_a_list.edl",
     "DV NTSC 48 kHz",
     {"alert [error] Import Edit Decision List: The edit decision list is not in a format that can "
      "be used.",
      "E ImportEDLFile: line 1 of the list cannot be read: Dear editor,"},
     {"import bin sequence"}},
    {"the_refusal_names_the_line_where_reading_stopped",
     "unreadable_timecodes.edl",
     "DV NTSC 48 kHz",
     {"E ImportEDLFile: line 9 of the list cannot be read: 007  BBB      V     C        "
      "AA:BB:CC:DD"},
     {"import bin sequence"}},
    {"a_fade_to_black_keeps_the_gap_after_it",
     "fade_to_black_25fps.edl",
     "DV PAL 48 kHz",
     {"import bin sequence \"FADE OUT\" 25 duration 520", "A1.1 clip \"A001\" [0, 125)",
      "A1.2 transition \"Cross Fade (0dB)\" [100, 125) at 125", "A1.3 clip \"A002\" [395, 520)",
      "A2.2 transition \"Cross Fade (0dB)\" [100, 125) at 125", "A2.3 clip \"A002\" [395, 520)"},
     {"marker", "alert"}},
};

class ListImportOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ListImportOutcomeTest, TheRunSaysWhatBecameOfTheList) {
  const OutcomeCase& c = GetParam();
  const std::string dir = merrowby_test::MakeScratchDir();
  ASSERT_FALSE(dir.empty());
  const std::string source = std::string(KV_TEST_DATA) + "/edl_plugin/" + c.list;
  kv_test::CopyInto(dir + "/bundles", KV_BUNDLE_DIR "/Merrowby.bundle");
  kv_test::CopyInto(dir + "/root/output", source);
  merrowby_test::WriteFile(
      dir + "/user.json", std::string(R"({"dialogs": {"1001": [{"choose": "template", "item": ")") +
                              c.preset + R"("}, {"press": "ok"}]}, "files": [")" + c.list +
                              R"("]})");

  const kv_test::Outcome o =
      kv_test::RunProgram("--root " + dir + "/root --bundles " + dir +
                          "/bundles --command 'Import Edit Decision List...' --script " + dir +
                          "/user.json --no-save --fixed-time 0 --list --verbose");
  EXPECT_EQ(o.status, 0) << o.output;
  for (const std::string& line : c.shown) {
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  }
  for (const std::string& line : c.not_shown) {
    EXPECT_EQ(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  }
  // One alert at most, whatever became of the list.
  std::size_t alerts = 0;
  for (std::size_t at = o.output.find("alert ["); at != std::string::npos;
       at = o.output.find("alert [", at + 1)) {
    ++alerts;
  }
  EXPECT_LE(alerts, 1u) << o.output;
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
  EXPECT_EQ(merrowby_test::ReadFile(dir + "/root/output/" + c.list),
            merrowby_test::ReadFile(source));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Lists, ListImportOutcomeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
