// Property-list files: reads through the bounded reader, atomic XML writes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/bundles/kvbundle_private.h"

namespace kv::bundles::internal {

namespace {

// Temporary names tried before a write gives up.
constexpr int kMaxTemporaryNames = 100;

}  // namespace

PlistPtr ReadPlistDict(const std::string& path) {
  if (path.empty() || HasNul(path)) {
    return nullptr;
  }
  PlistPtr owned = kv::bundles::plists::ReadFile(path);
  if (!owned || plist_get_node_type(owned.get()) != PLIST_DICT) {
    return nullptr;
  }
  return owned;
}

bool WritePlistXml(const std::string& path, plist_t root) {
  if (path.empty() || HasNul(path) || root == nullptr) {
    return false;
  }
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  if (xml == nullptr) {
    return false;
  }
  const std::string text(xml, length);
  plist_to_xml_free(xml);

  // A name of our own beside the file: created exclusively, never through an
  // existing name or a link someone else left there.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kMaxTemporaryNames; ++attempt) {
    temp = path + ".tmp." + std::to_string(static_cast<long>(getpid())) + "." +
           std::to_string(attempt);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool written = true;
  for (std::size_t at = 0; written && at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) at += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace kv::bundles::internal
