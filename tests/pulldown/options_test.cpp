// The removal options dialog played by the scripted user: what it offers with and without
// sequences in the selection, the relabelling and enabling that follow the method and the clip
// handling, the options written back only on OK, and a change heard while an update runs.
#include <optional>
#include <string>
#include <vector>

#include "host/QVControls.h"
#include "tests/pulldown/tevrin_fixture.h"

namespace {

class TevrinOptions : public tevrin_test::TevrinTest {
 protected:
  void SetUp() override {
    tevrin_test::TevrinTest::SetUp();
    if (HasFatalFailure()) return;
    tevrin_test::LoadTevrinBundle();
  }
  void TearDown() override {
    gFile = nullptr;
    tevrin_test::TevrinTest::TearDown();
  }

  // Runs the dialog over options with the scripted actions; answers the dialog's answer.
  int32_t Run(QVDictInt* options, uint8_t sequences, const std::string& actions) {
    std::string error;
    EXPECT_EQ(kv::host::LoadUserScript(R"({"dialogs": {"8100": [)" + actions + "]}}", &error), 0)
        << error;
    kv::host::ClearUiLog();
    return PDShowRemovePulldownOptionsDialog(nullptr, nullptr, sequences, options);
  }
  // The scripted action the dialog refused (which stopped the script and cancelled the
  // dialog) as "<action>: <why>"; "" when every action was played.
  static std::string Refused() {
    const std::optional<kv::host::ScriptFailure>& f = kv::host::FirstScriptFailure();
    if (!f) return "";
    EXPECT_EQ(f->where, "dialog 8100");
    return f->action + ": " + f->why;
  }
  static std::string Json(QVDictInt* node) {
    std::string text;
    EXPECT_EQ(kv::host::WriteTreeJson(node, &text), 0);
    return text;
  }
  static int32_t Int(QVDictInt* node, const char* key) {
    int32_t v = -1;
    QVDictGetValue(node, &v, kQVTypeInt32, key);
    return v;
  }
  static std::string Text(QVDictInt* node, const char* key) {
    char* s = nullptr;
    if (QVDictGetValue(node, &s, kQVTypeString, key) != 0) return "(none)";
    return tevrin_test::HostText(s);
  }
};

struct OpeningCase {
  const char* name;
  uint8_t sequences;
  int32_t stored;   // the stored clip option; 0: none stored
  int32_t opensAs;  // the clip option the dialog starts from and, after OK, stores
  bool itemOneOffered;
};
const OpeningCase kOpeningCases[] = {
    {"SequencesTurnAStoredOneIntoTwo", 1, 1, 2, false},
    {"SequencesKeepAStoredThree", 1, 3, 3, false},
    {"WithoutSequencesAStoredOneStays", 0, 1, 1, true},
    {"NothingStoredOpensAsTwo", 0, 0, 2, true},
};

class TevrinOptionsOpening : public TevrinOptions,
                             public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(TevrinOptionsOpening, OffersClipOptionOneOnlyWithoutSequences) {
  const OpeningCase& c = GetParam();
  QVRef<QVDictInt> options(QVDictCreate(0));
  if (c.stored != 0) QVDictSetValue(options.get(), &c.stored, kQVTypeInt32, "clipOptions");
  // Probing item 1 is the only action: refused, the dialog is cancelled.
  const int32_t answer = Run(options.get(), c.sequences, R"({"choose": "clipOptions", "item": 1})");
  if (c.itemOneOffered) {
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(Refused(), "");
    EXPECT_EQ(Int(options.get(), "clipOptions"), 1);
  } else {
    EXPECT_EQ(answer, kQVErrCancelled);
    EXPECT_EQ(Refused(), R"({"choose":"clipOptions","item":1}: the item is disabled)");
    // Confirmed as it opens, the dialog stores the value it opened with.
    EXPECT_EQ(Run(options.get(), c.sequences, ""), 0);
    EXPECT_EQ(Int(options.get(), "clipOptions"), c.opensAs);
  }
  EXPECT_EQ(Int(options.get(), "removalMethod"), 1);
  EXPECT_EQ(Text(options.get(), "destBinName"), "Pulldown Removed");
}

INSTANTIATE_TEST_SUITE_P(Tevrin, TevrinOptionsOpening, ::testing::ValuesIn(kOpeningCases),
                         [](const auto& info) { return std::string(info.param.name); });

const std::string kMethodTwoSteps =
    R"({"set": "removalMethod", "value": 2},
       {"choose": "clipOptions", "item": "Make clips of the new media in a bin"},
       {"choose": "clipOptions", "item": "Make no clips of the new media"},
       {"press": "mediaDestButton"}, {"press": "mediaDestItems"}, {"press": "mediaDestStatic"},
       {"set": "removalMethod", "value": 1},
       {"choose": "clipOptions", "item": "Leave the clips as they are"})";

// Each probe follows the steps before it, and is refused (the dialog cancelled) exactly when
// the dialog's state is not what the steps made it.
struct ProbeCase {
  const char* name;
  std::string actions;
  const char* refused;  // "<action>: <why>" of the last action
};

class TevrinOptionsProbe : public TevrinOptions, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(TevrinOptionsProbe, RefusesWhatTheStateDoesNotOffer) {
  QVRef<QVDictInt> options(QVDictCreate(0));
  const std::string before = Json(options.get());
  EXPECT_EQ(Run(options.get(), 0, GetParam().actions), kQVErrCancelled);
  EXPECT_EQ(Refused(), GetParam().refused);
  EXPECT_EQ(Json(options.get()), before);
}

const ProbeCase kProbes[] = {
    {"MethodOneDisablesTheFolderButton", R"({"press": "mediaDestButton"})",
     R"({"press":"mediaDestButton"}: the control is disabled)"},
    {"MethodOneDisablesTheFolderText", R"({"press": "mediaDestStatic"})",
     R"({"press":"mediaDestStatic"}: the control is disabled)"},
    {"MethodOneNamesNoNewMedia",
     R"({"choose": "clipOptions", "item": "Make clips of the new media in a bin"})",
     R"({"choose":"clipOptions","item":"Make clips of the new media in a bin"}: no such item )"
     R"(("clipOptions" offers "Point the clips at the new media", "Copy the clips into a bin", )"
     R"("Leave the clips as they are"))"},
    {"BackToMethodOneDisablesTheFolderAgain", kMethodTwoSteps + R"(, {"press": "mediaDestButton"})",
     R"({"press":"mediaDestButton"}: the control is disabled)"},
    {"ABinNameTakesNoTextWhenNoClipsAreMade",
     R"({"type": "destBinName", "text": "Film Cut"}, {"choose": "clipOptions", "item": 3},
        {"type": "destBinName", "text": "Refused"})",
     R"({"text":"Refused","type":"destBinName"}: the control is disabled)"},
    {"NoBinItemsWhenNoClipsAreMade",
     R"({"type": "destBinName", "text": "Film Cut"}, {"choose": "clipOptions", "item": 3},
        {"press": "destBinItems"})",
     R"({"press":"destBinItems"}: the control is disabled)"},
};

INSTANTIATE_TEST_SUITE_P(Tevrin, TevrinOptionsProbe, ::testing::ValuesIn(kProbes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TevrinOptions, MethodTwoRelabelsTheClipItemsAndEnablesTheDestinationFolder) {
  QVRef<QVDictInt> options(QVDictCreate(0));
  EXPECT_EQ(Run(options.get(), 0, kMethodTwoSteps + R"(, {"press": "ok"})"), 0);
  EXPECT_EQ(Refused(), "");
  EXPECT_EQ(Int(options.get(), "removalMethod"), 1);
  EXPECT_EQ(Int(options.get(), "clipOptions"), 3);
}

TEST_F(TevrinOptions, BinControlsFollowTheClipOption) {
  QVRef<QVDictInt> options(QVDictCreate(0));
  EXPECT_EQ(Run(options.get(), 0,
                R"({"type": "destBinName", "text": "Film Cut"},
                   {"choose": "clipOptions", "item": 3},
                   {"choose": "clipOptions", "item": 2},
                   {"press": "destBinItems"},
                   {"press": "ok"})"),
            0);
  EXPECT_EQ(Refused(), "");
  EXPECT_EQ(Text(options.get(), "destBinName"), "Film Cut");
  EXPECT_EQ(Int(options.get(), "clipOptions"), 2);
}

TEST_F(TevrinOptions, CancelLeavesTheOptionsUntouched) {
  QVRef<QVDictInt> options(QVDictCreate(0));
  const int32_t method = 1;
  const int32_t clip = 1;
  QVRef<char> bin(QVStringCreate(64, "Dailies"));
  QVRef<char> folder(QVStringCreate(64, "/Volumes/Media"));
  char* b = bin.get();
  char* f = folder.get();
  QVDictSetValue(options.get(), &method, kQVTypeInt32, "removalMethod");
  QVDictSetValue(options.get(), &clip, kQVTypeInt32, "clipOptions");
  QVDictSetValue(options.get(), &b, kQVTypeString, "destBinName");
  QVDictSetValue(options.get(), &f, kQVTypeString, "destFolder");
  const std::string before = Json(options.get());
  // With sequences the stored 1 opens as 2; cancelling must not store that either.
  EXPECT_EQ(Run(options.get(), 1,
                R"({"set": "removalMethod", "value": 2},
                   {"choose": "clipOptions", "item": 3},
                   {"type": "destBinName", "text": "Other"},
                   {"press": "cancel"})"),
            54);
  EXPECT_EQ(Json(options.get()), before);
}

TEST_F(TevrinOptions, OkKeepsAFolderItDoesNotChange) {
  QVRef<QVDictInt> options(QVDictCreate(0));
  QVRef<char> folder(QVStringCreate(64, "/Volumes/Media"));
  char* f = folder.get();
  QVDictSetValue(options.get(), &f, kQVTypeString, "destFolder");
  EXPECT_EQ(Run(options.get(), 0, R"({"press": "ok"})"), 0);
  EXPECT_EQ(Text(options.get(), "destFolder"), "/Volumes/Media");
  EXPECT_EQ(Int(options.get(), "clipOptions"), 2);
}

TEST_F(TevrinOptions, NoOptionsIsABadArgument) {
  EXPECT_EQ(PDShowRemovePulldownOptionsDialog(nullptr, nullptr, 0, nullptr), 47);
}

// A change heard while an update relabels the popup (as a host that reports its own relabelling
// would send it) must not start a second update over the half-updated dialog.
struct Reentry {
  static inline const QVControlsSuite* host = nullptr;
  static inline int32_t relabels = 0;
  static inline int32_t nestedRelabels = -1;
  static inline bool nested = false;

  static int32_t SetItemText(QVView* popup, int32_t item, const char* text) {
    ++relabels;
    if (!nested) {
      nested = true;
      const int32_t before = relabels;
      QVRef<QVDictInt> values(QVDictCreate(0));
      const int32_t method = 2;
      QVDictSetValue(values.get(), &method, kQVTypeInt32, gRemovalMethodKey);
      UpdatePulldownOptionsDialog(popup, gRemovalMethodKey, values.get());
      nestedRelabels = relabels - before;
    }
    return host->PopupSetItemText(popup, item, text);
  }
};

TEST_F(TevrinOptions, ChangeDuringAnUpdateIsIgnored) {
  Reentry::host = gControlsLib;
  QVControlsSuite spy = *gControlsLib;
  spy.PopupSetItemText = Reentry::SetItemText;
  gControlsLib = &spy;
  QVRef<QVDictInt> options(QVDictCreate(0));
  const int32_t answer = Run(options.get(), 0, R"({"set": "removalMethod", "value": 2})");
  gControlsLib = Reentry::host;
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(Reentry::nested);
  EXPECT_EQ(Reentry::nestedRelabels, 0);
  // Opening and the method change each relabel items 2 and 3.
  EXPECT_EQ(Reentry::relabels, 4);
  EXPECT_TRUE(Refused().empty());
}

}  // namespace
