// Runs of the kavanta program that import a one-event list ("A" or "B", on reels R001 and R002)
// into a project and save it, with the list bundle, in a scratch folder of the test's own.
#ifndef KAVANTA_TESTS_PLATFORM_KAVANTA_ITEMS_LIST_IMPORT_RUNS_H
#define KAVANTA_TESTS_PLATFORM_KAVANTA_ITEMS_LIST_IMPORT_RUNS_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch_folder.h"

namespace kvtest {

class ListImportRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    kv_test::CopyInto(bundles_, KV_BUNDLE_DIR "/Merrowby.bundle");
    std::filesystem::create_directories(root_ + "/output");
    for (const char* name : {"A", "B"}) {
      WriteFile(root_ + "/output/" + name + ".edl",
                std::string("TITLE: LIST ") + name +
                    "\r\nFCM: NON-DROP FRAME\r\n"
                    "001  R00" +
                    (name[0] == 'A' ? "1" : "2") +
                    "     V     C        01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00\r\n");
    }
  }
  static std::string Quoted(const std::string& s) { return "'" + s + "'"; }
  // The list imported into the project at `project` and the project saved to `save`, with
  // `environment` (NAME=value ...) set; ended by `timeout` should it wait for good, so that a hang
  // fails the test.
  kv_test::Outcome Import(const std::string& list, const std::string& project,
                          const std::string& save, const std::string& environment = "") {
    WriteFile(scratch_ + "/import.json",
              "{\"dialogs\": {\"1001\": [{\"choose\": \"template\", \"item\": \"DV NTSC 48 "
              "kHz\"}, {\"press\": \"ok\"}]}, \"files\": [\"" +
                  list + ".edl\"]}");
    return kv_test::RunShell(
        environment + " timeout 60 " KV_KAVANTA_PROGRAM " --root " + Quoted(root_) + " --bundles " +
        Quoted(bundles_) + " --project " + Quoted(project) +
        " --command 'Import Edit Decision List...' --script " + Quoted(scratch_ + "/import.json") +
        " --fixed-time 0 --save " + Quoted(save) + " 2>&1");
  }
  kv_test::Outcome List(const std::string& project) {
    return kv_test::RunProgram("--root " + Quoted(root_) + " --bundles " + Quoted(bundles_) +
                               " --project " + Quoted(project) + " --list");
  }

  kv_test::ScratchFolder folder_;
  const std::string scratch_ = folder_.path();
  const std::string bundles_ = scratch_ + "/bundles";
  const std::string root_ = scratch_ + "/root";
};

}  // namespace kvtest

#endif  // KAVANTA_TESTS_PLATFORM_KAVANTA_ITEMS_LIST_IMPORT_RUNS_H
