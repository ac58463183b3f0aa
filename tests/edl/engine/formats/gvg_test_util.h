// Shared fixture and helpers of the GVG tests: every test works on a fresh
// engine state of its own, freed with what it holds, and in a scratch folder
// of its own.
#ifndef KAVANTA_TESTS_EDL_ENGINE_FORMATS_GVG_TEST_UTIL_H
#define KAVANTA_TESTS_EDL_ENGINE_FORMATS_GVG_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/cmx.h"
#include "edl/engine/formats/gvg.h"
#include "edl/engine/formats/options.h"
#include "edl/engine/reader.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"
#include "edl/engine/writer.h"
#include "tests/support/edl_engine_fixture.h"
#include "tests/support/edl_list_builder.h"
#include "tests/support/edl_test_files.h"
#include "tests/support/edl_test_text.h"

namespace edl_gvg_test {

inline constexpr int32_t kHour = 108000;  // 01:00:00:00 non-drop frame

inline std::string DataPath(const std::string& name) {
  return edl_test::TestDataPath("edl_gvg", name);
}

// The shared list builders, file helpers and descriptions of the engine
// tests; none of their names is taken here.
using namespace edl_test;

class GvgTest : public edl_test::EngineFixture<> {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    UseBuildScratch("edl_gvg_scratch");
  }

  // Compares with a golden file; KV_UPDATE_GOLDEN=1 rewrites it instead.
  static void ExpectGolden(const std::string& name, const std::string& actual) {
    edl_test::ExpectGoldenFile(DataPath(name), actual);
  }
};

}  // namespace edl_gvg_test

#endif  // KAVANTA_TESTS_EDL_ENGINE_FORMATS_GVG_TEST_UTIL_H
