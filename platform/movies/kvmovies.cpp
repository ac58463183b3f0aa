// Movies, tracks and media over the model of kvmovatoms.cpp, the movie files they live in
// and the data handler that reads sample data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/bundles/kvbundle.h"
#include "platform/files/kvfiles.h"
#include "platform/movies/kvmovies_private.h"

using kv::movies::Child;
using kv::movies::Chunk;
using kv::movies::DataRefEntry;
using kv::movies::Edit;
using kv::movies::TimeRun;

namespace kv::movies {
namespace {
// Declared ahead of its definition further down so that WriteUpdate, SyncUpdate and the movie
// calls can ask the test hook for an injected failure.
OSErr InjectedFailure(const char* call);
}  // namespace
}  // namespace kv::movies

namespace {

using kv::movies::FourCC;

// Growing a table of sample sizes past this many entries is refused as out of memory.
constexpr uint64_t kMaxTableEntries = uint64_t{64} << 20;
// AddMediaSampleReferences64 refuses a batch that would take the media's sample count above this,
// so that every sample number fits the int32_t outputs that report it.
constexpr int32_t kMaxSamples = INT32_MAX;

// The result the last call on this thread stored through Set. GetMoviesError answers it, and
// GetMediaSampleReferences64 reads it after GetMediaSampleDescription, which reports only through
// it.
thread_local OSErr tMoviesError = kMovNoErr;
// Set by SetUpdateStopsAfterAppend. While on, WriteMovie answers kMovIOErr as soon as the new atom
// is appended and flushed: the old index is not retired, nothing is undone and a new file is not
// put in place.
bool gStopAfterAppend = false;
// The InsertMediaIntoTrack calls to let pass before one fails, and whether one did.
std::mutex gReadLogLock;
// Guarded by gReadLogLock together with gReadLog. While on, each DataHScheduleData64 call appends
// its offset and size to the log.
bool gReadLogOn = false;
std::vector<kv::movies::DataRead> gReadLog;

// Stores err as this thread's movie error and hands it back, so that a call can end with return
// Set(err) and GetMoviesError then answers the same code.
OSErr Set(OSErr err) {
  tMoviesError = err;
  return err;
}

// One open movie file, kept in Files() under its reference number. CloseMovieFile closes fd and
// erases the entry.
struct OpenFile {
  int fd = -1;
  std::string path;  // where its bytes are: a new file's temporary name until it is in place
  bool writable = false;
  // A new file not yet in its target's place; dropped (its temporary removed) when closed so.
  std::unique_ptr<kv::files::Replacement> pending;
  // The name a new file takes when PutInPlace commits it; path becomes this value then.
  std::string target;
};

// A function-local static map, built on first use. OpenMovieFile and CreateMovieFile add entries
// through Register, and CloseMovieFile removes them.
std::map<int16_t, OpenFile>& Files() {
  static std::map<int16_t, OpenFile> files;
  return files;
}

// The pointer points into the map. Because std::map nodes do not move, it stays valid until
// CloseMovieFile erases that ref.
OpenFile* FileOf(int16_t ref) {
  auto it = Files().find(ref);
  return it == Files().end() ? nullptr : &it->second;
}

// Hands out the next positive int16_t that is not in use, starting at 1. If the increment wraps to
// a negative value, next goes back to 1, and the loop steps over refs that are still open, so a
// closed ref can be handed out again. E.g. with refs 1 and 2 open and next at 1, the answer is 3.
int16_t Register(OpenFile file) {
  static int16_t next = 1;
  while (Files().count(next) != 0 || next <= 0)
    next = static_cast<int16_t>(next <= 0 ? 1 : next + 1);
  const int16_t ref = next++;
  Files()[ref] = std::move(file);
  return ref;
}

// The movie error of a host code the files substitute answers.
OSErr ErrorOfFileCode(int32_t code) {
  // Any code not listed below, including codes unknown here, becomes kMovIOErr.
  switch (code) {
    case kQVNoErr:
      return kMovNoErr;
    case kQVErrFileNotFound:
      return kMovFileNotFoundErr;
    case kQVErrFileAccess:
      return kMovPermissionErr;
    case kQVErrDiskFull:
      return kMovDiskFullErr;
    case kQVErrFileTooLarge:
      return kMovFileTooLargeErr;
    case kQVErrMemory:
      return kMovMemFullErr;
    case kQVErrBadArgument:
      return kMovParamErr;
    default:
      return kMovIOErr;
  }
}

// The movie error of a failed write's errno: a file-size limit is no full disk, and the user
// is told which of the two stopped the write.
OSErr ErrorOfWrite(int error) {
  switch (error) {
    // An exceeded quota is reported the same way as a full disk.
    case ENOSPC:
    case EDQUOT:
      return kMovDiskFullErr;
    case EFBIG:
      return kMovFileTooLargeErr;
    default:
      return kMovIOErr;
  }
}

// A null spec is a parameter error. Any failure to turn the spec into a path is reported as file
// not found, whatever its cause.
OSErr PathOf(const QVPlatformFileSpec* spec, std::string* path) {
  if (spec == nullptr) return kMovParamErr;
  return kv::files::PathFromPlatformSpec(*spec, path) == 0 ? kMovNoErr : kMovFileNotFoundErr;
}

// ---- Sample tables -----------------------------------------------------------------------------

uint64_t MediaDuration(const MediaRecord& m) {
  // Sums count × delta over the time-to-sample runs in 64 bits. E.g. runs {3×100, 2×50} give 400;
  // an empty table gives 0.
  uint64_t total = 0;
  for (const TimeRun& r : m.times) total += uint64_t{r.count} * r.delta;
  return total;
}

// A nonzero constant_size stands for every sample. Otherwise sizes holds one entry per sample,
// indexed from 0, and s must be below its length.
uint32_t SizeOf(const MediaRecord& m, uint32_t s) {
  return m.constant_size ? m.constant_size : m.sizes[s];
}

// chunks is ordered by first_sample. upper_bound finds the first chunk that starts after s, and
// the chunk before it holds s. E.g. chunks starting at 0, 10 and 25 with s = 12: upper_bound lands
// on index 2, so the answer is 1. chunks must not be empty, and its first chunk must start at or
// before s.
size_t ChunkIndexOf(const MediaRecord& m, uint32_t s) {
  auto it = std::upper_bound(m.chunks.begin(), m.chunks.end(), s,
                             [](uint32_t v, const Chunk& c) { return v < c.first_sample; });
  return static_cast<size_t>(it - m.chunks.begin()) - 1;
}

// The file offset of sample s inside chunk c. With a constant size it is c.offset + size × (s −
// first_sample); otherwise the sizes of the chunk's earlier samples are added one by one. E.g.
// offset 1000 and sizes 10 and 20 from first_sample 5 give 1030 for s = 7. s one past the chunk's
// last sample gives the byte just after the chunk.
uint64_t OffsetOf(const MediaRecord& m, const Chunk& c, uint32_t s) {
  if (m.constant_size) return c.offset + uint64_t{m.constant_size} * (s - c.first_sample);
  uint64_t at = c.offset;
  for (uint32_t i = c.first_sample; i < s; ++i) at += m.sizes[i];
  return at;
}

// Without a sync table, every sample is a sync sample. The table holds 1-based sample numbers in
// ascending order, hence s + 1 and the binary search.
bool IsSync(const MediaRecord& m, uint32_t s) {
  return !m.has_sync || std::binary_search(m.sync.begin(), m.sync.end(), s + 1);
}

// A position in the time-to-sample runs.
struct TimeCursor {
  // The index into m.times of the run that holds the sample.
  size_t run = 0;
  // The sample's place inside its run, counted from 0.
  uint32_t within = 0;
  // The 0-based sample number across all runs.
  uint32_t sample = 0;
  int64_t start = 0;  // of the sample
};

// The sample playing at time, or false past the end.
bool Seek(const MediaRecord& m, int64_t time, TimeCursor* c) {
  // A negative time comes before every sample.
  if (time < 0) return false;
  int64_t start = 0;
  uint32_t sample = 0;
  for (size_t r = 0; r < m.times.size(); ++r) {
    const TimeRun& run = m.times[r];
    const int64_t span = int64_t{run.count} * run.delta;
    if (time < start + span) {
      // k is the number of whole samples of this run that start before time. E.g. with runs
      // {3×100, 2×50} and time 320, the first run spans 0–300, so r = 1, k = 0, the sample is 3
      // and it starts at 300.
      const uint32_t k = run.delta ? static_cast<uint32_t>((time - start) / run.delta) : 0;
      *c = TimeCursor{r, k, sample + k, start + int64_t{k} * run.delta};
      return true;
    }
    start += span;
    sample += run.count;
  }
  return false;
}

// Moves to the next sample. start grows by the current run's delta before the run index may
// change. Past the last sample, run equals times.size(), so a caller must check against the sample
// count before reading times[c->run] again.
void Advance(const MediaRecord& m, TimeCursor* c) {
  c->start += m.times[c->run].delta;
  ++c->sample;
  if (++c->within == m.times[c->run].count) {
    ++c->run;
    c->within = 0;
  }
}

// The smallest description size accepted for each media type: fixed sizes for video and timecode,
// and 16 for other non-sound types. For sound, the native 16-bit value at byte 16 picks the fixed
// size; below 18 bytes that value cannot be read, so the V0 size is demanded. A value
// SoundDescriptionFixedSize answers 0 for becomes SIZE_MAX, which refuses the description.
size_t MinimumSize(const MediaRecord& m, const char* native, size_t size) {
  if (m.type == kMovVideoMediaType) return kMovImageDescriptionSize;
  if (m.type == kMovTimeCodeMediaType) return kMovTimeCodeDescriptionSize;
  if (m.type != kMovSoundMediaType) return 16;
  if (size < 18) return kMovSoundDescriptionV0Size;
  const size_t fixed =
      kv::movies::SoundDescriptionFixedSize(kv::movies::LoadNative<int16_t>(native, 16));
  return fixed == 0 ? SIZE_MAX : fixed;
}

// ---- Edits -------------------------------------------------------------------------------------

int64_t TrackLength(const TrackRecord& t) {
  // The sum of all edit durations in movie time units. Gap edits (media_time −1) count as well.
  int64_t total = 0;
  for (const Edit& e : t.edits) total += e.duration;
  return total;
}

// Media time units covered by `movie_units` of an edit.
int64_t MediaSpan(const TrackRecord& t, const Edit& e, int64_t movie_units) {
  const MediaRecord& m = *t.media;
  // rate is 16.16 fixed point, so media units = movie_units × media scale × rate / (movie scale ×
  // 0x10000). The product is taken in 128 bits and the result truncated. E.g. 600 movie units at
  // movie scale 600, media scale 44100 and rate 0x10000 give 44100.
  return static_cast<int64_t>(static_cast<__int128>(movie_units) * m.timescale * e.rate /
                              (static_cast<__int128>(t.movie->timescale) * 0x10000));
}

// Splits the edit that holds `time` inside it; answers the index of the edit that starts at
// time (edits.size() at the end). time must be within [0, length].
size_t SplitAt(TrackRecord* t, int64_t time) {
  int64_t start = 0;
  for (size_t i = 0; i < t->edits.size(); ++i) {
    Edit& e = t->edits[i];
    // A time on an edit boundary splits nothing; the edit that starts there is answered as it is.
    if (time == start) return i;
    if (time < start + e.duration) {
      Edit tail = e;
      const int64_t head = time - start;
      tail.duration = e.duration - head;
      // A gap keeps −1 in its tail. A media edit's tail starts later in the media by the span its
      // head covers at the edit's rate.
      if (e.media_time >= 0) tail.media_time = e.media_time + MediaSpan(*t, e, head);
      // The head keeps index i, and the tail goes right after it. The tail's index is answered,
      // because the tail starts at time.
      e.duration = head;
      t->edits.insert(t->edits.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
      return i + 1;
    }
    start += e.duration;
  }
  // A time equal to the track's length lands here, so an insert there goes after the last edit.
  return t->edits.size();
}

// A 33-byte 'hdlr' atom: its size and type, the component type at byte 12 and the subtype at byte
// 16. Bytes 8–11 and 20–32 stay zero.
std::vector<char> HandlerAtom(uint32_t component, uint32_t subtype) {
  std::vector<char> a(33, 0);
  kv::movies::StoreBE(a.data(), 0, a.size(), 4);
  kv::movies::StoreBE(a.data(), 4, FourCC("hdlr"), 4);
  kv::movies::StoreBE(a.data(), 12, component, 4);
  kv::movies::StoreBE(a.data(), 16, subtype, 4);
  return a;
}

// Builds the media-information header by appending big-endian fields through u. Video gets a
// 20-byte 'vmhd', sound a 16-byte 'smhd', and any other type a 32-byte 'gmhd' that wraps a 24-byte
// 'gmin'. Each leading size equals the bytes written after it, e.g. 4+4+4+2×4 = 20 for 'vmhd'.
std::vector<char> MediaHeaderAtom(uint32_t type) {
  std::vector<char> a;
  auto u = [&](uint64_t v, size_t w) {
    const size_t at = a.size();
    a.resize(at + w);
    kv::movies::StoreBE(a.data(), at, v, w);
  };
  if (type == kMovVideoMediaType) {
    u(20, 4), u(FourCC("vmhd"), 4), u(1, 4), u(0x40, 2), u(0x8000, 2), u(0x8000, 2), u(0x8000, 2);
  } else if (type == kMovSoundMediaType) {
    u(16, 4), u(FourCC("smhd"), 4), u(0, 4), u(0, 2), u(0, 2);
  } else {
    u(32, 4), u(FourCC("gmhd"), 4);
    u(24, 4), u(FourCC("gmin"), 4), u(0, 4), u(0x40, 2), u(0x8000, 2), u(0x8000, 2), u(0x8000, 2),
        u(0, 2), u(0, 2);
  }
  return a;
}

// ---- Writing the movie atom into its file
// --------------------------------------------------------

OSErr WriteAll(int fd, const char* p, size_t n, uint64_t at) {
  // pwrite can write fewer bytes than asked, so the loop continues from the new offset until all n
  // bytes are written. EINTR retries the call. A write of 0 bytes is kMovIOErr, and an errno is
  // mapped through ErrorOfWrite. pwrite leaves the descriptor's file position unchanged.
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? ErrorOfWrite(errno) : OSErr{kMovIOErr};
    p += w;
    n -= static_cast<size_t>(w);
    at += static_cast<uint64_t>(w);
  }
  return kMovNoErr;
}

// The file's writes and flushes of an update; a test can make the nth of them fail.
OSErr WriteUpdate(int fd, const char* p, size_t n, uint64_t at) {
  // An injected failure returns before any byte is written, so the file looks as if the write
  // never ran.
  if (const OSErr injected = kv::movies::InjectedFailure("WriteMovieFile")) return injected;
  return WriteAll(fd, p, n, at);
}

// Flushes the file to storage; any fsync failure becomes kMovIOErr. Tests can fail it under the
// name SyncMovieFile, as WriteUpdate is failed under WriteMovieFile.
OSErr SyncUpdate(int fd) {
  if (const OSErr injected = kv::movies::InjectedFailure("SyncMovieFile")) return injected;
  return ::fsync(fd) == 0 ? kMovNoErr : kMovIOErr;
}

// What an update changes in the file before its new atom is in force, kept so that a failed
// update can put it back: the old length, the atom whose size ran to the end of the file (0)
// and was written out, and the bytes past the last whole atom that the append overwrites (the
// remains of an append that was cut short).
struct Undo {
  // The value of filled_at when no atom had a size of 0.
  static constexpr uint64_t kNone = UINT64_MAX;
  uint64_t old_size = 0;
  uint64_t filled_at = kNone;
  // Where the kept bytes came from, and so where CutBack writes them back.
  uint64_t kept_at = 0;
  std::vector<char> kept;
};

// Where a new top-level atom goes: after the last whole atom. Bytes past it belong to no atom
// and are overwritten. An atom that runs to the end of the file is given its explicit size
// first, so that it does not swallow ours.
OSErr AppendPosition(int fd, uint64_t* position, Undo* undo) {
  const uint64_t size = undo->old_size;
  uint64_t at = 0;
  // Walks top-level atoms while an 8-byte header still fits before the old end. It reads 16 bytes,
  // so that a 64-bit size (size field 1) comes with the same pread.
  while (size - at >= 8) {
    unsigned char h[16];
    const ssize_t got = ::pread(fd, h, sizeof h, static_cast<off_t>(at));
    if (got < 8) return kMovIOErr;
    uint64_t len = kv::movies::BE32(h, 0);
    if (len == 1) {
      // A header cut off before its 64-bit size, or a 64-bit size below 16, ends the whole atoms
      // here.
      if (got < 16) break;
      len = kv::movies::BE64(h, 8);
      if (len < 16) break;
    } else if (len == 0) {
      // Size 0 means the atom runs to the end of the file. Its real length is written into the
      // header, and the position is noted for CutBack to zero again. A length beyond 32 bits
      // cannot go in the 4-byte field, so the file is refused.
      len = size - at;
      if (len > UINT32_MAX) return kMovBadFileFormat;
      unsigned char be[4];
      kv::movies::StoreBE(be, 0, len, 4);
      if (const OSErr err = WriteUpdate(fd, reinterpret_cast<const char*>(be), 4, at)) return err;
      undo->filled_at = at;
    } else if (len < 8) {
      break;
    }
    // An atom that claims more bytes than remain is not whole, so the new atom goes at its start
    // and overwrites it. E.g. with old_size 1000, atoms of 24 and 900 bytes, and then a header
    // claiming more than the 76 bytes left, the new atom goes at 924.
    if (len > size - at) break;
    at += len;
  }
  *position = at;
  return kMovNoErr;
}

// Saves the old bytes the new atom will cover, from at up to the smaller of the atom's size and
// the old end of the file, so that CutBack can restore them. An append at or past the old end
// saves nothing. A short read is kMovIOErr.
OSErr KeepOverwritten(int fd, uint64_t at, uint64_t size, Undo* undo) {
  undo->kept_at = at;
  if (at >= undo->old_size) return kMovNoErr;
  undo->kept.resize(static_cast<size_t>(std::min(size, undo->old_size - at)));
  const ssize_t got = ::pread(fd, undo->kept.data(), undo->kept.size(), static_cast<off_t>(at));
  return got == static_cast<ssize_t>(undo->kept.size()) ? kMovNoErr : kMovIOErr;
}

// A failed update undone: the file cut back to its old length, the bytes the append overwrote
// put back and an atom that ran to the end made so again, so that it is byte-identical to what
// it was. Best effort: the failure that led here stays the caller's answer.
void CutBack(int fd, const Undo& undo) {
  // Truncation drops everything past the old length. The kept bytes and the zeroed size lie inside
  // the old length, so they are written after it. If truncation fails, nothing more is tried.
  if (::ftruncate(fd, static_cast<off_t>(undo.old_size)) != 0) return;
  if (!undo.kept.empty()) WriteAll(fd, undo.kept.data(), undo.kept.size(), undo.kept_at);
  if (undo.filled_at != Undo::kNone) {
    // Size 0 again makes that atom run to the end of the file.
    const char zero[4] = {};
    WriteAll(fd, zero, sizeof zero, undo.filled_at);
  }
}

// A new file takes its target's place once it holds a whole movie. A file that cannot be put
// in place is gone (its temporary removed) and takes no more writes.
OSErr PutInPlace(OpenFile* f) {
  // Files opened by OpenMovieFile, and new files already committed, have no pending replacement.
  if (!f->pending) return kMovNoErr;
  const int32_t placed = f->pending->Commit();
  // The replacement is released whether Commit succeeded or not, so a later call finds nothing
  // pending.
  f->pending.reset();
  if (placed != kQVNoErr) {
    f->writable = false;
    return ErrorOfFileCode(placed);
  }
  // From here on, path and MovieFilePath name the committed target, and self references resolve to
  // it.
  f->path = f->target;
  return kMovNoErr;
}

// Serializes the movie and appends its atom after the file's last whole atom; each failure before
// the flush undoes what was changed. With replace, if the movie's recorded atom belongs to this
// ref and ends before the new one, that atom's type is rewritten from 'moov' to 'free', so only
// the new index stays. A new file is then put in place, and the movie's ref, offset and size are
// recorded.
OSErr WriteMovie(MovieRecord* movie, int16_t ref, bool replace) {
  OpenFile* f = FileOf(ref);
  if (movie == nullptr || f == nullptr) return kMovParamErr;
  // A read-only ref, or a new file whose PutInPlace failed, takes no writes.
  if (!f->writable) return kMovParamErr;
  std::vector<char> atom;
  if (const OSErr err = kv::movies::WriteMovieAtom(*movie, &atom)) return err;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return kMovIOErr;
  Undo undo;
  // The length before the update. AppendPosition walks only up to it, and CutBack truncates back
  // to it.
  undo.old_size = static_cast<uint64_t>(st.st_size);
  uint64_t at = 0;
  // Each step runs only if every step before it succeeded. A failure at any of them leads to
  // CutBack.
  OSErr err = AppendPosition(f->fd, &at, &undo);
  if (err == kMovNoErr) err = KeepOverwritten(f->fd, at, atom.size(), &undo);
  if (err == kMovNoErr) err = WriteUpdate(f->fd, atom.data(), atom.size(), at);
  if (err == kMovNoErr) err = SyncUpdate(f->fd);
  if (err != kMovNoErr) {
    // The old movie is untouched; what was appended or filled in goes again.
    CutBack(f->fd, undo);
    return err;
  }
  // The new atom is durable at this point. This test stop leaves both the old and the new atom in
  // the file.
  if (gStopAfterAppend) return kMovIOErr;
  // moov_offset + moov_size <= at checks that the old atom ends before the new one, and moov_size
  // >= 8 that it has a whole header. Otherwise the old atom is left as it is.
  const bool flip = replace && movie->ref_num == ref &&
                    movie->moov_offset + movie->moov_size <= at && movie->moov_size >= 8;
  if (flip) {
    unsigned char type[4];
    // If the old type cannot be read, the append is undone and the file stays as it was.
    if (::pread(f->fd, type, 4, static_cast<off_t>(movie->moov_offset + 4)) != 4) {
      CutBack(f->fd, undo);
      return kMovIOErr;
    }
    // An old atom whose type no longer reads 'moov' is left alone; the new atom is still recorded
    // below.
    if (kv::movies::BE32(type, 0) == FourCC("moov")) {
      if ((err = WriteUpdate(f->fd, "free", 4, movie->moov_offset + 4)) != kMovNoErr) {
        // The old index stays in force only when its type reads "moov" again; otherwise the
        // new one must stay, as the only whole index of the file.
        if (WriteAll(f->fd, "moov", 4, movie->moov_offset + 4) == kMovNoErr && ::fsync(f->fd) == 0)
          CutBack(f->fd, undo);
        return err;
      }
      // The file holds the new movie from here on, whatever the flush answers.
      movie->moov_offset = at;
      movie->moov_size = atom.size();
      // kMovUnconfirmedWriteErr tells the caller that the new index is in force but its flush was
      // not confirmed. By then the movie already points at the new atom.
      if (SyncUpdate(f->fd) != kMovNoErr) return kMovUnconfirmedWriteErr;
    }
  }
  // A new file is committed only after its atom is durable. If the commit fails, the movie's ref,
  // offset and size keep their old values.
  if (const OSErr placed = PutInPlace(f)) return placed;
  movie->ref_num = ref;
  movie->moov_offset = at;
  movie->moov_size = atom.size();
  return kMovNoErr;
}

// ---- Data handler ------------------------------------------------------------------------------

// The components of the framework: the data handler of file references and one DV decompressor
// and compressor of maker 'tmrk' for each of the five DV types. A search names the maker exactly or
// asks for any (0): a movie whose description names another vendor (ffmpeg writes 'FFMP') finds its
// decompressor only by asking for that maker or for any.
struct ComponentEntry {
  uint32_t type;
  uint32_t subtype;
  uint32_t manufacturer;
  int32_t chunk_size;  // decompressors: the bytes of one frame, their preferred chunk
  const char* name;    // what GetComponentInfo tells
};
// Must equal the number of rows below, since std::array fixes the size.
constexpr size_t kComponentCount = 11;
// The order matters. GetDataHandler answers entry 0, FindNextComponent resumes after a previous
// entry's index, and EntryOf accepts only addresses of these elements.
constexpr std::array<ComponentEntry, kComponentCount> kComponents = {{
    {FourCC("dhlr"), FourCC("alis"), 0, 0, "File Data Handler"},                  // file references
    {FourCC("imdc"), FourCC("dvc "), FourCC("tmrk"), 120000, "DV - NTSC"},        // NTSC DV
    {FourCC("imdc"), FourCC("dvcp"), FourCC("tmrk"), 144000, "DV - PAL"},         // PAL DV
    {FourCC("imdc"), FourCC("dvpp"), FourCC("tmrk"), 144000, "DVCPRO - PAL"},     // PAL DVCPRO
    {FourCC("imdc"), FourCC("dv5n"), FourCC("tmrk"), 240000, "DVCPRO50 - NTSC"},  // NTSC 50
    {FourCC("imdc"), FourCC("dv5p"), FourCC("tmrk"), 288000, "DVCPRO50 - PAL"},   // PAL 50
    {FourCC("imco"), FourCC("dvc "), FourCC("tmrk"), 0, "DV - NTSC"},             // compressors
    {FourCC("imco"), FourCC("dvcp"), FourCC("tmrk"), 0, "DV - PAL"},
    {FourCC("imco"), FourCC("dvpp"), FourCC("tmrk"), 0, "DVCPRO - PAL"},
    {FourCC("imco"), FourCC("dv5n"), FourCC("tmrk"), 0, "DVCPRO50 - NTSC"},
    {FourCC("imco"), FourCC("dv5p"), FourCC("tmrk"), 0, "DVCPRO50 - PAL"},
}};
// The only selector CallComponentCanDo answers 1 for, and only for decompressors.
constexpr int16_t kCanDoChunkSizeSelector = 54;

// The type must be equal. A subtype or manufacturer of 0 in the request matches any value; e.g.
// {'imdc', 0, 0} matches all five decompressors.
bool Matches(const ComponentEntry& c, const ComponentDescription& d) {
  return c.type == d.componentType &&
         (d.componentSubType == 0 || c.subtype == d.componentSubType) &&
         (d.componentManufacturer == 0 || c.manufacturer == d.componentManufacturer);
}

// A Component is the address of an element of kComponents. The pointer is compared with each
// element, so any other pointer answers nullptr and is never read.
const ComponentEntry* EntryOf(Component c) {
  const auto* e = reinterpret_cast<const ComponentEntry*>(c);
  for (const ComponentEntry& k : kComponents)
    if (&k == e) return e;
  return nullptr;
}

}  // namespace

struct ComponentRecord {};  // never defined beyond its address
// What OpenAComponent allocates: the entry it was opened from, the path DataHSetDataRef sets, and
// the descriptor a DataHOpen call opens. CloseComponent closes the descriptor and frees the
// record.
struct ComponentInstanceRecord {
  const ComponentEntry* entry = nullptr;
  std::string path;
  int fd = -1;
};

namespace kv::movies {

void SetUpdateStopsAfterAppend(bool on) { gStopAfterAppend = on; }

namespace {
// One armed test failure. left counts down the calls of that name, and struck records that the
// failure fired.
struct CallFailure {
  std::string call;
  OSErr err = kMovNoErr;
  uint32_t left = 0;
  bool struck = false;
};
CallFailure gCallFailure;

// The injected failure of this call, or kMovNoErr.
OSErr InjectedFailure(const char* call) {
  if (gCallFailure.left == 0 || gCallFailure.call != call) return kMovNoErr;
  // The nth call fails and every later call passes. E.g. nth 3: the first two calls pass, the
  // third answers err, and left stays 0 afterwards.
  if (--gCallFailure.left != 0) return kMovNoErr;
  gCallFailure.struck = true;
  return gCallFailure.err;
}
}  // namespace

// Replaces any armed failure and clears struck. An empty name, or nth 0, leaves nothing armed. The
// names checked here are WriteMovieFile, SyncMovieFile, InsertMediaIntoTrack and
// GetMediaSampleReferences64.
void FailMovieCall(const std::string& call, OSErr err, uint32_t nth) {
  gCallFailure = CallFailure{call, err, call.empty() ? 0 : nth};
}

bool MovieCallFailed() { return gCallFailure.struck; }

// Turning the log on clears the old entries. Turning it off keeps them readable through
// DataReadLog.
void SetDataReadLog(bool on) {
  const std::lock_guard<std::mutex> hold(gReadLogLock);
  gReadLogOn = on;
  if (on) gReadLog.clear();
}

// Answers a copy taken under the lock, so later reads do not change it.
std::vector<DataRead> DataReadLog() {
  const std::lock_guard<std::mutex> hold(gReadLogLock);
  return gReadLog;
}

// A pointer into the open-file map, valid until that ref is closed. For a new file it names the
// temporary until PutInPlace commits.
const std::string* MovieFilePath(int16_t ref_num) {
  const OpenFile* f = FileOf(ref_num);
  return f == nullptr ? nullptr : &f->path;
}

// −1 for a ref that is not open.
int MovieFileDescriptor(int16_t ref_num) {
  const OpenFile* f = FileOf(ref_num);
  return f == nullptr ? -1 : f->fd;
}

}  // namespace kv::movies

extern "C" {

// Only calls that end through Set update this value. The component and data-handler calls below
// answer their result without it.
OSErr GetMoviesError(void) { return tMoviesError; }

// Turns the spec into a path, opens the file read-only, or read-write when permission has
// kMovWritePermission, and registers it under a new ref. A locked file opened for writing is a
// permission error.
OSErr OpenMovieFile(const QVPlatformFileSpec* spec, int16_t* refNum, int8_t permission) {
  if (refNum == nullptr) return Set(kMovParamErr);
  std::string path;
  if (const OSErr err = PathOf(spec, &path)) return Set(err);
  const bool writable = (permission & kMovWritePermission) != 0;
  if (writable && kv::files::IsLocked(path)) return Set(kMovPermissionErr);
  // A file changed in place is never reached through a link at its name: the write would land
  // in the link's target, a file elsewhere that nobody chose to change. A FIFO or a device
  // where a movie is named is refused, never waited on.
  const int fd =
      kv::bundles::inputs::OpenRegularFile(path, writable ? O_RDWR | O_NOFOLLOW : O_RDONLY);
  // With O_NOFOLLOW, a link at the name fails with ELOOP, which is reported as a permission error
  // rather than an I/O error.
  if (fd < 0 && writable && errno == ELOOP) return Set(kMovPermissionErr);
  // ENOENT becomes file not found; every other failure is kMovIOErr.
  if (fd < 0) return Set(errno == ENOENT ? kMovFileNotFoundErr : kMovIOErr);
  OpenFile file;
  file.fd = fd;
  file.path = path;
  file.writable = writable;
  *refNum = Register(std::move(file));
  return Set(kMovNoErr);
}

// Closes the descriptor and forgets the ref. A new file never put in place is dropped along with
// its entry's pending replacement. Movies still holding this ref get nullptr from MovieFilePath
// afterwards, so their self references answer kMovFileNotFoundErr.
OSErr CloseMovieFile(int16_t refNum) {
  auto it = Files().find(refNum);
  if (it == Files().end()) return Set(kMovParamErr);
  ::close(it->second.fd);
  Files().erase(it);
  return Set(kMovNoErr);
}

OSErr CreateMovieFile(const QVPlatformFileSpec* spec, OSType, int16_t, int32_t, int16_t* refNum,
                      Movie* movie) {
  if (refNum == nullptr || movie == nullptr) return Set(kMovParamErr);
  std::string path;
  if (const OSErr err = PathOf(spec, &path)) return Set(err);
  // Written beside the target and put in its place when whole: a write that fails or is never
  // finished leaves the file of that name as it was, and a link there is never written through.
  auto replacement = std::make_unique<kv::files::Replacement>();
  if (const int32_t err = replacement->Begin(path)) return Set(ErrorOfFileCode(err));
  // The registered descriptor is its own close-on-exec duplicate, so CloseMovieFile's close leaves
  // the replacement's descriptor open.
  const int fd = ::fcntl(replacement->descriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Set(kMovIOErr);
  std::string temporary = replacement->path();
  *refNum = Register(OpenFile{.fd = fd,
                              .path = std::move(temporary),
                              .writable = true,
                              .pending = std::move(replacement),
                              .target = std::move(path)});
  *movie = NewMovie(0);
  (*movie)->ref_num = *refNum;
  return Set(kMovNoErr);
}

// Reads the movie atom from the open file into a new record. On failure, *movie stays nullptr and
// unique_ptr frees the partial record. The resource outputs are fixed: kMovDataForkResID, an empty
// name (first byte 0) and no data-ref change.
OSErr NewMovieFromFile(Movie* movie, int16_t refNum, int16_t* resId, uint8_t* resName, int16_t,
                       uint8_t* dataRefWasChanged) {
  if (movie == nullptr) return Set(kMovParamErr);
  *movie = nullptr;
  const OpenFile* f = FileOf(refNum);
  if (f == nullptr) return Set(kMovParamErr);
  auto m = std::make_unique<MovieRecord>();
  if (const OSErr err = kv::movies::ReadMovieFile(f->fd, m.get())) return Set(err);
  m->ref_num = refNum;
  if (resId != nullptr) *resId = kMovDataForkResID;
  if (resName != nullptr) resName[0] = 0;
  if (dataRefWasChanged != nullptr) *dataRefWasChanged = 0;
  *movie = m.release();
  return Set(kMovNoErr);
}

// mvhd_tail is 76 zero bytes except for the fields set below. The movie's children start with a
// single empty 'mvhd' entry.
Movie NewMovie(int32_t) {
  auto* m = new MovieRecord;
  m->mvhd_tail.assign(76, 0);
  // Rate 1.0, volume 1.0 and the identity matrix.
  kv::movies::StoreBE(m->mvhd_tail.data(), 0, 0x10000, 4);
  kv::movies::StoreBE(m->mvhd_tail.data(), 4, 0x100, 2);
  kv::movies::StoreBE(m->mvhd_tail.data(), 16, 0x10000, 4);
  kv::movies::StoreBE(m->mvhd_tail.data(), 32, 0x10000, 4);
  kv::movies::StoreBE(m->mvhd_tail.data(), 48, 0x40000000, 4);
  m->moov.push_back(Child{FourCC("mvhd"), {}});
  Set(kMovNoErr);
  return m;
}

// Deleting the record also destroys its tracks and their media, which it owns through unique_ptr.
void DisposeMovie(Movie movie) { delete movie; }

// Appends the atom without retiring any older one (replace is false). resId is written only on
// success.
OSErr AddMovieResource(Movie movie, int16_t refNum, int16_t* resId, const uint8_t*) {
  if (movie == nullptr) return Set(kMovInvalidMovie);
  const OSErr err = WriteMovie(movie, refNum, false);
  if (err == kMovNoErr && resId != nullptr) *resId = kMovDataForkResID;
  return Set(err);
}

// resId 0 is refused; any other value plays no further part. An older index of this ref is retired
// in favour of the new one.
OSErr UpdateMovieResource(Movie movie, int16_t refNum, int16_t resId, const uint8_t*) {
  if (movie == nullptr) return Set(kMovInvalidMovie);
  if (resId == 0) return Set(kMovParamErr);
  return Set(WriteMovie(movie, refNum, true));
}

TimeScale GetMovieTimeScale(Movie movie) {
  return movie ? static_cast<TimeScale>(movie->timescale) : 0;
}

// Edit durations are converted to the new scale by integer division, so each one truncates. E.g.
// 1001 units at scale 600 become 50 at scale 30.
void SetMovieTimeScale(Movie movie, TimeScale scale) {
  if (movie == nullptr || scale <= 0) {
    Set(kMovParamErr);
    return;
  }
  for (auto& t : movie->tracks)
    for (Edit& e : t->edits) e.duration = e.duration * scale / movie->timescale;
  movie->timescale = static_cast<uint32_t>(scale);
  Set(kMovNoErr);
}

// The longest track's length, clamped to INT32_MAX.
TimeValue GetMovieDuration(Movie movie) {
  if (movie == nullptr) return 0;
  int64_t d = 0;
  for (const auto& t : movie->tracks) d = std::max(d, TrackLength(*t));
  return static_cast<TimeValue>(std::min<int64_t>(d, INT32_MAX));
}

int32_t GetMovieTrackCount(Movie movie) {
  return movie ? static_cast<int32_t>(movie->tracks.size()) : 0;
}

// index counts from 1.
Track GetMovieIndTrack(Movie movie, int32_t index) {
  if (movie == nullptr || index < 1 || static_cast<size_t>(index) > movie->tracks.size()) {
    Set(kMovInvalidTrack);
    return nullptr;
  }
  Set(kMovNoErr);
  return movie->tracks[static_cast<size_t>(index) - 1].get();
}

// Only the media-type search is supported: flags without kMovTrackMediaType is a parameter error.
// index counts from 1 among tracks whose media has this type, and tracks without media are
// skipped.
Track GetMovieIndTrackType(Movie movie, int32_t index, OSType type, int32_t flags) {
  if (movie == nullptr || (flags & kMovTrackMediaType) == 0) {
    Set(kMovParamErr);
    return nullptr;
  }
  int32_t seen = 0;
  for (const auto& t : movie->tracks) {
    if (t->media && t->media->type == type && ++seen == index) {
      Set(kMovNoErr);
      return t.get();
    }
  }
  Set(kMovInvalidTrack);
  return nullptr;
}

// The box is anchored at the origin. right and bottom are the widest and tallest track dimensions,
// using the integer part of the 16.16 values. A movie without tracks answers an empty rect.
void GetMovieBox(Movie movie, QVRect* box) {
  if (box == nullptr) return;
  *box = QVRect{};
  if (movie == nullptr) return;
  for (const auto& t : movie->tracks) {
    Fixed w = 0, h = 0;
    GetTrackDimensions(t.get(), &w, &h);
    box->right = std::max(box->right, w >> 16);
    box->bottom = std::max(box->bottom, h >> 16);
  }
}

Track NewMovieTrack(Movie movie, Fixed width, Fixed height, int16_t volume) {
  if (movie == nullptr) {
    Set(kMovInvalidMovie);
    return nullptr;
  }
  auto t = std::make_unique<TrackRecord>();
  t->movie = movie;
  // One above the highest id in use. E.g. tracks with ids 1 and 3 give 4.
  uint32_t id = 1;
  for (const auto& o : movie->tracks) id = std::max(id, o->id + 1);
  t->id = id;
  // 60 zero bytes with fields set below. GetTrackVolume reads the volume at byte 12, and
  // GetTrackDimensions reads width and height at bytes 52 and 56.
  t->tkhd_tail.assign(60, 0);
  kv::movies::StoreBE(t->tkhd_tail.data(), 12, static_cast<uint16_t>(volume), 2);
  kv::movies::StoreBE(t->tkhd_tail.data(), 16, 0x10000, 4);
  kv::movies::StoreBE(t->tkhd_tail.data(), 32, 0x10000, 4);
  kv::movies::StoreBE(t->tkhd_tail.data(), 48, 0x40000000, 4);
  kv::movies::StoreBE(t->tkhd_tail.data(), 52, static_cast<uint32_t>(width), 4);
  kv::movies::StoreBE(t->tkhd_tail.data(), 56, static_cast<uint32_t>(height), 4);
  t->trak = {Child{FourCC("tkhd"), {}}, Child{FourCC("mdia"), {}}};
  movie->tracks.push_back(std::move(t));
  Set(kMovNoErr);
  return movie->tracks.back().get();
}

void DisposeMovieTrack(Track track) {
  if (track == nullptr) return;
  auto& tracks = track->movie->tracks;
  // References to it are kept as 0 so that the indexes of the others stay valid.
  for (auto& t : tracks)
    for (kv::movies::TrackRef& r : t->refs) std::replace(r.ids.begin(), r.ids.end(), track->id, 0u);
  // Erasing frees the track and its media, so neither handle may be used after this.
  tracks.erase(
      std::remove_if(tracks.begin(), tracks.end(), [&](const auto& t) { return t.get() == track; }),
      tracks.end());
  Set(kMovNoErr);
}

// A track holds at most one media, so a second call is refused. The mdia, minf, dinf and stbl
// child lists start with their usual children. The media header child holds all the bytes of its
// atom from MediaHeaderAtom under type 0.
Media NewTrackMedia(Track track, OSType mediaType, TimeScale scale, Handle dataRef,
                    OSType dataRefType) {
  if (track == nullptr || scale <= 0 || track->media) {
    Set(kMovParamErr);
    return nullptr;
  }
  auto m = std::make_unique<MediaRecord>();
  m->track = track;
  m->type = mediaType;
  m->timescale = static_cast<uint32_t>(scale);
  m->mdia = {Child{FourCC("mdhd"), {}},
             Child{FourCC("hdlr"), HandlerAtom(FourCC("mhlr"), mediaType)},
             Child{FourCC("minf"), {}}};
  m->minf = {Child{0, MediaHeaderAtom(mediaType)},
             Child{FourCC("hdlr"), HandlerAtom(FourCC("dhlr"), kMovAliasDataRefType)},
             Child{FourCC("dinf"), {}}, Child{FourCC("stbl"), {}}};
  m->dinf = {Child{FourCC("dref"), {}}};
  m->stbl = {Child{FourCC("stsd"), {}}, Child{FourCC("stts"), {}}, Child{FourCC("stsc"), {}},
             Child{FourCC("stsz"), {}}, Child{FourCC("stco"), {}}};
  track->media = std::move(m);
  Media media = track->media.get();
  // Without a data ref, entry 1 is a self reference (flag 1, no bytes) to the movie's own file.
  if (dataRef == nullptr) {
    media->refs.push_back(DataRefEntry{kMovAliasDataRefType, 1, {}});
  } else {
    int16_t index = 0;
    if (const OSErr err = AddMediaDataRef(media, &index, dataRef, dataRefType)) {
      // A data ref that cannot be added undoes the new media, so the track can take another later.
      track->media.reset();
      Set(err);
      return nullptr;
    }
  }
  Set(kMovNoErr);
  return media;
}

Media GetTrackMedia(Track track) { return track ? track->media.get() : nullptr; }
Track GetMediaTrack(Media media) { return media ? media->track : nullptr; }

TimeValue GetTrackDuration(Track track) {
  return track ? static_cast<TimeValue>(std::min<int64_t>(TrackLength(*track), INT32_MAX)) : 0;
}

// The outputs are left untouched for a null track or a tkhd_tail shorter than 60 bytes.
void GetTrackDimensions(Track track, Fixed* width, Fixed* height) {
  if (track == nullptr || track->tkhd_tail.size() < 60) return;
  if (width != nullptr) *width = static_cast<Fixed>(kv::movies::BE32(track->tkhd_tail.data(), 52));
  if (height != nullptr)
    *height = static_cast<Fixed>(kv::movies::BE32(track->tkhd_tail.data(), 56));
}

int16_t GetTrackVolume(Track track) {
  if (track == nullptr || track->tkhd_tail.size() < 60) return 0;
  return static_cast<int16_t>(kv::movies::BE16(track->tkhd_tail.data(), 12));
}

// Answers −1 for a negative time, a time in a gap, or a time past the end. E.g. with edits [gap
// 600][media_time 100, 1200 units, rate 0x10000] and both scales 600, track time 900 gives 100 +
// 300 = 400.
TimeValue TrackTimeToMediaTime(TimeValue value, Track track) {
  if (track == nullptr || !track->media || value < 0) return -1;
  int64_t start = 0;
  for (const Edit& e : track->edits) {
    if (value < start + e.duration) {
      if (e.media_time < 0) return -1;
      return static_cast<TimeValue>(e.media_time + MediaSpan(*track, e, value - start));
    }
    start += e.duration;
  }
  return -1;
}

OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime,
                           TimeValue mediaDuration, Fixed mediaRate) {
  if (track == nullptr || !track->media) return Set(kMovInvalidTrack);
  if (const OSErr injected = kv::movies::InjectedFailure("InsertMediaIntoTrack")) {
    return Set(injected);
  }
  if (mediaRate <= 0 || mediaDuration < 0 || mediaTime < -1 || trackStart < -1)
    return Set(kMovParamErr);
  // A media edit must lie inside the media's current duration. Media time −1 inserts empty time of
  // mediaDuration.
  if (mediaTime >= 0 && static_cast<uint64_t>(mediaTime) + static_cast<uint64_t>(mediaDuration) >
                            MediaDuration(*track->media))
    return Set(kMovInvalidTime);
  Edit e;
  e.media_time = mediaTime;
  e.rate = mediaRate;
  // Movie units = media units × movie scale × 0x10000 / (media scale × rate), the inverse of
  // MediaSpan. E.g. 44100 units at media scale 44100, movie scale 600 and rate 0x10000 give 600. A
  // result that truncates to 0 adds nothing.
  e.duration =
      static_cast<int64_t>(static_cast<__int128>(mediaDuration) * track->movie->timescale *
                           0x10000 / (static_cast<__int128>(track->media->timescale) * mediaRate));
  if (e.duration == 0) return Set(kMovNoErr);
  const int64_t length = TrackLength(*track);
  int64_t at = trackStart < 0 ? length : trackStart;
  // A start past the end first pads the track with a gap edit of the difference, so the new edit
  // begins exactly at trackStart.
  if (at > length) {
    track->edits.push_back(Edit{at - length, -1, 0x10000});
    at = length + (at - length);
  }
  // Edits from at onward move later by the new edit's duration; nothing is overwritten.
  const size_t index = SplitAt(track, at);
  track->edits.insert(track->edits.begin() + static_cast<std::ptrdiff_t>(index), e);
  return Set(kMovNoErr);
}

OSErr DeleteTrackSegment(Track track, TimeValue startTime, TimeValue duration) {
  if (track == nullptr) return Set(kMovInvalidTrack);
  const int64_t length = TrackLength(*track);
  if (startTime < 0 || duration < 0 || int64_t{startTime} + duration > length)
    return Set(kMovInvalidTime);
  // Splits at both ends, then erases the whole edits between them, so later edits move earlier by
  // duration. A zero duration erases nothing.
  const size_t first = SplitAt(track, startTime);
  // SplitAt works by time, so splitting at the start first does not move the end's position.
  const size_t last = SplitAt(track, int64_t{startTime} + duration);
  track->edits.erase(track->edits.begin() + static_cast<std::ptrdiff_t>(first),
                     track->edits.begin() + static_cast<std::ptrdiff_t>(last));
  return Set(kMovNoErr);
}

void GetTrackNextInterestingTime(Track track, int16_t interestingTimeFlags, TimeValue time,
                                 Fixed rate, TimeValue* interestingTime,
                                 TimeValue* interestingDuration) {
  // Answers the start and duration of the first edit that starts after time, or at time when
  // kMovNextTimeEdgeOK is set. Only edit boundaries at positive rates are supported. Finding none
  // leaves −1 and 0 and still answers no error.
  if (interestingTime != nullptr) *interestingTime = -1;
  if (interestingDuration != nullptr) *interestingDuration = 0;
  if (track == nullptr) {
    Set(kMovInvalidTrack);
    return;
  }
  if ((interestingTimeFlags & kMovNextTimeTrackEdit) == 0 || rate <= 0) {
    Set(kMovParamErr);
    return;
  }
  const bool edge = (interestingTimeFlags & kMovNextTimeEdgeOK) != 0;
  int64_t start = 0;
  for (const Edit& e : track->edits) {
    if (start > time || (edge && start == time)) {
      // A start beyond 32 bits cannot be answered and counts as none.
      if (start > INT32_MAX) break;
      if (interestingTime != nullptr) *interestingTime = static_cast<TimeValue>(start);
      if (interestingDuration != nullptr) {
        *interestingDuration = static_cast<TimeValue>(std::min<int64_t>(e.duration, INT32_MAX));
      }
      break;
    }
    start += e.duration;
  }
  Set(kMovNoErr);
}

// Answers 0 in a gap, past the end and for a negative time.
Fixed GetTrackEditRate(Track track, TimeValue atTime) {
  if (track == nullptr || atTime < 0) return 0;
  int64_t start = 0;
  for (const Edit& e : track->edits) {
    if (atTime < start + e.duration) return e.media_time < 0 ? 0 : e.rate;
    start += e.duration;
  }
  return 0;
}

// Stretches the segment's edits in proportion, after splitting at both ends as DeleteTrackSegment
// does. Media edits get rate × old duration / new duration, so they still cover the same media.
OSErr ScaleTrackSegment(Track track, TimeValue startTime, TimeValue oldDuration,
                        TimeValue newDuration) {
  if (track == nullptr) return Set(kMovInvalidTrack);
  const int64_t length = TrackLength(*track);
  if (startTime < 0 || oldDuration <= 0 || newDuration <= 0 ||
      int64_t{startTime} + oldDuration > length)
    return Set(kMovInvalidTime);
  const size_t first = SplitAt(track, startTime);
  const size_t last = SplitAt(track, int64_t{startTime} + oldDuration);
  int64_t done_old = 0, done_new = 0;
  for (size_t i = first; i < last; ++i) {
    Edit& e = track->edits[i];
    done_old += e.duration;
    // Each edit's new end is its cumulative old end × newDuration / oldDuration, so rounding never
    // adds up and the last edit ends exactly at newDuration. E.g. edits of 300 and 300 scaled from
    // 600 to 900 end at 450 and 900.
    const int64_t end_new = done_old * newDuration / oldDuration;
    const int64_t scaled = end_new - done_new;
    // An edit scaled to 0 keeps its rate. E.g. rate 0x10000 over 300 units stretched to 450
    // becomes 0x10000 × 300 / 450 = 0xAAAA.
    if (e.media_time >= 0 && scaled > 0)
      e.rate = static_cast<int32_t>(int64_t{e.rate} * e.duration / scaled);
    e.duration = scaled;
    done_new = end_new;
  }
  return Set(kMovNoErr);
}

TimeScale GetMediaTimeScale(Media media) {
  return media ? static_cast<TimeScale>(media->timescale) : 0;
}

void SetMediaTimeScale(Media media, TimeScale scale) {
  if (media == nullptr || scale <= 0) {
    Set(media == nullptr ? kMovInvalidMedia : kMovParamErr);
    return;
  }
  // Only the scale changes; sample deltas and edit media times already stored are read in the new
  // scale.
  media->timescale = static_cast<uint32_t>(scale);
  Set(kMovNoErr);
}

// Clamped to INT32_MAX.
TimeValue GetMediaDuration(Media media) {
  return media ? static_cast<TimeValue>(std::min<uint64_t>(MediaDuration(*media), INT32_MAX)) : 0;
}

int32_t GetMediaSampleCount(Media media) {
  return media ? static_cast<int32_t>(media->sample_count) : 0;
}

int32_t GetMediaSampleDescriptionCount(Media media) {
  return media ? static_cast<int32_t>(media->descriptions.size()) : 0;
}

// An edit session does nothing beyond checking the media.
OSErr BeginMediaEdits(Media media) { return Set(media ? kMovNoErr : kMovInvalidMedia); }
OSErr EndMediaEdits(Media media) { return Set(media ? kMovNoErr : kMovInvalidMedia); }

// A null media is ignored without setting the movie error.
void SetMediaPreferredChunkSize(Media media, int32_t maxChunkSize) {
  if (media != nullptr) media->preferred_chunk = maxChunkSize;
}

void GetMediaHandlerDescription(Media media, OSType* mediaType, uint8_t* creatorName,
                                OSType* creatorManufacturer) {
  // The creator name is always empty (first byte 0) and the manufacturer 0.
  if (mediaType != nullptr) *mediaType = media ? media->type : 0;
  if (creatorName != nullptr) creatorName[0] = 0;
  if (creatorManufacturer != nullptr) *creatorManufacturer = 0;
}

void MediaTimeToSampleNum(Media media, TimeValue time, int32_t* sampleNum, TimeValue* sampleTime,
                          TimeValue* sampleDuration) {
  TimeCursor c;
  const bool found = media != nullptr && Seek(*media, time, &c);
  // sampleNum counts from 1. A negative time or a time past the end answers 0, a start of −1, a
  // duration of 0 and kMovInvalidTime. E.g. runs {3×100, 2×50} and time 320 give sample 4, start
  // 300 and duration 50.
  if (sampleNum != nullptr) *sampleNum = found ? static_cast<int32_t>(c.sample) + 1 : 0;
  if (sampleTime != nullptr) *sampleTime = found ? static_cast<TimeValue>(c.start) : -1;
  if (sampleDuration != nullptr)
    *sampleDuration = found ? static_cast<TimeValue>(media->times[c.run].delta) : 0;
  Set(found ? kMovNoErr : kMovInvalidTime);
}

// Reports only through the movie error. index counts from 1, and descH is resized to the stored
// description before it is filled.
void GetMediaSampleDescription(Media media, int32_t index, SampleDescriptionHandle descH) {
  if (media == nullptr || descH == nullptr || index < 1 ||
      static_cast<size_t>(index) > media->descriptions.size()) {
    Set(kMovParamErr);
    return;
  }
  const std::vector<char>& d = media->descriptions[static_cast<size_t>(index) - 1];
  if (SetHandleSize(descH, static_cast<int64_t>(d.size())) != kMovNoErr) {
    Set(kMovMemFullErr);
    return;
  }
  std::memcpy(*descH, d.data(), d.size());
  Set(kMovNoErr);
}

OSErr SetMediaSampleDescription(Media media, int32_t index, SampleDescriptionHandle descH) {
  if (media == nullptr || descH == nullptr || *descH == nullptr) return Set(kMovParamErr);
  // index names a description to replace, or is one past the last to append one.
  if (index < 1 || static_cast<size_t>(index) > media->descriptions.size() + 1)
    return Set(kMovParamErr);
  const auto size = static_cast<size_t>(GetHandleSize(descH));
  if (size < 16 || size < MinimumSize(*media, *descH, size))
    return Set(kMovInvalidSampleDescription);
  std::vector<char> d(*descH, *descH + size);
  // The stored copy's native 32-bit size field is set to the handle's size, so it always matches
  // its bytes.
  kv::movies::StoreNative<uint32_t>(d.data(), 0, static_cast<uint32_t>(size));
  if (static_cast<size_t>(index) > media->descriptions.size()) {
    media->descriptions.push_back(std::move(d));
  } else {
    media->descriptions[static_cast<size_t>(index) - 1] = std::move(d);
  }
  return Set(kMovNoErr);
}

// Finds the sample at time and describes it and the samples after it as references. Each reference
// covers samples of one chunk that are contiguous in the file and share size, duration and sync
// state. It stops at maxNumberOfEntries, at the last sample, or where the description changes.
// maxNumberOfEntries 0 answers only the sample time and description.
OSErr GetMediaSampleReferences64(Media media, TimeValue time, TimeValue* sampleTime,
                                 SampleDescriptionHandle descH, int32_t* sampleDescriptionIndex,
                                 int32_t maxNumberOfEntries, int32_t* actualNumberofEntries,
                                 SampleReference64Ptr sampleRefs) {
  if (actualNumberofEntries != nullptr) *actualNumberofEntries = 0;
  if (media == nullptr) return Set(kMovInvalidMedia);
  if (const OSErr injected = kv::movies::InjectedFailure("GetMediaSampleReferences64")) {
    return Set(injected);
  }
  if (maxNumberOfEntries < 0 || (maxNumberOfEntries > 0 && sampleRefs == nullptr))
    return Set(kMovParamErr);
  TimeCursor c;
  if (!Seek(*media, time, &c)) return Set(kMovInvalidTime);
  const MediaRecord& m = *media;
  const uint32_t desc = m.chunks[ChunkIndexOf(m, c.sample)].desc;
  if (sampleTime != nullptr) *sampleTime = static_cast<TimeValue>(c.start);
  if (sampleDescriptionIndex != nullptr) *sampleDescriptionIndex = static_cast<int32_t>(desc);
  if (descH != nullptr) {
    GetMediaSampleDescription(media, static_cast<int32_t>(desc), descH);
    // GetMediaSampleDescription reports only through tMoviesError, hence this check.
    if (tMoviesError != kMovNoErr) return tMoviesError;
  }
  int32_t n = 0;
  while (n < maxNumberOfEntries && c.sample < m.sample_count) {
    const Chunk& chunk = m.chunks[ChunkIndexOf(m, c.sample)];
    if (chunk.desc != desc) break;
    const uint32_t chunk_end = chunk.first_sample + chunk.count;
    const uint32_t size = SizeOf(m, c.sample);
    const uint32_t delta = m.times[c.run].delta;
    const bool sync = IsSync(m, c.sample);
    SampleReference64Record r{};
    r.dataOffset = static_cast<int64_t>(OffsetOf(m, chunk, c.sample));
    r.durationPerSample = static_cast<TimeValue>(delta);
    r.sampleFlags = sync ? 0 : kMovSampleNotSync;
    uint64_t bytes = 0;
    // Gathers samples into one reference. E.g. four 100-byte sync samples of delta 20 in the same
    // chunk make one reference of 4 samples and 400 bytes. The bytes + size limit keeps dataSize
    // within 32 bits; a larger run continues in the next reference.
    do {
      bytes += size;
      ++r.numberOfSamples;
      Advance(m, &c);
    } while (c.sample < chunk_end && SizeOf(m, c.sample) == size && m.times[c.run].delta == delta &&
             IsSync(m, c.sample) == sync && bytes + size <= UINT32_MAX);
    r.dataSize = static_cast<uint32_t>(bytes);
    // sampleRefs must hold maxNumberOfEntries records.
    sampleRefs[n++] = r;
  }
  if (actualNumberofEntries != nullptr) *actualNumberofEntries = n;
  return Set(kMovNoErr);
}

// Appends the records' samples to the media's tables. Every record is checked before anything
// changes, so a record failing those checks leaves the media untouched.
OSErr AddMediaSampleReferences64(Media media, SampleDescriptionHandle descH,
                                 int32_t numberOfRecords, SampleReference64Ptr sampleRefs,
                                 TimeValue* sampleTime) {
  if (media == nullptr) return Set(kMovInvalidMedia);
  if (descH == nullptr || *descH == nullptr || numberOfRecords <= 0 || sampleRefs == nullptr)
    return Set(kMovParamErr);
  MediaRecord& m = *media;
  const auto dsize = static_cast<size_t>(GetHandleSize(descH));
  if (dsize < 16 || dsize < MinimumSize(m, *descH, dsize)) return Set(kMovInvalidSampleDescription);
  // The native 16-bit value at byte 14 is the data ref index, and it must name an existing entry
  // of refs.
  const uint16_t ref = kv::movies::LoadNative<uint16_t>(*descH, 14);
  if (ref == 0 || ref > m.refs.size()) return Set(kMovBadDataRefIndex);
  uint64_t total = m.sample_count;
  for (int32_t i = 0; i < numberOfRecords; ++i) {
    const SampleReference64Record& r = sampleRefs[i];
    // dataSize must split evenly among the samples, each of which then has dataSize /
    // numberOfSamples bytes.
    if (r.numberOfSamples == 0 || r.dataSize % r.numberOfSamples != 0 || r.durationPerSample < 0 ||
        r.dataOffset < 0)
      return Set(kMovParamErr);
    total += r.numberOfSamples;
  }
  if (total > static_cast<uint64_t>(kMaxSamples)) return Set(kMovParamErr);
  std::vector<char> d(*descH, *descH + dsize);
  kv::movies::StoreNative<uint32_t>(d.data(), 0, static_cast<uint32_t>(dsize));
  // An identical stored description, compared after its size field is set, is reused; otherwise
  // the description is appended. desc counts from 1.
  uint32_t desc = 0;
  for (size_t i = 0; i < m.descriptions.size() && desc == 0; ++i)
    if (m.descriptions[i] == d) desc = static_cast<uint32_t>(i + 1);
  if (desc == 0) {
    m.descriptions.push_back(std::move(d));
    desc = static_cast<uint32_t>(m.descriptions.size());
  }
  // Answers where the first new sample starts: the media's duration before this batch.
  if (sampleTime != nullptr)
    *sampleTime = static_cast<TimeValue>(std::min<uint64_t>(MediaDuration(m), INT32_MAX));
  for (int32_t i = 0; i < numberOfRecords; ++i) {
    const SampleReference64Record& r = sampleRefs[i];
    const uint32_t per = r.dataSize / r.numberOfSamples;
    const uint32_t first = m.sample_count;
    // Sample sizes: one for all while they agree, else one each.
    if (first == 0 && per != 0) {
      m.constant_size = per;
    } else if (m.constant_size != 0 && per != m.constant_size) {
      // A size that differs from the constant first writes the constant out as one entry per
      // existing sample. E.g. ten samples of 100 bytes followed by two of 80 give sizes of ten
      // 100s and then two 80s.
      if (uint64_t{first} + r.numberOfSamples > kMaxTableEntries) return Set(kMovMemFullErr);
      m.sizes.assign(first, m.constant_size);
      m.constant_size = 0;
    }
    if (m.constant_size == 0) {
      if (m.sizes.size() + r.numberOfSamples > kMaxTableEntries) return Set(kMovMemFullErr);
      m.sizes.insert(m.sizes.end(), r.numberOfSamples, per);
    }
    // A new run joins the last time run when its delta is the same and the count cannot overflow.
    if (!m.times.empty() && m.times.back().delta == static_cast<uint32_t>(r.durationPerSample) &&
        m.times.back().count <= UINT32_MAX - r.numberOfSamples) {
      m.times.back().count += r.numberOfSamples;
    } else {
      m.times.push_back(TimeRun{r.numberOfSamples, static_cast<uint32_t>(r.durationPerSample)});
    }
    const bool sync = (r.sampleFlags & kMovSampleNotSync) == 0;
    // The first non-sync sample creates the sync table and lists every earlier sample in it
    // (1-based), since all of them were sync samples.
    if (!sync && !m.has_sync) {
      if (first > kMaxTableEntries) return Set(kMovMemFullErr);
      m.has_sync = true;
      m.sync.resize(first);
      for (uint32_t s = 0; s < first; ++s) m.sync[s] = s + 1;
    }
    // Once the table exists, sync samples are listed and non-sync samples are left out.
    if (sync && m.has_sync)
      for (uint32_t s = 0; s < r.numberOfSamples; ++s) m.sync.push_back(first + s + 1);
    // Contiguous data under the same description continue the last chunk.
    bool merged = false;
    if (!m.chunks.empty()) {
      Chunk& last = m.chunks.back();
      // OffsetOf at first gives the byte just after the last chunk's samples, so data that starts
      // exactly there continues that chunk. E.g. a chunk at 1000 with two 100-byte samples is
      // continued by a record at 1200.
      if (last.desc == desc && OffsetOf(m, last, first) == static_cast<uint64_t>(r.dataOffset)) {
        last.count += r.numberOfSamples;
        merged = true;
      }
    }
    if (!merged)
      m.chunks.push_back(
          Chunk{static_cast<uint64_t>(r.dataOffset), first, r.numberOfSamples, desc});
    m.sample_count += r.numberOfSamples;
  }
  return Set(kMovNoErr);
}

// Reads the one sample at time: references are asked for one run, and one sample's size is that
// run's dataSize divided by its count. With dataOut, the bytes are read through the data handler
// opened on the data ref the description names.
OSErr GetMediaSample(Media media, Handle dataOut, int32_t, int32_t* size, TimeValue time,
                     TimeValue* sampleTime, TimeValue* durationPerSample,
                     SampleDescriptionHandle descH, int32_t* sampleDescriptionIndex, int32_t,
                     int32_t* numberOfSamples, int16_t* sampleFlags) {
  SampleReference64Record r{};
  int32_t n = 0;
  const OSErr err =
      GetMediaSampleReferences64(media, time, sampleTime, descH, sampleDescriptionIndex, 1, &n, &r);
  if (err != kMovNoErr) return err;
  // Finding no reference is reported as an invalid time.
  if (n == 0) return Set(kMovInvalidTime);
  const uint32_t one = r.dataSize / r.numberOfSamples;
  if (size != nullptr) *size = static_cast<int32_t>(one);
  if (durationPerSample != nullptr) *durationPerSample = r.durationPerSample;
  if (numberOfSamples != nullptr) *numberOfSamples = 1;
  if (sampleFlags != nullptr) *sampleFlags = r.sampleFlags;
  if (dataOut == nullptr) return Set(kMovNoErr);
  Handle ref = nullptr;
  OSType type = 0;
  // Without descH, the data ref index is 1.
  const uint16_t index = descH != nullptr ? kv::movies::LoadNative<uint16_t>(*descH, 14) : 1;
  if (const OSErr e = GetMediaDataRef(media, static_cast<int16_t>(index), &ref, &type, nullptr))
    return e;
  ComponentInstance dh = nullptr;
  // Each step runs only if the one before it succeeded. The instance and the ref handle are
  // released on every path.
  OSErr e = OpenAComponent(GetDataHandler(ref, type, 0), &dh);
  if (e == kMovNoErr) e = DataHSetDataRef(dh, ref);
  if (e == kMovNoErr) e = DataHOpenForRead(dh);
  if (e == kMovNoErr && SetHandleSize(dataOut, one) != kMovNoErr) e = kMovMemFullErr;
  const int64_t offset = r.dataOffset;
  if (e == kMovNoErr)
    e = DataHScheduleData64(dh, *dataOut, &offset, static_cast<int32_t>(one), 0, nullptr, nullptr);
  CloseComponent(dh);
  DisposeHandle(ref);
  return Set(e);
}

OSErr GetMediaDataRef(Media media, int16_t index, Handle* dataRef, OSType* dataRefType,
                      int32_t* dataRefAttributes) {
  if (media == nullptr) return Set(kMovInvalidMedia);
  if (index < 1 || static_cast<size_t>(index) > media->refs.size()) return Set(kMovBadDataRefIndex);
  const DataRefEntry& r = media->refs[static_cast<size_t>(index) - 1];
  // A reference to the movie's own file is answered as the path of that file, an 'alis'
  // reference, whatever kind the file names it by ('url ' in files of other writers), so that
  // it can be handed to the data handler or to another media as it is.
  if (dataRefType != nullptr) *dataRefType = (r.flags & 1) != 0 ? kMovAliasDataRefType : r.type;
  if (dataRefAttributes != nullptr) *dataRefAttributes = static_cast<int32_t>(r.flags);
  if (dataRef == nullptr) return Set(kMovNoErr);
  std::string bytes(r.data.begin(), r.data.end());
  // A self reference stores no bytes; its data is the current path of the movie's file, so it
  // follows the file through PutInPlace.
  if ((r.flags & 1) != 0) {
    const std::string* path = kv::movies::MovieFilePath(media->track->movie->ref_num);
    if (path == nullptr) return Set(kMovFileNotFoundErr);
    bytes = *path;
  }
  *dataRef = NewHandle(static_cast<int64_t>(bytes.size()));
  // The new handle belongs to the caller.
  if (*dataRef == nullptr) return Set(kMovMemFullErr);
  std::memcpy(**dataRef, bytes.data(), bytes.size());
  return Set(kMovNoErr);
}

// An alias naming the movie's own current path is stored as a self reference (flag 1, no bytes).
// An entry equal in type, flags and bytes is reused, and its index is answered. The count stays
// below 0x7FFF, so every index fits int16_t.
OSErr AddMediaDataRef(Media media, int16_t* index, Handle dataRef, OSType dataRefType) {
  if (media == nullptr) return Set(kMovInvalidMedia);
  if (index == nullptr || dataRef == nullptr || *dataRef == nullptr) return Set(kMovParamErr);
  if (media->refs.size() >= 0x7FFF) return Set(kMovParamErr);
  const auto size = static_cast<size_t>(GetHandleSize(dataRef));
  const std::string bytes(*dataRef, *dataRef + size);
  const std::string* own = kv::movies::MovieFilePath(media->track->movie->ref_num);
  DataRefEntry r{dataRefType, 0, std::vector<char>(bytes.begin(), bytes.end())};
  if (dataRefType == kMovAliasDataRefType && own != nullptr && bytes == *own)
    r = DataRefEntry{dataRefType, 1, {}};
  for (size_t i = 0; i < media->refs.size(); ++i) {
    const DataRefEntry& o = media->refs[i];
    if (o.type == r.type && o.flags == r.flags && o.data == r.data) {
      *index = static_cast<int16_t>(i + 1);
      return Set(kMovNoErr);
    }
  }
  media->refs.push_back(std::move(r));
  *index = static_cast<int16_t>(media->refs.size());
  return Set(kMovNoErr);
}

OSErr GetMediaDataRefCount(Media media, int16_t* count) {
  if (media == nullptr) return Set(kMovInvalidMedia);
  if (count != nullptr) *count = static_cast<int16_t>(media->refs.size());
  return Set(kMovNoErr);
}

// ---- Data handler ------------------------------------------------------------------------------

Component GetDataHandler(Handle dataRef, OSType dataRefType, int32_t) {
  // Only alias references have a handler: the single file data handler at entry 0.
  if (dataRef == nullptr || dataRefType != kMovAliasDataRefType) return nullptr;
  return reinterpret_cast<Component>(const_cast<ComponentEntry*>(&kComponents[0]));
}

// Any known component can be opened, compressors and decompressors included. The instance must be
// released with CloseComponent.
OSErr OpenAComponent(Component component, ComponentInstance* instance) {
  if (instance == nullptr) return kMovParamErr;
  *instance = nullptr;
  const ComponentEntry* entry = EntryOf(component);
  if (entry == nullptr) return kMovComponentNotFound;
  *instance = new ComponentInstanceRecord;
  (*instance)->entry = entry;
  return kMovNoErr;
}

// nullptr when the component is unknown.
ComponentInstance OpenComponent(Component component) {
  ComponentInstance instance = nullptr;
  OpenAComponent(component, &instance);
  return instance;
}

OSErr CloseComponent(ComponentInstance instance) {
  if (instance == nullptr) return kMovParamErr;
  if (instance->fd >= 0) ::close(instance->fd);
  delete instance;
  return kMovNoErr;
}

// Goes through the matches in table order: pass nullptr for the first, then each answer to get the
// next. An unknown previous ends the search. E.g. {'imdc', 'dvcp', 0} finds the PAL DV
// decompressor and then nothing.
Component FindNextComponent(Component previous, const ComponentDescription* looking) {
  if (looking == nullptr) return nullptr;
  size_t from = 0;
  if (previous != nullptr) {
    const ComponentEntry* p = EntryOf(previous);
    if (p == nullptr) return nullptr;
    from = static_cast<size_t>(p - kComponents.data()) + 1;
  }
  for (size_t i = from; i < kComponents.size(); ++i)
    if (Matches(kComponents[i], *looking))
      return reinterpret_cast<Component>(const_cast<ComponentEntry*>(&kComponents[i]));
  return nullptr;
}

int32_t CountComponents(const ComponentDescription* looking) {
  if (looking == nullptr) return 0;
  int32_t n = 0;
  for (const ComponentEntry& c : kComponents) n += Matches(c, *looking) ? 1 : 0;
  return n;
}

int32_t CallComponentCanDo(ComponentInstance instance, int16_t selector) {
  if (instance == nullptr || instance->entry == nullptr) return 0;
  return instance->entry->type == FourCC("imdc") && selector == kCanDoChunkSizeSelector ? 1 : 0;
}

// Answers the entry's frame size and an alignment of 0. Compressors and the data handler are
// refused.
OSErr ImageCodecGetPreferredChunkSizeAndAlignment(ComponentInstance ci, SampleDescriptionHandle,
                                                  Fixed, uint32_t, int32_t, int32_t* bytesPerChunk,
                                                  int32_t* alignment) {
  if (ci == nullptr || ci->entry == nullptr || ci->entry->type != FourCC("imdc"))
    return kMovParamErr;
  if (bytesPerChunk != nullptr) *bytesPerChunk = ci->entry->chunk_size;
  if (alignment != nullptr) *alignment = 0;
  return kMovNoErr;
}

OSErr DataHSetDataRef(ComponentInstance dh, Handle dataRef) {
  if (dh == nullptr || dataRef == nullptr || *dataRef == nullptr) return kMovParamErr;
  // The ref's bytes are taken as the path. A path with a NUL byte is kept here and refused by the
  // open calls.
  dh->path.assign(*dataRef, static_cast<size_t>(GetHandleSize(dataRef)));
  return kMovNoErr;
}

OSErr DataHOpenForRead(ComponentInstance dh) {
  if (dh == nullptr || dh->path.empty() || dh->path.find('\0') != std::string::npos)
    return kMovParamErr;
  // An instance that is already open answers success and keeps its descriptor.
  if (dh->fd >= 0) return kMovNoErr;
  dh->fd = kv::bundles::inputs::OpenRegularFile(dh->path);
  return dh->fd >= 0 ? kMovNoErr : errno == ENOENT ? kMovFileNotFoundErr : kMovIOErr;
}

OSErr DataHCloseForRead(ComponentInstance dh) {
  if (dh == nullptr) return kMovParamErr;
  if (dh->fd >= 0) ::close(dh->fd);
  dh->fd = -1;
  return kMovNoErr;
}

OSErr DataHOpenForWrite(ComponentInstance dh) {
  if (dh == nullptr || dh->path.empty() || dh->path.find('\0') != std::string::npos)
    return kMovParamErr;
  if (dh->fd >= 0) return kMovNoErr;
  // Never truncated and never through a link at the name: the file's bytes stay as they are
  // until a caller writes.
  const int fd = ::open(dh->path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? kMovFileNotFoundErr : kMovPermissionErr;
  struct stat st {};
  // Only a regular file is accepted; anything else is closed again and refused as a permission
  // error.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kMovPermissionErr;
  }
  dh->fd = fd;
  return kMovNoErr;
}

OSErr DataHCloseForWrite(ComponentInstance dh) { return DataHCloseForRead(dh); }

// componentName gets one length byte followed by the name's bytes; e.g. "DV - PAL" becomes 8 and
// then its 8 characters. The flags and mask are answered as 0.
OSErr GetComponentInfo(Component component, ComponentDescription* cd, Handle componentName, Handle,
                       Handle) {
  const ComponentEntry* entry = EntryOf(component);
  if (entry == nullptr) return kMovComponentNotFound;
  if (cd != nullptr)
    *cd = ComponentDescription{entry->type, entry->subtype, entry->manufacturer, 0, 0};
  if (componentName == nullptr) return kMovNoErr;
  const size_t length = std::strlen(entry->name);
  if (SetHandleSize(componentName, static_cast<int64_t>(length) + 1) != kMovNoErr)
    return kMovMemFullErr;
  (*componentName)[0] = static_cast<char>(length);
  std::memcpy(*componentName + 1, entry->name, length);
  return kMovNoErr;
}

OSErr DataHScheduleData64(ComponentInstance dh, Ptr placeToPutDataPtr, const int64_t* fileOffset,
                          int32_t dataSize, int32_t, void* scheduleRec, void*) {
  // Reads synchronously only, so a schedule record is refused. Exactly dataSize bytes are read at
  // fileOffset, with short reads and EINTR retried; reaching the end of the file first is
  // kMovEOFErr.
  if (dh == nullptr || dh->fd < 0 || fileOffset == nullptr || *fileOffset < 0 || dataSize < 0 ||
      scheduleRec != nullptr || (dataSize > 0 && placeToPutDataPtr == nullptr))
    return kMovParamErr;
  {
    const std::lock_guard<std::mutex> hold(gReadLogLock);
    // The read is logged before it runs, so failed reads appear in the log too.
    if (gReadLogOn) gReadLog.push_back({*fileOffset, dataSize});
  }
  size_t done = 0;
  while (done < static_cast<size_t>(dataSize)) {
    const ssize_t n =
        ::pread(dh->fd, placeToPutDataPtr + done, static_cast<size_t>(dataSize) - done,
                static_cast<off_t>(*fileOffset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kMovIOErr;
    if (n == 0) return kMovEOFErr;
    done += static_cast<size_t>(n);
  }
  return kMovNoErr;
}

OSErr DataHGetData(ComponentInstance dh, Handle h, int32_t hOffset, int32_t offset, int32_t size) {
  if (h == nullptr || hOffset < 0 || size < 0) return kMovParamErr;
  // Grows h when hOffset + size bytes do not fit and never shrinks it. The read then lands in h
  // from hOffset on. A negative offset is refused by DataHScheduleData64.
  if (GetHandleSize(h) < int64_t{hOffset} + size &&
      SetHandleSize(h, int64_t{hOffset} + size) != kMovNoErr)
    return kMovMemFullErr;
  const int64_t at = offset;
  return DataHScheduleData64(dh, *h + hOffset, &at, size, 0, nullptr, nullptr);
}

// ---- Track references, settings and selections -------------------------------------------

OSErr AddTrackReference(Track track, Track refTrack, OSType refType, int32_t* addedIndex) {
  // References are grouped by type. Each group lists track ids from index 1, without duplicates
  // and up to 1024. Adding an id already listed answers its existing index. Both tracks must
  // belong to the same movie and be different tracks.
  if (track == nullptr || refTrack == nullptr) return Set(kMovInvalidTrack);
  if (refTrack->movie != track->movie || refTrack == track) return Set(kMovParamErr);
  auto kind = std::find_if(track->refs.begin(), track->refs.end(),
                           [&](const kv::movies::TrackRef& r) { return r.type == refType; });
  if (kind == track->refs.end()) kind = track->refs.insert(track->refs.end(), {refType, {}});
  auto at = std::find(kind->ids.begin(), kind->ids.end(), refTrack->id);
  if (at == kind->ids.end()) {
    if (kind->ids.size() >= 1024) return Set(kMovParamErr);
    at = kind->ids.insert(kind->ids.end(), refTrack->id);
  }
  if (addedIndex != nullptr) *addedIndex = static_cast<int32_t>(at - kind->ids.begin()) + 1;
  return Set(kMovNoErr);
}

Track GetTrackReference(Track track, OSType refType, int32_t index) {
  if (track == nullptr) {
    Set(kMovInvalidTrack);
    return nullptr;
  }
  Set(kMovNoErr);
  for (const kv::movies::TrackRef& r : track->refs) {
    // An id of 0 left by DisposeMovieTrack, or an id no longer in the movie, finds nothing and
    // answers nullptr with no error.
    if (r.type != refType || index < 1 || static_cast<size_t>(index) > r.ids.size()) continue;
    const uint32_t id = r.ids[static_cast<size_t>(index) - 1];
    for (const auto& t : track->movie->tracks)
      if (id != 0 && t->id == id) return t.get();
  }
  return nullptr;
}

OSErr CopyTrackSettings(Track srcTrack, Track dstTrack) {
  if (srcTrack == nullptr || dstTrack == nullptr) return Set(kMovInvalidTrack);
  if (srcTrack->tkhd_tail.size() < 60 || dstTrack->tkhd_tail.size() < 60) return Set(kMovParamErr);
  // Copies only the first 52 bytes, so the destination keeps its width and height at bytes 52 and
  // 56.
  std::copy_n(srcTrack->tkhd_tail.begin(), 52, dstTrack->tkhd_tail.begin());
  return Set(kMovNoErr);
}

TimeValue GetTrackOffset(Track track) {
  if (track == nullptr) return 0;
  // The length of the leading gap edits, up to the first media edit.
  int64_t offset = 0;
  for (const Edit& e : track->edits) {
    if (e.media_time >= 0) break;
    offset += e.duration;
  }
  return static_cast<TimeValue>(std::min<int64_t>(offset, INT32_MAX));
}

void SetMovieSelection(Movie movie, TimeValue selectionTime, TimeValue selectionDuration) {
  if (movie == nullptr || selectionTime < 0 || selectionDuration < 0) {
    Set(kMovParamErr);
    return;
  }
  movie->selection_start = selectionTime;
  movie->selection_duration = selectionDuration;
  Set(kMovNoErr);
}

// Copies the source selection of each track that has media into new tracks of dst, after dst's
// selection start. Every piece of a source edit inside [from, to) keeps its rate, starts later in
// the media by the part cut off, and is rescaled from the src time scale to the dst time scale.
// Media records are copied whole.
OSErr AddMovieSelection(Movie dst, Movie src) {
  if (dst == nullptr || src == nullptr) return Set(kMovInvalidMovie);
  if (dst == src) return Set(kMovParamErr);
  if (src->selection_duration == 0) return Set(kMovNoErr);
  const int64_t from = src->selection_start, to = from + src->selection_duration;
  // Pieces rescale both of their ends from the edit's start and subtract, so rounding does not
  // pile up along the edit. E.g. src 600 and dst 30: a piece from 100 to 400 becomes 20 − 5 = 15
  // units.
  const auto rescale = [&](int64_t units) {
    return static_cast<int64_t>(static_cast<__int128>(units) * dst->timescale / src->timescale);
  };
  std::vector<std::unique_ptr<TrackRecord>> added;
  uint32_t id = 1;
  for (const auto& o : dst->tracks) id = std::max(id, o->id + 1);
  for (const auto& s : src->tracks) {
    if (!s->media) continue;
    auto t = std::make_unique<TrackRecord>();
    t->movie = dst;
    t->id = id++;
    t->flags = s->flags;
    t->tkhd_tail = s->tkhd_tail;
    t->trak = s->trak;
    t->had_edits = true;
    // dst's selection start is in dst units and is used directly as the length of a leading gap.
    if (dst->selection_start > 0) t->edits.push_back(Edit{dst->selection_start, -1, 0x10000});
    int64_t start = 0;
    for (const Edit& e : s->edits) {
      const int64_t lo = std::max(start, from), hi = std::min(start + e.duration, to);
      if (lo < hi) {
        Edit piece = e;
        if (e.media_time >= 0) piece.media_time = e.media_time + MediaSpan(*s, e, lo - start);
        piece.duration = rescale(hi - start) - rescale(lo - start);
        if (piece.duration > 0) t->edits.push_back(piece);
      }
      start += e.duration;
    }
    t->media = std::make_unique<MediaRecord>(*s->media);
    t->media->track = t.get();
    added.push_back(std::move(t));
  }
  // Tracks join dst only after all of them are built. Their ids continue above dst's highest id.
  for (auto& t : added) dst->tracks.push_back(std::move(t));
  return Set(kMovNoErr);
}

}  // extern "C"

// ---- User data and timecode media ------------------------------------------------------------

struct UserDataRecord {
  // One item. Items keep their insertion order, and several may share a type; GetUserDataItem
  // finds them by index within their type.
  struct Item {
    uint32_t type = 0;
    std::vector<char> data;
  };
  std::vector<Item> items;
};

namespace {

// The extension atoms of a timecode description (file byte order) as [begin, end) spans;
// false when one does not fit inside the description. Fewer than 8 bytes left, or a size of
// 0, end the list (writers pad descriptions with zeros).
bool ExtensionAtoms(const char* d, size_t size, std::vector<std::pair<size_t, size_t>>* atoms) {
  for (size_t at = kMovTimeCodeDescriptionSize; at < size;) {
    if (size - at < 8) return true;
    const uint32_t n = kv::movies::BE32(d, at);
    if (n == 0) return true;
    // A size below the 8-byte header, or one that runs past the description, makes the whole
    // description invalid.
    if (n < 8 || n > size - at) return false;
    atoms->emplace_back(at, at + n);
    at += n;
  }
  return true;
}

// The native 32-bit value at byte 4 must be the timecode media type.
bool IsTimeCodeDescription(SampleDescriptionHandle h) {
  return h != nullptr && *h != nullptr && GetHandleSize(h) >= kMovTimeCodeDescriptionSize &&
         kv::movies::LoadNative<uint32_t>(*h, 4) == kMovTimeCodeMediaType;
}

// The checks both source-reference calls make, and the description's extension atoms.
OSErr SourceRefAtoms(MediaHandler mh, SampleDescriptionHandle desc, bool have_user_data,
                     std::vector<std::pair<size_t, size_t>>* atoms) {
  if (mh == nullptr) return kMovInvalidMedia;
  if (!have_user_data) return kMovParamErr;
  if (!IsTimeCodeDescription(desc)) return kMovInvalidSampleDescription;
  const auto size = static_cast<size_t>(GetHandleSize(desc));
  return ExtensionAtoms(*desc, size, atoms) ? kMovNoErr : kMovInvalidSampleDescription;
}

// Hours, minutes, seconds and frames of a frame number; under drop-frame counting the first
// `drop` numbers of every minute except each tenth are skipped.
TimeCodeTime FrameToTime(int64_t frame, const TimeCodeDef& def) {
  const int64_t per_second = std::max<int64_t>(def.numFrames, 1);
  // Drop-frame counting below 15 frames per second drops nothing. drop is fps / 15, e.g. 2 at 30
  // fps, so a minute holds 1798 numbers and ten minutes 17982.
  if ((def.flags & tcDropFrame) != 0 && per_second >= 15) {
    const int64_t drop = per_second / 15;
    const int64_t per_minute = per_second * 60 - drop;
    const int64_t per_ten = per_second * 600 - drop * 9;
    const int64_t tens = frame / per_ten, rest = frame % per_ten;
    // Turns the count into one as if no numbers were skipped: drop × 9 for each full ten minutes,
    // plus drop for each minute after the first of the current ten. E.g. at 30 fps, frame 1800
    // gives rest 1800 and (1800 − 2) / 1798 = 1, so 1802, which reads 00:01:00;02.
    frame += drop * 9 * tens + (rest > drop ? drop * ((rest - drop) / per_minute) : 0);
  }
  TimeCodeTime t{};
  t.frames = static_cast<uint8_t>(frame % per_second);
  const int64_t seconds = frame / per_second;
  t.seconds = static_cast<uint8_t>(seconds % 60);
  t.minutes = static_cast<uint8_t>(seconds / 60 % 60);
  const int64_t hours = seconds / 3600;
  // Hours wrap at 24 with tc24HourMax, and otherwise at 256 to fit uint8_t.
  t.hours = static_cast<uint8_t>((def.flags & tc24HourMax) != 0 ? hours % 24 : hours % 256);
  return t;
}

}  // namespace

// Empty: a MediaHandler is a Media's address after a cast.
struct MediaHandlerRecord {};

extern "C" {

// The record must be freed with DisposeUserData.
OSErr NewUserData(UserData* out) {
  if (out == nullptr) return Set(kMovParamErr);
  *out = new UserDataRecord;
  return Set(kMovNoErr);
}

OSErr DisposeUserData(UserData userData) {
  delete userData;
  return Set(kMovNoErr);
}

// Copies the handle's bytes. Items of the same type are kept in the order they were added.
OSErr AddUserData(UserData userData, Handle data, OSType type) {
  if (userData == nullptr || data == nullptr || *data == nullptr) return Set(kMovParamErr);
  userData->items.push_back({type, std::vector<char>(*data, *data + GetHandleSize(data))});
  return Set(kMovNoErr);
}

// index counts from 1 among the items of this type. No match answers kMovPropertyNotFound and
// leaves data as it was.
OSErr GetUserDataItem(UserData userData, Handle data, OSType type, int32_t index) {
  if (userData == nullptr || data == nullptr) return Set(kMovParamErr);
  int32_t seen = 0;
  for (const auto& item : userData->items) {
    if (item.type != type || ++seen != index) continue;
    if (SetHandleSize(data, static_cast<int64_t>(item.data.size())) != kMovNoErr)
      return Set(kMovMemFullErr);
    std::copy(item.data.begin(), item.data.end(), *data);
    return Set(kMovNoErr);
  }
  return Set(kMovPropertyNotFound);
}

// The handler stands for its media: the record is never dereferenced.
MediaHandler GetMediaHandler(Media media) {
  if (media == nullptr || media->type != kMovTimeCodeMediaType) {
    Set(kMovInvalidMedia);
    return nullptr;
  }
  Set(kMovNoErr);
  return reinterpret_cast<MediaHandler>(media);
}

// Only the bits in flagsMask change. E.g. old 0b0101, flags 0b0010 and mask 0b0011 give 0b0110.
OSErr TCSetTimeCodeFlags(MediaHandler mh, int32_t flags, int32_t flagsMask) {
  if (mh == nullptr) return Set(kMovInvalidMedia);
  Media media = reinterpret_cast<Media>(mh);
  media->handler_flags = (media->handler_flags & ~flagsMask) | (flags & flagsMask);
  return Set(kMovNoErr);
}

// Reads the timecode sample that holds mediaTime. Its first 4 bytes, a big-endian signed value,
// are the frame number at the sample's start, and the whole frames elapsed since then are added to
// it. The definition comes from native fields of the sample's description at bytes 20 to 32.
OSErr TCGetTimeCodeAtTime(MediaHandler mh, TimeValue mediaTime, int32_t* frameNum,
                          TimeCodeDef* tcdef, TimeCodeRecord* tcrec, UserData* srcRefH) {
  if (mh == nullptr) return Set(kMovInvalidMedia);
  Media media = reinterpret_cast<Media>(mh);
  if (srcRefH != nullptr) *srcRefH = nullptr;
  Handle desc = NewHandle(0);
  Handle sample = NewHandle(0);
  if (desc == nullptr || sample == nullptr) {
    DisposeHandle(desc);
    DisposeHandle(sample);
    return Set(kMovMemFullErr);
  }
  int32_t size = 0;
  TimeValue sampleTime = 0;
  OSErr err = GetMediaSample(media, sample, 0, &size, mediaTime, &sampleTime, nullptr, desc,
                             nullptr, 1, nullptr, nullptr);
  // A sample under 4 bytes, or a description that is not a timecode description, is refused.
  if (err == kMovNoErr && (size < 4 || !IsTimeCodeDescription(desc)))
    err = kMovInvalidSampleDescription;
  TimeCodeDef def{};
  if (err == kMovNoErr) {
    def.flags = kv::movies::LoadNative<int32_t>(*desc, 20);
    def.fTimeScale = kv::movies::LoadNative<int32_t>(*desc, 24);
    def.frameDuration = kv::movies::LoadNative<int32_t>(*desc, 28);
    def.numFrames = static_cast<uint8_t>((*desc)[32]);
    if (def.fTimeScale <= 0 || def.frameDuration <= 0) err = kMovInvalidSampleDescription;
  }
  if (err == kMovNoErr) {
    // Frames since the sample's start, counted in the description's time scale.
    const __int128 elapsed = static_cast<__int128>(mediaTime - sampleTime) * def.fTimeScale /
                             (static_cast<__int128>(media->timescale) * def.frameDuration);
    // E.g. media scale 600, fTimeScale 2997, frameDuration 100 and 300 units since the sample's
    // start give 300 × 2997 / (600 × 100) = 14 whole frames.
    const int64_t frame =
        int64_t{static_cast<int32_t>(kv::movies::BE32(*sample, 0))} + static_cast<int64_t>(elapsed);
    if (frameNum != nullptr) *frameNum = static_cast<int32_t>(frame);
    if (tcdef != nullptr) *tcdef = def;
    if (tcrec != nullptr) {
      // Counter mode answers the frame number itself. Otherwise the number is split into hours,
      // minutes, seconds and frames, with a negative number taken as 0.
      if ((def.flags & tcCounter) != 0)
        tcrec->counter = static_cast<int32_t>(frame);
      else
        tcrec->t = FrameToTime(std::max<int64_t>(frame, 0), def);
    }
    // The source reference is read from the same description.
    if (srcRefH != nullptr) err = TCGetSourceRef(mh, desc, srcRefH);
  }
  DisposeHandle(desc);
  DisposeHandle(sample);
  return Set(err);
}

// The payload of the first 'name' extension atom, past its 8-byte header, becomes a new UserData
// with one 'name' item, which the caller owns. Without such an atom, *srefH stays nullptr and the
// answer is still success.
OSErr TCGetSourceRef(MediaHandler mh, TimeCodeDescriptionHandle tcdH, UserData* srefH) {
  if (srefH != nullptr) *srefH = nullptr;
  std::vector<std::pair<size_t, size_t>> atoms;
  if (const OSErr err = SourceRefAtoms(mh, tcdH, srefH != nullptr, &atoms)) return Set(err);
  for (const auto& [begin, end] : atoms) {
    if (kv::movies::BE32(*tcdH, begin + 4) != FourCC("name")) continue;
    auto* ud = new UserDataRecord;
    ud->items.push_back({FourCC("name"), std::vector<char>(*tcdH + begin + 8, *tcdH + end)});
    *srefH = ud;
    break;
  }
  return Set(kMovNoErr);
}

// Rebuilds the description: the fixed part, then each extension atom except 'name', then one
// 'name' atom from srefH's first 'name' item. Without such an item, the description is left with
// no name. The native size field is set to the new length and the handle is resized.
OSErr TCSetSourceRef(MediaHandler mh, TimeCodeDescriptionHandle tcdH, UserData srefH) {
  std::vector<std::pair<size_t, size_t>> atoms;
  if (const OSErr err = SourceRefAtoms(mh, tcdH, srefH != nullptr, &atoms)) return Set(err);
  std::vector<char> out(*tcdH, *tcdH + kMovTimeCodeDescriptionSize);
  for (const auto& [begin, end] : atoms)
    if (kv::movies::BE32(*tcdH, begin + 4) != FourCC("name"))
      out.insert(out.end(), *tcdH + begin, *tcdH + end);
  for (const auto& item : srefH->items) {
    if (item.type != FourCC("name")) continue;
    // The cap keeps the new atom's 32-bit size and the handle's length within bounds.
    if (item.data.size() > kMovMaxHandleSize / 2) return Set(kMovParamErr);
    const size_t at = out.size();
    out.resize(at + 8);
    kv::movies::StoreBE(out.data(), at, item.data.size() + 8, 4);
    kv::movies::StoreBE(out.data(), at + 4, FourCC("name"), 4);
    out.insert(out.end(), item.data.begin(), item.data.end());
    break;
  }
  kv::movies::StoreNative<int32_t>(out.data(), 0, static_cast<int32_t>(out.size()));
  if (SetHandleSize(tcdH, static_cast<int64_t>(out.size())) != kMovNoErr)
    return Set(kMovMemFullErr);
  std::copy(out.begin(), out.end(), *tcdH);
  return Set(kMovNoErr);
}

}  // extern "C"
