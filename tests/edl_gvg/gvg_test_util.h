// Shared fixture and helpers of the GVG tests: every test starts and ends with
// the engine in its load-time state and nothing held, and works in a scratch
// folder of its own.
#ifndef KAVANTA_TESTS_EDL_GVG_GVG_TEST_UTIL_H
#define KAVANTA_TESTS_EDL_GVG_GVG_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "edl/engine/engine_private.h"
#include "tests/support/edl_list_builder.h"
#include "edl/engine/gvg.h"
#include "edl/engine/reader.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"
#include "edl/engine/writer.h"
#include "platform/kavanta/kvcore.h"

namespace edl_gvg_test {

inline constexpr int32_t kHour = 108000;  // 01:00:00:00 non-drop frame

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string DataPath(const std::string& name) {
  return std::string(KV_TEST_DATA) + "/edl_gvg/" + name;
}

// Splits text into lines that keep their CR LF.
inline std::vector<std::string> Lines(const std::string& text) {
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

inline std::string Tracks(uint32_t flags) {
  std::string t;
  if ((flags & EDL_TRACK_V) != 0) t += "V";
  if ((flags & EDL_TRACK_A1) != 0) t += "1";
  if ((flags & EDL_TRACK_A2) != 0) t += "2";
  if ((flags & EDL_TRACK_A3) != 0) t += "3";
  if ((flags & EDL_TRACK_A4) != 0) t += "4";
  return t;
}

// What a GVG list carries of an event: number, reels, tracks, transition,
// times, delay, modes and the recorded mark.
inline std::string Describe(const Edl* e) {
  std::ostringstream s;
  s << e->event_num << " " << e->reel_a << "/" << e->reel_b << " " << Tracks(e->flags) << " t"
    << e->trans_type << " r" << e->trans_rate << " A[" << e->src_in_a << " " << e->rec_in_a << " "
    << e->dur_a << "] B[" << e->src_in_b << " " << e->rec_in_b << " " << e->dur_b << "] d"
    << e->delay << " m" << e->record_fcm << "/" << EDL_GetFcmA(e)
    << ((e->flags & EDL_RECORDED) != 0 ? " REC" : "");
  return s.str();
}

inline std::vector<std::string> DescribeList(const Edl* title) {
  std::vector<std::string> out;
  for (const Edl* e = title != nullptr ? title->next : nullptr; e != nullptr; e = e->next) {
    if ((e->flags & EDL_DELETED) == 0) out.push_back(Describe(e));
  }
  return out;
}

inline std::vector<std::string> Notes(const Edl* e) {
  std::vector<std::string> out;
  for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) out.emplace_back(n->text);
  return out;
}

using edl_test::SetStandard;
using edl_test::AddEvent;
using edl_test::SideB;

class GvgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUIL_ResetState();
    GVG_ResetState();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = std::string(KV_BINARY_DIR) + "/edl_gvg_scratch/" + name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    kv::core::FailAllocationAt(0);
    QUIL_ResetState();
    GVG_ResetState();
  }

  std::string Scratch(const std::string& name) const { return dir_ + "/" + name; }

  // A new current list with its title record, as a caller builds it.
  static Edl* NewList(const char* title, int32_t record_fcm = FCM_NONDROP,
                      int_Edltype read_as = EDL_CMX3600) {
    Edl* t = Add_event();
    t->trans_rate = read_as;
    t->record_fcm = record_fcm;
    if (title != nullptr) UTIL_CopyNoteToEdit(t, title);
    return t;
  }

  // Side B of a split: delay frames later on source and record.
  static void SplitB(Edl* e, int32_t delay) {
    QUIL_Copy(e->reel_b, e->reel_a);
    e->delay = delay;
    e->src_in_b = e->src_in_a + delay;
    e->rec_in_b = e->rec_in_a + delay;
    e->dur_b = e->dur_a - delay;
    e->flags |= EDL_SIDE_B;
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

  // The lines one event becomes in a target format (the mode in force as the
  // title before it left it).
  static std::vector<std::string> EventLines(Edl* e, int_Edltype target) {
    outedltype = target;
    notes_follow_edits = EDL_IsSony(target) ? 0 : 1;
    src_fcm = static_cast<int16_t>(EDL_GetFcmA(e));
    return Lines(Bytes(e));
  }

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

}  // namespace edl_gvg_test

#endif  // KAVANTA_TESTS_EDL_GVG_GVG_TEST_UTIL_H
