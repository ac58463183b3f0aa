// The import command end to end through the host: CMX 3600 lists with cuts
// and handles, dissolves with and without an effect note, a wipe, an M2 speed
// line, a key, audio on several channels and a zero-length event, each
// imported into a new sequence that is checked item by item (times, in and
// out points, names, reels and media timecodes, speeds), with its
// transitions, link groups, markers and the bin that received it.
#include <string>
#include <vector>

#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/case_names.h"

namespace {

using merrowby_test::ImportE2ETest;
using merrowby_test::PlacedItem;

const int32_t kEventTwo = 2;

// "V1.2 [60,120) in 30 out 90 Beta B002@215970" for a clip (speed and
// reverse when set, link group when linked); "V1.3 T [90,120) Cross
// Dissolve" for a transition. Times with transitions, as in and out are.
std::string Describe(QVDictInt* sequence, const PlacedItem& p) {
  const QVItemSpec spec{static_cast<int8_t>(p.kind), static_cast<int16_t>(p.track), p.index};
  double start = 0.0;
  double end = 0.0;
  QVClipItemGetStartEnd(sequence, &spec, 0, &start, &end, nullptr, nullptr, 1);
  char head[96];
  std::snprintf(head, sizeof head, "%s%d.%d ", p.kind == 1 ? "V" : "A", p.track, p.index);
  char range[64];
  std::snprintf(range, sizeof range, "[%g,%g)", start, end);
  std::string line = std::string(head) + range;
  if (p.type == kQVItemTypeTransition) return line + " T " + p.name;
  char rest[160];
  std::snprintf(rest, sizeof rest, " in %g out %g %s %s@%g", p.in, p.out, p.name.c_str(),
                p.reel.c_str(), p.media_tc);
  line += rest;
  if (p.speed != 1.0F) {
    char s[32];
    std::snprintf(s, sizeof s, " x%g", static_cast<double>(p.speed));
    line += s;
  }
  if (p.reversed) line += " rev";
  QVDictInt* item = QVClipGetItemAtSpec(sequence, &spec);
  int32_t group = 0;
  if (item != nullptr && QVDictGetValue(item, &group, kQVTypeInt32, "linkGroup") == 0 && group > 0)
    line += " link";
  QVMemoryPtrRelease(item);
  return line;
}

class ListImportTest : public ImportE2ETest {
 protected:
  void SetUp() override {
    ImportE2ETest::SetUp();
    if (HasFatalFailure()) return;
    OpenEmptyProject();
  }

  // Imports the list (title and FCM lines added) and answers the sequence
  // described line by line, video tracks first.
  std::vector<std::string> ImportAndDescribe(const std::vector<std::string>& events,
                                             const std::string& dialogActions = "") {
    std::vector<std::string> lines = {"TITLE: TEST LIST", "FCM: NON-DROP FRAME", ""};
    lines.insert(lines.end(), events.begin(), events.end());
    const kv::host::CommandResult r = Import(WriteList("test.edl", lines), dialogActions);
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.answer, 0);
    std::vector<std::string> out;
    if (Imported() == nullptr) {
      ADD_FAILURE() << "no sequence was made\n" << DebugText();
      return out;
    }
    for (const int32_t kind : {1, 2}) {
      for (const PlacedItem& p : Items(kind)) out.push_back(Describe(Imported(), p));
    }
    return out;
  }

  std::vector<std::string> ErrorAlerts() {
    std::vector<std::string> out;
    for (const auto& a : kv::host::Alerts()) {
      if (a.style == kQVAlertError) out.push_back(a.title + ": " + a.text);
    }
    return out;
  }
};

// 01:00:10:00 at 30 fps non-drop is frame 108300; the standard handle is 30
// frames, so the media of a clip starts 30 frames before its source in.
TEST_F(ListImportTest, CutsGetHandlesOfflineMediaAndTheListTitle) {
  const std::vector<std::string> got = ImportAndDescribe({
      "001  A001     V     C        01:00:10:00 01:00:12:00 01:00:00:00 01:00:02:00",
      "* FROM CLIP NAME: Alpha",
      "002  B002     V     C        02:00:00:00 02:00:01:00 01:00:02:00 01:00:03:00",
      "* FROM CLIP NAME: Beta",
  });
  EXPECT_EQ(got, (std::vector<std::string>{
                     "V1.1 [0,60) in 30 out 90 Alpha A001@108270",
                     "V1.2 [60,90) in 30 out 60 Beta B002@215970",
                 }));
  // The sequence: named by the list's title, starting at the first record
  // in, with the tracks the import always makes, in the browser's project.
  char* name = nullptr;
  ASSERT_EQ(QVDictGetValue(Imported(), &name, kQVTypeString, "name"), 0);
  EXPECT_EQ(merrowby_test::HostText(name), "TEST LIST");
  EXPECT_EQ(StartTimecode().frames, 108000.0);
  EXPECT_EQ(QVClipGetTrackCount(Imported(), 1), 2);
  EXPECT_EQ(QVClipGetTrackCount(Imported(), 2), 4);
  double duration = 0.0;
  QVDictGetValue(Imported(), &duration, kQVTypeFloat64, "duration");
  EXPECT_EQ(duration, 90.0);
  // The media are offline files named after the clips, and their master
  // clips went into the same project as the sequence.
  const std::vector<PlacedItem> v = Clips(1);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_NE(v[0].file, v[1].file);
  for (const char* clip : {"Alpha", "Beta"}) {
    QVDictInt* master = kv::host::FindItemByName(project_, clip);
    EXPECT_NE(master, nullptr) << clip;
    QVMemoryPtrRelease(master);
  }
  EXPECT_TRUE(Markers().empty());
  EXPECT_TRUE(ErrorAlerts().empty());
  // One undo step for the whole import.
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

TEST_F(ListImportTest, NoHandlesWhenTheUserChoosesNone) {
  const std::vector<std::string> got = ImportAndDescribe(
      {"001  A001     V     C        01:00:10:00 01:00:12:00 01:00:00:00 01:00:02:00"},
      R"({"set": "importForPreset", "value": 2})");
  EXPECT_EQ(got, (std::vector<std::string>{"V1.1 [0,60) in 0 out 60 A001 A001@108300"}));
}

// A dissolve of 30 frames from record 90: centred on frame 105, the outgoing
// clip keeps 15 frames beyond its cut and the incoming one 15 before.
TEST_F(ListImportTest, ADissolveWithAnEffectNoteTakesThatEffectIgnoringCase) {
  const std::vector<std::string> got = ImportAndDescribe({
      "001  B002     V     C        02:00:00:00 02:00:03:00 01:00:00:00 01:00:03:00",
      "001  C003     V     D    030 03:00:00:00 03:00:03:00 01:00:03:00 01:00:06:00",
      "* EFFECT NAME: EDGE WIPE",
      "* FROM CLIP NAME: Beta",
      "* TO CLIP NAME: Gamma",
  });
  EXPECT_EQ(got, (std::vector<std::string>{
                     "V1.1 [0,120) in 30 out 150 Beta B002@215970",
                     "V1.2 [90,120) T Edge Wipe",
                     "V1.3 [90,180) in 30 out 120 Gamma C003@323970",
                 }));
}

TEST_F(ListImportTest, ADissolveWithoutANoteGetsTheDefaultTransition) {
  const std::vector<std::string> got = ImportAndDescribe({
      "001  B002     V     C        02:00:00:00 02:00:03:00 01:00:00:00 01:00:03:00",
      "001  C003     V     D    030 03:00:00:00 03:00:03:00 01:00:03:00 01:00:06:00",
  });
  EXPECT_EQ(got, (std::vector<std::string>{
                     "V1.1 [0,120) in 30 out 150 B002 B002@215970",
                     "V1.2 [90,120) T Cross Dissolve",
                     "V1.3 [90,180) in 30 out 120 C003 C003@323970",
                 }));
  EXPECT_TRUE(Markers().empty());
}

// A wipe of another system's list carries no effect name: its wipe code
// finds the effect.
TEST_F(ListImportTest, AWipeWithoutANoteIsFoundByItsWipeCode) {
  const std::vector<std::string> got = ImportAndDescribe({
      "001  B002     V     C        02:00:00:00 02:00:03:00 01:00:00:00 01:00:03:00",
      "001  C003     V     W002 020 03:00:00:00 03:00:03:00 01:00:03:00 01:00:06:00",
  });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], "V1.2 [90,110) T Vertical Edge Wipe");
}

// 15 fps on a 30 fps list is half speed: 120 record frames show 60 source
// frames; the handles are media frames, so the item's own in point is 60.
TEST_F(ListImportTest, AnM2LineSetsTheSpeed) {
  const std::vector<std::string> got = ImportAndDescribe({
      "001  C003     V     C        03:00:20:00 03:00:22:00 01:00:00:00 01:00:04:00",
      "M2   C003       015.0                03:00:20:00",
      "* FROM CLIP NAME: Gulls",
  });
  EXPECT_EQ(got, (std::vector<std::string>{"V1.1 [0,120) in 60 out 180 Gulls C003@324570 x0.5"}));
}

TEST_F(ListImportTest, AudioOnSeveralChannelsIsLinkedWithItsVideo) {
  const std::vector<std::string> got = ImportAndDescribe({
      "001  A001     AA/V  C        01:00:10:00 01:00:14:00 01:00:00:00 01:00:04:00",
      "* FROM CLIP NAME: Interview",
      "002  D004     A2    C        04:00:00:00 04:00:02:00 01:00:04:00 01:00:06:00",
      "* FROM CLIP NAME: Music",
  });
  EXPECT_EQ(got, (std::vector<std::string>{
                     "V1.1 [0,120) in 30 out 150 Interview A001@108270 link",
                     "A1.1 [0,120) in 30 out 150 Interview A001@108270 link",
                     "A2.1 [0,120) in 30 out 150 Interview A001@108270 link",
                     "A2.2 [120,180) in 30 out 90 Music D004@431970",
                 }));
  // The picture and both sound channels play one media file.
  const std::vector<PlacedItem> v = Clips(1);
  const std::vector<PlacedItem> a = Clips(2);
  ASSERT_EQ(v.size(), 1u);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].file, v[0].file);
  EXPECT_EQ(a[1].file, v[0].file);
  EXPECT_NE(a[2].file, v[0].file);
}

// A key over a background: the fill goes to video track 2 with opacity
// ramps of the key's rate at both ends.
TEST_F(ListImportTest, AKeyPutsItsFillOnTheUpperTrackWithFades) {
  const std::vector<std::string> got = ImportAndDescribe(
      {
          "001  B002     V     K B      02:00:01:00 02:00:02:00 01:00:00:00 01:00:01:00",
          "001  K001     V     K    010 05:00:00:00 05:00:01:00 01:00:00:00 01:00:01:00",
          "* FROM CLIP NAME: Harbour",
          "* KEY CLIP NAME: Title",
      },
      R"({"set": "importForPreset", "value": 2})");
  ASSERT_EQ(got.size(), 2u) << testing::PrintToString(got);
  EXPECT_EQ(got[0], "V1.1 [0,30) in 0 out 30 Harbour B002@216030");
  EXPECT_EQ(got[1].rfind("V2.1 [0,", 0), 0u) << got[1];
  EXPECT_NE(got[1].find(" in 0 out "), std::string::npos) << got[1];
  EXPECT_NE(got[1].find(" Title K001@540000"), std::string::npos) << got[1];
  EXPECT_TRUE(Markers().empty());
  // The fill's opacity: in over 10 frames, out over the last 10.
  const std::vector<std::pair<double, float>> points = OpacityPoints(QVItemSpec{1, 2, 1});
  EXPECT_EQ(points, (std::vector<std::pair<double, float>>{
                        {0.0, 0.0F}, {10.0, 100.0F}, {20.0, 100.0F}, {30.0, 0.0F}}));
}

// A zero-length event in the middle of the list imports nothing and is
// marked where it stands; the user is told once, after the import.
TEST_F(ListImportTest, AZeroLengthEventBecomesAMarker) {
  const std::vector<std::string> got = ImportAndDescribe({
      "001  A001     V     C        01:00:10:00 01:00:12:00 01:00:00:00 01:00:02:00",
      "002  B002     V     C        02:00:00:00 02:00:00:00 01:00:02:00 01:00:02:00",
      "003  C003     V     C        03:00:00:00 03:00:01:00 01:00:02:00 01:00:03:00",
  });
  EXPECT_EQ(got, (std::vector<std::string>{
                     "V1.1 [0,60) in 30 out 90 A001 A001@108270",
                     "V1.2 [60,90) in 30 out 60 C003 C003@323970",
                 }));
  const std::vector<merrowby_test::Marker> markers = Markers();
  ASSERT_EQ(markers.size(), 1u);
  // Named by the problem template with the event's number.
  char* expected = QVStringFormat(256, String(kStringProblemName).c_str(), &kEventTwo, 0);
  EXPECT_EQ(markers[0].name, merrowby_test::HostText(expected));
  EXPECT_EQ(markers[0].comment, String(kStringZeroLengthEvent));
  EXPECT_EQ(markers[0].start, 60.0);
  EXPECT_EQ(markers[0].end, 60.0);
  const std::vector<kv::host::AlertRecord>& alerts = kv::host::Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].text, String(kStringEventsBecameMarkers));
}

}  // namespace

namespace {

struct TitleCase {
  const char* what;
  std::vector<std::string> head;  // lines before the first event
  const char* title;              // nullptr: the default sequence name
};

const TitleCase kTitles[] = {
    {"spaces after the keyword",
     {"TITLE:    HARBOUR   CUT", "FCM: NON-DROP FRAME"},
     "HARBOUR   CUT"},
    {"a title cut at its line end", {"TITLE: ONE", "FCM: NON-DROP FRAME"}, "ONE"},
    {"an empty title", {"TITLE: ", "FCM: NON-DROP FRAME"}, nullptr},
};

class TitleTest : public ImportE2ETest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(TitleTest, TheSequenceIsNamedByTheListsTitle) {
  OpenEmptyProject();
  std::vector<std::string> lines = GetParam().head;
  lines.push_back("");
  lines.push_back("001  A001     V     C        01:00:10:00 01:00:12:00 01:00:00:00 01:00:02:00");
  ASSERT_EQ(Import(WriteList("title.edl", lines)).answer, 0);
  ASSERT_NE(Imported(), nullptr) << GetParam().what;
  char* name = nullptr;
  ASSERT_EQ(QVDictGetValue(Imported(), &name, kQVTypeString, "name"), 0);
  const std::string expected =
      GetParam().title != nullptr ? GetParam().title : String(kStringDefaultSequenceName);
  EXPECT_EQ(merrowby_test::HostText(name), expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Titles, TitleTest, ::testing::ValuesIn(kTitles),
                         [](const auto& info) { return kv_test::FieldName(info.param.what); });

// A GVG list's title is its first note line, whole.
TEST_F(ImportE2ETest, AGvgListIsNamedByItsFirstNote) {
  OpenEmptyProject();
  ASSERT_EQ(Import(std::string(KV_TEST_DATA) + "/edl_gvg/every_kind_gvg2.edl").answer, 0);
  ASSERT_NE(Imported(), nullptr) << DebugText();
  char* name = nullptr;
  ASSERT_EQ(QVDictGetValue(Imported(), &name, kQVTypeString, "name"), 0);
  EXPECT_EQ(merrowby_test::HostText(name), "EVERY KIND");
}

}  // namespace
