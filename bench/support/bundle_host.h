// The simulated host as a bundle's benchmark needs it: started in a scratch folder under the
// temporary folder, the plug-in side's suites fetched and one bundle loaded. The destructor
// quits the host and removes the folder, so whatever the benchmark holds of the host is let go
// before it runs.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "bench/support/bench_main.h"
#include "host/QVPlugin.h"
#include "platform/kavanta/kvhost.h"

namespace kv_bench {

class BundleHost {
 public:
  // `bundle` names a bundle of the build's bundle folder ("Wendle") or is the path of one;
  // `scratch` the start of the scratch folder's name.
  BundleHost(const std::string& bundle, const std::string& scratch) {
    std::string pattern = "/tmp/" + scratch + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    kv::host::Settings s;
    s.root = root_;
    s.fixed_time = 0.0;
    if (kv::host::Start(s) != 0) return;
    gDictionaryLib = static_cast<const QVDictionarySuite*>(kv::host::DictionarySuite());
#define KV_BENCH_FETCH(global, type, ...) \
  if (QVFetchSuite(&global, &k##type##ID) != 0) return;
    QV_SUITE_LIST(KV_BENCH_FETCH)
#undef KV_BENCH_FETCH
    const std::string path = bundle.find('/') == std::string::npos
                                 ? std::string(KV_BUNDLE_DIR) + "/" + bundle + ".bundle"
                                 : bundle;
    ok_ = kv::host::LoadBundle(path).failed_stage.empty();
  }
  ~BundleHost() {
    kv::host::Quit();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  BundleHost(const BundleHost&) = delete;
  BundleHost& operator=(const BundleHost&) = delete;

  bool ok() const { return ok_; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  bool ok_ = false;
};

// Takes a project the host opened out of the root's open projects again and lets it go, so that
// every run opens into the same host and the records of its media go with it.
inline void CloseProject(QVDictInt* project) {
  int32_t count = 0;
  if (QVDictCountAtPath(-1, 0, &count, "media", 0) == 0 && count > 0) {
    QVDictRemoveAtPath(-1, 0, "media", count, 0);
  }
  QVMemoryPtrRelease(project);
}

// The session of type S a program's benchmarks share (its host among them): made by the first
// benchmark that asks for it, ended by RunBenchmarks while the host's own state is still there
// (a static session would quit the host after that state is gone).
template <typename S>
std::unique_ptr<S>& SessionSlot() {
  static std::unique_ptr<S> slot;
  return slot;
}

template <typename S>
S& SharedSession() {
  std::unique_ptr<S>& slot = SessionSlot<S>();
  if (slot == nullptr) slot = std::make_unique<S>();
  return *slot;
}

// The main of a program whose benchmarks share a session of type S: `after_runs` (the lines
// printed after the table) runs while the session is still there.
template <typename S>
int RunBenchmarks(int argc, char** argv, const std::function<void()>& after_runs = {}) {
  MainSteps steps;
  steps.after_runs = [&] {
    if (after_runs) after_runs();
    SessionSlot<S>().reset();
  };
  return RunBenchmarkMain(argc, argv, steps);
}

}  // namespace kv_bench
