// The fixtures of the unit tests of Merrowby's internals on the simulated host.
// Each test binary links its own copy of the plug-in (merrowby_core) and wires
// it to a started host: its suite globals fetched from the root as the bundle
// fetches them and, where the test needs Merrowby's strings, its plug-in file
// object naming the loaded bundle, so that resource lookups find them. On top
// of that: the event-building project open ("Timeline" and "Six Audio", made by
// tests/data/edl_plugin/make_timeline_project.py), import notes on a stand-in
// sequence, and engine lists read from small list texts for the import items.
#ifndef KAVANTA_TESTS_EDL_PLUGIN_INTERNALS_FIXTURE_H
#define KAVANTA_TESTS_EDL_PLUGIN_INTERNALS_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "edl/plugin/export_private.h"
#include "edl/plugin/import_private.h"
#include "edl/plugin/merrowby_private.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/loader/kvloader.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace merrowby_test {

// A started host in a scratch root with this binary's suite globals fetched,
// and the file helpers that go with it.
using kvtest::HostTest;
using kvtest::ReadFile;
using kvtest::WriteFile;

// The lines of a text, without their CR LF or LF.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// ---------------------------------------------------------------------------
// A started host with the bundle Merrowby loaded.

inline std::string MerrowbyBundlePath() { return std::string(KV_BUNDLE_DIR) + "/Merrowby.bundle"; }

class MerrowbyTest : public kvtest::HostTest {
 protected:
  void SetUp() override {
    kvtest::HostTest::SetUp();
    const kv::host::BundleReport report = kv::host::LoadBundle(MerrowbyBundlePath());
    ASSERT_EQ(report.failed_stage, "") << report.code;
    // The host's plug-in file object of the first bundle it loaded.
    file_ = QVMemoryPtrCreate(sizeof(kvh::PluginFile), nullptr, 1, 0, -1);
    ASSERT_NE(file_, nullptr);
    *static_cast<kvh::PluginFile*>(file_) = {kvh::kPluginFileMagic, 0};
    gFile = file_;
  }
  void TearDown() override {
    gFile = nullptr;
    QVMemoryPtrRelease(file_);
    file_ = nullptr;
    kvtest::HostTest::TearDown();
  }

  // A string resource of the bundle as text ("" when missing).
  std::string String(int32_t id) {
    char* s = QVResourceGetString(id, gFile);
    std::string text = s != nullptr ? s : "";
    QVMemoryPtrRelease(s);
    return text;
  }

  void* file_ = nullptr;
};

// The note lines of an event, each with its line end.
inline std::vector<std::string> NoteLines(const Edl* event) {
  std::vector<std::string> lines;
  for (const Edl_note* n = event->first_note; n != nullptr; n = n->next)
    lines.emplace_back(n->text);
  return lines;
}

// ---------------------------------------------------------------------------
// The Merrowby fixture with the event-building project open.

// A file of the plug-in's test data.
inline std::string PluginDataPath(const std::string& name) {
  return std::string(KV_TEST_DATA) + "/edl_plugin/" + name;
}

class TimelineTest : public MerrowbyTest {
 protected:
  void SetUp() override {
    MerrowbyTest::SetUp();
    ASSERT_EQ(kv::host::OpenProject(PluginDataPath("timeline.kvproj"), &project_), 0);
    timeline_ = kv::host::FindItemByName(project_, "Timeline");
    six_audio_ = kv::host::FindItemByName(project_, "Six Audio");
    ASSERT_NE(timeline_, nullptr);
    ASSERT_NE(six_audio_, nullptr);
  }
  void TearDown() override {
    for (TrackItemInfo* t : records_) TrackItemInfoFreeProc(t, nullptr);
    records_.clear();
    QVMemoryPtrRelease(six_audio_);
    QVMemoryPtrRelease(timeline_);
    QVMemoryPtrRelease(project_);
    MerrowbyTest::TearDown();
  }

  static QVItemSpec Spec(int kind, int track, int index) {
    QVItemSpec s{};
    QVItemSpecMake(&s, kind, track, index);
    return s;
  }

  // A collected record of the item at (kind, track, index), as the export
  // collects it: times from the iterator, names and reel, source timecode
  // and speed. Owned by the fixture.
  TrackItemInfo* Collect(ExportContext* ctx, int kind, int track, int index) {
    struct Find {
      QVItemSpec spec;
      ExportContext* ctx;
      TrackItemInfo* found;
    } find{Spec(kind, track, index), ctx, nullptr};
    auto callback = [](QVDictInt* item, void* self, ItemIterateInfoRec* info) -> int32_t {
      auto* f = static_cast<Find*>(self);
      const QVItemSpec& s = info->position.spec;
      if (s.kind != f->spec.kind || s.track != f->spec.track || s.index != f->spec.index) return 0;
      auto* t = static_cast<TrackItemInfo*>(NewZeroBlock(sizeof(TrackItemInfo)));
      if (t == nullptr) return kQVErrMemory;
      t->spec = s;
      t->item_kind = info->kind;
      t->item = static_cast<QVDictInt*>(QVMemoryPtrUse(item));
      t->start = t->ref_start = info->start;
      t->end = t->ref_end = info->end;
      t->start_wt = info->start_wt;
      t->end_wt = info->end_wt;
      t->in = t->ref_in = info->in;
      t->out = t->ref_out = info->out;
      t->in_wt = info->in_wt;
      t->out_wt = info->out_wt;
      t->head_point = t->tail_point = -1.0;
      t->speed = 1.0f;
      if (s.kind == kQVTrackVideo) {
        t->track_bits = s.track == 1 ? kTrackBitsMainVideo : kTrackBitsUpperVideo;
      } else {
        t->track_bits = kTrackBitsA1 << (s.track - 1);
      }
      uint8_t reversed = 0;
      float speed = 1.0f;
      int32_t extra = 0;
      QVClipItemGetSpeed(item, &reversed, &speed, nullptr, &extra, 0);
      t->speed = reversed != 0 ? -speed : speed;
      t->reversed = reversed;
      t->speed_extra = extra;
      const int32_t err = FillItemNamesAndReel(item, nullptr, t, f->ctx);
      QVClipItemGetMedia(info->position.container, &t->spec, 0, &t->src_timecode, 0);
      f->found = t;
      return err;
    };
    const int32_t err = QVClipIterateItems(timeline_, callback, &find, kind, track, 0xc10);
    EXPECT_EQ(err, 0);
    if (find.found != nullptr) records_.push_back(find.found);
    return find.found;
  }

  // A context over "Timeline" as the driver makes it, every note on.
  ExportContext Context() {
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
  std::vector<TrackItemInfo*> records_;
};

// ---------------------------------------------------------------------------
// Import records, notes and items with Merrowby's strings: an import context
// around a stand-in sequence that has a "framebase", engine events whose note
// lines are written by the export half's own note writer, and readers for the
// attribute lists the import makes of them.

// An engine event as the reader leaves it; its notes are released with it.
struct Event {
  Edl e{};
  Event(int16_t number, const char* reelA, const char* reelB, int16_t type, int16_t rate) {
    e.event_num = number;
    CopyToField(e.reel_a, reelA);
    CopyToField(e.reel_b, reelB);
    e.trans_type = type;
    e.trans_rate = rate;
  }
  ~Event() { ReleaseEdlTemplate(&e); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // A labelled note as the export writes it: the label's string, then text.
  void Label(int32_t stringId, const char* text) {
    ASSERT_EQ(AddResourceNote(&e, text, stringId, nullptr), kQVNoErr);
  }
  // A note line of any text.
  void Line(const char* text) { ASSERT_EQ(AddEdlNote(&e, text, 0), kQVNoErr); }
};

// Owns an import item made for a test (released unless a list took it).
struct Item {
  ImportItemInfo* p = nullptr;
  Item(int32_t kind, int32_t track) {
    p = NewImportItemInfo();
    if (p != nullptr) {
      p->track_kind = kind;
      p->track = track;
    }
  }
  ~Item() { QVMemoryPtrRelease(p); }
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;
};

inline std::string TextOrNone(const void* hostString) {
  return hostString != nullptr ? std::string(static_cast<const char*>(hostString)) : "<none>";
}

// who / role / value of a names list, "who:role:text" each.
inline std::vector<std::string> Names(QVPtrList* list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  for (int32_t i = 0; i < QVPtrListGetCount(list); ++i) {
    const auto* r = static_cast<const NoteAttribute*>(QVPtrListGetAt(list, i));
    out.push_back(std::to_string(r->who) + ":" + std::to_string(r->role) + ":" +
                  TextOrNone(r->value));
  }
  return out;
}

// Labels ev with the export's own level line for item at source frame `time`.
inline void AddLevelLine(Event& ev, const TrackItemInfo& item, double time, float level, bool audio,
                         int32_t label) {
  char* text = nullptr;
  ASSERT_EQ(FormatLevelNote(time, level, audio, nullptr, &text, &item), kQVNoErr);
  ev.Label(label, text);
  QVMemoryPtrRelease(text);
}

// Names a parameterised case after its `name` field, every character that
// cannot stand in a test name turned into '_'.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string n = info.param.name;
    for (char& c : n) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return n;
  }
};

inline int32_t Count(QVPtrList* list) { return list != nullptr ? QVPtrListGetCount(list) : 0; }

template <typename T>
const T* At(QVPtrList* list, int32_t index) {
  return static_cast<const T*>(QVPtrListGetAt(list, index));
}

class ImportNotesTest : public MerrowbyTest {
 protected:
  void SetUp() override {
    MerrowbyTest::SetUp();
    if (HasFatalFailure()) return;
    sequence_ = QVDictCreate(4);
    ASSERT_NE(sequence_, nullptr);
    SetFramebase(30);
    context_.sequence = sequence_;
    context_.problems = QVPtrListCreateSorted(0, ProblemCompareProc, nullptr);
    ASSERT_NE(context_.problems, nullptr);
    context_.start_time.base = 2997;
    context_.start_time.drop = 1;
  }
  void TearDown() override {
    QVMemoryPtrRelease(notes_);
    QVMemoryPtrRelease(context_.transitions);
    QVMemoryPtrRelease(context_.problems);
    QVMemoryPtrRelease(items_);
    QVMemoryPtrRelease(sequence_);
    notes_ = nullptr;
    MerrowbyTest::TearDown();
  }

  void SetFramebase(int32_t framebase) {
    ASSERT_EQ(QVDictSetValue(sequence_, &framebase, kQVTypeInt32, "framebase"), kQVNoErr);
  }

  // First parse of the event's notes for the item (or aims them at it).
  int32_t Parse(Event& event, Item& item) {
    return ParseEventNotes(&context_, &event.e, item.p, &notes_);
  }

  const NotedTransition* Transition(int32_t index) {
    const auto* r = At<NoteAttribute>(context_.transitions, index);
    return r != nullptr ? static_cast<const NotedTransition*>(r->value) : nullptr;
  }

  QVDictInt* sequence_ = nullptr;
  ImportContext context_{};
  EventNoteAttributes* notes_ = nullptr;
  QVPtrList* items_ = nullptr;
};

// ---------------------------------------------------------------------------
// Import items, master clips and linking: engine lists read from small list
// texts written to the scratch root, and an import context whose lists and
// sequence the fixture releases.

// Engine video standards.
inline constexpr int32_t kStandardNtsc = 0;
inline constexpr int32_t kStandardPal = 1;
inline constexpr int32_t kStandardFilm = 2;

// A list text with CR LF line ends from lines.
inline std::string ListText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

class ImportListTest : public MerrowbyTest {
 protected:
  void SetUp() override {
    MerrowbyTest::SetUp();
    context_.problems = QVPtrListCreateSorted(0, ProblemCompareProc, nullptr);
    ASSERT_NE(context_.problems, nullptr);
    items_ = QVPtrListCreateSorted(0, ImportItemTrackCompareProc, nullptr);
    ASSERT_NE(items_, nullptr);
    SetRate(2997, 0);
  }
  void TearDown() override {
    if (list_ != nullptr) Quil_ReleaseEDLMemory(&list_);
    list_ = nullptr;
    QVMemoryPtrRelease(items_);
    items_ = nullptr;
    QVMemoryPtrRelease(context_.problems);
    QVMemoryPtrRelease(context_.transitions);
    QVMemoryPtrRelease(context_.sequence);
    QVMemoryPtrRelease(context_.preset);
    QVMemoryPtrRelease(context_.clip_list);
    context_ = ImportContext{};
    // This binary's own copy of the engine keeps its buffers until it is
    // ended, as the host ends the bundle's at quit.
    Quil_Exit();
    MerrowbyTest::TearDown();
  }

  // The import's time base and a stand-in sequence that carries its frame
  // base (what transition records read).
  void SetRate(int32_t base, uint8_t drop) {
    context_.start_time.base = base;
    context_.start_time.drop = drop;
    QVMemoryPtrRelease(context_.sequence);
    context_.sequence = QVDictCreate(2);
    ASSERT_NE(context_.sequence, nullptr);
    int32_t frameBase = base == 2997 ? 30 : (base == 5994 ? 60 : base);
    uint8_t ntsc = (base == 2997 || base == 5994) ? 1 : 0;
    ASSERT_EQ(QVDictSetValues(context_.sequence, 0, "framebase", &frameBase, kQVTypeInt32,
                              "ntscrate", &ntsc, kQVTypeBool, 0),
              0);
  }

  // Reads a list text through the engine; the first event follows the
  // title record. The first record in of the list becomes the start time.
  Edl* ReadList(const std::string& text, int32_t standard = kStandardNtsc, int32_t fcm = 1) {
    const std::string path = root_ + "/list.edl";
    kvtest::WriteFile(path, text);
    EXPECT_EQ(Quil_SetSystemStandard(standard), 0);
    if (list_ != nullptr) Quil_ReleaseEDLMemory(&list_);
    list_ = nullptr;
    EXPECT_EQ(Quil_ImportEDL(path.c_str(), &list_, fcm), 0) << Quil_GetErrorNumber();
    if (list_ == nullptr) return nullptr;
    int32_t first = INT32_MAX;
    for (Edl* e = list_->next; e != nullptr; e = e->next) {
      if (e->event_num <= 0) continue;
      const int32_t r = (e->trans_type == EDL_KEY_BG || e->trans_type == EDL_KEY_BG_FADE)
                            ? e->rec_in_a - e->delay
                            : e->rec_in_a;
      first = std::min(first, r);
    }
    context_.first_record_in = first == INT32_MAX ? 0 : first;
    context_.start_time.frames = context_.first_record_in;
    return list_->next;
  }

  // Turns every event of the list into items; the first failure is answered.
  int32_t ImportAll() {
    for (Edl* e = list_ != nullptr ? list_->next : nullptr; e != nullptr; e = e->next) {
      if (const int32_t err = EdlEventToItemInfos(&context_, items_, e)) return err;
    }
    return 0;
  }

  int32_t ItemCount() const { return QVPtrListGetCount(items_); }
  ImportItemInfo* Item(int32_t i) const {
    return static_cast<ImportItemInfo*>(QVPtrListGetAt(items_, i));
  }
  // The item on a track that starts at or covers rec (first in list order).
  ImportItemInfo* ItemOn(int32_t kind, int32_t track, int32_t n = 0) const {
    for (int32_t i = 0; i < ItemCount(); ++i) {
      ImportItemInfo* it = Item(i);
      if (it->track_kind == kind && it->track == track && n-- == 0) return it;
    }
    return nullptr;
  }
  int32_t ProblemCount() const { return QVPtrListGetCount(context_.problems); }
  const ImportProblem* Problem(int32_t i) const {
    return static_cast<const ImportProblem*>(QVPtrListGetAt(context_.problems, i));
  }
  int32_t TransitionCount() const {
    return context_.transitions == nullptr ? 0 : QVPtrListGetCount(context_.transitions);
  }
  const NoteAttribute* Transition(int32_t i) const {
    return static_cast<const NoteAttribute*>(QVPtrListGetAt(context_.transitions, i));
  }

  ImportContext context_{};
  QVPtrList* items_ = nullptr;
  Edl* list_ = nullptr;
};

}  // namespace merrowby_test

#endif  // KAVANTA_TESTS_EDL_PLUGIN_INTERNALS_FIXTURE_H
