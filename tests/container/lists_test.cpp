// Lists and symbol trees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "container/CMPrivate.h"

namespace {

// The links come first, so the address the list code stores and hands back is the Cell's own,
// which Ids casts straight back to Cell*.
struct Cell {
  ListLinks links;
  int id;
};

// As with Cell, the tree links lead the struct, so the void* nodes the tree hands to comparers and
// actions are Node addresses.
struct Node {
  SymbolLinks links;
  const char* name;
};

// Comparer for cmEnterSymbol, where both arguments are Nodes; strcmp's sign gives the tree order,
// so "a" sorts left of "c".
int CompareNode(const void* node, const void* key) {
  return std::strcmp(static_cast<const Node*>(node)->name, static_cast<const Node*>(key)->name);
}
// Comparer for cmLookupSymbol, where the key is a bare C string rather than a Node.
int CompareKey(const void* node, const void* key) {
  return std::strcmp(static_cast<const Node*>(node)->name, static_cast<const char*>(key));
}

// Gives the ids head to tail and checks that the prev links and the count agree with the next
// links.
std::vector<int> Ids(const ListHdr& list) {
  std::vector<int> ids;
  for (void* c = list.head; c != nullptr; c = cmNext(c)) ids.push_back(static_cast<Cell*>(c)->id);
  // Backwards too: the links must agree.
  std::vector<int> back;
  // Each id found from the tail is put at the front, so back ends up in head-to-tail order and can
  // be compared with ids.
  for (void* c = list.tail; c != nullptr; c = cmPrev(c))
    back.insert(back.begin(), static_cast<Cell*>(c)->id);
  EXPECT_EQ(ids, back);
  EXPECT_EQ(ids.size(), list.count);
  return ids;
}

TEST(CaskelLists, InsertIntoEmptyListBeforeOrAfterNone) {
  // Mode 0 inserts before a null cell and mode 1 after one; on an empty list both must make the
  // cell head and tail.
  for (int mode = 0; mode < 2; ++mode) {
    ListHdr list;
    cmInitList(&list);
    Cell a{{}, 1};
    EXPECT_EQ(mode == 0 ? cmInsertBeforeListCell(&list, &a, nullptr)
                        : cmInsertAfterListCell(&list, &a, nullptr),
              &a);
    EXPECT_EQ(list.head, &a);
    EXPECT_EQ(list.tail, &a);
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(cmDeleteListCell(&list, &a), &a);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.count, 0u);
  }
}

// Trace: [1], append 3 gives [1,3], 2 as second gives [1,2,3], 4 at the head gives [4,1,2,3], 5
// after the fourth gives [4,1,2,3,5].
TEST(CaskelLists, PositionsAndNthCells) {
  ListHdr list;
  cmInitList(&list);
  Cell cells[6];
  for (int i = 0; i < 6; ++i) cells[i].id = i + 1;
  EXPECT_EQ(cmInsertNthListCell(&list, &cells[0], 1), &cells[0]);  // n = count + 1 on an empty list
  cmAppendListCell(&list, &cells[2]);
  cmInsertNthListCell(&list, &cells[1], 2);           // becomes the second
  cmInsertBeforeListCell(&list, &cells[3], nullptr);  // at the head
  cmInsertAfterNthListCell(&list, &cells[4], 4);      // after the tail
  // Each refused insert leaves the list as it was: 9 and 7 lie past count + 1 (count is 5), 0 is
  // no position, and the cell is null.
  EXPECT_EQ(cmInsertBeforeNthListCell(&list, &cells[5], 9), nullptr);
  EXPECT_EQ(cmInsertNthListCell(&list, &cells[5], 0), nullptr);
  EXPECT_EQ(cmInsertNthListCell(&list, &cells[5], 7), nullptr);
  EXPECT_EQ(cmInsertNthListCell(&list, nullptr, 1), nullptr);
  EXPECT_EQ(Ids(list), (std::vector<int>{4, 1, 2, 3, 5}));
  EXPECT_EQ(cmGetNthListCell(&list, list.count), list.tail);
  EXPECT_EQ(cmGetNthListCell(&list, list.count + 1), nullptr);
  EXPECT_EQ(cmGetNthListCell(&list, 0), nullptr);
  for (CMCount n = 1; n <= list.count; ++n) {
    EXPECT_EQ(cmGetCellPosition(&list, cmGetNthListCell(&list, n)), n);
  }
  // cells[5] was never inserted, so it has position 0.
  EXPECT_EQ(cmGetCellPosition(&list, &cells[5]), 0u);
  // The action may unlink the cell it is given.
  cmForEachListCell(&list, &list, [](void* cell, CMRefCon refCon) {
    // The odd ids 1, 3 and 5 unlink themselves during the walk, which leaves [4, 2].
    if (static_cast<Cell*>(cell)->id % 2 == 1)
      cmDeleteListCell(static_cast<ListHdr*>(refCon), cell);
  });
  EXPECT_EQ(Ids(list), (std::vector<int>{4, 2}));
}

TEST(CaskelLists, SymbolTreeOrderAndDuplicates) {
  Node m{{}, "m"}, c{{}, "c"}, x{{}, "x"}, a{{}, "a"}, again{{}, "c"};
  void* root = nullptr;
  // Set to 1 first so the loop shows each new symbol clears it.
  CMBoolean duplicate = 1;
  for (Node* n : {&m, &c, &x, &a}) {
    EXPECT_EQ(cmEnterSymbol(n, &root, &duplicate, CompareNode), n);
    EXPECT_EQ(duplicate, 0);
  }
  // A second "c" is not entered: the call returns the node already in the tree and sets duplicate.
  EXPECT_EQ(cmEnterSymbol(&again, &root, &duplicate, CompareNode), &c);
  EXPECT_EQ(duplicate, 1);
  EXPECT_EQ(cmLookupSymbol("x", root, CompareKey), &x);
  EXPECT_EQ(cmLookupSymbol("b", root, CompareKey), nullptr);
  std::string order;
  cmForEachSymbol(root, &order, [](void* node, CMRefCon refCon) {
    *static_cast<std::string*>(refCon) += static_cast<Node*>(node)->name;
  });
  // The walk is in order, so the names come out sorted whatever order they were entered in.
  EXPECT_EQ(order, "acmx");
}

TEST(CaskelLists, DeepTreesWalkWithoutRecursion) {
  // Names entered in sorted order make a chain; walking it must not depend on stack depth.
  constexpr int kCount = 3000;
  std::vector<std::string> names(kCount);
  std::vector<Node> nodes(kCount);
  void* root = nullptr;
  CMBoolean duplicate = 0;
  for (int i = 0; i < kCount; ++i) {
    char text[16];
    // Zero padding makes strcmp order match numeric order; each name is smaller than every earlier
    // one, so it goes left of all of them.
    std::snprintf(text, sizeof text, "%08d", kCount - i);  // descending: a chain of left links
    names[static_cast<std::size_t>(i)] = text;
    nodes[static_cast<std::size_t>(i)].name = names[static_cast<std::size_t>(i)].c_str();
  }
  for (int i = 0; i < kCount; ++i)
    cmEnterSymbol(&nodes[static_cast<std::size_t>(i)], &root, &duplicate, CompareNode);
  int visited = 0;
  const char* last = "";
  bool ordered = true;
  // The callback lambda has no captures, so the walk's state travels through refCon as this struct
  // of pointers.
  struct State {
    int* visited;
    const char** last;
    bool* ordered;
  } state{&visited, &last, &ordered};
  EXPECT_TRUE(cmForEachSymbol(root, &state, [](void* node, CMRefCon refCon) {
    auto* s = static_cast<State*>(refCon);
    const char* name = static_cast<Node*>(node)->name;
    // A name not strictly after the one before means the walk broke sorted order or visited a node
    // twice.
    if (std::strcmp(*s->last, name) >= 0) *s->ordered = false;
    *s->last = name;
    ++*s->visited;
  }));
  EXPECT_EQ(visited, kCount);
  EXPECT_TRUE(ordered);
}

}  // namespace
