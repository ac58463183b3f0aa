// AIFF files the host writes for plug-ins (QVSoundFileCreate, QVSoundFileWrite,
// QVSoundFileFinish): 16- or 24-bit big-endian PCM through libsndfile, the sample data handed
// over in the file's own byte order. Each file is written beside its place and renamed into it
// only when finished, its header settled from the frames actually written: a render that fails,
// is cancelled or is killed midway leaves the file that was there before untouched.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/sound/kvsound.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

constexpr uint32_t kSoundFileMagic = 0x4B565346u;  // "KVSF"
constexpr uint32_t kAiffType = 0x41494646u;        // 'AIFF'

struct SoundFile {
  uint32_t magic = kSoundFileMagic;
  SNDFILE* file = nullptr;
  kv::files::Replacement out;  // dropped unless finished
  int64_t frame_bytes = 0;
  int64_t data_bytes = 0;    // written so far
  int64_t handed_bytes = 0;  // of those, handed to the disk ahead of the final sync
};

// The file is synced before it takes its place; what was written is handed to the disk every
// few megabytes on the way, so that the sync at the end waits for little more than the last of
// it while the render goes on.
constexpr int64_t kHandOnBytes = 4 << 20;

SoundFile* AsSoundFile(const void* p) {
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(SoundFile)) return nullptr;
  auto* f = static_cast<SoundFile*>(const_cast<void*>(p));
  return f->magic == kSoundFileMagic ? f : nullptr;
}

// The code of a failed write: the cause errno gives, else that the file could not be written.
int32_t WriteFailure() {
  return errno != 0 ? kv::files::CodeOfErrno(errno) : int32_t{kQVErrFileAccess};
}

// The size field of an odd-sized sound data chunk counts its pad byte as the
// library writes it; the AIFF layout counts only the data. Corrected in place
// once the library has closed the file.
int32_t SettleOddDataChunk(int fd, int64_t data_bytes) {
  if (data_bytes % 2 == 0) return kQVNoErr;
  unsigned char header[64];
  const ssize_t got = ::pread(fd, header, sizeof header, 0);
  for (ssize_t at = 12; at + 8 <= got; ++at) {
    if (std::memcmp(header + at, "SSND", 4) != 0) continue;
    const auto size = static_cast<uint32_t>(data_bytes + 8);
    const unsigned char field[4] = {
        static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
        static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
    errno = 0;
    return ::pwrite(fd, field, sizeof field, at + 4) == sizeof field ? kQVNoErr : WriteFailure();
  }
  return kQVErrFileAccess;
}

void DestroySoundFile(void* block) {
  auto* f = static_cast<SoundFile*>(block);
  if (f->file != nullptr) sf_close(f->file);
  f->magic = 0;
  f->~SoundFile();
}

int32_t Create(const QVFileSpec* spec, int32_t frames, int32_t channels, int32_t bits, double rate,
               QVSoundFile** out) {
  if (out == nullptr) return kQVErrBadArgument;
  *out = nullptr;
  if (spec == nullptr || frames < 0 || (channels != 1 && channels != 2) ||
      (bits != 16 && bits != 24) || !std::isfinite(rate) || rate < 1.0 ||
      rate > std::numeric_limits<int32_t>::max() || spec->kind == kQVFileSpecFolder) {
    return kQVErrBadArgument;
  }
  const int64_t frame_bytes = int64_t{channels} * (bits / 8);
  if (int64_t{frames} * frame_bytes > kQVSoundFileMaxDataBytes) return kQVErrTooLarge;
  std::string path;
  if (const int32_t err = kv::files::PathFromSpec(*spec, &path)) return err;
  // A folder is never replaced by a file, nor a link followed out of its place.
  if (kv::files::IsFolder(path)) return kQVErrBadArgument;
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(rate));
  info.channels = channels;
  info.format = SF_FORMAT_AIFF | (bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
  void* block = QVMemoryPtrCreate(sizeof(SoundFile), DestroySoundFile, 1, 0, -1);
  if (block == nullptr) return kQVErrMemory;
  auto* f = new (block) SoundFile{};
  f->frame_bytes = frame_bytes;
  if (const int32_t err = f->out.Begin(path)) {
    QVMemoryPtrRelease(block);
    return err;
  }
  // The replacement keeps the descriptor: the library writes through it and never closes it.
  // Opening writes the header, which a full disk or the file-size limit can refuse: the cause
  // the system gave is the answer.
  errno = 0;
  f->file = sf_open_fd(f->out.descriptor(), SFM_WRITE, &info, SF_FALSE);
  if (f->file == nullptr) {
    const int32_t err = WriteFailure();
    QVMemoryPtrRelease(block);
    return err;
  }
  *out = reinterpret_cast<QVSoundFile*>(f);
  return kQVNoErr;
}

int32_t Write(QVSoundFile* file, const void* buffer, int32_t bytes) {
  SoundFile* f = AsSoundFile(file);
  if (f == nullptr || f->file == nullptr || bytes < 0 || (bytes > 0 && buffer == nullptr) ||
      bytes % f->frame_bytes != 0) {
    return kQVErrBadArgument;
  }
  if (f->data_bytes + bytes > kQVSoundFileMaxDataBytes) return kQVErrTooLarge;
  if (bytes == 0) return kQVNoErr;
  errno = 0;
  const sf_count_t wrote = sf_write_raw(f->file, buffer, bytes);
  if (wrote > 0) f->data_bytes += wrote;
  if (wrote != bytes) return WriteFailure();
  if (f->data_bytes - f->handed_bytes >= kHandOnBytes) {
    // Only starts the writing; a failure shows at the sync that puts the file in place.
    (void)::sync_file_range(f->out.descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
    f->handed_bytes = f->data_bytes;
  }
  return kQVNoErr;
}

int32_t Finish(QVSoundFile* file) {
  SoundFile* f = AsSoundFile(file);
  if (f == nullptr || f->file == nullptr) return kQVErrBadArgument;
  // Closing has the library rewrite the header with the frames written.
  errno = 0;
  const bool closed = sf_close(f->file) == 0;
  f->file = nullptr;
  if (!closed) return WriteFailure();
  if (const int32_t err = SettleOddDataChunk(f->out.descriptor(), f->data_bytes)) return err;
  kv::files::SetTypeCreator(f->out.path(), kAiffType, kQVHostCreator);
  const int32_t err = f->out.Commit();
  if (err == kQVNoErr) NoteFilePlaced();
  return err;
}

}  // namespace

int32_t SoundFileCreate(const QVFileSpec* spec, int32_t frames, int32_t channels, int32_t,
                        int32_t bits, double rate, QVSoundFile** file) {
  return Guarded("QVSoundFileCreate",
                 [&] { return Create(spec, frames, channels, bits, rate, file); });
}

int32_t SoundFileWrite(QVSoundFile* file, const void* buffer, int32_t bytes) {
  return Guarded("QVSoundFileWrite", [&] { return Write(file, buffer, bytes); });
}

int32_t SoundFileFinish(QVSoundFile* file) {
  return Guarded("QVSoundFileFinish", [&] { return Finish(file); });
}

}  // namespace kvh
