// A readable dump of a dictionary into the host's log folder: every value, run-time ones
// included, one a line with its type, nested dictionaries and lists indented, so that a
// plug-in's developer can see what a node holds without a debugger.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

// DumpNode fails once depth passes this, so a node that holds itself ends the dump with an error
// instead of recursing forever; nodes from depth 0 (the top) through 512 still print.
constexpr int32_t kMaxDumpDepth = 512;
// Dumps are numbered from 1; a name already taken is passed over.
constexpr int32_t kMaxDumpNumber = 100000;

// Copies the first sizeof(T) bytes of the value's inline storage into a T with memcpy, rather than
// casting the byte array to a T pointer.
template <typename T>
T Read(const Value& v) {
  T out;
  std::memcpy(&out, v.bytes, sizeof out);
  return out;
}

// Quote and backslash get a backslash before them, and bytes below 0x20 become \xHH (a tab prints
// as \x09); bytes from 0x80 up pass through unchanged.
std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      // "\x", two hex digits and the terminator need five bytes, so eight is enough.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Decimal(double d) {
  char text[40];
  // Seventeen significant digits are enough for any double to read back exactly; floats are
  // widened first, so 0.1f prints as 0.10000000149011612.
  std::snprintf(text, sizeof text, "%.17g", d);
  return text;
}

bool DumpNode(const QVDictInt* node, int32_t depth, std::string* out);

// The value's text after "name (type): "; false when the tree is too deep (a node that holds
// itself).
bool DumpValue(const Value& v, int32_t depth, std::string* out) {
  switch (v.type) {
    case kQVTypeDict:
      // The child prints one level deeper, so its entries indent two more spaces, and its false
      // result passes straight up.
      return DumpNode(static_cast<const QVDictInt*>(v.ref), depth + 1, out);
    case kQVTypeInt32:
    case kQVTypeQuality:
      *out += std::to_string(Read<int32_t>(v));
      break;
    case kQVTypeFloat32:
      *out += Decimal(Read<float>(v));
      break;
    case kQVTypeFloat64:
      *out += Decimal(Read<double>(v));
      break;
    case kQVTypeBool:
      *out += v.bytes[0] != 0 ? "true" : "false";
      break;
    case kQVTypeFlag:
      *out += "(flag)";
      break;
    case kQVTypeString:
      *out += Quoted(static_cast<const char*>(v.ref));
      break;
    case kQVTypeInt64:
      *out += std::to_string(Read<int64_t>(v));
      break;
    case kQVTypeRect: {
      const auto r = Read<QVRect>(v);
      *out += "{top " + std::to_string(r.top) + ", left " + std::to_string(r.left) + ", bottom " +
              std::to_string(r.bottom) + ", right " + std::to_string(r.right) + "}";
      break;
    }
    case kQVTypeTime: {
      const auto t = Read<QVTimeValue>(v);
      *out += "{frames " + Decimal(t.frames) + ", base " + std::to_string(t.base) + ", drop " +
              std::to_string(t.drop) + "}";
      break;
    }
    case kQVTypeItemSpec: {
      const auto s = Read<QVItemSpec>(v);
      *out += "{kind " + std::to_string(s.kind) + ", track " + std::to_string(s.track) +
              ", index " + std::to_string(s.index) + "}";
      break;
    }
    case kQVTypeFileRec: {
      std::string name;
      std::string path;
      // When the host can't describe the record, a placeholder is printed and the dump goes on; an
      // empty path is shown as offline.
      if (!Lent().file_record(v.ref, &name, &path)) {
        *out += "(file record)";
        break;
      }
      *out += "file " + Quoted(name.c_str()) +
              (path.empty() ? std::string(" (offline)") : " at " + Quoted(path.c_str()));
      break;
    }
    case kQVTypeHandler:
      *out += "(handler object)";
      break;
    case kQVTypeBlock:
      *out += "(host block of " + std::to_string(QVMemoryPtrGetSize(v.ref)) + " bytes)";
      break;
    case kQVTypePointer:
      *out += "(pointer)";
      break;
    default:
      *out += "(type " + std::to_string(v.type) + ")";
      break;
  }
  return true;
}

bool DumpNode(const QVDictInt* node, int32_t depth, std::string* out) {
  if (depth > kMaxDumpDepth) return false;
  // Two spaces per level; entries get two more than their own brackets.
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  *out += node->is_list ? "[\n" : "{\n";
  // List entries are numbered by position from 1, and their keys are not printed.
  int32_t index = 0;
  for (const Entry& e : node->entries) {
    ++index;
    *out += indent + "  ";
    if (node->is_list) {
      *out += std::to_string(index);
    } else {
      // A key with no registered name prints as its number.
      const std::string* name = KeyName(e.key);
      *out += name != nullptr ? Quoted(name->c_str()) : "(key " + std::to_string(e.key) + ")";
    }
    *out += " (" + std::to_string(e.value.type) + "): ";
    // The same depth is passed on, because DumpValue adds one only when it enters a nested node.
    if (!DumpValue(e.value, depth, out)) return false;
    *out += "\n";
  }
  *out += indent + (node->is_list ? "]" : "}");
  // The closing bracket has no newline; the parent entry or DictDumpToFile adds it.
  return true;
}

}  // namespace

int32_t DictDumpToFile(QVDictInt* dictionary, int32_t flags) {
  return Guarded("QVDictDumpToFile", [&] {
    QVDictInt* node = ResolveNode(dictionary);
    // Any non-zero flags are refused.
    if (!IsNode(node) || flags != 0) return int32_t{kQVErrBadArgument};
    std::string text;
    // An over-deep tree writes no file.
    if (!DumpNode(node, 0, &text)) return int32_t{kQVErrBadArgument};
    text += "\n";
    const std::string folder = kv::host::PathUnderRoot("logs");
    std::error_code ec;
    // A failure here is ignored on purpose, since it surfaces as a write error below.
    std::filesystem::create_directories(folder, ec);
    // The first number whose file doesn't exist yet is used. Any error other than "exists" is
    // returned at once, without trying later numbers.
    for (int32_t n = 1; n <= kMaxDumpNumber; ++n) {
      const std::string path = folder + "/dict-dump-" + std::to_string(n) + ".txt";
      const int32_t err = kv::files::WriteNewPrivateFile(path, text);
      if (err == kQVErrFileExists) continue;
      // Only a successful write is logged.
      if (err == kQVNoErr) QVCoreDebugText(0, "dictionary dumped to %s", path.c_str());
      return err;
    }
    // All 100000 names were taken.
    return int32_t{kQVErrFileExists};
  });
}

}  // namespace kvh
