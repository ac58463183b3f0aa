// Data kind and effect definitions, listed in the header's "DefinitionObjects".
#include <array>
#include <cstring>

#include "platform/omftoolkit/omftoolkit_private.h"

namespace {

constexpr const char* kDefinitions = "OMFI:HEAD:DefinitionObjects";
constexpr const char* kDataKindID = "OMFI:DDEF:DataKindID";
constexpr const char* kEffectID = "OMFI:EDEF:EffectID";
constexpr std::size_t kMaxNameBytes = 4096;

// Must equal the number of entries in kStandardKinds; an array listed with more entries than this
// count does not compile.
constexpr std::size_t kStandardKindCount = 3;
// The data kinds a file being written defines on first use.
constexpr std::array<const char*, kStandardKindCount> kStandardKinds = {
    kOmfSoundKind,     // mono audio samples
    kOmfRationalKind,  // control values: levels, pans, control point times
    kOmfTimecodeKind,  // the composition's timecode
};

// Compares by content with strcmp, one entry at a time; name must not be null, which the only
// caller checks before getting here.
bool IsStandardKind(const char* name) {
  for (const char* known : kStandardKinds) {
    if (std::strcmp(known, name) == 0) return true;
  }
  return false;
}

// The unique name of a definition read from a file (cached on its record).
const std::string& NameOf(omfObject_* definition) {
  // The name is read from the file once and kept on the record; while it is empty (not yet read,
  // or the read failed) each call tries the read again.
  if (definition->uniqueName.empty()) {
    // DDEF records hold their name in DataKindID; any other class is read through EffectID.
    const char* property = definition->classCode == kClassDDEF ? kDataKindID : kEffectID;
    std::string type;
    std::vector<unsigned char> bytes;
    // A read is kept only if it succeeds, is not empty and ends in a NUL, so the bytes can be used
    // as a C string.
    if (omfpGetBytes(definition, property, &type, &bytes, kMaxNameBytes) == OM_ERR_NONE &&
        !bytes.empty() && bytes.back() == '\0') {
      // Assigning from a C string stops at the first NUL, so bytes after an embedded NUL are
      // dropped.
      definition->uniqueName.assign(reinterpret_cast<const char*>(bytes.data()));
    }
  }
  return definition->uniqueName;
}

// Creates a DDEF record, gives it the unique name and lists it under the header's definitions; on
// any failure the error is returned and *out is left untouched.
omfErr_t DefineDataKind(omfFile_* file, const char* name, omfObject_** out) {
  omfObject_* definition = nullptr;
  omfErr_t error = omfpNewObject(file, kClassDDEF, &definition);
  if (error == OM_ERR_NONE) error = omfpSetString(definition, kDataKindID, "omfi:UniqueName", name);
  if (error == OM_ERR_NONE) error = omfpAppendObjRef(file->head, kDefinitions, definition);
  if (error != OM_ERR_NONE) return error;
  // Caching the name is what lets the writing-mode search in omfpFindDefinition find this record,
  // since that search compares uniqueName and never reads the property.
  definition->uniqueName = name;
  *out = definition;
  return OM_ERR_NONE;
}

}  // namespace

omfObject_* omfpFindDefinition(omfFile_* file, std::uint32_t classCode, const std::string& name) {
  // A file being written is searched through all the objects it holds, live ones of the requested
  // class only, matched by the cached name; definitions made here and in omfiEffectDefNew always
  // set that name.
  if (file->writing) {
    for (auto& object : file->objects) {
      if (object->magic == kOmfpLiveMagic && object->classCode == classCode &&
          object->uniqueName == name) {
        return object.get();
      }
    }
    return nullptr;
  }
  // A file being read is searched through the header's list of definitions; if that list cannot be
  // read, nothing is found.
  std::vector<omfObject_*> definitions;
  if (omfpGetRefs(file->head, kDefinitions, &definitions) != OM_ERR_NONE) return nullptr;
  for (omfObject_* definition : definitions) {
    if (definition->classCode == classCode && NameOf(definition) == name) return definition;
  }
  return nullptr;
}

// Returns 1 when the kind is found or, for a file being written, newly defined; returns 0
// otherwise, and *error tells a plain miss (OM_ERR_NONE) from a failure.
omfBool omfiDatakindLookup(omfHdl_t file, omfUniqueNamePtr_t name, omfDDefObj_t* defObject,
                           omfErr_t* error) {
  omfErr_t ignored = OM_ERR_NONE;
  if (error == nullptr) error = &ignored;
  *error = OM_ERR_NONE;
  // The output is cleared before any check so a caller sees nullptr on every path that returns 0.
  if (defObject != nullptr) *defObject = nullptr;
  if (!omfpLiveFile(file)) {
    *error = OM_ERR_BAD_FHDL;
    return 0;
  }
  if (name == nullptr || defObject == nullptr) {
    *error = OM_ERR_NULL_PARAM;
    return 0;
  }
  if (omfObject_* found = omfpFindDefinition(file, kClassDDEF, name); found != nullptr) {
    *defObject = found;
    return 1;
  }
  // Only a file being written and only the three standard kinds are created on demand: looking up
  // kOmfSoundKind in a new file makes its DDEF the first time, and later lookups find that record.
  if (!file->writing || !IsStandardKind(name)) return 0;  // not found, and no error
  *error = DefineDataKind(file, name, defObject);
  return *error == OM_ERR_NONE ? 1 : 0;
}

// Unlike data kinds, effect definitions are never created by a lookup; a miss returns 0 with no
// error.
omfBool omfiEffectDefLookup(omfHdl_t file, omfUniqueNamePtr_t effectID, omfEDefObj_t* effectDef,
                            omfErr_t* error) {
  omfErr_t ignored = OM_ERR_NONE;
  if (error == nullptr) error = &ignored;
  *error = OM_ERR_NONE;
  if (effectDef != nullptr) *effectDef = nullptr;
  if (!omfpLiveFile(file)) {
    *error = OM_ERR_BAD_FHDL;
    return 0;
  }
  if (effectID == nullptr || effectDef == nullptr) {
    *error = OM_ERR_NULL_PARAM;
    return 0;
  }
  *effectDef = omfpFindDefinition(file, kClassEDEF, effectID);
  return *effectDef != nullptr ? 1 : 0;
}

// Checks run in order: null arguments, a writable file, then no effect with the same ID; name and
// description are optional and skipped when null.
omfErr_t omfiEffectDefNew(omfHdl_t file, omfUniqueNamePtr_t effectID, const char* name,
                          const char* description, omfArgIDType_t bypass, omfBool isTimeWarp,
                          omfEDefObj_t* effectDef) {
  if (effectDef == nullptr || effectID == nullptr) return OM_ERR_NULL_PARAM;
  *effectDef = nullptr;
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  if (omfpFindDefinition(file, kClassEDEF, effectID) != nullptr) return OM_ERR_DUPLICATE_DEF;
  omfObject_* definition = nullptr;
  omfErr_t error = omfpNewObject(file, kClassEDEF, &definition);
  if (error == OM_ERR_NONE)
    error = omfpSetString(definition, kEffectID, "omfi:UniqueName", effectID);
  if (error == OM_ERR_NONE && name != nullptr)
    error = omfpSetString(definition, "OMFI:EDEF:EffectName", "omfi:String", name);
  if (error == OM_ERR_NONE && description != nullptr)
    error = omfpSetString(definition, "OMFI:EDEF:EffectDescription", "omfi:String", description);
  if (error == OM_ERR_NONE)
    error = omfpSetUInt32(definition, "OMFI:EDEF:Bypass", "omfi:ArgIDType",
                          static_cast<std::uint32_t>(bypass));
  if (error == OM_ERR_NONE)
    error = omfpSetUInt8(definition, "OMFI:EDEF:IsTimeWarp", "omfi:Boolean", isTimeWarp ? 1 : 0);
  // The definition is listed under the header only after every property is set, so on an earlier
  // failure it is not listed and *effectDef stays nullptr.
  if (error == OM_ERR_NONE) error = omfpAppendObjRef(file->head, kDefinitions, definition);
  if (error != OM_ERR_NONE) return error;
  // Cached so later lookups and the duplicate check in this function find the new effect while the
  // file is being written.
  definition->uniqueName = effectID;
  *effectDef = definition;
  return OM_ERR_NONE;
}
