// Bundles that would stop the host at every start. Code whose file shows it damaged is refused
// by name before it is loaded, start after start; code that crashes the host while it loads,
// though its file is sound, is named as it does, and every later start names it on standard
// error and passes it over, until its code changes or its record is removed. A start ended any
// other way (Ctrl-C, a closed pipe, a kill) passes nothing over.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/damaged_images.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

namespace fs = std::filesystem;
using kv_test::ImageDamage;
using kv_test::SplitOutcome;

class BundleStartTest : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    CopyBundleAndProject(KV_PROBE_BUNDLE, KV_TEST_DATA "/kavanta/probe.kvproj");
  }
  // A start with the options given after the root, the bundles and the project.
  SplitOutcome Start(const std::string& options = "--list") const {
    return kv_test::RunProgramApart(StartArguments() + " " + options, scratch_ + "/stderr.txt");
  }
  std::string StartArguments() const {
    return "--root '" + scratch_ + "/root' --bundles '" + scratch_ + "/bundles' --project '" +
           scratch_ + "/probe.kvproj'";
  }
  // The host ran on with the sound bundle and opened the project.
  static void ExpectTheHostRanOn(const SplitOutcome& o) {
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("plug-in Probe"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("opened project"), std::string::npos) << o.out;
  }
  std::string Bundle(const std::string& name) const { return scratch_ + "/bundles/" + name; }
};

struct DamagedStartCase {
  const char* why;
  ImageDamage damage;
  const char* named;
};

void PrintTo(const DamagedStartCase& c, std::ostream* os) { *os << c.why; }

class DamagedBundleStart : public BundleStartTest,
                           public ::testing::WithParamInterface<DamagedStartCase> {};

TEST_P(DamagedBundleStart, IsRefusedByNameAndTheHostRunsOnAtEveryStart) {
  kv_test::CopyInto(scratch_ + "/bundles", KV_BUNDLE_DIR "/Fennix.bundle");
  const std::string code = Bundle("Fennix.bundle/Contents/Linux/Fennix");
  ASSERT_TRUE(kv_test::DamageImage(code, GetParam().damage));
  for (int start = 0; start < 2; ++start) {
    const SplitOutcome o = Start();
    ExpectTheHostRanOn(o);
    EXPECT_NE(o.out.find(code + " is damaged: " + GetParam().named), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("bundle " + Bundle("Fennix.bundle") + ": load failed with 1"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(o.out.find("plug-in Fennix"), std::string::npos) << o.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedBundleStart,
    ::testing::Values(DamagedStartCase{"zeroed from 16 KiB to its end",
                                       ImageDamage::kZeroedFrom16KiB,
                                       "its dynamic section is empty"},
                      DamagedStartCase{"dynamic section zeroed", ImageDamage::kZeroedDynamicSection,
                                       "its dynamic section is empty"},
                      DamagedStartCase{"file part larger than its memory part",
                                       ImageDamage::kFileLargerThanMemory,
                                       "a loaded part holds more of the file than of memory"}),
    [](const auto& info) { return kv_test::CaseName(info.param.why); });

class StoppingBundle : public BundleStartTest {
 protected:
  void SetUp() override {
    BundleStartTest::SetUp();
    kv_test::CopyInto(scratch_ + "/bundles", KV_STOPPER_BUNDLE);
  }
  std::string CrashLine() const {
    return "kavanta: bundle " + Bundle("Stopper.bundle") +
           " crashed the host while loading (SIGSEGV); later starts pass it over until its code "
           "changes or ";
  }
  static std::string PassedOver(const std::string& bundle) {
    return "kavanta: bundle " + bundle + " is passed over: its code " + bundle +
           "/Contents/Linux/" + fs::path(bundle).stem().string() +
           " crashed the host (SIGSEGV) while it loaded at an earlier start and has not changed "
           "since; remove ";
  }
  // The record the message names: "remove R to load it again".
  static std::string RecordNamed(const std::string& err) {
    const std::size_t from = err.find("; remove ");
    const std::size_t to = err.find(" to load it again", from);
    if (from == std::string::npos || to == std::string::npos) return "";
    return err.substr(from + 9, to - from - 9);
  }
};

TEST_F(StoppingBundle, IsNamedWhenItCrashesAStartAndPassedOverUntilItsCodeChanges) {
  SplitOutcome o = Start();
  EXPECT_NE(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.err.find(CrashLine()), std::string::npos) << o.err;
  // Named on standard error at every start, with its start-up detail asked for or not.
  for (const char* options : {"--list", "", "--verbose"}) {
    o = Start(options);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("opened project"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find(PassedOver(Bundle("Stopper.bundle"))), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(CrashLine()), std::string::npos) << o.err;
  }
  // New code in its place is tried again.
  std::ofstream(Bundle("Stopper.bundle/Contents/Linux/Stopper"), std::ios::app) << '\n';
  o = Start();
  EXPECT_NE(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.err.find(CrashLine()), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("is passed over"), std::string::npos) << o.err;
}

// The way back the message names: its record removed, the bundle is loaded again.
TEST_F(StoppingBundle, IsLoadedAgainOnceTheRecordItNamesIsRemoved) {
  ASSERT_NE(Start().status, 0);
  SplitOutcome o = Start("");
  const std::string record = RecordNamed(o.err);
  ASSERT_TRUE(record.starts_with(scratch_ + "/root/")) << o.err;
  ASSERT_TRUE(fs::remove(record)) << record;
  o = Start("");
  EXPECT_NE(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.err.find(CrashLine()), std::string::npos) << o.err;
}

struct StoppedStartCase {
  const char* end;  // KV_STOPPER_ENDS
  const char* why;
};

void PrintTo(const StoppedStartCase& c, std::ostream* os) { *os << c.end; }

class StoppedStart : public StoppingBundle,
                     public ::testing::WithParamInterface<StoppedStartCase> {};

// A start ended while the bundle loads by anything but a fault of its own code leaves nothing
// behind, and the next start loads the bundle again (which then crashes the host as it loads).
TEST_P(StoppedStart, PassesNothingOver) {
  const SplitOutcome stopped =
      kv_test::RunProgramApart(StartArguments() + " --list", scratch_ + "/stderr.txt",
                               std::string("KV_STOPPER_ENDS=") + GetParam().end);
  EXPECT_NE(stopped.status, 0) << stopped.out << stopped.err;
  EXPECT_EQ(stopped.err.find("crashed the host"), std::string::npos) << stopped.err;
  EXPECT_TRUE(!fs::exists(scratch_ + "/root/starts") || fs::is_empty(scratch_ + "/root/starts"));
  const SplitOutcome o = Start();
  EXPECT_EQ(o.err.find("is passed over"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(CrashLine()), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StoppedStart,
    ::testing::Values(StoppedStartCase{"INT", "the user's Ctrl-C"},
                      StoppedStartCase{"TERM", "a kill"}, StoppedStartCase{"HUP", "a hang-up"},
                      StoppedStartCase{"PIPE", "a closed pipe"},
                      StoppedStartCase{"QUIT", "the user's Ctrl-\\"},
                      StoppedStartCase{"KILL", "kill -9"},
                      StoppedStartCase{"SEGV-SENT", "a fault signal another process sent"}),
    [](const auto& info) { return kv_test::CaseName(info.param.end); });

// What a former build kept under the root for its starts (a list of bundles passed over and a
// mark left while loading, whatever ended the start) tells of no crash: the Probe bundle they
// name is loaded, and they are removed.
class FormerStartMarks : public BundleStartTest {};

TEST_F(FormerStartMarks, PassNoBundleOverAndAreRemoved) {
  const std::string bundle = Bundle("Probe.bundle");
  struct stat code {};
  ASSERT_EQ(::stat((bundle + "/Contents/Linux/Probe").c_str(), &code), 0);
  std::ostringstream record;
  record << code.st_dev << ' ' << code.st_ino << ' ' << code.st_size << ' '
         << code.st_mtim.tv_sec * 1000000000LL + code.st_mtim.tv_nsec << ' ' << bundle << '\n';
  fs::create_directories(scratch_ + "/root/starts");
  for (const char* name : {"passed-over", "loading.1.1.0"}) {
    std::ofstream(scratch_ + "/root/starts/" + name) << record.str();
  }
  const SplitOutcome o = Start();
  ExpectTheHostRanOn(o);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(fs::is_empty(scratch_ + "/root/starts"));
}

// A command of a bundle passed over names it, and how to load it again: a menu command that its
// strings title, and a host command that calls its exports. Each stands in for the bundle as it
// is shipped (its folder, identifier and resources), with code that crashes as it loads.
struct NeededBundleCase {
  const char* bundle;
  const char* command;
  const char* failure;
};

void PrintTo(const NeededBundleCase& c, std::ostream* os) { *os << c.command; }

class PassedOverBundle : public StoppingBundle,
                         public ::testing::WithParamInterface<NeededBundleCase> {};

TEST_P(PassedOverBundle, IsNamedByACommandThatNeedsIt) {
  const std::string name = GetParam().bundle;
  kv_test::CopyInto(scratch_ + "/bundles", KV_BUNDLE_DIR "/" + name + ".bundle");
  const std::string bundle = Bundle(name + ".bundle");
  fs::copy_file(Bundle("Stopper.bundle/Contents/Linux/Stopper"), bundle + "/Contents/Linux/" + name,
                fs::copy_options::overwrite_existing);
  fs::remove_all(Bundle("Stopper.bundle"));
  ASSERT_NE(Start().status, 0);
  const SplitOutcome o = Start(std::string("--command '") + GetParam().command + "'");
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  const std::string record = RecordNamed(o.err);
  ASSERT_FALSE(record.empty()) << o.err;
  const std::string passed = "is passed over: its code " + bundle + "/Contents/Linux/" + name;
  EXPECT_NE(
      o.err.find(std::string("kavanta: ") + GetParam().failure + ": the bundle " + bundle + " ("),
      std::string::npos)
      << o.err;
  // Once at start, once by the command.
  EXPECT_NE(o.err.find(passed), o.err.rfind(passed)) << o.err;
  EXPECT_NE(o.err.rfind("; remove " + record + " to load it again"), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PassedOverBundle,
    ::testing::Values(NeededBundleCase{"Druvan", "Export OMF Audio...",
                                       "no menu command \"Export OMF Audio...\""},
                      NeededBundleCase{"Telvira", "Import Telecine Log",
                                       "host command \"Import Telecine Log\" failed: "
                                       "ImportTelecineLog is not exported by a loaded bundle"}),
    [](const auto& info) { return kv_test::CaseName(info.param.bundle); });

}  // namespace

namespace {

// The shipped bundles, started in one root by starts ended early in every way but a crash (a
// pipe closed while they load, Ctrl-C, SIGTERM, kill -9, at several moments): the next start
// lists what a start in a fresh root lists, says nothing on standard error, and exports OMF.
TEST(StoppedStarts, LeaveEveryBundleToLoadAndTheOmfExportWorking) {
  const kv_test::ScratchFolder folder;
  const std::string scratch = folder.path();
  const std::string start = "'" KV_KAVANTA_PROGRAM "' --bundles '" KV_BUNDLE_DIR "' --root ";
  for (const char* how : {"pipe", "pipe", "INT 0.005", "INT 0.03", "TERM 0.01", "TERM 0.03",
                          "KILL 0.005", "KILL 0.02", "KILL 0.05"}) {
    const std::string run =
        std::string_view(how) == "pipe"
            ? start + "'" + scratch + "/root' --verbose --list 2>/dev/null | head -1"
            : std::string("timeout -s ") + how + " " + start + "'" + scratch + "/root' --list";
    kv_test::RunShell("exec 2>/dev/null; (" + run + ") >/dev/null");
  }
  const std::string list = " --fixed-time 0 --list 2>'" + scratch + "/stderr.txt'";
  const kv_test::ShellRun fresh = kv_test::RunShell(start + "'" + scratch + "/fresh'" + list);
  ASSERT_EQ(fresh.status, 0) << fresh.output;
  ASSERT_NE(fresh.output.find("command 9052 \"Export OMF Audio...\""), std::string::npos)
      << fresh.output;
  const kv_test::ShellRun after = kv_test::RunShell(start + "'" + scratch + "/root'" + list);
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.output, fresh.output);
  EXPECT_EQ(kv_test::RunShell("cat '" + scratch + "/stderr.txt'").output, "");
  const kv_test::ShellRun omf = kv_test::RunShell(
      "cd '" KV_EXAMPLES_DIR "' && " + start + "'" + scratch +
      "/root' --project omf-demo.kvproj --select 'Harbour Mix' --command 'Export OMF Audio...' "
      "--script omf-demo-user.json --fixed-time 0 2>&1");
  EXPECT_EQ(omf.status, 0) << omf.output;
  EXPECT_NE(omf.output.find("command 9052: done"), std::string::npos) << omf.output;
  EXPECT_GT(fs::file_size(scratch + "/root/output/Harbour Mix.omf"), 0u);
}

}  // namespace
