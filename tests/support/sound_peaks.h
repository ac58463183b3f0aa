// Where a sound's clicks are: the peaks of 16-bit samples beyond three eighths of full scale (a
// click of half scale stands out, and not the half of it that a render puts on the samples beside
// it when it reads between two media samples).
#ifndef KAVANTA_TESTS_SUPPORT_SOUND_PEAKS_H
#define KAVANTA_TESTS_SUPPORT_SOUND_PEAKS_H

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kv_test {

// Each run of samples beyond the threshold as the sample of its greatest and that sample's sign.
inline std::vector<std::pair<int64_t, int>> SoundPeaks(const std::vector<int16_t>& samples) {
  constexpr int kThreshold = 12288;
  std::vector<std::pair<int64_t, int>> peaks;
  int best = 0;
  int64_t at = -1;
  for (std::size_t i = 0; i <= samples.size(); ++i) {
    const int v = i < samples.size() ? samples[i] : 0;
    if (std::abs(v) > kThreshold) {
      if (at < 0 || std::abs(v) > std::abs(best)) {
        best = v;
        at = static_cast<int64_t>(i);
      }
    } else if (at >= 0) {
      peaks.emplace_back(at, best < 0 ? -1 : 1);
      at = -1;
      best = 0;
    }
  }
  return peaks;
}

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_SOUND_PEAKS_H
