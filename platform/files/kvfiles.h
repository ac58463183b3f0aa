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
bool IsFolder(const std::string& path);

// Creates the file or, unless keep_existing, empties an existing one, and
// sets its type and creator. 0; 14 when keep_existing and it exists (left as
// it is); 12 when its folder does not exist; 184 when the disk is full; 1.
int32_t CreateFile(const std::string& path, uint32_t type, uint32_t creator, bool keep_existing);
// 0, 12 when missing, 1 when it cannot be deleted (folders are not deleted).
int32_t DeleteFile(const std::string& path);
// 0, or 12 when the file does not exist.
int32_t SetTypeCreator(const std::string& path, uint32_t type, uint32_t creator);
// False when none was ever set for the file.
bool GetTypeCreator(const std::string& path, uint32_t* type, uint32_t* creator);

// The four characters of a code ("TEXT"); '?' for bytes that are not printable.
std::string CodeText(uint32_t code);

}  // namespace kv::files

#endif  // KAVANTA_PLATFORM_FILES_KVFILES_H
