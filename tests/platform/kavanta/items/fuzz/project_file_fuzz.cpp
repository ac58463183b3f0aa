// Fuzz target of the host's project file reader: any bytes, as a project file the host opens,
// are refused with a host code or opened, listed, written back as JSON and saved; the same bytes
// as the root's preferences file are read at the start. A host started for each input must quit
// with no host block left alive, whatever the file held.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/QVCore.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/kvhost.h"
#include "tests/support/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string root = fuzz_support::ScratchPath("root");
  static const std::string project_path = fuzz_support::ScratchPath("in.kvproj");
  static const std::string saved_path = fuzz_support::ScratchPath("saved.kvproj");
  static const std::string prefs_path = root + "/prefs";
  if (!fuzz_support::WriteBytes(project_path, data, size)) return 0;
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (!fuzz_support::WriteBytes(prefs_path, data, size)) return 0;

  kv::host::Settings settings;
  settings.root = root;
  settings.fixed_time = 1000.0;
  if (kv::host::Start(settings) != 0) return 0;
  QVDictInt* project = nullptr;
  if (kv::host::OpenProject(project_path, &project) == 0) {
    kv::host::DescribeItems(project);
    kv::host::DescribeItems(nullptr);
    std::string json;
    kv::host::WriteTreeJson(project, &json);
    kv::host::SaveProject(project, saved_path);
    QVMemoryPtrRelease(project);
  }
  kv::host::Quit();
  kv::host::ClearUiLog();
  kv::core::ClearDebugLog();
  std::remove(saved_path.c_str());
  std::remove(prefs_path.c_str());
  if (kv::core::LiveBlocks() != 0) __builtin_trap();
  return 0;
}
