// Replacing a file through the host's file suite: the new contents go to a
// hidden file beside the target, created exclusively, and take the target's
// place only at the commit. Whatever fails before (a full disk at any write,
// a folder without rights, a folder that is missing, a failing commit) the
// target keeps every byte and no temporary file stays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/files/kvfiles.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/fault_harness.h"
#include "tests/support/folder_rights.h"

namespace {

constexpr const char* kOld = "the file that was there\n";

class FileReplacementTest : public kvtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (HasFatalFailure()) return;
    folder_ = root_ + "/output";
    std::filesystem::create_directories(folder_);
    target_ = folder_ + "/list.edl";
    kvtest::WriteFile(target_, kOld);
    ASSERT_EQ(kv::files::SetTypeCreator(target_, QVFourCharCode("OLD "), kQVHostCreator), 0);
    ASSERT_EQ(kv::files::SpecFromPath(target_, &spec_), 0);
    before_ = kv_test::FolderContents(folder_);
  }
  void TearDown() override {
    HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }

 public:
  std::string PathOf(const QVFileSpec& spec) {
    std::string path;
    EXPECT_EQ(kv::files::PathFromSpec(spec, &path), 0);
    return path;
  }
  void ExpectUnchanged(const std::string& what) {
    EXPECT_EQ(kv_test::FolderContents(folder_), before_) << what;
    uint32_t type = 0;
    ASSERT_TRUE(kv::files::GetTypeCreator(target_, &type, nullptr)) << what;
    EXPECT_EQ(kv::files::CodeText(type), "OLD ") << what;
  }

  using HostTest::root_;
  std::string folder_;
  std::string target_;
  QVFileSpec spec_{};
  std::map<std::string, std::string> before_;
};

TEST_F(FileReplacementTest, ACommittedReplacementTakesTheTargetsPlace) {
  ::chmod(target_.c_str(), 0640);
  QVFileSpec work{};
  ASSERT_EQ(QVFileSpecCreateReplacement(&spec_, &work), 0);
  const std::string path = PathOf(work);
  // Hidden, beside the target, new, and exactly as long as the target's name.
  EXPECT_EQ(std::filesystem::path(path).parent_path().string(), folder_);
  EXPECT_EQ(std::filesystem::path(path).filename().string().front(), '.');
  EXPECT_EQ(std::filesystem::path(path).filename().string().size(), std::string("list.edl").size());
  EXPECT_EQ(kvtest::ReadFile(path), "");
  kvtest::WriteFile(path, "the new list\n");
  ASSERT_EQ(QVFileSpecSetTypeCreator(&work, QVFourCharCode("TEXT"), kQVHostCreator), 0);
  ASSERT_EQ(QVFileSpecCommitReplacement(&work, &spec_), 0);

  const auto after = kv_test::FolderContents(folder_);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.at("list.edl"), "the new list\n");
  uint32_t type = 0;
  ASSERT_TRUE(kv::files::GetTypeCreator(target_, &type, nullptr));
  EXPECT_EQ(kv::files::CodeText(type), "TEXT");
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(FileReplacementTest, ReplacementsNeverTakeAnExistingName) {
  QVFileSpec a{};
  QVFileSpec b{};
  ASSERT_EQ(QVFileSpecCreateReplacement(&spec_, &a), 0);
  ASSERT_EQ(QVFileSpecCreateReplacement(&spec_, &b), 0);
  EXPECT_NE(PathOf(a), PathOf(b));
  // A short name still gets a name of 8 characters.
  std::string made;
  ASSERT_EQ(kv::files::CreateBeside(folder_ + "/a", &made), 0);
  EXPECT_EQ(std::filesystem::path(made).filename().string().size(), 8u);
  EXPECT_EQ(QVDeleteFile(&a, 1), 0);
  EXPECT_EQ(QVDeleteFile(&b, 1), 0);
  EXPECT_EQ(kv::files::DeleteFile(made), 0);
  ExpectUnchanged("deleted replacements leave nothing");
}

// One row per way a replacement fails before its commit; each ends with
// the code that says why and the target as it was.
struct FailureCase {
  const char* what;
  int32_t code;
  std::function<int32_t(FileReplacementTest*)> run;
};

TEST_F(FileReplacementTest, AFailedReplacementLeavesTheTargetAsItWas) {
  const std::string big(20000, 'x');
  const FailureCase cases[] = {
      {"a folder without rights", kQVErrFileAccess,
       [](FileReplacementTest* t) {
         auto create = [t] {
           QVFileSpec work{};
           return QVFileSpecCreateReplacement(&t->spec_, &work);
         };
         return kv_test::RunWithoutWriteRights(t->folder_, t->root_, create).value;
       }},
      {"a folder that does not exist", kQVErrFileNotFound,
       [](FileReplacementTest* t) {
         QVFileSpec nowhere{};
         EXPECT_EQ(kv::files::SpecFromPath(t->folder_ + "/none/list.edl", &nowhere), 0);
         QVFileSpec work{};
         return QVFileSpecCreateReplacement(&nowhere, &work);
       }},
      {"a folder in the target's place", kQVErrGeneral,
       [](FileReplacementTest* t) {
         std::filesystem::create_directories(t->root_ + "/output.d");
         QVFileSpec folder{};
         EXPECT_EQ(kv::files::SpecFromPath(t->root_ + "/output.d", &folder), 0);
         QVFileSpec work{};
         return QVFileSpecCreateReplacement(&folder, &work);
       }},
      {"a commit that fails, its replacement deleted by the writer", kQVErrDiskFull,
       [](FileReplacementTest* t) {
         QVFileSpec work{};
         EXPECT_EQ(QVFileSpecCreateReplacement(&t->spec_, &work), 0);
         kvtest::WriteFile(t->PathOf(work), "half");
         kv::host::InjectFailure("QVFileSpecCommitReplacement", kQVErrDiskFull);
         const int32_t code = QVFileSpecCommitReplacement(&work, &t->spec_);
         QVDeleteFile(&work, 1);
         return code;
       }},
  };
  for (const FailureCase& c : cases) {
    EXPECT_EQ(c.run(this), c.code) << c.what;
    ExpectUnchanged(c.what);
  }
}

// A write refused at each place in turn (writes of 4096 bytes here), by a
// full disk or by the process's file-size limit: each answers the code of
// its own cause, whose alert says that cause, and the target stays as it
// was.
struct RefusedWrite {
  kv_test::Fault (*fault)(std::size_t step);
  int32_t code;
  const char* alert;
};

TEST_F(FileReplacementTest, ARefusedWriteAnywhereLeavesTheTargetAndSaysWhy) {
  const RefusedWrite kCauses[] = {
      {kv_test::DiskFullAfter, kQVErrDiskFull, "The disk is full."},
      {kv_test::FileSizeLimitAfter, kQVErrFileTooLarge,
       "The file could not be written whole: it reached the largest size the system allows."},
  };
  const std::string text(5 * 4096 + 100, 'n');
  for (const RefusedWrite& cause : kCauses) {
    const kv_test::Fault fault = cause.fault(4096);
    SCOPED_TRACE(fault.name);
    int32_t answer = 0;
    kv_test::FaultSweep sweep;
    sweep.prep = [&] {
      kvtest::WriteFile(target_, kOld);
      ::chmod(target_.c_str(), 0640);
      ASSERT_EQ(kv::files::SetTypeCreator(target_, QVFourCharCode("OLD "), kQVHostCreator), 0);
    };
    sweep.body = [&] {
      answer = [&] {
        kv::files::Replacement r;
        if (const int32_t err = r.Begin(target_)) return err;
        for (std::size_t at = 0; at < text.size(); at += 4096) {
          if (const int32_t err = r.Write(std::string_view(text).substr(at, 4096))) return err;
        }
        return r.Commit();
      }();
      return answer == 0;
    };
    sweep.check = [&](const kv_test::FaultRun& run) {
      if (!run.Faulted()) return;
      EXPECT_EQ(answer, cause.code);
      ExpectUnchanged(fault.name);
      kv::host::ClearUiLog();
      QVErrorAlert(answer, 2003, 0, 0);
      ASSERT_EQ(kv::host::Alerts().size(), 1u);
      EXPECT_EQ(kv::host::Alerts()[0].text, cause.alert);
    };
    sweep.no_new_files = {folder_};
    EXPECT_GT(kv_test::RunFaultSweep(fault, sweep), 5u);
    EXPECT_EQ(kvtest::ReadFile(target_), text);
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the new file takes the target's mode";
  }
}

// Another account that may write the folder puts a link to a file of ours
// at the temporary name once the new contents are complete, by either way
// of replacing. The link is never followed: the file it points at keeps its
// bytes and its mode, the target stays as it was (a file, not the link),
// and the replacement answers a failure rather than success.
std::string g_victim;
void SwapInALink(const std::string& temporary) {
  ::unlink(temporary.c_str());
  EXPECT_EQ(::symlink(g_victim.c_str(), temporary.c_str()), 0);
}

struct ReplacementWay {
  const char* what;
  int32_t (*run)(const std::string& target);
};

const ReplacementWay kWays[] = {
    {"a replacement written through its descriptor",
     [](const std::string& target) {
       kv::files::Replacement r;
       if (const int32_t err = r.Begin(target)) return err;
       if (const int32_t err = r.Write("the new list\n")) return err;
       return r.Commit();
     }},
    {"a file made beside, written by name and committed by name",
     [](const std::string& target) {
       std::string temporary;
       if (const int32_t err = kv::files::CreateBeside(target, &temporary)) return err;
       kvtest::WriteFile(temporary, "the new list\n");
       return kv::files::ReplaceWith(temporary, target);
     }},
};

TEST_F(FileReplacementTest, ALinkSwappedInAtTheTemporaryNameIsNeverFollowed) {
  const std::string elsewhere = root_ + "/private";
  std::filesystem::create_directories(elsewhere);
  g_victim = elsewhere + "/secret.txt";
  ::chmod(target_.c_str(), 0640);
  for (const ReplacementWay& way : kWays) {
    SCOPED_TRACE(way.what);
    kvtest::WriteFile(g_victim, "nobody else may read this\n");
    ASSERT_EQ(::chmod(g_victim.c_str(), 0600), 0);
    kv::files::SetBeforeReplacingHook(SwapInALink);
    const int32_t answer = way.run(target_);
    kv::files::SetBeforeReplacingHook(nullptr);
    EXPECT_NE(answer, 0);

    EXPECT_EQ(kvtest::ReadFile(g_victim), "nobody else may read this\n");
    struct stat st {};
    ASSERT_EQ(::stat(g_victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the linked file's mode";
    ASSERT_EQ(::lstat(target_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the target must not become the link";
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(kvtest::ReadFile(target_), kOld);
    // The link is the other account's: left where it was put, and only it.
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
      if (e.path() == target_) continue;
      EXPECT_TRUE(e.is_symlink()) << e.path();
      std::filesystem::remove(e.path());
    }
  }
}

// The steps the writers take on a replacement handed out by name, each by that name: emptied and
// written through a file record as the effect editor saves, marked with its type as the list
// export does, and committed.
struct NamedReplacementSteps {
  const char* what;
  int32_t (*run)(const QVFileSpec& work, const QVFileSpec& target);
};

const NamedReplacementSteps kNamedSteps[] = {
    {"emptied, written through a file record and committed",
     [](const QVFileSpec& work, const QVFileSpec& target) {
       if (const int32_t err = QVCreateFile(&work, 0)) return err;
       QVFileRec* file = nullptr;
       if (const int32_t err = QVFileRecFromFileSpec(&work, nullptr, 0, &file)) return err;
       void* stream = nullptr;
       int32_t err = QVStreamOpenFile(file, &stream, kQVStreamModeWrite);
       int32_t length = 13;
       if (err == 0) err = QVStreamWrite(stream, "the new list\n", &length);
       QVMemoryPtrRelease(stream);
       QVMemoryPtrRelease(file);
       return err != 0 ? err : QVFileSpecCommitReplacement(&work, &target);
     }},
    {"marked and committed",
     [](const QVFileSpec& work, const QVFileSpec& target) {
       if (const int32_t err = QVFileSpecSetTypeCreator(&work, QVFourCharCode("TEXT"), 0)) {
         return err;
       }
       return QVFileSpecCommitReplacement(&work, &target);
     }},
    {"committed",
     [](const QVFileSpec& work, const QVFileSpec& target) {
       return QVFileSpecCommitReplacement(&work, &target);
     }},
};

// Another account exchanges a replacement handed out by name for a link to a file of ours as
// soon as it is made. No step taken by its name goes through the link: the linked file keeps
// its bytes, the target stays as it was, and the save fails instead of saying it was done.
// Without the exchange, the same steps replace the target.
TEST_F(FileReplacementTest, AReplacementHandedOutByNameIsNeverWrittenThroughALinkAtItsName) {
  const std::string elsewhere = root_ + "/private";
  std::filesystem::create_directories(elsewhere);
  const std::string victim = elsewhere + "/secret.txt";
  for (const NamedReplacementSteps& steps : kNamedSteps) {
    SCOPED_TRACE(steps.what);
    kvtest::WriteFile(victim, "nobody else may read this\n");
    QVFileSpec work{};
    ASSERT_EQ(QVFileSpecCreateReplacement(&spec_, &work), 0);
    const std::string temporary = PathOf(work);
    ::unlink(temporary.c_str());
    ASSERT_EQ(::symlink(victim.c_str(), temporary.c_str()), 0);
    EXPECT_NE(steps.run(work, spec_), 0);
    QVDeleteFile(&work, 1);
    EXPECT_EQ(kvtest::ReadFile(victim), "nobody else may read this\n");
    uint32_t type = 0;
    EXPECT_FALSE(kv::files::GetTypeCreator(victim, &type, nullptr)) << kv::files::CodeText(type);
    struct stat st {};
    EXPECT_EQ(::lstat(temporary.c_str(), &st), 0) << "the other account's link is left";
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ::unlink(temporary.c_str());
    ExpectUnchanged(steps.what);

    ASSERT_EQ(QVFileSpecCreateReplacement(&spec_, &work), 0);
    kvtest::WriteFile(PathOf(work), "the new list\n");
    EXPECT_EQ(steps.run(work, spec_), 0);
    EXPECT_EQ(kvtest::ReadFile(target_), "the new list\n");
    kvtest::WriteFile(target_, kOld);
    ASSERT_EQ(kv::files::SetTypeCreator(target_, QVFourCharCode("OLD "), kQVHostCreator), 0);
    ExpectUnchanged(steps.what);
  }
}

// The host's own project files go the same way.
TEST_F(FileReplacementTest, AProjectSavedOntoAFullDiskKeepsTheSavedOne) {
  QVDictInt* project = QVDictCreate(0);
  ASSERT_NE(project, nullptr);
  const std::string path = folder_ + "/saved.kvproj";
  ASSERT_EQ(kv::host::SaveProject(project, path), 0);
  const std::string saved = kvtest::ReadFile(path);
  const std::string name(3000, 'p');
  const char* text = name.c_str();
  ASSERT_EQ(QVDictSetValue(project, &text, kQVTypeString, "name"), 0);
  int32_t answer = 0;
  kv_test::FaultSweep sweep;
  sweep.body = [&] {
    answer = kv::host::SaveProject(project, path);
    return answer == 0;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (!run.Faulted()) return;
    EXPECT_EQ(answer, kQVErrDiskFull);
    EXPECT_EQ(kvtest::ReadFile(path), saved);
  };
  sweep.no_new_files = {folder_};
  kv_test::RunFaultSweep(kv_test::DiskFullAfter(1024), sweep);
  QVMemoryPtrRelease(project);
  EXPECT_NE(kvtest::ReadFile(path), saved);
}

}  // namespace
