// Fuzz target of the RT-11 floppy layer: any bytes, as the image of a floppy in drive 1, are
// probed, their directory listed with the title of each list file, every file on them read out
// through the layer's streams, and a new list written onto them and read back. A damaged disk
// is refused with an error number, never a crash, a leak or a hang.
//
// Input: one byte of mode, then the image from its first byte. Mode bit 0 chooses the size of
// a full image (0: one-sided, 495 blocks; 1: two-sided, 1440 blocks), which the image is
// filled up to with zeros; with bit 1 set the image is not filled (a short image).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "edl/engine/engine_state.h"
#include "edl/engine/quil.h"
#include "edl/engine/rt11.h"
#include "edl/engine/volume.h"
#include "tests/support/fuzz_scratch.h"

namespace {

// Files read out of one image at most: a directory holds far more entries than are worth
// reading on every input.
constexpr std::size_t kMaxFilesRead = 8;

std::string ListText() {
  std::string text = "TITLE: FUZZ FLOPPY\r\n";
  // More than one block, so the write takes a second block of the free area.
  for (int i = 1; i <= 12; ++i) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "%03d  A%03d     V     C        01:00:%02d:00 01:00:%02d:10 00:00:%02d:00 "
                  "00:00:%02d:10\r\n",
                  i, i, i, i, i, i);
    text += line;
  }
  return text;
}

std::string ReadAll(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    std::fclose(f);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EngineState& st = QUIL_State();
  if (size == 0) return 0;
  static const std::string image = fuzz_support::ScratchPath("disk.img");
  static const std::string list = fuzz_support::ScratchPath("list.edl");
  static const std::string copy = fuzz_support::ScratchPath("copy.edl");
  static const bool list_written = [] {
    const std::string text = ListText();
    return fuzz_support::WriteBytes(list, reinterpret_cast<const std::uint8_t*>(text.data()),
                                    text.size());
  }();
  if (!list_written) return 0;

  const bool two_sided = (data[0] & 1) != 0;
  const bool short_image = (data[0] & 2) != 0;
  if (!fuzz_support::WriteBytes(image, data + 1, size - 1)) return 0;
  const off_t full = static_cast<off_t>(two_sided ? RT_GVG_BLOCKS : RT_CMX_BLOCKS) * RT_BLOCK_SIZE;
  if (!short_image && static_cast<off_t>(size - 1) < full && ::truncate(image.c_str(), full) != 0)
    return 0;
  if (RT_AttachDiskImage(1, "FLOPPY", image.c_str()) != 0) return 0;

  // The listing: the probe, the directory and each list file's title.
  DirList* files = nullptr;
  int32_t file_count = 0;
  Quil_GetDirectoryList("FLOPPY:", 1, &files, &file_count, nullptr, nullptr);

  // The names on the disk, taken before reading: every open loads the directory again.
  std::vector<std::string> names;
  if (RT_Classify_floppy(st, "FLOPPY:X.EDL") == 1 && RT_findfirst(st, st.rt11.drive) == 0) {
    for (const dirfile* f = st.rt11.dirhead; f != nullptr && names.size() < kMaxFilesRead;
         f = f->next) {
      if ((f->status & RT_PERMANENT) != 0) names.emplace_back(f->name);
    }
  }
  for (const std::string& name : names) {
    Quil_RT_Copy(("FLOPPY:" + name).c_str(), copy.c_str());
    std::remove(copy.c_str());
  }

  // A list written onto the disk takes its free area; read back, it is whole. Damage that
  // lets a write go through must never let it land on anything but free blocks.
  if (Quil_RT_Copy(list.c_str(), "FLOPPY:FUZZ.EDL") == 0) {
    if (Quil_RT_Copy("FLOPPY:FUZZ.EDL", copy.c_str()) != 0 || ReadAll(copy) != ReadAll(list))
      __builtin_trap();
    std::remove(copy.c_str());
  }

  RT_ResetState(st);
  return 0;
}
