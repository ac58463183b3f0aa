// The dictionary suite as plug-ins call it: suite fetches, typed values along
// key paths, presence probes, lists, interned keys, builds and references.
#include <cstring>
#include <string>
#include <vector>

#include "platform/kavanta/store/kvstore.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace {

using kvtest::HostTest;

// Fixture that gives each test its own empty node_, released before the host's teardown runs.
class DictTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    node_ = QVDictCreate(0);
    ASSERT_NE(node_, nullptr);
  }
  void TearDown() override {
    QVMemoryPtrRelease(node_);
    HostTest::TearDown();
  }
  QVDictInt* node_ = nullptr;
};

// --- suites -----------------------------------------------------------------

#define SUITE_ROW(global, type, text, ...) {#global, &k##type##ID},
// One row per entry of QV_SUITE_LIST. SUITE_ROW turns each entry into its global's name as text
// and the address of its k<type>ID, so the table grows with the list and needs no edits of its
// own.
struct SuiteRow {
  const char* global;
  const QVSuiteID* id;
};
const SuiteRow kSuiteRows[] = {QV_SUITE_LIST(SUITE_ROW)};
#undef SUITE_ROW

// Each suite is fetched from the root (-1) under "lib" plus its ID, as a raw pointer. Its first
// 32-bit word is the suite's size field, so it must be at least the size of that word.
TEST_F(HostTest, EverySuiteIsServedAsARawPointer) {
  for (const SuiteRow& row : kSuiteRows) {
    const void* suite = nullptr;
    ASSERT_EQ(QVDictGetValueAtPath(-1, &suite, kQVTypePointer, "lib", row.id, 0), 0) << row.global;
    ASSERT_NE(suite, nullptr) << row.global;
    EXPECT_GE(*static_cast<const uint32_t*>(suite), sizeof(uint32_t)) << row.global;
  }
  const void* alt = nullptr;
  // The alternate XML ID answers the very pointer held by gXMLSupportLib, not a second suite.
  ASSERT_EQ(QVDictGetValueAtPath(-1, &alt, kQVTypePointer, "lib", &kQVXMLSupportSuiteAltID, 0), 0);
  EXPECT_EQ(alt, gXMLSupportLib);
  EXPECT_EQ(gStringLib->structSize, sizeof(QVStringSuite));
}

// A 32-bit integer cannot hold a suite pointer: the fetch written with type 1
// is refused rather than cut.
TEST_F(HostTest, ASuiteFetchedAsInt32AnswersWrongType) {
  // Seeded with 7 so the test can see that the refused fetch wrote nothing into the smaller
  // integer.
  int32_t truncated = 7;
  EXPECT_EQ(QVDictGetValueAtPath(-1, &truncated, kQVTypeInt32, "lib", &kQVRegisterSuiteID, 0),
            kQVErrWrongType);
  EXPECT_EQ(truncated, 7);
}

TEST_F(HostTest, AnUnknownSuiteIsAbsent) {
  // An ID that no suite was registered or published under.
  const QVSuiteID unknown = {0x01020304u, 5, 6, {7, 8, 9, 10, 11, 12, 13, 14}};
  const void* suite = nullptr;
  EXPECT_EQ(QVDictGetValueAtPath(-1, &suite, kQVTypePointer, "lib", &unknown, 0), kQVErrAbsent);
}

TEST_F(HostTest, APublishedSuiteIsFetchedLikeAHostSuite) {
  // The suite's first field is its own size, as in the host's suites. QVDictPublishSuite takes the
  // address of the pointer, and QVFetchSuite must answer the published pointer itself.
  static const QVUndoSuite mine = {sizeof(QVUndoSuite), nullptr, nullptr, nullptr, nullptr};
  const QVSuiteID id = {
      0xbe4fddf4u, 0x34f4, 0x11d1, {0xdc, 0x01, 0x08, 0x00, 0x08, 0xbf, 0xb7, 0x4b}};
  const QVUndoSuite* published = &mine;
  ASSERT_EQ(QVDictPublishSuite(&id, &published), 0);
  const QVUndoSuite* fetched = nullptr;
  ASSERT_EQ(QVFetchSuite(&fetched, &id), 0);
  EXPECT_EQ(fetched, &mine);
}

// --- typed values -----------------------------------------------------------

struct TypeCase {
  const char* name;
  QVValueType type;
  std::vector<unsigned char> bytes;
};

// Raw bytes of a value, so each type's round trip is compared byte for byte whatever its layout.
std::vector<unsigned char> Bytes(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  return {b, b + n};
}

// One value per storable type, each with contents that show damage: negative, fractional, large or
// non-null. A round trip that dropped, cut or reordered bytes fails the compare. The test only
// stores and compares the pointer value; it never follows it.
std::vector<TypeCase> TypeCases() {
  const int32_t i = -123456;
  const float f = 0.1f;
  const double d = -2.5e-7;
  const uint8_t b = 1;
  const int32_t q = 2;
  const QVRect r = {1, 2, 300, 400};
  QVTimeValue t{};
  t.frames = 107892.0;
  t.base = 2997;
  t.drop = 1;
  const QVItemSpec s = {2, -3, 70000};
  const int64_t l = 1234567890123456789LL;
  void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234));
  return {
      {"int32", kQVTypeInt32, Bytes(&i, sizeof i)},
      {"float32", kQVTypeFloat32, Bytes(&f, sizeof f)},
      {"float64", kQVTypeFloat64, Bytes(&d, sizeof d)},
      {"bool", kQVTypeBool, Bytes(&b, sizeof b)},
      {"quality", kQVTypeQuality, Bytes(&q, sizeof q)},
      {"rect", kQVTypeRect, Bytes(&r, sizeof r)},
      {"time", kQVTypeTime, Bytes(&t, sizeof t)},
      {"itemspec", kQVTypeItemSpec, Bytes(&s, sizeof s)},
      {"int64", kQVTypeInt64, Bytes(&l, sizeof l)},
      {"pointer", kQVTypePointer, Bytes(&p, sizeof p)},
  };
}

class TypedValues : public DictTest, public ::testing::WithParamInterface<TypeCase> {};

// Set under "value", read back, then check three rules: no conversion to another type, a flag
// probe of a non-flag value answers wrong type, and a get with a null address only tests presence
// and type.
TEST_P(TypedValues, RoundTripAndRefuseOtherTypes) {
  const TypeCase& c = GetParam();
  ASSERT_EQ(QVDictSetValueAtPath(node_, c.bytes.data(), c.type, "value", 0), 0);
  // Filled with 0xEE so a get that left any byte unwritten fails the compare.
  std::vector<unsigned char> out(c.bytes.size(), 0xEE);
  ASSERT_EQ(QVDictGetValueAtPath(node_, out.data(), c.type, "value", 0), 0);
  EXPECT_EQ(out, c.bytes);
  // No conversion between types.
  const QVValueType other = c.type == kQVTypeInt32 ? kQVTypeInt64 : kQVTypeInt32;
  int64_t scratch = 0;
  EXPECT_EQ(QVDictGetValueAtPath(node_, &scratch, other, "value", 0), kQVErrWrongType);
  // The presence probe of a present non-flag value.
  EXPECT_EQ(QVDictGetValueAtPath(node_, nullptr, kQVTypeFlag, "value", 0), kQVErrWrongType);
  // A get without an address only tests presence and type.
  EXPECT_EQ(QVDictGetValueAtPath(node_, nullptr, c.type, "value", 0), 0);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, TypedValues, ::testing::ValuesIn(TypeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- virtual keys -------------------------------------------------------------

// A virtual key's row answers for the nodes it applies to; the store keeps nothing for them and
// stores the key as any other in every other node.
QVDictInt* gProbed = nullptr;
int32_t gProbeValue = 0;

// The row answers only for the node held in gProbed; when gProbed is null, no node matches.
bool AppliesToProbed(QVDictInt* node) { return node == gProbed; }

// Answers gProbeValue only when the type is int32. A null address counts as a presence probe and
// still succeeds.
int32_t GetProbe(QVDictInt*, void* value, QVValueType type) {
  if (type != kQVTypeInt32) return kQVErrWrongType;
  if (value != nullptr) *static_cast<int32_t*>(value) = gProbeValue;
  return kQVNoErr;
}

// Keeps the value in a global rather than the node, so the test can see that the row took it. A
// null value or any type other than int32 is refused as wrong type.
int32_t SetProbe(QVDictInt*, const void* value, QVValueType type) {
  if (type != kQVTypeInt32 || value == nullptr) return kQVErrWrongType;
  gProbeValue = *static_cast<const int32_t*>(value);
  return kQVNoErr;
}

// The registration lasts for the rest of the test. While gProbed is node_, gets and sets of
// "probe" go through the row.
TEST_F(DictTest, AVirtualKeyIsAnsweredByItsRowAndStoredElsewhere) {
  kvh::RegisterVirtualKey(
      {.key = "probe", .applies = AppliesToProbed, .get = GetProbe, .set = SetProbe});
  gProbed = node_;
  const int32_t seven = 7;
  ASSERT_EQ(QVDictSetValueAtPath(node_, &seven, kQVTypeInt32, "probe", 0), 0);
  EXPECT_EQ(gProbeValue, 7);
  gProbeValue = 8;
  int32_t out = 0;
  ASSERT_EQ(QVDictGetValueAtPath(node_, &out, kQVTypeInt32, "probe", 0), 0);
  EXPECT_EQ(out, 8);
  const double half = 0.5;
  // The row, not the store, refuses the double.
  EXPECT_EQ(QVDictSetValueAtPath(node_, &half, kQVTypeFloat64, "probe", 0), kQVErrWrongType);
  // The node itself keeps nothing under the key.
  gProbed = nullptr;
  // Cleared, node_ is an ordinary node again; the earlier set stored nothing in it, so the key is
  // absent.
  EXPECT_EQ(QVDictGetValueAtPath(node_, &out, kQVTypeInt32, "probe", 0), kQVErrAbsent);
  // Another node stores the key as usual, and the row is not asked.
  ASSERT_EQ(QVDictSetValueAtPath(node_, &half, kQVTypeFloat64, "probe", 0), 0);
  double back = 0;
  ASSERT_EQ(QVDictGetValueAtPath(node_, &back, kQVTypeFloat64, "probe", 0), 0);
  EXPECT_EQ(back, 0.5);
  // Still 8: storing the double in an ordinary node never called SetProbe.
  EXPECT_EQ(gProbeValue, 8);
}

// A null address with the flag type answers 0 for a flag, wrong type for a value of another type,
// and absent for a missing key.
TEST_F(DictTest, PresenceProbeTellsFlagOtherAndAbsent) {
  ASSERT_EQ(QVDictSetValueAtPath(node_, nullptr, kQVTypeFlag, "flag", 0), 0);
  const int32_t one = 1;
  ASSERT_EQ(QVDictSetValue(node_, &one, kQVTypeInt32, "number"), 0);
  EXPECT_EQ(QVDictGetValueAtPath(node_, nullptr, kQVTypeFlag, "flag", 0), 0);
  EXPECT_EQ(QVDictGetValueAtPath(node_, nullptr, kQVTypeFlag, "number", 0), kQVErrWrongType);
  EXPECT_EQ(QVDictGetValueAtPath(node_, nullptr, kQVTypeFlag, "missing", 0), kQVErrAbsent);
}

// Each listed type is one the store does not hold. A get answers wrong type when the key exists
// and absent when it does not, and a set is refused as a bad argument.
TEST_F(DictTest, UnstoredTypesAreAbsentOrWrongType) {
  const int32_t one = 1;
  ASSERT_EQ(QVDictSetValue(node_, &one, kQVTypeInt32, "n"), 0);
  int32_t out = 0;
  for (QVValueType t : {14, 15, 16, 18, 24, 25, 29}) {
    EXPECT_EQ(QVDictGetValue(node_, &out, t, "n"), kQVErrWrongType) << t;
    EXPECT_EQ(QVDictGetValue(node_, &out, t, "absent"), kQVErrAbsent) << t;
    EXPECT_EQ(QVDictSetValue(node_, &one, t, "n"), kQVErrBadArgument) << t;
  }
}

// Setting along a path never makes the missing dictionaries: a/b/c stays absent until a/b is
// created.
TEST_F(DictTest, MissingIntermediateDictionaryAnswersAbsent) {
  const int32_t v = 5;
  EXPECT_EQ(QVDictSetValueAtPath(node_, &v, kQVTypeInt32, "a", "b", "c", 0), kQVErrAbsent);
  ASSERT_EQ(QVDictCreateNodeAtPath(node_, 0, 0, "a", "b", 0), 0);
  ASSERT_EQ(QVDictSetValueAtPath(node_, &v, kQVTypeInt32, "a", "b", "c", 0), 0);
  // Existing nodes are kept by a second create.
  ASSERT_EQ(QVDictCreateNodeAtPath(node_, 0, 0, "a", "b", 0), 0);
  int32_t out = 0;
  EXPECT_EQ(QVDictGetValueAtPath(node_, &out, kQVTypeInt32, "a", "b", "c", 0), 0);
  EXPECT_EQ(out, 5);
  // A value in the way of a path is of the wrong type.
  EXPECT_EQ(QVDictGetValueAtPath(node_, &out, kQVTypeInt32, "a", "b", "c", "d", 0),
            kQVErrWrongType);
}

// Refused: a null node, a pointer that is no node, a null value for a non-flag type, an empty key,
// and -7 used as a key.
TEST_F(DictTest, BadArgumentsAreRefused) {
  int32_t out = 0;
  EXPECT_EQ(QVDictGetValueAtPath(nullptr, &out, kQVTypeInt32, "x", 0), kQVErrBadArgument);
  int not_a_node = 0;
  EXPECT_EQ(
      QVDictGetValueAtPath(reinterpret_cast<QVDictInt*>(&not_a_node), &out, kQVTypeInt32, "x", 0),
      kQVErrBadArgument);
  EXPECT_EQ(QVDictSetValueAtPath(node_, nullptr, kQVTypeInt32, "x", 0), kQVErrBadArgument);
  EXPECT_EQ(QVDictSetValueAtPath(node_, &out, kQVTypeInt32, "", 0), kQVErrBadArgument);
  EXPECT_EQ(QVDictSetValueAtPath(node_, &out, kQVTypeInt32, -7, 0), kQVErrBadArgument);
  // A type-7 value must be a host block.
  void* not_a_block = &out;
  // The block and dict types both take a pointer that must be a host block; the address of a local
  // is refused for both.
  EXPECT_EQ(QVDictSetValue(node_, &not_a_block, kQVTypeBlock, "b"), kQVErrBadArgument);
  EXPECT_EQ(QVDictSetValue(node_, &not_a_block, kQVTypeDict, "d"), kQVErrBadArgument);
}

// --- keys -------------------------------------------------------------------

TEST_F(DictTest, InternedKeysCarryBit30AndNameTheSameEntry) {
  // Making a key twice from the same text gives the same integer. The case of the text counts, so
  // "ClipName" gets a key of its own.
  const int32_t k1 = QVDictMakeKey("clipName");
  const int32_t k2 = QVDictMakeKey("clipName");
  const int32_t k3 = QVDictMakeKey("ClipName");
  EXPECT_EQ(k1 & kQVKeyBit, kQVKeyBit);
  EXPECT_EQ(k1, k2);
  EXPECT_NE(k1, k3);
  const int32_t v = 42;
  // An entry set through a made key is found by its text as well.
  ASSERT_EQ(QVDictSetValue(node_, &v, kQVTypeInt32, k1), 0);
  int32_t out = 0;
  ASSERT_EQ(QVDictGetValue(node_, &out, kQVTypeInt32, "clipName"), 0);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(QVDictGetValue(node_, &out, kQVTypeInt32, k3), kQVErrAbsent);
  // An integer with bit 30 that was never handed out is no key.
  EXPECT_EQ(QVDictGetValue(node_, &out, kQVTypeInt32, kQVKeyBit | 0x3ffffff0), kQVErrBadArgument);
}

// --- lists ------------------------------------------------------------------

int32_t IntAt(QVDictInt* list, int32_t index) {
  // Starts at -1 so that a failed get shows as -1; the return code is ignored.
  int32_t v = -1;
  QVDictGetValue(list, &v, kQVTypeInt32, index);
  return v;
}

// The store with its nodes, values and entry lists in the core's pool, as outside the sanitizer
// build: a tree of many nodes holding values of every kind and entry lists of many lengths reads
// back whole after keys were replaced and removed, and the pool's chunks go back to the system
// when the host quits.
class PooledStoreTest : public HostTest {
 protected:
  // The pool is switched on before the host starts, so all of this host's store allocations use
  // it. The previous setting is saved here and restored after teardown.
  void SetUp() override {
    was_ = kv::core::SetPoolEnabled(true);
    HostTest::SetUp();
  }
  void TearDown() override {
    HostTest::TearDown();
    kv::core::SetPoolEnabled(was_);
  }
  bool was_ = false;
};

TEST_F(PooledStoreTest, ATreeReadsBackWholeAndThePoolGoesWithTheHost) {
  // The started host already holds pool chunks; the last check needs them all gone.
  ASSERT_GT(kv::core::PoolUse().chunks, 0u);
  constexpr int32_t kNodes = 4000;
  QVDictInt* list = QVDictCreateList(kQVTypeDict, 0, 0);
  ASSERT_NE(list, nullptr);
  const QVRect rect = {1, 2, 3, 4};
  for (int32_t i = 0; i < kNodes; ++i) {
    QVDictInt* node = QVDictCreate(0);
    ASSERT_NE(node, nullptr);
    // Strings of 0 to 49 characters, with letters cycling a to z, so the pool serves many
    // allocation sizes.
    const std::string text(static_cast<std::size_t>(i % 50), static_cast<char>('a' + i % 26));
    const double d = i * 0.5;
    // Shifting by 40 gives values that need more than 32 bits, so a store that cut int64 to 32
    // bits fails. The largest i is 3999, which stays well inside 64 bits.
    const int64_t big = int64_t{i} << 40;
    ASSERT_EQ(QVDictSetValues(node, 0, "i", &i, kQVTypeInt32, "d", &d, kQVTypeFloat64, "l", &big,
                              kQVTypeInt64, "r", &rect, kQVTypeRect, 0),
              0);
    const char* chars = text.c_str();
    ASSERT_EQ(QVDictSetValueAtPath(node, &chars, kQVTypeString, "s", 0), 0);
    // Entry lists of every length up to 40.
    for (int32_t k = 0; k < i % 41; ++k) {
      ASSERT_EQ(QVDictSetValueAtPath(node, &k, kQVTypeInt32, ("k" + std::to_string(k)).c_str(), 0),
                0);
    }
    // Replacing "i" after the k-keys exist must keep the entry count and leave every other key in
    // place.
    const int32_t replaced = -i;
    ASSERT_EQ(QVDictSetValueAtPath(node, &replaced, kQVTypeInt32, "i", 0), 0);
    // Nodes with more than three k-keys lose "k1" from the middle of their entry list.
    if (i % 41 > 3) {
      ASSERT_EQ(QVDictRemoveAtPath(node, 0, "k1", 0), 0);
    }
    // Appended at -1. The list keeps its own reference, so releasing ours leaves the node alive.
    ASSERT_EQ(QVDictSetValueAtPath(list, &node, kQVTypeDict, -1, 0), 0);
    QVMemoryPtrRelease(node);
  }
  for (int32_t i = 0; i < kNodes; ++i) {
    QVDictInt* node = nullptr;
    // Lists are one-based, so node i is read back at index i + 1.
    ASSERT_EQ(QVDictGetValueAtPath(list, &node, kQVTypeDict, i + 1, 0), 0);
    int32_t n = 0;
    double d = 0;
    int64_t big = 0;
    QVRect r{};
    char* text = nullptr;
    ASSERT_EQ(QVDictGetValues(node, 0, "i", &n, kQVTypeInt32, "d", &d, kQVTypeFloat64, "l", &big,
                              kQVTypeInt64, "r", &r, kQVTypeRect, "s", &text, kQVTypeString, 0),
              0);
    EXPECT_EQ(n, -i);
    EXPECT_EQ(d, i * 0.5);
    EXPECT_EQ(big, int64_t{i} << 40);
    EXPECT_EQ(std::memcmp(&r, &rect, sizeof r), 0);
    EXPECT_EQ(std::string(text),
              std::string(static_cast<std::size_t>(i % 50), static_cast<char>('a' + i % 26)));
    // String gets hand out a reference that the caller must release.
    QVMemoryPtrRelease(text);
    int32_t count = 0;
    ASSERT_EQ(QVDictCountAtPath(node, 0, &count, 0), 0);
    // Five fixed keys (i, d, l, r, s), plus i % 41 k-keys, minus k1 when it was removed. For
    // example, i = 45 gives i % 41 = 4, so 5 + 4 - 1 = 8.
    EXPECT_EQ(count, 5 + i % 41 - (i % 41 > 3 ? 1 : 0));
    for (int32_t k = 0; k < i % 41; ++k) {
      int32_t v = -1;
      const int32_t err =
          QVDictGetValueAtPath(node, &v, kQVTypeInt32, ("k" + std::to_string(k)).c_str(), 0);
      if (k == 1 && i % 41 > 3) {
        EXPECT_EQ(err, kQVErrAbsent);
      } else {
        EXPECT_EQ(err, 0);
        EXPECT_EQ(v, k);
      }
    }
    QVMemoryPtrRelease(node);
  }
  QVMemoryPtrRelease(list);
  // After quitting, no block may be live and every pool chunk must be back with the system.
  kv::host::Quit();
  EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  EXPECT_EQ(kv::core::PoolUse().chunks, 0u);
}

TEST_F(DictTest, ListsAreOneBasedAndAppendWithMinusOneOrCountPlusOne) {
  QVDictInt* list = nullptr;
  ASSERT_EQ(QVDictCreateListAtPath(node_, &list, kQVTypeInt32, 4, "items", 0), 0);
  // Appending with -1 gives 10 at index 1 and 20 at index 2.
  for (int32_t v : {10, 20}) ASSERT_EQ(QVDictSetValue(list, &v, kQVTypeInt32, -1), 0);
  const int32_t thirty = 30;
  // The list holds two entries, so index 3 is count + 1 and appends. Index 5 would leave a gap at
  // 4 and is refused as absent.
  ASSERT_EQ(QVDictSetValueAtPath(node_, &thirty, kQVTypeInt32, "items", 3, 0), 0);  // count + 1
  EXPECT_EQ(QVDictSetValueAtPath(node_, &thirty, kQVTypeInt32, "items", 5, 0), kQVErrAbsent);
  int32_t count = 0;
  ASSERT_EQ(QVDictCountAtPath(node_, 0, &count, "items", 0), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(QVDictGetItemCount(list), 3);
  EXPECT_EQ(IntAt(list, 1), 10);
  EXPECT_EQ(IntAt(list, 3), 30);
  int32_t out = 0;
  EXPECT_EQ(QVDictGetValue(list, &out, kQVTypeInt32, 4), kQVErrAbsent);
  // Removing closes the gap; removing past the end fails.
  ASSERT_EQ(QVDictRemoveAtPath(node_, 3, "items", 1, 0), 0);
  // Removing index 1 moved 20 into its place.
  EXPECT_EQ(IntAt(list, 1), 20);
  EXPECT_EQ(QVDictGetItemCount(list), 2);
  EXPECT_EQ(QVDictRemoveAtPath(node_, 0, "items", 3, 0), kQVErrAbsent);
  // A second create keeps the list and its entries.
  QVDictInt* again = nullptr;
  // A second create of the same path returns the existing list and its entries.
  ASSERT_EQ(QVDictCreateListAtPath(node_, &again, kQVTypeInt32, 0, "items", 0), 0);
  EXPECT_EQ(again, list);
  EXPECT_EQ(QVDictGetItemCount(again), 2);
  QVMemoryPtrRelease(again);
  QVMemoryPtrRelease(list);
  // -1 appends only to lists.
  EXPECT_EQ(QVDictSetValue(node_, &out, kQVTypeInt32, -1), kQVErrBadArgument);
}

// A path of no keys counts the entries of the node itself; a missing path answers absent.
TEST_F(DictTest, CountOfAnEmptyPathCountsTheNode) {
  const int32_t v = 1;
  QVDictSetValue(node_, &v, kQVTypeInt32, "a");
  QVDictSetValue(node_, &v, kQVTypeInt32, "b");
  int32_t count = 0;
  ASSERT_EQ(QVDictCountAtPath(node_, 0, &count, 0), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(QVDictCountAtPath(node_, 0, &count, "none", 0), kQVErrAbsent);
}

TEST_F(DictTest, AddValueAtPathMakesParentsAndAppendsPastAListsEnd) {
  QVDictInt* made = nullptr;
  // AddValueAtPath makes a and b and hands out b; called again, it hands out the same node.
  ASSERT_EQ(QVDictAddValueAtPath(node_, &made, 1, "a", "b", 0), 0);
  ASSERT_NE(made, nullptr);
  QVDictInt* again = nullptr;
  ASSERT_EQ(QVDictAddValueAtPath(node_, &again, 4, "a", "b", 0), 0);
  EXPECT_EQ(again, made);
  QVMemoryPtrRelease(again);
  QVMemoryPtrRelease(made);
  QVDictInt* list = nullptr;
  ASSERT_EQ(QVDictCreateListAtPath(node_, &list, 0, 0, "rows", 0), 0);
  // On a list, index count + 1 appends: 1 into the empty list, then 2.
  ASSERT_EQ(QVDictAddValueAtPath(node_, nullptr, 1, "rows", 1, 0), 0);
  ASSERT_EQ(QVDictAddValueAtPath(node_, nullptr, 1, "rows", 2, 0), 0);
  EXPECT_EQ(QVDictGetItemCount(list), 2);
  QVMemoryPtrRelease(list);
}

// --- several values ---------------------------------------------------------

TEST_F(DictTest, GetValuesFillsWhatItCanAndAnswersTheFirstFailure) {
  // GetValues keeps going after a failure. It fills a and c, leaves b at its -1 seed, and answers
  // the first failure, absent for b.
  const int32_t a = 1;
  const double c = 2.5;
  ASSERT_EQ(QVDictSetValues(node_, 0, "a", &a, kQVTypeInt32, "c", &c, kQVTypeFloat64, 0), 0);
  int32_t ra = 0;
  int32_t rb = -1;
  double rc = 0;
  EXPECT_EQ(QVDictGetValues(node_, 0, "a", &ra, kQVTypeInt32, "b", &rb, kQVTypeInt32, "c", &rc,
                            kQVTypeFloat64, 0),
            kQVErrAbsent);
  EXPECT_EQ(ra, 1);
  EXPECT_EQ(rb, -1);
  EXPECT_EQ(rc, 2.5);
}

TEST_F(DictTest, SetValuesStopsAtTheFirstFailure) {
  // A path in front of the pairs ("opts") picks the node the values go into; it must already
  // exist.
  ASSERT_EQ(QVDictCreateNodeAtPath(node_, 0, 0, "opts", 0), 0);
  const int32_t a = 1;
  // SetValues stops at b's null value: a is written, c never is, and the bad argument is answered.
  EXPECT_EQ(QVDictSetValues(node_, "opts", 0, "a", &a, kQVTypeInt32, "b", nullptr, kQVTypeInt32,
                            "c", &a, kQVTypeInt32, 0),
            kQVErrBadArgument);
  int32_t out = 0;
  EXPECT_EQ(QVDictGetValueAtPath(node_, &out, kQVTypeInt32, "opts", "a", 0), 0);
  EXPECT_EQ(QVDictGetValueAtPath(node_, &out, kQVTypeInt32, "opts", "c", 0), kQVErrAbsent);
  // A path that does not exist is not made.
  EXPECT_EQ(QVDictSetValues(node_, "nowhere", 0, "a", &a, kQVTypeInt32, 0), kQVErrAbsent);
}

// --- builds -----------------------------------------------------------------

TEST_F(DictTest, BuildAppendsADictionaryToAList) {
  QVDictInt* list = QVDictCreateList(0, 0, 0);
  ASSERT_NE(list, nullptr);
  int options = 0;
  void* options_ptr = &options;
  char* name = QVStringCreate(0, "rock name");
  // -1 appends a new dictionary to the list, holding the "rock" pointer and the name.
  ASSERT_EQ(QVDictBuild(list, -1, 0, -23, "rock", &options_ptr, kQVTypePointer, "name", &name,
                        kQVTypeString, 0, 0),
            0);
  EXPECT_EQ(QVDictGetItemCount(list), 1);
  void* got = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(list, &got, kQVTypePointer, 1, "rock", 0), 0);
  // The pointer is stored as given, so the address of the local comes back unchanged.
  EXPECT_EQ(got, &options);
  char* got_name = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(list, &got_name, kQVTypeString, 1, "name", 0), 0);
  EXPECT_STREQ(got_name, "rock name");
  QVMemoryPtrRelease(got_name);
  // The dictionary took its own reference to the name, so the test still releases the one it made.
  QVMemoryPtrRelease(name);
  QVMemoryPtrRelease(list);
}

TEST_F(DictTest, BuildHandsOutTheListItMakes) {
  QVDictInt* children = nullptr;
  // The build hands out through &children the list it made under "children". A get returns the
  // same node, with a reference of its own to release.
  ASSERT_EQ(QVDictBuild(node_, "subtype", 19, -19, "children", &children, -22, 0, 0, 0), 0);
  ASSERT_NE(children, nullptr);
  int32_t subtype = 0;
  ASSERT_EQ(QVDictGetValue(node_, &subtype, kQVTypeInt32, "subtype"), 0);
  EXPECT_EQ(subtype, 19);
  QVDictInt* same = nullptr;
  ASSERT_EQ(QVDictGetValue(node_, &same, kQVTypeDict, "children"), 0);
  EXPECT_EQ(same, children);
  QVMemoryPtrRelease(same);
  QVMemoryPtrRelease(children);
}

TEST_F(DictTest, BuildNestsFlagDictionaries) {
  const char* ext = "txt";
  // Builds nested dictionaries text/NorvoExt holding the flag "txt", with "label" set at the top
  // level in the same call.
  ASSERT_EQ(QVDictBuild(node_, "text", 0, -23, "NorvoExt", 0, -23, ext, 0, kQVTypeFlag, 0, 0,
                        "label", "plain", -31, 0),
            0);
  EXPECT_EQ(QVDictGetValueAtPath(node_, nullptr, kQVTypeFlag, "text", "NorvoExt", "txt", 0), 0);
  char* label = nullptr;
  ASSERT_EQ(QVDictGetValue(node_, &label, kQVTypeString, "label"), 0);
  EXPECT_STREQ(label, "plain");
  QVMemoryPtrRelease(label);
}

TEST_F(DictTest, BuildRefusesMalformedAssignments) {
  EXPECT_EQ(QVDictBuild(node_, "a", 1), kQVErrBadArgument);          // no tag
  EXPECT_EQ(QVDictBuild(node_, "a", 1, -99, 0), kQVErrBadArgument);  // unknown tag
  EXPECT_EQ(QVDictBuild(node_, "a", "text", -19, 0), kQVErrBadArgument);
  EXPECT_EQ(QVDictBuild(node_, "a", 7, -14), kQVErrBadArgument);   // no file argument
  EXPECT_EQ(QVDictBuild(node_, "a", 7, -14, 0, 0), kQVErrAbsent);  // no such host string
}

// --- references -------------------------------------------------------------

TEST_F(DictTest, GetsHandOutNewReferencesAndSetsRetain) {
  // Baseline of live blocks. The child adds one block, which the parent alone keeps alive once the
  // test releases it.
  const std::size_t live = kv::core::LiveBlocks();
  QVDictInt* child = QVDictCreate(0);
  ASSERT_EQ(QVDictSetValue(node_, &child, kQVTypeDict, "child"), 0);
  QVMemoryPtrRelease(child);  // the dictionary keeps its own reference
  EXPECT_EQ(kv::core::LiveBlocks(), live + 1);
  QVDictInt* got = nullptr;
  ASSERT_EQ(QVDictGetValue(node_, &got, kQVTypeDict, "child"), 0);
  EXPECT_EQ(got, child);
  // After removal the reference handed out by the get still holds the child, until it is released.
  ASSERT_EQ(QVDictRemoveAtPath(node_, 0, "child", 0), 0);
  EXPECT_EQ(kv::core::LiveBlocks(), live + 1);  // ours still holds it
  QVMemoryPtrRelease(got);
  EXPECT_EQ(kv::core::LiveBlocks(), live);
}

TEST_F(DictTest, HostStringsAreSharedAndCStringsCopied) {
  // A host string is stored shared, so the get returns the same pointer. A C string is copied into
  // a new host string, and both gets hand out references to release.
  char* s = QVStringCreate(0, "shared");
  ASSERT_EQ(QVDictSetValue(node_, &s, kQVTypeString, "host"), 0);
  const char* literal = "copied";
  ASSERT_EQ(QVDictSetValue(node_, &literal, kQVTypeString, "plain"), 0);
  char* a = nullptr;
  char* b = nullptr;
  ASSERT_EQ(QVDictGetValue(node_, &a, kQVTypeString, "host"), 0);
  ASSERT_EQ(QVDictGetValue(node_, &b, kQVTypeString, "plain"), 0);
  EXPECT_EQ(a, s);
  EXPECT_NE(b, literal);
  EXPECT_STREQ(b, "copied");
  QVMemoryPtrRelease(a);
  QVMemoryPtrRelease(b);
  QVMemoryPtrRelease(s);
}

TEST_F(DictTest, KeySetsListKeysWithTheirTypes) {
  const int32_t v = 1;
  const double d = 1;
  QVDictSetValue(node_, &v, kQVTypeInt32, "one");
  QVDictSetValue(node_, &d, kQVTypeFloat64, "two");
  QVDictKeySet* keys = nullptr;
  int32_t count = 0;
  // The key set reports two keys, which are read in batches that continue where the last stopped.
  // In this test the keys come back in the order they were set.
  ASSERT_EQ(QVDictOpenKeys(node_, &count, &keys, 0), 0);
  EXPECT_EQ(count, 2);
  QVDictKeyInfo info[4] = {};
  int32_t read = 0;
  ASSERT_EQ(QVDictReadKeys(keys, info, 1, &read), 0);
  EXPECT_EQ(read, 1);
  EXPECT_EQ(info[0].key, QVDictMakeKey("one"));
  EXPECT_EQ(info[0].type, kQVTypeInt32);
  // Four are asked for, but only one key is left; once all are read, the next read answers absent.
  ASSERT_EQ(QVDictReadKeys(keys, info, 4, &read), 0);
  EXPECT_EQ(read, 1);
  EXPECT_EQ(info[0].type, kQVTypeFloat64);
  EXPECT_EQ(QVDictReadKeys(keys, info, 4, &read), kQVErrAbsent);
  QVDictCloseKeys(keys);
}

TEST_F(DictTest, CopiesAreDeepForDictionariesAndShareBlocks) {
  // The copy of "inner" is a separate dictionary, so setting n to 2 in the source afterwards
  // leaves the copy's 1. The block inside is shared, and the same pointer comes back.
  void* block = QVMemoryPtrCreate(8, nullptr, 1, 0, -1);
  ASSERT_EQ(QVDictBuild(node_, "inner", 0, -23, "n", 1, -19, "blob", &block, kQVTypeBlock, 0, 0),
            0);
  QVDictInt* dest = QVDictCreate(0);
  ASSERT_EQ(QVDictCopyValue(node_, dest, 1, "inner", 0, "a", "copy", 0), 0);
  const int32_t two = 2;
  ASSERT_EQ(QVDictSetValueAtPath(node_, &two, kQVTypeInt32, "inner", "n", 0), 0);
  int32_t n = 0;
  ASSERT_EQ(QVDictGetValueAtPath(dest, &n, kQVTypeInt32, "a", "copy", "n", 0), 0);
  EXPECT_EQ(n, 1);
  void* shared = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(dest, &shared, kQVTypeBlock, "a", "copy", "blob", 0), 0);
  EXPECT_EQ(shared, block);
  QVMemoryPtrRelease(shared);
  // A missing source path copies nothing and answers absent.
  EXPECT_EQ(QVDictCopyValue(node_, dest, 0, "missing", 0, "x", 0), kQVErrAbsent);
  QVDictInt* dup = nullptr;
  // The duplicate is made after the change, so it sees 2.
  ASSERT_EQ(QVDictDuplicate(node_, &dup, 0), 0);
  ASSERT_EQ(QVDictGetValueAtPath(dup, &n, kQVTypeInt32, "inner", "n", 0), 0);
  EXPECT_EQ(n, 2);
  QVMemoryPtrRelease(dup);
  QVMemoryPtrRelease(dest);
  QVMemoryPtrRelease(block);
}

}  // namespace

namespace {

// A node of many keys (a parsed effect holds one per parameter) is looked up through an index:
// every key must still name its own value after appends, a removal in the middle, a
// replacement and a discarded undo group, and a removed key must be absent.
TEST_F(DictTest, ANodeOfManyKeysFindsEachKeyThroughAppendsRemovalsAndUndo) {
  constexpr int32_t kKeys = 300;
  const auto key = [](int32_t i) { return "k" + std::to_string(i); };
  // Keys 0 to present - 1, but the removed one; the replaced one holds -i.
  const auto expect_keys = [&](int32_t present, int32_t removed, int32_t replaced) {
    for (int32_t i = 0; i < present; ++i) {
      int32_t v = -1;
      const int32_t err = QVDictGetValue(node_, &v, kQVTypeInt32, key(i).c_str());
      if (i == removed) {
        EXPECT_EQ(err, kQVErrAbsent) << i;
        continue;
      }
      ASSERT_EQ(err, 0) << i;
      EXPECT_EQ(v, i == replaced ? -i : i) << i;
    }
  };
  for (int32_t i = 0; i < kKeys; ++i) {
    ASSERT_EQ(QVDictSetValue(node_, &i, kQVTypeInt32, key(i).c_str()), 0);
    // Every 50 appends, all keys so far are checked while the node grows.
    if (i % 50 == 0) expect_keys(i + 1, -1, -1);  // looked up while it grows
  }
  expect_keys(kKeys, -1, -1);
  // Removing k7 from the middle must not shift any other key onto the wrong value.
  ASSERT_EQ(QVDictRemoveAtPath(node_, 0, key(7).c_str(), 0), 0);
  expect_keys(kKeys, 7, -1);
  const int32_t negative = -9;
  // Replacing k9 in place leaves 299 entries, with k9 holding -9.
  ASSERT_EQ(QVDictSetValue(node_, &negative, kQVTypeInt32, key(9).c_str()), 0);
  expect_keys(kKeys, 7, 9);
  int32_t count = 0;
  ASSERT_EQ(QVDictCountAtPath(node_, 0, &count, 0), 0);
  EXPECT_EQ(count, kKeys - 1);

  // Inside the undo group, k100 is removed and k7 put back, and lookups see both changes at once.
  ASSERT_EQ(QVUndoBegin(0, kQVUndoStep, 0), 0);
  ASSERT_EQ(QVDictRemoveAtPath(node_, 0, key(100).c_str(), 0), 0);
  const int32_t seven = 7;
  ASSERT_EQ(QVDictSetValue(node_, &seven, kQVTypeInt32, key(7).c_str()), 0);
  expect_keys(kKeys, 100, 9);
  // As the expected state shows, ending the group this way throws its changes away: k100 is back,
  // k7 is absent again, and the lookups must follow the restored node.
  ASSERT_EQ(QVUndoEnd(0, 0), 0);
  expect_keys(kKeys, 7, 9);
}

}  // namespace
