// Media named by a path where a FIFO stands: the host never opens it as media (nothing may ever
// write to it), so a project naming it opens at once with the media offline and says so, and
// the host's calls on such a path answer without waiting. Every run and call that could wait
// has a watchdog (`timeout` around the program, a child process with an alarm around a call),
// so a fault fails the test instead of holding it.
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/files/kvfiles.h"
#include "platform/kavanta/items/kvitems.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace special_file_media_test {
namespace {

namespace fs = std::filesystem;

bool IsFifo(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Whether the listing shows the clip playing the file as offline media.
bool ListsOffline(const std::string& listing, const std::string& clip, const std::string& file) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("item ", 0) == 0 && line.find(" clip \"" + clip + "\" ") != std::string::npos &&
        line.find(" media \"" + file + "\" offline ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A demo project whose media file `file` (in its media folder) is a FIFO, and the clip that
// plays it.
struct FifoCase {
  const char* name;
  const char* project;  // in the examples folder
  const char* file;     // in the media folder
  const char* clip;
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

const FifoCase kFifoCases[] = {
    {"AiffOfTheOmfDemo", "omf-demo.kvproj", "waves.aiff", "Waves"},
    {"WavOfTheOmfDemo", "omf-demo.kvproj", "seabirds.wav", "Seabirds"},
    {"MovieOfTheEdlDemo", "edl-demo.kvproj", "Gulls.mov", "Gulls"},
};

class SpecialFileMediaRun : public kv_test::ProgramScratchTest,
                            public ::testing::WithParamInterface<FifoCase> {};

// The run lists the project and saves it again: it ends by itself, the clip's media is offline,
// the log names the path and why, the FIFO is left in place, and the saved project still names
// the media where the user keeps it.
TEST_P(SpecialFileMediaRun, OpensTheProjectWithTheMediaOfflineAndSaysSo) {
  const FifoCase& c = GetParam();
  const std::string project = scratch_ + "/project";
  fs::create_directories(project);
  fs::copy(std::string(KV_EXAMPLES_DIR) + "/media", project + "/media");
  fs::copy(std::string(KV_EXAMPLES_DIR) + "/" + c.project, project);
  const std::string fifo = project + "/media/" + c.file;
  ASSERT_TRUE(fs::remove(fifo));
  ASSERT_TRUE(kv_test::MakeFifo(fifo));
  fs::create_directories(scratch_ + "/bundles");
  // The watchdog only keeps a faulty run from holding the test: its status 124 is a failure.
  const kv_test::Outcome o = kv_test::RunShell(
      "timeout 120 " + std::string(KV_KAVANTA_PROGRAM) + " --root " + scratch_ +
      "/root --bundles " + scratch_ + "/bundles --project " + project + "/" + c.project +
      " --list --fixed-time 0 --save " + scratch_ + "/saved.kvproj 2>&1");
  ASSERT_NE(o.status, 124) << "the run waited on the FIFO\n" << o.output;
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(
      o.output.find("E media file " + fifo + " is not a regular file; it is offline media now\n"),
      std::string::npos)
      << o.output;
  EXPECT_TRUE(ListsOffline(o.output, c.clip, c.file)) << o.output;
  EXPECT_TRUE(IsFifo(fifo));
  EXPECT_NE(kvtest::ReadFile(scratch_ + "/saved.kvproj")
                .find("\"path\": \"project/media/" + std::string(c.file) + "\""),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Demos, SpecialFileMediaRun, ::testing::ValuesIn(kFifoCases),
                         [](const auto& info) { return std::string(info.param.name); });

class SpecialFileMediaCalls : public kvtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    fs::copy(std::string(KV_EXAMPLES_DIR) + "/media/seabirds.wav", root_ + "/seabirds.wav");
    for (const char* name : {"fifo.wav", "fifo.aiff", "fifo.mov"}) {
      ASSERT_TRUE(kv_test::MakeFifo(root_ + "/" + name));
    }
  }
};

// The record of a FIFO's path is refused as no file (12), whatever kind its name gives; a
// record is not moved onto a FIFO; a flush of one answers that it cannot be synced.
TEST_F(SpecialFileMediaCalls, AnswerAtOnceWithoutOpeningIt) {
  for (const char* name : {"fifo.wav", "fifo.aiff", "fifo.mov"}) {
    const std::string fifo = root_ + "/" + name;
    EXPECT_TRUE(kv_test::ReturnsTrueWithin(30, [&] {
      QVFileSpec spec{};
      QVFileRec* file = nullptr;
      return kv::files::SpecFromPath(fifo, &spec) == 0 &&
             QVFileRecFromFileSpec(&spec, nullptr, 0, &file) == kQVErrFileNotFound &&
             file == nullptr && QVFileSpecFlush(&spec) == kQVErrGeneral;
    })) << name;
    EXPECT_TRUE(kv_test::ReturnsTrueWithin(30, [&] {
      QVFileSpec spec{};
      QVFileRec* file = nullptr;
      const bool opened = kv::files::SpecFromPath(root_ + "/seabirds.wav", &spec) == 0 &&
                          QVFileRecFromFileSpec(&spec, nullptr, 0, &file) == 0;
      return opened && kvh::RelinkFileRecord(root_ + "/seabirds.wav", fifo) == kQVErrFileNotFound;
    })) << name;
    EXPECT_TRUE(IsFifo(fifo));
  }
}

}  // namespace
}  // namespace special_file_media_test
