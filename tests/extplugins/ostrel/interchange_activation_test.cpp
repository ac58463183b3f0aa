// Data-interchange plug-ins from bundles, as the entry drives the handler: the
// protocols filed, a scan of the test plug-ins' folder, activation, commands
// chosen through the host's menus, deactivation and the handler's release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "extplugins/interface/ZARResults.h"
#include "tests/extplugins/ostrel/interchange_fixture.h"

namespace ostrel_interchange_test {
namespace {

class ActivationTest : public InterchangeTest {
 protected:
  void TearDown() override {
    unsetenv("KV_OSTREL_TRIP_XML");
    // The manager holds the handler too; both go while the host runs.
    manager_ = nullptr;
    InterchangeTest::TearDown();
  }
  // Files the handler's protocols with a new manager that searches one folder
  // of the test plug-ins, scans and activates.
  void Activate(const std::string& folder) {
    manager_ = Ref<KVAZARPluginManager>::Adopt(new KVAZARPluginManager());
    ASSERT_EQ(manager_->addPluginSearchDirectory(
                  (std::string(KV_OSTREL_INTERCHANGE_ROOT) + "/" + folder).c_str()),
              kZARSuccess);
    handler_->registerProtocols(manager_.get());
    ASSERT_EQ(manager_->scanForPlugins(), kZARSuccess);
    handler_->activatePlugins(manager_.get());
  }
  // Items named `name` under the project, as the host lists them.
  std::size_t ItemsNamed(const std::string& name) {
    std::size_t n = 0;
    for (const std::string& line : kv::host::DescribeItems(project_)) {
      if (line.find(name) != std::string::npos) ++n;
    }
    return n;
  }

  Ref<KVAZARPluginManager> manager_;
};

TEST_F(ActivationTest, PluginCommandsGetTheFirstIdsInTheMenusOfTheirLocations) {
  Activate("trip");
  ASSERT_EQ(handler_->plugins().size(), 1u);
  struct Expected {
    int32_t id;
    const char* title;
    const char* group;
    int32_t menu;
  };
  for (const Expected& e :
       {Expected{12000, "Trip Round", "export", 1}, Expected{12001, "Trip Media", "media", 4},
        Expected{12002, "Trip Tools", "tools", 14}}) {
    const auto host = HostCommand(e.id);
    ASSERT_TRUE(host.has_value()) << e.id;
    EXPECT_EQ(host->title, e.title);
    EXPECT_EQ(host->group, e.group);
    EXPECT_EQ(host->menus, std::vector<int32_t>{e.menu});
  }
  EXPECT_EQ(InterchangeIds().size(), 3u);
  // The display the plug-in left open while registering was closed for it.
  EXPECT_FALSE(handler_->progressDisplayOpen());
  EXPECT_EQ(ProgressLines("opened"), 2u);
  EXPECT_EQ(ProgressLines("closed"), 2u);
}

TEST_F(ActivationTest, RunningTheTripCommandSendsANewBinThroughXmlAndBack) {
  Activate("trip");
  const std::string xml = root_ + "/trip.xml";
  ASSERT_EQ(setenv("KV_OSTREL_TRIP_XML", xml.c_str(), 1), 0);
  const std::size_t opened = ProgressLines("opened");

  const kv::host::CommandResult result = kv::host::RunCommand(12000);
  EXPECT_TRUE(result.enabled);
  EXPECT_EQ(result.answer, kQVNoErr);
  // The bin made, and its copy read back from the XML.
  EXPECT_EQ(ItemsNamed("Trip Bin"), 2u);
  const std::string check = "xmllint --noout '" + xml + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);
  EXPECT_NE(kvtest::ReadFile(xml).find("Trip Bin"), std::string::npos);
  // The display the run left open was closed.
  EXPECT_FALSE(handler_->progressDisplayOpen());
  EXPECT_EQ(ProgressLines("opened"), opened + 2);
  EXPECT_EQ(ProgressLines("closed"), opened + 2);
}

TEST_F(ActivationTest, ACommandOfAPluginThatRefusedToBeKeptStillRuns) {
  Activate("dropping");
  EXPECT_TRUE(handler_->plugins().empty());
  // The display it left open was closed all the same.
  EXPECT_FALSE(handler_->progressDisplayOpen());
  EXPECT_EQ(ProgressLines("opened"), 2u);
  EXPECT_EQ(ProgressLines("closed"), 2u);
  const auto host = HostCommand(12000);
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(host->title, "Dropped Command");
  EXPECT_EQ(host->group, "import");
  EXPECT_EQ(host->menus, std::vector<int32_t>{5});
  EXPECT_EQ(kv::host::RunCommand(12000).answer, kQVNoErr);
}

TEST_F(ActivationTest, AfterDeactivationEveryCommandAnswers1) {
  Activate("trip");
  handler_->deactivatePlugins(manager_.get());
  EXPECT_TRUE(handler_->plugins().empty());
  // A browser with a clip selected enables every scope the commands use.
  BringToFront(Front::kShotSelected);
  for (int32_t id : {12000, 12001, 12002}) {
    const kv::host::CommandResult result = kv::host::RunCommand(id);
    EXPECT_TRUE(result.enabled) << id;
    EXPECT_EQ(result.answer, kQVErrGeneral) << id;
  }
  EXPECT_EQ(ItemsNamed("Trip Bin"), 0u);
}

TEST_F(ActivationTest, ShutDownLeavesNoCommandBehind) {
  Activate("trip");
  ASSERT_EQ(kv::host::RunCommand(12000).answer, kQVNoErr);
  handler_->deactivatePlugins(manager_.get());
  manager_ = nullptr;
  handler_ = nullptr;
  EXPECT_TRUE(InterchangeIds().empty());
  for (int32_t id : {12000, 12001, 12002}) {
    EXPECT_EQ(kv::host::RunCommand(id).answer, kQVNotHandled) << id;
  }
}

TEST_F(ActivationTest, ActivationWithoutPluginsOfTheFamilyMakesNoCommand) {
  Activate("trip");
  const Ref<KVAZarDataInterchange> other =
      Ref<KVAZarDataInterchange>::Adopt(new KVAZarDataInterchange());
  const Ref<KVAZARPluginManager> empty = Ref<KVAZARPluginManager>::Adopt(new KVAZARPluginManager());
  other->activatePlugins(empty.get());
  other->activatePlugins(nullptr);
  EXPECT_TRUE(other->plugins().empty());
  EXPECT_TRUE(other->commands().empty());
  EXPECT_EQ(InterchangeIds().size(), 3u);
}

}  // namespace
}  // namespace ostrel_interchange_test
