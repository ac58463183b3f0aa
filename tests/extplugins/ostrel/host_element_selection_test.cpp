// Selection through host elements: what counts as selected with a project's browser in front,
// partial selections inside projects and sequences, and marking items selected.
#include <gtest/gtest.h>

#include <string>

#include "tests/extplugins/ostrel/host_element_fixture.h"

namespace {

using kvtest::HostElementTest;

// Fixture whose helpers set up a selection on the fixture's project_ in two ways: through the
// host's SelectItem, or by writing the "selected" flag straight into the track item's dictionary.
class ElementSelectionTest : public HostElementTest {
 protected:
  // The project's browser in front with the named item selected (none: nothing selected).
  void ShowBrowser(const char* selected) {
    // A null name passes a null item to SelectItem; the tests below treat that state as the
    // project itself being selected.
    if (selected == nullptr) {
      ASSERT_EQ(kv::host::SelectItem(project_, nullptr), 0);
      return;
    }
    QVRef<QVDictInt> item(kv::host::FindItemByName(project_, selected));
    // A fatal assertion in a void helper returns only from the helper, so the calling test carries
    // on after a failed lookup.
    ASSERT_NE(item.get(), nullptr);
    ASSERT_EQ(kv::host::SelectItem(project_, item.get()), 0);
  }
  void SelectTrackItem() {
    // The flag is one byte to match kQVTypeBool and goes into the host dictionary directly,
    // bypassing selectElement and the browser.
    const uint8_t on = 1;
    ASSERT_EQ(QVDictSetValue(TrackItem()->hostDictionary(), &on, kQVTypeBool, "selected"), 0);
  }
};

// With nothing chosen in the browser, the project alone is fully selected, not partially, and none
// of its bins, clips or sequences is.
TEST_F(ElementSelectionTest, ProjectInFrontWithNothingSelectedIsSelected) {
  ShowBrowser(nullptr);
  EXPECT_TRUE(Element("Reel One")->isSelected());
  EXPECT_FALSE(Element("Reel One")->hasPartialSelection());
  for (const char* item : {"Clips", "Loose", "Cut", "Harbour", "Empty"}) {
    EXPECT_FALSE(Element(item)->isSelected()) << item;
  }
}

// Choosing a direct child makes that clip selected and the project only partially selected, while
// the neighbouring bin gets neither.
TEST_F(ElementSelectionTest, SelectedClipMakesTheProjectPartiallySelected) {
  ShowBrowser("Loose");
  EXPECT_TRUE(Element("Loose")->isSelected());
  EXPECT_TRUE(Element("Reel One")->hasPartialSelection());
  EXPECT_FALSE(Element("Reel One")->isSelected());
  EXPECT_FALSE(Element("Clips")->isSelected());
  EXPECT_FALSE(Element("Clips")->hasPartialSelection());
}

// Selecting the sequence puts its timeline in front instead of the browser, so no element counts
// as selected, and clearing the host's selection changes nothing for the project.
TEST_F(ElementSelectionTest, NothingIsSelectedWithoutABrowserInFront) {
  QVRef<QVDictInt> cut(kv::host::FindItemByName(project_, "Cut"));
  ASSERT_EQ(kv::host::SelectItem(project_, cut.get()), 0);  // the sequence's timeline
  for (const char* item : {"Reel One", "Clips", "Loose", "Cut"}) {
    EXPECT_FALSE(Element(item)->isSelected()) << item;
  }
  kv::host::ClearSelection();
  EXPECT_FALSE(Element("Reel One")->isSelected());
}

// A second project is opened from a file with the same item layout, and its "Loose" is chosen in
// its own browser. elementWithDict wraps that project's item directly because the fixture's
// Element lookup only searches project_.
TEST_F(ElementSelectionTest, ClipOfAProjectNotInFrontIsNotSelected) {
  const std::string other = root_ + "/other.kvproj";
  kvtest::WriteFile(other, kvtest::ElementTestProjectText("Other Reel"));
  QVRef<QVDictInt> otherProject;
  ASSERT_EQ(kv::host::OpenProject(other, otherProject.out()), 0);
  QVRef<QVDictInt> loose(kv::host::FindItemByName(otherProject.get(), "Loose"));
  ASSERT_EQ(kv::host::SelectItem(otherProject.get(), loose.get()), 0);
  EXPECT_TRUE(KVAZarHostElement::elementWithDict(loose.get())->isSelected());
  EXPECT_FALSE(Element("Loose")->isSelected());
  EXPECT_FALSE(Element("Reel One")->isSelected());
}

// The flag written into the track item does not make the item selected, but it does give its
// sequence a partial selection while the project stays fully selected.
TEST_F(ElementSelectionTest, ItemInsideASequenceIsNeverTheBrowsers) {
  ShowBrowser(nullptr);
  SelectTrackItem();
  EXPECT_FALSE(TrackItem()->isSelected());
  EXPECT_TRUE(Element("Cut")->hasPartialSelection());
  // The sequence's selection is no browser selection of the project.
  EXPECT_TRUE(Element("Reel One")->isSelected());
}

// With no selection set up, no sequence, clip or root reports a partial selection.
TEST_F(ElementSelectionTest, SequenceWithNothingSelectedHasNoPartialSelection) {
  EXPECT_FALSE(Element("Cut")->hasPartialSelection());
  EXPECT_FALSE(Element("Loose")->hasPartialSelection());
  EXPECT_FALSE(Root()->hasPartialSelection());
}

// An empty project's selection is its own: asking it does not ask itself again.
TEST_F(ElementSelectionTest, EmptyProjectInFrontIsSelected) {
  auto* made = static_cast<KVAZarHostElement*>(Root()->newContainer("Empty Reel", nullptr));
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->childCount(), 0);
  // Selecting nothing inside the new, childless project brings it to front, so it is fully
  // selected and the fixture project stops being selected.
  ASSERT_EQ(kv::host::SelectItem(made->hostDictionary(), nullptr), 0);
  EXPECT_FALSE(made->hasPartialSelection());
  EXPECT_TRUE(made->isSelected());
  EXPECT_FALSE(Element("Reel One")->isSelected());
}

// answer is what selectElement returns: 1 where it refuses (the project and the root), 0 where it
// marks the item.
struct SelectCase {
  const char* name;
  const char* item;  // "(root)", "(track item)"
  int32_t answer;
};
const SelectCase kSelectCases[] = {
    {"Project", "Reel One", 1},  {"Bin", "Clips", 0},    {"ClipAtTop", "Loose", 0},
    {"ClipInBin", "Harbour", 0}, {"Sequence", "Cut", 0}, {"OpenProjects", "(root)", 1},
};

class SelectElement : public ElementSelectionTest,
                      public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectElement, MarksItemsButNeverAProject) {
  const SelectCase& c = GetParam();
  const std::string item = c.item;
  ShowBrowser(nullptr);
  KVAZarHostElement* element = item == "(root)" ? Root() : Element(c.item);
  EXPECT_EQ(element->selectElement(), c.answer);
  uint8_t marked = 0;
  const int32_t read = QVDictGetValue(element->hostDictionary(), &marked, kQVTypeBool, "selected");
  // After a mark, the key must exist and be true. After a refusal, the key is either absent (a
  // non-zero read status) or false.
  if (c.answer == 0) {
    EXPECT_EQ(read, 0);
    EXPECT_EQ(marked, 1);
  } else {
    EXPECT_TRUE(read != 0 || marked == 0);
  }
}

// Each case's name becomes the test-name suffix, for example
// HostElement/SelectElement.MarksItemsButNeverAProject/Bin.
INSTANTIATE_TEST_SUITE_P(HostElement, SelectElement, ::testing::ValuesIn(kSelectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Marking through selectElement shows up in isSelected and leaves the project partially selected,
// the same result as choosing the clip in the browser.
TEST_F(ElementSelectionTest, MarkedClipIsShownSelected) {
  ShowBrowser(nullptr);
  KVAZarHostElement* loose = Element("Loose");
  ASSERT_EQ(loose->selectElement(), 0);
  EXPECT_TRUE(loose->isSelected());
  EXPECT_TRUE(Element("Reel One")->hasPartialSelection());
  EXPECT_FALSE(Element("Reel One")->isSelected());
}

// The host marks items of the browser in front only; a refusal is not reported as marked.
TEST_F(ElementSelectionTest, MarkingAnItemOutOfTheFrontBrowserAnswersOne) {
  // With the timeline in front, both a clip and the sequence's track item are refused with 1.
  QVRef<QVDictInt> cut(kv::host::FindItemByName(project_, "Cut"));
  ASSERT_EQ(kv::host::SelectItem(project_, cut.get()), 0);
  EXPECT_EQ(Element("Loose")->selectElement(), 1);
  EXPECT_EQ(TrackItem()->selectElement(), 1);
}

}  // namespace
