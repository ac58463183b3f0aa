// Internals of the film-database bundle shared by its files: the wire
// protocol, the localized texts and the locator.
#ifndef KAVANTA_FILMDB_FILMDB_PRIVATE_H
#define KAVANTA_FILMDB_FILMDB_PRIVATE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filmdb/filmdb.h"
#include "platform/events/kvevents.h"

namespace filmdb {

using kv::events::Descriptor;
using kv::events::Event;
using kv::events::FourCC;
using kv::events::OSType;

inline constexpr const char* kPluginBundleID = "com.tamrik.Kavanta.Telvira";
inline constexpr const char* kTelviraBundleID = "com.tamrik.Telvira";
inline constexpr OSType kTelviraCreator = FourCC("Tvra");
inline constexpr const char* kPreferencesDomain = "com.tamrik.Telvira.Kavanta.Common";

inline constexpr OSType kEventClass = FourCC("Tvlk");
inline constexpr OSType kImportEvent = FourCC("ImTl");
inline constexpr OSType kReconnectEvent = FourCC("RecF");
inline constexpr OSType kSynchronizeEvent = FourCC("Sync");
inline constexpr OSType kPingEvent = FourCC("ping");

// Descriptor types of the channel.
inline constexpr OSType kTypeFileURL = FourCC("furl");
inline constexpr OSType kTypeText = FourCC("TEXT");
inline constexpr OSType kTypeLong = FourCC("long");
inline constexpr OSType kTypeType = FourCC("type");

// Result codes of the channel.
inline constexpr int32_t kOwnFailure = -1;
// PluginInit's answer when the object framework cannot be set up.
inline constexpr int32_t kFrameworkUnavailable = 5;
inline constexpr int32_t kTelviraBusy = -1008;
// An entry's answer when the user cancelled it (a panel, a dialog, the choice of Telvira): the
// platform's userCanceledErr, so that the host tells a cancel from a request that was made.
inline constexpr int32_t kUserCancelled = -128;

// Send modes: no reply or wait for reply, both allowed to interact.
inline constexpr int32_t kPlainSendMode =
    kv::events::kSendNoReply | kv::events::kSendCanInteract;  // 0x21
inline constexpr int32_t kWaitingSendMode =
    kv::events::kSendWaitReply | kv::events::kSendCanInteract;  // 0x23
// The resend rule: after a failed plain send, wait this long and send again,
// at most this many more times.
inline constexpr uint64_t kResendDelayTicks = 20;
inline constexpr int kMaxResends = 5;

// ---------------------------------------------------------------------------
// Descriptors.
Descriptor PsnDescriptor(kv::events::ProcessSerialNumber psn);
// The file URL's text; none when the URL cannot be encoded (empty or holding
// a NUL byte), in which case the caller leaves the parameter out.
std::optional<Descriptor> FileURLDescriptor(const CorvanURL& url);
Descriptor TextDescriptor(std::string_view bytes);
Descriptor LongDescriptor(int32_t value);
Descriptor TypeDescriptor(OSType code);
Descriptor BooleanDescriptor(bool value);
Descriptor UnicodeDescriptor(std::string_view text);
// Items in order; items that are no descriptor are not possible here.
Descriptor ListDescriptor(std::vector<Descriptor> items);
// A keyed archive of a string, as 'TEXT'; none when it cannot be archived.
std::optional<Descriptor> ArchiveDescriptor(const std::string& text);

// Readers; none for a descriptor of another type or size.
std::optional<int32_t> ReadLong(const Descriptor& d);
std::optional<OSType> ReadType(const Descriptor& d);
std::optional<bool> ReadBoolean(const Descriptor& d);
std::optional<std::string> ReadUnicode(const Descriptor& d);
std::string ReadText(const Descriptor& d);
// The bytes as a URL text, without a type test.
CorvanURL ReadURLBytes(const Descriptor& d);
// A 'furl' parameter; none when absent or of another type.
std::optional<CorvanURL> ReadFileURL(const Event& event, OSType keyword);

// ---------------------------------------------------------------------------
// Sending.
int32_t SendPlain(const Event& event);
// The resend rule: the result of the last send.
int32_t SendWithResend(const Event& event);
// A request that the resend rule could not deliver has made nothing: a critical alert titled
// `title` names the refusal and the last send's error, so that the run that asked for it is not
// taken for a success. Nothing is shown for an `error` of 0.
void ShowRequestRefused(const std::string& bundle, const std::string& title, int32_t error);
int32_t SendWaiting(const Event& event, int32_t timeout_ticks, kv::events::IdleProc idle,
                    Event* reply);

// ---------------------------------------------------------------------------
// Localized texts: the bundle's strings table; the default when the table
// lacks the key; the key itself when there is no default.
std::string LocalizedText(const std::string& bundle_path, const std::string& key);
// The English default of a key; none for keys without one.
std::optional<std::string_view> EnglishDefault(std::string_view key);

// The XML cut into its tags and texts, one piece a line ended by a carriage
// return, each indented by a tab per nesting level: a dump for reading.
std::string IndentXMLForDump(std::string_view xml);

// What an entry answers when GetTelviraTarget found no Telvira: kUserCancelled when the user
// cancelled the choice of the application, else `failure` (the locator told the user why).
int32_t NoTargetAnswer(int32_t failure);

// The plug-in's own bundle path; none when it is missing.
std::optional<std::string> PluginBundlePath();
// Logs "Failed to find my bundle." and answers none when it is missing.
std::optional<std::string> RequirePluginBundle();

}  // namespace filmdb

#endif  // KAVANTA_FILMDB_FILMDB_PRIVATE_H
