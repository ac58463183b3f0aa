// Project and preference files: JSON mirroring the dictionary tree with its
// value types, run-time values left out unless kept, unreadable files refused
// and never written over.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/case_names.h"

namespace {

using kvtest::HostTest;
using kvtest::ReadFile;
using kvtest::WriteFile;

// A tree with one value of every saved type, plus run-time values.
QVDictInt* SampleTree() {
  QVDictInt* root = QVDictCreate(0);
  const int32_t i = -7;
  const float f = 0.1f;
  const double d = 1.0 / 3.0;
  const uint8_t b = 1;
  const QVRect r = {1, -2, 3, 4};
  QVTimeValue t{};
  t.frames = 107892.5;
  t.base = 2997;
  t.drop = 1;
  const QVItemSpec s = {1, 2, 3};
  const int64_t l = -1234567890123456789LL;
  const int32_t q = 2;
  void* block = QVMemoryPtrCreate(4, nullptr, 1, 0, -1);
  void* pointer = root;
  QVDictInt* list = nullptr;
  QVDictBuild(root, "i", &i, kQVTypeInt32, "f", &f, kQVTypeFloat32, "d", &d, kQVTypeFloat64, "b",
              &b, kQVTypeBool, "r", &r, kQVTypeRect, "t", &t, kQVTypeTime, "s", &s, kQVTypeItemSpec,
              "l", &l, kQVTypeInt64, "q", &q, kQVTypeQuality, "flag", 0, kQVTypeFlag, "name",
              "caf\xC3\xA9 \"quoted\"", -31, "items", &list, -22, -1, 1, -19, -1, "two", -31, 0,
              "RUNTIME", 0, -23, "scratch", 5, -19, "kept", 0, -23, "x", 1, -19, 0, 0, "_rt_cache",
              9, -19, "blob", &block, kQVTypeBlock, "raw", &pointer, kQVTypePointer, 0);
  QVDictSetNodeFlags(root, kQVNodeFlagKept, 0, "RUNTIME", "kept", 0);
  QVMemoryPtrRelease(list);
  QVMemoryPtrRelease(block);
  return root;
}

TEST_F(HostTest, TreeJsonRoundTripsEverySavedType) {
  QVDictInt* tree = SampleTree();
  std::string json;
  ASSERT_EQ(kv::host::WriteTreeJson(tree, &json), 0);
  QVDictInt* back = nullptr;
  ASSERT_EQ(kv::host::ReadTreeJson(json, &back), 0);
  std::string again;
  ASSERT_EQ(kv::host::WriteTreeJson(back, &again), 0);
  EXPECT_EQ(json, again);

  float f = 0;
  double d = 0;
  QVTimeValue t{};
  int64_t l = 0;
  char* name = nullptr;
  ASSERT_EQ(QVDictGetValues(back, 0, "f", &f, kQVTypeFloat32, "d", &d, kQVTypeFloat64, "t", &t,
                            kQVTypeTime, "l", &l, kQVTypeInt64, "name", &name, kQVTypeString, 0),
            0);
  EXPECT_EQ(f, 0.1f);
  EXPECT_EQ(d, 1.0 / 3.0);
  EXPECT_EQ(t.frames, 107892.5);
  EXPECT_EQ(t.base, 2997);
  EXPECT_EQ(t.drop, 1);
  EXPECT_EQ(l, -1234567890123456789LL);
  EXPECT_STREQ(name, "caf\xC3\xA9 \"quoted\"");
  QVMemoryPtrRelease(name);
  EXPECT_EQ(QVDictGetValue(back, nullptr, kQVTypeFlag, "flag"), 0);
  int32_t count = 0;
  ASSERT_EQ(QVDictCountAtPath(back, 0, &count, "items", 0), 0);
  EXPECT_EQ(count, 2);
  // Run-time values stay behind, except a kept node; so do blocks and pointers.
  EXPECT_EQ(QVDictGetValueAtPath(back, nullptr, kQVTypeInt32, "RUNTIME", "scratch", 0),
            kQVErrAbsent);
  int32_t x = 0;
  EXPECT_EQ(QVDictGetValueAtPath(back, &x, kQVTypeInt32, "RUNTIME", "kept", "x", 0), 0);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(QVDictGetValue(back, nullptr, kQVTypeInt32, "_rt_cache"), kQVErrAbsent);
  EXPECT_EQ(QVDictGetValue(back, nullptr, kQVTypeBlock, "blob"), kQVErrAbsent);
  EXPECT_EQ(QVDictGetValue(back, nullptr, kQVTypePointer, "raw"), kQVErrAbsent);
  QVMemoryPtrRelease(back);
  QVMemoryPtrRelease(tree);
}

// The file format is what stored projects rely on: its exact bytes for a
// small tree are kept as a golden file.
TEST_F(HostTest, TreeJsonMatchesTheGoldenFile) {
  QVDictInt* tree = QVDictCreate(0);
  const double duration = 1800.5;
  const QVTimeValue in = {0.0, 2997, 1};
  QVDictInt* tracks = nullptr;
  ASSERT_EQ(QVDictBuild(tree, "name", "Sequence 1", -31, "subtype", 20, -19, "duration", &duration,
                        kQVTypeFloat64, "in", &in, kQVTypeTime, "tracks", &tracks, -22, -1, 0, -23,
                        "enable", 0, kQVTypeFlag, 0, 0, 0),
            0);
  QVMemoryPtrRelease(tracks);
  std::string json;
  ASSERT_EQ(kv::host::WriteTreeJson(tree, &json), 0);
  EXPECT_EQ(json + "\n", kvtest::ReadFile(KV_TEST_DATA "/kavanta/tree.golden.json"));
  QVMemoryPtrRelease(tree);
}

TEST_F(HostTest, NonFiniteNumbersSurviveAsNull) {
  QVDictInt* tree = QVDictCreate(0);
  const double nan = std::nan("");
  QVDictSetValue(tree, &nan, kQVTypeFloat64, "n");
  std::string json;
  ASSERT_EQ(kv::host::WriteTreeJson(tree, &json), 0);
  QVDictInt* back = nullptr;
  ASSERT_EQ(kv::host::ReadTreeJson(json, &back), 0);
  double d = 0;
  ASSERT_EQ(QVDictGetValue(back, &d, kQVTypeFloat64, "n"), 0);
  EXPECT_TRUE(std::isnan(d));
  QVMemoryPtrRelease(back);
  QVMemoryPtrRelease(tree);
}

class MalformedTrees : public HostTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MalformedTrees, AreRefusedWithoutALeak) {
  QVDictInt* out = reinterpret_cast<QVDictInt*>(1);
  EXPECT_EQ(kv::host::ReadTreeJson(GetParam(), &out), kQVErrBadArgument);
  EXPECT_EQ(out, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedTrees,
    ::testing::Values(
        "",                                                            // empty
        "{\"t\":0,\"dict\":{\"a\":{\"t\":1,\"v\":1}",                  // truncated
        "[1,2]",                                                       // not a tree
        "{\"t\":1,\"v\":1}",                                           // top is no node
        "{\"t\":0,\"dict\":{},\"list\":[]}",                           // both dict and list
        "{\"t\":0,\"dict\":{\"a\":{\"t\":1,\"v\":\"x\"}}}",            // text for an int32
        "{\"t\":0,\"dict\":{\"a\":{\"t\":1,\"v\":4294967296}}}",       // int32 out of range
        "{\"t\":0,\"dict\":{\"a\":{\"t\":1,\"v\":1.5}}}",              // int32 with a fraction
        "{\"t\":0,\"dict\":{\"a\":{\"t\":14,\"v\":1}}}",               // a type never stored
        "{\"t\":0,\"dict\":{\"a\":{\"t\":7,\"v\":1}}}",                // a run-time type
        "{\"t\":0,\"dict\":{\"a\":{\"t\":17,\"v\":[1,2,3]}}}",         // short rectangle
        "{\"t\":0,\"dict\":{\"a\":{\"t\":22,\"v\":{\"frames\":1}}}}",  // time without base
        "{\"t\":0,\"dict\":{\"a\":{\"t\":30,\"v\":{\"kind\":300,\"track\":1,\"index\":1}}}}",
        "{\"t\":0,\"dict\":{\"a\":{\"t\":31}}}",  // string without value
        "{\"t\":0,\"dict\":{\"\":{\"t\":8}}}",    // empty key
        // A media file's start timecode counted at more labels a second than a timecode track
        // holds, and at none: a stream names no item, so it is refused where it is read.
        "{\"t\":0,\"dict\":{\"f\":{\"t\":12,\"v\":{\"offline\":true,\"name\":\"m\","
        "\"startTimecode\":{\"frames\":0,\"timeBase\":256}}}}}",
        "{\"t\":0,\"dict\":{\"f\":{\"t\":12,\"v\":{\"offline\":true,\"name\":\"m\","
        "\"startTimecode\":{\"frames\":0,\"timeBase\":25,\"frameBase\":0}}}}}",
        "{\"t\":0,\"list\":[{\"t\":0,\"dict\":{\"x\":{\"v\":1}}}]}"),
    [](const auto& info) { return kv_test::FieldsName(info.index, info.param); });  // no type

TEST_F(HostTest, ProjectFilesRoundTripThroughTheRootsMedia) {
  QVDictInt* tree = SampleTree();
  const std::string path = root_ + "/projects/sample.kvproj";
  ASSERT_EQ(kv::host::SaveProject(tree, path), 0);
  QVDictInt* opened = nullptr;
  ASSERT_EQ(kv::host::OpenProject(path, &opened), 0);
  int32_t open_projects = 0;
  ASSERT_EQ(QVDictCountAtPath(-1, 0, &open_projects, "media", 0), 0);
  EXPECT_EQ(open_projects, 1);
  QVDictInt* listed = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(-1, &listed, kQVTypeDict, "media", 1, 0), 0);
  EXPECT_EQ(listed, opened);
  QVMemoryPtrRelease(listed);
  const std::string second = root_ + "/projects/second.kvproj";
  ASSERT_EQ(kv::host::SaveProject(opened, second), 0);
  EXPECT_EQ(ReadFile(path), ReadFile(second));
  QVMemoryPtrRelease(opened);
  QVMemoryPtrRelease(tree);
}

// A project file leaves out the "t" its JSON tells and gives each entry of a node a line of
// its own; opened again, every value has its type and its value back.
TEST_F(HostTest, ProjectFilesLeaveOutOnlyTheTypesTheirJsonTells) {
  QVDictInt* tree = SampleTree();
  const std::string path = root_ + "/projects/sample.kvproj";
  ASSERT_EQ(kv::host::SaveProject(tree, path), 0);
  const std::string text = ReadFile(path);
  for (const char* line :
       {"\t\"i\": {\"v\": -7},", "\t\"d\": {\"v\": 0.3333333333333333},", "\t\"b\": {\"v\": true},",
        "\t\"q\": {\"t\": 11, \"v\": 2},", "\t\"l\": {\"t\": 33, \"v\": -1234567890123456789},",
        "\t\"items\": {\"list\": [", "\t\t{\"v\": 1},"}) {
    EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line << text;
  }
  QVDictInt* opened = nullptr;
  ASSERT_EQ(kv::host::OpenProject(path, &opened), 0);
  // Streams write every value with its type.
  std::string expected;
  std::string back;
  ASSERT_EQ(kv::host::WriteTreeJson(tree, &expected), 0);
  ASSERT_EQ(kv::host::WriteTreeJson(opened, &back), 0);
  EXPECT_EQ(back, expected);
  QVMemoryPtrRelease(opened);
  QVMemoryPtrRelease(tree);
}

struct ToldCase {
  const char* name;
  const char* value;   // as the project file gives it
  const char* stream;  // as a stream writes it; "" when the project is refused
};

class ToldTypes : public HostTest, public ::testing::WithParamInterface<ToldCase> {};

TEST_P(ToldTypes, AreTheTypesOfTheirJson) {
  const ToldCase& c = GetParam();
  const std::string path = root_ + "/told.kvproj";
  WriteFile(path, std::string(R"({"format": "kavanta project", "version": 1,
                                  "project": {"dict": {"x": )") +
                      c.value + "}}}");
  QVDictInt* p = nullptr;
  if (c.stream[0] == '\0') {
    EXPECT_EQ(kv::host::OpenProject(path, &p), kQVErrBadArgument);
    EXPECT_EQ(p, nullptr);
    return;
  }
  ASSERT_EQ(kv::host::OpenProject(path, &p), 0);
  std::string back;
  ASSERT_EQ(kv::host::WriteTreeJson(p, &back), 0);
  EXPECT_EQ(back, nlohmann::ordered_json::parse(std::string(R"({"t": 0, "dict": {"x": )") +
                                                c.stream + "}}")
                      .dump(1, '\t'));
  QVMemoryPtrRelease(p);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToldTypes,
    ::testing::Values(ToldCase{"WholeNumber", R"({"v": 7})", R"({"t": 1, "v": 7})"},
                      ToldCase{"Fraction", R"({"v": 2.0})", R"({"t": 4, "v": 2.0})"},
                      ToldCase{"Exponent", R"({"v": 1e3})", R"({"t": 4, "v": 1000.0})"},
                      ToldCase{"TrueOrFalse", R"({"v": false})", R"({"t": 5, "v": false})"},
                      ToldCase{"Text", R"({"v": "x"})", R"({"t": 31, "v": "x"})"},
                      ToldCase{"Node", R"({"list": [{"v": 1}], "of": 1})",
                               R"({"t": 0, "list": [{"t": 1, "v": 1}], "of": 1})"},
                      ToldCase{"GivenType", R"({"t": 3, "v": 0.5})", R"({"t": 3, "v": 0.5})"},
                      ToldCase{"WholeNumberPastInt32", R"({"v": 4294967296})", ""},
                      ToldCase{"Null", R"({"v": null})",
                               ""},  // a number JSON has not needs its type
                      ToldCase{"Array", R"({"v": [1, 2, 3, 4]})", ""},
                      ToldCase{"Nothing", R"({})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Nesting is bounded before a tree is built of it, wherever in the file it lies.
TEST_F(HostTest, ProjectFilesNestedPastTheBoundAreRefused) {
  const std::string path = root_ + "/deep.kvproj";
  const std::size_t depth = 100000;
  WriteFile(path, R"({"format": "kavanta project", "version": 1, "deep": )" +
                      std::string(depth, '[') + std::string(depth, ']') +
                      R"(, "project": {"t": 0, "dict": {}}})");
  QVDictInt* p = nullptr;
  std::string why;
  EXPECT_EQ(kv::host::OpenProject(path, &p, &why), kQVErrBadArgument);
  EXPECT_EQ(why.rfind("damaged project file: ", 0), 0u) << why;
  EXPECT_EQ(p, nullptr);
}

// The tree is read as the file is parsed, but a file that proves no project in the end tells
// nothing of the media it named, as when it was refused before its tree was read.
TEST_F(HostTest, AFileThatProvesNoProjectTellsNothingOfItsMedia) {
  const std::string tree =
      R"("project": {"t": 0, "dict": {"file": {"t": 12, "v": {"path": "/nowhere/A001.mov"}}}})";
  const std::string path = root_ + "/media.kvproj";
  for (const std::string& text : {R"({"format": "kavanta project", "version": 1, )" + tree,
                                  R"({"version": 1, )" + tree + R"(, "format": "other"})"}) {
    WriteFile(path, text);
    QVDictInt* p = nullptr;
    EXPECT_EQ(kv::host::OpenProject(path, &p), kQVErrBadArgument) << text;
    for (const std::string& line : kv::host::UiLog()) {
      EXPECT_EQ(line.find("A001.mov is missing"), std::string::npos) << line;
    }
  }
  WriteFile(path, R"({"format": "kavanta project", "version": 1, )" + tree + "}");
  QVDictInt* p = nullptr;
  ASSERT_EQ(kv::host::OpenProject(path, &p), 0);
  bool logged = false;
  for (const std::string& line : kv::host::UiLog()) {
    logged = logged || line.find("A001.mov is missing") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  QVMemoryPtrRelease(p);
}

TEST_F(HostTest, ProjectFilesThatCannotBeReadAreRefused) {
  QVDictInt* p = nullptr;
  EXPECT_EQ(kv::host::OpenProject(root_ + "/none.kvproj", &p), kQVErrFileNotFound);
  const std::string bad = root_ + "/bad.kvproj";
  WriteFile(bad,
            "{\"format\":\"kavanta project\",\"version\":1,\"project\":{\"t\":0,\"list\":[]}}");
  EXPECT_EQ(kv::host::OpenProject(bad, &p), kQVErrBadArgument);  // a list is no project
  WriteFile(bad, "{\"format\":\"kavanta preferences\",\"version\":1}");
  EXPECT_EQ(kv::host::OpenProject(bad, &p), kQVErrBadArgument);
  WriteFile(bad,
            "{\"format\":\"kavanta project\",\"version\":2,\"project\":{\"t\":0,\"dict\":{}}}");
  EXPECT_EQ(kv::host::OpenProject(bad, &p), kQVErrBadArgument);
  // An import bin that is no bin with a list of children: the file is refused whole, and
  // nothing of it joins the host's import bin.
  for (const char* bin :
       {"5", R"([{"t":0,"dict":{}}])", R"({"t":0,"list":[]})", R"({"t":0,"dict":{}})",
        R"({"t":0,"dict":{"children":{"t":0,"dict":{}}}})",
        R"({"t":0,"dict":{"children":{"t":0,"list":[{"t":99,"v":1}]}}})"}) {
    WriteFile(bad, std::string(R"({"format":"kavanta project","version":1,)") +
                       R"("project":{"t":0,"dict":{}},"importBin":)" + bin + "}");
    EXPECT_EQ(kv::host::OpenProject(bad, &p), kQVErrBadArgument) << bin;
  }
  int32_t imported = -1;
  ASSERT_EQ(QVDictCountAtPath(-1, 0, &imported, "logging", "bin", "children", 0), 0);
  EXPECT_EQ(imported, 0);
  EXPECT_EQ(p, nullptr);
  // A failed save leaves no half-written file under the name.
  QVDictInt* tree = QVDictCreate(0);
  std::filesystem::create_directories(root_ + "/dir.kvproj");
  EXPECT_EQ(kv::host::SaveProject(tree, root_ + "/dir.kvproj"), kQVErrGeneral);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/dir.kvproj"));
  QVMemoryPtrRelease(tree);
}

TEST_F(HostTest, PreferencesLiveInTheRootsFileAcrossStarts) {
  const int32_t v = 42;
  ASSERT_EQ(QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "export", "EDL", 0), 0);
  ASSERT_EQ(QVDictSetValueAtPath(-1, &v, kQVTypeInt32, "prefs", "export", "EDL", "format", 0), 0);
  ASSERT_EQ(QVDictSetValueAtPath(-1, &v, kQVTypeInt32, "prefs", "_rt_session", 0), 0);
  ASSERT_EQ(QVDictSetValueAtPath(-1, &v, kQVTypeInt32, "Druvan", "rate", 0), 0);
  ASSERT_EQ(kv::host::Quit(), 0);
  EXPECT_EQ(kv::host::PreferencesPath(), root_ + "/prefs");
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ + "/prefs"));
  StartHost();
  int32_t got = 0;
  EXPECT_EQ(QVDictGetValueAtPath(-1, &got, kQVTypeInt32, "prefs", "export", "EDL", "format", 0), 0);
  EXPECT_EQ(got, 42);
  EXPECT_EQ(QVDictGetValueAtPath(-1, &got, kQVTypeInt32, "Druvan", "rate", 0), 0);
  EXPECT_EQ(QVDictGetValueAtPath(-1, &got, kQVTypeInt32, "prefs", "_rt_session", 0), kQVErrAbsent);
}

TEST_F(HostTest, AnUnreadablePreferencesFileIsNeitherUsedNorWrittenOver) {
  const std::string head = "{\"format\":\"kavanta preferences\",\"version\":1,\"prefs\":";
  for (const std::string& damaged : {
           head + "{\"t\":0",                                           // cut short
           head + "{\"t\":0,\"dict\":{\"x\":{\"t\":4,\"v\":1e999}}}}",  // a number out of range
           head + std::string(100000, '[') + std::string(100000, ']') + "}",  // nested too deep
       }) {
    ASSERT_EQ(kv::host::Quit(), 0);
    WriteFile(root_ + "/prefs", damaged);
    StartHost();
    EXPECT_EQ(QVDictGetValueAtPath(-1, nullptr, kQVTypeDict, "prefs", 0), 0);  // empty, usable
    EXPECT_EQ(kv::host::Quit(), kQVErrBadArgument);
    EXPECT_EQ(ReadFile(root_ + "/prefs"), damaged);
    std::filesystem::remove(root_ + "/prefs");
    StartHost();
  }
}

}  // namespace
