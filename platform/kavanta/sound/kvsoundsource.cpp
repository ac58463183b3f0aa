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

#include "platform/kavanta/items/kvitems.h"
#include "platform/movies/kvmovies.h"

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

// The channels a movie's sound may have, as many as a sound file's reader takes.
constexpr uint32_t kMostMovieChannels = 64;
// Sample references asked of a movie at a time while its sound's chunks are listed.
constexpr int32_t kReferencesAtATime = 256;
constexpr uint32_t kFlagFloat = 1;
constexpr uint32_t kFlagBigEndian = 2;
constexpr uint32_t kFlagSigned = 4;
constexpr uint32_t kLinearPCM = 0x6C70636Du;  // 'lpcm'

uint16_t Big16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Whether a description's extension atoms say its samples are little-endian: an 'enda' atom of
// 1 inside its 'wave' atom, as 24- and 32-bit sound of classic codes are written in that order.
// The atoms are walked within the description's bytes only.
bool SaysLittleEndian(Handle desc) {
  const int64_t size = GetHandleSize(desc);
  if (size < kMovSoundDescriptionV0Size) return false;
  const auto* d = reinterpret_cast<const unsigned char*>(*desc);
  int16_t version = 0;
  std::memcpy(&version, d + 16, sizeof version);
  const int64_t fixed = version == 1   ? int64_t{kMovSoundDescriptionV1Size}
                        : version == 2 ? int64_t{kMovSoundDescriptionV2Size}
                                       : int64_t{kMovSoundDescriptionV0Size};
  const auto find = [&](int64_t from, int64_t end, const char* type, int64_t* body_end) {
    for (int64_t at = from; at + 8 <= end;) {
      const int64_t length = Big32(d + at);
      if (length < 8 || at + length > end) return int64_t{-1};
      if (std::memcmp(d + at + 4, type, 4) == 0) {
        *body_end = at + length;
        return at + 8;
      }
      at += length;
    }
    return int64_t{-1};
  };
  int64_t wave_end = 0;
  const int64_t wave = find(fixed, size, "wave", &wave_end);
  if (wave < 0) return false;
  int64_t enda_end = 0;
  const int64_t enda = find(wave, wave_end, "enda", &enda_end);
  return enda >= 0 && enda + 2 <= enda_end && Big16(d + enda) == 1;
}

// The stream of the media's first sound description when it is integer linear PCM of whole
// bytes a sample, one frame a packet; false for anything else (compressed or floating-point
// sound, a damaged description).
bool LinearPCMOf(Media media, VZAudioStreamDescription* stream) {
  Handle desc = NewHandle(0);
  if (desc == nullptr) return false;
  GetMediaSampleDescription(media, 1, desc);
  SoundDescriptionHandle v2 = nullptr;
  const bool read = GetMoviesError() == kMovNoErr &&
                    VZSoundDescriptionConvert(kVZSoundDescriptionAnyVersion, desc,
                                              kVZSoundDescriptionVersion2, &v2) == kMovNoErr &&
                    v2 != nullptr && GetHandleSize(v2) >= kMovSoundDescriptionV2Size;
  const bool little = read && SaysLittleEndian(desc);
  DisposeHandle(desc);
  if (!read) {
    if (v2 != nullptr) DisposeHandle(v2);
    return false;
  }
  // The fields of a version-2 description, in the processor's order.
  const auto field = [&](std::size_t at, auto v) {
    std::memcpy(&v, *v2 + at, sizeof v);
    return v;
  };
  *stream = VZAudioStreamDescription{};
  stream->formatID = field(4, uint32_t{});
  stream->sampleRate = field(40, double{});
  stream->channelsPerFrame = field(48, uint32_t{});
  stream->bitsPerChannel = field(56, uint32_t{});
  stream->formatFlags = field(60, uint32_t{});
  stream->framesPerPacket = field(68, uint32_t{});
  DisposeHandle(v2);
  if (little) stream->formatFlags &= ~kFlagBigEndian;
  const uint32_t bits = stream->bitsPerChannel;
  return stream->formatID == kLinearPCM && (stream->formatFlags & kFlagFloat) == 0 &&
         (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
         (bits == 8 || (stream->formatFlags & kFlagSigned) != 0) && stream->channelsPerFrame >= 1 &&
         stream->channelsPerFrame <= kMostMovieChannels && stream->framesPerPacket <= 1 &&
         std::isfinite(stream->sampleRate) && stream->sampleRate >= 1.0 &&
         stream->sampleRate <= std::numeric_limits<int32_t>::max();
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
  // The library reads through a descriptor of its own on the same open file, which it closes,
  // also when it cannot read the file: the source's own stays open for a movie's sound.
  const int library_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (library_fd < 0) return nullptr;
  s->file_ = sf_open_fd(library_fd, SFM_READ, &s->info_, SF_TRUE);
  if (s->file_ == nullptr) {
    s->info_ = SF_INFO{};
    if (!s->OpenMovie(st.st_size)) return nullptr;
    return s;
  }
  if (s->info_.channels < 1 || s->info_.samplerate < 1 || s->info_.frames < 0) {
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

bool SoundSource::OpenMovie(int64_t file_size) {
  OpenedMovie m;
  if (!OpenMovieAt(path_, &m)) return false;
  Media media =
      GetTrackMedia(GetMovieIndTrackType(m.movie, 1, kMovSoundMediaType, kMovTrackMediaType));
  VZAudioStreamDescription stream{};
  if (media == nullptr || !LinearPCMOf(media, &stream)) return false;
  const int32_t bytes = static_cast<int32_t>(stream.bitsPerChannel / 8);
  const int64_t frame_bytes = int64_t{stream.channelsPerFrame} * bytes;
  // The sample table lists the sound's runs in media order; a run the file does not hold in
  // full (a copy that stopped) ends the sound where the file ends, and the header's count of
  // frames is what the table gives. The table was bounded when the movie was read, so the list
  // is too; the sound itself is read a window at a time.
  std::vector<SampleReference64Record> refs(kReferencesAtATime);
  int64_t held = 0;
  int64_t declared = 0;
  TimeValue time = 0;
  for (bool more = true; more;) {
    TimeValue at = 0;
    int32_t index = 0;
    int32_t got = 0;
    const OSErr err = GetMediaSampleReferences64(media, time, &at, nullptr, &index,
                                                 kReferencesAtATime, &got, refs.data());
    if (err == kMovInvalidTime || (err == kMovNoErr && got <= 0)) break;
    if (err != kMovNoErr) return false;
    // Sound under another description is not this stream's: the sound ends before it.
    if (index != 1) break;
    int64_t span = 0;
    for (int32_t k = 0; k < got; ++k) {
      // The record's fields by value: the records are packed.
      const SampleReference64Record& r = refs[static_cast<std::size_t>(k)];
      const int64_t offset = r.dataOffset;
      const int64_t frames = int64_t{r.dataSize} / frame_bytes;
      const TimeValue each = r.durationPerSample;
      span += int64_t{r.numberOfSamples} * std::max<TimeValue>(each, 0);
      declared += frames;
      if (!more) continue;
      const int64_t in_file =
          offset >= 0 && offset <= file_size ? (file_size - offset) / frame_bytes : 0;
      const int64_t n = std::min(frames, in_file);
      if (n < frames) more = false;
      if (n <= 0) continue;
      if (!chunks_.empty() &&
          chunks_.back().offset + chunks_.back().frames * frame_bytes == offset) {
        chunks_.back().frames += n;
      } else {
        chunks_.push_back(Chunk{.first = held, .frames = n, .offset = offset});
      }
      held += n;
    }
    if (span <= 0 || int64_t{at} + span > std::numeric_limits<TimeValue>::max()) break;
    time = static_cast<TimeValue>(at + span);
  }
  if (held <= 0) return false;
  info_.channels = static_cast<int>(stream.channelsPerFrame);
  info_.samplerate = static_cast<int>(std::lround(stream.sampleRate));
  info_.frames = held;
  declared_frames_ = declared;
  plain_ = true;
  sample_bytes_ = bytes;
  little_endian_ = (stream.formatFlags & kFlagBigEndian) == 0;
  unsigned_bytes_ = bytes == 1 && (stream.formatFlags & kFlagSigned) == 0;
  return true;
}

int64_t SoundSource::ReadPlain(int64_t lo, int64_t n, unsigned char* out) const {
  const int64_t frame_bytes = int64_t{info_.channels} * sample_bytes_;
  if (chunks_.empty()) {
    const int64_t got = ReadAt(fd_, out, n * frame_bytes, data_offset_ + lo * frame_bytes);
    return got < 0 ? -1 : got / frame_bytes;
  }
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), lo,
                             [](int64_t frame, const Chunk& c) { return frame < c.first; });
  if (it == chunks_.begin()) return 0;
  --it;
  int64_t done = 0;
  for (; done < n && it != chunks_.end(); ++it) {
    const int64_t at = lo + done - it->first;
    const int64_t take = std::min(n - done, it->frames - at);
    if (take <= 0) continue;
    const int64_t got =
        ReadAt(fd_, out + done * frame_bytes, take * frame_bytes, it->offset + at * frame_bytes);
    if (got < 0) return -1;
    done += got / frame_bytes;
    if (got < take * frame_bytes) break;
  }
  return done;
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
    const int64_t got = ReadPlain(lo, n, bytes_.data());
    if (got < hi - lo) return false;
    held_ = got;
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
