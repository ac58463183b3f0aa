// Fuzz target of the OMF reader behind omfsummary: any bytes, as the file omfsummary is given,
// are refused ("cannot read") or summarised, through the program's own run. Neither may crash,
// leak or hang, however the file's objects refer to each other.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/fuzz_scratch.h"
#include "tools/omfsummary/omfsummary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz_support::ScratchPath("in.omf");
  if (!fuzz_support::WriteBytes(path, data, size)) return 0;
  const char* const argv[] = {"omfsummary", path.c_str(), nullptr};
  omfsummaryMain(2, argv);
  return 0;
}
