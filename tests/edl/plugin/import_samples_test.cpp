// Lists written by other editing systems (tests/data/edl_samples, see its
// NOTICE.md), each imported through the host. A list the engine reads
// becomes a sequence whose clips stand where the list's events put them:
// every event's record range holds, on the event's tracks, a clip of one of
// the reels that the list places there, or a marker saying why not. A list
// the engine refuses ends in the engine's one alert and no sequence. No run
// may leave host blocks behind (the test main checks it).
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/edl/plugin/commands_fixture.h"

namespace {

namespace fs = std::filesystem;
using merrowby_test::PlacedItem;

std::vector<std::string> SampleFiles() {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(std::string(KV_TEST_DATA) + "/edl_samples")) {
    if (e.path().extension() == ".edl") files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool IsOneOf(const char* reel, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (strcasecmp(reel, n) == 0) return true;
  }
  return false;
}
// A reel that puts a source on the track (not black, not a preread).
// The reel an event's side plays: the whole name its long-reel note gives
// for the list's (at most 8-character) reel, else that reel.
std::string FullReel(const Edl* e, const char* reel) {
  const std::string mark = std::string("* LONG REEL NAME OF ") + reel + ": ";
  for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) {
    const std::string text = n->text;
    if (text.rfind(mark, 0) != 0) continue;
    const std::size_t end = text.find_first_of("\r\n", mark.size());
    return text.substr(mark.size(), end == std::string::npos ? end : end - mark.size());
  }
  return reel;
}

bool IsPlainReel(const char* reel) {
  return reel != nullptr && reel[0] != '\0' &&
         !IsOneOf(reel, {"BL", "BLK", "BLACK", "PRERD", "PREREAD", "BREEL1"});
}
// An auxiliary source: its media carry no reel, or the one its notes give.
bool IsAuxReel(const std::string& reel) { return IsOneOf(reel.c_str(), {"AX", "AUX"}); }

// A stretch of record time an event puts a reel at, on one track.
struct Span {
  double from;
  double to;
  std::string reel;
};
// kind * 10 + track -> spans
using SpanMap = std::map<int32_t, std::vector<Span>>;

constexpr std::pair<uint32_t, int32_t> kTrackBits[] = {{EDL_TRACK_V, 11},
                                                       {EDL_TRACK_A1, 21},
                                                       {EDL_TRACK_A2, 22},
                                                       {EDL_TRACK_A3, 23},
                                                       {EDL_TRACK_A4, 24}};

class SampleImportTest : public merrowby_test::ImportE2ETest,
                         public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    merrowby_test::ImportE2ETest::SetUp();
    if (HasFatalFailure()) return;
    OpenEmptyProject();
  }
  void TearDown() override {
    if (list_ != nullptr) Quil_ReleaseEDLMemory(&list_);
    merrowby_test::ImportE2ETest::TearDown();
  }

  // The list as this binary's engine reads it at the standard (0 NTSC, 1 PAL).
  bool ReadHere(const std::string& path, int32_t standard) {
    Quil_SetSystemStandard(standard);
    return Quil_ImportEDL(path.c_str(), &list_, FCM_DROP) == 0 && list_ != nullptr;
  }

  Edl* list_ = nullptr;
};

TEST_P(SampleImportTest, ImportsWhereTheEventsPutIt) {
  const std::string name = GetParam();
  const std::string path = std::string(KV_TEST_DATA) + "/edl_samples/" + name;
  const bool pal = name.find("25fps") != std::string::npos;
  if (pal) SetPreset("Import 25", 25, false);
  const bool readable = ReadHere(path, pal ? 1 : 0);

  const kv::host::CommandResult r = Import(path);
  ASSERT_TRUE(r.enabled);
  EXPECT_EQ(r.answer, 0);
  if (!readable) {
    EXPECT_EQ(Imported(), nullptr);
    int32_t errors = 0;
    for (const auto& a : kv::host::Alerts()) errors += a.style == kQVAlertError ? 1 : 0;
    EXPECT_EQ(errors, 1);
    return;
  }
  ASSERT_NE(Imported(), nullptr) << DebugText();

  // Where the list's events put their reels, relative to its first record in.
  int64_t first = INT32_MAX;
  for (const Edl* e = list_->next; e != nullptr; e = e->next) {
    if (e->event_num <= 0) continue;
    const bool keyBg = e->trans_type == EDL_KEY_BG || e->trans_type == EDL_KEY_BG_FADE;
    first = std::min<int64_t>(first, keyBg ? int64_t{e->rec_in_a} - e->delay : e->rec_in_a);
  }
  if (first == INT32_MAX) first = 0;
  SpanMap spans;
  struct Probe {
    int32_t where;
    double at;
    std::string reel;
    int16_t event;
  };
  std::vector<Probe> probes;
  for (const Edl* e = list_->next; e != nullptr; e = e->next) {
    const bool key = e->trans_type >= EDL_KEY_BG && e->trans_type <= EDL_KEY_OUT_FADE;
    for (const auto& [bit, where] : kTrackBits) {
      if ((e->flags & bit) == 0) continue;
      const double aFrom = e->rec_in_a - static_cast<double>(first);
      const double aTo = aFrom + e->dur_a + e->trans_rate;
      if (IsPlainReel(e->reel_a)) {
        spans[where].push_back({aFrom, aTo, FullReel(e, e->reel_a)});
        if (e->dur_a > 2 && e->event_num > 0 && !key)
          probes.push_back({where, aFrom + e->dur_a / 2.0, e->reel_a, e->event_num});
      }
      if (e->dur_b > 0 && IsPlainReel(e->reel_b)) {
        const double bFrom = e->rec_in_b - static_cast<double>(first);
        spans[where].push_back({bFrom - e->trans_rate, bFrom + e->dur_b, FullReel(e, e->reel_b)});
        if (e->dur_b > 2 * e->trans_rate + 2 && e->event_num > 0 && !key)
          probes.push_back({where, bFrom + e->trans_rate + (e->dur_b - e->trans_rate) / 2.0,
                            e->reel_b, e->event_num});
      }
    }
  }

  std::map<int32_t, std::vector<PlacedItem>> placed;
  for (const int32_t kind : {1, 2}) {
    for (const PlacedItem& p : Clips(kind)) placed[kind * 10 + p.track].push_back(p);
  }
  const std::vector<merrowby_test::Marker> markers = Markers();
  int32_t checked = 0;
  for (const Probe& probe : probes) {
    bool marked = false;
    for (const merrowby_test::Marker& m : markers)
      marked = marked || (m.start <= probe.at && probe.at <= m.end);
    const PlacedItem* cover = nullptr;
    for (const PlacedItem& p : placed[probe.where]) {
      const QVItemSpec spec{static_cast<int8_t>(p.kind), static_cast<int16_t>(p.track), p.index};
      double s = 0.0;
      double t = 0.0;
      QVClipItemGetStartEnd(Imported(), &spec, 0, &s, &t, nullptr, nullptr, 1);
      if (s <= probe.at && probe.at < t) cover = &p;
    }
    if (cover == nullptr) {
      EXPECT_TRUE(marked) << name << ": event " << probe.event << " (" << probe.reel << ") at "
                          << probe.at << " on " << probe.where
                          << " has neither a clip nor a marker";
      continue;
    }
    std::set<std::string> reels;
    for (const Span& s : spans[probe.where]) {
      if (s.from <= probe.at && probe.at < s.to) reels.insert(s.reel);
    }
    EXPECT_TRUE(reels.count(cover->reel) > 0 || marked || IsAuxReel(probe.reel))
        << name << ": event " << probe.event << " at " << probe.at << " shows reel " << cover->reel
        << ", the list puts " << testing::PrintToString(reels);
    ++checked;
  }
  EXPECT_GT(checked + static_cast<int32_t>(markers.size()), 0) << name;
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleImportTest, ::testing::ValuesIn(SampleFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param.substr(0, info.param.size() - 4);
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

}  // namespace
