// What the host exports to bundles by linker name (the film-database
// bundle's three call-backs), what it calls in bundles by name (PluginInit
// after start-up, and the host commands that call a bundle's export), and
// the record of those calls.
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <functional>

#include "host/QVCore.h"
#include "platform/events/kvevents.h"
#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/kvhost_private.h"
#include "platform/panels/corvan.h"
#include "platform/panels/kvpanels.h"
#include "platform/peers/kvpeers.h"

namespace {

std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

std::string UrlText(const CorvanURL* url) { return url != nullptr ? url->text : "(none)"; }

}  // namespace

// The host functions: default visibility and C++ linkage, so their linker
// names carry their argument types; executables linking the host export them.
__attribute__((visibility("default"))) int32_t ImportTelecineLogXML(const CorvanURL* url) {
  Calls().push_back("ImportTelecineLogXML " + UrlText(url));
  return 0;
}

__attribute__((visibility("default"))) int32_t ReconnectAFile(const CorvanURL* from,
                                                              const CorvanURL* to,
                                                              const CorvanString* log) {
  Calls().push_back("ReconnectAFile " + UrlText(from) + " " + UrlText(to) +
                    (log != nullptr ? " \"" + log->text + "\"" : std::string()));
  if (from == nullptr || to == nullptr) return kQVErrBadArgument;
  const std::string old_path = kv::corvan::PathFromFileUrl(from->text);
  const std::string new_path = kv::corvan::PathFromFileUrl(to->text);
  if (old_path.empty() || new_path.empty()) return kQVErrBadArgument;
  return kvh::RelinkFileRecord(old_path, new_path);
}

__attribute__((visibility("default"))) int32_t SynchFromTL(const CorvanData* xml) {
  Calls().push_back("SynchFromTL " + std::to_string(xml != nullptr ? xml->bytes.size() : 0) +
                    " bytes");
  return 0;
}

namespace kvh {

namespace {

constexpr const char* kPluginInitName = "_Z10PluginInitP12CorvanBundle";
constexpr const char* kGetTelviraTargetName = "_Z16GetTelviraTargetv";
constexpr const char* kTelviraBundleID = "com.tamrik.Kavanta.Telvira";

CorvanBundle*& HostImage() {
  static CorvanBundle* image = nullptr;
  return image;
}

std::string PsnText(kv::events::ProcessSerialNumber psn) {
  return std::to_string(psn.high) + "." + std::to_string(psn.low);
}

// GetTelviraTarget() of the film-database bundle: the events it exchanged
// and the target it answered.
std::vector<std::string> LocateTelvira() {
  using Proc = kv::events::Descriptor* (*)();
  auto proc =
      reinterpret_cast<Proc>(kv::host::BundleExport(kTelviraBundleID, kGetTelviraTargetName));
  if (proc == nullptr) return {"GetTelviraTarget is not exported by a loaded bundle"};
  const std::size_t peer_before = kv::peers::TelviraLog().size();
  const std::size_t log_before = kv::events::Log().size();
  const std::size_t panels_before = kv::panels::Log().size();
  const kv::events::Descriptor* target = proc();
  std::vector<std::string> out;
  const auto& log = kv::events::Log();
  for (std::size_t i = log_before; i < log.size(); ++i) out.push_back("event " + log[i]);
  const auto& panels = kv::panels::Log();
  for (std::size_t i = panels_before; i < panels.size(); ++i) out.push_back("panel " + panels[i]);
  const auto& peer = kv::peers::TelviraLog();
  for (std::size_t i = peer_before; i < peer.size(); ++i) out.push_back("peer " + peer[i]);
  std::optional<kv::events::ProcessSerialNumber> psn;
  if (target != nullptr) psn = kv::events::ProcessOf(*target);
  out.push_back(psn ? "GetTelviraTarget answered process " + PsnText(*psn)
                    : "GetTelviraTarget answered none");
  return out;
}

struct HostCommand {
  const char* title;
  std::vector<std::string> (*run)();
};
constexpr std::size_t kHostCommandCount = 1;
// The host's own menu commands that reach a bundle's exports.
constexpr std::array<HostCommand, kHostCommandCount> kHostCommands = {{
    // Finds, launches and pings Telvira through the film-database bundle.
    {.title = "Locate Telvira", .run = LocateTelvira},
}};

}  // namespace

void BindLoadedBundle(void* handle, const std::string& identifier, const std::string& path) {
  if (!identifier.empty()) kv::panels::RegisterBundle(identifier, path);
  using Init = int32_t (*)(CorvanBundle*);
  auto init = reinterpret_cast<Init>(dlsym(handle, kPluginInitName));
  if (init == nullptr) return;
  const int32_t answer =
      init(HostImage() != nullptr ? HostImage() : kv::corvan::MainProgramBundle());
  LogUi("bundle " + identifier + ": PluginInit answered " + std::to_string(answer));
}

int32_t OpenHostImage(const std::string& path) {
  CloseHostImage();
  if (path.empty()) return kQVNoErr;
  HostImage() = kv::corvan::OpenImage(path);
  return HostImage() != nullptr ? kQVNoErr : kQVErrFileNotFound;
}

void CloseHostImage() {
  kv::corvan::CloseImage(HostImage());
  HostImage() = nullptr;
}

}  // namespace kvh

namespace kv::host {

const std::vector<std::string>& HostFunctionCalls() { return Calls(); }
void ClearHostFunctionCalls() { Calls().clear(); }

std::vector<std::string> HostCommandTitles() {
  std::vector<std::string> titles;
  for (const kvh::HostCommand& c : kvh::kHostCommands) titles.emplace_back(c.title);
  return titles;
}

std::optional<std::vector<std::string>> RunHostCommand(std::string_view title) {
  for (const kvh::HostCommand& c : kvh::kHostCommands) {
    if (title == c.title) {
      kvh::LogUi(std::string("host command ") + c.title + " runs");
      return c.run();
    }
  }
  return std::nullopt;
}

}  // namespace kv::host
