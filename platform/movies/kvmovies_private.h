// Shared helpers of the movie framework substitute: byte access by offset, in the processor's
// order (handle contents) and big-endian (file contents).
#ifndef KAVANTA_PLATFORM_MOVIES_KVMOVIES_PRIVATE_H
#define KAVANTA_PLATFORM_MOVIES_KVMOVIES_PRIVATE_H
// Private to platform/movies: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_MOVIES
#error "private to platform/movies: outside the folder, use its face"
#endif

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/movies/kvmovies.h"

namespace kv::movies {

template <typename T>
inline T LoadNative(const void* base, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
  return v;
}
template <typename T>
inline void StoreNative(void* base, size_t offset, T v) {
  std::memcpy(static_cast<char*>(base) + offset, &v, sizeof v);
}

inline uint64_t LoadBE(const void* base, size_t offset, size_t width) {
  const auto* p = static_cast<const unsigned char*>(base) + offset;
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}
inline uint16_t BE16(const void* b, size_t o) { return static_cast<uint16_t>(LoadBE(b, o, 2)); }
inline uint32_t BE32(const void* b, size_t o) { return static_cast<uint32_t>(LoadBE(b, o, 4)); }
inline uint64_t BE64(const void* b, size_t o) { return LoadBE(b, o, 8); }
inline void StoreBE(void* base, size_t offset, uint64_t v, size_t width) {
  auto* p = static_cast<unsigned char*>(base) + offset;
  for (size_t i = width; i-- > 0;) {
    p[i] = static_cast<unsigned char>(v & 0xff);
    v >>= 8;
  }
}

// Sets the calling thread's MemError.
void SetMemError(OSErr err);

// The fixed size of a sound description of that version (versions above 2 have none: 0).
size_t SoundDescriptionFixedSize(int16_t version);

// Swaps the fixed fields of a sample description of the media kind between the file's byte
// order and the processor's. The caller has checked the size (DescriptionMinimumSize).
void DescriptionToNative(uint32_t media_type, char* desc, size_t size);
void DescriptionToFile(uint32_t media_type, char* desc, size_t size);
// The bytes a description of that kind needs, read from its file bytes (0 for other kinds);
// for sound, by its version. SIZE_MAX for a sound version above 2.
size_t DescriptionMinimumSize(uint32_t media_type, const char* file_bytes, size_t size);

// ---- The model of a movie as read from or written to a file --------------------------------

// A child of a container in file order: a known kind (regenerated from the model when the
// movie is written) has no bytes; any other is kept whole, header included.
struct Child {
  uint32_t type = 0;
  std::vector<char> raw;
};

struct DataRefEntry {
  uint32_t type = 0;
  uint32_t flags = 0;      // bit 0: the data are in the movie's own file
  std::vector<char> data;  // what follows the version and flags
};

struct TimeRun {
  uint32_t count = 0;
  uint32_t delta = 0;
};

struct Chunk {
  uint64_t offset = 0;
  uint32_t first_sample = 0;  // 0-based
  uint32_t count = 0;
  uint32_t desc = 0;  // 1-based
};

// The tracks a track refers to under one kind ('tmcd'), by track id; 0 is a disposed track.
struct TrackRef {
  uint32_t type = 0;
  std::vector<uint32_t> ids;
};

struct Edit {
  int64_t duration = 0;    // movie time scale
  int64_t media_time = 0;  // -1: empty
  int32_t rate = 0x10000;
};

}  // namespace kv::movies

struct MediaRecord;
struct TrackRecord;
struct MovieRecord;

struct MediaRecord {
  TrackRecord* track = nullptr;
  uint32_t type = 0;  // the handler's kind ('vide', 'soun', 'tmcd', ...)
  uint32_t timescale = 600;
  uint64_t ctime = 0, mtime = 0;
  uint16_t language = 0, quality = 0;
  std::vector<kv::movies::Child> mdia, minf, dinf, stbl;
  std::vector<kv::movies::DataRefEntry> refs;
  std::vector<std::vector<char>> descriptions;  // processor byte order
  std::vector<kv::movies::TimeRun> times;
  uint32_t sample_count = 0;
  uint32_t constant_size = 0;  // 0: sizes holds one size per sample
  std::vector<uint32_t> sizes;
  std::vector<kv::movies::Chunk> chunks;
  bool has_sync = false;       // without a sync table every sample is a sync sample
  std::vector<uint32_t> sync;  // 1-based, ascending
  int32_t preferred_chunk = 0;
  int32_t handler_flags = 0;  // a timecode handler's display flags
};

struct TrackRecord {
  MovieRecord* movie = nullptr;
  uint32_t id = 0;
  uint32_t flags = 3;  // enabled, in the movie
  uint64_t ctime = 0, mtime = 0;
  std::vector<char> tkhd_tail;  // the fields past the duration (layer .. height), 60 bytes
  std::vector<kv::movies::Child> trak;
  bool had_edits = false;
  std::vector<kv::movies::Edit> edits;
  std::vector<kv::movies::TrackRef> refs;
  std::unique_ptr<MediaRecord> media;
};

struct MovieRecord {
  int16_t ref_num = 0;       // the file the movie was read from or last written to
  uint64_t moov_offset = 0;  // where that file holds the movie atom (0: none yet)
  uint64_t moov_size = 0;
  uint32_t timescale = 600;
  uint64_t ctime = 0, mtime = 0;
  std::vector<char> mvhd_tail;  // rate .. the field before the next track id, 76 bytes
  std::vector<kv::movies::Child> moov;
  std::vector<std::unique_ptr<TrackRecord>> tracks;
  int64_t selection_start = 0, selection_duration = 0;  // movie time scale
};

namespace kv::movies {

// Test control: an update that appends its new movie atom and then stops as a crash would,
// before the old atom is turned into free space. Answers kMovIOErr.
void SetUpdateStopsAfterAppend(bool on);

// Test control: the nth call (1-based) from now of the named movie call answers err, once,
// and changes nothing. The calls that take part: "GetMediaSampleReferences64",
// "InsertMediaIntoTrack", and the writes ("WriteMovieFile") and flushes ("SyncMovieFile") of a
// movie file that AddMovieResource and UpdateMovieResource make. An empty name clears it;
// MovieCallFailed tells whether it struck since it was set.
void FailMovieCall(const std::string& call, OSErr err, uint32_t nth);
bool MovieCallFailed();

// Test control: the reads of data handlers (file offset and byte count of each), in order, kept
// while the log is on. Turning it on clears it.
struct DataRead {
  int64_t offset;
  int32_t size;
  bool operator==(const DataRead&) const = default;
};
void SetDataReadLog(bool on);
std::vector<DataRead> DataReadLog();

// The movie atom of a file whose top level is already in memory: parsed into a model. The
// bytes are the atom's payload; file_size bounds the chunk offsets of self-contained media.
OSErr ParseMovieAtom(const char* payload, size_t size, uint64_t file_size, MovieRecord* movie);
// The movie atom (header included) that writes the model out.
OSErr WriteMovieAtom(const MovieRecord& movie, std::vector<char>* out);
// Reads a file's top level and its (first) movie atom. The offset and size of that atom are
// stored in the movie. kMovBadFileFormat for a damaged file, kMovInvalidMovie for none.
OSErr ReadMovieFile(int fd, MovieRecord* movie);

// The path of an open movie file, or null.
const std::string* MovieFilePath(int16_t ref_num);

}  // namespace kv::movies

#endif  // KAVANTA_PLATFORM_MOVIES_KVMOVIES_PRIVATE_H
