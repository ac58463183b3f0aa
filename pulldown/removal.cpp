// Pulldown removal in place: the timing of the 2:3:3:2 cadence on the 100-unit grid of 29.97 fps
// DV (time scale 2997) and the 125-unit grid of 23.976 fps film frames, and the chunk size that
// the file's decompressor prefers for the new video media.
#include <cmath>
#include <cstdint>

#include "pulldown/tevrin_private.h"

namespace {

using kv::movies::FourCC;

constexpr int32_t kPhases = 5;
// Where the film frame in a frame of each phase starts on the 125-unit grid, less where that
// video frame started on the 100-unit grid.
constexpr int32_t kStartOffset[kPhases] = {0, 25, 0, -50, -25};
// Sound samples at 48 kHz per unit of start offset: 48000 / 2997, taken as 16.
constexpr int32_t kSoundSamplesPerUnit = 16;
constexpr int32_t kReferenceSoundRate = 48000;

constexpr int32_t kPresetChunkSize = 0x100000;
constexpr int16_t kCanDoChunkSize = 54;
const char kNoDecompressor[] =
    "PFPLookupCodecPreferredChunkInfo: Did not find decompressor instance for codec. Using "
    "defaults.";
const char kNoChunkInfo[] =
    "PFPLookupCodecPreferredChunkInfo: Codec did not provide chunk size/alignment info. Using "
    "defaults.";

bool ValidPhase(int32_t phase) { return phase >= 0 && phase < kPhases; }

// The decompressor of the description's type and maker, or of another maker of that type that
// answers the chunk-size call; else one of the makers every DV type falls back on.
ComponentInstance FindDecompressor(ComponentDescription description) {
  if (Component found = FindNextComponent(nullptr, &description)) {
    ComponentInstance instance = OpenComponent(found);
    if (instance != nullptr && CallComponentCanDo(instance, kCanDoChunkSize) != 0) return instance;
    description.componentManufacturer = 0;
    const int32_t count = CountComponents(&description);
    Component previous = found;
    for (int32_t i = 0; i < count; ++i) {
      Component next = FindNextComponent(previous, &description);
      if (next == nullptr) break;
      if (instance != nullptr) CloseComponent(instance);
      instance = OpenComponent(next);
      previous = next;
      if (instance != nullptr && CallComponentCanDo(instance, kCanDoChunkSize) != 0) break;
    }
    return instance;
  }
  for (const char* maker : {"tmrk", "gdw "}) {
    if (description.componentManufacturer == FourCC(maker)) continue;
    description.componentManufacturer = FourCC(maker);
    if (Component found = FindNextComponent(nullptr, &description)) return OpenComponent(found);
  }
  return nullptr;
}

}  // namespace

int32_t PFPStartOffsetOfPhase(int32_t phase) { return ValidPhase(phase) ? kStartOffset[phase] : 0; }

int32_t PFPSoundShiftOfPhase(int32_t phase, int32_t soundRate) {
  if (!ValidPhase(phase) || soundRate <= 0) return 0;
  const int64_t at48k = int64_t{kStartOffset[phase]} * kSoundSamplesPerUnit;
  return static_cast<int32_t>(
      std::llround(static_cast<double>(at48k * soundRate) / kReferenceSoundRate));
}

int32_t PFPRunLengthOfPhase(int32_t phase) {
  if (!ValidPhase(phase)) return 0;
  return phase <= 2 ? 2 - phase : 7 - phase;
}

int32_t PFPLookupCodecPreferredChunkInfo(Media newMedia, uint32_t dataFormat, uint32_t vendor) {
  if (newMedia == nullptr) return kQVErrBadArgument;
  ComponentInstance instance =
      FindDecompressor(ComponentDescription{FourCC("imdc"), dataFormat, vendor, 0, 0});
  if (instance == nullptr) {
    QVCoreDebugText(0, kNoDecompressor);
    return kQVNoErr;
  }
  int32_t size = kPresetChunkSize;
  int32_t alignment = 0;
  Handle description = NewHandleClear(kMovImageDescriptionSize);
  const OSErr err = ImageCodecGetPreferredChunkSizeAndAlignment(instance, description, 0, 0, 0,
                                                                &size, &alignment);
  DisposeHandle(description);
  CloseComponent(instance);
  if (err == kMovNoErr) {
    SetMediaPreferredChunkSize(newMedia, size);
  } else {
    QVCoreDebugText(0, kNoChunkInfo);
  }
  return kQVNoErr;
}
