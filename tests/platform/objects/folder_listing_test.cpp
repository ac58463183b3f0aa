// Folder listings come back in byte order of their names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/objects/kvobjects.h"

namespace {

namespace fs = std::filesystem;

TEST(FolderListing, IsSortedByNameBytesWithHiddenNamesAndWithoutDotEntries) {
  std::string folder = (fs::temp_directory_path() / "kvlisting-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place within the string's writable buffer, creating a new
  // folder with a unique name.
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  for (const char* name : {"b", "a.bundle", "B", ".hidden", "a", "Z"}) {
    std::ofstream(folder + "/" + name) << name;
  }
  fs::create_directory(folder + "/a.folder");
  // Byte order puts '.' (0x2E) before uppercase letters and uppercase before lowercase. "a"
  // precedes "a.bundle" as its prefix, the subfolder is listed like a file, and "." and ".." are
  // absent.
  EXPECT_EQ(kv::objects::ListFolder(folder),
            (std::vector<std::string>{".hidden", "B", "Z", "a", "a.bundle", "a.folder", "b"}));
  fs::remove_all(folder);
  // A missing folder and an empty path give nullopt, unlike the empty vector answered for an
  // existing empty folder.
  EXPECT_EQ(kv::objects::ListFolder(folder), std::nullopt);
  EXPECT_EQ(kv::objects::ListFolder(""), std::nullopt);
}

TEST(FolderListing, AnswersAnEmptyListForAnEmptyFolder) {
  std::string folder = (fs::temp_directory_path() / "kvlisting-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  EXPECT_EQ(kv::objects::ListFolder(folder), std::vector<std::string>{});
  fs::remove_all(folder);
}

}  // namespace
