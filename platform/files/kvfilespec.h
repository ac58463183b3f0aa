// The system's own file specification, as its file calls take one. An application interface
// carries it inside its own records (host/QVTypes.h includes this header as an SDK includes the
// system's types), and the other substitutes take it without reaching the host's interface.
// Plain C, so that every side agrees on its layout.
#ifndef KAVANTA_PLATFORM_FILES_KVFILESPEC_H
#define KAVANTA_PLATFORM_FILES_KVFILESPEC_H

#include <stdint.h>

// The volume, the parent folder's id and a length-prefixed name of at most 63 bytes.
typedef struct QVPlatformFileSpec {
  int16_t volume;
  int32_t directory;
  unsigned char name[64];
} QVPlatformFileSpec;

#endif  // KAVANTA_PLATFORM_FILES_KVFILESPEC_H
