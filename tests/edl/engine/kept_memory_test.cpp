// The memory the engine keeps from one list to the next (the blocks of its events and notes,
// the room of its sort index): a list its caller still holds stays whole and releasable across
// the engine's end, and an index built again, for longer and shorter lists, orders every event.
#include <string>
#include <vector>

#include "edl/engine/engine_state.h"
#include "edl/engine/sort.h"
#include "tests/edl/engine/io_test_util.h"
#include "tests/support/case_names.h"
#include "tests/support/edl_list_generator.h"

namespace {

using namespace edl_io_test;

class EdlKeptMemory : public IoTest {
 protected:
  // A generated list of that many events, written to the scratch folder.
  std::string GeneratedList(int events) {
    edl_test::ListShape shape;
    shape.events = events;
    const std::string path = Scratch("generated_" + std::to_string(events) + ".edl");
    WriteFile(path, edl_test::GenerateCmx3600List(shape));
    return path;
  }
};

// Lists of a few events take blocks of the C library; lists of thousands take most of theirs
// from the engine's own chunks, which the engine's end must not give back while a list lies
// in them.
struct HeldList {
  const char* what;
  int events;  // 0: the sample list
};

const HeldList kHeldLists[] = {
    {"a sample list", 0},
    {"two thousand events", 2000},
};

class EdlKeptMemoryHeld : public EdlKeptMemory, public ::testing::WithParamInterface<HeldList> {};

TEST_P(EdlKeptMemoryHeld, ExitLeavesTheCallersListWholeAndReleasable) {
  const HeldList& c = GetParam();
  const std::string path = c.events == 0 ? SamplePath("otio__cdl.edl") : GeneratedList(c.events);
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP));
  const std::vector<std::string> before = DescribeList(list);
  EXPECT_EQ(0, Quil_Exit());
  EXPECT_EQ(before, DescribeList(list));
  EXPECT_EQ(0, Quil_ReleaseEDLMemory(&list));
  // What was kept of it serves the next list.
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP));
  EXPECT_EQ(before, DescribeList(list));
  EXPECT_EQ(0, Quil_ReleaseEDLMemory(&list));
  EXPECT_EQ(0, Quil_Exit());
}

INSTANTIATE_TEST_SUITE_P(Lists, EdlKeptMemoryHeld, ::testing::ValuesIn(kHeldLists),
                         [](const auto& info) { return kv_test::CaseName(info.param.what); });

// The index's room is kept from one build to the next and is not cleared: a list too long for
// the room kept takes a new one, a shorter one the room kept, and every build puts every
// undeleted event of its list in record order.
TEST_F(EdlKeptMemory, IndexesOfLongerAndShorterListsOrderEveryEvent) {
  EngineState& st = QUIL_State();
  for (const int events : {1000, 3000, 1000, 4000}) {
    SCOPED_TRACE(events);
    Edl* list = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(GeneratedList(events).c_str(), &list, FCM_NONDROP));
    ASSERT_EQ(0, LM_Sort(st, 1));
    int undeleted = 0;
    for (const Edl* e = list->next; e != nullptr; e = e->next) {
      if ((e->flags & EDL_DELETED) == 0) ++undeleted;
    }
    int leaves = 0;
    const Leafnode* previous = nullptr;
    for (const Leafnode* l = st.sort.headleaf; l != nullptr; l = l->next) {
      ++leaves;
      ASSERT_NE(nullptr, l->event);
      if (previous != nullptr) EXPECT_LE(previous->key[0].number, l->key[0].number);
      previous = l;
    }
    EXPECT_EQ(undeleted, leaves);
    EXPECT_EQ(0, Quil_ReleaseEDLMemory(&list));
  }
}

}  // namespace
