#include <gtest/gtest.h>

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
