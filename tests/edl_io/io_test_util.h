// Shared fixture and helpers of the list reader and writer tests: every test
// starts and ends with the engine in its load-time state, works in a scratch
// folder of its own, and leaves nothing held.
#ifndef KAVANTA_TESTS_EDL_IO_IO_TEST_UTIL_H
#define KAVANTA_TESTS_EDL_IO_IO_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "edl/engine/engine_private.h"
#include "edl/engine/publiccalls.h"
#include "edl/engine/reader.h"
#include "edl/engine/writer.h"
#include "platform/kavanta/kvcore.h"

namespace edl_io_test {

inline std::string SamplePath(const std::string& name) {
  return std::string(KV_TEST_DATA) + "/edl_samples/" + name;
}

inline std::string DataPath(const std::string& name) { return std::string(KV_TEST_DATA) + "/edl_io/" + name; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Undeleted events after the title record.
inline int CountEvents(const Edl* title) {
  int n = 0;
  for (const Edl* e = title != nullptr ? title->next : nullptr; e != nullptr; e = e->next) {
    if ((e->flags & EDL_DELETED) == 0) ++n;
  }
  return n;
}

inline const Edl* EventAt(const Edl* title, int index) {
  const Edl* e = title != nullptr ? title->next : nullptr;
  for (int i = 0; e != nullptr && i < index; ++i) e = e->next;
  return e;
}

inline std::string Tracks(uint32_t flags) {
  std::string t;
  if ((flags & EDL_TRACK_V) != 0) t += "V";
  if ((flags & EDL_TRACK_A1) != 0) t += "1";
  if ((flags & EDL_TRACK_A2) != 0) t += "2";
  if ((flags & EDL_TRACK_A3) != 0) t += "3";
  if ((flags & EDL_TRACK_A4) != 0) t += "4";
  return t;
}

// Everything of an event that a round trip must keep: reels, channels,
// transition, times, speed records and notes (event numbers too).
inline std::string Describe(const Edl* e) {
  std::ostringstream s;
  s << e->event_num << " " << e->reel_a << "/" << e->reel_b << " " << Tracks(e->flags) << " t" << e->trans_type
    << " r" << e->trans_rate << " A[" << e->src_in_a << " " << e->rec_in_a << " " << e->dur_a << "] B["
    << e->src_in_b << " " << e->rec_in_b << " " << e->dur_b << "] d" << e->delay << " m" << e->record_fcm << "/"
    << EDL_GetFcmA(e) << ((e->flags & EDL_RECORDED) != 0 ? " REC" : "");
  if (e->ext != nullptr) {
    for (const dtdata* d = e->ext->dtdata_head; d != nullptr; d = d->next) {
      s << " M2(" << d->reel << " " << d->speed_fps << "." << static_cast<int>(d->speed_tenths) << " @"
        << d->trigger << ")";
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
  std::vector<std::string> out;
  for (const Edl* e = title != nullptr ? title->next : nullptr; e != nullptr; e = e->next) {
    if ((e->flags & EDL_DELETED) == 0) out.push_back(DescribeWritten(e));
  }
  return out;
}

inline std::vector<std::string> DescribeList(const Edl* title) {
  std::vector<std::string> out;
  for (const Edl* e = title != nullptr ? title->next : nullptr; e != nullptr; e = e->next) {
    if ((e->flags & EDL_DELETED) == 0) out.push_back(Describe(e));
  }
  return out;
}

class IoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUIL_ResetState();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = std::string(KV_BINARY_DIR) + "/edl_io_scratch/" + name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    kv::core::FailAllocationAt(0);
    QUIL_ResetState();
  }

  std::string Scratch(const std::string& name) const { return dir_ + "/" + name; }

  // Compares with a golden file; KV_UPDATE_GOLDEN=1 rewrites it instead.
  static void ExpectGolden(const std::string& name, const std::string& actual) {
    const std::string path = DataPath(name);
    if (std::getenv("KV_UPDATE_GOLDEN") != nullptr) WriteFile(path, actual);
    const std::string expected = ReadFile(path);
    ASSERT_FALSE(expected.empty()) << "missing golden file " << path;
    EXPECT_EQ(expected, actual) << "differs from " << path;
  }

  std::string dir_;
};

}  // namespace edl_io_test

#endif  // KAVANTA_TESTS_EDL_IO_IO_TEST_UTIL_H
