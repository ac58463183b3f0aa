// The browser suite (gBrowserLib): browser sources whose populate procedure fills a node, the
// list view of a browser dictionary in a dialog, the calls that size and label such a dialog,
// and the media calls of importing recorder clips (a self-contained movie copy, master clips
// of a media file, the timecode and values of a clip's media).
#ifndef KAVANTA_HOST_QVBROWSER_H
#define KAVANTA_HOST_QVBROWSER_H

#include "host/QVEdit.h"
#include "host/QVTimecode.h"
#include "host/QVTypes.h"
#include "host/QVWindows.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills node's "children" with the items of the folder.
typedef int32_t (*QVBrowserPopulateProc)(const QVFileSpec* folder, QVDictInt* node);
// The size of a dialog's content: its width first.
typedef struct QVDialogBounds {
  int32_t width;
  int32_t height;
} QVDialogBounds;
// A movie progress procedure: message 0 open, 1 update (percentDone in 16.16 fixed point), 2
// close; an answer of -128 cancels.
typedef int16_t (*QVMovieProgressProc)(void* movie, int16_t message, int16_t operation,
                                       int32_t percentDone, void* refcon);

typedef struct QVBrowserSuite {
  uint32_t structSize;
  void* (*BrowserSourceCreate)(int32_t reserved, QVBrowserPopulateProc populate);
  int32_t (*BrowserSourceAddNode)(const void* folder, QVDictInt* node, void* source);
  QVView* (*BrowserCreateListView)(QVView* parent, const char* name, const QVRect* rect,
                                   QVDictInt* browser, int32_t reserved1, int32_t reserved2,
                                   int32_t reserved3);
  int32_t (*ViewSetTextResource)(QVView* view, int32_t id);
  int32_t (*ViewSetState)(QVView* view, int32_t state);
  int32_t (*ViewGetBounds)(QVView* view, QVRect* rect);
  int32_t (*DialogGetBounds)(QVView* dialog, QVDialogBounds* bounds);
  int32_t (*MovieFlattenToFile)(const QVFileSpec* source, int32_t reserved1,
                                const QVFileSpec* destination, int32_t reserved2, int32_t reserved3,
                                int32_t reserved4, int32_t reserved5, int32_t reserved6);
  int32_t (*MediaTask)(int32_t reserved1, int32_t reserved2);
  int32_t (*ClipCreateFromFile)(const QVFileSpec* spec, QVDictInt** clip, int32_t reserved1,
                                int32_t reserved2);
  int32_t (*ClipGetMediaTimecode)(QVDictInt* clip, int32_t reserved1, int32_t reserved2,
                                  QVTimecodeRec* record, int32_t reserved3, int32_t reserved4);
  int32_t (*ClipGetMediaValues)(QVDictInt* clip, const QVArg* args, int32_t count);
  QVDictInt* (*BinCreate)(const char* name);
  int32_t (*BrowserCreateProject)(int32_t reserved1, QVDictInt** project, int32_t reserved2,
                                  int32_t reserved3);
  int32_t (*BrowserOpenProject)(const QVFileSpec* spec, QVDictInt** project);
} QVBrowserSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVBrowserSuite* gBrowserLib __attribute__((visibility("hidden")));

// A browser source (a host block; new reference) whose populate procedure fills the nodes
// added with it; none when out of memory.
inline void* QVBrowserSourceCreate(int32_t reserved, QVBrowserPopulateProc populate) {
  return gBrowserLib->BrowserSourceCreate(reserved, populate);
}
// Calls the source's populate procedure with the folder specification (the first field of the
// record at folder) and the node, at once, then with each of the folder's subfolders in name
// order (as the browser opens them) -> the first failure, else 0; kQVErrBadArgument for no source
// or node.
inline int32_t QVBrowserSourceAddNode(const void* folder, QVDictInt* node, void* source) {
  return gBrowserLib->BrowserSourceAddNode(folder, node, source);
}
// A list view in parent of the browser dictionary's "children" and their "children", with its
// "dialogcolumns"; the scripted user ticks a row (its Boolean "selected") or renames it (its
// "name"). The view belongs to its window (borrowed); none for a bad argument.
inline QVView* QVBrowserCreateListView(QVView* parent, const char* name, const QVRect* rect,
                                       QVDictInt* browser, int32_t reserved1, int32_t reserved2,
                                       int32_t reserved3) {
  return gBrowserLib->BrowserCreateListView(parent, name, rect, browser, reserved1, reserved2,
                                            reserved3);
}
// Sets the view's text to host text id -> 0, kQVErrAbsent when the host has no such text.
inline int32_t QVViewSetTextResource(QVView* view, int32_t id) {
  return gBrowserLib->ViewSetTextResource(view, id);
}
// Sets a list view's state (5: rows can be ticked) -> 0.
inline int32_t QVViewSetState(QVView* view, int32_t state) {
  return gBrowserLib->ViewSetState(view, state);
}
// The view's rectangle in its parent's coordinates -> 0.
inline int32_t QVViewGetBounds(QVView* view, QVRect* rect) {
  return gBrowserLib->ViewGetBounds(view, rect);
}
inline int32_t QVDialogGetBounds(QVView* dialog, QVDialogBounds* bounds) {
  return gBrowserLib->DialogGetBounds(dialog, bounds);
}
// Copies the movie into the destination (an existing file, written over) as a self-contained
// movie file, reporting to the progress procedure of the loaded bundle's "gMovieProgressUPP"
// when one is set -> 0; kQVErrCancelled when the procedure cancelled (the destination is then
// removed); kQVErrFileNotFound when the source does not exist; kQVErrBadArgument when it is no
// movie or refers to media in other files.
inline int32_t QVMovieFlattenToFile(const QVFileSpec* source, int32_t reserved1,
                                    const QVFileSpec* destination, int32_t reserved2,
                                    int32_t reserved3, int32_t reserved4, int32_t reserved5,
                                    int32_t reserved6) {
  return gBrowserLib->MovieFlattenToFile(source, reserved1, destination, reserved2, reserved3,
                                         reserved4, reserved5, reserved6);
}
// Gives background media work time to run -> 0.
inline int32_t QVMediaTask(int32_t reserved1, int32_t reserved2) {
  return gBrowserLib->MediaTask(reserved1, reserved2);
}
// A new master clip (subtype 5) of the media file, not placed in a bin -> 0 and a new ref;
// kQVErrFileNotFound when the file does not exist. Reached through the clip-create suite by bundles
// that do not fetch the browser suite.
inline int32_t QVClipCreateFromFile(const QVFileSpec* spec, QVDictInt** clip, int32_t reserved1,
                                    int32_t reserved2) {
  if (gBrowserLib == nullptr)
    return gClipCreateLib->CreateFromFile(spec, clip, reserved1, reserved2);
  return gBrowserLib->ClipCreateFromFile(spec, clip, reserved1, reserved2);
}
// The start timecode record of the clip's media -> 0; kQVErrBadArgument for a clip without a media
// file.
inline int32_t QVClipGetMediaTimecode(QVDictInt* clip, int32_t reserved1, int32_t reserved2,
                                      QVTimecodeRec* record, int32_t reserved3, int32_t reserved4) {
  return gBrowserLib->ClipGetMediaTimecode(clip, reserved1, reserved2, record, reserved3,
                                           reserved4);
}
// Reads (key, &value, type) triples from the clip's media (its file's property dictionary),
// then from the clip, like QVDictGetValues -> 0 or the first failure.
template <typename... P>
inline int32_t QVClipGetMediaValues(QVDictInt* clip, P... args) {
  const qv_detail::Packed<P...> p(args...);
  return gBrowserLib->ClipGetMediaValues(clip, p.args, p.count);
}
// A new empty bin (subtype 19, an empty "children" list) named name, or "Bin n" without a name
// (n counts the unnamed bins made since the host started, from 1). It lies in no project until
// the caller puts it into a "children" list -> a new reference; none when out of memory.
inline QVDictInt* QVBinCreate(const char* name) { return gBrowserLib->BinCreate(name); }
// A new empty project (subtype 3) named "Untitled Project n" (n from 1 since the host started),
// appended to the root's "media" -> 0 and a new reference; kQVErrBadArgument for no out argument.
inline int32_t QVBrowserCreateProject(int32_t reserved1, QVDictInt** project, int32_t reserved2,
                                      int32_t reserved3) {
  return gBrowserLib->BrowserCreateProject(reserved1, project, reserved2, reserved3);
}
// Opens the project file the spec names and appends it to the root's "media"; a project already
// open from that file answers itself -> 0 and a new reference; kQVErrFileNotFound when the file
// does not exist, kQVErrBadArgument when it is no project file (nothing is opened then).
inline int32_t QVBrowserOpenProject(const QVFileSpec* spec, QVDictInt** project) {
  return gBrowserLib->BrowserOpenProject(spec, project);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVBROWSER_H
