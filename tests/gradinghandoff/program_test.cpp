// HuvelaExport through the kavanta program with the simulated Huvela: the enable test and the
// run as one table, the hand-off of a sequence with a scripted user (one private file in the
// per-user temporary folder and the open-documents event naming it), an
// empty project name, a cancelled dialog, and fifty taken names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

namespace fs = std::filesystem;

class HuvelaProgram : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    CopyBundleAndProject(KV_BUNDLE_DIR "/HuvelaExport.bundle", KV_TEST_DATA "/appsintegration");
    temp_ = scratch_ + "/root/tmp/" + std::to_string(::getuid());
  }
  kv_test::Outcome Run(const std::string& args, const std::string& script = "") {
    std::string scriptArg;
    if (!script.empty()) {
      kvtest::WriteFile(scratch_ + "/user.json", script);
      scriptArg = " --script '" + scratch_ + "/user.json'";
    }
    return kv_test::RunProgram(
        "--bundles '" + scratch_ + "/bundles' --root '" + scratch_ + "/root' --project '" +
        scratch_ + "/project/handoff.kvproj' --no-save --fixed-time 0 " + args + scriptArg);
  }
  bool Has(const kv_test::Outcome& o, const std::string& text) {
    return o.output.find(text) != std::string::npos;
  }
  std::string temp_;
};

struct CommandCase {
  const char* name;
  const char* options;
  const char* expected;  // a line the run prints
  bool wrote;            // a file in the temporary folder
};
const CommandCase kCommandCases[] = {
    {"SequenceWithHuvelaInstalled", "--huvela installed --select Cut", "command 11811: done", true},
    {"SequenceWithHuvelaRunning", "--huvela running --select Cut", "command 11811: done", true},
    // The command is defined, but disabled.
    {"HuvelaNotInstalled", "--select Cut", "command 11811 is not enabled", false},
    {"ClipSelected", "--huvela installed --select Harbour", "command 11811 is not enabled", false},
    // A clip viewer in front (kind 2) is not a place the export starts from; a sequence viewer
    // (kind 3) is.
    {"ClipViewerInFront", "--huvela installed --viewer Harbour", "command 11811 is not enabled",
     false},
    {"SequenceViewerInFront", "--huvela installed --viewer Cut", "command 11811: done", true},
    {"NothingSelected", "--huvela installed --browse", "command 11811 is not enabled", false},
    // The application cannot be launched: the file is written and named in an error alert.
    {"LaunchFails", "--huvela launch-fails --select Cut",
     "kavanta: command 11811 failed: The application Huvela could not be opened.", true},
};

class HuvelaCommand : public HuvelaProgram, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(HuvelaCommand, Answers) {
  const CommandCase& c = GetParam();
  const kv_test::Outcome o = Run(std::string(c.options) + " --command 11811");
  EXPECT_TRUE(Has(o, c.expected)) << o.output;
  EXPECT_EQ(fs::exists(temp_ + "/HVKVAXML0-1.xml"), c.wrote) << o.output;
}

INSTANTIATE_TEST_SUITE_P(EnableAndRun, HuvelaCommand, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HuvelaProgram, CommandIsDefinedWithoutHuvela) {
  const kv_test::Outcome o = Run("--list");
  EXPECT_TRUE(Has(o, "command 11811 \"Send Sequence to Huvela...\" [tools]")) << o.output;
}

TEST_F(HuvelaProgram, HandOffWritesOnePrivateFileAndOpensItInHuvela) {
  const kv_test::Outcome o = Run("--huvela installed --select Cut --select Split --command 11811",
                                 R"({"dialogs": {"8100": [
                                       {"type": "projectName", "text": "Grade & Co"},
                                       {"choose": "renderFormat", "item": 2},
                                       {"press": "okButton"}]}})");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string path = temp_ + "/HVKVAXML0-1.xml";
  ASSERT_TRUE(fs::exists(path)) << o.output;
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(temp_)) ++files;
  EXPECT_EQ(files, 1u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string xml = kvtest::ReadFile(path);
  EXPECT_NE(xml.find("<!DOCTYPE hvkvaml>"), std::string::npos);
  EXPECT_NE(xml.find("<projectname>Grade &amp; Co</projectname>"), std::string::npos);
  EXPECT_NE(xml.find("<sourceprojectname>Hand-off</sourceprojectname>"), std::string::npos);
  // Only the first of the selected sequences goes.
  EXPECT_NE(xml.find("Cut"), std::string::npos);
  EXPECT_EQ(xml.find(">Split<"), std::string::npos);
  EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
  EXPECT_TRUE(Has(o, "Huvela got tevt/odoc " + path)) << o.output;
}

TEST_F(HuvelaProgram, EmptyProjectNameExportsTheSequenceName) {
  const kv_test::Outcome o = Run("--huvela installed --select Cut --command 11811",
                                 R"({"dialogs": {"8100": [
                                       {"type": "projectName", "text": ""},
                                       {"press": "okButton"}]}})");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(kvtest::ReadFile(temp_ + "/HVKVAXML0-1.xml").find("<projectname>Cut</projectname>"),
            std::string::npos);
}

TEST_F(HuvelaProgram, CancelledDialogWritesNothing) {
  const kv_test::Outcome o = Run("--huvela installed --select Cut --command 11811",
                                 R"({"dialogs": {"8100": [{"press": "cancelButton"}]}})");
  EXPECT_TRUE(Has(o, "command 11811: cancelled")) << o.output;
  EXPECT_FALSE(fs::exists(temp_ + "/HVKVAXML0-1.xml"));
  EXPECT_FALSE(Has(o, "Huvela got"));
}

// The file the user can still open by hand is named in the alert; the run fails.
TEST_F(HuvelaProgram, ALaunchThatFailsNamesTheWrittenFileAndFailsTheRun) {
  const kv_test::Outcome o = Run("--huvela launch-fails --select Cut --command 11811");
  EXPECT_EQ(o.status, 1) << o.output;
  const std::string path = temp_ + "/HVKVAXML0-1.xml";
  EXPECT_TRUE(Has(o,
                  "  alert [error] The application Huvela could not be opened. The sequence's "
                  "XML file was written to " +
                      path + ". -> OK\n  command 11811 answered 1\n"))
      << o.output;
  // Its own alert, and not the host's for the answer besides.
  EXPECT_FALSE(Has(o, "The operation could not be completed.")) << o.output;
  EXPECT_NE(kvtest::ReadFile(path).find("<!DOCTYPE hvkvaml>"), std::string::npos);
  EXPECT_FALSE(Has(o, "Huvela got"));
}

TEST_F(HuvelaProgram, FiftyTakenNamesAnswerOne) {
  fs::create_directories(temp_);
  fs::permissions(temp_, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(scratch_ + "/root/tmp",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  for (int i = 1; i <= 50; ++i) {
    kvtest::WriteFile(temp_ + "/HVKVAXML0-" + std::to_string(i) + ".xml", "taken");
  }
  const kv_test::Outcome o = Run("--huvela installed --select Cut --command 11811");
  // The host's own alert for the answer follows the command.
  EXPECT_TRUE(Has(o,
                  "command 11811 answered 1\n  alert [error] The operation could not be "
                  "completed. -> OK\nkavanta: command 11811 failed with 1"))
      << o.output;
  EXPECT_FALSE(Has(o, "Huvela got"));
  EXPECT_EQ(kvtest::ReadFile(temp_ + "/HVKVAXML0-1.xml"), "taken");
}

}  // namespace
