// Simulated sibling applications, living in the event workspace. Telvira:
// an application bundle under the host's root (identifier
// "com.tamrik.Telvira", creator 'Tvra', a version), that answers 'ping',
// records every event it receives, reads the preferences domain it shares
// with the film-database bundle, and can be scripted to be busy, to answer
// late or never, to refuse its first sends, and to fail or be slow to launch.
#ifndef KAVANTA_PLATFORM_PEERS_KVPEERS_H
#define KAVANTA_PLATFORM_PEERS_KVPEERS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "platform/events/kvevents.h"

namespace kv::peers {

// The "peers": {"Telvira": {...}} section of a user script. Keys (all
// optional): "path" (relative to the root, "Applications/Telvira.app"),
// "version" ("3.0.0"), "identifier", "creator", "running" (false: installed
// only), "busy" (answers 'pngR' -1008), "replyAfter" (ticks before a reply),
// "neverReply", "refuse" (the first n sends are refused), "launch" ("ok",
// "fail", "never"), "appearsAfter" (scans of the running list after a launch),
// "refuseLists" (the first n list requests are refused),
// and the answers and posts below.
// How Telvira answers one 'ImTl' it receives: by posting its own 'ImTl' to
// the request's 'rtnA' after `after` ticks. 'imPR' 0 carries 'xmlD' and the
// counts 'ttlI', 'ttlE', 'ttlR'; -1001 carries the request's 'logN', 'dbNa',
// 'cmlb' and 'caml' and Telvira's own 'rtnA'; other values 'imPR' alone.
// Keywords in `omit` are left out. Telvira first reads the log the request
// names ('logN'): when it is no regular file it can read whole (16 MB at
// most), it answers 'imPR' -1005 (unable to open the file) in place of the
// scripted answer, which that import uses up, and answers so even when no
// answer is left.
struct ImportAnswer {
  int32_t result = 0;
  std::string xml;
  int32_t imported = 0;
  int32_t errors = 0;
  int32_t rejected = 0;
  std::vector<std::string> omit;
  int32_t after = 1;
};

// One 'RecF' Telvira posts after a reverse telecine: the file in use and the
// one replacing it (an absolute path, a path under the root, or, with a ':',
// the URL text as given), the log text, whether it is the batch's last, and
// the descriptor type 'orgF' travels as ("furl", or "TEXT" for a bad one).
struct ReconnectPost {
  std::string original;
  std::string replacement;
  std::optional<std::string> log;
  bool last = false;
  std::string original_type = "furl";
};

struct TelviraScript {
  std::string path = "Applications/Telvira.app";
  std::string version = "3.0.0";
  std::string identifier = "com.tamrik.Telvira";
  std::string creator = "Tvra";
  bool running = false;
  bool busy = false;
  int32_t reply_after = 0;
  bool never_reply = false;
  uint32_t refuse = 0;
  // "refuseLists": the first n list requests are refused (after any that
  // "refuse" took).
  uint32_t refuse_lists = 0;
  int32_t launch_result = 0;
  std::optional<uint32_t> appears_after = 0;
  // "importAnswers": [{"imPR", "xml", "ttlI", "ttlE", "ttlR", "omit": [...],
  // "after"}, ...], one per 'ImTl' received, in turn.
  std::vector<ImportAnswer> import_answers;
  // "reverseAnswer": {"revR", "replyAfter", "neverReply"}: the reply to 'RevS'
  // ('revR' 0 at once when absent).
  int32_t reverse_result = 0;
  std::optional<int32_t> reverse_reply_after;
  bool reverse_never_reply = false;
  // "reconnects": [{"orgF", "newT", "logS", "last", "orgFType"}, ...]:
  // posted one tick apart once a 'RevS' is answered.
  std::vector<ReconnectPost> reconnects;
  // "syncAnswer": {"xml", "after"}: the 'Sync' posted back for each 'Sync'.
  std::optional<std::string> sync_xml;
  int32_t sync_after = 1;
};

// Parses the section's JSON object; none with a message on a bad key or type.
std::optional<TelviraScript> ParseTelviraScript(std::string_view json_text, std::string* error);

// Writes the application bundle under `root`, installs it in the workspace and
// starts it when the script says it runs. Answers the bundle's path, or ""
// when it cannot be written.
std::string InstallTelvira(const std::string& root, const TelviraScript& script);

// Every event the simulated Telvira received, refused ones included.
const std::vector<kv::events::Event>& TelviraEvents();
// A list request ('ExCL', 'ExCH', 'Exml' or 'Dadl') as Telvira read it: its
// kind and its parameters in order, each as text: a 'long' as its number, a
// 'type' as its four characters, 'ExNm' as the characters after its length
// byte, 'prjN' and 'TiTL' as the string they archive, 'colL' as the
// identifiers it archives joined by ", " (bytes that are no such archive as
// "(not an archive)"), 'ExpD' as its size in bytes, anything else as its
// bytes. The log shows each request a parameter a line.
struct ListRequest {
  std::string kind;
  std::vector<std::pair<std::string, std::string>> params;
};
const std::vector<ListRequest>& TelviraListRequests();
// The preferences domain Telvira shares with the film-database bundle, under
// the defaults' root.
inline constexpr const char* kSharedPreferencesDomain = "com.tamrik.Telvira.Kavanta.Common";
// The shared domain as Telvira read it when it got its latest event: it
// synchronises the domain before handling each one, so a value the bundle
// wrote and synchronised before sending is there. Empty before any event or
// when the domain has no file.
const kv::bundles::defaults::Dictionary& TelviraPreferences();
// One line per event and answer: "Telvira got Tvlk/ping -> pngR 0", with the
// parameters' keywords in order when there are any ("Telvira got Tvlk/Sync
// [rtnA xmlD ...]"), and one per event it posts.
const std::vector<std::string>& TelviraLog();
void ResetTelvira();

}  // namespace kv::peers

#endif  // KAVANTA_PLATFORM_PEERS_KVPEERS_H
