// The public list-operation calls on list files and lists: sorting in every
// mode with a permanent order, the duplicate-reel check and resolution, and
// cleaning, against golden files; temporary files and failures.
#include <gtest/gtest.h>

#include "edl/engine/engine_state.h"
#include "edl/engine/volume.h"
#include "tests/edl/engine/ops_fixture.h"
#include "tests/support/edl_list_generator.h"
#include "tests/support/edl_test_files.h"
#include "tests/support/fault_harness.h"

namespace {

constexpr int32_t kNonDrop = 1;

// Event numbers of sort_in.edl in the order each sort mode gives.
struct SortCase {
  int mode;
  std::vector<int16_t> numbers;
};
const SortCase kSortCases[] = {
    {0, {10, 2, 7, 4, 1, 6}},  // reading order
    {1, {2, 1, 6, 7, 10, 4}},  // record in, tracks (V before A at one time), ordinal
    {2, {1, 2, 4, 6, 7, 10}},  // event number
    {3, {2, 4, 1, 6, 7, 10}},  // reel, source in, record in
    {4, {2, 1, 4, 6, 7, 10}},  // reel, record in, tracks
    {5, {2, 4, 1, 6, 7, 10}},  // as 3
    {6, {2, 1, 6, 7, 10, 4}},  // as 4, transitions last
    {7, {2, 1, 6, 7, 10, 4}},  // as 3, transitions last
};

class SortModes : public OpsTest, public ::testing::WithParamInterface<SortCase> {};

TEST_P(SortModes, SortsListFileInPlace) {
  const SortCase& c = GetParam();
  const std::string path = Scratch("sort.edl");
  fs::copy_file(Data("sort_in.edl"), path);
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_SortEdl(path.c_str(), &list, c.mode)) << Quil_GetErrorNumber();
  EXPECT_EQ(nullptr, list);  // a list read from the path is written back and released
  ExpectGolden("sort_mode" + std::to_string(c.mode) + ".edl", ReadFile(path));
  EXPECT_EQ(0u, TempFilesLeft());
  EXPECT_EQ(1u, FilesIn(scratch_.string()));
}

TEST_P(SortModes, SortsCallersListPermanently) {
  EngineState& st = QUIL_State();
  const SortCase& c = GetParam();
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(Data("sort_in.edl").c_str(), &list, kNonDrop));
  ASSERT_EQ(0, Quil_SortEdl(nullptr, &list, c.mode)) << Quil_GetErrorNumber();
  ASSERT_NE(nullptr, list);
  // The order is the event chain itself now: no index is needed to see it.
  EXPECT_EQ(0, st.list.sorted_edl);
  std::vector<int16_t> numbers;
  for (const Edl* e : Events(list)) numbers.push_back(e->event_num);
  EXPECT_EQ(c.numbers, numbers);
  EXPECT_EQ(0u, TempFilesLeft());
  EXPECT_EQ(0, Quil_ReleaseEDLMemory(&list));
}

INSTANTIATE_TEST_SUITE_P(EdlOpsSort, SortModes, ::testing::ValuesIn(kSortCases),
                         [](const ::testing::TestParamInfo<SortCase>& i) {
                           return "Mode" + std::to_string(i.param.mode);
                         });

using EdlOpsSort = OpsTest;

TEST_F(EdlOpsSort, ListOverTheEventLimitKeepsEveryEvent) {
  // 1,005 events in CMX 3600 (limit 999): the sorted copy is not split.
  Edl* list = NewList("TITLE: LONG LIST");
  QUIL_SetCurrentList(list, true);
  for (int i = 0; i < 1005; ++i) {
    Add({static_cast<int16_t>(1005 - i), "001", V, EDL_CUT, 108000 + i * 30,
         108000 + (1004 - i) * 30, 30});
  }
  ASSERT_EQ(0, Quil_SortEdl(nullptr, &list, 1)) << Quil_GetErrorNumber();
  std::vector<Edl*> events = Events(list);
  ASSERT_EQ(1005u, events.size());
  EXPECT_EQ(1, events.front()->event_num);
  EXPECT_EQ(1005, events.back()->event_num);
  EXPECT_EQ(nullptr, list->overflow);
  EXPECT_EQ(0, Quil_ReleaseEDLMemory(&list));
}

TEST_F(EdlOpsSort, FailuresNeverAnswerWithoutAnErrorNumber) {
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(Data("sort_in.edl").c_str(), &list, kNonDrop));
  // An unknown mode: the sort itself sets no error number.
  EXPECT_EQ(-1, Quil_SortEdl(nullptr, &list, 8));
  EXPECT_EQ(QERR_READLIST, Quil_GetErrorNumber());
  EXPECT_EQ(-1, Quil_SortEdl(nullptr, &list, -1));
  EXPECT_EQ(QERR_READLIST, Quil_GetErrorNumber());
  // The caller's list is untouched by the failed calls.
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(6u, Events(list).size());
  EXPECT_EQ(0, Quil_ReleaseEDLMemory(&list));

  // A list without events.
  Edl* empty = NewList();
  QUIL_SetCurrentList(empty, true);
  EXPECT_EQ(-1, Quil_SortEdl(nullptr, &empty, 1));
  EXPECT_EQ(QERR_READLIST, Quil_GetErrorNumber());
  EXPECT_EQ(0, Quil_ReleaseEDLMemory(&empty));
  EXPECT_EQ(0u, TempFilesLeft());
}

TEST_F(EdlOpsSort, NeitherPathNorList) {
  Edl* list = nullptr;
  EXPECT_EQ(-1, Quil_SortEdl(nullptr, &list, 1));
  EXPECT_EQ(QERR_NOINPUT, Quil_GetErrorNumber());
  EXPECT_EQ(-1, Quil_SortEdl(nullptr, nullptr, 1));
  EXPECT_EQ(QERR_NOINPUT, Quil_GetErrorNumber());
}

TEST_F(EdlOpsSort, MissingFileFailsAndLeavesNoTemporaryFile) {
  Edl* list = nullptr;
  EXPECT_EQ(-1, Quil_SortEdl(Scratch("absent.edl").c_str(), &list, 1));
  EXPECT_NE(0, Quil_GetErrorNumber());
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(0u, TempFilesLeft());
}

TEST_F(EdlOpsSort, OutOfMemoryLeavesTheFileWholeAndNoTemporaryFile) {
  // Wherever memory runs out, the list file is either as it was or sorted,
  // never partly written, and no temporary file stays.
  const std::string original = ReadFile(Data("sort_in.edl"));
  const std::string sorted = ReadFile(Data("sort_mode1.edl"));
  const std::string path = Scratch("sort.edl");
  Edl* list = nullptr;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] { WriteFile(path, original); };
  sweep.body = [&] { return Quil_SortEdl(path.c_str(), &list, 1) == 0; };
  sweep.check = [&](const kv_test::FaultRun& run) {
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0u, TempFilesLeft());
    EXPECT_EQ(1u, FilesIn(scratch_.string()));
    if (run.ok) {
      EXPECT_EQ(sorted, ReadFile(path));
    } else {
      EXPECT_NE(0, Quil_GetErrorNumber());
      EXPECT_EQ(original, ReadFile(path));
    }
  };
  edl_test::EachRunInItsOwnState(sweep);
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep), 6u);
}

TEST_F(EdlOpsSort, OutOfMemoryNeverFreesTheCallersList) {
  // The caller's list is current while it is sorted; running out of memory
  // must leave it to the caller, whose own release then frees it exactly once
  // (the sanitizer reports a second free, the sweep a lost block).
  Edl* list = nullptr;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] { ASSERT_EQ(0, Quil_ImportEDL(Data("sort_in.edl").c_str(), &list, kNonDrop)); };
  sweep.body = [&] { return Quil_SortEdl(nullptr, &list, 1) == 0; };
  sweep.check = [&](const kv_test::FaultRun&) {
    // The caller's pointer holds its list (sorted or not), or none once the
    // list was handed back to the engine for the sorted copy.
    if (list != nullptr) {
      EXPECT_EQ(0, Quil_ReleaseEDLMemory(&list));
    }
    EXPECT_EQ(0u, TempFilesLeft());
  };
  edl_test::EachRunInItsOwnState(sweep);
  kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep);
}

// ---------------------------------------------------------------------------
// Duplicate-reel check.
// ---------------------------------------------------------------------------
using EdlOpsDupeCheck = OpsTest;

std::string DissolveList(const char* reel_a, const char* reel_b) {
  char text[512];
  std::snprintf(text, sizeof text,
                "TITLE: DUPE CHECK\r\nFCM: NON-DROP FRAME\r\n"
                "001  %-8s V     C        01:00:00:00 01:00:00:00 01:00:00:00 01:00:00:00 \r\n"
                "001  %-8s V     D    030 01:00:10:00 01:00:12:00 01:00:00:00 01:00:02:00 \r\n",
                reel_a, reel_b);
  return text;
}

TEST_F(EdlOpsDupeCheck, OneReelOnBothSidesOfAPathList) {
  EngineState& st = QUIL_State();
  const std::string path = Scratch("dupe.edl");
  WriteFile(path, DissolveList("012", "012"));
  EXPECT_EQ(-1, Quil_DupeReelConflictCheck(path.c_str(), nullptr));
  EXPECT_EQ(QERR_NONSTANDARD, Quil_GetErrorNumber());
  EXPECT_EQ(nullptr, st.list.head_rec);  // the list read here is gone
}

TEST_F(EdlOpsDupeCheck, AuxOnBothSidesIsNoConflict) {
  EngineState& st = QUIL_State();
  const std::string path = Scratch("ax.edl");
  WriteFile(path, DissolveList("AX", "AX"));
  EXPECT_EQ(0, Quil_DupeReelConflictCheck(path.c_str(), nullptr));
  EXPECT_NE(nullptr, st.list.head_rec);  // stays the (engine's) current list
}

TEST_F(EdlOpsDupeCheck, CallersListIsChecked) {
  const std::string path = Scratch("dupe.edl");
  WriteFile(path, DissolveList("005", "005"));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, kNonDrop));
  EXPECT_EQ(-1, Quil_DupeReelConflictCheck(nullptr, list));
  EXPECT_EQ(QERR_NONSTANDARD, Quil_GetErrorNumber());
  // The caller's list is still the caller's to release.
  EXPECT_EQ(0, Quil_ReleaseEDLMemory(&list));
  EXPECT_EQ(-1, Quil_DupeReelConflictCheck(nullptr, nullptr));
  EXPECT_EQ(QERR_NOINPUT, Quil_GetErrorNumber());
}

TEST_F(EdlOpsDupeCheck, EnginesListIsReleasedWhenACallersListIsSorted) {
  EngineState& st = QUIL_State();
  // The check leaves the list it read as the engine's current list; sorting
  // a caller's list afterwards must release it, not lose it.
  const std::string path = Scratch("ax.edl");
  WriteFile(path, DissolveList("AX", "AX"));
  ASSERT_EQ(0, Quil_DupeReelConflictCheck(path.c_str(), nullptr));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(Data("sort_in.edl").c_str(), &list, kNonDrop));
  ASSERT_EQ(0, Quil_DupeReelConflictCheck(path.c_str(), nullptr));
  ASSERT_NE(list, st.list.head_rec);
  ASSERT_EQ(0, Quil_SortEdl(nullptr, &list, 2));
  EXPECT_EQ(6u, Events(list).size());
  EXPECT_EQ(0, Quil_ReleaseEDLMemory(&list));
  // The live-block check of the test's end sees anything lost.
}

// ---------------------------------------------------------------------------
// Duplicate-reel resolution through the public call.
// ---------------------------------------------------------------------------
using EdlOpsResolve = OpsTest;

TEST_F(EdlOpsResolve, PrereadWritesTheListFile) {
  EngineState& st = QUIL_State();
  const std::string path = Scratch("preread.edl");
  fs::copy_file(Data("dupe_in.edl"), path);
  ResCfg cfg = ResolveConfig(RES_PREREAD);
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ResolveDupeReelConflict(path.c_str(), &list, &cfg)) << Quil_GetErrorNumber();
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(nullptr, st.list.head_bin);
  ExpectGolden("dupe_preread.edl", ReadFile(path));
  EXPECT_EQ(0u, TempFilesLeft());
}

TEST_F(EdlOpsResolve, PrereadToAnotherOutputLeavesTheInput) {
  const std::string path = Scratch("in.edl");
  const std::string out = Scratch("out.edl");
  fs::copy_file(Data("dupe_in.edl"), path);
  ResCfg cfg = ResolveConfig(RES_PREREAD);
  cfg.out_path = const_cast<char*>(out.c_str());
  ASSERT_EQ(0, Quil_ResolveDupeReelConflict(path.c_str(), nullptr, &cfg)) << Quil_GetErrorNumber();
  EXPECT_EQ(ReadFile(Data("dupe_in.edl")), ReadFile(path));
  ExpectGolden("dupe_preread.edl", ReadFile(out));
}

// Preread edits written to a Sony list go on the list's preread number, and
// the list read back keeps them there: written again in its own format it is
// the same list byte for byte, and written with the other width of reel field
// it puts them on that field's preread number, with no replacement note.
struct PrereadListCase {
  int32_t format;
  const char* number;
  int32_t other;
  const char* other_number;
};
const PrereadListCase kPrereadLists[] = {
    {QUIL_SONY900, "777", QUIL_SONY9000PLUS, "7777"},
    {QUIL_SONY910, "777", QUIL_SONY9000PLUS, "7777"},
    {QUIL_SONY5000, "777", QUIL_SONY9000PLUS, "7777"},
    {QUIL_SONY9000, "777", QUIL_SONY9000PLUS, "7777"},
    {QUIL_SONY9000PLUS, "7777", QUIL_SONY900, "777"},
};

TEST_F(EdlOpsResolve, SonyListsReadBackTheirPrereadEditsOnThePrereadNumber) {
  for (const PrereadListCase& c : kPrereadLists) {
    SCOPED_TRACE(c.format);
    const std::string path = Scratch("preread.edl");
    Edl* list = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(Data("dupe_in.edl").c_str(), &list, kNonDrop));
    ASSERT_EQ(0, Quil_ExportEDL(path.c_str(), list, c.format, 0)) << Quil_GetErrorNumber();
    Quil_ReleaseEDLMemory(&list);
    ResCfg cfg = ResolveConfig(RES_PREREAD);
    QUIL_Copy(cfg.reel_name, "PREREAD");  // as the export's resolution names it
    ASSERT_EQ(0, Quil_ResolveDupeReelConflict(path.c_str(), nullptr, &cfg))
        << Quil_GetErrorNumber();
    const std::string resolved = ReadFile(path);
    // The dissolve's side A replays what the cut before it recorded.
    EXPECT_NE(edl_test::SonyText(resolved).find(std::string("\n002 ") + c.number + " "),
              std::string::npos)
        << edl_test::SonyText(resolved);

    ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, kNonDrop)) << Quil_GetErrorNumber();
    const std::string again = Scratch("again.edl");
    const std::string other = Scratch("other.edl");
    ASSERT_EQ(0, Quil_ExportEDL(again.c_str(), list, c.format, 0)) << Quil_GetErrorNumber();
    ASSERT_EQ(0, Quil_ExportEDL(other.c_str(), list, c.other, 0)) << Quil_GetErrorNumber();
    Quil_ReleaseEDLMemory(&list);
    EXPECT_EQ(resolved, ReadFile(again));
    const std::string text = edl_test::SonyText(ReadFile(other));
    EXPECT_NE(text.find(std::string("\n002 ") + c.other_number + " "), std::string::npos) << text;
    EXPECT_EQ(text.find("REEL REPLACEMENT"), std::string::npos) << text;
  }
}

// Two dissolves from reel 001 to reel 001 whose B sources are contiguous:
// one joined B-reel event, both main events name BREEL1 as side B.
TEST_F(EdlOpsResolve, BreelListJoinsContiguousSources) {
  for (uint8_t method : {RES_BREEL, RES_BREEL_CONFORM}) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    Edl* list = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(Data("breel_in.edl").c_str(), &list, kNonDrop));
    ResCfg cfg = ResolveConfig(method);
    ASSERT_EQ(0, Quil_ResolveDupeReelConflict(nullptr, &list, &cfg)) << Quil_GetErrorNumber();
    EXPECT_EQ(nullptr, st.list.head_bin);
    ASSERT_EQ(1, cfg.extra_list_count);
    ASSERT_NE(nullptr, cfg.extra_lists);
    EXPECT_STREQ("BREEL1", cfg.extra_lists->name);
    EXPECT_EQ(1, cfg.extra_lists->bin_number);
    EXPECT_EQ(nullptr, cfg.extra_lists->next);
    std::vector<Edl*> b = Events(cfg.extra_lists->list);
    ASSERT_EQ(1u, b.size());
    EXPECT_STREQ("001", b[0]->reel_a);
    EXPECT_EQ(108000, b[0]->rec_in_a);            // the B-reel record start
    EXPECT_EQ(5 * 60 * 30 * 60, b[0]->src_in_a);  // 05:00:00:00
    EXPECT_EQ(120, b[0]->dur_a);
    EXPECT_EQ(1, b[0]->event_num);
    ASSERT_NE(nullptr, cfg.extra_lists->list->first_note);
    EXPECT_STREQ("TITLE: BREEL TEST BREEL1\r\n", cfg.extra_lists->list->first_note->text);

    int dissolves = 0;
    for (Edl* e : Events(list)) {
      if (e->trans_type != EDL_DISSOLVE) continue;
      // (The reel it had is not kept by a list file: the sort after the
      // resolution reads the list back.)
      EXPECT_STREQ("BREEL1", e->reel_b);
      if (method == RES_BREEL_CONFORM) {
        // Conformed to B-reel time: the second dissolve's B side starts 60
        // frames into the joined event.
        EXPECT_EQ(dissolves == 0 ? 108000 : 108060, e->src_in_b);
      } else {
        EXPECT_EQ(dissolves == 0 ? 540000 : 540060, e->src_in_b);
      }
      ++dissolves;
    }
    EXPECT_EQ(2, dissolves);
    EXPECT_EQ(0u, TempFilesLeft());
    LM_ReleaseBreelLists(cfg.extra_lists);
    EXPECT_EQ(0, Quil_ReleaseEDLMemory(&list));
  }
}

TEST_F(EdlOpsResolve, BreelListGolden) {
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(Data("breel_in.edl").c_str(), &list, kNonDrop));
  ResCfg cfg = ResolveConfig(RES_BREEL_CONFORM);
  ASSERT_EQ(0, Quil_ResolveDupeReelConflict(nullptr, &list, &cfg)) << Quil_GetErrorNumber();
  const std::string main_out = Scratch("main.edl");
  const std::string breel_out = Scratch("breel1.edl");
  ASSERT_EQ(0, Quil_ExportEDL(main_out.c_str(), list, QUIL_CMX3600, 0));
  ASSERT_EQ(0, Quil_ExportEDL(breel_out.c_str(), cfg.extra_lists->list, QUIL_CMX3600, 0));
  ExpectGolden("breel_main.edl", ReadFile(main_out));
  ExpectGolden("breel_list1.edl", ReadFile(breel_out));
  LM_ReleaseBreelLists(cfg.extra_lists);
  EXPECT_EQ(0, Quil_ReleaseEDLMemory(&list));
}

TEST_F(EdlOpsResolve, CommentMethodThroughPath) {
  const std::string path = Scratch("comment.edl");
  fs::copy_file(Data("dupe_in.edl"), path);
  ResCfg cfg = ResolveConfig(RES_COMMENT);
  std::strcpy(cfg.comment_prefix, "* REEL ");
  std::strcpy(cfg.comment_suffix, " MUST BE DUBBED TO ");
  std::strcpy(cfg.reel_name, "DUB1");
  ASSERT_EQ(0, Quil_ResolveDupeReelConflict(path.c_str(), nullptr, &cfg)) << Quil_GetErrorNumber();
  ExpectGolden("dupe_comment.edl", ReadFile(path));
}

TEST_F(EdlOpsResolve, NeitherPathNorListNorConfig) {
  EXPECT_EQ(-1, Quil_ResolveDupeReelConflict(nullptr, nullptr, nullptr));
  EXPECT_EQ(QERR_NOINPUT, Quil_GetErrorNumber());
  const std::string path = Scratch("in.edl");
  fs::copy_file(Data("dupe_in.edl"), path);
  EXPECT_EQ(-1, Quil_ResolveDupeReelConflict(path.c_str(), nullptr, nullptr));
  EXPECT_EQ(QERR_NOINPUT, Quil_GetErrorNumber());
  EXPECT_EQ(ReadFile(Data("dupe_in.edl")), ReadFile(path));
}

TEST_F(EdlOpsResolve, OutOfMemoryLeavesNoBlockNoBinAndNoTemporaryFile) {
  const std::string path = Scratch("breel.edl");
  const std::string original = ReadFile(Data("breel_in.edl"));
  ResCfg cfg{};
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    WriteFile(path, original);
    cfg = ResolveConfig(RES_BREEL_CONFORM);
  };
  sweep.body = [&] { return Quil_ResolveDupeReelConflict(path.c_str(), nullptr, &cfg) == 0; };
  sweep.check = [&](const kv_test::FaultRun& run) {
    EXPECT_EQ(nullptr, QUIL_State().list.head_bin);
    EXPECT_EQ(0u, TempFilesLeft());
    EXPECT_EQ(1u, FilesIn(scratch_.string()));
    if (!run.ok) {
      EXPECT_NE(0, Quil_GetErrorNumber());
      EXPECT_EQ(original, ReadFile(path));
    }
  };
  sweep.cleanup = [&] { LM_ReleaseBreelLists(cfg.extra_lists); };
  edl_test::EachRunInItsOwnState(sweep);
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep), 6u);
}

// ---------------------------------------------------------------------------
// Cleaning a list file.
// ---------------------------------------------------------------------------
using EdlOpsCleanFile = OpsTest;

// The plug-in's configuration: rejoin, clean order 0, final order by record,
// preread links on reel "PRERD", cut rule 3, renumbering.
std::array<uint8_t, 22> PluginCleanConfig(uint8_t final_order = 1, uint8_t tag = 0) {
  ctconfig c{};
  c.rejoin = 1;
  c.clean_order = 0;
  c.final_order = final_order;
  c.link_preread = 1;
  std::memcpy(c.preread_reel, "PRERD ", 7);
  c.unused1[0] = c.unused1[1] = 0;
  c.cut_rule = 3;
  c.tag_six_char_names = 0;
  c.tag_char = tag;
  c.unused2[0] = '^';
  c.unused2[1] = ' ';
  c.keep_learn_data = 1;
  c.keep_gpi = 1;
  c.renumber = 1;
  c.unused3 = 1;
  std::array<uint8_t, 22> bytes{};
  std::memcpy(bytes.data(), &c, sizeof c);
  return bytes;
}

TEST_F(EdlOpsCleanFile, CleansIntoGoldenOutput) {
  struct Case {
    uint8_t final_order;
    const char* golden;
  };
  for (const Case& c :
       {Case{1, "clean_record.edl"}, Case{3, "clean_reel.edl"}, Case{0, "clean_list.edl"}}) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    const std::string in = Scratch("clean_in.edl");
    const std::string out = Scratch("clean_out.edl");
    fs::remove(in);
    fs::copy_file(Data("clean_in.edl"), in);
    const auto cfg = PluginCleanConfig(c.final_order);
    ASSERT_EQ(0, Quil_Clean(in.c_str(), out.c_str(), cfg.data())) << Quil_GetErrorNumber();
    ExpectGolden(c.golden, ReadFile(out));
    EXPECT_EQ(ReadFile(Data("clean_in.edl")), ReadFile(in));
    uint32_t type = 0;
    uint32_t creator = 0;
    ASSERT_EQ(0, VOL_GetFileTypeCreator(out.c_str(), &type, &creator));
    EXPECT_EQ(0x54455854u, type);
    EXPECT_EQ(0x6E746C61u, creator);
    ASSERT_EQ(0, VOL_GetFileTypeCreator(in.c_str(), &type, &creator));
    EXPECT_EQ(0u, type);
    EXPECT_EQ(nullptr, st.read.infile);
    EXPECT_EQ(2u, FilesIn(scratch_.string()));
    fs::remove(out);
  }
}

TEST_F(EdlOpsCleanFile, TagCharacterNamesTheFileWritten) {
  const std::string in = Scratch("clean_in.edl");
  fs::copy_file(Data("clean_in.edl"), in);
  const std::string out = Scratch("ABCDEFGH.EDL");
  const auto cfg = PluginCleanConfig(1, 'X');
  ASSERT_EQ(0, Quil_Clean(in.c_str(), out.c_str(), cfg.data())) << Quil_GetErrorNumber();
  EXPECT_FALSE(fs::exists(out));
  const std::string tagged = Scratch("ABCDEFGX.EDL");
  ASSERT_TRUE(fs::exists(tagged));
  ExpectGolden("clean_record.edl", ReadFile(tagged));
  uint32_t type = 0;
  uint32_t creator = 0;
  EXPECT_EQ(0, VOL_GetFileTypeCreator(tagged.c_str(), &type, &creator));
}

// A CMX 3600 list of 1,200 events, as other systems write one (event numbers
// of four digits), reads, cleans and is written whole in its own format with
// every event.
TEST_F(EdlOpsCleanFile, AListPastTheSplitLimitIsCleanedWhole) {
  edl_test::ListShape shape;
  shape.events = 1200;
  const std::string in = Scratch("long_in.edl");
  WriteFile(in, edl_test::GenerateCmx3600List(shape));
  const std::string out = Scratch("long_out.edl");
  const auto cfg = PluginCleanConfig(1);
  ASSERT_EQ(0, Quil_Clean(in.c_str(), out.c_str(), cfg.data())) << Quil_GetErrorNumber();
  Edl* again = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(out.c_str(), &again, FCM_NONDROP)) << Quil_GetErrorNumber();
  int n = 0;
  for (const Edl* e = again->next; e != nullptr; e = e->next) ++n;
  EXPECT_GT(n, 999);
  Quil_ReleaseEDLMemory(&again);
}

TEST_F(EdlOpsCleanFile, Failures) {
  EngineState& st = QUIL_State();
  const auto cfg = PluginCleanConfig();
  const std::string in = Scratch("clean_in.edl");
  fs::copy_file(Data("clean_in.edl"), in);
  // Input that cannot be opened.
  EXPECT_EQ(-1, Quil_Clean(Scratch("absent.edl").c_str(), Scratch("o.edl").c_str(), cfg.data()));
  EXPECT_EQ(QERR_FILEOPEN, Quil_GetErrorNumber());
  // Output folder that does not exist.
  EXPECT_EQ(-1, Quil_Clean(in.c_str(), Scratch("no/such/o.edl").c_str(), cfg.data()));
  EXPECT_EQ(QERR_CREATE, Quil_GetErrorNumber());
  // A file that is no list at all.
  const std::string junk = Scratch("junk.txt");
  WriteFile(junk, "hello\r\nworld\r\n");
  EXPECT_EQ(-1, Quil_Clean(junk.c_str(), Scratch("o.edl").c_str(), cfg.data()));
  EXPECT_EQ(QERR_FORMAT, Quil_GetErrorNumber());
  EXPECT_FALSE(fs::exists(Scratch("o.edl")));
  EXPECT_EQ(nullptr, st.read.infile);
  EXPECT_EQ(0u, TempFilesLeft());
  // Missing arguments.
  EXPECT_EQ(-1, Quil_Clean(nullptr, Scratch("o.edl").c_str(), cfg.data()));
  EXPECT_EQ(QERR_NOINPUT, Quil_GetErrorNumber());
}

TEST_F(EdlOpsCleanFile, OutOfMemoryNeverLeavesAPartialOutput) {
  const std::string in = Scratch("clean_in.edl");
  const std::string out = Scratch("clean_out.edl");
  fs::copy_file(Data("clean_in.edl"), in);
  const auto cfg = PluginCleanConfig(1);
  const std::string golden = ReadFile(Data("clean_record.edl"));
  kv_test::FaultSweep sweep;
  sweep.body = [&] { return Quil_Clean(in.c_str(), out.c_str(), cfg.data()) == 0; };
  sweep.check = [&](const kv_test::FaultRun& run) {
    EXPECT_EQ(nullptr, QUIL_State().read.infile);
    if (run.ok) {
      EXPECT_EQ(golden, ReadFile(out));
    } else {
      EXPECT_NE(0, Quil_GetErrorNumber());
    }
  };
  sweep.cleanup = [&] { fs::remove(out); };
  sweep.untouched = {in};
  sweep.no_new_files = {scratch_.string()};
  edl_test::EachRunInItsOwnState(sweep);
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep), 6u);
}

}  // namespace
