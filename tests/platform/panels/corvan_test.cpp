// File URLs and program images of the core library.
#include "platform/panels/corvan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/case_names.h"

namespace {

namespace cv = kv::panels;

// One path and the file URL expected for it. Each case is checked in both directions.
struct UrlCase {
  const char* path;
  const char* url;
};

class FileUrls : public ::testing::TestWithParam<UrlCase> {};

// Converting the path must give the URL, and converting the URL must give back the original path.
TEST_P(FileUrls, EscapeWhiteSpaceAndPercentAndRoundTrip) {
  EXPECT_EQ(cv::FileUrlFromPath(GetParam().path), GetParam().url);
  EXPECT_EQ(cv::PathFromFileUrl(GetParam().url), GetParam().path);
}

// Space becomes %20, tab %09, '%' %25, and the UTF-8 bytes of é %C3%A9 in uppercase hex. The last
// case lists characters left as they are. Case names come from the index and the path.
INSTANTIATE_TEST_SUITE_P(
    Corvan, FileUrls,
    ::testing::Values(UrlCase{"/a/b.mov", "file:///a/b.mov"},
                      UrlCase{"/Media/Reel 1.mov", "file:///Media/Reel%201.mov"},
                      UrlCase{"/a\tb", "file:///a%09b"}, UrlCase{"/100%", "file:///100%25"},
                      UrlCase{"/\xc3\xa9", "file:///%C3%A9"},
                      // A reader ends the path at "#" or "?": both are escaped; the characters a
                      // path may hold stay as they are.
                      UrlCase{"/Take #2.mov", "file:///Take%20%232.mov"},
                      UrlCase{"/a?b", "file:///a%3Fb"},
                      UrlCase{"/x[1]{2}<3>|\"^`", "file:///x%5B1%5D%7B2%7D%3C3%3E%7C%22%5E%60"},
                      UrlCase{"/a=b&c;(d)+e,f:g@h!$'*", "file:///a=b&c;(d)+e,f:g@h!$'*"}),
    [](const auto& info) { return kv_test::FieldsName(info.index, info.param.path); });

// An independent URL parser reads back the path of a name holding the characters a URL gives
// meaning to.
TEST(FileUrls, AnotherUrlParserReadsBackThePath) {
  // The name holds '#', '?', a space, brackets and '%'. Left unescaped, any of these would let a
  // parser split off a query or fragment or misread an escape.
  const std::string path = "/Media/Take #2?v=1 [final] 100%.mov";
  const std::string url = cv::FileUrlFromPath(path);
  // Python's urllib splits the URL and prints the unquoted path, the query and the fragment,
  // joined by '|'.
  const std::string command =
      "python3 -c 'import sys, urllib.parse as u; p = u.urlsplit(sys.argv[1]); "
      "sys.stdout.write(u.unquote(p.path) + \"|\" + p.query + \"|\" + p.fragment)' '" +
      url + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  // Reads the command's whole output in chunks until fread returns 0.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, got);
  }
  ASSERT_EQ(::pclose(pipe), 0) << url;
  // Empty query and fragment fields ("||") show that nothing spilled out of the path.
  EXPECT_EQ(out, path + "||");
}

TEST(FileUrls, TextThatIsNoAbsoluteFileUrlGivesNoPath) {
  // An empty string, another scheme, a URL with no absolute path, a truncated escape and a non-hex
  // escape each give "".
  for (const char* bad : {"", "http://x/a", "file://relative", "file:///a%2", "file:///a%zz"}) {
    EXPECT_EQ(cv::PathFromFileUrl(bad), "") << bad;
  }
}

TEST(ProgramImages, TheProgramItselfIsABundleAndMissingNamesAreNone) {
  CorvanBundle* self = cv::MainProgramBundle();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(cv::FunctionPointerForName(self, "no_such_function_anywhere"), nullptr);
  // A null bundle gives null even for a name that exists in the program.
  EXPECT_EQ(cv::FunctionPointerForName(nullptr, "main"), nullptr);
  EXPECT_EQ(cv::OpenImage("/no/such/image.so"), nullptr);
}

}  // namespace
