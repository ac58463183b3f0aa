// Recorder descriptions as property lists: libplist's own XML reader, which resolves no entity
// and fetches nothing, behind the platform's bounded reader, turned into a plain tree the caller
// owns.
#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include "platform/bundles/kvbundle.h"
#include "platform/devices/kvdevices.h"

namespace kv::devices {
namespace {

// The depth limit is taken from the bundle reader's property-list helpers, so a recorder
// description is bounded the same way as a bundle's own lists.
constexpr int kMaxDepth = kv::bundles::plists::kMaxDepth;

// Copies a C string that libplist allocated and frees it; a null pointer gives the empty string,
// so callers need no null check before taking a key.
std::string TakeText(char* text) {
  std::string out = text != nullptr ? text : "";
  std::free(text);
  return out;
}

// Copies one libplist node into *out, recursing into arrays and dictionaries; depth is 0 for the
// root and grows by one per level, so depths 0 through kMaxDepth are accepted. On failure *error
// is set and *out may be left half filled, which the caller throws away.
bool Convert(plist_t node, int depth, PlistValue* out, std::string* error) {
  if (depth > kMaxDepth) {
    *error = "nested deeper than 64 levels";
    return false;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      // A string node whose text cannot be taken breaks out of the switch and is refused like a
      // node of no known kind.
      std::optional<std::string> text = kv::bundles::plists::Text(node);
      if (!text) break;
      out->kind = PlistValue::Kind::kString;
      out->text = std::move(*text);
      return true;
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      out->kind = PlistValue::Kind::kInteger;
      out->integer = static_cast<int64_t>(value);
      return true;
    }
    case PLIST_REAL: {
      out->kind = PlistValue::Kind::kReal;
      plist_get_real_val(node, &out->real);
      return true;
    }
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      out->kind = PlistValue::Kind::kBoolean;
      out->boolean = value != 0;
      return true;
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      out->kind = PlistValue::Kind::kData;
      // A data node with no buffer leaves text empty; the buffer belongs to this code and is freed
      // either way.
      if (bytes != nullptr) out->text.assign(bytes, static_cast<std::size_t>(length));
      std::free(bytes);
      return true;
    }
    case PLIST_DATE: {
      int32_t seconds = 0;
      int32_t micro = 0;
      plist_get_date_val(node, &seconds, &micro);
      out->kind = PlistValue::Kind::kDate;
      // The date is kept in real as whole seconds plus the fraction: seconds 10 and micro 500000
      // give 10.5.
      out->real = seconds + micro / 1e6;
      return true;
    }
    case PLIST_ARRAY: {
      out->kind = PlistValue::Kind::kArray;
      const uint32_t n = plist_array_get_size(node);
      // Every slot is made before recursing, so each child is converted in place and the vector
      // never grows while a reference into it is in use.
      out->items.resize(n);
      for (uint32_t i = 0; i < n; ++i) {
        if (!Convert(plist_array_get_item(node, i), depth + 1, &out->items[i], error)) {
          return false;
        }
      }
      return true;
    }
    case PLIST_DICT: {
      out->kind = PlistValue::Kind::kDictionary;
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      // libplist signals the end of the dictionary with a null value; a key handed back at that
      // point is still freed.
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        if (value == nullptr) {
          std::free(key);
          break;
        }
        // The entry is appended before its value is converted so the value is built straight into
        // entries.back(); keys keep file order, and the key buffer is freed by TakeText.
        out->entries.push_back(PlistEntry{TakeText(key), PlistValue{}});
        if (!Convert(value, depth + 1, &out->entries.back().value, error)) {
          // The iterator is freed on both the failure and the normal exit.
          std::free(iter);
          return false;
        }
      }
      std::free(iter);
      return true;
    }
    // Bare keys, UIDs and empty nodes have no PlistValue kind and are refused with the generic
    // complaint below.
    case PLIST_KEY:
    case PLIST_UID:
    case PLIST_NONE:
      break;
  }
  *error = "a value of a kind no property list holds";
  return false;
}

}  // namespace

// A linear scan in file order, so with a duplicated key the first entry wins.
const PlistValue* PlistValue::Find(std::string_view key) const {
  if (kind != Kind::kDictionary) return nullptr;
  for (const auto& [name, value] : entries) {
    if (name == key) return &value;
  }
  return nullptr;
}

// Clears *value first so a caller sees null on any failure; a null value pointer is refused
// without touching error. Only the XML form is accepted, and a tree that fails conversion is freed
// by the unique_ptr.
int32_t ReadPropertyList(std::string_view bytes, PlistValue** value, std::string* error) {
  std::string complaint;
  if (value == nullptr) return kBadParameter;
  *value = nullptr;
  const kv::bundles::plists::Ptr root =
      kv::bundles::plists::Parse(bytes, kv::bundles::plists::Forms::kXmlOnly, &complaint);
  if (root) {
    auto out = std::make_unique<PlistValue>();
    if (Convert(root.get(), 0, out.get(), &complaint)) {
      *value = out.release();
      return kNoErr;
    }
  }
  // The complaint comes from the parser when parsing failed, or from Convert when the tree was
  // rejected.
  if (error != nullptr) *error = complaint;
  return kBadParameter;
}

// Frees the whole tree; passing null does nothing.
void ReleasePropertyList(PlistValue* value) { delete value; }

}  // namespace kv::devices
