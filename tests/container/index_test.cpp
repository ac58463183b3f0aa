// The container model in memory: the object index, defining values, header flags, deletion,
// validation and walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/container/caskel_fixture.h"
#include "tests/support/case_names.h"

namespace caskel_test {
namespace {

// Tests the container's in-memory model: an ID-ordered object index, the per-object property lists
// and per-property value lists with their search indexes, header flags, deletion, validation and
// walks. The CaskelIndex fixture creates a fresh container for each test and aborts whatever
// container c_ still holds at teardown. Define gives an object one property holding one immediate
// value, for tests that need ready-made records. Parameterised suites drive the trees with three
// ID patterns and the header flag rules with a table of cases. A seeded random sequence checks
// indexed searches against linear walks, and a fault sweep repeats the long-list build while
// memory allocation fails.
class CaskelIndex : public CaskelTest {
 protected:
  // The base SetUp runs before Create, and the ASSERT ends the test before its body runs if the
  // container could not be made.
  void SetUp() override {
    CaskelTest::SetUp();
    c_ = Create(PathOf("index.omf"));
    ASSERT_NE(c_, nullptr);
  }
  // Tests that abort the container themselves set c_ to null, so it is not aborted a second time
  // here.
  void TearDown() override {
    if (c_ != nullptr) CMAbortContainer(c_);
    CaskelTest::TearDown();
  }
  // Gives object id property 0x10100 with one value of type 0x10101, made of one immediate segment
  // holding the single byte 7; the result is nullptr when the definition is refused.
  CMObject_* Define(CMObjectID id, std::uint16_t flags = kObjObject) {
    ValueBytes bytes;
    cmSetImmValueBytes(c_, &bytes, kCMValueBytesImmediate1, 7, 1);
    return cmDefineObject(c_, id, 0x10100, 0x10101, &bytes, 1, kSegImmediate, flags, nullptr);
  }
  // Owned by the fixture; null only after a test has aborted it itself.
  CMContainer c_ = nullptr;
};

// The index holds objects of any IDs over the whole 32-bit range and walks them in ascending
// order from a start ID to an end ID.
TEST_F(CaskelIndex, FindsAndWalksInAscendingOrder) {
  // A separate index from c_->index, so only the IDs below are in it; it is destroyed at the end.
  TOCIndex* index = cmCreateTOC(c_);
  ASSERT_NE(index, nullptr);
  // Given out of order, these cover both ends of the 32-bit range and neighbours such as 99/100
  // and 255/256.
  const std::vector<CMObjectID> ids = {0xFFFFFFFF, 1,  0x10000, 255,       256,
                                       0x7FFFFFFF, 99, 100,     0x12345678};
  for (CMObjectID id : ids) {
    // Starting at 1 shows that the call itself writes 0 for a new ID.
    CMBoolean existed = 1;
    ASSERT_NE(cmCreateObject(index, id, kObjObject, &existed), nullptr);
    EXPECT_EQ(existed, 0);
  }
  CMBoolean existed = 0;
  // Creating 99 again reports that it already existed instead of adding a second record.
  cmCreateObject(index, 99, kObjObject, &existed);
  EXPECT_EQ(existed, 1);
  for (CMObjectID id : ids) EXPECT_EQ(cmFindObject(index, id)->objectID, id);
  // ID 2 lies between created IDs but was never made.
  EXPECT_EQ(cmFindObject(index, 2), nullptr);
  std::vector<CMObjectID> seen;
  // Both bounds are inclusive: 1, 99 and 0xFFFFFFFF fall outside 100..0x7FFFFFFF, and the refcon
  // carries the vector into the callback.
  cmForEachObject(index, 100, 0x7FFFFFFF, &seen, [](CMObject_* o, CMRefCon r) {
    static_cast<std::vector<CMObjectID>*>(r)->push_back(o->objectID);
  });
  EXPECT_EQ(seen, (std::vector<CMObjectID>{100, 255, 256, 0x10000, 0x12345678, 0x7FFFFFFF}));
  seen.clear();
  // An end bound at the top of the range still returns 0xFFFFFFFF itself and nothing past it.
  cmForEachObject(index, 0x80000000, 0xFFFFFFFF, &seen, [](CMObject_* o, CMRefCon r) {
    static_cast<std::vector<CMObjectID>*>(r)->push_back(o->objectID);
  });
  EXPECT_EQ(seen, std::vector<CMObjectID>{0xFFFFFFFF});
  cmUncreateObject(index, 256, nullptr, nullptr);
  EXPECT_EQ(cmFindObject(index, 256), nullptr);
  // Takes the pointer's address and sets it to null.
  cmDestroyTOC(&index, c_, nullptr);
  EXPECT_EQ(index, nullptr);
}

// These overloads give CheckedHeight each record's sort key: the object ID, the property ID or the
// value's type ID.
CMObjectID KeyOf(const CMObject_* object) { return object->objectID; }
CMObjectID KeyOf(const PropertyEntry* property) { return property->propertyID; }
CMObjectID KeyOf(const ValueHeader* value) { return value->typeID; }

// The height of a tree by ID, or -1 when it is out of order or out of balance.
template <typename T>
int CheckedHeight(T* root) {
  // The lambda returns a reference, so InOrder and BalancedHeight follow the live link fields of
  // each record.
  const auto links = [](T* node) -> TreeLinks<T>& { return node->indexLinks; };
  const auto id = [](T* node) { return KeyOf(node); };
  return InOrder(root, links, id) ? BalancedHeight(root, links) : -1;
}

class CaskelIndexIDs : public CaskelIndex, public ::testing::WithParamInterface<IDPattern> {};

// Whatever IDs objects, properties and types have (chosen to collide in an unkeyed hash, spread
// over the 32-bit range or in sequence), the object index and the indexes of a long property
// list and a long value list stay in order and in balance, so that a search passes few records,
// as IDs come and go; every search finds what was made.
TEST_P(CaskelIndexIDs, TreesStayInBalanceAsIDsComeAndGo) {
  // Each ID yields an object, a value and a property, so every tree below grows to about 6000
  // records.
  constexpr std::uint32_t kCount = 6000;
  const std::vector<CMObjectID> ids = ManyIDs(GetParam(), kCount);
  TOCIndex* index = c_->index;
  // One holder object takes every record; kTypes is both the property holding the long value list
  // and the type of every other property's value.
  constexpr CMObjectID kHolder = 0x10300;
  constexpr CMObjectID kTypes = 0x10100;
  ValueBytes bytes;
  cmSetImmValueBytes(c_, &bytes, kCMValueBytesImmediate1, 7, 1);
  for (CMObjectID id : ids) {
    CMBoolean existed = 1;
    ASSERT_NE(cmCreateObject(index, id, kObjObject, &existed), nullptr);
    ASSERT_EQ(existed, 0);
    // A value of each type under one property, and a property of each ID.
    ASSERT_NE(
        cmDefineObject(c_, kHolder, kTypes, id, &bytes, 1, kSegImmediate, kObjObject, nullptr),
        nullptr)
        << ErrorList();
    ASSERT_NE(
        cmDefineObject(c_, kHolder, id, kTypes, &bytes, 1, kSegImmediate, kObjObject, nullptr),
        nullptr)
        << ErrorList();
  }
  CMObject_* holder = cmFindObject(index, kHolder);
  ASSERT_NE(holder, nullptr);
  PropertyEntry* types = cmGetObjectProperty(holder, kTypes);
  ASSERT_NE(types, nullptr);
  // kept is the number of records still present; the indexes must be valid before they are
  // measured, and each height must be positive and no more than MostBalancedHeight for that count.
  const auto check = [&](std::size_t kept) {
    ASSERT_TRUE(holder->propertyIndex.valid);
    ASSERT_TRUE(types->typeIndex.valid);
    const int objects = CheckedHeight(index->root);
    const int properties = CheckedHeight(holder->propertyIndex.root);
    const int values = CheckedHeight(types->typeIndex.root);
    EXPECT_GT(objects, 0);
    EXPECT_LE(objects, MostBalancedHeight(kept + 40));  // and the standard objects
    EXPECT_GT(properties, 0);
    EXPECT_LE(properties, MostBalancedHeight(kept + 1));
    EXPECT_GT(values, 0);
    EXPECT_LE(values, MostBalancedHeight(kept));
  };
  // At this point there are 6000 values, 6001 properties and 6000 objects of these IDs.
  check(ids.size());
  // Every other ID goes: its object, its property and its value.
  for (std::size_t i = 0; i < ids.size(); i += 2) {
    // Even positions go, so 3000 of each kind are removed and the odd positions stay.
    cmUncreateObject(index, ids[i], nullptr, nullptr);
    ValueHeader* value = cmGetPropertyType(types, ids[i]);
    ASSERT_NE(value, nullptr);
    cmMarkValueDeleted(c_, value, 1);
    PropertyEntry* property = cmGetObjectProperty(holder, ids[i]);
    ASSERT_NE(property, nullptr);
    cmDeleteProperty(c_, property);
  }
  // 6000 / 2 = 3000 records of each kind remain.
  check(ids.size() / 2);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const bool kept = i % 2 == 1;
    ASSERT_EQ(cmFindObject(index, ids[i]) != nullptr, kept) << i;
    ASSERT_EQ(cmGetPropertyType(types, ids[i]) != nullptr, kept) << i;
    ASSERT_EQ(cmGetObjectProperty(holder, ids[i]) != nullptr, kept) << i;
  }
  std::vector<CMObjectID> walked;
  // With start equal to end, the walk visits exactly that one ID.
  cmForEachObject(index, ids[1], ids[1], &walked, [](CMObject_* o, CMRefCon r) {
    static_cast<std::vector<CMObjectID>*>(r)->push_back(o->objectID);
  });
  EXPECT_EQ(walked, std::vector<CMObjectID>{ids[1]});
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

// Each instance is named after its pattern; kSpread, and any value that matches no case, gets
// "Spread" from the return after the switch.
INSTANTIATE_TEST_SUITE_P(Patterns, CaskelIndexIDs,
                         ::testing::Values(IDPattern::kInSequence,
                                           IDPattern::kCollidingUnderUnkeyedMix,
                                           IDPattern::kSpread),
                         [](const auto& info) {
                           switch (info.param) {
                             case IDPattern::kInSequence:
                               return std::string("InSequence");
                             case IDPattern::kCollidingUnderUnkeyedMix:
                               return std::string("CollidingUnderUnkeyedMix");
                             case IDPattern::kSpread:
                               break;
                           }
                           return std::string("Spread");
                         });

TEST_F(CaskelIndex, WalkFromStartToEndID) {
  // Two runs of IDs: sixteen from 0x10001 to 0x10010, and five from 0x100FE to 0x10102, which
  // crosses from 0x100FF to 0x10100.
  for (CMObjectID id = 0x10001; id <= 0x10010; ++id) ASSERT_NE(Define(id), nullptr);
  for (CMObjectID id = 0x100FE; id <= 0x10102; ++id) ASSERT_NE(Define(id), nullptr);
  auto walk = [&](CMObjectID start, CMObjectID end) {
    std::vector<CMObjectID> seen;
    cmForEachObject(c_->index, start, end, &seen, [](CMObject_* o, CMRefCon r) {
      // Only IDs at or above 0x10000 are recorded.
      if (o->objectID >= 0x10000) static_cast<std::vector<CMObjectID>*>(r)->push_back(o->objectID);
    });
    return seen;
  };
  EXPECT_EQ(walk(0x10005, 0x10007), (std::vector<CMObjectID>{0x10005, 0x10006, 0x10007}));
  // Across a leaf table: the branch after the first starts at slot 0.
  EXPECT_EQ(walk(0x100FF, 0x10101), (std::vector<CMObjectID>{0x100FF, 0x10100, 0x10101}));
  // The range lies in the gap between the two runs, so the walk finds nothing.
  EXPECT_EQ(walk(0x10011, 0x100FD), std::vector<CMObjectID>{});
}

TEST_F(CaskelIndex, UnlinkingATypeKeepsBothListsConsistent) {
  // Registering t between a and b puts it inside the master list rather than at either end.
  CMObject_* a = Define(0x10200);
  CMType t = CMRegisterType(c_, "Middle");
  CMObject_* b = Define(0x10201);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(b, nullptr);
  TOCIndex* index = c_->index;
  // Unlinking must clear kObjLinked and take t out of both the master list and the type list; the
  // loops also check that each back link matches its forward link.
  cmUnlinkObject(index, t);
  EXPECT_EQ(t->flags & kObjLinked, 0);
  for (CMObject_* o = index->masterHead; o != nullptr; o = o->masterNext) {
    EXPECT_NE(o, t);
    if (o->masterNext != nullptr) {
      EXPECT_EQ(o->masterNext->masterPrev, o);
    }
  }
  for (CMObject_* o = index->typeHead; o != nullptr; o = o->kindNext) {
    EXPECT_NE(o, t);
    if (o->kindNext != nullptr) {
      EXPECT_EQ(o->kindNext->kindPrev, o);
    }
  }
  EXPECT_NE(index->typeTail, t);
  cmUnlinkObject(index, t);   // again: nothing
  // Relinking puts t after a in the master list and at the end of the type list.
  cmLinkObject(index, t, a);  // back, right after a
  EXPECT_EQ(a->masterNext, t);
  EXPECT_EQ(index->typeTail, t);
}

// The value's one segment holds two immediate bytes.
TEST_F(CaskelIndex, SecondCompleteValueOfATypeWhileLoadingAddsNothing) {
  ValueBytes bytes;
  cmSetImmValueBytes(c_, &bytes, kCMValueBytesImmediate2, 0x0102, 2);
  ValueHeader* value = nullptr;
  ASSERT_NE(
      cmDefineObject(c_, 0x10300, 0x10100, 0x10101, &bytes, 1, kSegImmediate, kObjObject, &value),
      nullptr);
  // With defining cleared, a repeat of a complete value returns the existing value and adds no
  // segment.
  c_->defining = 0;  // loading
  ValueHeader* again = nullptr;
  EXPECT_NE(
      cmDefineObject(c_, 0x10300, 0x10100, 0x10101, &bytes, 1, kSegImmediate, kObjObject, &again),
      nullptr);
  EXPECT_EQ(again, value);
  EXPECT_EQ(value->segments.count, 1u);
  c_->defining = 1;
  // Cleared so that HasError looks only at the next call.
  Errors().clear();
  // While defining, the same repeat is refused with error 48 and still adds no segment.
  EXPECT_EQ(
      cmDefineObject(c_, 0x10300, 0x10100, 0x10101, &bytes, 1, kSegImmediate, kObjObject, &again),
      nullptr);
  EXPECT_TRUE(HasError(48)) << ErrorList();
  EXPECT_EQ(value->segments.count, 1u);
}

TEST_F(CaskelIndex, ContinuedValueOfAnotherTypeIsRefused) {
  ValueBytes bytes;
  // A continued first segment of four bytes leaves the value of type 0x10101 open for more
  // segments.
  cmSetImmValueBytes(c_, &bytes, kCMValueBytesImmediate4, 1, 4);
  ASSERT_NE(cmDefineObject(c_, 0x10300, 0x10100, 0x10101, &bytes, 1, kSegImmediateContinued,
                           kObjObject, nullptr),
            nullptr);
  // While that value is open, a value of type 0x10102 under the same object and property is
  // refused with error 18.
  EXPECT_EQ(
      cmDefineObject(c_, 0x10300, 0x10100, 0x10102, &bytes, 1, kSegImmediate, kObjObject, nullptr),
      nullptr);
  EXPECT_TRUE(HasError(18));
  // The same type continues the value.
  ValueHeader* value = nullptr;
  EXPECT_NE(
      cmDefineObject(c_, 0x10300, 0x10100, 0x10101, &bytes, 1, kSegImmediate, kObjObject, &value),
      nullptr);
  // The second segment joins the first: two segments and 4 + 4 = 8 bytes, with both the complete
  // and continued flags set.
  EXPECT_EQ(value->segments.count, 2u);
  EXPECT_EQ(value->size, 8u);
  EXPECT_EQ(value->flags & (kValComplete | kValContinued), kValComplete | kValContinued);
}

TEST_F(CaskelIndex, ObjectIDZeroAndExhaustedSeed) {
  // Object ID 0 is refused with error 107.
  EXPECT_EQ(Define(0), nullptr);
  EXPECT_EQ(Errors().back().number, 107);
  // With the seed at the top of the range, the next type takes 0xFFFFFFFF and the seed wraps to 0;
  // one more registration then fails with the message below.
  c_->nextUserObjectID = 0xFFFFFFFF;
  CMType last = CMRegisterType(c_, "Last");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->objectID, 0xFFFFFFFFu);
  EXPECT_EQ(c_->nextUserObjectID, 0u);
  Errors().clear();
  EXPECT_EQ(CMRegisterType(c_, "OneTooMany"), nullptr);
  EXPECT_EQ(Errors().back().message,
            "Too many objects in container \"index.omf\" or next user object ID > 0xFFFFFFFF");
}

TEST_F(CaskelIndex, ImmediateKindsClampTheirLength) {
  ValueBytes bytes;
  // Kind kCMValueBytesImmediate clamps length 6 to 4 and stores the low byte first:
  // 0x0605040302010 gives 0x10 in byte 0.
  cmSetValueBytes(c_, &bytes, kCMValueBytesImmediate, 0x0605040302010ull, 6);
  EXPECT_EQ(bytes.length, 4u);
  EXPECT_EQ(bytes.immediate[0], 0x10);
  // Length 0 becomes the kind's width of 1, keeping only the low byte 0xDD and leaving byte 1
  // zero.
  cmSetImmValueBytes(c_, &bytes, kCMValueBytesImmediate1, 0xAABBCCDD, 0);
  EXPECT_EQ(bytes.length, 1u);
  EXPECT_EQ(bytes.immediate[0], 0xDD);
  EXPECT_EQ(bytes.immediate[1], 0);
  cmSetImmValueBytes(c_, &bytes, kCMValueBytesImmediate2, 0xAABBCCDD, 0);
  EXPECT_EQ(bytes.length, 2u);
  // Unused immediate bytes are zero in the segment whatever the caller left there.
  bytes.immediate[2] = 0x77;
  bytes.immediate[3] = 0x88;
  ValueHeader* value = nullptr;
  ASSERT_NE(
      cmDefineObject(c_, 0x10400, 0x10100, 0x10101, &bytes, 1, kSegImmediate, kObjObject, &value),
      nullptr);
  const auto* segment = static_cast<ValueSegment*>(value->segments.head);
  EXPECT_EQ(segment->immediate[2], 0);
  EXPECT_EQ(segment->immediate[3], 0);
}

// One row: the header flags before the call, the segment flags passed in, whether the first
// segment is marked continued, and the expected flags after the call.
struct HeaderFlagsCase {
  std::uint16_t before;
  std::uint16_t segmentFlags;
  bool firstContinued;
  std::uint16_t after;
};

// The kSegOffset rows differ only in firstContinued, 0x8000 against 0x8002, so the first segment's
// continued mark carries into the header; the last row's segment flags are not accepted and leave
// the header unchanged.
const HeaderFlagsCase kHeaderFlags[] = {
    {0, kSegGlobalName, false, 0x8004},
    {0, kSegImmediate, false, 0x8008},
    {0, kSegImmediateContinued, false, 0x000A},
    {0, kSegContinued, false, 0x0002},
    {0, kSegDynamic, false, 0x1000},
    {0, kSegOffset, false, 0x8000},
    {0x0002, kSegOffset, true, 0x8002},
    {0x4000 | 0x0008 | 0x0004 | 0x0001, kSegOffset, false, 0xC000},  // only kept bits survive
    {0x2000, 0x0010, false, 0x2000},                                 // unknown: error 53, unchanged
};

// Lets gtest print a failing case readably; the numbers come out in decimal.
void PrintTo(const HeaderFlagsCase& h, std::ostream* os) {
  *os << "header " << h.before << " segment " << h.segmentFlags << " -> " << h.after;
}

class CaskelHeaderFlags : public CaskelIndex,
                          public ::testing::WithParamInterface<HeaderFlagsCase> {};

TEST_P(CaskelHeaderFlags, FollowTheSegment) {
  const HeaderFlagsCase& h = GetParam();
  // A zeroed header on the stack with one segment is enough for cmSetTOCValueHdrFlags; no
  // container record is made.
  ValueHeader value{};
  value.container = c_;
  cmInitList(&value.segments);
  ValueSegment first{};
  first.flags = h.firstContinued ? kSegContinued : 0;
  cmAppendListCell(&value.segments, &first);
  value.flags = h.before;
  cmSetTOCValueHdrFlags(&value, h.segmentFlags);
  EXPECT_EQ(value.flags, h.after);
  // Only the unknown row reports an error, and its message names the flags it was given.
  if (h.segmentFlags == 0x0010) {
    EXPECT_EQ(Errors().back().message, "Internal error! Unknown flags setting (0x0010)");
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, CaskelHeaderFlags, ::testing::ValuesIn(kHeaderFlags),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.before, info.param.segmentFlags,
                                                      info.param.firstContinued);
                         });

TEST_F(CaskelIndex, DeletedObjectsAndValuesKeepTheirRecordsAndReportUse) {
  CMObject_* o = Define(0x10500);
  ASSERT_NE(o, nullptr);
  // Define gives exactly one property and one value, so the first of each is the value just made.
  ValueHeader* v =
      static_cast<ValueHeader*>(static_cast<PropertyEntry*>(o->properties.head)->values.head);
  CMObject_* other = Define(0x10501);
  ValueHeader* w =
      static_cast<ValueHeader*>(static_cast<PropertyEntry*>(other->properties.head)->values.head);
  // Deleting the only value also takes its property away; the record stays readable, but
  // validating it fails with error 40.
  cmMarkValueDeleted(c_, w, 0);
  EXPECT_EQ(other->properties.count, 0u);  // its last value went, and the property with it
  EXPECT_FALSE(cmValidateCMValue(w));
  EXPECT_EQ(Errors().back().number, 40);
  // The object leaves the index, yet its record remains with kObjDeleted set, and both it and its
  // value fail validation.
  cmMarkObjectDeleted(c_, o);
  EXPECT_EQ(cmFindObject(c_->index, 0x10500), nullptr);
  EXPECT_NE(o->flags & kObjDeleted, 0);
  EXPECT_FALSE(cmValidateCMObjects(o, 0xFFFF));
  EXPECT_EQ(Errors().back().message, "Attempt to use a deleted object in container \"index.omf\"");
  EXPECT_FALSE(cmValidateCMValue(v));
  EXPECT_FALSE(CMIsType(o));
  // Without kept ref nums, records are freed at once.
  cmChangeRefNumHandling(c_->index, 0);
  CMObject_* gone = Define(0x10502);
  ASSERT_NE(gone, nullptr);
  cmMarkObjectDeleted(c_, gone);
  EXPECT_EQ(cmFindObject(c_->index, 0x10502), nullptr);
  cmChangeRefNumHandling(c_->index, 1);
}

TEST_F(CaskelIndex, PlaceholdersAndKindConflicts) {
  // An ID met as a property becomes an undefined property object until defined.
  CMObject_* p =
      cmDefineObject(c_, 0x10600, 0, 0, nullptr, 0, 0, kObjUndefined | kObjProperty, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->flags & (kObjUndefined | kObjProperty), kObjUndefined | kObjProperty);
  CMType t = CMRegisterType(c_, "AType");
  ASSERT_NE(t, nullptr);
  // An ID already registered as a type cannot become a property placeholder; the call fails with
  // error 16.
  EXPECT_EQ(
      cmDefineObject(c_, t->objectID, 0, 0, nullptr, 0, 0, kObjUndefined | kObjProperty, nullptr),
      nullptr);
  EXPECT_EQ(Errors().back().number, 16);
  // A type met as a type again is left alone.
  EXPECT_EQ(cmDefineObject(c_, t->objectID, 0, 0, nullptr, 0, 0, kObjUndefined | kObjType, nullptr),
            t);
  EXPECT_EQ(t->flags & kObjUndefined, 0);
}

TEST_F(CaskelIndex, WalkActionsSteerTheWalk) {
  CMObject_* o = Define(0x10700);
  ValueBytes bytes;
  cmSetImmValueBytes(c_, &bytes, kCMValueBytesImmediate1, 1, 1);
  // A second value, of type 0x10102, goes under property 0x10100, and then a new property 0x10103
  // gets one value, giving two properties with two and one values.
  cmDefineObject(c_, 0x10700, 0x10100, 0x10102, &bytes, 1, kSegImmediate, kObjObject, nullptr);
  cmDefineObject(c_, 0x10700, 0x10103, 0x10101, &bytes, 1, kSegImmediate, kObjObject, nullptr);
  ASSERT_NE(o, nullptr);
  struct Count {
    int properties = 0, values = 0, segments = 0;
  } count;
  // The object action returns 1, the property action 2 and the segment action 3; a walk that runs
  // to its end returns 0.
  EXPECT_EQ(
      cmWalkObject(
          c_, o, &count, [](CMContainer, CMObject_*, CMRefCon) { return 1; },
          [](CMContainer, PropertyEntry*, CMRefCon r) {
            return ++static_cast<Count*>(r)->properties, 2;
          },
          [](CMContainer, ValueHeader*, CMRefCon r) { return ++static_cast<Count*>(r)->values, 1; },
          [](CMContainer, ValueSegment*, CMRefCon r) {
            return ++static_cast<Count*>(r)->segments, 3;
          }),
      0);
  // Value action 1 skips to the next property: one value of each property, no segments.
  EXPECT_EQ(count.properties, 2);
  EXPECT_EQ(count.values, 2);
  EXPECT_EQ(count.segments, 0);
  // Without object, property or value actions the walk still reaches the segments; a
  // cmRecoveryJump thrown there ends it with result 1.
  EXPECT_EQ(
      cmWalkObject(c_, o, nullptr, nullptr, nullptr, nullptr,
                   [](CMContainer, ValueSegment*, CMRefCon) -> int { throw cmRecoveryJump{}; }),
      1);
}

// Long lists are searched through an index kept beside them: through values made, deleted,
// moved and given another type, and properties deleted, every search finds what a walk of the
// list finds, and the lists keep their order.
TEST_F(CaskelIndex, SearchesOfLongListsAgreeWithAWalkThroughEveryChange) {
  // Two objects, 24 properties and 40 types keep the number of possible values small enough for
  // repeats and collisions.
  constexpr int kTypes = 40;
  constexpr int kProperties = 24;
  std::vector<CMType> types;
  std::vector<CMProperty> properties;
  for (int i = 0; i < kTypes; ++i) {
    types.push_back(CMRegisterType(c_, ("T" + std::to_string(i)).c_str()));
  }
  for (int i = 0; i < kProperties; ++i) {
    properties.push_back(CMRegisterProperty(c_, ("P" + std::to_string(i)).c_str()));
  }
  CMObject objects[2] = {CMNewObject(c_), CMNewObject(c_)};
  // walkProperty and walkValue search the lists in order and serve as the reference for the
  // indexed lookups.
  const auto walkProperty = [](CMObject_* object, CMObjectID id) -> PropertyEntry* {
    for (auto* p = static_cast<PropertyEntry*>(object->properties.head); p != nullptr;
         p = static_cast<PropertyEntry*>(cmNext(p))) {
      if (p->propertyID == id) return p;
    }
    return nullptr;
  };
  const auto walkValue = [](PropertyEntry* property, CMObjectID id) -> ValueHeader* {
    for (auto* v = static_cast<ValueHeader*>(property->values.head); v != nullptr;
         v = static_cast<ValueHeader*>(cmNext(v))) {
      if (v->typeID == id) return v;
    }
    return nullptr;
  };
  // Checks every property of both objects, and every type of each property present, against the
  // walks; a property that is absent has no value list to check.
  const auto agree = [&] {
    for (CMObject object : objects) {
      for (CMProperty property : properties) {
        PropertyEntry* entry = walkProperty(object, property->objectID);
        if (cmGetObjectProperty(object, property->objectID) != entry) return false;
        if (entry == nullptr) continue;
        for (CMType type : types) {
          if (cmGetPropertyType(entry, type->objectID) != walkValue(entry, type->objectID))
            return false;
        }
      }
    }
    return true;
  };
  // A fixed seed makes the 3000 steps the same on every run.
  std::mt19937 random(66);
  const auto pick = [&random](int n) { return static_cast<int>(random() % n); };
  for (int step = 0; step < 3000; ++step) {
    CMObject object = objects[pick(2)];
    // Most changes fall on a few properties, so that their value lists grow long.
    CMProperty property = properties[pick(4) == 0 ? pick(kProperties) : pick(3)];
    CMType type = types[pick(kTypes)];
    PropertyEntry* entry = walkProperty(object, property->objectID);
    ValueHeader* present = entry != nullptr ? walkValue(entry, type->objectID) : nullptr;
    const int action = pick(10);
    // A missing value is made six times in ten; a present one is deleted, retyped, moved or its
    // property deleted, depending on action.
    if (present == nullptr) {
      if (action < 6) CMReleaseValue(CMNewValue(object, property, type));
    } else if (action < 2) {
      CMValue value = CMUseValue(object, property, type);
      CMDeleteValue(value);
    } else if (action < 4) {
      CMType other = types[pick(kTypes)];
      CMValue value = CMUseValue(object, property, type);
      // Retyping happens only when the property has no value of the other type yet, so a type
      // never appears twice in one list.
      if (walkValue(entry, other->objectID) == nullptr) CMSetValueType(value, other);
      CMReleaseValue(value);
    } else if (action < 6) {
      CMObject to = objects[pick(2)];
      CMProperty toProperty = properties[pick(3)];
      PropertyEntry* toEntry = walkProperty(to, toProperty->objectID);
      CMValue value = CMUseValue(object, property, type);
      // A move likewise happens only when the destination property lacks a value of this type.
      if (toEntry == nullptr || walkValue(toEntry, type->objectID) == nullptr) {
        CMMoveValue(value, to, toProperty);
      }
      CMReleaseValue(value);
    } else if (action == 6 && pick(8) == 0) {
      CMDeleteObjectProperty(object, property);
    }
    // The first error or disagreement stops the test at the step that caused it.
    ASSERT_TRUE(Errors().empty()) << "step " << step << ": " << ErrorList();
    ASSERT_TRUE(agree()) << "step " << step;
  }
  // The lists grew long enough to be searched through their indexes.
  CMCount longest = 0;
  for (CMObject object : objects) {
    for (auto* p = static_cast<PropertyEntry*>(object->properties.head); p != nullptr;
         p = static_cast<PropertyEntry*>(cmNext(p))) {
      longest = std::max(longest, p->values.count);
    }
  }
  EXPECT_GT(longest, 16u);
  // Both objects are released before TearDown aborts the container.
  CMReleaseObject(objects[0]);
  CMReleaseObject(objects[1]);
}

// Memory that runs out while long lists are indexed: a search falls back on a walk or the
// call reports its error; nothing is lost or leaked, and what was made is found.
TEST_F(CaskelIndex, LongListsWhenMemoryRunsOut) {
  // The sweep makes its own containers, so the fixture's is aborted first and c_ cleared for
  // TearDown.
  CMAbortContainer(c_);
  c_ = nullptr;
  kv_test::FaultSweep sweep;
  // Errors are cleared before every run so that each run's check sees only its own errors.
  sweep.prep = [] { Errors().clear(); };
  sweep.body = [&] {
    CMContainer c = Create(PathOf("long.omf"));
    if (c == nullptr) return false;
    CMProperty property = CMRegisterProperty(c, "Long:List");
    CMObject object = property != nullptr ? CMNewObject(c) : nullptr;
    bool ok = object != nullptr;
    // Each of 24 types adds one value under the same property, and after each addition every
    // earlier type must count exactly one value.
    for (int i = 0; i < 24 && ok; ++i) {
      CMType type = CMRegisterType(c, ("Long:T" + std::to_string(i)).c_str());
      CMValue value = type != nullptr ? CMNewValue(object, property, type) : nullptr;
      ok = value != nullptr;
      if (ok) CMReleaseValue(value);
      for (int j = 0; j <= i && ok; ++j) {  // every value made so far is found by its type
        // Earlier types are looked up again by name through CMRegisterType.
        CMType made = CMRegisterType(c, ("Long:T" + std::to_string(j)).c_str());
        ok = made != nullptr && CMCountValues(object, property, made) == 1;
      }
    }
    // The object is released and the container aborted whatever happened, so a failed run leaves
    // nothing open.
    if (object != nullptr) CMReleaseObject(object);
    CMAbortContainer(c);
    // A run succeeds only if every step succeeded and no error was reported.
    return ok && Errors().empty();
  };
  sweep.check = [](const kv_test::FaultRun& run) {
    // A run that failed must have reported an error rather than failing silently.
    if (!run.ok) EXPECT_FALSE(Errors().empty());
  };
  sweep.cleanup = [&] { std::filesystem::remove(PathOf("long.omf")); };
  // The result of the sweep must exceed 2.
  EXPECT_GT(kv_test::RunFaultSweep(ContainerAllocationFailsFrom(), sweep), 2u);
}

}  // namespace
}  // namespace caskel_test
