// Outside input: regular files opened without waiting, and property-list bytes checked before
// libplist builds a tree of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/bundles/kvbundle.h"

namespace kv::bundles::inputs {

int OpenRegularFile(const std::string& path, int flags) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::open(path.c_str(), (flags & ~(O_CREAT | O_TRUNC)) | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  struct stat info {};
  const int status = ::fstat(fd, &info) == 0 ? ::fcntl(fd, F_GETFL) : -1;
  int failure = errno;
  if (status >= 0 && !S_ISREG(info.st_mode)) {
    failure = EINVAL;
  } else if (status >= 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0) {
    return fd;
  }
  ::close(fd);
  errno = failure;
  return -1;
}

int ReadRegularFile(const std::string& path, std::size_t limit, std::string* bytes) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) {
    return errno;
  }
  // Room for the whole file at once, and one byte more to tell a file that grew since: a large
  // file read in small appends is copied over and over as the string grows. The bound is
  // checked on what was read, not only on the size the file gave.
  struct stat info {};
  const std::size_t bound = limit == SIZE_MAX ? limit : limit + 1;
  std::size_t room = 8192;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    if (static_cast<std::uintmax_t>(info.st_size) > limit) {
      ::close(fd);
      return EFBIG;
    }
    room = static_cast<std::size_t>(info.st_size) + 1;
  }
  std::string data;
  int failure = 0;
  std::size_t have = 0;
  try {
    data.resize(room);
    for (;;) {
      if (have > limit) {
        failure = EFBIG;
        break;
      }
      if (have == data.size()) data.resize(std::min(bound, data.size() * 2));
      const ssize_t got = ::read(fd, data.data() + have, data.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        failure = got < 0 ? errno : 0;
        break;
      }
      have += static_cast<std::size_t>(got);
    }
  } catch (const std::bad_alloc&) {
    failure = ENOMEM;
  }
  ::close(fd);
  if (failure == 0) {
    data.resize(have);
    *bytes = std::move(data);
  }
  return failure;
}

}  // namespace kv::bundles::inputs

namespace kv::bundles::plists {

namespace {

// XML: the plist element and a leaf element lie around the values.
constexpr std::size_t kMaxElementDepth = kMaxDepth + 2;

void Say(std::string* why, const char* reason) {
  if (why != nullptr) *why = reason;
}

bool StartsWith(std::string_view bytes, std::size_t at, std::string_view prefix) {
  return bytes.substr(at, prefix.size()) == prefix;
}

// Which quoted runs a reader steps over while it looks for the end of a construct.
enum class Quotes : uint8_t { kNone, kDouble, kEither };

// Where a reader that starts looking at `from` finds `terminator` (the index just past it),
// stepping over the quoted runs `quotes` names; npos when it never does.
std::size_t PastTerminator(std::string_view bytes, std::size_t from, std::string_view terminator,
                           Quotes quotes) {
  char quote = 0;
  for (std::size_t at = from; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (quote != 0) {
      quote = c == quote ? 0 : quote;
    } else if (StartsWith(bytes, at, terminator)) {
      return at + terminator.size();
    } else if (c == '"' ? quotes != Quotes::kNone : c == '\'' && quotes == Quotes::kEither) {
      quote = c;
    }
  }
  return std::string_view::npos;
}

// How a reader of XML looks for the end of a construct: from how far past its '<', and which
// quoted runs it steps over.
struct EndRule {
  std::size_t skip;
  Quotes quotes;
};

// The end of a construct starting at `at` when every rule finds the same one; npos when one
// rule finds none or another end. A construct that two readers could end in different places
// is refused: after the earlier end, one of them reads as markup what the other skips.
template <std::size_t kRules>
std::size_t AgreedEnd(std::string_view bytes, std::size_t at, std::string_view terminator,
                      const std::array<EndRule, kRules>& rules) {
  std::size_t agreed = std::string_view::npos;
  for (std::size_t i = 0; i < kRules; ++i) {
    const std::size_t end = PastTerminator(bytes, at + rules[i].skip, terminator, rules[i].quotes);
    if (end == std::string_view::npos || (i > 0 && end != agreed)) return std::string_view::npos;
    agreed = end;
  }
  return agreed;
}

// The readers whose ends of each construct are compared: a conforming XML reader, libplist's,
// and one that looks from right after the '<' (so that a terminator overlapping the opening,
// as in "<?>" or "<!-->", is never taken by one reader and passed over by another).
// Comments: "-->" looked for past "<!--" by XML and libplist alike; no quotes.
constexpr std::array<EndRule, 2> kCommentEnds = {{
    {.skip = 4, .quotes = Quotes::kNone},  // XML and libplist
    {.skip = 1, .quotes = Quotes::kNone},  // right after the '<'
}};
// Processing instructions: XML looks for "?>" past "<?" and knows no quotes; libplist looks
// from the '?' and steps over double-quoted runs.
constexpr std::array<EndRule, 3> kInstructionEnds = {{
    {.skip = 2, .quotes = Quotes::kNone},    // XML
    {.skip = 1, .quotes = Quotes::kDouble},  // libplist
    {.skip = 1, .quotes = Quotes::kNone},    // right after the '<'
}};
// CDATA sections: "]]>" past "<![CDATA[".
constexpr std::array<EndRule, 2> kCdataEnds = {{
    {.skip = 9, .quotes = Quotes::kNone},  // XML and libplist
    {.skip = 1, .quotes = Quotes::kNone},  // right after the '<'
}};
// Declarations (<!DOCTYPE ...>): XML ends one at the first '>' outside quotes, libplist at the
// first '>'.
constexpr std::array<EndRule, 2> kDeclarationEnds = {{
    {.skip = 2, .quotes = Quotes::kEither},  // XML
    {.skip = 1, .quotes = Quotes::kNone},    // libplist, and right after the '<'
}};
// Tags: XML ends one at the first '>' outside quotes, libplist outside double quotes.
constexpr std::array<EndRule, 2> kTagEnds = {{
    {.skip = 1, .quotes = Quotes::kEither},  // XML
    {.skip = 1, .quotes = Quotes::kDouble},  // libplist
}};

// A comment, processing instruction, CDATA section or declaration at `at`: the index past its
// end, or npos. A declaration with an internal subset or a '<' anywhere is refused: no property
// list needs one, and a reader that ended it elsewhere than this scan does could see elements
// the scan never counted.
std::size_t PastSpecial(std::string_view bytes, std::size_t at) {
  if (StartsWith(bytes, at, "<!--")) return AgreedEnd(bytes, at, "-->", kCommentEnds);
  if (StartsWith(bytes, at, "<![CDATA[")) return AgreedEnd(bytes, at, "]]>", kCdataEnds);
  if (StartsWith(bytes, at, "<?")) return AgreedEnd(bytes, at, "?>", kInstructionEnds);
  const std::size_t end = AgreedEnd(bytes, at, ">", kDeclarationEnds);
  if (end == std::string_view::npos) return end;
  const std::string_view inside = bytes.substr(at + 2, end - at - 2);
  return inside.find_first_of("<[") == std::string_view::npos ? end : std::string_view::npos;
}

// Counts elements and their nesting the way any XML reader sees them. Comments, processing
// instructions, CDATA sections and declarations are skipped to the one end every reader finds
// for them; one that readers could end in different places, a '<' inside a tag, or an end tag
// that closes another element than the last one opened refuses the bytes, so that no reading
// of them hides elements from this count.
bool ScanXml(std::string_view bytes, std::string* why) {
  if (bytes.find('\0') != std::string_view::npos) {
    Say(why, "a NUL byte in an XML property list");
    return false;
  }
  std::vector<std::string_view> open;
  std::size_t elements = 0;
  for (std::size_t at = bytes.find('<'); at != std::string_view::npos; at = bytes.find('<', at)) {
    if (StartsWith(bytes, at, "<!") || StartsWith(bytes, at, "<?")) {
      const std::size_t next = PastSpecial(bytes, at);
      if (next == std::string_view::npos) {
        Say(why, "markup that does not end or that this reader does not follow");
        return false;
      }
      at = next;
      continue;
    }
    const bool closing = StartsWith(bytes, at, "</");
    const std::size_t name_at = at + (closing ? 2 : 1);
    const std::size_t name_end = std::min(bytes.find_first_of(" \t\r\n/>", name_at), bytes.size());
    // The tag's end past quoted attribute values, where every reader finds it; XML allows no
    // '<' inside a tag.
    const std::size_t past = AgreedEnd(bytes, at, ">", kTagEnds);
    if (name_end == name_at || past == std::string_view::npos ||
        bytes.substr(at + 1, past - at - 1).find('<') != std::string_view::npos) {
      Say(why, "a tag that is not well formed");
      return false;
    }
    const std::size_t end = past - 1;
    const std::string_view name = bytes.substr(name_at, name_end - name_at);
    if (closing) {
      if (open.empty() || open.back() != name) {
        Say(why, "an end tag that closes no open element");
        return false;
      }
      open.pop_back();
    } else {
      const bool empty = bytes[end - 1] == '/';
      if (++elements > kMaxValues + 1 || open.size() + 1 > kMaxElementDepth) {
        Say(why, elements > kMaxValues + 1 ? "more values than a property list may hold"
                                           : "nested deeper than 64 levels");
        return false;
      }
      if (!empty) open.push_back(name);
    }
    at = end + 1;
  }
  return true;
}

// A binary property list: a header, its objects, a table of their offsets and a trailer of 32
// bytes naming the widths, the object count, the top object and where the table starts.
class BinaryScan {
 public:
  explicit BinaryScan(std::string_view bytes) : bytes_(bytes) {}

  bool Run(std::string* why) {
    if (!ReadTrailer()) {
      Say(why, "a binary property list whose trailer or object table is out of bounds");
      return false;
    }
    seen_.assign(count_, Seen{});
    const char* refused = Walk();
    if (refused != nullptr) {
      Say(why, refused);
      return false;
    }
    return true;
  }

 private:
  enum class State : uint8_t { kNew, kOpen, kDone };
  struct Seen {
    State state = State::kNew;
    int height = 0;          // the deepest nesting below the object
    std::size_t values = 0;  // the values libplist makes of it, itself included
  };
  struct Object {
    uint64_t refs_at = 0;  // where its references start
    uint64_t refs = 0;     // how many (keys and values of a dictionary)
  };
  struct Frame {
    uint64_t index;
    Object object;
    uint64_t next;
    Seen seen;
  };
  static constexpr std::size_t kTrailerBytes = 32;
  static constexpr std::size_t kHeaderBytes = 8;

  uint64_t Number(uint64_t at, unsigned width) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      value = value << 8 | static_cast<uint8_t>(bytes_[at + i]);
    }
    return value;
  }

  bool ReadTrailer() {
    if (bytes_.size() < kHeaderBytes + kTrailerBytes) return false;
    const uint64_t trailer = bytes_.size() - kTrailerBytes;
    offset_width_ = static_cast<uint8_t>(bytes_[trailer + 6]);
    ref_width_ = static_cast<uint8_t>(bytes_[trailer + 7]);
    count_ = Number(trailer + 8, 8);
    const uint64_t top = Number(trailer + 16, 8);
    table_ = Number(trailer + 24, 8);
    top_ = top;
    return offset_width_ >= 1 && offset_width_ <= 8 && ref_width_ >= 1 && ref_width_ <= 8 &&
           count_ >= 1 && count_ <= kMaxValues && top < count_ && table_ >= kHeaderBytes &&
           table_ <= trailer && count_ * offset_width_ <= trailer - table_;
  }

  // The object's references, after checking that it lies before the offset table and that
  // its strings hold no NUL. False for an object this scan cannot read.
  bool Read(uint64_t index, Object* object, const char** refused) const {
    const uint64_t at = Number(table_ + index * offset_width_, offset_width_);
    *refused = "a binary object out of bounds";
    if (at < kHeaderBytes || at >= table_) return false;
    const auto marker = static_cast<uint8_t>(bytes_[at]);
    const unsigned kind = marker >> 4;
    uint64_t length = marker & 0x0F;
    uint64_t start = at + 1;
    const bool sized = kind == 0x4 || kind == 0x5 || kind == 0x6 || kind == 0x7 || kind == 0xA ||
                       kind == 0xC || kind == 0xD;
    if (!sized) {
      *object = Object{};
      return true;
    }
    if (length == 0x0F) {
      if (start >= table_) return false;
      const auto size_marker = static_cast<uint8_t>(bytes_[start]);
      const unsigned width = 1u << (size_marker & 0x0F);
      if ((size_marker >> 4) != 0x1 || width > 8 || start + 1 + width > table_) return false;
      length = Number(start + 1, width);
      start += 1 + width;
    }
    // Every length is checked against the bytes before it is multiplied.
    const uint64_t room = table_ - start;
    if (length > room) return false;
    switch (kind) {
      case 0x5:
      case 0x7:
        *refused = "a string holding a NUL byte";
        return std::memchr(bytes_.data() + start, 0, length) == nullptr;
      case 0x6:
        if (2 * length > room) return false;
        *refused = "a string holding a NUL character";
        for (uint64_t i = 0; i < length; ++i) {
          if (bytes_[start + 2 * i] == 0 && bytes_[start + 2 * i + 1] == 0) return false;
        }
        return true;
      case 0xD:
        length *= 2;
        [[fallthrough]];
      case 0xA:
      case 0xC:
        if (length > room / ref_width_) return false;
        *object = Object{start, length};
        return true;
      default:
        *object = Object{};
        return true;
    }
  }

  // Adds a finished child to the frame of its container, at `depth`; the reason for refusing
  // when the tree grows too large or too deep.
  static const char* Add(Frame* parent, std::size_t depth, const Seen& child) {
    if (depth + 1 + static_cast<std::size_t>(child.height) > static_cast<std::size_t>(kMaxDepth)) {
      return "nested deeper than 64 levels";
    }
    parent->seen.height = std::max(parent->seen.height, child.height + 1);
    parent->seen.values += child.values;
    return parent->seen.values > kMaxValues ? "more values than a property list may hold" : nullptr;
  }

  // Follows every reference from the top object as libplist will, without recursion, each
  // object read once and its size and height remembered for the other references to it.
  const char* Walk() {
    std::vector<Frame> stack;
    const char* refused = nullptr;
    Object top;
    if (!Read(top_, &top, &refused)) return refused;
    seen_[top_].state = State::kOpen;
    stack.push_back(Frame{top_, top, 0, Seen{State::kOpen, 0, 1}});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.object.refs) {
        Seen done = frame.seen;
        done.state = State::kDone;
        seen_[frame.index] = done;
        stack.pop_back();
        if (!stack.empty() && (refused = Add(&stack.back(), stack.size() - 1, done)) != nullptr) {
          return refused;
        }
        continue;
      }
      const uint64_t child = Number(frame.object.refs_at + frame.next * ref_width_, ref_width_);
      ++frame.next;
      if (child >= count_) return "a reference to no object";
      if (seen_[child].state == State::kOpen) return "a reference cycle";
      if (seen_[child].state == State::kDone) {
        if ((refused = Add(&frame, stack.size() - 1, seen_[child])) != nullptr) return refused;
        continue;
      }
      Object object;
      if (!Read(child, &object, &refused)) return refused;
      if (object.refs == 0) {
        seen_[child] = Seen{State::kDone, 0, 1};
        if ((refused = Add(&frame, stack.size() - 1, seen_[child])) != nullptr) return refused;
        continue;
      }
      if (stack.size() > static_cast<std::size_t>(kMaxDepth)) return "nested deeper than 64 levels";
      seen_[child].state = State::kOpen;
      stack.push_back(Frame{child, object, 0, Seen{State::kOpen, 0, 1}});
    }
    return nullptr;
  }

  std::string_view bytes_;
  unsigned offset_width_ = 0;
  unsigned ref_width_ = 0;
  uint64_t count_ = 0;
  uint64_t top_ = 0;
  uint64_t table_ = 0;
  std::vector<Seen> seen_;
};

// Every value of the tree libplist built, walked without recursion: the reason for refusing a
// tree nested deeper than kMaxDepth, holding more than kMaxValues values or a string with a
// NUL byte (against the length libplist gives); null for a sound tree. The scan of the bytes
// bounded the tree already; this walk keeps every later walk safe should a reading of the
// bytes ever escape it.
const char* RefusedTree(plist_t top) {
  struct Visit {
    plist_t node;
    int depth;
  };
  std::vector<Visit> pending = {{top, 0}};
  std::size_t values = 0;
  while (!pending.empty()) {
    const Visit visit = pending.back();
    pending.pop_back();
    if (++values > kMaxValues) return "more values than a property list may hold";
    if (visit.depth > kMaxDepth) return "nested deeper than 64 levels";
    switch (plist_get_node_type(visit.node)) {
      case PLIST_STRING:
        if (!Text(visit.node).has_value()) return "a string holding a NUL byte";
        break;
      case PLIST_ARRAY:
        for (uint32_t i = 0, n = plist_array_get_size(visit.node); i < n; ++i) {
          pending.push_back({plist_array_get_item(visit.node, i), visit.depth + 1});
        }
        break;
      case PLIST_DICT: {
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(visit.node, &iter);
        if (iter == nullptr) return "a dictionary that cannot be read";
        for (;;) {
          // No key asked for: the library's key accessor aborts on a key with a NUL; the scan
          // of the bytes refused those already.
          plist_t value = nullptr;
          plist_dict_next_item(visit.node, iter, nullptr, &value);
          if (value == nullptr) break;
          pending.push_back({value, visit.depth + 1});
        }
        std::free(iter);
        break;
      }
      default:
        break;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> Text(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
    return std::nullopt;
  }
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (text == nullptr || std::memchr(text, 0, static_cast<std::size_t>(length)) != nullptr) {
    return std::nullopt;
  }
  return std::string(text, static_cast<std::size_t>(length));
}

Ptr Parse(std::string_view bytes, Forms forms, std::string* why) {
  if (bytes.size() > kMaxFileBytes) {
    Say(why, "too large");
    return nullptr;
  }
  const auto length = static_cast<uint32_t>(bytes.size());
  const bool binary = bytes.size() >= 8 && plist_is_binary(bytes.data(), length) != 0;
  if ((binary && forms == Forms::kXmlOnly) || (!binary && forms == Forms::kBinaryOnly)) {
    Say(why, binary ? "not an XML property list" : "not a binary property list");
    return nullptr;
  }
  if (binary ? !BinaryScan(bytes).Run(why) : !ScanXml(bytes, why)) {
    return nullptr;
  }
  plist_t root = nullptr;
  if (binary) {
    plist_from_bin(bytes.data(), length, &root);
  } else {
    plist_from_xml(bytes.data(), length, &root);
  }
  Ptr owned(root);
  if (!owned) {
    Say(why, binary ? "not a binary property list" : "not an XML property list");
    return nullptr;
  }
  if (const char* refused = RefusedTree(owned.get()); refused != nullptr) {
    Say(why, refused);
    return nullptr;
  }
  return owned;
}

Ptr ReadFile(const std::string& path, std::string* why) {
  std::string bytes;
  if (const int failure = inputs::ReadRegularFile(path, kMaxFileBytes, &bytes); failure != 0) {
    Say(why, failure == EINVAL  ? "not a regular file"
             : failure == EFBIG ? "too large"
                                : "cannot be read");
    return nullptr;
  }
  return Parse(bytes, Forms::kXmlOrBinary, why);
}

}  // namespace kv::bundles::plists
