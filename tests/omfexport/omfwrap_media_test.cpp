// AIFC media streamed into the OMF file in chunks, copied back out of it and read by sox and
// ffprobe: rate, channels, sample size, sample count and the samples themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "omfexport/omfwrap.h"
#include "tests/omfexport/format_reader.h"
#include "tests/omfexport/omf_fixture.h"

namespace {

using namespace omf_test;

// One media stream. Each case writes samples mono samples of the given rate and size, chunk
// samples per write.
struct MediaCase {
  const char* name;
  std::int32_t rate;
  std::int16_t bits;
  std::size_t samples;
  std::size_t chunk;  // samples per write
};

// PartialLastChunk writes 44100, 44100 and then 11801 samples. OddBytes24Bit takes 37035 bytes,
// which is odd and so needs a pad byte. Empty never enters the write loop.
const MediaCase kMediaCases[] = {
    {"OneWholeChunk", 48000, 16, 48000, 48000}, {"PartialLastChunk", 44100, 16, 100001, 44100},
    {"OddBytes24Bit", 96000, 24, 12345, 1000},  {"SingleSample", 88200, 16, 1, 1},
    {"Rate32000In24Bit", 32000, 24, 32000, 7},  {"Empty", 48000, 16, 0, 1},
};

class OmfMedia : public ::testing::TestWithParam<MediaCase> {};

// Returns the text after "key=" up to the next | or newline, or "" if the key is absent. In
// "codec_name=pcm_s16be|sample_rate=48000" the key sample_rate gives 48000. With no delimiter
// after it, the rest of the text is returned.
std::string Field(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key + "=");
  if (at == std::string::npos) return "";
  const std::size_t end = text.find_first_of("|\n", at);
  return text.substr(at + key.size() + 1, end - at - key.size() - 1);
}

TEST_P(OmfMedia, ExtractedValueIsTheAIFCFileWritten) {
  const MediaCase& c = GetParam();
  const std::string dir = ScratchDir();
  const std::string path = dir + "/media.omf";
  const std::vector<unsigned char> samples = Pattern(c.samples, c.bits, 7);
  // Bytes per sample: 2 for 16 bits, 3 for 24.
  const std::size_t width = static_cast<std::size_t>(c.bits / 8);

  OMFSessionHdl_t session = nullptr;
  ASSERT_EQ(OMFBeginSession(nullptr, &session), OM_ERR_NONE);
  OMFFileHdl_t file = nullptr;
  ASSERT_EQ(OMFOpenFile(session, SpecOf(path), &file), OM_ERR_NONE);
  OMFUID_t uid = nullptr;
  ASSERT_EQ(OMFNewUID(&uid), 0);
  OMFMediaHdl_t media = nullptr;
  ASSERT_EQ(OMFOpenAudioMedia(file, "Media", c.rate, c.bits, &media, uid), OM_ERR_NONE);
  // Each write starts at byte at*width of the pattern and takes at most chunk samples.
  for (std::size_t at = 0; at < c.samples; at += c.chunk) {
    const std::size_t n = std::min(c.chunk, c.samples - at);
    ASSERT_EQ(OMFWriteDataSamples(media, static_cast<std::uint32_t>(n), samples.data() + at * width,
                                  static_cast<std::uint32_t>(n * width)),
              OM_ERR_NONE);
  }
  ASSERT_EQ(OMFCloseMedia(media), OM_ERR_NONE);
  OMFFree(uid);
  ASSERT_EQ(OMFCloseFile(file), OM_ERR_NONE);
  ASSERT_EQ(OMFEndSession(session), OM_ERR_NONE);
  // However many writes the samples took, they follow their header in one segment.
  ExpectMediaInOneSegment(path, 1);

  const std::string aifc = dir + "/media.aifc";
  {
    ReadBack back(path);
    ASSERT_EQ(back.error(), OM_ERR_NONE);
    const auto data = RefsOf(back.head(), "OMFI:HEAD:MediaData");
    ASSERT_EQ(data.size(), 1u);
    std::uint64_t bytes = 0;
    // Copies the stored AIFC value out to its own file and reports its size in bytes.
    ASSERT_EQ(kv::omftoolkit::ExtractValue(data[0], "OMFI:AIFC:AudioData", aifc, &bytes),
              OM_ERR_NONE);
    const std::size_t sound = c.samples * width;
    // For OddBytes24Bit this is 86 + 37035 + 1 = 37122 bytes.
    EXPECT_EQ(bytes, 86 + sound + (sound & 1));  // header chunks, samples, pad byte
  }

  int status = 0;
  // sox refuses a sound data chunk without samples (the format allows it; ffprobe reads it).
  const bool soxReads = c.samples > 0;
  const std::vector<std::pair<const char*, std::string>> soxi = {{"-t", "aifc"},
                                                                 {"-r", std::to_string(c.rate)},
                                                                 {"-c", "1"},
                                                                 {"-s", std::to_string(c.samples)},
                                                                 {"-b", std::to_string(c.bits)}};
  // Each soxi option prints one field, which must equal the expected text followed by a newline.
  for (const auto& [option, expected] : soxi) {
    if (!soxReads) break;
    const std::string out = RunCommand(std::string("soxi ") + option + " '" + aifc + "'", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out, expected + "\n") << option;
  }
  if (soxReads) {
    const std::string raw = aifc + ".raw";
    // sox writes signed big-endian raw samples of the same width. They can equal the pattern only
    // if the pattern's bytes are in that same form.
    const std::string out = RunCommand(
        "sox '" + aifc + "' -t raw -e signed -b " + std::to_string(c.bits) + " -B '" + raw + "'",
        &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(ReadAll(raw) == samples) << "the samples read back differ";
  }

  const std::string probe = RunCommand(
      "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
      "-of compact '" +
          aifc + "'",
      &status);
  ASSERT_EQ(status, 0) << probe;
  // The codec name follows from the sample size: 16 bits give pcm_s16be, otherwise pcm_s24be.
  EXPECT_EQ(Field(probe, "codec_name"), c.bits == 16 ? "pcm_s16be" : "pcm_s24be");
  EXPECT_EQ(Field(probe, "sample_rate"), std::to_string(c.rate));
  EXPECT_EQ(Field(probe, "channels"), "1");
  // duration_ts counts samples, so it equals the sample count, including 0 for Empty.
  EXPECT_EQ(Field(probe, "duration_ts"), std::to_string(c.samples));
}

INSTANTIATE_TEST_SUITE_P(Cases, OmfMedia, ::testing::ValuesIn(kMediaCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
