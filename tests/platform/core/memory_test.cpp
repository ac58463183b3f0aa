#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// Turns the pool on for one test (the sanitizer build leaves it off), and back as it was.
class PoolOn {
 public:
  PoolOn() : was_(kv::core::SetPoolEnabled(true)) {}
  ~PoolOn() { kv::core::SetPoolEnabled(was_); }
  PoolOn(const PoolOn&) = delete;
  PoolOn& operator=(const PoolOn&) = delete;

 private:
  bool was_;
};

// Pieces of every size class, over several chunks, never overlap and keep what was written in
// them; a freed piece serves the next request of its class; the chunks go back with the last
// piece, and a request beyond the largest class comes from the C library.
TEST(CorePool, PiecesThroughGrowthStayApartAndTheChunksGoBackWithTheLast) {
  PoolOn pool;
  ASSERT_EQ(kv::core::PoolUse().live_bytes, 0u);
  struct Piece {
    unsigned char* p;
    std::size_t bytes;
  };
  std::vector<Piece> pieces;
  std::size_t asked = 0;
  for (std::size_t i = 0; asked < (std::size_t{5} << 20); ++i) {
    const std::size_t bytes = 1 + (i * 37) % kv::core::kPoolLargest;
    auto* p = static_cast<unsigned char*>(kv::core::PoolAllocate(bytes));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
    std::memset(p, static_cast<int>(i & 0xFF), bytes);
    pieces.push_back({p, bytes});
    asked += bytes;
  }
  EXPECT_GE(kv::core::PoolUse().chunks, 3u);
  EXPECT_GE(kv::core::PoolUse().live_bytes, asked);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& c = pieces[i];
    for (std::size_t b = 0; b < c.bytes; ++b) ASSERT_EQ(c.p[b], i & 0xFF) << "piece " << i;
  }
  // Freed and asked for again in the same class: the same piece.
  kv::core::PoolFree(pieces[7].p, pieces[7].bytes);
  EXPECT_EQ(kv::core::PoolAllocate(pieces[7].bytes), pieces[7].p);
  const std::size_t chunks = kv::core::PoolUse().chunks;
  void* large = kv::core::PoolAllocate(kv::core::kPoolLargest + 1);
  ASSERT_NE(large, nullptr);
  std::memset(large, 1, kv::core::kPoolLargest + 1);
  EXPECT_EQ(kv::core::PoolUse().chunks, chunks);
  kv::core::PoolFree(large, kv::core::kPoolLargest + 1);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
    kv::core::PoolFree(pieces[i].p, pieces[i].bytes);
  EXPECT_GT(kv::core::PoolUse().chunks, 0u);
  kv::core::PoolFree(pieces.back().p, pieces.back().bytes);
  EXPECT_EQ(kv::core::PoolUse().chunks, 0u);
  EXPECT_EQ(kv::core::PoolUse().live_bytes, 0u);
  // A pool given back serves again.
  void* again = kv::core::PoolAllocate(24);
  ASSERT_NE(again, nullptr);
  std::memset(again, 2, 24);
  kv::core::PoolFree(again, 24);
}

// Blocks in the pool are known to the registry exactly: each live block, not a pointer into
// one, not a released one, not a plain one; and they are counted and zeroed as any block.
TEST(CorePool, PooledBlocksAreKnownExactlyAndCounted) {
  PoolOn pool;
  const std::size_t live = kv::core::LiveBlocks();
  std::vector<void*> blocks;
  for (int i = 0; i < 3000; ++i)
    blocks.push_back(QVMemoryPtrCreate(8 + i % 200, nullptr, 1, 0, -1));
  EXPECT_GT(kv::core::PoolUse().chunks, 0u);
  EXPECT_EQ(kv::core::LiveBlocks(), live + blocks.size());
  for (void* p : blocks) {
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(kv::core::IsHostBlock(p));
    EXPECT_FALSE(kv::core::IsHostBlock(static_cast<char*>(p) + 16));
    EXPECT_EQ(static_cast<unsigned char*>(p)[7], 0);
  }
  void* plain = QVMemoryPlainPtrCreate(8, 0, -1);
  EXPECT_FALSE(kv::core::IsHostBlock(plain));
  QVMemoryPlainPtrDeallocate(plain);
  for (std::size_t i = 0; i < blocks.size(); i += 2) {
    QVMemoryPtrRelease(blocks[i]);
    EXPECT_FALSE(kv::core::IsHostBlock(blocks[i]));
    EXPECT_TRUE(kv::core::IsHostBlock(blocks[i + 1]));
  }
  for (std::size_t i = 1; i < blocks.size(); i += 2) QVMemoryPtrRelease(blocks[i]);
  EXPECT_EQ(kv::core::LiveBlocks(), live);
  EXPECT_EQ(kv::core::PoolUse().chunks, 0u);
}

// The registry's stops hold for blocks in the pool: a released block (its chunk still in use
// for another), a pointer into a block and a plain block stop the program when retained or
// released.
TEST(CorePoolDeathTest, AReleasedPooledBlockOrAPointerIntoOneStopsTheProgram) {
  PoolOn pool;
  void* keep = QVMemoryPtrCreate(64, nullptr, 0, 0, -1);
  void* p = QVMemoryPtrCreate(64, nullptr, 0, 0, -1);
  ASSERT_NE(keep, nullptr);
  ASSERT_NE(p, nullptr);
  QVMemoryPtrRelease(p);
  EXPECT_DEATH(QVMemoryPtrRelease(p), "");
  EXPECT_DEATH(QVMemoryPtrUse(p), "");
  EXPECT_DEATH(QVMemoryPtrRelease(static_cast<char*>(keep) + 32), "");
  void* plain = QVMemoryPlainPtrCreate(8, 0, -1);
  ASSERT_NE(plain, nullptr);
  EXPECT_DEATH(QVMemoryPtrUse(plain), "");
  QVMemoryPlainPtrDeallocate(plain);
  EXPECT_DEATH(QVMemoryPlainPtrDeallocate(plain), "");
  QVMemoryPtrRelease(keep);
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
