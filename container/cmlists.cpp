// Doubly linked lists with a counted header, and trees of named entries kept in balance. Neither
// allocates: cells and nodes belong to their callers, and only the free-all calls hand them back
// to the session's FreeMemory handler.
#include <new>
#include <vector>

#include "container/CMPrivate.h"
#include "container/cmtree.h"

namespace {

ListLinks* Links(void* cell) { return static_cast<ListLinks*>(cell); }
SymbolLinks* Sym(void* node) { return static_cast<SymbolLinks*>(node); }

// Where key lies against a node, for the tree searches (container/cmtree.h): compare tells where
// the node's name lies against the key, the other way round.
auto WhereName(const void* key, cmSymbolCompare compare) {
  return [key, compare](void* node) {
    const int order = compare(node, key);
    return order < 0 ? 1 : order > 0 ? -1 : 0;
  };
}

}  // namespace

void cmInitList(ListHdr* list) {
  list->head = nullptr;
  list->tail = nullptr;
  list->count = 0;
}

void* cmAppendListCell(ListHdr* list, void* cell) {
  return cmInsertAfterListCell(list, cell, nullptr);
}

void* cmInsertBeforeListCell(ListHdr* list, void* cell, void* before) {
  if (cell == nullptr) return nullptr;
  if (before == nullptr) before = list->head;
  if (before == nullptr) {  // empty list
    Links(cell)->next = Links(cell)->prev = nullptr;
    list->head = list->tail = cell;
    list->count = 1;
    return cell;
  }
  void* prev = Links(before)->prev;
  Links(cell)->next = before;
  Links(cell)->prev = prev;
  Links(before)->prev = cell;
  if (prev == nullptr) {
    list->head = cell;
  } else {
    Links(prev)->next = cell;
  }
  ++list->count;
  return cell;
}

void* cmInsertAfterListCell(ListHdr* list, void* cell, void* after) {
  if (cell == nullptr) return nullptr;
  if (after == nullptr) after = list->tail;
  if (after == nullptr) return cmInsertBeforeListCell(list, cell, nullptr);
  void* next = Links(after)->next;
  Links(cell)->prev = after;
  Links(cell)->next = next;
  Links(after)->next = cell;
  if (next == nullptr) {
    list->tail = cell;
  } else {
    Links(next)->prev = cell;
  }
  ++list->count;
  return cell;
}

void* cmDeleteListCell(ListHdr* list, void* cell) {
  if (cell == nullptr) return nullptr;
  void* next = Links(cell)->next;
  void* prev = Links(cell)->prev;
  if (prev == nullptr) {
    list->head = next;
  } else {
    Links(prev)->next = next;
  }
  if (next == nullptr) {
    list->tail = prev;
  } else {
    Links(next)->prev = prev;
  }
  if (list->count > 0) --list->count;
  return cell;
}

void* cmGetNthListCell(const ListHdr* list, CMCount n) {
  if (n == 0 || n > list->count) return nullptr;
  // From the nearer end.
  if (n <= list->count / 2 + 1) {
    void* cell = list->head;
    for (CMCount i = 1; i < n && cell != nullptr; ++i) cell = Links(cell)->next;
    return cell;
  }
  void* cell = list->tail;
  for (CMCount i = list->count; i > n && cell != nullptr; --i) cell = Links(cell)->prev;
  return cell;
}

void* cmInsertBeforeNthListCell(ListHdr* list, void* cell, CMCount n) {
  void* nth = cmGetNthListCell(list, n);
  if (nth == nullptr) return nullptr;
  return cmInsertBeforeListCell(list, cell, nth);
}

void* cmInsertAfterNthListCell(ListHdr* list, void* cell, CMCount n) {
  void* nth = cmGetNthListCell(list, n);
  if (nth == nullptr) return nullptr;
  return cmInsertAfterListCell(list, cell, nth);
}

void* cmInsertNthListCell(ListHdr* list, void* cell, CMCount n) {
  if (n == 0 || n > list->count + 1) return nullptr;
  if (n == list->count + 1) return cmAppendListCell(list, cell);
  return cmInsertBeforeNthListCell(list, cell, n);
}

CMCount cmGetCellPosition(const ListHdr* list, const void* cell) {
  CMCount position = 1;
  for (void* c = list->head; c != nullptr; c = Links(c)->next, ++position) {
    if (c == cell) return position;
  }
  return 0;
}

void cmForEachListCell(ListHdr* list, CMRefCon refCon, cmListAction action) {
  void* cell = list->head;
  while (cell != nullptr) {
    void* next = Links(cell)->next;  // the action may unlink or free the cell
    action(cell, refCon);
    cell = next;
  }
}

void cmFreeAllListCells(CMContainer container, ListHdr* list, CMSession session) {
  void* cell = list->head;
  while (cell != nullptr) {
    void* next = Links(cell)->next;
    CMFree(container, cell, session);
    cell = next;
  }
  cmInitList(list);
}

void* cmEnterSymbol(void* node, void** root, CMBoolean* duplicate, cmSymbolCompare compare) {
  // In balance, so that names a file gives in sorted order do not make a chain as deep as it is
  // long, each name entered past all the ones before it.
  void* present = cmEnterInTree(*root, node, WhereName(node, compare));
  *duplicate = present != nullptr ? 1 : 0;
  return present != nullptr ? present : node;
}

void* cmLookupSymbol(const void* key, void* root, cmSymbolCompare compare) {
  return cmFindInTree(root, WhereName(key, compare));
}

CMBoolean cmForEachSymbol(void* root, CMRefCon refCon, cmSymbolAction action) {
  // In order with an explicit stack. The right link is read before the node is handed on, so the
  // action may free it.
  std::vector<void*> stack;
  try {
    void* node = root;
    while (node != nullptr || !stack.empty()) {
      while (node != nullptr) {
        stack.push_back(node);
        node = Sym(node)->left;
      }
      node = stack.back();
      stack.pop_back();
      void* right = Sym(node)->right;
      action(node, refCon);
      node = right;
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void cmFreeAllSymbols(CMContainer container, void** root, CMSession session) {
  // Flatten by rotation (each node freed once its left subtree is gone), no recursion.
  void* node = *root;
  while (node != nullptr) {
    void* left = Sym(node)->left;
    if (left != nullptr) {
      Sym(node)->left = Sym(left)->right;
      Sym(left)->right = node;
      node = left;
      continue;
    }
    void* right = Sym(node)->right;
    CMFree(container, node, session);
    node = right;
  }
  *root = nullptr;
}
