// Every test binary starts here: no test may leave a live host block behind.
#include <gtest/gtest.h>

#include "platform/core/kvcore.h"

namespace {

// Around each test, checks that the count of live host blocks at its end equals the count at its
// start. Both hooks call ResetCounters before reading LiveBlocks, so the two counts are taken the
// same way.
class LiveBlockCheck : public ::testing::EmptyTestEventListener {
  std::size_t before_ = 0;
  void OnTestStart(const ::testing::TestInfo&) override {
    kv::core::ResetCounters();
    before_ = kv::core::LiveBlocks();
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    kv::core::ResetCounters();
    const std::size_t after = kv::core::LiveBlocks();
    if (after != before_) {
      ADD_FAILURE() << info.test_suite_name() << "." << info.name() << " left " << (after - before_)
                    << " live host block(s)";
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new LiveBlockCheck);
  return RUN_ALL_TESTS();
}
