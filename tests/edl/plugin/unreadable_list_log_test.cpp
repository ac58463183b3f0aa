// The debug log's account of a list the import refused reads the list file itself: a FIFO, or a
// link named like a list that leads to a device that never ends, is not waited on or read into
// memory without end; the log says the list cannot be opened. Each call runs in a child process
// that an alarm ends should it hang.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/hostile_plists.h"

namespace {

class UnreadableListLog : public merrowby_test::HostTest {};

TEST_F(UnreadableListLog, NeverWaitsOnAFifoNorReadsAnEndlessDevice) {
  const std::string fifo = root_ + "/fifo.edl";
  ASSERT_TRUE(kv_test::MakeFifo(fifo));
  const std::string zero = root_ + "/zero.edl";
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  for (const std::string& path : {fifo, zero}) {
    for (const bool engine_refused : {false, true}) {
      EXPECT_TRUE(kv_test::ReturnsTrueWithin(
          5,
          [&] {
            QVFileSpec spec{};
            if (kv::files::SpecFromPath(path, &spec) != 0) return false;
            kv::core::ClearDebugLog();
            LogUnreadableList(&spec, path.c_str(), engine_refused);
            const std::vector<std::string>& log = kv::core::DebugLog();
            return log.size() == 1 &&
                   log[0] == "E ImportEDLFile: the list " + path + " cannot be opened";
          }))
          << path << (engine_refused ? " refused by the engine" : " read as nothing");
    }
  }
}

}  // namespace
