// Printable listings, file copies, CR LF copies and list titles.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "edl/engine/engine_state.h"
#include "edl/engine/publiccalls.h"
#include "tests/edl/engine/rt11_fixture.h"

namespace {

constexpr uint32_t kText = 0x54455854u;  // 'TEXT'
constexpr uint32_t kNtla = 0x6E746C61u;  // 'ntla'

// 5 March 2024, 14:07: "03/05/24 02:07PM".
std::tm FixedClock() {
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 7;
  return t;
}

class EdlRt11Listing : public EdlRt11 {
 protected:
  void SetUp() override {
    EdlRt11::SetUp();
    EngineState& st = QUIL_State();
    IO_SetListingClock(st, FixedClock);
  }
  // The listing of a file with the settings given; empty when it failed.
  std::string List(const std::string& in, int32_t paginate, int32_t lines, int32_t date = 1,
                   int32_t time = 1, int32_t page = 1) {
    const std::string out = Scratch("listing.txt");
    std::remove(out.c_str());
    if (Quil_CreateAsciiEDL(in.c_str(), out.c_str(), paginate, lines, date, time, page) != 0)
      return "";
    return ReadFile(out);
  }
};

// Pages of 12 lines: the header counts five, so every page lists seven lines
// and ends CR FF before the next header; the listing ends FF.
TEST_F(EdlRt11Listing, PaginatedCmxListing) {
  ExpectGolden("listing_cmx.txt", List(Data("listing_in.edl"), 1, 12));
  uint32_t type = 0;
  uint32_t creator = 0;
  ASSERT_EQ(VOL_GetFileTypeCreator(Scratch("listing.txt").c_str(), &type, &creator), 0);
  EXPECT_EQ(type, kText);
  EXPECT_EQ(creator, kNtla);
}

TEST_F(EdlRt11Listing, PaginatedSonyListing) {
  ExpectGolden("listing_sony.txt", List(Data("listing_sony.edl"), 1, 60));
}

TEST_F(EdlRt11Listing, UnpaginatedListing) {
  ExpectGolden("listing_plain.txt", List(Data("listing_in.edl"), 0, 60));
}

// The first line of a listing: its header, by the parts asked for. The page
// number stands at column 0, the title after it, and the date and time end at
// column 70 of an 80-column line.
struct HeaderCase {
  const char* name;
  int32_t date, time, page;
  std::size_t title_column;
  const char* stamp;
};

const HeaderCase kHeaderCases[] = {
    {"All", 1, 1, 1, 8, " 03/05/24 02:07PM"},
    {"NoPage", 1, 1, 0, 0, " 03/05/24 02:07PM"},
    {"DateOnly", 1, 0, 1, 8, " 03/05/24"},
    {"TimeOnly", 0, 1, 1, 8, " 02:07PM"},
    {"Nothing", 0, 0, 0, 0, ""},
};

class EdlRt11Header : public EdlRt11Listing, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(EdlRt11Header, Parts) {
  const HeaderCase& c = GetParam();
  const std::string in = Scratch("short.edl");
  WriteFile(in, "TITLE: SHORT\r\n001  001      V     C\r\n");
  const std::string listing = List(in, 1, 60, c.date, c.time, c.page);
  std::string header(IO_LISTING_WIDTH, ' ');
  if (c.page == 1) header.replace(0, 6, "Page 1");
  header.replace(c.title_column, 12, "TITLE: SHORT");
  header.replace(IO_HEADER_DATE_END - std::strlen(c.stamp), std::strlen(c.stamp), c.stamp);
  EXPECT_EQ(listing, header + "\r\r\rTITLE: SHORT\r001  001      V     C\r\f");
}

INSTANTIATE_TEST_SUITE_P(Headers, EdlRt11Header, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Printer codes go in front of the listing as bytes.
TEST_F(EdlRt11Listing, PrinterCodes) {
  EngineState& st = QUIL_State();
  const std::string in = Scratch("codes.edl");
  WriteFile(in, "LINE\r\n");
  std::strcpy(st.listing.font, "1B 40 0d  7");
  Cvt_printcodes(st);
  ASSERT_EQ(st.listing.hexcode_count, 4);
  EXPECT_EQ(st.listing.hexcodes[0], 0x1B);
  EXPECT_EQ(st.listing.hexcodes[1], 0x40);
  EXPECT_EQ(st.listing.hexcodes[2], 0x0D);
  EXPECT_EQ(st.listing.hexcodes[3], 0x07);
  EXPECT_EQ(List(in, 0, 60), std::string("\x1B\x40\x0D\x07LINE\r"));
  std::strcpy(st.listing.font, "1B ZZ 40");  // what is not a code ends them
  Cvt_printcodes(st);
  EXPECT_EQ(st.listing.hexcode_count, 1);
}

// A UTF-8 name is listed reduced to 7 bits: a byte that seven bits make the end mark (0x9A) or a
// line end (0x8A) ends neither the listing nor the line. A list with the eighth bit on every
// byte still ends at its mark, and so does one that takes it up after its first lines.
TEST_F(EdlRt11Listing, EightBitNamesEndNoLine) {
  const std::string in = Scratch("names.edl");
  WriteFile(in,
            "TITLE: NAMES\r\n* \xC3\x9A"
            "LTIMA F\xC3\x8A"
            "TE\r\n002  R002\r\n");
  EXPECT_EQ(List(in, 0, 60), "TITLE: NAMES\r* CLTIMA FCTE\r002  R002\r");
  WriteFile(in,
            "\xD4\xC9\xD4\xCC\xC5\x8D\x8A\xB0\xB0\xB2\x8D\x8A\x9A"
            "003\r\n");
  EXPECT_EQ(List(in, 0, 60), "TITLE\r002\r");
  // A list written with the eighth bit on every byte after its first lines ends those lines at
  // their marked CR LF, and ends at its mark at the start of a line.
  WriteFile(in,
            "TITLE: MIXED\r\n"
            "\xB0\xB0\xB2\xA0\xA0\xD2\xB0\xB0\xB2\x8D\x8A\xB0\xB0\xB3\x8D\x8A\x9A"
            "004\r\n");
  EXPECT_EQ(List(in, 0, 60), "TITLE: MIXED\r002  R002\r003\r");
}

// A listing that cannot be made answers -1 with the engine's file error, and
// leaves no output behind.
TEST_F(EdlRt11Listing, FailureIsReported) {
  const std::string out = Scratch("out.txt");
  EXPECT_EQ(Quil_CreateAsciiEDL(Scratch("missing.edl").c_str(), out.c_str(), 1, 60, 1, 1, 1), -1);
  EXPECT_EQ(Quil_GetErrorNumber(), QERR_FILEOPEN);
  EXPECT_FALSE(fs::exists(out));
  // A folder that does not exist is refused by the volume layer.
  EXPECT_EQ(Quil_CreateAsciiEDL(Data("list.edl").c_str(), Scratch("no/such/folder/out.txt").c_str(),
                                1, 60, 1, 1, 1),
            -1);
  EXPECT_EQ(Quil_GetErrorNumber(), QERR_RTUNREADABLE);
  EXPECT_EQ(Quil_CreateAsciiEDL(nullptr, out.c_str(), 1, 60, 1, 1, 1), -1);
  EXPECT_NE(Quil_GetErrorNumber(), 0);
}

// A listing of a list on a floppy.
TEST_F(EdlRt11Listing, ListingOfAFloppyList) {
  Format(kGvgDisk);
  const std::string in = Scratch("short.edl");
  WriteFile(in, "TITLE: SHORT\r\n001  001      V     C\r\n");
  ASSERT_EQ(Quil_RT_Copy(in.c_str(), "FLOPPY:SHORT.EDL"), 0);
  const std::string direct = List(in, 1, 60);
  ASSERT_FALSE(direct.empty());
  EXPECT_EQ(List("FLOPPY:SHORT.EDL", 1, 60), direct);
}

// ---------------------------------------------------------------------------
// File copy.
// ---------------------------------------------------------------------------
// Paths longer than 80 characters are refused: cutting them would copy from
// or to another file.
TEST_F(EdlRt11Listing, CopyRefusesPathsThatDoNotFit) {
  const std::string dir = Scratch("");
  const std::string fits = dir + std::string(80 - dir.size(), 'f');
  const std::string over = fits + "x";
  ASSERT_EQ(fits.size(), 80u);
  WriteFile(fits, "SOURCE THAT FITS");
  WriteFile(over, "SOURCE TOO LONG");
  const std::string target = Scratch("target");

  EXPECT_EQ(Quil_FileCopy(over.c_str(), target.c_str()), -1);
  EXPECT_EQ(Quil_GetErrorNumber(), QERR_FILEOPEN);
  EXPECT_FALSE(fs::exists(target));

  const std::string over_target = dir + std::string(81 - dir.size(), 't');
  const std::string cut_target = over_target.substr(0, 80);
  EXPECT_EQ(Quil_FileCopy(Data("list.edl").c_str(), over_target.c_str()), -1);
  EXPECT_EQ(Quil_GetErrorNumber(), QERR_DESTVOLUME);
  EXPECT_FALSE(fs::exists(over_target));
  EXPECT_FALSE(fs::exists(cut_target));

  ASSERT_EQ(Quil_FileCopy(fits.c_str(), target.c_str()), 0);
  EXPECT_EQ(ReadFile(target), "SOURCE THAT FITS");
}

// A copy never damages its source, onto itself included, and a failed copy
// leaves the destination as it was.
TEST_F(EdlRt11Listing, CopyKeepsFilesWhole) {
  const std::string a = Scratch("a");
  WriteFile(a, "CONTENTS\r\n");
  EXPECT_EQ(Quil_FileCopy(a.c_str(), a.c_str()), 0);
  EXPECT_EQ(ReadFile(a), "CONTENTS\r\n");
  const std::string b = Scratch("b");
  WriteFile(b, "OLD");
  EXPECT_EQ(Quil_FileCopy(Scratch("missing").c_str(), b.c_str()), -1);
  EXPECT_EQ(ReadFile(b), "OLD");
  EXPECT_EQ(Quil_FileCopy(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(ReadFile(b), "CONTENTS\r\n");
}

// ---------------------------------------------------------------------------
// CR LF copies.
// ---------------------------------------------------------------------------
struct CrlfCase {
  const char* name;
  std::string in;
  std::string out;
};

const CrlfCase kCrlfCases[] = {
    {"LfEnds", "A\nB\n", "A\r\nB\r\n"},
    {"CrLfStays", "A\r\nB\r\n", "A\r\nB\r\n"},
    {"CrEnds", "A\rB\r", "A\r\nB\r\n"},  // a CR last ends the copy with its LF
    {"LfCr", "A\n\rB", "A\r\n\r\nB"},    // an LF then a CR are two line ends
    {"EmptyLines", "\n\n", "\r\n\r\n"},
    {"SevenBit", "\xC1\xC2\n", "AB\r\n"},
    {"EightBitName",
     "F\xC3\x8A"
     "TE\n",
     "FCTE\r\n"},  // a UTF-8 byte ends no line
    {"Empty", "", ""},
};

class EdlRt11Crlf : public EdlRt11, public ::testing::WithParamInterface<CrlfCase> {};

TEST_P(EdlRt11Crlf, Copies) {
  EngineState& st = QUIL_State();
  const CrlfCase& c = GetParam();
  WriteFile(Scratch("in"), c.in);
  ASSERT_EQ(IO_MakeCRLFCopy(st, Scratch("in").c_str(), Scratch("out").c_str()), 0);
  EXPECT_EQ(ReadFile(Scratch("out")), c.out);
}

INSTANTIATE_TEST_SUITE_P(Crlf, EdlRt11Crlf, ::testing::ValuesIn(kCrlfCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EdlRt11, CrlfCopyOfMissingFile) {
  EngineState& st = QUIL_State();
  EXPECT_EQ(IO_MakeCRLFCopy(st, Scratch("missing").c_str(), Scratch("out").c_str()), -1);
  EXPECT_FALSE(fs::exists(Scratch("out")));
}

// ---------------------------------------------------------------------------
// List titles.
// ---------------------------------------------------------------------------
struct TitleCase {
  const char* name;
  const char* file;
  std::string contents;
  const char* title;
};

const TitleCase kTitleCases[] = {
    {"CmxTitle", "a.EDL", "TITLE: MY LIST\r\n001 ...\r\n", "TITLE: MY LIST"},
    {"LowerCaseName", "mixed.edl", "TITLE: LOWER\r\n", "TITLE: LOWER"},
    {"NotAList", "notes.txt", "TITLE: NOTES\r\n", ""},
    {"Digits", "d.edl", "1234567890 1234567890\r\n", "NO TITLE AVAILABLE"},
    {"LetterAtEight", "e.edl", "123456 X TITLE\r\n", "X TITLE"},
    {"LetterAtNine", "f.edl", "1234567 X TITLE\r\n", "NO TITLE AVAILABLE"},
    {"Sony", "s.edl", "@SONY TITLE\x8D\n", "SONY TITLE"},
    {"TabKept", "t.edl", "TITLE:\tTABBED\r\n", "TITLE:\tTABBED"},
    {"SevenBit", "p.edl", "\xD4\xC9TLE\r\n", "TITLE"},
    {"Long", "l.edl", "T" + std::string(80, 'x') + "\r\n", nullptr},
};

class EdlRt11Title : public EdlRt11, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(EdlRt11Title, Reads) {
  EngineState& st = QUIL_State();
  const TitleCase& c = GetParam();
  WriteFile(Scratch(c.file), c.contents);
  char title[IO_TITLE_MAX + 1];
  st.volume.cfg_show_title = 1;
  IO_Get_edl_title(st, c.file, Scratch("").c_str(), title);
  const std::string want =
      c.title != nullptr ? c.title : ("T" + std::string(IO_TITLE_MAX - 1, 'x'));
  EXPECT_EQ(std::string(title), want);
  st.volume.cfg_show_title = 0;
  IO_Get_edl_title(st, c.file, Scratch("").c_str(), title);
  EXPECT_STREQ(title, "");
}

INSTANTIATE_TEST_SUITE_P(Titles, EdlRt11Title, ::testing::ValuesIn(kTitleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Folder listings read titles through the listing module.
TEST_F(EdlRt11, FolderListingShowsTitles) {
  WriteFile(Scratch("a.edl"), "TITLE: FIRST\r\n");
  WriteFile(Scratch("b.txt"), "TITLE: NOT SHOWN\r\n");
  DirList* files = nullptr;
  int32_t count = 0;
  SubdirList* dirs = nullptr;
  int32_t dir_count = 0;
  ASSERT_EQ(
      Quil_GetDirectoryList((Scratch("") + "/").c_str(), 1, &files, &count, &dirs, &dir_count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(files->text, "a.edl : TITLE: FIRST");
  EXPECT_STREQ(files->next->text, "b.txt");
  ASSERT_EQ(
      Quil_GetDirectoryList((Scratch("") + "/").c_str(), 0, &files, &count, &dirs, &dir_count), 0);
  EXPECT_STREQ(files->text, "a.edl");
}

TEST_F(EdlRt11, GetEdlNameDropsBackslashes) {
  char path[] = "A:\\\\LIST\\.EDL";
  GetEdlName(path);
  EXPECT_STREQ(path, "A:LIST.EDL");
}

}  // namespace
