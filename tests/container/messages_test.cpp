// Sessions, the metahandler registry, error reporting and the message table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/container/caskel_fixture.h"

namespace caskel_test {
namespace {

// One substitution case: ^N in text is replaced by inserts[N], and the result is cut to maxLength
// characters.
struct InsertCase {
  const char* name;
  const char* text;
  std::vector<const char*> inserts;
  CMSize32 maxLength;
  const char* expected;
};

// Trace of the first row: "a^1b^0c" becomes "a" + "Y" + "b" + "X" + "c"; with maxLength 3 the same
// text stops at "aYb".
const InsertCase kInsertCases[] = {
    {"Reordered", "a^1b^0c", {"X", "Y"}, 10, "aYbXc"},
    {"CutAtMaxLength", "a^1b^0c", {"X", "Y"}, 3, "aYb"},
    {"CutInsideAnInsert", "<^0>", {"abcdef"}, 4, "<abc"},
    {"CaretAtEnd", "end^", {"X"}, 20, "end^"},
    {"CaretBeforeLetter", "^a^0", {"X"}, 20, "^aX"},
    {"TwoDigitInsertNumber",
     "^12",
     {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "twelve"},
     20,
     "twelve"},
    {"InsertBeyondThoseGiven", "[^3]", {"X"}, 20, "[]"},
    {"HugeInsertNumber", "[^99999999999999999999]", {"X"}, 30, "[]"},
    {"NoInserts", "plain", {}, 20, "plain"},
    {"ZeroLength", "abc", {}, 0, ""},
};

class CaskelInserts : public ::testing::TestWithParam<InsertCase> {};

TEST_P(CaskelInserts, Substitutes) {
  const InsertCase& c = GetParam();
  // Substitution is done in place, so the buffer must hold the expanded text; zero-filling it
  // keeps it terminated.
  char buffer[1100] = {};
  std::strcpy(buffer, c.text);
  CMVAddMsgInserts(buffer, c.maxLength, CMInserts{c.inserts.data(), c.inserts.size()});
  EXPECT_STREQ(buffer, c.expected);
}
// gtest takes the row's name as the test name, so each name must be letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CaskelInserts, ::testing::ValuesIn(kInsertCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaskelMessages, VariadicFormsMatchTheListForms) {
  char buffer[64];
  std::strcpy(buffer, "^0-^1");
  // The variadic form takes its inserts as arguments and returns the buffer it filled.
  EXPECT_STREQ(CMAddMsgInserts(buffer, 63, "p", "q"), "p-q");
  // Error 41's text with one insert, the same as the Deleted row of kErrorStrings.
  EXPECT_STREQ(omfCMGetErrorString(buffer, 63, 41, "C"),
               "Attempt to use a deleted object in container \"C\"");
}

struct ErrorStringCase {
  const char* name;
  CMErrorNbr number;
  std::vector<const char*> inserts;
  CMSize32 maxLength;
  const char* expected;
};

// Numbers with no text give the "Undefined" line, and a long message is cut to maxLength like any
// substitution.
const ErrorStringCase kErrorStrings[] = {
    {"Undefined", 200, {"X"}, 100, "Undefined error message for error #200"},
    {"Negative", -3, {}, 100, "Undefined error message for error #-3"},
    {"Deleted", 41, {"C"}, 100, "Attempt to use a deleted object in container \"C\""},
    {"DeletedCut", 41, {"C"}, 10, "Attempt to"},
    {"Zero", 0, {"free text ^1"}, 100, "free text ^1"},
    {"Last",
     135,
     {"f"},
     100,
     "Invalid global name (file \"f\" possibly transfered as text at some point)"},
    {"MissingInserts",
     20,
     {},
     100,
     "Invalid offset or value (, ) for TOC value entry for container \"\""},
    {"Error13",
     13,
     {"n", "2", "0", "3", "0"},
     100,
     "Invalid version fields in label for container \"n\" - expected 2.0, got 3.0"},
};

class CaskelErrorStrings : public ::testing::TestWithParam<ErrorStringCase> {};

TEST_P(CaskelErrorStrings, Compose) {
  const ErrorStringCase& c = GetParam();
  char buffer[1100];
  CMVGetErrorString(buffer, c.maxLength, c.number, CMInserts{c.inserts.data(), c.inserts.size()});
  EXPECT_STREQ(buffer, c.expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, CaskelErrorStrings, ::testing::ValuesIn(kErrorStrings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaskelMessages, EveryNumberHasItsText) {
  // Every number from 0 up to the maximum has a real text longer than one character.
  for (CMErrorNbr n = 0; n <= kCMMaxErrorNumber; ++n) {
    ASSERT_NE(cmMessageText(n), nullptr) << n;
    EXPECT_GT(std::strlen(cmMessageText(n)), 1u) << n;
  }
  EXPECT_EQ(cmMessageText(136), nullptr);
  // cmMessageText returns the raw text, with its carets still in it.
  EXPECT_STREQ(cmMessageText(107),
               "Too many objects in container \"^0\" or next user object ID > 0xFFFFFFFF");
  EXPECT_STREQ(cmMessageText(53), "Internal error! Unknown flags setting (0x^0)");
}

TEST(CaskelMessages, LongMaxLengthIsBounded) {
  // 2000 characters, far more than the work area, with a maxLength larger still.
  std::string text(2000, 'a');
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  CMVAddMsgInserts(buffer.data(), 5000, CMInserts{nullptr, 0});
  // The work area caps the result whatever maxLength asks for.
  EXPECT_EQ(std::strlen(buffer.data()), kCMMessageWorkArea - 1);
}

struct NumberCase {
  const char* name;
  std::int64_t value;
  std::int16_t width;
  bool hex;
  const char* expected;
};

// A negative width pads with zeros and a positive one with blanks; a width shorter than the text
// never cuts it.
const NumberCase kNumbers[] = {
    {"Zero", 0, 0, false, "0"},
    {"NegativeZeroPadded", -42, -5, false, "-0042"},
    {"BlankPadded", 42, 5, false, "   42"},
    {"NegativeBlankPadded", -42, 5, false, "  -42"},
    {"HexNoPad", 0x1A2B, 1, true, "1A2B"},
    {"HexZeroPadded", 0x2F, -4, true, "002F"},
    {"HexOfNegative", -1, 0, true, "FFFFFFFF"},
    {"MinInt32", INT32_MIN, 0, false, "-2147483648"},
    {"Large64", 0x100000000LL, 0, false, "4294967296"},
    {"Negative64", -0x100000001LL, 0, false, "-4294967297"},
    {"Hex64", 0x123456789ALL, 0, true, "123456789A"},
    {"WidthShorterThanText", 12345, 2, false, "12345"},
};

class CaskelNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CaskelNumbers, Format) {
  const NumberCase& c = GetParam();
  char buffer[32];
  EXPECT_STREQ(cml64tostr(c.value, c.width, c.hex, buffer), c.expected);
  // The 32-bit form is checked only on values that fit in int32, against the same expected text.
  if (c.value >= INT32_MIN && c.value <= INT32_MAX) {
    EXPECT_STREQ(cmltostr(static_cast<std::int32_t>(c.value), c.width, c.hex, buffer), c.expected);
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, CaskelNumbers, ::testing::ValuesIn(kNumbers),
                         [](const auto& info) { return std::string(info.param.name); });

// Session starts with metahandlers that leave handlers out.
std::vector<CMErrorNbr> gStartErrors;
// A plain function with no refCon, so the error numbers it is given are kept in a global.
void StartReport(CMSession, CMContainer, CMErrorNbr n, CMInserts) { gStartErrors.push_back(n); }
// An allocator that always fails, which makes the session start fail with error 2.
void* NoMemory(CMContainer, CMSize) { return nullptr; }

TEST(CaskelSession, StartNeedsReportAllocAndFree) {
  gStartErrors.clear();
  // With no metahandler there is no session.
  EXPECT_EQ(CMStartSession(nullptr, nullptr), nullptr);
  EXPECT_EQ(CMStartSession(
                [](CMType t, const char* op) -> CMHandlerAddr {
                  // With no error reporter the start fails silently, since nothing can report the
                  // failure.
                  if (std::strcmp(op, "Tamrik:ReportError") == 0) return nullptr;
                  return sessionRoutinesMetahandler(t, op);
                },
                nullptr),
            nullptr);
  EXPECT_TRUE(gStartErrors.empty());
  EXPECT_EQ(CMStartSession(
                [](CMType t, const char* op) -> CMHandlerAddr {
                  if (std::strcmp(op, "Tamrik:ReportError") == 0)
                    return reinterpret_cast<CMHandlerAddr>(StartReport);
                  // The reporter is there but the free routine is not, so the start fails and
                  // reports error 79.
                  if (std::strcmp(op, "Tamrik:FreeMemory") == 0) return nullptr;
                  return sessionRoutinesMetahandler(t, op);
                },
                nullptr),
            nullptr);
  EXPECT_EQ(gStartErrors, std::vector<CMErrorNbr>{79});
  EXPECT_EQ(CMStartSession(
                [](CMType t, const char* op) -> CMHandlerAddr {
                  if (std::strcmp(op, "Tamrik:ReportError") == 0)
                    return reinterpret_cast<CMHandlerAddr>(StartReport);
                  // The allocator fails at once, which adds error 2 after the earlier 79.
                  if (std::strcmp(op, "Tamrik:AllocMemory") == 0)
                    return reinterpret_cast<CMHandlerAddr>(NoMemory);
                  return sessionRoutinesMetahandler(t, op);
                },
                nullptr),
            nullptr);
  EXPECT_EQ(gStartErrors, (std::vector<CMErrorNbr>{79, 2}));
}

CMHandlerAddr MetaA(CMType, const char*) { return nullptr; }
CMHandlerAddr MetaB(CMType, const char*) { return nullptr; }

class CaskelSessionTest : public CaskelTest {};

TEST_F(CaskelSessionTest, RegisteringTwiceReturnsTheFirst) {
  EXPECT_EQ(CMSetMetaHandler(session_, "Type:A", MetaA), nullptr);
  // Setting a name again replaces its handler and returns the one it held before.
  EXPECT_EQ(CMSetMetaHandler(session_, "Type:A", MetaB), MetaA);
  EXPECT_EQ(CMGetMetaHandler(session_, "Type:A"), MetaB);
  EXPECT_EQ(CMGetMetaHandler(session_, "Type:None"), nullptr);
  // A null session registers nothing.
  EXPECT_EQ(CMSetMetaHandler(nullptr, "Type:A", MetaA), nullptr);
  // Long names are stored whole.
  const std::string longName(300, 'n');
  EXPECT_EQ(CMSetMetaHandler(session_, longName.c_str(), MetaA), nullptr);
  EXPECT_EQ(CMGetMetaHandler(session_, longName.c_str()), MetaA);
  std::string order;
  // The walk visits entries in name order; strcmp puts capitals before lower case, so the 300-'n'
  // name comes last, giving one letter per entry: "OTn".
  cmForEachMetaHandler(
      &order,
      [](void* node, CMRefCon refCon) {
        *static_cast<std::string*>(refCon) +=
            cmMetaHandlerName(static_cast<MetaHandlerEntry*>(node))[0];
      },
      session_);
  EXPECT_EQ(order, "OTn");
}

TEST_F(CaskelSessionTest, RefConsArePointerSized) {
  CMContainer c = Create(PathOf("r.omf"));
  ASSERT_NE(c, nullptr);
  // A container starts with the refCon its session was started with, which the fixture passes as
  // &record_.
  EXPECT_EQ(CMGetSessionRefCon(c), &record_);
  int marker = 0;
  CMSetSessionRefCon(c, &marker);
  EXPECT_EQ(CMGetSessionRefCon(c), &marker);
  CMSetSessionRefCon(c, &record_);
  // A null container gives no refCon, and setting one through it is ignored.
  EXPECT_EQ(CMGetSessionRefCon(nullptr), nullptr);
  CMSetSessionRefCon(nullptr, &marker);
  CMAbortContainer(c);
}

TEST_F(CaskelSessionTest, EndingWithoutClosingReportsEachOpenContainer) {
  CMContainer a = Create(PathOf("a.omf"));
  CMContainer b = Create(PathOf("b.omf"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Errors().clear();
  // Ending the session reports each container still open, in the order they were made, without
  // writing them.
  CMEndSession(session_, 0);
  // A new session is started so the fixture still has one to end.
  session_ = CMStartSession(RecordingMetahandler, &record_);
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_EQ(Errors()[0].message, "Container \"a.omf\" is still open at session close time");
  EXPECT_EQ(Errors()[1].message, "Container \"b.omf\" is still open at session close time");
  EXPECT_EQ(ReadFile(PathOf("a.omf")).size(), 0u);  // not written
}

TEST_F(CaskelSessionTest, AbortingClosesWithoutWritingAndOnlyOnce) {
  CMContainer a = Create(PathOf("a.omf"));
  ASSERT_NE(a, nullptr);
  CMAbortSession(session_);
  session_ = CMStartSession(RecordingMetahandler, &record_);
  EXPECT_EQ(ReadFile(PathOf("a.omf")).size(), 0u);
  // Aborting a null session does nothing.
  CMAbortSession(nullptr);
  // A second abort while one is running does nothing.
  session_->aborting = 1;
  CMAbortSession(session_);
  session_->aborting = 0;
  EXPECT_NE(session_->messageBuffer, nullptr);
}

TEST_F(CaskelSessionTest, FreeTextGoesOutAsErrorZero) {
  // Free text goes out as error 0, with its carets filled from the arguments.
  omfCMError(session_, "disk ^0 is ^1", "D", "full");
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, 0);
  EXPECT_EQ(Errors().back().message, "disk D is full");
  // The session refCon's record keeps the last error's number, flag and text.
  EXPECT_EQ(record_.error.errorNumber, 0);
  EXPECT_EQ(record_.error.hasError, 1);
  EXPECT_STREQ(record_.error.message, "disk D is full");
}

TEST_F(CaskelSessionTest, GetOperationThroughATypeObject) {
  CMContainer c = Create(PathOf("op.omf"));
  ASSERT_NE(c, nullptr);
  CMType t = CMRegisterType(c, "OMFI");
  // A registered type name leads to the same handler the container metahandler gives for that
  // operation.
  EXPECT_EQ(CMGetOperation(t, "Tamrik:SizeStream"),
            containerMetahandler(nullptr, "Tamrik:SizeStream"));
  CMType u = CMRegisterType(c, "Unregistered");
  // A type name with no metahandler gives no operation and error 6.
  EXPECT_EQ(CMGetOperation(u, "Tamrik:SizeStream"), nullptr);
  EXPECT_EQ(Errors().back().number, 6);
  CMProperty p = CMRegisterProperty(c, "NotAType");
  Errors().clear();
  // An object that is not a type is refused with error 60.
  EXPECT_EQ(CMGetOperation(p, "Tamrik:SizeStream"), nullptr);
  EXPECT_EQ(Errors().back().number, 60);
  EXPECT_EQ(Errors().back().message,
            "Invalid kind of object -- expected type in container \"op.omf\"");
  CMAbortContainer(c);
}

}  // namespace
}  // namespace caskel_test
