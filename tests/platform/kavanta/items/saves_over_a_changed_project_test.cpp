// A save never replaces a project file that changed on disk since the run read it: runs that save
// one project at once take turns, and the later one fails naming the project rather than drop
// the other's work. A file this run wrote itself, or another file, saves as before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

std::string QuotedPath(const std::string& s) { return "'" + s + "'"; }

ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class ProjectSaves : public kvtest::HostTest {};

TEST_F(ProjectSaves, RefuseAFileAnotherRunReplacedSinceItWasRead) {
  const std::string path = root_ + "/p.kvproj";
  fs::copy_file(KV_TEST_DATA "/kavanta/probe.kvproj", path);
  QVDictInt* project = nullptr;
  ASSERT_EQ(kv::host::OpenProject(path, &project), 0);
  // This run saves its own file again and again: nothing changed it but this run.
  ASSERT_EQ(kv::host::SaveProject(project, path), 0);
  ASSERT_EQ(kv::host::SaveProject(project, path), 0);

  // Another run opens the project and saves it in place meanwhile.
  fs::create_directories(root_ + "/other-root");
  fs::create_directories(root_ + "/no-bundles");
  const kv_test::Outcome other =
      kv_test::RunProgram("--root " + QuotedPath(root_ + "/other-root") + " --bundles " +
                          QuotedPath(root_ + "/no-bundles") + " --project " + QuotedPath(path) +
                          " --save " + QuotedPath(path));
  ASSERT_EQ(other.status, 0) << other.output;
  const std::string theirs = kvtest::ReadFile(path);
  const ino_t their_file = InodeOf(path);

  std::string why;
  EXPECT_EQ(kv::host::SaveProject(project, path, &why), kQVErrFileAccess);
  EXPECT_NE(why.find("changed on disk since this run read it"), std::string::npos) << why;
  EXPECT_EQ(kvtest::ReadFile(path), theirs);
  EXPECT_EQ(InodeOf(path), their_file);
  // Nothing left beside it either.
  int files = 0;
  for (const auto& e : fs::directory_iterator(root_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);

  // Saved as another file, the project is written as ever.
  EXPECT_EQ(kv::host::SaveProject(project, root_ + "/copy.kvproj"), 0);
  QVMemoryPtrRelease(project);
}

// Two runs that import one list each into one project and save it in place at the same time:
// every run that said it wrote the project has its import in the file, and a run that could not
// save fails naming the project. Tried a few times, as the runs meet at different points.
TEST(ProjectSavesAtOnce, LoseNoImportThatARunSaidItWrote) {
  kv_test::ScratchFolder folder;
  const std::string scratch = folder.path();
  const std::string bundles = scratch + "/bundles";
  kv_test::CopyInto(bundles, KV_BUNDLE_DIR "/Merrowby.bundle");
  fs::create_directories(scratch + "/root/output");
  for (const char* name : {"A", "B"}) {
    kvtest::WriteFile(scratch + "/root/output/" + name + ".edl",
                      std::string("TITLE: LIST ") + name +
                          "\r\nFCM: NON-DROP FRAME\r\n"
                          "001  R001     V     C        01:00:00:00 01:00:02:00 01:00:00:00 "
                          "01:00:02:00\r\n");
    kvtest::WriteFile(scratch + "/" + name + ".json",
                      std::string("{\"dialogs\": {\"1001\": [{\"choose\": \"template\", \"item\": "
                                  "\"DV NTSC 48 kHz\"}, {\"press\": \"ok\"}]}, \"files\": [\"") +
                          name + ".edl\"]}");
  }
  const std::string project = scratch + "/p.kvproj";
  const auto run = [&](const char* name) {
    const std::string base = scratch + "/" + name;
    return "( " + std::string(KV_KAVANTA_PROGRAM) + " --root " + QuotedPath(scratch + "/root") +
           " --bundles " + QuotedPath(bundles) + " --project " + QuotedPath(project) +
           " --command 'Import Edit Decision List...' --script " + QuotedPath(base + ".json") +
           " --fixed-time 0 --save " + QuotedPath(project) + " >" + QuotedPath(base + ".out") +
           " 2>&1; echo $? >" + QuotedPath(base + ".status") + " )";
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::copy_file(KV_EXAMPLES_DIR "/edl-demo.kvproj", project,
                  fs::copy_options::overwrite_existing);
    kv_test::RunShell(run("A") + " & " + run("B") + " & wait");
    const kv_test::Outcome listed =
        kv_test::RunProgram("--root " + QuotedPath(scratch + "/root") + " --bundles " +
                            QuotedPath(bundles) + " --project " + QuotedPath(project) + " --list");
    ASSERT_EQ(listed.status, 0) << listed.output;
    int saved = 0;
    for (const char* name : {"A", "B"}) {
      const std::string out = kvtest::ReadFile(scratch + "/" + name + ".out");
      const std::string status = kvtest::ReadFile(scratch + "/" + name + ".status");
      const bool in_file =
          listed.output.find(std::string("sequence \"LIST ") + name + "\"") != std::string::npos;
      if (status == "0\n") {
        ++saved;
        EXPECT_NE(out.find("wrote " + project), std::string::npos) << out;
        EXPECT_TRUE(in_file) << name << " said it wrote the project\n" << out << listed.output;
      } else {
        EXPECT_EQ(status, "1\n") << out;
        EXPECT_NE(out.find(project + ": cannot save the project: error 22"), std::string::npos)
            << out;
        EXPECT_NE(out.find("changed on disk since this run read it"), std::string::npos) << out;
        EXPECT_EQ(out.find("wrote " + project), std::string::npos) << out;
      }
    }
    EXPECT_GE(saved, 1);
  }
}

}  // namespace
