// Builds engine lists by hand for the engine's tests: the standard, events
// and transition sides, set the way a caller of the engine fills them.
#ifndef KAVANTA_TESTS_SUPPORT_EDL_LIST_BUILDER_H
#define KAVANTA_TESTS_SUPPORT_EDL_LIST_BUILDER_H

#include <cstdint>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"

namespace edl_test {

// The video standard and its frame rate.
inline void SetStandard(int16_t standard) {
  EngineState& st = QUIL_State();
  constexpr int16_t kFps[5] = {30, 25, 24, 60, 60};
  st.session.sys_standard = standard;
  st.session.FPS = kFps[standard];
}

// A new current list with its title record, as a caller builds it: the
// format it was read as, its record mode and its title line (none for null).
inline Edl* NewList(const char* title, int32_t record_fcm = FCM_NONDROP,
                    int_Edltype read_as = EDL_CMX3600) {
  EngineState& st = QUIL_State();
  Edl* t = Add_event(st);
  t->trans_rate = read_as;
  t->record_fcm = record_fcm;
  if (title != nullptr) UTIL_CopyNoteToEdit(st, t, title);
  return t;
}

// Appends an event to the current list.
inline Edl* AddEvent(int16_t num, const char* reel_a, uint32_t tracks, int16_t type, int32_t src_in,
                     int32_t rec_in, int32_t dur, int32_t fcm_code = FCM_NONDROP) {
  EngineState& st = QUIL_State();
  Edl* e = Add_event(st);
  e->event_num = num;
  e->ordinal = num;
  QUIL_Copy(e->reel_a, reel_a);
  e->flags |= tracks;
  e->trans_type = type;
  e->src_in_a = src_in;
  e->rec_in_a = rec_in;
  e->dur_a = dur;
  e->record_fcm = fcm_code;
  EDL_SetFcmA(e, fcm_code);
  EDL_SetFcmB(e, fcm_code);
  return e;
}

// Side B of a transition.
inline void SideB(Edl* e, const char* reel_b, int32_t src_in_b, int32_t dur_b, int16_t rate) {
  QUIL_Copy(e->reel_b, reel_b);
  e->src_in_b = src_in_b;
  e->rec_in_b = e->rec_in_a + e->dur_a;
  e->dur_b = dur_b;
  e->trans_rate = rate;
  e->flags |= EDL_SIDE_B | EDL_HAS_RATE;
}

// Whether side B of a split carries EDL_HAS_RATE too: the Sony and
// conversion lists set it, the GVG and CMX ones leave it out.
enum class SplitRate { kWithout, kWith };

// Side B of a split: the same reel, `delay` frames later on source and
// record.
inline void Split(Edl* e, int32_t delay, SplitRate rate) {
  QUIL_Copy(e->reel_b, e->reel_a);
  e->delay = delay;
  e->src_in_b = e->src_in_a + delay;
  e->rec_in_b = e->rec_in_a + delay;
  e->dur_b = e->dur_a - delay;
  e->flags |= EDL_SIDE_B;
  if (rate == SplitRate::kWith) e->flags |= EDL_HAS_RATE;
}

}  // namespace edl_test

#endif  // KAVANTA_TESTS_SUPPORT_EDL_LIST_BUILDER_H
