// Timecode media, track references, track settings and movie selections: ffmpeg-made movies
// with a timecode track read as ffprobe reads them, and a timecode track rebuilt and pasted
// tracks written back, checked with ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/movies/kvmovies_private.h"
#include "tests/platform/movies/movie_fixtures.h"

namespace {

using kv::movies::FourCC;
using movie_test::ScratchFolder;

// The four-character media type the tests look up timecode tracks and timecode track references
// by.
const OSType kTmcd = kMovTimeCodeMediaType;

// A half-second DV movie with a timecode track that starts at `timecode`; a reel name becomes
// the timecode description's source reference.
bool MakeTimecodeMovie(const std::string& path, bool ntsc, const std::string& timecode,
                       const std::string& reel = "") {
  // Each standard pairs a frame size, a rate and a pixel format: 720x480 at 30000/1001 for NTSC,
  // 720x576 at 25 for PAL.
  const std::string video = ntsc ? "testsrc=size=720x480:rate=30000/1001 -pix_fmt yuv411p"
                                 : "testsrc=size=720x576:rate=25 -pix_fmt yuv420p";
  // An empty reel adds no option, so the movie's timecode description has no source reference.
  const std::string name = reel.empty() ? "" : " -metadata:s:v:0 reel_name=" + reel;
  // The single quotes keep a drop-frame timecode's ';' and the path as one word each on the
  // command line.
  return movie_test::Run("ffmpeg -v error -y -f lavfi -i " + video +
                         " -t 0.5 -c:v dvvideo -timecode '" + timecode + "'" + name + " '" + path +
                         "'")
             .status == 0;
}

// ffprobe's "timecode" tag of each stream and the "reel_name" of the timecode stream.
std::string ProbeTimecodes(const std::string& path) {
  // With csv=p=0, each stream prints one line of its codec tag, timecode and reel name, as in
  // "tmcd,REEL2,10:00:00:00".
  return movie_test::Run(
             "ffprobe -v error -show_entries stream=codec_tag_string:stream_tags="
             "timecode,reel_name -of csv=p=0 '" +
             path + "'")
      .output;
}

// Formats hours, minutes and seconds with ':' and uses ';' before the frames only for drop-frame
// time; for example, 1:00:00 frame 0 with drop gives "01:00:00;00".
std::string TimeText(const TimeCodeTime& t, bool drop) {
  // Two-digit fields and three separators take 11 characters, so 16 leaves room for the
  // terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", t.hours, t.minutes, t.seconds,
                drop ? ';' : ':', t.frames);
  return text;
}

using movie_test::OpenMovie;

using TimecodeMovies = movie_test::FfmpegMovieTest;

// ---- Reading the timecode at a time ------------------------------------------------------------

struct TimecodeCase {
  const char* name;
  bool ntsc;
  const char* start;
  // It is converted to media time through the timecode definition's frame duration and scales.
  int frames_in;         // frames past the start that are asked for
  int32_t frame_number;  // expected there
  const char* text;      // expected there
};

// The numbers follow from the start. At PAL's 25 frames, 10:00:00:00 is 10*3600*25 = 900000, and
// 24 frames plus 3 more is frame 900027, shown as 10:00:01:02. At NTSC drop frame, 00:00:59;29 is
// frame 1799, and the next frame is 1800, shown as 00:01:00;02 because labels ;00 and ;01 are
// skipped. At a tenth minute nothing is skipped, so 17982 is 00:10:00;00.
const TimecodeCase kTimecodeCases[] = {
    {"pal_start", false, "10:00:00:00", 0, 900000, "10:00:00:00"},
    {"pal_later_frame", false, "10:00:00:24", 3, 900027, "10:00:01:02"},
    {"ntsc_drop_start", true, "01:00:00;00", 0, 107892, "01:00:00;00"},
    {"ntsc_drop_skips_minute_start", true, "00:00:59;29", 1, 1800, "00:01:00;02"},
    {"ntsc_drop_keeps_tenth_minute", true, "00:09:59;29", 1, 17982, "00:10:00;00"},
};

// Makes gtest print a case by its name rather than by its bytes.
void PrintTo(const TimecodeCase& c, std::ostream* os) { *os << c.name; }

class TimecodeAtTime : public TimecodeMovies, public testing::WithParamInterface<TimecodeCase> {};

TEST_P(TimecodeAtTime, AnswersFrameNumberAndTimeOfTheSampleThere) {
  const TimecodeCase& c = GetParam();
  const std::string path = scratch_ / "tc.mov";
  ASSERT_TRUE(MakeTimecodeMovie(path, c.ntsc, c.start));
  OpenMovie m(path, kMovReadPermission);
  ASSERT_EQ(m.err, kMovNoErr);
  // The first video track's first timecode reference must be the movie's only timecode track, so a
  // second reference index answers null.
  Track video = GetMovieIndTrackType(m.movie, 1, kMovVideoMediaType, kMovTrackMediaType);
  Track tc = GetTrackReference(video, kTmcd, 1);
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(tc, GetMovieIndTrackType(m.movie, 1, kTmcd, kMovTrackMediaType));
  EXPECT_EQ(GetTrackReference(video, kTmcd, 2), nullptr);
  MediaHandler handler = GetMediaHandler(GetTrackMedia(tc));
  ASSERT_NE(handler, nullptr);
  // Flags are set through the handler before any read and must succeed.
  EXPECT_EQ(TCSetTimeCodeFlags(handler, 0, 8), kMovNoErr);

  TimeCodeDef def{};
  TimeCodeRecord record{};
  int32_t frame = 0;
  ASSERT_EQ(
      TCGetTimeCodeAtTime(handler, TrackTimeToMediaTime(0, tc), &frame, &def, &record, nullptr),
      kMovNoErr);
  // The definition read at the track's start gives 30 frames for NTSC and 25 for PAL, and the
  // drop-frame flag only for NTSC.
  EXPECT_EQ(def.numFrames, c.ntsc ? 30 : 25);
  EXPECT_EQ((def.flags & tcDropFrame) != 0, c.ntsc);
  // ffprobe reads the same start from the file.
  const std::string start = TimeText(record.t, c.ntsc);
  // The text read here must also appear in ffprobe's output, so both readers agree on the file's
  // start.
  EXPECT_NE(ProbeTimecodes(path).find(start), std::string::npos) << ProbeTimecodes(path);
  EXPECT_EQ(start, c.start);

  // Converts frames_in frames to media units: frames times frame duration gives definition time,
  // which is rescaled from fTimeScale to the media's scale. For example, with a frame duration of
  // 1, an fTimeScale of 25 and a media scale of 25, 3 frames lands 3 units past the start.
  const TimeValue later = TrackTimeToMediaTime(0, tc) + c.frames_in * def.frameDuration *
                                                            GetMediaTimeScale(GetTrackMedia(tc)) /
                                                            def.fTimeScale;
  ASSERT_EQ(TCGetTimeCodeAtTime(handler, later, &frame, &def, &record, nullptr), kMovNoErr);
  EXPECT_EQ(frame, c.frame_number);
  EXPECT_EQ(TimeText(record.t, c.ntsc), c.text);

  // Turns on counter mode and writes the flags into the first sample description at offset 20, the
  // same offset the rebuild test reads them from. The counter read back must then equal the frame
  // number found above.
  def.flags |= tcCounter;
  Handle desc = NewHandle(0);
  GetMediaSampleDescription(GetTrackMedia(tc), 1, desc);
  kv::movies::StoreNative<int32_t>(*desc, 20, def.flags);
  ASSERT_EQ(SetMediaSampleDescription(GetTrackMedia(tc), 1, desc), kMovNoErr);
  ASSERT_EQ(TCGetTimeCodeAtTime(handler, later, nullptr, nullptr, &record, nullptr), kMovNoErr);
  EXPECT_EQ(record.counter, c.frame_number);
  DisposeHandle(desc);
}

// Each instance takes its case's name as its test name.
INSTANTIATE_TEST_SUITE_P(Table, TimecodeAtTime, testing::ValuesIn(kTimecodeCases),
                         [](const testing::TestParamInfo<TimecodeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TimecodeHandler, IsOnlyForTimecodeMedia) {
  Movie movie = NewMovie(1);
  Track track = NewMovieTrack(movie, 0, 0, 0);
  Media media = NewTrackMedia(track, kMovVideoMediaType, 600, nullptr, 0);
  // A video media has no timecode handler, and the movies error reports invalid media.
  EXPECT_EQ(GetMediaHandler(media), nullptr);
  EXPECT_EQ(GetMoviesError(), kMovInvalidMedia);
  // A null handler is refused with the same error rather than read.
  EXPECT_EQ(TCGetTimeCodeAtTime(nullptr, 0, nullptr, nullptr, nullptr, nullptr), kMovInvalidMedia);
  DisposeMovie(movie);
}

// ---- Source references -------------------------------------------------------------------------

std::vector<char> NameItem(const std::string& reel) {
  // The first two bytes hold the text length big-endian and the next two, the language, stay zero;
  // "REEL1" gives 00 05 00 00 followed by the five letters.
  std::vector<char> item(4);  // length and language, then the text
  kv::movies::StoreBE(item.data(), 0, reel.size(), 2);
  item.insert(item.end(), reel.begin(), reel.end());
  return item;
}

// Builds user data with a single 'name' item holding NameItem(reel); the caller disposes of it.
UserData SourceOf(const std::string& reel) {
  UserData ud = nullptr;
  EXPECT_EQ(NewUserData(&ud), kMovNoErr);
  const std::vector<char> item = NameItem(reel);
  Handle h = NewHandle(static_cast<int64_t>(item.size()));
  std::copy(item.begin(), item.end(), *h);
  EXPECT_EQ(AddUserData(ud, h, FourCC("name")), kMovNoErr);
  DisposeHandle(h);
  return ud;
}

// Answers the first 'name' item's bytes, or an empty vector when there is none.
std::vector<char> NameOf(UserData ud) {
  Handle h = NewHandle(0);
  std::vector<char> out;
  if (GetUserDataItem(ud, h, FourCC("name"), 1) == kMovNoErr) out.assign(*h, *h + GetHandleSize(h));
  DisposeHandle(h);
  return out;
}

TEST_F(TimecodeMovies, SourceReferenceIsTheDescriptionsNameAtom) {
  const std::string named = scratch_ / "named.mov", plain = scratch_ / "plain.mov";
  ASSERT_TRUE(MakeTimecodeMovie(named, false, "10:00:00:00", "REEL1"));
  ASSERT_TRUE(MakeTimecodeMovie(plain, false, "10:00:00:00"));
  // The named movie must yield its reel's name item, and the plain one no source at all.
  for (const auto& [path, reel] : {std::pair{named, std::string("REEL1")}, {plain, ""}}) {
    OpenMovie m(path, kMovReadPermission);
    ASSERT_EQ(m.err, kMovNoErr);
    Media media = GetTrackMedia(GetMovieIndTrackType(m.movie, 1, kTmcd, kMovTrackMediaType));
    Handle desc = NewHandle(0);
    GetMediaSampleDescription(media, 1, desc);
    UserData source = nullptr;
    EXPECT_EQ(TCGetSourceRef(GetMediaHandler(media), desc, &source), kMovNoErr);
    if (reel.empty()) {
      EXPECT_EQ(source, nullptr);
    } else {
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(NameOf(source), NameItem(reel));
    }
    // The source returned by TCGetTimeCodeAtTime must match TCGetSourceRef's, including both being
    // absent for the plain movie.
    UserData atTime = nullptr;
    EXPECT_EQ(TCGetTimeCodeAtTime(GetMediaHandler(media), 0, nullptr, nullptr, nullptr, &atTime),
              kMovNoErr);
    EXPECT_EQ(NameOf(atTime), NameOf(source));
    EXPECT_EQ(DisposeUserData(source), kMovNoErr);
    EXPECT_EQ(DisposeUserData(atTime), kMovNoErr);
    DisposeHandle(desc);
  }
}

TEST(TimecodeSourceReference, SetReplacesTheNameAndKeepsOtherExtensions) {
  Movie movie = NewMovie(1);
  Media media = NewTrackMedia(NewMovieTrack(movie, 0, 0, 0), kTmcd, 24, nullptr, 0);
  MediaHandler handler = GetMediaHandler(media);
  Handle desc = NewHandleClear(kMovTimeCodeDescriptionSize + 12);
  kv::movies::StoreNative<uint32_t>(*desc, 4, kTmcd);
  // Writes a 12-byte extension at offset 34 of size, type 'othr' and a payload word, ending at
  // offset 46.
  kv::movies::StoreBE(*desc, 34, 12, 4);  // an extension of another kind, kept in place
  kv::movies::StoreBE(*desc, 38, FourCC("othr"), 4);
  kv::movies::StoreBE(*desc, 42, 0xABCD1234u, 4);
  for (const char* reel : {"A", "REEL22"}) {
    UserData source = SourceOf(reel);
    ASSERT_EQ(TCSetSourceRef(handler, desc, source), kMovNoErr);
    DisposeUserData(source);
    const auto size = static_cast<size_t>(GetHandleSize(desc));
    // The first 46 bytes are the description and the kept 'othr' extension, then an 8-byte name
    // atom header and the item. "A" gives 46+8+5 = 59 and "REEL22" gives 46+8+10 = 64, so a second
    // set replaces the name atom rather than adding another.
    EXPECT_EQ(size, 46 + 8 + NameItem(reel).size());
    EXPECT_EQ(kv::movies::LoadNative<int32_t>(*desc, 0), static_cast<int32_t>(size));
    // The other extension's payload stays at the same offset after each set.
    EXPECT_EQ(kv::movies::BE32(*desc, 42), 0xABCD1234u);
    UserData back = nullptr;
    ASSERT_EQ(TCGetSourceRef(handler, desc, &back), kMovNoErr);
    EXPECT_EQ(NameOf(back), NameItem(reel));
    DisposeUserData(back);
  }
  // A damaged extension is refused, not read past the description's end.
  kv::movies::StoreBE(*desc, 34, 0x7FFFFFFF, 4);
  UserData none = nullptr;
  // Reading fails and leaves the out parameter null, and setting is refused the same way.
  EXPECT_EQ(TCGetSourceRef(handler, desc, &none), kMovInvalidSampleDescription);
  EXPECT_EQ(none, nullptr);
  UserData source = SourceOf("B");
  EXPECT_EQ(TCSetSourceRef(handler, desc, source), kMovInvalidSampleDescription);
  DisposeUserData(source);
  DisposeHandle(desc);
  DisposeMovie(movie);
}

// ---- Rebuilding a timecode track ---------------------------------------------------------------

// The old timecode track is replaced by a new one with its first sample, its flags and a new
// source reference, and the video track is made to refer to it; ffprobe reads the new track's
// start as the video's timecode.
TEST_F(TimecodeMovies, RebuiltTimecodeTrackIsTheVideosTimecodeForFfprobe) {
  const std::string path = scratch_ / "rebuilt.mov";
  ASSERT_TRUE(MakeTimecodeMovie(path, false, "10:00:00:00", "REEL1"));
  {
    OpenMovie m(path, kMovReadWritePermission);
    ASSERT_EQ(m.err, kMovNoErr);
    Track video = GetMovieIndTrackType(m.movie, 1, kMovVideoMediaType, kMovTrackMediaType);
    Track old = GetTrackReference(video, kTmcd, 1);
    ASSERT_NE(old, nullptr);
    Media oldMedia = GetTrackMedia(old);
    SampleReference64Record record{};
    TimeValue sampleTime = 0;
    int32_t n = 0;
    Handle oldDesc = NewHandle(0);
    // Takes the old track's first sample reference and description, so the new track can point at
    // the same stored timecode sample.
    ASSERT_EQ(GetMediaSampleReferences64(oldMedia, TrackTimeToMediaTime(0, old), &sampleTime,
                                         oldDesc, nullptr, 1, &n, &record),
              kMovNoErr);
    // The flags at offset 20 are carried over into the new description.
    const int32_t flags = kv::movies::LoadNative<int32_t>(*oldDesc, 20);
    DisposeMovieTrack(old);
    // Disposing the track also drops the video's reference to it.
    EXPECT_EQ(GetTrackReference(video, kTmcd, 1), nullptr);

    QVRect box{};
    GetMovieBox(m.movie, &box);
    // Sized to the movie's width and 20 high, in 16.16 fixed point.
    Track tc = NewMovieTrack(m.movie, box.right << 16, 20 << 16, 0);
    Media tcMedia = NewTrackMedia(tc, kTmcd, 25, nullptr, 0);
    ASSERT_NE(tcMedia, nullptr);
    Handle desc = NewHandleClear(kMovTimeCodeDescriptionSize);
    // Fills the description's size, type and flags; the remaining fields are the values this test
    // expects the rebuilt track to carry.
    kv::movies::StoreNative<int32_t>(*desc, 0, kMovTimeCodeDescriptionSize);
    kv::movies::StoreNative<uint32_t>(*desc, 4, kTmcd);
    kv::movies::StoreNative<uint16_t>(*desc, 14, 1);
    kv::movies::StoreNative<int32_t>(*desc, 20, flags);
    kv::movies::StoreNative<int32_t>(*desc, 24, 25);
    kv::movies::StoreNative<int32_t>(*desc, 28, 1);
    (*desc)[32] = 25;
    UserData source = SourceOf("REEL2");
    // The source reference is set before the description is used for the sample, so the written
    // sample description carries REEL2.
    ASSERT_EQ(TCSetSourceRef(GetMediaHandler(tcMedia), desc, source), kMovNoErr);
    DisposeUserData(source);
    ASSERT_EQ(BeginMediaEdits(tcMedia), kMovNoErr);
    // The reused record still points at the old sample's data; only its duration changes to 12
    // units of the media's scale of 25.
    record.durationPerSample = 12;
    ASSERT_EQ(AddMediaSampleReferences64(tcMedia, desc, 1, &record, nullptr), kMovNoErr);
    ASSERT_EQ(EndMediaEdits(tcMedia), kMovNoErr);
    // Inserts the whole media at track time 0 at rate 1.0, 0x10000 in 16.16 fixed point.
    ASSERT_EQ(InsertMediaIntoTrack(tc, 0, 0, GetMediaDuration(tcMedia), 0x10000), kMovNoErr);
    int32_t index = 0;
    ASSERT_EQ(AddTrackReference(video, tc, kTmcd, &index), kMovNoErr);
    EXPECT_EQ(GetTrackReference(video, kTmcd, index), tc);
    int32_t again = 0;
    // Adding the same reference again answers the existing index instead of a duplicate.
    ASSERT_EQ(AddTrackReference(video, tc, kTmcd, &again), kMovNoErr);
    EXPECT_EQ(again, index);
    ASSERT_EQ(UpdateMovieResource(m.movie, m.ref, kMovDataForkResID, nullptr), kMovNoErr);
    DisposeHandle(desc);
    DisposeHandle(oldDesc);
  }
  const std::string probed = ProbeTimecodes(path);
  // The video stream keeps its timecode with no reel, and the new timecode stream carries REEL2
  // and the same start as before.
  EXPECT_EQ(probed, "dvcp,10:00:00:00,\ntmcd,REEL2,10:00:00:00\n") << probed;

  // Read back: the disposed track's reference is gone, the new one is the first.
  OpenMovie m(path, kMovReadPermission);
  ASSERT_EQ(m.err, kMovNoErr);
  Track video = GetMovieIndTrackType(m.movie, 1, kMovVideoMediaType, kMovTrackMediaType);
  Track tc = GetTrackReference(video, kTmcd, 1);
  ASSERT_NE(tc, nullptr);
  int32_t frame = 0;
  EXPECT_EQ(
      TCGetTimeCodeAtTime(GetMediaHandler(GetTrackMedia(tc)), 0, &frame, nullptr, nullptr, nullptr),
      kMovNoErr);
  // The new track reads the old sample's data, so it still starts at frame 900000, 10:00:00:00 at
  // 25 frames.
  EXPECT_EQ(frame, 900000);
}

TEST_F(TimecodeMovies, DamagedTrackReferenceIsRefused) {
  const std::string path = scratch_ / "damaged.mov";
  ASSERT_TRUE(MakeTimecodeMovie(path, false, "10:00:00:00"));
  std::vector<char> bytes = movie_test::ReadFile(path);
  const std::string type = "tref";
  // Finds the first "tref" bytes; the four bytes after the type are its first child's size.
  const auto it = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
  ASSERT_NE(it, bytes.end());
  // The 'tmcd' child holds 3 bytes of track ids.
  kv::movies::StoreBE(bytes.data(), static_cast<size_t>(it - bytes.begin()) + 4, 11, 4);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  OpenMovie m(path, kMovReadPermission);
  EXPECT_EQ(m.err, kMovBadFileFormat);
  // The refused file is left byte-for-byte as written.
  EXPECT_EQ(movie_test::ReadFile(path), bytes);
}

// ---- Track settings and selections -------------------------------------------------------------

TEST(TrackSettings, CopyTakesVolumeAndMatrixButKeepsDimensions) {
  Movie movie = NewMovie(1);
  Track a = NewMovieTrack(movie, 320 << 16, 240 << 16, 0x80);
  Track b = NewMovieTrack(movie, 720 << 16, 480 << 16, 0x100);
  // The destination takes the source's volume, 0x80, but keeps its own 720x480 size; a null
  // destination is refused.
  EXPECT_EQ(CopyTrackSettings(a, b), kMovNoErr);
  EXPECT_EQ(GetTrackVolume(b), 0x80);
  Fixed w = 0, h = 0;
  GetTrackDimensions(b, &w, &h);
  EXPECT_EQ(w, 720 << 16);
  EXPECT_EQ(h, 480 << 16);
  EXPECT_EQ(CopyTrackSettings(a, nullptr), kMovInvalidTrack);
  DisposeMovie(movie);
}

TEST(TrackReferences, AreWithinOneMovie) {
  Movie one = NewMovie(1), two = NewMovie(1);
  Track a = NewMovieTrack(one, 0, 0, 0), b = NewMovieTrack(two, 0, 0, 0);
  // A reference to a track of another movie and a reference to the track itself are both refused,
  // and no reference is left behind.
  EXPECT_EQ(AddTrackReference(a, b, kTmcd, nullptr), kMovParamErr);
  EXPECT_EQ(AddTrackReference(a, a, kTmcd, nullptr), kMovParamErr);
  EXPECT_EQ(GetTrackReference(a, kTmcd, 1), nullptr);
  DisposeMovie(one);
  DisposeMovie(two);
}

struct SelectionCase {
  const char* name;
  TimeScale src_scale, dst_scale;
  TimeValue sel_start, sel_duration;  // in src's scale
  TimeValue dst_start;                // in dst's scale
  TimeValue expect_duration, expect_offset;
  TimeValue expect_media_start;  // media time at the pasted track's offset
};

// The source track plays 10 samples of 60 media units (scale 600) from track time 0.
const SelectionCase kSelectionCases[] = {
    {"whole_movie", 600, 600, 0, 600, 0, 600, 0, 0},
    {"whole_movie_rescaled", 600, 24, 0, 600, 0, 24, 0, 0},
    {"middle_at_a_later_start", 600, 24, 150, 300, 48, 60, 48, 150},
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class MovieSelections : public testing::TestWithParam<SelectionCase> {};

TEST_P(MovieSelections, AddPastesTheSelectedTracksAtTheDestinationSelection) {
  const SelectionCase& c = GetParam();
  Movie src = NewMovie(1), dst = NewMovie(1);
  SetMovieTimeScale(src, c.src_scale);
  SetMovieTimeScale(dst, c.dst_scale);
  Track track = NewMovieTrack(src, 0, 0, 0);
  Media media = NewTrackMedia(track, kMovVideoMediaType, 600, nullptr, 0);
  Handle desc = NewHandleClear(kMovImageDescriptionSize);
  kv::movies::StoreNative<int32_t>(*desc, 0, kMovImageDescriptionSize);
  kv::movies::StoreNative<uint32_t>(*desc, 4, FourCC("dvcp"));
  kv::movies::StoreNative<uint16_t>(*desc, 14, 1);
  SampleReference64Record r{0, 10 * 100, 60, 10, 0};
  ASSERT_EQ(AddMediaSampleReferences64(media, desc, 1, &r, nullptr), kMovNoErr);
  // The media is inserted from track time 0 over 600 units at rate 1.0, so track time and media
  // time match in the source.
  ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, 600, 0x10000), kMovNoErr);

  SetMovieSelection(src, c.sel_start, c.sel_duration);
  // The destination's zero-length selection is the point at which the source's selection is
  // pasted.
  SetMovieSelection(dst, c.dst_start, 0);
  ASSERT_EQ(AddMovieSelection(dst, src), kMovNoErr);
  ASSERT_EQ(GetMovieTrackCount(dst), 1);
  Track pasted = GetMovieIndTrack(dst, 1);
  EXPECT_EQ(GetMovieDuration(dst), c.expect_duration);
  EXPECT_EQ(GetTrackOffset(pasted), c.expect_offset);
  EXPECT_EQ(TrackTimeToMediaTime(c.expect_offset, pasted), c.expect_media_start);
  // The pasted media holds all 10 samples even when only part of the track is selected.
  EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(pasted)), 10);
  EXPECT_EQ(GetMediaTrack(GetTrackMedia(pasted)), pasted);
  DisposeMovie(src);  // the pasted track keeps its own media
  EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(pasted)), 10);
  DisposeHandle(desc);
  DisposeMovie(dst);
}

TEST(MovieSelection, EmptyAddsNothing) {
  Movie src = NewMovie(1), dst = NewMovie(1);
  NewTrackMedia(NewMovieTrack(src, 0, 0, 0), kMovVideoMediaType, 600, nullptr, 0);
  // A zero-length selection pastes no track.
  SetMovieSelection(src, 0, 0);
  EXPECT_EQ(AddMovieSelection(dst, src), kMovNoErr);
  EXPECT_EQ(GetMovieTrackCount(dst), 0);
  // A negative start is refused through the movies error, and a movie cannot be pasted into
  // itself.
  SetMovieSelection(src, -1, 5);
  EXPECT_EQ(GetMoviesError(), kMovParamErr);
  EXPECT_EQ(AddMovieSelection(dst, dst), kMovParamErr);
  DisposeMovie(src);
  DisposeMovie(dst);
}

// Each instance takes its case's name as its test name.
INSTANTIATE_TEST_SUITE_P(Table, MovieSelections, testing::ValuesIn(kSelectionCases),
                         [](const testing::TestParamInfo<SelectionCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
