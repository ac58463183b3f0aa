// Fuzz target of the host's user script reader: any bytes, as the scripted user's script, are
// refused with a message or loaded, and then every kind of answer in it is taken as the host
// takes it: alerts of each style, progress windows, save and open dialogs, and both dialogs of
// the Probe bundle run action by action. A script the reader accepted must never make a host
// call fail on an answer it cannot use.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/QVHost.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/kvhost.h"
#include "tests/support/fuzz_host.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

// Answers of each kind taken per input: more than a script for one command holds.
constexpr int kRounds = 6;
constexpr int32_t kAlertStyles[] = {kQVAlertNote, kQVAlertThreeButton, kQVAlertError,
                                    kQVAlertInfo, kQVAlertWarning,     kQVAlertQuestion};
constexpr int32_t kProbeDialogs[] = {8100, 8101};

// The host, started once with the Probe bundle loaded; its file object, none when it could not
// be started.
void* StartHost() {
  if (!fuzz_support::StartFuzzHost()) return nullptr;
  if (!kv::host::LoadBundle(KV_PROBE_BUNDLE).failed_stage.empty()) return nullptr;
  return kv::host::PluginFileOf("org.kavanta.probe");
}

void TakeEveryAnswer(void* probe) {
  for (int i = 0; i < kRounds; ++i) {
    for (int32_t style : kAlertStyles) QVAlertShow(0, style, "Fuzz", "An alert");
  }
  for (int i = 0; i < kRounds; ++i) {
    const int32_t progress = QVProgressOpen("Fuzz", 4, 0, 0, 0, 0);
    for (int32_t step = 1; step <= 4; ++step) QVProgressUpdate(progress, step, nullptr);
    QVProgressClose(progress);
  }
  for (int i = 0; i < kRounds; ++i) {
    QVFileSpec spec{};
    int32_t options = 1;
    QVFileDialogSave(&spec, 0, "Fuzz", "Save", nullptr, &options, 0, 0);
    QVFileDialogOpen(&spec, nullptr, 0, 0, 0);
  }
  for (int i = 0; i < kRounds; ++i) {
    for (int32_t dialog : kProbeDialogs) {
      QVDictInt* values = QVDictCreate(0);
      QVDialogRunResource(probe, dialog, nullptr, 0, 0, values);
      QVMemoryPtrRelease(values);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static void* const probe = StartHost();
  if (probe == nullptr) {
    std::fprintf(stderr, "user_script_fuzz: the host with the Probe bundle did not start\n");
    __builtin_trap();
  }
  std::string error;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (kv::host::LoadUserScript(text, &error) == 0) TakeEveryAnswer(probe);
  kv::host::ClearUserScript();
  kv::host::ClearUiLog();
  // A host call that met an answer it could not use has turned the exception into a debug
  // line: the reader let a script through that it should have refused.
  for (const std::string& line : kv::core::DebugLog()) {
    if (line.find("exception") != std::string::npos || line.find("[json.") != std::string::npos) {
      std::fprintf(stderr, "user_script_fuzz: %s\n", line.c_str());
      __builtin_trap();
    }
  }
  kv::core::ClearDebugLog();
  return 0;
}
