// Locating and launching Telvira on the virtual clock: the running copy and
// its version, the ping and its wait window, the launch choices and their
// checks, and the alerts. No test sleeps.
#include "filmdb/locator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "filmdb/filmdb.h"
#include "platform/bundles/kvbundle.h"
#include "platform/events/kvevents.h"
#include "platform/panels/kvpanels.h"
#include "platform/peers/kvpeers.h"
#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/case_names.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shell_output.h"

namespace {

namespace ev = kv::events;
namespace pn = kv::panels;
namespace pe = kv::peers;

// Preferences domain that holds the stored "TelviraPath"; tests seed stale, missing or foreign
// paths here before calling Locate and read the rewritten value back afterwards.
constexpr const char* kDomain = "com.tamrik.Telvira.Kavanta.Common";

// Each test starts from reset event, panel and peer simulations, a preferences root inside its own
// scratch folder, the Telvira resource bundle and wait-window layout, and an open-panel responder
// that records every panel it is asked to show.
class Locating : public ::testing::Test {
 protected:
  void SetUp() override {
    ev::Reset();
    pn::Reset();
    pe::ResetTelvira();
    // The defaults store is rooted in the scratch folder, so preferences written by one test are
    // not seen by the next.
    kv::bundles::defaults::SetRoot(dir.path());
    pn::RegisterBundle("com.tamrik.Kavanta.Telvira", KV_BUNDLE_DIR "/Telvira.bundle");
    filmdb::RegisterWaitForTelviraNib();
    pn::Responders r;
    // The lambda reads `choice` when the panel is shown, not when SetUp runs, so a test can set it
    // later. An empty optional answers as a cancelled panel.
    r.open_panel = [this](const pn::OpenPanel& p) {
      panels.push_back(p);
      return choice;
    };
    pn::SetResponders(r);
  }
  // The root is cleared and the simulations are reset here as well, so no running copy, clock tick
  // or log line carries over into another test.
  void TearDown() override {
    kv::bundles::defaults::SetRoot("");
    ev::Reset();
    pn::Reset();
    pe::ResetTelvira();
  }

  // Returns the path of the installed copy. Tests compare it with launch log lines, with the
  // stored path, or hand it to the panel through `choice`.
  std::string Install(pe::TelviraScript s) { return pe::InstallTelvira(dir.path(), s); }

  // An application bundle that is not Telvira.
  std::string OtherApplication(const std::string& relative) {
    // The Info.plist gives another identifier and signature but the same application package type.
    // The bundle is registered with no event handler, so tests can check that the locator rejects
    // an application by its identity and not by its path or name.
    const std::string path = dir.path() + "/" + relative;
    kv::testing::WriteFile(path + "/Contents/Info.plist",
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                           "<key>CFBundleIdentifier</key><string>com.example.other</string>"
                           "<key>CFBundlePackageType</key><string>APPL</string>"
                           "<key>CFBundleSignature</key><string>Othr</string>"
                           "<key>CFBundleVersion</key><string>9.0</string></dict></plist>");
    ev::InstallApplication(path, "com.example.other", nullptr, {});
    return path;
  }

  // Not found, cancelled, refused and alerted outcomes all give a null target, and each of them
  // becomes nullopt here. Tests tell them apart through the panel, launch and alert logs.
  std::optional<ev::ProcessSerialNumber> Locate() {
    const ev::Descriptor* target = GetTelviraTarget();
    if (target == nullptr) return std::nullopt;
    return ev::ProcessOf(*target);
  }

  // rfind with position 0 only compares at the start of the line, so this is a starts-with filter.
  static std::vector<std::string> Lines(const std::vector<std::string>& log, const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& l : log) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
  static std::vector<std::string> Alerts() { return Lines(pn::Log(), "alert"); }
  static std::vector<std::string> Launches() { return Lines(ev::Log(), "launch"); }
  // Builds the line pn::Log records for a critical alert titled "Locating Telvira", including the
  // answer logged after "->".
  static std::string Alert(const std::string& informative) {
    return "alert critical \"Locating Telvira\" \"" + informative + "\" -> 1";
  }

  kv_test::ScratchFolder dir;
  std::optional<std::string> choice;
  std::vector<pn::OpenPanel> panels;
};

// The string value of a top-level key, as plistutil reads the file.
std::string PlistUtilValue(const std::string& file, const std::string& key) {
  // The file is read through the external plistutil converter and not through kv::bundles, so the
  // stored value is checked by a separate reader. A missing key gives "".
  const std::string xml = kv_test::PlistUtilXml(file);
  const std::size_t at = xml.find("<key>" + key + "</key>");
  if (at == std::string::npos) return "";
  // 8 is the length of "<string>", so begin lands on the first character of the value, which runs
  // up to the next "</string>".
  const std::size_t begin = xml.find("<string>", at) + 8;
  return xml.substr(begin, xml.find("</string>", begin) - begin);
}

TEST_F(Locating, ARunningVersionTwoGivesTheVersionAlertAndNoLaunch) {
  pe::TelviraScript s;
  s.running = true;
  s.version = "2.9.5";
  Install(s);
  // A running copy whose version is too old stops the search at once: no launch is attempted, no
  // event is sent, and only the version alert is shown.
  EXPECT_FALSE(Locate());
  EXPECT_EQ(Alerts(), std::vector<std::string>{Alert("A newer version of Telvira is required.")});
  EXPECT_TRUE(Launches().empty());
  EXPECT_TRUE(ev::SentEvents().empty());
}

TEST_F(Locating, ARunningCopyAnsweringAtOnceIsTheTargetWithoutWaitWindow) {
  pe::TelviraScript s;
  s.running = true;
  const std::string path = Install(s);
  // This stale stored path is passed over because a running copy is found first. The later checks
  // show that it was overwritten with the found path.
  kv::bundles::defaults::WriteString(kDomain, "TelviraPath", dir.path() + "/stale.app");
  const auto psn = Locate();
  ASSERT_TRUE(psn);
  EXPECT_EQ(*psn, ev::RunningApplications().at(0).psn);
  EXPECT_TRUE(Alerts().empty());
  EXPECT_TRUE(Launches().empty());
  EXPECT_TRUE(Lines(pn::Log(), "window \"Locating Telvira\" shown").empty());
  ASSERT_EQ(ev::SentEvents().size(), 1u);
  EXPECT_EQ(ev::SentEvents()[0].event.event_id, ev::FourCC("ping"));
  // The ping is sent with mode 0x23 and a 480-tick timeout. The not-responding test stops the
  // virtual clock at that same 480.
  EXPECT_EQ(ev::SentEvents()[0].mode, 0x23);
  EXPECT_EQ(ev::SentEvents()[0].timeout, 480);
  // Rewritten with the found path, read back by an outside reader.
  EXPECT_EQ(PlistUtilValue(kv::bundles::defaults::DomainPath(kDomain), "TelviraPath"), path);
  // Stored and synchronised before the ping, so Telvira saw it when pinged.
  EXPECT_EQ(pe::TelviraPreferences().at("TelviraPath"), kv::bundles::defaults::Value(path));
}

TEST_F(Locating, InsideTelviraItselfTheRunningCopyIsReturnedWithoutPing) {
  pe::TelviraScript s;
  s.running = true;
  const std::string path = Install(s);
  // Setting the main bundle to Telvira's identifier simulates running inside Telvira, and then no
  // ping is sent.
  pn::SetMainBundle("com.tamrik.Telvira", path);
  EXPECT_TRUE(Locate());
  EXPECT_TRUE(ev::SentEvents().empty());
}

TEST_F(Locating, WithNoneRunningThePanelShowsOnceAndTheLaunchIsPolledTenTimesFiveTicks) {
  pe::TelviraScript s;
  s.path = "Elsewhere/Telvira.app";
  // The copy is launched but never listed as running, so every poll runs out: ten delays of five
  // ticks each give the 50 ticks checked below.
  s.appears_after.reset();  // started, but never listed
  choice = Install(s);
  // The stored path is gone and no copy sits at the standard location, so the panel is the only
  // source left and is shown exactly once.
  kv::bundles::defaults::WriteString(kDomain, "TelviraPath", dir.path() + "/gone/Telvira.app");
  EXPECT_FALSE(Locate());
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0].title, "Locating Telvira");
  EXPECT_EQ(panels[0].message, "Choose the Telvira application.");
  EXPECT_EQ(panels[0].file_types, std::vector<std::string>{"app"});
  EXPECT_EQ(Launches(), std::vector<std::string>{"launch " + *choice + " flags 0x200 -> 0"});
  EXPECT_EQ(Lines(ev::Log(), "delay 5").size(), static_cast<std::size_t>(filmdb::kMaxLaunchPolls));
  EXPECT_EQ(ev::Ticks(), 50u);
  EXPECT_EQ(Alerts(), std::vector<std::string>{Alert("Failed to launch the Telvira application")});
}

TEST_F(Locating, ALaunchedCopyThatAppearsWithinThePollsIsPingedAndStored) {
  pe::TelviraScript s;
  // The copy shows up during the polls. The clock ends at 20 ticks, below the 50 that a full run
  // of polls takes, and the launched path is stored.
  s.appears_after = 3;
  const std::string path = Install(s);
  const auto psn = Locate();
  ASSERT_TRUE(psn);
  EXPECT_TRUE(panels.empty());
  EXPECT_EQ(Launches(), std::vector<std::string>{"launch " + path + " flags 0x200 -> 0"});
  EXPECT_EQ(ev::Ticks(), 20u);
  EXPECT_EQ(kv::bundles::defaults::ReadString(kDomain, "TelviraPath"), path);
}

TEST_F(Locating, APingAnsweredAfter480TicksIsNotRespondingAndShowsTheWaitWindow) {
  pe::TelviraScript s;
  s.running = true;
  // One tick past the 480-tick timeout, so the wait ends at 480 and the copy counts as not
  // responding.
  s.reply_after = 481;
  Install(s);
  EXPECT_FALSE(Locate());
  EXPECT_EQ(ev::Ticks(), 480u);
  EXPECT_EQ(Alerts(),
            std::vector<std::string>{Alert("The Telvira application is not responding.")});
  // Only the wait window's own log lines are kept: layout loaded, shown, dial animating, closed,
  // in that order.
  const std::vector<std::string> expected = {
      "nib WaitForTelvira loaded", "window \"Locating Telvira\" shown", "progress dial animating",
      "window \"Locating Telvira\" closed"};
  std::vector<std::string> window_lines;
  for (const std::string& l : pn::Log()) {
    if (l.rfind("alert", 0) != 0) window_lines.push_back(l);
  }
  EXPECT_EQ(window_lines, expected);
}

TEST_F(Locating, TheWaitWindowAppearsFromTheSecondIdleCall) {
  pe::TelviraScript s;
  s.running = true;
  s.reply_after = 5;  // one idle call: the window never shows
  Install(s);
  EXPECT_TRUE(Locate());
  EXPECT_TRUE(Lines(pn::Log(), "window \"Locating Telvira\" shown").empty());
  // Everything is reset between the two runs so the second count sees only the second run's window
  // lines.
  pe::ResetTelvira();
  ev::Reset();
  pn::ClearLog();
  s.reply_after = 6;  // a second idle call at tick 5
  Install(s);
  EXPECT_TRUE(Locate());
  EXPECT_EQ(Lines(pn::Log(), "window \"Locating Telvira\" shown").size(), 1u);
}

// The replacement layout has a window but no dial view. Even with a 100-tick reply the window is
// never shown, but it is still closed once.
TEST_F(Locating, ALayoutWithoutADialNeverShowsTheWindow) {
  pn::RegisterNib("WaitForTelvira", [] {
    auto w = std::make_shared<pn::Window>();
    w->title = "Bare";
    w->content_view = std::make_shared<pn::View>();
    return std::vector<pn::NibObject>{{.window = w, .view = nullptr}};
  });
  pe::TelviraScript s;
  s.running = true;
  s.reply_after = 100;
  Install(s);
  EXPECT_TRUE(Locate());
  EXPECT_TRUE(Lines(pn::Log(), "window \"Bare\" shown").empty());
  EXPECT_EQ(Lines(pn::Log(), "window \"Bare\" closed").size(), 1u);
}

TEST_F(Locating, ABusyTelviraGivesTheBusyAlert) {
  pe::TelviraScript s;
  s.running = true;
  s.busy = true;
  Install(s);
  EXPECT_FALSE(Locate());
  EXPECT_EQ(Alerts(), std::vector<std::string>{
                          Alert("The Telvira application is busy and cannot process the command at "
                                "this time.")});
}

TEST_F(Locating, APingReplyWithoutAnswerCountsAsReady) {
  pe::TelviraScript s;
  const std::string path = Install(s);
  // The installed copy is replaced by one whose handler returns an empty Answer and is started
  // directly. An empty reply to the ping is enough to count as ready.
  ev::InstallApplication(path, "com.tamrik.Telvira",
                         [](const ev::Event&, int32_t) { return ev::Answer{}; }, {});
  ev::StartApplication(path);
  EXPECT_TRUE(Locate());
}

// The stored path names a non-Telvira application, so it is skipped. The copy at the standard
// location is launched without asking through the panel.
TEST_F(Locating, AStoredPathToAnotherApplicationIsNeverLaunched) {
  const std::string other = OtherApplication("Applications/Other.app");
  kv::bundles::defaults::WriteString(kDomain, "TelviraPath", other);
  pe::TelviraScript s;  // at the standard location
  const std::string telvira = Install(s);
  EXPECT_TRUE(Locate());
  EXPECT_EQ(Launches(), std::vector<std::string>{"launch " + telvira + " flags 0x200 -> 0"});
  EXPECT_TRUE(panels.empty());
}

TEST_F(Locating, AStoredPathTooLongForItsBufferIsNotLaunched) {
  std::string relative = "Deep";
  while (dir.path().size() + relative.size() < 600) relative += "/" + std::string(100, 'd');
  pe::TelviraScript s;
  s.path = relative + "/Telvira.app";
  const std::string path = Install(s);
  ASSERT_GT(path.size(), filmdb::kPathBufferSize);
  kv::bundles::defaults::WriteString(kDomain, "TelviraPath", path);
  // `choice` is empty, so the panel shown after the too-long stored path is rejected answers as a
  // cancel: no launch and no alert.
  EXPECT_FALSE(Locate());  // the panel is cancelled
  EXPECT_EQ(panels.size(), 1u);
  EXPECT_TRUE(Launches().empty());
  EXPECT_TRUE(Alerts().empty());
}

TEST(LocatorPathBuffer, HoldsPathsOfUpTo511Bytes) {
  // 511 bytes is the largest length accepted; 512 is refused.
  EXPECT_TRUE(filmdb::FitsPathBuffer(std::string(511, 'a')));
  EXPECT_FALSE(filmdb::FitsPathBuffer(std::string(512, 'a')));
}

TEST_F(Locating, AStandardLocationHoldingAnotherApplicationIsNotLaunched) {
  // The standard location holds a bundle with another identifier, so nothing is launched and the
  // user is asked through the panel.
  OtherApplication("Applications/Telvira.app");
  EXPECT_FALSE(Locate());
  EXPECT_EQ(panels.size(), 1u);
  EXPECT_TRUE(Launches().empty());
}

TEST_F(Locating, AChosenApplicationThatIsNotTelviraGivesTheValidityAlert) {
  // The user chooses a non-Telvira application in the panel, which gives the validity alert and no
  // launch.
  choice = OtherApplication("Other.app");
  EXPECT_FALSE(Locate());
  EXPECT_TRUE(Launches().empty());
  EXPECT_EQ(Alerts(), std::vector<std::string>{Alert("Please choose a valid Telvira application")});
}

TEST_F(Locating, ACancelledPanelReturnsNoneWithoutAlert) {
  EXPECT_FALSE(Locate());
  EXPECT_EQ(panels.size(), 1u);
  EXPECT_TRUE(Alerts().empty());
}

TEST_F(Locating, AChosenItemThatIsNoBundleCountsAsAFailedLaunch) {
  // A plain file chosen in the panel is rejected before any launch is logged, yet it is reported
  // with the launch-failure text.
  choice = dir.path() + "/plain-file";
  kv::testing::WriteFile(*choice, "not an application");
  EXPECT_FALSE(Locate());
  EXPECT_TRUE(Launches().empty());
  EXPECT_EQ(Alerts(), std::vector<std::string>{Alert("Unable to launch the Telvira application")});
}

TEST_F(Locating, AFailingLaunchGivesTheLaunchAlert) {
  pe::TelviraScript s;
  // The launch itself is attempted once and returns a file-not-found error.
  s.launch_result = ev::kFnfErr;
  Install(s);
  EXPECT_FALSE(Locate());
  EXPECT_EQ(Launches().size(), 1u);
  EXPECT_EQ(Alerts(), std::vector<std::string>{Alert("Unable to launch the Telvira application")});
}

TEST_F(Locating, WithoutAResourceBundleNoAlertOrPanelTextIsShown) {
  // Without the resource bundle, texts are empty. The too-old running copy fails with no alert,
  // and after the install is removed the panel shows an empty title and message.
  pn::UnregisterBundle("com.tamrik.Kavanta.Telvira");
  pe::TelviraScript s;
  s.running = true;
  s.version = "2.0";
  const std::string path = Install(s);
  EXPECT_FALSE(Locate());
  EXPECT_TRUE(Alerts().empty());
  ev::Reset();
  std::filesystem::remove_all(path);
  EXPECT_FALSE(Locate());
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0].title, "");
  EXPECT_EQ(panels[0].message, "");
}

// Pairs a lookup key with the text LocalizedText is expected to return for it.
struct TextCase {
  const char* key;
  const char* shown;
};

class LocalizedTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(LocalizedTexts, ComeFromTheTableThenTheEnglishDefaultThenTheKey) {
  EXPECT_EQ(filmdb::LocalizedText(KV_BUNDLE_DIR "/Telvira.bundle", GetParam().key),
            GetParam().shown);
}

// Test names are built by kv_test::FieldsName from each case's index and key.
INSTANTIATE_TEST_SUITE_P(
    Telvira, LocalizedTexts,
    ::testing::Values(TextCase{"kLocating Telvira", "Locating Telvira"},
                      TextCase{"kNoAudioTracks", "This sequence contains no audio tracks."},
                      TextCase{"Telvira", "Telvira"},
                      // No table entry and no default: the key itself.
                      TextCase{"kNo text of this key", "kNo text of this key"},
                      // No table entry: the default.
                      TextCase{"kExport a Telvira Audio EDL", "Export a Telvira Audio EDL"},
                      // Keys without a default, from the table.
                      TextCase{"kProcessingCommandError", "Telvira could not process the command."},
                      TextCase{"kUnknownError", "Telvira could not import the log."}),
    [](const auto& info) { return kv_test::FieldsName(info.index, info.param.key); });

}  // namespace
