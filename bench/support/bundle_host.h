// The simulated host as a bundle's benchmark needs it: started in a scratch folder under the
// temporary folder, the plug-in side's suites fetched and one bundle loaded. The destructor
// quits the host and removes the folder, so whatever the benchmark holds of the host is let go
// before it runs.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "host/QVPlugin.h"
#include "platform/kavanta/kvhost.h"

namespace kv_bench {

class BundleHost {
 public:
  // `bundle` names a bundle of the build's bundle folder ("Wendle"); `scratch` the start of the
  // scratch folder's name.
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
    ok_ = kv::host::LoadBundle(std::string(KV_BUNDLE_DIR) + "/" + bundle + ".bundle")
              .failed_stage.empty();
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

}  // namespace kv_bench
