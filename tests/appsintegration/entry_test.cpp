// Quenlow's entry and helpers on a started host with the hand-off project open: the answers of
// the messages it does not handle, the menu broadcast around the enable tests, the selection
// kinds and statistics of timelines, which clips may go to an audio file project, and the
// helpers over front windows, files and host window records. Every test ends with no live host
// block.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "appsintegration/quenlow_private.h"
#include "platform/core/kvcore.h"
#include "platform/events/kvevents.h"
#include "platform/peers/kvsonavel.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace {

// Each test gets its own copy of the appsintegration test data under root_/project with
// handoff.kvproj open, so a test that deletes or changes a file there does not affect any other
// test.
class QuenlowTest : public kvtest::HostTest {
 protected:
  void SetUp() override {
    kvtest::HostTest::SetUp();
    // When the base fixture's SetUp failed fatally, this returns before copying or opening
    // anything, and the test body does not run.
    if (HasFatalFailure()) return;
    folder_ = root_ + "/project";
    std::filesystem::copy(std::string(KV_TEST_DATA) + "/appsintegration", folder_,
                          std::filesystem::copy_options::recursive);
    ASSERT_EQ(kv::host::OpenProject(folder_ + "/handoff.kvproj", &project_), 0);
    // InternKeys runs only when the project opened; a failed ASSERT_EQ above returns from SetUp
    // first.
    InternKeys();
  }
  void TearDown() override {
    // The shutdown message goes out only if StartPlugin got a 0 answer. It is sent before the
    // project reference is released and before the host quits.
    if (started_) QuenlowEntry(kQVMsgStartupClass, kQVMsgShutdown, nullptr, nullptr);
    QVMemoryPtrRelease(project_);
    // Clearing project_ keeps the fixture from holding a pointer it has already released.
    project_ = nullptr;
    if (kv::host::Running()) kv::host::Quit();
    kvtest::HostTest::TearDown();
  }
  // This binary's copy of the plug-in, started as the host starts the bundle's.
  void StartPlugin() {
    ASSERT_EQ(QuenlowEntry(kQVMsgStartupClass, kQVMsgStartup, nullptr, nullptr), 0);
    // started_ is set only after startup answers 0, because a failed ASSERT_EQ returns from
    // StartPlugin first; TearDown then sends no shutdown.
    started_ = true;
  }
  // The lookup uses EXPECT_NE, not ASSERT_NE, so the test goes on with a null item after logging
  // the name. Every caller wraps the result in a QVRef.
  QVDictInt* Item(const char* name) {
    QVDictInt* item = kv::host::FindItemByName(project_, name);
    EXPECT_NE(item, nullptr) << name;
    return item;
  }
  std::string folder_;
  // Stays null until OpenProject fills it in SetUp; TearDown releases it.
  QVDictInt* project_ = nullptr;
  bool started_ = false;
};

struct MessageCase {
  const char* name;
  // The message class passed as QuenlowEntry's first argument; kind is its second argument and
  // answer is the return value expected.
  int32_t message;
  int32_t kind;
  int32_t answer;
};
// The menu class answers kQVNoErr even for the unknown kind 99, while an unknown startup kind, a
// second activation, run kind 2 and message class 9 all answer kQVNotHandled.
const MessageCase kMessageCases[] = {
    {"MenuSetUpBegins", kQVMsgMenuClass, kQVMsgMenuSetupBegin, kQVNoErr},
    {"MenuSetUpEnds", kQVMsgMenuClass, kQVMsgMenuSetupEnd, kQVNoErr},
    {"UnknownMenuKind", kQVMsgMenuClass, 99, kQVNoErr},
    {"UnknownStartupKind", kQVMsgStartupClass, 99, kQVNotHandled},
    {"ActivationAfterStartup", kQVMsgStartupClass, kQVMsgActivated, kQVNotHandled},
    {"UnknownRunKind", kQVMsgRunClass, 2, kQVNotHandled},
    {"UnknownMessage", 9, 1, kQVNotHandled},
};

class QuenlowMessages : public QuenlowTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(QuenlowMessages, Answer) {
  // The plug-in is started first, so each answer is that of a plug-in that is already running.
  StartPlugin();
  const MessageCase& c = GetParam();
  EXPECT_EQ(QuenlowEntry(c.message, c.kind, nullptr, nullptr), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Entry, QuenlowMessages, ::testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuenlowTest, MenuSetUpMarksTheScriptController) {
  StartPlugin();
  ASSERT_NE(gSVExportController, nullptr);
  QuenlowEntry(kQVMsgMenuClass, kQVMsgMenuSetupBegin, nullptr, nullptr);
  // Begin sets duringSelection and end clears it, so the flag is true only between the two menu
  // set-up messages.
  EXPECT_TRUE(gSVExportController->duringSelection);
  QuenlowEntry(kQVMsgMenuClass, kQVMsgMenuSetupEnd, nullptr, nullptr);
  EXPECT_FALSE(gSVExportController->duringSelection);
}

// A global, because the subscriber is a plain function pointer and cannot capture anything. Each
// entry packs a message and a kind as message*100+kind; for example, message 1 with kind 20 is
// stored as 120.
std::vector<int32_t> gBroadcasts;
int32_t RecordBroadcast(int32_t message, int32_t kind, QVDictInt*, void*) {
  gBroadcasts.push_back(message * 100 + kind);
  return kQVNoErr;
}

// The host brackets the enable test of a command with (1,20) and (1,22) to its subscribers.
TEST_F(QuenlowTest, MenuBroadcastBracketsTheEnableTest) {
  // This test loads the built bundle from KV_BUNDLE_DIR rather than this binary's copy of the
  // plug-in. An empty failed_stage means the load succeeded; otherwise report.code is printed.
  const kv::host::BundleReport report =
      kv::host::LoadBundle(std::string(KV_BUNDLE_DIR) + "/Quenlow.bundle");
  ASSERT_EQ(report.failed_stage, "") << report.code;
  kv::host::SendStartupMessages();
  // The block is sized for one QVCommandProc, and the function pointer is copied into it byte by
  // byte before subscribing.
  void* block = QVMemoryPtrCreate(sizeof(QVCommandProc), nullptr, 0, 0, 0);
  const QVCommandProc recorder = RecordBroadcast;
  std::memcpy(block, &recorder, sizeof recorder);
  ASSERT_EQ(QVBroadcastSubscribe("menuStartEndBroadcast", block, 5.0), 0);
  QVMemoryPtrRelease(block);
  // The list is cleared after subscribing, so only broadcasts caused by RunCommand are counted.
  gBroadcasts.clear();
  kv::host::RunCommand(kCommandCompositor);
  // Exactly two broadcasts are expected, in order: 120 is (1,20) before the enable test and 122 is
  // (1,22) after it.
  EXPECT_EQ(gBroadcasts, (std::vector<int32_t>{120, 122}));
}

struct ValidateCase {
  const char* name;
  kv::peers::SonavelIntegration integration;
  bool previousScript;  // a previous script is stored in the preferences
  int32_t command;
  int32_t answer;
};
using kv::peers::SonavelIntegration;
// The stored previous script matters only with the whole bundle installed. For example,
// PreviousScriptWithoutBundle answers 5 even though a script is stored, and NewMultitrack answers
// 5 when the integration lacks media.
const ValidateCase kValidateCases[] = {
    {"NewMultitrackWithBundle", SonavelIntegration::kWhole, false, kCommandNewMultitrack, 0},
    {"NewMultitrackLackingOneEntry", SonavelIntegration::kLackingMedia, false,
     kCommandNewMultitrack, 5},
    {"ScriptsMenuWithBundle", SonavelIntegration::kWhole, false, kCommandScriptsMenu, 0},
    {"ScriptsMenuWithoutBundle", SonavelIntegration::kNone, false, kCommandScriptsMenu, 5},
    {"PreviousScriptStored", SonavelIntegration::kWhole, true, kCommandPreviousScript, 0},
    {"PreviousScriptNeverStored", SonavelIntegration::kWhole, false, kCommandPreviousScript, 5},
    {"PreviousScriptWithoutBundle", SonavelIntegration::kNone, true, kCommandPreviousScript, 5},
    // The enable test reaches one past the last script command defined.
    {"OnePastTheLastScript", SonavelIntegration::kWhole, false, kCommandLastScriptValidated, 0},
    {"UnknownCommand", SonavelIntegration::kWhole, false, 12000, 5},
};

class Validation : public QuenlowTest, public ::testing::WithParamInterface<ValidateCase> {};

// With a clip selected in a browser.
TEST_P(Validation, AnswerAndWhatItFound) {
  const ValidateCase& c = GetParam();
  // The integration is installed before startup, so the plug-in finds it at the state the case
  // asks for.
  kv::peers::InstallSonavel(root_, {true, c.integration, false});
  StartPlugin();
  if (c.previousScript) {
    // The prefs/general node is created before the value is set under it. The value is the address
    // of the string pointer, and the string is released once it is stored.
    ASSERT_EQ(QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "general", 0), 0);
    char* path = QVStringCreate(0, "/scripts/Normalize.svscript");
    ASSERT_EQ(QVDictSetValueAtPath(-1, &path, kQVTypeString, "prefs", "general",
                                   "_rt_PreviousPELLScript", 0),
              0);
    QVMemoryPtrRelease(path);
  }
  QVRef<QVDictInt> clip(Item("Harbour"));
  ASSERT_EQ(kv::host::SelectItem(project_, clip.get()), 0);
  QVDictInt* found = nullptr;
  // ValidateMenuCommand may hand back an item through found. held owns it, so it is released when
  // the test ends.
  EXPECT_EQ(ValidateMenuCommand(&found, c.command), c.answer);
  QVRef<QVDictInt> held(found);
  // An item is expected only for an enabled script command. For example, ScriptsMenuWithBundle
  // gives true, while NewMultitrackWithBundle gives false even though it answers 0.
  const bool scriptRule = c.command != kCommandNewMultitrack && c.answer == 0;
  EXPECT_EQ(held.get() != nullptr, scriptRule);
}

INSTANTIATE_TEST_SUITE_P(Commands, Validation, ::testing::ValuesIn(kValidateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuenlowTest, ValidationWhileBusyLeavesTheMenuAlone) {
  kv::peers::InstallSonavel(root_, {true, SonavelIntegration::kWhole, false});
  StartPlugin();
  kv::host::SetBusy(true);
  // found starts as a non-null value (its own address), so the check below shows that a busy host
  // writes null into it.
  QVDictInt* found = reinterpret_cast<QVDictInt*>(&found);
  EXPECT_EQ(ValidateMenuCommand(&found, kCommandNewMultitrack), kQVNotHandled);
  EXPECT_EQ(found, nullptr);
  kv::host::SetBusy(false);
  // Once the host is no longer busy, the same command answers kQVNoErr, and a null out-pointer is
  // accepted.
  EXPECT_EQ(ValidateMenuCommand(nullptr, kCommandNewMultitrack), kQVNoErr);
}

TEST_F(QuenlowTest, RunOfTheScriptsSubmenuAnswersZeroAndReleasesTheSaveController) {
  StartPlugin();
  // The command number travels in the last pointer argument, cast through intptr_t.
  EXPECT_EQ(QuenlowEntry(kQVMsgRunClass, kQVMsgRun, nullptr,
                         reinterpret_cast<void*>(static_cast<intptr_t>(kCommandScriptsMenu))),
            kQVNoErr);
  EXPECT_EQ(gSaveController, nullptr);
}

struct KindCase {
  const char* sequence;
  int32_t kind;
  QVSelectionInfo info;
};
// Idle's {} zero-fills every word, so all of Idle's statistics are expected to be 0.
const KindCase kKindCases[] = {
    // selected, media, video, transitions, generated, stills, nested, video tracks, audio,
    // audio tracks, markers
    {"Cut", kQVSelectionKindMedia, {3, 3, 1, 0, 0, 0, 0, 1, 2, 2, 0}},
    {"Dissolve only", kQVSelectionKindNoMedia, {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
    {"Idle", kQVSelectionKindNone, {}},
};

class SelectionKinds : public QuenlowTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SelectionKinds, KindAndStatistics) {
  const KindCase& c = GetParam();
  QVRef<QVDictInt> sequence(Item(c.sequence));
  EXPECT_EQ(QVSelectionGetKind(sequence.get()), c.kind);
  QVSelectionInfo info{};
  ASSERT_EQ(QVSelectionGetInfo(sequence.get(), &info, kQVSelectionInfoAll), 0);
  // info starts zeroed, and the whole struct is compared with the table entry byte by byte.
  EXPECT_EQ(std::memcmp(&info, &c.info, sizeof info), 0);
  // Words whose mask bit is clear stay 0: only the second (items with media) here.
  QVSelectionInfo masked{};
  // kQVSelectionInfoAll above asks for every word, while the mask 2 used here asks for one.
  ASSERT_EQ(QVSelectionGetInfo(sequence.get(), &masked, 2), 0);
  EXPECT_EQ(masked.mediaItems, c.info.mediaItems);
  EXPECT_EQ(masked.selectedItems, 0);
  EXPECT_EQ(masked.audioItems, 0);
}

// gtest test names may not contain spaces, so they are stripped: "Dissolve only" becomes
// "Dissolveonly".
INSTANTIATE_TEST_SUITE_P(Timelines, SelectionKinds, ::testing::ValuesIn(kKindCases),
                         [](const auto& info) {
                           std::string n = info.param.sequence;
                           n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
                           return n;
                         });

TEST_F(QuenlowTest, TimelineRequiringASelectionTakesKindsZeroAndTwo) {
  // Cut (media) and Dissolve only (no media) count as a front timeline when a selection is
  // required, and Idle does not. Without that requirement, all three count, and the browser is
  // never front while a timeline is selected.
  for (const auto& [name, front] :
       {std::pair{"Cut", true}, std::pair{"Dissolve only", true}, std::pair{"Idle", false}}) {
    QVRef<QVDictInt> sequence(Item(name));
    ASSERT_EQ(kv::host::SelectItem(project_, sequence.get()), 0);
    QVDictInt* shown = nullptr;
    EXPECT_EQ(IsTimelineFront(&shown, true), front) << name;
    QVRef<QVDictInt> held(shown);
    // shown is the selected sequence only when the timeline counts as front.
    EXPECT_EQ(held.get() == sequence.get(), front) << name;
    EXPECT_TRUE(IsTimelineFront(nullptr, false)) << name;
    EXPECT_FALSE(IsBrowserFront()) << name;
  }
}

struct CandidateCase {
  const char* clip;
  bool candidate;
};
// Harbour, Interview, "../x" and Rendered are candidates; Stray and Title are not.
const CandidateCase kCandidateCases[] = {
    {"Harbour", true},
    {"Interview", true},
    {"../x", true},
    // A render file outside a folder named "*.svap" (any case) may not go.
    {"Stray", false},
    {"Rendered", true},
    // A still has no audio.
    {"Title", false},
};

class Candidates : public QuenlowTest, public ::testing::WithParamInterface<CandidateCase> {};

TEST_P(Candidates, BrowserClip) {
  QVRef<QVDictInt> clip(Item(GetParam().clip));
  EXPECT_EQ(IsAudioFileProjectCandidate(clip.get(), nullptr), GetParam().candidate);
}

INSTANTIATE_TEST_SUITE_P(Clips, Candidates, ::testing::ValuesIn(kCandidateCases),
                         [](const auto& info) {
                           std::string n = info.param.clip;
                           // "../x" holds characters that gtest does not allow in a test name, so
                           // that case is renamed.
                           return n == "../x" ? std::string("NameWithSlash") : n;
                         });

TEST_F(QuenlowTest, CandidateWhoseMediaFileIsGone) {
  // Only this test's copy of the project loses the file, which turns Interview, a candidate in the
  // table above, into a non-candidate.
  std::filesystem::remove(folder_ + "/media/Interview.mov");
  QVRef<QVDictInt> clip(Item("Interview"));
  EXPECT_FALSE(IsAudioFileProjectCandidate(clip.get(), nullptr));
}

TEST_F(QuenlowTest, TimelineItemsAreCandidatesBySpec) {
  QVRef<QVDictInt> cut(Item("Cut"));
  QVItemSpec spec{};
  // Each (kind, track) pair, with 1 as the third argument, names an item in Cut, and all three are
  // candidates.
  for (const auto& [kind, track] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{2, 2}}) {
    QVItemSpecMake(&spec, kind, track, 1);
    EXPECT_TRUE(IsAudioFileProjectCandidate(cut.get(), &spec)) << kind << "/" << track;
  }
  // No item at the spec: the media files cannot be had, which lets the item go.
  QVItemSpecMake(&spec, 2, 7, 1);
  EXPECT_TRUE(IsAudioFileProjectCandidate(cut.get(), &spec));
}

TEST_F(QuenlowTest, BrowserSelectionsOfSeveralItems) {
  QVRef<QVDictInt> harbour(Item("Harbour"));
  QVRef<QVDictInt> stray(Item("Stray"));
  // Stray is selected along with Harbour even though it is not a candidate, and it is still
  // counted among the selected clips.
  ASSERT_EQ(kv::host::SelectItems(project_, {harbour.get(), stray.get()}), 0);
  QVDictInt* children = nullptr;
  ASSERT_TRUE(IsClipsInBrowser(&children));
  QVRef<QVDictInt> held(children);
  int32_t count = 0;
  ASSERT_EQ(QVDictCountAtPath(children, 0, &count, 0), 0);
  EXPECT_EQ(count, 2);
  QVRef<QVDictInt> second;
  // The children are read by 1-based index, so index 2 is the second selected item, Stray, and
  // index 1 is Harbour.
  ASSERT_EQ(QVDictGetValueAtPath(children, second.out(), kQVTypeDict, 2, 0), 0);
  EXPECT_EQ(second.get(), stray.get());
  // A selection of clips is not a sequence, and it puts the browser in front.
  EXPECT_FALSE(IsSequenceInBrowser(nullptr));
  EXPECT_TRUE(IsBrowserFront());
}

TEST_F(QuenlowTest, SequenceInBrowserNeedsExactlyOneSequence) {
  QVRef<QVDictInt> cut(Item("Cut"));
  QVRef<QVDictInt> idle(Item("Idle"));
  // Two sequences at once are neither a sequence in the browser nor clips in the browser; a single
  // clip is not a sequence either.
  ASSERT_EQ(kv::host::SelectItems(project_, {cut.get(), idle.get()}), 0);
  EXPECT_FALSE(IsSequenceInBrowser(nullptr));
  EXPECT_FALSE(IsClipsInBrowser(nullptr));
  QVRef<QVDictInt> harbour(Item("Harbour"));
  ASSERT_EQ(kv::host::SelectItems(project_, {harbour.get()}), 0);
  EXPECT_FALSE(IsSequenceInBrowser(nullptr));
}

TEST_F(QuenlowTest, OpeningWithAnApplicationNeedsTheAudioApplication) {
  const CorvanURL url{kv::panels::FileUrlFromPath(folder_ + "/media/Harbour.mov")};
  kv::events::ClearLog();
  // An identifier other than the audio application's answers false and logs no "open " line. The
  // audio application is not installed yet, as the next check confirms.
  EXPECT_FALSE(OpenWithApplication(&url, "com.tamrik.zephron"));
  EXPECT_FALSE(IsSonavelInstalled());
  for (const std::string& line : kv::events::Log()) {
    EXPECT_EQ(line.find("open "), std::string::npos) << line;
  }
  // Once installed, even with integration kNone, opening with kSonavelIdentifier succeeds and is
  // logged as the last event line.
  kv::peers::InstallSonavel(root_, {true, kv::peers::SonavelIntegration::kNone, false});
  EXPECT_TRUE(IsSonavelInstalled());
  EXPECT_TRUE(OpenWithApplication(&url, kSonavelIdentifier));
  EXPECT_EQ(kv::events::Log().back(),
            "open " + url.text + " with com.tamrik.sonavel options 0x30000 -> yes");
}

TEST_F(QuenlowTest, FileSpecFromURL) {
  QVFileSpec spec{};
  // 77 marks the spec's kind field, so the check after the failing call shows that the call left
  // the spec unchanged.
  spec.kind = 77;
  const CorvanURL missing{kv::panels::FileUrlFromPath(folder_ + "/media/none.mov")};
  EXPECT_EQ(QVFileSpecFromCorvanURL(&missing, &spec), 106);
  EXPECT_EQ(spec.kind, 77);
  const CorvanURL folder{kv::panels::FileUrlFromPath(folder_ + "/media")};
  // Converting a folder sets kQVFileSpecFolder and a file sets kQVFileSpecFile, and
  // PathFromFileSpec turns the file spec back into the same path.
  ASSERT_EQ(QVFileSpecFromCorvanURL(&folder, &spec), 0);
  EXPECT_EQ(spec.kind, kQVFileSpecFolder);
  const CorvanURL file{kv::panels::FileUrlFromPath(folder_ + "/media/Harbour.mov")};
  ASSERT_EQ(QVFileSpecFromCorvanURL(&file, &spec), 0);
  EXPECT_EQ(spec.kind, kQVFileSpecFile);
  EXPECT_EQ(PathFromFileSpec(&spec), folder_ + "/media/Harbour.mov");
}

// The window record is read by field, whatever the width of a pointer.
TEST_F(QuenlowTest, HostWindowRecordFields) {
  // SetWindowHasZoomed changes only hasZoomed: port still points at the same int afterwards, and
  // GetPlatformWindow of a null record answers null.
  int port = 0;
  QVHostWindowRecord record{};
  record.port = &port;
  EXPECT_EQ(GetPlatformWindow(&record), &port);
  EXPECT_EQ(GetPlatformWindow(nullptr), nullptr);
  EXPECT_EQ(WindowHasZoomed(&record), 0);
  SetWindowHasZoomed(&record, 1);
  EXPECT_EQ(record.hasZoomed, 1);
  EXPECT_EQ(WindowHasZoomed(&record), 1);
  EXPECT_EQ(record.port, &port);
}

TEST_F(QuenlowTest, SampleOfAClipFrame) {
  QVRef<QVDictInt> clip(Item("Harbour"));
  QVRef<QVDictInt> files;
  // Media files are asked for with 2 as the last argument, and entry 1 of the result is read as a
  // block holding a file record. Both results are released through their QVRef.
  ASSERT_EQ(QVClipGetMediaFiles(clip.get(), nullptr, files.out(), 2), 0);
  QVRef<QVFileRec> record;
  ASSERT_EQ(
      QVDictGetValueAtPath(files.get(), reinterpret_cast<void**>(record.out()), kQVTypeBlock, 1, 0),
      0);
  // 30 frames at 29.97 fps are 1.001 s, 1001 samples at 1000 Hz.
  EXPECT_DOUBLE_EQ(GetSampleForClipFrame(clip.get(), record.get(), 1, 30.0), 1001.0);
}

}  // namespace
