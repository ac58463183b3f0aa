// Mobs, mob slots and the segments of a composition: sequences, source clips, fillers,
// transitions, nested scopes, scope references, timecode, effects and their control values.
#include <atomic>
#include <cstring>

#include "platform/omftoolkit/omftoolkit_private.h"

namespace {

// The type name written for every object-reference array property made by EmptyArray.
constexpr const char* kObjRefArrayType = "omfi:ObjRefArray";
// These names and descriptions are used only when a file has no definition yet for the matching
// effect ID and one is created.
constexpr const char* kGainName = "Mono Audio Gain";
constexpr const char* kGainDescription = "Adjusts the level of a mono audio stream";
constexpr const char* kPanName = "Mono Audio Pan";
constexpr const char* kPanDescription = "Places a mono audio stream between left and right";
constexpr const char* kDissolveName = "Simple Mono Audio Dissolve";
constexpr const char* kDissolveDescription =
    "Combines two mono audio streams using simple linear interpolation";

// Mob identifiers stay unique within the process even when sessions start in the same second.
std::atomic<std::uint32_t> gNextUIDMinor{1};

// The object must belong to this file and be a data-kind definition. A data kind from another file
// is refused.
bool IsDataKind(const omfFile_* file, const omfObject_* datakind) {
  return omfpOwned(file, datakind) && datakind->classCode == kClassDDEF;
}

// The same ownership test, plus an exact class match, used to check the argument of each
// class-specific call.
bool IsClass(const omfFile_* file, const omfObject_* object, std::uint32_t classCode) {
  return omfpOwned(file, object) && object->classCode == classCode;
}

// An empty reference array, so readers find the property even before anything is appended.
omfErr_t EmptyArray(omfObject_* object, const char* property) {
  const unsigned char zero[2] = {0, 0};
  return omfpSetBytes(object, property, kObjRefArrayType, zero, 2);
}

// Both parts must be positive: {30000, 1001} passes, while {25, 0} and {-25, -1} are refused even
// though the last has a positive ratio.
bool ValidRate(omfRational_t rate) { return rate.numerator > 0 && rate.denominator > 0; }

// A value of the data kind in file byte order: rationals become two big-endian words, anything
// else is kept as given.
std::vector<unsigned char> FileValue(const omfObject_* datakind, std::int32_t size,
                                     const void* value) {
  // The vector is sized from the caller's count, and a size of 0 returns before the value is read.
  // That is why a null value is allowed with size 0.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  if (size == 0) return bytes;
  // Only an 8-byte value of the rational kind is converted. A rational passed with another size is
  // copied unchanged.
  if (datakind->uniqueName == kOmfRationalKind && size == 8) {
    omfRational_t rational{};
    std::memcpy(&rational, value, sizeof rational);
    omfpPutRational(bytes.data(), rational);
  } else {
    std::memcpy(bytes.data(), value, bytes.size());
  }
  return bytes;
}

// Builds a mono audio effect of the sound data kind with two slots: the input segment and then the
// gain-or-pan control. The effect definition is looked up by its ID and created with the given
// name and description only when the lookup finds none and reports no error. The result pointer is
// set only after both slots are added.
omfErr_t MonoAudioEffect(omfFile_* file, const char* effectID, const char* name,
                         const char* description, omfLength_t length, omfObject_* input,
                         omfObject_* control, omfObject_** effect) {
  if (effect == nullptr) return OM_ERR_NULL_PARAM;
  *effect = nullptr;
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  // Both segments must belong to this file. A transition is no segment, so it is refused as either
  // argument.
  if (!omfpIsSegment(input) || input->file != file || !omfpIsSegment(control) ||
      control->file != file) {
    return OM_ERR_NULLOBJECT;
  }
  omfErr_t error = OM_ERR_NONE;
  omfObject_* sound = nullptr;
  // A lookup that fails without reporting an error is turned into an invalid-data-kind error, so
  // the caller never gets OM_ERR_NONE with no object.
  if (!omfiDatakindLookup(file, kOmfSoundKind, &sound, &error))
    return error != OM_ERR_NONE ? error : OM_ERR_INVALID_DATAKIND;
  omfObject_* definition = nullptr;
  if (!omfiEffectDefLookup(file, effectID, &definition, &error)) {
    if (error != OM_ERR_NONE) return error;
    error =
        omfiEffectDefNew(file, effectID, name, description, kOmfArgInputSegment, 0, &definition);
    if (error != OM_ERR_NONE) return error;
  }
  omfObject_* made = nullptr;
  error = omfiEffectNew(file, sound, length, definition, &made);
  if (error == OM_ERR_NONE)
    error = omfiEffectAddNewSlot(file, made, kOmfArgInputSegment, input, nullptr);
  if (error == OM_ERR_NONE)
    error = omfiEffectAddNewSlot(file, made, kOmfArgGainOrPan, control, nullptr);
  if (error != OM_ERR_NONE) return error;
  *effect = made;
  return OM_ERR_NONE;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------------------------

bool omfpIsMob(const omfObject_* object) {
  // Only composition, master and source mobs count. The live-magic check refuses objects whose
  // marker no longer holds that value.
  return object != nullptr && object->magic == kOmfpLiveMagic &&
         (object->classCode == kClassCMOB || object->classCode == kClassMMOB ||
          object->classCode == kClassSMOB);
}

bool omfpIsComponent(const omfObject_* object) {
  // Lists the ten classes that may be appended to a sequence.
  if (object == nullptr || object->magic != kOmfpLiveMagic) return false;
  switch (object->classCode) {
    case kClassSEQU:
    case kClassSCLP:
    case kClassFILL:
    case kClassTRAN:
    case kClassEFFE:
    case kClassCVAL:
    case kClassVVAL:
    case kClassNEST:
    case kClassSREF:
    case kClassTCCP:
      return true;
    default:
      return false;
  }
}

bool omfpIsSegment(const omfObject_* object) {
  // Transitions are components but not segments: they may sit inside a sequence but cannot fill a
  // mob slot, a nested-scope slot or an effect argument.
  return omfpIsComponent(object) && object->classCode != kClassTRAN;
}

// Gives the mob an ID made of the session's product ID, the session's major number and a fresh
// process-wide minor number. It then writes the name (if any), an empty slot list and the two
// timestamps. Only then is the mob added to the header's Mobs list. Any failure before that leaves
// the mob off the list and the out pointer null.
omfErr_t omfpNewMob(omfFile_* file, std::uint32_t classCode, const char* name, omfObject_** out) {
  *out = nullptr;
  omfObject_* mob = nullptr;
  omfErr_t error = omfpNewObject(file, classCode, &mob);
  if (error != OM_ERR_NONE) return error;
  const omfSession_* session = file->session;
  mob->mobID = {session->productID, session->uidMajor, gNextUIDMinor.fetch_add(1)};
  error = omfpSetUID(mob, "OMFI:MOBJ:MobID", mob->mobID);
  if (error == OM_ERR_NONE && name != nullptr)
    error = omfpSetString(mob, "OMFI:MOBJ:Name", "omfi:String", name);
  if (error == OM_ERR_NONE) error = EmptyArray(mob, "OMFI:MOBJ:Slots");
  if (error == OM_ERR_NONE) error = omfpSetTimeStamp(mob, "OMFI:MOBJ:LastModified");
  if (error == OM_ERR_NONE) error = omfpSetTimeStamp(mob, "OMFI:MOBJ:CreationTime");
  if (error == OM_ERR_NONE) error = omfpAppendObjRef(file->head, "OMFI:HEAD:Mobs", mob);
  if (error != OM_ERR_NONE) return error;
  *out = mob;
  return OM_ERR_NONE;
}

omfErr_t omfpSetComponentLength(omfObject_* component, omfLength_t length) {
  // Negative lengths are refused before anything is written.
  if (length < 0) return OM_ERR_BAD_LENGTH;
  const omfErr_t error = omfpSetLength(component, "OMFI:CPNT:Length", length, false);
  // The cached length is updated only after the property is written, so the two stay equal on
  // failure.
  if (error == OM_ERR_NONE) component->length = length;
  return error;
}

// Shared by every component constructor. It checks the out pointer, that the file is writable,
// that the data kind belongs to this file, and that the length is not negative. It then writes the
// data-kind reference and the length, and caches the data kind on the object.
omfErr_t omfpNewComponent(omfFile_* file, std::uint32_t classCode, omfObject_* datakind,
                          omfLength_t length, omfObject_** out) {
  if (out == nullptr) return OM_ERR_NULL_PARAM;
  *out = nullptr;
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  if (!IsDataKind(file, datakind)) return OM_ERR_INVALID_DATAKIND;
  if (length < 0) return OM_ERR_BAD_LENGTH;
  omfObject_* component = nullptr;
  omfErr_t error = omfpNewObject(file, classCode, &component);
  if (error == OM_ERR_NONE) error = omfpSetObjRef(component, "OMFI:CPNT:DataKind", datakind);
  if (error == OM_ERR_NONE) error = omfpSetComponentLength(component, length);
  if (error != OM_ERR_NONE) return error;
  component->datakind = datakind;
  *out = component;
  return OM_ERR_NONE;
}

// Creates a mob slot holding the segment at the given edit rate. When track is set, it also adds a
// track description with origin, track ID and an optional name. The slot is appended to the mob's
// slot list last. slotCount rises only when that append succeeds, and the out pointer is optional.
omfErr_t omfpAppendSlot(omfFile_* file, omfObject_* mob, omfRational_t editRate,
                        omfObject_* segment, bool track, omfPosition_t origin, omfTrackID_t trackID,
                        const char* name, omfObject_** slot) {
  if (slot != nullptr) *slot = nullptr;
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  if (!omfpIsMob(mob) || mob->file != file) return OM_ERR_NULLOBJECT;
  if (!omfpIsSegment(segment) || segment->file != file) return OM_ERR_NULLOBJECT;
  if (!ValidRate(editRate)) return OM_ERR_BAD_RATE;
  omfObject_* made = nullptr;
  omfErr_t error = omfpNewObject(file, kClassMSLT, &made);
  if (error == OM_ERR_NONE) error = omfpSetObjRef(made, "OMFI:MSLT:Segment", segment);
  if (error == OM_ERR_NONE) error = omfpSetRational(made, "OMFI:MSLT:EditRate", editRate);
  if (error == OM_ERR_NONE && track) {
    omfObject_* description = nullptr;
    error = omfpNewObject(file, kClassTRKD, &description);
    if (error == OM_ERR_NONE) error = omfpSetLength(description, "OMFI:TRKD:Origin", origin, true);
    if (error == OM_ERR_NONE)
      error = omfpSetUInt32(description, "OMFI:TRKD:TrackID", "omfi:UInt32", trackID);
    if (error == OM_ERR_NONE && name != nullptr)
      error = omfpSetString(description, "OMFI:TRKD:TrackName", "omfi:String", name);
    if (error == OM_ERR_NONE) error = omfpSetObjRef(made, "OMFI:MSLT:TrackDesc", description);
  }
  if (error == OM_ERR_NONE) error = omfpAppendObjRef(mob, "OMFI:MOBJ:Slots", made);
  if (error != OM_ERR_NONE) return error;
  ++mob->slotCount;
  if (slot != nullptr) *slot = made;
  return OM_ERR_NONE;
}

// ---------------------------------------------------------------------------------------------
// Mobs
// ---------------------------------------------------------------------------------------------

omfErr_t omfiCompMobNew(omfHdl_t file, const char* name, omfBool isPrimary, omfMobObj_t* mob) {
  // A primary composition mob is created first and then marked primary. A failure in either step
  // leaves the out pointer null.
  if (mob == nullptr) return OM_ERR_NULL_PARAM;
  *mob = nullptr;
  omfObject_* made = nullptr;
  omfErr_t error = omfpNewMob(file, kClassCMOB, name, &made);
  if (error == OM_ERR_NONE && isPrimary) error = omfiMobSetPrimary(file, made, 1);
  if (error != OM_ERR_NONE) return error;
  *mob = made;
  return OM_ERR_NONE;
}

omfErr_t omfiMobSetPrimary(omfHdl_t file, omfMobObj_t mob, omfBool isPrimary) {
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  if (!omfpIsMob(mob) || mob->file != file) return OM_ERR_NULLOBJECT;
  const bool wanted = isPrimary != 0;
  // Asking for the state a mob already has changes nothing, so the list never holds a mob twice.
  if (mob->primary == wanted) return OM_ERR_NONE;
  if (wanted) {
    const omfErr_t error = omfpAppendObjRef(file->head, "OMFI:HEAD:PrimaryMobs", mob);
    if (error == OM_ERR_NONE) mob->primary = true;
    return error;
  }
  // Taking a mob off the list rebuilds the list from the others.
  omfErr_t error = EmptyArray(file->head, "OMFI:HEAD:PrimaryMobs");
  for (auto& object : file->objects) {
    if (error != OM_ERR_NONE) break;
    if (object.get() != mob && object->primary)
      error = omfpAppendObjRef(file->head, "OMFI:HEAD:PrimaryMobs", object.get());
  }
  if (error == OM_ERR_NONE) mob->primary = false;
  return error;
}

omfErr_t omfiMobGetMobID(omfHdl_t file, omfMobObj_t mob, omfUID_t* mobID) {
  // The file handle is checked before the out pointer, so a dead file is reported even when mobID
  // is null.
  if (!omfpLiveFile(file)) return OM_ERR_BAD_FHDL;
  if (mobID == nullptr) return OM_ERR_NULL_PARAM;
  if (!omfpIsMob(mob) || mob->file != file) return OM_ERR_NULLOBJECT;
  *mobID = mob->mobID;
  return OM_ERR_NONE;
}

omfErr_t omfiMobAppendNewSlot(omfHdl_t file, omfMobObj_t mob, omfRational_t editRate,
                              omfSegObj_t segment, omfMSlotObj_t* slot) {
  // A plain slot carries no track description, so origin, track ID and name are passed as unused
  // zeros and null.
  return omfpAppendSlot(file, mob, editRate, segment, false, 0, 0, nullptr, slot);
}

omfErr_t omfiMobAppendNewTrack(omfHdl_t file, omfMobObj_t mob, omfRational_t editRate,
                               omfSegObj_t segment, omfPosition_t origin, omfTrackID_t trackID,
                               const char* trackName, omfMSlotObj_t* slot) {
  return omfpAppendSlot(file, mob, editRate, segment, true, origin, trackID, trackName, slot);
}

// ---------------------------------------------------------------------------------------------
// Segments
// ---------------------------------------------------------------------------------------------

omfErr_t omfiSequenceNew(omfHdl_t file, omfDDefObj_t datakind, omfSegObj_t* sequence) {
  // A sequence starts with length 0 and an empty component list. Its length then grows with each
  // append.
  omfObject_* made = nullptr;
  omfErr_t error = omfpNewComponent(file, kClassSEQU, datakind, 0, &made);
  if (error == OM_ERR_NONE) error = EmptyArray(made, "OMFI:SEQU:Components");
  if (error != OM_ERR_NONE) return error;
  *sequence = made;
  return OM_ERR_NONE;
}

omfErr_t omfiSequenceAppendCpnt(omfHdl_t file, omfSegObj_t sequence, omfCpntObj_t component) {
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  if (!IsClass(file, sequence, kClassSEQU)) return OM_ERR_NULLOBJECT;
  // A sequence cannot be appended to itself; any other component of this file, including another
  // sequence, is accepted.
  if (!omfpIsComponent(component) || component->file != file || component == sequence)
    return OM_ERR_NULLOBJECT;
  // A transition shortens the sequence by its own length, while any other component lengthens it.
  // Clip 100, then transition 20, then clip 50 gives 100, 80 and 130. The transition is refused as
  // the first component, right after another transition, or when longer than the component before
  // it: a 20-frame transition after a 10-frame clip fails.
  omfLength_t length = sequence->length;
  if (component->classCode == kClassTRAN) {
    // A transition overlaps the end of the component before it.
    if (sequence->componentCount == 0) return OM_ERR_LEADING_TRAN;
    if (sequence->lastComponentClass == kClassTRAN) return OM_ERR_ADJACENT_TRAN;
    if (sequence->lastComponentLength < component->length) return OM_ERR_INSUFF_TRAN_MATERIAL;
    length -= component->length;
  } else {
    length += component->length;
  }
  // The count and the last-component fields change only after both writes succeed. They are what
  // the next transition is checked against.
  omfErr_t error = omfpAppendObjRef(sequence, "OMFI:SEQU:Components", component);
  if (error == OM_ERR_NONE) error = omfpSetComponentLength(sequence, length);
  if (error != OM_ERR_NONE) return error;
  ++sequence->componentCount;
  sequence->lastComponentClass = component->classCode;
  sequence->lastComponentLength = component->length;
  return OM_ERR_NONE;
}

// The source reference's ID, track ID and start time are written after the base component
// properties.
omfErr_t omfiSourceClipNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                           omfSourceRef_t sourceRef, omfSegObj_t* clip) {
  omfObject_* made = nullptr;
  omfErr_t error = omfpNewComponent(file, kClassSCLP, datakind, length, &made);
  if (error == OM_ERR_NONE) error = omfpSetUID(made, "OMFI:SCLP:SourceID", sourceRef.sourceID);
  if (error == OM_ERR_NONE)
    error = omfpSetUInt32(made, "OMFI:SCLP:SourceTrackID", "omfi:UInt32", sourceRef.sourceTrackID);
  if (error == OM_ERR_NONE)
    error = omfpSetLength(made, "OMFI:SCLP:StartTime", sourceRef.startTime, true);
  if (error != OM_ERR_NONE) return error;
  *clip = made;
  return OM_ERR_NONE;
}

omfErr_t omfiSourceClipSetFade(omfHdl_t file, omfSegObj_t clip, omfInt32 fadeInLength,
                               omfFadeType_t fadeInType, omfInt32 fadeOutLength,
                               omfFadeType_t fadeOutType) {
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  if (!IsClass(file, clip, kClassSCLP)) return OM_ERR_NULLOBJECT;
  // Both fade lengths are checked before any is written. A later write failure can still leave
  // earlier fade properties set.
  if (fadeInLength < 0 || fadeOutLength < 0) return OM_ERR_BAD_LENGTH;
  omfErr_t error = omfpSetLength(clip, "OMFI:SCLP:FadeInLength", fadeInLength, false);
  if (error == OM_ERR_NONE)
    error = omfpSetUInt16(clip, "OMFI:SCLP:FadeInType", "omfi:FadeType",
                          static_cast<std::uint16_t>(fadeInType));
  if (error == OM_ERR_NONE)
    error = omfpSetLength(clip, "OMFI:SCLP:FadeOutLength", fadeOutLength, false);
  if (error == OM_ERR_NONE)
    error = omfpSetUInt16(clip, "OMFI:SCLP:FadeOutType", "omfi:FadeType",
                          static_cast<std::uint16_t>(fadeOutType));
  return error;
}

omfErr_t omfiFillerNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                       omfSegObj_t* filler) {
  // A filler carries nothing beyond the base component properties.
  return omfpNewComponent(file, kClassFILL, datakind, length, filler);
}

omfErr_t omfiTransitionNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                           omfPosition_t cutPoint, omfSegObj_t effect, omfCpntObj_t* transition) {
  if (transition == nullptr) return OM_ERR_NULL_PARAM;
  *transition = nullptr;
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  if (!IsClass(file, effect, kClassEFFE)) return OM_ERR_NULLOBJECT;
  // The cut point must lie within the transition: with length 20, values 0 to 20 pass and 21 is
  // refused. A negative length refuses every cut point here.
  if (cutPoint < 0 || cutPoint > length) return OM_ERR_BAD_LENGTH;
  omfObject_* made = nullptr;
  omfErr_t error = omfpNewComponent(file, kClassTRAN, datakind, length, &made);
  if (error == OM_ERR_NONE) error = omfpSetLength(made, "OMFI:TRAN:CutPoint", cutPoint, true);
  if (error == OM_ERR_NONE) error = omfpSetObjRef(made, "OMFI:TRAN:Effect", effect);
  if (error != OM_ERR_NONE) return error;
  *transition = made;
  return OM_ERR_NONE;
}

omfErr_t omfiNestedScopeNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                            omfSegObj_t* nest) {
  omfObject_* made = nullptr;
  omfErr_t error = omfpNewComponent(file, kClassNEST, datakind, length, &made);
  // A nested scope starts with no slots. Segments are added with omfiNestedScopeAppendSlot, which
  // counts them in slotCount.
  if (error == OM_ERR_NONE) error = EmptyArray(made, "OMFI:NEST:Slots");
  if (error != OM_ERR_NONE) return error;
  *nest = made;
  return OM_ERR_NONE;
}

omfErr_t omfiNestedScopeAppendSlot(omfHdl_t file, omfSegObj_t nest, omfSegObj_t segment) {
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  if (!IsClass(file, nest, kClassNEST)) return OM_ERR_NULLOBJECT;
  // The scope cannot contain itself, and transitions are refused as slots.
  if (!omfpIsSegment(segment) || segment->file != file || segment == nest) return OM_ERR_NULLOBJECT;
  const omfErr_t error = omfpAppendObjRef(nest, "OMFI:NEST:Slots", segment);
  if (error == OM_ERR_NONE) ++nest->slotCount;
  return error;
}

// The relative scope and slot numbers are stored as given; nothing here checks them against the
// enclosing scopes.
omfErr_t omfiScopeRefNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                         omfUInt32 relativeScope, omfUInt32 relativeSlot, omfSegObj_t* reference) {
  omfObject_* made = nullptr;
  omfErr_t error = omfpNewComponent(file, kClassSREF, datakind, length, &made);
  if (error == OM_ERR_NONE)
    error = omfpSetUInt32(made, "OMFI:SREF:RelativeScope", "omfi:UInt32", relativeScope);
  if (error == OM_ERR_NONE)
    error = omfpSetUInt32(made, "OMFI:SREF:RelativeSlot", "omfi:UInt32", relativeSlot);
  if (error != OM_ERR_NONE) return error;
  *reference = made;
  return OM_ERR_NONE;
}

omfErr_t omfiTimecodeNew(omfHdl_t file, omfLength_t length, omfTimecode_t timecode,
                         omfSegObj_t* timecodeClip) {
  if (timecodeClip == nullptr) return OM_ERR_NULL_PARAM;
  *timecodeClip = nullptr;
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  omfErr_t error = OM_ERR_NONE;
  omfObject_* kind = nullptr;
  // The timecode data kind is looked up by its fixed name rather than passed in, so the file must
  // already define it.
  if (!omfiDatakindLookup(file, kOmfTimecodeKind, &kind, &error))
    return error != OM_ERR_NONE ? error : OM_ERR_INVALID_DATAKIND;
  omfObject_* made = nullptr;
  error = omfpNewComponent(file, kClassTCCP, kind, length, &made);
  if (error == OM_ERR_NONE)
    error = omfpSetUInt8(made, "OMFI:TCCP:Flags", "omfi:Boolean", timecode.drop ? 1 : 0);
  if (error == OM_ERR_NONE)
    error = omfpSetUInt16(made, "OMFI:TCCP:FPS", "omfi:UInt16", timecode.fps);
  if (error == OM_ERR_NONE)
    error = omfpSetLength(made, "OMFI:TCCP:StartTC", timecode.startFrame, true);
  if (error != OM_ERR_NONE) return error;
  *timecodeClip = made;
  return OM_ERR_NONE;
}

// ---------------------------------------------------------------------------------------------
// Effects and control values
// ---------------------------------------------------------------------------------------------

omfErr_t omfiEffectNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                       omfEDefObj_t effectDef, omfSegObj_t* effect) {
  if (effect == nullptr) return OM_ERR_NULL_PARAM;
  *effect = nullptr;
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  // The effect definition must be an EDEF object of this same file. The new effect starts with an
  // empty slot list.
  if (!IsClass(file, effectDef, kClassEDEF)) return OM_ERR_NULLOBJECT;
  omfObject_* made = nullptr;
  omfErr_t error = omfpNewComponent(file, kClassEFFE, datakind, length, &made);
  if (error == OM_ERR_NONE) error = omfpSetObjRef(made, "OMFI:EFFE:EffectKind", effectDef);
  if (error == OM_ERR_NONE) error = EmptyArray(made, "OMFI:EFFE:EffectSlots");
  if (error != OM_ERR_NONE) return error;
  *effect = made;
  return OM_ERR_NONE;
}

// Each slot records an argument ID and a segment value, and is appended to the effect's slot list.
// slotCount rises only after that append succeeds. The effect cannot be its own argument.
omfErr_t omfiEffectAddNewSlot(omfHdl_t file, omfSegObj_t effect, omfArgIDType_t argID,
                              omfSegObj_t value, omfESlotObj_t* slot) {
  if (slot != nullptr) *slot = nullptr;
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  if (!IsClass(file, effect, kClassEFFE)) return OM_ERR_NULLOBJECT;
  if (!omfpIsSegment(value) || value->file != file || value == effect) return OM_ERR_NULLOBJECT;
  omfObject_* made = nullptr;
  omfErr_t error = omfpNewObject(file, kClassESLT, &made);
  if (error == OM_ERR_NONE)
    error =
        omfpSetUInt32(made, "OMFI:ESLT:ArgID", "omfi:ArgIDType", static_cast<std::uint32_t>(argID));
  if (error == OM_ERR_NONE) error = omfpSetObjRef(made, "OMFI:ESLT:ArgValue", value);
  if (error == OM_ERR_NONE) error = omfpAppendObjRef(effect, "OMFI:EFFE:EffectSlots", made);
  if (error != OM_ERR_NONE) return error;
  ++effect->slotCount;
  if (slot != nullptr) *slot = made;
  return OM_ERR_NONE;
}

omfErr_t omfiConstValueNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                           omfInt32 valueSize, omfDataValue_t value, omfSegObj_t* constValue) {
  if (constValue == nullptr) return OM_ERR_NULL_PARAM;
  *constValue = nullptr;
  // A zero size with a null value is accepted and stores an empty value.
  if (valueSize < 0) return OM_ERR_BAD_LENGTH;
  if (value == nullptr && valueSize > 0) return OM_ERR_NULL_PARAM;
  omfObject_* made = nullptr;
  omfErr_t error = omfpNewComponent(file, kClassCVAL, datakind, length, &made);
  if (error == OM_ERR_NONE) {
    // FileValue reads the data kind, which omfpNewComponent has already checked to be a data kind
    // of this file.
    const std::vector<unsigned char> bytes = FileValue(datakind, valueSize, value);
    error = omfpSetBytes(made, "OMFI:CVAL:Value", "omfi:DataValue", bytes.data(), bytes.size());
  }
  if (error != OM_ERR_NONE) return error;
  *constValue = made;
  return OM_ERR_NONE;
}

// The vary value starts with no control points. They are added with omfiVaryValueAddPoint.
omfErr_t omfiVaryValueNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                          omfInterpKind_t interpolation, omfSegObj_t* varyValue) {
  if (varyValue == nullptr) return OM_ERR_NULL_PARAM;
  *varyValue = nullptr;
  omfObject_* made = nullptr;
  omfErr_t error = omfpNewComponent(file, kClassVVAL, datakind, length, &made);
  if (error == OM_ERR_NONE)
    error = omfpSetUInt16(made, "OMFI:VVAL:Interpolation", "omfi:InterpKind",
                          static_cast<std::uint16_t>(interpolation));
  if (error == OM_ERR_NONE) error = EmptyArray(made, "OMFI:VVAL:PointList");
  if (error != OM_ERR_NONE) return error;
  *varyValue = made;
  return OM_ERR_NONE;
}

omfErr_t omfiVaryValueAddPoint(omfHdl_t file, omfSegObj_t varyValue, omfRational_t time,
                               omfEditHint_t editHint, omfDDefObj_t datakind, omfInt32 valueSize,
                               omfDataValue_t value) {
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  if (!IsClass(file, varyValue, kClassVVAL)) return OM_ERR_NULLOBJECT;
  // Each point carries its own data kind, checked here before FileValue reads it.
  if (!IsDataKind(file, datakind)) return OM_ERR_INVALID_DATAKIND;
  if (valueSize < 0) return OM_ERR_BAD_LENGTH;
  if (value == nullptr && valueSize > 0) return OM_ERR_NULL_PARAM;
  // A control point lies within its control: time is a fraction from 0 to 1.
  if (time.denominator <= 0 || time.numerator < 0 || time.numerator > time.denominator)
    return OM_ERR_BAD_LENGTH;
  omfObject_* point = nullptr;
  omfErr_t error = omfpNewObject(file, kClassCTLP, &point);
  if (error == OM_ERR_NONE) error = omfpSetRational(point, "OMFI:CTLP:Time", time);
  if (error == OM_ERR_NONE) error = omfpSetObjRef(point, "OMFI:CTLP:DataKind", datakind);
  if (error == OM_ERR_NONE) {
    const std::vector<unsigned char> bytes = FileValue(datakind, valueSize, value);
    error = omfpSetBytes(point, "OMFI:CTLP:Value", "omfi:DataValue", bytes.data(), bytes.size());
  }
  if (error == OM_ERR_NONE)
    error = omfpSetUInt16(point, "OMFI:CTLP:EditHint", "omfi:EditHintType",
                          static_cast<std::uint16_t>(editHint));
  // Points are appended in call order; nothing here sorts them by time.
  if (error == OM_ERR_NONE) error = omfpAppendObjRef(varyValue, "OMFI:VVAL:PointList", point);
  return error;
}

omfErr_t omfeMonoAudioGainNew(omfHdl_t file, omfLength_t length, omfSegObj_t input,
                              omfSegObj_t control, omfSegObj_t* effect) {
  // The gain effect has the gain control in its second slot; see MonoAudioEffect for the
  // definition lookup and slot order.
  return MonoAudioEffect(file, kOmfGainEffect, kGainName, kGainDescription, length, input, control,
                         effect);
}

omfErr_t omfeMonoAudioPanNew(omfHdl_t file, omfLength_t length, omfSegObj_t input,
                             omfSegObj_t control, omfSegObj_t* effect) {
  // Same construction as the gain effect, under the pan effect ID and names.
  return MonoAudioEffect(file, kOmfPanEffect, kPanName, kPanDescription, length, input, control,
                         effect);
}

// ---------------------------------------------------------------------------------------------
// Simple tracks
// ---------------------------------------------------------------------------------------------

namespace {

bool LiveTrack(const omfSimpleTrack_* track) {
  // A handle passes only while its marker holds the live value and its file is still live. A
  // closed track has its marker cleared and fails here.
  return track != nullptr && track->magic == kOmfpLiveMagic && omfpLiveFile(track->file);
}

// A linear level ramp from 0 to 1 over the dissolve, in argument slot -3.
omfErr_t DissolveEffect(omfFile_* file, omfObject_* sound, omfLength_t length,
                        omfObject_** effect) {
  // Built from the effect's sound data kind and a vary value of the rational kind. The control
  // points are 0/1 and 1/1, both passed with size 8 so FileValue writes them in file byte order.
  omfErr_t error = OM_ERR_NONE;
  omfObject_* rational = nullptr;
  if (!omfiDatakindLookup(file, kOmfRationalKind, &rational, &error))
    return error != OM_ERR_NONE ? error : OM_ERR_INVALID_DATAKIND;
  omfObject_* definition = nullptr;
  // Like the mono effects, the dissolve definition is found or, when the lookup reports no error,
  // created once per file.
  if (!omfiEffectDefLookup(file, kOmfDissolveEffect, &definition, &error)) {
    if (error != OM_ERR_NONE) return error;
    error = omfiEffectDefNew(file, kOmfDissolveEffect, kDissolveName, kDissolveDescription,
                             kOmfArgInputSegment, 0, &definition);
    if (error != OM_ERR_NONE) return error;
  }
  omfObject_* made = nullptr;
  error = omfiEffectNew(file, sound, length, definition, &made);
  omfObject_* level = nullptr;
  if (error == OM_ERR_NONE) error = omfiVaryValueNew(file, rational, length, kLinearInterp, &level);
  const omfRational_t zero = {0, 1};
  const omfRational_t one = {1, 1};
  if (error == OM_ERR_NONE)
    error = omfiVaryValueAddPoint(file, level, zero, kProportional, rational, 8, &zero);
  if (error == OM_ERR_NONE)
    error = omfiVaryValueAddPoint(file, level, one, kProportional, rational, 8, &one);
  if (error == OM_ERR_NONE) error = omfiEffectAddNewSlot(file, made, kOmfArgLevel, level, nullptr);
  if (error != OM_ERR_NONE) return error;
  *effect = made;
  return OM_ERR_NONE;
}

}  // namespace

// Looks up the data kind by name and creates an empty sequence of that kind. The sequence is added
// to the mob as a track with origin 0. The handle record is owned by the file's simpleTracks list;
// the caller gets a plain pointer. Any failure returns before a record is made.
omfErr_t omfcSimpleTrackNew(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackID, const char* name,
                            omfRational_t editRate, omfUniqueNamePtr_t datakindName,
                            omfSimpleTrackHdl_t* track) {
  if (track == nullptr || datakindName == nullptr) return OM_ERR_NULL_PARAM;
  *track = nullptr;
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  omfErr_t error = OM_ERR_NONE;
  omfObject_* kind = nullptr;
  if (!omfiDatakindLookup(file, datakindName, &kind, &error))
    return error != OM_ERR_NONE ? error : OM_ERR_INVALID_DATAKIND;
  omfObject_* sequence = nullptr;
  error = omfiSequenceNew(file, kind, &sequence);
  if (error == OM_ERR_NONE)
    error = omfiMobAppendNewTrack(file, mob, editRate, sequence, 0, trackID, name, nullptr);
  if (error != OM_ERR_NONE) return error;
  auto made = std::make_unique<omfSimpleTrack_>();
  made->file = file;
  made->sequence = sequence;
  made->datakind = kind;
  *track = made.get();
  // The file keeps the record alive, so the caller's pointer stays valid while the file holds it.
  file->simpleTracks.push_back(std::move(made));
  return OM_ERR_NONE;
}

omfErr_t omfcSimpleAppendFiller(omfSimpleTrackHdl_t track, omfLength_t length) {
  if (!LiveTrack(track)) return OM_ERR_NULLOBJECT;
  omfObject_* filler = nullptr;
  // The filler takes the track's data kind and is appended at the end of the track's sequence.
  omfErr_t error = omfiFillerNew(track->file, track->datakind, length, &filler);
  if (error == OM_ERR_NONE) error = omfiSequenceAppendCpnt(track->file, track->sequence, filler);
  return error;
}

omfErr_t omfcSimpleAppendMonoAudioDissolve(omfSimpleTrackHdl_t track, omfLength_t length) {
  if (!LiveTrack(track)) return OM_ERR_NULLOBJECT;
  omfObject_* effect = nullptr;
  // The dissolve's effect is built with the track's data kind as its sound kind.
  omfErr_t error = DissolveEffect(track->file, track->datakind, length, &effect);
  omfObject_* transition = nullptr;
  if (error == OM_ERR_NONE)
    error =
        omfiTransitionNew(track->file, track->datakind, length, length / 2, effect, &transition);
  if (error == OM_ERR_NONE)
    error = omfiSequenceAppendCpnt(track->file, track->sequence, transition);
  return error;
}

omfErr_t omfcSimpleAppendSourceClip(omfSimpleTrackHdl_t track, omfLength_t length,
                                    omfSourceRef_t sourceRef) {
  if (!LiveTrack(track)) return OM_ERR_NULLOBJECT;
  omfObject_* clip = nullptr;
  // The clip takes the track's data kind and is appended at the end of the track's sequence,
  // adding its length.
  omfErr_t error = omfiSourceClipNew(track->file, track->datakind, length, sourceRef, &clip);
  if (error == OM_ERR_NONE) error = omfiSequenceAppendCpnt(track->file, track->sequence, clip);
  return error;
}

omfErr_t omfcSimpleTrackClose(omfSimpleTrackHdl_t track) {
  if (!LiveTrack(track)) return OM_ERR_NULLOBJECT;
  // The record stays with the file until it closes, so a stale handle is refused, not reused.
  track->magic = 0;
  return OM_ERR_NONE;
}
