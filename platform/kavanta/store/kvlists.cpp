// Pointer lists (0-based) and host lists of fixed-size records (1-based).
// Both own their elements: removal and release dispose of them.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/core/kvcore.h"
#include "platform/kavanta/store/kvstore.h"

struct QVPtrList {
  uint32_t magic;
  std::vector<void*> items;
  QVCompareProc compare = nullptr;
  void* compare_refcon = nullptr;
  QVDisposeProc dispose = nullptr;
  void* dispose_refcon = nullptr;
  // The elements stand in the compare procedure's order (every insertion was sorted, or the
  // list was sorted since), so a search may halve the list instead of walking it.
  bool ordered = true;
};

struct QVListRecord {
  uint32_t magic;
  std::size_t element_size = 0;
  std::vector<unsigned char> data;
  QVCompareProc compare = nullptr;
  void* refcon = nullptr;
  QVDisposeProc dispose = nullptr;
  bool sorted = false;
  // The list node this is the host list of (retained), or none.
  QVDictInt* node = nullptr;
};

namespace kvh {
namespace {

constexpr uint32_t kPtrListMagic = 0x4B56504Cu ^ 0x01010101u;
constexpr uint32_t kListMagic = 0x4B564C53u;  // "KVLS"

template <typename T>
T* As(void* p, uint32_t magic) {
  // The block kind and size are checked before the magic is read, so a foreign pointer or an
  // undersized block is never read as T.
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(T)) return nullptr;
  T* t = static_cast<T*>(p);
  return t->magic == magic ? t : nullptr;
}

QVPtrList* AsPtrList(void* p) { return As<QVPtrList>(p, kPtrListMagic); }
QVListRecord* AsList(void* p) { return As<QVListRecord>(p, kListMagic); }

// Without a dispose procedure, an element is released only if it is a host block; any other
// pointer is left alone.
void DisposeElement(QVPtrList* list, void* element) {
  if (list->dispose != nullptr) {
    list->dispose(element, list->dispose_refcon);
  } else if (kv::core::IsHostBlock(element)) {
    QVMemoryPtrRelease(element);
  }
}

// Runs when the block is released. The elements are moved out first, so the list holds none of
// them while they are disposed. The magic is then cleared, so As rejects the stale block. The
// destructor is called by hand because the list was built in place.
void DestroyPtrList(void* block) {
  auto* list = static_cast<QVPtrList*>(block);
  std::vector<void*> items = std::move(list->items);
  for (void* e : items) DisposeElement(list, e);
  list->magic = 0;
  list->~QVPtrList();
}

int32_t CompareElements(const QVPtrList* list, const void* a, const void* b) {
  if (list->compare != nullptr) return list->compare(a, b, list->compare_refcon);
  // With no compare procedure, elements are ordered by their addresses.
  return a < b ? -1 : (a > b ? 1 : 0);
}

QVPtrList* NewPtrList(QVCompareProc compare, void* compare_refcon, QVDisposeProc dispose,
                      void* dispose_refcon) {
  // DestroyPtrList is given as the block's release procedure, so releasing the list disposes of
  // its elements.
  void* block = QVMemoryPtrCreate(sizeof(QVPtrList), DestroyPtrList, 0, 0, -1);
  if (block == nullptr) return nullptr;
  auto* list = new (block) QVPtrList{};
  list->magic = kPtrListMagic;
  list->compare = compare;
  list->compare_refcon = compare_refcon;
  list->dispose = dispose;
  list->dispose_refcon = dispose_refcon;
  return list;
}

// Inserts before the first element e with compare(element, e) < 0, so that
// equal elements keep their insertion order. In an ordered list those elements
// are a tail, found by halving; any other list is walked.
void InsertInOrder(QVPtrList* list, void* element) {
  // upper_bound with this predicate lands after every element equal to the new one. Example:
  // inserting 2 into [1,2,2,3] goes to index 3.
  auto before = [list](void* e, void* x) { return CompareElements(list, e, x) < 0; };
  auto it = list->items.begin();
  if (list->ordered) {
    it = std::upper_bound(list->items.begin(), list->items.end(), element, before);
  } else {
    while (it != list->items.end() && !before(element, *it)) ++it;
  }
  list->items.insert(it, element);
}

// The index of the first element comparing equal to key, or -1. In an ordered
// list the elements before it are those key compares after.
int32_t FindEqual(QVPtrList* list, const void* key) {
  const auto& items = list->items;
  std::size_t i = 0;
  if (list->ordered) {
    // partition_point finds the first element that key does not compare after. That is correct
    // only because ordered guarantees the elements are in compare order.
    i = static_cast<std::size_t>(
        std::partition_point(items.begin(), items.end(),
                             [&](void* e) { return CompareElements(list, key, e) > 0; }) -
        items.begin());
    // The element found is only a lower bound; it may compare greater, so it is checked for
    // equality before its index is returned.
    return i < items.size() && CompareElements(list, key, items[i]) == 0 ? static_cast<int32_t>(i)
                                                                         : -1;
  }
  for (; i < items.size(); ++i) {
    if (CompareElements(list, key, items[i]) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

void StableSort(QVPtrList* list) {
  std::stable_sort(list->items.begin(), list->items.end(),
                   [list](void* a, void* b) { return CompareElements(list, a, b) < 0; });
  // A full stable sort is what makes the ordered flag true again.
  list->ordered = true;
}

// The leading int32_t argument is ignored.
QVPtrList* PtrListCreate(int32_t, QVCompareProc compare, void* compare_refcon,
                         QVDisposeProc dispose, void* dispose_refcon) {
  return Guarded("QVPtrListCreate",
                 [&] { return NewPtrList(compare, compare_refcon, dispose, dispose_refcon); });
}

// There is no dispose procedure, so removal releases an element only when it is a host block.
QVPtrList* PtrListCreateSorted(int32_t, QVCompareProc compare, void* refcon) {
  return Guarded("QVPtrListCreateSorted",
                 [&] { return NewPtrList(compare, refcon, nullptr, nullptr); });
}

int32_t PtrListGetCount(QVPtrList* list) {
  return Guarded("QVPtrListGetCount", [&] {
    QVPtrList* l = AsPtrList(list);
    // A pointer that is not a list counts as empty, so the caller cannot tell a bad list from an
    // empty one.
    return l == nullptr ? int32_t{0} : static_cast<int32_t>(l->items.size());
  });
}

void* PtrListGetAt(QVPtrList* list, int32_t index) {
  return Guarded("QVPtrListGetAt", [&]() -> void* {
    QVPtrList* l = AsPtrList(list);
    if (l == nullptr || index < 0 || static_cast<std::size_t>(index) >= l->items.size()) {
      return nullptr;
    }
    return l->items[static_cast<std::size_t>(index)];
  });
}

int32_t PtrListInsertSorted(QVPtrList* list, void* element) {
  return Guarded("QVPtrListInsertSorted", [&] {
    QVPtrList* l = AsPtrList(list);
    if (l == nullptr) return int32_t{kQVErrBadArgument};
    InsertInOrder(l, element);
    return int32_t{kQVNoErr};
  });
}

int32_t PtrListInsertAt(QVPtrList* list, void* element, int32_t index) {
  return Guarded("QVPtrListInsertAt", [&] {
    QVPtrList* l = AsPtrList(list);
    // Answers 1 on success and 0 on failure, not the error codes the other calls use.
    if (l == nullptr) return int32_t{0};
    const auto count = static_cast<int32_t>(l->items.size());
    // An index of -1 appends.
    if (index == -1) index = count;
    if (index < 0 || index > count) return int32_t{0};
    l->items.insert(l->items.begin() + index, element);
    // A positional insert leaves the list in compare order only when it was empty. Any other
    // insert drops the ordered flag, so later searches walk the list.
    l->ordered = l->ordered && count == 0;
    return int32_t{1};
  });
}

int32_t PtrListRemoveAt(QVPtrList* list, int32_t index) {
  return Guarded("QVPtrListRemoveAt", [&] {
    QVPtrList* l = AsPtrList(list);
    if (l == nullptr) return int32_t{kQVErrBadArgument};
    if (index < 0 || static_cast<std::size_t>(index) >= l->items.size()) {
      return int32_t{kQVErrAbsent};
    }
    void* element = l->items[static_cast<std::size_t>(index)];
    l->items.erase(l->items.begin() + index);
    // The element is taken out of the vector before it is disposed.
    DisposeElement(l, element);
    return int32_t{kQVNoErr};
  });
}

int32_t PtrListIndexOf(QVPtrList* list, const void* key) {
  return Guarded("QVPtrListIndexOf", [&] {
    QVPtrList* l = AsPtrList(list);
    // FindEqual walks the list when it is not ordered, so the index is right either way, only
    // slower.
    return l == nullptr ? int32_t{-1} : FindEqual(l, key);
  });
}

// An equal element leaves the list unchanged and the record is not taken. Otherwise the list takes
// the record in order and will dispose of it. Both cases answer kQVNoErr, so only *taken tells
// them apart.
int32_t PtrListSearch(QVPtrList* list, void* record, int32_t, int32_t* taken) {
  return Guarded("QVPtrListSearch", [&] {
    QVPtrList* l = AsPtrList(list);
    if (l == nullptr) return int32_t{kQVErrBadArgument};
    if (taken != nullptr) *taken = 0;
    if (FindEqual(l, record) >= 0) return int32_t{kQVNoErr};
    InsertInOrder(l, record);
    if (taken != nullptr) *taken = 1;
    return int32_t{kQVNoErr};
  });
}

int32_t PtrListSetCompareProc(QVPtrList* list, QVCompareProc compare, void* refcon,
                              int32_t resort) {
  return Guarded("QVPtrListSetCompareProc", [&] {
    QVPtrList* l = AsPtrList(list);
    if (l == nullptr) return int32_t{kQVErrBadArgument};
    const bool same = compare == l->compare && refcon == l->compare_refcon;
    l->compare = compare;
    l->compare_refcon = refcon;
    if (resort != 0) {
      StableSort(l);
    } else {
      // Without a resort, the ordered flag survives only if the procedure and refcon are
      // unchanged, or if the list has 0 or 1 elements, which are always in order.
      l->ordered = (l->ordered && same) || l->items.size() <= 1;
    }
    return int32_t{kQVNoErr};
  });
}

int32_t PtrListSort(QVPtrList* list) {
  return Guarded("QVPtrListSort", [&] {
    QVPtrList* l = AsPtrList(list);
    if (l == nullptr) return int32_t{kQVErrBadArgument};
    StableSort(l);
    return int32_t{kQVNoErr};
  });
}

// ---------------------------------------------------------------------------
// Host lists of records.

std::size_t Count(const QVListRecord* l) { return l->data.size() / l->element_size; }
// Record i starts at i × element_size bytes. Count divides by element_size, which ListCreate and
// DictGetList keep above 0.
unsigned char* At(QVListRecord* l, std::size_t i) { return l->data.data() + i * l->element_size; }

// Each record is disposed in place, then the node that DictGetList retained is released and the
// magic cleared.
void DestroyList(void* block) {
  auto* list = static_cast<QVListRecord*>(block);
  if (list->dispose != nullptr) {
    for (std::size_t i = 0; i < Count(list); ++i) list->dispose(At(list, i), list->refcon);
  }
  QVMemoryPtrRelease(list->node);
  list->node = nullptr;
  list->magic = 0;
  list->~QVListRecord();
}

int32_t CompareRecords(const QVListRecord* l, const void* a, const void* b) {
  if (l->compare != nullptr) return l->compare(a, b, l->refcon);
  // Without a compare procedure, records are compared bytewise over element_size.
  const int c = std::memcmp(a, b, l->element_size);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The raw records cannot be moved by std::stable_sort, so their indices are sorted instead and the
// records copied into a new buffer in that order. Example: records 3,1,3 give order [1,0,2], which
// reads 1,3,3 with the two 3s in their old order.
void SortRecords(QVListRecord* l) {
  std::vector<std::size_t> order(Count(l));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [l](std::size_t a, std::size_t b) {
    return CompareRecords(l, At(l, a), At(l, b)) < 0;
  });
  std::vector<unsigned char> sorted;
  sorted.reserve(l->data.size());
  for (std::size_t i : order) sorted.insert(sorted.end(), At(l, i), At(l, i) + l->element_size);
  l->data = std::move(sorted);
  l->sorted = true;
}

QVListRecord* ListCreate(int32_t element_size, int32_t, QVCompareProc compare, int32_t,
                         QVDisposeProc dispose, void* refcon, int32_t) {
  return Guarded("QVListCreate", [&]() -> QVListRecord* {
    // A size of 0 or less is refused, which keeps Count from dividing by zero.
    if (element_size <= 0) return nullptr;
    void* block = QVMemoryPtrCreate(sizeof(QVListRecord), DestroyList, 0, 0, -1);
    if (block == nullptr) return nullptr;
    auto* list = new (block) QVListRecord{};
    list->magic = kListMagic;
    list->element_size = static_cast<std::size_t>(element_size);
    list->compare = compare;
    list->refcon = refcon;
    list->dispose = dispose;
    return list;
  });
}

int32_t ListGetCount(QVListRecord* list) {
  return Guarded("QVListGetCount", [&] {
    QVListRecord* l = AsList(list);
    return l == nullptr ? int32_t{0} : static_cast<int32_t>(Count(l));
  });
}

void* ListGetElementArray(QVListRecord* list) {
  return Guarded("QVListGetElementArray", [&]() -> void* {
    QVListRecord* l = AsList(list);
    if (l == nullptr) return nullptr;
    // The caller owns the copy. For an empty list the memcpy is skipped.
    void* block = QVMemoryPtrCreate(l->data.size(), nullptr, 0, 0, -1);
    if (block != nullptr && !l->data.empty()) std::memcpy(block, l->data.data(), l->data.size());
    return block;
  });
}

int32_t ListFindElement(QVListRecord* list, const void* key, int32_t* index) {
  return Guarded("QVListFindElement", [&] {
    QVListRecord* l = AsList(list);
    if (l == nullptr || key == nullptr) return int32_t{kQVErrBadArgument};
    // The search is linear even when the list is sorted. Key is the first argument to the compare
    // procedure, and the index returned is 1-based.
    for (std::size_t i = 0; i < Count(l); ++i) {
      if (CompareRecords(l, key, At(l, i)) == 0) {
        if (index != nullptr) *index = static_cast<int32_t>(i + 1);
        return int32_t{kQVNoErr};
      }
    }
    return int32_t{kQVErrAbsent};
  });
}

int32_t ListSort(QVListRecord* list, QVCompareProc compare, void* refcon, int32_t keep) {
  return Guarded("QVListSort", [&] {
    QVListRecord* l = AsList(list);
    if (l == nullptr) return int32_t{kQVErrBadArgument};
    const QVCompareProc old_compare = l->compare;
    void* old_refcon = l->refcon;
    l->compare = compare;
    l->refcon = refcon;
    SortRecords(l);
    // With keep 0 the old procedure comes back, and sorted is cleared because the order now
    // follows a procedure the list no longer holds.
    if (keep == 0) {
      l->compare = old_compare;
      l->refcon = old_refcon;
      l->sorted = false;
    }
    return int32_t{kQVNoErr};
  });
}

int32_t ListGetSortInfo(QVListRecord* list, QVListSortInfo* info) {
  return Guarded("QVListGetSortInfo", [&] {
    QVListRecord* l = AsList(list);
    if (l == nullptr || info == nullptr) return int32_t{kQVErrBadArgument};
    *info = {l->compare, l->refcon, l->sorted ? 1 : 0};
    return int32_t{kQVNoErr};
  });
}

int32_t ListSetSortInfo(QVListRecord* list, const QVListSortInfo* info) {
  return Guarded("QVListSetSortInfo", [&] {
    QVListRecord* l = AsList(list);
    if (l == nullptr || info == nullptr) return int32_t{kQVErrBadArgument};
    l->compare = info->compare;
    l->refcon = info->refcon;
    // A list that belongs to a node records the procedure on the node as well and is never
    // resorted here, so its records stay aligned with the node's entries.
    if (l->node != nullptr) {
      // A node's entries keep the order they were added in: its index and its host list's
      // index of an element stay one.
      l->node->list_compare = info->compare;
      l->node->list_refcon = info->refcon;
      l->sorted = info->sorted != 0;
      return int32_t{kQVNoErr};
    }
    if (info->sorted != 0) {
      SortRecords(l);
    } else {
      l->sorted = false;
    }
    return int32_t{kQVNoErr};
  });
}

int32_t ListInsertAt(QVListRecord* l, const void* element, int32_t index) {
  const auto count = static_cast<int32_t>(Count(l));
  // Valid indices run from 1 to count + 1, where count + 1 appends. Example: with 2 records, 3
  // appends and 4 gives kQVErrAbsent.
  if (index < 1 || index > count + 1) return kQVErrAbsent;
  const auto* bytes = static_cast<const unsigned char*>(element);
  l->data.insert(l->data.begin() + static_cast<std::ptrdiff_t>((index - 1) * l->element_size),
                 bytes, bytes + l->element_size);
  // Any insert drops the sorted flag, even one that happens to land in order.
  l->sorted = false;
  return kQVNoErr;
}

int32_t ListAppend(QVListRecord* list, const void* element) {
  return Guarded("QVListAppend", [&] {
    QVListRecord* l = AsList(list);
    if (l == nullptr || element == nullptr) return int32_t{kQVErrBadArgument};
    return ListInsertAt(l, element, static_cast<int32_t>(Count(l)) + 1);
  });
}

int32_t ListInsert(QVListRecord* list, const void* element, int32_t index) {
  return Guarded("QVListInsert", [&] {
    QVListRecord* l = AsList(list);
    if (l == nullptr || element == nullptr) return int32_t{kQVErrBadArgument};
    return ListInsertAt(l, element, index);
  });
}

int32_t ListRemove(QVListRecord* list, int32_t index) {
  return Guarded("QVListRemove", [&] {
    QVListRecord* l = AsList(list);
    if (l == nullptr) return int32_t{kQVErrBadArgument};
    if (index < 1 || static_cast<std::size_t>(index) > Count(l)) return int32_t{kQVErrAbsent};
    unsigned char* at = At(l, static_cast<std::size_t>(index) - 1);
    // The record is disposed while it is still in the buffer, because dispose receives a pointer
    // into it. Removal keeps the order of the rest, so sorted is left alone.
    if (l->dispose != nullptr) l->dispose(at, l->refcon);
    l->data.erase(
        l->data.begin() + (at - l->data.data()),
        l->data.begin() + (at - l->data.data()) + static_cast<std::ptrdiff_t>(l->element_size));
    return int32_t{kQVNoErr};
  });
}

int32_t ListGetElement(QVListRecord* list, int32_t index, void* element) {
  return Guarded("QVListGetElement", [&] {
    QVListRecord* l = AsList(list);
    if (l == nullptr || element == nullptr) return int32_t{kQVErrBadArgument};
    if (index < 1 || static_cast<std::size_t>(index) > Count(l)) return int32_t{kQVErrAbsent};
    std::memcpy(element, At(l, static_cast<std::size_t>(index) - 1), l->element_size);
    return int32_t{kQVNoErr};
  });
}

}  // namespace

// Builds a host list that copies the elements of a list node. The output is set to null first, so
// every failure leaves it null.
int32_t DictGetList(QVDictInt* node, int32_t, QVListRecord** list) {
  return Guarded("QVDictGetList", [&] {
    if (list == nullptr) return int32_t{kQVErrBadArgument};
    *list = nullptr;
    QVDictInt* n = ResolveNode(node);
    if (!IsNode(n) || !n->is_list) return int32_t{kQVErrBadArgument};
    const TypeInfo* type = FindType(n->element_type);
    // A type with no known size cannot be laid out as fixed records.
    if (type == nullptr || type->size == 0) return int32_t{kQVErrBadArgument};
    void* block = QVMemoryPtrCreate(sizeof(QVListRecord), DestroyList, 0, 0, -1);
    if (block == nullptr) return int32_t{kQVErrMemory};
    auto* l = new (block) QVListRecord{};
    l->magic = kListMagic;
    l->element_size = type->size;
    l->compare = n->list_compare;
    l->refcon = n->list_refcon;
    // The list starts out sorted exactly when the node has a compare procedure.
    l->sorted = n->list_compare != nullptr;
    // The list retains the node, and DestroyList releases it.
    l->node = static_cast<QVDictInt*>(QVMemoryPtrUse(n));
    // The elements are the node's own (references borrowed: the list holds the node). An entry
    // of another type would shift every index after it, so such a node has no host list.
    for (const Entry& e : n->entries) {
      if (e.value.type != n->element_type) {
        // Releasing the half-built list runs DestroyList, which also drops the node reference
        // taken above.
        QVMemoryPtrRelease(l);
        return int32_t{kQVErrWrongType};
      }
      const auto* bytes =
          type->reference ? reinterpret_cast<const unsigned char*>(&e.value.ref) : e.value.bytes;
      l->data.insert(l->data.end(), bytes, bytes + type->size);
    }
    *list = l;
    return int32_t{kQVNoErr};
  });
}

// The suite table handed out to callers. Each entry runs its body through Guarded under the host
// call's name.
const QVListSuite kListSuite = {
    .structSize = sizeof(QVListSuite),
    // The list disposes of its elements on removal and release.
    .PtrListCreate = PtrListCreate,
    // Kept in the compare procedure's order.
    .PtrListCreateSorted = PtrListCreateSorted,
    // 0 for no list.
    .PtrListGetCount = PtrListGetCount,
    // 0-based; none out of range.
    .PtrListGetAt = PtrListGetAt,
    // After the elements that compare equal.
    .PtrListInsertSorted = PtrListInsertSorted,
    // 0-based.
    .PtrListInsertAt = PtrListInsertAt,
    // Disposes of the element.
    .PtrListRemoveAt = PtrListRemoveAt,
    // 0-based, -1 when absent.
    .PtrListIndexOf = PtrListIndexOf,
    // Finds an equal element, else inserts the record in order (*taken 1).
    .PtrListSearch = PtrListSearch,
    // Resorts the list when asked.
    .PtrListSetCompareProc = PtrListSetCompareProc,
    // Stable: equal elements keep their order.
    .PtrListSort = PtrListSort,
    // Records of a fixed size, copied in and out.
    .ListCreate = ListCreate,
    // 0 for no list.
    .ListGetCount = ListGetCount,
    // A copy of the records as a new host block.
    .ListGetElementArray = ListGetElementArray,
    // 1-based index of the first equal record; 34 when none.
    .ListFindElement = ListFindElement,
    // Stable: equal records keep their order.
    .ListSort = ListSort,
    // The compare procedure and order in use.
    .ListGetSortInfo = ListGetSortInfo,
    // Resorts when the information says sorted.
    .ListSetSortInfo = ListSetSortInfo,
    // Copies the record in.
    .ListAppend = ListAppend,
    // 1-based.
    .ListInsert = ListInsert,
    // 1-based; disposes of the record.
    .ListRemove = ListRemove,
    // 1-based; copies the record out.
    .ListGetElement = ListGetElement,
};

}  // namespace kvh
