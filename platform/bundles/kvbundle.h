// Bundles, property lists, user defaults and UTF-8/UTF-16 text, and the trust
// rule by which code is loaded: the platform services that the plug-in loader,
// the bundle inspection tool and the other substitutes reach through this one
// header, with the one way every reader of outside input opens a file and hands
// property-list bytes to libplist.
//
// Bundle layout:
//   <Name>.bundle/Contents/Info.plist                 XML or binary property list
//   <Name>.bundle/Contents/Linux/<CFBundleExecutable> the shared object
//   <Name>.bundle/Contents/Resources/<localization>.lproj/[<subdir>/]<name>[.<type>]
//
// Localization names match their ".lproj" folder by exact, case-sensitive name:
// "English" finds "English.lproj" only, "en" finds "en.lproj" only. No name is
// translated into another (no language-name/ISO-code pairing), so a preferred
// language list has to name the folders the bundle carries.
#ifndef KAVANTA_PLATFORM_BUNDLES_KVBUNDLE_H
#define KAVANTA_PLATFORM_BUNDLES_KVBUNDLE_H

#include <fcntl.h>
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kv::bundles::inputs {

// Opens an existing file with `flags` (O_RDONLY or O_RDWR, with e.g.
// O_NOFOLLOW; O_CLOEXEC is added) and answers the descriptor, or -1 with errno
// set. Anything but a regular file is refused with EINVAL: the open itself
// does not wait (O_NONBLOCK), so a FIFO or a device left where a file is
// expected never blocks the caller; the flag is cleared again before the
// descriptor is handed out.
int OpenRegularFile(const std::string& path, int flags = O_RDONLY);

// The whole of a regular file of at most `limit` bytes. 0, or the errno of
// the failure: EINVAL for a file that is no regular file, EFBIG for one
// larger than `limit`.
int ReadRegularFile(const std::string& path, std::size_t limit, std::string* bytes);

}  // namespace kv::bundles::inputs

// Property lists from outside (Info files, preferences, settings files,
// recorder descriptions, other applications' archives), read through one
// reader that bounds them before libplist sees the bytes: libplist builds the
// whole tree recursively (a deep list overflows the stack before any depth
// check of ours could run), copies a binary object once per reference (a few
// hundred bytes can stand for billions of values), and aborts the process on
// a key or a string holding a NUL byte.
namespace kv::bundles::plists {

// Arrays and dictionaries nested inside each other: the top-level value is at
// depth 0, and a value deeper than this refuses the whole list. Every reader's
// conversion of a tree follows the same limit.
inline constexpr int kMaxDepth = 64;
// Values (keys included) of the tree libplist would build.
inline constexpr std::size_t kMaxValues = std::size_t{1} << 16;
// Property-list files larger than this are refused before reading: no Info,
// preferences or settings file comes near it, and libplist takes a 32-bit length.
inline constexpr std::size_t kMaxFileBytes = 16u * 1024u * 1024u;

struct Free {
  void operator()(plist_t node) const { plist_free(node); }
};
using Ptr = std::unique_ptr<std::remove_pointer_t<plist_t>, Free>;

enum class Forms { kXmlOrBinary, kXmlOnly, kBinaryOnly };

// The tree of XML or binary property-list bytes (as `forms` allows), checked
// first in the bytes: XML elements nested no deeper than kMaxDepth allows (the
// plist element and a leaf element around the values), no NUL byte anywhere;
// a binary list's object table in bounds, no reference cycle, at most
// kMaxValues values once references are followed, kMaxDepth nesting, and no
// string object holding a NUL. Then every string of the tree is checked
// against the length libplist gives. Null, with a short reason in `why`
// (when given), for bytes refused or that libplist does not take.
Ptr Parse(std::string_view bytes, Forms forms, std::string* why = nullptr);

// Parse of a file read through ReadRegularFile (at most kMaxFileBytes).
Ptr ReadFile(const std::string& path, std::string* why = nullptr);

// The text of a string node, with the length libplist gives; none when the
// node is no string or its text holds a NUL byte.
std::optional<std::string> Text(plist_t node);

}  // namespace kv::bundles::plists

namespace kv::bundles {

// An open bundle: its path and the string values of its Info property list,
// read once when it is opened.
struct Bundle;

// Opens the bundle directory at `path`. Answers null when the path does not
// name a directory (or the path is empty or holds a NUL byte). A directory
// without a readable Info.plist (absent, malformed, too large, or whose top
// level is not a dictionary) still opens, as a bundle with no Info values.
std::unique_ptr<Bundle> OpenBundle(const std::string& path);

// The bundle's path made absolute and lexically normal, without a trailing "/".
std::string BundlePath(const Bundle& bundle);

// CFBundleIdentifier; none when absent, empty or not a string.
std::optional<std::string> Identifier(const Bundle& bundle);

// A top-level string value of the Info property list; none when the key is
// absent or its value is not a string.
std::optional<std::string> InfoString(const Bundle& bundle, const std::string& key);

// <path>/Contents/Linux/<CFBundleExecutable>; "" when the key is absent or
// empty, names more than one path component, or no regular file stands there.
std::string ExecutablePath(const Bundle& bundle);

// CFBundleVersion packed as major << 24 | minor << 16 | bug-fix << 8 (each
// part clamped to 255): "3.1.2" is 0x03010200. 0 when the key is absent or
// does not start with a number.
uint32_t VersionNumber(const Bundle& bundle);

// <path>/Contents/Resources (whether or not it exists).
std::string ResourcesPath(const Bundle& bundle);

// The path of <Resources>/<localization>.lproj/[<subdir>/]<name>[.<type>] when
// an entry (file or folder) stands there. A leading "." of `type` is optional.
// Only the localized folder is searched: a resource kept directly under
// Resources is not found through a localization. None when `name` or
// `localization` is empty, when `name`, `type` or `localization` holds a "/",
// when `subdir` is absolute or holds a ".." component, when any of them is
// "." or ".." or holds a NUL byte: a lookup never leaves the bundle's Resources.
std::optional<std::string> LocalizedResourcePath(const Bundle& bundle, const std::string& name,
                                                 const std::string& type, const std::string& subdir,
                                                 const std::string& localization);

// The one rule by which code is loaded, whoever loads it (the object
// framework's bundles, the core library's bundles, the plug-ins that load a
// library). Code lies in a folder its loader trusts to hold code (the host's
// root, a plug-in search folder, a bundle's own folder), and:
//   - its path lies in that folder, named as the caller names the folder or
//     by the folder's real path, and never climbs out of it ("..");
//   - the folder's real path is found one component at a time from "/", and
//     every link met on the way (those inside a link's target too) is followed
//     only when it belongs to root or the current user and the folder holding
//     it passes the rule for folders above; the folder itself is no link;
//   - no component from "/" down to the code is a symbolic link: the walk
//     opens each component relative to the one above it without following a
//     link and examines what it opened, so a name exchanged on the way is
//     caught, and what is loaded is what was examined;
//   - the trusted folder, every folder below it on the way and the code
//     belong to root or the current user and cannot be written by group or
//     others; the folders above it follow the same rule, except that one with
//     the sticky bit (as /tmp has) may be writable by others, who can then add
//     names to it but never rename or remove what is ours;
//   - the code is a regular file (a folder where a folder is asked for).
enum class Trust {
  kTrusted = 0,
  kMissing,       // a component does not exist
  kWrongKind,     // a component is not a folder, or the code not a regular file
  kOutside,       // the path does not lie in the trusted folder
  kLink,          // a component is a symbolic link
  kForeignOwner,  // a component belongs to another user
  kWritable,      // a component can be written by group or others
  kUnreadable,    // a component could not be opened or examined
  kDamaged,       // the code shows itself damaged: cut short, or its parts would lead the loader
                  // outside what it maps (see ImageDamage)
};
struct TrustCheck {
  TrustCheck() = default;
  TrustCheck(Trust r, std::string component, std::string what_damaged = "")
      : result(r), at(std::move(component)), damage(std::move(what_damaged)) {}
  Trust result = Trust::kUnreadable;
  std::string at;      // the component that failed (the path itself for kOutside); "" when trusted
  std::string damage;  // for kDamaged, what ImageDamage found ("" reads as cut short)
};
enum class TrustedKind { kFolder, kFile };

// Why a check failed, for debug lines ("<component> is a symbolic link").
std::string DescribeTrust(const TrustCheck& check);

// The rule for `path` (absolute), lying in `folder`: a folder, or a regular
// file. Used to refuse a bundle before its Info.plist is read, and to report
// on code without loading it.
TrustCheck CheckTrusted(const std::string& folder, const std::string& path, TrustedKind kind);

// What the image open at `fd` shows to be damaged, before the loader maps it: "" when nothing
// is (or it is no 64-bit image, which the loader refuses by itself), else what is, in words
// that follow "is damaged: ". The loader maps each loaded part and then reads the dynamic
// section through the addresses the file gives, so an image cut short, a loaded part whose
// file part is larger than its memory part, a dynamic section that is empty (zeroed), lies
// outside the loaded parts or has no end, or one whose tables lie outside them, would kill the
// process that loads it. Reads the headers and the dynamic section once, in time in proportion
// to them.
std::string ImageDamage(int fd);

// Loads the shared object at `path` (absolute, lying in `folder`) by the
// rule: the walk keeps the code open, and the dynamic loader is given that
// descriptor's name, never the path again. The descriptor stays open for the
// life of the process, as code loaded this way does. Null when the rule
// refuses the code (`check` says why) or the loader does (`check` trusted,
// dlerror() says why).
void* LoadTrustedCode(const std::string& folder, const std::string& path, int flags,
                      TrustCheck* check);

// Loads the shared object at `path` without the rule, for code whoever names the path already
// chooses (the host's own bundles, from the folder it was told to load). Only a regular file is
// loaded, through the descriptor that was examined; as above, null with `check` saying why the
// file was refused (kWrongKind, kMissing, kUnreadable, kDamaged) or, trusted, the loader did.
void* LoadCodeFile(const std::string& path, int flags, TrustCheck* check);

}  // namespace kv::bundles

template <>
struct std::default_delete<kv::bundles::Bundle> {
  void operator()(kv::bundles::Bundle* bundle) const;
};

namespace kv::bundles::defaults {

// A property-list value as the defaults keep it: text, a 32-bit integer, a
// Boolean value, an array or a dictionary of them.
struct Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;
struct Value {
  std::variant<std::string, int32_t, bool, Array, Dictionary> data;

  Value(std::string text) : data(std::move(text)) {}
  Value(const char* text) : data(std::string(text)) {}
  Value(int32_t number) : data(number) {}
  Value(bool flag) : data(flag) {}
  Value(Array items) : data(std::move(items)) {}
  Value(Dictionary entries) : data(std::move(entries)) {}
  friend bool operator==(const Value& a, const Value& b) { return a.data == b.data; }
};

// The domain every program shares; searched after a program's own domain.
inline constexpr std::string_view kGlobalDomain = "global";

// The root of the host's files: the folder SetRoot named (the host's own
// root), else $KV_ROOT when set and not empty, otherwise $HOME/.kavanta (or
// ./.kavanta when HOME is unset).
std::string Root();
// "" goes back to the environment.
void SetRoot(std::string root);

// <Root()>/defaults/<domain>.plist; "" when the domain is not a plain file
// name (empty, ".", "..", or holding "/" or a NUL byte).
std::string DomainPath(std::string_view domain);

// The standard user defaults of a program: its own domain, then the global
// domain; the first domain that holds the key with a value of the asked type
// answers. A value of another type is skipped as if absent.
std::optional<std::string> StandardString(std::string_view domain, std::string_view key);
// An array's string elements in order; elements that are not strings are left out.
std::optional<std::vector<std::string>> StandardStringArray(std::string_view domain,
                                                            std::string_view key);

// Readers of one domain only.
std::optional<std::string> ReadString(std::string_view domain, std::string_view key);
std::optional<std::vector<std::string>> ReadStringArray(std::string_view domain,
                                                        std::string_view key);

// A 32-bit integer (an integer value within range) and a Boolean value; none
// when absent or of another type.
std::optional<int32_t> ReadInteger(std::string_view domain, std::string_view key);
std::optional<bool> ReadBoolean(std::string_view domain, std::string_view key);
// An array or a dictionary with its nested values. Elements of kinds a Value
// cannot hold (real numbers, data, dates, integers beyond 32 bits) are left
// out; none when the key is absent or of another type.
std::optional<Array> ReadArray(std::string_view domain, std::string_view key);
std::optional<Dictionary> ReadDictionary(std::string_view domain, std::string_view key);
// The whole domain, as a program that shares it reads it at once; none when
// the file is missing or is no dictionary.
std::optional<Dictionary> ReadDomain(std::string_view domain);

// Writers, for tests and set-up: set one key of a domain file (created with its
// folders when missing; an unreadable existing file is replaced), written as an
// XML property list through a temporary file and a rename, so a failed write
// leaves the old file whole. Answer false on failure.
bool WriteString(std::string_view domain, std::string_view key, std::string_view value);
bool WriteStringArray(std::string_view domain, std::string_view key,
                      const std::vector<std::string>& values);
bool WriteInteger(std::string_view domain, std::string_view key, int32_t value);
bool WriteBoolean(std::string_view domain, std::string_view key, bool value);
// False too when a text or a dictionary key anywhere inside holds a NUL byte.
bool WriteArray(std::string_view domain, std::string_view key, const Array& values);
bool WriteDictionary(std::string_view domain, std::string_view key, const Dictionary& values);
// Removes one key; true when the key is gone afterwards.
bool RemoveKey(std::string_view domain, std::string_view key);

// Property-list files of one dictionary outside the defaults (a dialog's
// saved settings). Reading answers none for a file that is missing, too
// large, malformed or not a dictionary; values a Value cannot hold are left
// out. Writing goes, as the defaults do, through a temporary file created
// exclusively beside `path` and renamed over it, so a failed write leaves an
// existing file whole; false on failure (or a NUL byte inside).
std::optional<Dictionary> ReadDictionaryFile(const std::string& path);
bool WriteDictionaryFile(const std::string& path, const Dictionary& values);

}  // namespace kv::bundles::defaults

namespace kv::bundles::text {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence).
bool IsValidUtf8(std::string_view text);

// UTF-8 to UTF-16; none when the text is not well-formed UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8; none on an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

}  // namespace kv::bundles::text

#endif  // KAVANTA_PLATFORM_BUNDLES_KVBUNDLE_H
