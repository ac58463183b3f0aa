// Key events of upper-track items: the key's transition codes, rates and
// durations from its own head and tail transitions, its opacity keyframes and
// the background's lead, as one event or as a key-in and a key-out event.
#include <string>
#include <vector>

#include "tests/edl/plugin/internals_fixture.h"

namespace {

constexpr double kListStart = 108000.0;  // 01:00:00:00

struct KeyTimes {
  double start_wt, start, end, end_wt, in, out;
};

struct Keyframe {
  double when;
  float value;
};

struct Expected {
  int16_t trans_type;
  int16_t trans_rate;
  int32_t rec_in_a;  // frames from the list start
  int32_t dur_a;
  int32_t dur_b;
};

struct KeyCase {
  const char* what;
  KeyTimes key;
  std::vector<Keyframe> opacity;
  bool background;  // with a lead of 5 frames under the key's start
  std::vector<Expected> events;
};

class KeyTest : public merrowby_test::MerrowbyTest, public ::testing::WithParamInterface<KeyCase> {
 protected:
  void TearDown() override {
    if (ctx_.head != nullptr) Quil_ReleaseEDLMemory(&ctx_.head);
    QVMemoryPtrRelease(item_);
    Quil_Exit();
    merrowby_test::MerrowbyTest::TearDown();
  }
  // The track item's dictionary with its opacity keyframes.
  QVDictInt* ItemWith(const std::vector<Keyframe>& keyframes) {
    QVDictInt* item = QVDictCreate(4);
    QVDictInt* list = nullptr;
    EXPECT_EQ(QVDictCreateNodeAtPath(item, 0, 0, "motion", "opacity", "opacity", 0), 0);
    EXPECT_EQ(QVDictCreateListAtPath(item, &list, kQVTypeDict, 4, "motion", "opacity", "opacity",
                                     "keyframe", 0),
              0);
    for (std::size_t i = 0; i < keyframes.size(); ++i) {
      const auto n = static_cast<int32_t>(i + 1);
      EXPECT_EQ(QVDictAddValueAtPath(list, nullptr, 1, n, 0), 0);
      EXPECT_EQ(QVDictSetValues(list, n, 0, "when", &keyframes[i].when, kQVTypeFloat64, "value",
                                &keyframes[i].value, kQVTypeFloat32, 0),
                0);
    }
    QVMemoryPtrRelease(list);
    return item;
  }
  ExportContext ctx_{};
  QVDictInt* item_ = nullptr;
};

TEST_P(KeyTest, RatesAndDurationsOfTheKeyEvents) {
  const KeyCase& c = GetParam();
  ctx_.plugin_file = gFile;
  ctx_.fcm = FCM_NONDROP;
  ctx_.frame_base = 30.0;
  ctx_.start_frames = kListStart;
  ctx_.target_track = 1;
  ctx_.alerts_allowed = 1;
  if (!c.opacity.empty()) item_ = ItemWith(c.opacity);

  TrackItemInfo key{};
  key.spec = QVItemSpec{1, 2, 1};
  key.track_bits = kTrackBitsUpperVideo;
  key.start_wt = c.key.start_wt;
  key.start = key.ref_start = c.key.start;
  key.end = key.ref_end = c.key.end;
  key.end_wt = c.key.end_wt;
  key.in = key.in_wt = key.ref_in = c.key.in;
  key.out = key.out_wt = key.ref_out = c.key.out;
  key.speed = 1.0f;
  key.src_timecode = QVTimeValue{2000.0, 2997, 0};
  key.item = item_;

  TrackItemInfo background{};
  background.spec = QVItemSpec{1, 1, 1};
  background.track_bits = kTrackBitsMainVideo;
  background.start_wt = c.key.start;
  background.start = c.key.start + 5;
  background.end = background.end_wt = c.key.end;
  background.in = 50;
  background.speed = 1.0f;
  background.src_timecode = QVTimeValue{1000.0, 2997, 0};

  ASSERT_EQ(AddEdlEventForItem(&ctx_, &key, c.background ? &background : nullptr), 0);
  std::vector<const Edl*> events;
  for (const Edl* e = ctx_.head; e != nullptr; e = e->next) events.push_back(e);
  ASSERT_EQ(events.size(), c.events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i + 1));
    const Edl* e = events[i];
    const Expected& x = c.events[i];
    EXPECT_EQ(e->trans_type, x.trans_type);
    EXPECT_EQ(e->trans_rate, x.trans_rate);
    EXPECT_EQ(e->rec_in_a - static_cast<int32_t>(kListStart), x.rec_in_a);
    EXPECT_EQ(e->rec_in_b, e->rec_in_a);
    EXPECT_EQ(e->dur_a, x.dur_a);
    EXPECT_EQ(e->dur_b, x.dur_b);
    EXPECT_NE(e->flags & EDL_SIDE_B, 0u);
    EXPECT_NE(e->flags & EDL_TRACK_V, 0u);
  }
  if (c.background) {
    // The lead moves the background's source in back by the lead.
    EXPECT_EQ(events[0]->src_in_a, 1000 + 50 - 5);
  }
  if (c.events.size() == 2) {
    // The key-out event's key source continues where the key-in event ended.
    EXPECT_EQ(events[1]->src_in_b - events[0]->src_in_b, events[0]->dur_a);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTest,
    ::testing::ValuesIn(std::vector<KeyCase>{
        {"plain", {100, 100, 130, 130, 0, 30}, {}, false, {{EDL_KEY_BG, 0, 100, 30, 0}}},
        // Equal head and tail transitions: one event whose key-out mirrors the key-in.
        {"symmetric", {85, 100, 130, 145, 0, 30}, {}, false, {{EDL_KEY_BG, 15, 85, 60, 45}}},
        // Head 10 and tail 20: a key-in event, then a 20-frame key-out event
        // starting 20 frames before the end of the tail transition.
        {"key_in_and_key_out",
         {90, 100, 130, 150, 0, 30},
         {},
         false,
         {{EDL_KEY_BG, 10, 90, 40, 0}, {EDL_KEY_OUT, 20, 130, 20, 0}}},
        // A tail transition alone: a key-out whose durations are the length
        // with and without the tail.
        {"key_out_only", {100, 100, 130, 142, 0, 30}, {}, false, {{EDL_KEY_OUT, 12, 100, 42, 30}}},
        {"background_lead", {95, 95, 130, 130, 0, 35}, {}, true, {{EDL_KEY_BG_FADE, 5, 95, 35, 0}}},
        // Opacity 0 at the in point, 100 ten frames later, 100 and 0 over the
        // last ten frames ending at the out point.
        {"opacity_fades",
         {100, 100, 160, 160, 0, 60},
         {{0, 0.0f}, {10, 100.0f}, {50, 100.0f}, {60, 0.0f}},
         false,
         {{EDL_KEY_BG, 10, 100, 60, 50}}},
        {"zero_length", {100, 100, 100, 100, 0, 0}, {}, false, {}},
    }),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
