// The Merrowby fixture with the event-building project open: the sequences
// "Timeline" and "Six Audio" (tests/data/edl_plugin/hb_make_project.py).
#ifndef KAVANTA_TESTS_EDL_PLUGIN_TIMELINE_FIXTURE_H
#define KAVANTA_TESTS_EDL_PLUGIN_TIMELINE_FIXTURE_H

#include <string>
#include <vector>

#include "merrowby_fixture.h"

namespace hbtest {

// Joins KV_TEST_DATA, "/edl_plugin/" and the name; it does not check that the file exists.
inline std::string HbData(const std::string& name) {
  return std::string(KV_TEST_DATA) + "/edl_plugin/" + name;
}

class TimelineTest : public MerrowbyTest {
 protected:
  // An ASSERT failure here stops the test before its body runs; both sequences must be found by
  // name.
  void SetUp() override {
    MerrowbyTest::SetUp();
    ASSERT_EQ(kv::host::OpenProject(HbData("hb_timeline.kvproj"), &project_), 0);
    timeline_ = kv::host::FindItemByName(project_, "Timeline");
    six_audio_ = kv::host::FindItemByName(project_, "Six Audio");
    ASSERT_NE(timeline_, nullptr);
    ASSERT_NE(six_audio_, nullptr);
  }
  // Records are freed first, then the two sequences and the project, in the reverse order of
  // SetUp.
  void TearDown() override {
    for (TrackItemInfo* t : records_) TrackItemInfoFreeProc(t, nullptr);
    records_.clear();
    QVMemoryPtrRelease(six_audio_);
    QVMemoryPtrRelease(timeline_);
    QVMemoryPtrRelease(project_);
    MerrowbyTest::TearDown();
  }

  // A zeroed spec filled by QVItemSpecMake from kind, track and index.
  static QVItemSpec Spec(int kind, int track, int index) {
    QVItemSpec s{};
    QVItemSpecMake(&s, kind, track, index);
    return s;
  }

  // A collected record of the item at (kind, track, index), as the export
  // collects it: times from the iterator, names and reel, source timecode
  // and speed. Owned by the fixture.
  TrackItemInfo* Collect(ExportContext* ctx, int kind, int track, int index) {
    // State handed to the callback through its void pointer: the wanted spec, the context and the
    // record found.
    struct Find {
      QVItemSpec spec;
      ExportContext* ctx;
      TrackItemInfo* found;
    } find{Spec(kind, track, index), ctx, nullptr};
    // A capture-free lambda, so it converts to the plain function pointer the iterator takes.
    auto callback = [](QVDictInt* item, void* self, ItemIterateInfoRec* info) -> int32_t {
      auto* f = static_cast<Find*>(self);
      const QVItemSpec& s = info->position.spec;
      // Returning 0 for any other item lets the iteration go on.
      if (s.kind != f->spec.kind || s.track != f->spec.track || s.index != f->spec.index) return 0;
      auto* t = static_cast<TrackItemInfo*>(NewZeroBlock(sizeof(TrackItemInfo)));
      if (t == nullptr) return kQVErrMemory;
      t->spec = s;
      t->item_kind = info->kind;
      t->item = static_cast<QVDictInt*>(QVMemoryPtrUse(item));
      // The ref_ copies keep the collected times when a test later moves start, end, in or out.
      t->start = t->ref_start = info->start;
      t->end = t->ref_end = info->end;
      t->start_wt = info->start_wt;
      t->end_wt = info->end_wt;
      t->in = t->ref_in = info->in;
      t->out = t->ref_out = info->out;
      t->in_wt = info->in_wt;
      t->out_wt = info->out_wt;
      // -1 marks transition points not yet found.
      t->head_point = t->tail_point = -1.0;
      t->speed = 1.0f;
      if (s.kind == kQVTrackVideo) {
        t->track_bits = s.track == 1 ? kTrackBitsMainVideo : kTrackBitsUpperVideo;
      } else {
        // Audio track n sets kTrackBitsA1 shifted by n - 1; track 3 gives kTrackBitsA1 << 2.
        t->track_bits = kTrackBitsA1 << (s.track - 1);
      }
      uint8_t reversed = 0;
      float speed = 1.0f;
      int32_t extra = 0;
      QVClipItemGetSpeed(item, &reversed, &speed, nullptr, &extra, 0);
      // A reversed item's speed is stored negative: a reversed 0.5 becomes -0.5.
      t->speed = reversed != 0 ? -speed : speed;
      t->reversed = reversed;
      t->speed_extra = extra;
      // The fill's error goes back to the iterator, but the record is kept either way so TearDown
      // still frees it.
      const int32_t err = FillItemNamesAndReel(item, nullptr, t, f->ctx);
      QVClipItemGetMedia(info->position.container, &t->spec, 0, &t->src_timecode, 0);
      f->found = t;
      return err;
    };
    const int32_t err = QVClipIterateItems(timeline_, callback, &find, kind, track, 0xc10);
    // EXPECT rather than ASSERT because the function returns a pointer; callers check it for null.
    EXPECT_EQ(err, 0);
    if (find.found != nullptr) records_.push_back(find.found);
    return find.found;
  }

  // A context over "Timeline" as the driver makes it, every note on.
  ExportContext Context() {
    // Every note option is on, records start at frame 108000 and alerts are allowed until the
    // first one clears ctx.alerts_allowed.
    ExportContext ctx{};
    ctx.sequence = timeline_;
    ctx.plugin_file = gFile;
    ctx.fcm = FCM_NONDROP;
    ctx.frame_base = 30.0;
    ctx.start_frames = 108000.0;
    ctx.target_track = 1;
    ctx.effect_comments = 1;
    ctx.standard_effect_names = 1;
    ctx.clip_name_comments = 1;
    ctx.video_level_comments = 1;
    ctx.audio_level_comments = 1;
    ctx.filter_comments = 1;
    ctx.item_comments = 1;
    ctx.item_comments_type = 2;
    ctx.alerts_allowed = 1;
    return ctx;
  }

  QVDictInt* project_ = nullptr;
  QVDictInt* timeline_ = nullptr;
  QVDictInt* six_audio_ = nullptr;
  // Records from Collect or built by tests, freed in TearDown.
  std::vector<TrackItemInfo*> records_;
};

}  // namespace hbtest

#endif  // KAVANTA_TESTS_EDL_PLUGIN_TIMELINE_FIXTURE_H
