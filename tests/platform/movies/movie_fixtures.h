// Movie files for the movie substitute's tests, made at test time: DV movies written by
// ffmpeg, synthetic ones written by our own writer, and ffprobe's reading of any of them.
// ffmpeg and ffprobe are required (scripts/setup installs them): a missing tool fails the
// test that needs it.
#ifndef KAVANTA_TESTS_PLATFORM_MOVIES_MOVIE_FIXTURES_H
#define KAVANTA_TESTS_PLATFORM_MOVIES_MOVIE_FIXTURES_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/movies/kvmovies.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shell_output.h"

namespace movie_test {

using Shell = kv_test::ShellRun;

// Standard error is left out: ffprobe's and ffmpeg's banners are not what a test reads.
inline Shell Run(const std::string& command) { return kv_test::RunShell(command + " 2>/dev/null"); }

inline bool HaveTool(const char* tool) {
  return Run(std::string("command -v ") + tool).status == 0;
}

using kv_test::ScratchFolder;

// Tests of movies that ffmpeg makes and ffprobe reads, each in a scratch folder of its own.
class FfmpegMovieTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HaveTool("ffmpeg")) << "ffmpeg is required (scripts/setup installs it)";
    ASSERT_TRUE(HaveTool("ffprobe")) << "ffprobe is required (scripts/setup installs it)";
  }
  ScratchFolder scratch_;
};

// A movie that ffmpeg makes is made once per test program and copied to every test that asks
// for it by the same name (a file name saying what was made): under the sanitizers, starting
// ffmpeg costs more than most of the tests that use its movies. Answers whether path now holds
// a copy of what make wrote.
inline bool CopyOfMade(const std::string& name, const std::string& path,
                       const std::function<bool(const std::string&)>& make) {
  static const ScratchFolder made;
  static std::map<std::string, bool> ok;
  auto it = ok.find(name);
  if (it == ok.end()) it = ok.emplace(name, !made.path().empty() && make(made / name)).first;
  std::error_code ec;
  return it->second &&
         std::filesystem::copy_file(made / name, path,
                                    std::filesystem::copy_options::overwrite_existing, ec);
}

inline QVPlatformFileSpec Spec(const std::string& path) {
  QVFileSpec spec{};
  EXPECT_EQ(kv::files::SpecFromPath(path, &spec), 0) << path;
  return spec.platform;
}

// DV movies with 16-bit PCM sound and a timecode track, half a second long. NTSC video runs at
// time scale 2997, 100 units a frame.
inline bool MakeNtscDv(const std::string& path, const char* length = "0.5") {
  return Run("ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000 -t " +
             std::string(length) +
             " -c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16be -ac 2 -timecode '01:00:00;00' "
             "-video_track_timescale 2997 '" +
             path + "'")
             .status == 0;
}

inline bool MakePalDv(const std::string& path) {
  return Run("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000 -t 0.5 -c:v dvvideo -pix_fmt yuv420p -c:a "
             "pcm_s16le "
             "-ac 2 -timecode '10:00:00:00' '" +
             path + "'")
             .status == 0;
}

// Every packet as ffprobe reads it: stream, position, times, duration, size and flags.
inline std::string Packets(const std::string& path, const std::string& options = "") {
  return Run("ffprobe -v error " + options +
             " -show_entries packet=stream_index,pos,pts,dts,duration,size,flags -of csv '" + path +
             "'")
      .output;
}

// A movie file opened and its movie read; both closed with the object.
struct OpenMovie {
  int16_t ref = 0;
  Movie movie = nullptr;
  OSErr err = kMovNoErr;
  OpenMovie(const std::string& path, int8_t permission) {
    const QVPlatformFileSpec spec = Spec(path);
    err = OpenMovieFile(&spec, &ref, permission);
    if (err != kMovNoErr) return;
    int16_t res = 0;
    err = NewMovieFromFile(&movie, ref, &res, nullptr, 0, nullptr);
    if (err == kMovNoErr) {
      EXPECT_NE(res, 0);
    }
  }
  ~OpenMovie() {
    DisposeMovie(movie);
    if (ref != 0) CloseMovieFile(ref);
  }
};

inline std::string FrameMd5(const std::string& path) {
  return Run("ffmpeg -v error -i '" + path + "' -map 0:v -map 0:a -f framemd5 -").output;
}

// Read whole, not a character at a time: the tests compare whole movies after every run of a
// fault sweep, and a byte-wise read of a few megabytes is slow under the sanitizers.
inline std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size <= 0) return {};
  std::vector<char> bytes(static_cast<size_t>(size));
  in.seekg(0);
  in.read(bytes.data(), size);
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// The four-character type of the atom whose header starts at offset.
inline std::string AtomTypeAt(const std::string& path, uint64_t offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset + 4));
  char type[4] = {};
  in.read(type, 4);
  return std::string(type, 4);
}

}  // namespace movie_test

#endif  // KAVANTA_TESTS_PLATFORM_MOVIES_MOVIE_FIXTURES_H
