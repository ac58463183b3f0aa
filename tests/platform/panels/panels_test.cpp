// Alerts and open panels answered by a responder, layouts by name, and the
// strings tables of bundles found by identifier.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/panels/kvpanels.h"
#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace pn = kv::panels;

// Panels state is process-wide. Resetting before and after each test keeps one test's responders,
// log and settings from reaching another.
class Panels : public ::testing::Test {
 protected:
  void SetUp() override { pn::Reset(); }
  void TearDown() override { pn::Reset(); }
};

// An alert whose only button is "OK".
pn::Alert Critical() { return pn::Alert{pn::AlertStyle::kCritical, "Title", "Why", {"OK"}}; }

TEST_F(Panels, AnAlertWithoutResponderAnswersItsDefaultButtonAndIsLogged) {
  // Without a responder, the alert answers 1, the number of its default button. The log line
  // records the style, title, message and that answer.
  EXPECT_EQ(pn::RunAlert(Critical()), 1);
  ASSERT_EQ(pn::Log().size(), 1u);
  EXPECT_EQ(pn::Log()[0], "alert critical \"Title\" \"Why\" -> 1");
}

TEST_F(Panels, AnOpenPanelWithoutResponderIsCancelled) {
  pn::OpenPanel panel;
  panel.title = "T";
  panel.message = "M";
  panel.file_types = {"app"};
  // Without a responder, the panel returns nullopt and the log shows "cancel". File types are
  // listed in brackets.
  EXPECT_FALSE(pn::RunOpenPanel(panel));
  EXPECT_EQ(pn::Log().back(), "open panel \"T\" \"M\" [app] -> cancel");
}

TEST_F(Panels, RespondersAnswerAlertsAndPanels) {
  kv_test::ScratchFolder dir;
  const std::string app = dir.path() + "/x.app";
  // The Info.plist is written so that x.app exists on disk; the panel only accepts answers that
  // name something present.
  kv::testing::WriteFile(app + "/Contents/Info.plist", "");
  pn::Responders r;
  // Answers the alert's button count, so a two-button alert returning 2 shows that the responder's
  // answer is passed through.
  r.alert = [](const pn::Alert& a) { return static_cast<int32_t>(a.buttons.size()); };
  r.open_panel = [app](const pn::OpenPanel&) { return std::optional<std::string>(app); };
  pn::SetResponders(r);
  pn::Alert two = Critical();
  two.buttons.push_back("Cancel");
  EXPECT_EQ(pn::RunAlert(two), 2);
  // A default-constructed panel still returns the responder's path.
  EXPECT_EQ(pn::RunOpenPanel({}), app);
}

// The platform's open panel lists what is there: an answer naming nothing is refused, the
// responder hears of it, and the panel is cancelled. A file or a folder is there; the empty
// answer of a panel ended with neither OK nor cancel names nothing and stays.
struct OpenAnswerCase {
  // Suffix for the generated test name.
  const char* name;
  const char* answer;  // under the scratch folder; "" the empty answer
  // True when the panel must return the answer; false when it must refuse and cancel.
  bool taken;
};

// Inherits the Panels fixture, so Reset still runs around each parameterized case.
class OpenPanelAnswers : public Panels, public ::testing::WithParamInterface<OpenAnswerCase> {};

TEST_P(OpenPanelAnswers, NameSomethingThatIsThere) {
  const OpenAnswerCase& c = GetParam();
  kv_test::ScratchFolder dir;
  kv::testing::WriteFile(dir.path() + "/A001.tlg", "log");
  std::filesystem::create_directories(dir.path() + "/Telvira.app");
  // The empty answer is kept empty rather than joined onto the scratch folder.
  const std::string answer = *c.answer == '\0' ? "" : dir.path() + "/" + c.answer;
  std::vector<std::string> refused;
  pn::Responders r;
  r.open_panel = [answer](const pn::OpenPanel&) { return std::optional<std::string>(answer); };
  // Records each refusal as the panel title followed by the refused path.
  r.open_panel_refused = [&refused](const pn::OpenPanel& panel, const std::string& path) {
    refused.push_back(panel.title + ": " + path);
  };
  pn::SetResponders(r);
  pn::OpenPanel panel;
  panel.title = "Import";
  panel.message = "Choose";
  const std::optional<std::string> chosen = pn::RunOpenPanel(panel);
  if (c.taken) {
    EXPECT_EQ(chosen, answer);
    EXPECT_TRUE(refused.empty());
    // An accepted answer is logged after "->" in place of "cancel".
    EXPECT_EQ(pn::Log().back(), "open panel \"Import\" \"Choose\" [] -> " + answer);
  } else {
    EXPECT_FALSE(chosen);
    EXPECT_EQ(refused, std::vector<std::string>{"Import: " + answer});
    const std::vector<std::string> lines = {
        "open panel \"Import\" refused " + answer + ": it does not exist",
        "open panel \"Import\" \"Choose\" [] -> cancel"};
    // A refusal adds two log lines, the reason first and then the cancel, so the last two lines
    // are compared.
    EXPECT_EQ(std::vector<std::string>(pn::Log().end() - 2, pn::Log().end()), lines);
  }
}

// "InAMissingFolder" names a file whose parent folder does not exist. "NoChoice" is the empty
// answer, which is taken.
INSTANTIATE_TEST_SUITE_P(Panels, OpenPanelAnswers,
                         ::testing::Values(OpenAnswerCase{"File", "A001.tlg", true},
                                           OpenAnswerCase{"Folder", "Telvira.app", true},
                                           OpenAnswerCase{"NoChoice", "", true},
                                           OpenAnswerCase{"Missing", "A002.tlg", false},
                                           OpenAnswerCase{"InAMissingFolder", "gone/A001.tlg",
                                                          false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a responder for refusals the panel still refuses.
TEST_F(Panels, AMissingFileIsRefusedWithoutARefusalResponder) {
  // No open_panel_refused responder is set, yet the answer naming nothing must still give nullopt.
  pn::Responders r;
  r.open_panel = [](const pn::OpenPanel&) {
    return std::optional<std::string>("/nowhere/at/all.tlg");
  };
  pn::SetResponders(r);
  EXPECT_FALSE(pn::RunOpenPanel({}));
}

TEST_F(Panels, ALayoutIsBuiltFreshByItsFactoryAtEachLoad) {
  // A layout name that was never registered loads as nullopt.
  EXPECT_FALSE(pn::LoadNib("Wait"));
  int built = 0;
  pn::RegisterNib("Wait", [&built] {
    ++built;
    auto w = std::make_shared<pn::Window>();
    w->title = "Wait";
    // The designated initializers for NibObject need C++20.
    return std::vector<pn::NibObject>{{.window = w, .view = nullptr}};
  });
  const auto first = pn::LoadNib("Wait");
  const auto second = pn::LoadNib("Wait");
  ASSERT_TRUE(first && second);
  // The factory runs at every load, so two loads build two separate windows.
  EXPECT_EQ(built, 2);
  EXPECT_NE(first->front().window, second->front().window);
  pn::ShowWindow(*first->front().window);
  // ShowWindow marks the window visible and logs it by title.
  EXPECT_TRUE(first->front().window->visible);
  EXPECT_EQ(pn::Log().back(), "window \"Wait\" shown");
}

TEST_F(Panels, AShownWindowOfALayoutIsHandedToTheUserWhoFindsItsControlsByName) {
  // The window_shown responder runs inside ShowWindow. It types into "name" and presses "ok",
  // whose action appends "<ok>", giving "reel<ok>".
  pn::RegisterNib("Ask", [] {
    auto field = std::make_shared<pn::View>();
    field->kind = pn::View::Kind::kText;
    field->name = "name";
    auto ok = std::make_shared<pn::View>();
    ok->kind = pn::View::Kind::kButton;
    ok->name = "ok";
    // The action captures the field. The pressed button arrives as sender, so sender.name is "ok".
    ok->action = [field](pn::View& sender) { field->text += "<" + sender.name + ">"; };
    auto inner = std::make_shared<pn::View>();
    // FindControl skips the null subview and searches into inner to find "name".
    inner->subviews = {nullptr, field};  // a left-out subview is passed over
    auto content = std::make_shared<pn::View>();
    content->subviews = {inner, ok};
    auto w = std::make_shared<pn::Window>();
    w->title = "Ask";
    w->content_view = content;
    return std::vector<pn::NibObject>{{.window = w, .view = nullptr}};
  });
  std::vector<std::string> shown;
  pn::Responders r;
  r.window_shown = [&shown](pn::Window& w) {
    // LoadNib stamps the window with the layout name it came from.
    shown.push_back(w.nib);
    pn::EnterText(*pn::FindControl(w, "name"), "reel");
    pn::Press(*pn::FindControl(w, "ok"));
  };
  pn::SetResponders(r);
  const auto objects = pn::LoadNib("Ask");
  ASSERT_TRUE(objects);
  pn::Window& w = *objects->front().window;
  EXPECT_EQ(w.nib, "Ask");
  EXPECT_EQ(pn::FindControl(w, "cancel"), nullptr);
  pn::ShowWindow(w);
  EXPECT_EQ(shown, std::vector<std::string>{"Ask"});
  EXPECT_EQ(pn::FindControl(w, "name")->text, "reel<ok>");
  // The log is exactly: load, show, typed text, press. The change the action makes to the text
  // adds no line.
  EXPECT_EQ(pn::Log(), (std::vector<std::string>{"nib Ask loaded", "window \"Ask\" shown",
                                                 "text name = \"reel\"", "button ok pressed"}));
  pn::Window bare;  // no content view: no controls
  // A window with no content view has no controls to find.
  EXPECT_EQ(pn::FindControl(bare, "ok"), nullptr);
}

// A factory returning no objects still loads as an engaged, empty vector, unlike an unregistered
// name.
TEST_F(Panels, ALayoutMayLeaveOutEveryObject) {
  pn::RegisterNib("Empty", [] { return std::vector<pn::NibObject>{}; });
  const auto objects = pn::LoadNib("Empty");
  ASSERT_TRUE(objects);
  EXPECT_TRUE(objects->empty());
}

TEST_F(Panels, BundlesAreFoundByExactIdentifier) {
  pn::RegisterBundle("com.example.A", "/b/A.bundle");
  EXPECT_EQ(pn::BundlePathWithIdentifier("com.example.A"), "/b/A.bundle");
  // Lookup is by exact, case-sensitive identifier.
  EXPECT_FALSE(pn::BundlePathWithIdentifier("com.example.a"));
  // After unregistering, the identifier no longer resolves.
  pn::UnregisterBundle("com.example.A");
  EXPECT_FALSE(pn::BundlePathWithIdentifier("com.example.A"));
}

// English is used until SetLanguage changes it. A value that is not a string, as with kNumber, a
// missing key, and a missing bundle each give the fallback argument.
TEST_F(Panels, LocalizedStringsComeFromTheTableThenTheFallback) {
  kv_test::ScratchFolder dir;
  const std::string bundle = dir.path() + "/B.bundle";
  kv::testing::WriteFile(bundle + "/Contents/Resources/English.lproj/Localizable.json",
                         R"({"kHello": "Hello", "kNumber": 3})");
  kv::testing::WriteFile(bundle + "/Contents/Resources/French.lproj/Localizable.json",
                         R"({"kHello": "Bonjour"})");
  EXPECT_EQ(pn::LocalizedString(bundle, "kHello", "x"), "Hello");
  EXPECT_EQ(pn::LocalizedString(bundle, "kNumber", "fallback"), "fallback");
  EXPECT_EQ(pn::LocalizedString(bundle, "kMissing", "kMissing"), "kMissing");
  pn::SetLanguage("French");
  EXPECT_EQ(pn::LocalizedString(bundle, "kHello", "x"), "Bonjour");
  EXPECT_EQ(pn::LocalizedString(dir.path() + "/none", "kHello", "d"), "d");
}

TEST_F(Panels, AMalformedStringsTableCountsAsMissing) {
  kv_test::ScratchFolder dir;
  const std::string bundle = dir.path() + "/B.bundle";
  // A truncated JSON table is treated as no table, so the fallback is returned.
  kv::testing::WriteFile(bundle + "/Contents/Resources/English.lproj/Localizable.json", "{\"k\":");
  EXPECT_EQ(pn::LocalizedString(bundle, "k", "default"), "default");
}

TEST_F(Panels, TheFrameworkCanBeMadeUnavailable) {
  // The framework is available until SetFrameworkAvailable(false) is called.
  EXPECT_TRUE(pn::PrepareFrameworkForHost());
  pn::SetFrameworkAvailable(false);
  EXPECT_FALSE(pn::PrepareFrameworkForHost());
}

}  // namespace

namespace {

// Builds a named button view that runs action when pressed.
std::shared_ptr<pn::View> Button(const std::string& name, std::function<void(pn::View&)> action) {
  auto b = std::make_shared<pn::View>();
  b->kind = pn::View::Kind::kButton;
  b->name = name;
  b->action = std::move(action);
  return b;
}

// In this modal window, "ok" stops the run with 1 and "cancel" with 0. No default button is set.
std::shared_ptr<pn::Window> ModalWindow() {
  auto content = std::make_shared<pn::View>();
  content->subviews = {Button("ok", [](pn::View&) { pn::StopModalWithCode(1); }),
                       Button("cancel", [](pn::View&) { pn::StopModalWithCode(0); })};
  auto w = std::make_shared<pn::Window>();
  w->title = "Options";
  w->content_view = content;
  return w;
}

// A modal run ends with the code the first stop gives; without one the
// default button ends it, and without that it is aborted.
TEST_F(Panels, AModalRunAnswersItsStopCode) {
  std::shared_ptr<pn::Window> w = ModalWindow();
  pn::Responders r;
  r.window_shown = [](pn::Window& shown) {
    // Cancel is pressed first, so the run answers 0. The later press of "ok" does not change the
    // result.
    pn::Press(*pn::FindControl(shown, "cancel"));
    pn::Press(*pn::FindControl(shown, "ok"));
  };
  pn::SetResponders(r);
  EXPECT_EQ(pn::RunModalForWindow(*w), 0);
  // Clearing the responders means nothing presses a button, so only the default button can end the
  // run.
  pn::SetResponders({});
  w->default_button = "ok";
  EXPECT_EQ(pn::RunModalForWindow(*w), 1);
  w->default_button.clear();
  // With neither a stop nor a default button, the run answers kModalAborted.
  EXPECT_EQ(pn::RunModalForWindow(*w), pn::kModalAborted);
  // No run in progress: a stop changes nothing.
  pn::StopModalWithCode(7);
  // The stop outside any run added no log line, so the last line is still the aborted run's.
  EXPECT_EQ(pn::Log().back(), "modal window \"Options\" stopped with -1001");
}

TEST_F(Panels, ASavePanelShowsItsAccessoryFirstAndGivesTheRequiredEnding) {
  std::vector<std::string> order;
  pn::Responders r;
  // Records the accessory's layout name and view name when the accessory is shown.
  r.accessory_shown = [&order](const std::string& nib, pn::View& view) {
    order.push_back("accessory " + nib + " " + view.name);
  };
  r.save_panel = [&order](const pn::SavePanel& p) {
    order.push_back("panel " + p.title);
    return std::optional<std::string>("/out/dump");
  };
  pn::SetResponders(r);
  pn::SavePanel panel;
  panel.title = "Save";
  panel.required_type = "xml";
  panel.accessory = std::make_shared<pn::View>();
  panel.accessory->name = "presets";
  panel.accessory_nib = "Presets";
  // The accessory is shown before the panel. The required type "xml" is added as ".xml" to an
  // answer that lacks it.
  EXPECT_EQ(pn::RunSavePanel(panel), "/out/dump.xml");
  EXPECT_EQ(order, (std::vector<std::string>{"accessory Presets presets", "panel Save"}));
  // SetResponders is called again so the changed save_panel responder takes effect. An answer
  // already ending in ".xml" comes back unchanged.
  r.save_panel = [](const pn::SavePanel&) { return std::optional<std::string>("/out/a.xml"); };
  pn::SetResponders(r);
  EXPECT_EQ(pn::RunSavePanel(panel), "/out/a.xml");
}

TEST_F(Panels, CheckboxesAndPopupsTellTheirTargetWhatTheUserChose) {
  std::vector<std::string> heard;
  pn::View box;
  box.kind = pn::View::Kind::kCheckbox;
  box.name = "box";
  box.action = [&heard](pn::View& v) { heard.push_back("box " + std::to_string(v.state)); };
  pn::View popup;
  popup.kind = pn::View::Kind::kPopup;
  popup.name = "letters";
  popup.items = {"A", "B"};
  popup.action = [&heard](pn::View& v) { heard.push_back("popup " + std::to_string(v.selected)); };
  // SetState and ChooseItem store the value, call the view's action with it, and log the change.
  pn::SetState(box, 1);
  pn::ChooseItem(popup, 1);
  EXPECT_EQ(heard, (std::vector<std::string>{"box 1", "popup 1"}));
  // The popup choice 1 is logged as "B", the second item, so item numbers start at 0.
  EXPECT_EQ(pn::Log(), (std::vector<std::string>{"checkbox box = 1", "popup letters = 1 \"B\""}));
}

// The text field class places the insertion point where the click lands, inside the text, and
// the field takes the window's keys from the one that had them; a class of the bundle's answers
// clicks its own way.
TEST_F(Panels, AClickInATextFieldMakesItTheFirstResponderAtThePointClicked) {
  // A plain view serves as the window root here. other is a copy of name, so it also holds
  // "Harbour", which is 7 characters long.
  auto window = std::make_shared<pn::View>();
  auto name = std::make_shared<pn::View>();
  name->kind = pn::View::Kind::kText;
  name->name = "name";
  name->text = "Harbour";
  auto other = std::make_shared<pn::View>(*name);
  other->name = "other";
  window->subviews = {name, other};
  // Clicking at 3 makes name the first responder with an empty selection placed at 3.
  pn::Click(window, *name, 3);
  EXPECT_EQ(pn::FirstResponder(window), name.get());
  EXPECT_EQ(name->selection.location, 3);
  EXPECT_EQ(name->selection.length, 0);
  // A click at 99 is clamped to the text length, 7, and name gives up being first responder.
  pn::Click(window, *other, 99);
  EXPECT_EQ(pn::FirstResponder(window), other.get());
  EXPECT_FALSE(name->first_responder);
  EXPECT_EQ(other->selection.location, 7);
  other->enabled = false;
  // A click on a disabled field is ignored, so the selection stays at 7.
  pn::Click(window, *other, 1);
  EXPECT_EQ(other->selection.location, 7);
  pn::View outside;
  // A view outside the window's tree cannot become first responder, and the current one stays.
  EXPECT_FALSE(pn::MakeFirstResponder(window, outside));
  EXPECT_EQ(pn::FirstResponder(window), other.get());
  int clicks = 0;
  // A mouse_down handler replaces the default click handling: it counts the click and the first
  // responder is not changed.
  name->mouse_down = [&clicks](const std::shared_ptr<pn::View>&, pn::View&, int32_t) { ++clicks; };
  pn::Click(window, *name, 0);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(pn::FirstResponder(window), other.get());
}

TEST_F(Panels, PanelsAnswerIsZarWindowOnlyWhenTold) {
  // The flag is false after Reset, true once set, and false again after the next Reset.
  EXPECT_FALSE(pn::PanelsAnswerIsZarWindow());
  pn::SetPanelsAnswerIsZarWindow(true);
  EXPECT_EQ(pn::PanelsAnswerIsZarWindow(), true);
  pn::Reset();
  EXPECT_FALSE(pn::PanelsAnswerIsZarWindow());
}

}  // namespace
