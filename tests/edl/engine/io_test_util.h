// Shared fixture and helpers of the list reader and writer tests: every test
// works on a fresh engine state of its own, freed with what it holds, and in
// a scratch folder of its own.
#ifndef KAVANTA_TESTS_EDL_ENGINE_IO_TEST_UTIL_H
#define KAVANTA_TESTS_EDL_ENGINE_IO_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/publiccalls.h"
#include "edl/engine/reader.h"
#include "edl/engine/writer.h"
#include "tests/support/edl_engine_fixture.h"
#include "tests/support/edl_list_builder.h"
#include "tests/support/edl_test_files.h"
#include "tests/support/edl_test_text.h"

namespace edl_io_test {

inline std::string SamplePath(const std::string& name) {
  return edl_test::TestDataPath("edl_samples", name);
}

inline std::string DataPath(const std::string& name) {
  return edl_test::TestDataPath("edl_io", name);
}

using edl_test::CountEvents;
using edl_test::EventAt;
using edl_test::Join;
using edl_test::NewList;
using edl_test::ReadFile;
using edl_test::Tracks;
using edl_test::WriteFile;

// The clean configuration the plug-in hands the engine: rejoin, record order,
// preread reel "PRERD", cut rule 3, renumbering.
inline constexpr uint8_t kPluginClean[22] = {1, 0, 1, 1, 'P', 'R',  'E',  'R', 'D', ' ', 0,
                                             0, 0, 3, 0, 0,   0x5E, 0x20, 1,   1,   1,   1};

// Everything of an event that a round trip must keep: reels, channels,
// transition, times, speed records and notes (event numbers too).
inline std::string Describe(const Edl* e) {
  std::ostringstream s;
  s << edl_test::Describe(e);
  if (e->ext != nullptr) {
    for (const dtdata* d = e->ext->dtdata_head; d != nullptr; d = d->next) {
      s << " M2(" << d->reel << " " << d->speed_fps << "." << static_cast<int>(d->speed_tenths)
        << " @" << d->trigger << ")";
    }
  }
  for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) s << " |" << n->text;
  return s.str();
}

// A note as a CMX writer puts it on a line: letters in capitals, at most 78
// characters before its line end; a blank note is not written at all.
inline std::string WrittenNote(const char* text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
  if (t.size() > 78) t.resize(78);
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (t.find_first_not_of(' ') == std::string::npos) return std::string();
  return t;
}

// Describe() with the notes as a CMX list carries them.
inline std::string DescribeWritten(const Edl* e) {
  std::string s = Describe(e);
  const std::size_t bar = s.find(" |");
  if (bar != std::string::npos) s.resize(bar);
  for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) {
    const std::string t = WrittenNote(n->text);
    if (!t.empty()) s += " |" + t;
  }
  return s;
}

inline std::vector<std::string> DescribeWrittenList(const Edl* title) {
  return edl_test::DescribeList(title, DescribeWritten);
}

inline std::vector<std::string> DescribeList(const Edl* title) {
  return edl_test::DescribeList(title, Describe);
}

class IoTest : public edl_test::EngineFixture<> {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    UseBuildScratch("edl_io_scratch");
  }

  // Compares with a golden file; KV_UPDATE_GOLDEN=1 rewrites it instead.
  static void ExpectGolden(const std::string& name, const std::string& actual) {
    edl_test::ExpectGoldenFile(DataPath(name), actual);
  }
};

}  // namespace edl_io_test

#endif  // KAVANTA_TESTS_EDL_ENGINE_IO_TEST_UTIL_H
