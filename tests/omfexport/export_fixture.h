// The OMF export end to end: the Druvan bundle loaded and started by the simulated host, a
// project written from a description (sequences, audio tracks, clips on real WAV media,
// transitions, nested sequences), its sequence selected, and the export command run with a
// scripted user; the written file is read back through the toolkit's reader.
#ifndef KAVANTA_TESTS_OMFEXPORT_EXPORT_FIXTURE_H
#define KAVANTA_TESTS_OMFEXPORT_EXPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "omfexport/druvan_private.h"
#include "platform/kavanta/kvhost.h"
#include "tests/omfexport/omf_fixture.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/project_values.h"

namespace druvan_test {

// json and the values of the project file, each with its host value type.
using namespace kv_test;

// The 16-bit sample n of a test tone: a pattern that differs from sample to sample and from
// tone to tone, so that a sample from the wrong place or the wrong clip shows.
inline int16_t ToneSample(int64_t n, int32_t seed) {
  const auto v = static_cast<uint32_t>(n * 7919 + seed * 104729);
  return static_cast<int16_t>(static_cast<int32_t>(v % 60001u) - 30000);
}

// Writes a mono 16-bit WAV file of `samples` samples at `rate`.
void WriteTone(const std::string& path, int64_t samples, int32_t rate, int32_t seed);

// The big-endian bytes of tone samples [first, end): what the export must write for them.
std::vector<unsigned char> ToneBytes(int32_t seed, int64_t first, int64_t end);

// A media file of the project: a WAV tone at 48000 Hz, `frames` frames at 30 fps long.
struct Media {
  std::string path;  // relative to the project's folder
  int64_t frames;
  int32_t seed;
  bool noexport = false;
};

json MediaValue(const Media& m);

// A clip item: start and end in the sequence (-1.0 next to a transition), in and out at its
// start and end with transitions, duration the frames of its source.
json Clip(const std::string& name, double start, double end, double in, double out, double duration,
          const Media& media, json extra = json::object());
// A transition item with its edges T0 and T1.
json Transition(double t0, double t1);
// An item playing a nested sequence (no media file of its own).
json NestedItem(const std::string& name, double start, double end, double in, double out,
                const json& nested);
json Track(std::vector<json> items, bool enabled = true);

struct SequenceShape {
  std::string name;
  double duration = 300;
  int32_t framebase = 30;
  bool ntsc = false;
  json startTimecode = json{{"frames", 108000.0}, {"timeBase", 30}, {"ntsc", false}, {"format", 0}};
  std::vector<json> audio;
  std::vector<json> video;
};
json Sequence(const SequenceShape& s);
std::string ProjectText(std::vector<json> children);

// A keyframed parameter ("volume" or "pan").
json Parameter(double value, std::vector<std::pair<double, double>> keys, bool withList = true);

class DruvanTest : public kvtest::HostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the media files and the project, opens it and selects the named item.
  void Open(const std::vector<Media>& media, std::vector<json> children, const std::string& select);
  // Runs the export command with a scripted user; the (5,1) answer.
  kv::host::CommandResult Run(const std::string& script);

  std::string Output(const std::string& name) const {
    return kv::host::OutputFolder() + "/" + name;
  }
  // Files in the output folder, sorted.
  static std::vector<std::string> OutputFiles();
  // A string resource of the bundle ("" when missing).
  std::string String(int32_t id);

  std::string folder_;
  QVDictInt* project_ = nullptr;
  QVDictInt* selected_ = nullptr;
};

// Readers of the written file.
omfObject_t CompositionOf(const omf_test::ReadBack& file);
// The segment of the composition's slot index (0: the timecode slot).
omfObject_t SlotSegment(omfObject_t mob, std::size_t index);
// A source clip's master mob, and the AIFC value of the master's file mob.
omfObject_t MasterOf(const omf_test::ReadBack& file, omfObject_t sourceClip);
omfObject_t MediaDataOf(const omf_test::ReadBack& file, omfObject_t master);

// What sox reads of an extracted AIFC file ("aifc 48000 1 <samples> 16"), and its samples as
// big-endian bytes.
struct SoxRead {
  std::string info;
  std::vector<unsigned char> samples;
};
SoxRead ReadWithSox(const std::string& aifc, int bits);

// The export through the kavanta program: a project written into folder (its media as tones, the
// project file), opened and saved by one run, and the saved project opened again by a second run
// that exports the named sequence with the scripted user. The host's root is folder/root, kept
// from run to run (its preferences with it). The second run's exit status and what it printed.
struct ProgramRun {
  int status = -1;
  std::string output;
};
ProgramRun ExportThroughProgram(const std::string& folder, const std::vector<Media>& media,
                                const std::vector<json>& children, const std::string& sequence,
                                const std::string& script);
// The media of the first source clip of the composition's track (1-based) as sox reads them
// (extracted beside the file), one 16-bit value a sample; empty when there are none.
std::vector<int16_t> FirstClipSamples(const std::string& omf, std::size_t track);

}  // namespace druvan_test

#endif  // KAVANTA_TESTS_OMFEXPORT_EXPORT_FIXTURE_H
