// File URLs and program images of the core library.
#include "platform/panels/corvan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace cv = kv::corvan;

struct UrlCase {
  const char* path;
  const char* url;
};

class FileUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(FileUrls, EscapeWhiteSpaceAndPercentAndRoundTrip) {
  EXPECT_EQ(cv::FileUrlFromPath(GetParam().path), GetParam().url);
  EXPECT_EQ(cv::PathFromFileUrl(GetParam().url), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Corvan, FileUrls,
    ::testing::Values(UrlCase{"/a/b.mov", "file:///a/b.mov"},
                      UrlCase{"/Media/Reel 1.mov", "file:///Media/Reel%201.mov"},
                      UrlCase{"/a\tb", "file:///a%09b"}, UrlCase{"/100%", "file:///100%25"},
                      UrlCase{"/\xc3\xa9", "file:///%C3%A9"}));

TEST(FileUrls, TextThatIsNoAbsoluteFileUrlGivesNoPath) {
  for (const char* bad : {"", "http://x/a", "file://relative", "file:///a%2", "file:///a%zz"}) {
    EXPECT_EQ(cv::PathFromFileUrl(bad), "") << bad;
  }
}

TEST(ProgramImages, TheProgramItselfIsABundleAndMissingNamesAreNone) {
  CorvanBundle* self = cv::MainProgramBundle();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(cv::FunctionPointerForName(self, "no_such_function_anywhere"), nullptr);
  EXPECT_EQ(cv::FunctionPointerForName(nullptr, "main"), nullptr);
  EXPECT_EQ(cv::OpenImage("/no/such/image.so"), nullptr);
}

}  // namespace
