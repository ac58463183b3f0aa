// The XML support suite (gXMLSupportLib): the host's items as interchange
// XML (root "kvaml"). The suite is served under two identifiers, one table
// behind both.
#ifndef KAVANTA_HOST_QVXML_H
#define KAVANTA_HOST_QVXML_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// The interchange version the host writes when asked for -1.0.
#define kQVXMLCurrentVersion 4.0

typedef struct QVXMLSupportSuite {
  uint32_t structSize;
  // The item (a sequence, a clip or a bin) as interchange XML under the root key (a
  // key string or an interned key), for a version (-1.0: the current one). A bin is
  // <bin id><name/><children>its sequences, clips and bins</children></bin>; effect items
  // have no interchange form and are left out. Text that no document can hold (bytes that are
  // no UTF-8, control characters other than tab and line ends) is written as U+FFFD; numbers
  // are the shortest decimals that read back as the same values.
  // *xml: a new host block holding the UTF-8 document, sized to its bytes.
  int32_t (*ExportItem)(QVDictInt* item, QVArg rootKey, double version, int32_t flags, void** xml);
  int32_t (*ImportData)(const void* bytes, int32_t length, int32_t flags, QVDictInt* parent,
                        QVDictInt** node);
  int32_t (*ExportDict)(QVDictInt* dictionary, QVArg rootKey, double version, void** xml);
} QVXMLSupportSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVXMLSupportSuite* gXMLSupportLib __attribute__((visibility("hidden")));

// rootKey: "kvaml" or QVDictMakeKey("kvaml").
template <typename K>
inline int32_t QVXMLExportItem(QVDictInt* item, K rootKey, double version, int32_t flags,
                               void** xml) {
  return gXMLSupportLib->ExportItem(item, qv_detail::Pack(rootKey), version, flags, xml);
}
// Reads interchange XML as QVXMLExportItem writes it (a sequence, a clip or a bin with its
// items) into a new item; with a parent (a project or bin) the item is appended to the parent's
// "children". *node: the new item as a new reference -> 0; 1 for XML it cannot read (not well
// formed, another root, no item in it) and nothing is added; kQVErrBadArgument for no bytes, a
// negative length, flags other than 0 or a parent that is no dictionary.
inline int32_t QVXMLImportData(const void* bytes, int32_t length, int32_t flags, QVDictInt* parent,
                               QVDictInt** node) {
  return gXMLSupportLib->ImportData(bytes, length, flags, parent, node);
}
// A dictionary (a sequence preset) as XML under the root key ("kvaml" or its interned key) at
// version 1.0: every key an element of its own name holding its value (Booleans TRUE and FALSE,
// numbers in decimal, strings as text, dictionaries nested, lists as <item> elements); keys that
// are no XML name become <entry key="...">; values without a text form (file records, blocks,
// pointers) are left out. *xml: a new host block of the UTF-8 document -> 0; kQVErrBadArgument for
// no dictionary, another root key or version.
template <typename K>
inline int32_t QVXMLExportDict(QVDictInt* dictionary, K rootKey, double version, void** xml) {
  return gXMLSupportLib->ExportDict(dictionary, qv_detail::Pack(rootKey), version, xml);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVXML_H
