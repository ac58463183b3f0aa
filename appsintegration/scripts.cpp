// The audio-application scripts: the scripts submenu, the controller that hands a script text
// to the platform's script runner, the media files of a selection, and the run of a script
// command on the selection.
#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <set>
#include <string_view>

#include "appsintegration/quenlow_private.h"
#include "appsintegration/svexport.h"
#include "platform/scripts/kvscripts.h"

std::vector<std::string>* gRenderFilesMade = nullptr;

namespace {

using kv::events::FourCC;

constexpr kv::events::OSType kRebuildClass = FourCC("PELL");
constexpr kv::events::OSType kRebuildId = FourCC("SDdC");
constexpr const char* kBundleExtension = ".app";
constexpr const char* kRenderName = "render.mov";
constexpr const char* kProjectExtension = ".svap";
// Neither a browser nor a timeline is in front.
constexpr int32_t kNoFrontWindow = 67;
constexpr int32_t kStringNoMedia = 8023;
constexpr int32_t kStringConvertQuestion = 8027;
constexpr int32_t kAlertNote = 1;
constexpr int32_t kAlertThreeButtons = 8;
constexpr int32_t kAnswerCancel = 2;
constexpr int32_t kAnswerConvert = 3;
// The late start-up's answer when a script bundle has no name.
constexpr int32_t kScriptWithoutName = 2;

int32_t RebuildHandler(const kv::events::Event* event, kv::events::Event* reply, intptr_t refcon) {
  try {
    return reinterpret_cast<QVSVExportController*>(refcon)->handleScriptRebuild(event, reply);
  } catch (const std::exception& e) {
    QVCoreDebugText(0, "Uncaught Exception in Quenlow: %s", e.what());
  }
  return kv::events::kErrAEEventNotHandled;
}

// A path may go into a string literal of the script text when no character of it can end a
// line; inside the literal "\" and '"' are escaped.
bool FitsOneLine(std::string_view path) {
  return path.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

std::string Literal(std::string_view path) {
  std::string out = "\"";
  for (const char c : path) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The render file of an audio file project: "render.mov" in a folder named "*.svap".
bool IsProjectRender(const std::filesystem::path& path) {
  if (path.filename() != kRenderName) return false;
  const std::string folder = path.parent_path().filename().string();
  const std::size_t n = std::string_view(kProjectExtension).size();
  return folder.size() > n && SameIgnoringCase(folder.substr(folder.size() - n), kProjectExtension);
}

void DefineScriptCommand(int32_t id) {
  QVMenuAddCommand(id, kStringScriptTitle, kQVMenuCommandHidden, gFile, 1, "tools", QuenlowEntry,
                   reinterpret_cast<void*>(static_cast<intptr_t>(id)));
}

// The script bundles below one folder, in the order of their paths.
void FindBundles(const std::string& folder, std::vector<std::string>* found) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  std::vector<std::string> here;
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    const std::string name = it->path().filename().string();
    if (name.size() >= std::string_view(kBundleExtension).size() &&
        name.ends_with(kBundleExtension) && std::filesystem::is_directory(path, ec)) {
      here.push_back(path);
    }
  }
  std::sort(here.begin(), here.end());
  found->insert(found->end(), here.begin(), here.end());
}

// The number of scripts the submenu lists.
std::size_t ListedScripts() {
  return std::min(gPELLScripts.size(), static_cast<std::size_t>(kScriptCommandCount));
}

// The script a command runs: the previous one for 11606, a listed one for 11607 and on; none
// for a command without a script.
std::optional<std::string> ScriptOfCommand(int32_t command) {
  if (command == kCommandPreviousScript) {
    std::string path = CopyPreviousScriptPath();
    if (path.empty()) return std::nullopt;
    return path;
  }
  const int64_t index = static_cast<int64_t>(command) - kCommandFirstScript;
  if (index < 0 || static_cast<std::size_t>(index) >= ListedScripts()) return std::nullopt;
  return gPELLScripts[static_cast<std::size_t>(index)];
}

// Asks whether media that are not audio file project renders are converted first. 0 to go on
// with the paths (replaced by the render files made when converted), or the failure.
int32_t OfferConversion(std::vector<std::string>* paths) {
  if (const int32_t err = QVUndoBegin(nullptr, 1, 0)) return err;
  int32_t result = kQVNoErr;
  const int32_t answer =
      QVAlertShowResource(0, kAlertThreeButtons, 0, kStringConvertQuestion, gFile);
  if (answer == kAnswerCancel) {
    result = kQVErrCancelled;
  } else if (answer == kAnswerConvert) {
    std::vector<std::string> made;
    gRenderFilesMade = &made;
    result = SendSelectionToAudioFileProjects(false, false);
    gRenderFilesMade = nullptr;
    // The script runs on the projects just made, not on the media they came from.
    const std::set<std::string> distinct(made.begin(), made.end());
    paths->assign(distinct.begin(), distinct.end());
  }
  QVUndoEnd(nullptr, result == kQVNoErr ? 1 : 0);
  return result;
}

// The text of the string, its %00s and %01s given; the fallback when the string is missing.
std::string Formatted(int32_t stringId, const std::string& first, const std::string& second,
                      const std::string& fallback) {
  QVRef<char> format(QVResourceGetString(stringId, gFile));
  QVRef<char> text(format ? QVStringFormat(0, format.get(), first.c_str(), second.c_str(), 0)
                          : nullptr);
  return text ? std::string(text.get()) : fallback;
}

// Answers as RunScriptOnSelection does; when no script was run for a reason the host's error
// list cannot give (the runner could not start, no path could go into the script text),
// *failure receives the words of the error alert that says so.
int32_t RunScript(int32_t command, std::string* failure) {
  const std::optional<std::string> script = ScriptOfCommand(command);
  if (!script) return kQVNotHandled;
  QVRef<QVDictInt> selection;
  QVRef<QVDictInt> sequence;
  QVRef<QVListRecord> items;
  if (IsBrowserFront()) {
    selection.reset(QVSelectionGet(0, 1, 1));
    if (!selection) return kQVErrBadArgument;
  } else if (QVDictInt* shown = nullptr; IsTimelineFront(&shown, true)) {
    sequence.reset(shown);
    items.reset(QVClipGetSelectedItems(sequence.get(), 0, 0xC0000000, 3, 0, 2));
    if (!items || QVListGetCount(items.get()) == 0) return kQVErrCancelled;
  } else {
    return kNoFrontWindow;
  }
  bool foreign = false;
  std::vector<std::string> paths =
      CollectMediaFilePaths(selection.get(), sequence.get(), items.get(), &foreign);
  if (foreign) {
    if (const int32_t err = OfferConversion(&paths)) return err;
  }
  if (paths.empty()) {
    QVAlertShowResource(0, kAlertNote, 0, kStringNoMedia, gFile);
    return kQVNoErr;
  }
  // A path holding a line break cannot go into the script text: without the script's own
  // path, or without a single file, the script never runs.
  const auto leftOut = static_cast<std::size_t>(std::count_if(
      paths.begin(), paths.end(), [](const std::string& p) { return !FitsOneLine(p); }));
  if (!FitsOneLine(*script) || leftOut == paths.size()) {
    *failure = Formatted(kStringScriptNotRun, *script, "", "\"" + *script + "\": not run");
    return kQVErrGeneral;
  }
  if (gSVExportController == nullptr) return kQVNoErr;
  std::string why;
  if (const int32_t err = gSVExportController->runSVScript(*script, paths, &why)) {
    const std::string runner = kv::scripts::ScriptRunnerPath();
    *failure = Formatted(kStringRunnerCannotStart, runner, why, "\"" + runner + "\": " + why);
    return err;
  }
  if (leftOut > 0) {
    const std::string count = std::to_string(leftOut);
    const std::string text =
        Formatted(kStringFilesLeftOut, count, "", count + " media files left out");
    QVAlertShow(0, kAlertNote, nullptr, text.c_str());
  }
  return kQVNoErr;
}

// Each file record of the list, made ready, in order until one fails; only files count.
void AddPaths(QVDictInt* files, std::set<std::string>* paths, bool* foreign) {
  int32_t count = 0;
  if (files == nullptr || QVDictCountAtPath(files, 0, &count, 0) != kQVNoErr) return;
  for (int32_t i = 1; i <= count; ++i) {
    QVRef<QVFileRec> record;
    QVFileSpec spec{};
    if (QVDictGetValueAtPath(files, reinterpret_cast<void**>(record.out()), kQVTypeBlock, i, 0) !=
            kQVNoErr ||
        QVFileRecMakeReady(record.get()) != kQVNoErr ||
        QVFileRecGetFileSpec(record.get(), &spec) != kQVNoErr) {
      return;
    }
    if (spec.kind != kQVFileSpecFile) continue;
    const std::string path = PathFromFileSpec(&spec);
    if (path.empty()) continue;
    paths->insert(path);
    if (foreign != nullptr && !*foreign && !IsProjectRender(path)) *foreign = true;
  }
}

}  // namespace

QVSVExportController::QVSVExportController() {
  kv::events::InstallEventHandler(kRebuildClass, kRebuildId, RebuildHandler,
                                  reinterpret_cast<intptr_t>(this), false);
}

QVSVExportController::~QVSVExportController() {
  kv::events::RemoveEventHandler(kRebuildClass, kRebuildId);
  ReapRunners();
}

void QVSVExportController::ReapRunners() {
  std::erase_if(runners_, [](pid_t pid) { return kv::scripts::ReapTask(pid); });
}

int32_t QVSVExportController::runScript(const std::string& text, std::string* why) {
  ReapRunners();
  std::string error;
  const std::optional<pid_t> pid =
      kv::scripts::StartTask(kv::scripts::ScriptRunnerPath(), {"-e", text}, &error);
  if (!pid) {
    QVCoreDebugText(1, "Quenlow: the script runner cannot start: %s", error.c_str());
    if (why != nullptr) *why = error.empty() ? "no reason given" : error;
    return kQVErrGeneral;
  }
  runners_.push_back(*pid);
  return kQVNoErr;
}

int32_t QVSVExportController::runSVScript(const std::string& script,
                                          const std::vector<std::string>& files, std::string* why) {
  const std::optional<std::string> text = SVScriptText(script, files);
  return text ? runScript(*text, why) : kQVNoErr;
}

int32_t QVSVExportController::handleScriptRebuild(const kv::events::Event*, kv::events::Event*) {
  // The commands of the entries listed go with their submenu items; they are defined again so
  // that every script command stays defined, whatever the new list holds.
  const auto listed = static_cast<int32_t>(ListedScripts());
  for (int32_t i = 0; i < listed; ++i) {
    QVMenuRemoveCommand(kCommandFirstScript + i);
    DefineScriptCommand(kCommandFirstScript + i);
  }
  BuildScriptsMenu();
  return kv::events::kNoErr;
}

std::optional<std::string> SVScriptText(const std::string& script,
                                        const std::vector<std::string>& files) {
  if (!FitsOneLine(script)) {
    QVCoreDebugTextLine(1, "Quenlow: a script bundle path holds a line break; it is not run");
    return std::nullopt;
  }
  std::string list;
  for (const std::string& file : files) {
    if (!FitsOneLine(file)) {
      QVCoreDebugTextLine(1, "Quenlow: a media file path holds a line break; it is left out");
      continue;
    }
    if (!list.empty()) list += ", ";
    list += "POSIX file " + Literal(file);
  }
  if (list.empty()) return std::nullopt;
  return "set thisScript to load script POSIX file " + Literal(script) + "\nset theList to { " +
         list + " }\ntell thisScript\nloadFiles(theList)\nend tell\n";
}

int32_t BuildScriptsMenu() {
  std::vector<std::string> found;
  for (const std::string& folder : kv::scripts::SonavelScriptFolders()) {
    FindBundles(folder, &found);
  }
  gPELLScripts = std::move(found);
  const auto listed = static_cast<int32_t>(ListedScripts());
  for (int32_t i = 0; i < listed; ++i) {
    const std::string name =
        std::filesystem::path(gPELLScripts[static_cast<std::size_t>(i)]).filename().string();
    std::string title = name.substr(0, name.size() - std::string_view(kBundleExtension).size());
    if (title.empty()) return kScriptWithoutName;
    // A leading hyphen would make the host draw a separator.
    if (title.front() == '-') title.insert(0, " ");
    QVRef<char> text(QVStringCreate(0, title.c_str()));
    QVMenuAppendSubmenuItem(gPELLScriptsMenu, kCommandScriptsMenu, text.get(),
                            kCommandFirstScript + i);
  }
  return kQVNoErr;
}

std::vector<std::string> CollectMediaFilePaths(QVDictInt* selection, QVDictInt* sequence,
                                               QVListRecord* items, bool* foreign) {
  if (foreign != nullptr) *foreign = false;
  QVDictInt* list = nullptr;
  int32_t err = kQVNoErr;
  if (selection != nullptr) {
    QVRef<QVDictInt> children;
    int32_t count = 0;
    QVDictGetValueAtPath(selection, children.out(), kQVTypeDict, "children", 0);
    if (children) QVDictCountAtPath(children.get(), 0, &count, 0);
    for (int32_t i = 1; i <= count; ++i) {
      QVRef<QVDictInt> child;
      QVDictGetValueAtPath(children.get(), child.out(), kQVTypeDict, i, 0);
      // Only the last child's failure empties the answer.
      err = QVClipGetMediaFiles(child.get(), nullptr, &list, 2);
    }
  } else if (sequence != nullptr && items != nullptr) {
    for (int32_t i = QVListGetCount(items); i >= 1 && err == kQVNoErr; --i) {
      QVItemSpec spec{};
      err = QVListGetElement(items, i, &spec);
      if (err == kQVNoErr) err = QVClipGetMediaFiles(sequence, &spec, &list, 2);
    }
  }
  QVRef<QVDictInt> files(list);
  std::set<std::string> paths;
  if (err == kQVNoErr) AddPaths(files.get(), &paths, foreign);
  return {paths.begin(), paths.end()};
}

int32_t RunScriptOnSelection(int32_t command) {
  std::string failure;
  const int32_t result = RunScript(command, &failure);
  if (!failure.empty()) {
    QVAlertShow(0, kQVAlertError, nullptr, failure.c_str());
    return result;
  }
  // A command without a script is not this bundle's to report.
  if (result != kQVNoErr && result != kQVNotHandled) QVErrorAlert(result, kErrorList, 0, 0);
  return result;
}

std::string CopyPreviousScriptPath() {
  QVRef<char> path;
  if (QVDictGetValueAtPath(-1, path.out(), kQVTypeString, "prefs", "general",
                           "_rt_PreviousPELLScript", 0) != kQVNoErr ||
      !path) {
    return "";
  }
  return path.get();
}
