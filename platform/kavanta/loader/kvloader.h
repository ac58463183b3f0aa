// The loader: bundles and their resources, registrations, menus and host commands, binding
// bundles by name, and the host commands of the film-database and recorder bundles.
#ifndef KAVANTA_PLATFORM_KAVANTA_LOADER_KVLOADER_H
#define KAVANTA_PLATFORM_KAVANTA_LOADER_KVLOADER_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/events/kvevents.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {

extern const QVRegisterSuite kRegisterSuite;
extern const QVMenusSuite kMenusSuite;
// Fills the root's "lib" with every suite (type 23); answers 0 or a code.
int32_t InstallSuites(QVDictInt* root);
// Unloads every bundle (after everything that may call into them is gone).
void UnloadBundles();
// (4,13) to every registered callback in registration order.
void SendShutdownMessages();
// The plug-in file object the host hands a bundle (a host block, type 7).
struct PluginFile {
  uint32_t magic;
  int32_t bundle;  // index into the loaded bundles
};
inline constexpr uint32_t kPluginFileMagic = 0x4B565046u;  // "KVPF"
// The bundle index of a plug-in file object; none for 0 (the host) or for
// anything that is not a plug-in file. `known` tells the two apart.
int32_t BundleOfFile(const void* file, bool* known);
// A bundle's localized resource file ("<base>.json") parsed; null when absent
// or unreadable (the failure is logged once).
const nlohmann::json* BundleResourceJson(int32_t bundle, const char* base_name);
// A string resource of a bundle (-1: the host's own).
std::optional<std::string> ResourceString(int32_t bundle, int32_t id);
// The bundle being started (PluginStart in progress), or -1.
int32_t CurrentBundle();
// Releases everything menus and registrations keep (after (4,13)).
void ReleaseRegistrations();
void ReleaseMenus();
// Bundles whose code crashed the host while they loaded (kvstops.cpp). Removes what a former
// build kept of its starts under the root (a list and marks it took for crashes whatever ended
// the start): none of it tells of a crash.
void ForgetFormerStartMarks();
// Why the bundle at `bundle` (absolute) with its code at `code` is passed over: its code crashed
// the host while it loaded at an earlier start and is the same file still (the text names the
// record to remove to load it again); none when it is not. A record of code since changed is
// removed, and the code is tried again.
std::optional<std::string> PassOverCrashingBundle(const std::string& bundle,
                                                  const std::string& code);
// Where a crash of the bundle at `bundle` (absolute) is recorded: a file of its own under
// <root>/starts, so that a start reads no other bundle's record.
std::string CrashRecordPath(const std::string& bundle);
// Held while a bundle's code loads and starts, and writes nothing: a fault signal the process
// raises meanwhile (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) records the bundle under the
// root, for later starts to pass it over, and names it on standard error before the signal
// goes on to the handler in force before. Any other end of the start leaves nothing.
class CrashWatch {
 public:
  CrashWatch(const std::string& bundle, const std::string& code);
  CrashWatch(const CrashWatch&) = delete;
  CrashWatch& operator=(const CrashWatch&) = delete;
  ~CrashWatch();
};
// The bundles passed over at this start (PassOverCrashingBundle), for the failure of a command
// that needs one: ": the bundle P (identifier) ..." for the one of that identifier, "" when it
// was not passed over.
std::string PassedOverNote(std::string_view identifier);
// Registers a started bundle by identifier and, when it exports PluginInit,
// calls it with the host's image.
void BindLoadedBundle(void* handle, const std::string& identifier, const std::string& path);
// The image bundles bind to instead of the running program ("" for it).
int32_t OpenHostImage(const std::string& path);
void CloseHostImage();
// What a host command printed, and how it ended before the run rule judges what it showed.
struct HostRun {
  std::vector<std::string> lines;
  // It answered a failure, or could not call its export at all: its last line says so.
  bool failed = false;
  // It answered that the user cancelled (or, for a target, answered none).
  bool cancelled = false;
  // Why it failed, when no alert of it told: what the host learnt after the export answered
  // (a handler of its event loop refused what the application sent back). Empty otherwise.
  std::string failure;
  // What it left out by what the application sent back, when it is done all the same (a
  // telecine log's events imported with errors or rejected): the command is done with
  // warnings, named by this. Empty otherwise.
  std::string warning;
};
// What one host command exchanged: the lines the event manager, the panels,
// the simulated Telvira and the host's exported functions logged from its
// construction until Finish, then the answer, then what the host's event
// loop (which Finish runs) dispatched and caused.
class ExchangeLog {
 public:
  ExchangeLog();
  std::vector<std::string> Finish(const std::string& answer);
  // Finish, judged as Answered judges the export's answer. An export that answered done whose
  // exchange then came to nothing in the host's event loop did not end done: it failed when a
  // handler there answered an error (what Telvira sent back lacked a part it must carry, or
  // could not be taken), naming that answer, and was cancelled when the last handler answered a
  // cancel (the user's, to a question about what Telvira sent back).
  HostRun Answer(const std::string& line, int32_t answer);
  // The events the host's event loop dispatched in Finish, in order.
  const std::vector<kv::events::Event>& Dispatched() const { return loop_events_; }

 private:
  void Mark();
  void Take(std::vector<std::string>* out) const;
  std::size_t events_;
  std::size_t panels_;
  std::size_t peer_;
  std::size_t calls_;
  std::vector<kv::events::HandlerAnswer> loop_answers_;
  std::vector<kv::events::Event> loop_events_;
};
// A host command that could not call its export (missing, or nothing to give it): why.
HostRun NotRun(std::string why);
// The lines of an export that answered a code: 0 done, 54 or -128 (the platform's own) the
// user cancelled, anything else (the film-database exports' -1 after a failure they told of
// included) a failure.
HostRun Answered(std::vector<std::string> lines, int32_t answer);
// Host commands of the film-database bundle's exports (kvfilmdb.cpp).
HostRun ImportTelecineLogCommand();
// The recorder-import driver (kvrecorders.cpp): watches the description folder and runs the
// recorder bundle's import dialog into the first open project.
HostRun ImportFromRecordersCommand();
HostRun SynchWithTelviraCommand();
HostRun OpenClipsInTelviraCommand();
HostRun ReverseInTelviraCommand();
// The list entries with the front sequence's interchange XML.
HostRun ExportFilmListCommand();
HostRun ExportChangeListCommand();
HostRun ExportXMLFilmListCommand();
HostRun ExportAudioEDLCommand();

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_LOADER_KVLOADER_H
