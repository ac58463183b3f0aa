// Shared fixture and helpers of the engine tests: every test works on a fresh
// engine state of its own, freed with what it holds.
#ifndef KAVANTA_TESTS_EDL_ENGINE_ENGINE_TEST_UTIL_H
#define KAVANTA_TESTS_EDL_ENGINE_ENGINE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/cmx.h"
#include "edl/engine/formats/options.h"
#include "edl/engine/formats/xlat.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"
#include "tests/support/edl_engine_fixture.h"
#include "tests/support/edl_list_builder.h"
#include "tests/support/edl_test_files.h"
#include "tests/support/edl_test_text.h"

using edl_test::AddEvent;
using edl_test::Bytes;
using edl_test::Lines;
using edl_test::ListBytes;
using edl_test::NewList;
using edl_test::SetStandard;
using edl_test::SideB;
using edl_test::Split;
using edl_test::SplitRate;

class EngineTest : public edl_test::EngineFixture<> {
 protected:
  // Compares with a golden file; KV_UPDATE_GOLDEN=1 rewrites it instead.
  static void ExpectGolden(const std::string& name, const std::string& actual) {
    edl_test::ExpectGoldenFile(edl_test::TestDataPath("edl_engine", name), actual);
  }
};

#endif  // KAVANTA_TESTS_EDL_ENGINE_ENGINE_TEST_UTIL_H
