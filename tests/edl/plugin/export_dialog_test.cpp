// The export options dialog as the user works it: one channel popup per
// audio track, rebuilt when the format changes; a list channel belongs to one
// track at most; check boxes enable the controls they govern; the effect-name
// choice, the target track and the start timecode reach the list.
#include <algorithm>
#include <string>

#include "tests/edl/plugin/commands_fixture.h"

namespace {

using merrowby_test::Clip;
using merrowby_test::ExportTest;
using merrowby_test::json;
using merrowby_test::Media;
using merrowby_test::Track;
using merrowby_test::Transition;

// Two reels whose start frames differ, so each event line names the reel it came from.
const Media kA{"media/A001.mov", "A001", 1080000, 2};
const Media kB{"media/B002.mov", "B002", 1188000, 2};

// One video track with "One" and "Two" joined by a dissolve, plus `audioTracks` empty audio
// tracks; each audio track gets its own channel popup `mapval#N`.
json Sequence(int32_t audioTracks, int32_t targetVideo, json timecode) {
  merrowby_test::SequenceShape s;
  s.name = "Options";
  s.targetVideo = targetVideo;
  s.startTimecode = std::move(timecode);
  s.video = {Track({Clip("One", 0, -1, 0, 70, kA),
                    Transition(50, 70,
                               json{{"name", merrowby_test::Text("Cross Dissolve")},
                                    {"scriptid", merrowby_test::Text("Dissolve")}}),
                    Clip("Two", -1, 120, 0, 70, kB)})};
  // The audio tracks hold no clips: the tests need only their channel popups.
  for (int32_t t = 0; t < audioTracks; ++t) s.audio.push_back(Track({}));
  return merrowby_test::Sequence(s);
}

class DialogTest : public ExportTest {
 protected:
  // Timecode 108000 at 30 fps is 01:00:00:00, the list start the start-timecode cases compare
  // against.
  void OpenOptions(int32_t audioTracks, int32_t targetVideo = 1,
                   json timecode = merrowby_test::Timecode(108000, 30, true)) {
    Open({kA, kB}, {Sequence(audioTracks, targetVideo, std::move(timecode))}, "Options");
  }
  // The script's dialog actions, then OK, and the list saved as options.edl.
  kv::host::CommandResult RunDialog(json actions) {
    // OK is always the last action; an action the host refuses stops the script before OK, so the
    // run answers `kQVErrCancelled`.
    actions.push_back(json{{"press", "ok"}});
    // The actions go to dialog 1000, and the file step names the list `options.edl`.
    json script{{"dialogs", json{{"1000", actions}}}, {"files", json::array({"options.edl"})}};
    return Run(script.dump());
  }
  // The saved channel map, one value per audio track, read from the 1-based `audiomap` list in the
  // order of the tracks.
  std::vector<int32_t> AudioMap() {
    std::vector<int32_t> map;
    int32_t count = 0;
    QVDictCountAtPath(sequence_, 0, &count, "RUNTIME", "_rt_EDL_props", "audiomap", 0);
    for (int32_t i = 1; i <= count; ++i) {
      int32_t v = 0;
      QVDictGetValueAtPath(sequence_, &v, kQVTypeInt32, "RUNTIME", "_rt_EDL_props", "audiomap", i,
                           "mapval", 0);
      map.push_back(v);
    }
    return map;
  }
  // Script actions the host refused, by the reason it gave.
  static int32_t Refused(const std::string& why) {
    int32_t n = 0;
    for (const std::string& line : kv::host::UiLog()) {
      if (line.rfind("E ", 0) == 0 && line.find(why) != std::string::npos) ++n;
    }
    return n;
  }
  std::string List() { return merrowby_test::ReadFile(Output("options.edl")); }
};

TEST_F(DialogTest, ChannelPopupsFollowTheFormatAndAChannelBelongsToOneTrack) {
  OpenOptions(6);
  // The first run picks item 4 (channel 3), which this format lacks, so exactly one "no such item"
  // refusal is expected.
  SetOption("format", QUIL_CMX340);  // two list channels
  // A two-channel format has no channel 3: the script stops there and the dialog is cancelled.
  const kv::host::CommandResult refused = RunDialog(json::array({
      json{{"choose", "mapval#6"}, {"item", 3}},
      json{{"choose", "mapval#6"}, {"item", 4}},
  }));
  EXPECT_EQ(refused.answer, kQVErrCancelled);
  EXPECT_EQ(Refused("no such item"), 1);
  // A popup value is its item number, and item n is channel n-1. Track 6 takes item 3, so track 2
  // drops to 1. After the format change track 6 takes item 5, so track 4 drops to 1.
  const kv::host::CommandResult r = RunDialog(json::array({
      json{{"choose", "mapval#6"}, {"item", 3}},  // track 6 takes channel 2 from track 2
      json{{"choose", "format"}, {"item", "CMX 3400A/3600"}},
      json{{"choose", "mapval#6"}, {"item", 5}},  // now channel 4, taken from track 4
  }));
  ASSERT_EQ(r.answer, 0);
  // Track 1 keeps 2 and track 3 keeps 4 across the format change: rebuilding the popups keeps
  // channels that still exist.
  EXPECT_EQ(AudioMap(), (std::vector<int32_t>{2, 1, 4, 1, 1, 5}));
  int32_t format = 0;
  // Path -1 reads the plugin's saved preferences, so the format chosen in the dialog outlives the
  // run.
  QVDictGetValueAtPath(-1, &format, kQVTypeInt32, "prefs", "export", "EDL", "format", 0);
  EXPECT_EQ(format, QUIL_CMX3600);
}

TEST_F(DialogTest, ChoosingNoChannelTakesNothingFromOtherTracks) {
  OpenOptions(6);
  const kv::host::CommandResult r =
      RunDialog(json::array({json{{"choose", "mapval#1"}, {"item", 1}}}));
  ASSERT_EQ(r.answer, 0);
  EXPECT_EQ(AudioMap(), (std::vector<int32_t>{1, 3, 4, 5, 1, 1}));
}

TEST_F(DialogTest, CheckBoxesEnableTheControlsTheyGovern) {
  OpenOptions(1);
  // Each box off disables what it governs: a choice there stops the script, cancelling.
  for (const char* box : {"clipNameComments", "itemComments"}) {
    const char* governed =
        std::string(box) == "itemComments" ? "itemCommentsType" : "clipOrFileName";
    const kv::host::CommandResult refused = RunDialog(json::array({
        json{{"set", box}, {"value", false}},
        json{{"choose", governed}, {"item", 2}},
    }));
    EXPECT_EQ(refused.answer, kQVErrCancelled) << box;
    EXPECT_EQ(Refused("disabled"), 1) << box;
  }
  // Turning the box back on re-enables its popup. Turning `itemComments` off last, with no choice
  // after it, refuses nothing.
  const kv::host::CommandResult r = RunDialog(json::array({
      json{{"set", "clipNameComments"}, {"value", false}},
      json{{"set", "clipNameComments"}, {"value", true}},
      json{{"choose", "clipOrFileName"}, {"item", 2}},
      json{{"set", "itemComments"}, {"value", false}},
  }));
  ASSERT_EQ(r.answer, 0);
  EXPECT_EQ(Refused("disabled"), 0);
  int32_t clipOrFile = -1;
  QVDictGetValueAtPath(-1, &clipOrFile, kQVTypeInt32, "prefs", "export", "EDL", "clipOrFileName",
                       0);
  // Item 2 of the popup is stored as 1 in the preferences.
  EXPECT_EQ(clipOrFile, 1);
}

TEST_F(DialogTest, TheEffectsOwnNamesReachTheList) {
  OpenOptions(1);
  // By default the list names the effect by its script id, upper-cased.
  ASSERT_EQ(RunDialog(json::array()).answer, 0);
  EXPECT_NE(List().find("* EFFECT NAME: DISSOLVE\r\n"), std::string::npos) << List();
  ASSERT_EQ(RunDialog(json::array({json{{"choose", "txtMenu"}, {"item", 2}}})).answer, 0);
  EXPECT_NE(List().find("* EFFECT NAME: CROSS DISSOLVE\r\n"), std::string::npos) << List();
  // Starts at 1, so reading 0 shows the dialog wrote the flag off when item 2 chose the effects'
  // own names.
  uint8_t standard = 1;
  QVDictGetValueAtPath(sequence_, &standard, kQVTypeBool, "RUNTIME", "_rt_EDL_props",
                       "_rt_StdrdEffectNames", 0);
  EXPECT_EQ(standard, 0);
}

TEST_F(DialogTest, WithoutATargetTrackOnlyTheWholeVideoCanBeExported) {
  // Target video track 0: `mainVideoOnly` stays disabled, and the default export still lists the
  // first clip's reel.
  OpenOptions(1, 0);
  const kv::host::CommandResult refused =
      RunDialog(json::array({json{{"set", "mainVideoOnly"}, {"value", true}}}));
  EXPECT_EQ(refused.answer, kQVErrCancelled);
  EXPECT_EQ(Refused("disabled"), 1);
  ASSERT_EQ(RunDialog(json::array()).answer, 0);
  EXPECT_NE(List().find("001  A001"), std::string::npos) << List();
}

// One start case: the sequence timecode, the text typed into the dialog, the expected FCM line and
// the first event's record in.
struct StartCase {
  const char* what;
  json timecode;
  const char* typed;  // nullptr: the sequence's own start
  const char* fcm;
  const char* firstRecordIn;
};

class StartTimecodeTest : public DialogTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTimecodeTest, TheListStartsAtTheTimecodeTheDialogShows) {
  const StartCase& c = GetParam();
  OpenOptions(1, 1, c.timecode);
  json actions = json::array();
  if (c.typed != nullptr) actions.push_back(json{{"type", "timecode"}, {"text", c.typed}});
  ASSERT_EQ(RunDialog(actions).answer, 0);
  const std::vector<std::string> lines = merrowby_test::Lines(List());
  // At least four lines: the title, the FCM line and an event line must all be present.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], c.fcm);
  const auto first = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.rfind("001 ", 0) == 0; });
  ASSERT_NE(first, lines.end()) << List();
  ASSERT_GE(first->size(), 64u) << *first;
  // Columns 53-63 of a 64-character CMX event line hold the record-in timecode.
  EXPECT_EQ(first->substr(53, 11), c.firstRecordIn) << *first;
  if (c.typed != nullptr) {
    // After a typed start, the lookup of `timecodeWasSet` in the sequence's runtime props is
    // expected to return 0.
    EXPECT_EQ(QVDictGetValueAtPath(sequence_, nullptr, kQVTypeFlag, "RUNTIME", "_rt_EDL_props",
                                   "timecodeWasSet", 0),
              0);
  }
}

// Each case's `what` names its instance. The typed drop-frame label "01:00:10;00" comes back as
// "01:00:10:00", because the list uses colons under its FCM line.
INSTANTIATE_TEST_SUITE_P(Starts, StartTimecodeTest,
                         ::testing::ValuesIn(std::vector<StartCase>{
                             {"non_drop", merrowby_test::Timecode(108000, 30, true, 0), nullptr,
                              "FCM: NON-DROP FRAME", "01:00:00:00"},
                             // 01:00:00;00 is frame 107892 of a drop-frame count; the list
                             // prints drop-frame labels with colons under its FCM line.
                             {"drop_frame", merrowby_test::Timecode(107892, 30, true, 1), nullptr,
                              "FCM: DROP FRAME", "01:00:00:00"},
                             {"typed_non_drop", merrowby_test::Timecode(108000, 30, true, 0),
                              "02:00:00:00", "FCM: NON-DROP FRAME", "02:00:00:00"},
                             {"typed_drop_frame", merrowby_test::Timecode(107892, 30, true, 1),
                              "01:00:10;00", "FCM: DROP FRAME", "01:00:10:00"},
                         }),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
