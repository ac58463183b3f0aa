// Every run that failed ends with status 1 and writes nothing --save names, whatever command
// failed: a host command (the film-database bundle's "Locate Telvira" whose launch fails, or
// whose export is not loaded), a command a window's script sends (the effect editor's saves into
// a folder that cannot be written, judged once the window has played), and --save itself into
// such a folder, which names the file and the system's reason.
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

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

class FailedRuns : public kv_test::ProgramScratchTest {
 protected:
  // The program run with its standard error apart.
  kv_test::SplitOutcome Run(const std::string& args) {
    return kv_test::RunProgramApart(args, scratch_ + "/stderr.txt");
  }

  // The program run by a user who may not write the folder `locked` (made here): the superuser
  // runs it as the user nobody, with the scratch folder open to that user and the host's root
  // (scratch/root) its own to write; anyone else has `locked` made read-only for the run.
  kv_test::SplitOutcome RunWithoutWriteRights(const std::string& locked, const std::string& args) {
    fs::create_directories(locked);
    fs::create_directories(scratch_ + "/root");
    const bool superuser = ::geteuid() == 0;
    std::string prefix;
    if (superuser) {
      ::chmod(scratch_.c_str(), 0755);
      ::chmod((scratch_ + "/root").c_str(), 0777);
      ::chmod(locked.c_str(), 0755);
      prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    } else {
      ::chmod(locked.c_str(), 0555);
    }
    const kv_test::ShellRun run =
        kv_test::RunShell(prefix + KV_KAVANTA_PROGRAM + " " + args + " 2>" + scratch_ + "/err");
    ::chmod(locked.c_str(), 0755);
    kv_test::SplitOutcome o;
    o.status = run.status;
    o.out = run.output;
    o.err = kvtest::ReadFile(scratch_ + "/err");
    return o;
  }
};

// --- host commands -------------------------------------------------------------------------

struct HostCase {
  const char* name;
  const char* script;  // the user script's text; "" for none
  bool bundle;         // the film-database bundle is loaded
  int status;
  const char* err;  // on standard error ("" nothing)
  const char* out;  // the command's last line on standard output
};

class HostCommandRuns : public FailedRuns, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostCommandRuns, AreJudgedAsMenuCommandsAre) {
  const HostCase& c = GetParam();
  if (c.bundle) CopyBundleAndProject(KV_BUNDLE_DIR "/Telvira.bundle");
  fs::create_directories(scratch_ + "/bundles");
  fs::copy(KV_EXAMPLES_DIR "/telvira-demo.kvproj", scratch_ + "/telvira.kvproj");
  std::string args = "--root " + Quoted(scratch_ + "/root") + " --bundles " +
                     Quoted(scratch_ + "/bundles") + " --project " +
                     Quoted(scratch_ + "/telvira.kvproj") +
                     " --command 'Locate Telvira' --command 'Locate Telvira' --fixed-time 0" +
                     " --save " + Quoted(scratch_ + "/saved.kvproj");
  if (*c.script != '\0') {
    kvtest::WriteFile(scratch_ + "/user.json", c.script);
    args += " --script " + Quoted(scratch_ + "/user.json");
  }
  const kv_test::SplitOutcome o = Run(args);
  EXPECT_EQ(o.status, c.status) << o.out << o.err;
  EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
  if (*c.err != '\0') {
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  } else {
    EXPECT_EQ(o.err, "");
  }
  // A failed command ends the run there, with nothing saved; any other run goes on and saves.
  const auto runs = [&] {
    std::size_t n = 0;
    for (std::size_t at = o.out.find("host command Locate Telvira runs"); at != std::string::npos;
         at = o.out.find("host command Locate Telvira runs", at + 1)) {
      ++n;
    }
    return n;
  }();
  EXPECT_EQ(runs, c.status == 0 ? 2u : 1u) << o.out;
  EXPECT_EQ(fs::exists(scratch_ + "/saved.kvproj"), c.status == 0);
  if (c.status != 0) {
    EXPECT_NE(o.err.find("saved.kvproj: not saved: the run failed"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find(": done"), std::string::npos) << o.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostCommandRuns,
    ::testing::Values(
        // The critical alert of a launch that failed is an error alert over nothing made.
        HostCase{"launch_fails", R"({"peers": {"Telvira": {"running": false, "launch": "fail"}}})",
                 true, 1,
                 "kavanta: host command \"Locate Telvira\" failed: Unable to launch the Telvira "
                 "application\n",
                 "GetTelviraTarget answered none"},
        HostCase{"too_old", R"({"peers": {"Telvira": {"running": true, "version": "2.5"}}})", true,
                 1,
                 "kavanta: host command \"Locate Telvira\" failed: A newer version of Telvira is "
                 "required.\n",
                 "GetTelviraTarget answered none"},
        // Without the bundle there is no export to call.
        HostCase{"export_missing", "", false, 1,
                 "kavanta: host command \"Locate Telvira\" failed: GetTelviraTarget is not "
                 "exported by a loaded bundle\n",
                 "GetTelviraTarget is not exported by a loaded bundle"},
        // No target and no alert: the user cancelled the search.
        HostCase{"search_cancelled",
                 R"({"peers": {"Telvira": {"running": false, "path": "Elsewhere/Telvira.app"}},
                     "files": [null, null]})",
                 true, 0, "", "host command \"Locate Telvira\": cancelled"},
        HostCase{"found", R"({"peers": {"Telvira": {"running": true}}})", true, 0, "",
                 "host command \"Locate Telvira\": done"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- window commands -----------------------------------------------------------------------

// The effect editor's two saves into a folder that cannot be written: each shows its error
// alert, and the run of the command that opened the editor fails once its window has played.
TEST_F(FailedRuns, AWindowCommandWhoseSaveFailedFailsTheRun) {
  CopyBundleAndProject(KV_BUNDLE_DIR "/Wendle.bundle", KV_EXAMPLES_DIR "/effect-demo.kvproj");
  const std::string output = scratch_ + "/root/output";
  const kv_test::SplitOutcome o = RunWithoutWriteRights(
      output, "--root " + Quoted(scratch_ + "/root") + " --bundles " +
                  Quoted(scratch_ + "/bundles") + " --project " +
                  Quoted(scratch_ + "/effect-demo.kvproj") + " --command 9023 --script " +
                  Quoted(KV_EXAMPLES_DIR "/effect-demo-user.json") + " --fixed-time 0 --save " +
                  Quoted(scratch_ + "/root/saved.kvproj"));
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_NE(o.err.find("kavanta: command 9023 failed: window command 8003: The file could not "
                       "be written."),
            std::string::npos)
      << o.err;
  // Both saves were tried, each told; the command is not "done" and the project not saved.
  EXPECT_NE(o.out.find("window document: command 8003 answered 0"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("E window document: command 8005 failed: "), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("command 9023: done"), std::string::npos) << o.out;
  EXPECT_FALSE(fs::exists(scratch_ + "/root/saved.kvproj"));
  EXPECT_TRUE(fs::is_empty(output));
}

// --- --save ----------------------------------------------------------------------------------

TEST_F(FailedRuns, ASaveIntoAFolderThatCannotBeWrittenNamesTheFileAndTheReason) {
  CopyBundleAndProject(KV_PROBE_BUNDLE, KV_TEST_DATA "/kavanta/probe.kvproj");
  const std::string locked = scratch_ + "/locked";
  const std::string target = locked + "/out.kvproj";
  const kv_test::SplitOutcome o = RunWithoutWriteRights(
      locked, "--root " + Quoted(scratch_ + "/root") + " --bundles " +
                  Quoted(scratch_ + "/bundles") + " --project " +
                  Quoted(scratch_ + "/probe.kvproj") + " --fixed-time 0 --save " + Quoted(target));
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_NE(o.err.find("kavanta: " + target +
                       ": cannot save the project: error 22 (The file could not be written. The "
                       "disk or its folder may be locked.): Permission denied\n"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(fs::is_empty(locked));
}

// --- the host's own folders -----------------------------------------------------------------

// A host that could not start, or could not write its preferences at the end, named no folder
// or file, nor the system's reason ("the host could not start: error 22"). Each failure names
// what was at fault, as a failed save does, and the run fails.
struct HostFolderCase {
  const char* name;
  const char* locked;  // the folder the user may not write, under the host's root
  bool unreadable_prefs;
  const char* err;  // on standard error: after "kavanta: ROOT"; USER stands for the user's id
};

class HostFolderRuns : public FailedRuns, public ::testing::WithParamInterface<HostFolderCase> {};

TEST_P(HostFolderRuns, NameTheFolderOrFileAndTheReason) {
  const HostFolderCase& c = GetParam();
  const std::string root = scratch_ + "/root";
  fs::create_directories(scratch_ + "/bundles");
  fs::create_directories(root);
  if (c.unreadable_prefs) {
    kvtest::WriteFile(root + "/prefs", "{}");
    // The superuser's file that nobody may read; else the user's own made unreadable.
    ::chmod((root + "/prefs").c_str(), ::geteuid() == 0 ? 0600 : 0);
  }
  const kv_test::SplitOutcome o =
      RunWithoutWriteRights(root + c.locked, "--root " + Quoted(root) + " --bundles " +
                                                 Quoted(scratch_ + "/bundles") + " --list");
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  std::string expected = std::string("kavanta: ") + root + c.err;
  const std::string user = std::to_string(::geteuid() == 0 ? 65534 : ::geteuid());
  if (const std::size_t at = expected.find("USER"); at != std::string::npos) {
    expected.replace(at, 4, user);
  }
  EXPECT_NE(o.err.find(expected), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostFolderRuns,
    ::testing::Values(
        HostFolderCase{"TemporaryFolder", "/tmp", false,
                       "/tmp/USER: the host could not start: error 22 (The file could not be "
                       "written. The disk or its folder may be locked.): Permission denied\n"},
        HostFolderCase{"Root", "", false,
                       "/tmp: the host could not start: error 22 (The file could not be written. "
                       "The disk or its folder may be locked.): Permission denied\n"},
        // A folder where the preferences file belongs is never written over.
        HostFolderCase{"PreferencesFolder", "/prefs", false,
                       "/prefs: cannot write the preferences: error 1 (The operation could not be "
                       "completed.): not a regular file\n"},
        HostFolderCase{"UnreadablePreferences", "/unused", true,
                       "/prefs: cannot write the preferences: error 47 (A required argument is "
                       "missing or not valid.): the file was not used at the start and is kept "
                       "as it is: cannot be read: Permission denied\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
