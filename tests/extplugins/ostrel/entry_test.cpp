// The entry's internals: its answers to the host's messages, the registrar's
// order and shut-down, wrapped objects and the path of a host folder
// specification.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extplugins/ostrel/KVAZarDataInterchange.h"
#include "extplugins/ostrel/KVAZarEventNotification.h"
#include "extplugins/ostrel/ostrel_private.h"
#include "host/QVFiles.h"
#include "platform/core/kvcore.h"
#include "tests/extplugins/ostrel/ostrel_fixture.h"
#include "tests/support/case_names.h"

namespace {

using kv::objects::Class;
using kv::objects::Object;
using kv::objects::Ref;
using Lines = std::vector<std::string>;

// --- the command callback ---------------------------------------------------

struct EntryCase {
  // Host message number and its kind.
  int32_t message;
  int32_t kind;
  // The entry's expected return for that pair.
  int32_t answer;
};

class OstrelEntryAnswers : public ::testing::TestWithParam<EntryCase> {};

// Each pair is tried with a null and a non-null reference, so the answer must not depend on the
// reference.
TEST_P(OstrelEntryAnswers, WhateverTheReference) {
  const EntryCase& c = GetParam();
  int dummy = 0;
  for (void* reference : {static_cast<void*>(nullptr), static_cast<void*>(&dummy)}) {
    EXPECT_EQ(ExternalPluginSupportEntry(c.message, c.kind, nullptr, reference), c.answer)
        << "(" << c.message << "," << c.kind << ")";
  }
}

// Of these pairs only (1,21) and (4,74) are answered 0; every other pair, including (0,0), gets 5.
INSTANTIATE_TEST_SUITE_P(Messages, OstrelEntryAnswers,
                         ::testing::Values(EntryCase{1, 21, 0}, EntryCase{1, 20, 5},
                                           EntryCase{1, 22, 5}, EntryCase{4, 74, 0},
                                           EntryCase{4, 17, 5}, EntryCase{5, 1, 5},
                                           EntryCase{7, 40, 5}, EntryCase{0, 0, 5}),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.message, info.param.kind);
                         });

// --- the registrar ----------------------------------------------------------

Lines gCalls;

// Logs each step under its class's name, with " nil" added when the manager is null. The
// destructor logs the release, so release order shows in the same list.
class RecordingHandler : public Object, public KVAPluginTypeHandler {
 public:
  explicit RecordingHandler(const Class* cls) : class_(cls) {}
  const Class* ObjectClass() const override { return class_; }
  void registerProtocols(KVAZARPluginManager* m) override { Record("registerProtocols", m); }
  void activatePlugins(KVAZARPluginManager* m) override { Record("activatePlugins", m); }
  void deactivatePlugins(KVAZARPluginManager* m) override { Record("deactivatePlugins", m); }

 protected:
  // Protected so the object ends only through its reference count.
  ~RecordingHandler() override { gCalls.push_back(class_->Name() + " released"); }

 private:
  void Record(const char* step, KVAZARPluginManager* m) {
    gCalls.push_back(class_->Name() + " " + step + (m != nullptr ? "" : " nil"));
  }
  const Class* class_;
};

Object* MakeRecordingHandler(const Class& cls) { return new RecordingHandler(&cls); }

// Classes are function statics so they outlive every handler made from them. Stranger lacks the
// handler protocol, so it is kept but skipped by the fan-out. Unmakeable's factory returns null,
// so registering it fails.
const Class& HandlerClassNamed(const char* name) {
  static const Class first(
      {"First", {&KVAPluginTypeHandler::ProtocolIdentity()}, MakeRecordingHandler}, nullptr);
  static const Class second(
      {"Second", {&KVAPluginTypeHandler::ProtocolIdentity()}, MakeRecordingHandler}, nullptr);
  // Made, kept, but not a handler: the fan-out passes it by.
  static const Class stranger({"Stranger", {}, MakeRecordingHandler}, nullptr);
  static const Class unmakeable({"Unmakeable",
                                 {&KVAPluginTypeHandler::ProtocolIdentity()},
                                 [](const Class&) -> Object* { return nullptr; }},
                                nullptr);
  const std::string n = name;
  // Any name other than the first three gives Unmakeable.
  return n == "First" ? first : n == "Second" ? second : n == "Stranger" ? stranger : unmakeable;
}

// A registrar of its own (the shared one's class makes it), released by the test.
Ref<KVAPluginTypeRegistrar> NewRegistrar() {
  // Made from the shared registrar's class, so the test gets a separate registrar. Adopting takes
  // the one reference, so dropping it releases the registrar.
  Object* made = KVAPluginTypeRegistrar::sharedRegistrar()->ObjectClass()->CreateInstance();
  auto* registrar = dynamic_cast<KVAPluginTypeRegistrar*>(made);
  EXPECT_NE(registrar, nullptr);
  return Ref<KVAPluginTypeRegistrar>::Adopt(registrar);
}

// Registering Second, Stranger, First and Unmakeable leaves three handlers. Each step reaches
// Second then First, skipping Stranger. Releasing the registrar releases all three in registration
// order.
TEST(OstrelRegistrar, FansEveryStepOutToItsHandlersInRegistrationOrder) {
  gCalls.clear();
  Ref<KVAPluginTypeRegistrar> registrar = NewRegistrar();
  ASSERT_TRUE(registrar);
  EXPECT_NE(registrar->registerHandlerByClass(HandlerClassNamed("Second")), nullptr);
  EXPECT_NE(registrar->registerHandlerByClass(HandlerClassNamed("Stranger")), nullptr);
  EXPECT_NE(registrar->registerHandlerByClass(HandlerClassNamed("First")), nullptr);
  EXPECT_EQ(registrar->registerHandlerByClass(HandlerClassNamed("Unmakeable")), nullptr);
  EXPECT_EQ(registrar->handlers().size(), 3u);

  Ref<KVAZARPluginManager> manager = Ref<KVAZARPluginManager>::Adopt(new KVAZARPluginManager());
  registrar->registerProtocols(manager.get());
  registrar->activatePlugins(manager.get());
  // A null manager is passed on as is, so each handler logs " nil".
  registrar->deactivatePlugins(nullptr);
  registrar = nullptr;
  EXPECT_EQ(gCalls, (Lines{"Second registerProtocols", "First registerProtocols",
                           "Second activatePlugins", "First activatePlugins",
                           "Second deactivatePlugins nil", "First deactivatePlugins nil",
                           "Second released", "Stranger released", "First released"}));
}

// The shared registrar is as the bundle's load left it: the event handler first and the
// data-interchange handler second, and the event handler accessor returns that first entry.
TEST(OstrelRegistrar, HoldsTheEventHandlerThenTheDataInterchangeHandlerFromLoad) {
  std::vector<std::string> names;
  for (const Ref<Object>& handler : KVAPluginTypeRegistrar::sharedRegistrar()->handlers()) {
    names.push_back(handler->ObjectClass()->Name());
  }
  EXPECT_EQ(names, (Lines{"KVAZarEventNotification", "KVAZarDataInterchange"}));
  EXPECT_EQ(EventNotificationHandler(),
            KVAPluginTypeRegistrar::sharedRegistrar()->handlers()[0].get());
}

// --- start-up and shut-down in this binary --------------------------------------

class OstrelLifecycle : public ostrel_test::OstrelHostTest {
 protected:
  // Shutdown-style tests drop the shared registrar, so the load's two registrations are redone
  // before the fixture's own teardown.
  void TearDown() override {
    // What loading the bundle does again, so that later tests find the
    // registrar as a fresh load leaves it.
    KVAPluginTypeRegistrar::releaseShared();
    RegisterEventNotificationHandler();
    RegisterDataInterchangeHandler();
    ostrel_test::OstrelHostTest::TearDown();
  }
};

// Shared references keep the manager and handlers alive after shutdown so their counts can be
// read. A count of 1 on the manager means shutdown dropped its own reference. The handlers fall to
// 1 only once the manager goes, which shows the manager held them.
TEST_F(OstrelLifecycle, ShutdownReleasesTheRegistrarTheManagerAndTheHandlersAndClearsTheirStatics) {
  EXPECT_EQ(InitExternalPluginManager(), 0);
  KVAZARPluginManager* manager = KVAPluginTypeRegistrar::pluginManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->apiForProtocol(&ZAREventNotificationRegistration::ProtocolIdentity()),
            EventNotificationHandler());
  Ref<KVAZARPluginManager> kept = Ref<KVAZARPluginManager>::Share(manager);
  const Ref<Object> eventHandler = Ref<Object>::Share(EventNotificationHandler());
  const Ref<Object> interchangeHandler = Ref<Object>::Share(RegisteredDataInterchangeHandler());
  ASSERT_TRUE(eventHandler);
  ASSERT_TRUE(interchangeHandler);

  EXPECT_EQ(ShutdownExternalPluginManager(), 0);
  EXPECT_EQ(EventNotificationHandler(), nullptr);
  EXPECT_EQ(RegisteredDataInterchangeHandler(), nullptr);
  EXPECT_EQ(kept->RetainCount(), 1u);
  // The manager filed the handlers as API objects; with it they go.
  kept = nullptr;
  EXPECT_EQ(eventHandler->RetainCount(), 1u);
  EXPECT_EQ(interchangeHandler->RetainCount(), 1u);
  // The next use makes a new, empty registrar and manager.
  EXPECT_TRUE(KVAPluginTypeRegistrar::sharedRegistrar()->handlers().empty());
  EXPECT_TRUE(KVAPluginTypeRegistrar::pluginManager()->PluginSearchDirectories().empty());
}

// Only the user and local folders are made, so the system lookup fails and ends the list. Paths
// are compared after weakly_canonical, since the manager may hold another spelling of the same
// folder.
TEST_F(OstrelLifecycle, StartupSearchesTheBuiltInFolderThenTheDomainsThatHaveTheFolder) {
  std::filesystem::create_directories(UnderRoot(ostrel_test::kUserFolder));
  std::filesystem::create_directories(UnderRoot(ostrel_test::kLocalFolder));
  EXPECT_EQ(InitExternalPluginManager(), 0);
  const auto canonical = [this](const char* folder) {
    return std::filesystem::weakly_canonical(UnderRoot(folder)).string();
  };
  std::vector<std::string> folders;
  for (const std::string& f : KVAPluginTypeRegistrar::pluginManager()->PluginSearchDirectories()) {
    folders.push_back(std::filesystem::weakly_canonical(f).string());
  }
  EXPECT_EQ(folders,
            (Lines{canonical(ostrel_test::kBuiltInFolder), canonical(ostrel_test::kUserFolder),
                   canonical(ostrel_test::kLocalFolder)}));
  EXPECT_EQ(ShutdownExternalPluginManager(), 0);
}

// Activation without the loader still returns 0. First, registered only afterwards, then gets no
// deactivation at shutdown, only its release. The frameworks folder is never created.
TEST_F(OstrelLifecycle, ActivationWithoutTheLoaderLeavesShutdownWithoutDeactivation) {
  EXPECT_EQ(InitExternalPluginManager(), 0);
  EXPECT_EQ(ActivateExternalPlugins(), 0);
  gCalls.clear();
  KVAPluginTypeRegistrar::sharedRegistrar()->registerHandlerByClass(HandlerClassNamed("First"));
  EXPECT_EQ(ShutdownExternalPluginManager(), 0);
  EXPECT_EQ(gCalls, Lines{"First released"});
  EXPECT_FALSE(std::filesystem::exists(UnderRoot(ostrel_test::kFrameworksFolder)));
}

// First is registered before activation, so it gets both steps with the real manager (no " nil")
// and then its release.
TEST_F(OstrelLifecycle, ActivationWithTheLoaderReachesEveryHandlerAndShutdownDeactivatesThem) {
  PlaceUserInterfaceLibrary();
  EXPECT_EQ(InitExternalPluginManager(), 0);
  gCalls.clear();
  KVAPluginTypeRegistrar::sharedRegistrar()->registerHandlerByClass(HandlerClassNamed("First"));
  EXPECT_EQ(ActivateExternalPlugins(), 0);
  EXPECT_EQ(ShutdownExternalPluginManager(), 0);
  EXPECT_EQ(gCalls, (Lines{"First activatePlugins", "First deactivatePlugins", "First released"}));
}

// --- wrapped objects and paths ----------------------------------------------------

class Plain : public Object {};

using OstrelWrap = ostrel_test::OstrelHostTest;

// The block's first pointer slot holds the object, and wrapping adds a reference (1 to 2).
// Releasing the block removes that reference again.
TEST_F(OstrelWrap, AWrappedObjectIsHeldUntilItsBlockGoes) {
  const Ref<Object> object = Ref<Object>::Adopt(new Plain());
  void* block = QVWrapObject(object.get());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(*static_cast<Object**>(block), object.get());
  EXPECT_EQ(object->RetainCount(), 2u);
  QVMemoryPtrRelease(block);
  EXPECT_EQ(object->RetainCount(), 1u);
}

// Failing the first allocation means the block is never made. Resetting to 0 stops further
// failures, and the count stays 1, so no reference was taken for the missing block.
TEST_F(OstrelWrap, NoBlockLeavesTheObjectUnretained) {
  const Ref<Object> object = Ref<Object>::Adopt(new Plain());
  kv::core::FailAllocationAt(1);
  EXPECT_EQ(QVWrapObject(object.get()), nullptr);
  kv::core::FailAllocationAt(0);
  EXPECT_EQ(object->RetainCount(), 1u);
}

using OstrelPaths = ostrel_test::OstrelHostTest;

// Domain 3 is the system domain here: the spec it finds turns into the system folder's path.
TEST_F(OstrelPaths, AFolderSpecificationGivesItsPath) {
  std::filesystem::create_directories(UnderRoot(ostrel_test::kSystemFolder));
  QVFileSpec spec{};
  ASSERT_EQ(QVFolderFindInDomain3(ostrel_test::kPluginFolderName, &spec), 0);
  const std::optional<std::string> path = CopyPathFromFSSpec(spec);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(std::filesystem::weakly_canonical(*path),
            std::filesystem::weakly_canonical(UnderRoot(ostrel_test::kSystemFolder)));
}

// A zeroed spec and one naming a volume and directory the host does not know both give no path.
TEST_F(OstrelPaths, ASpecificationOfNothingGivesNone) {
  QVFileSpec zeroed{};
  EXPECT_EQ(CopyPathFromFSSpec(zeroed), std::nullopt);
  QVFileSpec unknown{};
  unknown.platform.volume = 77;
  unknown.platform.directory = 12345;
  EXPECT_EQ(CopyPathFromFSSpec(unknown), std::nullopt);
}

}  // namespace
