// Master clips and offline media: grouping of the import items by reel, clip
// name, source kind and timecode base, runs of touching source ranges, unique
// names, and the offline media description the host reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/case_names.h"

namespace {

using ImportTest = merrowby_test::ImportListTest;

// Fixture for the media step: each test builds ImportItemInfo records by hand into items_, calls
// CreateMasterClips, and then reads back which items share a file_rec or source_clip and how their
// src_in, media_length, clip_in and clip_out were rewritten onto the shared media.
class MediaTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    ASSERT_EQ(InitEDLOptions(), 0);
    context_.preset = QVPresetGetByName(1, "DV NTSC 48 kHz");
    ASSERT_NE(context_.preset, nullptr);
    // The media step sees the items in source order, as the driver hands them.
    ASSERT_EQ(QVPtrListSetCompareProc(items_, ImportItemSourceCompareProc, nullptr, 1), 0);
  }

  // Writes the global preference prefs/export/EDL/makeFileNamesUnique, which decides the outcome
  // of CreateMasterClips. With it off, every item of one clip shares one media across any gap;
  // with it on, only touching runs share, and later runs get numbered names.
  void SetUnique(bool on) {
    uint8_t value = on ? 1 : 0;
    ASSERT_EQ(QVDictSetValueAtPath(-1, &value, kQVTypeBool, "prefs", "export", "EDL",
                                   "makeFileNamesUnique", 0),
              0);
  }

  // Defaults of -1 for clipIn and clipOut are used by tests that never check the clip range.
  // Timebase 2997 becomes 30 fps with the NTSC flag set; any other timebase is taken as the fps
  // itself with the flag clear, so 25 gives 25 fps, non-NTSC.
  ImportItemInfo* Add(int32_t kind, int32_t track, const char* reel, const char* clip, double srcIn,
                      double length, double clipIn = -1.0, double clipOut = -1.0,
                      int32_t timebase = 2997, int32_t sourceKind = kSourceKindMedia) {
    ImportItemInfo* item = NewImportItemInfo();
    EXPECT_NE(item, nullptr);
    // On a failed allocation the test is marked failed and nullptr comes back, so callers that
    // dereference the result stop at their own assertions.
    if (item == nullptr) return nullptr;
    item->track_kind = kind;
    item->track = track;
    // A null reel or clip name stays null rather than becoming an empty string;
    // UniqueNamesNeedAClipName and the grouping order depend on that.
    item->reel_name = reel != nullptr ? QVStringCreate(0, reel) : nullptr;
    item->clip_name = clip != nullptr ? QVStringCreate(0, clip) : nullptr;
    item->src_in = srcIn;
    item->media_length = length;
    item->clip_in = clipIn;
    item->clip_out = clipOut;
    item->timebase = timebase;
    item->fps = timebase == 2997 ? 30 : timebase;
    item->ntsc = timebase == 2997 ? 1 : 0;
    item->source_kind = sourceKind;
    EXPECT_EQ(QVPtrListInsertSorted(items_, item), 0);
    return item;
  }

  // Answers "" when the file has no name, so a mismatch shows up as a failed comparison instead of
  // a null dereference.
  static std::string FileName(QVFileRec* file) {
    QVRef<char> name(QVFileRecGetName(file));
    return name ? name.get() : "";
  }

  // Reads one top-level key of a media description, records a failure naming the key if the read
  // fails, and otherwise returns T value-initialised.
  template <typename T>
  static T Value(QVDictInt* dict, QVValueType type, const char* key) {
    T v{};
    EXPECT_EQ(QVDictGetValueAtPath(dict, &v, type, key, 0), 0) << key;
    return v;
  }
};

// Worked numbers: a covers source [1000,1100) and b covers [1200,1250), so the shared media runs
// from 1000 for 250 frames. b's clip in 0 becomes 1200 - 1000 + 0 = 200 and its out becomes 250;
// a's range 10 to 90 is unchanged because its media already starts at 1000.
TEST_F(MediaTest, ItemsOfOneClipShareOneMediaAcrossTheirGap) {
  SetUnique(false);
  ImportItemInfo* a = Add(1, 1, "001", "CLIP", 1000, 100, 10, 90);
  ImportItemInfo* b = Add(1, 1, "001", "CLIP", 1200, 50, 0, 50);
  ASSERT_EQ(CreateMasterClips(items_, &context_), 0);
  ASSERT_NE(a->file_rec, nullptr);
  EXPECT_EQ(a->file_rec, b->file_rec);
  EXPECT_EQ(FileName(a->file_rec), "CLIP");
  // The media covers both ranges and the gap between them.
  EXPECT_EQ(a->src_in, 1000);
  EXPECT_EQ(a->media_length, 250);
  EXPECT_EQ(a->clip_in, 10);
  EXPECT_EQ(a->clip_out, 90);
  EXPECT_EQ(b->src_in, 1000);
  EXPECT_EQ(b->media_length, 250);
  EXPECT_EQ(b->clip_in, 200);
  EXPECT_EQ(b->clip_out, 250);

  QVRef<QVDictInt> dict(QVFileRecGetDict(a->file_rec));
  ASSERT_TRUE(dict);
  // Flags 2 marks picture only; the channel cases give 1 for sound only and 3 for both.
  EXPECT_EQ(Value<int32_t>(dict.get(), kQVTypeInt32, "flags"), 2);
  EXPECT_EQ(Value<double>(dict.get(), kQVTypeFloat64, "duration"), 250.0);
  EXPECT_EQ(Value<int32_t>(dict.get(), kQVTypeInt32, "framebase"), 30);
  EXPECT_EQ(Value<uint8_t>(dict.get(), kQVTypeBool, "ntscrate"), 1);
  EXPECT_EQ(Value<uint8_t>(dict.get(), kQVTypeBool, "offline"), 1);
  EXPECT_EQ(Value<int32_t>(dict.get(), kQVTypeInt32, "width"), 720);
  EXPECT_EQ(Value<int32_t>(dict.get(), kQVTypeInt32, "height"), 480);
  double videoDuration = 0.0;
  EXPECT_EQ(
      QVDictGetValueAtPath(dict.get(), &videoDuration, kQVTypeFloat64, "video", 1, "duration", 0),
      0);
  EXPECT_EQ(videoDuration, 250.0);
  // Media with picture only gets no audio entry, and media that is not still gets no still flag.
  EXPECT_EQ(QVDictGetValueAtPath(dict.get(), nullptr, kQVTypeFlag, "audio", 0), kQVErrAbsent);
  EXPECT_EQ(QVDictGetValueAtPath(dict.get(), nullptr, kQVTypeFlag, "video", 1, "still", 0),
            kQVErrAbsent);

  QVTimecodeRec record{};
  QVRef<char> reel;
  ASSERT_EQ(QVTimecodeGetForFile(a->file_rec, 0, &record, reel.out(), kQVTimecodeWantReel), 0);
  EXPECT_EQ(record.frames, 1000.0);
  ASSERT_TRUE(reel);
  EXPECT_STREQ(reel.get(), "001");
}

// With unique names on, a [1000,1100) and the audio item [1100,1120) touch, so they form one run
// of 120 frames and the audio's clip in 0 becomes 100. b starts at 1200, leaving a gap, so it gets
// its own media named "CLIP 2". The first run has picture and sound, hence flags 3.
TEST_F(MediaTest, UniqueNamesCutApartRunsThatDoNotTouch) {
  SetUnique(true);
  ImportItemInfo* a = Add(1, 1, "001", "CLIP", 1000, 100);
  ImportItemInfo* touching = Add(2, 1, "001", "CLIP", 1100, 20, 0, 20);
  ImportItemInfo* b = Add(1, 1, "001", "CLIP", 1200, 50, 0, 50);
  ASSERT_EQ(CreateMasterClips(items_, &context_), 0);
  ASSERT_NE(a->file_rec, nullptr);
  ASSERT_NE(b->file_rec, nullptr);
  EXPECT_NE(a->file_rec, b->file_rec);
  EXPECT_EQ(touching->file_rec, a->file_rec);
  EXPECT_EQ(FileName(a->file_rec), "CLIP");
  EXPECT_EQ(FileName(b->file_rec), "CLIP 2");
  EXPECT_EQ(a->media_length, 120);
  EXPECT_EQ(touching->clip_in, 100);
  EXPECT_EQ(touching->clip_out, 120);
  EXPECT_EQ(b->src_in, 1200);
  EXPECT_EQ(b->media_length, 50);
  QVRef<QVDictInt> dict(QVFileRecGetDict(a->file_rec));
  EXPECT_EQ(Value<int32_t>(dict.get(), kQVTypeInt32, "flags"), 3);
}

// Names are compared ignoring case and across reels: "CLIP" on reel 002 still counts as a repeat
// of "Clip" and takes the suffix 3.
TEST_F(MediaTest, UniqueNamesIgnoreLetterCase) {
  SetUnique(true);
  ImportItemInfo* a = Add(1, 1, "001", "Clip", 1000, 100);
  ImportItemInfo* b = Add(1, 1, "001", "Clip", 5000, 100);
  ImportItemInfo* c = Add(1, 1, "002", "CLIP", 9000, 100);
  ASSERT_EQ(CreateMasterClips(items_, &context_), 0);
  EXPECT_EQ(FileName(a->file_rec), "Clip");
  EXPECT_EQ(FileName(b->file_rec), "Clip 2");
  EXPECT_EQ(FileName(c->file_rec), "CLIP 3");
}

// With unique names on, one item without a clip name fails the whole call with kQVErrBadArgument.
TEST_F(MediaTest, UniqueNamesNeedAClipName) {
  SetUnique(true);
  Add(1, 1, "001", nullptr, 1000, 100);
  EXPECT_EQ(CreateMasterClips(items_, &context_), kQVErrBadArgument);
}

// Same reel, name and touching ranges, but the timebases differ (2997 and 25), so the items end up
// in separate groups with separate media. The 25 one is described as 25 fps, non-NTSC.
TEST_F(MediaTest, TimecodeBasesMakeSeparateGroups) {
  SetUnique(false);
  ImportItemInfo* ntsc = Add(1, 1, "001", "CLIP", 1000, 100, -1, -1, 2997);
  ImportItemInfo* pal = Add(1, 1, "001", "CLIP", 1050, 100, -1, -1, 25);
  ASSERT_EQ(CreateMasterClips(items_, &context_), 0);
  ASSERT_NE(ntsc->file_rec, nullptr);
  ASSERT_NE(pal->file_rec, nullptr);
  EXPECT_NE(ntsc->file_rec, pal->file_rec);
  QVRef<QVDictInt> dict(QVFileRecGetDict(pal->file_rec));
  EXPECT_EQ(Value<int32_t>(dict.get(), kQVTypeInt32, "framebase"), 25);
  EXPECT_EQ(Value<uint8_t>(dict.get(), kQVTypeBool, "ntscrate"), 0);
}

struct ChannelCase {
  std::vector<std::pair<int32_t, int32_t>> tracks;  // (kind, track)
  int32_t flags;
  int32_t channels;  // 0: no audio description
};

class ChannelTest : public MediaTest, public ::testing::WithParamInterface<ChannelCase> {};

// Every item shares reel, name and source range, so all of them land on one media; only the
// description of the first item's file is checked.
TEST_P(ChannelTest, DescriptionCountsTheTracksOfARun) {
  const ChannelCase& c = GetParam();
  SetUnique(false);
  std::vector<ImportItemInfo*> made;
  for (const auto& [kind, track] : c.tracks)
    made.push_back(Add(kind, track, "001", "CLIP", 1000, 60));
  ASSERT_EQ(CreateMasterClips(items_, &context_), 0);
  QVRef<QVDictInt> dict(QVFileRecGetDict(made.front()->file_rec));
  ASSERT_TRUE(dict);
  EXPECT_EQ(Value<int32_t>(dict.get(), kQVTypeInt32, "flags"), c.flags);
  if (c.channels == 0) {
    EXPECT_EQ(QVDictGetValueAtPath(dict.get(), nullptr, kQVTypeFlag, "audio", 0), kQVErrAbsent);
    return;
  }
  int32_t channels = 0;
  ASSERT_EQ(QVDictGetValueAtPath(dict.get(), &channels, kQVTypeInt32, "audio", 1, "channels", 0),
            0);
  EXPECT_EQ(channels, c.channels);
  double rate = 0.0;
  int32_t depth = 0;
  EXPECT_EQ(QVDictGetValueAtPath(dict.get(), &rate, kQVTypeFloat64, "audio", 1, "sampleRate", 0),
            0);
  EXPECT_EQ(rate, 48000.0);
  EXPECT_EQ(QVDictGetValueAtPath(dict.get(), &depth, kQVTypeInt32, "audio", 1, "depth", 0), 0);
  EXPECT_EQ(depth, 16);
}

// As these cases show, odd-numbered audio tracks map to the first channel and even-numbered ones
// to the second. The channel count is the number of distinct channels a run uses, and a key's fill
// on V2 still counts as picture.
const ChannelCase kChannelCases[] = {
    {{{2, 1}, {2, 2}}, 1, 2},  // A1 and A2: a stereo pair
    {{{2, 1}, {2, 3}}, 1, 1},  // A1 and A3 share the first channel
    {{{2, 2}, {2, 4}}, 1, 1},  // A2 and A4 share the second
    {{{2, 1}, {2, 2}, {2, 3}, {2, 4}}, 1, 2},
    {{{1, 1}, {2, 1}}, 3, 1},  // picture and sound
    {{{1, 1}}, 2, 0},          // picture only
    {{{1, 2}}, 2, 0},          // the fill of a key is picture too
};
INSTANTIATE_TEST_SUITE_P(Tracks, ChannelTest, ::testing::ValuesIn(kChannelCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.flags,
                                                      info.param.channels);
                         });

struct AuxMediaCase {
  const char* reel;
  bool has_reel;
};

class AuxMediaTest : public MediaTest, public ::testing::WithParamInterface<AuxMediaCase> {};

// A reel spelled ax, AX or AUX, in any letter case, marks auxiliary source: the file's timecode
// keeps the start frame 1000 but reports its reel as kQVErrAbsent. "MAXI" keeps its reel, so the
// whole name is matched rather than a containment.
TEST_P(AuxMediaTest, AuxiliarySourceMediaHasNoReel) {
  const AuxMediaCase& c = GetParam();
  SetUnique(false);
  ImportItemInfo* a = Add(1, 1, c.reel, "CLIP", 1000, 60);
  ASSERT_EQ(CreateMasterClips(items_, &context_), 0);
  QVTimecodeRec record{};
  QVRef<char> reel;
  const int32_t err =
      QVTimecodeGetForFile(a->file_rec, 0, &record, reel.out(), kQVTimecodeWantReel);
  EXPECT_EQ(record.frames, 1000.0);
  if (c.has_reel) {
    ASSERT_EQ(err, 0);
    EXPECT_STREQ(reel.get(), c.reel);
  } else {
    EXPECT_EQ(err, kQVErrAbsent);
  }
}

constexpr AuxMediaCase kAuxMediaCases[] = {
    {"ax", false},                   // lower case
    {"AUX", false},                  // long form
    {"AX", false},  {"MAXI", true},  // merely contains AX
    {"001", true},
};
INSTANTIATE_TEST_SUITE_P(Reels, AuxMediaTest, ::testing::ValuesIn(kAuxMediaCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.reel);
                         });

// Still sources get a shared source_clip and no file_rec. v covers [1000,1030) and v2 covers
// [1010,1050), which overlap, so the media spans from 1000 for 50 frames. v2's clip in 0 becomes
// 10 and its out 40 becomes 50; the clip's file carries the still flag.
TEST_F(MediaTest, StillGroupSharesOneClipFromStillMedia) {
  SetUnique(true);
  ImportItemInfo* v = Add(1, 1, "001", "FRAME", 1000, 30, -1, -1, 2997, kSourceKindStill2);
  ImportItemInfo* v2 = Add(1, 1, "001", "FRAME", 1010, 40, 0, 40, 2997, kSourceKindStill2);
  ASSERT_EQ(CreateMasterClips(items_, &context_), 0);
  ASSERT_NE(v->source_clip, nullptr);
  EXPECT_EQ(v->source_clip, v2->source_clip);
  EXPECT_EQ(v->file_rec, nullptr);
  EXPECT_EQ(v2->file_rec, nullptr);
  // The later item moved onto the head's media.
  EXPECT_EQ(v->media_length, 50);
  EXPECT_EQ(v2->src_in, 1000);
  EXPECT_EQ(v2->media_length, 50);
  EXPECT_EQ(v2->clip_in, 10);
  EXPECT_EQ(v2->clip_out, 50);
  QVRef<QVFileRec> file;
  ASSERT_EQ(QVDictGetValueAtPath(v->source_clip, file.out(), kQVTypeFileRec, "file", 0), 0);
  QVRef<QVDictInt> dict(QVFileRecGetDict(file.get()));
  ASSERT_TRUE(dict);
  EXPECT_EQ(QVDictGetValueAtPath(dict.get(), nullptr, kQVTypeFlag, "video", 1, "still", 0), 0);
  EXPECT_EQ(FileName(file.get()), "FRAME");
}

// A sequence source kind yields a nested sequence named after the clip, with at least the default
// tracks (two video, four audio), whose start timecode is the item's src_in of 3000.
TEST_F(MediaTest, NestedSequenceGroupBecomesOneSequence) {
  SetUnique(false);
  ImportItemInfo* v = Add(1, 1, "001", "NEST", 3000, 60, -1, -1, 2997, kSourceKindSequence);
  ASSERT_EQ(CreateMasterClips(items_, &context_), 0);
  ASSERT_NE(v->source_clip, nullptr);
  EXPECT_EQ(v->file_rec, nullptr);
  QVRef<char> name;
  ASSERT_EQ(QVDictGetValueAtPath(v->source_clip, name.out(), kQVTypeString, "name", 0), 0);
  EXPECT_STREQ(name.get(), "NEST");
  EXPECT_GE(QVClipGetTrackCount(v->source_clip, kQVTrackVideo), 2);
  EXPECT_GE(QVClipGetTrackCount(v->source_clip, kQVTrackAudio), 4);
  QVTimecodeRec record{};
  ASSERT_EQ(QVTimecodeGetForClip(v->source_clip, nullptr, 0, &record, 0, 0), 0);
  EXPECT_EQ(record.frames, 3000.0);
}

// An unrecognised source kind (9) is skipped without error, leaving both source_clip and file_rec
// null.
TEST_F(MediaTest, UnknownSourceKindGetsNoClip) {
  SetUnique(false);
  ImportItemInfo* v = Add(1, 1, "001", "ODD", 3000, 60, -1, -1, 2997, 9);
  ASSERT_EQ(CreateMasterClips(items_, &context_), 0);
  EXPECT_EQ(v->source_clip, nullptr);
  EXPECT_EQ(v->file_rec, nullptr);
}

// Passing a null preset still produces a description. The kind mask 4 | 1 uses the track bits (1
// for main video, 4 for A1), which gives flags 3 and one audio channel, with a duration of 75
// frames at 25 fps.
TEST_F(MediaTest, WithoutPresetTheDescriptionIsStillWritten) {
  QVFileRec* file = nullptr;
  ASSERT_EQ(MakeOfflineFileRec("LOOSE", &file), 0);
  QVRef<QVFileRec> owned(file);
  const QVTimeValue start{500.0, 25, 0};
  EXPECT_EQ(CreateOfflineMedia(file, nullptr, "002", 4 | 1, 75.0, 25, 0, &start, 0), 0);
  QVRef<QVDictInt> dict(QVFileRecGetDict(file));
  EXPECT_EQ(Value<int32_t>(dict.get(), kQVTypeInt32, "flags"), 3);
  EXPECT_EQ(Value<double>(dict.get(), kQVTypeFloat64, "duration"), 75.0);
  int32_t channels = 0;
  EXPECT_EQ(QVDictGetValueAtPath(dict.get(), &channels, kQVTypeInt32, "audio", 1, "channels", 0),
            0);
  EXPECT_EQ(channels, 1);
}

struct TrackBitCase {
  int32_t kind;
  int32_t track;
  uint32_t bit;
};

class TrackBitTest : public ::testing::TestWithParam<TrackBitCase> {};

// TrackBitOf maps video track 1 to 1 and any higher video track to 2, and audio tracks 1 to 4 to
// 4, 8, 16 and 32. Audio track 0, tracks past 4 and unknown kinds all give 0.
TEST_P(TrackBitTest, MatchesTheEventTrackBits) {
  const TrackBitCase& c = GetParam();
  EXPECT_EQ(TrackBitOf(c.kind, c.track), c.bit);
}

constexpr TrackBitCase kTrackBitCases[] = {
    {1, 1, 1}, {1, 2, 2}, {1, 7, 2},               // main video, any upper video
    {2, 1, 4}, {2, 2, 8}, {2, 3, 16}, {2, 4, 32},  // A1 to A4
    {2, 5, 0}, {2, 0, 0},                          // beyond the list's channels
    {3, 1, 0},                                     // no such kind
};
INSTANTIATE_TEST_SUITE_P(Bits, TrackBitTest, ::testing::ValuesIn(kTrackBitCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.kind, info.param.track);
                         });

// Groups compare clip names ignoring case, and a null reel sorts before any named one. Source kind
// is compared before timebase: kind has kind 1 and base 24 while later has kind 0 and base 25, yet
// kind still sorts after.
TEST_F(MediaTest, GroupOrderPutsMissingNamesFirstAndIgnoresCase) {
  char reel[] = "001";
  char upper[] = "CLIP";
  char lower[] = "clip";
  MasterClipGroup a{};
  a.reel_name = reel;
  a.clip_name = upper;
  MasterClipGroup b = a;
  b.clip_name = lower;
  EXPECT_EQ(CompareMasterClipGroups(&a, &b, nullptr), 0);
  MasterClipGroup none = a;
  none.reel_name = nullptr;
  EXPECT_EQ(CompareMasterClipGroups(&none, &a, nullptr), -1);
  EXPECT_EQ(CompareMasterClipGroups(&a, &none, nullptr), 1);
  MasterClipGroup later = a;
  later.timebase = 25;
  a.timebase = 24;
  EXPECT_EQ(CompareMasterClipGroups(&a, &later, nullptr), -1);
  MasterClipGroup kind = a;
  kind.source_kind = 1;
  EXPECT_EQ(CompareMasterClipGroups(&kind, &later, nullptr), 1);  // source kind before base
}

}  // namespace
