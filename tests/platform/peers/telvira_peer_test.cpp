// The simulated Telvira: its bundle on disk, its script, and its answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "platform/events/kvevents.h"
#include "platform/panels/corvan.h"
#include "platform/peers/kvpeers.h"
#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/case_names.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace ev = kv::events;
namespace pe = kv::peers;
using ev::FourCC;

// Events and the simulated peer are reset around every test. TearDown also clears the defaults
// root, which a test may point into its scratch folder.
class TelviraPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ev::Reset();
    pe::ResetTelvira();
  }
  void TearDown() override {
    kv::bundles::defaults::SetRoot("");
    ev::Reset();
    pe::ResetTelvira();
  }

  // Forces the script to running and installs the bundle under the scratch folder. It returns the
  // process descriptor of the first running application; at() throws if nothing is running.
  ev::Descriptor Run(pe::TelviraScript script) {
    script.running = true;
    path = pe::InstallTelvira(dir.path(), script);
    return ev::ProcessDescriptor(ev::RunningApplications().at(0).psn);
  }

  kv_test::ScratchFolder dir;
  // Set by Run to the installed bundle's path.
  std::string path;
};

// Reads the four-byte 'pngR' answer in host byte order. A missing parameter, or one of another
// size, gives nullopt.
std::optional<int32_t> PingAnswer(const ev::Event& reply) {
  const ev::Descriptor* d = reply.Get(FourCC("pngR"));
  if (d == nullptr || d->data.size() != 4) return std::nullopt;
  int32_t v = 0;
  std::memcpy(&v, d->data.data(), 4);
  return v;
}

// Version "3.2.1" packs one byte per part into 0x03020100, with the last byte zero.
TEST_F(TelviraPeer, IsAnApplicationBundleWithItsIdentifierCreatorAndVersion) {
  pe::TelviraScript s;
  s.version = "3.2.1";
  Run(s);
  EXPECT_EQ(path, dir.path() + "/Applications/Telvira.app");
  const auto bundle = kv::bundles::OpenBundle(path);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(kv::bundles::Identifier(*bundle), "com.tamrik.Telvira");
  EXPECT_EQ(kv::bundles::InfoString(*bundle, "CFBundleSignature"), "Tvra");
  EXPECT_EQ(kv::bundles::InfoString(*bundle, "CFBundlePackageType"), "APPL");
  EXPECT_EQ(kv::bundles::VersionNumber(*bundle), 0x03020100u);
}

// A value holding markup or a control character leaves the Info.plist well formed: it reads
// back with U+FFFD for what a document cannot hold.
TEST_F(TelviraPeer, InfoValuesHoldingMarkupOrControlCharactersReadBack) {
  pe::TelviraScript s;
  // The test expects the markup and quotes to come back unchanged and only the final control byte
  // to become the replacement. The identifier still reading back shows the rest of the plist
  // parsed.
  s.version = "1 & <\"2\"> '3'\x01";
  Run(s);
  const auto bundle = kv::bundles::OpenBundle(path);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(kv::bundles::InfoString(*bundle, "CFBundleVersion"), "1 & <\"2\"> '3'\xEF\xBF\xBD");
  EXPECT_EQ(kv::bundles::Identifier(*bundle), "com.tamrik.Telvira");
}

TEST_F(TelviraPeer, AnswersPingReadyAndRecordsEveryEvent) {
  // An empty script, once running, gives the default answers.
  const ev::Descriptor t = Run({});
  ev::Event reply;
  ASSERT_EQ(
      ev::SendAndWait(ev::MakeEvent(FourCC("Tvlk"), FourCC("ping"), t), 0x23, 480, nullptr, &reply),
      0);
  EXPECT_EQ(PingAnswer(reply), 0);
  EXPECT_EQ(ev::Send(ev::MakeEvent(FourCC("Tvlk"), FourCC("Dadl"), t), 0x21), 0);
  // Both the ping and the Dadl send are recorded, in order.
  ASSERT_EQ(pe::TelviraEvents().size(), 2u);
  EXPECT_EQ(pe::TelviraEvents()[1].event_id, FourCC("Dadl"));
  // The log line gives the class and ID, the answer keyword and value, and the delay in ticks.
  EXPECT_EQ(pe::TelviraLog()[0], "Telvira got Tvlk/ping -> pngR 0 after 0 ticks");
}

TEST_F(TelviraPeer, ReadsTheSharedDomainAsItStoodAtEachEvent) {
  // Defaults live in the scratch folder. The peer copies the shared domain only when an event
  // arrives, so writes and removals show only after the next event.
  kv::bundles::defaults::SetRoot(dir.path());
  const ev::Descriptor t = Run({});
  EXPECT_TRUE(pe::TelviraPreferences().empty());
  ASSERT_TRUE(
      kv::bundles::defaults::WriteString(pe::kSharedPreferencesDomain, "TelviraPath", path));
  ASSERT_TRUE(kv::bundles::defaults::WriteInteger(pe::kSharedPreferencesDomain, "autoConnect", 0));
  EXPECT_TRUE(pe::TelviraPreferences().empty());  // nothing read until an event comes
  ASSERT_EQ(ev::Send(ev::MakeEvent(FourCC("Tvlk"), FourCC("Dadl"), t), 0x21), 0);
  const kv::bundles::defaults::Dictionary first = {{"TelviraPath", path},
                                                   {"autoConnect", int32_t{0}}};
  EXPECT_EQ(pe::TelviraPreferences(), first);
  ASSERT_TRUE(kv::bundles::defaults::RemoveKey(pe::kSharedPreferencesDomain, "autoConnect"));
  // Removing the key changes nothing yet. The next event drops it from the copy.
  EXPECT_EQ(pe::TelviraPreferences(), first);
  ASSERT_EQ(ev::Send(ev::MakeEvent(FourCC("Tvlk"), FourCC("Dadl"), t), 0x21), 0);
  EXPECT_EQ(pe::TelviraPreferences(), (kv::bundles::defaults::Dictionary{{"TelviraPath", path}}));
}

TEST_F(TelviraPeer, WhenBusyAnswersMinus1008) {
  pe::TelviraScript s;
  s.busy = true;
  const ev::Descriptor t = Run(s);
  ev::Event reply;
  ev::SendAndWait(ev::MakeEvent(FourCC("Tvlk"), FourCC("ping"), t), 0x23, 480, nullptr, &reply);
  EXPECT_EQ(PingAnswer(reply), -1008);
}

// With refuse 2, the first two sends fail with kConnectionInvalid and the third succeeds. All
// three are still recorded as events.
TEST_F(TelviraPeer, RefusesItsFirstSendsThenTakesThem) {
  pe::TelviraScript s;
  s.refuse = 2;
  const ev::Descriptor t = Run(s);
  const ev::Event e = ev::MakeEvent(FourCC("Tvlk"), FourCC("ExCL"), t);
  EXPECT_EQ(ev::Send(e, 0x21), ev::kConnectionInvalid);
  EXPECT_EQ(ev::Send(e, 0x21), ev::kConnectionInvalid);
  EXPECT_EQ(ev::Send(e, 0x21), 0);
  EXPECT_EQ(pe::TelviraEvents().size(), 3u);
}

// InstallTelvira is called without Run, so the script is not marked running. After the launch, the
// test expects the first query to list nothing and the second to list the peer, matching
// appears_after 1.
TEST_F(TelviraPeer, InstalledOnlyItIsNotRunningUntilLaunched) {
  pe::TelviraScript s;
  s.appears_after = 1;
  const std::string p = pe::InstallTelvira(dir.path(), s);
  EXPECT_TRUE(ev::RunningApplications().empty());
  EXPECT_EQ(ev::LaunchApplication(p, 0x200), 0);
  EXPECT_TRUE(ev::RunningApplications().empty());
  EXPECT_EQ(ev::RunningApplications().size(), 1u);
}

// Telvira reads the telecine log an import names before it answers: a log it cannot read is
// answered -1005 (unable to open the file), in place of the scripted answer, which that import
// uses up, and even when no answer is scripted.
std::vector<ev::Event>& ImportAnswers() {
  // Answers caught across a test. They are kept outside the fixture because the handler below is a
  // plain function given only an integer of its own. SetUp clears them.
  static std::vector<ev::Event> answers;
  return answers;
}

// Stores a copy of each answer and returns 0. The reply argument is unused.
int32_t TakeImportAnswer(const ev::Event* event, ev::Event*, intptr_t) {
  ImportAnswers().push_back(*event);
  return 0;
}

// The same reading as PingAnswer, for any four-character keyword.
std::optional<int32_t> LongOf(const ev::Event& e, const char (&keyword)[5]) {
  const ev::Descriptor* d = e.Get(FourCC(keyword));
  if (d == nullptr || d->data.size() != 4) return std::nullopt;
  int32_t v = 0;
  std::memcpy(&v, d->data.data(), 4);
  return v;
}

class TelviraImports : public TelviraPeer {
 protected:
  void SetUp() override {
    TelviraPeer::SetUp();
    ImportAnswers().clear();
    // Answers come back to this process as Tvlk/ImTl events, so a handler for that class and ID
    // catches them.
    ASSERT_EQ(ev::InstallEventHandler(FourCC("Tvlk"), FourCC("ImTl"), TakeImportAnswer, 0, false),
              0);
  }
  // One import of the log at that path (none: no 'logN'), answered through the event loop.
  void Import(const ev::Descriptor& telvira, const std::optional<std::string>& log) {
    ev::Event e = ev::MakeEvent(FourCC("Tvlk"), FourCC("ImTl"), telvira);
    // rtnA names the current process as where the answer goes.
    e.Put(FourCC("rtnA"), ev::ProcessDescriptor(ev::CurrentProcess()));
    if (log) {
      ev::Descriptor url;
      url.type = FourCC("furl");
      // The log travels as a 'furl' descriptor holding the file URL text.
      const std::string text = kv::panels::FileUrlFromPath(*log);
      url.data.assign(text.begin(), text.end());
      e.Put(FourCC("logN"), url);
    }
    // The send itself must succeed. The answer reaches the handler only when the event loop runs.
    ASSERT_EQ(ev::Send(e, 0x21), 0);
    ev::RunEventLoop();
  }
};

// The imports play out in four steps. The first finds no file, answers -1005 and uses up the
// answer importing 4. The second reads the log and gets the remaining answer, so ttlI is 7. The
// folder and the missing logN both answer -1005 with no scripted answer left.
TEST_F(TelviraImports, ALogItCannotReadIsAnsweredUnableToOpenTheFile) {
  pe::TelviraScript s;
  s.import_answers = {pe::ImportAnswer{.result = 0, .xml = "<kvaml/>", .imported = 4},
                      pe::ImportAnswer{.result = 0, .xml = "<kvaml/>", .imported = 7}};
  const ev::Descriptor t = Run(s);
  const std::string log = dir.path() + "/A001.tlg";
  const std::string folder = dir.path() + "/A002.tlg";
  // The folder makes a path that exists but is not a regular file.
  std::filesystem::create_directories(folder);
  Import(t, log);  // not there: the first scripted answer goes with it
  kv::testing::WriteFile(log, "FLX telecine log\n");
  Import(t, log);
  Import(t, folder);  // no regular file
  Import(t, std::nullopt);
  ASSERT_EQ(ImportAnswers().size(), 4u);
  // Failed imports carry imPR alone. Only the successful one adds the XML and the three counts, in
  // the order params holds them.
  const std::vector<std::vector<std::string>> keywords = {
      {"imPR"}, {"imPR", "xmlD", "ttlI", "ttlE", "ttlR"}, {"imPR"}, {"imPR"}};
  const std::vector<int32_t> results = {-1005, 0, -1005, -1005};
  for (std::size_t i = 0; i < 4; ++i) {
    std::vector<std::string> got;
    for (const auto& [k, d] : ImportAnswers()[i].params) got.push_back(ev::FourCCText(k));
    EXPECT_EQ(got, keywords[i]) << i;
    EXPECT_EQ(LongOf(ImportAnswers()[i], "imPR"), results[i]) << i;
  }
  EXPECT_EQ(LongOf(ImportAnswers()[1], "ttlI"), 7);
  const std::vector<std::string>& lines = pe::TelviraLog();
  auto has = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("Telvira cannot read the telecine log (" + log + ": No such file or directory)"));
  // 17 bytes is the length of the text written above, newline included.
  EXPECT_TRUE(has("Telvira read the telecine log " + log + " (17 bytes)"));
  EXPECT_TRUE(has("Telvira cannot read the telecine log (" + folder + ": Invalid argument)"));
  EXPECT_TRUE(has("Telvira cannot read the telecine log (no log is named)"));
}

struct ScriptCase {
  const char* json;
  bool ok;
};

class TelviraScripts : public ::testing::TestWithParam<ScriptCase> {};

// A refused script must give an error starting with "peers.Telvira: ". For an accepted script, the
// error is only printed if the check fails.
TEST_P(TelviraScripts, AreReadOrRefusedWithAMessage) {
  std::string error;
  const auto s = pe::ParseTelviraScript(GetParam().json, &error);
  EXPECT_EQ(s.has_value(), GetParam().ok) << error;
  if (!GetParam().ok) {
    EXPECT_EQ(error.rfind("peers.Telvira: ", 0), 0u);
  }
}

// The refused cases are a non-object, values of the wrong type, out-of-range numbers, an unknown
// launch mode or key, and any path key, even the standard one. Within the answers, unknown or
// short keywords, a reconnect without newT, an orgFType of "psn " and a syncAnswer without xml are
// refused too.
INSTANTIATE_TEST_SUITE_P(
    Peers, TelviraScripts,
    ::testing::Values(ScriptCase{R"({})", true},
                      ScriptCase{R"({"running": true, "busy": false, "replyAfter": 500,
                                   "refuse": 3, "launch": "never", "version": "2.9"})",
                                 true},
                      ScriptCase{R"({"launch": "fail", "appearsAfter": 4})", true},
                      ScriptCase{R"([])", false}, ScriptCase{R"({"running": 1})", false},
                      ScriptCase{R"({"refuse": -1})", false},
                      ScriptCase{R"({"replyAfter": 1e12})", false},
                      ScriptCase{R"({"launch": "maybe"})", false},
                      ScriptCase{R"({"path": "/Applications/Telvira.app"})", false},
                      ScriptCase{R"({"path": "../outside.app"})", false},
                      ScriptCase{R"({"colour": "red"})", false},
                      // The answers and posts.
                      ScriptCase{R"({"importAnswers": [{"imPR": -1001, "after": 5},
                                     {"imPR": 0, "xml": "<kvaml/>", "ttlI": 1, "ttlE": 0,
                                      "ttlR": 0, "omit": ["ttlR"]}],
                                   "reverseAnswer": {"revR": -1008, "replyAfter": 10},
                                   "reconnects": [{"orgF": "media/a.mov", "newT": "/b.mov",
                                                   "logS": "done", "last": true,
                                                   "orgFType": "TEXT"}],
                                   "syncAnswer": {"xml": "<kvaml/>", "after": 2}})",
                                 true},
                      ScriptCase{R"({"importAnswers": {}})", false},
                      ScriptCase{R"({"importAnswers": [{"imPR": 1e10}]})", false},
                      ScriptCase{R"({"importAnswers": [{"omit": ["ttl"]}]})", false},
                      ScriptCase{R"({"importAnswers": [{"colour": 1}]})", false},
                      ScriptCase{R"({"reverseAnswer": {"revR": "0"}})", false},
                      ScriptCase{R"({"reconnects": [{"orgF": "a.mov"}]})", false},
                      ScriptCase{R"({"reconnects": [{"orgF": "a", "newT": "b",
                                                     "orgFType": "psn "}]})",
                                 false},
                      ScriptCase{R"({"syncAnswer": {"after": 1}})", false}),
    [](const auto& info) {
      // Names each instance from its index, JSON and expected outcome.
      return kv_test::FieldsName(info.index, info.param.json, info.param.ok);
    });

}  // namespace
