// The telecine-log import: the request to Telvira and its answer.
#include <algorithm>
#include <array>
#include <ctime>
#include <functional>
#include <random>

#include "filmdb/database.h"
#include "filmdb/filmdb.h"
#include "filmdb/filmdb_private.h"
#include "host/QVCore.h"
#include "platform/files/kvfiles.h"

namespace filmdb {

namespace {

// The title used by the open panel and by every alert of the import.
constexpr const char* kImportTitleKey = "kImport a Telvira Telecine Log.";
// Telvira's answer that this log was already imported into the database. AnswerImportedBefore
// handles it.
constexpr int32_t kLogImportedBefore = -1001;
// Tries at a new name when another file already holds the one made.
constexpr int kTemporaryNameTries = 16;

struct AnswerText {
  int32_t result;
  const char* key;
};
// Telvira's answers and the texts that explain them; any other: "kUnknownError".
constexpr std::array<AnswerText, 6> kAnswerTexts = {{
    {-1002, "kNotProperlyFormatterError"},
    {-1003, "kFileTypeNotRecognizedError"},
    {-1004, "kAllocatingBuffersError"},
    {-1005, "kUnableToOpenFileError"},
    {-1006, "kXMLExportFailureError"},
    {-1007, "kOpenDBFailedError"},
}};

// A linear search over kAnswerTexts. Unlisted results fall to "kUnknownError", including the
// INT32_MIN that the handler uses for an unreadable result.
const char* AnswerKey(int32_t result) {
  for (const AnswerText& row : kAnswerTexts) {
    if (row.result == result) return row.key;
  }
  return "kUnknownError";
}

// Removes the temporary file however the import leaves.
struct RemoveOnExit {
  std::string path;
  // Runs when the enclosing block ends, so the file outlives the host's ImportTelecineLogXML call.
  // It also runs if that call throws.
  ~RemoveOnExit() { kv::files::DeleteFile(path); }
};

// Every parameter is checked before any alert shows. A missing or empty 'xmlD', or any count that
// is not a readable long, returns an event-manager error and shows nothing.
int32_t AnswerSuccess(const std::string& bundle, const Event& event) {
  const Descriptor* xml = event.Get(FourCC("xmlD"));
  if (xml == nullptr) return kv::events::kErrAEDescNotFound;
  if (xml->data.empty()) return kv::events::kErrAECorruptData;
  std::array<int32_t, 3> counts{};
  // The order of these keywords fixes the counts: imported and edited counts go into
  // "kEventsImported", and rejected into "kEventsRejected".
  const std::array<OSType, 3> keywords = {FourCC("ttlI"), FourCC("ttlE"), FourCC("ttlR")};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const Descriptor* d = event.Get(keywords[i]);
    const std::optional<int32_t> n = d != nullptr ? ReadLong(*d) : std::nullopt;
    if (!n) return kv::events::kErrAEDescNotFound;
    counts[i] = *n;
  }
  const std::string message = LocalizedText(bundle, kImportTitleKey);
  ShowAlert(kv::panels::AlertStyle::kInformational, message,
            FormatText(LocalizedText(bundle, "kEventsImported"),
                       {std::to_string(counts[0]), std::to_string(counts[1])}));
  // The rejection alert appears only when Telvira rejected at least one event.
  if (counts[2] != 0) {
    ShowAlert(kv::panels::AlertStyle::kInformational, message,
              FormatText(LocalizedText(bundle, "kEventsRejected"), {std::to_string(counts[2])}));
  }
  // PluginInit installs the handler that leads here only after finding ImportTelecineLogXML, so
  // the pointer is set. The host's result is not checked.
  if (const std::optional<std::string> path = WriteTemporaryXML(xml->data, TemporaryName)) {
    const RemoveOnExit remove{*path};
    const CorvanURL url{kv::panels::FileUrlFromPath(*path)};
    ImportTelecineLogXML(&url);
  } else {
    QVCoreDebugTextLine(1, "HandleImportTamrikEvent: no temporary file for the log's XML");
    // The counts just shown were Telvira's: the host has none of those events.
    ShowAlert(kv::panels::AlertStyle::kCritical, message,
              LocalizedText(bundle, "kLogNotHandedOver"));
  }
  // Runs on both branches, and the answer is 0 even when the XML could not be handed over.
  BringHostForward();
  return 0;
}

// The file name at the end of a URL's path.
std::string LastComponent(const CorvanURL& url) {
  // When the URL gives no path, the raw URL text is split instead. Either way, everything after
  // the last '/' is answered, or the whole text when there is no '/'.
  const std::string path = kv::panels::PathFromFileUrl(url.text);
  const std::string& text = path.empty() ? url.text : path;
  const std::size_t slash = text.find_last_of('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Both 'logN' and 'dbNa' are required, since they name the files in the warning and go into the
// repeated request.
int32_t AnswerImportedBefore(const std::string& bundle, const Event& event) {
  const Descriptor* log = event.Get(FourCC("logN"));
  const Descriptor* db = event.Get(FourCC("dbNa"));
  if (log == nullptr || db == nullptr) return kv::events::kErrAEEventNotHandled;
  // An answer of 1 ends the handler with kUserCancelled. Any other answer sends the import again.
  const int32_t answer = kv::panels::RunAlert(kv::panels::Alert{
      .style = kv::panels::AlertStyle::kWarning,
      .message = LocalizedText(bundle, kImportTitleKey),
      .informative =
          FormatText(LocalizedText(bundle, "kLogAlreadyImported"),
                     {LastComponent(ReadURLBytes(*log)), LastComponent(ReadURLBytes(*db))}),
      .buttons = {LocalizedText(bundle, "kCancel"), LocalizedText(bundle, "kImport Log")},
  });
  // Nothing is imported: the host learns of the cancel from this handler's answer, as the
  // command's export has long answered.
  if (answer == 1) return kUserCancelled;
  // The repeat goes where Telvira said, with what it sent back and no
  // presets, so it never creates a database.
  const Descriptor* back = event.Get(FourCC("rtnA"));
  // The reply is addressed to Telvira's 'rtnA' descriptor. An empty descriptor is used when that
  // parameter is absent.
  Event again = kv::events::MakeEvent(kEventClass, kImportEvent, back ? *back : Descriptor{});
  again.Put(FourCC("rtnA"), PsnDescriptor(kv::events::CurrentProcess()));
  again.Put(FourCC("logN"), *log);
  again.Put(FourCC("dbNa"), *db);
  // The camera-letter options are copied only when the first request carried them.
  for (const OSType k : {FourCC("cmlb"), FourCC("caml")}) {
    if (const Descriptor* d = event.Get(k)) again.Put(k, *d);
  }
  // Marks the repeat: ImportTelecineLog sends 0 here.
  again.Put(FourCC("frci"), LongDescriptor(1));
  // A single plain send without the resend rule. Its error becomes the handler's answer.
  return SendPlain(again);
}

}  // namespace

// "%u.%u.xml": the clock's whole seconds and a 16-bit signed pseudo-random
// number widened to 32 bits.
std::string TemporaryName() {
  // Seeded once per process from std::random_device. Two names made in the same second differ only
  // in the noise part.
  static std::minstd_rand random{std::random_device{}()};
  const auto seconds = static_cast<uint32_t>(std::time(nullptr));
  // Truncation to 16 bits and sign extension mean that low bits of 0xFFFF print as 4294967295.
  const auto noise = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(random())));
  return std::to_string(seconds) + "." + std::to_string(noise) + ".xml";
}

// Only a name clash moves on to the next name. Any other write error, or a missing temporary
// folder, answers none at once. After 16 clashes it also answers none.
std::optional<std::string> WriteTemporaryXML(const std::vector<uint8_t>& bytes,
                                             const std::function<std::string()>& next_name) {
  const std::string folder = kv::files::UserTemporaryFolder();
  if (folder.empty()) return std::nullopt;
  // Views the bytes without copying them, and the view stays valid only while `bytes` lives.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    const std::string path = folder + "/" + next_name();
    const int32_t err = kv::files::WriteNewPrivateFile(path, text);
    if (err == kQVNoErr) return path;
    if (err != kQVErrFileExists) return std::nullopt;
  }
  return std::nullopt;
}

// 'cNDb' is always written. The four preset parameters follow only when a new database was chosen.
void PutNewDatabase(Event* e, const DatabaseChoiceController& choice) {
  e->Put(FourCC("cNDb"), BooleanDescriptor(choice.newDatabaseBoolean()));
  if (!choice.newDatabaseBoolean()) return;
  e->Put(FourCC("pflm"), UnicodeDescriptor(PresetValue(kFilmStandards, choice.filmStd())));
  e->Put(FourCC("ptks"), UnicodeDescriptor(PresetValue(kTelecineSpeeds, choice.tkSpeed())));
  e->Put(FourCC("pvtc"), UnicodeDescriptor(PresetValue(kTimecodeStandards, choice.vidStd())));
  e->Put(FourCC("patc"), UnicodeDescriptor(PresetValue(kTimecodeStandards, choice.audStd())));
}

// The checks run in order: an empty path warns, a failed URL conversion is only logged, and a
// missing file warns unless a new database was asked for. Only a choice that passes all of them is
// stored as the most recent database.
std::optional<CorvanURL> CheckDatabase(const std::string& bundle, const std::string& message,
                                       const DatabaseChoiceController& choice) {
  const std::string& path = choice.dbPath();
  if (path.empty()) {
    ShowAlert(kv::panels::AlertStyle::kWarning, message,
              LocalizedNoDefault(bundle, "kChooseADatabaseFile"));
    return std::nullopt;
  }
  std::optional<CorvanURL> url = FileURLOfPath(path);
  if (!url) {
    QVCoreDebugTextLine(1, "Failed to convert path to URL");
    return std::nullopt;
  }
  if (!choice.newDatabaseBoolean() && !FileExists(path)) {
    ShowAlert(kv::panels::AlertStyle::kWarning, message,
              LocalizedNoDefault(bundle, "kDatabaseDoesntExist"));
    return std::nullopt;
  }
  kv::bundles::defaults::WriteString(kPreferencesDomain, kMRUDatabaseKey, path);
  return url;
}

}  // namespace filmdb

using filmdb::Descriptor;
using filmdb::Event;

// Runs the open panel with the database accessory, checks the choice, finds Telvira, then builds
// and sends the import request. Own failures answer -1, a cancelled panel or cancelled choice of
// Telvira answers -128, a Telvira that was not found answers 0, and otherwise the answer is the
// last send's error.
int32_t ImportTelecineLog() {
  try {
    const filmdb::ScopedAutoreleasePool pool;
    const std::optional<std::string> bundle = filmdb::RequirePluginBundle();
    if (!bundle) return filmdb::kOwnFailure;
    kv::panels::OpenPanel panel;
    panel.title = filmdb::LocalizedText(*bundle, filmdb::kImportTitleKey);
    panel.message = filmdb::LocalizedText(*bundle, "kChoose a log file.");
    const std::string mru =
        kv::bundles::defaults::ReadString(filmdb::kPreferencesDomain, filmdb::kMRUDatabaseKey)
            .value_or(std::string());
    auto accessory =
        std::make_shared<filmdb::CustomViewController>(filmdb::LayoutFor("CustomView"), &mru);
    accessory->setHostPanelTitle(panel.title);
    accessory->loadWindow();
    // The accessory is attached only when its view loaded. CheckDatabase and the camera-letter
    // reads below still query the controller either way.
    if (accessory->customView()) {
      panel.accessory = accessory->customView();
      panel.accessory_nib = filmdb::LayoutFor("CustomView");
      filmdb::ScopedAutoreleasePool::Autorelease(accessory);
    }
    const std::optional<std::string> log = kv::panels::RunOpenPanel(panel);
    // Both a cancelled panel and an empty path count as a cancel.
    if (!log || log->empty()) return filmdb::kUserCancelled;
    const std::optional<CorvanURL> db = filmdb::CheckDatabase(*bundle, panel.title, *accessory);
    if (!db) return filmdb::kOwnFailure;
    Descriptor* target = GetTelviraTarget();
    // Passing 0 as the failure makes a Telvira that was not found answer 0, while a cancelled
    // choice answers kUserCancelled.
    if (target == nullptr) return filmdb::NoTargetAnswer(0);

    Event e = kv::events::MakeEvent(filmdb::kEventClass, filmdb::kImportEvent, *target);
    e.Put(filmdb::FourCC("rtnA"), filmdb::PsnDescriptor(kv::events::CurrentProcess()));
    // When the log's path or URL cannot be encoded, 'logN' is left out and the request is still
    // sent. The same holds for 'dbNa' below.
    if (const std::optional<CorvanURL> url = filmdb::FileURLOfPath(*log)) {
      if (std::optional<Descriptor> d = filmdb::FileURLDescriptor(*url)) {
        e.Put(filmdb::FourCC("logN"), *d);
      }
    }
    if (std::optional<Descriptor> d = filmdb::FileURLDescriptor(*db)) {
      e.Put(filmdb::FourCC("dbNa"), *d);
    }
    e.Put(filmdb::FourCC("frci"), filmdb::LongDescriptor(0));
    filmdb::PutNewDatabase(&e, *accessory);
    const kv::panels::View* box = accessory->cameraLetterCheckbox();
    // A missing checkbox counts as unchecked, and 0 is stored as the preference.
    const bool letter = box != nullptr && box->state == 1;
    kv::bundles::defaults::WriteInteger(filmdb::kPreferencesDomain, filmdb::kAddCameraLetterKey,
                                        letter ? 1 : 0);
    e.Put(filmdb::FourCC("cmlb"), filmdb::BooleanDescriptor(letter));
    if (letter) {
      const kv::panels::View* popup = accessory->cameraLetterPopup();
      // The index is clamped to 0 through 25 so that the letter stays within 'A' to 'Z': index 2
      // gives 'C', index 30 gives 'Z', and a missing popup gives 'A'.
      const int32_t index = popup != nullptr ? std::clamp(popup->selected, 0, 25) : 0;
      e.Put(filmdb::FourCC("caml"),
            filmdb::TextDescriptor(std::string(1, static_cast<char>('A' + index))));
    }
    // The resend rule allows up to five more plain sends. ShowRequestRefused stays silent when the
    // result is 0.
    const int32_t sent = filmdb::SendWithResend(e);
    filmdb::ShowRequestRefused(*bundle, panel.title, sent);
    return sent;
  } catch (...) {
    QVCoreDebugTextLine(1, "ImportTelecineLog: unexpected failure");
    return filmdb::kOwnFailure;
  }
}

int32_t HandleImportTamrikEvent(const Event* event, Event*, intptr_t) {
  try {
    const filmdb::ScopedAutoreleasePool pool;
    const std::optional<std::string> bundle = filmdb::RequirePluginBundle();
    // The bundle is checked before the event, so without it even a foreign event answers -1.
    if (!bundle) return filmdb::kOwnFailure;
    if (event == nullptr || event->event_class != filmdb::kEventClass ||
        event->event_id != filmdb::kImportEvent) {
      return kv::events::kErrAEEventNotHandled;
    }
    const Descriptor* result = event->Get(filmdb::FourCC("imPR"));
    // A missing result reads as success; one that is no 32-bit integer as an
    // error without a text of its own.
    const int32_t answer = result == nullptr ? 0 : filmdb::ReadLong(*result).value_or(INT32_MIN);
    if (answer == 0) return filmdb::AnswerSuccess(*bundle, *event);
    // A result matching none of these falls to the failure alert below, whose text AnswerKey
    // chooses.
    if (answer == filmdb::kLogImportedBefore) return filmdb::AnswerImportedBefore(*bundle, *event);
    // Nothing was imported: the alert tells of the request's failure, so that the command that
    // asked for it is not taken for a success.
    filmdb::ShowAlert(kv::panels::AlertStyle::kCritical,
                      filmdb::LocalizedText(*bundle, filmdb::kImportTitleKey),
                      filmdb::LocalizedText(*bundle, filmdb::AnswerKey(answer)));
    // The event counts as handled even though the import failed, so 0 is answered after the alert.
    filmdb::BringHostForward();
    return 0;
  } catch (...) {
    QVCoreDebugTextLine(1, "HandleImportTamrikEvent: unexpected failure");
    return filmdb::kOwnFailure;
  }
}
