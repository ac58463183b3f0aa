// The audio application's integration bundle: the library a hand-off plug-in loads by path and
// binds by name. It is built twice: whole, and without SVCreateProjectFromMedia (a bundle of an
// older release that lacks one entry point).
//
// What it does, beside its own bundle (Contents/Resources):
// - every call appends one JSON line to "calls.log" with its name and arguments (parameter
//   dictionaries with every key; numbers as numbers, URLs and text as text, bytes by size);
// - a call answers the status "behaviour.json" gives it ({"statuses": {"<entry>": n}}), when
//   one is given, before doing anything else.
//
// SVCreateAudioFileProject makes the project folder "<name>.svap" at "Target Project URL" with
// "render.mov" (the base-layer movie's bytes: the render of the untouched media) and
// "source.xml" (the interchange XML it was given), and answers "Returned Render File URL".
// SVCreateProjectFromXML writes the project file with the XML. SVIsRenderFile is true for a
// "render.mov" inside a folder named "*.svap".
#include <dlfcn.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/panels/corvan.h"

#define SV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using json = nlohmann::json;

constexpr int32_t kParamErr = -50;
constexpr int32_t kIoErr = -36;
constexpr const char* kRenderName = "render.mov";

// The bundle's Resources folder, found from this library's own path
// (<bundle>/Contents/Linux/<library>). Loaded through a descriptor, the library's name is the
// descriptor's; its real path is where that name leads.
std::filesystem::path Resources() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Resources), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::error_code ec;
  const std::filesystem::path library = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) return {};
  return library.parent_path().parent_path() / "Resources";
}

std::optional<int32_t> InjectedStatus(const char* entry) {
  std::ifstream in(Resources() / "behaviour.json");
  if (!in) return std::nullopt;
  const json behaviour = json::parse(in, nullptr, false);
  if (!behaviour.is_object() || !behaviour.contains("statuses")) return std::nullopt;
  const json& statuses = behaviour["statuses"];
  if (!statuses.is_object() || !statuses.contains(entry) || !statuses[entry].is_number_integer()) {
    return std::nullopt;
  }
  return statuses[entry].get<int32_t>();
}

void LogCall(const json& line) {
  std::ofstream out(Resources() / "calls.log", std::ios::app);
  out << line.dump() << "\n";
}

json Describe(const CorvanValue& value) {
  if (const auto* url = std::get_if<CorvanURL>(&value)) return url->text;
  if (const auto* text = std::get_if<CorvanString>(&value)) return text->text;
  if (const auto* data = std::get_if<CorvanData>(&value)) {
    return json{{"bytes", data->bytes.size()}};
  }
  return std::get<int64_t>(value);
}

json Describe(const CorvanDictionary* dictionary) {
  json d = json::object();
  if (dictionary == nullptr) return d;
  for (const auto& [key, value] : dictionary->values) d[key] = Describe(value);
  return d;
}

std::string PathOf(const CorvanDictionary* dictionary, const char* key) {
  if (dictionary == nullptr) return "";
  const auto it = dictionary->values.find(key);
  if (it == dictionary->values.end()) return "";
  const auto* url = std::get_if<CorvanURL>(&it->second);
  return url == nullptr ? "" : kv::panels::PathFromFileUrl(url->text);
}

bool WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

SV_EXPORT int32_t SVCreateAudioFileProject(CorvanDictionary* parameters, CorvanDictionary* result) {
  LogCall({{"call", "SVCreateAudioFileProject"}, {"parameters", Describe(parameters)}});
  if (const std::optional<int32_t> status = InjectedStatus("SVCreateAudioFileProject")) {
    return *status;
  }
  const std::string target = PathOf(parameters, "Target Project URL");
  const std::string base = PathOf(parameters, "Base Layer Movie");
  if (parameters == nullptr || result == nullptr || target.empty() || base.empty()) {
    return kParamErr;
  }
  const auto xml = parameters->values.find("KVA XML Data");
  if (xml == parameters->values.end() || !std::holds_alternative<CorvanData>(xml->second)) {
    return kParamErr;
  }
  std::error_code ec;
  const std::filesystem::path project(target);
  std::filesystem::create_directories(project, ec);
  if (ec) return kIoErr;
  const std::filesystem::path render = project / kRenderName;
  std::filesystem::copy_file(base, render, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || !WriteBytes(project / "source.xml", std::get<CorvanData>(xml->second).bytes)) {
    return kIoErr;
  }
  result->values["Returned Render File URL"] = CorvanURL{kv::panels::FileUrlFromPath(render)};
  return 0;
}

SV_EXPORT int32_t SVCreateProjectFromXML(const CorvanData* xml, const CorvanURL* baseMovie,
                                         const CorvanURL* target, CorvanError** error) {
  LogCall({{"call", "SVCreateProjectFromXML"},
           {"bytes", xml == nullptr ? 0 : xml->bytes.size()},
           {"baseMovie", baseMovie == nullptr ? "" : baseMovie->text},
           {"target", target == nullptr ? "" : target->text}});
  if (const std::optional<int32_t> status = InjectedStatus("SVCreateProjectFromXML")) {
    if (error != nullptr) *error = new CorvanError{*status, "the project could not be created"};
    return *status;
  }
  const std::string path = target == nullptr ? "" : kv::panels::PathFromFileUrl(target->text);
  if (xml == nullptr || path.empty()) return kParamErr;
  return WriteBytes(path, xml->bytes) ? 0 : kIoErr;
}

#ifndef SV_WITHOUT_PROJECT_FROM_MEDIA
SV_EXPORT int32_t SVCreateProjectFromMedia(void) {
  LogCall({{"call", "SVCreateProjectFromMedia"}});
  return InjectedStatus("SVCreateProjectFromMedia").value_or(0);
}
#endif

SV_EXPORT uint8_t SVIsRenderFile(const CorvanURL* url) {
  const std::filesystem::path path(url == nullptr ? "" : kv::panels::PathFromFileUrl(url->text));
  std::string folder = path.parent_path().extension().string();
  for (char& c : folder) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool render = path.filename() == kRenderName && folder == ".svap";
  LogCall(
      {{"call", "SVIsRenderFile"}, {"url", url == nullptr ? "" : url->text}, {"answer", render}});
  return render ? 1 : 0;
}
