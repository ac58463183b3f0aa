// A stand-in for the metadata framework that tests install under the host root: its one
// function records each call in "calls.txt" beside its own file and hands back a string for the
// caller to release.
#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/movies/kvmovies.h"
#include "platform/panels/corvan.h"

extern "C" __attribute__((visibility("default"))) CorvanString* ZARMediaIDUpdateOrAddIDForMovie(
    Movie movie, int16_t* dataRefIndex) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ZARMediaIDUpdateOrAddIDForMovie), &info) == 0 ||
      info.dli_fname == nullptr) {
    return nullptr;
  }
  // Loaded through a descriptor, the library's name is the descriptor's; its real path is
  // where that name leads.
  std::error_code ec;
  std::string folder = std::filesystem::canonical(info.dli_fname, ec).string();
  if (ec) return nullptr;
  folder = folder.substr(0, folder.rfind('/'));
  std::ofstream(folder + "/calls.txt", std::ios::app)
      << "ZARMediaIDUpdateOrAddIDForMovie tracks " << GetMovieTrackCount(movie) << " index "
      << (dataRefIndex != nullptr ? *dataRefIndex : -1) << "\n";
  return new CorvanString{"media id"};
}
