// The files substitute: POSIX files with a data fork, the four-character
// type and creator kept beside each file, and the mapping between host file
// specifications (volume, folder id, name) and paths.
//
// Folders get ids as they are first named, so a specification stays valid
// for the life of the process. Volume -1 is the host's root folder; paths
// outside it lie on volume -2 (the rest of the file system). The platform
// name holds at most 63 bytes (cut on a character boundary); the long
// Unicode name keeps the whole name (up to 255 UTF-16 units).
#ifndef KAVANTA_PLATFORM_FILES_KVFILES_H
#define KAVANTA_PLATFORM_FILES_KVFILES_H

#include <cstdint>
#include <string>
#include <string_view>

#include "host/QVTypes.h"

namespace kv::files {

inline constexpr int16_t kRootVolume = -1;
inline constexpr int16_t kOtherVolume = -2;
inline constexpr std::size_t kPlatformNameMax = 63;
inline constexpr std::size_t kLongNameMax = 255;

// The folder every host location lies under (absolute; "" forgets it).
void SetRoot(std::string_view root);
const std::string& Root();

// A specification of an absolute path (the file need not exist): kind 3 for
// an existing folder, else 1. 47 for a relative path, a path without a name,
// a name longer than 255 UTF-16 units or text that is not UTF-8.
int32_t SpecFromPath(std::string_view path, QVFileSpec* spec);
// The path a specification names: 0, or 47 for an unknown kind, volume or
// folder id, or a name that cannot be a file name.
int32_t PathFromSpec(const QVFileSpec& spec, std::string* path);
// The same for the system's own specification alone, whose name is its platform name (cut to
// 63 bytes): the path it names, and the specification of an absolute path.
int32_t PathFromPlatformSpec(const QVPlatformFileSpec& spec, std::string* path);
int32_t PlatformSpecFromPath(std::string_view path, QVPlatformFileSpec* spec);
// The full name: the long name, else the platform name.
std::string NameOf(const QVFileSpec& spec);
// Gives the spec another name in the same folder (kind follows the new
// name). name_only keeps just the name (the platform part empty), as
// offline media are named. 47 for a name that cannot be a file name.
int32_t SetSpecName(QVFileSpec* spec, std::string_view name, bool name_only);
// The spec of name inside folder; 12 when the folder does not exist.
int32_t MakeSpec(const QVFileSpec& folder, std::string_view name, QVFileSpec* out);
// A spec of a new, unique, not existing file in <root>/tmp.
int32_t TemporarySpec(std::string_view hint, QVFileSpec* out);

bool Exists(const std::string& path);

// Opens an existing regular file (flags O_RDONLY or O_RDWR, never creating or emptying it)
// without waiting on it: a FIFO, a device, a socket or a folder is refused with EINVAL; -1 and
// errno when it cannot be opened. The platform's one opener of files that come from outside
// (kv::bundles::inputs::OpenRegularFile), for code that reaches the files substitute only.
int OpenRegularFile(const std::string& path, int flags);
// Opens a file of this substitute's by its name, for reading: a temporary handed out by name
// (CreateBeside) only while its name holds the very file made there, never through a link (-1,
// errno EEXIST, when another file stands there); any other file through OpenRegularFile.
int OpenNamedFile(const std::string& path);
// The bytes of the file OpenNamedFile opens, as many as it held when it was opened and at most
// `limit`: a file that grows while it is read, or never ends, is not read on. 0, or an errno.
int ReadNamedFile(const std::string& path, std::size_t limit, std::string* bytes);
bool IsFolder(const std::string& path);

// Creates the file or, unless keep_existing, empties an existing one, and
// sets its type and creator. 0; 14 when keep_existing and it exists (left as
// it is); 12 when its folder does not exist; 22 when it cannot be written;
// 184 when the disk is full; 1. A writer that replaces a file uses
// CreateBeside and ReplaceWith (below) instead.
int32_t CreateFile(const std::string& path, uint32_t type, uint32_t creator, bool keep_existing);
// 0, 12 when missing, 1 when it cannot be deleted (folders are not deleted).
int32_t DeleteFile(const std::string& path);
// 0, or 12 when the file does not exist.
int32_t SetTypeCreator(const std::string& path, uint32_t type, uint32_t creator);
// False when none was ever set for the file.
bool GetTypeCreator(const std::string& path, uint32_t* type, uint32_t* creator);

// The locked flag, kept beside the type and creator: a locked file is refused to every opening
// for writing (tests run as root, whom file modes refuse nothing). 0, or 12 when the file does
// not exist.
int32_t SetLocked(const std::string& path, bool locked);
bool IsLocked(const std::string& path);

// The four characters of a code ("TEXT"); '?' for bytes that are not printable.
std::string CodeText(uint32_t code);

// Replacing a file without ever losing it. A writer makes its output beside
// the target under a temporary name that no other file had (created
// exclusively), writes it whole, and only then has it flushed and renamed
// over the target; a writer that fails or is cancelled removes the
// temporary file, and the target keeps every byte it had. The rename is the
// one step that changes the target, so a reader sees the old file or the
// new one, never a part of either.
//
// Every step after the writing acts on the file through its descriptor and
// renames it relative to its folder, and only while its name still holds
// the file made there: in a folder other accounts may write, a link put at
// the temporary name is never followed, written through or renamed into
// the target's place.
//
// Answers are host codes: 12 the folder does not exist, 22 the folder or
// the file cannot be written (no permission, a read-only volume), 184 the
// disk is full, 185 the file passed the size this process may write
// (RLIMIT_FSIZE), 2 out of memory, 1 anything else (also a temporary name
// another account took over).
int32_t CodeOfErrno(int error);

// Creates an empty file in target's folder under a new hidden name no
// longer than target's own name (at least 8 bytes), so that any path that
// can name the target can name it too. 0 and its path; 1 when target is a
// folder (a file never replaces one).
int32_t CreateBeside(const std::string& target, std::string* temporary);
// A temporary made beside a target is handed out by name: every later step that takes it by
// that name (CreateFile, SetTypeCreator, the forks' reads, ReplaceWith, DeleteFile) opens it
// never through a link and only while the name holds the file made there, else refuses (1); a
// replacement put in place over it (a writer that replaces the temporary in turn) becomes the
// file the name must hold. A writer with a library of its own that makes the file anew under
// its name, exclusively, has it taken up again with RenewTemporary (1 unless the name holds a
// regular file of this user's under no other name).
int32_t RenewTemporary(const std::string& temporary);
// Flushes temporary to disk and renames it over target (which need not
// exist). The new file takes target's permissions, or those of a new file;
// its type and creator are those set on the temporary file. On failure the
// temporary file is removed (unless another account's file stands at its
// name by then) and target is left as it was.
int32_t ReplaceWith(const std::string& temporary, const std::string& target);

// A run that ends on SIGINT, SIGTERM or SIGHUP leaves no file half made: every temporary being
// written (above) is removed, and so is each file held by RemoveOnSignal (one that
// `only_if_empty` only while it is still empty: a name reserved for a copy that never came).
// The host sets this up once at its start; the signal then ends the run as it would have.
void RemoveHeldFilesOnSignals();
// A slot to pass to KeepOnSignal once the file is complete; -1 when none is left.
int RemoveOnSignal(const std::string& path, bool only_if_empty);
void KeepOnSignal(int slot);

// Tests only: called with the temporary's path once it is complete, just
// before it is put in place (nullptr: none).
void SetBeforeReplacingHook(void (*hook)(const std::string& temporary));

// A whole replacement written by this process: Begin, Write any number of
// times, Commit. Dropped without a commit, it removes its temporary file.
class Replacement {
 public:
  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();

  int32_t Begin(const std::string& target);
  // The first failure stays: later writes do nothing and Commit answers it.
  int32_t Write(std::string_view bytes);
  int32_t Commit();
  // Removes the temporary file (also what the destructor does).
  void Abandon();
  const std::string& path() const { return temporary_; }
  // The temporary file, open for reading and writing between Begin and
  // Commit, for a writer with a library of its own (that must not close it).
  int descriptor() const { return fd_; }

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  int32_t failure_ = 0;
};

// Writes text as the whole new contents of path (its folder is made when
// missing) through a Replacement.
int32_t WriteReplacing(const std::string& path, std::string_view text);

// The per-user temporary folder, <root>/tmp/<user id>: only its owner may
// list or enter it (mode 0700), so names made in it cannot be foreseen or
// taken by another user. "" when no root is set.
std::string UserTemporaryFolder();
// Makes the folder (and <root>/tmp) when missing: 0; 1 when a link, a file,
// or a folder owned by another user stands there, or its mode cannot be made
// 0700 (then nothing may be put into it); on a failure *failed (when given) names the folder
// that could not be made or trusted and *reason says why, in the system's words where it has
// them.
int32_t MakeUserTemporaryFolder(std::string* failed = nullptr, std::string* reason = nullptr);
// The per-user folder of the host's turn files, <root>/turns/<user id>, kept apart from the
// temporary folder (whose files are the plug-ins'), and made and trusted as that folder is.
std::string UserTurnsFolder();
int32_t MakeUserTurnsFolder(std::string* failed = nullptr, std::string* reason = nullptr);
// Creates path as a new file (never through an existing name or a link),
// readable and writable by its owner only (0600), and writes bytes into it.
// 0; 14 when the name exists; 12 when the folder does not; 184 disk full; 22
// or 1 for other failures. A file that could not be written whole is removed.
int32_t WriteNewPrivateFile(const std::string& path, std::string_view bytes);

}  // namespace kv::files

#endif  // KAVANTA_PLATFORM_FILES_KVFILES_H
