// What the host exports to bundles by linker name (the film-database
// bundle's three call-backs: a telecine log's interchange XML imported into
// the project, clips reconnected, and Telvira's synchronisation), what it
// calls in bundles by name (PluginInit after start-up, and the host commands
// that call a bundle's export), and the record of those calls.
#include <dlfcn.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>

#include "host/QVCore.h"
#include "platform/bundles/kvbundle.h"
#include "platform/events/kvevents.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/loader/kvloader.h"
#include "platform/kavanta/loader/kvloader_room.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/user/kvuser.h"
#include "platform/panels/corvan.h"
#include "platform/panels/kvpanels.h"
#include "platform/peers/kvpeers.h"

namespace {

std::vector<std::string>& Calls() { return kvh::TheLoader().host_function_calls; }

std::string UrlText(const CorvanURL* url) { return url != nullptr ? url->text : "(none)"; }

std::string& LastLog() { return kvh::TheLoader().telecine_log; }

}  // namespace

namespace {

// The most interchange XML the host reads of one telecine log: a log of many thousand events
// converted fits well inside.
constexpr std::size_t kMaxLogXMLBytes = std::size_t{64} << 20;

// What the host could not import of a telecine log tells the user which file and why; with
// nothing imported, the command that brought the log has failed.
int32_t NotImported(const std::string& file, const std::string& why, int32_t err) {
  const std::string text =
      "The telecine log in \u201c" + file + "\u201d could not be imported: " + why + ".";
  kvh::kUtilitySuite.AlertShow(0, kQVAlertError, "", text.c_str());
  return err;
}

// The message class of requests to the front window.
constexpr int32_t kFrontWindowClass = 49;

// Where an import of the host puts what it makes: the project or bin of the browser in front,
// else the import bin (a new reference either way, or none).
QVDictInt* ImportDestination() {
  QVDictInt* request = kvh::NewNode(false, 0);
  QVDictInt* owner = nullptr;
  if (request != nullptr &&
      kvh::FrontWindowSendMessage(kFrontWindowClass, kQVFrontRequestOwner, request) == kQVNoErr) {
    QVDictInt* returns = kvh::NodeAt(request, "returns");
    if (QVDictInt* dict = kvh::NodeAt(returns, "dict"); dict != nullptr && !dict->is_list) {
      owner = static_cast<QVDictInt*>(QVMemoryPtrUse(dict));
    }
  }
  QVMemoryPtrRelease(request);
  if (owner != nullptr) return owner;
  QVDictInt* bin = kvh::HostImportBin();
  return bin != nullptr ? static_cast<QVDictInt*>(QVMemoryPtrUse(bin)) : nullptr;
}

// The log's item (the bin of its clips, as the interchange XML holds them) made in one undo
// step, so that the command that brought it made something; nothing is added unless the whole
// document was read.
int32_t ImportLogItems(const std::string& path, const std::string& xml) {
  QVDictInt* destination = ImportDestination();
  if (destination == nullptr) return NotImported(path, "the host has no bin to put it in", 1);
  kvh::kUndoSuite.Begin(nullptr, kQVUndoStep, 0);
  QVDictInt* item = nullptr;
  const int32_t err =
      kvh::XMLImportData(xml.data(), static_cast<int32_t>(xml.size()), 0, destination, &item);
  kvh::kUndoSuite.End(nullptr, err == kQVNoErr ? 1 : 0);
  QVMemoryPtrRelease(item);
  QVMemoryPtrRelease(destination);
  if (err == kQVErrMemory) return NotImported(path, "there was not enough memory", err);
  if (err != kQVNoErr) return NotImported(path, "it holds no interchange XML the host reads", err);
  return kQVNoErr;
}

}  // namespace

// The host functions: default visibility and C++ linkage, so their linker
// names carry their argument types; executables linking the host export them.
__attribute__((visibility("default"))) int32_t ImportTelecineLogXML(const CorvanURL* url) {
  // The log is read while the call lasts: the caller may delete the file
  // once it returns.
  std::string line = "ImportTelecineLogXML " + UrlText(url);
  const std::string path = url != nullptr ? kv::panels::PathFromFileUrl(url->text) : "";
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Calls().push_back(line + " (no file)");
    return NotImported(path.empty() ? UrlText(url) : path,
                       path.empty() ? "it is not named by a file URL" : "it is no file",
                       kQVErrFileNotFound);
  }
  std::string xml;
  if (const int error = kv::bundles::inputs::ReadRegularFile(path, kMaxLogXMLBytes, &xml)) {
    Calls().push_back(line + " (unreadable)");
    return NotImported(path, kv::host::InputFileReason(error, kMaxLogXMLBytes), kQVErrFileAccess);
  }
  LastLog() = xml;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  Calls().push_back(line + " mode " + mode + " " + std::to_string(LastLog().size()) + " bytes");
  return ImportLogItems(path, xml);
}

namespace {

// A reconnect the host could not make leaves every clip on the file it played; the caution tells
// the user which and why, so the command that brought the request is done with warnings.
void ReconnectCaution(const std::string& text) {
  kvh::kUtilitySuite.AlertShow(0, kQVAlertInfo, "", text.c_str());
}

std::string Quote(const std::string& text) { return "\u201c" + text + "\u201d"; }

// Why RelinkFileRecord answered `err`; the clips of `from` still play it whatever the failure.
std::string NotReconnected(int32_t err, int32_t lacking, const std::string& from,
                           const std::string& to) {
  const std::string head = "The clips of " + Quote(from) + " were not reconnected: ";
  struct stat st {};
  if (err == kQVErrFileNotFound && (stat(to.c_str(), &st) != 0 || S_ISDIR(st.st_mode))) {
    return head + "the new file " + Quote(to) + " is not there.";
  }
  if (err == kQVErrFileNotFound) {
    return "No clip plays " + Quote(from) + ", so none was reconnected to " + Quote(to) + ".";
  }
  if (err == kQVErrFileExists) {
    return head + Quote(to) + " is the media file of other clips already.";
  }
  if (err == kQVErrFileAccess) {
    return head + "the new file " + Quote(to) + " is no media the host can read.";
  }
  if (err == kQVErrWrongType) {
    const bool picture = (lacking & kQVMediaHasVideo) != 0;
    const bool sound = (lacking & kQVMediaHasAudio) != 0;
    const std::string kinds = picture && sound ? "picture or sound" : picture ? "picture" : "sound";
    return head + "the new file " + Quote(to) + " has no " + kinds + ", which they play of " +
           Quote(from) + ".";
  }
  return head + "the new file " + Quote(to) + " could not be described (error " +
         std::to_string(err) + ").";
}

}  // namespace

__attribute__((visibility("default"))) int32_t ReconnectAFile(const CorvanURL* from,
                                                              const CorvanURL* to,
                                                              const CorvanString* log) {
  Calls().push_back("ReconnectAFile " + UrlText(from) + " " + UrlText(to) +
                    (log != nullptr ? " \"" + log->text + "\"" : std::string()));
  const std::string old_path = from != nullptr ? kv::panels::PathFromFileUrl(from->text) : "";
  const std::string new_path = to != nullptr ? kv::panels::PathFromFileUrl(to->text) : "";
  if (old_path.empty() || new_path.empty()) {
    ReconnectCaution("Telvira asked to reconnect " + Quote(UrlText(from)) + " to " +
                     Quote(UrlText(to)) + ", which are not both files; no clip was reconnected.");
    return kQVErrBadArgument;
  }
  int32_t lacking = 0;
  const int32_t err = kvh::RelinkFileRecord(old_path, new_path, &lacking);
  if (err != kQVNoErr) ReconnectCaution(NotReconnected(err, lacking, old_path, new_path));
  return err;
}

namespace {

// Telvira's synchronisation the host could not apply: nothing of it was, and the command that
// brought it has failed.
int32_t NotSynchronised(const std::string& why, int32_t err) {
  const std::string text = "Telvira's synchronisation could not be applied: " + why + ".";
  kvh::kUtilitySuite.AlertShow(0, kQVAlertError, "", text.c_str());
  return err;
}

// The names of what the synchronisation left as the project has it, in a sentence.
std::string KeptText(const std::vector<std::string>& kept) {
  // A long list names the first few and counts the rest.
  constexpr std::size_t kNamed = 5;
  std::string text;
  for (std::size_t i = 0; i < kept.size() && i < kNamed; ++i) {
    text += (i == 0 ? "" : ", ") + kept[i];
  }
  if (kept.size() > kNamed) text += " and " + std::to_string(kept.size() - kNamed) + " more";
  return text;
}

}  // namespace

__attribute__((visibility("default"))) int32_t SynchFromTL(const CorvanData* xml) {
  const std::size_t size = xml != nullptr ? xml->bytes.size() : 0;
  Calls().push_back("SynchFromTL " + std::to_string(size) + " bytes");
  if (size == 0) return NotSynchronised("Telvira's answer holds no document", kQVErrBadArgument);
  if (size > kMaxLogXMLBytes) {
    return NotSynchronised(
        "Telvira's answer is larger than " + std::to_string(kMaxLogXMLBytes >> 20) + " MB",
        kQVErrBadArgument);
  }
  // The answer's items join the project or bin in front, where an import would put them, and
  // are matched there against what it holds; all of it is one undo step.
  QVDictInt* destination = ImportDestination();
  if (destination == nullptr) {
    return NotSynchronised("the host has no project or bin to bring in line", 1);
  }
  kvh::XMLMergeResult result;
  kvh::kUndoSuite.Begin(nullptr, kQVUndoStep, 0);
  const int32_t err =
      kvh::XMLMergeData(xml->bytes.data(), static_cast<int32_t>(size), destination, &result);
  kvh::kUndoSuite.End(nullptr, err == kQVNoErr ? 1 : 0);
  QVMemoryPtrRelease(destination);
  if (err == kQVErrMemory) return NotSynchronised("there was not enough memory", err);
  if (err != kQVNoErr) {
    return NotSynchronised("it holds no interchange XML the host reads", err);
  }
  // What was left as the host has it, in one caution, so that the run is done with warnings.
  std::string text;
  if (!result.kept.empty()) {
    text = "Telvira's synchronisation was not applied to " + KeptText(result.kept) +
           ", which Telvira's database tells otherwise: the project keeps its own.";
  }
  if (!result.unmatched.empty()) {
    text += (text.empty() ? "" : " ") + std::string("Telvira's synchronisation names ") +
            KeptText(result.unmatched) +
            ", which the project holds more than once: it was applied to none of them.";
  }
  if (!text.empty()) kvh::kUtilitySuite.AlertShow(0, kQVAlertInfo, "", text.c_str());
  return kQVNoErr;
}

namespace kvh {

namespace {

constexpr const char* kPluginInitName = "_Z10PluginInitP12CorvanBundle";
constexpr const char* kGetTelviraTargetName = "_Z16GetTelviraTargetv";
constexpr const char* kTelviraBundleID = "com.tamrik.Kavanta.Telvira";

CorvanBundle*& HostImage() { return TheLoader().host_image; }

std::string PsnText(kv::events::ProcessSerialNumber psn) {
  return std::to_string(psn.high) + "." + std::to_string(psn.low);
}

// GetTelviraTarget() of the film-database bundle: the events it exchanged
// and the target it answered.
// GetTelviraTarget() of the film-database bundle: the events it exchanged
// and the target it answered. None is a failure the bundle told of with an
// alert, else the user's cancel.
HostRun LocateTelvira() {
  using Proc = kv::events::Descriptor* (*)();
  auto proc =
      reinterpret_cast<Proc>(kv::host::BundleExport(kTelviraBundleID, kGetTelviraTargetName));
  if (proc == nullptr) {
    return NotRun("GetTelviraTarget is not exported by a loaded bundle" +
                  PassedOverNote(kTelviraBundleID));
  }
  ExchangeLog exchange;
  const kv::events::Descriptor* target = proc();
  std::optional<kv::events::ProcessSerialNumber> psn;
  if (target != nullptr) psn = kv::events::ProcessOf(*target);
  HostRun run;
  run.lines = exchange.Finish(psn ? "GetTelviraTarget answered process " + PsnText(*psn)
                                  : "GetTelviraTarget answered none");
  run.cancelled = !psn;
  return run;
}

constexpr const char* kTevrinBundleID = "com.kavanta.tevrin";

// The pulldown removal options, kept in the preferences; made empty the first time.
QVDictInt* RemovalOptions() {
  QVDictInt* prefs = NodeAt(kv::host::Root(), "prefs");
  if (prefs == nullptr) return nullptr;
  if (QVDictInt* options = NodeAt(prefs, "removalOptions")) return options;
  QVDictInt* options = NewNode(false, 0);
  if (options == nullptr) return nullptr;
  if (PutValue(prefs, InternKey("removalOptions"), false, MakeNodeValue(options)) != kQVNoErr) {
    QVMemoryPtrRelease(options);
    return nullptr;
  }
  return options;
}

std::string OptionText(QVDictInt* options, const char* key) {
  const Value* v = ValueAt(options, key);
  if (v == nullptr) return std::string(key) + " (none)";
  if (v->type == kQVTypeString && v->ref != nullptr) {
    return std::string(key) + " \"" + static_cast<const char*>(v->ref) + "\"";
  }
  int32_t i = 0;
  if (v->type == kQVTypeInt32) std::memcpy(&i, v->bytes, sizeof i);
  return std::string(key) + " " + std::to_string(i);
}

// PDShowRemovePulldownOptionsDialog of the pulldown bundle over the stored removal options,
// told whether the selection holds a sequence; prints the options it leaves.
HostRun RemovalOptionsCommand() {
  using Proc = int32_t (*)(QVDictInt*, QVDictInt*, uint8_t, QVDictInt*);
  auto proc = reinterpret_cast<Proc>(
      kv::host::BundleExport(kTevrinBundleID, "PDShowRemovePulldownOptionsDialog"));
  if (proc == nullptr) {
    return NotRun("PDShowRemovePulldownOptionsDialog is not exported by a loaded bundle" +
                  PassedOverNote(kTevrinBundleID));
  }
  QVDictInt* options = RemovalOptions();
  if (options == nullptr) return NotRun("the removal options cannot be kept");
  uint8_t sequences = 0;
  QVDictInt* record = SelectionGet(1, 1, 0);
  QVDictInt* children = NodeAt(record, "children");
  for (int32_t i = 1; children != nullptr && ListEntry(children, i) != nullptr; ++i) {
    const Value* v = ListEntry(children, i);
    if (v->type == kQVTypeDict && IsNode(v->ref) &&
        ItemSubtype(static_cast<QVDictInt*>(v->ref)) == 20) {
      sequences = 1;
    }
  }
  QVMemoryPtrRelease(record);
  const int32_t answer = proc(nullptr, nullptr, sequences, options);
  std::vector<std::string> out;
  for (const char* key : {"removalMethod", "clipOptions", "destBinName"}) {
    out.push_back("option " + OptionText(options, key));
  }
  out.push_back("PDShowRemovePulldownOptionsDialog answered " + std::to_string(answer));
  return Answered(std::move(out), answer);
}

struct HostCommand {
  const char* title;
  HostRun (*run)();
};
constexpr std::size_t kHostCommandCount = 11;
// The host's own menu commands that reach a bundle's exports.
constexpr std::array<HostCommand, kHostCommandCount> kHostCommands = {{
    // Finds, launches and pings Telvira through the film-database bundle.
    {.title = "Locate Telvira", .run = LocateTelvira},
    // Asks for a telecine log and a database and has Telvira convert the log.
    {.title = "Import Telecine Log", .run = ImportTelecineLogCommand},
    // The sequence in front, as interchange XML, to Telvira's database.
    {.title = "Synch with Telvira", .run = SynchWithTelviraCommand},
    // The selection's media files opened in Telvira.
    {.title = "Open Clips in Telvira", .run = OpenClipsInTelviraCommand},
    // The selection's media files reverse-telecined by Telvira.
    {.title = "Reverse in Telvira", .run = ReverseInTelviraCommand},
    // The pulldown removal options dialog over the options kept in the preferences.
    {.title = "Removal Options", .run = RemovalOptionsCommand},
    // The sequence in front, as interchange XML, to the four list entries.
    {.title = "Export Telvira Film List", .run = ExportFilmListCommand},
    {.title = "Export Telvira Change List", .run = ExportChangeListCommand},
    {.title = "Export Telvira XML Film List", .run = ExportXMLFilmListCommand},
    {.title = "Export Telvira Audio EDL", .run = ExportAudioEDLCommand},
    // Clips of the disk recorders on the bus, through the recorder bundle's import dialog.
    {.title = "Import from Recorders", .run = ImportFromRecordersCommand},
}};

}  // namespace

void BindLoadedBundle(void* handle, const std::string& identifier, const std::string& path) {
  if (!identifier.empty()) kv::panels::RegisterBundle(identifier, path);
  using Init = int32_t (*)(CorvanBundle*);
  auto init = reinterpret_cast<Init>(dlsym(handle, kPluginInitName));
  if (init == nullptr) return;
  const int32_t answer =
      init(HostImage() != nullptr ? HostImage() : kv::panels::MainProgramBundle());
  // A bundle that started is start-up detail; one that refused is news.
  std::string line = "bundle " + identifier + ": PluginInit answered " + std::to_string(answer);
  if (answer == 0) {
    LogTrace(std::move(line));
  } else {
    LogUi(std::move(line));
  }
}

int32_t OpenHostImage(const std::string& path) {
  CloseHostImage();
  if (path.empty()) return kQVNoErr;
  HostImage() = kv::panels::OpenImage(path);
  return HostImage() != nullptr ? kQVNoErr : kQVErrFileNotFound;
}

void CloseHostImage() {
  kv::panels::CloseImage(HostImage());
  HostImage() = nullptr;
}

}  // namespace kvh

namespace kv::host {

const std::vector<std::string>& HostFunctionCalls() { return Calls(); }
const std::string& LastTelecineLogXML() { return LastLog(); }
void ClearHostFunctionCalls() { Calls().clear(); }

std::vector<std::string> HostCommandTitles() {
  std::vector<std::string> titles;
  for (const kvh::HostCommand& c : kvh::kHostCommands) titles.emplace_back(c.title);
  return titles;
}

std::optional<HostCommandResult> RunHostCommand(std::string_view title) {
  for (const kvh::HostCommand& c : kvh::kHostCommands) {
    if (title != c.title) continue;
    kvh::LogUi(std::string("host command ") + c.title + " runs");
    // Judged by the rule of the menu commands, over everything the command showed (what the
    // host's event loop took after the export returned included).
    const kvh::CommandWatch watch;
    kvh::HostRun run = c.run();
    HostCommandResult result;
    result.error_alert = watch.FirstErrorAlert();
    result.outcome =
        kvh::JudgeCommand(run.failed, run.cancelled, result.error_alert, watch.Changed());
    // A host command done after a caution told of something it left out (a recorder
    // description it could not use) is done with warnings, so a script can tell it from a
    // clean run.
    if (result.outcome == CommandOutcome::kDone) {
      if (std::string caution = !run.warning.empty() ? run.warning : watch.FirstCaution();
          !caution.empty()) {
        result.outcome = CommandOutcome::kDoneWithWarnings;
        result.error_alert = std::move(caution);
      }
    }
    if (result.outcome == CommandOutcome::kFailed) {
      // The alert that told the user why (an error alert, else the caution a failed export
      // showed before it answered), else what the command printed last. A failure the host
      // learnt of after the export answered (a refused answer of the application) is told by
      // its own words, ahead of any caution of the exchange.
      const std::string caution = run.failed ? watch.LastAlert() : std::string();
      result.why = !result.error_alert.empty() ? result.error_alert
                   : !run.failure.empty()      ? run.failure
                   : !caution.empty()          ? caution
                   : !run.lines.empty()        ? run.lines.back()
                                               : std::string("failed");
    }
    result.lines = std::move(run.lines);
    return result;
  }
  return std::nullopt;
}

}  // namespace kv::host
