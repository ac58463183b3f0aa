/*
 * Reads and writes files whose second fork is stored behind the data fork and followed by a
 * 24-byte trailer that gives both lengths. ReadForks and DataForkSize check that trailer with
 * TrailerDataLength, and they treat a file without a sound trailer as all data fork. DataForkSize
 * reads only the last 24 bytes, so a large file is never loaded whole. WriteForks writes both
 * forks through a Replacement, so the old file stays in place until Commit renames the new one
 * over it. WriteDataFork and WriteSecondFork read the file first, so the fork they do not replace
 * is kept.
 */
#include "platform/files/kvforks.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "host/QVTypes.h"
#include "platform/files/kvfiles.h"

namespace kv::files {
namespace {

// The trailer's first 8 bytes, compared whole, including the closing NUL.
constexpr char kMagic[8] = {'K', 'V', 'F', 'O', 'R', 'K', '2', '\0'};

// Appends value as 8 bytes, least significant first: 0x0102 becomes 02 01 00 00 00 00 00 00.
void PutLength(std::string* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t GetLength(const char* bytes) {
  uint64_t value = 0;
  // Folds from the last byte down, so the first byte ends up least significant, which undoes
  // PutLength.
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// The data fork's length when the trailer and the body after the data
// fork are sound; checked so that no sum can wrap.
bool TrailerDataLength(const char* trailer, uint64_t body, uint64_t* data) {
  const uint64_t d = GetLength(trailer + 8);
  const uint64_t second = GetLength(trailer + 16);
  // body comes from a file size, so it is at most 2^63 - 1; bounding each length by it before
  // adding keeps the sum from wrapping. For example, body 100 with lengths 60 and 40 is accepted,
  // and 60 and 41 is not.
  if (std::memcmp(trailer, kMagic, sizeof kMagic) != 0 || d > body || second > body ||
      d + second != body) {
    return false;
  }
  *data = d;
  return true;
}

// Whether the bytes, read as a whole file, would end in a sound trailer.
bool EndsInTrailer(std::string_view bytes) {
  // A file shorter than the trailer cannot end in one.
  if (bytes.size() < kForkTrailerSize) return false;
  uint64_t data = 0;
  return TrailerDataLength(bytes.data() + bytes.size() - kForkTrailerSize,
                           bytes.size() - kForkTrailerSize, &data);
}

}  // namespace

int32_t DataForkSize(const std::string& path, int64_t* size) {
  if (size == nullptr) return kQVErrBadArgument;
  if (!Exists(path)) return kQVErrFileNotFound;
  if (IsFolder(path)) return kQVErrGeneral;
  // Opened without waiting and refused unless regular: a FIFO never blocks a reader of media.
  const int fd = OpenNamedFile(path);
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "rb");
  if (f == nullptr) {
    const int failure = errno;
    if (fd >= 0) ::close(fd);
    // EINVAL (not a regular file) and EEXIST (a temporary name holding another file) become a
    // file-access error; other errors go through CodeOfErrno.
    return failure == EINVAL || failure == EEXIST ? kQVErrFileAccess : CodeOfErrno(failure);
  }
  int32_t result = kQVErrFileAccess;
  char trailer[kForkTrailerSize];
  if (::fseeko(f, 0, SEEK_END) == 0) {
    const off_t whole = ::ftello(f);
    if (whole >= 0) {
      *size = whole;
      result = kQVNoErr;
      uint64_t data = 0;
      // For a file shorter than 24 bytes this subtraction wraps, but the next condition tests the
      // length first, so the wrapped value is never used.
      const auto body = static_cast<uint64_t>(whole) - kForkTrailerSize;
      // A failed seek or short read is not an error: the answer stays the whole size.
      if (static_cast<uint64_t>(whole) >= kForkTrailerSize &&
          ::fseeko(f, whole - static_cast<off_t>(kForkTrailerSize), SEEK_SET) == 0 &&
          std::fread(trailer, 1, sizeof trailer, f) == sizeof trailer &&
          TrailerDataLength(trailer, body, &data)) {
        *size = static_cast<int64_t>(data);
      }
    }
  }
  std::fclose(f);
  return result;
}

int32_t ReadForks(const std::string& path, Forks* forks) {
  if (forks == nullptr) return kQVErrBadArgument;
  if (!Exists(path)) return kQVErrFileNotFound;
  if (IsFolder(path)) return kQVErrGeneral;
  std::string bytes;
  // No limit: the whole file is read, because both forks are needed.
  if (const int failure = ReadNamedFile(path, std::numeric_limits<std::size_t>::max(), &bytes)) {
    return failure == EINVAL || failure == EEXIST ? kQVErrFileAccess : CodeOfErrno(failure);
  }
  // Cleared first, so a file without a trailer always gives an empty second fork, whatever the
  // caller's Forks held before.
  forks->second.clear();
  if (bytes.size() >= kForkTrailerSize) {
    const char* trailer = bytes.data() + bytes.size() - kForkTrailerSize;
    const uint64_t body = bytes.size() - kForkTrailerSize;
    uint64_t data = 0;
    if (TrailerDataLength(trailer, body, &data)) {
      // For example, a 130-byte file gives body 106; with data length 100 the second fork is bytes
      // 100 to 105, and resizing to 100 then drops the second fork and the trailer.
      forks->second = bytes.substr(data, body - data);
      bytes.resize(data);
    }
  }
  forks->data = std::move(bytes);
  return kQVNoErr;
}

int32_t WriteForks(const std::string& path, const Forks& forks) {
  uint32_t type = 0;
  uint32_t creator = 0;
  // Read before the file is replaced: the new file carries only the codes set on the temporary, so
  // they are copied onto it below.
  const bool coded = GetTypeCreator(path, &type, &creator);
  Replacement replacement;
  if (const int32_t err = replacement.Begin(path)) return err;
  // The answers to Write are ignored on purpose, because the first failure stays in the
  // Replacement and Commit returns it.
  replacement.Write(forks.data);
  // A data fork that ends in bytes of a trailer's shape keeps a trailer of
  // its own, or it would read back cut short with a second fork.
  if (!forks.second.empty() || EndsInTrailer(forks.data)) {
    std::string trailer(kMagic, sizeof kMagic);
    PutLength(&trailer, forks.data.size());
    PutLength(&trailer, forks.second.size());
    replacement.Write(forks.second);
    replacement.Write(trailer);
  }
  // A file that never had codes gets none, rather than zeros.
  if (coded) SetTypeCreator(replacement.path(), type, creator);
  return replacement.Commit();
}

int32_t WriteDataFork(const std::string& path, std::string_view data) {
  Forks forks;
  // A missing file starts with both forks empty, so the fork that is not replaced is empty in the
  // new file.
  if (Exists(path)) {
    if (const int32_t err = ReadForks(path, &forks)) return err;
  }
  forks.data.assign(data);
  return WriteForks(path, forks);
}

int32_t WriteSecondFork(const std::string& path, std::string_view second) {
  Forks forks;
  if (Exists(path)) {
    if (const int32_t err = ReadForks(path, &forks)) return err;
  }
  forks.second.assign(second);
  return WriteForks(path, forks);
}

}  // namespace kv::files
