// Types, properties, base types and global names.
#include <gtest/gtest.h>

#include "tests/container/caskel_fixture.h"

namespace caskel_test {
namespace {

// Fixture for the type and property tests. Each test gets a new container over types.omf. Tests
// that close the container either set c_ to nullptr or store a reopened one in it, so TearDown
// never aborts a handle that was already closed.
class CaskelTypes : public CaskelTest {
 protected:
  void SetUp() override {
    CaskelTest::SetUp();
    c_ = Create(PathOf("types.omf"));
    ASSERT_NE(c_, nullptr);
  }
  void TearDown() override {
    // Aborted rather than closed. A test that needs the file written closes the container itself
    // before TearDown runs.
    if (c_ != nullptr) CMAbortContainer(c_);
    CaskelTest::TearDown();
  }
  CMContainer c_ = nullptr;
};

// Registering a name already registered returns the same handle and raises its use count, here
// from 1 to 2. Names of either kind draw object IDs from one sequence, so the property registered
// right after the type gets the type's ID plus one. A null container or a null name gives nullptr.
TEST_F(CaskelTypes, RegisteringTwiceGivesTheSameObject) {
  CMType a = CMRegisterType(c_, "Kind:A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->useCount, 1u);
  EXPECT_EQ(CMRegisterType(c_, "Kind:A"), a);
  EXPECT_EQ(a->useCount, 2u);
  EXPECT_TRUE(CMIsType(a));
  EXPECT_FALSE(CMIsProperty(a));
  EXPECT_STREQ(CMGetGlobalName(a), "Kind:A");
  CMProperty p = CMRegisterProperty(c_, "Kind:P");
  EXPECT_TRUE(CMIsProperty(p));
  EXPECT_EQ(p->objectID, a->objectID + 1);
  EXPECT_EQ(CMRegisterType(nullptr, "x"), nullptr);
  EXPECT_EQ(CMRegisterType(c_, nullptr), nullptr);
}

// A name registered as one kind and then as the other. The message is the exact text expected with
// error 76. It names the kind being attempted and the container's file name.
struct ConflictCase {
  const char* name;
  bool firstAsType;
  bool secondAsType;
  const char* message;
};

class CaskelTypeConflicts : public CaskelTypes,
                            public ::testing::WithParamInterface<ConflictCase> {};

// The first registration must succeed. The second, of the other kind, returns nullptr, so
// Errors().back() is the refusal and no later call can replace it.
TEST_P(CaskelTypeConflicts, NameOfAnotherKindIsRefused) {
  const ConflictCase& k = GetParam();
  ASSERT_NE(k.firstAsType ? CMRegisterType(c_, "Dual") : CMRegisterProperty(c_, "Dual"), nullptr);
  EXPECT_EQ(k.secondAsType ? CMRegisterType(c_, "Dual") : CMRegisterProperty(c_, "Dual"), nullptr);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, 76);
  EXPECT_EQ(Errors().back().message, k.message);
}

// The two entries cover both orders: type then property, and property then type.
const ConflictCase kConflicts[] = {
    {"PropertyOverType", true, false,
     "Attempt to register a property name (Dual) in container \"types.omf\" -- already defined as "
     "a type"},
    {"TypeOverProperty", false, true,
     "Attempt to register a type name (Dual) in container \"types.omf\" -- already defined as a "
     "property"},
};
// The case's name becomes the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Cases, CaskelTypeConflicts, ::testing::ValuesIn(kConflicts),
                         [](const auto& info) { return std::string(info.param.name); });

// The predefined names exist before any user registration. Registering one returns the existing
// object with its fixed ID (25 for the dynamic value property, 19 for the TOC type), and that
// object carries kObjProtected.
TEST_F(CaskelTypes, PredefinedNamesAreTakenAndProtected) {
  CMProperty dynamic = CMRegisterProperty(c_, "Tamrik:Dynamic_Value");
  ASSERT_NE(dynamic, nullptr);
  EXPECT_EQ(dynamic->objectID, 25u);
  EXPECT_NE(dynamic->flags & kObjProtected, 0);
  CMType tocType = CMRegisterType(c_, "Tamrik:Global_Name_TOC_Type");
  ASSERT_NE(tocType, nullptr);
  EXPECT_EQ(tocType->objectID, 19u);
  // cmGetGlobalTypeName looks the name up by object ID. It gives "?" for an ID no object has, and
  // also for the ID of a property.
  EXPECT_STREQ(cmGetGlobalTypeName(c_, 19), "Tamrik:Global_Name_TOC_Type");
  EXPECT_STREQ(cmGetGlobalPropertyName(c_, 2), "Tamrik:Global_Name_TOC_Seed");
  EXPECT_STREQ(cmGetGlobalTypeName(c_, 0x7777777), "?");
  EXPECT_STREQ(cmGetGlobalTypeName(c_, 2), "?");  // a property, not a type
}

// The base type list is a value on the type object, under kCMBaseTypeProperty with
// kCMBaseTypeListType. CMAddBaseType returns the new entry count, or 0 with an error when the type
// is a duplicate or is not a type.
TEST_F(CaskelTypes, BaseTypeListGrowsAndShrinks) {
  CMType t = CMRegisterType(c_, "T");
  CMType a = CMRegisterType(c_, "A");
  CMType b = CMRegisterType(c_, "B");
  EXPECT_EQ(CMAddBaseType(t, a), 1u);
  EXPECT_EQ(CMAddBaseType(t, b), 2u);
  Errors().clear();
  EXPECT_EQ(CMAddBaseType(t, a), 0u);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().message,
            "Cannot add dup base type \"A\" to type \"T\" in container \"types.omf\"");
  ValueHeader* list = FindValue(c_, t->objectID, kCMBaseTypeProperty, kCMBaseTypeListType);
  ASSERT_NE(list, nullptr);
  // After two adds the list holds 8 bytes and its value carries kValContinued.
  EXPECT_EQ(list->size, 8u);
  EXPECT_EQ(list->flags & kValContinued, kValContinued);
  // Removing A leaves one segment, with kValContinued and kSegContinued cleared and valueOffset 0,
  // so the surviving entry starts the value. CMRemoveBaseType returns the count left.
  EXPECT_EQ(CMRemoveBaseType(t, a), 1u);
  ASSERT_EQ(list->segments.count, 1u);
  EXPECT_EQ(list->flags & kValContinued, 0);
  EXPECT_EQ(static_cast<ValueSegment*>(list->segments.head)->flags & kSegContinued, 0);
  EXPECT_EQ(static_cast<ValueSegment*>(list->segments.head)->valueOffset, 0u);
  EXPECT_EQ(CMRemoveBaseType(t, a), 1u);  // not in the list: nothing changes
  // Removing the last entry deletes the list value itself, which is why FindValue then finds
  // nothing. A null base type removes the whole list at once.
  EXPECT_EQ(CMRemoveBaseType(t, b), 0u);
  EXPECT_EQ(FindValue(c_, t->objectID, kCMBaseTypeProperty, kCMBaseTypeListType), nullptr);
  EXPECT_EQ(CMRemoveBaseType(t, b), 0u);  // no list
  EXPECT_EQ(CMAddBaseType(t, a), 1u);
  EXPECT_EQ(CMAddBaseType(t, b), 2u);
  EXPECT_EQ(CMRemoveBaseType(t, nullptr), 0u);  // the whole list
  EXPECT_EQ(FindValue(c_, t->objectID, kCMBaseTypeProperty, kCMBaseTypeListType), nullptr);
  CMProperty p = CMRegisterProperty(c_, "NotAType");
  Errors().clear();
  // A property passed as a base type is refused with error 60. Errors are cleared first so back()
  // is that report.
  EXPECT_EQ(CMAddBaseType(t, p), 0u);
  EXPECT_EQ(Errors().back().number, 60);
}

// The container is closed (written) and opened again for reading only, so the old handles are
// re-registered against the new container. Both base type calls return 0, and the add reports that
// the container is read-only.
TEST_F(CaskelTypes, BaseTypesNeedAWritableContainer) {
  CMType t = CMRegisterType(c_, "T");
  CMType a = CMRegisterType(c_, "A");
  CMCloseContainer(c_);
  c_ = Open(PathOf("types.omf"));
  ASSERT_NE(c_, nullptr);
  t = CMRegisterType(c_, "T");
  a = CMRegisterType(c_, "A");
  Errors().clear();
  EXPECT_EQ(CMAddBaseType(t, a), 0u);
  EXPECT_EQ(Errors().back().message,
            "Cannot write to a container (\"types.omf\") opened for reading");
  EXPECT_EQ(CMRemoveBaseType(t, a), 0u);
}

// CMGetNextType(c, nullptr) starts the walk at the first predefined type, ID 19. Passing a type
// returns the one after it and adds a use to the result each time, as the second lookup shows with
// secondUses + 1. Walking to the end ends on the type registered last.
TEST_F(CaskelTypes, EnumeratingTypesAndProperties) {
  CMType first = CMGetNextType(c_, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->objectID, 19u);  // the predefined types come first
  const CMCount uses = first->useCount;
  EXPECT_EQ(CMGetNextType(c_, nullptr), first);
  EXPECT_EQ(first->useCount, uses);  // the first result adds no use
  CMType second = CMGetNextType(c_, first);
  ASSERT_NE(second, nullptr);
  const CMCount secondUses = second->useCount;
  EXPECT_EQ(CMGetNextType(c_, first), second);
  EXPECT_EQ(second->useCount, secondUses + 1);
  CMType mine = CMRegisterType(c_, "Mine");
  CMType walk = first;
  CMType last = nullptr;
  while (walk != nullptr) {
    last = walk;
    walk = CMGetNextType(c_, walk);
  }
  EXPECT_EQ(last, mine);
  std::vector<CMObjectID> properties;
  for (CMProperty p = CMGetNextProperty(c_, nullptr); p != nullptr; p = CMGetNextProperty(c_, p)) {
    properties.push_back(p->objectID);
  }
  // Properties come back in this order, which is not ascending ID order: 9 comes before 8. A null
  // container ends the walk at once.
  EXPECT_EQ(properties, (std::vector<CMObjectID>{2, 3, 4, 5, 6, 7, 9, 8, 10, 25, 26, 29}));
  EXPECT_EQ(CMGetNextType(nullptr, nullptr), nullptr);
}

// Only the user name is stored. After close no byte sequence "Tamrik" appears in the file, and
// "User:Type" sits at offset 0, so the user's name is the first thing in it.
TEST_F(CaskelTypes, PredefinedNamesNeverReachTheFile) {
  CMRegisterType(c_, "User:Type");
  CMCloseContainer(c_);
  c_ = nullptr;
  const auto bytes = ReadFile(PathOf("types.omf"));
  const std::string all(bytes.begin(), bytes.end());
  EXPECT_EQ(all.find("Tamrik"), std::string::npos);
  EXPECT_EQ(all.find("User:Type"), 0u);
}

// A 5000-byte name comes back whole both before and after a close and reopen. In the reopened
// container it has the first user object ID.
TEST_F(CaskelTypes, LongNamesAreStoredWhole) {
  const std::string name(5000, 'L');
  CMType t = CMRegisterType(c_, name.c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(CMGetGlobalName(t), name);
  CMCloseContainer(c_);
  c_ = Open(PathOf("types.omf"));
  ASSERT_NE(c_, nullptr) << ErrorList();
  t = CMRegisterType(c_, name.c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->objectID, kCMMinUserObjectID);
}

}  // namespace
}  // namespace caskel_test
