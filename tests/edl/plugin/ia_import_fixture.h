// Import records, notes and items on a started host with Merrowby's strings:
// an import context around a stand-in sequence that has a "framebase", engine
// events whose note lines are written by the export half's own note writer,
// and readers for the attribute lists the import makes of them.
#ifndef KAVANTA_TESTS_EDL_PLUGIN_IA_IMPORT_FIXTURE_H
#define KAVANTA_TESTS_EDL_PLUGIN_IA_IMPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "edl/plugin/import_private.h"
#include "merrowby_fixture.h"
#include "platform/core/kvcore.h"

namespace iatest {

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

inline std::string Text(const void* hostString) {
  return hostString != nullptr ? std::string(static_cast<const char*>(hostString)) : "<none>";
}

// who / role / value of a names list, "who:role:text" each.
inline std::vector<std::string> Names(QVPtrList* list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  for (int32_t i = 0; i < QVPtrListGetCount(list); ++i) {
    const auto* r = static_cast<const NoteAttribute*>(QVPtrListGetAt(list, i));
    out.push_back(std::to_string(r->who) + ":" + std::to_string(r->role) + ":" + Text(r->value));
  }
  return out;
}

// Labels ev with the export's own level line for item at source frame `time`.
inline void AddLevelLine(Event& ev, const TrackItemInfo& item, double time, float level,
                         bool audio, int32_t label) {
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

class ImportTest : public hbtest::MerrowbyTest {
 protected:
  void SetUp() override {
    hbtest::MerrowbyTest::SetUp();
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
    hbtest::MerrowbyTest::TearDown();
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

}  // namespace iatest

#endif  // KAVANTA_TESTS_EDL_PLUGIN_IA_IMPORT_FIXTURE_H
