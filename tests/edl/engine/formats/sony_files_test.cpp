// Sony list files end to end: a list with an event of every kind written in
// each of the six Sony formats to its exact bytes (even parity, 0x8D 0x0A
// 0x0F line ends, trailer), read back to the same events, detection of each
// format, the event limits, and the first free event numbers of long splits.
#include <iterator>
#include <set>

#include "tests/edl/engine/formats/sony_test_util.h"

namespace edl_sony_test {
namespace {

constexpr uint32_t kV = EDL_TRACK_V;
constexpr uint32_t kA1 = EDL_TRACK_A1;
constexpr uint32_t kA2 = EDL_TRACK_A2;

class EdlSonyFiles : public SonyTest {
 protected:
  // One event of every kind every Sony model carries, as a caller builds them.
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
    e = AddEvent(10, "007", kV, EDL_CUT, 7 * kHour, kHour + 805, 60);
    dtdata* d = Add_Cmx_dtdata(st);  // half speed from the event's start
    QUIL_Copy(d->reel, "007");
    d->speed_fps = 15;
    d->flags = DT_MASTER | DT_FROM_IN;
    e = AddEvent(11, "AX", kA1 | kA2, EDL_CUT, 0, kHour + 865, 30);
    UTIL_Rebuild_reel_bitmap(st, t);
    return t;
  }

  // Writes a list to a file of a public format; its bytes.
  std::string Export(Edl* list, int32_t public_format, const std::string& name) {
    const std::string path = Scratch(name);
    EXPECT_EQ(0, Quil_ExportEDL(path.c_str(), list, public_format, 0))
        << "errnum " << Quil_GetErrorNumber();
    return ReadFile(path);
  }
};

TEST_F(EdlSonyFiles, EveryKindToEachFormat) {
  Edl* t = EveryKind();
  for (const SonyFormat& f : kSonyFormats) {
    const std::string bytes = Export(t, f.public_format, std::string(f.name) + ".edl");
    ExpectGolden(std::string("every_kind_") + f.name + ".edl", bytes);
  }
}

// Every byte of a Sony file carries even parity, every line ends 0x8D 0x0A
// 0x0F, and the file ends with the Sony trailer.
TEST_F(EdlSonyFiles, ParityLineEndsAndTrailer) {
  Edl* t = EveryKind();
  for (const SonyFormat& f : kSonyFormats) {
    const std::string bytes = Export(t, f.public_format, std::string(f.name) + ".edl");
    std::string trailer;
    for (int i = 0; i < 12; ++i) trailer += "\x8D\x0A\x0F";
    trailer += std::string(100, '\0') + "\x1A";
    ASSERT_GT(bytes.size(), trailer.size());
    EXPECT_EQ(trailer, bytes.substr(bytes.size() - trailer.size())) << f.name;
    const std::string body = bytes.substr(0, bytes.size() - trailer.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(body[i]);
      EXPECT_EQ(0, __builtin_popcount(c) % 2)
          << f.name << " byte " << i << " = " << static_cast<int>(c);
      if (c == 0x0A) {
        ASSERT_GE(i, 1u);
        EXPECT_EQ(0x8D, static_cast<unsigned char>(body[i - 1])) << f.name << " byte " << i;
        ASSERT_LT(i + 1, body.size());
        EXPECT_EQ(0x0F, static_cast<unsigned char>(body[i + 1])) << f.name << " byte " << i;
      }
      EXPECT_NE(0x0D, c) << f.name << " byte " << i;
    }
    // The letter C (three bits) carries bit 7; A (two bits) does not.
    EXPECT_NE(std::string::npos, body.find("\xC3")) << f.name;
  }
}

// Each written file is detected as its format and reads back to the same
// events.
TEST_F(EdlSonyFiles, ReadBackAndDetection) {
  for (const SonyFormat& f : kSonyFormats) {
    const edl_test::OwnEngineState own;
    Edl* t = EveryKind();
    const std::vector<std::string> expected = DescribeList(t);
    const std::string path = Scratch(std::string(f.name) + ".edl");
    ASSERT_EQ(0, Quil_ExportEDL(path.c_str(), t, f.public_format, 0)) << f.name;
    Quil_ReleaseEDLMemory(&t);

    // Nothing in a list tells the 900 and 910 from the 5000: they are read
    // with its columns.
    int32_t format = -1;
    int32_t disk = -1;
    ASSERT_EQ(0, Quil_GetFileType(path.c_str(), &format, &disk)) << f.name;
    const bool like5000 = f.internal == EDL_SONY900 || f.internal == EDL_SONY910;
    EXPECT_EQ(like5000 ? QUIL_SONY5000 : f.public_format, format) << f.name;

    Edl* back = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &back, FCM_NONDROP))
        << f.name << " errnum " << Quil_GetErrorNumber();
    EXPECT_EQ(expected, DescribeList(back)) << f.name;
    // The speed comes back as a speed field of its event.
    const Edl* speed = EventAt(back, 9);
    ASSERT_NE(nullptr, speed);
    ASSERT_NE(nullptr, speed->ext) << f.name;
    ASSERT_NE(nullptr, speed->ext->dtdata_head) << f.name;
    EXPECT_EQ(15, speed->ext->dtdata_head->speed_fps) << f.name;
    // The note comes back with its event, and the title with the list.
    ASSERT_NE(nullptr, EventAt(back, 0)->first_note) << f.name;
    bool found = false;
    for (const Edl_note* n = EventAt(back, 0)->first_note; n != nullptr; n = n->next) {
      found = found || std::strstr(n->text, "* FROM CLIP NAME: SHOT ONE") != nullptr;
    }
    EXPECT_TRUE(found) << f.name;
    ReleaseList(back);
  }
}

// Events over a format's limit: 999 for the three-digit models, 9999 for the
// 9000 v2.2+ and 9100.
TEST_F(EdlSonyFiles, EventLimits) {
  EngineState& st = QUIL_State();
  Edl* t = NewList("TITLE: LONG\r\n");
  for (int16_t n = 1; n <= 1000; ++n)
    AddEvent(n, "001", kV, EDL_CUT, kHour + 30 * n, kHour + 30 * n, 30);
  UTIL_Rebuild_reel_bitmap(st, t);
  for (const SonyFormat& f : kSonyFormats) {
    int32_t excess = -1;
    int32_t parts = -1;
    const bool short_limit = f.internal != EDL_SONY9000PLUS && f.internal != EDL_SONY9100;
    EXPECT_EQ(short_limit ? -1 : 0, Quil_MaxEventTest(nullptr, &excess, &parts, t, f.public_format))
        << f.name;
    EXPECT_EQ(short_limit ? 1 : 0, excess) << f.name;
    if (short_limit) {
      EXPECT_EQ(2, parts) << f.name;
    }
  }
  const std::string path = Scratch("long.edl");
  EXPECT_EQ(-1, Quil_ExportEDL(path.c_str(), t, QUIL_SONY5000, 1));
  EXPECT_EQ(QERR_TOOMANYEVENTS, Quil_GetErrorNumber());
  EXPECT_EQ(999, CountEvents(t));
  ASSERT_NE(nullptr, t->overflow);
  EXPECT_EQ(1, t->overflow->event_num);
  const std::vector<std::string> lines = DecodedLines(ReadFile(path));
  int events = 0;
  for (const std::string& l : lines) {
    if (!l.empty() && l[0] >= '0' && l[0] <= '9') ++events;
  }
  EXPECT_EQ(999, events);
}

// Long splits of a list that was not read from a Sony list: every write
// numbers their second lines from the top of the target's numbers.
TEST_F(EdlSonyFiles, FreeNumbersOfEveryWrite) {
  EngineState& st = QUIL_State();
  Edl* t = NewList("TITLE: SPLITS\r\n");
  Edl* e = AddEvent(1, "001", kV | kA1, EDL_AUDIO_SPLIT, kHour, kHour, 3000);
  Split(e, 1800, SplitRate::kWith);
  UTIL_Rebuild_reel_bitmap(st, t);
  struct Case {
    int32_t format;
    const char* first;  // how the split's two lines begin
    const char* second;
  };
  // Writing the same list twice numbers it the same way.
  const Case kCases[] = {
      {QUIL_SONY5000, "001 ", "997 "},
      {QUIL_SONY5000, "001 ", "997 "},
      {QUIL_SONY9000PLUS, "001 ", "9997"},  // a number of four digits takes the blank
      {QUIL_SONY9100, "0001 ", "9997 "},
  };
  for (const Case& c : kCases) {
    const std::vector<std::string> lines = DecodedLines(Export(t, c.format, "split.edl"));
    std::vector<std::string> events;
    for (const std::string& l : lines) {
      if (!l.empty() && l[0] >= '0' && l[0] <= '9') events.push_back(l);
    }
    ASSERT_EQ(2u, events.size()) << c.format;
    EXPECT_EQ(0u, events[0].find(c.first)) << events[0];
    EXPECT_EQ(0u, events[1].find(c.second)) << events[1];
  }
}

// A faded key with a background lead-in keeps its lead-in through every
// Sony list, as a plain key does.
TEST_F(EdlSonyFiles, KeysKeepTheirLeadIn) {
  for (const SonyFormat& f : kSonyFormats) {
    for (int16_t type : {EDL_KEY_BG, EDL_KEY_BG_FADE}) {
      const edl_test::OwnEngineState own;
      EngineState& st = *own;
      Edl* t = NewList("TITLE: KEYS\r\n");
      Edl* e = AddEvent(1, "003", kV, type, 3 * kHour + 200, kHour + 470, 0);
      SideB(e, "004", 4 * kHour, 50, 10);
      e->delay = 15;
      UTIL_Rebuild_reel_bitmap(st, t);
      const std::vector<std::string> expected = DescribeList(t);
      const std::string path = Scratch(std::string(f.name) + ".edl");
      ASSERT_EQ(0, Quil_ExportEDL(path.c_str(), t, f.public_format, 0)) << f.name;
      Quil_ReleaseEDLMemory(&t);
      Edl* back = nullptr;
      ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &back, FCM_NONDROP)) << f.name;
      EXPECT_EQ(expected, DescribeList(back)) << f.name << " type " << type;
      ReleaseList(back);
    }
  }
}

// A list whose reels a Sony format cannot carry as they are (names with
// letters, a name longer than the 9100 field, the number that stands for the
// auxiliary source): every reel the format relabels gets the note that names
// it, and its speed, freeze or reverse is written into its event line through
// the label, so that reading the list back gives the same speeds.
TEST_F(EdlSonyFiles, RelabelledReelsKeepTheirSpeeds) {
  const char* const kReels[] = {"MAGENT", "MAGENTA", "LONGREEL", "BACKWARD", "999"};
  const char* const kFields[] = {"+000", "+000", "+160", "-100", "+050"};
  const int16_t kSpeeds[] = {0, 0, 48, -30, 15};
  for (const SonyFormat& f : kSonyFormats) {
    const edl_test::OwnEngineState own;
    Edl* list = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(DataPath("relabelled_reels.edl").c_str(), &list, FCM_NONDROP));
    const std::string path = Scratch(std::string(f.name) + "_relabelled.edl");
    ASSERT_EQ(0, Quil_ExportEDL(path.c_str(), list, f.public_format, 0)) << f.name;
    ReleaseList(list);

    const bool wide = f.internal == EDL_SONY9000PLUS;
    const std::size_t reel_col = f.internal == EDL_SONY9100 ? 5 : 4;
    const std::size_t reel_width = f.internal == EDL_SONY9100 ? 6 : (wide ? 4 : 3);
    std::string note;  // the replacement note before the event line, if any
    std::size_t event = 0;
    for (const std::string& l : DecodedLines(ReadFile(path))) {
      if (l.find("** REEL REPLACEMENT:") != std::string::npos) note = l;
      if (l.empty() || l[0] < '0' || l[0] > '9') continue;
      ASSERT_LT(event, std::size(kReels)) << f.name << ": " << l;
      std::string field = l.substr(reel_col, reel_width);
      field.erase(field.find_last_not_of(" _") + 1);
      const std::string reel = kReels[event];
      const bool same = field == reel || (reel == "999" && std::atoi(field.c_str()) == 999);
      if (!same) {
        // The label is a number, and the note says which reel it stands for.
        EXPECT_EQ(std::string::npos, field.find_first_not_of("0123456789")) << f.name << ": " << l;
        EXPECT_NE(std::string::npos, note.find(" " + field + "  IS USED TO REPRESENT:"))
            << f.name << " " << reel << ": " << note;
        EXPECT_NE(std::string::npos,
                  note.find(": " + std::string(8 - reel.size(), ' ') + reel + "."))
            << f.name << " " << reel << ": " << note;
      }
      ASSERT_GE(l.size(), 90u) << f.name << ": " << l;
      EXPECT_NE(std::string::npos, l.substr(84, 7).find(std::string("DM") + kFields[event]))
          << f.name << " " << reel << ": " << l;
      note.clear();
      ++event;
    }
    EXPECT_EQ(std::size(kReels), event) << f.name;

    Edl* back = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &back, FCM_NONDROP)) << f.name;
    for (std::size_t i = 0; i < std::size(kSpeeds); ++i) {
      const Edl* e = EventAt(back, static_cast<int>(i));
      ASSERT_NE(nullptr, e) << f.name;
      ASSERT_NE(nullptr, e->ext) << f.name << " " << kReels[i];
      ASSERT_NE(nullptr, e->ext->dtdata_head) << f.name << " " << kReels[i];
      EXPECT_EQ(kSpeeds[i], e->ext->dtdata_head->speed_fps) << f.name << " " << kReels[i];
    }
    ReleaseList(back);
  }
}

// The timecodes of a Sony 900, 910 or 5000 list cannot say drop or non-drop
// frame: a drop-frame source in a non-drop list is counted in the list's
// mode, so that its length is the record's, and the cleaning that reads the
// written list back takes it in the mode it was written in.
TEST_F(EdlSonyFiles, NonDropListsCountTheirSourcesInTheListsMode) {
  // The plug-in's clean configuration: record order, renumbering.
  constexpr uint8_t kClean[22] = {1, 0, 1, 1, 'P', 'R',  'E',  'R', 'D', ' ', 0,
                                  0, 0, 3, 0, 0,   0x5E, 0x20, 1,   1,   1,   1};
  constexpr int32_t kDropFrom025928 = 2 * 107892 + 59 * 30 + 28;  // 02:00:59;28
  for (const int32_t format : {QUIL_SONY900, QUIL_SONY910, QUIL_SONY5000}) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    Edl* t = NewList("TITLE: NDF\r\n", FCM_NONDROP);
    // Four frames over the frame numbers a drop-frame minute skips.
    Edl* e = AddEvent(1, "001", kV, EDL_CUT, kDropFrom025928, kHour, 4);
    EDL_SetFcmA(e, FCM_DROP);
    AddEvent(2, "002", kV, EDL_CUT, 2 * kHour, kHour + 4, 60);
    UTIL_Rebuild_reel_bitmap(st, t);
    const std::string path = Scratch("ndf.edl");
    ASSERT_EQ(0, Quil_ExportEDL(path.c_str(), t, format, 0)) << format;
    Quil_ReleaseEDLMemory(&t);
    const std::string cleaned = Scratch("ndf_cleaned.edl");
    ASSERT_EQ(0, Quil_Clean(path.c_str(), cleaned.c_str(), kClean)) << Quil_GetErrorNumber();
    Quil_ReleaseEDLMemory(nullptr);
    for (const std::string& file : {path, cleaned}) {
      std::vector<std::string> times;
      for (const std::string& l : DecodedLines(ReadFile(file))) {
        if (!l.empty() && l[0] >= '0' && l[0] <= '9') times.push_back(l.substr(29, 52));
      }
      const std::vector<std::string> expected = {
          "02:00:59:28  02:01:00:02  01:00:00:00  01:00:00:04",
          "02:00:00:00  02:00:02:00  01:00:00:04  01:00:02:04",
      };
      EXPECT_EQ(expected, times) << format << " " << file;
    }
  }
}

}  // namespace
}  // namespace edl_sony_test

namespace edl_sony_test {
namespace {

// The reel fields of a Sony file's event lines, blanks and padding dropped.
std::vector<std::string> EventReels(const std::string& bytes, const SonyFormat& f) {
  const std::size_t col = f.internal == EDL_SONY9100 ? 5 : 4;
  const std::size_t width =
      f.internal == EDL_SONY9100 ? 6 : (f.internal == EDL_SONY9000PLUS ? 4 : 3);
  std::vector<std::string> reels;
  for (const std::string& l : DecodedLines(bytes)) {
    if (l.empty() || l[0] < '0' || l[0] > '9' || l.size() < col + width) continue;
    std::string field = l.substr(col, width);
    field.erase(field.find_last_not_of(" _") + 1);
    reels.push_back(field);
  }
  return reels;
}

// Events on the auxiliary source carry their speed and direction in the DM
// field like events on a named reel, and read back with them.
TEST_F(EdlSonyFiles, AuxSourceKeepsItsSpeedAndDirection) {
  const std::string fixture = edl_test::TestDataPath("edl_plugin", "aux_source_speeds.edl");
  for (const SonyFormat& f : kSonyFormats) {
    const edl_test::OwnEngineState own;
    Edl* list = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(fixture.c_str(), &list, FCM_NONDROP));
    std::vector<int16_t> speeds;
    for (const Edl* e = list->next; e != nullptr; e = e->next) {
      ASSERT_NE(nullptr, e->ext);
      ASSERT_NE(nullptr, e->ext->dtdata_head);
      speeds.push_back(e->ext->dtdata_head->speed_fps);
    }
    ASSERT_EQ((std::vector<int16_t>{48, -24}), speeds);
    const std::string path = Scratch(std::string(f.name) + "_aux.edl");
    ASSERT_EQ(0, Quil_ExportEDL(path.c_str(), list, f.public_format, 0)) << f.name;
    ReleaseList(list);

    const char* const kFields[] = {"DM+160", "DM-080"};
    std::size_t event = 0;
    for (const std::string& l : DecodedLines(ReadFile(path))) {
      if (l.empty() || l[0] < '0' || l[0] > '9') continue;
      ASSERT_LT(event, std::size(kFields)) << f.name << ": " << l;
      ASSERT_GE(l.size(), 90u) << f.name << ": " << l;
      EXPECT_NE(std::string::npos, l.substr(84, 7).find(kFields[event])) << f.name << ": " << l;
      ++event;
    }
    EXPECT_EQ(std::size(kFields), event) << f.name;

    Edl* back = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &back, FCM_NONDROP)) << f.name;
    std::vector<int16_t> again;
    for (const Edl* e = back->next; e != nullptr; e = e->next) {
      EXPECT_TRUE(UTIL_IsAxOrBl(e->reel_a) && e->reel_a[0] != '\0') << f.name << " " << e->reel_a;
      const bool has_speed = e->ext != nullptr && e->ext->dtdata_head != nullptr;
      again.push_back(has_speed ? e->ext->dtdata_head->speed_fps : 30);
    }
    EXPECT_EQ(speeds, again) << f.name;
    ReleaseList(back);
  }
}

// A list of lettered reels: every reel takes a label, and no label is a
// number a Sony list gives the preread or the auxiliary source; where the
// other numbers run out, the list is refused with the count of labels the
// format has.
TEST_F(EdlSonyFiles, LabelsLeaveTheReservedNumbers) {
  const SonyFormat& f = kSonyFormats[0];  // Sony 900
  const auto lettered = [](int reels) {
    Edl* t = NewList("TITLE: LETTERED\r\n");
    for (int i = 1; i <= reels; ++i) {
      char reel[10];
      std::snprintf(reel, sizeof reel, "R%d", i);
      AddEvent(static_cast<int16_t>(i), reel, kV, EDL_CUT, kHour, kHour + 30 * i, 30);
    }
    UTIL_Rebuild_reel_bitmap(QUIL_State(), t);
    return t;
  };
  Edl* list = lettered(800);
  const std::string path = Scratch("lettered.edl");
  ASSERT_EQ(0, Quil_ExportEDL(path.c_str(), list, f.public_format, 0)) << Quil_GetErrorNumber();
  ReleaseList(list);
  const std::vector<std::string> reels = EventReels(ReadFile(path), f);
  ASSERT_EQ(800u, reels.size());
  EXPECT_EQ(std::set<std::string>(reels.begin(), reels.end()).size(), 800u);
  for (const std::string& r : reels) {
    EXPECT_NE("777", r);
    EXPECT_NE("999", r);
  }
  Edl* back = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &back, FCM_NONDROP));
  for (const Edl* e = back->next; e != nullptr; e = e->next) {
    EXPECT_FALSE(UTIL_IsAxOrBl(e->reel_a)) << e->event_num << " " << e->reel_a;
  }
  ReleaseList(back);

  // 998 reels: 997 labels only.
  list = lettered(998);
  EXPECT_EQ(-1, Quil_ExportEDL(path.c_str(), list, f.public_format, 0));
  ExpectReelShortage(998, 997);
  ReleaseList(list);
}

}  // namespace
}  // namespace edl_sony_test
