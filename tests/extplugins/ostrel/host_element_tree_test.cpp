// The host element as a tree: the type names of each kind of item, children by index and by
// name, parents and the root, bins and projects made through an element, and interchange XML
// out of an element and back into a project.
#include <gtest/gtest.h>

#include <string>

#include "tests/extplugins/ostrel/host_element_fixture.h"
#include "tests/support/shell_output.h"

namespace {

using kvtest::HostElementTest;

// For each kind, type(0) and type(2) must both give the specific name and type(1) the generic one.
struct TypeCase {
  const char* name;
  const char* item;  // "(root)" for the open projects, "(track item)" for the sequence's item
  const char* specific;
  const char* generic;
};
const TypeCase kTypeCases[] = {
    {"Project", "Reel One", "project", "container"},
    {"Bin", "Clips", "bin", "container"},
    {"NestedBin", "Empty", "bin", "container"},
    {"Subclip", "Harbour", "clip", "element"},
    {"Clip", "Loose", "clip", "element"},
    {"Sequence", "Cut", "sequence", "element"},
    {"OpenProjects", "(root)", "root", "root"},
    {"ItemOfTrack", "(track item)", "unknown", "unknown"},
};

class ElementType : public HostElementTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ElementType, NamesTheKindSpecificallyAndGenerically) {
  const TypeCase& c = GetParam();
  const std::string item = c.item;
  KVAZarHostElement* element = item == "(root)"         ? Root()
                               : item == "(track item)" ? TrackItem()
                                                        : Element(c.item);
  ASSERT_NE(element, nullptr);
  EXPECT_STREQ(element->type(0), c.specific);
  EXPECT_STREQ(element->type(2), c.specific);
  EXPECT_STREQ(element->type(1), c.generic);
  // Root and container kinds count as containers; "element" and "unknown" do not, so projects and
  // bins are containers, while clips, sequences and the track item are not.
  EXPECT_EQ(element->isContainer(),
            std::string(c.generic) != "element" && std::string(c.generic) != "unknown");
}

INSTANTIATE_TEST_SUITE_P(HostElement, ElementType, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The caller's reference from FindItemByName is released straight after initWithDict, yet the
// element still reports the same dictionary and reads its name, so it must hold its own reference
// until Release.
TEST_F(HostElementTest, ElementHoldsItsOwnReferenceToTheDictionary) {
  QVDictInt* bin = kv::host::FindItemByName(project_, "Clips");
  ASSERT_NE(bin, nullptr);
  KVAZarHostElement* element = KVAZarHostElement::initWithDict(bin);
  QVMemoryPtrRelease(bin);
  EXPECT_EQ(element->hostDictionary(), bin);
  EXPECT_STREQ(element->name(), "Clips");
  EXPECT_TRUE(element->ConformsTo(ZARHostElementProtocol::ProtocolIdentity()));
  EXPECT_TRUE(element->ConformsTo(ZARDataInterchangePrivateDictAccessProtocol::ProtocolIdentity()));
  EXPECT_EQ(element->ObjectClass()->Name(), "KVAZarHostElement");
  element->Release();
  // Both factories answer null for a null dictionary instead of making an empty element.
  EXPECT_EQ(KVAZarHostElement::initWithDict(nullptr), nullptr);
  EXPECT_EQ(KVAZarHostElement::elementWithDict(nullptr), nullptr);
}

// An element the class makes without a dictionary answers nothing and changes nothing.
TEST_F(HostElementTest, ElementWithoutDictionaryAnswersNothing) {
  // CreateInstance on the element's own class gives a fresh instance that never received a
  // dictionary, held by an adopting Ref for the length of the test.
  kv::objects::Ref<kv::objects::Object> made = kv::objects::Ref<kv::objects::Object>::Adopt(
      Element("Clips")->ObjectClass()->CreateInstance());
  // The dynamic_cast checks that the instance really is a KVAZarHostElement before its members are
  // called.
  auto* empty = dynamic_cast<KVAZarHostElement*>(made.get());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->hostDictionary(), nullptr);
  EXPECT_EQ(empty->name(), nullptr);
  EXPECT_STREQ(empty->type(0), "unknown");
  EXPECT_FALSE(empty->isRootElement());
  EXPECT_EQ(empty->childCount(), 0);
  EXPECT_EQ(empty->newContainer("X", nullptr), nullptr);
  EXPECT_FALSE(empty->isSelected());
  // selectElement on an empty element answers 1, the same refusal value used for projects.
  EXPECT_EQ(empty->selectElement(), 1);
}

// name() keeps its first read: after the dictionary is renamed, the same element still gives
// "Loose", while a fresh element on that dictionary reads "Renamed". The root has no name at all.
TEST_F(HostElementTest, NameIsReadOnceAndKept) {
  KVAZarHostElement* clip = Element("Loose");
  EXPECT_STREQ(clip->name(), "Loose");
  char* renamed = QVStringCreate(0, "Renamed");
  ASSERT_EQ(QVDictSetValue(clip->hostDictionary(), &renamed, kQVTypeString, "name"), 0);
  QVMemoryPtrRelease(renamed);
  EXPECT_STREQ(clip->name(), "Loose");
  EXPECT_STREQ(KVAZarHostElement::elementWithDict(clip->hostDictionary())->name(), "Renamed");
  EXPECT_EQ(Root()->name(), nullptr);
}

// Children are indexed from 1 to childCount. Here index 1 is Clips, 2 is Cut and 3 is Loose, and
// 0, -1, 4 and INT32_MIN all give null.
TEST_F(HostElementTest, ChildrenCountFromOne) {
  KVAZarHostElement* project = Element("Reel One");
  ASSERT_EQ(project->childCount(), 3);
  EXPECT_EQ(NameOf(project->childByIndex(1)), "Clips");
  EXPECT_EQ(NameOf(project->childByIndex(2)), "Cut");
  EXPECT_EQ(NameOf(project->childByIndex(3)), "Loose");
  for (const int32_t index : {0, -1, 4, INT32_MIN}) {
    EXPECT_EQ(project->childByIndex(index), nullptr) << index;
  }
  // The failed lookups must leave the count unchanged at 3.
  EXPECT_EQ(project->childCount(), 3);
  EXPECT_EQ(Element("Loose")->childCount(), 0);
  EXPECT_EQ(Element("Empty")->childCount(), 0);
  EXPECT_EQ(Element("Empty")->childByIndex(1), nullptr);
}

// The root's children are the open projects, and its only child wraps the fixture's project_
// dictionary. Its name lookup ignores letter case, it has no parent, and its rootElement wraps the
// same dictionary as itself.
TEST_F(HostElementTest, RootHoldsTheOpenProjects) {
  KVAZarHostElement* root = Root();
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->isRootElement());
  EXPECT_FALSE(Element("Reel One")->isRootElement());
  EXPECT_FALSE(Element("Clips")->isRootElement());
  ASSERT_EQ(root->childCount(), 1);
  auto* project = static_cast<KVAZarHostElement*>(root->childByIndex(1));
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->hostDictionary(), project_);
  EXPECT_EQ(NameOf(root->childByName("reel one", 1)), "Reel One");
  EXPECT_EQ(root->parentElement(), nullptr);
  EXPECT_EQ(static_cast<KVAZarHostElement*>(root->rootElement())->hostDictionary(),
            root->hostDictionary());
}

// The subtype read from the found child's dictionary tells apart "Harbour" (5) and "HARBOUR" (4),
// two children of Clips whose names differ only in case.
struct ByNameCase {
  const char* name;
  const char* container;
  const char* wanted;
  int32_t occurrence;
  const char* found;  // the found child's own name, or "(none)"
  int32_t subtype;    // the found child's subtype
};
// Occurrences 1, 0 and -1 all find the first case-insensitive match, 2 finds the second and 3
// finds none. Matching needs the whole name and only looks at direct children.
const ByNameCase kByNameCases[] = {
    {"SameCase", "Clips", "Harbour", 1, "Harbour", 5},
    {"LetterCaseIgnored", "Clips", "hArBoUr", 1, "Harbour", 5},
    {"OccurrenceZeroIsTheFirst", "Clips", "HARBOUR", 0, "Harbour", 5},
    {"SecondOccurrence", "Clips", "harbour", 2, "HARBOUR", 4},
    {"NoThirdOccurrence", "Clips", "harbour", 3, "(none)", 0},
    {"NegativeOccurrenceIsTheFirst", "Clips", "harbour", -1, "Harbour", 5},
    {"UnknownName", "Clips", "Lighthouse", 1, "(none)", 0},
    {"PrefixIsNoMatch", "Clips", "Harb", 1, "(none)", 0},
    {"ProjectLevel", "Reel One", "cut", 1, "Cut", 20},
    {"OnlyDirectChildren", "Reel One", "Harbour", 1, "(none)", 0},
    {"EmptyBin", "Empty", "Harbour", 1, "(none)", 0},
    {"ClipHasNoChildren", "Loose", "Loose", 1, "(none)", 0},
};

class ChildByName : public HostElementTest, public ::testing::WithParamInterface<ByNameCase> {};

TEST_P(ChildByName, FindsTheOccurrenceIgnoringLetterCase) {
  const ByNameCase& c = GetParam();
  auto* child =
      static_cast<KVAZarHostElement*>(Element(c.container)->childByName(c.wanted, c.occurrence));
  EXPECT_EQ(NameOf(child), c.found);
  // A subtype is checked only when a child was found; "(none)" rows expect null.
  if (child != nullptr) {
    int32_t subtype = 0;
    ASSERT_EQ(QVDictGetValue(child->hostDictionary(), &subtype, kQVTypeInt32, "subtype"), 0);
    EXPECT_EQ(subtype, c.subtype);
  }
}

INSTANTIATE_TEST_SUITE_P(HostElement, ChildByName, ::testing::ValuesIn(kByNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A null name gives null instead of matching anything.
TEST_F(HostElementTest, ChildByNameWithoutNameIsNone) {
  EXPECT_EQ(Element("Clips")->childByName(nullptr, 1), nullptr);
}

// Items in a bin lead to the bin, and bins and top-level clips lead to the project, whose parent
// is itself. The track item has no parent.
TEST_F(HostElementTest, ParentsLeadUpToTheProjectWhichIsItsOwnParent) {
  EXPECT_EQ(NameOf(Element("Harbour")->parentElement()), "Clips");
  EXPECT_EQ(NameOf(Element("Empty")->parentElement()), "Clips");
  EXPECT_EQ(NameOf(Element("Clips")->parentElement()), "Reel One");
  EXPECT_EQ(NameOf(Element("Loose")->parentElement()), "Reel One");
  KVAZarHostElement* project = Element("Reel One");
  EXPECT_EQ(project->parentElement(), project);
  EXPECT_EQ(TrackItem()->parentElement(), nullptr);
}

struct NewContainerCase {
  const char* name;
  const char* on;       // "(root)" for the open projects
  const char* binName;  // null: no name given
  bool withPath;        // a path is given (an existing project file)
  const char* made;     // the new element's type, or "(none)"
  const char* madeName;
};
// An unnamed bin becomes "Bin 1" and an unnamed project "Untitled Project 1". Clips and sequences
// make nothing, and a path is ignored when the container is a bin.
const NewContainerCase kNewContainerCases[] = {
    {"BinInProject", "Reel One", "Selects", false, "bin", "Selects"},
    {"BinInBin", "Clips", "Selects", false, "bin", "Selects"},
    {"BinInBinIgnoresPath", "Clips", "Selects", true, "bin", "Selects"},
    {"UnnamedBin", "Empty", nullptr, false, "bin", "Bin 1"},
    {"NothingInClip", "Loose", "Selects", false, "(none)", ""},
    {"NothingInSequence", "Cut", "Selects", false, "(none)", ""},
    {"ProjectOnRoot", "(root)", "Second Reel", false, "project", "Second Reel"},
    {"UnnamedProjectOnRoot", "(root)", nullptr, false, "project", "Untitled Project 1"},
};

class NewContainer : public HostElementTest,
                     public ::testing::WithParamInterface<NewContainerCase> {};

TEST_P(NewContainer, MakesBinsInContainersAndProjectsOnTheRoot) {
  const NewContainerCase& c = GetParam();
  const std::string on = c.on;
  KVAZarHostElement* element = on == "(root)" ? Root() : Element(c.on);
  const int32_t before = element->childCount();
  // The other project file is written for every case, but only withPath rows pass its path.
  const std::string other = root_ + "/other.kvproj";
  kvtest::WriteFile(other, kvtest::ElementTestProjectText("Other Reel"));
  auto* made = static_cast<KVAZarHostElement*>(
      element->newContainer(c.binName, c.withPath ? other.c_str() : nullptr));
  // A refusal must leave the child count untouched.
  if (std::string(c.made) == "(none)") {
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(element->childCount(), before);
    return;
  }
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->type(0), c.made);
  EXPECT_STREQ(made->name(), c.madeName);
  // The new container is appended last, at index before + 1, and wraps the same dictionary that
  // newContainer returned.
  ASSERT_EQ(element->childCount(), before + 1);
  auto* last = static_cast<KVAZarHostElement*>(element->childByIndex(before + 1));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->hostDictionary(), made->hostDictionary());
  // Making a container must leave no undo group open.
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

INSTANTIATE_TEST_SUITE_P(HostElement, NewContainer, ::testing::ValuesIn(kNewContainerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Given a path, the root opens that project file: the name argument is ignored, the name and three
// items come from the file, and the root goes from one child to two.
TEST_F(HostElementTest, RootOpensTheProjectFileAtPath) {
  const std::string other = root_ + "/other.kvproj";
  kvtest::WriteFile(other, kvtest::ElementTestProjectText("Other Reel"));
  KVAZarHostElement* root = Root();
  auto* opened = static_cast<KVAZarHostElement*>(root->newContainer("Ignored", other.c_str()));
  ASSERT_NE(opened, nullptr);
  EXPECT_STREQ(opened->type(0), "project");
  EXPECT_STREQ(opened->name(), "Other Reel");
  EXPECT_EQ(opened->childCount(), 3);
  EXPECT_EQ(root->childCount(), 2);
  // A missing file, a folder and a file that is no project open nothing.
  const std::string junk = root_ + "/junk.kvproj";
  kvtest::WriteFile(junk, "not a project");
  // A missing file, a folder and a non-project file each give null, and the root keeps two
  // children.
  for (const std::string& path : {root_ + "/missing.kvproj", root_, junk}) {
    EXPECT_EQ(root->newContainer(nullptr, path.c_str()), nullptr) << path;
  }
  EXPECT_EQ(root->childCount(), 2);
}

// Exporting the bin with root key "kvaml" yields XML that xmllint accepts and that contains its
// clip. Importing it back adds a fourth project child named Clips with three items, whose second
// "harbour" match is "HARBOUR". The project-level lookup still finds no "harbour", because it does
// not search inside bins.
TEST_F(HostElementTest, XmlOfABinReadsBackIntoAProject) {
  kv::objects::Data* xml = Element("Clips")->retrieveXMLRepresentation("kvaml", -1.0, 0xFFFFFFFF);
  ASSERT_NE(xml, nullptr);
  const std::string text(xml->Bytes().begin(), xml->Bytes().end());
  const std::string file = root_ + "/clips.xml";
  kvtest::WriteFile(file, text);
  // With --noout, xmllint exits 0 only if the file parses; its messages go into the captured
  // output and are printed on failure.
  const kv_test::ShellRun lint = kv_test::RunShell("xmllint --noout '" + file + "' 2>&1");
  EXPECT_EQ(lint.status, 0) << lint.output;
  EXPECT_NE(text.find("Harbour"), std::string::npos);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);

  KVAZarHostElement* project = Element("Reel One");
  ZARHostElementProtocol* added = nullptr;
  ASSERT_EQ(project->newChildFromXML(xml, 0, &added), 0);
  ASSERT_NE(added, nullptr);
  EXPECT_STREQ(added->type(0), "bin");
  EXPECT_EQ(NameOf(added), "Clips");
  EXPECT_EQ(added->childCount(), 3);
  ASSERT_EQ(project->childCount(), 4);
  EXPECT_EQ(static_cast<KVAZarHostElement*>(project->childByIndex(4))->hostDictionary(),
            static_cast<KVAZarHostElement*>(added)->hostDictionary());
  EXPECT_EQ(NameOf(project->childByName("harbour", 1)), "(none)");
  EXPECT_EQ(NameOf(added->childByName("harbour", 2)), "HARBOUR");
  // Without an out argument the import still happens.
  ASSERT_EQ(Element("Empty")->newChildFromXML(xml, 0, nullptr), 0);
  EXPECT_EQ(Element("Empty")->childCount(), 1);
}

// A null root key answers null without opening any undo group, so the committed plus discarded
// total stays the same. An unknown key such as "other" opens a group but closes it again.
TEST_F(HostElementTest, XmlWithoutRootKeyOpensNoUndoGroup) {
  const std::size_t groups = kv::host::CommittedUndoGroups() + kv::host::DiscardedUndoGroups();
  EXPECT_EQ(Element("Clips")->retrieveXMLRepresentation(nullptr, 1.0, 0), nullptr);
  EXPECT_EQ(kv::host::CommittedUndoGroups() + kv::host::DiscardedUndoGroups(), groups);
  // A refused export closes the group it opened.
  EXPECT_EQ(Element("Clips")->retrieveXMLRepresentation("other", 1.0, 0), nullptr);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

TEST_F(HostElementTest, XmlImportRefusals) {
  KVAZarHostElement* project = Element("Reel One");
  // added is preset to a non-null value so the test can see each refusal reset it to null.
  ZARHostElementProtocol* added = project;
  // Null data answers 7, while malformed and empty XML both answer 1. None of these refusals adds
  // a child to the project.
  EXPECT_EQ(project->newChildFromXML(nullptr, 0, &added), 7);
  EXPECT_EQ(added, nullptr);
  const std::string junk = "<kvaml><unclosed>";
  kv::objects::Ref<kv::objects::Data> bad =
      kv::objects::Make<kv::objects::Data>(std::vector<uint8_t>(junk.begin(), junk.end()));
  added = project;
  EXPECT_EQ(project->newChildFromXML(bad.get(), 0, &added), 1);
  EXPECT_EQ(added, nullptr);
  kv::objects::Ref<kv::objects::Data> empty =
      kv::objects::Make<kv::objects::Data>(std::vector<uint8_t>());
  EXPECT_EQ(project->newChildFromXML(empty.get(), 0, nullptr), 1);
  EXPECT_EQ(project->childCount(), 3);
}

}  // namespace
