// Data-interchange menu commands: their ids, their places in the host's
// menus, what the host's refusals leave behind, the enabled state by data
// scope, the run, and what is left once the plug-ins or the handler are gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extplugins/interface/ZARResults.h"
#include "tests/extplugins/ostrel/interchange_fixture.h"
#include "tests/support/case_names.h"

namespace ostrel_interchange_test {
namespace {

// ---------------------------------------------------------------------------
// Menus and ids.

struct PlaceCase {
  // A location code passed at registration, the host menu its command must appear in, and the
  // command group.
  int32_t location;
  int32_t menu;
  const char* group;
};

class CommandPlaceTest : public InterchangeTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(CommandPlaceTest, LocationChoosesHostMenuAndGroup) {
  // A fresh fixture per case means the handler has no commands yet, so the first registration
  // takes id 12000.
  const PlaceCase& c = GetParam();
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  const Registered r = Register(plugin.get(), "Send Out", c.location);
  ASSERT_EQ(r.answer, kZARSuccess);
  ASSERT_NE(r.command, nullptr);
  EXPECT_EQ(r.command->commandID(), 12000);
  const auto host = HostCommand(12000);
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(host->title, "Send Out");
  // Both the group and the menu follow from the location alone.
  EXPECT_EQ(host->group, c.group);
  EXPECT_EQ(host->menus, std::vector<int32_t>{c.menu});
}

// Locations 4 and 5 share the group "file" but land in different menus, 6 and 0. Case names join
// location and menu.
INSTANTIATE_TEST_SUITE_P(Locations, CommandPlaceTest,
                         ::testing::Values(PlaceCase{1, 5, "import"}, PlaceCase{2, 1, "export"},
                                           PlaceCase{4, 6, "file"}, PlaceCase{5, 0, "file"},
                                           PlaceCase{6, 10, "output"}, PlaceCase{7, 4, "media"},
                                           // Every other location: the tools menu.
                                           PlaceCase{0, 14, "tools"}, PlaceCase{3, 14, "tools"},
                                           PlaceCase{8, 14, "tools"}, PlaceCase{-1, 14, "tools"}),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.location, info.param.menu);
                         });

TEST_F(InterchangeTest, RegistrationsTakeIdsFrom12000AndTheHundredAndFirstIsRefused) {
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  // The 100 registrations take 12000 to 12099 in order, one after another.
  for (int32_t i = 0; i < 100; ++i) {
    const Registered r = Register(plugin.get(), ("Command " + std::to_string(i)).c_str());
    ASSERT_EQ(r.answer, kZARSuccess) << i;
    EXPECT_EQ(r.command->commandID(), 12000 + i);
  }
  // With no free id left in the range, the 101st is refused with kZARWrongType and the handler
  // still holds 100 commands.
  EXPECT_EQ(Register(plugin.get(), "One too many").answer, kZARWrongType);
  EXPECT_EQ(handler_->commands().size(), 100u);
  // InterchangeIds reads the host's command list, so the host also has exactly one entry for each
  // id.
  const std::vector<int32_t> ids = InterchangeIds();
  ASSERT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids.front(), 12000);
  EXPECT_EQ(ids.back(), 12099);
}

TEST_F(InterchangeTest, ACommandTakesTheLowestFreeIdAndKeepsTheArraySorted) {
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  // A local array instead of the handler's list: initWithCommandData puts each new command into
  // the array it is given.
  KVAZarDICommandArray commands;
  for (const char* title : {"A", "B", "C", "D"}) {
    // Location 1 and scope 0; the four commands take 12000 to 12003 in order.
    ASSERT_TRUE(KVAZarDIMenuCommand::initWithCommandData(plugin.get(), handler_.get(), &commands,
                                                         title, nullptr, 1, 0, 0));
  }
  // Letting go of 12001 and 12002 frees their ids and their menu entries.
  commands.erase(commands.begin() + 1, commands.begin() + 3);
  // Erasing drops the array's references to 12001 and 12002, and with them their host entries go.
  EXPECT_EQ(InterchangeIds(), (std::vector<int32_t>{12000, 12003}));

  // The new command takes the lowest free id, 12001, and not 12002 or 12004.
  const Ref<KVAZarDIMenuCommand> gap = KVAZarDIMenuCommand::initWithCommandData(
      plugin.get(), handler_.get(), &commands, "E", nullptr, 1, 0, 0);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->commandID(), 12001);
  std::vector<int32_t> order;
  // The command went in between 12000 and 12003, not at the end.
  for (const auto& c : commands) order.push_back(c->commandID());
  EXPECT_EQ(order, (std::vector<int32_t>{12000, 12001, 12003}));
  // The host's entry for the reused id carries the new title.
  EXPECT_EQ(HostCommand(12001)->title, "E");
}

TEST_F(InterchangeTest, RegistrationWithoutPluginTitleOrHandleAnswers7) {
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  Object* handle = nullptr;
  // Each of the three missing arguments (plug-in, title, handle pointer) answers
  // kZARMissingArgument on its own.
  EXPECT_EQ(handler_->registerDataInterchangeCommand(nullptr, nullptr, "T", 1, 0, 0, &handle),
            kZARMissingArgument);
  EXPECT_EQ(
      handler_->registerDataInterchangeCommand(plugin.get(), nullptr, nullptr, 1, 0, 0, &handle),
      kZARMissingArgument);
  EXPECT_EQ(handler_->registerDataInterchangeCommand(plugin.get(), nullptr, "T", 1, 0, 0, nullptr),
            kZARMissingArgument);
  // No refused call wrote the handle, and no host command was made.
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(InterchangeIds().empty());
  // A count of 1 is the test's own Ref: no refused registration kept the plug-in.
  EXPECT_EQ(plugin->RetainCount(), 1u);
}

TEST_F(InterchangeTest, RemovingACommandIsRefused) {
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  const Registered r = Register(plugin.get(), "Stays");
  // Removal is not offered: it answers kZARWrongType and the command keeps id 12000 in the menus.
  EXPECT_EQ(handler_->removeDataInterchangeCommand(r.command), kZARWrongType);
  EXPECT_EQ(InterchangeIds(), std::vector<int32_t>{12000});
}

// A host call refusing the command: no menu entry is left pointing at the
// freed command, the plug-in is not kept, and the next registration works.
struct RefusalCase {
  // The host call to refuse during registration and the code it is made to return.
  const char* call;
  int32_t code;
};

class HostRefusalTest : public InterchangeTest,
                        public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HostRefusalTest, RefusedCommandLeavesNoMenuEntry) {
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  kv::host::InjectFailure(GetParam().call, GetParam().code);
  EXPECT_EQ(Register(plugin.get(), "Refused").answer, kZARWrongType);
  kv::host::ClearInjections();
  EXPECT_TRUE(InterchangeIds().empty());
  EXPECT_TRUE(handler_->commands().empty());
  // The command that failed gave its plug-in reference back.
  EXPECT_EQ(plugin->RetainCount(), 1u);

  // With the injection cleared, 12000 is free again and a registration there runs its plug-in
  // once.
  const Registered again = Register(plugin.get(), "Accepted");
  ASSERT_EQ(again.answer, kZARSuccess);
  EXPECT_EQ(again.command->commandID(), 12000);
  EXPECT_EQ(kv::host::RunCommand(12000).answer, kQVNoErr);
  EXPECT_EQ(plugin->executions, 1);
}

// Case names join the call and its code.
INSTANTIATE_TEST_SUITE_P(HostCalls, HostRefusalTest,
                         ::testing::Values(RefusalCase{"QVMenuInsertCommand", kQVErrBadArgument},
                                           RefusalCase{"QVMenuAddCommandNamed", kQVErrGeneral},
                                           // The title's host string cannot be made.
                                           RefusalCase{"QVStringCreate", 0}),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.call, info.param.code);
                         });

// A host command callback that does nothing and answers kQVNoErr, for an id the handler did not
// define.
int32_t ForeignCommand(int32_t, int32_t, QVDictInt*, void*) { return kQVNoErr; }

TEST_F(InterchangeTest, AnIdDefinedByOtherCodeIsNeitherTakenOverNorRemoved) {
  // 12000 is defined by other code before any registration, so the handler's first id is taken.
  ASSERT_EQ(QVMenuAddCommandNamed(12000, "Foreign", 0, gFile, 1, "tools", ForeignCommand, nullptr),
            kQVNoErr);
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  // The handler refuses rather than taking over 12000 or moving to 12001.
  EXPECT_EQ(Register(plugin.get(), "Mine").answer, kZARWrongType);
  const auto foreign = HostCommand(12000);
  ASSERT_TRUE(foreign.has_value());
  EXPECT_EQ(foreign->title, "Foreign");
  // The foreign command is left as it was, with no menu put on it by the handler.
  EXPECT_TRUE(foreign->menus.empty());
  EXPECT_TRUE(handler_->commands().empty());
  // The id is still there for its own code to remove, and removing it leaves the host with no
  // extra command at TearDown.
  EXPECT_EQ(QVMenuRemoveCommand(12000), kQVNoErr);
}

// ---------------------------------------------------------------------------
// Enabled state.

struct ScopeCase {
  // The scope given at registration, what is brought to the front, and whether the host then shows
  // the command enabled.
  int32_t scope;
  Front front;
  bool enabled;
};

class ScopeTest : public InterchangeTest, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(ScopeTest, ScopeDecidesEnabledState) {
  const ScopeCase& c = GetParam();
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  ASSERT_EQ(Register(plugin.get(), "Scoped", kZARMenuExport, c.scope).answer, kZARSuccess);
  BringToFront(c.front);
  ASSERT_FALSE(HasFatalFailure());
  // RunCommand reports the enabled state and runs the command only when enabled, so executions are
  // 1 or 0.
  const kv::host::CommandResult result = kv::host::RunCommand(12000);
  EXPECT_EQ(result.enabled, c.enabled);
  EXPECT_EQ(plugin->executions, c.enabled ? 1 : 0);
}

// Scope 1 wants a browser in front: a timeline or viewer disables it. Scope 2 wants more than a
// browser: a project browser with nothing selected disables it, a selection enables it. Case names
// join scope and front.
INSTANTIATE_TEST_SUITE_P(
    Scopes, ScopeTest,
    ::testing::Values(
        // 0: always.
        ScopeCase{0, Front::kNone, true}, ScopeCase{0, Front::kTimeline, true},
        // 1: the front window has an owner (a browser).
        ScopeCase{1, Front::kNone, false}, ScopeCase{1, Front::kProjectBrowser, true},
        ScopeCase{1, Front::kShotSelected, true}, ScopeCase{1, Front::kTimeline, false},
        ScopeCase{1, Front::kSequenceViewer, false},
        // 2 and 3: a viewer or timeline in front, or a browser with something selected.
        ScopeCase{2, Front::kNone, false}, ScopeCase{2, Front::kProjectBrowser, false},
        ScopeCase{2, Front::kShotSelected, true}, ScopeCase{2, Front::kClipViewer, true},
        ScopeCase{2, Front::kSequenceViewer, true}, ScopeCase{2, Front::kTimeline, true},
        ScopeCase{3, Front::kProjectBrowser, false}, ScopeCase{3, Front::kTimeline, true},
        // Any other scope: never.
        ScopeCase{4, Front::kShotSelected, false}, ScopeCase{-1, Front::kTimeline, false}),
    [](const auto& info) { return kv_test::FieldsName(info.param.scope, info.param.front); });

TEST_F(InterchangeTest, EnableTestWithoutADictionaryAnswersOutOfMemory) {
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  const Registered r = Register(plugin.get(), "Scoped", kZARMenuExport, kZARScopeFrontOwner);
  ASSERT_EQ(r.answer, kZARSuccess);
  // The enable test for a scope other than always needs a host dictionary; with QVDictCreate
  // refused the callback answers kQVErrMemory instead of an enabled state.
  kv::host::InjectFailure("QVDictCreate", 0);
  // The callback is called directly, with the command as its last argument.
  EXPECT_EQ(MenuCommandHostCallback(kQVMsgMenuClass, kQVMsgMenuEnable, nullptr, r.command),
            kQVErrMemory);
}

// ---------------------------------------------------------------------------
// Running.

TEST_F(InterchangeTest, RunningACommandCallsItsPluginWithTheServicesAndItsUserData) {
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  int marker = 0;
  ASSERT_EQ(Register(plugin.get(), "Run", kZARMenuImport, kZARScopeAlways, &marker).answer,
            kZARSuccess);
  const kv::host::CommandResult result = kv::host::RunCommand(12000);
  EXPECT_TRUE(result.enabled);
  EXPECT_EQ(result.answer, kQVNoErr);
  EXPECT_EQ(plugin->executions, 1);
  EXPECT_EQ(plugin->lastUserData, &marker);
  // The services the plug-in receives are the handler itself.
  EXPECT_EQ(plugin->lastServices, static_cast<ZARDataInterchangeServices*>(handler_.get()));
  // Nothing was brought to the front, so the plug-in gets no default element.
  EXPECT_EQ(plugin->lastDefaultElement, nullptr);
  // The manager passed is the registrar's shared one, not one the test made.
  EXPECT_EQ(plugin->lastManager, KVAPluginTypeRegistrar::pluginManager());
}

// The plug-in's answer from executeCommand and the answer the host then reports.
struct AnswerCase {
  int32_t plugin;
  int32_t host;
};

class RunAnswerTest : public InterchangeTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(RunAnswerTest, PluginAnswerReachesTheHostAsSuccessOrFailure) {
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  plugin->answer = GetParam().plugin;
  ASSERT_EQ(Register(plugin.get(), "Run").answer, kZARSuccess);
  EXPECT_EQ(kv::host::RunCommand(12000).answer, GetParam().host);
}

// Only 0 becomes the host's 0; every other answer, kZARCancelled and negatives included, becomes
// 1.
INSTANTIATE_TEST_SUITE_P(Answers, RunAnswerTest,
                         ::testing::Values(AnswerCase{0, 0}, AnswerCase{1, 1}, AnswerCase{7, 1},
                                           AnswerCase{kZARCancelled, 1}, AnswerCase{-1, 1}),
                         [](const auto& info) { return kv_test::FieldName(info.param.plugin); });

TEST_F(InterchangeTest, AProgressDisplayARunLeavesOpenIsClosed) {
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  // The plug-in opens a display and returns without closing it.
  plugin->onExecute = [](ZARDataInterchangeServices* services) {
    return services->openHostProgressDisplay(10, "Caption", "Working");
  };
  ASSERT_EQ(Register(plugin.get(), "Run").answer, kZARSuccess);
  // The open's kZARSuccess is the run's answer, so the host gets success.
  EXPECT_EQ(kv::host::RunCommand(12000).answer, kQVNoErr);
  EXPECT_FALSE(handler_->progressDisplayOpen());
  // Two windows from the one open, and both closed by the handler once the run ended.
  EXPECT_EQ(ProgressLines("opened"), 2u);
  EXPECT_EQ(ProgressLines("closed"), 2u);
}

TEST_F(InterchangeTest, MenuCallbackAnswers5ToOtherMessagesAndWithoutCommand) {
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  const Registered r = Register(plugin.get(), "Run");
  ASSERT_EQ(r.answer, kZARSuccess);
  // A null command is not handled even for a message that is otherwise served.
  EXPECT_EQ(MenuCommandHostCallback(kQVMsgMenuClass, kQVMsgMenuEnable, nullptr, nullptr),
            kQVNotHandled);
  EXPECT_EQ(MenuCommandHostCallback(kQVMsgRunClass, kQVMsgRun, nullptr, nullptr), kQVNotHandled);
  // Menu setup, start-up and run class with message 2 are not handled either, and none of these
  // calls runs the plug-in.
  EXPECT_EQ(MenuCommandHostCallback(kQVMsgMenuClass, kQVMsgMenuSetupBegin, nullptr, r.command),
            kQVNotHandled);
  EXPECT_EQ(MenuCommandHostCallback(kQVMsgStartupClass, kQVMsgStartup, nullptr, r.command),
            kQVNotHandled);
  EXPECT_EQ(MenuCommandHostCallback(kQVMsgRunClass, 2, nullptr, r.command), kQVNotHandled);
  EXPECT_EQ(plugin->executions, 0);
}

// ---------------------------------------------------------------------------
// After the plug-ins or the handler are gone.

TEST_F(InterchangeTest, DisconnectedCommandsStayInTheMenusAndAnswer1) {
  Ref<ProbePlugin> plugin = ProbePlugin::Make();
  ASSERT_EQ(Register(plugin.get(), "First").answer, kZARSuccess);
  ASSERT_EQ(Register(plugin.get(), "Second", kZARMenuExport).answer, kZARSuccess);
  ProbePlugin* seen = plugin.get();
  // 3 references: the test's Ref plus one for each registered command.
  EXPECT_EQ(seen->RetainCount(), 3u);
  // Deactivating with a null manager drops the commands' references to the plug-in.
  handler_->deactivatePlugins(nullptr);
  EXPECT_EQ(seen->RetainCount(), 1u);
  // Live reaching 0 shows nothing else kept the plug-in.
  plugin = nullptr;
  EXPECT_EQ(ProbePlugin::Live(), 0);

  // The commands themselves stay in the menus after deactivation.
  EXPECT_EQ(InterchangeIds(), (std::vector<int32_t>{12000, 12001}));
  for (int32_t id : {12000, 12001}) {
    // They still show enabled, but with no plug-in to run each answers kQVErrGeneral.
    const kv::host::CommandResult result = kv::host::RunCommand(id);
    EXPECT_TRUE(result.enabled);
    EXPECT_EQ(result.answer, kQVErrGeneral) << id;
  }
}

TEST_F(InterchangeTest, ReleasingTheHandlerTakesEveryCommandOutOfTheMenus) {
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  ASSERT_EQ(Register(plugin.get(), "First").answer, kZARSuccess);
  ASSERT_EQ(Register(plugin.get(), "Second").answer, kZARSuccess);
  handler_->deactivatePlugins(nullptr);
  // Releasing the handler after deactivation takes every command out of the host's menus.
  handler_ = nullptr;
  EXPECT_TRUE(InterchangeIds().empty());
  // Choosing what was a command reaches nothing of the freed objects.
  const kv::host::CommandResult result = kv::host::RunCommand(12000);
  EXPECT_FALSE(result.enabled);
  EXPECT_EQ(result.answer, kQVNotHandled);
  EXPECT_EQ(plugin->executions, 0);
  EXPECT_EQ(plugin->RetainCount(), 1u);
}

TEST_F(InterchangeTest, AHandlerReleasedWhileItsCommandRunsGoesWhenTheRunEnds) {
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  // Inside the run the plug-in drops the fixture's only reference to the handler and leaves a
  // display open.
  plugin->onExecute = [this](ZARDataInterchangeServices* services) {
    services->openHostProgressDisplay(2, "Caption", "Text");
    handler_ = nullptr;
    return 0;
  };
  ASSERT_EQ(Register(plugin.get(), "Shuts down").answer, kZARSuccess);
  // The run still finishes with success; only after it do the handler's commands leave the menus.
  EXPECT_EQ(kv::host::RunCommand(12000).answer, kQVNoErr);
  EXPECT_TRUE(InterchangeIds().empty());
  // Both windows of the open display were closed as the handler went.
  EXPECT_EQ(ProgressLines("closed"), 2u);
  // The handler's release also gave back its commands' references to the plug-in.
  EXPECT_EQ(plugin->RetainCount(), 1u);
}

}  // namespace
}  // namespace ostrel_interchange_test
