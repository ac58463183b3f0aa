// The platform's readers of property-list files (a bundle's Info, preference domains and their
// values, settings files): a sound list is read, every hostile list is refused before libplist
// can crash on it, and a FIFO where the file is expected is refused without waiting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/bundles/kvbundle.h"
#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/scratch_folder.h"

namespace {

using kv::testing::ScopedEnv;
using kv::testing::WriteFile;
using kv_test::ScratchFolder;

// Each platform reader of property-list files, given a file at `path`, answers whether it read
// a value.
struct FileReader {
  const char* name;
  std::string file;  // relative to the scratch folder, which is also the defaults root
  bool (*read)(const std::string& root);
};

const FileReader kFileReaders[] = {
    {"a bundle's Info", "Hostile.bundle/Contents/Info.plist",
     [](const std::string& root) {
       const auto bundle = kv::bundles::OpenBundle(root + "/Hostile.bundle");
       return bundle != nullptr && kv::bundles::InfoString(*bundle, "key").has_value();
     }},
    {"a preference domain", "defaults/shared.plist",
     [](const std::string&) { return kv::bundles::defaults::ReadDomain("shared").has_value(); }},
    {"a preference value", "defaults/shared.plist",
     [](const std::string&) {
       return kv::bundles::defaults::ReadString("shared", "key").has_value();
     }},
    {"a settings file", "settings.plist",
     [](const std::string& root) {
       return kv::bundles::defaults::ReadDictionaryFile(root + "/settings.plist").has_value();
     }},
};

TEST(PlistFileReaders, ReadASoundListAndRefuseEveryHostileOne) {
  for (const FileReader& reader : kFileReaders) {
    ScratchFolder root;
    ScopedEnv env("KV_ROOT", root.path());
    WriteFile(root.path() + "/" + reader.file, kv_test::BinaryDictionary("key", "value"));
    EXPECT_TRUE(reader.read(root.path())) << reader.name;
    for (const kv_test::HostilePlist& hostile : kv_test::HostilePlists()) {
      WriteFile(root.path() + "/" + reader.file, hostile.bytes);
      EXPECT_FALSE(reader.read(root.path())) << reader.name << ": " << hostile.why;
    }
  }
}

TEST(PlistFileReaders, RefuseAFifoWithoutWaitingOnIt) {
  for (const FileReader& reader : kFileReaders) {
    ScratchFolder root;
    ScopedEnv env("KV_ROOT", root.path());
    // The folders of the file, then the FIFO in its place.
    WriteFile(root.path() + "/" + reader.file, "");
    ::unlink((root.path() + "/" + reader.file).c_str());
    ASSERT_TRUE(kv_test::MakeFifo(root.path() + "/" + reader.file)) << reader.name;
    EXPECT_TRUE(kv_test::ReturnsTrueWithin(5, [&] { return !reader.read(root.path()); }))
        << reader.name << " waited on a FIFO or read a value from it";
  }
}

}  // namespace
