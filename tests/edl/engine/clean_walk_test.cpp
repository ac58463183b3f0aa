// The trimming walks of cleaning reach only the events that can meet their
// conditions, and give exactly what visiting every later event of the track
// gives: the same events with the same fields, notes and flags, in the same
// order, with the same preread links and the same written list. The visiting
// walk is kept here as it was first written and run beside the engine over
// generated lists (cuts, transitions, keys, splits, M2 lines, notes, many
// reels and tracks, overlaps of every kind) and over small lists that stop
// each walk where it can.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "edl/engine/engine_state.h"
#include "edl/engine/reels.h"
#include "edl/engine/writer.h"
#include "ops_fixture.h"
#include "tests/support/edl_list_generator.h"

namespace {

// ---------------------------------------------------------------------------
// The visiting walk: every later event of O's track is looked at, and every
// range recorded is found again by scanning all ranges before it.
// ---------------------------------------------------------------------------
namespace visiting {

struct Range {
  int32_t start;
  int32_t end;
};
std::vector<Range> inserts;

bool IsDeleted(const Edl* e) { return (e->flags & EDL_DELETED) != 0; }

Edl* WalkFirst() {
  EngineState& st = QUIL_State();
  Edl* e = LM_Get_headrec(st, nullptr);
  if (e != nullptr) st.list.cur_rec = e;
  return e;
}
Edl* WalkNext() {
  EngineState& st = QUIL_State();
  Edl* e = LM_Get_nextrec(st, nullptr);
  if (e != nullptr) st.list.cur_rec = e;
  return e;
}

int IndexBy(const std::array<char, 3>& codes) {
  EngineState& st = QUIL_State();
  DB_Free(st);
  if (DB_Index(st, codes.data()) == nullptr) {
    st.list.sorted_edl = 0;
    return -1;
  }
  st.list.sorted_edl = 1;
  return 0;
}

void AddToInsert(bool tails) {
  EngineState& st = QUIL_State();
  for (Range& r : inserts) {
    if (tails && r.start <= st.clean.next_in && st.clean.next_in <= r.end) {
      if (st.clean.next_out > r.end) r.end = st.clean.next_out;
      return;
    }
    if (!tails && r.start <= st.clean.next_out && st.clean.next_out <= r.end) {
      if (st.clean.next_in < r.start) r.start = st.clean.next_in;
      return;
    }
  }
  inserts.push_back({st.clean.next_in, st.clean.next_out});
}

void RecheckInserts(bool tails) {
  EngineState& st = QUIL_State();
  if (tails) {
    for (const Range& r : inserts) {
      if (IsDeleted(st.clean.old_rec)) break;
      if (r.start < st.clean.prime_out && st.clean.prime_out <= r.end)
        Calculate_tail_trim(st, r.start, r.end);
    }
  }
  inserts.clear();
}

void CleanTails() {
  EngineState& st = QUIL_State();
  char preread_reel[sizeof ctconfig::preread_reel + 1] = {};
  std::memcpy(preread_reel, st.clean.ct_config.preread_reel,
              sizeof st.clean.ct_config.preread_reel);
  for (Edl* n = WalkNext(); n != nullptr; n = WalkNext()) {
    if (Track_check(st.clean.old_rec, n) != 0) break;
    if (IsDeleted(st.clean.old_rec)) break;
    if (IsDeleted(n)) continue;
    st.clean.proc_rec = n;
    st.clean.next_in = UTIL_Edit_in(n);
    st.clean.next_out = UTIL_Edit_out(n);
    if (st.clean.next_in >= st.clean.prime_out) continue;
    if (st.clean.next_out < st.clean.prime_out) {
      AddToInsert(true);
    } else if (st.clean.ct_config.link_preread == 1 && UTIL_Reel_match(n->reel_a, preread_reel)) {
      CT_Link_preread_edits(st, st.clean.old_rec, n);
    } else {
      Calculate_tail_trim(st, st.clean.next_in, st.clean.next_out);
    }
  }
}

void CleanHeads() {
  EngineState& st = QUIL_State();
  for (Edl* n = WalkNext(); n != nullptr; n = WalkNext()) {
    if (Track_check(st.clean.old_rec, n) != 0) break;
    if (IsDeleted(st.clean.old_rec)) break;
    if (IsDeleted(n)) continue;
    st.clean.proc_rec = n;
    st.clean.next_in = UTIL_Edit_in(n);
    st.clean.next_out = UTIL_Edit_out(n);
    if (!(st.clean.prime_in < st.clean.next_out)) continue;
    if (st.clean.prime_in < st.clean.next_in) {
      AddToInsert(false);
    } else {
      Calculate_head_trim(st, st.clean.next_in, st.clean.next_out);
    }
  }
}

int CleanEdl() {
  EngineState& st = QUIL_State();
  constexpr std::array<std::array<char, 3>, 3> kCleanOrder = {{{7, 8, 4}, {4, 7, 8}, {0, 4, 7}}};
  constexpr std::array<std::array<char, 3>, 4> kFinalOrder = {
      {{8, 4, 7}, {4, 7, 8}, {0, 4, 7}, {1, 3, 4}}};
  if (UCT_Separate_tracks(st) != 0) return -1;
  const uint8_t order = st.clean.ct_config.clean_order < 3 ? st.clean.ct_config.clean_order : 0;
  if (IndexBy(kCleanOrder[order]) != 0) return -1;
  for (Edl* o = WalkFirst(); o != nullptr; o = WalkNext()) {
    if (LM_Is_nextrec_null(st, nullptr)) break;
    if (IsDeleted(o)) continue;
    LM_Save_currec(st, nullptr);
    Edl* n = WalkNext();
    if (n != nullptr && Track_check(o, n) == 0) {
      st.clean.old_rec = o;
      st.clean.prime_in = UTIL_Edit_in(o);
      st.clean.prime_out = UTIL_Edit_out(o);
      LM_Recall_currec(st, nullptr);
      st.list.cur_rec = o;
      CleanTails();
      RecheckInserts(true);
      LM_Recall_currec(st, nullptr);
      st.list.cur_rec = o;
      CleanHeads();
      RecheckInserts(false);
    }
    LM_Recall_currec(st, nullptr);
    st.list.cur_rec = o;
  }
  DB_Free(st);
  st.list.sorted_edl = 0;
  if (st.clean.operation != 1 && st.clean.ct_config.rejoin == 1) {
    if (IndexBy({5, 0, 7}) == 0) CLN_Rejoin_edits(st);
    DB_Free(st);
    st.list.sorted_edl = 0;
  }
  const uint8_t final_order =
      st.clean.ct_config.final_order < 4 ? st.clean.ct_config.final_order : 0;
  if (final_order != CLN_FINAL_LIST && IndexBy(kFinalOrder[final_order]) != 0) return -1;
  return st.err.errnum == 0 ? 0 : -1;
}

}  // namespace visiting

// ---------------------------------------------------------------------------
// What a clean leaves: every event of the chain (deleted ones too) with all
// its fields and notes, the walk order, the preread links and the answer.
// ---------------------------------------------------------------------------
int ChainIndex(const Edl* title, const Edl* e) {
  int i = 0;
  for (const Edl* r = title; r != nullptr; r = r->next, ++i) {
    if (r == e) return i;
  }
  return -1;
}

std::string Picture(Edl* title, int answer) {
  EngineState& st = QUIL_State();
  std::ostringstream s;
  s << "answer " << answer << " errnum " << st.err.errnum << " sorted " << int{st.list.sorted_edl}
    << "\n";
  int i = 0;
  for (const Edl* e = title; e != nullptr; e = e->next, ++i) {
    s << i << ": #" << e->event_num << " [" << e->reel_a << "|" << e->reel_b << "] type "
      << e->trans_type << " rate " << e->trans_rate << " a " << e->src_in_a << "/" << e->rec_in_a
      << "/" << e->dur_a << " b " << e->src_in_b << "/" << e->rec_in_b << "/" << e->dur_b
      << " delay " << e->delay << " flags " << std::hex << e->flags << std::dec << " fcm "
      << e->record_fcm << " ord " << e->ordinal << "\n";
    for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) {
      s << "   " << n->text;
      if (n == e->last_note) break;
    }
  }
  s << "walk:";
  for (Edl* e = LM_Get_headrec(st, nullptr); e != nullptr; e = LM_Get_nextrec(st, nullptr)) {
    if (st.list.sorted_edl != 1) st.list.cur_rec = e;
    s << " " << ChainIndex(title, e);
  }
  s << "\nlinks:";
  for (const PrereadNode* n = st.clean.head_preread; n != nullptr; n = n->next) {
    s << " " << ChainIndex(title, n->a) << "/" << n->ordinal_a << ">" << ChainIndex(title, n->b)
      << "/" << n->ordinal_b;
  }
  return s.str();
}

struct Config {
  uint8_t clean_order;
  uint8_t final_order;
  uint8_t rejoin;
  uint8_t link_preread;
  uint8_t cut_rule;
};

void Configure(const Config& c) {
  EngineState& st = QUIL_State();
  st.clean.ct_config = ctconfig{};
  st.clean.ct_config.rejoin = c.rejoin;
  st.clean.ct_config.clean_order = c.clean_order;
  st.clean.ct_config.final_order = c.final_order;
  st.clean.ct_config.link_preread = c.link_preread;
  std::memcpy(st.clean.ct_config.preread_reel, "PRERD ", 6);
  st.clean.ct_config.cut_rule = c.cut_rule;
  st.clean.ct_config.renumber = 1;
  st.clean.operation = 0;
  st.err.errnum = 0;
}

// The plug-in's configuration, and every walk and final order with the
// other switches turned.
constexpr std::array<Config, 6> kConfigs = {{
    {0, 1, 1, 1, 3},
    {0, 3, 1, 1, 3},
    {1, 1, 0, 0, 6},
    {2, 2, 1, 1, 3},
    {0, 0, 0, 1, 6},
    {1, 3, 1, 0, 3},
}};

// Cleans the current list as the public clean does up to the write, with
// the engine's walk or the visiting one, and pictures the result.
std::string CleanAndPicture(Edl* title, bool visiting_walk) {
  EngineState& st = QUIL_State();
  const int answer = visiting_walk ? visiting::CleanEdl() : CLN_Clean_edl(st);
  if (answer == 0 && st.clean.ct_config.link_preread == 1) Prep_for_preread(st);
  if (answer == 0) UTIL_Renumber_all_events(st);
  std::string picture = Picture(title, answer);
  CLN_Free_preread_list(st);
  return picture;
}

// ---------------------------------------------------------------------------
// Lists built event by event: every transition kind, keys with delays,
// splits, empty and negative lengths, no track or several, preread reels,
// notes, crowded into a short stretch of record time.
// ---------------------------------------------------------------------------
using edl_test::Random;

struct RawShape {
  int events;
  int span;  // record frames the events start in
  int max_dur;
  int odd_dur;   // per mille of empty or negative lengths
  int grid = 1;  // record times and lengths in steps of this many frames
};

class CleanWalkTest : public OpsTest {
 protected:
  static Edl* BuildRawList(const RawShape& shape, uint32_t seed);
};

Edl* CleanWalkTest::BuildRawList(const RawShape& shape, uint32_t seed) {
  EngineState& st = QUIL_State();
  Random rnd(seed);
  Edl* title = NewList();
  constexpr std::array<uint32_t, 5> kTrackBits = {EDL_TRACK_V, EDL_TRACK_A1, EDL_TRACK_A2,
                                                  EDL_TRACK_A3, EDL_TRACK_A4};
  constexpr std::array<int16_t, 11> kTypes = {
      EDL_CUT,         EDL_CUT,     EDL_CUT,          EDL_DISSOLVE,   7, 10010, EDL_KEY_BG,
      EDL_KEY_BG_FADE, EDL_KEY_OUT, EDL_KEY_OUT_FADE, EDL_AUDIO_SPLIT};
  for (int i = 0; i < shape.events; ++i) {
    char reel[8];
    if (rnd.Below(20) == 0) {
      std::snprintf(reel, sizeof reel, "PRERD");
    } else {
      std::snprintf(reel, sizeof reel, "R%02d", rnd.Below(30));
    }
    uint32_t tracks = 0;
    const int kind = rnd.Below(20);
    if (kind < 12) {
      tracks = kTrackBits[static_cast<std::size_t>(rnd.Below(2))];
    } else if (kind < 19) {
      for (uint32_t bit : kTrackBits) {
        if (rnd.Below(3) == 0) tracks |= bit;
      }
    }
    int16_t type = kTypes[static_cast<std::size_t>(rnd.Below(static_cast<int>(kTypes.size())))];
    if (type == EDL_AUDIO_SPLIT && rnd.Below(2) == 0) type = EDL_VIDEO_SPLIT;
    int dur = rnd.Between(1, shape.max_dur / shape.grid) * shape.grid;
    if (rnd.Below(1000) < shape.odd_dur) dur = rnd.Between(-3, 0);
    Ev ev{static_cast<int16_t>(rnd.Between(1, 999)),
          reel,
          tracks,
          type,
          rnd.Between(0, 5000),
          rnd.Between(0, shape.span / shape.grid) * shape.grid,
          dur};
    char reel_b[8];
    if (type != EDL_CUT) {
      std::snprintf(reel_b, sizeof reel_b, "R%02d", rnd.Below(30));
      ev.reel_b = reel_b;
      ev.src_in_b = rnd.Between(0, 5000);
      ev.dur_b = rnd.Between(0, shape.max_dur);
      ev.rate = static_cast<int16_t>(rnd.Between(0, shape.max_dur));
      if (type >= EDL_KEY_BG) ev.delay = rnd.Between(-4, shape.max_dur / 2);
      // A transition from no side A at all, at times with a rate of a frame
      // or two: trimming can bring its edit out down to its edit in.
      if (type < EDL_KEY_BG && rnd.Below(3) == 0) {
        ev.dur = 0;
        if (rnd.Below(2) == 0) ev.rate = static_cast<int16_t>(rnd.Below(3));
      }
    }
    Edl* e = Add(ev);
    if (rnd.Below(4) == 0) {
      char note[40];
      std::snprintf(note, sizeof note, "* NOTE %d", rnd.Below(8));
      UTIL_CopyNoteToEdit(st, e, note);
    }
  }
  return title;
}

struct RawCase {
  const char* name;
  RawShape shape;
  int lists;
};

const RawCase kRawCases[] = {
    // A few events in a short stretch: every overlap kind, many times over.
    {"Crowded", {12, 60, 30, 60}, 400},
    {"Dense", {60, 300, 40, 40}, 150},
    // Long events with many short ones inside and around them.
    {"LongAndShort", {80, 2000, 600, 20}, 80},
    {"Sparse", {200, 20000, 120, 10}, 30},
    // Empty and negative lengths everywhere.
    {"OddLengths", {40, 200, 30, 400}, 150},
    // Times on a coarse grid: events start and end together all the time.
    {"OnAGrid", {40, 400, 80, 20, 10}, 300},
};

class CleanWalkRaw : public CleanWalkTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(CleanWalkRaw, GivesWhatTheVisitingWalkGives) {
  const RawCase& c = GetParam();
  for (int list = 0; list < c.lists; ++list) {
    const Config& config = kConfigs[static_cast<std::size_t>(list) % kConfigs.size()];
    const uint32_t seed = static_cast<uint32_t>(list * 7919 + 17);
    std::string want;
    std::string got;
    for (bool visiting_walk : {true, false}) {
      const edl_test::OwnEngineState own;
      Edl* title = BuildRawList(c.shape, seed);
      Configure(config);
      (visiting_walk ? want : got) = CleanAndPicture(title, visiting_walk);
    }
    ASSERT_EQ(want, got) << "list " << list << " seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(EdlOpsCleanWalk, CleanWalkRaw, ::testing::ValuesIn(kRawCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Generated CMX 3600 lists, read, cleaned and written.
// ---------------------------------------------------------------------------
struct TextCase {
  const char* name;
  edl_test::ListShape shape;
  int lists;
};

edl_test::ListShape Shape(int events, int min_dur, int max_dur, int overlaps, int inside,
                          int covers, int again, int reels = 400) {
  edl_test::ListShape s;
  s.events = events;
  s.min_dur = min_dur;
  s.max_dur = max_dur;
  s.overlaps = overlaps;
  s.inside = inside;
  s.covers = covers;
  s.again = again;
  s.reels = reels;
  return s;
}

const TextCase kTextCases[] = {
    // The benchmark's kind of list.
    {"Session", Shape(300, 10, 100, 150, 50, 40, 30), 12},
    // Mostly recorded again over what is there.
    {"RecordedAgain", Shape(200, 5, 60, 100, 100, 100, 400), 12},
    // Short events crowding into each other on few reels.
    {"Crowded", Shape(200, 1, 12, 400, 200, 200, 100, 5), 12},
    // Plain cuts one after the other.
    {"InOrder", Shape(300, 10, 100, 0, 0, 0, 0), 4},
};

class CleanWalkText : public CleanWalkTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(CleanWalkText, ReadsCleansAndWritesWhatTheVisitingWalkDoes) {
  const TextCase& c = GetParam();
  for (int list = 0; list < c.lists; ++list) {
    edl_test::ListShape shape = c.shape;
    shape.seed = static_cast<uint32_t>(list + 1);
    const std::string in = Scratch("in.edl");
    WriteFile(in, edl_test::GenerateCmx3600List(shape));
    const Config& config = kConfigs[static_cast<std::size_t>(list) % kConfigs.size()];
    std::string pictures[2];
    std::string written[2];
    for (int visiting_walk = 0; visiting_walk < 2; ++visiting_walk) {
      const edl_test::OwnEngineState own;
      EngineState& st = *own;
      Edl* title = nullptr;
      ASSERT_EQ(0, Quil_ImportEDL(in.c_str(), &title, FCM_NONDROP));
      Configure(config);
      st.session.notes_follow_edits = 1;
      pictures[visiting_walk] = CleanAndPicture(title, visiting_walk == 1);
      const std::string out = Scratch("out" + std::to_string(visiting_walk) + ".edl");
      ASSERT_EQ(0, LOP_WriteCurrentList(st, out.c_str(), QUIL_CMX3600, QERR_CREATE));
      written[visiting_walk] = ReadFile(out);
      Quil_ReleaseEDLMemory(&title);
    }
    ASSERT_EQ(pictures[1], pictures[0]) << "list " << list;
    ASSERT_EQ(written[1], written[0]) << "list " << list;
  }
}

INSTANTIATE_TEST_SUITE_P(EdlOpsCleanWalk, CleanWalkText, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Small lists that stop each walk where it can, with what is left of them.
// The walk order is the list's order on each track unless a case says so.
// ---------------------------------------------------------------------------
constexpr int16_t CUT = EDL_CUT;
constexpr int16_t DIS = EDL_DISSOLVE;

struct StopCase {
  const char* name;
  std::vector<Ev> list;
  std::vector<Want> want;  // undeleted events in chain order
  uint8_t clean_order = 0;
};

const StopCase kStopCases[] = {
    // In record order the next event is on another track: O is not walked,
    // and the later overlap on its own track never reaches it.
    {"TailWalkEndsAtAnotherTrack",
     {{1, "001", V, CUT, 1000, 100, 100},
      {2, "002", A1, CUT, 2000, 120, 50},
      {3, "003", V, CUT, 3000, 150, 100}},
     {{"001", V, CUT, 1000, 100, 100},
      {"002", A1, CUT, 2000, 120, 50},
      {"003", V, CUT, 3000, 150, 100}},
     1},
    // Events starting at or after O's edit out are passed over; the one
    // beyond them that starts inside O still trims it.
    {"TailWalkPassesLaterEvents",
     {{1, "001", V, CUT, 1000, 100, 100},
      {2, "002", V, CUT, 2000, 300, 50},
      {3, "003", V, CUT, 3000, 260, 10},
      {4, "004", V, CUT, 4000, 150, 100}},
     {{"001", V, CUT, 1000, 100, 50},
      {"002", V, CUT, 2000, 300, 50},
      {"003", V, CUT, 3000, 260, 10},
      {"004", V, CUT, 4000, 150, 100}}},
    // An event ending before O is recorded as an insert; a later event that
    // starts inside it and ends inside O takes it on, and once a still later
    // one trims O's tail into that insert, O is trimmed back to the insert's
    // start: nothing of O is left.
    {"PassedInsertTakenIntoO",
     {{1, "001", V, CUT, 1000, 100, 100},
      {2, "002", V, CUT, 2000, 20, 20},
      {3, "003", V, CUT, 3000, 30, 120},
      {4, "004", V, CUT, 4000, 120, 180}},
     {{"002", V, CUT, 2000, 20, 10},
      {"003", V, CUT, 3000, 30, 90},
      {"004", V, CUT, 4000, 120, 180}}},
    // The same without the last event: the insert never comes into play, and
    // the head walk trims O to what the event covering its head leaves.
    {"PassedInsertUnused",
     {{1, "001", V, CUT, 1000, 100, 100},
      {2, "002", V, CUT, 2000, 20, 20},
      {3, "003", V, CUT, 3000, 30, 120}},
     {{"001", V, CUT, 1050, 150, 50},
      {"002", V, CUT, 2000, 20, 10},
      {"003", V, CUT, 3000, 30, 120}}},
    // The head walk finds each event covering O's edit in as it moves, and
    // passes the ones that start after it or end before it.
    {"HeadWalkFollowsTheEditIn",
     {{1, "001", V, CUT, 1000, 100, 100},
      {2, "002", V, CUT, 2000, 150, 10},
      {3, "003", V, CUT, 3000, 50, 70},
      {4, "004", V, CUT, 4000, 10, 20},
      {5, "005", V, CUT, 5000, 110, 20}},
     {{"001", V, CUT, 1030, 130, 70},
      {"002", V, CUT, 2000, 150, 10},
      {"003", V, CUT, 3000, 50, 60},
      {"004", V, CUT, 4000, 10, 20},
      {"005", V, CUT, 5000, 110, 20}}},
    // A dissolve with no side A and a one-frame rate keeps nothing of its
    // length once a later cut starts at its edit in, yet is still there; the
    // insert that ends at its edit in then trims it away.
    {"EditOutDownToEditIn",
     {{1, "001", V, DIS, 1000, 100, 0, "002", 2000, 50, 1},
      {2, "003", V, CUT, 3000, 80, 20},
      {3, "004", V, CUT, 4000, 100, 200}},
     {{"003", V, CUT, 3000, 80, 20}, {"004", V, CUT, 4000, 100, 200}}},
};

class CleanWalkStops : public CleanWalkTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CleanWalkStops, LeavesWhatTheVisitingWalkLeaves) {
  const StopCase& c = GetParam();
  std::string pictures[2];
  for (int visiting_walk = 0; visiting_walk < 2; ++visiting_walk) {
    const edl_test::OwnEngineState own;
    Edl* title = Build(c.list);
    Configure({c.clean_order, 0, 0, 0, 3});
    pictures[visiting_walk] = CleanAndPicture(title, visiting_walk == 1);
    if (visiting_walk == 0) ExpectEvents(Events(title), c.want);
  }
  EXPECT_EQ(pictures[1], pictures[0]);
}

INSTANTIATE_TEST_SUITE_P(EdlOpsCleanWalk, CleanWalkStops, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
