// Fuzz target of the second-fork reader: any bytes, as a file, read as its two forks; the data
// fork's size from the trailer alone agrees with them, and the forks written back read back
// the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files/kvforks.h"
#include "tests/support/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz_support::ScratchPath("in.wndfx");
  static const std::string again = fuzz_support::ScratchPath("again.wndfx");
  if (!fuzz_support::WriteBytes(path, data, size)) return 0;
  kv::files::Forks forks;
  if (kv::files::ReadForks(path, &forks) != 0) return 0;
  if (forks.data.size() + forks.second.size() > size) __builtin_trap();
  int64_t data_size = -1;
  if (kv::files::DataForkSize(path, &data_size) != 0 ||
      data_size != static_cast<int64_t>(forks.data.size()))
    __builtin_trap();
  if (kv::files::WriteForks(again, forks) != 0) return 0;
  kv::files::Forks back;
  if (kv::files::ReadForks(again, &back) != 0 || back.data != forks.data ||
      back.second != forks.second)
    __builtin_trap();
  return 0;
}
