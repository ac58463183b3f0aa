// A graphic keyed over a shot through the kavanta program: "Harbour Story" of the example
// project (a PNG over the interview on the upper video track) is exported, the list imported
// into a project that is saved, that project opened again and its sequence exported, twice, in
// every format. Every list notes the key's side as a graphic, every import makes it a still,
// and the second export writes what the first did: the graphic never turns into a tape to
// capture.
#include <cctype>
#include <string>

#include "tests/edl/plugin/import_into_empty_project_fixture.h"
#include "tests/support/edl_test_files.h"

namespace {

constexpr const char* kGraphicNote = "* B SIDE IS A GRAPHIC";

// Every format a list is exported in.
constexpr const char* kGraphicFormats[] = {
    "Sony 900",  "Sony 910",     "Sony 5000",      "Sony 9000", "Sony 9000 v2.2+",
    "Sony 9100", "CMX 340/3400", "CMX 3400A/3600", "GVG I",     "GVG II",
};

// How many times the text stands in the list (its parity bits dropped).
std::size_t Count(const std::string& list, const std::string& text) {
  const std::string plain = edl_test::SonyText(list);
  std::size_t n = 0;
  for (std::size_t at = plain.find(text); at != std::string::npos;
       at = plain.find(text, at + text.size())) {
    ++n;
  }
  return n;
}

// The line of the run's listing that holds the text, or "".
std::string LineHolding(const std::string& output, const std::string& text) {
  const std::size_t at = output.find(text);
  if (at == std::string::npos) return "";
  const std::size_t begin = output.rfind('\n', at);
  const std::size_t end = output.find('\n', at);
  const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
  return output.substr(from, end == std::string::npos ? end : end - from);
}

class GraphicRoundTripTest : public merrowby_test::ImportIntoEmptyProjectTest,
                             public ::testing::WithParamInterface<const char*> {
 protected:
  // Exports the sequence of the project in the test's format; the list's bytes. The alerts
  // (a media file without a reel, the audio events) take their first button.
  std::string Export(const std::string& project, const std::string& sequence,
                     const std::string& list) {
    merrowby_test::WriteFile(
        scratch_ + "/export.json",
        R"({"dialogs": {"1000": [{"choose": "format", "item": ")" + std::string(GetParam()) +
            R"("}, {"press": "okButton"}]}, "alerts": [1, 1], "files": [")" + list + R"("]})");
    const kv_test::Outcome o =
        kv_test::RunProgram(Common() + "--project '" + project + "' --select '" + sequence +
                            "' --command 'Export Edit Decision List...' --script " + scratch_ +
                            "/export.json --no-save");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("command 9051 answered 0"), std::string::npos) << o.output;
    return merrowby_test::ReadFile(scratch_ + "/root/output/" + list);
  }
};

TEST_P(GraphicRoundTripTest, AGraphicStaysAGraphicWithItsNote) {
  std::string list = Export(KV_EXAMPLES_DIR "/edl-demo.kvproj", "Harbour Story", "trip0.edl");
  ASSERT_EQ(Count(list, kGraphicNote), 1u) << edl_test::SonyText(list);
  std::string first;
  for (int trip = 1; trip <= 2; ++trip) {
    const std::string saved = "trip" + std::to_string(trip) + ".kvproj";
    const std::string listing =
        Import("trip" + std::to_string(trip - 1) + ".edl", "DV NTSC 48 kHz", saved);
    // The key's side is a still clip of offline media on the upper track, not a clip to capture.
    const std::string key = LineHolding(listing, "V2.1 clip");
    EXPECT_NE(key.find(" still media "), std::string::npos) << "trip " << trip << "\n" << listing;
    EXPECT_NE(key.find(" offline reel "), std::string::npos) << "trip " << trip << "\n" << listing;
    const std::string sequence = LineHolding(listing, "item sequence \"");
    const std::size_t open = sequence.find('"');
    const std::size_t close = sequence.find('"', open + 1);
    ASSERT_NE(close, std::string::npos) << listing;
    list = Export(scratch_ + "/" + saved, sequence.substr(open + 1, close - open - 1),
                  "trip" + std::to_string(trip) + ".edl");
    EXPECT_EQ(Count(list, kGraphicNote), 1u) << "trip " << trip << "\n" << edl_test::SonyText(list);
    if (trip == 1) first = list;
  }
  EXPECT_EQ(list, first) << edl_test::SonyText(first) << "\n" << edl_test::SonyText(list);
}

INSTANTIATE_TEST_SUITE_P(Formats, GraphicRoundTripTest, ::testing::ValuesIn(kGraphicFormats),
                         [](const auto& info) {
                           std::string name;
                           for (const char* c = info.param; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
                           }
                           return name;
                         });

}  // namespace
