// The groups of linked timeline items that go to audio file projects, on a started host with the
// hand-off project open: one media file makes one group of all three linked items; a video item
// of other media splits off and, holding no audio, is left out; nothing selected answers 50.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "appsintegration/quenlow_private.h"
#include "platform/core/kvcore.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace {

class TimelineGroupsTest : public kvtest::HostTest {
 protected:
  void SetUp() override {
    kvtest::HostTest::SetUp();
    if (HasFatalFailure()) return;
    folder_ = root_ + "/project";
    std::filesystem::copy(std::string(KV_TEST_DATA) + "/appsintegration", folder_,
                          std::filesystem::copy_options::recursive);
    ASSERT_EQ(kv::host::OpenProject(folder_ + "/handoff.kvproj", &project_), 0);
  }
  void TearDown() override {
    QVMemoryPtrRelease(project_);
    project_ = nullptr;
    if (kv::host::Running()) kv::host::Quit();
    kvtest::HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }
  QVRef<QVDictInt> Item(const char* name) {
    QVRef<QVDictInt> item(kv::host::FindItemByName(project_, name));
    EXPECT_NE(item.get(), nullptr) << name;
    return item;
  }
  std::string folder_;
  QVDictInt* project_ = nullptr;
};

std::string Specs(const std::vector<QVItemSpec>& group) {
  std::string text;
  for (const QVItemSpec& s : group) {
    if (!text.empty()) text += " ";
    text += (s.kind == kQVTrackVideo ? "V" : "A") + std::to_string(s.track) + "." +
            std::to_string(s.index);
  }
  return text;
}

struct GroupCase {
  const char* name;
  const char* sequence;
  std::vector<std::string> groups;
};

class TimelineGroupCases : public TimelineGroupsTest,
                           public ::testing::WithParamInterface<GroupCase> {};

TEST_P(TimelineGroupCases, LinkedItemsFormOneProjectPerMediaFileWithAudio) {
  QVRef<QVDictInt> sequence = Item(GetParam().sequence);
  ASSERT_TRUE(sequence);
  std::vector<std::vector<QVItemSpec>> groups;
  ASSERT_EQ(GatherTimelineGroups(sequence.get(), &groups), kQVNoErr);
  std::vector<std::string> got;
  for (const auto& g : groups) got.push_back(Specs(g));
  EXPECT_EQ(got, GetParam().groups);
}

const GroupCase kGroupCases[] = {
    {"OneMediaFileMakesOneGroup", "Cut", {"V1.1 A1.1 A2.1"}},
    {"VideoOfOtherMediaIsLeftOut", "Split", {"A1.1 A2.1"}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, TimelineGroupCases, ::testing::ValuesIn(kGroupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimelineGroupsTest, NothingSelectedAnswers50) {
  QVRef<QVDictInt> sequence = Item("Cut");
  ASSERT_TRUE(sequence);
  for (const QVItemSpec& s : {QVItemSpec{kQVTrackVideo, 1, 1}, QVItemSpec{kQVTrackAudio, 1, 1},
                              QVItemSpec{kQVTrackAudio, 2, 1}}) {
    QVRef<QVDictInt> item(QVClipGetItemAtSpec(sequence.get(), &s));
    ASSERT_TRUE(item);
    uint8_t off = 0;
    ASSERT_EQ(QVDictSetValue(item.get(), &off, kQVTypeBool, "selected"), kQVNoErr);
  }
  std::vector<std::vector<QVItemSpec>> groups{{}};
  EXPECT_EQ(GatherTimelineGroups(sequence.get(), &groups), 50);
  EXPECT_TRUE(groups.empty());
}

}  // namespace
