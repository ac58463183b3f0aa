// Descriptors, handlers and sends of the in-process event manager, on the
// virtual clock: no test sleeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/events/kvevents.h"

namespace {

namespace ev = kv::events;
using ev::FourCC;

// Resets the event manager before and after each test, so handlers, processes, the clock, the logs
// and modifiers do not carry between tests.
class EventManager : public ::testing::Test {
 protected:
  void SetUp() override { ev::Reset(); }
  void TearDown() override { ev::Reset(); }

  // A running peer answering every event with `answer`.
  ev::Descriptor RunPeer(ev::Answer answer) {
    // Installs a peer whose callback records each event and its send mode and answers with
    // `answer`. It then starts the peer and returns its process descriptor; the start is assumed
    // to succeed.
    ev::InstallApplication("/apps/Peer.app", "org.example.peer",
                           [answer, this](const ev::Event& e, int32_t mode) {
                             received.push_back(e);
                             modes.push_back(mode);
                             return answer;
                           },
                           {});
    return ev::ProcessDescriptor(*ev::StartApplication("/apps/Peer.app"));
  }

  std::vector<ev::Event> received;
  std::vector<int32_t> modes;
};

// The descriptor holds the string's bytes without a terminator, so "<xml/>" is 6 bytes.
ev::Descriptor Text(const std::string& s) {
  ev::Descriptor d;
  d.type = FourCC("TEXT");
  d.data.assign(s.begin(), s.end());
  return d;
}

TEST(EventParameters, KeepTheOrderTheyWerePutAndReplaceInPlace) {
  ev::Event e;
  // Putting an existing key again replaces its value but keeps its first position.
  e.Put(FourCC("bbbb"), Text("1"));
  e.Put(FourCC("aaaa"), Text("2"));
  e.Put(FourCC("bbbb"), Text("3"));
  ASSERT_EQ(e.params.size(), 2u);
  EXPECT_EQ(e.params[0].first, FourCC("bbbb"));
  EXPECT_EQ(e.params[1].first, FourCC("aaaa"));
  EXPECT_EQ(e.Get(FourCC("bbbb"))->data, std::vector<uint8_t>{'3'});
  EXPECT_EQ(e.Get(FourCC("cccc")), nullptr);
}

TEST(EventParameters, FourCharacterCodesReadAsWritten) {
  // The first character goes in the highest byte, so "Tvlk" is 0x54766c6b.
  EXPECT_EQ(FourCC("Tvlk"), 0x54766c6bu);
  EXPECT_EQ(ev::FourCCText(FourCC("psn ")), "psn ");
}

// The descriptor holds 8 bytes and converts back to the same pair of numbers.
TEST(ProcessDescriptors, HoldHighThenLowWordAndRoundTrip) {
  const ev::Descriptor d = ev::ProcessDescriptor({7, 42});
  EXPECT_EQ(d.type, FourCC("psn "));
  ASSERT_EQ(d.data.size(), 8u);
  EXPECT_EQ(ev::ProcessOf(d), (ev::ProcessSerialNumber{7, 42}));
  ev::Descriptor short_one = d;
  short_one.data.pop_back();
  // One byte short, the descriptor no longer yields a process.
  EXPECT_FALSE(ev::ProcessOf(short_one));
}

int32_t gHandlerCalls = 0;
intptr_t gHandlerRefcon = -1;
// Records the call count and the refcon it was given, so tests can check both after a dispatch.
int32_t CountingHandler(const ev::Event*, ev::Event*, intptr_t refcon) {
  ++gHandlerCalls;
  gHandlerRefcon = refcon;
  return 0;
}

TEST_F(EventManager, DispatchesToTheHandlerOfClassAndIdentifierOnly) {
  gHandlerCalls = 0;
  ASSERT_EQ(ev::InstallEventHandler(FourCC("Tvlk"), FourCC("Sync"), CountingHandler, 9, false), 0);
  const ev::Event sync = ev::MakeEvent(FourCC("Tvlk"), FourCC("Sync"), {});
  const ev::Event other = ev::MakeEvent(FourCC("Tvlk"), FourCC("RecF"), {});
  EXPECT_EQ(ev::DispatchToHost(sync, nullptr), 0);
  // Same class, different identifier: no handler answers.
  EXPECT_EQ(ev::DispatchToHost(other, nullptr), ev::kErrAEEventNotHandled);
  EXPECT_EQ(gHandlerCalls, 1);
  // The refcon given at install reaches the handler unchanged.
  EXPECT_EQ(gHandlerRefcon, 9);
}

TEST_F(EventManager, AnInjectedInstallFailureStrikesTheNthInstallOnly) {
  // Only the second install fails, with the given code, and it leaves no handler behind.
  ev::FailInstallAt(2, -108);
  EXPECT_EQ(ev::InstallEventHandler(1, 1, CountingHandler, 0, false), 0);
  EXPECT_EQ(ev::InstallEventHandler(1, 2, CountingHandler, 0, false), -108);
  EXPECT_EQ(ev::InstallEventHandler(1, 3, CountingHandler, 0, false), 0);
  EXPECT_TRUE(ev::InstalledHandler(1, 1));
  EXPECT_FALSE(ev::InstalledHandler(1, 2));
}

TEST_F(EventManager, ARemovedHandlerNoLongerAnswersAndOthersStay) {
  gHandlerCalls = 0;
  ASSERT_EQ(ev::InstallEventHandler(FourCC("PELL"), FourCC("SDdC"), CountingHandler, 0, false), 0);
  ASSERT_EQ(ev::InstallEventHandler(FourCC("PELL"), FourCC("othr"), CountingHandler, 0, false), 0);
  EXPECT_EQ(ev::RemoveEventHandler(FourCC("PELL"), FourCC("SDdC")), 0);
  // A second removal finds nothing to remove.
  EXPECT_EQ(ev::RemoveEventHandler(FourCC("PELL"), FourCC("SDdC")), ev::kErrAEHandlerNotFound);
  EXPECT_EQ(ev::DispatchToHost(ev::MakeEvent(FourCC("PELL"), FourCC("SDdC"), {}), nullptr),
            ev::kErrAEEventNotHandled);
  // The other handler of the same class still answers.
  EXPECT_EQ(ev::DispatchToHost(ev::MakeEvent(FourCC("PELL"), FourCC("othr"), {}), nullptr), 0);
  EXPECT_EQ(gHandlerCalls, 1);
}

TEST_F(EventManager, ASendToTheHostItselfGoesThroughItsHandlers) {
  gHandlerCalls = 0;
  ev::InstallEventHandler(FourCC("Tvlk"), FourCC("ImTl"), CountingHandler, 0, false);
  const ev::Event e =
      ev::MakeEvent(FourCC("Tvlk"), FourCC("ImTl"), ev::ProcessDescriptor(ev::CurrentProcess()));
  // A send to the current process is dispatched through the host's own installed handlers.
  EXPECT_EQ(ev::Send(e, 0x21), 0);
  EXPECT_EQ(gHandlerCalls, 1);
}

TEST_F(EventManager, PlainSendsReachThePeerWithTheirModeAndAreRecorded) {
  const ev::Descriptor peer = RunPeer({});
  ev::Event e = ev::MakeEvent(FourCC("Tvlk"), FourCC("Dadl"), peer);
  e.Put(FourCC("ExpD"), Text("<xml/>"));
  EXPECT_EQ(ev::Send(e, 0x21), 0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(modes[0], 0x21);
  EXPECT_EQ(received[0].Get(FourCC("ExpD"))->data.size(), 6u);
  ASSERT_EQ(ev::SentEvents().size(), 1u);
  EXPECT_EQ(ev::SentEvents()[0].mode, 0x21);
  // A plain send does not move the clock.
  EXPECT_EQ(ev::Ticks(), 0u);
}

TEST_F(EventManager, ReturnIdentifiersAreFreshPerEvent) {
  EXPECT_NE(ev::MakeEvent(1, 1, {}).return_id, ev::MakeEvent(1, 1, {}).return_id);
}

TEST_F(EventManager, ASendToNoRunningProcessFails) {
  // No process {0, 99} is running, so both kinds of send fail.
  const ev::Event e = ev::MakeEvent(FourCC("Tvlk"), FourCC("ping"), ev::ProcessDescriptor({0, 99}));
  EXPECT_EQ(ev::Send(e, 0x21), ev::kProcNotFound);
  EXPECT_EQ(ev::SendAndWait(e, 0x23, 480, nullptr, nullptr), ev::kProcNotFound);
}

// The state is static so the plain-function `Proc` can reach it. Each call records the tick, asks
// to sleep `sleep` ticks and returns true (cancel) on call number `cancel_at`; 0 never cancels.
struct IdleRecord {
  static inline std::vector<uint64_t> calls;
  static inline int32_t sleep = 5;
  static inline int cancel_at = 0;
  static bool Proc(const ev::Event*, int32_t* sleep_ticks) {
    calls.push_back(ev::Ticks());
    *sleep_ticks = sleep;
    return cancel_at != 0 && static_cast<int>(calls.size()) == cancel_at;
  }
  static void Reset(int32_t s, int cancel) {
    calls.clear();
    sleep = s;
    cancel_at = cancel;
  }
};

// With the reply due at tick 12 and a sleep of 5, the idle procedure runs at ticks 0, 5 and 10.
// The wake due at 15 is cut short by the reply at 12.
TEST_F(EventManager, AWaitingSendIdlesUntilTheLateReplyArrives) {
  ev::Answer late;
  late.reply_after = 12;
  late.reply.emplace_back(FourCC("pngR"), Text("x"));
  const ev::Descriptor peer = RunPeer(late);
  IdleRecord::Reset(5, 0);
  ev::Event reply;
  ASSERT_EQ(ev::SendAndWait(ev::MakeEvent(FourCC("Tvlk"), FourCC("ping"), peer), 0x23, 480,
                            IdleRecord::Proc, &reply),
            0);
  EXPECT_EQ(IdleRecord::calls, (std::vector<uint64_t>{0, 5, 10}));
  EXPECT_EQ(ev::Ticks(), 12u);
  // Recorded at the tick it was made; the reply logged when it came.
  EXPECT_EQ(ev::SentEvents().back().tick, 0u);
  EXPECT_EQ(ev::Log().back(), "reply at 12: pngR");
  ASSERT_NE(reply.Get(FourCC("pngR")), nullptr);
  EXPECT_EQ(modes[0], 0x23);
}

TEST_F(EventManager, AnImmediateReplyNeverCallsTheIdleProcedure) {
  const ev::Descriptor peer = RunPeer({});
  IdleRecord::Reset(5, 0);
  // No idle procedure call is made when the reply comes at once.
  EXPECT_EQ(ev::SendAndWait(ev::MakeEvent(1, 2, peer), 0x23, 480, IdleRecord::Proc, nullptr), 0);
  EXPECT_TRUE(IdleRecord::calls.empty());
}

// The peer never replies, so the wait runs to the timeout of 480 ticks and the timeout is recorded
// as the send's result.
TEST_F(EventManager, AWaitingSendTimesOutAtItsTimeOutTick) {
  ev::Answer never;
  never.never_reply = true;
  const ev::Descriptor peer = RunPeer(never);
  IdleRecord::Reset(7, 0);
  EXPECT_EQ(ev::SendAndWait(ev::MakeEvent(1, 2, peer), 0x23, 480, IdleRecord::Proc, nullptr),
            ev::kErrAETimeout);
  EXPECT_EQ(ev::Ticks(), 480u);
  EXPECT_EQ(ev::SentEvents().back().result, ev::kErrAETimeout);
}

// A reply due at 481 lies past the timeout of 480, so the clock stops at 480 with a timeout. A
// null idle procedure is allowed.
TEST_F(EventManager, AReplyLaterThanTheTimeOutIsATimeOut) {
  ev::Answer late;
  late.reply_after = 481;
  const ev::Descriptor peer = RunPeer(late);
  EXPECT_EQ(ev::SendAndWait(ev::MakeEvent(1, 2, peer), 0x23, 480, nullptr, nullptr),
            ev::kErrAETimeout);
  EXPECT_EQ(ev::Ticks(), 480u);
}

// The idle procedure cancels on its third call, at tick 10, which ends the wait with -128 and
// leaves the clock there.
TEST_F(EventManager, AnIdleProcedureThatCancelsEndsTheWait) {
  ev::Answer never;
  never.never_reply = true;
  const ev::Descriptor peer = RunPeer(never);
  IdleRecord::Reset(5, 3);
  EXPECT_EQ(ev::SendAndWait(ev::MakeEvent(1, 2, peer), 0x23, 480, IdleRecord::Proc, nullptr), -128);
  EXPECT_EQ(ev::Ticks(), 10u);
}

// The peer's send result is returned at once by both kinds of send, without waiting.
TEST_F(EventManager, ARefusedSendAnswersThePeersError) {
  ev::Answer refuse;
  refuse.send_result = ev::kConnectionInvalid;
  const ev::Descriptor peer = RunPeer(refuse);
  EXPECT_EQ(ev::Send(ev::MakeEvent(1, 2, peer), 0x21), ev::kConnectionInvalid);
  EXPECT_EQ(ev::SendAndWait(ev::MakeEvent(1, 2, peer), 0x23, 480, nullptr, nullptr),
            ev::kConnectionInvalid);
  EXPECT_EQ(ev::Ticks(), 0u);
}

// Delay moves the clock and is logged with the tick it began at. AdvanceTicks moves it further
// without adding a log line.
TEST_F(EventManager, DelayMovesTheClockAndIsLogged) {
  ev::Delay(20);
  ev::AdvanceTicks(3);
  EXPECT_EQ(ev::Ticks(), 23u);
  ASSERT_FALSE(ev::Log().empty());
  EXPECT_EQ(ev::Log().back(), "delay 20 at 0");
}

}  // namespace

namespace {

// Events other processes post wait for the host's event loop, which takes
// them in the order they fall due, moving the clock to each.
TEST_F(EventManager, PostedEventsWaitForTheEventLoopAndComeInDueOrder) {
  // The list is static because the handler must be a lambda without captures to be installed as a
  // handler function.
  static std::vector<std::pair<std::string, uint64_t>> seen;
  seen.clear();
  const auto handler = [](const ev::Event* e, ev::Event*, intptr_t) -> int32_t {
    seen.emplace_back(ev::FourCCText(e->event_id), ev::Ticks());
    // A handler may post again; the loop takes that too.
    if (e->event_id == FourCC("one ")) {
      ev::PostEvent(ev::MakeEvent(FourCC("Tvlk"), FourCC("thr "), e->target), 1);
    }
    // The answer for "two " is -128, which appears in `answers` below.
    return e->event_id == FourCC("two ") ? -128 : 0;
  };
  for (const ev::OSType id : {FourCC("one "), FourCC("two "), FourCC("thr ")}) {
    ASSERT_EQ(ev::InstallEventHandler(FourCC("Tvlk"), id, handler, 0, false), 0);
  }
  const ev::Descriptor host = ev::ProcessDescriptor(ev::CurrentProcess());
  // The events are posted out of due order. The earliest one, due at tick 5, targets another
  // process.
  ev::PostEvent(ev::MakeEvent(FourCC("Tvlk"), FourCC("two "), host), 30);
  ev::PostEvent(ev::MakeEvent(FourCC("Tvlk"), FourCC("one "), host), 10);
  // Meant for another process: never the host's to take.
  ev::PostEvent(ev::MakeEvent(FourCC("Tvlk"), FourCC("one "), ev::ProcessDescriptor({0, 9})), 5);
  // The foreign event counts as pending too.
  EXPECT_EQ(ev::PendingEventCount(), 3u);
  EXPECT_TRUE(seen.empty());
  // What each handler answered, in turn, for the host to judge the exchange by.
  std::vector<ev::HandlerAnswer> answers;
  // Three are handled: "one " at 10, then "thr ", which the handler of "one " posted at tick 11,
  // then "two " at 30. Afterwards nothing is pending, including the foreign event.
  EXPECT_EQ(ev::RunEventLoop(&answers), 3u);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint64_t>>{
                      {"one ", 10}, {"thr ", 11}, {"two ", 30}}));
  EXPECT_EQ(answers, (std::vector<ev::HandlerAnswer>{{FourCC("Tvlk"), FourCC("one "), 0},
                                                     {FourCC("Tvlk"), FourCC("thr "), 0},
                                                     {FourCC("Tvlk"), FourCC("two "), -128}}));
  EXPECT_EQ(ev::PendingEventCount(), 0u);
  // A loop with nothing pending handles nothing.
  EXPECT_EQ(ev::RunEventLoop(), 0u);
}

TEST_F(EventManager, TheHostItselfCanBeBroughtForward) {
  EXPECT_EQ(ev::ActivateApplication(ev::CurrentProcess()), 0);
  // A process that is not running cannot be brought forward.
  EXPECT_EQ(ev::ActivateApplication({0, 42}), ev::kProcNotFound);
}

TEST_F(EventManager, KeyModifiersAreHeldUntilReleasedOrReset) {
  EXPECT_EQ(ev::CurrentKeyModifiers(), 0u);
  ev::SetCurrentKeyModifiers(ev::kOptionKey | ev::kShiftKey);
  // Option shows as bit 0x0800 and stays set until Reset.
  EXPECT_EQ(ev::CurrentKeyModifiers() & ev::kOptionKey, 0x0800u);
  ev::Reset();
  EXPECT_EQ(ev::CurrentKeyModifiers(), 0u);
}

}  // namespace
