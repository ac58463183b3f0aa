// Data-interchange plug-ins through the bundle Ostrel as the host loads it:
// start-up finds the round-trip plug-in in the user's plug-in folder,
// activation gives its commands their menus, a command chosen in the host
// sends a new bin through interchange XML and back, and quit takes every
// command away and leaves no host block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/extplugins/ostrel/ostrel_fixture.h"

namespace ostrel_test {
namespace {

class OstrelInterchange : public OstrelHostTest {
 protected:
  void TearDown() override {
    unsetenv("KV_OSTREL_TRIP_XML");
    Quit();
    QVMemoryPtrRelease(project_);
    project_ = nullptr;
    OstrelHostTest::TearDown();
  }
  void PlaceTripPlugin() {
    Place(std::string(KV_OSTREL_INTERCHANGE_ROOT) + "/trip/OstrelTrip.bundle", kUserFolder);
  }
  void OpenProject() {
    ASSERT_EQ(
        kv::host::OpenProject(
            std::string(KV_TEST_DATA) + "/extplugins/interchange/interchange.kvproj", &project_),
        0);
  }
  static std::vector<kv::host::CommandInfo> InterchangeCommands() {
    std::vector<kv::host::CommandInfo> found;
    for (const kv::host::CommandInfo& c : kv::host::Commands()) {
      if (c.id >= 12000 && c.id <= 12099) found.push_back(c);
    }
    return found;
  }
  static std::size_t UiLines(const std::string& prefix, const std::string& word) {
    std::size_t n = 0;
    for (const std::string& line : kv::host::UiLog()) {
      if (line.rfind(prefix, 0) == 0 && line.find(word) != std::string::npos) ++n;
    }
    return n;
  }

  QVDictInt* project_ = nullptr;
};

TEST_F(OstrelInterchange, ActivationPutsThePluginsCommandsInTheMenusOfTheirLocations) {
  PlaceTripPlugin();
  PlaceUserInterfaceLibrary();
  LoadOstrel();
  SendStartup();
  const std::vector<kv::host::CommandInfo> commands = InterchangeCommands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].id, 12000);
  EXPECT_EQ(commands[0].title, "Trip Round");
  EXPECT_EQ(commands[0].group, "export");
  EXPECT_EQ(commands[0].menus, std::vector<int32_t>{1});
  EXPECT_EQ(commands[1].id, 12001);
  EXPECT_EQ(commands[1].group, "media");
  EXPECT_EQ(commands[1].menus, std::vector<int32_t>{4});
  EXPECT_EQ(commands[2].id, 12002);
  EXPECT_EQ(commands[2].group, "tools");
  EXPECT_EQ(commands[2].menus, std::vector<int32_t>{14});
  // The display the plug-in left open while registering was closed.
  EXPECT_EQ(UiLines("progress ", "opened"), UiLines("progress ", "closed"));
}

TEST_F(OstrelInterchange, AChosenCommandSendsANewBinThroughXmlAndBackAndQuitTakesItAway) {
  PlaceTripPlugin();
  PlaceUserInterfaceLibrary();
  LoadOstrel();
  SendStartup();
  OpenProject();
  const std::string xml = root_ + "/trip.xml";
  ASSERT_EQ(setenv("KV_OSTREL_TRIP_XML", xml.c_str(), 1), 0);

  const kv::host::CommandResult result = kv::host::RunCommand(12000);
  EXPECT_TRUE(result.enabled);
  EXPECT_EQ(result.answer, kQVNoErr);
  std::size_t bins = 0;
  for (const std::string& line : kv::host::DescribeItems(project_)) {
    if (line.find("Trip Bin") != std::string::npos) ++bins;
  }
  EXPECT_EQ(bins, 2u);
  const std::string check = "xmllint --noout '" + xml + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);
  EXPECT_GE(UiLines("progress ", "opened"), 2u);
  EXPECT_EQ(UiLines("progress ", "opened"), UiLines("progress ", "closed"));

  QVMemoryPtrRelease(project_);
  project_ = nullptr;
  Quit();
  EXPECT_TRUE(InterchangeCommands().empty());
}

TEST_F(OstrelInterchange, WithoutTheLoaderNoCommandIsMade) {
  PlaceTripPlugin();
  LoadOstrel();
  SendStartup();
  EXPECT_TRUE(InterchangeCommands().empty());
}

}  // namespace
}  // namespace ostrel_test
