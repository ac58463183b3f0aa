// A telecine log imported through Telvira puts its clips into the project: the host reads the
// interchange XML Telvira converted into its import bin, so the project saved after the command
// holds the clips with their start timecodes and opens with them. Events Telvira imported with
// errors or rejected make the command done with warnings, judged from the counts it sent; XML the
// host cannot read fails the command, naming the file, and nothing is saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch_folder.h"

namespace {

// A path as one word for the shell.
std::string ShellWord(const std::string& s) { return "'" + s + "'"; }

// Two takes of roll A001 with their drop-frame start timecodes, as Telvira converts a log
// (single quotes, so that the document sits in the user script's JSON as it is).
#define KV_TWO_TAKES                                                                \
  "<clip><name>A001 4-2</name><duration>800</duration>"                             \
  "<rate><ntsc>TRUE</ntsc><timebase>30</timebase></rate>"                           \
  "<timecode><rate><ntsc>TRUE</ntsc><timebase>30</timebase></rate>"                 \
  "<string>01:00:00;00</string><displayformat>DF</displayformat></timecode></clip>" \
  "<clip><name>A001 4-3</name><duration>720</duration>"                             \
  "<rate><ntsc>TRUE</ntsc><timebase>30</timebase></rate>"                           \
  "<timecode><rate><ntsc>TRUE</ntsc><timebase>30</timebase></rate>"                 \
  "<string>01:00:26;20</string><displayformat>DF</displayformat></timecode></clip>"

// The takes in a bin's <children>, as the host writes a bin.
constexpr const char* kTwoTakes =
    "<kvaml version='4'><bin><name>A001 telecine</name><children>" KV_TWO_TAKES
    "</children></bin></kvaml>";

// The same takes standing straight under <bin>, with no <children>, as older converters of
// telecine logs write a bin.
constexpr const char* kTwoTakesUnderTheBin =
    "<kvaml version='4'><bin><name>A001 telecine</name>" KV_TWO_TAKES "</bin></kvaml>";

#undef KV_TWO_TAKES

constexpr const char* kCommand = "host command \"Import Telecine Log\"";

struct ImportCase {
  const char* name;
  const char* xml;
  int imported;
  int errors;
  int rejected;
  int status;
  // What standard error says of the command after its own words ("" when nothing: a clean
  // run); the clips are in the saved project exactly when the command did not fail.
  const char* verdict;
};

const ImportCase kCases[] = {
    {.name = "EveryEventImported",
     .xml = kTwoTakes,
     .imported = 2,
     .errors = 0,
     .rejected = 0,
     .status = 0,
     .verdict = ""},
    {.name = "ClipsStraightUnderTheBin",
     .xml = kTwoTakesUnderTheBin,
     .imported = 2,
     .errors = 0,
     .rejected = 0,
     .status = 0,
     .verdict = ""},
    // The bundle's two information alerts tell the counts; the host's verdict follows them.
    {.name = "EventsWithErrorsAndRejected",
     .xml = kTwoTakes,
     .imported = 1,
     .errors = 1,
     .rejected = 1,
     .status = 0,
     .verdict = ": done with warnings: Telvira did not import every event of the telecine log: 1 "
                "imported with errors, 1 rejected."},
    {.name = "RejectedOnly",
     .xml = kTwoTakes,
     .imported = 2,
     .errors = 0,
     .rejected = 3,
     .status = 0,
     .verdict = ": done with warnings: Telvira did not import every event of the telecine log: 3 "
                "rejected."},
    // Well-formed XML, but no item of interchange XML in it.
    {.name = "NoInterchangeXml",
     .xml = "<film><take/></film>",
     .imported = 2,
     .errors = 0,
     .rejected = 0,
     .status = 1,
     .verdict = " failed: The telecine log in \u201c"},
    {.name = "NotXml",
     .xml = "A001 4-2 01:00:00;00",
     .imported = 2,
     .errors = 0,
     .rejected = 0,
     .status = 1,
     .verdict = " failed: The telecine log in \u201c"},
};

class TelecineLogImport : public ::testing::TestWithParam<ImportCase> {
 protected:
  // The demo's telecine project with the log and database in the root's output folder, Telvira
  // answering the import with the case's XML and counts, saved to saved_.
  kv_test::Outcome Run(const ImportCase& c) {
    std::filesystem::create_directories(root_ + "/output");
    for (const char* file : {"A001.tlg", "Harbour.tvdb"}) {
      kvtest::WriteFile(root_ + "/output/" + file, file);
    }
    const std::string script = std::string(R"({"files": ["Harbour.tvdb", "A001.tlg"],
         "panels": {"CustomViewZK": [{"press": "newDatabase"}]},
         "peers": {"Telvira": {"running": true, "importAnswers": [{"imPR": 0, "xml": ")") +
                               c.xml + R"(", "ttlI": )" + std::to_string(c.imported) +
                               R"(, "ttlE": )" + std::to_string(c.errors) + R"(, "ttlR": )" +
                               std::to_string(c.rejected) + "}]}}}";
    kvtest::WriteFile(dir_.path() + "/user.json", script);
    kv_test::CopyInto(bundles_, KV_BUNDLE_DIR "/Telvira.bundle");
    return kv_test::RunProgram("--root " + ShellWord(root_) + " --bundles " + ShellWord(bundles_) +
                               " --project " + ShellWord(KV_EXAMPLES_DIR "/telvira-demo.kvproj") +
                               " --command 'Import Telecine Log' --script " +
                               ShellWord(dir_.path() + "/user.json") + " --save " +
                               ShellWord(saved_) + " --fixed-time 0");
  }

  kv_test::ScratchFolder dir_;
  const std::string root_ = dir_.path() + "/root";
  const std::string bundles_ = dir_.path() + "/bundles";
  const std::string saved_ = dir_.path() + "/saved.kvproj";
};

TEST_P(TelecineLogImport, PutsTheClipsWithTheirTimecodesInTheSavedProjectOrFailsNamingTheFile) {
  const ImportCase& c = GetParam();
  const kv_test::Outcome o = Run(c);
  ASSERT_EQ(o.status, c.status) << o.output;
  EXPECT_NE(o.output.find("host ImportTelecineLogXML file://"), std::string::npos) << o.output;
  if (*c.verdict == '\0') {
    EXPECT_NE(o.output.find(std::string(kCommand) + ": done\n"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("done with warnings"), std::string::npos) << o.output;
  } else {
    EXPECT_NE(o.output.find(std::string(kCommand) + c.verdict), std::string::npos) << o.output;
  }
  if (c.status != 0) {
    // The file named is the one Telvira's answer was handed over in, and it says why.
    EXPECT_NE(o.output.find(".xml\u201d could not be imported: it holds no interchange XML the "
                            "host reads."),
              std::string::npos)
        << o.output;
    EXPECT_FALSE(std::filesystem::exists(saved_));
    return;
  }
  // The saved project opens with the clips in its import bin, each with its start timecode.
  const kv_test::Outcome listed =
      kv_test::RunProgram("--root " + ShellWord(dir_.path() + "/again") + " --bundles " +
                          ShellWord(bundles_) + " --project " + ShellWord(saved_) + " --list");
  ASSERT_EQ(listed.status, 0) << listed.output;
  for (const char* line :
       {"import bin bin \"A001 telecine\"\n", "import bin clip \"A001 4-2\" start 01:00:00;00\n",
        "import bin clip \"A001 4-3\" start 01:00:26;20\n"}) {
    EXPECT_NE(listed.output.find(line), std::string::npos) << line << "\n" << listed.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, TelecineLogImport, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return kv_test::CaseName(info.param.name); });

}  // namespace
