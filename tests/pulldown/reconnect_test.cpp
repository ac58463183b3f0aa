// Releasing the clips of a media file before a rewrite and reconnecting them to the rewritten
// file afterwards: the host calls in order, one replacement call per master clip whatever its
// length, a failed replacement or an empty entry that leaves the other clips reconnected, and
// entries of files that were not rewritten left alone.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "tests/pulldown/tevrin_fixture.h"
#include "tests/support/project_values.h"

namespace {

using Strings = std::vector<std::string>;
using tevrin_test::FileName;

class Reconnect : public tevrin_test::TevrinTest {
 protected:
  // The clip-reference list of the files the item uses (a new reference, held).
  QVDictInt* ReferencesOf(QVDictInt* item) {
    QVRef<QVDictInt> files;
    EXPECT_EQ(PUGetMediaFilesFromClips(item, files.out()), 0);
    QVDictInt* references = nullptr;
    EXPECT_EQ(PUFindClipsReferencingFiles(files.get(), &references, 13), 0);
    return Hold(references);
  }

  // The entry of the list at index (borrowed; the list holds it).
  static QVDictInt* Entry(QVDictInt* references, int32_t index) {
    QVDictInt* entry = nullptr;
    EXPECT_EQ(QVDictGetValue(references, &entry, kQVTypeDict, index), 0);
    QVMemoryPtrRelease(entry);
    return entry;
  }

  // The test's rewrite of an entry's file: its clips let go of it, the new media is written
  // beside it, and the new record is stored as the entry's "newFile". Answers that record
  // (borrowed; the entry holds it).
  QVFileRec* Rewrite(QVDictInt* entry) {
    QVRef<QVFileRec> file;
    EXPECT_EQ(QVDictGetValue(entry, file.out(), kQVTypeFileRec, "file"), 0);
    EXPECT_EQ(ReleaseClipRefences(file.get(), entry, nullptr), 0);
    QVFileSpec spec{};
    QVPlatformFileSpec platform{};
    EXPECT_EQ(PrepareMediaFileForProcessing(file.get(), &spec, &platform), 0);
    EXPECT_EQ(kv::files::NameOf(spec), FileName(file.get()));
    const std::string path = folder_ + "/media/new-" + FileName(file.get());
    std::ofstream(path) << "rewritten\n";
    QVFileSpec made{};
    EXPECT_EQ(kv::files::SpecFromPath(path, &made), 0);
    QVRef<QVFileRec> rewritten;
    EXPECT_EQ(QVFileRecFromFileSpec(&made, nullptr, 0, rewritten.out()), 0);
    QVFileRec* record = rewritten.get();
    EXPECT_EQ(QVDictSetValue(entry, &record, kQVTypeFileRec, "newFile"), 0);
    return record;
  }

  // The names of the files the items of a clip's track play.
  Strings TrackFiles(QVDictInt* clip, int32_t kind, int32_t track, int32_t count) {
    Strings names;
    for (int32_t i = 1; i <= count; ++i)
      names.push_back(FileName(FileOfItem(clip, kind, track, i)));
    return names;
  }
};

TEST_F(Reconnect, ReleasingAndReconnectingMakeTheHostCallsInOrder) {
  // A viewer of Clip A is open: releasing closes it.
  ASSERT_EQ(kv::host::ShowInViewer(Item("Clip A")), 0);
  QVDictInt* references = ReferencesOf(Item("Footage"));
  kv::host::ClearUiLog();
  Rewrite(Entry(references, 1));  // a.mov: Clip A, Multi
  Rewrite(Entry(references, 2));  // b.mov: Clip B, Seq
  PUReconnectClips(references, nullptr);
  const Strings expected = {
      "viewer of \"Clip A\" closed",
      "QVReaderDetachFile \"Clip A\" a.mov",
      "QVClipReleaseFileRefs2 \"Clip A\"",
      "QVClipReleaseFileRefs \"Clip A\"",
      "QVReaderDetachFile \"Multi\" a.mov",
      "QVClipReleaseFileRefs2 \"Multi\"",
      "QVClipReleaseFileRefs \"Multi\"",
      "QVFileRecCloseReaders a.mov",
      "QVFileRecCloseReaders a.mov",
      "QVFileRecPrepareForWrite a.mov",
      "QVReaderDetachFile \"Clip B\" b.mov",
      "QVClipReleaseFileRefs2 \"Clip B\"",
      "QVClipReleaseFileRefs \"Clip B\"",
      "QVClipCloseViewers \"Seq\"",
      "QVReaderDetachFile \"Seq\" b.mov",
      "QVClipReleaseFileRefs2 \"Seq\"",
      "QVClipReleaseFileRefs \"Seq\"",
      "QVFileRecCloseReaders b.mov",
      "QVFileRecCloseReaders b.mov",
      "QVFileRecPrepareForWrite b.mov",
      "QVClipAdjustBegin",
      "QVClipReplaceItemSources \"Clip A\" 2 item(s) -> new-a.mov",
      "QVClipReplaceItemSources \"Multi\" 1 item(s) -> new-a.mov",
      "QVClipReplaceItemSources \"Clip B\" 1 item(s) -> new-b.mov",
      // The sequence's items go one by one, through the single-item call.
      "QVClipAdjustEnd 0",
  };
  EXPECT_EQ(MediaLog(), expected);
  EXPECT_EQ(TrackFiles(Item("Clip A"), kQVTrackVideo, 1, 1), Strings{"new-a.mov"});
  EXPECT_EQ(TrackFiles(Item("Clip A"), kQVTrackAudio, 1, 1), Strings{"new-a.mov"});
  EXPECT_EQ(TrackFiles(Item("Seq"), kQVTrackVideo, 1, 3),
            (Strings{"new-b.mov", "new-b.mov", "new-b.mov"}));
  // d.mov was not rewritten: its still keeps its file.
  EXPECT_EQ(TrackFiles(Item("Still Offset"), kQVTrackVideo, 1, 1), Strings{"d.mov"});
  EXPECT_TRUE(ReconnectFailures().empty());
  // The viewer left its clip, and the clip viewer is no longer in front.
  EXPECT_EQ(
      QVDictGetValueAtPath(Item("Clip A"), nullptr, kQVTypeFlag, "RUNTIME", "viewers", "viewer", 0),
      kQVErrAbsent);
  EXPECT_EQ(QVWindowGetFront(), nullptr);
}

TEST_F(Reconnect, ASequenceViewerIsClosedThroughTheHost) {
  ASSERT_EQ(kv::host::ShowInViewer(Item("Seq")), 0);
  QVDictInt* references = ReferencesOf(Item("Clip B"));
  kv::host::ClearUiLog();
  ASSERT_EQ(ReleaseClipRefences(FileOfItem(Item("Clip B"), kQVTrackVideo, 1, 1),
                                Entry(references, 1), nullptr),
            0);
  const Strings log = MediaLog();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[3], "QVClipCloseViewers \"Seq\"");
  EXPECT_EQ(log[4], "viewer of \"Seq\" closed");
  EXPECT_EQ(QVWindowGetFront(), nullptr);
}

// A master clip of 30 items of one file, in a project of its own.
class LongClip : public Reconnect {
 protected:
  void SetUp() override {
    Reconnect::SetUp();
    if (HasFatalFailure()) return;
    using namespace kv_test;
    std::vector<json> items;
    for (int i = 0; i < kItems; ++i) {
      json file = Typed(kQVTypeFileRec, json{{"path", "media/a.mov"}});
      items.push_back(Dict(json{{"type", I32(1)},
                                {"name", Text("Take " + std::to_string(i + 1))},
                                {"start", F64(i * 10)},
                                {"end", F64(i * 10 + 10)},
                                {"in", F64(0)},
                                {"out", F64(10)},
                                {"file", file}}));
    }
    json clip = Dict(
        json{{"name", Text("Long")},
             {"subtype", I32(5)},
             {"media",
              Dict(json{{"vidm", Dict(json{{"track", List({Dict(json{{"clip", List(items)}})})}})},
                        {"audm", Dict(json{{"track", List({})}})}})}});
    json project{
        {"format", "kavanta project"},
        {"version", 1},
        {"project",
         Dict(json{{"name", Text("Long")}, {"subtype", I32(3)}, {"children", List({clip})}})}};
    kvtest::WriteFile(folder_ + "/long.kvproj", project.dump(1));
    ASSERT_EQ(kv::host::OpenProject(folder_ + "/long.kvproj", &long_), 0);
    Hold(long_);
  }
  static constexpr int kItems = 30;
  QVDictInt* long_ = nullptr;
};

TEST_F(LongClip, MoreThanTwentyFiveItemsGoInOneCall) {
  QVDictInt* clip = Hold(kv::host::FindItemByName(long_, "Long"));
  ASSERT_NE(clip, nullptr);
  QVDictInt* references = nullptr;
  ASSERT_EQ(PUFindClipsReferencingFile(FileOfItem(clip, kQVTrackVideo, 1, 1), &references, 13), 0);
  Hold(references);
  // The selection project uses a.mov too; only the long clip is kept in the list here.
  QVDictInt* entry = Entry(references, 1);
  int32_t clips = 0;
  ASSERT_EQ(QVDictCountAtPath(entry, 0, &clips, "clipArray", 0), 0);
  for (int32_t j = clips; j >= 1; --j) {
    char* name = nullptr;
    QVDictGetValueAtPath(entry, &name, kQVTypeString, "clipArray", j, "clip", "name", 0);
    if (tevrin_test::HostText(name) != "Long") {
      ASSERT_EQ(QVDictRemoveAtPath(entry, 0, "clipArray", j, 0), 0);
    }
  }
  Rewrite(entry);
  kv::host::ClearUiLog();
  PUReconnectClips(references, nullptr);
  EXPECT_EQ(MediaLog(), (Strings{"QVClipAdjustBegin",
                                 "QVClipReplaceItemSources \"Long\" 30 item(s) -> new-a.mov",
                                 "QVClipAdjustEnd 0"}));
  EXPECT_EQ(TrackFiles(clip, kQVTrackVideo, 1, kItems), Strings(kItems, "new-a.mov"));
}

TEST_F(Reconnect, AFailedReplacementLeavesTheLaterFilesReconnected) {
  QVDictInt* references = ReferencesOf(Item("Footage"));
  for (int32_t i = 1; i <= 3; ++i) Rewrite(Entry(references, i));
  // The first master clip of a.mov (Clip A) refuses its new source.
  kv::host::InjectFailure("QVClipReplaceItemSources", kQVErrGeneral, 1, 1);
  kv::core::ClearDebugLog();
  PUReconnectClips(references, nullptr);
  const Strings failures = ReconnectFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("\"Clip A\""), std::string::npos) << failures[0];
  EXPECT_EQ(TrackFiles(Item("Clip A"), kQVTrackVideo, 1, 1), Strings{"a.mov"});
  EXPECT_EQ(TrackFiles(Item("Multi"), kQVTrackVideo, 1, 1), Strings{"new-a.mov"});
  EXPECT_EQ(TrackFiles(Item("Clip B"), kQVTrackVideo, 1, 1), Strings{"new-b.mov"});
  EXPECT_EQ(TrackFiles(Item("Seq"), kQVTrackVideo, 1, 3),
            (Strings{"new-b.mov", "new-b.mov", "new-b.mov"}));
  EXPECT_EQ(TrackFiles(Item("Still Offset"), kQVTrackVideo, 1, 1), Strings{"new-d.mov"});
}

TEST_F(Reconnect, AnEntryWithoutItemsIsSkippedAndReported) {
  QVDictInt* references = ReferencesOf(Item("Footage"));
  for (int32_t i = 1; i <= 2; ++i) Rewrite(Entry(references, i));
  // Clip A's entry loses its items.
  QVDictInt* empty = Hold(QVDictCreateList(kQVTypeItemSpec, 1, 0));
  ASSERT_EQ(
      QVDictSetValueAtPath(references, &empty, kQVTypeDict, 1, "clipArray", 1, "itemArray", 0), 0);
  kv::core::ClearDebugLog();
  PUReconnectClips(references, nullptr);
  EXPECT_EQ(ReconnectFailures().size(), 1u);
  EXPECT_EQ(TrackFiles(Item("Clip A"), kQVTrackVideo, 1, 1), Strings{"a.mov"});
  EXPECT_EQ(TrackFiles(Item("Multi"), kQVTrackVideo, 1, 1), Strings{"new-a.mov"});
  EXPECT_EQ(TrackFiles(Item("Seq"), kQVTrackVideo, 1, 3),
            (Strings{"new-b.mov", "new-b.mov", "new-b.mov"}));
}

TEST_F(Reconnect, AnEntryThatWasNotRewrittenKeepsItsClips) {
  QVDictInt* references = ReferencesOf(Item("Footage"));
  Rewrite(Entry(references, 2));
  const int32_t failed = 1;
  ASSERT_EQ(QVDictSetValue(Entry(references, 1), &failed, kQVTypeInt32, "fileErrorCode"), 0);
  kv::host::ClearUiLog();
  kv::core::ClearDebugLog();
  PUReconnectClips(references, nullptr);
  EXPECT_EQ(MediaLog(), (Strings{"QVClipAdjustBegin",
                                 "QVClipReplaceItemSources \"Clip B\" 1 item(s) -> new-b.mov",
                                 "QVClipAdjustEnd 0"}));
  EXPECT_EQ(TrackFiles(Item("Clip A"), kQVTrackVideo, 1, 1), Strings{"a.mov"});
  EXPECT_TRUE(ReconnectFailures().empty());
}

// The rewriting commands find each file's entry in the clip-reference list; a look-up the host
// fails is a failure, never taken for a file that no clip uses, which would be rewritten with its
// clips still holding it and left out of the reconnection.
TEST_F(Reconnect, AFileEntryIsFoundAndAFailedLookUpIsAFailure) {
  QVDictInt* references = ReferencesOf(Item("Footage"));
  QVRef<QVListRecord> entries;
  ASSERT_EQ(QVDictGetList(references, 0, entries.out()), 0);
  QVRef<QVDictInt> search(QVDictCreate(0));
  QVRef<QVFileRec> file;
  ASSERT_EQ(QVDictGetValue(Entry(references, 2), file.out(), kQVTypeFileRec, "file"), 0);
  QVRef<QVDictInt> entry;
  ASSERT_EQ(PUFindFileEntry(references, entries.get(), search.get(), file.get(), &entry), 0);
  EXPECT_EQ(entry.get(), Entry(references, 2));
  entry.reset();
  kv::host::InjectFailure("QVListFindElement", kQVErrGeneral, 1, 1);
  EXPECT_EQ(PUFindFileEntry(references, entries.get(), search.get(), file.get(), &entry),
            kQVErrGeneral);
  kv::host::ClearInjections();
  EXPECT_FALSE(entry);
  // Without a list there is no entry to find.
  EXPECT_EQ(PUFindFileEntry(nullptr, nullptr, search.get(), file.get(), &entry), 0);
  EXPECT_FALSE(entry);
}

TEST_F(Reconnect, RefusalsOfMissingArguments) {
  QVDictInt* references = ReferencesOf(Item("Clip B"));
  QVFileRec* file = FileOfItem(Item("Clip B"), kQVTrackVideo, 1, 1);
  EXPECT_EQ(ReleaseClipRefences(nullptr, Entry(references, 1), nullptr), kQVErrBadArgument);
  EXPECT_EQ(ReleaseClipRefences(file, nullptr, nullptr), kQVErrBadArgument);
  EXPECT_EQ(PrepareMediaFileForProcessing(nullptr, nullptr, nullptr), kQVErrBadArgument);
  // Both outputs are optional.
  EXPECT_EQ(PrepareMediaFileForProcessing(file, nullptr, nullptr), 0);
  // A file that is gone cannot be prepared, and nothing is handed back.
  std::filesystem::remove(folder_ + "/media/b.mov");
  QVFileSpec spec{};
  spec.kind = 77;
  EXPECT_EQ(PrepareMediaFileForProcessing(file, &spec, nullptr), kQVErrFileNotFound);
  EXPECT_EQ(spec.kind, 77);
  // A list of nothing reconnects nothing.
  kv::host::ClearUiLog();
  PUReconnectClips(nullptr, nullptr);
  EXPECT_EQ(MediaLog(), (Strings{"QVClipAdjustBegin", "QVClipAdjustEnd 0"}));
}

}  // namespace
