// Shared fixture of the list-operation tests: each test works on an engine
// state of its own, freed with what it holds, list files live in a scratch
// folder of the test, and temporary files go to a folder of their own so that
// a test can see that none is left behind.
#ifndef KAVANTA_TESTS_EDL_ENGINE_OPS_FIXTURE_H
#define KAVANTA_TESTS_EDL_ENGINE_OPS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "edl/engine/clean.h"
#include "edl/engine/dupereel.h"
#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/listops.h"
#include "edl/engine/nav.h"
#include "edl/engine/publiccalls.h"
#include "edl/engine/sort.h"
#include "platform/core/kvcore.h"
#include "tests/support/edl_engine_fixture.h"

namespace fs = std::filesystem;

// One event of a hand-built list. Side B is filled when reel_b is given.
struct Ev {
  int16_t num;
  const char* reel_a;
  uint32_t tracks;
  int16_t type;
  int32_t src_in;
  int32_t rec_in;
  int32_t dur;
  // When reel_b is set, Add fills side B: src_in_b, dur_b and rate, and a record-in of rec_in +
  // dur. Otherwise those three fields are not read; delay is always copied.
  const char* reel_b = nullptr;
  int32_t src_in_b = 0;
  int32_t dur_b = 0;
  int16_t rate = 0;
  int32_t delay = 0;
};

// What a test expects of one undeleted event after an operation.
struct Want {
  const char* reel_a;
  // Matched against the event's flags masked by kAllTracks, so side-B, deleted and other flag bits
  // never count here.
  uint32_t tracks;
  int16_t type;
  int32_t src_in;
  int32_t rec_in;
  int32_t dur;
  int16_t rate = 0;
  int32_t dur_b = 0;
  int32_t delay = 0;
};

inline constexpr uint32_t V = EDL_TRACK_V;
inline constexpr uint32_t A1 = EDL_TRACK_A1;
inline constexpr uint32_t A2 = EDL_TRACK_A2;
inline constexpr uint32_t kAllTracks =
    EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4;

// A duplicate-reel resolution by `method`, sorted by record, with notes.
inline ResCfg ResolveConfig(uint8_t method) {
  // Value-initialised, so every field not set below starts at zero.
  ResCfg cfg{};
  cfg.method = method;
  cfg.sort_mode = 1;
  cfg.note_style = 2;
  cfg.add_notes = 1;
  std::strcpy(cfg.breel_record_start, "01:00:00:00");
  return cfg;
}

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh engine state. TearDown resets it, which frees the state and the lists
    // it holds.
    state_.emplace();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterized names contain '/'. For example, suite "P/Ops" and test "Run/0" become
    // "P_Ops_Run_0", a single folder name under edl_ops_scratch.
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    scratch_ = fs::path(KV_BINARY_DIR) / "edl_ops_scratch" / name;
    // Clears whatever an earlier run of the same test left, so TempFilesLeft and FilesIn count
    // only this run's files.
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "tmp");
    // An unset TMPDIR is kept as "". TearDown then unsets it, so a TMPDIR that was set but empty
    // comes back unset.
    old_tmpdir_ = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    // FailAllocationAt(0) is called before the state is freed, so whatever count a test set is
    // replaced before the freeing runs.
    kv::core::FailAllocationAt(0);
    state_.reset();
    if (old_tmpdir_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
  }

  // A new engine-owned current list with its title record.
  static Edl* NewList(const char* title = "TITLE: OPS TEST", int_Edltype format = EDL_CMX3600) {
    // The title is itself a record made by Add_event. Its trans_rate holds the list format and its
    // text is kept as a note.
    EngineState& st = QUIL_State();
    Edl* t = Add_event(st);
    t->trans_rate = format;
    t->record_fcm = FCM_NONDROP;
    if (title != nullptr) UTIL_CopyNoteToEdit(st, t, title);
    // listctr restarts at 1, so the first Add gives ordinal 1, the next 2, and so on in order of
    // adding.
    st.list.listctr = 1;
    QUIL_SetCurrentList(t, false);
    return t;
  }

  static Edl* Add(const Ev& s) {
    EngineState& st = QUIL_State();
    Edl* e = Add_event(st);
    e->event_num = s.num;
    e->ordinal = st.list.listctr++;
    QUIL_Copy(e->reel_a, s.reel_a);
    // ORed in so that flags Add_event already set stay on.
    e->flags |= s.tracks;
    e->trans_type = s.type;
    e->src_in_a = s.src_in;
    e->rec_in_a = s.rec_in;
    e->dur_a = s.dur;
    e->delay = s.delay;
    e->record_fcm = FCM_NONDROP;
    EDL_SetFcmA(e, FCM_NONDROP);
    EDL_SetFcmB(e, FCM_NONDROP);
    if (s.reel_b != nullptr) {
      QUIL_Copy(e->reel_b, s.reel_b);
      e->src_in_b = s.src_in_b;
      // Side B starts where side A ends. For example, rec_in 100 and dur 30 give rec_in_b 130.
      e->rec_in_b = s.rec_in + s.dur;
      e->dur_b = s.dur_b;
      e->trans_rate = s.rate;
      e->flags |= EDL_SIDE_B | EDL_HAS_RATE;
    }
    return e;
  }

  static Edl* Build(const std::vector<Ev>& events, const char* title = "TITLE: OPS TEST") {
    Edl* t = NewList(title);
    for (const Ev& e : events) Add(e);
    return t;
  }

  // The undeleted events of a list in chain order.
  static std::vector<Edl*> Events(Edl* title) {
    std::vector<Edl*> out;
    // Starts after the title record. A null title gives an empty vector.
    for (Edl* e = title != nullptr ? title->next : nullptr; e != nullptr; e = e->next) {
      if ((e->flags & EDL_DELETED) == 0) out.push_back(e);
    }
    return out;
  }

  // The undeleted events of the current list in walk order (index or chain).
  static std::vector<Edl*> Walk() {
    EngineState& st = QUIL_State();
    std::vector<Edl*> out;
    // Each returned event, deleted ones included, is stored as cur_rec before LM_Get_nextrec is
    // called for the next one.
    for (Edl* e = LM_Get_headrec(st, nullptr); e != nullptr; e = LM_Get_nextrec(st, nullptr)) {
      st.list.cur_rec = e;
      if ((e->flags & EDL_DELETED) == 0) out.push_back(e);
    }
    return out;
  }

  static std::string Describe(const Edl* e) {
    std::ostringstream s;
    // Tracks are printed in hex, as Describe(Want) does, so failure listings of both sides line
    // up.
    s << "{" << e->reel_a << " tracks=" << std::hex << (e->flags & kAllTracks) << std::dec
      << " type=" << e->trans_type << " src=" << e->src_in_a << " rec=" << e->rec_in_a
      << " dur=" << e->dur_a << " rate=" << e->trans_rate << " dur_b=" << e->dur_b
      << " delay=" << e->delay << "}";
    return s.str();
  }
  static std::string Describe(const Want& w) {
    std::ostringstream s;
    s << "{" << w.reel_a << " tracks=" << std::hex << w.tracks << std::dec << " type=" << w.type
      << " src=" << w.src_in << " rec=" << w.rec_in << " dur=" << w.dur << " rate=" << w.rate
      << " dur_b=" << w.dur_b << " delay=" << w.delay << "}";
    return s.str();
  }
  static bool Matches(const Edl* e, const Want& w) {
    // Reels are compared by strcmp. Side-B reel and source-in are not compared; only dur_b and
    // trans_rate are.
    return std::strcmp(e->reel_a, w.reel_a) == 0 && (e->flags & kAllTracks) == w.tracks &&
           e->trans_type == w.type && e->src_in_a == w.src_in && e->rec_in_a == w.rec_in &&
           e->dur_a == w.dur && e->trans_rate == w.rate && e->dur_b == w.dur_b &&
           e->delay == w.delay;
  }
  static void ExpectEvents(const std::vector<Edl*>& got, const std::vector<Want>& want) {
    std::string g;
    std::string w;
    for (const Edl* e : got) g += Describe(e) + "\n";
    for (const Want& x : want) w += Describe(x) + "\n";
    // A size mismatch stops the test before the per-index loop, which would otherwise read past
    // the shorter vector. Both full listings are printed.
    ASSERT_EQ(got.size(), want.size()) << "got\n" << g << "want\n" << w;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(Matches(got[i], want[i])) << "event " << i << "\ngot\n" << g << "want\n" << w;
    }
  }

  static std::vector<std::string> Notes(const Edl* e) {
    std::vector<std::string> out;
    for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) out.emplace_back(n->text);
    return out;
  }

  std::string Scratch(const std::string& name) const { return (scratch_ / name).string(); }
  // Counts every entry of the tmp folder, folders included, not only regular files.
  std::size_t TempFilesLeft() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(scratch_ / "tmp")) {
      (void)entry;
      ++n;
    }
    return n;
  }
  // Files of the scratch folder beside the given ones (hidden temporary files
  // left by a write included).
  std::size_t FilesIn(const std::string& folder) const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) ++n;
    }
    return n;
  }

  static std::string Data(const std::string& name) {
    return std::string(KV_TEST_DATA) + "/edl_ops/" + name;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before any later read.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Compares with a golden file; KV_UPDATE_GOLDEN=1 rewrites it instead.
  static void ExpectGolden(const std::string& name, const std::string& actual) {
    const std::string path = Data(name);
    // With KV_UPDATE_GOLDEN set, the file is written and then read back, so the comparison passes
    // unless the write failed. An empty actual still fails the emptiness check.
    if (std::getenv("KV_UPDATE_GOLDEN") != nullptr) WriteFile(path, actual);
    const std::string expected = ReadFile(path);
    ASSERT_FALSE(expected.empty()) << "missing golden file " << path;
    EXPECT_EQ(expected, actual) << "differs from " << path;
  }

  // Held in an optional so that SetUp can construct it and TearDown can destroy it at a chosen
  // point.
  std::optional<edl_test::OwnEngineState> state_;
  fs::path scratch_;
  std::string old_tmpdir_;
};

#endif  // KAVANTA_TESTS_EDL_ENGINE_OPS_FIXTURE_H
