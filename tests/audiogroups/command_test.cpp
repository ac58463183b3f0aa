// The export command around the rendering: the put-file dialog's controls as the sequence
// opens them, the host activity held back while it is up, the answers of refused control
// values and of a cancel, the enable test, and the pieces the renderer names files with.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/audiogroups/fennix_fixture.h"
#include "tests/support/case_names.h"

namespace fennix_test {
namespace {

using CommandTest = FennixTest;

struct RateCase {
  float sequenceRate;
  double written;
};

class RateControlTest : public FennixTest, public ::testing::WithParamInterface<RateCase> {};

// The rate control opens at the sequence's rate when it is in the table, else at 32000 Hz.
TEST_P(RateControlTest, OpensAtTheSequenceRate) {
  Shape s;
  s.frames = 1;
  s.mediaSampleRate = GetParam().sequenceRate;
  s.seeds = {1};
  Open(s);
  EXPECT_EQ(Run(R"({"files": [{"path": "Whole.aif", "controls": {"Mode": 2, "Size": 2}}]})").answer,
            0);
  const Aiff a = ReadAiff(Output("Whole.aif"));
  EXPECT_EQ(a.rate, GetParam().written);
  EXPECT_EQ(a.bits, 24);
}

INSTANTIATE_TEST_SUITE_P(Rates, RateControlTest,
                         ::testing::Values(RateCase{44100.0f, 44100.0},
                                           RateCase{22050.0f, 32000.0}),
                         [](const auto& info) {
                           return kv_test::FieldName(info.param.sequenceRate);
                         });

TEST_F(CommandTest, HostActivityIsSuspendedAroundTheDialogAndResumedInOrder) {
  Shape s;
  s.frames = 1;
  Open(s);
  EXPECT_EQ(Run(R"({"files": [{"path": "Whole.aif", "controls": {"Mode": 2}}]})").answer, 0);
  EXPECT_EQ(LogLines("host: "),
            (std::vector<std::string>{
                "host: capture off", "host: deck suspended", "host: modal begins",
                "host: dragging off", "host: media suspended", "host: events suspended",
                "host: modal ends", "host: deck resumed", "host: capture on", "host: dragging on",
                "host: media resumed", "host: events resumed"}));
}

// Update events of the host's windows behind the dialog (kind 10, the host window as their
// reference) are passed on to them; other windows' are not.
TEST_F(CommandTest, UpdatesOfHostWindowsBehindTheDialogArePassedOn) {
  Shape s;
  s.frames = 1;
  Open(s);
  QVDictInt* hostWindow = QVDictCreate(1);
  WindowRec behind[3] = {{10, hostWindow}, {2, hostWindow}, {10, nullptr}};
  kv::panels::SetWindowsBehindDialogs([&] {
    return std::vector<WindowRef>{&behind[0], &behind[1], &behind[2]};
  });
  EXPECT_EQ(Run(R"({"files": [null]})").answer, kQVErrCancelled);
  kv::panels::SetWindowsBehindDialogs(nullptr);
  QVMemoryPtrRelease(hostWindow);
  EXPECT_EQ(LogLines("host: update"),
            std::vector<std::string>{"host: update posted to a host window"});
}

TEST_F(CommandTest, UserScriptWhoseControlsAreNotWholeNumbersIsRefused) {
  for (const char* script : {R"({"files": [{"path": "a.aif", "controls": {"Rate": "2"}}]})",
                             R"({"files": [{"path": "a.aif", "controls": [2]}]})",
                             R"({"files": [{"path": "a.aif", "controls": {"Rate": 1e12}}]})"}) {
    std::string error;
    EXPECT_NE(kv::host::LoadUserScript(script, &error), 0) << script;
    EXPECT_NE(error.find("controls"), std::string::npos) << error;
  }
}

struct RefusalCase {
  const char* name;
  const char* script;
  int32_t answer;
};

class RefusalTest : public FennixTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, WritesNoFile) {
  Shape s;
  s.frames = 1;
  Open(s);
  const std::size_t alerts = kv::host::Alerts().size();
  const kv::host::CommandResult r = Run(GetParam().script);
  EXPECT_EQ(r.answer, GetParam().answer);
  EXPECT_TRUE(OutputFiles().empty());
  // The plug-in alerts every refusal itself, so the host adds no second alert of its own; a
  // cancel is told of no failure and is no "done" either.
  const bool cancelled = GetParam().answer == kQVErrCancelled;
  EXPECT_EQ(kv::host::Alerts().size() - alerts, cancelled ? 0u : 1u);
  EXPECT_EQ(r.outcome == kv::host::CommandOutcome::kCancelled, cancelled);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefusalTest,
    ::testing::Values(
        RefusalCase{"SizeOutsideTheTable",
                    R"({"files": [{"path": "W.aif", "controls": {"Size": 3, "Mode": 2}}]})",
                    kQVErrNoItem},
        RefusalCase{"RateOutsideTheTable",
                    R"({"files": [{"path": "W.aif", "controls": {"Rate": 6, "Mode": 2}}]})",
                    kQVErrNoItem},
        RefusalCase{"Cancelled", R"({"files": [null]})", kQVErrCancelled}),
    [](const auto& info) { return std::string(info.param.name); });

// The put-file dialog takes no file in a folder that does not exist, as the host's save dialog
// takes none: the script stops there, the dialog is cancelled and nothing is written.
TEST_F(CommandTest, AnswerInAFolderThatIsNotThereStopsTheScriptAndWritesNothing) {
  Shape s;
  s.frames = 1;
  Open(s);
  const kv::host::CommandResult r =
      Run(R"({"files": [{"path": "nosuchdir/Harbour.aif", "controls": {"Mode": 2}}]})");
  EXPECT_EQ(r.answer, kQVErrCancelled);
  EXPECT_EQ(r.outcome, kv::host::CommandOutcome::kCancelled);
  const std::optional<kv::host::ScriptFailure>& failure = kv::host::FirstScriptFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->why, "cannot save as " + Output("nosuchdir/Harbour.aif") + "; cancelled");
  EXPECT_TRUE(OutputFiles().empty());
}

// A reply the plug-in cannot make a file of (its folder is not there, or it names no file):
// the command fails with the cause in one alert, naming the folder where it is not there, and
// nothing is written.
struct UnreadReplyCase {
  const char* name;
  const char* path;  // in the output folder
  int32_t answer;
  const char* named;  // the folder the alert names, in the output folder; null: none
};

class UnreadReplyTest : public FennixTest, public ::testing::WithParamInterface<UnreadReplyCase> {};

TEST_P(UnreadReplyTest, FailsTheCommandAndWritesNothing) {
  const UnreadReplyCase& c = GetParam();
  Shape s;
  s.frames = 1;
  Open(s);
  // The platform's dialog answers the reply as given, past the host's user script.
  kv::panels::SetPutFileResponder([&](const kv::panels::PutFileRequest&) {
    kv::panels::PutFileAnswer answer;
    answer.confirmed = true;
    answer.path = Output(c.path);
    answer.controls = {{"Mode", 2}};
    return answer;
  });
  const std::size_t alerts = kv::host::Alerts().size();
  const kv::host::CommandResult r = Run("{}");
  EXPECT_EQ(r.answer, c.answer);
  EXPECT_EQ(r.outcome, kv::host::CommandOutcome::kFailed);
  ASSERT_EQ(kv::host::Alerts().size(), alerts + 1);
  std::string text = kv::host::ErrorText(c.answer);
  if (c.named != nullptr) text += "\n\"" + Output(c.named) + "\": No such file or directory";
  EXPECT_EQ(kv::host::Alerts().back().text, text);
  EXPECT_TRUE(OutputFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, UnreadReplyTest,
    ::testing::Values(UnreadReplyCase{"FolderNotThere", "nosuchdir/Harbour.aif", kQVErrFileNotFound,
                                      "nosuchdir"},
                      UnreadReplyCase{"NoFileName", "", kQVErrBadArgument, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandTest, EnableTestAnswersFiveForAClipAndZeroForASequenceWithAudio) {
  Shape s;
  s.frames = 1;
  Open(s);
  EXPECT_EQ(FennixEnableTest(), kQVNoErr);
  QVDictInt* clip = kv::host::FindItemByName(project_, "Clip");
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(kv::host::SelectItem(project_, clip), 0);
  EXPECT_EQ(FennixEnableTest(), kQVNotHandled);
  QVMemoryPtrRelease(clip);
}

struct StripCase {
  const char* name;
  const char* stripped;
};

class StripAiffSuffixTest : public FennixTest, public ::testing::WithParamInterface<StripCase> {};

TEST_P(StripAiffSuffixTest, RemovesOnlyAFinalAif) {
  char* name = QVStringCreate(64, GetParam().name);
  ASSERT_NE(name, nullptr);
  StripAiffSuffix(name);
  EXPECT_STREQ(name, GetParam().stripped);
  QVMemoryPtrRelease(name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, StripAiffSuffixTest,
    ::testing::Values(StripCase{"Take.aif", "Take"}, StripCase{"Take.aiff", "Take.aiff"},
                      StripCase{"Take.aif.mov", "Take.aif.mov"},
                      // the first ".aif" decides, and it is not final
                      StripCase{"A.aif.aif", "A.aif.aif"}, StripCase{"Take.AIF", "Take.AIF"},
                      StripCase{".aif", ""}, StripCase{"", ""}),
    [](const auto& info) { return kv_test::FieldsName(info.index, info.param.name); });

TEST(FillLinearPCMDescriptionTest, DescribesPackedBigEndianSignedFrames) {
  const QVSoundFormatRec format{2, 24, 48000.0, 0};
  LinearPCMDescription d;
  FillLinearPCMDescription(&d, &format);
  EXPECT_EQ(sizeof d, 40u);
  EXPECT_EQ(d.sampleRate, 48000.0);
  EXPECT_EQ(d.formatID, QVFourCharCode("lpcm"));
  EXPECT_EQ(d.formatFlags, 14u);
  EXPECT_EQ(d.bytesPerPacket, 6u);
  EXPECT_EQ(d.framesPerPacket, 1u);
  EXPECT_EQ(d.bytesPerFrame, 6u);
  EXPECT_EQ(d.channelsPerFrame, 2u);
  EXPECT_EQ(d.bitsPerChannel, 24u);
  EXPECT_EQ(d.reserved, 0u);
}

// The platform dialog calls the plug-in's callback in its order, accept only when confirmed.
std::vector<int32_t>* gSelectors = nullptr;
void RecordSelector(int32_t selector, NavCBRec*, void*) { gSelectors->push_back(selector); }

TEST(PutFileDialogTest, CallsCustomizeStartAcceptTerminateInOrder) {
  for (const bool confirm : {true, false}) {
    std::vector<int32_t> seen;
    gSelectors = &seen;
    kv::panels::SetPutFileResponder([&](const kv::panels::PutFileRequest&) {
      kv::panels::PutFileAnswer a;
      a.confirmed = confirm;
      a.path = "/tmp/x.aif";
      return a;
    });
    NavDialogCreationOptions options;
    ASSERT_EQ(NavGetDefaultDialogCreationOptions(&options), noErr);
    NavEventUPP upp = NewNavEventUPP(RecordSelector);
    NavDialogRef dialog = nullptr;
    ASSERT_EQ(NavCreatePutFileDialog(&options, 0, 0, upp, nullptr, &dialog), noErr);
    ASSERT_EQ(NavDialogRun(dialog), noErr);
    NavReplyRecord reply;
    ASSERT_EQ(NavDialogGetReply(dialog, &reply), noErr);
    EXPECT_EQ(reply.validRecord, confirm);
    NavDisposeReply(&reply);
    NavDialogDispose(dialog);
    DisposeNavEventUPP(upp);
    const std::vector<int32_t> want =
        confirm ? std::vector<int32_t>{kNavCBCustomize, kNavCBStart, kNavCBAccept, kNavCBTerminate}
                : std::vector<int32_t>{kNavCBCustomize, kNavCBStart, kNavCBTerminate};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(kv::panels::LiveNavObjects(), 0u);
  }
  kv::panels::SetPutFileResponder(nullptr);
  gSelectors = nullptr;
}

}  // namespace
}  // namespace fennix_test
