// The dictionary suite (gDictionaryLib): typed values along key paths, lists,
// flags, presence probes, interned keys and published suites.
//
// Paths are sequences of key strings, interned key ids (bit 30 set), 1-based
// list indices, -1 (append, when setting) and, under "lib", the address of a
// 16-byte suite identifier, ended by 0. The wrappers below pack them into
// tagged arrays (host/QVTypes.h); the trailing 0 is accepted and dropped.
#ifndef KAVANTA_HOST_QVDICTIONARY_H
#define KAVANTA_HOST_QVDICTIONARY_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// One slot of QVDictReadKeys: an interned key id and the value's type.
typedef struct QVDictKeyInfo {
  int32_t key;
  QVValueType type;
} QVDictKeyInfo;

typedef struct QVDictKeySet QVDictKeySet;

enum { kQVNodeFlagKept = 1 };  // saved although under "RUNTIME" or "_rt_..."

typedef struct QVDictionarySuite {
  uint32_t structSize;
  int32_t (*GetValueAtPath)(QVDictInt* node, void* value, QVValueType type, const QVArg* path,
                            int32_t count);
  int32_t (*SetValueAtPath)(QVDictInt* node, const void* value, QVValueType type, const QVArg* path,
                            int32_t count);
  // path ..., 0, (key, address, type) ..., 0
  int32_t (*GetValues)(QVDictInt* node, const QVArg* args, int32_t count);
  int32_t (*SetValues)(QVDictInt* node, const QVArg* args, int32_t count);
  int32_t (*AddValueAtPath)(QVDictInt* node, QVDictInt** out, int32_t mode, const QVArg* path,
                            int32_t count);
  QVDictInt* (*Create)(int32_t capacity);
  QVDictInt* (*CreateList)(QVValueType elementType, int32_t capacity, int32_t flags);
  int32_t (*CreateListAtPath)(QVDictInt* node, QVDictInt** list, QVValueType elementType,
                              int32_t capacity, const QVArg* path, int32_t count);
  int32_t (*CreateNodeAtPath)(QVDictInt* node, int32_t reserved1, int32_t reserved2,
                              const QVArg* path, int32_t count);
  int32_t (*SetNodeFlags)(QVDictInt* node, uint32_t flags, int32_t reserved, const QVArg* path,
                          int32_t count);
  int32_t (*RemoveAtPath)(QVDictInt* node, int32_t flags, const QVArg* path, int32_t count);
  int32_t (*CountAtPath)(QVDictInt* node, int32_t flags, int32_t* result, const QVArg* path,
                         int32_t count);
  int32_t (*GetItemCount)(QVDictInt* list);
  // assignment ..., 0 (see the host reference for the tags)
  int32_t (*Build)(QVDictInt* node, const QVArg* args, int32_t count);
  int32_t (*MakeKey)(const char* text);
  int32_t (*OpenKeys)(QVDictInt* node, int32_t* count, QVDictKeySet** keySet, const QVArg* path,
                      int32_t n);
  int32_t (*ReadKeys)(QVDictKeySet* keySet, QVDictKeyInfo* buffer, int32_t n, int32_t* read);
  void (*CloseKeys)(QVDictKeySet* keySet);
  // source path ..., 0, destination path ..., 0
  int32_t (*CopyValue)(QVDictInt* source, QVDictInt* destination, int32_t flags, const QVArg* args,
                       int32_t count);
  int32_t (*Duplicate)(QVDictInt* source, QVDictInt** copy, int32_t flags);
  int32_t (*PublishSuite)(const QVSuiteID* identifier, const void* suiteAddress);
  // One key: a key string, an interned key, or an index on a list.
  int32_t (*GetValue)(QVDictInt* node, void* value, QVValueType type, const QVArg* key);
  int32_t (*SetValue)(QVDictInt* node, const void* value, QVValueType type, const QVArg* key);
  void* (*CreateCallback)(QVCommandProc handler, void* context);
  int32_t (*Detach)(QVDictInt* node, int32_t reserved1, int32_t reserved2, int32_t reserved3,
                    int32_t reserved4);
  int32_t (*GetList)(QVDictInt* node, int32_t flags, QVListRecord** list);
  int32_t (*CommitCopy)(QVDictInt* copy);
  int32_t (*GetItemSource)(QVDictInt* item, QVDictInt** source, int32_t reserved);
  int32_t (*SendMessage)(QVDictInt* item, int32_t messageClass, int32_t request, QVDictInt* params,
                         int32_t reserved1, int32_t reserved2, int32_t reserved3);
  int32_t (*DumpToFile)(QVDictInt* dictionary, int32_t flags);
} QVDictionarySuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVDictionarySuite* gDictionaryLib __attribute__((visibility("hidden")));

template <typename... P>
inline int32_t QVDictGetValueAtPath(QVNodeArg node, void* value, QVValueType type, P... path) {
  const qv_detail::Packed<P...> p(path...);
  return gDictionaryLib->GetValueAtPath(node.node, value, type, p.args, p.count);
}
template <typename... P>
inline int32_t QVDictSetValueAtPath(QVNodeArg node, const void* value, QVValueType type,
                                    P... path) {
  const qv_detail::Packed<P...> p(path...);
  return gDictionaryLib->SetValueAtPath(node.node, value, type, p.args, p.count);
}
// key: a key string, an interned key, or an index on a list (-1 appends when setting).
template <typename K>
inline int32_t QVDictGetValue(QVNodeArg node, void* value, QVValueType type, K key) {
  const qv_detail::Packed<K> p(key);
  return gDictionaryLib->GetValue(node.node, value, type, p.args);
}
template <typename K>
inline int32_t QVDictSetValue(QVNodeArg node, const void* value, QVValueType type, K key) {
  const qv_detail::Packed<K> p(key);
  return gDictionaryLib->SetValue(node.node, value, type, p.args);
}
template <typename... P>
inline int32_t QVDictGetValues(QVNodeArg node, P... args) {
  const qv_detail::Packed<P...> p(args...);
  return gDictionaryLib->GetValues(node.node, p.args, p.count);
}
template <typename... P>
inline int32_t QVDictSetValues(QVNodeArg node, P... args) {
  const qv_detail::Packed<P...> p(args...);
  return gDictionaryLib->SetValues(node.node, p.args, p.count);
}
template <typename... P>
inline int32_t QVDictAddValueAtPath(QVNodeArg node, QVDictInt** out, int32_t mode, P... path) {
  const qv_detail::Packed<P...> p(path...);
  return gDictionaryLib->AddValueAtPath(node.node, out, mode, p.args, p.count);
}
inline QVDictInt* QVDictCreate(int32_t capacity) { return gDictionaryLib->Create(capacity); }
inline QVDictInt* QVDictCreateList(QVValueType elementType, int32_t capacity, int32_t flags) {
  return gDictionaryLib->CreateList(elementType, capacity, flags);
}
template <typename... P>
inline int32_t QVDictCreateListAtPath(QVNodeArg node, QVDictInt** list, QVValueType elementType,
                                      int32_t capacity, P... path) {
  const qv_detail::Packed<P...> p(path...);
  return gDictionaryLib->CreateListAtPath(node.node, list, elementType, capacity, p.args, p.count);
}
template <typename... P>
inline int32_t QVDictCreateNodeAtPath(QVNodeArg node, int32_t reserved1, int32_t reserved2,
                                      P... path) {
  const qv_detail::Packed<P...> p(path...);
  return gDictionaryLib->CreateNodeAtPath(node.node, reserved1, reserved2, p.args, p.count);
}
template <typename... P>
inline int32_t QVDictSetNodeFlags(QVNodeArg node, uint32_t flags, int32_t reserved, P... path) {
  const qv_detail::Packed<P...> p(path...);
  return gDictionaryLib->SetNodeFlags(node.node, flags, reserved, p.args, p.count);
}
template <typename... P>
inline int32_t QVDictRemoveAtPath(QVNodeArg node, int32_t flags, P... path) {
  const qv_detail::Packed<P...> p(path...);
  return gDictionaryLib->RemoveAtPath(node.node, flags, p.args, p.count);
}
template <typename... P>
inline int32_t QVDictCountAtPath(QVNodeArg node, int32_t flags, int32_t* count, P... path) {
  const qv_detail::Packed<P...> p(path...);
  return gDictionaryLib->CountAtPath(node.node, flags, count, p.args, p.count);
}
inline int32_t QVDictGetItemCount(QVDictInt* list) { return gDictionaryLib->GetItemCount(list); }
template <typename... P>
inline int32_t QVDictBuild(QVNodeArg node, P... args) {
  const qv_detail::Packed<P...> p(args...);
  return gDictionaryLib->Build(node.node, p.args, p.count);
}
inline int32_t QVDictMakeKey(const char* text) { return gDictionaryLib->MakeKey(text); }
template <typename... P>
inline int32_t QVDictOpenKeys(QVNodeArg node, int32_t* count, QVDictKeySet** keySet, P... path) {
  const qv_detail::Packed<P...> p(path...);
  return gDictionaryLib->OpenKeys(node.node, count, keySet, p.args, p.count);
}
inline int32_t QVDictReadKeys(QVDictKeySet* keySet, QVDictKeyInfo* buffer, int32_t n,
                              int32_t* read) {
  return gDictionaryLib->ReadKeys(keySet, buffer, n, read);
}
inline void QVDictCloseKeys(QVDictKeySet* keySet) { gDictionaryLib->CloseKeys(keySet); }
template <typename... P>
inline int32_t QVDictCopyValue(QVNodeArg source, QVDictInt* destination, int32_t flags,
                               P... paths) {
  const qv_detail::Packed<P...> p(paths...);
  return gDictionaryLib->CopyValue(source.node, destination, flags, p.args, p.count);
}
inline int32_t QVDictDuplicate(QVDictInt* source, QVDictInt** copy, int32_t flags) {
  return gDictionaryLib->Duplicate(source, copy, flags);
}
inline int32_t QVDictPublishSuite(const QVSuiteID* identifier, const void* suiteAddress) {
  return gDictionaryLib->PublishSuite(identifier, suiteAddress);
}
// A callback object (a host block, new reference; released with
// QVMemoryPtrRelease); retains context when it is a host block. While it
// lives, a save dialog's file-type entry with "rock" shows an options button
// whose click calls handler(kQVMsgStartupClass, kQVMsgSaveOptions, 0, context). None on failure.
inline void* QVDictCreateCallback(QVCommandProc handler, void* context) {
  return gDictionaryLib->CreateCallback(handler, context);
}
// Makes a node read out of another tree (a call's answer) the caller's own:
// it no longer shares its entries with that tree -> 0, kQVErrBadArgument for no node.
inline int32_t QVDictDetach(QVDictInt* node, int32_t reserved1, int32_t reserved2,
                            int32_t reserved3, int32_t reserved4) {
  return gDictionaryLib->Detach(node, reserved1, reserved2, reserved3, reserved4);
}

// The list node's host list (a new reference): its elements in the node's order, found with
// the compare procedure kept with the node. QVListSetSortInfo on it gives the node that
// procedure for every later host list of it. kQVErrBadArgument when the node is no list.
inline int32_t QVDictGetList(QVDictInt* node, int32_t flags, QVListRecord** list) {
  return gDictionaryLib->GetList(node, flags, list);
}

// Writes a copy back: a free-standing dictionary with a "name" (a parsed
// effect) goes into the root's "effects" under its name, replacing one of
// that name; recorded by the open undo group -> 0, kQVErrBadArgument without a name.
inline int32_t QVDictCommitCopy(QVDictInt* copy) { return gDictionaryLib->CommitCopy(copy); }
// The source the item plays (its "source") as a new reference -> 0, or kQVErrAbsent.
inline int32_t QVDictGetItemSource(QVDictInt* item, QVDictInt** source, int32_t reserved) {
  return gDictionaryLib->GetItemSource(item, source, reserved);
}
// Item requests of message class 49 (QVDictSendMessage).
enum {
  kQVItemRequestProjectFile = 1,  // "returns"/"file": the record of the project's file
  kQVItemRequestOwner = 3,        // "returns"/"dict": the bin or project holding the item
  kQVItemRequestAdded = 10,       // the item was added: browsers refresh
  kQVItemRequestPutBeside = 15,   // {"item", "relative"}: item goes into relative's bin after it
  kQVItemRequestSaveProject = 24  // saves the project holding the item
};
// A request to an item (its owner, project file, placement, saving) -> 0; kQVErrAbsent when the
// item has no project (or, for the project file, its project no file), kQVErrBadArgument for an
// unknown request or missing parameters.
inline int32_t QVDictSendMessage(QVDictInt* item, int32_t messageClass, int32_t request,
                                 QVDictInt* params, int32_t reserved1, int32_t reserved2,
                                 int32_t reserved3) {
  return gDictionaryLib->SendMessage(item, messageClass, request, params, reserved1, reserved2,
                                     reserved3);
}
// Writes a readable dump of the dictionary (its tree as the project files write it, run-time
// values included, one value a line) to a new file in the host's log folder, R/logs, made when
// missing; an existing file is never written over -> 0; kQVErrBadArgument for no dictionary or
// flags other than 0, or the code of a write that failed (nothing is left behind).
inline int32_t QVDictDumpToFile(QVDictInt* dictionary, int32_t flags) {
  return gDictionaryLib->DumpToFile(dictionary, flags);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVDICTIONARY_H
