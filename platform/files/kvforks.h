// Files with a second fork. A host stream on a file record writes the
// second fork, kept in the same file behind the data fork and followed by a
// small trailer, so that copying the file's bytes copies both forks:
//
//   data fork | second fork | "KVFORK2" NUL | data length | second length
//
// the lengths as unsigned 64-bit little-endian numbers. A file whose last
// 24 bytes are not such a trailer, or whose lengths do not add up to its
// size, is all data fork. A file with an empty second fork is written
// without a trailer, a plain file again, unless its data fork itself ends
// in bytes that would read as a trailer.
#ifndef KAVANTA_PLATFORM_FILES_KVFORKS_H
#define KAVANTA_PLATFORM_FILES_KVFORKS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::files {

inline constexpr std::size_t kForkTrailerSize = 24;

struct Forks {
  std::string data;
  std::string second;
};

// Both forks of the file: 0; 12 when it does not exist; 22 when it cannot
// be read; 1 for a folder.
int32_t ReadForks(const std::string& path, Forks* forks);
// The size of the file's data fork, from its trailer alone (for files too
// large to read whole): 0; codes as ReadForks.
int32_t DataForkSize(const std::string& path, int64_t* size);
// Replaces the file's contents with both forks, keeping its type and
// creator: the file is rewritten whole beside itself and renamed over the
// old one, so a failure leaves every byte it had. Codes as CreateBeside and
// ReplaceWith answer them.
int32_t WriteForks(const std::string& path, const Forks& forks);
// Replace one fork and keep the other; a missing file is made.
int32_t WriteDataFork(const std::string& path, std::string_view data);
int32_t WriteSecondFork(const std::string& path, std::string_view second);

}  // namespace kv::files

#endif  // KAVANTA_PLATFORM_FILES_KVFORKS_H
