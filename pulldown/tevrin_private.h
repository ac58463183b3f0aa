// Inside the pulldown plug-in: the plug-in file, its commands and strings, the selection the
// commands work on, the media files of a selection and the clips that use them, and the
// release and reconnection of those clips around a rewrite.
#ifndef KAVANTA_PULLDOWN_TEVRIN_PRIVATE_H
#define KAVANTA_PULLDOWN_TEVRIN_PRIVATE_H

#include <cstdint>
#include <cstring>

#include "host/QVPlugin.h"
#include "host/QVWindows.h"
#include "platform/movies/kvmovies.h"
#include "pulldown/tevrin.h"

// The plug-in file: null until the start-up message (4,12) hands it over.
extern void* gFile;

// Menu commands, string resources and host places.
enum : int32_t {
  kCommandRemovePulldown = 9059,
  kCommandDebugInsertPulldown = 9071,
  kCommandConform = 9093,
  kStringDisplayName = 8001,
  kStringRemovePulldownTitle = 8003,
  kStringConformTitle = 8006,
  kTevrinCategory = 9,
  kToolsMenu = 14,
};

// Interns the thirteen keys into their globals, in their fixed order.
void InternKeys();

int32_t PluginMainEntry(int32_t message, int32_t kind, QVDictInt* parameters, void* reference);

// The selection a command works on (a new reference) or none: the item of a clip viewer in
// front, else the selected items of the browser in front.
QVDictInt* GetMenuCommandSelection();
bool EnablePulldownMenuCommand();
bool EnableConformMenuCommand();

// The commands run by the menu items; each rewrites the media files of the selection. The
// removal runs with the method the removal options dialog kept in the preferences, and rewrites
// nothing unless that method is in place.
int32_t RemovePulldownFromClips(QVDictInt* parameters);
int32_t ConformClips25To24(QVDictInt* parameters);
// Opens a chosen movie with the host's reader and dumps it to the debug log; 54 cancelled.
int32_t DebugInsertPulldown();

// ---------------------------------------------------------------------------
// Media files of a selection and the clips that use them.

// Appends to *files (made when null) every media file node's clips use, each once; 47 for a
// null argument.
int32_t PUGetMediaFilesFromClips(QVDictInt* node, QVDictInt** files);
// The same, and appends to *offline (made when null) every offline media file the clips use,
// each once: none of those can be rewritten, and the user is told which they are.
int32_t PUGetMediaFilesFromClips(QVDictInt* node, QVDictInt** files, QVDictInt** offline);
// The clip-reference list of the files: one entry {"file", "clipArray": [{"clip", "itemArray":
// [specs]}]} per file that an item of an open clip or sequence plays.
int32_t PUFindClipsReferencingFiles(QVDictInt* files, QVDictInt** result, uint32_t flags);
int32_t PUFindClipsReferencingFile(QVFileRec* file, QVDictInt** result, uint32_t flags);

// Orders two identities by their full pointer width (never by a cut-down 32-bit value, under
// which two records can pass for one).
int32_t CompareIdentities(const void* a, const void* b);
// Compare procedures of the host lists (each gets the addresses of two elements).
int32_t CompareDictRefs(const void* a, const void* b, void* refcon);
int32_t FileListArraySortProc(const void* a, const void* b, void* refcon);
int32_t ClipArraySortProc(const void* a, const void* b, void* refcon);
int32_t CompareItemRefs(const void* a, const void* b, void* refcon);

// The walk of the open projects and of each clip's items.
struct ClipReferenceContext {
  QVDictInt* files;
  QVDictInt** result;
  uint32_t flags;
};
int32_t ClipsReferencingFilesProc(QVDictInt* entry, void* context, int32_t kind);
int32_t CollectClipReferencesProc(QVDictInt* first, void* context, ItemIterateInfoRec* state);

// ---------------------------------------------------------------------------
// Releasing and reconnecting clips around a rewrite.

// Closes the viewers of the entry's clips, detaches them from file and closes the host's
// readers of it; 47 for a null argument.
int32_t ReleaseClipRefences(QVFileRec* file, QVDictInt* fileEntry, QVDictInt* options);
// Readies file for writing in place and hands back its spec and platform spec (either may be
// null); 47 for a null file.
int32_t PrepareMediaFileForProcessing(QVFileRec* file, QVFileSpec* specOut,
                                      QVPlatformFileSpec* fsSpecOut);
// Points every recorded item at its file's "newFile". A failure is written to the debug log and
// skips only the clip it struck: the clips of the other files are still reconnected.
void PUReconnectClips(QVDictInt* clipRefs, QVDictInt* options);
// The file's entry of the clip-reference list clipRefs, whose elements are entries (a new
// reference in *entry); none when there is no list or no entry holds the file. search is a
// scratch dictionary the lookup is keyed with.
int32_t PUFindFileEntry(QVDictInt* clipRefs, QVListRecord* entries, QVDictInt* search,
                        QVFileRec* file, QVRef<QVDictInt>* entry);
// What a rewrite of file leaves in its entry for the reconnection: after a write (outcome 0 or
// kPUWriteUnconfirmed) the new record, when there is one; after a failure its code and, when the
// file on disk changed all the same, a record of what is there now, so that its clips follow
// it. Answers the entry's own failure to take them, 0 when they are stored.
int32_t PURecordRewriteOutcome(QVDictInt* entry, QVFileRec* file, int32_t outcome,
                               QVFileRec* newFile);

// A rewriting command's view of the media files of the menu command's selection.
struct SelectedFiles {
  QVRef<QVDictInt> options;   // the reconnection's options
  QVRef<QVDictInt> files;     // the selection's media files, or none
  QVRef<QVDictInt> offline;   // the selection's offline media files, or none
  QVRef<QVDictInt> clipRefs;  // the clips that use them, once the command has looked
  int32_t remaining = 0;      // the files the command goes on with
};
// Runs a rewriting command: body gets the media files of the selection, and once it returns,
// whatever it answered, the clips it found using files it kept are pointed at what their files
// now are (a cancel or a failure after one file still leaves that file rewritten). 47 without a
// selection, 2 without memory, else the gathering's or body's answer.
int32_t PURunOnSelectedFiles(int32_t (*body)(SelectedFiles* selected));

// ---------------------------------------------------------------------------
// Report lines and the pulldown cadence check.

// Report lines and the texts around them.
enum : int32_t {
  kStringCheckProgress = 8211,
  kStringRemovalProgress = 8213,
  kReportNotNtscDV = 8220,
  kReportFirstPackUnreadable = 8221,
  kReportPackUnreadable = 8222,
  kReportFirstNotPulldown = 8223,
  kReportNotPulldown = 8224,
  kReportCadenceBreak = 8225,
  kReportUnreadableFile = 8228,  // the host cannot open it: a damaged movie, or gone
  kReportLinkedFile = 8229,      // its name is a link to a file elsewhere
  kReportOfflineFile = 8230,     // offline media: no file to rewrite
  kReportNotAbout25fps = 8231,   // not a movie the conform takes
  kReportNotWritable = 8232,     // locked, or on a volume or in a folder that cannot be written
};
// Whether the file opens for writing: false for a locked file, one on a read-only volume or one
// the user may not write.
bool PUFileOpensForWriting(QVFileRec* file);
// Adds a report line of the text lineId for each file of the list (none: nothing) to *report;
// a file that cannot be named still leaves the others their lines.
int32_t PUAppendFileLines(QVDictInt* files, int32_t lineId, char** report);

// One report line naming the file and, for a frameOffset above 0, the timecode of that frame
// of the file (counted at 30 fps without properties); 47 for a null file, 2 when the text is
// missing.
int32_t BuildErrorReportString(QVFileRec* file, int32_t stringId, double frameOffset, char** line);

// Samples the file's video frames for the regular five-frame cadence of advanced pulldown.
// *eligible is false with *line set when the file must not be rewritten; a file that cannot be
// checked (not readable, no properties, no movie, not 29.97 fps NTSC at 100 units a frame) is
// not eligible. A movie whose frames cannot be walked (no video track or no frames, frames no
// codec or data handler reads) is left out as damaged, with a debug line naming the file and
// why, and the check of the other files goes on.
// The answer is a host code: a failure of the host's calls, 2 when memory runs out, or 54
// when the user cancelled.
int32_t PFPValidatePulldownInFile(QVFileRec* file, uint8_t* eligible, char** line);

// What a walk over a DV file's frames holds: a frame buffer, a sample description, a block of
// 64 sample references, the data handler of the file, its DV codec and a progress window; all
// closed and released with it.
struct FrameWalkResources {
  FrameWalkResources() = default;
  FrameWalkResources(const FrameWalkResources&) = delete;
  FrameWalkResources& operator=(const FrameWalkResources&) = delete;
  ~FrameWalkResources();
  // 2 when memory runs out.
  int32_t Allocate();
  // A progress window of total steps titled by the template string with the file's name.
  void OpenProgress(QVFileRec* file, int32_t templateId, int32_t total);

  Handle frame = nullptr;
  Handle description = nullptr;
  SampleReference64Record* block = nullptr;
  Handle dataRef = nullptr;
  Component component = nullptr;
  ComponentInstance handler = nullptr;
  QVDVCodecInstance* codec = nullptr;
  int32_t progress = 0;
};

// A field of a description in a handle, in the processor's byte order; 0 (and no store) where
// the handle is too short for it.
template <typename T>
T FieldAt(Handle h, size_t offset) {
  T v{};
  if (h != nullptr && *h != nullptr && GetHandleSize(h) >= static_cast<int64_t>(offset + sizeof v))
    std::memcpy(&v, *h + offset, sizeof v);
  return v;
}
template <typename T>
void StoreFieldAt(Handle h, size_t offset, T v) {
  if (h != nullptr && *h != nullptr && GetHandleSize(h) >= static_cast<int64_t>(offset + sizeof v))
    std::memcpy(*h + offset, &v, sizeof v);
}

// Opens the data handler of the description's data reference for reading, keeping the one
// already open when it reads the same file; media or description null closes what is held.
// 47 when an output is null.
int32_t OpenMediaDataHandlerForRead(Media media, SampleDescriptionHandle description,
                                    Handle* dataRef, Component* component,
                                    ComponentInstance* instance);
// The same for writing: the file of the description's data reference opened to be written.
int32_t OpenMediaDataHandlerForWrite(Media media, SampleDescriptionHandle description,
                                     Handle* dataRef, Component* component,
                                     ComponentInstance* instance);

// ---------------------------------------------------------------------------
// Pulldown removal in place.

// For a pulldown phase 0 to 4 (another phase answers 0): the start of its film frame on the
// 125-unit grid less the start of its video frame on the 100-unit grid (units of time scale
// 2997); the sound samples at soundRate that shift the sound by that much; and the frames to
// keep from it before the next phase-2 frame, which mixes two film frames and is dropped.
int32_t PFPStartOffsetOfPhase(int32_t phase);
int32_t PFPSoundShiftOfPhase(int32_t phase, int32_t soundRate);
int32_t PFPRunLengthOfPhase(int32_t phase);

// The answer of a rewrite whose file holds its new movie although the disk did not confirm the
// last flush: the file was changed (*newFile is its new record), and the user must be told that
// it may not all be on the disk. Not a host code.
enum : int32_t { kPUWriteUnconfirmed = 0x7E57 };

// Rewrites one DV file in place: a new video track leaves out every phase-2 frame and gives each
// kept frame a film frame's 125 units, by reference to the frames where they are; no frame data
// is copied. When the first kept frame starts off the film grid the sound tracks are rebuilt by
// reference, shifted to stay in sync. *newFile receives the file's new record (none when the
// file holds no movie). Any failure, 54 for a cancel included, leaves the file byte-identical;
// kPUWriteUnconfirmed is no failure: the file was rewritten.
int32_t PFPRemovePulldownFromFile(QVFileRec* file, QVFileRec** newFile);

// Rewrites every file of the list, each released from its clips first (clipRefs, the
// clip-reference list, may be null) and its outcome recorded in its entry: "newFile", or
// "fileErrorCode" and, when the file changed on disk all the same, "newFile". A failed file
// does not stop the others; the user is shown which ones failed, and which were rewritten
// although the disk did not confirm it. Answers 0 once any file was
// rewritten (a cancel still ends the loop), else 54 when cancelled, or the failure that ended
// the loop; option "removalMethod" 2 answers 54 and touches nothing. 47 for a null list or
// options.
int32_t PFPRemovePulldownFromFiles(QVDictInt* files, QVDictInt* clipRefs, QVDictInt* options);

// ---------------------------------------------------------------------------
// The command's eligibility step and its alerts.

// What the eligibility step found, handed out through the optional flags.
struct EligibilityFlags {
  bool codec = false;     // a dropped file's codec could not be read or opened
  bool pack = false;      // a dropped file's first frame failed the pack test
  bool cadence = false;   // the cadence check dropped a file
  bool removed = false;   // some file was dropped
  bool noneLeft = false;  // no file remains
  void Write(uint8_t* codecFlag, uint8_t* packFlag, uint8_t* cadenceFlag, uint8_t* removedFlag,
             uint8_t* noneLeftFlag) const;
};

// Drops from the list every file that must not be rewritten; *report (a new host string, none
// without a line) names each dropped file that has a cause to show, one line each. A failure
// or a cancel (54) ends the loop with the files dropped so far. 47 for a null list.
int32_t PURemoveNonPanaDVMediaFiles(QVDictInt* files, uint8_t* codecFlag, uint8_t* packFlag,
                                    uint8_t* cadenceFlag, uint8_t* removedFlag,
                                    uint8_t* noneLeftFlag, char** report);
// Adds a line to a report (made at the first line), sized from what it holds so that no line
// is ever cut. A null line adds nothing.
int32_t PUAppendReportLine(char** report, const char* line);

// The command's alerts: 0 accepted, 54 cancelled, 2 when a text is missing.
int32_t PDDisplayClipSelectionWarning(int32_t remaining, uint8_t codecFlag, uint8_t packFlag,
                                      uint8_t cadenceFlag, char* report);
int32_t PDDisplayNoFilesWarning(char* report);
int32_t PDDisplaySequenceWarning();

// Gives the new video media the chunk size that the decompressor of the data format prefers,
// falling back on the makers every DV type has; without one, or without its answer, the media
// keeps its own and the debug log says so. 47 for a null media.
int32_t PFPLookupCodecPreferredChunkInfo(Media newMedia, uint32_t dataFormat, uint32_t vendor);

// ---------------------------------------------------------------------------
// Conforming 25 fps media to 24 fps.

// The average frame duration of the track's video media in its time scale, from the sample at
// trackStart to the last: the first and last samples are left out from three samples on; at
// least 1.
int64_t PCAverageFrameDuration(Track track, TimeValue trackStart);
// A media of that scale and average frame runs at about 25 fps: 24.51 to 25.49 frames a second.
bool PCIsAbout25fps(TimeScale scale, int64_t average);
// The two passes of the conform command over MediaFileList: the files whose video runs at about
// 25 fps, then those a movie can be written to, stay; *dropped is set when a file left, and a
// file that left is appended to *damaged when the host or the conform cannot read its movie (or
// list its frames), else to *left (each made when null) when it is given.
int32_t PCKeepFilesAt25fps(QVDictInt* files, bool* dropped, QVDictInt** left = nullptr,
                           QVDictInt** damaged = nullptr);
int32_t PCKeepWritableFiles(QVDictInt* files, bool* dropped, QVDictInt** left = nullptr,
                            QVDictInt** damaged = nullptr);
// Tells the user that files were dropped (textIfSome while some remain, else textIfNone): 0 to
// go on, 54 when cancelled, 2 when a text is missing.
int32_t ConformWarning(int32_t remaining, int32_t textIfSome, int32_t textIfNone);
// Conforms one file in place; *newFile receives its new record. Any failure leaves the file
// byte-identical; kPUWriteUnconfirmed is no failure: the file was conformed.
int32_t PFPConformFile25To24(QVFileRec* file, QVFileRec** newFile);
// Conforms every file of the list, recording each outcome in its clip-reference entry; the files
// that failed are named in one warning. 0 once any file was conformed, also when the user then
// cancelled; otherwise 54 for a cancel; 47 without files or options.
int32_t PFPConformFiles25To24(QVDictInt* files, QVDictInt* clipRefs, QVDictInt* options);
// Forgets the metadata framework's function, as unloading the plug-in does; the next conform
// looks for it again.
void PCForgetMetadataFunction();

// ---------------------------------------------------------------------------
// The removal options dialog.

// The dialog's procedure: brings its controls in line with its values as it opens and after a
// change of the method or the clip handling, then leaves the message to the host's default.
int32_t PulldownOptionsDialogProc(int32_t message, int32_t kind, QVDictInt* data, void* dialog);
// Enables and relabels the controls for changedKey (0: the dialog opening); a call made while
// one runs does nothing. Answers 0.
int32_t UpdatePulldownOptionsDialog(QVView* dialog, int32_t changedKey, QVDictInt* values);

#endif  // KAVANTA_PULLDOWN_TEVRIN_PRIVATE_H
