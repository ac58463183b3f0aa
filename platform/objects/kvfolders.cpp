// Folder listings in name order, so that scans visit entries the same way on
// every file system.
#include <dirent.h>

#include <algorithm>
#include <memory>

#include "platform/objects/kvobjects.h"

namespace kv::objects {

std::optional<std::vector<std::string>> ListFolder(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(path.c_str()), closedir);
  if (!folder) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(folder.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kv::objects
