// Core-library values that cross between the host and the film-database
// bundle: URLs, strings, data, arrays and bundles. Plain records; their names
// are part of the linker names of the functions that take them, so they stay
// in the global namespace.
#ifndef KAVANTA_PLATFORM_PANELS_CORVAN_H
#define KAVANTA_PLATFORM_PANELS_CORVAN_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct CorvanURL {
  std::string text;  // the URL's own string form ("file:///a%20b")
};
struct CorvanString {
  std::string text;  // UTF-8
};
struct CorvanData {
  std::vector<uint8_t> bytes;
};
struct CorvanArray {
  std::vector<CorvanURL> urls;
};
// A loaded image: the program itself or a shared object, found by path.
struct CorvanBundle {
  std::string path;       // "" for the running program
  void* image = nullptr;  // the dynamic loader's handle
};

// The platform's bundle class as plug-ins reach it. Bundles stay open for the life of the
// process, as loaded code does. An absolute path names a place under the host's root, where
// the host keeps every location it names ("/Library/Frameworks" is <root>/Library/Frameworks).
// The bundle at that path ("bundleWithPath:"); none when no bundle directory is there. Its
// Info file is read only when the folders from the root down to its Contents pass the trust
// rule for code (kv::bundles::CheckTrusted with the root as the trusted folder): a bundle
// that fails is answered with no Info value, so it has no identifier and no executable.
CorvanBundle* CorvanBundleWithPath(const char* path);
// "load": the bundle becomes known by its identifier; false without one.
bool CorvanBundleLoad(CorvanBundle* bundle);
// A bundle made known by "load"; none for another identifier.
CorvanBundle* CorvanBundleGetBundleWithIdentifier(const char* identifier);
// CFBundleVersion packed as kv::bundles::VersionNumber packs it; 0 without one.
uint32_t CorvanBundleGetVersionNumber(CorvanBundle* bundle);
// Loads the bundle's executable, its symbols kept to itself, by the trust rule with the host's
// root as the trusted folder: refused (false) when a component from "/" down to the executable
// is a symbolic link, or the executable or a folder from it up to the root belongs to another
// user or can be written by group or others. What is loaded is the file checked, through its
// descriptor.
bool CorvanBundleLoadExecutable(CorvanBundle* bundle);
// The same, with an error object saying why it failed (the caller releases it with delete);
// the error is left alone on success.
struct CorvanError;
bool CorvanBundleLoadExecutableAndReturnError(CorvanBundle* bundle, CorvanError** error);
// A function the loaded executable exports by that name; none before it is loaded.
void* CorvanBundleGetFunctionPointerForName(CorvanBundle* bundle, const char* name);
// The folder of the host application's built-in plug-ins, a host path under its root
// (<root>/Applications/Kavanta.app/Contents/PlugIns), whether or not it exists; "" while no root
// is set.
std::string CorvanMainBundleBuiltInPlugInsPath();
// Releases a string a framework handed out (none is allowed).
void CorvanRelease(CorvanString* object);
// A mutable dictionary with string keys, as the audio application's
// integration bundle takes and fills them: URLs, bytes, text and 64-bit
// number objects.
using CorvanValue = std::variant<CorvanURL, CorvanData, CorvanString, int64_t>;
struct CorvanDictionary {
  std::map<std::string, CorvanValue> values;
};
// An error object a call hands back; the caller releases it (delete).
struct CorvanError {
  int32_t code = 0;
  std::string description;
};

// A reference to an existing file or folder. The platform makes one only for an item that
// exists; it goes on naming the place it was made for.
struct CorvanFileRef {
  std::string path;  // absolute
};
// The part of an item's catalog information that callers read: its node flags.
struct CorvanCatalogInfo {
  uint16_t nodeFlags = 0;
};
// Node flag of a folder.
inline constexpr uint16_t kCorvanNodeIsDirectory = 0x10;
// The platform's errors of the file calls.
inline constexpr int32_t kCorvanFileNotFound = -43;
inline constexpr int32_t kCorvanParamErr = -50;
// A bundle's executable that exists but may not or cannot be loaded.
inline constexpr int32_t kCorvanExecutableNotLoadable = -5100;
// An allocator of the core library. The platform has one, the default; objects made with it
// are released as any other.
struct CorvanAllocator {
  const char* name = "default";
};

// The default allocator.
CorvanAllocator* CorvanAllocatorGetDefault();
// The reference of the existing item a file URL names; false (ref untouched) for text that is
// no file URL and for an item that does not exist.
bool CorvanURLGetFileRef(const CorvanURL* url, CorvanFileRef* ref);
// 0 and the referenced item's catalog information; -43 when the item has gone since the
// reference was made, -50 for a missing argument.
int32_t CorvanGetCatalogInfo(const CorvanFileRef* ref, CorvanCatalogInfo* info);
// The file URL of an absolute path, made with the allocator (none: the default); false for a
// relative or empty path and for an allocator that is not the platform's.
bool CorvanURLCreateWithFileSystemPath(CorvanAllocator* allocator, const char* path,
                                       CorvanURL* url);

namespace kv::panels {

// The running program's own image (its exported functions).
CorvanBundle* MainProgramBundle();
// Opens a shared object as a bundle image; none when it does not load.
// Released with CloseImage.
CorvanBundle* OpenImage(const std::string& path);
void CloseImage(CorvanBundle* bundle);
// The exported function of that linker name; none when absent.
void* FunctionPointerForName(const CorvanBundle* bundle, const char* name);

// The bytes with every one outside the unreserved URL characters (letters,
// digits, "-", ".", "_", "~") and those of alsoKept escaped as %XX: the one
// percent-encoder of the host and its plug-ins.
std::string PercentEncoded(std::string_view bytes, std::string_view alsoKept);
// A file URL from an absolute path: "file://" then the path with every byte a
// URL's path may not hold as it is (white space, "%", "#", "?", bytes outside
// printable ASCII, ...) escaped as %XX.
std::string FileUrlFromPath(const std::string& path);
// The path of a "file://" URL with %XX decoded; "" for any other text.
std::string PathFromFileUrl(const std::string& url);

}  // namespace kv::panels

#endif  // KAVANTA_PLATFORM_PANELS_CORVAN_H
