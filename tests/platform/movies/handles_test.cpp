// Relocatable handles: resizing keeps contents and zero-fills growth; locked blocks stay put.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/movies/kvmovies.h"

TEST(MovieHandles, ResizeKeepsContentsAndZeroFillsGrowth) {
  Handle h = NewHandle(4);
  ASSERT_NE(h, nullptr);
  std::memcpy(*h, "abcd", 4);
  // Growing from 4 to 4096 bytes must keep the first four bytes and zero the rest, checked at the
  // last byte, index 4095.
  ASSERT_EQ(SetHandleSize(h, 4096), kMovNoErr);
  EXPECT_EQ(std::memcmp(*h, "abcd", 4), 0);
  EXPECT_EQ((*h)[4095], 0);
  EXPECT_EQ(GetHandleSize(h), 4096);
  DisposeHandle(h);
}

TEST(MovieHandles, LockedBlockRefusesToMoveAndHugeSizesAreRefused) {
  Handle h = NewHandle(0);
  ASSERT_NE(h, nullptr);
  // While locked, even growing an empty handle to 10 bytes fails; after unlocking, the same call
  // succeeds.
  HLock(h);
  EXPECT_EQ(SetHandleSize(h, 10), kMovMemFullErr);
  HUnlock(h);
  EXPECT_EQ(SetHandleSize(h, 10), kMovNoErr);
  // One byte past the maximum is refused, and a negative size makes NewHandle return null with
  // MemError set.
  EXPECT_EQ(SetHandleSize(h, kMovMaxHandleSize + 1), kMovMemFullErr);
  EXPECT_EQ(NewHandle(-1), nullptr);
  EXPECT_EQ(MemError(), kMovMemFullErr);
  DisposeHandle(h);
  DisposeHandle(nullptr);
}
