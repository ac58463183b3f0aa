// The workspace: installed and running applications, launching and bringing
// forward, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/events/kvevents.h"

namespace {

namespace ev = kv::events;

// Fixture for every workspace test: ev::Reset runs before and after each one, so the running list,
// the tick count and the log left by one test never reach the next, as ResetForgetsEverything
// checks.
class Workspace : public ::testing::Test {
 protected:
  void SetUp() override { ev::Reset(); }
  void TearDown() override { ev::Reset(); }
};

// Takes a fresh snapshot of the running list on each call; in the Launches test each call counts
// as one scan of the workspace, which is how the scripted misses are used up.
std::size_t RunningCount() { return ev::RunningApplications().size(); }

TEST_F(Workspace, StartsWithNothingRunning) { EXPECT_EQ(RunningCount(), 0u); }

// Both applications are installed, B after A, but B is started first; the listing is expected in
// launch order, so the first entry is B's and the second is A's.
TEST_F(Workspace, ARunningApplicationIsListedWithItsIdentifierAndProcess) {
  // The third argument is the application's event handler, here none, and the fourth its launch
  // behaviour, here the default.
  ev::InstallApplication("/A.app", "org.example.a", nullptr, {});
  ev::InstallApplication("/B.app", "org.example.b", nullptr, {});
  const auto b = ev::StartApplication("/B.app");
  const auto a = ev::StartApplication("/A.app");
  // StartApplication gives an optional-like process number; asserting on both stops the test
  // before the dereferences below could touch an empty one.
  ASSERT_TRUE(a && b);
  const auto running = ev::RunningApplications();
  ASSERT_EQ(running.size(), 2u);
  // Launch order, not name order.
  EXPECT_EQ(running[0].bundle_identifier, "org.example.b");
  EXPECT_EQ(running[1].path, "/A.app");
  // The process number StartApplication handed back is the same one the running list reports for
  // that application.
  EXPECT_EQ(running[1].psn, *a);
  // A started application gets a process number of its own, distinct from the test's own process.
  EXPECT_NE(*a, ev::CurrentProcess());
}

TEST_F(Workspace, LaunchingWhatIsNotInstalledFailsWithFileNotFound) {
  // LaunchApplication reports kFnfErr and StartApplication returns an empty result for a path that
  // was never installed.
  EXPECT_EQ(ev::LaunchApplication("/nothing.app", 0x200), ev::kFnfErr);
  EXPECT_FALSE(ev::StartApplication("/nothing.app"));
}

// One scripted launch: behaviour holds the result the launch reports and how many scans miss the
// application before it is listed (nullopt: every scan misses it); launch_result is what
// LaunchApplication is expected to return.
struct LaunchCase {
  const char* name;
  ev::LaunchBehaviour behaviour;
  int32_t launch_result;
  // Otherwise the 1-based number of the first scan that lists the application.
  int first_scan_listing;  // 0: never within the scans tried
};

class Launches : public Workspace, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(Launches, AppearAfterTheScriptedScansOrNever) {
  const LaunchCase& c = GetParam();
  ev::InstallApplication("/T.app", "org.example.t", nullptr, c.behaviour);
  EXPECT_EQ(ev::LaunchApplication("/T.app", 0x200), c.launch_result);
  // Stays 0 unless a scan lists the application; the loop stops at the first scan that does.
  int seen_at = 0;
  // Up to 12 scans. For AfterThreeMisses, scans 1 to 3 count 0 and scan 4 counts 1, so seen_at
  // becomes 4; for Never all 12 miss and seen_at stays 0.
  for (int scan = 1; scan <= 12 && seen_at == 0; ++scan) {
    if (RunningCount() == 1) seen_at = scan;
  }
  EXPECT_EQ(seen_at, c.first_scan_listing);
  // Each launch is logged as "launch PATH flags 0x200 -> RESULT", a failing one too: the Fails
  // case expects "-> -10810".
  EXPECT_NE(ev::Log().end(),
            std::find(ev::Log().begin(), ev::Log().end(),
                      "launch /T.app flags 0x200 -> " + std::to_string(c.launch_result)));
}

// In the Fails case the application is never listed, even though its behaviour scripts no missed
// scans, because the launch itself fails.
INSTANTIATE_TEST_SUITE_P(Workspace, Launches,
                         ::testing::Values(LaunchCase{"AtOnce", {0, 0}, 0, 1},
                                           LaunchCase{"AfterThreeMisses", {0, 3}, 0, 4},
                                           LaunchCase{"Never", {0, std::nullopt}, 0, 0},
                                           LaunchCase{"Fails", {-10810, 0}, -10810, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bringing forward succeeds for a started application and fails with kProcNotFound for a process
// number nobody holds.
TEST_F(Workspace, BringingForwardIsLoggedAndNeedsARunningApplication) {
  ev::InstallApplication("/A.app", "org.example.a", nullptr, {});
  const auto a = ev::StartApplication("/A.app");
  EXPECT_EQ(ev::ActivateApplication(*a), 0);
  EXPECT_EQ(ev::ActivateApplication({0, 77}), ev::kProcNotFound);
  // The failed call is the last log line: the process number is printed as its two parts joined by
  // a dot, and the result is the value compared with kProcNotFound just above.
  EXPECT_EQ(ev::Log().back(), "activate 0.77 -> -600");
}

// Install, start and a clock advance all leave state behind, and a single Reset must clear the
// running list, the ticks and the log.
TEST_F(Workspace, ResetForgetsEverything) {
  ev::InstallApplication("/A.app", "org.example.a", nullptr, {});
  ev::StartApplication("/A.app");
  ev::AdvanceTicks(5);
  ev::Reset();
  EXPECT_EQ(RunningCount(), 0u);
  EXPECT_EQ(ev::Ticks(), 0u);
  EXPECT_TRUE(ev::Log().empty());
}

// Launch services launch what they find for the identifier, whatever the application is named.
TEST_F(Workspace, LaunchByIdentifierLaunchesTheApplicationFoundForIt) {
  // The application's path names neither the identifier nor the old name, so the match has to go
  // by identifier alone.
  ev::InstallApplication("/Apps/Other.app", "org.example.other", nullptr, {});
  ev::InstallApplication("/Apps/Renamed Grader.app", "org.example.grader", nullptr, {});
  std::string path;
  // On success the path of the launched application is written through the third argument.
  EXPECT_EQ(ev::LaunchApplicationForIdentifier("org.example.grader", 0, &path), ev::kNoErr);
  EXPECT_EQ(path, "/Apps/Renamed Grader.app");
  const auto running = ev::RunningApplications();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].path, "/Apps/Renamed Grader.app");
  // An identifier that no installed application has fails with kFnfErr, and so does the empty one,
  // here with no place to write a path.
  EXPECT_EQ(ev::LaunchApplicationForIdentifier("org.example.none", 0, &path), ev::kFnfErr);
  EXPECT_EQ(ev::LaunchApplicationForIdentifier("", 0, nullptr), ev::kFnfErr);
}

// One send by creator: running says whether /A.app is started, addressed is the creator put in the
// target descriptor, and result is what Send must return.
struct SignatureCase {
  const char* name;
  bool running;
  ev::OSType addressed;
  int32_t result;
};
const SignatureCase kSignatureCases[] = {
    {"RunningWithThatCreator", true, ev::FourCC("Abcd"), ev::kNoErr},
    {"InstalledOnly", false, ev::FourCC("Abcd"), ev::kProcNotFound},
    {"OtherCreator", true, ev::FourCC("Wxyz"), ev::kProcNotFound},
    // No application has the empty signature, not even one without a creator.
    {"NoCreator", true, 0, ev::kProcNotFound},
};

class SignatureTargets : public Workspace, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(SignatureTargets, ReachTheRunningApplicationOfThatCreator) {
  const SignatureCase& c = GetParam();
  // Counts calls into A's handler, so success must also mean the event went to A and not to B,
  // which is also running.
  int received = 0;
  ev::InstallApplication("/A.app", "org.example.a",
                         [&](const ev::Event&, int32_t) {
                           ++received;
                           return ev::Answer{};
                         },
                         {});
  ev::InstallApplication("/B.app", "org.example.b", nullptr, {});
  // Only /A.app gets a creator; setting one for a path that is not installed returns false and
  // changes nothing.
  ASSERT_TRUE(ev::SetApplicationCreator("/A.app", ev::FourCC("Abcd")));
  EXPECT_FALSE(ev::SetApplicationCreator("/None.app", ev::FourCC("Abcd")));
  // B, which has no creator, is started in every case, so a running application without a creator
  // is present even when A is not.
  ev::StartApplication("/B.app");
  if (c.running) ev::StartApplication("/A.app");
  const ev::Event e =
      ev::MakeEvent(ev::FourCC("tevt"), ev::FourCC("odoc"), ev::SignatureDescriptor(c.addressed));
  // The handler runs exactly once when the send succeeds and never when it fails.
  EXPECT_EQ(ev::Send(e, ev::kSendNoReply), c.result);
  EXPECT_EQ(received, c.result == ev::kNoErr ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Workspace, SignatureTargets, ::testing::ValuesIn(kSignatureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The creator lookup finds the process started by a plain LaunchApplication, and it is the one
// entry of the running list.
TEST_F(Workspace, SignatureTargetFindsAnApplicationJustLaunched) {
  ev::InstallApplication("/A.app", "org.example.a", nullptr, {});
  ev::SetApplicationCreator("/A.app", ev::FourCC("Abcd"));
  ASSERT_EQ(ev::LaunchApplication("/A.app", 0), ev::kNoErr);
  const auto psn = ev::ProcessOf(ev::SignatureDescriptor(ev::FourCC("Abcd")));
  ASSERT_TRUE(psn.has_value());
  EXPECT_EQ(ev::RunningApplications().at(0).psn, *psn);
}

struct NamedOpenCase {
  const char* name;
  const char* application;
  bool opened;
};
// The name is matched against the application folder's name without ".app", ignoring case; naming
// the folder with its extension, an unknown name or an empty name does not match.
const NamedOpenCase kNamedOpenCases[] = {
    {"ByTheFoldersName", "zephron", true},
    {"IgnoringCase", "ZEPHRON", true},
    {"NotTheExtension", "Zephron.app", false},
    {"UnknownName", "compositor", false},
    {"EmptyName", "", false},
};

class OpenWithNamedApplication : public Workspace,
                                 public ::testing::WithParamInterface<NamedOpenCase> {};

// The request is logged whether or not an application of that name is installed.
TEST_P(OpenWithNamedApplication, AnswersWhetherItIsInstalledAndLogsTheRequest) {
  const NamedOpenCase& c = GetParam();
  // Installed with an empty identifier, so only the folder's name can match; ClearLog then leaves
  // the open request as the one log line.
  ev::InstallApplication("/Apps/Zephron.app", "", nullptr, {});
  ev::ClearLog();
  // The file path holds a space and double quotes, and the log line carries it as given, with no
  // quoting added.
  EXPECT_EQ(ev::OpenFileWithApplicationNamed("/out/a \"b\".zph", c.application), c.opened);
  ASSERT_EQ(ev::Log().size(), 1u);
  EXPECT_EQ(ev::Log()[0], std::string("open /out/a \"b\".zph with application ") + c.application +
                              (c.opened ? " -> yes" : " -> no"));
}

INSTANTIATE_TEST_SUITE_P(Workspace, OpenWithNamedApplication, ::testing::ValuesIn(kNamedOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
