// The list suite (gListLib): pointer lists (0-based, elements are pointers)
// and host lists of fixed-size records (1-based). Both own their elements: an
// element is disposed of (by the dispose procedure, else released as a host
// block) when it is removed and when the list is released.
#ifndef KAVANTA_HOST_QVLISTS_H
#define KAVANTA_HOST_QVLISTS_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// compare(left, right, refcon) -> -1, 0, 1; for pointer lists left and right are the
// elements, for host lists the addresses of the records.
typedef int32_t (*QVCompareProc)(const void* left, const void* right, void* refcon);
// Called with each element the list disposes of and the refcon given beside it at creation; a
// pointer list made by PtrListCreateSorted has no dispose procedure, so its elements are released
// as host blocks and each must be one.
typedef void (*QVDisposeProc)(void* element, void* refcon);

// The ordering of a host list as ListGetSortInfo reads it and ListSetSortInfo writes it: the
// compare procedure, its refcon and the sorted field travel together.
typedef struct QVListSortInfo {
  QVCompareProc compare;
  void* refcon;
  int32_t sorted;
} QVListSortInfo;

typedef struct QVListSuite {
  uint32_t structSize;
  // Pointer lists.
  QVPtrList* (*PtrListCreate)(int32_t capacity, QVCompareProc compare, void* compareRefcon,
                              QVDisposeProc dispose, void* disposeRefcon);
  // Takes no dispose procedure, unlike PtrListCreate, so removing an element releases it as a host
  // block.
  QVPtrList* (*PtrListCreateSorted)(int32_t capacity, QVCompareProc compare, void* refcon);
  int32_t (*PtrListGetCount)(QVPtrList* list);
  // Indexes count from 0: a list of 3 elements answers indexes 0, 1 and 2.
  void* (*PtrListGetAt)(QVPtrList* list, int32_t index);
  // Takes no compare procedure, so it orders by the one the list holds from its creation or from
  // PtrListSetCompareProc.
  int32_t (*PtrListInsertSorted)(QVPtrList* list, void* element);
  int32_t (*PtrListInsertAt)(QVPtrList* list, void* element, int32_t index);
  // The removed element is disposed of, so a pointer got earlier from PtrListGetAt at that index
  // must not be used afterwards.
  int32_t (*PtrListRemoveAt)(QVPtrList* list, int32_t index);
  int32_t (*PtrListIndexOf)(QVPtrList* list, const void* key);
  int32_t (*PtrListSearch)(QVPtrList* list, void* record, int32_t flags, int32_t* taken);
  int32_t (*PtrListSetCompareProc)(QVPtrList* list, QVCompareProc compare, void* refcon,
                                   int32_t resort);
  // Sorts with the compare procedure the list holds, as PtrListInsertSorted does.
  int32_t (*PtrListSort)(QVPtrList* list);
  // Host lists of records.
  QVListRecord* (*ListCreate)(int32_t elementSize, int32_t capacity, QVCompareProc compare,
                              int32_t flags, QVDisposeProc dispose, void* refcon, int32_t reserved);
  // Host lists count from 1: a list of 3 records answers indexes 1, 2 and 3, one more than a
  // pointer list of the same size.
  int32_t (*ListGetCount)(QVListRecord* list);
  void* (*ListGetElementArray)(QVListRecord* list);
  int32_t (*ListFindElement)(QVListRecord* list, const void* key, int32_t* index);
  // Unlike PtrListSort, this takes its compare procedure and refcon as arguments; the compare gets
  // the addresses of two records.
  int32_t (*ListSort)(QVListRecord* list, QVCompareProc compare, void* refcon, int32_t keep);
  int32_t (*ListGetSortInfo)(QVListRecord* list, QVListSortInfo* info);
  int32_t (*ListSetSortInfo)(QVListRecord* list, const QVListSortInfo* info);
  int32_t (*ListAppend)(QVListRecord* list, const void* element);
  int32_t (*ListInsert)(QVListRecord* list, const void* element, int32_t index);
  // The removed record goes to the list's dispose procedure, or is released as a host block when
  // there is none.
  int32_t (*ListRemove)(QVListRecord* list, int32_t index);
  // The record at index is written into element, which needs room for the list's elementSize
  // bytes.
  int32_t (*ListGetElement)(QVListRecord* list, int32_t index, void* element);
} QVListSuite;

#ifdef __cplusplus
}  // extern "C"

// Hidden, so each plug-in binary holds its own pointer; it must be fetched into this global (a row
// of the suite table fetched at selector 2) before any wrapper below runs, since none of them
// checks it for null.
extern const QVListSuite* gListLib __attribute__((visibility("hidden")));

// Each wrapper below passes its arguments unchanged to the matching entry of gListLib and returns
// its answer.
inline QVPtrList* QVPtrListCreate(int32_t capacity, QVCompareProc compare, void* compareRefcon,
                                  QVDisposeProc dispose, void* disposeRefcon) {
  return gListLib->PtrListCreate(capacity, compare, compareRefcon, dispose, disposeRefcon);
}
inline QVPtrList* QVPtrListCreateSorted(int32_t capacity, QVCompareProc compare, void* refcon) {
  return gListLib->PtrListCreateSorted(capacity, compare, refcon);
}
inline int32_t QVPtrListGetCount(QVPtrList* list) { return gListLib->PtrListGetCount(list); }
inline void* QVPtrListGetAt(QVPtrList* list, int32_t index) {
  return gListLib->PtrListGetAt(list, index);
}
inline int32_t QVPtrListInsertSorted(QVPtrList* list, void* element) {
  return gListLib->PtrListInsertSorted(list, element);
}
inline int32_t QVPtrListInsertAt(QVPtrList* list, void* element, int32_t index) {
  return gListLib->PtrListInsertAt(list, element, index);
}
inline int32_t QVPtrListRemoveAt(QVPtrList* list, int32_t index) {
  return gListLib->PtrListRemoveAt(list, index);
}
inline int32_t QVPtrListIndexOf(QVPtrList* list, const void* key) {
  return gListLib->PtrListIndexOf(list, key);
}
inline int32_t QVPtrListSearch(QVPtrList* list, void* record, int32_t flags, int32_t* taken) {
  return gListLib->PtrListSearch(list, record, flags, taken);
}
inline int32_t QVPtrListSetCompareProc(QVPtrList* list, QVCompareProc compare, void* refcon,
                                       int32_t resort) {
  return gListLib->PtrListSetCompareProc(list, compare, refcon, resort);
}
inline int32_t QVPtrListSort(QVPtrList* list) { return gListLib->PtrListSort(list); }
// The suite's create call takes the flags and reserved arguments as given; reserved is passed
// through untouched.
inline QVListRecord* QVListCreate(int32_t elementSize, int32_t capacity, QVCompareProc compare,
                                  int32_t flags, QVDisposeProc dispose, void* refcon,
                                  int32_t reserved) {
  return gListLib->ListCreate(elementSize, capacity, compare, flags, dispose, refcon, reserved);
}
inline int32_t QVListGetCount(QVListRecord* list) { return gListLib->ListGetCount(list); }
inline void* QVListGetElementArray(QVListRecord* list) {
  return gListLib->ListGetElementArray(list);
}
// The answer is a result code; the index found comes back through index, counted from 1 as for
// every host list call.
inline int32_t QVListFindElement(QVListRecord* list, const void* key, int32_t* index) {
  return gListLib->ListFindElement(list, key, index);
}
inline int32_t QVListSort(QVListRecord* list, QVCompareProc compare, void* refcon, int32_t keep) {
  return gListLib->ListSort(list, compare, refcon, keep);
}
inline int32_t QVListGetSortInfo(QVListRecord* list, QVListSortInfo* info) {
  return gListLib->ListGetSortInfo(list, info);
}
inline int32_t QVListSetSortInfo(QVListRecord* list, const QVListSortInfo* info) {
  return gListLib->ListSetSortInfo(list, info);
}
inline int32_t QVListAppend(QVListRecord* list, const void* element) {
  return gListLib->ListAppend(list, element);
}
inline int32_t QVListInsert(QVListRecord* list, const void* element, int32_t index) {
  return gListLib->ListInsert(list, element, index);
}
inline int32_t QVListRemove(QVListRecord* list, int32_t index) {
  return gListLib->ListRemove(list, index);
}
inline int32_t QVListGetElement(QVListRecord* list, int32_t index, void* element) {
  return gListLib->ListGetElement(list, index, element);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVLISTS_H
