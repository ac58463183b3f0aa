// The event-driven XML tree parser: the order of its callbacks, a create that
// answers none skipping the element's subtree, the text of its errors, and
// nothing read from outside the document. The escaper of text written into XML:
// the document it makes is well formed and the parser reads the text back.
#include "platform/panels/xmlparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace cv = kv::panels;

// Every callback as a line; structures are numbered in creation order, and
// an element named "skip" is not created.
struct Trace {
  // One line per callback, in call order: creates as "create type:string", and adds and ends using
  // the names below.
  std::vector<std::string> lines;
  // Names of created structures only. The handle n given to the parser stands for names[n-1].
  std::vector<std::string> names;
};

// Turns a handle from Create back into its "type:string" name.
std::string Name(void* structure, const Trace& t) {
  return t.names[reinterpret_cast<std::size_t>(structure) - 1];
}

// A handle is the 1-based count of names cast to a pointer, so the first structure is 1 and no
// handle is null. For "skip" the function returns null and records no name, and the tests expect
// add and end never to be called for it.
void* Create(cv::XMLParser*, const cv::XMLNode* node, void* info) {
  auto* t = static_cast<Trace*>(info);
  // The node type is printed as its integer value, so the expected traces read, for example, "2:a"
  // for an element named a.
  const std::string what = std::to_string(static_cast<int>(node->type)) + ":" + node->string;
  if (node->string == "skip") {
    t->lines.push_back("create " + what + " -> none");
    return nullptr;
  }
  t->names.push_back(what);
  t->lines.push_back("create " + what);
  return reinterpret_cast<void*>(t->names.size());
}

void Add(cv::XMLParser*, void* parent, void* child, void* info) {
  auto* t = static_cast<Trace*>(info);
  t->lines.push_back("add " + Name(child, *t) + " to " + Name(parent, *t));
}

void End(cv::XMLParser*, void* structure, void* info) {
  auto* t = static_cast<Trace*>(info);
  t->lines.push_back("end " + Name(structure, *t));
}

// Members that are not named are value-initialized to null.
constexpr cv::XMLParserCallBacks kTrace = {
    .createXMLStructure = Create, .addChild = Add, .endXMLStructure = End};

struct Parsed {
  bool ok;
  std::string error;
  Trace trace;
};

// Parses with option flags 0 and callback version 1. It keeps the result, the error text (copied
// even when parsing succeeded) and the trace.
Parsed Parse(const std::string& text) {
  Parsed p{};
  const CorvanData data{{text.begin(), text.end()}};
  cv::XMLParser* parser = cv::XMLParserCreate(&data, 0, 1, &kTrace, &p.trace);
  p.ok = cv::XMLParserParse(parser);
  p.error = cv::XMLParserCopyErrorDescription(parser);
  cv::XMLParserRelease(parser);
  return p;
}

// The expected trace shows several things: the XML declaration and the attribute cause no
// callbacks; the doctype is a childless node; &amp; is already resolved in the text "t&u"; and
// each node is added to its parent right after it is created, with ends nested like the tags.
TEST(XMLTreeParser, CreatesAddsAndEndsInDocumentOrder) {
  const Parsed p = Parse("<?xml version=\"1.0\"?><!DOCTYPE a><a x=\"1\">t&amp;u<!--c--><b/></a>");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.trace.lines, (std::vector<std::string>{
                               "create 1:",
                               "create 11:a",
                               "add 11:a to 1:",
                               "end 11:a",
                               "create 2:a",
                               "add 2:a to 1:",
                               "create 7:t&u",
                               "add 7:t&u to 2:a",
                               "end 7:t&u",
                               "create 6:c",
                               "add 6:c to 2:a",
                               "end 6:c",
                               "create 2:b",
                               "add 2:b to 2:a",
                               "end 2:b",
                               "end 2:a",
                               "end 1:",
                           }));
}

// The skipped element's children, its text and the nested <skip/> never get names. The space after
// </skip> and <c/> still do.
TEST(XMLTreeParser, ACreateThatAnswersNoneSkipsTheWholeSubtree) {
  const Parsed p = Parse("<a><skip><b>text</b><skip/></skip> <c/></a>");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.trace.names, (std::vector<std::string>{"1:", "2:a", "15: ", "2:c"}));
}

struct ErrorCase {
  const char* document;
  const char* error;
};

TEST(XMLTreeParser, ErrorsSayWhereTheParserStoppedAndEndWhatWasOpen) {
  const std::vector<ErrorCase> cases = {
      {"<a>\n<b></a>", "mismatched tag on line 2, column 6"},
      {"", "no element found on line 1, column 1"},
      {"<a/><b/>", "junk after document element on line 1, column 5"},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
       "entity declarations are not accepted on line 1, column 25"},
      {"<a>&undefined;</a>", "undefined entity on line 1, column 4"},
  };
  for (const ErrorCase& c : cases) {
    const Parsed p = Parse(c.document);
    EXPECT_FALSE(p.ok) << c.document;
    EXPECT_EQ(p.error, c.error) << c.document;
    // Every structure created was ended.
    std::size_t created = 0, ended = 0;
    for (const std::string& line : p.trace.lines) {
      // rfind with position 0 tests for a prefix. Creates answered with none are left out because
      // they have no structure to end.
      created += line.rfind("create", 0) == 0 && line.find("-> none") == std::string::npos;
      ended += line.rfind("end", 0) == 0;
    }
    // Even a failed parse is expected to end every structure it created.
    EXPECT_EQ(created, ended) << c.document;
  }
}

// The DTD on disk defines &secret; as "read". No structure name may contain it, whether or not the
// parse succeeds.
TEST(XMLTreeParser, AnExternalDocumentTypeIsNeverRead) {
  kv_test::ScratchFolder dir;
  kv::testing::WriteFile(dir.path() + "/outside.dtd", "<!ENTITY secret \"read\">");
  const Parsed p = Parse("<!DOCTYPE a SYSTEM \"" + dir.path() + "/outside.dtd\"><a>&secret;</a>");
  for (const std::string& name : p.trace.names) EXPECT_EQ(name.find("read"), std::string::npos);
}

TEST(XMLTreeParser, AFileURLIsReadAndOtherURLsFail) {
  kv_test::ScratchFolder dir;
  kv::testing::WriteFile(dir.path() + "/a b.xml", "<a/>");
  Trace trace;
  // The path holds a space, so the URL must still lead the parser back to this file.
  const CorvanURL url{cv::FileUrlFromPath(dir.path() + "/a b.xml")};
  cv::XMLParser* parser = cv::XMLParserCreateWithDataFromURL(&url, 0, 1, &kTrace, &trace);
  EXPECT_TRUE(cv::XMLParserParse(parser));
  // A second parse on the same parser is expected to fail.
  EXPECT_FALSE(cv::XMLParserParse(parser));  // parses once
  // The document is the first structure Create returned, handle 1.
  EXPECT_EQ(cv::XMLParserGetDocument(parser), reinterpret_cast<void*>(1));
  cv::XMLParserRelease(parser);

  // Only file URLs are read. This one must fail with a message naming the URL.
  const CorvanURL web{"http://example.invalid/a.xml"};
  parser = cv::XMLParserCreateWithDataFromURL(&web, 0, 1, &kTrace, &trace);
  EXPECT_FALSE(cv::XMLParserParse(parser));
  EXPECT_EQ(cv::XMLParserCopyErrorDescription(parser),
            "the document at http://example.invalid/a.xml could not be read");
  cv::XMLParserRelease(parser);
}

// Creation returns null for a callback table with a null member, for a version other than 1, and
// for null data. Info can be null because no parse runs.
TEST(XMLTreeParser, IncompleteCallbacksOrAnotherVersionMakeNoParser) {
  const CorvanData data{{'<', 'a', '/', '>'}};
  cv::XMLParserCallBacks partial = kTrace;
  partial.addChild = nullptr;
  EXPECT_EQ(cv::XMLParserCreate(&data, 0, 1, &partial, nullptr), nullptr);
  EXPECT_EQ(cv::XMLParserCreate(&data, 0, 2, &kTrace, nullptr), nullptr);
  EXPECT_EQ(cv::XMLParserCreate(nullptr, 0, 1, &kTrace, nullptr), nullptr);
}

// The bytes that each rejected input byte is expected to become.
const std::string kFFFD = "\xEF\xBF\xBD";

// text goes into the escaper, and escaped is its expected output.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string escaped;
  std::string read;  // what a reader gets back from element content
};

// For every case but the carriage returns, the escaped form reads back as exactly what was
// escaped. A carriage return travels as a character reference and comes back as itself.
const EscapeCase kEscapeCases[] = {
    {"EmptyStaysEmpty", "", "", ""},
    {"PlainTextIsKept", "Reel 1", "Reel 1", "Reel 1"},
    {"MarkupCharactersAreReferences", "a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d&apos;", "a&b<c>\"d'"},
    // Tab and line feed are characters a document holds as they are.
    {"TabAndLineFeedAreKept", "a\tb\nc", "a\tb\nc", "a\tb\nc"},
    // A bare carriage return would read back as a line feed; CR LF as a single line feed.
    {"CarriageReturnIsAReference", "a\rb\r\nc", "a&#13;b&#13;\nc", "a\rb\r\nc"},
    {"ControlCharactersAreReplaced",
     std::string("a\x01"
                 "b\x1f"
                 "c\0d\x1b",
                 8),
     "a" + kFFFD + "b" + kFFFD + "c" + kFFFD + "d" + kFFFD,
     "a" + kFFFD + "b" + kFFFD + "c" + kFFFD + "d" + kFFFD},
    // DEL is a character XML 1.0 allows.
    {"DeleteIsKept", "a\x7f", "a\x7f", "a\x7f"},
    {"WellFormedUtf8IsKept", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80",
     "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"},
    // Every byte that starts no well-formed sequence becomes one replacement.
    {"StrayContinuationByteIsReplaced", "a\x80", "a" + kFFFD, "a" + kFFFD},
    {"OverlongFormIsReplaced", "\xC0\xAF", kFFFD + kFFFD, kFFFD + kFFFD},
    {"SurrogateIsReplaced", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD, kFFFD + kFFFD + kFFFD},
    {"SequenceCutShortAtTheEndIsReplaced", "a\xE2\x82", "a" + kFFFD + kFFFD, "a" + kFFFD + kFFFD},
    {"BeyondTheLastCodePointIsReplaced", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD,
     kFFFD + kFFFD + kFFFD + kFFFD},
    {"NonCharactersFFFEAndFFFFAreReplaced", "\xEF\xBF\xBE\xEF\xBF\xBF",
     kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD, kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
};

class XMLText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(XMLText, IsWellFormedAndReadsBackAsWhatADocumentCanHold) {
  const EscapeCase& c = GetParam();
  const std::string escaped = cv::XMLEscaped(c.text);
  EXPECT_EQ(escaped, c.escaped);

  // The escaped text is parsed as element content, and that parse must succeed for every case.
  const Parsed element = Parse("<a>" + escaped + "</a>");
  ASSERT_TRUE(element.ok) << element.error;
  std::string read;
  // The names are "1:" for the document, "2:a" for the element, then its text nodes.
  for (std::size_t i = 2; i < element.trace.names.size(); ++i) {
    // Strips each "type:" prefix and joins every node after the element. This way the check holds
    // however many text nodes the content becomes.
    read += element.trace.names[i].substr(element.trace.names[i].find(':') + 1);
  }
  EXPECT_EQ(read, c.read);

  // Attributes quoted with both double and single quotes must parse, so the escaper has to escape
  // both quote characters.
  const Parsed attribute = Parse("<a x=\"" + escaped + "\" y='" + escaped + "'/>");
  EXPECT_TRUE(attribute.ok) << attribute.error;
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(XMLEscaped, XMLText, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
