// The ".mov" file layout: the top level of a file, the movie atom and everything inside it,
// read into the model and written back from it. Atoms of 32- and 64-bit size, 32- and 64-bit
// chunk offsets; atoms this reader does not know are kept whole and written back in place.
//
// Every size, count and offset is checked against the bytes that hold it and against the
// file, before anything is allocated or read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <limits>

#include "platform/movies/kvmovies_private.h"

namespace kv::movies {
namespace {

using kv::movies::FourCC;

// A movie atom larger than this is not read (it would describe billions of samples).
constexpr uint64_t kMaxMovieAtom = uint64_t{256} << 20;
// A sample count above INT32_MAX in the sample-size table is refused.
constexpr uint32_t kMaxSamples = static_cast<uint32_t>(INT32_MAX);

// Byte offset and width of one number inside a sample description.
struct Field {
  uint8_t offset;
  uint8_t width;
};

// The fixed fields of each kind of description that are numbers (names and reserved bytes
// stay as they are).
constexpr Field kCommonFields[] = {{0, 4}, {4, 4}, {14, 2}};
// Offsets are counted from the start of the description, with widths of 2, 4 or 8 bytes.
constexpr Field kVideoFields[] = {{16, 2}, {18, 2}, {20, 4}, {24, 4}, {28, 4}, {32, 2}, {34, 2},
                                  {36, 4}, {40, 4}, {44, 4}, {48, 2}, {82, 2}, {84, 2}};
constexpr Field kSoundV0Fields[] = {{16, 2}, {18, 2}, {20, 4}, {24, 2},
                                    {26, 2}, {28, 2}, {30, 2}, {32, 4}};
constexpr Field kSoundV1Fields[] = {{36, 4}, {40, 4}, {44, 4}, {48, 4}};
constexpr Field kSoundV2Fields[] = {{16, 2}, {18, 2}, {20, 4}, {24, 2}, {26, 2}, {28, 2},
                                    {30, 2}, {32, 4}, {36, 4}, {40, 8}, {48, 4}, {52, 4},
                                    {56, 4}, {60, 4}, {64, 4}, {68, 4}};
constexpr Field kTimeCodeFields[] = {{16, 4}, {20, 4}, {24, 4}, {28, 4}};

// Reading to native turns big-endian bytes into a value and writes that value back in native order
// in place; writing does the reverse. Bytes 00 00 01 2C of width 4 become 300, stored as 2C 01 00
// 00.
template <size_t N>
void Swap(char* d, const Field (&fields)[N], bool to_native) {
  for (const Field& f : fields) {
    uint64_t v = 0;
    if (to_native) {
      v = LoadBE(d, f.offset, f.width);
      std::memcpy(d + f.offset, &v, f.width);  // little-endian: the low bytes first
    } else {
      std::memcpy(&v, d + f.offset, f.width);
      StoreBE(d, f.offset, v, f.width);
    }
  }
}

// The common fields are swapped for every kind, then the kind's own table. For sound, version 2
// uses its own table, version 1 adds its table to version 0's, and any other version gets version
// 0's.
void SwapDescription(uint32_t media_type, char* d, int16_t sound_version, bool to_native) {
  Swap(d, kCommonFields, to_native);
  if (media_type == kMovVideoMediaType) Swap(d, kVideoFields, to_native);
  if (media_type == kMovTimeCodeMediaType) Swap(d, kTimeCodeFields, to_native);
  if (media_type != kMovSoundMediaType) return;
  if (sound_version == 2) {
    Swap(d, kSoundV2Fields, to_native);
    return;
  }
  Swap(d, kSoundV0Fields, to_native);
  if (sound_version == 1) Swap(d, kSoundV1Fields, to_native);
}

// ---- Reading ---------------------------------------------------------------------------------

struct Atom {
  uint32_t type = 0;
  size_t begin = 0;    // the header
  size_t payload = 0;  // the payload
  size_t end = 0;
};

// The atom at `at` inside [at, end): false when its header or size does not fit.
bool NextAtom(const char* d, size_t at, size_t end, Atom* atom) {
  // The caller must keep at <= end, since the sizes are unsigned. A size field of 1 means a 64-bit
  // size follows with a 16-byte header; 0 means up to `end`, so at 0 with end 100 gives size 100.
  if (end - at < 8) return false;
  uint64_t size = BE32(d, at);
  size_t header = 8;
  if (size == 1) {
    if (end - at < 16) return false;
    size = BE64(d, at + 8);
    header = 16;
  } else if (size == 0) {
    size = end - at;
  }
  // Because the size is at least the header and within the range, `end` is never passed and each
  // step moves at least 8 bytes.
  if (size < header || size > end - at) return false;
  atom->type = BE32(d, at + 4);
  atom->begin = at;
  atom->payload = at + header;
  atom->end = at + static_cast<size_t>(size);
  return true;
}

// d_ is the movie atom's payload, and every size_t offset is relative to it. file_size_ bounds the
// chunk data, which uses file offsets.
class Parser {
 public:
  Parser(const char* d, uint64_t file_size) : d_(d), file_size_(file_size) {}

  OSErr Movie(size_t begin, size_t end, MovieRecord* movie);

 private:
  // Walks the children of a container; unknown ones are kept whole in `order`.
  template <typename Known>
  OSErr Children(size_t begin, size_t end, std::vector<Child>* order, Known known);

  OSErr Mvhd(const Atom& a, MovieRecord* m);
  OSErr Trak(const Atom& a, MovieRecord* m);
  OSErr Tkhd(const Atom& a, TrackRecord* t);
  OSErr Elst(const Atom& a, TrackRecord* t);
  OSErr Tref(const Atom& a, TrackRecord* t);
  OSErr Mdia(const Atom& a, TrackRecord* t);
  OSErr Mdhd(const Atom& a, MediaRecord* m);
  OSErr Dref(const Atom& a, MediaRecord* m);
  OSErr Stbl(const Atom& a, MediaRecord* m);
  OSErr Stsd(const Atom& a, MediaRecord* m);
  OSErr CheckSampleTable(MediaRecord* m);

  // A full atom's payload after its version and flags; false when shorter than `need`.
  bool Full(const Atom& a, size_t need, uint8_t* version) const {
    if (a.end - a.payload < 4 + need) return false;
    *version = static_cast<uint8_t>(d_[a.payload]);
    return true;
  }
  // A table of `count` entries of `width` bytes at `at`, inside the atom.
  bool Table(const Atom& a, size_t at, uint64_t count, size_t width) const {
    return at <= a.end && count <= (a.end - at) / width;
  }

  const char* d_;
  uint64_t file_size_;
  // These flags and to_chunk_ belong to the sample table being read. CheckSampleTable resets them
  // for the next track's table.
  bool saw_stco_ = false, saw_stsz_ = false, saw_stsc_ = false, saw_stts_ = false,
       saw_stsd_ = false;
  struct ToChunk {
    uint32_t first, count, desc;
  };
  std::vector<ToChunk> to_chunk_;
};

// The callback marks a child known when it reads it. Known children keep only their type in
// `order`, so the writer regenerates them in the same place, while unknown ones keep their bytes.
// A null `order` drops the layout.
template <typename Known>
OSErr Parser::Children(size_t begin, size_t end, std::vector<Child>* order, Known known) {
  for (size_t at = begin; at < end;) {
    Atom a;
    if (!NextAtom(d_, at, end, &a)) return kMovBadFileFormat;
    bool is_known = false;
    if (const OSErr err = known(a, &is_known)) return err;
    Child c;
    c.type = a.type;
    if (!is_known) c.raw.assign(d_ + a.begin, d_ + a.end);
    if (order != nullptr) order->push_back(std::move(c));
    at = a.end;
  }
  return kMovNoErr;
}

// Exactly one mvhd is required; a second one is refused.
OSErr Parser::Movie(size_t begin, size_t end, MovieRecord* movie) {
  bool saw_mvhd = false;
  const OSErr err = Children(begin, end, &movie->moov, [&](const Atom& a, bool* known) -> OSErr {
    if (a.type == FourCC("mvhd")) {
      if (saw_mvhd) return kMovBadFileFormat;
      saw_mvhd = *known = true;
      return Mvhd(a, movie);
    }
    if (a.type == FourCC("trak")) {
      *known = true;
      return Trak(a, movie);
    }
    return kMovNoErr;
  });
  if (err != kMovNoErr) return err;
  return saw_mvhd ? kMovNoErr : kMovBadFileFormat;
}

OSErr Parser::Mvhd(const Atom& a, MovieRecord* m) {
  uint8_t v = 0;
  // Only versions 0 and 1 are read; version 1 widens the times and duration to 8 bytes.
  if (!Full(a, 96, &v) || v > 1) return kMovBadFileFormat;
  const size_t p = a.payload + 4;
  const size_t w = v == 1 ? 8 : 4;
  if (v == 1 && a.end - p < 108) return kMovBadFileFormat;
  m->ctime = LoadBE(d_, p, w);
  m->mtime = LoadBE(d_, p + w, w);
  m->timescale = BE32(d_, p + 2 * w);
  // A zero timescale is refused because the movie timescale is used as a divisor and multiplier in
  // edit times.
  if (m->timescale == 0) return kMovBadFileFormat;
  const size_t tail = p + 3 * w + 4 + w;
  m->mvhd_tail.assign(d_ + tail, d_ + tail + 76);
  return kMovNoErr;
}

OSErr Parser::Trak(const Atom& a, MovieRecord* m) {
  // A movie with more than 1024 tracks is refused.
  if (m->tracks.size() >= 1024) return kMovBadFileFormat;
  auto t = std::make_unique<TrackRecord>();
  t->movie = m;
  bool saw_tkhd = false;
  const OSErr err = Children(a.payload, a.end, &t->trak, [&](const Atom& c, bool* known) -> OSErr {
    if (c.type == FourCC("tkhd")) {
      if (saw_tkhd) return kMovBadFileFormat;
      saw_tkhd = *known = true;
      return Tkhd(c, t.get());
    }
    if (c.type == FourCC("edts")) {
      if (t->had_edits) return kMovBadFileFormat;
      t->had_edits = *known = true;
      // Only elst inside edts is read. Other children of edts are passed over and not kept, since
      // the writer rebuilds edts from the edits.
      return Children(c.payload, c.end, nullptr, [&](const Atom& e, bool*) -> OSErr {
        return e.type == FourCC("elst") ? Elst(e, t.get()) : OSErr{kMovNoErr};
      });
    }
    if (c.type == FourCC("tref")) {
      if (!t->refs.empty()) return kMovBadFileFormat;
      *known = true;
      return Tref(c, t.get());
    }
    if (c.type == FourCC("mdia")) {
      if (t->media) return kMovBadFileFormat;
      *known = true;
      return Mdia(c, t.get());
    }
    return kMovNoErr;
  });
  if (err != kMovNoErr) return err;
  if (!saw_tkhd || !t->media) return kMovBadFileFormat;
  // Without an edit list, one edit spans the media's duration converted to the movie timescale.
  // Media of 96000 units at 48000 in a movie at 600 gives 1200, with rate 0x10000, which
  // EditsImplicit also tests for.
  if (!t->had_edits) {
    // No edit list: the whole media plays once from the start.
    const MediaRecord& md = *t->media;
    uint64_t total = 0;
    for (const TimeRun& r : md.times) total += uint64_t{r.count} * r.delta;
    t->edits.push_back(Edit{static_cast<int64_t>(total * m->timescale / md.timescale), 0, 0x10000});
  }
  m->tracks.push_back(std::move(t));
  return kMovNoErr;
}

OSErr Parser::Tkhd(const Atom& a, TrackRecord* t) {
  uint8_t v = 0;
  if (!Full(a, 80, &v) || v > 1) return kMovBadFileFormat;
  if (v == 1 && a.end - a.payload < 96) return kMovBadFileFormat;
  const size_t p = a.payload + 4;
  const size_t w = v == 1 ? 8 : 4;
  // The flags are the low 24 bits of the version-and-flags word.
  t->flags = BE32(d_, a.payload) & 0xFFFFFF;
  t->ctime = LoadBE(d_, p, w);
  t->mtime = LoadBE(d_, p + w, w);
  t->id = BE32(d_, p + 2 * w);
  const size_t tail = p + 2 * w + 8 + w;
  t->tkhd_tail.assign(d_ + tail, d_ + tail + 60);
  return kMovNoErr;
}

// Each child is one kind of reference: a table of 32-bit track ids filling the atom.
OSErr Parser::Tref(const Atom& a, TrackRecord* t) {
  return Children(a.payload, a.end, nullptr, [&](const Atom& c, bool*) -> OSErr {
    const size_t bytes = c.end - c.payload;
    if (bytes % 4 != 0 || t->refs.size() >= 64) return kMovBadFileFormat;
    TrackRef r;
    r.type = c.type;
    for (size_t at = c.payload; at < c.end; at += 4) r.ids.push_back(BE32(d_, at));
    t->refs.push_back(std::move(r));
    return kMovNoErr;
  });
}

OSErr Parser::Elst(const Atom& a, TrackRecord* t) {
  uint8_t v = 0;
  // A second elst in the same track is refused because edits must still be empty.
  if (!Full(a, 4, &v) || v > 1 || !t->edits.empty()) return kMovBadFileFormat;
  const uint32_t count = BE32(d_, a.payload + 4);
  // Entries are 12 bytes in version 0 and 20 bytes in version 1.
  const size_t width = v == 1 ? 20 : 12;
  if (!Table(a, a.payload + 8, count, width)) return kMovBadFileFormat;
  t->edits.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = a.payload + 8 + size_t{i} * width;
    Edit edit;
    if (v == 1) {
      edit.duration = static_cast<int64_t>(BE64(d_, e));
      edit.media_time = static_cast<int64_t>(BE64(d_, e + 8));
      edit.rate = static_cast<int32_t>(BE32(d_, e + 16));
    } else {
      edit.duration = BE32(d_, e);
      // The version 0 media time is sign-extended through int32, so 0xFFFFFFFF reads as -1.
      edit.media_time = static_cast<int32_t>(BE32(d_, e + 4));
      edit.rate = static_cast<int32_t>(BE32(d_, e + 8));
    }
    // -1 is the only negative media time accepted.
    if (edit.duration < 0 || edit.media_time < -1) return kMovBadFileFormat;
    t->edits.push_back(edit);
  }
  return kMovNoErr;
}

// Two passes are needed because the hdlr subtype decides the layout of the sample descriptions,
// and hdlr may come after minf.
OSErr Parser::Mdia(const Atom& a, TrackRecord* t) {
  auto m = std::make_unique<MediaRecord>();
  m->track = t;
  bool saw_mdhd = false, saw_hdlr = false, saw_minf = false;
  OSErr err = Children(a.payload, a.end, &m->mdia, [&](const Atom& c, bool* known) -> OSErr {
    if (c.type == FourCC("mdhd")) {
      if (saw_mdhd) return kMovBadFileFormat;
      saw_mdhd = *known = true;
      return Mdhd(c, m.get());
    }
    // hdlr is never marked known, so it is written back byte for byte. A second hdlr is not read
    // at all.
    if (c.type == FourCC("hdlr") && !saw_hdlr) {
      // Kept whole; the media kind is its subtype.
      uint8_t v = 0;
      if (!Full(c, 8, &v)) return kMovBadFileFormat;
      m->type = BE32(d_, c.payload + 8);
      saw_hdlr = true;
      return kMovNoErr;
    }
    if (c.type == FourCC("minf")) {
      if (saw_minf) return kMovBadFileFormat;
      saw_minf = *known = true;
      return kMovNoErr;  // read once the kind is known
    }
    return kMovNoErr;
  });
  if (err != kMovNoErr) return err;
  if (!saw_mdhd || !saw_hdlr || !saw_minf) return kMovBadFileFormat;
  // The media information, now that the handler says what the descriptions are.
  for (size_t at = a.payload; at < a.end;) {
    Atom c;
    // The return value is not checked because the first pass already walked this same range
    // successfully.
    NextAtom(d_, at, a.end, &c);
    at = c.end;
    if (c.type != FourCC("minf")) continue;
    bool saw_stbl = false, saw_dinf = false;
    err = Children(c.payload, c.end, &m->minf, [&](const Atom& g, bool* known) -> OSErr {
      if (g.type == FourCC("dinf")) {
        if (saw_dinf) return kMovBadFileFormat;
        saw_dinf = *known = true;
        bool saw_dref = false;
        return Children(g.payload, g.end, &m->dinf, [&](const Atom& r, bool* k) -> OSErr {
          if (r.type != FourCC("dref")) return kMovNoErr;
          if (saw_dref) return kMovBadFileFormat;
          saw_dref = *k = true;
          return Dref(r, m.get());
        });
      }
      if (g.type == FourCC("stbl")) {
        if (saw_stbl) return kMovBadFileFormat;
        saw_stbl = *known = true;
        return Stbl(g, m.get());
      }
      return kMovNoErr;
    });
    if (err != kMovNoErr) return err;
    if (!saw_stbl) return kMovBadFileFormat;
    break;
  }
  // After conversion, each description's field at offset 14 must name an existing data reference,
  // counted from 1. Media with no dref entries fails here.
  for (const auto& desc : m->descriptions) {
    const uint16_t index = LoadNative<uint16_t>(desc.data(), 14);
    if (index == 0 || index > m->refs.size()) return kMovBadFileFormat;
  }
  t->media = std::move(m);
  return kMovNoErr;
}

OSErr Parser::Mdhd(const Atom& a, MediaRecord* m) {
  uint8_t v = 0;
  if (!Full(a, 20, &v) || v > 1) return kMovBadFileFormat;
  if (v == 1 && a.end - a.payload < 36) return kMovBadFileFormat;
  const size_t p = a.payload + 4;
  const size_t w = v == 1 ? 8 : 4;
  m->ctime = LoadBE(d_, p, w);
  m->mtime = LoadBE(d_, p + w, w);
  m->timescale = BE32(d_, p + 2 * w);
  // The media timescale must be from 1 to INT32_MAX.
  if (m->timescale == 0 || m->timescale > INT32_MAX) return kMovBadFileFormat;
  m->language = BE16(d_, p + 3 * w + 4);
  m->quality = BE16(d_, p + 3 * w + 6);
  return kMovNoErr;
}

OSErr Parser::Dref(const Atom& a, MediaRecord* m) {
  uint8_t v = 0;
  if (!Full(a, 4, &v)) return kMovBadFileFormat;
  const uint32_t count = BE32(d_, a.payload + 4);
  // Each entry takes 12 bytes at least.
  if (!Table(a, a.payload + 8, count, 12)) return kMovBadFileFormat;
  size_t at = a.payload + 8;
  for (uint32_t i = 0; i < count; ++i) {
    Atom e;
    // Each entry is read as an atom, so an entry size of 0 takes the rest of the dref.
    if (!NextAtom(d_, at, a.end, &e) || e.end - e.payload < 4) return kMovBadFileFormat;
    DataRefEntry r;
    r.type = e.type;
    r.flags = BE32(d_, e.payload) & 0xFFFFFF;
    r.data.assign(d_ + e.payload + 4, d_ + e.end);
    m->refs.push_back(std::move(r));
    at = e.end;
  }
  return kMovNoErr;
}

OSErr Parser::Stsd(const Atom& a, MediaRecord* m) {
  uint8_t v = 0;
  if (!Full(a, 4, &v)) return kMovBadFileFormat;
  const uint32_t count = BE32(d_, a.payload + 4);
  if (!Table(a, a.payload + 8, count, 16)) return kMovBadFileFormat;
  size_t at = a.payload + 8;
  for (uint32_t i = 0; i < count; ++i) {
    if (a.end - at < 16) return kMovBadFileFormat;
    const uint32_t size = BE32(d_, at);
    // Each description starts with its own 32-bit size, which must be at least 16 and fit in the
    // atom.
    if (size < 16 || size > a.end - at) return kMovBadFileFormat;
    // Too short for its kind gives a distinct error.
    if (size < DescriptionMinimumSize(m->type, d_ + at, size)) return kMovInvalidSampleDescription;
    std::vector<char> desc(d_ + at, d_ + at + size);
    DescriptionToNative(m->type, desc.data(), desc.size());
    m->descriptions.push_back(std::move(desc));
    at += size;
  }
  return kMovNoErr;
}

OSErr Parser::Stbl(const Atom& a, MediaRecord* m) {
  std::vector<uint64_t> offsets;
  OSErr err = Children(a.payload, a.end, &m->stbl, [&](const Atom& c, bool* known) -> OSErr {
    uint8_t v = 0;
    // Each table may appear once; stco and co64 share one flag, so a file cannot have both.
    const auto once = [&](bool* seen) {
      if (*seen) return false;
      *seen = *known = true;
      return true;
    };
    if (c.type == FourCC("stsd")) {
      if (!once(&saw_stsd_)) return kMovBadFileFormat;
      return Stsd(c, m);
    }
    if (c.type == FourCC("stts")) {
      if (!once(&saw_stts_) || !Full(c, 4, &v)) return kMovBadFileFormat;
      const uint32_t count = BE32(d_, c.payload + 4);
      if (!Table(c, c.payload + 8, count, 8)) return kMovBadFileFormat;
      for (uint32_t i = 0; i < count; ++i) {
        const size_t e = c.payload + 8 + size_t{i} * 8;
        TimeRun r{BE32(d_, e), BE32(d_, e + 4)};
        // Runs with a count of 0 are dropped, and a delta above INT32_MAX is refused.
        if (r.count == 0) continue;
        if (r.delta > INT32_MAX) return kMovBadFileFormat;
        m->times.push_back(r);
      }
      return kMovNoErr;
    }
    if (c.type == FourCC("stsc")) {
      if (!once(&saw_stsc_) || !Full(c, 4, &v)) return kMovBadFileFormat;
      const uint32_t count = BE32(d_, c.payload + 4);
      if (!Table(c, c.payload + 8, count, 12)) return kMovBadFileFormat;
      for (uint32_t i = 0; i < count; ++i) {
        const size_t e = c.payload + 8 + size_t{i} * 12;
        to_chunk_.push_back({BE32(d_, e), BE32(d_, e + 4), BE32(d_, e + 8)});
      }
      return kMovNoErr;
    }
    if (c.type == FourCC("stsz")) {
      if (!once(&saw_stsz_) || !Full(c, 8, &v)) return kMovBadFileFormat;
      m->constant_size = BE32(d_, c.payload + 4);
      m->sample_count = BE32(d_, c.payload + 8);
      if (m->sample_count > kMaxSamples) return kMovBadFileFormat;
      // A constant size of 0 means a per-sample size table follows; otherwise no table is read.
      if (m->constant_size == 0) {
        if (!Table(c, c.payload + 12, m->sample_count, 4)) return kMovBadFileFormat;
        m->sizes.resize(m->sample_count);
        for (uint32_t i = 0; i < m->sample_count; ++i)
          m->sizes[i] = BE32(d_, c.payload + 12 + size_t{i} * 4);
      }
      return kMovNoErr;
    }
    if (c.type == FourCC("stco") || c.type == FourCC("co64")) {
      if (!once(&saw_stco_) || !Full(c, 4, &v)) return kMovBadFileFormat;
      const size_t width = c.type == FourCC("co64") ? 8 : 4;
      const uint32_t count = BE32(d_, c.payload + 4);
      if (!Table(c, c.payload + 8, count, width)) return kMovBadFileFormat;
      offsets.resize(count);
      for (uint32_t i = 0; i < count; ++i)
        offsets[i] = LoadBE(d_, c.payload + 8 + size_t{i} * width, width);
      return kMovNoErr;
    }
    if (c.type == FourCC("stss")) {
      // has_sync serves as the once flag for stss and also tells the writer to emit stss.
      if (m->has_sync || !Full(c, 4, &v)) return kMovBadFileFormat;
      *known = m->has_sync = true;
      const uint32_t count = BE32(d_, c.payload + 4);
      if (!Table(c, c.payload + 8, count, 4)) return kMovBadFileFormat;
      m->sync.resize(count);
      for (uint32_t i = 0; i < count; ++i) m->sync[i] = BE32(d_, c.payload + 8 + size_t{i} * 4);
      return kMovNoErr;
    }
    return kMovNoErr;
  });
  if (err != kMovNoErr) return err;
  if (!saw_stsd_ || !saw_stts_ || !saw_stsc_ || !saw_stsz_ || !saw_stco_) return kMovBadFileFormat;
  // The chunks, from the sample-to-chunk runs over the chunk offsets.
  uint64_t sample = 0;
  for (size_t i = 0; i < to_chunk_.size(); ++i) {
    const ToChunk& r = to_chunk_[i];
    const uint64_t next = i + 1 < to_chunk_.size() ? to_chunk_[i + 1].first : offsets.size() + 1;
    // Runs must have a nonzero first chunk, rise strictly and stay within the offsets. Each run's
    // description index must exist.
    if (r.first == 0 || r.first >= next || next > offsets.size() + 1) return kMovBadFileFormat;
    if (r.desc == 0 || r.desc > m->descriptions.size()) return kMovBadFileFormat;
    for (uint64_t c = r.first; c < next; ++c) {
      if (r.count == 0) return kMovBadFileFormat;
      m->chunks.push_back(Chunk{offsets[c - 1], static_cast<uint32_t>(sample), r.count, r.desc});
      sample += r.count;
      // Stopping here keeps first_sample + count within sample_count, which the size lookup in
      // CheckSampleTable relies on.
      if (sample > m->sample_count) return kMovBadFileFormat;
    }
  }
  // The chunks must account for exactly sample_count samples. Offsets without any stsc runs are
  // refused.
  if (sample != m->sample_count || (to_chunk_.empty() && !offsets.empty()))
    return kMovBadFileFormat;
  return CheckSampleTable(m);
}

OSErr Parser::CheckSampleTable(MediaRecord* m) {
  uint64_t timed = 0;
  for (const TimeRun& r : m->times) timed += r.count;
  // The time-to-sample runs must cover exactly the samples in the size table.
  if (timed != m->sample_count) return kMovBadFileFormat;
  for (size_t i = 0; i < m->sync.size(); ++i) {
    // Sync samples are numbered from 1 and must rise strictly within the sample count.
    if (m->sync[i] == 0 || m->sync[i] > m->sample_count) return kMovBadFileFormat;
    if (i > 0 && m->sync[i] <= m->sync[i - 1]) return kMovBadFileFormat;
  }
  // Data of the movie's own file must lie inside it.
  for (const Chunk& c : m->chunks) {
    const std::vector<char>& desc = m->descriptions[c.desc - 1];
    const uint16_t ref = LoadNative<uint16_t>(desc.data(), 14);
    if (ref == 0 || ref > m->refs.size() || (m->refs[ref - 1].flags & 1) == 0) continue;
    uint64_t bytes = 0;
    if (m->constant_size != 0) {
      // A 32-bit size times a 32-bit count always fits in 64 bits.
      bytes = uint64_t{m->constant_size} * c.count;
    } else {
      for (uint32_t s = 0; s < c.count; ++s) bytes += m->sizes[c.first_sample + s];
    }
    // Subtracting the offset from the file size, rather than adding, keeps the bound from
    // overflowing.
    if (c.offset > file_size_ || bytes > file_size_ - c.offset) return kMovBadFileFormat;
  }
  // Errors leave the parser through Movie, so only a success needs the reset before the next
  // track's table.
  saw_stco_ = saw_stsz_ = saw_stsc_ = saw_stts_ = saw_stsd_ = false;
  to_chunk_.clear();
  return kMovNoErr;
}

// ---- Writing ---------------------------------------------------------------------------------

class Writer {
 public:
  explicit Writer(std::vector<char>* out) : out_(out) {}

  // Starts an atom; End patches its size (64-bit when it does not fit 32 bits).
  size_t Begin(uint32_t type) {
    const size_t at = out_->size();
    U32(0);
    U32(type);
    return at;
  }
  // An atom over 32 bits gets 8 extra bytes after its type, a size field of 1 and a 64-bit size
  // that includes them. The insertion lies after any enclosing atom's start, so those offsets stay
  // valid, and their sizes grow with it.
  void End(size_t at) {
    const uint64_t size = out_->size() - at;
    if (size <= UINT32_MAX) {
      StoreBE(out_->data(), at, size, 4);
      return;
    }
    // Too large for 32 bits (never for a movie atom under the read cap, kept for safety).
    out_->insert(out_->begin() + static_cast<std::ptrdiff_t>(at) + 8, 8, 0);
    StoreBE(out_->data(), at, 1, 4);
    StoreBE(out_->data(), at + 8, size + 8, 8);
  }
  void U8(uint8_t v) { out_->push_back(static_cast<char>(v)); }
  void U16(uint16_t v) { N(v, 2); }
  void U32(uint32_t v) { N(v, 4); }
  void U64(uint64_t v) { N(v, 8); }
  void N(uint64_t v, size_t width) {
    const size_t at = out_->size();
    out_->resize(at + width);
    StoreBE(out_->data(), at, v, width);
  }
  void Bytes(const std::vector<char>& b) { out_->insert(out_->end(), b.begin(), b.end()); }

 private:
  std::vector<char>* out_;
};

// The media duration, in media time units: each run's count times its delta.
uint64_t MediaDuration(const MediaRecord& m) {
  uint64_t total = 0;
  for (const TimeRun& r : m.times) total += uint64_t{r.count} * r.delta;
  return total;
}

// The sum of the edit durations, in movie time units.
uint64_t TrackDuration(const TrackRecord& t) {
  uint64_t total = 0;
  for (const Edit& e : t.edits) total += static_cast<uint64_t>(e.duration);
  return total;
}

// Whether the edit list says no more than "the whole media once from the start".
bool EditsImplicit(const TrackRecord& t) {
  // This matches exactly the single edit that Trak makes for a track without edts.
  if (t.edits.size() != 1 || !t.media) return false;
  const Edit& e = t.edits[0];
  const uint64_t whole = MediaDuration(*t.media) * t.movie->timescale / t.media->timescale;
  return e.media_time == 0 && e.rate == 0x10000 && static_cast<uint64_t>(e.duration) == whole;
}

// Times and counts as version 0 fields when they fit, else version 1.
void Times(Writer& w, uint64_t ctime, uint64_t mtime, bool wide) {
  w.N(ctime, wide ? 8 : 4);
  w.N(mtime, wide ? 8 : 4);
}

void WriteMvhd(Writer& w, const MovieRecord& m, uint64_t duration, uint32_t next_id) {
  // Version 1 is chosen when the duration or either time needs more than 32 bits; the version is
  // the top byte of the first word.
  const bool wide = duration > UINT32_MAX || m.ctime > UINT32_MAX || m.mtime > UINT32_MAX;
  const size_t at = w.Begin(FourCC("mvhd"));
  w.U32(wide ? 0x01000000u : 0);
  Times(w, m.ctime, m.mtime, wide);
  w.U32(m.timescale);
  w.N(duration, wide ? 8 : 4);
  w.Bytes(m.mvhd_tail);
  w.U32(next_id);
  w.End(at);
}

void WriteTkhd(Writer& w, const TrackRecord& t) {
  const uint64_t duration = TrackDuration(t);
  const bool wide = duration > UINT32_MAX || t.ctime > UINT32_MAX || t.mtime > UINT32_MAX;
  const size_t at = w.Begin(FourCC("tkhd"));
  w.U32((wide ? 0x01000000u : 0) | (t.flags & 0xFFFFFF));
  Times(w, t.ctime, t.mtime, wide);
  w.U32(t.id);
  // The 4 bytes after the track id are written as zero.
  w.U32(0);
  w.N(duration, wide ? 8 : 4);
  w.Bytes(t.tkhd_tail);
  w.End(at);
}

void WriteEdts(Writer& w, const TrackRecord& t) {
  bool wide = false;
  // One edit that needs wide fields makes the whole table version 1.
  for (const Edit& e : t.edits) wide = wide || e.duration > UINT32_MAX || e.media_time > INT32_MAX;
  const size_t edts = w.Begin(FourCC("edts"));
  const size_t elst = w.Begin(FourCC("elst"));
  w.U32(wide ? 0x01000000u : 0);
  w.U32(static_cast<uint32_t>(t.edits.size()));
  for (const Edit& e : t.edits) {
    w.N(static_cast<uint64_t>(e.duration), wide ? 8 : 4);
    w.N(static_cast<uint64_t>(e.media_time), wide ? 8 : 4);
    w.U32(static_cast<uint32_t>(e.rate));
  }
  w.End(elst);
  w.End(edts);
}

// References to disposed tracks (id 0) are left out, and kinds with none left with them.
void WriteTref(Writer& w, const TrackRecord& t) {
  bool any = false;
  for (const TrackRef& r : t.refs)
    for (uint32_t id : r.ids) any = any || id != 0;
  if (!any) return;
  const size_t tref = w.Begin(FourCC("tref"));
  for (const TrackRef& r : t.refs) {
    if (std::all_of(r.ids.begin(), r.ids.end(), [](uint32_t id) { return id == 0; })) continue;
    const size_t kind = w.Begin(r.type);
    for (uint32_t id : r.ids)
      if (id != 0) w.U32(id);
    w.End(kind);
  }
  w.End(tref);
}

void WriteMdhd(Writer& w, const MediaRecord& m) {
  const uint64_t duration = MediaDuration(m);
  const bool wide = duration > UINT32_MAX || m.ctime > UINT32_MAX || m.mtime > UINT32_MAX;
  const size_t at = w.Begin(FourCC("mdhd"));
  w.U32(wide ? 0x01000000u : 0);
  Times(w, m.ctime, m.mtime, wide);
  w.U32(m.timescale);
  w.N(duration, wide ? 8 : 4);
  w.U16(m.language);
  w.U16(m.quality);
  w.End(at);
}

void WriteDref(Writer& w, const MediaRecord& m) {
  const size_t at = w.Begin(FourCC("dref"));
  w.U32(0);
  w.U32(static_cast<uint32_t>(m.refs.size()));
  for (const DataRefEntry& r : m.refs) {
    const size_t e = w.Begin(r.type);
    w.U32(r.flags & 0xFFFFFF);
    w.Bytes(r.data);
    w.End(e);
  }
  w.End(at);
}

void WriteStbl(Writer& w, const MediaRecord& m, const std::vector<Child>& order) {
  const auto stsd = [&] {
    const size_t at = w.Begin(FourCC("stsd"));
    w.U32(0);
    w.U32(static_cast<uint32_t>(m.descriptions.size()));
    for (const auto& d : m.descriptions) {
      std::vector<char> file = d;
      DescriptionToFile(m.type, file.data(), file.size());
      w.Bytes(file);
    }
    w.End(at);
  };
  const auto stts = [&] {
    const size_t at = w.Begin(FourCC("stts"));
    w.U32(0);
    w.U32(static_cast<uint32_t>(m.times.size()));
    for (const TimeRun& r : m.times) {
      w.U32(r.count);
      w.U32(r.delta);
    }
    w.End(at);
  };
  // Neighbouring chunks with the same count and description collapse into one run keyed by its
  // first chunk, counted from 1. Counts 4,4,2,2,2 all with description 1 give {1,4,1},{3,2,1}.
  const auto stsc = [&] {
    const size_t at = w.Begin(FourCC("stsc"));
    w.U32(0);
    std::vector<std::array<uint32_t, 3>> runs;
    for (size_t i = 0; i < m.chunks.size(); ++i) {
      const Chunk& c = m.chunks[i];
      if (!runs.empty() && runs.back()[1] == c.count && runs.back()[2] == c.desc) continue;
      runs.push_back({static_cast<uint32_t>(i + 1), c.count, c.desc});
    }
    w.U32(static_cast<uint32_t>(runs.size()));
    for (const auto& r : runs) {
      w.U32(r[0]);
      w.U32(r[1]);
      w.U32(r[2]);
    }
    w.End(at);
  };
  const auto stsz = [&] {
    const size_t at = w.Begin(FourCC("stsz"));
    w.U32(0);
    w.U32(m.constant_size);
    w.U32(m.sample_count);
    if (m.constant_size == 0)
      for (uint32_t s : m.sizes) w.U32(s);
    w.End(at);
  };
  const auto stco = [&] {
    bool wide = false;
    for (const Chunk& c : m.chunks) wide = wide || c.offset > UINT32_MAX;
    // co64 is used as soon as any offset exceeds 32 bits, whichever of the two tables the file
    // had.
    const size_t at = w.Begin(wide ? FourCC("co64") : FourCC("stco"));
    w.U32(0);
    w.U32(static_cast<uint32_t>(m.chunks.size()));
    for (const Chunk& c : m.chunks) w.N(c.offset, wide ? 8 : 4);
    w.End(at);
  };
  const auto stss = [&] {
    if (!m.has_sync) return;
    const size_t at = w.Begin(FourCC("stss"));
    w.U32(0);
    w.U32(static_cast<uint32_t>(m.sync.size()));
    for (uint32_t s : m.sync) w.U32(s);
    w.End(at);
  };
  bool done_stss = false;
  // Children are written in their read order, with unknown ones as read. stss goes where it was,
  // or at the end when the file had none but has_sync is set.
  for (const Child& c : order) {
    if (!c.raw.empty()) {
      w.Bytes(c.raw);
    } else if (c.type == FourCC("stsd")) {
      stsd();
    } else if (c.type == FourCC("stts")) {
      stts();
    } else if (c.type == FourCC("stsc")) {
      stsc();
    } else if (c.type == FourCC("stsz")) {
      stsz();
    } else if (c.type == FourCC("stco") || c.type == FourCC("co64")) {
      stco();
    } else if (c.type == FourCC("stss")) {
      stss();
      done_stss = true;
    }
  }
  if (!done_stss) stss();
}

// hdlr and other unknown mdia children go back as read; mdhd, minf, dinf, dref and stbl are
// rebuilt from the record.
void WriteMedia(Writer& w, const MediaRecord& m) {
  const size_t mdia = w.Begin(FourCC("mdia"));
  for (const Child& c : m.mdia) {
    if (!c.raw.empty()) {
      w.Bytes(c.raw);
      continue;
    }
    if (c.type == FourCC("mdhd")) WriteMdhd(w, m);
    if (c.type != FourCC("minf")) continue;
    const size_t minf = w.Begin(FourCC("minf"));
    for (const Child& g : m.minf) {
      if (!g.raw.empty()) {
        w.Bytes(g.raw);
      } else if (g.type == FourCC("dinf")) {
        const size_t dinf = w.Begin(FourCC("dinf"));
        for (const Child& r : m.dinf) {
          if (!r.raw.empty()) w.Bytes(r.raw);
          if (r.raw.empty() && r.type == FourCC("dref")) WriteDref(w, m);
        }
        w.End(dinf);
      } else if (g.type == FourCC("stbl")) {
        const size_t stbl = w.Begin(FourCC("stbl"));
        WriteStbl(w, m, m.stbl);
        w.End(stbl);
      }
    }
    w.End(minf);
  }
  w.End(mdia);
}

void WriteTrack(Writer& w, const TrackRecord& t) {
  const size_t trak = w.Begin(FourCC("trak"));
  // Edits are written when the file had them or when they differ from the one edit implied by the
  // media.
  const bool edits = t.had_edits || !EditsImplicit(t);
  // A track made in memory (a pasted selection among them) has no edit atom of its own yet: its
  // edits follow its header.
  const bool had_edts = std::any_of(t.trak.begin(), t.trak.end(),
                                    [](const Child& c) { return c.type == FourCC("edts"); });
  // A tref read from the file has empty raw bytes. With none, the references are written just
  // before mdia.
  const bool had_tref = std::any_of(t.trak.begin(), t.trak.end(), [](const Child& c) {
    return c.type == FourCC("tref") && c.raw.empty();
  });
  for (const Child& c : t.trak) {
    if (!c.raw.empty()) {
      w.Bytes(c.raw);
    } else if (c.type == FourCC("tref")) {
      WriteTref(w, t);
    } else if (c.type == FourCC("mdia")) {
      if (!had_tref) WriteTref(w, t);
      WriteMedia(w, *t.media);
    } else if (c.type == FourCC("tkhd")) {
      WriteTkhd(w, t);
      // A track whose layout has no edts gets its edits right after its header.
      if (edits && !had_edts) WriteEdts(w, t);
    } else if (c.type == FourCC("edts")) {
      if (edits) WriteEdts(w, t);
    }
  }
  w.End(trak);
}

}  // namespace

// For sound, the version is read big-endian from the file bytes at offset 16. An unknown version
// gives SIZE_MAX, so every size fails the check. Other kinds only need 16 bytes.
size_t DescriptionMinimumSize(uint32_t media_type, const char* file_bytes, size_t size) {
  if (media_type == kMovVideoMediaType) return kMovImageDescriptionSize;
  if (media_type == kMovTimeCodeMediaType) return kMovTimeCodeDescriptionSize;
  if (media_type != kMovSoundMediaType) return 16;
  if (size < 18) return kMovSoundDescriptionV0Size;
  const size_t fixed = SoundDescriptionFixedSize(static_cast<int16_t>(BE16(file_bytes, 16)));
  return fixed == 0 ? SIZE_MAX : fixed;
}

// Only sound descriptions carry a version that changes their layout; the caller has checked
// that the description holds its kind's fixed fields.
void DescriptionToNative(uint32_t media_type, char* desc, size_t) {
  const bool sound = media_type == kMovSoundMediaType;
  SwapDescription(media_type, desc, sound ? static_cast<int16_t>(BE16(desc, 16)) : 0, true);
}

// Here the version is read in native order, because the description is still native until swapped
// back.
void DescriptionToFile(uint32_t media_type, char* desc, size_t) {
  const bool sound = media_type == kMovSoundMediaType;
  SwapDescription(media_type, desc, sound ? LoadNative<int16_t>(desc, 16) : 0, false);
}

OSErr ParseMovieAtom(const char* payload, size_t size, uint64_t file_size, MovieRecord* movie) {
  Parser parser(payload, file_size);
  // The parser sees only the moov payload, so its offsets start at 0 there.
  return parser.Movie(0, size, movie);
}

OSErr WriteMovieAtom(const MovieRecord& movie, std::vector<char>* out) {
  out->clear();
  Writer w(out);
  // The movie duration is the longest track's. The next id is one past the largest track id, and
  // at least 1.
  uint64_t duration = 0;
  uint32_t next_id = 1;
  for (const auto& t : movie.tracks) {
    duration = std::max(duration, TrackDuration(*t));
    next_id = std::max(next_id, t->id + 1);
  }
  const size_t moov = w.Begin(FourCC("moov"));
  bool tracks_done = false;
  // All tracks are written together at the first trak position, or at the end of moov if the
  // layout had none.
  const auto tracks = [&] {
    if (tracks_done) return;
    tracks_done = true;
    for (const auto& t : movie.tracks) WriteTrack(w, *t);
  };
  for (const Child& c : movie.moov) {
    if (!c.raw.empty()) {
      w.Bytes(c.raw);
    } else if (c.type == FourCC("mvhd")) {
      WriteMvhd(w, movie, duration, next_id);
    } else if (c.type == FourCC("trak")) {
      tracks();
    }
  }
  tracks();
  w.End(moov);
  return kMovNoErr;
}

OSErr ReadMovieFile(int fd, MovieRecord* movie) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return kMovIOErr;
  const auto file_size = static_cast<uint64_t>(st.st_size);
  uint64_t at = 0;
  // Top-level atoms are walked by reading their headers only, until one named moov is found.
  while (file_size - at >= 8) {
    unsigned char h[16];
    const ssize_t got = ::pread(fd, h, sizeof h, static_cast<off_t>(at));
    if (got < 8) return kMovIOErr;
    uint64_t size = BE32(h, 0);
    uint64_t header = 8;
    if (size == 1) {
      // A 64-bit size needs all 16 header bytes to have been read.
      if (got < 16) return kMovBadFileFormat;
      size = BE64(h, 8);
      header = 16;
    } else if (size == 0) {
      // A size of 0 makes the atom run to the end of the file.
      size = file_size - at;
    }
    const uint32_t type = BE32(h, 4);
    if (size < header || size > file_size - at) {
      // A damaged atom ends the readable part of the file; without a movie before it the
      // file is unreadable.
      return kMovBadFileFormat;
    }
    if (type == FourCC("moov")) {
      const uint64_t payload = size - header;
      if (payload > kMaxMovieAtom) return kMovBadFileFormat;
      std::vector<char> bytes(static_cast<size_t>(payload));
      size_t done = 0;
      // pread may return less than asked for, so the read repeats until the whole payload is in.
      while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done,
                                  static_cast<off_t>(at + header + done));
        if (n <= 0) return kMovIOErr;
        done += static_cast<size_t>(n);
      }
      const OSErr err = ParseMovieAtom(bytes.data(), bytes.size(), file_size, movie);
      if (err != kMovNoErr) return err;
      // moov_offset is where the atom's header starts, and moov_size includes that header.
      movie->moov_offset = at;
      movie->moov_size = size;
      return kMovNoErr;
    }
    at += size;
  }
  // Walking the whole file without finding moov is a distinct error.
  return kMovInvalidMovie;
}

}  // namespace kv::movies
