// The compositor hand-off on a started host with the hand-off project open and the sequence
// taken from a browser: the escaping that keeps every text inside the script's literals, the
// script written (exactly, and its first argument decoding to the host's XML), the base movie
// rendered, imported beside the sequence and named in the script with one path, the launch
// check box, a cancelled dialog and a script that cannot be written. Every test ends with no
// live host block.
#include "appsintegration/zephron.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "appsintegration/quenlow_private.h"
#include "platform/events/kvevents.h"
#include "platform/panels/corvan.h"
#include "tests/appsintegration/handoff_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/fault_harness.h"
#include "tests/support/folder_rights.h"
#include "tests/support/host_faults.h"
#include "tests/support/shell_output.h"

namespace {

namespace fs = std::filesystem;

struct EscapeCase {
  const char* name;
  std::string text;
  std::string escaped;
};
const EscapeCase kEscapeCases[] = {
    {"UnreservedStay", "AZaz09-._~", "AZaz09-._~"},
    {"QuotationMark", "a\"b", "a%22b"},
    {"Backslash", "a\\b", "a%5Cb"},
    {"Percent", "100%", "100%25"},
    {"LineEndsAndControls", "a\nb\r\t\x01", "a%0Ab%0D%09%01"},
    {"NonASCII", "caf\xC3\xA9", "caf%C3%A9"},
    {"MarkupAndSpace", "<a b='c'>", "%3Ca%20b%3D%27c%27%3E"},
    {"SlashAndColon", "file:///x", "file%3A%2F%2F%2Fx"},
    {"NUL", std::string("a\0b", 3), "a%00b"},
};

class Escaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escaping, LeavesOnlyUnreservedCharacters) {
  EXPECT_EQ(PercentEscapeAll(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(Zephron, Escaping, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZephronScript, IsOneCallWithoutLineEnd) {
  EXPECT_EQ(CompositorScript("<a \"b\">", ""), "SetKVAXML(\"%3Ca%20%22b%22%3E\", \"\");");
  EXPECT_EQ(CompositorScript("x", "file:///m.mov"), "SetKVAXML(\"x\", \"file:///m.mov\");");
}

// A path holding a quotation mark or a backslash cannot end the movie URL's literal, and the URL
// still names the file.
TEST(ZephronScript, MovieURLEscapesEverythingButSlashes) {
  const std::string path = "/a b/\"q\"\\x%.mov";
  const std::string url = EscapedFileURL(path);
  EXPECT_EQ(url, "file:///a%20b/%22q%22%5Cx%25.mov");
  EXPECT_EQ(kv::panels::PathFromFileUrl(url), path);
}

struct ExtensionCase {
  const char* path;
  const char* extension;
  const char* expected;
};
const ExtensionCase kExtensionCases[] = {
    {"/o/Cut.txt", "zph", "/o/Cut.zph"},
    {"/o/Cut", "zph", "/o/Cut.zph"},
    {"/o/Cut.zph", "zph", "/o/Cut.zph"},
    {"/o/./a/../Cut base.MOV", "mov", "/o/Cut base.mov"},
};

class Extensions : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(Extensions, AreReplacedAndThePathStandardized) {
  EXPECT_EQ(WithExtension(GetParam().path, GetParam().extension), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Zephron, Extensions, ::testing::ValuesIn(kExtensionCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.path,
                                                      info.param.extension);
                         });

// The hand-off string: "%XX" back to bytes.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

class ZephronTest : public kvtest::HandoffProjectTest {
 protected:
  void SetUp() override {
    kvtest::HandoffProjectTest::SetUp();
    if (HasFatalFailure()) return;
    output_ = kv::host::OutputFolder();
    InitZephron();
  }
  // The compositor's program and its application, which opens the scripts handed to it; the
  // next run's dialog is made anew, so that its launch box sees them.
  void InstallCompositor() {
    fs::create_directories(root_ + "/usr/bin");
    kvtest::WriteFile(root_ + "/usr/bin/zephron", "");
    kv::events::InstallApplication(root_ + "/Applications/Zephron.app", "", nullptr, {});
    ShutdownZephron();
  }
  void TearDown() override {
    ShutdownZephron();
    kvtest::HandoffProjectTest::TearDown();
  }
  // Loads the user's files and the presses of the dialog, for the next run to take.
  void LoadPanelScript(const std::string& files, const std::string& presses) {
    std::string error;
    ASSERT_EQ(kv::host::LoadUserScript(
                  "{\"files\": " + files + ", \"panels\": {\"QVZephronExport\": " + presses + "}}",
                  &error),
              0)
        << error;
  }
  // Runs the dialog on "Cut" with the user's files and presses.
  int32_t Send(const std::string& files, const std::string& presses) {
    LoadPanelScript(files, presses);
    return SendToZephron(Item("Cut").get());
  }
  std::string HostXML() {
    void* xml = nullptr;
    EXPECT_EQ(QVXMLExportItem(Item("Cut").get(), QVDictMakeKey("kvaml"), -1.0, 0, &xml), 0);
    std::string text(static_cast<const char*>(xml), QVMemoryPtrGetSize(xml));
    QVMemoryPtrRelease(xml);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  std::vector<std::string> Opened() const {
    std::vector<std::string> lines;
    for (const std::string& line : kv::events::Log()) {
      if (line.rfind("open ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  int32_t ProjectItems() {
    int32_t count = 0;
    QVDictCountAtPath(project_, 0, &count, "children", 0);
    return count;
  }
  std::string output_;
};

constexpr const char* kExportScript =
    "[{\"press\": \"chooseTargetScript\"}, {\"press\": \"exportButton\"}]";
constexpr const char* kExportWithMovie =
    "[{\"press\": \"chooseTargetScript\"}, {\"press\": \"chooseFileOut\"}, "
    "{\"press\": \"exportButton\"}]";

// Without a base movie the script is exactly one call whose first argument decodes to the host's
// XML of the sequence and whose second is empty; nothing is imported.
TEST_F(ZephronTest, ScriptWithoutMovieCarriesTheHostsXML) {
  InstallCompositor();
  const int32_t items = ProjectItems();
  ASSERT_EQ(Send("[\"Cut.zph\"]", kExportScript), 0);
  const std::string script = kvtest::ReadFile(output_ + "/Cut.zph");
  const std::string xml = HostXML();
  EXPECT_EQ(script, "SetKVAXML(\"" + PercentEscapeAll(xml) + "\", \"\");");
  const std::string prefix = "SetKVAXML(\"";
  const std::size_t end = script.find('"', prefix.size());
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(Unescape(script.substr(prefix.size(), end - prefix.size())), xml);
  EXPECT_EQ(ProjectItems(), items);
  EXPECT_EQ(kv::host::UndoStepCount(), 1u);
}

// The paths typed into the fields end in ".txt": the script is written as "Cut.zph" and the
// movie rendered, imported and named in the script under one path, "base.mov"; from a browser
// it is not edited into the sequence.
TEST_F(ZephronTest, BaseMovieHasOnePathForRenderImportAndScript) {
  InstallCompositor();
  const int32_t items = ProjectItems();
  const std::string typed =
      "[{\"press\": \"chooseTargetScript\"}, {\"press\": \"chooseFileOut\"}, "
      "{\"type\": \"scriptPath\", \"text\": \"" +
      output_ +
      "/Cut.txt\"}, "
      "{\"type\": \"fileOutPath\", \"text\": \"" +
      output_ +
      "/base.txt\"}, "
      "{\"press\": \"exportButton\"}]";
  ASSERT_EQ(Send("[\"other.zph\", \"other.mov\"]", typed), 0);
  EXPECT_FALSE(fs::exists(output_ + "/other.zph"));
  EXPECT_FALSE(fs::exists(output_ + "/other.mov"));
  const std::string movie = output_ + "/base.mov";
  EXPECT_TRUE(fs::is_regular_file(movie));
  EXPECT_FALSE(fs::exists(output_ + "/base.txt"));
  const std::string script = kvtest::ReadFile(output_ + "/Cut.zph");
  const std::string tail = "\", \"" + EscapedFileURL(movie) + "\");";
  ASSERT_GE(script.size(), tail.size());
  EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
  EXPECT_EQ(ProjectItems(), items + 1);
  QVRef<QVDictInt> clip = Item("base.mov");
  EXPECT_EQ(QVClipGetTrackCount(Item("Cut").get(), kQVTrackVideo), 1);
  const kv_test::ShellRun streams = kv_test::RunShell(
      "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + movie + "'");
  ASSERT_EQ(streams.status, 0) << "ffprobe is required (scripts/setup installs it)";
  EXPECT_EQ(streams.output, "video\n");
}

// A script that cannot be written is answered, nothing is left and nothing is opened.
TEST_F(ZephronTest, FailedScriptWriteAnswersAndOpensNothing) {
  InstallCompositor();
  const int32_t result = Send("[\"missing/Cut.zph\"]", kExportScript);
  EXPECT_NE(result, kQVNoErr);
  EXPECT_NE(result, kQVErrCancelled);
  EXPECT_FALSE(fs::exists(output_ + "/missing"));
  EXPECT_TRUE(Opened().empty());
  EXPECT_EQ(kv::host::UndoStepCount(), 0u);
}

// A folder the user cannot write: the file the hand-off could not write, the script or the base
// movie rendered before it, is named under the host's text with the system's reason, in the
// one alert of the run.
struct LockedFolderCase {
  const char* name;
  const char* presses;
  const char* refused;  // the file named
};
const LockedFolderCase kLockedFolderCases[] = {
    {"Script", kExportScript, "Cut.zph"},
    {"BaseMovie", kExportWithMovie, "base.mov"},
};

class ZephronLockedFolder : public ZephronTest,
                            public ::testing::WithParamInterface<LockedFolderCase> {};

TEST_P(ZephronLockedFolder, NamesTheFileAndTheSystemsReason) {
  const LockedFolderCase& c = GetParam();
  const std::string expected = std::string(kv::host::ErrorText(kQVErrFileAccess)) + "\n\"" +
                               output_ + "/" + c.refused + "\": Permission denied";
  const kv_test::ChildAnswer a = kv_test::RunWithoutWriteRights(output_, root_, [&] {
    const std::size_t before = kv::host::Alerts().size();
    const int32_t result = Send("[\"Cut.zph\", \"base.mov\"]", c.presses);
    const auto& alerts = kv::host::Alerts();
    if (alerts.size() != before + 1 || alerts.back().text != expected) return -1;
    // The alert is the run's own: the command shows no second one.
    return ZephronShowedOwnAlert() ? result : -2;
  });
  ASSERT_TRUE(a.ran);
  EXPECT_EQ(a.value, kQVErrFileAccess) << "-1: not the one alert expected; -2: not told";
  EXPECT_FALSE(fs::exists(output_ + "/Cut.zph"));
}

INSTANTIATE_TEST_SUITE_P(Zephron, ZephronLockedFolder, ::testing::ValuesIn(kLockedFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZephronTest, WrittenScriptIsOpenedWithTheCompositor) {
  InstallCompositor();
  ASSERT_EQ(Send("[\"Cut.zph\"]", kExportScript), 0);
  EXPECT_EQ(Opened(), std::vector<std::string>{"open " + output_ +
                                               "/Cut.zph with application zephron -> yes"});
}

// Without the compositor the launch box, ticked in the layout, is disabled and launches nothing:
// the export is done, with its script, and nothing is asked to open it.
TEST_F(ZephronTest, DisabledLaunchBoxOpensNothingAndTheExportStands) {
  ASSERT_FALSE(IsZephronInstalled());
  const std::size_t alerts = kv::host::Alerts().size();
  ASSERT_EQ(Send("[\"Cut.zph\"]", kExportScript), kQVNoErr);
  EXPECT_EQ(kvtest::ReadFile(output_ + "/Cut.zph").rfind("SetKVAXML(\"%3C%3Fxml", 0), 0u);
  EXPECT_TRUE(Opened().empty());
  EXPECT_EQ(kv::host::Alerts().size(), alerts);
  EXPECT_FALSE(ZephronShowedOwnAlert());
  EXPECT_EQ(kv::host::UndoStepCount(), 1u);
}

// Without the compositor the launch box is disabled; with it, enabled.
TEST_F(ZephronTest, LaunchBoxFollowsTheCompositorsPresence) {
  QVZephronExportController* c = QVZephronExportController::sharedInstance();
  ASSERT_NE(c, nullptr);
  kv::panels::View* box = kv::panels::FindControl(c->window(), "_launchZephron");
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->enabled);
  ShutdownZephron();
  fs::create_directories(root_ + "/usr/bin");
  kvtest::WriteFile(root_ + "/usr/bin/zephron", "");
  EXPECT_TRUE(IsZephronInstalled());
  c = QVZephronExportController::sharedInstance();
  box = kv::panels::FindControl(c->window(), "_launchZephron");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->enabled);
}

// A cancel answers 54 (which the host's error alert does not show) also after a failed export.
TEST_F(ZephronTest, CancelAnswersCancelledEveryRun) {
  EXPECT_NE(Send("[\"missing/Cut.zph\"]", kExportScript), kQVNoErr);
  EXPECT_EQ(Send("[]", "[{\"press\": \"cancel\"}]"), kQVErrCancelled);
  EXPECT_EQ(Send("[]", "[]"), kQVErrCancelled);
  EXPECT_TRUE(fs::is_empty(output_));
}

// Each run starts from the prompts: an earlier run's choices do not carry over.
TEST_F(ZephronTest, EveryRunStartsFromThePrompts) {
  InstallCompositor();
  ASSERT_EQ(Send("[\"Cut.zph\", \"base.mov\"]", kExportWithMovie), 0);
  QVZephronExportController* c = QVZephronExportController::sharedInstance();
  EXPECT_FALSE(c->scriptSet());
  EXPECT_FALSE(c->fileOutSet());
  EXPECT_EQ(c->exportDict(), nullptr);
  kv::panels::View* button = kv::panels::FindControl(c->window(), "exportButton");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->enabled);
}

// Under every failure a run can meet (a host allocation, a full disk), the export either
// succeeds or answers an error that is no cancel, and leaves no script, no partial file and no
// live host block behind.
TEST_F(ZephronTest, FailuresLeaveNoScriptBehind) {
  InstallCompositor();
  int32_t answer = 0;
  QVDictInt* cut = nullptr;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    LoadPanelScript("[\"Cut.zph\"]", kExportScript);
    cut = kv::host::FindItemByName(project_, "Cut");
  };
  sweep.body = [&] {
    answer = SendToZephron(cut);
    return answer == kQVNoErr;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (!run.ok) {
      EXPECT_NE(answer, kQVErrCancelled) << run.fault->name << " " << run.n;
    }
  };
  sweep.cleanup = [&] {
    QVMemoryPtrRelease(cut);
    cut = nullptr;
    std::error_code ec;
    fs::remove(output_ + "/Cut.zph", ec);
  };
  sweep.no_new_files = {output_};
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep), 1u);
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::DiskFullAfter(256), sweep), 1u);
}

// A write refused for the disk's sake anywhere in the run, in the base movie or the script: the
// one alert of the run gives the host's text for the cause and names the file refused with the
// system's reason, for the kavanta program's failure line to repeat.
class ZephronRefusedDisk : public ZephronTest,
                           public ::testing::WithParamInterface<kv_test::DiskRefusal> {};

TEST_P(ZephronRefusedDisk, NamesTheFileRefusedInTheOneAlert) {
  const kv_test::DiskRefusal& c = GetParam();
  InstallCompositor();
  int32_t answer = 0;
  std::size_t alerts = 0;
  QVDictInt* cut = nullptr;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    LoadPanelScript("[\"Cut.zph\", \"base.mov\"]", kExportWithMovie);
    cut = kv::host::FindItemByName(project_, "Cut");
    alerts = kv::host::Alerts().size();
  };
  sweep.body = [&] {
    answer = SendToZephron(cut);
    return answer == kQVNoErr;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (run.ok) return;
    EXPECT_EQ(answer, c.code) << run.n;
    ASSERT_EQ(kv::host::Alerts().size(), alerts + 1) << run.n;
    const std::string& text = kv::host::Alerts().back().text;
    EXPECT_TRUE(text == c.AlertNaming(output_ + "/base.mov") ||
                text == c.AlertNaming(output_ + "/Cut.zph"))
        << run.n << ": " << text;
    EXPECT_TRUE(ZephronShowedOwnAlert()) << run.n;
  };
  sweep.cleanup = [&] {
    QVMemoryPtrRelease(cut);
    cut = nullptr;
    for (const char* name : {"/Cut.zph", "/base.mov"}) {
      std::error_code ec;
      fs::remove(output_ + name, ec);
    }
  };
  // The clean run's movie stays in the project until it closes, where the fixture counts the
  // blocks left.
  sweep.check_leaks = false;
  EXPECT_GT(kv_test::RunFaultSweep(c.fault(4096), sweep), 1u);
}

INSTANTIATE_TEST_SUITE_P(Zephron, ZephronRefusedDisk, ::testing::ValuesIn(kv_test::kDiskRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
