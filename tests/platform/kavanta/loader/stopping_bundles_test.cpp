// Bundles that would stop the host at every start. Code whose file shows it damaged is refused
// by name before it is loaded, start after start; code that kills the host while it loads,
// though its file is sound, is named as it does, and every later start names it and passes it
// over, until its code changes. A mark another host still holds is not taken for a stop.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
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
  SplitOutcome Start() const {
    return kv_test::RunProgramApart("--root '" + scratch_ + "/root' --bundles '" + scratch_ +
                                        "/bundles' --project '" + scratch_ +
                                        "/probe.kvproj' --list",
                                    scratch_ + "/stderr.txt");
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
  std::string StopLine() const {
    return "kavanta: bundle " + Bundle("Stopper.bundle") + " stopped the host while loading";
  }
  std::string PassedOver(const std::string& bundle) const {
    return "E bundle " + Bundle(bundle) +
           ": passed over: it stopped the host while loading at an earlier start";
  }
};

TEST_F(StoppingBundle, IsNamedWhenItStopsAStartAndPassedOverUntilItsCodeChanges) {
  SplitOutcome o = Start();
  EXPECT_NE(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.err.find(StopLine()), std::string::npos) << o.err;
  for (int start = 0; start < 2; ++start) {
    o = Start();
    ExpectTheHostRanOn(o);
    EXPECT_NE(o.out.find(PassedOver("Stopper.bundle")), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find(StopLine()), std::string::npos) << o.err;
  }
  // New code in its place is tried again.
  std::ofstream(Bundle("Stopper.bundle/Contents/Linux/Stopper"), std::ios::app) << '\n';
  o = Start();
  EXPECT_NE(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.err.find(StopLine()), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find(PassedOver("Stopper.bundle")), std::string::npos) << o.out;
}

// A start the user stops (Ctrl-C) while a bundle loads is no crash of that bundle's: it takes its
// mark away as it ends, and the next start loads the bundle again.
TEST_F(StoppingBundle, StoppedByTheUserIsNotPassedOver) {
  const kv_test::ShellRun stopped =
      kv_test::RunShell("KV_STOPPER_INTERRUPTS=1 '" KV_KAVANTA_PROGRAM "' --root '" + scratch_ +
                        "/root' --bundles '" + scratch_ + "/bundles' --project '" + scratch_ +
                        "/probe.kvproj' --list >/dev/null 2>&1; echo $?");
  EXPECT_EQ(stopped.output, "130\n");
  EXPECT_TRUE(fs::is_empty(scratch_ + "/root/starts"));
  const SplitOutcome o = Start();
  EXPECT_EQ(o.out.find(PassedOver("Stopper.bundle")), std::string::npos) << o.out;
  EXPECT_NE(o.err.find(StopLine()), std::string::npos) << o.err;
}

// A mark naming the Probe bundle's code, as a host loading it leaves in the root meanwhile.
class StoppingBundleMark : public BundleStartTest {};

TEST_F(StoppingBundleMark, HeldByALiveHostIsNotTakenForAStop) {
  const std::string bundle = Bundle("Probe.bundle");
  struct stat code {};
  ASSERT_EQ(::stat((bundle + "/Contents/Linux/Probe").c_str(), &code), 0);
  fs::create_directories(scratch_ + "/root/starts");
  const std::string mark = scratch_ + "/root/starts/loading.1.1.0";
  std::ofstream(mark) << code.st_dev << ' ' << code.st_ino << ' ' << code.st_size << ' '
                      << code.st_mtim.tv_sec * 1000000000LL + code.st_mtim.tv_nsec << ' ' << bundle
                      << '\n';
  const int held = ::open(mark.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  SplitOutcome o = Start();
  ExpectTheHostRanOn(o);
  EXPECT_TRUE(fs::exists(mark));
  // Its host gone, the mark tells of a start that ended while loading the bundle.
  ::close(held);
  o = Start();
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out.find("plug-in Probe"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("E bundle " + bundle + ": passed over"), std::string::npos) << o.out;
  EXPECT_FALSE(fs::exists(mark));
}

}  // namespace
