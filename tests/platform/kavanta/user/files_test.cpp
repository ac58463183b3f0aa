// The files substitute as plug-ins reach it: specifications and paths under
// the root, long names, type and creator, creating and deleting files,
// temporary files, the save and open dialogs answered by the script, specs of platform file
// references, and the allocator the host hands the platform's core library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/QVUtility.h"
#include "platform/files/kvfiles.h"
#include "platform/panels/corvan.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace {

class FilesTest : public kvtest::HostTest {
 protected:
  void TearDown() override {
    HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }
  QVFileSpec SpecOf(const std::string& path) {
    QVFileSpec s{};
    EXPECT_EQ(kv::files::SpecFromPath(path, &s), 0) << path;
    return s;
  }
  std::string PathOf(const QVFileSpec& spec) {
    char* path = nullptr;
    EXPECT_EQ(QVFileSpecGetDisplayName(&spec, &path), 0);
    std::string p = path == nullptr ? "" : path;
    QVMemoryPtrRelease(path);
    return p;
  }
  void Script(const std::string& json) {
    std::string error;
    ASSERT_EQ(kv::host::LoadUserScript(json, &error), 0) << error;
  }
};

struct NameCase {
  const char* label;
  std::string name;
  std::size_t platform_bytes;  // length of the platform name
};
const NameCase kNames[] = {
    {"short", "list.edl", 8},
    {"63 bytes fit the platform name", std::string(59, 'a') + ".edl", 63},
    {"longer names are cut to 63 bytes", std::string(100, 'b') + ".edl", 63},
    // Two-byte characters are never cut in half: 31 of them make 62 bytes.
    {"cut on a character boundary", std::string("\xC3\xA9") + std::string(80, 'c'), 63},
    {"all two-byte",
     [] {
       std::string s;
       for (int i = 0; i < 40; ++i) s += "\xC3\xA9";
       return s;
     }(),
     62},
};

TEST_F(FilesTest, SpecificationsKeepTheWholeNameAndCutThePlatformName) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.label);
    const std::string path = root_ + "/output/" + c.name;
    const QVFileSpec spec = SpecOf(path);
    EXPECT_EQ(spec.kind, kQVFileSpecFile);
    EXPECT_EQ(spec.platform.volume, kv::files::kRootVolume);
    EXPECT_EQ(spec.platform.name[0], c.platform_bytes);
    EXPECT_EQ(PathOf(spec), path);
    char* name = nullptr;
    ASSERT_EQ(QVFileSpecGetName(&spec, 0, &name), 0);
    EXPECT_EQ(name, c.name);
    QVMemoryPtrRelease(name);
  }
}

TEST_F(FilesTest, BadPathsAndNamesAreRefused) {
  QVFileSpec s{};
  EXPECT_EQ(kv::files::SpecFromPath("relative/x", &s), kQVErrBadArgument);
  EXPECT_EQ(kv::files::SpecFromPath("/", &s), kQVErrBadArgument);
  EXPECT_EQ(kv::files::SpecFromPath(root_ + "/\xFF\xFE", &s), kQVErrBadArgument);
  EXPECT_EQ(kv::files::SpecFromPath(root_ + "/" + std::string(256, 'x'), &s), kQVErrBadArgument);
  s = SpecOf(root_ + "/output/a.edl");
  EXPECT_EQ(QVFileSpecSetName(&s, "a/b", 0), kQVErrBadArgument);
  EXPECT_EQ(QVFileSpecSetName(&s, "", 0), kQVErrBadArgument);
  QVFileSpec forged{};
  forged.kind = kQVFileSpecFile;
  forged.platform.volume = kv::files::kRootVolume;
  forged.platform.directory = 99999;  // no such folder id
  char* path = nullptr;
  EXPECT_EQ(QVFileSpecGetDisplayName(&forged, &path), kQVErrBadArgument);
  EXPECT_EQ(path, nullptr);
  EXPECT_FALSE(QVFileSpecExists(&forged));
}

TEST_F(FilesTest, CreateSetTypeAndDelete) {
  QVFileSpec spec = SpecOf(root_ + "/output/list.edl");
  EXPECT_FALSE(QVFileSpecExists(&spec));
  EXPECT_EQ(QVFileSpecSetTypeCreator(&spec, QVFourCharCode("TEXT"), kQVHostCreator),
            kQVErrFileNotFound);
  spec.value = QVFourCharCode("TEXT");
  ASSERT_EQ(QVCreateFileOtherCreator(&spec, QVFourCharCode("ntla"), 0), 0);
  EXPECT_TRUE(QVFileSpecExists(&spec));
  uint32_t type = 0, creator = 0;
  ASSERT_TRUE(kv::files::GetTypeCreator(PathOf(spec), &type, &creator));
  EXPECT_EQ(kv::files::CodeText(type), "TEXT");
  EXPECT_EQ(kv::files::CodeText(creator), "ntla");
  // An existing file is left as it is.
  kvtest::WriteFile(PathOf(spec), "keep");
  EXPECT_EQ(QVCreateFileOtherCreator(&spec, QVFourCharCode("ntla"), 0), kQVErrFileExists);
  EXPECT_EQ(kvtest::ReadFile(PathOf(spec)), "keep");
  // QVCreateFile empties it and gives it the host's creator.
  ASSERT_EQ(QVCreateFile(&spec, 0), 0);
  EXPECT_EQ(kvtest::ReadFile(PathOf(spec)), "");
  ASSERT_TRUE(kv::files::GetTypeCreator(PathOf(spec), &type, &creator));
  EXPECT_EQ(kv::files::CodeText(creator), "Qvor");
  ASSERT_EQ(QVFileSpecSetTypeCreator(&spec, QVFourCharCode("TEXT"), kQVHostCreator), 0);
  ASSERT_EQ(QVDeleteFile(&spec, 1), 0);
  EXPECT_FALSE(QVFileSpecExists(&spec));
  EXPECT_FALSE(kv::files::GetTypeCreator(PathOf(spec), &type, &creator));
  EXPECT_EQ(QVDeleteFile(&spec, 1), kQVErrFileNotFound);
  // A file in a folder that does not exist cannot be made.
  QVFileSpec nowhere = SpecOf(root_ + "/no/such/folder/x.edl");
  EXPECT_EQ(QVCreateFile(&nowhere, 0), kQVErrFileNotFound);
}

// A data fork is a regular file's: a FIFO at the name is refused at once for reading and for
// writing, where opening it waited for a writer that might never come. (The test keeps both
// ends of the FIFO open, so that an opening that waits ends at once and is seen.)
TEST_F(FilesTest, ADataForkOpensRegularFilesOnly) {
  const std::string fifo = root_ + "/output/fifo.txt";
  std::filesystem::create_directories(root_ + "/output");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GE(writer, 0);
  kvtest::WriteFile(root_ + "/output/plain.txt", "text");
  const QVFileSpec plain = SpecOf(root_ + "/output/plain.txt");
  const QVFileSpec special = SpecOf(fifo);
  for (const int32_t permission : {1, 2}) {
    int32_t reference = -1;
    EXPECT_EQ(QVFileSpecOpenFork(&special, &reference, permission), kQVErrBadArgument)
        << permission;
    EXPECT_EQ(reference, 0) << permission;
    ASSERT_EQ(QVFileSpecOpenFork(&plain, &reference, permission), 0) << permission;
    EXPECT_GT(reference, 0);
    EXPECT_EQ(QVFileForkClose(reference), 0);
  }
  ::close(writer);
  ::close(reader);
}

TEST_F(FilesTest, AFullDiskIsReportedAndLeavesNoFile) {
  QVFileSpec spec = SpecOf(root_ + "/output/full.edl");
  kv::host::InjectFailure("QVCreateFile", kQVErrDiskFull);
  EXPECT_EQ(QVCreateFile(&spec, 0), kQVErrDiskFull);
  EXPECT_FALSE(QVFileSpecExists(&spec));
}

TEST_F(FilesTest, TemporaryFilesAreNewAndUnderTheRoot) {
  const QVFileSpec chosen = SpecOf(root_ + "/output/list.edl");
  QVFileSpec a{}, b{};
  ASSERT_EQ(QVFileSpecConvert(&chosen, &a), 0);
  ASSERT_EQ(QVCreateFile(&a, 0), 0);
  ASSERT_EQ(QVFileSpecConvert(&chosen, &b), 0);
  EXPECT_NE(PathOf(a), PathOf(b));
  EXPECT_FALSE(QVFileSpecExists(&b));
  EXPECT_EQ(PathOf(a).rfind(root_ + "/tmp/", 0), 0u);
  EXPECT_EQ(QVDeleteFile(&a, 1), 0);
}

TEST_F(FilesTest, RenamingASpecAndSpecsInAFolder) {
  QVFileSpec spec = SpecOf(root_ + "/output/list.edl");
  ASSERT_EQ(QVFileSpecSetName(&spec, "list 2.edl", 0), 0);
  EXPECT_EQ(PathOf(spec), root_ + "/output/list 2.edl");
  const QVFileSpec folder = SpecOf(root_ + "/output");
  EXPECT_EQ(folder.kind, kQVFileSpecFolder);
  QVFileSpec inside{};
  ASSERT_EQ(QVFileSpecMake(&folder, "x.txt", &inside), 0);
  EXPECT_EQ(PathOf(inside), root_ + "/output/x.txt");
  const QVFileSpec missing = SpecOf(root_ + "/nope");
  EXPECT_EQ(QVFileSpecMake(&missing, "x.txt", &inside), kQVErrFileNotFound);
  std::filesystem::create_directories(root_ + "/domains/user/Plug-ins");
  QVFileSpec found{};
  ASSERT_EQ(QVFolderFindInDomain1("Plug-ins", &found), 0);
  EXPECT_EQ(PathOf(found), root_ + "/domains/user/Plug-ins");
  EXPECT_EQ(QVFolderFindInDomain2("Plug-ins", &found), kQVErrFileNotFound);
}

struct SaveCase {
  const char* label;
  const char* script;  // "" for none
  int32_t chosen;
  const char* path;  // under the root
};
const SaveCase kSaves[] = {
    {"no script: the default name in the output folder", "", 1, "/output/Sequence 1.edl"},
    {"a relative path lies in the output folder", R"({"files": ["mine.edl"]})", 1,
     "/output/mine.edl"},
    {"cancel by null", R"({"files": [null]})", 0, ""},
    {"cancel by object", R"({"files": [{"cancel": true}]})", 0, ""},
    {"a folder that does not exist cancels", R"({"files": ["no/such/x.edl"]})", 0, ""},
};

TEST_F(FilesTest, TheSaveDialogAnswersFromTheScript) {
  for (const SaveCase& c : kSaves) {
    SCOPED_TRACE(c.label);
    kv::host::ClearUserScript();
    if (*c.script != '\0') Script(c.script);
    QVFileSpec spec{};
    int32_t confirm = 1;
    ASSERT_EQ(QVFileDialogSave(&spec, 0, "Sequence 1.edl", "Export", nullptr, &confirm, 0, 0),
              c.chosen);
    if (c.chosen != 0) {
      EXPECT_EQ(PathOf(spec), root_ + c.path);
    }
  }
  bool logged = false;
  for (const std::string& line : kv::host::UiLog()) {
    logged = logged || line == "save dialog \"Export\" default \"Sequence 1.edl\" -> Cancel";
  }
  EXPECT_TRUE(logged);
}

TEST_F(FilesTest, AnAbsoluteScriptedPathAndTheOpenDialog) {
  const std::string list = root_ + "/output/in.edl";
  kvtest::WriteFile(list, "TITLE: X\r\n");
  Script(R"({"files": [")" + list + R"(", "in.edl"]})");
  QVFileSpec spec{};
  ASSERT_NE(QVFileDialogOpen(&spec, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(PathOf(spec), list);
  ASSERT_NE(QVFileDialogSave(&spec, 0, "x.edl", nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(PathOf(spec), list);
  EXPECT_EQ(QVFileDialogOpen(&spec, nullptr, 0, 0, 0), 0);  // nothing scripted: cancelled
  EXPECT_FALSE(kv::host::FirstScriptFailure().has_value());
  // A file to open that is not there cannot be chosen: the open dialog is cancelled, the
  // script stops, and the dialogs after it are cancelled too.
  Script(R"({"files": [")" + root_ + R"(/missing.edl", "in.edl"]})");
  EXPECT_EQ(QVFileDialogOpen(&spec, nullptr, 0, 0, 0), 0);
  ASSERT_TRUE(kv::host::FirstScriptFailure().has_value());
  EXPECT_EQ(kv::host::FirstScriptFailure()->where, "open dialog");
  EXPECT_EQ(QVFileDialogSave(&spec, 0, "x.edl", nullptr, nullptr, nullptr, 0, 0), 0);
}

TEST_F(FilesTest, MediaRecordsOfFilesOnDisk) {
  const std::string movie = root_ + "/output/take.mov";
  kvtest::WriteFile(movie, "not really a movie");
  QVFileSpec spec = SpecOf(movie);
  QVFileRec* a = nullptr;
  QVFileRec* b = nullptr;
  ASSERT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, &a), 0);
  ASSERT_EQ(QVFileRecFromFileSpec(&spec, "VZMRead", 0, &b), 0);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(QVFileRecIsKind(a, kQVFileKindVideo));
  char* name = QVFileRecGetName(a);
  EXPECT_STREQ(name, "take.mov");
  QVMemoryPtrRelease(name);
  QVMemoryPtrRelease(a);
  QVMemoryPtrRelease(b);
  QVFileSpec missing = SpecOf(root_ + "/output/gone.mov");
  EXPECT_EQ(QVFileRecFromFileSpec(&missing, nullptr, 0, &a), kQVErrFileNotFound);
  // Offline media: a new record every time, named by the spec.
  QVFileSpec offline{};
  ASSERT_EQ(QVFileSpecSetName(&offline, "Tape 7", 1), 0);
  offline.kind = kQVFileSpecOffline;
  EXPECT_FALSE(QVFileSpecExists(&offline));
  ASSERT_EQ(QVFileRecFromFileSpec(&offline, nullptr, 0, &a), 0);
  ASSERT_EQ(QVFileRecFromFileSpec(&offline, nullptr, 0, &b), 0);
  EXPECT_NE(a, b);
  QVFileSpec back{};
  ASSERT_EQ(QVFileRecGetFileSpec(a, &back), 0);
  EXPECT_EQ(back.kind, kQVFileSpecOffline);
  EXPECT_EQ(kv::files::NameOf(back), "Tape 7");
  QVMemoryPtrRelease(a);
  QVMemoryPtrRelease(b);
}

struct ReferenceCase {
  const char* label;
  const char* relative;  // below the root; a name ending in "/" is made a folder
  int32_t kind;
};

class FileReferences : public FilesTest, public ::testing::WithParamInterface<ReferenceCase> {};

// A file URL becomes a platform file reference and catalog information, and those the spec the
// host names the item by: the same path, the kind from the node flags.
TEST_P(FileReferences, GiveTheSpecOfTheItemTheyName) {
  std::string path = root_ + "/" + GetParam().relative;
  if (path.back() == '/') {
    path.pop_back();
    std::filesystem::create_directories(path);
  } else {
    kvtest::WriteFile(path, "x");
  }
  const CorvanURL url{kv::panels::FileUrlFromPath(path)};
  CorvanFileRef ref;
  ASSERT_TRUE(CorvanURLGetFileRef(&url, &ref));
  CorvanCatalogInfo info;
  ASSERT_EQ(CorvanGetCatalogInfo(&ref, &info), 0);
  EXPECT_EQ((info.nodeFlags & kCorvanNodeIsDirectory) != 0, GetParam().kind == kQVFileSpecFolder);
  QVFileSpec spec{};
  ASSERT_EQ(QVFileSpecFromCatalogInfo(&ref, &info, &spec), 0);
  EXPECT_EQ(spec.kind, GetParam().kind);
  EXPECT_EQ(PathOf(spec), path);
}

INSTANTIATE_TEST_SUITE_P(
    Items, FileReferences,
    ::testing::Values(ReferenceCase{"File", "output/Take 1.mov", kQVFileSpecFile},
                      ReferenceCase{"Folder", "output/Name.svap/", kQVFileSpecFolder}),
    [](const auto& info) { return std::string(info.param.label); });

// No reference for an item that does not exist or text that is no file URL; a reference whose
// item has gone reads no catalog information and gives no spec.
TEST_F(FilesTest, FileReferencesOfMissingItemsAreRefused) {
  CorvanFileRef ref;
  for (const char* text : {"file:///nowhere/x.mov", "http://host/x.mov", ""}) {
    const CorvanURL url{std::string(text)};
    EXPECT_FALSE(CorvanURLGetFileRef(&url, &ref)) << text;
  }
  const std::string path = root_ + "/output/gone.mov";
  kvtest::WriteFile(path, "x");
  const CorvanURL url{kv::panels::FileUrlFromPath(path)};
  ASSERT_TRUE(CorvanURLGetFileRef(&url, &ref));
  CorvanCatalogInfo info;
  ASSERT_EQ(CorvanGetCatalogInfo(&ref, &info), 0);
  std::filesystem::remove(path);
  EXPECT_EQ(CorvanGetCatalogInfo(&ref, &info), kCorvanFileNotFound);
  QVFileSpec spec{};
  EXPECT_EQ(QVFileSpecFromCatalogInfo(&ref, &info, &spec), kQVErrFileNotFound);
  EXPECT_EQ(QVFileSpecFromCatalogInfo(nullptr, &info, &spec), kQVErrBadArgument);
  EXPECT_EQ(QVFileSpecFromCatalogInfo(&ref, nullptr, &spec), kQVErrBadArgument);
  EXPECT_EQ(QVFileSpecFromCatalogInfo(&ref, &info, nullptr), kQVErrBadArgument);
  EXPECT_EQ(CorvanGetCatalogInfo(nullptr, &info), kCorvanParamErr);
}

// The allocator the host hands the core library is the platform's default: URLs made with it
// are the platform's file URLs; another allocator is refused.
TEST_F(FilesTest, TheHostsCoreLibraryAllocatorIsTheDefault) {
  CorvanAllocator* allocator = QVCorvanAllocatorRef();
  ASSERT_NE(allocator, nullptr);
  EXPECT_EQ(allocator, CorvanAllocatorGetDefault());
  CorvanURL url;
  ASSERT_TRUE(CorvanURLCreateWithFileSystemPath(allocator, "/Media/Reel 1.mov", &url));
  EXPECT_EQ(url.text, "file:///Media/Reel%201.mov");
  ASSERT_TRUE(CorvanURLCreateWithFileSystemPath(nullptr, "/a", &url));
  EXPECT_EQ(url.text, "file:///a");
  CorvanAllocator other;
  EXPECT_FALSE(CorvanURLCreateWithFileSystemPath(&other, "/a", &url));
  EXPECT_FALSE(CorvanURLCreateWithFileSystemPath(allocator, "relative.mov", &url));
  EXPECT_FALSE(CorvanURLCreateWithFileSystemPath(allocator, "", &url));
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The host makes tmp/<user id> at start-up, for this user only.
TEST_F(FilesTest, ThePerUserTemporaryFolderIsThisUsersAlone) {
  const std::string folder = kv::files::UserTemporaryFolder();
  EXPECT_EQ(folder, root_ + "/tmp/" + std::to_string(geteuid()));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // An earlier folder with wider rights is narrowed again.
  fs::permissions(folder, fs::perms::all);
  EXPECT_EQ(kv::files::MakeUserTemporaryFolder(), 0);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A link standing where the folder belongs could lead the host's files into
// another user's folder: the host does not start on it.
TEST_F(FilesTest, ALinkInPlaceOfTheTemporaryFolderStopsTheStart) {
  kv::host::Quit();
  const std::string folder = root_ + "/tmp/" + std::to_string(geteuid());
  fs::remove_all(folder);
  fs::create_directories(root_ + "/elsewhere");
  fs::create_directory_symlink(root_ + "/elsewhere", folder);
  kv::host::Settings s;
  s.root = root_;
  EXPECT_NE(kv::host::Start(s), 0);
  EXPECT_FALSE(kv::host::Running());
  fs::remove(folder);
  StartHost();
}

TEST_F(FilesTest, APrivateFileIsNewOwnerOnlyAndNeverFollowsALink) {
  const std::string folder = kv::files::UserTemporaryFolder();
  const std::string path = folder + "/1.2.xml";
  EXPECT_EQ(kv::files::WriteNewPrivateFile(path, "<kvaml/>"), 0);
  EXPECT_EQ(kvtest::ReadFile(path), "<kvaml/>");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The name is taken: the file keeps what it had.
  EXPECT_EQ(kv::files::WriteNewPrivateFile(path, "other"), kQVErrFileExists);
  EXPECT_EQ(kvtest::ReadFile(path), "<kvaml/>");
  // A link there, even to a file that does not exist yet, is not written through.
  const std::string target = root_ + "/output/victim.txt";
  fs::create_symlink(target, folder + "/3.4.xml");
  EXPECT_EQ(kv::files::WriteNewPrivateFile(folder + "/3.4.xml", "x"), kQVErrFileExists);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(kv::files::WriteNewPrivateFile(root_ + "/no/such/folder/x.xml", "x"),
            kQVErrFileNotFound);
}

}  // namespace
