// Generated CMX 3600 lists of the kind a long session leaves behind: cuts,
// dissolves and wipes, M2 lines and notes, hundreds of reels on several
// tracks, and record times that overlap, lie inside or cover earlier events
// and jump back to record a stretch again. The same shape and seed always
// give the same text, so a test or benchmark can name its list.
#ifndef KAVANTA_TESTS_SUPPORT_EDL_LIST_GENERATOR_H
#define KAVANTA_TESTS_SUPPORT_EDL_LIST_GENERATOR_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace edl_test {

// What the list holds. Chances are per mille of events.
struct ListShape {
  int events = 999;
  uint32_t seed = 1;
  int reels = 400;
  int multi_track = 250;  // on two or three tracks (AA, B, AA/V), else on V, A or A2
  int dissolves = 100;
  int wipes = 50;
  int m2_lines = 80;
  int notes = 900;
  int gaps = 50;       // a gap before the event
  int overlaps = 150;  // starts before the previous event ends
  int inside = 50;     // lies inside a recent event
  int covers = 40;     // covers the head, or the whole, of a recent event
  int again = 30;      // records a stretch anywhere earlier in the program again
  int min_dur = 10;
  int max_dur = 100;
};

// A small random generator of its own: the standard distributions differ
// between libraries, and generated lists must not.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // 0 .. n-1 (0 for n below 1).
  int Below(int n) { return n < 1 ? 0 : static_cast<int>(Next() % static_cast<uint32_t>(n)); }
  // lo .. hi.
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int per_mille) { return Below(1000) < per_mille; }

 private:
  uint32_t state_;
};

namespace generator_detail {

inline constexpr int kFps = 30;
inline constexpr int kProgramStart = 108000;  // 01:00:00:00
inline constexpr int kDay = 24 * 3600 * kFps;

inline std::string Timecode(int frames) {
  frames = ((frames % kDay) + kDay) % kDay;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", frames / (3600 * kFps),
                frames / (60 * kFps) % 60, frames / kFps % 60, frames % kFps);
  return text;
}

inline constexpr std::size_t kTrackKinds = 3;
constexpr std::array<const char*, kTrackKinds> kOneTrack = {{"V", "A", "A2"}};
constexpr std::array<const char*, kTrackKinds> kMoreTracks = {{"AA", "B", "AA/V"}};

// One recorded stretch of the program, kept for placing later events.
struct Stretch {
  int in = kProgramStart;
  int dur = 0;
};

inline constexpr std::size_t kRecent = 8;

}  // namespace generator_detail

inline std::string GenerateCmx3600List(const ListShape& shape) {
  using namespace generator_detail;
  Random rnd(shape.seed);
  std::string out = "TITLE: GENERATED LIST\r\nFCM: NON-DROP FRAME\r\n";
  out.reserve(static_cast<std::size_t>(shape.events) * 160);
  std::array<Stretch, kRecent> recent{};
  std::size_t recent_count = 0;
  int cursor = kProgramStart;
  char prev_reel[16] = "BL";
  char line[160];
  for (int i = 0; i < shape.events; ++i) {
    const int num = i % 999 + 1;
    char reel[16];
    std::snprintf(reel, sizeof reel, "R%03d", rnd.Below(shape.reels) + 1);
    const auto& tracks = rnd.Chance(shape.multi_track) ? kMoreTracks : kOneTrack;
    const char* track = tracks[static_cast<std::size_t>(rnd.Below(static_cast<int>(kTrackKinds)))];
    int dur = shape.min_dur + rnd.Below(shape.max_dur - shape.min_dur + 1);
    int rec = cursor;
    const Stretch& last = recent[(recent_count + kRecent - 1) % kRecent];
    const Stretch& near = recent[static_cast<std::size_t>(
        rnd.Below(static_cast<int>(std::min(recent_count, kRecent))))];
    const int place = rnd.Below(1000);
    int bound = shape.again;
    if (recent_count == 0) {
      // The first event opens the program.
    } else if (place < bound) {
      rec = kProgramStart + rnd.Below(cursor - kProgramStart);
    } else if (place < (bound += shape.covers)) {
      rec = near.in - 1 - rnd.Below(20);
      dur = near.dur / 2 + 1 + rnd.Below(near.dur + 40);
    } else if (place < (bound += shape.inside)) {
      if (near.dur > 4) {
        rec = near.in + 1 + rnd.Below(near.dur - 3);
        dur = 1 + rnd.Below(near.in + near.dur - rec - 1);
      }
    } else if (place < (bound += shape.overlaps)) {
      rec = cursor - 1 - rnd.Below(std::max(1, std::min(30, last.dur - 1)));
    } else if (rnd.Chance(shape.gaps)) {
      rec = cursor + 1 + rnd.Below(30);
    }
    rec = std::max(rec, kProgramStart);
    cursor = std::max(cursor, rec + dur);
    recent[recent_count % kRecent] = Stretch{rec, dur};
    ++recent_count;

    const int src = rnd.Below(kDay - 2 * shape.max_dur - 200);
    const std::string rec_in = Timecode(rec);
    const std::string rec_out = Timecode(rec + dur);
    const int kind = rnd.Below(1000);
    const bool dissolve = kind < shape.dissolves;
    const bool wipe = !dissolve && kind < shape.dissolves + shape.wipes;
    if (dissolve || wipe) {
      // The outgoing side: no length of its own, the reel of the event before.
      const std::string from = Timecode(src + 100);
      std::snprintf(line, sizeof line, "%03d  %-8s %-5s C        %s %s %s %s \r\n", num, prev_reel,
                    track, from.c_str(), from.c_str(), rec_in.c_str(), rec_in.c_str());
      out += line;
      const int rate = 1 + rnd.Below(dur);
      char trans[32];
      if (dissolve) {
        std::snprintf(trans, sizeof trans, "D    %03d", rate);
      } else {
        std::snprintf(trans, sizeof trans, "W%03d %03d", 1 + rnd.Below(20), rate);
      }
      std::snprintf(line, sizeof line, "%03d  %-8s %-5s %s %s %s %s %s \r\n", num, reel, track,
                    trans, Timecode(src).c_str(), Timecode(src + dur).c_str(), rec_in.c_str(),
                    rec_out.c_str());
    } else {
      std::snprintf(line, sizeof line, "%03d  %-8s %-5s C        %s %s %s %s \r\n", num, reel,
                    track, Timecode(src).c_str(), Timecode(src + dur).c_str(), rec_in.c_str(),
                    rec_out.c_str());
    }
    out += line;
    if (rnd.Chance(shape.m2_lines)) {
      const int speed = 5 + rnd.Below(115);
      std::snprintf(line, sizeof line, "M2   %-8s       %03d.%d                %s \r\n", reel,
                    speed, rnd.Below(10), Timecode(src).c_str());
      out += line;
    }
    if (rnd.Chance(shape.notes)) {
      std::snprintf(line, sizeof line, "* FROM CLIP NAME:  CLIP %d OF %s\r\n", i + 1, reel);
      out += line;
    }
    std::snprintf(prev_reel, sizeof prev_reel, "%s", reel);
  }
  return out;
}

}  // namespace edl_test

#endif  // KAVANTA_TESTS_SUPPORT_EDL_LIST_GENERATOR_H
