// Undo groups: commit keeps, discard puts host data back as it was, nesting,
// "NOUNDO" values, and which groups count as user-visible steps.
#include <string>
#include <vector>

#include "tests/platform/kavanta/host_fixture.h"

namespace {

using kvtest::HostTest;

int32_t Get(const char* key) {
  int32_t v = -1;
  QVDictGetValueAtPath(-1, &v, kQVTypeInt32, "prefs", "undo", key, 0);
  return v;
}

void Set(const char* key, int32_t v) {
  QVDictSetValueAtPath(-1, &v, kQVTypeInt32, "prefs", "undo", key, 0);
}

class UndoTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_EQ(QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "undo", 0), 0);
    Set("a", 1);
  }
};

TEST_F(UndoTest, DiscardPutsEveryChangeBack) {
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  Set("a", 2);
  Set("b", 3);
  QVDictInt* list = nullptr;
  ASSERT_EQ(QVDictCreateListAtPath(-1, &list, 0, 0, "prefs", "undo", "list", 0), 0);
  const int32_t v = 9;
  QVDictSetValue(list, &v, kQVTypeInt32, -1);
  QVMemoryPtrRelease(list);
  ASSERT_EQ(QVUndoEnd(0, 0), 0);
  EXPECT_EQ(Get("a"), 1);
  EXPECT_EQ(Get("b"), -1);
  EXPECT_EQ(QVDictGetValueAtPath(-1, nullptr, kQVTypeDict, "prefs", "undo", "list", 0),
            kQVErrAbsent);
  EXPECT_EQ(kv::host::UndoStepCount(), 0u);
}

TEST_F(UndoTest, CommitKeepsAndCountsOneStep) {
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  Set("a", 2);
  ASSERT_EQ(QVUndoBegin(0, kQVUndoSilent, 0), 0);
  Set("b", 3);
  ASSERT_EQ(QVUndoEnd(0, 1), 0);
  ASSERT_EQ(QVUndoEnd(0, 1), 0);
  EXPECT_EQ(Get("a"), 2);
  EXPECT_EQ(Get("b"), 3);
  EXPECT_EQ(kv::host::UndoStepCount(), 1u);
  // A silent outermost group keeps its changes without a step.
  ASSERT_EQ(QVUndoBegin(0, kQVUndoSilent, 0), 0);
  Set("a", 4);
  ASSERT_EQ(QVUndoEnd(0, 1), 0);
  EXPECT_EQ(Get("a"), 4);
  EXPECT_EQ(kv::host::UndoStepCount(), 1u);
}

TEST_F(UndoTest, DiscardingTheOuterGroupUndoesCommittedInnerGroups) {
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  Set("a", 2);
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  Set("a", 3);
  Set("c", 5);
  ASSERT_EQ(QVUndoEnd(0, 1), 0);
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  Set("a", 4);
  ASSERT_EQ(QVUndoEnd(0, 0), 0);  // only the innermost changes go
  EXPECT_EQ(Get("a"), 3);
  ASSERT_EQ(QVUndoEnd(0, 0), 0);
  EXPECT_EQ(Get("a"), 1);
  EXPECT_EQ(Get("c"), -1);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

// The values of the list at prefs/undo/list, in order.
std::vector<int32_t> ListValues() {
  int32_t count = 0;
  QVDictCountAtPath(-1, 0, &count, "prefs", "undo", "list", 0);
  std::vector<int32_t> values;
  for (int32_t i = 1; i <= count; ++i) {
    int32_t v = -1;
    QVDictGetValueAtPath(-1, &v, kQVTypeInt32, "prefs", "undo", "list", i, 0);
    values.push_back(v);
  }
  return values;
}

void SetEntry(int32_t index, int32_t v) {
  QVDictSetValueAtPath(-1, &v, kQVTypeInt32, "prefs", "undo", "list", index, 0);
}

// A list's added and replaced entries are recorded as what they replaced: rolling back puts
// the list back entry for entry, through nested groups, committed or not, and after a change
// of the whole list in between.
TEST_F(UndoTest, ListEntriesAddedAndReplacedRollBackThroughNestedGroups) {
  ASSERT_EQ(QVDictCreateListAtPath(-1, nullptr, 0, 0, "prefs", "undo", "list", 0), 0);
  for (int32_t v : {1, 2, 3}) SetEntry(-1, v);
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  SetEntry(-1, 4);
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  SetEntry(2, 20);
  SetEntry(-1, 5);
  SetEntry(-1, 6);
  ASSERT_EQ(QVUndoEnd(0, 1), 0);
  EXPECT_EQ(ListValues(), (std::vector<int32_t>{1, 20, 3, 4, 5, 6}));
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  SetEntry(1, 10);
  SetEntry(-1, 7);
  ASSERT_EQ(QVDictRemoveAtPath(-1, 0, "prefs", "undo", "list", 3, 0), 0);
  SetEntry(-1, 8);
  EXPECT_EQ(ListValues(), (std::vector<int32_t>{10, 20, 4, 5, 6, 7, 8}));
  ASSERT_EQ(QVUndoEnd(0, 0), 0);  // only the innermost changes go
  EXPECT_EQ(ListValues(), (std::vector<int32_t>{1, 20, 3, 4, 5, 6}));
  ASSERT_EQ(QVUndoBegin(0, kQVUndoSilent, 0), 0);
  SetEntry(3, 30);
  ASSERT_EQ(QVUndoEnd(0, 1), 0);
  ASSERT_EQ(QVDictRemoveAtPath(-1, 0, "prefs", "undo", "list", 1, 0), 0);
  SetEntry(-1, 9);
  EXPECT_EQ(ListValues(), (std::vector<int32_t>{20, 30, 4, 5, 6, 9}));
  ASSERT_EQ(QVUndoEnd(0, 0), 0);
  EXPECT_EQ(ListValues(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

// The entries of a node the test holds, "key=value" for int32 values, in order.
std::vector<std::string> Entries(QVDictInt* node) {
  QVDictKeySet* keys = nullptr;
  int32_t count = 0;
  std::vector<std::string> out;
  if (QVDictOpenKeys(node, &count, &keys, 0) != 0) return {"no keys"};
  QVDictKeyInfo info{};
  int32_t read = 0;
  while (QVDictReadKeys(keys, &info, 1, &read) == 0 && read == 1) {
    int32_t v = -1;
    QVDictGetValue(node, &v, kQVTypeInt32, info.key);
    out.push_back(std::to_string(info.key & ~kQVKeyBit) + "=" + std::to_string(v));
  }
  QVDictCloseKeys(keys);
  return out;
}

void SetIn(QVDictInt* node, const char* key, int32_t v) {
  ASSERT_EQ(QVDictSetValue(node, &v, kQVTypeInt32, key), 0);
}

// A node made inside a group holds nothing when the group begins: rolling the group back
// empties it, whichever group made it and however groups nest. A caller still holding it (or a
// node that only it held) keeps a valid, empty node, and nothing is left once released.
TEST_F(UndoTest, NodesMadeInsideAGroupAreEmptiedByItsRollbackAndStayValidForTheirHolder) {
  const std::size_t live = kv::core::LiveBlocks();
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  QVDictInt* made = QVDictCreate(0);
  ASSERT_NE(made, nullptr);
  SetIn(made, "a", 1);
  QVDictInt* child = nullptr;
  ASSERT_EQ(QVDictCreateListAtPath(made, &child, kQVTypeInt32, 0, "list", 0), 0);
  const int32_t nine = 9;
  ASSERT_EQ(QVDictSetValue(child, &nine, kQVTypeInt32, -1), 0);
  ASSERT_EQ(QVDictSetValueAtPath(-1, &made, kQVTypeDict, "prefs", "undo", "made", 0), 0);
  // Made in a committed inner group, changed again in the outer one.
  ASSERT_EQ(QVUndoBegin(0, kQVUndoSilent, 0), 0);
  QVDictInt* inner = QVDictCreate(0);
  ASSERT_NE(inner, nullptr);
  SetIn(inner, "b", 2);
  ASSERT_EQ(QVUndoEnd(0, 1), 0);
  SetIn(inner, "c", 3);
  ASSERT_EQ(QVUndoEnd(0, 0), 0);

  EXPECT_EQ(QVDictGetValueAtPath(-1, nullptr, kQVTypeDict, "prefs", "undo", "made", 0),
            kQVErrAbsent);
  EXPECT_TRUE(Entries(made).empty());
  EXPECT_TRUE(Entries(inner).empty());
  EXPECT_EQ(QVDictGetItemCount(child), 0);
  SetIn(made, "d", 4);  // still a node to write to
  EXPECT_EQ(Entries(made).size(), 1u);
  QVMemoryPtrRelease(child);
  QVMemoryPtrRelease(made);
  QVMemoryPtrRelease(inner);
  EXPECT_EQ(kv::core::LiveBlocks(), live);
}

// A node made in an outer group and changed in an inner one that is discarded is put back as the
// outer group had left it; the outer group's commit then keeps that.
TEST_F(UndoTest, AnInnerRollbackPutsBackANodeTheOuterGroupMade) {
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  QVDictInt* made = nullptr;
  ASSERT_EQ(QVDictAddValueAtPath(-1, &made, 0, "prefs", "undo", "made", 0), 0);
  SetIn(made, "a", 1);
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  SetIn(made, "a", 2);
  SetIn(made, "b", 3);
  ASSERT_EQ(QVUndoEnd(0, 0), 0);
  int32_t a = 0;
  EXPECT_EQ(QVDictGetValue(made, &a, kQVTypeInt32, "a"), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(QVDictGetValue(made, nullptr, kQVTypeInt32, "b"), kQVErrAbsent);
  EXPECT_EQ(Entries(made).size(), 1u);
  ASSERT_EQ(QVUndoEnd(0, 1), 0);
  EXPECT_EQ(QVDictGetValueAtPath(-1, &a, kQVTypeInt32, "prefs", "undo", "made", "a", 0), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(Entries(made).size(), 1u);
  QVMemoryPtrRelease(made);
}

// Nodes made and let go inside a group are gone at once; rolling back does not reach them,
// also when emptying one node lets go of another the group made.
TEST_F(UndoTest, NodesMadeAndLetGoInsideAGroupAreGoneBeforeItsRollback) {
  const std::size_t live = kv::core::LiveBlocks();
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  QVDictInt* gone = QVDictCreate(0);
  ASSERT_NE(gone, nullptr);
  SetIn(gone, "a", 1);
  QVMemoryPtrRelease(gone);
  QVDictInt* holder = QVDictCreate(0);
  ASSERT_NE(holder, nullptr);
  SetIn(holder, "a", 1);
  QVDictInt* held = nullptr;
  ASSERT_EQ(QVDictAddValueAtPath(holder, &held, 0, "held", 0), 0);
  SetIn(held, "b", 2);
  QVDictInt* deeper = nullptr;
  ASSERT_EQ(QVDictAddValueAtPath(held, &deeper, 0, "deeper", 0), 0);
  SetIn(deeper, "c", 3);
  QVMemoryPtrRelease(deeper);
  QVMemoryPtrRelease(held);
  ASSERT_EQ(QVUndoEnd(0, 0), 0);
  EXPECT_TRUE(Entries(holder).empty());
  QVMemoryPtrRelease(holder);
  EXPECT_EQ(kv::core::LiveBlocks(), live);
}

// A node that held nothing before the group, and the "NOUNDO" entry it was given in the group,
// come back from the rollback as any recorded node does: empty but for that entry.
TEST_F(UndoTest, AnEmptyNodeFilledInAGroupIsEmptiedButKeepsItsNoUndoEntry) {
  ASSERT_EQ(QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "undo", "empty", 0), 0);
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  const int32_t v = 5;
  ASSERT_EQ(QVDictSetValueAtPath(-1, &v, kQVTypeInt32, "prefs", "undo", "empty", "a", 0), 0);
  ASSERT_EQ(QVDictSetValueAtPath(-1, &v, kQVTypeInt32, "prefs", "undo", "empty", "NOUNDO", 0), 0);
  ASSERT_EQ(QVUndoEnd(0, 0), 0);
  int32_t count = -1;
  ASSERT_EQ(QVDictCountAtPath(-1, 0, &count, "prefs", "undo", "empty", 0), 0);
  EXPECT_EQ(count, 1);
  int32_t kept = 0;
  EXPECT_EQ(QVDictGetValueAtPath(-1, &kept, kQVTypeInt32, "prefs", "undo", "empty", "NOUNDO", 0),
            0);
  EXPECT_EQ(kept, 5);
}

TEST_F(UndoTest, NoUndoValuesAreNeitherRecordedNorRolledBack) {
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  const int32_t cache = 77;
  ASSERT_EQ(QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "undo", "NOUNDO", 0), 0);
  ASSERT_EQ(QVDictSetValueAtPath(-1, &cache, kQVTypeInt32, "prefs", "undo", "NOUNDO", "cache", 0),
            0);
  Set("a", 2);
  ASSERT_EQ(QVUndoEnd(0, 0), 0);
  EXPECT_EQ(Get("a"), 1);
  int32_t got = 0;
  EXPECT_EQ(QVDictGetValueAtPath(-1, &got, kQVTypeInt32, "prefs", "undo", "NOUNDO", "cache", 0), 0);
  EXPECT_EQ(got, 77);
}

TEST_F(UndoTest, EndWithoutAGroupAndUnknownKindsAreRefused) {
  EXPECT_EQ(QVUndoEnd(0, 1), kQVErrBadArgument);
  EXPECT_EQ(QVUndoBegin(0, 2, 0), kQVErrBadArgument);
  void* context = QVUndoGetContext();
  ASSERT_NE(context, nullptr);
  void* previous = QVUndoSetContext(context);
  EXPECT_EQ(previous, context);
  QVMemoryPtrRelease(previous);
  QVMemoryPtrRelease(context);
}

}  // namespace
