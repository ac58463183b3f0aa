// Host timers (gEventsLib). A plug-in installs no timer of its own: a host
// timer sends (1,18) to a view through a handler while it runs. The host's
// simulated clock drives the ticks.
#ifndef KAVANTA_HOST_QVTIMERS_H
#define KAVANTA_HOST_QVTIMERS_H

#include "host/QVTypes.h"
#include "host/QVWindows.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kQVMsgTimerTick = 18 };  // (1,18)

typedef struct QVEventsSuite {
  uint32_t structSize;
  void* (*TimerCreate)(QVHandlerProc handler, int32_t reserved1, QVView* view, int32_t reserved2,
                       int32_t reserved3, int32_t interval);
  int32_t (*TimerStart)(void* timer);
  int32_t (*TimerStop)(void* timer);
  // Nonzero while the host is in a modal state or a long operation.
  int32_t (*EventsIsBusy)(void);
  int32_t (*EventsSuspend)(void);
  int32_t (*EventsResume)(void);
} QVEventsSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVEventsSuite* gEventsLib __attribute__((visibility("hidden")));

// A stopped timer (a new reference) that, once started, calls
// handler(1, 18, none, view) at every tick; interval in tenths of a second.
inline void* QVTimerCreate(QVHandlerProc handler, int32_t reserved1, QVView* view,
                           int32_t reserved2, int32_t reserved3, int32_t interval) {
  return gEventsLib->TimerCreate(handler, reserved1, view, reserved2, reserved3, interval);
}
inline int32_t QVTimerStart(void* timer) { return gEventsLib->TimerStart(timer); }
inline int32_t QVTimerStop(void* timer) { return gEventsLib->TimerStop(timer); }
inline bool QVEventsIsBusy() { return gEventsLib->EventsIsBusy() != 0; }
// Holds back the host's own event handling while a platform dialog runs, and
// lets it go again -> 0. The host logs both.
inline int32_t QVEventsSuspend() { return gEventsLib->EventsSuspend(); }
inline int32_t QVEventsResume() { return gEventsLib->EventsResume(); }

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVTIMERS_H
