// The clip commands: media files opened or reverse-telecined in Telvira, and
// Telvira's reconnects of the host's clips to the files it wrote.
#include "filmdb/database.h"
#include "filmdb/filmdb.h"
#include "filmdb/filmdb_private.h"
#include "host/QVCore.h"

namespace filmdb {

namespace {

constexpr int32_t kReverseTimeoutTicks = 300;
constexpr int32_t kCommandSleepTicks = 60;

// The list of 'furl', one per URL in order; URLs that cannot be encoded are
// left out.
Descriptor FileList(const CorvanArray* urls) {
  std::vector<Descriptor> items;
  if (urls != nullptr) {
    for (const CorvanURL& url : urls->urls) {
      if (std::optional<Descriptor> d = FileURLDescriptor(url)) items.push_back(std::move(*d));
    }
  }
  return ListDescriptor(std::move(items));
}

// 'dbNa' for the recent database, only when its file still exists.
void PutRecentDatabase(Event* e) {
  const std::optional<std::string> path =
      kv::bundles::defaults::ReadString(kPreferencesDomain, kMRUDatabaseKey);
  if (!path || !FileExists(*path)) return;
  const std::optional<CorvanURL> url = FileURLOfPath(*path);
  if (!url) return;
  if (std::optional<Descriptor> d = FileURLDescriptor(*url)) e->Put(FourCC("dbNa"), *d);
}

bool TelviraCommandIdleProc(const Event*, int32_t* sleep_ticks) {
  if (sleep_ticks != nullptr) *sleep_ticks = kCommandSleepTicks;
  return false;
}

// Telvira did not reverse-telecine the files: the alert tells of the command's failure.
void ReverseAlert(const char* key) {
  const std::optional<std::string> bundle = PluginBundlePath();
  if (!bundle) return;
  ShowAlert(kv::panels::AlertStyle::kCritical,
            LocalizedNoDefault(*bundle, "kTelvira Reverse Telecine"),
            LocalizedNoDefault(*bundle, key));
}

// A file parameter of 'RecF': a 'furl' holding an absolute file URL. Any
// other text (another scheme, a relative path, a broken escape) names no file
// of this machine and counts as missing.
std::optional<CorvanURL> ReconnectFile(const Event& event, OSType keyword) {
  std::optional<CorvanURL> url = ReadFileURL(event, keyword);
  if (!url || kv::panels::PathFromFileUrl(url->text).empty()) return std::nullopt;
  return url;
}

}  // namespace

}  // namespace filmdb

using filmdb::Descriptor;
using filmdb::Event;

int32_t OpenClipsInTelvira(const CorvanArray* fileURLs) {
  try {
    const filmdb::ScopedAutoreleasePool pool;
    Descriptor* target = GetTelviraTarget();
    if (target == nullptr) return filmdb::NoTargetAnswer(0);
    Event e = kv::events::MakeEvent(filmdb::FourCC("tevt"), filmdb::FourCC("odoc"), *target);
    e.Put(filmdb::FourCC("----"), filmdb::FileList(fileURLs));
    filmdb::PutRecentDatabase(&e);
    return filmdb::SendPlain(e);
  } catch (...) {
    QVCoreDebugTextLine(1, "OpenClipsInTelvira: unexpected failure");
    return filmdb::kOwnFailure;
  }
}

int32_t ReverseInTelvira(const CorvanArray* fileURLs) {
  try {
    const filmdb::ScopedAutoreleasePool pool;
    Descriptor* target = GetTelviraTarget();
    if (target == nullptr) return filmdb::NoTargetAnswer(0);
    Event e = kv::events::MakeEvent(filmdb::kEventClass, filmdb::FourCC("RevS"), *target);
    e.Put(filmdb::FourCC("rtnA"), filmdb::PsnDescriptor(kv::events::CurrentProcess()));
    e.Put(filmdb::FourCC("----"), filmdb::FileList(fileURLs));
    filmdb::PutRecentDatabase(&e);
    Event reply;
    const int32_t sent = filmdb::SendWaiting(e, filmdb::kReverseTimeoutTicks,
                                             filmdb::TelviraCommandIdleProc, &reply);
    if (sent != kv::events::kNoErr) {
      filmdb::ReverseAlert(sent == kv::events::kErrAETimeout ? "kTelviraNotRespondingError"
                                                             : "kProcessingCommandError");
      return sent;
    }
    const Descriptor* result = reply.Get(filmdb::FourCC("revR"));
    // A reply without a readable result is no "done".
    const std::optional<int32_t> done =
        result != nullptr ? filmdb::ReadLong(*result) : std::nullopt;
    if (done != 0) {
      filmdb::ReverseAlert(done == filmdb::kTelviraBusy ? "kTelviraIsBusyError"
                                                        : "kProcessingCommandError");
    }
    return 0;
  } catch (...) {
    QVCoreDebugTextLine(1, "ReverseInTelvira: unexpected failure");
    return filmdb::kOwnFailure;
  }
}

int32_t HandleReconnectTamrikEvent(const Event* event, Event*, intptr_t) {
  if (ReconnectAFile == nullptr) return kv::events::kErrAEEventNotHandled;
  try {
    const filmdb::ScopedAutoreleasePool pool;
    if (!filmdb::RequirePluginBundle()) return filmdb::kOwnFailure;
    if (event == nullptr || event->event_class != filmdb::kEventClass ||
        event->event_id != filmdb::kReconnectEvent) {
      return kv::events::kErrAEEventNotHandled;
    }
    const std::optional<CorvanURL> original = filmdb::ReconnectFile(*event, filmdb::FourCC("orgF"));
    if (!original) {
      QVCoreDebugTextLine(1, "Failed to find original file.");
      return filmdb::kOwnFailure;
    }
    const std::optional<CorvanURL> replacement =
        filmdb::ReconnectFile(*event, filmdb::FourCC("newT"));
    if (!replacement) {
      QVCoreDebugTextLine(1, "Failed to find new file.");
      return filmdb::kOwnFailure;
    }
    std::optional<CorvanString> log;
    if (const Descriptor* d = event->Get(filmdb::FourCC("logS"))) {
      log = CorvanString{filmdb::ReadUnicode(*d).value_or(filmdb::ReadText(*d))};
    }
    if (event->Get(filmdb::FourCC("last")) != nullptr) filmdb::BringHostForward();
    ReconnectAFile(&*original, &*replacement, log ? &*log : nullptr);
    return 0;
  } catch (...) {
    QVCoreDebugTextLine(1, "HandleReconnectTamrikEvent: unexpected failure");
    return filmdb::kOwnFailure;
  }
}
