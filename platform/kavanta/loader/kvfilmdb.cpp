// The host's commands that reach the film-database bundle's exports: the
// telecine-log import, synchronisation, and opening or reverse-telecining the
// selection's media files. Each calls the export, then lets the host's event
// loop take what Telvira posted back, and prints everything exchanged.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/QVCore.h"
#include "platform/events/kvevents.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/loader/kvloader.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/user/kvuser.h"
#include "platform/panels/corvan.h"
#include "platform/panels/kvpanels.h"
#include "platform/peers/kvpeers.h"

namespace kvh {

namespace {

constexpr const char* kTelviraBundleID = "com.tamrik.Kavanta.Telvira";

// The linker names of the exports (the platform compiler's mangling).
constexpr const char* kImportTelecineLogName = "_Z17ImportTelecineLogv";
constexpr const char* kSynchWithTelviraName = "_Z16SynchWithTelviraPK10CorvanData";
constexpr const char* kOpenClipsInTelviraName = "_Z18OpenClipsInTelviraPK11CorvanArray";
constexpr const char* kReverseInTelviraName = "_Z16ReverseInTelviraPK11CorvanArray";

std::string Missing(const char* name) {
  return std::string(name) + " is not exported by a loaded bundle" +
         PassedOverNote(kTelviraBundleID);
}

// The selection as a list of items (new reference to the record), or none.
QVDictInt* Selection() { return SelectionGet(1, 1, 0); }

std::vector<QVDictInt*> SelectedItems(QVDictInt* record) {
  std::vector<QVDictInt*> items;
  QVDictInt* children = NodeAt(record, "children");
  for (int32_t i = 1; children != nullptr && ListEntry(children, i) != nullptr; ++i) {
    const Value* v = ListEntry(children, i);
    if (v->type == kQVTypeDict && IsNode(v->ref)) items.push_back(static_cast<QVDictInt*>(v->ref));
  }
  return items;
}

void AddMediaFile(QVFileRec* file, std::vector<std::string>* paths) {
  if (file == nullptr) return;
  const std::string path = FileRecordPath(file);
  if (path.empty()) return;
  for (const std::string& p : *paths) {
    if (p == path) return;
  }
  paths->push_back(path);
}

// The media files of the selection, each once, in the order met: an item's own file (a track
// item), then the files its tracks play, video before audio: a clip's or a master clip's media as
// a sequence's items'.
std::vector<std::string> SelectedMediaFiles() {
  QVDictInt* record = Selection();
  std::vector<std::string> paths;
  for (QVDictInt* item : SelectedItems(record)) {
    AddMediaFile(ItemMediaFile(item), &paths);
    for (const char* kind : {"vidm", "audm"}) {
      QVDictInt* tracks = NodeAt(NodeAt(NodeAt(item, "media"), kind), "track");
      for (int32_t t = 1; tracks != nullptr && ListEntry(tracks, t) != nullptr; ++t) {
        const Value* track = ListEntry(tracks, t);
        if (track->type != kQVTypeDict || !IsNode(track->ref)) continue;
        QVDictInt* clips = NodeAt(static_cast<QVDictInt*>(track->ref), "clip");
        for (int32_t i = 1; clips != nullptr && ListEntry(clips, i) != nullptr; ++i) {
          const Value* c = ListEntry(clips, i);
          if (c->type == kQVTypeDict && IsNode(c->ref)) {
            AddMediaFile(ItemMediaFile(static_cast<QVDictInt*>(c->ref)), &paths);
          }
        }
      }
    }
  }
  QVMemoryPtrRelease(record);
  return paths;
}

HostRun WithFiles(const char* linker_name, const char* title, const char* command) {
  using Proc = int32_t (*)(const CorvanArray*);
  auto proc = reinterpret_cast<Proc>(kv::host::BundleExport(kTelviraBundleID, linker_name));
  if (proc == nullptr) return NotRun(Missing(title));
  CorvanArray urls;
  for (const std::string& path : SelectedMediaFiles()) {
    urls.urls.push_back(CorvanURL{kv::panels::FileUrlFromPath(path)});
  }
  // An empty list would reach Telvira as a request that asks for nothing, answered as done.
  if (urls.urls.empty()) {
    return NotRun(std::string(command) +
                  " needs a selected clip, master clip or sequence with a media file");
  }
  ExchangeLog exchange;
  const int32_t answer = proc(&urls);
  return exchange.Answer(std::string(title) + " with " + std::to_string(urls.urls.size()) +
                             " file(s) answered " + std::to_string(answer),
                         answer);
}

}  // namespace

HostRun NotRun(std::string why) {
  return HostRun{
      .lines = {std::move(why)}, .failed = true, .cancelled = false, .failure = {}, .warning = {}};
}

namespace {

bool IsCancel(int32_t answer) {
  constexpr int32_t kPlatformCancelled = -128;
  return answer == kQVErrCancelled || answer == kPlatformCancelled;
}

}  // namespace

HostRun Answered(std::vector<std::string> lines, int32_t answer) {
  const bool cancelled = IsCancel(answer);
  return HostRun{.lines = std::move(lines),
                 .failed = answer != kQVNoErr && !cancelled,
                 .cancelled = cancelled,
                 .failure = {},
                 .warning = {}};
}

ExchangeLog::ExchangeLog() { Mark(); }

void ExchangeLog::Mark() {
  events_ = kv::events::Log().size();
  panels_ = kv::panels::Log().size();
  peer_ = kv::peers::TelviraLog().size();
  calls_ = kv::host::HostFunctionCalls().size();
}

void ExchangeLog::Take(std::vector<std::string>* out) const {
  auto take = [out](const std::vector<std::string>& log, std::size_t from, const char* prefix) {
    for (std::size_t i = from; i < log.size(); ++i) out->push_back(prefix + log[i]);
  };
  take(kv::events::Log(), events_, "event ");
  take(kv::panels::Log(), panels_, "panel ");
  take(kv::peers::TelviraLog(), peer_, "peer ");
  take(kv::host::HostFunctionCalls(), calls_, "host ");
}

std::vector<std::string> ExchangeLog::Finish(const std::string& answer) {
  std::vector<std::string> out;
  Take(&out);
  out.push_back(answer);
  // What Telvira posted back is taken by the host's event loop once the
  // export has returned, as the running host would.
  Mark();
  loop_answers_.clear();
  loop_events_.clear();
  if (kv::events::RunEventLoop(&loop_answers_, &loop_events_) > 0) {
    out.emplace_back("then the host's event loop:");
    Take(&out);
  }
  return out;
}

namespace {

struct RefusalRow {
  int32_t result;
  const char* why;
};
constexpr std::size_t kRefusalCount = 3;
// What a handler's error answer says of the event Telvira sent back.
constexpr std::array<RefusalRow, kRefusalCount> kRefusals = {{
    // A parameter the answer must carry is missing (its XML, one of its counts).
    {.result = kv::events::kErrAEDescNotFound,
     .why = "is incomplete: it lacks a part it must carry"},
    // A parameter is there but empty or unreadable.
    {.result = kv::events::kErrAECorruptData, .why = "is incomplete: a part of it is empty"},
    // Not an event the handler takes as it is.
    {.result = kv::events::kErrAEEventNotHandled, .why = "could not be taken"},
}};

// The failure of a command whose exchange a handler of the host's event loop refused.
std::string RefusedAnswer(const kv::events::HandlerAnswer& a) {
  const char* why = "could not be taken";
  for (const RefusalRow& r : kRefusals) {
    if (r.result == a.result) why = r.why;
  }
  return "Telvira's answer " + kv::events::FourCCText(a.event_class) + "/" +
         kv::events::FourCCText(a.event_id) + " " + why + " (its handler answered " +
         std::to_string(a.result) + ")";
}

}  // namespace

HostRun ExchangeLog::Answer(const std::string& line, int32_t answer) {
  HostRun run = Answered(Finish(line), answer);
  if (run.failed || run.cancelled) return run;
  // What Telvira sent back comes to the host after the export's answer, so only its handlers
  // know what became of it: an answer one of them refused made nothing of what the command
  // asked for, and a question the user cancelled there (a log imported before, not imported
  // again) is a cancel.
  for (const kv::events::HandlerAnswer& a : loop_answers_) {
    if (a.result != kQVNoErr && !IsCancel(a.result)) {
      run.failed = true;
      run.failure = RefusedAnswer(a);
      run.lines.push_back(run.failure);
      return run;
    }
  }
  if (!loop_answers_.empty() && IsCancel(loop_answers_.back().result)) run.cancelled = true;
  return run;
}

namespace {

// A count Telvira's import answer carries under the keyword; 0 when it carries none that reads.
int32_t AnswerCount(const kv::events::Event& e, const char (&keyword)[5]) {
  const kv::events::Descriptor* d = e.Get(kv::events::FourCC(keyword));
  int32_t n = 0;
  if (d == nullptr || d->data.size() != sizeof n) return 0;
  std::memcpy(&n, d->data.data(), sizeof n);
  return n;
}

// What Telvira's answers to an import left out by their counts: events it imported with errors
// and events it rejected. Empty when every answer with a log was clean.
std::string LeftOutOfImport(const std::vector<kv::events::Event>& dispatched) {
  int64_t errors = 0;
  int64_t rejected = 0;
  for (const kv::events::Event& e : dispatched) {
    if (e.event_class != kv::events::FourCC("Tvlk") || e.event_id != kv::events::FourCC("ImTl") ||
        AnswerCount(e, "imPR") != 0) {
      continue;
    }
    errors += std::max(AnswerCount(e, "ttlE"), 0);
    rejected += std::max(AnswerCount(e, "ttlR"), 0);
  }
  if (errors == 0 && rejected == 0) return "";
  std::string parts;
  if (errors != 0) parts = std::to_string(errors) + " imported with errors";
  if (rejected != 0) parts += (parts.empty() ? "" : ", ") + std::to_string(rejected) + " rejected";
  return "Telvira did not import every event of the telecine log: " + parts + ".";
}

}  // namespace

HostRun ImportTelecineLogCommand() {
  using Proc = int32_t (*)();
  auto proc =
      reinterpret_cast<Proc>(kv::host::BundleExport(kTelviraBundleID, kImportTelecineLogName));
  if (proc == nullptr) return NotRun(Missing("ImportTelecineLog"));
  ExchangeLog exchange;
  const int32_t answer = proc();
  HostRun run = exchange.Answer("ImportTelecineLog answered " + std::to_string(answer), answer);
  // The bundle tells the counts in information alerts and the host imports what Telvira
  // converted; events with errors or rejected are work left out, which the run must say.
  if (!run.failed && !run.cancelled) run.warning = LeftOutOfImport(exchange.Dispatched());
  return run;
}

namespace {

// The sequence in front or the first one selected, as interchange XML; none
// with the line that says why.
std::optional<CorvanData> FrontSequenceXML(const char* what, std::string* why) {
  QVDictInt* record = SelectionGet(1, 0, 0);
  const std::vector<QVDictInt*> items = SelectedItems(record);
  if (items.empty()) {
    QVMemoryPtrRelease(record);
    *why = std::string(what) + " needs a sequence in front or selected";
    return std::nullopt;
  }
  void* xml = nullptr;
  const int32_t err = kXMLSupportSuite.ExportItem(items.front(), QVArg{kQVArgText, 0, "kvaml"},
                                                  kQVXMLCurrentVersion, 0, &xml);
  QVMemoryPtrRelease(record);
  if (err != kQVNoErr) {
    *why = "the sequence could not be written as XML (error " + std::to_string(err) + ")";
    return std::nullopt;
  }
  const auto* bytes = static_cast<const uint8_t*>(xml);
  CorvanData data{std::vector<uint8_t>(bytes, bytes + QVMemoryPtrGetSize(xml))};
  QVMemoryPtrRelease(xml);
  return data;
}

// An export that takes the front sequence's interchange XML.
HostRun WithSequenceXML(const char* linker_name, const char* export_name, const char* what) {
  using Proc = int32_t (*)(const CorvanData*);
  auto proc = reinterpret_cast<Proc>(kv::host::BundleExport(kTelviraBundleID, linker_name));
  if (proc == nullptr) return NotRun(Missing(export_name));
  std::string why;
  const std::optional<CorvanData> data = FrontSequenceXML(what, &why);
  if (!data) return NotRun(why);
  ExchangeLog exchange;
  const int32_t answer = proc(&*data);
  return exchange.Answer(std::string(export_name) + " with " + std::to_string(data->bytes.size()) +
                             " bytes answered " + std::to_string(answer),
                         answer);
}

}  // namespace

HostRun SynchWithTelviraCommand() {
  return WithSequenceXML(kSynchWithTelviraName, "SynchWithTelvira", "Synch with Telvira");
}

HostRun ExportFilmListCommand() {
  return WithSequenceXML("_Z16ExportCutListXMLPK10CorvanData", "ExportCutListXML",
                         "A Telvira film list");
}

HostRun ExportChangeListCommand() {
  return WithSequenceXML("_Z19ExportChangeListXMLPK10CorvanData", "ExportChangeListXML",
                         "A Telvira change list");
}

HostRun ExportXMLFilmListCommand() {
  return WithSequenceXML("_Z19ExportXMLCutListXMLPK10CorvanData", "ExportXMLCutListXML",
                         "A Telvira XML film list");
}

HostRun ExportAudioEDLCommand() {
  return WithSequenceXML("_Z17ExportAudioEDLXMLPK10CorvanData", "ExportAudioEDLXML",
                         "A Telvira audio EDL");
}

HostRun OpenClipsInTelviraCommand() {
  return WithFiles(kOpenClipsInTelviraName, "OpenClipsInTelvira", "Open Clips in Telvira");
}

HostRun ReverseInTelviraCommand() {
  return WithFiles(kReverseInTelviraName, "ReverseInTelvira", "Reverse in Telvira");
}

}  // namespace kvh
