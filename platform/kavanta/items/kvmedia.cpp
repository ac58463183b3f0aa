// Media file records and the media suite. The host keeps one record per
// media file on disk, shared by every clip, item and call naming that file;
// offline media (named, not on disk) get a new record each time. A record's
// properties start from what the file itself tells (its kind by the file type
// the platform keeps for it, else by its name; a movie's tracks, a sound file's
// format through libsndfile) and take what the project says of the file on
// top. Once the file changed on disk, what it tells of itself wins again and
// the project keeps only what the file does not tell.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/QVFiles.h"
#include "platform/bundles/kvbundle.h"
#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "platform/files/kvforks.h"
#include "platform/kavanta/items/kvedits_private.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/items/kvitems_room.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {

// How the host reads a kind of media file.
enum class FileReader : uint8_t {
  kByName,  // taken by its kind alone (stills, graphics, containers the host does not open)
  kMovie,   // the movie reader: its tracks
  kSound,   // libsndfile: its format
};

struct FileRecord {
  uint32_t magic;
  std::string path;  // absolute; empty for offline media
  std::string name;
  // Offline media a project named by a path that held no file: that path, so that the
  // project saved again still names the media where the user keeps it.
  std::string missing_path;
  QVDictInt* props = nullptr;  // retained
  QVDictInt* given = nullptr;  // retained: what the project says, applied over the file's own
  // The keys of what the file told of itself when it was last described again after a change
  // (none before): held apart from the host's blocks, as the record's own bookkeeping.
  std::vector<int32_t> told;
  // What the file's frames were counted in before a change on disk changed its rate or length
  // (none before): a clip reconnected to the rewritten file maps its frame counts from it.
  std::optional<MediaCount> counted_before;
  QVTimecodeRec timecode{};
  // A movie's start timecode is read from its timecode track when first asked for, so that
  // opening a record reads no media data.
  bool movie_timecode_pending = false;
  FileReader reader = FileReader::kByName;
  bool has_reel = false;
  std::string reel;
  int64_t mtime = 0;
  int64_t size = -1;
  // The digest of what the file told of itself at mtime and size (DescriptionDigest): "" until
  // it is worked out, or told by a project that saw the file at that date and size.
  std::string described;
  // Opened for reading (QVFileRecOpen(file, 1)): where QVFileRecRead goes on.
  bool reading = false;
  int64_t read_position = 0;
  // Opened for writing (QVFileRecOpen(file, 2)): where QVFileRecWrite goes on.
  bool writing = false;
  int64_t write_position = 0;
};

namespace {

// The rate and length a record's properties tell.
MediaCount CountOf(QVDictInt* props) {
  MediaCount c;
  ReadInt32(props, "framebase", &c.framebase);
  ReadBool(props, "ntscrate", &c.ntsc);
  ReadDouble(props, "duration", &c.duration);
  return c;
}

constexpr uint32_t kFileRecordMagic = 0x4B564652u;  // "KVFR"

struct MediaRef {
  uint32_t magic;
  QVFileRec* file;  // retained
};
constexpr uint32_t kMediaRefMagic = 0x4B564D52u;  // "KVMR"

MediaState& Media() { return TheItems().media; }

FileRecord* AsRecord(const void* p) {
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(FileRecord)) return nullptr;
  auto* r = static_cast<FileRecord*>(const_cast<void*>(p));
  return r->magic == kFileRecordMagic ? r : nullptr;
}

void DestroyRecord(void* block) {
  auto* r = static_cast<FileRecord*>(block);
  if (!r->path.empty()) {
    auto it = Media().open.find(r->path);
    if (it != Media().open.end() && it->second == r) Media().open.erase(it);
  }
  QVMemoryPtrRelease(r->props);  // with it any movie reader
  QVMemoryPtrRelease(r->given);
  r->magic = 0;
  r->~FileRecord();
}

void DestroyMediaRef(void* block) {
  auto* m = static_cast<MediaRef*>(block);
  QVMemoryPtrRelease(m->file);
  m->magic = 0;
}

constexpr uint32_t kNoFileType = 0;

struct MediaRow {
  const char* extension;
  uint32_t type;       // the platform's file type of such media, kNoFileType when it has none
  int32_t flags;       // 1 audio, 2 video
  int32_t media_kind;  // 0 movie or sound, 1 still, 2 other
  FileReader reader;
};
constexpr std::size_t kMediaRowCount = 15;
// What a file's type, else its name, says of its media. A file's type (set by whoever made the
// file, a copy without an extension among them) is looked up first, in row order.
constexpr std::array<MediaRow, kMediaRowCount> kMediaRows = {{
    // sound
    {"wav", QVFourCharCode("WAVE"), kQVMediaHasAudio, 0, FileReader::kSound},
    // sound
    {"aif", QVFourCharCode("AIFF"), kQVMediaHasAudio, 0, FileReader::kSound},
    // sound
    {"aiff", QVFourCharCode("AIFF"), kQVMediaHasAudio, 0, FileReader::kSound},
    // compressed sound
    {"aifc", QVFourCharCode("AIFC"), kQVMediaHasAudio, 0, FileReader::kSound},
    // movie
    {"mov", QVFourCharCode("MooV"), kQVMediaHasVideo, 0, FileReader::kMovie},
    // movie
    {"mp4", kNoFileType, kQVMediaHasVideo, 0, FileReader::kByName},
    // DV stream
    {"dv", kNoFileType, kQVMediaHasVideo, 0, FileReader::kByName},
    // movie
    {"avi", kNoFileType, kQVMediaHasVideo, 0, FileReader::kByName},
    // still image
    {"png", kNoFileType, kQVMediaHasVideo, 1, FileReader::kByName},
    // still image
    {"jpg", kNoFileType, kQVMediaHasVideo, 1, FileReader::kByName},
    // still image
    {"jpeg", kNoFileType, kQVMediaHasVideo, 1, FileReader::kByName},
    // still image
    {"tif", kNoFileType, kQVMediaHasVideo, 1, FileReader::kByName},
    // still image
    {"tiff", kNoFileType, kQVMediaHasVideo, 1, FileReader::kByName},
    // layered graphic
    {"psd", kNoFileType, kQVMediaHasVideo, 2, FileReader::kByName},
    // the audio application's multitrack project, its mix
    {"svmp", kNoFileType, kQVMediaHasAudio, 0, FileReader::kSound},
}};

// The keys of a record's properties that a file tells of itself: what DescribeFile puts.
constexpr std::size_t kToldKeyCount = 8;
constexpr std::array<const char*, kToldKeyCount> kToldKeys = {
    "flags", "mediaKind", "offline", "framebase", "ntscrate", "duration", "audio", "video",
};

std::string Extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string e = name.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

int32_t PutNumber(QVDictInt* node, const char* key, Value v) {
  const int32_t err = PutValue(node, InternKey(key), false, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}

}  // namespace

int32_t PutAudioStreams(QVDictInt* props, const std::vector<AudioStreamFacts>& streams) {
  QVDictInt* audio = NewNode(true, 0);
  if (audio == nullptr) return kQVErrMemory;
  int32_t err = kQVNoErr;
  for (const AudioStreamFacts& facts : streams) {
    QVDictInt* stream = NewNode(false, 0);
    if (stream == nullptr) {
      err = kQVErrMemory;
      break;
    }
    err = PutNumber(stream, "sampleRate", MakeDoubleValue(kQVTypeFloat64, facts.sampleRate));
    if (err == 0) err = PutNumber(stream, "channels", MakeIntValue(kQVTypeInt32, facts.channels));
    if (err == 0) err = PutNumber(stream, "depth", MakeIntValue(kQVTypeInt32, facts.depth));
    if (err == 0) err = PutNumber(stream, "samples", MakeIntValue(kQVTypeInt64, facts.samples));
    Value sv = MakeNodeValue(stream);
    if (err == 0) err = PutValue(audio, -1, true, sv);
    if (err != 0) {
      ReleaseValue(sv);
      break;
    }
  }
  Value av = MakeNodeValue(audio);
  if (err == 0) err = PutValue(props, InternKey("audio"), false, av);
  if (err != 0) ReleaseValue(av);
  return err;
}

namespace {

// The row of a media file: by the file type the platform keeps for it, else by its name;
// none for a file neither names as media.
const MediaRow* RowOf(const std::string& path, const std::string& name) {
  uint32_t type = kNoFileType;
  if (kv::files::GetTypeCreator(path, &type, nullptr) && type != kNoFileType) {
    for (const MediaRow& row : kMediaRows) {
      if (row.type == type) return &row;
    }
  }
  const std::string ext = Extension(name);
  for (const MediaRow& row : kMediaRows) {
    if (ext == row.extension) return &row;
  }
  return nullptr;
}

// What DescribeFile learnt beyond the properties.
struct FileFacts {
  FileReader reader = FileReader::kByName;
  // Media the host can read: a kind it takes by its name, or one its reader opened.
  bool readable = false;
};

int32_t DescribeSound(const std::string& path, QVDictInt* props, bool* readable) {
  *readable = false;
  // Opened as a regular file only, without waiting: a FIFO put in the file's place after the
  // record was made never holds the host.
  const int fd = kv::bundles::inputs::OpenRegularFile(path);
  if (fd < 0) return kQVNoErr;  // not readable: no format to tell
  SF_INFO info{};
  SNDFILE* sf = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  const bool sound = sf != nullptr;
  if (sound) sf_close(sf);
  ::close(fd);
  if (!sound) return kQVNoErr;  // not readable as sound: no format to tell
  *readable = true;
  int32_t depth = 16;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      depth = 8;
      break;
    case SF_FORMAT_PCM_24:
      depth = 24;
      break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      depth = 32;
      break;
    default:
      break;
  }
  return PutAudioStreams(props, {{static_cast<double>(info.samplerate), info.channels, depth,
                                  static_cast<int64_t>(info.frames)}});
}

// The properties the file at path, named name, tells of itself, put into props.
int32_t DescribeFile(const std::string& path, const std::string& name, QVDictInt* props,
                     FileFacts* facts) {
  const MediaRow* row = RowOf(path, name);
  facts->reader = row != nullptr ? row->reader : FileReader::kByName;
  facts->readable = row != nullptr && row->reader == FileReader::kByName;
  const int32_t flags = row != nullptr ? row->flags : 0;
  const int32_t kind = row != nullptr ? row->media_kind : 2;
  if (const int32_t err = PutNumber(props, "flags", MakeIntValue(kQVTypeInt32, flags))) {
    return err;
  }
  if (const int32_t err = PutNumber(props, "mediaKind", MakeIntValue(kQVTypeInt32, kind))) {
    return err;
  }
  if (const int32_t err = PutNumber(props, "offline", MakeIntValue(kQVTypeBool, 0))) return err;
  switch (facts->reader) {
    case FileReader::kMovie:
      return DescribeMovie(path, props, &facts->readable);
    case FileReader::kSound:
      return DescribeSound(path, props, &facts->readable);
    case FileReader::kByName:
      return kQVNoErr;
  }
  return kQVNoErr;
}

// Whether a media file is on disk at path, with its time and size. Only a regular file is: a
// FIFO, a device or a socket is never opened as media (a FIFO would hold its reader until a
// writer came), so media named by one are offline.
bool StatMediaFile(const std::string& path, int64_t* mtime, int64_t* size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

constexpr std::size_t kDigestDigits = 16;

// Folds a value of a description into hash: its type and bytes, a node's entries by their key
// names (key ids are a run's own) in their order.
uint64_t FoldValue(uint64_t hash, const Value& v, int32_t depth) {
  hash = FoldBytes(hash, &v.type, sizeof v.type);
  if (v.type == kQVTypeDict) {
    const auto* node = static_cast<const QVDictInt*>(v.ref);
    if (node == nullptr || depth > kMaxWalkDepth) return hash;
    hash = FoldBytes(hash, &node->is_list, sizeof node->is_list);
    for (const Entry& e : node->entries) {
      const std::string* key = e.key != 0 ? KeyName(e.key) : nullptr;
      if (key != nullptr) hash = FoldBytes(hash, key->data(), key->size() + 1);
      hash = FoldValue(hash, e.value, depth + 1);
    }
    return hash;
  }
  const TypeInfo* info = FindType(v.type);
  if (info == nullptr || info->reference) return hash;  // a description holds only numbers
  return FoldBytes(hash, v.bytes, info->size);
}

// The digest of what a media file tells of itself, as the host compares a file with the file a
// project saw: the properties DescribeFile put in `told` (its kind, rate, length, streams:
// what its header and sample tables say), and for a movie the start its timecode track
// carries. Working it out reads what describes the file, never its media data, so it costs
// the same for a movie of gigabytes as for one of megabytes and reads no further into a file
// being written than its header says. A file whose pictures' bytes alone were rewritten tells
// the same.
std::string DescriptionDigest(QVDictInt* told, FileReader reader, const std::string& path) {
  Value whole = MakeNodeValue(told);
  uint64_t hash = FoldValue(kFnvBasis, whole, 0);
  QVTimecodeRec start{};
  if (reader == FileReader::kMovie && MovieStartTimecode(path, &start)) {
    for (const int32_t field :
         {start.timeBase, int32_t{start.ntsc}, start.frameBase, start.displayFormat}) {
      hash = FoldBytes(hash, &field, sizeof field);
    }
    hash = FoldBytes(hash, &start.frames, sizeof start.frames);
  }
  char text[kDigestDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

QVTimecodeRec DefaultTimecode(QVDictInt* props) {
  QVTimecodeRec t{};
  int32_t fb = 30;
  ReadInt32(props, "framebase", &fb);
  bool ntsc = false;
  ReadBool(props, "ntscrate", &ntsc);
  t.timeBase = fb;
  t.ntsc = ntsc ? 1 : 0;
  t.frameBase = fb;
  t.displayFormat = kQVTimecodeNonDrop;
  t.filmStandard = -1;
  return t;
}

FileRecord* NewRecord(const std::string& path, const std::string& name) {
  void* block = QVMemoryPtrCreate(sizeof(FileRecord), DestroyRecord, 0, 0, -1);
  if (block == nullptr) return nullptr;
  auto* r = new (block) FileRecord{};
  r->magic = kFileRecordMagic;
  r->path = path;
  r->name = name;
  r->props = NewNode(false, 0);
  if (r->props == nullptr) {
    QVMemoryPtrRelease(r);
    return nullptr;
  }
  return r;
}

int32_t MergeProps(QVDictInt* to, QVDictInt* from, const std::vector<int32_t>* except = nullptr);

// A movie file's reader: the record holds the open movie while it is open.
bool IsMovie(const FileRecord* r) { return !r->path.empty() && r->reader == FileReader::kMovie; }

// Puts what the file tells of itself now (fresh, described by DescribeFile) in place of what the
// record said of the file before, in the record's own dictionary (callers may hold it), keeping
// the project's properties only for what the file does not tell; the file's timecode track,
// where it has one, is its start timecode again.
int32_t TakeDescription(FileRecord* r, QVDictInt* fresh, const FileFacts& facts) {
  for (const char* key : kToldKeys) static_cast<void>(RemoveKey(r->props, key));
  std::vector<int32_t> told;
  for (const Entry& e : fresh->entries) told.push_back(e.key);
  if (const int32_t err = MergeProps(r->props, fresh)) return err;
  if (const int32_t err = MergeProps(r->props, r->given, &told)) return err;
  r->reader = facts.reader;
  if (r->reader == FileReader::kMovie) r->movie_timecode_pending = true;
  r->told = std::move(told);
  return kQVNoErr;
}

// The digest of what the record's file tells of itself as it is now, worked out once for the
// record's date and size; "" when the host is out of memory.
const std::string& RecordDescribed(FileRecord* r) {
  if (!r->described.empty() || r->path.empty()) return r->described;
  QVDictInt* fresh = NewNode(false, 0);
  if (fresh == nullptr) return r->described;
  FileFacts facts;
  if (DescribeFile(r->path, r->name, fresh, &facts) == kQVNoErr) {
    r->described = DescriptionDigest(fresh, facts.reader, r->path);
  }
  QVMemoryPtrRelease(fresh);
  return r->described;
}

// Describes the record's file again when it is not the file the record last read. A file of
// the same size whose date alone moved, telling what it told before, keeps its description.
int32_t Redescribe(FileRecord* r, int64_t mtime, int64_t size) {
  if (r->mtime == mtime && r->size == size) return kQVNoErr;
  QVDictInt* fresh = NewNode(false, 0);
  if (fresh == nullptr) return kQVErrMemory;
  FileFacts facts;
  int32_t err = DescribeFile(r->path, r->name, fresh, &facts);
  if (err != kQVNoErr) {
    QVMemoryPtrRelease(fresh);
    return err;
  }
  std::string described = DescriptionDigest(fresh, facts.reader, r->path);
  if (r->size == size && !r->described.empty() && described == r->described) {
    QVMemoryPtrRelease(fresh);
    r->mtime = mtime;
    return kQVNoErr;
  }
  const MediaCount was = CountOf(r->props);
  err = TakeDescription(r, fresh, facts);
  QVMemoryPtrRelease(fresh);
  if (err != kQVNoErr) return err;
  if (const MediaCount now = CountOf(r->props); !(now == was)) r->counted_before = was;
  r->mtime = mtime;
  r->size = size;
  r->described = std::move(described);
  return kQVNoErr;
}

// The shared record of a regular file (new reference); re-described when the file changed
// since it was last read.
int32_t RecordForPath(const std::string& path, FileRecord** out, bool* created = nullptr) {
  int64_t mtime = 0;
  int64_t size = 0;
  if (!StatMediaFile(path, &mtime, &size)) return kQVErrFileNotFound;
  auto it = Media().open.find(path);
  if (it != Media().open.end()) {
    FileRecord* r = it->second;
    if (const int32_t err = Redescribe(r, mtime, size)) return err;
    *out = static_cast<FileRecord*>(QVMemoryPtrUse(r));
    if (created != nullptr) *created = false;
    return kQVNoErr;
  }
  FileRecord* r = NewRecord(path, std::filesystem::path(path).filename().string());
  if (r == nullptr) return kQVErrMemory;
  r->mtime = mtime;
  r->size = size;
  FileFacts facts;
  if (const int32_t err = DescribeFile(r->path, r->name, r->props, &facts)) {
    QVMemoryPtrRelease(r);
    return err;
  }
  r->reader = facts.reader;
  r->timecode = DefaultTimecode(r->props);
  // A movie with a timecode track starts at the timecode it carries.
  r->movie_timecode_pending = r->reader == FileReader::kMovie;
  Media().open[path] = r;
  *out = r;
  if (created != nullptr) *created = true;
  return kQVNoErr;
}

int32_t NewOffline(const std::string& name, FileRecord** out) {
  FileRecord* r = NewRecord("", name);
  if (r == nullptr) return kQVErrMemory;
  if (const int32_t err = PutNumber(r->props, "offline", MakeIntValue(kQVTypeBool, 1))) {
    QVMemoryPtrRelease(r);
    return err;
  }
  r->timecode = DefaultTimecode(r->props);
  *out = r;
  return kQVNoErr;
}

// Copies every value of `from` into `to` (values shared, dictionaries deep
// enough to stay independent of the project tree), but for the keys in `except`.
int32_t MergeProps(QVDictInt* to, QVDictInt* from, const std::vector<int32_t>* except) {
  if (from == nullptr || from->is_list) return kQVNoErr;
  for (const Entry& e : from->entries) {
    if (except != nullptr && std::find(except->begin(), except->end(), e.key) != except->end()) {
      continue;
    }
    Value v = e.value;
    if (v.type == kQVTypeDict) {
      QVDictInt* copy = nullptr;
      if (const int32_t err =
              kDictionarySuite.Duplicate(static_cast<QVDictInt*>(v.ref), &copy, 0)) {
        return err;
      }
      v = MakeNodeValue(copy);
    } else {
      RetainValue(v);
    }
    if (const int32_t err = PutValue(to, e.key, false, v)) {
      ReleaseValue(v);
      return err;
    }
  }
  return kQVNoErr;
}

std::string WithoutExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

// ---------------------------------------------------------------------------
// Suite.

QVMediaRef* RefFromDict(QVDictInt* item, const char* key, int32_t) {
  return Guarded("QVMediaRefFromDict", [&]() -> QVMediaRef* {
    if (!IsNode(item) || key == nullptr) return nullptr;
    const Value* v = ValueAt(item, key);
    if (v == nullptr || v->type != kQVTypeFileRec || !IsFileRecord(v->ref)) return nullptr;
    void* block = QVMemoryPtrCreate(sizeof(MediaRef), DestroyMediaRef, 1, 0, -1);
    if (block == nullptr) return nullptr;
    auto* m = static_cast<MediaRef*>(block);
    m->magic = kMediaRefMagic;
    m->file = static_cast<QVFileRec*>(QVMemoryPtrUse(v->ref));
    return reinterpret_cast<QVMediaRef*>(m);
  });
}

int32_t RefGetKind(QVMediaRef* reference, int32_t* kind) {
  return Guarded("QVMediaRefGetKind", [&] {
    if (!kv::core::IsHostBlock(reference) || QVMemoryPtrGetSize(reference) < sizeof(MediaRef)) {
      return int32_t{0};
    }
    auto* m = reinterpret_cast<MediaRef*>(reference);
    if (m->magic != kMediaRefMagic || kind == nullptr) return int32_t{0};
    *kind = FileRecordMediaKind(m->file);
    return int32_t{1};
  });
}

double AudioLevelToDB(double gain) {
  return Guarded("QVAudioLevelToDB", [&] { return gain <= 0.0 ? -96.0 : 20.0 * std::log10(gain); });
}

double AudioLevelFromDB(double decibels) {
  return Guarded("QVAudioLevelFromDB", [&] { return std::pow(10.0, decibels / 20.0); });
}

int32_t FileRecFromFileSpec(const QVFileSpec* spec, const char* reader, int32_t, QVFileRec** file) {
  return Guarded("QVFileRecFromFileSpec", [&] {
    if (spec == nullptr || file == nullptr) return int32_t{kQVErrBadArgument};
    *file = nullptr;
    FileRecord* r = nullptr;
    if (spec->kind == kQVFileSpecOffline) {
      const std::string name = kv::files::NameOf(*spec);
      if (name.empty()) return int32_t{kQVErrBadArgument};
      if (const int32_t err = NewOffline(name, &r)) return err;
    } else {
      std::string path;
      if (const int32_t err = kv::files::PathFromSpec(*spec, &path)) return err;
      if (const int32_t err = RecordForPath(path, &r)) return err;
      // A movie the named reader cannot open still has its record.
      if (reader != nullptr && IsMovie(r)) OpenMovieReader(r->path, r->props);
    }
    *file = reinterpret_cast<QVFileRec*>(r);
    return int32_t{kQVNoErr};
  });
}

int32_t FileRecGetFileSpec(QVFileRec* file, QVFileSpec* spec) {
  return Guarded("QVFileRecGetFileSpec", [&] {
    FileRecord* r = AsRecord(file);
    if (r == nullptr || spec == nullptr) return int32_t{kQVErrBadArgument};
    if (r->path.empty()) {
      QVFileSpec out{};
      if (const int32_t err = kv::files::SetSpecName(&out, r->name, true)) return err;
      out.kind = kQVFileSpecOffline;
      *spec = out;
      return int32_t{kQVNoErr};
    }
    return kv::files::SpecFromPath(r->path, spec);
  });
}

QVDictInt* FileRecGetDict(QVFileRec* file) {
  return Guarded("QVFileRecGetDict", [&]() -> QVDictInt* {
    FileRecord* r = AsRecord(file);
    // What the file tells of itself as it now is, after a rewrite in place too.
    if (r == nullptr || RefreshFileRecord(file) != kQVNoErr) return nullptr;
    return static_cast<QVDictInt*>(QVMemoryPtrUse(r->props));
  });
}

int32_t FileRecGetDisplayName(QVFileRec* file, int32_t form, char** text) {
  return Guarded("QVFileRecGetDisplayName", [&] {
    FileRecord* r = AsRecord(file);
    if (r == nullptr || text == nullptr) return int32_t{kQVErrBadArgument};
    *text = NewHostString(form == 1 ? r->name : WithoutExtension(r->name));
    return *text == nullptr ? int32_t{kQVErrMemory} : int32_t{kQVNoErr};
  });
}

char* FileRecGetName(QVFileRec* file) {
  return Guarded("QVFileRecGetName", [&]() -> char* {
    FileRecord* r = AsRecord(file);
    return r == nullptr ? nullptr : NewHostString(r->name);
  });
}

int32_t FileRecIsKind(QVFileRec* file, int32_t kind) {
  return Guarded("QVFileRecIsKind", [&] {
    FileRecord* r = AsRecord(file);
    if (r == nullptr) return int32_t{0};
    int32_t flags = 0;
    ReadInt32(r->props, "flags", &flags);
    int32_t has = 0;
    if ((flags & kQVMediaHasVideo) != 0) has |= kQVFileKindVideo;
    if ((flags & kQVMediaHasAudio) != 0) has |= kQVFileKindAudio;
    return int32_t{kind != 0 && (has & kind) == kind};
  });
}

int32_t FileRecOpen(QVFileRec* file, int32_t mode) {
  return Guarded("QVFileRecOpen", [&] {
    FileRecord* r = AsRecord(file);
    if (r == nullptr || (mode != 1 && mode != 2)) return int32_t{kQVErrBadArgument};
    if (r->path.empty()) return int32_t{kQVErrFileNotFound};
    if (::access(r->path.c_str(), mode == 1 ? R_OK : W_OK) != 0) {
      return int32_t{errno == ENOENT ? kQVErrFileNotFound : kQVErrFileAccess};
    }
    if (mode == 1) {
      r->reading = true;
      r->read_position = 0;
    } else {
      r->writing = true;
      r->write_position = 0;
    }
    if (mode == 1 && IsMovie(r)) return OpenMovieReader(r->path, r->props);
    return int32_t{kQVNoErr};
  });
}

int32_t FileRecClose(QVFileRec* file, int32_t mode) {
  return Guarded("QVFileRecClose", [&] {
    FileRecord* r = AsRecord(file);
    if (r == nullptr || (mode != 1 && mode != 2)) return int32_t{kQVErrBadArgument};
    if (mode == 1) r->reading = false;
    if (mode == 2) r->writing = false;
    return int32_t{kQVNoErr};
  });
}

int64_t FileRecGetSize(QVFileRec* file) {
  return Guarded("QVFileRecGetSize", [&] {
    FileRecord* r = AsRecord(file);
    int64_t size = -1;
    if (r == nullptr || r->path.empty() || kv::files::DataForkSize(r->path, &size) != kQVNoErr) {
      return int64_t{-1};
    }
    return size;
  });
}

int32_t FileRecRead(QVFileRec* file, void* buffer, int32_t* size) {
  return Guarded("QVFileRecRead", [&] {
    FileRecord* r = AsRecord(file);
    if (r == nullptr || buffer == nullptr || size == nullptr || *size < 0 || !r->reading) {
      return int32_t{kQVErrBadArgument};
    }
    // Only the data fork is read: a second fork behind it is not the file's data.
    int64_t data_size = 0;
    if (const int32_t err = kv::files::DataForkSize(r->path, &data_size)) return err;
    const int fd = kv::bundles::inputs::OpenRegularFile(r->path);
    std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (f == nullptr) {
      const int failure = errno;
      if (fd >= 0) ::close(fd);
      return int32_t{failure == ENOENT ? kQVErrFileNotFound : kQVErrFileAccess};
    }
    std::size_t got = 0;
    const int64_t left = std::max<int64_t>(data_size - r->read_position, 0);
    const auto want = static_cast<std::size_t>(std::min<int64_t>(*size, left));
    if (want > 0 && ::fseeko(f, static_cast<off_t>(r->read_position), SEEK_SET) == 0) {
      got = std::fread(buffer, 1, want, f);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return int32_t{kQVErrFileAccess};
    r->read_position += static_cast<int64_t>(got);
    *size = static_cast<int32_t>(got);
    return int32_t{kQVNoErr};
  });
}

int32_t FileRecWrite(QVFileRec* file, const void* buffer, int32_t* size) {
  return Guarded("QVFileRecWrite", [&] {
    FileRecord* r = AsRecord(file);
    if (r == nullptr || buffer == nullptr || size == nullptr || *size < 0 || !r->writing) {
      return int32_t{kQVErrBadArgument};
    }
    kv::files::Forks forks;
    if (const int32_t err = kv::files::ReadForks(r->path, &forks)) return err;
    const auto at = static_cast<std::size_t>(r->write_position);
    const auto count = static_cast<std::size_t>(*size);
    if (forks.data.size() < at + count) forks.data.resize(at + count, '\0');
    forks.data.replace(at, count, static_cast<const char*>(buffer), count);
    if (const int32_t err = kv::files::WriteForks(r->path, forks)) {
      *size = 0;
      return err;
    }
    r->write_position += *size;
    return int32_t{kQVNoErr};
  });
}

int32_t FileRecSetEOF(QVFileRec* file, int64_t size) {
  return Guarded("QVFileRecSetEOF", [&] {
    FileRecord* r = AsRecord(file);
    if (r == nullptr || size < 0 || !r->writing) return int32_t{kQVErrBadArgument};
    kv::files::Forks forks;
    if (const int32_t err = kv::files::ReadForks(r->path, &forks)) return err;
    forks.data.resize(static_cast<std::size_t>(size), '\0');
    if (const int32_t err = kv::files::WriteForks(r->path, forks)) return err;
    r->write_position = std::min(r->write_position, size);
    return int32_t{kQVNoErr};
  });
}

int32_t FileRecHasChanged(QVFileRec* file, int32_t) {
  return Guarded("QVFileRecHasChanged", [&] {
    FileRecord* r = AsRecord(file);
    if (r == nullptr || r->path.empty()) return int32_t{0};
    int64_t mtime = 0;
    int64_t size = 0;
    if (!StatMediaFile(r->path, &mtime, &size)) return int32_t{1};
    return int32_t{mtime != r->mtime || size != r->size};
  });
}

int32_t FileRecCloseReaders(QVFileRec* file, int32_t, int32_t) {
  return Guarded("QVFileRecCloseReaders", [&] {
    FileRecord* r = AsRecord(file);
    if (r == nullptr) return int32_t{kQVErrBadArgument};
    CloseMovieReader(r->props);
    LogMediaCall("QVFileRecCloseReaders " + std::filesystem::path(r->name).filename().string());
    return int32_t{kQVNoErr};
  });
}

const QVTimecodeRec& RecordTimecode(FileRecord* r) {
  if (r->movie_timecode_pending) {
    r->movie_timecode_pending = false;
    // The timecode counts its labels; the movie's frames run at the rate its video plays (24
    // frames under 25 labels a second after a conform, 23.976 under 29.97 drop-frame labels
    // after a pulldown removal), which is the frame base of its timecode.
    int32_t played = 0;
    if (MovieStartTimecode(r->path, &r->timecode) && ReadInt32(r->props, "framebase", &played) &&
        played > 0) {
      r->timecode.frameBase = played;
    }
  }
  return r->timecode;
}

}  // namespace

bool IsFileRecord(const void* p) { return AsRecord(p) != nullptr; }

QVDictInt* FileRecordProps(QVFileRec* file) { return AsRecord(file)->props; }
std::optional<MediaCount> FileRecordCountedBefore(QVFileRec* file) {
  return AsRecord(file)->counted_before;
}
QVTimecodeRec FileRecordTimecode(QVFileRec* file) { return RecordTimecode(AsRecord(file)); }
std::optional<QVTimecodeRec> FileRecordHeldTimecode(QVFileRec* file) {
  const FileRecord* r = AsRecord(file);
  if (r->movie_timecode_pending) return std::nullopt;
  return r->timecode;
}

const std::string* FileRecordReel(QVFileRec* file) {
  FileRecord* r = AsRecord(file);
  return r->has_reel ? &r->reel : nullptr;
}

std::string FileRecordName(QVFileRec* file) { return AsRecord(file)->name; }
std::string FileRecordPath(QVFileRec* file) { return AsRecord(file)->path; }

int32_t FileRecordMediaKind(QVFileRec* file) {
  FileRecord* r = AsRecord(file);
  if (r == nullptr) return 0;
  int32_t kind = 0;
  if (!ReadInt32(r->props, "mediaKind", &kind)) {
    // No file told its kind: offline media are what their description says, and one whose
    // picture is marked still (a graphic a list names) is a still image as a still file is.
    QVDictInt* first_video = NodeEntry(NodeAt(r->props, "video"), 1);
    return first_video != nullptr && ValueAt(first_video, "still") != nullptr ? 1 : 0;
  }
  return kind >= 0 && kind <= 2 ? kind : 2;
}

void SetFileRecordTimecode(QVFileRec* file, const QVTimecodeRec* record, const char* reel) {
  FileRecord* r = AsRecord(file);
  if (record != nullptr) {
    r->timecode = *record;
    r->movie_timecode_pending = false;
  }
  r->has_reel = reel != nullptr;
  r->reel = reel == nullptr ? std::string() : std::string(reel);
}

int32_t FolderRecord(const std::string& path, QVFileRec** out) {
  if (out == nullptr || !kv::files::IsFolder(path)) return kQVErrFileNotFound;
  FileRecord* r = NewRecord(path, std::filesystem::path(path).filename().string());
  if (r == nullptr) return kQVErrMemory;
  if (const int32_t err = PutNumber(r->props, "folder", MakeIntValue(kQVTypeBool, 1))) {
    QVMemoryPtrRelease(r);
    return err;
  }
  r->timecode = DefaultTimecode(r->props);
  *out = reinterpret_cast<QVFileRec*>(r);
  return kQVNoErr;
}

int32_t FileRecordFromDescription(const FileDescription& d, QVFileRec** out) {
  FileRecord* r = nullptr;
  bool created = true;
  if (d.path.empty()) {
    if (d.name.empty()) return kQVErrBadArgument;
    if (const int32_t err = NewOffline(d.name, &r)) return err;
    r->missing_path = d.missing_path;
  } else if (kv::files::IsFolder(d.path)) {
    // A folder's record (the render scratch folder of the preferences) names the folder only.
    QVFileRec* folder = nullptr;
    if (const int32_t err = FolderRecord(d.path, &folder)) return err;
    r = reinterpret_cast<FileRecord*>(folder);
  } else if (const int32_t err = RecordForPath(d.path, &r, &created)) {
    return err;
  }
  // A file rewritten since the project saw it (by a run that did not save the project, or
  // outside the host) is described as it now is. The first mention of it describes it again;
  // later mentions keep what it told. A file of another date and the same size that tells of
  // itself what it told the project (touched, copied with its folder, checked out) is no
  // rewritten file; nor is one of a project that noted a digest of its bytes, which are never
  // read whole again to compare.
  const bool moved = d.seen && !r->path.empty() && r->size >= 0 &&
                     (d.seen->size != r->size || d.seen->modified != r->mtime);
  // A record just made holds the file's own description, before the project's goes on top.
  if (moved && created && d.seen->size == r->size && r->described.empty()) {
    r->described = DescriptionDigest(r->props, r->reader, r->path);
  }
  const bool same_file =
      moved && d.seen->size == r->size &&
      (d.seen->described.empty() ? d.seen->bytes_noted : RecordDescribed(r) == d.seen->described);
  const bool stale = moved && !same_file;
  if (d.seen && !moved && r->described.empty()) r->described = d.seen->described;
  const bool told = stale && !created && !r->told.empty();
  if (const int32_t err = MergeProps(r->props, d.props, told ? &r->told : nullptr)) {
    QVMemoryPtrRelease(r);
    return err;
  }
  if (d.props != nullptr && !d.path.empty()) {
    QVMemoryPtrRelease(r->given);
    r->given = static_cast<QVDictInt*>(QVMemoryPtrUse(d.props));
  }
  // A record already open keeps its timecode unless the description gives one; a movie the
  // description gives none starts at its own timecode track, where it has one.
  if (d.timecode && !told) {
    r->timecode = *d.timecode;
    r->movie_timecode_pending = false;
  } else if (created) {
    r->timecode = DefaultTimecode(r->props);
    r->movie_timecode_pending = IsMovie(r);
  }
  if (d.reel) {
    r->has_reel = true;
    r->reel = *d.reel;
  }
  if (stale && !told) {
    const int64_t mtime = r->mtime;
    const int64_t size = r->size;
    r->mtime = d.seen->modified;
    r->size = d.seen->size;
    r->described.clear();
    if (const int32_t err = Redescribe(r, mtime, size)) {
      QVMemoryPtrRelease(r);
      return err;
    }
  }
  *out = reinterpret_cast<QVFileRec*>(r);
  return kQVNoErr;
}

FileDescription DescribeFileRecord(QVFileRec* file) {
  FileRecord* r = AsRecord(file);
  // A project saved after its media were rewritten records them as they now are; a record that
  // cannot be described again (out of memory) is saved as it stood.
  (void)RefreshFileRecord(file);
  FileDescription d;
  d.path = r->path;
  d.name = r->name;
  d.missing_path = r->missing_path;
  if (r->has_reel) d.reel = r->reel;
  d.timecode = RecordTimecode(r);
  d.props = r->props;
  if (!r->path.empty() && r->size >= 0) {
    d.seen = FileDescription::Seen{.size = r->size,
                                   .modified = r->mtime,
                                   .described = RecordDescribed(r),
                                   .bytes_noted = false};
  }
  return d;
}

namespace {

// What the items under node take of the record's file: kQVMediaHasVideo where an item of a
// video track plays it, kQVMediaHasAudio for one of a sound track, and `own` (the file's kinds)
// where a clip plays it of its own. Each node is visited once for each kind it is reached as
// (a bin's clip that a track item was also cut from), so the walk stays linear.
struct MediaNeeds {
  const QVFileRec* file;
  int32_t own;
  int32_t needs = 0;
  std::unordered_map<const QVDictInt*, int32_t> seen{};  // the kinds each node was visited as
};

void WalkNeeds(QVDictInt* node, int32_t kind, MediaNeeds* n, int32_t depth) {
  if (node == nullptr || node->is_list || depth > kMaxWalkDepth) return;
  const auto [at, first] = n->seen.try_emplace(node, kind);
  if (!first) {
    if ((at->second | kind) == at->second) return;
    at->second |= kind;
  }
  if (FileOf(node) == n->file) n->needs |= kind;
  for (const auto& [track_kind, flag] :
       {std::pair{kQVTrackVideo, kQVMediaHasVideo}, std::pair{kQVTrackAudio, kQVMediaHasAudio}}) {
    QVDictInt* tracks = TrackList(node, track_kind);
    for (int32_t i = 1; i <= ListCount(tracks); ++i) {
      QVDictInt* items = NodeAt(NodeEntry(tracks, i), "clip");
      for (int32_t j = 1; j <= ListCount(items); ++j) {
        QVDictInt* item = NodeEntry(items, j);
        if (item == nullptr || IsTransitionNode(item)) continue;
        if (FileOf(item) == n->file) n->needs |= flag;
        // The clip a track item was cut from plays the same kind of the file.
        WalkNeeds(NodeAt(item, "clip"), flag, n, depth + 1);
      }
    }
  }
  QVDictInt* children = NodeAt(node, "children");
  for (int32_t i = 1; i <= ListCount(children); ++i) {
    WalkNeeds(NodeEntry(children, i), n->own, n, depth + 1);
  }
}

// The kinds of media the clips of the open projects and of the import bin play of the record.
int32_t NeedsOfRecord(FileRecord* r) {
  MediaNeeds n{.file = reinterpret_cast<QVFileRec*>(r), .own = 0};
  ReadInt32(r->props, "flags", &n.own);
  n.own &= kQVMediaHasVideo | kQVMediaHasAudio;
  QVDictInt* projects = NodeAt(RootNode(), "media");
  for (int32_t i = 1; i <= ListCount(projects); ++i) {
    WalkNeeds(NodeEntry(projects, i), n.own, &n, 0);
  }
  WalkNeeds(HostImportBin(), n.own, &n, 0);
  return n.needs;
}

}  // namespace

int32_t RelinkFileRecord(const std::string& from, const std::string& to, int32_t* lacking) {
  const auto it = Media().open.find(from);
  int64_t mtime = 0;
  int64_t size = 0;
  if (it == Media().open.end() || !StatMediaFile(to, &mtime, &size)) return kQVErrFileNotFound;
  FileRecord* r = it->second;
  if (from == to) return Redescribe(r, mtime, size);
  if (Media().open.count(to) != 0) return kQVErrFileExists;
  // The new file is described before the record moves: a file that is no media the host can
  // read leaves every clip on the file it plays.
  const std::string name = std::filesystem::path(to).filename().string();
  QVDictInt* fresh = NewNode(false, 0);
  if (fresh == nullptr) return kQVErrMemory;
  FileFacts facts;
  int32_t err = DescribeFile(to, name, fresh, &facts);
  if (err == kQVNoErr && !facts.readable) err = kQVErrFileAccess;
  if (err == kQVNoErr) {
    // A readable file without the picture or sound its clips play would leave them playing
    // nothing (or a sound file as picture): they stay on the file they play.
    int32_t has = 0;
    ReadInt32(fresh, "flags", &has);
    const int32_t missing = NeedsOfRecord(r) & ~has;
    if (missing != 0) {
      if (lacking != nullptr) *lacking = missing;
      err = kQVErrWrongType;
    }
  }
  if (err == kQVNoErr) {
    CloseMovieReader(r->props);  // of the file the clips leave
    Media().open.erase(it);
    r->path = to;
    r->name = name;
    r->mtime = mtime;
    r->size = size;
    r->described.clear();
    Media().open[to] = r;
    err = TakeDescription(r, fresh, facts);
  }
  QVMemoryPtrRelease(fresh);
  return err;
}

int32_t RefreshFileRecord(QVFileRec* file) {
  FileRecord* r = AsRecord(file);
  if (r == nullptr) return kQVErrBadArgument;
  int64_t mtime = 0;
  int64_t size = 0;
  // Offline media and a file that is gone keep what they said.
  if (r->path.empty() || !StatMediaFile(r->path, &mtime, &size)) return kQVNoErr;
  return Redescribe(r, mtime, size);
}

bool IsMediaDigest(const std::string& text) {
  return text.size() == kDigestDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

void SetProjectFolder(std::string folder) { Media().project_folder = std::move(folder); }
const std::string& ProjectFolder() { return Media().project_folder; }

const QVMediaSuite kMediaSuite = {
    .structSize = sizeof(QVMediaSuite),
    // The media reference of an item's file, or none.
    .RefFromDict = RefFromDict,
    // 0 movie or sound, 1 still image, 2 another kind.
    .RefGetKind = RefGetKind,
    // -96.0 for a gain of 0 or less.
    .AudioLevelToDB = AudioLevelToDB,
    // The gain of a level in decibels.
    .AudioLevelFromDB = AudioLevelFromDB,
    // One shared record per file on disk; offline media get a new one.
    .FileRecFromFileSpec = FileRecFromFileSpec,
    // The specification the record was made from.
    .FileRecGetFileSpec = FileRecGetFileSpec,
    // The record's properties as a new reference.
    .FileRecGetDict = FileRecGetDict,
    // A new host string; form 1 keeps the extension.
    .FileRecGetDisplayName = FileRecGetDisplayName,
    // A new host string.
    .FileRecGetName = FileRecGetName,
    // True when the media has every kind asked for (video, audio).
    .FileRecIsKind = FileRecIsKind,
    // 1 read (a movie also gets its reader) or 2 write.
    .FileRecOpen = FileRecOpen,
    // The host's readers stay open.
    .FileRecClose = FileRecClose,
    // Closes the movie reader ("_rt_movieContainer" goes).
    .FileRecCloseReaders = FileRecCloseReaders,
    // A new empty track and media like the given track's.
    .MovieNewTrackLike = MovieNewTrackLike,
    // Bytes of the file's data; -1 for offline media or an unreadable file.
    .FileRecGetSize = FileRecGetSize,
    // From the read position of a record opened for reading; 47 otherwise.
    .FileRecRead = FileRecRead,
    // Closes the movie reader of a file that exists on disk.
    .FileRecPrepareForWrite = FileRecPrepareForWrite,
    // Into the data fork of a record opened for writing; the second fork is kept.
    .FileRecWrite = FileRecWrite,
    // The data fork of a record opened for writing; the second fork is kept.
    .FileRecSetEOF = FileRecSetEOF,
    // Whether the file on disk differs from what the record last read.
    .FileRecHasChanged = FileRecHasChanged,
    // The sound stream of a channel index, from the properties' "audio" list.
    .FileRecGetChannelInfo = FileRecGetChannelInfo,
    // A sound stream's channels, depth and rate.
    .FileRecGetSampleInfo = FileRecGetSampleInfo,
    // The media's "framebase" (30 when absent) and "ntscrate".
    .FileGetRate = FileGetRate,
    // 12 when the file is gone.
    .FileRecMakeReady = FileRecMakeReady,
    // Logged around a plug-in's platform dialog.
    .MediaSuspend = MediaSuspend,
};

// The media suite's suspension is only logged: the host plays no media of its own.
int32_t MediaSuspend(int32_t resume) {
  return Guarded("QVMediaSuspend", [&] {
    LogUi(std::string("host: media ") + (resume != 0 ? "resumed" : "suspended"));
    return int32_t{kQVNoErr};
  });
}

}  // namespace kvh
