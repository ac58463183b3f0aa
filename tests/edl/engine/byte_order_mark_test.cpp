// A list that starts with a UTF-8 byte-order mark reads as the same list
// without it, whatever its line ends, and survives a CMX 3600 round trip.
#include "io_test_util.h"
#include "tests/support/case_names.h"

namespace {

using namespace edl_io_test;

// The three-byte UTF-8 byte-order mark; only the marked copy of the list gets it.
const char kMark[] = "\xEF\xBB\xBF";

const std::vector<std::string> kList = {
    "TITLE: MARKED", "FCM: NON-DROP FRAME",
    "001  005      V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00",
    "002  006      AA/V  C        02:00:00:00 02:00:01:00 01:00:01:00 01:00:02:00"};

// The parameter is the line end that joins the lines of kList, so both files differ only by the
// leading mark.
class EdlIoByteOrderMark : public IoTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EdlIoByteOrderMark, IsSkippedAtTheStartOfAList) {
  const std::string plain = Scratch("plain.edl");
  const std::string marked = Scratch("marked.edl");
  WriteFile(plain, Join(kList, GetParam()));
  WriteFile(marked, kMark + Join(kList, GetParam()));

  int32_t format = -1;
  int32_t disk = -1;
  // File type detection must look past the mark, or the marked file would not be taken as CMX
  // 3600.
  ASSERT_EQ(0, Quil_GetFileType(marked.c_str(), &format, &disk));
  EXPECT_EQ(QUIL_CMX3600, format);

  // The unmarked copy gives the reference. Its descriptions and notes are copied out before its
  // memory is released.
  Edl* reference = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(plain.c_str(), &reference, FCM_NONDROP)) << Quil_GetErrorNumber();
  const std::vector<std::string> expected = DescribeList(reference);
  const std::vector<std::string> title_notes = edl_test::Notes(reference);
  Quil_ReleaseEDLMemory(&reference);
  ASSERT_EQ(2u, expected.size());

  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(marked.c_str(), &list, FCM_NONDROP)) << Quil_GetErrorNumber();
  EXPECT_EQ(expected, DescribeList(list));
  EXPECT_EQ(title_notes, edl_test::Notes(list)) << "the mark is no note before the title";

  const std::string out = Scratch("out.edl");
  ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 0)) << Quil_GetErrorNumber();
  Quil_ReleaseEDLMemory(&list);
  // rfind with position 0 finds the title only at the very start, so a result of 0 means no mark
  // bytes were written ahead of it.
  EXPECT_EQ(0, ReadFile(out).rfind("TITLE: MARKED", 0)) << "the mark is not written back";
  Edl* again = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(out.c_str(), &again, FCM_NONDROP)) << Quil_GetErrorNumber();
  EXPECT_EQ(expected, DescribeList(again));
  Quil_ReleaseEDLMemory(&again);
}

// Each case runs once with CRLF line ends and once with LF.
INSTANTIATE_TEST_SUITE_P(LineEnds, EdlIoByteOrderMark, ::testing::Values("\r\n", "\n"),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param);
                         });

// Only a whole mark is skipped: a first line that merely starts with 0xEF
// keeps its other bytes.
using EdlIoByteOrderMarkLine = IoTest;

TEST_F(EdlIoByteOrderMarkLine, PartOfAMarkIsText) {
  EngineState& st = QUIL_State();
  const std::string text =
      "\xEF"
      "AB\r\nC\r\n";
  // fmemopen reads the string in place; the const_cast only fits its C signature, and the "rb"
  // mode does not write.
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  char buf[IO_LINE_SIZE];
  ASSERT_EQ(0, UTIL_fgets(st, buf, IO_LINE_SIZE, f));
  // The lone 0xEF is not dropped: it comes back as one character, and AB and the line end follow
  // unchanged.
  EXPECT_STREQ("oAB\r\n", buf);
  ASSERT_EQ(0, UTIL_fgets(st, buf, IO_LINE_SIZE, f));
  EXPECT_STREQ("C\r\n", buf);
  std::fclose(f);
}

}  // namespace
