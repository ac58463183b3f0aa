// Reading OMF files back through the container library's public calls.
#include "platform/omftoolkit/omfreader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "platform/omftoolkit/omftoolkit_private.h"

namespace kv::omftoolkit {

namespace {

// ExtractValue copies at most this many bytes (64 KiB) per read and write.
constexpr std::size_t kChunkBytes = 1 << 16;

// The object's file and that file's session must both be live.
bool Live(omfObject_t object) {
  return object != nullptr && object->magic == kOmfpLiveMagic && omfpLiveFile(object->file);
}

// Types starting with "omfi:UInt", and omfi:Boolean, are read without sign extension.
bool Unsigned(const std::string& type) {
  return type.rfind("omfi:UInt", 0) == 0 || type == "omfi:Boolean";
}

// Lets a unique_ptr close the output file on every return path of ExtractValue.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// why is cleared first, so it keeps no stale text, and it is filled only for OM_ERR_BADOPEN from a
// live session.
omfErr_t Open(omfSessionHdl_t session, const std::string& path, omfHdl_t* file, std::string* why) {
  if (why != nullptr) why->clear();
  const omfErr_t error = omfpOpenPath(session, path, file);
  // The open's errors are the session's: the file's record is not bound to its container yet.
  if (error == OM_ERR_BADOPEN && why != nullptr && omfpLiveSession(session) &&
      session->record.error.hasError) {
    *why = session->record.error.message;
  }
  return error;
}

// nullptr for a file that is not live, which the readers below then report as OM_ERR_NULLOBJECT.
omfObject_t Head(omfHdl_t file) { return omfpLiveFile(file) ? file->head : nullptr; }

std::string Refusal(omfHdl_t file) {
  if (!omfpLiveFile(file) || !file->record.error.hasError) return "";
  return file->record.error.message;
}

// The code's four bytes, high byte first, form the text: 43 4D 4F 42 gives "CMOB".
std::string ClassOf(omfObject_t object) {
  if (!Live(object) || object->classCode == 0) return "";
  unsigned char code[4];
  omfpPutBE(code, object->classCode, 4);
  return std::string(reinterpret_cast<const char*>(code), 4);
}

// Starting from nullptr and passing the previous property walks every property of the object; a
// property without a name yields "".
std::vector<std::string> PropertyNames(omfObject_t object) {
  std::vector<std::string> names;
  if (!Live(object)) return names;
  for (CMProperty property = CMGetNextObjectProperty(object->object, nullptr); property != nullptr;
       property = CMGetNextObjectProperty(object->object, property)) {
    const char* name = CMGetGlobalName(property);
    names.emplace_back(name != nullptr ? name : "");
  }
  return names;
}

omfErr_t Bytes(omfObject_t object, const char* property, std::string* type,
               std::vector<unsigned char>* data, std::size_t maxBytes) {
  if (!Live(object)) return OM_ERR_NULLOBJECT;
  if (property == nullptr || type == nullptr || data == nullptr) return OM_ERR_NULL_PARAM;
  return omfpGetBytes(object, property, type, data, maxBytes);
}

// Reads at most 8 bytes. Signed widths under 8 are sign-extended by flipping and subtracting the
// sign bit: width 2, raw 0xFFFE, sign 0x8000 gives 0x7FFE - 0x8000 = -2. Eight bytes are taken as
// two's complement whatever the type.
omfErr_t Int(omfObject_t object, const char* property, std::int64_t* value) {
  std::string type;
  std::vector<unsigned char> data;
  if (omfErr_t error = Bytes(object, property, &type, &data, 8); error != OM_ERR_NONE) return error;
  const int width = static_cast<int>(data.size());
  if (width != 1 && width != 2 && width != 4 && width != 8) return OM_ERR_BAD_DATA;
  const std::uint64_t raw = omfpGetBE(data.data(), width);
  if (Unsigned(type) || width == 8) {
    *value = static_cast<std::int64_t>(raw);
  } else {
    const std::uint64_t sign = std::uint64_t{1} << (width * 8 - 1);
    *value = static_cast<std::int64_t>((raw ^ sign) - sign);
  }
  return OM_ERR_NONE;
}

omfErr_t String(omfObject_t object, const char* property, std::string* value) {
  std::string type;
  std::vector<unsigned char> data;
  if (omfErr_t error = Bytes(object, property, &type, &data); error != OM_ERR_NONE) return error;
  // The data must end in NUL; an embedded NUL ends the text early, because assign stops at the
  // first one.
  if (data.empty() || data.back() != '\0') return OM_ERR_BAD_DATA;
  value->assign(reinterpret_cast<const char*>(data.data()));
  return OM_ERR_NONE;
}

// Anything other than exactly 8 bytes is bad data.
omfErr_t Rational(omfObject_t object, const char* property, omfRational_t* value) {
  std::string type;
  std::vector<unsigned char> data;
  if (omfErr_t error = Bytes(object, property, &type, &data, 8); error != OM_ERR_NONE) return error;
  if (data.size() != 8) return OM_ERR_BAD_DATA;
  *value = omfpGetRational(data.data());
  return OM_ERR_NONE;
}

omfErr_t UID(omfObject_t object, const char* property, omfUID_t* value) {
  std::string type;
  std::vector<unsigned char> data;
  if (omfErr_t error = Bytes(object, property, &type, &data, kOmfUIDBytes); error != OM_ERR_NONE)
    return error;
  if (data.size() != kOmfUIDBytes) return OM_ERR_BAD_DATA;
  value->prefix = static_cast<std::int32_t>(static_cast<std::uint32_t>(omfpGetBE(data.data(), 4)));
  value->major = static_cast<std::uint32_t>(omfpGetBE(data.data() + 4, 4));
  value->minor = static_cast<std::uint32_t>(omfpGetBE(data.data() + 8, 4));
  return OM_ERR_NONE;
}

omfErr_t Refs(omfObject_t object, const char* property, std::vector<omfObject_t>* refs) {
  if (!Live(object)) return OM_ERR_NULLOBJECT;
  if (property == nullptr || refs == nullptr) return OM_ERR_NULL_PARAM;
  return omfpGetRefs(object, property, refs);
}

// Exactly one target is required; a one-element array is accepted like a single reference.
omfErr_t Ref(omfObject_t object, const char* property, omfObject_t* ref) {
  std::vector<omfObject_t> refs;
  if (omfErr_t error = Refs(object, property, &refs); error != OM_ERR_NONE) return error;
  if (refs.size() != 1) return OM_ERR_BAD_DATA;
  *ref = refs.front();
  return OM_ERR_NONE;
}

// A linear search that returns the first match; mobs whose MobID cannot be read are skipped, and
// no match gives OM_ERR_PROP_NOT_PRESENT.
omfErr_t FindMob(omfHdl_t file, const omfUID_t& id, omfObject_t* mob) {
  *mob = nullptr;
  std::vector<omfObject_t> mobs;
  if (omfErr_t error = Refs(Head(file), "OMFI:HEAD:Mobs", &mobs); error != OM_ERR_NONE)
    return error;
  for (omfObject_t candidate : mobs) {
    omfUID_t candidateID{};
    if (UID(candidate, "OMFI:MOBJ:MobID", &candidateID) == OM_ERR_NONE &&
        candidateID.prefix == id.prefix && candidateID.major == id.major &&
        candidateID.minor == id.minor) {
      *mob = candidate;
      return OM_ERR_NONE;
    }
  }
  return OM_ERR_PROP_NOT_PRESENT;
}

omfErr_t MobTable::Read(omfHdl_t file) {
  // Both tables are cleared first, so a failed read leaves the table empty rather than stale.
  mobs_.clear();
  by_id_.clear();
  std::vector<omfObject_t> listed;
  if (omfErr_t error = Refs(Head(file), "OMFI:HEAD:Mobs", &listed); error != OM_ERR_NONE) {
    return error;
  }
  std::set<omfObject_t> seen;
  for (omfObject_t mob : listed) {
    // Removing duplicates by pointer works because omfpWrap keeps one record per container object.
    if (!seen.insert(mob).second) continue;
    mobs_.push_back(mob);
    omfUID_t id{};
    if (UID(mob, "OMFI:MOBJ:MobID", &id) == OM_ERR_NONE) {
      // try_emplace keeps the first mob listed for an identifier; mobs without a readable MobID
      // stay in mobs_ but cannot be found.
      by_id_.try_emplace({id.prefix, id.major, id.minor}, mob);
    }
  }
  return OM_ERR_NONE;
}

omfObject_t MobTable::Find(const omfUID_t& id) const {
  const auto found = by_id_.find({id.prefix, id.major, id.minor});
  return found != by_id_.end() ? found->second : nullptr;
}

// Reads at most maxBytes + 1 bytes, so a long text is never read whole. With maxBytes 4, "abcde\0"
// reads "abcde", finds no NUL and returns "abcd" cut; "abcd\0" returns "abcd" uncut; "abcde" with
// no NUL is bad data.
omfErr_t StringCut(omfObject_t object, const char* property, std::size_t maxBytes,
                   std::string* value, bool* cut) {
  if (cut != nullptr) *cut = false;
  if (!Live(object)) return OM_ERR_NULLOBJECT;
  if (property == nullptr || value == nullptr) return OM_ERR_NULL_PARAM;
  CMProperty cmProperty = omfpProperty(object->file, property);
  CMValue cmValue =
      cmProperty != nullptr ? CMGetNextValue(object->object, cmProperty, nullptr) : nullptr;
  if (cmValue == nullptr) return OM_ERR_PROP_NOT_PRESENT;
  const CMSize size = CMGetValueSize(cmValue);
  // The terminating NUL is no part of the text: a text of maxBytes is not cut.
  const auto want = static_cast<CMSize32>(std::min<CMSize>(size, maxBytes + 1));
  std::string bytes(want, '\0');
  const CMSize32 got = want > 0 ? CMReadValueData(cmValue, bytes.data(), 0, want) : 0;
  CMReleaseValue(cmValue);
  if (got != want || size == 0) return OM_ERR_BAD_DATA;
  const std::size_t end = bytes.find('\0');
  if (end == std::string::npos && size == want) return OM_ERR_BAD_DATA;  // no terminator
  bytes.resize(std::min({end, bytes.size(), maxBytes}));
  if (cut != nullptr) *cut = end == std::string::npos;
  *value = std::move(bytes);
  return OM_ERR_NONE;
}

// Creates or truncates the file at path; on failure it keeps what was copied so far, and *bytes
// still receives that count.
omfErr_t ExtractValue(omfObject_t object, const char* property, const std::string& path,
                      std::uint64_t* bytes) {
  if (bytes != nullptr) *bytes = 0;
  if (!Live(object)) return OM_ERR_NULLOBJECT;
  if (property == nullptr) return OM_ERR_NULL_PARAM;
  CMProperty cmProperty = omfpProperty(object->file, property);
  CMValue value =
      cmProperty != nullptr ? CMGetNextValue(object->object, cmProperty, nullptr) : nullptr;
  if (value == nullptr) return OM_ERR_PROP_NOT_PRESENT;
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
  if (out == nullptr) {
    CMReleaseValue(value);
    return OM_ERR_BADOPEN;
  }
  const CMSize size = CMGetValueSize(value);
  std::vector<unsigned char> chunk(kChunkBytes);
  omfErr_t error = OM_ERR_NONE;
  CMSize done = 0;
  while (done < size) {
    const auto want = static_cast<CMSize32>(std::min<CMSize>(kChunkBytes, size - done));
    const CMSize32 got = CMReadValueData(value, chunk.data(), done, want);
    // A short read from the container is bad data; a short write to the file is reported as
    // OM_ERR_BADCLOSE.
    if (got != want) {
      error = OM_ERR_BAD_DATA;
      break;
    }
    if (std::fwrite(chunk.data(), 1, got, out.get()) != got) {
      error = OM_ERR_BADCLOSE;
      break;
    }
    done += got;
  }
  CMReleaseValue(value);
  // A failed flush is reported only when no earlier error was found.
  if (std::fflush(out.get()) != 0 && error == OM_ERR_NONE) error = OM_ERR_BADCLOSE;
  if (bytes != nullptr) *bytes = done;
  return error;
}

}  // namespace kv::omftoolkit
