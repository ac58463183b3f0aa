// Property lists made to hurt a reader, as every reader of them is tested with: a key or a
// string holding a NUL byte (on which libplist aborts the process), nesting deep enough to
// overflow the stack in libplist's recursive build and free (also behind markup that readers
// end in different places), a binary list whose shared
// references stand for billions of values, and a reference cycle. Also a FIFO where a file is
// expected, and a guard that runs a call in a child process that may not hang.
#ifndef KAVANTA_TESTS_SUPPORT_HOSTILE_PLISTS_H
#define KAVANTA_TESTS_SUPPORT_HOSTILE_PLISTS_H

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv_test {

// A binary property list of the given objects (already encoded), object 0 at the top, with
// four-byte offsets and references.
inline std::string BinaryPlist(const std::vector<std::string>& objects) {
  auto big_endian = [](uint64_t value, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
  };
  std::string bytes = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(bytes.size());
    bytes += object;
  }
  const uint64_t table = bytes.size();
  for (uint64_t offset : offsets) bytes += big_endian(offset, 4);
  bytes += std::string(6, '\0') + '\4' + '\4';
  bytes += big_endian(objects.size(), 8) + big_endian(0, 8) + big_endian(table, 8);
  return bytes;
}

// A reference to object `index`, four bytes wide.
inline std::string Ref(uint32_t index) {
  return {static_cast<char>(index >> 24), static_cast<char>(index >> 16),
          static_cast<char>(index >> 8), static_cast<char>(index)};
}

// A UTF-16 string object of ASCII text (which may hold NUL bytes), under 15 characters.
inline std::string Utf16Object(const std::string& text) {
  std::string out(1, static_cast<char>(0x60 | text.size()));
  for (char c : text) out += std::string{'\0', c};
  return out;
}

// A one-entry dictionary { key: value } in binary form, both as UTF-16 strings.
inline std::string BinaryDictionary(const std::string& key, const std::string& value) {
  return BinaryPlist({"\xD1" + Ref(1) + Ref(2), Utf16Object(key), Utf16Object(value)});
}

inline std::string XmlPlist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
         "</plist>\n";
}

// Arrays inside each other around a dictionary, `depth` deep.
inline std::string DeepXml(int depth) {
  std::string body;
  for (int i = 0; i < depth; ++i) body += "<array>";
  for (int i = 0; i < depth; ++i) body += "</array>";
  return XmlPlist("<dict><key>deep</key>" + body + "</dict>");
}

// Arrays `depth` deep behind a processing instruction "<?>", which libplist ends at once and a
// reader looking for "?>" past "<?" ends only inside the comment after them: read that way,
// the nesting is hidden in what looks like one instruction.
inline std::string HiddenNestingXml(int depth) {
  std::string body = "<array><?>";
  for (int i = 0; i < depth; ++i) body += "<array>";
  for (int i = 0; i < depth; ++i) body += "</array>";
  return XmlPlist(body + "<!-- ?> --></array>");
}

// A dictionary whose value is arrays inside each other, `depth` deep.
inline std::string DeepBinary(uint32_t depth) {
  std::vector<std::string> objects = {"\xD1" + Ref(1) + Ref(2),
                                      "\x54"
                                      "deep"};
  for (uint32_t i = 0; i < depth; ++i) objects.push_back("\xA1" + Ref(3 + i));
  objects.emplace_back("\x09");  // true, at the bottom
  return BinaryPlist(objects);
}

// Arrays of two references to the next array, `levels` of them: a few hundred bytes that
// stand for 2^levels values once every reference is followed.
inline std::string SharedReferences(uint32_t levels) {
  std::vector<std::string> objects = {"\xD1" + Ref(1) + Ref(2),
                                      "\x54"
                                      "wide"};
  for (uint32_t i = 0; i < levels; ++i) objects.push_back("\xA2" + Ref(3 + i) + Ref(3 + i));
  objects.emplace_back("\x09");
  return BinaryPlist(objects);
}

// A dictionary whose value is an array holding itself.
inline std::string ReferenceCycle() {
  return BinaryPlist({"\xD1" + Ref(1) + Ref(2),
                      "\x54"
                      "loop",
                      "\xA1" + Ref(2)});
}

struct HostilePlist {
  const char* why;
  std::string bytes;
};

// Every hostile list, each of which a reader must refuse without crashing or hanging.
inline std::vector<HostilePlist> HostilePlists() {
  const std::string kNul(1, '\0');
  return {
      {"a binary key holding a NUL", BinaryDictionary(std::string("CF\0x", 4), "value")},
      {"a binary string holding a NUL", BinaryDictionary("key", std::string("va\0ue", 5))},
      {"an XML key holding a NUL",
       XmlPlist("<dict><key>k" + kNul + "ey</key><string>v</string></dict>")},
      {"an XML string holding a NUL",
       XmlPlist("<dict><key>key</key><string>v" + kNul + "v</string></dict>")},
      {"XML nested 100,000 deep", DeepXml(100000)},
      {"XML nested 100,000 deep behind \"<?>\"", HiddenNestingXml(100000)},
      {"binary nested 100,000 deep", DeepBinary(100000)},
      {"binary references standing for 2^60 values", SharedReferences(60)},
      {"a binary reference cycle", ReferenceCycle()},
  };
}

// Makes a FIFO at path (nothing ever writes to it); false when it could not.
inline bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// Runs `call` in a child process that is killed when it takes longer than `seconds`: true when
// the call returned true in time. A reader that blocks on a FIFO fails the test, not hangs it.
inline bool ReturnsTrueWithin(unsigned seconds, const std::function<bool()>& call) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(seconds);
    ::_exit(call() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_HOSTILE_PLISTS_H
