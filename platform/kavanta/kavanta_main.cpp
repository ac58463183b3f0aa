// The kavanta program: the simulated host run from the command line. It
// loads the bundles as the host does, opens a project, selects an item, runs
// menu commands with a scripted user, saves the project where asked, and
// prints what was shown and written. Exit statuses in the help.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/QVCore.h"
#include "platform/bundles/kvbundle.h"
#include "platform/core/kvcore.h"
#include "platform/events/kvevents.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/kvhost.h"
#include "platform/peers/kvpeertable.h"

namespace {

constexpr const char* kProgram = "kavanta";

// The usage and the help name the peers' options (kvpeertable.h) between their two halves.
constexpr const char* kUsageHead =
    "usage: kavanta [--bundles DIR] [--root DIR] [--project FILE]\n"
    "               [--select NAME]... [--browse] [--viewer NAME] [--open NAME] [--busy]\n"
    "               [--command ID|TITLE]... [--script FILE] [--save FILE]\n"
    "               [--fixed-time SECONDS] [--language NAME] [--services-flag] [--list]\n";
constexpr const char* kUsageTail =
    "               [--verbose]\n"
    "       kavanta --help | --version\n";

constexpr const char* kHelpHead =
    "Runs the simulated host: loads the plug-in bundles, opens a project, runs menu\n"
    "commands with a scripted user answering every dialog, and prints what it showed.\n"
    "Options take their value as --option VALUE or --option=VALUE.\n"
    "\n"
    "  --bundles DIR         the folder of plug-in bundles to load (default: the build's\n"
    "                        bundles folder, " KV_DEFAULT_BUNDLE_DIR
    ")\n"
    "  --root DIR            the folder every absolute location of the host resolves\n"
    "                        under, made when missing (default: $KV_ROOT when set, else\n"
    "                        $HOME/.kavanta)\n"
    "  --project FILE        the project file to open\n"
    "  --select NAME         selects the item of that name, in the project or else in the\n"
    "                        import bin (given again: a browser with each named item\n"
    "                        selected, in order); needs --project\n"
    "  --browse              a browser of the project in front, nothing selected\n"
    "  --viewer NAME         a viewer of the named clip or sequence in front\n"
    "  --open NAME           opens the named item as the user does (an effect)\n"
    "  --busy                the host is busy while the commands run\n"
    "  --command ID|TITLE    runs the menu or host command of that id or title; may be\n"
    "                        given again, the commands run in turn until one fails\n"
    "  --script FILE         the user script: the answers of the scripted user to every\n"
    "                        dialog, alert, file dialog and window; described in\n"
    "                        docs/user-script.md\n"
    "  --save FILE           writes the project to FILE (which may be the project file\n"
    "                        itself) once every command succeeded; without it the project\n"
    "                        file is never written, save when a bundle saves it\n"
    "  --no-save             accepted for older scripts: the project is only written where\n"
    "                        --save asks\n"
    "  --fixed-time SECONDS  the clock answers this time (reproducible outputs)\n"
    "  --language NAME       the localization bundles answer first (default: English)\n"
    "  --services-flag       the services flag is set\n"
    "  --list                lists the plug-ins, the commands and the project's items\n";
constexpr const char* kHelpTail =
    "  --verbose             also prints the start-up detail and the host's call traces\n"
    "  --help                prints this help and exits\n"
    "  --version             prints the version and exits\n"
    "\n"
    "A bundle whose code crashed the host while it loaded or started (SIGSEGV, SIGBUS,\n"
    "SIGILL, SIGFPE or SIGABRT; not a start ended by Ctrl-C, a closed pipe or a kill)\n"
    "is passed over at every later start until its code changes; each start says so\n"
    "on standard error (\"kavanta: bundle B is passed over: ...; remove\n"
    "ROOT/starts/crashed.NAME to load it again\"), and a command that needs it names\n"
    "it. Removing that file loads the bundle again at the next start.\n"
    "\n"
    "Exit status:\n"
    "  0  done (a command the user cancelled included)\n"
    "  1  a failure: a file could not be read or written, a command failed or was not\n"
    "     enabled, an item was not found. When a command fails: a command failed when\n"
    "     it answered a failure, or when it showed an error alert and made nothing (no\n"
    "     undo step changed the project): \"kavanta: command N failed: TEXT\" on\n"
    "     standard error names the alert, and --save writes nothing. The rule holds for\n"
    "     menu commands, host commands (\"kavanta: host command \"TITLE\" failed:\n"
    "     TEXT\"; a critical platform alert is an error alert), the commands a\n"
    "     window's script sends, judged once the windows have played (\"command N\n"
    "     failed: window command M: TEXT\"), and the opening of an item (--open) that\n"
    "     showed an error alert and no window (\"kavanta: \"NAME\" failed: TEXT\"). A\n"
    "     command that made its result and showed an error alert for a part of it\n"
    "     (events it could not place, marked in the sequence), or a host command done\n"
    "     after a caution told of something it left out, is done: status 0,\n"
    "     --save writes, and \"kavanta: command N: done with warnings: TEXT\" on\n"
    "     standard error names the alert\n"
    "  2  a usage error\n"
    "  3  the user script could not be played: an action named a control, item or button\n"
    "     the dialog lacks, or an answer did not fit the dialog or alert; the dialog was\n"
    "     cancelled and nothing after it ran\n";

// "[--huvela installed|running|launch-fails]" for each peer that has an option.
std::string PeerUsage() {
  std::string text;
  for (const kv::peers::PeerRow& peer : kv::peers::Peers()) {
    if (peer.option == nullptr) continue;
    text += std::string("               [--") + peer.option;
    if (peer.option_value != nullptr) text += std::string(" ") + peer.option_value;
    text += "]\n";
  }
  return text;
}

std::string UsageText() { return kUsageHead + PeerUsage() + kUsageTail; }

// "  --huvela SETUP        installs ..." for each peer that has an option.
std::string PeerHelp() {
  constexpr std::size_t kHelpColumn = 22;  // where the help of every option starts, less two
  std::string text;
  for (const kv::peers::PeerRow& peer : kv::peers::Peers()) {
    if (peer.option == nullptr) continue;
    std::string option = std::string("--") + peer.option;
    if (peer.option_value != nullptr) option += " SETUP";
    option.resize(std::max(option.size() + 1, kHelpColumn), ' ');
    text += "  " + option + peer.option_help + "\n";
  }
  return text;
}

constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;
constexpr int kStatusScript = 3;

struct Options {
  std::string bundles = KV_DEFAULT_BUNDLE_DIR;
  kv::host::Settings settings;
  std::string project;
  std::vector<std::string> select;  // more than one: a browser with each selected, in order
  bool busy = false;                // the host busy while the commands run
  // The peers the options install under the root before start-up, by their row.
  std::array<std::optional<kv::peers::PeerInstall>, kv::peers::kPeerCount> peers;
  bool browse = false;  // a browser of the project in front, nothing selected
  std::string viewer;   // a clip or sequence viewer of the named item in front
  std::string open;     // an item the user opens that a plug-in opens (an effect)
  std::vector<std::string> commands;
  std::string script;
  std::optional<std::string> save;
  bool list = false;
  bool verbose = false;
};

int Usage(const std::string& why) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, why.c_str(),
               kProgram);
  return kStatusUsage;
}

// An error about a file, as "kavanta: PATH: reason" on standard error.
void FileError(const std::string& path, const std::string& reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: %s\n", kProgram, path.c_str(), reason.c_str());
}

// Any other error, as "kavanta: message".
void Error(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

// A host code with its words from the host's table of error texts: "173 (There is nothing
// to export.)".
std::string CodeText(int32_t code) {
  const char* text = kv::host::ErrorText(code);
  return std::to_string(code) + (text != nullptr ? " (" + std::string(text) + ")" : "");
}

// A whole user script; the reason in *why when it cannot be read.
std::optional<std::string> ReadScript(const std::string& path, std::string* why) {
  constexpr std::size_t kMaxScriptBytes = 16u * 1024u * 1024u;
  std::string text;
  if (const int error = kv::bundles::inputs::ReadRegularFile(path, kMaxScriptBytes, &text)) {
    *why = kv::host::InputFileReason(error, kMaxScriptBytes);
    return std::nullopt;
  }
  return text;
}

// What the program has told of its run so far.
struct ProgramRun {
  // How far the workspace's events and each peer's log lines have been printed.
  std::size_t opened = 0;
  std::array<std::size_t, kv::peers::kPeerCount> peer_printed{};
  // Whether the user script's stop was told.
  bool told_script_stop = false;
};

// Prints what the simulated peers that print their log got since the last call, and the files the
// workspace was asked to open meanwhile (the user-interface lines are printed as they come).
void FlushUi(ProgramRun& run) {
  std::size_t& opened = run.opened;
  std::array<std::size_t, kv::peers::kPeerCount>& peer_printed = run.peer_printed;
  for (std::size_t i = 0; i < kv::peers::kPeerCount; ++i) {
    const kv::peers::PeerRow& peer = kv::peers::Peers()[i];
    if (peer.printed_log == nullptr) continue;
    const std::vector<std::string>& lines = peer.printed_log();
    for (; peer_printed[i] < lines.size(); ++peer_printed[i]) {
      std::printf("  %s\n", lines[peer_printed[i]].c_str());
    }
  }
  const auto& events = kv::events::Log();
  if (opened > events.size()) opened = 0;
  for (; opened < events.size(); ++opened) {
    if (events[opened].rfind("open ", 0) == 0)
      std::printf("  workspace: %s\n", events[opened].c_str());
  }
  std::fflush(stdout);
}

enum LongOnly {
  kBundles = 256,
  kRoot,
  kProject,
  kSelect,
  kBusy,
  kBrowse,
  kViewer,
  kOpen,
  kServicesFlag,
  kCommand,
  kScript,
  kSave,
  kNoSave,
  kFixedTime,
  kLanguage,
  kList,
  kVerbose,
  kVersion,
  kPeerOption,  // the peers' options follow, one per row of the peer table
};

constexpr option kFixedOptions[] = {
    {"bundles", required_argument, nullptr, kBundles},
    {"root", required_argument, nullptr, kRoot},
    {"project", required_argument, nullptr, kProject},
    {"select", required_argument, nullptr, kSelect},
    {"busy", no_argument, nullptr, kBusy},
    {"browse", no_argument, nullptr, kBrowse},
    {"viewer", required_argument, nullptr, kViewer},
    {"open", required_argument, nullptr, kOpen},
    {"services-flag", no_argument, nullptr, kServicesFlag},
    {"command", required_argument, nullptr, kCommand},
    {"script", required_argument, nullptr, kScript},
    {"save", required_argument, nullptr, kSave},
    {"no-save", no_argument, nullptr, kNoSave},
    {"fixed-time", required_argument, nullptr, kFixedTime},
    {"language", required_argument, nullptr, kLanguage},
    {"list", no_argument, nullptr, kList},
    {"verbose", no_argument, nullptr, kVerbose},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
};

// The options above and the peers', ended by the empty row getopt looks for.
std::vector<option> LongOptions() {
  std::vector<option> options(std::begin(kFixedOptions), std::end(kFixedOptions));
  for (std::size_t i = 0; i < kv::peers::kPeerCount; ++i) {
    const kv::peers::PeerRow& peer = kv::peers::Peers()[i];
    if (peer.option == nullptr) continue;
    options.push_back({peer.option, peer.option_value != nullptr ? required_argument : no_argument,
                       nullptr, kPeerOption + static_cast<int>(i)});
  }
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

// Answers 0 to go on, or the exit status; -1 when --help or --version was answered.
int ParseOptions(int argc, char** argv, Options* o) {
  if (argc <= 1) {
    std::fputs(UsageText().c_str(), stderr);
    return kStatusUsage;
  }
  opterr = 0;  // the messages below name the option as the user gave it
  optind = 1;
  int c = 0;
  const std::vector<option> long_options = LongOptions();
  while ((c = getopt_long(argc, argv, ":h", long_options.data(), nullptr)) != -1) {
    const std::string v = optarg != nullptr ? optarg : "";
    if (c >= kPeerOption && c < kPeerOption + static_cast<int>(kv::peers::kPeerCount)) {
      const std::size_t i = static_cast<std::size_t>(c - kPeerOption);
      const kv::peers::PeerRow& peer = kv::peers::Peers()[i];
      if (!(o->peers[i] = peer.parse_option(v))) {
        return Usage(std::string("--") + peer.option + " needs " + peer.option_needs);
      }
      continue;
    }
    switch (c) {
      case kBundles:
        if (v.empty()) return Usage("--bundles needs a folder");
        o->bundles = v;
        break;
      case kRoot:
        if (v.empty()) return Usage("--root needs a folder");
        o->settings.root = v;
        break;
      case kProject:
        if (v.empty()) return Usage("--project needs a file");
        o->project = v;
        break;
      case kSelect:
        if (v.empty()) return Usage("--select needs an item name");
        o->select.push_back(v);
        break;
      case kBusy:
        o->busy = true;
        break;
      case kBrowse:
        o->browse = true;
        break;
      case kViewer:
        if (v.empty()) return Usage("--viewer needs an item name");
        o->viewer = v;
        break;
      case kOpen:
        if (v.empty()) return Usage("--open needs an item name");
        o->open = v;
        break;
      case kServicesFlag:
        o->settings.services_flag = true;
        break;
      case kCommand:
        if (v.empty()) return Usage("--command needs an id or a title");
        o->commands.push_back(v);
        break;
      case kScript:
        if (v.empty()) return Usage("--script needs a file");
        o->script = v;
        break;
      case kSave:
        if (v.empty()) return Usage("--save needs a file");
        o->save = v;
        break;
      case kNoSave:
        o->save.reset();  // the project is written only where --save asks; the last one counts
        break;
      case kFixedTime: {
        char* end = nullptr;
        const double t = std::strtod(v.c_str(), &end);
        if (v.empty() || *end != '\0') return Usage("--fixed-time needs seconds");
        o->settings.fixed_time = t;
        break;
      }
      case kLanguage:
        if (v.empty()) return Usage("--language needs a name");
        o->settings.language = v;
        break;
      case kList:
        o->list = true;
        break;
      case kVerbose:
        o->verbose = true;
        break;
      case 'h':
        std::fputs(UsageText().c_str(), stdout);
        std::fputs("\n", stdout);
        std::fputs(kHelpHead, stdout);
        std::fputs(PeerHelp().c_str(), stdout);
        std::fputs(kHelpTail, stdout);
        return -1;
      case kVersion:
        std::printf("%s %s\n", kProgram, KV_VERSION);
        return -1;
      case ':':
        return Usage(std::string("option ") + argv[optind - 1] + " needs a value");
      default:
        return Usage(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (optind < argc) return Usage(std::string("unexpected argument ") + argv[optind]);
  if (!o->select.empty() && o->project.empty()) return Usage("--select needs --project");
  if (!o->open.empty() && o->project.empty()) return Usage("--open needs --project");
  if (o->browse && o->project.empty()) return Usage("--browse needs --project");
  if (o->browse && !o->select.empty()) return Usage("--browse and --select exclude each other");
  if (!o->viewer.empty() && o->project.empty()) return Usage("--viewer needs --project");
  if (!o->viewer.empty() && (o->browse || !o->select.empty())) {
    return Usage("--viewer, --select and --browse exclude each other");
  }
  if (o->save && o->project.empty()) return Usage("--save needs --project");
  return 0;
}

// Whether the user script met an action it could not play; says so on standard error once.
bool ScriptStopped(ProgramRun& run) {
  const std::optional<kv::host::ScriptFailure>& f = kv::host::FirstScriptFailure();
  if (!f) return false;
  if (!run.told_script_stop) {
    run.told_script_stop = true;
    Error("user script stopped at " + f->where + ": action " + f->action + ": " + f->why);
  }
  return true;
}

// The first window command that failed since `from` of the host's list, as "window command
// N: why"; none when none did.
std::optional<std::string> WindowCommandFailure(std::size_t from) {
  const std::vector<kv::host::FailedWindowCommand>& failed = kv::host::FailedWindowCommands();
  if (failed.size() <= from) return std::nullopt;
  return "window command " + std::to_string(failed[from].command) + ": " + failed[from].why;
}

// Runs everything between start and quit; answers the exit status.
int RunSession(const Options& o, ProgramRun& run) {
  int status = 0;
  for (const std::optional<kv::peers::PeerInstall>& install : o.peers) {
    if (!install) continue;
    const kv::peers::PeerInstallResult r = (*install)(kv::host::RootPath());
    if (o.verbose && !r.detail.empty()) std::printf("%s\n", r.detail.c_str());
    if (!r.failure.empty()) {
      FileError(kv::host::RootPath(), r.failure);
      return kStatusFailed;
    }
  }
  for (const kv::host::BundleReport& r : kv::host::LoadBundles(o.bundles)) {
    if (r.failed_stage.empty()) {
      if (o.verbose) std::printf("bundle %s (%s): started\n", r.path.c_str(), r.identifier.c_str());
    } else {
      std::printf("bundle %s: %s failed with %d\n", r.path.c_str(), r.failed_stage.c_str(), r.code);
      // At every start, not only in the start-up detail: the user loses the bundle's commands
      // until they load it again.
      if (!r.passed_over.empty()) Error("bundle " + r.path + " " + r.passed_over);
    }
  }
  kv::host::SendStartupMessages();
  FlushUi(run);
  if (o.list) {
    for (const std::string& r : kv::host::Registrations()) std::printf("plug-in %s\n", r.c_str());
    for (const kv::host::CommandInfo& c : kv::host::Commands()) {
      if (c.hidden && !o.verbose) continue;
      std::string menus;
      for (const int32_t m : c.menus) menus += " menu " + std::to_string(m);
      std::printf("command %d \"%s\" [%s]%s%s\n", c.id, c.title.c_str(), c.group.c_str(),
                  c.hidden ? " hidden" : "", menus.c_str());
    }
    for (const std::string& t : kv::host::HostCommandTitles()) {
      std::printf("host command \"%s\"\n", t.c_str());
    }
  }
  if (!o.script.empty()) {
    std::string why;
    const std::optional<std::string> text = ReadScript(o.script, &why);
    if (!text) {
      FileError(o.script, why);
      return kStatusFailed;
    }
    if (kv::host::LoadUserScript(*text, &why) != 0) {
      FileError(o.script, "not a user script: " + why);
      return kStatusFailed;
    }
  }
  QVDictInt* project = nullptr;
  if (!o.project.empty()) {
    std::string why;
    if (kv::host::OpenProject(o.project, &project, &why) != 0) {
      FileError(o.project, why);
      return kStatusFailed;
    }
    std::printf("opened project %s\n", o.project.c_str());
  }
  if (!o.select.empty()) {
    std::vector<QVDictInt*> items;
    for (const std::string& name : o.select) {
      QVDictInt* item = kv::host::FindProjectItem(project, name);
      if (item == nullptr) {
        FileError(o.project, "no item named \"" + name + "\"");
        for (QVDictInt* found : items) QVMemoryPtrRelease(found);
        QVMemoryPtrRelease(project);
        return kStatusFailed;
      }
      items.push_back(item);
    }
    kv::host::SelectItems(project, items);
    for (QVDictInt* item : items) QVMemoryPtrRelease(item);
    for (const std::string& name : o.select) std::printf("selected \"%s\"\n", name.c_str());
    FlushUi(run);
  }
  if (o.busy) kv::host::SetBusy(true);
  if (!o.viewer.empty()) {
    QVDictInt* item = kv::host::FindProjectItem(project, o.viewer);
    const int32_t err = item == nullptr ? kQVErrAbsent : kv::host::ShowInViewer(item);
    QVMemoryPtrRelease(item);
    if (err != 0) {
      FileError(o.project, "no clip or sequence named \"" + o.viewer + "\" to view");
      QVMemoryPtrRelease(project);
      return kStatusFailed;
    }
    std::printf("viewing \"%s\"\n", o.viewer.c_str());
    FlushUi(run);
  }
  if (o.browse) {
    kv::host::SelectItem(project, nullptr);
    std::printf("browsing the project\n");
    FlushUi(run);
  }
  if (!o.open.empty()) {
    QVDictInt* item = kv::host::FindProjectItem(project, o.open);
    std::string open_failure;
    const int32_t answer = item == nullptr ? kQVErrAbsent : kv::host::OpenItem(item, &open_failure);
    QVMemoryPtrRelease(item);
    FlushUi(run);
    const std::size_t window_failures = kv::host::FailedWindowCommands().size();
    kv::host::PlayWindowScripts();
    FlushUi(run);
    if (answer != 0) {
      Error("cannot open \"" + o.open + "\": error " + CodeText(answer));
      QVMemoryPtrRelease(project);
      return ScriptStopped(run) ? kStatusScript : kStatusFailed;
    }
    if (!open_failure.empty()) {
      Error("\"" + o.open + "\" failed: " + open_failure);
      QVMemoryPtrRelease(project);
      return ScriptStopped(run) ? kStatusScript : kStatusFailed;
    }
    std::printf("opened \"%s\"\n", o.open.c_str());
    if (const std::optional<std::string> why = WindowCommandFailure(window_failures)) {
      Error("\"" + o.open + "\" failed: " + *why);
      QVMemoryPtrRelease(project);
      return ScriptStopped(run) ? kStatusScript : kStatusFailed;
    }
  }
  for (const std::string& c : o.commands) {
    if (const std::optional<kv::host::HostCommandResult> h = kv::host::RunHostCommand(c)) {
      FlushUi(run);
      for (const std::string& line : h->lines) std::printf("  %s\n", line.c_str());
      FlushUi(run);
      if (ScriptStopped(run)) {
        status = kStatusScript;
        break;
      }
      const std::string command = "host command \"" + c + "\"";
      if (h->outcome == kv::host::CommandOutcome::kFailed) {
        Error(command + " failed: " + h->why);
        status = kStatusFailed;
        break;
      }
      std::printf("%s: %s\n", command.c_str(),
                  h->outcome == kv::host::CommandOutcome::kCancelled ? "cancelled" : "done");
      if (h->outcome == kv::host::CommandOutcome::kDoneWithWarnings) {
        Error(command + ": done with warnings: " + h->error_alert);
      }
      continue;
    }
    const std::optional<int32_t> id = kv::host::FindCommand(c);
    if (!id) {
      Error("no menu command \"" + c + "\"" + kv::host::PassedOverHolding(c));
      status = kStatusFailed;
      break;
    }
    const kv::host::CommandResult r = kv::host::RunCommand(*id);
    FlushUi(run);
    // The windows the command showed play their part of the user script; the run's status is
    // taken once they have, so that their commands count too.
    const std::size_t window_failures = kv::host::FailedWindowCommands().size();
    kv::host::PlayWindowScripts();
    FlushUi(run);
    if (ScriptStopped(run)) {
      status = kStatusScript;
      break;
    }
    if (!r.enabled) {
      Error("command " + std::to_string(*id) + " is not enabled");
      status = kStatusFailed;
      break;
    }
    const std::string command = "command " + std::to_string(*id);
    // The command's own failure first, then one of a command its windows sent.
    const std::optional<std::string> window_failure = WindowCommandFailure(window_failures);
    if (window_failure && r.outcome != kv::host::CommandOutcome::kFailed) {
      Error(command + " failed: " + *window_failure);
      status = kStatusFailed;
      break;
    }
    if (r.outcome == kv::host::CommandOutcome::kCancelled) {
      std::printf("%s: cancelled\n", command.c_str());
    } else if (r.outcome == kv::host::CommandOutcome::kFailed) {
      // The words of the alert the command showed itself, else its code with the host's words.
      const char* code_text = kv::host::ErrorText(r.answer);
      const bool own_words = r.own_alert && !r.error_alert.empty() &&
                             (code_text == nullptr || r.error_alert != code_text);
      Error(command +
            (own_words ? " failed: " + r.error_alert : " failed with " + CodeText(r.answer)));
      status = kStatusFailed;
      break;
    } else {
      std::printf("%s: done\n", command.c_str());
      // Made, with a part that failed (events left out, marked in the sequence): a script can
      // tell it from a clean run on standard error.
      if (r.outcome == kv::host::CommandOutcome::kDoneWithWarnings) {
        Error(command + ": done with warnings: " + r.error_alert);
      }
    }
  }
  if (status == 0 && ScriptStopped(run)) status = kStatusScript;
  // What the project holds and the commands left: the project's items, then
  // those of the default import bin (where an import goes without a browser
  // in front).
  if (o.list && (project != nullptr || !o.commands.empty())) {
    if (project != nullptr) {
      for (const std::string& line : kv::host::DescribeItems(project)) {
        std::printf("item %s\n", line.c_str());
      }
    }
    for (const std::string& line : kv::host::DescribeItems(nullptr)) {
      std::printf("import bin %s\n", line.c_str());
    }
  }
  for (const std::string& unused : kv::host::UnusedScriptAnswers()) {
    FileError(o.script.empty() ? "user script" : o.script, "not used: " + unused);
  }
  // The files this run made for the project that only its unsaved changes name (a recorder
  // import's copies) go with a project it does not save, and are named.
  const auto unsaved_files = [project] {
    std::string named;
    for (const std::string& path : kv::host::RemoveUnsavedFiles(project)) {
      named += (named.empty() ? "; removed the files this run made for it: " : ", ") + path;
    }
    return named;
  };
  if (project != nullptr && o.save) {
    if (status != 0) {
      FileError(*o.save, "not saved: the run failed" + unsaved_files());
    } else {
      std::string why;
      bool refused = false;
      if (const int32_t err = kv::host::SaveProject(project, *o.save, &why, &refused)) {
        // A refusal is no failure of the disk: its words alone say why.
        FileError(*o.save,
                  "cannot save the project: " +
                      (refused ? why : "error " + CodeText(err) + (why.empty() ? "" : ": " + why)) +
                      unsaved_files());
        status = kStatusFailed;
      } else {
        std::printf("wrote %s\n", o.save->c_str());
      }
    }
  }
  QVMemoryPtrRelease(project);
  if (o.verbose) std::printf("undo steps: %zu\n", kv::host::UndoStepCount());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Every line reaches a pipe when printed: a long command shows how far it is as it goes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A run stopped by the user (Ctrl-C) or the system leaves no file half made behind.
  kv::files::RemoveHeldFilesOnSignals();
  Options o;
  if (const int parsed = ParseOptions(argc, argv, &o)) return parsed < 0 ? 0 : parsed;
  // Checked before the host starts, so that a wrong folder leaves nothing made behind.
  std::error_code ec;
  if (!std::filesystem::exists(o.bundles, ec)) {
    FileError(o.bundles, "No such file or directory (--bundles names no folder)");
    return kStatusFailed;
  }
  if (!std::filesystem::is_directory(o.bundles, ec)) {
    FileError(o.bundles, "not a folder (--bundles names a folder of bundles)");
    return kStatusFailed;
  }
  kv::core::SetDebugEcho(o.verbose);
  kv::host::SetVerbose(o.verbose);
  kv::host::AttachConsole(stdout, STDERR_FILENO);
  kv::host::StartFailure failure;
  if (const int32_t err = kv::host::Start(o.settings, &failure)) {
    // The folder or file at fault and the system's reason, as a failed save names them.
    const std::string text = "the host could not start: error " + CodeText(err);
    if (failure.path.empty()) {
      Error(text);
    } else {
      FileError(failure.path, text + (failure.reason.empty() ? "" : ": " + failure.reason));
    }
    return kStatusFailed;
  }
  if (o.verbose) std::printf("root %s\n", kv::host::RootPath().c_str());
  ProgramRun run;
  int status = RunSession(o, run);
  std::string prefs_why;
  const int32_t prefs = kv::host::Quit(&prefs_why);
  FlushUi(run);
  if (prefs == 0) {
    if (o.verbose) std::printf("wrote %s\n", kv::host::PreferencesPath().c_str());
  } else {
    FileError(kv::host::PreferencesPath(), "cannot write the preferences: error " +
                                               CodeText(prefs) +
                                               (prefs_why.empty() ? "" : ": " + prefs_why));
    if (status == 0) status = kStatusFailed;
  }
  const std::size_t live = kv::core::LiveBlocks();
  if (live != 0) {
    Error(std::to_string(live) + " host block(s) still live at exit");
    if (status == 0) status = kStatusFailed;
  }
  return status;
}
