/*
 * Reads and writes the fields of sound descriptions held in handles, at fixed byte offsets chosen
 * by the description's version. The C accessors check each handle through Open, which refuses one
 * that is null or too short for its version, and then read either the version-2 field or the older
 * field. VZSoundDescV2 owns a single version-2 description: init takes ownership of the handle it
 * is given, converting it when needed, while initCopy converts a copy and leaves the caller's
 * handle alone. Each member checks usable() before it touches the bytes, so an empty object reads
 * as zero or false and ignores setters.
 */
#include "pulldown/sounddesc.h"

#include <cstdio>
#include <cstring>

#include "host/QVCore.h"

namespace {

using kv::movies::FourCC;

constexpr uint32_t kLPCM = FourCC("lpcm");
constexpr uint32_t kFlagFloat = 1, kFlagBigEndian = 2, kFlagSigned = 4, kFlagPacked = 8;
constexpr int32_t kParamErr = -50;
constexpr int32_t kInvalidDescription = -2041;

// Formats the accessors take for uncompressed sound in versions 0 and 1.
constexpr uint32_t kUncompressed[] = {FourCC("NONE"), FourCC("raw "), FourCC("twos"),
                                      FourCC("sowt"), FourCC("in24"), FourCC("in32"),
                                      FourCC("23ni"), FourCC("fl32")};

// memcpy reads at any offset whatever its alignment, and the value comes out in host byte order.
template <typename T>
T Load(const char* d, size_t offset) {
  T v;
  std::memcpy(&v, d + offset, sizeof v);
  return v;
}
template <typename T>
void Store(char* d, size_t offset, T v) {
  std::memcpy(d + offset, &v, sizeof v);
}

size_t LayoutSize(int16_t version) {
  return version == 0   ? kMovSoundDescriptionV0Size
         : version == 1 ? kMovSoundDescriptionV1Size
                        : kMovSoundDescriptionV2Size;
}

// The description's bytes and the version it is read as, or null when it must not be read:
// a null handle (with its assertion) or one shorter than its version's layout.
struct View {
  char* d = nullptr;
  int16_t version = 0;
};

// A handle shorter than the version-0 layout is refused without an assertion. A version above 2 is
// asserted and then read as version 2, so it must be as long as the version-2 layout. A negative
// version is refused.
View Open(SoundDescriptionHandle h) {
  if (h == nullptr || *h == nullptr) {
    VZSoundDescAssertFailed("sdesch != nil");
    return {};
  }
  const int64_t size = GetHandleSize(h);
  if (size < kMovSoundDescriptionV0Size) return {};
  int16_t version = Load<int16_t>(*h, 16);
  if (version > 2) {
    VZSoundDescAssertFailed("(*sdesch)->version <= 2");
    version = 2;
  }
  if (version < 0 || size < static_cast<int64_t>(LayoutSize(version))) return {};
  return {*h, version};
}

bool IsUncompressedClassic(uint32_t format) {
  for (uint32_t f : kUncompressed)
    if (f == format) return true;
  return false;
}

// A version-2 description held by the class: present and at least 72 bytes.
bool HoldsV2(SoundDescriptionHandle h) {
  return h != nullptr && *h != nullptr && GetHandleSize(h) >= kMovSoundDescriptionV2Size;
}

uint32_t Format(const char* d) { return Load<uint32_t>(d, 4); }
uint32_t Flags(const char* d) { return Load<uint32_t>(d, 60); }

}  // namespace

extern "C" {

void VZSoundDescAssertFailed(const char* text) {
  std::fprintf(stderr, "VZSoundDescV2: assertion failed: %s\n", text != nullptr ? text : "");
}

uint32_t QVSoundDescNumChannels(SoundDescriptionHandle sdesch) {
  const View v = Open(sdesch);
  if (v.d == nullptr) return 0;
  // Versions 0 and 1 keep the count as 16 bits, widened without sign extension.
  return v.version == 2 ? Load<uint32_t>(v.d, 48)
                        : static_cast<uint32_t>(static_cast<uint16_t>(Load<int16_t>(v.d, 24)));
}

double QVSoundDescSampleRate(SoundDescriptionHandle sdesch) {
  const View v = Open(sdesch);
  if (v.d == nullptr) return 0.0;
  // Versions 0 and 1 keep the rate as 16.16 fixed point, so a stored 0xBB800000 reads as 48000.0.
  if (v.version == 2) return Load<double>(v.d, 40);
  // Single precision, as the accessor has always computed it.
  return static_cast<double>(static_cast<float>(Load<uint32_t>(v.d, 32)) * (1.0f / 65536.0f));
}

uint32_t QVSoundDescSampleSize(SoundDescriptionHandle sdesch) {
  const View v = Open(sdesch);
  if (v.d == nullptr) return 0;
  // A version-2 description takes offset 56 only for LPCM; any other format falls back to the
  // 16-bit field at 26.
  if (v.version == 2 && Format(v.d) == kLPCM) return Load<uint32_t>(v.d, 56);
  return static_cast<uint32_t>(static_cast<uint16_t>(Load<int16_t>(v.d, 26)));
}

bool QVSoundDescIsCompressed(SoundDescriptionHandle sdesch) {
  const View v = Open(sdesch);
  if (v.d == nullptr) return false;
  if (v.version == 2) return Format(v.d) != kLPCM;
  // Versions 0 and 1 count as compressed whenever the format is not in kUncompressed.
  return !IsUncompressedClassic(Format(v.d));
}

bool QVSoundDescIsLittleEndian(SoundDescriptionHandle sdesch) {
  const View v = Open(sdesch);
  if (v.d == nullptr) return false;
  if (v.version == 2) return Format(v.d) == kLPCM && (Flags(v.d) & kFlagBigEndian) == 0;
  // In versions 0 and 1, only the formats sowt and 23ni are little-endian.
  return Format(v.d) == FourCC("sowt") || Format(v.d) == FourCC("23ni");
}

int32_t QVSoundDescSetSampleRate(SoundDescriptionHandle sdesch, double rate) {
  const View v = Open(sdesch);
  if (v.d == nullptr) return kParamErr;
  if (v.version == 2) {
    Store<double>(v.d, 40, rate);
    return 0;
  }
  // Exactly 65536.0 trips the assertion but is still stored, and its fixed value of 2^32 is
  // clamped to 0xFFFFFFFF. A negative or NaN rate stores 0, and 48000.0 stores 48000 × 65536 =
  // 3145728000.
  if (!(rate < 65536.0)) VZSoundDescAssertFailed("sampleRate < 65536.0f");
  if (rate > 65536.0) return kParamErr;
  const double fixed = rate * 65536.0;
  const uint32_t stored = !(fixed > 0.0)          ? 0u
                          : fixed >= 4294967295.0 ? 0xFFFFFFFFu
                                                  : static_cast<uint32_t>(fixed);
  Store<uint32_t>(v.d, 32, stored);
  return 0;
}

int32_t QVSoundDescSetNumChannels(SoundDescriptionHandle sdesch, uint32_t n) {
  const View v = Open(sdesch);
  if (v.d == nullptr) return kParamErr;
  if (v.version == 2) {
    Store<uint32_t>(v.d, 48, n);
    return 0;
  }
  // The version-0 and version-1 field accepts only one or two channels.
  if (n > 2) {
    VZSoundDescAssertFailed("numChannels <= 2");
    return kParamErr;
  }
  Store<int16_t>(v.d, 24, static_cast<int16_t>(n));
  return 0;
}

}  // extern "C"

VZSoundDescV2::VZSoundDescV2() : _desc(nullptr) {}

VZSoundDescV2::~VZSoundDescV2() {
  if (_desc != nullptr) DisposeHandle(_desc);
}

bool VZSoundDescV2::usable() const {
  if (HoldsV2(_desc)) return true;
  VZSoundDescAssertFailed("_desc != nil");
  return false;
}

// Disposes the held description unless it is keep, the handle init is about to adopt, so that
// re-initialising with the held handle does not free it.
void VZSoundDescV2::drop(SoundDescriptionHandle keep) {
  if (_desc != nullptr && _desc != keep) DisposeHandle(_desc);
  _desc = nullptr;
}

// _desc is set only when the conversion succeeds. The 16-bit value at offset 14, which
// dataRefIndex reads, is copied from the source, so the converted description keeps it.
int32_t VZSoundDescV2::convertFrom(SoundDescriptionHandle h) {
  SoundDescriptionHandle out = nullptr;
  const OSErr err = VZSoundDescriptionConvert(kVZSoundDescriptionAnyVersion, h,
                                              kVZSoundDescriptionVersion2, &out);
  if (err == kMovNoErr) {
    _desc = out;
    Store<int16_t>(*_desc, 14, Load<int16_t>(*h, 14));
  }
  return err;
}

int32_t VZSoundDescV2::init(SoundDescriptionHandle h) {
  drop(h);
  if (h == nullptr) {
    // Without a handle, it builds 48 kHz, stereo, 16-bit, signed, big-endian, packed LPCM. Each
    // frame is 2 channels × 2 bytes = 4 bytes.
    VZAudioStreamDescription stream{};
    stream.sampleRate = 48000.0;
    stream.formatID = kLPCM;
    stream.formatFlags = kFlagBigEndian | kFlagSigned | kFlagPacked;
    stream.bytesPerPacket = 4;
    stream.framesPerPacket = 1;
    stream.bytesPerFrame = 4;
    stream.channelsPerFrame = 2;
    stream.bitsPerChannel = 16;
    return VZSoundDescriptionCreate(&stream, nullptr, 0, nullptr, 0, kVZSoundDescriptionVersion2,
                                    &_desc);
  }
  // A handle that cannot hold its own version's fields is refused before anything reads it;
  // a version above 2 is read as version 2 and so needs the version-2 layout as well.
  const View v = Open(h);
  // An invalid handle is neither adopted nor disposed, and _desc stays null.
  if (v.d == nullptr) return kInvalidDescription;
  if (v.version == 2) {
    _desc = h;
    return 0;
  }
  // After conversion the caller's older-version handle is disposed, so init owns h on every path
  // past Open.
  const int32_t err = convertFrom(h);
  DisposeHandle(h);
  return err;
}

int32_t VZSoundDescV2::initCopy(SoundDescriptionHandle h) {
  if (h == nullptr) {
    VZSoundDescAssertFailed("sdh != nil");
    return kParamErr;
  }
  // The held description is disposed before h is checked, so an invalid h still leaves the object
  // empty.
  drop(nullptr);
  if (Open(h).d == nullptr) return kInvalidDescription;
  return convertFrom(h);
}

double VZSoundDescV2::sampleRate() const { return usable() ? Load<double>(*_desc, 40) : 0.0; }

uint32_t VZSoundDescV2::sampleSize() const {
  if (!usable()) return 0;
  if (Format(*_desc) == kLPCM) return Load<uint32_t>(*_desc, 56);
  return static_cast<uint32_t>(static_cast<uint16_t>(Load<int16_t>(*_desc, 26)));
}

uint32_t VZSoundDescV2::numChannels() const { return usable() ? Load<uint32_t>(*_desc, 48) : 0; }

uint32_t VZSoundDescV2::channelLayoutTag() const {
  if (!usable()) return 0;
  uint32_t size = 0;
  // The layout tag is taken from the first four bytes of the property, so a property smaller than
  // that is not read.
  if (VZSoundDescriptionGetPropertyInfo(_desc, kVZSoundDescriptionPropertyClass,
                                        kVZSoundDescriptionChannelLayout, &size,
                                        nullptr) == kMovNoErr &&
      size >= sizeof(uint32_t)) {
    void* block = QVMemoryPlainPtrCreate(size, 0, -1);
    if (block != nullptr) {
      uint32_t tag = 0;
      uint32_t used = 0;
      const OSErr err =
          VZSoundDescriptionGetProperty(_desc, kVZSoundDescriptionPropertyClass,
                                        kVZSoundDescriptionChannelLayout, size, block, &used);
      std::memcpy(&tag, block, sizeof tag);
      QVMemoryPlainPtrDeallocate(block);
      if (err == kMovNoErr) return tag;
    }
  }
  const uint32_t channels = numChannels();
  // When the property cannot be read, two channels get a fixed tag, and any other count is added
  // to a base, so 6 channels gives 0x930006.
  return channels == 2 ? 0x650002u : 0x930000u + channels;
}

int16_t VZSoundDescV2::dataRefIndex() const { return usable() ? Load<int16_t>(*_desc, 14) : 0; }

bool VZSoundDescV2::isCompressedFormat() const { return usable() && Format(*_desc) != kLPCM; }

bool VZSoundDescV2::isFloatFormat() const {
  return usable() && Format(*_desc) == kLPCM && (Flags(*_desc) & kFlagFloat) != 0;
}

bool VZSoundDescV2::isLittleEndianFormat() const {
  return usable() && Format(*_desc) == kLPCM && (Flags(*_desc) & kFlagBigEndian) == 0;
}

bool VZSoundDescV2::isNativeEndianFormat() const {
  if (!usable()) return false;
  // The processor is little-endian.
  return Format(*_desc) != kLPCM || (Flags(*_desc) & kFlagBigEndian) == 0;
}

bool VZSoundDescV2::isUnsignedIntegerFormat() const {
  return usable() && Format(*_desc) == kLPCM && (Flags(*_desc) & kFlagSigned) == 0;
}

int32_t VZSoundDescV2::copyConvertToLowestRev(SoundDescriptionHandle* out) const {
  if (out == nullptr || !usable()) return kParamErr;
  const OSErr err = VZSoundDescriptionConvert(kVZSoundDescriptionAnyVersion, _desc,
                                              kVZSoundDescriptionLowestVersion, out);
  // Carries the value at offset 14 across, as convertFrom does.
  if (err == kMovNoErr) Store<int16_t>(**out, 14, Load<int16_t>(*_desc, 14));
  return err;
}

void VZSoundDescV2::setSampleRate(double rate) {
  if (usable()) Store<double>(*_desc, 40, rate);
}

void VZSoundDescV2::setNumChannels(uint32_t n) {
  if (!usable()) return;
  Store<uint32_t>(*_desc, 48, n);
  // The channel count is already stored when the assertion fires for a format other than LPCM;
  // only the value at 64 is left unchanged.
  if (Format(*_desc) != kLPCM) {
    VZSoundDescAssertFailed("false");
    return;
  }
  // Whole bytes per sample times channels: 24 bits and 2 channels give (24 + 7) / 8 × 2 = 6.
  Store<uint32_t>(*_desc, 64, (Load<uint32_t>(*_desc, 56) + 7) / 8 * n);
}

void VZSoundDescV2::setSampleFormatFloat32(bool bigEndian) {
  if (!usable()) return;
  Store<uint32_t>(*_desc, 56, 32);
  Store<uint32_t>(*_desc, 60, (kFlagFloat | kFlagPacked) | (bigEndian ? kFlagBigEndian : 0));
  // This uses the channel count already held, so setNumChannels called afterwards recomputes the
  // value at 64 from the new sample size.
  Store<uint32_t>(*_desc, 64, Load<uint32_t>(*_desc, 48) * 4);
  Store<uint32_t>(*_desc, 68, 1);
}

void VZSoundDescV2::setSampleFormatInteger(uint32_t bits, bool isUnsigned, bool bigEndian) {
  if (!usable()) return;
  Store<uint32_t>(*_desc, 56, bits);
  Store<uint32_t>(*_desc, 60,
                  kFlagPacked | (isUnsigned ? 0 : kFlagSigned) | (bigEndian ? kFlagBigEndian : 0));
  // 20 bits in mono rounds up to 3 bytes.
  Store<uint32_t>(*_desc, 64, (bits + 7) / 8 * Load<uint32_t>(*_desc, 48));
  Store<uint32_t>(*_desc, 68, 1);
}

void VZSoundDescV2::setDataRefIndex(int16_t index) {
  if (usable()) Store<int16_t>(*_desc, 14, index);
}

int32_t VZSoundDescV2::setChannelLayout(const void* layout, uint32_t size) {
  if (!usable()) return kParamErr;
  // A null layout changes nothing and counts as success.
  if (layout == nullptr) return 0;
  return VZSoundDescriptionSetProperty(_desc, kVZSoundDescriptionPropertyClass,
                                       kVZSoundDescriptionChannelLayout, size, layout);
}
