// The browser suite: browser sources and their populate procedures, the list view of a browser
// dictionary that the scripted user ticks and renames rows of, the bounds and texts of a
// dialog's views, and the media calls of a recorder import (a self-contained movie copy with
// its progress, master clips of a file, a clip's media timecode and values).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/QVBrowser.h"
#include "platform/bundles/kvbundle.h"
#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/loader/kvloader.h"
#include "platform/kavanta/user/kvviews_private.h"
#include "platform/movies/kvmovies.h"

namespace kvh {
namespace {

constexpr uint32_t kSourceMagic = 0x4B564253u;  // "KVBS"
// The movie copy reports its progress this often.
constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr int16_t kProgressCancelled = -128;
constexpr const char* kProgressExport = "gMovieProgressUPP";
constexpr const char* kRecorderBundleID = "com.kavanta.pemberly";

struct BrowserSource {
  uint32_t magic;
  QVBrowserPopulateProc populate;
};

BrowserSource* AsSource(void* p) {
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(BrowserSource)) return nullptr;
  auto* s = static_cast<BrowserSource*>(p);
  return s->magic == kSourceMagic ? s : nullptr;
}

void* BrowserSourceCreate(int32_t, QVBrowserPopulateProc populate) {
  return Guarded("QVBrowserSourceCreate", [&]() -> void* {
    if (populate == nullptr) return nullptr;
    void* block = QVMemoryPtrCreate(sizeof(BrowserSource), nullptr, 0, 0, -1);
    if (block == nullptr) return nullptr;
    *static_cast<BrowserSource*>(block) = {kSourceMagic, populate};
    return block;
  });
}

int32_t BrowserSourceAddNode(const void* folder, QVDictInt* node, void* source) {
  return Guarded("QVBrowserSourceAddNode", [&] {
    BrowserSource* s = AsSource(source);
    if (s == nullptr || folder == nullptr || !IsNode(node)) return int32_t{kQVErrBadArgument};
    const auto* spec = static_cast<const QVFileSpec*>(folder);
    if (const int32_t err = s->populate(spec, node)) return err;
    // The browser opens the folder's subfolders as well, one level down, in name order. A link
    // is no subfolder: what it points to may lie anywhere, outside the source's volume.
    std::string path;
    if (kv::files::PathFromSpec(*spec, &path) != kQVNoErr) return int32_t{kQVNoErr};
    std::vector<std::string> subfolders;
    std::error_code ec;
    for (std::filesystem::directory_iterator d(path, ec), end; !ec && d != end; d.increment(ec)) {
      if (!d->is_symlink(ec) && d->is_directory(ec)) subfolders.push_back(d->path().string());
    }
    std::sort(subfolders.begin(), subfolders.end());
    for (const std::string& sub : subfolders) {
      QVFileSpec sub_spec{};
      if (kv::files::SpecFromPath(sub, &sub_spec) != kQVNoErr) continue;
      if (const int32_t err = s->populate(&sub_spec, node)) return err;
    }
    return int32_t{kQVNoErr};
  });
}

QVView* BrowserCreateListView(QVView* parent, const char* name, const QVRect* rect,
                              QVDictInt* browser, int32_t, int32_t, int32_t) {
  return Guarded("QVBrowserCreateListView", [&]() -> QVView* {
    ViewBlock* p = AsViewBlock(parent);
    if (p == nullptr || name == nullptr || !IsNode(browser)) return nullptr;
    ViewBlock* list = AddChildView(p, Kind::kView, -1);
    if (list == nullptr) return nullptr;
    list->name = name;
    if (rect != nullptr) list->rect = *rect;
    list->list_view = true;
    BindView(list, browser);
    return reinterpret_cast<QVView*>(list);
  });
}

int32_t ViewSetTextResource(QVView* view, int32_t id) {
  return Guarded("QVViewSetTextResource", [&] {
    ViewBlock* v = AsViewBlock(view);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    const std::optional<std::string> text = ResourceString(-1, id);
    if (!text) return int32_t{kQVErrAbsent};
    v->text = *text;
    LogUi(DescribeView(*v) + ": " + v->name + " shows \"" + v->text + "\"");
    return int32_t{kQVNoErr};
  });
}

int32_t ViewSetState(QVView* view, int32_t state) {
  return Guarded("QVViewSetState", [&] {
    ViewBlock* v = AsViewBlock(view);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    v->list_state = state;
    return int32_t{kQVNoErr};
  });
}

int32_t ViewGetBounds(QVView* view, QVRect* rect) {
  return Guarded("QVViewGetBounds", [&] {
    ViewBlock* v = AsViewBlock(view);
    if (v == nullptr || rect == nullptr) return int32_t{kQVErrBadArgument};
    *rect = v->rect;
    return int32_t{kQVNoErr};
  });
}

int32_t DialogGetBounds(QVView* dialog, QVDialogBounds* bounds) {
  return Guarded("QVDialogGetBounds", [&] {
    ViewBlock* d = AsViewBlock(dialog);
    if (d == nullptr || d->kind != Kind::kDialog || bounds == nullptr) {
      return int32_t{kQVErrBadArgument};
    }
    *bounds = {d->rect.right - d->rect.left, d->rect.bottom - d->rect.top};
    return int32_t{kQVNoErr};
  });
}

// The progress procedure the recorder bundle (or this program, which may hold the plug-in's
// code itself) exports under that name, when one is set.
QVMovieProgressProc ProgressProcedure() {
  for (void* address : {kv::host::BundleExport(kRecorderBundleID, kProgressExport),
                        dlsym(RTLD_DEFAULT, kProgressExport)}) {
    if (address != nullptr && *static_cast<QVMovieProgressProc*>(address) != nullptr) {
      return *static_cast<QVMovieProgressProc*>(address);
    }
  }
  return nullptr;
}

// True when every media of the movie keeps its data in the movie's own file.
bool SelfContained(const std::string& path) {
  using namespace kv::movies;
  QVFileSpec spec{};
  if (kv::files::SpecFromPath(path, &spec) != kQVNoErr) return false;
  int16_t ref = 0;
  if (OpenMovieFile(&spec.platform, &ref, kMovReadPermission) != kMovNoErr) return false;
  Movie movie = nullptr;
  bool self = NewMovieFromFile(&movie, ref, nullptr, nullptr, 0, nullptr) == kMovNoErr;
  for (int32_t t = 1; self && t <= GetMovieTrackCount(movie); ++t) {
    Media media = GetTrackMedia(GetMovieIndTrack(movie, t));
    int16_t count = 0;
    self = media != nullptr && GetMediaDataRefCount(media, &count) == kMovNoErr;
    for (int16_t i = 1; self && i <= count; ++i) {
      Handle data = nullptr;
      OSType type = 0;
      self = GetMediaDataRef(media, i, &data, &type, nullptr) == kMovNoErr;
      // A reference naming a path names another file; the self reference names none.
      if (self && data != nullptr && GetHandleSize(data) > 0) {
        const std::string named(*data, *data + GetHandleSize(data));
        self = named.c_str() == path;
      }
      DisposeHandle(data);
    }
  }
  DisposeMovie(movie);
  CloseMovieFile(ref);
  return self;
}

// The copy is made beside the destination and takes its place only when whole: a copy that
// fails or is cancelled leaves the destination as it was, and a link at its name is replaced,
// never written through. The destination keeps its type and creator.
int32_t CopyWithProgress(const std::string& from, const std::string& to) {
  // The source is never reached through a link at its name: a copy brings in only the file
  // that was listed, not whatever a link there points to.
  const int in = kv::bundles::inputs::OpenRegularFile(from, O_RDONLY | O_NOFOLLOW);
  if (in < 0) return kv::files::CodeOfErrno(errno);
  kv::files::Replacement out;
  if (const int32_t err = out.Begin(to)) {
    ::close(in);
    return err;
  }
  uint32_t type = 0;
  uint32_t creator = 0;
  if (kv::files::GetTypeCreator(to, &type, &creator))
    kv::files::SetTypeCreator(out.path(), type, creator);
  const off_t size = ::lseek(in, 0, SEEK_END);
  ::lseek(in, 0, SEEK_SET);
  QVMovieProgressProc progress = ProgressProcedure();
  if (progress != nullptr) progress(nullptr, 0, 0, 0, nullptr);
  std::vector<char> buffer(kCopyChunk);
  int32_t result = kQVNoErr;
  off_t done = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      result = kv::files::CodeOfErrno(errno);
      break;
    }
    if (n == 0) break;
    if ((result = out.Write(std::string_view(buffer.data(), static_cast<size_t>(n)))) != kQVNoErr)
      break;
    done += n;
    // The share done in 16.16 fixed point.
    const auto fixed = static_cast<int32_t>(size > 0 ? (done * 65536) / size : 65536);
    if (progress != nullptr && progress(nullptr, 1, 0, fixed, nullptr) == kProgressCancelled) {
      result = kQVErrCancelled;
      break;
    }
  }
  if (progress != nullptr) progress(nullptr, 2, 0, 0, nullptr);
  ::close(in);
  return result == kQVNoErr ? out.Commit() : result;
}

int32_t MovieFlattenToFile(const QVFileSpec* source, int32_t, const QVFileSpec* destination,
                           int32_t, int32_t, int32_t, int32_t, int32_t) {
  return Guarded("QVMovieFlattenToFile", [&] {
    std::string from;
    std::string to;
    if (source == nullptr || destination == nullptr ||
        kv::files::PathFromSpec(*source, &from) != kQVNoErr ||
        kv::files::PathFromSpec(*destination, &to) != kQVNoErr) {
      return int32_t{kQVErrBadArgument};
    }
    if (!kv::files::Exists(from)) return int32_t{kQVErrFileNotFound};
    if (!kv::files::Exists(to) || kv::files::IsFolder(to)) return int32_t{kQVErrBadArgument};
    if (!SelfContained(from)) {
      LogUi("E QVMovieFlattenToFile: " + from + " is no movie whose media it holds itself");
      return int32_t{kQVErrBadArgument};
    }
    // A destination made empty to hold the copy's name is the copy's until it is in place: a
    // run that ends on a signal meanwhile leaves nothing under that name.
    struct stat held {};
    const int slot = ::lstat(to.c_str(), &held) == 0 && S_ISREG(held.st_mode) && held.st_size == 0
                         ? kv::files::RemoveOnSignal(to, true)
                         : -1;
    const int32_t result = CopyWithProgress(from, to);
    kv::files::KeepOnSignal(slot);
    LogMediaCall("QVMovieFlattenToFile " + from + " -> " + to + ": " + std::to_string(result));
    return result;
  });
}

int32_t MediaTask(int32_t, int32_t) {
  return Guarded("QVMediaTask", [&] { return int32_t{kQVNoErr}; });
}

}  // namespace

namespace {

// The clip's media file (a new reference), or none.
QVFileRec* MediaOf(QVDictInt* clip) {
  QVFileRec* file = nullptr;
  const QVArg path[] = {{kQVArgText, 0, "file"}};
  if (kDictionarySuite.GetValueAtPath(clip, &file, kQVTypeFileRec, path, 1) != kQVNoErr) {
    return nullptr;
  }
  return file;
}

int32_t ClipGetMediaTimecode(QVDictInt* clip, int32_t, int32_t, QVTimecodeRec* record, int32_t,
                             int32_t) {
  return Guarded("QVClipGetMediaTimecode", [&] {
    if (!IsNode(clip) || record == nullptr) return int32_t{kQVErrBadArgument};
    QVFileRec* file = MediaOf(clip);
    if (file == nullptr) return int32_t{kQVErrBadArgument};
    *record = FileRecordTimecode(file);
    QVMemoryPtrRelease(file);
    return int32_t{kQVNoErr};
  });
}

int32_t ClipGetMediaValues(QVDictInt* clip, const QVArg* args, int32_t count) {
  return Guarded("QVClipGetMediaValues", [&] {
    if (!IsNode(clip) || (args == nullptr && count > 0)) return int32_t{kQVErrBadArgument};
    QVFileRec* file = MediaOf(clip);
    QVDictInt* props = file != nullptr ? kMediaSuite.FileRecGetDict(file) : nullptr;
    int32_t first = kQVNoErr;
    for (int32_t i = 0; i + 2 < count; i += 3) {
      if (args[i].tag == kQVArgInt && args[i].number == 0) break;
      const QVArg one[] = {{kQVArgInt, 0, nullptr}, args[i], args[i + 1], args[i + 2]};
      int32_t err = props != nullptr ? kDictionarySuite.GetValues(props, one, 4) : kQVErrAbsent;
      if (err != kQVNoErr) err = kDictionarySuite.GetValues(clip, one, 4);
      if (err != kQVNoErr && first == kQVNoErr) first = err;
    }
    QVMemoryPtrRelease(props);
    QVMemoryPtrRelease(file);
    return first;
  });
}

}  // namespace

const QVBrowserSuite kBrowserSuite = {
    .structSize = sizeof(QVBrowserSuite),
    // A host block holding the populate procedure.
    .BrowserSourceCreate = BrowserSourceCreate,
    // Calls the populate procedure at once.
    .BrowserSourceAddNode = BrowserSourceAddNode,
    // A child view bound to the browser dictionary; the script ticks and renames its rows.
    .BrowserCreateListView = BrowserCreateListView,
    // Host texts (resources of file 0).
    .ViewSetTextResource = ViewSetTextResource,
    .ViewSetState = ViewSetState,
    .ViewGetBounds = ViewGetBounds,
    // Width and height of the dialog's rectangle.
    .DialogGetBounds = DialogGetBounds,
    // A copy of a movie holding its own media, with the exported progress procedure.
    .MovieFlattenToFile = MovieFlattenToFile,
    .MediaTask = MediaTask,
    // A master clip of the file's shared record.
    .ClipCreateFromFile = ClipCreateFromFile,
    // The file record's start timecode.
    .ClipGetMediaTimecode = ClipGetMediaTimecode,
    // The file's properties first, then the clip's own values.
    .ClipGetMediaValues = ClipGetMediaValues,
    // A new bin in no project ("Bin n" without a name).
    .BinCreate = BinCreate,
    // "Untitled Project n", appended to the root's "media".
    .BrowserCreateProject = BrowserCreateProject,
    // An open project of the same file answers itself.
    .BrowserOpenProject = BrowserOpenProject,
};

}  // namespace kvh
