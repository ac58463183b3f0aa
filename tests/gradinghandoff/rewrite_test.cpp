// The rewrite of the host's interchange XML into the grading application's variant, as exact
// bytes, on a started host with the hand-off project open (its name is the owner's name, its
// file the owner's URL); xmllint reads every rewritten document whose input it reads. Also the
// byte search and the escaping of element text. Every test ends with no live host block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gradinghandoff/huvelaexport.h"
#include "host/QVPlugin.h"
#include "platform/core/kvcore.h"
#include "platform/panels/corvan.h"
#include "tests/appsintegration/handoff_fixture.h"

namespace {

constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct RewriteCase {
  const char* name;
  std::string input;
  const char* projectName;  // null: the options hold none
  bool ownerNamed;          // false: the project's "name" is removed first
  std::string expected;     // "{url}" stands for the project file's URL
  int32_t result;
};

std::string Doc(const std::string& body) { return std::string(kHead) + body; }

const std::string kOwner = "<sourceprojectname>Hand-off</sourceprojectname>";
const std::string kURL = "<sourceprojecturl>{url}</sourceprojecturl>";

const RewriteCase kRewriteCases[] = {
    {"PlainDocument", Doc("<!DOCTYPE kvaml><kvaml version=\"4\"><sequence/></kvaml>"), "Grade",
     true,
     Doc("<!DOCTYPE hvkvaml><hvkvaml version=\"4\"><projectname>Grade</projectname>" + kOwner +
         kURL + "<sequence/></hvkvaml>"),
     0},
    // The line break and tab after the root start tag stay in front of the new elements.
    {"LineBreakAndTabBeforeFirstChild",
     Doc("\n<!DOCTYPE kvaml>\n<kvaml version=\"4\">\n\t<sequence/>\n</kvaml>\n"), "Grade", true,
     Doc("\n<!DOCTYPE hvkvaml>\n<hvkvaml version=\"4\">\n\t<projectname>Grade</projectname>" +
         kOwner + kURL + "<sequence/>\n</hvkvaml>\n"),
     0},
    {"NoDocumentType", Doc("<kvaml version=\"4\"><sequence/></kvaml>"), "Grade", true,
     Doc("<kvaml version=\"4\"><sequence/></kvaml>"), 1},
    {"NoRootEnd", Doc("<!DOCTYPE kvaml><kvaml version=\"4\"><sequence/>"), "Grade", true,
     Doc("<!DOCTYPE kvaml><kvaml version=\"4\"><sequence/>"), 1},
    // Bare characters escaped; an existing "&amp;" kept; the quotation entity's '&' escaped.
    {"EscapedProjectName", Doc("<!DOCTYPE kvaml><kvaml><s/></kvaml>"),
     "R&D <1> &amp; &quot;x&quot;", true,
     Doc("<!DOCTYPE hvkvaml><hvkvaml><projectname>R&amp;D &lt;1&gt; &amp; "
         "&amp;quot;x&amp;quot;</projectname>" +
         kOwner + kURL + "<s/></hvkvaml>"),
     0},
    {"NonAsciiProjectName", Doc("<!DOCTYPE kvaml><kvaml><s/></kvaml>"),
     "M\xC3\xA4rchen \xCE\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAC", true,
     Doc("<!DOCTYPE hvkvaml><hvkvaml><projectname>M\xC3\xA4rchen \xCE\xA9 \xE2\x80\x94 "
         "\xF0\x9F\x8E\xAC</projectname>" +
         kOwner + kURL + "<s/></hvkvaml>"),
     0},
    // Characters XML does not allow are left out; tab, line feed and carriage return stay.
    {"ControlCharactersLeftOut", Doc("<!DOCTYPE kvaml><kvaml><s/></kvaml>"),
     "A\x01"
     "B\x1F"
     "C\tD\nE\rF\x7F",
     true,
     Doc("<!DOCTYPE hvkvaml><hvkvaml><projectname>AB"
         "C\tD\nE\rF\x7F</projectname>" +
         kOwner + kURL + "<s/></hvkvaml>"),
     0},
    {"NoOwnerName", Doc("<!DOCTYPE kvaml><kvaml><s/></kvaml>"), "Grade", false,
     Doc("<!DOCTYPE hvkvaml><hvkvaml><projectname>Grade</projectname>" + kURL + "<s/></hvkvaml>"),
     0},
    {"NoProjectName", Doc("<!DOCTYPE kvaml><kvaml><s/></kvaml>"), nullptr, true,
     Doc("<!DOCTYPE hvkvaml><hvkvaml>" + kOwner + kURL + "<s/></hvkvaml>"), 0},
    // Only the last end tag of the root gets the prefix.
    {"RootEndInsideText", Doc("<!DOCTYPE kvaml><kvaml><name>&lt;/kvaml&gt; </kvaml</name></kvaml>"),
     "G", true,
     Doc("<!DOCTYPE hvkvaml><hvkvaml><projectname>G</projectname>" + kOwner + kURL +
         "<name>&lt;/kvaml&gt; </kvaml</name></hvkvaml>"),
     0},
};

class Rewrite : public kvtest::HandoffProjectTest,
                public ::testing::WithParamInterface<RewriteCase> {
 protected:
  // A selection of the sequence "Cut", as the host hands one out.
  QVDictInt* Selection() {
    QVDictInt* selection = QVDictCreate(0);
    QVRef<QVDictInt> children;
    EXPECT_EQ(QVDictCreateListAtPath(selection, children.out(), kQVTypeDict, 0, "children", 0),
              kQVNoErr);
    QVRef<QVDictInt> cut = Item("Cut");
    QVDictInt* c = cut.get();
    EXPECT_EQ(QVDictSetValue(children.get(), &c, kQVTypeDict, -1), kQVNoErr);
    return selection;
  }
  std::string URL() {
    return kv::panels::FileUrlFromPath(
        std::filesystem::absolute(folder_ + "/handoff.kvproj").lexically_normal().string());
  }
};

void* Block(const std::string& bytes) {
  void* block = QVMemoryPtrCreate(bytes.size(), nullptr, 0, 0, 0);
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

std::string Bytes(void* block) {
  return std::string(static_cast<const char*>(block), QVMemoryPtrGetSize(block));
}

bool XmllintAccepts(const std::string& path) {
  return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
}

TEST_P(Rewrite, GivesExactBytes) {
  const RewriteCase& c = GetParam();
  if (!c.ownerNamed) {
    ASSERT_EQ(QVDictRemoveAtPath(project_, 0, "name", 0), kQVNoErr);
  }
  QVRef<QVDictInt> selection(Selection());
  QVRef<QVDictInt> options(QVDictCreate(0));
  if (c.projectName != nullptr) {
    QVRef<char> name(QVStringCreate(0, c.projectName));
    char* n = name.get();
    ASSERT_EQ(QVDictSetValue(options.get(), &n, kQVTypeString, "projectName"), kQVNoErr);
  }
  void* xml = Block(c.input);
  void* const given = xml;
  EXPECT_EQ(InsertProjectInfo(selection.get(), &xml, options.get()), c.result);
  std::string expected = c.expected;
  for (size_t at; (at = expected.find("{url}")) != std::string::npos;) {
    expected.replace(at, 5, URL());
  }
  const std::string out = Bytes(xml);
  EXPECT_EQ(out, expected);
  if (c.result != 0) {
    EXPECT_EQ(xml, given) << "the caller's block is kept on failure";
  }
  // What xmllint reads before the rewrite it reads after it.
  kvtest::WriteFile(root_ + "/in.xml", c.input);
  kvtest::WriteFile(root_ + "/out.xml", out);
  if (XmllintAccepts(root_ + "/in.xml")) {
    EXPECT_TRUE(XmllintAccepts(root_ + "/out.xml")) << out;
  }
  QVMemoryPtrRelease(xml);
}

INSTANTIATE_TEST_SUITE_P(InsertProjectInfo, Rewrite, ::testing::ValuesIn(kRewriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

class RewriteRead : public kvtest::HandoffProjectTest {};

TEST_F(RewriteRead, SelectionWithoutItemsAnswersTheReadAndKeepsXml) {
  QVRef<QVDictInt> selection(QVDictCreate(0));
  QVRef<QVDictInt> options(QVDictCreate(0));
  const std::string input = Doc("<!DOCTYPE kvaml><kvaml><s/></kvaml>");
  void* xml = Block(input);
  EXPECT_EQ(InsertProjectInfo(selection.get(), &xml, options.get()), kQVErrAbsent);
  EXPECT_EQ(Bytes(xml), input);
  QVMemoryPtrRelease(xml);
}

struct FindCase {
  const char* name;
  std::string buffer;
  std::string pattern;
  int32_t direction;
  uint8_t found;
  size_t index;
};
const FindCase kFindCases[] = {
    {"ForwardFirst", "abcabc", "bc", 0, 1, 1},
    {"BackwardLast", "abcabc", "bc", 1, 1, 4},
    {"AtStart", "abc", "ab", 0, 1, 0},
    {"AtEndBackward", "abc", "bc", 1, 1, 1},
    {"WholeBuffer", "abc", "abc", 1, 1, 0},
    {"PatternLongerThanBuffer", "ab", "abc", 0, 0, 0},
    {"CaseSensitive", "ABC", "abc", 0, 0, 0},
    {"Absent", "abcabc", "cb", 1, 0, 0},
    {"EmptyPattern", "abc", "", 0, 0, 0},
    {"NulBytesCompared", std::string("a\0b\0c", 5), std::string("\0c", 2), 0, 1, 3},
};

class Find : public ::testing::TestWithParam<FindCase> {};

TEST_P(Find, Answers) {
  const FindCase& c = GetParam();
  size_t index = 0;
  EXPECT_EQ(FindBytes(c.buffer.data(), c.buffer.size(), c.pattern.data(), c.pattern.size(),
                      c.direction, &index),
            c.found);
  EXPECT_EQ(index, c.index);
  // Without an out index the answer is the same.
  EXPECT_EQ(FindBytes(c.buffer.data(), c.buffer.size(), c.pattern.data(), c.pattern.size(),
                      c.direction, nullptr),
            c.found);
}

INSTANTIATE_TEST_SUITE_P(FindBytes, Find, ::testing::ValuesIn(kFindCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct EscapeCase {
  const char* name;
  const char* text;
  int32_t mode;
  const char* expected;
};
const EscapeCase kEscapeCases[] = {
    {"KeepsEntitiesInMode1", "R&amp;D &quot;x&quot; <a>", 1,
     "R&amp;D &amp;quot;x&amp;quot; &lt;a&gt;"},
    {"EscapesEveryAmpersandInMode0", "R&amp;D &quot;x&quot; <a>", 0,
     "R&amp;amp;D &amp;quot;x&amp;quot; &lt;a&gt;"},
    {"KeepsLtAndGtInMode1", "&lt;&gt;&", 1, "&lt;&gt;&amp;"},
    {"NumericEntityEscaped", "&#38;", 1, "&amp;#38;"},
    {"QuotesUntouched", "\"'", 1, "\"'"},
    {"TrailingAmpersand", "a&", 1, "a&amp;"},
    {"Empty", "", 1, ""},
};

class Escape : public kvtest::HostTest, public ::testing::WithParamInterface<EscapeCase> {
 protected:
  void TearDown() override {
    kvtest::HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }
};

TEST_P(Escape, Answers) {
  const EscapeCase& c = GetParam();
  char* given = QVStringCreate(0, c.text);
  char* answer = EscapeXMLText(given, c.mode);
  EXPECT_STREQ(answer, c.expected);
  // Nothing to replace: the same string comes back.
  if (std::strcmp(c.text, c.expected) == 0) {
    EXPECT_EQ(answer, given);
  }
  QVMemoryPtrRelease(answer);
}

INSTANTIATE_TEST_SUITE_P(EscapeXMLText, Escape, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
