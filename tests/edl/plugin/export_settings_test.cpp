// Per-sequence settings: the run's preparation of "RUNTIME"/"_rt_EDL_props"
// and the list title.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/edl/plugin/internals_fixture.h"

namespace {

using merrowby_test::TimelineTest;

// Reads the audio map back as plain values in list order. If the entry count cannot be read, the
// map counts as absent and an empty vector comes back, so a missing map compares equal to an
// expected empty one.
std::vector<int32_t> MapValues(QVDictInt* sequence) {
  std::vector<int32_t> values;
  int32_t count = 0;
  if (QVDictCountAtPath(sequence, 0, &count, "RUNTIME", "_rt_EDL_props", "audiomap", 0) != 0) {
    return values;
  }
  // The map's entries are numbered from 1, so the loop runs from 1 through count inclusive.
  for (int32_t i = 1; i <= count; ++i) {
    // If an entry's mapval cannot be read, it keeps -1, and the comparison then shows which entry
    // was unreadable.
    int32_t v = -1;
    QVDictGetValueAtPath(sequence, &v, kQVTypeInt32, "RUNTIME", "_rt_EDL_props", "audiomap", i,
                         "mapval", 0);
    values.push_back(v);
  }
  return values;
}

// Sets the audio map to one entry per value.
void SetMap(QVDictInt* sequence, const std::vector<int32_t>& values) {
  // The props node is made before the list under it. An ASSERT failing here returns only from this
  // helper, not from the calling test.
  ASSERT_EQ(QVDictCreateNodeAtPath(sequence, 0, 0, "RUNTIME", "_rt_EDL_props", 0), 0);
  QVDictInt* list = nullptr;
  ASSERT_EQ(QVDictCreateListAtPath(sequence, &list, kQVTypeDict, 0, "RUNTIME", "_rt_EDL_props",
                                   "audiomap", 0),
            0);
  // The list handle is not used again, because every entry below is reached by its path from the
  // sequence.
  QVMemoryPtrRelease(list);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Value i goes to the 1-based entry i + 1; for example, {5, 4} writes mapval 5 at entry 1 and
    // mapval 4 at entry 2.
    const auto index = static_cast<int32_t>(i + 1);
    // The entry must exist before its mapval can be set on the next call.
    ASSERT_EQ(QVDictAddValueAtPath(sequence, nullptr, 1, "RUNTIME", "_rt_EDL_props", "audiomap",
                                   index, 0),
              0);
    ASSERT_EQ(QVDictSetValueAtPath(sequence, &values[i], kQVTypeInt32, "RUNTIME", "_rt_EDL_props",
                                   "audiomap", index, "mapval", 0),
              0);
  }
}

std::string Text(QVDictInt* node, const char* key) {
  char* s = nullptr;
  QVDictGetValueAtPath(node, &s, kQVTypeString, "RUNTIME", "_rt_EDL_props", key, 0);
  std::string text = s != nullptr ? s : "<none>";
  QVMemoryPtrRelease(s);
  return text;
}

// A sequence with no props gets every setting on its first run: the start timecode, the title
// taken from the sequence name, the standard-effect-names flag and the audio map.
TEST_F(TimelineTest, AFirstRunMakesEverySetting) {
  ASSERT_EQ(PrepareSequenceSettings(six_audio_), kQVNoErr);
  QVTimeValue tc{};
  ASSERT_EQ(
      QVDictGetValueAtPath(six_audio_, &tc, kQVTypeTime, "RUNTIME", "_rt_EDL_props", "timecode", 0),
      kQVNoErr);
  // 107892 frames at base 2997 with drop set is one hour in drop-frame timecode.
  EXPECT_EQ(tc.frames, 107892.0);
  EXPECT_EQ(tc.base, 2997);
  EXPECT_EQ(tc.drop, 1);
  EXPECT_EQ(Text(six_audio_, "titleName"), "Six Audio");
  uint8_t standard = 0;
  ASSERT_EQ(QVDictGetValueAtPath(six_audio_, &standard, kQVTypeBool, "RUNTIME", "_rt_EDL_props",
                                 "_rt_StdrdEffectNames", 0),
            kQVNoErr);
  EXPECT_EQ(standard, 1);
  // The default map for the fixture's six audio tracks: the first four entries are 2 to 5 and the
  // last two are 1.
  EXPECT_EQ(MapValues(six_audio_), (std::vector<int32_t>{2, 3, 4, 5, 1, 1}));
}

// Serialising the tree after preparation must carry the props node and its map, so the settings
// are saved with the project.
TEST_F(TimelineTest, TheSettingsAreKeptWithTheProject) {
  ASSERT_EQ(PrepareSequenceSettings(six_audio_), kQVNoErr);
  std::string json;
  ASSERT_EQ(kv::host::WriteTreeJson(six_audio_, &json), kQVNoErr);
  EXPECT_NE(json.find("_rt_EDL_props"), std::string::npos);
  EXPECT_NE(json.find("audiomap"), std::string::npos);
}

TEST_F(TimelineTest, AUserTitleAndAUserTimecodeAreKept) {
  ASSERT_EQ(QVDictCreateNodeAtPath(six_audio_, 0, 0, "RUNTIME", "_rt_EDL_props", 0), 0);
  const char* title = "My List";
  ASSERT_EQ(QVDictSetValueAtPath(six_audio_, &title, kQVTypeString, "RUNTIME", "_rt_EDL_props",
                                 "titleName", 0),
            0);
  const QVTimeValue mine = {54000.0, 30, 0};
  ASSERT_EQ(QVDictSetValueAtPath(six_audio_, &mine, kQVTypeTime, "RUNTIME", "_rt_EDL_props",
                                 "timecode", 0),
            0);
  // The flag is stored with no value; its presence alone marks the timecode as set by the user.
  ASSERT_EQ(QVDictSetValueAtPath(six_audio_, nullptr, kQVTypeFlag, "RUNTIME", "_rt_EDL_props",
                                 "timecodeWasSet", 0),
            0);
  ASSERT_EQ(PrepareSequenceSettings(six_audio_), kQVNoErr);
  EXPECT_EQ(Text(six_audio_, "titleName"), "My List");
  QVTimeValue tc{};
  ASSERT_EQ(
      QVDictGetValueAtPath(six_audio_, &tc, kQVTypeTime, "RUNTIME", "_rt_EDL_props", "timecode", 0),
      0);
  EXPECT_EQ(tc.frames, 54000.0);
  EXPECT_EQ(tc.base, 30);
}

// before is the map written ahead of preparation; after is the map expected once prepare has run.
struct MapCase {
  const char* name;
  std::vector<int32_t> before;
  std::vector<int32_t> after;  // six audio tracks
};

class AudioMapTest : public TimelineTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(AudioMapTest, GetsOneEntryPerAudioTrack) {
  const MapCase& c = GetParam();
  SetMap(six_audio_, c.before);
  ASSERT_EQ(PrepareSequenceSettings(six_audio_), kQVNoErr);
  EXPECT_EQ(MapValues(six_audio_), c.after);
}

// A short map keeps its values and gets 1 for the missing entries, and a long map keeps only its
// first six. For example, {5, 4, 3, 2} becomes {5, 4, 3, 2, 1, 1}.
const MapCase kMapCases[] = {
    {"right count kept", {1, 1, 2, 3, 4, 5}, {1, 1, 2, 3, 4, 5}},
    {"missing entries made", {5, 4, 3, 2}, {5, 4, 3, 2, 1, 1}},
    {"one surplus removed", {2, 3, 4, 5, 1, 1, 9}, {2, 3, 4, 5, 1, 1}},
    // Every surplus entry goes, not every second one.
    {"many surplus removed", {9, 9, 9, 9, 9, 9, 7, 7, 7, 7, 7}, {9, 9, 9, 9, 9, 9}},
    {"empty map filled", {}, {2, 3, 4, 5, 1, 1}},
};
// gtest parameter names allow only letters, digits and underscores, so spaces become underscores;
// for example, "one surplus removed" becomes one_surplus_removed.
INSTANTIATE_TEST_SUITE_P(Maps, AudioMapTest, ::testing::ValuesIn(kMapCases), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n) {
    if (ch == ' ') ch = '_';
  }
  return n;
});

// Preparation must fail with the injected error and leave nothing behind: the title written before
// the failing store is gone, and no undo group is left open. The injection is cleared before the
// checks so that they read the real store.
TEST_F(TimelineTest, AFailedStepRollsTheSettingsBack) {
  // The third single-value store is "_rt_StdrdEffectNames".
  kv::host::InjectFailure("QVDictSetValue", kQVErrMemory, 3);
  EXPECT_EQ(PrepareSequenceSettings(six_audio_), kQVErrMemory);
  kv::host::ClearInjections();
  EXPECT_EQ(Text(six_audio_, "titleName"), "<none>");
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

// A failure to make the props node is reported as kQVErrAbsent, not as the memory error that
// caused it.
TEST_F(TimelineTest, ASettingsNodeThatCannotBeMadeAnswers34) {
  kv::host::InjectFailure("QVDictCreateNodeAtPath", kQVErrMemory);
  EXPECT_EQ(PrepareSequenceSettings(six_audio_), kQVErrAbsent);
}

// --- List title ------------------------------------------------------------

std::string Title(QVDictInt* sequence) {
  // EXPECT rather than ASSERT, so that a failing call still returns a string and the caller's
  // comparison reports the mismatch.
  char* title = nullptr;
  EXPECT_EQ(GetEdlTitleName(sequence, &title), kQVNoErr);
  std::string text = title != nullptr ? title : "<none>";
  QVMemoryPtrRelease(title);
  return text;
}

// Without the "_rt_tileNameHasBeenSet" flag, the stored titleName is ignored and the sequence name
// is used. Once the flag is present, the stored title wins, and later renaming the sequence does
// not change it.
TEST_F(TimelineTest, TheTitleFollowsTheSequenceNameUntilTheUserSetsOne) {
  ASSERT_EQ(PrepareSequenceSettings(timeline_), kQVNoErr);
  const char* other = "Edited Title";
  ASSERT_EQ(QVDictSetValueAtPath(timeline_, &other, kQVTypeString, "RUNTIME", "_rt_EDL_props",
                                 "titleName", 0),
            0);
  EXPECT_EQ(Title(timeline_), "Timeline");  // no flag: the sequence name
  ASSERT_EQ(QVDictSetValueAtPath(timeline_, nullptr, kQVTypeFlag, "RUNTIME", "_rt_EDL_props",
                                 "_rt_tileNameHasBeenSet", 0),
            0);
  EXPECT_EQ(Title(timeline_), "Edited Title");
  const char* renamed = "Renamed";
  ASSERT_EQ(QVDictSetValue(timeline_, &renamed, kQVTypeString, "name"), 0);
  EXPECT_EQ(Title(timeline_), "Edited Title");
}

// Each of the CR and LF characters becomes one blank, so "Two\r\nLines" turns into "Two  Lines"
// with two spaces.
TEST_F(TimelineTest, ALineBreakInTheTitleBecomesABlankInTheListOnly) {
  const char* name = "Two\r\nLines";
  ASSERT_EQ(QVDictSetValue(timeline_, &name, kQVTypeString, "name"), 0);
  EXPECT_EQ(Title(timeline_), "Two  Lines");
  char* stored = nullptr;
  ASSERT_EQ(QVDictGetValue(timeline_, &stored, kQVTypeString, "name"), 0);
  EXPECT_STREQ(stored, "Two\r\nLines");  // the sequence keeps its own name
  QVMemoryPtrRelease(stored);
}

// With no sequence name there is no title: the call answers kQVErrAbsent and leaves the out
// pointer null.
TEST_F(TimelineTest, ASequenceWithoutNameGivesNoTitle) {
  ASSERT_EQ(QVDictRemoveAtPath(timeline_, 0, "name", 0), 0);
  char* title = nullptr;
  EXPECT_EQ(GetEdlTitleName(timeline_, &title), kQVErrAbsent);
  EXPECT_EQ(title, nullptr);
}

}  // namespace
