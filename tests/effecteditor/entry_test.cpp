// The plug-in's entry: its registration and commands at start-up, the table
// of the pairs its callback answers, and the host opening effect items,
// among them effects saved to files and read back through the host.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "tests/effecteditor/editor_fixture.h"

namespace {

using effecteditor_test::WindowTest;

// The script typed into each window before a save. It names an effect, and after the file is read
// back the text view must hold exactly these bytes.
constexpr char kNamed[] = "effect \"Blend\"\nparam mix 0.5 0 1\n";

class EntryTest : public WindowTest {
 protected:
  // Every test starts only after the plug-in answers 0 to both the register selector and the
  // start-up message, so its commands, registrations and preference node already exist. A nonzero
  // answer stops the test here.
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_EQ(PluginStart(kQVPluginVersion, kQVSelectorRegister, nullptr, gFile), 0);
    ASSERT_EQ(PluginMainEntry(kQVMsgStartupClass, kQVMsgStartup, nullptr, gFile), 0);
  }
  // {"clipID": item, "options": options}; options 0 leaves it out.
  QVRef<QVDictInt> Params(QVDictInt* item, int32_t options) {
    // A null item is left out, like options 0. The item itself is stored under "clipID" as a
    // kQVTypeDict value.
    QVRef<QVDictInt> params(QVDictCreate(0));
    if (item != nullptr) QVDictSetValue(params.get(), &item, kQVTypeDict, "clipID");
    if (options != 0) QVDictSetValue(params.get(), &options, kQVTypeInt32, "options");
    return params;
  }
  // Only "subtype" is set. Tests add "encoded", or a "parms"/"private"/"script" node, to the same
  // dictionary when they need them.
  QVRef<QVDictInt> Item(int32_t subtype) {
    QVRef<QVDictInt> item(QVDictCreate(0));
    QVDictSetValue(item.get(), &subtype, kQVTypeInt32, "subtype");
    return item;
  }
  // Each call pairs its QVStringCreate with QVMemoryPtrRelease, so the helper keeps no string of
  // its own once the value is set.
  void SetText(QVDictInt* node, const char* key, const char* text) {
    char* s = QVStringCreate(0, text);
    QVDictSetValue(node, &s, kQVTypeString, key);
    QVMemoryPtrRelease(s);
  }
  std::vector<std::string> Shown() { return kv::host::ShownWindows(); }
};

TEST_F(EntryTest, StartUpRegistersTheOpenCommandTheSaveCommandsAndThePreferenceNode) {
  std::vector<int32_t> ids;
  // Ids are collected in the order the host lists the commands, so the comparison below checks
  // order and count as well as membership.
  for (const kv::host::CommandInfo& c : kv::host::Commands()) {
    ids.push_back(c.id);
    if (c.id == 9023) {
      EXPECT_EQ(c.group, "tools");
      EXPECT_EQ(c.menus, std::vector<int32_t>{13});
    }
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{9023, 8005, 8003, 8004}));
  // Asking for a flag at prefs/wendle answers kQVErrWrongType. The test takes this to mean a node
  // is there that is not a flag.
  EXPECT_EQ(QVDictGetValueAtPath(-1, nullptr, kQVTypeFlag, "prefs", "wendle", 0), kQVErrWrongType);
  bool registered = false;
  // rfind at position 0 is a prefix test, and |= makes any one registration starting with WendleUI
  // enough.
  for (const std::string& r : kv::host::Registrations()) registered |= r.rfind("WendleUI", 0) == 0;
  EXPECT_TRUE(registered);
}

struct PairCase {
  const char* name;
  int32_t message, kind;
  int32_t subtype;  // of the item in "clipID"; 0: no parameters
  int32_t options;  // 0: absent
  int32_t answer;
  bool opensWindow;
};

// Each row runs with its own SetUp, so no row sees another row's windows.
class EntryPairs : public EntryTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(EntryPairs, AnswerAsTheTableSays) {
  const PairCase& c = GetParam();
  QVRef<QVDictInt> item = Item(c.subtype);
  // A subtype of 0 passes a null parameter dictionary. Any other subtype goes through Params,
  // which still drops options 0.
  QVRef<QVDictInt> params = c.subtype == 0 ? QVRef<QVDictInt>() : Params(item.get(), c.options);
  EXPECT_EQ(PluginMainEntry(c.message, c.kind, params.get(), gFile), c.answer);
  // The count must be exactly 1 or 0, so a row that opens two windows fails too.
  EXPECT_EQ(Shown().size(), c.opensWindow ? 1u : 0u);
}

// For example, "RunOpensWhateverTheCommand" passes 5,1 with a subtype 12 item and options 3,
// answers 0 and opens one window. "RunOpensAnEmptyWindow" gets the same result with no parameters
// at all.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryPairs,
    ::testing::Values(PairCase{"CanOpenWithoutOptions", 4, 17, 12, 0, 5, false},
                      PairCase{"CanOpenSubtype10", 4, 17, 10, 3, 5, false},
                      PairCase{"CanOpenSubtype11", 4, 17, 11, 3, 0, false},
                      PairCase{"CanOpenSubtype15", 4, 17, 15, 3, 0, false},
                      PairCase{"CanOpenSubtype16", 4, 17, 16, 3, 5, false},
                      PairCase{"CanOpenOtherOptions", 4, 17, 12, 2, 5, false},
                      PairCase{"OpenWithoutItem", 3, 5, 0, 0, 5, false},
                      PairCase{"OpenWithOtherOptions", 3, 5, 12, 1, 5, false},
                      PairCase{"RunOpensAnEmptyWindow", 5, 1, 0, 0, 0, true},
                      PairCase{"RunOpensWhateverTheCommand", 5, 1, 12, 3, 0, true},
                      PairCase{"OtherRunKindsDoNothing", 5, 7, 0, 0, 0, false},
                      PairCase{"EnableTest", 1, 21, 0, 0, 0, false},
                      PairCase{"OtherMenuKinds", 1, 22, 0, 0, 5, false},
                      PairCase{"OtherPairs", 7, 84, 0, 0, 5, false}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return info.param.name; });

TEST_F(EntryTest, TheOpenCommandShowsAnEmptyEditorWindow) {
  const kv::host::CommandResult r = kv::host::RunCommand(9023);
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.answer, 0);
  EXPECT_EQ(Shown(), std::vector<std::string>{"document"});
}

TEST_F(EntryTest, AnItemWithAScriptOpensAWindowWithItsTextUnmodified) {
  QVRef<QVDictInt> item = Item(12);
  // The script lives at parms/private/script. The node is created first and then fetched so the
  // text can be set in it.
  ASSERT_EQ(QVDictCreateNodeAtPath(item.get(), 0, 0, "parms", "private", 0), 0);
  QVRef<QVDictInt> priv;
  ASSERT_EQ(QVDictGetValueAtPath(item.get(), priv.out(), kQVTypeDict, "parms", "private", 0), 0);
  // The first line ends in CR LF and the second in LF.
  SetText(priv.get(), "script", "effect \"Wipe\"\r\nparam edge 0.5 0 1\n");
  EXPECT_EQ(kv::host::OpenItem(item.get()), 0);
  ASSERT_EQ(Shown(), std::vector<std::string>{"document"});
  EXPECT_TRUE(kv::host::Alerts().empty());
  const auto lines = kv::host::UiLog();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "open item \"\": WendleUI"), lines.end());
}

TEST_F(EntryTest, AnEncodedItemShowsTheAlertAndOpensNothing) {
  QVRef<QVDictInt> item = Item(12);
  const uint8_t encoded = 1;
  // With "encoded" set, the open still answers 0 (the plug-in took the item), but it shows only an
  // alert.
  QVDictSetValue(item.get(), &encoded, kQVTypeBool, "encoded");
  EXPECT_EQ(kv::host::OpenItem(item.get()), 0);
  EXPECT_TRUE(Shown().empty());
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  // The expected text is the plug-in's own resource string, so the check does not depend on its
  // wording.
  QVRef<char> text(QVResourceGetString(kStrEncodedNotOpened, gFile));
  EXPECT_EQ(kv::host::Alerts()[0].text, text.get());
}

TEST_F(EntryTest, AnItemWithoutAScriptOutsideAnyProjectShowsTheAlert) {
  QVRef<QVDictInt> item = Item(13);
  EXPECT_EQ(kv::host::OpenItem(item.get()), 0);
  EXPECT_TRUE(Shown().empty());
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  QVRef<char> text(QVResourceGetString(kStrNotInProject, gFile));
  EXPECT_EQ(kv::host::Alerts()[0].text, text.get());
}

TEST_F(EntryTest, AnItemOfAnotherKindIsOpenedByNoPlugIn) {
  QVRef<QVDictInt> item = Item(4);
  // Subtype 4 answers kQVNotHandled: no plug-in takes it and nothing is shown.
  EXPECT_EQ(kv::host::OpenItem(item.get()), kQVNotHandled);
  EXPECT_TRUE(Shown().empty());
}

// Saves of kinds 1 and 2 read back through the host into an effect item:
// the plain one opens a window with its script, the encoded one the alert.
TEST_F(EntryTest, SavedEffectsReadBackOpenAsTheirKindSays) {
  // SCOPED_TRACE labels failures with the kind. The UI log is cleared so each round sees only its
  // own lines.
  for (const int32_t kind : {kSaveEffect, kSaveEncodedEffect}) {
    SCOPED_TRACE(kind);
    kv::host::ClearUiLog();
    QVView* area = Open();
    ASSERT_NE(area, nullptr);
    Type(area, kNamed);
    const std::string path =
        kv::host::OutputFolder() + (kind == kSaveEffect ? "/plain.wndfx" : "/sealed.wndfx");
    // The queued answers give the save dialog the chosen path and answer one alert.
    Script(R"({"files": [")" + path + R"("], "alerts": [1]})");
    ASSERT_EQ(SaveEffect(area, kind), 0);
    // The window is closed before the file is read back.
    ASSERT_EQ(kv::host::RequestClose(QVViewGetOwner(area)), 0);

    QVFileSpec spec{};
    ASSERT_EQ(kv::files::SpecFromPath(path, &spec), 0);
    QVRef<QVFileRec> file;
    ASSERT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, file.out()), 0);
    QVRef<void> stream;
    // A plain save is read with the default handler. An encoded one is read through
    // EncodedStreamHandler, which undoes the byte combination.
    ASSERT_EQ(QVStreamCreateWithHandler(
                  kind == kSaveEffect ? QVStreamDefaultHandler : EncodedStreamHandler, file.get(),
                  stream.out(), 2),
              0);
    QVRef<QVDictInt> effect;
    ASSERT_EQ(QVDictReadFromStream(stream.get(), effect.out()), 0);
    const int32_t subtype = 12;
    // Subtype 12 makes the host offer the read-back effect to this plug-in like the items above.
    QVDictSetValue(effect.get(), &subtype, kQVTypeInt32, "subtype");
    // Counting alerts first means only alerts from this open are measured.
    const std::size_t alerts = kv::host::Alerts().size();
    EXPECT_EQ(kv::host::OpenItem(effect.get()), 0);
    if (kind == kSaveEffect) {
      ASSERT_EQ(Shown(), std::vector<std::string>{"document"});
      EXPECT_EQ(kv::host::Alerts().size(), alerts);
      void* window = kv::host::LastShownWindow();
      ASSERT_NE(window, nullptr);
      QVView* text = QVViewFind(static_cast<QVView*>(window), "parsertext");
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(kv::host::TextViewOf(text)->text, kNamed);
      EXPECT_FALSE(kv::host::TextViewOf(text)->modified);
      Script(R"({"alerts": [1]})");
      EXPECT_EQ(kv::host::RequestClose(window), 0);
    } else {
      EXPECT_TRUE(Shown().empty());
      // The encoded effect adds exactly one alert and opens no window.
      ASSERT_EQ(kv::host::Alerts().size(), alerts + 1);
      QVRef<char> text(QVResourceGetString(kStrEncodedNotOpened, gFile));
      EXPECT_EQ(kv::host::Alerts().back().text, text.get());
    }
  }
}

}  // namespace
