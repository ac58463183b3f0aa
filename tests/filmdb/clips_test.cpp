// The clip commands: media files opened and reverse-telecined in Telvira,
// Telvira's answers to the reverse telecine, and its reconnects of the host's
// clips, a batch at a time.
#include <filesystem>
#include <string>
#include <vector>

#include "host/QVCore.h"
#include "platform/bundles/kvbundle.h"
#include "tests/filmdb/telvira_host.h"

namespace {

using namespace telvira_test;

class ClipCommands : public TelviraHost {
 protected:
  // Both commands are called through their mangled entry names with the address of the URL array.
  int32_t Open(const CorvanArray& urls) {
    return Export<int32_t (*)(const CorvanArray*)>("_Z18OpenClipsInTelviraPK11CorvanArray")(&urls);
  }
  int32_t Reverse(const CorvanArray& urls) {
    return Export<int32_t (*)(const CorvanArray*)>("_Z16ReverseInTelviraPK11CorvanArray")(&urls);
  }
  // Reads the "----" list parameter, turning each item's bytes into one string. The result of Get
  // is dereferenced unchecked, so this is only used on events that carry that list.
  static std::vector<std::string> ListTexts(const ev::Event& e) {
    std::vector<std::string> out;
    for (const ev::Descriptor& d : e.Get(FourCC("----"))->items) {
      out.emplace_back(d.data.begin(), d.data.end());
    }
    return out;
  }
};

// The first URL contains a space and the middle one is empty. 469 shows the space sent as %20 and
// the empty URL left out.
const CorvanArray kTwoFiles{
    {CorvanURL{"file:///media/A 1.mov"}, CorvanURL{""}, CorvanURL{"file:///media/B2.mov"}}};

TEST_F(ClipCommands, OpeningSendsTheFilesInOrderAndAnExistingRecentDatabase) {
  // The recent database exists on disk, so it is sent under dbNa as a file URL.
  kv::testing::WriteFile(output + "/Films.tvdb", "db");
  kv::bundles::defaults::WriteString(kPrefsDomain, "MRUDatabase", output + "/Films.tvdb");
  Script(R"({"peers": {"Telvira": {"running": true}}})");
  EXPECT_EQ(Open(kTwoFiles), 0);
  const std::vector<ev::Event> sent = Got("odoc");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event_class, FourCC("tevt"));
  EXPECT_EQ(Keywords(sent[0]), (std::vector<std::string>{"----", "dbNa"}));
  // The URL that cannot be encoded is left out.
  EXPECT_EQ(ListTexts(sent[0]),
            (std::vector<std::string>{"file:///media/A%201.mov", "file:///media/B2.mov"}));
  EXPECT_EQ(Text(sent[0], "dbNa"), "file://" + output + "/Films.tvdb");
  // The open command is sent with mode 0x21.
  EXPECT_EQ(ev::SentEvents().back().mode, 0x21);
}

TEST_F(ClipCommands, AnEmptyArraySendsAnEmptyListAndAGoneDatabaseIsNotSent) {
  // MRUDatabase names a file that does not exist, so no dbNa keyword is sent.
  kv::bundles::defaults::WriteString(kPrefsDomain, "MRUDatabase", output + "/Gone.tvdb");
  Script(R"({"peers": {"Telvira": {"running": true}}})");
  EXPECT_EQ(Reverse(CorvanArray{}), 0);
  const std::vector<ev::Event> sent = Got("RevS");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Keywords(sent[0]), (std::vector<std::string>{"rtnA", "----"}));
  EXPECT_TRUE(ListTexts(sent[0]).empty());
  // The reverse command is sent with mode 0x23 and a 300-tick timeout, unlike the open command.
  EXPECT_EQ(ev::SentEvents().back().mode, 0x23);
  EXPECT_EQ(ev::SentEvents().back().timeout, 300);
}

struct ReverseCase {
  const char* name;
  const char* answer;  // the "reverseAnswer" of the script
  int32_t result;
  const char* alert;  // "" none
};

class ReverseAnswers : public ClipCommands, public ::testing::WithParamInterface<ReverseCase> {};

TEST_P(ReverseAnswers, ReachTheResultAndTheAlert) {
  const ReverseCase& c = GetParam();
  // For "Done", this builds {"peers": {"Telvira": {"running": true, "reverseAnswer": {"revR":
  // 0}}}}.
  Script(std::string(R"({"peers": {"Telvira": {"running": true, "reverseAnswer": )") + c.answer +
         "}}}");
  EXPECT_EQ(Reverse(kTwoFiles), c.result);
  // An empty alert string means the case expects no alert at all.
  if (*c.alert == '\0') {
    EXPECT_TRUE(AlertTexts().empty());
  } else {
    EXPECT_EQ(AlertTexts(), std::vector<std::string>{c.alert});
    EXPECT_EQ(kv::host::Alerts()[0].title, "Telvira Reverse Telecine");
    // Nothing was reverse-telecined: the alert tells of a failure.
    EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
  }
}

// A revR of -1008 or 1 still answers 0 but raises an alert. Only a late or missing reply answers
// -1712.
INSTANTIATE_TEST_SUITE_P(
    Telvira, ReverseAnswers,
    ::testing::Values(
        ReverseCase{"Done", R"({"revR": 0})", 0, ""},
        ReverseCase{"Busy", R"({"revR": -1008})", 0,
                    "The Telvira application is busy and cannot process the command at this time."},
        ReverseCase{"Failed", R"({"revR": 1})", 0, "Telvira could not process the command."},
        // The reply comes after the 300-tick wait: the clock runs out first.
        ReverseCase{"TimedOut", R"({"replyAfter": 400})", -1712,
                    "The Telvira application is not responding."},
        ReverseCase{"NeverAnswered", R"({"neverReply": true})", -1712,
                    "The Telvira application is not responding."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Reconnects.

class Reconnects : public ClipCommands {
 protected:
  // Copies the media and project into the scratch folder, with -rt copies of A001 and B002 as
  // relink targets, then opens the project. TearDown releases the project before the base
  // teardown.
  void SetUp() override {
    ClipCommands::SetUp();
    namespace fs = std::filesystem;
    project = dir.path() + "/project";
    fs::create_directories(project);
    fs::copy(KV_TEST_DATA "/kavanta/media", project + "/media", fs::copy_options::recursive);
    fs::copy(KV_TEST_DATA "/kavanta/itemtree.kvproj", project + "/tree.kvproj");
    fs::copy(project + "/media/A001.mov", project + "/media/A001-rt.mov");
    fs::copy(project + "/media/B002.mov", project + "/media/B002-rt.mov");
    ASSERT_EQ(kv::host::OpenProject(project + "/tree.kvproj", &opened), 0);
  }
  void TearDown() override {
    QVMemoryPtrRelease(opened);
    ClipCommands::TearDown();
  }
  std::string project;
  QVDictInt* opened = nullptr;
};

TEST_F(Reconnects, ABatchRelinksEachFileAndBringsTheHostForwardOnceAtTheLast) {
  // Two scripted reconnects arrive from Telvira, and only the second is marked last.
  Script(R"({"peers": {"Telvira": {"running": true, "reconnects": [
    {"orgF": ")" +
         project + R"(/media/A001.mov", "newT": ")" + project +
         R"(/media/A001-rt.mov", "logS": "reverse telecine"},
    {"orgF": ")" +
         project + R"(/media/B002.mov", "newT": ")" + project +
         R"(/media/B002-rt.mov", "last": true}]}}})");
  kv::host::ClearHostFunctionCalls();
  EXPECT_EQ(Reverse(kTwoFiles), 0);
  EXPECT_TRUE(kv::host::HostFunctionCalls().empty()) << "the reconnects wait for the event loop";
  // Marks the log length, so only the steps taken by the event loop are compared.
  const std::size_t from = ev::Log().size();
  // The loop handles two events. The activation is logged once, between the two dispatches, which
  // ties it to the reconnect marked last.
  EXPECT_EQ(ev::RunEventLoop(), 2u);
  std::vector<std::string> steps(ev::Log().begin() + static_cast<std::ptrdiff_t>(from),
                                 ev::Log().end());
  EXPECT_EQ(steps, (std::vector<std::string>{"dispatch Tvlk/RecF -> 0", "activate 0.2 -> 0",
                                             "dispatch Tvlk/RecF -> 0"}));
  ASSERT_EQ(kv::host::HostFunctionCalls().size(), 2u);
  // Only the first reconnect carries logS, and its text reaches the host quoted.
  EXPECT_NE(kv::host::HostFunctionCalls()[0].find("\"reverse telecine\""), std::string::npos);
  ASSERT_EQ(kv::host::SaveProject(opened, project + "/saved.kvproj"), 0);
  const std::string saved = kv::testing::ReadFile(project + "/saved.kvproj");
  EXPECT_NE(saved.find("A001-rt.mov"), std::string::npos);
  EXPECT_NE(saved.find("B002-rt.mov"), std::string::npos);
  EXPECT_EQ(saved.find("media/A001.mov"), std::string::npos);
}

struct RefusedUrl {
  const char* name;
  const char* url;
};

class ReconnectRefusal : public ClipCommands, public ::testing::WithParamInterface<RefusedUrl> {};

// Only an absolute file URL names a file of this machine that the host may
// relink its clips to; any other text another process sends is refused.
TEST_P(ReconnectRefusal, OfTheOriginalOrTheNewFile) {
  // A valid absolute file URL, used for whichever slot is not under test.
  const std::string good = "file://" + output + "/a.mov";
  // Each bad URL is tried once as the original and once as the new file, with the valid URL in the
  // other slot. The log line then names the slot that failed.
  for (const bool original : {true, false}) {
    ev::Event e = FromTelvira("RecF");
    e.Put(FourCC("orgF"), Bytes("furl", original ? GetParam().url : good));
    e.Put(FourCC("newT"), Bytes("furl", original ? good : GetParam().url));
    kv::host::ClearHostFunctionCalls();
    kv::core::ClearDebugLog();
    EXPECT_EQ(ev::DispatchToHost(e, nullptr), -1);
    EXPECT_TRUE(kv::host::HostFunctionCalls().empty());
    EXPECT_TRUE(Has(kv::core::DebugLog(),
                    original ? "E Failed to find original file." : "E Failed to find new file."));
  }
}

// Six refused forms: another scheme, a relative or host-named file URL, a bare path, a broken
// escape and empty text.
INSTANTIATE_TEST_SUITE_P(Urls, ReconnectRefusal,
                         ::testing::Values(RefusedUrl{"OtherScheme", "http://example.com/a.mov"},
                                           RefusedUrl{"RelativeFile", "file:a.mov"},
                                           RefusedUrl{"HostRelative", "file://server/a.mov"},
                                           RefusedUrl{"PlainPath", "/media/a.mov"},
                                           RefusedUrl{"BrokenEscape", "file:///media/a%zz.mov"},
                                           RefusedUrl{"Empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
