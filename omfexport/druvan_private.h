// Private interface of the bundle Druvan, the OMF exporter: the options record of one export,
// the state the composition pass works on, the globals, the bundle's resource numbers, and every
// function the entry, the command, the composition pass and the keyframe reading call across
// files. The bundle reaches the OMF toolkit only through omfwrap.h and the host only through
// host/.
//
// Where each group is defined is noted above it, so that every function has exactly one home.
#ifndef KAVANTA_OMFEXPORT_DRUVAN_PRIVATE_H
#define KAVANTA_OMFEXPORT_DRUVAN_PRIVATE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/QVHost.h"
#include "omfexport/omfkeyframes.h"
#include "omfexport/omfwrap.h"
#include "platform/core/kvcore.h"

// ---------------------------------------------------------------------------
// Resources of the bundle (strings, the options dialog, the menu command).
// ---------------------------------------------------------------------------
inline constexpr int32_t kStringDisplayName = 8000;    // also the title of the toolkit alert
inline constexpr int32_t kStringCommandSecond = 8001;  // second text of the menu command
inline constexpr int32_t kStringSavePrompt = 8002;     // prompt of the save dialog
inline constexpr int32_t kStringEstimateTitle = 8003;  // title of the estimate progress
inline constexpr int32_t kStringExportTitle = 8004;    // title of the export progress
inline constexpr int32_t kStringFileType = 8005;       // name and extension of the file type
inline constexpr int32_t kStringTrackLabel = 8006;     // track names and progress texts
inline constexpr int32_t kStringClosing = 8007;        // progress text while closing the file
inline constexpr int32_t kStringCompany = 8008;        // product identification
inline constexpr int32_t kStringPlatform = 8009;
inline constexpr int32_t kStringProduct = 8010;
inline constexpr int32_t kStringDefaultNameSuffix = 8011;  // appended to the sequence name
// Appended to the media name of an item whose media cannot be read.
inline constexpr int32_t kStringUnexportableSuffix = 8012;
inline constexpr int32_t kStringCommandTitle = 8013;  // the menu command's title
// The refusal of an estimate above the largest file: the estimate and what to change.
inline constexpr int32_t kStringTooLarge = 8014;
// The caution after an export that wrote clips as silence: one clip, or the count and names.
inline constexpr int32_t kStringOneSilentClip = 8015;
inline constexpr int32_t kStringSilentClips = 8016;
// Appended to the media name of an item whose media file is cut short: its sound is written as
// far as the file holds it, silence after.
inline constexpr int32_t kStringCutShortSuffix = 8017;
// After a silent clip's name in that caution: how many of its samples its media do not hold.
inline constexpr int32_t kStringMissingSamples = 8018;
inline constexpr int32_t kDialogExportOptions = 8020;
inline constexpr int32_t kMenuExportCommand = 9052;
inline constexpr int32_t kErrorListExport = 2003;  // the host's error list for alerts

// Results the exporter produces itself (host codes).
inline constexpr int32_t kDruvanErrBadOptions = 6;       // stored rate or size not in the tables
inline constexpr int32_t kDruvanErrNoFileSize = 109;     // maximum size unknown or too small
inline constexpr int32_t kDruvanErrEmptySequence = 173;  // no duration, or an estimate of 0
inline constexpr int32_t kDruvanErrUnexportable = 178;   // the sequence plays protected media
inline constexpr int32_t kDruvanErrTooLarge = 189;       // estimate above 2147483647 bytes

// Item type of a transition, and the track kind of audio.
inline constexpr int32_t kItemTypeTransition = 3;
inline constexpr int32_t kTrackKindAudio = 2;

// ---------------------------------------------------------------------------
// The options of one export run.
// ---------------------------------------------------------------------------

// The sample rates and sizes the options offer, by 1-based index.
inline constexpr std::size_t kSampleRateCount = 5;
inline constexpr std::array<float, kSampleRateCount> kSampleRates = {{
    32000.0f,  // 1
    44100.0f,  // 2
    48000.0f,  // 3 (default)
    88200.0f,  // 4
    96000.0f,  // 5
}};
inline constexpr std::size_t kSampleSizeCount = 2;
inline constexpr std::array<int32_t, kSampleSizeCount> kSampleSizes = {{
    16,  // 1 (default)
    24,  // 2
}};

// One export run's options: a zero-filled host block with ReleaseExportOptions as its
// destructor, made by the command and handed to the save dialog's options button as a
// pointer (never as a 32-bit value).
struct ExportOptions {
  QVDictInt* dialogValues;  // values dictionary of the options dialog (owned)
  int32_t sampleRateIndex;  // 1..5
  float sampleRate;         // Hz
  int32_t sampleSizeIndex;  // 1..2
  int32_t sampleSize;       // bits
  int32_t handleLength;     // frames at the sequence's frame base
  uint8_t includeXFades;
  uint8_t includeLevels;
  uint8_t includePan;
  QVDictInt* sequence;  // the sequence being exported (owned)
};

// ---------------------------------------------------------------------------
// The state of the composition pass: made by the command, filled in by the pass.
// ---------------------------------------------------------------------------
struct ExportContext {
  OMFFileHdl_t file;
  OMFDefObj_t sound;        // the sound data kind
  OMFMobObj_t composition;  // the composition mob
  QVDictInt* sequence;      // borrowed
  float sampleRate;         // R, Hz
  int32_t sampleSize;       // B, bits
  int32_t handleLength;     // H, frames
  uint8_t includeXFades;
  uint8_t includeLevels;
  uint8_t includePan;
  int32_t frameBase;               // F: the sequence's "framebase" (host default when absent)
  int32_t ntsc;                    // the sequence's "ntscrate" (host default when absent)
  void* sampleBuffer;              // one second of mono samples, not cleared by its maker
  std::size_t sampleBufferSize;    // bytes
  QVSoundMixer* mixer;             // from QVSoundMixerCreate
  QVSoundFormatRec format;         // {1, B, R, 0}
  const char* trackLabel;          // string 8006
  const char* unexportableSuffix;  // string 8012
  const char* cutShortSuffix;      // string 8017
  const char* missingSamples;      // string 8018
  int32_t progress;                // the export progress window
  int32_t hostResult;              // host code of the last failing host call (54 after a cancel)
  omfErr_t toolkitError;           // first toolkit error, 0 for none
  // Clips whose media could not be read, or not in full, and were written as silence (in whole
  // or from where their media ends): how many, and the first few, each its name in quotes and
  // the samples its media lack.
  int32_t silentClips;
  std::vector<std::string> silentClipNames;
};

// The silent clips named in the caution after an export.
inline constexpr std::size_t kSilentClipsNamed = 3;

// ---------------------------------------------------------------------------
// Globals (druvan_entry.cpp).
// ---------------------------------------------------------------------------
// The plug-in file object, kept at start-up (4,12); every resource and menu call names it.
extern void* gFile;

// ---------------------------------------------------------------------------
// Entry, options and stored options (druvan_entry.cpp).
// ---------------------------------------------------------------------------
extern "C" __attribute__((visibility("default"))) int32_t PluginStart(int32_t version,
                                                                      int32_t selector, void* lib,
                                                                      void* object);
// The only command callback: start-up, the enable test, the run, and the save dialog's
// options button (4,34) with the running export's options as reference.
int32_t ExportCommandHandler(int32_t message, int32_t kind, QVDictInt* parameters, void* reference);
// The destructor of an ExportOptions block: releases the dialog values and the sequence.
void ReleaseExportOptions(void* block);
// Reads key into value; an absent key is written from value when create is set (else 0).
int32_t GetOrWriteDefault(QVDictInt* node, void* value, QVValueType type, const char* key,
                          uint8_t create);
// Writes the six stored keys under the root's "Druvan".
int32_t SaveExportOptions(const ExportOptions* options);
// Defaults, stored options, the options dialog, and the stored options again when confirmed.
int32_t RunExportOptions(ExportOptions* options);
// The enable test (1,21): 0 when the first child of the selection is a sequence with audio.
int32_t ExportEnableTest();
// The 1-based index of a rate or size in the tables, 0 when it is none of them.
int32_t SampleRateIndex(float rate);
int32_t SampleSizeIndex(int32_t bits);

// ---------------------------------------------------------------------------
// The export command (druvan_command.cpp).
// ---------------------------------------------------------------------------
// One run of (5,1): selection to closed file, with its alert; answers the host result.
int32_t RunOMFExport();
// The size estimate in bytes; a failed dictionary or timing read answers its code.
int32_t EstimateExportSize(QVDictInt* sequence, const ExportOptions* options, int32_t progress,
                           double* estimate);
// The checks of an estimate against the size limit and the chosen file's volume: 0, 173,
// 189, 109 or 184.
int32_t CheckExportSpace(double estimate, QVFileSpec* spec);
// The identification of the file from the host's version and strings 8008 to 8010.
void FillProductInfo(OMFProductInfo* info);
// Text goes into a fixed field cut to fit and always terminated.
using kv::core::CopyToField;
// The item's name shortened to 24 characters for the progress window, into buffer (255 bytes).
void ProgressItemName(const char* name, char* buffer, std::size_t size);

// ---------------------------------------------------------------------------
// The composition and media pass (druvan_composition.cpp).
// ---------------------------------------------------------------------------
// Every enabled, non-empty audio track into the composition; sets context->hostResult (54
// after a cancel) and context->toolkitError.
void ExportAudioTracks(ExportContext* context);
// One audio track (1-based index among all audio tracks) into its composition track.
void ExportAudioTrack(ExportContext* context, int32_t trackIndex, QVDictInt* track);

// Whole samples at an export's rate for frames at the sequence's frame base, as the host counts
// them for its renders.
struct SampleClock {
  int32_t frameBase;  // F
  int32_t ntsc;
  float rate;  // R, Hz
};
// T(x) as a whole, signed sample: an item's own time line runs before its in point, and a
// reversed item's head handle can lie before item time 0.
int64_t WholeSamplesAt(const SampleClock& clock, double frames);
// The samples of an item's own time line (item time at the export's rate, as the host renders
// it) that its clip's media hold: the clip, which starts at item time in and lasts clipLength
// samples, with up to handle frames of the item's sound before and after it in the item's
// playing direction, each handle as far as the media (duration frames long, at speed 1) reach at
// the item's speed: a handle is never made up of silence past either end of the media, so it is
// shorter than asked where the media run out.
struct MediaSpan {
  int64_t first;
  int64_t end;
};
MediaSpan ClipMediaSpan(QVDictInt* item, const SampleClock& clock, double in, double out,
                        double duration, double handle, int64_t clipLength);

// ---------------------------------------------------------------------------
// Clip parameter keyframes (druvan_keyframes.cpp).
// ---------------------------------------------------------------------------
// The points CollectKeyframes would collect for the item's parameter name, for the estimate.
int32_t CountKeyframesInRange(QVDictInt* item, const char* name, uint8_t missingCountsTwo,
                              double start, double end, uint8_t edgePoints);
// The parameter's constant into *value and its points between start and end into a new host
// block (*points, released by the caller; none when *count is 0). invertKey names the item's
// Boolean that flips the sign, or is null. Answers 1.
int32_t CollectKeyframes(QVDictInt* item, const char* name, float* value, double start, double end,
                         OMFWhenValue** points, int32_t* count, uint8_t edgePoints,
                         const char* invertKey);
// Appends the host's interpolation of keyframeList at t, when it answers one.
void AppendInterpolatedKeyframe(QVDictInt* keyframeList, OMFKeyframeList* array, double t,
                                double start, double end);

#endif  // KAVANTA_OMFEXPORT_DRUVAN_PRIVATE_H
