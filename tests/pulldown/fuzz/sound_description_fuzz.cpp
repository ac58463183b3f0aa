// Fuzz target of the sound descriptions the conform retimes: any bytes, as a sound sample
// description, go through every exported accessor and setter and through VZSoundDescV2 (taken
// over, copied, converted back to the lowest version); then they describe the sound of a
// 25 fps movie that the conform rewrites to 24 fps in place. Nothing may crash, leak or hang; a
// conform that fails leaves the file byte-identical, one that succeeds leaves a movie.
//
// Input: an options byte (bits 0-1 the media's time scale: the description's own rate, 48000,
// 32000 or 1; bit 2 set the sound rate and channels through the setters first), then the
// description's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pulldown/sounddesc.h"
#include "tests/pulldown/fuzz/pulldown_fuzz_host.h"

namespace {

using kv::movies::FourCC;
using pulldown_fuzz::Bytes;

constexpr std::uint32_t kFrameBytes = 16 * 16 * 3;
constexpr std::uint32_t kFrames = 3;
constexpr std::uint64_t kDataStart = 16;
constexpr std::uint32_t kSoundBytes = 4096;

Handle HandleOf(const std::vector<char>& bytes) {
  Handle h = NewHandle(static_cast<std::int64_t>(bytes.size()));
  if (h != nullptr && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

void Accessors(const std::vector<char>& bytes, bool set) {
  Handle h = HandleOf(bytes);
  if (h == nullptr) return;
  (void)QVSoundDescNumChannels(h);
  const double rate = QVSoundDescSampleRate(h);
  (void)QVSoundDescSampleSize(h);
  (void)QVSoundDescIsCompressed(h);
  (void)QVSoundDescIsLittleEndian(h);
  if (set) {
    QVSoundDescSetSampleRate(h, rate * 0.96);
    QVSoundDescSetNumChannels(h, 2);
  }
  VZSoundDescV2 copy;
  if (copy.initCopy(h) == kMovNoErr) {
    (void)copy.sampleRate();
    (void)copy.sampleSize();
    (void)copy.numChannels();
    (void)copy.channelLayoutTag();
    (void)copy.dataRefIndex();
    (void)copy.isCompressedFormat();
    (void)copy.isFloatFormat();
    (void)copy.isLittleEndianFormat();
    (void)copy.isNativeEndianFormat();
    (void)copy.isUnsignedIntegerFormat();
    SoundDescriptionHandle lowest = nullptr;
    if (copy.copyConvertToLowestRev(&lowest) == kMovNoErr) {
      VZSoundDescV2 again;
      if (again.init(lowest) != kMovNoErr) DisposeHandle(lowest);
    }
    copy.setSampleRate(rate);
    copy.setSampleFormatInteger(24, false, true);
    copy.setNumChannels(6);
    copy.setSampleFormatFloat32(false);
  }
  VZSoundDescV2 owner;
  // init takes the handle over or converts and disposes of it; one it refuses as too short
  // for its version stays ours.
  constexpr int32_t kInvalidDescription = -2041;
  if (owner.init(h) == kInvalidDescription) DisposeHandle(h);
}

// A 25 fps movie of three frames whose sound the description describes; false when our
// writer refused it (the description included).
bool WriteMovie(const std::vector<char>& bytes, std::uint8_t options, const std::string& path) {
  int16_t ref = 0;
  Movie movie = nullptr;
  if (!pulldown_fuzz::CreateMovieAt(path, &ref, &movie)) return false;
  const std::uint64_t end = kDataStart + std::uint64_t{kFrameBytes} * kFrames + kSoundBytes;
  bool ok = pulldown_fuzz::WriteMediaData(ref, end, {});
  SetMovieTimeScale(movie, 25);
  Track video = NewMovieTrack(movie, 16 << 16, 16 << 16, 0);
  Media media =
      video != nullptr ? NewTrackMedia(video, kMovVideoMediaType, 25, nullptr, 0) : nullptr;
  Handle description = pulldown_fuzz::ImageDescription(FourCC("raw "), 16, 16);
  SampleReference64Record frames{static_cast<std::int64_t>(kDataStart), kFrameBytes * kFrames, 1,
                                 kFrames, 0};
  ok = ok && media != nullptr && description != nullptr &&
       AddMediaSampleReferences64(media, description, 1, &frames, nullptr) == kMovNoErr &&
       InsertMediaIntoTrack(video, 0, 0, GetMediaDuration(media), 0x10000) == kMovNoErr;
  DisposeHandle(description);

  Handle sound = HandleOf(bytes);
  const double rate = sound != nullptr ? QVSoundDescSampleRate(sound) : 0.0;
  constexpr TimeScale kScales[] = {0, 48000, 32000, 1};
  TimeScale scale = kScales[options & 3];
  if (scale == 0) scale = rate >= 1.0 && rate < 1e9 ? static_cast<TimeScale>(rate) : 48000;
  Track track = ok ? NewMovieTrack(movie, 0, 0, 0x100) : nullptr;
  Media audio =
      track != nullptr ? NewTrackMedia(track, kMovSoundMediaType, scale, nullptr, 0) : nullptr;
  SampleReference64Record samples{
      static_cast<std::int64_t>(kDataStart + std::uint64_t{kFrameBytes} * kFrames), kSoundBytes, 1,
      kSoundBytes / 4, 0};
  if (audio != nullptr && sound != nullptr &&
      AddMediaSampleReferences64(audio, sound, 1, &samples, nullptr) == kMovNoErr)
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(audio), 0x10000);
  DisposeHandle(sound);
  return pulldown_fuzz::FinishMovie(movie, ref, ok);
}

void Conform(const std::string& path) {
  QVRef<QVFileRec> file(pulldown_fuzz::RecordOf(path));
  if (!file) return;
  const std::uint64_t dataEnd = kDataStart + std::uint64_t{kFrameBytes} * kFrames + kSoundBytes;
  pulldown_fuzz::RewriteKeepsItsPromise(path, file.get(), dataEnd, PFPConformFile25To24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!pulldown_fuzz::StartTevrin()) __builtin_trap();
  Bytes in(data, size);
  const std::uint8_t options = in.U8();
  const std::vector<char> description = in.Take<char>(in.Left());
  Accessors(description, (options & 4) != 0);
  const std::string path = pulldown_fuzz::NextMoviePath();
  if (WriteMovie(description, options, path)) Conform(path);
  kv::files::DeleteFile(path);
  pulldown_fuzz::ForgetLogs();
  return 0;
}
