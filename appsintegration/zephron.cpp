// The compositor hand-off (zephron.h): the dialog, the script it writes and the base movie it
// renders, imports and edits onto the timeline.
#include "appsintegration/zephron.h"

#include <filesystem>

#include "appsintegration/quenlow_private.h"
#include "platform/events/kvevents.h"
#include "platform/files/kvfiles.h"
#include "platform/panels/layouts.h"

namespace {

constexpr const char* kLayout = "QVZephronExport";
constexpr const char* kApplication = "zephron";
constexpr const char* kScriptExtension = "zph";
constexpr const char* kMovieExtension = "mov";
constexpr int32_t kItemRequests = 49;
constexpr int32_t kTimecodeResetToMedia = 0x200;
constexpr int32_t kVideoTracks = 1;

QVZephronExportController* gZephronController = nullptr;
// The last run showed its own error alert.
bool gOwnAlert = false;

// The host's alert of a file the hand-off could not write, with its path and the system's
// reason; answers the code.
int32_t FileNotWritten(int32_t code, const std::string& path) {
  QVFileSpec spec{};
  const bool named = kv::files::SpecFromPath(path, &spec) == kQVNoErr;
  QVFileErrorAlert(code, kErrorList, named ? &spec : nullptr);
  gOwnAlert = true;
  return code;
}

// The script is written but the compositor never got it: the alert names the script, which stays
// for the user to open by hand, and the run fails.
int32_t CompositorNotOpened(const std::string& script) {
  QVRef<char> format(QVResourceGetString(kStringCompositorNotOpened, gFile));
  QVRef<char> text(format ? QVStringFormat(0, format.get(), script.c_str(), 0) : nullptr);
  QVAlertShow(0, kQVAlertError, nullptr, text ? text.get() : script.c_str());
  gOwnAlert = true;
  return kQVErrGeneral;
}

double DoubleAt(QVDictInt* node, const char* key) {
  double value = 0.0;
  QVDictGetValueAtPath(node, &value, kQVTypeFloat64, key, 0);
  return value;
}

std::string TextOf(const kv::panels::View* field) { return field != nullptr ? field->text : ""; }

// Writes the script whole, or answers why not (nothing is left behind then).
int32_t WriteScript(const std::string& path, const std::string& text) {
  kv::files::Replacement file;
  if (const int32_t err = file.Begin(path)) return err;
  if (const int32_t err = file.Write(text)) return err;
  return file.Commit();
}

// The movie beside the export sequence and, with a timeline in front, on a new disabled video
// track above the others over the range exported.
void ImportBaseMovie(QVDictInt* sequence, const std::string& moviePath, double start,
                     double duration, bool timeline) {
  const CorvanURL url{kv::panels::FileUrlFromPath(moviePath)};
  QVFileSpec spec{};
  QVRef<QVDictInt> clip;
  if (QVFileSpecFromCorvanURL(&url, &spec) != kQVNoErr ||
      QVClipCreateFromFile(&spec, clip.out(), 1, 0) != kQVNoErr || !clip) {
    QVCoreDebugTextLine(1, "Quenlow: the base movie could not be imported");
    return;
  }
  QVTimecodeSetForClip(clip.get(), 0, 2, nullptr, 0, kTimecodeResetToMedia);
  QVRef<QVDictInt> request(QVDictCreate(2));
  if (request) {
    QVDictInt* item = clip.get();
    QVDictSetValue(request.get(), &item, kQVTypeDict, "item");
    QVDictSetValue(request.get(), &sequence, kQVTypeDict, "relative");
    QVDictSendMessage(sequence, kItemRequests, kQVItemRequestPutBeside, request.get(), 2, 0, 0);
  }
  if (!timeline) return;
  QVEditTrackMapEntry map[kQVEditTrackMapEntries] = {};
  const int32_t count = QVClipGetTrackCount(sequence, kVideoTracks);
  map[0].kind = kQVTrackVideo;
  map[0].track = static_cast<int16_t>(count);
  if (QVEditAddFull(clip.get(), sequence, kQVEditNewTrack, map, 0.0, duration, -2.0, start,
                    start + duration, -2.0, 1, 1, 0, 0) == kQVNoErr) {
    const uint8_t off = 0;
    QVDictSetValueAtPath(sequence, &off, kQVTypeBool, "media", "vidm", "track", count + 1, "enable",
                         0);
  }
}

}  // namespace

std::string PercentEscapeAll(std::string_view bytes) {
  return kv::panels::PercentEncoded(bytes, "");
}

std::string EscapedFileURL(const std::string& path) {
  return "file://" + kv::panels::PercentEncoded(path, "/");
}

std::string CompositorScript(std::string_view xml, const std::string& movieURL) {
  return "SetKVAXML(\"" + PercentEscapeAll(xml) + "\", \"" + movieURL + "\");";
}

std::string WithExtension(const std::string& path, const char* extension) {
  std::filesystem::path p(path);
  p.replace_extension(extension);
  return p.lexically_normal().string();
}

QVZephronExportController* QVZephronExportController::sharedInstance() {
  if (gZephronController == nullptr) {
    if (!kv::panels::HasNib(kLayout)) kv::panels::RegisterZephronExportLayout();
    const std::optional<std::vector<kv::panels::NibObject>> objects = kv::panels::LoadNib(kLayout);
    if (!objects) return nullptr;
    std::shared_ptr<kv::panels::Window> window;
    for (const kv::panels::NibObject& o : *objects) {
      if (o.window) window = o.window;
    }
    if (!window) return nullptr;
    auto* c = new QVZephronExportController();
    c->_window = window;
    const auto find = [&](const char* name) { return kv::panels::FindControl(*window, name); };
    c->fileOutPath = find("fileOutPath");
    c->scriptPath = find("scriptPath");
    c->exportButton = find("exportButton");
    c->_defaultName = find("_defaultName");
    c->_launchZephron = find("_launchZephron");
    const auto wire = [&](const char* name, void (QVZephronExportController::*action)()) {
      if (kv::panels::View* button = find(name)) {
        button->action = [c, action](kv::panels::View&) { (c->*action)(); };
      }
    };
    wire("chooseFileOut", &QVZephronExportController::chooseFileOut);
    wire("clearFileOut", &QVZephronExportController::clearFileOut);
    wire("chooseTargetScript", &QVZephronExportController::chooseTargetScript);
    wire("clearTargetScript", &QVZephronExportController::clearTargetScript);
    wire("cancel", &QVZephronExportController::cancel);
    wire("exportButton", &QVZephronExportController::doExport);
    c->awakeFromNib();
    gZephronController = c;
  }
  gZephronController->reloadInterface();
  gZephronController->setExportDict(nullptr);
  return gZephronController;
}

QVZephronExportController::~QVZephronExportController() { QVMemoryPtrRelease(_exportDict); }

void QVZephronExportController::awakeFromNib() {
  _scriptPrompt = TextOf(scriptPath);
  _fileOutPrompt = TextOf(fileOutPath);
  if (_launchZephron != nullptr) _launchZephron->enabled = IsZephronInstalled();
}

void QVZephronExportController::reloadInterface() {
  if (scriptPath != nullptr) scriptPath->text = _scriptPrompt;
  if (fileOutPath != nullptr) fileOutPath->text = _fileOutPrompt;
  if (exportButton != nullptr) exportButton->enabled = false;
  _scriptSet = false;
  _fileOutSet = false;
}

void QVZephronExportController::setExportDict(QVDictInt* sequence) {
  QVMemoryPtrRelease(_exportDict);
  _exportDict = static_cast<QVDictInt*>(QVMemoryPtrUse(sequence));
  QVRef<char> name;
  if (_exportDict != nullptr && _defaultName != nullptr &&
      QVDictGetValueAtPath(_exportDict, name.out(), kQVTypeString, "name", 0) == kQVNoErr && name) {
    _defaultName->text = std::string(name.get()) + " (Zephron)";
  }
}

void QVZephronExportController::chooseFileOut() {
  kv::panels::SavePanel panel;
  panel.required_type = kMovieExtension;
  panel.file_name = TextOf(_defaultName);
  const std::optional<std::string> chosen = kv::panels::RunSavePanel(panel);
  if (!chosen || chosen->empty()) return;
  if (fileOutPath != nullptr) fileOutPath->text = *chosen;
  _fileOutSet = true;
}

void QVZephronExportController::chooseTargetScript() {
  kv::panels::SavePanel panel;
  panel.required_type = kScriptExtension;
  panel.file_name = TextOf(_defaultName);
  const std::optional<std::string> chosen = kv::panels::RunSavePanel(panel);
  if (!chosen || chosen->empty()) return;
  if (scriptPath != nullptr) scriptPath->text = *chosen;
  if (exportButton != nullptr) exportButton->enabled = true;
  _scriptSet = true;
}

void QVZephronExportController::clearFileOut() {
  if (fileOutPath != nullptr) fileOutPath->text = _fileOutPrompt;
  _fileOutSet = false;
}

void QVZephronExportController::clearTargetScript() {
  if (scriptPath != nullptr) scriptPath->text = _scriptPrompt;
  if (exportButton != nullptr) exportButton->enabled = false;
  _scriptSet = false;
}

void QVZephronExportController::cancel() {
  kv::panels::CloseWindow(*_window);
  setExitStatus(kQVErrCancelled);
  kv::panels::StopModalWithCode(kQVErrCancelled);
}

void QVZephronExportController::doExport() {
  // A disabled button cannot be pressed: without a script path there is nothing to export.
  if (!_scriptSet) return;
  const int32_t result = Export();
  setExitStatus(result);
  kv::panels::StopModalWithCode(result);
}

int32_t QVZephronExportController::Export() {
  const std::string script = WithExtension(TextOf(scriptPath), kScriptExtension);
  kv::panels::CloseWindow(*_window);
  if (_exportDict == nullptr) return kQVErrBadArgument;
  // The sequence written and its range in the export sequence.
  QVRef<QVDictInt> written;
  double start = 0.0;
  double duration = 0.0;
  const bool timeline = IsTimelineFront(nullptr, true);
  if (timeline) {
    QVRef<QVDictInt> results(QVDictCreate(4));
    if (!results) return kQVErrMemory;
    QVRef<char> name(QVStringCreate(0, TextOf(_defaultName).c_str()));
    if (const int32_t err = QVClipCommandRun(name.get(), kQVClipCommandExportRange, _exportDict,
                                             results.get(), 0)) {
      return err;
    }
    if (const int32_t err =
            QVDictGetValueAtPath(results.get(), written.out(), kQVTypeDict, "sequence", 0)) {
      return err;
    }
    start = DoubleAt(results.get(), "position");
    duration = DoubleAt(results.get(), "duration");
  } else {
    written.reset(static_cast<QVDictInt*>(QVMemoryPtrUse(_exportDict)));
    duration = DoubleAt(_exportDict, "duration");
  }
  void* xml = nullptr;
  if (const int32_t err = QVXMLExportItem(written.get(), QVDictMakeKey("kvaml"), -1.0, 0, &xml)) {
    return err;
  }
  QVRef<void> heldXML(xml);
  std::string movieURL;
  if (_fileOutSet) {
    // One path for the render, the import and the script.
    const std::string movie = WithExtension(TextOf(fileOutPath), kMovieExtension);
    if (const int32_t err = SilentBaseMovieExport(written.get(), start, start + duration,
                                                  movie.c_str(), kSilentExportNoAudio)) {
      return FileNotWritten(err, movie);
    }
    ImportBaseMovie(_exportDict, movie, start, duration, timeline);
    movieURL = EscapedFileURL(movie);
  }
  std::string_view text(static_cast<const char*>(xml), QVMemoryPtrGetSize(xml));
  // The host's block ends with its NUL, which is no part of the XML.
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (const int32_t err = WriteScript(script, CompositorScript(text, movieURL))) {
    return FileNotWritten(err, script);
  }
  // The box is ticked in the layout and only disabled when the compositor is not installed: a
  // disabled box, which the user cannot untick, asks for no launch, and the export stands.
  const bool launch =
      _launchZephron != nullptr && _launchZephron->enabled && _launchZephron->state != 0;
  if (launch && !kv::events::OpenFileWithApplicationNamed(script, kApplication)) {
    return CompositorNotOpened(script);
  }
  return kQVNoErr;
}

extern "C" int32_t InitZephron(void) {
  gZephronController = nullptr;
  return kQVNoErr;
}

extern "C" int32_t ShutdownZephron(void) {
  delete gZephronController;
  gZephronController = nullptr;
  return kQVNoErr;
}

bool ZephronShowedOwnAlert() { return gOwnAlert; }

extern "C" bool IsZephronInstalled(void) {
  return kv::files::Exists(kv::files::Root() + "/usr/bin/zephron");
}

namespace {

int32_t RunDialog(QVDictInt* sequence) {
  QVZephronExportController* c = QVZephronExportController::sharedInstance();
  if (c == nullptr) return kQVErrGeneral;
  c->setExportDict(sequence);
  gOwnAlert = false;
  // Every run answers for itself: a dialog left without an export is a cancel.
  c->setExitStatus(kQVErrCancelled);
  kv::panels::RunModalForWindow(c->window());
  c->setExportDict(nullptr);
  return c->exitStatus();
}

}  // namespace

// Found by name from outside the bundle too: nothing thrown reaches the caller, and the undo
// group is closed whatever the run did.
extern "C" int32_t SendToZephron(QVDictInt* sequence) {
  if (const int32_t err = QVUndoBegin(nullptr, kQVUndoStep, 0)) return err;
  const int32_t status = QVEntryGuard("SendToZephron", [&] { return RunDialog(sequence); });
  QVUndoEnd(nullptr, status == kQVNoErr ? 1 : 0);
  return status;
}
