// Objects and object references: making, walking, deleting, releasing and purging objects, and
// the reference lists that bind the 4-byte keys in a value's data to objects.
//
// A value's reference list is a hidden object (not on the master lists, protected) whose
// property 31 holds one value of type 32: 8-byte pairs of key and object ID. The first lookup
// reads the pairs once into a shadow list in memory; later lookups and changes work on it and
// write only the pair concerned.
#include <cstring>

#include "container/CMPrivate.h"
#include "container/cmtree.h"

namespace {

constexpr CMSize kPairSize = 8;
constexpr CMSize32 kReferenceBufferSize = 512;

const char* Name(CMContainer container) { return CMReturnContainerName(container); }

void Free(CMContainer container, void* block) { CMFree(container, block, container->session); }

std::uint32_t ExtractKey(CMContainer container, const CMReference* key) {
  std::uint32_t number = 0;
  container->handler.extractData(container->stream, key->data, 4, &number);
  return number;
}

// A key as the shadow list holds it: its 4 bytes as the caller gave them, in no byte order. The
// value and its reference data may lie in containers of either order (a layer over a target of
// the other), and a key is the same key in both.
std::uint32_t KeyBytes(const CMReference* key) {
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, key->data, 4);
  return bytes;
}

void FormatWord(CMContainer container, unsigned char* destination, std::uint32_t number) {
  container->handler.formatData(container->stream, destination, 4, &number);
}

bool SameContainers(CMContainer a, CMContainer b) {
  if (a == b) return true;
  cmError(a, 34, {Name(a), Name(b)});
  return false;
}

bool IsLiveContainer(CMContainer container) {
  return cmIsLiveContainer(container) && container->index != nullptr;
}

void ProtectData(ValueHeader* data, bool on) {
  if (on) {
    data->flags |= kValProtected;
  } else {
    data->flags &= static_cast<std::uint16_t>(~kValProtected);
  }
}

// The reference data value of a value's reference list. None without a list; none after error
// 132 when the list object lacks its data (*broken is then set).
ValueHeader* ReferenceData(ValueHeader* value, bool* broken) {
  *broken = false;
  CMObject_* list = value->refListObject;
  if (list == nullptr) return nullptr;
  PropertyEntry* property = cmGetObjectProperty(list, kCMReferenceListProperty);
  ValueHeader* data =
      property != nullptr ? cmGetPropertyType(property, kCMReferenceDataType) : nullptr;
  if (data == nullptr) {
    cmError(value->container, 132, {Name(value->container)});
    *broken = true;
  }
  return data;
}

// -------------------------------------------------------------------------------------------
// The shadow list's index by key
// -------------------------------------------------------------------------------------------

// Where key lies against a cell.
auto WhereKey(std::uint32_t key) {
  return [key](RefShadowCell* cell) { return key < cell->key ? -1 : key > cell->key ? 1 : 0; };
}

// Enters a cell unless its key has a cell already (the first pair of a key is the one found).
void IndexCell(RefShadowList* shadow, RefShadowCell* cell) {
  RefShadowCell* present = cmEnterInTree(shadow->root, cell, WhereKey(cell->key));
  if (present == nullptr || present == cell) return;
  cell->indexLinks = {nullptr, nullptr, 0};
  shadow->repeatedKeys = 1;
}

// Takes key's cell out of the index.
void UnindexKey(RefShadowList* shadow, std::uint32_t key) {
  cmRemoveFromTree(shadow->root, WhereKey(key));
}

// Appends a pair's cell at the end of the list and enters it.
void AppendPair(RefShadowList* shadow, RefShadowCell* cell, std::uint32_t key, CMObjectID id) {
  cell->key = key;
  cell->objectID = id;
  cell->offset = static_cast<CMSize>(shadow->cells.count) * kPairSize;
  cmAppendListCell(&shadow->cells, cell);
  IndexCell(shadow, cell);
}

// Takes a pair's cell off the list and the index; the pairs after it move up by one.
void RemovePair(RefShadowList* shadow, RefShadowCell* cell) {
  const bool found = cmFindInTree(shadow->root, WhereKey(cell->key)) == cell;
  if (found) UnindexKey(shadow, cell->key);
  for (auto* after = static_cast<RefShadowCell*>(cmNext(cell)); after != nullptr;
       after = static_cast<RefShadowCell*>(cmNext(after))) {
    after->offset -= kPairSize;
    // The next pair of the same key becomes the one found.
    if (found && shadow->repeatedKeys && after->key == cell->key) IndexCell(shadow, after);
  }
  cmDeleteListCell(&shadow->cells, cell);
}

// Builds a reference data value's shadow list from its data; false after error 131 or 134, or
// after its pairs are refused as more than the file holds (which marks the list refused for
// good), with no shadow list left.
bool BuildShadowList(ValueHeader* data) {
  CMContainer container = data->container;
  auto* shadow =
      static_cast<RefShadowList*>(CMMalloc(container, sizeof(RefShadowList), container->session));
  if (shadow == nullptr) {
    cmError(container, 134, {Name(container)});
    return false;
  }
  std::memset(shadow, 0, sizeof(RefShadowList));
  cmInitList(&shadow->cells);
  data->shadowList = shadow;
  data->refCursorCell = nullptr;
  const CMSize pairs = data->size / kPairSize;
  if (pairs == 0) return true;
  if (pairs > 0x7FFFFFFF) {
    cmError(container, 134, {Name(container)});
    cmDeleteRefDataShadowList(data);
    return false;
  }
  // Lists that each name the same region of the file would otherwise build its cells again and
  // again, many times the file's size in all.
  if (!cmChargeFileBytes(container, pairs * kPairSize)) {
    data->refListRefused = 1;
    cmDeleteRefDataShadowList(data);
    return false;
  }
  shadow->chargedTo = container;
  shadow->charged = pairs * kPairSize;
  IOBuffer* io = cmUseIOBuffer(container, kReferenceBufferSize);
  if (io == nullptr) {
    cmDeleteRefDataShadowList(data);
    return false;
  }
  cmNewBufferedInputData(io, data, pairs * kPairSize);
  CMErrorNbr failure = 0;
  try {
    for (CMSize i = 0; i < pairs; ++i) {
      CMReference raw{};
      for (unsigned char& byte : raw.data)
        byte = static_cast<unsigned char>(cmReadBufferedData(io, 1));
      const std::uint32_t key = KeyBytes(&raw);
      const auto id = static_cast<CMObjectID>(cmReadBufferedData(io, 4));
      auto* cell = static_cast<RefShadowCell*>(
          CMMalloc(container, sizeof(RefShadowCell), container->session));
      if (cell == nullptr) {
        failure = 134;
        break;
      }
      AppendPair(shadow, cell, key, id);
    }
  } catch (const cmRecoveryJump&) {
    failure = 131;
  }
  cmReleaseIOBuffer(io);
  if (failure != 0) {
    cmError(container, failure, {Name(container)});
    cmDeleteRefDataShadowList(data);
    return false;
  }
  return true;
}

struct Lookup {
  bool ok;              // false after an error
  RefShadowCell* cell;  // the pair's cell, none when not found
  CMSize offset;        // the pair's byte offset, or just past the last pair
};

Lookup LookUpKey(ValueHeader* data, std::uint32_t key) {
  if (data->refListRefused) return {false, nullptr, 0};
  if (data->shadowList == nullptr && !BuildShadowList(data)) return {false, nullptr, 0};
  const RefShadowList* shadow = data->shadowList;
  const CMSize end = static_cast<CMSize>(shadow->cells.count) * kPairSize;
  RefShadowCell* cell = cmFindInTree(shadow->root, WhereKey(key));
  if (cell == nullptr) return {true, nullptr, end};
  return {true, cell, cell->offset};
}

// Makes a value's reference list: the hidden object and its empty, protected reference data.
ValueHeader* MakeReferenceList(ValueHeader* value) {
  CMContainer container = value->container;
  const CMObjectID id = container->nextUserObjectID;
  if (cmFindObject(container->index, id) != nullptr) {
    cmError(container, 16, {cmUDec(id).text, Name(container)});
    return nullptr;
  }
  ValueHeader* data = nullptr;
  CMObject_* list =
      cmDefineObject(container, id, kCMReferenceListProperty, kCMReferenceDataType, nullptr,
                     container->generation, 0, kObjProtected | kObjObject, &data);
  if (list == nullptr || data == nullptr) return nullptr;
  cmUnlinkObject(container->index, list);
  list->useCount = 1;
  container->nextUserObjectID = id == 0xFFFFFFFF ? 0 : id + 1;
  ProtectData(data, true);
  value->refListObject = list;
  return data;
}

// Removes a value's reference list once its last pair is gone.
void DropReferenceList(ValueHeader* value, ValueHeader* data) {
  CMContainer container = value->container;
  cmDeleteRefDataShadowList(data);
  CMObject_* list = value->refListObject;
  value->refListObject = nullptr;
  list->flags &= static_cast<std::uint16_t>(~kObjProtected);
  cmMarkObjectDeleted(container, list);
}

bool CheckObjectChange(CMObject_* object, const char* what) {
  CMContainer container = object->container;
  if (cmIsWriting(container)) return true;
  cmError(container, 82, {what, Name(container)});
  return false;
}

}  // namespace

CMObject_* cmLoadedObject(CMObject_* object) {
  if ((object->flags & kObjStub) == 0) return object;
  return cmLoadUpStubObject(object);
}

void cmDeleteRefDataShadowList(ValueHeader* value) { cmFreeRefShadowList(value->container, value); }

void cmFreeRefShadowList(CMContainer container, ValueHeader* value) {
  value->refCursorCell = nullptr;
  RefShadowList* shadow = value->shadowList;
  if (shadow == nullptr) return;
  // Counted against the container that built it; when that one is gone, so is its count.
  if (shadow->chargedTo == container) cmRefundFileBytes(container, shadow->charged);
  cmFreeAllListCells(container, &shadow->cells, container->session);
  Free(container, shadow);
  value->shadowList = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------------------------

CMObject CMNewObject(CMContainer container) {
  if (!IsLiveContainer(container)) return nullptr;
  if (!cmIsWriting(container)) {
    cmError(container, 61, {Name(container)});
    return nullptr;
  }
  const CMObjectID id = container->nextUserObjectID;
  if (id != 0 && cmFindObject(container->index, id) != nullptr) {
    cmError(container, 16, {cmUDec(id).text, Name(container)});
    return nullptr;
  }
  CMObject_* object =
      cmDefineObject(container, id, 0, 0, nullptr, 0, 0, kObjUndefined | kObjObject, nullptr);
  if (object == nullptr) return nullptr;
  object->useCount = 1;
  container->nextUserObjectID = id == 0xFFFFFFFF ? 0 : id + 1;
  return object;
}

CMObject CMGetNextObject(CMContainer container, CMObject currObject) {
  if (!IsLiveContainer(container)) return nullptr;
  CMObject_* next = nullptr;
  if (currObject == nullptr) {
    next = cmGetMasterListHead(container->index, kObjObject);
  } else {
    if (!cmValidateCMObjects(currObject, 0xFFFF)) return nullptr;
    if (currObject->container != container) {
      cmError(container, 42, {"object", Name(currObject->container), Name(container)});
      return nullptr;
    }
    next = currObject->masterNext;
  }
  if (next != nullptr) ++next->useCount;
  return next;
}

CMObject CMGetObjectWithID(CMContainer container, CMObjectID objectID) {
  if (!IsLiveContainer(container)) return nullptr;
  CMObject_* object = cmFindObject(container->index, objectID);
  if (object == nullptr) return nullptr;
  ++object->useCount;
  return object;
}

CMProperty CMGetNextObjectProperty(CMObject object, CMProperty currProperty) {
  if (!cmValidateCMObjects(object, 0xFFFF)) return nullptr;
  CMContainer container = object->container;
  if (currProperty == nullptr) {
    if (cmLoadedObject(object) == nullptr) return nullptr;
    auto* first = static_cast<PropertyEntry*>(object->properties.head);
    if (first == nullptr) return nullptr;
    return cmFindObject(container->index, first->propertyID);
  }
  if (!cmValidateCMObjects(currProperty, kObjProperty) ||
      !SameContainers(container, currProperty->container)) {
    return nullptr;
  }
  PropertyEntry* entry = cmGetObjectProperty(object, currProperty->objectID);
  if (entry == nullptr) return nullptr;
  auto* next = static_cast<PropertyEntry*>(cmNext(entry));
  if (next == nullptr) return nullptr;
  CMObject_* result = cmFindObject(container->index, next->propertyID);
  if (result != nullptr) ++result->useCount;
  return result;
}

CMObject CMGetNextObjectWithProperty(CMContainer container, CMObject currObject,
                                     CMProperty property) {
  if (!IsLiveContainer(container)) return nullptr;
  CMObject_* candidate = nullptr;
  if (currObject == nullptr) {
    candidate = cmGetMasterListHead(container->index, kObjObject);
  } else {
    if (!cmValidateCMObjects(currObject, 0xFFFF)) return nullptr;
    if (currObject->container != container) {
      cmError(container, 42, {"object", Name(currObject->container), Name(container)});
      return nullptr;
    }
    candidate = currObject->masterNext;
    if (candidate == nullptr) return nullptr;
  }
  if (!cmValidateCMObjects(property, kObjProperty) ||
      !SameContainers(container, property->container)) {
    return nullptr;
  }
  for (; candidate != nullptr; candidate = candidate->masterNext) {
    if (cmGetObjectProperty(candidate, property->objectID) != nullptr) {
      ++candidate->useCount;
      return candidate;
    }
  }
  return nullptr;
}

CMContainer CMGetObjectContainer(CMObject object) {
  if (!cmValidateCMObjects(object, 0xFFFF)) return nullptr;
  return object->container;
}

CMRefCon CMGetObjectRefCon(CMObject object) {
  if (!cmValidateCMObjects(object, 0xFFFF)) return nullptr;
  return object->refCon;
}

void CMSetObjectRefCon(CMObject object, CMRefCon refCon) {
  if (!cmValidateCMObjects(object, 0xFFFF)) return;
  object->refCon = refCon;
}

void CMDeleteObject(CMObject object) {
  if (!cmValidateCMObjects(object, 0xFFFF)) return;
  CMContainer container = object->container;
  if (!CheckObjectChange(object, "object")) return;
  if (object->useCount >= 2) {
    cmError(container, 129, {Name(container)});
    return;
  }
  // Every refusal comes before the use count is given up, so that a refused delete leaves the
  // holder's use in place to be released.
  if ((object->flags & kObjProtected) != 0) {
    cmError(container, 67, {Name(container)});
    return;
  }
  if ((object->flags & kObjDynValues) != 0) {
    cmError(container, 122, {Name(container)});
    return;
  }
  object->useCount = 0;
  cmMarkObjectDeleted(container, object);
}

void CMDeleteObjectProperty(CMObject object, CMProperty property) {
  if (!cmValidateCMObjects(object, 0xFFFF) || !cmValidateCMObjects(property, kObjProperty)) return;
  if (!SameContainers(object->container, property->container)) return;
  CMContainer container = object->container;
  if (!CheckObjectChange(object, "object's property")) return;
  PropertyEntry* entry = cmGetObjectProperty(object, property->objectID);
  if (entry == nullptr) return;
  for (auto* v = static_cast<ValueHeader*>(entry->values.head); v != nullptr;
       v = static_cast<ValueHeader*>(cmNext(v))) {
    if ((v->flags & kValProtected) != 0) {
      cmError(container, 68, {Name(container)});
      return;
    }
  }
  // Layers over the values go first, so that none is left over a deleted value.
  for (auto* v = static_cast<ValueHeader*>(entry->values.head); v != nullptr;
       v = static_cast<ValueHeader*>(cmNext(v))) {
    if (v->dynValue != nullptr && !cmIsDynamicLayer(v))
      cmDeleteAllDynamicValueLayers(v->dynValue, 0);
  }
  cmDeleteProperty(container, entry);
}

void CMReleaseObject(CMObject object) {
  if (!cmValidateCMObjects(object, 0xFFFF)) return;
  if (object->useCount == 0) {
    cmError(object->container, 130, {Name(object->container)});
    return;
  }
  --object->useCount;
}

void CMPurgeObjectVM(CMObject object) {
  if (!cmValidateCMObjects(object, 0xFFFF)) return;
  CMContainer container = object->container;
  if (cmIsWriting(container) || (object->flags & kObjStub) != 0) return;
  // Only what comes back whole from the file goes: an object all of whose entries lie in its
  // recorded run, with no value in use, no dynamic layers and no open embedded container. The
  // library's own objects (TOC object 1, types, properties) stay.
  if (object->objectID < kCMMinUserObjectID || object->stubLength == 0) return;
  if ((object->flags & (kObjDynValues | kObjProperty | kObjType)) != 0) return;
  for (auto* p = static_cast<PropertyEntry*>(object->properties.head); p != nullptr;
       p = static_cast<PropertyEntry*>(cmNext(p))) {
    for (auto* v = static_cast<ValueHeader*>(p->values.head); v != nullptr;
         v = static_cast<ValueHeader*>(cmNext(v))) {
      if (v->useCount != 0 || (v->flags & kValEmbedded) != 0 || v->dynValue != nullptr) return;
    }
  }
  cmFreeProperties(object, container);
  object->flags |= kObjStub;
}

// ---------------------------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------------------------

CMReference* CMNewReference(CMValue value, CMObject referencedObject, CMReference* key) {
  if (!cmValidateCMValue(value) || !cmValidateCMObjects(referencedObject, 0xFFFF) ||
      key == nullptr) {
    return nullptr;
  }
  CMContainer container = cmActingContainer(value);
  if (container != referencedObject->container) {
    cmError(container, 119, {Name(container), Name(referencedObject->container)});
    return nullptr;
  }
  FormatWord(container, key->data, referencedObject->objectID);
  return CMSetReference(value, referencedObject, key);
}

CMReference* CMSetReference(CMValue value, CMObject referencedObject, CMReference* key) {
  if (!cmValidateCMValue(value) || !cmValidateCMObjects(referencedObject, 0xFFFF) ||
      key == nullptr) {
    return nullptr;
  }
  CMContainer container = cmActingContainer(value);
  if (container != referencedObject->container) {
    cmError(container, 119, {Name(container), Name(referencedObject->container)});
    return nullptr;
  }
  const std::uint32_t number = ExtractKey(container, key);
  if (number == 0) {
    cmError(container, 133, {Name(container)});
    return nullptr;
  }
  if (!cmIsWriting(container)) {
    cmError(container, 61, {Name(container)});
    return nullptr;
  }
  // Through an update layer the value and its pairs become the layer's first.
  if (!cmTakeOverValue(value)) return nullptr;
  bool broken = false;
  ValueHeader* data = ReferenceData(value, &broken);
  if (broken) return nullptr;
  if (data != nullptr && !cmTakeOverValue(data)) return nullptr;
  if (data == nullptr) data = MakeReferenceList(value);
  if (data == nullptr) return nullptr;

  const Lookup found = LookUpKey(data, KeyBytes(key));
  if (!found.ok) return nullptr;
  const CMObjectID id = referencedObject->objectID;
  if (found.cell != nullptr && found.cell->objectID == id) return key;

  unsigned char pair[kPairSize];
  std::memcpy(pair, key->data, 4);
  FormatWord(container, pair + 4, id);
  ProtectData(data, false);
  const CMBoolean written =
      cmWriteValueBytes(data, pair, found.cell != nullptr ? found.offset : data->size, kPairSize);
  ProtectData(data, true);
  if (!written) {
    // The data may have grown while the shadow did not: read it again at the next lookup.
    cmDeleteRefDataShadowList(data);
    return nullptr;
  }
  if (found.cell != nullptr) {
    found.cell->objectID = id;
    return key;
  }
  auto* cell =
      static_cast<RefShadowCell*>(CMMalloc(container, sizeof(RefShadowCell), container->session));
  if (cell == nullptr) {
    cmError(container, 134, {Name(container)});
    cmDeleteRefDataShadowList(data);
    return nullptr;
  }
  AppendPair(data->shadowList, cell, KeyBytes(key), id);
  return key;
}

CMObject CMGetReferencedObject(CMValue value, const CMReference* key) {
  if (!cmValidateCMValue(value) || key == nullptr) return nullptr;
  CMContainer container = value->container;
  const std::uint32_t number = ExtractKey(container, key);
  bool broken = false;
  ValueHeader* data = ReferenceData(value, &broken);
  CMObjectID id = number;
  const bool version1 = container->version1 || container->majorVersion < 2;
  if (data != nullptr && !version1) {
    const Lookup found = LookUpKey(data, KeyBytes(key));
    if (!found.ok || found.cell == nullptr) return nullptr;
    id = found.cell->objectID;
  }
  CMObject_* object = id != 0 ? cmFindObject(container->index, id) : nullptr;
  if (object == nullptr) {
    cmError(container, 59, {cmUDec(id).text, Name(container)});
    return nullptr;
  }
  ++object->useCount;
  return object;
}

void CMDeleteReference(CMValue value, const CMReference* key) {
  if (!cmValidateCMValue(value) || key == nullptr) return;
  CMContainer container = value->container;
  bool broken = false;
  ValueHeader* data = ReferenceData(value, &broken);
  if (data == nullptr) return;
  const Lookup found = LookUpKey(data, KeyBytes(key));
  if (!found.ok || found.cell == nullptr) return;
  if (!cmIsWriting(cmActingContainer(value))) {
    cmError(container, 61, {Name(container)});
    return;
  }
  if (!cmTakeOverValue(value) || !cmTakeOverValue(data)) return;
  ProtectData(data, false);
  cmDeleteValueBytes(data, found.offset, kPairSize);
  ProtectData(data, true);
  // The iteration goes on with the pair after the one removed.
  if (data->refCursorCell == found.cell)
    data->refCursorCell = static_cast<RefShadowCell*>(cmNext(found.cell));
  if (data->refCursor > found.offset) data->refCursor -= kPairSize;
  RemovePair(data->shadowList, found.cell);
  Free(container, found.cell);
  if (data->shadowList->cells.count == 0) DropReferenceList(value, data);
}

CMCount CMCountReferences(CMValue value) {
  if (!cmValidateCMValue(value)) return 0;
  bool broken = false;
  ValueHeader* data = ReferenceData(value, &broken);
  if (data == nullptr) return 0;
  return static_cast<CMCount>(data->size / kPairSize);
}

CMReference* CMGetNextReference(CMValue value, CMReference* key) {
  if (!cmValidateCMValue(value) || key == nullptr) return nullptr;
  CMContainer container = value->container;
  bool broken = false;
  ValueHeader* data = ReferenceData(value, &broken);
  if (data == nullptr) return nullptr;
  // Keys of a refused list lead nowhere: handing them out would only have each refused again.
  if (data->refListRefused) return nullptr;
  if (ExtractKey(container, key) == 0) {
    data->refCursor = 0;
    data->refCursorCell = nullptr;
  }
  // The next pair's key, from the data or, while there is a shadow list, from the cursor's cell
  // (found from its offset when it was not kept).
  std::uint32_t stored = 0;
  RefShadowCell* cell = nullptr;
  if (data->shadowList == nullptr) {
    if (data->refCursor + kPairSize > data->size) return nullptr;
    CMReference raw{};
    if (cmReadValueBytes(data, raw.data, data->refCursor, 4) != 4) {
      cmError(container, 131, {Name(container)});
      return nullptr;
    }
    stored = KeyBytes(&raw);
  } else {
    cell = data->refCursorCell;
    if (cell == nullptr) {
      cell = static_cast<RefShadowCell*>(data->shadowList->cells.head);
      for (CMSize at = 0; cell != nullptr && at < data->refCursor; at += kPairSize) {
        cell = static_cast<RefShadowCell*>(cmNext(cell));
      }
    }
    if (cell == nullptr) return nullptr;
    stored = cell->key;
  }
  // A stored pair whose key is 0 ends the walk with error 131, the cursor left on it: handed
  // out, that key would start the walk over at the caller's next call, round and round for ever.
  // A key is never 0 (a binding of 0 is refused), so such a pair is damage, not a reference.
  if (stored == 0) {
    data->refCursorCell = cell;
    cmError(container, 131, {Name(container)});
    return nullptr;
  }
  std::memcpy(key->data, &stored, 4);
  data->refCursor += kPairSize;
  if (cell != nullptr) data->refCursorCell = static_cast<RefShadowCell*>(cmNext(cell));
  return key;
}
