// User defaults: one property-list file per domain under <root>/defaults.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/bundles/kvbundle.h"
#include "platform/bundles/kvbundle_private.h"

namespace fs = std::filesystem;

namespace kv::bundles::defaults {

namespace {

namespace internal = kv::bundles::internal;

// The value of `key` in one domain file; the whole dictionary is returned with
// it so the node stays alive while the caller reads it.
struct Lookup {
  // Owns the whole domain dictionary, so the borrowed node in `value` stays valid for as long as
  // this Lookup lives.
  internal::PlistPtr root;
  // Borrowed from `root`; null when the domain is refused, the key holds a NUL, the file yields no
  // dictionary or the key is absent.
  plist_t value = nullptr;
};

// A key with a NUL is refused because c_str() would cut it short and find a different key; an
// empty key is still looked up.
Lookup Find(std::string_view domain, std::string_view key) {
  Lookup found;
  const std::string path = DomainPath(domain);
  if (path.empty() || internal::HasNul(key)) {
    return found;
  }
  found.root = internal::ReadPlistDict(path);
  if (found.root) {
    found.value = plist_dict_get_item(found.root.get(), std::string(key).c_str());
  }
  return found;
}

// Non-string items, and strings holding a NUL, are skipped rather than failing the whole array:
// ["a", 3, "b"] gives {"a", "b"}.
std::optional<std::vector<std::string>> StringsOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_ARRAY) {
    return std::nullopt;
  }
  std::vector<std::string> strings;
  const uint32_t count = plist_array_get_size(node);
  for (uint32_t i = 0; i < count; ++i) {
    if (std::optional<std::string> text =
            kv::bundles::plists::Text(plist_array_get_item(node, i))) {
      strings.push_back(std::move(*text));
    }
  }
  return strings;
}

// A node as a Value; none for kinds a Value cannot hold and for nodes nested
// deeper than every reader of property lists follows (`depth` is the node's
// own, 0 at the top).
std::optional<Value> ValueOf(plist_t node, int depth);

// Items that ValueOf refuses are dropped silently, so the result can be shorter than the stored
// array; children are checked at depth + 1.
std::optional<Array> ArrayOf(plist_t node, int depth = 0) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_ARRAY) {
    return std::nullopt;
  }
  Array items;
  const uint32_t count = plist_array_get_size(node);
  for (uint32_t i = 0; i < count; ++i) {
    if (std::optional<Value> item = ValueOf(plist_array_get_item(node, i), depth + 1)) {
      items.push_back(std::move(*item));
    }
  }
  return items;
}

// Entries whose values ValueOf refuses are left out; insert_or_assign means a later entry with the
// same name replaces an earlier one.
std::optional<Dictionary> DictionaryOf(plist_t node, int depth = 0) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_DICT) {
    return std::nullopt;
  }
  Dictionary entries;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(node, &it);
  for (;;) {
    char* name = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, it, &name, &item);
    // The iterator reports its end by leaving the name null.
    if (name == nullptr) {
      break;
    }
    if (std::optional<Value> value = ValueOf(item, depth + 1)) {
      entries.insert_or_assign(std::string(name), std::move(*value));
    }
    // Each name handed out by the iterator is freed here, and the iterator itself is freed after
    // the loop.
    std::free(name);
  }
  std::free(it);
  return entries;
}

// Only integers that fit in 32 bits are returned: 2147483648 gives none, while a stored -1 (all 64
// bits set) casts back to -1 and is kept.
std::optional<int32_t> IntegerOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_UINT) {
    return std::nullopt;
  }
  // The library keeps every integer in 64 bits; negative ones as their two's complement.
  uint64_t bits = 0;
  plist_get_uint_val(node, &bits);
  const auto value = static_cast<int64_t>(bits);
  if (value < INT32_MIN || value > INT32_MAX) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

std::optional<Value> ValueOf(plist_t node, int depth) {
  // A node deeper than kMaxDepth yields none, so its container simply omits it instead of failing.
  if (node == nullptr || depth > kv::bundles::plists::kMaxDepth) {
    return std::nullopt;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_STRING:
      if (std::optional<std::string> text = kv::bundles::plists::Text(node)) {
        return Value(std::move(*text));
      }
      return std::nullopt;
    case PLIST_UINT:
      if (std::optional<int32_t> number = IntegerOf(node)) {
        return Value(*number);
      }
      return std::nullopt;
    case PLIST_BOOLEAN: {
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return Value(flag != 0);
    }
// GCC 12 at -O2 and above takes the moved-from alternatives of the recursive variant inside the
// temporary Values below for uninitialized (a known false positive of that compiler).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    case PLIST_ARRAY:
      // The node type already matched PLIST_ARRAY, so ArrayOf returns a value here and the
      // dereference is not reached with none; the same holds for the dictionary case.
      return Value(std::move(*ArrayOf(node, depth)));
    case PLIST_DICT:
      return Value(std::move(*DictionaryOf(node, depth)));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    // Reals, dates, data and any other kind have no Value form and are left out by the caller.
    default:
      return std::nullopt;
  }
}

// A new node for `value`; none when a text or key inside holds a NUL byte.
internal::PlistPtr NodeOf(const Value& value) {
  // Stays null for a string holding a NUL or a container with any such child, which makes the
  // whole write fail.
  internal::PlistPtr node;
  if (const auto* text = std::get_if<std::string>(&value.data)) {
    if (!internal::HasNul(*text)) {
      node.reset(plist_new_string(text->c_str()));
    }
  } else if (const auto* number = std::get_if<int32_t>(&value.data)) {
    // Stored as the 64-bit two's complement that IntegerOf reverses: -5 becomes 0xFFFFFFFFFFFFFFFB
    // and reads back as -5.
    node.reset(plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(*number))));
  } else if (const auto* flag = std::get_if<bool>(&value.data)) {
    node.reset(plist_new_bool(*flag ? 1 : 0));
  } else if (const auto* items = std::get_if<Array>(&value.data)) {
    node.reset(plist_new_array());
    for (const Value& item : *items) {
      internal::PlistPtr child = NodeOf(item);
      if (!child) {
        // One refused child abandons the whole container, and null goes up to the caller.
        return nullptr;
      }
      // release() hands the child to the array, so `child` no longer frees it.
      plist_array_append_item(node.get(), child.release());
    }
  } else if (const auto* entries = std::get_if<Dictionary>(&value.data)) {
    node.reset(plist_new_dict());
    for (const auto& [name, item] : *entries) {
      internal::PlistPtr child = NodeOf(item);
      if (!child || internal::HasNul(name)) {
        return nullptr;
      }
      plist_dict_set_item(node.get(), name.c_str(), child.release());
    }
  }
  return node;
}

// Loads the domain's dictionary for a change (a new one when the file is
// missing or unreadable), applies `change` and writes the file back.
template <typename Change>
bool Update(std::string_view domain, std::string_view key, Change change) {
  // Unlike Find, an empty key is refused here, so no file ever gains an entry with an empty name.
  const std::string path = DomainPath(domain);
  if (path.empty() || key.empty() || internal::HasNul(key)) {
    return false;
  }
  std::error_code ec;
  // Makes <root>/defaults on the first write; an error leaves no file written.
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) {
    return false;
  }
  internal::PlistPtr root = internal::ReadPlistDict(path);
  // A file that exists but cannot be read as a dictionary is replaced by a fresh dictionary, so
  // its earlier contents are not carried over.
  if (!root) {
    root.reset(plist_new_dict());
  }
  change(root.get(), std::string(key));
  // The change reaches the disk only through WritePlistXml's temporary-and-rename path.
  return internal::WritePlistXml(path, root.get());
}

bool WriteValue(std::string_view domain, std::string_view key, const Value& value) {
  // The node is built before the file is touched, so a refused value leaves the domain file as it
  // was.
  internal::PlistPtr node = NodeOf(value);
  return node && Update(domain, key, [&](plist_t root, const std::string& name) {
           // Setting an existing key replaces its old value; the node passes to the dictionary
           // only when Update gets as far as the change.
           plist_dict_set_item(root, name.c_str(), node.release());
         });
}

}  // namespace

namespace {

// A function-local static; an empty string means no root was set and Root falls back to the
// environment.
std::string& RootOverride() {
  static std::string root;
  return root;
}

}  // namespace

void SetRoot(std::string root) { RootOverride() = std::move(root); }

// Resolves the root in order: SetRoot, then KV_ROOT, then $HOME/.kavanta (HOME=/home/u gives
// /home/u/.kavanta), then ".kavanta" relative to the working directory.
std::string Root() {
  if (!RootOverride().empty()) {
    return RootOverride();
  }
  const char* root = std::getenv("KV_ROOT");
  if (root != nullptr && root[0] != '\0') {
    return root;
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    return std::string(home) + "/.kavanta";
  }
  return ".kavanta";
}

// Root "/r" and domain "app" give "/r/defaults/app.plist"; refusing '/', "." and ".." keeps every
// domain file directly inside the defaults folder.
std::string DomainPath(std::string_view domain) {
  if (domain.empty() || domain == "." || domain == ".." ||
      domain.find('/') != std::string_view::npos || internal::HasNul(domain)) {
    return "";
  }
  return Root() + "/defaults/" + std::string(domain) + ".plist";
}

std::optional<std::string> ReadString(std::string_view domain, std::string_view key) {
  const Lookup found = Find(domain, key);
  return kv::bundles::plists::Text(found.value);
}

std::optional<std::vector<std::string>> ReadStringArray(std::string_view domain,
                                                        std::string_view key) {
  const Lookup found = Find(domain, key);
  return StringsOf(found.value);
}

std::optional<int32_t> ReadInteger(std::string_view domain, std::string_view key) {
  // The temporary Lookup lives until the end of the full expression, so its dictionary outlives
  // the IntegerOf call.
  return IntegerOf(Find(domain, key).value);
}

std::optional<Array> ReadArray(std::string_view domain, std::string_view key) {
  const Lookup found = Find(domain, key);
  return ArrayOf(found.value);
}

std::optional<Dictionary> ReadDictionary(std::string_view domain, std::string_view key) {
  const Lookup found = Find(domain, key);
  return DictionaryOf(found.value);
}

std::optional<Dictionary> ReadDomain(std::string_view domain) {
  const std::string path = DomainPath(domain);
  if (path.empty()) {
    return std::nullopt;
  }
  // A missing or unreadable file gives a null root, which DictionaryOf turns into none.
  const internal::PlistPtr root = internal::ReadPlistDict(path);
  return DictionaryOf(root.get());
}

bool WriteArray(std::string_view domain, std::string_view key, const Array& values) {
  return WriteValue(domain, key, Value(values));
}

bool WriteDictionary(std::string_view domain, std::string_view key, const Dictionary& values) {
  return WriteValue(domain, key, Value(values));
}

std::optional<bool> ReadBoolean(std::string_view domain, std::string_view key) {
  const Lookup found = Find(domain, key);
  // Only a true boolean node counts; an integer 1 or the string "YES" gives none.
  if (found.value == nullptr || plist_get_node_type(found.value) != PLIST_BOOLEAN) {
    return std::nullopt;
  }
  uint8_t value = 0;
  plist_get_bool_val(found.value, &value);
  return value != 0;
}

bool WriteInteger(std::string_view domain, std::string_view key, int32_t value) {
  return Update(domain, key, [&](plist_t root, const std::string& name) {
    plist_dict_set_item(root, name.c_str(),
                        plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(value))));
  });
}

bool WriteBoolean(std::string_view domain, std::string_view key, bool value) {
  return Update(domain, key, [&](plist_t root, const std::string& name) {
    plist_dict_set_item(root, name.c_str(), plist_new_bool(value ? 1 : 0));
  });
}

std::optional<std::string> StandardString(std::string_view domain, std::string_view key) {
  // The global domain is consulted only when the own domain has no string under the key, including
  // when it holds another kind there.
  if (std::optional<std::string> own = ReadString(domain, key)) {
    return own;
  }
  return ReadString(kGlobalDomain, key);
}

std::optional<std::vector<std::string>> StandardStringArray(std::string_view domain,
                                                            std::string_view key) {
  if (std::optional<std::vector<std::string>> own = ReadStringArray(domain, key)) {
    return own;
  }
  return ReadStringArray(kGlobalDomain, key);
}

bool WriteString(std::string_view domain, std::string_view key, std::string_view value) {
  // Checked before Update so a refused value does not create the folder or rewrite the file.
  if (internal::HasNul(value)) {
    return false;
  }
  return Update(domain, key, [&](plist_t root, const std::string& name) {
    plist_dict_set_item(root, name.c_str(), plist_new_string(std::string(value).c_str()));
  });
}

bool WriteStringArray(std::string_view domain, std::string_view key,
                      const std::vector<std::string>& values) {
  // Every string is checked first, so the array is either written whole or the file is left
  // untouched.
  for (const std::string& value : values) {
    if (internal::HasNul(value)) {
      return false;
    }
  }
  return Update(domain, key, [&](plist_t root, const std::string& name) {
    plist_t array = plist_new_array();
    for (const std::string& value : values) {
      plist_array_append_item(array, plist_new_string(value.c_str()));
    }
    plist_dict_set_item(root, name.c_str(), array);
  });
}

bool RemoveKey(std::string_view domain, std::string_view key) {
  const std::string path = DomainPath(domain);
  if (path.empty() || key.empty() || internal::HasNul(key)) {
    return false;
  }
  internal::PlistPtr root = internal::ReadPlistDict(path);
  if (!root) {
    std::error_code ec;
    // An unreadable file counts as success only when it does not exist; a file that exists but
    // cannot be read as a dictionary fails.
    return !fs::exists(fs::path(path), ec) && !ec;
  }
  const std::string name(key);
  if (plist_dict_get_item(root.get(), name.c_str()) == nullptr) {
    // An absent key is already removed, so the file is not rewritten.
    return true;
  }
  plist_dict_remove_item(root.get(), name.c_str());
  return internal::WritePlistXml(path, root.get());
}

// Takes any path directly, without the domain-name checks of DomainPath.
std::optional<Dictionary> ReadDictionaryFile(const std::string& path) {
  const internal::PlistPtr root = internal::ReadPlistDict(path);
  return DictionaryOf(root.get());
}

bool WriteDictionaryFile(const std::string& path, const Dictionary& values) {
  const internal::PlistPtr root = NodeOf(Value(values));
  // A NUL in any key or string makes NodeOf return null, and nothing is written.
  return root && internal::WritePlistXml(path, root.get());
}

}  // namespace kv::bundles::defaults
