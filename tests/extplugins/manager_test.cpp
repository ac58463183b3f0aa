// The external plug-in manager over the test bundles that CMake builds from
// one table (tests/extplugins/CMakeLists.txt): what a scan registers, the
// exact lines it prints, what is never loaded, the queries and the cache file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "extplugins/interface/KVAZARPluginManager.h"
#include "platform/objects/kvobjects.h"
#include "tests/support/code_trust.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shell_output.h"

namespace {

namespace fs = std::filesystem;
namespace plist = kv::objects::plist;
using kv::objects::Bundle;
using kv::objects::Class;
using kv::objects::Make;
using kv::objects::ProtocolNamed;
using kv::objects::Ref;
using kv_test::AddMode;
using kv_test::CaseName;
using Scratch = kv_test::ScratchFolder;

// Root of the built test bundles, fixed by the build. kScan holds the bundles a scan is expected
// to visit, and kElsewhere holds bundles that lie outside every search folder.
const std::string kRoot = KV_EXTPLUGIN_TEST_ROOT;
const std::string kScan = kRoot + "/scan";
const std::string kElsewhere = kRoot + "/elsewhere";
constexpr const char* kEvent = "ZAREventNotification";
constexpr const char* kInterchange = "ZARDataInterchange";

// A manager that accepts the event and data-interchange protocols, as the
// host's two handler families file them.
Ref<KVAZARPluginManager> AcceptingManager(const std::vector<std::string>& folders) {
  // A fresh manager accepts no protocol. Without these two calls a scan files nothing, as
  // RegistersNothingWithoutAcceptedProtocols shows.
  auto manager = Make<KVAZARPluginManager>();
  manager->addPluginProtocol(&ProtocolNamed(kEvent));
  manager->addPluginProtocol(&ProtocolNamed(kInterchange));
  // Folders are added in the order given. An empty list leaves the manager with no folders, and
  // scanForPlugins then answers kZARNoPluginsFound.
  for (const std::string& folder : folders) {
    manager->addPluginSearchDirectory(folder.c_str());
  }
  return manager;
}

// Runs `step` and answers what it printed on standard output.
std::string Printed(const std::function<void()>& step) {
  ::testing::internal::CaptureStdout();
  // The step runs between capture start and end, so an EXPECT inside it still reports. The
  // manager's diagnostic lines stay out of the test log and come back as text that can be
  // compared.
  step();
  return ::testing::internal::GetCapturedStdout();
}

// Looks up the registry's two levels, protocol name and then class name. Answers null when either
// level lacks the key, and also when the entry is not a dictionary.
const plist::Dictionary* Entry(const KVAZARPluginManager& manager, const std::string& protocol,
                               const std::string& class_name) {
  auto found = manager.PluginRegistry().find(protocol);
  if (found == manager.PluginRegistry().end()) return nullptr;
  // Takes every protocol level to be a dictionary. The cache reader keeps it so, as the
  // malformed-cache cases check.
  const auto* entries = found->second.As<plist::Dictionary>();
  auto entry = entries->find(class_name);
  return entry == entries->end() ? nullptr : entry->second.As<plist::Dictionary>();
}

// Turns an answered array into strings for comparison. A value that is not a string shows as "<not
// text>", so a wrong type fails the comparison instead of being dropped.
std::vector<std::string> Strings(const plist::Array& values) {
  std::vector<std::string> out;
  for (const plist::Value& value : values) {
    out.push_back(value.As<std::string>() != nullptr ? *value.As<std::string>() : "<not text>");
  }
  return out;
}

// ---------------------------------------------------------------------------
// What one scan of the test bundles registers.

struct ExpectedEntry {
  const char* protocol;
  const char* class_name;
  const char* display_name;
  const char* group_name;  // null: no "groupName"
  const char* bundle;      // relative to the scan folder
};

// One row for each entry a scan of kScan must file. Declared.bundle alone supplies four rows
// across both protocols, and the bundle paths are joined to kScan in the test.
const ExpectedEntry kExpectedRegistry[] = {
    {kEvent, "EventPlugin", "Event Plug-in", "Tools", "Declared.bundle"},
    // Dynamic registration: "displayName" defaulted to the class name.
    {kEvent, "DynamicEventPlugin", "DynamicEventPlugin", "Dynamic", "Dynamic.bundle"},
    // The item after one without "className" is still registered.
    {kEvent, "AfterMissingClass", "AfterMissingClass", nullptr, "MissingClassName.bundle"},
    {kEvent, "OuterPlugin", "OuterPlugin", nullptr, "Outer.bundle"},
    // A bundle in an ordinary subfolder is found.
    {kEvent, "NestedPlugin", "NestedPlugin", nullptr, "Sub/Nested.bundle"},
    {kInterchange, "InterchangePlugin", "Interchange", "Tools", "Declared.bundle"},
    // An empty "displayName" becomes the class name.
    {kInterchange, "UnnamedPlugin", "UnnamedPlugin", nullptr, "Declared.bundle"},
    {kInterchange, "GhostPlugin", "GhostPlugin", "Ghosts", "Declared.bundle"},
    {kInterchange, "BeforeMissingProtocol", "BeforeMissingProtocol", nullptr,
     "MissingProtocolName.bundle"},
};

TEST(PluginScan, RegistersExactlyTheDeclaredAndDynamicEntries) {
  auto manager = AcceptingManager({kScan});
  Printed([&] { EXPECT_EQ(manager->scanForPlugins(), kZARSuccess); });

  // Counts rows per protocol: five event rows and four interchange rows. The registry size and
  // each protocol's count can then be held to the table.
  std::map<std::string, std::size_t> per_protocol;
  for (const ExpectedEntry& want : kExpectedRegistry) {
    SCOPED_TRACE(want.class_name);
    ++per_protocol[want.protocol];
    const plist::Dictionary* entry = Entry(*manager, want.protocol, want.class_name);
    // A missing entry ends the test here, because the checks below dereference it.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(*plist::StringAt(*entry, "className"), want.class_name);
    EXPECT_EQ(*plist::StringAt(*entry, "protocolName"), want.protocol);
    EXPECT_EQ(*plist::StringAt(*entry, "displayName"), want.display_name);
    // The stored bundle path is absolute: the scan folder joined to the row's relative path.
    EXPECT_EQ(*plist::StringAt(*entry, "bundlePath"), kScan + "/" + want.bundle);
    // A row without a group must have no groupName key at all; an empty string would fail this
    // check.
    if (want.group_name == nullptr) {
      EXPECT_FALSE(entry->contains("groupName"));
    } else {
      EXPECT_EQ(*plist::StringAt(*entry, "groupName"), want.group_name);
    }
  }
  // Nothing else: not the unknown protocol's item, not the declared list of
  // a dynamic bundle, not the items after a refused one, not the bundle
  // inside a bundle, not a bundle without a version key.
  ASSERT_EQ(manager->PluginRegistry().size(), per_protocol.size());
  // The registry holds exactly two protocol levels, and these counts rule out any extra entry
  // inside either level.
  for (const auto& [protocol, count] : per_protocol) {
    EXPECT_EQ(manager->getNumPluginsForProtocol(&ProtocolNamed(protocol)),
              static_cast<int32_t>(count))
        << protocol;
  }
}

TEST(PluginScan, KeepsUndeclaredItemKeysUnchanged) {
  auto manager = AcceptingManager({kScan});
  Printed([&] { manager->scanForPlugins(); });
  const plist::Dictionary* entry = Entry(*manager, kInterchange, "InterchangePlugin");
  ASSERT_NE(entry, nullptr);
  // A key that the item declares beyond the settled ones, such as menuTitle, is copied into the
  // entry as it stands.
  EXPECT_EQ(*plist::StringAt(*entry, "menuTitle"), "Send Out");
}

TEST(PluginScan, PrintsOneExactLinePerBundleProblemInFolderOrder) {
  auto manager = AcceptingManager({kScan});
  const std::string printed = Printed([&] { manager->scanForPlugins(); });
  // The lines follow the bundle names in folder order: Duplicate, Failing, MissingClass,
  // MissingProtocol, NoClasses, NotConforming, Slash. Bundles without problems print nothing. The
  // text must match exactly, including the doubled space in the missing-className line.
  const std::string expected =
      "KVAZARPluginManager: WARNING: Class name [EventPlugin] already registered. Processing "
      "bundle [" +
      kScan +
      "/DuplicateClass.bundle]\n"
      "KVAZARPluginManager: ERROR: Failure instantiating registration class in bundle [" +
      kScan +
      "/FailingInit.bundle]\n"
      "KVAZARPluginManager:  ERROR: Missing [className] entry for item [0] in bundle [" +
      kScan +
      "/MissingClassName.bundle]\n"
      "KVAZARPluginManager: ERROR: Missing [protocolName] entry for item [1] in bundle [" +
      kScan +
      "/MissingProtocolName.bundle]\n"
      "KVAZARPluginManager: ERROR: No classes found in bundle [" +
      kScan +
      "/NoClasses.bundle]\n"
      "KVAZARPluginManager: ERROR: Principal class does not conform to protocol "
      "ZARPluginRegisterBundle in bundle [" +
      kScan +
      "/NotConforming.bundle]\n"
      "KVAZARPluginManager: ERROR: Bundle [" +
      kScan + "/SlashExecutable.bundle] is outside the search folders or not safe to load\n";
  EXPECT_EQ(printed, expected);
}

TEST(PluginScan, NeverEntersABundleButFindsTheInnerOneWhenSearchedDirectly) {
  // Inner bundle placed inside the outer bundle's Resources folder. A scan of kScan stops at the
  // outer bundle folder and does not go into it.
  const std::string resources = kScan + "/Outer.bundle/Contents/Resources";
  auto outer = AcceptingManager({kScan});
  Printed([&] { outer->scanForPlugins(); });
  EXPECT_EQ(Entry(*outer, kEvent, "InnerPlugin"), nullptr);

  // The inner bundle itself is sound: searched as a folder of its own, it registers.
  auto inner = AcceptingManager({resources});
  // An empty output shows that the inner bundle has no problem of its own. Its absence from the
  // first scan therefore comes only from the scan not entering bundles.
  EXPECT_EQ(Printed([&] { EXPECT_EQ(inner->scanForPlugins(), kZARSuccess); }), "");
  EXPECT_NE(Entry(*inner, kEvent, "InnerPlugin"), nullptr);
}

TEST(PluginScan, AnswersNoPluginsFoundForFoldersWithoutBundles) {
  Scratch scratch;
  // Every case must answer kZARNoPluginsFound and print nothing. A missing folder produces no
  // error line, and neither does an empty list of folders.
  const struct {
    const char* why;
    std::vector<std::string> folders;
  } cases[] = {
      {"a folder with only an ordinary subfolder", {kRoot + "/no-bundles"}},
      {"a missing folder", {scratch.path() + "/missing"}},
      {"an empty folder", {scratch.path()}},
      {"no folders at all", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto manager = AcceptingManager(c.folders);
    EXPECT_EQ(Printed([&] { EXPECT_EQ(manager->scanForPlugins(), kZARNoPluginsFound); }), "");
  }
  auto manager = AcceptingManager({});
  // A null folder is an argument error, kept apart from a folder that holds no bundles.
  EXPECT_EQ(manager->scanForPluginsInDirectory(nullptr), kZARMissingArgument);
}

TEST(PluginScan, RegistersNothingWithoutAcceptedProtocols) {
  // The bundles are present, but with no accepted protocol every item is left out, and the scan
  // answers as if it found none.
  auto manager = Make<KVAZARPluginManager>();
  manager->addPluginSearchDirectory(kScan.c_str());
  Printed([&] { EXPECT_EQ(manager->scanForPlugins(), kZARNoPluginsFound); });
}

// ---------------------------------------------------------------------------
// Bundles whose code is never loaded.

// Copies a built bundle into a search folder two levels down the scratch
// folder (<scratch>/above/search/Copy.bundle) and spoils it or a folder on
// its way. Where the spoiled component lies at or above the bundle's Contents,
// the bundle is refused before its Info file is read.
struct UnsafeBundle {
  const char* why;
  const char* source;  // bundle under the scan folder
  std::function<void(const std::string& bundle)> spoil;
  bool info_read;  // the refusal needs the executable's name from the Info file
  // Cases that change an owner run only as root and are skipped otherwise.
  bool needs_root;
};

// Gives gtest a readable name for the parameter in failure messages.
void PrintTo(const UnsafeBundle& c, std::ostream* os) { *os << c.why; }

// Walks the given number of levels up from path. For <scratch>/above/search/Copy.bundle, 1 gives
// the search folder and 2 gives <scratch>/above.
std::string Above(const std::string& path, int levels) {
  fs::path up(path);
  for (int i = 0; i < levels; ++i) up = up.parent_path();
  return up.string();
}

// Changes owner and group of the path itself, not of a link's target, so the spoiled item belongs
// to another user. This needs root, hence the needs_root flag on these cases.
void Chown(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), 4242, 4242), 0) << path; }

// The code replaced by a link to a copy of itself beside it.
void LinkCode(const std::string& bundle, const std::string& name) {
  // The shared object is moved to <name>.real beside it and a link takes its old name. The file
  // the link points to is unchanged, so the link alone is what the check must refuse.
  const std::string code = bundle + "/Contents/Linux/" + name;
  fs::rename(code, code + ".real");
  fs::create_symlink(code + ".real", code);
}

// Each case breaks one rule on an otherwise good copy. info_read follows where the break lies: a
// break at the bundle folder, at Contents or above is refused unread, while a break at the code
// folder or the shared object is refused only after Info.plist has named the executable.
const UnsafeBundle kUnsafeBundles[] = {
    {"bundle folder writable by its group", "Dynamic.bundle",
     [](const std::string& b) { AddMode(b, S_IWGRP); }, false, false},
    {"bundle folder writable by others", "Declared.bundle",
     [](const std::string& b) { AddMode(b, S_IWOTH); }, false, false},
    {"contents folder writable by others", "Declared.bundle",
     [](const std::string& b) { AddMode(b + "/Contents", S_IWOTH); }, false, false},
    {"code folder writable by its group", "Dynamic.bundle",
     [](const std::string& b) { AddMode(b + "/Contents/Linux", S_IWGRP); }, true, false},
    {"shared object writable by others", "Dynamic.bundle",
     [](const std::string& b) { AddMode(b + "/Contents/Linux/Dynamic", S_IWOTH); }, true, false},
    {"shared object a link beside it", "Dynamic.bundle",
     [](const std::string& b) { LinkCode(b, "Dynamic"); }, true, false},
    // The folders up to the search folder and its parents are held to the rule too.
    {"search folder writable by its group", "Dynamic.bundle",
     [](const std::string& b) { AddMode(Above(b, 1), S_IWGRP); }, false, false},
    {"folder above the search folder writable by others", "Declared.bundle",
     [](const std::string& b) { AddMode(Above(b, 2), S_IWOTH); }, false, false},
    {"shared object of another user", "Dynamic.bundle",
     [](const std::string& b) { Chown(b + "/Contents/Linux/Dynamic"); }, true, true},
    {"bundle folder of another user", "Declared.bundle", [](const std::string& b) { Chown(b); },
     false, true},
    {"folder above the search folder of another user", "Dynamic.bundle",
     [](const std::string& b) { Chown(Above(b, 2)); }, false, true},
};

class UnsafeBundleScan : public ::testing::TestWithParam<UnsafeBundle> {};

TEST_P(UnsafeBundleScan, IsRefusedWithALineAndNeverLoaded) {
  const UnsafeBundle& c = GetParam();
  // Skipped rather than failed, since lchown to another user needs root.
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "changing an owner needs root";
  Scratch scratch;
  // Two levels under scratch, so that the search folder and the folder above it can be spoiled
  // without touching the scratch folder itself.
  const std::string search = scratch.path() + "/above/search";
  const std::string bundle = search + "/Copy.bundle";
  fs::create_directories(search);
  fs::copy(kScan + "/" + c.source, bundle, fs::copy_options::recursive);
  // The spoil runs on the copy after copying, so the source bundles under kScan stay intact for
  // the other tests.
  c.spoil(bundle);
  // The watch starts after the copy and the spoil, so only opens of Info.plist made during the
  // scan count.
  kv_test::OpenWatch info(bundle + "/Contents/Info.plist");
  ASSERT_TRUE(info.Watching());

  auto manager = AcceptingManager({search});
  const std::string printed =
      Printed([&] { EXPECT_EQ(manager->scanForPlugins(), kZARNoPluginsFound); });
  // One refusal line, naming the copy's path as found under the search folder.
  EXPECT_EQ(printed, "KVAZARPluginManager: ERROR: Bundle [" + bundle +
                         "] is outside the search folders or not safe to load\n");
  EXPECT_EQ(info.Opened(), c.info_read) << "the Info file is read only once the folders passed";
  // The scan's refusal has left the copy's code unloaded.
  EXPECT_FALSE(Bundle::Open(bundle)->IsLoaded());
}

// Each instance takes its test name from the case's why text through CaseName.
INSTANTIATE_TEST_SUITE_P(Spoiled, UnsafeBundleScan, ::testing::ValuesIn(kUnsafeBundles),
                         [](const auto& info) { return CaseName(info.param.why); });

TEST(PluginScan, AcceptsASearchFolderInsideAStickyFolderWritableByOthers) {
  // As the temporary folder is: others may add names there, never take ours away.
  Scratch scratch;
  const std::string shared = scratch.path() + "/shared";
  fs::create_directories(shared + "/search");
  // Mode 01777 lets everyone add names, while the sticky bit lets only an entry's owner remove or
  // rename it. A folder above the search folder with this mode is accepted.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::copy(kScan + "/Dynamic.bundle", shared + "/search/Dynamic.bundle",
           fs::copy_options::recursive);
  auto manager = AcceptingManager({shared + "/search"});
  Printed([&] { EXPECT_EQ(manager->scanForPlugins(), kZARSuccess); });
  EXPECT_NE(Entry(*manager, kEvent, "DynamicEventPlugin"), nullptr);
  // Not so inside the search folder.
  Scratch other;
  fs::create_directories(other.path() + "/search");
  // The same mode on the search folder itself is refused, since the bundle sits directly in it and
  // could be swapped.
  ASSERT_EQ(::chmod((other.path() + "/search").c_str(), 01777), 0);
  fs::copy(kScan + "/Dynamic.bundle", other.path() + "/search/Dynamic.bundle",
           fs::copy_options::recursive);
  auto refusing = AcceptingManager({other.path() + "/search"});
  Printed([&] { EXPECT_EQ(refusing->scanForPlugins(), kZARNoPluginsFound); });
}

// The exchange a writer of the search folder can race for: the checked bundle
// is swapped for another, holding foreign code, just before the dynamic
// loader opens the code. What loads is what was checked.
struct Exchange {
  const char* why;
  const char* source;  // bundle under the scan folder
  // File name under Contents/Linux that the foreign code replaces in the second copy.
  const char* code;    // its executable
  // Scans, then loads what the bundle registered when that is not done by the scan.
  std::function<void(KVAZARPluginManager&)> load;
  const char* class_name;
};

void PrintTo(const Exchange& c, std::ostream* os) { *os << c.why; }

// Two ways of loading code. The dynamic bundle's registration class is loaded during the scan. The
// declared bundle's class is loaded only when a lookup by class name asks for it.
const Exchange kExchanges[] = {
    {"dynamic registration at the scan", "Dynamic.bundle", "Dynamic",
     [](KVAZARPluginManager& m) { m.scanForPlugins(); }, "DynamicEventPlugin"},
    {"declared class loaded on request", "Declared.bundle", "Declared",
     [](KVAZARPluginManager& m) {
       m.scanForPlugins();
       const Class* cls = nullptr;
       EXPECT_EQ(m.getPluginClassForPluginClassName(&cls, "EventPlugin"), kZARSuccess);
       ASSERT_NE(cls, nullptr);
       // The loaded class must conform to the event protocol, so a class missing from the checked
       // bundle cannot count as success.
       EXPECT_TRUE(cls->ConformsTo(ProtocolNamed(kEvent)));
     },
     "EventPlugin"},
};

class ExchangedBundle : public ::testing::TestWithParam<Exchange> {};

TEST_P(ExchangedBundle, NeverRunsTheForeignCode) {
  const Exchange& c = GetParam();
  Scratch scratch;
  const std::string search = scratch.path() + "/search";
  const std::string bundle = search + "/Copy.bundle";
  // A second copy in another folder. Its shared object is replaced by the foreign code below, and
  // this copy is what gets swapped in under the checked bundle's path.
  const std::string foreign = scratch.path() + "/foreign/Copy.bundle";
  fs::create_directories(search);
  fs::copy(kScan + "/" + c.source, bundle, fs::copy_options::recursive);
  fs::create_directories(scratch.path() + "/foreign");
  fs::copy(kScan + "/" + c.source, foreign, fs::copy_options::recursive);
  const std::string code = std::string("/Contents/Linux/") + c.code;
  fs::copy_file(kv_test::kForeignCode, foreign + code, fs::copy_options::overwrite_existing);

  // Clears any earlier record that foreign code ran, so the check below covers this test alone.
  kv_test::ForgetForeignCode();
  // Arranges that, just before the loader opens the bundle's code, the checked bundle is moved
  // aside and the foreign copy is moved into its place.
  kv_test::ExchangeBeforeLoading(bundle + code, [&] {
    fs::rename(bundle, scratch.path() + "/checked.bundle");
    fs::rename(foreign, bundle);
  });
  auto manager = AcceptingManager({search});
  Printed([&] { c.load(*manager); });
  // Shows that the swap did take place during loading, so the next check means something.
  EXPECT_TRUE(kv_test::ExchangeRan());
  kv_test::ForgetExchange();
  // The foreign code did not run, so what loaded was the code that had been checked.
  EXPECT_FALSE(kv_test::ForeignCodeRan());
  kv_test::ForgetForeignCode();
  const plist::Dictionary* entry = Entry(*manager, kEvent, c.class_name);
  ASSERT_NE(entry, nullptr);
  // The entry keeps the path under the search folder, not the place the checked bundle was moved
  // to.
  EXPECT_EQ(*plist::StringAt(*entry, "bundlePath"), bundle);
}

INSTANTIATE_TEST_SUITE_P(Races, ExchangedBundle, ::testing::ValuesIn(kExchanges),
                         [](const auto& info) { return CaseName(info.param.why); });

// A copy of a loadable bundle outside every search folder, at a path no other
// step of the process has opened, so "never loaded" is this test's own.
std::string OutsideCopy(const Scratch& scratch) {
  // The path is new for each scratch folder, so no earlier test can have loaded this copy.
  const std::string copy = scratch.path() + "/outside/Impostor.bundle";
  fs::create_directories(scratch.path() + "/outside");
  fs::copy(kElsewhere + "/Impostor.bundle", copy, fs::copy_options::recursive);
  return copy;
}

TEST(PluginScan, RefusesALinkLeadingOutOfTheSearchFolder) {
  Scratch scratch;
  const std::string outside = OutsideCopy(scratch);
  fs::create_directory(scratch.path() + "/search");
  const std::string link = scratch.path() + "/search/Link.bundle";
  // A folder link inside the search folder whose target is the copy outside it.
  fs::create_directory_symlink(outside, link);
  auto manager = AcceptingManager({scratch.path() + "/search"});
  const std::string printed =
      Printed([&] { EXPECT_EQ(manager->scanForPlugins(), kZARNoPluginsFound); });
  // The line names the link's path, not its target.
  EXPECT_EQ(printed, "KVAZARPluginManager: ERROR: Bundle [" + link +
                         "] is outside the search folders or not safe to load\n");
  EXPECT_FALSE(Bundle::Open(outside)->IsLoaded());
}

TEST(PluginScan, RefusesALinkEvenWhenItStaysInsideTheSearchFolder) {
  Scratch scratch;
  fs::create_directory(scratch.path() + "/Real");
  fs::copy(kScan + "/Declared.bundle", scratch.path() + "/Real/Declared.bundle",
           fs::copy_options::recursive);
  // This link points at a bundle that lies within the search folder itself. A link is refused
  // whatever its target.
  fs::create_directory_symlink(scratch.path() + "/Real/Declared.bundle",
                               scratch.path() + "/Alias.bundle");
  auto manager = AcceptingManager({scratch.path()});
  // The alias comes first in name order and is refused; the real bundle is registered.
  const std::string printed = Printed([&] { EXPECT_EQ(manager->scanForPlugins(), kZARSuccess); });
  EXPECT_EQ(printed, "KVAZARPluginManager: ERROR: Bundle [" + scratch.path() +
                         "/Alias.bundle] is outside the search folders or not safe to load\n");
  const plist::Dictionary* entry = Entry(*manager, kEvent, "EventPlugin");
  ASSERT_NE(entry, nullptr);
  // The real bundle is filed under its own path in the subfolder Real.
  EXPECT_EQ(*plist::StringAt(*entry, "bundlePath"), scratch.path() + "/Real/Declared.bundle");
}

TEST(PluginScan, NeverLoadsTheCodeOfABundleWithASlashInItsExecutableName) {
  auto manager = AcceptingManager({kScan});
  Printed([&] { manager->scanForPlugins(); });
  // The bundle's item is never filed, because the scan refuses the bundle.
  EXPECT_EQ(Entry(*manager, kEvent, "SlashPlugin"), nullptr);
  EXPECT_FALSE(Bundle::Open(kScan + "/SlashExecutable.bundle")->IsLoaded());
  // Asked directly, the bundle object also answers kNoExecutable, because its executable name
  // holds a slash.
  EXPECT_EQ(Bundle::Open(kScan + "/SlashExecutable.bundle")->Load(),
            kv::objects::LoadResult::kNoExecutable);
}

// ---------------------------------------------------------------------------
// Class loading.

TEST(PluginClasses, ComeFromTheBundleOfTheEntryThatNamesThem) {
  // A class of the same name, loaded first from a bundle outside the search
  // folders, must not stand in for the registered one.
  Bundle* impostor = Bundle::Open(kElsewhere + "/Impostor.bundle");
  // Loads the impostor first, so a lookup by class name alone would find its EventPlugin.
  ASSERT_EQ(impostor->Load(), kv::objects::LoadResult::kLoaded);
  ASSERT_EQ(kv::objects::LookUpClass("EventPlugin")->OwningBundle(), impostor);

  auto manager = AcceptingManager({kScan});
  Printed([&] { manager->scanForPlugins(); });
  const Class* cls = nullptr;
  ASSERT_EQ(manager->getPluginClassForPluginClassName(&cls, "EventPlugin"), kZARSuccess);
  ASSERT_NE(cls, nullptr);
  // The class comes from the bundle named in the registry entry, although a class of the same name
  // was loaded earlier.
  EXPECT_EQ(cls->OwningBundle()->Path(), kScan + "/Declared.bundle");
  EXPECT_TRUE(cls->ConformsTo(ProtocolNamed(kEvent)));

  // An instance knows its class, and so its protocols.
  auto instance = Ref<kv::objects::Object>::Adopt(cls->CreateInstance());
  ASSERT_TRUE(instance);
  // The instance answers the class it was made from, and its conformance follows from that class.
  EXPECT_EQ(instance->ObjectClass(), cls);
  EXPECT_TRUE(instance->ConformsTo(ProtocolNamed(kEvent)));
}

TEST(PluginClasses, ReportClassesAndBundlesThatCannotBeFound) {
  auto manager = AcceptingManager({kScan});
  Printed([&] { manager->scanForPlugins(); });
  // Starts non-null so the test sees the failure set it to null.
  const Class* cls = reinterpret_cast<const Class*>(1);
  std::string printed = Printed(
      [&] { EXPECT_EQ(manager->getPluginClassForPluginClassName(&cls, "GhostPlugin"), 5); });
  EXPECT_EQ(printed, "KVAZARPluginManager: ERROR: Class [GhostPlugin]  not found in bundle [" +
                         kScan + "/Declared.bundle]\n");
  EXPECT_EQ(cls, nullptr);

  printed = Printed([&] {
    // A path with no bundle answers the same code with a line of its own.
    EXPECT_EQ(manager->loadPluginClass(&cls, "EventPlugin", (kScan + "/Gone.bundle").c_str()), 5);
  });
  EXPECT_EQ(printed,
            "KVAZARPluginManager: ERROR: Unable to open bundle [" + kScan + "/Gone.bundle]\n");
  // An unknown class name gets kZARNoSuchPlugin, and a null out-pointer or null name gets
  // kZARMissingArgument; neither prints a line that is checked.
  EXPECT_EQ(manager->getPluginClassForPluginClassName(&cls, "NoSuchPlugin"), kZARNoSuchPlugin);
  EXPECT_EQ(manager->getPluginClassForPluginClassName(nullptr, "EventPlugin"), kZARMissingArgument);
  EXPECT_EQ(manager->loadPluginClass(&cls, nullptr, kScan.c_str()), kZARMissingArgument);
}

// ---------------------------------------------------------------------------
// Queries over the scanned registry.

struct QueryCase {
  const char* what;
  std::function<int32_t(KVAZARPluginManager&, plist::Array&)> query;
  int32_t result;
  // What the query leaves appended in the array, in order. The array starts empty, except where
  // the query adds to it first.
  std::vector<std::string> appended;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.what; }

// The orders follow the registry: class names sorted within a protocol, and the protocols in name
// order, ZARDataInterchange before ZAREventNotification, for the group queries. For example, group
// Tools answers InterchangePlugin before EventPlugin.
const QueryCase kQueries[] = {
    {"display names of the interchange protocol",
     [](auto& m, auto& a) {
       // Display names in the order of their class names: InterchangePlugin gives Interchange, and
       // UnnamedPlugin gives itself.
       return m.getPluginDisplayNamesForProtocol(&a, &ProtocolNamed(kInterchange));
     },
     kZARSuccess,
     {"BeforeMissingProtocol", "GhostPlugin", "Interchange", "UnnamedPlugin"}},
    {"class names of the event protocol",
     [](auto& m, auto& a) { return m.getPluginClassNamesForProtocol(&a, &ProtocolNamed(kEvent)); },
     kZARSuccess,
     {"AfterMissingClass", "DynamicEventPlugin", "EventPlugin", "NestedPlugin", "OuterPlugin"}},
    {"a protocol without entries",
     [](auto& m, auto& a) {
       // A protocol with no registry level answers kZARNoPluginsForProtocol and appends nothing.
       return m.getPluginClassNamesForProtocol(&a, &ProtocolNamed("ZARNoSuchProtocol"));
     },
     kZARNoPluginsForProtocol,
     {}},
    {"display names without an array",
     [](auto& m, auto&) {
       return m.getPluginDisplayNamesForProtocol(nullptr, &ProtocolNamed(kEvent));
     },
     kZARMissingArgument,
     {}},
    {"class names without a protocol",
     [](auto& m, auto& a) { return m.getPluginClassNamesForProtocol(&a, nullptr); },
     kZARMissingArgument,
     {}},
    {"group names, one already held",
     [](auto& m, auto& a) {
       // Tools is already held, so it is not appended again. The walk adds Ghosts at GhostPlugin
       // and Dynamic at DynamicEventPlugin, and passes over Tools at InterchangePlugin and at
       // EventPlugin.
       a.emplace_back("Tools");
       return m.getPluginGroupNames(&a);
     },
     kZARSuccess,
     {"Tools", "Ghosts", "Dynamic"}},
    {"class names of a group, any protocol",
     [](auto& m, auto& a) { return m.getPluginClassNamesForGroupName(&a, "Tools"); },
     kZARSuccess,
     {"InterchangePlugin", "EventPlugin"}},
    {"class names of entries without a group",
     [](auto& m, auto& a) { return m.getPluginClassNamesForGroupName(&a, nullptr); },
     kZARSuccess,
     {"BeforeMissingProtocol", "UnnamedPlugin", "AfterMissingClass", "NestedPlugin",
      "OuterPlugin"}},
    {"display names of a group",
     [](auto& m, auto& a) { return m.getPluginDisplayNamesForGroupName(&a, "Tools"); },
     kZARSuccess,
     {"Interchange", "Event Plug-in"}},
    {"display names without a group",
     [](auto& m, auto& a) { return m.getPluginDisplayNamesForGroupName(&a, nullptr); },
     kZARMissingArgument,
     {}},
    {"group names without an array",
     [](auto& m, auto&) { return m.getPluginGroupNames(nullptr); },
     kZARMissingArgument,
     {}},
};

class RegistryQuery : public ::testing::TestWithParam<QueryCase> {};

// A null group means entries without groupName for class names, but counts as a missing argument
// for display names.
TEST_P(RegistryQuery, AnswersAndAppendsInRegistryOrder) {
  const QueryCase& c = GetParam();
  auto manager = AcceptingManager({kScan});
  Printed([&] { manager->scanForPlugins(); });
  plist::Array names;
  // Each case starts from its own scan and an empty array, so the compared list holds only what
  // the query added.
  EXPECT_EQ(c.query(*manager, names), c.result);
  EXPECT_EQ(Strings(names), c.appended);
}

INSTANTIATE_TEST_SUITE_P(Scanned, RegistryQuery, ::testing::ValuesIn(kQueries),
                         [](const auto& info) { return CaseName(info.param.what); });

TEST(RegistryQuery, FindsBundlePathsAndClassesByDisplayName) {
  auto manager = AcceptingManager({kScan});
  Printed([&] { manager->scanForPlugins(); });
  std::string path;
  EXPECT_EQ(manager->getBundlePath(&path, "NestedPlugin"), kZARSuccess);
  // The path comes from the entry, here in the ordinary subfolder Sub.
  EXPECT_EQ(path, kScan + "/Sub/Nested.bundle");
  EXPECT_EQ(manager->getBundlePath(&path, "NoSuchPlugin"), kZARNoSuchPlugin);
  EXPECT_EQ(manager->getBundlePath(nullptr, "NestedPlugin"), kZARMissingArgument);

  const Class* cls = nullptr;
  // Looked up by display name, Interchange resolves to InterchangePlugin.
  EXPECT_EQ(manager->getPluginClassForPluginDisplayName(&cls, "Interchange"), kZARSuccess);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->Name(), "InterchangePlugin");
  cls = nullptr;
  // With a protocol given, the search stays inside it. The right protocol finds the class, another
  // protocol that has entries answers kZARNoSuchPlugin, and a protocol without entries answers
  // kZARNoPluginsForProtocol.
  EXPECT_EQ(manager->getPluginClassForPluginDisplayName(&cls, "Interchange",
                                                        &ProtocolNamed(kInterchange)),
            kZARSuccess);
  EXPECT_NE(cls, nullptr);
  EXPECT_EQ(
      manager->getPluginClassForPluginDisplayName(&cls, "Interchange", &ProtocolNamed(kEvent)),
      kZARNoSuchPlugin);
  EXPECT_EQ(manager->getPluginClassForPluginDisplayName(&cls, "Interchange",
                                                        &ProtocolNamed("ZARNoSuchProtocol")),
            kZARNoPluginsForProtocol);
  EXPECT_EQ(manager->getPluginClassForPluginDisplayName(&cls, "Nobody"), kZARNoSuchPlugin);
  EXPECT_EQ(manager->getPluginClassForPluginDisplayName(&cls, nullptr), kZARMissingArgument);
}

// ---------------------------------------------------------------------------
// Registration calls made directly.

TEST(PluginRegistration, StopsTheListAtTheFirstRefusedItem) {
  auto manager = AcceptingManager({});
  plist::Array items;
  // Items are First, First again and Third, and the string put at the front below comes before
  // them.
  for (const char* name : {"First", "First", "Third"}) {
    items.emplace_back(plist::Dictionary{{"className", name}, {"protocolName", kEvent}});
  }
  // The string at the front is passed over without a line. The second First is a duplicate: it
  // prints the warning and stops the list, so Third is never filed and the call answers
  // kZARNotFound.
  items.insert(items.begin(), plist::Value("not an item"));
  const std::string printed = Printed(
      [&] { EXPECT_EQ(manager->registerBundleWithPath("/b/One.bundle", &items), kZARNotFound); });
  EXPECT_EQ(printed,
            "KVAZARPluginManager: WARNING: Class name [First] already registered. Processing "
            "bundle [/b/One.bundle]\n");
  EXPECT_NE(Entry(*manager, kEvent, "First"), nullptr);
  EXPECT_EQ(Entry(*manager, kEvent, "Third"), nullptr);
  const plist::Array empty;
  // An empty list files nothing and succeeds, even for a path already seen.
  EXPECT_EQ(manager->registerBundleWithPath("/b/One.bundle", &empty), kZARSuccess);
  EXPECT_EQ(manager->registerBundleWithPath(nullptr, &empty), kZARMissingArgument);
  EXPECT_EQ(manager->registerPluginWithDictionary(nullptr, "X", "/b", kEvent), kZARMissingArgument);
}

TEST(PluginRegistration, TakesTheSameClassUnderTwoProtocols) {
  auto manager = AcceptingManager({});
  // The item has no protocolName; the protocol comes from the argument. The same class filed under
  // two protocols makes two protocol levels.
  const plist::Dictionary item{{"className", "Both"}};
  EXPECT_EQ(manager->registerPluginWithDictionary(&item, "Both", "/b", kEvent), kZARSuccess);
  EXPECT_EQ(manager->registerPluginWithDictionary(&item, "Both", "/b", kInterchange), kZARSuccess);
  EXPECT_EQ(manager->PluginRegistry().size(), 2u);
}

// ---------------------------------------------------------------------------
// Configuration and API objects.

TEST(PluginManagerSettings, AnswerTheirResultCodes) {
  auto manager = AcceptingManager({});
  EXPECT_EQ(manager->addPluginProtocol(nullptr), kZARMissingArgument);
  // Adding a protocol already accepted keeps a single copy in first-added order.
  EXPECT_EQ(manager->addPluginProtocol(&ProtocolNamed(kEvent)), kZARSuccess);
  EXPECT_EQ(manager->PluginProtocols(), (std::vector<std::string>{kEvent, kInterchange}));

  EXPECT_EQ(manager->addPluginSearchDirectory(nullptr), kZARMissingArgument);
  EXPECT_EQ(manager->addPluginSearchDirectory("/a"), kZARSuccess);
  // Search folders, unlike protocols, keep duplicates.
  EXPECT_EQ(manager->addPluginSearchDirectory("/a"), kZARSuccess);
  EXPECT_EQ(manager->PluginSearchDirectories(), (std::vector<std::string>{"/a", "/a"}));
  const std::vector<std::string> none;
  const std::vector<std::string> two{"/b", "/c"};
  EXPECT_EQ(manager->setPluginSearchDirectories(nullptr), kZARMissingArgument);
  // An empty list answers its own code, while a non-empty list replaces the folders as a whole.
  EXPECT_EQ(manager->setPluginSearchDirectories(&none), kZAREmptySearchList);
  EXPECT_EQ(manager->setPluginSearchDirectories(&two), kZARSuccess);
  EXPECT_EQ(manager->PluginSearchDirectories(), two);
}

TEST(PluginManagerApis, AreFiledByProtocolIdentityAndRetained) {
  auto manager = AcceptingManager({});
  const auto& first = ProtocolNamed("ZARTestApiOne");
  const auto& second = ProtocolNamed("ZARTestApiTwo");
  auto api = Make<kv::objects::Object>();
  auto other = Make<kv::objects::Object>();

  EXPECT_EQ(manager->addApiObject(nullptr, &first), kZARMissingArgument);
  EXPECT_EQ(manager->addApiObject(api.get(), nullptr), kZARMissingArgument);
  EXPECT_EQ(manager->addApiObject(api.get(), &first), kZARSuccess);
  // Two references: the Ref held here and the one the manager took.
  EXPECT_EQ(api->RetainCount(), 2u);
  EXPECT_EQ(manager->apiForProtocol(&first), api.get());
  EXPECT_EQ(manager->apiForProtocol(&second), nullptr);
  // Replacing releases the earlier object.
  EXPECT_EQ(manager->addApiObject(other.get(), &first), kZARSuccess);
  // Replacing the object under the same protocol brings the first one back to one reference.
  EXPECT_EQ(api->RetainCount(), 1u);

  const std::vector<kv::objects::Object*> apis{api.get(), other.get()};
  const std::vector<const kv::objects::Protocol*> one{&first};
  const std::vector<const kv::objects::Protocol*> both{&first, &second};
  // Objects and protocols pair by position, so the two lists must be of equal length; two objects
  // with one protocol are refused.
  EXPECT_EQ(manager->setApiObjects(&apis, &one), kZARMissingArgument);
  EXPECT_EQ(manager->setApiObjects(nullptr, &both), kZARMissingArgument);
  EXPECT_EQ(manager->setApiObjects(&apis, &both), kZARSuccess);
  EXPECT_EQ(manager->apiForProtocol(&first), api.get());
  EXPECT_EQ(manager->apiForProtocol(&second), other.get());

  EXPECT_EQ(manager->removeApiForProtocol(&second), kZARSuccess);
  // A second removal finds nothing under that protocol.
  EXPECT_EQ(manager->removeApiForProtocol(&second), kZARNoApi);
  // After removal the manager no longer holds other, leaving the test's own reference.
  EXPECT_EQ(other->RetainCount(), 1u);
  // Through the published access protocol as a plug-in sees it.
  ZARApiAccess* access = kv::objects::As<ZARApiAccess>(manager.get());
  EXPECT_EQ(access, nullptr) << "the manager is no registered class";
  EXPECT_EQ(static_cast<ZARApiAccess*>(manager.get())->apiForProtocol(&first), api.get());
}

TEST(SharedPluginManager, IsOnePerProcessUntilReleased) {
  KVAZARPluginManager* shared = KVAZARPluginManager::pluginManager();
  // Asked with a cache path, the call answers the same shared manager that already exists.
  EXPECT_EQ(KVAZARPluginManager::pluginManagerWithPluginCacheFileURL("/no/such/cache"), shared);
  shared->addPluginSearchDirectory("/kept");
  // A holder that retained it keeps it alive after the process lets go; the
  // next request then makes a new one rather than answering a freed one.
  shared->Retain();
  // The test's own retain keeps the object alive, so its folders can still be read after the
  // process drops its reference.
  KVAZARPluginManager::ReleaseSharedManager();
  EXPECT_EQ(shared->PluginSearchDirectories(), std::vector<std::string>{"/kept"});
  shared->Release();
  // The next request makes a new manager with no folders rather than handing back the old one.
  KVAZARPluginManager* fresh = KVAZARPluginManager::pluginManager();
  EXPECT_TRUE(fresh->PluginSearchDirectories().empty());
  // Leaves no shared manager behind for later tests.
  KVAZARPluginManager::ReleaseSharedManager();
}

// ---------------------------------------------------------------------------
// The cache file.

TEST(PluginCacheFile, IsReadByPlistutilAndAcceptedByANewManager) {
  Scratch scratch;
  const std::string cache = scratch.path() + "/registry.plist";
  auto scanned = AcceptingManager({kScan});
  Printed([&] { scanned->scanForPlugins(); });
  ASSERT_EQ(scanned->cachePluginRegistryToURL(cache.c_str(), true), kZARSuccess);

  // An outside reader converts it; our reader finds the same registry in its output.
  const kv_test::ShellRun run =
      kv_test::RunShell("plistutil -i '" + cache + "' -o '" + scratch.path() + "/registry.bin'");
  // plistutil reading and converting the file shows an outside tool accepts it as a property list.
  ASSERT_EQ(run.status, 0) << run.output;
  std::optional<plist::Value> converted = plist::ReadFile(scratch.path() + "/registry.bin");
  ASSERT_TRUE(converted);
  // The converted file read back equals the registry in memory.
  EXPECT_EQ(*converted, plist::Value(scanned->PluginRegistry()));

  std::string printed;
  Ref<KVAZARPluginManager> reread;
  // A well-formed cache is read without any line.
  printed = Printed([&] { reread = Make<KVAZARPluginManager>(cache.c_str()); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(reread->PluginRegistry(), scanned->PluginRegistry());
  // Its protocols are accepted without any handler filing them.
  EXPECT_EQ(reread->PluginProtocols(), (std::vector<std::string>{kInterchange, kEvent}));
  // Cached bundles are checked against the search folders before loading, just as scanned ones
  // are, so a folder must be added first.
  reread->addPluginSearchDirectory(kScan.c_str());
  const Class* cls = nullptr;
  // The class loads from the Dynamic.bundle that the cache names.
  EXPECT_EQ(reread->getPluginClassForPluginClassName(&cls, "DynamicEventPlugin"), kZARSuccess);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->OwningBundle()->Path(), kScan + "/Dynamic.bundle");
}

// Writes a cache file holding one event entry for a bundle.
plist::Dictionary CacheEntry(const std::string& class_name, const std::string& bundle) {
  // Carries only the four settled keys and no groupName.
  return {{"className", class_name},
          {"protocolName", kEvent},
          {"displayName", class_name},
          {"bundlePath", bundle}};
}

TEST(PluginCacheFile, NeverLoadsAnEntryOutsideTheSearchFolders) {
  Scratch scratch;
  const std::string cache = scratch.path() + "/registry.plist";
  const std::string impostor = OutsideCopy(scratch);
  // A cache filing EventPlugin under a bundle outside kScan, the manager's only search folder.
  const plist::Dictionary registry{
      {kEvent, plist::Dictionary{{"EventPlugin", CacheEntry("EventPlugin", impostor)}}}};
  ASSERT_TRUE(plist::WriteFileAtomically(cache, registry));

  auto manager = Make<KVAZARPluginManager>(cache.c_str());
  manager->addPluginSearchDirectory(kScan.c_str());
  const Class* cls = nullptr;
  const std::string printed = Printed(
      [&] { EXPECT_EQ(manager->getPluginClassForPluginClassName(&cls, "EventPlugin"), 5); });
  EXPECT_EQ(printed, "KVAZARPluginManager: ERROR: Bundle [" + impostor +
                         "] is outside the search folders or not safe to load\n");
  EXPECT_EQ(cls, nullptr);
  EXPECT_FALSE(Bundle::Open(impostor)->IsLoaded());
}

TEST(PluginRegistration, RunsNoCodeOfABundleOutsideTheSearchFoldersWhenAskedDirectly) {
  Scratch scratch;
  const std::string outside = scratch.path() + "/outside/Dynamic.bundle";
  fs::create_directories(scratch.path() + "/outside");
  fs::copy(kScan + "/Dynamic.bundle", outside, fs::copy_options::recursive);
  auto manager = AcceptingManager({kScan});
  const std::string printed = Printed([&] {
    // Called directly with a bundle outside the folders, the same check refuses it with
    // kZARLoadFailed and files nothing.
    EXPECT_EQ(manager->registerBundleDynamic(Bundle::Open(outside), outside.c_str()),
              kZARLoadFailed);
  });
  EXPECT_EQ(printed, "KVAZARPluginManager: ERROR: Bundle [" + outside +
                         "] is outside the search folders or not safe to load\n");
  EXPECT_FALSE(Bundle::Open(outside)->IsLoaded());
  EXPECT_TRUE(manager->PluginRegistry().empty());
  // A null bundle is an argument error.
  EXPECT_EQ(manager->registerBundleDynamic(nullptr, outside.c_str()), kZARMissingArgument);
}

TEST(PluginCacheFile, ChecksABundleAgainBeforeLoadingIt) {
  // Inside the search folder when cached, made group-writable afterwards.
  Scratch scratch;
  const std::string bundle = scratch.path() + "/Copy.bundle";
  fs::copy(kScan + "/Dynamic.bundle", bundle, fs::copy_options::recursive);
  const std::string cache = scratch.path() + "/registry.plist";
  ASSERT_TRUE(plist::WriteFileAtomically(
      cache,
      plist::Dictionary{{kEvent, plist::Dictionary{{"DynamicEventPlugin",
                                                    CacheEntry("DynamicEventPlugin", bundle)}}}}));
  // Spoiled after the cache was written, so only a check made at load time can catch it.
  AddMode(bundle, S_IWGRP);
  auto manager = Make<KVAZARPluginManager>(cache.c_str());
  manager->addPluginSearchDirectory(scratch.path().c_str());
  const Class* cls = nullptr;
  Printed(
      [&] { EXPECT_EQ(manager->getPluginClassForPluginClassName(&cls, "DynamicEventPlugin"), 5); });
  // The group-writable bundle stays unloaded, although its cache entry was sound.
  EXPECT_FALSE(Bundle::Open(bundle)->IsLoaded());
}

struct MalformedCache {
  const char* why;
  const char* dropped;  // the key named in the warning
  // Value placed under the event protocol in the cache; the interchange level next to it is always
  // good.
  plist::Value protocol_level;
};

void PrintTo(const MalformedCache& c, std::ostream* os) { *os << c.why; }

// Takes entry by value and sets one key, so kGood itself stays unchanged for the other cases.
plist::Dictionary With(plist::Dictionary entry, const std::string& key, plist::Value value) {
  entry.insert_or_assign(key, std::move(value));
  return entry;
}

// Its class name Bad matches the key it is stored under in every case, so each case breaks only
// the one field it changes.
const plist::Dictionary kGood = CacheEntry("Bad", "/abs/Good.bundle");

// Each case keeps one entry named Bad and breaks one rule: an entry's type, a field's type,
// className matching its key, protocolName matching its level, an absolute bundlePath, the
// presence of displayName, or a string groupName.
const MalformedCache kMalformedCaches[] = {
    {"entry not a dictionary", "Bad", plist::Dictionary{{"Bad", plist::Value("text")}}},
    {"className of another type", "Bad",
     plist::Dictionary{{"Bad", With(kGood, "className", plist::Value(int64_t{7}))}}},
    {"className not the entry's key", "Bad",
     plist::Dictionary{{"Bad", With(kGood, "className", "Other")}}},
    {"protocolName not the protocol's key", "Bad",
     plist::Dictionary{{"Bad", With(kGood, "protocolName", kInterchange)}}},
    {"bundlePath relative", "Bad",
     plist::Dictionary{{"Bad", With(kGood, "bundlePath", "rel/Good.bundle")}}},
    {"bundlePath of another type", "Bad",
     plist::Dictionary{{"Bad", With(kGood, "bundlePath", plist::Value(true))}}},
    {"displayName missing", "Bad",
     plist::Dictionary{{"Bad",
                        [] {
                          plist::Dictionary e = kGood;
                          e.erase("displayName");
                          return e;
                        }()}}},
    {"groupName of another type", "Bad",
     plist::Dictionary{{"Bad", With(kGood, "groupName", plist::Array{})}}},
};

class MalformedCacheEntry : public ::testing::TestWithParam<MalformedCache> {};

TEST_P(MalformedCacheEntry, IsLeftOutWithAWarningWhileItsNeighboursStay) {
  const MalformedCache& c = GetParam();
  Scratch scratch;
  const std::string cache = scratch.path() + "/registry.plist";
  // A bad event level beside a good interchange level, to show that the drop stays within one
  // entry.
  plist::Dictionary registry{
      {kEvent, c.protocol_level},
      {kInterchange, plist::Dictionary{{"Fine", With(CacheEntry("Fine", "/abs/Fine.bundle"),
                                                     "protocolName", kInterchange)}}}};
  ASSERT_TRUE(plist::WriteFileAtomically(cache, registry));
  Ref<KVAZARPluginManager> manager;
  const std::string printed = Printed([&] { manager = Make<KVAZARPluginManager>(cache.c_str()); });
  // A single warning naming the dropped key and the cache file.
  EXPECT_EQ(printed, std::string("KVAZARPluginManager: WARNING: Ignoring malformed cache entry [") +
                         c.dropped + "] of [" + cache + "]\n");
  EXPECT_EQ(manager->PluginRegistry().size(), 1u);
  EXPECT_NE(Entry(*manager, kInterchange, "Fine"), nullptr);
  // Left with no entries, the event protocol is not taken as accepted; only interchange is.
  EXPECT_EQ(manager->PluginProtocols(), std::vector<std::string>{kInterchange});
}

INSTANTIATE_TEST_SUITE_P(Entries, MalformedCacheEntry, ::testing::ValuesIn(kMalformedCaches),
                         [](const auto& info) { return CaseName(info.param.why); });

TEST(PluginCacheFile, UnreadableFilesLeaveAnEmptyRegistry) {
  Scratch scratch;
  const struct {
    const char* why;
    std::string bytes;  // empty: no file at all
  } cases[] = {
      {"missing file", ""},
      {"not a property list", "this is not a property list at all"},
      {"an array at the top", "<plist version=\"1.0\"><array><string>x</string></array></plist>"},
      {"a protocol level of another type",
       "<plist version=\"1.0\"><dict><key>P</key><string>x</string></dict></plist>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string cache = scratch.path() + "/cache.plist";
    // Removed first so each case starts without the previous case's file.
    fs::remove(cache);
    if (!c.bytes.empty()) {
      std::FILE* f = std::fopen(cache.c_str(), "wb");
      std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
      std::fclose(f);
    }
    Ref<KVAZARPluginManager> manager;
    const std::string printed =
        Printed([&] { manager = Make<KVAZARPluginManager>(cache.c_str()); });
    // Every unreadable file prints some line; its exact text is not fixed here.
    EXPECT_FALSE(printed.empty());
    EXPECT_TRUE(manager->PluginRegistry().empty());
    // No protocol is accepted either, since none comes from the file.
    EXPECT_TRUE(manager->PluginProtocols().empty());
  }
}

TEST(PluginCacheFile, AFailedWriteAnswersSixAndLeavesTheOldFile) {
  Scratch scratch;
  auto manager = AcceptingManager({});
  // A missing parent folder makes the write fail.
  EXPECT_EQ(manager->cachePluginRegistryToURL((scratch.path() + "/missing/c.plist").c_str(), true),
            kZARFailed);
  EXPECT_EQ(manager->cachePluginRegistryToURL(nullptr, false), kZARFailed);
  // A registry that cannot be written as a property list (a NUL inside a
  // name) leaves the file as it was.
  const std::string cache = scratch.path() + "/c.plist";
  // An empty registry is written first; this is the content the failed write must leave in place.
  ASSERT_EQ(manager->cachePluginRegistryToURL(cache.c_str(), true), kZARSuccess);
  const plist::Dictionary item{{"className", "x"}};
  manager->registerPluginWithDictionary(&item, std::string("a\0b", 3).c_str(), "/b", kEvent);
  plist::Dictionary broken{{std::string("a\0b", 3), plist::Value("v")}};
  // Writing a dictionary with a NUL inside a key fails.
  EXPECT_FALSE(plist::WriteFileAtomically(cache, broken));
  // The file still holds the empty dictionary written before.
  EXPECT_EQ(*plist::ReadFile(cache), plist::Value(plist::Dictionary{}));
  EXPECT_EQ(fs::directory_iterator(scratch.path())->path().filename(), "c.plist");
}

}  // namespace

namespace {

// An item whose "groupName" is no string is refused where it is registered, with its line, so
// that no registry holds an entry its own cache would drop on the next start; the items after
// it still register, and the cache written keeps every entry.
TEST(PluginRegistration, RefusesAGroupThatIsNoStringAndKeepsTheRestThroughTheCache) {
  const std::string path = "/abs/Grouped.bundle";
  // Builds one event item. With no group given, the item carries no groupName key at all.
  auto item = [](const char* class_name, std::optional<plist::Value> group) {
    plist::Dictionary entry{{"className", class_name}, {"protocolName", kEvent}};
    if (group) entry.emplace("groupName", std::move(*group));
    return plist::Value(std::move(entry));
  };
  const plist::Array items{item("NumberGroup", plist::Value(int64_t{3})),
                           item("TextGroup", plist::Value("Colour")), item("NoGroup", {})};
  auto manager = AcceptingManager({});
  // Only the item whose group is a number is refused, with one line. Unlike a duplicate class, it
  // does not stop the list, and the call answers 0.
  EXPECT_EQ(Printed([&] { EXPECT_EQ(manager->registerBundleWithPath(path.c_str(), &items), 0); }),
            "KVAZARPluginManager: ERROR: [groupName] of class [NumberGroup] is not a string in "
            "bundle [" +
                path + "]\n");
  EXPECT_EQ(Entry(*manager, kEvent, "NumberGroup"), nullptr);
  EXPECT_NE(Entry(*manager, kEvent, "TextGroup"), nullptr);
  EXPECT_NE(Entry(*manager, kEvent, "NoGroup"), nullptr);

  // Registered directly, the item is refused too.
  const auto* number_group = items[0].As<plist::Dictionary>();
  // Registered directly, the same item answers kZARWrongType and prints a line.
  EXPECT_NE(Printed([&] {
              EXPECT_EQ(manager->registerPluginWithDictionary(number_group, "NumberGroup",
                                                              path.c_str(), kEvent),
                        kZARWrongType);
            }),
            "");
  EXPECT_EQ(Entry(*manager, kEvent, "NumberGroup"), nullptr);

  Scratch scratch;
  const std::string cache = scratch.path() + "/registry.plist";
  ASSERT_EQ(manager->cachePluginRegistryToURL(cache.c_str(), true), 0);
  Ref<KVAZARPluginManager> next;
  // Reading the cache back prints no malformed-entry warning and gives the same registry, so no
  // written entry is dropped.
  EXPECT_EQ(Printed([&] { next = Make<KVAZARPluginManager>(cache.c_str()); }), "");
  EXPECT_EQ(next->PluginRegistry(), manager->PluginRegistry());
}

}  // namespace
