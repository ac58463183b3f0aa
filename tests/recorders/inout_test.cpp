// The in/out reader: lines and fields by the description's syntax, rows of well-formed lines
// giving the node's clips their marks, bad lines logged with their texts, and the syntax and
// file errors with their codes.
#include <unistd.h>

#include <filesystem>
#include <map>

#include "tests/recorders/recorder_fixture.h"
#include "tests/support/case_names.h"

namespace {

using recorder_test::Description;
using recorder_test::Field;
using recorder_test::RecorderTest;
using recorder_test::StandardFields;
using recorder_test::SyntaxXml;

using Marks = std::map<std::string, std::pair<double, double>>;

// What one import leaves behind: the code Import_In_Out_Data returned, the in and out marks read
// back from the node's clips, and the debug log's error lines with the scratch root replaced by
// "<root>", so that expected texts do not depend on the run.
struct Outcome {
  int32_t result = 0;
  // Keyed by the part of each clip's name before its timecode, e.g. "CLIP0001" for "CLIP0001 (
  // 01:00:00:00 )"; a clip whose in point reads below 0 gets no entry.
  Marks marks;
  std::vector<std::string> errors;
};

// Two names carry a timecode in parentheses and one carries none, so rows match by name alone;
// "Clip0002" in mixed case lets a row "clip0002" show that case is ignored.
const char* const kClips[] = {"CLIP0001 ( 01:00:00:00 )", "Clip0002 ( 01:00:10:00 )", "CLIP0003"};

// Runs the in/out reader on a description and a file in the fixture's scratch root_, and gathers
// its Outcome.
class InOutReader : public RecorderTest {
 protected:
  // Reads text as the in/out file of a recorder described by description into a node of the
  // three clips above.
  Outcome Read(const std::string& description, const std::string& text, bool with_clips = true) {
    Outcome o;
    // Every text goes to the same name, which is why Erroneous always names "<root>/inout.txt".
    const std::string path = root_ + "/inout.txt";
    kvtest::WriteFile(path, text);
    return ReadFile(description, path, with_clips);
  }

  // Parses the description into a property list, points the record and a file reference at path,
  // and builds a node whose "children" list holds one dict per kClips entry, or stays empty when
  // with_clips is false. It then runs the import and reads each child's name, in and out back.
  // Setup failures are EXPECTs, so the import still runs and the case fails with its error text.
  Outcome ReadFile(const std::string& description, const std::string& path, bool with_clips) {
    Outcome o;
    kv::devices::PlistValue* plist = nullptr;
    std::string error;
    // The parsed list is owned here and released at the end, after the import has used it through
    // record.description.
    EXPECT_EQ(kv::devices::ReadPropertyList(description, &plist, &error), 0) << error;
    VDURecord record{};
    record.description = plist;
    QVFileSpec spec{};
    EXPECT_EQ(kv::files::SpecFromPath(path, &spec), 0);
    // The record and the reference both point at the same file, the record through its platform
    // path.
    record.inOutFile = spec.platform;
    kv::devices::FileRef ref{};
    EXPECT_EQ(kv::devices::RefFromPath(path, &ref), 0);

    QVDictInt* node = QVDictCreate(2);
    QVDictInt* list = nullptr;
    // The list is created first, so the clips below can be appended through the "children" path.
    // The handle returned here is released straight away.
    EXPECT_EQ(QVDictCreateListAtPath(node, &list, kQVTypeDict, 0, "children", 0), 0);
    QVMemoryPtrRelease(list);
    for (const char* name : kClips) {
      // With with_clips false the loop ends before the first clip, leaving the node with an empty
      // "children" list.
      if (!with_clips) break;
      QVDictInt* clip = QVDictCreate(2);
      EXPECT_EQ(QVDictSetValue(clip, &name, kQVTypeString, "name"), 0);
      // Index -1 adds each clip after the ones before it, so they sit at indices 1 to 3 in kClips
      // order, as the read-back loop expects.
      EXPECT_EQ(QVDictSetValueAtPath(node, &clip, kQVTypeDict, "children", -1, 0), 0);
      QVMemoryPtrRelease(clip);
    }
    // Cleared just before the import, so ErrorLines holds only what the import logged and nothing
    // from the setup calls above.
    kv::core::ClearDebugLog();
    o.result = Import_In_Out_Data(&ref, &record, &node);
    // The lines name the file; the scratch root differs from run to run.
    for (std::string line : ErrorLines()) {
      // Each search starts again from the front, so every occurrence of the root is replaced, not
      // only the first.
      for (std::size_t at = line.find(root_); at != std::string::npos; at = line.find(root_)) {
        line.replace(at, root_.size(), "<root>");
      }
      o.errors.push_back(line);
    }
    for (int32_t i = 1; with_clips && i <= 3; ++i) {
      QVDictInt* clip = nullptr;
      char* name = nullptr;
      // Both start at -1. A clip the import left without marks therefore fails the in >= 0.0 test
      // below.
      double in = -1.0;
      double out = -1.0;
      QVDictGetValueAtPath(node, &clip, kQVTypeDict, "children", i, 0);
      QVDictGetValues(clip, 0, "name", &name, kQVTypeString, "in", &in, kQVTypeFloat64, "out", &out,
                      kQVTypeFloat64, 0);
      // Marks are stored as the import wrote them: kLine1's in point 10 and duration 20 give {10,
      // 30}, with out equal to in plus duration.
      if (in >= 0.0) o.marks[std::string(NameBeforeTimecode(name))] = {in, out};
      QVMemoryPtrRelease(name);
      QVMemoryPtrRelease(clip);
    }
    QVMemoryPtrRelease(node);
    kv::devices::ReleasePropertyList(plist);
    return o;
  }
};

// A description that is default in everything but its syntax.
std::string WithSyntax(const std::string& syntax) {
  Description d;
  d.syntax = syntax;
  return d.Xml();
}

// Six items per line, the standard six fields, and "," with "UNIX" unless a case names another
// delimiter, by name ("space", "tab") or as the character itself.
std::string Standard(const std::string& field = ",", const std::string& line = "UNIX") {
  return WithSyntax(SyntaxXml(6, field, line, StandardFields()));
}

// Lines are counted from 0: "\n" + kLine1 has its empty line at 0, and kLine1 + "\n" has it at 1.
constexpr const char* kEmpty0 =
    "TranslateToQVData: line # 0 in the file is empty? nothing in the description file said "
    "anything about empty lines.";
constexpr const char* kEmpty1 =
    "TranslateToQVData: line # 1 in the file is empty? nothing in the description file said "
    "anything about empty lines.";
// The line, and where in it and in which file it went wrong.
std::string Erroneous(int line, const std::string& where) {
  // Line is the 0-based line number. Where names either a piece, by its 0-based index and text
  // (piece 4 is the in point), or the piece count against the field count.
  return "TranslateToQVData: Internal Error.  Line # " + std::to_string(line) +
         " is of an erroneous format or contains illegal values.  Error at " + where +
         " of \"<root>/inout.txt\"";
}
// The where-text for a row refused after its pieces parsed: a negative in point or duration, or a
// clip name or in point of the wrong type.
const std::string kBadRow = "the row's name, in point or duration";
// The limit is the syntax's items per line, and got is the count of pieces:
// "1,R1,D,CLIP0001,10,20,x" splits into 7 against a limit of 6.
std::string TooMany(int limit, int got) {
  return "TranslateToQVData: Internal Error.  Syntax says max # of data items per line = " +
         std::to_string(limit) + ".  We got " + std::to_string(got);
}

// Gives the standard fields new positions in field order. Positions needs an entry for each field,
// since it is indexed without a check.
std::vector<Field> Reordered(std::vector<int> positions) {
  std::vector<Field> f = StandardFields();
  for (std::size_t i = 0; i < f.size(); ++i) f[i].position = positions[i];
  return f;
}

// Retypes one field. As the table uses it, 2 is the date piece, 3 the clip name, 4 the in point
// and 5 the duration.
std::vector<Field> WithType(std::size_t index, const std::string& type) {
  std::vector<Field> f = StandardFields();
  f[index].type = type;
  return f;
}

// One row of the line table. Label is printed on failure and becomes the test name; marks and
// errors are exactly what the read must give.
struct LineCase {
  const char* label;
  std::string description;
  std::string text;
  Marks marks;
  std::vector<std::string> errors;
};

class InOutLines : public InOutReader, public ::testing::WithParamInterface<LineCase> {};

// Every row expects result 0: a bad line is logged and passed over, and the lines after it are
// still read.
TEST_P(InOutLines, GiveTheMarksOfWellFormedRows) {
  const LineCase& c = GetParam();
  const Outcome o = Read(c.description, c.text);
  EXPECT_EQ(o.result, 0) << c.label;
  EXPECT_EQ(o.marks, c.marks) << c.label;
  EXPECT_EQ(o.errors, c.errors) << c.label;
}

// Number 1, reel R1, date D, clip CLIP0001, in point 10, duration 20; hence kClip1's out of 10 +
// 20 = 30.
const std::string kLine1 = "1,R1,D,CLIP0001,10,20\n";
const Marks kClip1 = {{"CLIP0001", {10.0, 30.0}}};

INSTANTIATE_TEST_SUITE_P(
    Table, InOutLines,
    ::testing::ValuesIn(std::vector<LineCase>{
        {"fields in position order", Standard(), kLine1, kClip1, {}},
        {"listed backwards, used by position",
         WithSyntax(SyntaxXml(6, ",", "UNIX",
                              {{5, "integer", "duration"},
                               {4, "integer", "in"},
                               {3, "string", "clip"},
                               {2, "string", "date"},
                               {1, "string", "reel"},
                               {0, "integer", "number"}})),
         kLine1,
         kClip1,
         {}},
        // Positions are signed bytes: 200 sorts before 0.
        {"position 200 before 0",
         WithSyntax(SyntaxXml(6, ",", "UNIX", Reordered({200, 0, 1, 2, 3, 4}))),
         kLine1,
         kClip1,
         {}},
        {"positions with gaps",
         WithSyntax(SyntaxXml(6, ",", "UNIX", Reordered({0, 10, 20, 30, 40, 50}))),
         kLine1,
         kClip1,
         {}},
        {"space", Standard("space"), "1 R1 D CLIP0001 10 20\n", kClip1, {}},
        {"a blank", Standard(" "), "1 R1 D CLIP0001 10 20\n", kClip1, {}},
        {"tab", Standard("tab"), "1\tR1\tD\tCLIP0001\t10\t20\n", kClip1, {}},
        {"a tab character", Standard("\t"), "1\tR1\tD\tCLIP0001\t10\t20\n", kClip1, {}},
        {"semicolon", Standard(";"), "1;R1;D;CLIP0001;10;20\n", kClip1, {}},
        {"DOS lines (CR LF)", Standard(",", "DOS"), "1,R1,D,CLIP0001,10,20\r\n", kClip1, {}},
        {"NORVO lines (CR)", Standard(",", "NORVO"), "1,R1,D,CLIP0001,10,20\r", kClip1, {}},
        // "20\r": blanks, a CR among them, may follow a number.
        {"CR LF file read as UNIX lines", Standard(), "1,R1,D,CLIP0001,10,20\r\n", kClip1, {}},
        {"the last line without delimiter is lost",
         Standard(),
         kLine1 + "3,R1,D,CLIP0003,5,5",
         kClip1,
         {}},
        {"no line delimiter at all", Standard(), "1,R1,D,CLIP0001,10,20", {}, {}},
        {"an empty line", Standard(), "\n" + kLine1, kClip1, {kEmpty0}},
        {"an empty line between", Standard(), kLine1 + "\n", kClip1, {kEmpty1}},
        {"more pieces than the line limit",
         Standard(),
         "1,R1,D,CLIP0001,10,20,x\n" + kLine1,
         kClip1,
         {TooMany(6, 7)}},
        {"one piece fewer than the fields",
         Standard(),
         "1,R1,D,CLIP0001,10\n" + kLine1,
         kClip1,
         {Erroneous(0, "5 pieces for 6 fields")}},
        {"an integer that is no number",
         Standard(),
         kLine1 + "1,R1,D,CLIP0003,x,5\n",
         kClip1,
         {Erroneous(1, "piece 4 \"x\"")}},
        // Read as a leading integer, "0x10" was 0 and "12 frames" 12: marks no one wrote.
        {"a hexadecimal in point is no number",
         Standard(),
         kLine1 + "1,R1,D,CLIP0003,0x10,5\n",
         kClip1,
         {Erroneous(1, "piece 4 \"0x10\"")}},
        {"an in point with words after it",
         Standard(),
         kLine1 + "1,R1,D,CLIP0003,12 frames,5\n",
         kClip1,
         {Erroneous(1, "piece 4 \"12 frames\"")}},
        {"a hexadecimal double is no number",
         WithSyntax(SyntaxXml(6, ",", "UNIX", WithType(5, "double"))),
         "1,R1,D,CLIP0001,10,0x1p4\n",
         {},
         {Erroneous(0, "piece 5 \"0x1p4\"")}},
        {"blanks around numbers", Standard(), "1,R1,D,CLIP0001, 10 ,\t20\t\n", kClip1, {}},
        {"an integer beyond 32 bits",
         Standard(),
         kLine1 + "1,R1,D,CLIP0003,4294967296,5\n",
         kClip1,
         {Erroneous(1, "piece 4 \"4294967296\"")}},
        {"a negative in point",
         Standard(),
         kLine1 + "1,R1,D,CLIP0003,-1,5\n",
         kClip1,
         {Erroneous(1, kBadRow)}},
        {"a negative duration",
         Standard(),
         kLine1 + "1,R1,D,CLIP0003,1,-5\n",
         kClip1,
         {Erroneous(1, kBadRow)}},
        {"a timecode field rejects every line",
         WithSyntax(SyntaxXml(6, ",", "UNIX", WithType(2, "timecode"))),
         kLine1,
         {},
         {Erroneous(0, "piece 2 \"D\"")}},
        {"a bits field rejects every line",
         WithSyntax(SyntaxXml(6, ",", "UNIX", WithType(2, "bits"))),
         kLine1,
         {},
         {Erroneous(0, "piece 2 \"D\"")}},
        {"an unknown type rejects every line",
         WithSyntax(SyntaxXml(6, ",", "UNIX", WithType(2, "date"))),
         kLine1,
         {},
         {Erroneous(0, "piece 2 \"D\"")}},
        {"the clip name as an integer is refused",
         WithSyntax(SyntaxXml(6, ",", "UNIX", WithType(3, "integer"))),
         "1,R1,D,7,10,20\n",
         {},
         {Erroneous(0, kBadRow)}},
        {"the in point as a string is refused",
         WithSyntax(SyntaxXml(6, ",", "UNIX", WithType(4, "string"))),
         kLine1,
         {},
         {Erroneous(0, kBadRow)}},
        {"doubles for in point and duration",
         WithSyntax(SyntaxXml(6, ",", "UNIX", WithType(5, "double"))),
         "1,R1,D,CLIP0001,10,20.75\n",
         kClip1,
         {}},
        {"seven pieces of seven fields",
         WithSyntax(SyntaxXml(7, ",", "UNIX",
                              [] {
                                // A seventh field at position 6, under a limit of 7, so the line's
                                // seven pieces fill every field and the comment piece is simply
                                // carried along.
                                std::vector<Field> f = StandardFields();
                                f.push_back({6, "string", "comment"});
                                return f;
                              }())),
         "1,R1,D,CLIP0001,10,20,good take\n",
         kClip1,
         {}},
        {"five fields make no row",
         WithSyntax(SyntaxXml(
             6, ",", "UNIX",
             {{0, "integer"}, {1, "string"}, {2, "string"}, {3, "string"}, {4, "integer"}})),
         "1,R1,D,CLIP0001,10\n",
         {},
         {}},
        {"names match ignoring case",
         Standard(),
         "1,R1,D,clip0002,4,6\n",
         {{"Clip0002", {4.0, 10.0}}},
         {}},
        {"the first equal row gives the marks",
         Standard(),
         "1,R1,D,CLIP0003,1,1\n2,R1,D,clip0003,2,2\n",
         {{"CLIP0003", {1.0, 2.0}}},
         {}},
        {"a row naming no clip", Standard(), "1,R1,D,CLIP0009,1,1\n", {}, {}},
        {"a huge line limit is only a capacity",
         WithSyntax(SyntaxXml(2000000000, ",", "UNIX", StandardFields())),
         kLine1,
         kClip1,
         {}},
    }),
    [](const auto& info) { return kv_test::FieldName(info.param.label); });

// A description whose reading ends the import with result. The text is always kLine1, so only the
// description decides the outcome.
struct ErrorCase {
  const char* label;
  std::string description;
  int32_t result;
};

class InOutErrors : public InOutReader, public ::testing::WithParamInterface<ErrorCase> {};

// Marks stay empty in every row: an ended import gives no clip its marks, and the two rows
// returning 0 read no lines.
TEST_P(InOutErrors, EndTheReadingWithTheirCode) {
  const Outcome o = Read(GetParam().description, kLine1);
  EXPECT_EQ(o.result, GetParam().result) << GetParam().label;
  EXPECT_TRUE(o.marks.empty()) << GetParam().label;
}

// Replaces the first occurrence only. When from is absent, text comes back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, InOutErrors,
    ::testing::ValuesIn(std::vector<ErrorCase>{
        {"no in/out data: nothing to read",
         Replace(Standard(), "<key>inOutData</key><dict>", "<key>other</key><dict>"), 0},
        {"left to a movie reader",
         Replace(Standard(), "<key>Syntax</key>",
                 "<key>VZReaderComponentName</key><dict><key>VZComponentName</key>"
                 "<string>r</string></dict><key>Syntax</key>"),
         0},
        {"no syntax", Replace(Standard(), "<key>Syntax</key>", "<key>Other</key>"), -2004},
        {"a line limit of 0", WithSyntax(SyntaxXml(0, ",", "UNIX", {})), -2008},
        {"an unknown delimiter", Standard("pipe"), -2008},
        {"a delimiter name in other case", Standard(",", "unix"), -2008},
        {"more fields than the line limit", WithSyntax(SyntaxXml(5, ",", "UNIX", StandardFields())),
         -2008},
        {"no field list",
         WithSyntax("<key>dataItemsPerLine</key><integer>6</integer>"
                    "<key>fieldDelimiter</key><string>,</string>"
                    "<key>lineDelimiter</key><string>UNIX</string>"),
         -2008},
        {"a method of 16 characters",
         WithSyntax(SyntaxXml(6, ",", "UNIX",
                              {{0, "integer", "n", std::string(16, 'm')},
                               {1, "string"},
                               {2, "string"},
                               {3, "string"},
                               {4, "integer"},
                               {5, "integer"}})),
         -2009},
        {"a name of 95 characters",
         WithSyntax(SyntaxXml(6, ",", "UNIX",
                              {{0, "integer", std::string(95, 'n')},
                               {1, "string"},
                               {2, "string"},
                               {3, "string"},
                               {4, "integer"},
                               {5, "integer"}})),
         -2009},
    }),
    [](const auto& info) { return kv_test::FieldName(info.param.label); });

// Truncate extends the file with zero bytes to 16,777,217 bytes, one past 16 MiB, so the size
// alone gives -2007 and no marks.
TEST_F(InOutReader, AFileOver16MiBIsRefused) {
  const std::string path = root_ + "/big.txt";
  kvtest::WriteFile(path, kLine1);
  ASSERT_EQ(::truncate(path.c_str(), 16 * 1024 * 1024 + 1), 0);
  const Outcome o = ReadFile(Standard(), path, true);
  EXPECT_EQ(o.result, -2007);
  EXPECT_TRUE(o.marks.empty());
}

// 16,777,216 bytes in total: kLine1, then 'x' up to the size.
TEST_F(InOutReader, AFileOfExactly16MiBIsRead) {
  const std::string path = root_ + "/big.txt";
  // The rest is one unterminated last line, which is not read.
  std::string text = kLine1;
  text.resize(16 * 1024 * 1024, 'x');
  kvtest::WriteFile(path, text);
  const Outcome o = ReadFile(Standard(), path, true);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.marks, kClip1);
}

// The text is a single empty line, yet no empty-line error is logged. With no clips in the node,
// the file's lines are never examined.
TEST_F(InOutReader, ANodeWithoutClipsIsNotRead) {
  const Outcome o = Read(Standard(), "\n", false);
  EXPECT_EQ(o.result, 0);
  EXPECT_TRUE(o.errors.empty());
}

// The byte 0xFF never occurs in UTF-8, so the text is refused with -2003.
TEST_F(InOutReader, TextThatIsNotUtf8IsRefused) {
  const Outcome o = Read(Standard(), "1,R1,D,CLIP\xFF,10,20\n");
  EXPECT_EQ(o.result, -2003);
}

}  // namespace
