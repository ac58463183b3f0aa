// The kavanta program running the import demo of examples/run-demo: the
// example list imported with the example user script, the sequence it made
// printed, nothing left alive.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/edl_plugin/hc_host_fixture.h"

namespace {

namespace fs = std::filesystem;

// Collects what one run of the program gave back. The status stays -1 when the pipe cannot be
// opened or when the child did not exit normally. The output holds standard output and standard
// error together.
struct Outcome {
  int status = -1;
  std::string output;
};

// Runs the kavanta program through the shell with args appended unquoted, so the shell splits and
// quotes them. "2>&1" merges standard error into the pipe, so the checks below also see alerts.
// Reading stops when fread returns 0, and only then is the pipe closed. The exit code is taken
// only if WIFEXITED holds; a child killed by a signal leaves -1.
Outcome RunProgram(const std::string& args) {
  Outcome o;
  const std::string command = std::string(KV_KAVANTA_PROGRAM) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return o;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) o.output.append(buffer, n);
  const int raw = pclose(pipe);
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return o;
}

TEST(ImportDemoTest, TheExampleListImportsIntoTheImportBin) {
  const std::string dir = hctest::MakeScratchDir();
  ASSERT_FALSE(dir.empty());
  fs::create_directories(dir + "/bundles");
  fs::copy(KV_BUNDLE_DIR "/Merrowby.bundle", dir + "/bundles/Merrowby.bundle",
           fs::copy_options::recursive);
  fs::create_directories(dir + "/root/output");
  fs::copy_file(KV_EXAMPLES_DIR "/edl-import-demo.edl", dir + "/root/output/edl-import-demo.edl");
  // Read before the run, so the comparison at the end shows whether the program wrote to its copy
  // of the list.
  const std::string list = hctest::ReadFile(KV_EXAMPLES_DIR "/edl-import-demo.edl");

  const Outcome o = RunProgram("--root " + dir + "/root --bundles " + dir +
                               "/bundles --project " KV_EXAMPLES_DIR
                               "/edl-demo.kvproj --command 'Import Edit Decision List...' "
                               "--script " KV_EXAMPLES_DIR
                               "/edl-import-user.json --no-save --fixed-time 0 --list");
  EXPECT_EQ(o.status, 0) << o.output;
  // Each line only has to appear somewhere in the output; neither their order nor what lies
  // between them is checked.
  for (const char* line : {
           "command 9050 answered 0",
           "import bin sequence \"HARBOUR ROUGH CUT\"",
           "V1.1 clip \"Interview\" [0, 120) in 15 out 135 link",
           "transition \"Cross Dissolve\" [180, 210)",
           "clip \"Gulls 2\" [300, 420) in 30 out 150 speed 0.5",
           "A2.1 clip \"Interview\" [0, 120) in 15 out 135 link",
           "import bin master clip \"Harbour\"",
       }) {
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  }
  EXPECT_EQ(o.output.find("alert"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
  // The list file is read, never written.
  EXPECT_EQ(hctest::ReadFile(dir + "/root/output/edl-import-demo.edl"), list);
  // The error_code overload keeps a failed removal from throwing at the end of an otherwise
  // passing test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
