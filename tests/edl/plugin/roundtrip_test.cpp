// A sequence exported by the export command and imported back by the import
// command: the new sequence has the same cut points, reels, source frames,
// transitions and speeds as the one that was exported.
#include <cctype>
#include <set>
#include <sstream>
#include <string>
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
