// Shared fixture of the RT-11 and listing tests: a fresh engine state per
// test, the floppy drives emptied after it, a scratch folder per test, and
// floppy disk images made in the test (never committed) that an independent
// decoder reads back.
#ifndef KAVANTA_TESTS_EDL_ENGINE_RT11_FIXTURE_H
#define KAVANTA_TESTS_EDL_ENGINE_RT11_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/listing.h"
#include "edl/engine/rt11.h"
#include "edl/engine/trace.h"
#include "edl/engine/volume.h"
#include "tests/support/edl_engine_fixture.h"
#include "tests/support/edl_test_files.h"

namespace fs = std::filesystem;

using edl_test::ReadFile;
using edl_test::WriteFile;

// The two kinds of floppy the controllers use.
struct DiskKind {
  const char* name;
  int8_t type;
  int blocks;       // image size in blocks
  int data_start;   // first data block of a new volume
  int free_blocks;  // free blocks of a new volume
};
inline const DiskKind kCmxDisk = {"Cmx", RT_DISK_CMX, RT_CMX_BLOCKS, 8, 486};
inline const DiskKind kGvgDisk = {"Gvg", RT_DISK_GVG, RT_GVG_BLOCKS, 14, 1426};

class EdlRt11 : public edl_test::EngineFixture<RT_ResetDevices> {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Short paths: the file copy takes paths of at most 80 characters.
    ASSERT_TRUE(UseTempScratch("/tmp/edlrt11-XXXXXX"));
  }

  static std::string Data(const std::string& name) {
    return edl_test::TestDataPath("edl_rt11", name);
  }
  // Compares with a golden file; KV_UPDATE_GOLDEN=1 rewrites it instead.
  static void ExpectGolden(const std::string& name, const std::string& actual) {
    edl_test::ExpectGoldenFile(Data(name), actual);
  }

  // A blank image of `blocks` blocks attached to drive 1 as volume FLOPPY.
  std::string Attach(const DiskKind& kind, const std::string& file = "disk.img") {
    const std::string path = Scratch(file);
    WriteFile(path, std::string(static_cast<std::size_t>(kind.blocks) * RT_BLOCK_SIZE, '\0'));
    EXPECT_EQ(RT_AttachDiskImage(1, "FLOPPY", path.c_str()), 0);
    return path;
  }
  // A new RT-11 volume of the kind, formatted through the layer.
  std::string Format(const DiskKind& kind, const std::string& file = "disk.img") {
    EngineState& st = QUIL_State();
    const std::string path = Attach(kind, file);
    char d[8] = {1, 0};
    EXPECT_EQ(kind.type == RT_DISK_CMX ? RTinit_cmx(st, d) : RTinit_gvg(st, d), 0);
    return path;
  }
  static char* Drive1() {
    static char d[8];
    d[0] = 1;
    d[1] = 0;
    return d;
  }

  // ---- An independent reader of the image: physical sector order. ----
  static long BlockOffset(int8_t type, int block) {
    if (type == RT_DISK_GVG)
      return static_cast<long>(block) * RT_BLOCK_SIZE;  // sectors in block order
    const int track = block / 9;
    const int sector = (track + 2 * (block % 9)) % 9 + 1;
    return (static_cast<long>(track) * 9 + sector - 1) * RT_BLOCK_SIZE;
  }
  static std::vector<uint8_t> ImageBlock(const std::string& image, int8_t type, int block) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(BlockOffset(type, block));
    std::vector<uint8_t> b(RT_BLOCK_SIZE);
    in.read(reinterpret_cast<char*>(b.data()), RT_BLOCK_SIZE);
    return b;
  }
  static void PutImageBlock(const std::string& image, int8_t type, int block,
                            const std::vector<uint8_t>& b) {
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(BlockOffset(type, block));
    io.write(reinterpret_cast<const char*>(b.data()), RT_BLOCK_SIZE);
  }
  static uint16_t W(const std::vector<uint8_t>& b, int i) {
    return static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  }
  static void SetW(std::vector<uint8_t>& b, int i, uint16_t v) {
    b[2 * i] = static_cast<uint8_t>(v & 0xFF);
    b[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  static std::string Rad50(uint16_t w) {
    static const char* chars = " ABCDEFGHIJKLMNOPQRSTUVWXYZ$.%0123456789";
    std::string s;
    s += chars[w / 1600];
    s += chars[(w / 40) % 40];
    s += chars[w % 40];
    return s;
  }
  struct RawEntry {
    uint16_t status;
    std::string name;  // NNNNNNEEE
    int length;
    int start;
  };
  // The first directory segment as a PDP-11 would read it.
  static std::vector<RawEntry> RawDirectory(const std::string& image, int8_t type) {
    const std::vector<uint8_t> seg = ImageBlock(image, type, 6);
    const int entry_words = 7 + W(seg, 3) / 2;
    int start = W(seg, 4);
    std::vector<RawEntry> out;
    for (int w = 5; w + entry_words <= 256; w += entry_words) {
      RawEntry e{W(seg, w), "", 0, start};
      if (e.status & RT_END_OF_SEGMENT) break;
      e.name = Rad50(W(seg, w + 1)) + Rad50(W(seg, w + 2)) + Rad50(W(seg, w + 3));
      e.length = W(seg, w + 4);
      start += e.length;
      out.push_back(e);
    }
    return out;
  }

  // Copies bytes to a file on the floppy through the public copy.
  int32_t PutOnFloppy(const std::string& name, const std::string& bytes) {
    const std::string local = Scratch("put_" + std::to_string(put_counter_++));
    WriteFile(local, bytes);
    return Quil_RT_Copy(local.c_str(), ("FLOPPY:" + name).c_str());
  }
  std::string GetFromFloppy(const std::string& name) {
    const std::string local = Scratch("get_" + std::to_string(put_counter_++));
    if (Quil_RT_Copy(("FLOPPY:" + name).c_str(), local.c_str()) != 0) return "<copy failed>";
    return ReadFile(local);
  }
  // The listing of the floppy in drive 1 (names, or names and titles).
  static std::vector<std::string> ListFloppy(bool titles) {
    EngineState& st = QUIL_State();
    st.volume.cfg_show_title = titles ? 1 : 0;
    std::vector<std::string> out;
    if (RT_Classify_floppy(st, "FLOPPY:X.EDL") != 1) return {"<not a floppy>"};
    DIR_Release_lists(st);
    if (RT_Build_dir_list(st, st.rt11.drive) != 0) return {"<listing failed>"};
    for (const DirList* r = st.volume.dir_head; r != nullptr; r = r->next)
      out.emplace_back(r->text);
    EXPECT_EQ(st.volume.num_files, static_cast<int16_t>(out.size()));
    DIR_Release_lists(st);
    return out;
  }

  int put_counter_ = 0;
};

#endif  // KAVANTA_TESTS_EDL_ENGINE_RT11_FIXTURE_H
