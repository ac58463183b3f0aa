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
  // The item (a sequence or a clip) as interchange XML under the root key (a
  // key string or an interned key), for a version (-1.0: the current one).
  // *xml: a new host block holding the UTF-8 document, sized to its bytes.
  int32_t (*ExportItem)(QVDictInt* item, QVArg rootKey, double version, int32_t flags, void** xml);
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

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVXML_H
