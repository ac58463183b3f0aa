// The start timecode of an exported list, through the kavanta program: a sequence of one 90-frame
// clip is exported with its own start timecode or with one typed into the export dialog.
//
// A start that puts the sequence's end past the frames a list counts (2^31 - 1) is refused,
// whether the sequence starts there or the dialog is given it: the command fails, its alert names
// the start, and no list is written (the times would otherwise be cut to the largest count and
// every event written empty).
//
// A start typed into the dialog of a drop-frame sequence is read as the label it names, and a
// label the numbering skips as the next one there is.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

namespace fs = std::filesystem;

using merrowby_test::json;

const merrowby_test::Media kShot{"media/V001.mov", "V001", 0, 2};

class ExportStartTimecode : public kv_test::ProgramScratchTest {
 protected:
  // The export of the sequence "Cut" (framebase frames a second, NTSC when ntsc) whose own start
  // timecode is start, with typed typed into the dialog's start field unless it is empty; the
  // list written, if any, in list_.
  kv_test::Outcome Export(int32_t framebase, bool ntsc, const json& start,
                          const std::string& typed) {
    CopyBundleAndProject(KV_BUNDLE_DIR "/Merrowby.bundle");
    fs::create_directories(scratch_ + "/project/media");
    merrowby_test::WriteFile(scratch_ + "/project/" + kShot.path, "placeholder");
    merrowby_test::SequenceShape s;
    s.name = "Cut";
    s.framebase = framebase;
    s.ntsc = ntsc;
    s.startTimecode = start;
    s.video = {merrowby_test::Track({merrowby_test::Clip("Shot", 0, 90, 0, 90, kShot)})};
    merrowby_test::WriteFile(scratch_ + "/project/cut.kvproj",
                             merrowby_test::ProjectText({merrowby_test::Sequence(s)}));
    json actions = json::array();
    if (!typed.empty()) actions.push_back({{"type", "timecode"}, {"text", typed}});
    actions.push_back({{"choose", "format"}, {"item", "CMX 3400A/3600"}});
    actions.push_back({{"press", "okButton"}});
    merrowby_test::WriteFile(scratch_ + "/user.json",
                             json{{"dialogs", {{"1000", actions}}}, {"files", {"cut.edl"}}}.dump());
    const kv_test::Outcome o = kv_test::RunProgram(
        "--root " + scratch_ + "/root --bundles " + scratch_ + "/bundles --project " + scratch_ +
        "/project/cut.kvproj --select Cut --command 'Export Edit Decision List...' --script " +
        scratch_ + "/user.json --no-save --fixed-time 0");
    const std::string path = scratch_ + "/root/output/cut.edl";
    list_ = fs::exists(path) ? merrowby_test::ReadFile(path) : "";
    return o;
  }

  std::string list_;
};

struct StartPastCount {
  const char* what;
  int32_t framebase;    // the sequence's rate, not NTSC
  double start;         // the sequence's own start timecode frames
  const char* typed;    // the start typed into the export dialog, "" none
  const char* refused;  // the start the alert names
};

class ListStartPastFrameCount : public ExportStartTimecode,
                                public ::testing::WithParamInterface<StartPastCount> {};

TEST_P(ListStartPastFrameCount, IsRefusedNamingTheStartAndWritesNoList) {
  const StartPastCount& c = GetParam();
  const kv_test::Outcome o =
      Export(c.framebase, false, merrowby_test::Timecode(c.start, c.framebase, false), c.typed);
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("kavanta: command 9051 failed: The list cannot start at " +
                          std::string(c.refused) + ":"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(list_, "") << o.output;
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ListStartPastFrameCount,
    ::testing::ValuesIn(std::vector<StartPastCount>{
        // The sequence's own start, 2^31 frames at 25.
        {"sequence_start_at_two_to_the_31", 25, 2147483648.0, "", "23860:55:45:23"},
        // Within the count, but the sequence's 90 frames end past it.
        {"sequence_ending_past_the_count", 25, 2147483600.0, "", "23860:55:44:00"},
        // Typed into the dialog: 9999 hours at 60 frames are 2,159,784,000 frames.
        {"typed_start_at_9999_hours", 60, 216000.0, "9999:00:00:00", "9999:00:00:00"},
    }),
    [](const auto& info) { return std::string(info.param.what); });

// A start typed into the dialog of a drop-frame sequence that names a label the numbering skips
// (frames 00 and 01 of a minute but each tenth, typed with either separator) starts the list on
// the next label there is, never two frames before it; labels that exist start it where they say.
struct TypedStart {
  const char* what;
  const char* typed;    // into the dialog's start field
  const char* written;  // the list's first record in and out
};

class TypedDropFrameStart : public ExportStartTimecode,
                            public ::testing::WithParamInterface<TypedStart> {};

TEST_P(TypedDropFrameStart, StartsTheListOnALabelThatExists) {
  const TypedStart& c = GetParam();
  // 01:00:00;00 of its own.
  const kv_test::Outcome o =
      Export(30, true, merrowby_test::Timecode(107892, 30, true, 1), c.typed);
  ASSERT_EQ(o.status, 0) << o.output;
  ASSERT_NE(list_.find("FCM: DROP FRAME"), std::string::npos) << list_;
  const auto at = list_.find("\n001 ");
  ASSERT_NE(at, std::string::npos) << list_;
  // Event line: the record in and out at column 53.
  EXPECT_EQ(list_.substr(at + 1 + 53, 23), c.written) << list_;
}

INSTANTIATE_TEST_SUITE_P(
    Labels, TypedDropFrameStart,
    ::testing::ValuesIn(std::vector<TypedStart>{
        {"skipped_label_00", "00:01:00;00", "00:01:00:02 00:01:03:02"},
        {"skipped_label_01", "00:01:00;01", "00:01:00:02 00:01:03:02"},
        {"skipped_label_typed_with_a_colon", "00:01:00:00", "00:01:00:02 00:01:03:02"},
        {"skipped_label_past_the_first_hour", "01:59:00;00", "01:59:00:02 01:59:03:02"},
        // Labels that exist.
        {"first_label_of_a_dropping_minute", "00:01:00;02", "00:01:00:02 00:01:03:02"},
        {"tenth_minute_keeps_its_00", "00:10:00;00", "00:10:00:00 00:10:03:00"},
        {"last_label_before_a_dropping_minute", "00:00:59;29", "00:00:59:29 00:01:03:01"},
    }),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
