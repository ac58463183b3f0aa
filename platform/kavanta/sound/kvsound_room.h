// What sound owns: the one record of its state, a member of the host's state (the top's
// kvhost_state.h), which the top makes afresh for every run of the host.
#ifndef KAVANTA_PLATFORM_KAVANTA_SOUND_KVSOUND_ROOM_H
#define KAVANTA_PLATFORM_KAVANTA_SOUND_KVSOUND_ROOM_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/QVSuites.h"
#include "platform/kavanta/kvhost.h"

namespace kvh {

// A callback object of the save dialog's options button (kvsound.cpp).
struct Callback {
  QVCommandProc handler;  // first, like every handler object
  uint32_t magic;
  void* context;
  bool context_retained;
};

// What the rooms above lend sound, lent at the host's start: the error alert with which a render
// tells the user of an item whose sound it left silent (until then it tells no one).
struct SoundLends {
  void (*error_alert)(const std::string& text);
};

// Each run starts it afresh.
struct SoundRoom {
  // Back to the defaults of kv::host::SoundSettings at every start.
  kv::host::SoundSettings settings;
  // The live callback objects, in the order they were made (not retained: one leaves at its
  // last release).
  std::vector<Callback*> live;
  std::optional<SoundLends> lends;
};

// The running host's (the top's) sound record.
SoundRoom& TheSound();

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_SOUND_KVSOUND_ROOM_H
