// The audio-application scripts: the controller that runs a script bundle's loadFiles handler
// on media files through the platform's script runner and rebuilds the scripts submenu when the
// audio application asks, the submenu itself, and the media files of a selection.
#ifndef KAVANTA_APPSINTEGRATION_SVEXPORT_H
#define KAVANTA_APPSINTEGRATION_SVEXPORT_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/QVTypes.h"
#include "platform/events/kvevents.h"

class QVSVExportController {
 public:
  // Answers the audio application's 'PELL'/'SDdC' (rebuild the scripts submenu) from now on.
  QVSVExportController();
  // Stops answering 'PELL'/'SDdC' and reaps the runners that have ended.
  ~QVSVExportController();
  QVSVExportController(const QVSVExportController&) = delete;
  QVSVExportController& operator=(const QVSVExportController&) = delete;

  // Starts the platform's script runner on the text ("-e", text) without waiting for it; the
  // runners started before and ended since are reaped first. Answers 0 once the runner has
  // started; 1 when it cannot start, with the system's reason in *why when given, so that the
  // command tells the user the script never ran. A script that fails once started is not the
  // caller's concern.
  int32_t runScript(const std::string& text, std::string* why = nullptr);
  // Runs the script bundle's loadFiles on the files (see SVScriptText); nothing for no file.
  // Answers as runScript does.
  int32_t runSVScript(const std::string& script, const std::vector<std::string>& files,
                      std::string* why = nullptr);
  void setupMenusBegin() { duringSelection = true; }
  void setupMenusEnd() { duringSelection = false; }
  // Lists the script bundles found now in the submenu in place of those listed before.
  int32_t handleScriptRebuild(const kv::events::Event* event, kv::events::Event* reply);
  // The runners started and not reaped yet.
  std::size_t RunnerCount() const { return runners_.size(); }

  // Set between the host's menu set-up messages (1,20) and (1,22).
  bool duringSelection = false;

 private:
  void ReapRunners();
  std::vector<pid_t> runners_;
};

// The script text that loads the bundle at `script` and calls its loadFiles with the files as a
// list of POSIX files, five lines each ended by a line feed. Every path goes into a string
// literal with "\" and '"' escaped; a file path holding a line break or a NUL is left out (with
// a debug line), so that no path can end its literal or add a line. None when the bundle path
// holds such a character or no file is left.
std::optional<std::string> SVScriptText(const std::string& script,
                                        const std::vector<std::string>& files);

// Lists the script bundles ("*.app" folders) below the script folders in the submenu 11604, the
// first 200 as commands 11607 to 11806, and keeps every path found in gPELLScripts. 0, or 2
// when a bundle's name is empty (the entries added before it stay).
int32_t BuildScriptsMenu();

// The distinct paths of the media files of a browser selection's "children", or of the listed
// items of a sequence; foreign (when given) tells whether any of them is not the render file of
// an audio file project. Empty when the host cannot give the files.
std::vector<std::string> CollectMediaFilePaths(QVDictInt* selection, QVDictInt* sequence,
                                               QVListRecord* items, bool* foreign);

// While set, the audio file project hand-off appends the path of each render file it makes.
extern std::vector<std::string>* gRenderFilesMade;

#endif  // KAVANTA_APPSINTEGRATION_SVEXPORT_H
