// The rewrite of the host's interchange XML into the grading application's variant, by editing
// the bytes without parsing them: one pass, into a block sized exactly for the result.
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "gradinghandoff/huvelaexport_private.h"
#include "host/QVPlugin.h"
#include "platform/files/kvfiles.h"
#include "platform/panels/corvan.h"

namespace {

constexpr std::string_view kDoctype = "!DOCTYPE kvaml";
constexpr std::string_view kDoctypeHead = "!DOCTYPE ";
constexpr std::string_view kRootStart = "<kvaml";
constexpr std::string_view kRootEnd = "</kvaml";
constexpr std::string_view kPrefix = "hv";

struct Element {
  std::string_view tag;
  std::string_view value;
  bool present;
};

// Drops what XML 1.0 does not allow in text: control characters other than tab, line feed and
// carriage return, and bytes that are not well-formed UTF-8 (surrogates and U+FFFE, U+FFFF
// included). Such a character would make the whole document unreadable.
std::string XMLCharactersOnly(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += text[i];
      ++i;
      continue;
    }
    const std::size_t n = c >= 0xC2 && c <= 0xDF   ? 1
                          : c >= 0xE0 && c <= 0xEF ? 2
                          : c >= 0xF0 && c <= 0xF4 ? 3
                                                   : 0;
    uint32_t v = n == 1 ? c & 0x1Fu : n == 2 ? c & 0x0Fu : c & 0x07u;
    bool ok = n != 0 && i + n < text.size();
    for (std::size_t k = 1; ok && k <= n; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      ok = (d & 0xC0u) == 0x80u;
      v = (v << 6) | (d & 0x3Fu);
    }
    ok = ok && !(n == 2 && v < 0x800) && !(n == 3 && v < 0x10000) && v <= 0x10FFFF &&
         !(v >= 0xD800 && v <= 0xDFFF) && v != 0xFFFE && v != 0xFFFF;
    if (ok) out.append(text.substr(i, n + 1));
    i += ok ? n + 1 : 1;
  }
  return out;
}

// The host string cleaned and escaped for element text (mode 1); none when there is none or
// memory runs out.
char* ElementText(char* value) {
  if (value == nullptr) return nullptr;
  const std::string clean = XMLCharactersOnly(value);
  if (clean.size() != std::strlen(value)) {
    char* copy = QVStringCreate(0, clean.c_str());
    QVMemoryPtrRelease(value);
    if (copy == nullptr) return nullptr;
    value = copy;
  }
  return EscapeXMLText(value, 1);
}

// The URL text of the file the record names, as a host string; none when it cannot be made.
char* FileURLText(QVFileRec* file) {
  QVFileSpec spec{};
  if (QVFileRecGetFileSpec(file, &spec) != kQVNoErr) return nullptr;
  std::string path;
  if (kv::files::PathFromSpec(spec, &path) != kQVNoErr || path.empty()) return nullptr;
  return QVStringCreate(0, kv::panels::FileUrlFromPath(path).c_str());
}

// The owner's name: "returns"/"dict"/"name" of request 3 to the sequence.
char* OwnerName(QVDictInt* sequence, QVDictInt* params) {
  char* name = nullptr;
  if (QVDictSendMessage(sequence, 49, 3, params, 2, 0, 0) != kQVNoErr) return nullptr;
  if (QVDictGetValueAtPath(params, &name, kQVTypeString, "returns", "dict", "name", 0) !=
      kQVNoErr) {
    return nullptr;
  }
  return name;
}

// The URL of the owner's file: "returns"/"file" of request 1 to the sequence.
char* OwnerURL(QVDictInt* sequence, QVDictInt* params) {
  if (QVDictSendMessage(sequence, 49, 1, params, 2, 0, 0) != kQVNoErr) return nullptr;
  QVRef<QVFileRec> file;
  if (QVDictGetValueAtPath(params, file.out(), kQVTypeFileRec, "returns", "file", 0) != kQVNoErr) {
    return nullptr;
  }
  return FileURLText(file.get());
}

// Copies and writes into the new block, which was sized for exactly what goes in.
class Writer {
 public:
  Writer(const uint8_t* from, size_t size, uint8_t* to) : from_(from), size_(size), to_(to) {}
  // The next match at or after the read position (backward: the last one); false when none.
  bool Find(std::string_view pattern, int32_t direction, size_t* at) const {
    size_t index = 0;
    if (FindBytes(from_ + read_, size_ - read_, pattern.data(), pattern.size(), direction,
                  &index) == 0) {
      return false;
    }
    *at = read_ + index;
    return true;
  }
  void CopyTo(size_t end) {
    std::memcpy(to_ + written_, from_ + read_, end - read_);
    written_ += end - read_;
    read_ = end;
  }
  void Write(std::string_view bytes) {
    std::memcpy(to_ + written_, bytes.data(), bytes.size());
    written_ += bytes.size();
  }
  size_t read() const { return read_; }

 private:
  const uint8_t* from_;
  size_t size_;
  uint8_t* to_;
  size_t read_ = 0;
  size_t written_ = 0;
};

template <std::size_t N>
int32_t Rewrite(const uint8_t* from, size_t size, const std::array<Element, N>& elements,
                void** out) {
  size_t added = 3 * kPrefix.size();
  for (const Element& e : elements) {
    if (e.present) added += 2 * e.tag.size() + 5 + e.value.size();
  }
  QVRef<void> block(QVMemoryPtrCreate(size + added, nullptr, 1, 0, -1));
  if (!block) return kQVErrMemory;
  Writer w(from, size, static_cast<uint8_t*>(block.get()));
  size_t at = 0;
  if (!w.Find(kDoctype, 0, &at)) return kQVErrGeneral;
  w.CopyTo(at + kDoctypeHead.size());
  w.Write(kPrefix);
  if (!w.Find(kRootStart, 0, &at)) return kQVErrGeneral;
  w.CopyTo(at + 1);
  w.Write(kPrefix);
  if (!w.Find("<", 0, &at)) return kQVErrGeneral;
  w.CopyTo(at);
  for (const Element& e : elements) {
    if (!e.present) continue;
    w.Write("<");
    w.Write(e.tag);
    w.Write(">");
    w.Write(e.value);
    w.Write("</");
    w.Write(e.tag);
    w.Write(">");
  }
  if (!w.Find(kRootEnd, 1, &at)) return kQVErrGeneral;
  w.CopyTo(at + 2);
  w.Write(kPrefix);
  w.CopyTo(size);
  *out = block.release();
  return kQVNoErr;
}

}  // namespace

uint8_t FindBytes(const void* buffer, size_t length, const void* pattern, size_t patternLength,
                  int32_t direction, size_t* index) {
  if (buffer == nullptr || pattern == nullptr || patternLength == 0 || patternLength > length) {
    return 0;
  }
  const auto* b = static_cast<const uint8_t*>(buffer);
  const size_t last = length - patternLength;
  for (size_t k = 0; k <= last; ++k) {
    const size_t p = direction == 1 ? last - k : k;
    if (std::memcmp(b + p, pattern, patternLength) == 0) {
      if (index != nullptr) *index = p;
      return 1;
    }
  }
  return 0;
}

char* EscapeXMLText(char* text, int32_t mode) {
  if (text == nullptr) return nullptr;
  const std::string_view in(text);
  const auto keptEntity = [&](size_t i) {
    if (mode != 1) return false;
    const std::string_view rest = in.substr(i);
    return rest.starts_with("&lt;") || rest.starts_with("&gt;") || rest.starts_with("&amp;");
  };
  std::string out;
  out.reserve(in.size());
  bool changed = false;
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '&' && !keptEntity(i)) {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
      continue;
    }
    changed = true;
  }
  if (!changed) return text;
  char* escaped = QVStringCreate(0, out.c_str());
  QVMemoryPtrRelease(text);
  return escaped;
}

int32_t InsertProjectInfo(QVDictInt* selection, void** xml, QVDictInt* options) {
  if (xml == nullptr || *xml == nullptr) return kQVErrBadArgument;
  QVRef<char> projectName;
  if (QVDictGetValue(options, projectName.out(), kQVTypeString, "projectName") == kQVNoErr) {
    projectName.reset(ElementText(projectName.release()));
  }
  int32_t result = kQVNoErr;
  QVRef<QVDictInt> sequence;
  QVRef<char> ownerName;
  QVRef<char> ownerURL;
  QVRef<QVDictInt> params(QVDictCreate(5));
  if (params) {
    result = QVDictGetValueAtPath(selection, sequence.out(), kQVTypeDict, "children", 1, 0);
  }
  if (sequence) ownerName.reset(ElementText(OwnerName(sequence.get(), params.get())));
  QVRef<QVDictInt> params2(QVDictCreate(5));
  if (sequence && params2) ownerURL.reset(ElementText(OwnerURL(sequence.get(), params2.get())));
  sequence.reset();
  params.reset();
  params2.reset();
  // Without a params dictionary the sequence was never asked for: only its values are left out.
  if (result != kQVNoErr) return result;

  const auto text = [](const QVRef<char>& s) {
    return s ? std::string_view(s.get()) : std::string_view();
  };
  const std::array<Element, 3> elements = {{
      {"projectname", text(projectName), static_cast<bool>(projectName)},
      {"sourceprojectname", text(ownerName), static_cast<bool>(ownerName)},
      {"sourceprojecturl", text(ownerURL), static_cast<bool>(ownerURL)},
  }};
  void* rewritten = nullptr;
  result =
      Rewrite(static_cast<const uint8_t*>(*xml), QVMemoryPtrGetSize(*xml), elements, &rewritten);
  if (result != kQVNoErr) return result;
  QVMemoryPtrRelease(*xml);
  *xml = rewritten;
  return kQVNoErr;
}
