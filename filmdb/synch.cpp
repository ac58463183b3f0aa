// Synchronisation both ways: the host's XML to Telvira's database, and
// Telvira's answer to the host, each dumped for reading while the option key
// is held.
#include <algorithm>

#include "filmdb/database.h"
#include "filmdb/filmdb.h"
#include "filmdb/filmdb_private.h"
#include "host/QVCore.h"
#include "platform/files/kvfiles.h"

namespace filmdb {

namespace {

// Bounds the tabs written before any one line, however deep the nesting counter grows.
constexpr std::size_t kMaxDumpTabs = 1023;
constexpr const char* kSynchTitleKey = "kSynchronize with Telvira";

bool OptionKeyHeld() { return (kv::events::CurrentKeyModifiers() & kv::events::kOptionKey) != 0; }

// Asks where to put the indented XML and writes it there; a failed write is
// not the synchronisation's concern.
void DumpXML(const std::string& title, const std::vector<uint8_t>& xml) {
  kv::panels::SavePanel panel;
  panel.title = title;
  panel.required_type = "xml";
  panel.file_name = "untitled.xml";
  const std::optional<std::string> path = kv::panels::RunSavePanel(panel);
  if (!path) return;
  const std::string dump =
      IndentXMLForDump(std::string_view(reinterpret_cast<const char*>(xml.data()), xml.size()));
  if (kv::files::WriteReplacing(*path, dump) != kQVNoErr) {
    QVCoreDebugTextLine(0, "the XML dump could not be written");
  }
}

}  // namespace

// Cuts the text after each '>' that is followed by '<', writes each piece on its own '\r'-ended
// line after `depth` tabs. For example, "<?xml?><a><b>x</b></a>" becomes "<?xml?>", "<a>",
// "\t<b>x</b>" and "</a>", because "<b>x</b>" contains "</" and so opens no level.
std::string IndentXMLForDump(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  std::size_t depth = 0;
  bool opening = false;
  while (pos < text.size()) {
    const std::size_t joint = text.find("><", pos);
    const std::string_view piece =
        joint == std::string_view::npos ? text.substr(pos) : text.substr(pos, joint + 1 - pos);
    // The last piece keeps the flag of the piece before it.
    if (joint != std::string_view::npos) {
      // The first piece, and any piece beginning with "<?" or "<!", is not counted as opening, so
      // declarations and comments neither indent nor add a level.
      opening = !(pos == 0 || (piece.size() > 1 && (piece[1] == '?' || piece[1] == '!')));
    }
    if (opening && depth > 0) {
      // A closing tag, or a piece that follows a self-closing tag, steps back one level before it
      // is printed.
      if (piece.substr(0, 2) == "</" || (pos >= 2 && text.substr(pos - 2, 2) == "/>")) --depth;
    }
    out.append(std::min(depth, kMaxDumpTabs), '\t');
    out.append(piece);
    out += '\r';
    if (opening && piece.find("</") == std::string_view::npos) ++depth;
    pos += piece.size();
  }
  return out;
}

}  // namespace filmdb

using filmdb::Descriptor;
using filmdb::Event;

// Does nothing and returns 0 while SynchFromTL is null; the incoming handler below is gated on the
// same check.
int32_t SynchWithTelvira(const CorvanData* xml) {
  if (SynchFromTL == nullptr) return 0;
  try {
    const filmdb::ScopedAutoreleasePool pool;
    const std::optional<std::string> bundle = filmdb::RequirePluginBundle();
    if (!bundle) return filmdb::kOwnFailure;
    // Without XML the event carries an empty text.
    const std::vector<uint8_t> bytes = xml != nullptr ? xml->bytes : std::vector<uint8_t>{};
    // The dump is offered before the options dialog, so it is written even if the user then
    // cancels.
    if (filmdb::OptionKeyHeld()) filmdb::DumpXML("Synch with TL save XML from KVA to TL", bytes);
    const std::string mru =
        kv::bundles::defaults::ReadString(filmdb::kPreferencesDomain, filmdb::kMRUDatabaseKey)
            .value_or(std::string());
    filmdb::SynchOptionsController dialog("SynchOptionsZK", &mru);
    dialog.loadWindow();
    // Having no window returns 0, not kUserCancelled.
    if (!dialog.window()) return 0;
    const int32_t stop = kv::panels::RunModalForWindow(*dialog.window());
    // The window closes before the stop code is looked at, so it closes on both outcomes.
    kv::panels::CloseWindow(*dialog.window());
    if (stop == 0) return filmdb::kUserCancelled;
    const std::optional<CorvanURL> db = filmdb::CheckDatabase(
        *bundle, filmdb::LocalizedNoDefault(*bundle, filmdb::kSynchTitleKey), dialog);
    if (!db) return filmdb::kOwnFailure;
    Descriptor* target = GetTelviraTarget();
    if (target == nullptr) return filmdb::NoTargetAnswer(0);

    Event e = kv::events::MakeEvent(filmdb::kEventClass, filmdb::kSynchronizeEvent, *target);
    e.Put(filmdb::FourCC("rtnA"), filmdb::PsnDescriptor(kv::events::CurrentProcess()));
    e.Put(filmdb::FourCC("xmlD"), filmdb::TextDescriptor(std::string_view(
                                      reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    // The database keyword is left out when FileURLDescriptor refuses the URL because it is empty
    // or contains a NUL.
    if (std::optional<Descriptor> d = filmdb::FileURLDescriptor(*db)) {
      e.Put(filmdb::FourCC("dbNa"), *d);
    }
    filmdb::PutNewDatabase(&e, dialog);
    const struct {
      const kv::panels::View* box;
      filmdb::OSType keyword;
      const char* key;
    } options[] = {
        {dialog.addNewCheckbox(), filmdb::FourCC("adnR"), filmdb::kAddNewRecordsKey},
        {dialog.autoConnectCheckbox(), filmdb::FourCC("auCt"), filmdb::kAutoConnectKey},
    };
    // Each checkbox's state goes both into the event and into the preferences; a missing checkbox
    // sets neither. Only state 1 counts as on, so any other state sends false.
    for (const auto& o : options) {
      if (o.box == nullptr) continue;
      const bool on = o.box->state == 1;
      e.Put(o.keyword, filmdb::BooleanDescriptor(on));
      kv::bundles::defaults::WriteInteger(filmdb::kPreferencesDomain, o.key, on ? 1 : 0);
    }
    // A single send with no resend; its result is returned to the host.
    return filmdb::SendPlain(e);
  } catch (...) {
    QVCoreDebugTextLine(1, "SynchWithTelvira: unexpected failure");
    return filmdb::kOwnFailure;
  }
}

int32_t HandleSynchronizeTamrikEvent(const Event* event, Event*, intptr_t) {
  if (SynchFromTL == nullptr) return kv::events::kErrAEEventNotHandled;
  try {
    const filmdb::ScopedAutoreleasePool pool;
    if (!filmdb::RequirePluginBundle()) return filmdb::kOwnFailure;
    // Events of any other class or ID are answered as not handled.
    if (event == nullptr || event->event_class != filmdb::kEventClass ||
        event->event_id != filmdb::kSynchronizeEvent) {
      return kv::events::kErrAEEventNotHandled;
    }
    const Descriptor* xml = event->Get(filmdb::FourCC("xmlD"));
    // A missing or empty XML is refused before any dump or host activation takes place.
    if (xml == nullptr) return kv::events::kErrAEDescNotFound;
    if (xml->data.empty()) return kv::events::kErrAECorruptData;
    if (filmdb::OptionKeyHeld())
      filmdb::DumpXML("Synch with TL save XML from TL to KVA", xml->data);
    // The host is brought forward before SynchFromTL receives a copy of the event's bytes.
    filmdb::BringHostForward();
    const CorvanData data{xml->data};
    SynchFromTL(&data);
    return 0;
  } catch (...) {
    QVCoreDebugTextLine(1, "HandleSynchronizeTamrikEvent: unexpected failure");
    return filmdb::kOwnFailure;
  }
}
