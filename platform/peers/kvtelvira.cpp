// The simulated Telvira.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/bundles/kvbundle.h"
#include "platform/peers/kvpeers.h"

namespace kv::peers {

namespace {

using kv::events::FourCC;

constexpr int32_t kBusy = -1008;

struct State {
  std::vector<kv::events::Event> events;
  std::vector<std::string> log;
  kv::defaults::Dictionary preferences;
  uint32_t refused = 0;
};

State& S() {
  static State state;
  return state;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool WriteInfo(const std::string& bundle, const TelviraScript& s) {
  std::error_code ec;
  std::filesystem::create_directories(bundle + "/Contents", ec);
  if (ec) return false;
  std::ofstream out(bundle + "/Contents/Info.plist", std::ios::binary | std::ios::trunc);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  auto entry = [&](const char* key, const std::string& value) {
    out << "  <key>" << key << "</key><string>" << Escape(value) << "</string>\n";
  };
  entry("CFBundleIdentifier", s.identifier);
  entry("CFBundlePackageType", "APPL");
  entry("CFBundleSignature", s.creator);
  entry("CFBundleVersion", s.version);
  entry("CFBundleName", "Telvira");
  out << "</dict>\n</plist>\n";
  return static_cast<bool>(out);
}

kv::events::Descriptor Long(int32_t value) {
  kv::events::Descriptor d;
  d.type = FourCC("long");
  d.data.resize(4);
  std::memcpy(d.data.data(), &value, 4);
  return d;
}

kv::events::Receiver MakeReceiver(const TelviraScript& s) {
  return [s](const kv::events::Event& e, int32_t) {
    State& st = S();
    st.events.push_back(e);
    st.preferences =
        kv::defaults::ReadDomain(kSharedPreferencesDomain).value_or(kv::defaults::Dictionary{});
    const std::string what = "Telvira got " + kv::events::FourCCText(e.event_class) + "/" +
                             kv::events::FourCCText(e.event_id);
    kv::events::Answer a;
    if (st.refused < s.refuse) {
      ++st.refused;
      a.send_result = kv::events::kConnectionInvalid;
      st.log.push_back(what + " -> refused");
      return a;
    }
    a.reply_after = s.reply_after;
    a.never_reply = s.never_reply;
    if (e.event_id == FourCC("ping")) {
      const int32_t answer = s.busy ? kBusy : 0;
      a.reply.emplace_back(FourCC("pngR"), Long(answer));
      st.log.push_back(
          what + " -> pngR " + std::to_string(answer) +
          (s.never_reply ? " never sent" : " after " + std::to_string(s.reply_after) + " ticks"));
    } else {
      st.log.push_back(what);
    }
    return a;
  };
}

}  // namespace

std::optional<TelviraScript> ParseTelviraScript(std::string_view json_text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<TelviraScript> {
    if (error != nullptr) *error = "peers.Telvira: " + why;
    return std::nullopt;
  };
  const nlohmann::json j = nlohmann::json::parse(json_text, nullptr, false);
  if (!j.is_object()) return fail("not an object");
  TelviraScript s;
  for (const auto& [key, v] : j.items()) {
    if (key == "path" || key == "version" || key == "identifier" || key == "creator") {
      if (!v.is_string()) return fail("\"" + key + "\" must be text");
      const std::string text = v.get<std::string>();
      if (key == "path") {
        if (text.empty() || text[0] == '/' || text.find("..") != std::string::npos) {
          return fail("\"path\" must be relative to the root");
        }
        s.path = text;
      } else if (key == "version") {
        s.version = text;
      } else if (key == "identifier") {
        s.identifier = text;
      } else {
        s.creator = text;
      }
    } else if (key == "running" || key == "busy" || key == "neverReply") {
      if (!v.is_boolean()) return fail("\"" + key + "\" must be true or false");
      (key == "running" ? s.running : key == "busy" ? s.busy : s.never_reply) = v.get<bool>();
    } else if (key == "replyAfter" || key == "refuse" || key == "appearsAfter") {
      if (!v.is_number_unsigned() || v.get<uint64_t>() > 1000000) {
        return fail("\"" + key + "\" must be a count up to 1000000");
      }
      const auto n = v.get<uint32_t>();
      if (key == "replyAfter") s.reply_after = static_cast<int32_t>(n);
      if (key == "refuse") s.refuse = n;
      if (key == "appearsAfter") s.appears_after = n;
    } else if (key == "launch") {
      const std::string how = v.is_string() ? v.get<std::string>() : "";
      if (how == "ok") {
        s.launch_result = 0;
      } else if (how == "fail") {
        s.launch_result = kv::events::kFnfErr;
      } else if (how == "never") {
        s.appears_after.reset();
      } else {
        return fail("\"launch\" must be \"ok\", \"fail\" or \"never\"");
      }
    } else {
      return fail("unknown key \"" + key + "\"");
    }
  }
  return s;
}

std::string InstallTelvira(const std::string& root, const TelviraScript& script) {
  const std::string path = root + "/" + script.path;
  if (!WriteInfo(path, script)) return "";
  kv::events::InstallApplication(
      path, script.identifier, MakeReceiver(script),
      kv::events::LaunchBehaviour{script.launch_result, script.appears_after});
  if (script.running) kv::events::StartApplication(path);
  return path;
}

const std::vector<kv::events::Event>& TelviraEvents() { return S().events; }
const std::vector<std::string>& TelviraLog() { return S().log; }
const kv::defaults::Dictionary& TelviraPreferences() { return S().preferences; }
void ResetTelvira() { S() = State{}; }

}  // namespace kv::peers
