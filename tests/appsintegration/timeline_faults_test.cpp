// Command 11601 on linked timeline items (the "Apart" sequence: two projects to one folder)
// under a failing host call, swept over every call of the call on the way. Wherever one strikes
// the command answers a clear code, no undo group stays open, no host block stays live, and the
// host's data agrees with itself: an audio item plays a render only when its project went, and
// then carries that project's name, has its new clip beside the sequence, and the command's one
// undo step keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "appsintegration/quenlow_private.h"
#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "platform/peers/kvsonavel.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/fault_harness.h"
#include "tests/support/host_faults.h"

namespace {

namespace fs = std::filesystem;

// A code no host call of the path answers by itself.
constexpr int32_t kInjected = kQVErrDiskFull;
// A timeline whose selected items cannot be read answers as one without any.
constexpr int32_t kNothingSelected = 50;

class TimelineFaults : public kvtest::HostTest {
 protected:
  void SetUp() override {
    kvtest::HostTest::SetUp();
    if (HasFatalFailure()) return;
    folder_ = root_ + "/project";
    fs::copy(std::string(KV_TEST_DATA) + "/appsintegration", folder_, fs::copy_options::recursive);
    kv::peers::InstallSonavel(root_, {true, kv::peers::SonavelIntegration::kWhole, false});
    // Each run starts a host of its own.
    kv::host::Quit();
  }
  void TearDown() override {
    Finish();
    kvtest::HostTest::TearDown();
  }

  // A fresh host with the project as it was made, the sequence in front with its items
  // selected, and a folder for the folder panel.
  void Prepare() {
    StartHost();
    const std::string projects = kv::host::OutputFolder() + "/projects";
    std::error_code ec;
    fs::remove_all(projects, ec);
    fs::create_directories(projects);
    fs::copy_file(std::string(KV_TEST_DATA) + "/appsintegration/handoff.kvproj",
                  folder_ + "/handoff.kvproj", fs::copy_options::overwrite_existing);
    ASSERT_EQ(kv::host::OpenProject(folder_ + "/handoff.kvproj", &project_), 0);
    InternKeys();
    ASSERT_EQ(QuenlowEntry(kQVMsgStartupClass, kQVMsgStartup, nullptr, nullptr), 0);
    started_ = true;
    sequence_ = kv::host::FindItemByName(project_, "Apart");
    ASSERT_NE(sequence_, nullptr);
    ASSERT_EQ(kv::host::SelectItem(project_, sequence_), 0);
    std::string error;
    ASSERT_EQ(kv::host::LoadUserScript(R"({"files": ["projects"]})", &error), 0) << error;
  }
  void Finish() {
    if (started_) QuenlowEntry(kQVMsgStartupClass, kQVMsgShutdown, nullptr, nullptr);
    started_ = false;
    QVMemoryPtrRelease(sequence_);
    sequence_ = nullptr;
    QVMemoryPtrRelease(project_);
    project_ = nullptr;
    if (kv::host::Running()) kv::host::Quit();
    kv::host::ClearUserScript();
  }

  // The path of the file the sequence's item at spec plays, and its name.
  void ItemAt(const QVItemSpec& spec, std::string* path, std::string* name) {
    QVRef<QVDictInt> item(QVClipGetItemAtSpec(sequence_, &spec));
    ASSERT_TRUE(item);
    QVRef<QVFileRec> file;
    ASSERT_EQ(QVDictGetValueAtPath(item.get(), reinterpret_cast<void**>(file.out()), kQVTypeFileRec,
                                   "file", 0),
              0);
    QVFileSpec fileSpec{};
    ASSERT_EQ(QVFileRecGetFileSpec(file.get(), &fileSpec), 0);
    ASSERT_EQ(kv::files::PathFromSpec(fileSpec, path), 0);
    char* text = nullptr;
    ASSERT_EQ(QVDictGetValueAtPath(item.get(), &text, kQVTypeString, "name", 0), 0);
    *name = text;
    QVMemoryPtrRelease(text);
  }

  // The names of the items that follow the sequence in its project, up to the next sequence.
  std::vector<std::string> ClipsBeside() {
    std::vector<std::string> names;
    QVRef<QVDictInt> children;
    if (QVDictGetValueAtPath(project_, children.out(), kQVTypeDict, "children", 0) != 0) {
      return names;
    }
    int32_t count = 0;
    QVDictCountAtPath(children.get(), 0, &count, 0);
    bool after = false;
    for (int32_t i = 1; i <= count; ++i) {
      QVRef<QVDictInt> child;
      QVDictGetValueAtPath(children.get(), child.out(), kQVTypeDict, i, 0);
      if (child.get() == sequence_) {
        after = true;
        continue;
      }
      int32_t subtype = 0;
      QVDictGetValueAtPath(child.get(), &subtype, kQVTypeInt32, "subtype", 0);
      if (!after) continue;
      if (subtype == 20) break;
      char* name = nullptr;
      QVDictGetValueAtPath(child.get(), &name, kQVTypeString, "name", 0);
      names.emplace_back(name != nullptr ? name : "");
      QVMemoryPtrRelease(name);
    }
    return names;
  }

  // What every run must leave behind, faulted or not.
  void CheckConsistent(const kv_test::FaultRun& run) {
    EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
    static const int32_t kClear[] = {kQVNoErr,         kInjected,       kQVErrGeneral,
                                     kQVErrMemory,     kQVErrNoItem,    kQVErrFileNotFound,
                                     kQVErrFileAccess, kQVErrAbsent,    kQVErrBadArgument,
                                     kQVErrCancelled,  kNothingSelected};
    EXPECT_NE(std::find(std::begin(kClear), std::end(kClear), answer_), std::end(kClear))
        << "answer " << answer_;
    std::string path;
    std::string name;
    ItemAt({kQVTrackVideo, 1, 1}, &path, &name);
    EXPECT_EQ(path, folder_ + "/media/Interview.mov");
    std::vector<std::string> sent;
    for (const QVItemSpec& spec :
         {QVItemSpec{kQVTrackAudio, 1, 1}, QVItemSpec{kQVTrackAudio, 2, 1}}) {
      ItemAt(spec, &path, &name);
      const fs::path p(path);
      if (p.filename() != "render.mov") continue;
      EXPECT_TRUE(fs::exists(p)) << path;
      EXPECT_EQ(p.parent_path().stem().string(), name);
      sent.push_back(name);
    }
    std::vector<std::string> beside = ClipsBeside();
    std::sort(sent.begin(), sent.end());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, sent);
    EXPECT_EQ(kv::host::UndoStepCount(), sent.empty() ? 0u : 1u);
    if (!run.Faulted()) {
      EXPECT_EQ(sent.size(), 2u);
    }
    // The answer is the last project's: when it went, something went.
    if (answer_ == kQVNoErr) {
      EXPECT_FALSE(sent.empty());
    }
  }

  std::uint64_t Sweep(const kv_test::Fault& fault, std::uint64_t step = 1) {
    kv_test::FaultSweep sweep;
    sweep.step = step;
    sweep.prep = [&] { Prepare(); };
    sweep.body = [&] {
      answer_ = QuenlowEntry(kQVMsgRunClass, kQVMsgRun, nullptr,
                             reinterpret_cast<void*>(static_cast<intptr_t>(11601)));
      return answer_ == kQVNoErr;
    };
    sweep.check = [&](const kv_test::FaultRun& run) { CheckConsistent(run); };
    sweep.cleanup = [&] { Finish(); };
    sweep.untouched = {folder_ + "/media/Harbour.mov", folder_ + "/media/Pier.mov",
                       folder_ + "/media/Interview.mov"};
    return kv_test::RunFaultSweep(fault, sweep);
  }

  std::string folder_;
  QVDictInt* project_ = nullptr;
  QVDictInt* sequence_ = nullptr;
  bool started_ = false;
  int32_t answer_ = kQVNoErr;
};

class TimelineCallFaults : public TimelineFaults,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(TimelineCallFaults, LeaveTheHostConsistent) {
  // At least one run struck: the call lies on the path.
  EXPECT_GE(Sweep(kv_test::HostCallFails(GetParam(), kInjected)), 2u);
}

// The host calls the timeline path makes, in the order it first makes them.
const char* const kCalls[] = {
    "QVUndoBegin",           "QVClipGetSelectedItems",  "QVListCreate",
    "QVClipGetLinkedItems",  "QVReaderGetFileRec",      "QVClipItemHistoryRecord",
    "QVClipCreateFromItem",  "QVClipGetItemAtSpec",     "QVClipItemGetSourceName",
    "QVFileRecGetDict",      "QVClipItemGetMediaInOut", "QVTimecodeGetFormatForClipItem",
    "QVDictSendMessage",     "QVXMLExportItem",         "QVFileSpecFromCatalogInfo",
    "QVFileRecFromFileSpec", "QVClipCreateFromMedia",   "QVDictCreate",
    "QVClipItemGetName",     "QVMasterClipUnlinkItem",  "QVMasterClipRelinkItem",
    "QVClipSetInOut",        "QVClipAdjustBegin",       "QVClipItemReplaceSource",
    "QVClipAdjustEnd",       "QVFileRecMakeReady",
};

INSTANTIATE_TEST_SUITE_P(HostCalls, TimelineCallFaults, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param); });

// Memory that runs short at any of the command's allocations.
TEST_F(TimelineFaults, AllocationFailureLeavesTheHostConsistent) {
  EXPECT_GE(Sweep(kv_test::AllocationFailsOnce()), 2u);
}

}  // namespace
