// Bundle directories: path, Info property list, executable and localized resources.
#include "platform/bundles/kvbundle.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/bundles/kvbundle_private.h"

namespace fs = std::filesystem;

namespace kv::bundles {

struct Bundle {
  // Held absolute, lexically normal and without a trailing "/", as NormalPath makes it; every path
  // built below appends to it.
  std::string path;
  // The Info.plist dictionary, read once; none when it could not be read.
  // Values are looked up by key, never by walking the dictionary: the
  // library's walk aborts the process on a key holding a NUL, which a binary
  // list can carry.
  internal::PlistPtr info;
};

namespace {

// A single, ordinary path component: not empty, not "." or "..", no "/" or NUL.
bool IsPlainComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !internal::HasNul(name);
}

// A relative path inside a folder: empty, or components none of which is "..".
bool IsInsidePath(std::string_view subdir) {
  if (subdir.empty()) {
    return true;
  }
  if (subdir.front() == '/' || internal::HasNul(subdir)) {
    return false;
  }
  // Iterating a path yields its components, so "a/../b" is refused even though it would end
  // inside, while "a/./b" passes because "." is not "..".
  for (const fs::path& part : fs::path(subdir)) {
    if (part == "..") {
      return false;
    }
  }
  return true;
}

std::string NormalPath(const std::string& path) {
  std::error_code ec;
  // Relative paths are resolved against the current directory; if that fails, the path is kept as
  // given. No symbolic link is resolved here.
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) {
    absolute = fs::path(path);
  }
  std::string text = absolute.lexically_normal().string();
  // Normalizing "/x/b/" keeps its trailing "/", which this loop strips to "/x/b"; the size check
  // leaves the root "/" itself whole.
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::unique_ptr<Bundle> OpenBundle(const std::string& path) {
  if (path.empty() || internal::HasNul(path)) {
    return nullptr;
  }
  std::error_code ec;
  // An error while checking counts as "not a directory", so the bundle does not open.
  if (!fs::is_directory(fs::path(path), ec)) {
    return nullptr;
  }
  auto bundle = std::make_unique<Bundle>();
  bundle->path = NormalPath(path);
  bundle->info = internal::ReadPlistDict(bundle->path + "/Contents/Info.plist");
  return bundle;
}

std::string BundlePath(const Bundle& bundle) { return bundle.path; }

std::optional<std::string> InfoString(const Bundle& bundle, const std::string& key) {
  // A key holding a NUL would be cut short by c_str() and look up a different key, so it answers
  // none before the library is reached.
  if (!bundle.info || internal::HasNul(key)) {
    return std::nullopt;
  }
  return kv::bundles::plists::Text(plist_dict_get_item(bundle.info.get(), key.c_str()));
}

uint32_t VersionNumber(const Bundle& bundle) {
  const std::optional<std::string> text = InfoString(bundle, "CFBundleVersion");
  if (!text || text->empty() || (*text)[0] < '0' || (*text)[0] > '9') {
    return 0;
  }
  // "3.1.2" packs 3 << 24, then 1 << 16, then 2 << 8: 0x03010200. "1.2b" stops at 'b' and gives
  // 0x01020000; a fourth part is ignored.
  uint32_t packed = 0;
  std::size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    uint32_t value = 0;
    bool digits = false;
    while (at < text->size() && (*text)[at] >= '0' && (*text)[at] <= '9') {
      // Clamping at each digit keeps value at most 255 before the next multiply, so it cannot
      // overflow: "300" runs 3, 30, 255.
      value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>((*text)[at] - '0'), 255);
      digits = true;
      ++at;
    }
    if (!digits) break;
    packed |= value << (24 - 8 * part);
    if (at >= text->size() || (*text)[at] != '.') break;
    ++at;
  }
  return packed;
}

std::optional<std::string> Identifier(const Bundle& bundle) {
  std::optional<std::string> identifier = InfoString(bundle, "CFBundleIdentifier");
  // An empty identifier is answered as absent.
  if (identifier && identifier->empty()) {
    return std::nullopt;
  }
  return identifier;
}

std::string ExecutablePath(const Bundle& bundle) {
  const std::optional<std::string> name = InfoString(bundle, "CFBundleExecutable");
  // One plain component keeps the executable inside Contents/Linux.
  if (!name || !IsPlainComponent(*name)) {
    return "";
  }
  std::string path = bundle.path + "/Contents/Linux/" + *name;
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(path), ec)) {
    return "";
  }
  return path;
}

std::string ResourcesPath(const Bundle& bundle) { return bundle.path + "/Contents/Resources"; }

std::optional<std::string> LocalizedResourcePath(const Bundle& bundle, const std::string& name,
                                                 const std::string& type, const std::string& subdir,
                                                 const std::string& localization) {
  std::string_view extension = type;
  if (!extension.empty() && extension.front() == '.') {
    extension.remove_prefix(1);
  }
  if (!IsPlainComponent(name) || !IsPlainComponent(localization) || !IsInsidePath(subdir)) {
    return std::nullopt;
  }
  // A type of "." leaves an empty extension, which is refused here; an empty type adds no
  // extension at all.
  if (!type.empty() && !IsPlainComponent(extension)) {
    return std::nullopt;
  }
  std::string path = ResourcesPath(bundle) + "/" + localization + ".lproj";
  // "a//b/" normalizes to "a/b/" and is trimmed to "a/b"; a subdir of "./" becomes ".", which adds
  // no folder.
  std::string folder = fs::path(subdir).lexically_normal().string();
  while (!folder.empty() && folder.back() == '/') {
    folder.pop_back();
  }
  if (!folder.empty() && folder != ".") {
    path += "/" + folder;
  }
  path += "/" + name;
  if (!extension.empty()) {
    path += ".";
    path += extension;
  }
  std::error_code ec;
  // Any kind of entry counts, links followed; an error while checking answers none.
  if (!fs::exists(fs::path(path), ec)) {
    return std::nullopt;
  }
  return path;
}

}  // namespace kv::bundles

// Defined here, where Bundle is complete, so a unique_ptr<Bundle> can be destroyed by code that
// sees only the forward declaration.
void std::default_delete<kv::bundles::Bundle>::operator()(kv::bundles::Bundle* bundle) const {
  delete bundle;
}
