// Objects and object references: making, walking, deleting, releasing and purging objects, and
// reference lists, in memory and across close and reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/container/caskel_fixture.h"

namespace caskel_test {
namespace {

class CaskelObjects : public CaskelTest {
 protected:
  void SetUp() override {
    CaskelTest::SetUp();
    c_ = Create(PathOf("objects.omf"));
    ASSERT_NE(c_, nullptr);
  }
  void TearDown() override {
    if (c_ != nullptr) CMAbortContainer(c_);
    CaskelTest::TearDown();
  }
  // Registers the property and type the tests give their objects values of.
  void Names() {
    p_ = CMRegisterProperty(c_, "Test:Data");
    t_ = CMRegisterType(c_, "Test:Bytes");
    ASSERT_NE(p_, nullptr);
    ASSERT_NE(t_, nullptr);
  }
  // A new object with one value holding text.
  CMObject ObjectWithValue(const char* text = "data") {
    CMObject object = CMNewObject(c_);
    if (object == nullptr) return nullptr;
    CMValue value = CMNewValue(object, p_, t_);
    if (value == nullptr) return nullptr;
    CMWriteValueData(value, text, 0, static_cast<CMSize32>(std::strlen(text)));
    CMReleaseValue(value);
    return object;
  }
  std::size_t ErrorCount(CMErrorNbr number) const {
    std::size_t n = 0;
    for (const Reported& r : Errors()) n += r.number == number ? 1 : 0;
    return n;
  }

  CMContainer c_ = nullptr;
  CMProperty p_ = nullptr;
  CMType t_ = nullptr;
};

TEST_F(CaskelObjects, NewObjectsAreListedOnlyOnceAValueDefinesThem) {
  CMObject a = CMNewObject(c_);
  CMObject b = CMNewObject(c_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->objectID, 0x10000u);
  EXPECT_EQ(b->objectID, 0x10001u);
  EXPECT_EQ(a->useCount, 1u);
  EXPECT_EQ(b->useCount, 1u);
  EXPECT_EQ(a->flags & (kObjUndefined | kObjObject), kObjUndefined | kObjObject);
  // Only the library's own objects are on the master list so far.
  for (CMObject o = CMGetNextObject(c_, nullptr); o != nullptr; o = CMGetNextObject(c_, o)) {
    EXPECT_NE(o, a);
    EXPECT_NE(o, b);
  }
  Names();
  CMValue v = CMNewValue(a, p_, t_);
  ASSERT_NE(v, nullptr);
  bool found = false;
  for (CMObject o = CMGetNextObject(c_, nullptr); o != nullptr; o = CMGetNextObject(c_, o)) {
    found = found || o == a;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(a->flags & kObjUndefined, 0);
  EXPECT_EQ(CMGetObjectContainer(a), c_);
  EXPECT_EQ(CMGetObjectRefCon(a), nullptr);
  int mine = 0;
  CMSetObjectRefCon(a, &mine);
  EXPECT_EQ(CMGetObjectRefCon(a), &mine);
  EXPECT_EQ(CMGetObjectRefCon(nullptr), nullptr);
}

TEST_F(CaskelObjects, WalkingTheMasterListAddsAUseEachTime) {
  Names();
  CMObject a = ObjectWithValue();
  CMObject b = ObjectWithValue();
  ASSERT_NE(b, nullptr);
  CMObject head = CMGetNextObject(c_, nullptr);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->objectID, 2u);  // the predefined objects come first
  const CMCount before = head->useCount;
  EXPECT_EQ(CMGetNextObject(c_, nullptr), head);
  EXPECT_EQ(head->useCount, before + 1);
  std::vector<CMObject> walked;
  for (CMObject o = head; o != nullptr; o = CMGetNextObject(c_, o)) walked.push_back(o);
  ASSERT_GE(walked.size(), 2u);
  EXPECT_EQ(walked[walked.size() - 2], a);
  EXPECT_EQ(walked.back(), b);
  EXPECT_EQ(a->useCount, 2u);
  EXPECT_EQ(b->useCount, 2u);
}

TEST_F(CaskelObjects, AnObjectFoundByItsIDTakesAUse) {
  CMObject toc = CMGetObjectWithID(c_, kCMTOCObjectID);
  ASSERT_NE(toc, nullptr);
  EXPECT_EQ(toc->objectID, kCMTOCObjectID);
  const CMCount uses = toc->useCount;
  EXPECT_EQ(CMGetObjectWithID(c_, kCMTOCObjectID), toc);
  EXPECT_EQ(toc->useCount, uses + 1);
  CMReleaseObject(toc);
  EXPECT_EQ(toc->useCount, uses);
  CMObject mine = CMNewObject(c_);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(CMGetObjectWithID(c_, mine->objectID), mine);
  EXPECT_EQ(mine->useCount, 2u);
  // An ID the container does not hold is no error, and no container is none.
  EXPECT_EQ(CMGetObjectWithID(c_, mine->objectID + 1), nullptr);
  EXPECT_EQ(CMGetObjectWithID(nullptr, kCMTOCObjectID), nullptr);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

TEST_F(CaskelObjects, AnotherContainersObjectIsRefusedWhenWalking) {
  CMContainer other = Create(PathOf("other.omf"));
  ASSERT_NE(other, nullptr);
  CMObject foreign = CMNewObject(other);
  EXPECT_EQ(CMGetNextObject(c_, foreign), nullptr);
  EXPECT_TRUE(HasError(42)) << ErrorList();
  EXPECT_EQ(Errors().back().message,
            "Container for object (\"other.omf\") does not belong to the container being used "
            "(\"objects.omf\")");
  CMAbortContainer(other);
}

TEST_F(CaskelObjects, PropertiesOfAnObjectAreWalkedInDefinitionOrder) {
  Names();
  CMProperty second = CMRegisterProperty(c_, "Test:Second");
  CMObject object = CMNewObject(c_);
  EXPECT_EQ(CMGetNextObjectProperty(object, nullptr), nullptr);  // no property yet
  ASSERT_NE(CMNewValue(object, p_, t_), nullptr);
  ASSERT_NE(CMNewValue(object, second, t_), nullptr);
  const CMCount uses = second->useCount;
  CMProperty first = CMGetNextObjectProperty(object, nullptr);
  EXPECT_EQ(first, p_);
  CMProperty next = CMGetNextObjectProperty(object, first);
  EXPECT_EQ(next, second);
  EXPECT_EQ(second->useCount, uses + 1);
  EXPECT_EQ(CMGetNextObjectProperty(object, next), nullptr);
  // A property the object does not have ends the walk.
  CMProperty absent = CMRegisterProperty(c_, "Test:Absent");
  EXPECT_EQ(CMGetNextObjectProperty(object, absent), nullptr);
}

TEST_F(CaskelObjects, ObjectsWithAPropertyAreFoundInListOrder) {
  Names();
  CMProperty marker = CMRegisterProperty(c_, "Test:Marker");
  CMObject a = ObjectWithValue();
  CMObject b = ObjectWithValue();
  CMObject c = ObjectWithValue();
  ASSERT_NE(CMNewValue(a, marker, t_), nullptr);
  ASSERT_NE(CMNewValue(c, marker, t_), nullptr);
  CMObject found = CMGetNextObjectWithProperty(c_, nullptr, marker);
  EXPECT_EQ(found, a);
  EXPECT_EQ(a->useCount, 2u);
  found = CMGetNextObjectWithProperty(c_, found, marker);
  EXPECT_EQ(found, c);
  EXPECT_EQ(CMGetNextObjectWithProperty(c_, found, marker), nullptr);
  EXPECT_EQ(b->useCount, 1u);
}

// Deleting an object that cannot be deleted leaves its use count as it was, so the holder's
// release still works.
enum class Hold { kTwoUses, kProtected, kDynamicValues, kReadOnly };

struct DeleteCase {
  const char* name;
  Hold hold;
  CMErrorNbr error;
  const char* message;
};

class CaskelObjectDeletes : public CaskelObjects,
                            public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(CaskelObjectDeletes, RefusedDeleteKeepsTheUseCount) {
  const DeleteCase& k = GetParam();
  Names();
  CMObject object = ObjectWithValue();
  ASSERT_NE(object, nullptr);
  switch (k.hold) {
    case Hold::kTwoUses:
      ++object->useCount;
      break;
    case Hold::kProtected:
      object->flags |= kObjProtected;
      break;
    case Hold::kDynamicValues:
      object->flags |= kObjDynValues;
      break;
    case Hold::kReadOnly:
      c_->useFlags &= static_cast<CMContainerUseMode>(~kCMWriting);
      break;
  }
  const CMCount uses = object->useCount;
  Errors().clear();
  CMDeleteObject(object);
  ASSERT_EQ(Errors().size(), 1u) << ErrorList();
  EXPECT_EQ(Errors().back().number, k.error);
  EXPECT_EQ(Errors().back().message, k.message);
  EXPECT_EQ(object->useCount, uses);
  EXPECT_EQ(object->flags & kObjDeleted, 0);
  EXPECT_EQ(cmFindObject(c_->index, object->objectID), object);
  // Every use handed out can still be given back.
  for (CMCount i = 0; i < uses; ++i) CMReleaseObject(object);
  EXPECT_FALSE(HasError(130)) << ErrorList();
  c_->useFlags |= kCMWriting;
}

const DeleteCase kDeleteCases[] = {
    {"TwoUses", Hold::kTwoUses, 129,
     "Cannot delete an object currently in use in container \"objects.omf\""},
    // A protected object keeps its use count too, so its holder can still release it.
    {"Protected", Hold::kProtected, 67,
     "Attempt to delete to a protected object in container \"objects.omf\""},
    {"DynamicValuesInUse", Hold::kDynamicValues, 122,
     "Cannot delete an object with unreleased dynamic values in use in container "
     "\"objects.omf\""},
    {"ReadOnly", Hold::kReadOnly, 82,
     "Attempt to delete object in a container (\"objects.omf\") not opened for writing"},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelObjectDeletes, ::testing::ValuesIn(kDeleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaskelObjects, DeleteSucceedsOnceTheSecondUseIsReleased) {
  Names();
  CMObject object = ObjectWithValue();
  ASSERT_EQ(CMGetNextObjectWithProperty(c_, nullptr, p_), object);  // second use
  CMDeleteObject(object);
  EXPECT_TRUE(HasError(129));
  CMReleaseObject(object);
  Errors().clear();
  const CMObjectID id = object->objectID;
  CMDeleteObject(object);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
  EXPECT_EQ(cmFindObject(c_->index, id), nullptr);
  // The kept record makes a stale handle an error instead of a crash.
  EXPECT_NE(object->flags & kObjDeleted, 0);
  CMReleaseObject(object);
  EXPECT_TRUE(HasError(41));
  for (CMObject o = CMGetNextObject(c_, nullptr); o != nullptr; o = CMGetNextObject(c_, o)) {
    EXPECT_NE(o->objectID, id);
  }
}

TEST_F(CaskelObjects, TheLastObjectIDIsFollowedByError107) {
  c_->nextUserObjectID = 0xFFFFFFFF;
  CMObject last = CMNewObject(c_);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->objectID, 0xFFFFFFFFu);
  EXPECT_EQ(c_->nextUserObjectID, 0u);
  EXPECT_EQ(CMNewObject(c_), nullptr);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, 107);
}

TEST_F(CaskelObjects, HandlesOfDifferentContainersAreRefused) {
  Names();
  CMContainer other = Create(PathOf("other.omf"));
  CMProperty foreign = CMRegisterProperty(other, "Test:Data");
  CMObject object = ObjectWithValue();
  EXPECT_EQ(CMGetNextObjectWithProperty(c_, nullptr, foreign), nullptr);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, 34);
  EXPECT_EQ(Errors().back().message,
            "Objects not in same containers (containers \"objects.omf\" and \"other.omf\")");
  EXPECT_EQ(CMUseValue(object, foreign, t_), nullptr);
  EXPECT_EQ(Errors().back().number, 35);
  EXPECT_EQ(Errors().back().message,
            "Objects not in same containers (containers \"objects.omf\", \"other.omf\", and "
            "\"objects.omf\")");
  CMDeleteObjectProperty(object, foreign);
  EXPECT_EQ(Errors().back().number, 34);
  EXPECT_EQ(CMCountValues(object, p_, nullptr), 1u);
  CMAbortContainer(other);
}

TEST_F(CaskelObjects, ReleasingWithoutUsesIs130) {
  CMObject object = CMNewObject(c_);
  CMReleaseObject(object);
  EXPECT_TRUE(Errors().empty());
  CMReleaseObject(object);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, 130);
  EXPECT_EQ(object->useCount, 0u);
}

TEST_F(CaskelObjects, DeletingAPropertyWithAProtectedValueIsRefused) {
  Names();
  CMObject object = ObjectWithValue();
  CMProperty other = CMRegisterProperty(c_, "Test:Other");
  CMValue kept = CMNewValue(object, other, t_);
  ASSERT_NE(kept, nullptr);
  kept->flags |= kValProtected;
  CMDeleteObjectProperty(object, other);
  EXPECT_TRUE(HasError(68));
  EXPECT_EQ(CMCountValues(object, other, nullptr), 1u);
  kept->flags &= static_cast<std::uint16_t>(~kValProtected);
  CMDeleteObjectProperty(object, other);
  EXPECT_EQ(CMCountValues(object, other, nullptr), 0u);
  EXPECT_EQ(CMCountValues(object, p_, t_), 1u);
  CMDeleteObjectProperty(object, other);  // absent: nothing happens
  EXPECT_EQ(CMCountValues(object, p_, nullptr), 1u);
}

TEST_F(CaskelObjects, PurgedObjectsComeBackFromTheFile) {
  Names();
  CMObject a = ObjectWithValue("first value");
  CMObject b = ObjectWithValue("second value");
  const CMObjectID aID = a->objectID;
  const CMObjectID bID = b->objectID;
  CMCloseContainer(c_);
  c_ = Open(PathOf("objects.omf"));
  ASSERT_NE(c_, nullptr);
  p_ = CMRegisterProperty(c_, "Test:Data");
  t_ = CMRegisterType(c_, "Test:Bytes");
  a = cmFindObject(c_->index, aID);
  b = cmFindObject(c_->index, bID);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->flags & kObjStub, 0);
  CMValue value = CMUseValue(a, p_, t_);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(a->flags & kObjStub, 0);
  // A value in use keeps its object in memory.
  CMPurgeObjectVM(a);
  EXPECT_EQ(a->flags & kObjStub, 0);
  CMReleaseValue(value);
  CMPurgeObjectVM(a);
  EXPECT_NE(a->flags & kObjStub, 0);
  EXPECT_EQ(a->properties.count, 0u);
  // Types, properties and TOC object 1 are the library's and stay.
  CMPurgeObjectVM(t_);
  CMPurgeObjectVM(cmFindObject(c_->index, 1));
  EXPECT_EQ(t_->flags & kObjStub, 0);
  EXPECT_STREQ(CMGetGlobalName(t_), "Test:Bytes");
  char text[32] = {};
  value = CMUseValue(a, p_, t_);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(CMReadValueData(value, text, 0, sizeof text), 11u);
  EXPECT_STREQ(text, "first value");
  CMReleaseValue(value);
  value = CMUseValue(b, p_, t_);
  std::memset(text, 0, sizeof text);
  EXPECT_EQ(CMReadValueData(value, text, 0, sizeof text), 12u);
  EXPECT_STREQ(text, "second value");
  CMReleaseValue(value);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

// ---------------------------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------------------------

class CaskelReferences : public CaskelObjects {
 protected:
  void SetUp() override {
    CaskelObjects::SetUp();
    Names();
    holder_ = CMNewObject(c_);
    value_ = CMNewValue(holder_, p_, t_);
    ASSERT_NE(value_, nullptr);
    CMWriteValueData(value_, "refs", 0, 4);
  }
  static CMReference Key(std::uint32_t v) {
    return CMReference{{static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}};
  }
  static std::vector<unsigned char> Bytes(const CMReference& key) {
    return std::vector<unsigned char>(key.data, key.data + 4);
  }
  ValueHeader* Data() {
    PropertyEntry* p = cmGetObjectProperty(value_->refListObject, kCMReferenceListProperty);
    return p == nullptr ? nullptr : cmGetPropertyType(p, kCMReferenceDataType);
  }
  // The holder's value once the container is closed and opened again (the holder is then gone).
  CMValue ReopenedValue() {
    const CMObjectID holderID = holder_->objectID;
    holder_ = nullptr;
    value_ = nullptr;
    CMCloseContainer(c_);
    c_ = Open(PathOf("objects.omf"));
    if (c_ == nullptr) return nullptr;
    return FindValue(c_, holderID, CMRegisterProperty(c_, "Test:Data")->objectID,
                     CMRegisterType(c_, "Test:Bytes")->objectID);
  }
  std::vector<std::vector<unsigned char>> AllKeys(CMValue value) {
    std::vector<std::vector<unsigned char>> keys;
    CMReference key{};
    while (CMGetNextReference(value, &key) != nullptr) keys.push_back(Bytes(key));
    return keys;
  }

  CMObject holder_ = nullptr;
  CMValue value_ = nullptr;
};

TEST_F(CaskelReferences, NewReferenceIsTheObjectIDInTheContainersByteOrder) {
  CMObject target = CMNewObject(c_);
  ASSERT_EQ(target->objectID, 0x10003u);  // after the property, the type and the holder
  CMReference key{};
  EXPECT_EQ(CMNewReference(value_, target, &key), &key);
  EXPECT_EQ(Hex(Bytes(key)), "03 00 01 00");  // new containers are written little-endian
  EXPECT_EQ(CMCountReferences(value_), 1u);
  CMObject list = value_->refListObject;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->flags & (kObjProtected | kObjObject), kObjProtected | kObjObject);
  EXPECT_EQ(list->flags & kObjLinked, 0);  // not on the master list
  ValueHeader* data = Data();
  ASSERT_NE(data, nullptr);
  EXPECT_NE(data->flags & kValProtected, 0);
  EXPECT_EQ(list->objectID, 0x10004u);
  EXPECT_EQ(Hex(ValueData(data)), "03 00 01 00 03 00 01 00");
  // The same binding again changes nothing.
  EXPECT_EQ(CMSetReference(value_, target, &key), &key);
  EXPECT_EQ(data->size, 8u);
  // Another object for the same key rewrites the pair in place.
  CMObject other = CMNewObject(c_);
  EXPECT_EQ(CMSetReference(value_, other, &key), &key);
  EXPECT_EQ(CMCountReferences(value_), 1u);
  ASSERT_EQ(other->objectID, 0x10005u);
  EXPECT_EQ(Hex(ValueData(data)), "03 00 01 00 05 00 01 00");
  EXPECT_EQ(CMGetReferencedObject(value_, &key), other);
  EXPECT_EQ(other->useCount, 2u);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

TEST_F(CaskelReferences, BigEndianContainerGivesTheKeyBytesOfTheTable) {
  // An existing big-endian container, updated: its FormatData writes big-endian.
  FileBuilder file(false);
  file.Object1(1, 0x10000);
  WriteFile(PathOf("big.omf"), file.Finish());
  CMContainer big = Open(PathOf("big.omf"), kCMReuseFile);
  ASSERT_NE(big, nullptr) << ErrorList();
  CMObject first = CMNewObject(big);
  ASSERT_EQ(first->objectID, 0x10000u);
  CMProperty p = CMRegisterProperty(big, "P");
  CMType t = CMRegisterType(big, "T");
  CMValue v = CMNewValue(CMNewObject(big), p, t);
  CMReference key{};
  ASSERT_NE(CMNewReference(v, first, &key), nullptr);
  EXPECT_EQ(Hex(Bytes(key)), "00 01 00 00");
  EXPECT_EQ(CMCountReferences(v), 1u);
  EXPECT_EQ(CMGetReferencedObject(v, &key), first);
  CMAbortContainer(big);
}

TEST_F(CaskelReferences, IterationStartsOverAtKeyZeroAndEndsAfterTheLastPair) {
  CMObject a = CMNewObject(c_);
  CMObject b = CMNewObject(c_);
  CMReference ka = Key(0x0A0B0C0D);
  CMReference kb = Key(7);
  ASSERT_NE(CMSetReference(value_, a, &ka), nullptr);
  ASSERT_NE(CMSetReference(value_, b, &kb), nullptr);
  CMReference key{};
  ASSERT_NE(CMGetNextReference(value_, &key), nullptr);
  EXPECT_EQ(Hex(Bytes(key)), "0A 0B 0C 0D");
  ASSERT_NE(CMGetNextReference(value_, &key), nullptr);
  EXPECT_EQ(Hex(Bytes(key)), "00 00 00 07");
  EXPECT_EQ(CMGetNextReference(value_, &key), nullptr);
  key = CMReference{};
  ASSERT_NE(CMGetNextReference(value_, &key), nullptr);
  EXPECT_EQ(Hex(Bytes(key)), "0A 0B 0C 0D");
}

TEST_F(CaskelReferences, DeletingTheOnlyReferenceRemovesTheList) {
  CMObject a = CMNewObject(c_);
  CMReference key{};
  ASSERT_NE(CMNewReference(value_, a, &key), nullptr);
  CMObject list = value_->refListObject;
  const CMObjectID listID = list->objectID;
  CMReference unknown = Key(99);
  CMDeleteReference(value_, &unknown);  // not there: nothing changes
  EXPECT_EQ(CMCountReferences(value_), 1u);
  CMDeleteReference(value_, &key);
  EXPECT_EQ(value_->refListObject, nullptr);
  EXPECT_EQ(CMCountReferences(value_), 0u);
  EXPECT_EQ(cmFindObject(c_->index, listID), nullptr);
  EXPECT_EQ(CMGetNextReference(value_, &key), nullptr);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

struct ReferenceErrorCase {
  const char* name;
  CMErrorNbr error;
  const char* message;
};

class CaskelReferenceErrors : public CaskelReferences,
                              public ::testing::WithParamInterface<ReferenceErrorCase> {};

TEST_P(CaskelReferenceErrors, GiveNoneAndTheError) {
  const ReferenceErrorCase& k = GetParam();
  CMObject target = CMNewObject(c_);
  CMReference key = Key(5);
  CMContainer other = nullptr;
  switch (k.error) {
    case 133: {
      CMReference zero{};
      EXPECT_EQ(CMSetReference(value_, target, &zero), nullptr);
      break;
    }
    case 119: {
      other = Create(PathOf("other.omf"));
      EXPECT_EQ(CMNewReference(value_, CMNewObject(other), &key), nullptr);
      break;
    }
    case 59: {
      ASSERT_NE(CMSetReference(value_, target, &key), nullptr);
      CMReleaseObject(target);
      CMDeleteObject(target);
      EXPECT_EQ(CMGetReferencedObject(value_, &key), nullptr);
      break;
    }
    case 132: {
      ASSERT_NE(CMSetReference(value_, target, &key), nullptr);
      ValueHeader* data = Data();
      data->flags &= static_cast<std::uint16_t>(~kValProtected);
      cmMarkValueDeleted(c_, data, 1);  // the list object loses its data
      EXPECT_EQ(CMSetReference(value_, target, &key), nullptr);
      break;
    }
    default:
      FAIL();
  }
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, k.error);
  EXPECT_EQ(Errors().back().message, k.message);
  if (other != nullptr) CMAbortContainer(other);
}

const ReferenceErrorCase kReferenceErrors[] = {
    {"KeyZero", 133, "Attempt to use a CMReference key of 0 in container \"objects.omf\""},
    {"OtherContainer", 119,
     "Value and referenced object not in the same containers (containers \"objects.omf\" and "
     "\"other.omf\")"},
    {"DeletedTarget", 59,
     "Object ID 65539 from a reference is undefined in container "
     "\"objects.omf\""},
    {"ListWithoutData", 132,
     "Internal error! Missing reference property or value in container \"objects.omf\""},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelReferenceErrors, ::testing::ValuesIn(kReferenceErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys as they stand in a reference's bytes (in memory order) that an unkeyed multiplicative
// hash (the key times 0x9E3779B97F4A7C15, its bits from 32 up) puts in slots 0 to 15 of any
// table of up to 2^18 slots.
std::vector<std::uint32_t> KeysCollidingUnderFibonacciHash(std::size_t count) {
  std::vector<std::uint32_t> keys;
  for (std::uint32_t k = 1; keys.size() < count; ++k) {
    const std::uint64_t mixed = static_cast<std::uint64_t>(k) * 0x9E3779B97F4A7C15ull;
    if (((mixed >> 32) & ((1u << 18) - 1)) < 16) keys.push_back(k);
  }
  return keys;
}

// The keys of a reference value come from the file: however they are chosen, a lookup passes
// few pairs, both while references are made and once the pairs are read back from the file.
TEST_F(CaskelReferences, KeysChosenToCollideAreFoundInBalance) {
  const std::vector<std::uint32_t> keys = KeysCollidingUnderFibonacciHash(3000);
  const auto keyOf = [](std::uint32_t k) {
    CMReference key{};
    std::memcpy(key.data, &k, sizeof k);
    return key;
  };
  const auto links = [](RefShadowCell* cell) -> TreeLinks<RefShadowCell>& {
    return cell->indexLinks;
  };
  const auto balanced = [&](ValueHeader* data) {
    RefShadowCell* root = data->shadowList != nullptr ? data->shadowList->root : nullptr;
    const int height = BalancedHeight(root, links);
    return height > 0 && height <= MostBalancedHeight(keys.size()) &&
           InOrder(root, links, [](RefShadowCell* cell) { return cell->key; });
  };
  CMObject target = ObjectWithValue();
  const CMObjectID targetID = target->objectID;
  for (std::uint32_t k : keys) {
    CMReference key = keyOf(k);
    ASSERT_NE(CMSetReference(value_, target, &key), nullptr) << ErrorList();
  }
  ASSERT_NE(Data(), nullptr);
  EXPECT_TRUE(balanced(Data()));
  CMValue value = ReopenedValue();
  ASSERT_NE(value, nullptr) << ErrorList();
  EXPECT_EQ(CMCountReferences(value), keys.size());
  for (std::size_t i = 0; i < keys.size(); i += 97) {
    const CMReference key = keyOf(keys[i]);
    CMObject found = CMGetReferencedObject(value, &key);
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(found->objectID, targetID);
    CMReleaseObject(found);
  }
  PropertyEntry* list = cmGetObjectProperty(value->refListObject, kCMReferenceListProperty);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(balanced(cmGetPropertyType(list, kCMReferenceDataType)));
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

TEST_F(CaskelReferences, IterationGoesOnWhenALookupReadsThePairsMidway) {
  // Pairs written, the container reopened (no shadow list yet), iteration begun, then a lookup
  // reads the pairs into memory: the iteration must go on with the next pair.
  std::vector<CMObjectID> targets;
  for (std::uint32_t i = 1; i <= 3; ++i) {
    CMObject target = ObjectWithValue();
    targets.push_back(target->objectID);
    CMReference key = Key(i);
    ASSERT_NE(CMSetReference(value_, target, &key), nullptr);
  }
  CMValue value = ReopenedValue();
  ASSERT_NE(value, nullptr) << ErrorList();
  CMReference key{};
  ASSERT_NE(CMGetNextReference(value, &key), nullptr);
  EXPECT_EQ(Hex(Bytes(key)), "00 00 00 01");
  CMReference third = Key(3);
  CMObject found = CMGetReferencedObject(value, &third);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->objectID, targets[2]);
  ASSERT_NE(CMGetNextReference(value, &key), nullptr);
  EXPECT_EQ(Hex(Bytes(key)), "00 00 00 02");
  ASSERT_NE(CMGetNextReference(value, &key), nullptr);
  EXPECT_EQ(Hex(Bytes(key)), "00 00 00 03");
  EXPECT_EQ(CMGetNextReference(value, &key), nullptr);
  // The caller's refCon of the reference data is its own.
  EXPECT_EQ(CMGetValueRefCon(value), nullptr);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

TEST_F(CaskelReferences, ReferencesSurviveCloseAndReopen) {
  constexpr int kTargets = 40;
  std::vector<CMObjectID> ids;
  // Each target's own value is written between two pairs, so the reference data lies in the
  // file in many segments.
  for (int i = 0; i < kTargets; ++i) {
    CMObject target = ObjectWithValue("target");
    ids.push_back(target->objectID);
    CMReference key = Key(static_cast<std::uint32_t>(1000 + i));
    ASSERT_NE(CMSetReference(value_, target, &key), nullptr);
  }
  ASSERT_GT(Data()->segments.count, 1u);
  const CMObjectID holderID = holder_->objectID;
  CMCloseContainer(c_);

  // Update: a reference rebound, one deleted, one added.
  c_ = Open(PathOf("objects.omf"), kCMReuseFile);
  ASSERT_NE(c_, nullptr) << ErrorList();
  Names();
  CMObject holder = cmFindObject(c_->index, holderID);
  CMValue value = CMUseValue(holder, p_, t_);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(CMCountReferences(value), static_cast<CMCount>(kTargets));
  CMReference k0 = Key(1000);
  CMReference k1 = Key(1001);
  CMReference kNew = Key(5000);
  CMObject rebound = cmFindObject(c_->index, ids[5]);
  ASSERT_NE(CMSetReference(value, rebound, &k0), nullptr);
  CMDeleteReference(value, &k1);
  ASSERT_NE(CMSetReference(value, cmFindObject(c_->index, ids[7]), &kNew), nullptr);
  CMReleaseValue(value);
  CMCloseContainer(c_);

  c_ = Open(PathOf("objects.omf"));
  ASSERT_NE(c_, nullptr) << ErrorList();
  Names();
  value = CMUseValue(cmFindObject(c_->index, holderID), p_, t_);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(CMCountReferences(value), static_cast<CMCount>(kTargets));
  const auto keys = AllKeys(value);
  ASSERT_EQ(keys.size(), static_cast<std::size_t>(kTargets));
  EXPECT_EQ(Hex(keys.front()), "00 00 03 E8");
  EXPECT_EQ(Hex(keys.back()), "00 00 13 88");
  for (int i = 2; i < kTargets; ++i) {
    CMReference key = Key(static_cast<std::uint32_t>(1000 + i));
    CMObject object = CMGetReferencedObject(value, &key);
    ASSERT_NE(object, nullptr) << i;
    EXPECT_EQ(object->objectID, ids[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(CMGetReferencedObject(value, &k0)->objectID, ids[5]);
  EXPECT_EQ(CMGetReferencedObject(value, &kNew)->objectID, ids[7]);
  EXPECT_EQ(CMGetReferencedObject(value, &k1), nullptr);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
  char text[8] = {};
  EXPECT_EQ(CMReadValueData(value, text, 0, 4), 4u);
  EXPECT_STREQ(text, "refs");
  CMReleaseValue(value);
}

// Bindings made, rebound and deleted in a random order over a small key space (so that keys
// come back after their delete and neighbours crowd the index): lookups, the count, iteration
// and the pairs in the data agree with a plain list of pairs at every step, also after the
// pairs are read back from the file.
TEST_F(CaskelReferences, BindingsAndDeletesAgreeWithAListOfPairs) {
  std::vector<CMObject> targets;
  for (int i = 0; i < 24; ++i) targets.push_back(ObjectWithValue());
  std::vector<std::pair<std::uint32_t, CMObjectID>> model;
  auto find = [&](std::uint32_t k) {
    return std::find_if(model.begin(), model.end(), [k](const auto& e) { return e.first == k; });
  };
  auto expectAgreement = [&](CMValue value, int step) {
    ASSERT_EQ(CMCountReferences(value), model.size()) << step;
    // Each pair: the key's bytes as the caller gave them, the ID in the file's byte order.
    std::vector<unsigned char> pairs;
    for (const auto& [k, id] : model) {
      const auto key = Bytes(Key(k));
      pairs.insert(pairs.end(), key.begin(), key.end());
      for (int shift = 0; shift < 32; shift += 8)
        pairs.push_back(static_cast<unsigned char>(id >> shift));
    }
    if (!model.empty()) EXPECT_EQ(Hex(ValueData(Data())), Hex(pairs)) << step;
    std::vector<std::vector<unsigned char>> keys;
    for (const auto& e : model) keys.push_back(Bytes(Key(e.first)));
    EXPECT_EQ(AllKeys(value), keys) << step;
    for (std::uint32_t k = 1; k <= 64; ++k) {
      const CMReference key = Key(k);
      CMObject object = CMGetReferencedObject(value, &key);
      const auto at = find(k);
      if (at == model.end()) {
        EXPECT_EQ(object, nullptr) << step << " key " << k;
      } else {
        ASSERT_NE(object, nullptr) << step << " key " << k;
        EXPECT_EQ(object->objectID, at->second) << step << " key " << k;
        CMReleaseObject(object);
      }
    }
  };
  std::mt19937 random(77);
  for (int step = 0; step < 400; ++step) {
    const auto k = static_cast<std::uint32_t>(random() % 64 + 1);
    CMReference key = Key(k);
    if (random() % 3 == 0) {
      CMDeleteReference(value_, &key);
      if (auto at = find(k); at != model.end()) model.erase(at);
    } else {
      CMObject target = targets[random() % targets.size()];
      ASSERT_EQ(CMSetReference(value_, target, &key), &key) << ErrorList();
      if (auto at = find(k); at != model.end()) {
        at->second = target->objectID;
      } else {
        model.emplace_back(k, target->objectID);
      }
    }
    if (step % 50 == 49) expectAgreement(value_, step);
  }
  ASSERT_FALSE(model.empty());
  const CMObjectID holderID = holder_->objectID;
  CMCloseContainer(c_);
  c_ = Open(PathOf("objects.omf"));
  ASSERT_NE(c_, nullptr) << ErrorList();
  Names();
  value_ = CMUseValue(cmFindObject(c_->index, holderID), p_, t_);
  ASSERT_NE(value_, nullptr);
  expectAgreement(value_, -1);
  CMReleaseValue(value_);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

// Pairs with the same key come only from a damaged file: the first is found, and once it is
// deleted the next one.
TEST_F(CaskelReferences, RepeatedKeyFindsItsFirstPairThenTheNext) {
  CMObject a = ObjectWithValue();
  CMObject b = ObjectWithValue();
  CMObject c = ObjectWithValue();
  CMReference k5 = Key(5);
  CMReference k6 = Key(6);
  CMReference k7 = Key(7);
  ASSERT_NE(CMSetReference(value_, a, &k5), nullptr);
  ASSERT_NE(CMSetReference(value_, b, &k6), nullptr);
  ASSERT_NE(CMSetReference(value_, c, &k7), nullptr);
  // The second pair's key becomes 5 in the data, and the pairs are read from it again.
  ValueHeader* data = Data();
  data->flags &= static_cast<std::uint16_t>(~kValProtected);
  ASSERT_TRUE(cmWriteValueBytes(data, k5.data, 8, 4));
  data->flags |= kValProtected;
  cmDeleteRefDataShadowList(data);
  CMObject found = CMGetReferencedObject(value_, &k5);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, a);
  CMDeleteReference(value_, &k5);
  EXPECT_EQ(CMCountReferences(value_), 2u);
  found = CMGetReferencedObject(value_, &k5);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, b);
  found = CMGetReferencedObject(value_, &k7);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, c);
  // The pair left of key 5 is rebound in its place.
  ASSERT_NE(CMSetReference(value_, c, &k5), nullptr);
  std::vector<unsigned char> id(4);
  cmPutNumber(id.data(), 4, c->objectID, 1);
  std::vector<unsigned char> expected = {0, 0, 0, 5};
  expected.insert(expected.end(), id.begin(), id.end());
  expected.insert(expected.end(), {0, 0, 0, 7});
  expected.insert(expected.end(), id.begin(), id.end());
  EXPECT_EQ(Hex(ValueData(data)), Hex(expected));
}

// A key is never 0 (a binding of 0 is refused), so a stored pair whose key is 0 is damage: were
// it handed out, the caller's next call would start the walk over and the walk would never end.
// The walk gives each key before it once and ends there with error 131, whether it reads the
// pairs from the file as it goes or a lookup read them into memory first, and stays ended; the
// pairs after it are still found by their keys.
TEST_F(CaskelReferences, StoredZeroKeyEndsTheWalkWithError131) {
  const std::uint32_t keys[] = {1, 2, 0xC0FFEE03, 4};
  std::vector<CMObjectID> targets;
  for (std::uint32_t k : keys) {
    CMObject target = ObjectWithValue();
    targets.push_back(target->objectID);
    CMReference key = Key(k);
    ASSERT_NE(CMSetReference(value_, target, &key), nullptr);
  }
  const CMObjectID holderID = holder_->objectID;
  CMCloseContainer(c_);
  c_ = nullptr;
  const std::string path = PathOf("objects.omf");
  auto bytes = ReadFile(path);
  const unsigned char third[] = {0xC0, 0xFF, 0xEE, 0x03};
  const auto at = std::search(bytes.begin(), bytes.end(), std::begin(third), std::end(third));
  ASSERT_NE(at, bytes.end());
  ASSERT_EQ(std::search(at + 1, bytes.end(), std::begin(third), std::end(third)), bytes.end());
  std::fill(at, at + 4, 0);
  WriteFile(path, bytes);

  for (const bool lookupFirst : {false, true}) {
    SCOPED_TRACE(lookupFirst ? "pairs read by a lookup first" : "pairs read as the walk goes");
    c_ = Open(path);
    ASSERT_NE(c_, nullptr) << ErrorList();
    Names();
    CMValue value = CMUseValue(cmFindObject(c_->index, holderID), p_, t_);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(CMCountReferences(value), 4u);
    CMReference last = Key(4);
    if (lookupFirst) {
      CMObject found = CMGetReferencedObject(value, &last);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->objectID, targets[3]);
    }
    const std::size_t before = ErrorCount(131);
    // Bounded, so that a walk that starts over fails here instead of hanging.
    std::vector<std::string> walked;
    CMReference key{};
    for (int step = 0; step < 8 && CMGetNextReference(value, &key) != nullptr; ++step)
      walked.push_back(Hex(Bytes(key)));
    EXPECT_EQ(walked, (std::vector<std::string>{"00 00 00 01", "00 00 00 02"}));
    EXPECT_EQ(ErrorCount(131), before + 1);
    EXPECT_EQ(CMGetNextReference(value, &key), nullptr);
    EXPECT_EQ(Hex(Bytes(key)), "00 00 00 02");
    CMObject found = CMGetReferencedObject(value, &last);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->objectID, targets[3]);
    CMReleaseValue(value);
    CMCloseContainer(c_);
    c_ = nullptr;
  }
}

TEST_F(CaskelReferences, ReadingContainerRefusesNewBindings) {
  CMObject target = ObjectWithValue();
  CMReference key = Key(3);
  ASSERT_NE(CMSetReference(value_, target, &key), nullptr);
  const CMObjectID holderID = holder_->objectID;
  const CMObjectID targetID = target->objectID;
  CMCloseContainer(c_);
  c_ = Open(PathOf("objects.omf"));
  Names();
  CMValue value = CMUseValue(cmFindObject(c_->index, holderID), p_, t_);
  ASSERT_NE(value, nullptr);
  CMReference other = Key(4);
  EXPECT_EQ(CMSetReference(value, cmFindObject(c_->index, targetID), &other), nullptr);
  EXPECT_TRUE(HasError(61));
  CMDeleteReference(value, &key);
  EXPECT_EQ(CMCountReferences(value), 1u);
  CMReleaseValue(value);
}

// ---------------------------------------------------------------------------------------------
// Reference lists in proportion to their file
// ---------------------------------------------------------------------------------------------

// A file of lists values, each with a reference list of its own whose data is the same pairs
// bytes at offset 0: pair j binds the key 00 00 00 j+1 to the first user object. The values are
// TOC object 1's own property and type, so that the file is well formed whatever the lists.
std::vector<unsigned char> ListsSharingOneRegion(std::uint32_t lists, std::uint32_t pairs) {
  FileBuilder b;
  for (std::uint32_t j = 1; j <= pairs; ++j) {
    b.data.insert(b.data.end(),
                  {static_cast<unsigned char>(j >> 24), static_cast<unsigned char>(j >> 16),
                   static_cast<unsigned char>(j >> 8), static_cast<unsigned char>(j)});
    const CMObjectID target = kCMMinUserObjectID;
    b.data.insert(
        b.data.end(),
        {static_cast<unsigned char>(target), static_cast<unsigned char>(target >> 8),
         static_cast<unsigned char>(target >> 16), static_cast<unsigned char>(target >> 24)});
  }
  b.Object1(1, kCMMinUserObjectID + 1 + 2 * lists);
  b.Code(kTOCNewObject), b.Word(kCMMinUserObjectID), b.Word(kCMTOCFreeProperty);
  b.Word(kCMTOCValueTypeID), b.Code(kTOCImmediate4), b.Raw({1, 2, 3, 4});
  for (std::uint32_t i = 0; i < lists; ++i) {
    const CMObjectID holder = kCMMinUserObjectID + 1 + 2 * i;
    b.Code(kTOCNewObject), b.Word(holder), b.Word(kCMTOCFreeProperty), b.Word(kCMTOCValueTypeID);
    b.Code(kTOCReferenceList), b.Word(holder + 1), b.Code(kTOCImmediate4), b.Raw({5, 6, 7, 8});
    b.Code(kTOCNewObject), b.Word(holder + 1), b.Word(kCMReferenceListProperty);
    b.Word(kCMReferenceDataType), b.Code(kTOCOffset4Len4), b.Word(0), b.Word(pairs * 8);
  }
  return b.Finish(2, 0, 0xFFFF, static_cast<std::uint16_t>(b.toc.size() / 1024 + 1));
}

class CaskelReferenceCost : public CaskelTest {
 protected:
  // The value of list i's holder, or none.
  CMValue Holder(CMContainer c, std::uint32_t i) {
    CMObject object = CMGetObjectWithID(c, kCMMinUserObjectID + 1 + 2 * i);
    if (object == nullptr) return nullptr;
    CMValue value = CMUseValue(object, cmFindObject(c->index, kCMTOCFreeProperty),
                               cmFindObject(c->index, kCMTOCValueTypeID));
    CMReleaseObject(object);
    return value;
  }
  // Whether key 00 00 00 n of the value leads to the first user object.
  static bool Finds(CMValue value, std::uint32_t n) {
    const CMReference key{{static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                           static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)}};
    CMObject found = CMGetReferencedObject(value, &key);
    if (found == nullptr) return false;
    const bool first = found->objectID == kCMMinUserObjectID;
    CMReleaseObject(found);
    return first;
  }
  static bool Refused(const std::string& file) {
    const std::string message =
        "Names and references larger than their file in container \"" + file + "\"";
    return std::any_of(Errors().begin(), Errors().end(),
                       [&](const Reported& r) { return r.message == message; });
  }
};

struct SharedListsCase {
  const char* name;
  std::vector<unsigned char> (*build)();
  std::uint32_t lists;
  std::uint32_t pairs;
};

class CaskelSharedReferenceLists : public CaskelReferenceCost,
                                   public ::testing::WithParamInterface<SharedListsCase> {
 protected:
  // Opens the case's file as lists.omf into c_, with its size and how many of its lists it holds
  // the pairs of: at least one, fewer than all.
  void OpenCase() {
    const SharedListsCase& k = GetParam();
    const std::vector<unsigned char> bytes = k.build();
    ASSERT_LT(bytes.size(), 1u << 20);
    WriteFile(PathOf("lists.omf"), bytes);
    c_ = Open(PathOf("lists.omf"));
    ASSERT_NE(c_, nullptr) << ErrorList();
    size_ = bytes.size();
    fit_ = size_ / (k.pairs * 8);
    ASSERT_GE(fit_, 1u);
    ASSERT_LT(fit_, k.lists);
  }
  CMContainer c_ = nullptr;
  std::size_t size_ = 0;
  std::size_t fit_ = 0;
};

// Each list's pairs are read into memory at its first lookup, counted against the file: the lists
// whose pairs fit in it are found in full, every later one is refused, and the lookups over all
// of them take memory in proportion to the file, where they would build a cell for every pair of
// every list.
TEST_P(CaskelSharedReferenceLists, AreFoundUntilTheirPairsPassTheFile) {
  const SharedListsCase& k = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenCase());
  CMContainer c = c_;
  const std::size_t fit = fit_;
  // The holders and their lists' objects are read in first; only the lookups are measured.
  std::vector<CMValue> values;
  for (std::uint32_t i = 0; i < k.lists; ++i) {
    values.push_back(Holder(c, i));
    ASSERT_NE(values.back(), nullptr) << i << ErrorList();
    EXPECT_EQ(CMCountReferences(values.back()), k.pairs) << i;
  }
  const std::uint64_t before = ContainerBytesAllocated();
  for (std::uint32_t i = 0; i < k.lists; ++i) {
    EXPECT_EQ(Finds(values[i], k.pairs), i < fit) << i;
    if (i < fit) EXPECT_TRUE(Finds(values[i], 1)) << i;
  }
  EXPECT_LE(ContainerBytesAllocated() - before, kBytesPerFileByte * size_);
  EXPECT_TRUE(Refused("lists.omf")) << ErrorList();
  for (CMValue value : values) CMReleaseValue(value);
  CMCloseContainer(c);
}

// Walked as a reader of the whole file walks it, each key handed out and followed, a list refused
// for its cost stays refused: the refusal is said once for it, its walk ends at the next key and
// its lookups fail at once, where each of its pairs would be handed out and refused again.
TEST_P(CaskelSharedReferenceLists, RefusedOnceEachAndTheirWalksEnd) {
  const SharedListsCase& k = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenCase());
  CMContainer c = c_;
  const std::size_t fit = fit_;
  const std::string refusal =
      "Names and references larger than their file in container \"lists.omf\"";
  const auto refusals = [&] {
    return std::count_if(Errors().begin(), Errors().end(),
                         [&](const Reported& r) { return r.message == refusal; });
  };
  for (std::uint32_t i = 0; i < k.lists; ++i) {
    CMValue value = Holder(c, i);
    ASSERT_NE(value, nullptr) << i << ErrorList();
    std::uint32_t handedOut = 0;
    std::uint32_t followed = 0;
    CMReference key{};
    for (CMReference* next = CMGetNextReference(value, &key); next != nullptr;
         next = CMGetNextReference(value, &key)) {
      ASSERT_LE(++handedOut, k.pairs) << i;
      if (CMObject referenced = CMGetReferencedObject(value, &key)) {
        ++followed;
        CMReleaseObject(referenced);
      }
    }
    const bool fits = i < fit;
    // A refused list hands out the first key, whose lookup refuses it, and no other.
    EXPECT_EQ(handedOut, fits ? k.pairs : 1u) << i;
    EXPECT_EQ(followed, fits ? k.pairs : 0u) << i;
    // Walked and looked up again, it stays as it was and says nothing more.
    const auto said = refusals();
    EXPECT_EQ(CMGetNextReference(value, &key), nullptr) << i;
    CMReference first{};
    EXPECT_EQ(CMGetNextReference(value, &first) != nullptr, fits) << i;
    EXPECT_EQ(Finds(value, 1), fits) << i;
    EXPECT_EQ(Finds(value, k.pairs), fits) << i;
    EXPECT_EQ(refusals(), said) << i;
    CMReleaseValue(value);
  }
  EXPECT_EQ(static_cast<std::size_t>(refusals()), k.lists - fit) << ErrorList();
  CMCloseContainer(c);
}

const SharedListsCase kSharedListsCases[] = {
    {"TwoHundredListsOverSixteenKB", [] { return ListsSharingOneRegion(200, 2048); }, 200, 2048},
    // The fuzz seed: forty lists over 1 KB.
    {"SeedFile",
     [] { return ReadFile(KV_TEST_DATA "/container/reference-lists-share-one-region.omf"); }, 40,
     128},
    // The fuzz seed of many lists past their file: two hundred lists over 4 KB, three of which fit.
    {"ManyListsSeedFile",
     [] { return ReadFile(KV_TEST_DATA "/container/many-reference-lists-share-one-region.omf"); },
     200, 512},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelSharedReferenceLists, ::testing::ValuesIn(kSharedListsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A list's cells dropped and read again are counted once: a list of most of its file is found
// after each time its cells go (as after a failed write).
TEST_F(CaskelReferenceCost, ListReadAgainIsCountedOnce) {
  WriteFile(PathOf("one.omf"), ListsSharingOneRegion(1, 1024));
  CMContainer c = Open(PathOf("one.omf"));
  ASSERT_NE(c, nullptr) << ErrorList();
  CMValue value = Holder(c, 0);
  ASSERT_NE(value, nullptr) << ErrorList();
  PropertyEntry* list = cmGetObjectProperty(value->refListObject, kCMReferenceListProperty);
  ASSERT_NE(list, nullptr);
  ValueHeader* data = cmGetPropertyType(list, kCMReferenceDataType);
  ASSERT_NE(data, nullptr);
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(Finds(value, 1024)) << round << ErrorList();
    cmDeleteRefDataShadowList(data);
  }
  CMReleaseValue(value);
  CMCloseContainer(c);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

}  // namespace
}  // namespace caskel_test
