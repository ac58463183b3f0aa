// The import items, master clips and linking tests: a started host with the
// bundle loaded (resource strings), engine lists read from small list texts
// written to the scratch root, and an import context whose lists and
// sequence the fixture releases.
#ifndef KAVANTA_TESTS_EDL_PLUGIN_IB_FIXTURE_H
#define KAVANTA_TESTS_EDL_PLUGIN_IB_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edl/plugin/import_private.h"
#include "merrowby_fixture.h"

namespace ibtest {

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

class ImportTest : public hbtest::MerrowbyTest {
 protected:
  void SetUp() override {
    hbtest::MerrowbyTest::SetUp();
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
    hbtest::MerrowbyTest::TearDown();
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

}  // namespace ibtest

#endif  // KAVANTA_TESTS_EDL_PLUGIN_IB_FIXTURE_H
