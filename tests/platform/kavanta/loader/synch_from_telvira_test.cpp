// Telvira's answer to "Synch with Telvira" brings the project in line with its database: the
// host reads the interchange XML Telvira sent back as it reads a telecine log's, adds the clips
// the project lacks with their start timecodes, and keeps what the project has, a sequence
// wherever in the project it lies. The project saved after the command, opened again, shows
// what was applied. A clip or sequence Telvira tells otherwise is left as it was and named, and
// so is a sequence the project holds twice, so the run is done with warnings; an answer the host
// cannot read fails the command and nothing is saved. Applied in the host itself under failing
// allocations, an answer is one undo step or changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "platform/panels/corvan.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/fault_harness.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch_folder.h"

// The host function Telvira's answer reaches, under its linker name.
int32_t SynchFromTL(const CorvanData* xml);

namespace {

std::string SynchWord(const std::string& s) { return "'" + s + "'"; }

// A take of roll A001 as Telvira's database holds it, at 29.97 drop frame.
std::string SynchedTake(const std::string& name, int frames, const std::string& start) {
  return "<clip><name>" + name + "</name><duration>" + std::to_string(frames) +
         "</duration><rate><ntsc>TRUE</ntsc><timebase>30</timebase></rate><timecode><rate>"
         "<ntsc>TRUE</ntsc><timebase>30</timebase></rate><string>" +
         start + "</string><displayformat>DF</displayformat></timecode></clip>";
}

std::string SynchedBin(const std::string& name, const std::string& items) {
  return "<kvaml version='4'><bin><name>" + name + "</name><children>" + items +
         "</children></bin></kvaml>";
}

const std::string kSynchedTakes =
    SynchedTake("A001 4-2", 800, "01:00:00;00") + SynchedTake("A001 4-3", 720, "01:00:26;20");
const std::string kSynchedThirdTake = SynchedTake("A001 4-4", 600, "01:00:50;24");

const std::string kSynchCommand = "host command \"Synch with Telvira\"";

// What the run says of the project's cut, matched and told otherwise.
const std::string kCutKept =
    ": done with warnings: Telvira's synchronisation was not applied to the sequence \u201cA001 "
    "Cut\u201d, which Telvira's database tells otherwise: the project keeps its own.\n";

// The project's cut "A001 Cut" as an answer tells it with no tracks.
const std::string kTheCutEmpty =
    "<sequence><name>A001 Cut</name><rate><ntsc>TRUE</ntsc><timebase>30</timebase></rate>"
    "</sequence>";

struct SynchCase {
  const char* name;
  std::string xml;  // Telvira's answer
  int status;
  // Whether the project holds its cut "A001 Cut" twice (a copy of it beside it).
  bool cut_twice = false;
  // What standard error says of the command after its name.
  std::string verdict;
  // Lines of the saved project's listing, each there exactly once.
  std::vector<std::string> listed;
  // Words the saved project's listing never holds ("" none).
  const char* unlisted = "";
};

const std::vector<std::string> kSynchedEveryTake = {
    "import bin bin \"A001 telecine\"\n", "import bin clip \"A001 4-2\" start 01:00:00;00\n",
    "import bin clip \"A001 4-3\" start 01:00:26;20\n",
    "import bin clip \"A001 4-4\" start 01:00:50;24\n"};

const SynchCase kSynchCases[] = {
    // The bin of the telecine import with a third take: the take joins the bin, the two the
    // project has stay as they are, once each.
    {.name = "AddsTheTakeTheProjectLacks",
     .xml = SynchedBin("A001 telecine", kSynchedTakes + kSynchedThirdTake),
     .status = 0,
     .verdict = ": done\n",
     .listed = kSynchedEveryTake},
    // The same takes straight under <bin>, as older converters write a bin.
    {.name = "AddsATakeStandingStraightUnderTheBin",
     .xml = "<kvaml version='4'><bin><name>A001 telecine</name>" + kSynchedTakes +
            kSynchedThirdTake + "</bin></kvaml>",
     .status = 0,
     .verdict = ": done\n",
     .listed = kSynchedEveryTake},
    // A bin the project has not: it joins the project whole.
    {.name = "AddsABinTheProjectLacks",
     .xml = SynchedBin("A002 telecine", SynchedTake("A002 7-1", 300, "02:00:00;00")),
     .status = 0,
     .verdict = ": done\n",
     .listed = {"import bin bin \"A001 telecine\"\n", "import bin bin \"A002 telecine\"\n",
                "import bin clip \"A002 7-1\" start 02:00:00;00\n",
                "import bin clip \"A001 4-2\" start 01:00:00;00\n"}},
    // Telvira tells another start of a take the project has: the take keeps its own, the run
    // names it, and the new take is added all the same.
    {.name = "KeepsATakeTelviraTellsOtherwiseAndSaysSo",
     .xml = SynchedBin("A001 telecine", SynchedTake("A001 4-2", 800, "01:00:00;02") +
                                            SynchedTake("A001 4-3", 720, "01:00:26;20") +
                                            kSynchedThirdTake),
     .status = 0,
     .verdict = ": done with warnings: Telvira's synchronisation was not applied to the clip "
                "\u201cA001 4-2\u201d, which Telvira's database tells otherwise: the project "
                "keeps its own.\n",
     .listed = kSynchedEveryTake},
    // The project's own cut, which lies in the project and not in the import bin where the
    // answer's items go: it is matched there, not added again; an answer telling another cut
    // (none of its tracks) leaves the project's as it is and names it.
    {.name = "MatchesTheProjectsOwnSequence",
     .xml = "<kvaml version='4'>" + kTheCutEmpty + "</kvaml>",
     .status = 0,
     .verdict = kCutKept,
     .listed = {"item sequence \"A001 Cut\"", "import bin bin \"Imported Items\"\n"},
     .unlisted = "import bin sequence"},
    // The cut inside the bin of the takes, and inside a bin the project lacks: matched the same
    // way, the take beside it added.
    {.name = "MatchesTheProjectsOwnSequenceInABin",
     .xml = SynchedBin("A001 telecine", kTheCutEmpty + kSynchedThirdTake),
     .status = 0,
     .verdict = kCutKept,
     .listed = {"item sequence \"A001 Cut\"", "import bin clip \"A001 4-4\" start 01:00:50;24\n"},
     .unlisted = "import bin sequence"},
    {.name = "MatchesTheProjectsOwnSequenceInANewBin",
     .xml = SynchedBin("A002 telecine", kTheCutEmpty + SynchedTake("A002 7-1", 300, "02:00:00;00")),
     .status = 0,
     .verdict = kCutKept,
     .listed = {"item sequence \"A001 Cut\"", "import bin bin \"A002 telecine\"\n",
                "import bin clip \"A002 7-1\" start 02:00:00;00\n"},
     .unlisted = "import bin sequence"},
    // A cut the project holds twice cannot be matched: neither is touched, none is added, and
    // the run names it.
    {.name = "NamesASequenceTheProjectHoldsTwice",
     .xml = "<kvaml version='4'>" + kTheCutEmpty + "</kvaml>",
     .status = 0,
     .cut_twice = true,
     .verdict = ": done with warnings: Telvira's synchronisation names the sequence \u201cA001 "
                "Cut\u201d, which the project holds more than once: it was applied to none of "
                "them.\n",
     .listed = {"import bin bin \"Imported Items\"\n"},
     .unlisted = "import bin sequence"},
    // Well-formed XML with no item of interchange XML in it, and no XML at all.
    {.name = "NoInterchangeXml",
     .xml = "<film><take/></film>",
     .status = 1,
     .verdict = " failed: Telvira's synchronisation could not be applied: it holds no "
                "interchange XML the host reads.\n",
     .listed = {}},
    {.name = "NotXml",
     .xml = "A001 4-4 01:00:50;24",
     .status = 1,
     .verdict = " failed: Telvira's synchronisation could not be applied: it holds no "
                "interchange XML the host reads.\n",
     .listed = {}},
    // A document whose second take cannot be read changes nothing, not even the first take.
    {.name = "HalfReadableXmlAddsNothing",
     .xml = SynchedBin("A001 telecine",
                       kSynchedThirdTake + SynchedTake("A001 4-5", 600, "01:00:70;00")),
     .status = 1,
     .verdict = " failed: Telvira's synchronisation could not be applied: it holds no "
                "interchange XML the host reads.\n",
     .listed = {}},
};

std::size_t SynchOccurrences(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    ++n;
  }
  return n;
}

class SynchFromTelvira : public ::testing::TestWithParam<SynchCase> {
 protected:
  // The telecine takes' project with its 29.97 cut in front, synchronised with a Telvira that
  // answers the case's XML, saved to saved_.
  kv_test::Outcome Run(const SynchCase& c) {
    std::filesystem::create_directories(root_ + "/output");
    kvtest::WriteFile(root_ + "/output/Films.tvdb", "db");
    kvtest::WriteFile(dir_.path() + "/user.json",
                      R"({"files": ["Films.tvdb"],
         "panels": {"SynchOptionsZK": [{"press": "chooseDatabase"}, {"press": "ok"}]},
         "peers": {"Telvira": {"running": true, "syncAnswer": {"xml": ")" +
                          c.xml + R"("}}}})");
    kv_test::CopyInto(bundles_, KV_BUNDLE_DIR "/Telvira.bundle");
    std::string project = KV_TEST_DATA "/kavanta/telecine-takes-cut.kvproj";
    if (c.cut_twice) {
      nlohmann::json doc = nlohmann::json::parse(kvtest::ReadFile(project));
      nlohmann::json& children = doc["project"]["dict"]["children"]["list"];
      children.push_back(children[0]);
      project = dir_.path() + "/cut-twice.kvproj";
      kvtest::WriteFile(project, doc.dump(1));
    }
    return kv_test::RunProgram(
        "--root " + SynchWord(root_) + " --bundles " + SynchWord(bundles_) + " --project " +
        SynchWord(project) + " --select 'A001 Cut' --command 'Synch with Telvira' --script " +
        SynchWord(dir_.path() + "/user.json") + " --save " + SynchWord(saved_) + " --fixed-time 0");
  }

  kv_test::ScratchFolder dir_;
  const std::string root_ = dir_.path() + "/root";
  const std::string bundles_ = dir_.path() + "/bundles";
  const std::string saved_ = dir_.path() + "/saved.kvproj";
};

TEST_P(SynchFromTelvira, BringsTheSavedProjectInLineOrSaysWhatWasNotApplied) {
  const SynchCase& c = GetParam();
  const kv_test::Outcome o = Run(c);
  ASSERT_EQ(o.status, c.status) << o.output;
  EXPECT_NE(o.output.find("host SynchFromTL "), std::string::npos) << o.output;
  EXPECT_NE(o.output.find(kSynchCommand + c.verdict), std::string::npos) << o.output;
  if (c.status != 0) {
    EXPECT_FALSE(std::filesystem::exists(saved_));
    return;
  }
  const kv_test::Outcome listed =
      kv_test::RunProgram("--root " + SynchWord(dir_.path() + "/again") + " --bundles " +
                          SynchWord(bundles_) + " --project " + SynchWord(saved_) + " --list");
  ASSERT_EQ(listed.status, 0) << listed.output;
  for (const std::string& line : c.listed) {
    EXPECT_EQ(SynchOccurrences(listed.output, line), 1u) << line << "\n" << listed.output;
  }
  if (c.unlisted[0] != '\0') {
    EXPECT_EQ(listed.output.find(c.unlisted), std::string::npos) << listed.output;
  }
  // The cut sent is the project's own and stays as it was.
  EXPECT_NE(listed.output.find("item   V1.2 clip \"A001 4-3\" [800, 1520) in 0 out 720\n"),
            std::string::npos)
      << listed.output;
}

void PrintTo(const SynchCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Answers, SynchFromTelvira, ::testing::ValuesIn(kSynchCases),
                         [](const auto& info) { return kv_test::CaseName(info.param.name); });

// The answer applied in the host itself, with every allocation failing in turn: an answer
// applied whole is one undo step, and one that failed on the way leaves the project as it was
// (saved, it is byte for byte the project saved before) with no undo group open.
TEST(SynchFromTelviraFaults, AnAnswerIsAppliedWholeInOneUndoStepOrNotAtAll) {
  const kv_test::ScratchFolder scratch;
  const std::string root = scratch.path() + "/root";
  const std::string before = scratch.path() + "/before.kvproj";
  const std::string after = scratch.path() + "/after.kvproj";
  std::filesystem::create_directories(root);
  const std::string xml =
      SynchedBin("A001 telecine", kSynchedTakes + kSynchedThirdTake +
                                      SynchedTake("A001 4-5", 90, "01:01:10;00") + kTheCutEmpty);
  const CorvanData data{std::vector<uint8_t>(xml.begin(), xml.end())};
  QVDictInt* project = nullptr;
  std::size_t steps = 0;
  int32_t answer = 0;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    kv::host::Settings settings;
    settings.root = root;
    settings.fixed_time = 1000.0;
    ASSERT_EQ(kv::host::Start(settings), 0);
    ASSERT_EQ(kvtest::FetchAllSuites(), 0);
    ASSERT_EQ(kv::host::OpenProject(KV_TEST_DATA "/kavanta/telecine-takes-cut.kvproj", &project),
              0);
    ASSERT_EQ(kv::host::SaveProject(project, before), 0);
    steps = kv::host::ChangingUndoStepCount();
  };
  sweep.body = [&] {
    answer = SynchFromTL(&data);
    return answer == 0;
  };
  sweep.check = [&](const kv_test::FaultRun&) {
    EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
    ASSERT_EQ(kv::host::SaveProject(project, after), 0);
    const std::string saved = kvtest::ReadFile(after);
    if (answer != 0) {
      EXPECT_EQ(saved, kvtest::ReadFile(before));
      EXPECT_EQ(kv::host::ChangingUndoStepCount(), steps);
      return;
    }
    EXPECT_EQ(kv::host::ChangingUndoStepCount(), steps + 1);
    for (const char* take : {"\"A001 4-2\"", "\"A001 4-4\"", "\"A001 4-5\""}) {
      EXPECT_NE(saved.find(take), std::string::npos) << take;
    }
  };
  sweep.cleanup = [&] {
    QVMemoryPtrRelease(project);
    project = nullptr;
    kv::host::Quit();
    kv::host::ClearUiLog();
  };
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep), 1u);
}

}  // namespace
