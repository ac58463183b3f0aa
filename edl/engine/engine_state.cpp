// The engine's own state and the selection of the state the public calls
// work on.
#include "edl/engine/engine_state.h"

#include <new>

#include "edl/engine/quil.h"

struct QuilState {
  EngineState state;
};

namespace {

constinit QuilState own_state{};
QuilState* selected = &own_state;

}  // namespace

EngineState& QUIL_State() { return selected->state; }

void ERR_Set(EngineState& st, int16_t number) {
  if (st.err.errnum == 0) st.err.errnum = number;
}

bool QUIL_EnterFrame() {
  EngineState& st = QUIL_State();
  const bool outermost = st.err.quil_frame_depth == 0;
  if (outermost) ERR_Clear_place(st);
  ++st.err.quil_frame_depth;
  return outermost;
}

void QUIL_LeaveFrame() { --QUIL_State().err.quil_frame_depth; }

void QUIL_FrameOutOfMemory() { QUIL_State().err.errnum = QERR_NOMEMORY; }

QuilState* Quil_NewState() {
  auto* state = new (std::nothrow) QuilState{};
  if (state == nullptr) return nullptr;
  QUIL_FreshState(state->state);
  return state;
}

void Quil_FreeState(QuilState* state) {
  if (state == nullptr || state == &own_state || state == selected) return;
  QuilState* const previous = Quil_SelectState(state);
  // What the state holds may still reach the selected state below.
  QUIL_ReleaseState(state->state);
  Quil_SelectState(previous);
  delete state;
}

QuilState* Quil_SelectState(QuilState* state) {
  QuilState* const previous = selected;
  selected = state != nullptr ? state : &own_state;
  return previous;
}
