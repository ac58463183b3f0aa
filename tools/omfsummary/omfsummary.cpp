// omfsummary FILE: prints what an OMF file holds, read back through the toolkit's reader: who
// wrote it, the composition's timecode and audio tracks with their components (lengths in
// samples at the track's edit rate), and each clip's AIFC media. Answers 0, or 1 when the file
// cannot be read, or only in part.
#include "tools/omfsummary/omfsummary.h"

#include <getopt.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "container/CMAPI.h"
#include "platform/omftoolkit/omfreader.h"
#include "platform/omftoolkit/omftoolkit.h"

namespace {

constexpr int kMaxDepth = 8;  // nested scopes inside nested scopes: a damaged file, not ours
// A name or an identifier is printed up to this many bytes, then "...": a file that names its
// mobs at length prints no more for that.
constexpr std::size_t kPrintedTextBytes = 256;

std::string Str(omfObject_t object, const char* property) {
  std::string value;
  bool cut = false;
  if (kv::omftoolkit::StringCut(object, property, kPrintedTextBytes, &value, &cut) != OM_ERR_NONE) {
    return "?";
  }
  return cut ? value + "..." : value;
}

int64_t Int(omfObject_t object, const char* property) {
  int64_t value = 0;
  return kv::omftoolkit::Int(object, property, &value) == OM_ERR_NONE ? value : -1;
}

omfObject_t Ref(omfObject_t object, const char* property) {
  omfObject_t ref = nullptr;
  return kv::omftoolkit::Ref(object, property, &ref) == OM_ERR_NONE ? ref : nullptr;
}

std::vector<omfObject_t> Refs(omfObject_t object, const char* property) {
  std::vector<omfObject_t> refs;
  kv::omftoolkit::Refs(object, property, &refs);
  return refs;
}

std::string Rational(omfObject_t object, const char* property) {
  omfRational_t r{};
  if (kv::omftoolkit::Rational(object, property, &r) != OM_ERR_NONE) return "?";
  return std::to_string(r.numerator) + "/" + std::to_string(r.denominator);
}

std::string MobName(const kv::omftoolkit::MobTable& mobs, omfObject_t clip) {
  omfUID_t id{};
  if (kv::omftoolkit::UID(clip, "OMFI:SCLP:SourceID", &id) != OM_ERR_NONE) return "?";
  omfObject_t mob = mobs.Find(id);
  return mob != nullptr ? Str(mob, "OMFI:MOBJ:Name") : "?";
}

// An effect's control on argument 1: constant, or varying with its number of points.
std::string Control(omfObject_t effect) {
  for (omfObject_t slot : Refs(effect, "OMFI:EFFE:EffectSlots")) {
    if (Int(slot, "OMFI:ESLT:ArgID") != 1) continue;
    omfObject_t value = Ref(slot, "OMFI:ESLT:ArgValue");
    const std::string cls = kv::omftoolkit::ClassOf(value);
    if (cls == "CVAL") return "constant";
    if (cls == "VVAL") {
      return "varying, " + std::to_string(Refs(value, "OMFI:VVAL:PointList").size()) + " points";
    }
  }
  return "no control";
}

std::string EffectID(omfObject_t effect) {
  omfObject_t kind = Ref(effect, "OMFI:EFFE:EffectKind");
  return kind != nullptr ? Str(kind, "OMFI:EDEF:EffectID") : "?";
}

// The components a component holds, as printed under it: a nested scope's slots, an effect's
// input (argument -1: the pan effect under a level, the clip's reference).
std::vector<omfObject_t> Inner(omfObject_t part) {
  const std::string cls = kv::omftoolkit::ClassOf(part);
  if (cls == "NEST") return Refs(part, "OMFI:NEST:Slots");
  std::vector<omfObject_t> inner;
  if (cls == "EFFE") {
    for (omfObject_t slot : Refs(part, "OMFI:EFFE:EffectSlots")) {
      if (Int(slot, "OMFI:ESLT:ArgID") != -1) continue;
      if (omfObject_t input = Ref(slot, "OMFI:ESLT:ArgValue")) inner.push_back(input);
    }
  }
  return inner;
}

// A component is printed once, however many places refer to it (a damaged file may have a
// scope hold itself in each of its slots, which printed in full would never end). One
// referred to from more than one place carries an id ("#1") at its printing; each further
// place names it by that id only.
class ComponentPrinter {
 public:
  explicit ComponentPrinter(const kv::omftoolkit::MobTable& mobs) : mobs_(mobs) {}

  // Counts the places that refer to each component, in the order Print visits them.
  void Count(omfObject_t part, int depth) {
    if (++places_[part] > 1 || depth >= kMaxDepth) return;
    for (omfObject_t inner : Inner(part)) Count(inner, depth + 1);
  }

  void Print(omfObject_t part, const std::string& indent, int depth) {
    const std::string cls = kv::omftoolkit::ClassOf(part);
    if (const auto seen = ids_.find(part); seen != ids_.end()) {
      std::printf("%s%s #%d again\n", indent.c_str(), cls.c_str(), seen->second);
      return;
    }
    int id = 0;
    if (places_[part] > 1) id = ++last_id_;
    ids_[part] = id;
    std::printf("%s%s %lld", indent.c_str(), cls.c_str(),
                static_cast<long long>(Int(part, "OMFI:CPNT:Length")));
    if (id != 0) std::printf(" #%d", id);
    if (cls == "SCLP") {
      std::printf(" of \"%s\" from %lld", MobName(mobs_, part).c_str(),
                  static_cast<long long>(Int(part, "OMFI:SCLP:StartTime")));
    } else if (cls == "TRAN") {
      omfObject_t effect = Ref(part, "OMFI:TRAN:Effect");
      std::printf(" cut at %lld, %s", static_cast<long long>(Int(part, "OMFI:TRAN:CutPoint")),
                  effect != nullptr ? EffectID(effect).c_str() : "?");
    } else if (cls == "EFFE") {
      std::printf(" %s (%s)", EffectID(part).c_str(), Control(part).c_str());
    }
    std::printf("\n");
    if (depth >= kMaxDepth) return;
    for (omfObject_t inner : Inner(part)) Print(inner, indent + "  ", depth + 1);
  }

 private:
  const kv::omftoolkit::MobTable& mobs_;
  std::map<omfObject_t, int> places_;
  std::map<omfObject_t, int> ids_;  // printed components, with their ids (0: none needed)
  int last_id_ = 0;
};

// The components of a track's segment, as printed under the track.
std::vector<omfObject_t> TrackParts(omfObject_t segment) {
  return kv::omftoolkit::ClassOf(segment) == "SEQU" ? Refs(segment, "OMFI:SEQU:Components")
                                                    : std::vector<omfObject_t>{segment};
}

void PrintComposition(const kv::omftoolkit::MobTable& mobs, omfObject_t mob) {
  std::printf("composition \"%s\"\n", Str(mob, "OMFI:MOBJ:Name").c_str());
  const std::vector<omfObject_t> slots = Refs(mob, "OMFI:MOBJ:Slots");
  ComponentPrinter printer(mobs);
  for (omfObject_t slot : slots) {
    omfObject_t segment = Ref(slot, "OMFI:MSLT:Segment");
    if (kv::omftoolkit::ClassOf(segment) == "TCCP") continue;
    for (omfObject_t part : TrackParts(segment)) printer.Count(part, 0);
  }
  for (omfObject_t slot : slots) {
    omfObject_t segment = Ref(slot, "OMFI:MSLT:Segment");
    if (kv::omftoolkit::ClassOf(segment) == "TCCP") {
      std::printf("  timecode from frame %lld at %lld fps%s\n",
                  static_cast<long long>(Int(segment, "OMFI:TCCP:StartTC")),
                  static_cast<long long>(Int(segment, "OMFI:TCCP:FPS")),
                  Int(segment, "OMFI:TCCP:Flags") == 1 ? ", drop-frame" : "");
      continue;
    }
    omfObject_t track = Ref(slot, "OMFI:MSLT:TrackDesc");
    std::printf("  track %lld \"%s\" at %s, %lld samples\n",
                static_cast<long long>(track != nullptr ? Int(track, "OMFI:TRKD:TrackID") : -1),
                track != nullptr ? Str(track, "OMFI:TRKD:TrackName").c_str() : "?",
                Rational(slot, "OMFI:MSLT:EditRate").c_str(),
                static_cast<long long>(Int(segment, "OMFI:CPNT:Length")));
    for (omfObject_t part : TrackParts(segment)) printer.Print(part, "    ", 0);
  }
}

// The AIFC summary's COMM chunk: channels, sample frames and sample size (big-endian).
void PrintMedia(omfObject_t fileMob) {
  omfObject_t descriptor = Ref(fileMob, "OMFI:SMOB:MediaDescription");
  if (descriptor == nullptr) return;
  std::string type;
  std::vector<unsigned char> summary;
  int channels = -1;
  int bits = -1;
  if (kv::omftoolkit::Bytes(descriptor, "OMFI:AIFD:Summary", &type, &summary) == OM_ERR_NONE &&
      summary.size() >= 40) {
    channels = (summary[32] << 8) | summary[33];
    bits = (summary[38] << 8) | summary[39];
  }
  std::printf("  \"%s\": %s, %lld samples at %s Hz, %d channel(s) of %d bits\n",
              Str(fileMob, "OMFI:MOBJ:Name").c_str(), kv::omftoolkit::ClassOf(descriptor).c_str(),
              static_cast<long long>(Int(descriptor, "OMFI:MDFL:Length")),
              Rational(descriptor, "OMFI:MDFL:SampleRate").c_str(), channels, bits);
}

constexpr const char* kUsage = "usage: omfsummary FILE\n       omfsummary --help | --version\n";

constexpr const char* kHelp =
    "Prints what an OMF interchange file holds: who wrote it, the composition's timecode\n"
    "and audio tracks with their components, and each clip's media.\n"
    "\n"
    "  --help     prints this help and exits\n"
    "  --version  prints the version and exits\n"
    "\n"
    "Exit status:\n"
    "  0  the summary was printed\n"
    "  1  the file could not be read, or only in part: missing, not readable, not an OMF\n"
    "     file, or damaged\n"
    "  2  a usage error\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "omfsummary: %s\n%sTry 'omfsummary --help' for more information.\n",
               why.c_str(), kUsage);
  return 2;
}

int FileError(const std::string& path, const std::string& reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "omfsummary: %s: %s\n", path.c_str(), reason.c_str());
  return 1;
}

// Tells a file the toolkit cannot open apart: missing, not a regular file, not readable, or a
// file without the container's label at its end (no OMF file at all). Answers the exit status
// when the file is not worth handing to the toolkit, else 0.
int CheckFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (st.type() == std::filesystem::file_type::not_found) {
    return FileError(path, "No such file or directory");
  }
  if (st.type() != std::filesystem::file_type::regular) {
    return FileError(path, "not a regular file");
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return FileError(path,
                     std::string("cannot be read: ") + (errno != 0 ? std::strerror(errno) : "?"));
  }
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  std::array<char, kCMMagicLength> magic{};
  if (ec || size < kCMLabelSize ||
      !in.seekg(static_cast<std::streamoff>(size - kCMLabelSize))
           .read(magic.data(), magic.size()) ||
      std::memcmp(magic.data(), kCMMagicBytes, kCMMagicLength) != 0) {
    return FileError(path, "not an OMF file (no container label at its end)");
  }
  return 0;
}

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int omfsummaryMain(int argc, const char* const* argv) {
  opterr = 0;
  optind = 0;  // a full restart of the parser: the fuzz target calls this again and again
  int c = 0;
  // getopt_long permutes argv only through its pointers; the strings stay as they are.
  char** args = const_cast<char**>(argv);
  while ((c = getopt_long(argc, args, "+h", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'h':
        std::fputs(kUsage, stdout);
        std::fputs("\n", stdout);
        std::fputs(kHelp, stdout);
        return 0;
      case 'V':
        std::printf("omfsummary %s\n", KV_VERSION);
        return 0;
      default:
        return Usage(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (argc - optind != 1) return Usage(argc == optind ? "no file given" : "one file only");
  const std::string path = argv[optind];
  if (const int status = CheckFile(path)) return status;
  omfSessionHdl_t session = nullptr;
  if (const omfErr_t error = omfsBeginSession(nullptr, &session); error != OM_ERR_NONE) {
    std::fprintf(stderr, "omfsummary: %s\n", omfsGetErrorString(error));
    return 1;
  }
  omfHdl_t file = nullptr;
  std::string why;
  if (const omfErr_t error = kv::omftoolkit::Open(session, path, &file, &why);
      error != OM_ERR_NONE) {
    omfsEndSession(session);
    // The container's own reason, where it refused the file, says what is damaged.
    return FileError(path, "damaged OMF file: " + (why.empty() ? omfsGetErrorString(error) : why));
  }
  omfObject_t head = kv::omftoolkit::Head(file);
  for (omfObject_t ident : Refs(head, "OMFI:HEAD:IdentificationList")) {
    std::printf("written by %s %s %s (%s)\n", Str(ident, "OMFI:IDNT:CompanyName").c_str(),
                Str(ident, "OMFI:IDNT:ProductName").c_str(),
                Str(ident, "OMFI:IDNT:ProductVersionString").c_str(),
                Str(ident, "OMFI:IDNT:Platform").c_str());
  }
  kv::omftoolkit::MobTable table;
  table.Read(file);
  const std::vector<omfObject_t>& mobs = table.mobs();
  std::printf("%zu mobs\n", mobs.size());
  for (omfObject_t mob : mobs) {
    if (kv::omftoolkit::ClassOf(mob) == "CMOB") PrintComposition(table, mob);
  }
  std::printf("media\n");
  for (omfObject_t mob : mobs) {
    if (kv::omftoolkit::ClassOf(mob) == "SMOB") PrintMedia(mob);
  }
  // A part the container would not read leaves the summary short: the run fails with its reason.
  const std::string refusal = kv::omftoolkit::Refusal(file);
  omfsCloseFile(file);
  omfsEndSession(session);
  if (!refusal.empty()) return FileError(path, "damaged OMF file: " + refusal);
  return 0;
}
