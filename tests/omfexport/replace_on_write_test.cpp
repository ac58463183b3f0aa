// The OMF export over a file of the chosen name: the toolkit writes a replacement beside it,
// which takes the file's place only once the export is complete. A disk that fills at any
// write, a folder without rights, a failing file call of the host or a cancel leaves the old
// file byte for byte as it was and no temporary file, and the one alert says what happened.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/omftoolkit/omftoolkit_private.h"
#include "tests/omfexport/export_fixture.h"
#include "tests/support/fault_harness.h"
#include "tests/support/folder_rights.h"

namespace {

using druvan_test::Clip;
using druvan_test::Media;
using druvan_test::Track;

const Media kTone{"media/tone.wav", 300, 3};
constexpr const char* kScript = R"({"files": ["Small.omf"]})";
constexpr const char* kOld = "the OMF file that was there\n";

class DruvanReplaceOnWrite : public druvan_test::DruvanTest {
 protected:
  void SetUp() override {
    DruvanTest::SetUp();
    if (HasFatalFailure()) return;
    druvan_test::SequenceShape s;
    s.name = "Small";
    s.audio = {Track({Clip("Tone", 0, 30, 0, 30, 300, kTone)})};
    Open({kTone}, {druvan_test::Sequence(s)}, "Small");
    std::filesystem::create_directories(kv::host::OutputFolder());
    kvtest::WriteFile(Output("Small.omf"), kOld);
    before_ = Files();
  }

  static std::map<std::string, std::string> Files() {
    return kv_test::FolderContents(kv::host::OutputFolder());
  }
  // The host's alert for a code, as the host shows it.
  static std::string HostText(int32_t code) {
    kv::host::ClearUiLog();
    QVErrorAlert(code, kErrorListExport, 0, 0);
    const auto& alerts = kv::host::Alerts();
    return alerts.empty() ? std::string() : alerts.back().text;
  }
  // The host's alert for a code that refused the chosen file: its text, then the file and the
  // system's words for the error.
  std::string RefusedText(int32_t code, int error) const {
    return HostText(code) + "\n\"" + Output("Small.omf") + "\": " + std::strerror(error);
  }
  // The run's answer when it showed exactly the alert expected (none for ""), else -1.
  static int32_t AnswerShowing(const kv::host::CommandResult& r, const std::string& text) {
    const auto& alerts = kv::host::Alerts();
    const bool shown = text.empty() ? alerts.empty() : alerts.size() == 1 && alerts[0].text == text;
    return shown ? r.answer : -1;
  }
  void ExpectOldFile(const std::string& what) {
    EXPECT_EQ(Files(), before_) << what;
    EXPECT_EQ(kvtest::ReadFile(Output("Small.omf")), kOld) << what;
  }

  std::map<std::string, std::string> before_;
};

TEST_F(DruvanReplaceOnWrite, AWholeExportTakesTheOldFilesPlace) {
  ::chmod(Output("Small.omf").c_str(), 0640);
  ASSERT_EQ(Run(kScript).answer, 0);
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{"Small.omf"});
  EXPECT_NE(kvtest::ReadFile(Output("Small.omf")), kOld);
  omf_test::ReadBack file(Output("Small.omf"));
  EXPECT_NE(druvan_test::CompositionOf(file), nullptr);
  uint32_t type = 0;
  ASSERT_TRUE(kv::files::GetTypeCreator(Output("Small.omf"), &type, nullptr));
  EXPECT_EQ(kv::files::CodeText(type), "OMFI");
  struct stat st {};
  ASSERT_EQ(::stat(Output("Small.omf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The export in this process (the plug-in's and the toolkit's own copies, which the
// toolkit's write fault reaches), with a new script; the host shows no alert of its own here.
int32_t RunHere(const std::string& script) {
  std::string error;
  EXPECT_EQ(kv::host::LoadUserScript(script, &error), 0) << error;
  kv::host::ClearUiLog();
  return ExportCommandHandler(kQVMsgRunClass, kQVMsgRun, nullptr, gFile);
}

// The disk full from every write of the file in turn, until a run gets through: each failed
// run answers the host's disk-full code, shows it once naming the file and the system's
// reason, and leaves the old file and no temporary file.
TEST_F(DruvanReplaceOnWrite, AFullDiskAtEveryWriteKeepsTheOldFile) {
  const std::string expected = RefusedText(kQVErrDiskFull, ENOSPC);
  int32_t answer = 0;
  kv_test::FaultSweep sweep;
  sweep.body = [&] {
    answer = RunHere(kScript);
    return answer == 0;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (!run.Faulted()) return;
    EXPECT_EQ(answer, kQVErrDiskFull);
    ASSERT_EQ(kv::host::Alerts().size(), 1u);
    EXPECT_EQ(kv::host::Alerts()[0].text, expected);
    ExpectOldFile("a full disk");
  };
  sweep.no_new_files = {kv::host::OutputFolder()};
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::DiskFullAfter(1024), sweep), 3u)
      << "the container writes the file in many pieces";
  EXPECT_NE(kvtest::ReadFile(Output("Small.omf")), kOld);
}

// Memory that runs out for good from any host allocation of the export on: a run that fails
// leaves the old file and no temporary file; one that gets through all the same leaves a whole
// OMF file; neither keeps a host block.
TEST_F(DruvanReplaceOnWrite, MemoryRunningOutKeepsTheOldFileOrWritesAWholeOne) {
  int32_t answer = 0;
  int failed = 0;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] { kvtest::WriteFile(Output("Small.omf"), kOld); };
  sweep.body = [&] {
    answer = RunHere(kScript);
    return answer == 0;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (answer != 0) {
      ++failed;
      ExpectOldFile("memory running out");
      return;
    }
    omf_test::ReadBack file(Output("Small.omf"));
    ASSERT_EQ(file.error(), OM_ERR_NONE) << "at " << run.n;
    EXPECT_NE(druvan_test::CompositionOf(file), nullptr) << "at " << run.n;
  };
  sweep.no_new_files = {kv::host::OutputFolder()};
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsFrom(), sweep), 3u);
  EXPECT_GT(failed, 3);
}

// A write the system refuses through the bundle, at every few kilobytes of the file: a full
// disk and the process's file-size limit each answer the host's code of their cause and show
// its text, once, naming the file.
struct RefusedWrite {
  const char* name;
  kv_test::Fault (*fault)(std::size_t step);
  int32_t code;
  int error;  // the system's error, whose words follow the file's path
};

class DruvanRefusedWrite : public DruvanReplaceOnWrite,
                           public ::testing::WithParamInterface<RefusedWrite> {};

TEST_P(DruvanRefusedWrite, IsTheHostsTextOfItsCause) {
  const std::string expected = RefusedText(GetParam().code, GetParam().error);
  int32_t answer = 0;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] { kvtest::WriteFile(Output("Small.omf"), kOld); };
  sweep.body = [&] {
    answer = AnswerShowing(Run(kScript), "");
    return answer == 0;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (!run.Faulted()) return;
    const auto& alerts = kv::host::Alerts();
    ASSERT_EQ(alerts.size(), 1u) << "at " << run.n;
    EXPECT_EQ(alerts[0].text, expected) << "at " << run.n;
    ExpectOldFile(GetParam().name);
  };
  sweep.no_new_files = {kv::host::OutputFolder()};
  EXPECT_GT(kv_test::RunFaultSweep(GetParam().fault(2048), sweep), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, DruvanRefusedWrite,
    ::testing::Values(RefusedWrite{"DiskFull", kv_test::DiskFullAfter, kQVErrDiskFull, ENOSPC},
                      RefusedWrite{"FileSizeLimit", kv_test::FileSizeLimitAfter, kQVErrFileTooLarge,
                                   EFBIG}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder the user cannot write: the host's code and text for it, never a general failure,
// and on the next line the chosen file and the system's reason.
TEST_F(DruvanReplaceOnWrite, AFolderWithoutRightsSaysSo) {
  const std::string locked =
      HostText(kQVErrFileAccess) + "\n\"" + Output("Small.omf") + "\": Permission denied";
  const kv_test::ChildAnswer a = kv_test::RunWithoutWriteRights(
      kv::host::OutputFolder(), root_, [&] { return AnswerShowing(Run(kScript), locked); });
  ASSERT_TRUE(a.ran);
  EXPECT_EQ(a.value, kQVErrFileAccess);
  ExpectOldFile("a folder without rights");
}

// Each file call of the host failing in turn, a toolkit failure (a start timecode without a
// rate) and a cancel while rendering.
struct FailureCase {
  const char* what;
  std::function<void(QVDictInt* sequence)> arm;
  const char* script;
  int32_t answer;
  omfErr_t toolkit;  // the toolkit's error its alert shows; none: the host's alert
};

TEST_F(DruvanReplaceOnWrite, FailuresAndCancelsKeepTheOldFile) {
  const FailureCase cases[] = {
      {"no replacement",
       [](QVDictInt*) { kv::host::InjectFailure("QVFileSpecCreateReplacement", kQVErrDiskFull); },
       kScript, kQVErrDiskFull, OM_ERR_NONE},
      {"no platform spec of the replacement",
       [](QVDictInt*) { kv::host::InjectFailure("QVFileSpecGetFSSpec", kQVErrGeneral); }, kScript,
       kQVErrGeneral, OM_ERR_NONE},
      {"a failing commit",
       [](QVDictInt*) { kv::host::InjectFailure("QVFileSpecCommitReplacement", kQVErrDiskFull); },
       kScript, kQVErrDiskFull, OM_ERR_NONE},
      {"cancelled while rendering", [](QVDictInt*) {},
       R"({"progress": [{}, {"cancelAt": 2}], "files": ["Small.omf"]})", kQVErrCancelled,
       OM_ERR_NONE},
      // Its own alert, and the run answers "cancelled" so that the host shows no second one.
      {"a toolkit failure",
       [](QVDictInt* sequence) {
         const int32_t none = 0;
         QVDictSetValueAtPath(sequence, &none, kQVTypeInt32, "startTimecode", "timeBase", 0);
       },
       kScript, kQVErrCancelled, OM_ERR_BAD_RATE},
  };
  for (const FailureCase& c : cases) {
    std::string expected;
    if (c.toolkit != OM_ERR_NONE) {
      char text[512] = {};
      OMFGetErrorString(c.toolkit, text, sizeof text - 1);
      expected = text;
    } else if (c.answer == kQVErrDiskFull) {
      expected = RefusedText(c.answer, ENOSPC);
    } else if (c.answer != kQVErrCancelled) {
      expected = HostText(c.answer);
    }
    c.arm(selected_);
    EXPECT_EQ(AnswerShowing(Run(c.script), expected), c.answer) << c.what;
    kv::host::ClearInjections();
    ExpectOldFile(c.what);
  }
}

}  // namespace
