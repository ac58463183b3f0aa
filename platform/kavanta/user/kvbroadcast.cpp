// Broadcasts that plug-ins subscribe to, the host's busy state and the
// submenus plug-ins create.
//
// "menuStartEndBroadcast" is the one broadcast the host sends: (1,20) before
// and (1,22) after every menu set-up, that is around the enable tests of a
// command the user is about to choose. A subscription's block holds the
// address of the command callback to call; the host keeps a reference to it
// until quit.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/user/kvuser.h"
#include "platform/kavanta/user/kvuser_room.h"

namespace kvh {
namespace {

constexpr const char* kMenuBroadcast = "menuStartEndBroadcast";

BroadcastState& State() { return TheUser().broadcasts; }

}  // namespace

int32_t BroadcastSubscribe(const char* name, void* block, double) {
  return Guarded("QVBroadcastSubscribe", [&] {
    if (name == nullptr || !kv::core::IsHostBlock(block) ||
        QVMemoryPtrGetSize(block) < sizeof(QVCommandProc)) {
      return int32_t{kQVErrBadArgument};
    }
    State().subscriptions.push_back({name, QVMemoryPtrUse(block)});
    return int32_t{kQVNoErr};
  });
}

void SendMenuBroadcast(int32_t kind) {
  // A subscriber may subscribe again while it is called: walk a copy.
  const std::vector<Subscription> subscribers = State().subscriptions;
  for (const Subscription& s : subscribers) {
    if (s.name != kMenuBroadcast) continue;
    QVCommandProc callback = nullptr;
    std::memcpy(&callback, s.block, sizeof callback);
    if (callback != nullptr) SendToCallback(callback, kQVMsgMenuClass, kind, nullptr, nullptr);
  }
}

void ResetBroadcasts() {
  std::vector<Subscription> subscriptions = std::move(State().subscriptions);
  State().subscriptions.clear();
  for (Subscription& s : subscriptions) QVMemoryPtrRelease(s.block);
  State().menus.clear();
  State().busy = false;
}

int32_t EventsIsBusy() {
  return Guarded("QVEventsIsBusy", [&] { return int32_t{State().busy ? 1 : 0}; });
}

void* MenuCreate(int32_t, int32_t id) {
  return Guarded("QVMenuCreate", [&]() -> void* {
    State().menus.push_back(std::make_unique<CreatedMenu>(CreatedMenu{id, {}}));
    return State().menus.back().get();
  });
}

int32_t MenuAppendSubmenuItem(void* menu, int32_t submenu_id, const char* title,
                              int32_t command_id) {
  return Guarded("QVMenuAppendSubmenuItem", [&] {
    for (const std::unique_ptr<CreatedMenu>& m : State().menus) {
      if (m.get() != menu) continue;
      if (m->id != submenu_id || title == nullptr) break;
      m->items.push_back({title, command_id});
      return int32_t{kQVNoErr};
    }
    return int32_t{kQVErrBadArgument};
  });
}

void ForgetSubmenuItems(int32_t command_id) {
  for (const std::unique_ptr<CreatedMenu>& m : State().menus) {
    std::erase_if(m->items,
                  [&](const kv::host::SubmenuItem& item) { return item.command == command_id; });
  }
}

}  // namespace kvh

namespace kv::host {

std::vector<SubmenuItem> SubmenuItems(int32_t submenu_id) {
  for (const std::unique_ptr<kvh::CreatedMenu>& m : kvh::State().menus) {
    if (m->id == submenu_id) return m->items;
  }
  return {};
}

void SetBusy(bool busy) {
  kvh::State().busy = busy;
  kvh::LogUi(busy ? "host: busy" : "host: idle");
}

}  // namespace kv::host
