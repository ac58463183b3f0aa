#include <gtest/gtest.h>

#include <vector>

#include "host/QVCore.h"
#include "platform/core/kvcore.h"

namespace {

int g_destroyed = 0;
void CountDestroy(void*) { ++g_destroyed; }

TEST(CoreMemory, LastReleaseRunsDestructorOnce) {
  g_destroyed = 0;
  const std::size_t live = kv::core::LiveBlocks();
  void* p = QVMemoryPtrCreate(16, CountDestroy, 1, 0, -1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(p)[15], 0);
  QVMemoryPtrUse(p);
  QVMemoryPtrRelease(p);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(kv::core::LiveBlocks(), live + 1);
  QVMemoryPtrRelease(p);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(kv::core::LiveBlocks(), live);
  QVMemoryPtrRelease(nullptr);
}

// The registry of live blocks answers for each block through many additions and removals in
// mixed order (its table grows and closes the gaps removals leave).
TEST(CoreMemory, EveryLiveBlockIsKnownAndNoReleasedOne) {
  const std::size_t live = kv::core::LiveBlocks();
  std::vector<void*> blocks;
  blocks.reserve(6000);
  for (int i = 0; i < 5000; ++i) blocks.push_back(QVMemoryPtrCreate(8, nullptr, 0, 0, -1));
  std::vector<void*> released;
  released.reserve(2000);
  for (std::size_t i = 0; i < blocks.size(); i += 3) {
    QVMemoryPtrRelease(blocks[i]);
    released.push_back(blocks[i]);
    blocks[i] = nullptr;
  }
  for (const void* p : released) EXPECT_FALSE(kv::core::IsHostBlock(p));
  for (int i = 0; i < 1000; ++i) blocks.push_back(QVMemoryPtrCreate(8, nullptr, 0, 0, -1));
  std::size_t known = 0;
  for (const void* p : blocks) known += p != nullptr && kv::core::IsHostBlock(p) ? 1 : 0;
  EXPECT_EQ(known, kv::core::LiveBlocks() - live);
  for (void* p : blocks) QVMemoryPtrRelease(p);
  EXPECT_EQ(kv::core::LiveBlocks(), live);
}

// A released block, a plain block and a pointer the host never handed out stop the program
// when retained or released, before anything is read through them.
TEST(CoreMemoryDeathTest, AReleasedOrForeignPointerStopsTheProgram) {
  void* p = QVMemoryPtrCreate(8, nullptr, 0, 0, -1);
  ASSERT_NE(p, nullptr);
  QVMemoryPtrRelease(p);
  EXPECT_DEATH(QVMemoryPtrRelease(p), "");
  EXPECT_DEATH(QVMemoryPtrUse(p), "");
  int local = 0;
  EXPECT_DEATH(QVMemoryPtrRelease(&local), "");
  void* plain = QVMemoryPlainPtrCreate(8, 0, -1);
  ASSERT_NE(plain, nullptr);
  EXPECT_DEATH(QVMemoryPtrUse(plain), "");
  QVMemoryPlainPtrDeallocate(plain);
}

TEST(CoreMemory, InjectedFailureHitsTheNthAllocation) {
  kv::core::FailAllocationAt(2);
  void* a = QVMemoryPtrCreate(8, nullptr, 0, 0, -1);
  void* b = QVMemoryPtrCreate(8, nullptr, 0, 0, -1);
  void* c = QVMemoryPlainPtrCreate(8, 0, -1);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  QVMemoryPtrRelease(a);
  QVMemoryPlainPtrDeallocate(c);
}

TEST(CoreMemory, PersistentFailureHitsEveryAllocationFromTheNth) {
  kv::core::ResetFaultsHit();
  kv::core::FailAllocationsFrom(2);
  void* a = QVMemoryPtrCreate(8, nullptr, 0, 0, -1);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(QVMemoryPtrCreate(8, nullptr, 0, 0, -1), nullptr);
  EXPECT_EQ(QVMemoryPlainPtrCreate(8, 0, -1), nullptr);
  EXPECT_EQ(kv::core::FaultsHit(), 2u);
  kv::core::FailAllocationsFrom(0);
  void* b = QVMemoryPlainPtrCreate(8, 0, -1);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(kv::core::FaultsHit(), 2u);
  QVMemoryPtrRelease(a);
  QVMemoryPlainPtrDeallocate(b);
}

TEST(CoreMemory, FaultsHitCountsOnlyFailuresThatStruck) {
  kv::core::ResetFaultsHit();
  kv::core::FailAllocationAt(3);
  void* a = QVMemoryPtrCreate(8, nullptr, 0, 0, -1);
  EXPECT_EQ(kv::core::FaultsHit(), 0u);  // armed, not yet reached
  kv::core::FailAllocationAt(0);
  QVMemoryPtrRelease(a);
  kv::core::FailAllocationAt(1);
  EXPECT_EQ(QVMemoryPtrCreate(8, nullptr, 0, 0, -1), nullptr);
  EXPECT_EQ(kv::core::FaultsHit(), 1u);
  kv::core::ResetFaultsHit();
  EXPECT_EQ(kv::core::FaultsHit(), 0u);
}

TEST(CoreMemory, DebugTextFormatsOnTheCallerSide) {
  kv::core::ClearDebugLog();
  QVCoreDebugText(1, "ImportEDLClips: QVEditAddFull failed with err=%d", 47);
  QVCoreDebugText(0, "plain");
  ASSERT_EQ(kv::core::DebugLog().size(), 2u);
  EXPECT_EQ(kv::core::DebugLog()[0], "E ImportEDLClips: QVEditAddFull failed with err=47");
  EXPECT_EQ(kv::core::DebugLog()[1], "  plain");
}

}  // namespace
