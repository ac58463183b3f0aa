// The host's state: one record, one member per room and the top's own, so that what a room owns
// is read in its record (store/kvstore_room.h, items/kvitems_room.h, user/kvuser_room.h,
// sound/kvsound_room.h, loader/kvloader_room.h). Every Start begins a run from a fresh record.
#ifndef KAVANTA_PLATFORM_KAVANTA_KVHOST_STATE_H
#define KAVANTA_PLATFORM_KAVANTA_KVHOST_STATE_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include "platform/kavanta/items/kvitems_room.h"
#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/loader/kvloader_room.h"
#include "platform/kavanta/sound/kvsound_room.h"
#include "platform/kavanta/store/kvstore_room.h"
#include "platform/kavanta/user/kvuser_room.h"

namespace kvh {

// What the top itself keeps of a run (kvhost.cpp).
struct TopRecord {
  kv::host::Settings settings;  // as Start was given them, the clock's time from the environment
};

struct HostState {
  StoreRoom store;
  ItemsRoom items;
  UserRoom user;
  SoundRoom sound;
  LoaderRoom loader;
  TopRecord top;
};

HostState& TheHostState();

// Makes the record fresh for a new run, but for what goes on from one run to the next: what the
// host is handed while it is stopped (the log and its echo, armed failures, the console, the user
// script) and the numbers callers keep beyond a run or that must never repeat (interned keys,
// undo group serials, view ids and the keys views watch).
void BeginFreshState();

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_KVHOST_STATE_H
