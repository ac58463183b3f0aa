// A started host with one small project open, written by the test:
//   "Reel One" (project)
//     "Clips" (bin): "Harbour" (clip, subtype 5), "HARBOUR" (clip, subtype 4), "Empty" (bin)
//     "Cut" (sequence holding one track item "Harbour")
//     "Loose" (clip)
// Host elements over its items live in the test's autorelease scope, which closes before the
// host quits; every test ends with no live host block and no pending autorelease.
#ifndef KAVANTA_TESTS_EXTPLUGINS_OSTREL_HOST_ELEMENT_FIXTURE_H
#define KAVANTA_TESTS_EXTPLUGINS_OSTREL_HOST_ELEMENT_FIXTURE_H

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "extplugins/ostrel/KVAZarHostElement.h"
#include "host/QVPlugin.h"
#include "platform/core/kvcore.h"
#include "platform/objects/kvobjects.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/project_values.h"

namespace kvtest {

inline kv_test::json ElementTestItem(const char* name, int32_t subtype, double duration) {
  return kv_test::Dict(kv_test::json{{"name", kv_test::Text(name)},
                                     {"subtype", kv_test::I32(subtype)},
                                     {"framebase", kv_test::I32(30)},
                                     {"ntscrate", kv_test::Bool(false)},
                                     {"duration", kv_test::F64(duration)}});
}

inline kv_test::json ElementTestBin(const char* name, std::vector<kv_test::json> children) {
  return kv_test::Dict(kv_test::json{{"name", kv_test::Text(name)},
                                     {"subtype", kv_test::I32(19)},
                                     {"children", kv_test::List(std::move(children))}});
}

inline std::string ElementTestProjectText(const char* projectName) {
  using kv_test::Dict;
  using kv_test::F64;
  using kv_test::I32;
  using kv_test::List;
  using kv_test::Text;
  kv_test::json trackItem = Dict(kv_test::json{{"type", I32(1)},
                                               {"name", Text("Harbour")},
                                               {"start", F64(0.0)},
                                               {"end", F64(60.0)},
                                               {"in", F64(0.0)},
                                               {"out", F64(60.0)},
                                               {"duration", F64(60.0)}});
  kv_test::json sequence = ElementTestItem("Cut", 20, 60.0);
  sequence["dict"]["media"] = Dict(kv_test::json{
      {"vidm",
       Dict(kv_test::json{{"track", List({Dict(kv_test::json{{"clip", List({trackItem})}})})}})},
      {"audm", Dict(kv_test::json{{"track", List({})}})}});
  kv_test::json project = Dict(
      kv_test::json{{"name", Text(projectName)},
                    {"subtype", I32(3)},
                    {"children", List({ElementTestBin("Clips", {ElementTestItem("Harbour", 5, 30.0),
                                                                ElementTestItem("HARBOUR", 4, 30.0),
                                                                ElementTestBin("Empty", {})}),
                                       sequence, ElementTestItem("Loose", 4, 10.0)})}});
  return kv_test::json{{"format", "kavanta project"}, {"version", 1}, {"project", project}}.dump();
}

class HostElementTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (HasFatalFailure()) return;
    projectPath_ = root_ + "/reel.kvproj";
    WriteFile(projectPath_, ElementTestProjectText("Reel One"));
    ASSERT_EQ(kv::host::OpenProject(projectPath_, &project_), 0);
    scope_.emplace();
  }
  void TearDown() override {
    scope_.reset();
    EXPECT_EQ(kv::objects::PendingAutoreleases(), 0u);
    QVMemoryPtrRelease(project_);
    project_ = nullptr;
    kv::host::ClearInjections();
    if (kv::host::Running()) kv::host::Quit();
    HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }
  // The element over the first item of that name in the project (the project itself for its
  // own name); it lives in the test's scope.
  KVAZarHostElement* Element(const char* name) {
    if (std::string(name) == "Reel One") return KVAZarHostElement::elementWithDict(project_);
    QVRef<QVDictInt> item(kv::host::FindItemByName(project_, name));
    EXPECT_NE(item.get(), nullptr) << name;
    return KVAZarHostElement::elementWithDict(item.get());
  }
  // The element over the open projects.
  KVAZarHostElement* Root() {
    return static_cast<KVAZarHostElement*>(Element("Reel One")->rootElement());
  }
  // The element over the sequence's track item.
  KVAZarHostElement* TrackItem() {
    QVRef<QVDictInt> item;
    QVRef<QVDictInt> sequence(kv::host::FindItemByName(project_, "Cut"));
    EXPECT_EQ(QVDictGetValueAtPath(sequence.get(), item.out(), kQVTypeDict, "media", "vidm",
                                   "track", 1, "clip", 1, 0),
              0);
    return KVAZarHostElement::elementWithDict(item.get());
  }
  static std::string NameOf(ZARHostElementProtocol* element) {
    if (element == nullptr) return "(none)";
    const char* name = element->name();
    return name == nullptr ? "(unnamed)" : name;
  }

  std::string projectPath_;
  QVDictInt* project_ = nullptr;
  std::optional<kv::objects::AutoreleaseScope> scope_;
};

}  // namespace kvtest

#endif  // KAVANTA_TESTS_EXTPLUGINS_OSTREL_HOST_ELEMENT_FIXTURE_H
