// The export's progress bar tells the truth: it counts three units per item
// collected, and it reaches that total, never going back, whether the list
// is written as it was built or cleaned into record order, with audio or
// without.
#include <optional>
#include <string>
#include <vector>

#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/progress_spy.h"

namespace {

using merrowby_test::Clip;
using merrowby_test::ExportTest;
using merrowby_test::json;
using merrowby_test::Media;
using merrowby_test::Track;

const Media kTape{"media/T001.mov", "T001", 1080000, 2};

// `cuts` cuts of one tape; with audio, each cut's sound on audio track 1 in
// sync with it.
json Cuts(int32_t cuts, bool audio) {
  std::vector<json> video;
  std::vector<json> sound;
  for (int32_t i = 0; i < cuts; ++i) {
    const double at = 4.0 * i;
    const double in = 10.0 * i;
    video.push_back(Clip("Cut " + std::to_string(i), at, at + 4, in, in + 4, kTape));
    if (audio) {
      sound.push_back(Clip("Cut " + std::to_string(i), at, at + 4, in, in + 4, kTape,
                           json{{"channelIndex", merrowby_test::I32(1)}}));
    }
  }
  merrowby_test::SequenceShape s;
  s.name = "Cuts";
  s.video = {Track(std::move(video))};
  if (audio) s.audio = {Track(std::move(sound))};
  return merrowby_test::Sequence(s);
}

struct BarCase {
  const char* name;
  bool audio;
  int32_t sorting;
};

class ExportProgress : public ExportTest, public ::testing::WithParamInterface<BarCase> {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    spy_.emplace();
  }
  void TearDown() override {
    spy_.reset();
    ExportTest::TearDown();
  }

  std::optional<kv_test::ProgressSpy> spy_;
};

TEST_P(ExportProgress, TheBarReachesItsTotalAndNeverGoesBack) {
  constexpr int32_t kCuts = 12;
  Open({kTape}, {Cuts(kCuts, GetParam().audio)}, "Cuts");
  SetOption("sorting", GetParam().sorting);
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(R"({"files": ["cuts.edl"]})", &error), 0) << error;
  ASSERT_EQ(ExportPluginMainEntry(kQVMsgRunClass, kQVMsgRun, nullptr, gFile), 0);

  const int32_t items = GetParam().audio ? 2 * kCuts : kCuts;
  EXPECT_EQ(spy_->total(), 3 * items);
  ASSERT_FALSE(spy_->values().empty());
  EXPECT_EQ(spy_->values().back(), spy_->total());
  for (std::size_t i = 1; i < spy_->values().size(); ++i) {
    EXPECT_LE(spy_->values()[i - 1], spy_->values()[i]) << "update " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, ExportProgress,
                         ::testing::Values(BarCase{"VideoAsBuilt", false, 0},
                                           BarCase{"VideoAndAudioAsBuilt", true, 0},
                                           BarCase{"VideoAndAudioInRecordOrder", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
