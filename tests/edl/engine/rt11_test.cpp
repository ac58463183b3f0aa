// RT-11 floppy volumes on disk images: block addressing, radix-50 names, the
// probe, the directory, and lists written to a volume and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/edl/engine/rt11_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Block addressing.
// ---------------------------------------------------------------------------
struct BlockCase {
  const char* name;
  int8_t type;
  int block;
  int result;
  int head, track, sector;
};

const BlockCase kBlockCases[] = {
    {"CmxFirst", RT_DISK_CMX, 0, 0, 0, 0, 1},
    {"CmxDirectory", RT_DISK_CMX, 6, 0, 0, 0, 4},    // the directory lies in sector 4
    {"CmxSecondTrack", RT_DISK_CMX, 9, 0, 0, 1, 2},  // the interleave starts one later
    {"CmxLast", RT_DISK_CMX, 494, 0, 0, 54, 8},
    {"CmxPastEnd", RT_DISK_CMX, 495, -1, 0, 0, 0},
    {"CmxNegative", RT_DISK_CMX, -1, -1, 0, 0, 0},
    {"GvgHome", RT_DISK_GVG, 1, 0, 0, 0, 2},
    {"GvgDirectory", RT_DISK_GVG, 6, 0, 0, 0, 7},
    {"GvgSecondHead", RT_DISK_GVG, 9, 0, 1, 0, 1},
    {"GvgBlock19", RT_DISK_GVG, 19, 0, 0, 1, 2},
    {"GvgLast", RT_DISK_GVG, 1439, 0, 1, 79, 9},  // blocks end at 1439
    {"GvgPastEnd", RT_DISK_GVG, 1440, -1, 0, 0, 0},
};

class EdlRt11Block : public EdlRt11, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(EdlRt11Block, Converts) {
  EngineState& st = QUIL_State();
  const BlockCase& c = GetParam();
  st.rt11.disktype = c.type;
  st.rt11.rt_head = st.rt11.rt_track = st.rt11.rt_sector = -7;
  EXPECT_EQ(Convert_blk(st, c.block), c.result);
  if (c.result == 0) {
    EXPECT_EQ(st.rt11.rt_head, c.head);
    EXPECT_EQ(st.rt11.rt_track, c.track);
    EXPECT_EQ(st.rt11.rt_sector, c.sector);
    EXPECT_EQ(st.err.errnum, 0);
  } else {
    EXPECT_EQ(st.err.errnum, QERR_RTUNUSABLE);
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, EdlRt11Block, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Radix-50 and names.
// ---------------------------------------------------------------------------
TEST_F(EdlRt11, RadixWordDecodes) {
  const uint16_t words[3] = {3231, 0, 19 * 1600 + 20 * 40 + 24};  // "B 1", blanks, "STX"
  char text[11];
  EXPECT_STREQ(Radix_to_ascii(words, text), "B 1   .STX");
  const uint16_t odd[3] = {27 * 1600 + 28 * 40 + 29, 0xFFFF, 0};
  char odd_text[11];
  EXPECT_STREQ(Radix_to_ascii(odd, odd_text), "$\\]?8O.   ");
  EXPECT_STREQ(text, "B 1   .STX");  // each call writes only its own text
}

struct NameCase {
  const char* name;
  const char* given;
  bool valid;  // the name has a ten-character form
  const char* form;
  bool radix;  // radix-50 can hold it
};

const NameCase kNameCases[] = {
    {"DeviceDropped", "a:abc.edl", true, "ABC   .EDL", true},
    {"Backslashes", "FLOPPY:\\LIST.EDL", true, "LIST  .EDL", true},
    {"SixAndThree", "ABCDEF.EDL", true, "ABCDEF.EDL", true},
    {"DollarAndDigits", "$A1.E9", true, "$A1   .E9 ", true},
    {"NoType", "ABC.", true, "ABC   .   ", true},
    {"SevenCharacters", "ABCDEFG.EDL", false, "", false},
    {"FourCharacterType", "ABC.EDLX", false, "", false},
    {"NoPoint", "ABCEDL", false, "", false},
    {"EmptyName", ".EDL", false, "", false},
    {"Hyphen", "A-B.EDL", true, "A-B   .EDL", false},  // would corrupt its neighbours
    {"Underscore", "A_B.EDL", true, "A_B   .EDL", false},
    {"SecondPoint", "A.B.C", true, "A     .B.C", false},
    {"Percent", "AB%.EDL", true, "AB%   .EDL", false},
    {"HighBit", "A\xC4.EDL", true, "A\xC4    .EDL", false},
};

class EdlRt11Name : public EdlRt11, public ::testing::WithParamInterface<NameCase> {};

TEST_P(EdlRt11Name, NormalisesAndEncodes) {
  const NameCase& c = GetParam();
  char form[11] = {};
  ASSERT_EQ(RT_Normalise_name(c.given, form), c.valid);
  if (!c.valid) return;
  EXPECT_STREQ(form, c.form);
  uint16_t words[3];
  ASSERT_EQ(Ascii_to_radix(form, words), c.radix);
  if (c.radix) {
    char text[11];
    EXPECT_STREQ(Radix_to_ascii(words, text), c.form);
  }
}

// A good name is created under its ten-character form; a name radix-50
// cannot hold is refused at the create, and nothing is written.
TEST_P(EdlRt11Name, CreateTakesOnlyRadixNames) {
  EngineState& st = QUIL_State();
  const NameCase& c = GetParam();
  const std::string image = Format(kCmxDisk);
  const std::string before = ReadFile(image);
  const std::string local = Scratch("in.edl");
  WriteFile(local, "TITLE: X\r\n");
  const std::string target = std::string("FLOPPY:") + c.given;
  if (c.valid && c.radix) {
    ASSERT_EQ(Quil_RT_Copy(local.c_str(), target.c_str()), 0);
    EXPECT_EQ(ListFloppy(false), std::vector<std::string>({c.form}));
    return;
  }
  ASSERT_EQ(RT_Classify_floppy(st, "FLOPPY:X.EDL"), 1);
  EXPECT_EQ(RTfopen(st, c.given, "w"), nullptr);
  EXPECT_EQ(st.err.errnum, QERR_FILEOPEN);
  EXPECT_EQ(Quil_RT_Copy(local.c_str(), target.c_str()), -1);
  EXPECT_EQ(Quil_GetErrorNumber(), QERR_FILEOPEN);
  EXPECT_EQ(ReadFile(image), before);
}

INSTANTIATE_TEST_SUITE_P(Names, EdlRt11Name, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The probe.
// ---------------------------------------------------------------------------
struct ProbeCase {
  const char* name;
  int sector;  // sector of track 0 to prepare; 0 none
  std::vector<std::pair<int, uint8_t>> bytes;
  int8_t type;
};

const ProbeCase kProbeCases[] = {
    {"Blank", 0, {}, RT_DISK_UNKNOWN},
    {"Dos", 1, {{0, 0xEB}, {1, 0x3C}, {2, 0x90}, {3, 'M'}, {10, '0'}}, RT_DISK_DOS},
    {"DosUnprintableName", 1, {{0, 0xEB}, {2, 0x90}, {10, 0x01}}, RT_DISK_UNKNOWN},
    {"Hierarchical", 2, {{0, 'B'}, {1, 'D'}}, RT_DISK_HIER},
    {"HierarchicalPlus", 2, {{0, 'B'}, {1, 'D'}, {18, 11}}, RT_DISK_HIER_PLUS},
    {"Flat", 2, {{0, 0xD2}, {1, 0xD7}}, RT_DISK_FLAT},
    {"CmxSegmentCount", 4, {{0, 1}}, RT_DISK_CMX},
};

class EdlRt11Probe : public EdlRt11, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(EdlRt11Probe, FindsType) {
  EngineState& st = QUIL_State();
  const ProbeCase& c = GetParam();
  const std::string image = Attach(kGvgDisk);
  if (c.sector != 0) {
    std::vector<uint8_t> s(RT_BLOCK_SIZE, 0);
    for (const auto& [at, value] : c.bytes) s[static_cast<std::size_t>(at)] = value;
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp((c.sector - 1) * RT_BLOCK_SIZE);
    io.write(reinterpret_cast<const char*>(s.data()), RT_BLOCK_SIZE);
  }
  EXPECT_EQ(RTgetdsktyp(st, Drive1()), c.type);
  EXPECT_EQ(st.rt11.disktype, c.type);
  const int rt = (c.type == RT_DISK_CMX || c.type == RT_DISK_GVG) ? 1 : 0;
  EXPECT_EQ(st.session.use_rt, rt);
  EXPECT_EQ(st.rt11.use_rtout, rt);
}

INSTANTIATE_TEST_SUITE_P(Probe, EdlRt11Probe, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EdlRt11, NoImageProbesUnknown) {
  EngineState& st = QUIL_State();
  EXPECT_EQ(RTgetdsktyp(st, Drive1()), RT_DISK_UNKNOWN);
  EXPECT_EQ(st.session.use_rt, 0);
  // A path on a volume nobody attached is a platform path.
  EXPECT_EQ(RT_Classify_floppy(st, "FLOPPY:LIST.EDL"), 0);
  // An attached drive without an RT-11 volume cannot be used.
  Attach(kGvgDisk);
  EXPECT_EQ(RT_Classify_floppy(st, "floppy:LIST.EDL"), -1);
  EXPECT_EQ(st.err.errnum, QERR_RTUNREADABLE);
}

TEST_F(EdlRt11, FormattedVolumesProbe) {
  EngineState& st = QUIL_State();
  Format(kGvgDisk);
  EXPECT_EQ(RTgetdsktyp(st, Drive1()), RT_DISK_GVG);
  EXPECT_EQ(st.session.use_rt, 1);
  EXPECT_EQ(st.rt11.use_rtout, 1);
  RT_DetachDiskImages();
  Format(kCmxDisk, "cmx.img");
  EXPECT_EQ(RT_Classify_floppy(st, "Floppy:A.EDL"), 1);
  EXPECT_EQ(st.rt11.disktype, RT_DISK_CMX);
  EXPECT_EQ(st.rt11.gDiskType, RT_DISK_CMX);
  EXPECT_EQ(st.rt11.drive[0], 1);
  EXPECT_EQ(st.rt11.gIoRefNum, -5);
}

// The home block of a new two-sided volume, as a PDP-11 reads it.
TEST_F(EdlRt11, GvgHomeBlock) {
  const std::string image = Format(kGvgDisk);
  const std::vector<uint8_t> home = ImageBlock(image, RT_DISK_GVG, 1);
  EXPECT_EQ(W(home, 466 / 2), 1);
  EXPECT_EQ(W(home, 468 / 2), 6);
  EXPECT_EQ(std::string(home.begin() + 496, home.begin() + 508), "DECRT11A    ");
  EXPECT_EQ(std::string(home.begin() + 472, home.begin() + 496), std::string(24, ' '));
  const std::vector<uint8_t> boot = ImageBlock(image, RT_DISK_GVG, 0);
  EXPECT_EQ(std::string(boot.begin(), boot.begin() + 25), "?BOOT-U-No boot on volume");
  const std::vector<uint8_t> dir = ImageBlock(image, RT_DISK_GVG, 6);
  EXPECT_EQ(W(dir, 0), 4);
  EXPECT_EQ(W(dir, 4), 14);
  EXPECT_EQ(W(dir, 5), RT_EMPTY);
  EXPECT_EQ(W(dir, 9), 1426);
  EXPECT_EQ(W(dir, 12), RT_END_OF_SEGMENT);
}

// ---------------------------------------------------------------------------
// The sector access.
// ---------------------------------------------------------------------------
TEST_F(EdlRt11, SectorAccessReportsWhatItCannotTransfer) {
  uint8_t buf[RT_BLOCK_SIZE] = {};
  EXPECT_EQ(DiskReadWrite(RT_CMD_READ, Drive1(), 0, 0, 1, 1, buf), -1);  // no image
  EXPECT_EQ(DiskReadWrite(RT_CMD_WRITE, Drive1(), 0, 0, 1, 1, buf),
            -1);  // a write that transfers nothing
  Attach(kCmxDisk);
  EXPECT_EQ(DiskReadWrite(RT_CMD_WRITE, Drive1(), 0, 54, 9, 1, buf), 0);
  EXPECT_EQ(DiskReadWrite(RT_CMD_WRITE, Drive1(), 0, 55, 1, 1, buf), -1);  // past the image
  EXPECT_EQ(DiskReadWrite(RT_CMD_WRITE, Drive1(), 1, 0, 1, 1, buf), -1);   // one side only
  EXPECT_EQ(DiskReadWrite(RT_CMD_WRITE, Drive1(), 0, 0, 0, 1, buf), -1);   // sectors count from 1
  EXPECT_EQ(DiskReadWrite(RT_CMD_WRITE, Drive1(), 0, 0, 9, 2, buf), -1);   // past the track
  EXPECT_EQ(DiskReadWrite(5, Drive1(), 0, 0, 1, 1, buf), -1);
  char d2[8] = {2, 0};
  EXPECT_EQ(DiskReadWrite(RT_CMD_READ, d2, 0, 0, 1, 1, buf), -1);
}

// ---------------------------------------------------------------------------
// Lists on a volume.
// ---------------------------------------------------------------------------
class EdlRt11Disk : public EdlRt11, public ::testing::WithParamInterface<DiskKind> {};

// A list copied to a floppy is listed with its title and comes back byte for
// byte; the directory a PDP-11 reads holds it where the layer said.
TEST_P(EdlRt11Disk, ListRoundTrip) {
  const DiskKind& kind = GetParam();
  const std::string image = Format(kind);
  const std::string list = ReadFile(Data("list.edl"));
  ASSERT_EQ(Quil_RT_Copy(Data("list.edl").c_str(), "FLOPPY:\\LIST.EDL"), 0)
      << Quil_GetErrorNumber();
  EXPECT_EQ(ListFloppy(true),
            std::vector<std::string>({"LIST  .EDL : TITLE: FLOPPY TRANSFER TEST"}));
  EXPECT_EQ(ListFloppy(false), std::vector<std::string>({"LIST  .EDL"}));
  EXPECT_EQ(GetFromFloppy("list.edl"), list);

  const std::vector<RawEntry> raw = RawDirectory(image, kind.type);
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].status, RT_PERMANENT);
  EXPECT_EQ(raw[0].name, "LIST  EDL");
  EXPECT_EQ(raw[0].length, 1);
  EXPECT_EQ(raw[0].start, kind.data_start);
  EXPECT_EQ(raw[1].status, RT_EMPTY);
  EXPECT_EQ(raw[1].length, kind.free_blocks - 1);
  const std::vector<uint8_t> data = ImageBlock(image, kind.type, kind.data_start);
  EXPECT_EQ(std::string(data.begin(), data.begin() + static_cast<long>(list.size())), list);

  // The copy back reads as the list it was.
  const std::string back = Scratch("back.edl");
  ASSERT_EQ(Quil_RT_Copy("FLOPPY:LIST.EDL", back.c_str()), 0);
  Edl* read = nullptr;
  ASSERT_EQ(Quil_ImportEDL(back.c_str(), &read, 1), 0);
  int events = 0;
  for (const Edl* e = read->next; e != nullptr; e = e->next) ++events;
  EXPECT_EQ(events, 4);
  Quil_ReleaseEDLMemory(&read);
}

// Several files: each starts where the one before ends, and the free area
// shrinks by what they take.
TEST_P(EdlRt11Disk, DirectoryOfSeveralFiles) {
  const DiskKind& kind = GetParam();
  const std::string image = Format(kind);
  struct File {
    const char* name;
    std::string bytes;
    int blocks;
  };
  const std::vector<File> files = {
      {"ONE.EDL", "TITLE: FIRST LIST\r\n" + std::string(100, 'x'), 1},
      {"TWO.EDL", "12345678 no title here\r\n", 1},
      {"LONG.EDL", "TITLE: LONG ONE\r\n" + std::string(1500, 'y'), 3},  // 1517 bytes
      {"NOTES.TXT", "TITLE: NOT A LIST\r\n", 1},
      {"EXACT.EDL", std::string(1024, 'z'), 2},  // two whole blocks
  };
  for (const File& f : files)
    ASSERT_EQ(PutOnFloppy(f.name, f.bytes), 0) << f.name << " " << Quil_GetErrorNumber();

  EXPECT_EQ(ListFloppy(true),
            std::vector<std::string>({
                "ONE   .EDL : TITLE: FIRST LIST", "TWO   .EDL : NO TITLE AVAILABLE",
                "LONG  .EDL : TITLE: LONG ONE", "NOTES .TXT",
                "EXACT .EDL : " + std::string(62, 'z'),  // a title is at most 62 characters
            }));
  const std::vector<RawEntry> raw = RawDirectory(image, kind.type);
  ASSERT_EQ(raw.size(), files.size() + 1);
  int start = kind.data_start;
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(raw[i].status, RT_PERMANENT);
    EXPECT_EQ(raw[i].length, files[i].blocks) << files[i].name;
    EXPECT_EQ(raw[i].start, start);
    start += files[i].blocks;
  }
  EXPECT_EQ(raw.back().status, RT_EMPTY);
  EXPECT_EQ(raw.back().start, start);
  EXPECT_EQ(raw.back().length, kind.free_blocks - (start - kind.data_start));
  for (const File& f : files) EXPECT_EQ(GetFromFloppy(f.name), f.bytes) << f.name;
}

// Writing a file again replaces it: the listing shows it once, with the new
// contents, and its old blocks become an empty area.
TEST_P(EdlRt11Disk, RewriteReplaces) {
  const DiskKind& kind = GetParam();
  const std::string image = Format(kind);
  ASSERT_EQ(PutOnFloppy("A.EDL", "TITLE: OLD\r\n"), 0);
  ASSERT_EQ(PutOnFloppy("B.EDL", "TITLE: OTHER\r\n"), 0);
  ASSERT_EQ(PutOnFloppy("A.EDL", "TITLE: NEW\r\n"), 0);
  EXPECT_EQ(ListFloppy(true),
            std::vector<std::string>({"B     .EDL : TITLE: OTHER", "A     .EDL : TITLE: NEW"}));
  EXPECT_EQ(GetFromFloppy("A.EDL"), "TITLE: NEW\r\n");
  const std::vector<RawEntry> raw = RawDirectory(image, kind.type);
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[0].status, RT_EMPTY);
  EXPECT_EQ(raw[0].name, "A     EDL");
  EXPECT_EQ(raw[3].length, kind.free_blocks - 3);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EdlRt11Disk, ::testing::Values(kCmxDisk, kGvgDisk),
                         [](const auto& info) { return std::string(info.param.name); });

// Entries longer than seven words (extra bytes per entry in the header) are
// stepped over whole, when read and when a file is added.
TEST_F(EdlRt11, ExtraBytesPerEntry) {
  const std::string image = Format(kGvgDisk);
  std::vector<uint8_t> seg(RT_BLOCK_SIZE, 0);
  const uint16_t words[] = {4,
                            0,
                            1,
                            4,
                            14,
                            RT_PERMANENT,
                            12 * 1600 + 24 * 40 + 1,
                            0,
                            5 * 1600 + 4 * 40 + 12,
                            3,
                            0,
                            0,
                            0xAAAA,
                            0xBBBB,
                            RT_EMPTY,
                            0x2020,
                            0x2020,
                            0x2020,
                            1423,
                            0,
                            0,
                            0,
                            0,
                            RT_END_OF_SEGMENT,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0};
  int i = 0;
  for (uint16_t w : words) SetW(seg, i++, w);
  PutImageBlock(image, RT_DISK_GVG, 6, seg);
  std::vector<uint8_t> first(RT_BLOCK_SIZE, 0);
  const std::string text = "TITLE: WITH EXTRA WORDS\r\n";
  std::copy(text.begin(), text.end(), first.begin());
  PutImageBlock(image, RT_DISK_GVG, 14, first);

  EXPECT_EQ(ListFloppy(true), std::vector<std::string>({"LXA   .EDL : TITLE: WITH EXTRA WORDS"}));
  ASSERT_EQ(PutOnFloppy("NEXT.EDL", "TITLE: ADDED\r\n"), 0);
  EXPECT_EQ(ListFloppy(true), std::vector<std::string>({"LXA   .EDL : TITLE: WITH EXTRA WORDS",
                                                        "NEXT  .EDL : TITLE: ADDED"}));
  const std::vector<RawEntry> raw = RawDirectory(image, RT_DISK_GVG);
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[1].start, 17);
  EXPECT_EQ(raw[2].length, 1422);
  const std::vector<uint8_t> after = ImageBlock(image, RT_DISK_GVG, 6);
  EXPECT_EQ(W(after, 12), 0xAAAA);  // the first entry's extra words stay
  EXPECT_EQ(W(after, 13), 0xBBBB);
  EXPECT_EQ(GetFromFloppy("NEXT.EDL"), "TITLE: ADDED\r\n");
}

// A file larger than the free space fails while it is written; nothing of it
// reaches the directory. One that fits exactly fills the disk, after which a
// create fails at once.
TEST_F(EdlRt11, FullDisk) {
  EngineState& st = QUIL_State();
  const std::string image = Format(kCmxDisk);
  std::vector<uint8_t> seg = ImageBlock(image, RT_DISK_CMX, 6);
  SetW(seg, 9, 3);  // three free blocks
  PutImageBlock(image, RT_DISK_CMX, 6, seg);

  EXPECT_EQ(PutOnFloppy("BIG.EDL", std::string(3 * RT_BLOCK_SIZE + 1, 'b')), -1);
  EXPECT_EQ(Quil_GetErrorNumber(), QERR_FILEWRITE);
  EXPECT_EQ(ListFloppy(false), std::vector<std::string>());
  EXPECT_EQ(RawDirectory(image, RT_DISK_CMX).size(), 1u);

  ASSERT_EQ(PutOnFloppy("FITS.EDL", std::string(3 * RT_BLOCK_SIZE, 'f')), 0);
  const std::vector<RawEntry> raw = RawDirectory(image, RT_DISK_CMX);
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].length, 3);
  EXPECT_EQ(raw[1].length, 0);

  ASSERT_EQ(RT_Classify_floppy(st, "FLOPPY:X.EDL"), 1);
  st.err.errnum = 0;
  EXPECT_EQ(RTfopen(st, "MORE.EDL", "w"), nullptr);  // fails at the create, not at a write
  EXPECT_EQ(st.err.errnum, QERR_FILEWRITE);
  EXPECT_EQ(PutOnFloppy("MORE.EDL", "x"), -1);
  EXPECT_EQ(GetFromFloppy("FITS.EDL"), std::string(3 * RT_BLOCK_SIZE, 'f'));
}

// The directory segment holds 34 entries: the end mark and the free area
// leave room for 32 files; the 33rd create fails at once.
TEST_F(EdlRt11, FullDirectory) {
  EngineState& st = QUIL_State();
  const std::string image = Format(kCmxDisk);
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(PutOnFloppy("F" + std::to_string(i) + ".EDL", "TITLE: " + std::to_string(i) + "\r\n"),
              0)
        << i;
  }
  ASSERT_EQ(RT_Classify_floppy(st, "FLOPPY:X.EDL"), 1);
  st.err.errnum = 0;
  EXPECT_EQ(RTfopen(st, "F32.EDL", "w"), nullptr);
  EXPECT_EQ(st.err.errnum, QERR_FILEWRITE);
  EXPECT_EQ(PutOnFloppy("F32.EDL", "x"), -1);
  EXPECT_EQ(ListFloppy(false).size(), 32u);
  const std::vector<RawEntry> raw = RawDirectory(image, RT_DISK_CMX);
  ASSERT_EQ(raw.size(), 33u);
  EXPECT_EQ(raw.back().length, 486 - 32);
  EXPECT_EQ(GetFromFloppy("F31.EDL"), "TITLE: 31\r\n");
}

// A damaged directory whose full segments link to each other in a circle is
// refused once more segments were read than the volume has, not read without
// end; nothing is written to it.
TEST_F(EdlRt11, SegmentsLinkedInACircleAreRefused) {
  const std::string image = Format(kGvgDisk);
  for (const int segment : {1, 2}) {
    std::vector<uint8_t> seg(RT_BLOCK_SIZE, 0);
    SetW(seg, 0, 4);
    SetW(seg, 1, static_cast<uint16_t>(3 - segment));  // the next segment: the other one
    SetW(seg, 4, 14);
    for (int w = 5; w + 7 <= RT_BLOCK_SIZE / 2; w += 7) {  // full, without an end mark
      SetW(seg, w, RT_PERMANENT);
      SetW(seg, w + 4, 1);
    }
    PutImageBlock(image, RT_DISK_GVG, 2 * segment + 4, seg);
  }
  const std::string before = ReadFile(image);
  EXPECT_EQ(ListFloppy(false), std::vector<std::string>({"<listing failed>"}));
  EXPECT_EQ(PutOnFloppy("NEW.EDL", "TITLE: NEW\r\n"), -1);
  EXPECT_EQ(ReadFile(image), before);
}

// A damaged directory can place the free area where a write would destroy
// something: over the directory, over a file, past the end of the disk. Such
// a volume is still read, but takes no new file and is left as it was.
struct FreeAreaCase {
  const char* name;
  uint16_t data_start;  // the segment's first data block
  uint16_t free_blocks;
};

const FreeAreaCase kDamagedFreeAreas[] = {
    {"OverTheDirectory", 5, 486},  // blocks 5-490: the segment in blocks 6 and 7 with them
    {"OverTheHomeBlock", 0, 495},
    {"PastTheEnd", 8, 488},  // blocks 8-495: one past the last block, 494
};

class EdlRt11FreeArea : public EdlRt11, public ::testing::WithParamInterface<FreeAreaCase> {};

TEST_P(EdlRt11FreeArea, TakesNoNewFile) {
  const FreeAreaCase& c = GetParam();
  const std::string image = Format(kCmxDisk);
  std::vector<uint8_t> seg = ImageBlock(image, RT_DISK_CMX, 6);
  SetW(seg, 4, c.data_start);
  SetW(seg, 9, c.free_blocks);
  PutImageBlock(image, RT_DISK_CMX, 6, seg);
  const std::string before = ReadFile(image);
  EXPECT_EQ(PutOnFloppy("NEW.EDL", std::string(3 * RT_BLOCK_SIZE, 'n')), -1);
  EXPECT_EQ(Quil_GetErrorNumber(), QERR_RTUNREADABLE);
  EXPECT_EQ(ReadFile(image), before);
}

INSTANTIATE_TEST_SUITE_P(Damaged, EdlRt11FreeArea, ::testing::ValuesIn(kDamagedFreeAreas),
                         [](const auto& info) { return std::string(info.param.name); });

// A write that transfers nothing is a failed write: the stream says so and
// the file does not appear.
TEST_F(EdlRt11, LostImageFailsTheWrite) {
  EngineState& st = QUIL_State();
  const std::string image = Format(kGvgDisk);
  ASSERT_EQ(RT_Classify_floppy(st, "FLOPPY:X.EDL"), 1);
  RTiob* s = RTfopen(st, "GONE.EDL", "w");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(RT_AttachDiskImage(1, "FLOPPY", Scratch("missing.img").c_str()), 0);
  EXPECT_EQ(RTfputs(st, std::string(RT_BLOCK_SIZE, 'g').c_str(), s), -1);
  EXPECT_EQ(RTfclose(st, s), -1);
  ASSERT_EQ(RT_AttachDiskImage(1, "FLOPPY", image.c_str()), 0);
  EXPECT_EQ(ListFloppy(false), std::vector<std::string>());
}

// Block reads past a file's end answer end of file; streams read lines.
TEST_F(EdlRt11, ReadingStreams) {
  EngineState& st = QUIL_State();
  Format(kGvgDisk);
  ASSERT_EQ(PutOnFloppy("L.EDL",
                        "LINE ONE\nLINE TWO\n\x1A"
                        "AFTER"),
            0);
  ASSERT_EQ(RT_Classify_floppy(st, "FLOPPY:L.EDL"), 1);
  RTiob* s = RTfopen(st, "L.EDL", "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(st.rt11.infilesize, RT_BLOCK_SIZE);
  char line[64];
  ASSERT_NE(RTfgets(st, line, sizeof line, s), nullptr);
  EXPECT_STREQ(line, "LINE ONE\n");
  ASSERT_NE(RTfgets(st, line, 5, s), nullptr);  // the count runs out
  EXPECT_STREQ(line, "LINE");
  ASSERT_NE(RTfgets(st, line, sizeof line, s), nullptr);
  EXPECT_STREQ(line, " TWO\n");
  EXPECT_EQ(RTfgets(st, line, sizeof line, s), nullptr);  // 0x1A ends the text
  RTrewind(st, s);
  EXPECT_EQ(RTgetc(st, s), 'L');
  uint8_t block[RT_BLOCK_SIZE];
  st.err.errnum = 0;
  EXPECT_EQ(RTread(st, s->fd, block, RT_BLOCK_SIZE), -1);  // its only block was read
  EXPECT_EQ(st.err.errnum, QERR_ENDOFLIST);
  EXPECT_EQ(RTfclose(st, s), 0);
  st.err.errnum = 0;
  EXPECT_EQ(RTfclose(st, s), -1);
  EXPECT_EQ(st.err.errnum, QERR_WRITE);
  EXPECT_EQ(RTfopen(st, "NOPE.EDL", "r"), nullptr);
  EXPECT_EQ(st.err.errnum, QERR_WRITE);  // the first error number stays
}

// A read and a write stream open together keep their data apart.
TEST_F(EdlRt11, ReadAndWriteTogether) {
  EngineState& st = QUIL_State();
  Format(kGvgDisk);
  const std::string text = "TITLE: SOURCE\r\n" + std::string(700, 's');
  ASSERT_EQ(PutOnFloppy("SRC.EDL", text), 0);
  ASSERT_EQ(RT_Classify_floppy(st, "FLOPPY:X.EDL"), 1);
  RTiob* in = RTfopen(st, "SRC.EDL", "r");
  RTiob* out = RTfopen(st, "DST.EDL", "w");
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  for (int c = RTgetc(st, in); c >= 0; c = RTgetc(st, in)) ASSERT_GE(RTputc(st, c, out), 0);
  EXPECT_EQ(RTfclose(st, out), 0);
  EXPECT_EQ(RTfclose(st, in), 0);
  EXPECT_EQ(GetFromFloppy("DST.EDL"), text);
  EXPECT_EQ(GetFromFloppy("SRC.EDL"), text);
}

// Copies between two floppies and of a file onto itself.
TEST_F(EdlRt11, CopiesBetweenVolumes) {
  EngineState& st = QUIL_State();
  Format(kCmxDisk, "a.img");
  const std::string b = Scratch("b.img");
  WriteFile(b, std::string(static_cast<std::size_t>(RT_GVG_BLOCKS) * RT_BLOCK_SIZE, '\0'));
  ASSERT_EQ(RT_AttachDiskImage(2, "OTHER", b.c_str()), 0);
  char d2[8] = {2, 0};
  ASSERT_EQ(RTinit_gvg(st, d2), 0);
  const std::string text = "TITLE: TRAVELS\r\n" + std::string(900, 't');
  ASSERT_EQ(PutOnFloppy("T.EDL", text), 0);
  ASSERT_EQ(Quil_RT_Copy("FLOPPY:T.EDL", "OTHER:COPY.EDL"), 0) << Quil_GetErrorNumber();
  ASSERT_EQ(Quil_RT_Copy("OTHER:COPY.EDL", "OTHER:COPY.EDL"), 0);
  const std::string back = Scratch("back");
  ASSERT_EQ(Quil_FileCopy("OTHER:COPY.EDL", back.c_str()), 0);
  EXPECT_EQ(ReadFile(back), text);
  EXPECT_EQ(st.session.use_rt, 0);
  EXPECT_EQ(st.rt11.use_rtout, 0);
}

// ---------------------------------------------------------------------------
// Lists on a floppy through the public list calls.
// ---------------------------------------------------------------------------
struct PublicCase {
  const DiskKind* disk;
  int32_t format;
  const char* name;
};

class EdlRt11Public : public EdlRt11, public ::testing::WithParamInterface<PublicCase> {
 protected:
  // The every-kind list of the engine's tests, as read from a platform file.
  static Edl* ReadSample() {
    Edl* list = nullptr;
    const std::string path = std::string(KV_TEST_DATA) + "/edl_engine/every_kind_cmx3600.edl";
    EXPECT_EQ(Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP), 0) << Quil_GetErrorNumber();
    return list;
  }
  // The bytes a file keeps on a floppy: the NUL fill of its last block is not
  // the file's, so trailing NULs do not come back.
  static std::string WithoutTrailingNuls(std::string bytes) {
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return bytes;
  }
};

// A list exported onto a floppy image is listed with its title, holds the
// bytes the same export writes to a platform file, and imports back into a
// list that exports to those very bytes again.
TEST_P(EdlRt11Public, ExportListImport) {
  EngineState& st = QUIL_State();
  const PublicCase& c = GetParam();
  const std::string image = Format(*c.disk);
  Edl* list = ReadSample();
  ASSERT_NE(list, nullptr);
  const std::string plain_path = Scratch("plain.edl");
  ASSERT_EQ(Quil_ExportEDL(plain_path.c_str(), list, c.format, 0), 0) << Quil_GetErrorNumber();
  const std::string plain = ReadFile(plain_path);
  ASSERT_EQ(Quil_ExportEDL("FLOPPY:LIST.EDL", list, c.format, 0), 0) << Quil_GetErrorNumber();
  EXPECT_EQ(st.session.use_rt, 0);
  EXPECT_EQ(st.rt11.use_rtout, 0);

  DirList* files = nullptr;
  SubdirList* subdirs = nullptr;
  int32_t file_count = -1;
  int32_t subdir_count = -1;
  ASSERT_EQ(Quil_GetDirectoryList("FLOPPY:", 1, &files, &file_count, &subdirs, &subdir_count), 0)
      << Quil_GetErrorNumber();
  EXPECT_EQ(file_count, 1);
  EXPECT_EQ(subdir_count, 0);
  ASSERT_NE(files, nullptr);
  // The title as the list's first line shows it (a Sony list leads it with
  // control characters, which leave no letter to show).
  EXPECT_EQ(std::string(files->text).rfind("LIST  .EDL : ", 0), 0u) << files->text;
  if (c.format < QUIL_SONY900 || c.format > QUIL_SONY9100) {
    EXPECT_NE(std::string(files->text).find("EVERY KIND"), std::string::npos) << files->text;
  }

  EXPECT_EQ(GetFromFloppy("LIST.EDL"), WithoutTrailingNuls(plain));

  // Read from the floppy, the list is the one read from the platform file.
  Edl* back = nullptr;
  ASSERT_EQ(Quil_ImportEDL("FLOPPY:LIST.EDL", &back, FCM_NONDROP), 0) << Quil_GetErrorNumber();
  const std::string again_path = Scratch("again.edl");
  ASSERT_EQ(Quil_ExportEDL(again_path.c_str(), back, c.format, 0), 0) << Quil_GetErrorNumber();
  Edl* local = nullptr;
  ASSERT_EQ(Quil_ImportEDL(plain_path.c_str(), &local, FCM_NONDROP), 0) << Quil_GetErrorNumber();
  const std::string local_path = Scratch("local.edl");
  ASSERT_EQ(Quil_ExportEDL(local_path.c_str(), local, c.format, 0), 0) << Quil_GetErrorNumber();
  EXPECT_EQ(ReadFile(again_path), ReadFile(local_path));
  // A CMX 3600 list reads back into exactly the list it was written from.
  if (c.format == QUIL_CMX3600) {
    EXPECT_EQ(ReadFile(again_path), plain);
  }
  Quil_ReleaseEDLMemory(&local);

  int32_t format = -1;
  int32_t disk = -1;
  ASSERT_EQ(Quil_GetFileType("FLOPPY:LIST.EDL", &format, &disk), 0);
  EXPECT_EQ(disk, c.disk->type);
  Quil_ReleaseEDLMemory(&back);
  Quil_ReleaseEDLMemory(&list);
}

const PublicCase kPublicCases[] = {
    {&kCmxDisk, QUIL_CMX3600, "Cmx3600OnCmxDisk"},
    {&kGvgDisk, QUIL_GVG2, "Gvg2OnGvgDisk"},
    {&kGvgDisk, QUIL_CMX340, "Cmx340OnGvgDisk"},
    {&kCmxDisk, QUIL_SONY5000, "Sony5000OnCmxDisk"},
};
INSTANTIATE_TEST_SUITE_P(Lists, EdlRt11Public, ::testing::ValuesIn(kPublicCases),
                         [](const ::testing::TestParamInfo<PublicCase>& i) {
                           return i.param.name;
                         });

// An export that does not fit the disk, or whose name radix-50 cannot hold,
// fails with the disk's reason and leaves the directory as it was.
TEST_F(EdlRt11, ExportThatCannotBeStored) {
  const std::string image = Format(kCmxDisk);
  std::vector<uint8_t> seg = ImageBlock(image, RT_DISK_CMX, 6);
  SetW(seg, 9, 1);  // one free block
  PutImageBlock(image, RT_DISK_CMX, 6, seg);
  Edl* list = nullptr;
  const std::string path = std::string(KV_TEST_DATA) + "/edl_engine/every_kind_cmx3600.edl";
  ASSERT_EQ(Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP), 0);

  EXPECT_EQ(Quil_ExportEDL("FLOPPY:BIG.EDL", list, QUIL_CMX3600, 0), -1);
  EXPECT_EQ(Quil_GetErrorNumber(), QERR_FILEWRITE);
  EXPECT_EQ(ListFloppy(false), std::vector<std::string>());
  EXPECT_EQ(RawDirectory(image, RT_DISK_CMX).size(), 1u);

  EXPECT_EQ(Quil_ExportEDL("FLOPPY:BAD_NAME.EDL", list, QUIL_CMX3600, 0), -1);
  EXPECT_NE(Quil_GetErrorNumber(), 0);
  EXPECT_EQ(RawDirectory(image, RT_DISK_CMX).size(), 1u);

  Edl* none = nullptr;
  EXPECT_EQ(Quil_ImportEDL("FLOPPY:BIG.EDL", &none, FCM_NONDROP), -1);
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(Quil_GetErrorNumber(), 0);
  Quil_ReleaseEDLMemory(&list);
}

}  // namespace
