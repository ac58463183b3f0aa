// Bins and projects that plug-ins make or open through the browser suite, the owner request of
// an item, and the browser selection that "select" and "selected" of a browser item stand for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/QVHost.h"
#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace {

using kvtest::NameOf;

int32_t CountOf(QVNodeArg node, const char* key) {
  int32_t n = -1;
  QVDictCountAtPath(node, 0, &n, key, 0);
  return n;
}

// The owner request's "returns"/"dict" (a new reference), or none with the request's answer.
QVDictInt* OwnerOf(QVDictInt* item, int32_t* answer = nullptr) {
  QVRef<QVDictInt> params(QVDictCreate(5));
  const int32_t err = QVDictSendMessage(item, 49, kQVItemRequestOwner, params.get(), 2, 0, 0);
  if (answer != nullptr) *answer = err;
  QVDictInt* owner = nullptr;
  if (err == 0) QVDictGetValueAtPath(params.get(), &owner, kQVTypeDict, "returns", "dict", 0);
  return owner;
}

// Appends a new reference's node to the list at key (the list keeps its own reference).
void Place(QVDictInt* holder, QVDictInt* item) {
  ASSERT_EQ(QVDictSetValueAtPath(holder, &item, kQVTypeDict, "children", -1, 0), 0);
}

QVDictInt* NewClip(const char* name) {
  QVDictInt* clip = QVDictCreate(4);
  const int32_t subtype = 5;
  const double duration = 50.0;
  EXPECT_EQ(QVDictSetValues(clip, 0, "name", &name, kQVTypeString, "subtype", &subtype,
                            kQVTypeInt32, "duration", &duration, kQVTypeFloat64, 0),
            0);
  return clip;
}

class BrowserProjects : public kvtest::HostTest {
 protected:
  // A new project holding the bin "Rushes" (with the clips "Shot A" and "Shot B") and the clip
  // "Loose"; every item kept as a new reference.
  void SetUp() override {
    kvtest::HostTest::SetUp();
    ASSERT_EQ(QVBrowserCreateProject(1, project_.out(), 0, 0), 0);
    bin_ = QVRef<QVDictInt>(QVBinCreate("Rushes"));
    shot_a_ = QVRef<QVDictInt>(NewClip("Shot A"));
    shot_b_ = QVRef<QVDictInt>(NewClip("Shot B"));
    loose_ = QVRef<QVDictInt>(NewClip("Loose"));
    Place(bin_.get(), shot_a_.get());
    Place(bin_.get(), shot_b_.get());
    Place(project_.get(), bin_.get());
    Place(project_.get(), loose_.get());
  }
  void TearDown() override {
    for (QVRef<QVDictInt>* ref : {&project_, &bin_, &shot_a_, &shot_b_, &loose_}) ref->reset();
    kvtest::HostTest::TearDown();
  }
  QVRef<QVDictInt> project_, bin_, shot_a_, shot_b_, loose_;
};

TEST_F(BrowserProjects, NewBinsAreNamedAndLieInNoProject) {
  QVRef<QVDictInt> first(QVBinCreate(nullptr));
  QVRef<QVDictInt> second(QVBinCreate(""));
  EXPECT_EQ(NameOf(first.get()), "Bin 1");
  EXPECT_EQ(NameOf(second.get()), "Bin 2");
  EXPECT_EQ(NameOf(bin_.get()), "Rushes");
  int32_t subtype = 0;
  ASSERT_EQ(QVDictGetValue(first.get(), &subtype, kQVTypeInt32, "subtype"), 0);
  EXPECT_EQ(subtype, 19);
  EXPECT_EQ(CountOf(first.get(), "children"), 0);
  int32_t answer = 0;
  EXPECT_EQ(OwnerOf(first.get(), &answer), nullptr);
  EXPECT_EQ(answer, kQVErrAbsent);
}

TEST_F(BrowserProjects, NewProjectsJoinTheOpenProjects) {
  EXPECT_EQ(NameOf(project_.get()), "Untitled Project 1");
  QVDictInt* made = nullptr;
  ASSERT_EQ(QVBrowserCreateProject(1, &made, 0, 0), 0);
  QVRef<QVDictInt> second(made);
  EXPECT_EQ(NameOf(second.get()), "Untitled Project 2");
  EXPECT_EQ(CountOf(-1, "media"), 2);
  QVDictInt* listed = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(-1, &listed, kQVTypeDict, "media", 2, 0), 0);
  EXPECT_EQ(listed, second.get());
  QVMemoryPtrRelease(listed);
  EXPECT_EQ(QVBrowserCreateProject(1, nullptr, 0, 0), kQVErrBadArgument);
}

TEST_F(BrowserProjects, TheOwnerIsTheHolderAndAProjectOwnsItself) {
  struct Row {
    const char* what;
    QVDictInt* item;
    QVDictInt* owner;
  };
  const Row rows[] = {
      {"project", project_.get(), project_.get()},
      {"bin in the project", bin_.get(), project_.get()},
      {"clip in the bin", shot_a_.get(), bin_.get()},
      {"clip in the project", loose_.get(), project_.get()},
  };
  for (const Row& r : rows) {
    QVRef<QVDictInt> owner(OwnerOf(r.item));
    EXPECT_EQ(owner.get(), r.owner) << r.what;
  }
  // The open projects themselves have no owner.
  QVDictInt* media = nullptr;
  ASSERT_EQ(QVDictGetValue(-1, &media, kQVTypeDict, "media"), 0);
  int32_t answer = 0;
  EXPECT_EQ(OwnerOf(media, &answer), nullptr);
  EXPECT_EQ(answer, kQVErrAbsent);
  QVMemoryPtrRelease(media);
}

TEST_F(BrowserProjects, OpeningAProjectFileTwiceAnswersTheOpenProject) {
  const std::string path = root_ + "/output/saved.kvproj";
  ASSERT_EQ(kv::host::SaveProject(project_.get(), path), 0);
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(path, &spec), 0);
  QVDictInt* opened = nullptr;
  ASSERT_EQ(QVBrowserOpenProject(&spec, &opened), 0);
  QVRef<QVDictInt> first(opened);
  EXPECT_NE(first.get(), project_.get());
  EXPECT_EQ(NameOf(first.get()), "Untitled Project 1");
  EXPECT_EQ(CountOf(first.get(), "children"), 2);
  // The platform part alone (kind 0, no long name) names the file as well.
  QVFileSpec platform_only{};
  platform_only.platform = spec.platform;
  ASSERT_EQ(QVBrowserOpenProject(&platform_only, &opened), 0);
  QVRef<QVDictInt> again(opened);
  EXPECT_EQ(again.get(), first.get());
  EXPECT_EQ(CountOf(-1, "media"), 2);
}

TEST_F(BrowserProjects, ProjectFilesThatCannotBeOpenedAddNothing) {
  kvtest::WriteFile(root_ + "/output/broken.kvproj", "{\"format\": \"kavanta project\"");
  struct Row {
    const char* name;
    int32_t answer;
  };
  const Row rows[] = {
      {"missing.kvproj", kQVErrFileNotFound},
      {"broken.kvproj", kQVErrBadArgument},
      {"", kQVErrFileNotFound},  // the output folder itself
  };
  for (const Row& r : rows) {
    QVFileSpec spec{};
    const std::string path = root_ + "/output" + (*r.name != '\0' ? "/" + std::string(r.name) : "");
    ASSERT_EQ(kv::files::SpecFromPath(path, &spec), 0) << r.name;
    QVDictInt* opened = reinterpret_cast<QVDictInt*>(1);
    EXPECT_EQ(QVBrowserOpenProject(&spec, &opened), r.answer) << r.name;
    EXPECT_EQ(opened, nullptr) << r.name;
  }
  EXPECT_EQ(CountOf(-1, "media"), 1);
  QVDictInt* opened = nullptr;
  EXPECT_EQ(QVBrowserOpenProject(nullptr, &opened), kQVErrBadArgument);
}

// --- the browser selection ---------------------------------------------------------------------

bool Reads(QVDictInt* item, const char* key) {
  uint8_t flag = 2;
  EXPECT_EQ(QVDictGetValue(item, &flag, kQVTypeBool, key), 0) << key;
  return flag == 1;
}

// The names of the front browser's selection (request 9), in order.
std::vector<std::string> FrontSelection() {
  QVRef<QVDictInt> params(QVDictCreate(4));
  std::vector<std::string> names;
  if (QVFrontWindowSendMessage(49, kQVFrontRequestSelection, params.get()) != 0) return names;
  int32_t n = 0;
  QVDictCountAtPath(params.get(), 0, &n, "returns", "selection", "children", 0);
  for (int32_t i = 1; i <= n; ++i) {
    QVDictInt* item = nullptr;
    QVDictGetValueAtPath(params.get(), &item, kQVTypeDict, "returns", "selection", "children", i,
                         0);
    names.push_back(NameOf(item));
    QVMemoryPtrRelease(item);
  }
  return names;
}

TEST_F(BrowserProjects, TheUsersSelectionReadsAsSelectAndSelected) {
  ASSERT_EQ(kv::host::SelectItem(project_.get(), loose_.get()), 0);
  for (const char* key : {"select", "selected"}) {
    EXPECT_TRUE(Reads(loose_.get(), key)) << key;
    EXPECT_FALSE(Reads(shot_a_.get(), key)) << key;
  }
  kv::host::ClearSelection();
  EXPECT_FALSE(Reads(loose_.get(), "select"));
}

TEST_F(BrowserProjects, APluginsSelectedShowsTheItemSelectedInTheFrontBrowser) {
  ASSERT_EQ(kv::host::SelectItem(project_.get(), loose_.get()), 0);
  const uint8_t on = 1;
  // A clip inside a bin of the project in front: the browser shows the bin's contents too.
  ASSERT_EQ(QVDictSetValue(shot_b_.get(), &on, kQVTypeBool, "selected"), 0);
  EXPECT_TRUE(Reads(shot_b_.get(), "select"));
  EXPECT_TRUE(Reads(shot_b_.get(), "selected"));
  EXPECT_EQ(FrontSelection(), (std::vector<std::string>{"Loose", "Shot B"}));
  QVRef<QVDictInt> params(QVDictCreate(4));
  ASSERT_EQ(QVFrontWindowSendMessage(49, kQVFrontRequestTotal, params.get()), 0);
  int32_t total = 0;
  ASSERT_EQ(QVDictGetValueAtPath(params.get(), &total, kQVTypeInt32, "returns", "total", 0), 0);
  EXPECT_EQ(total, 2);
  // Selecting twice keeps one entry; "select" set false takes it out again.
  ASSERT_EQ(QVDictSetValue(shot_b_.get(), &on, kQVTypeBool, "select"), 0);
  EXPECT_EQ(FrontSelection().size(), 2u);
  const uint8_t off = 0;
  ASSERT_EQ(QVDictSetValue(shot_b_.get(), &off, kQVTypeBool, "select"), 0);
  EXPECT_FALSE(Reads(shot_b_.get(), "selected"));
  EXPECT_EQ(FrontSelection(), (std::vector<std::string>{"Loose"}));
  // Nothing was stored in the item: its keys are as they were.
  int32_t keys = 0;
  ASSERT_EQ(QVDictCountAtPath(shot_b_.get(), 0, &keys, 0), 0);
  EXPECT_EQ(keys, 3);
}

TEST_F(BrowserProjects, AnItemNoBrowserInFrontListsCannotBeSelected) {
  const uint8_t on = 1;
  struct Row {
    const char* what;
    bool browser_of_bin;  // else no window in front
  };
  const Row rows[] = {{"no front window", false}, {"a browser of another bin", true}};
  for (const Row& r : rows) {
    kv::host::ClearSelection();
    if (r.browser_of_bin) {
      ASSERT_EQ(kv::host::SelectItem(project_.get(), shot_a_.get()), 0);  // shows "Rushes"
    }
    EXPECT_EQ(QVDictSetValue(loose_.get(), &on, kQVTypeBool, "selected"), kQVErrAbsent) << r.what;
    EXPECT_FALSE(Reads(loose_.get(), "selected")) << r.what;
  }
}

TEST_F(BrowserProjects, SelectionKeysKeepTheirOwnValuesOutsideTheOpenProjects) {
  ASSERT_EQ(kv::host::SelectItem(project_.get(), nullptr), 0);
  // A track item, a free bin and a clip of no project store the key like any other.
  QVRef<QVDictInt> track_item(QVDictCreate(4));
  const int32_t type = 1;
  ASSERT_EQ(QVDictSetValue(track_item.get(), &type, kQVTypeInt32, "type"), 0);
  QVRef<QVDictInt> free_bin(QVBinCreate("Free"));
  QVRef<QVDictInt> free_clip(NewClip("Free clip"));
  for (QVDictInt* node : {track_item.get(), free_bin.get(), free_clip.get()}) {
    const uint8_t on = 1;
    ASSERT_EQ(QVDictSetValue(node, &on, kQVTypeBool, "selected"), 0);
    EXPECT_TRUE(Reads(node, "selected"));
    uint8_t flag = 0;
    EXPECT_EQ(QVDictGetValue(node, &flag, kQVTypeBool, "select"), kQVErrAbsent);
  }
  EXPECT_TRUE(FrontSelection().empty());
}

TEST_F(BrowserProjects, SelectionKeysAreBooleans) {
  const int32_t one = 1;
  EXPECT_EQ(QVDictSetValue(loose_.get(), &one, kQVTypeInt32, "selected"), kQVErrWrongType);
  int32_t read = 0;
  EXPECT_EQ(QVDictGetValue(loose_.get(), &read, kQVTypeInt32, "select"), kQVErrWrongType);
  // The presence probe finds a value that is no flag.
  EXPECT_EQ(QVDictGetValue(loose_.get(), nullptr, kQVTypeFlag, "select"), kQVErrWrongType);
}

}  // namespace
