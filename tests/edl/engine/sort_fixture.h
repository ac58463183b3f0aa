// Shared fixture of the sort and navigation tests: every test works on a fresh
// engine state of its own (its sort index and navigation state with it), and
// lists are built by hand through the engine's own constructors.
#ifndef KAVANTA_TESTS_EDL_ENGINE_SORT_FIXTURE_H
#define KAVANTA_TESTS_EDL_ENGINE_SORT_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/nav.h"
#include "edl/engine/sort.h"
#include "tests/support/edl_engine_fixture.h"
#include "tests/support/edl_list_builder.h"

// One event of a hand-built list.
struct EventSpec {
  const char* name;  // label the tests use for the event
  int16_t num;
  const char* reel;
  int16_t type;
  int32_t src_in;
  int32_t rec_in;
  int32_t dur;
  uint32_t tracks;
  int32_t delay;
  bool deleted;
};

class SortFixture : public edl_test::EngineFixture<> {
 protected:
  // A new current list with its title record; ordinals count from 1.
  Edl* NewList() {
    EngineState& st = QUIL_State();
    Edl* title = edl_test::NewList(nullptr);
    st.list.listctr = 1;
    return title;
  }

  Edl* Add(const EventSpec& s) {
    EngineState& st = QUIL_State();
    Edl* e = Add_event(st);
    e->event_num = s.num;
    e->ordinal = st.list.listctr++;
    QUIL_Copy(e->reel_a, s.reel);
    e->trans_type = s.type;
    e->src_in_a = s.src_in;
    e->rec_in_a = s.rec_in;
    e->dur_a = s.dur;
    e->delay = s.delay;
    e->flags |= s.tracks;
    e->record_fcm = FCM_NONDROP;
    if (s.deleted) e->flags |= EDL_DELETED;
    names_[e] = s.name;
    return e;
  }

  Edl* Build(const std::vector<EventSpec>& specs) {
    Edl* title = NewList();
    for (const EventSpec& s : specs) Add(s);
    return title;
  }

  // Builds a list beside the current one and gives back its title record;
  // the current list stays current.
  Edl* BuildAside(const std::vector<EventSpec>& specs) {
    EngineState& st = QUIL_State();
    SaveCurStat(st);
    st.list.head_rec = st.list.cur_rec = st.list.tail_rec = nullptr;
    const int16_t saved_ctr = st.list.listctr;
    Edl* title = Build(specs);
    st.list.listctr = saved_ctr;
    RecallCurStat(st);
    return title;
  }

  std::string Name(const Edl* e) const {
    if (e == nullptr) return "<none>";
    auto it = names_.find(e);
    return it != names_.end() ? it->second : "<title>";
  }

  // The events of a walk of the current list through the cursor operations,
  // deleted ones left out as every writer does.
  std::vector<std::string> Walk() {
    EngineState& st = QUIL_State();
    std::vector<std::string> out;
    for (Edl* e = LM_Get_headrec(st, nullptr); e != nullptr;) {
      if (st.list.sorted_edl != 1) st.list.cur_rec = e;
      if ((e->flags & EDL_DELETED) == 0) out.push_back(Name(e));
      e = LM_Get_nextrec(st, nullptr);
    }
    return out;
  }

  // The walk of a bin, title record included where the walk gives it.
  std::vector<std::string> WalkBin(Edl_bin* bin) {
    EngineState& st = QUIL_State();
    std::vector<std::string> out;
    for (Edl* e = LM_Get_headrec(st, bin); e != nullptr; e = LM_Get_nextrec(st, bin)) {
      out.push_back(Name(e));
    }
    return out;
  }

  // The leaf chain from headleaf, checking that it is whole: back links,
  // both ends and no loop.
  std::vector<std::string> Leaves() {
    EngineState& st = QUIL_State();
    std::vector<std::string> out;
    const Leafnode* prev = nullptr;
    std::size_t guard = 0;
    for (const Leafnode* l = st.sort.headleaf; l != nullptr; l = l->next) {
      EXPECT_EQ(prev, l->prev) << "broken back link at " << Name(l->event);
      out.push_back(Name(l->event));
      prev = l;
      if (++guard > 100000) {
        ADD_FAILURE() << "leaf chain loops";
        break;
      }
    }
    EXPECT_EQ(prev, st.sort.tailleaf);
    return out;
  }

  // The event chain from a title record, checking its back links and tail.
  std::vector<std::string> Chain(const Edl* title) {
    EngineState& st = QUIL_State();
    std::vector<std::string> out;
    const Edl* prev = title;
    for (const Edl* e = title->next; e != nullptr; e = e->next) {
      EXPECT_EQ(prev, e->prev) << "broken back link at " << Name(e);
      out.push_back(Name(e));
      prev = e;
    }
    if (title == st.list.head_rec) {
      EXPECT_EQ(prev, st.list.tail_rec);
    }
    return out;
  }

  Edl* Find(const char* name) const {
    for (const auto& [e, n] : names_) {
      if (n == name) return const_cast<Edl*>(e);
    }
    return nullptr;
  }

  std::map<const Edl*, std::string> names_;
};

inline constexpr uint32_t V = EDL_TRACK_V;
inline constexpr uint32_t A1 = EDL_TRACK_A1;
inline constexpr uint32_t A2 = EDL_TRACK_A2;

#endif  // KAVANTA_TESTS_EDL_ENGINE_SORT_FIXTURE_H
