// A started host with one new sequence from a preset, and helpers that make
// offline media from kind-4 file specifications, clips of it, and edits, as
// the import of an edit decision list makes them. Tracks are read back
// through the clip suites, so what a test checks is what plug-ins see.
#ifndef KAVANTA_TESTS_PLATFORM_KAVANTA_ITEMS_IMPORT_FIXTURE_H
#define KAVANTA_TESTS_PLATFORM_KAVANTA_ITEMS_IMPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/kavanta/host_fixture.h"

namespace kvtest {

// One item of a track as the clip suites answer it.
struct Row {
  int32_t type = 1;  // 1 clip, 3 transition
  std::string name;
  double start_wt = 0, end_wt = 0;  // with transitions (a transition: T0, T1)
  double start = 0, end = 0;        // without
  double in = 0, out = 0;  // "in" and "out" as stored (item time at the edges with transitions)
  bool operator==(const Row&) const = default;
};

inline void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << r.type << " \"" << r.name << "\" wt[" << r.start_wt << ", " << r.end_wt << ") ["
      << r.start << ", " << r.end << ") in " << r.in << " out " << r.out << "}";
}

inline Row ClipRow(std::string name, double s, double e, double in, double out) {
  return {1, std::move(name), s, e, s, e, in, out};
}

class ImportHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    seq_ = QVSequenceCreate("Imported", "DV NTSC 48 kHz", 1, 0, 0);
    ASSERT_NE(seq_, nullptr);
  }
  void TearDown() override {
    for (QVDictInt* c : clips_) QVMemoryPtrRelease(c);
    clips_.clear();
    for (QVFileRec* f : files_) QVMemoryPtrRelease(f);
    files_.clear();
    QVMemoryPtrRelease(seq_);
    seq_ = nullptr;
    HostTest::TearDown();
  }

  // Offline media named name (a kind-4 specification, no path) described as
  // the import describes it: flags 1 audio, 2 video; reel and start
  // timecode at 30 fps NTSC non-drop. Kept until the test ends.
  QVFileRec* Offline(const char* name, double length, int32_t flags = 2, int32_t channels = 0,
                     const char* reel = "001", double tc = 0.0) {
    QVFileSpec spec{};
    EXPECT_EQ(QVFileSpecSetName(&spec, name, 1), 0);
    spec.kind = kQVFileSpecOffline;
    QVFileRec* file = nullptr;
    EXPECT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, &file), 0);
    if (file == nullptr) return nullptr;
    files_.push_back(file);
    QVDictInt* d = QVFileRecGetDict(file);
    EXPECT_EQ(QVDictSetValues(d, 0, "flags", &flags, kQVTypeInt32, "duration", &length,
                              kQVTypeFloat64, 0),
              0);
    if (channels > 0) {
      EXPECT_EQ(QVDictBuild(d, "audio", 0, -22, -1, 0, -23, "channels", channels, -19, 0, 0, 0), 0);
    }
    QVMemoryPtrRelease(d);
    QVTimecodeRec r{tc, 30, 1, 30, 0, -1};
    EXPECT_EQ(QVTimecodeSetForFile(file, 2, &r, reel, 0x48), 0);
    return file;
  }

  // A master clip of the media (kept until the test ends).
  QVDictInt* ClipOf(QVFileRec* file) {
    QVDictInt* clip = nullptr;
    EXPECT_EQ(QVClipCreateFromMedia(&file, 1, &clip), 0);
    if (clip != nullptr) clips_.push_back(clip);
    return clip;
  }

  // Overwrites the clip's [in, out) onto the track at record time rec, as
  // the import places an item.
  int32_t Place(QVDictInt* clip, int32_t kind, int32_t track, double in, double out, double rec,
                int32_t channel = 1) {
    QVEditTrackMapEntry map[kQVEditTrackMapEntries] = {};
    map[channel - 1].kind = static_cast<uint8_t>(kind);
    map[channel - 1].track = static_cast<int16_t>(track);
    QVClipSetInOut(clip, in, out);
    return QVEditAddFull(clip, seq_, 2, map, in, -2.0, -2.0, rec, -2.0, -2.0, 0, 1, 0, 0);
  }

  // A clip of new offline video media of that name placed on V1.
  void PlaceVideo(const char* name, double in, double out, double rec, double length = 1000.0) {
    QVDictInt* clip = ClipOf(Offline(name, length));
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(Place(clip, kQVTrackVideo, 1, in, out, rec), 0);
  }

  std::vector<Row> Rows(int32_t kind = kQVTrackVideo, int32_t track = 1) {
    std::vector<Row> rows;
    QVDictInt* t = QVClipGetTrack(seq_, kind, track);
    if (t == nullptr) return rows;
    const int32_t n = QVTrackGetItemCount(t);
    QVMemoryPtrRelease(t);
    for (int32_t i = 1; i <= n; ++i) {
      const QVItemSpec spec = Spec(kind, track, i);
      QVDictInt* item = QVClipGetItemAtSpec(seq_, &spec);
      Row r;
      QVDictGetValueAtPath(item, &r.type, kQVTypeInt32, "type", 0);
      char* name = nullptr;
      if (QVDictGetValueAtPath(item, &name, kQVTypeString, "name", 0) == 0) r.name = name;
      QVMemoryPtrRelease(name);
      EXPECT_EQ(QVClipItemGetStartEnd(seq_, &spec, 0, &r.start_wt, &r.end_wt, nullptr, nullptr, 1),
                0);
      EXPECT_EQ(QVClipItemGetStartEnd(seq_, &spec, 0, &r.start, &r.end, nullptr, nullptr, 0), 0);
      if (r.type == 1) {
        QVDictGetValueAtPath(item, &r.in, kQVTypeFloat64, "in", 0);
        QVDictGetValueAtPath(item, &r.out, kQVTypeFloat64, "out", 0);
      }
      QVMemoryPtrRelease(item);
      rows.push_back(r);
    }
    return rows;
  }

  static QVItemSpec Spec(int32_t kind, int32_t track, int32_t index) {
    QVItemSpec s{};
    s.kind = static_cast<int8_t>(kind);
    s.track = static_cast<int16_t>(track);
    s.index = index;
    return s;
  }

  double Duration() {
    double d = -1.0;
    QVDictGetValueAtPath(seq_, &d, kQVTypeFloat64, "duration", 0);
    return d;
  }

  QVDictInt* seq_ = nullptr;
  std::vector<QVDictInt*> clips_;
  std::vector<QVFileRec*> files_;
};

}  // namespace kvtest

#endif  // KAVANTA_TESTS_PLATFORM_KAVANTA_ITEMS_IMPORT_FIXTURE_H
