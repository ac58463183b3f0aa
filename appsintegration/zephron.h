// The compositor hand-off: the dialog that asks for the compositor script and an optional base
// movie, and the script it writes. One shared controller lives from the first export until
// ShutdownZephron; every use starts from reloadInterface.
#ifndef KAVANTA_APPSINTEGRATION_ZEPHRON_H
#define KAVANTA_APPSINTEGRATION_ZEPHRON_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "appsintegration/quenlow.h"
#include "platform/panels/kvpanels.h"

class QVZephronExportController {
 public:
  // The shared controller, made from the layout "QVZephronExport" on first use (none when the
  // layout is missing); each call centres its window, reloads the interface and clears the
  // export sequence.
  static QVZephronExportController* sharedInstance();
  ~QVZephronExportController();

  void awakeFromNib();
  void reloadInterface();
  QVDictInt* exportDict() const { return _exportDict; }
  // Holds the sequence (null: none) and shows its name + " (Zephron)" as the default name.
  void setExportDict(QVDictInt* sequence);
  int32_t exitStatus() const { return _exitStatus; }
  void setExitStatus(int32_t status) { _exitStatus = status; }

  void chooseFileOut();
  void chooseTargetScript();
  void clearFileOut();
  void clearTargetScript();
  // Closes the window and stops the run with 54, the answer of a dialog the user cancelled.
  void cancel();
  void doExport();

  kv::panels::Window& window() { return *_window; }
  bool scriptSet() const { return _scriptSet; }
  bool fileOutSet() const { return _fileOutSet; }

 private:
  QVZephronExportController() = default;
  int32_t Export();

  std::shared_ptr<kv::panels::Window> _window;
  kv::panels::View* fileOutPath = nullptr;
  kv::panels::View* scriptPath = nullptr;
  kv::panels::View* exportButton = nullptr;
  kv::panels::View* _defaultName = nullptr;
  kv::panels::View* _launchZephron = nullptr;
  QVDictInt* _exportDict = nullptr;
  int32_t _exitStatus = 0;
  bool _scriptSet = false;
  bool _fileOutSet = false;
  std::string _scriptPrompt;
  std::string _fileOutPrompt;
};

extern "C" {
// Runs the dialog for the sequence (null: none) and writes what the user asked for; the run's
// result (54 when the user cancelled).
QUENLOW_EXPORT int32_t SendToZephron(QVDictInt* sequence);
// Clears the shared controller; 0.
QUENLOW_EXPORT int32_t InitZephron(void);
// Releases the shared controller; 0.
QUENLOW_EXPORT int32_t ShutdownZephron(void);
// The compositor is installed: R/usr/bin/zephron exists.
QUENLOW_EXPORT bool IsZephronInstalled(void);
}

// Whether the last SendToZephron showed its own error alert, naming a file it could not write
// (the script or the base movie) or the script the compositor could not be opened with: its
// caller then shows none.
bool ZephronShowedOwnAlert();

// Every byte outside the unreserved URL characters (letters, digits, "-", ".", "_", "~") as
// "%XX", so that the text can stand inside any string literal of the compositor's script.
std::string PercentEscapeAll(std::string_view bytes);
// The file URL of an absolute path with every byte outside the unreserved characters and "/"
// escaped.
std::string EscapedFileURL(const std::string& path);
// The compositor script: SetKVAXML("<escaped XML>", "<movie URL or empty>"); with no line end.
std::string CompositorScript(std::string_view xml, const std::string& movieURL);
// The path with its extension made `extension` (added when it has none), standardized.
std::string WithExtension(const std::string& path, const char* extension);

#endif  // KAVANTA_APPSINTEGRATION_ZEPHRON_H
