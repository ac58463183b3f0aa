/*
 * Tests the engine's volume layer against a temporary scratch folder: the catalogue of its single
 * simulated volume, finding the volume a path lies on, listing a folder into the selected state's
 * file and subfolder lists, and tagging a file with a type and creator code. The fixture's helpers
 * make files and folders under the scratch folder, then read the state's linked lists back as
 * vectors so that expectations compare plain strings. Failure paths are driven through the
 * platform core, which can force an allocation to fail and keeps a debug log.
 */
#include "edl/engine/volume.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "platform/core/kvcore.h"
#include "tests/support/edl_engine_fixture.h"

namespace {

namespace fs = std::filesystem;

// Passed to NORVO_ChangeFileInfo and compared with what VOL_GetFileTypeCreator reads back.
constexpr uint32_t kText = 0x54455854u;  // 'TEXT'
constexpr uint32_t kNtla = 0x6E746C61u;  // 'ntla'

// Engine fixture with scratch helpers; the listing helpers read whatever buildDirList last left in
// the selected state's volume fields.
class EdlReelsVolume : public edl_test::EngineFixture<> {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Stops the test when no scratch folder can be set up, since every path below is built on
    // scratch_dir_.
    ASSERT_TRUE(UseTempScratch((fs::temp_directory_path() / "edl_volume_XXXXXX").string()));
  }

  // Creates or overwrites the file and returns its full path, so a case table can name a file it
  // has just made.
  std::string Touch(const std::string& name, const std::string& content = "") {
    const std::string path = Scratch(name);
    edl_test::WriteFile(path, content);
    return path;
  }
  // Creates one level only; the path is returned whether or not the folder was made.
  std::string MakeDir(const std::string& name) {
    const std::string path = Scratch(name);
    fs::create_directory(path);
    return path;
  }
  // Follows dir_head through next, so the vector keeps the order the listing stored.
  static std::vector<std::string> Files() {
    EngineState& st = QUIL_State();
    std::vector<std::string> out;
    for (DirList* r = st.volume.dir_head; r != nullptr; r = r->next) out.emplace_back(r->text);
    return out;
  }
  static std::vector<std::string> Subdirs() {
    EngineState& st = QUIL_State();
    std::vector<std::string> out;
    for (SubdirList* r = st.volume.subdir_head; r != nullptr; r = r->next)
      out.emplace_back(r->name);
    return out;
  }
  // Takes the path by value because buildDirList wants a writable char*, so the caller's string is
  // never handed over.
  int List(std::string path) {
    EngineState& st = QUIL_State();
    return buildDirList(st, path.data());
  }
};

// ---------------------------------------------------------------------------
// Catalogue
// ---------------------------------------------------------------------------
TEST_F(EdlReelsVolume, CatalogueHoldsTheSimulatedVolume) {
  EngineState& st = QUIL_State();
  CatalogNode* node = GetNORVOVolumeList(st);
  ASSERT_NE(node, nullptr);
  // The one simulated volume makes the catalogue a single node.
  EXPECT_EQ(node->next, nullptr);
  EXPECT_STREQ(node->name, "Kavanta HD");
  EXPECT_NE(node->drive, 0);
  EXPECT_EQ(node->disk_type, 0);
  // Names compare without regard to case, and the catalogue keeps its names.
  EXPECT_EQ(getVolRec(st, "kavanta hd"), node);
  EXPECT_EQ(getVolRec(st, "KAVANTA HD"), node);
  EXPECT_STREQ(node->name, "Kavanta HD");
  EXPECT_EQ(getVolRec(st, "other"), nullptr);
  // Rebuilding replaces the old catalogue.
  ASSERT_EQ(NORVO_Build_drive_catalog(st), 0);
  EXPECT_NE(st.volume.head_cat_node, nullptr);
  freeCatList(st);
  EXPECT_EQ(st.volume.head_cat_node, nullptr);
}

TEST_F(EdlReelsVolume, NoVolumeGivesCatalogueError) {
  EngineState& st = QUIL_State();
  // An empty volume name leaves nothing to catalogue. errnum is cleared first so the check sees
  // only what this build sets, and classifying any path then fails because no volume matches.
  VOL_SetVolumeName(st, "");
  st.err.errnum = 0;
  EXPECT_EQ(NORVO_Build_drive_catalog(st), -1);
  EXPECT_EQ(st.err.errnum, QERR_CATALOG);
  EXPECT_EQ(GetNORVOVolumeList(st), nullptr);
  std::string path = scratch_dir_ + "/list.edl";
  EXPECT_EQ(RT_Classify_file(st, path.data()), -1);
}

TEST_F(EdlReelsVolume, DefaultVolumeInfo) {
  EngineState& st = QUIL_State();
  uint8_t name[256];
  int16_t vref = 0;
  int64_t free_bytes = -1;
  int64_t total = -1;
  ASSERT_EQ(myXGetVInfo(st, 0, name, &vref, &free_bytes, &total), 0);
  // The name comes back length-prefixed: name[0] holds the count and the characters follow.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Kavanta HD");
  EXPECT_NE(vref, 0);
  EXPECT_GE(free_bytes, 0);
  EXPECT_GT(total, 0);
  // Asking by the returned vref succeeds even with null outputs, while vref + 1 names no volume
  // and fails.
  EXPECT_EQ(myXGetVInfo(st, vref, name, nullptr, nullptr, nullptr), 0);
  EXPECT_NE(myXGetVInfo(st, static_cast<int16_t>(vref + 1), name, nullptr, nullptr, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Volume of a file
// ---------------------------------------------------------------------------
TEST_F(EdlReelsVolume, ClassifiesPaths) {
  EngineState& st = QUIL_State();
  const struct {
    std::string path;
    int result;
  } cases[] = {
      {scratch_dir_ + "/new.edl", 0},  // a list about to be written: its folder exists
      {Touch("old.edl"), 0},
      {scratch_dir_, 0},
      {"relative.edl", 0},  // no folder: the default volume
      {scratch_dir_ + "/missing/new.edl", -1},
      {std::string(VOL_MAX_PATH + 1, 'a'), -1},  // does not fit the file specification
  };
  // errnum is reset for each case so a failure is tied to its own path. On success the drive field
  // is filled and use_rt, use_rtout and disktype stay 0.
  for (const auto& c : cases) {
    st.err.errnum = 0;
    std::string path = c.path;
    EXPECT_EQ(RT_Classify_file(st, path.data()), c.result) << c.path;
    EXPECT_EQ(st.err.errnum, c.result == 0 ? 0 : QERR_RTUNREADABLE) << c.path;
    if (c.result == 0) {
      EXPECT_NE(st.rt11.drive[0], 0);
      EXPECT_EQ(st.session.use_rt, 0);
      EXPECT_EQ(st.rt11.use_rtout, 0);
      EXPECT_EQ(st.rt11.disktype, 0);
    }
    // RT_Classify_file gets a writable buffer, so this check shows the path text was not changed.
    EXPECT_EQ(path, c.path);  // the caller's path is left as it was
  }
}

TEST_F(EdlReelsVolume, MissingFolderIsLogged) {
  EngineState& st = QUIL_State();
  kv::core::ClearDebugLog();
  std::string path = scratch_dir_ + "/missing/new.edl";
  EXPECT_EQ(RT_Classify_file(st, path.data()), -1);
  ASSERT_FALSE(kv::core::DebugLog().empty());
  // The last log line is compared word for word, error code included.
  EXPECT_EQ(kv::core::DebugLog().back(), "E RT_Classify_file: File Manager API failure. err=2");
}

TEST_F(EdlReelsVolume, LongestPathThatFits) {
  EngineState& st = QUIL_State();
  const std::string base = scratch_dir_ + "/";
  ASSERT_LT(base.size(), 200u);
  // The name is padded to exactly VOL_MAX_PATH characters. For a base of 20 characters that means
  // VOL_MAX_PATH - 20 'n's. The ASSERT_LT above keeps this unsigned subtraction from wrapping.
  std::string fits = base + std::string(VOL_MAX_PATH - base.size(), 'n');
  ASSERT_EQ(fits.size(), static_cast<std::size_t>(VOL_MAX_PATH));
  EXPECT_EQ(RT_Classify_file(st, fits.data()), 0);
  std::string over = fits + "x";
  EXPECT_EQ(RT_Classify_file(st, over.data()), -1);
}

// A volume name longer than the catalogue node holds is cut in the node and
// its files are refused, never copied past the node.
TEST_F(EdlReelsVolume, OverlongVolumeNameIsRefused) {
  EngineState& st = QUIL_State();
  const std::string name(40, 'V');
  VOL_SetVolumeName(st, name.c_str());
  CatalogNode* node = GetNORVOVolumeList(st);
  ASSERT_NE(node, nullptr);
  // A 40-character name is stored cut to the node's size less its terminator, and paths are then
  // refused instead of being matched against the cut name.
  EXPECT_EQ(std::strlen(node->name), sizeof(node->name) - 1);
  st.err.errnum = 0;
  std::string path = scratch_dir_ + "/list.edl";
  EXPECT_EQ(RT_Classify_file(st, path.data()), -1);
  EXPECT_EQ(st.err.errnum, QERR_RTUNREADABLE);

  VOL_SetVolumeName(st, std::string(29, 'V').c_str());  // the longest name that fits
  st.err.errnum = 0;
  EXPECT_EQ(RT_Classify_file(st, path.data()), 0);
}

// ---------------------------------------------------------------------------
// Folder listing
// ---------------------------------------------------------------------------
TEST_F(EdlReelsVolume, ListingIsSortedByName) {
  EngineState& st = QUIL_State();
  Touch("b.edl");
  Touch("a.txt");
  Touch("C.edl");
  MakeDir("zdir");
  MakeDir("adir");
  // Listing includes every file, not only .edl ones. The order is by byte value, so 'C'
  // (uppercase) sorts before 'a' and 'b'.
  ASSERT_EQ(List(scratch_dir_ + "/"), 0);
  EXPECT_EQ(st.volume.num_files, 3);
  EXPECT_EQ(st.volume.num_subdirs, 2);
  EXPECT_EQ(Files(), (std::vector<std::string>{"C.edl", "a.txt", "b.edl"}));
  EXPECT_EQ(Subdirs(), (std::vector<std::string>{"adir", "zdir"}));
  // A folder path without its closing separator lists the same.
  DIR_Release_lists(st);
  ASSERT_EQ(List(scratch_dir_), 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"C.edl", "a.txt", "b.edl"}));
}

TEST_F(EdlReelsVolume, OneFileAndOneFolder) {
  EngineState& st = QUIL_State();
  Touch("list.edl");
  MakeDir("sub");
  ASSERT_EQ(List(scratch_dir_ + "/"), 0);
  EXPECT_EQ(st.volume.num_files, 1);
  EXPECT_EQ(st.volume.num_subdirs, 1);
}

// A title reader hook: files not ending in ".edl" get an empty title; names starting with 'l' get
// a 57-character title so their entry runs past the entry limit.
void FakeTitles(const char* name, const char* /*folder*/, char* title) {
  title[0] = '\0';
  const std::string n = name;
  if (n.size() > 4 && n.substr(n.size() - 4) == ".edl") {
    std::strcpy(title, n[0] == 'l' ? std::string(57, 'T').c_str() : "MY TITLE");
  }
}

TEST_F(EdlReelsVolume, FilesShowTheirTitles) {
  EngineState& st = QUIL_State();
  VOL_SetTitleReader(st, FakeTitles);
  Touch("a.edl");
  Touch("notes.txt");
  const std::string long_name(30, 'l');
  Touch(long_name + ".edl");
  ASSERT_EQ(List(scratch_dir_ + "/"), 0);
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 3u);
  // An entry is "name : title", and notes.txt, with an empty title, shows its name alone.
  EXPECT_EQ(files[0], "a.edl : MY TITLE");
  // Example: 30 'l's plus ".edl" is 34 characters, " : " makes 37, and the title makes 94. The
  // stored text is cut to VOL_DIR_TEXT_MAX.
  EXPECT_EQ(files[1], (long_name + ".edl : " + std::string(57, 'T')).substr(0, VOL_DIR_TEXT_MAX));
  EXPECT_EQ(files[2], "notes.txt");
}

TEST_F(EdlReelsVolume, MissingFolderListsNothing) {
  EngineState& st = QUIL_State();
  Touch("a.edl");
  // A missing folder is not an error: the call answers 0 and leaves both lists empty and both
  // heads null.
  EXPECT_EQ(List(scratch_dir_ + "/missing/"), 0);
  EXPECT_EQ(st.volume.num_files, 0);
  EXPECT_EQ(st.volume.num_subdirs, 0);
  EXPECT_EQ(st.volume.dir_head, nullptr);
  EXPECT_EQ(st.volume.subdir_head, nullptr);
  // A path naming a file lists nothing and still answers 0.
  EXPECT_EQ(List(scratch_dir_ + "/a.edl"), 0);  // a file is no folder
  EXPECT_EQ(st.volume.dir_head, nullptr);
}

// Names the listing records cannot hold are left out, never cut into a
// name that would open another file or none.
TEST_F(EdlReelsVolume, OverlongNamesAreLeftOut) {
  EngineState& st = QUIL_State();
  // A file name of exactly VOL_DIR_TEXT_MAX characters is kept and one more is left out. Folder
  // names keep one byte of SubdirList::name for the terminator.
  const std::string file_fits(VOL_DIR_TEXT_MAX, 'f');
  const std::string file_over(VOL_DIR_TEXT_MAX + 1, 'g');
  const std::string dir_fits(sizeof(SubdirList::name) - 1, 'd');
  const std::string dir_over(sizeof(SubdirList::name), 'e');
  Touch(file_fits);
  Touch(file_over);
  MakeDir(dir_fits);
  MakeDir(dir_over);
  ASSERT_EQ(List(scratch_dir_ + "/"), 0);
  EXPECT_EQ(Files(), std::vector<std::string>{file_fits});
  EXPECT_EQ(Subdirs(), std::vector<std::string>{dir_fits});
  EXPECT_EQ(st.volume.num_files, 1);
  EXPECT_EQ(st.volume.num_subdirs, 1);

  // The adds refuse such names by themselves too.
  EXPECT_EQ(addFile(st, (scratch_dir_ + "/" + file_over).c_str()), -1);
  EXPECT_EQ(addDirectory(st, (scratch_dir_ + "/" + dir_over).c_str()), -1);
  // A path ending in the separator has no name after it, so it is refused like an empty or null
  // path.
  EXPECT_EQ(addFile(st, (scratch_dir_ + "/").c_str()), -1);  // no name in the path
  EXPECT_EQ(addDirectory(st, ""), -1);
  EXPECT_EQ(addFile(st, nullptr), -1);

  std::string too_long = scratch_dir_ + "/" + std::string(VOL_MAX_PATH, 'p');
  // A path longer than VOL_MAX_PATH fails with -1, unlike a missing folder, which answers 0.
  EXPECT_EQ(buildDirList(st, too_long.data()), -1);
}

TEST_F(EdlReelsVolume, OutOfMemoryWhileListing) {
  EngineState& st = QUIL_State();
  Touch("a.edl");
  // The catalogue is built before the fault is armed. The forced failure is then armed again
  // before the second call, so each call meets its own failure, and it is set to 0 at the end.
  ASSERT_EQ(NORVO_Build_drive_catalog(st), 0);
  kv::core::FailAllocationAt(1);
  EXPECT_EQ(List(scratch_dir_ + "/"), -1);
  kv::core::FailAllocationAt(1);
  EXPECT_EQ(NORVO_Build_drive_catalog(st), -1);
  kv::core::FailAllocationAt(0);
}

// ---------------------------------------------------------------------------
// File type and creator
// ---------------------------------------------------------------------------
TEST_F(EdlReelsVolume, WrittenListGetsTypeAndCreator) {
  std::string path = Touch("list.edl", "TITLE: X\r\n");
  ASSERT_EQ(NORVO_ChangeFileInfo(path.data(), kText, kNtla), 0);
  uint32_t type = 0;
  uint32_t creator = 0;
  ASSERT_EQ(VOL_GetFileTypeCreator(path.c_str(), &type, &creator), 0);
  EXPECT_EQ(type, kText);
  EXPECT_EQ(creator, kNtla);
  // Another spelling of the same path finds the same entry.
  ASSERT_EQ(VOL_GetFileTypeCreator((scratch_dir_ + "/./list.edl").c_str(), &type, &creator), 0);
  EXPECT_EQ(creator, kNtla);
  // The data is untouched.
  EXPECT_EQ(edl_test::ReadFile(path), "TITLE: X\r\n");

  // A file that was never tagged still reads back successfully, with type and creator both 0.
  std::string other = Touch("other.edl");
  ASSERT_EQ(VOL_GetFileTypeCreator(other.c_str(), &type, &creator), 0);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(creator, 0u);
}

TEST_F(EdlReelsVolume, TypeAndCreatorRefused) {
  std::string missing = scratch_dir_ + "/missing.edl";
  std::string folder = MakeDir("folder");
  std::string too_long = scratch_dir_ + "/" + std::string(VOL_MAX_PATH, 'p');
  // A missing file, a folder and an overlong path are each refused.
  for (std::string* path : {&missing, &folder, &too_long}) {
    EXPECT_EQ(NORVO_ChangeFileInfo(path->data(), kText, kNtla), -1) << *path;
  }
  EXPECT_EQ(NORVO_ChangeFileInfo(nullptr, kText, kNtla), -1);
  // A missing file is refused even when no outputs are asked for.
  EXPECT_EQ(VOL_GetFileTypeCreator(missing.c_str(), nullptr, nullptr), -1);
}

// ---------------------------------------------------------------------------
// Utilities
// ---------------------------------------------------------------------------
TEST(EdlReelsVolumeUtil, Helpers) {
  char s[] = "Reel a1";
  EXPECT_STREQ(strupr(s), "REEL A1");
  EXPECT_STREQ(stringToLower(s), "reel a1");
  char buf[12];
  EXPECT_STREQ(itoa(-1234, buf, 16), "-1234");  // always decimal
  EXPECT_EQ(min(3, -2), -2);
  EXPECT_EQ(getch(), 0);
  // A null string comes back null instead of being read.
  EXPECT_EQ(strupr(nullptr), nullptr);
}

}  // namespace
