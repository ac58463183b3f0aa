// Linking imported audio and video: track items of a sequence built through
// the host from offline media, linked when they show the same source frame
// at the same time, moved onto one media file whose description covers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/case_names.h"

namespace {

using ImportTest = merrowby_test::ImportListTest;

class LinkTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    context_.preset = QVPresetGetByName(1, "DV NTSC 48 kHz");
    ASSERT_NE(context_.preset, nullptr);
    sequence_ = QVSequenceCreate("LINKS", "DV NTSC 48 kHz", 1, 0, 0);
    ASSERT_NE(sequence_, nullptr);
    Tracks(kQVTrackVideo, 2);
    Tracks(kQVTrackAudio, 4);
  }
  void TearDown() override {
    QVMemoryPtrRelease(sequence_);
    sequence_ = nullptr;
    ImportTest::TearDown();
  }

  void Tracks(int32_t kind, int32_t count) {
    while (QVClipGetTrackCount(sequence_, kind) < count) {
      ASSERT_EQ(QVSequenceAddTrack(sequence_, kind, 3, 0), 0);
    }
  }

  // Places one item of new offline media (reel, name, start timecode tc)
  // showing media frames [in, out) at record time on the track.
  void Place(int32_t kind, int32_t track, const char* reel, const char* name, double tc,
             double mediaLength, double in, double out, double record) {
    Tracks(kind, track);
    QVFileRec* file = nullptr;
    ASSERT_EQ(MakeOfflineFileRec(name, &file), 0);
    QVRef<QVFileRec> owned(file);
    const QVTimeValue start{tc, 2997, 0};
    ASSERT_EQ(CreateOfflineMedia(file, context_.preset, reel, kind == kQVTrackVideo ? 1u : 4u,
                                 mediaLength, 30, 1, &start, 0),
              0);
    QVRef<QVDictInt> clip;
    ASSERT_EQ(QVClipCreateFromMedia(&file, 1, clip.out()), 0);
    QVClipSetInOut(clip.get(), in, out);
    QVEditTrackMapEntry map[kQVEditTrackMapEntries] = {};
    map[0].kind = static_cast<uint8_t>(kind);
    map[0].track = static_cast<int16_t>(track);
    ASSERT_EQ(
        QVEditAddFull(clip.get(), sequence_, kQVEditOverwrite, map, in, kQVEditTimeUnset,
                      kQVEditTimeUnset, record, kQVEditTimeUnset, kQVEditTimeUnset, 0, 1, 0, 0),
        0);
  }

  QVItemSpec SpecAt(int32_t kind, int32_t track, double time) {
    QVItemSpec spec{static_cast<int8_t>(kind), static_cast<int16_t>(track), 1};
    const int32_t index = QVTrackGetItemAtTime(sequence_, &spec, time);
    EXPECT_GT(index, 0) << kind << "/" << track << " at " << time;
    spec.index = index;
    return spec;
  }

  int32_t LinkGroupAt(int32_t kind, int32_t track, double time) {
    const QVItemSpec spec = SpecAt(kind, track, time);
    QVRef<QVDictInt> item(QVClipGetItemAtSpec(sequence_, &spec));
    int32_t group = 0;
    if (item) QVDictGetValueAtPath(item.get(), &group, kQVTypeInt32, "linkGroup", 0);
    return group;
  }

  QVFileRec* FileAt(int32_t kind, int32_t track, double time) {
    const QVItemSpec spec = SpecAt(kind, track, time);
    QVRef<QVDictInt> item(QVClipGetItemAtSpec(sequence_, &spec));
    QVRef<QVFileRec> file;
    if (item) QVDictGetValueAtPath(item.get(), file.out(), kQVTypeFileRec, "file", 0);
    // Borrowed for comparison only: the item keeps its own reference.
    return file.get();
  }

  int32_t Link() { return LinkImportedItems(sequence_, &context_); }

  QVDictInt* sequence_ = nullptr;
};

TEST_F(LinkTest, PictureAndSoundInSyncShareTheEarlierMedia) {
  Place(kQVTrackVideo, 1, "001", "CLIP", 1000, 100, 10, 70, 0);
  // The sound's media starts 10 frames later and lasts longer.
  Place(kQVTrackAudio, 1, "001", "CLIP", 1010, 120, 0, 60, 0);
  QVFileRec* video = FileAt(kQVTrackVideo, 1, 0);
  ASSERT_EQ(Link(), 0);
  const int32_t group = LinkGroupAt(kQVTrackVideo, 1, 0);
  EXPECT_GT(group, 0);
  EXPECT_EQ(LinkGroupAt(kQVTrackAudio, 1, 0), group);
  EXPECT_EQ(FileAt(kQVTrackAudio, 1, 0), video);
  EXPECT_EQ(FileAt(kQVTrackVideo, 1, 0), video);
  QVRef<QVDictInt> dict(QVFileRecGetDict(video));
  ASSERT_TRUE(dict);
  int32_t flags = 0;
  double duration = 0.0;
  int32_t channels = 0;
  EXPECT_EQ(QVDictGetValues(dict.get(), 0, "flags", &flags, kQVTypeInt32, "duration", &duration,
                            kQVTypeFloat64, 0),
            0);
  EXPECT_EQ(flags, 3);
  // The sound starts 10 frames into the picture's media and lasts 120.
  EXPECT_EQ(duration, 130.0);
  EXPECT_EQ(QVDictGetValueAtPath(dict.get(), &channels, kQVTypeInt32, "audio", 1, "channels", 0),
            0);
  EXPECT_EQ(channels, 1);
}

TEST_F(LinkTest, TwoAudioTracksJoinTheirPicture) {
  Place(kQVTrackVideo, 1, "001", "CLIP", 1000, 100, 0, 50, 30);
  Place(kQVTrackAudio, 1, "001", "CLIP", 1000, 100, 0, 50, 30);
  Place(kQVTrackAudio, 2, "001", "CLIP", 1000, 100, 0, 50, 30);
  ASSERT_EQ(Link(), 0);
  const int32_t group = LinkGroupAt(kQVTrackVideo, 1, 30);
  EXPECT_GT(group, 0);
  EXPECT_EQ(LinkGroupAt(kQVTrackAudio, 1, 30), group);
  EXPECT_EQ(LinkGroupAt(kQVTrackAudio, 2, 30), group);
  EXPECT_EQ(FileAt(kQVTrackAudio, 2, 30), FileAt(kQVTrackVideo, 1, 30));
}

TEST_F(LinkTest, ItemsOfOneAudioTrackAreNeverLinked) {
  // The second item continues the first in sync, on the same track.
  Place(kQVTrackAudio, 1, "001", "CLIP", 1000, 200, 0, 50, 0);
  Place(kQVTrackAudio, 1, "001", "CLIP", 1000, 200, 50, 100, 50);
  ASSERT_EQ(Link(), 0);
  EXPECT_EQ(LinkGroupAt(kQVTrackAudio, 1, 0), 0);
  EXPECT_EQ(LinkGroupAt(kQVTrackAudio, 1, 50), 0);
}

struct MismatchCase {
  const char* reel_b;
  const char* name_b;
  double tc_b;
};

class LinkMismatchTest : public LinkTest, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(LinkMismatchTest, ItemsThatDifferAreNotLinked) {
  const MismatchCase& c = GetParam();
  Place(kQVTrackVideo, 1, "001", "CLIP", 1000, 100, 0, 50, 0);
  Place(kQVTrackAudio, 1, c.reel_b, c.name_b, c.tc_b, 100, 0, 50, 0);
  ASSERT_EQ(Link(), 0);
  EXPECT_EQ(LinkGroupAt(kQVTrackVideo, 1, 0), 0);
  EXPECT_EQ(LinkGroupAt(kQVTrackAudio, 1, 0), 0);
  EXPECT_NE(FileAt(kQVTrackAudio, 1, 0), FileAt(kQVTrackVideo, 1, 0));
}

const MismatchCase kMismatchCases[] = {
    {"001", "CLIP", 1001},    // one frame out of sync
    {"001", "CLIP", 999},     // the other way
    {"002", "CLIP", 1000},    // another reel
    {"001", "CLIP 2", 1000},  // the member's name merely contains the leader's
    {"001", "OTHER", 1000},   // another clip
};
INSTANTIATE_TEST_SUITE_P(Sources, LinkMismatchTest, ::testing::ValuesIn(kMismatchCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.reel_b,
                                                      info.param.name_b, info.param.tc_b);
                         });

TEST_F(LinkTest, LeaderNameMayContainTheMemberName) {
  Place(kQVTrackVideo, 1, "001X", "CLIP 2", 1000, 100, 0, 50, 0);
  Place(kQVTrackAudio, 1, "001", "CLIP", 1000, 100, 0, 50, 0);
  ASSERT_EQ(Link(), 0);
  EXPECT_GT(LinkGroupAt(kQVTrackVideo, 1, 0), 0);
  EXPECT_EQ(LinkGroupAt(kQVTrackAudio, 1, 0), LinkGroupAt(kQVTrackVideo, 1, 0));
}

TEST_F(LinkTest, ItemsWithoutReelNeverLinkOrLead) {
  // No reel on either: the containment test would match anything.
  Place(kQVTrackVideo, 1, nullptr, "CLIP", 1000, 100, 0, 50, 0);
  Place(kQVTrackAudio, 1, nullptr, "CLIP", 1000, 100, 0, 50, 0);
  ASSERT_EQ(Link(), 0);
  EXPECT_EQ(LinkGroupAt(kQVTrackVideo, 1, 0), 0);
  EXPECT_EQ(LinkGroupAt(kQVTrackAudio, 1, 0), 0);
}

TEST_F(LinkTest, AnItemBetweenTwoMembersStillLeadsItsOwnGroup) {
  // In list order at time 0: V1 "A", A1 "B", A2 "A", A3 "B". V1 and A2 form
  // one group; A1 lies between them and must still lead A1 with A3.
  Place(kQVTrackVideo, 1, "001", "A", 1000, 100, 0, 50, 0);
  Place(kQVTrackAudio, 1, "002", "B", 5000, 100, 0, 50, 0);
  Place(kQVTrackAudio, 2, "001", "A", 1000, 100, 0, 50, 0);
  Place(kQVTrackAudio, 3, "002", "B", 5000, 100, 0, 50, 0);
  ASSERT_EQ(Link(), 0);
  const int32_t a = LinkGroupAt(kQVTrackVideo, 1, 0);
  const int32_t b = LinkGroupAt(kQVTrackAudio, 1, 0);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(LinkGroupAt(kQVTrackAudio, 2, 0), a);
  EXPECT_EQ(LinkGroupAt(kQVTrackAudio, 3, 0), b);
}

TEST_F(LinkTest, GroupsBeyondTheBufferStayWithinIt) {
  // One picture and 29 sound tracks of one source, all in sync: 30 items.
  constexpr int32_t kAudioTracks = 29;
  Place(kQVTrackVideo, 1, "001", "CLIP", 1000, 100, 0, 40, 0);
  for (int32_t t = 1; t <= kAudioTracks; ++t) {
    Place(kQVTrackAudio, t, "001", "CLIP", 1000, 100, 0, 40, 0);
  }
  ASSERT_EQ(Link(), 0);
  std::map<int32_t, int32_t> sizes;
  sizes[LinkGroupAt(kQVTrackVideo, 1, 0)] += 1;
  for (int32_t t = 1; t <= kAudioTracks; ++t) sizes[LinkGroupAt(kQVTrackAudio, t, 0)] += 1;
  // A full group and the rest as a group of their own; nothing unlinked.
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes.count(0), 0u);
  std::vector<int32_t> counts;
  for (const auto& [group, n] : sizes) counts.push_back(n);
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<int32_t>{30 - kLinkGroupSize, kLinkGroupSize}));
}

TEST_F(LinkTest, FileStartTimeOfAMissingItem) {
  QVDictInt* dict = reinterpret_cast<QVDictInt*>(1);
  QVFileRec* file = reinterpret_cast<QVFileRec*>(1);
  QVTimecodeRec record{};
  const QVItemSpec spec{kQVTrackVideo, 1, 7};
  EXPECT_EQ(GetClipFileStartTime(sequence_, &spec, &dict, &file, &record), kQVErrNoItem);
  EXPECT_EQ(dict, nullptr);
  EXPECT_EQ(file, nullptr);
}

TEST_F(LinkTest, FileStartTimeOfAPlacedItem) {
  Place(kQVTrackVideo, 1, "001", "CLIP", 1234, 100, 0, 50, 0);
  QVDictInt* dict = nullptr;
  QVFileRec* file = nullptr;
  QVTimecodeRec record{};
  const QVItemSpec spec = SpecAt(kQVTrackVideo, 1, 0);
  ASSERT_EQ(GetClipFileStartTime(sequence_, &spec, &dict, &file, &record), 0);
  QVRef<QVDictInt> ownedDict(dict);
  QVRef<QVFileRec> ownedFile(file);
  EXPECT_NE(dict, nullptr);
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(record.frames, 1234.0);
}

TEST_F(LinkTest, EmptySequenceLinksNothing) { EXPECT_EQ(Link(), 0); }

}  // namespace
