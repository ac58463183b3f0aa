// The four list entries: a film list, a change list and an XML film list
// through the list dialog, and an audio EDL requested at once.
#include <filesystem>

#include "edl/engine/timecode/timecode_bcd.h"
#include "filmdb/database.h"
#include "filmdb/filmdb.h"
#include "filmdb/filmdb_private.h"
#include "filmdb/listdialog.h"
#include "host/QVCore.h"

namespace filmdb {

namespace {

constexpr int32_t kApplicationVersion = 256;
// The answer of the film and XML lists, and of the audio EDL, without the
// plug-in's bundle or Telvira.
constexpr int32_t kNotDone = 5;
// What an entry answers whatever became of the sequence and its request, but for a cancel and
// a missing bundle: 0, as its callers expect. A sequence refused or a request not made is told
// of in an error alert (the summary reader's own included), which the host counts as the
// command's failure.
constexpr int32_t kEntryDone = 0;

bool OptionKeyHeld() { return (kv::events::CurrentKeyModifiers() & kv::events::kOptionKey) != 0; }

// The sequence has no track of the kind the list needs: nothing is asked of Telvira.
void RefuseAlert(const std::string& bundle, const char* title, const char* informative) {
  ShowAlert(kv::panels::AlertStyle::kCritical, LocalizedText(bundle, title),
            LocalizedText(bundle, informative));
}

std::shared_ptr<const CorvanData> Copy(const CorvanData* xml) {
  return std::make_shared<const CorvanData>(xml != nullptr ? *xml : CorvanData{});
}

// Creates, prepares and runs the dialog until it closes, and answers the user's cancel, else 0
// (a request sent, or a failure an error alert told of). A layout without a window writes
// `no_window_log` to the debug log ("" : nothing) and tells the user in an error alert that
// nothing was asked of Telvira.
int32_t RunListDialog(const std::string& bundle, const std::string& nib, const std::string& title,
                      std::shared_ptr<SequenceSummary> summary, const CorvanData* xml,
                      const char* no_window_log) {
  ExportCutListController dialog(nib, title);
  kv::panels::Window* window = dialog.window();
  if (window == nullptr) {
    if (*no_window_log != '\0') QVCoreDebugTextLine(1, no_window_log);
    ShowAlert(kv::panels::AlertStyle::kCritical, title,
              LocalizedText(bundle, "kListDialogNotShown"));
    return kEntryDone;
  }
  dialog.prepare(std::move(summary), std::nullopt, Copy(xml));
  kv::panels::RunModalForWindow(*window);
  return dialog.requestCancelled() ? kUserCancelled : kEntryDone;
}

int32_t FilmOrXMLList(const CorvanData* xml, bool xml_list) {
  const ScopedAutoreleasePool pool;
  const std::optional<std::string> bundle = RequirePluginBundle();
  if (!bundle) return kNotDone;
  const char* title = xml_list ? "kExport a Telvira XML film list" : "kExport a Telvira film list";
  std::shared_ptr<SequenceSummary> summary = PreParseXMLSequence(nullptr, xml);
  if (!summary) return kEntryDone;
  if (summary->Number("numVidTracks").value_or(0) == 0) {
    RefuseAlert(*bundle, title, "kNoVideoTracks");
    return kEntryDone;
  }
  summary->Set("eventid", static_cast<int32_t>(xml_list ? kXMLFilmListEvent : kFilmListEvent));
  const std::string nib = xml_list          ? "ExportXMLCutList"
                          : OptionKeyHeld() ? "ExportCutListZK"
                                            : "ExportPDFCutList";
  return RunListDialog(*bundle, nib, LocalizedText(*bundle, title), std::move(summary), xml,
                       "Export cut list: window controller but no window");
}

}  // namespace

void ShowRequestRefused(const std::string& bundle, const std::string& title, int32_t error) {
  if (error == kv::events::kNoErr) return;
  ShowAlert(kv::panels::AlertStyle::kCritical, title,
            FormatText(LocalizedText(bundle, "kTelviraRefusedRequest"), {std::to_string(error)}));
}

}  // namespace filmdb

int32_t ExportCutListXML(const CorvanData* xml) {
  try {
    return filmdb::FilmOrXMLList(xml, false);
  } catch (...) {
    QVCoreDebugTextLine(1, "ExportCutListXML: unexpected failure");
    return filmdb::kOwnFailure;
  }
}

int32_t ExportXMLCutListXML(const CorvanData* xml) {
  try {
    return filmdb::FilmOrXMLList(xml, true);
  } catch (...) {
    QVCoreDebugTextLine(1, "ExportXMLCutListXML: unexpected failure");
    return filmdb::kOwnFailure;
  }
}

int32_t ExportChangeListXML(const CorvanData* xml) {
  try {
    const filmdb::ScopedAutoreleasePool pool;
    const std::optional<std::string> bundle = filmdb::RequirePluginBundle();
    if (!bundle) return filmdb::kOwnFailure;
    const bool option = filmdb::OptionKeyHeld();
    const std::string title = filmdb::LocalizedNoDefault(*bundle, "kExport a Telvira change list");

    kv::panels::OpenPanel panel;
    panel.title = title;
    panel.message = filmdb::LocalizedNoDefault(*bundle, "kWhere is the program file");
    panel.file_types = {"PrDb"};
    std::optional<std::string> earlier =
        kv::bundles::defaults::ReadString(filmdb::kPreferencesDomain, "MRUChangeOrgProgDB");
    if (!earlier)
      earlier = kv::bundles::defaults::ReadString(filmdb::kPreferencesDomain, "MRUProgDB");
    if (earlier) {
      panel.directory = std::filesystem::path(*earlier).parent_path().string();
      panel.file_name = std::filesystem::path(*earlier).filename().string();
    }
    const std::optional<std::string> chosen = kv::panels::RunOpenPanel(panel);
    if (!chosen) return filmdb::kUserCancelled;
    kv::bundles::defaults::WriteString(filmdb::kPreferencesDomain, "MRUChangeOrgProgDB", *chosen);

    std::shared_ptr<SequenceSummary> summary = PreParseXMLSequence(nullptr, xml);
    if (!summary) return filmdb::kEntryDone;
    if (summary->Number("numVidTracks").value_or(0) == 0) {
      filmdb::RefuseAlert(*bundle, "kExport a Telvira change list", "kNoVideoTracks");
      return filmdb::kEntryDone;
    }
    summary->Set("eventid", static_cast<int32_t>(filmdb::kChangeListEvent));
    summary->Set("MRUProgDB", *chosen);
    return filmdb::RunListDialog(*bundle, option ? "ExportChangeListZK" : "ExportPDFChangeList",
                                 title, std::move(summary), xml, "");
  } catch (...) {
    QVCoreDebugTextLine(1, "ExportChangeListXML: unexpected failure");
    return filmdb::kOwnFailure;
  }
}

int32_t ExportAudioEDLXML(const CorvanData* xml) {
  try {
    const filmdb::ScopedAutoreleasePool pool;
    const std::optional<std::string> bundle = filmdb::RequirePluginBundle();
    if (!bundle) return filmdb::kNotDone;
    const std::unique_ptr<SequenceSummary> summary = PreParseXMLSequence(nullptr, xml);
    if (!summary) return filmdb::kEntryDone;
    if (summary->Number("numAudTracks").value_or(0) == 0) {
      filmdb::RefuseAlert(*bundle, "kExport a Telvira Audio EDL", "kNoAudioTracks");
      return filmdb::kEntryDone;
    }
    const std::optional<std::string> name =
        summary->String("name") != nullptr ? std::optional<std::string>(*summary->String("name"))
                                           : std::nullopt;
    const int32_t base = summary->Number("timebase").value_or(0);
    const int32_t time_base = base == 25 ? 25 : base == 30 || base == 2997 ? 30 : 24;
    std::string start;
    int rate = kTimecodeRate30;
    int drop = 0;
    if (const std::string* tc = summary->String("tc_string")) {
      start = *tc;
      const std::string* tc_base = summary->String("tc_timebase");
      rate = tc_base != nullptr && *tc_base == "24"   ? kTimecodeRate24
             : tc_base != nullptr && *tc_base == "25" ? kTimecodeRate25
                                                      : kTimecodeRate30;
      const std::string* format = summary->String("tc_displayformat");
      drop = format != nullptr && *format == "DF" ? 1 : 0;
    }
    TimecodeBin bin{};
    StrToBin(start.c_str(), &bin, drop, rate);

    filmdb::Descriptor* target = GetTelviraTarget();
    if (target == nullptr) return filmdb::NoTargetAnswer(filmdb::kNotDone);
    filmdb::Event e = kv::events::MakeEvent(filmdb::kEventClass, filmdb::kAudioEDLEvent, *target);
    const std::vector<uint8_t> bytes = xml != nullptr ? xml->bytes : std::vector<uint8_t>{};
    e.Put(filmdb::FourCC("ExpD"), filmdb::TextDescriptor(std::string_view(
                                      reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    e.Put(filmdb::FourCC("ApVs"), filmdb::LongDescriptor(filmdb::kApplicationVersion));
    e.Put(filmdb::FourCC("apSg"), filmdb::TypeDescriptor(filmdb::kTelviraCreator));
    if (name) {
      std::optional<filmdb::Descriptor> archive = filmdb::ArchiveDescriptor(*name);
      if (archive && !archive->data.empty()) e.Put(filmdb::FourCC("prjN"), *archive);
    }
    e.Put(filmdb::FourCC("tmBs"), filmdb::LongDescriptor(time_base));
    e.Put(filmdb::FourCC("stFt"), filmdb::LongDescriptor(bin.frames));
    e.Put(filmdb::FourCC("DrFr"), filmdb::LongDescriptor(bin.drop != 0 ? 1 : 0));
    const int32_t sent = filmdb::SendWithResend(e);
    filmdb::ShowRequestRefused(*bundle,
                               filmdb::LocalizedText(*bundle, "kExport a Telvira Audio EDL"), sent);
    return sent;
  } catch (...) {
    QVCoreDebugTextLine(1, "ExportAudioEDLXML: unexpected failure");
    return filmdb::kOwnFailure;
  }
}
