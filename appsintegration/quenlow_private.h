// Inside the hand-off plug-in: its commands and strings, the enable tests, the run dispatch and
// the controllers a command run keeps.
#ifndef KAVANTA_APPSINTEGRATION_QUENLOW_PRIVATE_H
#define KAVANTA_APPSINTEGRATION_QUENLOW_PRIVATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "appsintegration/quenlow.h"
#include "appsintegration/svexport.h"
#include "host/QVPlugin.h"

// Menu commands and string resources.
enum : int32_t {
  kCommandAudioFileProjects = 11601,
  kCommandMultitrack = 11602,
  kCommandNewMultitrack = 11603,
  kCommandScriptsMenu = 11604,
  kCommandCompositor = 11605,
  kCommandPreviousScript = 11606,
  kCommandFirstScript = 11607,
  kScriptCommandCount = 200,
  kCommandLastScript = kCommandFirstScript + kScriptCommandCount - 1,  // 11806
  // The enable test takes scripts up to one past the last command defined.
  kCommandLastScriptValidated = kCommandLastScript + 1,
  kStringAudioFileProjectsTitle = 8001,
  kStringMultitrackTitle = 8003,
  kStringScriptTitle = 8007,
  kStringPreviousScriptTitle = 8009,
  kStringCompositorTitle = 8011,
  kStringProjectName = 8020,
  kStringDisplayName = 8025,
  kStringSummary = 8026,
  kStringFolderPanelTitle = 8028,
  kStringCompositorNotOpened = 8029,
  kStringAudioFileProjectRefused = 8030,
  kStringMultitrackProjectRefused = 8031,
  kStringRunnerCannotStart = 8032,
  kStringScriptNotRun = 8033,
  kStringFilesLeftOut = 8034,
  kQuenlowCategory = 4,
  kErrorList = 2003,
};

inline constexpr const char* kSonavelIdentifier = "com.tamrik.sonavel";
inline constexpr const char* kPanelsLayout = "ZAIExportPanels";

// Interns the keys the plug-in reads.
void InternKeys();

// Enables or disables the command in the host's menu (not while the host is busy) and answers
// 0 enabled or 5 disabled; selectionOut, when given, receives a new reference to what the tests
// found (or null).
int32_t ValidateMenuCommand(QVDictInt** selectionOut, int32_t command);

// The commands carried out elsewhere in the bundle.
// Sends the selected browser clips to audio file projects; answers the last item's result.
int32_t SendSelectionToAudioFileProjects(bool interactive, bool openAfterwards);
// One project from a browser clip (no list) or from the listed items of a sequence.
int32_t SendClipToAudioFileProject(QVDictInt* item, QVListRecord* list, bool ask,
                                   bool openAfterwards, const CorvanURL* folder);
// The groups of a timeline's selected items that go to audio file projects, one project each:
// the candidates in the host's item order, each with the candidates linked to it, split by the
// media file they play; groups without an audio item are left out. 0, 50 when nothing is
// selected, 47 when an item of a group plays no media file, the host's code when the links of
// an item cannot be read.
int32_t GatherTimelineGroups(QVDictInt* sequence, std::vector<std::vector<QVItemSpec>>* groups);
int32_t SendSelectionToMultitrack(int32_t command);
int32_t RunScriptOnSelection(int32_t command);
// Caller flags of SilentBaseMovieExport.
enum : int32_t {
  kSilentExportNoVideo = 1,
  kSilentExportNoAudio = 2,
  kSilentExportRecompress = 4,
  kSilentExportSelfContained = 8,
  kSilentExportNoMetaDataSync = 16,
};
// Writes [start, end) of the sequence (frames) as a movie at moviePath through the host's
// exporter, with the sequence's audio and video tracks unless a flag leaves them out. Answers
// the exporter's result; 47 for no path or an item that is not a sequence, the undo call's
// code when its undo group cannot open (nothing is exported then). The host's data is as it
// was before the call: the group is always discarded.
int32_t SilentBaseMovieExport(QVDictInt* sequence, double start, double end, const char* moviePath,
                              int32_t flags);
// Sonavel's status for the project asked for at `project` (a path), as a host code. A refusal
// (neither 0 nor a cancel) is told in an error alert made from the string stringId (the
// project's file name, then the status), and when the folder the project was to go in cannot
// take it, a line after that names the folder and the system's reason, as the host's file
// alerts do; *told is then set.
int32_t SonavelProjectAnswer(int32_t status, int32_t stringId, const std::string& project,
                             bool* told);
// Saves the project holding the item, as the host's save does. When it cannot be written, an
// error alert gives the host's text for the failure and names the project's file with the
// system's reason, as the host's file alerts do, and *told is set. Answers the save's code.
int32_t SaveProjectOfItem(QVDictInt* item, bool* told);
// One legal file name from an item's name: "/" and NUL become "-", and an empty name, "." and
// ".." become "untitled", so that a file named after an item lands in the folder chosen.
std::string LegalFileName(std::string name);
// A host string with the path of a base movie file that does not exist yet: name.extension in
// the folder, else in the render scratch folder's subfolder of the project (made when missing),
// else in the temporary folder; a taken name gets "name <seconds>", then "name <seconds> 2" and
// so on. None when no free name is found.
char* MakeBaseMoviePath(const char* name, const char* extension, QVDictInt* project,
                        const char* folder);
// The interchange XML of a new multitrack project: the template with the file's name
// (XML-escaped) and the duration in whole frames, then `tracks` audio tracks (none for 0 or
// less).
std::string NewProjectXML(const std::string& fileName, double duration, int32_t tracks);
// The script stored as the previous one (prefs/general/_rt_PreviousPELLScript); "" when none.
std::string CopyPreviousScriptPath();
// The paths of the script bundles found.
extern std::vector<std::string> gPELLScripts;

#endif  // KAVANTA_APPSINTEGRATION_QUENLOW_PRIVATE_H
