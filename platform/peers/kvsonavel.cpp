// The simulated audio application and its integration bundle (kvsonavel.h).
#include "platform/peers/kvsonavel.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/events/kvevents.h"

namespace kv::peers {
namespace {

// Relative to the root; InstallSonavel gives this application only an Info.plist with no
// executable key.
constexpr const char* kApplication = "Applications/Sonavel.app";
// BundleUnder tries this place before kOlderPlace, so when both exist under one root, statuses and
// calls go to the bundle here.
constexpr const char* kBundlePlace =
    "Library/Application Support/ZarApps/Bundles/Sonavel Integration.bundle";
constexpr const char* kOlderPlace =
    "Library/Application Support/ZarApps/Frameworks/ProjectCreation.bundle";
// The file name under Contents/Linux that the chosen library is copied to, and the
// CFBundleExecutable that the bundle's plist names.
constexpr const char* kExecutable = "SonavelIntegration";

// Answers the first of the two places that is a directory under the root, or "" when neither is;
// that empty answer is how SetSonavelStatuses and SonavelCalls see that no bundle is installed.
std::string BundleUnder(const std::string& root) {
  for (const char* place : {kBundlePlace, kOlderPlace}) {
    const std::string path = root + "/" + place;
    if (std::filesystem::is_directory(path)) return path;
  }
  return "";
}

// Truncates any earlier plist and leaves out the executable key when executable is null; answers
// whether the stream was still good after the last write.
bool WritePlist(const std::string& path, const char* identifier, const char* executable) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      << "  <key>CFBundleIdentifier</key><string>" << identifier << "</string>\n";
  if (executable != nullptr) {
    out << "  <key>CFBundleExecutable</key><string>" << executable << "</string>\n";
  }
  out << "  <key>CFBundleVersion</key><string>2.0.0</string>\n</dict>\n</plist>\n";
  return static_cast<bool>(out);
}

}  // namespace

std::optional<SonavelSetup> ParseSonavelSetup(std::string_view text) {
  SonavelSetup setup;
  // The kind is everything before the first comma, or the whole text when there is none. For
  // example "whole,frameworks" gives kind "whole" and place "frameworks", while
  // "whole,frameworks,x" fails because its place is "frameworks,x".
  const std::size_t comma = text.find(',');
  const std::string_view kind = text.substr(0, comma);
  if (kind == "none") {
    setup.integration = SonavelIntegration::kNone;
  } else if (kind == "whole") {
    setup.integration = SonavelIntegration::kWhole;
  } else if (kind == "lacking-media") {
    setup.integration = SonavelIntegration::kLackingMedia;
  } else {
    return std::nullopt;
  }
  // A bare kind keeps the defaults of the other two fields.
  if (comma == std::string_view::npos) return setup;
  const std::string_view place = text.substr(comma + 1);
  if (place == "frameworks") {
    setup.older_place = true;
  } else if (place == "no-application") {
    setup.application = false;
  } else {
    return std::nullopt;
  }
  return setup;
}

std::string InstallSonavel(const std::string& root, const SonavelSetup& setup) {
  std::error_code ec;
  if (setup.application) {
    const std::string app = root + "/" + kApplication;
    std::filesystem::create_directories(app + "/Contents", ec);
    // Failing here returns before any bundle is written.
    if (ec || !WritePlist(app + "/Contents/Info.plist", kSonavelIdentifier, nullptr)) return "";
    // Registers the application with the events layer, passing null where InstallTelvira passes
    // its receiver, and default launch behaviour.
    kv::events::InstallApplication(app, kSonavelIdentifier, nullptr, {});
  }
  // With kNone the answer is "" even when the application was installed above, so the option's
  // detail line reads "none".
  if (setup.integration == SonavelIntegration::kNone) return "";
  const std::string bundle = root + "/" + (setup.older_place ? kOlderPlace : kBundlePlace);
  std::filesystem::create_directories(bundle + "/Contents/Linux", ec);
  // Resources is created only when Contents/Linux succeeded, so ec holds the first failure.
  if (!ec) std::filesystem::create_directories(bundle + "/Contents/Resources", ec);
  if (ec) return "";
  // The library path is the build-time KV_SONAVEL_LIBRARY_DIR joined to the file name by
  // string-literal concatenation.
  const char* library = setup.integration == SonavelIntegration::kWhole
                            ? KV_SONAVEL_LIBRARY_DIR "/SonavelIntegration.so"
                            : KV_SONAVEL_LIBRARY_DIR "/SonavelIntegrationLackingMedia.so";
  std::filesystem::copy_file(library, bundle + "/Contents/Linux/" + kExecutable,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return "";
  // A fresh install starts with no recorded calls and with no behaviour.json; ec is not checked
  // after these removals, so a failed removal does not stop the install.
  std::filesystem::remove(bundle + "/Contents/Resources/calls.log", ec);
  std::filesystem::remove(bundle + "/Contents/Resources/behaviour.json", ec);
  if (!WritePlist(bundle + "/Contents/Info.plist", "com.tamrik.sonavel.integration", kExecutable)) {
    return "";
  }
  return bundle;
}

bool SetSonavelStatuses(const std::string& root, const std::map<std::string, int32_t>& statuses) {
  const std::string bundle = BundleUnder(root);
  if (bundle.empty()) return false;
  // Rewrites the whole file as {"statuses": {...}}, so statuses from an earlier call that are
  // absent from this map are gone.
  nlohmann::json behaviour{{"statuses", statuses}};
  std::ofstream out(bundle + "/Contents/Resources/behaviour.json", std::ios::trunc);
  out << behaviour.dump() << "\n";
  return static_cast<bool>(out);
}

std::vector<std::string> SonavelCalls(const std::string& root) {
  std::vector<std::string> lines;
  const std::string bundle = BundleUnder(root);
  // The answer is also empty when the bundle exists but calls.log does not.
  if (bundle.empty()) return lines;
  std::ifstream in(bundle + "/Contents/Resources/calls.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each step runs only while ec is clear; removing scriptrun.calls makes ScriptRunnerCalls report
// only runs made after this install.
bool InstallScriptRunner(const std::string& root) {
  const std::filesystem::path bin = std::filesystem::path(root) / "usr/bin";
  std::error_code ec;
  std::filesystem::create_directories(bin, ec);
  if (!ec) {
    std::filesystem::copy_file(KV_SCRIPT_RUNNER, bin / "scriptrun",
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  if (!ec) std::filesystem::remove(bin / "scriptrun.calls", ec);
  return !ec;
}

std::vector<std::vector<std::string>> ScriptRunnerCalls(const std::string& root) {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(root + "/usr/bin/scriptrun.calls");
  // Lines that are not JSON arrays are skipped, and non-string elements become "" so each call
  // keeps its argument count: ["a", 3] gives {"a", ""}.
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json args = nlohmann::json::parse(line, nullptr, false);
    if (!args.is_array()) continue;
    std::vector<std::string>& call = calls.emplace_back();
    for (const nlohmann::json& a : args) call.push_back(a.is_string() ? a.get<std::string>() : "");
  }
  return calls;
}

void PostScriptsChanged(uint64_t after_ticks) {
  using kv::events::FourCC;
  // The event is addressed to the current process itself, and PostEvent holds it back by
  // after_ticks.
  kv::events::PostEvent(
      kv::events::MakeEvent(FourCC("PELL"), FourCC("SDdC"),
                            kv::events::ProcessDescriptor(kv::events::CurrentProcess())),
      after_ticks);
}

}  // namespace kv::peers
