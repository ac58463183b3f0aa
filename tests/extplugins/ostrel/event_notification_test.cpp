// The handler of event plug-ins: subscriptions, delivery and its stops, the
// host callback's answers, and activation over the manager's registry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extplugins/ostrel/KVAZarEventNotification.h"
#include "platform/core/kvcore.h"
#include "tests/extplugins/ostrel/ostrel_fixture.h"

namespace {

using kv::objects::Class;
using kv::objects::Object;
using kv::objects::Ref;
using Lines = std::vector<std::string>;

// Each heard event as "name userdata".
Lines gHeard;

// A subscriber that writes "<name> <user data>" for each event and answers
// as told; it may remove its own subscription, or add one, when it hears.
class Subscriber : public Object, public ZAREventNotification {
 public:
  Subscriber(std::string name, int32_t answer) : name_(std::move(name)), answer_(answer) {}
  // Carries the event protocol, but its factory makes nothing; subscribers are built directly with
  // new.
  static const Class& SubscriberClass() {
    static const Class cls({"TestSubscriber",
                            {&ZAREventNotification::ProtocolIdentity()},
                            [](const Class&) -> Object* { return nullptr; }},
                           nullptr);
    return cls;
  }
  const Class* ObjectClass() const override { return &SubscriberClass(); }

  int32_t eventNotificationPlugin(KVAZARPluginManager*,
                                  ZAREventNotificationRegistration*) override {
    return 0;
  }
  // Any one-shot remove or add runs after the event is recorded, then the set answer is returned.
  // Clearing remove_ and add_type_ makes each act happen only once.
  int32_t appEventNotification(KVAZARPluginManager*, ZAREventNotificationRegistration* services,
                               void* userData) override {
    gHeard.push_back(name_ + " " + std::to_string(reinterpret_cast<intptr_t>(userData)));
    if (remove_ != nullptr) {
      EXPECT_EQ(services->removeAppEventNotification(remove_), 0);
      remove_ = nullptr;
    }
    if (add_type_ >= 0) {
      Object* handle = nullptr;
      // The new subscription's user data is null, so it is heard as "a 0". Its handle is not kept.
      services->registerAppEventNotification(this, nullptr, add_type_, &handle);
      add_type_ = -1;
    }
    return answer_;
  }

  // Handle to remove on the next event heard; null for none.
  Object* remove_ = nullptr;
  // Event type to subscribe on the next event heard; -1 for none.
  int32_t add_type_ = -1;

 private:
  std::string name_;
  int32_t answer_;
};

// One subscription of a case: the subscriber's name, its event type (also its
// user data) and its answer.
struct Sub {
  const char* name;
  // Serves as both the event type and the user data, so "a" with type 2 is heard as "a 2".
  int32_t type;
  int32_t answer;
};

class EventHandlerTest : public ostrel_test::OstrelHostTest {
 protected:
  // Each test gets a fresh handler and an empty gHeard. handler_ owns the handler; events_ is the
  // same object seen as the handler type.
  void SetUp() override {
    ostrel_test::OstrelHostTest::SetUp();
    gHeard.clear();
    handler_ = Ref<Object>::Adopt(KVAZarEventNotification::HandlerClass().CreateInstance());
    events_ = dynamic_cast<KVAZarEventNotification*>(handler_.get());
    ASSERT_NE(events_, nullptr);
  }
  void TearDown() override {
    subscribers_.clear();
    handler_ = nullptr;
    ostrel_test::OstrelHostTest::TearDown();
  }
  // The type doubles as the user data through an intptr_t cast. The handle comes back only when
  // asked for.
  Subscriber* Subscribe(const Sub& sub, Object** handle = nullptr) {
    subscribers_.push_back(Ref<Subscriber>::Adopt(new Subscriber(sub.name, sub.answer)));
    Object* id = nullptr;
    EXPECT_EQ(
        events_->registerAppEventNotification(
            subscribers_.back().get(), reinterpret_cast<void*>(intptr_t{sub.type}), sub.type, &id),
        0);
    if (handle != nullptr) *handle = id;
    return subscribers_.back().get();
  }

  Ref<Object> handler_;
  KVAZarEventNotification* events_ = nullptr;
  std::vector<Ref<Subscriber>> subscribers_;
};

// --- delivery -----------------------------------------------------------------

struct DeliveryCase {
  const char* name;
  std::vector<Sub> subscriptions;
  int32_t event;
  Lines heard;
  // True when no matching subscriber answered nonzero.
  bool answer;
};

class EventDelivery : public EventHandlerTest,
                      public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(EventDelivery, ReachesTheMatchingSubscribersInOrderUntilOneAnswersNonzero) {
  const DeliveryCase& c = GetParam();
  for (const Sub& sub : c.subscriptions) Subscribe(sub);
  EXPECT_EQ(events_->eventNotification(c.event), c.answer);
  EXPECT_EQ(gHeard, c.heard);
}

// In "AFirstNonzeroStopsTheSecond", "a" answers 1, so delivery stops before "b" and the result is
// false. A nonzero from a subscriber of another type is never consulted.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventDelivery,
    ::testing::Values(
        DeliveryCase{"NoSubscriber", {}, 0, {}, true},
        DeliveryCase{"OnlyTheMatchingType",
                     {{"a", 0, 0}, {"b", 1, 0}, {"c", 0, 0}},
                     0,
                     {"a 0", "c 0"},
                     true},
        DeliveryCase{"AFirstNonzeroStopsTheSecond", {{"a", 0, 1}, {"b", 0, 0}}, 0, {"a 0"}, false},
        DeliveryCase{
            "ANonzeroOfAnotherTypeChangesNothing", {{"a", 3, 1}, {"b", 2, 0}}, 2, {"b 2"}, true},
        DeliveryCase{
            "TheLastAnsweringNonzero", {{"a", 1, 0}, {"b", 1, 7}}, 1, {"a 1", "b 1"}, false}),
    [](const ::testing::TestParamInfo<DeliveryCase>& info) { return info.param.name; });

// Delivery works from the list as it stood when it began. "a" removing itself and adding a new
// subscription changes neither who hears this event nor the count (2). On the next event the new
// subscription follows "b".
TEST_F(EventHandlerTest, DeliveryGoesByTheSubscriptionsItStartedWith) {
  Object* first = nullptr;
  Subscriber* a = Subscribe({"a", 0, 0}, &first);
  Subscribe({"b", 0, 0});
  a->remove_ = first;  // a ends its own subscription while it is notified
  a->add_type_ = 0;    // and makes a new one, heard from the next delivery on
  EXPECT_TRUE(events_->eventNotification(0));
  EXPECT_EQ(gHeard, (Lines{"a 0", "b 0"}));
  EXPECT_EQ(events_->subscriptionCount(), 2u);
  gHeard.clear();
  EXPECT_TRUE(events_->eventNotification(0));
  EXPECT_EQ(gHeard, (Lines{"b 0", "a 0"}));
}

// --- the host callback ---------------------------------------------------------

struct CallbackCase {
  const char* name;
  int32_t message;
  int32_t kind;
  int32_t will_quit_answer;
  int32_t answer;
  // What the four subscribers hear, in order.
  Lines heard;
};

class EventCallback : public EventHandlerTest,
                      public ::testing::WithParamInterface<CallbackCase> {};

// Types 0, 1, 3 and 2 stand for the start-up, late start-up, will-quit and quit events. The
// wrapper block is how the callback receives the handler.
TEST_P(EventCallback, TurnsHostMessagesIntoEvents) {
  const CallbackCase& c = GetParam();
  Subscribe({"started", 0, 0});
  Subscribe({"late", 1, 0});
  Subscribe({"willquit", 3, c.will_quit_answer});
  Subscribe({"quit", 2, 0});
  void* wrapper = QVWrapObject(events_);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(EventNotificationHostCallback(c.message, c.kind, nullptr, wrapper), c.answer);
  EXPECT_EQ(gHeard, c.heard);
  QVMemoryPtrRelease(wrapper);
}

// (4,12) gives type 0 and (4,74) gives type 1. (4,13) gives type 3, then type 2 unless will-quit
// answers nonzero; either way the callback answers 0. Every other pair is answered 5 with nothing
// delivered.
INSTANTIATE_TEST_SUITE_P(
    Messages, EventCallback,
    ::testing::Values(CallbackCase{"Startup", 4, 12, 0, 0, {"started 0"}},
                      CallbackCase{"LateStartup", 4, 74, 0, 0, {"late 1"}},
                      CallbackCase{"Shutdown", 4, 13, 0, 0, {"willquit 3", "quit 2"}},
                      CallbackCase{"ShutdownRefused", 4, 13, 1, 0, {"willquit 3"}},
                      CallbackCase{"Activation", 4, 77, 0, 5, {}},
                      CallbackCase{"OtherMessage", 5, 12, 0, 5, {}},
                      CallbackCase{"EnableTest", 1, 21, 0, 5, {}}),
    [](const ::testing::TestParamInfo<CallbackCase>& info) { return info.param.name; });

// A second shut-down message delivers nothing, so will-quit is heard only once.
TEST_F(EventHandlerTest, TheQuitEventsAreDeliveredOnce) {
  Subscribe({"willquit", 3, 0});
  void* wrapper = QVWrapObject(events_);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(EventNotificationHostCallback(4, 13, nullptr, wrapper), 0);
  EXPECT_EQ(EventNotificationHostCallback(4, 13, nullptr, wrapper), 0);
  EXPECT_EQ(gHeard, Lines{"willquit 3"});
  QVMemoryPtrRelease(wrapper);
}

// Both a null reference and a wrapper holding null are answered 5.
TEST_F(EventHandlerTest, ACallbackWithoutAHandlerHandlesNothing) {
  EXPECT_EQ(EventNotificationHostCallback(4, 12, nullptr, nullptr), 5);
  void* empty = QVWrapObject(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(EventNotificationHostCallback(4, 13, nullptr, empty), 5);
  QVMemoryPtrRelease(empty);
}

// --- subscriptions -------------------------------------------------------------

TEST_F(EventHandlerTest, RemovingAHandleTwiceAnswersSevenTheSecondTime) {
  Object* handle = nullptr;
  // A count of 2 means the handler holds a reference while subscribed; removing the handle gives
  // it back.
  Subscriber* subscriber = Subscribe({"a", 0, 0}, &handle);
  EXPECT_EQ(subscriber->RetainCount(), 2u);
  EXPECT_EQ(events_->removeAppEventNotification(handle), 0);
  EXPECT_EQ(subscriber->RetainCount(), 1u);
  // Only a live handle removes. A handle already used, the subscriber itself or null each get 7.
  EXPECT_EQ(events_->removeAppEventNotification(handle), 7);
  EXPECT_EQ(events_->removeAppEventNotification(subscriber), 7);
  EXPECT_EQ(events_->removeAppEventNotification(nullptr), 7);
}

// A null handle out-pointer or a null subscriber gets 7, with no subscription kept and no
// reference taken.
TEST_F(EventHandlerTest, ASubscriptionWithoutSubscriberOrHandleIsRefused) {
  const Ref<Subscriber> subscriber = Ref<Subscriber>::Adopt(new Subscriber("a", 0));
  Object* handle = nullptr;
  EXPECT_EQ(events_->registerAppEventNotification(subscriber.get(), nullptr, 0, nullptr), 7);
  EXPECT_EQ(events_->registerAppEventNotification(nullptr, nullptr, 0, &handle), 7);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(events_->subscriptionCount(), 0u);
  EXPECT_EQ(subscriber->RetainCount(), 1u);
}

// Deactivation drops every subscription, bringing each count back to 1.
TEST_F(EventHandlerTest, DeactivationLetsGoOfEverySubscriptionAndDeliversNothing) {
  Subscriber* a = Subscribe({"a", 3, 0});
  Subscriber* b = Subscribe({"b", 2, 0});
  events_->deactivatePlugins(nullptr);
  EXPECT_EQ(events_->subscriptionCount(), 0u);
  EXPECT_EQ(a->RetainCount(), 1u);
  EXPECT_EQ(b->RetainCount(), 1u);
  // No host callback was registered, so no quit was owed to anyone.
  EXPECT_EQ(gHeard, Lines{});
}

// --- activation over the manager ---------------------------------------------------

class EventActivation : public EventHandlerTest {
 protected:
  // A manager searching the user domain's plug-in folder, with the handler's
  // protocols filed and the folder scanned.
  Ref<KVAZARPluginManager> ScannedManager() {
    Ref<KVAZARPluginManager> manager = Ref<KVAZARPluginManager>::Adopt(new KVAZARPluginManager());
    // Registering the protocols files the handler as the registration API, which the scan needs to
    // be in place first.
    manager->addPluginSearchDirectory(UnderRoot(ostrel_test::kUserFolder).c_str());
    events_->registerProtocols(manager.get());
    manager->scanForPlugins();
    return manager;
  }
};

// Recorder's four subscriptions are what leads to the callback being registered. Deactivating
// before quitting sends the quit events then, so the later quit message finds nothing left to
// deliver.
TEST_F(EventActivation, APluginThatSubscribesGetsTheHostCallbackRegisteredUnderCategoryNine) {
  PlaceEventPlugin("Recorder", ostrel_test::kUserFolder);
  Ref<KVAZARPluginManager> manager = ScannedManager();
  EXPECT_EQ(manager->apiForProtocol(&ZAREventNotificationRegistration::ProtocolIdentity()),
            events_);
  events_->activatePlugins(manager.get());
  EXPECT_EQ(events_->pluginCount(), 1u);
  EXPECT_EQ(events_->subscriptionCount(), 4u);
  EXPECT_TRUE(events_->hostCallbackRegistered());
  EXPECT_EQ(kv::host::RegistrationCategory(ostrel_test::kEventCallbackName), 9);
  EXPECT_EQ(PluginLog(), (Lines{"Recorder created", "Recorder subscribed"}));

  // Shut-down reaches the handler before the host's quit message reaches its
  // callback: the quit events go out then, and the callback sends none again.
  kv::core::ClearDebugLog();
  events_->deactivatePlugins(manager.get());
  EXPECT_EQ(PluginLog(), (Lines{"Recorder event 3", "Recorder event 2", "Recorder released"}));
  EXPECT_EQ(events_->pluginCount(), 0u);
  kv::core::ClearDebugLog();
  Quit();
  EXPECT_EQ(PluginLog(), Lines{});
}

// Silent is created but does not subscribe, so no callback is registered. A subscription made
// afterwards therefore hears nothing when the host quits.
TEST_F(EventActivation, WithoutASubscriptionNoHostCallbackIsRegistered) {
  PlaceEventPlugin("Silent", ostrel_test::kUserFolder);
  Ref<KVAZARPluginManager> manager = ScannedManager();
  events_->activatePlugins(manager.get());
  EXPECT_EQ(events_->pluginCount(), 1u);
  EXPECT_EQ(events_->subscriptionCount(), 0u);
  EXPECT_FALSE(events_->hostCallbackRegistered());
  EXPECT_EQ(kv::host::RegistrationCategory(ostrel_test::kEventCallbackName), std::nullopt);
  // A subscription made later hears nothing from the host.
  Subscribe({"late", 2, 0});
  Quit();
  EXPECT_EQ(gHeard, Lines{});
}

// The folder exists but is empty, so no plug-in is created and no callback is registered.
TEST_F(EventActivation, NoRegisteredPluginCreatesNothing) {
  std::filesystem::create_directories(UnderRoot(ostrel_test::kUserFolder));
  Ref<KVAZARPluginManager> manager = ScannedManager();
  events_->activatePlugins(manager.get());
  EXPECT_EQ(events_->pluginCount(), 0u);
  EXPECT_FALSE(events_->hostCallbackRegistered());
}

}  // namespace
