// Types, properties and global names: the container's table of names, the predefined objects,
// registering types and properties, base-type lists, enumeration, and writing the names into the
// file when a container is closed.
#include <array>
#include <cstring>

#include "container/CMPrivate.h"

namespace {

struct PredefinedObject {
  const char* name;
  CMObjectID id;
  std::uint16_t kind;  // kObjProperty or kObjType
};

constexpr std::size_t kPredefinedCount = 16;

// Defined in this order in every container; never written to a file.
constexpr std::array<PredefinedObject, kPredefinedCount> kPredefined = {{
    {"Tamrik:Global_Name_TOC_Seed", 2, kObjProperty},          // next user object ID
    {"Tamrik:Global_Name_TOC_MinSeed", 3, kObjProperty},       // smallest user object ID
    {"Tamrik:Global_Name_TOC_Object", 4, kObjProperty},        // TOC place and size
    {"Tamrik:Global_Name_TOC_Container", 5, kObjProperty},     // container extent
    {"Tamrik:Global_Name_TOC_Deleted", 6, kObjProperty},       // deleted space
    {"Tamrik:Global_Name_TOC_Free", 7, kObjProperty},          // free list
    {"Tamrik:Global_Name_TOC_Target", 9, kObjProperty},        // target of an update layer
    {"Tamrik:Global_Name_TOC_NewValuesTOC", 8, kObjProperty},  // new-values TOC place and size
    {"Tamrik:Global_Name_TOC_DeleteList", 10, kObjProperty},   // deletes list
    {"Tamrik:Global_Name_TOC_Type", 19, kObjType},             // type of TOC object 1's values
    {"Tamrik:Dynamic_Value", 25, kObjProperty},                // dynamic-value layers
    {"Tamrik:Type_BaseType", 26, kObjProperty},                // a type's base-type list
    {"Tamrik:Type_BaseTypeList", 27, kObjType},                // type of that list
    {"Tamrik:Target_Container", 28, kObjType},                 // target container values
    {"Tamrik:Type_ValueUpdates", 29, kObjProperty},            // value updates
    {"Tamrik:Type_UpdatesData", 30, kObjType},                 // type of updates data
}};

// Orders two table entries by the text of their names, using byte-wise strcmp order;
// cmEnterGlobalName uses it to place a new entry in the symbol tree.
int CompareNames(const void* node, const void* other) {
  return std::strcmp(cmGlobalNameText(static_cast<GlobalNameEntry*>(const_cast<void*>(node))),
                     cmGlobalNameText(static_cast<GlobalNameEntry*>(const_cast<void*>(other))));
}
// Same ordering as CompareNames, but the second argument is a plain C string key rather than an
// entry, so lookups can search without building an entry.
int CompareNameKey(const void* node, const void* key) {
  return std::strcmp(cmGlobalNameText(static_cast<GlobalNameEntry*>(const_cast<void*>(node))),
                     static_cast<const char*>(key));
}

// Follows the chain entry, segment, value, property, object and gives null if any link is missing,
// for example for a name that was entered into the table but never bound to a value.
CMObject_* ObjectOfEntry(GlobalNameEntry* entry) {
  ValueSegment* segment = entry->segment;
  if (segment == nullptr || segment->value == nullptr || segment->value->property == nullptr) {
    return nullptr;
  }
  return segment->value->property->object;
}

// A base-type list stores each base type's object ID as a 4-byte immediate; this reads it back as
// a little-endian number.
std::uint32_t ImmediateID(const ValueSegment* segment) {
  return static_cast<std::uint32_t>(cmGetNumber(segment->immediate, 4, 1));
}

// A type's base types live in the value of type kCMBaseTypeListType under property
// kCMBaseTypeProperty; null means the type has no base-type list yet.
ValueHeader* BaseTypeList(CMObject_* type) {
  PropertyEntry* property = cmGetObjectProperty(type, kCMBaseTypeProperty);
  if (property == nullptr) return nullptr;
  return cmGetPropertyType(property, kCMBaseTypeListType);
}

// Reports error 34 with both container names when the two objects belong to different containers.
bool SameContainer(CMObject_* a, CMObject_* b) {
  if (a->container == b->container) return true;
  cmError(a->container, 34,
          {CMReturnContainerName(a->container), CMReturnContainerName(b->container)});
  return false;
}

// Registers a type (kind kObjType, names under property 23) or a property (kObjProperty, 24).
CMObject_* Register(CMContainer container, const char* name, std::uint16_t kind) {
  // Gives null without reporting an error when the container is not live or no name is given.
  if (!cmIsLiveContainer(container) || name == nullptr) return nullptr;
  const bool isType = kind == kObjType;
  GlobalNameEntry* entry = cmLookupGlobalName(container->names, name);
  // An unknown name gets a new object at the container's next user ID, with the name as its only
  // value.
  if (entry == nullptr) {
    const CMObjectID id = container->nextUserObjectID;
    CMObject_* object = cmDefineGlobalNameObject(
        container, id, isType ? kCMTypeNameProperty : kCMPropertyNameProperty, kCMGlobalNameTypeID,
        name, container->generation, 0, kind);
    if (object == nullptr) return nullptr;
    object->useCount = 1;
    // The ID counter wraps, so after ID 0xFFFFFFFF the next one handed out is 0.
    container->nextUserObjectID = id == 0xFFFFFFFF ? 0 : id + 1;
    return object;
  }
  CMObject_* object = ObjectOfEntry(entry);
  // Registering a name that is already bound to the same kind only bumps its use count, so each
  // matching register call needs its own release.
  if (object != nullptr && (object->flags & kind) != 0) {
    ++object->useCount;
    return object;
  }
  // For error 76 the clash is described as "property" or "type" when the existing object has the
  // other kind flag, and otherwise as the generic "object".
  const char* other = "object";
  if (object != nullptr && (object->flags & (isType ? kObjProperty : kObjType)) != 0) {
    other = isType ? "property" : "type";
  }
  cmError(container, 76,
          {isType ? "type" : "property", name, CMReturnContainerName(container), other});
  return nullptr;
}

// State shared across the walk that writes names; nextFree is the file offset where the next name
// will go.
struct WriteNamesState {
  CMContainer container;
  CMSize nextFree;
};

CMBoolean WriteOneName(GlobalNameEntry* entry, CMRefCon refCon) {
  auto* state = static_cast<WriteNamesState*>(refCon);
  CMContainer container = state->container;
  ValueSegment* segment = entry->segment;
  // Returning 1 keeps the walk going. The table can be shared between containers, so names bound
  // to another container's segments are skipped, and so are names already written.
  if (segment == nullptr || segment->container != container || segment->nameWritten) return 1;
  CMObject_* object = ObjectOfEntry(entry);
  if (object == nullptr) return 1;
  // Objects with IDs from 2 up to kCMMinUserObjectID are left out of the file; the predefined
  // objects at IDs 2 to 30 stay unwritten as long as they fall below that bound.
  if (object->objectID >= 2 && object->objectID < kCMMinUserObjectID) return 1;
  if ((segment->value->flags & kValGlobalName) == 0) {
    cmError(container, 25, {CMReturnContainerName(container)});
    return 0;
  }
  const char* name = cmGlobalNameText(entry);
  // The length includes the terminating NUL, so "abc" takes 4 bytes in the file.
  const CMSize length = std::strlen(name) + 1;
  container->handler.setPosStream(container->stream, state->nextFree, kCMPosStart);
  if (container->handler.writeStream(container->stream, name, 1, length) != length) {
    cmError(container, 26, {name, CMReturnContainerName(container)});
    return 0;
  }
  // The segment now records where its name sits in the file. nextFree advances past the name, and
  // the container's free offset and logical end follow it, so the next name lands directly after
  // this one.
  segment->offset = state->nextFree;
  segment->nameWritten = 1;
  state->nextFree += length;
  container->nextFreeOffset = state->nextFree;
  if (container->logicalEnd < state->nextFree) container->logicalEnd = state->nextFree;
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------------------------

GlobalNameTable* cmCreateGlobalNameTbl(CMContainer container) {
  // A new table is an empty tree with a single user, allocated through the container's session.
  auto* table = static_cast<GlobalNameTable*>(
      CMMalloc(container, sizeof(GlobalNameTable), container->session));
  if (table == nullptr) return nullptr;
  table->root = nullptr;
  table->container = container;
  table->useCount = 1;
  return table;
}

// Sharing a table adds a user and rebinds the table to the newest container. Later allocations and
// frees then go through that container, and cmFreeAllGlobalNames frees the table only when the
// last user releases it.
void cmUseGlobalNameTbl(GlobalNameTable* table, CMContainer container) {
  ++table->useCount;
  table->container = container;
}

// The name text is stored inline right after the entry struct, so one allocation of
// sizeof(GlobalNameEntry) + length + 1 bytes holds both, terminator included.
GlobalNameEntry* cmCreateGlobalName(GlobalNameTable* table, const char* name,
                                    CMBoolean* duplicate) {
  *duplicate = 0;
  CMContainer container = table->container;
  const std::size_t length = std::strlen(name);
  auto* entry = static_cast<GlobalNameEntry*>(
      CMMalloc(container, sizeof(GlobalNameEntry) + length + 1, container->session));
  if (entry == nullptr) return nullptr;
  entry->segment = nullptr;
  std::memcpy(cmGlobalNameText(entry), name, length + 1);
  return cmEnterGlobalName(table, entry, duplicate);
}

GlobalNameEntry* cmEnterGlobalName(GlobalNameTable* table, GlobalNameEntry* entry,
                                   CMBoolean* duplicate) {
  // When the name is already in the tree, the entry passed in is freed and the existing one is
  // returned, so callers must use only the returned pointer.
  auto* entered =
      static_cast<GlobalNameEntry*>(cmEnterSymbol(entry, &table->root, duplicate, CompareNames));
  if (*duplicate) {
    CMFree(table->container, entry, table->container->session);
    // A name entered before but never bound to a value counts as new.
    if (entered->segment == nullptr) *duplicate = 0;
  }
  return entered;
}

// Only names bound to a segment are found; a name that was entered but never bound looks absent
// here.
GlobalNameEntry* cmLookupGlobalName(GlobalNameTable* table, const char* name) {
  if (table == nullptr) return nullptr;
  table->container->session->lookupStatus = 1;
  auto* entry = static_cast<GlobalNameEntry*>(cmLookupSymbol(name, table->root, CompareNameKey));
  return (entry != nullptr && entry->segment != nullptr) ? entry : nullptr;
}

// Defines an object whose only value is a global name, of type typeID, and binds the name's table
// entry to that value's first segment.
CMObject_* cmDefineGlobalNameObject(CMContainer container, CMObjectID objectID,
                                    CMObjectID propertyID, CMObjectID typeID, const char* name,
                                    CMGeneration generation, std::uint16_t valueFlags,
                                    std::uint16_t objectFlags) {
  ValueBytes bytes;
  // The name pointer is packed into the value bytes; cmSetValueBytes supplies the table entry
  // through bytes.globalName, which is used below.
  if (!cmSetValueBytes(container, &bytes, kCMValueBytesGlobalName,
                       static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(name)), 0)) {
    return nullptr;
  }
  ValueHeader* value = nullptr;
  CMObject_* object =
      cmDefineObject(container, objectID, propertyID, typeID, &bytes, generation,
                     static_cast<std::uint16_t>(valueFlags | kSegGlobalName), objectFlags, &value);
  if (object == nullptr || value == nullptr) return nullptr;
  // The object must end up with exactly one property that holds one value. More than that means
  // the ID was already used for something else, and error 28 is reported.
  if (object->properties.count > 1 ||
      static_cast<PropertyEntry*>(object->properties.head)->values.count > 1) {
    cmError(container, 28, {cmUDec(objectID).text, name, CMReturnContainerName(container)});
    return nullptr;
  }
  // Binding the entry to its segment is the step that makes cmLookupGlobalName see this name.
  bytes.globalName->segment = static_cast<ValueSegment*>(value->segments.head);
  if ((objectFlags & kObjProtected) != 0) value->flags |= kValProtected;
  return object;
}

// Adapts a name action to the symbol walker. An action that returns 0 throws cmRecoveryJump to
// leave the walk early, and then this returns 1. Otherwise it returns 0 when cmForEachSymbol
// reports nonzero, and 1 when it does not.
CMBoolean cmForEachGlobalName(GlobalNameTable* table, CMRefCon refCon, cmGlobalNameAction action) {
  struct Walk {
    CMRefCon refCon;
    cmGlobalNameAction action;
  } walk{refCon, action};
  try {
    const CMBoolean complete = cmForEachSymbol(table->root, &walk, [](void* node, CMRefCon ref) {
      auto* w = static_cast<Walk*>(ref);
      if (!w->action(static_cast<GlobalNameEntry*>(node), w->refCon)) throw cmRecoveryJump{};
    });
    return complete ? 0 : 1;
  } catch (const cmRecoveryJump&) {
    return 1;
  }
}

CMBoolean cmWriteAllGlobalNames(GlobalNameTable* table) {
  CMContainer container = table->container;
  // Names are appended starting at the stream's current size, so they come after everything
  // already in the file.
  WriteNamesState state{container, container->handler.sizeStream(container->stream)};
  container->nextFreeOffset = state.nextFree;
  // Gives 1 only when the walk ran to the end without any name failing to write.
  return cmForEachGlobalName(table, &state, WriteOneName) ? 0 : 1;
}

// The caller's pointer is cleared even when other users keep the table alive.
void cmFreeAllGlobalNames(GlobalNameTable** tablePtr) {
  GlobalNameTable* table = *tablePtr;
  *tablePtr = nullptr;
  if (table == nullptr) return;
  if (table->useCount > 1) {
    --table->useCount;
    return;
  }
  CMContainer container = table->container;
  cmFreeAllSymbols(container, &table->root, container->session);
  CMFree(container, table, container->session);
}

// Gives the name text only when the property's first value has the global-name type and its first
// segment carries a global name; otherwise null.
const char* cmIsGlobalNameObject(CMObject_* object, CMObjectID propertyID) {
  if (object == nullptr) return nullptr;
  PropertyEntry* property = cmGetObjectProperty(object, propertyID);
  if (property == nullptr) return nullptr;
  auto* value = static_cast<ValueHeader*>(property->values.head);
  if (value == nullptr || value->typeID != kCMGlobalNameTypeID) return nullptr;
  auto* segment = static_cast<ValueSegment*>(value->segments.head);
  if (segment == nullptr || (segment->flags & kSegGlobalName) == 0 ||
      segment->globalName == nullptr) {
    return nullptr;
  }
  return cmGlobalNameText(segment->globalName);
}

// Counts every global-name segment across all of the object's values and returns the last one
// seen; callers use the count to reject objects with several names.
const char* cmObjectsGlobalName(CMObject_* object, CMCount* count) {
  const char* name = nullptr;
  *count = 0;
  cmForEachObjectSegment(object, [&](ValueSegment* s) {
    if ((s->flags & kSegGlobalName) != 0 && s->globalName != nullptr) {
      ++*count;
      name = cmGlobalNameText(s->globalName);
    }
  });
  return name;
}

// Gives "?" when the object is missing, has no type name, or has an empty one.
const char* cmGetGlobalTypeName(CMContainer container, CMObjectID objectID) {
  const char* name =
      cmIsGlobalNameObject(cmFindObject(container->index, objectID), kCMTypeNameProperty);
  return (name == nullptr || *name == '\0') ? "?" : name;
}

// Gives "?" when the object is missing, has no property name, or has an empty one.
const char* cmGetGlobalPropertyName(CMContainer container, CMObjectID objectID) {
  const char* name =
      cmIsGlobalNameObject(cmFindObject(container->index, objectID), kCMPropertyNameProperty);
  return (name == nullptr || *name == '\0') ? "?" : name;
}

// Defines the predefined objects in table order, each protected and flagged with its kind. It
// stops at the first failure, and the objects already defined stay defined.
CMBoolean cmDefinePredefinedObjects(CMContainer container, CMGeneration generation) {
  for (const PredefinedObject& p : kPredefined) {
    const bool isType = p.kind == kObjType;
    if (cmDefineGlobalNameObject(container, p.id,
                                 isType ? kCMTypeNameProperty : kCMPropertyNameProperty,
                                 kCMGlobalNameTypeID, p.name, generation, 0,
                                 static_cast<std::uint16_t>(kObjProtected | p.kind)) == nullptr) {
      return 0;
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Public calls
// ---------------------------------------------------------------------------------------------

CMType CMRegisterType(CMContainer container, const char* name) {
  return Register(container, name, kObjType);
}

CMProperty CMRegisterProperty(CMContainer container, const char* name) {
  return Register(container, name, kObjProperty);
}

// Returns the number of base types on the list after adding, or 0 on any failure, including when
// the base type is already listed.
CMCount CMAddBaseType(CMType type, CMType baseType) {
  if (!cmValidateCMObjects(type, kObjType) || !cmValidateCMObjects(baseType, kObjType)) return 0;
  if (!SameContainer(type, baseType)) return 0;
  CMContainer container = type->container;
  if (!cmIsWriting(container)) {
    cmError(container, 61, {CMReturnContainerName(container)});
    return 0;
  }
  ValueBytes bytes;
  // The new list element is the base type's object ID as a 4-byte immediate.
  cmSetImmValueBytes(container, &bytes, kCMValueBytesImmediate4, baseType->objectID, 4);
  ValueHeader* list = BaseTypeList(type);
  if (list != nullptr && !cmTakeOverValue(list)) return 0;
  // With no list yet, a new one-segment value is created, so the first call returns 1.
  if (list == nullptr) {
    ValueHeader* value = nullptr;
    if (cmDefineObject(container, type->objectID, kCMBaseTypeProperty, kCMBaseTypeListType, &bytes,
                       container->generation, kSegImmediate, kObjType, &value) == nullptr ||
        value == nullptr) {
      return 0;
    }
    value->useCount = 1;
    return value->segments.count;
  }
  // A base type already on the list is rejected with error 23, naming both types.
  for (auto* s = static_cast<ValueSegment*>(list->segments.head); s != nullptr;
       s = static_cast<ValueSegment*>(cmNext(s))) {
    if (ImmediateID(s) == baseType->objectID) {
      cmError(container, 23,
              {cmGetGlobalTypeName(container, baseType->objectID),
               cmGetGlobalTypeName(container, type->objectID), CMReturnContainerName(container)});
      return 0;
    }
  }
  // Every segment except the last carries kSegContinued. Before appending, the current tail is
  // marked; if the append fails the mark is cleared again. For example, adding B to [A] marks A
  // and leaves B unmarked, and the call returns 2.
  auto* last = static_cast<ValueSegment*>(list->segments.tail);
  if (last != nullptr) last->flags |= kSegContinued;
  if (cmAppendValue(list, &bytes, kSegImmediate) == nullptr) {
    if (last != nullptr) last->flags &= static_cast<std::uint16_t>(~kSegContinued);
    return 0;
  }
  list->flags |= kValContinued;
  return list->segments.count;
}

// A null baseType removes the whole base-type list. Otherwise the result is the number of base
// types left, and 0 once the list is gone.
CMCount CMRemoveBaseType(CMType type, CMType baseType) {
  if (!cmValidateCMObjects(type, kObjType)) return 0;
  if (baseType != nullptr &&
      (!cmValidateCMObjects(baseType, kObjType) || !SameContainer(type, baseType))) {
    return 0;
  }
  CMContainer container = type->container;
  if (!cmIsWriting(container)) {
    cmError(container, 61, {CMReturnContainerName(container)});
    return 0;
  }
  ValueHeader* list = BaseTypeList(type);
  if (list == nullptr || !cmTakeOverValue(list)) return 0;
  PropertyEntry* property = list->property;
  if (baseType == nullptr) {
    cmDeleteProperty(container, property);
    return 0;
  }
  ValueSegment* found = nullptr;
  for (auto* s = static_cast<ValueSegment*>(list->segments.head); s != nullptr;
       s = static_cast<ValueSegment*>(cmNext(s))) {
    if (ImmediateID(s) == baseType->objectID) {
      found = s;
      break;
    }
  }
  // A base type that is not on the list leaves the list unchanged and returns its current count.
  if (found == nullptr) return list->segments.count;
  // When the tail is removed, the segment before it becomes the last one and loses its continued
  // flag.
  if (list->segments.count > 1 && found == list->segments.tail) {
    static_cast<ValueSegment*>(cmPrev(found))->flags &= static_cast<std::uint16_t>(~kSegContinued);
  }
  // Segments after the removed one slide down by its length. With three 4-byte segments at offsets
  // 0, 4 and 8, removing the middle one moves the third to offset 4.
  const CMSize removed = found->length;
  for (auto* s = static_cast<ValueSegment*>(cmNext(found)); s != nullptr;
       s = static_cast<ValueSegment*>(cmNext(s))) {
    s->valueOffset -= removed;
  }
  cmUnlistSegment(list, found);
  CMFree(container, found, container->session);
  list->size -= removed;
  // A list with one segment left is no longer continued; an empty list has its property deleted.
  if (list->segments.count <= 1) list->flags &= static_cast<std::uint16_t>(~kValContinued);
  if (list->segments.count == 0) {
    cmDeleteProperty(container, property);
    return 0;
  }
  return list->segments.count;
}

// The 0xFFFF mask lets validation accept an object of any kind before its type flag is tested.
CMBoolean CMIsType(CMObject object) {
  if (!cmValidateCMObjects(object, 0xFFFF)) return 0;
  return (object->flags & kObjType) != 0 ? 1 : 0;
}

CMBoolean CMIsProperty(CMObject object) {
  if (!cmValidateCMObjects(object, 0xFFFF)) return 0;
  return (object->flags & kObjProperty) != 0 ? 1 : 0;
}

namespace {

// A null current starts the walk at the head of the container's list for that kind; otherwise the
// walk follows kindNext. The use count of each object after the first is bumped.
CMObject_* NextOfKind(CMContainer container, CMObject_* current, std::uint16_t kind) {
  if (!cmIsLiveContainer(container)) return nullptr;
  if (current == nullptr) return cmGetMasterListHead(container->index, kind);
  if (!cmValidateCMObjects(current, kind)) return nullptr;
  CMObject_* next = current->kindNext;
  if (next != nullptr) ++next->useCount;
  return next;
}

}  // namespace

CMType CMGetNextType(CMContainer container, CMType currType) {
  return NextOfKind(container, currType, kObjType);
}

CMProperty CMGetNextProperty(CMContainer container, CMProperty currProperty) {
  return NextOfKind(container, currProperty, kObjProperty);
}

const char* CMGetGlobalName(CMObject object) {
  if (!cmValidateCMObjects(object, 0xFFFF)) return nullptr;
  // A stub object is loaded first so that its values can be searched for names.
  if ((object->flags & kObjStub) != 0 && cmLoadUpStubObject(object) == nullptr) return nullptr;
  CMCount count = 0;
  const char* name = cmObjectsGlobalName(object, &count);
  // An object that carries more than one global name is reported with error 55 and gives null.
  if (count > 1) {
    cmError(object->container, 55, {"CMGetGlobalName", CMReturnContainerName(object->container)});
    return nullptr;
  }
  return name;
}
