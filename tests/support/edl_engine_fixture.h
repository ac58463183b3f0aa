// The fixture of the engine's tests: every test works on an engine state of
// its own, made fresh for it and freed after it, so nothing a test leaves in
// the engine reaches the next; no allocation failure is armed afterwards,
// and, where the test asks for one, it has a scratch folder of its own.
#ifndef KAVANTA_TESTS_SUPPORT_EDL_ENGINE_FIXTURE_H
#define KAVANTA_TESTS_SUPPORT_EDL_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "edl/engine/engine_private.h"
#include "edl/engine/quil.h"
#include "platform/core/kvcore.h"
#include "tests/support/edl_test_files.h"
#include "tests/support/fault_harness.h"

namespace edl_test {

// A fresh engine state, selected while this lives (the one selected before
// comes back), then freed with what it holds.
class OwnEngineState {
 public:
  OwnEngineState()
      : state_(Quil_NewState()), previous_(Quil_SelectState(state_)), engine_(&QUIL_State()) {
    EXPECT_NE(nullptr, state_) << "no engine state";
  }
  ~OwnEngineState() {
    Quil_SelectState(previous_);
    Quil_FreeState(state_);
  }
  OwnEngineState(const OwnEngineState&) = delete;
  OwnEngineState& operator=(const OwnEngineState&) = delete;

  // This state, whichever is selected now.
  EngineState& operator*() const { return *engine_; }

 private:
  QuilState* state_;
  QuilState* previous_;
  EngineState* engine_;
};

// Gives each run of the sweep an engine state of its own, made before its
// prep and freed after its cleanup: what the engine keeps until its next call
// (work blocks, spare line nodes) goes with the state, so each run is
// measured alone. The sweep's steps reach the run's state through
// QUIL_State().
inline void EachRunInItsOwnState(kv_test::FaultSweep& sweep) {
  auto own = std::make_shared<std::optional<OwnEngineState>>();
  sweep.prep = [own, prep = std::move(sweep.prep)] {
    own->emplace();
    if (prep) prep();
  };
  sweep.cleanup = [own, cleanup = std::move(sweep.cleanup)] {
    if (cleanup) cleanup();
    own->reset();
  };
}

// kDeviceResets put back what the engine keeps for the whole process rather
// than in a state (the disk images of the RT-11 layer).
template <void (*... kDeviceResets)()>
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override { state_.emplace(); }
  void TearDown() override {
    kv::core::FailAllocationAt(0);
    state_.reset();
    (kDeviceResets(), ...);
    if (remove_scratch_) {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir_, ec);
    }
  }

  // From SetUp: the test's folder under the build folder (kept afterwards).
  void UseBuildScratch(const std::string& group) {
    scratch_dir_ = NewBuildScratch(group);
    remove_scratch_ = false;
  }
  // From SetUp: a new folder from a mkdtemp pattern, removed after the
  // test; false when it cannot be made.
  bool UseTempScratch(const std::string& pattern) {
    scratch_dir_ = NewTempFolder(pattern);
    remove_scratch_ = !scratch_dir_.empty();
    return remove_scratch_;
  }

  std::string Scratch(const std::string& name) const { return scratch_dir_ + "/" + name; }

  std::optional<OwnEngineState> state_;
  std::string scratch_dir_;
  bool remove_scratch_ = false;
};

// The refusal of a list whose reels outnumber the labels of its format: its
// own error, with the count of reels and of labels the format has.
inline void ExpectReelShortage(int32_t reels, int32_t labels) {
  EXPECT_EQ(QERR_NOREELNUMBER, Quil_GetErrorNumber());
  int32_t count = 0;
  int32_t limit = 0;
  ASSERT_EQ(0, Quil_ReelNumberShortage(&count, &limit));
  EXPECT_EQ(reels, count);
  EXPECT_EQ(labels, limit);
}

}  // namespace edl_test

#endif  // KAVANTA_TESTS_SUPPORT_EDL_ENGINE_FIXTURE_H
