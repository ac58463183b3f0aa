// The save panels' controller: its accessory views loaded from the layout, the enabling of
// their controls, the handle fields' timecodes (ten seconds by default) and the frame counts
// they leave for the command, and the validation of text typed into a handle field; the frame
// counts as a table.
#include "appsintegration/savecontroller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appsintegration/quenlow_private.h"
#include "platform/core/kvcore.h"

namespace {

class SaveController : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(controller_.LoadPanels()); }
  void TearDown() override { kv::panels::Reset(); }
  ZAISaveController controller_;
};

TEST_F(SaveController, ConnectsTheOutletsAndDisablesTheHandleFields) {
  ASSERT_TRUE(controller_._newAudioWFEProjectOptionsView);
  ASSERT_TRUE(controller_._inHandle);
  ASSERT_TRUE(controller_._outHandle);
  EXPECT_FALSE(controller_._inHandle->enabled);
  EXPECT_FALSE(controller_._outHandle->enabled);
  EXPECT_FALSE(controller_._finalRenderChoice->enabled);
  kv::panels::SetState(*controller_._onlyUseReferencedMedia, 1);
  EXPECT_TRUE(controller_._inHandle->enabled);
  EXPECT_TRUE(controller_._outHandle->enabled);
  kv::panels::SetState(*controller_._finalIncludeBaseMovie, 1);
  EXPECT_TRUE(controller_._finalRenderChoice->enabled);
  EXPECT_EQ(controller_.framerate(), 30.0);
  EXPECT_EQ(controller_.timecodeFormat(), 1);
}

// The render choice and the "render full" box say one thing whichever the user sets, starting
// at a base render.
TEST_F(SaveController, KeepsTheRenderChoiceAndTheFullBoxTogether) {
  ASSERT_TRUE(controller_._finalRenderFull);
  ASSERT_TRUE(controller_._finalRenderChoice);
  const auto choice = [&] { return controller_._finalRenderChoice->selected; };
  const auto box = [&] { return controller_._finalRenderFull->state; };
  EXPECT_EQ(choice(), 0);
  EXPECT_EQ(box(), 0);
  kv::panels::SetState(*controller_._finalRenderFull, 1);
  EXPECT_EQ(choice(), 1);
  kv::panels::ChooseItem(*controller_._finalRenderChoice, 0);
  EXPECT_EQ(box(), 0);
  kv::panels::ChooseItem(*controller_._finalRenderChoice, 1);
  EXPECT_EQ(box(), 1);
  kv::panels::SetState(*controller_._finalRenderFull, 0);
  EXPECT_EQ(choice(), 0);
}

TEST_F(SaveController, AnnouncesTheRatesBeforeAndAfterSettingThem) {
  std::vector<std::string> told;
  controller_.observer = [&](const std::string& key, bool will) {
    told.push_back((will ? "will " : "did ") + key);
  };
  controller_.setupHandleTCFieldWithFramerate(25.0, 25.0, 2);
  EXPECT_EQ(told, (std::vector<std::string>{"will framerate", "will interpFramerate",
                                            "will timecodeFormat", "did framerate",
                                            "did interpFramerate", "did timecodeFormat"}));
  EXPECT_EQ(controller_.framerate(), 25.0);
  EXPECT_EQ(controller_._inHandle->text, "00:00:10:00");
  EXPECT_EQ(controller_._newAudioWFESaveProject->state, 1);
  EXPECT_TRUE(controller_._newAudioWFESaveProject->enabled);
}

struct HandleCase {
  const char* name;
  double rate;
  int32_t format;
  const char* in;   // typed into the in handle; null: the default
  const char* out;  // typed into the out handle; null: the default
  double inFrames;
  double outFrames;
};
const HandleCase kHandles[] = {
    {"DefaultsAtThirty", 30.0, 2, nullptr, nullptr, 300.0, 300.0},
    {"DefaultsAtTwentyFive", 25.0, 2, nullptr, nullptr, 250.0, 250.0},
    {"DefaultsDropFrame", 29.97, 1, nullptr, nullptr, 300.0, 300.0},
    // An out handle of nothing is one frame.
    {"ZeroOutHandleIsOneFrame", 30.0, 2, "00:00:01:00", "00:00:00:00", 30.0, 1.0},
    {"FieldsRightAligned", 30.0, 2, "2:00", "15", 60.0, 15.0},
    // Relative text moves the held timecode.
    {"RelativeToTheDefault", 30.0, 2, "+10", "-1:00", 310.0, 270.0},
    // Unreadable text leaves the value as it was.
    {"UnreadableKeepsTheDefault", 30.0, 2, "1x", "", 300.0, 300.0},
};

class HandleFrames : public SaveController, public ::testing::WithParamInterface<HandleCase> {};

TEST_P(HandleFrames, LeftForTheCommand) {
  const HandleCase& c = GetParam();
  controller_.setupHandleTCFieldWithFramerate(c.rate, c.rate, c.format);
  if (c.in != nullptr) kv::panels::EnterText(*controller_._inHandle, c.in);
  if (c.out != nullptr) kv::panels::EnterText(*controller_._outHandle, c.out);
  controller_.cleanUpTCStuff();
  EXPECT_EQ(controller_._inHandleFramecount, c.inFrames);
  EXPECT_EQ(controller_._outHandleFramecount, c.outFrames);
  EXPECT_FALSE(controller_.inHandleTC());
  EXPECT_FALSE(controller_.outHandleTC());
  EXPECT_FALSE(controller_._inHandle->binding);
}

INSTANTIATE_TEST_SUITE_P(SaveController, HandleFrames, ::testing::ValuesIn(kHandles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveController, ValidationOfTheHandleKeys) {
  controller_.setupHandleTCFieldWithFramerate(30.0, 30.0, 2);
  // Text while a timecode is held: a copy, read in the copy's own format.
  controller_.inHandleTC()->setFormat(NUVTimecode::kFrames);
  TimecodeObjectValue value = std::string("45");
  EXPECT_TRUE(controller_.validateValue(&value, "inHandleTC"));
  const auto* made = std::get_if<std::shared_ptr<NUVTimecode>>(&value);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ((*made)->framecount(), 45);
  EXPECT_NE(made->get(), controller_.inHandleTC().get());
  EXPECT_EQ(controller_.inHandleTC()->framecount(), 300);
  // A null value, and a value that is not text, pass unchanged.
  TimecodeObjectValue none;
  EXPECT_TRUE(controller_.validateValue(&none, "inHandleTC"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(none));
  TimecodeObjectValue number = 2.0;
  EXPECT_TRUE(controller_.validateValue(&number, "outHandleTC"));
  EXPECT_EQ(std::get<double>(number), 2.0);
  // Unreadable text: logged, the value stays.
  kv::core::ClearDebugLog();
  TimecodeObjectValue bad = std::string("??");
  EXPECT_TRUE(controller_.validateValue(&bad, "outHandleTC"));
  EXPECT_EQ(std::get<std::string>(bad), "??");
  bool logged = false;
  for (const std::string& line : kv::core::DebugLog()) {
    logged = logged || line.find("validateValue has nil timecode. That's bad. Very bad.") !=
                           std::string::npos;
  }
  EXPECT_TRUE(logged);
  // Without a held timecode the text makes a new one at the controller's rates.
  controller_.cleanUpTCStuff();
  TimecodeObjectValue fresh = std::string("1:00");
  controller_.validateValue(&fresh, "outHandleTC");
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<NUVTimecode>>(fresh));
  EXPECT_EQ(std::get<std::shared_ptr<NUVTimecode>>(fresh)->framecount(), 30);
}

}  // namespace
