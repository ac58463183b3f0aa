// Alerts and open panels answered by a responder, layouts by name, and the
// strings tables of bundles found by identifier.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/panels/kvpanels.h"
#include "tests/platform/bundles/scratch_dir.h"

namespace {

namespace pn = kv::panels;

class Panels : public ::testing::Test {
 protected:
  void SetUp() override { pn::Reset(); }
  void TearDown() override { pn::Reset(); }
};

pn::Alert Critical() { return pn::Alert{pn::AlertStyle::kCritical, "Title", "Why", {"OK"}}; }

TEST_F(Panels, AnAlertWithoutResponderAnswersItsDefaultButtonAndIsLogged) {
  EXPECT_EQ(pn::RunAlert(Critical()), 1);
  ASSERT_EQ(pn::Log().size(), 1u);
  EXPECT_EQ(pn::Log()[0], "alert critical \"Title\" \"Why\" -> 1");
}

TEST_F(Panels, AnOpenPanelWithoutResponderIsCancelled) {
  pn::OpenPanel panel;
  panel.title = "T";
  panel.message = "M";
  panel.file_types = {"app"};
  EXPECT_FALSE(pn::RunOpenPanel(panel));
  EXPECT_EQ(pn::Log().back(), "open panel \"T\" \"M\" [app] -> cancel");
}

TEST_F(Panels, RespondersAnswerAlertsAndPanels) {
  pn::Responders r;
  r.alert = [](const pn::Alert& a) { return static_cast<int32_t>(a.buttons.size()); };
  r.open_panel = [](const pn::OpenPanel&) { return std::optional<std::string>("/x.app"); };
  pn::SetResponders(r);
  pn::Alert two = Critical();
  two.buttons.push_back("Cancel");
  EXPECT_EQ(pn::RunAlert(two), 2);
  EXPECT_EQ(pn::RunOpenPanel({}), "/x.app");
}

TEST_F(Panels, ALayoutIsBuiltFreshByItsFactoryAtEachLoad) {
  EXPECT_FALSE(pn::LoadNib("Wait"));
  int built = 0;
  pn::RegisterNib("Wait", [&built] {
    ++built;
    auto w = std::make_shared<pn::Window>();
    w->title = "Wait";
    return std::vector<pn::NibObject>{{.window = w, .view = nullptr}};
  });
  const auto first = pn::LoadNib("Wait");
  const auto second = pn::LoadNib("Wait");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(built, 2);
  EXPECT_NE(first->front().window, second->front().window);
  pn::ShowWindow(*first->front().window);
  EXPECT_TRUE(first->front().window->visible);
  EXPECT_EQ(pn::Log().back(), "window \"Wait\" shown");
}

TEST_F(Panels, AShownWindowOfALayoutIsHandedToTheUserWhoFindsItsControlsByName) {
  pn::RegisterNib("Ask", [] {
    auto field = std::make_shared<pn::View>();
    field->kind = pn::View::Kind::kText;
    field->name = "name";
    auto ok = std::make_shared<pn::View>();
    ok->kind = pn::View::Kind::kButton;
    ok->name = "ok";
    ok->action = [field](pn::View& sender) { field->text += "<" + sender.name + ">"; };
    auto inner = std::make_shared<pn::View>();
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
  EXPECT_EQ(pn::Log(), (std::vector<std::string>{"nib Ask loaded", "window \"Ask\" shown",
                                                 "text name = \"reel\"", "button ok pressed"}));
  pn::Window bare;  // no content view: no controls
  EXPECT_EQ(pn::FindControl(bare, "ok"), nullptr);
}

TEST_F(Panels, ALayoutMayLeaveOutEveryObject) {
  pn::RegisterNib("Empty", [] { return std::vector<pn::NibObject>{}; });
  const auto objects = pn::LoadNib("Empty");
  ASSERT_TRUE(objects);
  EXPECT_TRUE(objects->empty());
}

TEST_F(Panels, BundlesAreFoundByExactIdentifier) {
  pn::RegisterBundle("com.example.A", "/b/A.bundle");
  EXPECT_EQ(pn::BundlePathWithIdentifier("com.example.A"), "/b/A.bundle");
  EXPECT_FALSE(pn::BundlePathWithIdentifier("com.example.a"));
  pn::UnregisterBundle("com.example.A");
  EXPECT_FALSE(pn::BundlePathWithIdentifier("com.example.A"));
}

TEST_F(Panels, LocalizedStringsComeFromTheTableThenTheFallback) {
  kv::testing::ScratchDir dir;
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
  kv::testing::ScratchDir dir;
  const std::string bundle = dir.path() + "/B.bundle";
  kv::testing::WriteFile(bundle + "/Contents/Resources/English.lproj/Localizable.json", "{\"k\":");
  EXPECT_EQ(pn::LocalizedString(bundle, "k", "default"), "default");
}

TEST_F(Panels, TheFrameworkCanBeMadeUnavailable) {
  EXPECT_TRUE(pn::PrepareFrameworkForHost());
  pn::SetFrameworkAvailable(false);
  EXPECT_FALSE(pn::PrepareFrameworkForHost());
}

}  // namespace
