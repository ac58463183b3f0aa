// The simulated Huvela.
#include "platform/peers/kvhuvela.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/files/kvfiles.h"

namespace kv::peers {

namespace {

using kv::events::FourCC;

// Grows with each event Receive handles; ResetHuvela replaces all three lists at once.
struct State {
  std::vector<kv::events::Event> events;
  std::vector<HuvelaOpenRequest> opens;
  std::vector<std::string> log;
};

// Made on first use and shared by Receive and the accessors.
State& S() {
  static State state;
  return state;
}

bool WriteInfo(const std::string& bundle) {
  std::error_code ec;
  std::filesystem::create_directories(bundle + "/Contents", ec);
  if (ec) return false;
  // Truncates any earlier Info.plist, so a reinstall rewrites it whole.
  std::ofstream out(bundle + "/Contents/Info.plist", std::ios::binary | std::ios::trunc);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      << "  <key>CFBundleIdentifier</key><string>" << kHuvelaIdentifier << "</string>\n"
      << "  <key>CFBundlePackageType</key><string>APPL</string>\n"
      << "  <key>CFBundleSignature</key><string>Hvla</string>\n"
      << "</dict>\n</plist>\n";
  // A directory or write failure answers false, and InstallHuvela then installs nothing and
  // answers "".
  return static_cast<bool>(out);
}

// The path a platform file specification names; "(bad item)" for bytes that are none.
std::string PathOfItem(const kv::events::Descriptor& item) {
  QVPlatformFileSpec spec{};
  // The item must have type 'fss ' and exactly the specification's size; anything else reads as
  // "(bad item)".
  if (item.type != FourCC("fss ") || item.data.size() != sizeof spec) return "(bad item)";
  std::memcpy(&spec, item.data.data(), sizeof spec);
  std::string path;
  // Zero from PathFromPlatformSpec means the path was filled; any other result is a bad item too.
  return kv::files::PathFromPlatformSpec(spec, &path) == 0 ? path : "(bad item)";
}

// Every event is recorded before it is examined and gets an empty answer; the second argument is
// unused.
kv::events::Answer Receive(const kv::events::Event& event, int32_t) {
  State& s = S();
  s.events.push_back(event);
  std::string line = "Huvela got " + kv::events::FourCCText(event.event_class) + "/" +
                     kv::events::FourCCText(event.event_id);
  if (event.event_class == FourCC("tevt") && event.event_id == FourCC("odoc")) {
    HuvelaOpenRequest request;
    // An open-documents event without a direct object still records a request, with no paths.
    if (const kv::events::Descriptor* list = event.Get(FourCC("----"))) {
      for (const kv::events::Descriptor& item : list->items) {
        request.paths.push_back(PathOfItem(item));
        line += " " + request.paths.back();
      }
    }
    s.opens.push_back(std::move(request));
  }
  s.log.push_back(std::move(line));
  return kv::events::Answer{};
}

}  // namespace

std::optional<HuvelaScript> ParseHuvelaSetup(std::string_view text) {
  HuvelaScript s;
  // "installed" keeps the defaults: not running, and launches succeed.
  if (text == "running") {
    s.running = true;
  } else if (text == "launch-fails") {
    s.launch_result = kv::events::kFnfErr;
  } else if (text != "installed") {
    return std::nullopt;
  }
  return s;
}

std::string InstallHuvela(const std::string& root, const HuvelaScript& script) {
  const std::string path = root + "/" + script.path;
  // The bundle is written before it is installed, so a failed write installs nothing.
  if (!WriteInfo(path)) return "";
  kv::events::InstallApplication(path, kHuvelaIdentifier, Receive,
                                 kv::events::LaunchBehaviour{script.launch_result, 0});
  kv::events::SetApplicationCreator(path, kHuvelaCreator);
  // Only a running script starts it; otherwise it stays installed but not running.
  if (script.running) kv::events::StartApplication(path);
  return path;
}

const std::vector<kv::events::Event>& HuvelaEvents() { return S().events; }
const std::vector<HuvelaOpenRequest>& HuvelaOpenRequests() { return S().opens; }
const std::vector<std::string>& HuvelaLog() { return S().log; }
void ResetHuvela() { S() = State{}; }

}  // namespace kv::peers
