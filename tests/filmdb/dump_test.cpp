// The indented dump of synchronised XML: one piece a line, ended by a
// carriage return, a tab per nesting level.
#include <gtest/gtest.h>

#include <string>

#include "filmdb/filmdb_private.h"

namespace {

struct DumpCase {
  const char* name;
  const char* xml;
  const char* dump;
};

class IndentXMLForDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(IndentXMLForDump, CutsAndIndents) {
  EXPECT_EQ(filmdb::IndentXMLForDump(GetParam().xml), GetParam().dump);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, IndentXMLForDump,
    ::testing::Values(
        // A declaration, then a holding b with text, a self-closing c and d
        // with text: six lines.
        DumpCase{"DeclarationAndThreeChildren",
                 "<?xml version=\"1.0\"?><a><b>x</b><c/><d>y</d></a>",
                 "<?xml version=\"1.0\"?>\r<a>\r\t<b>x</b>\r\t<c/>\r\t<d>y</d>\r</a>\r"},
        // A self-closing element right before its parent's end tag lowers the
        // depth once only: the end tag and what follows stay a tab deeper.
        DumpCase{"SelfClosingBeforeTheParentsEnd", "<?x?><r><p><c/></p><q>z</q></r>",
                 "<?x?>\r<r>\r\t<p>\r\t\t<c/>\r\t\t</p>\r\t\t<q>z</q>\r\t</r>\r"},
        // The first piece never opens a level, nor does a declaration.
        DumpCase{"ADoctypeOpensNothing", "<?x?><!DOCTYPE kvaml><kvaml><s>t</s></kvaml>",
                 "<?x?>\r<!DOCTYPE kvaml>\r<kvaml>\r\t<s>t</s>\r</kvaml>\r"},
        DumpCase{"TheFirstElementOpensNothing", "<r><s>t</s></r>", "<r>\r<s>t</s>\r</r>\r"},
        DumpCase{"NoJointIsOnePiece", "<a>text</a>", "<a>text</a>\r"}, DumpCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IndentXMLForDumpDepth, NeverWritesMoreThan1023Tabs) {
  std::string xml;
  for (int i = 0; i < 1100; ++i) xml += "<a>";
  xml += "<b/>";
  const std::string dump = filmdb::IndentXMLForDump(xml);
  const std::size_t last = dump.rfind('\r', dump.size() - 2);
  EXPECT_EQ(dump.substr(last + 1), std::string(1023, '\t') + "<b/>\r");
}

}  // namespace
