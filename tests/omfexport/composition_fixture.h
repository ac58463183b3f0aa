// The composition pass run on sequences of the simulated host: projects written as JSON with
// media files made by sox, the pass run into an OMF file exactly as the export command sets it
// up (session, file, composition mob, mixer, one-second sample buffer, progress window), and
// the file read back through the toolkit's reader, its AIFC media extracted for sox.
#ifndef KAVANTA_TESTS_OMFEXPORT_COMPOSITION_FIXTURE_H
#define KAVANTA_TESTS_OMFEXPORT_COMPOSITION_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "omfexport/druvan_private.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/kvhost.h"
#include "tests/omfexport/omf_fixture.h"

namespace druvan_pass_test {

using Json = nlohmann::json;
using namespace omf_test;

// ---------------------------------------------------------------------------------------------
// Host trees as project JSON.
inline Json Typed(int type, Json value) { return Json{{"t", type}, {"v", std::move(value)}}; }
inline Json I32(int v) { return Typed(1, v); }
inline Json F32(double v) { return Typed(3, v); }
inline Json F64(double v) { return Typed(4, v); }
inline Json Bool(bool v) { return Typed(5, v); }
inline Json Text(const std::string& v) { return Typed(31, v); }
inline Json Dict(Json::object_t entries) {
  return Json{{"t", 0}, {"dict", Json(std::move(entries))}};
}
inline Json List(std::vector<Json> items) {
  Json list = Json::array();
  for (Json& item : items) list.push_back(std::move(item));
  return Json{{"t", 0}, {"list", std::move(list)}};
}
// A media file beside the project, or offline media of that name.
inline Json MediaFile(const std::string& relativePath) {
  return Typed(12, Json{{"path", relativePath}});
}
inline Json OfflineFile(const std::string& name) {
  return Typed(12, Json{{"offline", true}, {"name", name}});
}
// A parameter ("volume", "pan") with its constant and keyframes (when, value); keys none: no
// "keyframe" list at all.
inline Json Parameter(double value, const std::vector<std::pair<double, double>>* keys) {
  Json::object_t entries{{"value", F32(value)}};
  if (keys != nullptr) {
    std::vector<Json> list;
    for (const auto& [when, v] : *keys) {
      list.push_back(Dict({{"when", F64(when)}, {"value", F32(v)}, {"type", I32(1)}}));
    }
    entries["keyframe"] = List(std::move(list));
  }
  return Dict(std::move(entries));
}
// A clip item; extra entries (volume, pan, panInvert, enable, clip) are added to it.
inline Json Clip(const std::string& name, double start, double end, double in, double out,
                 double duration, Json file, Json::object_t extra = {}) {
  Json::object_t entries{{"type", I32(1)},
                         {"name", Text(name)},
                         {"start", F64(start)},
                         {"end", F64(end)},
                         {"in", F64(in)},
                         {"out", F64(out)},
                         {"duration", F64(duration)},
                         {"channelIndex", I32(1)}};
  if (!file.is_null()) entries["file"] = std::move(file);
  for (auto& [key, value] : extra) entries[key] = std::move(value);
  return Dict(std::move(entries));
}
// A transition between t0 and t1 (alignment 1: centred on its edit).
inline Json Transition(double t0, double t1, int alignment = 1) {
  return Dict({{"type", I32(3)},
               {"start", F64(t0)},
               {"end", F64(t1)},
               {"alignment", I32(alignment)},
               {"effect", Dict({{"name", Text("Cross Fade")}, {"scriptid", Text("Dissolve")}})}});
}
inline Json Track(std::vector<Json> items, Json::object_t extra = {}) {
  Json::object_t entries{{"clip", List(std::move(items))}};
  for (auto& [key, value] : extra) entries[key] = std::move(value);
  return Dict(std::move(entries));
}
inline Json Sequence(const std::string& name, int frameBase, bool ntsc,
                     std::vector<Json> audioTracks) {
  return Dict({{"name", Text(name)},
               {"subtype", I32(20)},
               {"framebase", I32(frameBase)},
               {"ntscrate", Bool(ntsc)},
               {"startTimecode", Dict({{"frames", F64(0)},
                                       {"timeBase", I32(frameBase)},
                                       {"ntsc", Bool(ntsc)},
                                       {"format", I32(0)}})},
               {"media", Dict({{"vidm", Dict({{"track", List({})}})},
                               {"audm", Dict({{"track", List(std::move(audioTracks))}})}})}});
}

// ---------------------------------------------------------------------------------------------
// The pass's settings and what it answered.
struct PassOptions {
  float rate = 48000.0f;
  int32_t bits = 16;
  int32_t handle = 25;  // frames
  bool xfades = true;
  bool levels = false;
  bool pan = false;
};

struct PassResult {
  int32_t hostResult = -1;
  omfErr_t toolkitError = -1;
};

inline constexpr const char* kTrackLabel = "Audio";
inline constexpr const char* kOfflineSuffix = " (offline)";

// A fixture with a started host in a scratch root; projects and media lie in the test's
// scratch folder.
class PassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir();
    kv::host::Settings settings;
    settings.root = dir_ + "/root";
    settings.fixed_time = 1000.0;
    ASSERT_EQ(kv::host::Start(settings), 0);
    gDictionaryLib = static_cast<const QVDictionarySuite*>(kv::host::DictionarySuite());
#define OATEST_FETCH(global, type, ...) ASSERT_EQ(QVFetchSuite(&global, &k##type##ID), 0);
    QV_SUITE_LIST(OATEST_FETCH)
#undef OATEST_FETCH
  }
  void TearDown() override {
    for (QVDictInt* node : held_) QVMemoryPtrRelease(node);
    held_.clear();
    if (kv::host::Running()) kv::host::Quit();
    kv::host::ClearUserScript();
    kv::host::ClearUiLog();
    kv::host::ClearInjections();
  }

  // A mono media file of count samples of bits bits at rate, made by sox from a pattern that
  // differs at every sample; answers the big-endian sample bytes.
  std::vector<unsigned char> MakeMedia(const std::string& name, int rate, int bits,
                                       std::size_t count, std::uint32_t seed) {
    std::vector<unsigned char> bytes = Pattern(count, bits, seed);
    const std::string raw = dir_ + "/" + name + ".raw";
    WriteAll(raw, bytes);
    int status = 0;
    const std::string out =
        RunCommand("sox -t raw -r " + std::to_string(rate) + " -e signed -b " +
                       std::to_string(bits) + " -c 1 -B '" + raw + "' '" + dir_ + "/" + name + "'",
                   &status);
    EXPECT_EQ(status, 0) << out;
    return bytes;
  }

  // Opens the project holding these sequences; answers the sequence of that name.
  QVDictInt* OpenSequences(std::vector<Json> sequences, const std::string& name) {
    Json project{{"format", "kavanta project"},
                 {"version", 1},
                 {"project", Dict({{"name", Text("OMF pass")},
                                   {"subtype", I32(3)},
                                   {"children", List(std::move(sequences))}})}};
    const std::string path = dir_ + "/pass.kvproj";
    const std::string text = project.dump(1);
    WriteAll(path, std::vector<unsigned char>(text.begin(), text.end()));
    QVDictInt* opened = nullptr;
    EXPECT_EQ(kv::host::OpenProject(path, &opened), 0);
    if (opened == nullptr) return nullptr;
    held_.push_back(opened);
    QVDictInt* sequence = kv::host::FindItemByName(opened, name);
    if (sequence != nullptr) held_.push_back(sequence);
    return sequence;
  }

  // Runs the pass over the sequence into a new OMF file at path. The sample buffer starts
  // full of a pattern unless clean, as a buffer that is never cleared would be.
  PassResult RunPass(QVDictInt* sequence, const PassOptions& o, const std::string& path,
                     bool clean = false) {
    PassResult result;
    OMFSessionHdl_t session = nullptr;
    EXPECT_EQ(OMFBeginSession(nullptr, &session), OM_ERR_NONE);
    if (session == nullptr) return result;
    ExportContext context{};
    EXPECT_EQ(OMFOpenFile(session, SpecOf(path), &context.file), OM_ERR_NONE);
    EXPECT_EQ(OMFSoundDatakindLookup(context.file, &context.sound), OM_ERR_NONE);
    EXPECT_EQ(OMFNewCompositionMob(context.file, "pass.omf", &context.composition), OM_ERR_NONE);
    context.sequence = sequence;
    context.sampleRate = o.rate;
    context.sampleSize = o.bits;
    context.handleLength = o.handle;
    context.includeXFades = o.xfades ? 1 : 0;
    context.includeLevels = o.levels ? 1 : 0;
    context.includePan = o.pan ? 1 : 0;
    int32_t frameBase = 30;
    uint8_t ntsc = 0;
    QVDictGetValue(sequence, &frameBase, kQVTypeInt32, "framebase");
    QVDictGetValue(sequence, &ntsc, kQVTypeBool, "ntscrate");
    context.frameBase = frameBase;
    context.ntsc = ntsc;
    context.sampleBufferSize = static_cast<std::size_t>(static_cast<int32_t>(o.rate)) *
                               static_cast<std::size_t>(o.bits / 8);
    context.sampleBuffer = QVMemoryPtrCreate(context.sampleBufferSize, nullptr, 0, 0, -1);
    EXPECT_NE(context.sampleBuffer, nullptr);
    if (context.sampleBuffer != nullptr) {
      std::memset(context.sampleBuffer, clean ? 0 : 0x5A, context.sampleBufferSize);
    }
    context.format = QVSoundFormatRec{1, static_cast<uint32_t>(o.bits), o.rate, 0};
    QVSoundMixer* mixer = nullptr;
    EXPECT_EQ(QVSoundMixerCreate(nullptr, &mixer, &context.format, 0, 0, 0), 0);
    context.mixer = mixer;
    context.trackLabel = kTrackLabel;
    context.unexportableSuffix = kOfflineSuffix;
    context.progress = QVProgressOpen("Export", 0, 0, 4, 0, 0);
    if (context.file != nullptr && context.sound != nullptr && mixer != nullptr &&
        context.sampleBuffer != nullptr) {
      ExportAudioTracks(&context);
    }
    QVProgressClose(context.progress);
    QVMemoryPtrRelease(mixer);
    QVMemoryPtrRelease(context.sampleBuffer);
    if (context.file != nullptr) {
      EXPECT_EQ(OMFCloseFile(context.file), OM_ERR_NONE);
    }
    EXPECT_EQ(OMFEndSession(session), OM_ERR_NONE);
    result.hostResult = context.hostResult;
    result.toolkitError = context.toolkitError;
    return result;
  }

  std::string dir_;
  std::vector<QVDictInt*> held_;
};

// ---------------------------------------------------------------------------------------------
// Reading the pass's file back.

// The composition's slots (the pass makes no timecode slot of its own).
inline std::vector<omfObject_t> CompositionSlots(const ReadBack& file) {
  const auto mobs = RefsOf(file.head(), "OMFI:HEAD:Mobs");
  for (omfObject_t mob : mobs) {
    if (kv::omftoolkit::ClassOf(mob) == "CMOB") return RefsOf(mob, "OMFI:MOBJ:Slots");
  }
  ADD_FAILURE() << "no composition mob";
  return {};
}

inline std::vector<omfObject_t> Components(omfObject_t slot) {
  return RefsOf(RefOf(slot, "OMFI:MSLT:Segment"), "OMFI:SEQU:Components");
}

inline std::vector<std::int64_t> Lengths(const std::vector<omfObject_t>& objects) {
  std::vector<std::int64_t> lengths;
  for (omfObject_t object : objects) lengths.push_back(IntOf(object, "OMFI:CPNT:Length"));
  return lengths;
}

// The media a source clip refers to: master mob, its file mob, and the AIFC value extracted
// into path; bytes receives the value's size.
struct ClipMedia {
  std::string name;     // the master mob's name
  std::int64_t length;  // the master mob track's length in samples
  std::string aifcPath;
};

inline ClipMedia MediaOf(const ReadBack& file, omfObject_t sourceClip, const std::string& path) {
  ClipMedia media;
  omfObject_t master = nullptr;
  EXPECT_EQ(kv::omftoolkit::FindMob(file.file(), UIDOf(sourceClip, "OMFI:SCLP:SourceID"), &master),
            OM_ERR_NONE);
  if (master == nullptr) return media;
  media.name = StringOf(master, "OMFI:MOBJ:Name");
  const auto slots = RefsOf(master, "OMFI:MOBJ:Slots");
  if (slots.size() != 1) {
    ADD_FAILURE() << "master mob with " << slots.size() << " slots";
    return media;
  }
  omfObject_t masterClip = RefOf(slots[0], "OMFI:MSLT:Segment");
  media.length = IntOf(masterClip, "OMFI:CPNT:Length");
  const omfUID_t fileID = UIDOf(masterClip, "OMFI:SCLP:SourceID");
  for (omfObject_t data : RefsOf(file.head(), "OMFI:HEAD:MediaData")) {
    if (SameUID(UIDOf(data, "OMFI:MDAT:MobID"), fileID)) {
      EXPECT_EQ(kv::omftoolkit::ExtractValue(data, "OMFI:AIFC:AudioData", path), OM_ERR_NONE);
      media.aifcPath = path;
    }
  }
  EXPECT_FALSE(media.aifcPath.empty()) << "no media data for " << media.name;
  return media;
}

// What sox makes of an AIFC file: rate, channels, bits, sample count and the samples as raw
// big-endian bytes.
struct SoxRead {
  std::string rate;
  std::string channels;
  std::string bits;
  std::string samples;
  std::vector<unsigned char> bytes;
};

inline std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

inline SoxRead ReadWithSox(const std::string& aifc, int bits) {
  SoxRead read;
  int status = 0;
  read.rate = Trimmed(RunCommand("soxi -r '" + aifc + "'", &status));
  EXPECT_EQ(status, 0) << read.rate;
  read.channels = Trimmed(RunCommand("soxi -c '" + aifc + "'", &status));
  read.bits = Trimmed(RunCommand("soxi -b '" + aifc + "'", &status));
  read.samples = Trimmed(RunCommand("soxi -s '" + aifc + "'", &status));
  const std::string raw = aifc + ".raw";
  const std::string out = RunCommand(
      "sox '" + aifc + "' -t raw -e signed -b " + std::to_string(bits) + " -B '" + raw + "'",
      &status);
  EXPECT_EQ(status, 0) << out;
  read.bytes = ReadAll(raw);
  return read;
}

// The source's samples [first, first + count) as bytes, silence past its end.
inline std::vector<unsigned char> SourceRange(const std::vector<unsigned char>& source, int bits,
                                              std::int64_t first, std::int64_t count) {
  const std::size_t width = static_cast<std::size_t>(bits / 8);
  std::vector<unsigned char> out(static_cast<std::size_t>(count) * width, 0);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::size_t from = static_cast<std::size_t>(first + i) * width;
    if (from + width > source.size()) break;
    std::memcpy(out.data() + static_cast<std::size_t>(i) * width, source.data() + from, width);
  }
  return out;
}

}  // namespace druvan_pass_test

#endif  // KAVANTA_TESTS_OMFEXPORT_COMPOSITION_FIXTURE_H
