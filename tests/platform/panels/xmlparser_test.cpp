// The event-driven XML tree parser: the order of its callbacks, a create that
// answers none skipping the element's subtree, the text of its errors, and
// nothing read from outside the document.
#include "platform/panels/xmlparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/bundles/scratch_dir.h"

namespace {

namespace cv = kv::corvan;

// Every callback as a line; structures are numbered in creation order, and
// an element named "skip" is not created.
struct Trace {
  std::vector<std::string> lines;
  std::vector<std::string> names;
};

std::string Name(void* structure, const Trace& t) {
  return t.names[reinterpret_cast<std::size_t>(structure) - 1];
}

void* Create(cv::XMLParser*, const cv::XMLNode* node, void* info) {
  auto* t = static_cast<Trace*>(info);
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

constexpr cv::XMLParserCallBacks kTrace = {
    .createXMLStructure = Create, .addChild = Add, .endXMLStructure = End};

struct Parsed {
  bool ok;
  std::string error;
  Trace trace;
};

Parsed Parse(const std::string& text) {
  Parsed p{};
  const CorvanData data{{text.begin(), text.end()}};
  cv::XMLParser* parser = cv::XMLParserCreate(&data, 0, 1, &kTrace, &p.trace);
  p.ok = cv::XMLParserParse(parser);
  p.error = cv::XMLParserCopyErrorDescription(parser);
  cv::XMLParserRelease(parser);
  return p;
}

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
      created += line.rfind("create", 0) == 0 && line.find("-> none") == std::string::npos;
      ended += line.rfind("end", 0) == 0;
    }
    EXPECT_EQ(created, ended) << c.document;
  }
}

TEST(XMLTreeParser, AnExternalDocumentTypeIsNeverRead) {
  kv::testing::ScratchDir dir;
  kv::testing::WriteFile(dir.path() + "/outside.dtd", "<!ENTITY secret \"read\">");
  const Parsed p = Parse("<!DOCTYPE a SYSTEM \"" + dir.path() + "/outside.dtd\"><a>&secret;</a>");
  for (const std::string& name : p.trace.names) EXPECT_EQ(name.find("read"), std::string::npos);
}

TEST(XMLTreeParser, AFileURLIsReadAndOtherURLsFail) {
  kv::testing::ScratchDir dir;
  kv::testing::WriteFile(dir.path() + "/a b.xml", "<a/>");
  Trace trace;
  const CorvanURL url{cv::FileUrlFromPath(dir.path() + "/a b.xml")};
  cv::XMLParser* parser = cv::XMLParserCreateWithDataFromURL(&url, 0, 1, &kTrace, &trace);
  EXPECT_TRUE(cv::XMLParserParse(parser));
  EXPECT_FALSE(cv::XMLParserParse(parser));  // parses once
  EXPECT_EQ(cv::XMLParserGetDocument(parser), reinterpret_cast<void*>(1));
  cv::XMLParserRelease(parser);

  const CorvanURL web{"http://example.invalid/a.xml"};
  parser = cv::XMLParserCreateWithDataFromURL(&web, 0, 1, &kTrace, &trace);
  EXPECT_FALSE(cv::XMLParserParse(parser));
  EXPECT_EQ(cv::XMLParserCopyErrorDescription(parser),
            "the document at http://example.invalid/a.xml could not be read");
  cv::XMLParserRelease(parser);
}

TEST(XMLTreeParser, IncompleteCallbacksOrAnotherVersionMakeNoParser) {
  const CorvanData data{{'<', 'a', '/', '>'}};
  cv::XMLParserCallBacks partial = kTrace;
  partial.addChild = nullptr;
  EXPECT_EQ(cv::XMLParserCreate(&data, 0, 1, &partial, nullptr), nullptr);
  EXPECT_EQ(cv::XMLParserCreate(&data, 0, 2, &kTrace, nullptr), nullptr);
  EXPECT_EQ(cv::XMLParserCreate(nullptr, 0, 1, &kTrace, nullptr), nullptr);
}

}  // namespace
