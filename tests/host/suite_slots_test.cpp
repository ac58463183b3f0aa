// The suites of the host interface are only ever appended to: a bundle built against an older
// header calls a slot by its offset, so a slot moved, inserted before others or removed sends
// that bundle's call to another function. The slots of every suite record, in declaration
// order, come from the headers themselves (suite_slots.awk lists them at build time) and their
// offsets from the compiler; tests/data/host/suite_slots.txt pins what has been published.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/QVSuites.h"

namespace {

struct Slot {
  std::string suite;
  std::string name;
  std::size_t offset = 0;
};

struct BuiltSlot {
  const char* suite;
  const char* name;
  std::size_t offset;
  std::size_t suite_size;
};

#define KV_SUITE_SLOT(suite, slot) {#suite, #slot, offsetof(suite, slot), sizeof(suite)},
constexpr BuiltSlot kBuiltSlots[] = {
#include "suite_slots.inc"
};
#undef KV_SUITE_SLOT

#define KV_LISTED_SUITE(global, type, ...) #type,
const char* const kListedSuites[] = {QV_SUITE_LIST(KV_LISTED_SUITE)};
#undef KV_LISTED_SUITE

const char* const kPinnedListPath = KV_TEST_DATA "/host/suite_slots.txt";

// Each suite's slots in declaration order.
std::map<std::string, std::vector<Slot>> BuiltSuites() {
  std::map<std::string, std::vector<Slot>> suites;
  for (const BuiltSlot& b : kBuiltSlots) suites[b.suite].push_back({b.suite, b.name, b.offset});
  return suites;
}

// The pinned list: "<suite> <offset> <slot>" lines in slot order; "#" starts a comment line.
std::map<std::string, std::vector<Slot>> PinnedSuites(std::string* error) {
  std::map<std::string, std::vector<Slot>> suites;
  std::ifstream in(kPinnedListPath);
  if (!in) {
    *error = std::string("cannot read ") + kPinnedListPath;
    return suites;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Slot s;
    std::string rest;
    if (!(fields >> s.suite >> s.offset >> s.name) || (fields >> rest)) {
      *error = std::string(kPinnedListPath) + ":" + std::to_string(number) + ": not a slot line";
      return suites;
    }
    suites[s.suite].push_back(s);
  }
  return suites;
}

std::string PinnedLine(const Slot& s) {
  return s.suite + " " + std::to_string(s.offset) + " " + s.name;
}

// The listing read every slot: a suite's offsets rise one slot at a time to the record's end,
// so a slot the listing missed or read twice would show as a gap or a repeat.
TEST(SuiteSlots, TheListingReadsEverySlotOfEveryServedSuite) {
  std::set<std::string> built;
  for (std::size_t i = 0; i < std::size(kBuiltSlots); ++i) {
    const BuiltSlot& b = kBuiltSlots[i];
    built.insert(b.suite);
    const bool first = i == 0 || std::string(kBuiltSlots[i - 1].suite) != b.suite;
    const bool last =
        i + 1 == std::size(kBuiltSlots) || std::string(kBuiltSlots[i + 1].suite) != b.suite;
    if (first) {
      EXPECT_EQ(b.offset, 0u) << b.suite << "." << b.name;
    } else {
      const std::size_t step = b.offset - kBuiltSlots[i - 1].offset;
      EXPECT_TRUE(b.offset > kBuiltSlots[i - 1].offset && step <= sizeof(void*))
          << b.suite << "." << b.name << " at " << b.offset;
    }
    if (last) {
      EXPECT_GT(b.suite_size, b.offset) << b.suite;
      EXPECT_LE(b.suite_size - b.offset, sizeof(void*)) << b.suite << " ends after " << b.name;
    }
  }
  for (const char* suite : kListedSuites) EXPECT_EQ(built.count(suite), 1u) << suite;
  EXPECT_EQ(built.size(), std::size(kListedSuites));
}

// Every pinned slot keeps its name at its offset; slots after the pinned ones are appended and
// pass (their lines are printed, to be added to the list once they are published).
TEST(SuiteSlots, EveryPinnedSlotKeepsItsNameAndOffset) {
  std::string error;
  const auto pinned = PinnedSuites(&error);
  ASSERT_EQ(error, "");
  const auto built = BuiltSuites();
  for (const auto& [suite, slots] : pinned) {
    const auto it = built.find(suite);
    if (it == built.end()) {
      ADD_FAILURE() << suite << " is pinned but no header declares it";
      continue;
    }
    const std::vector<Slot>& now = it->second;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (i >= now.size()) {
        ADD_FAILURE() << suite << " lost its slot " << slots[i].name << " at " << slots[i].offset;
        break;
      }
      if (now[i].name != slots[i].name || now[i].offset != slots[i].offset) {
        ADD_FAILURE() << suite << " slot " << i << ": pinned " << slots[i].name << " at "
                      << slots[i].offset << ", the header has " << now[i].name << " at "
                      << now[i].offset << " (a suite's slots are only ever appended)";
        break;
      }
    }
  }
  std::string unpinned;
  for (const auto& [suite, slots] : built) {
    const auto it = pinned.find(suite);
    const std::size_t from = it == pinned.end() ? 0 : it->second.size();
    for (std::size_t i = from; i < slots.size(); ++i) unpinned += PinnedLine(slots[i]) + "\n";
  }
  if (!unpinned.empty()) {
    std::cout << "Appended slots not yet in " << kPinnedListPath << ":\n" << unpinned;
  }
}

}  // namespace
