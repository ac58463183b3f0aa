// Inside the simulated host: the dictionary node, values, the call guard with
// fault injection, and what the host's source files share.
#ifndef KAVANTA_PLATFORM_KVHOST_PRIVATE_H
#define KAVANTA_PLATFORM_KVHOST_PRIVATE_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cstdint>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/QVSuites.h"
#include "platform/kavanta/kvhost.h"

// ---------------------------------------------------------------------------
// Values and nodes.

namespace kvh {

// A typed value as a dictionary keeps it. Reference types (0, 6, 7, 12, 31)
// hold one reference in `ref`; the others keep their bytes.
struct Value {
  int32_t type = -1;
  void* ref = nullptr;
  alignas(8) unsigned char bytes[16] = {};
};

struct TypeInfo {
  int32_t type;
  uint8_t size;    // bytes copied in and out (pointer width for references)
  bool reference;  // retained when stored, a new reference when read
  bool saved;      // written to project and preference files
};
// Answers null for a type the host stores no values of.
const TypeInfo* FindType(int32_t type);

struct Entry {
  int32_t key = 0;  // interned key id; 0 for list entries
  Value value;
};

// The entries of a node in their order. A keyed node that grows past a few
// entries gets an index from key to place, built at its first lookup and
// kept by appends, so that finding a key costs the same in a node of a
// hundred thousand entries as in a node of ten (a parsed effect holds one
// entry per parameter). Any other change drops the index, to be built again
// at the next lookup. Keys are never changed in place.
class EntryList {
 public:
  using Items = std::vector<Entry>;
  using iterator = Items::iterator;
  using const_iterator = Items::const_iterator;

  EntryList() = default;
  EntryList(const EntryList& other) : items_(other.items_) {}
  EntryList(EntryList&& other) noexcept : items_(std::move(other.items_)) { other.DropIndex(); }
  EntryList& operator=(const EntryList& other) {
    if (this != &other) Replace(Items(other.items_));
    return *this;
  }
  EntryList& operator=(EntryList&& other) noexcept {
    if (this != &other) {
      Replace(std::move(other.items_));
      other.items_.clear();
      other.DropIndex();
    }
    return *this;
  }
  EntryList& operator=(Items&& items) {
    Replace(std::move(items));
    return *this;
  }
  ~EntryList() = default;

  const Items& items() const { return items_; }
  void swap(Items& other) {
    items_.swap(other);
    DropIndex();
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  Entry& operator[](std::size_t i) { return items_[i]; }
  const Entry& operator[](std::size_t i) const { return items_[i]; }
  Entry& front() { return items_.front(); }
  Entry& back() { return items_.back(); }
  void reserve(std::size_t n) { items_.reserve(n); }

  void push_back(const Entry& e) {
    // Most nodes hold one or two entries: room for two at once spares a step of growth.
    if (items_.capacity() == 0) items_.reserve(kFirstRoom);
    items_.push_back(e);
    if (index_ != nullptr && e.key != 0) index_->emplace(e.key, items_.size() - 1);
  }
  iterator insert(const_iterator at, const Entry& e) {
    DropIndex();
    return items_.insert(at, e);
  }
  iterator erase(const_iterator at) {
    DropIndex();
    return items_.erase(at);
  }
  void clear() {
    items_.clear();
    DropIndex();
  }
  // Puts `with` in place of the `count` entries from `first` on, moving only what follows.
  void Splice(std::size_t first, std::size_t count, const Items& with) {
    const auto at = items_.begin() + static_cast<std::ptrdiff_t>(first);
    items_.insert(items_.erase(at, at + static_cast<std::ptrdiff_t>(count)), with.begin(),
                  with.end());
    DropIndex();
  }

  // The first entry of the key; null when there is none.
  Entry* Find(int32_t key);

 private:
  void Replace(Items&& items) {
    items_ = std::move(items);
    DropIndex();
  }
  void DropIndex() { index_.reset(); }

  static constexpr std::size_t kFirstRoom = 2;

  Items items_;
  // Only the few long nodes have one; the many short ones keep a pointer's room.
  std::unique_ptr<std::unordered_map<int32_t, std::size_t>> index_;
};

// A node's place in the ring of an open undo group's nodes that had nothing in them when the
// group first changed them (store/kvundo.cpp). Such a record needs no copy and holds no
// reference: rolling back empties the node, and a node destroyed first leaves the ring.
struct UndoLink {
  UndoLink* prev = nullptr;
  UndoLink* next = nullptr;
  QVDictInt* node = nullptr;  // null for a ring's own head

  bool Linked() const { return next != nullptr; }
  void Unlink() {
    if (next == nullptr) return;
    prev->next = next;
    next->prev = prev;
    prev = nullptr;
    next = nullptr;
  }
};

}  // namespace kvh

// The dictionary and list node; lives in a host memory block.
struct QVDictInt {
  uint32_t magic;
  bool is_list = false;
  bool noundo = false;  // under a "NOUNDO" key: never recorded nor rolled back
  int32_t element_type = 0;
  uint32_t flags = 0;
  kvh::EntryList entries;
  // A list node's compare procedure, set through its host list (QVDictGetList).
  QVCompareProc list_compare = nullptr;
  void* list_refcon = nullptr;
  // The view read from this node (0: none); see NodeView.
  uint64_t view = 0;
  // The innermost open undo group holding a record of this node, and the record's place there,
  // so that a change finds its record without a search.
  uint64_t undo_group = 0;
  std::size_t undo_slot = 0;
  kvh::UndoLink undo_link;
};

namespace kvh {

inline constexpr uint32_t kNodeMagic = 0x4B56444Eu;  // "KVDN"

// Value helpers.
void RetainValue(const Value& v);
void ReleaseValue(Value& v);

// Keys.
int32_t InternKey(std::string_view text);  // 0 when the text is empty
int32_t LookupKey(std::string_view text);  // 0 when never interned
const std::string* KeyName(int32_t id);    // null for an unknown id
std::string SuiteKeyText(const QVSuiteID& id);

// Nodes.
QVDictInt* NewNode(bool is_list, int32_t element_type);  // new ref or null
bool IsNode(const void* p);
QVDictInt* ResolveNode(QVDictInt* node);  // -1 -> root
Value* FindEntry(QVDictInt* node, int32_t key);
// Stores a value under a key (or list index, -1 / count + 1 appending);
// answers 0, 34 or 47. The node is recorded for undo first.
int32_t PutValue(QVDictInt* node, int32_t key_or_index, bool is_index, const Value& v);
Value MakeNodeValue(QVDictInt* child);    // a type-0 value holding (not retaining) child
Value MakeStringValue(const char* text);  // new host string (null ref on failure)
Value MakeIntValue(int32_t type, int64_t number);
Value MakeDoubleValue(int32_t type, double number);

// Builds a typed value from a caller's address; answers 0, 35 or 47.
int32_t ValueFromAddress(int32_t type, const void* address, Value* out);
// Copies a stored value out to a caller's address (new reference for
// reference types); answers 0.
int32_t ValueToAddress(const Value& v, void* address);

// Undo journal hook: records the node's state before its first change inside
// the innermost open group. Every change to a node goes through it; `key` names
// the entry that changes when only one keyed entry does (0: any change), so a
// view that does not read that key survives the change.
void TouchNode(QVDictInt* node, int32_t key = 0);
// The same for a list whose `count` entries from `first` on (0-based) are about
// to be replaced by `added` others, recording only the entries replaced.
void TouchListStretch(QVDictInt* list, std::size_t first, std::size_t count, std::size_t added);

// What a caller derives from a set of nodes and keeps between calls (a track's
// item times in order), so that a long track is not read again for every edit.
// Each node read stores the view's id; the view is dropped by any change to a
// list node it read, by a change to one of the keys views read (WatchViewKey) in
// any other node it read, by rolling such a node back and by destroying it. A
// node feeds one view at a time: marking it for another view drops the first.
class NodeView {
 public:
  virtual ~NodeView() = default;
};
// Keeps the view under id (0: a new id); answers the id.
uint64_t KeepView(std::unique_ptr<NodeView> view, uint64_t id = 0);
NodeView* FindView(uint64_t id);  // null when dropped
// Hands the view back to the caller, who may keep it again under the same id.
std::unique_ptr<NodeView> TakeView(uint64_t id);
// Marks node as read by the view id, dropping any other view it fed.
void NoteViewNode(QVDictInt* node, uint64_t id);
void DropViewOf(QVDictInt* node);
void WatchViewKey(int32_t key);
void DropAllViews();  // host shut-down

// The items of a track's item list that may stand at time, as indices [first,
// last) (1-based): every other item ends at or before it or starts after it.
// None when the list's times are not known to be in order (read them all).
std::optional<std::pair<int32_t, int32_t>> ItemsAroundTime(QVDictInt* items, double time);
// The same for the items that may overlap [from, to): every other item ends at
// or before from or starts at or after to.
std::optional<std::pair<int32_t, int32_t>> ItemsAcross(QVDictInt* items, double from, double to);
void MarkNoUndo(QVDictInt* node);
void ResetUndo();  // drops every open group and step (host shut-down)

// Host strings.
char* NewHostString(std::string_view text, size_t capacity = 0);

// ---------------------------------------------------------------------------
// Call guard: every host entry runs through Guarded, which answers an
// injected failure, and turns exceptions into codes (out of memory 2, else 1)
// so that nothing unwinds into a plug-in.

// The code to answer when a failure is injected into this call now.
std::optional<int32_t> InjectedFailure(const char* call);
// Whether any failure is armed: every host call asks, so the answer is one flag.
extern bool gFailuresArmed;

template <typename R>
R FailureValue(int32_t code) {
  if constexpr (std::is_pointer_v<R>) {
    (void)code;
    return nullptr;
  } else if constexpr (std::is_same_v<R, void>) {
    (void)code;
  } else if constexpr (std::is_floating_point_v<R>) {
    (void)code;
    return R{};
  } else {
    return static_cast<R>(code);
  }
}

void LogHostException(const char* call, const char* what) noexcept;

template <typename F>
auto Guarded(const char* call, F&& f) noexcept -> decltype(f()) {
  using R = decltype(f());
  if (gFailuresArmed) {
    if (auto code = InjectedFailure(call)) return FailureValue<R>(*code);
  }
  try {
    return f();
  } catch (const std::bad_alloc&) {
    LogHostException(call, "out of memory");
    return FailureValue<R>(kQVErrMemory);
  } catch (const std::exception& e) {
    LogHostException(call, e.what());
    return FailureValue<R>(kQVErrGeneral);
  } catch (...) {
    LogHostException(call, "unknown exception");
    return FailureValue<R>(kQVErrGeneral);
  }
}

// ---------------------------------------------------------------------------
// Suites implemented in the host's source files.
extern const QVDictionarySuite kDictionarySuite;
extern const QVStringSuite kStringSuite;
extern const QVListSuite kListSuite;
extern const QVUndoSuite kUndoSuite;
extern const QVUtilitySuite kUtilitySuite;
extern const QVResourcesSuite kResourcesSuite;
extern const QVRegisterSuite kRegisterSuite;
extern const QVMenusSuite kMenusSuite;
extern const QVServicesSuite kServicesSuite;
extern const QVPreferencesSuite kPreferencesSuite;
extern const QVWindowsSuite kWindowsSuite;
extern const QVViewsSuite kViewsSuite;
extern const QVControlsSuite kControlsSuite;
extern const QVViewsContainersSuite kViewsContainersSuite;
extern const QVGeometrySuite kGeometrySuite;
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
extern const QVStreamSuite kStreamSuite;
extern const QVBrowserSuite kBrowserSuite;
extern const QVFileDialogsSuite kFileDialogsSuite;
extern const QVEditSuite kEditSuite;
extern const QVEditAddSuite kEditAddSuite;
extern const QVClipCreateSuite kClipCreateSuite;
extern const QVClipAdjustSuite kClipAdjustSuite;
extern const QVClipLinkingSuite kClipLinkingSuite;
extern const QVClipMarkersSuite kClipMarkersSuite;
extern const QVClipMasterClipSuite kClipMasterClipSuite;
extern const QVTextSuite kTextSuite;
extern const QVEventsSuite kEventsSuite;
extern const QVImageProcSuite kImageProcSuite;
extern const QVRenderSuite kRenderSuite;
extern const QVPlayerViewSuite kPlayerViewSuite;
extern const QVMessagesSuite kMessagesSuite;
// Items opened from a project (items/kvopen.cpp).
int32_t DictGetItemSource(QVDictInt* item, QVDictInt** source, int32_t a);
int32_t DictCommitCopy(QVDictInt* copy);
int32_t ClipCreateFromSource(QVDictInt* source, QVDictInt** clip);
extern const QVDragSuite kDragSuite;
extern const QVGraphicsSuite kGraphicsSuite;
extern const QVBlitSuite kBlitSuite;
extern const QVCompositingSuite kCompositingSuite;
extern const QVClipCommandsSuite kClipCommandsSuite;
extern const QVProjectItemTableSuite kProjectItemTableSuite;
extern const QVXMLSupportSuite kXMLSupportSuite;

// Fills the root's "lib" with every suite (type 23); answers 0 or a code.
int32_t InstallSuites(QVDictInt* root);
// Puts the host's transition effects into "transitions"/"video" and "audio"
// and their defaults into "qvxtras"/"transitions", and makes the default
// import bin "logging"/"bin" a bin with its "children"; answers 0 or a code.
int32_t InstallHostEffects(QVDictInt* root);

// Sound, rendering, free space and the export's file calls (kvsound.cpp).
extern const QVReaderSuite kReaderSuite;
extern const QVSoundSuite kSoundSuite;
extern const QVCaptureSuite kCaptureSuite;
int32_t ClipHasUnexportableMedia(QVDictInt* sequence, const QVItemSpec* spec, int32_t flags);
void* DictCreateCallback(QVCommandProc handler, void* context);
int32_t FileSpecFlush(const QVFileSpec* spec);
int32_t FileSpecGetFSSpec(const QVFileSpec* spec, QVPlatformFileSpec* platform);
int32_t FileSpecGetMaxFileSize(const QVFileSpec* spec, void* information, double* maximum);
// The save dialog's options button clicked `clicks` times: the handler of the
// newest live callback object gets (4,34) with its context, when an entry of
// the file types holds "rock". 34 when there is no button to click.
int32_t ClickSaveOptions(QVDictInt* file_types, int32_t clicks);
// Back to the defaults of kv::host::SoundSettings (at start-up).
void ResetSoundSettings();

// The root dictionary of the running host (null when stopped).
QVDictInt* RootNode();
// The localization bundles answer first.
const std::string& Language();
// Unloads every bundle (after everything that may call into them is gone).
void UnloadBundles();
// (4,13) to every registered callback in registration order.
void SendShutdownMessages();

// ---------------------------------------------------------------------------
// Bundles, plug-in files and resources.

// The plug-in file object the host hands a bundle (a host block, type 7).
struct PluginFile {
  uint32_t magic;
  int32_t bundle;  // index into the loaded bundles
};
inline constexpr uint32_t kPluginFileMagic = 0x4B565046u;  // "KVPF"

// The bundle index of a plug-in file object; none for 0 (the host) or for
// anything that is not a plug-in file. `known` tells the two apart.
int32_t BundleOfFile(const void* file, bool* known);
// A bundle's localized resource file ("<base>.json") parsed; null when absent
// or unreadable (the failure is logged once).
const nlohmann::json* BundleResourceJson(int32_t bundle, const char* base_name);
// A string resource of a bundle (-1: the host's own).
std::optional<std::string> ResourceString(int32_t bundle, int32_t id);
// The bundle being started (PluginStart in progress), or -1.
int32_t CurrentBundle();

// Sends one message to a callback through the guard that keeps a plug-in's
// misbehaviour from taking the host down.
int32_t SendToCallback(QVCommandProc callback, int32_t message, int32_t kind, QVDictInt* params,
                       void* reference);
// Same for a handler object (view, dialog, control).
int32_t SendToHandler(void* handler_object, int32_t message, int32_t kind, QVDictInt* data);

// Releases everything menus and registrations keep (after (4,13)).
void ReleaseRegistrations();
void ReleaseMenus();

// ---------------------------------------------------------------------------
// Scripted user and UI log.
void LogUi(std::string line);
// An action of the user script that cannot be played: logged with "E" and kept as the run's
// failure when it is the first; whoever plays the script stops (a dialog is cancelled).
void ScriptActionFailed(const std::string& where, const std::string& action,
                        const std::string& why);
bool ScriptFailed();
// A new session starts with none (a script loaded or cleared forgets it too).
void ResetScriptFailure();
// Logged the same way, but a trace of the host's own calls or start-up detail: the console
// shows it only when verbose.
void LogTrace(std::string line);
// The console (kvconsole.cpp): a logged line written out, and the progress window in front
// drawn on the terminal (opened: drawn now, whatever the last frame's time) or taken off it.
void EchoUiLine(const std::string& line, bool trace);
void DrawProgress(std::string_view title, int32_t value, int32_t total, bool opened);
void EraseProgress();
// Error alerts shown since the host started (QVErrorAlert and alerts of the error style): a
// command that told the user of its failure itself is not told again by the host.
uint64_t ErrorAlertsShown();
// Cancel-at entry for the next progress window (0: never).
int32_t NextProgressCancelAt();
// The next scripted action for a dialog resource, if any (a JSON object).
std::optional<nlohmann::json> NextDialogAction(int32_t dialog_id);
void ResetProgress();
void ReleaseSelection();
// The next scripted answer of a save (true) or open file dialog: a path, or
// none for cancel; no entry: the default answer.
struct FileDialogAnswer {
  bool scripted = false;
  bool cancel = false;
  std::string path;
  int32_t options_clicks = 0;  // save: clicks on the options button first
};
FileDialogAnswer NextFileDialogAnswer(bool save);

// ---------------------------------------------------------------------------
// Reading the item tree (kvtree.cpp).

// The value at a key of a dictionary node; null when absent.
const Value* ValueAt(QVDictInt* node, std::string_view key);
QVDictInt* NodeAt(QVDictInt* node, std::string_view key);             // borrowed, or null
bool ReadDouble(QVDictInt* node, std::string_view key, double* out);  // types 4, 3, 1
bool ReadInt32(QVDictInt* node, std::string_view key, int32_t* out);
bool ReadBool(QVDictInt* node, std::string_view key, bool* out);  // types 5, 1
const char* ReadText(QVDictInt* node, std::string_view key);      // type 31, or null
// The entry at a 1-based index of a list node; null when absent.
const Value* ListEntry(QVDictInt* list, int32_t index);
int32_t ItemSubtype(QVDictInt* item);
// The readable (when, value) points of a keyframe list, sorted by when (the
// list's order kept among equal times).
std::vector<std::pair<double, double>> KeyframePoints(QVDictInt* list);
// The level at t: linear between the points, held before the first and
// after the last. The points must not be empty.
double KeyframeLevelAt(const std::vector<std::pair<double, double>>& points, double t);

// ---------------------------------------------------------------------------
// Timecode counting (kvtimecode.cpp), the same as the list engine's.

// Frames of a label at fps (24, 25, 30, 60), drop-frame numbering at 30 and
// 60 when drop is set.
int64_t LabelToFrames(int64_t h, int64_t m, int64_t s, int64_t f, int32_t fps, bool drop);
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

// ---------------------------------------------------------------------------
// Media file records (kvmedia.cpp).

// True for a live file record of this host.
bool IsFileRecord(const void* p);
// Parts of a record (the record must be live).
QVDictInt* FileRecordProps(QVFileRec* file);  // borrowed
QVTimecodeRec FileRecordTimecode(QVFileRec* file);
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
};
// The record a description names: the shared record of its path (made when
// none is open; 12 when the file does not exist), or a new offline record,
// with the description's reel, timecode and properties applied.
int32_t FileRecordFromDescription(const FileDescription& d, QVFileRec** out);
FileDescription DescribeFileRecord(QVFileRec* file);  // props borrowed
// Moves the shared record of the media file at `from` to the file at `to`, so
// every clip that used the first file uses the second: 0; 12 when no record
// of `from` is open or `to` does not exist; 14 when `to` has a record of its
// own already.
int32_t RelinkFileRecord(const std::string& from, const std::string& to);
// ---------------------------------------------------------------------------
// Binding bundles by name (kvexports.cpp).

// Registers a started bundle by identifier and, when it exports PluginInit,
// calls it with the host's image.
void BindLoadedBundle(void* handle, const std::string& identifier, const std::string& path);
// The image bundles bind to instead of the running program ("" for it).
int32_t OpenHostImage(const std::string& path);
void CloseHostImage();
// The scripted user's answers to platform alerts and open panels.
void InstallPanelResponders();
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
// track (an unreadable movie tells nothing).
int32_t DescribeMovie(const std::string& path, QVDictInt* props);
// The start timecode of a movie's first timecode track: true when it has one.
bool MovieStartTimecode(const std::string& path, QVTimecodeRec* timecode);
// The movie reader: "_rt_movieContainer" holds the open movie until it is closed.
int32_t OpenMovieReader(const std::string& path, QVDictInt* props);
void CloseMovieReader(QVDictInt* props);
// Exporter 1250: the sequence's range as a small movie (items/kvmovie.cpp).
int32_t ReaderExportMovie(QVDictInt* sequence, int32_t exporter, QVDictInt* settings, int32_t a);
int32_t MovieNewTrackLike(void* movie, void* track, uint32_t mediaType, int32_t a, int32_t b,
                          void** newTrack, void** newMedia);

// The host list of a list node (kvlists.cpp): its elements in the node's order.
int32_t DictGetList(QVDictInt* node, int32_t flags, QVListRecord** list);

// What the host did for the clips and media files of a rewrite (release, reconnect, close a
// viewer), one line each in the user-interface log so that the order can be followed; the
// console shows them only when verbose.
void LogMediaCall(const std::string& line);
// The name of an item for such lines ("" when it has none).
std::string ItemName(QVDictInt* item);

// Rewriting media in place (kvadjust.cpp): slots of suites defined elsewhere.
int32_t ClipIterateProjects(int32_t a, QVProjectIterateProc callback, void* context, int32_t flags);
int32_t ClipAdjustBegin(int32_t a, int32_t b, int32_t c);
int32_t ClipAdjustEnd(int32_t result);
int32_t ClipReplaceItemSources(QVDictInt* clip, QVFileRec* const* sources, const QVItemSpec* specs,
                               int32_t count, int32_t a);
int32_t ReaderDetachFile(QVDictInt* clip, QVFileRec* const* file, int32_t a, int32_t b);
int32_t FileRecPrepareForWrite(QVFileRec* file, int32_t a, int32_t b);

// The host around a plug-in's platform dialog (user/kvmodal.cpp): activity suspended and
// resumed, each call logged; item lists; strings and specs of the dialog's answer.
extern const QVDeckSuite kDeckSuite;
int32_t CaptureEnable(int32_t enable);
int32_t DragEnable(int32_t enable);
int32_t MediaSuspend(int32_t resume);
int32_t EventsSuspend();
int32_t EventsResume();
int32_t WindowsBeginModal();
int32_t WindowsEndModal();
int32_t MessagePostUpdate(void* window, int32_t flags);
char* StringFromCorvanString(const CorvanString* text);
int32_t StringToUniFileName(const char* s, QVUniName* name);
int32_t FileSpecComplete(QVFileSpec* spec);
int32_t FolderSpecGetDirID(const QVPlatformFileSpec* folder, int32_t* directory);
int32_t PluginOpenResFile(void* file, int16_t* reference);
void* ResourceGetPlatformHandle(void* resource);
bool IsItemListType(uint32_t type);
// The bundle's item list of that number as a new host block, or none.
void* ItemListResource(int32_t bundle, int32_t id);
// AIFF files (sound/kvsoundfile.cpp).
int32_t SoundFileCreate(const QVFileSpec* spec, int32_t frames, int32_t channels, int32_t a,
                        int32_t bits, double rate, QVSoundFile** file);
int32_t SoundFileWrite(QVSoundFile* file, const void* buffer, int32_t bytes);
int32_t SoundFileFinish(QVSoundFile* file);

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

// The front window and its viewers (kvfront.cpp).
extern const QVMulticlipSuite kMulticlipSuite;
extern const QVClipViewersSuite kClipViewersSuite;
extern const QVVistraSuite kVistraSuite;
// A viewer of the item (a handler object, new reference), entered in the item's
// "RUNTIME"/"viewers"; (3,8) closes it and takes it out again. None when out of memory.
void* OpenViewer(QVDictInt* item);
// Closes a viewer that is still open, without telling the front window.
void CloseViewerQuietly(void* viewer);
// The front window's view kind (kQVViewKind...) and the item it shows (borrowed, or none).
int32_t FrontViewKind();
QVDictInt* FrontItem();
// A viewer closed: the front window goes when it was that viewer.
void FrontViewerClosed(void* viewer);
// Slots of the windows and views suites: the front window and its content view (lent), the
// content's kind and the item it shows (a new reference).
void* WindowGetFront();
QVView* WindowGetContent(void* window);
int32_t ViewGetKind(QVView* view);
QVDictInt* ViewGetItem(QVView* view);
// What one host command exchanged: the lines the event manager, the panels,
// the simulated Telvira and the host's exported functions logged from its
// construction until Finish, then the answer, then what the host's event
// loop (which Finish runs) dispatched and caused.
class ExchangeLog {
 public:
  ExchangeLog();
  std::vector<std::string> Finish(const std::string& answer);

 private:
  void Mark();
  void Take(std::vector<std::string>* out) const;
  std::size_t events_;
  std::size_t panels_;
  std::size_t peer_;
  std::size_t calls_;
};
// Host commands of the film-database bundle's exports (kvfilmdb.cpp); each
// answers the lines it prints.
std::vector<std::string> ImportTelecineLogCommand();
// The recorder-import driver (kvrecorders.cpp): watches the description folder and runs the
// recorder bundle's import dialog into the first open project.
std::vector<std::string> ImportFromRecordersCommand();
std::vector<std::string> SynchWithTelviraCommand();
std::vector<std::string> OpenClipsInTelviraCommand();
std::vector<std::string> ReverseInTelviraCommand();
// The list entries with the front sequence's interchange XML.
std::vector<std::string> ExportFilmListCommand();
std::vector<std::string> ExportChangeListCommand();
std::vector<std::string> ExportXMLFilmListCommand();
std::vector<std::string> ExportAudioEDLCommand();

// The folder relative media paths of the project being read resolve against.
void SetProjectFolder(std::string folder);
const std::string& ProjectFolder();

// Windows, timers and the effect runner's script (user/kvwindows.cpp,
// user/kvtimers.cpp). A user script's "windows" and "runner" sections are
// staged while the script is read and taken over only when all of it reads.
void StageWindowScriptReset();
// "" or why the section cannot be read.
std::string StageWindowScript(const std::string& key, const nlohmann::json& value);
void CommitWindowScript();
void ClearWindowScript();
// Closes every window (at quit).
void CloseAllWindows();

// Effect scripts (items/kvscriptparser.cpp). The host's services by
// category and name (the script parser); none for an unknown one.
QVCommandProc FindHostService(int32_t category, const char* name, void** refcon);
// A request's "returns" (made when absent; borrowed), or null.
QVDictInt* ReturnsNode(QVDictInt* request);
// Writes an error's "errorStart", "errorEnd" and "errorString" into a
// request's "returns": answers 47 (the script's failure), or the code of a
// write that failed.
int32_t SetScriptError(QVDictInt* returns, int64_t start, int64_t end, const char* text);

}  // namespace kvh

// ---------------------------------------------------------------------------
// Selections of timelines, media files of clips, broadcasts and the busy state
// (kvselection.cpp, kvbroadcast.cpp).
namespace kvh {

// The media file an item plays (its own, else its clip's; borrowed), or none.
QVFileRec* ItemMediaFile(QVDictInt* item);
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
void ForgetProjectPaths();
// Drops the host data kept from the project files opened (kvjson.cpp).
void ForgetProjectFiles();
// Bins and projects of the browser suite (items/kvprojects.cpp).
QVDictInt* BinCreate(const char* name);
int32_t BrowserCreateProject(int32_t a, QVDictInt** project, int32_t b, int32_t c);
int32_t BrowserOpenProject(const QVFileSpec* spec, QVDictInt** project);
// Numbers unnamed bins and new projects from 1 again (at every start).
void ResetProjectNumbers();
// A readable dump of a dictionary into R/logs (store/kvdump.cpp).
int32_t DictDumpToFile(QVDictInt* dictionary, int32_t flags);
// Exporter 1250 of a clip or sequence to a movie file or a stream function (items/kvmovie.cpp).
int32_t ReaderExportItem(QVDictInt* settings, QVDictInt* item, const QVFileSpec* target,
                         int32_t exporter);
// Interchange XML read into a new item (items/kvxmlimport.cpp).
int32_t XMLImportData(const void* bytes, int32_t length, int32_t flags, QVDictInt* parent,
                      QVDictInt** node);
// True when the item is an open project or lies in one.
bool InOpenProject(const QVDictInt* item);
// True when the item lies in the holder's "children", at any depth.
bool HoldsItem(QVDictInt* holder, const QVDictInt* item);
// The open project (in the root's "media") that was opened from the file at path (borrowed), or
// none.
QVDictInt* OpenProjectFrom(const std::string& path);
// Writes params/"returns"/key = value, taking the value's reference (kvhost.cpp): 0 or a code.
int32_t PutReturn(QVDictInt* params, const char* key, Value v);
// The browser selection of items of the open projects (kvhost.cpp). A browser lists bins,
// clips, sequences and effect items; their Boolean "select" and "selected" are not stored
// values but say whether the browser in front selects the item.
bool IsSelectionKey(int32_t key);
// A bin, clip, sequence or effect item of an open project.
bool IsBrowserItem(QVDictInt* node);
bool BrowserSelects(QVDictInt* item);
// Selects or deselects the item in the browser in front: 0; 34 (nothing changes) when selecting
// an item that no browser in front lists.
int32_t SetBrowserSelection(QVDictInt* item, bool selected);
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
int32_t ClipCreateFromFile(const QVFileSpec* spec, QVDictInt** clip, int32_t a, int32_t b);
int32_t BroadcastSubscribe(const char* name, void* block, double version);
// Sends (1, kind) to every subscriber of "menuStartEndBroadcast", in
// subscription order.
void SendMenuBroadcast(int32_t kind);
int32_t EventsIsBusy();
void* MenuCreate(int32_t a, int32_t id);
int32_t MenuAppendSubmenuItem(void* menu, int32_t submenu_id, const char* title,
                              int32_t command_id);
// Takes the items that run the command out of every created submenu.
void ForgetSubmenuItems(int32_t command_id);
// Drops the subscriptions and created menus and ends the busy state (after the
// shut-down message).
void ResetBroadcasts();

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KVHOST_PRIVATE_H
