// DV movies for the pulldown plug-in's tests, made by ffmpeg at test time: NTSC DV with or
// without sound, their frames given pulldown packs in place, and re-indexed as one chunk; and
// what ffmpeg and ffprobe read of them.
#ifndef KAVANTA_TESTS_PULLDOWN_DV_MOVIES_H
#define KAVANTA_TESTS_PULLDOWN_DV_MOVIES_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/movies/kvdvpack.h"
#include "platform/movies/kvmovies.h"
#include "tests/platform/movies/dv_pack_patcher.h"
#include "tests/platform/movies/movie_fixtures.h"

namespace tevrin_test {

// The picture hashes of the video frames in order (ffmpeg's framemd5).
inline std::vector<std::string> PictureHashes(const std::string& path) {
  std::istringstream lines(
      movie_test::Run("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 -").output);
  std::vector<std::string> hashes;
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

struct Packet {
  int64_t duration;
  int64_t pos;
  bool operator==(const Packet&) const = default;
};

inline void PrintTo(const Packet& p, std::ostream* os) { *os << p.duration << "@" << p.pos; }

// What ffprobe reads of a movie, in one run (each run of it costs more than reading the
// movie): the packets of the video and of the sound in order, and the video stream's frame
// rate and duration in its time base.
struct Probed {
  std::vector<Packet> video;
  std::vector<Packet> sound;
  std::string frame_rate;  // "r_frame_rate"
  std::string duration;    // "duration_ts"
};

inline Probed Probe(const std::string& path) {
  std::istringstream lines(
      movie_test::Run("ffprobe -v error -show_entries "
                      "stream=index,codec_type,r_frame_rate,duration_ts:packet=stream_index,"
                      "duration,pos -of csv '" +
                      path + "'")
          .output);
  std::map<long long, std::string> kinds;
  std::vector<std::pair<long long, Packet>> packets;
  Probed probed;
  std::string line;
  while (std::getline(lines, line)) {
    long long stream = 0, duration = 0, pos = 0;
    char kind[16] = {}, rate[32] = {}, length[32] = {};
    if (std::sscanf(line.c_str(), "packet,%lld,%lld,%lld", &stream, &duration, &pos) == 3) {
      packets.push_back({stream, {duration, pos}});
    } else if (std::sscanf(line.c_str(), "stream,%lld,%15[^,],%31[^,],%31[^,\n]", &stream, kind,
                           rate, length) == 4) {
      kinds[stream] = kind;
      if (kinds[stream] != "video") continue;
      probed.frame_rate += (probed.frame_rate.empty() ? "" : "\n") + std::string(rate);
      probed.duration += (probed.duration.empty() ? "" : "\n") + std::string(length);
    }
  }
  for (const auto& [stream, packet] : packets) {
    if (kinds[stream] == "video") probed.video.push_back(packet);
    if (kinds[stream] == "audio") probed.sound.push_back(packet);
  }
  return probed;
}

using kv::movies::dv::Pack;

// A 24p frame of the 2:3:3:2 cadence (its phase is set per frame).
inline const Pack kPulldown{5, 24, 0, 0x09};
// A 24p frame of plain 2:3 pulldown: the advanced flag is not set.
inline const Pack kPlainPulldown{5, 24, 0, 0x01};

// NTSC DV of the length, with 16-bit sound or without, video at the time scale given. The host
// counts the file's timecode from 00:00:00;00, which the report lines show. ffmpeg makes each
// kind once per test program; every test gets a copy of its own.
inline bool MakeDv(const std::string& path, const char* length, int timescale, bool sound,
                   int sound_rate = 48000, const char* sound_codec = "pcm_s16be") {
  const std::string name = std::string("ntsc-") + length + "s-" + std::to_string(timescale) +
                           (sound ? "-" + std::to_string(sound_rate) + "-" + sound_codec : "") +
                           ".mov";
  return movie_test::CopyOfMade(name, path, [&](const std::string& made) {
    return movie_test::Run(
               "ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 " +
               std::string(sound ? "-f lavfi -i sine=frequency=440:sample_rate=" +
                                       std::to_string(sound_rate) + " "
                                 : "") +
               "-t " + length + " -c:v dvvideo -pix_fmt yuv411p " +
               (sound ? std::string("-c:a ") + sound_codec + " -ac 2 " : std::string()) +
               "-video_track_timescale " + std::to_string(timescale) + " '" + made + "'")
               .status == 0;
  });
}

// Writes the pack into the frames [from, to) of the movie, in place; a phase below 0 erases the
// pack's header so that the frame carries none.
inline bool PatchFrames(const std::string& path, size_t from, size_t to, int first_phase,
                        Pack pack) {
  const auto frames = movie_test::VideoFrames(path);
  const int fd = ::open(path.c_str(), O_RDWR);
  bool ok = fd >= 0 && to <= frames.size();
  for (size_t i = from; ok && i < to; ++i) {
    std::vector<uint8_t> frame(frames[i].second);
    ok = ::pread(fd, frame.data(), frame.size(), frames[i].first) ==
         static_cast<ssize_t>(frame.size());
    pack.phase = static_cast<uint8_t>((first_phase + static_cast<int>(i - from)) % 5);
    ok = ok && kv::movies::dv::WritePack(frame.data(), frame.size(), pack);
    if (first_phase < 0) frame[kv::movies::dv::kPackOffset] = 0xFF;
    ok = ok && ::pwrite(fd, frame.data(), frame.size(), frames[i].first) ==
                   static_cast<ssize_t>(frame.size());
  }
  if (fd >= 0) ::close(fd);
  return ok;
}

// Re-indexes a movie of video alone so that all its frames are one chunk (one reference record).
inline bool MakeOneChunk(const std::string& path) {
  const auto frames = movie_test::VideoFrames(path);
  if (frames.empty()) return false;
  for (size_t i = 1; i < frames.size(); ++i)
    if (frames[i].first != frames[i - 1].first + frames[i - 1].second) return false;
  movie_test::OpenMovie open(path, kMovReadWritePermission);
  if (open.err != kMovNoErr) return false;
  Track old = GetMovieIndTrackType(open.movie, 1, kMovVideoMediaType, kMovTrackMediaType);
  Fixed width = 0, height = 0;
  GetTrackDimensions(old, &width, &height);
  Track track = NewMovieTrack(open.movie, width, height, 0);
  Media media = NewTrackMedia(track, kMovVideoMediaType, 2997, nullptr, 0);
  Handle description = NewHandle(0);
  GetMediaSampleDescription(GetTrackMedia(old), 1, description);
  SampleReference64Record all{frames[0].first,
                              static_cast<uint32_t>(frames.size() * frames[0].second), 100,
                              static_cast<uint32_t>(frames.size()), 0};
  bool ok = AddMediaSampleReferences64(media, description, 1, &all, nullptr) == kMovNoErr &&
            InsertMediaIntoTrack(track, -1, 0, GetMediaDuration(media), 0x10000) == kMovNoErr;
  DisposeHandle(description);
  if (ok) DisposeMovieTrack(old);
  return ok && UpdateMovieResource(open.movie, open.ref, kMovDataForkResID, nullptr) == kMovNoErr;
}

// A project whose bin "Footage" holds one master clip per media file (its name the file's,
// without extension), each playing the file at path "media/<file>" from its video track.
inline std::string BinProject(const std::vector<std::string>& media) {
  std::string clips;
  for (const std::string& file : media) {
    const std::string name = file.substr(0, file.rfind('.'));
    const std::string item =
        R"({"t": 0, "dict": {"type": {"t": 1, "v": 1}, "name": {"t": 31, "v": ")" + name +
        R"("}, "start": {"t": 4, "v": 0}, "end": {"t": 4, "v": 30}, "in": {"t": 4, "v": 0}, )"
        R"("out": {"t": 4, "v": 30}, "duration": {"t": 4, "v": 30}, "file": {"t": 12, "v": )"
        R"({"path": "media/)" +
        file + R"("}}}})";
    if (!clips.empty()) clips += ", ";
    clips += R"({"t": 0, "dict": {"name": {"t": 31, "v": ")" + name +
             R"("}, "subtype": {"t": 1, "v": 5}, "media": {"t": 0, "dict": {"vidm": {"t": 0, )"
             R"("dict": {"track": {"t": 0, "list": [{"t": 0, "dict": {"clip": {"t": 0, )"
             R"("list": [)" +
             item + "]}}}]}}}}}}}";
  }
  return R"({"format": "kavanta project", "version": 1, "project": {"t": 0, "dict": {)"
         R"("name": {"t": 31, "v": "Pulldown"}, "subtype": {"t": 1, "v": 3}, "children": )"
         R"({"t": 0, "list": [{"t": 0, "dict": {"name": {"t": 31, "v": "Footage"}, )"
         R"("subtype": {"t": 1, "v": 19}, "children": {"t": 0, "list": [)" +
         clips + "]}}}]}}}}";
}

}  // namespace tevrin_test

#endif  // KAVANTA_TESTS_PULLDOWN_DV_MOVIES_H
