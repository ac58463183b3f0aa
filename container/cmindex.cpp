// The container model in memory: the object index keyed by object ID, the object, property,
// value and segment records, defining values from one entry, deletion with kept ref nums, and
// the walk over all objects that the TOC writer uses.
#include <cstring>

#include "container/CMPrivate.h"
#include "container/cmtree.h"

namespace {

// Returns a block of sizeof(T) bytes from the container's allocator, zeroed so that every link,
// count and flag of a new record starts at null or zero; callers set only what differs. Null when
// the allocator gives nothing.
template <typename T>
T* Alloc(CMContainer container) {
  void* block = CMMalloc(container, sizeof(T), container->session);
  if (block != nullptr) std::memset(block, 0, sizeof(T));
  return static_cast<T*>(block);
}

// Every record of this file is released here with the container's session, the same one Alloc
// passes to CMMalloc.
void Free(CMContainer container, void* block) { CMFree(container, block, container->session); }

// ---- Trees by ID ----
//
// The object index and the indexes of long lists are trees kept in balance through the records'
// own links. A file names whatever IDs it likes: a search then still passes at most about
// 1.44 log2(n) records, and an ID costs no memory beyond its record, where a table by digits or
// an unkeyed hash lets chosen IDs cost a table each or a run of probes each.

CMObjectID KeyOf(const CMObject_* object) { return object->objectID; }
// Property cells are keyed by property ID and value headers by type ID, so an object's property
// index finds a property and a property's type index finds its value of one type.
CMObjectID KeyOf(const PropertyEntry* cell) { return cell->propertyID; }
CMObjectID KeyOf(const ValueHeader* cell) { return cell->typeID; }

// Where id lies against a record.
template <typename T>
auto WhereID(CMObjectID id) {
  // The comparison used by every tree call: -1 when id sorts before the record's key, 1 when
  // after, 0 on a match. For example, id 5 against a record keyed 9 gives -1.
  return [id](T* record) { return id < KeyOf(record) ? -1 : id > KeyOf(record) ? 1 : 0; };
}

template <typename T>
T* FindInTree(T* root, CMObjectID id) {
  // Yields the record keyed id, or null when none is entered.
  return cmFindInTree(root, WhereID<T>(id));
}

template <typename T>
T* EnterInTree(T*& root, T* record) {
  // The result is what EnterCell compares: null or the record itself when it went in, else the
  // record that already held the key.
  return cmEnterInTree(root, record, WhereID<T>(KeyOf(record)));
}

template <typename T>
T* RemoveFromTree(T*& root, CMObjectID id) {
  // Callers here remove only an ID they have just found in the tree: TakeObject and UnindexCell
  // both search first.
  return cmRemoveFromTree(root, WhereID<T>(id));
}

// ---- The object index ----

// More than the height of any tree by 32-bit IDs kept in balance (at most 46).
constexpr int kMostTreeHeight = 64;

// Visits the objects from startID to endID in ascending order. The walk keeps its path down the
// tree; when an action adds or deletes objects, it finds its place again from the last object's
// ID, so that those added further on are visited and those deleted are not.
template <typename Visit>
void ForEach(TOCIndex* index, CMObjectID startID, CMObjectID endID, Visit visit) {
  // The records above the next one whose left side the walk is in, the next one last.
  CMObject_* path[kMostTreeHeight];
  // Number of records in path; the top of the stack is path[depth - 1], the next object to visit.
  int depth = 0;
  // Makes path lead to the smallest ID at or above id. Going right skips records below id; going
  // left pushes the record, since it and its right side still wait. Example: root 10 with children
  // 5 and 20; findFrom(6) pushes 10, goes left to 5, then right to null, so 10 is next;
  // findFrom(5) pushes 10 and 5 and stops at the match.
  const auto findFrom = [&](CMObjectID id) {
    depth = 0;
    for (CMObject_* node = index->root; node != nullptr;) {
      if (id > node->objectID) {
        node = node->indexLinks.right;
        continue;
      }
      path[depth++] = node;
      if (id == node->objectID) break;
      node = node->indexLinks.left;
    }
  };
  findFrom(startID);
  // An empty path means no object at or after the last place is left.
  while (depth > 0) {
    CMObject_* object = path[depth - 1];
    const CMObjectID id = object->objectID;
    // IDs come in ascending order, so once one passes endID every later one does too.
    if (id > endID) return;
    // cmCreateObject and TakeObject bump changes; a changed count means the tree may have been
    // reshaped and the saved path may hold stale or freed records.
    const std::uint64_t changes = index->changes;
    visit(object);
    if (index->changes != changes) {
      // id + 1 would wrap past the highest 32-bit ID back to 0 and start the walk over.
      if (id == 0xFFFFFFFF) return;
      findFrom(id + 1);
      continue;
    }
    // Pops the visited object; its successors are its right child and that child's left line,
    // pushed so that the leftmost, the smallest, ends on top.
    --depth;
    for (CMObject_* node = object->indexLinks.right; node != nullptr;
         node = node->indexLinks.left) {
      path[depth++] = node;
    }
  }
}

// Frees every record of a subtree; the recursion is as deep as the tree is high.
void FreeTree(CMContainer container, CMObject_* object) {
  // Children are read before their parent is freed, so no link is taken from freed memory.
  if (object == nullptr) return;
  FreeTree(container, object->indexLinks.left);
  FreeTree(container, object->indexLinks.right);
  Free(container, object);
}

// ---- Indexes of long lists by ID ----

// Lists shorter than this are walked.
constexpr CMCount kIndexFrom = 8;

// Clears valid, so the next FindCell rebuilds the index when the list is long enough, or walks it
// otherwise.
template <typename Cell>
void DropIndex(IDIndex<Cell>& index) {
  index = {nullptr, 0, 0};
}

// Enters a cell in a valid index. A cell that comes after every other of its ID in list order
// leaves the one found as it is; one that may come before another of its ID makes the index go
// (to be made again by the next search).
template <typename Cell>
void EnterCell(IDIndex<Cell>& index, Cell* cell, bool afterTheOthers) {
  // A present record other than the cell means an earlier cell holds this ID; the cell stays out
  // of the tree with its links cleared. When it comes after the others, the indexed cell is still
  // the first in list order, which a list walk would also find, so the index stays, marked
  // repeated; otherwise the tree would answer a later cell than the walk, so it goes.
  Cell* present = EnterInTree(index.root, cell);
  if (present == nullptr || present == cell) return;
  cmTreeLinks(cell) = {nullptr, nullptr, 0};
  if (afterTheOthers) {
    index.repeated = 1;
  } else {
    DropIndex(index);
  }
}

// A cell newly on an indexed list (or given a new ID where it stands) enters the index.
template <typename Cell>
void IndexCell(IDIndex<Cell>& index, Cell* cell) {
  // A cell with no next is at the tail, after every other of its ID; one inserted before another
  // cell may come first, so it counts as not after.
  if (index.valid) EnterCell(index, cell, cmNext(cell) == nullptr);
}

// The index of a list, every cell of it entered in list order.
template <typename Cell>
void BuildIndex(IDIndex<Cell>& index, const ListHdr& list) {
  // valid 1, repeated 0; each cell is entered as coming after the others, so for a repeated ID the
  // first in list order is the one kept, matching the list walk below.
  index = {nullptr, 1, 0};
  for (auto* cell = static_cast<Cell*>(list.head); cell != nullptr;
       cell = static_cast<Cell*>(cmNext(cell))) {
    EnterCell(index, cell, true);
  }
}

template <typename Cell>
Cell* FindCell(const ListHdr& list, IDIndex<Cell>& index, CMObjectID id) {
  // The index is built lazily and only for lists of at least kIndexFrom cells: a list of 7 is
  // walked, one of 8 is indexed on its first search. An index dropped on a short list is not
  // remade.
  if (!index.valid && list.count >= kIndexFrom) BuildIndex(index, list);
  if (!index.valid) {
    for (auto* cell = static_cast<Cell*>(list.head); cell != nullptr;
         cell = static_cast<Cell*>(cmNext(cell))) {
      // The first cell of the ID in list order, the same one the index returns.
      if (KeyOf(cell) == id) return cell;
    }
    return nullptr;
  }
  return FindInTree(index.root, id);
}

// A cell leaving its list (or changing its ID) leaves the index. When another cell of its ID may
// be the one to find now, the index goes (made afresh by the next search).
template <typename Cell>
void UnindexCell(IDIndex<Cell>& index, Cell* cell) {
  // Only the cell the tree holds for its ID is in the tree; a duplicate left out, or an index not
  // valid, needs nothing. repeated tells only that some ID is repeated, not which, so any other
  // cell of this ID could now be the answer and the whole index goes rather than naming the wrong
  // one.
  if (!index.valid || FindInTree(index.root, KeyOf(cell)) != cell) return;
  if (index.repeated) {
    DropIndex(index);
    return;
  }
  RemoveFromTree(index.root, KeyOf(cell));
}

// Appending puts the property at the tail, so IndexCell keeps a valid index instead of dropping
// it.
void ListProperty(CMObject_* object, PropertyEntry* property) {
  cmAppendListCell(&object->properties, property);
  IndexCell(object->propertyIndex, property);
}

// Frees each segment after reading its next link, then empties the list so the header holds no
// pointer into freed segments.
void FreeSegments(CMContainer container, ValueHeader* value) {
  auto* segment = static_cast<ValueSegment*>(value->segments.head);
  while (segment != nullptr) {
    auto* next = static_cast<ValueSegment*>(cmNext(segment));
    Free(container, segment);
    segment = next;
  }
  cmInitList(&value->segments);
  value->lastFound = nullptr;
}

// Deletes a value's data and what hangs from it; the header itself is kept on the container's
// deleted-values list when ref nums are kept (and freeNow is clear), else freed.
void DeleteValueContents(CMContainer container, ValueHeader* value, bool freeNow) {
  // Global names bound to a segment are unbound before the segments are freed, so no name entry
  // keeps pointing at a freed segment.
  for (auto* segment = static_cast<ValueSegment*>(value->segments.head); segment != nullptr;
       segment = static_cast<ValueSegment*>(cmNext(segment))) {
    if ((segment->flags & kSegGlobalName) != 0 && segment->globalName != nullptr) {
      segment->globalName->segment = nullptr;  // the name is no longer bound
    }
  }
  FreeSegments(container, value);
  // A reference-typed value owns a shadow list; any other value may own a reference-list object,
  // which is taken off the value and unprotected before it is marked deleted, unless it already
  // is.
  if (value->typeID == kCMReferenceDataType) {
    cmFreeRefShadowList(container, value);
  } else if (value->refListObject != nullptr) {
    CMObject_* list = value->refListObject;
    value->refListObject = nullptr;
    list->flags &= static_cast<std::uint16_t>(~kObjProtected);
    if ((list->flags & kObjDeleted) == 0) cmMarkObjectDeleted(container, list);
  }
  // A kept header stays allocated with kValDeleted set, so cmValidateCMValue refuses it while
  // checking; property is cleared because the property may be freed right after
  // (cmMarkValueDeleted). Kept headers are freed by cmFreeTOC.
  if (!freeNow && cmKeepDeletedRefNums(container->index)) {
    value->flags |= kValDeleted;
    value->property = nullptr;
    cmAppendListCell(&container->deletedValues, value);
  } else {
    Free(container, value);
  }
}

// Every value goes through DeleteValueContents, so headers may be kept for their ref nums; the
// type index is dropped since its cells have left the list.
void DeletePropertyContents(CMContainer container, PropertyEntry* property) {
  auto* value = static_cast<ValueHeader*>(property->values.head);
  while (value != nullptr) {
    auto* next = static_cast<ValueHeader*>(cmNext(value));
    DeleteValueContents(container, value, false);
    value = next;
  }
  cmInitList(&property->values);
  DropIndex(property->typeIndex);
}

// Has the shape of a cmObjectAction with the container passed as refCon, as cmMarkObjectDeleted
// does; it runs while the object is still in the index.
void DeleteObjectContents(CMObject_* object, CMRefCon refCon) {
  auto* container = static_cast<CMContainer>(refCon);
  auto* property = static_cast<PropertyEntry*>(object->properties.head);
  while (property != nullptr) {
    auto* next = static_cast<PropertyEntry*>(cmNext(property));
    DeletePropertyContents(container, property);
    Free(container, property);
    property = next;
  }
  cmInitList(&object->properties);
  DropIndex(object->propertyIndex);
}

// Unlike DeleteValueContents, frees each header outright and does not unbind global names or keep
// ref nums. Dynamic layers hanging from dynValue are freed only when cmIsDynamicLayer does not
// report the value itself as a layer.
void FreePropertyValues(CMContainer container, PropertyEntry* property) {
  auto* value = static_cast<ValueHeader*>(property->values.head);
  while (value != nullptr) {
    auto* next = static_cast<ValueHeader*>(cmNext(value));
    if (value->dynValue != nullptr && !cmIsDynamicLayer(value)) {
      cmFreeDynamicValueLayers(container, value);
    }
    if (value->dynExtension != nullptr) {
      Free(container, value->dynExtension);
      value->dynExtension = nullptr;
    }
    FreeSegments(container, value);
    if (value->typeID == kCMReferenceDataType) cmFreeRefShadowList(container, value);
    Free(container, value);
    value = next;
  }
  cmInitList(&property->values);
  DropIndex(property->typeIndex);
}

PropertyEntry* FindProperty(CMObject_* object, CMObjectID propertyID) {
  return FindCell(object->properties, object->propertyIndex, propertyID);
}

// Changes an existing object's kind, keeping its list links consistent.
void ChangeKind(TOCIndex* index, CMObject_* object, std::uint16_t kindFlags) {
  // cmUnlinkObject picks the kind list from the flags, so the object leaves under its old kind
  // before the flags change and rejoins under the new one; it rejoins at the tail of the master
  // list.
  const bool linked = (object->flags & kObjLinked) != 0;
  if (linked) cmUnlinkObject(index, object);
  object->flags = static_cast<std::uint16_t>(
      (object->flags & ~(kObjObject | kObjProperty | kObjType | kObjUndefined)) | kindFlags);
  if (linked) cmLinkObject(index, object, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The index
// ---------------------------------------------------------------------------------------------

TOCIndex* cmCreateTOC(CMContainer container) {
  // The creator is the first user; kept deleted ref nums are the default until
  // cmChangeRefNumHandling changes it.
  auto* index = Alloc<TOCIndex>(container);
  if (index == nullptr) return nullptr;
  index->container = container;
  index->useCount = 1;
  index->keepDeletedRefNums = 1;
  return index;
}

// Each call adds a user that needs its own cmDestroyTOC; later records are allocated through the
// newly given container.
void cmUseTOC(TOCIndex* index, CMContainer container) {
  ++index->useCount;
  index->container = container;
}

// An existing object is returned as it stands with *existed set; flags are applied only to a new
// one. A new object bumps changes so a running ForEach finds its place again and can visit it.
// Null means allocation failed.
CMObject_* cmCreateObject(TOCIndex* index, CMObjectID objectID, std::uint16_t flags,
                          CMBoolean* existed) {
  *existed = 0;
  CMObject_* present = FindInTree(index->root, objectID);
  if (present != nullptr) {
    *existed = 1;
    return present;
  }
  auto* object = Alloc<CMObject_>(index->container);
  if (object == nullptr) return nullptr;
  object->objectID = objectID;
  cmInitList(&object->properties);
  cmInitList(&object->spareList);
  object->container = index->container;
  object->flags = flags;
  EnterInTree(index->root, object);
  ++index->changes;
  return object;
}

// A null index finds nothing.
CMObject_* cmFindObject(TOCIndex* index, CMObjectID objectID) {
  return index == nullptr ? nullptr : FindInTree(index->root, objectID);
}

namespace {

// Takes an object out of the index after its action (which sees it still there); none when the
// ID names no object.
CMObject_* TakeObject(TOCIndex* index, CMObjectID objectID, CMRefCon refCon,
                      cmObjectAction action) {
  // The action runs before removal, and changes is bumped after, so a walk in progress skips the
  // removed object.
  CMObject_* object = FindInTree(index->root, objectID);
  if (object == nullptr) return nullptr;
  if (action != nullptr) action(object, refCon);
  RemoveFromTree(index->root, objectID);
  ++index->changes;
  return object;
}

}  // namespace

// Frees the record outright, with no kept ref num.
void cmUncreateObject(TOCIndex* index, CMObjectID objectID, CMRefCon refCon,
                      cmObjectAction action) {
  CMObject_* object = TakeObject(index, objectID, refCon, action);
  if (object != nullptr) Free(index->container, object);
}

// With ref nums kept, the record leaves the index but stays allocated, flagged deleted, on
// deletedChain linked through masterNext; the object must already be off the master list since
// those links are reused, as cmMarkObjectDeleted ensures by unlinking first.
void cmDelete1Object(TOCIndex* index, CMObjectID objectID, CMRefCon refCon, cmObjectAction action) {
  if (!index->keepDeletedRefNums) {
    cmUncreateObject(index, objectID, refCon, action);
    return;
  }
  CMObject_* object = TakeObject(index, objectID, refCon, action);
  if (object == nullptr) return;
  object->flags |= kObjDeleted;
  object->masterNext = index->deletedChain;
  object->masterPrev = nullptr;
  index->deletedChain = object;
}

// Always returns 0; objects added or deleted by the action are handled by ForEach.
int cmForEachObject(TOCIndex* index, CMObjectID startID, CMObjectID endID, CMRefCon refCon,
                    cmObjectAction action) {
  ForEach(index, startID, endID, [&](CMObject_* object) { action(object, refCon); });
  return 0;
}

// The caller's pointer is cleared even when other users remain; only the last user frees. With two
// users, the first call drops useCount to 1 and returns.
void cmDestroyTOC(TOCIndex** indexPtr, CMContainer container,
                  void (*action)(CMObject_* object, CMContainer container)) {
  TOCIndex* index = *indexPtr;
  *indexPtr = nullptr;
  if (index == nullptr) return;
  if (index->useCount > 1) {
    --index->useCount;
    return;
  }
  // Objects first (their actions may look at other objects), then records.
  if (action != nullptr) {
    // 0 to 0xFFFFFFFF covers every ID.
    ForEach(index, 0, 0xFFFFFFFF, [&](CMObject_* object) { action(object, container); });
  }
  // Deleted objects are out of the tree, so their chain is freed separately after the tree.
  FreeTree(index->container, index->root);
  index->root = nullptr;
  CMObject_* deleted = index->deletedChain;
  while (deleted != nullptr) {
    CMObject_* next = deleted->masterNext;
    Free(index->container, deleted);
    deleted = next;
  }
  Free(index->container, index);
}

// Linking twice does nothing. With after null the object goes to the master tail; otherwise after
// must be on the master list and the object goes right behind it.
void cmLinkObject(TOCIndex* index, CMObject_* object, CMObject_* after) {
  if ((object->flags & kObjLinked) != 0) return;
  // Master list.
  if (after == nullptr) {
    object->masterPrev = index->masterTail;
    object->masterNext = nullptr;
    if (index->masterTail != nullptr) {
      index->masterTail->masterNext = object;
    } else {
      index->masterHead = object;
    }
    index->masterTail = object;
  } else {
    object->masterPrev = after;
    object->masterNext = after->masterNext;
    if (after->masterNext != nullptr) {
      after->masterNext->masterPrev = object;
    } else {
      index->masterTail = object;
    }
    after->masterNext = object;
  }
  // Property or type list.
  CMObject_** head = nullptr;
  CMObject_** tail = nullptr;
  // The property flag is tested before the type flag, here and in cmUnlinkObject, so an object
  // with both is on the property list only.
  if ((object->flags & kObjProperty) != 0) {
    head = &index->propertyHead;
    tail = &index->propertyTail;
  } else if ((object->flags & kObjType) != 0) {
    head = &index->typeHead;
    tail = &index->typeTail;
  }
  if (head != nullptr) {
    // "after" is a place in the master list; in the kind list it counts only when of that kind.
    const bool sameKind = after != nullptr && (after->flags & kObjLinked) != 0 &&
                          (after->flags & object->flags & (kObjProperty | kObjType)) != 0;
    // Example: linking a type after a plain object puts the type at the tail of the type list,
    // while in the master list it still follows that object.
    if (!sameKind) {
      object->kindPrev = *tail;
      object->kindNext = nullptr;
      if (*tail != nullptr) {
        (*tail)->kindNext = object;
      } else {
        *head = object;
      }
      *tail = object;
    } else {
      object->kindPrev = after;
      object->kindNext = after->kindNext;
      if (after->kindNext != nullptr) {
        after->kindNext->kindPrev = object;
      } else {
        *tail = object;
      }
      after->kindNext = object;
    }
  }
  // The flag records membership, which makes both linking and unlinking safe to repeat.
  object->flags |= kObjLinked;
}

void cmUnlinkObject(TOCIndex* index, CMObject_* object) {
  // The kind list is chosen from the current flags, so they must still be those the object was
  // linked with; ChangeKind keeps to this.
  if ((object->flags & kObjLinked) == 0) return;
  if (object->masterPrev != nullptr) {
    object->masterPrev->masterNext = object->masterNext;
  } else {
    index->masterHead = object->masterNext;
  }
  if (object->masterNext != nullptr) {
    object->masterNext->masterPrev = object->masterPrev;
  } else {
    index->masterTail = object->masterPrev;
  }
  // Cleared links let cmDelete1Object reuse masterNext and let a later link start clean.
  object->masterNext = object->masterPrev = nullptr;
  CMObject_** head = nullptr;
  CMObject_** tail = nullptr;
  if ((object->flags & kObjProperty) != 0) {
    head = &index->propertyHead;
    tail = &index->propertyTail;
  } else if ((object->flags & kObjType) != 0) {
    head = &index->typeHead;
    tail = &index->typeTail;
  }
  if (head != nullptr) {
    if (object->kindPrev != nullptr) {
      object->kindPrev->kindNext = object->kindNext;
    } else {
      *head = object->kindNext;
    }
    if (object->kindNext != nullptr) {
      object->kindNext->kindPrev = object->kindPrev;
    } else {
      *tail = object->kindPrev;
    }
  }
  object->kindNext = object->kindPrev = nullptr;
  object->flags &= static_cast<std::uint16_t>(~kObjLinked);
}

// Any kind other than object or property gets the type list.
CMObject_* cmGetMasterListHead(TOCIndex* index, int kind) {
  if (kind == kObjObject) return index->masterHead;
  if (kind == kObjProperty) return index->propertyHead;
  return index->typeHead;
}

void cmChangeRefNumHandling(TOCIndex* index, CMBoolean keep) { index->keepDeletedRefNums = keep; }

// A null index counts as not keeping ref nums.
CMBoolean cmKeepDeletedRefNums(TOCIndex* index) {
  return index != nullptr && index->keepDeletedRefNums;
}

// ---------------------------------------------------------------------------------------------
// Value bytes
// ---------------------------------------------------------------------------------------------

void cmSetImmediateBytes(ValueBytes* bytes, const void* data, CMSize32 length) {
  // At most 4 bytes are copied and the rest stay zero: a length of 6 stores 4 bytes with length 4.
  // Null data leaves zero bytes with the capped length.
  std::memset(bytes, 0, sizeof(ValueBytes));
  if (length > 4) length = 4;
  if (length > 0 && data != nullptr) std::memcpy(bytes->immediate, data, length);
  bytes->length = length;
}

// Fills bytes according to kind, zeroing all first. Offset: datum is the offset and length is
// kept. Global name: datum carries a pointer to a NUL-terminated name, registered in the
// container's name table; length counts the terminator, so "ab" gives 3. Immediate kinds: see
// below. Any other kind returns 0 with bytes all zero.
CMBoolean cmSetValueBytes(CMContainer container, ValueBytes* bytes, int kind, std::uint64_t datum,
                          CMSize length) {
  std::memset(bytes, 0, sizeof(ValueBytes));
  switch (kind) {
    case kCMValueBytesOffset:
      bytes->offset = datum;
      bytes->length = length;
      return 1;
    case kCMValueBytesGlobalName: {
      const char* name = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(datum));
      CMBoolean duplicate = 0;
      GlobalNameEntry* entry = cmCreateGlobalName(container->names, name, &duplicate);
      // Error 29 when the name entry cannot be made, 27 when the name is already defined; both
      // return 0 with bytes left zero.
      if (entry == nullptr) {
        cmError(container, 29, {name, CMReturnContainerName(container)});
        return 0;
      }
      if (duplicate) {
        cmError(container, 27, {name, CMReturnContainerName(container)});
        return 0;
      }
      bytes->globalName = entry;
      bytes->length = std::strlen(name) + 1;
      return 1;
    }
    default:
      break;
  }
  // Plain immediate takes its width from length, capped at 4; the fixed kinds ignore length.
  // Example: datum 0x0A0B0C0D as kCMValueBytesImmediate2 stores 0D 0C with length 2.
  CMSize32 width = 0;
  if (kind == kCMValueBytesImmediate) {
    width = length > 4 ? 4 : static_cast<CMSize32>(length);
  } else if (kind == kCMValueBytesImmediate4) {
    width = 4;
  } else if (kind == kCMValueBytesImmediate2) {
    width = 2;
  } else if (kind == kCMValueBytesImmediate1) {
    width = 1;
  } else {
    return 0;
  }
  // Immediate data is the datum's low bytes, least significant first; the rest stays zero.
  for (CMSize32 i = 0; i < width; ++i)
    bytes->immediate[i] = static_cast<unsigned char>(datum >> (8 * i));
  bytes->length = width;
  return 1;
}

CMBoolean cmSetImmValueBytes(CMContainer container, ValueBytes* bytes, int kind,
                             std::uint32_t datum, CMSize32 length) {
  // The 32-bit datum is widened and handled like any other.
  return cmSetValueBytes(container, bytes, kind, datum, length);
}

// ---------------------------------------------------------------------------------------------
// Defining
// ---------------------------------------------------------------------------------------------

CMObject_* cmDefineObject(CMContainer container, CMObjectID objectID, CMObjectID propertyID,
                          CMObjectID typeID, const ValueBytes* bytes, CMGeneration generation,
                          std::uint16_t valueFlags, std::uint16_t objectFlags,
                          ValueHeader** valueOut) {
  // A plain value definition, with no TOC position or entry length.
  return cmIntDefineObject(container, objectID, propertyID, typeID, bytes, generation, valueFlags,
                           objectFlags, kCMDefineValue, 0, 0, valueOut);
}

// Defines one entry: finds or makes the object, then either records it as a stub or adds the entry
// to the property's value of typeID. Returns null on any error, which is reported through cmError;
// valueOut, when given, gets the value used.
CMObject_* cmIntDefineObject(CMContainer container, CMObjectID objectID, CMObjectID propertyID,
                             CMObjectID typeID, const ValueBytes* bytes, CMGeneration generation,
                             std::uint16_t valueFlags, std::uint16_t objectFlags, int mode,
                             CMSize tocPosition, CMSize entryLength, ValueHeader** valueOut) {
  if (valueOut != nullptr) *valueOut = nullptr;
  // ID 0 is refused with error 107 before anything is created.
  if (objectID == 0) {
    cmError(container, 107, {CMReturnContainerName(container)});
    return nullptr;
  }
  TOCIndex* index = container->index;
  CMBoolean existed = 0;
  // objectFlags apply only when the object is new; an existing one keeps its flags until the steps
  // below.
  CMObject_* object = cmCreateObject(index, objectID, objectFlags, &existed);
  if (object == nullptr) {
    cmError(container, 15, {CMReturnContainerName(container)});
    return nullptr;
  }

  // A placeholder for an ID met as a new object, property, type or reference-list ID.
  if ((objectFlags & kObjUndefined) != 0) {
    // A new placeholder, or one met again while still undefined, needs nothing more.
    if (!existed || (object->flags & kObjUndefined) != 0) return object;
    const std::uint16_t kinds = objectFlags & static_cast<std::uint16_t>(~kObjUndefined);
    if ((object->flags & kinds) != 0) return object;
    // An ID already a property or type cannot become another kind: error 16. A plain object takes
    // the asked kind, for example an ID first defined as an object and then met as a type ID.
    if ((object->flags & (kObjProperty | kObjType)) != 0) {
      cmError(container, 16, {cmUDec(objectID).text, CMReturnContainerName(container)});
      return nullptr;
    }
    ChangeKind(index, object, kinds);
    return object;
  }

  // A real definition ends the placeholder state; an existing record left with no kind takes the
  // kinds asked for.
  object->flags &= static_cast<std::uint16_t>(~kObjUndefined);
  if (existed && (object->flags & (kObjObject | kObjProperty | kObjType)) == 0) {
    ChangeKind(index, object, objectFlags & (kObjObject | kObjProperty | kObjType));
  }

  // A stub records where the object's entries lie in the TOC instead of loading them: position,
  // generation, property and type of its first entry, and the summed length. Entries of 20 and 24
  // bytes give a stubLength of 44 at the first entry's position.
  if (mode == kCMDefineStub) {
    if (!existed) object->stubLength = 0;
    object->flags |= kObjStub;
    if (object->stubLength == 0) {
      object->stubPosition = tocPosition;
      object->stubGeneration = generation;
      object->stubPropertyID = propertyID;
      object->stubTypeID = typeID;
    }
    object->stubLength += entryLength;
  } else {
    // A new property is not listed until the entry succeeds, so on failure it is freed without
    // unlisting.
    PropertyEntry* property = FindProperty(object, propertyID);
    const bool newProperty = property == nullptr;
    if (newProperty) {
      property = Alloc<PropertyEntry>(container);
      if (property == nullptr) {
        cmError(container, 17, {CMReturnContainerName(container)});
        return nullptr;
      }
      property->object = object;
      property->propertyID = propertyID;
      cmInitList(&property->values);
    }

    ValueHeader* value = nullptr;
    bool newValue = false;
    bool failed = false;
    auto* last = static_cast<ValueHeader*>(property->values.tail);
    ValueHeader* existing = nullptr;
    // A value whose last entry said more follows, and not yet complete, takes this entry as its
    // continuation; a different type is error 18.
    if (last != nullptr && (last->flags & kValContinued) != 0 &&
        (last->flags & kValComplete) == 0) {
      if (last->typeID != typeID) {
        cmError(container, 18, {CMReturnContainerName(container)});
        failed = true;
      } else {
        value = last;
        existing = last;
      }
    } else {
      // While defining, a second value of one type on a property is error 48; while loading, the
      // entry goes to the existing value.
      existing = cmGetPropertyType(property, typeID);
      if (existing != nullptr && container->defining) {
        cmError(container, 48,
                {cmGetGlobalTypeName(container, typeID), CMReturnContainerName(container)});
        failed = true;
      } else if (existing != nullptr) {
        value = existing;
      } else {
        value = Alloc<ValueHeader>(container);
        if (value == nullptr) {
          cmError(container, 19, {CMReturnContainerName(container)});
          failed = true;
        } else {
          newValue = true;
          value->property = property;
          cmInitList(&value->segments);
          value->typeID = typeID;
          value->container = container;
          value->generation = generation;
        }
      }
    }

    if (!failed) {
      if (existing != nullptr && (valueFlags & kSegContinued) == 0 &&
          (existing->flags & kValContinued) == 0) {
        cmSetTOCValueHdrFlags(value, valueFlags);
      } else if (bytes != nullptr) {
        if (cmAppendValue(value, bytes, valueFlags) == nullptr) failed = true;
      } else {
        cmSetTOCValueHdrFlags(value, valueFlags);
      }
    }

    // Only what this call made is freed; an existing value is still handed back through valueOut
    // while the call returns null.
    if (failed) {
      if (newValue) {
        FreeSegments(container, value);
        Free(container, value);
      }
      if (newProperty) Free(container, property);
      if (valueOut != nullptr && !newValue) *valueOut = value;
      return nullptr;
    }
    // The value is listed before the property, and both only after success; the object now holds
    // loaded values, so it is no longer a stub.
    if (newValue) cmListValue(property, value, nullptr);
    if (newProperty) ListProperty(object, property);
    object->flags &= static_cast<std::uint16_t>(~kObjStub);
    if (valueOut != nullptr) *valueOut = value;
  }

  // While defining, the object joins the master list at the tail unless the value is
  // reference-typed; an already linked object is left where it is.
  if (container->defining && typeID != kCMReferenceDataType) cmLinkObject(index, object, nullptr);
  return object;
}

// Builds a segment from bytes, or returns null with error 19. An immediate segment has offset 0, a
// length of at most 4, and zero bytes past its length: length 2 clears bytes 2 and 3.
ValueSegment* cmCreateValueSegment(ValueHeader* value, const ValueBytes* bytes,
                                   std::uint16_t segmentFlags) {
  CMContainer container = value->container;
  auto* segment = Alloc<ValueSegment>(container);
  if (segment == nullptr) {
    cmError(container, 19, {CMReturnContainerName(container)});
    return nullptr;
  }
  segment->value = value;
  segment->container = container;
  segment->flags = segmentFlags;
  segment->offset = bytes->offset;
  std::memcpy(segment->immediate, bytes->immediate, sizeof segment->immediate);
  segment->length = bytes->length;
  segment->globalName = bytes->globalName;
  if ((segmentFlags & kSegImmediate) != 0) {
    segment->offset = 0;
    if (segment->length > 4) segment->length = 4;
    // Unused immediate bytes are zero, so that what is written is defined.
    for (CMSize i = segment->length; i < 4; ++i) segment->immediate[i] = 0;
  }
  return segment;
}

// offset + length is never computed, so it cannot overflow: with limit 100, offset 90 and length
// 20, 90 > 80 gives error 20. A zero length always passes.
CMBoolean cmSegmentWithinFile(CMContainer container, CMSize offset, CMSize length) {
  const CMSize limit = container->sizeLimit;
  if (length == 0 || (length <= limit && offset <= limit - length)) return 1;
  cmError(container, 20,
          {cmUDec(offset).text, cmUDec(length).text, CMReturnContainerName(container)});
  return 0;
}

// Charges count bytes to builtFromFile, refusing when the total would pass the larger of sizeLimit
// and physicalEnd. With limit 1000, built 900 and count 200, 200 > 100 is refused and nothing is
// charged.
CMBoolean cmChargeFileBytes(CMContainer container, CMSize count) {
  // A container being written holds what it wrote as well as what it was opened with.
  const CMSize limit =
      container->sizeLimit > container->physicalEnd ? container->sizeLimit : container->physicalEnd;
  if (container->builtFromFile > limit || count > limit - container->builtFromFile) {
    cmRefusal(container, "Names and references larger than their file in container \"");
    return 0;
  }
  container->builtFromFile += count;
  return 1;
}

void cmRefundFileBytes(CMContainer container, CMSize count) {
  // The refund stops at zero: built 50 and count 80 leave 0.
  container->builtFromFile -= count < container->builtFromFile ? count : container->builtFromFile;
}

ValueSegment* cmAppendValue(ValueHeader* value, const ValueBytes* bytes,
                            std::uint16_t segmentFlags) {
  CMContainer container = value->container;
  const bool loading = !container->defining;
  // Only while loading, and only for segments that point into the file (not immediates or global
  // names), the region must lie inside sizeLimit.
  if (loading && (segmentFlags & (kSegImmediate | kSegGlobalName)) == 0 &&
      !cmSegmentWithinFile(container, bytes->offset, bytes->length)) {
    return nullptr;
  }
  // A value never holds more than the bytes of its stream: without this, a small file could
  // name one region of itself over and over and make a value of any size.
  const CMSize limit = container->sizeLimit;
  // Written as a subtraction so that size plus length cannot overflow.
  if (loading && (value->size > limit || bytes->length > limit - value->size)) {
    cmRefusal(container, "Value larger than its file in container \"");
    return nullptr;
  }
  ValueSegment* segment = cmCreateValueSegment(value, bytes, segmentFlags);
  if (segment == nullptr) return nullptr;
  cmAppendListCell(&value->segments, segment);
  // The segment starts where the value's bytes so far end: after segments of 10 and 6 bytes the
  // third starts at 16.
  segment->valueOffset = value->size;
  cmSetTOCValueHdrFlags(value, segmentFlags);
  value->size += cmGet1ValueSize(segment);
  if (loading) {
    value->loadedSize = value->size;
    const CMObjectID propertyID = value->property != nullptr ? value->property->propertyID : 0;
    // Segments of the name properties feed the global name table; when that refuses one, the
    // segment is taken back out and the size restored as before the call.
    if (propertyID == kCMTypeNameProperty || propertyID == kCMPropertyNameProperty) {
      if (!cmBuildGlobalNameTable(segment)) {
        cmUnlistSegment(value, segment);
        value->size -= cmGet1ValueSize(segment);
        value->loadedSize = value->size;
        Free(container, segment);
        return nullptr;
      }
    }
  }
  return segment;
}

// Sets a value's flags from one segment's flags. The kKept bits survive; the rest are replaced.
// Global name wins over immediate, immediate over continued, continued over dynamic. Zero flags
// mark the value complete, keeping continued when its first segment was continued. Any other
// combination is error 53 and leaves the flags unchanged.
void cmSetTOCValueHdrFlags(ValueHeader* value, std::uint16_t segmentFlags) {
  constexpr std::uint16_t kKept =
      kValComplete | kValProtected | kValEmbedded | kValDynamic | kValDynamicState | kValContinued;
  std::uint16_t add = 0;
  if ((segmentFlags & kSegGlobalName) != 0) {
    add = kValComplete | kValGlobalName;
  } else if ((segmentFlags & kSegImmediate) != 0) {
    add = (segmentFlags & kSegContinued) != 0
              ? static_cast<std::uint16_t>(kValImmediate | kValContinued)
              : static_cast<std::uint16_t>(kValComplete | kValImmediate);
  } else if ((segmentFlags & kSegContinued) != 0) {
    add = kValContinued;
  } else if ((segmentFlags & kSegDynamic) != 0) {
    add = kValDynamic;
  } else if (segmentFlags == 0) {
    auto* first = static_cast<ValueSegment*>(value->segments.head);
    add = (first != nullptr && (first->flags & kSegContinued) != 0)
              ? static_cast<std::uint16_t>(kValComplete | kValContinued)
              : kValComplete;
  } else {
    cmError(value->container, 53, {cmHex(segmentFlags, -4).text});
    return;
  }
  value->flags = static_cast<std::uint16_t>((value->flags & kKept) | add);
}

PropertyEntry* cmGetObjectProperty(CMObject_* object, CMObjectID propertyID) {
  // A stub object is loaded before its properties are searched; a failed load finds nothing.
  if ((object->flags & kObjStub) != 0 && cmLoadUpStubObject(object) == nullptr) return nullptr;
  return FindProperty(object, propertyID);
}

ValueHeader* cmGetPropertyType(PropertyEntry* property, CMObjectID typeID) {
  return FindCell(property->values, property->typeIndex, typeID);
}

// Leaves the index first, then the list, the reverse of ListProperty.
void cmUnlistProperty(CMObject_* object, PropertyEntry* property) {
  UnindexCell(object->propertyIndex, property);
  cmDeleteListCell(&object->properties, property);
}

// Inserting before another value makes IndexCell drop a valid index; appending keeps it.
void cmListValue(PropertyEntry* property, ValueHeader* value, ValueHeader* before) {
  if (before != nullptr) {
    cmInsertBeforeListCell(&property->values, value, before);
  } else {
    cmAppendListCell(&property->values, value);
  }
  IndexCell(property->typeIndex, value);
}

void cmUnlistValue(PropertyEntry* property, ValueHeader* value) {
  UnindexCell(property->typeIndex, value);
  cmDeleteListCell(&property->values, value);
}

// The new value is put in before the old one leaves, so it holds the old place; if the old one was
// the tail, the new one has no next when indexed and the index stays.
void cmReplaceListedValue(PropertyEntry* property, ValueHeader* old, ValueHeader* value) {
  UnindexCell(property->typeIndex, old);
  cmInsertBeforeListCell(&property->values, value, old);
  cmDeleteListCell(&property->values, old);
  IndexCell(property->typeIndex, value);
}

// An indexed value leaves the index under its old type and returns under the new one; a value with
// no property just takes the ID.
void cmSetValueTypeID(ValueHeader* value, CMObjectID typeID) {
  PropertyEntry* property = value->property;
  if (property == nullptr) {
    value->typeID = typeID;
    return;
  }
  UnindexCell(property->typeIndex, value);
  value->typeID = typeID;
  IndexCell(property->typeIndex, value);
}

// A segment's size is its length, at most 4 for immediates.
CMSize cmGet1ValueSize(const ValueSegment* segment) { return segment->length; }

// ---------------------------------------------------------------------------------------------
// Deleting and destroying
// ---------------------------------------------------------------------------------------------

void cmMarkObjectDeleted(CMContainer container, CMObject_* object) {
  // The object leaves the master and kind lists first, since cmDelete1Object may reuse masterNext
  // for the deleted chain; its contents are deleted by DeleteObjectContents with the container as
  // refCon.
  cmUnlinkObject(container->index, object);
  cmDelete1Object(container->index, object->objectID, container, DeleteObjectContents);
}

namespace {

// A deletion changes what an update layer writes of the object (dynamic-value layers are never
// written).
void NoteRemoval(CMObject_* object, CMObjectID propertyID) {
  if (propertyID != kCMDynamicValueProperty) object->flags |= kObjLayerChanged;
}

}  // namespace

// The values are deleted, possibly kept for ref nums, before the property leaves its object's list
// and is freed.
void cmDeleteProperty(CMContainer container, PropertyEntry* property) {
  CMObject_* object = property->object;
  NoteRemoval(object, property->propertyID);
  DeletePropertyContents(container, property);
  cmUnlistProperty(object, property);
  Free(container, property);
}

// property is read first because DeleteValueContents clears it or frees the header. A property
// left with no values is removed and freed too.
void cmMarkValueDeleted(CMContainer container, ValueHeader* value, CMBoolean freeNow) {
  PropertyEntry* property = value->property;
  if (property != nullptr) {
    NoteRemoval(property->object, property->propertyID);
    cmUnlistValue(property, value);
  }
  DeleteValueContents(container, value, freeNow != 0);
  if (property != nullptr && property->values.count == 0) {
    cmUnlistProperty(property->object, property);
    Free(container, property);
  }
}

// Frees every property and value outright, dropping the list and its index at the end rather than
// unlisting each one.
void cmFreeProperties(CMObject_* object, CMContainer container) {
  PropertyEntry* dynamic = nullptr;
  auto* property = static_cast<PropertyEntry*>(object->properties.head);
  while (property != nullptr) {
    auto* next = static_cast<PropertyEntry*>(cmNext(property));
    if (property->propertyID == kCMDynamicValueProperty) {
      dynamic = property;  // its layers point into the others' values: freed last
    } else {
      FreePropertyValues(container, property);
      Free(container, property);
    }
    property = next;
  }
  if (dynamic != nullptr) {
    FreePropertyValues(container, dynamic);
    Free(container, dynamic);
  }
  cmInitList(&object->properties);
  DropIndex(object->propertyIndex);
}

void cmFreeProperty(CMObject_* object, PropertyEntry* property, CMContainer container) {
  FreePropertyValues(container, property);
  cmUnlistProperty(object, property);
  Free(container, property);
}

// The objects go first, each through cmFreeProperties, then the headers kept on deletedValues,
// which are not in any object's lists.
void cmFreeTOC(CMContainer container, TOCIndex** index) {
  cmDestroyTOC(index, container, cmFreeProperties);
  auto* value = static_cast<ValueHeader*>(container->deletedValues.head);
  while (value != nullptr) {
    auto* next = static_cast<ValueHeader*>(cmNext(value));
    FreeSegments(container, value);
    Free(container, value);
    value = next;
  }
  cmInitList(&container->deletedValues);
}

// ---------------------------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------------------------

CMBoolean cmIsLiveContainer(CMContainer container) {
  // A live container points at itself and has a session.
  return container != nullptr && container->self == container && container->session != nullptr;
}

// Refuses null objects and dead containers; when the session does not check, any other object
// passes. Otherwise a deleted object is error 41, and one of none of the masked kinds is error 60,
// naming type when kindMask has the type bit, else property.
CMBoolean cmValidateCMObjects(CMObject_* object, std::uint16_t kindMask) {
  if (object == nullptr || !cmIsLiveContainer(object->container)) return 0;
  CMContainer container = object->container;
  if (!container->session->checking) return 1;
  if ((object->flags & kObjDeleted) != 0) {
    cmError(container, 41, {CMReturnContainerName(container)});
    return 0;
  }
  if ((object->flags & kindMask) == 0) {
    cmError(container, 60,
            {(kindMask & kObjType) != 0 ? "type" : "property", CMReturnContainerName(container)});
    return 0;
  }
  return 1;
}

// As for objects: only deleted headers are refused, and only while checking (error 40).
CMBoolean cmValidateCMValue(ValueHeader* value) {
  if (value == nullptr || !cmIsLiveContainer(value->container)) return 0;
  CMContainer container = value->container;
  if (!container->session->checking) return 1;
  if ((value->flags & kValDeleted) != 0) {
    cmError(container, 40, {CMReturnContainerName(container)});
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Walking
// ---------------------------------------------------------------------------------------------

namespace {

// The caller's refCon and its four actions; a null action is skipped with the default code given
// in WalkOne.
struct WalkActions {
  CMRefCon refCon;
  cmWalkObjectAction object;
  cmWalkPropertyAction property;
  cmWalkValueAction value;
  cmWalkSegmentAction segment;
};

// Visits one object; throws cmRecoveryJump when an action gives up.
void WalkOne(CMContainer container, CMObject_* object, const WalkActions& a) {
  // Codes: object action 0 skips this object's properties. Property 0 ends this object, 1 skips
  // its values, others go on (2 by default). Value 0 ends this object, 1 ends this property, 2
  // skips its segments (3 by default). Segment 0 ends this object, 1 goes to the next property, 2
  // to the next value. Each next cell is read before its action runs. Ending an object does not
  // end the walk.
  if (a.object != nullptr && a.object(container, object, a.refCon) == 0) return;
  if (a.property == nullptr && a.value == nullptr && a.segment == nullptr) return;
  if ((object->flags & kObjStub) != 0 && cmLoadUpStubObject(object) == nullptr) return;
  auto* property = static_cast<PropertyEntry*>(object->properties.head);
  while (property != nullptr) {
    auto* nextProperty = static_cast<PropertyEntry*>(cmNext(property));
    const int p = a.property != nullptr ? a.property(container, property, a.refCon) : 2;
    if (p == 0) return;
    if (p != 1) {
      auto* value = static_cast<ValueHeader*>(property->values.head);
      while (value != nullptr) {
        auto* nextValue = static_cast<ValueHeader*>(cmNext(value));
        const int v = a.value != nullptr ? a.value(container, value, a.refCon) : 3;
        if (v == 0) return;
        if (v == 1) break;
        if (v != 2 && a.segment != nullptr) {
          bool nextProp = false;
          auto* segment = static_cast<ValueSegment*>(value->segments.head);
          while (segment != nullptr) {
            auto* nextSegment = static_cast<ValueSegment*>(cmNext(segment));
            const int s = a.segment(container, segment, a.refCon);
            if (s == 0) return;
            if (s == 1) {
              nextProp = true;
              break;
            }
            if (s == 2) break;
            segment = nextSegment;
          }
          if (nextProp) break;
        }
        value = nextValue;
      }
    }
    property = nextProperty;
  }
}

}  // namespace

// Walks the objects from startID to endID through ForEach, so actions may add or delete objects. A
// cmRecoveryJump thrown by any action ends the whole walk and returns 1; a finished walk returns
// 0.
int cmWalkThroughEntireTOC(CMContainer container, TOCIndex* index, CMObjectID startID,
                           CMObjectID endID, CMRefCon refCon, cmWalkObjectAction objectAction,
                           cmWalkPropertyAction propertyAction, cmWalkValueAction valueAction,
                           cmWalkSegmentAction segmentAction) {
  const WalkActions actions{refCon, objectAction, propertyAction, valueAction, segmentAction};
  try {
    ForEach(index, startID, endID, [&](CMObject_* object) { WalkOne(container, object, actions); });
  } catch (const cmRecoveryJump&) {
    return 1;
  }
  return 0;
}

// Walks one object with the same action codes; 1 when an action throws cmRecoveryJump, else 0.
int cmWalkObject(CMContainer container, CMObject_* object, CMRefCon refCon,
                 cmWalkObjectAction objectAction, cmWalkPropertyAction propertyAction,
                 cmWalkValueAction valueAction, cmWalkSegmentAction segmentAction) {
  const WalkActions actions{refCon, objectAction, propertyAction, valueAction, segmentAction};
  try {
    WalkOne(container, object, actions);
  } catch (const cmRecoveryJump&) {
    return 1;
  }
  return 0;
}
