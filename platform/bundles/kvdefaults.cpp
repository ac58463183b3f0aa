// User defaults: one property-list file per domain under <root>/defaults.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/bundles/kvbundle.h"
#include "platform/bundles/kvbundle_private.h"

namespace fs = std::filesystem;

namespace kv::defaults {

namespace {

namespace internal = kv::bundles::internal;

// The value of `key` in one domain file; the whole dictionary is returned with
// it so the node stays alive while the caller reads it.
struct Lookup {
  internal::PlistPtr root;
  plist_t value = nullptr;
};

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

std::optional<std::vector<std::string>> StringsOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_ARRAY) {
    return std::nullopt;
  }
  std::vector<std::string> strings;
  const uint32_t count = plist_array_get_size(node);
  for (uint32_t i = 0; i < count; ++i) {
    if (std::optional<std::string> text = internal::StringOf(plist_array_get_item(node, i))) {
      strings.push_back(std::move(*text));
    }
  }
  return strings;
}

// Loads the domain's dictionary for a change (a new one when the file is
// missing or unreadable), applies `change` and writes the file back.
template <typename Change>
bool Update(std::string_view domain, std::string_view key, Change change) {
  const std::string path = DomainPath(domain);
  if (path.empty() || key.empty() || internal::HasNul(key)) {
    return false;
  }
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) {
    return false;
  }
  internal::PlistPtr root = internal::ReadPlistDict(path);
  if (!root) {
    root.reset(plist_new_dict());
  }
  change(root.get(), std::string(key));
  return internal::WritePlistXml(path, root.get());
}

}  // namespace

namespace {

std::string& RootOverride() {
  static std::string root;
  return root;
}

}  // namespace

void SetRoot(std::string root) { RootOverride() = std::move(root); }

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

std::string DomainPath(std::string_view domain) {
  if (domain.empty() || domain == "." || domain == ".." ||
      domain.find('/') != std::string_view::npos || internal::HasNul(domain)) {
    return "";
  }
  return Root() + "/defaults/" + std::string(domain) + ".plist";
}

std::optional<std::string> ReadString(std::string_view domain, std::string_view key) {
  const Lookup found = Find(domain, key);
  return internal::StringOf(found.value);
}

std::optional<std::vector<std::string>> ReadStringArray(std::string_view domain,
                                                        std::string_view key) {
  const Lookup found = Find(domain, key);
  return StringsOf(found.value);
}

std::optional<int32_t> ReadInteger(std::string_view domain, std::string_view key) {
  const Lookup found = Find(domain, key);
  if (found.value == nullptr || plist_get_node_type(found.value) != PLIST_UINT) {
    return std::nullopt;
  }
  // The library keeps every integer in 64 bits; negative ones as their two's complement.
  uint64_t bits = 0;
  plist_get_uint_val(found.value, &bits);
  const auto value = static_cast<int64_t>(bits);
  if (value < INT32_MIN || value > INT32_MAX) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

std::optional<bool> ReadBoolean(std::string_view domain, std::string_view key) {
  const Lookup found = Find(domain, key);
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
  if (internal::HasNul(value)) {
    return false;
  }
  return Update(domain, key, [&](plist_t root, const std::string& name) {
    plist_dict_set_item(root, name.c_str(), plist_new_string(std::string(value).c_str()));
  });
}

bool WriteStringArray(std::string_view domain, std::string_view key,
                      const std::vector<std::string>& values) {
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
    return !fs::exists(fs::path(path), ec) && !ec;
  }
  const std::string name(key);
  if (plist_dict_get_item(root.get(), name.c_str()) == nullptr) {
    return true;
  }
  plist_dict_remove_item(root.get(), name.c_str());
  return internal::WritePlistXml(path, root.get());
}

}  // namespace kv::defaults
