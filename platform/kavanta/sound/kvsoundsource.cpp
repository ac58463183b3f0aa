// Sound files read for renders: opened as regular files only, read a window at a time at the
// window's own offset, and the files a render context keeps open between its chunks.
#include "platform/kavanta/sound/kvsoundsource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace kvh {
namespace {

// The bytes of a plain integer PCM sample; 0 for any other kind of sample.
int32_t PlainSampleBytes(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_AIFF) return 0;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 1;
    case SF_FORMAT_PCM_16:
      return 2;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
      return 4;
    default:
      return 0;
  }
}

// Reads size bytes at offset; the bytes read (fewer at the file's end), or -1 on an error.
int64_t ReadAt(int fd, unsigned char* out, int64_t size, int64_t offset) {
  int64_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, out + done, static_cast<std::size_t>(size - done),
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Converts n samples of `Bytes` bytes at p as the library converts them to full-scale 32-bit
// integers: the sample in the high bits, 8-bit samples unsigned in WAV.
template <int Bytes, bool Little>
void DecodeSamples(const unsigned char* p, int64_t n, int32_t* out) {
  for (int64_t k = 0; k < n; ++k, p += Bytes) {
    uint32_t v = 0;
    for (int b = 0; b < Bytes; ++b) {
      const uint32_t byte = p[Little ? Bytes - 1 - b : b];
      v |= byte << (24 - 8 * b);
    }
    out[k] = static_cast<int32_t>(v);
  }
}

// Chunks of a header walked at most to find the one that gives the sound's length.
constexpr int kMaxHeaderChunks = 64;

uint32_t Big32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint32_t Little32(const unsigned char* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// The frames the header of an AIFF or WAV file gives its sound: the common chunk's count, or the
// data chunk's size over the bytes of a frame. 0 where the header gives none (another format, a
// streamed WAV whose size was never written), so that no such file is taken for one cut short.
int64_t DeclaredFrames(int fd, int64_t file_size) {
  constexpr int64_t kHeadBytes = 12;  // the form's id, size and type
  unsigned char head[kHeadBytes];
  if (ReadAt(fd, head, kHeadBytes, 0) != kHeadBytes) return 0;
  const bool aiff = std::memcmp(head, "FORM", 4) == 0 && (std::memcmp(head + 8, "AIFF", 4) == 0 ||
                                                          std::memcmp(head + 8, "AIFC", 4) == 0);
  const bool wav = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  if (!aiff && !wav) return 0;
  int64_t frame_bytes = 0;  // WAV: the format chunk's block size
  int64_t at = kHeadBytes;
  for (int n = 0; n < kMaxHeaderChunks && at + 8 <= file_size; ++n) {
    // The chunk's id and size, and the first fields of its data.
    unsigned char chunk[24] = {};
    if (ReadAt(fd, chunk, sizeof chunk, at) < 8) return 0;
    const uint32_t size = aiff ? Big32(chunk + 4) : Little32(chunk + 4);
    if (aiff && std::memcmp(chunk, "COMM", 4) == 0) return Big32(chunk + 10);
    if (wav && std::memcmp(chunk, "fmt ", 4) == 0) frame_bytes = chunk[20] | chunk[21] << 8;
    if (wav && std::memcmp(chunk, "data", 4) == 0) {
      return frame_bytes > 0 && size != 0xFFFFFFFFu ? size / frame_bytes : 0;
    }
    at += 8 + int64_t{size} + (size & 1);
  }
  return 0;
}

// A sample the library read as a double (integer media scaled to [-1, 1), floating-point media
// as the file holds them) on the full scale of the decoded integer samples: 1.0 is 2^31, as a
// 16-bit sample s is s × 2^16. What lies beyond full scale clips; a NaN is silence.
int32_t FullScale(double sample) {
  constexpr double kFullScale = 2147483648.0;
  const double v = std::nearbyint(sample * kFullScale);
  if (std::isnan(v)) return 0;
  if (v >= kFullScale) return std::numeric_limits<int32_t>::max();
  if (v <= -kFullScale) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

void DecodeUnsignedBytes(const unsigned char* p, int64_t n, int32_t* out) {
  for (int64_t k = 0; k < n; ++k) out[k] = static_cast<int32_t>((uint32_t{p[k]} - 0x80u) << 24);
}

}  // namespace

std::unique_ptr<SoundSource> SoundSource::Open(const std::string& path) {
  if (path.empty()) return nullptr;
  // Not blocking: a FIFO named like media must not hold the render until a writer comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  std::unique_ptr<SoundSource> s(new SoundSource);
  s->fd_ = fd;
  s->path_ = path;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  // The library reads through the descriptor and leaves it open; the source closes it.
  s->file_ = sf_open_fd(fd, SFM_READ, &s->info_, SF_FALSE);
  if (s->file_ == nullptr || s->info_.channels < 1 || s->info_.samplerate < 1 ||
      s->info_.frames < 0) {
    return nullptr;
  }
  s->declared_frames_ = std::max<int64_t>(s->info_.frames, DeclaredFrames(fd, st.st_size));
  const int32_t bytes = PlainSampleBytes(s->info_.format);
  // Where the frames begin: the library stands there after seeking to the first one.
  if (bytes != 0 && sf_seek(s->file_, 0, SEEK_SET) == 0) {
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    // A file cut short holds fewer frames than its header gives: those it holds are read, and
    // silence after them.
    const int64_t frame_bytes = int64_t{s->info_.channels} * bytes;
    if (offset >= 0 && offset <= st.st_size) {
      s->info_.frames = std::min<int64_t>(s->info_.frames, (st.st_size - offset) / frame_bytes);
      s->plain_ = true;
      s->data_offset_ = offset;
      s->sample_bytes_ = bytes;
      const bool swap = sf_command(s->file_, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
      s->little_endian_ = (std::endian::native == std::endian::little) != swap;
      s->unsigned_bytes_ = (s->info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8;
    }
  }
  return s;
}

SoundSource::~SoundSource() {
  if (file_ != nullptr) sf_close(file_);
  if (fd_ >= 0) ::close(fd_);
}

bool SoundSource::Hold(int64_t lo, int64_t hi) {
  if (lo >= first_ && hi <= first_ + held_) return true;
  held_ = 0;
  const int64_t channels = info_.channels;
  const int64_t frame_bytes = channels * (plain_ ? sample_bytes_ : int64_t{4});
  const int64_t window = std::max<int64_t>(1, kWindowBytes / frame_bytes);
  const int64_t n = std::min(std::max(hi - lo, window), info_.frames - lo);
  if (plain_) {
    bytes_.resize(static_cast<std::size_t>(n * frame_bytes));
    const int64_t got =
        ReadAt(fd_, bytes_.data(), n * frame_bytes, data_offset_ + lo * frame_bytes);
    if (got < (hi - lo) * frame_bytes) return false;
    held_ = got / frame_bytes;
  } else {
    if (next_frame_ != lo) {
      if (sf_seek(file_, lo, SEEK_SET) < 0) return false;
      next_frame_ = lo;
    }
    // Read as doubles, not as the library's integers: those it makes of floating-point media
    // are scaled either to 1 (a sample of 0.5 reads as 0) or to the file's own peak (a quiet
    // file comes out at full scale), where 1.0 must be full scale as for integer media.
    doubles_.resize(static_cast<std::size_t>(n * channels));
    const sf_count_t got = sf_readf_double(file_, doubles_.data(), n);
    if (got < 0) return false;
    next_frame_ += got;
    if (got < hi - lo) return false;
    ints_.resize(static_cast<std::size_t>(got * channels));
    std::transform(doubles_.begin(), doubles_.begin() + static_cast<std::ptrdiff_t>(ints_.size()),
                   ints_.begin(), FullScale);
    held_ = got;
  }
  first_ = lo;
  return true;
}

void SoundSource::Decode(int64_t lo, int64_t hi, int32_t* out) const {
  const int64_t channels = info_.channels;
  const int64_t values = (hi - lo) * channels;
  const int64_t at = (lo - first_) * channels;
  if (!plain_) {
    std::memcpy(out, ints_.data() + at, static_cast<std::size_t>(values) * sizeof(int32_t));
    return;
  }
  const unsigned char* p = bytes_.data() + at * sample_bytes_;
  switch (sample_bytes_ * 2 + (little_endian_ ? 1 : 0)) {
    case 2:
    case 3:
      if (unsigned_bytes_) {
        DecodeUnsignedBytes(p, values, out);
      } else {
        DecodeSamples<1, false>(p, values, out);
      }
      break;
    case 4:
      DecodeSamples<2, false>(p, values, out);
      break;
    case 5:
      DecodeSamples<2, true>(p, values, out);
      break;
    case 6:
      DecodeSamples<3, false>(p, values, out);
      break;
    case 7:
      DecodeSamples<3, true>(p, values, out);
      break;
    case 8:
      DecodeSamples<4, false>(p, values, out);
      break;
    default:
      DecodeSamples<4, true>(p, values, out);
      break;
  }
}

template <typename T, typename Put>
bool SoundSource::Walk(int64_t from, int64_t count, int64_t per_frame, T* out, Put put) {
  const int64_t lo = std::min(std::max<int64_t>(from, 0), from + count);
  const int64_t hi = std::max(std::min<int64_t>(info_.frames, from + count), lo);
  // Silence before and after the media; what lies inside is all put below.
  std::fill(out, out + (lo - from) * per_frame, T{0});
  std::fill(out + (hi - from) * per_frame, out + count * per_frame, T{0});
  const int64_t held_bytes = int64_t{info_.channels} * (plain_ ? sample_bytes_ : int64_t{4});
  const int64_t window = std::max<int64_t>(1, kWindowBytes / held_bytes);
  for (int64_t at = lo; at < hi;) {
    const int64_t end = std::min(hi, at + window);
    if (!Hold(at, end)) return false;
    put(at, end, out + (at - from) * per_frame);
    at = end;
  }
  return true;
}

bool SoundSource::Read(int64_t from, int64_t count, int32_t* out) {
  return Walk(from, count, info_.channels, out,
              [this](int64_t lo, int64_t hi, int32_t* to) { Decode(lo, hi, to); });
}

int32_t SoundSource::CopyBits() const { return plain_ && !unsigned_bytes_ ? sample_bytes_ * 8 : 0; }

bool SoundSource::CopyBigEndian(int64_t from, int64_t count, unsigned char* out) {
  if (CopyBits() == 0) return false;
  const int64_t frame_bytes = int64_t{info_.channels} * sample_bytes_;
  return Walk(from, count, frame_bytes, out, [&](int64_t lo, int64_t hi, unsigned char* q) {
    const unsigned char* p = bytes_.data() + (lo - first_) * frame_bytes;
    const int64_t size = (hi - lo) * frame_bytes;
    if (!little_endian_ || sample_bytes_ == 1) {
      std::memcpy(q, p, static_cast<std::size_t>(size));
    } else if (sample_bytes_ == 2) {
      for (int64_t k = 0; k < size; k += 2) {
        q[k] = p[k + 1];
        q[k + 1] = p[k];
      }
    } else {
      for (int64_t k = 0; k < size; k += sample_bytes_) {
        std::reverse_copy(p + k, p + k + sample_bytes_, q + k);
      }
    }
  });
}

SoundSource* SourceCache::Get(const std::string& path) {
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if ((*it)->path() != path) continue;
    std::rotate(it, it + 1, open_.end());
    return open_.back().get();
  }
  std::unique_ptr<SoundSource> opened = SoundSource::Open(path);
  if (opened == nullptr) return nullptr;
  if (open_.size() >= kOpen) open_.erase(open_.begin());
  open_.push_back(std::move(opened));
  return open_.back().get();
}

}  // namespace kvh
