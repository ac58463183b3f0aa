// Undo groups: commit keeps, discard puts host data back as it was, nesting,
// "NOUNDO" values, and which groups count as user-visible steps.
#include <vector>

#include "tests/platform/kavanta/host_fixture.h"

namespace {

using kvtest::HostTest;

// Starts at -1 and ignores the call's result, so a key the call leaves unwritten reads as -1,
// which the tests treat as absent (b after a discard).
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
  // Creates prefs/undo and sets a to 1 before any group opens, so 1 is the value every full
  // rollback must return to.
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
  // A second argument of 0 discards the group: a goes back to 1, and b and the list made inside
  // the group are removed.
  ASSERT_EQ(QVUndoEnd(0, 0), 0);
  EXPECT_EQ(Get("a"), 1);
  EXPECT_EQ(Get("b"), -1);
  EXPECT_EQ(QVDictGetValueAtPath(-1, nullptr, kQVTypeDict, "prefs", "undo", "list", 0),
            kQVErrAbsent);
  // A discarded step group adds no user-visible step.
  EXPECT_EQ(kv::host::UndoStepCount(), 0u);
}

TEST_F(UndoTest, CommitKeepsAndCountsOneStep) {
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  Set("a", 2);
  ASSERT_EQ(QVUndoBegin(0, kQVUndoSilent, 0), 0);
  Set("b", 3);
  ASSERT_EQ(QVUndoEnd(0, 1), 0);
  // The silent inner group is committed into the step group around it, so ending both adds exactly
  // one step.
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
  // Discarding this third group reverts only its own a=4, back to 3, because the committed inner
  // group's changes already belong to the outer group.
  ASSERT_EQ(QVUndoEnd(0, 0), 0);  // only the innermost changes go
  EXPECT_EQ(Get("a"), 3);
  // Discarding the outer group also undoes what the committed inner group did: a is 1 again, and c
  // is gone.
  ASSERT_EQ(QVUndoEnd(0, 0), 0);
  EXPECT_EQ(Get("a"), 1);
  EXPECT_EQ(Get("c"), -1);
  // Each Begin above is matched by an End, so no group stays open.
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

// The values of the list at prefs/undo/list, in order.
std::vector<int32_t> ListValues() {
  // Entries are read from index 1 through count; if the list is missing, count stays 0 and the
  // result is empty.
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

// An index of -1 appends, and a positive index replaces that 1-based entry: on {1,2,3,4},
// SetEntry(2, 20) gives {1,20,3,4}.
void SetEntry(int32_t index, int32_t v) {
  QVDictSetValueAtPath(-1, &v, kQVTypeInt32, "prefs", "undo", "list", index, 0);
}

// A list's added and replaced entries are recorded as what they replaced: rolling back puts
// the list back entry for entry, through nested groups, committed or not, and after a change
// of the whole list in between.
TEST_F(UndoTest, ListEntriesAddedAndReplacedRollBackThroughNestedGroups) {
  ASSERT_EQ(QVDictCreateListAtPath(-1, nullptr, 0, 0, "prefs", "undo", "list", 0), 0);
  // Filled before any group opens, so {1,2,3} is the baseline that the final rollback restores.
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
  // Removes the third entry, 3, from {10,20,3,4,5,6,7}.
  ASSERT_EQ(QVDictRemoveAtPath(-1, 0, "prefs", "undo", "list", 3, 0), 0);
  SetEntry(-1, 8);
  EXPECT_EQ(ListValues(), (std::vector<int32_t>{10, 20, 4, 5, 6, 7, 8}));
  ASSERT_EQ(QVUndoEnd(0, 0), 0);  // only the innermost changes go
  EXPECT_EQ(ListValues(), (std::vector<int32_t>{1, 20, 3, 4, 5, 6}));
  ASSERT_EQ(QVUndoBegin(0, kQVUndoSilent, 0), 0);
  SetEntry(3, 30);
  ASSERT_EQ(QVUndoEnd(0, 1), 0);
  // This removal, and the append after it, belong directly to the outer group.
  ASSERT_EQ(QVDictRemoveAtPath(-1, 0, "prefs", "undo", "list", 1, 0), 0);
  SetEntry(-1, 9);
  EXPECT_EQ(ListValues(), (std::vector<int32_t>{20, 30, 4, 5, 6, 9}));
  // The outer discard also reverts the committed silent group's 30 and every earlier change,
  // leaving {1,2,3}.
  ASSERT_EQ(QVUndoEnd(0, 0), 0);
  EXPECT_EQ(ListValues(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

TEST_F(UndoTest, NoUndoValuesAreNeitherRecordedNorRolledBack) {
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  const int32_t cache = 77;
  // The node named NOUNDO keeps its cache value through the discard, while a, changed in the same
  // group, goes back to 1.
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
  // 2 is neither of the group kinds the tests use, so Begin refuses it.
  EXPECT_EQ(QVUndoBegin(0, 2, 0), kQVErrBadArgument);
  void* context = QVUndoGetContext();
  ASSERT_NE(context, nullptr);
  // Setting the context that is already current returns that same context as the previous one.
  void* previous = QVUndoSetContext(context);
  EXPECT_EQ(previous, context);
  QVMemoryPtrRelease(previous);
  QVMemoryPtrRelease(context);
}

}  // namespace
