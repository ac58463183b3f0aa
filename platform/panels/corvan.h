// Core-library values that cross between the host and the film-database
// bundle: URLs, strings, data, arrays and bundles. Plain records; their names
// are part of the linker names of the functions that take them, so they stay
// in the global namespace.
#ifndef KAVANTA_PLATFORM_PANELS_CORVAN_H
#define KAVANTA_PLATFORM_PANELS_CORVAN_H

#include <cstdint>
#include <map>
#include <string>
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
// The bundle at that path ("bundleWithPath:"); none when no bundle directory is there.
CorvanBundle* CorvanBundleWithPath(const char* path);
// "load": the bundle becomes known by its identifier; false without one.
bool CorvanBundleLoad(CorvanBundle* bundle);
// A bundle made known by "load"; none for another identifier.
CorvanBundle* CorvanBundleGetBundleWithIdentifier(const char* identifier);
// Loads the bundle's executable by its absolute path, its symbols kept to itself. Refused
// (false) when the executable or a folder from it up to the host's root is a symbolic link or
// can be written by anyone but root and the current user.
bool CorvanBundleLoadExecutable(CorvanBundle* bundle);
// A function the loaded executable exports by that name; none before it is loaded.
void* CorvanBundleGetFunctionPointerForName(CorvanBundle* bundle, const char* name);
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

namespace kv::corvan {

// The running program's own image (its exported functions).
CorvanBundle* MainProgramBundle();
// Opens a shared object as a bundle image; none when it does not load.
// Released with CloseImage.
CorvanBundle* OpenImage(const std::string& path);
void CloseImage(CorvanBundle* bundle);
// The exported function of that linker name; none when absent.
void* FunctionPointerForName(const CorvanBundle* bundle, const char* name);

// A file URL from an absolute path: "file://" then the path with white
// space, "%" and bytes outside printable ASCII escaped as %XX.
std::string FileUrlFromPath(const std::string& path);
// The path of a "file://" URL with %XX decoded; "" for any other text.
std::string PathFromFileUrl(const std::string& url);

}  // namespace kv::corvan

#endif  // KAVANTA_PLATFORM_PANELS_CORVAN_H
