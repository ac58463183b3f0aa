// The OMF wrapper layer over the toolkit.
#include "omfexport/omfwrap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace {

// Name and description of the dissolve effect definition, used only when the file has no
// definition for the dissolve effect yet.
constexpr const char* kDissolveName = "Simple Mono Audio Dissolve";
constexpr const char* kDissolveDescription =
    "Combines two mono audio streams using simple linear interpolation";
constexpr std::int32_t kNoProductID = -1;
constexpr omfArgIDType_t kNoBypass = -1;
// NTSC edit rates are fps × 1000 / 1001, so 30 fps becomes 30000/1001.
constexpr std::int64_t kNTSCNumerator = 1000;
constexpr std::int32_t kNTSCDenominator = 1001;

// Release types of the identification by the stage byte of the product version.
struct StageRow {
  // Compared with the stage byte of OMFProductInfo; a byte matching no row gives kVersionUnknown.
  std::uint16_t stage;
  omfProductReleaseType_t type;
};
constexpr std::size_t kStageCount = 4;
constexpr std::array<StageRow, kStageCount> kStages = {{
    {0x20, kVersionPrivateBuild},  // development
    {0x40, kVersionPrivateBuild},  // alpha
    {0x60, kVersionBeta},          // beta
    {0x80, kVersionReleased},      // final
}};

// The toolkit reports failures as codes; only allocation can throw out of it.
template <typename Body>
omfErr_t Guarded(Body&& body) {
  // Every exported wrapper runs its toolkit calls inside this, so no exception reaches the caller:
  // bad_alloc becomes OM_ERR_NOMEMORY and any other exception becomes OM_ERR_BAD_DATA.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return OM_ERR_NOMEMORY;
  } catch (...) {
    return OM_ERR_BAD_DATA;
  }
}

// A fixed text field that may fill its array without a NUL.
std::string FieldText(const char* field, std::size_t size) {
  // strnlen stops at size, so a 4-byte field holding "ABCD" with no NUL still gives the 4
  // characters.
  return std::string(field, strnlen(field, size));
}

omfProductReleaseType_t ReleaseType(std::uint16_t stage) {
  for (const StageRow& row : kStages) {
    if (row.stage == stage) return row.type;
  }
  return kVersionUnknown;
}

// A float64 frame count as an unsigned 32-bit start frame: fraction dropped, clamped.
std::uint32_t ClampFrame(double start) {
  // The negated test also sends NaN, zero and negative counts to frame 0.
  if (!(start > 0)) return 0;
  // 4294967296 is 2^32; anything at or above it saturates, and 107892.7 becomes 107892.
  if (start >= 4294967296.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(start);
}

omfRational_t WholeRate(std::int64_t rate) {
  // A rate too large for a 32-bit numerator becomes 0/1 rather than wrapping.
  if (rate > std::numeric_limits<std::int32_t>::max()) return {0, 1};  // refused as a bad rate
  return {static_cast<std::int32_t>(rate), 1};
}

// The numerator of v × 2^29, truncated toward zero and held within 32 bits.
std::int32_t ScaledNumerator(double v) {
  // NaN gives 0. At v = 0.5 the numerator is 268435456; at v = 4 the product 2^31 clamps to
  // INT32_MAX, while -4 lands exactly on INT32_MIN.
  if (std::isnan(v)) return 0;
  const double scaled = std::trunc(v * kOMFRationalScale);
  if (scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (scaled <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(scaled);
}

omfErr_t LookupKind(OMFFileHdl_t file, const char* name, OMFDefObj_t* kind) {
  omfErr_t error = OM_ERR_NONE;
  // The lookup answers a Boolean; a failure that sets no error code still comes back as
  // OM_ERR_INVALID_DATAKIND, so callers never get success with no kind.
  if (omfiDatakindLookup(file, name, kind, &error)) return OM_ERR_NONE;
  return error != OM_ERR_NONE ? error : OM_ERR_INVALID_DATAKIND;
}

// The index range [first, last] of the points a varying control takes, or false for a constant
// control: no points, none from start on, the first of them beyond end, or a clip without
// length in frames or samples (the control point times would divide by zero).
bool SelectPoints(const OMFWhenValue* points, std::int32_t count, double start, double end,
                  std::int32_t length, std::int32_t* first, std::int32_t* last) {
  // The negated comparison also rejects a NaN start or end.
  if (points == nullptr || count <= 0 || length <= 0 || !(end > start)) return false;
  if (points[0].when > end) return false;
  std::int32_t i = 0;
  while (i < count && !(points[i].when >= start)) ++i;
  if (i == count || points[i].when > end) return false;
  *first = i;
  *last = i;
  // last grows while points stay at or before end; in that example 20 > 15 ends the scan, so first
  // = last = 1.
  for (std::int32_t j = i + 1; j < count && !(points[j].when > end); ++j) *last = j;
  return true;
}

// (when - start) / (end - start) × length, truncated toward zero, within 0..length.
std::int32_t PointTime(double when, double start, double end, std::int32_t length) {
  // A point at 12.5 in the range 10..20 with length 4800 gives 0.25 × 4800 = 1200; times outside
  // the range clamp to 0 or length.
  const double t = std::trunc((when - start) / (end - start) * length);
  if (!(t > 0)) return 0;
  if (t >= length) return length;
  return static_cast<std::int32_t>(t);
}

}  // namespace

std::int32_t OMFGetErrorString(omfErr_t code, char* buffer, std::int32_t size) {
  // Without a buffer or room, nothing is written and 0 is answered.
  if (buffer == nullptr || size <= 0) return 0;
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "***ERROR: %d: ", static_cast<int>(code));
  const char* text = omfsGetErrorString(code);
  // Reserves one byte for the NUL and one for the trailing newline. With size 64 and the prefix
  // "***ERROR: 12: " (14 characters), room is 48. cut is never negative and never longer than the
  // text.
  const std::int64_t room =
      static_cast<std::int64_t>(size) - 1 - static_cast<std::int64_t>(std::strlen(prefix)) - 1;
  const int cut =
      static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(room, std::strlen(text))));
  std::snprintf(buffer, static_cast<std::size_t>(size), "%s%.*s\n", prefix, cut, text);
  // Answers the length actually in the buffer, which is shorter than the formatted text whenever
  // snprintf truncated it.
  return static_cast<std::int32_t>(std::strlen(buffer));
}

omfErr_t OMFBeginSession(const OMFProductInfo* info, OMFSessionHdl_t* session) {
  // Cleared first, so every failure path leaves the caller a null session.
  if (session == nullptr) return OM_ERR_NULL_PARAM;
  *session = nullptr;
  return Guarded([&] {
    // A null info gives empty strings and version 0.0.0 with an unknown release type.
    OMFProductInfo empty{};
    const OMFProductInfo& from = info != nullptr ? *info : empty;
    // These strings outlive omfsBeginSession inside the lambda, because the identification holds
    // only their c_str pointers.
    const std::string company = FieldText(from.company, sizeof from.company);
    const std::string product = FieldText(from.product, sizeof from.product);
    const std::string version = FieldText(from.versionText, sizeof from.versionText);
    const std::string platform = FieldText(from.platform, sizeof from.platform);
    omfProductIdentification_t identification{};
    identification.companyName = company.c_str();
    identification.productName = product.c_str();
    identification.productVersionString = version.c_str();
    identification.productID = kNoProductID;
    identification.platform = platform.c_str();
    identification.productVersion = {from.major, from.minor, from.tertiary, 0,
                                     ReleaseType(from.stage)};
    omfSessionHdl_t made = nullptr;
    omfErr_t error = omfsBeginSession(&identification, &made);
    if (error != OM_ERR_NONE) return error;
    // The media layer is initialised on the new session before it is handed out; *session is set
    // only after both calls succeed.
    error = omfmInit(made);
    if (error != OM_ERR_NONE) {
      omfsEndSession(made);  // a session the caller never gets would be lost
      return error;
    }
    *session = made;
    return OM_ERR_NONE;
  });
}

omfErr_t OMFEndSession(OMFSessionHdl_t session) {
  return Guarded([&] { return omfsEndSession(session); });
}

omfErr_t OMFOpenFile(OMFSessionHdl_t session, QVPlatformFileSpec spec, OMFFileHdl_t* file) {
  // Creates a new file at revision kOmfRev2x, despite the wrapper's name.
  return Guarded([&] { return omfsCreateFile(&spec, session, kOmfRev2x, file); });
}

omfErr_t OMFCloseFile(OMFFileHdl_t file) {
  return Guarded([&] { return omfsCloseFile(file); });
}

omfErr_t OMFNewCompositionMob(OMFFileHdl_t file, const char* name, OMFMobObj_t* mob) {
  return Guarded([&] {
    // The composition mob is then marked primary; the first failing call's code is returned.
    omfErr_t error = omfiCompMobNew(file, name, 1, mob);
    if (error == OM_ERR_NONE) error = omfiMobSetPrimary(file, *mob, 1);
    return error;
  });
}

omfErr_t OMFNewUID(OMFUID_t* uid) {
  // Answers -1 rather than a toolkit code. The UID is allocated with omfsMalloc and zero-filled,
  // so it is released with OMFFree.
  if (uid == nullptr) return -1;
  *uid = static_cast<OMFUID_t>(omfsMalloc(sizeof(omfUID_t)));
  if (*uid == nullptr) return -1;
  **uid = omfUID_t{};
  return 0;
}

void OMFFree(void* pointer) { omfsFree(pointer); }

omfErr_t OMFNewTimecodeTrack(OMFFileHdl_t file, OMFMobObj_t* mob, double start, std::int32_t fps,
                             std::uint8_t ntsc, std::uint8_t drop) {
  if (mob == nullptr) return OM_ERR_NULL_PARAM;
  return Guarded([&] {
    // A nonzero drop is normalised to 1, and fps is narrowed to 16 bits for the timecode.
    const omfTimecode_t timecode = {ClampFrame(start), static_cast<omfBool>(drop != 0 ? 1 : 0),
                                    static_cast<std::uint16_t>(fps)};
    omfSegObj_t segment = nullptr;
    omfErr_t error = omfiTimecodeNew(file, 0, timecode, &segment);
    if (error != OM_ERR_NONE) return error;
    omfRational_t rate = WholeRate(fps);
    // With ntsc set, the slot's edit rate becomes fps × 1000 / 1001, for example 30000/1001.
    if (ntsc) {
      rate = WholeRate(static_cast<std::int64_t>(fps) * kNTSCNumerator);
      rate.denominator = kNTSCDenominator;
    }
    omfMSlotObj_t slot = nullptr;
    return omfiMobAppendNewSlot(file, *mob, rate, segment, &slot);
  });
}

omfErr_t OMFOpenAudioMedia(OMFFileHdl_t file, const char* name, std::int32_t rate,
                           std::int16_t bits, OMFMediaHdl_t* media, OMFUID_t uid) {
  // uid must point to storage such as OMFNewUID gives; it receives the master mob's ID only after
  // the media are created.
  if (media == nullptr || uid == nullptr) return OM_ERR_NULL_PARAM;
  *media = nullptr;
  return Guarded([&] {
    OMFDefObj_t sound = nullptr;
    // Each step runs only if every earlier one succeeded, so the first failure is returned and
    // later objects are not made.
    omfErr_t error = LookupKind(file, kOmfSoundKind, &sound);
    omfMobObj_t master = nullptr;
    omfMobObj_t fileMob = nullptr;
    const omfRational_t sampleRate = {rate, 1};
    if (error == OM_ERR_NONE) error = omfmMasterMobNew(file, name, 1, &master);
    if (error == OM_ERR_NONE)
      error = omfmFileMobNew(file, name, sampleRate, kOmfAIFCCodec, &fileMob);
    if (error == OM_ERR_NONE)
      error = omfmAudioMediaCreate(file, master, 1, fileMob, sampleRate, kToolkitCompressionEnable,
                                   bits, 1, media);
    if (error == OM_ERR_NONE) error = omfiMobGetMobID(file, master, uid);
    return error;
  });
}

omfErr_t OMFCloseMedia(OMFMediaHdl_t media) {
  return Guarded([&] { return omfmMediaClose(media); });
}

omfErr_t OMFWriteDataSamples(OMFMediaHdl_t media, std::uint32_t samples, const void* buffer,
                             std::uint32_t bufferSize) {
  return Guarded([&] { return omfmWriteDataSamples(media, samples, buffer, bufferSize); });
}

omfErr_t OMFNewSequence(OMFFileHdl_t file, OMFDefObj_t datakind, OMFSegObj_t* sequence) {
  return Guarded([&] { return omfiSequenceNew(file, datakind, sequence); });
}

omfErr_t OMFSequenceAppendCpnt(OMFFileHdl_t file, OMFSegObj_t sequence, OMFSegObj_t component) {
  return Guarded([&] { return omfiSequenceAppendCpnt(file, sequence, component); });
}

omfErr_t OMFNewSourceClip(OMFFileHdl_t file, OMFDefObj_t datakind, std::int32_t start,
                          std::int32_t length, OMFUID_t uid, OMFSegObj_t* clip) {
  if (uid == nullptr) return OM_ERR_NULL_PARAM;
  return Guarded([&] {
    // The source reference names the mob in uid, track 1, at start.
    return omfiSourceClipNew(file, datakind, length, omfSourceRef_t{*uid, 1, start}, clip);
  });
}

omfErr_t OMFNewFillerClip(OMFFileHdl_t file, OMFDefObj_t datakind, std::int32_t length,
                          OMFSegObj_t* filler) {
  return Guarded([&] { return omfiFillerNew(file, datakind, length, filler); });
}

omfErr_t OMFMobAppendNewTrack(OMFFileHdl_t file, OMFMobObj_t* mob, std::uint32_t editRate,
                              OMFSegObj_t segment, std::uint32_t origin, std::uint32_t trackId,
                              const char* name, OMFSlotObj_t* slot) {
  if (mob == nullptr) return OM_ERR_NULL_PARAM;
  return Guarded([&] {
    // The unsigned edit rate goes through WholeRate, so a value above INT32_MAX becomes the rate
    // 0/1.
    return omfiMobAppendNewTrack(file, *mob, WholeRate(editRate), segment, origin, trackId, name,
                                 slot);
  });
}

omfErr_t OMFNestCreate(OMFFileHdl_t file, OMFDefObj_t datakind, std::int32_t length,
                       OMFSegObj_t* nest) {
  return Guarded([&] { return omfiNestedScopeNew(file, datakind, length, nest); });
}

omfErr_t OMFNestAppend(OMFFileHdl_t file, OMFSegObj_t nest, OMFSegObj_t segment) {
  return Guarded([&] { return omfiNestedScopeAppendSlot(file, nest, segment); });
}

omfErr_t OMFNestReferenceScopedItem(OMFFileHdl_t file, OMFDefObj_t datakind, std::int32_t length,
                                    std::uint32_t relativeScope, std::uint32_t relativeSlot,
                                    OMFSegObj_t* reference) {
  return Guarded([&] {
    return omfiScopeRefNew(file, datakind, length, relativeScope, relativeSlot, reference);
  });
}

omfErr_t OMFSoundDatakindLookup(OMFFileHdl_t file, OMFDefObj_t* datakind) {
  if (datakind == nullptr) return OM_ERR_NULL_PARAM;
  // Not finding the kind is a failure: a caller going on with no kind would build nothing.
  return Guarded([&] { return LookupKind(file, kOmfSoundKind, datakind); });
}

omfErr_t OMFNewMonoAudioDissolve(OMFFileHdl_t file, std::int32_t length, OMFSegObj_t inputA,
                                 OMFSegObj_t inputB, OMFSegObj_t* effect) {
  (void)inputA;  // a transition takes its inputs from the components around it
  (void)inputB;
  if (effect == nullptr) return OM_ERR_NULL_PARAM;
  *effect = nullptr;
  return Guarded([&] {
    OMFDefObj_t sound = nullptr;
    OMFDefObj_t rational = nullptr;
    omfErr_t error = LookupKind(file, kOmfSoundKind, &sound);
    if (error == OM_ERR_NONE) error = LookupKind(file, kOmfRationalKind, &rational);
    if (error != OM_ERR_NONE) return error;
    omfEDefObj_t definition = nullptr;
    // A failed lookup that reports an error stops here; one that reports none creates the
    // definition, and later dissolves in the same file then find it.
    if (!omfiEffectDefLookup(file, kOmfDissolveEffect, &definition, &error)) {
      if (error != OM_ERR_NONE) return error;
      error = omfiEffectDefNew(file, kOmfDissolveEffect, kDissolveName, kDissolveDescription,
                               kNoBypass, 0, &definition);
      if (error != OM_ERR_NONE) return error;
    }
    omfSegObj_t made = nullptr;
    error = omfiEffectNew(file, sound, length, definition, &made);
    omfSegObj_t level = nullptr;
    // The level control runs linearly from 0 at proportional time 0 to 1 at time 1; each point is
    // an 8-byte rational.
    if (error == OM_ERR_NONE)
      error = omfiVaryValueNew(file, rational, length, kLinearInterp, &level);
    const omfRational_t zero = {0, 1};
    const omfRational_t one = {1, 1};
    if (error == OM_ERR_NONE)
      error = omfiVaryValueAddPoint(file, level, zero, kProportional, rational, 8, &zero);
    if (error == OM_ERR_NONE)
      error = omfiVaryValueAddPoint(file, level, one, kProportional, rational, 8, &one);
    omfESlotObj_t slot = nullptr;
    if (error == OM_ERR_NONE) error = omfiEffectAddNewSlot(file, made, kOmfArgLevel, level, &slot);
    // *effect is set only when every step succeeded, so after any failure it stays null.
    if (error == OM_ERR_NONE) *effect = made;
    return error;
  });
}

omfErr_t OMFNewTransition(OMFFileHdl_t file, OMFDefObj_t datakind, std::int32_t length,
                          std::uint32_t cutPoint, OMFSegObj_t effect, OMFSegObj_t* transition) {
  return Guarded(
      [&] { return omfiTransitionNew(file, datakind, length, cutPoint, effect, transition); });
}

omfRational_t LevelToRational(float value) {
  // A level of 1.0 becomes 536870912/536870912, that is 2^29 over 2^29.
  return {ScaledNumerator(static_cast<double>(value)), kOMFRationalScale};
}

omfRational_t PanToRational(float value) {
  // Maps pan -1..1 onto 0..1: -1 becomes 0, 0 becomes 0.5 and 1 becomes 1. The position is
  // computed in double, then held as float.
  const float position = static_cast<float>(static_cast<double>(value) * 0.5 + 0.5);
  return {ScaledNumerator(static_cast<double>(position)), kOMFRationalScale};
}

omfErr_t CreateClipParameterEffect(OMFFileHdl_t file, std::int32_t length, OMFSegObj_t input,
                                   float value, const OMFWhenValue* points, std::int32_t count,
                                   double start, double end, OMFRationalConverter converter,
                                   OMFEffectConstructor constructor, OMFSegObj_t* effect) {
  if (converter == nullptr || constructor == nullptr || effect == nullptr) return OM_ERR_NULL_PARAM;
  *effect = nullptr;
  return Guarded([&] {
    OMFDefObj_t rational = nullptr;
    omfErr_t error = LookupKind(file, kOmfRationalKind, &rational);
    if (error != OM_ERR_NONE) return error;
    omfSegObj_t control = nullptr;
    std::int32_t first = 0;
    std::int32_t last = 0;
    // When SelectPoints refuses, the control is the constant from value. Otherwise it is a varying
    // control holding only the points from first to last.
    if (!SelectPoints(points, count, start, end, length, &first, &last)) {
      const omfRational_t constant = converter(value);
      error = omfiConstValueNew(file, rational, length, 8, &constant, &control);
    } else {
      error = omfiVaryValueNew(file, rational, length, kLinearInterp, &control);
      for (std::int32_t i = first; error == OM_ERR_NONE && i <= last; ++i) {
        // Each point's time is a fraction over length; the clamped numerator keeps it within 0..1.
        const omfRational_t time = {PointTime(points[i].when, start, end, length), length};
        const omfRational_t pointValue = converter(points[i].value);
        error = omfiVaryValueAddPoint(file, control, time, kProportional, rational, 8, &pointValue);
      }
    }
    if (error != OM_ERR_NONE) return error;
    // The constructor wraps input in the gain or pan effect driven by the control.
    return constructor(file, length, input, control, effect);
  });
}

omfErr_t OMFEffectCreateClipLevelEffect(OMFFileHdl_t file, std::int32_t length, OMFSegObj_t input,
                                        float value, const OMFWhenValue* points, std::int32_t count,
                                        double start, double end, OMFSegObj_t* effect) {
  // Level values are scaled directly, and the effect is built by omfeMonoAudioGainNew.
  return CreateClipParameterEffect(file, length, input, value, points, count, start, end,
                                   LevelToRational, omfeMonoAudioGainNew, effect);
}

omfErr_t OMFEffectCreateClipPanEffect(OMFFileHdl_t file, std::int32_t length, OMFSegObj_t input,
                                      float value, const OMFWhenValue* points, std::int32_t count,
                                      double start, double end, OMFSegObj_t* effect) {
  // Pan values are shifted from -1..1 to 0..1 first, and the effect is built by
  // omfeMonoAudioPanNew.
  return CreateClipParameterEffect(file, length, input, value, points, count, start, end,
                                   PanToRational, omfeMonoAudioPanNew, effect);
}

omfErr_t OMFSourceClipSetFade(OMFFileHdl_t file, OMFSegObj_t clip, std::int32_t fadeIn,
                              std::int32_t fadeOut) {
  return Guarded([&] {
    // Both the fade-in and the fade-out use the linear-amplitude fade shape.
    return omfiSourceClipSetFade(file, clip, fadeIn, kFadeLinearAmp, fadeOut, kFadeLinearAmp);
  });
}

omfErr_t OMFSimpleAudioTrackNew(OMFFileHdl_t file, OMFMobObj_t mob, std::uint32_t trackId,
                                const char* name, std::int32_t rate, OMFSimpleTrack_t* track) {
  return Guarded([&] {
    // The simple track is a sound track at a whole-number edit rate of rate/1.
    return omfcSimpleTrackNew(file, mob, trackId, name, omfRational_t{rate, 1}, kOmfSoundKind,
                              track);
  });
}

omfErr_t OMFSimpleAppendFiller(OMFSimpleTrack_t track, std::int64_t length) {
  return Guarded([&] { return omfcSimpleAppendFiller(track, length); });
}

omfErr_t OMFSimpleAppendMonoAudioDissolve(OMFSimpleTrack_t track, std::int64_t length) {
  return Guarded([&] { return omfcSimpleAppendMonoAudioDissolve(track, length); });
}

omfErr_t OMFSimpleAppendSourceClip(OMFSimpleTrack_t track, std::int64_t start, std::int64_t length,
                                   OMFUID_t uid) {
  if (uid == nullptr) return OM_ERR_NULL_PARAM;
  return Guarded([&] {
    return omfcSimpleAppendSourceClip(track, length, omfSourceRef_t{*uid, 1, start});
  });
}

omfErr_t OMFSimpleTrackClose(OMFSimpleTrack_t track) {
  return Guarded([&] { return omfcSimpleTrackClose(track); });
}
