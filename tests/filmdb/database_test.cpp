// The database chooser: the synchronise dialog's and the panel accessory's
// choice of an existing or a new database, the new-database presets and the
// preferences they read and write.
#include "filmdb/database.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "platform/panels/kvpanels.h"
#include "platform/panels/layouts.h"
#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/case_names.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace pn = kv::panels;
constexpr const char* kDomain = "com.tamrik.Telvira.Kavanta.Common";

class DatabaseChooser : public ::testing::Test {
 protected:
  // Resets the panel layer first so nothing registered by an earlier test remains, then points
  // defaults at the scratch folder so every preference written here stays inside it.
  void SetUp() override {
    pn::Reset();
    kv::bundles::defaults::SetRoot(dir.path());
    pn::RegisterBundle("com.tamrik.Kavanta.Telvira", KV_BUNDLE_DIR "/Telvira.bundle");
    pn::RegisterDatabaseLayouts();
    pn::Responders r;
    // Both panel kinds pop the same answers queue, so a test lists answers in the order the code
    // opens panels. In the first test the save panel of newDatabase takes New.tvdb and the open
    // panel of chooseDatabase then takes Old.tvdb.
    r.open_panel = [this](const pn::OpenPanel& p) {
      opened.push_back(p);
      return Next();
    };
    r.save_panel = [this](const pn::SavePanel& p) {
      saved.push_back(p);
      return Next();
    };
    // A test that sets no on_accessory leaves the accessory exactly as its layout loaded it.
    r.accessory_shown = [this](const std::string& nib, pn::View& accessory) {
      if (on_accessory) on_accessory(nib, accessory);
    };
    pn::SetResponders(r);
  }
  // Restores the defaults root and the panel layer so later tests start clean; the debug log is
  // cleared because one test compares it whole.
  void TearDown() override {
    kv::bundles::defaults::SetRoot("");
    pn::Reset();
    kv::core::ClearDebugLog();
  }
  // Hands out the next scripted answer. An empty queue answers nullopt, the same as a cancelled
  // panel, so a test that scripts too few answers sees cancellations rather than failing.
  std::optional<std::string> Next() {
    if (answers.empty()) return std::nullopt;
    std::optional<std::string> a = answers.front();
    answers.pop_front();
    return a;
  }

  kv_test::ScratchFolder dir;
  // Each entry is the path a panel returns, or nullopt for a cancel.
  std::deque<std::optional<std::string>> answers;
  std::vector<pn::OpenPanel> opened;
  std::vector<pn::SavePanel> saved;
  std::function<void(const std::string&, pn::View&)> on_accessory;
  filmdb::ScopedAutoreleasePool pool;
};

// newDatabase runs first: its save panel takes New.tvdb, and the accessory picks filmStd item 2.
// chooseDatabase then opens Old.tvdb. Switching to an existing database clears the new-database
// flag but keeps filmStd at 2. The open panel starts in films with New.tvdb as its file name,
// because that was the path chosen before.
TEST_F(DatabaseChooser, AnExistingDatabaseAfterANewOneClearsTheFlagAndKeepsThePresets) {
  filmdb::SynchOptionsController dialog("SynchOptionsZK", nullptr);
  dialog.loadWindow();
  ASSERT_TRUE(dialog.window());
  EXPECT_EQ(dialog.dbPath(), "");
  EXPECT_EQ(dialog.filmStd(), -1);
  on_accessory = [](const std::string& nib, pn::View& presets) {
    EXPECT_EQ(nib, "DatabasePresets");
    // The accessory is handed to FindControlIn with a deleter that does nothing, so the view the
    // panel owns is not freed by the lookup.
    pn::ChooseItem(*pn::FindControlIn({&presets, [](pn::View*) {}}, "filmStd"), 2);
  };
  // The database chosen exists: an open panel offers nothing else.
  const std::string films = dir.path() + "/films";
  kv::testing::WriteFile(films + "/Old.tvdb", "db");
  // Two answers, one per panel: the save panel opened by newDatabase takes the first and the open
  // panel the second.
  answers = {films + "/New.tvdb", films + "/Old.tvdb"};
  dialog.newDatabase();
  EXPECT_TRUE(dialog.newDatabaseBoolean());
  EXPECT_EQ(dialog.filmStd(), 2);
  EXPECT_EQ(dialog.tkSpeed(), 0);
  // The index 2 choice is stored as its text, and vidTcStd is stored too although the accessory
  // never touched it, so creating a database writes the untouched presets as well.
  EXPECT_EQ(kv::bundles::defaults::ReadString(kDomain, "filmStd"), "35mm3p");
  EXPECT_EQ(kv::bundles::defaults::ReadString(kDomain, "vidTcStd"), "30_NDF");
  dialog.chooseDatabase();
  EXPECT_FALSE(dialog.newDatabaseBoolean());
  EXPECT_EQ(dialog.dbPath(), films + "/Old.tvdb");
  EXPECT_EQ(dialog.filmStd(), 2);
  EXPECT_EQ(pn::FindControl(*dialog.window(), "databaseName")->text, films + "/Old.tvdb");
  // The choose panel: titled as the dialog, for databases, opened where the
  // current one lies.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, "Synchronize with Telvira");
  EXPECT_EQ(opened[0].message, "Where is the Telvira database?");
  EXPECT_EQ(opened[0].file_types, std::vector<std::string>{"FlDb"});
  EXPECT_EQ(opened[0].directory, films);
  EXPECT_EQ(opened[0].file_name, "New.tvdb");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].message, "Create a new Telvira database file.");
}

// Both panels are cancelled. The path given to the constructor survives, the flag stays off and no
// preset reaches defaults, so filmStd reads back as absent.
TEST_F(DatabaseChooser, ACancelledChoiceChangesNothing) {
  const std::string path = "/films/Old.tvdb";
  filmdb::SynchOptionsController dialog("SynchOptionsZK", &path);
  dialog.loadWindow();
  answers = {std::nullopt, std::nullopt};
  dialog.newDatabase();
  dialog.chooseDatabase();
  EXPECT_EQ(dialog.dbPath(), path);
  EXPECT_FALSE(dialog.newDatabaseBoolean());
  EXPECT_FALSE(kv::bundles::defaults::ReadString(kDomain, "filmStd"));
}

// A stored tkSpeed of 48 matches no item, so the popup keeps its first item (index 0), while
// 25_FPS matches audTcStd item 2. Creating a database through the accessory then writes what the
// popup shows, turning 48 into 24, and writes audTcStd back unchanged.
TEST_F(DatabaseChooser, ASpeedOutsideTheTableLeavesTheLayoutsChoiceWhichTheNextDatabaseWrites) {
  kv::bundles::defaults::WriteString(kDomain, "tkSpeed", "48");
  kv::bundles::defaults::WriteString(kDomain, "audTcStd", "25_FPS");
  filmdb::DatabasePresets presets("DatabasePresetsZK");
  presets.loadWindow();
  ASSERT_NE(presets.fTkSpeed, nullptr);
  EXPECT_EQ(presets.fTkSpeed->selected, 0);
  EXPECT_EQ(presets.fAudStd->selected, 2);
  filmdb::CustomViewController accessory("CustomViewZK", nullptr);
  accessory.loadWindow();
  answers = {"/films/New.tvdb"};
  accessory.newDatabase();
  EXPECT_EQ(kv::bundles::defaults::ReadString(kDomain, "tkSpeed"), "24");
  EXPECT_EQ(kv::bundles::defaults::ReadString(kDomain, "audTcStd"), "25_FPS");
}

// One case: its test-name suffix, the value stored under each checkbox key (nullopt stores
// nothing), and the state every checkbox must then show.
struct StoredCheckbox {
  const char* name;
  std::optional<kv::bundles::defaults::Value> stored;
  int32_t state;
};

class CheckboxPreferences : public DatabaseChooser,
                            public ::testing::WithParamInterface<StoredCheckbox> {};

// Only a stored integer 0 turns a checkbox off. Absent, 1, the text "0" and boolean false all show
// it on, so the stored type matters as much as the value.
TEST_P(CheckboxPreferences, ShowOnUnlessStoredAsZero) {
  const StoredCheckbox& c = GetParam();
  for (const char* key : {"addNewRecords", "autoConnect", "addCameraLetter"}) {
    if (c.stored) {
      const auto& v = c.stored->data;
      // Dispatches on the variant's held type to the matching writer, so each key is stored with
      // exactly the case's type.
      if (std::holds_alternative<int32_t>(v)) {
        kv::bundles::defaults::WriteInteger(kDomain, key, std::get<int32_t>(v));
      } else if (std::holds_alternative<bool>(v)) {
        kv::bundles::defaults::WriteBoolean(kDomain, key, std::get<bool>(v));
      } else {
        kv::bundles::defaults::WriteString(kDomain, key, std::get<std::string>(v));
      }
    }
  }
  filmdb::SynchOptionsController dialog("SynchOptionsZK", nullptr);
  dialog.loadWindow();
  EXPECT_EQ(dialog.addNewCheckbox()->state, c.state);
  EXPECT_EQ(dialog.autoConnectCheckbox()->state, c.state);
  filmdb::CustomViewController accessory("CustomView", nullptr);
  accessory.loadWindow();
  EXPECT_EQ(accessory.cameraLetterCheckbox()->state, c.state);
  // The letter can be chosen exactly when the checkbox is on.
  EXPECT_EQ(accessory.cameraLetterPopup()->enabled, c.state == 1);
}

// The name field becomes each instance's suffix, for example
// Stored/CheckboxPreferences.ShowOnUnlessStoredAsZero/Zero.
INSTANTIATE_TEST_SUITE_P(
    Stored, CheckboxPreferences,
    ::testing::Values(StoredCheckbox{"Absent", std::nullopt, 1},
                      StoredCheckbox{"Zero", kv::bundles::defaults::Value(int32_t{0}), 0},
                      StoredCheckbox{"One", kv::bundles::defaults::Value(int32_t{1}), 1},
                      StoredCheckbox{"Text", kv::bundles::defaults::Value("0"), 1},
                      StoredCheckbox{"Boolean", kv::bundles::defaults::Value(false), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Starting from a stored 0, the popup follows each later change of the checkbox, not only its
// state when the layout loaded.
TEST_F(DatabaseChooser, TheAccessoryCheckboxEnablesTheLetterPopup) {
  kv::bundles::defaults::WriteInteger(kDomain, "addCameraLetter", 0);
  filmdb::CustomViewController accessory("CustomViewZK", nullptr);
  accessory.loadWindow();
  ASSERT_TRUE(accessory.customView());
  EXPECT_FALSE(accessory.cameraLetterPopup()->enabled);
  pn::SetState(*accessory.cameraLetterCheckbox(), 1);
  EXPECT_TRUE(accessory.cameraLetterPopup()->enabled);
  pn::SetState(*accessory.cameraLetterCheckbox(), 0);
  EXPECT_FALSE(accessory.cameraLetterPopup()->enabled);
}

// The bundle is unregistered only after the window has loaded. Each choose action then logs one
// error and returns before opening a panel: two actions give two log lines, and dbPath stays empty
// although answers were queued.
TEST_F(DatabaseChooser, WithoutItsBundleAChooseActionSaysSoAndDoesNothing) {
  filmdb::SynchOptionsController dialog("SynchOptionsZK", nullptr);
  dialog.loadWindow();
  pn::UnregisterBundle("com.tamrik.Kavanta.Telvira");
  answers = {"/films/New.tvdb", "/films/Old.tvdb"};
  dialog.newDatabase();
  dialog.chooseDatabase();
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(saved.empty());
  EXPECT_EQ(dialog.dbPath(), "");
  EXPECT_EQ(kv::core::DebugLog(), (std::vector<std::string>{"E Failed to find my bundle.",
                                                            "E Failed to find my bundle."}));
}

// LayoutFor keeps the plain name both by default and when the panel answers false. Only a true
// answer switches it, so DatabasePresets becomes DatabasePresetsZK.
TEST_F(DatabaseChooser, TheProfessionalLayoutIsTakenWhenThePanelSaysItIsOne) {
  EXPECT_EQ(filmdb::LayoutFor("CustomView"), "CustomView");
  pn::SetPanelsAnswerIsZarWindow(false);
  EXPECT_EQ(filmdb::LayoutFor("CustomView"), "CustomView");
  pn::SetPanelsAnswerIsZarWindow(true);
  EXPECT_EQ(filmdb::LayoutFor("DatabasePresets"), "DatabasePresetsZK");
}

// A format, the argument texts it is filled from, and the exact text expected.
struct FormatCase {
  const char* format;
  std::vector<std::string> args;
  const char* text;
};

class FormatText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatText, FillsThePlaceholdersOnly) {
  EXPECT_EQ(filmdb::FormatText(GetParam().format, GetParam().args), GetParam().text);
}

// Traced cases: "%2$@ then %1$@" with a and b takes the second argument first. "%ld%%" gives 50
// followed by a literal percent. "%d %d %d" with one argument fills the first and leaves the other
// two empty, keeping the spaces.
INSTANTIATE_TEST_SUITE_P(Formats, FormatText,
                         ::testing::Values(FormatCase{"%d of %d", {"3", "4"}, "3 of 4"},
                                           FormatCase{"%@ in %@", {"log", "db"}, "log in db"},
                                           FormatCase{"%2$@ then %1$@", {"a", "b"}, "b then a"},
                                           FormatCase{"%ld%%", {"50"}, "50%"},
                                           // Placeholders beyond the arguments, or of kinds never
                                           // filled, never read anything.
                                           FormatCase{"%d %d %d", {"1"}, "1  "},
                                           FormatCase{"%n %x %", {"1"}, "%n %x %"}),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.format,
                                                      info.param.text);
                         });

}  // namespace

namespace {

// The converted log's temporary file.
class TemporaryLog : public ::testing::Test {
 protected:
  // Redirects the file layer to the scratch folder and makes the user temporary folder under it (0
  // is taken as success), then caches that folder's path for the tests.
  void SetUp() override {
    kv::files::SetRoot(dir.path());
    ASSERT_EQ(kv::files::MakeUserTemporaryFolder(), 0);
    folder = kv::files::UserTemporaryFolder();
  }
  void TearDown() override { kv::files::SetRoot(""); }

  kv_test::ScratchFolder dir;
  std::string folder;
  // Four payload bytes, "<k/>", that must come back unchanged from the written file.
  const std::vector<uint8_t> xml{'<', 'k', '/', '>'};
};

// Only the shape of the name is checked, since its numbers change from call to call.
TEST_F(TemporaryLog, NamesAreSecondsDotNumberDotXml) {
  const std::string name = filmdb::TemporaryName();
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]+\\.[0-9]+\\.xml"))) << name;
}

// A name another file holds (or a link) is passed over for the next one; the
// file that held it keeps its bytes.
TEST_F(TemporaryLog, ATakenNameIsTriedAgainUnderANewOne) {
  kv::testing::WriteFile(folder + "/1.1.xml", "theirs");
  // The generator hands out a name already taken first and a free one second, so exactly one retry
  // is needed.
  std::vector<std::string> names = {"1.1.xml", "1.2.xml"};
  std::size_t next = 0;
  const std::optional<std::string> path =
      filmdb::WriteTemporaryXML(xml, [&] { return names[next++]; });
  EXPECT_EQ(path, folder + "/1.2.xml");
  EXPECT_EQ(kv::testing::ReadFile(folder + "/1.1.xml"), "theirs");
  EXPECT_EQ(kv::testing::ReadFile(folder + "/1.2.xml"), "<k/>");
  // Masking with perms::all keeps only the permission bits: the file is readable and writable by
  // its owner alone.
  EXPECT_EQ(std::filesystem::status(*path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Every try gets the same taken name. The writer gives up after exactly 16 calls and returns no
// path. Once the folder is removed, it also fails with fresh names from TemporaryName.
TEST_F(TemporaryLog, NoFileWhenEveryNameIsTakenOrTheFolderIsGone) {
  kv::testing::WriteFile(folder + "/1.1.xml", "theirs");
  std::size_t tries = 0;
  EXPECT_FALSE(filmdb::WriteTemporaryXML(xml, [&] {
    ++tries;
    return std::string("1.1.xml");
  }));
  EXPECT_EQ(tries, 16u);
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(filmdb::WriteTemporaryXML(xml, filmdb::TemporaryName));
}

}  // namespace
