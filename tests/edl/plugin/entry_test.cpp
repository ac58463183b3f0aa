// The bundle entry: protocol version, suite fetching, registration of both
// halves, and the shared helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/case_names.h"

namespace {

using merrowby_test::MerrowbyTest;

// Registrations() lists what the host recorded; the display name is checked non-empty first, so
// neither find below can pass on a bare "Merrowby: " or "EDLImport: " prefix.
TEST_F(MerrowbyTest, BothHalvesRegisterUnderOneDisplayName) {
  const std::vector<std::string> regs = kv::host::Registrations();
  const std::string name = String(kStringDisplayName);
  ASSERT_FALSE(name.empty());
  EXPECT_NE(std::find(regs.begin(), regs.end(), "Merrowby: " + name), regs.end());
  EXPECT_NE(std::find(regs.begin(), regs.end(), "EDLImport: " + name), regs.end());
}

TEST_F(MerrowbyTest, OtherProtocolVersionAnswersNotHandledWithoutFetching) {
  // gStringLib is saved and cleared, so a null afterwards shows that a start with protocol version
  // 5 fetched nothing; it is restored so the fixture's suite state is as it was.
  const QVStringSuite* before = gStringLib;
  gStringLib = nullptr;
  EXPECT_EQ(PluginStart(5, kQVSelectorSuites, nullptr, nullptr), kQVNotHandled);
  EXPECT_EQ(gStringLib, nullptr);
  gStringLib = before;
}

TEST_F(MerrowbyTest, UnknownSelectorAnswersNotHandled) {
  // One positive and one negative selector, both outside the handled ones, must each give
  // kQVNotHandled.
  EXPECT_EQ(PluginStart(kQVPluginVersion, 4, nullptr, nullptr), kQVNotHandled);
  EXPECT_EQ(PluginStart(kQVPluginVersion, -1, nullptr, nullptr), kQVNotHandled);
}

TEST_F(MerrowbyTest, SuiteFetchStopsAtTheFirstRefusedSuite) {
  // The four suite globals are cleared, so what each holds after the failed start shows which
  // fetches ran.
  gMemoryLib = nullptr;
  gGraphicsLib = nullptr;
  gMessagesLib = nullptr;
  gStreamLib = nullptr;
  // The third fetch (gMessagesLib) is refused.
  kv::host::InjectFailure("QVDictGetValueAtPath", kQVErrAbsent, 3);
  // The refusal code itself is the start's result; suites fetched before the refused one stay set,
  // and those after it are never fetched.
  EXPECT_EQ(PluginStart(kQVPluginVersion, kQVSelectorSuites, nullptr, nullptr), kQVErrAbsent);
  EXPECT_NE(gMemoryLib, nullptr);
  EXPECT_NE(gGraphicsLib, nullptr);
  EXPECT_EQ(gMessagesLib, nullptr);
  EXPECT_EQ(gStreamLib, nullptr);
  // With the injection gone, a second start fills every suite, including gStreamLib and
  // gEditAddLib.
  kv::host::ClearInjections();
  EXPECT_EQ(PluginStart(kQVPluginVersion, kQVSelectorSuites, nullptr, nullptr), kQVNoErr);
  EXPECT_NE(gStreamLib, nullptr);
  EXPECT_NE(gEditAddLib, nullptr);
}

TEST_F(MerrowbyTest, SelectorZeroKeepsTheDictionarySuiteAndFetchesRegister) {
  gRegisterLib = nullptr;
  const auto* dictionary = static_cast<const QVDictionarySuite*>(kv::host::DictionarySuite());
  // PluginStart takes a non-const suite pointer, hence the const_cast; the pointer passed in must
  // be stored as-is in gDictionaryLib, and gRegisterLib, cleared above, must be filled by this
  // same call.
  EXPECT_EQ(PluginStart(kQVPluginVersion, kQVSelectorDictionary,
                        const_cast<QVDictionarySuite*>(dictionary), nullptr),
            kQVNoErr);
  EXPECT_EQ(gDictionaryLib, dictionary);
  EXPECT_NE(gRegisterLib, nullptr);
}

TEST_F(MerrowbyTest, StartupAddsBothMenuCommandsAndTheListOptions) {
  kv::host::SendStartupMessages();
  std::vector<int32_t> ids;
  for (const kv::host::CommandInfo& c : kv::host::Commands()) ids.push_back(c.id);
  EXPECT_NE(std::find(ids.begin(), ids.end(), kMenuImportCommand), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), kMenuExportCommand), ids.end());
  // format starts at -1, so a lookup that leaves it untouched fails the check against
  // QUIL_CMX3600.
  int32_t format = -1;
  EXPECT_EQ(QVDictGetValueAtPath(-1, &format, kQVTypeInt32, "prefs", "export", "EDL", "format", 0),
            kQVNoErr);
  EXPECT_EQ(format, QUIL_CMX3600);
}

// The controls the export and import dialogs find by name.
struct DialogCase {
  // Resource id of the dialog, and the control names that must all be found in it.
  int32_t id;
  std::vector<const char*> controls;
};

TEST_F(MerrowbyTest, BothDialogsLoadWithTheirNamedControls) {
  const DialogCase kDialogs[] = {
      {kDialogExportOptions,
       {"format", "sorting", "reelConflict", "timecode", "titleName", "amapbox", "clipNameComments",
        "clipOrFileName", "effectComments", "itemComments", "itemCommentsType",
        "videoLevelComments", "audioLevelComments", "filterComments", "mainVideoOnly",
        "currentTargetTrack", "omitTransitions", "txtMenu", "warningTxt"}},
      {kDialogImportOptions,
       {"template", "description", "importHandleSize", "importForPreset", "makeFileNamesUnique"}},
  };
  for (const DialogCase& d : kDialogs) {
    QVRef<QVView> dialog;
    // dialog.out() gives the load its out-parameter; a failed or empty load stops this case,
    // because the finds below need a view.
    ASSERT_EQ(QVDialogLoad(gFile, d.id, dialog.out()), kQVNoErr) << d.id;
    ASSERT_TRUE(dialog) << d.id;
    for (const char* name : d.controls) {
      EXPECT_NE(QVViewFind(dialog.get(), name), nullptr) << d.id << " " << name;
    }
  }
}

struct IllegalCase {
  const char* text;
  const char* expected;
  bool replaced;
};

class RemoveIllegalCharactersTest : public MerrowbyTest,
                                    public ::testing::WithParamInterface<IllegalCase> {};

TEST_P(RemoveIllegalCharactersTest, ReplacesEveryLineBreak) {
  const IllegalCase& c = GetParam();
  // The text is copied into a std::string so the call can replace characters in place through
  // data(); replacement never changes the length.
  std::string text = c.text;
  EXPECT_EQ(RemoveIllegalCharacters(text.data(), ' '), c.replaced);
  EXPECT_EQ(text, c.expected);
}

// Each CR and each LF is replaced on its own, so "TITLE\r\n" becomes "TITLE" plus two spaces; the
// result is true only if at least one character was replaced, and false for empty text.
constexpr IllegalCase kIllegalCases[] = {
    {"TITLE\r\n", "TITLE  ", true},         // CR LF line end
    {"A\rB", "A B", true},                  // CR alone
    {"A\nB\n", "A B ", true},               // LF alone, twice
    {"PLAIN TITLE", "PLAIN TITLE", false},  // nothing to replace
    {"", "", false},                        // empty
};
INSTANTIATE_TEST_SUITE_P(Texts, RemoveIllegalCharactersTest, ::testing::ValuesIn(kIllegalCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.text);
                         });

TEST_F(MerrowbyTest, RemoveIllegalCharactersLeavesMissingTextAlone) {
  // A null text is not an error: nothing is replaced, and the result is false.
  EXPECT_FALSE(RemoveIllegalCharacters(nullptr, ' '));
}

TEST(FormatAudioChannels, FourForTheFourChannelFormatsTwoForAnyOther) {
  struct Row {
    int32_t format;
    int32_t channels;
  };
  // Exactly five formats give four channels (SONY9000, SONY9000PLUS, SONY9100, CMX3600 and GVG2);
  // every other value gives two, including -1, QUIL_RESERVED and QUIL_UNKNOWN.
  constexpr Row kRows[] = {
      {-1, 2},
      {QUIL_SONY900, 2},
      {QUIL_SONY910, 2},
      {QUIL_SONY5000, 2},
      {QUIL_SONY9000, 4},
      {QUIL_SONY9000PLUS, 4},
      {QUIL_SONY9100, 4},
      {QUIL_CMX340, 2},
      {QUIL_CMX3600, 4},
      {QUIL_GVG1, 2},
      {QUIL_GVG2, 4},
      {QUIL_RESERVED, 2},
      {QUIL_UNKNOWN, 2},
  };
  for (const Row& r : kRows) EXPECT_EQ(FormatAudioChannels(r.format), r.channels) << r.format;
}

TEST(CopyToField, CutsAndAlwaysTerminates) {
  char field[5];
  // No length is passed, so the size comes from the 5-char array: "ABCDEFG" keeps 4 characters
  // plus the terminator, a null source leaves an empty string, and a shorter source is copied
  // whole.
  CopyToField(field, "ABCDEFG");
  EXPECT_STREQ(field, "ABCD");
  CopyToField(field, nullptr);
  EXPECT_STREQ(field, "");
  CopyToField(field, "AB");
  EXPECT_STREQ(field, "AB");
}

}  // namespace
