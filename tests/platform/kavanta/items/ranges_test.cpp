// What a hand-off asks of the host about the sequences it sends, on the hand-off project: the
// range sequences of clip commands 26 and 8, the project holding an item, clip metadata, a clip
// edited onto new tracks, the clip-create suite's master clip of a file, and the render scratch
// folder of the preferences. Every test ends with no live host block.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "tests/appsintegration/handoff_fixture.h"

namespace {

// Adds value-reading helpers to the hand-off project fixture. The tests below also use Item,
// project_, folder_ and root_ from that base.
class RangeTest : public kvtest::HandoffProjectTest {
 protected:
  // The value starts at -99.0, so a missing key fails twice: once in the EXPECT tagged with the
  // key, and again where the caller compares the returned value.
  double Double(QVDictInt* node, const char* key) {
    double value = -99.0;
    EXPECT_EQ(QVDictGetValueAtPath(node, &value, kQVTypeFloat64, key, 0), 0) << key;
    return value;
  }
  // The cases pass -1.0 for a mark they leave unset. Because this is a void helper, a failed
  // ASSERT only returns from the helper, and the test goes on.
  void SetMarks(QVDictInt* sequence, double in, double out) {
    ASSERT_EQ(QVDictSetValue(sequence, &in, kQVTypeFloat64, "in"), 0);
    ASSERT_EQ(QVDictSetValue(sequence, &out, kQVTypeFloat64, "out"), 0);
  }
  // The items of a track as "[start, end) in/out".
  std::vector<std::string> Items(QVDictInt* sequence, const char* kind, int32_t track) {
    // A track or clip list that cannot be found gives an empty vector. That way a missing track
    // compares equal to an expected empty list, as in RangeAfterTheItemsIsEmpty.
    std::vector<std::string> out;
    QVRef<QVDictInt> items;
    if (QVDictGetValueAtPath(sequence, items.out(), kQVTypeDict, "media", kind, "track", track,
                             "clip", 0) != 0) {
      return out;
    }
    // If the count fails it stays 0 and the loop never runs.
    int32_t count = 0;
    QVDictCountAtPath(items.get(), 0, &count, 0);
    // Items are reached by 1-based index, so the loop runs from 1 to count inclusive.
    for (int32_t i = 1; i <= count; ++i) {
      QVRef<QVDictInt> item;
      QVDictGetValueAtPath(items.get(), item.out(), kQVTypeDict, i, 0);
      // Example: an item at start 0, end 40 playing source 10 to 50 prints as "[0, 40) 10/50".
      out.push_back("[" + Num(item.get(), "start") + ", " + Num(item.get(), "end") + ") " +
                    Num(item.get(), "in") + "/" + Num(item.get(), "out"));
    }
    return out;
  }
  // The value is truncated to int, so a fractional frame prints without its fraction. A missing
  // key prints -1.
  std::string Num(QVDictInt* node, const char* key) {
    double v = -1.0;
    QVDictGetValueAtPath(node, &v, kQVTypeFloat64, key, 0);
    return std::to_string(static_cast<int>(v));
  }
  // Gives 0 when the node has no "children", because a failed count leaves count at 0.
  int32_t Children(QVDictInt* node) {
    int32_t count = 0;
    QVDictCountAtPath(node, 0, &count, "children", 0);
    return count;
  }
};

// in and out are the marks set on "Cut", with -1 meaning unset. position and duration are what the
// results should report. video is the expected item list, checked on both V1 and A2.
struct RangeCase {
  const char* name;
  double in;
  double out;
  double position;
  double duration;
  std::vector<std::string> video;  // the new sequence's V1 items
};
// "Cut" plays Harbour 10-50 at [0, 40) on V1, A1 and A2; the sequence lasts 100 frames.
const RangeCase kRangeCases[] = {
    {"UnsetMarksTakeTheWholeSequence", -1.0, -1.0, 0.0, 100.0, {"[0, 40) 10/50"}},
    {"InAndOutCutTheItem", 20.0, 60.0, 20.0, 40.0, {"[0, 20) 30/50"}},
    {"InOnlyRunsToTheEnd", 30.0, -1.0, 30.0, 70.0, {"[0, 10) 40/50"}},
    {"OutOnlyStartsAtZero", -1.0, 25.0, 0.0, 25.0, {"[0, 25) 10/35"}},
    {"RangeAfterTheItemsIsEmpty", 50.0, 90.0, 50.0, 40.0, {}},
};

class RangeSequences : public RangeTest, public ::testing::WithParamInterface<RangeCase> {};

// Runs ExportRange on Cut with the case's marks, reads the made sequence and its placement from
// the results dictionary, and then checks that the source kept its own items.
TEST_P(RangeSequences, CutAndMoveTheItemsToTheRange) {
  const RangeCase& c = GetParam();
  QVRef<QVDictInt> cut = Item("Cut");
  SetMarks(cut.get(), c.in, c.out);
  QVRef<QVDictInt> results(QVDictCreate(4));
  ASSERT_EQ(QVClipCommandRun("Range", kQVClipCommandExportRange, cut.get(), results.get(), 0), 0);
  QVRef<QVDictInt> made;
  ASSERT_EQ(QVDictGetValueAtPath(results.get(), made.out(), kQVTypeDict, "sequence", 0), 0);
  EXPECT_EQ(Double(results.get(), "position"), c.position);
  EXPECT_EQ(Double(results.get(), "duration"), c.duration);
  // The spec is pre-filled with non-zero values, so a kind of 0 afterwards proves the call wrote
  // it.
  QVItemSpec spec{1, 1, 1};
  EXPECT_EQ(QVDictGetValueAtPath(results.get(), &spec, kQVTypeItemSpec, "itemspec", 0), 0);
  EXPECT_EQ(spec.kind, 0);
  EXPECT_EQ(Items(made.get(), "vidm", 1), c.video);
  // A2 is compared with the V1 list because Cut plays the same item on V1, A1 and A2.
  EXPECT_EQ(Items(made.get(), "audm", 2), c.video);
  EXPECT_EQ(Double(made.get(), "duration"), c.duration);
  // The made sequence's in reads -1.0, which is the same value the cases use for an unset mark.
  EXPECT_EQ(Double(made.get(), "in"), -1.0);
  QVRef<char> name;
  ASSERT_EQ(QVDictGetValueAtPath(made.get(), name.out(), kQVTypeString, "name", 0), 0);
  // The name passed to the command becomes the name of the new sequence.
  EXPECT_STREQ(name.get(), "Range");
  // The source is as it was.
  EXPECT_EQ(Items(cut.get(), "vidm", 1), std::vector<std::string>{"[0, 40) 10/50"});
}

// Each instance is named after its case, so failures read by behaviour rather than by index.
INSTANTIATE_TEST_SUITE_P(Host, RangeSequences, ::testing::ValuesIn(kRangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 26 puts the new sequence beside its source, so that it has the source's project; 8 keeps it
// in no project.
TEST_F(RangeTest, RangeSequenceGoesBesideItsSourceExportRangeNowhere) {
  QVRef<QVDictInt> cut = Item("Cut");
  // The project's child count is taken first so each command's effect on it can be measured.
  const int32_t before = Children(project_);
  QVRef<QVDictInt> kept(QVDictCreate(4));
  ASSERT_EQ(QVClipCommandRun("Kept", kQVClipCommandRangeSequence, cut.get(), kept.get(), 0), 0);
  QVRef<QVDictInt> placed;
  ASSERT_EQ(QVDictGetValueAtPath(kept.get(), placed.out(), kQVTypeDict, "sequence", 0), 0);
  // RangeSequence adds exactly one child to the project, and the new sequence reports project_ as
  // its owner.
  EXPECT_EQ(Children(project_), before + 1);
  QVRef<QVDictInt> owner(QVClipGetProject(placed.get()));
  EXPECT_EQ(owner.get(), project_);
  QVRef<QVDictInt> loose(QVDictCreate(4));
  ASSERT_EQ(QVClipCommandRun("Loose", kQVClipCommandExportRange, cut.get(), loose.get(), 0), 0);
  QVRef<QVDictInt> transient;
  ASSERT_EQ(QVDictGetValueAtPath(loose.get(), transient.out(), kQVTypeDict, "sequence", 0), 0);
  // ExportRange adds no child: the count stays at before + 1, and the sequence it made belongs to
  // no project.
  EXPECT_EQ(Children(project_), before + 1);
  EXPECT_EQ(QVClipGetProject(transient.get()), nullptr);
}

TEST_F(RangeTest, CommandRunRefusesWhatItCannotCut) {
  QVRef<QVDictInt> cut = Item("Cut");
  QVRef<QVDictInt> results(QVDictCreate(4));
  // Command 7 is refused here, and so is exporting from Harbour, while the same command on Cut
  // succeeds above.
  EXPECT_EQ(QVClipCommandRun("x", 7, cut.get(), results.get(), 0), kQVErrBadArgument);
  EXPECT_EQ(
      QVClipCommandRun("x", kQVClipCommandExportRange, Item("Harbour").get(), results.get(), 0),
      kQVErrBadArgument);
  EXPECT_EQ(QVClipCommandRun("x", kQVClipCommandExportRange, cut.get(), nullptr, 0),
            kQVErrBadArgument);
  // An in equal to the out leaves an empty range. That gives kQVErrAbsent rather than a bad
  // argument, and nothing is written to the results.
  SetMarks(cut.get(), 30.0, 30.0);
  EXPECT_EQ(QVClipCommandRun("x", kQVClipCommandExportRange, cut.get(), results.get(), 0),
            kQVErrAbsent);
  // count starts at -1 so that a count which fails is not mistaken for an empty dictionary.
  int32_t count = -1;
  QVDictCountAtPath(results.get(), 0, &count, 0);
  EXPECT_EQ(count, 0);
}

// Harbour, found in the project's bin, reports project_ as its project. A fresh dictionary and a
// null pointer both report none.
TEST_F(RangeTest, ProjectOfAnItemInABinAndOfNone) {
  QVRef<QVDictInt> owner(QVClipGetProject(Item("Harbour").get()));
  EXPECT_EQ(owner.get(), project_);
  QVRef<QVDictInt> loose(QVDictCreate(1));
  EXPECT_EQ(QVClipGetProject(loose.get()), nullptr);
  EXPECT_EQ(QVClipGetProject(nullptr), nullptr);
}

struct MetaDataCase {
  const char* name;
  // A null where means nothing is added, so Cut is checked as it came.
  const char* where;  // "" the sequence itself, else the path of "Cut"'s first video item
  const char* key;
  bool present;
};
// EmptyCommentIsNone sets an empty string as the comment; an empty string does not count as
// metadata.
const MetaDataCase kMetaDataCases[] = {
    {"NoneOnAPlainSequence", nullptr, nullptr, false},
    {"CommentOnTheSequence", "", "comment", true},
    {"CommentOnAnItem", "item", "comment", true},
    {"EmptyCommentIsNone", "item", "", false},
    {"MarkerOnAnItem", "item", "markers", true},
};

class ClipMetaData : public RangeTest, public ::testing::WithParamInterface<MetaDataCase> {};

TEST_P(ClipMetaData, IsFoundOnTheSequenceAndItsItems) {
  const MetaDataCase& c = GetParam();
  QVRef<QVDictInt> cut = Item("Cut");
  if (c.where != nullptr) {
    QVRef<QVDictInt> node;
    if (*c.where == '\0') {
      // QVMemoryPtrUse gives node its own hold on Cut, separate from the one in cut, for node's
      // QVRef to release.
      node.reset(static_cast<QVDictInt*>(QVMemoryPtrUse(cut.get())));
    } else {
      ASSERT_EQ(QVDictGetValueAtPath(cut.get(), node.out(), kQVTypeDict, "media", "vidm", "track",
                                     1, "clip", 1, 0),
                0);
    }
    if (std::string(c.key) == "markers") {
      // Builds a "markers" list holding one dictionary, whose "name" is "m".
      ASSERT_EQ(QVDictBuild(node.get(), "markers", 0, -22, -1, 0, -23, "name", "m", -31, 0, 0, 0),
                0);
    } else {
      // The comment is set as a string pointer. For the empty-key case it is "", otherwise "a
      // note".
      QVRef<char> text(QVStringCreate(0, *c.key == '\0' ? "" : "a note"));
      char* value = text.get();
      ASSERT_EQ(QVDictSetValue(node.get(), &value, kQVTypeString, "comment"), 0);
    }
  }
  // present starts at 9 so that a written 0 can be told apart from no write.
  uint8_t present = 9;
  // Attribute 0 is the one accepted: attribute 1 and a null clip are refused in
  // OtherAttributesAreRefused.
  ASSERT_EQ(QVClipHasAttribute(cut.get(), 0, &present), 0);
  EXPECT_EQ(present, c.present ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Host, ClipMetaData, ::testing::ValuesIn(kMetaDataCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RangeTest, OtherAttributesAreRefused) {
  uint8_t present = 0;
  EXPECT_EQ(QVClipHasAttribute(Item("Cut").get(), 1, &present), kQVErrBadArgument);
  EXPECT_EQ(QVClipHasAttribute(nullptr, 0, &present), kQVErrBadArgument);
}

// Harbour (In 20, Out 60; one video and one audio channel) onto "Idle" (one video track, no
// audio) at its In 10: a new V2 and a new A1 hold frames 20-60 at [10, 50).
TEST_F(RangeTest, AddClipOverwritesItsRangeOnNewTracksAtTheIn) {
  // Idle's in is set to 10 before the add. The new V2 and A1 items start at that in, while V1
  // keeps its own item at [0, 40).
  QVRef<QVDictInt> idle = Item("Idle");
  const double in = 10.0;
  ASSERT_EQ(QVDictSetValue(idle.get(), &in, kQVTypeFloat64, "in"), 0);
  ASSERT_EQ(QVEditAddClip(Item("Harbour").get(), idle.get(), kQVEditNewTrack, 0), 0);
  EXPECT_EQ(QVClipGetTrackCount(idle.get(), kQVTrackVideo), 2);
  EXPECT_EQ(Items(idle.get(), "vidm", 1), std::vector<std::string>{"[0, 40) 0/40"});
  EXPECT_EQ(Items(idle.get(), "vidm", 2), std::vector<std::string>{"[10, 50) 20/60"});
  EXPECT_EQ(QVClipGetTrackCount(idle.get(), kQVTrackAudio), 1);
  EXPECT_EQ(Items(idle.get(), "audm", 1), std::vector<std::string>{"[10, 50) 20/60"});
}

TEST_F(RangeTest, AddClipRefusesOtherModesAndClipsWithoutChannels) {
  QVRef<QVDictInt> idle = Item("Idle");
  // Only kQVEditNewTrack is accepted. A dictionary without channels is refused too, and the video
  // track count staying at 1 shows that neither refused call added a track.
  EXPECT_EQ(QVEditAddClip(Item("Harbour").get(), idle.get(), kQVEditOverwrite, 0),
            kQVErrBadArgument);
  QVRef<QVDictInt> empty(QVDictCreate(1));
  EXPECT_EQ(QVEditAddClip(empty.get(), idle.get(), kQVEditNewTrack, 0), kQVErrBadArgument);
  EXPECT_EQ(QVClipGetTrackCount(idle.get(), kQVTrackVideo), 1);
}

// Bundles that fetch the clip-create suite but not the browser suite make the same clip.
TEST_F(RangeTest, ClipCreateSuiteMakesTheMasterClipOfAFile) {
  QVFileSpec spec{};
  // Builds a file spec from a path under folder_, then asks the clip-create library for a clip of
  // that file. Subtype 5 and one video track are what the made clip must show.
  ASSERT_EQ(kv::files::SpecFromPath(folder_ + "/media/Interview.mov", &spec), 0);
  QVRef<QVDictInt> clip;
  ASSERT_EQ(gClipCreateLib->CreateFromFile(&spec, clip.out(), 1, 0), 0);
  int32_t subtype = 0;
  ASSERT_EQ(QVDictGetValueAtPath(clip.get(), &subtype, kQVTypeInt32, "subtype", 0), 0);
  EXPECT_EQ(subtype, 5);
  EXPECT_EQ(QVClipGetTrackCount(clip.get(), kQVTrackVideo), 1);
}

// Returns "" when either the preference lookup or the path conversion fails, so a failure shows up
// as a path mismatch. It reads the first entry of the render scratch list on the root node, -1.
std::string RenderScratchPath() {
  QVRef<QVFileRec> record;
  if (QVDictGetValueAtPath(-1, reinterpret_cast<void**>(record.out()), kQVTypeFileRec, "prefs",
                           "scratchFolders", "render", 1, 0) != 0) {
    return "";
  }
  QVFileSpec spec{};
  std::string path;
  if (QVFileRecGetFileSpec(record.get(), &spec) != 0 || kv::files::PathFromSpec(spec, &path) != 0) {
    return "";
  }
  return path;
}

// The default is the root's scratch folder; it is written with the preferences and read back.
TEST_F(RangeTest, RenderScratchFolderDefaultsToTheRootsAndSurvivesARestart) {
  EXPECT_EQ(RenderScratchPath(), root_ + "/scratch");
  // project_ is released and cleared before Quit, so no host block is still live across the
  // restart.
  QVMemoryPtrRelease(project_);
  project_ = nullptr;
  ASSERT_EQ(kv::host::Quit(), 0);
  StartHost();
  EXPECT_EQ(RenderScratchPath(), root_ + "/scratch");
  int32_t count = 0;
  // A count of 1 shows the restart read back the saved entry rather than adding a second default.
  ASSERT_EQ(QVDictCountAtPath(-1, 0, &count, "prefs", "scratchFolders", "render", 0), 0);
  EXPECT_EQ(count, 1);
}

}  // namespace
