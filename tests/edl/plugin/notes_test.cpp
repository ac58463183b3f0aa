// Note lines: every line at most 77 characters and ending CR LF, user text
// prepared so that it can neither inject list lines nor leave 7-bit ASCII,
// and labels and templates that the import reads back as keywords.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/case_names.h"

namespace {

using merrowby_test::MerrowbyTest;
using merrowby_test::NoteLines;

// Releases the notes of a local event template.
struct Event {
  Edl e{};
  ~Event() { ReleaseEdlTemplate(&e); }
};

struct NoteCase {
  const char* name;
  const char* text;
  const char* line;  // the note line made from text alone
};

class NoteTextTest : public MerrowbyTest, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(NoteTextTest, BecomesOnePreparedLine) {
  const NoteCase& c = GetParam();
  Event ev;
  ASSERT_EQ(AddEdlNote(&ev.e, c.text, 0), kQVNoErr);
  const std::vector<std::string> lines = NoteLines(&ev.e);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], c.line);
  EXPECT_EQ(ev.e.first_note, ev.e.last_note);
}

const std::string k100(100, 'X');
const std::string k77Line = std::string(77, 'X') + "\r\n";

const NoteCase kNoteCases[] = {
    {"plain", "* FROM CLIP NAME: TAKE 1", "* FROM CLIP NAME: TAKE 1\r\n"},
    {"own CR LF line end kept once", "NOTE\r\n", "NOTE\r\n"},
    {"own CR line end kept once", "NOTE\r", "NOTE\r\n"},
    {"own LF line end kept once", "NOTE\n", "NOTE\r\n"},
    // A line break inside user text must not start a list line of its own.
    {"injected event line", "CLIP\r\n002  AX V C 00:00:00:00", "CLIP  002  AX V C 00:00:00:00\r\n"},
    {"injected LF", "CLIP\nFCM: DROP FRAME", "CLIP FCM: DROP FRAME\r\n"},
    {"tab and other controls",
     "A\tB\x01"
     "C",
     "A B C\r\n"},
    {"non-7-bit characters", "Caf\xC3\xA9 \xE2\x80\x93 1", "Caf? ? 1\r\n"},
    {"empty", "", "\r\n"},
    {"one character", "X", "X\r\n"},
    {"over-long text cut to 77", k100.c_str(), k77Line.c_str()},
};
INSTANTIATE_TEST_SUITE_P(Texts, NoteTextTest, ::testing::ValuesIn(kNoteCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

TEST_F(MerrowbyTest, AppendingFillsTheLineUpTo77Characters) {
  Event ev;
  ASSERT_EQ(AddEdlNote(&ev.e, std::string(70, 'A').c_str(), 0), kQVNoErr);
  ASSERT_EQ(AddEdlNote(&ev.e, "BCDEFGHIJKLMNOP", 1), kQVNoErr);
  const std::vector<std::string> lines = NoteLines(&ev.e);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(70, 'A') + "BCDEFGH\r\n");
}

TEST_F(MerrowbyTest, ALabelAndA100CharacterCommentMakeOne77CharacterLine) {
  Event ev;
  ASSERT_EQ(AddEdlNote(&ev.e, std::string(20, 'L').c_str(), 0), kQVNoErr);
  ASSERT_EQ(AddEdlNote(&ev.e, k100.c_str(), 1), kQVNoErr);
  const std::vector<std::string> lines = NoteLines(&ev.e);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(20, 'L') + std::string(57, 'X') + "\r\n");
}

// A note line without a line end of its own (as another reader may leave
// it) keeps all its characters when text is appended; short notes never
// lose characters they do not have.
struct AppendCase {
  const char* existing;
  const char* added;
  const char* line;
};

class AppendTest : public MerrowbyTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendTest, StripsALineEndOnlyWhenPresent) {
  const AppendCase& c = GetParam();
  Event ev;
  auto* note = static_cast<Edl_note*>(NewZeroBlock(sizeof(Edl_note)));
  ASSERT_NE(note, nullptr);
  CopyToField(note->text, c.existing);
  ev.e.first_note = note;
  ev.e.last_note = note;
  ASSERT_EQ(AddEdlNote(&ev.e, c.added, 1), kQVNoErr);
  EXPECT_EQ(NoteLines(&ev.e), std::vector<std::string>{c.line});
}

constexpr AppendCase kAppendCases[] = {
    {"LABEL: \r\n", "TEXT", "LABEL: TEXT\r\n"},  // CR LF
    {"LABEL: \r", "TEXT", "LABEL: TEXT\r\n"},    // CR only
    {"LABEL: \n", "TEXT", "LABEL: TEXT\r\n"},    // LF only
    {"LABEL: ", "TEXT", "LABEL: TEXT\r\n"},      // no line end
    {"X", "Y", "XY\r\n"},                        // one character, no line end
    {"", "Y", "Y\r\n"},                          // empty note
};
INSTANTIATE_TEST_SUITE_P(Lines, AppendTest, ::testing::ValuesIn(kAppendCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.existing,
                                                      info.param.added);
                         });

TEST_F(MerrowbyTest, AppendingWithoutNotesStartsANewLine) {
  Event ev;
  ASSERT_EQ(AddEdlNote(&ev.e, "FIRST", 1), kQVNoErr);
  EXPECT_EQ(NoteLines(&ev.e), std::vector<std::string>{"FIRST\r\n"});
}

TEST_F(MerrowbyTest, NewLinesAreLinkedInOrder) {
  Event ev;
  ASSERT_EQ(AddEdlNote(&ev.e, "ONE", 0), kQVNoErr);
  ASSERT_EQ(AddEdlNote(&ev.e, "TWO", 0), kQVNoErr);
  ASSERT_EQ(AddEdlNote(&ev.e, "THREE", 0), kQVNoErr);
  EXPECT_EQ(NoteLines(&ev.e), (std::vector<std::string>{"ONE\r\n", "TWO\r\n", "THREE\r\n"}));
  EXPECT_EQ(ev.e.last_note->next, nullptr);
}

TEST_F(MerrowbyTest, NoMemoryForTheLineAnswersTwoAndAddsNothing) {
  Event ev;
  kv::core::FailAllocationAt(2);  // the copy succeeds, the note block fails
  EXPECT_EQ(AddEdlNote(&ev.e, "TEXT", 0), kQVErrMemory);
  kv::core::FailAllocationAt(0);
  EXPECT_EQ(ev.e.first_note, nullptr);
}

TEST_F(MerrowbyTest, AResourceNoteIsTheLabelFollowedByTheText) {
  Event ev;
  ExportContext ctx{};
  ASSERT_EQ(AddResourceNote(&ev.e, "TAKE 1\r\n* COMMENT: FAKE", 1075, &ctx), kQVNoErr);
  EXPECT_EQ(NoteLines(&ev.e),
            std::vector<std::string>{String(1075) + "TAKE 1  * COMMENT: FAKE\r\n"});
  EXPECT_EQ(AddResourceNote(&ev.e, "X", 999, &ctx), kQVErrMemory);  // no such label
}

// --- Labels and templates ----------------------------------------------------

// The keywords in the import's search order.
std::vector<int32_t> KeywordIds() {
  std::vector<int32_t> ids;
  for (int32_t id = 1010; id <= 1025; ++id) ids.push_back(id);
  for (int32_t id = 1075; id <= 1080; ++id) ids.push_back(id);
  for (int32_t id = 1150; id <= 1153; ++id) ids.push_back(id);
  ids.push_back(1170);
  ids.push_back(1171);
  return ids;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(MerrowbyTest, LabelsAreSevenBitAndNeverReadAsListLines) {
  constexpr const char* kListWords[] = {"TITLE:", "FCM:", "SPLIT:", "M2",  "GPI",   "AUD", "M/S",
                                        "SWM",    "%",    "EDT",    "CMX", "SMPTE", "PEG"};
  std::vector<int32_t> ids = KeywordIds();
  for (int32_t id : {1231, 1241}) ids.push_back(id);
  for (int32_t id : ids) {
    const std::string label = String(id);
    ASSERT_FALSE(label.empty()) << id;
    EXPECT_LE(label.size(), kNoteLineChars) << id;
    EXPECT_FALSE(label[0] >= '0' && label[0] <= '9') << id;
    for (char c : label) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << id;
    for (const char* word : kListWords) {
      EXPECT_NE(Upper(label).rfind(word, 0), 0u) << id << " starts with " << word;
    }
  }
}

// A keyword found anywhere in a line classifies it, in search order, so no
// keyword may contain one searched before it; values are read from the
// keyword's last character, which is a blank or a colon.
TEST_F(MerrowbyTest, KeywordsClassifyTheirOwnLinesOnly) {
  const std::vector<int32_t> ids = KeywordIds();
  for (std::size_t j = 0; j < ids.size(); ++j) {
    const std::string later = Upper(String(ids[j]));
    for (std::size_t i = 0; i < j; ++i) {
      EXPECT_EQ(later.find(Upper(String(ids[i]))), std::string::npos)
          << ids[j] << " contains " << ids[i];
    }
  }
  for (int32_t id : {1010, 1011, 1012, 1013, 1014, 1015, 1016, 1025, 1075, 1076, 1077, 1078, 1079,
                     1080, 1150, 1151, 1153, 1170, 1171}) {
    const std::string k = String(id);
    EXPECT_TRUE(k.back() == ' ' || k.back() == ':') << id;
  }
}

// The words of a level line after its keyword, as the import splits them.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  for (char c : text) {
    if (c == ' ' || c == '\r' || c == '\n') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

struct LevelCase {
  const char* name;
  double time;
  float level;
  bool audio;
  QVTimeValue tc;
  int16_t track;
  const char* reel;
  const char* text;
};

class LevelNoteTest : public MerrowbyTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelNoteTest, FormatsTheLevelReadableByTheImport) {
  const LevelCase& c = GetParam();
  ExportContext ctx{};
  TrackItemInfo item{};
  item.src_timecode = c.tc;
  item.spec.kind = c.audio ? kQVTrackAudio : kQVTrackVideo;
  item.spec.track = c.track;
  item.reel = const_cast<char*>(c.reel);
  char* text = nullptr;
  ASSERT_EQ(FormatLevelNote(c.time, c.level, c.audio, &ctx, &text, &item), kQVNoErr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), c.text);
  // time, one word, the level (up to "%" for video), then the reel words.
  const std::vector<std::string> w = Words(text);
  ASSERT_GE(w.size(), 4u);
  EXPECT_EQ(w[1], "IS");
  if (c.audio) {
    ASSERT_GE(w.size(), 6u);
    EXPECT_EQ(w[3], "DB");
    EXPECT_EQ(w.back().back(), ')');
  } else {
    EXPECT_NE(w[2].find('%'), std::string::npos);
  }
  QVMemoryPtrRelease(text);
}

const LevelCase kLevelCases[] = {
    {"audio_below_zero",
     108000.0,
     -6.0f,
     true,
     {108000.0, 30, 0},
     1,
     "REEL001",
     "01:00:00:00 IS -6 DB (REEL REEL001 A1)"},
    {"audio_above_zero",
     108030.0,
     3.5f,
     true,
     {0.0, 25, 0},
     2,
     "TAPE",
     "01:12:01:05 IS 3.5 DB (REEL TAPE A2)"},
    {"audio_track_above_nine",
     0.0,
     -1.0f,
     true,
     {0.0, 30, 0},
     12,
     "X",
     "00:00:00:00 IS -1 DB (REEL X A12)"},
    {"video_drop_frame",
     107892.0,
     50.0f,
     false,
     {0.0, 2997, 1},
     1,
     "LONGREELNAME",
     "01:00:00;00 IS 50% (REEL LONGREEL)"},
    {"video_film", 86400.0, 75.5f, false, {0.0, 24, 0}, 2, "K1", "01:00:00:00 IS 75.5% (REEL K1)"},
};
INSTANTIATE_TEST_SUITE_P(Levels, LevelNoteTest, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MerrowbyTest, SideSourceStartFollowsTheEventKind) {
  TrackItemInfo a{};
  TrackItemInfo b{};
  b.b_side = 1;
  Edl e{};
  e.src_in_a = 100;
  e.src_in_b = 200;
  e.delay = -5;
  struct Row {
    int16_t type;
    double a;
    double b;
  };
  constexpr Row kRows[] = {
      {EDL_CUT, 100, -1},          {EDL_AUDIO_SPLIT, 100, -1}, {EDL_VIDEO_SPLIT, 100, -1},
      {EDL_KEY_BG, 95, 200},       {EDL_KEY_BG_FADE, 95, 200}, {EDL_KEY_OUT, 95, 200},
      {EDL_KEY_OUT_FADE, 95, 200}, {EDL_DISSOLVE, 100, 200},   {1, 100, 200},
  };
  for (const Row& r : kRows) {
    e.trans_type = r.type;
    EXPECT_EQ(SideSourceStart(&a, &e), r.a) << r.type;
    EXPECT_EQ(SideSourceStart(&b, &e), r.b) << r.type;
  }
}

}  // namespace
