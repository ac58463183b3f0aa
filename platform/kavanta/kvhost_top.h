// The suites kvhost.cpp, the top floor, answers for the suite table (kvsuites.cpp).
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

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_KVHOST_TOP_H
