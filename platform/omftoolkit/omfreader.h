// Reading OMF files back: open a file written by the toolkit through the container library,
// walk its header, mobs, slots and components, read typed properties and copy a media value out.
// Property data is read in the file's big-endian order.
#ifndef KAVANTA_PLATFORM_OMFTOOLKIT_OMFREADER_H
#define KAVANTA_PLATFORM_OMFTOOLKIT_OMFREADER_H

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/omftoolkit/omftoolkit.h"

namespace kv::omftoolkit {

// Opens the file at path for reading in the session. When the container library refuses the
// file (OM_ERR_BADOPEN), why (when given) receives the library's own reason, "" when it gave none.
omfErr_t Open(omfSessionHdl_t session, const std::string& path, omfHdl_t* file,
              std::string* why = nullptr);
// The OMF header: TOC object 1 of the container (a file without one there does not open).
omfObject_t Head(omfHdl_t file);
// The container library's reason when it refused part of an open file while it was read (a
// value, a name or a reference list it would not read), "" when it refused nothing: what was read
// of the file is then incomplete.
std::string Refusal(omfHdl_t file);

// The object's class code ("CMOB", ...), "" for none.
std::string ClassOf(omfObject_t object);
// The names of the object's properties, in the container's order.
std::vector<std::string> PropertyNames(omfObject_t object);

// The property's type name and data (at most maxBytes).
omfErr_t Bytes(omfObject_t object, const char* property, std::string* type,
               std::vector<unsigned char>* data, std::size_t maxBytes = 1 << 20);
// Integers of 1, 2, 4 or 8 bytes (booleans, lengths, positions, ids), signed unless the type
// names an unsigned one.
omfErr_t Int(omfObject_t object, const char* property, std::int64_t* value);
omfErr_t String(omfObject_t object, const char* property, std::string* value);
omfErr_t Rational(omfObject_t object, const char* property, omfRational_t* value);
omfErr_t UID(omfObject_t object, const char* property, omfUID_t* value);
// The objects of an object reference or reference array, in order.
omfErr_t Refs(omfObject_t object, const char* property, std::vector<omfObject_t>* refs);
omfErr_t Ref(omfObject_t object, const char* property, omfObject_t* ref);

// The mob of the header's "Mobs" with that identifier.
omfErr_t FindMob(omfHdl_t file, const omfUID_t& id, omfObject_t* mob);
// The header's "Mobs" read once, each mob once however often the list names it (in the order of
// its first place), and found by identifier through a table: a reader that finds the mob of
// each of its clips takes time in proportion to the file.
class MobTable {
 public:
  omfErr_t Read(omfHdl_t file);
  const std::vector<omfObject_t>& mobs() const { return mobs_; }
  // The first mob listed with that identifier; nullptr for none.
  omfObject_t Find(const omfUID_t& id) const;

 private:
  std::vector<omfObject_t> mobs_;
  std::map<std::tuple<std::int32_t, std::uint32_t, std::uint32_t>, omfObject_t> by_id_;
};
// A text property as printed: at most maxBytes of it, *cut (when given) saying whether it was
// longer, so that a name of any length costs a reader no more than that.
omfErr_t StringCut(omfObject_t object, const char* property, std::size_t maxBytes,
                   std::string* value, bool* cut = nullptr);
// Copies the property's value data into a new file at path, in bounded chunks; bytes (when
// given) receives the count copied.
omfErr_t ExtractValue(omfObject_t object, const char* property, const std::string& path,
                      std::uint64_t* bytes = nullptr);

}  // namespace kv::omftoolkit

#endif  // KAVANTA_PLATFORM_OMFTOOLKIT_OMFREADER_H
