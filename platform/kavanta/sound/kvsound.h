// Sound: the reader, sound and capture suites, rendering, free space and the export's file
// calls, and AIFF files.
#ifndef KAVANTA_PLATFORM_KAVANTA_SOUND_KVSOUND_H
#define KAVANTA_PLATFORM_KAVANTA_SOUND_KVSOUND_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cstdint>

#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/sound/kvsound_room.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {

// Sound, rendering, free space and the export's file calls (kvsound.cpp).
extern const QVReaderSuite kReaderSuite;
extern const QVSoundSuite kSoundSuite;
extern const QVCaptureSuite kCaptureSuite;
int32_t ClipHasUnexportableMedia(QVDictInt* sequence, const QVItemSpec* spec, int32_t flags);
void* DictCreateCallback(QVCommandProc handler, void* context);
int32_t FileSpecFlush(const QVFileSpec* spec);
int32_t FileSpecGetFSSpec(const QVFileSpec* spec, QVPlatformFileSpec* platform);
int32_t FileSpecGetMaxFileSize(const QVFileSpec* spec, void* information, double* maximum);
// The save dialog's options button clicked `clicks` times: the handler of the
// newest live callback object gets (4,34) with its context, when an entry of
// the file types holds "rock". 34 when there is no button to click.
int32_t ClickSaveOptions(QVDictInt* file_types, int32_t clicks);
// The capture suite's switch (a slot of the user's deck suite too).
int32_t CaptureEnable(int32_t enable);
// What the rooms above lend sound (kvsound_room.h), before any render.
void LendToSound(const SoundLends& lends);
// AIFF files (sound/kvsoundfile.cpp).
int32_t SoundFileCreate(const QVFileSpec* spec, int32_t frames, int32_t channels, int32_t a,
                        int32_t bits, double rate, QVSoundFile** file);
int32_t SoundFileWrite(QVSoundFile* file, const void* buffer, int32_t bytes);
int32_t SoundFileFinish(QVSoundFile* file);

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_SOUND_KVSOUND_H
