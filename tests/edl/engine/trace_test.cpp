// Combining the files of list parts and tracing later parts back to the
// source reels of earlier ones, through the public trace call.
#include "edl/engine/trace.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "edl/engine/clean.h"
#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/listing.h"
#include "edl/engine/nav.h"
#include "platform/core/kvcore.h"
#include "tests/support/edl_engine_fixture.h"
#include "tests/support/edl_test_files.h"
#include "tests/support/fault_harness.h"

namespace {

namespace fs = std::filesystem;

using edl_test::ReadFile;
using edl_test::WriteFile;

// One file of a part as the caller describes it.
struct PartFile {
  int part;
  int seq;
  std::string path;
  const char* reel;
  uint8_t status = 0;
};

std::string Ev(int n, const char* reel, const char* track, const char* trans, const char* rate,
               const char* si, const char* so, const char* ri, const char* ro) {
  char line[128];
  std::snprintf(line, sizeof line, "%03d  %-8s %-5s %-4s %3s %s %s %s %s ", n, reel, track, trans,
                rate, si, so, ri, ro);
  return line;
}

// The fields of an event line, one blank apart (the writer aligns reels its
// own way).
std::string Fields(const std::string& line) {
  std::istringstream in(line);
  std::string out;
  std::string word;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}
std::vector<std::string> Fields(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(Fields(l));
  return out;
}

// Host blocks in use once the engine has let go of what it keeps between
// calls (bitmaps, the catalogue): what a call leaks shows here.
std::size_t SettledBlocks() {
  EngineState& st = QUIL_State();
  QUIL_Engine_exit(st);
  LM_Free_event_bitmap(st);
  return kv::core::LiveBlocks();
}

class EdlTrace : public edl_test::EngineFixture<> {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_TRUE(UseTempScratch("/tmp/edltrace-XXXXXX"));
    ASSERT_EQ(Quil_SetSystemStandard(0), 0);
    // Record-order result, renumbered; no rejoin.
    std::memset(cfg_, 0, sizeof cfg_);
    cfg_[2] = CLN_FINAL_RECORD;  // final_order
    cfg_[20] = 1;                // renumber
  }

  // The caller's chain of index records, in the order given.
  TraceIndex* Chain(const std::vector<PartFile>& files) {
    records_.assign(files.size(), TraceIndex{});
    for (std::size_t i = 0; i < files.size(); ++i) {
      TraceIndex& r = records_[i];
      r.part = static_cast<int8_t>(files[i].part);
      r.seq = static_cast<uint8_t>(files[i].seq);
      QUIL_Copy(r.path, files[i].path.c_str());
      QUIL_Copy(r.reel, files[i].reel);
      r.status = files[i].status;
      r.prev = i > 0 ? &records_[i - 1] : nullptr;
      r.next = i + 1 < files.size() ? &records_[i + 1] : nullptr;
    }
    return records_.empty() ? nullptr : &records_[0];
  }

  int32_t Trace(const std::vector<PartFile>& files, const std::string& out = "") {
    out_ = out.empty() ? Scratch("traced.edl") : out;
    return Quil_Trace(Chain(files), cfg_, out_.c_str());
  }

  static std::string Data(const std::string& name) {
    return edl_test::TestDataPath("edl_trace", name);
  }
  std::string List(const std::string& name, const std::string& title,
                   const std::vector<std::string>& lines) {
    std::string text = "TITLE: " + title + "\r\nFCM: NON-DROP FRAME\r\n";
    for (const std::string& l : lines) text += l + "\r\n";
    const std::string path = Scratch(name);
    WriteFile(path, text);
    return path;
  }
  // Compares with a golden file; KV_UPDATE_GOLDEN=1 rewrites it instead.
  static void ExpectGolden(const std::string& name, const std::string& actual) {
    edl_test::ExpectGoldenFile(Data(name), actual);
  }
  // The event lines of the result (titles and notes aside).
  std::vector<std::string> EventLines() const {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(out_));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) != 0)
        out.push_back(Fields(line));
    }
    return out;
  }

  std::string out_;
  uint8_t cfg_[22];
  std::vector<TraceIndex> records_;
};

// The three-part list: part 1 in two files recorded onto reel 101, part 2
// recorded onto 102 using 101 (spelt 0101), part 3 using both.
std::vector<PartFile> ThreeParts() {
  const std::string data = std::string(KV_TEST_DATA) + "/edl_trace/";
  return {
      {3, 1, data + "part3.edl", "103"},
      {1, 1, data + "part1a.edl", "101"},
      {2, 1, data + "part2.edl", "102"},
      {1, 2, data + "part1b.edl", "101"},
  };
}

TEST_F(EdlTrace, ThreePartsTraceIntoOneList) {
  EngineState& st = QUIL_State();
  const std::vector<PartFile> parts = ThreeParts();
  std::vector<std::string> before;
  for (const PartFile& p : parts) before.push_back(ReadFile(p.path));
  ASSERT_EQ(Trace(parts), 0) << Quil_GetErrorNumber();
  ExpectGolden("three_parts.edl", ReadFile(out_));
  // The parts are only read.
  for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(ReadFile(parts[i].path), before[i]);
  // Nothing of the operation stays in the engine.
  EXPECT_EQ(st.list.head_rec, nullptr);
  EXPECT_EQ(st.list.head_bin, nullptr);
  EXPECT_EQ(st.list.sorted_edl, 0);
}

// A dissolve whose outgoing or incoming side used a part's reel keeps its
// transition and takes the source of the part's event at that point.
TEST_F(EdlTrace, TransitionSidesTakeTheirSource) {
  const std::string p1 = List(
      "p1.edl", "P1",
      {
          Ev(1, "007", "V", "C", "", "07:00:00:00", "07:00:10:00", "00:00:00:00", "00:00:10:00"),
      });
  const std::string p2 = List(
      "p2.edl", "P2",
      {
          Ev(1, "050", "V", "C", "", "00:00:02:00", "00:00:02:00", "00:01:00:00", "00:01:00:00"),
          Ev(1, "008", "V", "D", "030", "08:00:00:00", "08:00:02:00", "00:01:00:00", "00:01:02:00"),
          Ev(2, "009", "V", "C", "", "09:00:00:00", "09:00:00:00", "00:01:02:00", "00:01:02:00"),
          Ev(2, "050", "V", "D", "015", "00:00:04:00", "00:00:06:00", "00:01:02:00", "00:01:04:00"),
      });
  ASSERT_EQ(Trace({{2, 1, p2, "051"}, {1, 1, p1, "050"}}), 0) << Quil_GetErrorNumber();
  EXPECT_EQ(
      EventLines(),
      Fields(std::vector<std::string>({
          Ev(1, "007", "V", "C", "", "07:00:02:00", "07:00:02:00", "00:01:00:00", "00:01:00:00"),
          Ev(1, "008", "V", "D", "030", "08:00:00:00", "08:00:02:00", "00:01:00:00", "00:01:02:00"),
          Ev(2, "009", "V", "C", "", "09:00:00:00", "09:00:00:00", "00:01:02:00", "00:01:02:00"),
          Ev(2, "007", "V", "D", "015", "07:00:04:00", "07:00:06:00", "00:01:02:00", "00:01:04:00"),
      })));
}

// A single part is not traced: the result is its cleaned, record-ordered list.
TEST_F(EdlTrace, SinglePartIsOnlyCleaned) {
  const std::string p = List(
      "one.edl", "ONE",
      {
          Ev(1, "001", "V", "C", "", "01:00:00:00", "01:00:10:00", "00:00:10:00", "00:00:20:00"),
          Ev(2, "002", "V", "C", "", "02:00:00:00", "02:00:10:00", "00:00:00:00", "00:00:10:00"),
      });
  ASSERT_EQ(Trace({{1, 1, p, "101"}}), 0);
  EXPECT_EQ(
      EventLines(),
      Fields(std::vector<std::string>({
          Ev(1, "002", "V", "C", "", "02:00:00:00", "02:00:10:00", "00:00:00:00", "00:00:10:00"),
          Ev(2, "001", "V", "C", "", "01:00:00:00", "01:00:10:00", "00:00:10:00", "00:00:20:00"),
      })));
}

// A last part without events gives a list with its title only.
TEST_F(EdlTrace, EmptyLastPart) {
  const std::string p1 = List(
      "p1.edl", "P1",
      {
          Ev(1, "007", "V", "C", "", "07:00:00:00", "07:00:10:00", "00:00:00:00", "00:00:10:00"),
      });
  const std::string p2 = List("p2.edl", "EMPTY PART", {});
  ASSERT_EQ(Trace({{2, 1, p2, "051"}, {1, 1, p1, "050"}}), 0) << Quil_GetErrorNumber();
  EXPECT_TRUE(EventLines().empty());
  EXPECT_EQ(ReadFile(out_).rfind("TITLE: EMPTY PART\r\n", 0), 0u);
}

// Parts above 99 are traced like any other.
TEST_F(EdlTrace, HighPartNumbersAreTraced) {
  const std::string p1 = List(
      "p1.edl", "P1",
      {
          Ev(1, "007", "V", "C", "", "07:00:00:00", "07:00:10:00", "00:00:00:00", "00:00:10:00"),
      });
  const std::string p2 = List(
      "p2.edl", "P2",
      {
          Ev(1, "050", "V", "C", "", "00:00:02:00", "00:00:04:00", "00:01:00:00", "00:01:02:00"),
      });
  for (int part : {99, 100, 127}) {
    ASSERT_EQ(Trace({{part, 1, p2, "051"}, {1, 1, p1, "050"}}), 0) << part;
    EXPECT_EQ(
        EventLines(),
        Fields(std::vector<std::string>({
            Ev(1, "007", "V", "C", "", "07:00:02:00", "07:00:04:00", "00:01:00:00", "00:01:02:00"),
        })))
        << part;
  }
}

// Reel names against a part's reel.
struct ReelCase {
  const char* name;
  const char* reel;
  const char* bin;
  int match;
};

const ReelCase kReelCases[] = {
    {"Same", "101", "101", 1},
    {"LeadingZero", "0101", "101", 1},
    {"Blanks", " 101 ", "101", 1},
    {"Names", "CAM A", "CAM A", 1},
    {"Case", "cam", "CAM", 0},
    {"OtherNumber", "102", "101", 0},
    {"EmptyPartReel", "AX", "", 0},  // an empty part reel matches nothing
    {"EmptyPartReelBl", "BL", "", 0},
    {"EmptyPartReelName", "CAM", "", 0},
    {"EmptyEventReel", "", "", 0},    // a plain edit's empty side B
    {"ZeroPartReel", "000", "0", 0},  // value 0 is no reel number
    {"ZeroAgainstName", "AX", "0", 0},
    {"LettersAfterDigits", "101A", "101", 0},
    {"LettersBeforeDigits", "A101", "101", 0},
};

class EdlTraceReel : public EdlTrace, public ::testing::WithParamInterface<ReelCase> {};

TEST_P(EdlTraceReel, Matches) {
  const ReelCase& c = GetParam();
  EXPECT_EQ(TRC_Reel_matches_bin(c.reel, c.bin), c.match);
}

INSTANTIATE_TEST_SUITE_P(Reels, EdlTraceReel, ::testing::ValuesIn(kReelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A part recorded onto a reel without a name replaces nothing: named, AX and
// BL events of later parts stay as they are.
TEST_F(EdlTrace, EmptyPartReelReplacesNothing) {
  const std::string p1 = List(
      "p1.edl", "P1",
      {
          Ev(1, "007", "V", "C", "", "07:00:00:00", "07:00:10:00", "00:00:00:00", "00:00:10:00"),
      });
  const std::vector<std::string> later = {
      Ev(1, "AX", "V", "C", "", "00:00:00:00", "00:00:02:00", "00:01:00:00", "00:01:02:00"),
      Ev(2, "BL", "V", "C", "", "00:00:00:00", "00:00:02:00", "00:01:02:00", "00:01:04:00"),
      Ev(3, "CAM", "V", "C", "", "00:00:00:00", "00:00:02:00", "00:01:04:00", "00:01:06:00"),
  };
  const std::string p2 = List("p2.edl", "P2", later);
  ASSERT_EQ(Trace({{2, 1, p2, "2"}, {1, 1, p1, ""}}), 0);
  EXPECT_EQ(EventLines(), Fields(later));
}

// An event on a part's reel that no event of the part covers (or a key that
// nothing can replace) stays, with a note, instead of leaving a hole.
TEST_F(EdlTrace, UncoveredEventsStayWithANote) {
  const std::string p1 = List(
      "p1.edl", "P1",
      {
          Ev(1, "007", "V", "C", "", "07:00:00:00", "07:00:10:00", "00:00:00:00", "00:00:10:00"),
      });
  const std::string p2 = List("p2.edl", "P2",
                              {
                                  Ev(1, "050", "A", "C", "", "00:00:02:00", "00:00:04:00",
                                     "00:01:00:00", "00:01:02:00"),  // part 1 has no A
                                  Ev(2, "050", "V", "C", "", "00:05:00:00", "00:05:02:00",
                                     "00:01:02:00", "00:01:04:00"),  // nothing there
                              });
  ASSERT_EQ(Trace({{2, 1, p2, "051"}, {1, 1, p1, "050"}}), 0);
  const std::string out = ReadFile(out_);
  EXPECT_EQ(
      EventLines(),
      Fields(std::vector<std::string>({
          Ev(1, "050", "A", "C", "", "00:00:02:00", "00:00:04:00", "00:01:00:00", "00:01:02:00"),
          Ev(2, "050", "V", "C", "", "00:05:00:00", "00:05:02:00", "00:01:02:00", "00:01:04:00"),
      })));
  std::size_t notes = 0;
  for (std::size_t at = out.find("* NOT TRACED: NO EVENT OF REEL 050 COVERS THIS SOURCE\r\n");
       at != std::string::npos; at = out.find("* NOT TRACED", at + 1))
    ++notes;
  EXPECT_EQ(notes, 2u);
}

// Files left out: a part whose first file is left out starts with its second;
// a part whose only file is left out is skipped without an error.
TEST_F(EdlTrace, LeftOutFiles) {
  const std::string a = List(
      "a.edl", "A",
      {
          Ev(1, "001", "V", "C", "", "01:00:00:00", "01:00:10:00", "00:00:00:00", "00:00:10:00"),
      });
  const std::string b = List(
      "b.edl", "B",
      {
          Ev(1, "002", "V", "C", "", "02:00:00:00", "02:00:10:00", "00:00:10:00", "00:00:20:00"),
      });
  const std::string missing = Scratch("missing.edl");  // never opened: it is left out
  ASSERT_EQ(
      Trace(
          {{2, 1, missing, "2", TRACE_LEAVE_OUT}, {1, 1, a, "1", TRACE_LEAVE_OUT}, {1, 2, b, "1"}}),
      0)
      << Quil_GetErrorNumber();
  EXPECT_EQ(
      EventLines(),
      Fields(std::vector<std::string>({
          Ev(1, "002", "V", "C", "", "02:00:00:00", "02:00:10:00", "00:00:10:00", "00:00:20:00"),
      })));
  // A part without a seq-1 record is never combined.
  ASSERT_EQ(Trace({{1, 1, a, "1"}, {2, 2, b, "2"}}), 0);
  EXPECT_EQ(EventLines().size(), 1u);
}

// Every failure inside answers -1 with its error number, and nothing of the
// operation is left in the engine or on disk.
TEST_F(EdlTrace, FailuresAnswerMinusOne) {
  EngineState& st = QUIL_State();
  const std::string cmx = List(
      "cmx.edl", "CMX",
      {
          Ev(1, "001", "V", "C", "", "01:00:00:00", "01:00:10:00", "00:00:00:00", "00:00:10:00"),
      });
  const std::string gvg = Scratch("gvg.edl");
  WriteFile(gvg,
            "\r\nGVG PART\r\n\r\n"
            "0001 001    V      C        01:00:00:00 01:00:03:00  01:00:00:00 01:00:03:00  \r\n");
  const std::string junk = Scratch("junk.edl");
  WriteFile(junk, "this is not an edit decision list\r\nnor is this\r\n");

  struct Case {
    const char* name;
    std::vector<PartFile> parts;
    std::string out;
    int16_t errnum;
  };
  const std::vector<Case> cases = {
      {"NoParts", {}, "", QERR_READLIST},
      {"MissingFile", {{1, 1, Scratch("nope.edl"), "1"}}, "", QERR_NOINPUT},
      {"MixedFormats", {{1, 1, cmx, "1"}, {1, 2, gvg, "1"}}, "", QERR_MIXEDFORMATS},
      {"UnknownFormat", {{2, 1, junk, "2"}, {1, 1, cmx, "1"}}, "", QERR_FORMAT},
      {"NoOutputFolder", {{1, 1, cmx, "1"}}, Scratch("no/such/out.edl"), QERR_CREATE},
      {"OnlyLeftOutParts", {{1, 1, cmx, "1", TRACE_LEAVE_OUT}}, "", QERR_READLIST},
  };
  for (const Case& c : cases) {
    const std::size_t live = SettledBlocks();
    std::error_code ec;
    fs::remove(Scratch("traced.edl"), ec);
    EXPECT_EQ(Trace(c.parts, c.out), -1) << c.name;
    EXPECT_EQ(Quil_GetErrorNumber(), c.errnum) << c.name;
    EXPECT_FALSE(fs::exists(out_)) << c.name;
    EXPECT_EQ(SettledBlocks(), live) << c.name;
    EXPECT_EQ(st.list.head_rec, nullptr) << c.name;
    EXPECT_EQ(st.list.head_bin, nullptr) << c.name;
  }
}

// Memory running out anywhere in a trace answers -1 with an error number and
// leaves nothing behind; once there is enough, the result is the same.
TEST_F(EdlTrace, OutOfMemoryAnywhere) {
  EngineState& st = QUIL_State();
  ASSERT_EQ(Trace(ThreeParts()), 0);
  const std::string good = ReadFile(out_);
  SettledBlocks();
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    std::error_code ec;
    fs::remove(out_, ec);
  };
  sweep.body = [&] { return Trace(ThreeParts()) == 0; };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (run.ok) {
      EXPECT_EQ(ReadFile(out_), good);
    } else {
      EXPECT_NE(Quil_GetErrorNumber(), 0);
      EXPECT_FALSE(fs::exists(out_));
    }
    EXPECT_EQ(st.list.head_bin, nullptr);
  };
  // The engine keeps its work blocks until it is left.
  sweep.cleanup = [] { SettledBlocks(); };
  kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep);
}

// The engine's own chain: read from a trace index file of 272-byte records.
TEST_F(EdlTrace, IndexFile) {
  EngineState& st = QUIL_State();
  std::string bytes;
  for (const PartFile& p : ThreeParts()) {
    std::string record(TRACE_INDEX_FILE_RECORD, '\0');
    record[169] = static_cast<char>(p.part);
    record[170] = static_cast<char>(p.seq);
    record.replace(171, p.path.size(), p.path);
    record.replace(254, std::strlen(p.reel), p.reel);
    record[263] = static_cast<char>(p.status);
    std::memset(record.data() + 264, 0x5A, 8);  // memory-only pointers: not read
    bytes += record;
  }
  const std::string index = Scratch("index.bin");
  WriteFile(index, bytes);
  FILE* f = std::fopen(index.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(CTO_Load_trace_cfg(st, f), 0);
  std::fclose(f);
  int n = 0;
  for (const TraceIndex* r = st.trace.head_index; r != nullptr; r = r->next) ++n;
  EXPECT_EQ(n, 4);
  EXPECT_EQ(st.trace.tail_index->part, 1);
  EXPECT_EQ(st.trace.tail_index->seq, 2);
  std::memcpy(&st.clean.ct_config, cfg_, sizeof st.clean.ct_config);
  std::string out = Scratch("from_index.edl");
  st.err.errnum = 0;
  Prep_multi(st, out.data());
  EXPECT_EQ(st.err.errnum, 0);
  ASSERT_EQ(Trace(ThreeParts()), 0);
  EXPECT_EQ(ReadFile(out), ReadFile(out_));

  // A partial last record is refused; the whole ones before it stay.
  WriteFile(index, bytes.substr(0, TRACE_INDEX_FILE_RECORD + 100));
  f = std::fopen(index.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(CTO_Load_trace_cfg(st, f), -1);
  std::fclose(f);
  ASSERT_NE(st.trace.head_index, nullptr);
  EXPECT_EQ(st.trace.head_index->next, nullptr);
  CTO_Free_index_list(st);
}

}  // namespace
