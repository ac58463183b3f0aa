// Printable listings, file copies between volumes, CR LF copies and list
// titles.
#include "edl/engine/listing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/listops.h"
#include "edl/engine/reader.h"
#include "edl/engine/rt11.h"
#include "edl/engine/volume.h"

namespace {

constexpr uint32_t kTypeText = 0x54455854;     // 'TEXT'
constexpr uint32_t kCreatorNtla = 0x6E746C61;  // 'ntla'
constexpr int kTitleProbe = 8;                 // a title starts within these characters
constexpr std::size_t kHeaderTitleColumn = 8;  // after "Page 1  "
constexpr int kMaxPageNumber = 999;

constexpr char kSonyTitle9000[] = "SONY BVE-9000/9100 EDIT DECISION LIST";
constexpr char kSonyTitle[] = "SONY EDIT DECISION LIST";

// Column headers that open a Sony list.
constexpr std::array<std::string_view, 2> kSonyColumnHeaders = {{
    "EDT REL MODE  TYP",     // the older machines
    "EDT  REL   MODE  TYP",  // the later ones
}};

// Labels put in front of the device data lines of a Sony listing, by the
// text the line holds from column 4.
struct DeviceLabel {
  std::string_view code;
  const char* label;
};
constexpr std::size_t kDeviceLabelCount = 18;
constexpr std::array<DeviceLabel, kDeviceLabelCount> kDeviceLabels = {{
    {"MX", "VTR Motion Control Information: "},             // VTR motion
    {"MY", "VTR Motion Control Information: "},             // VTR motion
    {"MZ", "VTR Motion Control Information: "},             // VTR motion
    {"M2", "VTR Motion Control Information: "},             // VTR motion
    {"C1A", "Color Corrector Data: "},                      // colour corrector
    {"MAL", "Audio Mixer Control Information: "},           // audio mixer
    {"S1", "Switcher Control Information: "},               // switcher
    {"S2", "Switcher Control Information: "},               // switcher
    {"S3A", "Grass Valley 1600 Control Information: "},     // peripheral A
    {"S3B", "Grass Valley 100 Control Information: "},      // peripheral B
    {"S3C", "Grass Valley 200 Control Information: "},      // peripheral C
    {"S3D", "Grass Valley 300 Control Information: "},      // peripheral D
    {"S3E", "HDS-1000 Control Information: "},              // peripheral E
    {"S3F", "BVS-2000/2100 Control Information: "},         // peripheral F
    {"S3G", "BVS-3000/5000/8000 Control Information: "},    // peripheral G
    {"S3H", "Grass Valley Kadenza Control Information: "},  // peripheral H
    {"S3I", "Abekas A-84 Control Information: "},           // peripheral I
    {"S3J", "SEG-2550 Control Information: "},              // peripheral J
}};
// Any other peripheral letter.
constexpr char kLabelPeripheral[] = "Peripheral Device Control Information: ";

std::tm SystemClock() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// ---------------------------------------------------------------------------
// One end of a copy or listing: a platform file or an RT-11 stream.
// ---------------------------------------------------------------------------
struct Source {
  FILE* file = nullptr;
  RTiob* rt = nullptr;
};

struct Sink {
  FILE* file = nullptr;
  RTiob* rt = nullptr;
  VolReplacement temp;  // platform output: written beside its place, renamed at the end
  std::string target;
};

void CloseSource(EngineState& st, Source& s) {
  if (s.file != nullptr) std::fclose(s.file);
  if (s.rt != nullptr) RT_Discard(st, s.rt);
  s = Source{};
}

// A sink that was not finished gives up what it wrote.
void DropSink(EngineState& st, Sink& s) {
  if (s.file != nullptr) std::fclose(s.file);
  if (s.rt != nullptr) RT_Discard(st, s.rt);
  s.file = nullptr;
  s.rt = nullptr;
}

// The volume of a path: 1 RT-11 floppy, 0 platform, -1 refused.
int Classify(EngineState& st, const char* path) {
  const int floppy = RT_Classify_floppy(st, path);
  if (floppy != 0) return floppy;
  char copy[VOL_MAX_PATH + 1];
  if (std::strlen(path) > VOL_MAX_PATH) return -1;
  QUIL_Copy(copy, path);
  return RT_Classify_file(st, copy) == 0 ? 0 : -1;
}

// Opens a file of an RT-11 floppy in `mode`. Classifying the path raised `routed`, the flag that
// sends the engine's own reads or writes to the floppy; this end holds its own stream, so the
// flag is lowered again. Null, with the error set, when the file cannot be opened.
RTiob* OpenOnFloppy(EngineState& st, const char* path, const char* mode, int16_t& routed) {
  std::string name = path;
  GetEdlName(name.data());
  RTiob* rt = RTfopen(st, name.c_str(), mode);
  routed = 0;
  if (rt == nullptr) ERR_Set(st, QERR_FILEOPEN);
  return rt;
}

int OpenSource(EngineState& st, const char* path, Source* s) {
  const int kind = Classify(st, path);
  if (kind < 0) return -1;
  if (kind == 1) {
    s->rt = OpenOnFloppy(st, path, "r", st.session.use_rt);
    return s->rt != nullptr ? 0 : -1;
  }
  s->file = VOL_OpenRegular(path, "rb");
  if (s->file == nullptr) {
    ERR_Set(st, QERR_FILEOPEN);
    return -1;
  }
  return 0;
}

int CreateSink(EngineState& st, const char* path, Sink* s) {
  const int kind = Classify(st, path);
  if (kind < 0) return -1;
  if (kind == 1) {
    s->rt = OpenOnFloppy(st, path, "w", st.rt11.use_rtout);
    return s->rt != nullptr ? 0 : -1;
  }
  if (!s->temp.Create(path)) {
    ERR_Set(st, QERR_FILEOPEN);
    return -1;
  }
  s->file = VOL_OpenOutput(s->temp.path());
  if (s->file == nullptr) {
    ERR_Set(st, QERR_FILEOPEN);
    return -1;
  }
  s->target = path;
  return 0;
}

// Opens both ends of a listing or a copy, the sink first. On a failure whatever was opened is
// given up and the error the open set stands.
int OpenEnds(EngineState& st, const char* in_path, const char* out_path, Source* in, Sink* out) {
  if (in_path == nullptr || out_path == nullptr) {
    ERR_Set(st, QERR_NOINPUT);
    return -1;
  }
  if (CreateSink(st, out_path, out) != 0) {
    DropSink(st, *out);
    return -1;
  }
  if (OpenSource(st, in_path, in) != 0) {
    CloseSource(st, *in);
    DropSink(st, *out);
    return -1;
  }
  return 0;
}

// The next byte; -1 at the end; -2 on a read error.
int Get(EngineState& st, Source& s) {
  if (s.rt != nullptr) {
    const int c = RTgetc(st, s.rt);
    if (c >= 0) return c;
    return (s.rt->flags & RT_FLAG_ERROR) != 0 ? -2 : -1;
  }
  const int c = std::fgetc(s.file);
  if (c != EOF) return c;
  return std::ferror(s.file) != 0 ? -2 : -1;
}

// Whether the eighth bit of a list file is a mark on its 7-bit text (see
// IO_EighthBitIsAMark); a file on an RT-11 volume is taken as marked.
bool EighthBitIsAMark(const Source& s) { return s.file == nullptr || IO_EighthBitIsAMark(s.file); }

// The 7-bit characters a list's bytes stand for, as its reader takes them: a name's 8-bit byte
// that seven bits would make a control is left out, and in a list not marked as a whole a
// marked CR LF (0x8D then 0x8A or LF) is one line end. The listing and the CR LF copy end their
// lines where the reader does.
class ListCharacters {
 public:
  explicit ListCharacters(bool marks) : marks_(marks) {}
  // The character `got` stands for, or -1 when it stands for none (left out, or a 0x8D whose
  // meaning the next byte tells).
  int Take(int got) {
    const bool marked_end =
        std::exchange(marked_cr_, false) && IO_IsMarkedLineEnd(0x8D, got, marks_);
    if (got == 0x8D && !marks_) {
      marked_cr_ = true;
      return -1;
    }
    if (!marked_end && IO_IsNameByteLikeAControl(got, marks_)) return -1;
    return marked_end ? '\n' : got & 0x7F;
  }
  // Whether `got` is the marked end mark at the start of a line.
  bool EndsTheList(int got, bool line_empty) const {
    return IO_IsMarkedEndMark(got, line_empty && !marked_cr_, marks_);
  }

 private:
  bool marks_;
  bool marked_cr_ = false;
};

bool Put(EngineState& st, Sink& s, int c) {
  if (s.rt != nullptr) return RTputc(st, c, s.rt) >= 0;
  return std::fputc(c, s.file) != EOF;
}

bool PutText(EngineState& st, Sink& s, std::string_view text) {
  for (char c : text) {
    if (!Put(st, s, static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Ends a sink: the platform file replaces its target only when complete.
int FinishSink(EngineState& st, Sink& s) {
  if (s.rt != nullptr) {
    RTiob* rt = s.rt;
    s.rt = nullptr;
    return RTfclose(st, rt) == 0 ? 0 : -1;
  }
  FILE* f = s.file;
  s.file = nullptr;
  const bool flushed = std::fflush(f) == 0 && std::ferror(f) == 0;
  if (std::fclose(f) != 0 || !flushed) return -1;
  return s.temp.CommitTo(s.target.c_str()) ? 0 : -1;
}

// Closes both ends of a listing or a copy. The sink replaces its target only when the whole
// source was read and all of it written; else what it wrote is given up, a read error
// reported before a write error.
int CloseEnds(EngineState& st, Source& in, Sink& out, bool written, bool read_error) {
  CloseSource(st, in);
  if (read_error || !written) {
    ERR_Set(st, read_error ? QERR_ENDOFLIST : QERR_FILEWRITE);
    DropSink(st, out);
    return -1;
  }
  if (FinishSink(st, out) != 0) {
    ERR_Set(st, QERR_WRITE);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The printable listing.
// ---------------------------------------------------------------------------
class Listing {
 public:
  Listing(EngineState& state, Sink& out, bool paginate)
      : st(state), out_(out), paginate_(paginate) {}

  bool ok() const { return ok_; }

  // One line, as read, without its line end.
  void EndLine(const std::string& line) {
    if (!paginate_) {
      if (!line.empty()) Write(line + "\r");
      return;
    }
    if (StartsWith(line, "-------")) return;
    if (!title_found_) {
      if (!FindTitle(line)) return;
      WriteHeader();
    } else if (sony_) {
      WriteDeviceLabel(line);
    }
    Write(line);
    if (++lines_ >= st.listing.lpp) {
      Write("\r\f");
      // Pages past the last number the header shows keep showing it.
      if (page_ < kMaxPageNumber) ++page_;
      WriteHeader();
    } else {
      Write("\r");
    }
  }

  void Finish() {
    if (paginate_) Write("\f");
  }

 private:
  EngineState& st;
  bool FindTitle(const std::string& line) {
    if (StartsWith(line, "TITLE")) {
      title_ = line;
    } else if (StartsWith(line, "@")) {
      sony_ = true;
      title_ = line.size() == 1 ? kSonyTitle9000 : line.substr(1);
    } else if (StartsWith(line, kSonyColumnHeaders[0]) || StartsWith(line, kSonyColumnHeaders[1])) {
      sony_ = true;
      title_ = kSonyTitle;
    } else if (!line.empty() && std::isalpha(static_cast<unsigned char>(line[0])) != 0) {
      title_ = line;
    } else {
      return false;
    }
    title_found_ = true;
    return true;
  }

  void WriteHeader() {
    std::string h(IO_LISTING_WIDTH, ' ');
    std::size_t title_column = 0;
    if (st.listing.usepage == 1) {
      char page[sizeof "Page 999"];
      std::snprintf(page, sizeof page, "Page %-3d", std::clamp(page_, 1, kMaxPageNumber));
      h.replace(0, std::strlen(page), page);
      title_column = kHeaderTitleColumn;
    }
    const std::tm now =
        st.listing.listing_clock != nullptr ? st.listing.listing_clock() : SystemClock();
    char date[16] = "";
    char time[16] = "";
    if (st.listing.usedate == 1) std::strftime(date, sizeof date, "%m/%d/%y", &now);
    if (st.listing.usetime == 1) std::strftime(time, sizeof time, "%I:%M%p", &now);
    std::string stamp;
    if (date[0] != '\0') stamp += std::string(" ") + date;
    if (time[0] != '\0') stamp += std::string(" ") + time;
    const std::size_t stamp_column = IO_HEADER_DATE_END - stamp.size();
    const std::size_t room = stamp_column > title_column ? stamp_column - title_column : 0;
    const std::string title = title_.substr(0, room);
    h.replace(title_column, title.size(), title);
    h.replace(stamp_column, stamp.size(), stamp);
    Write(h + "\r\r\r");
    lines_ = IO_HEADER_LINES;
  }

  void WriteDeviceLabel(const std::string& line) {
    if (line.size() < 6) return;
    const std::string_view at(line.c_str() + 4, line.size() - 4);
    for (const DeviceLabel& d : kDeviceLabels) {
      if (StartsWith(at, d.code)) {
        Write(std::string(d.label) + "\r");
        return;
      }
    }
    if (StartsWith(at, "S3")) Write(std::string(kLabelPeripheral) + "\r");
  }

  void Write(const std::string& text) {
    if (ok_ && !PutText(st, out_, text)) ok_ = false;
  }

  Sink& out_;
  bool paginate_;
  bool ok_ = true;
  bool title_found_ = false;
  bool sony_ = false;
  std::string title_;
  int page_ = 1;
  int lines_ = 0;
};

}  // namespace

void IO_SetListingClock(EngineState& st, IO_ListingClock clock) {
  st.listing.listing_clock = clock;
}

void Cvt_printcodes(EngineState& st) {
  st.listing.hexcode_count = 0;
  std::memset(st.listing.hexcodes, 0, sizeof st.listing.hexcodes);
  const std::size_t n = strnlen(st.listing.font, sizeof st.listing.font);
  std::size_t i = 0;
  while (i < n && st.listing.hexcode_count < IO_HEXCODES) {
    if (st.listing.font[i] == ' ') {
      ++i;
      continue;
    }
    int value = 0;
    int digits = 0;
    while (digits < 2 && i < n &&
           std::isxdigit(static_cast<unsigned char>(st.listing.font[i])) != 0) {
      const char c =
          static_cast<char>(std::tolower(static_cast<unsigned char>(st.listing.font[i])));
      value = value * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
      ++digits;
      ++i;
    }
    if (digits == 0) break;  // not a code: the rest is not read
    st.listing.hexcodes[st.listing.hexcode_count++] = static_cast<uint8_t>(value);
  }
}

int32_t IO_Ascedl_to_file(EngineState& st, const char* in_path, const char* out_path,
                          int32_t paginate) {
  Sink out;
  Source in;
  if (OpenEnds(st, in_path, out_path, &in, &out) != 0) return -1;
  Cvt_printcodes(st);
  bool ok = true;
  for (int i = 0; i < st.listing.hexcode_count && ok; ++i)
    ok = Put(st, out, st.listing.hexcodes[i]);

  Listing listing(st, out, paginate != 0);
  ListCharacters characters(EighthBitIsAMark(in));
  std::string line;
  bool broke_at_width = false;
  bool read_error = false;
  while (ok) {
    const int got = Get(st, in);
    if (got == -2) read_error = true;
    if (got < 0) break;
    if (characters.EndsTheList(got, line.empty())) break;
    const int c = characters.Take(got);
    if (c < 0) continue;
    if (c == 0x1A || c == 0x7F) break;
    if (c == 0x0F || c == '\r' || c == '\f' || c == 0) continue;
    if (c == '\n') {
      // The line end of a line already ended at the width ends nothing more.
      if (!(broke_at_width && line.empty())) listing.EndLine(line);
      line.clear();
      broke_at_width = false;
      continue;
    }
    broke_at_width = false;
    line += static_cast<char>(c < 0x20 ? ' ' : c);
    if (line.size() == static_cast<std::size_t>(IO_LISTING_WIDTH)) {
      listing.EndLine(line);
      line.clear();
      broke_at_width = true;
    }
    ok = listing.ok();
  }
  if (ok && !line.empty()) listing.EndLine(line);
  if (ok) listing.Finish();
  return CloseEnds(st, in, out, ok && listing.ok(), read_error);
}

int32_t IO_FileCopy(EngineState& st, const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    ERR_Set(st, QERR_NOINPUT);
    return -1;
  }
  // A path cut to fit would name another file: refused instead.
  if (std::strlen(from) > IO_COPY_MAX_PATH) {
    ERR_Set(st, QERR_FILEOPEN);
    return -1;
  }
  if (std::strlen(to) > IO_COPY_MAX_PATH) {
    ERR_Set(st, QERR_DESTVOLUME);
    return -1;
  }
  Source in;
  Sink out;
  auto fail = [&](int16_t number) {
    ERR_Set(st, number);
    CloseSource(st, in);
    DropSink(st, out);
    st.session.use_rt = st.rt11.use_rtout = 0;
    return -1;
  };
  if (OpenSource(st, from, &in) != 0) return fail(QERR_FILEOPEN);
  if (CreateSink(st, to, &out) != 0) return fail(QERR_DESTVOLUME);
  for (;;) {
    const int c = Get(st, in);
    if (c == -2) return fail(QERR_ENDOFLIST);
    if (c < 0) break;
    if (!Put(st, out, c)) return fail(QERR_FILEWRITE);
  }
  if (FinishSink(st, out) != 0) return fail(QERR_WRITE);
  CloseSource(st, in);
  st.session.use_rt = st.rt11.use_rtout = 0;
  return 0;
}

int32_t IO_MakeCRLFCopy(EngineState& st, const char* from, const char* to) {
  Sink out;
  Source in;
  if (OpenEnds(st, from, to, &in, &out) != 0) return -1;
  bool ok = true;
  bool read_error = false;
  bool after_cr = false;
  ListCharacters characters(EighthBitIsAMark(in));
  for (;;) {
    const int got = Get(st, in);
    if (got == -2) read_error = true;
    if (got < 0) break;
    const int c = characters.Take(got);
    if (c < 0) continue;
    if (c == '\n' && after_cr) {
      after_cr = false;  // the LF of a CR LF
      continue;
    }
    after_cr = c == '\r';
    ok = (c == '\r' || c == '\n') ? PutText(st, out, "\r\n") : Put(st, out, c);
    if (!ok) break;
  }
  return CloseEnds(st, in, out, ok, read_error);
}

void IO_Get_edl_title(EngineState& st, const char* name, const char* folder, char* title) {
  if (title == nullptr) return;
  title[0] = '\0';
  if (st.volume.cfg_show_title == 0 || name == nullptr) return;
  std::string upper = name;
  while (!upper.empty() && upper.back() == ':') upper.pop_back();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.find(".EDL") == std::string::npos) return;

  // The platform's names keep their case: only the test above ignores it.
  std::string path = folder != nullptr ? folder : "";
  while (!path.empty() && path.back() == ':') path.pop_back();
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  FILE* f = VOL_OpenRegular(path.c_str(), "rb");
  if (f == nullptr) return;

  int c = 0;
  int skipped = 0;
  bool found = false;
  while ((c = std::fgetc(f)) != EOF) {
    c &= 0x7F;
    if (c == '@' || std::isalpha(c) != 0) {
      found = true;
      break;
    }
    if (++skipped >= kTitleProbe) break;
  }
  if (!found) {
    std::fclose(f);
    QUIL_Copy(title, IO_TITLE_MAX + 1, "NO TITLE AVAILABLE");
    return;
  }
  std::string text;
  if (c != '@') text += static_cast<char>(c);
  while (static_cast<int>(text.size()) < IO_TITLE_MAX && (c = std::fgetc(f)) != EOF)
    text += static_cast<char>(c & 0x7F);
  std::fclose(f);
  std::size_t end = 0;
  while (end < text.size() && (text[end] >= 0x20 || text[end] == '\t')) ++end;
  QUIL_Copy(title, IO_TITLE_MAX + 1, text.substr(0, end).c_str());
}

void GetEdlName(char* path) {
  if (path == nullptr) return;
  char* out = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p != '\\') *out++ = *p;
  }
  *out = '\0';
}

// ---------------------------------------------------------------------------
// Public calls.
// ---------------------------------------------------------------------------
int32_t Quil_CreateAsciiEDL(const char* in_path, const char* out_path, int32_t paginate,
                            int32_t lines_per_page, int32_t use_date, int32_t use_time,
                            int32_t use_page) {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  return QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t {
    st.listing.lpp = static_cast<int16_t>(lines_per_page);
    st.listing.usedate = static_cast<int16_t>(use_date);
    st.listing.usetime = static_cast<int16_t>(use_time);
    st.listing.usepage = static_cast<int16_t>(use_page);
    if (IO_Ascedl_to_file(st, in_path, out_path, paginate) != 0) {
      ERR_Set(st, QERR_FILEOPEN);
      return -1;
    }
    if (RT_Classify_floppy(st, out_path) == 0) {
      char typed[VOL_MAX_PATH + 1];
      QUIL_Copy(typed, out_path);
      NORVO_ChangeFileInfo(typed, kTypeText, kCreatorNtla);
    }
    st.session.use_rt = st.rt11.use_rtout = 0;
    return 0;
  });
}

int32_t Quil_FileCopy(const char* from, const char* to) {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  return QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t { return IO_FileCopy(st, from, to); });
}

int32_t Quil_RT_Copy(const char* from, const char* to) {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  return QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t { return IO_FileCopy(st, from, to); });
}
