// The kavanta program: the simulated host run from the command line. It
// loads the bundles as the host does, opens a project, selects an item, runs
// menu commands with a scripted user, saves the project, and prints what was
// shown and written. Exit status: 0 done (a cancelled command included),
// 1 a failure, 2 a usage error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/QVCore.h"
#include "platform/core/kvcore.h"
#include "platform/events/kvevents.h"
#include "platform/kavanta/kvhost.h"
#include "platform/peers/kvhuvela.h"
#include "platform/peers/kvsonavel.h"
#include "platform/peers/kvzephron.h"

namespace {

constexpr const char* kUsage =
    "usage: kavanta [--bundles DIR] [--root DIR] [--project FILE]\n"
    "               [--select NAME... | --browse | --viewer NAME] [--open NAME] [--busy]\n"
    "               [--command ID|TITLE]... [--script FILE] [--save FILE | --no-save]\n"
    "               [--fixed-time SECONDS] [--language NAME] [--services-flag] [--list]\n"
    "               [--sonavel none|whole|lacking-media[,frameworks|,no-application]]\n"
    "               [--huvela installed|running|launch-fails]\n"
    "               [--zephron] [--verbose]\n";

struct Options {
  std::string bundles = KV_DEFAULT_BUNDLE_DIR;
  kv::host::Settings settings;
  std::string project;
  std::vector<std::string> select;  // more than one: a browser with each selected, in order
  bool busy = false;                // the host busy while the commands run
  std::optional<kv::peers::SonavelSetup> sonavel;  // installed under the root before start-up
  std::optional<kv::peers::HuvelaScript> huvela;   // likewise
  bool zephron = false;                            // the compositor installed under the root
  bool browse = false;  // a browser of the project in front, nothing selected
  std::string viewer;   // a clip or sequence viewer of the named item in front
  std::string open;     // an item the user opens that a plug-in opens (an effect)
  std::vector<std::string> commands;
  std::string script;
  std::string save;
  bool no_save = false;
  bool list = false;
  bool verbose = false;
};

int Usage(const std::string& why) {
  std::fprintf(stderr, "kavanta: %s\n%s", why.c_str(), kUsage);
  return 2;
}

std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Prints what the simulated grading application got since the last call, and the files the
// workspace was asked to open meanwhile (the user-interface lines are printed as they come).
void FlushUi() {
  static std::size_t peer_printed = 0;
  static std::size_t opened = 0;
  const auto& peer = kv::peers::HuvelaLog();
  for (; peer_printed < peer.size(); ++peer_printed) {
    std::printf("  %s\n", peer[peer_printed].c_str());
  }
  const auto& events = kv::events::Log();
  if (opened > events.size()) opened = 0;
  for (; opened < events.size(); ++opened) {
    if (events[opened].rfind("open ", 0) == 0)
      std::printf("  workspace: %s\n", events[opened].c_str());
  }
  std::fflush(stdout);
}

int ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--bundles") {
      if (!value(&o->bundles)) return Usage("--bundles needs a folder");
    } else if (a == "--root") {
      if (!value(&o->settings.root)) return Usage("--root needs a folder");
    } else if (a == "--project") {
      if (!value(&o->project)) return Usage("--project needs a file");
    } else if (a == "--select") {
      if (!value(&v)) return Usage("--select needs an item name");
      o->select.push_back(v);
    } else if (a == "--huvela") {
      if (!value(&v) || !(o->huvela = kv::peers::ParseHuvelaSetup(v))) {
        return Usage("--huvela needs installed, running or launch-fails");
      }
    } else if (a == "--sonavel") {
      if (!value(&v) || !(o->sonavel = kv::peers::ParseSonavelSetup(v))) {
        return Usage("--sonavel needs none, whole or lacking-media");
      }
    } else if (a == "--zephron") {
      o->zephron = true;
    } else if (a == "--busy") {
      o->busy = true;
    } else if (a == "--browse") {
      o->browse = true;
    } else if (a == "--viewer") {
      if (!value(&o->viewer)) return Usage("--viewer needs an item name");
    } else if (a == "--open") {
      if (!value(&o->open)) return Usage("--open needs an item name");
    } else if (a == "--services-flag") {
      o->settings.services_flag = true;
    } else if (a == "--command") {
      if (!value(&v)) return Usage("--command needs an id or a title");
      o->commands.push_back(v);
    } else if (a == "--script") {
      if (!value(&o->script)) return Usage("--script needs a file");
    } else if (a == "--save") {
      if (!value(&o->save)) return Usage("--save needs a file");
    } else if (a == "--no-save") {
      o->no_save = true;
    } else if (a == "--fixed-time") {
      if (!value(&v)) return Usage("--fixed-time needs seconds");
      char* end = nullptr;
      const double t = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0') return Usage("--fixed-time needs seconds");
      o->settings.fixed_time = t;
    } else if (a == "--language") {
      if (!value(&o->settings.language)) return Usage("--language needs a name");
    } else if (a == "--list") {
      o->list = true;
    } else if (a == "--verbose") {
      o->verbose = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      return Usage("unknown argument " + a);
    }
  }
  if (!o->select.empty() && o->project.empty()) return Usage("--select needs --project");
  if (!o->open.empty() && o->project.empty()) return Usage("--open needs --project");
  if (o->browse && o->project.empty()) return Usage("--browse needs --project");
  if (o->browse && !o->select.empty()) return Usage("--browse and --select exclude each other");
  if (!o->viewer.empty() && o->project.empty()) return Usage("--viewer needs --project");
  if (!o->viewer.empty() && (o->browse || !o->select.empty())) {
    return Usage("--viewer, --select and --browse exclude each other");
  }
  return 0;
}

// Runs everything between start and quit; answers the exit status.
int RunSession(const Options& o) {
  int status = 0;
  if (o.sonavel) {
    const std::string bundle = kv::peers::InstallSonavel(kv::host::RootPath(), *o.sonavel);
    if (o.verbose)
      std::printf("Sonavel integration: %s\n", bundle.empty() ? "none" : bundle.c_str());
  }
  if (o.huvela) {
    const std::string app = kv::peers::InstallHuvela(kv::host::RootPath(), *o.huvela);
    if (o.verbose) std::printf("Huvela: %s\n", app.empty() ? "none" : app.c_str());
  }
  if (o.zephron && !kv::peers::InstallZephron(kv::host::RootPath())) {
    std::printf("cannot install Zephron under %s\n", kv::host::RootPath().c_str());
    return 1;
  }
  for (const kv::host::BundleReport& r : kv::host::LoadBundles(o.bundles)) {
    if (r.failed_stage.empty()) {
      if (o.verbose) std::printf("bundle %s (%s): started\n", r.path.c_str(), r.identifier.c_str());
    } else {
      std::printf("bundle %s: %s failed with %d\n", r.path.c_str(), r.failed_stage.c_str(), r.code);
    }
  }
  kv::host::SendStartupMessages();
  FlushUi();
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
    const std::optional<std::string> text = ReadText(o.script);
    std::string error;
    if (!text) {
      std::printf("cannot read user script %s\n", o.script.c_str());
      return 1;
    }
    if (kv::host::LoadUserScript(*text, &error) != 0) {
      std::printf("user script %s: %s\n", o.script.c_str(), error.c_str());
      return 1;
    }
  }
  QVDictInt* project = nullptr;
  if (!o.project.empty()) {
    const int32_t err = kv::host::OpenProject(o.project, &project);
    if (err != 0) {
      std::printf("cannot open project %s (error %d)\n", o.project.c_str(), err);
      return 1;
    }
    std::printf("opened project %s\n", o.project.c_str());
  }
  if (!o.select.empty()) {
    std::vector<QVDictInt*> items;
    for (const std::string& name : o.select) {
      QVDictInt* item = kv::host::FindItemByName(project, name);
      if (item == nullptr) {
        std::printf("no item named \"%s\" in the project\n", name.c_str());
        for (QVDictInt* found : items) QVMemoryPtrRelease(found);
        QVMemoryPtrRelease(project);
        return 1;
      }
      items.push_back(item);
    }
    kv::host::SelectItems(project, items);
    for (QVDictInt* item : items) QVMemoryPtrRelease(item);
    for (const std::string& name : o.select) std::printf("selected \"%s\"\n", name.c_str());
    FlushUi();
  }
  if (o.busy) kv::host::SetBusy(true);
  if (!o.viewer.empty()) {
    QVDictInt* item = kv::host::FindItemByName(project, o.viewer);
    const int32_t err = item == nullptr ? kQVErrAbsent : kv::host::ShowInViewer(item);
    QVMemoryPtrRelease(item);
    if (err != 0) {
      std::printf("no clip or sequence named \"%s\" to view\n", o.viewer.c_str());
      QVMemoryPtrRelease(project);
      return 1;
    }
    std::printf("viewing \"%s\"\n", o.viewer.c_str());
    FlushUi();
  }
  if (o.browse) {
    kv::host::SelectItem(project, nullptr);
    std::printf("browsing the project\n");
    FlushUi();
  }
  if (!o.open.empty()) {
    QVDictInt* item = kv::host::FindItemByName(project, o.open);
    const int32_t answer = item == nullptr ? kQVErrAbsent : kv::host::OpenItem(item);
    QVMemoryPtrRelease(item);
    FlushUi();
    kv::host::PlayWindowScripts();
    FlushUi();
    if (answer != 0) {
      std::printf("cannot open \"%s\" (%d)\n", o.open.c_str(), answer);
      QVMemoryPtrRelease(project);
      return 1;
    }
    std::printf("opened \"%s\"\n", o.open.c_str());
  }
  for (const std::string& c : o.commands) {
    if (const std::optional<std::vector<std::string>> lines = kv::host::RunHostCommand(c)) {
      FlushUi();
      for (const std::string& line : *lines) std::printf("  %s\n", line.c_str());
      FlushUi();
      std::printf("host command \"%s\": done\n", c.c_str());
      continue;
    }
    const std::optional<int32_t> id = kv::host::FindCommand(c);
    if (!id) {
      std::printf("no menu command \"%s\"\n", c.c_str());
      status = 1;
      break;
    }
    const kv::host::CommandResult r = kv::host::RunCommand(*id);
    FlushUi();
    // The windows the command showed play their part of the user script.
    kv::host::PlayWindowScripts();
    FlushUi();
    if (!r.enabled) {
      std::printf("command %d is not enabled\n", *id);
      status = 1;
      break;
    }
    if (r.answer == 54) {
      std::printf("command %d: cancelled\n", *id);
    } else if (r.answer != 0) {
      std::printf("command %d failed with %d\n", *id, r.answer);
      status = 1;
      break;
    } else {
      std::printf("command %d: done\n", *id);
    }
  }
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
  if (project != nullptr && !o.no_save) {
    const std::string path = o.save.empty() ? o.project : o.save;
    const int32_t err = kv::host::SaveProject(project, path);
    if (err != 0) {
      std::printf("cannot save project %s (error %d)\n", path.c_str(), err);
      status = 1;
    } else {
      std::printf("wrote %s\n", path.c_str());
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
  Options o;
  if (const int bad = ParseOptions(argc, argv, &o)) return bad;
  kv::core::SetDebugEcho(o.verbose);
  kv::host::SetVerbose(o.verbose);
  kv::host::AttachConsole(stdout, STDERR_FILENO);
  if (const int32_t err = kv::host::Start(o.settings)) {
    std::printf("kavanta: the host could not start (error %d)\n", err);
    return 1;
  }
  if (o.verbose) std::printf("root %s\n", kv::host::RootPath().c_str());
  int status = RunSession(o);
  const int32_t prefs = kv::host::Quit();
  FlushUi();
  if (prefs == 0) {
    if (o.verbose) std::printf("wrote %s\n", kv::host::PreferencesPath().c_str());
  } else {
    std::printf("cannot write preferences %s (error %d)\n", kv::host::PreferencesPath().c_str(),
                prefs);
    status = 1;
  }
  const std::size_t live = kv::core::LiveBlocks();
  if (live != 0) {
    std::printf("%zu host block(s) still live at exit\n", live);
    status = 1;
  }
  return status;
}
