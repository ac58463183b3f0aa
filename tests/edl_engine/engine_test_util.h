// Shared fixture and helpers of the engine tests: every test starts and ends
// with the engine in its load-time state and nothing held.
#ifndef KAVANTA_TESTS_EDL_ENGINE_ENGINE_TEST_UTIL_H
#define KAVANTA_TESTS_EDL_ENGINE_ENGINE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "edl/engine/engine_private.h"
#include "tests/support/edl_list_builder.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"
#include "platform/kavanta/kvcore.h"

using edl_test::SetStandard;
using edl_test::AddEvent;
using edl_test::SideB;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { QUIL_ResetState(); }
  void TearDown() override {
    kv::core::FailAllocationAt(0);
    QUIL_ResetState();
  }

  // A new current list with its title record.
  static Edl* NewList(const char* title, int32_t record_fcm = FCM_NONDROP,
                      int_Edltype read_as = EDL_CMX3600) {
    Edl* t = Add_event();
    t->trans_rate = read_as;
    t->record_fcm = record_fcm;
    if (title != nullptr) UTIL_CopyNoteToEdit(t, title);
    return t;
  }

  // The bytes one record becomes in a list file of the target format.
  static std::string Bytes(Edl* rec) {
    cur_rec = rec;
    char* text = CVT_Convert_edl(rec);
    if (text == nullptr) return std::string();
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    IO_Put_text(f, text, charctr, outedltype);
    std::fclose(f);
    std::string out(buf, size);
    std::free(buf);
    return out;
  }

  // Every record of the list from its title record, skipping deleted ones.
  static std::string ListBytes(Edl* title, int_Edltype target) {
    outedltype = target;
    notes_follow_edits = EDL_IsSony(target) ? 0 : 1;
    std::string out;
    for (Edl* r = title; r != nullptr; r = r->next) {
      if ((r->flags & EDL_DELETED) != 0) continue;
      out += Bytes(r);
    }
    return out;
  }

  // Splits text into lines that keep their CR LF.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size() - 1;
      lines.push_back(text.substr(start, end - start + 1));
      start = end + 1;
    }
    return lines;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Compares with a golden file; KV_UPDATE_GOLDEN=1 rewrites it instead.
  static void ExpectGolden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(KV_TEST_DATA) + "/edl_engine/" + name;
    if (std::getenv("KV_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(path, std::ios::binary) << actual;
    }
    const std::string expected = ReadFile(path);
    ASSERT_FALSE(expected.empty()) << "missing golden file " << path;
    EXPECT_EQ(expected, actual) << "differs from " << path;
  }
};

#endif  // KAVANTA_TESTS_EDL_ENGINE_ENGINE_TEST_UTIL_H
