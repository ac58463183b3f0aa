// The sequence summary reader: the facts taken from a sequence document, the
// alert for each document it cannot use, and the skeleton tree it builds
// however many clip items the sequence holds.
#include "filmdb/summary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filmdb/filmdb.h"
#include "filmdb/filmdb_private.h"
#include "platform/panels/kvpanels.h"

namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(KV_TEST_DATA "/filmdb/sequences/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

CorvanData Data(const std::string& text) { return CorvanData{{text.begin(), text.end()}}; }

// A document whose sequence holds `inside`.
std::string Sequence(const std::string& inside) {
  return "<?xml version=\"1.0\"?><kvaml version=\"4\"><sequence>" + inside + "</sequence></kvaml>";
}

class SummaryReader : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::panels::Reset();
    kv::panels::RegisterBundle(filmdb::kPluginBundleID, KV_BUNDLE_DIR "/Telvira.bundle");
    kv::panels::Responders r;
    r.alert = [this](const kv::panels::Alert& a) {
      alerts.push_back(a);
      return 1;
    };
    kv::panels::SetResponders(std::move(r));
  }
  void TearDown() override { kv::panels::Reset(); }

  std::unique_ptr<SequenceSummary> Read(const std::string& text) {
    const CorvanData data = Data(text);
    return PreParseXMLSequence(nullptr, &data);
  }

  std::vector<kv::panels::Alert> alerts;
};

TEST_F(SummaryReader, TakesEveryFactOfASequence) {
  const std::unique_ptr<SequenceSummary> s = Read(Fixture("harbour-story.xml"));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ(*s->String("name"), "Harbour Story");
  EXPECT_EQ(s->Number("timebase"), 30);
  EXPECT_EQ(*s->String("tc_timebase"), "30");
  // The drop-frame semicolon before the frames is kept as a colon.
  EXPECT_EQ(*s->String("tc_string"), "01:00:00:00");
  EXPECT_EQ(*s->String("tc_displayformat"), "DF");
  // Tracks are counted past the elements between them.
  EXPECT_EQ(s->Number("numVidTracks"), 2);
  EXPECT_EQ(s->Number("numAudTracks"), 2);
  EXPECT_EQ(s->values.size(), 7u);
}

struct SummaryCase {
  const char* name;
  std::string document;
  // Expected keys and values as "key=value" ("#" before a number); empty
  // with `alert` set when no summary comes back.
  std::vector<std::string> facts;
  const char* alert;  // "" none; the start of the informative text otherwise
};

std::vector<std::string> Facts(const SequenceSummary& s) {
  std::vector<std::string> out;
  for (const auto& [key, value] : s.values) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      out.push_back(key + "=" + *text);
    } else {
      out.push_back(key + "=#" + std::to_string(std::get<int32_t>(value)));
    }
  }
  return out;
}

class SummaryCases : public SummaryReader, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(SummaryCases, GiveTheirFactsOrTheirAlert) {
  const SummaryCase& c = GetParam();
  const std::unique_ptr<SequenceSummary> s = Read(c.document);
  if (*c.alert != '\0') {
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].style, kv::panels::AlertStyle::kCritical);
    EXPECT_EQ(alerts[0].message, "Telvira");
    EXPECT_EQ(alerts[0].informative.rfind(c.alert, 0), 0u) << alerts[0].informative;
    return;
  }
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ(Facts(*s), c.facts);
}

INSTANTIATE_TEST_SUITE_P(
    Telvira, SummaryCases,
    ::testing::Values(
        SummaryCase{"TimeBase60IsRefused",
                    Sequence("<name>S</name><rate><timebase>60</timebase></rate>"),
                    {},
                    "The sequence timebase is not supported."},
        // Without rate/timebase the sequence passes, without the key.
        SummaryCase{"NoRateNoAudio",
                    Sequence("<name>S</name><media><video><track/></video></media>"),
                    {"name=S", "numAudTracks=#0", "numVidTracks=#1"},
                    ""},
        SummaryCase{
            "EntitiesAndNoAudioFixture",
            Fixture("no-audio-25.xml"),
            {"name=Reel & Roll", "numAudTracks=#0", "numVidTracks=#1", "tc_displayformat=NDF",
             "tc_string=10:00:00:00", "tc_timebase=25", "timebase=#25"},
            ""},
        // Eleven characters, a semicolon as the ninth: stored with a colon.
        SummaryCase{"DropFrameSemicolon",
                    Sequence("<timecode><string>23:59:59;29</string></timecode>"),
                    {"numAudTracks=#0", "numVidTracks=#0", "tc_string=23:59:59:29"},
                    ""},
        // Fifteen bytes still fit the buffer; sixteen and twenty do not.
        SummaryCase{"FifteenCharacters",
                    Sequence("<timecode><string>01:02:03;04:05</string></timecode>"),
                    {"numAudTracks=#0", "numVidTracks=#0", "tc_string=01:02:03:04:05"},
                    ""},
        SummaryCase{"SixteenCharacters",
                    Sequence("<timecode><string>01:02:03:04:0567</string></timecode>"),
                    {"numAudTracks=#0", "numVidTracks=#0"},
                    ""},
        SummaryCase{"TwentyCharacters",
                    Sequence("<timecode><string>01:00:00:00.0000000</string></timecode>"),
                    {"numAudTracks=#0", "numVidTracks=#0"},
                    ""},
        // A short text keeps what it has.
        SummaryCase{"ShortTimecode",
                    Sequence("<timecode><string>1:00</string></timecode>"),
                    {"numAudTracks=#0", "numVidTracks=#0", "tc_string=1:00"},
                    ""},
        SummaryCase{"TwoSequencesOnlyTheFirst",
                    "<kvaml><sequence><name>One</name></sequence><sequence><name>Two</name>"
                    "<media><video><track/></video></media></sequence></kvaml>",
                    {"name=One", "numAudTracks=#0", "numVidTracks=#0"},
                    ""},
        // Names are compared exactly: a differently cased step is missing.
        SummaryCase{"CaseSensitiveNames",
                    Sequence("<Name>S</Name><rate><TimeBase>60</TimeBase></rate>"),
                    {"numAudTracks=#0", "numVidTracks=#0"},
                    ""},
        // An element without text leaves its key out; a skipped clip item's
        // name never stands in for the sequence's.
        SummaryCase{"EmptyAndSkipped",
                    Sequence("<media><video><track><clipitem><name>C</name></clipitem></track>"
                             "</video></media><name/>"),
                    {"numAudTracks=#0", "numVidTracks=#1"},
                    ""},
        SummaryCase{"RootOtherThanKvaml",
                    "<xmeml><sequence><name>S</name></sequence></xmeml>",
                    {},
                    "The XML document does not contain an kvaml element."},
        SummaryCase{"NoSequence",
                    "<kvaml><clip><name>C</name></clip></kvaml>",
                    {},
                    "The XML kvaml does not contain a sequence element."},
        // The parser's own description, with where it stopped.
        SummaryCase{
            "ParseError", Fixture("mismatched-tag.xml"), {}, "mismatched tag on line 1, column "},
        SummaryCase{"Empty", "", {}, "no element found on line 1, column 1"},
        SummaryCase{"EntityDeclarationsAreRefused",
                    Fixture("entity-declared.xml"),
                    {},
                    "entity declarations are not accepted on line 1"},
        SummaryCase{"ExternalEntityIsNeverRead",
                    "<?xml version=\"1.0\"?><!DOCTYPE kvaml SYSTEM \"file:///etc/passwd\">"
                    "<kvaml><sequence><name>S</name></sequence></kvaml>",
                    {"name=S", "numAudTracks=#0", "numVidTracks=#0"},
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SummaryReader, TheURLWinsOverTheDataAndNeitherIsNone) {
  const std::string path = KV_TEST_DATA "/filmdb/sequences/harbour-story.xml";
  const CorvanURL url{kv::panels::FileUrlFromPath(path)};
  const CorvanData other = Data(Sequence("<name>Other</name>"));
  const std::unique_ptr<SequenceSummary> s = PreParseXMLSequence(&url, &other);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(*s->String("name"), "Harbour Story");
  EXPECT_EQ(PreParseXMLSequence(nullptr, nullptr), nullptr);
  EXPECT_TRUE(alerts.empty());
}

TEST_F(SummaryReader, AMissingFileIsShownAsTheParserSaysIt) {
  const CorvanURL url{"file:///no/such/sequence.xml"};
  EXPECT_EQ(PreParseXMLSequence(&url, nullptr), nullptr);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].informative,
            "the document at file:///no/such/sequence.xml could not be read");
}

TEST_F(SummaryReader, WithoutItsBundleNothingIsReadOrShown) {
  kv::panels::UnregisterBundle(filmdb::kPluginBundleID);
  EXPECT_EQ(Read(Fixture("harbour-story.xml")), nullptr);
  EXPECT_TRUE(alerts.empty());
  // Inside Telvira itself, its own bundle's texts are shown.
  kv::panels::SetMainBundle("com.tamrik.Telvira", KV_BUNDLE_DIR "/Telvira.bundle");
  EXPECT_EQ(Read("<other/>"), nullptr);
  EXPECT_EQ(alerts.size(), 1u);
}

// A sequence of ten thousand clip items and transitions: only the skeleton
// is ever built, so the tree has as many nodes as a sequence without them.
TEST_F(SummaryReader, ALongSequenceBuildsItsSkeletonOnly) {
  auto document = [](int clips) {
    std::string items;
    for (int i = 0; i < clips; ++i) {
      items += "<clipitem id=\"c" + std::to_string(i) + "\"><name>c" + std::to_string(i) +
               "</name><rate><timebase>30</timebase></rate><file><name>f</name></file></clipitem>";
      if (i % 10 == 9) items += "<transitionitem><start>1</start></transitionitem>";
    }
    return Sequence("<name>Long</name><rate><timebase>30</timebase></rate><media><video><track>" +
                    items + "</track></video><audio><track>" + items + "</track></audio></media>");
  };
  const CorvanData empty = Data(document(0));
  const CorvanData full = Data(document(10000));
  std::string error;
  const filmdb::TreePtr small = filmdb::ParseSequenceTree(nullptr, &empty, &error);
  const filmdb::TreePtr large = filmdb::ParseSequenceTree(nullptr, &full, &error);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr) << error;
  // document, kvaml, sequence, name + text, rate, timebase + text, media,
  // video, track, audio, track.
  EXPECT_EQ(filmdb::CountTreeNodes(small.get()), 13u);
  EXPECT_EQ(filmdb::CountTreeNodes(large.get()), 13u);
  const std::unique_ptr<SequenceSummary> s = Read(document(10000));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Number("numVidTracks"), 1);
}

// A parse that fails half-way leaves nothing behind (the sanitizer's leak
// check sees to it) and answers the parser's text.
TEST_F(SummaryReader, AFailedParseReleasesWhatItBuilt) {
  const CorvanData broken = Data("<kvaml><sequence><name>a</name><media><video><track>");
  std::string error;
  EXPECT_EQ(filmdb::ParseSequenceTree(nullptr, &broken, &error), nullptr);
  EXPECT_EQ(error, "no element found on line 1, column 53");
}

}  // namespace
