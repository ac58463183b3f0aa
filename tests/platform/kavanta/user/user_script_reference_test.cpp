// The reference of the user script and the project file (docs/user-script.md) held against the
// loader: it documents every key of the loader's table and no other, a section for every peer
// that reads one, and every example on it loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/panels/kvpanels.h"
#include "platform/panels/layouts.h"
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

// --- the examples are real --------------------------------------------------------------

// One resource file of every bundle in the sources, by its name ("dialogs.json"), each read as
// JSON: the dialogs and menus the bundles ship.
std::vector<json> BundleResources(const std::string& file) {
  namespace fs = std::filesystem;
  std::vector<json> found;
  const fs::path sources = fs::path(KV_DOCS_DIR).parent_path();
  for (auto it = fs::recursive_directory_iterator(sources);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.rfind("build", 0) == 0 || name == "tests" || name[0] == '.')) {
      it.disable_recursion_pending();
      continue;
    }
    if (name == file && it->path().parent_path().filename() == "English.lproj") {
      found.push_back(json::parse(kvtest::ReadFile(it->path().string())));
    }
  }
  return found;
}

// A control a script names ("name", "name#n", "ok", "cancel"), with the items it offers.
struct NamedControl {
  std::vector<std::string> items;
};

// Why an action does not fit the controls, or "" when it does: the control it names is there,
// and an item it chooses by its text is one of the popup's.
std::string Misfit(const json& action, const std::map<std::string, NamedControl>& controls) {
  for (const char* verb : {"press", "set", "type", "choose", "tick", "rename", "select", "click"}) {
    if (!action.contains(verb)) continue;
    std::string name = action[verb].get<std::string>();
    name = name.substr(0, name.find('#'));
    const auto control = controls.find(name);
    if (control == controls.end()) return "no control \"" + name + "\"";
    if (std::string(verb) == "choose" && action["item"].is_string()) {
      const std::vector<std::string>& items = control->second.items;
      if (std::find(items.begin(), items.end(), action["item"]) == items.end()) {
        return "no item " + action["item"].dump() + " in \"" + name + "\"";
      }
    }
    return "";
  }
  return "no verb";
}

// The controls of the bundles' dialogs of that resource id (a dialog's "ok" and "cancel" by the
// buttons of those roles).
std::map<std::string, NamedControl> DialogControls(const std::vector<json>& dialogs,
                                                   const std::string& id) {
  std::map<std::string, NamedControl> controls;
  for (const json& file : dialogs) {
    if (!file.contains(id)) continue;
    for (const json& c : file[id]["controls"]) {
      std::vector<std::string> items;
      if (c.contains("items")) items = c["items"].get<std::vector<std::string>>();
      if (c.contains("name")) controls[c["name"].get<std::string>()] = {items};
      if (c.contains("role")) controls[c["role"].get<std::string>()] = {items};
    }
  }
  return controls;
}

// The named views of a layout the platform registers, with a popup's items.
void CollectViews(const kv::panels::View& view, std::map<std::string, NamedControl>* out) {
  if (!view.name.empty()) (*out)[view.name] = {view.items};
  for (const std::shared_ptr<kv::panels::View>& v : view.subviews) {
    if (v) CollectViews(*v, out);
  }
}

std::optional<std::map<std::string, NamedControl>> LayoutControls(const std::string& name) {
  const std::optional<std::vector<kv::panels::NibObject>> objects = kv::panels::LoadNib(name);
  if (!objects) return std::nullopt;
  std::map<std::string, NamedControl> controls;
  for (const kv::panels::NibObject& o : *objects) {
    if (o.view) CollectViews(*o.view, &controls);
    if (o.window && o.window->content_view) CollectViews(*o.window->content_view, &controls);
  }
  return controls;
}

// Each example names what a reader finds: a dialog of a bundle with the controls and items it
// acts on, a layout the platform registers with its controls, and window commands of a bundle's
// menus.
TEST_F(UserScriptReferenceExamples, EveryExampleNamesRealDialogsLayoutsAndCommands) {
  const std::vector<json> dialogs = BundleResources("dialogs.json");
  ASSERT_FALSE(dialogs.empty());
  std::set<int> commands;
  for (const json& menus : BundleResources("menus.json")) {
    for (const auto& [id, menu] : menus.items()) {
      for (const json& c : menu["commands"]) commands.insert(c.get<int>());
    }
  }
  kv::panels::RegisterDatabaseLayouts();
  kv::panels::RegisterListLayouts();
  kv::panels::RegisterExportPanelsLayout();
  kv::panels::RegisterZephronExportLayout();
  int checked = 0;
  for (const Section& s : Part(Reference(), "Keys of the user script")) {
    for (const std::string& example : s.examples) {
      const json doc = json::parse(example);
      const json dialog_part = doc.value("dialogs", json::object());
      const json panel_part = doc.value("panels", json::object());
      const json window_part = doc.value("windows", json::array());
      for (const auto& [id, actions] : dialog_part.items()) {
        const std::map<std::string, NamedControl> controls = DialogControls(dialogs, id);
        EXPECT_FALSE(controls.empty()) << "no bundle has dialog " << id;
        for (const json& a : actions) {
          EXPECT_EQ(Misfit(a, controls), "") << "dialog " << id << ": " << a.dump();
          ++checked;
        }
      }
      for (const auto& [name, actions] : panel_part.items()) {
        const auto controls = LayoutControls(name);
        ASSERT_TRUE(controls.has_value()) << "no layout " << name;
        for (const json& a : actions) {
          EXPECT_EQ(Misfit(a, *controls), "") << name << ": " << a.dump();
          ++checked;
        }
      }
      for (const json& window : window_part) {
        for (const json& a : window) {
          if (!a.contains("command")) continue;
          EXPECT_EQ(commands.count(a["command"].get<int>()), 1u) << a.dump();
          ++checked;
        }
      }
    }
  }
  EXPECT_GE(checked, 5);
}

}  // namespace
