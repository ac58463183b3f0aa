// The audio-group renderer: a sequence's audio rendered through the host's mixer into AIFF
// files, either the whole mix as one stereo file or one file per output group (mono, or stereo
// for an output grouped with the next), named after the chosen file and the outputs.
#ifndef KAVANTA_AUDIOGROUPS_AUDIOGROUPS_H
#define KAVANTA_AUDIOGROUPS_AUDIOGROUPS_H

#include <cstdint>

#include "host/QVHost.h"

// The mode that renders the whole mix; every other mode renders the output groups.
inline constexpr int32_t kAudioGroupsModeMix = 2;

// Renders the sequence at rate with bits per sample (16 or 24). In output-group mode the
// specification's name is replaced for each file, so afterwards it names the last one
// written. 0 when done; 54 when the user cancelled or kept an existing file (nothing written);
// 173 for a range whose end lies before its start, 189 for one longer than an AIFF file holds
// (both before any file is made); else the failing host call's result. A file being written
// when the run fails or is cancelled is deleted; files completed before it stay. Once done, an
// error alert names the clips whose media could not be read in full, which play as silence in
// whole or from where their media ends.
int32_t ExportAudioGroups(QVFileSpec* spec, QVDictInt* sequence, int32_t channels, int32_t bits,
                          double rate, uint8_t flag, int32_t mode);

// Removes a final ".aif" (case-sensitive) from the host string; a ".aif" elsewhere, or
// ".aiff", stays.
void StripAiffSuffix(char* name);

// The packed big-endian signed-integer layout of the format's channels and bits.
void FillLinearPCMDescription(LinearPCMDescription* description, const QVSoundFormatRec* format);

#endif  // KAVANTA_AUDIOGROUPS_AUDIOGROUPS_H
