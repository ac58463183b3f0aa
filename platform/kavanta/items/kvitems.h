// The item model over the store: the item tree, projects and their files, edits, effects,
// media file records, movies, timecode and rates, selections and requests to items.
#ifndef KAVANTA_PLATFORM_KAVANTA_ITEMS_KVITEMS_H
#define KAVANTA_PLATFORM_KAVANTA_ITEMS_KVITEMS_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/store/kvstore.h"

struct MovieRecord;

namespace kvh {

// The kinds of item, by their "subtype".
enum Subtype : int32_t {
  kSubtypeProject = 3,
  kSubtypeClip = 4,
  kSubtypeMasterClip = 5,
  kSubtypeEffectFirst = 11,  // effect items are 11 to 15
  kSubtypeEffectLast = 15,
  kSubtypeEffectRow = 13,  // what an effect row of the host's own list becomes
  kSubtypeBin = 19,
  kSubtypeSequence = 20,
  kSubtypeInOutRow = 28,
};

// The items of a track's item list that may stand at time, as indices [first,
// last) (1-based): every other item ends at or before it or starts after it.
// None when the list's times are not known to be in order (read them all).
std::optional<std::pair<int32_t, int32_t>> ItemsAroundTime(QVDictInt* items, double time);
// The same for the items that may overlap [from, to): every other item ends at
// or before from or starts at or after to.
std::optional<std::pair<int32_t, int32_t>> ItemsAcross(QVDictInt* items, double from, double to);
extern const QVClipSuite kClipSuite;
extern const QVClipIteratorSuite kClipIteratorSuite;
extern const QVClipTimingSuite kClipTimingSuite;
extern const QVClipAttributesSuite kClipAttributesSuite;
extern const QVClipPropertiesSuite kClipPropertiesSuite;
extern const QVClipMediaSuite kClipMediaSuite;
extern const QVClipSpeedSuite kClipSpeedSuite;
extern const QVMediaSuite kMediaSuite;
extern const QVDVCodecUtilsSuite kDVCodecUtilsSuite;
extern const QVTimecodeSuite kTimecodeSuite;
extern const QVEditSuite kEditSuite;
extern const QVEditAddSuite kEditAddSuite;
extern const QVClipCreateSuite kClipCreateSuite;
extern const QVClipAdjustSuite kClipAdjustSuite;
extern const QVClipLinkingSuite kClipLinkingSuite;
extern const QVClipMarkersSuite kClipMarkersSuite;
extern const QVClipMasterClipSuite kClipMasterClipSuite;
extern const QVImageProcSuite kImageProcSuite;
extern const QVRenderSuite kRenderSuite;
// Items opened from a project (items/kvopen.cpp).
int32_t DictGetItemSource(QVDictInt* item, QVDictInt** source, int32_t a);
int32_t DictCommitCopy(QVDictInt* copy);
int32_t ClipCreateFromSource(QVDictInt* source, QVDictInt** clip);
extern const QVGraphicsSuite kGraphicsSuite;
extern const QVBlitSuite kBlitSuite;
extern const QVCompositingSuite kCompositingSuite;
extern const QVClipCommandsSuite kClipCommandsSuite;
extern const QVProjectItemTableSuite kProjectItemTableSuite;
extern const QVXMLSupportSuite kXMLSupportSuite;
// Puts the host's transition effects into "transitions"/"video" and "audio"
// and their defaults into "qvxtras"/"transitions", and makes the default
// import bin "logging"/"bin" a bin with its "children"; answers 0 or a code.
int32_t InstallHostEffects(QVDictInt* root);
// The default import bin "logging"/"bin" (borrowed), where an import goes without a browser
// in front; null before the host made it.
QVDictInt* HostImportBin();
// The value at a key of a dictionary node; null when absent.
const Value* ValueAt(QVDictInt* node, std::string_view key);
QVDictInt* NodeAt(QVDictInt* node, std::string_view key);             // borrowed, or null
bool ReadDouble(QVDictInt* node, std::string_view key, double* out);  // types 4, 3, 1
bool ReadInt32(QVDictInt* node, std::string_view key, int32_t* out);
bool ReadBool(QVDictInt* node, std::string_view key, bool* out);  // types 5, 1
const char* ReadText(QVDictInt* node, std::string_view key);      // type 31, or null
// The entry at a 1-based index of a list node; null when absent.
const Value* ListEntry(QVDictInt* list, int32_t index);
// The number at a key (types 4, 3, 1), or the fallback.
double DoubleOr(QVDictInt* node, std::string_view key, double fallback);
// The dictionary node at a 1-based index of a list node; null when absent or of another type.
QVDictInt* NodeEntry(QVDictInt* list, int32_t index);
// The entries of a list node; 0 for none or no list.
int32_t ListCount(QVDictInt* list);
int32_t ItemSubtype(QVDictInt* item);
// The readable (when, value) points of a keyframe list, sorted by when (the
// list's order kept among equal times).
std::vector<std::pair<double, double>> KeyframePoints(QVDictInt* list);
// The level at t: linear between the points, held before the first and
// after the last. The points must not be empty.
double KeyframeLevelAt(const std::vector<std::pair<double, double>>& points, double t);
// Frames of a label at fps (24, 25, 30, 60), drop-frame numbering at 30 and
// 60 when drop is set.
int64_t LabelToFrames(int64_t h, int64_t m, int64_t s, int64_t f, int32_t fps, bool drop);
// The same of a label read from a user or a file: one that drop-frame numbering skips counts as
// the next label it has (00:01:00;00 as 00:01:00;02).
int64_t ExistingLabelToFrames(int64_t h, int64_t m, int64_t s, int64_t f, int32_t fps, bool drop);
struct Label {
  int64_t h, m, s, f;
};
Label FramesToLabel(int64_t frames, int32_t fps, bool drop);
// "HH:MM:SS:FF" (";" before the frames when drop).
std::string LabelText(int64_t frames, int32_t fps, bool drop);
// A frame count as a whole number for labels: truncated; 0 for counts that
// are negative, not finite or beyond any timecode (a year of frames).
int64_t WholeFrames(double frames);
// The counting rate of a time base (2997 -> 30, 2398 -> 24, 5994 -> 60).
int32_t CountingRate(int32_t base);
bool IsNtscBase(int32_t base);
// A record as a time value: base 2398, 2997 or 5994 when NTSC; drop for
// display formats 1 and 7.
QVTimeValue TimeFromTimecode(const QVTimecodeRec& record);
// The start timecode record of a clip or sequence (base 0: its own, 2: its
// media's) or, with a spec, of the media of the item there: 0, 6 or 47.
int32_t ClipTimecode(QVDictInt* clip, const QVItemSpec* spec, int32_t base, QVTimecodeRec* out);
// Rates, the timecode of a clip item's media, rate conversions and film standards
// (kvrates.cpp).
int32_t ClipGetRate(QVDictInt* clip, const QVItemSpec* spec, int32_t base, double* rate,
                    uint8_t* ntsc, int32_t kind);
int32_t ClipItemGetRate(QVDictInt* item, int32_t base, double* rate, uint8_t* ntsc, int32_t kind);
int32_t TimecodeGetForClipItem(QVDictInt* item, int32_t base, QVTimecodeRec* record, int32_t a,
                               int32_t flags);
double TimeConvertBetweenRates(double value, double from_rate, double to_rate, int32_t rounding);
int32_t TimecodeBaseGetFlags(int32_t kind);
int32_t FilmStandardGetAttributes(int32_t standard, uint8_t* frames_per_foot,
                                  uint8_t* perforations_per_frame, uint8_t* reserved1,
                                  uint8_t* reserved2, uint8_t* reserved3, uint8_t* reserved4,
                                  char** name);
// True for a live file record of this host.
bool IsFileRecord(const void* p);
// Parts of a record (the record must be live).
QVDictInt* FileRecordProps(QVFileRec* file);  // borrowed
// The frames a second and the length in frames a media file's record tells.
struct MediaCount {
  int32_t framebase = 30;
  bool ntsc = false;
  double duration = 0.0;
  bool operator==(const MediaCount&) const = default;
};
// What the record told before the file changed on disk in rate or length and was described
// anew; none while it never did.
std::optional<MediaCount> FileRecordCountedBefore(QVFileRec* file);
QVTimecodeRec FileRecordTimecode(QVFileRec* file);
// The start timecode the record holds without reading its file (the one a project stated, or one
// read before); none while a movie's own timecode track is still to be read.
std::optional<QVTimecodeRec> FileRecordHeldTimecode(QVFileRec* file);
const std::string* FileRecordReel(QVFileRec* file);  // null when it has none
std::string FileRecordName(QVFileRec* file);
std::string FileRecordPath(QVFileRec* file);   // "" for offline media
int32_t FileRecordMediaKind(QVFileRec* file);  // 0 movie or sound, 1 still, 2 other
// A new start timecode (none: kept) and reel name (none: no reel).
void SetFileRecordTimecode(QVFileRec* file, const QVTimecodeRec* record, const char* reel);
// What a project file says of a media file.
struct FileDescription {
  std::string path;          // absolute; empty for offline media
  std::string name;          // offline media: the name
  std::string missing_path;  // offline media read from a path that held no file: that path
  std::optional<std::string> reel;
  std::optional<QVTimecodeRec> timecode;
  QVDictInt* props = nullptr;  // borrowed; its values are merged into the record's
  // The file as the project last saw it: its size, modification time (nanoseconds) and the
  // digest of what it told of itself then ("" when unknown). A file that tells another now
  // changed since the project described it, and what it tells of itself wins over what the
  // project says; a file of the same size that tells the same (touched, copied, checked out,
  // its pictures' bytes alone rewritten) is the same file.
  struct Seen {
    int64_t size = 0;
    int64_t modified = 0;
    std::string described;
    // A project saved by a host that noted a digest of every byte: a file of its size is the
    // file it saw, since its bytes are never read again to tell.
    bool bytes_noted = false;
  };
  std::optional<Seen> seen;
};
// The record a description names: the shared record of its path (made when
// none is open; 12 when no regular file is there: a FIFO, a device or a
// socket is never opened as media), or a new offline record,
// with the description's reel, timecode and properties applied.
int32_t FileRecordFromDescription(const FileDescription& d, QVFileRec** out);
FileDescription DescribeFileRecord(QVFileRec* file);  // props borrowed
// A digest as the host writes it in a project's note of a media file: 16 lowercase hex digits.
bool IsMediaDigest(const std::string& text);
// Moves the shared record of the media file at `from` to the file at `to`, so
// every clip that used the first file uses the second: 0; 12 when no record
// of `from` is open or `to` is no regular file; 14 when `to` has a record of its
// own already; 22 when `to` is no media the host can read; kQVErrWrongType when
// `to` lacks what the clips of the open projects play of `from` (picture for an
// item of a video track, sound for one of a sound track, the file's kinds for a
// clip of its own), those kinds then in `lacking` (kQVMediaHasVideo,
// kQVMediaHasAudio). The new file is described before anything moves, so on any
// failure the clips stay on `from`. A reconnect of a file to itself re-describes
// it when it changed on disk.
int32_t RelinkFileRecord(const std::string& from, const std::string& to,
                         int32_t* lacking = nullptr);
// Re-describes the record's file when it changed on disk since the record last read it: what
// the file tells of itself (its kind, rate, length, sound and timecode) as it now is, the
// project's properties only for what the file does not tell. 0, or the failure.
int32_t RefreshFileRecord(QVFileRec* file);
// An open movie and its file, closed together.
struct OpenedMovie {
  int16_t ref = 0;
  MovieRecord* movie = nullptr;
  OpenedMovie() = default;
  OpenedMovie(const OpenedMovie&) = delete;
  OpenedMovie& operator=(const OpenedMovie&) = delete;
  ~OpenedMovie();
};
// Opens the movie file at path for reading into out: false when it is none the reader takes.
bool OpenMovieAt(const std::string& path, OpenedMovie* out);
// One sound stream of a media file, as the record's "audio" list tells it.
struct AudioStreamFacts {
  double sampleRate = 0.0;
  int32_t channels = 0;
  int32_t depth = 0;
  int64_t samples = 0;
};
// Puts the streams as the record's "audio" list, in place of the one it had.
int32_t PutAudioStreams(QVDictInt* props, const std::vector<AudioStreamFacts>& streams);
// Movie media (kvmovie.cpp). What a movie file tells of itself, from all its tracks: "flags"
// (picture and sound by the tracks it has), "duration" in frames, "framebase", "ntscrate" and
// "video"/1/"compression" from its first video track, and "audio" with one stream per sound
// track (an unreadable movie tells nothing). `readable`, when given, says whether the file was
// a movie with a picture or a sound track.
int32_t DescribeMovie(const std::string& path, QVDictInt* props, bool* readable = nullptr);
// The start timecode of a movie's first timecode track: true when it has one.
bool MovieStartTimecode(const std::string& path, QVTimecodeRec* timecode);
// The movie reader: "_rt_movieContainer" holds the open movie until it is closed.
int32_t OpenMovieReader(const std::string& path, QVDictInt* props);
void CloseMovieReader(QVDictInt* props);
// Exporter 1250: the sequence's range as a small movie (items/kvmovie.cpp).
int32_t ReaderExportMovie(QVDictInt* sequence, int32_t exporter, QVDictInt* settings, int32_t a);
int32_t MovieNewTrackLike(void* movie, void* track, uint32_t mediaType, int32_t a, int32_t b,
                          void** newTrack, void** newMedia);
// Rewriting media in place (kvadjust.cpp): slots of suites defined elsewhere.
int32_t ClipIterateProjects(int32_t a, QVProjectIterateProc callback, void* context, int32_t flags);
int32_t ClipAdjustBegin(int32_t a, int32_t b, int32_t c);
int32_t ClipAdjustEnd(int32_t result);
int32_t ClipReplaceItemSources(QVDictInt* clip, QVFileRec* const* sources, const QVItemSpec* specs,
                               int32_t count, int32_t a);
int32_t ReaderDetachFile(QVDictInt* clip, QVFileRec* const* file, int32_t a, int32_t b);
int32_t FileRecPrepareForWrite(QVFileRec* file, int32_t a, int32_t b);
// Streams on file records (the stream suite).
int32_t StreamOpenFile(QVFileRec* file, void** stream, int32_t mode);
int32_t StreamCreateWithHandler(QVStreamHandlerProc handler, QVFileRec* file, void** stream,
                                int32_t mode);
int32_t StreamDefaultHandler(int32_t command, int32_t subcommand, QVStreamBlock* block,
                             void* argument);
int32_t StreamWrite(void* stream, const void* bytes, int32_t* length);
int32_t StreamRead(void* stream, void* bytes, int32_t* length);
int32_t StreamSetPosition(void* stream, int64_t position);
int32_t StreamSetFlag(void* stream, int32_t flag);
int32_t StreamGetFlag(void* stream);
int32_t DictWriteToStream(QVDictInt* dictionary, void* stream);
int32_t DictReadFromStream(void* stream, QVDictInt** dictionary);
// The multiclip, clip viewers and Vistra suites (kvadjust.cpp).
extern const QVMulticlipSuite kMulticlipSuite;
extern const QVClipViewersSuite kClipViewersSuite;
extern const QVVistraSuite kVistraSuite;
// The folder relative media paths of the project being read resolve against.
void SetProjectFolder(std::string folder);
const std::string& ProjectFolder();
// Effect scripts (items/kvscriptparser.cpp). The host's services by
// category and name (the script parser); none for an unknown one.
QVCommandProc FindHostService(int32_t category, const char* name, void** refcon);
// A request's "returns" (made when absent; borrowed), or null.
QVDictInt* ReturnsNode(QVDictInt* request);
// Writes an error's "errorStart", "errorEnd" and "errorString" into a
// request's "returns": answers 47 (the script's failure), or the code of a
// write that failed.
int32_t SetScriptError(QVDictInt* returns, int64_t start, int64_t end, const char* text);
// The media file an item plays (its own, else its clip's; borrowed), or none.
QVFileRec* ItemMediaFile(QVDictInt* item);
// An item's speed as its media plays against its own time line (the absolute value of "speed",
// 1 without one), and whether it plays its media backwards ("reverse", or a negative speed).
float ItemSpeed(QVDictInt* item);
bool ItemReversed(QVDictInt* item);
QVFileRec* ReaderGetFileRec(QVDictInt* clip, const QVItemSpec* spec, int32_t a);
QVListRecord* ClipGetSelectedItems(QVDictInt* sequence, int32_t a, uint32_t kinds, int32_t b,
                                   int32_t c, int32_t d);
int32_t SelectionGetKind(QVDictInt* sequence);
int32_t SelectionGetInfo(QVDictInt* sequence, QVSelectionInfo* info, int32_t mask);
int32_t ClipGetMediaFiles(QVDictInt* clip, const QVItemSpec* spec, QVDictInt** files,
                          int32_t flags);
int32_t FileRecGetChannelInfo(QVDictInt* media, int32_t channelIndex, int32_t* stream,
                              int32_t* channel);
int32_t FileRecGetSampleInfo(QVDictInt* media, int32_t stream, QVSampleInfo* info);
// Requests to items, media frames, timecode formats and media rates (kvhandoff.cpp).
int32_t DictSendMessage(QVDictInt* item, int32_t message_class, int32_t request, QVDictInt* params,
                        int32_t a, int32_t b, int32_t c);
int32_t GetMediaInOut(QVDictInt* item, const QVItemSpec* spec, int32_t a, double* in, double* out,
                      void* b, void* c, double* end, int32_t flags);
int32_t GetFormatForClipItem(QVDictInt* item, int32_t base, QVTimecodeFormatRec* record,
                             int32_t flags);
int32_t GetForClipAtSpec(QVDictInt* clip, const QVItemSpec* spec, int32_t base,
                         int32_t* display_format, int32_t* film_standard, int32_t flags);
int32_t FileGetRate(QVFileRec* file, int32_t a, double* rate, uint8_t* ntsc, int32_t flags);
int32_t FileRecMakeReady(QVFileRec* file);
// The path a project was opened from, where saving it through a request writes it.
void NoteProjectPath(const QVDictInt* project, const std::string& path);
// A path as the host keeps a project's: absolute and normal, so that two spellings of one path
// compare equal.
std::string ProjectPathKey(const std::string& path);
// A file made for the project in this run that only its unsaved changes name (a recorder import's
// copy into the scratch folder): removed should the run end on a signal before a save of the
// project names it, or by kv::host::RemoveUnsavedFiles when the run ends without one (kvjson.cpp).
void NoteUnsavedFile(const QVDictInt* project, const std::string& path);
// Before a media file is rewritten in place: every open project read from a file can still be
// saved over it (the file holds the bytes this run read), so that a project and its media are
// not left apart for good by a save refused after the rewrite. 0, with the media noted on each
// project for a refusal to name; else kQVErrFileAccess and *why names the project (kvjson.cpp).
int32_t CheckProjectsSavableBeforeRewrite(const std::string& media, std::string* why);
// Bins and projects of the browser suite (items/kvprojects.cpp).
QVDictInt* BinCreate(const char* name);
int32_t BrowserCreateProject(int32_t a, QVDictInt** project, int32_t b, int32_t c);
int32_t BrowserOpenProject(const QVFileSpec* spec, QVDictInt** project);
// Exporter 1250 of a clip or sequence to a movie file or a stream function (items/kvmovie.cpp).
int32_t ReaderExportItem(QVDictInt* settings, QVDictInt* item, const QVFileSpec* target,
                         int32_t exporter);
// Interchange XML read into a new item (items/kvxmlimport.cpp).
int32_t XMLImportData(const void* bytes, int32_t length, int32_t flags, QVDictInt* parent,
                      QVDictInt** node);
// What bringing items in line with interchange XML did: the items added (a bin the parent
// lacked counts once), and the clips and sequences the parent has that the document tells
// otherwise, left as they were, each named ("the clip “A001 4-2”").
struct XMLMergeResult {
  int32_t added = 0;
  std::vector<std::string> kept;
  // Sequences the document names that the host holds more than once, so that none is matched.
  std::vector<std::string> unmatched;
};
// Brings the parent's items in line with every item of the document: what the parent lacks (by
// kind and name) is added, a bin it has takes the document bin's items so, and what it has is
// kept. Nothing is changed unless the whole document was read; the caller's undo step takes back
// a merge that failed half way.
int32_t XMLMergeData(const void* bytes, int32_t length, QVDictInt* parent, XMLMergeResult* result);
// True when the item is an open project or lies in one.
bool InOpenProject(const QVDictInt* item);
// True when the item lies in the holder's "children", at any depth.
bool HoldsItem(QVDictInt* holder, const QVDictInt* item);
// The open project (in the root's "media") that was opened from the file at path (borrowed), or
// none.
QVDictInt* OpenProjectFrom(const std::string& path);
// The open project holding the item (borrowed), or none.
QVDictInt* ProjectOf(const QVDictInt* item);
extern const QVClipItemHistorySuite kClipItemHistorySuite;
// Range sequences, the project of an item, clip metadata and clips edited onto new tracks
// (kvranges.cpp): slots of suites defined elsewhere.
QVDictInt* ClipGetProject(QVDictInt* item);
int32_t ClipCommandRun(const char* name, int32_t command, QVDictInt* sequence, QVDictInt* results,
                       int32_t a);
int32_t ClipHasAttribute(QVDictInt* sequence, int32_t attribute, uint8_t* present);
int32_t EditAddClip(QVDictInt* clip, QVDictInt* sequence, int32_t mode, int32_t a);
// Makes the preferences' render scratch folder "prefs"/"scratchFolders"/"render" the root's
// scratch folder when the preferences name none.
int32_t InstallRenderScratchFolder(QVDictInt* root);
// A record of a folder (the render scratch folder): names the folder, describes no media; 12
// when the path is no folder.
int32_t FolderRecord(const std::string& path, QVFileRec** out);
// The host's sequence presets (items/kvpresets.cpp): back to the ones it starts with (at every
// start), and the suite that hands them out.
void ResetPresets();
extern const QVPreferencesSuite kPreferencesSuite;
// Slots of suites defined elsewhere: a new master clip of a media file (not placed in a bin),
// and the media suite's suspension.
int32_t ClipCreateFromFile(const QVFileSpec* spec, QVDictInt** clip, int32_t a, int32_t b);
int32_t MediaSuspend(int32_t resume);
// The name of an item for log lines ("" when it has none).
std::string ItemName(QVDictInt* item);
// Writes params/"returns"/key = value, taking the value's reference: 0 or a code.
int32_t PutReturn(QVDictInt* params, const char* key, Value v);
// Depth-first search of "children" lists for an item of the name; *parent is the holder of
// the hit.
QVDictInt* FindByName(QVDictInt* node, std::string_view name, QVDictInt** parent, int depth);
// A bin, clip, sequence or effect item: what a browser lists and a walk of the projects visits.
bool IsListedSubtype(int32_t subtype);
// Such an item of an open project.
bool IsBrowserItem(QVDictInt* node);

// What the rooms above lend the items, lent at the host's start (until then each answers as for
// nothing there): the front window, the scripted user's answers for the effect runner, and what
// sound knows of media an export cannot read and of the default time base.
struct ItemLends {
  // Brings the item to the front in a browser of the project.
  int32_t (*select_item)(QVDictInt* project, QVDictInt* item);
  // Shows a clip or sequence in a viewer in front.
  int32_t (*show_in_viewer)(QVDictInt* item);
  // The next scripted answer of an effect run; none: render.
  std::optional<nlohmann::json> (*next_runner_answer)();
  // The clip suite's test for media an export cannot read.
  int32_t (*has_unexportable_media)(QVDictInt* sequence, const QVItemSpec* spec, int32_t flags);
  kv::host::SoundSettings (*sound_settings)();
  // The host's own long work (opening and saving a project) drawn as a progress window on the
  // terminal, when there is one, and taken off it; nothing reaches the log.
  void (*draw_progress)(std::string_view title, int32_t value, int32_t total, bool opened);
  void (*erase_progress)();
};
void LendToItems(const ItemLends& lends);
const ItemLends& ItemsLent();

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_ITEMS_KVITEMS_H
