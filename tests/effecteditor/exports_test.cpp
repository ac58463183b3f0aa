// What the built Wendle bundle shows by name: the find string, which the host and outside
// tools look up in it, and none of the globals that are each bundle's own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/core/kvasan.h"
#ifdef KV_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/shell_output.h"

namespace {

const std::string kBundle = std::string(KV_BUNDLE_DIR) + "/Wendle.bundle";
const std::string kExecutable = kBundle + "/Contents/Linux/Wendle";

// The dynamic symbols the executable defines, as nm prints them in the POSIX form:
// "name type value size" per line; the line of the name, or "" when it is not there.
std::string DynamicSymbol(const std::string& name) {
  const kv_test::ShellRun run =
      kv_test::RunShell("nm -D --defined-only -S --format=posix '" + kExecutable + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + " ", 0) == 0) return line;
  }
  return "";
}

TEST(WendleExportsTest, NmListsTheFindStringAsADataObjectHolding256Bytes) {
  std::istringstream fields(DynamicSymbol("gFindString"));
  std::string name;
  std::string type;
  std::string value;
  std::string size;
  fields >> name >> type >> value >> size;
  EXPECT_EQ(name, "gFindString");
  EXPECT_TRUE(type == "B" || type == "D") << type;
  const unsigned long bytes = std::stoul(size.empty() ? "0" : size, nullptr, 16);
#if defined(__clang__) && defined(KV_ASAN)
  // Clang's AddressSanitizer counts the red zone it puts after a global in the symbol's size;
  // the host test below finds where the object itself ends.
  EXPECT_GE(bytes, 256u);
#else
  EXPECT_EQ(bytes, 256u);
#endif
}

TEST(WendleExportsTest, TheBundlesOwnGlobalsStayHidden) {
  for (const char* name : {"gFile", "gStringLib", "gDictionaryLib", "gTextLib"}) {
    EXPECT_EQ(DynamicSymbol(name), "") << name;
  }
}

class WendleExportsHostTest : public kvtest::HostTest {};

TEST_F(WendleExportsHostTest, TheHostFindsTheEmptyFindStringByName) {
  const kv::host::BundleReport report = kv::host::LoadBundle(kBundle);
  ASSERT_EQ(report.failed_stage, "") << report.code;
  const auto* find =
      static_cast<const char*>(kv::host::BundleExport("com.kavanta.wendle", "gFindString"));
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find[0], '\0');
  EXPECT_EQ(kv::host::BundleExport("com.kavanta.wendle", "gFile"), nullptr);
}

#ifdef KV_ASAN
// The sanitizer knows the object's own extent whichever compiler padded it: all 256 bytes are
// there to read and write, and the byte after them is the red zone.
TEST_F(WendleExportsHostTest, TheExportedFindStringEndsAfter256Bytes) {
  const kv::host::BundleReport report = kv::host::LoadBundle(kBundle);
  ASSERT_EQ(report.failed_stage, "") << report.code;
  auto* find = static_cast<char*>(kv::host::BundleExport("com.kavanta.wendle", "gFindString"));
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(__asan_region_is_poisoned(find, 256), nullptr);
  EXPECT_EQ(__asan_region_is_poisoned(find + 256, 1), find + 256);
}
#endif

}  // namespace
