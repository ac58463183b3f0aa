// Fuzz target of recorder descriptions: any bytes, as the one description file of a watched
// folder, are loaded when the folder changes and matched against a recorder volume; a
// matched recorder is locked, its in/out file read by the description's syntax and unlocked.
// A second change never adds a description, and every call leaves no host block behind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/kvcore.h"
#include "tests/recorders/fuzz/recorder_fuzz.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

constexpr const char* kTarget = "recorder_description_fuzz";

bool Start() {
  if (!recorder_fuzz::StartRecorderHost()) return false;
  gMonitoredDirectories =
      QVListCreate(sizeof(MonitoredDirectory), 0, nullptr, 0, nullptr, nullptr, 0);
  // Made here as the first scan would make it, so that every input starts from the same blocks.
  gSupportedVDUs = QVListCreate(sizeof(VDURecord), 0, nullptr, 0, nullptr, nullptr, 0);
  MonitoredDirectory folder{};
  if (gMonitoredDirectories == nullptr || gSupportedVDUs == nullptr ||
      kv::devices::RefFromPath(recorder_fuzz::RootPath("Recorders"), &folder.folder) != 0 ||
      kv::devices::SubscribeToChanges(folder.folder, ScanForSupportedVDUs, nullptr,
                                      &folder.subscription) != 0) {
    return false;
  }
  return QVListAppend(gMonitoredDirectories, &folder) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = Start();
  if (!started) recorder_fuzz::Fail(kTarget, "the host did not start");
  const std::size_t blocks = kv::core::LiveBlocks();
  recorder_fuzz::Write(recorder_fuzz::RootPath("Recorders/device.xml"),
                       std::string(reinterpret_cast<const char*>(data), size));
  kv::devices::PostChange(recorder_fuzz::RootPath("Recorders"));
  kv::devices::PostChange(recorder_fuzz::RootPath("Recorders"));
  const int32_t count = gSupportedVDUs != nullptr ? QVListGetCount(gSupportedVDUs) : 0;
  if (count > 1) recorder_fuzz::Fail(kTarget, "a description read twice was added twice");
  for (int32_t i = 1; i <= count; ++i) {
    VDURecord record;
    if (QVListGetElement(gSupportedVDUs, i, &record) != 0) continue;
    LockVolume(&record);
    kv::devices::FileRef in_out{};
    QVDictInt* node = recorder_fuzz::ClipNode();
    if (kv::devices::RefFromPlatformSpec(record.inOutFile, &in_out) == 0) {
      Import_In_Out_Data(&in_out, &record, &node);
    }
    if (!recorder_fuzz::MarksAreSound(node)) recorder_fuzz::Fail(kTarget, "marks out before in");
    QVMemoryPtrRelease(node);
    if (UnLockVolume(&record) != 0) recorder_fuzz::Fail(kTarget, "the lock did not close");
  }
  if (kv::core::LiveBlocks() != blocks) {
    recorder_fuzz::Fail(kTarget, "a host block was left behind");
  }
  kv::core::ClearDebugLog();
  // A description that cannot be used is told of in a caution each time it is read.
  kv::host::ClearUiLog();
  return 0;
}
