// The XML support suite's interchange XML of a sequence and of a clip, read
// back by xmllint, and the calls it refuses.
#include <gtest/gtest.h>

#include <string>

#include "host/QVHost.h"
#include "platform/core/kvcore.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/shell_output.h"

namespace {

// Each test opens the edl demo project in SetUp and releases it in TearDown; tests look items up
// in it by name and release each item they find.
class XmlExport : public kvtest::HostTest {
 protected:
  void SetUp() override {
    kvtest::HostTest::SetUp();
    // A failed open ends the test here, before its body runs.
    ASSERT_EQ(kv::host::OpenProject(KV_EXAMPLES_DIR "/edl-demo.kvproj", &project_), 0);
  }
  void TearDown() override {
    // Released before the base fixture's TearDown, undoing SetUp in reverse order.
    QVMemoryPtrRelease(project_);
    kvtest::HostTest::TearDown();
  }

  // The item's XML written to a file; "" when the export failed.
  std::string Export(const char* name, double version = 4.0) {
    // The found item is a reference this method owns, so it is released once the export call has
    // returned.
    QVDictInt* item = kv::host::FindItemByName(project_, name);
    void* xml = nullptr;
    const int32_t err = QVXMLExportItem(item, QVDictMakeKey("kvaml"), version, 0, &xml);
    QVMemoryPtrRelease(item);
    if (err != 0) return "";
    // The text is built from the block's size, so it needs no terminating byte, and it is copied
    // before the block is released.
    const std::string text(static_cast<const char*>(xml), QVMemoryPtrGetSize(xml));
    QVMemoryPtrRelease(xml);
    // For example, "Harbour Story" gives root_/output/Harbour Story.xml; the xmllint commands
    // quote the path, so spaces are fine.
    const std::string path = root_ + "/output/" + name + ".xml";
    kvtest::WriteFile(path, text);
    return path;
  }

  // What xmllint answers for an XPath expression, without its line end.
  static std::string XPath(const std::string& path, const std::string& expression) {
    std::string out = kv_test::ShellOutput("xmllint --xpath '" + expression + "' '" + path + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  QVDictInt* project_ = nullptr;
};

TEST_F(XmlExport, ASequenceIsWellFormedWithItsSummaryElements) {
  const std::string path = Export("Harbour Story");
  ASSERT_FALSE(path.empty());
  // --noout only parses the file, so status 0 means well-formed; 2>&1 puts xmllint's errors in the
  // failure message.
  const kv_test::ShellRun lint = kv_test::RunShell("xmllint --noout '" + path + "' 2>&1");
  EXPECT_EQ(lint.status, 0) << lint.output;
  EXPECT_EQ(XPath(path, "string(/kvaml/@version)"), "4");
  EXPECT_EQ(XPath(path, "string(/kvaml/sequence/name)"), "Harbour Story");
  EXPECT_EQ(XPath(path, "string(/kvaml/sequence/rate/timebase)"), "30");
  EXPECT_EQ(XPath(path, "string(/kvaml/sequence/rate/ntsc)"), "TRUE");
  // 107892 frames at 30 drop-frame is one hour.
  EXPECT_EQ(XPath(path, "string(/kvaml/sequence/timecode/string)"), "01:00:00;00");
  EXPECT_EQ(XPath(path, "string(/kvaml/sequence/timecode/displayformat)"), "DF");
  EXPECT_EQ(XPath(path, "count(/kvaml/sequence/media/video/track)"), "2");
  EXPECT_EQ(XPath(path, "count(/kvaml/sequence/media/audio/track)"), "2");
  EXPECT_EQ(XPath(path, "count(//transitionitem)"), "1");
  EXPECT_NE(XPath(path, "string(//clipitem[1]/file/pathurl)").find("file:///"), std::string::npos);
}

TEST_F(XmlExport, TheCurrentVersionAndAKeyStringGiveTheSameDocument) {
  QVDictInt* item = kv::host::FindItemByName(project_, "Harbour Story");
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(QVXMLExportItem(item, QVDictMakeKey("kvaml"), 4.0, 0, &a), 0);
  // Version -1.0 and a plain key string must give the same bytes as version 4.0 with a made key.
  ASSERT_EQ(QVXMLExportItem(item, "kvaml", -1.0, 0, &b), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(a), QVMemoryPtrGetSize(a)),
            std::string(static_cast<const char*>(b), QVMemoryPtrGetSize(b)));
  QVMemoryPtrRelease(a);
  QVMemoryPtrRelease(b);
  QVMemoryPtrRelease(item);
}

TEST_F(XmlExport, OtherRootKeysVersionsAndItemsAreRefused) {
  QVDictInt* item = kv::host::FindItemByName(project_, "Harbour Story");
  // A non-null seed shows that each refusal resets the output to nullptr.
  void* xml = reinterpret_cast<void*>(1);
  EXPECT_EQ(QVXMLExportItem(item, "fcpxml", 4.0, 0, &xml), kQVErrBadArgument);
  EXPECT_EQ(xml, nullptr);
  EXPECT_EQ(QVXMLExportItem(item, "kvaml", 5.0, 0, &xml), kQVErrBadArgument);
  // The project itself is not an item that can be exported, so it is refused like a null item.
  EXPECT_EQ(QVXMLExportItem(project_, "kvaml", 4.0, 0, &xml), kQVErrBadArgument);
  EXPECT_EQ(QVXMLExportItem(nullptr, "kvaml", 4.0, 0, &xml), kQVErrBadArgument);
  EXPECT_EQ(xml, nullptr);
  QVMemoryPtrRelease(item);
}

}  // namespace
