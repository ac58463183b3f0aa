// Whether this unit is built with AddressSanitizer: GCC says so by a macro,
// Clang by a feature. KV_ASAN is defined exactly then.
#ifndef KAVANTA_PLATFORM_CORE_KVASAN_H
#define KAVANTA_PLATFORM_CORE_KVASAN_H

#if defined(__SANITIZE_ADDRESS__)
#define KV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ASAN 1
#endif
#endif

#endif  // KAVANTA_PLATFORM_CORE_KVASAN_H
