// Movie media in the host: what a movie file tells of itself in its file record, the movie
// reader that holds the open movie as "_rt_movieContainer", new tracks like existing ones,
// and the DV codec utility with its pulldown pack.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/movies/kvdvpack.h"
#include "platform/movies/kvmovies.h"

namespace kvh {
namespace {

using kv::movies::FourCC;

// The props key under which OpenMovieReader stores the open movie's memory block and which
// CloseMovieReader looks up to remove it; finding it already present makes a second open do
// nothing.
constexpr const char* kContainerKey = "_rt_movieContainer";

// The frame base (24, 25, 30, 60) and NTSC flag of a frame rate, when it is one of those.
bool FrameBaseOf(double fps, int32_t* base, bool* ntsc) {
  // Each base is tried first as a whole rate, then as its NTSC rate; for example 29.97 misses 30
  // by 0.03 but lies within 0.01 of 30 * 1000 / 1001 (about 29.970), giving base 30 with ntsc
  // true.
  for (const int32_t b : {24, 25, 30, 60}) {
    if (std::fabs(fps - b) < 0.01) {
      *base = b;
      *ntsc = false;
      return true;
    }
    if (std::fabs(fps - b * 1000.0 / 1001.0) < 0.01) {
      *base = b;
      *ntsc = true;
      return true;
    }
  }
  // Any other rate, such as 50 or 12, leaves *base and *ntsc as the caller set them.
  return false;
}

// Ownership of v passes to this call either way: on failure the value is released here, so callers
// must not release it again.
int32_t Put(QVDictInt* node, const char* key, Value v) {
  const int32_t err = PutValue(node, InternKey(key), false, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}

// "video" [{"compression": {"cType", "vendor"}}].
int32_t PutCompression(QVDictInt* props, uint32_t type, uint32_t vendor) {
  // The video node receives the stream by appending, as the list in the shape above, while stream
  // and compression hold keyed entries.
  QVDictInt* video = NewNode(true, 0);
  QVDictInt* stream = NewNode(false, 0);
  QVDictInt* compression = NewNode(false, 0);
  // Nothing has been linked yet, so each node is released on its own before reporting a memory
  // failure.
  if (video == nullptr || stream == nullptr || compression == nullptr) {
    QVMemoryPtrRelease(video);
    QVMemoryPtrRelease(stream);
    QVMemoryPtrRelease(compression);
    return kQVErrMemory;
  }
  int32_t err = Put(compression, "cType", MakeIntValue(kQVTypeInt32, static_cast<int32_t>(type)));
  if (err == kQVNoErr)
    err = Put(compression, "vendor", MakeIntValue(kQVTypeInt32, static_cast<int32_t>(vendor)));
  // Each node is released directly only while no parent holds it; once it is put into a parent, a
  // failed Put releases it through its wrapping value.
  if (err == kQVNoErr) {
    err = Put(stream, "compression", MakeNodeValue(compression));
  } else {
    QVMemoryPtrRelease(compression);
  }
  if (err == kQVNoErr) {
    Value sv = MakeNodeValue(stream);
    // Adds the stream as an element of the video list; on failure the wrapped value is released,
    // which takes the stream and its compression with it.
    err = PutValue(video, -1, true, sv);
    if (err != kQVNoErr) ReleaseValue(sv);
  } else {
    QVMemoryPtrRelease(stream);
  }
  // On success the props own the whole tree; on failure Put has already released video with
  // everything under it.
  if (err == kQVNoErr) return Put(props, "video", MakeNodeValue(video));
  QVMemoryPtrRelease(video);
  return err;
}

// Destroy procedure of the block that OpenMovieReader creates: the movie is disposed before its
// file is closed, and a refNum of 0 means there is no file to close.
void DestroyContainer(void* block) {
  auto* c = static_cast<QVMovieContainer*>(block);
  DisposeMovie(static_cast<Movie>(c->movie));
  if (c->refNum != 0) CloseMovieFile(c->refNum);
}

// ---- DV codec utility ---------------------------------------------------------------------------

constexpr std::size_t kDVTypeCount = 5;
// gDVCodecs is built from this array index by index, so each codec entry carries one of these
// types.
constexpr std::array<uint32_t, kDVTypeCount> kDVTypes = {
    FourCC("dvc "),  // NTSC DV
    FourCC("dvcp"),  // PAL DV
    FourCC("dvpp"),  // PAL DVCPRO
    FourCC("dv5n"),  // NTSC DVCPRO50
    FourCC("dv5p"),  // PAL DVCPRO50
};

// The address of an entry in gDVCodecs is what callers receive as an opaque codec instance; its
// type is how CodecOf finds it again.
struct DVCodec {
  uint32_t type;
};
// One instance per codec type, for the life of the host.
std::array<DVCodec, kDVTypeCount> gDVCodecs = {
    {{kDVTypes[0]}, {kDVTypes[1]}, {kDVTypes[2]}, {kDVTypes[3]}, {kDVTypes[4]}}};

// Linear search over the five entries; any type not in kDVTypes gives nullptr.
DVCodec* CodecOf(uint32_t type) {
  for (DVCodec& c : gDVCodecs)
    if (c.type == type) return &c;
  return nullptr;
}

// With supported given, the call only reports support (1 or 0) and always succeeds, though
// *instance is still set, to null for an unknown type; without it, instance is required and an
// unknown type fails.
int32_t DVCodecOpen(uint32_t codecType, uint32_t, int32_t, QVDVCodecInstance** instance, int32_t,
                    int32_t* supported) {
  return Guarded("QVDVCodecOpen", [&] {
    DVCodec* codec = CodecOf(codecType);
    if (instance != nullptr) *instance = reinterpret_cast<QVDVCodecInstance*>(codec);
    if (supported != nullptr) {
      *supported = codec != nullptr ? 1 : 0;
      return int32_t{kQVNoErr};
    }
    if (instance == nullptr) return int32_t{kQVErrBadArgument};
    return int32_t{codec != nullptr ? kQVNoErr : kQVErrGeneral};
  });
}

int32_t DVCodecGetPackInfo(QVDVCodecInstance* instance, int32_t, const void* frame, int32_t,
                           DVPackInfo** info, int32_t) {
  return Guarded("QVDVCodecGetPackInfo", [&] {
    const auto* codec = reinterpret_cast<const DVCodec*>(instance);
    // An instance counts only if looking up its type returns that same address, so a pointer that
    // is not one of gDVCodecs is refused; *info must already point at a record for the result.
    if (codec == nullptr || CodecOf(codec->type) != codec || frame == nullptr || info == nullptr ||
        *info == nullptr)
      return int32_t{kQVErrBadArgument};
    // A frame whose pack cannot be read answers kQVErrGeneral and leaves *info untouched.
    kv::movies::dv::Pack pack;
    // Every frame of these types is at least the smallest DV frame long.
    if (!kv::movies::dv::ReadPack(static_cast<const uint8_t*>(frame), kv::movies::dv::kMinFrameSize,
                                  &pack))
      return int32_t{kQVErrGeneral};
    // The caller's record receives the pack's four fields as read from the frame.
    DVPackInfo* out = *info;
    out->kind = pack.kind;
    out->frameRate = pack.frame_rate;
    out->phase = pack.phase;
    out->flags = pack.flags;
    return int32_t{kQVNoErr};
  });
}

// ---- Movie export ---------------------------------------------------------------------------
// The exported movie is small whatever its length: its sound is silence at kExportSampleRate
// (16-bit mono), one second of it stored once and played again and again, its picture one black
// frame of kExportWidth x kExportHeight stored once and repeated; what a reader learns from it
// is its tracks and its length.

constexpr int32_t kMovieExporter = 1250;
// The silent sound's sample rate; it is also the sound media's time scale, so one time unit is one
// sample.
constexpr int32_t kExportSampleRate = 8000;
constexpr int16_t kExportWidth = 16;
constexpr int16_t kExportHeight = 16;
// 16 x 16 pixels of 24-bit raw colour: 768 bytes for the one stored frame.
constexpr int32_t kExportFrameBytes = kExportWidth * kExportHeight * 3;
// One second of 16-bit mono silence: 8000 x 2 = 16000 bytes.
constexpr int64_t kExportSilenceBytes = int64_t{kExportSampleRate} * 2;
// Four hours at 60 fps: the sample tables of a longer range would no longer be small.
constexpr double kMaxExportFrames = 4.0 * 3600.0 * 60.0;

// Renders one setting for the log line: booleans as 1 or 0, integers and qualities as numbers,
// doubles with %g, strings in quotes, and any other type by its type number.
std::string SettingText(const Value& v) {
  switch (v.type) {
    case kQVTypeBool:
      return v.bytes[0] != 0 ? "1" : "0";
    case kQVTypeInt32:
    case kQVTypeQuality: {
      int32_t n = 0;
      // Copying out of bytes reads the integer whatever the buffer's alignment.
      std::memcpy(&n, v.bytes, sizeof n);
      return std::to_string(n);
    }
    case kQVTypeFloat64: {
      double d = 0;
      std::memcpy(&d, v.bytes, sizeof d);
      char text[32];
      std::snprintf(text, sizeof text, "%g", d);
      return text;
    }
    case kQVTypeString:
      // A string value with no text shows as an empty pair of quotes.
      return std::string("\"") + (v.ref != nullptr ? static_cast<const char*>(v.ref) : "") + "\"";
    default:
      return "(type " + std::to_string(v.type) + ")";
  }
}

// "key=value ..." in the settings' own order.
std::string SettingsText(QVDictInt* settings) {
  std::string text;
  // Keys appear in the entries' stored order; a key with no known name prints as "?".
  for (const Entry& e : settings->entries) {
    const std::string* key = KeyName(e.key);
    if (!text.empty()) text += " ";
    text += (key != nullptr ? *key : "?") + "=" + SettingText(e.value);
  }
  return text;
}

// Writes the media data atom holding `bytes` zero bytes into the new, empty movie file open
// as ref, through its descriptor: until its movie is written, the file lies beside its name.
// 0 or the host code of the failure.
int32_t WriteZeroMediaData(int16_t ref, uint64_t bytes) {
  // The atom's size counts its 8-byte header and goes into a 32-bit field, so a payload above
  // 0xFFFFFFFF - 8 bytes is refused; for sound and picture, 16000 + 768 gives 16776.
  const uint64_t size = bytes + 8;
  if (size > 0xFFFFFFFFu) return kQVErrTooLarge;
  // Works on a duplicate of the movie file's descriptor, so closing fd below leaves the movie's
  // own descriptor open; the duplicate shares the file offset, so the atom starts where the new
  // file is positioned.
  const int fd = ::fcntl(kv::movies::MovieFileDescriptor(ref), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return kv::files::CodeOfErrno(errno);
  // The size in big-endian byte order, followed by the atom type "mdat".
  const unsigned char header[8] = {static_cast<unsigned char>(size >> 24),
                                   static_cast<unsigned char>(size >> 16),
                                   static_cast<unsigned char>(size >> 8),
                                   static_cast<unsigned char>(size),
                                   'm',
                                   'd',
                                   'a',
                                   't'};
  // One 64 KiB zero buffer serves every chunk of the payload.
  const std::vector<char> zeros(64 * 1024, 0);
  int32_t answer = kQVNoErr;
  // Writes all n bytes, retrying after EINTR and continuing after short writes; the first failure
  // sets answer, after which every call does nothing, and a write of 0 bytes counts as a general
  // failure so the loop cannot spin.
  const auto put = [&](const char* data, std::size_t n) {
    while (answer == kQVNoErr && n > 0) {
      const ssize_t wrote = ::write(fd, data, n);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        answer = wrote < 0 ? kv::files::CodeOfErrno(errno) : kQVErrGeneral;
        return;
      }
      data += wrote;
      n -= static_cast<std::size_t>(wrote);
    }
  };
  put(reinterpret_cast<const char*>(header), sizeof header);
  // The payload goes out in chunks of at most 64 KiB, stopping at the first failed write.
  for (uint64_t left = bytes; left > 0 && answer == kQVNoErr;) {
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(left, zeros.size()));
    put(zeros.data(), n);
    left -= n;
  }
  ::close(fd);
  return answer;
}

// The host code of a movie call's failure.
int32_t CodeOfMovieError(OSErr err) {
  // Any movie error not listed becomes kQVErrGeneral.
  switch (err) {
    case kMovNoErr:
      return kQVNoErr;
    case kMovDiskFullErr:
      return kQVErrDiskFull;
    case kMovFileTooLargeErr:
      return kQVErrFileTooLarge;
    case kMovMemFullErr:
      return kQVErrMemory;
    case kMovFileNotFoundErr:
      return kQVErrFileNotFound;
    case kMovPermissionErr:
      return kQVErrFileAccess;
    default:
      return kQVErrGeneral;
  }
}

// What one export writes: its length in frames, the rate they count at, which tracks to add, and
// the sound samples that cover the length.
struct ExportShape {
  int32_t frames = 0;
  int32_t frame_base = 30;
  bool ntsc = false;
  bool audio = false;
  bool video = false;
  int64_t samples = 0;
};

// Adds a track of silence whose media references the 16000 bytes at offset 8 again and again;
// false on any failed movie call. The track volume 0x100 is 1.0 in 8.8 fixed point.
bool AddSoundTrack(Movie movie, const ExportShape& shape) {
  Track track = NewMovieTrack(movie, 0, 0, 0x100);
  Media media =
      track ? NewTrackMedia(track, kMovSoundMediaType, kExportSampleRate, nullptr, 0) : nullptr;
  if (media == nullptr) return false;
  VZAudioStreamDescription stream{};
  stream.sampleRate = kExportSampleRate;
  stream.formatID = FourCC("lpcm");
  stream.formatFlags = 2 | 4 | 8;  // big-endian signed packed integers
  stream.bytesPerPacket = 2;
  stream.framesPerPacket = 1;
  stream.bytesPerFrame = 2;
  stream.channelsPerFrame = 1;
  stream.bitsPerChannel = 16;
  SoundDescriptionHandle description = nullptr;
  if (VZSoundDescriptionCreate(&stream, nullptr, 0, nullptr, 0, kVZSoundDescriptionLowestVersion,
                               &description) != kMovNoErr) {
    return false;
  }
  std::vector<SampleReference64Record> seconds;
  // One reference per second of samples, each pointing at offset 8, just past the atom header. For
  // example 20020 samples give three records of 8000, 8000 and 4020 samples, or 16000, 16000 and
  // 8040 bytes.
  for (int64_t left = shape.samples; left > 0; left -= kExportSampleRate) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(left, kExportSampleRate));
    seconds.push_back(SampleReference64Record{8, n * 2, 1, n, 0});
  }
  bool ok = AddMediaSampleReferences64(media, description, static_cast<int32_t>(seconds.size()),
                                       seconds.data(), nullptr) == kMovNoErr;
  DisposeHandle(description);
  // Inserts all of the media at track time 0 at rate 0x10000, which is 1.0 in 16.16 fixed point.
  return ok && InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000) == kMovNoErr;
}

bool AddVideoTrack(Movie movie, const ExportShape& shape, int64_t frame_at) {
  // Width and height go in as 16.16 fixed point; a picture track gets volume 0.
  Track track = NewMovieTrack(movie, kExportWidth << 16, kExportHeight << 16, 0);
  // For NTSC the scale is base x 1000 and each frame lasts 1001 units, so base 30 gives 30000 /
  // 1001 = 29.97 frames a second; otherwise the scale is the base and each frame lasts 1 unit.
  const TimeScale scale = shape.ntsc ? shape.frame_base * 1000 : shape.frame_base;
  const TimeValue per_frame = shape.ntsc ? 1001 : 1;
  Media media = track ? NewTrackMedia(track, kMovVideoMediaType, scale, nullptr, 0) : nullptr;
  if (media == nullptr) return false;
  // The raw image description is built field by field at fixed offsets in a zeroed handle of
  // kMovImageDescriptionSize.
  Handle description = NewHandleClear(kMovImageDescriptionSize);
  if (description == nullptr) return false;
  const auto put = [&](int at, auto value) {
    std::memcpy(*description + at, &value, sizeof value);
  };
  put(0, int32_t{kMovImageDescriptionSize});
  put(4, FourCC("raw "));
  put(14, int16_t{1});         // data reference index
  put(32, kExportWidth);       // width
  put(34, kExportHeight);      // height
  put(36, int32_t{72 << 16});  // horizontal resolution
  put(40, int32_t{72 << 16});  // vertical resolution
  put(48, int16_t{1});         // frames per sample
  put(82, int16_t{24});        // depth
  put(84, int16_t{-1});        // no colour table
  // Every frame references the same 768 bytes at frame_at, so the single stored black frame backs
  // the whole length.
  std::vector<SampleReference64Record> frames(
      static_cast<std::size_t>(shape.frames),
      SampleReference64Record{frame_at, kExportFrameBytes, per_frame, 1, 0});
  bool ok = AddMediaSampleReferences64(media, description, shape.frames, frames.data(), nullptr) ==
            kMovNoErr;
  DisposeHandle(description);
  return ok && InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000) == kMovNoErr;
}

// Writes the movie as the file at path, which it replaces only once the movie is whole (the
// movie file is made beside it): 0, or the host code of the failure.
int32_t WriteExportMovie(const std::string& path, const ExportShape& shape) {
  QVFileSpec spec{};
  if (kv::files::SpecFromPath(path, &spec) != 0) return kQVErrBadArgument;
  int16_t ref = 0;
  Movie movie = nullptr;
  // A failure to create the file returns at once, before any movie or file needs closing.
  if (const OSErr err = CreateMovieFile(&spec.platform, 0, 0, 0, &ref, &movie)) {
    return CodeOfMovieError(err);
  }
  // A movie time unit that counts whole frames of either kind of rate exactly.
  SetMovieTimeScale(movie, shape.frame_base * 1000);
  // The media data keeps sound first, at offset 8, and the picture after it at 8 + sound_bytes,
  // which is the frame_at passed to AddVideoTrack.
  const int64_t sound_bytes = shape.audio ? kExportSilenceBytes : 0;
  const int64_t picture_bytes = shape.video ? kExportFrameBytes : 0;
  int32_t answer = WriteZeroMediaData(ref, static_cast<uint64_t>(sound_bytes + picture_bytes));
  // A track that could not be added answers the movie calls' last error.
  const auto track_failure = [] {
    const int32_t code = CodeOfMovieError(GetMoviesError());
    return code != kQVNoErr ? code : int32_t{kQVErrGeneral};
  };
  // Sound is added before picture, and each step runs only while no earlier step has failed; the
  // movie is disposed and the file closed on every path after creation.
  if (answer == kQVNoErr && shape.audio && !AddSoundTrack(movie, shape)) answer = track_failure();
  if (answer == kQVNoErr && shape.video && !AddVideoTrack(movie, shape, 8 + sound_bytes)) {
    answer = track_failure();
  }
  int16_t resId = 0;
  // The movie is written into the file only when both tracks were added.
  if (answer == kQVNoErr) answer = CodeOfMovieError(AddMovieResource(movie, ref, &resId, nullptr));
  DisposeMovie(movie);
  CloseMovieFile(ref);
  return answer;
}

// An export that fails (or is killed) leaves a file that was there as it was: the movie file
// takes its place only when whole.
int32_t ExportToPath(const std::string& path, const ExportShape& shape) {
  // The parent must be an existing folder and the path itself must not be a folder; otherwise no
  // file is touched.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (!kv::files::IsFolder(folder)) return kQVErrFileNotFound;
  if (kv::files::IsFolder(path)) return kQVErrFileAccess;
  return WriteExportMovie(path, shape);
}

}  // namespace

// Exports a sequence through kMovieExporter: the length comes from the settings' start and end or
// else the sequence's duration, the rate from the sequence and the host's defaults, and the tracks
// from the settings' flags.
int32_t ReaderExportMovie(QVDictInt* sequence, int32_t exporter, QVDictInt* settings, int32_t) {
  return Guarded("QVReaderExportMovie", [&] {
    if (!IsNode(sequence) || !IsNode(settings) || settings->is_list || exporter != kMovieExporter ||
        ItemSubtype(sequence) != kSubtypeSequence) {
      return int32_t{kQVErrBadArgument};
    }
    QVDictInt* root = RootNode();
    // The silent base movie flag only changes the log line.
    const bool flagged =
        root != nullptr && FindEntry(root, InternKey("_rt_doingSilentBaseMovieExport")) != nullptr;
    LogMediaCall("QVReaderExportMovie \"" + ItemName(sequence) + "\" " + SettingsText(settings) +
                 (flagged ? " (silent base movie)" : ""));
    const char* path = ReadText(settings, "movieFile");
    if (path == nullptr || *path == 0) return int32_t{kQVErrBadArgument};
    double start = 0.0;
    double end = 0.0;
    bool use_range = false;
    ReadBool(settings, "useStartEnd", &use_range);
    // With useStartEnd both start and end are required; without it the range runs from 0 to the
    // sequence's "duration".
    if (use_range) {
      if (!ReadDouble(settings, "start", &start) || !ReadDouble(settings, "end", &end)) {
        return int32_t{kQVErrBadArgument};
      }
    } else if (!ReadDouble(sequence, "duration", &end)) {
      return int32_t{kQVErrBadArgument};
    }
    // For example start 10 and end 310.4 round to 300 frames; the length must lie between 1 and
    // kMaxExportFrames (864000).
    const double length = std::round(end - start);
    if (!std::isfinite(start) || !std::isfinite(end) || length < 1.0 || length > kMaxExportFrames) {
      return int32_t{kQVErrBadArgument};
    }
    ExportShape shape;
    shape.frames = static_cast<int32_t>(length);
    int32_t base = 0;
    // A frame base outside 1 to 120, or none at all, keeps the default 30.
    if (ReadInt32(sequence, "framebase", &base) && base > 0 && base <= 120) shape.frame_base = base;
    // The host's NTSC default holds unless the sequence gives its own "ntscrate".
    shape.ntsc = ItemsLent().sound_settings().default_ntsc;
    ReadBool(sequence, "ntscrate", &shape.ntsc);
    int32_t flags = 0;
    ReadInt32(settings, "flags", &flags);
    // Bit 1 asks for sound and bit 2 for picture; with neither set, no track is added.
    shape.audio = (flags & 1) != 0;
    shape.video = (flags & 2) != 0;
    // Samples of the whole range, counted in integers as the sound calls count them.
    shape.samples = static_cast<int64_t>(shape.frames) * kExportSampleRate *
                    (shape.ntsc ? 1001 : 1000) / (int64_t{shape.frame_base} * 1000);
    // A range that rounds to no samples would leave the sound track empty, so it is refused.
    if (shape.audio && shape.samples < 1) return int32_t{kQVErrBadArgument};
    return ExportToPath(path, shape);
  });
}

namespace {

constexpr int32_t kOutputFormatMovie = 1;
constexpr std::size_t kStreamPiece = 64 * 1024;
// "channels" of QVReaderExportItem.
constexpr int32_t kChannelsBoth = 0;
constexpr int32_t kChannelsSound = 1;
constexpr int32_t kChannelsPicture = 2;

// Only clips, master clips and sequences can be exported as items.
bool IsExportable(QVDictInt* item) {
  const int32_t subtype = ItemSubtype(item);
  return subtype == kSubtypeClip || subtype == kSubtypeMasterClip || subtype == kSubtypeSequence;
}

// A pointer stored in a setting's value bytes; nullptr when the key is absent or holds another
// type.
void* PointerSetting(QVDictInt* settings, const char* key) {
  const Value* v = ValueAt(settings, key);
  if (v == nullptr || v->type != kQVTypePointer) return nullptr;
  void* p = nullptr;
  std::memcpy(&p, v->bytes, sizeof p);
  return p;
}

// The frames an item export covers: its In to Out when asked and both are set, else its
// "duration"; 0 when neither gives a length.
double ExportLength(QVDictInt* item, QVDictInt* settings) {
  // For example in 100 and out 250.6 give 151 frames; a missing or negative In, or an Out not
  // after it, falls back to the duration, and a missing duration gives 0, which ReadExportShape
  // refuses.
  bool use_in_out = false;
  ReadBool(settings, "useInOut", &use_in_out);
  double in = -1.0;
  double out = -1.0;
  if (use_in_out && ReadDouble(item, "in", &in) && ReadDouble(item, "out", &out) && in >= 0.0 &&
      out > in) {
    return std::round(out - in);
  }
  double duration = 0.0;
  ReadDouble(item, "duration", &duration);
  return std::round(duration);
}

// The rate of an item: its own, else its media file's, else the host's default.
void ExportRate(QVDictInt* item, ExportShape* shape) {
  // Defaults come first, then the media file's props, then the item's own, so each later source
  // overrides earlier ones; a base outside 1 to 120 is skipped.
  shape->frame_base = ItemsLent().sound_settings().default_frame_base;
  shape->ntsc = ItemsLent().sound_settings().default_ntsc;
  QVDictInt* props = nullptr;
  if (QVFileRec* file = ItemMediaFile(item)) props = FileRecordProps(file);
  for (QVDictInt* from : {props, item}) {
    if (from == nullptr) continue;
    int32_t base = 0;
    if (ReadInt32(from, "framebase", &base) && base > 0 && base <= 120) shape->frame_base = base;
    ReadBool(from, "ntscrate", &shape->ntsc);
  }
}

// What the settings ask of the export: 0, or 47 for settings the exporter cannot follow.
int32_t ReadExportShape(QVDictInt* settings, QVDictInt* item, ExportShape* shape) {
  // "outputFormat" must be present and equal kOutputFormatMovie; "channels" defaults to both.
  int32_t format = 0;
  if (!ReadInt32(settings, "outputFormat", &format) || format != kOutputFormatMovie) {
    return kQVErrBadArgument;
  }
  int32_t channels = kChannelsBoth;
  ReadInt32(settings, "channels", &channels);
  if (channels != kChannelsBoth && channels != kChannelsSound && channels != kChannelsPicture) {
    return kQVErrBadArgument;
  }
  // A preset, when given, must be a string naming a known sequence preset; it is only checked, and
  // the looked-up preset is released at once.
  if (const Value* preset = ValueAt(settings, "preset"); preset != nullptr) {
    if (preset->type != kQVTypeString) return kQVErrBadArgument;
    QVDictInt* known =
        kPreferencesSuite.PresetGetByName(kQVPresetSequence, static_cast<const char*>(preset->ref));
    if (known == nullptr) return kQVErrBadArgument;
    QVMemoryPtrRelease(known);
  }
  const double length = ExportLength(item, settings);
  if (!std::isfinite(length) || length < 1.0 || length > kMaxExportFrames) {
    return kQVErrBadArgument;
  }
  shape->frames = static_cast<int32_t>(length);
  ExportRate(item, shape);
  // Both channels give both tracks; sound or picture alone gives one.
  shape->audio = channels != kChannelsPicture;
  shape->video = channels != kChannelsSound;
  // The same sample count as in ReaderExportMovie, from the item's own length and rate.
  shape->samples = static_cast<int64_t>(shape->frames) * kExportSampleRate *
                   (shape->ntsc ? 1001 : 1000) / (int64_t{shape->frame_base} * 1000);
  if (shape->audio && shape->samples < 1) return kQVErrBadArgument;
  return kQVNoErr;
}

int32_t ExportToFile(const QVFileSpec& target, const ExportShape& shape) {
  std::string path;
  // A target whose path cannot be made is a bad argument, not a file error.
  if (kv::files::PathFromSpec(target, &path) != kQVNoErr) return kQVErrBadArgument;
  return ExportToPath(path, shape);
}

// Writes the movie into a private temporary file and hands its bytes to the stream function.
int32_t ExportToStream(QVMediaStreamExportProc stream, void* refcon, const ExportShape& shape) {
  // Tries stream-export-1.mov, -2 and so on, each created as a new private file; a name that
  // exists moves to the next number, while any other error, or reaching 100000, gives up.
  const std::string folder = kv::files::UserTemporaryFolder();
  if (folder.empty()) return kQVErrFileAccess;
  std::string path;
  for (int32_t n = 1; path.empty(); ++n) {
    const std::string candidate = folder + "/stream-export-" + std::to_string(n) + ".mov";
    const int32_t err = kv::files::WriteNewPrivateFile(candidate, "");
    if (err == kQVNoErr) {
      path = candidate;
    } else if (err != kQVErrFileExists || n >= 100000) {
      return kQVErrFileAccess;
    }
  }
  // The movie is written over the placeholder, then read back in pieces of up to 64 KiB; a
  // non-zero answer from the stream function stops reading and is returned as it stands.
  int32_t answer = WriteExportMovie(path, shape);
  if (answer == kQVNoErr) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> piece(kStreamPiece);
    // The last read is short and ends the loop, but gcount still counts its bytes, so the final
    // partial piece is sent too.
    while (answer == kQVNoErr && in) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      const auto n = static_cast<int32_t>(in.gcount());
      if (n > 0) answer = stream(piece.data(), n, refcon);
    }
    // bad() tells a read error apart from the normal end of file.
    if (answer == kQVNoErr && in.bad()) answer = kQVErrFileAccess;
  }
  std::error_code ec;
  // The temporary file is removed whether the export succeeded or not.
  std::filesystem::remove(path, ec);
  return answer;
}

}  // namespace

int32_t ReaderExportItem(QVDictInt* settings, QVDictInt* item, const QVFileSpec* target,
                         int32_t exporter) {
  // A non-null target exports to that file; otherwise the stream function and its refcon come from
  // the settings, and a missing function is a bad argument.
  return Guarded("QVReaderExportItem", [&] {
    if (!IsNode(settings) || settings->is_list || !IsNode(item) || exporter != kMovieExporter ||
        !IsExportable(item)) {
      return int32_t{kQVErrBadArgument};
    }
    LogMediaCall("QVReaderExportItem \"" + ItemName(item) + "\" " + SettingsText(settings) +
                 (target != nullptr ? " to a file" : " to a stream"));
    ExportShape shape;
    if (const int32_t err = ReadExportShape(settings, item, &shape)) return err;
    if (target != nullptr) return ExportToFile(*target, shape);
    auto* stream = reinterpret_cast<QVMediaStreamExportProc>(
        PointerSetting(settings, "mediaStreamExportFunc"));
    if (stream == nullptr) return int32_t{kQVErrBadArgument};
    return ExportToStream(stream, PointerSetting(settings, "mediaStreamExportRefCon"), shape);
  });
}

namespace {

// The frame base and compression of the movie's first video track.
int32_t DescribeVideo(Media media, QVDictInt* props, int32_t* base, bool* ntsc) {
  // The rate comes from the first sample's duration: scale 30000 and duration 1001 give 29.97,
  // hence base 30 with NTSC. "framebase" and "ntscrate" are written only for a recognised rate;
  // otherwise the caller's base and ntsc stay as they were.
  TimeValue duration = 0;
  MediaTimeToSampleNum(media, 0, nullptr, nullptr, &duration);
  if (duration > 0 &&
      FrameBaseOf(static_cast<double>(GetMediaTimeScale(media)) / duration, base, ntsc)) {
    if (const int32_t err = Put(props, "framebase", MakeIntValue(kQVTypeInt32, *base))) return err;
    if (const int32_t err = Put(props, "ntscrate", MakeIntValue(kQVTypeBool, *ntsc ? 1 : 0)))
      return err;
  }
  Handle desc = NewHandle(0);
  if (desc == nullptr) return kQVErrMemory;
  GetMediaSampleDescription(media, 1, desc);
  int32_t err = kQVNoErr;
  // The compression type sits at offset 4 and the vendor at offset 20 of a full image description;
  // a shorter or failed description adds no "video" entry.
  if (GetMoviesError() == kMovNoErr && GetHandleSize(desc) >= kMovImageDescriptionSize) {
    uint32_t type = 0, vendor = 0;
    std::memcpy(&type, *desc + 4, 4);
    std::memcpy(&vendor, *desc + 20, 4);
    err = PutCompression(props, type, vendor);
  }
  DisposeHandle(desc);
  return err;
}

template <typename T>
T SoundField(Handle desc, size_t offset) {
  T v{};
  std::memcpy(&v, *desc + offset, sizeof v);
  return v;
}

// A sound track's rate, channels and sample size from its first description (the media's time
// scale and one channel of 16 bits where the description cannot tell), and the samples it
// plays.
AudioStreamFacts SoundTrackFacts(Track track, Media media, TimeScale movieScale) {
  // The defaults stand for any description that is too short or of a version other than 0, 1 or 2.
  AudioStreamFacts facts;
  facts.sampleRate = GetMediaTimeScale(media);
  facts.channels = 1;
  facts.depth = 16;
  if (Handle desc = NewHandle(0)) {
    GetMediaSampleDescription(media, 1, desc);
    const int64_t size = GetHandleSize(desc);
    // A description too short for version 0 is given version -1, so none of its fields are read.
    const int16_t version = size >= kMovSoundDescriptionV0Size ? SoundField<int16_t>(desc, 16) : -1;
    if (GetMoviesError() == kMovNoErr && (version == 0 || version == 1)) {
      facts.channels = SoundField<int16_t>(desc, 24);
      facts.depth = SoundField<int16_t>(desc, 26);
      // Versions 0 and 1 store the rate as 16.16 fixed point, hence the division by 65536.
      facts.sampleRate = SoundField<uint32_t>(desc, 32) / 65536.0;
    } else if (GetMoviesError() == kMovNoErr && version == 2 &&
               size >= kMovSoundDescriptionV2Size) {
      facts.sampleRate = SoundField<double>(desc, 40);
      facts.channels = static_cast<int32_t>(SoundField<uint32_t>(desc, 48));
      facts.depth = static_cast<int32_t>(SoundField<uint32_t>(desc, 56));
    }
    DisposeHandle(desc);
  }
  // Samples are the track's length in seconds times the rate: 1200 units at movie scale 600 and
  // 48000 Hz give 96000.
  if (movieScale > 0 && std::isfinite(facts.sampleRate) && facts.sampleRate > 0.0) {
    facts.samples =
        std::llround(static_cast<double>(GetTrackDuration(track)) / movieScale * facts.sampleRate);
  }
  return facts;
}

}  // namespace

// A file that does not open as a movie, or has neither video nor sound media, is not an error; it
// leaves *readable false and adds nothing to props.
int32_t DescribeMovie(const std::string& path, QVDictInt* props, bool* readable) {
  if (readable != nullptr) *readable = false;
  OpenedMovie m;
  if (!OpenMovieAt(path, &m)) return kQVNoErr;  // not readable as a movie: nothing to tell
  // Only the first video track is described, while the loop below collects every sound track that
  // has media.
  Track video = GetMovieIndTrackType(m.movie, 1, kMovVideoMediaType, kMovTrackMediaType);
  Media videoMedia = GetTrackMedia(video);
  std::vector<AudioStreamFacts> sound;
  for (int32_t i = 1;; ++i) {
    Track track = GetMovieIndTrackType(m.movie, i, kMovSoundMediaType, kMovTrackMediaType);
    if (track == nullptr) break;
    if (Media media = GetTrackMedia(track))
      sound.push_back(SoundTrackFacts(track, media, GetMovieTimeScale(m.movie)));
  }
  if (videoMedia == nullptr && sound.empty()) return kQVNoErr;
  if (readable != nullptr) *readable = true;
  const int32_t flags =
      (videoMedia != nullptr ? kQVMediaHasVideo : 0) | (sound.empty() ? 0 : kQVMediaHasAudio);
  if (const int32_t err = Put(props, "flags", MakeIntValue(kQVTypeInt32, flags))) return err;
  int32_t base = 30;
  bool ntsc = false;
  if (videoMedia != nullptr) {
    if (const int32_t err = DescribeVideo(videoMedia, props, &base, &ntsc)) return err;
  }
  if (!sound.empty()) {
    if (const int32_t err = PutAudioStreams(props, sound)) return err;
  }
  // The length in frames of the rate the clip counts in: the picture's where there is one,
  // else the whole movie's.
  const TimeScale scale = GetMovieTimeScale(m.movie);
  const TimeValue length = video != nullptr ? GetTrackDuration(video) : GetMovieDuration(m.movie);
  if (scale <= 0 || length <= 0) return kQVNoErr;
  // For example a video track of 60060 units at scale 30000 with base 30 NTSC lasts 2.002 s x
  // 29.97, which gives 60 frames.
  const double rate = ntsc ? base * 1000.0 / 1001.0 : base;
  const double frames = std::round(static_cast<double>(length) / scale * rate);
  return Put(props, "duration", MakeDoubleValue(kQVTypeFloat64, frames));
}

int32_t OpenMovieReader(const std::string& path, QVDictInt* props) {
  // A movie already held in props is kept; the call succeeds without opening another.
  if (FindEntry(props, InternKey(kContainerKey)) != nullptr) return kQVNoErr;
  auto m = std::make_unique<OpenedMovie>();
  if (!OpenMovieAt(path, m.get())) return kQVErrFileAccess;
  void* block = QVMemoryPtrCreate(sizeof(QVMovieContainer), DestroyContainer, 1, 0, -1);
  if (block == nullptr) return kQVErrMemory;
  auto* c = static_cast<QVMovieContainer*>(block);
  c->movie = m->movie;
  c->refNum = m->ref;
  // Ownership moves into the block: clearing these stops ~OpenedMovie from disposing the movie and
  // closing the file when m goes out of scope, while on earlier returns m still closes them.
  m->movie = nullptr;
  m->ref = 0;
  Value v;
  v.type = kQVTypeBlock;
  v.ref = block;
  return Put(props, kContainerKey, v);
}

void CloseMovieReader(QVDictInt* props) {
  // Key 0 means the name was never interned, so nothing can be stored under it.
  const int32_t key = LookupKey(kContainerKey);
  if (key == 0) return;
  for (auto it = props->entries.begin(); it != props->entries.end(); ++it) {
    if (it->key != key) continue;
    // The value is copied out before the erase, which invalidates it, and released only once it
    // has left the props.
    Value gone = it->value;
    props->entries.erase(it);
    ReleaseValue(gone);
    return;
  }
}

int32_t MovieNewTrackLike(void* movie, void* track, uint32_t mediaType, int32_t, int32_t,
                          void** newTrack, void** newMedia) {
  return Guarded("QVMovieNewTrackLike", [&] {
    auto* m = static_cast<Movie>(movie);
    auto* t = static_cast<Track>(track);
    // The new track copies the old one's dimensions and volume, and its media the old media's time
    // scale and every data reference.
    Media old = GetTrackMedia(t);
    if (m == nullptr || old == nullptr || newTrack == nullptr || newMedia == nullptr)
      return int32_t{kQVErrBadArgument};
    Fixed width = 0, height = 0;
    GetTrackDimensions(t, &width, &height);
    Track made = NewMovieTrack(m, width, height, GetTrackVolume(t));
    if (made == nullptr) return int32_t{kQVErrGeneral};
    int16_t count = 0;
    GetMediaDataRefCount(old, &count);
    Handle ref = nullptr;
    OSType type = 0;
    Media media = nullptr;
    // The first data reference is used to create the media; with no reference, or a failed lookup,
    // no media is made and the new track is disposed.
    if (count > 0 && GetMediaDataRef(old, 1, &ref, &type, nullptr) == kMovNoErr) {
      media = NewTrackMedia(made, mediaType, GetMediaTimeScale(old), ref, type);
      DisposeHandle(ref);
    }
    for (int16_t i = 2; media != nullptr && i <= count; ++i) {
      int16_t index = 0;
      // A later reference that cannot be read stops the copying but keeps the media made so far.
      if (GetMediaDataRef(old, i, &ref, &type, nullptr) != kMovNoErr) break;
      AddMediaDataRef(media, &index, ref, type);
      DisposeHandle(ref);
    }
    if (media == nullptr) {
      DisposeMovieTrack(made);
      return int32_t{kQVErrGeneral};
    }
    *newTrack = made;
    *newMedia = media;
    return int32_t{kQVNoErr};
  });
}

const QVDVCodecUtilsSuite kDVCodecUtilsSuite = {
    .structSize = sizeof(QVDVCodecUtilsSuite),
    // One codec per DV type; asked with supported, 1 for the DV types and 0 for others.
    .Open = DVCodecOpen,
    // The frame's pulldown pack; 1 for a frame without one.
    .GetPackInfo = DVCodecGetPackInfo,
};

bool MovieStartTimecode(const std::string& path, QVTimecodeRec* timecode) {
  OpenedMovie m;
  if (!OpenMovieAt(path, &m)) return false;
  // Uses the first timecode track and the timecode at movie time 0; false when there is no such
  // track or handler.
  Track track = GetMovieIndTrackType(m.movie, 1, kMovTimeCodeMediaType, kMovTrackMediaType);
  Media media = GetTrackMedia(track);
  MediaHandler handler = media != nullptr ? GetMediaHandler(media) : nullptr;
  if (handler == nullptr) return false;
  int32_t frame = 0;
  TimeCodeDef def{};
  TimeCodeRecord record{};
  if (TCGetTimeCodeAtTime(handler, 0, &frame, &def, &record, nullptr) != kMovNoErr ||
      def.numFrames == 0 || def.frameDuration <= 0) {
    return false;
  }
  // For example fTimeScale 30000, frameDuration 1001 and numFrames 30 give 29.97, within 0.01 of
  // 30 x 1000 / 1001, so the timecode is NTSC.
  const double rate = static_cast<double>(def.fTimeScale) / def.frameDuration;
  timecode->frames = frame;
  timecode->timeBase = def.numFrames;
  // An NTSC timecode counts whole frames at 1000/1001 of their number a second; one that
  // counts at another rate (25 labels a second played at 24 after a conform) is not NTSC.
  timecode->ntsc = std::fabs(rate - def.numFrames * 1000.0 / 1001.0) < 0.01 ? 1 : 0;
  timecode->frameBase = def.numFrames;
  timecode->displayFormat = (def.flags & tcDropFrame) != 0 ? kQVTimecodeDrop : kQVTimecodeNonDrop;
  timecode->filmStandard = -1;
  return true;
}

// Frees whatever the OpenedMovie still owns; OpenMovieReader clears both fields once it has handed
// them to its block.
OpenedMovie::~OpenedMovie() {
  if (movie != nullptr) DisposeMovie(movie);
  if (ref != 0) CloseMovieFile(ref);
}

bool OpenMovieAt(const std::string& path, OpenedMovie* out) {
  QVFileSpec spec{};
  if (kv::files::SpecFromPath(path, &spec) != 0) return false;
  // If the file opens but the movie cannot be read from it, ref stays set, so the destructor
  // closes the file.
  if (OpenMovieFile(&spec.platform, &out->ref, kMovReadPermission) != kMovNoErr) return false;
  return NewMovieFromFile(&out->movie, out->ref, nullptr, nullptr, 0, nullptr) == kMovNoErr;
}

}  // namespace kvh
