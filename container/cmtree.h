// Search trees kept in balance through links inside their records (TreeLinks): the object index,
// the indexes of long property and value lists, and the trees of named entries. Each subtree's
// two sides differ in height by at most one, so a tree of n records is at most about 1.44 log2(n)
// high whatever keys its records have and in whatever order they come; the trees take no memory
// beside the records. A search is told where its key lies against a record by where(record):
// below 0 before it, 0 at it, above 0 after it.
#ifndef KAVANTA_CONTAINER_CMTREE_H
#define KAVANTA_CONTAINER_CMTREE_H

#include <algorithm>
#include <cstdint>

#include "container/CMPrivate.h"

// A record's links: its indexLinks member; a named entry's: the SymbolLinks it starts with.
template <typename T>
TreeLinks<T>& cmTreeLinks(T* record) {
  return record->indexLinks;
}
inline TreeLinks<void>& cmTreeLinks(void* node) { return *static_cast<SymbolLinks*>(node); }

namespace cm_tree {

template <typename T>
std::int32_t HeightOf(T* record) {
  return record == nullptr ? 0 : cmTreeLinks(record).height;
}

template <typename T>
void Reheight(T* record) {
  TreeLinks<T>& links = cmTreeLinks(record);
  links.height = 1 + std::max(HeightOf(links.left), HeightOf(links.right));
}

// Turns the subtree at top so that its child on the given side heads it; the new head.
template <typename T>
T* Rotate(T* top, bool leftChildUp) {
  TreeLinks<T>& links = cmTreeLinks(top);
  T* up = leftChildUp ? links.left : links.right;
  TreeLinks<T>& upLinks = cmTreeLinks(up);
  if (leftChildUp) {
    links.left = upLinks.right;
    upLinks.right = top;
  } else {
    links.right = upLinks.left;
    upLinks.left = top;
  }
  Reheight(top);
  Reheight(up);
  return up;
}

// The subtree at top, whose sides differ in height by at most two, in balance again; its head.
template <typename T>
T* Rebalance(T* top) {
  Reheight(top);
  TreeLinks<T>& links = cmTreeLinks(top);
  const std::int32_t lean = HeightOf(links.left) - HeightOf(links.right);
  if (lean > 1) {
    if (HeightOf(cmTreeLinks(links.left).left) < HeightOf(cmTreeLinks(links.left).right)) {
      links.left = Rotate(links.left, false);
    }
    return Rotate(top, true);
  }
  if (lean < -1) {
    if (HeightOf(cmTreeLinks(links.right).right) < HeightOf(cmTreeLinks(links.right).left)) {
      links.right = Rotate(links.right, true);
    }
    return Rotate(top, false);
  }
  return top;
}

// Enters record below at; grew tells whether that subtree grew higher: once one did not, no
// record above it changes, and none is looked at again. The recursion is as deep as the tree is
// high.
template <typename T, typename Where>
T* Enter(T*& at, T* record, Where& where, bool& grew) {
  if (at == nullptr) {
    cmTreeLinks(record) = {nullptr, nullptr, 1};
    at = record;
    grew = true;
    return nullptr;
  }
  grew = false;
  const int side = where(at);
  if (side == 0) return at;
  T* present = Enter(side < 0 ? cmTreeLinks(at).left : cmTreeLinks(at).right, record, where, grew);
  if (grew) {
    const std::int32_t before = cmTreeLinks(at).height;
    at = Rebalance(at);
    grew = cmTreeLinks(at).height > before;
  }
  return present;
}

template <typename T>
T* TakeLowest(T*& at) {
  if (cmTreeLinks(at).left == nullptr) {
    T* lowest = at;
    at = cmTreeLinks(at).right;
    return lowest;
  }
  T* lowest = TakeLowest(cmTreeLinks(at).left);
  at = Rebalance(at);
  return lowest;
}

}  // namespace cm_tree

// The record where the key lies, or none.
template <typename T, typename Where>
T* cmFindInTree(T* node, Where where) {
  while (node != nullptr) {
    const int side = where(node);
    if (side == 0) return node;
    node = side < 0 ? cmTreeLinks(node).left : cmTreeLinks(node).right;
  }
  return nullptr;
}

// Enters record, whose key where(...) places; when a record of that key is already in the tree,
// nothing changes and that record is the answer, else none.
template <typename T, typename Where>
T* cmEnterInTree(T*& root, T* record, Where where) {
  bool grew = false;
  return cm_tree::Enter(root, record, where, grew);
}

// Takes the record of the key out of the tree: the record, or none when no record has the key.
template <typename T, typename Where>
T* cmRemoveFromTree(T*& at, Where where) {
  if (at == nullptr) return nullptr;
  const int side = where(at);
  T* removed = nullptr;
  if (side != 0) {
    removed = cmRemoveFromTree(side < 0 ? cmTreeLinks(at).left : cmTreeLinks(at).right, where);
    if (removed == nullptr) return nullptr;
  } else {
    removed = at;
    TreeLinks<T>& links = cmTreeLinks(removed);
    if (links.left == nullptr || links.right == nullptr) {
      at = links.left != nullptr ? links.left : links.right;
    } else {
      T* next = cm_tree::TakeLowest(links.right);
      cmTreeLinks(next).left = links.left;
      cmTreeLinks(next).right = links.right;
      at = next;
    }
    links = {nullptr, nullptr, 0};
  }
  if (at != nullptr) at = cm_tree::Rebalance(at);
  return removed;
}

#endif  // KAVANTA_CONTAINER_CMTREE_H
