// Sound-description access of the pulldown plug-in: C accessors that read and change a sound
// description of any version (0, 1 or 2), and VZSoundDescV2, which owns a description
// converted to version 2.
//
// A handle shorter than its version's layout (36, 52 or 72 bytes) is invalid and never read:
// readers answer 0 (false), setters -50 and init -2041. A null handle prints the assertion
// "sdesch != nil" and is treated the same way. A version above 2 prints its assertion and is
// read as version 2, so it too needs 72 bytes.
#ifndef KAVANTA_PULLDOWN_SOUNDDESC_H
#define KAVANTA_PULLDOWN_SOUNDDESC_H

#include <cstdint>

#include "platform/movies/kvmovies.h"

#define TEVRIN_EXPORT __attribute__((visibility("default")))

extern "C" {
TEVRIN_EXPORT uint32_t QVSoundDescNumChannels(SoundDescriptionHandle sdesch);
TEVRIN_EXPORT double QVSoundDescSampleRate(SoundDescriptionHandle sdesch);
TEVRIN_EXPORT uint32_t QVSoundDescSampleSize(SoundDescriptionHandle sdesch);
TEVRIN_EXPORT bool QVSoundDescIsCompressed(SoundDescriptionHandle sdesch);
TEVRIN_EXPORT bool QVSoundDescIsLittleEndian(SoundDescriptionHandle sdesch);
TEVRIN_EXPORT int32_t QVSoundDescSetSampleRate(SoundDescriptionHandle sdesch, double rate);
TEVRIN_EXPORT int32_t QVSoundDescSetNumChannels(SoundDescriptionHandle sdesch, uint32_t n);
// Writes "VZSoundDescV2: assertion failed: <text>" to the standard error stream and returns.
TEVRIN_EXPORT void VZSoundDescAssertFailed(const char* text);
}

// Owns one version-2 description. Every operation on a missing or short description prints
// "_desc != nil" and answers 0 (false, -50 for results) without touching it.
class TEVRIN_EXPORT VZSoundDescV2 {
 public:
  VZSoundDescV2();
  ~VZSoundDescV2();
  VZSoundDescV2(const VZSoundDescV2&) = delete;
  VZSoundDescV2& operator=(const VZSoundDescV2&) = delete;

  // Takes h over (version 2, 72 bytes or more) or converts it and disposes of it; null makes
  // the default 48 kHz 16-bit stereo big-endian linear-PCM description. -2041 for a handle
  // shorter than its version's layout, left to the caller.
  int32_t init(SoundDescriptionHandle h);
  // Converts a copy; h stays the caller's.
  int32_t initCopy(SoundDescriptionHandle h);

  double sampleRate() const;
  uint32_t sampleSize() const;
  uint32_t numChannels() const;
  uint32_t channelLayoutTag() const;
  int16_t dataRefIndex() const;
  bool isCompressedFormat() const;
  bool isFloatFormat() const;
  bool isLittleEndianFormat() const;
  bool isNativeEndianFormat() const;
  bool isUnsignedIntegerFormat() const;
  // A new handle for the caller holding the lowest version that can describe the sound.
  int32_t copyConvertToLowestRev(SoundDescriptionHandle* out) const;

  void setSampleRate(double rate);
  void setNumChannels(uint32_t n);
  void setSampleFormatFloat32(bool bigEndian);
  void setSampleFormatInteger(uint32_t bits, bool isUnsigned, bool bigEndian);
  void setDataRefIndex(int16_t index);
  int32_t setChannelLayout(const void* layout, uint32_t size);

  SoundDescriptionHandle description() const { return _desc; }

 private:
  bool usable() const;  // prints the assertion when not
  void drop(SoundDescriptionHandle keep);
  int32_t convertFrom(SoundDescriptionHandle h);

  SoundDescriptionHandle _desc;
};

#endif  // KAVANTA_PULLDOWN_SOUNDDESC_H
