// The built kavanta program with the Wendle bundle, the example project and
// user script: command 9023 opens an editor, the typed script parses and
// builds its controls, the run command starts and stops the preview, a
// clip is dropped on the second well, command 614 stores the effect in an
// undo group, and an effect file and a text file are saved. Effect items of
// the project are opened with --open.
#include <gtest/gtest.h>

#include <string>

#include "platform/files/kvforks.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch_folder.h"

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

class WendleProgram : public ::testing::Test {
 protected:
  kv_test::Outcome Run(const std::string& args) {
    return kv_test::RunProgram("--root " + Quote(dir_ + "/root") + " --bundles " +
                               Quote(KV_BUNDLE_DIR) + " --project " +
                               Quote(std::string(KV_EXAMPLES_DIR) + "/effect-demo.kvproj") +
                               " --no-save --fixed-time 0 " + args);
  }
  // The line printed, then the position after it: lines must come in order.
  std::size_t After(const std::string& output, const std::string& line, std::size_t from) {
    const std::size_t at = output.find(line, from);
    EXPECT_NE(at, std::string::npos) << "missing after " << from << ": " << line << "\n" << output;
    return at == std::string::npos ? from : at + line.size();
  }
  kv_test::ScratchFolder folder_;
  const std::string dir_ = folder_.path();
};

TEST_F(WendleProgram, TheEditorRunsTheUserScriptAndSavesBothFiles) {
  const kv_test::Outcome o = Run("--verbose --command 9023 --script " +
                                 Quote(std::string(KV_EXAMPLES_DIR) + "/effect-demo-user.json"));
  ASSERT_EQ(o.status, 0) << o.output;
  std::size_t at = 0;
  for (const char* line : {
           "window document shown: Effect Script",
           "window document: type parsertext",
           "window document: drag \"Seabirds\" to src2 answered 0",
           "timer started",
           "window document: command 1503 answered 0",
           "window document: ticks 3",
           "timer stopped",
           "window document: command 1503 answered 0",
           // The parsed effect's parameter has its control.
           "window document: set value = 0.75",
           "effect \"Harbour Blend\" stored",
           "window document: command 614 answered 0",
           "window document: command 8003 answered 0",
           "window document: command 8005 answered 0",
           "undo steps: 1",
       }) {
    at = After(o.output, line, at);
  }
  EXPECT_EQ(o.output.find("  E window"), std::string::npos) << o.output;

  const std::string output = dir_ + "/root/output/";
  kv::files::Forks forks;
  ASSERT_EQ(kv::files::ReadForks(output + "Harbour Blend.wndfx", &forks), 0);
  EXPECT_EQ(forks.data, std::string(1, '\0'));
  EXPECT_NE(forks.second.find("Harbour Blend"), std::string::npos);
  EXPECT_EQ(kvtest::ReadFile(output + "Harbour Blend.txt"),
            "effect \"Harbour Blend\"\nparam mix 0.5 0 1\n");
}

TEST_F(WendleProgram, OpeningAnEffectItemShowsItsScriptOrTheAlertWhenEncoded) {
  kv_test::Outcome o = Run("--open 'Soft Wipe'");
  ASSERT_EQ(o.status, 0) << o.output;
  std::size_t at = After(o.output, "open item \"Soft Wipe\": WendleUI", 0);
  at = After(o.output, "window document shown: Effect Script", at);
  After(o.output, "opened \"Soft Wipe\"", at);

  // Told why it cannot open and opened nothing: the run fails, and nothing says "opened".
  o = Run("--open 'Sealed Glow'");
  EXPECT_EQ(o.status, 1) << o.output;
  After(o.output, "\"Sealed Glow\" failed: Encoded effects cannot be opened for editing.", 0);
  EXPECT_EQ(o.output.find("window document shown"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("opened \"Sealed Glow\""), std::string::npos) << o.output;

  o = Run("--open Harbour");
  EXPECT_EQ(o.status, 1) << o.output;
  After(o.output, "open item \"Harbour\": no plug-in opens it", 0);
}

}  // namespace
