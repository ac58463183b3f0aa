// A scratch root for runs of the kavanta program that import lists: the bundle and an empty
// project that lists are imported into, each import saved as a project of its own that a later
// run opens again.
#ifndef KAVANTA_TESTS_EDL_PLUGIN_IMPORT_INTO_EMPTY_PROJECT_FIXTURE_H
#define KAVANTA_TESTS_EDL_PLUGIN_IMPORT_INTO_EMPTY_PROJECT_FIXTURE_H

#include <string>

#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace merrowby_test {

inline constexpr const char* kEmptyImportProject = R"({"format": "kavanta project", "version": 1,
 "project": {"t": 0, "dict": {"name": {"t": 31, "v": "Imports"}, "subtype": {"t": 1, "v": 3},
  "children": {"t": 0, "list": []}}}})";

class ImportIntoEmptyProjectTest : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    ProgramScratchTest::SetUp();
    CopyBundleAndProject(KV_BUNDLE_DIR "/Merrowby.bundle");
    WriteFile(scratch_ + "/empty.kvproj", kEmptyImportProject);
  }

  std::string Common() const {
    return "--root " + scratch_ + "/root --bundles " + scratch_ + "/bundles --fixed-time 0 ";
  }

  // Imports a list of the output folder with a template into a saved
  // project (none for no save); the run.
  kv_test::Outcome ImportRun(const std::string& list, const std::string& preset,
                             const std::string& saved) {
    WriteFile(scratch_ + "/import.json",
              R"({"dialogs": {"1001": [{"choose": "template", "item": ")" + preset +
                  R"("}, {"press": "ok"}]}, "files": [")" + list + R"("]})");
    return kv_test::RunProgram(
        Common() + "--project " + scratch_ +
        "/empty.kvproj --browse --command 'Import Edit Decision List...' --script " + scratch_ +
        "/import.json " + (saved.empty() ? "--no-save" : "--save " + scratch_ + "/" + saved) +
        " --list");
  }

  // The same, which must succeed; the run's output.
  std::string Import(const std::string& list, const std::string& preset, const std::string& saved) {
    const kv_test::Outcome o = ImportRun(list, preset, saved);
    EXPECT_EQ(o.status, 0) << o.output;
    return o.output;
  }
};

}  // namespace merrowby_test

#endif  // KAVANTA_TESTS_EDL_PLUGIN_IMPORT_INTO_EMPTY_PROJECT_FIXTURE_H
