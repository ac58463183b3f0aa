// No lock makes the host wait without end: runs of one user take turns at saving a project and at
// writing a root's preferences, waiting a bounded time for a turn another run keeps (one stopped
// while it writes) and then failing with the project or the root named as busy, nothing written;
// and the host takes no lock that another user can hold (on the project file, on the root folder).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/kavanta/items/list_import_runs.h"
#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;

class BusyProjectSaves : public kvtest::ListImportRuns {
 protected:
  void SetUp() override {
    ListImportRuns::SetUp();
    fs::copy_file(KV_EXAMPLES_DIR "/edl-demo.kvproj", project_);
  }
  // The list imported into the project and saved over it, the turns' wait given in seconds.
  kv_test::Outcome ImportAndSave(const std::string& wait) {
    return Import("A", project_, project_, "KV_TURN_WAIT=" + wait);
  }

  const std::string project_ = scratch_ + "/p.kvproj";
};

// Another run of this user keeps its turns (here the test holds them, as a run stopped inside
// its save would): the run fails once the wait is over, naming the project and the root as busy,
// and writes nothing; with the turns free again it saves.
TEST_F(BusyProjectSaves, FailNamingTheProjectAndTheRootOnceTheWaitIsOver) {
  // A first run makes the turns' files.
  ASSERT_EQ(ImportAndSave("10").status, 0);
  const std::string before = kvtest::ReadFile(project_);
  std::vector<int> held;
  for (const auto& e : fs::directory_iterator(root_ + "/turns/" + std::to_string(::geteuid()))) {
    const int fd = ::open(e.path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << e.path();
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << e.path();
    held.push_back(fd);
  }
  ASSERT_EQ(held.size(), 2u);

  const auto start = std::chrono::steady_clock::now();
  const kv_test::Outcome o = ImportAndSave("0.2");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(o.status, 1) << o.output;
  const std::string kept =
      "another run of the host kept its turn for 0.2 s (it was writing, or was stopped while it "
      "wrote)";
  EXPECT_NE(o.output.find("kavanta: " + project_ +
                          ": cannot save the project: the project is busy: " + kept +
                          "; nothing was written over it\n"),
            std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find(root_ +
                          "/prefs: cannot write the preferences: error 22 (The file could "
                          "not be written. The disk or its folder may be locked.): the "
                          "root " +
                          root_ + " is busy: " + kept + "; the preferences were not written\n"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(kvtest::ReadFile(project_), before);

  for (const int fd : held) ::close(fd);
  const kv_test::Outcome free = ImportAndSave("0.2");
  EXPECT_EQ(free.status, 0) << free.output;
}

// A process of the user nobody that holds a lock on `locked` until it is ended, a child of the
// test's own so that the test reaps it; -1 when it could not be started.
pid_t HoldAsNobody(const std::string& locked) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/usr/bin/setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
            "/bin/sh", "-c", "exec 9<\"$0\" && flock -x 9 && exec sleep 30", locked.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Another user who may only read the project holds a lock on its file and on the root folder for
// longer than any wait: the run does not wait on them, and saves. Root only (the other user is
// "nobody"); skipped otherwise.
TEST_F(BusyProjectSaves, TakeNoLockAnotherUserHolds) {
  if (::geteuid() != 0 || kv_test::RunShell("id nobody >/dev/null 2>&1 && test -x /usr/bin/setpriv "
                                            "&& command -v flock >/dev/null")
                                  .status != 0) {
    GTEST_SKIP() << "needs root, the user nobody, setpriv and flock";
  }
  fs::permissions(scratch_, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
  fs::permissions(project_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
  ASSERT_EQ(ImportAndSave("30").status, 0);  // the root and its folders made
  std::vector<pid_t> holders;
  for (const std::string& locked : {project_, root_}) {
    const pid_t holder = HoldAsNobody(locked);
    ASSERT_GT(holder, 0);
    holders.push_back(holder);
    // Held once a lock of our own is refused.
    const kv_test::Outcome held =
        kv_test::RunShell("for i in $(seq 200); do flock -n " + Quoted(locked) +
                          " true || exit 0; sleep 0.05; done; exit 1");
    EXPECT_EQ(held.status, 0) << "the lock on " << locked << " was never taken";
  }
  const auto start = std::chrono::steady_clock::now();
  const kv_test::Outcome o = ImportAndSave("30");
  const auto took = std::chrono::steady_clock::now() - start;
  for (const pid_t holder : holders) {
    ::kill(holder, SIGTERM);
    ::waitpid(holder, nullptr, 0);
  }
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_NE(o.output.find("wrote " + project_), std::string::npos) << o.output;
}

}  // namespace
