// The data-interchange handler on a started host: a small project (a bin
// "Footage" with the clips "Shot A" and "Shot B", a sequence "Cut") open, the
// Ostrel code of this binary given a plug-in file object, a handler of its own
// and plug-ins the test makes itself. Every test ends with no live host block.
#ifndef KAVANTA_TESTS_EXTPLUGINS_OSTREL_INTERCHANGE_FIXTURE_H
#define KAVANTA_TESTS_EXTPLUGINS_OSTREL_INTERCHANGE_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "extplugins/interface/KVAZARPluginManager.h"
#include "extplugins/interface/ZARDataInterchange.h"
#include "extplugins/ostrel/KVAZarDataInterchange.h"
#include "extplugins/ostrel/ostrel_private.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/kvhost.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace ostrel_interchange_test {

using kv::objects::Object;
using kv::objects::Ref;

// A data-interchange plug-in whose answers the test decides.
class ProbePlugin : public Object, public ZARDataInterchange {
 public:
  static const kv::objects::Class& ProbeClass() {
    static const kv::objects::Class cls(
        {"ProbePlugin", {&ZARDataInterchange::ProtocolIdentity()}, nullptr}, nullptr);
    return cls;
  }
  static Ref<ProbePlugin> Make() { return Ref<ProbePlugin>::Adopt(new ProbePlugin()); }
  // Instances alive, so that a test sees when the last reference went.
  static int& Live() {
    static int live = 0;
    return live;
  }

  const kv::objects::Class* ObjectClass() const override { return &ProbeClass(); }
  int32_t dataInterchangePlugin(KVAZARPluginManager* manager,
                                ZARDataInterchangeRegistration* services) override {
    return onRegister ? onRegister(manager, services) : 0;
  }
  int32_t executeCommand(KVAZARPluginManager* manager, ZARDataInterchangeServices* services,
                         ZARHostElementProtocol* defaultElement, void* userData) override {
    ++executions;
    lastManager = manager;
    lastServices = services;
    lastDefaultElement = defaultElement;
    lastUserData = userData;
    return onExecute ? onExecute(services) : answer;
  }

  std::function<int32_t(KVAZARPluginManager*, ZARDataInterchangeRegistration*)> onRegister;
  std::function<int32_t(ZARDataInterchangeServices*)> onExecute;
  int32_t answer = 0;
  int executions = 0;
  KVAZARPluginManager* lastManager = nullptr;
  ZARDataInterchangeServices* lastServices = nullptr;
  ZARHostElementProtocol* lastDefaultElement = nullptr;
  void* lastUserData = nullptr;

 protected:
  ProbePlugin() { ++Live(); }
  ~ProbePlugin() override { --Live(); }
};

// What the front window shows.
enum class Front {
  kNone,
  kProjectBrowser,  // a browser of the project, nothing selected
  kBinBrowser,      // a browser of the bin "Footage", nothing selected
  kShotSelected,    // a browser with "Shot A" selected
  kTwoSelected,     // a browser with "Shot A" and "Shot B" selected
  kBinSelected,     // a browser of the project with the bin selected
  kClipViewer,      // "Shot B"
  kSequenceViewer,  // "Cut"
  kTimeline         // "Cut"
};
class InterchangeTest : public kvtest::HostTest {
 protected:
  void SetUp() override {
    kvtest::HostTest::SetUp();
    if (HasFatalFailure()) return;
    const kv::host::BundleReport report = kv::host::LoadBundle(KV_OSTREL_FILE_BUNDLE);
    ASSERT_EQ(report.failed_stage, "") << report.code;
    gFile = kv::host::PluginFileOf("org.kavanta.test.ostrelinterchange");
    ASSERT_NE(gFile, nullptr);
    ASSERT_EQ(
        kv::host::OpenProject(
            std::string(KV_TEST_DATA) + "/extplugins/interchange/interchange.kvproj", &project_),
        0);
    handler_ = Ref<KVAZarDataInterchange>::Adopt(new KVAZarDataInterchange());
  }
  void TearDown() override {
    // The handler's commands leave the menus while the host still runs.
    handler_ = nullptr;
    kv::host::ClearSelection();
    for (QVDictInt* item : held_) QVMemoryPtrRelease(item);
    held_.clear();
    QVMemoryPtrRelease(project_);
    project_ = nullptr;
    gFile = nullptr;
    kvtest::HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }

  // The named item of the project (kept until the test ends).
  QVDictInt* Item(const std::string& name) {
    QVDictInt* item = kv::host::FindItemByName(project_, name);
    EXPECT_NE(item, nullptr) << name;
    if (item != nullptr) held_.push_back(item);
    return item;
  }

  // Brings what `front` names to the front.
  void BringToFront(Front front) {
    switch (front) {
      case Front::kNone:
        kv::host::ClearSelection();
        return;
      case Front::kProjectBrowser:
        ASSERT_EQ(kv::host::SelectItem(project_, nullptr), 0);
        return;
      case Front::kBinBrowser:
        ASSERT_EQ(kv::host::SelectItem(Item("Footage"), nullptr), 0);
        return;
      case Front::kShotSelected:
        ASSERT_EQ(kv::host::SelectItem(project_, Item("Shot A")), 0);
        return;
      case Front::kTwoSelected:
        ASSERT_EQ(kv::host::SelectItems(project_, {Item("Shot A"), Item("Shot B")}), 0);
        return;
      case Front::kBinSelected:
        ASSERT_EQ(kv::host::SelectItem(project_, Item("Footage")), 0);
        return;
      case Front::kClipViewer:
        ASSERT_EQ(kv::host::ShowInViewer(Item("Shot B")), 0);
        return;
      case Front::kSequenceViewer:
        ASSERT_EQ(kv::host::ShowInViewer(Item("Cut")), 0);
        return;
      case Front::kTimeline:
        ASSERT_EQ(kv::host::SelectItem(project_, Item("Cut")), 0);
        return;
    }
  }

  // Registers a command of `plugin` with the handler: the answer and the
  // command (null unless the answer is 0).
  struct Registered {
    int32_t answer;
    KVAZarDIMenuCommand* command;
  };
  Registered Register(Object* plugin, const char* title, int32_t location = kZARMenuImport,
                      int32_t scope = kZARScopeAlways, void* userData = nullptr) {
    Object* handle = nullptr;
    const int32_t answer = handler_->registerDataInterchangeCommand(plugin, userData, title,
                                                                    location, scope, 0, &handle);
    return {answer, dynamic_cast<KVAZarDIMenuCommand*>(handle)};
  }

  // The host's menu command of that id, if any.
  static std::optional<kv::host::CommandInfo> HostCommand(int32_t id) {
    for (const kv::host::CommandInfo& c : kv::host::Commands()) {
      if (c.id == id) return c;
    }
    return std::nullopt;
  }
  // Ids of the host's commands in the data-interchange range.
  static std::vector<int32_t> InterchangeIds() {
    std::vector<int32_t> ids;
    for (const kv::host::CommandInfo& c : kv::host::Commands()) {
      if (c.id >= kFirstDataInterchangeCommandID && c.id <= kLastDataInterchangeCommandID) {
        ids.push_back(c.id);
      }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Lines the host's progress windows logged that contain `word` ("opened", "closed").
  static std::size_t ProgressLines(const std::string& word) {
    std::size_t n = 0;
    for (const std::string& line : kv::host::UiLog()) {
      if (line.rfind("progress ", 0) == 0 && line.find(word) != std::string::npos) ++n;
    }
    return n;
  }

  QVDictInt* project_ = nullptr;
  std::vector<QVDictInt*> held_;
  Ref<KVAZarDataInterchange> handler_;
};

}  // namespace ostrel_interchange_test

#endif  // KAVANTA_TESTS_EXTPLUGINS_OSTREL_INTERCHANGE_FIXTURE_H
