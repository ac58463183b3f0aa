// The store, the host's ground floor: dictionaries and lists, keys, undo, host strings, the
// root, the log, and the tables the rooms above register with it. It calls no room above.
#ifndef KAVANTA_PLATFORM_KAVANTA_STORE_KVSTORE_H
#define KAVANTA_PLATFORM_KAVANTA_STORE_KVSTORE_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/QVSuites.h"
#include "platform/kavanta/kvhost_private.h"

namespace kvh {

// 64-bit FNV-1a, the host's one digest of bytes (key texts, a project's bytes, what a media file
// tells of itself): FoldBytes goes on from hash, the first fold from kFnvBasis.
inline constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;
inline uint64_t FoldBytes(uint64_t hash, const void* bytes, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < count; ++i) {
    hash ^= p[i];
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// Answers null for a type the host stores no values of.
const TypeInfo* FindType(int32_t type);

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
void MarkNoUndo(QVDictInt* node);
void ResetUndo();  // drops every open group and step (host shut-down)
// Host strings.
char* NewHostString(std::string_view text, size_t capacity = 0);
// The store's suites.
extern const QVDictionarySuite kDictionarySuite;
extern const QVStringSuite kStringSuite;
extern const QVListSuite kListSuite;
extern const QVUndoSuite kUndoSuite;
// The host list of a list node (kvlists.cpp): its elements in the node's order.
int32_t DictGetList(QVDictInt* node, int32_t flags, QVListRecord** list);
// A readable dump of a dictionary into R/logs (store/kvdump.cpp).
int32_t DictDumpToFile(QVDictInt* dictionary, int32_t flags);

// ---------------------------------------------------------------------------
// The root of the running host, filled and emptied by the host's start and quit.
struct HostRoot {
  bool running = false;
  QVDictInt* root = nullptr;  // retained
  std::string path;           // the root folder: absolute, no trailing '/'
  std::string language = "English";
  std::optional<double> fixed_time;  // the clock stands still at this time
  std::size_t placed_files = 0;      // see FilesPlaced
};
HostRoot& TheHostRoot();
// The root dictionary of the running host (null when stopped).
QVDictInt* RootNode();
// The localization bundles answer first.
const std::string& Language();
// Files the host put in their place for plug-ins (a replacement committed, a sound file
// finished) since the host started: a command that placed one made its result, as one whose
// undo step changed host data did.
void NoteFilePlaced();
std::size_t FilesPlaced();

// ---------------------------------------------------------------------------
// The user-interface log: what the host shows, one line each.
void LogUi(std::string line);
// Logged the same way, but a trace of the host's own calls or start-up detail: the console
// shows it only when verbose.
void LogTrace(std::string line);
// What the host did for the clips and media files of a rewrite (release, reconnect, close a
// viewer), one line each, so that the order can be followed; a trace.
void LogMediaCall(const std::string& line);
void ClearLog();
// Where each line goes as it is logged (the console, once attached); null: nowhere.
using LogEcho = void (*)(const std::string& line, bool trace);
void SetLogEcho(LogEcho echo);

// ---------------------------------------------------------------------------
// Calls into plug-in code through the guard that keeps a plug-in's misbehaviour from taking the
// host down: a command callback, and a handler object (view, dialog, control).
int32_t SendToCallback(QVCommandProc callback, int32_t message, int32_t kind, QVDictInt* params,
                       void* reference);
int32_t SendToHandler(void* handler_object, int32_t message, int32_t kind, QVDictInt* data);

// String suite slots of the platform's text and file names.
char* StringFromCorvanString(const CorvanString* text);
int32_t StringToUniFileName(const char* s, QVUniName* name);

// ---------------------------------------------------------------------------
// Virtual keys: a key whose value a node does not store but a room above answers, asked for as
// the last key of a get or set. The host registers the rows at its start, before any
// dictionary is read.
struct VirtualKey {
  const char* key;
  // Whether the node answers the key this way; any other node stores it as usual.
  bool (*applies)(QVDictInt* node);
  int32_t (*get)(QVDictInt* node, void* value, QVValueType type);
  int32_t (*set)(QVDictInt* node, const void* value, QVValueType type);
};
// Interns the key; a second row of the same key replaces the first.
void RegisterVirtualKey(const VirtualKey& row);
// The row of the key when the node answers it virtually, else null.
const VirtualKey* FindVirtualKey(QVDictInt* node, int32_t key);

// The dictionary calls the store lends from the rooms above: the dictionary suite's slots that
// act on items and callbacks, a bundle's strings for a build, and the text of a file record in
// a dump. Lent at the host's start; until then each answers as for an unknown object.
struct StoreLends {
  void* (*create_callback)(QVCommandProc handler, void* context);
  int32_t (*commit_copy)(QVDictInt* copy);
  int32_t (*get_item_source)(QVDictInt* item, QVDictInt** source, int32_t flags);
  int32_t (*send_message)(QVDictInt* item, int32_t message_class, int32_t request,
                          QVDictInt* params, int32_t reserved1, int32_t reserved2,
                          int32_t reserved3);
  // A string of the bundle of a plug-in file object (null: the host's); `known` false when the
  // object is no plug-in file.
  std::optional<std::string> (*bundle_string)(const void* file, int32_t id, bool* known);
  // The name and path ("" for offline media) of a live file record; false for anything else.
  bool (*file_record)(const void* ref, std::string* name, std::string* path);
};
void LendToStore(const StoreLends& lends);
const StoreLends& Lent();
// The dictionary suite's slots that forward to what is lent.
void* LentCreateCallback(QVCommandProc handler, void* context);
int32_t LentCommitCopy(QVDictInt* copy);
int32_t LentGetItemSource(QVDictInt* item, QVDictInt** source, int32_t flags);
int32_t LentSendMessage(QVDictInt* item, int32_t message_class, int32_t request, QVDictInt* params,
                        int32_t reserved1, int32_t reserved2, int32_t reserved3);

// ---------------------------------------------------------------------------
// JSON text from outside (project and preferences files, user scripts, bundles' resources), read
// the one way: nesting bounded before the parser builds anything, since printing, copying or
// comparing a value recurses once per level; every failure told with its line and column.

// Arrays and objects inside each other: deeper refuses the text. Twice the deepest tree a
// project file holds, with room to spare.
inline constexpr int kMaxJsonDepth = 2048;

struct JsonRefusal {
  enum class Kind : uint8_t {
    kNone,    // read
    kSyntax,  // not JSON: "parse error at line L, column C: ..."
    kValue,   // JSON this host does not take: a number out of range, nesting too deep
  };
  Kind kind = Kind::kNone;
  std::string why;  // "" when read
};

// Parses text into *doc, or says why not: "parse error at line 3, column 1: ...", "a number out
// of range at line 2, column 9: 1e999", "nested too deep at line 1, column 2049 (more than 2048
// levels)". Only running out of memory throws.
JsonRefusal ParseJsonText(std::string_view text, nlohmann::json* doc);
JsonRefusal ParseJsonText(std::string_view text, nlohmann::ordered_json* doc);
// "at line L, column C" of the byte at `at` of text (both counted from 1, as the parser counts
// them).
std::string PlaceOf(std::string_view text, std::size_t at);

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_STORE_KVSTORE_H
