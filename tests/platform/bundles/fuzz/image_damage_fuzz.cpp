// Fuzz target of the check made on code before the dynamic loader maps it: any bytes, as a
// file of code, are judged whole or damaged without reading outside the file or in time out of
// proportion to it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bundles/kvbundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t at = 0;
  while (at < size) {
    const ssize_t put = ::write(fd, data + at, size - at);
    if (put <= 0) break;
    at += static_cast<std::size_t>(put);
  }
  if (at == size) static_cast<void>(kv::bundles::ImageDamage(fd));
  ::close(fd);
  return 0;
}
