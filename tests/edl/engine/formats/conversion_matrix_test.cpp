// Conversion between the ten list formats: a list of every kind of event is
// written in each format and read back, and every list read back is written
// in each other format and read back again. Each time the events come back
// as they were wherever the format can carry them; what a format cannot
// carry is stated per format below. Each written file is detected as the
// format it was written in, and a list read from a file writes that very
// file again.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/options.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"
#include "tests/support/edl_engine_fixture.h"
#include "tests/support/edl_list_builder.h"
#include "tests/support/edl_test_files.h"

namespace {

constexpr int32_t kHour = 108000;  // 01:00:00:00 at 30 frames non-drop
constexpr uint32_t kV = EDL_TRACK_V;
constexpr uint32_t kA1 = EDL_TRACK_A1;
constexpr uint32_t kA2 = EDL_TRACK_A2;
constexpr uint32_t kA3 = EDL_TRACK_A3;
constexpr uint32_t kA4 = EDL_TRACK_A4;

// What a format cannot carry.
enum Limit : uint32_t {
  kNoAudio34 = 1u << 0,        // audio 3 and 4 are dropped (an event of only those shows audio 1)
  kNoTitle = 1u << 1,          // the title is lost
  kTitleAsNote = 1u << 2,      // the title comes back as a note of the first event
  kNoFrameMode = 1u << 3,      // every timecode reads in the default mode (one separator for all)
  kListRecordMode = 1u << 4,   // the record mode is the list's: an event's own record mode is lost
  kPrereadAsAux = 1u << 5,     // a preread reel comes back as AX
  kPrereadAsNumber = 1u << 6,  // a preread reel comes back as 777 (7777)
  kOneSpeed = 1u << 7,         // one speed a line, from the side's in point: the last such one
};

struct Format {
  int32_t pub;
  const char* name;
  int32_t detected;  // the format detection finds for a list written in it
  uint32_t limits;
};

constexpr uint32_t kSonyLimits = kPrereadAsNumber | kOneSpeed;
constexpr uint32_t kSony5000Limits = kNoAudio34 | kTitleAsNote | kNoFrameMode | kSonyLimits;

const Format kFormats[] = {
    {QUIL_CMX340, "Cmx340", QUIL_CMX340, kNoAudio34 | kListRecordMode | kPrereadAsAux},
    {QUIL_CMX3600, "Cmx3600", QUIL_CMX3600, kListRecordMode},
    {QUIL_GVG1, "Gvg1", QUIL_GVG1, kNoAudio34},
    {QUIL_GVG2, "Gvg2", QUIL_GVG2, 0},
    // Nothing in a list tells the 900 from the 5000: they read as one. The
    // 910 names audio channels 3 and 4 in track words, which only it does
    // in that layout; a 910 list without them reads as a 5000 list.
    {QUIL_SONY900, "Sony900", QUIL_SONY5000, kNoAudio34 | kNoTitle | kNoFrameMode | kSonyLimits},
    {QUIL_SONY910, "Sony910", QUIL_SONY910, kNoTitle | kNoFrameMode | kSonyLimits},
    {QUIL_SONY5000, "Sony5000", QUIL_SONY5000, kSony5000Limits},
    {QUIL_SONY9000, "Sony9000", QUIL_SONY9000, kSonyLimits},
    {QUIL_SONY9000PLUS, "Sony9000Plus", QUIL_SONY9000PLUS, kSonyLimits},
    {QUIL_SONY9100, "Sony9100", QUIL_SONY9100, kSonyLimits},
};

std::string Upper(std::string t) {
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

std::string Trim(std::string t) {
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n' || t.back() == ' ')) t.pop_back();
  const std::size_t first = t.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : t.substr(first);
}

// A reel as every format names it: numbers without padding, black and
// auxiliary sources by one name.
std::string Reel(const char* r, uint32_t limits) {
  std::string s = Trim(r);
  if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos) {
    const int n = std::atoi(s.c_str());
    if (n == 999 || n == 9999) return "AX";
    if (n == 777 || n == 7777) return "PRERD";
    return std::to_string(n);
  }
  if (s == "BLACK" || s == "BLK") return "BL";
  if (s == "AUX") return "AX";
  if ((limits & kPrereadAsAux) != 0 && s == "PRERD") return "AX";
  return s;
}

std::string Tracks(uint32_t flags, uint32_t limits) {
  if ((limits & kNoAudio34) != 0 && (flags & (kA3 | kA4)) != 0) {
    const bool others = (flags & (kV | kA1 | kA2)) != 0;
    flags &= ~(kA3 | kA4);
    if (!others) flags |= kA1;
  }
  std::string t;
  if ((flags & kV) != 0) t += "V";
  if ((flags & kA1) != 0) t += "1";
  if ((flags & kA2) != 0) t += "2";
  if ((flags & kA3) != 0) t += "3";
  if ((flags & kA4) != 0) t += "4";
  return t;
}

// A time as its timecode text, which every format keeps; its mode is told
// apart only where the format carries it.
std::string Time(int32_t frames, int32_t mode, bool with_mode) {
  std::string t = Frames_to_timecode(frames, static_cast<int16_t>(mode), EDL_CMX3600);
  if (with_mode) t += mode == FCM_DROP ? "d" : "n";
  return t;
}

// Notes the writers add about what a target cannot carry; they come back as
// notes of the list written, not as notes of the event.
bool WriterNote(const std::string& t) {
  static const char* const kPrefixes[] = {
      "BLOCK ",    "AUDIO CHANNEL", "WARNING**",           "VERIFY VTR", "CMX VTR",
      "DM CHANGE", "SONY BVE",      "** REEL REPLACEMENT", "GVG ",       "CMX SWITCHER"};
  for (const char* p : kPrefixes) {
    if (t.rfind(p, 0) == 0) return true;
  }
  return false;
}

std::string TitleOf(const Edl* title) {
  if (title == nullptr || title->first_note == nullptr) return "";
  std::string s = Trim(title->first_note->text);
  if (s.rfind("TITLE:", 0) == 0) s = Trim(s.substr(6));
  if (!s.empty() && s[0] == '@') s = Trim(s.substr(1));
  return Upper(s);
}

// A reel a format cannot carry is written as a number with a note
// "** REEL REPLACEMENT: NNN  IS USED TO REPRESENT: NAME."; the note names it
// again.
std::string Replaced(const Edl* e, const std::string& reel, uint32_t limits) {
  constexpr const char* kMark = "** REEL REPLACEMENT:";
  constexpr const char* kFor = "IS USED TO REPRESENT:";
  for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) {
    const std::string t = Trim(n->text);
    const std::size_t at = t.find(kMark);
    const std::size_t by = t.find(kFor);
    if (at == std::string::npos || by == std::string::npos) continue;
    const std::string label = Trim(t.substr(at + std::strlen(kMark), by - at - std::strlen(kMark)));
    std::string name = Trim(t.substr(by + std::strlen(kFor)));
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (Reel(label.c_str(), 0) == reel) return Reel(name.c_str(), limits);
  }
  return reel;
}

bool OnSideB(const dtdata* d, const Edl* e) {
  const std::string r = Trim(d->reel);
  return !r.empty() && r != Trim(e->reel_a) && r == Trim(e->reel_b);
}

// Where a speed starts, in frames from the event's in point: CMX times are
// source times of the record's side; GVG and Sony times count from the in
// point (of the event, or of side B for a record on side B).
int32_t SpeedStart(const dtdata* d, const Edl* e) {
  const bool from_in = (d->flags & DT_FROM_IN) != 0;
  const bool master = (d->flags & DT_MASTER) != 0;
  if (d->absolute != 0 && master) return d->trigger - e->rec_in_a;
  if (d->absolute != 0) {
    return OnSideB(d, e) ? e->dur_a + d->trigger - e->src_in_b : d->trigger - e->src_in_a;
  }
  if (master) return from_in ? d->trigger : e->dur_a + e->dur_b + d->trigger;
  const int32_t in = OnSideB(d, e) ? e->dur_a : 0;
  return (from_in ? in : in + e->dur_a) + d->trigger;
}

int32_t SideIn(const dtdata* d, const Edl* e) { return OnSideB(d, e) ? e->dur_a : 0; }

// An event as a format with these limits carries it.
std::string Describe(const Edl* e, uint32_t limits, const std::string& title) {
  const bool modes = (limits & kNoFrameMode) == 0;
  const bool rec_mode = modes && (limits & kListRecordMode) == 0;
  const int32_t fa = EDL_GetFcmA(e);
  const int32_t fb = EDL_GetFcmB(e);
  std::ostringstream s;
  s << e->event_num << " " << Replaced(e, Reel(e->reel_a, limits), limits) << "/"
    << Replaced(e, Reel(e->reel_b, limits), limits) << " " << Tracks(e->flags, limits) << " t"
    << e->trans_type << " r" << e->trans_rate << " A[" << Time(e->src_in_a, fa, modes) << " "
    << Time(e->rec_in_a, e->record_fcm, rec_mode) << " " << e->dur_a << "]";
  if (e->trans_type != EDL_CUT) {
    s << " B[" << Time(e->src_in_b, fb, modes) << " " << Time(e->rec_in_b, e->record_fcm, rec_mode)
      << " " << e->dur_b << "] d" << e->delay;
  }
  if (e->ext != nullptr) {
    // A speed by its reel, its speed and where it starts in the edit.
    const dtdata* last_at_in = nullptr;
    for (const dtdata* d = e->ext->dtdata_head; d != nullptr; d = d->next) {
      if (SpeedStart(d, e) == SideIn(d, e)) last_at_in = d;
    }
    for (const dtdata* d = e->ext->dtdata_head; d != nullptr; d = d->next) {
      if ((limits & kOneSpeed) != 0 && d != last_at_in) continue;
      s << " M2(" << Replaced(e, Reel(d->reel, limits), limits) << " " << d->speed_fps << "."
        << static_cast<int>(d->speed_tenths) << " @" << SpeedStart(d, e) << ")";
    }
    int slaves = 0;
    int gpis = 0;
    for (const slave* v = e->ext->slave_head; v != nullptr; v = v->next) ++slaves;
    for (const gpi* g = e->ext->gpi_head; g != nullptr; g = g->next) {
      s << " GPI(" << Trim(g->tag) << " " << g->offset << ")";
      ++gpis;
    }
    if (slaves != 0) s << " slaves " << slaves;
  }
  for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) {
    const std::string t = Upper(Trim(n->text));
    if (t.empty() || WriterNote(t) || t == title) continue;
    s << " |" << t;
  }
  return s.str();
}

std::vector<std::string> DescribeList(const Edl* list, uint32_t limits, const std::string& title) {
  std::vector<std::string> out;
  for (const Edl* e = list->next; e != nullptr; e = e->next) {
    if ((e->flags & EDL_DELETED) == 0) out.push_back(Describe(e, limits, title));
  }
  return out;
}

// The first line where two list files differ, shown without parity and
// with NULs as '@'; empty when they are the same bytes.
std::string FirstDifference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  auto lines = [](const std::string& bytes) {
    std::vector<std::string> out(1);
    for (char ch : bytes) {
      const unsigned char c = static_cast<unsigned char>(ch) & 0x7F;
      if (c == '\n') {
        out.emplace_back();
      } else if (c != '\r' && c != 0x0F) {
        out.back() += c == 0 ? '@' : static_cast<char>(c);
      }
    }
    return out;
  };
  const std::vector<std::string> x = lines(a);
  const std::vector<std::string> y = lines(b);
  for (std::size_t i = 0; i < x.size() || i < y.size(); ++i) {
    const std::string l = i < x.size() ? x[i] : "<none>";
    const std::string r = i < y.size() ? y[i] : "<none>";
    if (l != r) return "line " + std::to_string(i + 1) + ":\n  [" + l + "]\n  [" + r + "]";
  }
  return "the same lines, other bytes";
}

// The events that differ between two descriptions, one pair a line; empty
// when they are the same.
std::string Differences(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  std::string out;
  for (std::size_t i = 0; i < want.size() || i < got.size(); ++i) {
    const std::string w = i < want.size() ? want[i] : "<none>";
    const std::string g = i < got.size() ? got[i] : "<none>";
    if (w != g) out += "\n  want " + w + "\n  got  " + g;
  }
  return out;
}

using edl_test::AddEvent;
using edl_test::NewList;
using edl_test::ReadFile;
using edl_test::SideB;
using edl_test::Split;
using edl_test::SplitRate;

class EdlConvert : public edl_test::EngineFixture<> {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    UseBuildScratch("edl_convert_scratch");
  }

  // A list as a caller builds it, with an event of every kind: cut,
  // dissolve, wipe, the keys (with and without lead-in, out, with fade),
  // both splits, audio 3 and 4, a speed, a drop-frame source, a preread
  // reel, auxiliary and black sources, notes and a title.
  static Edl* EveryKind() {
    EngineState& st = QUIL_State();
    Edl* t = NewList("TITLE: EVERY KIND\r\n");
    Edl* e = AddEvent(1, "001", kV | kA1 | kA2, EDL_CUT, kHour, kHour, 90);
    UTIL_CopyNoteToEdit(st, e, "* FROM CLIP NAME: SHOT ONE");
    e = AddEvent(2, "001", kV, EDL_DISSOLVE, kHour + 90, kHour + 90, 60);
    SideB(e, "002", 2 * kHour, 120, 30);
    e = AddEvent(3, "002", kV, 12, 2 * kHour + 120, kHour + 270, 30);
    SideB(e, "003", 3 * kHour, 90, 45);
    e = AddEvent(4, "BL", kV, EDL_KEY_BG, 0, kHour + 390, 0);
    SideB(e, "003", 3 * kHour + 90, 60, 15);
    e = AddEvent(5, "003", kV, EDL_KEY_BG, 3 * kHour + 200, kHour + 470, 0);
    SideB(e, "004", 4 * kHour, 50, 10);
    e->delay = 20;
    e = AddEvent(6, "003", kV, EDL_KEY_OUT, 3 * kHour + 150, kHour + 520, 0);
    SideB(e, "004", 4 * kHour + 50, 40, 12);
    e = AddEvent(7, "003", kV, EDL_KEY_BG_FADE, 3 * kHour + 300, kHour + 560, 0);
    SideB(e, "004", 4 * kHour + 100, 45, 8);
    e = AddEvent(8, "004", kV | kA1 | kA2, EDL_AUDIO_SPLIT, 4 * kHour + 200, kHour + 605, 100);
    Split(e, 45, SplitRate::kWith);
    e = AddEvent(9, "005", kV | kA1, EDL_VIDEO_SPLIT, 5 * kHour, kHour + 705, 100);
    Split(e, 10, SplitRate::kWith);
    AddEvent(10, "006", kV | kA3 | kA4, EDL_CUT, 6 * kHour, kHour + 805, 30);
    AddEvent(11, "006", kA3, EDL_CUT, 6 * kHour + 30, kHour + 835, 30);
    e = AddEvent(12, "007", kV, EDL_CUT, 7 * kHour, kHour + 865, 60);
    dtdata* d = Add_Cmx_dtdata(st);  // half speed from the event's start
    QUIL_Copy(d->reel, "007");
    d->speed_fps = 15;
    d->flags = DT_MASTER | DT_FROM_IN;
    e = AddEvent(13, "008", kV, EDL_CUT, 8 * 107892 + 900, kHour + 925, 30);
    EDL_SetFcmA(e, FCM_DROP);  // a drop-frame source in a non-drop list
    AddEvent(14, "PRERD", kV, EDL_CUT, 0, kHour + 955, 30);
    e = AddEvent(15, "AX", kA1 | kA2, EDL_CUT, 0, kHour + 985, 30);
    UTIL_CopyNoteToEdit(st, e, "* A NOTE ON AUX");
    UTIL_Rebuild_reel_bitmap(st, t);
    return t;
  }

  // Writes a list in a format and reads it back; the list read (none after a
  // failure, which the test reports).
  Edl* WriteAndRead(Edl* list, const Format& f, const std::string& path) {
    EXPECT_EQ(0, Quil_ExportEDL(path.c_str(), list, f.pub, 0))
        << f.name << " errnum " << Quil_GetErrorNumber();
    int32_t format = -1;
    int32_t disk = -1;
    EXPECT_EQ(0, Quil_GetFileType(path.c_str(), &format, &disk)) << path;
    bool audio34 = false;
    for (const Edl* e = list->next; e != nullptr; e = e->next) {
      audio34 = audio34 || (e->flags & (kA3 | kA4)) != 0;
    }
    const int32_t expected = f.pub == QUIL_SONY910 && !audio34 ? QUIL_SONY5000 : f.detected;
    EXPECT_EQ(expected, format) << path;
    Edl* back = nullptr;
    EXPECT_EQ(0, Quil_ImportEDL(path.c_str(), &back, FCM_NONDROP))
        << path << " errnum " << Quil_GetErrorNumber();
    return back;
  }

  // The events of `back` (read from a file of format f) are those of `from`
  // as f carries them; so is the title. `from_limits` are what the list
  // already lost on its way to `from`.
  static void ExpectCarried(const Edl* from, uint32_t from_limits, const Edl* back, const Format& f,
                            const std::string& what) {
    const uint32_t limits = from_limits | f.limits;
    const std::string title = TitleOf(from);
    const std::string back_title = TitleOf(back);
    if ((limits & (kNoTitle | kTitleAsNote)) == 0) {
      EXPECT_EQ(title, back_title) << what;
    }
    // A title the format keeps only as a note is the first event's note.
    const std::string skip = (f.limits & kTitleAsNote) != 0 ? title : back_title;
    EXPECT_EQ("", Differences(DescribeList(from, limits, title), DescribeList(back, limits, skip)))
        << what;
  }
};

// A list of every kind written in each format reads back into its events;
// each list read is written in each format and reads back again.
TEST_F(EdlConvert, EveryKindBetweenAllFormats) {
  for (const Format& s : kFormats) {
    const edl_test::OwnEngineState own;
    Edl* list = EveryKind();
    const std::string first = Scratch(std::string(s.name) + ".edl");
    Edl* read = WriteAndRead(list, s, first);
    ASSERT_NE(nullptr, read) << s.name;
    ExpectCarried(list, 0, read, s, std::string("every kind -> ") + s.name);
    Quil_ReleaseEDLMemory(&list);

    for (const Format& t : kFormats) {
      const std::string what = std::string(s.name) + " -> " + t.name;
      const std::string path = Scratch(std::string(s.name) + "_" + t.name + ".edl");
      Edl* back = WriteAndRead(read, t, path);
      ASSERT_NE(nullptr, back) << what;
      ExpectCarried(read, s.limits, back, t, what);
      // The list read from the file writes that very file again, once the
      // file holds no more than the format carries: when the list had
      // things the format drops, from the second file on.
      const std::string again = Scratch("again.edl");
      EXPECT_EQ(0, Quil_ExportEDL(again.c_str(), back, t.pub, 0)) << what;
      if ((t.limits & ~s.limits) == 0) {
        EXPECT_EQ("", FirstDifference(ReadFile(path), ReadFile(again))) << what;
      } else {
        Edl* second = nullptr;
        ASSERT_EQ(0, Quil_ImportEDL(again.c_str(), &second, FCM_NONDROP)) << what;
        const std::string third = Scratch("third.edl");
        EXPECT_EQ(0, Quil_ExportEDL(third.c_str(), second, t.pub, 0)) << what;
        EXPECT_EQ("", FirstDifference(ReadFile(again), ReadFile(third))) << what;
        Quil_ReleaseEDLMemory(&second);
      }
      Quil_ReleaseEDLMemory(&back);
    }
    Quil_ReleaseEDLMemory(&read);
  }
}

// A speed as a caller builds it (its side's source in as an absolute
// trigger), and one that starts a second into the edit: GVG times and Sony
// speed fields count from the in point, so the first starts the edit there
// (a GVG time must not show the source time, a Sony line must carry it); the
// second is a GVG time of one second and a CMX M2 time a second after the
// source in. A Sony line carries the first only.
TEST_F(EdlConvert, SpeedsCountFromTheInPoint) {
  constexpr int32_t kSource = 7 * kHour + 1863;  // 07:01:02:03
  struct Case {
    const Format* format;
    const char* speeds;  // as Describe writes them
  };
  const Case kCases[] = {
      {&kFormats[3], " M2(7 15.0 @0) M2(7 60.0 @30)"},  // GVG II
      {&kFormats[1], " M2(7 15.0 @0) M2(7 60.0 @30)"},  // CMX 3600
      {&kFormats[7], " M2(7 15.0 @0)"},                 // Sony 9000
      {&kFormats[6], " M2(7 15.0 @0)"},                 // Sony 5000
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    Edl* t = Add_event(st);
    t->trans_rate = EDL_CMX3600;
    t->record_fcm = FCM_NONDROP;
    UTIL_CopyNoteToEdit(st, t, "TITLE: SPEEDS\r\n");
    AddEvent(1, "007", kV, EDL_CUT, kSource, kHour, 90);
    for (int32_t offset : {0, 30}) {
      dtdata* d = Add_Cmx_dtdata(st);
      QUIL_Copy(d->reel, "007");
      d->speed_fps = offset == 0 ? 15 : 60;
      d->absolute = 1;
      d->flags = DT_FROM_IN | (static_cast<uint32_t>(FCM_NONDROP) << DT_TRIG_FCM_SHIFT);
      d->trigger = kSource + offset;
    }
    UTIL_Rebuild_reel_bitmap(st, t);
    Edl* back = WriteAndRead(t, *c.format, Scratch(std::string(c.format->name) + ".edl"));
    ASSERT_NE(nullptr, back) << c.format->name;
    const std::string d = Describe(back->next, 0, "SPEEDS");
    const std::size_t m2 = d.find(" M2(");
    ASSERT_NE(std::string::npos, m2) << c.format->name << ": " << d;
    EXPECT_EQ(c.speeds, d.substr(m2, d.find(" |") == std::string::npos ? std::string::npos
                                                                       : d.find(" |") - m2))
        << c.format->name;
    Quil_ReleaseEDLMemory(&back);
    Quil_ReleaseEDLMemory(&t);
  }
}

// Lists read from files of CMX 3600 and GVG II that hold options (speeds,
// slaves, GPI triggers), a drop-frame record time and a reel replacement:
// written in every format, they read back as the format carries them.
struct SampleCase {
  const char* file;
  uint32_t limits;  // what the list's own format does not carry
};

class EdlConvertSamples : public EdlConvert, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(EdlConvertSamples, ToEveryFormat) {
  const SampleCase& c = GetParam();
  const std::string in = std::string(KV_TEST_DATA) + "/" + c.file;
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(in.c_str(), &list, FCM_NONDROP)) << Quil_GetErrorNumber();
  for (const Format& t : kFormats) {
    const std::string what = std::string(c.file) + " -> " + t.name;
    const std::string path = Scratch(std::string(t.name) + ".edl");
    Edl* back = WriteAndRead(list, t, path);
    ASSERT_NE(nullptr, back) << what;
    ExpectCarried(list, c.limits, back, t, what);
    Quil_ReleaseEDLMemory(&back);
  }
  Quil_ReleaseEDLMemory(&list);
}

const SampleCase kSamples[] = {
    {"edl_engine/every_kind_cmx3600.edl", kListRecordMode},
    {"edl_gvg/every_kind_gvg2.edl", 0},
    {"edl_gvg/every_kind_gvg1.edl", kNoAudio34},
};
INSTANTIATE_TEST_SUITE_P(Lists, EdlConvertSamples, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<SampleCase>& i) {
                           std::string n = i.param.file;
                           n = n.substr(n.find('/') + 1);
                           n = n.substr(0, n.find('.'));
                           return n;
                         });

}  // namespace
