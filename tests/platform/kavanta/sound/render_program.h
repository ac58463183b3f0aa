// The renders of a sequence's sound through the kavanta program, as the tests of what a render
// reads of its media run them: a project of the sequence "Mix" (one track, one output "A1")
// whose one item plays a media file beside it, opened and saved, then "Export Audio Groups..."
// (Fennix, an output's file at 16 bits) or "Export OMF Audio..." (Druvan) run on what was saved,
// and what sox reads of the files.
#ifndef KAVANTA_TESTS_PLATFORM_KAVANTA_SOUND_RENDER_PROGRAM_H
#define KAVANTA_TESTS_PLATFORM_KAVANTA_SOUND_RENDER_PROGRAM_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/platform/kavanta/sound/tone_mix_project.h"
#include "tests/support/program_scratch.h"
#include "tests/support/shell_output.h"

namespace kvtest {

// What sox reads of a file: its samples as 16-bit values of the first channel.
inline std::vector<int16_t> SoxSamples(const std::string& path) {
  const std::string raw = path + ".raw";
  EXPECT_EQ(
      kv_test::RunShell("sox '" + path + "' -t raw -e signed -b 16 -c 1 -L '" + raw + "'").status,
      0);
  const std::string bytes = ReadFile(raw);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  return samples;
}

class RenderProgramTest : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    for (const char* bundle : {"Fennix", "Druvan"}) {
      CopyBundleAndProject(std::string(KV_BUNDLE_DIR) + "/" + bundle + ".bundle");
    }
    std::filesystem::create_directories(scratch_ + "/project");
  }

  // Writes the project of the item (ToneItem's keys and more) on a sequence of the frames given,
  // opens it and saves it.
  void SaveProject(const nlohmann::json& item, double frames = 90) {
    const std::string written = scratch_ + "/project/written.kvproj";
    nlohmann::json project = ToneMixProject(nlohmann::json::array({item}));
    project["project"]["dict"]["children"]["list"][0]["dict"]["duration"] = Typed(4, frames);
    WriteFile(written, project.dump());
    saved_ = scratch_ + "/project/saved.kvproj";
    const kv_test::Outcome o =
        kv_test::RunProgram(Common() + "--project '" + written + "' --save '" + saved_ + "'");
    ASSERT_EQ(o.status, 0) << o.output;
  }

  // The arguments that run the command on the saved project, the user answering as the script
  // says.
  std::string Args(const std::string& command, const nlohmann::json& script) {
    WriteFile(scratch_ + "/user.json", script.dump());
    return Common() + "--project '" + saved_ + "' --select Mix --command '" + command +
           "' --script '" + scratch_ + "/user.json' --no-save";
  }
  kv_test::Outcome Run(const std::string& command, const nlohmann::json& script) {
    return kv_test::RunProgram(Args(command, script));
  }

  // Fennix's render of the output "A1" at 48 kHz and 16 bits, to root/output/Mix_A1.aif.
  static nlohmann::json GroupsScript() {
    return {{"files",
             nlohmann::json::array(
                 {{{"path", "Mix.aif"}, {"controls", {{"Rate", 3}, {"Size", 1}, {"Mode", 1}}}}})}};
  }
  kv_test::Outcome RenderGroups() { return Run("Export Audio Groups...", GroupsScript()); }

  // Druvan's export with its default options, to root/output/Mix.omf.
  kv_test::Outcome ExportOmf() {
    return Run("Export OMF Audio...",
               {{"dialogs", {{"8020", nlohmann::json::array({{{"press", "okButton"}}})}}},
                {"files", nlohmann::json::array({"Mix.omf"})}});
  }

  std::string Common() const {
    return "--bundles '" + scratch_ + "/bundles' --root '" + scratch_ + "/root' --fixed-time 0 ";
  }

  std::string saved_;
};

}  // namespace kvtest

#endif  // KAVANTA_TESTS_PLATFORM_KAVANTA_SOUND_RENDER_PROGRAM_H
