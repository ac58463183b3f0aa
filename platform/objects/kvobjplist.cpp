// Property lists on libplist: reads through the platform's bounded reader into
// values, XML writes through an exclusively created temporary file renamed
// into place.
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "platform/bundles/kvbundle.h"
#include "platform/objects/kvobjects.h"

namespace kv::objects::plist {

namespace {

// Deeper nesting than any registry or Info dictionary needs is refused
// rather than followed into the stack.
constexpr int kMaxDepth = kv::bundles::plists::kMaxDepth;

using PlistPtr = kv::bundles::plists::Ptr;

// Fails the build if the framework's declared file-size limit and the platform reader's limit ever
// differ.
static_assert(kMaxFileBytes == kv::bundles::plists::kMaxFileBytes,
              "the object framework reads what the platform's reader takes");

// Turns a libplist node tree into a Value, recursively. Every child is read at depth + 1, so a
// node at kMaxDepth is still accepted and one below it is refused. A failed child, at any level,
// makes the whole read fail rather than give a partial value. A null node, which the callers get
// when parsing or reading failed, also gives nullopt.
std::optional<Value> FromNode(plist_t node, int depth) {
  if (node == nullptr || depth > kMaxDepth) {
    return std::nullopt;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return Value(flag != 0);
    }
    case PLIST_UINT: {
      // The library keeps every integer as 64 unsigned bits; negative values
      // come back through the two's complement.
      uint64_t number = 0;
      plist_get_uint_val(node, &number);
      // Casting back to signed undoes that: a stored 18446744073709551615 comes out as -1.
      return Value(static_cast<int64_t>(number));
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return Value(number);
    }
    case PLIST_STRING: {
      // A string that the platform's Text helper refuses makes the whole read fail, not just this
      // entry.
      std::optional<std::string> text = kv::bundles::plists::Text(node);
      if (!text) {
        return std::nullopt;
      }
      return Value(std::move(*text));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      Data data;
      // A data node without a byte pointer becomes empty Data instead of a failure.
      if (bytes != nullptr) {
        data.bytes.assign(bytes, bytes + length);
      }
      return Value(std::move(data));
    }
    case PLIST_DATE: {
      int32_t seconds = 0;
      int32_t micros = 0;
      plist_get_date_val(node, &seconds, &micros);
      // The two parts are joined into one fractional count of seconds: 10 seconds and 500000
      // microseconds give 10.5.
      return Value(Date{seconds + micros / 1e6});
    }
    case PLIST_ARRAY: {
      Array items;
      const uint32_t count = plist_array_get_size(node);
      items.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        // The item is read at depth + 1, and a failed item stops the array at once.
        std::optional<Value> item = FromNode(plist_array_get_item(node, i), depth + 1);
        if (!item) {
          return std::nullopt;
        }
        items.push_back(std::move(*item));
      }
      return Value(std::move(items));
    }
    // The loop frees each key that libplist hands out, even when the child fails. If a key appears
    // twice, insert_or_assign keeps the later value. A failed child clears ok, which ends the loop
    // at its top on the next pass, so no further entries are read.
    case PLIST_DICT: {
      Dictionary entries;
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      // Without an iterator the loop ends at once and the dictionary is refused.
      bool ok = iter != nullptr;
      for (;;) {
        char* key = nullptr;
        plist_t child = nullptr;
        if (!ok) {
          break;
        }
        plist_dict_next_item(node, iter, &key, &child);
        // A null key marks the end of the entries.
        if (key == nullptr) {
          break;
        }
        std::optional<Value> item = FromNode(child, depth + 1);
        if (item) {
          entries.insert_or_assign(std::string(key), std::move(*item));
        }
        std::free(key);
        ok = item.has_value();
      }
      // The iterator is freed on every path out of the loop, including the failure paths.
      std::free(iter);
      if (!ok) {
        return std::nullopt;
      }
      return Value(std::move(entries));
    }
    default:
      // Keys outside dictionaries, UIDs and empty nodes are no property-list
      // values.
      return std::nullopt;
  }
}

// Used for strings and keys, which libplist takes as NUL-terminated C strings; an embedded NUL
// would cut them short.
bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Builds a new node tree that the caller owns, or returns nullptr when any part cannot be written.
// Partly built containers are freed by their PlistPtr when a child fails.
plist_t ToNode(const Value& value, int depth) {
  if (depth > kMaxDepth) {
    return nullptr;
  }
  if (const auto* text = value.As<std::string>()) {
    return HasNul(*text) ? nullptr : plist_new_string(text->c_str());
  }
  if (const auto* number = value.As<int64_t>()) {
    // A negative number is written as its two's-complement bit pattern, which FromNode casts back.
    // So -1 round-trips through 18446744073709551615.
    return plist_new_uint(static_cast<uint64_t>(*number));
  }
  if (const auto* number = value.As<double>()) {
    return plist_new_real(*number);
  }
  if (const auto* flag = value.As<bool>()) {
    return plist_new_bool(*flag ? 1 : 0);
  }
  if (const auto* data = value.As<Data>()) {
    return plist_new_data(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size());
  }
  if (const auto* date = value.As<Date>()) {
    // The library keeps whole seconds in 32 bits; a date it cannot hold is refused.
    const double whole = std::floor(date->seconds);
    // Written as a negated range test so that a NaN date, whose floor compares false both ways, is
    // refused too.
    if (!(whole >= std::numeric_limits<int32_t>::min() &&
          whole <= std::numeric_limits<int32_t>::max())) {
      return nullptr;
    }
    // The fraction is taken from the floor, so the microseconds are never negative. For example,
    // -1.25 seconds gives whole = -2 and micros = 750000.
    const auto micros = static_cast<int32_t>((date->seconds - whole) * 1e6);
    return plist_new_date(static_cast<int32_t>(whole), micros);
  }
  if (const auto* items = value.As<Array>()) {
    PlistPtr array(plist_new_array());
    for (const Value& item : *items) {
      plist_t child = ToNode(item, depth + 1);
      if (child == nullptr) {
        return nullptr;
      }
      // The array takes ownership of each child as it is appended, so only the array itself needs
      // freeing on a later failure.
      plist_array_append_item(array.get(), child);
    }
    return array.release();
  }
  // Any value that is none of the kinds tested above is handled as a dictionary.
  const auto& entries = *value.As<Dictionary>();
  PlistPtr dictionary(plist_new_dict());
  for (const auto& [key, item] : entries) {
    // A key with a NUL is refused just like a child that cannot be written.
    plist_t child = HasNul(key) ? nullptr : ToNode(item, depth + 1);
    if (child == nullptr) {
      return nullptr;
    }
    plist_dict_set_item(dictionary.get(), key.c_str(), child);
  }
  return dictionary.release();
}

}  // namespace

// Gives nullptr both when the key is absent and when its value is not a string. The pointer points
// into the dictionary and lives only as long as it does.
const std::string* StringAt(const Dictionary& dictionary, std::string_view key) {
  auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : found->second.As<std::string>();
}

// Accepts XML or binary input. A parse failure gives a null root, which FromNode turns into
// nullopt.
std::optional<Value> Parse(std::string_view bytes) {
  const PlistPtr root = kv::bundles::plists::Parse(bytes, kv::bundles::plists::Forms::kXmlOrBinary);
  return FromNode(root.get(), 0);
}

// Reading is left to the platform's reader and its limits. A file it refuses gives a null root and
// so nullopt.
std::optional<Value> ReadFile(const std::string& path) {
  const PlistPtr root = kv::bundles::plists::ReadFile(path);
  return FromNode(root.get(), 0);
}

// Fails when any part of the value cannot become a node: a NUL in a string or key, a date outside
// 32-bit seconds, or too deep a nesting.
std::optional<std::string> ToXml(const Value& value) {
  PlistPtr root(ToNode(value, 0));
  if (!root) {
    return std::nullopt;
  }
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  if (xml == nullptr) {
    return std::nullopt;
  }
  // The text is copied by its reported length before the library's buffer is freed with the
  // library's own function.
  std::string text(xml, length);
  plist_to_xml_free(xml);
  return text;
}

// The temporary file sits beside the target, so the final rename replaces the target in one step
// on the same file system. Readers see either the old file or the complete new one. An empty path,
// or one with a NUL, is refused before any file is made.
bool WriteFileAtomically(const std::string& path, const Value& value) {
  if (path.empty() || HasNul(path)) {
    return false;
  }
  std::optional<std::string> text = ToXml(value);
  if (!text) {
    return false;
  }
  // mkostemp creates the name exclusively, so the write never goes through a
  // file or a link that someone else placed beside the target.
  std::string temp = path + ".XXXXXX";
  // mkostemp fills in the six X characters in place, which is why it gets the string's writable
  // buffer.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  // mkostemp creates the file readable only by its owner, so the mode is widened before the file
  // replaces the target.
  bool written = fchmod(fd, 0644) == 0;
  for (std::size_t at = 0; written && at < text->size();) {
    const ssize_t n = ::write(fd, text->data() + at, text->size() - at);
    // An interrupted write is retried without moving the offset.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A zero-byte write counts as failure, so the loop cannot spin forever without progress.
    written = n > 0;
    at += written ? static_cast<std::size_t>(n) : 0;
  }
  // The data is flushed to disk before the rename, so the new name never points at contents still
  // only in memory. fsync and close both run even after a failed write, so the descriptor is
  // always closed.
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  // On any failure the temporary file is removed and the target is left as it was.
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace kv::objects::plist

namespace kv::objects {

namespace {
// These three names make up the archive layout that ArchiveString writes and UnarchiveString
// checks.
constexpr const char* kArchivedClassKey = "$class";
constexpr const char* kArchivedStringClass = "String";
constexpr const char* kArchivedValueKey = "value";
}  // namespace

// Wraps the text in a two-entry dictionary, the class name and the value, and gives its XML as
// bytes. Text holding a NUL cannot be written, so it gives nullopt.
std::optional<std::vector<uint8_t>> ArchiveString(std::string_view text) {
  plist::Dictionary archive;
  archive.emplace(kArchivedClassKey, kArchivedStringClass);
  archive.emplace(kArchivedValueKey, std::string(text));
  const std::optional<std::string> xml = plist::ToXml(plist::Value(std::move(archive)));
  if (!xml) {
    return std::nullopt;
  }
  return std::vector<uint8_t>(xml->begin(), xml->end());
}

// Accepts XML or binary archives. The root must be a dictionary whose class entry is exactly the
// string class name and whose value entry is a string. Other keys are ignored, and anything else
// gives nullopt.
std::optional<std::string> UnarchiveString(const std::vector<uint8_t>& bytes) {
  const std::optional<plist::Value> value =
      plist::Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const plist::Dictionary* archive = value ? value->As<plist::Dictionary>() : nullptr;
  if (archive == nullptr) {
    return std::nullopt;
  }
  const std::string* cls = plist::StringAt(*archive, kArchivedClassKey);
  const std::string* text = plist::StringAt(*archive, kArchivedValueKey);
  if (cls == nullptr || *cls != kArchivedStringClass || text == nullptr) {
    return std::nullopt;
  }
  return *text;
}

}  // namespace kv::objects
