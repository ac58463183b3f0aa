// What kvhost.cpp, the top floor, answers: its suites and the front window.
#ifndef KAVANTA_PLATFORM_KAVANTA_KVHOST_TOP_H
#define KAVANTA_PLATFORM_KAVANTA_KVHOST_TOP_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cstdint>

#include "platform/kavanta/store/kvstore.h"

namespace kvh {

extern const QVResourcesSuite kResourcesSuite;
extern const QVServicesSuite kServicesSuite;
extern const QVPreferencesSuite kPreferencesSuite;
void ReleaseSelection();
// The front window's view kind (kQVViewKind...) and the item it shows (borrowed, or none).
int32_t FrontViewKind();
QVDictInt* FrontItem();
// A viewer closed: the front window goes when it was that viewer.
void FrontViewerClosed(void* viewer);

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_KVHOST_TOP_H
