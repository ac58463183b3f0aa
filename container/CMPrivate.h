// Caskel container library: internal records and calls shared by the library's modules
// (lists and symbol trees, sessions and messages, the object index, the file format, global
// names, TOC I/O, containers and the standard handler set). Not for callers of the library.
#ifndef KAVANTA_CONTAINER_CMPRIVATE_H
#define KAVANTA_CONTAINER_CMPRIVATE_H
// Private to container: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_CONTAINER
#error "private to container: outside the folder, use its face"
#endif

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "container/CMAPI.h"

// =============================================================================================
// Lists and symbol trees
// =============================================================================================

// Every list cell starts with these links; every symbol node with SymbolLinks.
struct ListLinks {
  void* next;
  void* prev;
};
struct ListHdr {
  void* head;
  void* tail;
  CMCount count;
};
// A record's links in a search tree kept in balance (container/cmtree.h).
template <typename T>
struct TreeLinks {
  T* left;
  T* right;
  std::int32_t height;  // of the subtree the record heads; 0 while in no tree
};
using SymbolLinks = TreeLinks<void>;
// compare(node, key): below 0, 0 or above 0 as the node's name sorts before, with or after the key.
using cmSymbolCompare = int (*)(const void* node, const void* key);
using cmListAction = void (*)(void* cell, CMRefCon refCon);
using cmSymbolAction = void (*)(void* node, CMRefCon refCon);

void cmInitList(ListHdr* list);
void* cmAppendListCell(ListHdr* list, void* cell);
void* cmInsertBeforeListCell(ListHdr* list, void* cell, void* before);
void* cmInsertAfterListCell(ListHdr* list, void* cell, void* after);
void* cmDeleteListCell(ListHdr* list, void* cell);
void* cmGetNthListCell(const ListHdr* list, CMCount n);
void* cmInsertBeforeNthListCell(ListHdr* list, void* cell, CMCount n);
void* cmInsertAfterNthListCell(ListHdr* list, void* cell, CMCount n);
void* cmInsertNthListCell(ListHdr* list, void* cell, CMCount n);
CMCount cmGetCellPosition(const ListHdr* list, const void* cell);
void cmForEachListCell(ListHdr* list, CMRefCon refCon, cmListAction action);
void cmFreeAllListCells(CMContainer container, ListHdr* list, CMSession session);

void* cmEnterSymbol(void* node, void** root, CMBoolean* duplicate, cmSymbolCompare compare);
void* cmLookupSymbol(const void* key, void* root, cmSymbolCompare compare);
// False when the walk could not be completed (no memory for its stack).
CMBoolean cmForEachSymbol(void* root, CMRefCon refCon, cmSymbolAction action);
void cmFreeAllSymbols(CMContainer container, void** root, CMSession session);

inline void* cmNext(const void* cell) { return static_cast<const ListLinks*>(cell)->next; }
inline void* cmPrev(const void* cell) { return static_cast<const ListLinks*>(cell)->prev; }

// =============================================================================================
// Sessions, metahandlers and messages
// =============================================================================================

// A registry entry; its NUL-terminated type name follows the record in the same block.
struct MetaHandlerEntry {
  SymbolLinks links;
  CMMetaHandler metaHandler;
};
inline char* cmMetaHandlerName(MetaHandlerEntry* entry) {
  return reinterpret_cast<char*>(entry + 1);
}

inline constexpr std::size_t kCMMessageWorkArea = 1024;
inline constexpr CMErrorNbr kCMMaxErrorNumber = 135;

struct CMSession_ {
  CMAllocMemoryHandler allocMemory;
  CMFreeMemoryHandler freeMemory;
  CMReportErrorHandler reportError;
  CMFreeCtrMemoryHandler freeCtrMemory;  // may be none
  ListHdr openContainers;                // oldest first
  void* registry;                        // symbol tree of MetaHandlerEntry
  CMRefCon refCon;
  CMBoolean checking;
  char messageBuffer[kCMMaxErrorString + 1];
  CMBoolean lookupStatus;
  CMBoolean aborting;
  std::uint16_t layerNesting;  // targets of update layers being opened, one inside the other
};

// Reports errorNumber to the session's handler: with the container when there is one (the
// session argument is then none), else with the session.
void cmReportError(CMSession session, CMContainer container, CMErrorNbr errorNumber,
                   std::initializer_list<const char*> inserts);
// The usual form: the container's session and the container.
void cmError(CMContainer container, CMErrorNbr errorNumber,
             std::initializer_list<const char*> inserts = {});

// A refusal in the library's own words (error 0): text, then the container's name and a
// closing quote.
void cmRefusal(CMContainer container, const char* text);

// Numbers as message inserts; the text lives as long as the object.
struct cmNumText {
  char text[24];
};
cmNumText cmDec(std::int64_t value);
cmNumText cmUDec(std::uint64_t value);
cmNumText cmHex(std::uint32_t value, std::int16_t width = 0);

// Text of a message number without inserts, or none for a number outside 0 to 135.
const char* cmMessageText(CMErrorNbr errorNumber);

MetaHandlerEntry* cmDefineMetaHandler(CMMetaHandler metaHandler, const char* typeName,
                                      CMBoolean* duplicate, CMSession session);
MetaHandlerEntry* cmLookupMetaHandler(const char* typeName, CMSession session);
void cmForEachMetaHandler(CMRefCon refCon, cmSymbolAction action, CMSession session);
void cmFreeAllMetaHandlers(CMSession session);

// A handler as a metahandler answers it.
template <typename F>
CMHandlerAddr cmHandlerAddr(F handler) {
  return reinterpret_cast<CMHandlerAddr>(handler);
}

// Bounded, always terminated copy into a fixed-width field of size bytes.
void cmCopyText(char* destination, std::size_t size, const char* source);

// =============================================================================================
// Container model in memory
// =============================================================================================

// Reserved object, property and type IDs.
inline constexpr CMObjectID kCMTOCSeedProperty = 2;
inline constexpr CMObjectID kCMTOCMinSeedProperty = 3;
inline constexpr CMObjectID kCMTOCObjectProperty = 4;
inline constexpr CMObjectID kCMTOCContainerProperty = 5;
inline constexpr CMObjectID kCMTOCDeletedProperty = 6;
inline constexpr CMObjectID kCMTOCFreeProperty = 7;
inline constexpr CMObjectID kCMTOCNewValuesTOCProperty = 8;
inline constexpr CMObjectID kCMTOCTargetProperty = 9;
inline constexpr CMObjectID kCMTOCDeleteListProperty = 10;
inline constexpr CMObjectID kCMTOCValueTypeID = 19;
inline constexpr CMObjectID kCMGlobalNameTypeID = 21;
inline constexpr CMObjectID kCMTypeNameProperty = 23;
inline constexpr CMObjectID kCMPropertyNameProperty = 24;
inline constexpr CMObjectID kCMDynamicValueProperty = 25;
inline constexpr CMObjectID kCMBaseTypeProperty = 26;
inline constexpr CMObjectID kCMBaseTypeListType = 27;
inline constexpr CMObjectID kCMTargetContainerType = 28;
inline constexpr CMObjectID kCMValueUpdatesProperty = 29;
inline constexpr CMObjectID kCMUpdatesDataType = 30;
inline constexpr CMObjectID kCMReferenceListProperty = 31;
inline constexpr CMObjectID kCMReferenceDataType = 32;
inline constexpr CMObjectID kCMMaxPredefinedID = 0xFFFF;

// Object flags.
inline constexpr std::uint16_t kObjUndefined = 0x0001;
inline constexpr std::uint16_t kObjObject = 0x0002;
inline constexpr std::uint16_t kObjProperty = 0x0004;
inline constexpr std::uint16_t kObjType = 0x0008;
inline constexpr std::uint16_t kObjDeleted = 0x0010;
inline constexpr std::uint16_t kObjStub = 0x0020;
// Changed through an update layer since its target was read: the layer's new-values TOC holds
// the object whole (or says that it is gone).
inline constexpr std::uint16_t kObjLayerChanged = 0x0040;
inline constexpr std::uint16_t kObjDynValues = 0x0800;
inline constexpr std::uint16_t kObjProtected = 0x2000;
inline constexpr std::uint16_t kObjLinked = 0x4000;
inline constexpr std::uint16_t kObjCountedUndefined = 0x8000;

// Value header flags.
inline constexpr std::uint16_t kValDeleted = 0x0001;
inline constexpr std::uint16_t kValContinued = 0x0002;
inline constexpr std::uint16_t kValGlobalName = 0x0004;
inline constexpr std::uint16_t kValImmediate = 0x0008;
inline constexpr std::uint16_t kValDynamicState = 0x0800;
inline constexpr std::uint16_t kValDynamic = 0x1000;
inline constexpr std::uint16_t kValEmbedded = 0x2000;
inline constexpr std::uint16_t kValProtected = 0x4000;
inline constexpr std::uint16_t kValComplete = 0x8000;

// Segment flags.
inline constexpr std::uint16_t kSegOffset = 0x0000;
inline constexpr std::uint16_t kSegImmediate = 0x0001;
inline constexpr std::uint16_t kSegContinued = 0x0002;
inline constexpr std::uint16_t kSegImmediateContinued = 0x0003;
inline constexpr std::uint16_t kSegDynamic = 0x4000;
inline constexpr std::uint16_t kSegGlobalName = 0x8000;

struct GlobalNameEntry;
struct ValueSegment;
struct PropertyEntry;
// A long list's cells by ID (an object's properties, a property's values), so that a cell is
// found without a walk past the ones before it: a tree through the cells' own links, made on the
// first search of a long list and kept in step with the list after that. While it is not valid
// the list is walked (and the next search of a long list makes it again).
template <typename Cell>
struct IDIndex {
  Cell* root;
  CMBoolean valid;
  CMBoolean repeated;  // an ID stands in more than one cell: the first in list order is indexed
};

struct CMObject_ {
  CMObjectID objectID;
  TreeLinks<CMObject_> indexLinks;  // its place in the container's object index, by its ID
  ListHdr properties;               // PropertyEntry in definition order
  CMContainer container;
  CMObject_* masterNext;
  CMObject_* masterPrev;
  CMObject_* kindNext;
  CMObject_* kindPrev;
  std::uint16_t flags;
  CMRefCon refCon;
  CMCount useCount;
  std::uintptr_t spare;
  ListHdr spareList;
  // Where a stub's TOC entries lie, and the reader's state before the first of them, so that a
  // lazy load gives the same generation and IDs as reading the entries at open.
  CMSize stubPosition;
  CMSize stubLength;
  CMGeneration stubGeneration;
  CMObjectID stubPropertyID;
  CMObjectID stubTypeID;
  IDIndex<PropertyEntry> propertyIndex;  // its properties by ID, once there are many
};

struct PropertyEntry {
  ListLinks links;
  CMObject_* object;
  CMObjectID propertyID;
  ListHdr values;                       // ValueHeader, at most one per type
  TreeLinks<PropertyEntry> indexLinks;  // its place in its object's property index, by its ID
  IDIndex<ValueHeader> typeIndex;       // its values by type, once there are many
};

struct DynamicValueExtension;

// The in-memory pairs of a reference data value (type 32): one cell per (key, object ID) pair,
// in data order, and an index by key so that finding a pair does not walk the ones before it.
struct RefShadowCell {
  ListLinks links;
  std::uint32_t key;  // the key's 4 bytes as they stand in the data, in no byte order
  TreeLinks<RefShadowCell> indexLinks;  // its place in the index by key, when it is there
  CMObjectID objectID;
  CMSize offset;  // the pair's byte offset in the data: its place in the list times 8
};
struct RefShadowList {
  ListHdr cells;
  // The first cell of each key in data order, in a tree by key (container/cmtree.h): the keys
  // come from the file, and no choice of them makes a search pass more than a few cells.
  RefShadowCell* root;
  CMBoolean repeatedKeys;  // a key stands in more than one pair (only a damaged file has that)
  // The data bytes its cells were built from, counted against the file of chargedTo (see
  // cmChargeFileBytes) and given back when the list goes.
  CMContainer chargedTo;
  CMSize charged;
};

struct ValueHeader {
  ListLinks links;
  PropertyEntry* property;  // none for a dynamic layer taken off property 25
  ListHdr segments;         // ValueSegment in data order
  CMObjectID typeID;
  TreeLinks<ValueHeader> indexLinks;  // its place in its property's type index, by its type
  CMContainer container;
  CMSize size;
  CMSize loadedSize;
  std::uint16_t flags;
  CMGeneration generation;
  CMCount useCount;
  CMRefCon refCon;
  ValueHeader* dynValue;                // a base value: its top dynamic layer
  DynamicValueExtension* dynExtension;  // a dynamic layer: what it routes
  CMObject_* refListObject;             // holder of this value's reference list
  RefShadowList* shadowList;            // for a value of type 32: its in-memory pairs
  // For a value of type 32: where CMGetNextReference goes on, as the byte offset of the next
  // pair and, while there is a shadow list, its cell. Kept apart from the caller's refCon.
  CMSize refCursor;
  RefShadowCell* refCursorCell;
  // For a value of type 32: its pairs were refused as more than the file holds. Said once; its
  // lookups then fail and its iteration ends at once, where each would refuse it again.
  CMBoolean refListRefused;
  // The segment the last search by offset found: the next search starts there, so that reading
  // a value through costs in proportion to what is read. None after a segment leaves the list.
  ValueSegment* lastFound;
};

struct ValueSegment {
  ListLinks links;
  ValueHeader* value;
  CMContainer container;  // whose file holds the data
  std::uint16_t flags;
  CMSize offset;                // file offset (a global name: of its text, once written)
  unsigned char immediate[4];   // the data of an immediate, unused bytes zero
  CMSize length;                // data length; a global name: its text length plus one
  GlobalNameEntry* globalName;  // for a global-name segment
  CMBoolean nameWritten;        // a global name's text is in the file at offset
  CMSize valueOffset;
};

// Calls action(segment) for every segment of every value of every property of an object.
template <typename Action>
void cmForEachObjectSegment(CMObject_* object, Action action) {
  for (auto* p = static_cast<PropertyEntry*>(object->properties.head); p != nullptr;
       p = static_cast<PropertyEntry*>(cmNext(p))) {
    for (auto* v = static_cast<ValueHeader*>(p->values.head); v != nullptr;
         v = static_cast<ValueHeader*>(cmNext(v))) {
      for (auto* s = static_cast<ValueSegment*>(v->segments.head); s != nullptr;
           s = static_cast<ValueSegment*>(cmNext(s))) {
        action(s);
      }
    }
  }
}

// Description of one segment's data (cmSetValueBytes).
struct ValueBytes {
  CMSize offset;
  unsigned char immediate[4];
  CMSize length;
  GlobalNameEntry* globalName;
};

// The objects of a container by ID: a tree through the records' own links, so that the memory
// it takes grows with the objects alone, however their IDs spread over the 32-bit range.
struct TOCIndex {
  CMObject_* root;        // every object not deleted
  std::uint64_t changes;  // objects entered and taken out: a walk's path down is then out of date
  CMContainer container;
  CMObject_* masterHead;
  CMObject_* masterTail;
  CMObject_* propertyHead;
  CMObject_* propertyTail;
  CMObject_* typeHead;
  CMObject_* typeTail;
  CMObject_* deletedChain;
  std::uint16_t useCount;
  CMBoolean keepDeletedRefNums;
};

using cmObjectAction = void (*)(CMObject_* object, CMRefCon refCon);

TOCIndex* cmCreateTOC(CMContainer container);
void cmUseTOC(TOCIndex* index, CMContainer container);
CMObject_* cmCreateObject(TOCIndex* index, CMObjectID objectID, std::uint16_t flags,
                          CMBoolean* existed);
CMObject_* cmFindObject(TOCIndex* index, CMObjectID objectID);
void cmUncreateObject(TOCIndex* index, CMObjectID objectID, CMRefCon refCon, cmObjectAction action);
void cmDelete1Object(TOCIndex* index, CMObjectID objectID, CMRefCon refCon, cmObjectAction action);
int cmForEachObject(TOCIndex* index, CMObjectID startID, CMObjectID endID, CMRefCon refCon,
                    cmObjectAction action);
void cmDestroyTOC(TOCIndex** index, CMContainer container,
                  void (*action)(CMObject_* object, CMContainer container));
void cmLinkObject(TOCIndex* index, CMObject_* object, CMObject_* after);
void cmUnlinkObject(TOCIndex* index, CMObject_* object);
CMObject_* cmGetMasterListHead(TOCIndex* index, int kind);
void cmChangeRefNumHandling(TOCIndex* index, CMBoolean keep);
CMBoolean cmKeepDeletedRefNums(TOCIndex* index);

// kinds of cmSetValueBytes
inline constexpr int kCMValueBytesOffset = 0;
inline constexpr int kCMValueBytesGlobalName = 1;
inline constexpr int kCMValueBytesImmediate = 2;
inline constexpr int kCMValueBytesImmediate4 = 3;
inline constexpr int kCMValueBytesImmediate2 = 4;
inline constexpr int kCMValueBytesImmediate1 = 5;

// For a global name, datum is the address of the name text. Immediate data is taken from the
// low bytes of datum in little-endian order. Returns false after an error.
CMBoolean cmSetValueBytes(CMContainer container, ValueBytes* bytes, int kind, std::uint64_t datum,
                          CMSize length);
CMBoolean cmSetImmValueBytes(CMContainer container, ValueBytes* bytes, int kind,
                             std::uint32_t datum, CMSize32 length);
// Immediate data given as bytes (0 to 4 of them).
void cmSetImmediateBytes(ValueBytes* bytes, const void* data, CMSize32 length);

// Modes of cmIntDefineObject.
inline constexpr int kCMDefineStub = 0;
inline constexpr int kCMDefineValue = 1;

CMObject_* cmDefineObject(CMContainer container, CMObjectID objectID, CMObjectID propertyID,
                          CMObjectID typeID, const ValueBytes* bytes, CMGeneration generation,
                          std::uint16_t valueFlags, std::uint16_t objectFlags,
                          ValueHeader** valueOut);
CMObject_* cmIntDefineObject(CMContainer container, CMObjectID objectID, CMObjectID propertyID,
                             CMObjectID typeID, const ValueBytes* bytes, CMGeneration generation,
                             std::uint16_t valueFlags, std::uint16_t objectFlags, int mode,
                             CMSize tocPosition, CMSize entryLength, ValueHeader** valueOut);
ValueSegment* cmAppendValue(ValueHeader* value, const ValueBytes* bytes,
                            std::uint16_t segmentFlags);
// True when length bytes at offset lie within the file as it was opened (a zero-length segment
// holds no data wherever it points); otherwise error 20 is reported and the result is false.
CMBoolean cmSegmentWithinFile(CMContainer container, CMSize offset, CMSize length);
// What the container builds in memory from values it reads (global names' text, reference
// lists' pairs) counts against the bytes of its file: values a writer makes never share bytes,
// so the sum stays within the file, while a file whose values name one region over and over
// would otherwise cost many times its size. True when count more bytes fit (they are then
// counted); otherwise the refusal is reported and the result is false.
CMBoolean cmChargeFileBytes(CMContainer container, CMSize count);
// Gives back bytes counted by cmChargeFileBytes when what was built from them is freed.
void cmRefundFileBytes(CMContainer container, CMSize count);
ValueSegment* cmCreateValueSegment(ValueHeader* value, const ValueBytes* bytes,
                                   std::uint16_t segmentFlags);
void cmSetTOCValueHdrFlags(ValueHeader* value, std::uint16_t segmentFlags);

PropertyEntry* cmGetObjectProperty(CMObject_* object, CMObjectID propertyID);
ValueHeader* cmGetPropertyType(PropertyEntry* property, CMObjectID typeID);
// An object's property list and a property's value list change only through these, which keep
// the lists' indexes in step; the lists keep their order. A value goes before another (none:
// at the end); one value takes another's place, which has the same type; a value's type changes
// where it stands.
void cmUnlistProperty(CMObject_* object, PropertyEntry* property);
void cmListValue(PropertyEntry* property, ValueHeader* value, ValueHeader* before);
void cmUnlistValue(PropertyEntry* property, ValueHeader* value);
void cmReplaceListedValue(PropertyEntry* property, ValueHeader* old, ValueHeader* value);
void cmSetValueTypeID(ValueHeader* value, CMObjectID typeID);
CMSize cmGet1ValueSize(const ValueSegment* segment);

void cmMarkObjectDeleted(CMContainer container, CMObject_* object);
void cmDeleteProperty(CMContainer container, PropertyEntry* property);
void cmMarkValueDeleted(CMContainer container, ValueHeader* value, CMBoolean freeNow);
void cmFreeProperties(CMObject_* object, CMContainer container);
// Frees one property of an object with its values (not a property of dynamic values).
void cmFreeProperty(CMObject_* object, PropertyEntry* property, CMContainer container);
void cmFreeTOC(CMContainer container, TOCIndex** index);

CMBoolean cmValidateCMObjects(CMObject_* object, std::uint16_t kindMask);
CMBoolean cmValidateCMValue(ValueHeader* value);
CMBoolean cmIsLiveContainer(CMContainer container);

// Walk actions. Property and value actions answer as the walk says (see cmWalkObject); an action
// that must give up throws cmRecoveryJump, and the walk then answers 1.
using cmWalkObjectAction = int (*)(CMContainer container, CMObject_* object, CMRefCon refCon);
using cmWalkPropertyAction = int (*)(CMContainer container, PropertyEntry* property,
                                     CMRefCon refCon);
using cmWalkValueAction = int (*)(CMContainer container, ValueHeader* value, CMRefCon refCon);
using cmWalkSegmentAction = int (*)(CMContainer container, ValueSegment* segment, CMRefCon refCon);

int cmWalkThroughEntireTOC(CMContainer container, TOCIndex* index, CMObjectID startID,
                           CMObjectID endID, CMRefCon refCon, cmWalkObjectAction objectAction,
                           cmWalkPropertyAction propertyAction, cmWalkValueAction valueAction,
                           cmWalkSegmentAction segmentAction);
int cmWalkObject(CMContainer container, CMObject_* object, CMRefCon refCon,
                 cmWalkObjectAction objectAction, cmWalkPropertyAction propertyAction,
                 cmWalkValueAction valueAction, cmWalkSegmentAction segmentAction);

// The library's recovery point: thrown by an operation inside a walk (reading or writing the
// TOC, writing global names, loading a stub) that must give up; caught where that walk began.
struct cmRecoveryJump {};

// =============================================================================================
// Types, properties and global names
// =============================================================================================

// A name entry; its NUL-terminated text follows the record in the same block.
struct GlobalNameEntry {
  SymbolLinks links;
  ValueSegment* segment;  // none while the name is not bound to a value
};
inline char* cmGlobalNameText(GlobalNameEntry* entry) { return reinterpret_cast<char*>(entry + 1); }

struct GlobalNameTable {
  void* root;
  CMContainer container;
  std::uint16_t useCount;
};

GlobalNameTable* cmCreateGlobalNameTbl(CMContainer container);
void cmUseGlobalNameTbl(GlobalNameTable* table, CMContainer container);
GlobalNameEntry* cmCreateGlobalName(GlobalNameTable* table, const char* name, CMBoolean* duplicate);
GlobalNameEntry* cmEnterGlobalName(GlobalNameTable* table, GlobalNameEntry* entry,
                                   CMBoolean* duplicate);
GlobalNameEntry* cmLookupGlobalName(GlobalNameTable* table, const char* name);
CMObject_* cmDefineGlobalNameObject(CMContainer container, CMObjectID objectID,
                                    CMObjectID propertyID, CMObjectID typeID, const char* name,
                                    CMGeneration generation, std::uint16_t valueFlags,
                                    std::uint16_t objectFlags);
using cmGlobalNameAction = CMBoolean (*)(GlobalNameEntry* entry,
                                         CMRefCon refCon);  // false: give up
CMBoolean cmForEachGlobalName(GlobalNameTable* table, CMRefCon refCon, cmGlobalNameAction action);
CMBoolean cmWriteAllGlobalNames(GlobalNameTable* table);
void cmFreeAllGlobalNames(GlobalNameTable** table);
const char* cmIsGlobalNameObject(CMObject_* object, CMObjectID propertyID);
// The name an object's global-name segments give, and how many there are: a type or property
// object is named by exactly one. With several, the name of the last is given.
const char* cmObjectsGlobalName(CMObject_* object, CMCount* count);
const char* cmGetGlobalTypeName(CMContainer container, CMObjectID objectID);
const char* cmGetGlobalPropertyName(CMContainer container, CMObjectID objectID);
// False when one of them could not be defined (a damaged file may hold their IDs or names).
CMBoolean cmDefinePredefinedObjects(CMContainer container, CMGeneration generation);

// =============================================================================================
// File format
// =============================================================================================

inline constexpr CMSize32 kCMDefaultTOCBufferSize = 1024;
inline constexpr std::uint16_t kCMLabelByteOrderFlags = 0x0101;
inline constexpr std::uint16_t kCMMajorVersion = 2;
inline constexpr std::uint16_t kCMMinorVersion = 0;
inline constexpr CMSize kCMV1EntrySize = 24;
inline constexpr std::uint32_t kCMNoDataOffset = 0xFFFFFFFF;  // marks a value written without data

// TOC 2.0 entry codes.
inline constexpr std::uint8_t kTOCNewObject = 1;
inline constexpr std::uint8_t kTOCNewProperty = 2;
inline constexpr std::uint8_t kTOCNewType = 3;
inline constexpr std::uint8_t kTOCGeneration = 4;
inline constexpr std::uint8_t kTOCOffset4Len4 = 5;
inline constexpr std::uint8_t kTOCContdOffset4Len4 = 6;
inline constexpr std::uint8_t kTOCOffset8Len4 = 7;
inline constexpr std::uint8_t kTOCContdOffset8Len4 = 8;
inline constexpr std::uint8_t kTOCImmediate0 = 9;
inline constexpr std::uint8_t kTOCImmediate1 = 10;
inline constexpr std::uint8_t kTOCImmediate2 = 11;
inline constexpr std::uint8_t kTOCImmediate3 = 12;
inline constexpr std::uint8_t kTOCImmediate4 = 13;
inline constexpr std::uint8_t kTOCContdImmediate4 = 14;
inline constexpr std::uint8_t kTOCReferenceList = 15;
inline constexpr std::uint8_t kTOCFirstUnused = 16;
inline constexpr std::uint8_t kTOCLastUnused = 23;
inline constexpr std::uint8_t kTOCEndOfBuffer = 24;
inline constexpr std::uint8_t kTOCOffset8Len8 = 25;
inline constexpr std::uint8_t kTOCContdOffset8Len8 = 26;
inline constexpr std::uint8_t kTOCFiller = 0xFF;
inline constexpr std::uint8_t kTOCMaxCode = 26;

// Payload bytes of each code 0 to 26 (0 is invalid).
CMSize32 cmTOCPayloadLength(std::uint8_t code);

// The segment code the writer chooses for a segment (Part of the file format's rules).
std::uint8_t cmTOCSegmentCode(std::uint16_t segmentFlags, CMSize offset, CMSize length);

// Byte order of a label as read: true when its fields are little-endian.
CMBoolean cmLabelIsLittleEndian(const unsigned char label[kCMLabelSize]);

// Numbers in a file's byte order (little-endian when littleEndian is set).
void cmPutNumber(void* destination, CMSize32 width, std::uint64_t value, CMBoolean littleEndian);
std::uint64_t cmGetNumber(const void* source, CMSize32 width, CMBoolean littleEndian);
// What the ExtractData and FormatData handlers do for a file in that byte order: a field of
// width 1, 2, 4 or 8 bytes to a number of that width in the machine's order and back.
void cmExtractField(const void* source, CMSize32 width, void* destination, CMBoolean littleEndian);
void cmFormatField(void* destination, CMSize32 width, const void* source, CMBoolean littleEndian);
// What the SetPosStream handlers do: position moved to offset from the start, the current place
// or the end (sizeOf(stream)); 0, or -1 for another origin or a place before the start.
int cmMovePosition(CMSize* position, CMSize offset, int origin, CMSize (*sizeOf)(CMRefCon),
                   CMRefCon stream);
// The fields of a label as the ReadLabel handlers give them (a buffer size that does not fit the
// TOC is taken as the TOC's size in KB, rounded up); the result is the label's byte order.
CMBoolean cmDecodeLabel(const unsigned char label[kCMLabelSize], CMMagicBytes magic,
                        CMContainerFlags* flags, CMSize32* bufferSizeKB, CMSize32* majorVersion,
                        CMSize32* minorVersion, CMSize* tocOffset, CMSize* tocSize);

// =============================================================================================
// TOC I/O
// =============================================================================================

struct TOCIOControl {
  CMContainer container;
  CMSize32 bufferSize;
  CMSize totalRead;
  CMSize nextPosition;
  CMSize bufferStart;
  CMSize32 bytesInBuffer;
  CMSize sizeLimit;
  CMSize32 index;
  CMObjectID curObject;
  CMObjectID curProperty;
  CMObjectID curType;
  CMGeneration lastGeneration;
  CMBoolean haveHeader;  // (reading) a header was read and its segment code not yet
  CMBoolean writing;
  CMSize bufferOrigin;    // file offset where the TOC's buffers begin
  unsigned char* buffer;  // bufferSize bytes (a reader: its limit at most) and 4 spare, after it
};

struct BackPatchRecord {
  std::uint16_t flags;  // 0x0001 TOC object, 0x0002 container, 0x0004 new-values entry seen
  CMSize tocEntry;
  CMSize containerEntry;
  CMSize newValuesEntry;
  // The 1.0 layout rewrites whole entries: the fields of each patched entry.
  CMObjectID v1Object[3];
  CMObjectID v1Property[3];
  CMObjectID v1Type[3];
  CMGeneration v1Generation[3];
};
inline constexpr std::uint16_t kBackPatchTOC = 0x0001;
inline constexpr std::uint16_t kBackPatchContainer = 0x0002;
inline constexpr std::uint16_t kBackPatchNewValues = 0x0004;

TOCIOControl* cmStartTOCIO(CMContainer container, CMSize32 bufferSize, CMSize position,
                           CMSize limit, CMBoolean writing);
CMSize cmEndTOCIO(TOCIOControl* control);
CMSize cmFtellTOC(const TOCIOControl* control);
CMSize cmWrite1TOCSegment(TOCIOControl* control, CMObjectID objectID, CMObjectID propertyID,
                          CMObjectID typeID, CMSize offset, CMSize length, CMGeneration generation,
                          std::uint16_t segmentFlags, CMObjectID referenceListObjectID);
CMSize cmFlushTOCOutputBuffer(TOCIOControl* control, CMBoolean last);

// One segment entry as the reader gives it.
struct TOCEntry {
  CMObjectID objectID;
  CMObjectID propertyID;
  CMObjectID typeID;
  CMSize offset;  // or the immediate bytes in the first 4 bytes of immediate
  unsigned char immediate[4];
  CMSize length;
  CMGeneration generation;
  std::uint16_t segmentFlags;
  CMObjectID referenceListObjectID;  // 0 when none
  CMSize entryPosition;
  CMSize entryBytes;
};
int cmRead1TOCSegment(TOCIOControl* control, TOCEntry* entry);

CMBoolean cmWriteTOC(CMContainer container, TOCIndex* index, CMObjectID startID, CMObjectID endID,
                     BackPatchRecord* backPatches, CMSize* tocOffset, CMSize* tocSize);
CMBoolean cmReadTOC(CMContainer container, CMSize tocOffset, CMSize tocSize);
CMBoolean cmDoBackPatches(CMContainer container, const BackPatchRecord* backPatches,
                          CMSize tocOffset, CMSize tocSize, CMSize newValuesOffset,
                          CMSize newValuesSize);
CMBoolean cmOldWriteTOC(CMContainer container, TOCIndex* index, CMObjectID startID,
                        CMObjectID endID, BackPatchRecord* backPatches, CMSize* tocOffset,
                        CMSize* tocSize);
CMBoolean cmOldDoBackPatches(CMContainer container, const BackPatchRecord* backPatches,
                             CMSize tocOffset, CMSize tocSize, CMSize newValuesOffset,
                             CMSize newValuesSize);
CMObject_* cmLoadUpStubObject(CMObject_* object);
CMBoolean cmBuildGlobalNameTable(ValueSegment* segment);

// Buffered data I/O over the container's stream.
struct IOBuffer {
  ListLinks links;
  ValueHeader* value;
  CMContainer container;
  CMSize32 bufferSize;
  CMSize32 index;
  CMSize32 bytesInBuffer;
  CMBoolean firstFill;
  CMSize valueOffset;
  CMSize sizeLimit;
  CMSize streamPosition;
  unsigned char* buffer;  // bufferSize bytes, right after this record
};
IOBuffer* cmUseIOBuffer(CMContainer container, CMSize32 size);
void cmReleaseIOBuffer(IOBuffer* io);
void cmFreeAllIOBuffers(CMContainer container);
// Reading numbers from a value's data: a short or empty read throws cmRecoveryJump.
void cmNewBufferedInputData(IOBuffer* io, ValueHeader* value, CMSize size);
std::uint64_t cmReadBufferedData(IOBuffer* io, CMSize32 width);
void cmNewBufferedOutputData(IOBuffer* io, ValueHeader* value, CMSize streamPosition);
void cmWriteBufferedData(IOBuffer* io, CMSize32 width, std::uint64_t number);
void cmFlushOutputBuffer(IOBuffer* io);
CMSize cmBufferedIOftell(const IOBuffer* io);

// Appends data at the end of the container's file as a new file segment of value (the last
// segment before it, and the value, become continued). Returns size, or 0 after a short write.
CMSize32 cmWriteData(ValueHeader* value, const void* buffer, CMSize32 size);
// Reads a value's data from offset across its segments: at most count bytes. Returns the bytes
// read; a segment that delivers less than asked ends the read.
CMSize32 cmReadValueBytes(ValueHeader* value, void* buffer, CMSize offset, CMSize32 count);
// Reads from one segment: from offsetInSegment, at most count bytes. Returns the bytes read.
CMSize32 cmRead1ValueData(ValueSegment* segment, void* buffer, CMSize offsetInSegment,
                          CMSize32 count);

// =============================================================================================
// Containers
// =============================================================================================

struct ContainerHandlers {
  CMOpenStreamHandler openStream;
  CMCloseStreamHandler closeStream;
  CMFlushStreamHandler flushStream;
  CMSetPosStreamHandler setPosStream;
  CMGetPosStreamHandler getPosStream;
  CMReadStreamHandler readStream;
  CMWriteStreamHandler writeStream;
  CMEofStreamHandler eofStream;
  CMTruncateStreamHandler truncateStream;
  CMSizeStreamHandler sizeStream;
  CMReadLabelHandler readLabel;
  CMWriteLabelHandler writeLabel;
  CMReturnParentValueHandler returnParentValue;
  CMReturnContainerNameHandler returnContainerName;
  CMTargetContainerDynamicValueTypeHandler targetContainerDynamicValueType;
  CMExtractDataHandler extractData;
  CMFormatDataHandler formatData;
};

// A cell of a container's list of embedded containers.
struct EmbeddedContainerCell {
  ListLinks links;
  CMContainer container;
};

struct CMContainer_ {
  ListLinks links;  // cell of the session's open-container list
  CMSession session;
  CMContainer_* self;
  CMContainer_* target;      // the container this one is an update layer over, or itself
  CMContainer_* updater;     // the top update layer over this one (whose calls act), or itself
  ValueHeader* targetValue;  // the value of this layer through which its target was opened
  std::uint16_t layerDepth;
  CMBoolean targetOpen;
  ContainerHandlers handler;
  CMRefCon stream;
  MetaHandlerEntry* metaHandler;
  char magic[kCMMagicLength + 1];
  std::uint16_t majorVersion;
  std::uint16_t minorVersion;
  CMContainerFlags containerFlags;
  CMGeneration generation;
  CMSize32 tocBufferSize;
  // TOC object 1's remembered segments.
  ValueSegment* seedSegment;
  ValueSegment* minSeedSegment;
  ValueSegment* tocSegment;
  ValueSegment* containerSegment;
  ValueSegment* deletedSegment;
  ValueSegment* newValuesSegment;
  ValueSegment* freeListSegment;
  ValueSegment* deleteListSegment;
  CMSize tocOffset;
  CMSize tocSize;
  CMSize physicalEnd;
  CMSize logicalEnd;     // end of the data in use; raised by every write at the end
  CMSize sizeLimit;      // stream size at open: segments read from the TOC lie within it
  CMSize sizeAtOpen;     // an existing file opened for writing is cut back to it on failure
  CMSize builtFromFile;  // bytes of values held in memory as global names and reference cells
  CMSize nextFreeOffset;
  CMObjectID nextUserObjectID;
  CMContainerUseMode useFlags;
  TOCIndex* index;
  TOCIndex* ownIndex;
  GlobalNameTable* names;
  GlobalNameTable* ownNames;
  CMBoolean namesApart;
  CMBoolean defining;
  CMBoolean version1;
  CMBoolean stubReading;
  CMBoolean overExistingFile;  // writing into a file that held data before this open
  CMBoolean streamOpen;
  ListHdr deletedValues;
  ListHdr embeddedContainers;
  ListHdr ioBuffers;
  ValueHeader* parentValue;
  EmbeddedContainerCell* embeddingCell;
  CMObject_* dynamicValueProperty;
  CMObject_* baseTypeProperty;
  CMCount dynamicValueCount;     // first dynamic layers in use
  CMCount undefinedCount;        // objects counted undefined while a TOC is read
  void* handlerMemory;           // the handler set's memory pool for this container
  CMSize32 dataAlignment;        // first data of a value starts at a multiple of it (1: none)
  std::uint16_t dynamicNesting;  // dynamic handlers running
  ValueHeader* releasingBase;    // the value below a layer whose release handler runs
};

inline CMBoolean cmIsWriting(CMContainer container) {
  return (container->useFlags & kCMWriting) != 0;
}

// =============================================================================================
// Update layers
// =============================================================================================

// The type name of the handler set that reads a target container from a value of its layer.
inline constexpr const char* kCMTargetHandlersTypeName = "Tamrik:Target_Handlers_TypeName";

// The container a value's calls act in: the top update layer over the container that holds it.
inline CMContainer cmActingContainer(const ValueHeader* value) { return value->container->updater; }
// Before a value of a target is changed through a writing update layer: its data is copied into
// the layer's file and the value becomes the layer's. True when nothing was needed; false after
// error 102 or 103.
CMBoolean cmTakeOverValue(ValueHeader* value);
// Opens the target of container through value (the layer's target value), which it keeps, and
// takes over the target's index and global names; none after an error.
CMContainer cmOpenLayerTarget(CMContainer container, ValueHeader* value);
// Whether a layer's new-values TOC carries the values of an object's property: every property of
// a user object but its dynamic values, and the user properties of TOC object 1 (the target's
// own, which the layer's TOC does not hold).
CMBoolean cmCarriedByNewValues(CMObjectID objectID, CMObjectID propertyID);
// Takes over the values of every user object changed through the layer, and of TOC object 1's
// user properties when one changed, so that the new-values TOC can hold each whole. False after
// an error.
CMBoolean cmPrepareNewValues(CMContainer container);
// Writes the new-values TOC of a layer: every changed user object of its shared index, whole,
// and a mark for each one gone; TOC object 1, when its user properties changed, as a mark and
// those properties. Reads one back into the shared index: each object met there replaces the
// target's (of TOC object 1, the user properties). False after an error.
CMBoolean cmWriteNewValuesTOC(CMContainer container, CMSize* tocOffset, CMSize* tocSize);
CMBoolean cmReadNewValuesTOC(CMContainer container, CMSize tocOffset, CMSize tocSize);

// =============================================================================================
// Objects, references and values
// =============================================================================================

// Loads a stub object's entries before it is changed or searched; none when that fails.
CMObject_* cmLoadedObject(CMObject_* object);
// Frees a reference data value's shadow list and resets its iteration cursor.
void cmDeleteRefDataShadowList(ValueHeader* value);
// The same with the blocks given back through container, for a value whose own container may
// already be gone (its index shared with an update layer that is freed last).
void cmFreeRefShadowList(CMContainer container, ValueHeader* value);

ValueSegment* cmGetStartingValue(ValueHeader* value, CMSize offset, CMSize* offsetInSegment);
// Takes a segment off its value's list (the caller frees it). A segment leaves the list only
// through this, which forgets the segment the last search found: it may be this one.
void cmUnlistSegment(ValueHeader* value, ValueSegment* segment);
CMSize32 cmOverwrite1ValueData(ValueSegment* segment, const void* buffer, CMSize offsetInSegment,
                               CMSize32 count);
CMBoolean cmConvertImmediate(ValueSegment* segment);
ValueSegment* cmInsertNewSegment(ValueHeader* value, ValueSegment* segment, CMSize offsetInSegment,
                                 CMSize fileOffset, CMSize size);
void cmDeleteSegmentData(ValueHeader* value, CMSize startOffset, CMSize endOffset);
CMBoolean cmMoveValueHdr(ValueHeader* value, CMObject_* object, CMObject_* property);
// The work of CMWriteValueData and CMDeleteValueData on a value that is not dynamic, without the
// public call's checks; false when nothing or not everything was done (the error is reported).
CMBoolean cmWriteValueBytes(ValueHeader* value, const void* buffer, CMSize offset, CMSize32 size);
void cmDeleteValueBytes(ValueHeader* value, CMSize offset, CMSize size);

// =============================================================================================
// Dynamic values and data packets
// =============================================================================================

// Value operations a dynamic layer can take over, by slot.
inline constexpr int kCMDynGetValueSize = 0;
inline constexpr int kCMDynReadValueData = 1;
inline constexpr int kCMDynWriteValueData = 2;
inline constexpr int kCMDynInsertValueData = 3;
inline constexpr int kCMDynDeleteValueData = 4;
inline constexpr int kCMDynGetValueInfo = 5;
inline constexpr int kCMDynSetValueType = 6;
inline constexpr int kCMDynSetValueGeneration = 7;
inline constexpr int kCMDynReleaseValue = 8;
inline constexpr int kCMDynSlotCount = 9;

struct DynamicSlot {
  CMHandlerAddr handler;  // none until an owner was found
  ValueHeader* owner;     // the layer whose handler takes the operation, or the base value
  CMBoolean busy;         // set while the owner's handler runs
};
struct DynamicValueExtension {
  ValueHeader* below;  // the value just below this layer
  DynamicSlot slots[kCMDynSlotCount];
  CMMetaHandler valueOps;  // the layer's value-operations metahandler
};

// The further arguments of CMNewValue as they are consumed along a chain of types.
struct cmArgCursor {
  const std::uintptr_t* words;
  std::size_t count;
  std::size_t next;
};

inline bool cmIsDynamicLayer(const ValueHeader* value) {
  return (value->flags & kValDynamic) != 0 && value->dynExtension != nullptr;
}
// The base value under a layer (the value itself when it is not a layer).
ValueHeader* cmBaseOfLayer(ValueHeader* value);

ValueHeader* cmFollowTypes(ValueHeader* value, CMObject_* type, CMBoolean isNew,
                           cmArgCursor* arguments);
// The layer whose handler takes the operation (its handler in layer's slot), the base value when
// no layer takes it, or none when the operation is already running on this layer.
ValueHeader* cmGetDynHandlerAddress(ValueHeader* layer, int slot, const char* operationName,
                                    const char* callerName);
void cmDeleteAllDynamicValueLayers(ValueHeader* value, CMBoolean deleteValue);
// Takes layers down from layer to the base when its last use is released.
void cmReleaseDynamicValueLayers(ValueHeader* layer);
// Frees the layers over a base value when its container is freed (no handlers are called).
void cmFreeDynamicValueLayers(CMContainer container, ValueHeader* base);
// Releases every dynamic value of the container (its release handlers run).
void cmReleaseAllDynamicValues(CMContainer container);
CMCount cmVScanDataPacketGuts(CMObject_* type, const char* metaData, const void* dataPacket,
                              CMScanDestinations destinations);

#endif  // KAVANTA_CONTAINER_CMPRIVATE_H
