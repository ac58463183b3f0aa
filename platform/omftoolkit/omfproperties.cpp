// Objects and their properties: every OMF object is a container object with a class code, and
// every property one value whose data is written big-endian.
#include <cstring>
#include <ctime>

#include "platform/omftoolkit/omftoolkit_private.h"

namespace {

// Name of the property that holds each object's four-byte class code; omfpAdoptObject writes it
// and omfpWrap reads it back when no code is passed.
constexpr const char* kObjClassProperty = "OMFI:OOBJ:ObjClass";
constexpr const char* kClassIDType = "omfi:ClassID";
constexpr const char* kObjRefType = "omfi:ObjRef";
constexpr const char* kObjRefArrayType = "omfi:ObjRefArray";
// Size of one container reference key: a single omfi:ObjRef value holds exactly this many bytes,
// and an array holds a count followed by keys of this size.
constexpr std::size_t kRefBytes = sizeof(CMReference::data);
// Reference arrays begin with a 16-bit big-endian count, so a count can never pass 65535, whatever
// kOmfpMaxRefArray allows.
constexpr std::size_t kCountBytes = 2;

// Only the first value of a property is ever read or reused; nullptr when the object has none.
CMValue FirstValue(CMObject object, CMProperty property) {
  return CMGetNextValue(object, property, nullptr);
}

// The value of the property with exactly this type, made when absent; values of other types are
// deleted first, so the property ends with this one value.
CMValue UseOnly(omfObject_* object, CMProperty property, CMType type, bool* made) {
  *made = false;
  // At most 64 values of another type are deleted; after that the loop ends and a new value is
  // made whatever remains.
  for (int guard = 0; guard < 64; ++guard) {
    CMValue value = FirstValue(object->object, property);
    if (value == nullptr) break;
    CMType valueType = nullptr;
    CMGetValueInfo(value, nullptr, nullptr, nullptr, &valueType, nullptr);
    // A matching value is returned with *made still false, so the caller must overwrite or trim
    // the data it already holds.
    if (valueType == type) return value;
    CMDeleteValue(value);
  }
  // *made is true only when the container actually made a value, so a failed CMNewValue reports
  // nullptr and false.
  CMValue value = CMNewValue(object->object, property, type);
  *made = value != nullptr;
  return value;
}

}  // namespace

// A handle counts as live only when it is non-null and its magic equals kOmfpLiveMagic.
bool omfpLiveSession(const omfSession_* session) {
  return session != nullptr && session->magic == kOmfpLiveMagic;
}

// A file is live only while its session is live as well.
bool omfpLiveFile(const omfFile_* file) {
  return file != nullptr && file->magic == kOmfpLiveMagic && omfpLiveSession(file->session);
}

// Used to refuse references to objects of another file, or to records that are not live.
bool omfpOwned(const omfFile_* file, const omfObject_* object) {
  return object != nullptr && object->magic == kOmfpLiveMagic && object->file == file;
}

// The first error found sticks: once containerError is set, every later check returns it. A
// refused write wins over an error in the record, and any recorded error becomes OM_ERR_CONTAINER.
omfErr_t omfpCheckContainer(omfFile_* file) {
  if (file->containerError != OM_ERR_NONE) return file->containerError;
  if (file->writeRefused != OM_ERR_NONE) {
    file->containerError = file->writeRefused;
  } else if (file->record.error.hasError) {
    file->containerError = OM_ERR_CONTAINER;
  }
  return file->containerError;
}

// The checks run in order: handle, then open mode, then container state; the first failure is
// returned.
omfErr_t omfpWritable(omfFile_* file) {
  if (!omfpLiveFile(file)) return OM_ERR_BAD_FHDL;
  if (!file->writing) return OM_ERR_WRONG_OPENMODE;
  return omfpCheckContainer(file);
}

// Registered names are cached per file; a failed registration is not cached, so the next call
// tries again.
CMProperty omfpProperty(omfFile_* file, const char* name) {
  auto found = file->properties.find(name);
  if (found != file->properties.end()) return found->second;
  CMProperty property = CMRegisterProperty(file->container, name);
  if (property != nullptr) file->properties.emplace(name, property);
  return property;
}

// Same caching as omfpProperty, for type names.
CMType omfpType(omfFile_* file, const char* name) {
  auto found = file->types.find(name);
  if (found != file->types.end()) return found->second;
  CMType type = CMRegisterType(file->container, name);
  if (type != nullptr) file->types.emplace(name, type);
  return type;
}

// Writes the low byte last, so 0x0102 at width 2 gives 01 02; bits above width*8 are dropped.
void omfpPutBE(unsigned char* out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

// Inverse of omfpPutBE for widths up to 8: bytes 01 02 give 0x0102.
std::uint64_t omfpGetBE(const unsigned char* in, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | in[i];
  return value;
}

// Numerator then denominator, four bytes each in two's complement: -1/2 gives FF FF FF FF 00 00 00
// 02.
void omfpPutRational(unsigned char* out, omfRational_t value) {
  omfpPutBE(out, static_cast<std::uint32_t>(value.numerator), 4);
  omfpPutBE(out + 4, static_cast<std::uint32_t>(value.denominator), 4);
}

// Going through uint32 first keeps the sign: FF FF FF FF reads back as -1.
omfRational_t omfpGetRational(const unsigned char* in) {
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(omfpGetBE(in, 4))),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(omfpGetBE(in + 4, 4)))};
}

// Each container object gets one record per file, so records can be compared by pointer. The
// file's objects list owns the records, and a repeat call returns the existing record and ignores
// classCode.
omfObject_* omfpWrap(omfFile_* file, CMObject object, std::uint32_t classCode) {
  if (object == nullptr) return nullptr;
  auto found = file->byContainerObject.find(object);
  if (found != file->byContainerObject.end()) {
    CMReleaseObject(object);  // the record holds a use already
    return found->second;
  }
  auto record = std::make_unique<omfObject_>();
  record->file = file;
  record->object = object;
  record->classCode = classCode;
  // A code of 0 means "read it from the file"; when the class property is missing or is not four
  // bytes long, the code stays 0.
  if (classCode == 0) {
    std::string type;
    std::vector<unsigned char> bytes;
    if (omfpGetBytes(record.get(), kObjClassProperty, &type, &bytes, 4) == OM_ERR_NONE &&
        bytes.size() == 4) {
      record->classCode = static_cast<std::uint32_t>(omfpGetBE(bytes.data(), 4));
    }
  }
  omfObject_* raw = record.get();
  file->objects.push_back(std::move(record));
  file->byContainerObject.emplace(object, raw);
  return raw;
}

// The write mode is checked before any container call. When CMNewObject fails, the container's
// error is reported if it recorded one, and OM_ERR_NOMEMORY otherwise.
omfErr_t omfpNewObject(omfFile_* file, std::uint32_t classCode, omfObject_** out) {
  *out = nullptr;
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  CMObject object = CMNewObject(file->container);
  if (object == nullptr) {
    const omfErr_t error = omfpCheckContainer(file);
    return error != OM_ERR_NONE ? error : OM_ERR_NOMEMORY;
  }
  return omfpAdoptObject(file, object, classCode, out);
}

// Writes classCode as four big-endian bytes of type omfi:ClassID; *out is set only when that write
// succeeds.
omfErr_t omfpAdoptObject(omfFile_* file, CMObject object, std::uint32_t classCode,
                         omfObject_** out) {
  *out = nullptr;
  omfObject_* record = omfpWrap(file, object, classCode);
  unsigned char code[4];
  omfpPutBE(code, classCode, 4);
  if (omfErr_t error = omfpSetBytes(record, kObjClassProperty, kClassIDType, code, 4);
      error != OM_ERR_NONE) {
    return error;
  }
  *out = record;
  return OM_ERR_NONE;
}

// Leaves the property with a single value of the given type holding exactly these bytes. Existing
// data is overwritten from offset 0, and any tail is trimmed: old 10 bytes and new 4 deletes 6
// bytes at offset 4, then writes 4 at 0.
omfErr_t omfpSetBytes(omfObject_* object, const char* property, const char* type, const void* bytes,
                      std::size_t size) {
  omfFile_* file = object->file;
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  // The size is later cast to CMSize32, so larger data is refused here.
  if (size > 0xFFFFFFFFu) return OM_ERR_BAD_LENGTH;
  CMProperty cmProperty = omfpProperty(file, property);
  CMType cmType = omfpType(file, type);
  if (cmProperty == nullptr || cmType == nullptr) {
    const omfErr_t error = omfpCheckContainer(file);
    return error != OM_ERR_NONE ? error : OM_ERR_NOMEMORY;
  }
  bool made = false;
  CMValue value = UseOnly(object, cmProperty, cmType, &made);
  if (value == nullptr) {
    const omfErr_t error = omfpCheckContainer(file);
    return error != OM_ERR_NONE ? error : OM_ERR_NOMEMORY;
  }
  // A freshly made value has no data, so nothing needs trimming.
  const CMSize old = made ? 0 : CMGetValueSize(value);
  if (old > size) CMDeleteValueData(value, size, old - size);
  // With size 0 the value stays, emptied by the trim above.
  if (size > 0) CMWriteValueData(value, bytes, 0, static_cast<CMSize32>(size));
  CMReleaseValue(value);
  // Reports any error the container recorded during the writes.
  return omfpCheckContainer(file);
}

omfErr_t omfpSetUInt8(omfObject_* object, const char* property, const char* type,
                      std::uint8_t value) {
  return omfpSetBytes(object, property, type, &value, 1);
}

omfErr_t omfpSetUInt16(omfObject_* object, const char* property, const char* type,
                       std::uint16_t value) {
  unsigned char bytes[2];
  omfpPutBE(bytes, value, 2);
  return omfpSetBytes(object, property, type, bytes, 2);
}

omfErr_t omfpSetUInt32(omfObject_* object, const char* property, const char* type,
                       std::uint32_t value) {
  unsigned char bytes[4];
  omfpPutBE(bytes, value, 4);
  return omfpSetBytes(object, property, type, bytes, 4);
}

// An empty text is stored as one byte, its NUL.
omfErr_t omfpSetString(omfObject_* object, const char* property, const char* type,
                       const std::string& text) {
  // Stored with its terminating NUL, as readers of the format expect.
  return omfpSetBytes(object, property, type, text.c_str(), text.size() + 1);
}

omfErr_t omfpSetRational(omfObject_* object, const char* property, omfRational_t value) {
  unsigned char bytes[8];
  omfpPutRational(bytes, value);
  return omfpSetBytes(object, property, "omfi:Rational", bytes, 8);
}

// Prefix, major and minor are written in that order, four big-endian bytes each.
omfErr_t omfpSetUID(omfObject_* object, const char* property, const omfUID_t& value) {
  unsigned char bytes[kOmfUIDBytes];
  omfpPutBE(bytes, static_cast<std::uint32_t>(value.prefix), 4);
  omfpPutBE(bytes + 4, value.major, 4);
  omfpPutBE(bytes + 8, value.minor, 4);
  return omfpSetBytes(object, property, "omfi:UID", bytes, sizeof bytes);
}

omfErr_t omfpSetTimeStamp(omfObject_* object, const char* property) {
  unsigned char bytes[5];
  const std::time_t now = std::time(nullptr);
  // A negative time is written as 0, and seconds beyond 32 bits lose their high bits.
  omfpPutBE(bytes, static_cast<std::uint32_t>(now < 0 ? 0 : now), 4);
  bytes[4] = 1;  // the seconds count from 1970 in universal time
  return omfpSetBytes(object, property, "omfi:TimeStamp", bytes, sizeof bytes);
}

// Five 16-bit fields in order: major, minor, tertiary, patch level, type.
omfErr_t omfpSetProductVersion(omfObject_* object, const char* property,
                               const omfProductVersion_t& version) {
  unsigned char bytes[10];
  omfpPutBE(bytes, version.major, 2);
  omfpPutBE(bytes + 2, version.minor, 2);
  omfpPutBE(bytes + 4, version.tertiary, 2);
  omfpPutBE(bytes + 6, version.patchLevel, 2);
  omfpPutBE(bytes + 8, static_cast<std::uint16_t>(version.type), 2);
  return omfpSetBytes(object, property, "omfi:ProductVersion", bytes, sizeof bytes);
}

// Picks the 32-bit type whenever the value fits: -1 becomes FF FF FF FF as Length32, while
// 5000000000 exceeds INT32_MAX and becomes 8 bytes of Length64. Int reads both widths back signed.
omfErr_t omfpSetLength(omfObject_* object, const char* property, omfLength_t value, bool position) {
  if (value >= INT32_MIN && value <= INT32_MAX) {
    unsigned char bytes[4];
    omfpPutBE(bytes, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)), 4);
    return omfpSetBytes(object, property, position ? "omfi:Position32" : "omfi:Length32", bytes, 4);
  }
  unsigned char bytes[8];
  omfpPutBE(bytes, static_cast<std::uint64_t>(value), 8);
  return omfpSetBytes(object, property, position ? "omfi:Position64" : "omfi:Length64", bytes, 8);
}

// Stores one omfi:ObjRef value whose data is the container's key for target. If CMNewReference
// fails, nothing is written, and the result depends only on what the container recorded.
omfErr_t omfpSetObjRef(omfObject_* object, const char* property, omfObject_* target) {
  omfFile_* file = object->file;
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  if (!omfpOwned(file, target)) return OM_ERR_NULLOBJECT;
  CMProperty cmProperty = omfpProperty(file, property);
  CMType cmType = omfpType(file, kObjRefType);
  if (cmProperty == nullptr || cmType == nullptr) return OM_ERR_CONTAINER;
  bool made = false;
  CMValue value = UseOnly(object, cmProperty, cmType, &made);
  if (value == nullptr) return OM_ERR_CONTAINER;
  CMReference key{};
  if (CMNewReference(value, target->object, &key) != nullptr) {
    CMWriteValueData(value, key.data, 0, kRefBytes);
  }
  CMReleaseValue(value);
  const omfErr_t error = omfpCheckContainer(file);
  return error;
}

// The array's data is a count followed by count keys. The count is read, the new key is written
// just past the last one, then the count is rewritten: with count 2, the key goes at kCountBytes +
// 2 * kRefBytes and the count becomes 3.
omfErr_t omfpAppendObjRef(omfObject_* object, const char* property, omfObject_* target) {
  omfFile_* file = object->file;
  if (omfErr_t error = omfpWritable(file); error != OM_ERR_NONE) return error;
  if (!omfpOwned(file, target)) return OM_ERR_NULLOBJECT;
  CMProperty cmProperty = omfpProperty(file, property);
  CMType cmType = omfpType(file, kObjRefArrayType);
  if (cmProperty == nullptr || cmType == nullptr) return OM_ERR_CONTAINER;
  bool made = false;
  CMValue value = UseOnly(object, cmProperty, cmType, &made);
  if (value == nullptr) return OM_ERR_CONTAINER;
  unsigned char countBytes[kCountBytes] = {0, 0};
  if (made) CMWriteValueData(value, countBytes, 0, kCountBytes);  // data grows from its end
  // A value too short to hold a count is refused rather than extended.
  if (!made && CMReadValueData(value, countBytes, 0, kCountBytes) != kCountBytes) {
    CMReleaseValue(value);
    return OM_ERR_BAD_DATA;
  }
  const std::size_t count = static_cast<std::size_t>(omfpGetBE(countBytes, 2));
  // The array stops growing at kOmfpMaxRefArray entries.
  if (count >= kOmfpMaxRefArray) {
    CMReleaseValue(value);
    return OM_ERR_MAXARRAY;
  }
  CMReference key{};
  if (CMNewReference(value, target->object, &key) != nullptr) {
    CMWriteValueData(value, key.data, kCountBytes + count * kRefBytes, kRefBytes);
    omfpPutBE(countBytes, count + 1, 2);
    CMWriteValueData(value, countBytes, 0, kCountBytes);
  }
  CMReleaseValue(value);
  return omfpCheckContainer(file);
}

// Registers an unknown property name even when reading, through omfpProperty. *type is "" when the
// value's type has no name.
omfErr_t omfpGetBytes(omfObject_* object, const char* property, std::string* type,
                      std::vector<unsigned char>* bytes, std::size_t maxBytes) {
  omfFile_* file = object->file;
  bytes->clear();
  auto known = file->properties.find(property);
  CMProperty cmProperty = nullptr;
  if (known != file->properties.end()) {
    cmProperty = known->second;
  } else {
    cmProperty = omfpProperty(file, property);
  }
  if (cmProperty == nullptr) return OM_ERR_PROP_NOT_PRESENT;
  CMValue value = FirstValue(object->object, cmProperty);
  if (value == nullptr) return OM_ERR_PROP_NOT_PRESENT;
  CMType cmType = nullptr;
  CMGetValueInfo(value, nullptr, nullptr, nullptr, &cmType, nullptr);
  const char* typeName = cmType != nullptr ? CMGetGlobalName(cmType) : nullptr;
  *type = typeName != nullptr ? typeName : "";
  const CMSize size = CMGetValueSize(value);
  // Data over maxBytes is refused before any of it is read, and bytes stays empty.
  if (size > maxBytes) {
    CMReleaseValue(value);
    return OM_ERR_BAD_DATA;
  }
  bytes->resize(static_cast<std::size_t>(size));
  const CMSize32 read =
      size > 0 ? CMReadValueData(value, bytes->data(), 0, static_cast<CMSize32>(size)) : 0;
  CMReleaseValue(value);
  // A short read counts as bad data and leaves bytes empty.
  if (read != size) {
    bytes->clear();
    return OM_ERR_BAD_DATA;
  }
  return OM_ERR_NONE;
}

// Accepts either one reference or a counted array, and checks that the value's size matches
// exactly before resolving any key. Targets are wrapped with class code 0, so each class is read
// from the file. Any failure clears refs, so a caller gets all targets or none.
omfErr_t omfpGetRefs(omfObject_* object, const char* property, std::vector<omfObject_*>* refs) {
  omfFile_* file = object->file;
  refs->clear();
  CMProperty cmProperty = omfpProperty(file, property);
  if (cmProperty == nullptr) return OM_ERR_PROP_NOT_PRESENT;
  CMValue value = FirstValue(object->object, cmProperty);
  if (value == nullptr) return OM_ERR_PROP_NOT_PRESENT;
  CMType cmType = nullptr;
  CMGetValueInfo(value, nullptr, nullptr, nullptr, &cmType, nullptr);
  const char* typeName = cmType != nullptr ? CMGetGlobalName(cmType) : nullptr;
  const bool single = typeName != nullptr && std::strcmp(typeName, kObjRefType) == 0;
  const bool array = typeName != nullptr && std::strcmp(typeName, kObjRefArrayType) == 0;
  const CMSize size = CMGetValueSize(value);
  omfErr_t error = OM_ERR_NONE;
  std::size_t count = 0;
  CMSize first = 0;
  if (single) {
    count = 1;
    if (size != kRefBytes) error = OM_ERR_BAD_DATA;
  } else if (array) {
    unsigned char countBytes[kCountBytes];
    if (size < kCountBytes || CMReadValueData(value, countBytes, 0, kCountBytes) != kCountBytes) {
      error = OM_ERR_BAD_DATA;
    } else {
      count = static_cast<std::size_t>(omfpGetBE(countBytes, 2));
      first = kCountBytes;
      if (size != kCountBytes + count * kRefBytes) error = OM_ERR_BAD_DATA;
    }
  } else {
    error = OM_ERR_PROP_NOT_PRESENT;
  }
  for (std::size_t i = 0; error == OM_ERR_NONE && i < count; ++i) {
    CMReference key{};
    if (CMReadValueData(value, key.data, first + i * kRefBytes, kRefBytes) != kRefBytes) {
      error = OM_ERR_BAD_DATA;
      break;
    }
    CMObject target = CMGetReferencedObject(value, &key);
    if (target == nullptr) {
      error = OM_ERR_BAD_DATA;
      break;
    }
    // Wrapping releases the extra use if the target already has a record, so repeated reads add no
    // records.
    refs->push_back(omfpWrap(file, target, 0));
  }
  CMReleaseValue(value);
  if (error != OM_ERR_NONE) refs->clear();
  return error;
}
