// The list entries end to end in a started host with a scripted user and the
// simulated Telvira: the request each layout sends, what is stored and
// when, and the audio EDL sent at once.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "tests/filmdb/telvira_host.h"

namespace {

using namespace telvira_test;

using Params = std::vector<std::pair<std::string, std::string>>;

std::string Sequence(const std::string& name, int timebase, const std::string& tc,
                     const std::string& format, const std::string& media) {
  const std::string base = std::to_string(timebase);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE kvaml><kvaml version=\"4\">"
         "<sequence><name>" +
         name + "</name><rate><timebase>" + base + "</timebase></rate><timecode><rate><timebase>" +
         base + "</timebase></rate><string>" + tc + "</string><displayformat>" + format +
         "</displayformat></timecode><media>" + media + "</media></sequence></kvaml>\n";
}

const std::string kTwoVideoOneAudio =
    "<video><track><clipitem><name>A</name></clipitem></track><track/></video>"
    "<audio><track/></audio>";

CorvanData Data(const std::string& text) { return CorvanData{{text.begin(), text.end()}}; }

class ListExport : public TelviraHost {
 protected:
  void SetUp() override {
    TelviraHost::SetUp();
    database = output + "/Films.tvdb";
    kv::testing::WriteFile(database, "db");
    ASSERT_TRUE(kv::bundles::defaults::WriteString(kPrefsDomain, "MRUDatabase", database));
    film = Data(Sequence("Harbour Story", 30, "01:00:00;00", "DF", kTwoVideoOneAudio));
  }

  int32_t Call(const char* linker_name, const CorvanData& xml) {
    return Export<int32_t (*)(const CorvanData*)>(linker_name)(&xml);
  }
  int32_t FilmList(const CorvanData& xml) {
    return Call("_Z16ExportCutListXMLPK10CorvanData", xml);
  }
  int32_t ChangeList(const CorvanData& xml) {
    return Call("_Z19ExportChangeListXMLPK10CorvanData", xml);
  }
  int32_t AudioEDL(const CorvanData& xml) {
    return Call("_Z17ExportAudioEDLXMLPK10CorvanData", xml);
  }

  static Params Request(std::size_t i) {
    const auto& requests = kv::peers::TelviraListRequests();
    return i < requests.size() ? requests[i].params : Params{};
  }
  static std::string Value(const Params& p, const std::string& keyword) {
    for (const auto& [k, v] : p) {
      if (k == keyword) return v;
    }
    return "(none)";
  }
  static std::optional<std::string> Pref(const char* key) {
    return kv::bundles::defaults::ReadString(kPrefsDomain, key);
  }
  std::string Url(const std::string& path) { return kv::panels::FileUrlFromPath(path); }

  std::string database;
  CorvanData film;
};

// A layout with the display popups and no column tables: every parameter of
// the film list, in order, with its value.
TEST_F(ListExport, TheFilmListOfTheDisplayPopupLayoutCarriesEveryParameterInOrder) {
  Script(R"({"modifiers": ["option"], "files": ["Harbour Story list"],
             "peers": {"Telvira": {"running": true}}})");
  EXPECT_EQ(FilmList(film), 0);
  ASSERT_EQ(Got("ExCL").size(), 1u);
  const Params expected = {
      {"ExpD", std::to_string(film.bytes.size()) + " bytes"},
      {"ExNm", "ExportProgramCutList"},
      {"EVsn", "2"},
      {"ApVs", "256"},
      {"apSg", "Tvra"},
      {"prjN", "Harbour Story"},
      {"TiTL", "Harbour Story"},
      {"tmBs", "30"},
      {"DrFr", "1"},
      {"sTCr", "30"},
      {"cutL", Url(output + "/Harbour Story list")},
      {"dbNa", Url(database)},
      {"iNcC", "1"},
      {"iNcD", "1"},
      {"iNcO", "1"},
      {"iNcS", "1"},
      {"iNpL", "1"},
      {"InMl", "1"},
      {"inAl", "0"},
      {"sVpG", "0"},
      {"oPNe", "1"},
      {"wMMe", "0"},
      {"pRwa", "1"},
      {"fMst", "1"},
      {"tSMd", "2"},
      {"dupM", "2"},
      {"sHff", "1"},
      {"sHst", "1"},
      {"sClr", "1"},
      {"sK_I", "1"},
      {"tKsp", "24"},
      {"tEAp", "ntla"},
      {"stFt", "0"},
      {"tHnd", "0"},
      {"cHnd", "1"},
      {"vTrk", "1"},
  };
  EXPECT_EQ(Request(0), expected);
  EXPECT_EQ(Got("ExCL")[0].Get(FourCC("ExpD"))->data, film.bytes);
  EXPECT_EQ(Text(Got("ExCL")[0], "ExNm"), std::string("\x14") + "ExportProgramCutList");
  EXPECT_TRUE(Has(kv::panels::Log(), "nib ExportCutListZK loaded"));
  // What was sent is what is stored, and Telvira read it with the request.
  EXPECT_EQ(Pref("MRUSequenceName"), "Harbour Story");
  EXPECT_EQ(Pref("MRUCutList"), output + "/Harbour Story list");
  EXPECT_EQ(Pref("showFeetFrames"), "ShowFeetFrames");
  EXPECT_EQ(Pref("duplicates"), "DuplicatesWarn");
  EXPECT_EQ(kv::bundles::defaults::ReadInteger(kPrefsDomain, "includeCutList"), 1);
  EXPECT_EQ(kv::peers::TelviraPreferences().count("transitions"), 1u);
}

// A layout with both column tables and no display popups: the chosen columns
// decide the display choices, and the list must be a PDF file.
TEST_F(ListExport, TheColumnLayoutSendsItsColumnsAndTheChoicesTheyMake) {
  ASSERT_TRUE(kv::bundles::defaults::WriteStringArray(kPrefsDomain, "listcolumns", {}));
  Script(R"({"files": ["cuts"],
             "panels": {"ExportPDFCutList": [
               {"drag": "leftTable", "row": 2, "to": "rightTable"},
               {"drag": "leftTable", "row": 1, "to": "rightTable"},
               {"drag": "leftTable", "row": 7, "to": "rightTable", "at": 2},
               {"type": "startTimeText", "text": "01:00:10:00"},
               {"choose": "telecineSpeed", "item": "30"},
               {"choose": "fontSizePopup", "item": "11"}]},
             "peers": {"Telvira": {"running": true}}})");
  EXPECT_EQ(FilmList(film), 0);
  const Params p = Request(0);
  EXPECT_EQ(Value(p, "cutL"), Url(output + "/cuts.pdf"));
  EXPECT_EQ(Value(p, "colL"), "column-count, column-time, column-ink-numbers");
  EXPECT_EQ(Value(p, "sHff"), "3");
  EXPECT_EQ(Value(p, "sK_I"), "2");
  EXPECT_EQ(Value(p, "sHst"), "1");
  EXPECT_EQ(Value(p, "sClr"), "1");
  EXPECT_EQ(Value(p, "tKsp"), "30");
  EXPECT_EQ(Value(p, "fntS"), "11");
  EXPECT_EQ(Value(p, "layO"), "1");
  // Drop-frame thirty: ten seconds past the hour.
  EXPECT_EQ(Value(p, "STti"), "108192");
  EXPECT_EQ(Value(p, "STft"), "0");
  EXPECT_EQ(Value(p, "STcn"), "0");
  // The display mode is the count's, so the start is the count's value.
  EXPECT_EQ(Value(p, "stFt"), "0");
  std::vector<std::string> keywords;
  for (const auto& [k, v] : p) keywords.push_back(k);
  const std::vector<std::string> tail = {"tEAp", "tHnd", "cHnd", "colL", "sHff", "sHst", "sClr",
                                         "sK_I", "STft", "STti", "STcn", "stFt", "vTrk"};
  ASSERT_GE(keywords.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(keywords.end() - static_cast<std::ptrdiff_t>(tail.size()),
                                     keywords.end()),
            tail);
  EXPECT_EQ(Pref("showFeetFrames"), "ShowCount");
  EXPECT_EQ(Pref("showKeyInk"), "ShowInkNum");
  EXPECT_EQ(Pref("tkSpeed"), "30");
  EXPECT_EQ(kv::bundles::defaults::ReadStringArray(kPrefsDomain, "listcolumns"),
            (std::vector<std::string>{"column-count", "column-time", "column-ink-numbers"}));
}

// Twenty-five is no speed of that layout's time display: a script choosing it stops there.
TEST_F(ListExport, TheColumnLayoutOffersNoTwentyFiveSpeed) {
  ASSERT_TRUE(kv::bundles::defaults::WriteStringArray(kPrefsDomain, "listcolumns", {}));
  Script(R"({"files": ["cuts"],
             "panels": {"ExportPDFCutList": [
               {"drag": "leftTable", "row": 2, "to": "rightTable"},
               {"drag": "leftTable", "row": 1, "to": "rightTable"},
               {"drag": "leftTable", "row": 7, "to": "rightTable", "at": 2},
               {"choose": "telecineSpeed", "item": "25"}]},
             "peers": {"Telvira": {"running": true}}})");
  FilmList(film);
  const std::optional<kv::host::ScriptFailure>& f = kv::host::FirstScriptFailure();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->where, "window \"Export a Telvira film list\" (ExportPDFCutList)");
  EXPECT_EQ(f->action, R"({"choose":"telecineSpeed","item":"25"})");
  EXPECT_EQ(f->why, "the item is disabled");
}

TEST_F(ListExport, WithoutTelviraOnlyTheRecentPathsAreStored) {
  // No Telvira to be found: the user cancels the application panel.
  Script(R"({"files": ["cuts"]})");
  EXPECT_EQ(FilmList(film), kUserCancelledAnswer);
  EXPECT_TRUE(kv::peers::TelviraEvents().empty());
  EXPECT_EQ(Pref("MRUCutList"), output + "/cuts.pdf");
  EXPECT_EQ(Pref("MRUDatabase"), database);
  EXPECT_FALSE(Pref("MRUSequenceName"));
  EXPECT_FALSE(kv::bundles::defaults::ReadInteger(kPrefsDomain, "includeCutList"));
  EXPECT_FALSE(kv::bundles::defaults::ReadStringArray(kPrefsDomain, "listcolumns"));
}

TEST_F(ListExport, ACancelledProgramFilePanelSendsAndStoresNothing) {
  const std::optional<kv::bundles::defaults::Dictionary> before =
      kv::bundles::defaults::ReadDomain(kPrefsDomain);
  Script(R"({"modifiers": ["option"], "files": ["cuts", null],
             "panels": {"ExportCutListZK": [{"set": "saveAProgramFile", "value": true}]},
             "peers": {"Telvira": {"running": true}}})");
  EXPECT_EQ(FilmList(film), kUserCancelledAnswer);
  EXPECT_TRUE(kv::peers::TelviraEvents().empty());
  EXPECT_EQ(kv::bundles::defaults::ReadDomain(kPrefsDomain), before);
}

// A database the request cannot name ends it before anything is stored or sent, in an error
// alert; the entry answers 0 as its callers expect, and the alert is the command's failure.
struct DatabaseCase {
  const char* name;
  const char* database;  // the stored "MRUDatabase"; "OUT/" stands for the output folder
  const char* alert;
};

class DatabaseChecks : public ListExport, public ::testing::WithParamInterface<DatabaseCase> {};

TEST_P(DatabaseChecks, EndTheRequestBeforeAnythingIsStored) {
  const DatabaseCase& c = GetParam();
  std::string path = c.database;
  if (path.starts_with("OUT/")) path.replace(0, 3, output);
  ASSERT_TRUE(kv::bundles::defaults::WriteString(kPrefsDomain, "MRUDatabase", path));
  Script(R"({"modifiers": ["option"], "files": ["cuts"],
             "peers": {"Telvira": {"running": true}}})");
  EXPECT_EQ(FilmList(film), 0);
  EXPECT_TRUE(kv::peers::TelviraEvents().empty());
  EXPECT_EQ(AlertTexts(), std::vector<std::string>{c.alert});
  EXPECT_EQ(kv::host::Alerts()[0].title, "Export a Telvira film list");
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
  EXPECT_FALSE(Pref("MRUCutList"));
}

INSTANTIATE_TEST_SUITE_P(
    Telvira, DatabaseChecks,
    ::testing::Values(DatabaseCase{"None", "", "You must choose a Telvira database."},
                      DatabaseCase{"Missing", "OUT/gone",
                                   "The selected Telvira database file does not exist."},
                      // Named by no full path (the file lies in the output folder): no file.
                      DatabaseCase{"NotAFullPath", "Films.tvdb",
                                   "The selected Telvira database file does not exist."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListExport, TheChangeListComparesWithTheChosenProgramFile) {
  const std::string earlier = output + "/Reel 1.prdb";
  kv::testing::WriteFile(earlier, "program");
  Script(R"({"files": [")" + earlier + R"(", "changes", "new program"],
             "panels": {"ExportPDFChangeList": [
               {"set": "includeChangePullList", "value": true},
               {"set": "saveAProgramFile", "value": true}]},
             "peers": {"Telvira": {"running": true}}})");
  EXPECT_EQ(ChangeList(film), 0);
  const Params p = Request(0);
  ASSERT_EQ(Got("ExCH").size(), 1u);
  EXPECT_EQ(Value(p, "OrgF"), Url(earlier));
  EXPECT_EQ(Value(p, "PgmF"), Url(output + "/new program"));
  EXPECT_EQ(Value(p, "cutL"), Url(output + "/changes.pdf"));
  EXPECT_EQ(Value(p, "iNcP"), "1");
  EXPECT_EQ(Value(p, "CoDe"), "0");
  EXPECT_EQ(Pref("MRUChangeOrgProgDB"), earlier);
  EXPECT_EQ(Pref("MRUChangeList"), output + "/changes.pdf");
  EXPECT_EQ(Pref("MRUProgDB"), output + "/new program");
}

// The summary is read after the program-file panel: a cancelled panel shows
// nothing even for a sequence that has no video.
TEST_F(ListExport, ACancelledChangeListShowsNoSummaryAlert) {
  Script(R"({"files": [null]})");
  EXPECT_EQ(
      ChangeList(Data(Sequence("Sound", 25, "10:00:00:00", "NDF", "<audio><track/></audio>"))),
      kUserCancelledAnswer);
  EXPECT_TRUE(AlertTexts().empty());
  EXPECT_FALSE(Pref("MRUChangeOrgProgDB"));
}

// The film list refuses a sequence without video in an error alert and answers 0, as its
// callers expect; the audio EDL sends it.
TEST_F(ListExport, ASoundOnlySequenceHasNoFilmListButAnAudioEDL) {
  const CorvanData sound =
      Data(Sequence("Sound", 25, "10:00:00:00", "NDF", "<audio><track/><track/></audio>"));
  Script(R"({"peers": {"Telvira": {"running": true}}})");
  EXPECT_EQ(FilmList(sound), 0);
  EXPECT_TRUE(kv::peers::TelviraEvents().empty());
  EXPECT_EQ(AlertTexts(), std::vector<std::string>{"This sequence contains no video tracks."});
  EXPECT_EQ(kv::host::Alerts()[0].title, "Export a Telvira film list");
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
  EXPECT_EQ(AudioEDL(sound), 0);
  EXPECT_EQ(Got("Dadl").size(), 1u);
  EXPECT_EQ(AudioEDL(film), 0);
  EXPECT_EQ(Got("Dadl").size(), 2u);
}

TEST_F(ListExport, AnAudioEDLRefusedTwiceIsSentThreeTimes) {
  const CorvanData sound =
      Data(Sequence("Harbour Mix", 25, "10:00:00:00", "NDF", "<audio><track/></audio>"));
  Script(R"({"peers": {"Telvira": {"running": true, "refuseLists": 2}}})");
  EXPECT_EQ(AudioEDL(sound), 0);
  EXPECT_EQ(Got("Dadl").size(), 3u);
  const Params expected = {
      {"ExpD", std::to_string(sound.bytes.size()) + " bytes"},
      {"ApVs", "256"},
      {"apSg", "Tvra"},
      {"prjN", "Harbour Mix"},
      {"tmBs", "25"},
      {"stFt", "900000"},
      {"DrFr", "0"},
  };
  EXPECT_EQ(Request(0), expected);
  EXPECT_EQ(kv::peers::TelviraListRequests().size(), 1u);
}

// Telvira refuses every list request: each kind is sent six times under the resend rule, keeps
// the answer its entry gives (0 for the lists of the dialog, the last error for the audio EDL),
// and ends in a critical alert that names the refusal, since the request made nothing.
struct RefusedCase {
  const char* name;
  const char* linker_name;
  char kind[5];
  const char* files;  // the scripted panels' answers
  const char* title;
  int32_t answer;
};

class RefusedRequests : public ListExport, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRequests, EndInAnAlertThatNamesTheRefusal) {
  const RefusedCase& c = GetParam();
  const std::string earlier = output + "/Reel 1.prdb";
  kv::testing::WriteFile(earlier, "program");
  std::string files = c.files;
  if (const std::size_t at = files.find("EARLIER"); at != std::string::npos) {
    files.replace(at, 7, earlier);
  }
  Script(R"({"files": )" + files +
         R"(, "peers": {"Telvira": {"running": true, "refuseLists": 50}}})");
  EXPECT_EQ(Call(c.linker_name, film), c.answer);
  EXPECT_EQ(Got(c.kind).size(), 6u);
  EXPECT_TRUE(kv::peers::TelviraListRequests().empty());
  const std::string text =
      "Telvira refused the request at each of six tries (error -609), so nothing was made.";
  EXPECT_EQ(AlertTexts(), std::vector<std::string>{text});
  EXPECT_TRUE(Has(kv::panels::Log(),
                  std::string("alert critical \"") + c.title + "\" \"" + text + "\" -> 1"));
}

INSTANTIATE_TEST_SUITE_P(
    Telvira, RefusedRequests,
    ::testing::Values(RefusedCase{"FilmList", "_Z16ExportCutListXMLPK10CorvanData", "ExCL",
                                  R"(["cuts"])", "Export a Telvira film list", 0},
                      RefusedCase{"ChangeList", "_Z19ExportChangeListXMLPK10CorvanData", "ExCH",
                                  R"(["EARLIER", "changes"])", "Export a Telvira change list", 0},
                      RefusedCase{"XMLFilmList", "_Z19ExportXMLCutListXMLPK10CorvanData", "Exml",
                                  R"(["list"])", "Export a Telvira XML film list", 0},
                      RefusedCase{"AudioEDL", "_Z17ExportAudioEDLXMLPK10CorvanData", "Dadl", "[]",
                                  "Export a Telvira Audio EDL", -609}),
    [](const auto& info) { return std::string(info.param.name); });

// Refused five times, the sixth try goes through: no alert.
TEST_F(ListExport, AFilmListTakenAtTheLastTryShowsNoAlert) {
  Script(R"({"files": ["cuts"], "peers": {"Telvira": {"running": true, "refuseLists": 5}}})");
  EXPECT_EQ(FilmList(film), 0);
  EXPECT_EQ(Got("ExCL").size(), 6u);
  EXPECT_EQ(kv::peers::TelviraListRequests().size(), 1u);
  EXPECT_TRUE(AlertTexts().empty());
}

// Nothing sent because of the sequence answers 0 after an error alert; a cancel answers the
// cancel, a Telvira not found 5.
TEST_F(ListExport, AnAudioEDLWithoutAudioOrTelviraIsNotSent) {
  EXPECT_EQ(
      AudioEDL(Data(Sequence("Picture", 24, "00:00:00:00", "NDF", "<video><track/></video>"))), 0);
  EXPECT_EQ(AlertTexts(), std::vector<std::string>{"This sequence contains no audio tracks."});
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
  // No Telvira to be found: the user cancels the application panel.
  Script(R"({"files": [null]})");
  EXPECT_EQ(AudioEDL(film), kUserCancelledAnswer);
  // A Telvira that fails to launch is a failure the locator told of, not a cancel.
  Script(R"({"peers": {"Telvira": {"running": false, "launch": "fail"}}})");
  EXPECT_EQ(AudioEDL(film), 5);
  EXPECT_EQ(AlertTexts().back(), "Unable to launch the Telvira application");
}

TEST_F(ListExport, WithoutTheBundleEachEntryAnswersItsFailure) {
  kv::panels::UnregisterBundle(kTelviraID);
  EXPECT_EQ(FilmList(film), 5);
  EXPECT_EQ(Call("_Z19ExportXMLCutListXMLPK10CorvanData", film), 5);
  EXPECT_EQ(ChangeList(film), -1);
  EXPECT_EQ(AudioEDL(film), 5);
  EXPECT_TRUE(kv::peers::TelviraEvents().empty());
}

// A list layout without a window asks nothing of Telvira: the user is told so in an error
// alert, and the entry answers 0 as its callers expect (the film list also logs it).
TEST_F(ListExport, ADialogWithoutAWindowAsksNothingAndSaysSo) {
  for (const char* nib : {"ExportPDFCutList", "ExportPDFChangeList"}) {
    kv::panels::RegisterNib(nib, [] { return std::vector<kv::panels::NibObject>{}; });
  }
  const std::string earlier = output + "/Reel 1.prdb";
  kv::testing::WriteFile(earlier, "program");
  Script(R"({"files": [")" + earlier + R"("], "peers": {"Telvira": {"running": true}}})");
  kv::core::ClearDebugLog();
  EXPECT_EQ(FilmList(film), 0);
  EXPECT_EQ(ChangeList(film), 0);
  EXPECT_TRUE(kv::peers::TelviraEvents().empty());
  const std::string text = "The list dialog could not be shown, so nothing was asked of Telvira.";
  EXPECT_EQ(AlertTexts(), (std::vector<std::string>{text, text}));
  ASSERT_EQ(kv::host::Alerts().size(), 2u);
  EXPECT_EQ(kv::host::Alerts()[0].title, "Export a Telvira film list");
  EXPECT_EQ(kv::host::Alerts()[1].title, "Export a Telvira change list");
  for (const kv::host::AlertRecord& a : kv::host::Alerts()) EXPECT_EQ(a.style, kQVAlertError);
  EXPECT_TRUE(Has(kv::core::DebugLog(), "E Export cut list: window controller but no window"));
}

TEST_F(ListExport, TheXMLFilmListIgnoresTheOptionKeyAndRequiresXML) {
  Script(R"({"modifiers": ["option"], "files": ["list"],
             "peers": {"Telvira": {"running": true}}})");
  EXPECT_EQ(Call("_Z19ExportXMLCutListXMLPK10CorvanData", film), 0);
  EXPECT_TRUE(Has(kv::panels::Log(), "nib ExportXMLCutList loaded"));
  ASSERT_EQ(Got("Exml").size(), 1u);
  EXPECT_EQ(Value(Request(0), "cutL"), Url(output + "/list.xml"));
  EXPECT_EQ(Pref("MRUXMLList"), output + "/list.xml");
}

}  // namespace
