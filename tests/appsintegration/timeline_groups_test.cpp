// The groups of linked timeline items that go to audio file projects, on a started host with the
// hand-off project open: one media file makes one group of all three linked items; a video item
// of other media splits off and, holding no audio, is left out; items of three files make three
// groups, the video item's left out; nothing selected answers 50, nothing that may go is skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appsintegration/quenlow_private.h"
#include "tests/appsintegration/handoff_fixture.h"

namespace {

using TimelineGroupsTest = kvtest::HandoffProjectTest;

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
    // Three files, three sub-groups appended from the last to the first; the video item's is
    // left out.
    {"EachFileItsOwnGroup", "Apart", {"A2.1", "A1.1"}},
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

// Selected items of which none may go: no group, and the command answers "skipped" with no
// undo step rather than success.
TEST_F(TimelineGroupsTest, NoItemThatMayGoIsSkipped) {
  QVRef<QVDictInt> sequence = Item("Stray only");
  ASSERT_TRUE(sequence);
  std::vector<std::vector<QVItemSpec>> groups;
  ASSERT_EQ(GatherTimelineGroups(sequence.get(), &groups), kQVNoErr);
  EXPECT_TRUE(groups.empty());
  ASSERT_EQ(kv::host::SelectItem(project_, sequence.get()), kQVNoErr);
  EXPECT_EQ(SendSelectionToAudioFileProjects(true, false), kQVErrCancelled);
  EXPECT_EQ(kv::host::UndoStepCount(), 0u);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

}  // namespace
