// The handles of an OMF export as the options dialog's Handles field takes them, through the
// kavanta program on a project saved and opened again: every clip's media hold the handles typed
// or set (a clip in 10 out 40 of a 300-frame tone at 30 fps and 48 kHz), the host's preferences
// keep them, and a second export that leaves the field alone uses them again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/omfexport/export_fixture.h"
#include "tests/support/case_names.h"

namespace {

using druvan_test::json;

struct HandlesCase {
  const char* name;
  const char* action;   // played on the Handles field; "" none
  std::size_t samples;  // of the clip's media
  int32_t stored;       // the handles the preferences keep, in frames
};
const HandlesCase kHandles[] = {
    {"None", R"({"set": "handleLengthTC", "value": 0},)", 48000, 0},
    {"FiveFrames", R"({"set": "handleLengthTC", "value": 5},)", 64000, 5},
    // The head stops at the media's start: 10 frames of it, 15 of the tail.
    {"FifteenFramesTyped", R"({"type": "handleLengthTC", "text": "00:00:00:15"},)", 88000, 15},
    {"FiveSecondsTyped", R"({"type": "handleLengthTC", "text": "00:00:05:00"},)", 304000, 150},
    // Left alone the first time, the field shows the sequence's second.
    {"TheDefault", "", 112000, 30},
};

class DruvanHandles : public ::testing::TestWithParam<HandlesCase> {};

// The value the host's preferences keep under the bundle's options for key, or null.
json StoredOption(const std::string& root, const std::string& key) {
  const std::vector<unsigned char> bytes = omf_test::ReadAll(root + "/prefs");
  const json prefs = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (prefs.is_discarded()) return nullptr;
  for (const json::json_pointer& path :
       {json::json_pointer("/Druvan/dict/" + key + "/v"), json::json_pointer("/Druvan/" + key)}) {
    if (prefs.contains(path)) return prefs.at(path);
  }
  return nullptr;
}

TEST_P(DruvanHandles, EveryClipHoldsTheHandlesTypedAndTheyAreKept) {
  const HandlesCase& c = GetParam();
  const std::string folder = omf_test::ScratchDir();
  const druvan_test::Media tone{"media/tone.wav", 300, 4};
  druvan_test::SequenceShape shape;
  shape.name = "Handles";
  shape.duration = 30;
  shape.audio = {druvan_test::Track({druvan_test::Clip("Tone", 0, 30, 10, 40, 300, tone)})};
  const std::vector<json> children = {druvan_test::Sequence(shape)};
  const std::string omf = folder + "/root/output/Handles.omf";
  for (const char* pass : {"first", "again"}) {
    SCOPED_TRACE(pass);
    const std::string actions = std::string(pass) == std::string("first") ? c.action : "";
    const druvan_test::ProgramRun run = druvan_test::ExportThroughProgram(
        folder, {tone}, children, "Handles",
        R"({"dialogs": {"8020": [)" + actions + R"({"press": "ok"}]}, "files": ["Handles.omf"]})");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("command 9052: done\n"), std::string::npos) << run.output;
    EXPECT_EQ(druvan_test::FirstClipSamples(omf, 1).size(), c.samples);
    EXPECT_EQ(StoredOption(folder + "/root", "handleLengthTC"), json(c.stored));
  }
}

INSTANTIATE_TEST_SUITE_P(Druvan, DruvanHandles, ::testing::ValuesIn(kHandles),
                         kv_test::NameField());

}  // namespace
