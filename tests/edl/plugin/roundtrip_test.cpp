// A sequence exported by the export command and imported back by the import
// command: the new sequence has the same cut points, reels, source frames,
// transitions and speeds as the one that was exported.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/edl/plugin/commands_fixture.h"

namespace {

using merrowby_test::Channel;
using merrowby_test::Clip;
using merrowby_test::json;
using merrowby_test::Media;
using merrowby_test::PlacedItem;
using merrowby_test::Track;
using merrowby_test::Transition;

// Media with reels and start timecodes (30 fps frames: 10:00:00:00 is 1080000).
const Media kA{"media/A001.mov", "A001", 1080000, 3};
const Media kB{"media/B002.mov", "B002", 1188000, 3};
const Media kC{"media/C003.mov", "C003", 1296000, 3};
const Media kD{"media/D004.mov", "D004", 1404000, 3};
const Media kE{"media/E005.mov", "E005", 1512000, 3};

// V1  A 0-60 | B 60-110 | dissolve 110-130 (edit 120) | C 130-200 | D 200-260 | E 260-320 at 50%
// A1  A 0-60 ch 1 | B 60-120 ch 1 | D 210-260 ch 1 (a split edit)
// A2  the same, channel 2
json RoundTripSequence() {
  merrowby_test::SequenceShape s;
  s.name = "Round Trip";
  s.video = {
      Track({Clip("Clip A", 0, 60, 0, 60, kA), Clip("Clip B", 60, -1, 0, 70, kB),
             Transition(110, 130,
                        json{{"name", merrowby_test::Text("Cross Dissolve")},
                             {"scriptid", merrowby_test::Text("Dissolve")}}),
             Clip("Clip C", -1, 200, 50, 140, kC), Clip("Clip D", 200, 260, 0, 60, kD),
             Clip("Clip E", 260, 320, 0, 60, kE, json{{"speed", merrowby_test::F32(0.5)}})}),
  };
  s.audio = {
      Track({Clip("Clip A", 0, 60, 0, 60, kA, Channel(1)),
             Clip("Clip B", 60, 120, 0, 60, kB, Channel(1)),
             Clip("Clip D", 210, 260, 10, 60, kD, Channel(1))}),
      Track({Clip("Clip A", 0, 60, 0, 60, kA, Channel(2)),
             Clip("Clip B", 60, 120, 0, 60, kB, Channel(2)),
             Clip("Clip D", 210, 260, 10, 60, kD, Channel(2))}),
  };
  return merrowby_test::Sequence(s);
}

// What a clip shows: where (with transitions), which reel, which source
// frame at its first frame, at which speed; or a transition's edges.
struct Cut {
  std::string track;
  double start;
  double end;
  std::string reel;
  double source;  // source timecode frames at start
  float speed;
  bool operator==(const Cut&) const = default;
};

void PrintTo(const Cut& c, std::ostream* os) {
  *os << c.track << " [" << c.start << "," << c.end << ") " << c.reel << "@" << c.source << " x"
      << c.speed;
}

class RoundTripTest : public merrowby_test::ImportE2ETest {
 protected:
  std::vector<Cut> Cuts(QVDictInt* sequence) {
    std::vector<Cut> out;
    for (const int32_t kind : {1, 2}) {
      const int32_t tracks = QVClipGetTrackCount(sequence, kind);
      for (int32_t t = 1; t <= tracks; ++t) {
        QVDictInt* track = QVClipGetTrack(sequence, kind, t);
        const int32_t n = track != nullptr ? QVTrackGetItemCount(track) : 0;
        QVMemoryPtrRelease(track);
        for (int32_t i = 1; i <= n; ++i) {
          const QVItemSpec spec{static_cast<int8_t>(kind), static_cast<int16_t>(t), i};
          QVDictInt* item = QVClipGetItemAtSpec(sequence, &spec);
          int32_t type = 0;
          QVDictGetValue(item, &type, kQVTypeInt32, "type");
          Cut c{std::string(kind == 1 ? "V" : "A") + std::to_string(t), 0, 0, "", 0, 1.0F};
          QVClipItemGetStartEnd(sequence, &spec, 0, &c.start, &c.end, nullptr, nullptr, 1);
          if (type == kQVItemTypeTransition) {
            c.reel = "transition";
          } else {
            double in = 0.0;
            QVDictGetValue(item, &in, kQVTypeFloat64, "in");
            uint8_t reversed = 0;
            QVClipItemGetSpeed(item, &reversed, &c.speed, nullptr, nullptr, 0);
            QVFileRec* file = nullptr;
            QVDictGetValue(item, &file, kQVTypeFileRec, "file");
            QVTimecodeRec record{};
            char* reel = nullptr;
            QVTimecodeGetForFile(file, 0, &record, &reel, 0x10);
            c.reel = merrowby_test::HostText(reel);
            c.source = record.frames + c.speed * in;
            QVMemoryPtrRelease(file);
          }
          QVMemoryPtrRelease(item);
          out.push_back(c);
        }
      }
    }
    return out;
  }
};

TEST_F(RoundTripTest, AnExportedSequenceImportsBackAsItWas) {
  std::vector<Media> media = {kA, kB, kC, kD, kE};
  Open(media, {RoundTripSequence()}, "Round Trip");
  const std::vector<Cut> before = Cuts(sequence_);
  ASSERT_EQ(before.size(), 12u);

  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(R"({"files": ["roundtrip.edl"]})", &error), 0) << error;
  const kv::host::CommandResult exported = kv::host::RunCommand(kMenuExportCommand);
  ASSERT_EQ(exported.answer, 0);
  ASSERT_TRUE(Exists(Output("roundtrip.edl")));

  // The exported sequence's timeline is in front: the import goes to the
  // host's import bin.
  const kv::host::CommandResult imported = Import(Output("roundtrip.edl"));
  ASSERT_TRUE(imported.enabled);
  ASSERT_EQ(imported.answer, 0);
  ASSERT_NE(Imported(true), nullptr) << DebugText();
  EXPECT_EQ(StartTimecode().frames, 108000.0);

  const std::vector<Cut> after = Cuts(Imported(true));
  EXPECT_EQ(after, before) << merrowby_test::ReadFile(Output("roundtrip.edl"));
  EXPECT_TRUE(Markers().empty());
}

}  // namespace

namespace {

// The record in of every event line of a written list.
std::multiset<std::string> RecordIns(const std::string& list) {
  std::multiset<std::string> ins;
  std::istringstream in(list);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.size() >= 4) ins.insert(w[w.size() - 2]);
  }
  return ins;
}

// Consecutive dissolves as other editors export them, each event starting
// with a cut of no length on the outgoing reel and an FCM line before its
// dissolve line: imported and exported again, every cut point is still the
// start of an event.
TEST_F(RoundTripTest, ConsecutiveDissolvesKeepEveryCutPoint) {
  OpenEmptyProject();
  const std::string list =
      WriteList("dissolves.edl",
                {"TITLE: CONSECUTIVE DISSOLVES",
                 "FCM: NON-DROP FRAME",
                 "",
                 "001  R1       V     C        01:00:04:05 01:00:05:14 01:00:00:00 01:00:01:09",
                 "* FROM CLIP NAME: CLIP_1.MOV",
                 "",
                 "002  R1       V     C        01:00:05:14 01:00:05:14 01:00:01:09 01:00:01:09",
                 "FCM: NON-DROP FRAME",
                 "002  R2       V     D    010 01:00:08:08 01:00:09:18 01:00:01:09 01:00:02:19",
                 "EFFECTS NAME IS CROSS DISSOLVE",
                 "* FROM CLIP NAME: CLIP_1.MOV",
                 "* TO CLIP NAME: CLIP_2.MOV",
                 "",
                 "003  R2       V     C        01:00:09:18 01:00:09:18 01:00:02:19 01:00:02:19",
                 "FCM: NON-DROP FRAME",
                 "003  R3       V     D    012 01:00:20:00 01:00:22:00 01:00:02:19 01:00:04:19",
                 "EFFECTS NAME IS CROSS DISSOLVE",
                 "* FROM CLIP NAME: CLIP_2.MOV",
                 "* TO CLIP NAME: CLIP_3.MOV",
                 "",
                 "004  R3       V     C        01:00:22:00 01:00:22:00 01:00:04:19 01:00:04:19",
                 "FCM: NON-DROP FRAME",
                 "004  R4       V     D    008 01:00:30:00 01:00:31:00 01:00:04:19 01:00:05:19",
                 "EFFECTS NAME IS CROSS DISSOLVE",
                 "* FROM CLIP NAME: CLIP_3.MOV",
                 "* TO CLIP NAME: CLIP_4.MOV"});
  const kv::host::CommandResult imported = Import(list);
  ASSERT_EQ(imported.answer, 0);
  ASSERT_NE(Imported(), nullptr) << DebugText();
  ASSERT_EQ(kv::host::SelectItem(project_, Imported()), 0);

  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(R"({"files": ["dissolves_again.edl"]})", &error), 0) << error;
  const kv::host::CommandResult exported = kv::host::RunCommand(kMenuExportCommand);
  ASSERT_EQ(exported.answer, 0) << DebugText();
  const std::string written = merrowby_test::ReadFile(Output("dissolves_again.edl"));
  const std::multiset<std::string> ins = RecordIns(written);
  for (const char* at : {"01:00:00:00", "01:00:01:09", "01:00:02:19", "01:00:04:19"}) {
    EXPECT_GE(ins.count(at), 1u) << at << "\n" << written;
  }
}

}  // namespace

namespace {

// The option lines (M2) of a written list, each as its words after "M2".
std::vector<std::vector<std::string>> M2Lines(const std::string& list) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(list);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("M2", 0) != 0) continue;
    std::istringstream words(line.substr(2));
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    out.push_back(w);
  }
  return out;
}

// One clip of an imported sequence as the media it plays: its reel, the
// media's first and last frame played (source timecode frames, the lower
// one first), its speed and direction.
struct Played {
  std::string reel;
  double from;
  double to;
  float speed;
  bool reversed;
  double start;
  double end;
  bool operator==(const Played&) const = default;
};

void PrintTo(const Played& p, std::ostream* os) {
  *os << p.reel << " [" << p.from << "," << p.to << ") x" << p.speed << (p.reversed ? " rev" : "")
      << " at [" << p.start << "," << p.end << ")";
}

// A list of the test data, imported with a preset of its rate.
struct PresetList {
  const char* what;
  const char* fixture;
  const char* preset;
  int32_t framebase;
  bool ntsc;
};

class ListRoundTripTest : public RoundTripTest {
 protected:
  // Imports the list into an empty project.
  void ImportPresetList(const PresetList& list) {
    SetPreset(list.preset, list.framebase, list.ntsc);
    OpenEmptyProject();
    ASSERT_EQ(Import(std::string(KV_TEST_DATA) + "/edl_plugin/" + list.fixture).answer, 0);
    ASSERT_NE(Imported(), nullptr) << DebugText();
  }

  std::vector<Played> PlayedMedia(int32_t kind = 1) {
    std::vector<Played> out;
    for (const merrowby_test::PlacedItem& p : Clips(kind)) {
      const double from = p.media_tc + p.speed * p.in;
      out.push_back(Played{p.reel, from, from + p.speed * (p.end - p.start), p.speed, p.reversed,
                           p.start, p.end});
    }
    return out;
  }

  // What the clips play, without the reel names when a numbering format
  // gave them reels of its own.
  std::vector<Played> PlayedMedia(int32_t kind, bool keepReels) {
    std::vector<Played> played = PlayedMedia(kind);
    if (!keepReels) {
      for (Played& p : played) p.reel.clear();
    }
    return played;
  }

  // Exports the imported sequence in the format to the file; the list text.
  std::string ExportImported(const std::string& format, const std::string& file) {
    EXPECT_EQ(kv::host::SelectItem(project_, Imported()), 0);
    std::string error;
    const std::string script = R"({"dialogs": {"1000": [{"choose": "format", "item": ")" + format +
                               R"("}, {"press": "okButton"}]}, "files": [")" + file + R"("]})";
    EXPECT_EQ(kv::host::LoadUserScript(script, &error), 0) << error;
    kv::host::ClearUiLog();
    const kv::host::CommandResult exported = kv::host::RunCommand(kMenuExportCommand);
    EXPECT_EQ(exported.answer, 0) << DebugText();
    // The project's browser in front again: the next import goes into the
    // project, where Imported() finds it, and not into the timeline's owner.
    EXPECT_EQ(kv::host::SelectItem(project_, nullptr), 0);
    return merrowby_test::ReadFile(Output(file));
  }

  // Two round trips of the imported sequence: each exports it in the format
  // to the file and imports that list, which Imported() then finds, and
  // check sees the trip's number and the list written, without the parity
  // bit Sony lists carry on every character. An import that fails ends the
  // trips with a fatal failure.
  void TwoRoundTrips(const std::string& format, const std::string& file,
                     const std::function<void(int trip, const std::string& written)>& check) {
    for (int trip = 1; trip <= 2; ++trip) {
      std::string written = ExportImported(format, file);
      for (char& ch : written) ch = static_cast<char>(ch & 0x7F);
      ASSERT_EQ(Import(Output(file)).answer, 0);
      ASSERT_NE(Imported(), nullptr) << DebugText();
      check(trip, written);
    }
  }
};

// A reverse event plays its media down from its source in: imported,
// exported as CMX 3600 and imported again, each plays the same frames, at
// play speed and at other speeds; its source in and M2 trigger are written
// as they were read.
TEST_F(ListRoundTripTest, ReverseEventsKeepTheirSource) {
  SetPreset("Import 24", 24, false);
  OpenEmptyProject();
  const std::string list = WriteList(
      "rev.edl", {"TITLE: REV", "FCM: NON-DROP FRAME", "",
                  "001  R001     V     C        15:10:00:05 15:10:00:06 04:00:43:18 04:00:47:12",
                  "M2   R001          -024.0                15:10:00:05",
                  "002  R002     V     C        15:10:00:05 15:10:00:06 04:00:47:12 04:00:48:12",
                  "M2   R002          -048.0                15:10:00:05",
                  "003  R003     V     C        02:00:10:00 02:00:10:01 04:00:48:12 04:00:49:01",
                  "M2   R003          -018.9                02:00:10:00"});
  ASSERT_EQ(Import(list).answer, 0);
  ASSERT_NE(Imported(), nullptr) << DebugText();
  const std::vector<Played> first = PlayedMedia();
  ASSERT_EQ(first.size(), 3u);
  // 15:10:00:05 at 24 fps is 1310405 frames: the first event plays the 90
  // frames below it backwards.
  EXPECT_EQ(first[0].from, 1310405.0 - 90);
  EXPECT_EQ(first[0].to, 1310405.0);
  EXPECT_TRUE(first[0].reversed);

  const std::string written = ExportImported("CMX 3400A/3600", "rev_again.edl");
  for (const char* line : {"001  R001     V     C        15:10:00:05",
                           "M2   R001          -024.0                15:10:00:05",
                           "002  R002     V     C        15:10:00:05",
                           "M2   R002          -048.0                15:10:00:05",
                           "003  R003     V     C        02:00:10:00",
                           "M2   R003          -018.9                02:00:10:00"}) {
    EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
  }
  ASSERT_EQ(Import(Output("rev_again.edl")).answer, 0);
  ASSERT_NE(Imported(), nullptr) << DebugText();
  EXPECT_EQ(PlayedMedia(), first) << written;
}

// The lines of a written list that hold the text, without their line ends
// (CR LF, or CR alone as Sony lists end them).
std::vector<std::string> LinesHolding(std::string list, const std::string& text) {
  for (char& ch : list) {
    if (ch == '\r') ch = '\n';
  }
  std::vector<std::string> out;
  std::istringstream in(list);
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}

// Media times a float speed puts a few parts in 10^9 of a frame apart are
// one time.
constexpr double kSameFrame = 1e-6;

// A split edit whose M2 line reverses both its sides: imported, exported and
// imported again, twice, its picture and its delayed sound play the same
// media the same way. The export writes it as one split edit, as it was
// read: the sound's line starts the delay above the picture's source in,
// and the one M2 line triggers at the picture's. At play speed the sides
// play whole frames; at -024.0 over 25 frames a second and at -018.0 over
// 24 the media each side plays ends between two frames, and its top is
// still where the list's source in puts it (the picture's was lost, written
// under the sound's kind note, and the sound moved).
struct ReversedSplitCase {
  PresetList list;
  int32_t rate;    // frames a second the list counts
  const char* m2;  // the list's M2 line, written again as it was read
};

class ReversedSplitTest : public ListRoundTripTest,
                          public ::testing::WithParamInterface<ReversedSplitCase> {};

TEST_P(ReversedSplitTest, KeepsItsMediaAndIsWrittenAsRead) {
  const ReversedSplitCase& c = GetParam();
  ImportPresetList(c.list);
  if (HasFatalFailure()) return;
  const std::vector<Played> picture = PlayedMedia(1);
  const std::vector<Played> sound = PlayedMedia(2);
  ASSERT_EQ(picture.size(), 3u);
  ASSERT_EQ(sound.size(), 4u);
  // The picture plays down from 07:00:10:00, the sound from the delay above,
  // both at the M2 speed over the frame rate.
  std::istringstream m2(c.m2);
  std::string word;
  std::string field;
  m2 >> word >> word >> field;
  const float speed = std::fabs(std::stof(field)) / static_cast<float>(c.rate);
  const double top = (7.0 * 3600 + 10) * c.rate;
  EXPECT_EQ(picture[1].reel, "R003");
  EXPECT_NEAR(picture[1].to, top, kSameFrame);
  EXPECT_NEAR(picture[1].from, top - speed * (picture[1].end - picture[1].start), kSameFrame);
  EXPECT_EQ(picture[1].speed, speed);
  EXPECT_TRUE(picture[1].reversed);
  EXPECT_NEAR(sound[0].to, top + 10, kSameFrame);
  EXPECT_EQ(sound[0].speed, speed);
  EXPECT_TRUE(sound[0].reversed);
  TwoRoundTrips("CMX 3400A/3600", "split_again.edl", [&](int trip, const std::string& written) {
    EXPECT_EQ(
        LinesHolding(written, "002  R003"),
        (std::vector<std::string>{
            "002  R003     V     C        07:00:10:00 07:00:12:00 01:00:02:00 01:00:04:00  ",
            "002  R003     AA    C        07:00:10:10 07:00:12:00 01:00:02:10 01:00:04:00  "}))
        << written;
    EXPECT_EQ(LinesHolding(written, "M2"), std::vector<std::string>{c.m2}) << written;
    EXPECT_TRUE(LinesHolding(written, "AUDIO CLIP").empty()) << written;
    EXPECT_EQ(PlayedMedia(1), picture) << "trip " << trip << "\n" << written;
    EXPECT_EQ(PlayedMedia(2), sound) << "trip " << trip << "\n" << written;
    EXPECT_TRUE(Markers().empty()) << "trip " << trip << "\n" << written;
  });
  if (HasFatalFailure()) return;
  // The other formats that carry splits and speeds keep them as well.
  for (const char* format : {"GVG II", "Sony 9100"}) {
    const std::string written = ExportImported(format, "split_other.edl");
    ASSERT_EQ(Import(Output("split_other.edl")).answer, 0);
    ASSERT_NE(Imported(), nullptr) << DebugText();
    EXPECT_EQ(PlayedMedia(1), picture) << format;
    EXPECT_EQ(PlayedMedia(2), sound) << format;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, ReversedSplitTest,
    ::testing::Values(
        ReversedSplitCase{{"play_speed_at_24", "reversed_split.edl", "Import 24", 24, false},
                          24,
                          "M2   R003          -024.0                07:00:10:00"},
        ReversedSplitCase{{"play_speed_of_24_at_25", "reversed_split.edl", "Import 25", 25, false},
                          25,
                          "M2   R003          -024.0                07:00:10:00"},
        ReversedSplitCase{
            {"delayed_side_between_frames_at_24", "reversed_split_delayed_side_between_frames.edl",
             "Import 24", 24, false},
            24,
            "M2   R003          -018.0                07:00:10:00"}),
    [](const auto& info) { return std::string(info.param.list.what); });

// A key over a reversed background (the KEYREV list: a K B event whose M2
// line reverses its background). Imported, exported and imported again,
// twice, in every format a 24 fps sequence is exported in (Sony 5000 and
// 9000 take none), the background plays the same media down from
// 05:00:10:00, the key keeps its media and its opacity points (none is
// added), and the second export writes the key's lines as the first did.
struct ListFormat {
  const char* format;
  bool keeps_reels;  // the formats that number reels name the media after the number
};

void PrintTo(const ListFormat& f, std::ostream* os) { *os << f.format; }

// The formats a 24 fps sequence is exported in (Sony 5000 and 9000 take none).
const ListFormat kFormatsAt24[] = {
    {"CMX 340/3400", false},    {"CMX 3400A/3600", true}, {"GVG I", true},
    {"GVG II", true},           {"Sony 900", false},      {"Sony 910", false},
    {"Sony 9000 v2.2+", false}, {"Sony 9100", true},
};

// Every format a list is exported in.
const ListFormat kFormats[] = {
    {"Sony 900", false},     {"Sony 910", false},        {"Sony 5000", false},
    {"Sony 9000", false},    {"Sony 9000 v2.2+", false}, {"Sony 9100", true},
    {"CMX 340/3400", false}, {"CMX 3400A/3600", true},   {"GVG I", true},
    {"GVG II", true},
};

// Whether the format numbers the list's rate: Sony 5000 and 9000 lists are not made at 24
// frames a second, and Sony 900, 910 and 5000 lists have no mark for non-drop frame (at 29.97
// their times read as drop frame).
bool NumbersRateOf(const ListFormat& format, const PresetList& list) {
  const std::string name = format.format;
  if (list.framebase == 24 && (name == "Sony 5000" || name == "Sony 9000")) return false;
  return !(list.ntsc && (name == "Sony 900" || name == "Sony 910" || name == "Sony 5000"));
}

// A format's name as a test's name takes it: its letters and digits.
std::string FormatTestName(const char* format) {
  std::string name;
  for (const char* c = format; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
  }
  return name;
}

class ReversedKeyBackgroundTest : public ListRoundTripTest,
                                  public ::testing::WithParamInterface<ListFormat> {
 protected:
  // The opacity points of the key, the first item of the upper video track.
  std::vector<std::pair<double, float>> KeyLevels() { return OpacityPoints(QVItemSpec{1, 2, 1}); }

  std::vector<Played> Media(bool keepReels) { return PlayedMedia(1, keepReels); }
};

TEST_P(ReversedKeyBackgroundTest, KeepsItsMediaAndTheKeyItsLevels) {
  const ListFormat& f = GetParam();
  SetPreset("Import 24", 24, false);
  OpenEmptyProject();
  ASSERT_EQ(Import(std::string(KV_TEST_DATA) + "/edl_plugin/reversed_key_background.edl").answer,
            0);
  ASSERT_NE(Imported(), nullptr) << DebugText();
  const std::vector<Played> first = Media(f.keeps_reels);
  const std::vector<std::pair<double, float>> levels = KeyLevels();
  ASSERT_EQ(first.size(), 3u);
  // 05:00:10:00 at 24 fps is 432240 frames: the background plays the two
  // seconds below it backwards.
  EXPECT_EQ(first[0].to, 432240.0);
  EXPECT_EQ(first[0].from, 432240.0 - 48);
  EXPECT_TRUE(first[0].reversed);
  std::vector<std::string> keyLines;
  TwoRoundTrips(f.format, "key_again.edl", [&](int trip, const std::string& written) {
    EXPECT_EQ(Media(f.keeps_reels), first) << "trip " << trip << "\n" << written;
    EXPECT_EQ(KeyLevels(), levels) << "trip " << trip << "\n" << written;
    EXPECT_TRUE(Markers().empty()) << "trip " << trip << "\n" << written;
    // The lines of the key's event, the first (its notes name the media's
    // reel, which a numbering format relabels after the first trip).
    std::vector<std::string> lines;
    for (std::string line : LinesHolding(written, " ")) {
      // Sony lines start with a control character.
      line.erase(0, line.find_first_not_of(std::string("\x0F\0", 2)));
      if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) != 0 &&
          std::stoi(line) == 1)
        lines.push_back(line);
    }
    EXPECT_EQ(lines.size(), 2u) << written;
    if (trip == 1) keyLines = lines;
    EXPECT_EQ(lines, keyLines) << written;
  });
}

// A key whose line gives a key-in rate and the whole event's length: the
// fill lasts as long as its event (not the rate beyond it, over the next
// event), and its fades, noted by the export, are laid once on every import.
TEST_F(ReversedKeyBackgroundTest, AKeyWithARateKeepsItsLengthAndLevels) {
  SetPreset("Import 24", 24, false);
  OpenEmptyProject();
  const std::string list =
      WriteList("key_rate.edl",
                {"TITLE: KEY RATE", "FCM: NON-DROP FRAME", "",
                 "001  R001     V     K B      05:00:10:00 05:00:12:00 01:00:00:00 01:00:02:00",
                 "001  R002     V     K    006 06:00:00:00 06:00:02:00 01:00:00:00 01:00:02:00", "",
                 "002  R003     V     C        07:00:00:00 07:00:02:00 01:00:02:00 01:00:04:00"});
  ASSERT_EQ(Import(list).answer, 0);
  ASSERT_NE(Imported(), nullptr) << DebugText();
  const std::vector<Played> first = PlayedMedia(1);
  const std::vector<std::pair<double, float>> levels = KeyLevels();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[2].start, 0.0);
  EXPECT_EQ(first[2].end, 48.0);
  EXPECT_EQ(levels.size(), 4u);
  TwoRoundTrips("CMX 3400A/3600", "key_rate_again.edl", [&](int trip, const std::string& written) {
    EXPECT_EQ(PlayedMedia(1), first) << "trip " << trip << "\n" << written;
    EXPECT_EQ(KeyLevels(), levels) << "trip " << trip << "\n" << written;
  });
}

INSTANTIATE_TEST_SUITE_P(Formats, ReversedKeyBackgroundTest, ::testing::ValuesIn(kFormatsAt24),
                         [](const auto& info) { return FormatTestName(info.param.format); });

// Lists whose media at a speed starts or ends between two frames: a
// reversed split edit whose delayed side does, and the incoming or outgoing
// side of a dissolve whose length at its speed is no whole number of frames,
// reversed or forward. Imported, exported and imported again, twice, in
// every format that numbers the list's rate, each clip plays the same media
// at the same speed in the same direction: its source in stays where the
// list put it (it moved by a frame on every trip, or a picture was lost).
// The reversed fill of a key, which plays down to its source in, keeps it
// too.
struct BetweenFramesCase {
  PresetList list;
  ListFormat format;
};

std::vector<BetweenFramesCase> BetweenFramesCases() {
  const PresetList lists[] = {
      {"reversed_split_at_24", "reversed_split_delayed_side_between_frames.edl", "Import 24", 24,
       false},
      {"reversed_split_at_25", "reversed_split.edl", "Import 25", 25, false},
      {"reversed_key_fill_at_24", "reversed_key_fill_at_speed.edl", "Import 24", 24, false},
      {"reversed_incoming_dissolve", "reversed_dissolve_side_between_frames.edl", "Import 29.97",
       30, true},
      {"reversed_outgoing_dissolve", "reversed_outgoing_dissolve_side_between_frames.edl",
       "Import 29.97", 30, true},
      {"forward_incoming_dissolve", "dissolve_side_at_speed_between_frames.edl", "Import 29.97", 30,
       true},
  };
  std::vector<BetweenFramesCase> cases;
  for (const PresetList& list : lists) {
    for (const ListFormat& format : kFormats) {
      if (NumbersRateOf(format, list)) cases.push_back(BetweenFramesCase{list, format});
    }
  }
  return cases;
}

class BetweenFramesTest : public ListRoundTripTest,
                          public ::testing::WithParamInterface<BetweenFramesCase> {};

TEST_P(BetweenFramesTest, KeepsItsMediaOverTwoRoundTrips) {
  const BetweenFramesCase& c = GetParam();
  ImportPresetList(c.list);
  if (HasFatalFailure()) return;
  const bool keeps = c.format.keeps_reels;
  const std::vector<Played> picture = PlayedMedia(1, keeps);
  const std::vector<Played> sound = PlayedMedia(2, keeps);
  ASSERT_FALSE(picture.empty());
  TwoRoundTrips(c.format.format, "between_again.edl", [&](int trip, const std::string& written) {
    EXPECT_EQ(PlayedMedia(1, keeps), picture) << "trip " << trip << "\n" << written;
    EXPECT_EQ(PlayedMedia(2, keeps), sound) << "trip " << trip << "\n" << written;
    EXPECT_TRUE(Markers().empty()) << "trip " << trip << "\n" << written;
  });
}

INSTANTIATE_TEST_SUITE_P(Lists, BetweenFramesTest, ::testing::ValuesIn(BetweenFramesCases()),
                         [](const auto& info) {
                           return std::string(info.param.list.what) + "_" +
                                  FormatTestName(info.param.format.format);
                         });

// An event at another speed cut into a longer shot: 15 frames of R002 at
// 125%, forward or reversed, over R001, which then plays on (a list of
// another system has this shape). Imported, the event takes from the shot
// exactly its record span: the shot resumes at the event's record out,
// 01:00:01:15, with its source moved by as much, and no clip starts or ends
// between two frames (the shot resumed after the event's 18.75 frames of
// source, with black before it, and was written back 3 frames late). Exported
// and imported again, twice, in every format that reads a 29.97 fps non-drop
// list back as such, the clips come back as they were and nothing is marked;
// CMX 3600 writes the rest of the shot as the list would.
struct OverlayCase {
  const char* what;
  const char* list;  // in tests/data/edl_plugin
};

void PrintTo(const OverlayCase& c, std::ostream* os) { *os << c.what; }

const OverlayCase kOverlayCases[] = {
    {"forward", "overlay_at_speed_inside_a_longer_shot.edl"},
    {"reversed", "reversed_overlay_at_speed_inside_a_longer_shot.edl"},
};

// The formats a 29.97 fps non-drop sequence is exported in and read back as
// non-drop: Sony 900, 910 and 5000 lists have no mark for non-drop frame.
const ListFormat kFormatsAt2997NonDrop[] = {
    {"CMX 340/3400", false}, {"CMX 3400A/3600", true},   {"GVG I", true},     {"GVG II", true},
    {"Sony 9000", false},    {"Sony 9000 v2.2+", false}, {"Sony 9100", true},
};

class OverlayAtSpeedTest
    : public ListRoundTripTest,
      public ::testing::WithParamInterface<std::tuple<OverlayCase, ListFormat>> {
 protected:
  // The picture's clips meet one another from the sequence's start, each
  // edge on a whole frame.
  void ExpectWholeFramesWithoutGaps(const std::string& when) {
    double at = 0.0;
    for (const Played& p : PlayedMedia(1)) {
      EXPECT_EQ(p.start, at) << when;
      EXPECT_EQ(p.start, std::floor(p.start)) << when;
      EXPECT_EQ(p.end, std::floor(p.end)) << when;
      at = p.end;
    }
  }
};

TEST_P(OverlayAtSpeedTest, TakesItsRecordSpanFromTheShotBelow) {
  // Named one by one: the trips' check captures them, which a structured binding cannot be.
  const OverlayCase& c = std::get<0>(GetParam());
  const ListFormat& f = std::get<1>(GetParam());
  OpenEmptyProject();
  ASSERT_EQ(Import(std::string(KV_TEST_DATA) + "/edl_plugin/" + c.list).answer, 0);
  ASSERT_NE(Imported(), nullptr) << DebugText();
  const std::vector<Played> picture = PlayedMedia(1);
  ASSERT_EQ(picture.size(), 4u);
  EXPECT_EQ(picture[1].start, 30.0);
  EXPECT_EQ(picture[1].end, 45.0);
  // 01:00:01:15 at 30 frames is 108045.
  EXPECT_EQ(picture[2], (Played{"R001", 108045.0, 108120.0, 1.0F, false, 45.0, 120.0}));
  ExpectWholeFramesWithoutGaps("imported");
  EXPECT_TRUE(Markers().empty());
  const std::vector<Played> first = PlayedMedia(1, f.keeps_reels);
  TwoRoundTrips(f.format, "overlay_again.edl", [&](int trip, const std::string& written) {
    const std::string when = "trip " + std::to_string(trip) + "\n" + written;
    EXPECT_EQ(PlayedMedia(1, f.keeps_reels), first) << when;
    ExpectWholeFramesWithoutGaps(when);
    EXPECT_TRUE(Markers().empty()) << when;
    if (std::string(f.format) == "CMX 3400A/3600") {
      const char* rest =
          "003  R001     V     C        01:00:01:15 01:00:04:00 01:00:01:15 01:00:04:00";
      EXPECT_EQ(LinesHolding(written, rest).size(), 1u) << when;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Lists, OverlayAtSpeedTest,
                         ::testing::Combine(::testing::ValuesIn(kOverlayCases),
                                            ::testing::ValuesIn(kFormatsAt2997NonDrop)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).what) + "_" +
                                  FormatTestName(std::get<1>(info.param).format);
                         });

// The dissolves of those lists exported as CMX 3600, twice: the side at a
// speed is written with its source in and M2 trigger as the list gave them
// (a reversed incoming side read from 00:29:23:03 was written 00:29:23:02,
// then 00:29:23:01, without a word).
struct DissolveSideCase {
  const char* what;
  const char* fixture;
  std::vector<const char*> lines;  // lines of the list written again as they were read
};

class DissolveSideTest : public ListRoundTripTest,
                         public ::testing::WithParamInterface<DissolveSideCase> {};

TEST_P(DissolveSideTest, KeepsItsSourceInOverTwoRoundTrips) {
  const DissolveSideCase& c = GetParam();
  OpenEmptyProject();
  ASSERT_EQ(Import(std::string(KV_TEST_DATA) + "/edl_plugin/" + c.fixture).answer, 0);
  ASSERT_NE(Imported(), nullptr) << DebugText();
  TwoRoundTrips("CMX 3400A/3600", "dissolve_again.edl", [&](int trip, const std::string& written) {
    for (const char* line : c.lines) {
      EXPECT_EQ(LinesHolding(written, line).size(), 1u) << "trip " << trip << ": " << line << "\n"
                                                        << written;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Sides, DissolveSideTest,
    ::testing::Values(DissolveSideCase{"reversed_incoming",
                                       "reversed_dissolve_side_between_frames.edl",
                                       {"002  R037     V     D    024 00:29:23:03",
                                        "M2   R037          -048.0                00:29:23:03"}},
                      DissolveSideCase{"reversed_outgoing",
                                       "reversed_outgoing_dissolve_side_between_frames.edl",
                                       {"002  R036     V     C        00:04:44:17",
                                        "M2   R036          -048.0                00:04:44:17"}},
                      DissolveSideCase{"forward_incoming",
                                       "dissolve_side_at_speed_between_frames.edl",
                                       {"002  R037     V     D    024 00:29:16:21",
                                        "M2   R037           048.0                00:29:16:21"}}),
    [](const auto& info) { return std::string(info.param.what); });

// A key over the first or the last half of a reversed event of one reel
// that continues another: the two events are one clip playing 05:00:10:00
// down to 05:00:06:00, and exported as CMX 3600 and imported again, twice,
// each half keeps its source in.
struct HalfKeyCase {
  const char* what;
  std::vector<std::string> events;  // the key's own line is written with the export's length
};

class HalfKeyTest : public ListRoundTripTest, public ::testing::WithParamInterface<HalfKeyCase> {};

TEST_P(HalfKeyTest, BothHalvesOfTheReversedClipKeepTheirSource) {
  const HalfKeyCase& c = GetParam();
  SetPreset("Import 24", 24, false);
  OpenEmptyProject();
  std::vector<std::string> lines = {"TITLE: HALF KEY", "FCM: NON-DROP FRAME", ""};
  lines.insert(lines.end(), c.events.begin(), c.events.end());
  ASSERT_EQ(Import(WriteList("half_key.edl", lines)).answer, 0);
  ASSERT_NE(Imported(), nullptr) << DebugText();
  const std::vector<Played> first = PlayedMedia(1);
  ASSERT_EQ(first.size(), 2u);
  // 05:00:10:00 at 24 fps is 432240 frames.
  EXPECT_EQ(first[0].to, 432240.0);
  EXPECT_EQ(first[0].from, 432240.0 - 96);
  EXPECT_TRUE(first[0].reversed);
  TwoRoundTrips("CMX 3400A/3600", "half_key_again.edl", [&](int trip, const std::string& written) {
    for (const std::string& line : c.events) {
      if (line.find(" K    ") != std::string::npos) continue;
      EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
    }
    EXPECT_EQ(PlayedMedia(1), first) << "trip " << trip << "\n" << written;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Halves, HalfKeyTest,
    ::testing::Values(
        HalfKeyCase{"first_half",
                    {"001  R001     V     K B      05:00:10:00 05:00:12:00 01:00:00:00 01:00:02:00",
                     "M2   R001          -024.0                05:00:10:00",
                     "001  R002     V     K    000 06:00:00:00 06:00:02:00 01:00:00:00 01:00:02:00",
                     "002  R001     V     C        05:00:08:00 05:00:10:00 01:00:02:00 01:00:04:00",
                     "M2   R001          -024.0                05:00:08:00"}},
        HalfKeyCase{
            "last_half",
            {"001  R001     V     C        05:00:10:00 05:00:12:00 01:00:00:00 01:00:02:00",
             "M2   R001          -024.0                05:00:10:00",
             "002  R001     V     K B      05:00:08:00 05:00:10:00 01:00:02:00 01:00:04:00",
             "M2   R001          -024.0                05:00:08:00",
             "002  R002     V     K    000 06:00:00:00 06:00:02:00 01:00:02:00 01:00:04:00"}}),
    [](const auto& info) { return std::string(info.param.what); });

// A fade to black that the next shot follows at once (the FADEOUTCUT list), with its sound as
// well, after a dissolve between two parts of one reel, and a shot that fades in from black
// right after a cut. Imported, the fade lies on its own clip and the clip at its black side
// starts (or ends) where the fade does, on its own source: the black is kept and nothing is
// marked. Exported and imported again, twice, in every format a 24 fps sequence is exported in
// (Sony 5000 and 9000 take none), the clips, the fades and the cuts come back as they were.
struct FadeCase {
  const char* what;
  const char* list;               // in tests/data/edl_plugin
  std::vector<std::string> cuts;  // what the first import shows, as PrintTo writes it
  // Clips (by place among the cuts) that enter through a dissolve from their own reel: the
  // export names a B-reel for them, whose own list holds their source, so the main list
  // brings back their reel and place but not their source.
  std::vector<std::size_t> b_reel = {};
  // Event lines (or their starts) each written list of CMX 3600 holds once.
  std::vector<std::string> cmx3600 = {};
};

class FadeAtACutTest : public ListRoundTripTest,
                       public ::testing::WithParamInterface<std::tuple<FadeCase, ListFormat>> {
 protected:
  // What the tracks show, without the reel names a numbering format gives and the sources of
  // the clips a B-reel plays.
  std::vector<std::string> Shown(bool keepReels, const std::vector<std::size_t>& bReel = {}) {
    std::vector<std::string> out;
    for (Cut c : Cuts(Imported())) {
      if (!keepReels && c.reel != "transition") c.reel.clear();
      if (std::find(bReel.begin(), bReel.end(), out.size()) != bReel.end()) c.source = 0;
      std::ostringstream text;
      PrintTo(c, &text);
      out.push_back(text.str());
    }
    return out;
  }
};

TEST_P(FadeAtACutTest, KeepsTheBlackAndTheNextShot) {
  // Named one by one: the trips' check captures them, which a structured binding cannot be.
  const FadeCase& c = std::get<0>(GetParam());
  const ListFormat& f = std::get<1>(GetParam());
  SetPreset("Import 24", 24, false);
  OpenEmptyProject();
  ASSERT_EQ(Import(std::string(KV_TEST_DATA) + "/edl_plugin/" + c.list).answer, 0);
  ASSERT_NE(Imported(), nullptr) << DebugText();
  ASSERT_EQ(Shown(true), c.cuts);
  EXPECT_TRUE(Markers().empty());
  const std::vector<std::string> first = Shown(f.keeps_reels, c.b_reel);
  TwoRoundTrips(f.format, "fade_again.edl", [&](int trip, const std::string& written) {
    EXPECT_EQ(Shown(f.keeps_reels, c.b_reel), first) << "trip " << trip << "\n" << written;
    if (std::string(f.format) == "CMX 3400A/3600") {
      for (const std::string& line : c.cmx3600) {
        EXPECT_EQ(LinesHolding(written, line).size(), 1u) << line << "\n" << written;
      }
    }
    EXPECT_TRUE(Markers().empty()) << "trip " << trip << "\n" << written;
  });
}

void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.what; }

// 01:00:00:00 at 24 fps is 86400 frames, 01:00:10:00 is 86640 and 02:00:00:00 is 172800.
const FadeCase kFadeCases[] = {
    {"fade_to_black_then_cut",
     "fade_to_black_then_cut.edl",
     {"V1 [0,72) R001@86400 x1", "V1 [48,72) transition@0 x1", "V1 [72,120) R002@172800 x1"},
     {},
     {"001  R001     V     C        01:00:00:00 01:00:02:00 10:00:00:00 10:00:02:00",
      "001        BL V     D    024 00:00:00:00 00:00:01:00 10:00:02:00 10:00:03:00",
      "002  R002     V     C        02:00:00:00 02:00:02:00 10:00:03:00 10:00:05:00"}},
    {"fade_to_black_then_cut_with_sound",
     "fade_to_black_then_cut_with_sound.edl",
     {"V1 [0,72) R001@86400 x1", "V1 [48,72) transition@0 x1", "V1 [72,120) R002@172800 x1",
      "A1 [0,72) R001@86400 x1", "A1 [48,72) transition@0 x1", "A1 [72,120) R002@172800 x1",
      "A2 [0,72) R001@86400 x1", "A2 [48,72) transition@0 x1", "A2 [72,120) R002@172800 x1"}},
    {"same_reel_dissolve_then_fade_to_black_then_cut",
     "same_reel_dissolve_then_fade_to_black_then_cut.edl",
     {"V1 [0,60) R001@86400 x1", "V1 [48,60) transition@0 x1", "V1 [48,120) R001@86640 x1",
      "V1 [96,120) transition@0 x1", "V1 [120,168) R002@172800 x1"},
     {2}},
    {"fade_from_black_after_cut",
     "fade_from_black_after_cut.edl",
     {"V1 [0,48) R001@86400 x1", "V1 [48,72) transition@0 x1", "V1 [48,96) R002@172800 x1"},
     {},
     {"001  R001     V     C        01:00:00:00 01:00:02:00 10:00:00:00 10:00:02:00",
      "002        BL V     C        00:00:00:00 00:00:00:00 10:00:02:00 10:00:02:00",
      "002  R002     V     D    024 02:00:00:00 02:00:02:00 10:00:02:00 10:00:04:00"}},
};

INSTANTIATE_TEST_SUITE_P(Formats, FadeAtACutTest,
                         ::testing::Combine(::testing::ValuesIn(kFadeCases),
                                            ::testing::ValuesIn(kFormatsAt24)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).what) + "_" +
                                  FormatTestName(std::get<1>(info.param).format);
                         });

// Three lists whose picture shares an event with its sound once exported: a split edit whose
// sound leads its picture, a key over one shot with its sound (the rest of the shot after the
// key is written as such a split) and a dissolve with its sound then a dissolve of the sound
// alone under a cut of the picture (the clean joins the sound's event into the picture's).
// The export notes the sound as an audio clip; that note speaks of the sound alone, so
// imported, exported and imported again, twice, in every format that numbers the list's rate,
// every picture and sound clip comes back with its source and nothing is marked.
struct PictureBesideSoundCase {
  PresetList list;
  std::vector<std::string> cuts;  // what the first import shows, as PrintTo writes it
};

void PrintTo(const PictureBesideSoundCase& c, std::ostream* os) { *os << c.list.what; }

class PictureBesideSoundTest
    : public ListRoundTripTest,
      public ::testing::WithParamInterface<std::tuple<PictureBesideSoundCase, ListFormat>> {
 protected:
  // What the tracks show, without the reel names a numbering format gives.
  std::vector<std::string> Shown(bool keepReels) {
    std::vector<std::string> out;
    for (Cut c : Cuts(Imported())) {
      if (!keepReels && c.reel != "transition") c.reel.clear();
      std::ostringstream text;
      PrintTo(c, &text);
      out.push_back(text.str());
    }
    return out;
  }
};

TEST_P(PictureBesideSoundTest, EveryClipKeepsItsSourceOverTwoRoundTrips) {
  const PictureBesideSoundCase& c = std::get<0>(GetParam());
  const ListFormat& f = std::get<1>(GetParam());
  ImportPresetList(c.list);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Shown(true), c.cuts);
  EXPECT_TRUE(Markers().empty());
  const std::vector<std::string> first = Shown(f.keeps_reels);
  TwoRoundTrips(f.format, "beside_again.edl", [&](int trip, const std::string& written) {
    EXPECT_EQ(Shown(f.keeps_reels), first) << "trip " << trip << "\n" << written;
    EXPECT_TRUE(Markers().empty()) << "trip " << trip << "\n" << written;
    EXPECT_TRUE(LinesHolding(written, "GENERATED").empty()) << "trip " << trip << "\n" << written;
  });
}

// 01:00:00:00 is 86400 frames at 24 fps and 108000 at 30; 05:00:10:05 at 24 is 432245.
const PictureBesideSoundCase kPictureBesideSoundCases[] = {
    {{"split_sound_leading_picture", "split_sound_leading_picture.edl", "Import 24", 24, false},
     {"V1 [0,48) R001@86400 x1", "V1 [53,96) R005@432245 x1", "V1 [96,144) R006@518400 x1",
      "A1 [0,48) R001@86400 x1", "A1 [48,96) R005@432240 x1", "A1 [96,144) R006@518400 x1",
      "A2 [0,48) R001@86400 x1", "A2 [48,96) R005@432240 x1", "A2 [96,144) R006@518400 x1"}},
    {{"key_over_shot_with_its_sound", "key_over_shot_with_its_sound.edl", "Import 24", 24, false},
     {"V1 [0,96) R001@86400 x1", "V1 [96,144) R003@259200 x1", "V2 [24,48) R009@777600 x1",
      "A1 [0,96) R001@86400 x1", "A1 [96,144) R003@259200 x1", "A2 [0,96) R001@86400 x1",
      "A2 [96,144) R003@259200 x1"}},
    {{"sound_dissolve_under_picture_cut", "sound_dissolve_under_picture_cut.edl", "Import 29.97",
      30, true},
     {"V1 [0,80) R001@108000 x1", "V1 [60,80) transition@0 x1", "V1 [60,150) R002@216000 x1",
      "V1 [150,210) R004@432000 x1", "A1 [0,80) R001@108000 x1", "A1 [60,80) transition@0 x1",
      "A1 [60,162) R002@216000 x1", "A1 [150,162) transition@0 x1", "A1 [150,210) R003@324000 x1",
      "A2 [0,80) R001@108000 x1", "A2 [60,80) transition@0 x1", "A2 [60,162) R002@216000 x1",
      "A2 [150,162) transition@0 x1", "A2 [150,210) R003@324000 x1"}},
};

// The cases in every format that numbers their list's rate.
std::vector<std::tuple<PictureBesideSoundCase, ListFormat>> PictureBesideSoundCases() {
  std::vector<std::tuple<PictureBesideSoundCase, ListFormat>> cases;
  for (const PictureBesideSoundCase& c : kPictureBesideSoundCases) {
    for (const ListFormat& format : kFormats) {
      if (NumbersRateOf(format, c.list)) cases.emplace_back(c, format);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Lists, PictureBesideSoundTest,
                         ::testing::ValuesIn(PictureBesideSoundCases()), [](const auto& info) {
                           return std::string(std::get<0>(info.param).list.what) + "_" +
                                  FormatTestName(std::get<1>(info.param).format);
                         });

// Clip names of two lists at 24 frames a second that lost or changed them on a round trip:
// imported, exported and imported again, twice, in every format that numbers the rate, each
// picture clip keeps the name (and, where the format keeps reels, the reel) the first import
// gave it, and nothing is marked.
class ClipNameRoundTripTest : public ListRoundTripTest,
                              public ::testing::WithParamInterface<ListFormat> {
 protected:
  // The picture clips as "V<track> <name> <reel>", the names in capitals as the CMX and GVG
  // lists write them, without the reel names a numbering format gives.
  std::vector<std::string> PictureNames(bool keepReels) {
    std::vector<std::string> out;
    for (const merrowby_test::PlacedItem& p : Clips(1)) {
      std::string name = p.name;
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      out.push_back("V" + std::to_string(p.track) + " " + name + " " + (keepReels ? p.reel : ""));
    }
    return out;
  }

  // Imports the list; then two round trips in the test's format that keep the picture's names
  // and mark nothing, each list also passing check.
  void KeepsItsNames(const PresetList& list, const std::vector<std::string>& names,
                     const std::function<void(const std::string& written)>& check) {
    ImportPresetList(list);
    if (HasFatalFailure()) return;
    EXPECT_EQ(PictureNames(true), names);
    EXPECT_TRUE(Markers().empty());
    const bool keepReels = GetParam().keeps_reels;
    const std::vector<std::string> first = PictureNames(keepReels);
    TwoRoundTrips(GetParam().format, "names_again.edl", [&](int trip, const std::string& written) {
      EXPECT_EQ(PictureNames(keepReels), first) << "trip " << trip << "\n" << written;
      EXPECT_TRUE(Markers().empty()) << "trip " << trip << "\n" << written;
      check(written);
    });
  }
};

// The formats that number 24 frames a second.
std::vector<ListFormat> FormatsAt24() {
  const PresetList at24{"at_24", "", "Import 24", 24, false};
  std::vector<ListFormat> formats;
  for (const ListFormat& format : kFormats) {
    if (NumbersRateOf(format, at24)) formats.push_back(format);
  }
  return formats;
}

// A title keyed over an interview whose key event names only the key (KEY CLIP NAME, no FROM
// CLIP NAME, as lists that name only their graphics write it): the key takes the name, the
// interview under it stays the one clip of its reel, and no name is said to be missing.
TEST_P(ClipNameRoundTripTest, AKeyClipNameNamesTheKeyAlone) {
  KeepsItsNames({"key_named_by_its_key_clip_name", "key_named_by_its_key_clip_name.edl",
                 "Import 24", 24, false},
                {"V1 R001 R001", "V2 LOWER THIRD R009"}, [](const std::string& written) {
                  EXPECT_EQ(LinesHolding(written, "KEY CLIP NAME").size(), 1u) << written;
                });
}

// A dissolve into a shot that ends with it (the shot plays only under the dissolve): the list
// names the incoming clip, and it comes back with its own name and reel.
TEST_P(ClipNameRoundTripTest, TheIncomingClipIsNamedWhereItPlaysOnlyUnderTheTransition) {
  KeepsItsNames({"dissolve_into_a_shot_that_ends_with_it",
                 "dissolve_into_a_shot_that_ends_with_it.edl", "Import 24", 24, false},
                {"V1 CLIP_A.MOV R001", "V1 CLIP_C.MOV R003"}, [](const std::string& written) {
                  const std::vector<std::string> to = LinesHolding(written, "TO CLIP NAME");
                  ASSERT_EQ(to.size(), 1u) << written;
                  // Sony 9100 lists keep the name's case.
                  EXPECT_TRUE(to[0].ends_with(": CLIP_C.MOV") || to[0].ends_with(": Clip_C.mov"))
                      << written;
                });
}

INSTANTIATE_TEST_SUITE_P(Formats, ClipNameRoundTripTest, ::testing::ValuesIn(FormatsAt24()),
                         [](const auto& info) { return FormatTestName(info.param.format); });

// Half and one and a half times play speed at 24 frames, exported as GVG I
// and GVG II (speeds as percentages of play speed) and imported again, play
// as before: half speed is 050, not a freeze, and 1.5 times is 150, not play
// speed.
TEST_F(ListRoundTripTest, GvgSpeedsAt24FramesSurvive) {
  SetPreset("Import 24", 24, false);
  OpenEmptyProject();
  const std::string list = WriteList(
      "half.edl", {"TITLE: HALF", "FCM: NON-DROP FRAME", "",
                   "001  R001     V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:02:00",
                   "M2   R001           012.0                01:00:00:00",
                   "002  R002     V     C        02:00:00:00 02:00:03:00 01:00:02:00 01:00:04:00",
                   "M2   R002           036.0                02:00:00:00"});
  ASSERT_EQ(Import(list).answer, 0);
  ASSERT_NE(Imported(), nullptr) << DebugText();
  const std::vector<Played> first = PlayedMedia();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].speed, 0.5F);
  EXPECT_EQ(first[1].speed, 1.5F);
  for (const char* format : {"GVG I", "GVG II"}) {
    const std::string written = ExportImported(format, "half_gvg.edl");
    EXPECT_NE(written.find("PEG A  050 00:00:00"), std::string::npos) << format << "\n" << written;
    EXPECT_NE(written.find("PEG A  150 00:00:00"), std::string::npos) << format << "\n" << written;
    ASSERT_EQ(Import(Output("half_gvg.edl")).answer, 0);
    ASSERT_NE(Imported(), nullptr) << DebugText();
    EXPECT_EQ(PlayedMedia(), first) << format << "\n" << written;
  }
}

// M2 speeds as lists give them, at 24, 25 and 29.97 frames: forward,
// reverse, freeze frames and tenths. Imported, each clip plays at the M2
// speed over the frame rate as it stands; exported as CMX 3600 the M2 lines
// say what they said (53.0 stays 053.0, 30.0 over 7 frames stays 030.0),
// and imported again the clips play as before.
struct SpeedTableCase {
  const char* what;
  int32_t framebase;
  bool ntsc;
  int32_t rate;                     // frames a second the list counts
  std::vector<const char*> speeds;  // M2 speed fields, one event each
};

class SpeedTableTest : public ListRoundTripTest,
                       public ::testing::WithParamInterface<SpeedTableCase> {};

TEST_P(SpeedTableTest, SpeedsSurviveImportAndExport) {
  const SpeedTableCase& c = GetParam();
  SetPreset(std::string("Import ") + c.what, c.framebase, c.ntsc);
  OpenEmptyProject();
  std::vector<std::string> lines = {"TITLE: SPEEDS", "FCM: NON-DROP FRAME", ""};
  // Each event 7 frames long (no whole number of source frames for most
  // speeds), one after the other from 01:00:00:00.
  const int32_t length = 7;
  auto tc = [&](int32_t frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", frames / (3600 * c.rate),
                  frames / (60 * c.rate) % 60, frames / c.rate % 60, frames % c.rate);
    return std::string(text);
  };
  const int32_t hour = 3600 * c.rate;
  for (std::size_t i = 0; i < c.speeds.size(); ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%03zu", i + 1);
    char reel[8];
    std::snprintf(reel, sizeof reel, "R%03zu", i + 1);
    const int32_t source = 2 * hour + static_cast<int32_t>(i) * 10 * c.rate;
    const int32_t record = hour + static_cast<int32_t>(i) * length;
    const std::string speed = c.speeds[i];
    lines.push_back(std::string(number) + "  " + reel + "     V     C        " + tc(source) + " " +
                    tc(source + length) + " " + tc(record) + " " + tc(record + length));
    lines.push_back(std::string("M2   ") + reel + std::string(speed[0] == '-' ? 10 : 11, ' ') +
                    speed + "                " + tc(source));
  }
  ASSERT_EQ(Import(WriteList("speeds.edl", lines)).answer, 0);
  ASSERT_NE(Imported(), nullptr) << DebugText();
  const std::vector<merrowby_test::PlacedItem> clips = Clips(1);
  ASSERT_EQ(clips.size(), c.speeds.size());
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const float m2 = std::stof(c.speeds[i]);
    if (m2 == 0.0F) continue;  // a freeze frame: a still at play speed
    EXPECT_EQ(clips[i].speed, std::fabs(m2) / static_cast<float>(c.rate)) << c.speeds[i];
    EXPECT_EQ(clips[i].reversed, m2 < 0.0F) << c.speeds[i];
  }
  const std::vector<Played> first = PlayedMedia();

  const std::string written = ExportImported("CMX 3400A/3600", "speeds_again.edl");
  const std::vector<std::vector<std::string>> m2 = M2Lines(written);
  ASSERT_EQ(m2.size(), c.speeds.size()) << written;
  for (std::size_t i = 0; i < m2.size(); ++i) {
    ASSERT_GE(m2[i].size(), 3u) << written;
    EXPECT_EQ(m2[i][1], c.speeds[i]) << written;
  }
  ASSERT_EQ(Import(Output("speeds_again.edl")).answer, 0);
  ASSERT_NE(Imported(), nullptr) << DebugText();
  EXPECT_EQ(PlayedMedia(), first) << written;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SpeedTableTest,
    ::testing::Values(SpeedTableCase{"24",
                                     24,
                                     false,
                                     24,
                                     {"060.0", "030.0", "012.0", "053.0", "018.9", "086.6",
                                      "-024.0", "-048.0", "-030.5", "000.0", "007.3"}},
                      SpeedTableCase{"25",
                                     25,
                                     false,
                                     25,
                                     {"012.5", "050.0", "037.5", "053.0", "086.6", "-025.0",
                                      "-012.5", "000.0", "019.7", "249.9"}},
                      SpeedTableCase{"29_97",
                                     30,
                                     true,
                                     30,
                                     {"015.0", "045.0", "053.0", "086.6", "010.5", "-030.0",
                                      "-060.0", "000.0", "032.1", "029.9"}}),
    [](const auto& info) { return std::string("at_") + info.param.what; });

// A speed past what the list's speed field holds (a real list has 4215.6
// frames a second) is written as the most the field holds, and the export
// says so: a note on the event and its alert.
struct ClampCase {
  const char* what;
  int32_t framebase;  // the imported sequence's (Sony lists are not made at 24)
  bool ntsc;
  const char* format;
  const char* field;  // the speed field written
  const char* as_is;  // the speed as it stands, in the field's unit
  const char* note;
};

class ClampedSpeedTest : public ListRoundTripTest,
                         public ::testing::WithParamInterface<ClampCase> {};

TEST_P(ClampedSpeedTest, IsNotedOnTheEventAndInTheAlert) {
  const ClampCase& c = GetParam();
  SetPreset("Import fast", c.framebase, c.ntsc);
  OpenEmptyProject();
  const std::string list = WriteList(
      "fast.edl", {"TITLE: FAST", "FCM: NON-DROP FRAME", "",
                   "001  001      V     C        01:00:00:00 01:00:00:01 01:00:00:00 01:00:00:10",
                   "002  002      V     C        02:00:00:00 02:00:00:01 01:00:00:10 01:00:00:11",
                   "M2   002           4215.6                02:00:00:00"});
  ASSERT_EQ(Import(list).answer, 0);
  ASSERT_NE(Imported(), nullptr) << DebugText();
  std::string written = ExportImported(c.format, "fast_again.edl");
  // Sony lists carry a parity bit on every character.
  for (char& ch : written) ch = static_cast<char>(ch & 0x7F);
  EXPECT_NE(written.find(c.field), std::string::npos) << written;
  // One note, on the fast event alone.
  const std::size_t note = written.find(c.note);
  EXPECT_NE(note, std::string::npos) << written;
  EXPECT_EQ(written.find(c.note, note + 1), std::string::npos) << written;
  const std::vector<kv::host::AlertRecord> alerts = AlertsOfStyle(kQVAlertWarning);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].text,
            std::string("Speeds that the list's speed field cannot hold: 1, the first of them at "
                        "01:00:00:10 (") +
                c.as_is + "). Each is written as the most the field holds and noted in the list.");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ClampedSpeedTest,
    ::testing::Values(ClampCase{"cmx_3600", 24, false, "CMX 3400A/3600",
                                "M2   002            999.6", "4215.6",
                                "* SPEED 4215.6 IS MORE THAN THE LIST CAN HOLD: WRITTEN AS 999.6"},
                      ClampCase{"gvg_2", 24, false, "GVG II", "PEG A  999 00:00:00  002", "17565%",
                                "* SPEED 17565% IS MORE THAN THE LIST CAN HOLD: WRITTEN AS 999%"},
                      ClampCase{"sony_9000", 30, true, "Sony 9000", "DM+999", "14052%",
                                "* SPEED 14052% IS MORE THAN THE LIST CAN HOLD: WRITTEN AS 999%"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
