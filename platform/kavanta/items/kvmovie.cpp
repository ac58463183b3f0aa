// Movie media in the host: what a movie file tells of itself in its file record, the movie
// reader that holds the open movie as "_rt_movieContainer", new tracks like existing ones,
// and the DV codec utility with its pulldown pack.
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>

#include "platform/files/kvfiles.h"
#include "platform/kavanta/kvhost_private.h"
#include "platform/movies/kvdvpack.h"
#include "platform/movies/kvmovies.h"

namespace kvh {
namespace {

using kv::movies::FourCC;

constexpr const char* kContainerKey = "_rt_movieContainer";

// An open movie and its file, closed together.
struct OpenedMovie {
  int16_t ref = 0;
  Movie movie = nullptr;
  ~OpenedMovie() {
    DisposeMovie(movie);
    if (ref != 0) CloseMovieFile(ref);
  }
};

bool OpenMovieAt(const std::string& path, OpenedMovie* out) {
  QVFileSpec spec{};
  if (kv::files::SpecFromPath(path, &spec) != 0) return false;
  if (OpenMovieFile(&spec.platform, &out->ref, kMovReadPermission) != kMovNoErr) return false;
  return NewMovieFromFile(&out->movie, out->ref, nullptr, nullptr, 0, nullptr) == kMovNoErr;
}

// The frame base (24, 25, 30, 60) and NTSC flag of a frame rate, when it is one of those.
bool FrameBaseOf(double fps, int32_t* base, bool* ntsc) {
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
  return false;
}

int32_t Put(QVDictInt* node, const char* key, Value v) {
  const int32_t err = PutValue(node, InternKey(key), false, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}

// "video" [{"compression": {"cType", "vendor"}}].
int32_t PutCompression(QVDictInt* props, uint32_t type, uint32_t vendor) {
  QVDictInt* video = NewNode(true, 0);
  QVDictInt* stream = NewNode(false, 0);
  QVDictInt* compression = NewNode(false, 0);
  if (video == nullptr || stream == nullptr || compression == nullptr) {
    QVMemoryPtrRelease(video);
    QVMemoryPtrRelease(stream);
    QVMemoryPtrRelease(compression);
    return kQVErrMemory;
  }
  int32_t err = Put(compression, "cType", MakeIntValue(kQVTypeInt32, static_cast<int32_t>(type)));
  if (err == kQVNoErr)
    err = Put(compression, "vendor", MakeIntValue(kQVTypeInt32, static_cast<int32_t>(vendor)));
  if (err == kQVNoErr) {
    err = Put(stream, "compression", MakeNodeValue(compression));
  } else {
    QVMemoryPtrRelease(compression);
  }
  if (err == kQVNoErr) {
    Value sv = MakeNodeValue(stream);
    err = PutValue(video, -1, true, sv);
    if (err != kQVNoErr) ReleaseValue(sv);
  } else {
    QVMemoryPtrRelease(stream);
  }
  if (err == kQVNoErr) return Put(props, "video", MakeNodeValue(video));
  QVMemoryPtrRelease(video);
  return err;
}

void DestroyContainer(void* block) {
  auto* c = static_cast<QVMovieContainer*>(block);
  DisposeMovie(static_cast<Movie>(c->movie));
  if (c->refNum != 0) CloseMovieFile(c->refNum);
}

// ---- DV codec utility ---------------------------------------------------------------------------

constexpr std::size_t kDVTypeCount = 5;
constexpr std::array<uint32_t, kDVTypeCount> kDVTypes = {
    FourCC("dvc "),  // NTSC DV
    FourCC("dvcp"),  // PAL DV
    FourCC("dvpp"),  // PAL DVCPRO
    FourCC("dv5n"),  // NTSC DVCPRO50
    FourCC("dv5p"),  // PAL DVCPRO50
};

struct DVCodec {
  uint32_t type;
};
// One instance per codec type, for the life of the host.
std::array<DVCodec, kDVTypeCount> gDVCodecs = {
    {{kDVTypes[0]}, {kDVTypes[1]}, {kDVTypes[2]}, {kDVTypes[3]}, {kDVTypes[4]}}};

DVCodec* CodecOf(uint32_t type) {
  for (DVCodec& c : gDVCodecs)
    if (c.type == type) return &c;
  return nullptr;
}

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
    if (codec == nullptr || CodecOf(codec->type) != codec || frame == nullptr || info == nullptr ||
        *info == nullptr)
      return int32_t{kQVErrBadArgument};
    kv::movies::dv::Pack pack;
    // Every frame of these types is at least the smallest DV frame long.
    if (!kv::movies::dv::ReadPack(static_cast<const uint8_t*>(frame), kv::movies::dv::kMinFrameSize,
                                  &pack))
      return int32_t{kQVErrGeneral};
    DVPackInfo* out = *info;
    out->kind = pack.kind;
    out->frameRate = pack.frame_rate;
    out->phase = pack.phase;
    out->flags = pack.flags;
    return int32_t{kQVNoErr};
  });
}

}  // namespace

int32_t DescribeMovie(const std::string& path, QVDictInt* props) {
  OpenedMovie m;
  if (!OpenMovieAt(path, &m)) return kQVNoErr;  // not readable as a movie: nothing to tell
  Track track = GetMovieIndTrackType(m.movie, 1, kMovVideoMediaType, kMovTrackMediaType);
  Media media = GetTrackMedia(track);
  if (media == nullptr) return kQVNoErr;
  TimeValue duration = 0;
  MediaTimeToSampleNum(media, 0, nullptr, nullptr, &duration);
  int32_t base = 0;
  bool ntsc = false;
  if (duration > 0 &&
      FrameBaseOf(static_cast<double>(GetMediaTimeScale(media)) / duration, &base, &ntsc)) {
    if (const int32_t err = Put(props, "framebase", MakeIntValue(kQVTypeInt32, base))) return err;
    if (const int32_t err = Put(props, "ntscrate", MakeIntValue(kQVTypeBool, ntsc ? 1 : 0)))
      return err;
  }
  Handle desc = NewHandle(0);
  if (desc == nullptr) return kQVErrMemory;
  GetMediaSampleDescription(media, 1, desc);
  int32_t err = kQVNoErr;
  if (GetMoviesError() == kMovNoErr && GetHandleSize(desc) >= kMovImageDescriptionSize) {
    uint32_t type = 0, vendor = 0;
    std::memcpy(&type, *desc + 4, 4);
    std::memcpy(&vendor, *desc + 20, 4);
    err = PutCompression(props, type, vendor);
  }
  DisposeHandle(desc);
  return err;
}

int32_t OpenMovieReader(const std::string& path, QVDictInt* props) {
  if (FindEntry(props, InternKey(kContainerKey)) != nullptr) return kQVNoErr;
  auto m = std::make_unique<OpenedMovie>();
  if (!OpenMovieAt(path, m.get())) return kQVErrFileAccess;
  void* block = QVMemoryPtrCreate(sizeof(QVMovieContainer), DestroyContainer, 1, 0, -1);
  if (block == nullptr) return kQVErrMemory;
  auto* c = static_cast<QVMovieContainer*>(block);
  c->movie = m->movie;
  c->refNum = m->ref;
  m->movie = nullptr;
  m->ref = 0;
  Value v;
  v.type = kQVTypeBlock;
  v.ref = block;
  return Put(props, kContainerKey, v);
}

void CloseMovieReader(QVDictInt* props) {
  const int32_t key = LookupKey(kContainerKey);
  if (key == 0) return;
  for (auto it = props->entries.begin(); it != props->entries.end(); ++it) {
    if (it->key != key) continue;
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
    if (count > 0 && GetMediaDataRef(old, 1, &ref, &type, nullptr) == kMovNoErr) {
      media = NewTrackMedia(made, mediaType, GetMediaTimeScale(old), ref, type);
      DisposeHandle(ref);
    }
    for (int16_t i = 2; media != nullptr && i <= count; ++i) {
      int16_t index = 0;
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
  const double rate = static_cast<double>(def.fTimeScale) / def.frameDuration;
  timecode->frames = frame;
  timecode->timeBase = def.numFrames;
  timecode->ntsc = std::fabs(rate - def.numFrames) > 0.01 ? 1 : 0;
  timecode->frameBase = def.numFrames;
  timecode->displayFormat = (def.flags & tcDropFrame) != 0 ? kQVTimecodeDrop : kQVTimecodeNonDrop;
  timecode->filmStandard = -1;
  return true;
}

}  // namespace kvh
