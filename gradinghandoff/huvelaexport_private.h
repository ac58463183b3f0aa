// Inside HuvelaExport: its command, strings and dialog, and the steps of the export.
#ifndef KAVANTA_GRADINGHANDOFF_HUVELAEXPORT_PRIVATE_H
#define KAVANTA_GRADINGHANDOFF_HUVELAEXPORT_PRIVATE_H

#include <cstdint>

#include "gradinghandoff/huvelaexport.h"
#include "host/QVSuites.h"

enum : int32_t {
  kCommandExportToHuvela = 11811,
  kStringDisplayName = 8001,
  kStringCommandTitle = 8013,
  kStringSeveralSequences = 8020,
  kStringDurationAndRate = 8022,
  // The error alerts of a hand-off whose file was written but not opened in the application.
  kStringNotLaunched = 8030,
  kStringNotSent = 8031,
  kDialogGradingOptions = 8100,
  // The host's error list, whose texts the file alerts show.
  kErrorList = 2003,
  kHuvelaExportCategory = 4,
  // The subtype of a sequence among the selection's items.
  kSubtypeSequence = 20,
  // Names tried for the temporary file before giving up.
  kTempFileAttempts = 50,
};

// Whether launch services know an application of that bundle identifier.
bool IsApplicationInstalled(const char* bundleIdentifier);
// 1 when the front window shows a browser (kind 1), sequence viewer (3) or timeline (4), with
// *flag (when given) 1 for the last two; else 0.
int32_t IsExportAvailable(int32_t* flag);
int32_t GradingOptionsDialogProc(int32_t message, int32_t kind, QVDictInt* data, void* dialog);
// The dialog's description of the selection: a head line (the item's name, or string 8020 for
// several) and the total duration and rate, each ended by a line feed. 0 and a new host string;
// 1 for an empty selection; else the failing code.
int32_t BuildSelectionDescription(QVDictInt* selection, char** text);
// Exports the selection's first sequence to a new temporary file and opens it in the grading
// application, inside one undo group committed only on success.
int32_t ExportSequenceToHuvela(QVDictInt* selection, QVDictInt* options);
// Creates a new file of the grading hand-off in the per-user temporary folder, exclusively
// (never through an existing name or a link) and readable by its owner only: 0 and its spec;
// 1 when no free name was found, 2 out of memory, or the platform's error as a host code.
int32_t MakeTempXMLFile(QVFileSpec* spec);
// Launches the application launch services find for the grading application's identifier and
// sends it the file: 0 sent; 1 after an error alert naming the file when the application could
// not be launched or the event could not be sent.
int32_t LaunchAndOpenInHuvela(const QVFileSpec* spec);

#endif  // KAVANTA_GRADINGHANDOFF_HUVELAEXPORT_PRIVATE_H
