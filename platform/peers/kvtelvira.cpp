// The simulated Telvira.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/bundles/kvbundle.h"
#include "platform/panels/corvan.h"
#include "platform/panels/kvpanels.h"
#include "platform/panels/xmlparser.h"
#include "platform/peers/kvpeers.h"

namespace kv::peers {

namespace {

using kv::events::FourCC;

// The pngR value when the script sets "busy"; otherwise ping answers 0.
constexpr int32_t kBusy = -1008;

// The imPR result for which AnswerImport echoes the request's own parameters back.
constexpr int32_t kLogImportedBefore = -1001;
// Posted as imPR whenever the telecine log named by an import cannot be read, whatever the script
// says.
constexpr int32_t kUnableToOpenFile = -1005;
// Telvira reads no telecine log larger than this.
constexpr std::size_t kMaxLogBytes = std::size_t{16} << 20;

// Everything the simulated Telvira has received or recorded since the last ResetTelvira. The
// refusal counters and imports_answered index only grow, so a script's refusals and import answers
// are used once each, in order.
struct State {
  std::vector<kv::events::Event> events;
  std::vector<std::string> log;
  kv::bundles::defaults::Dictionary preferences;
  uint32_t refused = 0;
  std::size_t imports_answered = 0;
  std::vector<ListRequest> list_requests;
  uint32_t lists_refused = 0;
};

// A keyword given as text.
kv::events::OSType FourCC4(const char* k) {
  // Packs exactly four characters with the first in the top byte, so "ABCD" gives 0x41424344; it
  // serves keywords held in a const char* rather than in a literal array.
  return (static_cast<kv::events::OSType>(static_cast<unsigned char>(k[0])) << 24) |
         (static_cast<kv::events::OSType>(static_cast<unsigned char>(k[1])) << 16) |
         (static_cast<kv::events::OSType>(static_cast<unsigned char>(k[2])) << 8) |
         static_cast<kv::events::OSType>(static_cast<unsigned char>(k[3]));
}

// Built on first use and shared by every receiver MakeReceiver creates.
State& S() {
  static State state;
  return state;
}

// Package type and name are fixed; identifier, creator and version come from the script and are
// XML-escaped. Answers false when the directory or the stream fails.
bool WriteInfo(const std::string& bundle, const TelviraScript& s) {
  std::error_code ec;
  std::filesystem::create_directories(bundle + "/Contents", ec);
  if (ec) return false;
  std::ofstream out(bundle + "/Contents/Info.plist", std::ios::binary | std::ios::trunc);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  auto entry = [&](const char* key, const std::string& value) {
    out << "  <key>" << key << "</key><string>" << kv::panels::XMLEscaped(value) << "</string>\n";
  };
  entry("CFBundleIdentifier", s.identifier);
  entry("CFBundlePackageType", "APPL");
  entry("CFBundleSignature", s.creator);
  entry("CFBundleVersion", s.version);
  entry("CFBundleName", "Telvira");
  out << "</dict>\n</plist>\n";
  return static_cast<bool>(out);
}

// memcpy stores the four bytes in host byte order.
kv::events::Descriptor Long(int32_t value) {
  kv::events::Descriptor d;
  d.type = FourCC("long");
  d.data.resize(4);
  std::memcpy(d.data.data(), &value, 4);
  return d;
}

// Copies the text byte for byte, with no terminator.
kv::events::Descriptor Bytes(const char (&type)[5], const std::string& bytes) {
  kv::events::Descriptor d;
  d.type = FourCC(type);
  d.data.assign(bytes.begin(), bytes.end());
  return d;
}

// An event with params imPR and xmlD gives " [imPR xmlD]"; one with none gives "", so log lines
// end at the name.
std::string Keywords(const kv::events::Event& e) {
  if (e.params.empty()) return "";
  std::string out = " [";
  for (std::size_t i = 0; i < e.params.size(); ++i) {
    out += (i == 0 ? "" : " ") + kv::events::FourCCText(e.params[i].first);
  }
  return out + "]";
}

std::string Name(const kv::events::Event& e) {
  return kv::events::FourCCText(e.event_class) + "/" + kv::events::FourCCText(e.event_id);
}

// Posts an event of Telvira's to the sender named by the request's 'rtnA'.
void PostBack(const kv::events::Event& request, const char (&id)[5],
              std::vector<std::pair<kv::events::OSType, kv::events::Descriptor>> params,
              int32_t after) {
  // The rtnA descriptor becomes the target of the answer; without it the answer is only logged as
  // impossible and nothing is posted.
  const kv::events::Descriptor* back = request.Get(FourCC("rtnA"));
  if (back == nullptr) {
    S().log.push_back("Telvira cannot answer " + Name(request) + ": no rtnA");
    return;
  }
  kv::events::Event e = kv::events::MakeEvent(FourCC("Tvlk"), FourCC(id), *back);
  e.params = std::move(params);
  S().log.push_back("Telvira posts " + Name(e) + Keywords(e) + " after " + std::to_string(after) +
                    " ticks");
  // A negative delay is clamped to 0 before the unsigned conversion.
  kv::events::PostEvent(std::move(e), static_cast<uint64_t>(after > 0 ? after : 0));
}

// Exact, case-sensitive match against the script's omit list.
bool Omitted(const ImportAnswer& a, const char* keyword) {
  for (const std::string& k : a.omit) {
    if (k == keyword) return true;
  }
  return false;
}

// The xmlD text a successful import posts when its scripted answer gives no xml.
constexpr const char* kDefaultLogXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE kvaml><kvaml version=\"4\">"
    "<bin><name>Telecine Log</name></bin></kvaml>";

// Reads the telecine log the request names in 'logN' (a file URL): why it cannot, or none when
// it read the whole of a regular file of at most kMaxLogBytes.
std::optional<std::string> CannotReadLog(const kv::events::Event& request) {
  const kv::events::Descriptor* name = request.Get(FourCC("logN"));
  if (name == nullptr) return "no log is named";
  const std::string path =
      kv::panels::PathFromFileUrl(std::string(name->data.begin(), name->data.end()));
  if (path.empty()) return "the log is not named by a file URL";
  std::string bytes;
  // A nonzero answer from ReadRegularFile is passed to strerror as an errno value.
  if (const int failure = kv::bundles::inputs::ReadRegularFile(path, kMaxLogBytes, &bytes)) {
    return path + ": " + std::strerror(failure);
  }
  S().log.push_back("Telvira read the telecine log " + path + " (" + std::to_string(bytes.size()) +
                    " bytes)");
  return std::nullopt;
}

// The answer index advances before the log is checked: with two answers scripted and the first
// import's log unreadable, the second import gets answer 1, and a third gets none.
void AnswerImport(const TelviraScript& s, const kv::events::Event& request) {
  State& st = S();
  // Each import takes the next scripted answer, one whose log cannot be read too.
  const ImportAnswer* scripted = st.imports_answered < s.import_answers.size()
                                     ? &s.import_answers[st.imports_answered++]
                                     : nullptr;
  if (const std::optional<std::string> why = CannotReadLog(request)) {
    st.log.push_back("Telvira cannot read the telecine log (" + *why + ")");
    PostBack(request, "ImTl", {{FourCC("imPR"), Long(kUnableToOpenFile)}},
             scripted != nullptr ? scripted->after : 1);
    return;
  }
  // A readable log with no scripted answer left gets no ImTl back at all.
  if (scripted == nullptr) return;
  const ImportAnswer& a = *scripted;
  std::vector<std::pair<kv::events::OSType, kv::events::Descriptor>> params;
  // Every keyword, imPR included, goes through the omit list, so a script can drop any parameter.
  auto put = [&](const char(&keyword)[5], kv::events::Descriptor d) {
    if (!Omitted(a, keyword)) params.emplace_back(FourCC(keyword), std::move(d));
  };
  put("imPR", Long(a.result));
  // Only success carries the XML and the totals; other results send imPR alone unless they are
  // kLogImportedBefore.
  if (a.result == 0) {
    put("xmlD", Bytes("TEXT", a.xml.empty() ? kDefaultLogXML : a.xml));
    put("ttlI", Long(a.imported));
    put("ttlE", Long(a.errors));
    put("ttlR", Long(a.rejected));
  } else if (a.result == kLogImportedBefore) {
    // What the request named, for the repeat the host may send.
    auto copy = [&](const char* keyword) {
      const kv::events::OSType k = FourCC4(keyword);
      const kv::events::Descriptor* d = request.Get(k);
      // A keyword is echoed only when the request carried it.
      if (d != nullptr && !Omitted(a, keyword)) params.emplace_back(k, *d);
    };
    copy("logN");
    copy("dbNa");
    // The request reached Telvira at its own address, where the repeat goes.
    if (!Omitted(a, "rtnA")) params.emplace_back(FourCC("rtnA"), request.target);
    copy("cmlb");
    copy("caml");
  }
  PostBack(request, "ImTl", std::move(params), a.after);
}

// A file URL of an absolute path or of a path under the root; text with a
// ':' is taken as a URL already.
std::string UrlOf(const std::string& where) {
  if (where.find(':') != std::string::npos) return where;
  return kv::panels::FileUrlFromPath(
      where.empty() || where[0] == '/' ? where : kv::bundles::defaults::Root() + "/" + where);
}

// The reconnects of a finished reverse telecine, to the host that asked.
void PostReconnects(const TelviraScript& s, const kv::events::Event& request) {
  // Reconnects go out in script order one tick apart: the first after 1 tick, the second after 2,
  // and so on.
  int32_t after = 1;
  for (const ReconnectPost& r : s.reconnects) {
    std::vector<std::pair<kv::events::OSType, kv::events::Descriptor>> params;
    // An orgFType of "TEXT" sends the URL as TEXT; any other value sends it as furl.
    params.emplace_back(FourCC("orgF"), r.original_type == "TEXT"
                                            ? Bytes("TEXT", UrlOf(r.original))
                                            : Bytes("furl", UrlOf(r.original)));
    params.emplace_back(FourCC("newT"), Bytes("furl", UrlOf(r.replacement)));
    if (r.log) params.emplace_back(FourCC("logS"), Bytes("utf8", *r.log));
    if (r.last) params.emplace_back(FourCC("last"), Long(1));
    PostBack(request, "RecF", std::move(params), after++);
  }
}

// Only these four ids of class Tvlk count; they are recorded and are what refuseLists refuses.
bool IsListRequest(const kv::events::Event& e) {
  if (e.event_class != FourCC("Tvlk")) return false;
  for (const char* id : {"ExCL", "ExCH", "Exml", "Dadl"}) {
    if (e.event_id == FourCC4(id)) return true;
  }
  return false;
}

// ExpD shows only its size, prjN, TiTL and colL are unarchived, and long or type values of four
// bytes are read in host order; anything else shows its raw bytes.
std::string ParameterText(const std::string& keyword, const kv::events::Descriptor& d) {
  const std::string bytes(d.data.begin(), d.data.end());
  if (keyword == "ExpD") return std::to_string(d.data.size()) + " bytes";
  if (keyword == "prjN" || keyword == "TiTL") {
    return kv::panels::UnarchiveString(d.data).value_or("(not an archive)");
  }
  if (keyword == "colL") {
    const std::optional<std::vector<std::string>> ids = kv::panels::UnarchiveStrings(d.data);
    if (!ids) return "(not an archive)";
    std::string out;
    for (const std::string& id : *ids) out += (out.empty() ? "" : ", ") + id;
    return out;
  }
  if (keyword == "ExNm" && !bytes.empty()) {
    // ExNm is length-prefixed: the first byte gives the count, so "\x03abcdef" shows "abc".
    return bytes.substr(1, static_cast<unsigned char>(bytes[0]));
  }
  if (d.type == FourCC("long") && d.data.size() == 4) {
    int32_t value = 0;
    std::memcpy(&value, d.data.data(), 4);
    return std::to_string(value);
  }
  if (d.type == FourCC("type") && d.data.size() == 4) {
    uint32_t code = 0;
    std::memcpy(&code, d.data.data(), 4);
    return kv::events::FourCCText(code);
  }
  return bytes;
}

// Logs a header line and then one indented line per parameter, and keeps the same text for
// TelviraListRequests.
void RecordListRequest(const kv::events::Event& e) {
  ListRequest r;
  r.kind = kv::events::FourCCText(e.event_id);
  S().log.push_back("Telvira list request " + r.kind + ":");
  for (const auto& [keyword, d] : e.params) {
    const std::string k = kv::events::FourCCText(keyword);
    r.params.emplace_back(k, ParameterText(k, d));
    S().log.push_back("  " + k + " = " + r.params.back().second);
  }
  S().list_requests.push_back(std::move(r));
}

// The files of an open or reverse-telecine request's direct object, one line each, so that a
// run shows what it asked Telvira to work on.
void LogRequestedFiles(const kv::events::Event& e) {
  const kv::events::Descriptor* files = e.Get(FourCC("----"));
  // Only a list-typed direct object is logged, each item's raw data as one line.
  if (files == nullptr || files->type != kv::events::kTypeList) return;
  for (const kv::events::Descriptor& f : files->items) {
    S().log.push_back("  file " + std::string(f.data.begin(), f.data.end()));
  }
}

// The lambda keeps its own copy of the script, so later changes to the caller's script do not
// reach it; the int32_t argument is ignored.
kv::events::Receiver MakeReceiver(const TelviraScript& s) {
  return [s](const kv::events::Event& e, int32_t) {
    State& st = S();
    st.events.push_back(e);
    // Reread at every event, so TelviraPreferences reflects the domain as of the latest event; a
    // missing domain gives an empty dictionary.
    st.preferences = kv::bundles::defaults::ReadDomain(kSharedPreferencesDomain)
                         .value_or(kv::bundles::defaults::Dictionary{});
    const std::string what = "Telvira got " + Name(e) + Keywords(e);
    kv::events::Answer a;
    bool refuse = false;
    // General refusals come first: with refuse 1 and refuseLists 1, the first event of any kind is
    // refused, then the next list request, and later events are answered.
    if (st.refused < s.refuse) {
      refuse = true;
      ++st.refused;
    } else if (IsListRequest(e) && st.lists_refused < s.refuse_lists) {
      refuse = true;
      ++st.lists_refused;
    }
    if (refuse) {
      // A refused event still lands in events but gets no reply and none of the handling below.
      a.send_result = kv::events::kConnectionInvalid;
      st.log.push_back(what + " -> refused");
      return a;
    }
    a.reply_after = s.reply_after;
    a.never_reply = s.never_reply;
    // Ping is matched by id alone, whatever its class.
    if (e.event_id == FourCC("ping")) {
      const int32_t answer = s.busy ? kBusy : 0;
      a.reply.emplace_back(FourCC("pngR"), Long(answer));
      st.log.push_back(
          what + " -> pngR " + std::to_string(answer) +
          (s.never_reply ? " never sent" : " after " + std::to_string(s.reply_after) + " ticks"));
    } else if (e.event_id == FourCC("RevS")) {
      // The reverse answer overrides the delay only when set, and either never-reply flag
      // suppresses the reply.
      if (s.reverse_reply_after) a.reply_after = *s.reverse_reply_after;
      a.never_reply = a.never_reply || s.reverse_never_reply;
      a.reply.emplace_back(FourCC("revR"), Long(s.reverse_result));
      st.log.push_back(
          what + " -> revR " + std::to_string(s.reverse_result) +
          (a.never_reply ? " never sent" : " after " + std::to_string(a.reply_after) + " ticks"));
      LogRequestedFiles(e);
      // Reconnects follow only a reply that will be sent.
      if (!a.never_reply) PostReconnects(s, e);
    } else {
      st.log.push_back(what);
      if (e.event_id == FourCC("odoc")) LogRequestedFiles(e);
      if (IsListRequest(e)) RecordListRequest(e);
      // ImTl and Sync are handled only with class Tvlk, and Sync only when the script gives
      // syncAnswer.
      if (e.event_class == FourCC("Tvlk") && e.event_id == FourCC("ImTl")) AnswerImport(s, e);
      if (e.event_class == FourCC("Tvlk") && e.event_id == FourCC("Sync") && s.sync_xml) {
        PostBack(e, "Sync", {{FourCC("xmlD"), Bytes("TEXT", *s.sync_xml)}}, s.sync_after);
      }
    }
    return a;
  };
}

std::optional<int32_t> Ticks(const nlohmann::json& v) {
  // Only unsigned JSON integers up to 1000000 pass, so the int32_t cast always fits; negatives,
  // fractions and larger values fail.
  if (!v.is_number_unsigned() || v.get<uint64_t>() > 1000000) return std::nullopt;
  return static_cast<int32_t>(v.get<uint64_t>());
}

std::optional<int32_t> Int32(const nlohmann::json& v) {
  // Only JSON integers within the int32_t range pass.
  if (!v.is_number_integer() || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return v.get<int32_t>();
}

std::optional<ImportAnswer> ParseImportAnswer(const nlohmann::json& v, std::string& why) {
  if (!v.is_object()) {
    why = "an import answer must be an object";
    return std::nullopt;
  }
  ImportAnswer a;
  // Every key must be known and well typed, or the whole answer fails; keys left out keep the
  // ImportAnswer defaults.
  for (const auto& [key, value] : v.items()) {
    int32_t* number = key == "imPR"   ? &a.result
                      : key == "ttlI" ? &a.imported
                      : key == "ttlE" ? &a.errors
                      : key == "ttlR" ? &a.rejected
                                      : nullptr;
    if (number != nullptr) {
      const std::optional<int32_t> n = Int32(value);
      if (!n) {
        why = "import answer \"" + key + "\" must be a 32-bit integer";
        return std::nullopt;
      }
      *number = *n;
    } else if (key == "xml" && value.is_string()) {
      a.xml = value.get<std::string>();
    } else if (key == "after" && Ticks(value)) {
      a.after = *Ticks(value);
    } else if (key == "omit" && value.is_array()) {
      for (const auto& k : value) {
        // Entries must be four characters but are not checked against the keywords AnswerImport
        // uses.
        if (!k.is_string() || k.get<std::string>().size() != 4) {
          why = "import answer \"omit\" must list four-character keywords";
          return std::nullopt;
        }
        a.omit.push_back(k.get<std::string>());
      }
    } else {
      why = "import answer key \"" + key + "\" is unknown or of the wrong type";
      return std::nullopt;
    }
  }
  return a;
}

bool ParseReverseAnswer(const nlohmann::json& v, TelviraScript* s, std::string* why) {
  if (!v.is_object()) {
    *why = "\"reverseAnswer\" must be an object";
    return false;
  }
  // Writes straight into the script's reverse fields, so a failure can leave some of them already
  // set.
  for (const auto& [key, value] : v.items()) {
    if (key == "revR" && Int32(value)) {
      s->reverse_result = *Int32(value);
    } else if (key == "replyAfter" && Ticks(value)) {
      s->reverse_reply_after = *Ticks(value);
    } else if (key == "neverReply" && value.is_boolean()) {
      s->reverse_never_reply = value.get<bool>();
    } else {
      *why = "reverse answer key \"" + key + "\" is unknown or of the wrong type";
      return false;
    }
  }
  return true;
}

std::optional<ReconnectPost> ParseReconnect(const nlohmann::json& v, std::string& why) {
  // Both keys must be present; their types are checked in the loop, and logS stays optional.
  if (!v.is_object() || !v.contains("orgF") || !v.contains("newT")) {
    why = "a reconnect needs \"orgF\" and \"newT\"";
    return std::nullopt;
  }
  ReconnectPost r;
  for (const auto& [key, value] : v.items()) {
    // The conditional picks which string receives the value, creating r.log only for logS.
    if ((key == "orgF" || key == "newT" || key == "logS") && value.is_string()) {
      (key == "orgF"   ? r.original
       : key == "newT" ? r.replacement
                       : r.log.emplace()) = value.get<std::string>();
    } else if (key == "last" && value.is_boolean()) {
      r.last = value.get<bool>();
    } else if (key == "orgFType" && value.is_string() && (value == "furl" || value == "TEXT")) {
      r.original_type = value.get<std::string>();
    } else {
      why = "reconnect key \"" + key + "\" is unknown or of the wrong type";
      return std::nullopt;
    }
  }
  return r;
}

}  // namespace

// Keys are handled in the object's iteration order, which nlohmann::json keeps sorted by key:
// "appearsAfter" is always read before "launch", so "launch": "never" clears it whatever the order
// in the text.
std::optional<TelviraScript> ParseTelviraScript(std::string_view json_text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<TelviraScript> {
    // The error text is prefixed with "peers.Telvira: " and is left alone when error is null.
    if (error != nullptr) *error = "peers.Telvira: " + why;
    return std::nullopt;
  };
  const nlohmann::json j = nlohmann::json::parse(json_text, nullptr, false);
  if (!j.is_object()) return fail("not an object");
  TelviraScript s;
  std::string fail_text;
  for (const auto& [key, v] : j.items()) {
    if (key == "path" || key == "version" || key == "identifier" || key == "creator") {
      if (!v.is_string()) return fail("\"" + key + "\" must be text");
      const std::string text = v.get<std::string>();
      if (key == "path") {
        // Rejects empty and absolute paths and any path containing "..", even inside a name such
        // as "a..b".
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
    } else if (key == "replyAfter" || key == "refuse" || key == "appearsAfter" ||
               key == "refuseLists") {
      // Checked as a 64-bit value before it is narrowed to 32 bits.
      if (!v.is_number_unsigned() || v.get<uint64_t>() > 1000000) {
        return fail("\"" + key + "\" must be a count up to 1000000");
      }
      const auto n = v.get<uint32_t>();
      if (key == "replyAfter") s.reply_after = static_cast<int32_t>(n);
      if (key == "refuse") s.refuse = n;
      if (key == "appearsAfter") s.appears_after = n;
      if (key == "refuseLists") s.refuse_lists = n;
    } else if (key == "launch") {
      // A non-string launch value becomes "" and is rejected.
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
    } else if (key == "importAnswers") {
      if (!v.is_array()) return fail("\"importAnswers\" must be a list");
      for (const auto& item : v) {
        std::optional<ImportAnswer> a = ParseImportAnswer(item, fail_text);
        if (!a) return fail(fail_text);
        s.import_answers.push_back(std::move(*a));
      }
    } else if (key == "reverseAnswer") {
      if (!ParseReverseAnswer(v, &s, &fail_text)) return fail(fail_text);
    } else if (key == "reconnects") {
      if (!v.is_array()) return fail("\"reconnects\" must be a list");
      for (const auto& item : v) {
        std::optional<ReconnectPost> r = ParseReconnect(item, fail_text);
        if (!r) return fail(fail_text);
        s.reconnects.push_back(std::move(*r));
      }
    } else if (key == "syncAnswer") {
      // Only xml and after are read; other keys in syncAnswer are ignored, and an absent after
      // keeps sync_after's default.
      if (!v.is_object() || !v.contains("xml") || !v["xml"].is_string()) {
        return fail("\"syncAnswer\" must be {\"xml\": text, \"after\": ticks}");
      }
      s.sync_xml = v["xml"].get<std::string>();
      if (v.contains("after")) {
        const std::optional<int32_t> after = Ticks(v["after"]);
        if (!after) return fail("\"syncAnswer\".\"after\" must be a count up to 1000000");
        s.sync_after = *after;
      }
    } else {
      return fail("unknown key \"" + key + "\"");
    }
  }
  return s;
}

// Answers the application's path, or "" when its plist could not be written, in which case nothing
// is registered or started.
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
const std::vector<ListRequest>& TelviraListRequests() { return S().list_requests; }
const kv::bundles::defaults::Dictionary& TelviraPreferences() { return S().preferences; }
// Replaces only State, so refusals, import answers and the logs start over while installed
// applications remain as they were.
void ResetTelvira() { S() = State{}; }

}  // namespace kv::peers
