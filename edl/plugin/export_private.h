// Declarations the export road's own files share beyond merrowby_private.h:
// the flattening of the upper video track, the engine numbers the export
// depends on, and the resource numbers of the export's alerts and dialogs.
#ifndef KAVANTA_EDL_PLUGIN_EXPORT_PRIVATE_H
#define KAVANTA_EDL_PLUGIN_EXPORT_PRIVATE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "edl/plugin/merrowby_private.h"

// Flattens the upper items of the context onto its main-track items (after
// both lists were collected and sorted, with the progress window open): the
// key events of the upper pieces are appended to the list and the covered
// stretches are cut out of the main items. 0, or the failure that ends the
// export (54 when the user cancelled).
int32_t FlattenUpperItems(ExportContext* context, int32_t* progressCounter, int32_t progress);

// The 0-based position of exactly this record in a pointer list, -1 when the
// list does not hold it. Positions are looked up by identity: two records of
// one list may compare equal by their times.
int32_t IndexOfRecord(QVPtrList* list, const void* record);

// The text cut to at most maxChars characters and maxBytes bytes, on a UTF-8
// character boundary (file names are cut so, never inside a character).
std::string CutUtf8(const std::string& text, std::size_t maxChars, std::size_t maxBytes);

// Writes one part of a list being split: the events of title up to the
// format's limit (the rest parked in its overflow) into work, the
// replacement of the part's file target. 0, or the failure that ends the
// split.
using PartWriter = std::function<int32_t(Edl* title, QVFileSpec* target, QVFileSpec* work)>;

// Writes the list of title as numbered parts beside spec: part 1 takes
// spec's name (without its ".edl"), the others that name and their number;
// each part's title note becomes its file name. Every part is written to a
// replacement and takes its file's place only once all are written, so a
// failure leaves every file as it was. A file of a part's name other than
// spec is replaced only when the user confirms it in the save dialog. 0, 54
// when the user declines a file, or the first failure.
int32_t WriteListParts(QVFileSpec* spec, Edl* title, const PartWriter& write);

// Asks the user whether a list over its format's limit is to be saved as
// numbered parts: 0 when agreed, 54 when declined, 2 without the question's
// text.
int32_t AskToSplit(int32_t publicFormat);
// A list file that could not take its place (the replacement beside it
// could not be made or committed): the export's alert names the file and
// the cause the host gave. Answers code.
int32_t ReplacementRefused(const QVFileSpec* target, int32_t code);

// Writes the part of title that fits publicFormat's limit to path, parking
// the rest in the title's overflow. 0, or the engine's failure as a host
// code (with its alert when show is set).
int32_t WriteListPart(Edl* title, int32_t publicFormat, const char* path, uint8_t show);

// After an engine call that read back a list file the export wrote: 0 when
// the read passed over no event line; otherwise what the export would go on
// with lacks those events, so the export's error alert tells how many lines
// and why the first did not read, and the answer is kQVErrGeneral, the
// failure that ends the export. Asked right after the call: the next read
// forgets its lines.
int32_t RefuseLinesPassedOver();

// Resource numbers of the export half.
inline constexpr int32_t kStringFileTypeName = 1000;
inline constexpr int32_t kStringCommandSecondTitle = 1001;
inline constexpr int32_t kStringExtraListPrompt = 1003;
inline constexpr int32_t kStringFirstExtraListName = 1005;
inline constexpr int32_t kStringExtraListName = 1006;
inline constexpr int32_t kStringExportCommandTitle = 1008;
inline constexpr int32_t kStringNoChannel = 1027;
inline constexpr int32_t kStringChannelTemplate = 1028;
inline constexpr int32_t kStringProgressText = 1033;
inline constexpr int32_t kStringExportAlertTitle = 1100;
inline constexpr int32_t kStringAudioEventTimecode = 1119;
inline constexpr int32_t kStringVideoEventTimecode = 1120;
inline constexpr int32_t kStringNoTargetTrack = 1217;
inline constexpr int32_t kStringFlatteningFailed = 1229;
inline constexpr int32_t kStringSplitQuestion = 1230;
// After an export: the list holds audio; audio tracks the format has no
// channel for were left out (tracks, channels, events); its non-drop times
// read as drop frame.
inline constexpr int32_t kStringExportedAudio = 1240;
inline constexpr int32_t kStringAudioTracksLeftOut = 1273;
// After an export: video tracks above the flattened one were left out
// (tracks, items); items playing nested sequences were written as black.
inline constexpr int32_t kStringVideoTracksLeftOut = 1320;
inline constexpr int32_t kStringNestedAsBlack = 1321;
inline constexpr int32_t kStringReadsAsDropFrame = 1271;
inline constexpr int32_t kStringTooManyToWriteWhole = 1242;
// A start timecode that puts the sequence's end past the frames a list counts (its label).
inline constexpr int32_t kStringStartPastListCount = 1361;
inline constexpr int32_t kStringSpeedsClamped = 1276;
// Why a list file could not take its place, with its name: the folder
// cannot be written, does not exist, the disk is full, the size limit, any
// other code.
inline constexpr int32_t kStringFileNotMadeNoRights = 1243;
inline constexpr int32_t kStringFileNotMadeNoFolder = 1244;
inline constexpr int32_t kStringFileNotMadeDiskFull = 1245;
inline constexpr int32_t kStringFileNotMadeTooLarge = 1246;
inline constexpr int32_t kStringFileNotMadeOther = 1247;
// Preread edits asked for in a format that cannot carry them.
inline constexpr int32_t kStringNoPrereadInFormat = 1313;
// Tapes a list names in another form and cannot name back.
inline constexpr int32_t kStringTapesRenamed = 1357;
// The export's alert text of a file that could not be written.
inline constexpr int32_t kStringListNotWritten = 1105;
// The list written does not read back whole: lines passed over, the first's cause.
inline constexpr int32_t kStringLinesNotReadBack = 1110;

// Answers of the host's question alert (style 0x40010).
inline constexpr int32_t kAlertAnswerNo = 1;
inline constexpr int32_t kAlertAnswerYes = 3;

// Four-character codes of a written list file.
inline constexpr uint32_t kFileTypeText = 0x54455854;  // 'TEXT'
inline constexpr uint32_t kCreatorHost = 0x51766f72;   // 'Qvor'
inline constexpr uint32_t kCreatorNtla = 0x6e746c61;   // 'ntla'

#endif  // KAVANTA_EDL_PLUGIN_EXPORT_PRIVATE_H
