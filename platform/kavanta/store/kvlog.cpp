// The user-interface log: every line the host shows or traces, kept in order for the tests and
// echoed to whatever console the program attached.
#include <string>
#include <utility>
#include <vector>

#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/store/kvstore_room.h"

namespace kvh {
namespace {

LogState& Log() { return TheStore().log; }

void Keep(std::string line, bool trace) {
  if (Log().echo != nullptr) Log().echo(line, trace);
  Log().lines.push_back(std::move(line));
}

}  // namespace

void SetLogEcho(LogEcho echo) { Log().echo = echo; }

void LogUi(std::string line) { Keep(std::move(line), false); }

void LogTrace(std::string line) { Keep(std::move(line), true); }

void LogMediaCall(const std::string& line) { LogTrace(line); }

void ClearLog() { Log().lines.clear(); }

}  // namespace kvh

namespace kv::host {

const std::vector<std::string>& UiLog() { return kvh::Log().lines; }

}  // namespace kv::host
