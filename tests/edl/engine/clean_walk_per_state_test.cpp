// Each engine state cleans with a walk of its own: cleans on two states, taken
// in turn or after one cut short by running out of memory, write each list
// byte for byte as a fresh state cleaning it alone does.
#include <memory>
#include <string>
#include <vector>

#include "tests/edl/engine/io_test_util.h"
#include "tests/support/edl_list_generator.h"
#include "tests/support/fault_harness.h"

namespace {

using namespace edl_io_test;

struct StateRelease {
  void operator()(QuilState* s) const { Quil_FreeState(s); }
};
using OwnedState = std::unique_ptr<QuilState, StateRelease>;

// Lists whose clean trims, drops and records inserts on several tracks.
const edl_test::ListShape kShapes[] = {
    {.events = 40, .seed = 7, .reels = 12, .overlaps = 300, .inside = 250, .covers = 150},
    {.events = 60,
     .seed = 11,
     .reels = 20,
     .overlaps = 200,
     .inside = 150,
     .covers = 250,
     .again = 100},
};
constexpr std::size_t kLists = std::size(kShapes);

class CleanWalkPerState : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    for (std::size_t i = 0; i < kLists; ++i) {
      inputs_.push_back(Scratch("list" + std::to_string(i) + ".edl"));
      WriteFile(inputs_[i], edl_test::GenerateCmx3600List(kShapes[i]));
      OwnedState fresh(Quil_NewState());
      ASSERT_NE(nullptr, fresh);
      alone_.push_back(CleanOn(fresh.get(), i, "alone" + std::to_string(i) + ".edl"));
      ASSERT_FALSE(alone_[i].empty());
    }
  }

  // List `list` cleaned on `state` (the test's own for none) into `out`; the
  // written text, empty when the clean failed.
  std::string CleanOn(QuilState* state, std::size_t list, const std::string& out) {
    QuilState* const before = state != nullptr ? Quil_SelectState(state) : nullptr;
    const std::string path = Scratch(out);
    const int32_t answer = Quil_Clean(inputs_[list].c_str(), path.c_str(), kPluginClean);
    if (state != nullptr) Quil_SelectState(before);
    return answer == 0 ? ReadFile(path) : std::string();
  }

  std::vector<std::string> inputs_;
  std::vector<std::string> alone_;
};

TEST_F(CleanWalkPerState, InterleavedCleansWriteWhatEachWritesAlone) {
  OwnedState a(Quil_NewState());
  OwnedState b(Quil_NewState());
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  struct Step {
    QuilState* state;
    std::size_t list;
  };
  // Each state cleans both lists, each list after the other state cleaned
  // the other one; the test's own state takes part as well.
  const Step steps[] = {{a.get(), 0}, {b.get(), 1}, {a.get(), 0}, {a.get(), 1}, {b.get(), 0},
                        {nullptr, 1}, {b.get(), 1}, {nullptr, 0}, {a.get(), 1}, {b.get(), 0}};
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(n));
    EXPECT_EQ(alone_[s.list], CleanOn(s.state, s.list, "step" + std::to_string(n++) + ".edl"));
  }
}

// A clean the out-of-memory exit cuts short, in the walk or anywhere else,
// leaves nothing a later clean of its state or of another one sees.
TEST_F(CleanWalkPerState, CleanCutShortLeavesLaterCleansWhole) {
  OwnedState a;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    a.reset(Quil_NewState());
    ASSERT_NE(nullptr, a);
  };
  sweep.body = [&] { return !CleanOn(a.get(), 0, "cut_short.edl").empty(); };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (!run.Faulted()) {
      EXPECT_EQ(alone_[0], ReadFile(Scratch("cut_short.edl")));
    }
    OwnedState b(Quil_NewState());
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(alone_[1], CleanOn(b.get(), 1, "other_state.edl"));
    EXPECT_EQ(alone_[0], CleanOn(a.get(), 0, "same_state.edl"));
  };
  sweep.cleanup = [&] { a.reset(); };
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep), 10u);
}

}  // namespace
