// What handing an item to another application needs of the host: requests to an item (its
// owner, its placement beside another item, saving its project, telling browsers it was
// added), the media frames an item plays, the rate and display format of its timecode, the rate
// of a media file, readying a record, and the history record of an item.
//
// Conventions of the host these calls keep:
// - A clip's "in" and "out" marks are media frames, "out" exclusive; -1.0 means unset, and an
//   unset mark is the media's start or end. Media Out as answered is the last frame played
//   (inclusive), so Out + 1 is where playing stops.
// - A media's length in frames is its record's "duration" property, else the item's
//   "duration".
// - Projects are found by walking the root's "media"; the path a project was opened from is
//   where request 24 saves it.
#include <filesystem>
#include <map>

#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/items/kvitems_room.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

// The path the project was opened from or last saved to; null for a project without a file.
const std::string* ProjectPath(const QVDictInt* project) {
  const ProjectRecord* record = FindProjectRecord(project);
  return record != nullptr && record->path ? &*record->path : nullptr;
}

QVDictInt* EntryNodeAt(QVDictInt* list, int32_t index) {
  const Value* v = ListEntry(list, index);
  return (v != nullptr && v->type == kQVTypeDict) ? static_cast<QVDictInt*>(v->ref) : nullptr;
}

int32_t CountOf(QVDictInt* list) {
  return (list != nullptr && list->is_list) ? static_cast<int32_t>(list->entries.size()) : 0;
}

// Where an item stands: the "children" list holding it, its index there, and its project.
struct Place {
  QVDictInt* project = nullptr;
  QVDictInt* holder = nullptr;    // the bin or project
  QVDictInt* children = nullptr;  // the holder's "children"
  int32_t index = 0;              // 1-based
};

bool FindIn(QVDictInt* node, const QVDictInt* item, Place* place, int depth) {
  if (depth > 256) return false;
  QVDictInt* children = NodeAt(node, "children");
  for (int32_t i = 1; i <= CountOf(children); ++i) {
    QVDictInt* child = EntryNodeAt(children, i);
    if (child == item) {
      *place = {place->project, node, children, i};
      return true;
    }
    if (child != nullptr && FindIn(child, item, place, depth + 1)) return true;
  }
  return false;
}

bool FindPlace(const QVDictInt* item, Place* place) {
  QVDictInt* projects = NodeAt(RootNode(), "media");
  for (int32_t p = 1; p <= CountOf(projects); ++p) {
    QVDictInt* project = EntryNodeAt(projects, p);
    if (project == nullptr) continue;
    place->project = project;
    if (project == item) {
      place->holder = project;
      return true;
    }
    if (FindIn(project, item, place, 0)) return true;
  }
  return false;
}

int32_t PutBeside(QVDictInt* params) {
  const Value* item = ValueAt(params, "item");
  const Value* relative = ValueAt(params, "relative");
  if (item == nullptr || relative == nullptr || item->type != kQVTypeDict ||
      relative->type != kQVTypeDict) {
    return kQVErrBadArgument;
  }
  Place place;
  if (!FindPlace(static_cast<QVDictInt*>(relative->ref), &place) || place.children == nullptr) {
    return kQVErrAbsent;
  }
  TouchNode(place.children);
  Entry e;
  e.value = MakeNodeValue(static_cast<QVDictInt*>(QVMemoryPtrUse(item->ref)));
  place.children->entries.insert(place.children->entries.begin() + place.index, e);
  LogUi("browser: put \"" + ItemName(static_cast<QVDictInt*>(item->ref)) + "\" beside \"" +
        ItemName(static_cast<QVDictInt*>(relative->ref)) + "\"");
  return kQVNoErr;
}

// The bin or project holding the item; a project holds itself. Items of no open project (and
// the root's "media" itself) have no owner.
int32_t PutOwner(QVDictInt* item, QVDictInt* params) {
  Place place;
  if (!FindPlace(item, &place) || place.holder == nullptr) return kQVErrAbsent;
  return PutReturn(params, "dict",
                   MakeNodeValue(static_cast<QVDictInt*>(QVMemoryPtrUse(place.holder))));
}

int32_t SaveHoldingProject(QVDictInt* item) {
  Place place;
  if (!FindPlace(item, &place)) return kQVErrAbsent;
  const std::string* path = ProjectPath(place.project);
  if (path == nullptr) return kQVErrAbsent;
  const int32_t err = kv::host::SaveProject(place.project, *path);
  LogUi("project saved: " + *path + (err == kQVNoErr ? "" : " failed"));
  return err;
}

// "returns"/"file": the record of the project file the item's project was opened from or last
// saved to; 34 for a project that has no file.
int32_t AnswerProjectFile(QVDictInt* item, QVDictInt* params) {
  Place place;
  if (!FindPlace(item, &place)) return kQVErrAbsent;
  const std::string* path = ProjectPath(place.project);
  if (path == nullptr) return kQVErrAbsent;
  FileDescription d;
  d.path = *path;
  QVFileRec* file = nullptr;
  if (const int32_t err = FileRecordFromDescription(d, &file)) return err;
  Value v;
  const int32_t err = ValueFromAddress(kQVTypeFileRec, &file, &v);
  QVMemoryPtrRelease(file);
  return err != kQVNoErr ? err : PutReturn(params, "file", v);
}

double MediaLength(QVDictInt* item) {
  double length = 0.0;
  if (QVFileRec* file = ItemMediaFile(item)) {
    if (ReadDouble(FileRecordProps(file), "duration", &length)) return length;
  }
  ReadDouble(item, "duration", &length);
  return length;
}

int32_t ItemHistoryRecord(QVDictInt* item, int32_t) {
  return Guarded("QVClipItemHistoryRecord",
                 [&] { return IsNode(item) ? int32_t{kQVNoErr} : int32_t{kQVErrBadArgument}; });
}

}  // namespace

int32_t DictSendMessage(QVDictInt* item, int32_t message_class, int32_t request, QVDictInt* params,
                        int32_t, int32_t, int32_t) {
  return Guarded("QVDictSendMessage", [&] {
    if (message_class != 49 || !IsNode(item)) return int32_t{kQVErrBadArgument};
    switch (request) {
      case kQVItemRequestOwner:
        return IsNode(params) ? PutOwner(item, params) : int32_t{kQVErrBadArgument};
      case kQVItemRequestAdded:
        LogUi("browser: \"" + ItemName(item) + "\" added");
        return int32_t{kQVNoErr};
      case kQVItemRequestPutBeside:
        return IsNode(params) ? PutBeside(params) : int32_t{kQVErrBadArgument};
      case kQVItemRequestSaveProject:
        return SaveHoldingProject(item);
      case kQVItemRequestProjectFile:
        return IsNode(params) ? AnswerProjectFile(item, params) : int32_t{kQVErrBadArgument};
      default:
        return int32_t{kQVErrBadArgument};
    }
  });
}

int32_t GetMediaInOut(QVDictInt* item, const QVItemSpec* spec, int32_t, double* in, double* out,
                      void*, void*, double* end, int32_t) {
  return Guarded("QVClipItemGetMediaInOut", [&] {
    if (!IsNode(item) || spec == nullptr) return int32_t{kQVErrBadArgument};
    QVDictInt* at = kClipSuite.GetItemAtSpec(item, spec);
    if (at == nullptr) return int32_t{kQVErrNoItem};
    const double length = MediaLength(at);
    double first = 0.0;
    double stop = length;
    ReadDouble(at, "in", &first);
    ReadDouble(at, "out", &stop);
    QVMemoryPtrRelease(at);
    if (ItemSubtype(item) != kSubtypeSequence) {
      // A clip's own marks, where set, choose the frames of its media.
      double mark = -1.0;
      if (ReadDouble(item, "in", &mark) && mark >= 0.0) first = mark;
      mark = -1.0;
      if (ReadDouble(item, "out", &mark) && mark >= 0.0) stop = mark;
    }
    if (in != nullptr) *in = first;
    if (out != nullptr) *out = stop - 1.0;
    if (end != nullptr) *end = length;
    return int32_t{kQVNoErr};
  });
}

int32_t GetFormatForClipItem(QVDictInt* item, int32_t base, QVTimecodeFormatRec* record, int32_t) {
  return Guarded("QVTimecodeGetFormatForClipItem", [&] {
    if (!IsNode(item) || record == nullptr) return int32_t{kQVErrBadArgument};
    QVTimecodeRec r{};
    if (const int32_t err = ClipTimecode(item, nullptr, base, &r)) return err;
    record->rate = r.ntsc != 0 ? r.timeBase * 1000.0 / 1001.0 : r.timeBase;
    record->displayFormat = r.displayFormat;
    return int32_t{kQVNoErr};
  });
}

int32_t GetForClipAtSpec(QVDictInt* clip, const QVItemSpec* spec, int32_t base,
                         int32_t* display_format, int32_t* film_standard, int32_t) {
  return Guarded("QVTimecodeGetForClipAtSpec", [&] {
    if (!IsNode(clip)) return int32_t{kQVErrBadArgument};
    QVTimecodeRec r{};
    if (const int32_t err = ClipTimecode(clip, spec, base, &r)) return err;
    if (display_format != nullptr) *display_format = r.displayFormat;
    if (film_standard != nullptr) *film_standard = r.filmStandard;
    return int32_t{kQVNoErr};
  });
}

int32_t FileGetRate(QVFileRec* file, int32_t, double* rate, uint8_t* ntsc, int32_t) {
  return Guarded("QVFileGetRate", [&] {
    if (!IsFileRecord(file)) return int32_t{kQVErrBadArgument};
    // The rate of the file as it now is, after a rewrite in place too.
    if (const int32_t err = RefreshFileRecord(file)) return err;
    QVDictInt* props = FileRecordProps(file);
    int32_t base = 30;
    bool drop = false;
    ReadInt32(props, "framebase", &base);
    ReadBool(props, "ntscrate", &drop);
    if (rate != nullptr) *rate = base;
    if (ntsc != nullptr) *ntsc = drop ? 1 : 0;
    return int32_t{kQVNoErr};
  });
}

int32_t FileRecMakeReady(QVFileRec* file) {
  return Guarded("QVFileRecMakeReady", [&] {
    if (!IsFileRecord(file)) return int32_t{kQVErrBadArgument};
    const std::string path = FileRecordPath(file);
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return int32_t{kQVErrFileNotFound};
    return RefreshFileRecord(file);
  });
}

bool InOpenProject(const QVDictInt* item) {
  Place place;
  return FindPlace(item, &place);
}

bool HoldsItem(QVDictInt* holder, const QVDictInt* item) {
  Place place;
  return IsNode(holder) && FindIn(holder, item, &place, 0);
}

QVDictInt* OpenProjectFrom(const std::string& path) {
  const std::string wanted = ProjectPathKey(path);
  QVDictInt* projects = NodeAt(RootNode(), "media");
  for (int32_t p = 1; p <= CountOf(projects); ++p) {
    QVDictInt* project = EntryNodeAt(projects, p);
    const std::string* opened = ProjectPath(project);
    if (project != nullptr && opened != nullptr && *opened == wanted) return project;
  }
  return nullptr;
}

QVDictInt* ProjectOf(const QVDictInt* item) {
  Place place;
  return IsNode(item) && FindPlace(item, &place) ? place.project : nullptr;
}

std::string ProjectPathKey(const std::string& path) {
  std::error_code ec;
  return std::filesystem::absolute(path, ec).lexically_normal().string();
}

void NoteProjectPath(const QVDictInt* project, const std::string& path) {
  TheItems().projects[project].path = ProjectPathKey(path);
}

extern const QVClipItemHistorySuite kClipItemHistorySuite = {
    .structSize = sizeof(QVClipItemHistorySuite),
    // Nothing is kept beyond the undo journal: the record only checks the item.
    .ItemHistoryRecord = ItemHistoryRecord,
};

}  // namespace kvh
