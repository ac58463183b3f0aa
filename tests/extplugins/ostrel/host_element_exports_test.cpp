// The host element's exports through the host's exporter: the settings each flag combination
// gives it, the movie ffprobe reads back, the refusals before anything is exported, the stream
// export and its cancellation, a sweep of host-call failures; and the sequence presets handed
// out as properties.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/extplugins/ostrel/host_element_fixture.h"
#include "tests/support/fault_harness.h"
#include "tests/support/host_faults.h"
#include "tests/support/shell_output.h"

namespace {

using kvtest::HostElementTest;

// The exporter's calls as the host logged them.
std::vector<std::string> ExportCalls() {
  std::vector<std::string> calls;
  for (const std::string& line : kv::host::UiLog()) {
    if (line.rfind("QVReaderExportItem ", 0) == 0) calls.push_back(line);
  }
  return calls;
}

class ElementExportTest : public HostElementTest {
 protected:
  void SetUp() override {
    HostElementTest::SetUp();
    if (HasFatalFailure()) return;
    movie_ = root_ + "/export.mov";
    kv::host::ClearUiLog();
  }
  std::string movie_;
};

struct MovieFlagCase {
  const char* name;
  uint32_t flags;
  const char* settings;  // what the exporter is given after "outputFormat=1 "
};
const MovieFlagCase kMovieFlagCases[] = {
    {"PictureAndSoundOneMarkerKind", 0x41,
     "channels=2 selfContain=0 recompress=0 useInOut=0 exportMarkerType=6"},
    {"SoundOnlyChapterAndComment", 0xC3,
     "channels=0 selfContain=0 recompress=0 useInOut=0 exportMarkerType=2"},
    {"AnyOtherMarkerCombination", 0x143,
     "channels=0 selfContain=0 recompress=0 useInOut=0 exportMarkerType=1"},
    {"PictureOnlyEveryOption", 0x1E,
     "channels=1 selfContain=1 recompress=1 useInOut=1 exportMarkerType=1"},
    {"HighestMarkerBitAlone", 0x201,
     "channels=2 selfContain=0 recompress=0 useInOut=0 exportMarkerType=6"},
    {"AllMarkerBits", 0x3C1, "channels=2 selfContain=0 recompress=0 useInOut=0 exportMarkerType=1"},
};

class MovieFlags : public ElementExportTest, public ::testing::WithParamInterface<MovieFlagCase> {};

TEST_P(MovieFlags, GiveTheExporterItsSettings) {
  const MovieFlagCase& c = GetParam();
  ASSERT_EQ(Element("Loose")->exportVistraMovie(movie_.c_str(), nullptr, c.flags), 0);
  EXPECT_EQ(ExportCalls(), std::vector<std::string>{std::string("QVReaderExportItem \"Loose\" "
                                                                "outputFormat=1 ") +
                                                    c.settings + " to a file"});
  EXPECT_TRUE(std::filesystem::is_regular_file(movie_));
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

INSTANTIATE_TEST_SUITE_P(HostElement, MovieFlags, ::testing::ValuesIn(kMovieFlagCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ElementExportTest, PresetIsPassedOnByName) {
  const std::string preset = kv::host::SequencePresets().at(1).name;
  ASSERT_EQ(Element("Cut")->exportVistraMovie(movie_.c_str(), preset.c_str(), 1), 0);
  ASSERT_EQ(ExportCalls().size(), 1u);
  EXPECT_NE(ExportCalls()[0].find("outputFormat=1 preset=\"" + preset + "\" channels=2 "),
            std::string::npos)
      << ExportCalls()[0];
  // A preset the host does not have fails the export.
  const std::string second = root_ + "/second.mov";
  EXPECT_EQ(Element("Cut")->exportVistraMovie(second.c_str(), "No Such Preset", 1), 6);
  EXPECT_FALSE(std::filesystem::exists(second));
}

struct ProbeCase {
  const char* name;
  const char* item;
  uint32_t flags;
  const char* streams;  // ffprobe's codec types, in the file's order
  double seconds;
};
const ProbeCase kProbeCases[] = {
    {"ClipPictureAndSound", "Loose", 0x3, "audio\nvideo\n", 10.0 / 30.0},
    {"ClipPictureOnly", "Loose", 0x1, "video\n", 10.0 / 30.0},
    {"SequenceSoundOnly", "Cut", 0x2, "audio\n", 60.0 / 30.0},
};

class MovieProbe : public ElementExportTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(MovieProbe, MovieHasTheChannelsAndTheItemsLength) {
  const ProbeCase& c = GetParam();
  ASSERT_EQ(Element(c.item)->exportVistraMovie(movie_.c_str(), nullptr, c.flags), 0);
  const kv_test::ShellRun streams = kv_test::RunShell(
      "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + movie_ + "'");
  ASSERT_EQ(streams.status, 0) << "ffprobe is required (scripts/setup installs it)";
  EXPECT_EQ(streams.output, c.streams);
  const kv_test::ShellRun duration = kv_test::RunShell(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + movie_ + "'");
  ASSERT_EQ(duration.status, 0);
  EXPECT_NEAR(std::stod(duration.output), c.seconds, 0.01) << duration.output;
}

INSTANTIATE_TEST_SUITE_P(HostElement, MovieProbe, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  const char* item;
  const char* path;  // under the root; null: no path
  uint32_t flags;
  int32_t answer;
};
const RefusalCase kRefusalCases[] = {
    {"NoPath", "Loose", nullptr, 1, 7},
    {"NoChannels", "Loose", "/movie.mov", 0x40, 7},
    {"ExistingTarget", "Loose", "/existing.mov", 1, 6},
    {"ExistingTargetWithoutChannels", "Loose", "/existing.mov", 0, 6},
    {"FolderMissing", "Loose", "/missing/movie.mov", 1, 7},
    {"PathEndsInSlash", "Loose", "/folder/", 1, 7},
    {"EmptyPath", "Loose", "", 1, 7},
    {"RelativePath", "Loose", "movie.mov", 1, 7},
    {"TargetIsAFolder", "Loose", "/folder", 1, 6},
    {"BinIsNoMovie", "Clips", "/movie.mov", 1, 6},
    {"ProjectIsNoMovie", "Reel One", "/movie.mov", 1, 6},
};

class MovieRefusal : public ElementExportTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MovieRefusal, AnswersTheCodeAndLeavesFilesAsTheyWere) {
  const RefusalCase& c = GetParam();
  kvtest::WriteFile(root_ + "/existing.mov", "keep me");
  std::filesystem::create_directory(root_ + "/folder");
  // Paths beginning with "/" lie under the scratch root; others are given as they are.
  const std::string path = c.path == nullptr  ? std::string()
                           : c.path[0] == '/' ? root_ + c.path
                                              : std::string(c.path);
  EXPECT_EQ(Element(c.item)->exportVistraMovie(c.path != nullptr ? path.c_str() : nullptr, nullptr,
                                               c.flags),
            c.answer);
  EXPECT_EQ(kvtest::ReadFile(root_ + "/existing.mov"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(root_ + "/movie.mov"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/folder"));
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

INSTANTIATE_TEST_SUITE_P(HostElement, MovieRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the stream function was handed.
struct StreamSink {
  std::string bytes;
  int32_t calls = 0;
  int32_t answer = 0;  // what the function answers
};

int32_t CollectStream(const void* bytes, int32_t length, void* refCon) {
  auto* sink = static_cast<StreamSink*>(refCon);
  sink->bytes.append(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
  ++sink->calls;
  return sink->answer;
}

TEST_F(ElementExportTest, StreamOfASequenceCallsTheFunctionWithTheMovie) {
  StreamSink sink;
  ASSERT_EQ(Element("Cut")->exportMediaStream(reinterpret_cast<void*>(&CollectStream), &sink,
                                              nullptr, 0x1),
            0);
  EXPECT_EQ(ExportCalls(), std::vector<std::string>{
                               "QVReaderExportItem \"Cut\" outputFormat=1 "
                               "mediaStreamExportFunc=(type 23) mediaStreamExportRefCon=(type 23) "
                               "channels=2 selfContain=1 recompress=0 useInOut=0 to a stream"});
  ASSERT_GT(sink.calls, 0);
  // The bytes are the movie a file export writes.
  ASSERT_EQ(Element("Cut")->exportVistraMovie(movie_.c_str(), nullptr, 0x1), 0);
  EXPECT_EQ(sink.bytes, kvtest::ReadFile(movie_));
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

TEST_F(ElementExportTest, LongGopStreamIsTheSameExport) {
  StreamSink sink;
  ASSERT_EQ(Element("Loose")->exportLongGOPMediaStream(reinterpret_cast<void*>(&CollectStream),
                                                       &sink, nullptr, 0x1B),
            0);
  EXPECT_EQ(ExportCalls(), std::vector<std::string>{
                               "QVReaderExportItem \"Loose\" outputFormat=1 "
                               "mediaStreamExportFunc=(type 23) mediaStreamExportRefCon=(type 23) "
                               "channels=0 selfContain=1 recompress=1 useInOut=1 to a stream"});
  EXPECT_GT(sink.calls, 0);
}

TEST_F(ElementExportTest, StreamFunctionCancellingAnswersCancelled) {
  StreamSink sink;
  sink.answer = kQVErrCancelled;
  EXPECT_EQ(Element("Cut")->exportMediaStream(reinterpret_cast<void*>(&CollectStream), &sink,
                                              nullptr, 0x3),
            23);
  EXPECT_EQ(sink.calls, 1);
  sink.answer = kQVErrFileAccess;
  EXPECT_EQ(Element("Cut")->exportMediaStream(reinterpret_cast<void*>(&CollectStream), &sink,
                                              nullptr, 0x3),
            6);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

struct StreamRefusalCase {
  const char* name;
  const char* item;  // "(root)" for the open projects
  bool function;
  uint32_t flags;
};
const StreamRefusalCase kStreamRefusalCases[] = {
    {"Bin", "Clips", true, 0x1},           {"Project", "Reel One", true, 0x1},
    {"OpenProjects", "(root)", true, 0x1}, {"NoFunction", "Cut", false, 0x1},
    {"NoChannels", "Cut", true, 0x4},
};

class StreamRefusal : public ElementExportTest,
                      public ::testing::WithParamInterface<StreamRefusalCase> {};

TEST_P(StreamRefusal, AnswersSevenWithoutExporting) {
  const StreamRefusalCase& c = GetParam();
  StreamSink sink;
  KVAZarHostElement* element = std::string(c.item) == "(root)" ? Root() : Element(c.item);
  EXPECT_EQ(
      element->exportMediaStream(c.function ? reinterpret_cast<void*>(&CollectStream) : nullptr,
                                 &sink, nullptr, c.flags),
      7);
  EXPECT_EQ(sink.calls, 0);
  EXPECT_TRUE(ExportCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(HostElement, StreamRefusal, ::testing::ValuesIn(kStreamRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every host call of the export failing in turn: a clear code, no movie, no open undo group,
// no live host block.
TEST_F(ElementExportTest, HostCallFailuresAnswerACodeAndLeaveNothing) {
  std::vector<kv_test::Fault> faults = {kv_test::AllocationFailsOnce()};
  for (const char* call :
       {"QVDictCreate", "QVDictSetValue", "QVStringCreate", "QVFileSpecFromCatalogInfo",
        "QVFileSpecMake", "QVReaderExportItem", "QVUndoBegin"}) {
    faults.push_back(kv_test::HostCallFails(call, kQVErrMemory));
  }
  const std::string preset = kv::host::SequencePresets().at(0).name;
  for (const kv_test::Fault& fault : faults) {
    const std::string& call = fault.name;
    kv_test::FaultSweep sweep;
    sweep.body = [&] {
      kv::objects::AutoreleaseScope scope;
      return Element("Loose")->exportVistraMovie(movie_.c_str(), preset.c_str(), 0x41) == 0;
    };
    sweep.check = [&](const kv_test::FaultRun& run) {
      if (!run.ok) {
        EXPECT_FALSE(std::filesystem::exists(movie_)) << call << " " << run.n;
      }
      EXPECT_EQ(kv::host::OpenUndoGroups(), 0u) << call << " " << run.n;
    };
    sweep.cleanup = [&] {
      std::error_code ec;
      std::filesystem::remove(movie_, ec);
    };
    sweep.no_new_files = {root_};
    EXPECT_GT(kv_test::RunFaultSweep(fault, sweep), 1u) << call;
  }
}

TEST_F(ElementExportTest, AllocationFailuresMakingContainersAnswerNone) {
  for (const char* on : {"Clips", "(root)"}) {
    kv_test::FaultSweep sweep;
    sweep.body = [&] {
      kv::objects::AutoreleaseScope scope;
      KVAZarHostElement* element = std::string(on) == "(root)" ? Root() : Element(on);
      return element != nullptr && element->newContainer("Made", nullptr) != nullptr;
    };
    sweep.check = [&](const kv_test::FaultRun& run) {
      EXPECT_EQ(kv::host::OpenUndoGroups(), 0u) << on << " " << run.n;
    };
    // What was made stays in the project, which the host releases at quit.
    sweep.check_leaks = false;
    EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep), 3u) << on;
  }
}

// ---------------------------------------------------------------------------
// Properties: the host's sequence presets.

TEST_F(HostElementTest, PresetPropertiesAreCountedForBothTypes) {
  const auto presets = static_cast<int32_t>(kv::host::SequencePresets().size());
  ASSERT_GT(presets, 1);
  KVAZarHostElement* element = Element("Loose");
  EXPECT_EQ(element->countPropertiesByType("sequencePresetName"), presets);
  EXPECT_EQ(element->countPropertiesByType("sequencePresetSequence"), presets);
  for (const char* other : {"sequencePreset", "SequencePresetName", ""}) {
    EXPECT_EQ(element->countPropertiesByType(other), 0) << other;
  }
  EXPECT_EQ(element->countPropertiesByType(nullptr), 0);
  kv::host::ClearSequencePresets();
  EXPECT_EQ(element->countPropertiesByType("sequencePresetName"), 0);
  EXPECT_EQ(element->retrievePropertyWithIndex("sequencePresetName", 0), nullptr);
}

TEST_F(HostElementTest, PresetNamesAreArchivedStringsFromIndexZero) {
  const std::vector<kv::host::SequencePreset> presets = kv::host::SequencePresets();
  KVAZarHostElement* element = Element("Cut");
  for (std::size_t i = 0; i < presets.size(); ++i) {
    kv::objects::Data* data =
        element->retrievePropertyWithIndex("sequencePresetName", static_cast<int32_t>(i));
    ASSERT_NE(data, nullptr) << i;
    EXPECT_EQ(kv::objects::UnarchiveString(data->Bytes()), presets[i].name);
  }
  const auto past = static_cast<int32_t>(presets.size());
  for (const int32_t index : {past, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(element->retrievePropertyWithIndex("sequencePresetName", index), nullptr) << index;
  }
  EXPECT_EQ(element->retrievePropertyWithIndex("other", 0), nullptr);
  // Names are answered only by index.
  EXPECT_EQ(element->retrievePropertyWithName("sequencePresetName", presets[0].name.c_str()),
            nullptr);
}

TEST_F(HostElementTest, PresetSequencesAreXmlByIndexAndByName) {
  const std::string name = kv::host::SequencePresets().at(1).name;
  KVAZarHostElement* element = Element("Clips");
  kv::objects::Data* byIndex = element->retrievePropertyWithIndex("sequencePresetSequence", 1);
  kv::objects::Data* byName =
      element->retrievePropertyWithName("sequencePresetSequence", name.c_str());
  ASSERT_NE(byIndex, nullptr);
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byIndex->Bytes(), byName->Bytes());
  const std::string text(byName->Bytes().begin(), byName->Bytes().end());
  EXPECT_NE(text.find(name), std::string::npos);
  const std::string file = root_ + "/preset.xml";
  kvtest::WriteFile(file, text);
  const kv_test::ShellRun lint = kv_test::RunShell("xmllint --noout '" + file + "' 2>&1");
  EXPECT_EQ(lint.status, 0) << lint.output;
  EXPECT_EQ(element->retrievePropertyWithName("sequencePresetSequence", "No Such Preset"), nullptr);
  EXPECT_EQ(element->retrievePropertyWithName("sequencePresetSequence", nullptr), nullptr);
  EXPECT_EQ(element->retrievePropertyWithName(nullptr, name.c_str()), nullptr);
}

}  // namespace
