// Host timers on the simulated clock: a started timer sends (1,18) to its
// view through its handler at every tick the host advances. Nothing runs by
// itself: ticks happen when a test or the user script's "ticks" asks.
#include <algorithm>

#include "host/QVTimers.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/user/kvuser_room.h"
#include "platform/kavanta/user/kvviews_private.h"

namespace kvh {

struct TimerBlock {
  uint32_t magic;
  QVHandlerProc handler;
  const void* view;  // not retained: its window holds it; cleared when it goes
  int32_t interval;
  bool running;
};

namespace {

constexpr uint32_t kTimerMagic = 0x4B56544Du;  // "KVTM"

std::vector<TimerBlock*>& Timers() { return TheUser().timers; }

void DestroyTimer(void* block) {
  auto* t = static_cast<TimerBlock*>(block);
  auto& timers = Timers();
  timers.erase(std::remove(timers.begin(), timers.end(), t), timers.end());
  t->magic = 0;
}

TimerBlock* AsTimer(const void* p) {
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(TimerBlock)) return nullptr;
  auto* t = static_cast<TimerBlock*>(const_cast<void*>(p));
  return t->magic == kTimerMagic ? t : nullptr;
}

void* TimerCreate(QVHandlerProc handler, int32_t, QVView* view, int32_t, int32_t,
                  int32_t interval) {
  return Guarded("QVTimerCreate", [&]() -> void* {
    if (handler == nullptr || AsViewBlock(view) == nullptr || interval <= 0) return nullptr;
    void* block = QVMemoryPtrCreate(sizeof(TimerBlock), DestroyTimer, 1, 0, -1);
    if (block == nullptr) return nullptr;
    auto* t = static_cast<TimerBlock*>(block);
    *t = {kTimerMagic, handler, view, interval, false};
    Timers().push_back(t);
    return block;
  });
}

int32_t TimerSetRunning(const char* call, void* timer, bool running) {
  return Guarded(call, [&] {
    TimerBlock* t = AsTimer(timer);
    if (t == nullptr) return int32_t{kQVErrBadArgument};
    if (t->running != running) LogUi(running ? "timer started" : "timer stopped");
    t->running = running;
    return int32_t{kQVNoErr};
  });
}

int32_t TimerStart(void* timer) { return TimerSetRunning("QVTimerStart", timer, true); }
int32_t TimerStop(void* timer) { return TimerSetRunning("QVTimerStop", timer, false); }

}  // namespace

void ForgetTimersOfView(const void* view) {
  for (TimerBlock* t : Timers()) {
    if (t->view == view) t->view = nullptr;
  }
}

extern const QVEventsSuite kEventsSuite = {
    .structSize = sizeof(QVEventsSuite),
    // Stopped until started; interval in tenths of a second.
    .TimerCreate = TimerCreate,
    // Ticks reach the view from the next tick on.
    .TimerStart = TimerStart,
    // No tick reaches the view after this, also within the current tick.
    .TimerStop = TimerStop,
    // The state kv::host::SetBusy sets (a modal state or a long operation).
    .EventsIsBusy = EventsIsBusy,
    // Logged around a plug-in's platform dialog.
    .EventsSuspend = EventsSuspend,
    .EventsResume = EventsResume,
};

}  // namespace kvh

namespace kv::host {

void AdvanceTicks(int32_t ticks) {
  for (int32_t i = 0; i < ticks; ++i) {
    std::vector<kvh::TimerBlock*> round;
    for (kvh::TimerBlock* t : kvh::Timers()) {
      if (t->running) round.push_back(static_cast<kvh::TimerBlock*>(QVMemoryPtrUse(t)));
    }
    for (kvh::TimerBlock* t : round) {
      // A handler may stop or release any timer, or dispose of any view.
      if (t->magic == kvh::kTimerMagic && t->running && t->view != nullptr) {
        try {
          t->handler(kQVMsgMenuClass, kQVMsgTimerTick, nullptr, const_cast<void*>(t->view));
        } catch (...) {
          kvh::LogHostException("timer", "a timer handler let an exception escape");
        }
      }
    }
    for (kvh::TimerBlock* t : round) QVMemoryPtrRelease(t);
    kvh::NotifyKeyWatchers();
  }
}

std::size_t RunningTimerCount() {
  std::size_t n = 0;
  for (const kvh::TimerBlock* t : kvh::Timers()) n += t->running ? 1 : 0;
  return n;
}

}  // namespace kv::host
