// The dictionary tree: typed values, interned keys, key paths, lists, flags,
// presence probes, tagged builds, key sets and copies.
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/core/kvcore.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/store/kvstore_room.h"

namespace kvh {
namespace {

// The size of one reference slot; every row below whose values are held by reference (nodes,
// handlers, blocks, file records, strings) and the raw pointer row use it as their byte size.
constexpr std::size_t kPtr = sizeof(void*);
// The array's bound: a seventeenth row would not compile, and a missing row would leave a
// value-initialized row at the end for FindType to scan.
constexpr std::size_t kTypeCount = 16;
// One row per value type the host stores.
constexpr std::array<TypeInfo, kTypeCount> kTypes = {{
    {kQVTypeDict, kPtr, true, true},                     // dictionary or list
    {kQVTypeInt32, 4, false, true},                      // int32
    {kQVTypeFloat32, 4, false, true},                    // float32
    {kQVTypeFloat64, 8, false, true},                    // float64
    {kQVTypeBool, 1, false, true},                       // Boolean byte
    {kQVTypeHandler, kPtr, true, false},                 // handler object: run-time only
    {kQVTypeBlock, kPtr, true, false},                   // host block: run-time only
    {kQVTypeFlag, 0, false, true},                       // flag, presence only
    {kQVTypeQuality, 4, false, true},                    // render quality
    {kQVTypeFileRec, kPtr, true, true},                  // file record (saved as its description)
    {kQVTypeRect, sizeof(QVRect), false, true},          // rectangle
    {kQVTypeTime, sizeof(QVTimeValue), false, true},     // time value
    {kQVTypePointer, kPtr, false, false},                // raw pointer, never retained
    {kQVTypeItemSpec, sizeof(QVItemSpec), false, true},  // item spec
    {kQVTypeString, kPtr, true, true},                   // host string
    {kQVTypeInt64, 8, false, true},                      // int64
}};
// Values that are not references are copied into Value::bytes with the row's size
// (ValueFromAddress, ValueToAddress), so the wider by-value types must fit there; these two are
// checked at compile time.
static_assert(sizeof(QVTimeValue) <= sizeof(Value::bytes) &&
              sizeof(QVRect) <= sizeof(Value::bytes));

// The process-wide key table of the store: an interned id is the key bit joined to a 1-based
// position in its names, so ids stay valid as long as the table does.
KeyTable& Keys() { return TheStore().keys; }

// Bounds the recursion of deep copies and nested tagged builds; input nested deeper fails with
// kQVErrBadArgument rather than running the stack out.
constexpr int32_t kMaxDepth = 512;

// The destructor handed to QVMemoryPtrCreate by NewNode, run when the node's block is released for
// the last time; releasing each entry's value in turn frees child nodes and strings held only
// here, recursively.
void DestroyNode(void* block) {
  auto* node = static_cast<QVDictInt*>(block);
  // A node an open group would empty at a rollback is gone, and with it the need.
  node->undo_link.Unlink();
  DropViewOf(node);
  for (Entry& e : node->entries) ReleaseValue(e.value);
  // Clearing the magic makes IsNode, and with it NodeArg, reject the block from here on, so a
  // pointer kept to a node being torn down is refused rather than walked.
  node->magic = 0;
  node->~QVDictInt();
}

// ---------------------------------------------------------------------------
// Path elements.

enum class ElemKind { kKey, kIndex, kAppend };
// One parsed path element: a key id, a 1-based list index, or an append; an append never names an
// existing value.
struct Elem {
  ElemKind kind;
  int32_t number;  // key id or 1-based index
};

// An int 0 or a null pointer ends a path, a triple list or a build level, which is why neither key
// 0 nor index 0 can be written as an element.
bool IsTerminator(const QVArg& a) {
  return (a.tag == kQVArgInt && a.number == 0) || (a.tag == kQVArgPointer && a.pointer == nullptr);
}

// Reads one element. `creating` interns new key texts; a get of a text that
// was never interned is simply absent (key id 0).
int32_t ReadElem(const QVArg& a, bool creating, Elem* out) {
  switch (a.tag) {
    case kQVArgText: {
      const char* text = static_cast<const char*>(a.pointer);
      // A null or empty text is malformed. A text that was never interned is not: on a get it
      // yields id 0, which Lookup treats as absent.
      if (text == nullptr || *text == '\0') return kQVErrBadArgument;
      // Only setters intern. InternKey answers 0 when the table is full, and PutValue then rejects
      // key 0, so a full table turns a set into kQVErrBadArgument.
      const int32_t id = creating ? InternKey(text) : LookupKey(text);
      *out = {ElemKind::kKey, id};
      return kQVNoErr;
    }
    case kQVArgPointer: {
      // A 16-byte suite identifier (under "lib").
      QVSuiteID id;
      // The pointer must address a whole identifier; copying it out avoids relying on the caller's
      // alignment.
      std::memcpy(&id, a.pointer, sizeof id);
      // The identifier becomes its hex text and is interned like any key text, so an entry stored
      // under a suite identifier is also reachable by giving that same text.
      const std::string text = SuiteKeyText(id);
      *out = {ElemKind::kKey, creating ? InternKey(text) : LookupKey(text)};
      return kQVNoErr;
    }
    case kQVArgInt:
      // -1 is an append; numbers carrying the key bit are interned ids; other positive numbers are
      // 1-based indices. For example, 3 names the third entry, and kQVKeyBit | 5 the fifth
      // interned key.
      if (a.number == -1) {
        *out = {ElemKind::kAppend, 0};
      } else if (a.number >= kQVKeyBit) {
        // An id with the key bit whose position is past the table's end names no text and is
        // refused here, before any walk.
        if (KeyName(a.number) == nullptr) return kQVErrBadArgument;
        *out = {ElemKind::kKey, a.number};
      } else if (a.number > 0) {
        *out = {ElemKind::kIndex, a.number};
      } else {
        // Negative numbers other than -1 land here; zero reaches this only when a caller passes a
        // lone element without checking for the terminator.
        return kQVErrBadArgument;
      }
      return kQVNoErr;
    // Any other tag cannot name an element.
    default:
      return kQVErrBadArgument;
  }
}

// Reads a path up to its terminating 0 (or the end); *next is the position
// after the terminator.
int32_t ReadPath(const QVArg* args, int32_t count, int32_t from, bool creating,
                 std::vector<Elem>* path, int32_t* next) {
  // A null array is accepted only with count 0, which yields an empty path.
  if (count > 0 && args == nullptr) return kQVErrBadArgument;
  // The loop consumes the terminator, so *next is the first argument after it; a path that runs to
  // count with no terminator leaves *next equal to count. For args {"a", "b", 0, "k", ...} from 0,
  // the path is [a, b] and *next is 3.
  int32_t i = from;
  for (; i < count; ++i) {
    if (IsTerminator(args[i])) {
      ++i;
      break;
    }
    Elem e{};
    // The first bad element ends the read; elements already pushed stay in *path, but every caller
    // returns the error without using them.
    if (const int32_t err = ReadElem(args[i], creating, &e)) return err;
    path->push_back(e);
  }
  if (next != nullptr) *next = i;
  return kQVNoErr;
}

// Answers the stored value slot for one element of one node, or null when nothing is there; the
// pointer is valid until the node's entries change.
Value* Lookup(QVDictInt* node, const Elem& e) {
  switch (e.kind) {
    case ElemKind::kKey:
      // Key elements never match in a list, and key 0 (an unknown text on a get) matches nothing.
      if (node->is_list || e.number == 0) return nullptr;
      return FindEntry(node, e.number);
    case ElemKind::kIndex:
      // Index elements work on dictionaries too, counting entries in the order they were added.
      // With three entries, index 3 answers entries[2] and index 4 answers null; ReadElem
      // guarantees the index is at least 1.
      if (static_cast<std::size_t>(e.number) > node->entries.size()) return nullptr;
      return &node->entries[static_cast<std::size_t>(e.number) - 1].value;
    // So a walk through an append element always finds it missing, and creates a new node only
    // when make is set.
    case ElemKind::kAppend:
      return nullptr;
  }
  return nullptr;
}

// Follows every element but the last from `node`; answers the parent of the
// last element. `make` creates missing dictionaries on the way.
int32_t WalkToParent(QVDictInt* node, const std::vector<Elem>& path, bool make,
                     QVDictInt** parent) {
  QVDictInt* at = node;
  // Stops before the last element, whose lookup or store is left to the caller; an empty or
  // one-element path answers node itself, and the i + 1 form avoids underflow on an empty path.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    Value* v = Lookup(at, path[i]);
    if (v == nullptr) {
      // Gets, sets, removes and counts walk without make, so the first missing intermediate
      // answers kQVErrAbsent.
      if (!make) return kQVErrAbsent;
      // Missing intermediates are always made as dictionaries, even when the element is an index
      // or an append; an index step succeeds only where PutValue would append, in a list at size +
      // 1.
      QVDictInt* child = NewNode(false, 0);
      if (child == nullptr) return kQVErrMemory;
      Value cv = MakeNodeValue(child);
      const int32_t where = path[i].kind == ElemKind::kAppend ? -1 : path[i].number;
      // Index and append elements are stored by position (is_index true); key elements by key.
      const int32_t err = PutValue(at, where, path[i].kind != ElemKind::kKey, cv);
      if (err != kQVNoErr) {
        // The failed store did not take the new child, so releasing this only reference destroys
        // it.
        ReleaseValue(cv);
        return err;
      }
      // The parent now holds the child's reference, so the walk keeps a plain pointer without
      // taking one of its own.
      at = child;
      continue;
    }
    // Every intermediate element must name a dictionary or list; any other value stops the walk.
    if (v->type != kQVTypeDict) return kQVErrWrongType;
    // The walk borrows the child: it stays alive as long as the parent entry holds it.
    at = static_cast<QVDictInt*>(v->ref);
  }
  *parent = at;
  return kQVNoErr;
}

// Stores v under the element and consumes its reference either way: the node takes it on success
// and it is released on failure, so callers never release v after this call.
int32_t PutElem(QVDictInt* node, const Elem& e, Value& v) {
  const int32_t where = e.kind == ElemKind::kAppend ? -1 : e.number;
  const int32_t err = PutValue(node, where, e.kind != ElemKind::kKey, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}

// Resolves a node argument: -1 is the root; anything else must be a node.
QVDictInt* NodeArg(QVDictInt* node) {
  // ResolveNode turns the root sentinel into the root node; anything that is not a live node
  // block, including a null root, answers null and the entry points report kQVErrBadArgument.
  QVDictInt* n = ResolveNode(node);
  return IsNode(n) ? n : nullptr;
}

// The node a path names (the node itself for an empty path).
int32_t NodeAtPath(QVDictInt* node, const std::vector<Elem>& path, QVDictInt** out) {
  // An empty path names the node itself; otherwise the last element must name a dictionary or
  // list, which is answered borrowed, without a new reference.
  if (path.empty()) {
    *out = node;
    return kQVNoErr;
  }
  QVDictInt* parent = nullptr;
  if (const int32_t err = WalkToParent(node, path, false, &parent)) return err;
  Value* v = Lookup(parent, path.back());
  if (v == nullptr) return kQVErrAbsent;
  if (v->type != kQVTypeDict) return kQVErrWrongType;
  *out = static_cast<QVDictInt*>(v->ref);
  return kQVNoErr;
}

// The last key of a path that the node answers through a room above (a virtual key), or null.
const VirtualKey* VirtualKeyOf(QVDictInt* parent, const Elem& last) {
  // Only key elements can be virtual; indices and appends always go to stored entries.
  return last.kind == ElemKind::kKey ? FindVirtualKey(parent, last.number) : nullptr;
}

int32_t GetAt(QVDictInt* node, void* value, QVValueType type, const std::vector<Elem>& path) {
  if (path.empty()) {
    // An empty path can be read only as a dictionary, and what is handed out is the node itself as
    // a new reference the caller must release.
    if (type != kQVTypeDict) return kQVErrBadArgument;
    if (value != nullptr) *static_cast<void**>(value) = QVMemoryPtrUse(node);
    return kQVNoErr;
  }
  QVDictInt* parent = nullptr;
  if (const int32_t err = WalkToParent(node, path, false, &parent)) return err;
  // Virtual keys are consulted before stored entries, so a virtual key answers even when an entry
  // under the same key is stored.
  if (const VirtualKey* row = VirtualKeyOf(parent, path.back()))
    return row->get(parent, value, type);
  const Value* v = Lookup(parent, path.back());
  if (v == nullptr) return kQVErrAbsent;
  // A flag is presence only: nothing is written to value, and a key present with another type
  // answers kQVErrWrongType.
  if (type == kQVTypeFlag) return v->type == kQVTypeFlag ? kQVNoErr : kQVErrWrongType;
  // Types must match exactly; an int32 entry read as int64, or a float32 read as float64, is a
  // wrong type, never converted.
  if (v->type != type) return kQVErrWrongType;
  // A null value address makes the call a probe of presence and type.
  if (value != nullptr) ValueToAddress(*v, value);
  return kQVNoErr;
}

int32_t SetAt(QVDictInt* node, const void* value, QVValueType type, const std::vector<Elem>& path) {
  // A path must name at least one element: a set cannot replace the node it starts from.
  if (path.empty()) return kQVErrBadArgument;
  Value v;
  // Converting first takes the reference the value carries, so every later failure on this path
  // releases v.
  if (const int32_t err = ValueFromAddress(type, value, &v)) return err;
  QVDictInt* parent = nullptr;
  // make is false here, so every intermediate node must already exist; a missing one answers
  // kQVErrAbsent and nothing is changed.
  if (const int32_t err = WalkToParent(node, path, false, &parent)) {
    ReleaseValue(v);
    return err;
  }
  if (const VirtualKey* row = VirtualKeyOf(parent, path.back())) {
    ReleaseValue(v);
    // The virtual key's setter receives the caller's original address and type, not the converted
    // value, which is released first.
    return row->set(parent, value, type);
  }
  return PutElem(parent, path.back(), v);
}

// Deep copy: dictionaries and lists are copied, strings copied, other
// references shared, values copied.
int32_t CopyValueDeep(const Value& from, Value* to, int32_t depth);

int32_t CopyNodeDeep(const QVDictInt* from, QVDictInt** to, int32_t depth) {
  // Each level of nesting adds one to depth, so a tree nested more than kMaxDepth levels below the
  // copied node fails instead of recursing further.
  if (depth > kMaxDepth) return kQVErrBadArgument;
  QVDictInt* copy = NewNode(from->is_list, from->element_type);
  if (copy == nullptr) return kQVErrMemory;
  // Flags and key ids carry over as they are; ids are shared through the one key table, so the
  // copy answers the same keys.
  copy->flags = from->flags;
  for (const Entry& e : from->entries) {
    Entry ce;
    ce.key = e.key;
    if (const int32_t err = CopyValueDeep(e.value, &ce.value, depth + 1)) {
      // Releasing the partial copy runs DestroyNode, which releases the entries already copied
      // into it.
      QVMemoryPtrRelease(copy);
      return err;
    }
    copy->entries.push_back(ce);
  }
  *to = copy;
  return kQVNoErr;
}

int32_t CopyValueDeep(const Value& from, Value* to, int32_t depth) {
  if (from.type == kQVTypeDict) {
    QVDictInt* child = nullptr;
    // The depth passed here is checked by CopyNodeDeep, which adds one for the entries below.
    if (const int32_t err = CopyNodeDeep(static_cast<QVDictInt*>(from.ref), &child, depth)) {
      return err;
    }
    *to = MakeNodeValue(child);
    return kQVNoErr;
  }
  if (from.type == kQVTypeString) {
    *to = MakeStringValue(static_cast<const char*>(from.ref));
    // MakeStringValue leaves a null reference when the host string cannot be made; that is the
    // only failure of a string copy.
    return to->ref == nullptr ? kQVErrMemory : kQVNoErr;
  }
  *to = from;
  // Everything else is a byte copy plus, for reference types, one more use of the same block, so
  // handlers, host blocks and file records are shared between the original and the copy.
  RetainValue(*to);
  return kQVNoErr;
}

// Key sets handed out by QVDictOpenKeys.
struct KeySetBlock {
  // Checked by AsKeySet so that only blocks made by QVDictOpenKeys are read as key sets.
  uint32_t magic;
  std::vector<QVDictKeyInfo> keys;
  // The read cursor into keys, advanced by QVDictReadKeys.
  std::size_t next = 0;
};
constexpr uint32_t kKeySetMagic = 0x4B564B53u;  // "KVKS"

// Runs the destructor so the vector frees its storage; the block itself belongs to the memory
// layer that calls this.
void DestroyKeySet(void* block) { static_cast<KeySetBlock*>(block)->~KeySetBlock(); }

KeySetBlock* AsKeySet(void* p) {
  // The block and its size are checked before the magic is read, so a foreign or too-small pointer
  // is never read past its end.
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(KeySetBlock)) return nullptr;
  auto* k = static_cast<KeySetBlock*>(p);
  return k->magic == kKeySetMagic ? k : nullptr;
}

// ---------------------------------------------------------------------------
// Suite entries.

int32_t DictGetValueAtPath(QVDictInt* node, void* value, QVValueType type, const QVArg* path,
                           int32_t count) {
  return Guarded("QVDictGetValueAtPath", [&] {
    QVDictInt* n = NodeArg(node);
    if (n == nullptr) return int32_t{kQVErrBadArgument};
    std::vector<Elem> elems;
    // Reads never intern: a key text never stored cannot be present, so it simply reads as absent.
    if (const int32_t err = ReadPath(path, count, 0, false, &elems, nullptr)) return err;
    return GetAt(n, value, type, elems);
  });
}

int32_t DictSetValueAtPath(QVDictInt* node, const void* value, QVValueType type, const QVArg* path,
                           int32_t count) {
  return Guarded("QVDictSetValueAtPath", [&] {
    QVDictInt* n = NodeArg(node);
    if (n == nullptr) return int32_t{kQVErrBadArgument};
    std::vector<Elem> elems;
    // Sets intern every key text on the path, even when the set then fails.
    if (const int32_t err = ReadPath(path, count, 0, true, &elems, nullptr)) return err;
    return SetAt(n, value, type, elems);
  });
}

int32_t DictGetValue(QVDictInt* node, void* value, QVValueType type, const QVArg* key) {
  return Guarded("QVDictGetValue", [&] {
    QVDictInt* n = NodeArg(node);
    // A lone terminator is refused here; read as an empty path it would make GetAt hand out the
    // node itself.
    if (n == nullptr || key == nullptr || IsTerminator(*key)) return int32_t{kQVErrBadArgument};
    std::vector<Elem> elems;
    // A count of 1 reads exactly this one argument as the whole path.
    if (const int32_t err = ReadPath(key, 1, 0, false, &elems, nullptr)) return err;
    return GetAt(n, value, type, elems);
  });
}

int32_t DictSetValue(QVDictInt* node, const void* value, QVValueType type, const QVArg* key) {
  return Guarded("QVDictSetValue", [&] {
    QVDictInt* n = NodeArg(node);
    if (n == nullptr || key == nullptr || IsTerminator(*key)) return int32_t{kQVErrBadArgument};
    std::vector<Elem> elems;
    if (const int32_t err = ReadPath(key, 1, 0, true, &elems, nullptr)) return err;
    return SetAt(n, value, type, elems);
  });
}

// (key, address, type) triples after the path.
struct Triple {
  Elem key;
  void* address;
  // The raw type number; conversion finds its row with FindType and rejects types that have none.
  int32_t type;
};

int32_t ReadTriples(const QVArg* args, int32_t count, int32_t from, bool creating,
                    std::vector<Triple>* out) {
  int32_t i = from;
  while (i < count && !IsTerminator(args[i])) {
    // Each triple needs three arguments. With count 5 and i at 3, i + 2 is 5, so the call fails
    // instead of reading a sixth argument.
    if (i + 2 >= count) return kQVErrBadArgument;
    Triple t{};
    if (const int32_t err = ReadElem(args[i], creating, &t.key)) return err;
    const QVArg& addr = args[i + 1];
    // The address may come tagged as a pointer or as text; an int 0 gives a null address, which on
    // a get is a presence probe.
    if (addr.tag == kQVArgPointer || addr.tag == kQVArgText) {
      t.address = const_cast<void*>(addr.pointer);
    } else if (addr.tag == kQVArgInt && addr.number == 0) {
      t.address = nullptr;
    } else {
      return kQVErrBadArgument;
    }
    if (args[i + 2].tag != kQVArgInt) return kQVErrBadArgument;
    t.type = args[i + 2].number;
    out->push_back(t);
    i += 3;
  }
  return kQVNoErr;
}

int32_t DictGetValues(QVDictInt* node, const QVArg* args, int32_t count) {
  return Guarded("QVDictGetValues", [&] {
    QVDictInt* n = NodeArg(node);
    if (n == nullptr) return int32_t{kQVErrBadArgument};
    std::vector<Elem> path;
    int32_t next = 0;
    if (const int32_t err = ReadPath(args, count, 0, false, &path, &next)) return err;
    std::vector<Triple> triples;
    if (const int32_t err = ReadTriples(args, count, next, false, &triples)) return err;
    QVDictInt* at = nullptr;
    if (const int32_t err = NodeAtPath(n, path, &at)) return err;
    // Every triple is tried, so later ones still fill their addresses after one fails; only the
    // first error is returned.
    int32_t first = kQVNoErr;
    for (const Triple& t : triples) {
      // A one-element path, so GetAt answers from the node at the path without walking further.
      const int32_t err = GetAt(at, t.address, t.type, {t.key});
      if (err != kQVNoErr && first == kQVNoErr) first = err;
    }
    return first;
  });
}

int32_t DictSetValues(QVDictInt* node, const QVArg* args, int32_t count) {
  return Guarded("QVDictSetValues", [&] {
    QVDictInt* n = NodeArg(node);
    if (n == nullptr) return int32_t{kQVErrBadArgument};
    std::vector<Elem> path;
    int32_t next = 0;
    if (const int32_t err = ReadPath(args, count, 0, true, &path, &next)) return err;
    std::vector<Triple> triples;
    if (const int32_t err = ReadTriples(args, count, next, true, &triples)) return err;
    QVDictInt* at = nullptr;
    // The node at the path is found, never made: on a set the path must already exist.
    if (const int32_t err = NodeAtPath(n, path, &at)) return err;
    for (const Triple& t : triples) {
      // The first failing set stops the rest; values set before it stay set.
      if (const int32_t err = SetAt(at, t.address, t.type, {t.key})) return err;
    }
    return int32_t{kQVNoErr};
  });
}

// Makes (or finds) the dictionary or list a path names, creating missing
// parents; *out receives the node without a new reference.
int32_t MakeNodeAtPath(QVDictInt* n, const std::vector<Elem>& path, bool list, int32_t element_type,
                       QVDictInt** out) {
  if (path.empty()) {
    *out = n;
    return kQVNoErr;
  }
  QVDictInt* parent = nullptr;
  // make is true: missing intermediates are created as dictionaries on the way down.
  if (const int32_t err = WalkToParent(n, path, true, &parent)) return err;
  // An existing node of the requested kind is answered as it is, so calling this twice is
  // harmless; a value of another type, or a dictionary where a list is asked for (and the
  // reverse), is kQVErrWrongType.
  if (Value* v = Lookup(parent, path.back())) {
    if (v->type != kQVTypeDict) return kQVErrWrongType;
    auto* existing = static_cast<QVDictInt*>(v->ref);
    if (existing->is_list != list) return kQVErrWrongType;
    *out = existing;
    return kQVNoErr;
  }
  QVDictInt* child = NewNode(list, element_type);
  if (child == nullptr) return kQVErrMemory;
  Value cv = MakeNodeValue(child);
  // PutElem consumes cv, so on failure the new node is already destroyed.
  if (const int32_t err = PutElem(parent, path.back(), cv)) return err;
  *out = child;
  return kQVNoErr;
}

int32_t DictAddValueAtPath(QVDictInt* node, QVDictInt** out, int32_t, const QVArg* path,
                           int32_t count) {
  return Guarded("QVDictAddValueAtPath", [&] {
    QVDictInt* n = NodeArg(node);
    if (n == nullptr) return int32_t{kQVErrBadArgument};
    std::vector<Elem> elems;
    if (const int32_t err = ReadPath(path, count, 0, true, &elems, nullptr)) return err;
    QVDictInt* made = nullptr;
    if (const int32_t err = MakeNodeAtPath(n, elems, false, 0, &made)) return err;
    // The caller receives a new reference; with an empty path that is the starting node itself.
    if (out != nullptr) *out = static_cast<QVDictInt*>(QVMemoryPtrUse(made));
    return int32_t{kQVNoErr};
  });
}

QVDictInt* DictCreate(int32_t) {
  return Guarded("QVDictCreate", [&] { return NewNode(false, 0); });
}

QVDictInt* DictCreateList(QVValueType element_type, int32_t, int32_t) {
  return Guarded("QVDictCreateList", [&] { return NewNode(true, element_type); });
}

int32_t DictCreateListAtPath(QVDictInt* node, QVDictInt** list, QVValueType element_type, int32_t,
                             const QVArg* path, int32_t count) {
  return Guarded("QVDictCreateListAtPath", [&] {
    // With no node, a free-standing list is made; with no out pointer as well, it is released at
    // once and nothing remains.
    if (node == nullptr) {
      QVDictInt* made = NewNode(true, element_type);
      if (made == nullptr) return int32_t{kQVErrMemory};
      if (list != nullptr) {
        *list = made;
      } else {
        QVMemoryPtrRelease(made);
      }
      return int32_t{kQVNoErr};
    }
    QVDictInt* n = NodeArg(node);
    if (n == nullptr) return int32_t{kQVErrBadArgument};
    std::vector<Elem> elems;
    if (const int32_t err = ReadPath(path, count, 0, true, &elems, nullptr)) return err;
    // Unlike QVDictCreateNodeAtPath, an empty path is refused here, because a list cannot be made
    // in place of the starting node.
    if (elems.empty()) return int32_t{kQVErrBadArgument};
    QVDictInt* made = nullptr;
    if (const int32_t err = MakeNodeAtPath(n, elems, true, element_type, &made)) return err;
    // A new reference for the caller; the parent keeps its own.
    if (list != nullptr) *list = static_cast<QVDictInt*>(QVMemoryPtrUse(made));
    return int32_t{kQVNoErr};
  });
}

int32_t DictCreateNodeAtPath(QVDictInt* node, int32_t, int32_t, const QVArg* path, int32_t count) {
  return Guarded("QVDictCreateNodeAtPath", [&] {
    QVDictInt* n = NodeArg(node);
    if (n == nullptr) return int32_t{kQVErrBadArgument};
    std::vector<Elem> elems;
    if (const int32_t err = ReadPath(path, count, 0, true, &elems, nullptr)) return err;
    QVDictInt* made = nullptr;
    // Nothing is handed out, so no reference is taken on the made node.
    return MakeNodeAtPath(n, elems, false, 0, &made);
  });
}

int32_t DictSetNodeFlags(QVDictInt* node, uint32_t flags, int32_t, const QVArg* path,
                         int32_t count) {
  return Guarded("QVDictSetNodeFlags", [&] {
    QVDictInt* n = NodeArg(node);
    if (n == nullptr) return int32_t{kQVErrBadArgument};
    std::vector<Elem> elems;
    if (const int32_t err = ReadPath(path, count, 0, false, &elems, nullptr)) return err;
    QVDictInt* at = nullptr;
    if (const int32_t err = NodeAtPath(n, elems, &at)) return err;
    // The node is touched before its flags change, as PutValue touches a node before writing into
    // it.
    TouchNode(at);
    // Flags are OR-ed in: this call can set flags, never clear them.
    at->flags |= flags;
    return int32_t{kQVNoErr};
  });
}

int32_t DictRemoveAtPath(QVDictInt* node, int32_t, const QVArg* path, int32_t count) {
  return Guarded("QVDictRemoveAtPath", [&] {
    QVDictInt* n = NodeArg(node);
    if (n == nullptr) return int32_t{kQVErrBadArgument};
    std::vector<Elem> elems;
    if (const int32_t err = ReadPath(path, count, 0, false, &elems, nullptr)) return err;
    // An empty path would name the node itself, which cannot be removed from its parent.
    if (elems.empty()) return int32_t{kQVErrBadArgument};
    QVDictInt* parent = nullptr;
    if (const int32_t err = WalkToParent(n, elems, false, &parent)) return err;
    const Value* v = Lookup(parent, elems.back());
    if (v == nullptr) return int32_t{kQVErrAbsent};
    TouchNode(parent);
    // Lookup answers a value slot, so the entry is found by that slot's address, which serves key
    // and index elements alike.
    for (auto it = parent->entries.begin(); it != parent->entries.end(); ++it) {
      if (&it->value == v) {
        // The value is kept until the entry has been erased and released afterwards, so a removed
        // child is destroyed only once it is out of the node; in a list, the later items move down
        // one index.
        Value gone = it->value;
        parent->entries.erase(it);
        ReleaseValue(gone);
        break;
      }
    }
    return int32_t{kQVNoErr};
  });
}

int32_t DictCountAtPath(QVDictInt* node, int32_t, int32_t* result, const QVArg* path,
                        int32_t count) {
  return Guarded("QVDictCountAtPath", [&] {
    QVDictInt* n = NodeArg(node);
    if (n == nullptr || result == nullptr) return int32_t{kQVErrBadArgument};
    std::vector<Elem> elems;
    if (const int32_t err = ReadPath(path, count, 0, false, &elems, nullptr)) return err;
    QVDictInt* at = nullptr;
    if (const int32_t err = NodeAtPath(n, elems, &at)) return err;
    *result = static_cast<int32_t>(at->entries.size());
    return int32_t{kQVNoErr};
  });
}

int32_t DictGetItemCount(QVDictInt* list) {
  return Guarded("QVDictGetItemCount", [&] {
    QVDictInt* n = NodeArg(list);
    // 0 is the answer both for an empty node and for something that is not a node.
    return n == nullptr ? int32_t{0} : static_cast<int32_t>(n->entries.size());
  });
}

// One level of a tagged build; returns at the 0 that closes it (or the end).
int32_t BuildLevel(QVDictInt* target, const QVArg* args, int32_t count, int32_t* pos,
                   int32_t depth) {
  // Nested list and dictionary tags recurse with depth + 1, so the depth limit caps the nesting of
  // one build.
  if (depth > kMaxDepth) return kQVErrBadArgument;
  while (*pos < count) {
    const QVArg& key_arg = args[*pos];
    // The 0 that closes this level is consumed, so a nested level returns with *pos just past its
    // own terminator.
    if (IsTerminator(key_arg)) {
      ++*pos;
      return kQVNoErr;
    }
    // A triple needs key, value and tag: with count 7, a triple starting at 4 fits (6 < 7) and one
    // starting at 5 fails.
    if (*pos + 2 >= count) return kQVErrBadArgument;
    const QVArg& value_arg = args[*pos + 1];
    const QVArg& tag_arg = args[*pos + 2];
    *pos += 3;
    if (tag_arg.tag != kQVArgInt) return kQVErrBadArgument;
    Elem key{};
    if (const int32_t err = ReadElem(key_arg, true, &key)) return err;
    const int32_t tag = tag_arg.number;
    // An int-tagged value argument carries a number, not an address, so it gives a null address.
    const void* address = value_arg.tag == kQVArgInt ? nullptr : value_arg.pointer;
    Value v;
    switch (tag) {
      // Tag -19 takes the value argument's own number as an int32.
      case -19:
        if (value_arg.tag != kQVArgInt) return kQVErrBadArgument;
        v = MakeIntValue(kQVTypeInt32, value_arg.number);
        break;
      // Tag -31 copies the value argument's text into a new host string.
      case -31:
        if (value_arg.tag != kQVArgText || value_arg.pointer == nullptr) return kQVErrBadArgument;
        v = MakeStringValue(static_cast<const char*>(value_arg.pointer));
        if (v.ref == nullptr) return kQVErrMemory;
        break;
      // Tag -14 reads one argument past the triple and passes it, with the value argument's
      // number, to bundle_string; an unknown request is malformed, while a known one that yields
      // no text is kQVErrAbsent.
      case -14: {
        if (value_arg.tag != kQVArgInt || *pos >= count) return kQVErrBadArgument;
        const QVArg& file_arg = args[(*pos)++];
        bool known = false;
        const std::optional<std::string> text = Lent().bundle_string(
            file_arg.tag == kQVArgInt ? nullptr : file_arg.pointer, value_arg.number, &known);
        if (!known) return kQVErrBadArgument;
        if (!text) return kQVErrAbsent;
        v = MakeStringValue(text->c_str());
        if (v.ref == nullptr) return kQVErrMemory;
        break;
      }
      case -22:
      case -23: {
        // Tags -22 and -23 make a list and a dictionary respectively. The node is stored first and
        // then filled from the arguments that follow, up to its closing 0; continue skips the
        // store at the end of the loop.
        QVDictInt* child = NewNode(tag == -22, 0);
        if (child == nullptr) return kQVErrMemory;
        v = MakeNodeValue(child);
        if (const int32_t err = PutElem(target, key, v)) return err;
        // Only a -22 list is handed out, as a new reference, and only when an address was given.
        if (tag == -22 && address != nullptr) {
          *static_cast<QVDictInt**>(const_cast<void*>(address)) =
              static_cast<QVDictInt*>(QVMemoryPtrUse(child));
        }
        // When a nested level fails, the child already stored stays in the target, filled as far
        // as the build got.
        if (const int32_t err = BuildLevel(child, args, count, pos, depth + 1)) return err;
        continue;
      }
      default:
        // Other negative tags are refused; non-negative tags are value types read from the value
        // argument's address.
        if (tag < 0) return kQVErrBadArgument;
        if (const int32_t err = ValueFromAddress(tag, address, &v)) return err;
        break;
    }
    // Entries stored earlier in the build stay when a later one fails.
    if (const int32_t err = PutElem(target, key, v)) return err;
  }
  return kQVNoErr;
}

int32_t DictBuild(QVDictInt* node, const QVArg* args, int32_t count) {
  return Guarded("QVDictBuild", [&] {
    QVDictInt* n = NodeArg(node);
    // A null array is accepted only with count 0, which builds nothing and succeeds.
    if (n == nullptr || (count > 0 && args == nullptr)) return int32_t{kQVErrBadArgument};
    int32_t pos = 0;
    return BuildLevel(n, args, count, &pos, 0);
  });
}

int32_t DictMakeKey(const char* text) {
  // Null text gives 0; InternKey also gives 0 for empty text or a full table.
  return Guarded("QVDictMakeKey", [&] { return text == nullptr ? int32_t{0} : InternKey(text); });
}

int32_t DictOpenKeys(QVDictInt* node, int32_t* count, QVDictKeySet** key_set, const QVArg* path,
                     int32_t n) {
  return Guarded("QVDictOpenKeys", [&] {
    QVDictInt* d = NodeArg(node);
    if (d == nullptr || key_set == nullptr) return int32_t{kQVErrBadArgument};
    std::vector<Elem> elems;
    if (const int32_t err = ReadPath(path, n, 0, false, &elems, nullptr)) return err;
    QVDictInt* at = nullptr;
    if (const int32_t err = NodeAtPath(d, elems, &at)) return err;
    // Sized for one KeySetBlock, with DestroyKeySet run at its last release.
    void* block = QVMemoryPtrCreate(sizeof(KeySetBlock), DestroyKeySet, 0, 0, -1);
    if (block == nullptr) return int32_t{kQVErrMemory};
    // The block's storage is constructed in place.
    auto* ks = new (block) KeySetBlock{kKeySetMagic, {}, 0};
    int32_t index = 0;
    for (const Entry& e : at->entries) {
      ++index;
      // Lists report each item's 1-based index as its key, dictionaries their interned key ids.
      // The set is a snapshot: later changes to the node do not show in it.
      ks->keys.push_back({at->is_list ? index : e.key, e.value.type});
    }
    if (count != nullptr) *count = static_cast<int32_t>(ks->keys.size());
    *key_set = reinterpret_cast<QVDictKeySet*>(block);
    return int32_t{kQVNoErr};
  });
}

int32_t DictReadKeys(QVDictKeySet* key_set, QVDictKeyInfo* buffer, int32_t n, int32_t* read) {
  return Guarded("QVDictReadKeys", [&] {
    KeySetBlock* ks = AsKeySet(key_set);
    if (ks == nullptr || buffer == nullptr || n < 0) return int32_t{kQVErrBadArgument};
    if (read != nullptr) *read = 0;
    // *read is cleared first, so an exhausted set answers kQVErrAbsent with 0 read; n of 0 on a
    // set with keys left answers no error and reads none.
    if (ks->next >= ks->keys.size()) return int32_t{kQVErrAbsent};
    int32_t got = 0;
    while (got < n && ks->next < ks->keys.size()) buffer[got++] = ks->keys[ks->next++];
    if (read != nullptr) *read = got;
    return int32_t{kQVNoErr};
  });
}

void DictCloseKeys(QVDictKeySet* key_set) {
  Guarded("QVDictCloseKeys", [&] {
    // Only a block that passes the key-set checks is released; any other pointer is ignored.
    if (AsKeySet(key_set) != nullptr) QVMemoryPtrRelease(key_set);
  });
}

int32_t DictCopyValue(QVDictInt* source, QVDictInt* destination, int32_t flags, const QVArg* args,
                      int32_t count) {
  return Guarded("QVDictCopyValue", [&] {
    QVDictInt* src = NodeArg(source);
    QVDictInt* dst = NodeArg(destination);
    if (src == nullptr || dst == nullptr) return int32_t{kQVErrBadArgument};
    std::vector<Elem> from;
    std::vector<Elem> to;
    int32_t next = 0;
    if (const int32_t err = ReadPath(args, count, 0, false, &from, &next)) return err;
    // The source path runs to its 0 and the destination path follows it. Only the destination
    // interns key texts, so an unknown source key is simply absent.
    if (const int32_t err = ReadPath(args, count, next, true, &to, nullptr)) return err;
    if (from.empty() || to.empty()) return int32_t{kQVErrBadArgument};
    QVDictInt* parent = nullptr;
    if (const int32_t err = WalkToParent(src, from, false, &parent)) return err;
    const Value* v = Lookup(parent, from.back());
    if (v == nullptr) return int32_t{kQVErrAbsent};
    Value copy;
    // The copy is complete before the destination is walked or changed, so copying a node into its
    // own subtree copies it as it was.
    if (const int32_t err = CopyValueDeep(*v, &copy, 0)) return err;
    QVDictInt* dparent = nullptr;
    // Bit 1 of flags creates missing destination parents; without it they must already exist.
    if (const int32_t err = WalkToParent(dst, to, (flags & 1) != 0, &dparent)) {
      ReleaseValue(copy);
      return err;
    }
    // The copy replaces any value at the destination; PutElem consumes it either way.
    return PutElem(dparent, to.back(), copy);
  });
}

int32_t DictDetach(QVDictInt* node, int32_t, int32_t, int32_t, int32_t) {
  return Guarded("QVDictDetach",
                 [&] { return IsNode(node) ? int32_t{kQVNoErr} : int32_t{kQVErrBadArgument}; });
}

int32_t DictDuplicate(QVDictInt* source, QVDictInt** copy, int32_t) {
  return Guarded("QVDictDuplicate", [&] {
    QVDictInt* src = NodeArg(source);
    if (src == nullptr || copy == nullptr) return int32_t{kQVErrBadArgument};
    // The copy is a new node whose reference goes to the caller.
    return CopyNodeDeep(src, copy, 0);
  });
}

int32_t DictPublishSuite(const QVSuiteID* identifier, const void* suite_address) {
  return Guarded("QVDictPublishSuite", [&] {
    QVDictInt* root = RootNode();
    if (root == nullptr || identifier == nullptr || suite_address == nullptr) {
      return int32_t{kQVErrBadArgument};
    }
    // The suite is stored at root, then "lib", then the key text of its identifier.
    const QVArg path[] = {{kQVArgText, 0, "lib"}, {kQVArgPointer, 0, identifier}};
    std::vector<Elem> elems;
    if (const int32_t err = ReadPath(path, 2, 0, true, &elems, nullptr)) return err;
    // SetAt walks without make, so "lib" must already exist under the root. The pointer type is
    // not a reference, so the suite address is stored raw and never retained.
    return SetAt(root, suite_address, kQVTypePointer, elems);
  });
}

}  // namespace

// ---------------------------------------------------------------------------

const TypeInfo* FindType(int32_t type) {
  // A linear scan of the table; a type with no row answers null, which conversions treat as a bad
  // argument.
  for (const TypeInfo& t : kTypes) {
    if (t.type == type) return &t;
  }
  return nullptr;
}

void RetainValue(const Value& v) {
  const TypeInfo* t = FindType(v.type);
  // Only reference types with a non-null ref gain a use.
  if (t != nullptr && t->reference && v.ref != nullptr) QVMemoryPtrUse(v.ref);
}

void ReleaseValue(Value& v) {
  const TypeInfo* t = FindType(v.type);
  if (t != nullptr && t->reference && v.ref != nullptr) QVMemoryPtrRelease(v.ref);
  // The slot is cleared so a second release does nothing; type -1 matches no row of kTypes.
  v.ref = nullptr;
  v.type = -1;
}

int32_t InternKey(std::string_view text) {
  // Empty text maps to 0, the id no entry can be stored under.
  if (text.empty()) return 0;
  KeyTable& k = Keys();
  // Ids are the key bit joined to a 1-based position, so the first text interned gets kQVKeyBit |
  // 1 and no id equals the bare key bit.
  if (const int32_t index = k.Find(text); index >= 0) return kQVKeyBit | (index + 1);
  // The table is capped so every position still fits below the key bit; past the cap new texts get
  // 0.
  if (k.names.size() >= static_cast<std::size_t>(kQVKeyBit - 2)) return 0;
  return kQVKeyBit | (k.Add(text) + 1);
}

int32_t LookupKey(std::string_view text) {
  const int32_t index = Keys().Find(text);
  return index < 0 ? 0 : kQVKeyBit | (index + 1);
}

const std::string* KeyName(int32_t id) {
  // Only ids with the key bit are interned keys; the remaining bits are a 1-based position,
  // checked against the table's size.
  if ((id & kQVKeyBit) == 0) return nullptr;
  const int32_t n = id & ~kQVKeyBit;
  KeyTable& k = Keys();
  if (n < 1 || static_cast<std::size_t>(n) > k.names.size()) return nullptr;
  return &k.names[static_cast<std::size_t>(n) - 1];
}

std::string SuiteKeyText(const QVSuiteID& id) {
  char text[40];
  // 32 hex digits and four hyphens are 36 characters, which fit with the terminator in 40.
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(id.data1), static_cast<unsigned>(id.data2),
                static_cast<unsigned>(id.data3), id.data4[0], id.data4[1], id.data4[2], id.data4[3],
                id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
  return text;
}

QVDictInt* NewNode(bool is_list, int32_t element_type) {
  // The memory layer owns the block and calls DestroyNode at its last release.
  void* block = QVMemoryPtrCreate(sizeof(QVDictInt), DestroyNode, 0, 0, -1);
  if (block == nullptr) return nullptr;
  auto* node = new (block) QVDictInt{};
  // The magic is set after construction, so IsNode accepts only fully made nodes.
  node->magic = kNodeMagic;
  node->is_list = is_list;
  node->element_type = element_type;
  return node;
}

bool IsNode(const void* p) {
  // The block and its size are checked before the magic is read, so any pointer can be tested.
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(QVDictInt)) return false;
  return static_cast<const QVDictInt*>(p)->magic == kNodeMagic;
}

// The root sentinel becomes the root node; other pointers pass unchanged and still need IsNode.
QVDictInt* ResolveNode(QVDictInt* node) { return node == kQVRootDict ? RootNode() : node; }

Entry* EntryList::Find(int32_t key) {
  // Below this many entries a scan is as quick as the index.
  constexpr std::size_t kIndexedFrom = 16;
  // The index is built on the first lookup once there are 16 entries; entries with key 0 (list
  // items) are left out of it.
  if (index_ == nullptr && items_.size() >= kIndexedFrom) {
    auto index = std::make_unique<std::unordered_map<int32_t, std::size_t>>();
    index->reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].key != 0) index->emplace(items_[i].key, i);
    }
    index_ = std::move(index);
  }
  if (index_ != nullptr) {
    const auto it = index_->find(key);
    return it == index_->end() ? nullptr : &items_[it->second];
  }
  for (Entry& e : items_) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

Value* FindEntry(QVDictInt* node, int32_t key) {
  Entry* e = node->entries.Find(key);
  return e == nullptr ? nullptr : &e->value;
}

int32_t PutValue(QVDictInt* node, int32_t key_or_index, bool is_index, const Value& v) {
  // Interned once: a key keeps its id for the life of the process, from run to run.
  static const int32_t kNoUndoKey = InternKey("NOUNDO");
  const std::size_t count = node->entries.size();
  Value* slot = nullptr;
  bool append = false;
  if (is_index) {
    // With three entries, index 4 or -1 appends (in a list only), index 2 replaces the second
    // entry, and index 5 is absent.
    if (key_or_index == -1 || static_cast<std::size_t>(key_or_index) == count + 1) {
      if (!node->is_list) return kQVErrBadArgument;
      append = true;
    } else if (key_or_index >= 1 && static_cast<std::size_t>(key_or_index) <= count) {
      slot = &node->entries[static_cast<std::size_t>(key_or_index) - 1].value;
    } else {
      return kQVErrAbsent;
    }
  } else {
    // Lists take no keys, and key 0 (an unknown text, or a full key table) cannot be stored.
    if (node->is_list || key_or_index == 0) return kQVErrBadArgument;
    slot = FindEntry(node, key_or_index);
    append = slot == nullptr;
  }
  // A dictionary stored into a node marked no-undo, or stored under the NOUNDO key, is marked
  // no-undo as well.
  if (v.type == kQVTypeDict && (node->noundo || (!is_index && key_or_index == kNoUndoKey))) {
    MarkNoUndo(static_cast<QVDictInt*>(v.ref));
  }
  if (node->is_list) {
    // An undo group records what an entry of a list replaced, never a copy of the whole list.
    const std::size_t at = append ? count : static_cast<std::size_t>(key_or_index) - 1;
    // The position written: count for an append, otherwise the 0-based slot being replaced.
    TouchListStretch(node, at, append ? 0 : 1, 1);
  } else {
    TouchNode(node, key_or_index);
  }
  if (append) {
    Entry e;
    // List items carry key 0, which keeps them out of the key index.
    e.key = is_index ? 0 : key_or_index;
    e.value = v;
    node->entries.push_back(e);
    return kQVNoErr;
  }
  // The slot takes v's reference, and the value it replaces is released only after the new one is
  // in place.
  Value old = *slot;
  *slot = v;
  ReleaseValue(old);
  return kQVNoErr;
}

Value MakeNodeValue(QVDictInt* child) {
  Value v;
  v.type = kQVTypeDict;
  v.ref = child;
  return v;
}

Value MakeStringValue(const char* text) {
  Value v;
  v.type = kQVTypeString;
  v.ref = NewHostString(text == nullptr ? "" : text);
  return v;
}

Value MakeIntValue(int32_t type, int64_t number) {
  Value v;
  v.type = type;
  // int64 keeps all eight bytes, a Boolean becomes one byte of 0 or 1, and any other type keeps
  // the low 32 bits: 2^32 + 5 stored as int32 reads back as 5.
  if (type == kQVTypeInt64) {
    std::memcpy(v.bytes, &number, sizeof number);
  } else if (type == kQVTypeBool) {
    v.bytes[0] = number != 0 ? 1 : 0;
  } else {
    const auto n = static_cast<int32_t>(number);
    std::memcpy(v.bytes, &n, sizeof n);
  }
  return v;
}

Value MakeDoubleValue(int32_t type, double number) {
  Value v;
  v.type = type;
  // float32 narrows the double; any other type keeps all eight bytes.
  if (type == kQVTypeFloat32) {
    const auto f = static_cast<float>(number);
    std::memcpy(v.bytes, &f, sizeof f);
  } else {
    std::memcpy(v.bytes, &number, sizeof number);
  }
  return v;
}

int32_t ValueFromAddress(int32_t type, const void* address, Value* out) {
  const TypeInfo* t = FindType(type);
  if (t == nullptr) return kQVErrBadArgument;
  Value v;
  v.type = type;
  // A flag carries no data, so it needs no address.
  if (type == kQVTypeFlag) {
    *out = v;
    return kQVNoErr;
  }
  if (address == nullptr) return kQVErrBadArgument;
  // By-value types copy the row's size from the address; the raw pointer type copies the pointer
  // itself, without taking a use of what it points to.
  if (!t->reference) {
    std::memcpy(v.bytes, address, t->size);
    *out = v;
    return kQVNoErr;
  }
  // For reference types, the address holds the pointer to store.
  void* p = *static_cast<void* const*>(address);
  if (type == kQVTypeString) {
    if (p == nullptr) return kQVErrBadArgument;
    // A host block is shared with one more use; any other non-null pointer is read as C text and
    // copied into a new host string.
    if (kv::core::IsHostBlock(p)) {
      v.ref = QVMemoryPtrUse(p);
    } else {
      v.ref = NewHostString(static_cast<const char*>(p));
      if (v.ref == nullptr) return kQVErrMemory;
    }
    *out = v;
    return kQVNoErr;
  }
  // A dictionary must be a live node; other reference types accept any host block.
  if (type == kQVTypeDict ? !IsNode(p) : !kv::core::IsHostBlock(p)) return kQVErrBadArgument;
  v.ref = QVMemoryPtrUse(p);
  *out = v;
  return kQVNoErr;
}

int32_t ValueToAddress(const Value& v, void* address) {
  const TypeInfo* t = FindType(v.type);
  // A flag, an unknown type or a null address writes nothing and still answers no error.
  if (t == nullptr || address == nullptr || v.type == kQVTypeFlag) return kQVNoErr;
  if (t->reference) {
    *static_cast<void**>(address) = v.ref == nullptr ? nullptr : QVMemoryPtrUse(v.ref);
  } else {
    std::memcpy(address, v.bytes, t->size);
  }
  return kQVNoErr;
}

const QVDictionarySuite kDictionarySuite = {
    .structSize = sizeof(QVDictionarySuite),
    // Copies the value out; dictionaries and strings as new references.
    .GetValueAtPath = DictGetValueAtPath,
    // Makes missing nodes along the path; -1 appends to a list.
    .SetValueAtPath = DictSetValueAtPath,
    // Several (key, address, type) reads under one path.
    .GetValues = DictGetValues,
    // Several (key, address, type) writes under one path.
    .SetValues = DictSetValues,
    // A new child node at the path, handed out as a new reference.
    .AddValueAtPath = DictAddValueAtPath,
    // A new empty dictionary, one reference.
    .Create = DictCreate,
    // A new empty list of one element type, one reference.
    .CreateList = DictCreateList,
    // A new list stored at the path and handed out.
    .CreateListAtPath = DictCreateListAtPath,
    // The dictionary at the path, made when missing.
    .CreateNodeAtPath = DictCreateNodeAtPath,
    // KQVNodeFlagKept saves a run-time node with the project.
    .SetNodeFlags = DictSetNodeFlags,
    // 34 when nothing is there.
    .RemoveAtPath = DictRemoveAtPath,
    // Entries of the dictionary or list at the path.
    .CountAtPath = DictCountAtPath,
    // Entries of a list; 0 for anything else.
    .GetItemCount = DictGetItemCount,
    // Tagged assignments into one node in a single call.
    .Build = DictBuild,
    // The interned id of a key text: the same text always gives the same id.
    .MakeKey = DictMakeKey,
    // A snapshot of a node's keys, read in the order they were added.
    .OpenKeys = DictOpenKeys,
    // The next keys and value types of an open key set.
    .ReadKeys = DictReadKeys,
    // Releases an open key set.
    .CloseKeys = DictCloseKeys,
    // A deep copy from a source path to a destination path.
    .CopyValue = DictCopyValue,
    // A deep copy of a whole node.
    .Duplicate = DictDuplicate,
    // Makes a plug-in's own suite fetchable under "lib" by other bundles.
    .PublishSuite = DictPublishSuite,
    // One key, interned key or list index; no path.
    .GetValue = DictGetValue,
    // One key, interned key or list index; -1 appends.
    .SetValue = DictSetValue,
    // A host block that calls the handler back (save dialog options button).
    .CreateCallback = LentCreateCallback,
    // Nodes keep no link to the tree they were read from: nothing to cut.
    .Detach = DictDetach,
    // The list node's elements as a host list that finds with the node's compare procedure.
    .GetList = DictGetList,
    // A parsed effect goes into the root's "effects" under its name.
    .CommitCopy = LentCommitCopy,
    // The item's "source"; 34 without one.
    .GetItemSource = LentGetItemSource,
    // Item requests 3 (owner), 10 (added), 15 (put beside) and 24 (save its project).
    .SendMessage = LentSendMessage,
    // The dictionary's tree into a new file of the log folder R/logs.
    .DumpToFile = DictDumpToFile,
};

}  // namespace kvh
