// The bundle's entry: the published suite found by its identifier, the registration and the
// two menu commands placed in the tools menu with the plug-in file's titles (the second left
// out under the host's services flag), the command callback's message table, and the undo
// group around a command.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/movies/kvmovies.h"
#include "tests/pulldown/tevrin_fixture.h"
#include "tests/support/shell_output.h"

namespace {

class TevrinEntry : public tevrin_test::TevrinTest {
 protected:
  void SetUp() override {
    tevrin_test::TevrinTest::SetUp();
    if (HasFatalFailure()) return;
    LoadTevrin();
  }
  void TearDown() override {
    gFile = nullptr;
    tevrin_test::TevrinTest::TearDown();
  }
  void LoadTevrin() { tevrin_test::LoadTevrinBundle(); }
  // The host restarted with its services flag set, the project reopened.
  void RestartWithServicesFlag() {
    QVMemoryPtrRelease(project_);
    project_ = nullptr;
    for (void* p : held_) QVMemoryPtrRelease(p);
    held_.clear();
    kv::host::Quit();
    kv::host::Settings s;
    s.root = root_;
    s.fixed_time = 1000.0;
    s.services_flag = true;
    ASSERT_EQ(kv::host::Start(s), 0);
    ASSERT_EQ(kvtest::FetchAllSuites(), 0);
    ASSERT_EQ(kv::host::OpenProject(folder_ + "/selection.kvproj", &project_), 0);
    LoadTevrin();
  }

  static const kv::host::CommandInfo* Command(const std::vector<kv::host::CommandInfo>& all,
                                              int32_t id) {
    for (const kv::host::CommandInfo& c : all) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }

  // The callback's answer to a message carrying {"command": id} (none for id 0).
  static int32_t Send(int32_t message, int32_t kind, int32_t id) {
    QVRef<QVDictInt> parameters(QVDictCreate(1));
    if (id != 0) QVDictSetValue(parameters.get(), &id, kQVTypeInt32, "command");
    return PluginMainEntry(message, kind, parameters.get(), gFile);
  }
};

TEST_F(TevrinEntry, PublishesItsSuiteUnderItsIdentifier) {
  const TevrinSuite* suite = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(-1, &suite, kQVTypePointer, "lib", &kTevrinSuiteID, 0), 0);
  ASSERT_NE(suite, nullptr);
  ASSERT_NE(suite->stub, nullptr);
  EXPECT_EQ(suite->stub(), 0);
}

TEST_F(TevrinEntry, PlacesBothCommandsInTheToolsMenuWithThePluginFile) {
  const std::vector<std::string> registrations = kv::host::Registrations();
  EXPECT_NE(std::find(registrations.begin(), registrations.end(), "Tevrin: Tevrin Pulldown"),
            registrations.end());
  const std::vector<kv::host::CommandInfo> all = kv::host::Commands();
  struct Expected {
    int32_t id;
    const char* title;  // from the plug-in file's strings: the file was handed over
  };
  for (const Expected& e : {Expected{kCommandRemovePulldown, "Remove Advanced Pulldown"},
                            Expected{kCommandConform, "Conform 25 fps to 24 fps"}}) {
    const kv::host::CommandInfo* c = Command(all, e.id);
    ASSERT_NE(c, nullptr) << e.id;
    EXPECT_EQ(c->title, e.title);
    EXPECT_EQ(c->group, "tools");
    EXPECT_EQ(c->menus, std::vector<int32_t>{kToolsMenu});
  }
  EXPECT_EQ(Command(all, kCommandDebugInsertPulldown), nullptr);
}

TEST_F(TevrinEntry, ServicesFlagLeavesOutConformButItStillAnswers) {
  RestartWithServicesFlag();
  if (HasFatalFailure()) return;
  const std::vector<kv::host::CommandInfo> all = kv::host::Commands();
  EXPECT_NE(Command(all, kCommandRemovePulldown), nullptr);
  EXPECT_EQ(Command(all, kCommandConform), nullptr);
  ASSERT_EQ(kv::host::SelectItem(project_, Item("Clip B")), 0);
  EXPECT_EQ(Send(kQVMsgMenuClass, kQVMsgMenuEnable, kCommandConform), 0);
  // It runs: no placeholder of the fixture is a movie the host can read, the user is told so,
  // and the command, which conformed nothing, fails.
  EXPECT_EQ(Send(kQVMsgRunClass, kQVMsgRun, kCommandConform), kQVErrGeneral);
  ASSERT_FALSE(kv::host::Alerts().empty());
  EXPECT_EQ(kv::host::Alerts().front().text,
            "None of the selected media files can be conformed:\nb.mov: the movie is damaged or "
            "cannot be read.");
}

struct MessageCase {
  const char* name;
  int32_t message;
  int32_t kind;
  int32_t command;  // 0: no "command" parameter
  int32_t answer;
};
const MessageCase kMessages[] = {
    {"Shutdown", 4, 13, 0, kQVNotHandled},
    {"MenuSetupBegin", 1, 20, 0, kQVNotHandled},
    {"MenuSetupEnd", 1, 22, 0, kQVNotHandled},
    {"OtherMessage", 7, 84, 0, kQVNotHandled},
    {"OtherRunKind", 5, 2, kCommandRemovePulldown, 0},
    {"RunUnknownCommand", 5, 1, 1234, 0},
    {"RunWithoutCommand", 5, 1, 0, 0},
    {"EnableUnknownCommand", 1, 21, 1234, 0},
    {"EnableWithoutCommand", 1, 21, 0, 0},
    // Defined by no menu item, enabled all the same.
    {"EnableDebugCommand", 1, 21, kCommandDebugInsertPulldown, 0},
    // Nothing in front: no selection.
    {"EnableRemovalWithoutSelection", 1, 21, kCommandRemovePulldown, kQVNotHandled},
    {"EnableConformWithoutSelection", 1, 21, kCommandConform, kQVNotHandled},
};

class TevrinMessages : public TevrinEntry, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(TevrinMessages, AnswerOfTheCommandCallback) {
  const MessageCase& c = GetParam();
  EXPECT_EQ(Send(c.message, c.kind, c.command), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Tevrin, TevrinMessages, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TevrinEntry, AFailedUndoGroupIsTheAnswerAndNothingRuns) {
  ASSERT_EQ(kv::host::SelectItem(project_, Item("Clip B")), 0);
  kv::host::InjectFailure("QVUndoBegin", kQVErrMemory, 1, 1);
  kv::core::ClearDebugLog();
  const kv::host::CommandResult r = kv::host::RunCommand(kCommandRemovePulldown);
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.answer, kQVErrMemory);
  for (const std::string& line : kv::core::DebugLog()) {
    EXPECT_EQ(line.find("RemovePulldownFromClips"), std::string::npos) << line;
  }
}

TEST_F(TevrinEntry, AFailedCommandLeavesNoUndoStep) {
  ASSERT_EQ(kv::host::SelectItem(project_, Item("Clip B")), 0);
  // The command's options dictionary cannot be made (the enable test made the first).
  kv::host::InjectFailure("QVDictCreate", 0, 2, 1);
  const kv::host::CommandResult r = kv::host::RunCommand(kCommandRemovePulldown);
  EXPECT_EQ(r.answer, kQVErrMemory);
  EXPECT_EQ(kv::host::UndoStepCount(), 0u);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

TEST_F(TevrinEntry, DebugCommandRunsWithoutMenuItemAndAnswersCancel) {
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(R"({"files": [{"cancel": true}]})", &error), 0) << error;
  EXPECT_EQ(Send(kQVMsgRunClass, kQVMsgRun, kCommandDebugInsertPulldown), kQVErrCancelled);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

TEST_F(TevrinEntry, DebugCommandDumpsTheChosenMovie) {
  const std::string movie = folder_ + "/two-tracks.mov";
  std::filesystem::copy_file(std::string(KV_TEST_DATA) + "/movies/edits-two-tracks.mov", movie);
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(R"({"files": [")" + movie + R"("]})", &error), 0) << error;
  kv::core::ClearDebugLog();
  EXPECT_EQ(Send(kQVMsgRunClass, kQVMsgRun, kCommandDebugInsertPulldown), 0);
  ASSERT_FALSE(kv::core::DebugLog().empty());
  EXPECT_NE(kv::core::DebugLog().front().find("movie two-tracks.mov"), std::string::npos)
      << kv::core::DebugLog().front();
}

// What the host says of its front window, which the enable tests read.
struct FrontCase {
  const char* name;
  const char* item;
  bool viewer;  // a viewer of the item, else the item selected
  int32_t kind;
  bool showsItem;
};
const FrontCase kFronts[] = {
    {"BrowserOfAClip", "Clip B", false, kQVViewKindBrowser, false},
    {"TimelineOfASequence", "Seq", false, kQVViewKindTimeline, true},
    {"ClipViewer", "Clip B", true, kQVViewKindClipViewer, true},
    {"SequenceViewer", "Seq", true, kQVViewKindSequenceViewer, true},
};

class TevrinFront : public tevrin_test::TevrinTest,
                    public ::testing::WithParamInterface<FrontCase> {};

TEST_P(TevrinFront, KindAndItemOfTheContentView) {
  const FrontCase& c = GetParam();
  QVDictInt* item = Item(c.item);
  ASSERT_EQ(c.viewer ? kv::host::ShowInViewer(item) : kv::host::SelectItem(project_, item), 0);
  void* window = QVWindowGetFront();
  ASSERT_NE(window, nullptr);
  QVView* content = QVWindowGetContent(window);
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(QVViewGetKind(content), c.kind);
  QVRef<QVDictInt> shown(QVViewGetItem(content));
  EXPECT_EQ(shown.get(), c.showsItem ? item : nullptr);
  // A viewer is entered in its item's run-time values while it is open.
  EXPECT_EQ(QVDictGetValueAtPath(item, nullptr, kQVTypeFlag, "RUNTIME", "viewers", "viewer", 0),
            c.viewer ? kQVErrWrongType : kQVErrAbsent);
  kv::host::ClearSelection();
  EXPECT_EQ(QVWindowGetFront(), nullptr);
  EXPECT_EQ(QVWindowGetContent(window), nullptr);
  EXPECT_EQ(QVDictGetValueAtPath(item, nullptr, kQVTypeFlag, "RUNTIME", "viewers", "viewer", 0),
            kQVErrAbsent);
}

INSTANTIATE_TEST_SUITE_P(Tevrin, TevrinFront, ::testing::ValuesIn(kFronts),
                         [](const auto& info) { return std::string(info.param.name); });

// The exported debug routine: an empty movie shaped like a 24 fps source, or 1 for another rate.
struct GenerateCase {
  const char* name;
  const char* source;  // under the test data
  int32_t answer;
  int32_t tracks;  // of the written movie; 0: none written
};
const GenerateCase kGenerateCases[] = {
    {"FilmRateSourceWithSound", "pulldown/film24.mov", 0, 2},
    {"VideoRateSourceRefused", "movies/edits-two-tracks.mov", kQVErrGeneral, 0},
};

class TevrinGenerate : public tevrin_test::TevrinTest,
                       public ::testing::WithParamInterface<GenerateCase> {};

TEST_P(TevrinGenerate, WritesAnEmptyMovieLikeTheSource) {
  const GenerateCase& c = GetParam();
  const std::string source = folder_ + "/source.mov";
  const std::string destination = folder_ + "/generated.mov";
  std::filesystem::copy_file(std::string(KV_TEST_DATA) + "/" + c.source, source);
  QVFileSpec from{};
  QVFileSpec to{};
  ASSERT_EQ(kv::files::SpecFromPath(source, &from), 0);
  ASSERT_EQ(kv::files::SpecFromPath(destination, &to), 0);
  EXPECT_EQ(DebugGenerateNewFileWithPulldown(from, to), c.answer);
  ASSERT_EQ(std::filesystem::exists(destination), c.tracks > 0);
  if (c.tracks == 0) return;
  QVPlatformFileSpec platform{};
  ASSERT_EQ(QVFileSpecGetFSSpec(&to, &platform), 0);
  int16_t ref = 0;
  ASSERT_EQ(OpenMovieFile(&platform, &ref, 1), 0);
  Movie movie = nullptr;
  int16_t id = 0;
  ASSERT_EQ(NewMovieFromFile(&movie, ref, &id, nullptr, 0, nullptr), 0);
  EXPECT_EQ(GetMovieTrackCount(movie), c.tracks);
  EXPECT_EQ(GetMovieTimeScale(movie), 3000);  // 24 fps exactly: not an NTSC rate
  Media media = GetTrackMedia(GetMovieIndTrack(movie, 1));
  EXPECT_EQ(GetMediaSampleCount(media), 0);
  // The empty video media carries the description of the frames to come.
  Handle description = NewHandle(0);
  GetMediaSampleDescription(media, 1, description);
  ASSERT_EQ(GetHandleSize(description), kMovImageDescriptionSize);
  const auto field = [&](size_t offset, auto v) {
    std::memcpy(&v, *description + offset, sizeof v);
    return v;
  };
  EXPECT_EQ(field(4, uint32_t{}), kv::movies::FourCC("2vuy"));  // the source's codec
  EXPECT_EQ(field(28, uint32_t{}), 0x3FFu);                     // maximum spatial quality
  EXPECT_EQ(field(36, int32_t{}), 72 << 16);                    // 72 dpi
  EXPECT_EQ(field(48, int16_t{}), 1);                           // one frame a sample
  EXPECT_EQ(field(82, int16_t{}), 24);                          // depth
  DisposeHandle(description);
  DisposeMovie(movie);
  CloseMovieFile(ref);
  // What another reader finds: the tracks of the source, with their formats and no samples.
  EXPECT_EQ(kv_test::RunShell("ffprobe -v error -show_entries "
                              "stream=codec_type,codec_name,width,height,nb_frames -of csv=p=0 '" +
                              destination + "'")
                .output,
            "rawvideo,video,16,8,N/A\npcm_s16be,audio,N/A\n");
}

INSTANTIATE_TEST_SUITE_P(Tevrin, TevrinGenerate, ::testing::ValuesIn(kGenerateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
