// Inter-application events, processes and the workspace, all inside one
// process: an event manager with typed descriptors under four-character
// keywords, handlers per event class and identifier, plain and waiting sends
// with idle procedures, and a virtual clock of ticks (1/60 s) that only the
// callers move, so waits, resends and time-outs run without sleeping.
//
// Shared, like QVCore: the host, its peers and every loaded bundle see one
// event manager, one clock and one workspace.
#ifndef KAVANTA_PLATFORM_EVENTS_KVEVENTS_H
#define KAVANTA_PLATFORM_EVENTS_KVEVENTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::events {

using OSType = uint32_t;

// 'abcd' as the 32-bit value the platform files it under.
constexpr OSType FourCC(const char (&c)[5]) {
  return (static_cast<OSType>(static_cast<unsigned char>(c[0])) << 24) |
         (static_cast<OSType>(static_cast<unsigned char>(c[1])) << 16) |
         (static_cast<OSType>(static_cast<unsigned char>(c[2])) << 8) |
         static_cast<OSType>(static_cast<unsigned char>(c[3]));
}
// "abcd" for a code, for logs.
std::string FourCCText(OSType code);

// Result codes of this layer (16-bit platform errors widened to 32 bits).
inline constexpr int32_t kNoErr = 0;
inline constexpr int32_t kParamErr = -50;
inline constexpr int32_t kProcNotFound = -600;
inline constexpr int32_t kConnectionInvalid = -609;
inline constexpr int32_t kFnfErr = -43;
inline constexpr int32_t kErrAEDescNotFound = -1701;
inline constexpr int32_t kErrAECorruptData = -1702;
inline constexpr int32_t kErrAEWrongDataType = -1703;
inline constexpr int32_t kErrAEEventNotHandled = -1708;
inline constexpr int32_t kErrAETimeout = -1712;
inline constexpr int32_t kErrAEHandlerNotFound = -1717;

// Descriptor types of the platform.
inline constexpr OSType kTypeList = FourCC("list");
inline constexpr OSType kTypeProcessSerialNumber = FourCC("psn ");
inline constexpr OSType kTypeBoolean = FourCC("bool");
inline constexpr OSType kTypeUTF8Text = FourCC("utf8");
inline constexpr OSType kTypeNull = FourCC("null");
// A target named by the application's four-character creator signature.
inline constexpr OSType kTypeApplSignature = FourCC("sign");

// Send modes.
inline constexpr int32_t kSendNoReply = 0x01;
inline constexpr int32_t kSendWaitReply = 0x03;
inline constexpr int32_t kSendCanInteract = 0x20;
// Send time-out meaning "never time out".
inline constexpr int32_t kNoTimeOut = -2;

struct ProcessSerialNumber {
  uint32_t high = 0;
  uint32_t low = 0;
  friend bool operator==(const ProcessSerialNumber&, const ProcessSerialNumber&) = default;
};

// A typed value: raw bytes, or for a list its items.
struct Descriptor {
  OSType type = kTypeNull;
  std::vector<uint8_t> data;
  std::vector<Descriptor> items;  // kTypeList only
};

// An event: class, identifier, target, return identifier and the parameters
// in the order they were put.
struct Event {
  OSType event_class = 0;
  OSType event_id = 0;
  Descriptor target;
  int32_t return_id = 0;
  std::vector<std::pair<OSType, Descriptor>> params;

  // Replaces a parameter of the same keyword in place, else appends.
  void Put(OSType keyword, Descriptor value);
  // The parameter filed under `keyword`; none when absent.
  const Descriptor* Get(OSType keyword) const;
};

// Makes an event for a target with a fresh return identifier.
Event MakeEvent(OSType event_class, OSType event_id, const Descriptor& target);

// ---------------------------------------------------------------------------
// Handlers of the current (host) process, per class and identifier.
using EventHandler = int32_t (*)(const Event* event, Event* reply, intptr_t refcon);
// Installs (or replaces) the handler; answers 0 or the code a test injected.
int32_t InstallEventHandler(OSType event_class, OSType event_id, EventHandler handler,
                            intptr_t refcon, bool system_handler);
// The handler installed for the pair; none when absent.
std::optional<EventHandler> InstalledHandler(OSType event_class, OSType event_id);
// Removes the pair's handler: 0, or -1717 when none is installed (an event of
// the pair is then answered -1708 as for a pair never installed).
int32_t RemoveEventHandler(OSType event_class, OSType event_id);
// The nth install from now (1 = the next) answers `code`.
void FailInstallAt(uint32_t nth, int32_t code);
// Delivers an event to the current process's handlers as the event loop
// does; -1708 when no handler is installed for its class and identifier.
int32_t DispatchToHost(const Event& event, Event* reply);

// ---------------------------------------------------------------------------
// Processes. The host is the current process; other processes are peers that
// receive events through a callback.
ProcessSerialNumber CurrentProcess();
Descriptor ProcessDescriptor(ProcessSerialNumber psn);
// A target of the running application with that creator signature.
Descriptor SignatureDescriptor(OSType creator);
// The process a target names: a process serial number as it is, a creator
// signature as the first running application with that creator (a launch
// still waiting to appear is looked for as one scan of the running list
// does); none when nothing matches.
std::optional<ProcessSerialNumber> ProcessOf(const Descriptor& target);

// What a peer answers to one event.
struct Answer {
  int32_t send_result = 0;   // the sender's result when not 0 (the event refused)
  int32_t reply_after = 0;   // ticks until the reply arrives (waiting sends)
  bool never_reply = false;  // the reply never comes (a waiting send times out)
  std::vector<std::pair<OSType, Descriptor>> reply;
};
using Receiver = std::function<Answer(const Event& event, int32_t send_mode)>;

// ---------------------------------------------------------------------------
// Sending. The idle procedure is called while a waiting send waits; it sets
// the ticks to sleep until the next call and answers true to cancel.
using IdleProc = bool (*)(const Event* event, int32_t* sleep_ticks);
// Plain send (no reply): answers 0 or the send error.
int32_t Send(const Event& event, int32_t send_mode);
// Waiting send with a time-out in ticks: answers 0 with the reply's
// parameters in *reply, -1712 when the time-out passes first, or the send
// error. The clock moves by each sleep the idle procedure asks for (1 tick
// when there is none or it asks for less).
int32_t SendAndWait(const Event& event, int32_t send_mode, int32_t timeout_ticks, IdleProc idle,
                    Event* reply);

// One line per send: "send <class>/<id> to <high>.<low> mode 0x<mode>
// timeout <t> at <tick> -> <result>".
struct SentEvent {
  Event event;
  int32_t mode = 0;
  int32_t timeout = 0;
  uint64_t tick = 0;
  int32_t result = 0;
};
const std::vector<SentEvent>& SentEvents();

// ---------------------------------------------------------------------------
// The virtual clock.
uint64_t Ticks();
void AdvanceTicks(uint64_t ticks);
// Yields to the event loop for `ticks` without taking events.
void Delay(uint64_t ticks);

// ---------------------------------------------------------------------------
// The workspace: installed applications by path, running applications in
// launch order, launching by file reference.
struct Application {
  std::string path;               // the application bundle's folder
  std::string bundle_identifier;  // "" when it has none
  OSType creator = 0;             // its creator signature; 0 when it has none
  ProcessSerialNumber psn;
  Receiver receiver;  // how the running application answers events
};

// How an installed application behaves when launched.
struct LaunchBehaviour {
  int32_t launch_result = 0;  // the launch call's answer; not 0: it fails
  // Scans of the running list after the launch that still miss it (0: the
  // first scan finds it); none: it never appears.
  std::optional<uint32_t> appears_after_scans = 0;
};
void InstallApplication(const std::string& path, const std::string& bundle_identifier,
                        Receiver receiver, LaunchBehaviour behaviour);
// Gives an installed application its creator signature, which events can be
// addressed to once it runs; false when nothing is installed at path.
bool SetApplicationCreator(const std::string& path, OSType creator);
// Starts an installed application at once (already running before the
// caller looks); answers its process serial number.
std::optional<ProcessSerialNumber> StartApplication(const std::string& path);
// The running applications in launch order. Each call counts as one scan.
std::vector<Application> RunningApplications();
// Launches by path with launch flags; -43 when nothing is installed there.
int32_t LaunchApplication(const std::string& path, uint32_t flags);
// The path of the first installed application (in path order) of that bundle
// identifier; none when none is installed.
std::optional<std::string> ApplicationPathForIdentifier(std::string_view bundle_identifier);
// Launch services: launches the application that ApplicationPathForIdentifier
// finds for the identifier, whatever its name, logging "launch <identifier>"
// before the launch by path. -43 when none is installed; else the launch's
// answer, with the path launched in *path.
int32_t LaunchApplicationForIdentifier(std::string_view bundle_identifier, uint32_t flags,
                                       std::string* path);
// Opens the URLs with the application of that identifier, logging the request
// ("open <urls> with <identifier> options 0x... -> yes"); false when no such
// application is installed.
bool OpenURLsWithApplication(const std::vector<std::string>& urls,
                             std::string_view bundle_identifier, uint32_t options);
// Opens the file with the installed application of that name (its folder's name without the
// extension, ignoring case), logging the request ("open <path> with application <name> ->
// yes"); false when no such application is installed.
bool OpenFileWithApplicationNamed(const std::string& path, std::string_view application);
// Brings a running application (or the host itself) forward; kProcNotFound
// when not running.
int32_t ActivateApplication(ProcessSerialNumber psn);

// ---------------------------------------------------------------------------
// Events posted to the host by other processes. They wait in a queue until
// the host's event loop takes them (a waiting send's idle time does not), and
// are dispatched in the order they fall due, ties in posting order.
void PostEvent(Event event, uint64_t after_ticks);
std::size_t PendingEventCount();
// What the host's handler answered to an event its event loop took.
struct HandlerAnswer {
  OSType event_class = 0;
  OSType event_id = 0;
  int32_t result = 0;
  bool operator==(const HandlerAnswer&) const = default;
};
// The host's event loop: moves the clock to each posted event's time and
// dispatches it, also those posted meanwhile, until the queue is empty.
// Answers how many were dispatched; the handlers' answers, in dispatch order,
// go to *answers when given, each with the event it answered, so that the
// caller can tell which of them was refused; the events themselves go to
// *events when given, in the same order, so that the caller can judge by
// what the application sent (the counts of an import).
std::size_t RunEventLoop(std::vector<HandlerAnswer>* answers = nullptr,
                         std::vector<Event>* events = nullptr);

// ---------------------------------------------------------------------------
// The keyboard's modifier keys held now (the option key is 0x0800).
inline constexpr uint32_t kOptionKey = 0x0800;
inline constexpr uint32_t kShiftKey = 0x0200;
inline constexpr uint32_t kControlKey = 0x1000;
inline constexpr uint32_t kCommandKey = 0x0100;
uint32_t CurrentKeyModifiers();
void SetCurrentKeyModifiers(uint32_t modifiers);

// Everything the workspace and the event manager did, one line each.
const std::vector<std::string>& Log();
void ClearLog();

// Back to nothing installed, nothing running, clock at 0, logs empty.
void Reset();

}  // namespace kv::events

#endif  // KAVANTA_PLATFORM_EVENTS_KVEVENTS_H
