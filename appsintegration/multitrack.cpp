// Multitrack projects of the audio application: a sequence (or a timeline's selected range) sent
// as interchange XML with an optional base movie (11602), a new empty project from the template
// (11603), and where a base movie goes.
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "appsintegration/quenlow_private.h"
#include "appsintegration/savecontroller.h"
#include "platform/files/kvfiles.h"
#include "platform/panels/kvpanels.h"
#include "platform/panels/xmlparser.h"

namespace {

constexpr const char* kProjectExtension = "svmp";
constexpr const char* kMovieExtension = "mov";
// XML version passed to QVXMLExportItem with the kvaml key.
constexpr double kXMLVersion = 4.0;
// Duration NewProject uses unless the timeline in front has both an in and an out point.
constexpr double kDefaultDuration = 3600.0;
// String resource of the generic failure alert SendSequence shows when no other alert was shown.
constexpr int32_t kStringMultitrackFailed = 8024;
// Message class sent to items and the front window, with the request named at each call.
constexpr int32_t kItemRequests = 49;
// Request asked of the front browser in FrontOwner; the answer is read from returns/dict.
constexpr int32_t kFrontOwner = 3;
// Further alternative names tried after the time-stamped one, before giving up.
constexpr int32_t kMaxAlternatives = 9999;

// A missing box reads as off.
bool On(const std::shared_ptr<kv::panels::View>& box) { return box && box->state != 0; }

// Does nothing when the box is missing, so an options view without the control still works.
void Set(const std::shared_ptr<kv::panels::View>& box, bool state, bool enabled) {
  if (!box) return;
  box->state = state ? 1 : 0;
  box->enabled = enabled;
}

// The aliasing constructor shares ownership with view while pointing at the found control, so the
// control stays reachable as long as the result lives; a null view or an unfound name gives null.
std::shared_ptr<kv::panels::View> Control(const std::shared_ptr<kv::panels::View>& view,
                                          const char* name) {
  kv::panels::View* found = view ? kv::panels::FindControlIn(view, name) : nullptr;
  return found == nullptr ? nullptr : std::shared_ptr<kv::panels::View>(view, found);
}

// Frames truncated toward zero into 32 bits; what does not fit is held at the limits.
int32_t WholeFrames(double frames) {
  // NaN and infinities give 0; other values are clamped then truncated, e.g. 3600.7 gives 3600,
  // -2.5 gives -2 and 1e12 gives 2147483647.
  if (!std::isfinite(frames)) return 0;
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::trunc(std::fmax(kMin, std::fmin(kMax, frames))));
}

bool Exists(const std::filesystem::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing; an error makes
  // the status unknown, which reads as not existing, and nothing throws.
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

// Fallback folder for base movies when no scratch folder can be used.
std::string TemporaryFolder() { return kv::files::Root() + "/tmp"; }

// The render scratch folder's subfolder of the project, made when missing; none when the
// preferences name no scratch folder, the project has no name or the subfolder cannot be made.
std::optional<std::string> ScratchFolder(QVDictInt* project) {
  QVRef<QVDictInt> folders;
  QVRef<QVDictInt> render;
  QVRef<QVFileRec> record;
  QVRef<char> projectName;
  int32_t count = 0;
  // Any nonzero status ends the chain: the render list of the scratch-folder preference needs at
  // least one entry, the entry at index 1 is taken, and the project must be non-null and named.
  if (QVDictGetValueAtPath(-1, folders.out(), kQVTypeDict, "prefs", "scratchFolders", 0) ||
      QVDictGetValueAtPath(folders.get(), render.out(), kQVTypeDict, "render", 0) ||
      QVDictCountAtPath(render.get(), 0, &count, 0) || count < 1 ||
      QVDictGetValueAtPath(render.get(), reinterpret_cast<void**>(record.out()), kQVTypeFileRec, 1,
                           0) ||
      project == nullptr ||
      QVDictGetValueAtPath(project, projectName.out(), kQVTypeString, "name", 0) || !projectName) {
    return std::nullopt;
  }
  QVFileSpec spec{};
  if (QVFileRecGetFileSpec(record.get(), &spec) != kQVNoErr) return std::nullopt;
  // An empty path means the spec could not be turned into a path.
  const std::string scratch = PathFromFileSpec(&spec);
  if (scratch.empty()) return std::nullopt;
  // The project's name is one name inside the scratch folder, never a way out of it.
  const std::filesystem::path folder =
      std::filesystem::path(scratch) / LegalFileName(projectName.get());
  std::error_code ec;
  // An existing entry must itself be a directory; a symlink, even to a directory, is refused
  // because symlink_status reports the link.
  if (Exists(folder)) {
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) {
      return std::nullopt;
    }
  } else if (!std::filesystem::create_directory(folder, ec) || ec) {
    return std::nullopt;
  }
  return folder.string();
}

// The host allocates the copy; callers own it, as the QVRef<char> wrappers show.
char* HostString(const std::string& text) { return QVStringCreate(0, text.c_str()); }

// The sequence to export, owned; where its range starts in the source sequence, which shifts the
// timecode and the base movie's start; and its length.
struct Range {
  QVRef<QVDictInt> sequence;
  double position = 0.0;
  double duration = 0.0;
};

// The sequence to write: a new sequence of the timeline's selected range, or the browser's
// sequence whole.
int32_t SequenceToWrite(QVDictInt* sequence, const std::string& name, Range* range) {
  // In the timeline case the range command, named after the project, makes the new sequence; a
  // missing position leaves 0, and the status of reading duration is the result.
  if (IsTimelineFront(nullptr, true)) {
    QVRef<QVDictInt> results(QVDictCreate(4));
    if (!results) return kQVErrMemory;
    QVRef<char> text(HostString(name));
    if (const int32_t err =
            QVClipCommandRun(text.get(), kQVClipCommandRangeSequence, sequence, results.get(), 0)) {
      return err;
    }
    if (const int32_t err = QVDictGetValueAtPath(results.get(), range->sequence.out(), kQVTypeDict,
                                                 "sequence", 0)) {
      return err;
    }
    QVDictGetValueAtPath(results.get(), &range->position, kQVTypeFloat64, "position", 0);
    return QVDictGetValueAtPath(results.get(), &range->duration, kQVTypeFloat64, "duration", 0);
  }
  // In the browser case the whole sequence is used: Range gets its own use of it, position stays 0
  // and duration comes from the item's in and out query.
  range->sequence.reset(static_cast<QVDictInt*>(QVMemoryPtrUse(sequence)));
  double in = -1.0;
  double out = -1.0;
  return QVClipItemGetInOut(sequence, 0, &in, &out, nullptr, nullptr, &range->duration, 1);
}

int32_t SendSequence() {
  // Every path after this point reaches QVUndoEnd, which commits only on success.
  if (const int32_t err = QVUndoBegin(nullptr, kQVUndoStep, 0)) return err;
  QVDictInt* found = nullptr;
  // The found sequence is taken into the QVRef even when the command is not enabled.
  const bool enabled = ValidateMenuCommand(&found, kCommandMultitrack) == kQVNoErr;
  QVRef<QVDictInt> sequence(found);
  std::string defaultName;
  if (enabled && sequence) {
    QVRef<char> name;
    QVDictGetValueAtPath(sequence.get(), name.out(), kQVTypeString, "name", 0);
    QVRef<char> tmpl(QVResourceGetString(kStringProjectName, gFile));
    // The default name is the project-name resource filled with the sequence's name; a missing
    // resource falls back to the literal format and a missing name to an empty one.
    QVRef<char> text(QVStringFormat(4048, tmpl ? tmpl.get() : "%00s", name ? name.get() : ""));
    if (text) defaultName = text.get();
  }
  ZAISaveController* c = gSaveController;
  // Without a controller there are no options: every Control lookup gives null, Set does nothing,
  // On reads off, and the panel shows no accessory.
  const std::shared_ptr<kv::panels::View> options = c != nullptr ? c->_finalMixOptions : nullptr;
  const bool installed = IsSonavelInstalled();
  // Opening in the editor is offered, and pre-checked, only when the application is installed.
  Set(Control(options, "_finalOpenInEditor"), installed, installed);
  if (const auto include = Control(options, "_finalIncludeBaseMovie")) include->enabled = true;
  Set(Control(options, "_finalSaveProject"), true, true);

  int32_t result = kQVNoErr;
  bool told = false;
  std::optional<CorvanURL> projectURL;
  std::string name;
  if (!enabled || !sequence) {
    result = kQVErrCancelled;
  } else if (!(projectURL = RunSavePanel(options, defaultName.c_str(), kProjectExtension))) {
    result = kQVErrCancelled;
  } else {
    const std::filesystem::path file(kv::panels::PathFromFileUrl(projectURL->text));
    // The stem names the new sequence and the base movie: "/x/Mix.svmp" gives "Mix".
    name = file.stem().string();
    QVClipItemHistoryRecord(sequence.get(), 0);
    if (On(Control(options, "_finalSaveProject"))) {
      // A failed save shows its own alert and sets told, so the generic alert at the end is
      // skipped.
      result = SaveProjectOfItem(sequence.get(), &told);
    }
  }
  // The boxes are read after the panel ran, so they hold the user's choices.
  const bool open = On(Control(options, "_finalOpenInEditor"));
  const bool include = On(Control(options, "_finalIncludeBaseMovie"));
  // The box says what the render choice says: the controller keeps the two together.
  const bool full = On(Control(options, "_finalRenderFull"));
  Range range;
  // From here each step runs only while result is still no error.
  if (result == kQVNoErr) result = SequenceToWrite(sequence.get(), name, &range);
  CorvanData xml;
  QVRef<QVDictInt> project;
  if (result == kQVNoErr) {
    QVTimecodeRec record{};
    // The range sequence's media timecode is the source clip's timecode moved on by the range's
    // start: a clip at frame 1000 with position 300 gives 1300.
    if (QVTimecodeGetForClip(sequence.get(), nullptr, kQVTimecodeOfClip, &record, 0, 0) ==
        kQVNoErr) {
      record.frames += range.position;
      QVTimecodeSetForClip(range.sequence.get(), 0, kQVTimecodeOfMedia, &record, 0, 0);
    }
    project.reset(QVClipGetProject(range.sequence.get()));
    void* block = nullptr;
    // The export hands back a block that is released whatever the result.
    result = QVXMLExportItem(range.sequence.get(), QVDictMakeKey("kvaml"), kXMLVersion, 0, &block);
    if (result == kQVNoErr) {
      const auto* bytes = static_cast<const uint8_t*>(block);
      // The exported bytes are copied; trailing zero bytes are then trimmed so the XML handed on
      // ends with its last character.
      xml.bytes.assign(bytes, bytes + QVMemoryPtrGetSize(block));
      while (!xml.bytes.empty() && xml.bytes.back() == 0) xml.bytes.pop_back();
    }
    QVMemoryPtrRelease(block);
  }
  std::optional<CorvanURL> baseMovie;
  if (result == kQVNoErr && include) {
    const std::string folder =
        std::filesystem::path(kv::panels::PathFromFileUrl(projectURL->text)).parent_path().string();
    // With a full render the movie sits next to the project file; otherwise MakeBaseMoviePath
    // picks the scratch or temporary folder. A null path leaves the project without a base movie
    // and result unchanged.
    QVRef<char> path(MakeBaseMoviePath(name.c_str(), kMovieExtension, project.get(),
                                       full ? folder.c_str() : nullptr));
    if (path) {
      int32_t flags = full ? kSilentExportRecompress | kSilentExportSelfContained : 0;
      uint8_t present = 0;
      // The attribute is queried only when recompressing; otherwise present stays 0, so every
      // non-full export also gets the no-metadata-sync flag.
      if ((flags & kSilentExportRecompress) != 0) {
        result = QVClipHasAttribute(sequence.get(), 0, &present);
      }
      if (present == 0) flags |= kSilentExportNoMetaDataSync;
      if (result == kQVNoErr) {
        // The movie covers the range: position 300 and duration 150 export from 300 to 450.
        result = SilentBaseMovieExport(sequence.get(), range.position,
                                       range.position + range.duration, path.get(), flags);
      }
      if (result == kQVNoErr) baseMovie = CorvanURL{kv::panels::FileUrlFromPath(path.get())};
    }
  }
  if (result == kQVNoErr) {
    CorvanError* error = nullptr;
    // The error object is deleted at once; only the status goes on, to SonavelProjectAnswer, which
    // alerts on refusal.
    const int32_t status =
        gSVCreateProjectFromXML(&xml, baseMovie ? &*baseMovie : nullptr, &*projectURL, &error);
    delete error;
    result = SonavelProjectAnswer(status, kStringMultitrackProjectRefused,
                                  kv::panels::PathFromFileUrl(projectURL->text), &told);
  }
  // The open call's answer is not used; the project file was already created by then.
  if (result == kQVNoErr && open) OpenWithApplication(&*projectURL, kSonavelIdentifier);
  QVUndoEnd(nullptr, result == kQVNoErr ? 1 : 0);
  // The generic alert covers failures not yet shown; cancelling shows none.
  if (result != kQVNoErr && result != kQVErrCancelled && !told) {
    QVAlertShowResource(0, 1, 0, kStringMultitrackFailed, gFile);
  }
  return result;
}

// The owner of a new project clip: the bin or project of a browser in front, else the
// timeline's sequence.
QVDictInt* FrontOwner() {
  // If the browser is in front but the request fails, the timeline test below fails too, since
  // both read the same front view, so the result is null. NewProject wraps whatever comes back in
  // a QVRef.
  if (IsBrowserFront()) {
    QVRef<QVDictInt> request(QVDictCreate(2));
    QVDictInt* owner = nullptr;
    if (request &&
        QVFrontWindowSendMessage(kItemRequests, kFrontOwner, request.get()) == kQVNoErr &&
        QVDictGetValueAtPath(request.get(), &owner, kQVTypeDict, "returns", "dict", 0) ==
            kQVNoErr) {
      return owner;
    }
  }
  QVDictInt* sequence = nullptr;
  return IsTimelineFront(&sequence, false) ? sequence : nullptr;
}

// The project's clip into the default import bin.
int32_t ImportProjectClip(QVDictInt* clip) {
  // Runs as its own undo step, ended with commit set whether or not the clip was added.
  QVUndoBegin(nullptr, kQVUndoStep, 0);
  QVRef<QVDictInt> bin;
  int32_t result = kQVErrGeneral;
  // kQVErrGeneral stays the result when no logging bin is set; the added request goes out only
  // after the clip was written into the bin's children.
  if (QVDictGetValueAtPath(-1, bin.out(), kQVTypeDict, "logging", "bin", 0) == kQVNoErr && bin) {
    result = QVDictSetValueAtPath(bin.get(), &clip, kQVTypeDict, "children", -1, 0);
    if (result == kQVNoErr) {
      QVDictSendMessage(clip, kItemRequests, kQVItemRequestAdded, clip, 2, 0, 0);
    }
  }
  QVUndoEnd(nullptr, 1);
  return result;
}

int32_t NewProject() {
  // The timeline test comes first, outside the undo step; it decides whether in and out are read
  // from the owner.
  const bool timeline = IsTimelineFront(nullptr, false);
  if (const int32_t err = QVUndoBegin(nullptr, kQVUndoStep, 0)) return err;
  QVRef<QVDictInt> owner(FrontOwner());
  // With neither a browser owner nor a timeline the undo step ends without commit and the command
  // reports not handled.
  if (!owner) {
    QVUndoEnd(nullptr, 0);
    return kQVNotHandled;
  }
  ZAISaveController* c = gSaveController;
  const std::shared_ptr<kv::panels::View> options =
      c != nullptr ? c->_newPELLProjectOptionsView : nullptr;
  const std::shared_ptr<kv::panels::View> editBox = Control(options, "_newEditInToOut");
  double duration = kDefaultDuration;
  double in = -1.0;
  double out = -1.0;
  if (timeline) {
    QVDictGetValueAtPath(owner.get(), &in, kQVTypeFloat64, "in", 0);
    QVDictGetValueAtPath(owner.get(), &out, kQVTypeFloat64, "out", 0);
  }
  // Both points must be set, -1 meaning unset; in 10 and out 70 give a duration of 60 and enable
  // the edit box. Otherwise the default duration is kept and the box is unchecked and disabled.
  if (timeline && in != -1.0 && out != -1.0) {
    duration = out - in;
    if (editBox) editBox->enabled = true;
  } else {
    Set(editBox, false, false);
  }
  // The panel has no default name; a cancel ends the undo step without commit.
  const std::optional<CorvanURL> projectURL = RunSavePanel(options, nullptr, kProjectExtension);
  if (!projectURL) {
    QVUndoEnd(nullptr, 0);
    return kQVErrCancelled;
  }
  const bool edit = On(editBox);
  const bool open = On(Control(options, "_newOpenInMultiTrack"));
  const std::shared_ptr<kv::panels::View> count = Control(options, "_newTrackCount");
  // No track-count control means no extra audio tracks.
  const int32_t tracks = count ? kv::panels::IntegerValue(*count) : 0;
  // Unlike SendSequence, the full file name with its extension goes into the XML.
  const std::string fileName =
      std::filesystem::path(kv::panels::PathFromFileUrl(projectURL->text)).filename().string();
  const std::string text = NewProjectXML(fileName, duration, tracks);
  CorvanData xml;
  xml.bytes.assign(text.begin(), text.end());
  CorvanError* error = nullptr;
  const int32_t status = gSVCreateProjectFromXML(&xml, nullptr, &*projectURL, &error);
  delete error;
  bool told = false;
  // Refusals are alerted there; told is not read again here.
  int32_t result = SonavelProjectAnswer(status, kStringMultitrackProjectRefused,
                                        kv::panels::PathFromFileUrl(projectURL->text), &told);
  QVRef<QVDictInt> clip;
  if (result == kQVNoErr) {
    QVFileSpec spec{};
    // The new project file becomes a clip by way of a file spec.
    result = QVFileSpecFromCorvanURL(&*projectURL, &spec);
    if (result == kQVNoErr) result = QVClipCreateFromFile(&spec, clip.out(), 1, 0);
  }
  if (result == kQVNoErr) result = ImportProjectClip(clip.get());
  // The clip is edited into the owner on a new track only when the box was checked.
  if (result == kQVNoErr && edit)
    result = QVEditAddClip(clip.get(), owner.get(), kQVEditNewTrack, 0);
  if (result == kQVNoErr && open) OpenWithApplication(&*projectURL, kSonavelIdentifier);
  QVUndoEnd(nullptr, result == kQVNoErr ? 1 : 0);
  return result;
}

}  // namespace

// Slashes and NUL become hyphens, so the name stays one entry in its folder: "a/b" gives "a-b"; an
// empty name, "." and ".." become "untitled".
std::string LegalFileName(std::string name) {
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '-';
  }
  if (name.empty() || name == "." || name == "..") return "untitled";
  return name;
}

// Tries name.ext first, then the name with a three-decimal time stamp, then that with " 2" up to "
// 9999"; if all exist it gives null. Example: "Mix" with "mov" gives "Mix.mov", then "Mix
// <stamp>.mov", then "Mix <stamp> 2.mov". The result is host-allocated and the caller owns it.
char* MakeBaseMoviePath(const char* name, const char* extension, QVDictInt* project,
                        const char* folder) {
  const std::string base = LegalFileName(name != nullptr ? name : "");
  const std::string ext = extension != nullptr ? extension : "";
  std::string where;
  // A given folder wins; otherwise the project's scratch subfolder, or the temporary folder when
  // that fails.
  if (folder != nullptr) {
    where = folder;
  } else {
    where = ScratchFolder(project).value_or(TemporaryFolder());
  }
  const std::filesystem::path dir(where);
  // An empty extension leaves the stem without a dot.
  const auto file = [&](const std::string& stem) {
    return (dir / (ext.empty() ? stem : stem + "." + ext)).string();
  };
  std::string path = file(base);
  if (!Exists(path)) return HostString(path);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, " %.3f", QVCurrentTime());
  const std::string alternative = base + stamp;
  path = file(alternative);
  // The first pass tests the stamped name and each later pass the numbered one before it, so
  // reaching 10000 means " 9999" was taken too.
  for (int32_t n = 2; Exists(path); ++n) {
    if (n > kMaxAlternatives) return nullptr;
    path = file(alternative + " " + std::to_string(n));
  }
  return HostString(path);
}

// Fragments are joined with their tab counts and no newlines; the two placeholders are then
// replaced, the tracks appended and the elements the template leaves open are closed.
std::string NewProjectXML(const std::string& fileName, double duration, int32_t tracks) {
  struct Fragment {
    int tabs;
    const char* text;
  };
  static constexpr Fragment kTemplate[] = {
      {0,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE kvaml><kvaml version=\"1\"><sequence "
       "id=\"%@\">"},
      {1, "<name>QV_PELL_SLUG</name>"},
      {1, "<duration>%d</duration>"},
      {1, "<rate><ntsc>TRUE</ntsc><timebase>30</timebase></rate>"},
      {1, "<media>"},
      {2, "<video><track></track></video>"},
      {2, "<audio>"},
      {3, "<format>"},
      {4, "<samplecharacteristics>"},
      {5, "<depth>16</depth>"},
      {5, "<samplerate>48000</samplerate>"},
      {4, "</samplecharacteristics>"},
      {3, "</format>"},
      {3, "<outputs>"},
      {4, "<group>"},
      {5, "<index>1</index>"},
      {5, "<numchannels>2</numchannels>"},
      {5, "<downmix>0</downmix>"},
      {5, "<channel>"},
      {6, "<index>1</index>"},
      {5, "</channel>"},
      {5, "<channel>"},
      {6, "<index>2</index>"},
      {5, "</channel>"},
      {4, "</group>"},
      {3, "</outputs>"},
  };
  std::string text;
  for (const Fragment& f : kTemplate) {
    text += std::string(static_cast<std::size_t>(f.tabs), '\t') + f.text;
  }
  // The placeholders are filled as text, never read as a format: a name is data, also where it
  // holds what looks like a placeholder.
  const std::size_t id = text.find("%@");
  const std::size_t frames = text.find("%d", id);
  std::string xml = text.substr(0, id) + kv::panels::XMLEscaped(fileName) +
                    text.substr(id + 2, frames - id - 2) + std::to_string(WholeFrames(duration)) +
                    text.substr(frames + 2);
  // Each requested track becomes an empty track after the outputs: 2 add two, 0 or less none.
  for (int32_t i = 0; i < tracks; ++i) xml += "<track></track>";
  xml += "</audio></media></sequence></kvaml>";
  return xml;
}

// The new-multitrack command makes an empty project; any other command sends the sequence.
int32_t SendSelectionToMultitrack(int32_t command) {
  return command == kCommandNewMultitrack ? NewProject() : SendSequence();
}
