// Synchronisation both ways: the 'Sync' request from the dialog's choice, the
// option-key dumps of either direction, and the dialog's refusals.
#include <string>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "tests/filmdb/telvira_host.h"

namespace {

using namespace telvira_test;

// The document is on one line with no white space between elements, so the option-key dump below
// shows the indentation and CR line ends added when it is written.
constexpr const char* kXml =
    "<?xml version=\"1.0\"?><kvaml "
    "version=\"4\"><sequence><name>A</name><c>B</c></sequence></kvaml>";

class Synchronisation : public TelviraHost {
 protected:
  // Looks up the plug-in entry point by its mangled name and passes the XML bytes wrapped in
  // CorvanData, which lives only for the call.
  int32_t Synch(const std::string& xml = kXml) {
    auto synch = Export<int32_t (*)(const CorvanData*)>("_Z16SynchWithTelviraPK10CorvanData");
    const CorvanData data{std::vector<uint8_t>(xml.begin(), xml.end())};
    return synch(&data);
  }
};

TEST_F(Synchronisation, ANewDatabaseSendsTheXmlPresetsAndBothOptions) {
  // The dialog presses newDatabase, unticks autoConnect and presses ok; the presets panel then
  // picks item 2 of filmStd.
  Script(R"({"files": ["Harbour.tvdb"],
             "panels": {"SynchOptionsZK": [{"press": "newDatabase"},
                                           {"set": "autoConnect", "value": false},
                                           {"press": "ok"}],
                        "DatabasePresetsZK": [{"choose": "filmStd", "item": 2}]},
             "peers": {"Telvira": {"running": true}}})");
  EXPECT_EQ(Synch(), 0);
  const std::vector<ev::Event> sent = Got("Sync");
  ASSERT_EQ(sent.size(), 1u);
  // Both option keywords, adnR and auCt, come last and are present only because the dialog has
  // their checkboxes.
  EXPECT_EQ(Keywords(sent[0]), (std::vector<std::string>{"rtnA", "xmlD", "dbNa", "cNDb", "pflm",
                                                         "ptks", "pvtc", "patc", "adnR", "auCt"}));
  EXPECT_EQ(Text(sent[0], "xmlD"), kXml);
  EXPECT_EQ(Text(sent[0], "pflm"), "35mm3p");
  EXPECT_EQ(Text(sent[0], "pvtc"), "30_NDF");
  // Each option is sent as one byte, and the same values are also stored in the preferences.
  EXPECT_EQ(sent[0].Get(FourCC("adnR"))->data, std::vector<uint8_t>{1});
  EXPECT_EQ(sent[0].Get(FourCC("auCt"))->data, std::vector<uint8_t>{0});
  EXPECT_EQ(kv::bundles::defaults::ReadInteger(kPrefsDomain, "addNewRecords"), 1);
  EXPECT_EQ(kv::bundles::defaults::ReadInteger(kPrefsDomain, "autoConnect"), 0);
  // The new database's path, the output directory plus the scripted file name, is remembered as
  // the most recently used database.
  EXPECT_EQ(kv::bundles::defaults::ReadString(kPrefsDomain, "MRUDatabase"),
            output + "/Harbour.tvdb");
  // Sent once, plainly.
  EXPECT_EQ(ev::SentEvents().back().mode, 0x21);
}

// With the option key held, two save panels open: one for the XML sent to Telvira and one for the
// XML answered by it.
TEST_F(Synchronisation, WithTheOptionKeyBothDirectionsAreDumpedIndented) {
  kv::testing::WriteFile(output + "/Films.tvdb", "db");
  kv::bundles::defaults::WriteString(kPrefsDomain, "MRUDatabase", output + "/Films.tvdb");
  Script(R"({"modifiers": ["option"],
             "files": ["to-telvira.xml", "from-telvira"],
             "peers": {"Telvira": {"running": true,
                                   "syncAnswer": {"xml": "<kvaml><a>1</a></kvaml>"}}}})");
  kv::host::ClearHostFunctionCalls();
  EXPECT_EQ(Synch(), 0);
  // The answer from Telvira is handled only when the event loop runs, so the dumps and the host
  // call are checked after it.
  EXPECT_EQ(ev::RunEventLoop(), 1u);
  EXPECT_EQ(kv::testing::ReadFile(output + "/to-telvira.xml"),
            "<?xml version=\"1.0\"?>\r<kvaml version=\"4\">\r\t<sequence>\r\t\t<name>A</name>\r"
            "\t\t<c>B</c>\r\t</sequence>\r</kvaml>\r");
  // The save panel gives the chosen name the required ending.
  EXPECT_EQ(kv::testing::ReadFile(output + "/from-telvira.xml"), "<kvaml>\r<a>1</a>\r</kvaml>\r");
  // 23 bytes is the length of the answer exactly as Telvira sent it, so the host gets the
  // unindented text and not the dump.
  EXPECT_EQ(kv::host::HostFunctionCalls(), std::vector<std::string>{"SynchFromTL 23 bytes"});
  const auto& panels = kv::panels::Log();
  EXPECT_TRUE(Has(panels, "save panel \"Synch with TL save XML from KVA to TL\" \"\" [xml] -> " +
                              output + "/to-telvira.xml"));
  EXPECT_TRUE(Has(panels, "save panel \"Synch with TL save XML from TL to KVA\" \"\" [xml] -> " +
                              output + "/from-telvira.xml"));
}

// Cancelling returns kUserCancelledAnswer, sends no event and shows no alert.
TEST_F(Synchronisation, CancellingTheDialogSendsNothing) {
  Script(R"({"panels": {"SynchOptionsZK": [{"press": "cancel"}]},
             "peers": {"Telvira": {"running": true}}})");
  EXPECT_EQ(Synch(), kUserCancelledAnswer);
  EXPECT_TRUE(kv::peers::TelviraEvents().empty());
  EXPECT_TRUE(AlertTexts().empty());
}

// A remembered database that no longer exists, and then no remembered database at all, each give
// an alert and -1 without sending anything.
TEST_F(Synchronisation, AMissingDatabaseIsToldAndFails) {
  kv::bundles::defaults::WriteString(kPrefsDomain, "MRUDatabase", output + "/Gone.tvdb");
  Script(R"({"peers": {"Telvira": {"running": true}}})");
  EXPECT_EQ(Synch(), -1);
  EXPECT_EQ(AlertTexts(),
            std::vector<std::string>{"The selected Telvira database file does not exist."});
  EXPECT_EQ(kv::host::Alerts()[0].title, "Synchronize with Telvira");
  EXPECT_TRUE(kv::peers::TelviraEvents().empty());
  kv::bundles::defaults::RemoveKey(kPrefsDomain, "MRUDatabase");
  EXPECT_EQ(Synch(), -1);
  EXPECT_EQ(AlertTexts().back(), "You must choose a Telvira database.");
}

// The substitute dialog has only the three buttons, so neither option is sent and neither is
// written to the preferences.
TEST_F(Synchronisation, ADialogWithoutTheCheckboxesSendsNeitherOption) {
  kv::panels::RegisterNib("SynchOptionsZK", [] {
    auto content = std::make_shared<kv::panels::View>();
    for (const char* name : {"chooseDatabase", "newDatabase", "ok"}) {
      auto button = std::make_shared<kv::panels::View>();
      button->kind = kv::panels::View::Kind::kButton;
      button->name = name;
      content->subviews.push_back(button);
    }
    auto window = std::make_shared<kv::panels::Window>();
    window->title = "Synchronize";
    window->content_view = content;
    window->default_button = "ok";
    return std::vector<kv::panels::NibObject>{{.window = window, .view = nullptr}};
  });
  kv::testing::WriteFile(output + "/Films.tvdb", "db");
  kv::bundles::defaults::WriteString(kPrefsDomain, "MRUDatabase", output + "/Films.tvdb");
  Script(R"({"peers": {"Telvira": {"running": true}}})");
  EXPECT_EQ(Synch(), 0);
  const std::vector<ev::Event> sent = Got("Sync");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Keywords(sent[0]), (std::vector<std::string>{"rtnA", "xmlD", "dbNa", "cNDb"}));
  EXPECT_FALSE(kv::bundles::defaults::ReadInteger(kPrefsDomain, "addNewRecords"));
  EXPECT_FALSE(kv::bundles::defaults::ReadInteger(kPrefsDomain, "autoConnect"));
}

// An incoming Sync with empty XML is answered kErrAECorruptData, and the host application is not
// activated.
TEST_F(Synchronisation, AnEmptySyncFromTelviraIsRefusedAndTheHostStaysBehind) {
  ev::Event e = FromTelvira("Sync");
  e.Put(FourCC("xmlD"), Bytes("TEXT", ""));
  EXPECT_EQ(ev::DispatchToHost(e, nullptr), ev::kErrAECorruptData);
  EXPECT_FALSE(Has(ev::Log(), "activate 0.2 -> 0"));
}

}  // namespace
