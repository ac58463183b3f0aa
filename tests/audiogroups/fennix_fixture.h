// The audio-group export end to end: the Fennix bundle loaded and started by the simulated
// host, a project written from a description (a sequence whose audio tracks play mono WAV
// tones, and its output groups), the sequence selected, and the command run with a scripted
// user. Each track plays one tone of its own, so that what an output must hold is known.
#ifndef KAVANTA_TESTS_AUDIOGROUPS_FENNIX_FIXTURE_H
#define KAVANTA_TESTS_AUDIOGROUPS_FENNIX_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audiogroups/fennix_private.h"
#include "platform/kavanta/kvhost.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/project_values.h"

namespace fennix_test {

using namespace kv_test;

// Sample n of tone `seed`: small enough that four tones sum without clipping.
inline int16_t ToneSample(int64_t n, int32_t seed) {
  const auto v = static_cast<uint32_t>(n * 7919 + seed * 104729);
  return static_cast<int16_t>(static_cast<int32_t>(v % 16001u) - 8000);
}

struct Output {
  std::string name;
  bool grouping = false;
};

// A sequence of `frames` frames at `framebase` fps with one track per tone seed, each playing
// its tone from frame 0 to the end; the media are WAV files at `rate`.
struct Shape {
  double frames = 30;
  int32_t framebase = 30;
  int32_t rate = 48000;
  std::vector<int32_t> seeds = {1};
  std::vector<Output> outputs;
  float mediaSampleRate = 48000.0f;
  int32_t floatBits = 0;  // 32 or 64: each tone's file is sox's floating-point copy of it
  nlohmann::json extra = nlohmann::json::object();  // more keys of the sequence
};

class FennixTest : public kvtest::HostTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void Open(const Shape& shape);
  // Runs command 9057 with the script; the (5,1) answer.
  kv::host::CommandResult Run(const std::string& script);
  std::string Output(const std::string& name) const {
    return kv::host::OutputFolder() + "/" + name;
  }
  static std::vector<std::string> OutputFiles();
  // The UI log lines that start with `prefix`.
  static std::vector<std::string> LogLines(const std::string& prefix);

  std::string folder_;
  QVDictInt* project_ = nullptr;
  QVDictInt* selected_ = nullptr;
};

// What an AIFF file says of itself and the sample bytes of its sound data.
struct Aiff {
  bool ok = false;
  int32_t channels = 0;
  uint32_t frames = 0;
  int32_t bits = 0;
  double rate = 0.0;
  uint32_t ssndSize = 0;
  std::vector<unsigned char> samples;
  std::size_t fileSize = 0;
};
Aiff ReadAiff(const std::string& path);

// The big-endian bytes of `frames` frames: channel c of frame n is the sum of the tones of
// seeds[c] (each entry a list of seeds mixed into that channel), at 16 or 24 bits.
std::vector<unsigned char> Expected(const std::vector<std::vector<int32_t>>& channels,
                                    int64_t frames, int32_t bits);

// Runs a program and answers what it printed.
std::string RunTool(const std::string& command);

}  // namespace fennix_test

#endif  // KAVANTA_TESTS_AUDIOGROUPS_FENNIX_FIXTURE_H
