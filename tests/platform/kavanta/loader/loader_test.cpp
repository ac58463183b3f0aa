// The Probe bundle through the host's loader: start-up protocol, its menu
// command with a scripted user, cancel paths, and injected failures of
// allocation and of named host calls reaching the bundle's error paths.
#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/fault_harness.h"
#include "tests/support/scratch_folder.h"

namespace {

using kvtest::HostTest;

// Bundle folder every test loads, taken from the KV_PROBE_BUNDLE macro; the folder test also
// copies it recursively into a scratch root.
constexpr const char* kProbe = KV_PROBE_BUNDLE;
// Command id of the bundle's options dialog: the start-up test proves the first registered command
// carries it, and FindCommand reaches it from the lowercase title "probe options…", so title
// lookup ignores case.
constexpr int32_t kOptions = 9500;
// Id of the second registered command; FindCommand also accepts it written as decimal text, and
// RunCommand reports it not enabled.
constexpr int32_t kDisabled = 9501;

// Scripted answers for dialog 8100, played in order: type a name, set count, choose a mode, press
// OK. A full run reports "Scene 12: 3 steps (mode 2)", and the UI log records choosing "Fast" as
// mode 2.
constexpr const char* kFillScript = R"({"dialogs": {"8100": [
  {"type": "name", "text": "Scene 12"},
  {"set": "count", "value": 3},
  {"choose": "mode", "item": "Fast"},
  {"press": "ok"}]}})";

// Index of the first exact match, or lines.size() when the line is absent, so comparing a result
// with size() proves presence and comparing two results proves order.
std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

class ProbeTest : public HostTest {
 protected:
  // The debug log is cleared after the base setup, so the start-up messages searched later come
  // only from this test's load.
  void SetUp() override {
    HostTest::SetUp();
    kv::core::ClearDebugLog();
  }
  // Releases the project that OpenAndSelect opened before the base fixture tears down; the pointer
  // is reset so it is never released twice.
  void TearDown() override {
    QVMemoryPtrRelease(project_);
    project_ = nullptr;
    HostTest::TearDown();
  }
  // An ASSERT inside this void helper returns only from the helper, so the calling test goes on
  // after a failed load and fails on its later checks.
  void LoadProbe() {
    const kv::host::BundleReport r = kv::host::LoadBundle(kProbe);
    ASSERT_EQ(r.failed_stage, "") << r.code;
    EXPECT_EQ(r.identifier, "org.kavanta.probe");
    kv::host::SendStartupMessages();
  }
  // A project with one sequence, opened and selected.
  void OpenAndSelect() {
    const std::string path = root_ + "/p.kvproj";
    kvtest::WriteFile(path, R"({"format": "kavanta project", "version": 1, "project":
      {"t": 0, "dict": {"name": {"t": 31, "v": "P"}, "subtype": {"t": 1, "v": 3},
       "children": {"t": 0, "list": [{"t": 0, "dict": {
         "name": {"t": 31, "v": "Seq"}, "subtype": {"t": 1, "v": 20}}}]}}}})");
    // The fixture owns project_ from here on and releases it in TearDown.
    ASSERT_EQ(kv::host::OpenProject(path, &project_), 0);
    // The found item is released right after selecting it; the command later works on the
    // selection, not on this reference.
    QVDictInt* seq = kv::host::FindItemByName(project_, "Seq");
    ASSERT_NE(seq, nullptr);
    ASSERT_EQ(kv::host::SelectItem(project_, seq), 0);
    QVMemoryPtrRelease(seq);
  }
  void Script(const char* text) {
    std::string error;
    // A script that does not parse fails the test with the host's error text.
    ASSERT_EQ(kv::host::LoadUserScript(text, &error), 0) << error;
  }
  std::string Note() {
    char* note = nullptr;
    if (QVDictGetValueAtPath(project_, &note, kQVTypeString, "children", 1, "probeNote", 0) != 0) {
      return "<none>";
    }
    std::string s = note;
    QVMemoryPtrRelease(note);
    return s;
  }
  bool ProbePrefsExist() {
    // True when the "prefs"/"probe" dictionary can be read; a confirmed run stores name, count and
    // mode there, and a cancelled or failed run must leave it absent.
    return QVDictGetValueAtPath(-1, nullptr, kQVTypeDict, "prefs", "probe", 0) == 0;
  }
  QVDictInt* project_ = nullptr;
};

TEST_F(ProbeTest, StartsThroughAllSelectorsAndHearsTheStartUpMessagesInOrder) {
  LoadProbe();
  ASSERT_EQ(kv::host::Registrations(), std::vector<std::string>{"Probe: Probe"});
  const auto& log = kv::core::DebugLog();
  const std::size_t m12 = IndexOf(log, "  Probe: message (4,12)");
  const std::size_t m74 = IndexOf(log, "  Probe: message (4,74)");
  const std::size_t m77 = IndexOf(log, "  Probe: message (4,77)");
  // Because a missing line yields size(), proving m77 present and then m12 < m74 < m77 proves all
  // three messages arrived, in that order.
  ASSERT_LT(m77, log.size());
  EXPECT_LT(m12, m74);
  EXPECT_LT(m74, m77);
  const std::vector<kv::host::CommandInfo> commands = kv::host::Commands();
  // Both registrations are listed, the options command first, filed under "tools" in menu 13.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].id, kOptions);
  EXPECT_EQ(commands[0].title, "Probe Options…");
  EXPECT_EQ(commands[0].group, "tools");
  EXPECT_EQ(commands[0].menus, std::vector<int32_t>{13});
  EXPECT_EQ(kv::host::FindCommand("probe options…"), kOptions);
  EXPECT_EQ(kv::host::FindCommand("9501"), kDisabled);
  // An id string that names no command yields no value, not an error code.
  EXPECT_EQ(kv::host::FindCommand("9999"), std::nullopt);
  // Quitting must succeed and delivers one more message, (4,13), to the bundle's log.
  ASSERT_EQ(kv::host::Quit(), 0);
  EXPECT_LT(IndexOf(kv::core::DebugLog(), "  Probe: message (4,13)"), kv::core::DebugLog().size());
}

TEST_F(ProbeTest, TheCommandFillsItsDialogAndWritesInOneUndoStep) {
  LoadProbe();
  OpenAndSelect();
  Script(kFillScript);
  const kv::host::CommandResult r = kv::host::RunCommand(kOptions);
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.answer, 0);
  // Exactly one alert: the summary built from the scripted values, stored too as the selected
  // item's note and as the three preferences below.
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].text, "Scene 12: 3 steps (mode 2)");
  EXPECT_EQ(kv::host::Alerts()[0].title, "Probe");
  EXPECT_EQ(Note(), "Scene 12: 3 steps (mode 2)");
  char* name = nullptr;
  double count = 0;
  int32_t mode = 0;
  // QVDictGetValues takes a 0-ended path, then key, out-pointer and type triples ended by 0; count
  // is read back as a float64 although the script set 3.
  ASSERT_EQ(QVDictGetValues(-1, "prefs", "probe", 0, "name", &name, kQVTypeString, "count", &count,
                            kQVTypeFloat64, "mode", &mode, kQVTypeInt32, 0),
            0);
  EXPECT_STREQ(name, "Scene 12");
  EXPECT_EQ(count, 3.0);
  EXPECT_EQ(mode, 2);
  QVMemoryPtrRelease(name);
  // One committed undo step and no open group: the note and preferences were written together
  // inside one step.
  EXPECT_EQ(kv::host::UndoStepCount(), 1u);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
  const auto& ui = kv::host::UiLog();
  EXPECT_LT(IndexOf(ui, "dialog 8100 opened: Probe Options"), ui.size());
  EXPECT_LT(IndexOf(ui, "dialog 8100: choose mode = 2 (Fast)"), ui.size());
  EXPECT_LT(IndexOf(ui, "progress 1 closed after 3 updates"), ui.size());
  // The dialog's starting values come from the preferences the run stored.
  Script(R"({"dialogs": {"8100": [{"press": "ok"}]}})");
  kv::host::ClearUiLog();
  EXPECT_EQ(kv::host::RunCommand(kOptions).answer, 0);
  // Alerts() again holds one entry, so it lists only the latest run's alerts.
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].text, "Scene 12: 3 steps (mode 2)");
}

TEST_F(ProbeTest, WithoutAScriptTheDefaultsApply) {
  LoadProbe();
  const kv::host::CommandResult r = kv::host::RunCommand(kOptions);
  EXPECT_EQ(r.answer, 0);
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  // With no script and no project the defaults give "untitled", count 1 (written "1 step",
  // singular) and mode 1.
  EXPECT_EQ(kv::host::Alerts()[0].text, "untitled: 1 step (mode 1)");
}

// A user cannot set a disabled control: the script stops there and the dialog is cancelled,
// never confirmed with what was played before.
TEST_F(ProbeTest, ADisabledControlStopsTheScript) {
  LoadProbe();
  // Pressing "enabled" leaves the count control disabled, so the following set cannot be played.
  Script(R"({"dialogs": {"8100": [{"press": "enabled"}, {"set": "count", "value": 9},
            {"press": "ok"}]}})");
  EXPECT_EQ(kv::host::RunCommand(kOptions).answer, kQVErrCancelled);
  EXPECT_TRUE(kv::host::Alerts().empty());
  const std::optional<kv::host::ScriptFailure>& failure = kv::host::FirstScriptFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->where, "dialog 8100");
  // The failed action is echoed as compact JSON, without the spaces of the script.
  EXPECT_EQ(failure->action, R"({"set":"count","value":9})");
  EXPECT_EQ(failure->why, "the control is disabled");
  // The press of OK is left unplayed.
  EXPECT_EQ(kv::host::UnusedScriptAnswers(),
            std::vector<std::string>{R"(dialog 8100: {"press":"ok"})"});
}

struct CancelCase {
  const char* name;
  const char* script;
};

// Runs the cancel test once per CancelCase; the case name becomes the test's suffix.
class ProbeCancel : public ProbeTest, public ::testing::WithParamInterface<CancelCase> {};

// A cancelled run answers 54, shows nothing, and leaves host data as it was.
TEST_P(ProbeCancel, LeavesNoTrace) {
  LoadProbe();
  OpenAndSelect();
  Script(GetParam().script);
  const kv::host::CommandResult r = kv::host::RunCommand(kOptions);
  EXPECT_EQ(r.answer, kQVErrCancelled);
  EXPECT_TRUE(kv::host::Alerts().empty());
  // Neither preferences, a note nor an undo step may remain after a cancel.
  EXPECT_FALSE(ProbePrefsExist());
  EXPECT_EQ(Note(), "<none>");
  EXPECT_EQ(kv::host::UndoStepCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ProbeCancel,
    ::testing::Values(CancelCase{"dialog", R"({"dialogs": {"8100": [{"type": "name", "text": "x"},
                                                      {"press": "cancel"}]}})"},
                      CancelCase{"progress",
                                 R"({"dialogs": {"8100": [{"set": "count", "value": 4}]},
                                   "progress": [{"cancelAt": 2}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbeTest, ADisabledCommandDoesNotRun) {
  LoadProbe();
  const kv::host::CommandResult r = kv::host::RunCommand(kDisabled);
  EXPECT_FALSE(r.enabled);
  EXPECT_TRUE(kv::host::Alerts().empty());
  // An id no command was registered under also reports not enabled rather than failing.
  EXPECT_FALSE(kv::host::RunCommand(4711).enabled);
}

// --- what the host makes of a command that ran -----------------------------------------

// What a command of the test does when it runs.
struct JudgedCase {
  const char* what;
  int32_t alert_style;  // 0: no alert
  bool changes;         // edits the project in an undo step
  bool empty_step;      // opens and commits an undo step that changes nothing
  // What JudgedProc returns as the command's answer.
  int32_t answer;
  // The verdict the host must reach for this behaviour.
  kv::host::CommandOutcome outcome;
  const char* error_alert;  // the text the result names
};

constexpr int32_t kJudged = 9600;
// JudgedProc is registered with a null refcon, so it reads its case and project through these
// globals; the test sets them before the run and clears g_judged afterwards.
const JudgedCase* g_judged = nullptr;
QVDictInt* g_judged_project = nullptr;

int32_t JudgedProc(int32_t message, int32_t kind, QVDictInt*, void*) {
  // Enable queries answer kQVNoErr so the command is runnable; any other message apart from the
  // run itself is left unhandled.
  if (message == kQVMsgMenuClass) return kind == kQVMsgMenuEnable ? kQVNoErr : kQVNotHandled;
  if (message != kQVMsgRunClass || kind != kQVMsgRun) return kQVNotHandled;
  const JudgedCase& c = *g_judged;
  if (c.changes || c.empty_step) {
    // The optional edit happens inside a begun and ended undo step, so the host can tell a step
    // that changed the project from an empty one.
    QVUndoBegin(nullptr, kQVUndoStep, 0);
    if (c.changes) {
      const char* note = "made";
      QVDictSetValueAtPath(g_judged_project, &note, kQVTypeString, "children", 1, "judged", 0);
    }
    QVUndoEnd(nullptr, 1);
  }
  // The alert comes after the undo step, so the host judges it against what the run already made.
  if (c.alert_style != 0) QVAlertShow(0, c.alert_style, "Judged", "It went wrong.");
  return c.answer;
}

using kv::host::CommandOutcome;
// The table's rule: an error alert fails a run that made nothing, only warns on one that made a
// change, and a note never fails; a nonzero answer fails, with the command's own alert text if it
// showed one, else the host's; a cancel is a failure only when an error alert came with it.
const JudgedCase kJudgedCases[] = {
    {"an_error_alert_over_nothing_made_fails", kQVAlertError, false, false, 0,
     CommandOutcome::kFailed, "It went wrong."},
    // An undo step that recorded no change made nothing either.
    {"an_error_alert_over_an_empty_step_fails", kQVAlertError, false, true, 0,
     CommandOutcome::kFailed, "It went wrong."},
    {"an_error_alert_over_a_made_result_is_a_warning", kQVAlertError, true, false, 0,
     CommandOutcome::kDoneWithWarnings, "It went wrong."},
    {"a_note_is_no_failure", kQVAlertNote, false, false, 0, CommandOutcome::kDone, ""},
    {"its_own_alert_names_its_failure", kQVAlertError, false, false, kQVErrGeneral,
     CommandOutcome::kFailed, "It went wrong."},
    {"a_failure_it_did_not_tell_gets_the_hosts_alert", 0, false, false, kQVErrBadArgument,
     CommandOutcome::kFailed, nullptr},
    {"a_cancel_is_no_failure", 0, false, false, kQVErrCancelled, CommandOutcome::kCancelled, ""},
    // A cancel answered after its own error alert, so that the host adds none, is a failure.
    {"a_cancel_after_an_error_alert_fails", kQVAlertError, false, false, kQVErrCancelled,
     CommandOutcome::kFailed, "It went wrong."},
    {"done_without_alert", 0, true, false, 0, CommandOutcome::kDone, ""},
};

class CommandOutcomes : public ProbeTest, public ::testing::WithParamInterface<JudgedCase> {};

TEST_P(CommandOutcomes, TheHostJudgesWhatTheCommandMadeAndShowed) {
  const JudgedCase& c = GetParam();
  LoadProbe();
  OpenAndSelect();
  g_judged = &c;
  g_judged_project = project_;
  // Registers JudgedProc under the Probe bundle's plugin file in the "tools" group, after Probe's
  // own commands.
  ASSERT_EQ(QVMenuAddCommandNamed(kJudged, "Judged", 0, kv::host::PluginFileOf("org.kavanta.probe"),
                                  1, "tools", JudgedProc, nullptr),
            0);
  const kv::host::CommandResult r = kv::host::RunCommand(kJudged);
  g_judged = nullptr;
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.answer, c.answer);
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(r.changed, c.changes);
  if (c.error_alert != nullptr) {
    EXPECT_EQ(r.error_alert, c.error_alert);
  } else {
    // The host's own alert, with the words of its table for the code.
    EXPECT_FALSE(r.own_alert);
    // The host falls back to ErrorText for the answer's code and marks the alert as not the
    // command's own.
    EXPECT_EQ(r.error_alert, kv::host::ErrorText(c.answer));
  }
  // One alert at most: the host adds none to the command's own.
  EXPECT_LE(kv::host::Alerts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandOutcomes, ::testing::ValuesIn(kJudgedCases),
                         [](const auto& info) { return std::string(info.param.what); });

struct InjectedCall {
  const char* call;
  int32_t code;    // injected
  int32_t answer;  // the command's answer
  // Text of the one alert the run must show.
  const char* alert;
};

class ProbeHostCallFailure : public ProbeTest,
                             public ::testing::WithParamInterface<InjectedCall> {};

TEST_P(ProbeHostCallFailure, ReachesTheErrorPathAndRollsBack) {
  const InjectedCall& c = GetParam();
  LoadProbe();
  OpenAndSelect();
  Script(kFillScript);
  // Each case fails one named host call with the given code during the scripted options run.
  kv::host::InjectFailure(c.call, c.code, 1, 1);
  const kv::host::CommandResult r = kv::host::RunCommand(kOptions);
  EXPECT_EQ(r.answer, c.answer);
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].text, c.alert);
  EXPECT_EQ(Note(), "<none>");
  if (c.answer == 0) return;  // a failure the command survives, without a selection
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
  EXPECT_FALSE(ProbePrefsExist());
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

// A code of 0 injected into QVResourceGetString or QVStringFormat still ends the run with
// kQVErrAbsent or kQVErrMemory, the bundle's own answers; the unknown code 4242 gets the generic
// "Error 4242" text; a failed QVSelectionGet is survived and the normal summary appears.
INSTANTIATE_TEST_SUITE_P(
    Calls, ProbeHostCallFailure,
    ::testing::Values(
        InjectedCall{"QVUndoBegin", kQVErrMemory, kQVErrMemory,
                     "There is not enough memory to complete the operation."},
        InjectedCall{"QVDictCreateNodeAtPath", kQVErrBadArgument, kQVErrBadArgument,
                     "A required argument is missing or not valid."},
        InjectedCall{"QVDictBuild", kQVErrWrongType, kQVErrWrongType,
                     "A value has the wrong type."},
        InjectedCall{"QVDialogRunResource", kQVErrDiskFull, kQVErrDiskFull, "The disk is full."},
        InjectedCall{"QVDictSetValues", kQVErrDiskFull, kQVErrDiskFull, "The disk is full."},
        InjectedCall{"QVProgressUpdate", 4242, 4242, "Error 4242"},
        InjectedCall{"QVResourceGetString", 0, kQVErrAbsent, "A required value is missing."},
        InjectedCall{"QVStringFormat", 0, kQVErrMemory,
                     "There is not enough memory to complete the operation."},
        InjectedCall{"QVDictSetValue", kQVErrDiskFull, kQVErrDiskFull, "The disk is full."},
        InjectedCall{"QVSelectionGet", 0, 0, "Scene 12: 3 steps (mode 2)"}),
    [](const auto& info) { return std::string(info.param.call); });

// Every allocation of a run, failed in turn: each reaches an error path (or
// is survived), and no host block outlives the host.
TEST(ProbeAllocationFailure, EveryAllocationOfARunCanFail) {
  const kv_test::ScratchFolder scratch;
  const std::string& root = scratch.path();
  // Counts faulted runs that ended in an error and memory alerts seen across them.
  int failures = 0;
  int memory_alerts = 0;
  kv::host::CommandResult r;
  kv_test::FaultSweep sweep;
  // Prep starts a fresh host, fetches the suites, loads Probe and loads the script before every
  // run, because cleanup quits the host each time.
  sweep.prep = [&] {
    kv::host::Settings s;
    s.root = root;
    ASSERT_EQ(kv::host::Start(s), 0);
    ASSERT_EQ(kvtest::FetchAllSuites(), 0);
    ASSERT_EQ(kv::host::LoadBundle(kProbe).failed_stage, "");
    kv::host::SendStartupMessages();
    std::string error;
    ASSERT_EQ(kv::host::LoadUserScript(kFillScript, &error), 0);
  };
  sweep.body = [&] {
    r = kv::host::RunCommand(kOptions);
    // Success is an answer of 0; the sweep decides from this whether the run completed.
    return r.answer == 0;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    // Only runs in which an allocation actually failed are judged.
    if (!run.Faulted()) return;
    if (r.answer != 0) ++failures;
    for (const auto& a : kv::host::Alerts()) {
      if (a.text == "There is not enough memory to complete the operation.") ++memory_alerts;
    }
    // Whatever fails, no undo group may stay open.
    EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
  };
  sweep.cleanup = [&] {
    kv::host::Quit();
    // Removing the stored preferences makes every run start from the same defaults.
    std::filesystem::remove(root + "/prefs");
    kv::host::ClearUserScript();
    kv::host::ClearUiLog();
  };
  kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep);
  // More than five failed runs and at least one memory alert prove the injected allocation
  // failures reach the bundle's error paths.
  EXPECT_GT(failures, 5);
  EXPECT_GT(memory_alerts, 0);
}

// A refused register-suite fetch is answered at selector 0; the host starts
// the bundle no further, and selector 3 does nothing without the suite.
TEST_F(ProbeTest, ARefusedRegisterSuiteIsAnsweredAtSelectorZero) {
  // Failing the first fetch makes the bundle's start end at selector 0 with that code and register
  // nothing.
  kv::host::InjectFailure("QVDictGetValueAtPath", kQVErrAbsent, 1, 1);
  const kv::host::BundleReport r = kv::host::LoadBundle(kProbe);
  EXPECT_EQ(r.failed_stage, "selector 0");
  EXPECT_EQ(r.code, kQVErrAbsent);
  EXPECT_TRUE(kv::host::Registrations().empty());
  auto bundle = kv::bundles::OpenBundle(kProbe);
  ASSERT_TRUE(bundle);
  // With RTLD_NOLOAD, dlopen returns a handle only if the library is already loaded, so this
  // proves the executable stays loaded after the refused start.
  void* handle = dlopen(kv::bundles::ExecutablePath(*bundle).c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto start = reinterpret_cast<QVPluginStartProc>(dlsym(handle, "PluginStart"));
  ASSERT_NE(start, nullptr);
  void* lib = const_cast<void*>(kv::host::DictionarySuite());
  // Called directly, selectors 1 and 3 still answer 0, and no registration appears because the
  // register suite was never fetched.
  EXPECT_EQ(start(6, 1, lib, nullptr), 0);
  EXPECT_EQ(start(6, 3, lib, nullptr), 0);
  EXPECT_TRUE(kv::host::Registrations().empty());
  EXPECT_EQ(start(5, 2, lib, nullptr), kQVNotHandled);  // another protocol version
  EXPECT_EQ(start(6, 9, lib, nullptr), kQVNotHandled);  // an unknown selector
  dlclose(handle);
}

TEST_F(ProbeTest, ASuiteFetchFailureAtSelectorTwoStopsTheStart) {
  // The same injection, with arguments 5 and 1, instead fails the start at selector 2.
  kv::host::InjectFailure("QVDictGetValueAtPath", kQVErrWrongType, 5, 1);
  const kv::host::BundleReport r = kv::host::LoadBundle(kProbe);
  EXPECT_EQ(r.failed_stage, "selector 2");
  EXPECT_EQ(r.code, kQVErrWrongType);
  EXPECT_TRUE(kv::host::Registrations().empty());
}

TEST_F(ProbeTest, FoldersAreLoadedInNameOrderAndStrangersReported) {
  const std::string folder = root_ + "/bundles";
  std::filesystem::create_directories(folder + "/Empty.bundle/Contents");
  std::filesystem::create_directories(folder + "/NotABundle");
  std::filesystem::copy(kProbe, folder + "/Probe.bundle", std::filesystem::copy_options::recursive);
  // NotABundle gets no report at all, Empty.bundle fails at "open", and reports come in
  // folder-name order.
  const std::vector<kv::host::BundleReport> reports = kv::host::LoadBundles(folder);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].path, folder + "/Empty.bundle");
  EXPECT_EQ(reports[0].failed_stage, "open");
  EXPECT_EQ(reports[1].failed_stage, "");
  // A folder that does not exist yields no reports rather than an error.
  EXPECT_EQ(kv::host::LoadBundles(root_ + "/missing").size(), 0u);
}

}  // namespace
