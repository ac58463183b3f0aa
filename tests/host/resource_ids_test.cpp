// Every string and item list a bundle's code asks for by number is in the bundle's built
// resources, so that no alert, title or prompt comes up empty. The numbers are read from the
// bundle's sources at test time: the integer constants whose names say they are string ids
// (kStr..., kString..., and the bundle's own prefixes) or item-list ids (kItemList...), the
// ranges between a ...First and a ...Last of them, the rows of the tables that hold ids as
// literals, and ids counted up from a base. Telvira asks for its texts by key instead: every
// key it passes is in its strings table or has its English default in the code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct BundleIds {
  const char* bundle = nullptr;
  std::vector<const char*> sources = {};  // folders under the repository
  // Name prefixes of string-id constants beyond kStr and kString.
  std::vector<const char*> prefixes = {};
  // Constants a prefix takes in that are no ids of the bundle's resources.
  std::vector<const char*> not_ids = {};
  // Constants of another name that the code also asks for as strings.
  std::vector<const char*> also = {};
  // Tables whose integer literals are all string ids.
  std::vector<const char*> tables = {};
  // Ids counted from a base constant: {base, count constant}.
  std::vector<std::pair<const char*, const char*>> counted = {};
  bool text_keys = false;  // asks for its texts by key
};

const BundleIds kBundles[] = {
    {.bundle = "Merrowby",
     .sources = {"edl/plugin"},
     .prefixes = {"kNote", "kLabel", "kText", "kTemplate"},
     .not_ids = {"kLabelWidth", "kNoteLineChars", "kTextCapacity"},  // widths and sizes
     .tables = {"kKeywordOrder", "kErrorRows"},
     .counted = {{"kTextMediaProblem0", "kMediaProblemBits"}}},
    {.bundle = "Druvan", .sources = {"omfexport"}},
    {.bundle = "Telvira", .sources = {"filmdb"}, .text_keys = true},
    {.bundle = "Quenlow", .sources = {"appsintegration"}},
    {.bundle = "Tevrin", .sources = {"pulldown"}, .prefixes = {"kReport"}},
    // The plug-in folder's name is the host's own string, asked for with no plug-in file.
    {.bundle = "Ostrel", .sources = {"extplugins/ostrel"}, .not_ids = {"kStringPluginFolderName"}},
    // The save commands' ids are their titles' string ids.
    {.bundle = "Wendle",
     .sources = {"effecteditor"},
     .also = {"kCmdSaveEffect", "kCmdSaveEncodedEffect", "kCmdSaveText"}},
    {.bundle = "Pemberly", .sources = {"recorders"}},
    {.bundle = "Fennix", .sources = {"audiogroups"}, .not_ids = {"kStringCapacity"}},  // a size
    {.bundle = "HuvelaExport", .sources = {"gradinghandoff"}},
};

void PrintTo(const BundleIds& b, std::ostream* os) { *os << b.bundle; }

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sources of the bundle, comments removed, one text per file.
std::vector<std::string> Sources(const BundleIds& b) {
  const std::regex comment(R"(//[^\n]*)");
  std::vector<std::string> texts;
  for (const char* folder : b.sources) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(KV_SOURCE_DIR) / folder)) {
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) {
        texts.push_back(std::regex_replace(Read(e.path()), comment, ""));
      }
    }
  }
  return texts;
}

// Every integer constant defined (name = value, in a declaration or an enum), each value it
// is given.
std::multimap<std::string, long> Constants(const std::vector<std::string>& texts) {
  const std::regex definition(R"(\b(k[A-Z]\w*)\s*=\s*(\d+)\b)");
  std::multimap<std::string, long> constants;
  for (const std::string& text : texts) {
    for (std::sregex_iterator it(text.begin(), text.end(), definition), end; it != end; ++it) {
      constants.emplace((*it)[1].str(), std::stol((*it)[2].str()));
    }
  }
  return constants;
}

bool StartsWith(const std::string& name, const char* prefix) { return name.rfind(prefix, 0) == 0; }

bool IsStringName(const BundleIds& b, const std::string& name) {
  static const std::regex own(R"(kStr(ing)?[A-Z0-9]\w*)");
  if (std::regex_match(name, own)) return true;
  for (const char* p : b.prefixes) {
    if (StartsWith(name, p)) return true;
  }
  for (const char* a : b.also) {
    if (name == a) return true;
  }
  return false;
}

bool Excluded(const BundleIds& b, const std::string& name) {
  for (const char* n : b.not_ids) {
    if (name == n) return true;
  }
  return false;
}

// The one value of a constant; the test fails for none or several.
long ValueOf(const std::multimap<std::string, long>& constants, const std::string& name) {
  const auto [first, last] = constants.equal_range(name);
  EXPECT_EQ(std::distance(first, last), 1) << name;
  return first == last ? -1 : first->second;
}

// The integer literals of the table's initializer (up to the "};" that ends it).
std::vector<long> TableIds(const std::vector<std::string>& texts, const std::string& table) {
  const std::regex number(R"(\b\d+\b)");
  for (const std::string& text : texts) {
    const std::size_t at = text.find(table + "{");
    const std::size_t assigned = text.find(table + " = {");
    const std::size_t start = at != std::string::npos ? at : assigned;
    if (start == std::string::npos) continue;
    const std::size_t open = text.find('{', start);
    const std::size_t end = text.find("};", open);
    const std::string body = text.substr(open, end - open);
    std::vector<long> ids;
    for (std::sregex_iterator it(body.begin(), body.end(), number), e; it != e; ++it) {
      if (const long id = std::stol(it->str()); id != 0) ids.push_back(id);
    }
    return ids;
  }
  ADD_FAILURE() << "no table " << table;
  return {};
}

// The ids of each kind that the sources ask for, each with the constant it came from.
struct Wanted {
  std::map<long, std::string> strings;
  std::map<long, std::string> item_lists;
};

Wanted WantedIds(const BundleIds& b) {
  const std::vector<std::string> texts = Sources(b);
  const std::multimap<std::string, long> constants = Constants(texts);
  Wanted w;
  for (const auto& [name, value] : constants) {
    if (Excluded(b, name)) continue;
    if (StartsWith(name, "kItemList")) w.item_lists.emplace(value, name);
    if (!IsStringName(b, name)) continue;
    w.strings.emplace(value, name);
    // A range of ids between its first and its last.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, "First") == 0) {
      const std::string last = name.substr(0, name.size() - 5) + "Last";
      for (long id = value; constants.count(last) != 0 && id <= ValueOf(constants, last); ++id) {
        w.strings.emplace(id, name + "..." + last);
      }
    }
  }
  for (const char* table : b.tables) {
    for (const long id : TableIds(texts, table)) w.strings.emplace(id, table);
  }
  for (const auto& [base, count] : b.counted) {
    const long first = ValueOf(constants, base);
    for (long i = 0; i < ValueOf(constants, count); ++i) {
      w.strings.emplace(first + i, std::string(base) + "+" + std::to_string(i));
    }
  }
  return w;
}

// The keys Telvira passes for its texts, and those the code gives an English default.
std::pair<std::set<std::string>, std::set<std::string>> TextKeys(const BundleIds& b) {
  const std::regex key(R"xx("(k[A-Z][^"\\]*)")xx");
  const std::regex defaulted(R"xx(TextDefault\{"(k[^"\\]*)")xx");
  std::set<std::string> keys;
  std::set<std::string> defaults;
  for (const std::string& text : Sources(b)) {
    for (std::sregex_iterator it(text.begin(), text.end(), key), e; it != e; ++it) {
      keys.insert((*it)[1].str());
    }
    for (std::sregex_iterator it(text.begin(), text.end(), defaulted), e; it != e; ++it) {
      defaults.insert((*it)[1].str());
    }
  }
  return {keys, defaults};
}

// A resource table of the built bundle; an empty object when it has none.
json BuiltTable(const BundleIds& b, const char* file) {
  const fs::path path = fs::path(KV_BUNDLE_DIR) / (std::string(b.bundle) + ".bundle") /
                        "Contents/Resources/English.lproj" / file;
  if (!fs::exists(path)) return json::object();
  const json table = json::parse(Read(path), nullptr, false);
  EXPECT_TRUE(table.is_object()) << path;
  return table.is_object() ? table : json::object();
}

class BundleResourceIds : public ::testing::TestWithParam<BundleIds> {};

TEST_P(BundleResourceIds, EveryIdTheCodeAsksForIsInTheBuiltResources) {
  const BundleIds& b = GetParam();
  if (b.text_keys) {
    const auto [keys, defaults] = TextKeys(b);
    const json table = BuiltTable(b, "Localizable.json");
    EXPECT_FALSE(keys.empty());
    for (const std::string& k : keys) {
      const bool text = table.contains(k) && table[k].is_string() && !table[k].empty();
      EXPECT_TRUE(text || defaults.count(k) != 0) << "no text for the key \"" << k << "\"";
    }
    return;
  }
  const Wanted wanted = WantedIds(b);
  EXPECT_FALSE(wanted.strings.empty());
  const json strings = BuiltTable(b, "strings.json");
  for (const auto& [id, from] : wanted.strings) {
    const std::string key = std::to_string(id);
    EXPECT_TRUE(strings.contains(key) && strings[key].is_string())
        << "string " << id << " (" << from << ") is missing";
  }
  const json lists = BuiltTable(b, "itemlists.json");
  for (const auto& [id, from] : wanted.item_lists) {
    const std::string key = std::to_string(id);
    EXPECT_TRUE(lists.contains(key) && lists[key].is_array() && !lists[key].empty())
        << "item list " << id << " (" << from << ") is missing";
  }
}

INSTANTIATE_TEST_SUITE_P(Bundles, BundleResourceIds, ::testing::ValuesIn(kBundles),
                         [](const auto& info) { return std::string(info.param.bundle); });

}  // namespace
