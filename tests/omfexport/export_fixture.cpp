/*
 * Supplies the export tests with their inputs and read-back. WriteTone and ToneBytes make the
 * 16-bit mono tone media from ToneSample. Clip, Track, Sequence, Parameter and ProjectText build
 * the project's typed JSON values. DruvanTest loads the bundle, writes and opens a project, runs
 * the export command under a scripted user and lists the output folder. The read-back helpers go
 * from the header's mobs to the composition, a slot's segment, the master mob and its media data,
 * then pull the samples out through sox. ExportThroughProgram does the same export by running the
 * separate program twice.
 */
#include "tests/omfexport/export_fixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace druvan_test {

namespace {

// Writes the low byte first, since every integer in a WAV header is little-endian.
void Put16(std::ofstream& out, uint16_t v) {
  const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  out.write(b, 2);
}

// Writes the same little-endian order over four bytes, lowest byte first.
void Put32(std::ofstream& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

constexpr int32_t kToneRate = 48000;
// 48000 / 30 = 1600 samples a frame, the figure the export's estimates count in: 300 frames of
// media make 480000 samples.
constexpr int64_t kSamplesPerFrame = kToneRate / 30;

}  // namespace

// The header describes 16-bit mono PCM, so the data takes 2 bytes a sample. For 300 frames that is
// 960000 bytes, and the RIFF size is 36 more, for the header that follows it. Missing parent
// folders are created first.
void WriteTone(const std::string& path, int64_t samples, int32_t rate, int32_t seed) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto bytes = static_cast<uint32_t>(samples * 2);
  out.write("RIFF", 4);
  Put32(out, 36 + bytes);
  out.write("WAVEfmt ", 8);
  Put32(out, 16);
  Put16(out, 1);  // PCM
  Put16(out, 1);  // mono
  Put32(out, static_cast<uint32_t>(rate));
  // Byte rate and block align follow from one channel of 2-byte samples: rate x 2 and 2.
  Put32(out, static_cast<uint32_t>(rate * 2));
  Put16(out, 2);
  Put16(out, 16);
  out.write("data", 4);
  Put32(out, bytes);
  // Samples go out little-endian, as WAV data requires, from the same ToneSample that ToneBytes
  // uses.
  for (int64_t n = 0; n < samples; ++n) Put16(out, static_cast<uint16_t>(ToneSample(n, seed)));
}

// Gives the same samples high byte first, so they can be compared with sox's big-endian raw
// output. An end at or before first gives an empty vector, and the reserve is clamped at 0 so it
// never sizes from a negative count.
std::vector<unsigned char> ToneBytes(int32_t seed, int64_t first, int64_t end) {
  std::vector<unsigned char> bytes;
  bytes.reserve(static_cast<std::size_t>(std::max<int64_t>(0, end - first) * 2));
  for (int64_t n = first; n < end; ++n) {
    const auto v = static_cast<uint16_t>(ToneSample(n, seed));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
    bytes.push_back(static_cast<unsigned char>(v & 0xFF));
  }
  return bytes;
}

json MediaValue(const Media& m) {
  json props{{"flags", I32(1)},
             {"framebase", I32(30)},
             {"ntscrate", Bool(false)},
             {"duration", F64(static_cast<double>(m.frames))}};
  // The key is present only for protected media, so ordinary media carries no noexport entry at
  // all.
  if (m.noexport) props["noexport"] = Bool(true);
  json v{{"path", m.path},
         {"startTimecode", json{{"frames", 0.0}, {"timeBase", 30}, {"ntsc", false}, {"format", 0}}},
         {"props", Dict(props)}};
  return Typed(kQVTypeFileRec, v);
}

json Clip(const std::string& name, double start, double end, double in, double out, double duration,
          const Media& media, json extra) {
  json d{{"type", I32(1)},
         {"name", Text(name)},
         {"start", F64(start)},
         {"end", F64(end)},
         {"in", F64(in)},
         {"out", F64(out)},
         {"duration", F64(duration)},
         {"file", MediaValue(media)}};
  // The keys in extra are applied last, so they replace the defaults of the same name as well as
  // adding new ones.
  for (auto& [k, v] : extra.items()) d[k] = v;
  return Dict(d);
}

json Transition(double t0, double t1) {
  return Dict(json{{"type", I32(3)},
                   {"start", F64(t0)},
                   {"end", F64(t1)},
                   {"alignment", I32(1)},
                   {"effect", Dict(json{{"name", Text("Cross Fade")}})}});
}

// The item's duration is taken as out - in, the length of the nested clip it plays.
json NestedItem(const std::string& name, double start, double end, double in, double out,
                const json& nested) {
  return Dict(json{{"type", I32(1)},
                   {"name", Text(name)},
                   {"start", F64(start)},
                   {"end", F64(end)},
                   {"in", F64(in)},
                   {"out", F64(out)},
                   {"duration", F64(out - in)},
                   {"clip", nested}});
}

json Track(std::vector<json> items, bool enabled) {
  json d{{"clip", List(std::move(items))}};
  // The enable key is written only to turn a track off; with no key the track stays enabled.
  if (!enabled) d["enable"] = Bool(false);
  return Dict(d);
}

json Sequence(const SequenceShape& s) {
  return Dict(json{{"name", Text(s.name)},
                   {"subtype", I32(20)},
                   {"duration", F64(s.duration)},
                   {"framebase", I32(s.framebase)},
                   {"ntscrate", Bool(s.ntsc)},
                   {"startTimecode", kv_test::TimecodeDict(s.startTimecode)},
                   {"media", Dict(json{{"vidm", Dict(json{{"track", List(s.video)}})},
                                       {"audm", Dict(json{{"track", List(s.audio)}})}})}});
}

std::string ProjectText(std::vector<json> children) {
  json p{{"format", "kavanta project"},
         {"version", 1},
         {"project", Dict(json{{"name", Text("Audio")},
                               {"subtype", I32(3)},
                               {"children", List(std::move(children))}})}};
  return p.dump(1);
}

// Keys are (when, value) pairs. The keyframe list is added only when withList is set, so a
// parameter can hold a bare value with no list at all.
json Parameter(double value, std::vector<std::pair<double, double>> keys, bool withList) {
  json d{{"value", F32(value)}};
  if (withList) {
    std::vector<json> list;
    for (const auto& [when, v] : keys) {
      list.push_back(Dict(json{{"when", F64(when)}, {"value", F32(v)}, {"type", I32(1)}}));
    }
    d["keyframe"] = List(std::move(list));
  }
  return Dict(d);
}

void DruvanTest::SetUp() {
  kvtest::HostTest::SetUp();
  // A fatal failure in the base setup stops here, before any bundle is loaded.
  if (HasFatalFailure()) return;
  const kv::host::BundleReport report =
      kv::host::LoadBundle(std::string(KV_BUNDLE_DIR) + "/Druvan.bundle");
  // An empty failed_stage means the bundle loaded; otherwise the host's code is printed.
  ASSERT_EQ(report.failed_stage, "") << report.code;
  // This binary's own copy of the plug-in reads the bundle's resources.
  gFile = kv::host::PluginFileOf("com.kavanta.druvan");
  ASSERT_NE(gFile, nullptr);
  kv::host::SendStartupMessages();
  folder_ = root_ + "/project";
  std::filesystem::create_directories(folder_ + "/media");
}

void DruvanTest::TearDown() {
  // Releases the selected item and the project that Open obtained, and clears gFile, before the
  // base fixture tears the host down.
  QVMemoryPtrRelease(selected_);
  selected_ = nullptr;
  QVMemoryPtrRelease(project_);
  project_ = nullptr;
  gFile = nullptr;
  kvtest::HostTest::TearDown();
}

void DruvanTest::Open(const std::vector<Media>& media, std::vector<json> children,
                      const std::string& select) {
  for (const Media& m : media) {
    // Each media file is written with frames x 1600 samples at 48000 Hz, under the project folder
    // at its relative path.
    WriteTone(folder_ + "/" + m.path, m.frames * kSamplesPerFrame, kToneRate, m.seed);
  }
  const std::string path = folder_ + "/audio.kvproj";
  kvtest::WriteFile(path, ProjectText(std::move(children)));
  ASSERT_EQ(kv::host::OpenProject(path, &project_), 0);
  selected_ = kv::host::FindItemByName(project_, select);
  ASSERT_NE(selected_, nullptr);
  ASSERT_EQ(kv::host::SelectItem(project_, selected_), 0);
}

kv::host::CommandResult DruvanTest::Run(const std::string& script) {
  std::string error;
  // The log is cleared after the script loads, so the log read afterwards holds only this
  // command's lines.
  EXPECT_EQ(kv::host::LoadUserScript(script, &error), 0) << error;
  kv::host::ClearUiLog();
  const kv::host::CommandResult r = kv::host::RunCommand(kMenuExportCommand);
  // What the user saw, to tell a failed run's cause from its answer.
  if (r.answer != 0) {
    std::string shown;
    for (const std::string& line : kv::host::UiLog()) shown += line + "\n";
    std::printf("export answered %d; shown:\n%s", r.answer, shown.c_str());
  }
  return r;
}

// The error_code overload makes a missing output folder an empty list instead of an exception. The
// names are sorted so tests can compare them with a literal vector.
std::vector<std::string> DruvanTest::OutputFiles() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(kv::host::OutputFolder(), ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Copies the host string and then releases it; a null result becomes an empty string.
std::string DruvanTest::String(int32_t id) {
  char* s = QVResourceGetString(id, gFile);
  std::string text = s != nullptr ? s : "";
  QVMemoryPtrRelease(s);
  return text;
}

// Returns the first CMOB among the header's mobs, or null when there is none.
omfObject_t CompositionOf(const omf_test::ReadBack& file) {
  for (omfObject_t mob : omf_test::RefsOf(file.head(), "OMFI:HEAD:Mobs")) {
    if (kv::omftoolkit::ClassOf(mob) == "CMOB") return mob;
  }
  return nullptr;
}

// An index past the last slot gives null instead of reading out of range.
omfObject_t SlotSegment(omfObject_t mob, std::size_t index) {
  const auto slots = omf_test::RefsOf(mob, "OMFI:MOBJ:Slots");
  if (index >= slots.size()) return nullptr;
  return omf_test::RefOf(slots[index], "OMFI:MSLT:Segment");
}

// Finds the mob named by the source clip's SourceID. A lookup error is recorded as a test failure,
// and master then stays null.
omfObject_t MasterOf(const omf_test::ReadBack& file, omfObject_t sourceClip) {
  omfObject_t master = nullptr;
  EXPECT_EQ(kv::omftoolkit::FindMob(file.file(), omf_test::UIDOf(sourceClip, "OMFI:SCLP:SourceID"),
                                    &master),
            OM_ERR_NONE);
  return master;
}

// The master's first slot segment is a source clip whose SourceID names the file mob, and the
// media data is the entry whose MobID matches it.
omfObject_t MediaDataOf(const omf_test::ReadBack& file, omfObject_t master) {
  omfObject_t masterClip = SlotSegment(master, 0);
  if (masterClip == nullptr) return nullptr;
  const omfUID_t fileMobID = omf_test::UIDOf(masterClip, "OMFI:SCLP:SourceID");
  for (omfObject_t data : omf_test::RefsOf(file.head(), "OMFI:HEAD:MediaData")) {
    if (omf_test::SameUID(omf_test::UIDOf(data, "OMFI:MDAT:MobID"), fileMobID)) return data;
  }
  return nullptr;
}

// soxi is asked for type, rate, channels, sample count and bits in turn, each newline made a
// space, giving one line with its trailing space trimmed. The file is then converted to raw signed
// big-endian at the given bits, and samples stay empty if that conversion fails.
SoxRead ReadWithSox(const std::string& aifc, int bits) {
  SoxRead r;
  int status = 0;
  for (const char* option : {"-t", "-r", "-c", "-s", "-b"}) {
    r.info += omf_test::RunCommand(std::string("soxi ") + option + " '" + aifc + "' | tr '\\n' ' '",
                                   &status);
  }
  if (!r.info.empty() && r.info.back() == ' ') r.info.pop_back();
  const std::string raw = aifc + ".raw";
  omf_test::RunCommand(
      "sox '" + aifc + "' -t raw -e signed -b " + std::to_string(bits) + " -B '" + raw + "'",
      &status);
  if (status == 0) r.samples = omf_test::ReadAll(raw);
  return r;
}

// Two runs of the program. The first opens the written project and saves it, and its output is
// returned at once if it fails. The second opens the saved project, selects the sequence and runs
// the export under the script, without saving.
ProgramRun ExportThroughProgram(const std::string& folder, const std::vector<Media>& media,
                                const std::vector<json>& children, const std::string& sequence,
                                const std::string& script) {
  for (const Media& m : media) {
    WriteTone(folder + "/" + m.path, m.frames * kSamplesPerFrame, kToneRate, m.seed);
  }
  kvtest::WriteFile(folder + "/audio.kvproj", ProjectText(children));
  kvtest::WriteFile(folder + "/user.json", script);
  const std::string common = "'" KV_KAVANTA_PROGRAM "' --bundles '" KV_BUNDLE_DIR "' --root '" +
                             folder + "/root' --fixed-time 0 ";
  ProgramRun run;
  const std::string saved = omf_test::RunCommand(
      common + "--project '" + folder + "/audio.kvproj' --save '" + folder + "/saved.kvproj' 2>&1",
      &run.status);
  if (run.status != 0) {
    run.output = saved;
    return run;
  }
  run.output = omf_test::RunCommand(common + "--project '" + folder + "/saved.kvproj' --select '" +
                                        sequence + "' --command 'Export OMF Audio...' --script '" +
                                        folder + "/user.json' --no-save 2>&1",
                                    &run.status);
  return run;
}

// Any missing step, whether read error, composition, segment, source clip, master or media data,
// gives an empty vector.
std::vector<int16_t> FirstClipSamples(const std::string& omf, std::size_t track) {
  omf_test::ReadBack file(omf);
  if (file.error() != OM_ERR_NONE) return {};
  omfObject_t composition = CompositionOf(file);
  omfObject_t segment = composition != nullptr ? SlotSegment(composition, track) : nullptr;
  if (segment == nullptr) return {};
  omfObject_t clip = nullptr;
  for (omfObject_t part : omf_test::RefsOf(segment, "OMFI:SEQU:Components")) {
    // Only the first source clip of a sequence segment is kept; a segment that is itself a source
    // clip replaces it just below.
    if (clip == nullptr && kv::omftoolkit::ClassOf(part) == "SCLP") clip = part;
  }
  if (kv::omftoolkit::ClassOf(segment) == "SCLP") clip = segment;
  omfObject_t master = clip != nullptr ? MasterOf(file, clip) : nullptr;
  omfObject_t data = master != nullptr ? MediaDataOf(file, master) : nullptr;
  const std::string aifc = omf + ".track" + std::to_string(track) + ".aifc";
  if (data == nullptr ||
      kv::omftoolkit::ExtractValue(data, "OMFI:AIFC:AudioData", aifc) != OM_ERR_NONE) {
    return {};
  }
  const SoxRead read = ReadWithSox(aifc, 16);
  std::vector<int16_t> samples(read.samples.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Pairs are joined high byte first, matching the -B order that ReadWithSox asked for.
    samples[i] = static_cast<int16_t>((read.samples[2 * i] << 8) | read.samples[2 * i + 1]);
  }
  return samples;
}

}  // namespace druvan_test
