// The running host's root: its dictionary, its folder and the clock every room reads.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/store/kvstore_room.h"

namespace kvh {

// Every accessor here reads the single HostRoot held in the store record.
HostRoot& TheHostRoot() { return TheStore().root; }

QVDictInt* RootNode() { return TheHostRoot().root; }

const std::string& Language() { return TheHostRoot().language; }

// A count of placed files, which FilesPlaced reads back.
void NoteFilePlaced() { ++TheHostRoot().placed_files; }

std::size_t FilesPlaced() { return TheHostRoot().placed_files; }

}  // namespace kvh

namespace kv::host {

bool Running() { return kvh::TheHostRoot().running; }

QVDictInt* Root() { return kvh::TheHostRoot().root; }
const std::string& RootPath() { return kvh::TheHostRoot().path; }

std::string PathUnderRoot(std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return kvh::TheHostRoot().path + "/" + std::string(relative);
}

std::string OutputFolder() { return PathUnderRoot("output"); }

double CurrentTime() {
  const kvh::HostRoot& h = kvh::TheHostRoot();
  // A fixed time, when set, replaces the clock, so every reading repeats it. Otherwise the result
  // is seconds since the system clock's epoch, with a fractional part.
  if (h.fixed_time) return *h.fixed_time;
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kv::host
