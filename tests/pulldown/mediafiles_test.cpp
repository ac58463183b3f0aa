// The media files of a selection (each once, stills without an offset and items without a file
// left out) and the clip-reference list of those files: one entry per file, one clip entry per
// clip or sequence, one item spec per item. Identities are compared at full pointer width.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/pulldown/tevrin_fixture.h"
#include "tests/support/fault_harness.h"

namespace {

using tevrin_test::FileName;
using Strings = std::vector<std::string>;

using MediaFiles = tevrin_test::TevrinTest;

TEST_F(MediaFiles, NestedBinsListEachFileOnceAndSkipStillsWithoutOffset) {
  QVRef<QVDictInt> files;
  ASSERT_EQ(PUGetMediaFilesFromClips(Item("Footage"), files.out()), 0);
  // a.mov is used by both tracks of Clip A and by Multi; c.mov only by a still without offset.
  EXPECT_EQ(FileNames(files.get()), (Strings{"a.mov", "b.mov", "d.mov"}));
}

TEST_F(MediaFiles, ASecondGatheringAddsOnlyNewFiles) {
  QVDictInt* files = nullptr;
  ASSERT_EQ(PUGetMediaFilesFromClips(Item("Clip B"), &files), 0);
  Hold(files);
  QVDictInt* first = files;
  ASSERT_EQ(PUGetMediaFilesFromClips(Item("Footage"), &files), 0);
  EXPECT_EQ(files, first);
  EXPECT_EQ(FileNames(files), (Strings{"b.mov", "a.mov", "d.mov"}));
}

TEST_F(MediaFiles, SelectionWithoutUsableMediaMakesNoList) {
  QVRef<QVDictInt> files;
  EXPECT_EQ(PUGetMediaFilesFromClips(Item("Still"), files.out()), 0);
  EXPECT_FALSE(files);
  // A sequence is not gathered from: only clips, bins and projects are.
  EXPECT_EQ(PUGetMediaFilesFromClips(Item("Seq"), files.out()), 0);
  EXPECT_FALSE(files);
}

TEST_F(MediaFiles, BrowserSelectionReadsAsABin) {
  ASSERT_EQ(kv::host::SelectItem(project_, Item("Clip B")), 0);
  QVRef<QVDictInt> selection(GetMenuCommandSelection());
  ASSERT_TRUE(selection);
  QVRef<QVDictInt> files;
  ASSERT_EQ(PUGetMediaFilesFromClips(selection.get(), files.out()), 0);
  EXPECT_EQ(FileNames(files.get()), (Strings{"b.mov"}));
}

TEST_F(MediaFiles, RefusesMissingArgumentsAndNodesWithoutSubtype) {
  QVRef<QVDictInt> files;
  EXPECT_EQ(PUGetMediaFilesFromClips(nullptr, files.out()), kQVErrBadArgument);
  EXPECT_EQ(PUGetMediaFilesFromClips(Item("Footage"), nullptr), kQVErrBadArgument);
  QVRef<QVDictInt> bare(QVDictCreate(1));
  EXPECT_EQ(PUGetMediaFilesFromClips(bare.get(), files.out()), kQVErrAbsent);
  EXPECT_EQ(PUFindClipsReferencingFiles(nullptr, files.out(), 13), kQVErrBadArgument);
  EXPECT_EQ(PUFindClipsReferencingFile(nullptr, files.out(), 13), kQVErrBadArgument);
}

// One clip entry as the list holds it: the clip's name and its item specs as "V1.2".
struct ClipEntry {
  std::string clip;
  Strings items;
  bool operator==(const ClipEntry&) const = default;
};
struct FileEntry {
  std::string file;
  std::vector<ClipEntry> clips;
  bool operator==(const FileEntry&) const = default;
};

std::vector<FileEntry> ReadReferences(QVDictInt* list) {
  std::vector<FileEntry> out;
  for (int32_t i = 1; list != nullptr && i <= QVDictGetItemCount(list); ++i) {
    FileEntry f;
    QVFileRec* file = nullptr;
    QVDictGetValueAtPath(list, &file, kQVTypeFileRec, i, "file", 0);
    f.file = FileName(file);
    QVMemoryPtrRelease(file);
    int32_t clips = 0;
    QVDictCountAtPath(list, 0, &clips, i, "clipArray", 0);
    for (int32_t j = 1; j <= clips; ++j) {
      ClipEntry c;
      char* name = nullptr;
      QVDictGetValueAtPath(list, &name, kQVTypeString, i, "clipArray", j, "clip", "name", 0);
      c.clip = tevrin_test::HostText(name);
      int32_t items = 0;
      QVDictCountAtPath(list, 0, &items, i, "clipArray", j, "itemArray", 0);
      for (int32_t k = 1; k <= items; ++k) {
        QVItemSpec spec{};
        QVDictGetValueAtPath(list, &spec, kQVTypeItemSpec, i, "clipArray", j, "itemArray", k, 0);
        c.items.push_back(std::string(spec.kind == kQVTrackVideo ? "V" : "A") +
                          std::to_string(spec.track) + "." + std::to_string(spec.index));
      }
      f.clips.push_back(c);
    }
    out.push_back(f);
  }
  return out;
}

TEST_F(MediaFiles, ReferencesGroupItemsByFileAndClip) {
  QVRef<QVDictInt> files;
  ASSERT_EQ(PUGetMediaFilesFromClips(Item("Footage"), files.out()), 0);
  QVRef<QVDictInt> references;
  ASSERT_EQ(PUFindClipsReferencingFiles(files.get(), references.out(), 13), 0);
  const std::vector<FileEntry> expected = {
      {"a.mov", {{"Clip A", {"V1.1", "A1.1"}}, {"Multi", {"V1.1"}}}},
      // The sequence plays b.mov through three items: one clip entry, three specs.
      {"b.mov", {{"Clip B", {"V1.1"}}, {"Seq", {"V1.1", "V1.2", "V1.3"}}}},
      {"d.mov", {{"Still Offset", {"V1.1"}}}},
  };
  // c.mov is in no list: the still playing it leaves no trace.
  EXPECT_EQ(ReadReferences(references.get()), expected);
}

TEST_F(MediaFiles, ReferencesOfOneFile) {
  QVFileRec* file = FileOfItem(Item("Seq"), kQVTrackVideo, 1, 2);
  ASSERT_NE(file, nullptr);
  QVRef<QVDictInt> references;
  ASSERT_EQ(PUFindClipsReferencingFile(file, references.out(), 13), 0);
  const std::vector<FileEntry> expected = {
      {"b.mov", {{"Clip B", {"V1.1"}}, {"Seq", {"V1.1", "V1.2", "V1.3"}}}}};
  EXPECT_EQ(ReadReferences(references.get()), expected);
}

// Memory running out at any host allocation of the gathering: the walk answers the failure
// or gives the whole lists, never a shorter list as if the rest had no media.
TEST_F(MediaFiles, MemoryRunningOutFailsOrGivesTheWholeLists) {
  const std::vector<FileEntry> whole = {
      {"a.mov", {{"Clip A", {"V1.1", "A1.1"}}, {"Multi", {"V1.1"}}}},
      {"b.mov", {{"Clip B", {"V1.1"}}, {"Seq", {"V1.1", "V1.2", "V1.3"}}}},
      {"d.mov", {{"Still Offset", {"V1.1"}}}},
  };
  QVDictInt* footage = Item("Footage");
  QVDictInt* files = nullptr;
  QVDictInt* references = nullptr;
  int32_t answer = 0;
  int failed = 0;
  kv_test::FaultSweep sweep;
  sweep.body = [&] {
    answer = PUGetMediaFilesFromClips(footage, &files);
    if (answer == 0) answer = PUFindClipsReferencingFiles(files, &references, 13);
    return answer == 0;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (answer != 0) {
      ++failed;
      EXPECT_EQ(answer, kQVErrMemory) << "at " << run.n;
      return;
    }
    EXPECT_EQ(FileNames(files), (Strings{"a.mov", "b.mov", "d.mov"})) << "at " << run.n;
    EXPECT_EQ(ReadReferences(references), whole) << "at " << run.n;
  };
  sweep.cleanup = [&] {
    QVMemoryPtrRelease(files);
    QVMemoryPtrRelease(references);
    files = nullptr;
    references = nullptr;
  };
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep), 10u);
  EXPECT_GT(failed, 10);
}

// Two identities that differ only above bit 31 are different records.
const auto kLow = reinterpret_cast<const void*>(uintptr_t{0x0000000100000010});
const auto kHigh = reinterpret_cast<const void*>(uintptr_t{0x0000000200000010});
const auto kSmall = reinterpret_cast<const void*>(uintptr_t{0x0000000000000020});

struct IdentityCase {
  const char* name;
  const void* a;
  const void* b;
  int32_t order;
};
const IdentityCase kIdentityCases[] = {
    {"Equal", kLow, kLow, 0},
    {"SameLow32BitsFirstSmaller", kLow, kHigh, -1},
    {"SameLow32BitsFirstGreater", kHigh, kLow, 1},
    // Cut to 32 bits, 0x...0010 would sort before 0x20; at full width it comes after.
    {"HigherBitsDecideBeforeLowerOnes", kLow, kSmall, 1},
    {"NullFirst", nullptr, kSmall, -1},
};

class IdentityOrder : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityOrder, ComparesFullPointerWidth) {
  const IdentityCase& c = GetParam();
  EXPECT_EQ(CompareIdentities(c.a, c.b), c.order);
  // The file-list procedure compares the stored references the same way.
  EXPECT_EQ(CompareDictRefs(&c.a, &c.b, nullptr), c.order);
}

INSTANTIATE_TEST_SUITE_P(Tevrin, IdentityOrder, ::testing::ValuesIn(kIdentityCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpecCase {
  const char* name;
  QVItemSpec a;
  QVItemSpec b;
  int32_t order;
};
const SpecCase kSpecCases[] = {
    {"Equal", {1, 2, 3}, {1, 2, 3}, 0},          {"KindFirst", {1, 9, 9}, {2, 1, 1}, -1},
    {"ThenTrack", {2, 3, 1}, {2, 2, 9}, 1},      {"ThenIndex", {2, 2, 4}, {2, 2, 5}, -1},
    {"SignedFields", {-1, 0, 0}, {1, 0, 0}, -1},
};

class ItemSpecOrder : public ::testing::TestWithParam<SpecCase> {};

TEST_P(ItemSpecOrder, ByKindTrackThenIndex) {
  const SpecCase& c = GetParam();
  EXPECT_EQ(CompareItemRefs(&c.a, &c.b, nullptr), c.order);
}

INSTANTIATE_TEST_SUITE_P(Tevrin, ItemSpecOrder, ::testing::ValuesIn(kSpecCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ItemSpecOrderNull, AnswersMinusOne) {
  const QVItemSpec s{1, 1, 1};
  EXPECT_EQ(CompareItemRefs(nullptr, &s, nullptr), -1);
  EXPECT_EQ(CompareItemRefs(&s, nullptr, nullptr), -1);
}

TEST_F(MediaFiles, EntryProceduresCompareTheirFileAndClip) {
  QVFileRec* a = FileOfItem(Item("Clip A"), kQVTrackVideo, 1, 1);
  QVFileRec* b = FileOfItem(Item("Clip B"), kQVTrackVideo, 1, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  QVDictInt* first = Hold(QVDictCreate(1));
  QVDictInt* second = Hold(QVDictCreate(1));
  QVDictInt* empty = Hold(QVDictCreate(1));
  ASSERT_EQ(QVDictSetValue(first, &a, kQVTypeFileRec, "file"), 0);
  ASSERT_EQ(QVDictSetValue(second, &b, kQVTypeFileRec, "file"), 0);
  EXPECT_EQ(FileListArraySortProc(&first, &first, nullptr), 0);
  EXPECT_EQ(FileListArraySortProc(&first, &second, nullptr), CompareIdentities(a, b));
  EXPECT_EQ(FileListArraySortProc(&second, &first, nullptr), CompareIdentities(b, a));
  QVDictInt* clipA = Item("Clip A");
  QVDictInt* clipB = Item("Clip B");
  ASSERT_EQ(QVDictSetValue(first, &clipA, kQVTypeDict, "clip"), 0);
  ASSERT_EQ(QVDictSetValue(second, &clipB, kQVTypeDict, "clip"), 0);
  EXPECT_EQ(ClipArraySortProc(&first, &first, nullptr), 0);
  EXPECT_EQ(ClipArraySortProc(&first, &second, nullptr), CompareIdentities(clipA, clipB));
  // An entry without a clip never compares equal.
  EXPECT_EQ(ClipArraySortProc(&empty, &first, nullptr), -1);
  EXPECT_EQ(ClipArraySortProc(&first, &empty, nullptr), -1);
}

}  // namespace
