// Shared fixture and helpers of the Sony format tests: every test works on a
// fresh engine state of its own and in a scratch folder of its own, and leaves
// no host block behind.
#ifndef KAVANTA_TESTS_EDL_ENGINE_FORMATS_SONY_TEST_UTIL_H
#define KAVANTA_TESTS_EDL_ENGINE_FORMATS_SONY_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/options.h"
#include "edl/engine/formats/sony.h"
#include "edl/engine/publiccalls.h"
#include "edl/engine/reader.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"
#include "edl/engine/writer.h"
#include "tests/support/edl_engine_fixture.h"
#include "tests/support/edl_list_builder.h"
#include "tests/support/edl_test_files.h"
#include "tests/support/edl_test_text.h"

namespace edl_sony_test {

constexpr int32_t kHour = 108000;  // 01:00:00:00 at 30 frames non-drop

// The six Sony formats, internal and public numbers and a short name.
struct SonyFormat {
  int_Edltype internal;
  int32_t public_format;
  const char* name;
};
inline constexpr SonyFormat kSonyFormats[] = {
    {EDL_SONY900, QUIL_SONY900, "sony900"},
    {EDL_SONY910, QUIL_SONY910, "sony910"},
    {EDL_SONY5000, QUIL_SONY5000, "sony5000"},
    {EDL_SONY9000, QUIL_SONY9000, "sony9000"},
    {EDL_SONY9000PLUS, QUIL_SONY9000PLUS, "sony9000plus"},
    {EDL_SONY9100, QUIL_SONY9100, "sony9100"},
};

inline std::string DataPath(const std::string& name) {
  return edl_test::TestDataPath("edl_sony", name);
}

// The shared list builders, file helpers and descriptions of the engine
// tests; the Sony forms of Describe and DescribeList below hide the shared
// ones.
using namespace edl_test;

// A Sony file as text: bit 7 cleared, each 0x8D 0x0A 0x0F line end as "\n",
// NUL bytes dropped.
inline std::string Decode(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x8D && i + 2 < bytes.size() && bytes[i + 1] == 0x0A && bytes[i + 2] == 0x0F) {
      out += '\n';
      i += 2;
      continue;
    }
    if (c == 0) continue;
    out += static_cast<char>(c & 0x7F);
  }
  return out;
}

// The decoded lines of a Sony file (without line ends).
inline std::vector<std::string> DecodedLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::istringstream in(Decode(bytes));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// What a Sony line keeps of an event: numbers for numeric reels (the
// formats pad them differently), tracks, transition, times and delay.
inline std::string Describe(const Edl* e) {
  auto reel = [](const char* r) {
    std::string s = r;
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos)
      s = std::to_string(std::atoi(r));
    return s;
  };
  std::ostringstream s;
  s << e->event_num << " " << reel(e->reel_a) << "/" << reel(e->reel_b) << " " << Tracks(e->flags)
    << " t" << e->trans_type << " r" << e->trans_rate << " A[" << e->src_in_a << " " << e->rec_in_a
    << " " << e->dur_a << "]";
  if (e->trans_type != EDL_CUT) {
    s << " B[" << e->src_in_b << " " << e->rec_in_b << " " << e->dur_b << "] d" << e->delay;
  }
  s << " m" << e->record_fcm << "/" << EDL_GetFcmA(e);
  return s.str();
}

inline std::vector<std::string> DescribeList(const Edl* title) {
  return edl_test::DescribeList(title, Describe);
}

inline void ReleaseList(Edl*& list) {
  if (list == nullptr) return;
  Quil_ReleaseEDLMemory(&list);
  list = nullptr;
}

class SonyTest : public edl_test::EngineFixture<> {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    UseBuildScratch("edl_sony_scratch");
  }

  // The text one record becomes for a target (lines joined, before the
  // writer's parity and line ends).
  static std::string Text(Edl* rec, int_Edltype target) {
    EngineState& st = QUIL_State();
    const Edl* title = rec;
    while (title->prev != nullptr) title = title->prev;
    st.session.inedltype = title->trans_rate;
    st.session.outedltype = target;
    st.session.notes_follow_edits = EDL_IsSony(target) ? 0 : 1;
    st.list.cur_rec = rec;
    char* text = CVT_Convert_edl(st, rec);
    if (text == nullptr) return std::string();
    return std::string(text, static_cast<std::size_t>(st.write.charctr));
  }

  // The lines of one record (each with its line end).
  static std::vector<std::string> TextLines(Edl* rec, int_Edltype target) {
    return Lines(Text(rec, target));
  }

  // Routes one line of a list being read as `format` the way the reader does:
  // Sony lines lose their leading control characters; lines that begin with
  // a digit are event or option lines, all others go to the note processor.
  static int ReadLine(const std::string& line, int_Edltype format) {
    EngineState& st = QUIL_State();
    st.session.inedltype = format;
    st.session.notes_follow_edits = 0;
    UTIL_Align_pos(st, format);
    char buf[257] = {};
    std::memcpy(buf, line.data(), line.size() < sizeof buf - 1 ? line.size() : sizeof buf - 1);
    SONY_justifybuf(st, buf);
    if (st.read.editline[0] == '\r' || st.read.editline[0] == '\n') return 0;
    return ConvertToInternal(st, st.read.editline);
  }

  // Starts reading a list of `format` as the reader does, with non-drop
  // frame as the list's default mode.
  static void BeginRead(int_Edltype format) {
    EngineState& st = QUIL_State();
    st.session.inedltype = format;
    st.session.user_set_fcm = FCM_NONDROP;
    st.read.fcm = st.read.rec_fcm = FCM_NONDROP;
    st.list.listctr = 1;
    st.read.last_event = 0;
    UTIL_Align_pos(st, format);
  }

  // The column header line that starts a list of `format`.
  static const char* ColumnHeader(int_Edltype format) {
    if (format == EDL_SONY9000PLUS)
      return "EDT  REL   MODE  TYP P S   T     P-VTR IN    P-VTR OUT   R-VTR IN    R-VTR OUT\r\n";
    if (format == EDL_SONY9100)
      return "EDT   REL   MODE  TYP P S  T     P-VTR IN    P-VTR OUT   R-VTR IN    R-VTR OUT\r\n";
    return "EDT REL MODE  TYP P S   T     P-VTR IN     P-VTR OUT    R-VTR IN     R-VTR OUT\r\n";
  }

  // Reads lines (each with its line end) as a list of `format` from its
  // column header on; 0, or the first failure.
  static int ReadLines(int_Edltype format, const std::vector<std::string>& lines) {
    BeginRead(format);
    int r = ReadLine(ColumnHeader(format), format);
    for (const std::string& l : lines) {
      if (r != 0) break;
      r = ReadLine(l, format);
    }
    return r;
  }

  // Compares with a golden file; KV_UPDATE_GOLDEN=1 rewrites it instead.
  static void ExpectGolden(const std::string& name, const std::string& actual) {
    edl_test::ExpectGoldenFile(DataPath(name), actual);
  }
};

}  // namespace edl_sony_test

#endif  // KAVANTA_TESTS_EDL_ENGINE_FORMATS_SONY_TEST_UTIL_H
