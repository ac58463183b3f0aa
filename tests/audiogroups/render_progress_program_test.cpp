// Fennix's progress window on a terminal, through the kavanta program: it counts the half
// seconds of the whole run, and the frames the host draws while the render runs (at most ten a
// second) show it moving on. A minute of a tone renders long enough for the host to draw more
// than the frame it opens with.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/platform/kavanta/sound/render_program.h"

namespace {

using kvtest::Dict;
using kvtest::Typed;

constexpr double kFrames = 1800;  // a minute at 30 fps
constexpr int32_t kChunks = 120;  // its half seconds

class FennixRenderProgress : public kvtest::RenderProgramTest {};

TEST_F(FennixRenderProgress, AdvancesOnATerminalWithTheRender) {
  ASSERT_EQ(kv_test::RunShell("sox -n -r 48000 -b 16 -c 1 '" + scratch_ +
                              "/project/tone.wav' synth 60 sine 997 vol 0.5")
                .status,
            0);
  SaveProject(
      kvtest::ToneItem(0, kFrames, 0, kFrames,
                       {{"duration", Typed(4, kFrames)},
                        {"file", Typed(12, {{"path", "tone.wav"},
                                            {"props", Dict({{"framebase", Typed(1, 30)},
                                                            {"ntscrate", Typed(5, false)},
                                                            {"duration", Typed(4, kFrames)}})}})}}),
      kFrames);
  const kv_test::Outcome o =
      kv_test::RunProgramOnTerminal(Args("Export Audio Groups...", GroupsScript()), 100);
  ASSERT_EQ(o.status, 0) << o.output;
  ASSERT_NE(o.output.find("command 9057: done\r\n"), std::string::npos) << o.output;
  // Every frame of the render's window: "value/total [bar]".
  const std::regex frame("Mix_A1\\.aif (\\d+)/(\\d+) \\[");
  std::vector<int32_t> values;
  for (auto it = std::sregex_iterator(o.output.begin(), o.output.end(), frame);
       it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(std::stoi((*it)[2]), kChunks) << (*it)[0];
    values.push_back(std::stoi((*it)[1]));
  }
  ASSERT_GE(values.size(), 2u) << o.output;
  for (std::size_t k = 1; k < values.size(); ++k) {
    EXPECT_GT(values[k], values[k - 1]) << "frame " << k;
  }
  EXPECT_LE(values.back(), kChunks);
}

}  // namespace
