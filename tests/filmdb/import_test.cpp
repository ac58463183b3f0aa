// The telecine-log import: the 'ImTl' request built from the panel and its
// database accessory, and Telvira's answers: counts and the converted log
// handed to the host through a private temporary file, the repeat of a log
// imported before, and the errors.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "platform/files/kvfiles.h"
#include "tests/filmdb/telvira_host.h"
#include "tests/support/case_names.h"

namespace {

using namespace telvira_test;

// Builds on TelviraHost. A test either scripts the user and the peer application with Script and
// calls Import, or builds an answer event with FromTelvira and dispatches it straight to the host.
class TelecineImport : public TelviraHost {
 protected:
  void SetUp() override {
    TelviraHost::SetUp();
    // The log the scripts choose: an open panel offers only what is there.
    kv::testing::WriteFile(output + "/A001.tlg", kLog);
  }
  // Only the file's presence matters to the panels; the peer is what reads its text.
  static constexpr const char* kLog =
      "FLX telecine log\nRoll A001  Camera C  Lab roll 12\n"
      "Edge KN 12 3456 7890+00  Video 01:00:00:00  Audio 01:00:00:00  Scene 4  Take 2\n";
  // Looks up the bundle's exported import entry by its C++ symbol, a function taking nothing and
  // returning int32_t, and calls it. The value is the import's answer code.
  int32_t Import() {
    auto import = Export<int32_t (*)()>("_Z17ImportTelecineLogv");
    return import();
  }
  // No reply is asked for; only the handler's result is checked.
  static int32_t Dispatch(const ev::Event& e) { return ev::DispatchToHost(e, nullptr); }
  // std::filesystem::is_empty throws when the folder does not exist, so this is only used where
  // the folder is expected to remain.
  static bool FolderIsEmpty(const std::string& folder) { return std::filesystem::is_empty(folder); }
};

// Two files are made. When each layout loads, its steps run in order: press newDatabase, turn the
// camera letter on and pick the popup's third item. The presets layout picks an item in each
// popup. The peer counts as already running.
constexpr const char* kNewDatabaseScript = R"({
  "files": ["Harbour.tvdb", "A001.tlg"],
  "panels": {
    "CustomViewZK": [{"press": "newDatabase"}, {"set": "cameraLetter", "value": true},
                     {"choose": "cameraLetterPopup", "item": 2}],
    "DatabasePresetsZK": [{"choose": "filmStd", "item": 1}, {"choose": "tkSpeed", "item": "30"},
                          {"choose": "vidTcStd", "item": 1}, {"choose": "audTcStd", "item": 3}]
  },
  "peers": {"Telvira": {"running": true}}
})";

// The keyword order is checked exactly. cNDb is followed by the four presets because the database
// is new, and cmlb and caml come last.
TEST_F(TelecineImport, ANewDatabaseSendsItsPresetsAndTheCameraLetterInOrder) {
  Script(kNewDatabaseScript);
  EXPECT_EQ(Import(), 0);
  const std::vector<ev::Event> sent = Got("ImTl");
  ASSERT_EQ(sent.size(), 1u);
  const ev::Event& e = sent[0];
  EXPECT_EQ(Keywords(e), (std::vector<std::string>{"rtnA", "logN", "dbNa", "frci", "cNDb", "pflm",
                                                   "ptks", "pvtc", "patc", "cmlb", "caml"}));
  // rtnA names the sending process itself, so the peer's answer comes back to this process.
  EXPECT_EQ(ev::ProcessOf(*e.Get(FourCC("rtnA"))), ev::CurrentProcess());
  EXPECT_EQ(Text(e, "logN"), "file://" + output + "/A001.tlg");
  EXPECT_EQ(Text(e, "dbNa"), "file://" + output + "/Harbour.tvdb");
  EXPECT_EQ(e.Get(FourCC("logN"))->type, FourCC("furl"));
  // frci is 0 on the first send; the repeat of a known log carries 1.
  EXPECT_EQ(e.Get(FourCC("frci"))->data, Long(0).data);
  EXPECT_EQ(e.Get(FourCC("cNDb"))->data, std::vector<uint8_t>{1});
  // The scripted choices come out as filmStd item 1 → 16mm20, tkSpeed "30" → 30, vidTcStd item 1 →
  // 30_DF and audTcStd item 3 → 24_FPS.
  EXPECT_EQ(Text(e, "pflm"), "16mm20");
  EXPECT_EQ(Text(e, "ptks"), "30");
  EXPECT_EQ(Text(e, "pvtc"), "30_DF");
  EXPECT_EQ(Text(e, "patc"), "24_FPS");
  EXPECT_EQ(e.Get(FourCC("cmlb"))->data, std::vector<uint8_t>{1});
  // The popup's third item is the letter C, one byte.
  EXPECT_EQ(Text(e, "caml"), "C");
  EXPECT_EQ(e.Get(FourCC("caml"))->type, FourCC("TEXT"));
  // Written, and synchronised before the send, where Telvira reads them.
  const kv::bundles::defaults::Dictionary& shared = kv::peers::TelviraPreferences();
  EXPECT_EQ(shared.at("MRUDatabase"), kv::bundles::defaults::Value(output + "/Harbour.tvdb"));
  EXPECT_EQ(shared.at("addCameraLetter"), kv::bundles::defaults::Value(int32_t{1}));
  EXPECT_EQ(shared.at("filmStd"), kv::bundles::defaults::Value("16mm20"));
  EXPECT_EQ(shared.at("tkSpeed"), kv::bundles::defaults::Value("30"));
}

// An existing database is chosen through the plain layout with the letter off. The keywords stop
// at cmlb, with no presets and no caml, and cNDb and cmlb are each one zero byte. The off state is
// stored as the integer 0.
TEST_F(TelecineImport, AnExistingDatabaseWithoutACameraLetterSendsNeitherPresetsNorLetter) {
  kv::testing::WriteFile(output + "/Films.tvdb", "db");
  Script(R"({
    "files": ["Films.tvdb", "A001.tlg"],
    "panels": {"CustomView": [{"press": "chooseDatabase"}, {"set": "cameraLetter", "value": false}]},
    "peers": {"Telvira": {"running": true}}
  })");
  // Panels of the platform's plain style take the plain layout.
  kv::panels::SetPanelsAnswerIsZarWindow(std::nullopt);
  EXPECT_EQ(Import(), 0);
  const std::vector<ev::Event> sent = Got("ImTl");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Keywords(sent[0]),
            (std::vector<std::string>{"rtnA", "logN", "dbNa", "frci", "cNDb", "cmlb"}));
  EXPECT_EQ(sent[0].Get(FourCC("cNDb"))->data, std::vector<uint8_t>{0});
  EXPECT_EQ(sent[0].Get(FourCC("cmlb"))->data, std::vector<uint8_t>{0});
  EXPECT_EQ(kv::bundles::defaults::ReadInteger(kPrefsDomain, "addCameraLetter"), 0);
  // The panel log shows which layout was loaded, plus the open panel's title, message, type filter
  // and chosen path.
  const auto& log = kv::panels::Log();
  EXPECT_TRUE(Has(log, "nib CustomView loaded"));
  EXPECT_TRUE(Has(log,
                  "open panel \"Import a Telvira Telecine Log.\" \"Where is the Telvira "
                  "database?\" [FlDb] -> " +
                      output + "/Films.tvdb"));
}

struct RefusedChoice {
  const char* name;
  const char* stored_database;  // "" none; else a path under the output folder
  const char* files;
  int32_t answer;
  const char* alert;  // "" none
};

class TelecineImportRefusal : public TelecineImport,
                              public ::testing::WithParamInterface<RefusedChoice> {};

// Each case must stop before any event reaches the peer, not even a ping. An empty alert text
// means no alert may be shown.
TEST_P(TelecineImportRefusal, SendsNothing) {
  const RefusedChoice& c = GetParam();
  // Checks for an empty C string without building a std::string.
  if (*c.stored_database != '\0') {
    kv::bundles::defaults::WriteString(kPrefsDomain, "MRUDatabase",
                                       output + "/" + c.stored_database);
  }
  // The case's files array is spliced into the script as written. The null entry of
  // LogPanelCancelled scripts a cancelled log panel.
  Script(std::string(R"({"peers": {"Telvira": {"running": true}}, "files": )") + c.files + "}");
  EXPECT_EQ(Import(), c.answer);
  EXPECT_TRUE(Got("ImTl").empty());
  EXPECT_TRUE(Got("ping").empty());
  if (*c.alert == '\0') {
    EXPECT_TRUE(AlertTexts().empty());
  } else {
    EXPECT_EQ(AlertTexts(), std::vector<std::string>{c.alert});
  }
}

// The cases are: no stored database, giving -1 and the must-choose alert; a stored database that
// is missing, giving -1 and the does-not-exist alert; and that same missing database with the log
// panel cancelled, giving the cancel answer and no alert. The third case shows the log panel is
// asked before the stored database is checked for existence.
INSTANTIATE_TEST_SUITE_P(
    Choices, TelecineImportRefusal,
    ::testing::Values(RefusedChoice{"NoDatabase", "", R"(["A001.tlg"])", -1,
                                    "You must choose a Telvira database."},
                      RefusedChoice{"ExistingDatabaseGone", "Gone.tvdb", R"(["A001.tlg"])", -1,
                                    "The selected Telvira database file does not exist."},
                      RefusedChoice{"LogPanelCancelled", "Gone.tvdb", "[null]",
                                    kUserCancelledAnswer, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Telvira's answer.

TEST_F(TelecineImport, SuccessShowsTheCountsAndImportsAPrivateFileThatIsGoneAfterwards) {
  // Kept aside to compare with what the host imported and with the byte count in its call record.
  const std::string xml = "<?xml version=\"1.0\"?><kvaml version=\"4\"><bin/></kvaml>";
  Script(R"({"files": ["Harbour.tvdb", "A001.tlg"],
             "panels": {"CustomViewZK": [{"press": "newDatabase"}]},
             "peers": {"Telvira": {"running": true, "importAnswers": [
               {"imPR": 0, "xml": "<?xml version=\"1.0\"?><kvaml version=\"4\"><bin/></kvaml>",
                "ttlI": 12, "ttlE": 1, "ttlR": 5}]}}})");
  // Cleared so only the host calls made by this import are counted.
  kv::host::ClearHostFunctionCalls();
  EXPECT_EQ(Import(), 0);
  // Import returns before the answer is handled; the single event the loop delivers is that
  // answer.
  EXPECT_TRUE(kv::host::HostFunctionCalls().empty()) << "the answer waits for the event loop";
  EXPECT_EQ(ev::RunEventLoop(), 1u);
  // Two alerts, because ttlR is nonzero; with zero rejected events the next test shows a single
  // alert.
  EXPECT_EQ(AlertTexts(),
            (std::vector<std::string>{"12 events imported, 1 with errors.", "5 events rejected."}));
  ASSERT_EQ(kv::host::HostFunctionCalls().size(), 1u);
  const std::string folder = kv::files::UserTemporaryFolder();
  const std::string call = kv::host::HostFunctionCalls()[0];
  // rfind at position 0 is a prefix check. The call must begin with the host function and a file
  // URL inside the user temporary folder.
  EXPECT_EQ(call.rfind("ImportTelecineLogXML file://" + folder + "/", 0), 0u) << call;
  EXPECT_NE(call.find(".xml mode 0600 " + std::to_string(xml.size()) + " bytes"), std::string::npos)
      << call;
  EXPECT_EQ(kv::host::LastTelecineLogXML(), xml);
  // The private file is removed once the host has imported it.
  EXPECT_TRUE(FolderIsEmpty(folder));
  EXPECT_TRUE(Has(ev::Log(), "activate 0.2 -> 0"));
}

// The same answer dispatched directly, with no rejected events and no imPR.
TEST_F(TelecineImport, NoRejectedEventsShowOneAlertOnly) {
  Script(R"({"peers": {"Telvira": {"running": true}}})");
  ev::Event e = FromTelvira("ImTl");
  // A document the host imports (an empty bin), so that every alert shown is the bundle's.
  e.Put(FourCC("xmlD"), Bytes("TEXT", "<kvaml><bin/></kvaml>"));
  e.Put(FourCC("ttlI"), Long(3));
  e.Put(FourCC("ttlE"), Long(0));
  e.Put(FourCC("ttlR"), Long(0));
  // A missing 'imPR' reads as success.
  EXPECT_EQ(Dispatch(e), 0);
  EXPECT_EQ(AlertTexts(), std::vector<std::string>{"3 events imported, 0 with errors."});
}

// An answer reporting success with one part spoiled, and the code the handler must return for it.
struct BadSuccess {
  const char* name;
  const char* drop;  // the keyword left out
  bool empty_xml;
  int32_t answer;
};

class TelecineImportBadSuccess : public TelecineImport,
                                 public ::testing::WithParamInterface<BadSuccess> {};

// Each case leaves out one keyword or empties xmlD. The handler must return its code without an
// alert, a host call or a temporary file.
TEST_P(TelecineImportBadSuccess, IsRefusedBeforeAnyAlertOrImport) {
  const BadSuccess& c = GetParam();
  ev::Event e = FromTelvira("ImTl");
  e.Put(FourCC("imPR"), Long(0));
  const std::vector<std::pair<ev::OSType, ev::Descriptor>> params = {
      {FourCC("xmlD"), Bytes("TEXT", c.empty_xml ? "" : "<kvaml/>")},
      {FourCC("ttlI"), Long(1)},
      {FourCC("ttlE"), Long(0)},
      {FourCC("ttlR"), Long(2)},
  };
  // An empty drop matches no keyword's text, so the EmptyXml case keeps all four parameters.
  for (const auto& [keyword, d] : params) {
    if (ev::FourCCText(keyword) != c.drop) e.Put(keyword, d);
  }
  kv::host::ClearHostFunctionCalls();
  EXPECT_EQ(Dispatch(e), c.answer);
  EXPECT_TRUE(AlertTexts().empty());
  EXPECT_TRUE(kv::host::HostFunctionCalls().empty());
  EXPECT_TRUE(FolderIsEmpty(kv::files::UserTemporaryFolder()));
}

// A missing count or missing XML gives -1701; XML present but empty gives -1702.
INSTANTIATE_TEST_SUITE_P(Answers, TelecineImportBadSuccess,
                         ::testing::Values(BadSuccess{"NoRejectedCount", "ttlR", false, -1701},
                                           BadSuccess{"NoImportedCount", "ttlI", false, -1701},
                                           BadSuccess{"NoXml", "xmlD", false, -1701},
                                           BadSuccess{"EmptyXml", "", true, -1702}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the temporary folder removed, the dispatch still returns 0 and shows the counts, but the
// host is never called.
TEST_F(TelecineImport, WithoutItsTemporaryFolderTheImportIsSkipped) {
  std::filesystem::remove_all(kv::files::UserTemporaryFolder());
  ev::Event e = FromTelvira("ImTl");
  e.Put(FourCC("xmlD"), Bytes("TEXT", "<kvaml/>"));
  e.Put(FourCC("ttlI"), Long(1));
  e.Put(FourCC("ttlE"), Long(0));
  e.Put(FourCC("ttlR"), Long(0));
  kv::host::ClearHostFunctionCalls();
  EXPECT_EQ(Dispatch(e), 0);
  EXPECT_TRUE(kv::host::HostFunctionCalls().empty());
  // After the counts, an error says that none of those events reached the host.
  ASSERT_EQ(AlertTexts().size(), 2u);
  EXPECT_EQ(AlertTexts()[1],
            "The log Telvira converted could not be written to a temporary file, "
            "so nothing was imported.");
  // The second alert uses the error style, unlike the counts before it.
  EXPECT_EQ(kv::host::Alerts()[1].style, kQVAlertError);
}

// The peer's first answer, -1001, marks the log as known, and the scripted user picks button 2 to
// repeat. The repeat has no cNDb and no presets, carries frci 1, and puts frci after the camera
// letter. caml is A because the popup was never touched. It goes to the same target as the first
// send.
TEST_F(TelecineImport, ALogImportedBeforeIsRepeatedOnceToTheAnswersAddressWithoutPresets) {
  // The first answer says the log is known; the repeat succeeds.
  Script(R"({"files": ["Harbour.tvdb", "A001.tlg"], "alerts": [2],
             "panels": {"CustomViewZK": [{"press": "newDatabase"},
                                         {"set": "cameraLetter", "value": true}]},
             "peers": {"Telvira": {"running": true, "importAnswers": [
               {"imPR": -1001}, {"imPR": 0, "ttlI": 4, "ttlE": 0, "ttlR": 0}]}}})");
  EXPECT_EQ(Import(), 0);
  ev::RunEventLoop();
  const std::vector<ev::Event> sent = Got("ImTl");
  ASSERT_EQ(sent.size(), 2u);
  const ev::Event& again = sent[1];
  EXPECT_EQ(Keywords(again),
            (std::vector<std::string>{"rtnA", "logN", "dbNa", "cmlb", "caml", "frci"}));
  EXPECT_EQ(again.Get(FourCC("frci"))->data, Long(1).data);
  EXPECT_EQ(Text(again, "logN"), Text(sent[0], "logN"));
  EXPECT_EQ(Text(again, "caml"), "A");
  // Sent once, to the address Telvira answered from.
  EXPECT_EQ(ev::ProcessOf(again.target), ev::ProcessOf(sent[0].target));
  EXPECT_EQ(AlertTexts(),
            (std::vector<std::string>{"The log \"A001.tlg\" was already imported into the database "
                                      "\"Harbour.tvdb\". Import it again?",
                                      "4 events imported, 0 with errors."}));
  // The scripted button 2 is recorded as the alert's answer.
  EXPECT_EQ(kv::host::Alerts()[0].answer, 2);
}

// Button 1 on the repeat question returns the cancel answer; nothing is sent and the host is not
// brought forward.
TEST_F(TelecineImport, ALogImportedBeforeAndTheFirstButtonSendsNothingAndAnswersTheCancel) {
  Script(R"({"alerts": [1], "peers": {"Telvira": {"running": true}}})");
  ev::Event e = FromTelvira("ImTl");
  e.Put(FourCC("imPR"), Long(-1001));
  e.Put(FourCC("logN"), Bytes("furl", "file:///logs/A001.tlg"));
  e.Put(FourCC("dbNa"), Bytes("furl", "file:///db/Films.tvdb"));
  e.Put(FourCC("rtnA"), ev::ProcessDescriptor({0, 3}));
  // The count before dispatch, so any send made during the dispatch would show as growth.
  const std::size_t sends = ev::SentEvents().size();
  EXPECT_EQ(Dispatch(e), kUserCancelledAnswer);
  EXPECT_EQ(ev::SentEvents().size(), sends);
  EXPECT_FALSE(Has(ev::Log(), "activate 0.2 -> 0"));
  // Without the file names there is nothing to repeat.
  ev::Event bare = FromTelvira("ImTl");
  bare.Put(FourCC("imPR"), Long(-1001));
  EXPECT_EQ(Dispatch(bare), ev::kErrAEEventNotHandled);
}

// A log that is not there cannot be chosen: the panel refuses it, which stops the scripted
// user, and nothing is asked of Telvira.
TEST_F(TelecineImport, ALogThatIsNotThereIsRefusedByThePanel) {
  // A002.tlg is scripted but never created, since the fixture writes only A001.tlg. The open panel
  // refuses it, the scripted run records where and why it stopped, and Import returns the cancel
  // answer.
  Script(R"({"files": ["Harbour.tvdb", "A002.tlg"],
             "panels": {"CustomViewZK": [{"press": "newDatabase"}]},
             "peers": {"Telvira": {"running": true}}})");
  EXPECT_EQ(Import(), kUserCancelledAnswer);
  EXPECT_TRUE(Got("ImTl").empty());
  const std::optional<kv::host::ScriptFailure>& f = kv::host::FirstScriptFailure();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->where, "open panel \"Import a Telvira Telecine Log.\"");
  EXPECT_EQ(f->action, "\"" + output + "/A002.tlg\"");
  EXPECT_EQ(f->why, output + "/A002.tlg does not exist; cancelled");
}

// Telvira reads the log it is given: one it cannot read (here a folder, which the panel lists)
// is answered with its error, whatever answer was scripted, and nothing is imported.
TEST_F(TelecineImport, ALogTelviraCannotReadEndsInItsError) {
  // A folder under the log's name is listed by the panel but cannot be read by the peer. The peer
  // then answers -1005's text whatever answer was scripted, and the host is not called.
  std::filesystem::create_directories(output + "/A002.tlg");
  Script(R"({"files": ["Harbour.tvdb", "A002.tlg"],
             "panels": {"CustomViewZK": [{"press": "newDatabase"}]},
             "peers": {"Telvira": {"running": true, "importAnswers": [
               {"imPR": 0, "ttlI": 18, "ttlE": 0, "ttlR": 0}]}}})");
  kv::host::ClearHostFunctionCalls();
  EXPECT_EQ(Import(), 0);
  EXPECT_EQ(ev::RunEventLoop(), 1u);
  EXPECT_EQ(AlertTexts(), std::vector<std::string>{"Telvira could not open the telecine log."});
  EXPECT_TRUE(kv::host::HostFunctionCalls().empty());
  EXPECT_TRUE(Has(kv::peers::TelviraLog(), "Telvira cannot read the telecine log (" + output +
                                               "/A002.tlg: Invalid argument)"));
}

// Refused at each of its six tries, the import answers the last error and says so. This Telvira
// answers its ping and refuses every import.
TEST_F(TelecineImport, AnImportTelviraRefusesSixTimesSaysSo) {
  // The peer is scripted without running. InstallApplication gives it a handler that answers ping
  // with pngR 0 and fails every ImTl with kConnectionInvalid.
  Script(R"({"files": ["Harbour.tvdb", "A001.tlg"],
             "panels": {"CustomViewZK": [{"press": "newDatabase"}]},
             "peers": {"Telvira": {}}})");
  // The handler captures nothing, so it reaches the counter through a static local. The counter is
  // reset here so a repeated run starts from zero.
  static int imports = 0;
  imports = 0;
  ev::InstallApplication(
      root + "/Applications/Telvira.app", "com.tamrik.Telvira",
      [](const ev::Event& e, int32_t) {
        ev::Answer a;
        if (e.event_id == FourCC("ping")) {
          a.reply.emplace_back(FourCC("pngR"), Long(0));
        } else if (e.event_id == FourCC("ImTl")) {
          ++imports;
          a.send_result = ev::kConnectionInvalid;
        }
        return a;
      },
      ev::LaunchBehaviour{});
  EXPECT_EQ(Import(), ev::kConnectionInvalid);
  // Exactly six tries are made, and the import returns the error of the last one.
  EXPECT_EQ(imports, 6);
  EXPECT_EQ(AlertTexts(), std::vector<std::string>{"Telvira refused the request at each of six "
                                                   "tries (error -609), so nothing was made."});
  EXPECT_TRUE(Has(kv::panels::Log(),
                  "alert critical \"Import a Telvira Telecine Log.\" \"Telvira refused the "
                  "request at each of six tries (error -609), so nothing was made.\" -> 1"));
}

struct FailureText {
  int32_t result;
  const char* text;
};

class TelecineImportFailure : public TelecineImport,
                              public ::testing::WithParamInterface<FailureText> {};

// Each failure code dispatched alone gives one critical alert with its text and brings the host
// forward, while the dispatch itself returns 0.
TEST_P(TelecineImportFailure, ShowsItsTextAndBringsTheHostForward) {
  ev::Event e = FromTelvira("ImTl");
  e.Put(FourCC("imPR"), Long(GetParam().result));
  EXPECT_EQ(Dispatch(e), 0);
  EXPECT_EQ(AlertTexts(), std::vector<std::string>{GetParam().text});
  // Nothing was imported: the alert tells of a failure, as an error alert does.
  EXPECT_TRUE(Has(kv::panels::Log(), std::string("alert critical \"Import a Telvira Telecine "
                                                 "Log.\" \"") +
                                         GetParam().text + "\" -> 1"));
  EXPECT_TRUE(Has(ev::Log(), "activate 0.2 -> 0"));
}

// 7, outside the listed codes, gets the same text as -1008. Each instance is named by FieldName
// from its result.
INSTANTIATE_TEST_SUITE_P(
    Answers, TelecineImportFailure,
    ::testing::Values(FailureText{-1002, "The telecine log is not properly formatted."},
                      FailureText{-1003, "The telecine log's file type is not recognized."},
                      FailureText{-1004, "Telvira could not allocate its buffers."},
                      FailureText{-1005, "Telvira could not open the telecine log."},
                      FailureText{-1006, "Telvira could not convert the log to XML."},
                      FailureText{-1007, "Telvira could not open the database."},
                      FailureText{-1008, "Telvira could not import the log."},
                      FailureText{7, "Telvira could not import the log."}),
    [](const auto& info) { return kv_test::FieldName(info.param.result); });

}  // namespace
