// The pulldown plug-in Tevrin from outside: its entry, the record of its published
// one-function suite and its identifier, the key ids and the exported debug routine.
#ifndef KAVANTA_PULLDOWN_TEVRIN_H
#define KAVANTA_PULLDOWN_TEVRIN_H

#include <cstdint>

#include "host/QVTypes.h"
#include "pulldown/sounddesc.h"

extern "C" {

// The published suite: one function that answers 0.
typedef struct TevrinSuite {
  int32_t (*stub)(void);
} TevrinSuite;

// Reached through the host's "lib" like a host suite, so not exported by name.
int32_t TevrinSuiteStub(void);
extern const TevrinSuite gTevrinTable;
extern const TevrinSuite* gTevrinLib;

TEVRIN_EXPORT int32_t PluginStart(int32_t version, int32_t selector, void* lib, void* object);

// Writes an empty movie shaped like the 24 fps source (its video track, and its sound track
// when it has one) to destination: 1 when the source's first video track is not at 24 fps.
TEVRIN_EXPORT int32_t DebugGenerateNewFileWithPulldown(QVFileSpec source, QVFileSpec destination);

// Runs the removal options dialog over options ("removalMethod", "clipOptions",
// "destBinName", "destFolder"), written back only when the user confirms: 0 after OK, the
// dialog's answer (54) after cancel, 2 when the dialog's values cannot be made, 47 without
// options. The first two arguments are not read.
TEVRIN_EXPORT int32_t PDShowRemovePulldownOptionsDialog(QVDictInt* first, QVDictInt* second,
                                                        uint8_t sequencesPresent,
                                                        QVDictInt* options);

// The key ids interned at start-up, one per key text. Kept inside the bundle: a global the
// host process also defines would otherwise bind the bundle to that other copy.
extern int32_t gChildrenKey;
extern int32_t gClipKey;
extern int32_t gTypeKey;
extern int32_t gFileKey;
extern int32_t gClipArrayKey;
extern int32_t gItemArrayKey;
extern int32_t gSpecArrayKey;
extern int32_t gPrimarySpecKey;
extern int32_t gRootBrowserClipKey;
extern int32_t gSubTypeKey;
extern int32_t gRemovalMethodKey;
extern int32_t gClipOptionsKey;
extern int32_t gSequencesPresentInSelectionKey;
}

// be4fddf4-34f4-11d1-dc01-080008bfb74b, stored like the host's suite identifiers.
inline constexpr QVSuiteID kTevrinSuiteID = {
    0xbe4fddf4U, 0x34f4, 0x11d1, {0xdc, 0x01, 0x08, 0x00, 0x08, 0xbf, 0xb7, 0x4b}};

#endif  // KAVANTA_PULLDOWN_TEVRIN_H
