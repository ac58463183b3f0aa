// Fuzz target of the media a render reads: any bytes, as a sound file or a movie whose sound the
// host opens for a render, are refused or opened (the library's reading, a movie's sound
// description and sample table, and the header's own length that tells a file cut short), then
// read through their end and past it, as samples and as the file's own bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kavanta/sound/kvsoundsource.h"
#include "tests/support/fuzz_scratch.h"

namespace {

// Frames read at most, and the channels a read is made for: enough to cross the file's end
// and a window of it, never an allocation the input could make huge.
constexpr int64_t kMostFrames = 4096;
constexpr int64_t kMostChannels = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz_support::ScratchPath("media.aiff");
  if (!fuzz_support::WriteBytes(path, data, size)) return 0;
  const std::unique_ptr<kvh::SoundSource> source = kvh::SoundSource::Open(path);
  if (source == nullptr || source->channels() > kMostChannels) return 0;
  (void)source->CutShort();
  const int64_t frames = std::min(source->frames(), kMostFrames) + 8;
  std::vector<int32_t> samples(static_cast<std::size_t>(frames * source->channels()));
  (void)source->Read(-4, frames, samples.data());
  if (const int32_t bits = source->CopyBits(); bits != 0) {
    std::vector<unsigned char> bytes(
        static_cast<std::size_t>(frames * source->channels() * bits / 8));
    (void)source->CopyBigEndian(-4, frames, bytes.data());
  }
  return 0;
}
