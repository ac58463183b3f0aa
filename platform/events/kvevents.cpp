// The in-process event manager, virtual clock and workspace.
#include "platform/events/kvevents.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

namespace kv::events {

namespace {

// What the workspace keeps per installed path; creator stays 0 until SetApplicationCreator sets
// it.
struct InstalledApp {
  std::string bundle_identifier;
  OSType creator = 0;
  Receiver receiver;
  LaunchBehaviour behaviour;
};

// A launched application waiting to appear in the running list.
struct PendingLaunch {
  std::string path;
  // Scans still to miss before the application appears; empty means it never appears.
  std::optional<uint32_t> scans_left;
};

struct HandlerEntry {
  EventHandler handler = nullptr;
  intptr_t refcon = 0;
};

// All state of the event manager, clock and workspace, held once per process and wiped by Reset.
struct State {
  uint64_t ticks = 0;
  int32_t next_return_id = 1;
  // Each launch takes the next low number, so the first launched peer is {0, 3}.
  uint32_t next_psn = 3;  // 2 is the host's own process
  // One handler per class and identifier pair; installing again replaces it.
  std::map<std::pair<OSType, OSType>, HandlerEntry> handlers;
  // 0 means no injected failure is armed.
  uint32_t fail_install_countdown = 0;
  int32_t fail_install_code = 0;
  std::map<std::string, InstalledApp> installed;
  std::vector<Application> running;
  std::vector<PendingLaunch> pending;
  std::vector<SentEvent> sent;
  std::vector<std::string> log;
  struct Posted {
    uint64_t due = 0;
    // Posting sequence number, used to break ties between events due on the same tick.
    uint64_t order = 0;
    Event event;
  };
  std::vector<Posted> posted;
  uint64_t next_post = 0;
  uint32_t modifiers = 0;
};

// A function-local static, so every caller in the process shares one State.
State& S() {
  static State state;
  return state;
}

constexpr ProcessSerialNumber kHostProcess{0, 2};

std::string PsnText(ProcessSerialNumber psn) {
  return std::to_string(psn.high) + "." + std::to_string(psn.low);
}

std::string TargetText(const Descriptor& target) {
  const std::optional<ProcessSerialNumber> psn = ProcessOf(target);
  return psn ? PsnText(*psn) : "(no process)";
}

void Note(std::string line) { S().log.push_back(std::move(line)); }

const Application* RunningByPsn(ProcessSerialNumber psn) {
  for (const Application& app : S().running) {
    if (app.psn == psn) return &app;
  }
  return nullptr;
}

// An answer carrying only a send error, with no reply.
Answer Refused(int32_t code) {
  Answer a;
  a.send_result = code;
  return a;
}

// What the target answers; a send to the host itself goes through its handlers.
Answer Deliver(const Event& event, int32_t mode) {
  const std::optional<ProcessSerialNumber> psn = ProcessOf(event.target);
  if (!psn) return Refused(kProcNotFound);
  if (*psn == kHostProcess) {
    Event reply;
    Answer a;
    a.send_result = DispatchToHost(event, &reply);
    a.reply = reply.params;
    return a;
  }
  const Application* app = RunningByPsn(*psn);
  // A process number that is neither the host nor a running peer is not found; a peer with no
  // receiver refuses the event as not handled.
  if (app == nullptr) return Refused(kProcNotFound);
  if (!app->receiver) return Refused(kErrAEEventNotHandled);
  return app->receiver(event, mode);
}

// A send is recorded at the tick it was made, whenever it ends.
void Record(const Event& event, int32_t mode, int32_t timeout, int32_t result,
            std::optional<uint64_t> at = std::nullopt) {
  // SendAndWait passes the tick its wait began, so the record keeps that tick even though the
  // clock has since moved.
  const uint64_t tick = at.value_or(S().ticks);
  S().sent.push_back(SentEvent{event, mode, timeout, tick, result});
  char m[16];
  std::snprintf(m, sizeof m, "0x%x", static_cast<unsigned>(mode));
  Note("send " + FourCCText(event.event_class) + "/" + FourCCText(event.event_id) + " to " +
       TargetText(event.target) + " mode " + m + " timeout " + std::to_string(timeout) + " at " +
       std::to_string(tick) + " -> " + std::to_string(result));
}

}  // namespace

// The high byte comes first, so FourCC("aevt") prints back as "aevt".
std::string FourCCText(OSType code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i)
    s[static_cast<std::size_t>(i)] = static_cast<char>(code >> (24 - 8 * i));
  return s;
}

// Replacing a keyword keeps its original position; a new keyword goes to the end.
void Event::Put(OSType keyword, Descriptor value) {
  for (auto& p : params) {
    if (p.first == keyword) {
      p.second = std::move(value);
      return;
    }
  }
  params.emplace_back(keyword, std::move(value));
}

const Descriptor* Event::Get(OSType keyword) const {
  for (const auto& p : params) {
    if (p.first == keyword) return &p.second;
  }
  return nullptr;
}

Event MakeEvent(OSType event_class, OSType event_id, const Descriptor& target) {
  Event e;
  e.event_class = event_class;
  e.event_id = event_id;
  e.target = target;
  // Return identifiers count up from 1 after each Reset, one per event made.
  e.return_id = S().next_return_id++;
  return e;
}

int32_t InstallEventHandler(OSType event_class, OSType event_id, EventHandler handler,
                            intptr_t refcon, bool system_handler) {
  State& s = S();
  const std::string what = std::string(system_handler ? "system" : "application") + " handler " +
                           FourCCText(event_class) + "/" + FourCCText(event_id);
  // FailInstallAt(2, c) lets the next install through (2 becomes 1) and fails the one after (1
  // becomes 0) with c. The injected code wins even over a null handler, and a failed install
  // changes no handler.
  if (s.fail_install_countdown > 0 && --s.fail_install_countdown == 0) {
    Note("install " + what + " -> " + std::to_string(s.fail_install_code));
    return s.fail_install_code;
  }
  // A null handler is refused without a log line.
  if (handler == nullptr) return kParamErr;
  s.handlers[{event_class, event_id}] = HandlerEntry{handler, refcon};
  Note("install " + what + " -> 0");
  return kNoErr;
}

std::optional<EventHandler> InstalledHandler(OSType event_class, OSType event_id) {
  const auto it = S().handlers.find({event_class, event_id});
  if (it == S().handlers.end()) return std::nullopt;
  return it->second.handler;
}

int32_t RemoveEventHandler(OSType event_class, OSType event_id) {
  const bool removed = S().handlers.erase({event_class, event_id}) > 0;
  const int32_t result = removed ? kNoErr : kErrAEHandlerNotFound;
  Note("remove handler " + FourCCText(event_class) + "/" + FourCCText(event_id) + " -> " +
       std::to_string(result));
  return result;
}

void FailInstallAt(uint32_t nth, int32_t code) {
  S().fail_install_countdown = nth;
  S().fail_install_code = code;
}

int32_t DispatchToHost(const Event& event, Event* reply) {
  const auto it = S().handlers.find({event.event_class, event.event_id});
  int32_t result = kErrAEEventNotHandled;
  if (it != S().handlers.end()) {
    Event local;
    // A scratch event stands in when the caller wants no reply, so a handler always gets a
    // non-null reply.
    result = it->second.handler(&event, reply != nullptr ? reply : &local, it->second.refcon);
  }
  Note("dispatch " + FourCCText(event.event_class) + "/" + FourCCText(event.event_id) + " -> " +
       std::to_string(result));
  return result;
}

ProcessSerialNumber CurrentProcess() { return kHostProcess; }

Descriptor ProcessDescriptor(ProcessSerialNumber psn) {
  Descriptor d;
  d.type = kTypeProcessSerialNumber;
  // Eight bytes, high then low in host byte order; ProcessOf reads back the same layout.
  d.data.resize(8);
  std::memcpy(d.data.data(), &psn.high, 4);
  std::memcpy(d.data.data() + 4, &psn.low, 4);
  return d;
}

Descriptor SignatureDescriptor(OSType creator) {
  Descriptor d;
  d.type = kTypeApplSignature;
  d.data.resize(4);
  std::memcpy(d.data.data(), &creator, 4);
  return d;
}

// Resolving a signature calls RunningApplications, which counts as a scan and can bring pending
// launches into the running list. A creator of 0 never matches, and a descriptor of any other type
// or size names no process.
std::optional<ProcessSerialNumber> ProcessOf(const Descriptor& target) {
  if (target.type == kTypeApplSignature && target.data.size() == 4) {
    OSType creator = 0;
    std::memcpy(&creator, target.data.data(), 4);
    for (const Application& app : RunningApplications()) {
      if (creator != 0 && app.creator == creator) return app.psn;
    }
    return std::nullopt;
  }
  if (target.type != kTypeProcessSerialNumber || target.data.size() != 8) return std::nullopt;
  ProcessSerialNumber psn;
  std::memcpy(&psn.high, target.data.data(), 4);
  std::memcpy(&psn.low, target.data.data() + 4, 4);
  return psn;
}

int32_t Send(const Event& event, int32_t send_mode) {
  const Answer a = Deliver(event, send_mode);
  // A plain send does not wait, so it is recorded with kNoTimeOut.
  Record(event, send_mode, kNoTimeOut, a.send_result);
  return a.send_result;
}

int32_t SendAndWait(const Event& event, int32_t send_mode, int32_t timeout_ticks, IdleProc idle,
                    Event* reply) {
  const Answer a = Deliver(event, send_mode);
  if (a.send_result != kNoErr) {
    Record(event, send_mode, timeout_ticks, a.send_result);
    return a.send_result;
  }
  const uint64_t start = S().ticks;
  const bool never = a.never_reply;
  // A reply_after of 0 or less makes due equal start, so the loop is skipped and the reply comes
  // at once, even with a time-out of 0.
  const uint64_t due = start + static_cast<uint64_t>(a.reply_after > 0 ? a.reply_after : 0);
  const uint64_t limit =
      timeout_ticks == kNoTimeOut ? UINT64_MAX : start + static_cast<uint64_t>(timeout_ticks);
  // With reply_after 2 and a time-out of 10 starting at tick 0, the clock steps 0, 1, 2 and the
  // reply arrives. With reply_after 5 and a time-out of 3 it stops at tick 3 and times out.
  while (never || S().ticks < due) {
    if (S().ticks >= limit) {
      Record(event, send_mode, timeout_ticks, kErrAETimeout, start);
      return kErrAETimeout;
    }
    int32_t sleep = 1;
    // An idle procedure that answers true ends the wait with -128, recorded at the starting tick.
    if (idle != nullptr && idle(&event, &sleep)) {
      Record(event, send_mode, timeout_ticks, -128, start);
      return -128;
    }
    const uint64_t step = sleep > 0 ? static_cast<uint64_t>(sleep) : 1;
    uint64_t next = S().ticks + step;
    // A long sleep is cut to the reply's tick or the time-out, so the clock never overshoots
    // either one.
    if (!never && next > due) next = due;
    if (next > limit) next = limit;
    S().ticks = next;
  }
  if (reply != nullptr) {
    // The reply is given the answer event's class and identifier with the peer's parameters; its
    // target and return identifier are left as the caller had them.
    reply->event_class = FourCC("aevt");
    reply->event_id = FourCC("ansr");
    reply->params = a.reply;
  }
  Record(event, send_mode, timeout_ticks, kNoErr, start);
  std::string keywords;
  for (const auto& p : a.reply) keywords += " " + FourCCText(p.first);
  Note("reply at " + std::to_string(S().ticks) + ":" + (keywords.empty() ? " (empty)" : keywords));
  return kNoErr;
}

const std::vector<SentEvent>& SentEvents() { return S().sent; }

uint64_t Ticks() { return S().ticks; }
// Moves the clock silently, whereas Delay also writes a log line.
void AdvanceTicks(uint64_t ticks) { S().ticks += ticks; }
void Delay(uint64_t ticks) {
  Note("delay " + std::to_string(ticks) + " at " + std::to_string(S().ticks));
  S().ticks += ticks;
}

void InstallApplication(const std::string& path, const std::string& bundle_identifier,
                        Receiver receiver, LaunchBehaviour behaviour) {
  // Installing at a path already in use replaces the entry and resets its creator to 0.
  S().installed[path] = InstalledApp{bundle_identifier, 0, std::move(receiver), behaviour};
  Note("installed " + path);
}

bool SetApplicationCreator(const std::string& path, OSType creator) {
  const auto it = S().installed.find(path);
  if (it == S().installed.end()) return false;
  it->second.creator = creator;
  return true;
}

namespace {

// Each run takes a fresh process number, so launching the same path twice gives two running
// entries.
ProcessSerialNumber Run(const std::string& path, const InstalledApp& app) {
  const ProcessSerialNumber psn{0, S().next_psn++};
  S().running.push_back(Application{path, app.bundle_identifier, app.creator, psn, app.receiver});
  Note("running " + path + " as " + PsnText(psn));
  return psn;
}

}  // namespace

// Skips launch_result and the pending scans; the application is running before this returns.
std::optional<ProcessSerialNumber> StartApplication(const std::string& path) {
  const auto it = S().installed.find(path);
  if (it == S().installed.end()) return std::nullopt;
  return Run(path, it->second);
}

std::vector<Application> RunningApplications() {
  State& s = S();
  for (auto it = s.pending.begin(); it != s.pending.end();) {
    // Post-decrement: with appears_after_scans 2 the first scan takes it to 1 and the second to 0,
    // both missing it, and the third scan runs it. An empty count never appears.
    if (it->scans_left && (*it->scans_left)-- == 0) {
      const auto app = s.installed.find(it->path);
      if (app != s.installed.end()) Run(it->path, app->second);
      it = s.pending.erase(it);
    } else {
      ++it;
    }
  }
  // Returns a copy, so later launches do not change a list already taken.
  return s.running;
}

int32_t LaunchApplication(const std::string& path, uint32_t flags) {
  char f[16];
  std::snprintf(f, sizeof f, "0x%x", flags);
  const auto it = S().installed.find(path);
  // Only a launch that answers kNoErr is queued as pending; a failed launch is logged all the
  // same.
  const int32_t result = it == S().installed.end() ? kFnfErr : it->second.behaviour.launch_result;
  Note("launch " + path + " flags " + f + " -> " + std::to_string(result));
  if (result == kNoErr) {
    S().pending.push_back(PendingLaunch{path, it->second.behaviour.appears_after_scans});
  }
  return result;
}

// The map is ordered by path, so the first match in path order wins; an empty identifier never
// matches, even an application that has none.
std::optional<std::string> ApplicationPathForIdentifier(std::string_view bundle_identifier) {
  for (const auto& [path, app] : S().installed) {
    if (!bundle_identifier.empty() && app.bundle_identifier == bundle_identifier) return path;
  }
  return std::nullopt;
}

int32_t LaunchApplicationForIdentifier(std::string_view bundle_identifier, uint32_t flags,
                                       std::string* path) {
  const std::optional<std::string> found = ApplicationPathForIdentifier(bundle_identifier);
  Note("launch " + std::string(bundle_identifier) + (found ? " at " + *found : " -> not found"));
  if (!found) return kFnfErr;
  if (path != nullptr) *path = *found;
  return LaunchApplication(*found, flags);
}

bool OpenURLsWithApplication(const std::vector<std::string>& urls,
                             std::string_view bundle_identifier, uint32_t options) {
  // Only checks that the identifier is installed and logs the request; nothing is launched.
  const bool known = ApplicationPathForIdentifier(bundle_identifier).has_value();
  char o[16];
  std::snprintf(o, sizeof o, "0x%x", options);
  std::string line = "open";
  for (const std::string& url : urls) line += " " + url;
  Note(line + " with " + std::string(bundle_identifier) + " options " + o + " -> " +
       (known ? "yes" : "no"));
  return known;
}

bool OpenFileWithApplicationNamed(const std::string& path, std::string_view application) {
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string wanted = lower(std::string(application));
  bool known = false;
  for (const auto& [folder, app] : S().installed) {
    // Compares the lowercased folder name without its extension: "/Apps/Recorder.app" matches
    // "recorder". An empty name never matches.
    if (!wanted.empty() && lower(std::filesystem::path(folder).stem().string()) == wanted) {
      known = true;
    }
  }
  Note("open " + path + " with application " + std::string(application) + " -> " +
       (known ? "yes" : "no"));
  return known;
}

int32_t ActivateApplication(ProcessSerialNumber psn) {
  const int32_t result =
      psn == kHostProcess || RunningByPsn(psn) != nullptr ? kNoErr : kProcNotFound;
  Note("activate " + PsnText(psn) + " -> " + std::to_string(result));
  return result;
}

void PostEvent(Event event, uint64_t after_ticks) {
  State& s = S();
  const uint64_t due = s.ticks + after_ticks;
  Note("post " + FourCCText(event.event_class) + "/" + FourCCText(event.event_id) + " to " +
       TargetText(event.target) + " due " + std::to_string(due));
  // The posting sequence only grows, so equal due ticks keep posting order.
  s.posted.push_back(State::Posted{due, s.next_post++, std::move(event)});
}

std::size_t PendingEventCount() { return S().posted.size(); }

std::size_t RunEventLoop(std::vector<HandlerAnswer>* answers, std::vector<Event>* events) {
  std::size_t dispatched = 0;
  for (;;) {
    State& s = S();
    if (s.posted.empty()) return dispatched;
    auto next = s.posted.begin();
    for (auto it = s.posted.begin(); it != s.posted.end(); ++it) {
      // A linear scan for the smallest (due, order) pair, redone on every pass so that events
      // posted by a handler during dispatch are found too.
      if (std::tie(it->due, it->order) < std::tie(next->due, next->order)) next = it;
    }
    // The clock only moves forward, to the event's due tick when that is later than now.
    if (next->due > s.ticks) s.ticks = next->due;
    // The event is moved out before erase, since erase invalidates next.
    const Event event = std::move(next->event);
    s.posted.erase(next);
    // A posted event for another process is not the host's to take.
    const std::optional<ProcessSerialNumber> psn = ProcessOf(event.target);
    if (!psn || *psn != kHostProcess) {
      Note("drop " + FourCCText(event.event_class) + "/" + FourCCText(event.event_id) + " for " +
           TargetText(event.target));
      // Dropped events are logged but not counted or reported.
      continue;
    }
    const int32_t answer = DispatchToHost(event, nullptr);
    if (answers != nullptr) answers->push_back({event.event_class, event.event_id, answer});
    if (events != nullptr) events->push_back(event);
    ++dispatched;
  }
}

uint32_t CurrentKeyModifiers() { return S().modifiers; }
void SetCurrentKeyModifiers(uint32_t modifiers) { S().modifiers = modifiers; }

const std::vector<std::string>& Log() { return S().log; }
void ClearLog() { S().log.clear(); }

// Assigning a fresh State also clears handlers, pending launches and posted events, and restarts
// return identifiers at 1 and process numbers at 3.
void Reset() { S() = State{}; }

}  // namespace kv::events
