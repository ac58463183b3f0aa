// Through the import command: the new sequence's start timecode numbering
// comes from the frame-code mode of the list's title (its FCM line), and the
// names the notes give (or the reels, without notes) reach every item of an
// event, audio as well as video.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/case_names.h"

namespace {

using merrowby_test::ImportE2ETest;
using merrowby_test::PlacedItem;

class TitleImportTest : public ImportE2ETest {
 protected:
  void SetUp() override {
    ImportE2ETest::SetUp();
    if (HasFatalFailure()) return;
    OpenEmptyProject();
  }

  void ImportList(const std::vector<std::string>& lines) {
    const kv::host::CommandResult r = Import(WriteList("title.edl", lines));
    EXPECT_EQ(r.answer, 0);
    ASSERT_NE(Imported(), nullptr) << DebugText();
  }

  // "kind track name" of every clip (transitions left out).
  std::vector<std::string> ClipNames() {
    std::vector<std::string> out;
    for (const int32_t kind : {1, 2}) {
      for (const PlacedItem& p : Items(kind)) {
        if (p.type == kQVItemTypeTransition) continue;
        out.push_back((kind == 1 ? "V" : "A") + std::to_string(p.track) + " " + p.name);
      }
    }
    return out;
  }
};

struct FcmCase {
  const char* fcmLine;
  int32_t displayFormat;
  double frames;  // 01:00:00:00 in the list's numbering
};

class TitleFcmTest : public TitleImportTest, public ::testing::WithParamInterface<FcmCase> {};

TEST_P(TitleFcmTest, StartTimecodeNumberingFollowsTheTitlesFrameCodeMode) {
  ImportList({"TITLE: FCM TEST", GetParam().fcmLine, "",
              "001  A001     V     C        01:00:10:00 01:00:12:00 01:00:00:00 01:00:02:00"});
  const QVTimecodeRec start = StartTimecode();
  EXPECT_EQ(start.frames, GetParam().frames);
  EXPECT_EQ(start.displayFormat, GetParam().displayFormat);
  EXPECT_EQ(start.timeBase, 30);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TitleFcmTest,
    ::testing::Values(FcmCase{"FCM: DROP FRAME", kQVTimecodeDrop, 107892.0},
                      FcmCase{"FCM: NON-DROP FRAME", kQVTimecodeNonDrop, 108000.0}),
    [](const auto& info) { return kv_test::FieldsName(info.index, info.param.fcmLine); });

// A dissolve without notes: each side's items, audio included, are named
// after their own side's reel.
TEST_F(TitleImportTest, ReelNamesReachTheAudioOfEachSide) {
  ImportList({"TITLE: REELS", "FCM: NON-DROP FRAME", "",
              "001  R001     AA/V  C        01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00",
              "002  R001     AA/V  C        01:00:02:00 01:00:02:00 01:00:02:00 01:00:02:00",
              "002  R002     AA/V  D    030 02:00:00:00 02:00:03:00 01:00:02:00 01:00:05:00"});
  // Side A of the dissolve continues event 001 from reel R001 on every
  // track; only side B is R002: one R002 clip per track.
  const std::vector<std::string> names = ClipNames();
  for (const char* wanted : {"V1 R002", "A1 R002", "A2 R002"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), wanted), 1) << wanted;
  }
  for (const std::string& line : names) {
    EXPECT_TRUE(line.ends_with(" R001") || line.ends_with(" R002")) << line;
  }
}

// The clip names of the notes, the outgoing one for side A and the incoming
// one for side B, on video and audio alike.
TEST_F(TitleImportTest, NotedSideNamesReachVideoAndAudio) {
  ImportList({"TITLE: NAMES", "FCM: NON-DROP FRAME", "",
              "001  R001     AA/V  C        01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00",
              "002  R001     AA/V  C        01:00:02:00 01:00:02:00 01:00:02:00 01:00:02:00",
              "002  R002     AA/V  D    030 02:00:00:00 02:00:03:00 01:00:02:00 01:00:05:00",
              "* FROM CLIP NAME: OUTGOING", "* TO CLIP NAME: INCOMING"});
  const std::vector<std::string> names = ClipNames();
  for (const char* wanted :
       {"V1 INCOMING", "A1 INCOMING", "A2 INCOMING", "V1 OUTGOING", "A1 OUTGOING"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
  }
}

}  // namespace
