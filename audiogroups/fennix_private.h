// Private interface of the bundle Fennix: its resource numbers, the globals, the put-file
// dialog's context and every function the entry, the command and the renderer call across
// files.
#ifndef KAVANTA_AUDIOGROUPS_FENNIX_PRIVATE_H
#define KAVANTA_AUDIOGROUPS_FENNIX_PRIVATE_H

#include <cstddef>
#include <cstdint>

#include "audiogroups/audiogroups.h"
#include "host/QVHost.h"
#include "platform/panels/navdialog.h"

inline constexpr int32_t kStringDisplayName = 8000;
inline constexpr int32_t kStringCommandSecond = 8001;
inline constexpr int32_t kStringSavePrompt = 8002;
inline constexpr int32_t kStringDefaultSuffix = 8003;  // appended to the sequence's name
inline constexpr int32_t kStringProgressTitle = 8004;
inline constexpr int32_t kStringReplaceGroup = 8005;  // a group file exists
inline constexpr int32_t kStringReplaceMix = 8006;    // the chosen file exists
inline constexpr int32_t kStringCommandTitle = 8007;
// The alert after a complete export whose clips play as silence (media offline, unreadable or
// cut short): one clip, or the count and the first names.
inline constexpr int32_t kStringOneUnreadClip = 8008;
inline constexpr int32_t kStringUnreadClips = 8009;
inline constexpr std::size_t kUnreadClipsNamed = 3;
// Item type of a transition, and the track kind of audio.
inline constexpr int32_t kItemTypeTransition = 3;
inline constexpr int32_t kTrackKindAudio = 2;
inline constexpr int16_t kItemListExportControls = 8013;
inline constexpr int32_t kMenuExportAudioGroups = 9057;
inline constexpr int32_t kErrorListExport = 2003;

// The plug-in file object kept at start-up.
extern void* gFile;

// The put-file dialog's reference record, zero-filled before the dialog.
struct ExportDialogContext {
  QVDictInt* sequence;  // not retained
  int32_t firstItem;    // the sample-rate control's item number
  ControlRef rateControl;
  ControlRef sizeControl;
  ControlRef modeControl;
  int32_t rateIndex;
  int32_t sizeIndex;
  int32_t mode;
  int16_t customWidth;
  int16_t customHeight;
  int16_t itemListId;
  void* itemList;  // host resource, released when the dialog ends
};

extern "C" __attribute__((visibility("default"))) int32_t PluginStart(int32_t version,
                                                                      int32_t selector, void* lib,
                                                                      void* object);
int32_t FennixEntry(int32_t message, int32_t kind, QVDictInt* parameters, void* reference);
void ExportDialogEventProc(int32_t selector, NavCBRec* parameters, void* context);
// The enable test: 0 for a selected sequence with audio media, else 5.
int32_t FennixEnableTest();
// The export command; its result. *chosen tells whether the user chose a file, and *written is
// then the file the export was writing last (the chosen one, or one of the group files beside
// it), or the chosen folder when the dialog's reply could not be read: what a failure names.
int32_t RunAudioGroupExport(QVFileSpec* written, bool* chosen);

// The tables the controls' indices select from (1-based); 0 for a value outside them.
double SampleRateOfIndex(int32_t index);
int32_t SampleSizeOfIndex(int32_t index);
// The index of a rate in the table; 1 when it is none of them.
int32_t RateIndexOf(float rate);

#endif  // KAVANTA_AUDIOGROUPS_FENNIX_PRIVATE_H
