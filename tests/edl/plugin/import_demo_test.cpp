// The kavanta program running the import demo of examples/run-demo: the
// example list imported with the example user script, the sequence it made
// printed, nothing left alive.
#include <filesystem>
#include <string>

#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

namespace fs = std::filesystem;

using kv_test::Outcome;
using kv_test::RunProgram;

// The fixture's scratch_ directory holds the root and bundles directories that the program run
// below is pointed at.
class ImportDemoTest : public kv_test::ProgramScratchTest {};

TEST_F(ImportDemoTest, TheExampleListImportsIntoTheImportBin) {
  const std::string& dir = scratch_;
  CopyBundleAndProject(KV_BUNDLE_DIR "/Merrowby.bundle");
  // The program imports a copy placed under root/output, and the example's own text is kept in
  // list so the copy can be compared with it after the run.
  kv_test::CopyInto(dir + "/root/output", KV_EXAMPLES_DIR "/edl-import-demo.edl");
  const std::string list = merrowby_test::ReadFile(KV_EXAMPLES_DIR "/edl-import-demo.edl");

  // The run is driven by the example user script, and --list prints the contents that the
  // expectations below search.
  const Outcome o = RunProgram("--root " + dir + "/root --bundles " + dir +
                               "/bundles --project " KV_EXAMPLES_DIR
                               "/edl-demo.kvproj --command 'Import Edit Decision List...' "
                               "--script " KV_EXAMPLES_DIR
                               "/edl-import-user.json --no-save --fixed-time 0 --list");
  EXPECT_EQ(o.status, 0) << o.output;
  // Each line is looked for as a substring anywhere in the output, so the order of these lines is
  // not checked.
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
  // No alert may appear in the output, and no block may be reported still live.
  EXPECT_EQ(o.output.find("alert"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
  // The list file is read, never written.
  EXPECT_EQ(merrowby_test::ReadFile(dir + "/root/output/edl-import-demo.edl"), list);
}

}  // namespace
