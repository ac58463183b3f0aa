// Master mobs, file mobs and AIFC media written into the OMF file. The media data value holds a
// complete AIFC file (FORM, FVER, COMM, SSND), written while the samples stream in and completed
// when the media closes; the descriptor's summary holds its header chunks.
#include <cmath>
#include <cstring>

#include "platform/omftoolkit/omftoolkit_private.h"

namespace {

constexpr const char* kAudioData = "OMFI:AIFC:AudioData";
constexpr const char* kDataValueType = "omfi:DataValue";
constexpr std::uint32_t kFVERTimestamp = 0xA2805140;  // the AIFC version 1 stamp
constexpr std::size_t kFormBytes = 12;                // "FORM", size, "AIFC"
constexpr std::size_t kFverBytes = 12;
// The 38 body bytes are channels 2, frames 4, sample size 2, rate 10, compression type 4, and a
// 16-byte Pascal name: 1 length byte, 14 characters and 1 zero pad.
constexpr std::size_t kCommBytes = 46;      // 8 + 38 bytes of body
constexpr std::size_t kSsndHeadBytes = 16;  // "SSND", size, offset, block size
// 12 + 12 + 46 = 70 bytes of summary; with the SSND head the header is 86 bytes, so sample data
// start at offset 86 of the data value.
constexpr std::size_t kSummaryBytes = kFormBytes + kFverBytes + kCommBytes;
constexpr std::size_t kHeaderBytes = kSummaryBytes + kSsndHeadBytes;
constexpr std::uint64_t kMaxFormBytes = 0xFFFFFFFFull;
constexpr char kCompressionName[] = "not compressed";
constexpr std::int16_t kMaxChannels = 16;

// Copies exactly four bytes and no terminator; text must have at least four characters.
void PutText(unsigned char* out, const char* text) { std::memcpy(out, text, 4); }

// An IEEE 754 80-bit extended number, as AIFC stores its sample rate.
void PutExtended(unsigned char* out, double value) {
  // Zero-filled first, so a rate that is zero, negative, NaN or infinite is written as all zeros.
  std::memset(out, 0, 10);
  if (!(value > 0) || !std::isfinite(value)) return;
  int exponent = 0;
  // frexp gives a fraction in [0.5, 1); scaling by 2^64 puts its leading 1 in the mantissa's top
  // bit. For 48000 = 0.732421875 × 2^16, exponent is 16, biased is 16398 (0x400E) and the mantissa
  // 0xBB80000000000000.
  const double fraction = std::frexp(value, &exponent);  // value = fraction × 2^exponent
  const std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
  const int biased = exponent - 1 + 16383;
  // Masking with 0x7F keeps the sign bit clear, which holds because only positive values reach
  // this point.
  out[0] = static_cast<unsigned char>((biased >> 8) & 0x7F);
  out[1] = static_cast<unsigned char>(biased & 0xFF);
  omfpPutBE(out + 2, mantissa, 8);
}

// Rounds bits up to whole bytes: 8 gives 1, 24 gives 3.
std::size_t BytesPerSample(std::int16_t sampleSize) {
  return static_cast<std::size_t>((sampleSize + 7) / 8);
}

// The header chunks with the sizes of what has been written so far.
void BuildHeader(const omfMedia_& media, unsigned char* out) {
  // Chunks must have even length, so an odd sample byte count gets one pad byte, counted in FORM's
  // size but not in SSND's.
  const std::uint64_t pad = media.bytesWritten & 1;
  std::memset(out, 0, kHeaderBytes);
  unsigned char* p = out;
  PutText(p, "FORM");
  // FORM's size leaves out its own 8-byte ID and size: with 1000 sample bytes it is 86 - 8 + 1000
  // = 1078.
  omfpPutBE(p + 4, kHeaderBytes - 8 + media.bytesWritten + pad, 4);
  PutText(p + 8, "AIFC");
  p += kFormBytes;
  PutText(p, "FVER");
  omfpPutBE(p + 4, 4, 4);
  omfpPutBE(p + 8, kFVERTimestamp, 4);
  p += kFverBytes;
  PutText(p, "COMM");
  omfpPutBE(p + 4, kCommBytes - 8, 4);
  omfpPutBE(p + 8, static_cast<std::uint16_t>(media.channels), 2);
  // samplesWritten counts frames, not single channel samples.
  omfpPutBE(p + 10, media.samplesWritten, 4);
  omfpPutBE(p + 14, static_cast<std::uint16_t>(media.sampleSize), 2);
  PutExtended(p + 16, static_cast<double>(media.sampleRate.numerator) /
                          static_cast<double>(media.sampleRate.denominator));
  PutText(p + 26, "NONE");
  // The name length is 14; the byte after the name stays zero from the memset and evens the string
  // out to 16 bytes.
  p[30] = static_cast<unsigned char>(sizeof kCompressionName - 1);
  std::memcpy(p + 31, kCompressionName, sizeof kCompressionName - 1);  // padded to even by a 0
  p += kCommBytes;
  PutText(p, "SSND");
  // SSND counts its offset and block size fields (8 bytes) plus the sample bytes, without the pad.
  omfpPutBE(p + 4, 8 + media.bytesWritten, 4);
  // offset and block size stay 0
}

// A closed media has magic 0, so its handle is refused even though the record still exists.
bool LiveMedia(const omfMedia_* media) {
  return media != nullptr && media->magic == kOmfpLiveMagic && omfpLiveFile(media->file);
}

omfErr_t MediaReady(omfFile_* file) {
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  if (!file->session->mediaInitialised) return OM_ERR_MEDIA_NOT_INIT;
  return OM_ERR_NONE;
}

omfErr_t WriteSummary(omfMedia_* media, const unsigned char* header) {
  unsigned char summary[kSummaryBytes];
  std::memcpy(summary, header, kSummaryBytes);
  // In the summary, FORM's size covers only the three chunks it holds: 70 - 8 = 62.
  omfpPutBE(summary + 4, kSummaryBytes - 8, 4);
  return omfpSetBytes(media->descriptor, "OMFI:AIFD:Summary", kDataValueType, summary,
                      kSummaryBytes);
}

// The summary goes first: when the media opens, the header is the last data written, so the
// samples that follow it extend the same segment and the media data lie in one piece in the
// file. When the media closes, both are rewritten in place.
omfErr_t WriteHeader(omfMedia_* media) {
  unsigned char header[kHeaderBytes];
  BuildHeader(*media, header);
  if (omfErr_t error = WriteSummary(media, header); error != OM_ERR_NONE) return error;
  // The header always goes at offset 0, so the final write at close overwrites the first 86 bytes
  // with the finished sizes.
  CMWriteValueData(media->audio, header, 0, kHeaderBytes);
  return omfpCheckContainer(media->file);
}

// A source clip on track 1 of a new track of mob.
omfErr_t NewMediaTrack(omfFile_* file, omfObject_* mob, omfRational_t rate, omfTrackID_t trackID,
                       omfSourceRef_t source, omfObject_** clip) {
  omfErr_t error = OM_ERR_NONE;
  omfObject_* sound = nullptr;
  // In a file being written, this lookup creates the sound kind on first use; a plain miss is
  // reported as OM_ERR_INVALID_DATAKIND.
  if (!omfiDatakindLookup(file, kOmfSoundKind, &sound, &error))
    return error != OM_ERR_NONE ? error : OM_ERR_INVALID_DATAKIND;
  error = omfiSourceClipNew(file, sound, 0, source, clip);
  if (error == OM_ERR_NONE)
    error = omfiMobAppendNewTrack(file, mob, rate, *clip, 0, trackID, nullptr, nullptr);
  return error;
}

}  // namespace

omfErr_t omfmMasterMobNew(omfHdl_t file, const char* name, omfBool isPrimary, omfMobObj_t* mob) {
  if (mob == nullptr) return OM_ERR_NULL_PARAM;
  *mob = nullptr;
  if (omfErr_t error = MediaReady(file); error != OM_ERR_NONE) return error;
  omfObject_* made = nullptr;
  omfErr_t error = omfpNewMob(file, kClassMMOB, name, &made);
  if (error == OM_ERR_NONE && isPrimary) error = omfiMobSetPrimary(file, made, 1);
  if (error != OM_ERR_NONE) return error;
  *mob = made;
  return OM_ERR_NONE;
}

// Only the AIFC codec is accepted; the descriptor starts with length 0, and the close of its media
// sets the real length.
omfErr_t omfmFileMobNew(omfHdl_t file, const char* name, omfRational_t sampleRate,
                        omfCodecID_t codec, omfMobObj_t* fileMob) {
  if (fileMob == nullptr || codec == nullptr) return OM_ERR_NULL_PARAM;
  *fileMob = nullptr;
  if (omfErr_t error = MediaReady(file); error != OM_ERR_NONE) return error;
  if (std::strcmp(codec, kOmfAIFCCodec) != 0) return OM_ERR_CODEC_INVALID;
  if (sampleRate.numerator <= 0 || sampleRate.denominator <= 0) return OM_ERR_BAD_RATE;
  omfObject_* mob = nullptr;
  omfErr_t error = omfpNewMob(file, kClassSMOB, name, &mob);
  omfObject_* descriptor = nullptr;
  if (error == OM_ERR_NONE) error = omfpNewObject(file, kClassAIFD, &descriptor);
  if (error == OM_ERR_NONE) error = omfpSetUInt8(descriptor, "OMFI:MDFL:IsOMFI", "omfi:Boolean", 1);
  if (error == OM_ERR_NONE) error = omfpSetRational(descriptor, "OMFI:MDFL:SampleRate", sampleRate);
  if (error == OM_ERR_NONE) error = omfpSetLength(descriptor, "OMFI:MDFL:Length", 0, false);
  if (error == OM_ERR_NONE) error = omfpSetObjRef(mob, "OMFI:SMOB:MediaDescription", descriptor);
  if (error != OM_ERR_NONE) return error;
  // The descriptor and rate are kept on the mob record so omfmAudioMediaCreate can reach the
  // descriptor without reading it back.
  mob->descriptor = descriptor;
  mob->sampleRate = sampleRate;
  *fileMob = mob;
  return OM_ERR_NONE;
}

// Setup order: validate, set the descriptor's rate (overriding the one given to omfmFileMobNew),
// add track 1 to the file mob, add a master track pointing at the file mob's track 1 from position
// 0, then create the data object tied to the file mob by its MobID.
omfErr_t omfmAudioMediaCreate(omfHdl_t file, omfMobObj_t masterMob, omfTrackID_t trackID,
                              omfMobObj_t fileMob, omfRational_t sampleRate,
                              omfInt32 compressEnable, omfInt16 sampleSize, omfInt16 numChannels,
                              omfMediaHdl_t* media) {
  (void)compressEnable;  // the samples are stored uncompressed either way
  if (media == nullptr) return OM_ERR_NULL_PARAM;
  *media = nullptr;
  if (omfErr_t error = MediaReady(file); error != OM_ERR_NONE) return error;
  if (!omfpOwned(file, masterMob) || masterMob->classCode != kClassMMOB) return OM_ERR_NULLOBJECT;
  if (!omfpOwned(file, fileMob) || fileMob->classCode != kClassSMOB ||
      fileMob->descriptor == nullptr) {
    return OM_ERR_NULLOBJECT;
  }
  // A file mob takes media only once.
  if (fileMob->hasMedia) return OM_ERR_INVALID_OBJ;
  if (sampleRate.numerator <= 0 || sampleRate.denominator <= 0) return OM_ERR_BAD_RATE;
  // Only 8, 16, 24 or 32 bits and 1 to 16 channels are accepted.
  if ((sampleSize != 8 && sampleSize != 16 && sampleSize != 24 && sampleSize != 32) ||
      numChannels < 1 || numChannels > kMaxChannels) {
    return OM_ERR_BAD_SAMPLESIZE;
  }
  auto made = std::make_unique<omfMedia_>();
  made->file = file;
  made->masterMob = masterMob;
  made->fileMob = fileMob;
  made->descriptor = fileMob->descriptor;
  made->sampleRate = sampleRate;
  made->sampleSize = sampleSize;
  made->channels = numChannels;
  omfErr_t error = omfpSetRational(made->descriptor, "OMFI:MDFL:SampleRate", sampleRate);
  if (error == OM_ERR_NONE)
    error = NewMediaTrack(file, fileMob, sampleRate, 1, omfSourceRef_t{{0, 0, 0}, 0, 0},
                          &made->fileClip);
  if (error == OM_ERR_NONE)
    error = NewMediaTrack(file, masterMob, sampleRate, trackID,
                          omfSourceRef_t{fileMob->mobID, 1, 0}, &made->masterClip);
  if (error == OM_ERR_NONE) error = omfpNewObject(file, kClassAIFC, &made->data);
  if (error == OM_ERR_NONE) error = omfpSetUID(made->data, "OMFI:MDAT:MobID", fileMob->mobID);
  if (error == OM_ERR_NONE) error = omfpAppendObjRef(file->head, "OMFI:HEAD:MediaData", made->data);
  if (error != OM_ERR_NONE) return error;
  CMProperty property = omfpProperty(file, kAudioData);
  CMType type = omfpType(file, kDataValueType);
  // The value is created only when both the property and the type are found; otherwise any
  // container error is reported, or OM_ERR_NOMEMORY if there is none.
  made->audio = property != nullptr && type != nullptr
                    ? CMNewValue(made->data->object, property, type)
                    : nullptr;
  if (made->audio == nullptr) {
    error = omfpCheckContainer(file);
    return error != OM_ERR_NONE ? error : OM_ERR_NOMEMORY;
  }
  fileMob->hasMedia = true;
  omfMedia_* raw = made.get();
  // The record joins the file before the header is written, so if that write fails it is still
  // closed by omfpCloseAllMedia, though the caller gets no handle.
  file->media.push_back(std::move(made));
  if (error = WriteHeader(raw); error != OM_ERR_NONE) return error;
  *media = raw;
  return OM_ERR_NONE;
}

omfErr_t omfmWriteDataSamples(omfMediaHdl_t media, omfUInt32 nSamples, const void* buffer,
                              omfUInt32 bufferSize) {
  if (!LiveMedia(media)) return OM_ERR_MEDIA_NOT_OPEN;
  if (omfErr_t error = omfpWritable(media->file); error != OM_ERR_NONE) return error;
  // nSamples counts frames: 100 frames of 2 channels at 24 bits need 100 × 2 × 3 = 600 bytes.
  const std::uint64_t bytes = static_cast<std::uint64_t>(nSamples) *
                              static_cast<std::uint64_t>(media->channels) *
                              BytesPerSample(media->sampleSize);
  // Writing zero frames succeeds before the buffer is checked.
  if (bytes == 0) return OM_ERR_NONE;
  if (buffer == nullptr) return OM_ERR_NULL_PARAM;
  if (bufferSize < bytes) return OM_ERR_SMALLBUF;
  // AIFC counts its chunk sizes and frames in 32 bits.
  if (kHeaderBytes + media->bytesWritten + bytes + 1 > kMaxFormBytes) return OM_ERR_BAD_LENGTH;
  // Samples are appended after the header and earlier samples; the counters advance only after the
  // container reports success, so a failed write leaves the header's sizes unchanged.
  CMWriteValueData(media->audio, buffer, kHeaderBytes + media->bytesWritten,
                   static_cast<CMSize32>(bytes));
  if (omfErr_t error = omfpCheckContainer(media->file); error != OM_ERR_NONE) return error;
  media->bytesWritten += bytes;
  media->samplesWritten += nSamples;
  return OM_ERR_NONE;
}

omfErr_t omfmMediaClose(omfMediaHdl_t media) {
  if (!LiveMedia(media)) return OM_ERR_MEDIA_NOT_OPEN;
  omfFile_* file = media->file;
  omfErr_t error = omfpWritable(file);
  // The pad byte goes right after the samples but bytesWritten is not raised, because BuildHeader
  // adds the pad to FORM's size on its own.
  if (error == OM_ERR_NONE && (media->bytesWritten & 1) != 0) {
    const unsigned char pad = 0;
    CMWriteValueData(media->audio, &pad, kHeaderBytes + media->bytesWritten, 1);
    error = omfpCheckContainer(file);
  }
  if (error == OM_ERR_NONE) error = WriteHeader(media);
  // The final frame count becomes the length of the descriptor and of both source clips.
  const auto frames = static_cast<omfLength_t>(media->samplesWritten);
  if (error == OM_ERR_NONE)
    error = omfpSetLength(media->descriptor, "OMFI:MDFL:Length", frames, false);
  if (error == OM_ERR_NONE) error = omfpSetComponentLength(media->fileClip, frames);
  if (error == OM_ERR_NONE) error = omfpSetComponentLength(media->masterClip, frames);
  // Release and invalidation happen even after an earlier failure, so a media is closed at most
  // once and the first error is returned.
  CMReleaseValue(media->audio);
  media->audio = nullptr;
  // The record stays with the file until it closes, so a stale handle is refused.
  media->magic = 0;
  return error;
}

// Every live media is closed, even after a failure; the first error met is returned.
omfErr_t omfpCloseAllMedia(omfFile_* file) {
  omfErr_t first = OM_ERR_NONE;
  for (auto& media : file->media) {
    if (media->magic != kOmfpLiveMagic) continue;
    const omfErr_t error = omfmMediaClose(media.get());
    if (first == OM_ERR_NONE) first = error;
  }
  return first;
}
