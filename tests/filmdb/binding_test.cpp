// The Telvira bundle as the host loads it in-process: PluginStart, PluginInit
// binding the host's functions and installing the event handlers, and the
// handlers' answers through the event manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>

#include "host/QVCore.h"
#include "platform/core/kvcore.h"
#include "platform/events/kvevents.h"
#include "platform/kavanta/kvhost.h"
#include "platform/panels/corvan.h"
#include "platform/panels/kvpanels.h"
#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/case_names.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace ev = kv::events;
using ev::FourCC;

// The identifier the loaded bundle must report; BundleExport, UnregisterBundle and the UI log
// lines all find the bundle under this same string.
constexpr const char* kTelviraID = "com.tamrik.Kavanta.Telvira";

// Each test starts its own host and loads the bundle itself. TearDown quits a host that is still
// running and clears the debug log, so the next test's log holds only its own lines.
class TelviraBinding : public ::testing::Test {
 protected:
  // The root sits in this test's scratch folder, and the fixed time keeps the host clock the same
  // in every run. An empty host image is the default host; a test can pass another image, such as
  // KV_ONLY_SYNCH_HOST, to change what the host exports.
  void StartHost(const std::string& host_image = "") {
    kv::host::Settings s;
    s.root = dir.path() + "/root";
    s.fixed_time = 1000.0;
    s.host_image = host_image;
    ASSERT_EQ(kv::host::Start(s), 0);
  }
  // KV_BUNDLE_DIR is joined to the bundle name by literal concatenation, so it must expand to a
  // string literal. A non-empty failed_stage means loading stopped, and the report's code is
  // printed with the failure.
  void LoadTelvira() {
    const kv::host::BundleReport r = kv::host::LoadBundle(KV_BUNDLE_DIR "/Telvira.bundle");
    ASSERT_EQ(r.failed_stage, "") << r.code;
    ASSERT_EQ(r.identifier, kTelviraID);
  }
  void TearDown() override {
    if (kv::host::Running()) kv::host::Quit();
    kv::core::ClearDebugLog();
  }

  // The bundle's stored host-function pointer of that name.
  void* StoredPointer(const char* name) {
    // BundleExport answers the address of the exported variable, not its value, so one dereference
    // reads the host-function pointer the bundle stored. This answers null both when the export is
    // absent and when the bundle stored nothing in it.
    void* variable = kv::host::BundleExport(kTelviraID, name);
    return variable != nullptr ? *static_cast<void**>(variable) : nullptr;
  }

  // Sends the event to whatever handler is installed for its class and id, with no reply event.
  // When no handler is installed, this answers kErrAEEventNotHandled (see 194).
  static int32_t Dispatch(const ev::Event& e) { return ev::DispatchToHost(e, nullptr); }

  // Scratch folder holding the host root and, in the relink test, a copy of a project with its
  // media.
  kv_test::ScratchFolder dir;
};

// The char (&)[5] parameter accepts only a four-character literal plus its terminator. The event
// is addressed to this process, so dispatch reaches the handlers the bundle installed here.
ev::Event TelviraEvent(const char (&id)[5]) {
  return ev::MakeEvent(FourCC("Tvlk"), FourCC(id), ev::ProcessDescriptor(ev::CurrentProcess()));
}

// Copies the text's bytes without a terminator. For example, "<kvaml/>" becomes 8 bytes, which is
// why 390 expects "SynchFromTL 8 bytes".
ev::Descriptor Bytes(const char (&type)[5], const std::string& text) {
  ev::Descriptor d;
  d.type = FourCC(type);
  d.data.assign(text.begin(), text.end());
  return d;
}

// Matches a whole UI log line exactly, not a substring.
bool UiLogHas(const std::string& line) {
  const auto& log = kv::host::UiLog();
  return std::find(log.begin(), log.end(), line) != log.end();
}

// The default host exports all three functions, so PluginInit answers 0, each of ImTl, RecF and
// Sync gets a handler, and each stored pointer is set.
TEST_F(TelviraBinding, AHostExportingAllThreeGetsAllThreeHandlers) {
  StartHost();
  LoadTelvira();
  EXPECT_TRUE(UiLogHas("bundle com.tamrik.Kavanta.Telvira: PluginInit answered 0"));
  EXPECT_TRUE(ev::InstalledHandler(FourCC("Tvlk"), FourCC("ImTl")));
  EXPECT_TRUE(ev::InstalledHandler(FourCC("Tvlk"), FourCC("RecF")));
  EXPECT_TRUE(ev::InstalledHandler(FourCC("Tvlk"), FourCC("Sync")));
  EXPECT_NE(StoredPointer("ImportTelecineLogXML"), nullptr);
  EXPECT_NE(StoredPointer("ReconnectAFile"), nullptr);
  EXPECT_NE(StoredPointer("SynchFromTL"), nullptr);
  // Application handlers, not system-wide ones.
  const auto& log = ev::Log();
  // Checks the exact log line for the Sync install, including its result of 0.
  EXPECT_NE(std::find(log.begin(), log.end(), "install application handler Tvlk/Sync -> 0"),
            log.end());
}

TEST_F(TelviraBinding, AHostExportingOnlySynchFromTLGetsOnlyTheSyncHandler) {
  // This host exports only SynchFromTL, so only the Sync handler is installed. ImTl and RecF then
  // find no handler and come back as not handled, while Sync with XML still answers 0.
  StartHost(KV_ONLY_SYNCH_HOST);
  LoadTelvira();
  EXPECT_FALSE(ev::InstalledHandler(FourCC("Tvlk"), FourCC("ImTl")));
  EXPECT_FALSE(ev::InstalledHandler(FourCC("Tvlk"), FourCC("RecF")));
  EXPECT_TRUE(ev::InstalledHandler(FourCC("Tvlk"), FourCC("Sync")));
  EXPECT_EQ(Dispatch(TelviraEvent("ImTl")), ev::kErrAEEventNotHandled);
  EXPECT_EQ(Dispatch(TelviraEvent("RecF")), ev::kErrAEEventNotHandled);
  ev::Event sync = TelviraEvent("Sync");
  sync.Put(FourCC("xmlD"), Bytes("TEXT", "<kvaml/>"));
  EXPECT_EQ(Dispatch(sync), 0);
  EXPECT_EQ(StoredPointer("ImportTelecineLogXML"), nullptr);
  EXPECT_EQ(StoredPointer("ReconnectAFile"), nullptr);
  EXPECT_NE(StoredPointer("SynchFromTL"), nullptr);
}

TEST_F(TelviraBinding, AFailingFirstInstallStopsTheOthersButStoresEveryPointer) {
  StartHost();
  // Install number 1 is made to fail with -108. PluginInit still answers 0, and all three pointers
  // are stored, so the pointers are bound before any handler is installed. The first failure stops
  // the remaining installs.
  ev::FailInstallAt(1, -108);
  LoadTelvira();
  EXPECT_TRUE(UiLogHas("bundle com.tamrik.Kavanta.Telvira: PluginInit answered 0"));
  EXPECT_FALSE(ev::InstalledHandler(FourCC("Tvlk"), FourCC("ImTl")));
  EXPECT_FALSE(ev::InstalledHandler(FourCC("Tvlk"), FourCC("RecF")));
  EXPECT_FALSE(ev::InstalledHandler(FourCC("Tvlk"), FourCC("Sync")));
  EXPECT_NE(StoredPointer("ImportTelecineLogXML"), nullptr);
  EXPECT_NE(StoredPointer("ReconnectAFile"), nullptr);
  EXPECT_NE(StoredPointer("SynchFromTL"), nullptr);
}

TEST_F(TelviraBinding, AFailingSecondInstallStillLeavesTheFirstHandler) {
  StartHost();
  // Failing the second install leaves ImTl installed and neither of the others, which shows the
  // install order is ImTl, RecF, Sync.
  ev::FailInstallAt(2, -108);
  LoadTelvira();
  EXPECT_TRUE(ev::InstalledHandler(FourCC("Tvlk"), FourCC("ImTl")));
  EXPECT_FALSE(ev::InstalledHandler(FourCC("Tvlk"), FourCC("RecF")));
  EXPECT_FALSE(ev::InstalledHandler(FourCC("Tvlk"), FourCC("Sync")));
}

TEST_F(TelviraBinding, WithoutTheObjectFrameworkPluginInitAnswers5AndBindsNothing) {
  StartHost();
  // The object framework is marked unavailable before loading. PluginInit then answers 5, stores
  // no pointer and installs no handler.
  kv::panels::SetFrameworkAvailable(false);
  LoadTelvira();
  EXPECT_TRUE(UiLogHas("bundle com.tamrik.Kavanta.Telvira: PluginInit answered 5"));
  EXPECT_EQ(StoredPointer("SynchFromTL"), nullptr);
  EXPECT_FALSE(ev::InstalledHandler(FourCC("Tvlk"), FourCC("Sync")));
}

using StartArgs = std::tuple<int32_t, int32_t, bool>;
// The parameters are the version, the selector, and whether both pointer arguments are non-null.
class TelviraPluginStart : public TelviraBinding,
                           public ::testing::WithParamInterface<StartArgs> {};

TEST_P(TelviraPluginStart, AnswersZeroForAnyArguments) {
  StartHost();
  LoadTelvira();
  using Proc = int32_t (*)(int32_t, int32_t, void*, void*);
  // PluginStart is exported under its plain, unmangled name and is called directly here, after the
  // host has already run it during loading.
  auto start = reinterpret_cast<Proc>(kv::host::BundleExport(kTelviraID, "PluginStart"));
  ASSERT_NE(start, nullptr);
  const auto [version, selector, with_pointers] = GetParam();
  int dummy = 0;
  // With pointers, both pointer arguments point at the same local int; without, both are null.
  void* p = with_pointers ? &dummy : nullptr;
  EXPECT_EQ(start(version, selector, p, p), 0);
}

// Combine gives 4 × 7 × 2 = 56 cases, each named by FieldsName from its three fields.
INSTANTIATE_TEST_SUITE_P(Telvira, TelviraPluginStart,
                         ::testing::Combine(::testing::Values(6, 0, -1, 7),
                                            ::testing::Values(0, 1, 2, 3, 4, -5, 99),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return kv_test::FieldsName(std::get<0>(info.param),
                                                      std::get<1>(info.param),
                                                      std::get<2>(info.param));
                         });

TEST_F(TelviraBinding, TheColumnDragTypeIsExported) {
  StartHost();
  LoadTelvira();
  // privateDataType is a const char* variable, and BundleExport gives its address, hence the
  // pointer to pointer.
  auto* type =
      static_cast<const char* const*>(kv::host::BundleExport(kTelviraID, "privateDataType"));
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(*type, "ChooseColumnPrivateDataType");
}

// The linker names of the declarations the host calls the bundle by: the host finds each entry
// with dlsym under exactly this name, so a declaration moved into a namespace or given other
// argument types is an entry the host no longer finds.
constexpr const char* kEntryLinkerNames[] = {
    "PluginStart",  // the entry protocol every bundle shares
    "_Z10PluginInitP12CorvanBundle",
    "_Z17ImportTelecineLogv",
    "_Z23HandleImportTamrikEventPKN2kv6events5EventEPS1_l",
    "_Z16SynchWithTelviraPK10CorvanData",
    "_Z28HandleSynchronizeTamrikEventPKN2kv6events5EventEPS1_l",
    "_Z16ExportCutListXMLPK10CorvanData",
    "_Z19ExportChangeListXMLPK10CorvanData",
    "_Z19ExportXMLCutListXMLPK10CorvanData",
    "_Z17ExportAudioEDLXMLPK10CorvanData",
    "_Z18OpenClipsInTelviraPK11CorvanArray",
    "_Z16ReverseInTelviraPK11CorvanArray",
    "_Z26HandleReconnectTamrikEventPKN2kv6events5EventEPS1_l",
    "_Z16GetTelviraTargetv",
    "_Z19PreParseXMLSequencePK9CorvanURLPK10CorvanData",
    "_ZN11UFeetFrames16FromFilmStandardElRcS0_S0_S0_S0_S0_",
    "_ZN11UFeetFrames14ToFilmStandardEccccc",
    // The data the host reads by name.
    "privateDataType",
    "ImportTelecineLogXML",
    "ReconnectAFile",
    "SynchFromTL",
};

// Each name is checked on its own, and a failure prints the name that was not found.
TEST_F(TelviraBinding, EveryEntryIsFoundUnderTheLinkerNameOfItsDeclaration) {
  StartHost();
  LoadTelvira();
  for (const char* name : kEntryLinkerNames) {
    EXPECT_NE(kv::host::BundleExport(kTelviraID, name), nullptr) << name;
  }
}

// The film-standard conversions, found as the host finds them, convert as the bundle's own
// callers see them.
TEST_F(TelviraBinding, TheFilmStandardConversionsAreExported) {
  StartHost();
  LoadTelvira();
  using From = void (*)(long, char&, char&, char&, char&, char&, char&);
  using To = long (*)(char, char, char, char, char);
  // The function types mirror the mangled names: ElRcS0_… is a long followed by six char
  // references, and Eccccc is five chars returning long.
  auto from = reinterpret_cast<From>(
      kv::host::BundleExport(kTelviraID, "_ZN11UFeetFrames16FromFilmStandardElRcS0_S0_S0_S0_S0_"));
  auto to = reinterpret_cast<To>(
      kv::host::BundleExport(kTelviraID, "_ZN11UFeetFrames14ToFilmStandardEccccc"));
  ASSERT_NE(from, nullptr);
  ASSERT_NE(to, nullptr);
  char gauge = 0, perFrame = 0, keyInterval = 0, perFoot = 0, flagA = 0, flagB = 0;
  // Film standard 2 comes out as gauge 16, 1 per frame and 40 per foot. to() takes no per-foot
  // value, yet rebuilding from the other five fields still answers 2.
  from(2, gauge, perFrame, keyInterval, perFoot, flagA, flagB);
  EXPECT_EQ(gauge, 16);
  EXPECT_EQ(perFrame, 1);
  EXPECT_EQ(perFoot, 40);
  EXPECT_EQ(to(gauge, perFrame, keyInterval, flagA, flagB), 2);
}

TEST_F(TelviraBinding, AReconnectEventCallsTheHostWithBothFilesAndTheLog) {
  StartHost();
  LoadTelvira();
  // orgF and newT are typed furl and logS utf8; 369 shows a plain-text orgF being refused.
  ev::Event e = TelviraEvent("RecF");
  e.Put(FourCC("orgF"), Bytes("furl", "file:///media/a.mov"));
  e.Put(FourCC("newT"), Bytes("furl", "file:///media/b%201.mov"));
  e.Put(FourCC("logS"), Bytes("utf8", "relinked"));
  // Cleared so that only this dispatch's host calls are counted.
  kv::host::ClearHostFunctionCalls();
  EXPECT_EQ(Dispatch(e), 0);
  ASSERT_EQ(kv::host::HostFunctionCalls().size(), 1u);
  // The recorded call passes both URLs exactly as sent, with %20 kept, and the log text in quotes.
  EXPECT_EQ(kv::host::HostFunctionCalls()[0],
            "ReconnectAFile file:///media/a.mov file:///media/b%201.mov \"relinked\"");
}

TEST_F(TelviraBinding, AReconnectEventRelinksTheClipsOfTheFirstFileToTheSecond) {
  namespace fs = std::filesystem;
  const std::string project = dir.path() + "/project";
  fs::create_directories(project);
  fs::copy(KV_TEST_DATA "/kavanta/media", project + "/media", fs::copy_options::recursive);
  fs::copy(KV_TEST_DATA "/kavanta/itemtree.kvproj", project + "/tree.kvproj");
  // A copy of A001 becomes the new file, so the relink target exists on disk.
  fs::copy(project + "/media/A001.mov", project + "/media/A001-graded.mov");
  StartHost();
  LoadTelvira();
  QVDictInt* opened = nullptr;
  // The opened project comes back in opened, and the test releases it at 358 after saving.
  ASSERT_EQ(kv::host::OpenProject(project + "/tree.kvproj", &opened), 0);
  ev::Event e = TelviraEvent("RecF");
  e.Put(FourCC("orgF"), Bytes("furl", kv::panels::FileUrlFromPath(project + "/media/A001.mov")));
  e.Put(FourCC("newT"),
        Bytes("furl", kv::panels::FileUrlFromPath(project + "/media/A001-graded.mov")));
  EXPECT_EQ(Dispatch(e), 0);
  ASSERT_EQ(kv::host::SaveProject(opened, project + "/saved.kvproj"), 0);
  QVMemoryPtrRelease(opened);
  const std::string saved = kv::testing::ReadFile(project + "/saved.kvproj");
  // The saved project names the new file instead of A001, while B002's clips keep their file.
  EXPECT_NE(saved.find("A001-graded.mov"), std::string::npos);
  EXPECT_EQ(saved.find("media/A001.mov"), std::string::npos);
  EXPECT_NE(saved.find("media/B002.mov"), std::string::npos);
}

TEST_F(TelviraBinding, AReconnectEventWithAPlainTextFileIsRefused) {
  StartHost();
  LoadTelvira();
  ev::Event e = TelviraEvent("RecF");
  e.Put(FourCC("orgF"), Bytes("TEXT", "file:///media/a.mov"));
  e.Put(FourCC("newT"), Bytes("furl", "file:///media/b.mov"));
  kv::host::ClearHostFunctionCalls();
  // Cleared just before the dispatch, so the line found below comes from this refusal.
  kv::core::ClearDebugLog();
  // Because orgF is TEXT rather than furl, the handler answers -1 without calling the host.
  EXPECT_EQ(Dispatch(e), -1);
  EXPECT_TRUE(kv::host::HostFunctionCalls().empty());
  const auto& debug = kv::core::DebugLog();
  EXPECT_NE(std::find(debug.begin(), debug.end(), "E Failed to find original file."), debug.end());
}

TEST_F(TelviraBinding, ASyncEventWithoutOrWithEmptyXmlIsRefused) {
  StartHost();
  LoadTelvira();
  // With no xmlD, the answer is kErrAEDescNotFound. With an empty xmlD, it is kErrAECorruptData.
  // Only XML with bytes reaches the host.
  EXPECT_EQ(Dispatch(TelviraEvent("Sync")), ev::kErrAEDescNotFound);
  ev::Event empty = TelviraEvent("Sync");
  empty.Put(FourCC("xmlD"), Bytes("TEXT", ""));
  EXPECT_EQ(Dispatch(empty), ev::kErrAECorruptData);
  ev::Event full = TelviraEvent("Sync");
  full.Put(FourCC("xmlD"), Bytes("TEXT", "<kvaml/>"));
  kv::host::ClearHostFunctionCalls();
  EXPECT_EQ(Dispatch(full), 0);
  EXPECT_EQ(kv::host::HostFunctionCalls(), std::vector<std::string>{"SynchFromTL 8 bytes"});
}

TEST_F(TelviraBinding, AHandlerGivenAnotherEventAnswersNotHandled) {
  StartHost();
  LoadTelvira();
  using Handler = int32_t (*)(const ev::Event*, ev::Event*, intptr_t);
  const char* names[] = {"_Z23HandleImportTamrikEventPKN2kv6events5EventEPS1_l",
                         "_Z26HandleReconnectTamrikEventPKN2kv6events5EventEPS1_l",
                         "_Z28HandleSynchronizeTamrikEventPKN2kv6events5EventEPS1_l"};
  // Dadl is an id none of the three handlers serves. Each handler is called directly, bypassing
  // the event manager.
  const ev::Event other = TelviraEvent("Dadl");
  for (const char* name : names) {
    auto handler = reinterpret_cast<Handler>(kv::host::BundleExport(kTelviraID, name));
    ASSERT_NE(handler, nullptr) << name;
    ev::Event reply;
    EXPECT_EQ(handler(&other, &reply, 0), ev::kErrAEEventNotHandled) << name;
    // A handler that refuses an event adds nothing to the reply.
    EXPECT_TRUE(reply.params.empty());
  }
}

TEST_F(TelviraBinding, WithoutItsOwnBundleAHandlerFailsAndSaysSo) {
  StartHost();
  LoadTelvira();
  // The handler stays installed after its bundle is unregistered. At dispatch it cannot find its
  // bundle, answers -1 and logs that.
  kv::panels::UnregisterBundle(kTelviraID);
  kv::core::ClearDebugLog();
  ev::Event full = TelviraEvent("Sync");
  full.Put(FourCC("xmlD"), Bytes("TEXT", "<kvaml/>"));
  EXPECT_EQ(Dispatch(full), -1);
  const auto& debug = kv::core::DebugLog();
  EXPECT_NE(std::find(debug.begin(), debug.end(), "E Failed to find my bundle."), debug.end());
}

}  // namespace
