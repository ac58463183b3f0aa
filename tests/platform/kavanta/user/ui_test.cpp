// The scripted user (alerts, progress), error alerts, lists, presets, the
// selection and named-call fault injection.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/events/kvevents.h"
#include "platform/files/kvfiles.h"
#include "platform/panels/kvpanels.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/case_names.h"

namespace {

using kvtest::HostTest;

// --- alerts -----------------------------------------------------------------

struct AlertCase {
  const char* script;  // "alerts" list, or "" for no script
  int32_t style;
  int32_t answer;
};

class Alerts : public HostTest, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(Alerts, AnswerFromTheScriptOrTheDefaultButton) {
  const AlertCase& c = GetParam();
  if (*c.script != '\0') {
    std::string error;
    ASSERT_EQ(kv::host::LoadUserScript(std::string("{\"alerts\": ") + c.script + "}", &error), 0)
        << error;
  }
  EXPECT_EQ(QVAlertShow(0, c.style, "Title", "Text"), c.answer);
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].text, "Text");
  EXPECT_EQ(kv::host::Alerts()[0].answer, c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, Alerts,
    ::testing::Values(AlertCase{"", kQVAlertNote, 1}, AlertCase{"", kQVAlertThreeButton, 1},
                      AlertCase{"", kQVAlertError, 1}, AlertCase{"", kQVAlertInfo, 1},
                      AlertCase{"", kQVAlertWarning, 1}, AlertCase{"", kQVAlertQuestion, 3},
                      AlertCase{"[2]", kQVAlertThreeButton, 2},
                      AlertCase{"[{\"button\": 3}]", kQVAlertThreeButton, 3},
                      AlertCase{"[\"Stop\"]", kQVAlertWarning, 2},
                      AlertCase{"[\"No\"]", kQVAlertQuestion, 1},
                      // An answer the alert does not offer stops the script: the alert is
                      // answered by the button that goes no further (Cancel, Stop), or by its
                      // default when it has none.
                      AlertCase{"[2]", kQVAlertQuestion, 3}, AlertCase{"[7]", kQVAlertNote, 1},
                      AlertCase{"[\"Yes\"]", kQVAlertWarning, 2},
                      // Beyond 32 bits no button is meant, whatever the low bits say.
                      AlertCase{"[4294967298]", kQVAlertThreeButton, 2},
                      AlertCase{"[{\"button\": -4294967293}]", kQVAlertThreeButton, 2}),
    [](const auto& info) {
      return kv_test::FieldsName(info.param.script, info.param.style, info.param.answer);
    });

// Every key of a file dialog answer is read by the dialog: one of the wrong type
// refuses the script when it is loaded, not the dialog that meets it.
TEST_F(HostTest, FileAnswersWithKeysOfTheWrongTypeRefuseTheScript) {
  const char* scripts[] = {
      R"({"files": [{"path": "list.edl", "cancel": 1}]})",
      R"({"files": [{"cancel": true, "path": 5}]})",
      R"({"files": [{"options": 1}]})",
      R"({"files": [7]})",
  };
  for (const char* script : scripts) {
    std::string error;
    EXPECT_EQ(kv::host::LoadUserScript(script, &error), kQVErrBadArgument) << script;
    EXPECT_NE(error.find("file dialog answer"), std::string::npos) << error;
  }
  std::string error;
  EXPECT_EQ(kv::host::LoadUserScript(
                R"({"files": [{"path": "list.edl", "cancel": false, "options": 2}]})", &error),
            0)
      << error;
}

// A file call the system refused: the code's text, then the file's path and the system's own
// words, for every refusal of the file's place or room (its folder, its disk, the file-size
// limit), so that the user learns which file; other codes say their text alone.
TEST_F(HostTest, FileErrorAlertsNameTheFileAndTheSystemsReason) {
  const std::string path = kv::host::OutputFolder() + "/Mix.omf";
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(path, &spec), 0);
  const struct {
    int32_t code;
    int error;  // 0: no reason follows
  } kCases[] = {{kQVErrFileAccess, EACCES},
                {kQVErrFileNotFound, ENOENT},
                {kQVErrDiskFull, ENOSPC},
                {kQVErrFileTooLarge, EFBIG},
                {kQVErrMemory, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    kv::host::ClearUiLog();
    EXPECT_EQ(QVFileErrorAlert(c.code, 2003, &spec), 1);
    ASSERT_EQ(kv::host::Alerts().size(), 1u);
    std::string expected = kv::host::ErrorText(c.code);
    if (c.error != 0) expected += "\n\"" + path + "\": " + std::strerror(c.error);
    EXPECT_EQ(kv::host::Alerts()[0].text, expected);
    EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
  }
  kv::host::ClearUiLog();
  EXPECT_EQ(QVFileErrorAlert(kQVErrCancelled, 2003, &spec), 0);
  EXPECT_TRUE(kv::host::Alerts().empty());
}

TEST_F(HostTest, ErrorAlertsShowNothingForSuccessAndCancel) {
  EXPECT_EQ(QVErrorAlert(0, 2003, 0, 0), 0);
  EXPECT_EQ(QVErrorAlert(54, 2003, 0, 0), 0);
  EXPECT_TRUE(kv::host::Alerts().empty());
  EXPECT_EQ(QVErrorAlert(184, 2003, 0, 0), 1);
  EXPECT_EQ(QVErrorAlert(4242, 2003, 0, 0), 1);
  ASSERT_EQ(kv::host::Alerts().size(), 2u);
  EXPECT_EQ(kv::host::Alerts()[0].text, "The disk is full.");
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
  EXPECT_EQ(kv::host::Alerts()[1].text, "Error 4242");
}

TEST_F(HostTest, PlatformErrorsMapToHostCodes) {
  // -2051: a file past the file-size limit, which is no full disk.
  const int32_t rows[][2] = {{0, 0},    {-108, 2},  {-34, 184}, {-43, 12},   {-48, 14},
                             {-50, 47}, {-128, 54}, {-36, 1},   {-2051, 185}};
  for (const auto& r : rows) EXPECT_EQ(QVErrorFromOSErr(r[0]), r[1]) << r[0];
}

TEST_F(HostTest, TheClockCanBeFixed) { EXPECT_EQ(QVCurrentTime(), 1000.0); }

// Every submenu made is a menu of its own; a failing call makes none.
TEST_F(HostTest, SubmenusAreMadeOnePerCall) {
  void* scripts = QVMenuCreate(0, 11604);
  void* again = QVMenuCreate(0, 11604);
  EXPECT_NE(scripts, nullptr);
  EXPECT_NE(again, nullptr);
  EXPECT_NE(scripts, again);
  kv::host::InjectFailure("QVMenuCreate", kQVErrMemory);
  EXPECT_EQ(QVMenuCreate(0, 11604), nullptr);
}

TEST_F(HostTest, HostResourcesAnswerByNumber) {
  char* text = QVResourceGetString(14, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Some recorders are offline.");
  QVMemoryPtrRelease(text);
  EXPECT_EQ(QVResourceGetString(99999, nullptr), nullptr);
  int not_a_file = 0;
  EXPECT_EQ(QVResourceGetString(14, &not_a_file), nullptr);
  auto* vers = static_cast<unsigned char*>(QVResourceGet(0x76657273u, 1, nullptr));
  ASSERT_NE(vers, nullptr);
  EXPECT_EQ(vers[3], 6);
  QVMemoryPtrRelease(vers);
}

// String 8156 names the folder external plug-ins are installed in; the folder domains find a
// folder of that name, and a test can take the string away to leave the name out.
TEST_F(HostTest, TheExternalPluginFolderNameIsAHostString) {
  QVRef<char> name(QVResourceGetString(8156, nullptr));
  ASSERT_NE(name.get(), nullptr);
  EXPECT_STREQ(name.get(), "External Plug-ins");
  std::filesystem::create_directories(root_ + "/domains/local/" + name.get());
  QVFileSpec found{};
  EXPECT_EQ(QVFolderFindInDomain1(name.get(), &found), kQVErrFileNotFound);
  ASSERT_EQ(QVFolderFindInDomain2(name.get(), &found), 0);
  EXPECT_EQ(found.kind, kQVFileSpecFolder);
  kv::host::InjectFailure("QVResourceGetString", 0);
  EXPECT_EQ(QVResourceGetString(8156, nullptr), nullptr);
}

// --- progress ---------------------------------------------------------------

TEST_F(HostTest, ProgressCancelsAtTheScriptedUpdate) {
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(R"({"progress": [{"cancelAt": 3}, {}]})", &error), 0);
  const int32_t p = QVProgressOpen("Working", 10, 1, kQVProgressCancelButton, 0, 0);
  ASSERT_GT(p, 0);
  EXPECT_EQ(QVProgressUpdate(p, 1, nullptr), 0);
  EXPECT_EQ(QVProgressUpdate(p, 2, "second"), 0);
  EXPECT_EQ(QVProgressUpdate(p, 3, nullptr), kQVErrCancelled);
  EXPECT_EQ(QVProgressUpdate(p, 4, nullptr), kQVErrCancelled);  // stays cancelled
  QVProgressClose(p);
  const int32_t q = QVProgressOpen("Again", 0, 0, 0, 0, 0);
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(QVProgressUpdate(q, i, nullptr), 0);
  EXPECT_EQ(QVProgressSetSegment(q, 5), 0);
  QVProgressClose(q);
  EXPECT_EQ(QVProgressUpdate(q, 1, nullptr), kQVErrBadArgument);  // closed
}

class BadScripts : public HostTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadScripts, AreRefusedWithAReason) {
  std::string error;
  EXPECT_EQ(kv::host::LoadUserScript(GetParam(), &error), kQVErrBadArgument);
  EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadScripts,
    ::testing::Values("", "[]", "{\"dialogs\": []}", "{\"dialogs\": {\"x1\": []}}",
                      "{\"dialogs\": {\"8100\": {}}}", "{\"dialogs\": {\"8100\": [1]}}",
                      "{\"alerts\": 1}", "{\"progress\": {}}", "{\"clicks\": []}",
                      "{\"alerts\": [1]", "{\"panels\": []}", "{\"panels\": {\"W\": {}}}",
                      "{\"panels\": {\"W\": [1]}}", "{\"panels\": {\"\": []}}",
                      "{\"modifiers\": \"option\"}", "{\"modifiers\": [\"alt\"]}",
                      "{\"modifiers\": [8]}"),
    [](const auto& info) { return kv_test::FieldsName(info.index, info.param); });

// A script that is not JSON, or JSON the host does not take, is refused with the place of the
// fault, and nothing of it is kept to be printed later: printing a value nested deep enough
// would overflow the stack.
TEST_F(HostTest, ScriptsThatCannotBeReadAreRefusedWithThePlace) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string script;
    const char* error;
  };
  for (const Case& c : {
           Case{"{\"alerts\": [\"OK\"", "parse error at line 1, column 17: syntax error"},
           Case{"{\n  \"alerts\": [1e999]\n}", "a number out of range at line 2, column 14: 1e999"},
           Case{"{\"alerts\": [" + deep + "]}", "nested too deep at line 1, column 2059"},
       }) {
    std::string error;
    EXPECT_EQ(kv::host::LoadUserScript(c.script, &error), kQVErrBadArgument);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_TRUE(kv::host::UnusedScriptAnswers().empty());
  }
}

// A peer's section is read by the peer's row; a peer that has none (installed by an option
// only) or no peer of that name refuses the script, and so does a section whose install fails.
TEST_F(HostTest, PeerSectionsAreReadByThePeersThatHaveOne) {
  struct Case {
    const char* script;
    const char* error;
  };
  for (const Case& c : {
           Case{R"({"peers": {"Huvela": {}}})", "unknown peer \"Huvela\""},
           Case{R"({"peers": {"Zephron": {}}})", "unknown peer \"Zephron\""},
           Case{R"({"peers": {"Nobody": {}}})", "unknown peer \"Nobody\""},
           Case{R"({"peers": {"Telvira": {"bogus": 1}}})", "peers.Telvira: unknown key \"bogus\""},
           Case{R"({"peers": {"Sonavel": {"statuses": []}}})",
                "\"Sonavel\" needs \"statuses\": {entry: status}"},
           Case{R"({"peers": {"Sonavel": {"statuses": {"SVCreateProjectFromXML": -50}}}})",
                "no Sonavel integration bundle is installed under the root"},
       }) {
    std::string error;
    EXPECT_EQ(kv::host::LoadUserScript(c.script, &error), kQVErrBadArgument) << c.script;
    EXPECT_EQ(error, c.error) << c.script;
  }
  std::string error;
  EXPECT_EQ(kv::host::LoadUserScript(R"({"peers": {"Telvira": {"running": true}}})", &error), 0)
      << error;
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/Applications/Telvira.app"));
}

// The modifier keys a script names are held while its commands run; the
// next script, or none, releases them.
TEST_F(HostTest, AScriptHoldsItsModifierKeys) {
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(R"({"modifiers": ["option", "shift"]})", &error), 0) << error;
  EXPECT_EQ(kv::events::CurrentKeyModifiers(), kv::events::kOptionKey | kv::events::kShiftKey);
  ASSERT_EQ(kv::host::LoadUserScript(R"({"modifiers": ["command"]})", &error), 0) << error;
  EXPECT_EQ(kv::events::CurrentKeyModifiers(), kv::events::kCommandKey);
  kv::host::ClearUserScript();
  EXPECT_EQ(kv::events::CurrentKeyModifiers(), 0u);
}

// --- layouts ----------------------------------------------------------------

// A layout with a text field and a button whose action reads the field.
TEST_F(HostTest, APanelsScriptDrivesTheControlsOfAShownLayout) {
  std::vector<std::string> pressed;
  kv::panels::RegisterNib("Ask", [&pressed] {
    auto field = std::make_shared<kv::panels::View>();
    field->kind = kv::panels::View::Kind::kText;
    field->name = "name";
    auto ok = std::make_shared<kv::panels::View>();
    ok->kind = kv::panels::View::Kind::kButton;
    ok->name = "ok";
    ok->action = [&pressed, field](kv::panels::View&) { pressed.push_back(field->text); };
    auto box = std::make_shared<kv::panels::View>();
    box->subviews = {field, ok};
    auto content = std::make_shared<kv::panels::View>();
    content->subviews = {box};
    auto window = std::make_shared<kv::panels::Window>();
    window->title = "Ask";
    window->content_view = content;
    return std::vector<kv::panels::NibObject>{{.window = window, .view = nullptr}};
  });
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(R"({"panels": {"Ask": [
      {"type": "name", "text": "reel 1"}, {"press": "ok"}, {"set": "name", "value": "reel 2"},
      {"press": "ok"}]}})",
                                     &error),
            0)
      << error;
  auto objects = kv::panels::LoadNib("Ask");
  ASSERT_TRUE(objects && objects->size() == 1u);
  kv::panels::Window& window = *objects->front().window;
  EXPECT_TRUE(pressed.empty());  // nothing happens before the window is shown
  kv::panels::ShowWindow(window);
  EXPECT_EQ(pressed, (std::vector<std::string>{"reel 1", "reel 2"}));
  EXPECT_FALSE(kv::host::FirstScriptFailure().has_value());
  // The script's actions are spent: showing it again presses nothing.
  kv::panels::ShowWindow(window);
  EXPECT_EQ(pressed.size(), 2u);
  // A control the layout lacks, or one that cannot take the action, stops the script there:
  // the press after it is not played.
  for (const auto& [action, why] : std::vector<std::pair<std::string, std::string>>{
           {R"({"press":"cancel"})", R"(no such control (the panel has "name", "ok"))"},
           {R"({"press":"name"})", "cannot be pressed"}}) {
    ASSERT_EQ(kv::host::LoadUserScript(
                  R"({"panels": {"Ask": [)" + action + R"(, {"press": "ok"}]}})", &error),
              0)
        << error;
    kv::panels::ShowWindow(window);
    EXPECT_EQ(pressed.size(), 2u) << action;
    const std::optional<kv::host::ScriptFailure>& f = kv::host::FirstScriptFailure();
    ASSERT_TRUE(f.has_value()) << action;
    EXPECT_EQ(f->where, "window \"Ask\" (Ask)");
    EXPECT_EQ(f->action, action);
    EXPECT_EQ(f->why, why);
  }
}

// --- lists ------------------------------------------------------------------

int32_t ByValue(const void* a, const void* b, void*) {
  const int x = *static_cast<const int*>(a);
  const int y = *static_cast<const int*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Answers only -1 or 0, as some callers' procedures do.
int32_t LessOnly(const void* a, const void* b, void*) {
  return *static_cast<const int*>(a) < *static_cast<const int*>(b) ? -1 : 0;
}

int* Block(int v) {
  auto* p = static_cast<int*>(QVMemoryPtrCreate(sizeof(int), nullptr, 0, 0, -1));
  *p = v;
  return p;
}

TEST_F(HostTest, SortedPointerListsKeepEqualElementsInInsertionOrder) {
  QVPtrList* list = QVPtrListCreateSorted(4, LessOnly, nullptr);
  ASSERT_NE(list, nullptr);
  int* first_two = Block(2);
  int* second_two = Block(2);
  for (int* e : {Block(3), first_two, Block(1), second_two}) {
    ASSERT_EQ(QVPtrListInsertSorted(list, e), 0);
  }
  ASSERT_EQ(QVPtrListGetCount(list), 4);
  EXPECT_EQ(*static_cast<int*>(QVPtrListGetAt(list, 0)), 1);
  EXPECT_EQ(QVPtrListGetAt(list, 1), first_two);
  EXPECT_EQ(QVPtrListGetAt(list, 2), second_two);
  EXPECT_EQ(QVPtrListGetAt(list, 4), nullptr);
  EXPECT_EQ(QVPtrListRemoveAt(list, 0), 0);  // released as a block
  EXPECT_EQ(QVPtrListRemoveAt(list, 7), kQVErrAbsent);
  QVMemoryPtrRelease(list);  // releases the rest
}

// A long list kept by sorted insertion answers as a walk from its start would: an element goes
// after those it compares equal to, a search finds the first equal one; once an element was put
// at a place of the caller's choosing, the list is walked again.
TEST_F(HostTest, PointerListsInsertAndFindAsAWalkFromTheStartWould) {
  for (QVCompareProc compare : {ByValue, LessOnly}) {
    QVPtrList* list = QVPtrListCreateSorted(0, compare, nullptr);
    ASSERT_NE(list, nullptr);
    std::vector<int*> model;  // the list as the walk builds it
    auto insert = [&](int v) {
      int* e = Block(v);
      auto at = model.begin();
      while (at != model.end() && compare(e, *at, nullptr) >= 0) ++at;
      model.insert(at, e);
      ASSERT_EQ(QVPtrListInsertSorted(list, e), 0);
    };
    for (int i = 0; i < 300; ++i) insert((i * 37) % 101);
    int* stray = Block(50);
    ASSERT_NE(QVPtrListInsertAt(list, stray, 3), 0);
    model.insert(model.begin() + 3, stray);
    for (int v : {50, 0, 100, 49}) insert(v);
    ASSERT_EQ(QVPtrListGetCount(list), static_cast<int32_t>(model.size()));
    for (std::size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(QVPtrListGetAt(list, static_cast<int32_t>(i)), model[i]) << i;
    }
    if (compare == ByValue) {
      ASSERT_EQ(QVPtrListSort(list), 0);
      for (int key : {0, 7, 50, 100, 101, -1}) {
        int32_t first = -1;
        for (int32_t i = 0; i < QVPtrListGetCount(list); ++i) {
          if (*static_cast<int*>(QVPtrListGetAt(list, i)) == key) {
            first = i;
            break;
          }
        }
        EXPECT_EQ(QVPtrListIndexOf(list, &key), first) << key;
      }
    }
    QVMemoryPtrRelease(list);
  }
}

int g_disposed = 0;
void CountDispose(void*, void*) { ++g_disposed; }

TEST_F(HostTest, PointerListsDisposeThroughTheirProcedure) {
  static int values[3] = {5, 1, 3};
  g_disposed = 0;
  QVPtrList* list = QVPtrListCreate(0, ByValue, nullptr, CountDispose, nullptr);
  EXPECT_NE(QVPtrListInsertAt(list, &values[0], -1), 0);
  EXPECT_NE(QVPtrListInsertAt(list, &values[1], 0), 0);
  EXPECT_EQ(QVPtrListInsertAt(list, &values[2], 9), 0);  // not inserted
  int32_t taken = 0;
  ASSERT_EQ(QVPtrListSearch(list, &values[2], 0, &taken), 0);
  EXPECT_EQ(taken, 1);
  int key = 3;
  ASSERT_EQ(QVPtrListSearch(list, &key, 0, &taken), 0);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(QVPtrListIndexOf(list, &key), 1);  // inserted in compare order: 1 3 5
  ASSERT_EQ(QVPtrListSetCompareProc(list, LessOnly, nullptr, 0), 0);
  std::swap(values[0], values[1]);  // now the list reads 5 3 1 by value
  ASSERT_EQ(QVPtrListSort(list), 0);
  EXPECT_EQ(*static_cast<int*>(QVPtrListGetAt(list, 0)), 1);
  EXPECT_EQ(*static_cast<int*>(QVPtrListGetAt(list, 2)), 5);
  QVMemoryPtrRelease(list);
  EXPECT_EQ(g_disposed, 3);
}

struct Rec {
  int key;
  int order;
};

int32_t ByKey(const void* a, const void* b, void*) {
  return ByValue(&static_cast<const Rec*>(a)->key, &static_cast<const Rec*>(b)->key, nullptr);
}

TEST_F(HostTest, HostListsKeepRecordsByValue) {
  QVListRecord* list = QVListCreate(sizeof(Rec), 8, ByKey, 0, nullptr, nullptr, 0);
  ASSERT_NE(list, nullptr);
  for (Rec r : {Rec{3, 1}, Rec{1, 2}, Rec{3, 3}, Rec{2, 4}}) ASSERT_EQ(QVListAppend(list, &r), 0);
  ASSERT_EQ(QVListSort(list, ByKey, nullptr, 1), 0);
  auto* array = static_cast<Rec*>(QVListGetElementArray(list));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(QVMemoryPtrGetSize(array), 4 * sizeof(Rec));
  const int orders[] = {2, 4, 1, 3};  // stable
  for (int i = 0; i < 4; ++i) EXPECT_EQ(array[i].order, orders[i]);
  QVMemoryPtrRelease(array);
  QVListSortInfo info{};
  ASSERT_EQ(QVListGetSortInfo(list, &info), 0);
  EXPECT_EQ(info.compare, ByKey);
  EXPECT_EQ(info.sorted, 1);
  const Rec key{2, 0};
  int32_t index = 0;
  ASSERT_EQ(QVListFindElement(list, &key, &index), 0);
  EXPECT_EQ(index, 2);
  const Rec none{9, 0};
  EXPECT_EQ(QVListFindElement(list, &none, &index), kQVErrAbsent);
  ASSERT_EQ(QVListRemove(list, 1), 0);
  Rec got{};
  ASSERT_EQ(QVListGetElement(list, 1, &got), 0);
  EXPECT_EQ(got.key, 2);
  EXPECT_EQ(QVListGetElement(list, 4, &got), kQVErrAbsent);
  EXPECT_EQ(QVListGetCount(list), 3);
  QVMemoryPtrRelease(list);
}

// --- presets and selection ------------------------------------------------------

TEST_F(HostTest, SequencePresetsByName) {
  QVDictInt* names = nullptr;
  ASSERT_EQ(QVPresetGetNames(kQVPresetSequence, &names, 1), 0);
  int32_t count = 0;
  ASSERT_EQ(QVDictCountAtPath(names, 0, &count, 0), 0);
  EXPECT_GE(count, 2);
  char* def = nullptr;
  ASSERT_EQ(QVPresetGetDefaultName(kQVPresetSequence, &def), 0);
  QVDictInt* preset = QVPresetGetByName(kQVPresetSequence, def);
  ASSERT_NE(preset, nullptr);
  int32_t framebase = 0;
  uint8_t ntsc = 0;
  ASSERT_EQ(QVDictGetValues(preset, "thePreset", "final", 0, "framebase", &framebase, kQVTypeInt32,
                            "ntscrate", &ntsc, kQVTypeBool, 0),
            0);
  EXPECT_EQ(framebase, 30);
  EXPECT_EQ(ntsc, 1);
  EXPECT_EQ(QVPresetGetByName(kQVPresetSequence, "no such preset"), nullptr);
  QVMemoryPtrRelease(preset);
  QVMemoryPtrRelease(def);
  QVMemoryPtrRelease(names);
}

TEST_F(HostTest, TheSelectionFollowsTheFrontWindow) {
  QVDictInt* project = QVDictCreate(0);
  QVDictInt* children = nullptr;
  QVDictBuild(project, "name", "P", -31, "subtype", 3, -19, "children", &children, -22, -1, 0, -23,
              "name", "Seq", -31, "subtype", 20, -19, 0, -1, 0, -23, "name", "Clip", -31, "subtype",
              4, -19, 0, 0, 0);
  QVMemoryPtrRelease(children);
  EXPECT_EQ(QVSelectionGet(1, 0, 1), nullptr);  // nothing in front
  QVDictInt* clip = kv::host::FindItemByName(project, "Clip");
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(kv::host::SelectItem(project, clip), 0);
  EXPECT_EQ(QVSelectionGet(1, 0, 1), nullptr);  // a clip is no sequence
  QVDictInt* selection = QVSelectionGet(0, 1, 1);
  ASSERT_NE(selection, nullptr);
  QVDictInt* first = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(selection, &first, kQVTypeDict, "children", 1, 0), 0);
  EXPECT_EQ(first, clip);
  QVMemoryPtrRelease(first);
  QVMemoryPtrRelease(selection);
  QVDictInt* params = QVDictCreate(0);
  ASSERT_EQ(QVFrontWindowSendMessage(49, kQVFrontRequestOwner, params), 0);
  QVDictInt* owner = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(params, &owner, kQVTypeDict, "returns", "dict", 0), 0);
  EXPECT_EQ(owner, project);
  QVMemoryPtrRelease(owner);
  ASSERT_EQ(QVFrontWindowSendMessage(49, kQVFrontRequestTotal, params), 0);
  int32_t total = 0;
  ASSERT_EQ(QVDictGetValueAtPath(params, &total, kQVTypeInt32, "returns", "total", 0), 0);
  EXPECT_EQ(total, 1);
  QVMemoryPtrRelease(params);
  QVDictInt* seq = kv::host::FindItemByName(project, "Seq");
  ASSERT_EQ(kv::host::SelectItem(project, seq), 0);
  selection = QVSelectionGet(1, 0, 1);
  ASSERT_NE(selection, nullptr);
  QVMemoryPtrRelease(selection);
  params = QVDictCreate(0);
  EXPECT_EQ(QVFrontWindowSendMessage(49, kQVFrontRequestOwner, params), kQVErrAbsent);
  QVMemoryPtrRelease(params);
  kv::host::ClearSelection();
  QVMemoryPtrRelease(seq);
  QVMemoryPtrRelease(clip);
  QVMemoryPtrRelease(project);
}

// --- fault injection --------------------------------------------------------

TEST_F(HostTest, ANamedCallAnswersTheInjectedCode) {
  kv::host::InjectFailure("QVDictSetValueAtPath", kQVErrDiskFull, 2, 1);
  const int32_t v = 1;
  EXPECT_EQ(QVDictSetValueAtPath(-1, &v, kQVTypeInt32, "prefs", "a", 0), 0);
  EXPECT_EQ(QVDictSetValueAtPath(-1, &v, kQVTypeInt32, "prefs", "b", 0), kQVErrDiskFull);
  EXPECT_EQ(QVDictSetValueAtPath(-1, &v, kQVTypeInt32, "prefs", "c", 0), 0);
  kv::host::InjectFailure("QVStringCreate", kQVErrMemory, 1, 0);
  EXPECT_EQ(QVStringCreate(0, "a"), nullptr);  // pointer answers: none
  EXPECT_EQ(QVStringCreate(0, "b"), nullptr);
  kv::host::ClearInjections();
  char* s = QVStringCreate(0, "c");
  EXPECT_NE(s, nullptr);
  QVMemoryPtrRelease(s);
}

TEST_F(HostTest, AllocationFailuresReachTheCallersAsNone) {
  kv::core::FailAllocationAt(1);
  EXPECT_EQ(QVDictCreate(0), nullptr);
  kv::core::FailAllocationAt(1);
  EXPECT_EQ(QVStringFormat(0, "%00s", "x", 0), nullptr);
  kv::core::FailAllocationAt(1);
  const int32_t v = 3;
  EXPECT_EQ(QVDictBuild(-1, "prefs", 0, -23, "n", &v, kQVTypeInt32, 0, 0), kQVErrMemory);
}

}  // namespace

namespace {

std::vector<std::string> g_heard;

int32_t Late(int32_t message, int32_t kind, QVDictInt*, void*) {
  g_heard.push_back("late " + std::to_string(message) + "," + std::to_string(kind));
  return 0;
}

// Registers another callback while (4,74) goes round.
int32_t Early(int32_t message, int32_t kind, QVDictInt*, void*) {
  g_heard.push_back("early " + std::to_string(message) + "," + std::to_string(kind));
  if (kind == kQVMsgLateStartup) QVRegisterPlugin("Late", "Late", 0, Late, nullptr);
  return 0;
}

TEST_F(HostTest, ACallbackRegisteredDuringStartUpHearsOnlyLaterMessages) {
  g_heard.clear();
  void* reference = QVMemoryPtrCreate(4, nullptr, 1, 0, -1);
  ASSERT_EQ(QVRegisterPlugin("Early", "Early", 0, Early, reference), 0);
  QVMemoryPtrRelease(reference);  // the host keeps its own reference until quit
  EXPECT_EQ(QVRegisterPlugin("Bad", "Bad", 0, nullptr, nullptr), kQVErrBadArgument);
  kv::host::SendStartupMessages();
  ASSERT_EQ(kv::host::Quit(), 0);
  const std::vector<std::string> want = {"early 4,12", "early 4,74", "early 4,77",
                                         "late 4,77",  "early 4,13", "late 4,13"};
  EXPECT_EQ(g_heard, want);
}

}  // namespace
