// The bounded property-list reader: hostile lists are refused before libplist can crash on
// them, lists at the limits are read, markup cannot hide elements from the nesting count; and
// regular files are opened without ever waiting on a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace plists = kv::bundles::plists;
using kv::testing::WriteFile;
using kv_test::ScratchFolder;

// Arrays inside each other around a string, `depth` levels below the top array.
std::string NestedXml(int depth) {
  std::string body = "<string>bottom</string>";
  for (int i = 0; i <= depth - 1; ++i) body = "<array>" + body + "</array>";
  return kv_test::XmlPlist(body);
}

TEST(BoundedPlistReader, RefusesEveryHostileListWithAReason) {
  for (const kv_test::HostilePlist& hostile : kv_test::HostilePlists()) {
    std::string why;
    EXPECT_EQ(plists::Parse(hostile.bytes, plists::Forms::kXmlOrBinary, &why), nullptr)
        << hostile.why;
    EXPECT_FALSE(why.empty()) << hostile.why;
  }
}

TEST(BoundedPlistReader, ReadsListsAtTheLimitsAndRefusesOneStepBeyond) {
  // A string at depth kMaxDepth (the top array at 0) is the deepest value read.
  EXPECT_NE(plists::Parse(NestedXml(plists::kMaxDepth), plists::Forms::kXmlOnly), nullptr);
  EXPECT_EQ(plists::Parse(NestedXml(plists::kMaxDepth + 1), plists::Forms::kXmlOnly), nullptr);
  // The binary dictionary holds the arrays at depth 1 and the bottom value below them.
  EXPECT_NE(plists::Parse(kv_test::DeepBinary(plists::kMaxDepth - 1), plists::Forms::kBinaryOnly),
            nullptr);
  EXPECT_EQ(plists::Parse(kv_test::DeepBinary(plists::kMaxDepth), plists::Forms::kBinaryOnly),
            nullptr);
  // Shared references are followed as libplist copies them: 2^14 values are taken, 2^16 not.
  EXPECT_NE(plists::Parse(kv_test::SharedReferences(13), plists::Forms::kBinaryOnly), nullptr);
  EXPECT_EQ(plists::Parse(kv_test::SharedReferences(16), plists::Forms::kBinaryOnly), nullptr);
}

TEST(BoundedPlistReader, FollowsMarkupAsAnyXmlReaderDoes) {
  const struct {
    const char* why;
    std::string body;
    bool read;
  } cases[] = {
      {"a comment", "<array><!-- <array> </dict> --><string>a</string></array>", true},
      {"a processing instruction", "<array><?pi <array> ?><true/></array>", true},
      {"CDATA in a string", "<array><string><![CDATA[ <array></b> ]]></string></array>", true},
      {"a quoted '>' in an attribute", "<array a=\">\"><true/></array>", true},
      // Refused rather than guessed at: each could hide elements from the count.
      {"an end tag closing another element", "<array><array></dict></array>", false},
      {"a '<' inside a tag", "<array a=\"<array>\"><true/></array>", false},
      {"a comment that never ends", "<array><!-- <array>", false},
      // Markup that one reader ends where another reads on: whichever way this reader took,
      // the elements after one of the ends would escape the count.
      {"an instruction \"<?>\"", "<array><?><array></array><!-- ?> --></array>", false},
      {"a comment \"<!-->\"", "<array><!--><array></array>--></array>", false},
      {"a quoted \"?>\" in an instruction", "<array><?pi a=\"?>\" ?><true/></array>", false},
      {"a single-quoted '>' in a tag", "<array a='>'><true/></array>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plists::Parse(kv_test::XmlPlist(c.body), plists::Forms::kXmlOnly) != nullptr, c.read)
        << c.why;
  }
  const std::string doctype =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><true/></plist>";
  EXPECT_NE(plists::Parse(doctype, plists::Forms::kXmlOnly), nullptr);
  const std::string subset =
      "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"<array>\">]><plist><true/></plist>";
  EXPECT_EQ(plists::Parse(subset, plists::Forms::kXmlOnly), nullptr) << "an internal subset";
}

TEST(BoundedPlistReader, KeepsToTheFormsAsked) {
  const std::string xml = kv_test::XmlPlist("<true/>");
  const std::string binary = kv_test::BinaryDictionary("key", "value");
  EXPECT_EQ(plists::Parse(xml, plists::Forms::kBinaryOnly), nullptr);
  EXPECT_EQ(plists::Parse(binary, plists::Forms::kXmlOnly), nullptr);
  EXPECT_NE(plists::Parse(xml, plists::Forms::kXmlOrBinary), nullptr);
  const plists::Ptr dictionary = plists::Parse(binary, plists::Forms::kXmlOrBinary);
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(plists::Text(plist_dict_get_item(dictionary.get(), "key")), "value");
}

TEST(RegularFiles, AFifoIsRefusedWithoutWaitingOnIt) {
  ScratchFolder scratch;
  const std::string fifo = scratch.path() + "/fifo";
  ASSERT_TRUE(kv_test::MakeFifo(fifo));
  EXPECT_TRUE(kv_test::ReturnsTrueWithin(5, [&] {
    std::string bytes;
    return kv::bundles::inputs::ReadRegularFile(fifo, 100, &bytes) == EINVAL &&
           kv::bundles::inputs::OpenRegularFile(fifo) < 0 && errno == EINVAL;
  }));
}

TEST(RegularFiles, AreReadWholeWithinTheirLimitAndLeftBlocking) {
  ScratchFolder scratch;
  const std::string path = scratch.path() + "/file";
  WriteFile(path, "0123456789");
  std::string bytes;
  EXPECT_EQ(kv::bundles::inputs::ReadRegularFile(path, 10, &bytes), 0);
  EXPECT_EQ(bytes, "0123456789");
  EXPECT_EQ(kv::bundles::inputs::ReadRegularFile(path, 9, &bytes), EFBIG);
  EXPECT_EQ(kv::bundles::inputs::ReadRegularFile(scratch.path() + "/missing", 9, &bytes), ENOENT);
  EXPECT_EQ(kv::bundles::inputs::ReadRegularFile(scratch.path(), 9, &bytes), EINVAL) << "a folder";
  const int fd = kv::bundles::inputs::OpenRegularFile(path, O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDWR);
  ::close(fd);
}

}  // namespace
