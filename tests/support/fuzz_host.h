// The simulated host as the fuzz targets that call it start it: once per process, in the
// process's scratch folder, with the clock fixed and this binary's suite globals fetched from
// the root as a bundle fetches them.
#ifndef KAVANTA_TESTS_SUPPORT_FUZZ_HOST_H
#define KAVANTA_TESTS_SUPPORT_FUZZ_HOST_H

#include "host/QVHost.h"
#include "platform/kavanta/kvhost.h"
#include "tests/support/fuzz_scratch.h"

namespace fuzz_support {

// True when the host started and every suite was fetched.
inline bool StartFuzzHost() {
  kv::host::Settings settings;
  settings.root = ScratchPath("root");
  settings.fixed_time = 1000.0;
  if (kv::host::Start(settings) != 0) return false;
  gDictionaryLib = static_cast<const QVDictionarySuite*>(kv::host::DictionarySuite());
#define FUZZ_FETCH(global, type, ...) \
  if (QVFetchSuite(&global, &k##type##ID) != 0) return false;
  QV_SUITE_LIST(FUZZ_FETCH)
#undef FUZZ_FETCH
  return true;
}

}  // namespace fuzz_support

#endif  // KAVANTA_TESTS_SUPPORT_FUZZ_HOST_H
