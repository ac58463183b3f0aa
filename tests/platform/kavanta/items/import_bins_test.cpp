// Markers, link groups, master clips brought into a bin, the open-file
// dialog answered from the user script, and a saved project that shows an
// imported sequence again, offline media shared as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "tests/platform/kavanta/items/import_fixture.h"

namespace kvtest {
namespace {

using ImportBinsTest = ImportHostTest;

TEST_F(ImportBinsTest, MarkersAreAppendedToTheSequence) {
  ASSERT_EQ(QVClipAddMarker(seq_, 0, "Event 3", 1, "no media", 100.0, 130.0, 1, 0), 0);
  ASSERT_EQ(QVClipAddMarker(seq_, 0, "Transition 1", 1, nullptr, 200.0, 200.0, 1, 0), 0);
  int32_t count = 0;
  ASSERT_EQ(QVDictCountAtPath(seq_, 0, &count, "markers", 0), 0);
  ASSERT_EQ(count, 2);
  char* name = nullptr;
  char* comment = nullptr;
  double start = 0, end = 0;
  ASSERT_EQ(QVDictGetValues(seq_, "markers", 1, 0, "name", &name, kQVTypeString, "comment",
                            &comment, kQVTypeString, "start", &start, kQVTypeFloat64, "end", &end,
                            kQVTypeFloat64, 0),
            0);
  EXPECT_STREQ(name, "Event 3");
  EXPECT_STREQ(comment, "no media");
  EXPECT_EQ(start, 100.0);
  EXPECT_EQ(end, 130.0);
  QVMemoryPtrRelease(name);
  QVMemoryPtrRelease(comment);
  // The second marker was added with a null comment, so no "comment" key is stored at all; the
  // kQVTypeFlag probe with a null out pointer tests presence only.
  EXPECT_EQ(QVDictGetValueAtPath(seq_, nullptr, kQVTypeFlag, "markers", 2, "comment", 0),
            kQVErrAbsent);
  // An end before its start (30 then 20) is refused, while an equal start and end, as for
  // "Transition 1" at 200, is accepted; a null sequence is refused too.
  EXPECT_EQ(QVClipAddMarker(seq_, 0, "Bad", 1, nullptr, 30.0, 20.0, 1, 0), kQVErrBadArgument);
  EXPECT_EQ(QVClipAddMarker(nullptr, 0, "Bad", 1, nullptr, 0.0, 1.0, 1, 0), kQVErrBadArgument);
}

// Gets the item at s, reads its "linkGroup" and releases the item, so the caller owns nothing. A
// missing key reads as 0, which these tests take to mean unlinked.
int32_t LinkGroup(QVDictInt* seq, const QVItemSpec& s) {
  QVDictInt* item = QVClipGetItemAtSpec(seq, &s);
  int32_t g = 0;
  if (QVDictGetValueAtPath(item, &g, kQVTypeInt32, "linkGroup", 0) != 0) g = 0;
  QVMemoryPtrRelease(item);
  return g;
}

TEST_F(ImportBinsTest, LinkedItemsShareOneGroupAndGroupsMerge) {
  ASSERT_EQ(QVSequenceAddTrack(seq_, kQVTrackAudio, 3, 0), 0);
  QVFileRec* file = Offline("SHOT", 500.0, 3, 2);
  QVDictInt* clip = ClipOf(file);
  ASSERT_EQ(Place(clip, kQVTrackVideo, 1, 0.0, 100.0, 0.0), 0);
  ASSERT_EQ(Place(clip, kQVTrackAudio, 1, 0.0, 100.0, 0.0, 1), 0);
  ASSERT_EQ(Place(clip, kQVTrackAudio, 2, 0.0, 100.0, 0.0, 2), 0);
  ASSERT_EQ(Place(clip, kQVTrackVideo, 1, 200.0, 300.0, 200.0), 0);
  // Each spec is kind, track, index in SameSpec's field order: v and v2 are the first and second
  // items on video track 1, and a1 and a2 are the first items on audio tracks 1 and 2.
  const QVItemSpec v = Spec(1, 1, 1), a1 = Spec(2, 1, 1), a2 = Spec(2, 2, 1), v2 = Spec(1, 1, 2);
  const QVItemSpec pair[] = {v, a1};
  // Linking v with a1 gives both the same positive group, and a2 stays at 0.
  ASSERT_EQ(QVClipLinkItems(seq_, pair, 2), 0);
  const int32_t g = LinkGroup(seq_, v);
  EXPECT_GT(g, 0);
  EXPECT_EQ(LinkGroup(seq_, a1), g);
  EXPECT_EQ(LinkGroup(seq_, a2), 0);
  // Linking A2 with A1 brings V along: one group of three.
  const QVItemSpec more[] = {a2, a1};
  // Linking a2 with a1 gives a new group number g2, different from g, and v, which was only in
  // a1's old group, moves into g2 as well. Groups merge as wholes rather than a1 moving alone; v2,
  // never linked, keeps 0.
  ASSERT_EQ(QVClipLinkItems(seq_, more, 2), 0);
  const int32_t g2 = LinkGroup(seq_, a2);
  EXPECT_NE(g2, g);
  EXPECT_EQ(LinkGroup(seq_, a1), g2);
  EXPECT_EQ(LinkGroup(seq_, v), g2);
  EXPECT_EQ(LinkGroup(seq_, v2), 0);
  // Refusals.
  EXPECT_EQ(QVClipLinkItems(seq_, pair, 1), kQVErrBadArgument);
  const QVItemSpec missing[] = {v, Spec(2, 4, 1)};
  EXPECT_EQ(QVClipLinkItems(seq_, missing, 2), kQVErrNoItem);
  EXPECT_EQ(QVClipLinkItems(seq_, nullptr, 2), kQVErrBadArgument);
}

// Copies the host-allocated spec array into a vector and releases it. A null array must come with
// a count of 0, and count starts at -1 so that an untouched count fails that check; an unlinked
// item yields an empty vector.
std::vector<QVItemSpec> LinkedOf(QVDictInt* seq, const QVItemSpec& s) {
  QVItemSpec* linked = nullptr;
  int32_t count = -1;
  EXPECT_EQ(QVClipGetLinkedItems(seq, &s, &linked, &count, 7), 0);
  std::vector<QVItemSpec> out(linked, linked + (linked != nullptr ? count : 0));
  if (linked == nullptr) {
    EXPECT_EQ(count, 0);
  }
  QVMemoryPtrRelease(linked);
  return out;
}

// Compares kind, track and index field by field, the same fields ItemSpecCompare orders by.
bool SameSpec(const QVItemSpec& a, const QVItemSpec& b) {
  return a.kind == b.kind && a.track == b.track && a.index == b.index;
}

TEST_F(ImportBinsTest, LinkedItemsGiveTheWholeGroupVideoFirstAndNoneWithoutALink) {
  ASSERT_EQ(QVSequenceAddTrack(seq_, kQVTrackAudio, 3, 0), 0);
  QVDictInt* clip = ClipOf(Offline("SHOT", 500.0, 3, 2));
  ASSERT_EQ(Place(clip, kQVTrackVideo, 1, 0.0, 100.0, 0.0), 0);
  ASSERT_EQ(Place(clip, kQVTrackAudio, 1, 0.0, 100.0, 0.0, 1), 0);
  ASSERT_EQ(Place(clip, kQVTrackAudio, 2, 0.0, 100.0, 0.0, 2), 0);
  ASSERT_EQ(Place(clip, kQVTrackVideo, 1, 200.0, 300.0, 200.0), 0);
  const QVItemSpec v = Spec(1, 1, 1), a1 = Spec(2, 1, 1), a2 = Spec(2, 2, 1), v2 = Spec(1, 1, 2);
  // The group is led by its last audio item: the answer still lists video before audio.
  const QVItemSpec group[] = {a2, a1, v};
  ASSERT_EQ(QVClipLinkItems(seq_, group, 3), 0);
  for (const QVItemSpec& member : group) {
    const std::vector<QVItemSpec> linked = LinkedOf(seq_, member);
    ASSERT_EQ(linked.size(), 3u);
    EXPECT_TRUE(SameSpec(linked[0], v));
    EXPECT_TRUE(SameSpec(linked[1], a1));
    EXPECT_TRUE(SameSpec(linked[2], a2));
  }
  EXPECT_TRUE(LinkedOf(seq_, v2).empty());
  QVItemSpec* linked = nullptr;
  int32_t count = 0;
  const QVItemSpec missing = Spec(2, 3, 1);
  // A spec naming no item fails with kQVErrNoItem and leaves the out array null; a null spec,
  // sequence or out pointer is refused as a bad argument.
  EXPECT_EQ(QVClipGetLinkedItems(seq_, &missing, &linked, &count, 7), kQVErrNoItem);
  EXPECT_EQ(linked, nullptr);
  EXPECT_EQ(QVClipGetLinkedItems(seq_, nullptr, &linked, &count, 7), kQVErrBadArgument);
  EXPECT_EQ(QVClipGetLinkedItems(nullptr, &v, &linked, &count, 7), kQVErrBadArgument);
  EXPECT_EQ(QVClipGetLinkedItems(seq_, &v, nullptr, &count, 7), kQVErrBadArgument);
}

TEST_F(ImportBinsTest, ReaderGivesTheSharedRecordOfTheItemsMedia) {
  QVFileRec* shot = Offline("SHOT", 500.0, 3, 1);
  QVFileRec* sound = Offline("SOUND", 500.0, 1, 1);
  ASSERT_EQ(Place(ClipOf(shot), kQVTrackVideo, 1, 0.0, 100.0, 0.0), 0);
  ASSERT_EQ(Place(ClipOf(sound), kQVTrackAudio, 1, 0.0, 100.0, 0.0, 1), 0);
  // The third placement reuses shot's clip on audio track 1, after the sound item, so a2 is the
  // second item on that track.
  ASSERT_EQ(Place(ClipOf(shot), kQVTrackAudio, 1, 0.0, 100.0, 200.0, 1), 0);
  const QVItemSpec v = Spec(1, 1, 1), a = Spec(2, 1, 1), a2 = Spec(2, 1, 2);
  QVFileRec* of_v = QVReaderGetFileRec(seq_, &v, 0);
  QVFileRec* of_a = QVReaderGetFileRec(seq_, &a, 0);
  QVFileRec* of_a2 = QVReaderGetFileRec(seq_, &a2, 0);
  // The reader answers the very record pointer Offline made. Items on different tracks therefore
  // share media exactly when these pointers are equal, as of_v and of_a2 are. Each answer is
  // released once.
  EXPECT_EQ(of_v, shot);
  EXPECT_EQ(of_a, sound);
  // Items of one media file answer the one record, which is how they are told apart.
  EXPECT_EQ(of_a2, shot);
  QVMemoryPtrRelease(of_v);
  QVMemoryPtrRelease(of_a);
  QVMemoryPtrRelease(of_a2);
  const QVItemSpec missing = Spec(2, 1, 9);
  // A missing item, a null spec and a null sequence each answer nullptr, not an error code.
  EXPECT_EQ(QVReaderGetFileRec(seq_, &missing, 0), nullptr);
  EXPECT_EQ(QVReaderGetFileRec(seq_, nullptr, 0), nullptr);
  EXPECT_EQ(QVReaderGetFileRec(nullptr, &v, 0), nullptr);
}

// Fetches the item by spec, sets its "selected" bool and releases it. The ASSERT_NE returns from
// this helper only, so the calling test carries on.
void Select(QVDictInt* seq, const QVItemSpec& s) {
  QVDictInt* item = QVClipGetItemAtSpec(seq, &s);
  ASSERT_NE(item, nullptr);
  uint8_t on = 1;
  EXPECT_EQ(QVDictSetValue(item, &on, kQVTypeBool, "selected"), 0);
  QVMemoryPtrRelease(item);
}

TEST_F(ImportBinsTest, SelectedItemsAreListedVideoFirstInTrackOrder) {
  // On a sequence with no items the query still answers a list, not null, with a count of 0.
  QVListRecord* none = QVClipGetSelectedItems(seq_, 0, 0xC0000000, 3, 0, 2);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(QVListGetCount(none), 0);
  QVMemoryPtrRelease(none);
  ASSERT_EQ(QVSequenceAddTrack(seq_, kQVTrackAudio, 3, 0), 0);
  QVDictInt* clip = ClipOf(Offline("SHOT", 500.0, 3, 2));
  ASSERT_EQ(Place(clip, kQVTrackVideo, 1, 0.0, 100.0, 0.0), 0);
  ASSERT_EQ(Place(clip, kQVTrackAudio, 2, 0.0, 100.0, 0.0, 2), 0);
  // The audio items are placed on track 2 before track 1, and a second item goes on track 1 at
  // 300, so a1b is Spec(2, 1, 2).
  ASSERT_EQ(Place(clip, kQVTrackAudio, 1, 0.0, 100.0, 0.0, 1), 0);
  ASSERT_EQ(Place(clip, kQVTrackAudio, 1, 0.0, 100.0, 300.0, 1), 0);
  const QVItemSpec a2 = Spec(2, 2, 1), a1b = Spec(2, 1, 2), v = Spec(1, 1, 1);
  // The selection is made in the order a2, a1b, v; the list comes back as v, a1b, a2, sorted by
  // kind, track and index. List elements are read from index 1.
  for (const QVItemSpec& s : {a2, a1b, v}) Select(seq_, s);
  QVListRecord* list = QVClipGetSelectedItems(seq_, 0, 0xC0000000, 3, 0, 2);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(QVListGetCount(list), 3);
  const QVItemSpec expected[] = {v, a1b, a2};
  for (int32_t i = 1; i <= 3; ++i) {
    QVItemSpec got{};
    ASSERT_EQ(QVListGetElement(list, i, &got), 0);
    EXPECT_TRUE(SameSpec(got, expected[i - 1])) << i;
  }
  QVMemoryPtrRelease(list);
  EXPECT_EQ(QVClipGetSelectedItems(nullptr, 0, 0xC0000000, 3, 0, 2), nullptr);
}

TEST_F(ImportBinsTest, AClipMadeFromItemsPlaysTheFirstItemsMediaOverItsInAndOut) {
  QVFileRec* shot = Offline("SHOT", 500.0, 3, 1);
  ASSERT_EQ(Place(ClipOf(shot), kQVTrackAudio, 1, 40.0, 140.0, 0.0, 1), 0);
  QVListRecord* specs = QVListCreate(sizeof(QVItemSpec), 0, nullptr, 0, nullptr, nullptr, 0);
  ASSERT_NE(specs, nullptr);
  QVDictInt* made = nullptr;
  // An empty spec list is refused as a bad argument before any item is looked up.
  EXPECT_EQ(QVClipCreateFromItem(seq_, &made, 0, specs, 1), kQVErrBadArgument);
  const QVItemSpec missing = Spec(2, 1, 5);
  ASSERT_EQ(QVListAppend(specs, &missing), 0);
  // A spec naming no item answers kQVErrNoItem and leaves made null.
  EXPECT_EQ(QVClipCreateFromItem(seq_, &made, 0, specs, 1), kQVErrNoItem);
  EXPECT_EQ(made, nullptr);
  // Removing element 1 and appending a leaves the list holding only the real item's spec.
  ASSERT_EQ(QVListRemove(specs, 1), 0);
  const QVItemSpec a = Spec(2, 1, 1);
  ASSERT_EQ(QVListAppend(specs, &a), 0);
  ASSERT_EQ(QVClipCreateFromItem(seq_, &made, 0, specs, 1), 0);
  ASSERT_NE(made, nullptr);
  int32_t subtype = 0;
  double in = 0.0, out = 0.0;
  QVFileRec* file = nullptr;
  EXPECT_EQ(QVDictGetValues(made, 0, "subtype", &subtype, kQVTypeInt32, "in", &in, kQVTypeFloat64,
                            "out", &out, kQVTypeFloat64, "file", &file, kQVTypeFileRec, 0),
            0);
  // The new clip has subtype 4, and its in and out are the 40 and 140 given to Place, not the
  // item's position of 0. Its "file" is the very record shot.
  EXPECT_EQ(subtype, 4);
  EXPECT_EQ(in, 40.0);
  EXPECT_EQ(out, 140.0);
  EXPECT_EQ(file, shot);
  QVMemoryPtrRelease(file);
  EXPECT_EQ(QVClipCreateFromItem(seq_, nullptr, 0, specs, 1), kQVErrBadArgument);
  EXPECT_EQ(QVClipCreateFromItem(nullptr, &made, 0, specs, 1), kQVErrBadArgument);

  // The item becomes a use of the new clip, and stops being one when unlinked.
  QVDictInt* item = QVClipGetItemAtSpec(seq_, &a);
  ASSERT_NE(item, nullptr);
  // Relinking stores the new clip as the item's "masterClip", and reading it back gives the same
  // pointer as made.
  ASSERT_EQ(QVMasterClipRelinkItem(made, item, seq_, 0, 0), 0);
  QVDictInt* master = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(item, &master, kQVTypeDict, "masterClip", 0), 0);
  EXPECT_EQ(master, made);
  QVMemoryPtrRelease(master);
  // Unlinking removes the "masterClip" key. A second unlink of the same item still answers 0,
  // while a spec naming no item answers kQVErrNoItem.
  ASSERT_EQ(QVMasterClipUnlinkItem(seq_, 0, &a), 0);
  EXPECT_EQ(QVDictGetValueAtPath(item, nullptr, kQVTypeFlag, "masterClip", 0), kQVErrAbsent);
  EXPECT_EQ(QVMasterClipUnlinkItem(seq_, 0, &a), 0);
  EXPECT_EQ(QVMasterClipUnlinkItem(seq_, 0, &missing), kQVErrNoItem);
  EXPECT_EQ(QVMasterClipUnlinkItem(seq_, 0, nullptr), kQVErrBadArgument);
  EXPECT_EQ(QVMasterClipRelinkItem(nullptr, item, seq_, 0, 0), kQVErrBadArgument);
  EXPECT_EQ(QVMasterClipRelinkItem(made, nullptr, seq_, 0, 0), kQVErrBadArgument);
  QVMemoryPtrRelease(item);
  QVMemoryPtrRelease(made);
  QVMemoryPtrRelease(specs);
}

// One case for ItemSpecCompare: the expected sign of comparing a with b. The test also checks that
// b against a gives the negation.
struct SpecOrder {
  QVItemSpec a, b;
  int32_t expected;
};

class ItemSpecCompareTest : public ImportHostTest,
                            public ::testing::WithParamInterface<SpecOrder> {};

TEST_P(ItemSpecCompareTest, OrdersByKindThenTrackThenIndex) {
  const SpecOrder& c = GetParam();
  EXPECT_EQ(gClipCreateLib->ItemSpecCompare(&c.a, &c.b, nullptr), c.expected);
  EXPECT_EQ(gClipCreateLib->ItemSpecCompare(&c.b, &c.a, nullptr), -c.expected);
}

// Kind decides first, then track, then index. {1,9,9} orders before {2,1,1} despite its larger
// track and index, and {2,1,70000} orders after {2,1,2}, so an index above 65535 still compares by
// value.
INSTANTIATE_TEST_SUITE_P(
    Specs, ItemSpecCompareTest,
    ::testing::Values(SpecOrder{{1, 1, 1}, {1, 1, 1}, 0}, SpecOrder{{1, 9, 9}, {2, 1, 1}, -1},
                      SpecOrder{{2, 1, 9}, {2, 2, 1}, -1}, SpecOrder{{2, 2, 1}, {2, 2, 3}, -1},
                      SpecOrder{{2, 3, 1}, {1, 3, 1}, 1}, SpecOrder{{2, 1, 70000}, {2, 1, 2}, 1}),
    [](const ::testing::TestParamInfo<SpecOrder>& info) {
      // Names the cases by their position, Case0 to Case5.
      return "Case" + std::to_string(info.index);
    });

// {"subtype": 19, "children": [sequence]} as the import builds it.
QVDictInt* TempBin(QVDictInt* seq) {
  // Builds the bin with subtype 19 and a "children" list, appends seq to that list, then releases
  // this function's reference to the list; the caller releases temp.
  QVDictInt* temp = QVDictCreate(2);
  QVDictInt* list = nullptr;
  EXPECT_EQ(QVDictBuild(temp, "subtype", 19, -19, "children", &list, -22, 0, 0, 0), 0);
  EXPECT_EQ(QVDictSetValueAtPath(list, &seq, kQVTypeDict, -1, 0), 0);
  QVMemoryPtrRelease(list);
  return temp;
}

// Gives one "subtype name" string for each child, counting from 1, such as "5 A001". A child
// without a name gives "5 " with an empty name.
std::vector<std::string> ChildNames(QVDictInt* bin) {
  std::vector<std::string> names;
  int32_t n = 0;
  QVDictCountAtPath(bin, 0, &n, "children", 0);
  for (int32_t i = 1; i <= n; ++i) {
    char* name = nullptr;
    int32_t subtype = 0;
    QVDictGetValues(bin, "children", i, 0, "name", &name, kQVTypeString, "subtype", &subtype,
                    kQVTypeInt32, 0);
    names.push_back(std::to_string(subtype) + " " + (name == nullptr ? "" : name));
    QVMemoryPtrRelease(name);
  }
  return names;
}

TEST_F(ImportBinsTest, MasterClipsOfTheSequencesMediaJoinTheBinOnce) {
  // A001's clip is placed three times, twice on video and once on audio, and B002's once; a freeze
  // frame of A001's clip is then placed too.
  QVFileRec* a = Offline("A001", 500.0, 3, 2);
  QVFileRec* b = Offline("B002", 500.0, 2);
  QVDictInt* ca = ClipOf(a);
  QVDictInt* cb = ClipOf(b);
  ASSERT_EQ(Place(ca, kQVTrackVideo, 1, 0.0, 50.0, 0.0), 0);
  ASSERT_EQ(Place(cb, kQVTrackVideo, 1, 0.0, 50.0, 50.0), 0);
  ASSERT_EQ(Place(ca, kQVTrackVideo, 1, 100.0, 150.0, 100.0), 0);
  ASSERT_EQ(Place(ca, kQVTrackAudio, 1, 0.0, 150.0, 0.0), 0);
  // A freeze frame of A plays A's media too.
  const char* name = "A001 FREEZE";
  QVDictInt* still = nullptr;
  // clips_ takes the still so that the fixture releases it along with the clips made through
  // ClipOf.
  ASSERT_EQ(QVClipCreateStill(ca, &still, 5.0, -1.0, &name), 0);
  clips_.push_back(still);
  ASSERT_EQ(Place(still, kQVTrackVideo, 1, 0.0, 10.0, 150.0), 0);
  QVDictInt* bin = nullptr;
  // The host's import bin is found under "logging"/"bin" of the host dictionary -1.
  ASSERT_EQ(QVDictGetValueAtPath(-1, &bin, kQVTypeDict, "logging", "bin", 0), 0);
  // The default import bin takes the sequence as the import appends it.
  ASSERT_EQ(QVDictSetValueAtPath(bin, &seq_, kQVTypeDict, "children", -1, 0), 0);
  QVDictInt* temp = TempBin(seq_);
  ASSERT_EQ(QVMasterClipAddToBin(bin, temp, 0, 1, 0, 1), 0);
  // A001 is listed once, although four placed items (the freeze frame among them) play its media;
  // B002 is listed once, and both come after the sequence already in the bin.
  EXPECT_EQ(ChildNames(bin), (std::vector<std::string>{"20 Imported", "5 A001", "5 B002"}));
  // A second time adds nothing.
  ASSERT_EQ(QVMasterClipAddToBin(bin, temp, 0, 1, 0, 1), 0);
  EXPECT_EQ(ChildNames(bin).size(), 3u);
  QVFileRec* held = nullptr;
  // Child 2 holds A's own record, the same pointer Offline gave.
  ASSERT_EQ(QVDictGetValueAtPath(bin, &held, kQVTypeFileRec, "children", 2, "file", 0), 0);
  EXPECT_EQ(held, a);
  QVMemoryPtrRelease(held);
  EXPECT_EQ(QVMasterClipAddToBin(nullptr, temp, 0, 1, 0, 1), kQVErrBadArgument);
  EXPECT_EQ(QVMasterClipAddToBin(bin, nullptr, 0, 1, 0, 1), kQVErrBadArgument);
  QVMemoryPtrRelease(temp);
  QVMemoryPtrRelease(bin);
}

TEST_F(ImportBinsTest, TheOpenDialogTakesItsFileFromTheScript) {
  // The script names "cuts.edl" relative to the output folder, so the test writes the file there
  // first.
  const std::string list = kv::host::OutputFolder() + "/cuts.edl";
  std::filesystem::create_directories(kv::host::OutputFolder());
  WriteFile(list, "TITLE: CUTS\n");
  std::string error;
  ASSERT_EQ(
      kv::host::LoadUserScript(R"({"files": ["cuts.edl", {"cancel": true}, "gone.edl"]})", &error),
      0)
      << error;
  QVFileSpec spec{};
  // Each open dialog takes the next entry of "files": "cuts.edl" answers 1 with its spec. The
  // {"cancel": true} entry answers 0, and "gone.edl", which does not exist, also answers 0.
  ASSERT_EQ(QVFileDialogOpen(&spec, nullptr, 0, 0, 0), 1);
  std::string path;
  ASSERT_EQ(kv::files::PathFromSpec(spec, &path), 0);
  EXPECT_EQ(path, list);
  EXPECT_EQ(QVFileDialogOpen(&spec, nullptr, 0, 0, 0), 0);  // cancelled
  EXPECT_EQ(QVFileDialogOpen(&spec, nullptr, 0, 0, 0), 0);  // no such file
  const auto& log = kv::host::UiLog();
  // Each answered dialog leaves an "open dialog -> path" line in the UI log, here with the full
  // path.
  EXPECT_NE(std::find(log.begin(), log.end(), "open dialog -> " + list), log.end());
}

// Builds what an import leaves: two items of one offline media, linked,
// with a transition between two clips, a marker, and the sequence and its
// master clips in the project.
class ImportPersistenceTest : public ImportHostTest {
 protected:
  void BuildImport() {
    // A001's record carries reel "A001" and the timecode 108000, which at 30 frames a second is
    // one hour and lists as 01:00:00:00.
    QVFileRec* a = Offline("A001", 900.0, 3, 1, "A001", 108000.0);
    QVDictInt* ca = ClipOf(a);
    QVDictInt* cb = ClipOf(Offline("B002", 900.0, 2, 0, "B002"));
    ASSERT_EQ(Place(ca, kQVTrackVideo, 1, 0.0, 100.0, 0.0), 0);
    ASSERT_EQ(Place(ca, kQVTrackAudio, 1, 0.0, 100.0, 0.0), 0);
    ASSERT_EQ(Place(cb, kQVTrackVideo, 1, 20.0, 120.0, 100.0), 0);
    QVDictInt* effect = nullptr;
    ASSERT_EQ(
        QVDictGetValueAtPath(-1, &effect, kQVTypeDict, "transitions", "video", "Edge Wipe", 0), 0);
    // The Edge Wipe goes on video track 1 at 100, the cut between A001 and B002; the listing shows
    // it spanning [85, 115).
    ASSERT_EQ(QVEditAddTransition(effect, seq_, 1, 100.0, 0, 1, 1, 0, 0, 0), 0);
    QVMemoryPtrRelease(effect);
    const QVItemSpec group[] = {Spec(1, 1, 1), Spec(2, 1, 1)};
    ASSERT_EQ(QVClipLinkItems(seq_, group, 2), 0);
    ASSERT_EQ(QVClipAddMarker(seq_, 0, "Event 9", 1, "not placed", 250.0, 260.0, 1, 0), 0);
    // 107892 frames is shown by the listing as 01:00:00;00, the semicolon marking the drop-frame
    // display chosen by the record's fields.
    QVTimecodeRec start{107892.0, 30, 1, 30, 1, -1};
    ASSERT_EQ(QVTimecodeSetForClip(seq_, 0, 2, &start, 0, 8), 0);
    project_ = QVDictCreate(2);
    QVDictInt* list = nullptr;
    ASSERT_EQ(QVDictBuild(project_, "name", "Imports", -31, "subtype", 3, -19, "children", &list,
                          -22, 0, 0, 0),
              0);
    QVMemoryPtrRelease(list);
    ASSERT_EQ(QVDictSetValueAtPath(project_, &seq_, kQVTypeDict, "children", -1, 0), 0);
    QVDictInt* temp = TempBin(seq_);
    // The master clips are added into the project itself, after the sequence, so the project lists
    // Imported, A001 and B002 as children 1 to 3.
    ASSERT_EQ(QVMasterClipAddToBin(project_, temp, 0, 1, 0, 1), 0);
    QVMemoryPtrRelease(temp);
  }
  void TearDown() override {
    // Both pointers start null and are set only by the tests, so releasing them before the base
    // TearDown covers tests that never built or reopened anything.
    QVMemoryPtrRelease(project_);
    QVMemoryPtrRelease(reopened_);
    ImportHostTest::TearDown();
  }
  QVDictInt* project_ = nullptr;
  QVDictInt* reopened_ = nullptr;
};

TEST_F(ImportPersistenceTest, ASavedProjectShowsTheImportedSequenceAgain) {
  BuildImport();
  // The rows, the listing and the saved bytes are taken before anything is released, to compare
  // against the reopened project.
  const std::vector<Row> v1 = Rows(kQVTrackVideo, 1);
  const std::vector<Row> a1 = Rows(kQVTrackAudio, 1);
  const std::vector<std::string> listing = kv::host::DescribeItems(project_);
  const std::string path = root_ + "/imports.kvproj";
  ASSERT_EQ(kv::host::SaveProject(project_, path), 0);
  const std::string saved = ReadFile(path);
  // Release everything of this session and start over.
  for (QVDictInt* c : clips_) QVMemoryPtrRelease(c);
  clips_.clear();
  for (QVFileRec* f : files_) QVMemoryPtrRelease(f);
  files_.clear();
  QVMemoryPtrRelease(seq_);
  seq_ = nullptr;
  QVMemoryPtrRelease(project_);
  project_ = nullptr;
  ASSERT_EQ(kv::host::Quit(), 0);
  StartHost();
  ASSERT_EQ(kv::host::OpenProject(path, &reopened_), 0);
  seq_ = kv::host::FindItemByName(reopened_, "Imported");
  ASSERT_NE(seq_, nullptr);
  EXPECT_EQ(Rows(kQVTrackVideo, 1), v1);
  EXPECT_EQ(Rows(kQVTrackAudio, 1), a1);
  EXPECT_EQ(kv::host::DescribeItems(reopened_), listing);
  // Links, markers, the transition's effect and the start timecode.
  EXPECT_GT(LinkGroup(seq_, Spec(1, 1, 1)), 0);
  EXPECT_EQ(LinkGroup(seq_, Spec(1, 1, 1)), LinkGroup(seq_, Spec(2, 1, 1)));
  char* marker = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(seq_, &marker, kQVTypeString, "markers", 1, "comment", 0), 0);
  EXPECT_STREQ(marker, "not placed");
  QVMemoryPtrRelease(marker);
  int32_t wipe = 0;
  // The transition is the second clip of video track 1, matching V1.2 in the listing; its
  // "wipecode" of 1 shows that the Edge Wipe effect's settings survived the save.
  EXPECT_EQ(QVDictGetValueAtPath(seq_, &wipe, kQVTypeInt32, "media", "vidm", "track", 1, "clip", 2,
                                 "effect", "wipecode", 0),
            0);
  EXPECT_EQ(wipe, 1);
  QVTimecodeRec start{};
  ASSERT_EQ(QVTimecodeGetForClip(seq_, nullptr, 0, &start, 0, 0), 0);
  EXPECT_EQ(start.frames, 107892.0);
  EXPECT_EQ(start.displayFormat, 1);
  // The video and audio items of A001 and its master clip share one offline
  // record again, with its reel and timecode.
  QVFileRec* fv = nullptr;
  QVFileRec* fa = nullptr;
  QVFileRec* fm = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(seq_, &fv, kQVTypeFileRec, "media", "vidm", "track", 1, "clip", 1,
                                 "file", 0),
            0);
  ASSERT_EQ(QVDictGetValueAtPath(seq_, &fa, kQVTypeFileRec, "media", "audm", "track", 1, "clip", 1,
                                 "file", 0),
            0);
  ASSERT_EQ(QVDictGetValueAtPath(reopened_, &fm, kQVTypeFileRec, "children", 2, "file", 0), 0);
  // After loading, the video item, the audio item and the master clip again share one record, so
  // pointer equality holds as it did before saving.
  EXPECT_EQ(fv, fa);
  EXPECT_EQ(fv, fm);
  char* reel = nullptr;
  QVTimecodeRec tc{};
  ASSERT_EQ(QVTimecodeGetForFile(fv, 2, &tc, &reel, 0x10), 0);
  EXPECT_STREQ(reel, "A001");
  EXPECT_EQ(tc.frames, 108000.0);
  QVMemoryPtrRelease(reel);
  bool offline = false;
  QVDictInt* d = QVFileRecGetDict(fv);
  EXPECT_EQ(QVDictGetValueAtPath(d, &offline, kQVTypeBool, "offline", 0), 0);
  EXPECT_TRUE(offline);
  QVMemoryPtrRelease(d);
  QVMemoryPtrRelease(fv);
  QVMemoryPtrRelease(fa);
  QVMemoryPtrRelease(fm);
  // Saving again writes the same file.
  const std::string again = root_ + "/again.kvproj";
  ASSERT_EQ(kv::host::SaveProject(reopened_, again), 0);
  // Saving the reopened project reproduces the first file byte for byte.
  EXPECT_EQ(ReadFile(again), saved);
}

TEST_F(ImportPersistenceTest, TheListingShowsTheSequence) {
  BuildImport();
  const std::vector<std::string> lines = kv::host::DescribeItems(project_);
  // The wipe at 100 spans 30 frames, [85, 115). A001's video item, placed as 0–100, grows to out
  // 115, and B002, given in 20, starts at 85 with in 5, that is 20 - 15. The audio item keeps [0,
  // 100), and both linked items show link 1.
  const std::vector<std::string> expected = {
      "sequence \"Imported\" 30 NTSC duration 200 start 01:00:00;00",
      "  V1.1 clip \"A001\" [0, 115) in 0 out 115 link 1 media \"A001\" offline reel \"A001\" tc "
      "01:00:00:00",
      "  V1.2 transition \"Edge Wipe\" [85, 115) at 100",
      "  V1.3 clip \"B002\" [85, 200) in 5 out 120 media \"B002\" offline reel \"B002\" tc "
      "00:00:00:00",
      "  A1.1 clip \"A001\" [0, 100) in 0 out 100 link 1 media \"A001\" offline reel \"A001\" tc "
      "01:00:00:00",
      "  marker \"Event 9\" [250, 260) \"not placed\"",
      "master clip \"A001\" media \"A001\" offline reel \"A001\" tc 01:00:00:00",
      "master clip \"B002\" media \"B002\" offline reel \"B002\" tc 00:00:00:00",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(ImportPersistenceTest, AnOfflineIdThatIsNoNumberIsRefused) {
  const std::string path = root_ + "/bad.kvproj";
  WriteFile(path, R"({"format": "kavanta project", "version": 1, "project": {"t": 0, "dict": {
    "name": {"t": 31, "v": "P"}, "subtype": {"t": 1, "v": 3},
    "file": {"t": 12, "v": {"offline": true, "name": "X", "id": "one"}}}}})");
  // An offline "id" given as the string "one" is refused as a bad argument, and reopened_ is left
  // null.
  EXPECT_EQ(kv::host::OpenProject(path, &reopened_), kQVErrBadArgument);
  EXPECT_EQ(reopened_, nullptr);
}

}  // namespace
}  // namespace kvtest
