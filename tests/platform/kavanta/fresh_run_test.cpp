// A second start of the host begins a run of its own: nothing the first run opened, numbered,
// recorded or kept beside a project is seen by the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/QVHost.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace {

using kvtest::NameOf;

std::vector<std::string> PresetNames() {
  std::vector<std::string> names;
  for (const kv::host::SequencePreset& p : kv::host::SequencePresets()) names.push_back(p.name);
  return names;
}

using FreshRun = kvtest::HostTest;

TEST_F(FreshRun, ASecondStartSeesNothingOfTheFirstRun) {
  const std::vector<std::string> built_in = PresetNames();
  // The first run: a project opened from a file that brings a preset along (kept with the
  // project, to be written back), a committed undo step and a group left open at quit.
  const std::string path = root_ + "/output/first.kvproj";
  {
    QVDictInt* made = nullptr;
    ASSERT_EQ(QVBrowserCreateProject(1, &made, 0, 0), 0);
    QVRef<QVDictInt> project(made);
    ASSERT_EQ(kv::host::SaveProject(project.get(), path), 0);
  }
  std::string text = kvtest::ReadFile(path);
  const std::size_t at = text.find("\"project\": ");
  ASSERT_NE(at, std::string::npos);
  text.insert(at, "\"presets\": [{\"name\": \"Brought Along\"}],\n");
  kvtest::WriteFile(path, text);
  QVDictInt* opened = nullptr;
  ASSERT_EQ(kv::host::OpenProject(path, &opened), 0);
  QVMemoryPtrRelease(opened);
  EXPECT_EQ(PresetNames().size(), built_in.size() + 1);
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  const int32_t v = 1;
  ASSERT_EQ(QVDictSetValueAtPath(-1, &v, kQVTypeInt32, "prefs", "fresh", 0), 0);
  ASSERT_EQ(QVUndoEnd(0, 1), 0);
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  ASSERT_EQ(kv::host::UndoStepCount(), 1u);

  ASSERT_EQ(kv::host::Quit(), 0);
  StartHost();

  EXPECT_EQ(kv::host::UndoStepCount(), 0u);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
  EXPECT_EQ(kv::host::CommittedUndoGroups(), 0u);
  EXPECT_EQ(PresetNames(), built_in);
  QVDictInt* made = nullptr;
  ASSERT_EQ(QVBrowserCreateProject(1, &made, 0, 0), 0);
  QVRef<QVDictInt> project(made);
  EXPECT_EQ(NameOf(project.get()), "Untitled Project 1");
  int32_t open_projects = -1;
  ASSERT_EQ(QVDictCountAtPath(-1, 0, &open_projects, "media", 0), 0);
  EXPECT_EQ(open_projects, 1);
  // A new project has no file of its own and none of the host data of the first run's.
  const std::string second = root_ + "/output/second.kvproj";
  ASSERT_EQ(kv::host::SaveProject(project.get(), second), 0);
  EXPECT_EQ(kvtest::ReadFile(second).find("Brought Along"), std::string::npos);
}

}  // namespace
