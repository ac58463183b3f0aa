// The media a render reads: a sound file held open and read a window at a time, and the files a
// render context keeps open between the chunks of its range.
#ifndef KAVANTA_PLATFORM_KAVANTA_SOUND_KVSOUNDSOURCE_H
#define KAVANTA_PLATFORM_KAVANTA_SOUND_KVSOUNDSOURCE_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvh {

// A sound file open for reading. Renders walk a file in short, overlapping pieces (a chunk of
// output, and one frame more to interpolate); the source reads the file a window at a time, at
// least kWindowBytes (or to the file's end) at its own offset, so each window costs one read
// and no seek. Plain integer PCM in WAV and AIFF is read as the file's bytes and converted
// here; anything else (floating-point samples among them) is read through the library as
// doubles, in windows as well, and brought to the same full scale here. A movie's first sound
// track of linear PCM is read as such a file is, chunk by chunk where its samples lie.
class SoundSource {
 public:
  static constexpr int64_t kWindowBytes = 256 * 1024;

  // Opens a regular file the library can read, or a movie whose first sound track is linear PCM;
  // null when it cannot (missing, no sound, not a regular file).
  static std::unique_ptr<SoundSource> Open(const std::string& path);
  ~SoundSource();
  SoundSource(const SoundSource&) = delete;
  SoundSource& operator=(const SoundSource&) = delete;

  const std::string& path() const { return path_; }
  int64_t frames() const { return info_.frames; }
  int32_t channels() const { return info_.channels; }
  int32_t rate() const { return info_.samplerate; }
  // Whether the sound ends before the length its header gives (a file cut short, by a copy that
  // stopped or a disk that filled): frames() counts what the file holds, which the render
  // reads, silence after it.
  bool CutShort() const { return declared_frames_ > info_.frames; }

  // Media frames [from, from + count) as 32-bit integers on one full scale whatever the file
  // holds (a 16-bit sample s is s × 2^16, a floating-point 1.0 is 2^31, what lies beyond it
  // clipped), channels interleaved, into out (count × channels values); frames outside the media
  // are silence. false on a read error.
  bool Read(int64_t from, int64_t count, int32_t* out);

  // The width of a sample in bits when the file holds signed integer PCM that can be handed
  // out as it is (in big-endian byte order); 0 when its samples need converting.
  int32_t CopyBits() const;
  // Frames [from, from + count) as big-endian samples of CopyBits() bits, channels
  // interleaved, into out; frames outside the media are silence. false on a read error.
  bool CopyBigEndian(int64_t from, int64_t count, unsigned char* out);

 private:
  SoundSource() = default;
  // Takes the sound of the movie at path, whose file is open; false when it has none it reads.
  bool OpenMovie(int64_t file_size);
  // Reads plain frames [lo, lo + n) into out, from the file's one run or from the movie's
  // chunks; the frames read (fewer at the end of the file), or -1 on an error.
  int64_t ReadPlain(int64_t lo, int64_t n, unsigned char* out) const;
  // Makes the window hold media frames [lo, hi), which lie inside the media.
  bool Hold(int64_t lo, int64_t hi);
  // Puts the frames of [from, from + count) that lie inside the media a window at a time
  // (put(lo, hi, where frame lo goes in out)) and clears those outside; out holds per_frame
  // values a frame. false on a read error.
  template <typename T, typename Put>
  bool Walk(int64_t from, int64_t count, int64_t per_frame, T* out, Put put);
  void Decode(int64_t lo, int64_t hi, int32_t* out) const;

  std::string path_;
  int fd_ = -1;
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  int64_t declared_frames_ = 0;  // the frames the header gives, where it gives them
  // Plain PCM read straight from the file: where its frames begin, the bytes of a sample, their
  // order and whether 8-bit samples are unsigned.
  bool plain_ = false;
  int64_t data_offset_ = 0;
  int32_t sample_bytes_ = 0;
  bool little_endian_ = false;
  bool unsigned_bytes_ = false;
  // A movie's sound: its runs of frames in media order, each where the file holds it (empty for
  // a sound file, whose frames are one run from data_offset_).
  struct Chunk {
    int64_t first = 0;  // the media frame of the run's first
    int64_t frames = 0;
    int64_t offset = 0;  // in the file
  };
  std::vector<Chunk> chunks_;
  // The window: frames [first_, first_ + held_), as the file holds them (plain) or converted.
  int64_t first_ = 0;
  int64_t held_ = 0;
  std::vector<unsigned char> bytes_;
  std::vector<int32_t> ints_;
  std::vector<double> doubles_;  // the library's reading of a converted window
  int64_t next_frame_ = 0;       // the library's read position (converted reads)
};

// The files a render context reads, kept open between the chunks of its range: a render of
// several outputs or tracks reads each file from its own place. At most kOpen stay open; the
// one used longest ago is closed first.
class SourceCache {
 public:
  static constexpr std::size_t kOpen = 32;

  // The source of the file at path, opened when it is not open yet; null when it cannot be.
  SoundSource* Get(const std::string& path);
  void Clear() { open_.clear(); }

 private:
  std::vector<std::unique_ptr<SoundSource>> open_;  // the most recently used last
};

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_SOUND_KVSOUNDSOURCE_H
