// What the pulldown plug-in's fuzz targets share: the simulated host started once with the
// Tevrin bundle loaded (so that report lines and progress titles come from its strings), a
// movie file made from a description the fuzzer's bytes drive, and the file's host record.
#ifndef KAVANTA_TESTS_PULLDOWN_FUZZ_PULLDOWN_FUZZ_HOST_H
#define KAVANTA_TESTS_PULLDOWN_FUZZ_PULLDOWN_FUZZ_HOST_H

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "platform/movies/kvmovies_private.h"
#include "pulldown/tevrin_private.h"
#include "tests/support/fuzz_bytes.h"
#include "tests/support/fuzz_host.h"

namespace pulldown_fuzz {

using Bytes = fuzz_support::FuzzBytes;

// The host started, the bundle loaded and its keys interned, once per process.
inline bool StartTevrin() {
  static const bool started = [] {
    if (!fuzz_support::StartFuzzHost()) return false;
    if (!kv::host::LoadBundle(std::string(KV_BUNDLE_DIR) + "/Tevrin.bundle").failed_stage.empty())
      return false;
    kv::host::SendStartupMessages();
    gFile = kv::host::PluginFileOf("com.kavanta.tevrin");
    InternKeys();
    return gFile != nullptr;
  }();
  return started;
}

// What each input leaves in the host's logs goes, so that a long run does not grow.
inline void ForgetLogs() {
  kv::host::ClearUiLog();
  kv::core::ClearDebugLog();
}

// A new name in the scratch folder for each input: the host keeps one record per path and
// must never take one input's file for the last one's.
inline std::string NextMoviePath() {
  static std::uint64_t n = 0;
  return fuzz_support::ScratchPath("in-" + std::to_string(++n) + ".mov");
}

// Writes an "mdat" atom of `size` bytes (64-bit header, sparse) at the start of the new movie
// file open as ref (through its descriptor: until its movie is added, the file lies beside its
// name) and the given bytes inside it; false when the file cannot be written.
inline bool WriteMediaData(std::int16_t ref, std::uint64_t size,
                           const std::vector<std::pair<std::uint64_t, std::vector<char>>>& parts) {
  const int fd = ::fcntl(kv::movies::MovieFileDescriptor(ref), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  unsigned char header[16];
  kv::movies::StoreBE(header, 0, 1, 4);
  kv::movies::StoreBE(header, 4, kv::movies::FourCC("mdat"), 4);
  kv::movies::StoreBE(header, 8, size, 8);
  ok = ok && ::pwrite(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  for (const auto& [offset, bytes] : parts) {
    if (!ok || offset + bytes.size() > size) continue;
    ok = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
         static_cast<ssize_t>(bytes.size());
  }
  return ::close(fd) == 0 && ok;
}

// An image description of the codec and size, as our writer keeps one.
inline Handle ImageDescription(std::uint32_t codec, std::int16_t width, std::int16_t height) {
  Handle d = NewHandleClear(kMovImageDescriptionSize);
  if (d == nullptr) return nullptr;
  kv::movies::StoreNative<std::uint32_t>(*d, 0, kMovImageDescriptionSize);
  kv::movies::StoreNative<std::uint32_t>(*d, 4, codec);
  kv::movies::StoreNative<std::int16_t>(*d, 14, 1);
  kv::movies::StoreNative<std::uint32_t>(*d, 20, kv::movies::FourCC("tmrk"));
  kv::movies::StoreNative<std::int16_t>(*d, 32, width);
  kv::movies::StoreNative<std::int16_t>(*d, 34, height);
  kv::movies::StoreNative<std::int16_t>(*d, 82, 24);
  kv::movies::StoreNative<std::int16_t>(*d, 84, -1);
  return d;
}

// A new, empty movie file at path and the movie to write into it; false when it cannot be made.
inline bool CreateMovieAt(const std::string& path, std::int16_t* ref, Movie* movie) {
  QVFileSpec spec{};
  if (!fuzz_support::WriteBytes(path, nullptr, 0) || kv::files::SpecFromPath(path, &spec) != 0)
    return false;
  return CreateMovieFile(&spec.platform, 0, 0, 0, ref, movie) == kMovNoErr;
}

// Adds the movie to its file when everything before went well (ok), then disposes of the movie
// and closes the file; false when the movie is not in the file.
inline bool FinishMovie(Movie movie, std::int16_t ref, bool ok) {
  std::int16_t res = 0;
  ok = ok && AddMovieResource(movie, ref, &res, nullptr) == kMovNoErr;
  DisposeMovie(movie);
  CloseMovieFile(ref);
  return ok;
}

// The file's host record, opened by the host's movie reader (none when the host refuses it).
inline QVFileRec* RecordOf(const std::string& path) {
  QVFileSpec spec{};
  if (kv::files::SpecFromPath(path, &spec) != 0) return nullptr;
  QVFileRec* file = nullptr;
  if (QVFileRecFromFileSpec(&spec, "VZMRead", 0, &file) != kQVNoErr) return nullptr;
  return file;
}

// A one-file MediaFileList as the commands make it.
inline QVDictInt* ListOf(QVFileRec* file) {
  QVDictInt* list = QVDictCreateList(kQVTypeFileRec, 10, 0);
  if (list != nullptr && QVDictSetValue(list, &file, kQVTypeFileRec, -1) != kQVNoErr) {
    QVMemoryPtrRelease(list);
    return nullptr;
  }
  return list;
}

// The bytes of the file from `from` to its end (the movie atoms our writer appended).
inline std::vector<char> TailOf(const std::string& path, std::uint64_t from) {
  std::vector<char> out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[4096];
  for (off_t at = static_cast<off_t>(from);;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) break;
    out.insert(out.end(), buffer, buffer + got);
    at += got;
  }
  ::close(fd);
  return out;
}

// True when the file still opens as a movie with our reader.
inline bool OpensAsMovie(const std::string& path) {
  QVFileSpec spec{};
  if (kv::files::SpecFromPath(path, &spec) != 0) return false;
  int16_t ref = 0;
  if (OpenMovieFile(&spec.platform, &ref, kMovReadPermission) != kMovNoErr) return false;
  Movie movie = nullptr;
  const bool ok = NewMovieFromFile(&movie, ref, nullptr, nullptr, 0, nullptr) == kMovNoErr;
  DisposeMovie(movie);
  CloseMovieFile(ref);
  return ok;
}

// Rewrites the file in place (the removal's or the conform's rewrite of one file) and holds the
// rewrite to its promise: one that succeeds leaves a movie, one that fails leaves the file's
// movie atoms (everything past its media data, which ends at dataEnd) byte for byte.
inline void RewriteKeepsItsPromise(const std::string& path, QVFileRec* file, std::uint64_t dataEnd,
                                   int32_t (*rewrite)(QVFileRec*, QVFileRec**)) {
  const std::vector<char> before = TailOf(path, dataEnd);
  QVRef<QVFileRec> rewritten;
  if (rewrite(file, rewritten.out()) == kQVNoErr) {
    if (!OpensAsMovie(path)) __builtin_trap();
  } else if (TailOf(path, dataEnd) != before) {
    __builtin_trap();
  }
}

}  // namespace pulldown_fuzz

#endif  // KAVANTA_TESTS_PULLDOWN_FUZZ_PULLDOWN_FUZZ_HOST_H
