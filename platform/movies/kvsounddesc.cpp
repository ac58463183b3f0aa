// Sound descriptions of versions 0, 1 and 2 in the processor's byte order, their conversion
// and the channel layout kept beside them in a "chan" extension atom.
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/movies/kvmovies.h"
#include "platform/movies/kvmovies_private.h"

namespace {

using kv::movies::LoadNative;
using kv::movies::StoreNative;

using kv::movies::FourCC;

// The flag values are bits of a stream's format flags. kLPCM is the format that StreamOf reports
// for every classic code and that Lowest maps back to a classic code.
constexpr uint32_t kLPCM = FourCC("lpcm");
constexpr uint32_t kChanAtom = FourCC("chan");
constexpr uint32_t kFlagFloat = 1, kFlagBigEndian = 2, kFlagSigned = 4, kFlagPacked = 8;

// The linear-PCM meaning of the classic uncompressed format codes.
struct ClassicFormat {
  // Compared with the format code stored at offset 4 of a description.
  uint32_t code;
  uint32_t flags;
  uint32_t bits;  // 0: the description's sample size
};
// FindClassic searches this table in order. 'twos' and 'NONE' share one layout, so converting a
// 16-bit 'NONE' description back to the lowest version gives 'twos'. '23ni' (32-bit little-endian
// signed) has no match in ClassicFor, so it comes back as version 2.
constexpr ClassicFormat kClassicFormats[] = {
    {FourCC("twos"), kFlagBigEndian | kFlagSigned | kFlagPacked, 0},
    {FourCC("NONE"), kFlagBigEndian | kFlagSigned | kFlagPacked, 0},
    {FourCC("sowt"), kFlagSigned | kFlagPacked, 0},
    {FourCC("raw "), kFlagPacked, 8},
    {FourCC("in24"), kFlagBigEndian | kFlagSigned | kFlagPacked, 24},
    {FourCC("in32"), kFlagBigEndian | kFlagSigned | kFlagPacked, 32},
    {FourCC("23ni"), kFlagSigned | kFlagPacked, 32},
    {FourCC("fl32"), kFlagFloat | kFlagBigEndian | kFlagPacked, 32},
    {FourCC("fl64"), kFlagFloat | kFlagBigEndian | kFlagPacked, 64},
};

// A null answer means the code is not a classic one, and StreamOf keeps it as the stream's format.
const ClassicFormat* FindClassic(uint32_t code) {
  for (const auto& f : kClassicFormats)
    if (f.code == code) return &f;
  return nullptr;
}

// The classic code of a linear-PCM layout, when one exists (8-bit unsigned, 16-bit signed in
// either order, 24 and 32-bit big-endian signed, 32 and 64-bit big-endian float).
uint32_t ClassicFor(uint32_t flags, uint32_t bits) {
  // The packed bit is masked off, so a layout matches with or without it. For example, 16 bits
  // with Signed|Packed gives f == Signed, which is 'sowt'.
  const uint32_t f = flags & (kFlagFloat | kFlagBigEndian | kFlagSigned);
  // Eight-bit samples only need to be unsigned integers; the byte-order bit does not matter for
  // them.
  if (bits == 8 && (f & (kFlagFloat | kFlagSigned)) == 0) return FourCC("raw ");
  if (bits == 16 && f == (kFlagBigEndian | kFlagSigned)) return FourCC("twos");
  if (bits == 16 && f == kFlagSigned) return FourCC("sowt");
  if (bits == 24 && f == (kFlagBigEndian | kFlagSigned)) return FourCC("in24");
  if (bits == 32 && f == (kFlagBigEndian | kFlagSigned)) return FourCC("in32");
  if (bits == 32 && f == (kFlagFloat | kFlagBigEndian)) return FourCC("fl32");
  if (bits == 64 && f == (kFlagFloat | kFlagBigEndian)) return FourCC("fl64");
  // A 0 answer makes Lowest fall back to version 2.
  return 0;
}

// The extension atoms past the fixed fields, as far as they are well formed.
struct Extensions {
  // begin is always the fixed size. end stops after the last well-formed atom, so callers copy
  // only [begin, end).
  size_t begin = 0;
  size_t end = 0;
};

// Walks length-prefixed atoms, each with a big-endian length at its start. Example: fixed 100,
// size 126, one 20-byte atom at 100 moves at to 120. Then 120 + 8 > 126, so end is 120 and the 6
// trailing bytes are left out.
Extensions ExtensionsOf(const char* d, size_t size, size_t fixed) {
  Extensions e{fixed, fixed};
  size_t at = fixed;
  while (at + 8 <= size) {
    const uint32_t len = kv::movies::BE32(d, at);
    // A length under 8, or one that runs past the buffer, ends the walk without an error.
    if (len < 8 || len > size - at) break;
    at += len;
  }
  e.end = at;
  return e;
}

// The handle must be non-null, hold at least a version-0 block, and carry a version (native int16
// at offset 16) of 0, 1 or 2. It must also be at least that version's fixed size.
bool Valid(SoundDescriptionHandle h, int16_t* version) {
  if (h == nullptr || *h == nullptr) return false;
  const int64_t size = GetHandleSize(h);
  if (size < kMovSoundDescriptionV0Size) return false;
  const int16_t v = LoadNative<int16_t>(*h, 16);
  const size_t fixed = kv::movies::SoundDescriptionFixedSize(v);
  if (fixed == 0 || static_cast<size_t>(size) < fixed) return false;
  *version = v;
  return true;
}

// A description built in a byte vector, then put into a new handle with its size field set.
OSErr Emit(std::vector<char>& d, SoundDescriptionHandle* out) {
  // The size field at offset 0 is written from the final vector length, so it counts any appended
  // extensions.
  StoreNative<uint32_t>(d.data(), 0, static_cast<uint32_t>(d.size()));
  Handle h = NewHandle(static_cast<int64_t>(d.size()));
  // When allocation fails, *out is left untouched.
  if (h == nullptr) return kMovMemFullErr;
  std::memcpy(*h, d.data(), d.size());
  *out = h;
  return kMovNoErr;
}

// Appends a 'chan' atom: a big-endian length of 12 plus the layout size, the type, and four zero
// bytes from the zero-filled resize. The layout bytes follow as given, without swapping. Callers
// cap size at 1 << 20, so 12 + size cannot overflow.
void AppendChan(std::vector<char>& d, const void* layout, uint32_t size) {
  const size_t at = d.size();
  d.resize(at + 12 + size, 0);
  kv::movies::StoreBE(d.data(), at, 12 + size, 4);
  kv::movies::StoreBE(d.data(), at + 4, kChanAtom, 4);
  if (size > 0) std::memcpy(d.data() + at + 12, layout, size);
}

// Stores the stream fields natively and the format as given, so an LPCM stream keeps 'lpcm'.
// bytesPerFrame is not stored.
std::vector<char> Version2(const VZAudioStreamDescription& s, uint32_t format) {
  std::vector<char> d(kMovSoundDescriptionV2Size, 0);
  StoreNative<uint32_t>(d.data(), 4, format);
  // Convert overwrites this field with the source's value at offset 14.
  StoreNative<int16_t>(d.data(), 14, 1);
  // The version read back by Valid and SoundDescriptionFixedSize.
  StoreNative<int16_t>(d.data(), 16, 2);
  StoreNative<int16_t>(d.data(), 24, 3);
  StoreNative<int16_t>(d.data(), 26, 16);
  StoreNative<int16_t>(d.data(), 28, -2);
  StoreNative<uint32_t>(d.data(), 32, 65536);
  StoreNative<uint32_t>(d.data(), 36, kMovSoundDescriptionV2Size);
  StoreNative<double>(d.data(), 40, s.sampleRate);
  StoreNative<uint32_t>(d.data(), 48, s.channelsPerFrame);
  StoreNative<uint32_t>(d.data(), 52, 0x7F000000u);
  StoreNative<uint32_t>(d.data(), 56, s.bitsPerChannel);
  StoreNative<uint32_t>(d.data(), 60, s.formatFlags);
  StoreNative<uint32_t>(d.data(), 64, s.bytesPerPacket);
  StoreNative<uint32_t>(d.data(), 68, s.framesPerPacket);
  return d;
}

// Converts to 16.16 fixed point. NaN and non-positive rates give 0, and large rates saturate.
// Example: 44100 Hz gives 2890137600.
uint32_t FixedRate(double rate) {
  const double v = rate * 65536.0;
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Version 0 when a classic 8 or 16-bit code says it all, version 1 for the other classic
// codes and compressed sound, version 2 when the rate or the channel count does not fit.
std::vector<char> Lowest(const VZAudioStreamDescription& s, uint32_t format) {
  // A non-LPCM format is used directly as the code, so compressed sound reaches version 2 only
  // through its rate or channel count.
  const bool lpcm = format == kLPCM;
  const uint32_t classic = lpcm ? ClassicFor(s.formatFlags, s.bitsPerChannel) : format;
  // Examples: 48000 Hz stereo 24-bit big-endian signed LPCM becomes version 1 with 'in24'. 96000
  // Hz or six channels gives version 2. A zero format code also gives version 2.
  if (classic == 0 || s.sampleRate >= 65536.0 || s.channelsPerFrame > 2 || s.channelsPerFrame == 0)
    return Version2(s, format);
  // Version 0 covers only 8-bit 'raw ' and 16-bit 'twos' or 'sowt'.
  const bool v0 = lpcm && s.bitsPerChannel <= 16;
  std::vector<char> d(v0 ? kMovSoundDescriptionV0Size : kMovSoundDescriptionV1Size, 0);
  StoreNative<uint32_t>(d.data(), 4, classic);
  StoreNative<int16_t>(d.data(), 14, 1);
  StoreNative<int16_t>(d.data(), 16, v0 ? 0 : 1);
  StoreNative<int16_t>(d.data(), 24, static_cast<int16_t>(s.channelsPerFrame));
  // Compressed sound records 16 as its sample size and -2 at offset 28; LPCM records its bit depth
  // and 0.
  StoreNative<int16_t>(d.data(), 26, static_cast<int16_t>(lpcm ? s.bitsPerChannel : 16));
  StoreNative<int16_t>(d.data(), 28, static_cast<int16_t>(lpcm ? 0 : -2));
  StoreNative<uint32_t>(d.data(), 32, FixedRate(s.sampleRate));
  if (!v0) {
    // channelsPerFrame is 1 or 2 here, so the division is always taken and truncates. Example: 6
    // packet bytes over 2 channels gives 3.
    const uint32_t per_channel = s.channelsPerFrame ? s.bytesPerPacket / s.channelsPerFrame : 0;
    // StreamOf reads offsets 36 and 44 back only for non-classic codes, so the 1 written for LPCM
    // is not read again.
    StoreNative<uint32_t>(d.data(), 36, lpcm ? 1 : s.framesPerPacket);
    StoreNative<uint32_t>(d.data(), 40, per_channel);
    StoreNative<uint32_t>(d.data(), 44, s.bytesPerPacket);
    // The byte count rounds up from bits: 24 bits gives 3, 12 bits gives 2.
    StoreNative<uint32_t>(d.data(), 48, lpcm ? (s.bitsPerChannel + 7) / 8 : 2);
  }
  return d;
}

// The stream a valid description of any version describes, and its format code.
void StreamOf(const char* d, int16_t version, VZAudioStreamDescription* s, uint32_t* format) {
  *s = VZAudioStreamDescription{};
  // Every version keeps its format code at offset 4.
  const uint32_t code = LoadNative<uint32_t>(d, 4);
  // Version 2 holds the stream fields natively, so they are read back directly and the code stays
  // as stored, such as 'lpcm'.
  if (version == 2) {
    *format = code;
    s->sampleRate = LoadNative<double>(d, 40);
    s->channelsPerFrame = LoadNative<uint32_t>(d, 48);
    s->bitsPerChannel = LoadNative<uint32_t>(d, 56);
    s->formatFlags = LoadNative<uint32_t>(d, 60);
    s->bytesPerPacket = LoadNative<uint32_t>(d, 64);
    s->framesPerPacket = LoadNative<uint32_t>(d, 68);
    s->formatID = code;
    return;
  }
  // Decodes the 16.16 rate, so versions 0 and 1 cannot express 65536 Hz or more.
  s->sampleRate = LoadNative<uint32_t>(d, 32) / 65536.0;
  // The count passes through uint16, so a negative stored value becomes a large count rather than
  // a negative one.
  s->channelsPerFrame = static_cast<uint16_t>(LoadNative<int16_t>(d, 24));
  const auto size = static_cast<uint32_t>(static_cast<uint16_t>(LoadNative<int16_t>(d, 26)));
  // Example: 'twos' with size 16 and 2 channels gives 16 bits per channel and 4 bytes per packet
  // and frame.
  if (const ClassicFormat* c = FindClassic(code)) {
    *format = kLPCM;
    s->formatID = kLPCM;
    s->bitsPerChannel = c->bits ? c->bits : size;
    s->formatFlags = c->flags;
    s->bytesPerPacket = (s->bitsPerChannel + 7) / 8 * s->channelsPerFrame;
    s->framesPerPacket = 1;
    s->bytesPerFrame = s->bytesPerPacket;
    return;
  }
  *format = code;
  s->formatID = code;
  s->bitsPerChannel = size;
  // A version-0 description with a non-classic code leaves the packet fields at zero.
  if (version == 1) {
    s->framesPerPacket = LoadNative<uint32_t>(d, 36);
    s->bytesPerPacket = LoadNative<uint32_t>(d, 44);
  }
}

}  // namespace

namespace kv::movies {

// A 0 answer makes Valid reject the description.
size_t SoundDescriptionFixedSize(int16_t version) {
  switch (version) {
    case 0:
      return kMovSoundDescriptionV0Size;
    case 1:
      return kMovSoundDescriptionV1Size;
    case 2:
      return kMovSoundDescriptionV2Size;
    default:
      return 0;
  }
}

}  // namespace kv::movies

extern "C" {

// The two unnamed parameters are ignored.
OSErr VZSoundDescriptionCreate(const VZAudioStreamDescription* stream, const void* layout,
                               uint32_t layoutSize, const void*, uint32_t, OSType flavor,
                               SoundDescriptionHandle* out) {
  if (stream == nullptr || out == nullptr) return kMovParamErr;
  // Only these two flavors are accepted here; the any-version flavor is accepted only by Convert.
  if (flavor != kVZSoundDescriptionVersion2 && flavor != kVZSoundDescriptionLowestVersion)
    return kMovParamErr;
  // A layout is capped at 1 MiB. A null layout is skipped whatever its size.
  if (layout != nullptr && layoutSize > (1u << 20)) return kMovParamErr;
  std::vector<char> d = flavor == kVZSoundDescriptionVersion2 ? Version2(*stream, stream->formatID)
                                                              : Lowest(*stream, stream->formatID);
  if (layout != nullptr && layoutSize > 0) AppendChan(d, layout, layoutSize);
  return Emit(d, out);
}

// The first parameter is ignored.
OSErr VZSoundDescriptionConvert(OSType, SoundDescriptionHandle source, OSType toVersion,
                                SoundDescriptionHandle* out) {
  if (out == nullptr) return kMovParamErr;
  *out = nullptr;
  int16_t version = 0;
  if (!Valid(source, &version)) return kMovInvalidSampleDescription;
  if (toVersion != kVZSoundDescriptionVersion2 && toVersion != kVZSoundDescriptionLowestVersion &&
      toVersion != kVZSoundDescriptionAnyVersion)
    return kMovParamErr;
  const char* d = *source;
  const auto size = static_cast<size_t>(GetHandleSize(source));
  const size_t fixed = kv::movies::SoundDescriptionFixedSize(version);
  VZAudioStreamDescription s;
  uint32_t format = 0;
  StreamOf(d, version, &s, &format);
  std::vector<char> r;
  // The any-version flavor copies the fixed block unchanged, version included. The result is then
  // the source minus any malformed trailing bytes.
  if (toVersion == kVZSoundDescriptionAnyVersion) {
    r.assign(d, d + fixed);
  } else if (toVersion == kVZSoundDescriptionVersion2) {
    r = Version2(s, format);
  } else {
    r = Lowest(s, format);
  }
  // Carries the source's field at offset 14 over the 1 that the builders write.
  StoreNative<int16_t>(r.data(), 14, LoadNative<int16_t>(d, 14));
  const Extensions e = ExtensionsOf(d, size, fixed);
  // Extensions, a 'chan' atom among them, are copied unchanged and in order, but only as far as
  // they are well formed.
  r.insert(r.end(), d + e.begin, d + e.end);
  return Emit(r, out);
}

// Learns the size by asking GetProperty with a null value; the flags are always 0.
OSErr VZSoundDescriptionGetPropertyInfo(SoundDescriptionHandle desc, OSType propClass,
                                        OSType propId, uint32_t* size, uint32_t* flags) {
  uint32_t used = 0;
  const OSErr err = VZSoundDescriptionGetProperty(desc, propClass, propId, 0, nullptr, &used);
  if (err != kMovNoErr) return err;
  if (size != nullptr) *size = used;
  if (flags != nullptr) *flags = 0;
  return kMovNoErr;
}

// With a null value only the size is answered.
OSErr VZSoundDescriptionGetProperty(SoundDescriptionHandle desc, OSType propClass, OSType propId,
                                    uint32_t size, void* value, uint32_t* sizeUsed) {
  int16_t version = 0;
  if (!Valid(desc, &version)) return kMovInvalidSampleDescription;
  if (propClass != kVZSoundDescriptionPropertyClass || propId != kVZSoundDescriptionChannelLayout)
    return kMovPropertyNotFound;
  const char* d = *desc;
  const Extensions e = ExtensionsOf(d, static_cast<size_t>(GetHandleSize(desc)),
                                    kv::movies::SoundDescriptionFixedSize(version));
  // The first 'chan' atom of 12 bytes or more wins. Shorter atoms of that type are skipped.
  for (size_t at = e.begin; at < e.end; at += kv::movies::BE32(d, at)) {
    const uint32_t len = kv::movies::BE32(d, at);
    if (kv::movies::BE32(d, at + 4) != kChanAtom || len < 12) continue;
    const uint32_t n = len - 12;
    // The needed size is reported before the buffer check, so a caller can learn it even when
    // kMovParamErr is returned.
    if (sizeUsed != nullptr) *sizeUsed = n;
    if (value == nullptr) return kMovNoErr;
    // When the buffer is too small, nothing is copied.
    if (size < n) return kMovParamErr;
    std::memcpy(value, d + at + 12, n);
    return kMovNoErr;
  }
  return kMovPropertyNotFound;
}

OSErr VZSoundDescriptionSetProperty(SoundDescriptionHandle desc, OSType propClass, OSType propId,
                                    uint32_t size, const void* value) {
  int16_t version = 0;
  if (!Valid(desc, &version)) return kMovInvalidSampleDescription;
  if (propClass != kVZSoundDescriptionPropertyClass || propId != kVZSoundDescriptionChannelLayout)
    return kMovPropertyNotFound;
  // A null value is rejected even when size is 0.
  if (value == nullptr || size > (1u << 20)) return kMovParamErr;
  const char* d = *desc;
  const size_t fixed = kv::movies::SoundDescriptionFixedSize(version);
  const Extensions e = ExtensionsOf(d, static_cast<size_t>(GetHandleSize(desc)), fixed);
  // Rebuilds the description as the fixed block, then every non-'chan' extension in order, then
  // the new 'chan' atom. Repeated sets therefore keep a single layout, and a malformed tail is
  // dropped.
  std::vector<char> r(d, d + fixed);
  for (size_t at = e.begin; at < e.end; at += kv::movies::BE32(d, at)) {
    if (kv::movies::BE32(d, at + 4) == kChanAtom) continue;
    r.insert(r.end(), d + at, d + at + kv::movies::BE32(d, at));
  }
  AppendChan(r, value, size);
  StoreNative<uint32_t>(r.data(), 0, static_cast<uint32_t>(r.size()));
  // The rebuild happens in a vector first because resizing the handle may move its block. d is not
  // used afterwards, and *desc is read again for the copy.
  if (SetHandleSize(desc, static_cast<int64_t>(r.size())) != kMovNoErr) return kMovMemFullErr;
  std::memcpy(*desc, r.data(), r.size());
  return kMovNoErr;
}

}  // extern "C"
