// The colour-grading hand-off plug-in HuvelaExport from outside: its entry points, the globals
// and functions it exports, and the interchange XML rewrite the tests reach directly.
#ifndef KAVANTA_GRADINGHANDOFF_HUVELAEXPORT_H
#define KAVANTA_GRADINGHANDOFF_HUVELAEXPORT_H

#include <cstddef>
#include <cstdint>

#include "host/QVTypes.h"

#define HUVELA_EXPORT __attribute__((visibility("default")))

extern "C" {

HUVELA_EXPORT int32_t PluginStart(int32_t version, int32_t selector, void* lib, void* object);
HUVELA_EXPORT int32_t HuvelaExportEntry(int32_t message, int32_t kind, QVDictInt* parameters,
                                        void* reference);

// "com.tamrik.huvela", "Hvla" and "APPL".
HUVELA_EXPORT extern const char* HVLA_BUNDLE_ID;
HUVELA_EXPORT extern const char* HVLA_TAG;
HUVELA_EXPORT extern const char* APPL_HEADER;

// The options dialog: fills options' "projectName" (and the render choice) from what the user
// confirms. 0; the dialog's own answer when it was not confirmed; else the failing host code.
HUVELA_EXPORT int32_t DisplayGradingOptionsDialog(QVDictInt* selection, QVDictInt* options);
// Sends the grading application the open-documents event for the file: 1 sent, 0 not.
HUVELA_EXPORT uint8_t sendFileOpenTamrikEventToApplication(const QVFileSpec* spec);

// The plug-in file (the reference of (4,12)); null until then.
extern void* gFile;
// Whether the grading application was found installed at late start-up.
extern uint8_t gHVIsInstalled;
}

// Rewrites the host's interchange XML (*xml, a host block) into the grading application's
// variant: "hv" before the root's name in the document type, start and end tag, and the project
// name, the owning project's name and its file's URL as the root's first elements. 0 with *xml
// replaced; 1 when a landmark of the document is missing, 2 out of memory, or the code of a
// failed read of the selection's sequence, each with *xml left as it was.
int32_t InsertProjectInfo(QVDictInt* selection, void** xml, QVDictInt* options);
// Searches pattern in buffer, forward (direction 0: the first match) or backward (1: the last).
// 1 and *index set (when given) when found; 0 when not, or for an empty pattern.
uint8_t FindBytes(const void* buffer, size_t length, const void* pattern, size_t patternLength,
                  int32_t direction, size_t* index);
// Escapes '&', '<' and '>' of a host string for element text. Mode 1 keeps "&lt;", "&gt;" and
// "&amp;" as they are. Answers the same string when nothing changes, else a new one with the
// given one released; the caller owns the answer. None when memory runs out (the given string
// is released then too).
char* EscapeXMLText(char* text, int32_t mode);

#endif  // KAVANTA_GRADINGHANDOFF_HUVELAEXPORT_H
