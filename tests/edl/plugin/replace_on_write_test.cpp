// Every file the export writes over another takes that file's place only
// once it is whole: the list (written directly or cleaned from a temporary
// list), its split parts and its B-reel lists. A failure at any write, a
// failing file call of the host, a folder that cannot be written or a
// cancel leaves each file it was to replace byte for byte as it was, and no
// temporary file anywhere; a part file that exists is replaced only when
// the user confirms it.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "edl/engine/engine_state.h"
#include "edl/engine/volume.h"
#include "platform/files/kvfiles.h"
#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/edl_list_builder.h"
#include "tests/support/fault_harness.h"
#include "tests/support/folder_rights.h"
#include "tests/support/host_faults.h"

namespace {

using merrowby_test::Clip;
using merrowby_test::json;
using merrowby_test::Media;
using merrowby_test::Track;
using Files = std::map<std::string, std::string>;

const Media kA{"media/A001.mov", "A001", 1080000, 3};
const Media kB{"media/B002.mov", "B002", 1188000, 2};
// Two clips of one reel joined by a dissolve make a B-reel list.
const Media kR1{"media/R1a.mov", "R001", 1080000, 2};
const Media kR2{"media/R1b.mov", "R001", 1188000, 2};

constexpr int32_t kLongEvents = 1000;  // one more than a CMX 3600 list holds

class ReplaceOnWriteTest : public merrowby_test::ExportTest {
 public:
  void SetUp() override {
    ExportTest::SetUp();
    std::filesystem::create_directories(kv::host::OutputFolder());
  }

  // The export command in this process (the plug-in's and the engine's own
  // copies, which the engine's write faults reach), with a new script.
  int32_t Command(const std::string& script) {
    LoadScript(script);
    return ExportPluginMainEntry(kQVMsgRunClass, kQVMsgRun, nullptr, gFile);
  }
  void LoadScript(const std::string& script) {
    std::string error;
    EXPECT_EQ(kv::host::LoadUserScript(script, &error), 0) << error;
    kv::host::ClearUiLog();
  }

  void OpenCuts(int32_t sorting) {
    merrowby_test::SequenceShape s;
    s.name = "Cuts";
    s.video = {Track({Clip("Clip A", 0, 60, 0, 60, kA), Clip("Clip B", 60, 90, 0, 30, kB)})};
    Open({kA, kB}, {merrowby_test::Sequence(s)}, "Cuts");
    SetOption("sorting", sorting);
  }
  void OpenDupe() {
    merrowby_test::SequenceShape s;
    s.name = "Dupe";
    s.video = {
        Track({Clip("One", 0, -1, 0, 70, kR1),
               merrowby_test::Transition(50, 70,
                                         json{{"name", merrowby_test::Text("Cross Dissolve")},
                                              {"scriptid", merrowby_test::Text("Dissolve")}}),
               Clip("Two", -1, 120, 0, 70, kR2)})};
    Open({kR1, kR2}, {merrowby_test::Sequence(s)}, "Dupe");
    SetOption("reelConflict", 0);
  }
  // A list over the CMX 3600 limit in "long.edl", written as GVG I (whose
  // limit is 9,999 events), to be split into CMX 3600 parts (written by the
  // engine itself: quicker than a sequence of a thousand items).
  void WriteLongList() {
    Edl* t = edl_test::NewList("TITLE: LONG");
    for (int i = 1; i <= kLongEvents; ++i) {
      Edl* e = edl_test::AddEvent(static_cast<int16_t>(i), "L001", EDL_TRACK_V, 0, 216000 + 10 * i,
                                  108000 + 2 * i, 2);
      UTIL_CopyNoteToEdit(QUIL_State(), e, "* FROM CLIP NAME: CUT\r\n");
    }
    ASSERT_EQ(Quil_ExportEDL(Output("long.edl").c_str(), t, QUIL_GVG1, 0), 0);
    Quil_ReleaseEDLMemory(&t);
    long_list_ = merrowby_test::ReadFile(Output("long.edl"));
  }
  int32_t Split(const std::string& script) {
    LoadScript(script);
    QVFileSpec spec{};
    EXPECT_EQ(kv::files::SpecFromPath(Output("long.edl"), &spec), 0);
    return SplitLongEdl(&spec, QUIL_CMX3600);
  }

  // Gives each file old bytes of its own; the long list keeps its list.
  void Seed(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      merrowby_test::WriteFile(Output(n), n == "long.edl" ? long_list_ : "the old " + n + "\r\n");
    }
  }
  // The files of the output folder, each by its size and a digest of its
  // bytes (a failure then names the file without printing it).
  static Files OutputFiles() {
    Files files = kv_test::FolderContents(kv::host::OutputFolder());
    for (auto& [name, bytes] : files) {
      bytes = std::to_string(bytes.size()) + " bytes #" +
              std::to_string(std::hash<std::string>{}(bytes));
    }
    return files;
  }
  std::vector<std::string> TemporaryFiles() const {
    std::vector<std::string> found;
    for (const auto& [name, bytes] : OutputFiles()) {
      if (name.front() == '.') found.push_back(name);
    }
    for (const auto& [name, bytes] : kv_test::FolderContents(root_ + "/tmp")) {
      found.push_back("tmp/" + name);
    }
    return found;
  }

  std::string long_list_;
};

int32_t EventCount(const std::string& text) {
  int32_t n = 0;
  for (const std::string& line : merrowby_test::Lines(text)) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) ++n;
  }
  return n;
}

// One way the export replaces files: how to set it up, the files there
// before (the chosen one first), the run, and the bytes between two places
// the disk fills (the engine writes buffers of 64 KB: a step below that
// still fails each of its writes in some run).
struct Road {
  const char* what;
  std::function<void(ReplaceOnWriteTest*)> open;
  std::vector<std::string> files;
  std::function<int32_t(ReplaceOnWriteTest*)> run;
  std::size_t disk_step = 512;
};

const Road kRoads[] = {
    {"the list written directly",
     [](ReplaceOnWriteTest* t) { t->OpenCuts(0); },
     {"cuts.edl"},
     [](ReplaceOnWriteTest* t) { return t->Command(R"({"files": ["cuts.edl"]})"); }},
    {"the list cleaned from a temporary list",
     [](ReplaceOnWriteTest* t) { t->OpenCuts(1); },
     {"cuts.edl"},
     [](ReplaceOnWriteTest* t) { return t->Command(R"({"files": ["cuts.edl"]})"); }},
    {"a B-reel list",
     [](ReplaceOnWriteTest* t) { t->OpenDupe(); },
     {"dupe.edl", "dupe B.edl"},
     [](ReplaceOnWriteTest* t) { return t->Command(R"({"files": ["dupe.edl", "dupe B.edl"]})"); }},
    // The user agrees to split and confirms replacing the second part's file.
    {"split parts",
     [](ReplaceOnWriteTest* t) { t->WriteLongList(); },
     {"long.edl", "long 2.edl"},
     [](ReplaceOnWriteTest* t) { return t->Split(R"({"alerts": [3], "files": ["long 2.edl"]})"); },
     8192},
};

// One way a run fails at its nth chance. A failing type or commit may come
// after other files (which the user confirmed: a B-reel list, a further
// part) took their places: those may then hold their whole new bytes, but
// the chosen file never does.
struct RoadFault {
  kv_test::Fault fault;
  bool after_commits;
};

std::vector<RoadFault> RoadFaults(std::size_t disk_step) {
  return {
      {kv_test::DiskFullAfter(disk_step), false},
      {kv_test::HostCallFails("QVFileSpecCreateReplacement", kQVErrDiskFull), false},
      {kv_test::HostCallFails("QVFileSpecSetTypeCreator", kQVErrGeneral), true},
      {kv_test::HostCallFails("QVFileSpecCommitReplacement", kQVErrDiskFull), true},
  };
}

class RoadTest : public ReplaceOnWriteTest, public ::testing::WithParamInterface<Road> {};

// The road under each fault at every chance in turn, until a run gets
// through: every failed run leaves the files as they were and no
// temporary file.
TEST_P(RoadTest, AFailureAnywhereLeavesEveryFileItWasToReplace) {
  const Road& road = GetParam();
  road.open(this);
  if (HasFatalFailure()) return;
  // What a whole run leaves: every file replaced.
  Seed(road.files);
  const Files seeded = OutputFiles();
  ASSERT_EQ(road.run(this), 0);
  const Files done = OutputFiles();
  for (const std::string& f : road.files) EXPECT_NE(done.at(f), seeded.at(f)) << f;
  for (const RoadFault& f : RoadFaults(road.disk_step)) {
    kv_test::FaultSweep sweep;
    sweep.prep = [&] { Seed(road.files); };
    sweep.body = [&] { return road.run(this) == 0; };
    sweep.check = [&](const kv_test::FaultRun& run) {
      const Files after = OutputFiles();
      if (run.ok) {
        EXPECT_EQ(after, done);
        return;
      }
      EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
      EXPECT_EQ(after.at(road.files[0]), seeded.at(road.files[0]));
      if (!f.after_commits) {
        EXPECT_EQ(after, seeded);
        return;
      }
      for (const auto& [name, bytes] : after) {
        const bool old = seeded.count(name) != 0 && seeded.at(name) == bytes;
        EXPECT_TRUE(old || done.at(name) == bytes) << name;
      }
    };
    sweep.no_new_files = {kv::host::OutputFolder(), root_ + "/tmp"};
    // A failed run may leave the engine holding its output buffer until its
    // next call; what the command releases is the refusal tests' sweep.
    sweep.check_leaks = false;
    EXPECT_GT(kv_test::RunFaultSweep(f.fault, sweep), 1u) << f.fault.name << " never struck";
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, RoadTest, ::testing::ValuesIn(kRoads), [](const auto& info) {
  std::string name = info.param.what;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// A cancel before the list is written leaves the old list too.
TEST_F(ReplaceOnWriteTest, ACancelLeavesTheOldList) {
  OpenCuts(0);
  Seed({"cuts.edl"});
  const Files before = OutputFiles();
  EXPECT_EQ(Command(R"({"files": ["cuts.edl"], "progress": [{"cancelAt": 1}]})"), kQVErrCancelled);
  EXPECT_EQ(OutputFiles(), before);
  EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
}

// A write the system refuses at every write of the list in turn, through
// the bundle: a full disk, or the process's file-size limit. The command
// answers its cause (never a cancel, and a size limit is no full disk),
// with the one alert that says so, and the old list stays.
struct RefusedWriteCase {
  const char* name;
  kv_test::Fault (*fault)(std::size_t step);
  int32_t answer;
  const char* alert;  // a part of the alert's text
};

class RefusedWriteTest : public ReplaceOnWriteTest,
                         public ::testing::WithParamInterface<RefusedWriteCase> {};

TEST_P(RefusedWriteTest, AtAnyWriteOfTheBundleKeepsTheOldListAndSaysWhy) {
  OpenCuts(0);
  Seed({"cuts.edl"});
  const Files before = OutputFiles();
  kv::host::CommandResult result{};
  kv_test::FaultSweep sweep;
  sweep.prep = [&] { Seed({"cuts.edl"}); };
  sweep.body = [&] {
    result = Run(R"({"files": ["cuts.edl"]})");
    return result.answer == 0;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (!run.Faulted()) return;
    EXPECT_EQ(result.answer, GetParam().answer);
    ASSERT_EQ(kv::host::Alerts().size(), 1u) << "the plug-in's alert, no second one";
    EXPECT_NE(kv::host::Alerts()[0].text.find(GetParam().alert), std::string::npos)
        << kv::host::Alerts()[0].text;
    EXPECT_EQ(OutputFiles(), before);
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
  };
  // A failed run may leave the engine holding its output buffer until its
  // next call; what the command releases is the refusal tests' sweep.
  sweep.check_leaks = false;
  EXPECT_GT(kv_test::RunFaultSweep(GetParam().fault(512), sweep), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RefusedWriteTest,
    ::testing::Values(RefusedWriteCase{"DiskFull", kv_test::DiskFullAfter, kQVErrDiskFull,
                                       "The disk may be full"},
                      RefusedWriteCase{"FileSizeLimit", kv_test::FileSizeLimitAfter,
                                       kQVErrFileTooLarge, "the largest size the system allows"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder the user cannot write: the host's code for it, shown by the host
// with its text (the one alert of the run), never a silent cancel.
TEST_F(ReplaceOnWriteTest, AFolderWithoutRightsIsAnErrorThatSaysSo) {
  OpenCuts(0);
  Seed({"cuts.edl"});
  const Files before = OutputFiles();
  const kv_test::ChildAnswer a =
      kv_test::RunWithoutWriteRights(kv::host::OutputFolder(), root_, [&] {
        const kv::host::CommandResult r = Run(R"({"files": ["cuts.edl"]})");
        const auto& alerts = kv::host::Alerts();
        const bool told =
            alerts.size() == 1 && alerts[0].text.find("could not be written") != std::string::npos;
        return told ? r.answer : -1;
      });
  ASSERT_TRUE(a.ran);
  EXPECT_EQ(a.value, kQVErrFileAccess);
  EXPECT_EQ(OutputFiles(), before);
}

// The alert of that refusal keeps the export's text for a list that could
// not be written, and says which file and why.
TEST_F(ReplaceOnWriteTest, AFolderWithoutRightsIsNamedWithTheCause) {
  OpenCuts(0);
  Seed({"cuts.edl"});
  const std::string path = Output("cuts.edl");
  const kv_test::ChildAnswer a =
      kv_test::RunWithoutWriteRights(kv::host::OutputFolder(), root_, [&] {
        Run(R"({"files": ["cuts.edl"]})");
        const auto& alerts = kv::host::Alerts();
        if (alerts.size() != 1) return 1;
        const std::string& text = alerts[0].text;
        if (text.find(String(kStringListNotWritten)) != 0) return 2;
        if (text.find("\"" + path + "\"") == std::string::npos) return 3;
        if (text.find("its folder cannot be written") == std::string::npos) return 4;
        return 0;
      });
  ASSERT_TRUE(a.ran);
  EXPECT_EQ(a.value, 0) << "1: not one alert; 2: not the export's text first; 3: no file name; "
                           "4: no cause";
}

// What the user answers when a part's file exists already.
struct PartCase {
  const char* what;
  const char* answer;      // the save dialog's answer for part 2
  const char* part2_file;  // where part 2 goes; none when the split is given up
};
const PartCase kPartCases[] = {
    {"declined: the list stays whole", R"({"cancel": true})", nullptr},
    {"its name confirmed", R"("long 2.edl")", "long 2.edl"},
    {"another name chosen", R"("other.edl")", "other.edl"},
};

TEST_F(ReplaceOnWriteTest, APartFileThatExistsIsReplacedOnlyWhenTheUserSaysSo) {
  WriteLongList();
  for (const PartCase& c : kPartCases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    std::filesystem::remove(Output("other.edl"), ec);
    Seed({"long.edl", "long 2.edl"});
    const Files before = OutputFiles();
    EXPECT_EQ(Split(std::string(R"({"alerts": [3], "files": [)") + c.answer + "]}"), 0);
    // The save dialog offered the part's own name.
    bool asked = false;
    for (const std::string& line : kv::host::UiLog()) {
      asked = asked || line.find("default \"long 2.edl\"") != std::string::npos;
    }
    EXPECT_TRUE(asked);
    const Files after = OutputFiles();
    if (c.part2_file == nullptr) {
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_EQ(EventCount(merrowby_test::ReadFile(Output("long.edl"))), 999);
    EXPECT_EQ(EventCount(merrowby_test::ReadFile(Output(c.part2_file))), 1);
    if (std::string(c.part2_file) != "long 2.edl") {
      EXPECT_EQ(after.at("long 2.edl"), before.at("long 2.edl"));
    }
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
  }
}

}  // namespace
