// File specifications, creating and deleting files, folders of the host's
// domains (the stream suite), and the save and open dialogs, which the
// scripted user answers with a path or a cancel.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <map>

#include "host/QVFiles.h"
#include "host/QVLists.h"
#include "platform/devices/kvdevices.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/sound/kvsound.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/user/kvuser.h"
#include "platform/kavanta/user/kvuser_room.h"
#include "platform/panels/corvan.h"

namespace kvh {
namespace {

int32_t PathOf(const QVFileSpec* spec, std::string* path) {
  if (spec == nullptr) return kQVErrBadArgument;
  return kv::files::PathFromSpec(*spec, path);
}

int32_t FileSpecExists(const QVFileSpec* spec) {
  return Guarded("QVFileSpecExists", [&] {
    std::string path;
    return int32_t{PathOf(spec, &path) == kQVNoErr && kv::files::Exists(path)};
  });
}

int32_t FileSpecMake(const QVFileSpec* folder, const char* name, QVFileSpec* out) {
  return Guarded("QVFileSpecMake", [&] {
    if (folder == nullptr || name == nullptr || out == nullptr) return int32_t{kQVErrBadArgument};
    return kv::files::MakeSpec(*folder, name, out);
  });
}

int32_t FileSpecGetName(const QVFileSpec* spec, int32_t, char** name) {
  return Guarded("QVFileSpecGetName", [&] {
    if (spec == nullptr || name == nullptr) return int32_t{kQVErrBadArgument};
    *name = NewHostString(kv::files::NameOf(*spec));
    return *name == nullptr ? int32_t{kQVErrMemory} : int32_t{kQVNoErr};
  });
}

int32_t FileSpecSetName(QVFileSpec* spec, const char* name, int32_t name_only) {
  return Guarded("QVFileSpecSetName", [&] {
    if (spec == nullptr || name == nullptr) return int32_t{kQVErrBadArgument};
    return kv::files::SetSpecName(spec, name, name_only != 0);
  });
}

int32_t FileSpecGetDisplayName(const QVFileSpec* spec, char** path) {
  return Guarded("QVFileSpecGetDisplayName", [&] {
    if (path == nullptr) return int32_t{kQVErrBadArgument};
    *path = nullptr;
    std::string p;
    if (const int32_t err = PathOf(spec, &p)) return err;
    *path = NewHostString(p);
    return *path == nullptr ? int32_t{kQVErrMemory} : int32_t{kQVNoErr};
  });
}

int32_t FileSpecConvert(const QVFileSpec* spec, QVFileSpec* temporary) {
  return Guarded("QVFileSpecConvert", [&] {
    if (spec == nullptr || temporary == nullptr) return int32_t{kQVErrBadArgument};
    return kv::files::TemporarySpec(kv::files::NameOf(*spec), temporary);
  });
}

int32_t FileSpecSetTypeCreator(const QVFileSpec* spec, uint32_t type, uint32_t creator) {
  return Guarded("QVFileSpecSetTypeCreator", [&] {
    std::string path;
    if (const int32_t err = PathOf(spec, &path)) return err;
    return kv::files::SetTypeCreator(path, type, creator);
  });
}

int32_t CreateFileEntry(const QVFileSpec* spec, int32_t) {
  return Guarded("QVCreateFile", [&] {
    std::string path;
    if (const int32_t err = PathOf(spec, &path)) return err;
    const uint32_t type = spec->value != 0 ? spec->value : kQVUnknownType;
    return kv::files::CreateFile(path, type, kQVHostCreator, false);
  });
}

int32_t CreateFileOtherCreator(const QVFileSpec* spec, uint32_t creator, int32_t) {
  return Guarded("QVCreateFileOtherCreator", [&] {
    std::string path;
    if (const int32_t err = PathOf(spec, &path)) return err;
    const uint32_t type = spec->value != 0 ? spec->value : kQVUnknownType;
    return kv::files::CreateFile(path, type, creator, true);
  });
}

int32_t DeleteFileEntry(const QVFileSpec* spec, int32_t) {
  return Guarded("QVDeleteFile", [&] {
    std::string path;
    if (const int32_t err = PathOf(spec, &path)) return err;
    return kv::files::DeleteFile(path);
  });
}

int32_t FileSpecCreateReplacement(const QVFileSpec* target, QVFileSpec* temporary) {
  return Guarded("QVFileSpecCreateReplacement", [&] {
    if (temporary == nullptr) return int32_t{kQVErrBadArgument};
    std::string path;
    if (const int32_t err = PathOf(target, &path)) return err;
    std::string made;
    if (const int32_t err = kv::files::CreateBeside(path, &made)) return err;
    QVFileSpec out{};
    if (const int32_t err = kv::files::SpecFromPath(made, &out)) {
      kv::files::DeleteFile(made);
      return err;
    }
    out.value = target->value;
    *temporary = out;
    return int32_t{kQVNoErr};
  });
}

int32_t FileSpecCommitReplacement(const QVFileSpec* temporary, const QVFileSpec* target) {
  return Guarded("QVFileSpecCommitReplacement", [&] {
    std::string from;
    std::string to;
    if (const int32_t err = PathOf(temporary, &from)) return err;
    if (const int32_t err = PathOf(target, &to)) return err;
    const int32_t err = kv::files::ReplaceWith(from, to);
    if (err == kQVNoErr) NoteFilePlaced();
    return err;
  });
}

struct DomainRow {
  int32_t domain;
  const char* folder;
};
constexpr std::size_t kDomainCount = 3;
// The folder domains under the root.
constexpr std::array<DomainRow, kDomainCount> kDomains = {{
    {1, "domains/user"},    // the user's domain
    {2, "domains/local"},   // the machine's domain
    {3, "domains/system"},  // the system's domain
}};

int32_t FolderFindInDomain(int32_t domain, const char* name, QVFileSpec* spec) {
  return Guarded("QVFolderFindInDomain", [&] {
    if (name == nullptr || *name == '\0' || spec == nullptr) return int32_t{kQVErrBadArgument};
    for (const DomainRow& row : kDomains) {
      if (row.domain != domain) continue;
      const std::string path = kv::host::PathUnderRoot(row.folder) + "/" + name;
      if (!kv::files::IsFolder(path)) return int32_t{kQVErrFileNotFound};
      return kv::files::SpecFromPath(path, spec);
    }
    return int32_t{kQVErrBadArgument};
  });
}

// ---------------------------------------------------------------------------
// File dialogs.

std::string ResolveAnswer(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  return kv::host::OutputFolder() + "/" + path;
}

std::string DefaultSaveName(const char* name) {
  std::string n = name == nullptr ? std::string() : std::string(name);
  for (char& c : n) {
    if (c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '-';
  }
  if (!n.empty() && n.front() == '.') n.front() = '_';
  return n.empty() ? std::string("untitled") : n;
}

int32_t FileDialogSave(QVFileSpec* spec, int32_t, const char* default_name, const char* prompt,
                       QVDictInt* file_types, int32_t* options, int32_t, int32_t) {
  return Guarded("QVFileDialogSave", [&] {
    if (spec == nullptr) return int32_t{0};
    const std::string shown =
        std::string("save dialog") +
        (prompt != nullptr && *prompt != '\0' ? " \"" + std::string(prompt) + "\"" : "") +
        " default \"" + (default_name == nullptr ? "" : default_name) + "\"";
    if (ScriptFailed()) {
      LogUi(shown + " -> Cancel (the user script stopped)");
      return int32_t{0};
    }
    const FileDialogAnswer a = NextFileDialogAnswer(true);
    ClickSaveOptions(file_types, a.options_clicks);
    if (a.cancel) {
      LogUi(shown + " -> Cancel");
      return int32_t{0};
    }
    const std::string path = a.scripted
                                 ? ResolveAnswer(a.path)
                                 : kv::host::OutputFolder() + "/" + DefaultSaveName(default_name);
    QVFileSpec chosen{};
    if (RefusedSaveAnswer(shown, a.path, path, &chosen)) return int32_t{0};
    if (kv::files::IsFolder(path)) {
      ScriptActionFailed(shown, nlohmann::json(a.path).dump(), path + " is a folder; cancelled");
      return int32_t{0};
    }
    std::string line = shown + " -> " + path;
    if (kv::files::Exists(path) && options != nullptr && (*options & 1) != 0) {
      line += " (replacing the existing file)";
    }
    LogUi(line);
    *spec = chosen;
    return int32_t{1};
  });
}

int32_t FileDialogOpen(QVFileSpec* spec, QVDictInt*, int32_t, int32_t, int32_t) {
  return Guarded("QVFileDialogOpen", [&] {
    if (spec == nullptr) return int32_t{0};
    if (ScriptFailed()) {
      LogUi("open dialog -> Cancel (the user script stopped)");
      return int32_t{0};
    }
    const FileDialogAnswer a = NextFileDialogAnswer(false);
    if (a.cancel || !a.scripted) {
      LogUi(std::string("open dialog -> Cancel") + (a.scripted ? "" : " (no file scripted)"));
      return int32_t{0};
    }
    const std::string path = ResolveAnswer(a.path);
    QVFileSpec chosen{};
    if (!kv::files::Exists(path) || kv::files::SpecFromPath(path, &chosen) != kQVNoErr) {
      ScriptActionFailed("open dialog", nlohmann::json(a.path).dump(),
                         path + " does not exist; cancelled");
      return int32_t{0};
    }
    LogUi("open dialog -> " + path);
    *spec = chosen;
    return int32_t{1};
  });
}

OpenForks& Forks() { return TheUser().forks; }

int32_t VolumeListGet(QVListRecord** volumes, int32_t) {
  return Guarded("QVVolumeListGet", [&] {
    if (volumes == nullptr) return int32_t{kQVErrBadArgument};
    *volumes = nullptr;
    QVListRecord* list =
        kListSuite.ListCreate(sizeof(QVFileSpec), 0, nullptr, 0, nullptr, nullptr, 0);
    if (list == nullptr) return int32_t{kQVErrMemory};
    std::vector<std::string> names;
    std::error_code ec;
    const std::string root = kv::devices::VolumesRoot();
    for (std::filesystem::directory_iterator d(root, ec), end; !ec && d != end; d.increment(ec)) {
      if (d->is_directory(ec)) names.push_back(d->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      QVFileSpec spec{};
      if (kv::files::SpecFromPath(root + "/" + name, &spec) != kQVNoErr) continue;
      if (const int32_t err = kListSuite.ListAppend(list, &spec)) {
        QVMemoryPtrRelease(list);
        return err;
      }
    }
    *volumes = list;
    return int32_t{kQVNoErr};
  });
}

int32_t FileSpecOpenFork(const QVFileSpec* spec, int32_t* reference, int32_t permission) {
  return Guarded("QVFileSpecOpenFork", [&] {
    if (reference == nullptr || (permission != 1 && permission != 2)) {
      return int32_t{kQVErrBadArgument};
    }
    *reference = 0;
    std::string path;
    if (const int32_t err = PathOf(spec, &path)) return err;
    if (!kv::files::Exists(path)) return int32_t{kQVErrFileNotFound};
    if (kv::files::IsFolder(path)) return int32_t{kQVErrBadArgument};
    // A fork is a regular file's: a FIFO or a device at the name is refused at once, never
    // waited on (a FIFO with no writer would hold the host for good).
    const int fd = kv::files::OpenRegularFile(path, permission == 1 ? O_RDONLY : O_RDWR);
    if (fd < 0) return errno == EINVAL ? int32_t{kQVErrBadArgument} : kv::files::CodeOfErrno(errno);
    OpenForks& forks = Forks();
    *reference = forks.next++;
    forks.descriptors.emplace(*reference, fd);
    return int32_t{kQVNoErr};
  });
}

int32_t FileForkClose(int32_t reference) {
  return Guarded("QVFileForkClose", [&] {
    OpenForks& forks = Forks();
    const auto it = forks.descriptors.find(reference);
    if (it == forks.descriptors.end()) return int32_t{kQVErrBadArgument};
    ::close(it->second);
    forks.descriptors.erase(it);
    return int32_t{kQVNoErr};
  });
}

}  // namespace

bool RefusedSaveAnswer(const std::string& shown, const std::string& answer, const std::string& path,
                       QVFileSpec* chosen) {
  if (kv::files::SpecFromPath(path, chosen) == kQVNoErr &&
      kv::files::IsFolder(std::filesystem::path(path).parent_path().string())) {
    return false;
  }
  ScriptActionFailed(shown, nlohmann::json(answer).dump(),
                     "cannot save as " + path + "; cancelled");
  return true;
}

void CloseDataForks() {
  OpenForks& forks = Forks();
  for (const auto& [reference, fd] : forks.descriptors) ::close(fd);
  forks.descriptors.clear();
}

namespace {

int32_t FileSpecFromCatalogInfo(const CorvanFileRef* ref, const CorvanCatalogInfo* info,
                                QVFileSpec* spec) {
  return Guarded("QVFileSpecFromCatalogInfo", [&] {
    if (ref == nullptr || info == nullptr || spec == nullptr) return int32_t{kQVErrBadArgument};
    // A reference outlives its item: the spec of a place that has gone is refused.
    if (!kv::files::Exists(ref->path)) return int32_t{kQVErrFileNotFound};
    QVFileSpec made{};
    if (const int32_t err = kv::files::SpecFromPath(ref->path, &made)) return err;
    made.kind =
        (info->nodeFlags & kCorvanNodeIsDirectory) != 0 ? kQVFileSpecFolder : kQVFileSpecFile;
    *spec = made;
    return int32_t{kQVNoErr};
  });
}

}  // namespace

const QVStreamSuite kStreamSuite = {
    .structSize = sizeof(QVStreamSuite),
    // Never true for offline media.
    .FileSpecExists = FileSpecExists,
    // 12 when the folder does not exist.
    .FileSpecMake = FileSpecMake,
    // A new host string; form 1 hides the extension.
    .FileSpecGetName = FileSpecGetName,
    // Renames the specification, not the file.
    .FileSpecSetName = FileSpecSetName,
    // The full path as a new host string.
    .FileSpecGetDisplayName = FileSpecGetDisplayName,
    // A unique new name in the host's temporary folder.
    .FileSpecConvert = FileSpecConvert,
    // 12 when the file does not exist.
    .FileSpecSetTypeCreator = FileSpecSetTypeCreator,
    // Creates or empties; 184 when the disk is full.
    .CreateFile = CreateFileEntry,
    // Leaves an existing file as it is and answers 14.
    .CreateFileOtherCreator = CreateFileOtherCreator,
    // The file and its type and creator; 12 when absent, 1 for a folder.
    .DeleteFile = DeleteFileEntry,
    // User (1), local (2) or system (3) folders under the root.
    .FolderFindInDomain = FolderFindInDomain,
    // 12 when the file does not exist.
    .FileSpecFlush = FileSpecFlush,
    // The platform part of the specification.
    .FileSpecGetFSSpec = FileSpecGetFSSpec,
    // A setting for tests; a failure can be injected.
    .FileSpecGetMaxFileSize = FileSpecGetMaxFileSize,
    // An empty file beside the target under a new hidden name; 12 when the
    // folder does not exist, 22 when it cannot be written, 184 when full.
    .FileSpecCreateReplacement = FileSpecCreateReplacement,
    // Flushes the replacement and renames it over the target.
    .FileSpecCommitReplacement = FileSpecCommitReplacement,
    // On a file record's data fork.
    .StreamOpenFile = StreamOpenFile,
    // On a file record's second fork, through the handler.
    .StreamCreateWithHandler = StreamCreateWithHandler,
    // At the stream's position in its fork.
    .StreamDefaultHandler = StreamDefaultHandler,
    // Through the stream's handler.
    .StreamWrite = StreamWrite,
    .StreamRead = StreamRead,
    .StreamSetPosition = StreamSetPosition,
    // Kept for the handler.
    .StreamSetFlag = StreamSetFlag,
    .StreamGetFlag = StreamGetFlag,
    // The project format's JSON with a final LF.
    .DictWriteToStream = DictWriteToStream,
    .DictReadFromStream = DictReadFromStream,
    // The folders of <root>/Volumes in name order.
    .VolumeListGet = VolumeListGet,
    // Kept open until closed; 12 when the file does not exist.
    .FileSpecOpenFork = FileSpecOpenFork,
    // 47 for a reference that is not open.
    .FileForkClose = FileForkClose,
    // The spec a platform file reference names, its kind from the node flags.
    .FileSpecFromCatalogInfo = FileSpecFromCatalogInfo,
    // Kind and long name of an existing file or folder.
    .FileSpecComplete = FileSpecComplete,
    // The id that names a folder's files.
    .FolderSpecGetDirID = FolderSpecGetDirID,
};

const QVFileDialogsSuite kFileDialogsSuite = {
    .structSize = sizeof(QVFileDialogsSuite),
    // Answered by the scripted user; by default the default name in the output folder.
    .Save = FileDialogSave,
    // Answered by the scripted user; 0 when cancelled.
    .Open = FileDialogOpen,
};

}  // namespace kvh
