// Fuzz target of the list reader: any bytes, read as a list file through the engine's public
// calls (format detection, then the reader of the format found), are refused with an error
// number or read into a list, which is then written as a CMX 3600 list. Neither step may
// crash, leak or hang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "edl/engine/quil.h"
#include "tests/support/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz_support::ScratchPath("in.edl");
  static const std::string out = fuzz_support::ScratchPath("out.edl");
  if (!fuzz_support::WriteBytes(in, data, size)) return 0;

  int32_t format = QUIL_UNKNOWN;
  int32_t disk = 0;
  Quil_GetFileType(in.c_str(), &format, &disk);

  // Timecodes without a mode mark: drop frame for inputs of odd length, so both readings are
  // taken without spending input bytes on the choice.
  const int32_t default_fcm = (size % 2 == 1) ? FCM_DROP : FCM_NONDROP;
  Edl* list = nullptr;
  if (Quil_ImportEDL(in.c_str(), &list, default_fcm) == 0 && list != nullptr) {
    // A list over the format's event limit is written up to it, the rest parked.
    Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 1);
    Quil_ReleaseEDLMemory(&list);
  }
  std::remove(out.c_str());
  return 0;
}
