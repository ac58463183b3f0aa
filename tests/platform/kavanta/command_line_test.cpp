// The kavanta program as its users meet it: the project file written only where --save asks
// and never after a failure, a project with missing media saved with its paths, a strict
// scripted user, the usual command line (--help, --version, --option=value, usage errors),
// and errors on standard error that tell their cases apart.
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

namespace fs = std::filesystem;

using kv_test::RunProgramApart;
using kv_test::SplitOutcome;

// Fixture: a scratch copy of the probe bundle and project, plus the probe user script as
// fill.json, so each run can change or save them freely.
class CommandLineTest : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    CopyBundleAndProject(KV_PROBE_BUNDLE, KV_TEST_DATA "/kavanta/probe.kvproj");
    kvtest::WriteFile(scratch_ + "/fill.json",
                      kvtest::ReadFile(KV_TEST_DATA "/kavanta/probe-user.json"));
  }
  // "@" in args stands for the scratch folder.
  SplitOutcome Run(std::string args) const {
    // Each "@" becomes the scratch folder: "@/root" turns into scratch_ + "/root".
    for (std::size_t at = args.find('@'); at != std::string::npos; at = args.find('@')) {
      args.replace(at, 1, scratch_);
    }
    // Runs the program in a process of its own, with standard error going to stderr.txt in the
    // scratch folder; the outcome carries the status and both outputs.
    return RunProgramApart(args, scratch_ + "/stderr.txt");
  }
  std::string Base() const {
    // Options shared by most runs: the scratch root and bundles, the copied project, its "Sequence
    // 1" selected, and --fixed-time 0.
    return "--root @/root --bundles @/bundles --project @/probe.kvproj --select 'Sequence 1' "
           "--fixed-time 0";
  }
};

// ---------------------------------------------------------------------------
// The project is written only where --save asks, and never after a failure.

struct UnaskedCase {
  const char* name;
  const char* args;  // after Base()
  int status;
  const char* err;  // what standard error says ("" nothing in particular)
};

class ProjectNotWrittenTest : public CommandLineTest,
                              public ::testing::WithParamInterface<UnaskedCase> {};

TEST_P(ProjectNotWrittenTest, TheProjectFileStaysByteForByte) {
  const std::string before = kvtest::ReadFile(scratch_ + "/probe.kvproj");
  // The case's extra options go after Base(), so they are parsed after the shared ones.
  const SplitOutcome o = Run(Base() + " " + GetParam().args);
  EXPECT_EQ(o.status, GetParam().status) << o.out << o.err;
  // An empty err matches anywhere, since find("") is 0, so the cases with "" put no condition on
  // standard error.
  EXPECT_NE(o.err.find(GetParam().err), std::string::npos) << o.err;
  // The project is compared byte for byte with its contents before the run.
  EXPECT_EQ(kvtest::ReadFile(scratch_ + "/probe.kvproj"), before);
  EXPECT_EQ(o.out.find("wrote @/probe.kvproj"), std::string::npos) << o.out;
}

// The cases are: a failing command, a successful run with no --save, a --save named before a later
// command fails, and a --save withdrawn by a later --no-save.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectNotWrittenTest,
    ::testing::Values(
        UnaskedCase{"FailedCommand", "--command 'No Such Command'", 1,
                    "kavanta: no menu command \"No Such Command\""},
        UnaskedCase{"DoneWithoutSave", "--command 9500 --script @/fill.json", 0, ""},
        UnaskedCase{"FailedWithSaveOverItself",
                    "--command 9500 --command 'No Such Command' --save @/probe.kvproj", 1,
                    "/probe.kvproj: not saved: the run failed"},
        UnaskedCase{"NoSaveAfterSave", "--command 9500 --save @/probe.kvproj --no-save", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Save happens only after every command and the script succeeded; the saved project must then
// contain the text from the scripted dialog.
TEST_F(CommandLineTest, SaveWritesTheProjectOnceTheCommandsSucceeded) {
  const SplitOutcome o =
      Run(Base() + " --command 9500 --script @/fill.json --save " + scratch_ + "/probe.kvproj");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("wrote " + scratch_ + "/probe.kvproj"), std::string::npos) << o.out;
  EXPECT_NE(kvtest::ReadFile(scratch_ + "/probe.kvproj").find("\"Scene 12: 3 steps (mode 2)\""),
            std::string::npos);
}

// Every media path of a project file, in order.
std::vector<std::string> MediaPaths(const nlohmann::json& j) {
  // Walks the whole JSON tree depth first: an object with "t" equal to 12 whose "v" has a "path"
  // adds that path, and then all its members are walked too.
  std::vector<std::string> paths;
  if (j.is_object()) {
    if (j.contains("t") && j["t"] == 12 && j.contains("v") && j["v"].contains("path")) {
      paths.push_back(j["v"]["path"].get<std::string>());
    }
    // nlohmann::json keeps object keys sorted by default, so "in order" means the order of keys,
    // not their order in the file.
    for (const auto& [key, value] : j.items()) {
      for (std::string& p : MediaPaths(value)) paths.push_back(std::move(p));
    }
  } else if (j.is_array()) {
    for (const nlohmann::json& e : j) {
      for (std::string& p : MediaPaths(e)) paths.push_back(std::move(p));
    }
  }
  return paths;
}

TEST_F(CommandLineTest, AProjectWhoseMediaAreElsewhereIsSavedWithItsPaths) {
  // The example's media sit beside the example, not beside this copy: all of it is offline.
  kv_test::CopyInto(scratch_ + "/moved", KV_EXAMPLES_DIR "/edl-demo.kvproj");
  const std::string copy = scratch_ + "/moved/edl-demo.kvproj";
  const nlohmann::json before = nlohmann::json::parse(kvtest::ReadFile(copy));
  // The example's project names 7 media files, and this copy is away from all of them.
  ASSERT_EQ(MediaPaths(before).size(), 7u);

  // Opened where its media cannot be found and saved over itself, the project must keep its paths
  // and gain no "offline" entries.
  SplitOutcome o = Run("--root @/root --bundles @/bundles --project " + copy + " --save " + copy);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string saved = kvtest::ReadFile(copy);
  const nlohmann::json after = nlohmann::json::parse(saved);
  EXPECT_EQ(MediaPaths(after), MediaPaths(before)) << saved;
  EXPECT_EQ(saved.find("\"offline\""), std::string::npos) << saved;
  EXPECT_EQ(after.value("frontWindow", nlohmann::json()), before["frontWindow"]);

  // Opened again and saved elsewhere, the project names the same media, from there.
  o = Run("--root @/root --bundles @/bundles --project " + copy + " --save @/again.kvproj");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  std::vector<std::string> moved = MediaPaths(before);
  // Paths are kept relative to the project file, so each one gains the "moved/" folder in front
  // when the file sits one level up.
  for (std::string& p : moved) p = "moved/" + p;
  const std::string again = kvtest::ReadFile(scratch_ + "/again.kvproj");
  EXPECT_EQ(MediaPaths(nlohmann::json::parse(again)), moved);
  EXPECT_EQ(again.find("\"offline\""), std::string::npos) << again;
}

// ---------------------------------------------------------------------------
// The scripted user is strict.

struct StrictCase {
  // One failing user script: script is the JSON written as user.json, and err is what follows
  // "user script stopped at" on standard error.
  const char* name;
  const char* script;
  const char* err;  // how standard error names the dialog, the action and why
};

class StrictScriptTest : public CommandLineTest,
                         public ::testing::WithParamInterface<StrictCase> {};

TEST_P(StrictScriptTest, AnActionThatCannotBePlayedStopsTheRun) {
  kvtest::WriteFile(scratch_ + "/user.json", GetParam().script);
  // The command is given twice; status 3 and the absence of "command 9500: done" show the run
  // stopped within the first.
  const SplitOutcome o = Run(Base() + " --command 9500 --command 9500 --script @/user.json");
  EXPECT_EQ(o.status, 3) << o.out << o.err;
  EXPECT_NE(o.err.find(std::string("kavanta: user script stopped at ") + GetParam().err),
            std::string::npos)
      << o.err;
  // The dialog is cancelled, never confirmed with what was played before the failure, and
  // the second command never runs.
  EXPECT_EQ(o.out.find("alert [note] Probe:"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("dialog 8100 closed: Cancel"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("command 9500: done"), std::string::npos) << o.out;
  EXPECT_EQ(o.err.find("still live"), std::string::npos) << o.err;
}

// The quoted action is the script's action re-serialized as compact JSON, and the message lists
// what the dialog actually offers, so a mistyped item, control or verb can be fixed from the
// message alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictScriptTest,
    ::testing::Values(
        StrictCase{
            "NoSuchItem",
            R"({"dialogs": {"8100": [{"type": "name", "text": "Scene 12"},
                       {"choose": "mode", "item": "Medium"}, {"press": "ok"}]}})",
            R"(dialog 8100: action {"choose":"mode","item":"Medium"}: no such item ("mode" offers "Slow", "Fast"))"},
        StrictCase{
            "ItemBeyondTheList",
            R"({"dialogs": {"8100": [{"type": "name", "text": "Scene 12"},
                       {"choose": "mode", "item": 3}, {"press": "ok"}]}})",
            R"(dialog 8100: action {"choose":"mode","item":3}: no such item ("mode" offers "Slow", "Fast"))"},
        StrictCase{
            "NoSuchControl",
            R"({"dialogs": {"8100": [{"type": "name", "text": "Scene 12"},
                       {"press": "okay"}]}})",
            R"(dialog 8100: action {"press":"okay"}: no such control (the dialog has "name", "count", "enabled", "mode", "okButton", "cancelButton", "ok", "cancel"))"},
        // A verb the scripted user does not know is named as such, not as a missing control.
        StrictCase{
            "UnknownVerb",
            R"({"dialogs": {"8100": [{"type": "name", "text": "Scene 12"},
                       {"push": "ok"}]}})",
            R"(dialog 8100: action {"push":"ok"}: no action verb (a dialog action is one of "set", "type", "choose", "press", "tick", "rename"))"}),
    [](const auto& info) { return std::string(info.param.name); });

// The alert answer "Yes" is not one of the alert's buttons, which offer only OK, so the run stops
// with status 3 before the second command is finished.
TEST_F(CommandLineTest, AnAlertAnswerTheAlertDoesNotOfferStopsTheRun) {
  kvtest::WriteFile(scratch_ + "/user.json", R"({"dialogs": {"8100": [{"press": "ok"}]},
                                             "alerts": ["Yes"]})");
  const SplitOutcome o = Run(Base() + " --command 9500 --command 9500 --script @/user.json");
  EXPECT_EQ(o.status, 3) << o.out << o.err;
  EXPECT_NE(o.err.find("kavanta: user script stopped at alert [note]: action \"Yes\": not "
                       "offered (the alert offers OK)"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.out.find("command 9500: done"), std::string::npos) << o.out;
}

// Answers the run never consumed are listed on standard error, prefixed with the script's path,
// while the run itself still succeeds.
TEST_F(CommandLineTest, AnswersLeftUnusedAreNamed) {
  kvtest::WriteFile(scratch_ + "/user.json",
                    R"({"dialogs": {"8100": [{"press": "ok"}], "8101": [{"press": "ok"}]},
                        "alerts": ["OK", "OK"], "files": ["nothing.txt"]})");
  const SplitOutcome o = Run(Base() + " --command 9500 --script @/user.json");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  // The dialog 8101 answer is left unused because no dialog 8101 opens, at least one alert answer
  // is left unused, and so is the file dialog answer.
  for (const std::string unused : {R"(dialog 8101: {"press":"ok"})", R"(alert answer: "OK")",
                                   R"(file dialog answer: "nothing.txt")"}) {
    EXPECT_NE(o.err.find(scratch_ + "/user.json: not used: " + unused), std::string::npos) << o.err;
  }
  // Dialog 8100 did open and used its answer, so it must not be mentioned at all.
  EXPECT_EQ(o.err.find("8100"), std::string::npos) << o.err;
}

// ---------------------------------------------------------------------------
// The usual command line.

TEST_F(CommandLineTest, HelpTellsEveryOptionTheRootTheStatusesAndTheScriptReference) {
  const SplitOutcome o = Run("--help");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  for (const char* option : {"--bundles DIR",
                             "--root DIR",
                             "--project FILE",
                             "--select NAME",
                             "--browse",
                             "--viewer NAME",
                             "--open NAME",
                             "--busy",
                             "--command ID|TITLE",
                             "--script FILE",
                             "--save FILE",
                             "--no-save",
                             "--fixed-time SECONDS",
                             "--language NAME",
                             "--services-flag",
                             "--list",
                             "--sonavel",
                             "--huvela",
                             "--zephron",
                             "--verbose",
                             "--help",
                             "--version"}) {
    // Each option must start a line indented by two spaces, so a mere mention inside another
    // line's text does not count.
    EXPECT_NE(o.out.find("\n  " + std::string(option)), std::string::npos) << option;
  }
  for (const char* text :
       {"$KV_ROOT", "$HOME/.kavanta", "Exit status:", "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ",
        "docs/user-script.md",
        // When a command failed, and when it is done with warnings; the
        // rule holds for host commands, window commands and opens too.
        "When a command fails", "showed an error alert and made nothing", "command N failed: TEXT",
        "command N: done with warnings: TEXT",
        "host command \"TITLE\" failed:", "window command M: TEXT", "\"NAME\" failed: TEXT",
        // How to load a bundle passed over again.
        "is passed over", "ROOT/starts/crashed.NAME to load it again"}) {
    EXPECT_NE(o.out.find(text), std::string::npos) << text;
  }
  // One name per --select, as it is parsed.
  EXPECT_NE(o.out.find("[--select NAME]..."), std::string::npos) << o.out;
}

TEST_F(CommandLineTest, VersionAndOptionsWithTheirValueAfterAnEqualsSign) {
  SplitOutcome o = Run("--version");
  EXPECT_EQ(o.status, 0);
  // rfind with a start of 0 only checks the prefix, so the output must begin with "kavanta ".
  EXPECT_EQ(o.out.rfind("kavanta ", 0), 0u) << o.out;
  // The same options in --name=value form, a quoted value with a space included, must run and save
  // just as the spaced form does.
  o =
      Run("--root=@/root --bundles=@/bundles --project=@/probe.kvproj --select='Sequence 1' "
          "--command=9500 --save=@/out.kvproj");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("command 9500: done"), std::string::npos) << o.out;
  EXPECT_TRUE(fs::exists(scratch_ + "/out.kvproj"));
}

TEST_F(CommandLineTest, NoArgumentsAtAllPrintsTheUsageAndMakesNothing) {
  // Empty arguments print the usage on standard error, nothing on standard output, and exit with
  // status 2.
  const SplitOutcome o = Run("");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind("usage: kavanta", 0), 0u) << o.err;
  // Run with a home of its own: no root appears under it.
  fs::create_directories(scratch_ + "/home");
  // Runs the program directly, with KV_ROOT removed and HOME set to an empty folder, to show that
  // no default root is created under the home folder.
  const kv_test::ShellRun bare =
      kv_test::RunShell("env -u KV_ROOT HOME=" + scratch_ + "/home " KV_KAVANTA_PROGRAM " 2>&1");
  EXPECT_EQ(bare.status, 2);
  EXPECT_TRUE(fs::is_empty(scratch_ + "/home"));
}

struct UsageCase {
  const char* name;
  const char* args;
  const char* err;
};

class UsageErrorTest : public CommandLineTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorTest, GoesToStandardErrorWithStatus2) {
  const SplitOutcome o = Run(GetParam().args);
  EXPECT_EQ(o.status, 2) << o.out << o.err;
  EXPECT_EQ(o.out, "");
  // Standard error must begin with "kavanta: " and the case's message, followed somewhere by the
  // hint to try --help.
  EXPECT_EQ(o.err.rfind(std::string("kavanta: ") + GetParam().err, 0), 0u) << o.err;
  EXPECT_NE(o.err.find("Try 'kavanta --help'"), std::string::npos) << o.err;
  // A usage error is found before anything is made, so the root folder named in the arguments
  // never appears.
  EXPECT_FALSE(fs::exists(scratch_ + "/root"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrorTest,
    ::testing::Values(
        UsageCase{"UnknownOption", "--root @/root --bogus", "unknown option --bogus"},
        UsageCase{"MissingValue", "--root @/root --project", "option --project needs a value"},
        UsageCase{"StrayArgument", "--root @/root stray", "unexpected argument stray"},
        UsageCase{"SelectWithoutProject", "--root @/root --select x", "--select needs --project"},
        UsageCase{"BadFixedTime", "--root @/root --fixed-time=soon", "--fixed-time needs seconds"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Errors on standard error as "kavanta: PATH: reason", the reasons apart.

struct ErrorCase {
  // One file error: the file under the scratch folder, what is written there, the option that
  // names it, and the reason expected after the path.
  const char* name;
  const char* file;     // written under the scratch folder ("" for none)
  const char* content;  // "/" makes a folder
  const char* option;   // --project or --script
  const char* reason;
};

class FileErrorTest : public CommandLineTest, public ::testing::WithParamInterface<ErrorCase> {};

// A project and a user script holding arrays 100,000 deep: printed, copied or compared, such a
// value overflows the stack.
const std::string kDeepProject = R"({"format": "kavanta project", "version": 1, "project": )" +
                                 std::string(100000, '[') + std::string(100000, ']') + "}";

// A project whose sequence "Cut" holds, on its one audio track, an empty item and then the item
// given (its dictionary node's entries): where a level or a pan of it is damaged, the refusal
// names item 2.
std::string ProjectWithAudioItem(const std::string& item) {
  // Splices the given entries in as the second clip of the sequence's one audio track, after an
  // empty first clip; the closing braces and brackets at the end match the nesting opened above.
  return R"({"format": "kavanta project", "version": 1, "project": {"dict": {
      "children": {"list": [{"dict": {"name": {"v": "Cut"},
      "media": {"dict": {"audm": {"dict": {"track": {"list": [{"dict": {
      "clip": {"list": [{"dict": {}}, {"dict": )" +
         item + "}]}}}]}}}}}}}]}}}}";
}
// The keyframe's "when" has tag 3; the refusal expected for it is that it is no 64-bit
// floating-point number.
const std::string kPanKeyframeAtA32BitTime = ProjectWithAudioItem(R"({"pan": {"dict": {
    "keyframe": {"list": [{"dict": {"when": {"t": 3, "v": 30.0}, "value": {"v": 0.5}}}]}}}})");
// A volume keyframe whose value is null, so the refusal names item 2's keyframe 1.
const std::string kLevelKeyframeOfNull = ProjectWithAudioItem(R"({"volume": {"dict": {
    "keyframe": {"list": [{"dict": {"when": {"t": 4, "v": 3.0},
    "value": {"t": 3, "v": null}}}]}}}})");
// A pan value that is null rather than a number.
const std::string kPanOfNull =
    ProjectWithAudioItem(R"({"pan": {"dict": {"value": {"t": 4, "v": null}}}})");
// A pan keyframe whose time is null.
const std::string kKeyframeTimeOfNull = ProjectWithAudioItem(R"({"pan": {"dict": {
    "keyframe": {"list": [{"dict": {"when": {"t": 4, "v": null}, "value": {"v": 0.5}}}]}}}})");
// 1e39 is above the largest 32-bit float, about 3.4e38, so the level has no finite value at that
// width.
const std::string kLevelBeyondA32BitFloat =
    ProjectWithAudioItem(R"({"volume": {"dict": {"value": {"t": 3, "v": 1e39}}}})");
// A user script whose "alerts" holds 100,000 nested arrays, the script counterpart of
// kDeepProject.
const std::string kDeepScript =
    R"({"alerts": [)" + std::string(100000, '[') + std::string(100000, ']') + "]}";

TEST_P(FileErrorTest, NamesThePathAndTellsWhy) {
  const ErrorCase& c = GetParam();
  const std::string path = scratch_ + "/" + c.file;
  // "/" makes a folder at the path, an empty content writes nothing so the file stays missing, and
  // any other content is written as the file.
  if (std::string(c.content) == "/") {
    fs::create_directories(path);
  } else if (c.content[0] != '\0') {
    kvtest::WriteFile(path, c.content);
  }
  // A --script case also gets the probe project, so the only fault in the run is the script.
  const std::string project =
      std::string(c.option) == "--project" ? "" : " --project @/probe.kvproj";
  const SplitOutcome o =
      Run("--root @/root --bundles @/bundles" + project + " " + c.option + " " + path);
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  // The message must name the full path given on the command line, followed by the reason.
  EXPECT_NE(o.err.find("kavanta: " + path + ": " + c.reason), std::string::npos) << o.err;
  // The reason must not also appear on standard output.
  EXPECT_EQ(o.out.find(c.reason), std::string::npos) << o.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileErrorTest,
    ::testing::Values(
        ErrorCase{"MissingProject", "none.kvproj", "", "--project", "No such file or directory"},
        ErrorCase{"FolderAsProject", "folder.kvproj", "/", "--project", "not a regular file"},
        ErrorCase{"ReadmeAsProject", "README", "# Kavanta plug-ins\n\nPlug-in bundles\n",
                  "--project",
                  "not a kavanta project file: parse error at line 1, column 1: syntax error"},
        ErrorCase{"JsonCutShort", "cut.kvproj", "{\n  \"format\": \"kavanta project\",\n",
                  "--project", "not a kavanta project file: parse error at line 3, column 1"},
        ErrorCase{"OtherJson", "other.kvproj", R"({"format": "something else"})", "--project",
                  "not a kavanta project file (no \"format\": \"kavanta project\")"},
        ErrorCase{"DamagedProject", "damaged.kvproj",
                  R"({"format": "kavanta project", "version": 1,
                      "project": {"t": 0, "dict": {"name": {"t": 1, "v": "text"}}}})",
                  "--project", "damaged project file: "},
        ErrorCase{"NumberOutOfRange", "range.kvproj",
                  R"({"format": "kavanta project", "version": 1,
                      "project": {"t": 0, "dict": {"d": {"t": 4, "v": 1e999}}}})",
                  "--project", "damaged project file: a number out of range"},
        // A damaged tree is named, with the place of the value object around the fault.
        ErrorCase{"ImportBinValueOfTheWrongKind", "bin.kvproj",
                  "{\"format\": \"kavanta project\", \"version\": 1,\n"
                  "\"project\": {\"t\": 0, \"dict\": {}},\n"
                  "\"importBin\": {\"t\": 0, \"dict\": {\"children\": {\"t\": 0, \"list\": [\n"
                  "{\"t\": 0, \"dict\": {\"name\": {\"t\": 1, \"v\": \"Cut\"}}}]}}}}\n",
                  "--project",
                  "damaged project file: the import bin (\"importBin\"): a value that cannot be "
                  "read at line 4, column 27\n"},
        ErrorCase{"ImportBinItemWithoutAName", "bin.kvproj",
                  "{\"format\": \"kavanta project\", \"version\": 1,\n"
                  "\"project\": {\"t\": 0, \"dict\": {}},\n"
                  "\"importBin\": {\"t\": 0, \"dict\": {\"children\": {\"t\": 0, \"list\": [\n"
                  "{\"t\": 0, \"dict\": {\"\": {\"t\": 31, \"v\": \"Cut\"}}}]}}}}\n",
                  "--project",
                  "damaged project file: the import bin (\"importBin\"): a value that cannot be "
                  "read at line 4, column 1\n"},
        ErrorCase{"ImportBinThatIsNoBin", "bin.kvproj",
                  "{\"format\": \"kavanta project\", \"version\": 1,\n"
                  "\"project\": {\"t\": 0, \"dict\": {}},\n"
                  "\"importBin\": {\"t\": 0, \"list\": []}}\n",
                  "--project",
                  "damaged project file: the import bin (\"importBin\") is no bin with a list of "
                  "\"children\" at line 3, column 14\n"},
        ErrorCase{
            "ProjectValueOfTheWrongKind", "wrong.kvproj",
            "{\"format\": \"kavanta project\", \"version\": 1,\n"
            "\"project\": {\"t\": 0, \"dict\": {\n"
            "  \"children\": {\"t\": 0, \"list\": [{\"t\": 0, \"dict\": {\"subtype\": 5}}]}}}}\n",
            "--project",
            "damaged project file: the project (\"project\"): a value that cannot be read "
            "at line 3, column 33\n"},
        // A level no reader can take is refused, not read by some readers and not others.
        ErrorCase{"LevelThatIsText", "level.kvproj",
                  R"({"format": "kavanta project", "version": 1, "project": {"dict": {
                      "children": {"list": [{"dict": {"name": {"v": "Cut"},
                      "media": {"dict": {"audm": {"dict": {"track": {"list": [{"dict": {
                      "clip": {"list": [{"dict": {"volume": {"dict": {
                      "value": {"v": "loud"}}}}}]}}}]}}}}}}}]}}}})",
                  "--project",
                  "damaged project file: the project (\"project\"): the \"volume\" of item 1 "
                  "on audio track 1 of \"Cut\" has a \"value\" that is no floating-point "
                  "number"},
        ErrorCase{"PanKeyframeAtA32BitTime", "pan.kvproj", kPanKeyframeAtA32BitTime.c_str(),
                  "--project",
                  "damaged project file: the project (\"project\"): the \"pan\" of item 2 on "
                  "audio track 1 of \"Cut\" has a keyframe 1 whose \"when\" is no 64-bit "
                  "floating-point number"},
        // A number that is none (null, as JSON writers write NaN) or too large for its width
        // would be read as a full-scale step by one reader and passed over by another.
        ErrorCase{"LevelKeyframeOfNull", "null-level.kvproj", kLevelKeyframeOfNull.c_str(),
                  "--project",
                  "damaged project file: the project (\"project\"): the \"volume\" of item 2 "
                  "on audio track 1 of \"Cut\" has a keyframe 1 whose \"value\" is no finite "
                  "number"},
        ErrorCase{"PanOfNull", "null-pan.kvproj", kPanOfNull.c_str(), "--project",
                  "damaged project file: the project (\"project\"): the \"pan\" of item 2 on "
                  "audio track 1 of \"Cut\" has a \"value\" that is no finite number"},
        ErrorCase{"KeyframeTimeOfNull", "null-when.kvproj", kKeyframeTimeOfNull.c_str(),
                  "--project",
                  "damaged project file: the project (\"project\"): the \"pan\" of item 2 on "
                  "audio track 1 of \"Cut\" has a keyframe 1 whose \"when\" is no finite "
                  "number"},
        ErrorCase{"LevelBeyondA32BitFloat", "huge-level.kvproj", kLevelBeyondA32BitFloat.c_str(),
                  "--project",
                  "damaged project file: the project (\"project\"): the \"volume\" of item 2 "
                  "on audio track 1 of \"Cut\" has a \"value\" that is no finite number"},
        // A media file's start timecode at more labels a second than a timecode track counts
        // is refused naming the item that plays the file.
        ErrorCase{"MediaStartTimecodeAbove255", "media-timecode.kvproj",
                  "{\"format\": \"kavanta project\", \"version\": 1, \"project\": {\"dict\": {\n"
                  "  \"children\": {\"list\": [{\"dict\": {\"name\": {\"v\": \"Gulls\"},\n"
                  "  \"subtype\": {\"v\": 5},\n"
                  "  \"file\": {\"t\": 12, \"v\": {\"path\": \"gulls.mov\", \"startTimecode\": "
                  "{\"frames\": 0.0, \"timeBase\": 256}}}}}]}}}}\n",
                  "--project",
                  "damaged project file: the project (\"project\"): the clip \"Gulls\" has a media "
                  "file whose start timecode is counted at 256 frames a second; a media file's "
                  "timecode counts 1 to 255 frames a second\n"},
        ErrorCase{"MediaStartTimecodeOfNoFrames", "media-frames.kvproj",
                  "{\"format\": \"kavanta project\", \"version\": 1, \"project\": {\"dict\": {\n"
                  "  \"children\": {\"list\": [{\"dict\": {\"name\": {\"v\": \"Gulls\"},\n"
                  "  \"file\": {\"t\": 12, \"v\": {\"offline\": true, \"name\": \"gulls.mov\", "
                  "\"startTimecode\": {\"frames\": null, \"timeBase\": 25}}}}}]}}}}\n",
                  "--project",
                  "damaged project file: the project (\"project\"): the item \"Gulls\" has a media "
                  "file whose start timecode is no count of frames\n"},
        ErrorCase{"MissingScript", "none.json", "", "--script", "No such file or directory"},
        ErrorCase{"ProjectNumberOutOfRange", "huge.kvproj",
                  R"({"format": "kavanta project", "version": 1,
                      "project": {"t": 0, "dict": {"x": {"t": 4, "v": 1e999}}}})",
                  "--project", "damaged project file: a number out of range at line 2, column 71"},
        ErrorCase{"ProjectNestedTooDeep", "deep.kvproj", kDeepProject.c_str(), "--project",
                  "damaged project file: nested too deep at line 1"},
        ErrorCase{"ScriptNotJson", "user.txt", "press OK", "--script",
                  "not a user script: parse error at line 1, column 1: syntax error"},
        ErrorCase{"ScriptNumberOutOfRange", "huge.json", "{\"alerts\": [1e999]}", "--script",
                  "not a user script: a number out of range at line 1, column 13: 1e999"},
        ErrorCase{"ScriptNestedTooDeep", "deep.json", kDeepScript.c_str(), "--script",
                  "not a user script: nested too deep at line 1"},
        ErrorCase{"ScriptWithUnknownKey", "user.json", R"({"dialog": {}})", "--script",
                  "not a user script: unknown user script key \"dialog\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandLineTest, AnUnreadableProjectIsToldFromAMissingOne) {
  // Permissions do not stop the superuser, so there the file would read and the case cannot be
  // shown.
  if (geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  const std::string path = scratch_ + "/locked.kvproj";
  kvtest::WriteFile(path, kvtest::ReadFile(scratch_ + "/probe.kvproj"));
  // With no permission bits the file exists but cannot be opened, and the error must say "cannot
  // be read: Permission denied", not "No such file or directory".
  fs::permissions(path, fs::perms::none);
  const SplitOutcome o = Run("--root @/root --bundles @/bundles --project " + path);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("kavanta: " + path + ": cannot be read: Permission denied"),
            std::string::npos)
      << o.err;
}

TEST_F(CommandLineTest, BundlesNamingNoFolderIsAnErrorAndMakesNothing) {
  kvtest::WriteFile(scratch_ + "/file", "x");
  // One --bundles path that does not exist and one that is a plain file; both must fail with
  // status 1 before the root folder is made.
  for (const auto& [bundles, reason] : std::vector<std::pair<std::string, std::string>>{
           {scratch_ + "/nothing", "No such file or directory"},
           {scratch_ + "/file", "not a folder"}}) {
    const SplitOutcome o = Run("--root @/root --bundles " + bundles + " --list");
    EXPECT_EQ(o.status, 1) << bundles;
    EXPECT_NE(o.err.find("kavanta: " + bundles + ": " + reason), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(scratch_ + "/root"));
  }
}

// An interrupted copy or install leaves a bundle's code cut short: mapped as it stands, its
// segments would lie past the end of the file and kill the host at every start. It is refused
// by name, as code that is no library is, and the host runs on without it, every time.
TEST_F(CommandLineTest, ABundleWhoseCodeIsCutShortIsRefusedByNameAndTheHostRunsOn) {
  // The probe bundle's code folder, which must hold exactly one file, its library.
  const fs::path code_folder =
      scratch_ + "/bundles/" + fs::path(KV_PROBE_BUNDLE).filename().string() + "/Contents/Linux";
  std::vector<fs::path> code;
  for (const fs::directory_entry& entry : fs::directory_iterator(code_folder)) {
    code.push_back(entry.path());
  }
  ASSERT_EQ(code.size(), 1u);
  // Cuts the library to its first 1000 bytes, as an interrupted copy would leave it.
  fs::resize_file(code[0], 1000);
  // Two starts in a row, to show that the refusal and the normal run repeat on the next start as
  // well.
  for (int start = 0; start < 2; ++start) {
    const SplitOutcome o = Run("--root @/root --bundles @/bundles --project @/probe.kvproj --list");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find(code[0].string() + " is damaged"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("load failed with 1"), std::string::npos) << o.out;
    // Even without the bundle the project still opens and lists its sequence, with status 0.
    EXPECT_NE(o.out.find("sequence \"Sequence 1\""), std::string::npos) << o.out;
  }
}

}  // namespace
