// The timing tables of the pulldown removal and the chunk size it gives the new video media.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "platform/core/kvcore.h"
#include "platform/movies/kvmovies_private.h"
#include "pulldown/tevrin_private.h"
#include "tests/support/case_names.h"

namespace {

using kv::movies::FourCC;

// Expected values for one pulldown phase: the start offset, the sound shift at 48, 44.1 and 32
// kHz, and the run length, meaning how many consecutive frames from this phase are kept before the
// next phase-2 frame.
struct PhaseCase {
  int32_t phase;
  int32_t start_offset;
  int32_t shift_48k;
  int32_t shift_44k1;
  int32_t shift_32k;
  int32_t run;
};

// Phase 2 has a run of 0 because it is the dropped frame. From phase 3 the run is 4, keeping
// phases 3, 4, 0 and 1 before reaching phase 2 again.
const PhaseCase kPhaseCases[] = {
    {0, 0, 0, 0, 0, 2},
    {1, 25, 400, 368, 267, 1},
    {2, 0, 0, 0, 0, 0},
    {3, -50, -800, -735, -533, 4},
    {4, -25, -400, -368, -267, 3},
    // Phases a pack cannot carry give nothing to keep or shift.
    {-1, 0, 0, 0, 0, 0},
    {5, 0, 0, 0, 0, 0},
};

void PrintTo(const PhaseCase& c, std::ostream* os) { *os << "phase " << c.phase; }

class PhaseTables : public testing::TestWithParam<PhaseCase> {};

TEST_P(PhaseTables, GiveOffsetSoundShiftAndRunOfEachPhase) {
  const PhaseCase& c = GetParam();
  EXPECT_EQ(PFPStartOffsetOfPhase(c.phase), c.start_offset);
  EXPECT_EQ(PFPSoundShiftOfPhase(c.phase, 48000), c.shift_48k);
  EXPECT_EQ(PFPSoundShiftOfPhase(c.phase, 44100), c.shift_44k1);
  EXPECT_EQ(PFPSoundShiftOfPhase(c.phase, 32000), c.shift_32k);
  // A sample rate of 0 must give no shift for any phase, including the out-of-range ones.
  EXPECT_EQ(PFPSoundShiftOfPhase(c.phase, 0), 0);
  EXPECT_EQ(PFPRunLengthOfPhase(c.phase), c.run);
}

INSTANTIATE_TEST_SUITE_P(Phases, PhaseTables, testing::ValuesIn(kPhaseCases), [](const auto& info) {
  return kv_test::FieldsName(info.param.phase, info.param.start_offset);
});

// For example, phase 1 has an offset of 25, so its 48 kHz shift is 16 × 25 = 400. The 44.1 and 32
// kHz shifts scale from there, rounded (368 and 267).
TEST(PhaseTables, SoundShiftAtFortyEightKilohertzIsSixteenTimesTheOffset) {
  for (int32_t phase = 0; phase < 5; ++phase)
    EXPECT_EQ(PFPSoundShiftOfPhase(phase, 48000), 16 * PFPStartOffsetOfPhase(phase));
}

// Walks one five-frame cadence from every starting phase. For example, from phase 0 a run of 2
// keeps phases 0 and 1, phase 2 is dropped, and the run of 4 from phase 3 is clamped to the 2
// frames left.
TEST(PhaseTables, RunsAndDropsCoverEveryFiveFramesOnce) {
  // From any phase, keeping the run, dropping the phase-2 frame and keeping the next run
  // covers five frames of which exactly one (phase 2) is dropped.
  for (int32_t phase = 0; phase < 5; ++phase) {
    int32_t p = phase;
    int32_t kept = 0, dropped = 0;
    while (kept + dropped < 5) {
      const int32_t run = PFPRunLengthOfPhase(p);
      if (run == 0) {
        EXPECT_EQ(p, 2);
        ++dropped;
        p = (p + 1) % 5;
      } else {
        // The clamp stops a run that reaches past the five-frame window from counting frames of
        // the next cadence.
        const int32_t n = std::min(run, 5 - kept - dropped);
        kept += n;
        p = (p + n) % 5;
      }
    }
    EXPECT_EQ(dropped, 1) << phase;
    EXPECT_EQ(kept, 4) << phase;
  }
}

struct ChunkCase {
  const char* name;
  const char* format;
  const char* vendor;  // "\0\0\0\0": none
  int32_t chunk;       // 0: the media keeps its own
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

// The preferred chunk depends on the format alone. The vendor only picks which decompressor is
// asked, so an unknown vendor or a zero one still finds a maker. "avc1" finds none and leaves the
// media's chunk at 0.
const ChunkCase kChunkCases[] = {
    {"maker_of_the_decompressor", "dvc ", "tmrk", 120000},
    {"ffmpeg_vendor_falls_back", "dvc ", "FFMP", 120000},
    {"pal_falls_back", "dvcp", "FFMP", 144000},
    {"dvcpro50_falls_back", "dv5n", "FFMP", 240000},
    {"no_vendor_takes_any_maker", "dv5p", "\0\0\0\0", 288000},
    {"no_decompressor", "avc1", "FFMP", 0},
};

class ChunkLookup : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkLookup, SetsTheDecompressorsPreferredChunk) {
  const ChunkCase& c = GetParam();
  Movie movie = NewMovie(0);
  ASSERT_NE(movie, nullptr);
  Media media = NewTrackMedia(NewMovieTrack(movie, 0, 0, 0), kMovVideoMediaType, 2997, nullptr, 0);
  ASSERT_NE(media, nullptr);
  // The log is cleared first so that only the lookup's own messages are counted below.
  kv::core::ClearDebugLog();
  // The lookup returns 0 even when no decompressor is found. That case is told apart only by the
  // unchanged chunk and the single log line.
  EXPECT_EQ(PFPLookupCodecPreferredChunkInfo(media, FourCC(c.format), FourCC(c.vendor)), 0);
  EXPECT_EQ(media->preferred_chunk, c.chunk);
  const std::vector<std::string>& log = kv::core::DebugLog();
  if (c.chunk == 0) {
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("PFPLookupCodecPreferredChunkInfo: Did not find decompressor instance "
                          "for codec. Using defaults."),
              std::string::npos);
  } else {
    EXPECT_TRUE(log.empty());
  }
  DisposeMovie(movie);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChunkLookup, testing::ValuesIn(kChunkCases),
                         [](const testing::TestParamInfo<ChunkCase>& i) {
                           return std::string(i.param.name);
                         });

// A null media is rejected with kQVErrBadArgument before anything is looked up.
TEST(ChunkLookup, NullMediaIsRefused) {
  EXPECT_EQ(PFPLookupCodecPreferredChunkInfo(nullptr, FourCC("dvc "), FourCC("tmrk")),
            kQVErrBadArgument);
}

}  // namespace
