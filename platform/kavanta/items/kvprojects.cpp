// Bins and projects made or opened by plug-ins through the browser suite: a new bin that lies
// in no project until its maker places it, a new untitled project, and a project opened from its
// file. Projects made or opened here join the root's "media" like those the user opens.
#include <string>

#include "platform/files/kvfiles.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/items/kvitems_room.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

constexpr int32_t kProjectSubtype = 3;
constexpr int32_t kBinSubtype = 19;

Counters& Numbers() { return TheItems().numbers; }

int32_t PutNamed(QVDictInt* node, const char* key, Value v) {
  const int32_t err = PutValue(node, InternKey(key), false, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}

// A container item with its subtype, name and empty "children": a new reference or none.
QVDictInt* NewContainer(int32_t subtype, const std::string& name) {
  QVDictInt* node = NewNode(false, 0);
  QVDictInt* children = NewNode(true, 0);
  if (node == nullptr || children == nullptr) {
    QVMemoryPtrRelease(node);
    QVMemoryPtrRelease(children);
    return nullptr;
  }
  Value text = MakeStringValue(name.c_str());
  if (text.ref == nullptr || PutNamed(node, "name", text) != kQVNoErr ||
      PutNamed(node, "subtype", MakeIntValue(kQVTypeInt32, subtype)) != kQVNoErr) {
    // The children list is the node's only once it was put there.
    QVMemoryPtrRelease(children);
    QVMemoryPtrRelease(node);
    return nullptr;
  }
  if (PutNamed(node, "children", MakeNodeValue(children)) != kQVNoErr) {
    QVMemoryPtrRelease(node);
    return nullptr;
  }
  return node;
}

}  // namespace

QVDictInt* BinCreate(const char* name) {
  return Guarded("QVBinCreate", [&]() -> QVDictInt* {
    const std::string text = name != nullptr && *name != '\0'
                                 ? std::string(name)
                                 : "Bin " + std::to_string(++Numbers().bins);
    return NewContainer(kBinSubtype, text);
  });
}

int32_t BrowserCreateProject(int32_t, QVDictInt** project, int32_t, int32_t) {
  return Guarded("QVBrowserCreateProject", [&] {
    if (project == nullptr) return int32_t{kQVErrBadArgument};
    *project = nullptr;
    QVDictInt* media = NodeAt(RootNode(), "media");
    if (media == nullptr || !media->is_list) return int32_t{kQVErrGeneral};
    QVDictInt* made =
        NewContainer(kProjectSubtype, "Untitled Project " + std::to_string(Numbers().projects + 1));
    if (made == nullptr) return int32_t{kQVErrMemory};
    Value v = MakeNodeValue(static_cast<QVDictInt*>(QVMemoryPtrUse(made)));
    if (const int32_t err = PutValue(media, -1, true, v)) {
      ReleaseValue(v);
      QVMemoryPtrRelease(made);
      return err;
    }
    ++Numbers().projects;
    LogUi("browser: project \"" + ItemName(made) + "\" created");
    *project = made;
    return int32_t{kQVNoErr};
  });
}

int32_t BrowserOpenProject(const QVFileSpec* spec, QVDictInt** project) {
  return Guarded("QVBrowserOpenProject", [&] {
    if (spec == nullptr || project == nullptr) return int32_t{kQVErrBadArgument};
    *project = nullptr;
    std::string path;
    if (const int32_t err = kv::files::PathFromSpec(*spec, &path)) return err;
    if (!kv::files::Exists(path) || kv::files::IsFolder(path)) return int32_t{kQVErrFileNotFound};
    // Opening a project a second time shows the one already open.
    if (QVDictInt* open = OpenProjectFrom(path)) {
      *project = static_cast<QVDictInt*>(QVMemoryPtrUse(open));
      return int32_t{kQVNoErr};
    }
    const int32_t err = kv::host::OpenProject(path, project);
    if (err == kQVNoErr) LogUi("browser: project \"" + ItemName(*project) + "\" opened");
    return err;
  });
}

}  // namespace kvh
