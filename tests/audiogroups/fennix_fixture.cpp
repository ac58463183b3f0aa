/*
 * Gives the audio-group tests their project and their readers. SetUp loads the bundle, and Open
 * writes one 16-bit tone WAV per seed (converted by sox when floatBits is set) and a project whose
 * "Mix" sequence has one clip per tone on its own track and the output groups of the Shape; it
 * then opens the project and selects "Mix". Run is called only after Open: it loads a user script
 * and runs the export command. ReadAiff parses what the export wrote, Expected builds the sample
 * bytes the export should hold from sums of ToneSample, and RunTool captures the output of sox,
 * soxi and ffprobe.
 */
#include "tests/audiogroups/fennix_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fennix_test {

namespace {

// WAV fields are little-endian, so the low byte goes first.
void Put16(std::ofstream& out, uint16_t v) {
  const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  out.write(b, 2);
}

void Put32(std::ofstream& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Writes a mono 16-bit PCM WAV with a 44-byte header. For 736 samples the data is 1472 bytes and
// the RIFF size is 36 + 1472; the byte rate is rate * 2 and each block is 2 bytes.
void WriteTone(const std::string& path, int64_t samples, int32_t rate, int32_t seed) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto bytes = static_cast<uint32_t>(samples * 2);
  out.write("RIFF", 4);
  Put32(out, 36 + bytes);
  out.write("WAVEfmt ", 8);
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, 1);
  Put32(out, static_cast<uint32_t>(rate));
  Put32(out, static_cast<uint32_t>(rate * 2));
  Put16(out, 2);
  Put16(out, 16);
  out.write("data", 4);
  Put32(out, bytes);
  for (int64_t n = 0; n < samples; ++n) Put16(out, static_cast<uint16_t>(ToneSample(n, seed)));
}

// AIFF chunk sizes and counts are big-endian, unlike the WAV fields above.
uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The 80-bit extended float of the COMM chunk.
double Extended(const unsigned char* p) {
  // The exponent is 15 bits biased by 16383, and the 64-bit mantissa carries its integer bit
  // explicitly. The value is therefore mantissa * 2^(exponent - 63); for 48000 the stored exponent
  // is 16383 + 15.
  const int exponent = ((p[0] & 0x7F) << 8 | p[1]) - 16383;
  uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa = (mantissa << 8) | p[2 + i];
  return std::ldexp(static_cast<double>(mantissa), exponent - 63);
}

}  // namespace

// The bundle must load with no failed stage and the startup messages must be sent before any test
// opens a project.
void FennixTest::SetUp() {
  kvtest::HostTest::SetUp();
  if (HasFatalFailure()) return;
  const kv::host::BundleReport report =
      kv::host::LoadBundle(std::string(KV_BUNDLE_DIR) + "/Fennix.bundle");
  ASSERT_EQ(report.failed_stage, "") << report.code;
  gFile = kv::host::PluginFileOf("com.kavanta.fennix");
  ASSERT_NE(gFile, nullptr);
  kv::host::SendStartupMessages();
  folder_ = root_ + "/project";
  std::filesystem::create_directories(folder_ + "/media");
  std::filesystem::create_directories(kv::host::OutputFolder());
}

// Releases the selection before the project it came from, then nulls both.
void FennixTest::TearDown() {
  QVMemoryPtrRelease(selected_);
  selected_ = nullptr;
  QVMemoryPtrRelease(project_);
  project_ = nullptr;
  gFile = nullptr;
  kvtest::HostTest::TearDown();
}

void FennixTest::Open(const Shape& s) {
  std::vector<json> tracks;
  // One sample more than the sequence needs. For frames 1, framebase 60 and rate 44100, 44100 / 60
  // is 735, so 736 samples are written.
  const auto samples = static_cast<int64_t>(std::ceil(s.frames * s.rate / s.framebase)) + 1;
  for (int32_t seed : s.seeds) {
    const std::string path = "media/tone" + std::to_string(seed) + ".wav";
    WriteTone(folder_ + "/" + path, samples, s.rate, seed);
    // sox writes the float copy beside the tone and the rename puts it over the tone, so the
    // project's path is the same in both cases.
    if (s.floatBits != 0) {
      const std::string tone = folder_ + "/" + path;
      const std::string command = "sox '" + tone + "' -e floating-point -b " +
                                  std::to_string(s.floatBits) + " '" + tone + ".float.wav'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      std::filesystem::rename(tone + ".float.wav", tone);
    }
    // The media's duration is frames + 1, matching the extra sample.
    json props{{"flags", I32(1)},
               {"framebase", I32(s.framebase)},
               {"ntscrate", Bool(false)},
               {"duration", F64(s.frames + 1)}};
    json file{
        {"path", path},
        {"startTimecode", json{{"frames", 0.0}, {"timeBase", 30}, {"ntsc", false}, {"format", 0}}},
        {"props", Dict(props)}};
    // Each clip spans 0 to frames and is named "Tone <seed>", the name the unread-media alert
    // shows.
    json clip = Dict(json{{"type", I32(1)},
                          {"name", Text("Tone " + std::to_string(seed))},
                          {"start", F64(0)},
                          {"end", F64(s.frames)},
                          {"in", F64(0)},
                          {"out", F64(s.frames)},
                          {"duration", F64(s.frames + 1)},
                          {"file", Typed(kQVTypeFileRec, file)}});
    tracks.push_back(Dict(json{{"clip", List({clip})}}));
  }
  std::vector<json> outputs;
  for (const auto& o : s.outputs) {
    outputs.push_back(Dict(json{{"name", Text(o.name)}, {"grouping", Bool(o.grouping)}}));
  }
  json seq{{"name", Text("Mix")},
           {"subtype", I32(20)},
           {"duration", F64(s.frames)},
           {"framebase", I32(s.framebase)},
           {"ntscrate", Bool(false)},
           {"startTimecode",
            TimecodeDict(json{{"frames", 0.0}, {"timeBase", 30}, {"ntsc", false}, {"format", 0}})},
           {"seqProps", Dict(json{{"audioGroup", Dict(json{{"outputs", List(outputs)}})}})},
           {"media", Dict(json{{"vidm", Dict(json{{"track", List({})}})},
                               {"audm", Dict(json{{"track", List(tracks)},
                                                  {"sampleRate", F32(s.mediaSampleRate)}})}})}};
  // Keys of extra replace the sequence's own keys, which is how the tests set in, out and
  // duration.
  for (auto& [k, v] : s.extra.items()) seq[k] = v;
  // A clip beside the sequence, for what a selected clip answers.
  json clip{{"name", Text("Clip")},
            {"subtype", I32(4)},
            {"duration", F64(s.frames)},
            {"media", Dict(json{{"audm", Dict(json{{"track", List({})}})}})}};
  json p{{"format", "kavanta project"},
         {"version", 1},
         {"project", Dict(json{{"name", Text("Groups")},
                               {"subtype", I32(3)},
                               {"children", List({Dict(seq), Dict(clip)})}})}};
  const std::string path = folder_ + "/groups.kvproj";
  kvtest::WriteFile(path, p.dump(1));
  ASSERT_EQ(kv::host::OpenProject(path, &project_), 0);
  // The export acts on the selected item, so the "Mix" sequence is selected rather than the clip
  // beside it.
  selected_ = kv::host::FindItemByName(project_, "Mix");
  ASSERT_NE(selected_, nullptr);
  ASSERT_EQ(kv::host::SelectItem(project_, selected_), 0);
}

// A script that fails to load fails the test, but the command still runs. The UI log is cleared
// first so LogLines sees only this run.
kv::host::CommandResult FennixTest::Run(const std::string& script) {
  std::string error;
  EXPECT_EQ(kv::host::LoadUserScript(script, &error), 0) << error;
  kv::host::ClearUiLog();
  return kv::host::RunCommand(kMenuExportAudioGroups);
}

// The error_code form gives an empty list when the folder is missing. The names are sorted so
// tests can compare whole vectors.
std::vector<std::string> FennixTest::OutputFiles() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(kv::host::OutputFolder(), ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> FennixTest::LogLines(const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : kv::host::UiLog()) {
    // An rfind at position 0 matches only a prefix.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

// fileSize is set even when the file is not an AIFF. ok needs both a COMM and an SSND chunk.
Aiff ReadAiff(const std::string& path) {
  Aiff a;
  const std::string bytes = kvtest::ReadFile(path);
  a.fileSize = bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12 || std::memcmp(p, "FORM", 4) != 0 || std::memcmp(p + 8, "AIFF", 4) != 0) {
    return a;
  }
  bool comm = false;
  bool ssnd = false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = Be32(p + at + 4);
    const unsigned char* body = p + at + 8;
    // COMM holds channels in 2 bytes, frames in 4, bits in 2, then the 10-byte extended rate at
    // offset 8.
    if (std::memcmp(p + at, "COMM", 4) == 0 && size >= 18 && at + 8 + 18 <= bytes.size()) {
      a.channels = (body[0] << 8) | body[1];
      a.frames = Be32(body + 2);
      a.bits = (body[6] << 8) | body[7];
      a.rate = Extended(body + 8);
      comm = true;
    } else if (std::memcmp(p + at, "SSND", 4) == 0 && size >= 8 && at + 8 + size <= bytes.size()) {
      a.ssndSize = size;
      a.samples.assign(body + 8, body + size);
      ssnd = true;
    }
    // Odd chunks carry a pad byte that is not in their size: a size of 2213 puts the next chunk at
    // at + 8 + 2213 + 1.
    at += 8 + size + (size % 2);
  }
  a.ok = comm && ssnd;
  return a;
}

// Frames are interleaved and big-endian, and each channel is the sum of its seeds' samples. In 24
// bits the value is shifted up a byte, so 0x1234 becomes 0x12 0x34 0x00.
std::vector<unsigned char> Expected(const std::vector<std::vector<int32_t>>& channels,
                                    int64_t frames, int32_t bits) {
  std::vector<unsigned char> out;
  for (int64_t n = 0; n < frames; ++n) {
    for (const auto& seeds : channels) {
      int32_t v = 0;
      for (int32_t seed : seeds) v += ToneSample(n, seed);
      if (bits == 16) {
        out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
        out.push_back(static_cast<unsigned char>(v & 0xFF));
      } else {
        const int32_t w = v * 256;
        out.push_back(static_cast<unsigned char>((w >> 16) & 0xFF));
        out.push_back(static_cast<unsigned char>((w >> 8) & 0xFF));
        out.push_back(static_cast<unsigned char>(w & 0xFF));
      }
    }
  }
  return out;
}

// Returns only standard output, or "" if popen fails; the tool's exit status is ignored.
std::string RunTool(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  pclose(pipe);
  return out;
}

}  // namespace fennix_test
