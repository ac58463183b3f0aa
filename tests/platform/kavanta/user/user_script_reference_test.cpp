// The reference of the user script and the project file (docs/user-script.md) held against the
// loader: it documents every key of the loader's table and no other, a section for every peer
// that reads one, and every example on it loads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/peers/kvpeertable.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace {

using nlohmann::json;

// One heading of the document with the JSON examples under it, before the next heading.
struct Section {
  int level = 0;
  std::string title;
  std::vector<std::string> examples;
};

std::vector<Section> ReadSections(const std::string& text) {
  std::vector<Section> sections;
  std::istringstream in(text);
  std::string line;
  std::string* example = nullptr;
  while (std::getline(in, line)) {
    if (example != nullptr) {
      if (line == "```") {
        example = nullptr;
      } else {
        *example += line + "\n";
      }
    } else if (line.rfind("```json", 0) == 0 && !sections.empty()) {
      example = &sections.back().examples.emplace_back();
    } else if (line.rfind("#", 0) == 0) {
      const std::size_t level = line.find_first_not_of('#');
      sections.push_back({static_cast<int>(level), line.substr(level + 1), {}});
    }
  }
  return sections;
}

// The sections under the level-2 heading of that title, up to the next level-2 heading.
std::vector<Section> Part(const std::vector<Section>& all, const std::string& title) {
  std::vector<Section> part;
  bool in = false;
  for (const Section& s : all) {
    if (s.level <= 2) in = s.level == 2 && s.title == title;
    if (in && s.level > 2) part.push_back(s);
  }
  return part;
}

// The key a heading documents: the text between its quotes ("\"dialogs\"" is dialogs).
std::string KeyOf(const Section& s) {
  if (s.title.size() < 2 || s.title.front() != '"' || s.title.back() != '"') return "";
  return s.title.substr(1, s.title.size() - 2);
}

std::vector<Section> Reference() {
  const std::string text = kvtest::ReadFile(KV_DOCS_DIR "/user-script.md");
  EXPECT_FALSE(text.empty()) << KV_DOCS_DIR "/user-script.md";
  return ReadSections(text);
}

TEST(UserScriptReference, DocumentsEveryKeyOfTheLoaderAndNoOther) {
  std::set<std::string> table;
  for (const kv::host::UserScriptKeyInfo& k : kv::host::UserScriptKeys()) {
    EXPECT_FALSE(k.shape.empty()) << k.key;
    EXPECT_FALSE(k.description.empty()) << k.key;
    table.emplace(k.key);
  }
  std::set<std::string> documented;
  for (const Section& s : Part(Reference(), "Keys of the user script")) {
    if (s.level != 3) continue;
    EXPECT_FALSE(KeyOf(s).empty()) << "a key's heading is its quoted name: " << s.title;
    EXPECT_FALSE(s.examples.empty()) << s.title << " has no example";
    EXPECT_TRUE(documented.insert(KeyOf(s)).second) << s.title << " is documented twice";
  }
  EXPECT_EQ(documented, table);
}

TEST(UserScriptReference, DocumentsASectionForEveryPeerThatReadsOne) {
  std::set<std::string> table;
  for (const kv::peers::PeerRow& peer : kv::peers::Peers()) {
    if (peer.parse_section != nullptr) table.emplace(peer.name);
  }
  std::set<std::string> documented;
  bool under_peers = false;
  for (const Section& s : Part(Reference(), "Keys of the user script")) {
    if (s.level == 3) under_peers = KeyOf(s) == "peers";
    if (s.level != 4) continue;
    EXPECT_TRUE(under_peers) << s.title << " stands outside \"peers\"";
    EXPECT_FALSE(s.examples.empty()) << s.title << " has no example";
    documented.insert(KeyOf(s));
  }
  EXPECT_EQ(documented, table);
}

class UserScriptReferenceExamples : public kvtest::HostTest {};

// Each example is a whole user script that shows its own key (a peer's, its own section), and
// the loader takes it: the Sonavel section needs the integration bundle its option installs.
TEST_F(UserScriptReferenceExamples, EveryUserScriptExampleLoads) {
  const kv::peers::PeerRow* sonavel = kv::peers::FindPeer("Sonavel");
  ASSERT_NE(sonavel, nullptr);
  const std::optional<kv::peers::PeerInstall> install = sonavel->parse_option("whole");
  ASSERT_TRUE(install.has_value());
  ASSERT_EQ((*install)(root_).failure, "");
  int loaded = 0;
  std::string key;
  for (const Section& s : Part(Reference(), "Keys of the user script")) {
    if (s.level == 3) key = KeyOf(s);
    for (const std::string& example : s.examples) {
      const json doc = json::parse(example, nullptr, false);
      ASSERT_TRUE(doc.is_object()) << s.title << ":\n" << example;
      EXPECT_TRUE(doc.contains(key)) << s.title << ":\n" << example;
      if (s.level == 4) {
        EXPECT_TRUE(doc[key].contains(KeyOf(s))) << s.title << ":\n" << example;
      }
      std::string error;
      EXPECT_EQ(kv::host::LoadUserScript(example, &error), 0) << s.title << ": " << error;
      kv::host::ClearUserScript();
      ++loaded;
    }
  }
  EXPECT_GE(loaded, static_cast<int>(kv::host::UserScriptKeys().size()));
}

// The "project" example is a whole project file; every other example shows its key alone and
// opens with the rest of that file around it, the host logging no fault of it.
TEST_F(UserScriptReferenceExamples, EveryProjectFileExampleOpens) {
  const std::vector<Section> part = Part(Reference(), "Keys of the project file");
  json whole;
  for (const Section& s : part) {
    if (KeyOf(s) == "project" && !s.examples.empty()) whole = json::parse(s.examples.front());
  }
  ASSERT_TRUE(whole.is_object()) << "the \"project\" example is no whole project file";
  ASSERT_FALSE(part.empty());
  const std::string path = root_ + "/reference.kvproj";
  for (const Section& s : part) {
    EXPECT_FALSE(s.examples.empty()) << s.title << " has no example";
    for (const std::string& example : s.examples) {
      const json shown = json::parse(example, nullptr, false);
      ASSERT_TRUE(shown.is_object()) << s.title << ":\n" << example;
      EXPECT_TRUE(shown.contains(KeyOf(s))) << s.title << ":\n" << example;
      json file = whole;
      file.update(shown);
      kvtest::WriteFile(path, file.dump());
      kv::host::ClearUiLog();
      QVDictInt* project = nullptr;
      std::string why;
      EXPECT_EQ(kv::host::OpenProject(path, &project, &why), 0) << s.title << ": " << why;
      QVMemoryPtrRelease(project);
      for (const std::string& line : kv::host::UiLog()) {
        EXPECT_NE(line.rfind("E ", 0), 0u) << s.title << ": " << line;
      }
    }
  }
}

}  // namespace
