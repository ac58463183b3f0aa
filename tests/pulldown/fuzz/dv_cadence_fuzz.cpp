// Fuzz target of the DV pulldown readers: the bytes describe a movie (video time scale, codec,
// runs of frames with their sizes and durations, each frame's pulldown pack, a sound track)
// that is written as a real movie file, sparse, with the packs where DV frames keep them. The
// file then goes through the eligibility step and the sampled cadence check of the removal
// command, and a file they keep is rewritten in place. Nothing may crash, leak or hang; a
// rewrite that fails leaves the file byte-identical, one that succeeds leaves a movie.
//
// Input: scale (u16, 0 for 2997), codec choice, options (bit 0 sound, bit 1 compressed sound,
// bit 2 24-bit sound, bit 3 frames too short for DV, bit 4 video starting one frame into its
// media), the number of runs (up to 16), per run: samples - 1 (up to 7), duration per sample
// (u16), extra bytes per frame / 16; then five pack bytes per frame, in order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/movies/kvdvpack.h"
#include "tests/pulldown/fuzz/pulldown_fuzz_host.h"

namespace {

using kv::movies::FourCC;
using pulldown_fuzz::Bytes;

constexpr std::uint32_t kCodecs[] = {FourCC("dvc "), FourCC("dvcp"), FourCC("raw "),
                                     FourCC("dv5n")};
constexpr std::size_t kMaxRuns = 16;
constexpr std::uint64_t kDataStart = 16;
constexpr std::size_t kShortFrame = 4096;

struct Run {
  std::uint32_t samples;
  TimeValue duration;
  std::uint32_t size;
};

struct Plan {
  TimeScale scale = 2997;
  std::uint32_t codec = 0;
  bool sound = false;
  bool compressed = false;
  bool wide = false;
  bool lateStart = false;
  std::vector<Run> runs;
  std::vector<std::pair<std::uint64_t, std::vector<char>>> packs;
  std::uint64_t end = kDataStart;
};

Plan Decode(Bytes& in) {
  Plan p;
  const std::uint16_t scale = in.U16();
  p.scale = scale == 0 ? 2997 : scale;
  p.codec = kCodecs[in.U8() % 4];
  const std::uint8_t options = in.U8();
  p.sound = (options & 1) != 0;
  p.compressed = (options & 2) != 0;
  p.wide = (options & 4) != 0;
  const bool shortFrames = (options & 8) != 0;
  p.lateStart = (options & 16) != 0;
  const std::size_t runs = in.U8() % (kMaxRuns + 1);
  for (std::size_t r = 0; r < runs; ++r) {
    Run run{};
    run.samples = 1 + in.U8() % 8;
    run.duration = in.U16();
    const std::uint32_t extra = in.U8() * 16u;
    run.size = (shortFrames ? kShortFrame : kv::movies::dv::kMinFrameSize) + extra;
    p.runs.push_back(run);
  }
  for (const Run& run : p.runs) {
    for (std::uint32_t i = 0; i < run.samples; ++i) {
      std::vector<char> pack = in.Take<char>(kv::movies::dv::kPackSize);
      if (pack.size() == kv::movies::dv::kPackSize && run.size > kv::movies::dv::kPackOffset)
        p.packs.emplace_back(p.end + kv::movies::dv::kPackOffset, std::move(pack));
      p.end += run.size;
    }
  }
  return p;
}

Handle SoundDescription(bool compressed, bool wide) {
  Handle d = NewHandleClear(kMovSoundDescriptionV0Size);
  if (d == nullptr) return nullptr;
  kv::movies::StoreNative<std::uint32_t>(*d, 0, kMovSoundDescriptionV0Size);
  kv::movies::StoreNative<std::uint32_t>(*d, 4, compressed ? FourCC("ima4") : FourCC("twos"));
  kv::movies::StoreNative<std::int16_t>(*d, 14, 1);
  kv::movies::StoreNative<std::int16_t>(*d, 24, 2);
  kv::movies::StoreNative<std::int16_t>(*d, 26, wide ? 24 : 16);
  kv::movies::StoreNative<std::uint32_t>(*d, 32, 48000u << 16);
  return d;
}

// The movie of the plan, written to path; false when our writer refused it.
bool WriteMovie(const Plan& p, const std::string& path) {
  int16_t ref = 0;
  Movie movie = nullptr;
  if (!pulldown_fuzz::CreateMovieAt(path, &ref, &movie)) return false;
  bool ok = pulldown_fuzz::WriteMediaData(ref, p.end, p.packs);
  SetMovieTimeScale(movie, p.scale);
  Track video = NewMovieTrack(movie, 720 << 16, 480 << 16, 0);
  Media media =
      video != nullptr ? NewTrackMedia(video, kMovVideoMediaType, p.scale, nullptr, 0) : nullptr;
  Handle description = pulldown_fuzz::ImageDescription(p.codec, 720, 480);
  ok = ok && media != nullptr && description != nullptr;
  std::uint64_t offset = kDataStart;
  for (const Run& run : p.runs) {
    SampleReference64Record r{static_cast<std::int64_t>(offset), run.size * run.samples,
                              run.duration, run.samples, 0};
    offset += std::uint64_t{run.size} * run.samples;
    ok = ok && AddMediaSampleReferences64(media, description, 1, &r, nullptr) == kMovNoErr;
  }
  DisposeHandle(description);
  const TimeValue skip = p.lateStart && !p.runs.empty() ? p.runs[0].duration : 0;
  if (ok && GetMediaDuration(media) > skip)
    InsertMediaIntoTrack(video, 0, skip, GetMediaDuration(media) - skip, 0x10000);
  if (ok && p.sound) {
    Track sound = NewMovieTrack(movie, 0, 0, 0x100);
    Media audio =
        sound != nullptr ? NewTrackMedia(sound, kMovSoundMediaType, 48000, nullptr, 0) : nullptr;
    Handle d = SoundDescription(p.compressed, p.wide);
    const std::uint32_t samples = static_cast<std::uint32_t>((p.end - kDataStart) / 4);
    SampleReference64Record r{static_cast<std::int64_t>(kDataStart), samples * 4, 1, samples, 0};
    if (audio != nullptr && d != nullptr && samples > 0 &&
        AddMediaSampleReferences64(audio, d, 1, &r, nullptr) == kMovNoErr)
      InsertMediaIntoTrack(sound, 0, 0, GetMediaDuration(audio), 0x10000);
    DisposeHandle(d);
  }
  return pulldown_fuzz::FinishMovie(movie, ref, ok);
}

// The eligibility step and the cadence check over the file; a file they keep is rewritten.
void CheckAndRewrite(const std::string& path, std::uint64_t dataEnd) {
  QVRef<QVFileRec> file(pulldown_fuzz::RecordOf(path));
  if (!file) return;
  uint8_t eligible = 0;
  QVRef<char> line;
  (void)PFPValidatePulldownInFile(file.get(), &eligible, line.out());
  QVRef<QVDictInt> files(pulldown_fuzz::ListOf(file.get()));
  if (!files) return;
  QVRef<char> report;
  uint8_t flags[5] = {};
  if (PURemoveNonPanaDVMediaFiles(files.get(), &flags[0], &flags[1], &flags[2], &flags[3],
                                  &flags[4], report.out()) != kQVNoErr ||
      flags[4] != 0)
    return;
  pulldown_fuzz::RewriteKeepsItsPromise(path, file.get(), dataEnd, PFPRemovePulldownFromFile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!pulldown_fuzz::StartTevrin()) __builtin_trap();
  Bytes in(data, size);
  const Plan plan = Decode(in);
  const std::string path = pulldown_fuzz::NextMoviePath();
  if (WriteMovie(plan, path)) CheckAndRewrite(path, plan.end);
  kv::files::DeleteFile(path);
  pulldown_fuzz::ForgetLogs();
  return 0;
}
