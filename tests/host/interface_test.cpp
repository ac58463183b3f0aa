// The plug-in side of the interface: record layouts, tagged argument packing
// and the suite identifier table.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/QVHost.h"

namespace {

// Fixed sizes and offsets make a reordered or widened field fail here; for example QVItemSpec is 8
// bytes with track at offset 2 and index at 4, so index and anything after it share the last 4
// bytes.
TEST(HostRecords, LayoutsKeepFieldOrderAndNaturalWidths) {
  EXPECT_EQ(sizeof(QVItemSpec), 8u);
  EXPECT_EQ(offsetof(QVItemSpec, track), 2u);
  EXPECT_EQ(offsetof(QVItemSpec, index), 4u);
  EXPECT_EQ(sizeof(QVTimeValue), 16u);
  EXPECT_EQ(offsetof(QVTimeValue, base), 8u);
  EXPECT_EQ(offsetof(QVTimeValue, drop), 12u);
  EXPECT_EQ(sizeof(QVRect), 16u);
  EXPECT_EQ(sizeof(QVSuiteID), 16u);
  EXPECT_EQ(offsetof(QVSoundFormatRec, rate), 8u);
  EXPECT_EQ(offsetof(QVFileSpec, platform), 4u);
  EXPECT_EQ(sizeof(QVProgressInfoRec::text), sizeof(void*));
  // A suite pointer travels as a raw pointer; an int32 could not hold it.
  EXPECT_GT(sizeof(void*), sizeof(int32_t));
}

// One expected packing: the tag Pack should choose, and the number it should store, which is the
// value for integers, the type code for the address of a number, and zero for text, other pointers
// and null.
struct PackCase {
  const char* what;
  QVArg arg;
  int32_t tag;
  int32_t number;
};

double g_double = 0;
float g_float = 0;
int32_t g_int = 0;
char g_text[] = "name";

// Pack picks the tag from the argument's C++ type: a literal or char array becomes text, any
// integer (even 0 or -1) keeps its value as kQVArgInt, and a pointer is kQVArgPointer.
TEST(HostArguments, EachArgumentKeepsItsKind) {
  const QVSuiteID id = kQVStringSuiteID;
  const PackCase cases[] = {
      {"key text", qv_detail::Pack("media"), kQVArgText, 0},
      {"host string", qv_detail::Pack(g_text), kQVArgText, 0},
      {"interned key", qv_detail::Pack(0x40000003), kQVArgInt, 0x40000003},
      {"index", qv_detail::Pack(2), kQVArgInt, 2},
      {"append", qv_detail::Pack(-1), kQVArgInt, -1},
      {"terminator", qv_detail::Pack(0), kQVArgInt, 0},
      {"suite identifier", qv_detail::Pack(&id), kQVArgPointer, 0},
      {"address of float64", qv_detail::Pack(&g_double), kQVArgPointer, kQVTypeFloat64},
      {"address of float32", qv_detail::Pack(&g_float), kQVArgPointer, kQVTypeFloat32},
      {"address of int32", qv_detail::Pack(&g_int), kQVArgPointer, kQVTypeInt32},
      {"null", qv_detail::Pack(nullptr), kQVArgPointer, 0},
  };
  for (const PackCase& c : cases) {
    EXPECT_EQ(c.arg.tag, c.tag) << c.what;
    EXPECT_EQ(c.arg.number, c.number) << c.what;
  }
}

// count is the number of template arguments, including a trailing 0, so a zero argument is packed
// rather than taken as the end; an empty list has count 0.
TEST(HostArguments, PackedListCountsEveryArgument) {
  const qv_detail::Packed<const char*, int, int> p("lib", 3, 0);
  EXPECT_EQ(p.count, 3);
  EXPECT_EQ(p.args[2].tag, kQVArgInt);
  EXPECT_EQ(p.args[2].number, 0);
  const qv_detail::Packed<> empty;
  EXPECT_EQ(empty.count, 0);
}

// Checked at compile time: pointers and a trailing int pass, while a leading int or any double by
// value fails, and an empty list passes.
TEST(HostArguments, TemplatesTakeNumbersOnlyByAddress) {
  static_assert(qv_detail::FormatArgumentsByAddress<const char*, double*, int>());
  static_assert(qv_detail::FormatArgumentsByAddress<>());
  static_assert(!qv_detail::FormatArgumentsByAddress<int, const char*>());
  static_assert(!qv_detail::FormatArgumentsByAddress<double, int>());
  static_assert(!qv_detail::FormatArgumentsByAddress<const char*, double>());
  SUCCEED();
}

// Formats the identifier as lowercase hexadecimal in 8-4-4-4-12 groups; the 36 characters and
// terminator fit in 40 bytes.
std::string Text(const QVSuiteID& id) {
  char b[40];
  std::snprintf(b, sizeof b, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(id.data1), static_cast<unsigned>(id.data2),
                static_cast<unsigned>(id.data3), id.data4[0], id.data4[1], id.data4[2], id.data4[3],
                id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
  return b;
}

struct SuiteEntry {
  const char* global;
  const char* text;
  QVSuiteID id;
};

// QV_SUITE_LIST expands SUITE_ENTRY once per suite, so the table gets the global's name as text,
// the identifier text and the k<type>ID constant pasted from the type.
#define SUITE_ENTRY(global, type, text, ...) {#global, text, k##type##ID},
const SuiteEntry kEntries[] = {QV_SUITE_LIST(SUITE_ENTRY)};
#undef SUITE_ENTRY

TEST(HostSuites, IdentifiersMatchTheirTextAndAreDistinct) {
  std::set<std::string> seen;
  for (const SuiteEntry& e : kEntries) {
    EXPECT_EQ(Text(e.id), e.text) << e.global;
    EXPECT_TRUE(seen.insert(e.text).second) << e.global;
  }
  EXPECT_EQ(Text(kQVXMLSupportSuiteAltID), kQVXMLSupportAltIDText);
  EXPECT_FALSE(seen.count(kQVXMLSupportAltIDText));
}

// Besides the table's first and 39th entries, the register identifier's first and last bytes are
// checked against the start and end of its text.
TEST(HostSuites, TheEntryTableLeadsWithTheRegisterSuite) {
  // The 39 identifiers plug-ins use as given come first, gRegisterLib at 0.
  ASSERT_GE(std::size(kEntries), 39u);
  EXPECT_STREQ(kEntries[0].global, "gRegisterLib");
  EXPECT_STREQ(kEntries[0].text, "486177e4-d5cb-11d4-90eb-0030657e6876");
  EXPECT_STREQ(kEntries[38].global, "gEditAddLib");
  EXPECT_STREQ(kEntries[38].text, "e075ab5c-9938-11d8-9adb-0003939bab1c");
  EXPECT_EQ(kQVRegisterSuiteID.data1, 0x486177e4u);
  EXPECT_EQ(kQVRegisterSuiteID.data4[7], 0x76);
}

int g_released = 0;
void CountRelease(void*) { ++g_released; }

// g_released counts CountRelease calls: out() releases the held reference (count 1), release()
// hands one over without releasing, so only the manual release adds the second and leaving the
// scope adds none.
TEST(HostRefs, AnOwnerReleasesItsReferenceOnce) {
  g_released = 0;
  {
    QVRef<char> a(static_cast<char*>(QVMemoryPtrCreate(4, CountRelease, 1, 0, -1)));
    QVRef<char> b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    QVRef<char> c;
    c = std::move(b);
    char** slot = c.out();  // an out argument drops the old reference first
    EXPECT_EQ(g_released, 1);
    *slot = static_cast<char*>(QVMemoryPtrCreate(4, CountRelease, 1, 0, -1));
    char* kept = c.release();
    EXPECT_FALSE(c);
    QVMemoryPtrRelease(kept);
    EXPECT_EQ(g_released, 2);
  }
  EXPECT_EQ(g_released, 2);
}

}  // namespace
