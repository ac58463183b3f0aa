// A save never replaces a project file whose bytes changed since the run read it: runs that save
// one project at once take turns, and the later one fails naming the project rather than drop
// the other's work. A file this run wrote itself, a file whose bytes are those read (touched,
// given other rights, written back the same), or another file, saves as before; a project
// opened through a link is saved to the file the link names, and the link stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/platform/kavanta/items/list_import_runs.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

std::string QuotedPath(const std::string& s) { return "'" + s + "'"; }

ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

constexpr const char* kRefusedSave =
    ": cannot save the project: another run changed the project file since this run read it; "
    "nothing was written over it: open the project again and make this run's changes there\n";

class ProjectSaves : public kvtest::HostTest {};

TEST_F(ProjectSaves, RefuseAFileAnotherRunReplacedSinceItWasRead) {
  const std::string path = root_ + "/p.kvproj";
  fs::copy_file(KV_TEST_DATA "/kavanta/probe.kvproj", path);
  QVDictInt* project = nullptr;
  ASSERT_EQ(kv::host::OpenProject(path, &project), 0);
  // This run saves its own file again and again: nothing changed it but this run.
  ASSERT_EQ(kv::host::SaveProject(project, path), 0);
  ASSERT_EQ(kv::host::SaveProject(project, path), 0);

  // Another run saves another project over it meanwhile.
  fs::create_directories(root_ + "/other-root");
  fs::create_directories(root_ + "/no-bundles");
  const kv_test::Outcome other = kv_test::RunProgram(
      "--root " + QuotedPath(root_ + "/other-root") + " --bundles " +
      QuotedPath(root_ + "/no-bundles") + " --project " +
      QuotedPath(KV_EXAMPLES_DIR "/edl-demo.kvproj") + " --save " + QuotedPath(path));
  ASSERT_EQ(other.status, 0) << other.output;
  const std::string theirs = kvtest::ReadFile(path);
  const ino_t their_file = InodeOf(path);

  std::string why;
  EXPECT_EQ(kv::host::SaveProject(project, path, &why), kQVErrFileAccess);
  EXPECT_NE(why.find("another run changed the project file since this run read it"),
            std::string::npos)
      << why;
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
        EXPECT_NE(out.find(project + kRefusedSave), std::string::npos) << out;
        EXPECT_EQ(out.find("wrote " + project), std::string::npos) << out;
      }
    }
    EXPECT_GE(saved, 1);
  }
}

// What may happen to the project's file while a run holds it open without changing its bytes: the
// save goes through, over the file at its name.
struct UnchangedBytesCase {
  const char* name;
  void (*change)(const std::string& path);
};

class ProjectSavesOverUnchangedBytes : public kvtest::HostTest,
                                       public ::testing::WithParamInterface<UnchangedBytesCase> {};

TEST_P(ProjectSavesOverUnchangedBytes, WriteTheProject) {
  const std::string path = root_ + "/p.kvproj";
  fs::copy_file(KV_TEST_DATA "/kavanta/probe.kvproj", path);
  QVDictInt* project = nullptr;
  ASSERT_EQ(kv::host::OpenProject(path, &project), 0);
  GetParam().change(path);
  std::string why;
  EXPECT_EQ(kv::host::SaveProject(project, path, &why), 0) << why;
  // And again: the file this run wrote is its own.
  EXPECT_EQ(kv::host::SaveProject(project, path, &why), 0) << why;
  QVMemoryPtrRelease(project);
  QVDictInt* again = nullptr;
  EXPECT_EQ(kv::host::OpenProject(path, &again), 0);
  QVMemoryPtrRelease(again);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ProjectSavesOverUnchangedBytes,
    ::testing::Values(
        UnchangedBytesCase{"Touched",
                           [](const std::string& path) {
                             fs::last_write_time(path,
                                                 fs::last_write_time(path) + std::chrono::hours(1));
                           }},
        UnchangedBytesCase{"GivenOtherRights",
                           [](const std::string& path) {
                             fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
                           }},
        // Another file with the same bytes put in its place, as a copy back or a checkout does.
        UnchangedBytesCase{"WrittenBackTheSame",
                           [](const std::string& path) {
                             const std::string bytes = kvtest::ReadFile(path);
                             kvtest::WriteFile(path + ".new", bytes);
                             fs::rename(path + ".new", path);
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

class ProjectSavesThroughTheProgram : public kvtest::ListImportRuns {
 protected:
  // The names in a folder, hidden ones too.
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A project opened through a link (in another folder, naming the file relative to itself) is
// saved to the file the link names, again and again; the link stays, and both names open the
// project with every import saved.
TEST_F(ProjectSavesThroughTheProgram, ThroughALinkToTheFileTheLinkNames) {
  fs::create_directories(scratch_ + "/real");
  fs::create_directories(scratch_ + "/links");
  const std::string real = scratch_ + "/real/real.kvproj";
  const std::string link = scratch_ + "/links/P.kvproj";
  fs::copy_file(KV_EXAMPLES_DIR "/edl-demo.kvproj", real);
  fs::create_symlink("../real/real.kvproj", link);
  for (const char* name : {"A", "B"}) {
    const kv_test::Outcome o = Import(name, link, link);
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("wrote " + link), std::string::npos) << o.output;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../real/real.kvproj");
  }
  for (const std::string& opened : {link, real}) {
    const kv_test::Outcome listed = List(opened);
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("sequence \"LIST A\""), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("sequence \"LIST B\""), std::string::npos) << listed.output;
  }
  EXPECT_EQ(Names(scratch_ + "/real"), std::vector<std::string>{"real.kvproj"});
  EXPECT_EQ(Names(scratch_ + "/links"), std::vector<std::string>{"P.kvproj"});
}

// A run whose project file holds other bytes by its save (here the run's own export replaced it)
// says that the file changed and to open the project again, with no host error's text before it,
// fails, and leaves the file as it found it.
TEST_F(ProjectSavesThroughTheProgram, RefusedOverAChangedFileSayingToOpenItAgain) {
  const std::string project = scratch_ + "/p.kvproj";
  fs::copy_file(KV_EXAMPLES_DIR "/edl-demo.kvproj", project);
  kvtest::WriteFile(scratch_ + "/export.json",
                    "{\"dialogs\": {\"1000\": [{\"choose\": \"format\", \"item\": \"CMX "
                    "3400A/3600\"}, {\"press\": \"ok\"}]}, \"files\": [\"" +
                        project + "\"]}");
  const kv_test::Outcome o = kv_test::RunProgram(
      "--root " + QuotedPath(root_) + " --bundles " + QuotedPath(bundles_) + " --project " +
      QuotedPath(project) +
      " --select 'Harbour Story' --command 'Export Edit Decision List...' --script " +
      QuotedPath(scratch_ + "/export.json") + " --fixed-time 0 --save " + QuotedPath(project));
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("kavanta: " + project + kRefusedSave), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("error 22"), std::string::npos) << o.output;
  EXPECT_EQ(kvtest::ReadFile(project).rfind("TITLE: ", 0), 0u);
  EXPECT_EQ(Names(scratch_),
            (std::vector<std::string>{"bundles", "export.json", "p.kvproj", "root"}));
}

}  // namespace
