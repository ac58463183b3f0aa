// The composition and media pass over sequences of the simulated host, read back object by
// object: tracks, fillers, dissolves, source clips and their media (extracted and read by sox,
// sample for sample against the source files), nests with level and pan effects, unexportable
// items, nested sequences and the 1000/1001 rates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/omfexport/composition_fixture.h"
#include "tests/omfexport/format_reader.h"

namespace {

using namespace druvan_pass_test;

constexpr int kRate = 48000;
constexpr std::int64_t kPerFrame = 1920;           // samples of one frame at 25 fps and 48000 Hz
constexpr std::size_t kMediaSamples = 12 * kRate;  // 300 frames
constexpr double kMediaFrames = 300;

std::int64_t T25(double frames) { return static_cast<std::int64_t>(frames) * kPerFrame; }

// Checks a source clip's media: its name, the sample count the master mob, the AIFC header and
// sox agree on, and the samples against the source from its first sample on.
void ExpectMedia(const ReadBack& file, omfObject_t clip, const std::string& path,
                 const std::string& name, std::int64_t length,
                 const std::vector<unsigned char>& expected, int bits = 16, int rate = kRate) {
  SCOPED_TRACE(name);
  const ClipMedia media = MediaOf(file, clip, path);
  EXPECT_EQ(media.name, name);
  EXPECT_EQ(media.length, length);
  ASSERT_FALSE(media.aifcPath.empty());
  const SoxRead read = ReadWithSox(media.aifcPath, bits);
  EXPECT_EQ(read.rate, std::to_string(rate));
  EXPECT_EQ(read.channels, "1");
  EXPECT_EQ(read.bits, std::to_string(bits));
  EXPECT_EQ(read.samples, std::to_string(length));
  EXPECT_EQ(read.bytes.size(),
            static_cast<std::size_t>(length) * static_cast<std::size_t>(bits / 8));
  EXPECT_TRUE(read.bytes == expected) << "the media's samples differ from the source's";
}

class DruvanComposition : public PassTest {
 protected:
  void SetUp() override {
    PassTest::SetUp();
    sourceA_ = MakeMedia("a.aiff", kRate, 16, kMediaSamples, 11);
    sourceB_ = MakeMedia("b.aiff", kRate, 16, kMediaSamples, 22);
    path_ = dir_ + "/pass.omf";
  }
  std::vector<unsigned char> sourceA_;
  std::vector<unsigned char> sourceB_;
  std::string path_;
};

TEST_F(DruvanComposition, GapAndClip) {
  QVDictInt* sequence = OpenSequences(
      {Sequence("Gap", 25, false,
                {Track({Clip("Tone", 50, 100, 10, 60, kMediaFrames, MediaFile("a.aiff"))})})},
      "Gap");
  ASSERT_NE(sequence, nullptr);
  const PassResult result = RunPass(sequence, PassOptions{}, path_);
  EXPECT_EQ(result.hostResult, 0);
  EXPECT_EQ(result.toolkitError, OM_ERR_NONE);

  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  const auto slots = CompositionSlots(file);
  ASSERT_EQ(slots.size(), 1u);
  const omfRational_t rate = RationalOf(slots[0], "OMFI:MSLT:EditRate");
  EXPECT_EQ(rate.numerator, kRate);
  EXPECT_EQ(rate.denominator, 1);
  omfObject_t description = RefOf(slots[0], "OMFI:MSLT:TrackDesc");
  EXPECT_EQ(IntOf(description, "OMFI:TRKD:TrackID"), 1);
  EXPECT_EQ(IntOf(description, "OMFI:TRKD:Origin"), 0);
  EXPECT_EQ(StringOf(description, "OMFI:TRKD:TrackName"), "Audio 1");

  const auto parts = Components(slots[0]);
  ASSERT_EQ(Classes(parts), "FILL SCLP");
  // Two seconds of gap at 48000 Hz.
  EXPECT_EQ(Lengths(parts), (std::vector<std::int64_t>{96000, T25(50)}));
  EXPECT_EQ(IntOf(parts[1], "OMFI:SCLP:SourceTrackID"), 1);
  // In at 10 frames with 25 frames of handle: the media begins at the source's first sample.
  EXPECT_EQ(IntOf(parts[1], "OMFI:SCLP:StartTime"), T25(10));
  ExpectMedia(file, parts[1], dir_ + "/tone.aifc", "Tone", T25(85),
              SourceRange(sourceA_, 16, 0, T25(85)));
}

struct FadeCase {
  const char* name;
  bool xfades;
  const char* classes;
  std::vector<std::int64_t> lengths;
  std::int64_t startA, mediaA, firstB, startB, mediaB;
};

// Clip A 0..110 with its fade (in 20), a centred cross-fade 90..110 (edit at 100), clip B
// 90..200 with its fade (in 40), 25 frames of handles.
const FadeCase kFadeCases[] = {
    {"CrossFadeAsDissolve",
     true,
     "SCLP TRAN SCLP",
     {T25(110), T25(20), T25(110)},
     T25(20),
     T25(155),
     T25(15),
     T25(25),
     T25(160)},
    // Without cross-fades the clips meet at the edit point, with nothing between them.
    {"CutAtTheEditPoint",
     false,
     "SCLP SCLP",
     {T25(100), T25(100)},
     T25(20),
     T25(145),
     T25(25),
     T25(25),
     T25(150)},
};

void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.name; }

class DruvanCrossFade : public DruvanComposition, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(DruvanCrossFade, TwoClipsJoinedByATransition) {
  const FadeCase& c = GetParam();
  QVDictInt* sequence = OpenSequences(
      {Sequence(
          "Fade", 25, false,
          {Track({Clip("A", 0, -1, 20, 130, kMediaFrames, MediaFile("a.aiff")), Transition(90, 110),
                  Clip("B", -1, 200, 40, 150, kMediaFrames, MediaFile("b.aiff"))})})},
      "Fade");
  ASSERT_NE(sequence, nullptr);
  PassOptions options;
  options.xfades = c.xfades;
  const PassResult result = RunPass(sequence, options, path_);
  EXPECT_EQ(result.hostResult, 0);
  EXPECT_EQ(result.toolkitError, OM_ERR_NONE);

  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  const auto slots = CompositionSlots(file);
  ASSERT_EQ(slots.size(), 1u);
  const auto parts = Components(slots[0]);
  ASSERT_EQ(Classes(parts), c.classes);
  EXPECT_EQ(Lengths(parts), c.lengths);
  // Either way the track ends where clip B ends.
  EXPECT_EQ(IntOf(RefOf(slots[0], "OMFI:MSLT:Segment"), "OMFI:CPNT:Length"), T25(200));
  if (c.xfades) {
    EXPECT_EQ(IntOf(parts[1], "OMFI:TRAN:CutPoint"), T25(10));
    omfObject_t effect = RefOf(parts[1], "OMFI:TRAN:Effect");
    EXPECT_EQ(StringOf(RefOf(effect, "OMFI:EFFE:EffectKind"), "OMFI:EDEF:EffectID"),
              "omfi:effect:MonoAudioDissolve");
    EXPECT_EQ(kv::omftoolkit::ClassOf(EffectArgument(effect, -3)), "VVAL");
  }
  omfObject_t clipA = parts.front();
  omfObject_t clipB = parts.back();
  EXPECT_EQ(IntOf(clipA, "OMFI:SCLP:StartTime"), c.startA);
  EXPECT_EQ(IntOf(clipB, "OMFI:SCLP:StartTime"), c.startB);
  ExpectMedia(file, clipA, dir_ + "/a.aifc", "A", c.mediaA, SourceRange(sourceA_, 16, 0, c.mediaA));
  ExpectMedia(file, clipB, dir_ + "/b.aifc", "B", c.mediaB,
              SourceRange(sourceB_, 16, c.firstB, c.mediaB));
}

INSTANTIATE_TEST_SUITE_P(Cases, DruvanCrossFade, ::testing::ValuesIn(kFadeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DruvanComposition, TransitionsAtBothEndsOfATrack) {
  // A fade in from nothing at the start of the track and a fade out into nothing at its end:
  // fillers of the transitions' lengths give them material on both sides.
  QVDictInt* sequence = OpenSequences(
      {Sequence(
          "Ends", 25, false,
          {Track({Transition(0, 10), Clip("A", -1, -1, 0, 70, kMediaFrames, MediaFile("a.aiff")),
                  Transition(60, 70)})})},
      "Ends");
  ASSERT_NE(sequence, nullptr);
  const PassResult result = RunPass(sequence, PassOptions{}, path_);
  EXPECT_EQ(result.hostResult, 0);
  EXPECT_EQ(result.toolkitError, OM_ERR_NONE);
  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  const auto slots = CompositionSlots(file);
  ASSERT_EQ(slots.size(), 1u);
  const auto parts = Components(slots[0]);
  ASSERT_EQ(Classes(parts), "FILL TRAN SCLP TRAN FILL");
  EXPECT_EQ(Lengths(parts),
            (std::vector<std::int64_t>{T25(10), T25(10), T25(70), T25(10), T25(10)}));
  EXPECT_EQ(IntOf(RefOf(slots[0], "OMFI:MSLT:Segment"), "OMFI:CPNT:Length"), T25(70));
}

TEST_F(DruvanComposition, TransitionsNextToDisabledClips) {
  // A disabled clip gives its transition nothing to fade from or into: fillers stand in for it,
  // so the first track does not fail for want of material and the second keeps its length.
  const Json::object_t off{{"enable", Bool(false)}};
  QVDictInt* sequence = OpenSequences(
      {Sequence(
          "Disabled fades", 25, false,
          {Track({Clip("Off", 0, -1, 0, 25, kMediaFrames, MediaFile("a.aiff"), off),
                  Transition(5, 25), Clip("B", -1, 60, 0, 55, kMediaFrames, MediaFile("b.aiff"))}),
           Track({Clip("A", 0, -1, 0, 60, kMediaFrames, MediaFile("a.aiff")), Transition(40, 60),
                  Clip("Off", -1, 100, 0, 60, kMediaFrames, MediaFile("b.aiff"), off)})})},
      "Disabled fades");
  ASSERT_NE(sequence, nullptr);
  const PassResult result = RunPass(sequence, PassOptions{}, path_);
  EXPECT_EQ(result.hostResult, 0);
  EXPECT_EQ(result.toolkitError, OM_ERR_NONE);
  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  const auto slots = CompositionSlots(file);
  ASSERT_EQ(slots.size(), 2u);
  const auto first = Components(slots[0]);
  ASSERT_EQ(Classes(first), "FILL FILL TRAN SCLP");
  EXPECT_EQ(Lengths(first), (std::vector<std::int64_t>{T25(5), T25(20), T25(20), T25(55)}));
  EXPECT_EQ(IntOf(RefOf(slots[0], "OMFI:MSLT:Segment"), "OMFI:CPNT:Length"), T25(60));
  const auto second = Components(slots[1]);
  ASSERT_EQ(Classes(second), "SCLP TRAN FILL");
  EXPECT_EQ(Lengths(second), (std::vector<std::int64_t>{T25(60), T25(20), T25(20)}));
  EXPECT_EQ(IntOf(RefOf(slots[1], "OMFI:MSLT:Segment"), "OMFI:CPNT:Length"), T25(60));
}

struct HandleCase {
  const char* name;
  double in, out, duration;
  int32_t handle;
  std::int64_t first, length, start;  // media first sample and length, clip start in the media
};

const HandleCase kHandleCases[] = {
    // in 10 with 25 frames of handle: the head handle stops at the source's first sample.
    {"HeadHandleStopsAtTheSourceStart", 10, 60, 300, 25, 0, T25(85), T25(10)},
    // out 150 + 25 passes the duration 160: the tail handle ends at the duration.
    {"TailHandleEndsAtTheDuration", 100, 150, 160, 25, T25(75), T25(85), T25(25)},
    {"BothHandlesWhole", 100, 150, 300, 25, T25(75), T25(100), T25(25)},
    {"NoHandles", 100, 150, 300, 0, T25(100), T25(50), 0},
};

void PrintTo(const HandleCase& c, std::ostream* os) { *os << c.name; }

class DruvanHandles : public DruvanComposition, public ::testing::WithParamInterface<HandleCase> {};

TEST_P(DruvanHandles, TrimmedClipMediaRange) {
  const HandleCase& c = GetParam();
  QVDictInt* sequence =
      OpenSequences({Sequence("Trim", 25, false,
                              {Track({Clip("Trimmed", 0, c.out - c.in, c.in, c.out, c.duration,
                                           MediaFile("a.aiff"))})})},
                    "Trim");
  ASSERT_NE(sequence, nullptr);
  PassOptions options;
  options.handle = c.handle;
  const PassResult result = RunPass(sequence, options, path_);
  EXPECT_EQ(result.hostResult, 0);
  EXPECT_EQ(result.toolkitError, OM_ERR_NONE);
  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  const auto parts = Components(CompositionSlots(file).at(0));
  ASSERT_EQ(Classes(parts), "SCLP");
  EXPECT_EQ(IntOf(parts[0], "OMFI:CPNT:Length"), T25(c.out - c.in));
  EXPECT_EQ(IntOf(parts[0], "OMFI:SCLP:StartTime"), c.start);
  ExpectMedia(file, parts[0], dir_ + "/trimmed.aifc", "Trimmed", c.length,
              SourceRange(sourceA_, 16, c.first, c.length));
}

INSTANTIATE_TEST_SUITE_P(Cases, DruvanHandles, ::testing::ValuesIn(kHandleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The rational of a control value.
omfRational_t ControlValue(omfObject_t object, const char* property) {
  return ValueRational(object, property);
}

struct Point {
  std::int32_t time;
  std::int32_t value;
};

std::vector<Point> VaryingPoints(omfObject_t control, std::int32_t length) {
  std::vector<Point> points;
  EXPECT_EQ(kv::omftoolkit::ClassOf(control), "VVAL");
  for (omfObject_t point : RefsOf(control, "OMFI:VVAL:PointList")) {
    const omfRational_t time = RationalOf(point, "OMFI:CTLP:Time");
    EXPECT_EQ(time.denominator, length);
    const omfRational_t value = ControlValue(point, "OMFI:CTLP:Value");
    EXPECT_EQ(value.denominator, 536870912);
    points.push_back({time.numerator, value.numerator});
  }
  return points;
}

bool operator==(const Point& a, const Point& b) { return a.time == b.time && a.value == b.value; }

void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.time << ", " << p.value << ")"; }

constexpr std::int32_t kUnity = 536870912;
constexpr std::int32_t kHalf = 268435456;

TEST_F(DruvanComposition, LevelAndPanKeyframes) {
  const std::vector<std::pair<double, double>> levelKeys = {{20, 0.5}, {40, 1.0}};
  const std::vector<std::pair<double, double>> none = {};
  const std::vector<std::pair<double, double>> instantKeys = {{0, 0.2}, {10, 0.8}};
  QVDictInt* sequence = OpenSequences(
      {Sequence("Keys", 25, false,
                {Track({Clip("Keyed", 0, 50, 10, 60, kMediaFrames, MediaFile("a.aiff"),
                             {{"volume", Parameter(1.0, &levelKeys)},
                              {"pan", Parameter(0.25, nullptr)},
                              {"panInvert", Bool(true)}}),
                        Clip("Constant", 50, 70, 0, 20, kMediaFrames, MediaFile("a.aiff"),
                             {{"volume", Parameter(0.5, &none)}}),
                        // Levels of 4.0 and more do not fit the numerator: held at its maximum.
                        Clip("Loud", 70, 90, 0, 20, kMediaFrames, MediaFile("a.aiff"),
                             {{"volume", Parameter(5.0, &none)}}),
                        // No length to place control points in: constant controls.
                        Clip("Instant", 90, 90, 0, 0, kMediaFrames, MediaFile("a.aiff"),
                             {{"volume", Parameter(1.0, &instantKeys)}})})})},
      "Keys");
  ASSERT_NE(sequence, nullptr);
  PassOptions options;
  options.levels = true;
  options.pan = true;
  const PassResult result = RunPass(sequence, options, path_);
  EXPECT_EQ(result.hostResult, 0);
  EXPECT_EQ(result.toolkitError, OM_ERR_NONE);

  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  const auto parts = Components(CompositionSlots(file).at(0));
  ASSERT_EQ(Classes(parts), "NEST NEST NEST NEST");
  EXPECT_EQ(Lengths(parts), (std::vector<std::int64_t>{T25(50), T25(20), T25(20), 0}));

  struct Expected {
    const char* name;
    std::int32_t length;
    std::vector<Point> level;  // empty: a constant control of levelConstant
    std::int32_t levelConstant;
    std::vector<Point> pan;
    std::int32_t panConstant;
  };
  const std::int32_t c0 = static_cast<std::int32_t>(T25(50));
  const std::int32_t c1 = static_cast<std::int32_t>(T25(20));
  // Inverted pan 0.25 is -0.25, a quarter left of centre: 0.375 of full scale.
  const std::int32_t quarterLeft = 201326592;
  const Expected expected[] = {
      {"Keyed",
       c0,
       {{0, kHalf}, {c0 / 5, kHalf}, {c0 * 3 / 5, kUnity}, {c0, kUnity}},
       0,
       {{0, quarterLeft}, {c0, quarterLeft}},
       0},
      {"Constant", c1, {}, kHalf, {{0, kHalf}, {c1, kHalf}}, 0},
      {"Loud", c1, {}, std::numeric_limits<std::int32_t>::max(), {{0, kHalf}, {c1, kHalf}}, 0},
      {"Instant", 0, {}, kUnity, {}, kHalf},
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    omfObject_t nest = parts[i];
    EXPECT_EQ(IntOf(nest, "OMFI:CPNT:Length"), e.length);
    const auto nestSlots = RefsOf(nest, "OMFI:NEST:Slots");
    ASSERT_EQ(Classes(nestSlots), "SCLP EFFE");
    EXPECT_EQ(IntOf(nestSlots[0], "OMFI:CPNT:Length"), e.length);
    EXPECT_EQ(MediaOf(file, nestSlots[0], dir_ + "/" + std::to_string(i) + ".aifc").name, e.name);

    omfObject_t level = nestSlots[1];
    EXPECT_EQ(StringOf(RefOf(level, "OMFI:EFFE:EffectKind"), "OMFI:EDEF:EffectID"),
              "omfi:effect:MonoAudioGain");
    EXPECT_EQ(IntOf(level, "OMFI:CPNT:Length"), e.length);
    omfObject_t levelControl = EffectArgument(level, 1);
    if (e.level.empty()) {
      ASSERT_EQ(kv::omftoolkit::ClassOf(levelControl), "CVAL");
      const omfRational_t constant = ControlValue(levelControl, "OMFI:CVAL:Value");
      EXPECT_EQ(constant.numerator, e.levelConstant);
      EXPECT_EQ(constant.denominator, 536870912);
    } else {
      EXPECT_EQ(VaryingPoints(levelControl, e.length), e.level);
    }

    omfObject_t pan = EffectArgument(level, -1);
    ASSERT_EQ(kv::omftoolkit::ClassOf(pan), "EFFE");
    EXPECT_EQ(StringOf(RefOf(pan, "OMFI:EFFE:EffectKind"), "OMFI:EDEF:EffectID"),
              "omfi:effect:MonoAudioPan");
    omfObject_t panControl = EffectArgument(pan, 1);
    if (e.pan.empty()) {
      ASSERT_EQ(kv::omftoolkit::ClassOf(panControl), "CVAL");
      EXPECT_EQ(ControlValue(panControl, "OMFI:CVAL:Value").numerator, e.panConstant);
    } else {
      EXPECT_EQ(VaryingPoints(panControl, e.length), e.pan);
    }
    omfObject_t reference = EffectArgument(pan, -1);
    ASSERT_EQ(kv::omftoolkit::ClassOf(reference), "SREF");
    EXPECT_EQ(IntOf(reference, "OMFI:SREF:RelativeScope"), 0);
    EXPECT_EQ(IntOf(reference, "OMFI:SREF:RelativeSlot"), 1);
    EXPECT_EQ(IntOf(reference, "OMFI:CPNT:Length"), e.length);
  }
}

TEST_F(DruvanComposition, NestedSequenceIsRenderedAsOneClip) {
  const Json inner =
      Sequence("Inner", 25, false,
               {Track({Clip("Inner Tone", 0, 200, 0, 200, kMediaFrames, MediaFile("a.aiff"))})});
  Json nested = Clip("Nest", 25, 75, 10, 60, 200, Json(), {{"clip", inner}});
  QVDictInt* sequence = OpenSequences({Sequence("Outer", 25, false, {Track({nested})})}, "Outer");
  ASSERT_NE(sequence, nullptr);
  const PassResult result = RunPass(sequence, PassOptions{}, path_);
  EXPECT_EQ(result.hostResult, 0);
  EXPECT_EQ(result.toolkitError, OM_ERR_NONE);
  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  const auto parts = Components(CompositionSlots(file).at(0));
  ASSERT_EQ(Classes(parts), "FILL SCLP");
  EXPECT_EQ(Lengths(parts), (std::vector<std::int64_t>{T25(25), T25(50)}));
  EXPECT_EQ(IntOf(parts[1], "OMFI:SCLP:StartTime"), T25(10));
  // The nested sequence plays clip A from its first frame at level 1, so its mix over the
  // media's range (with the handles) is A's own samples.
  QVItemSpec spec{};
  QVItemSpecMake(&spec, kTrackKindAudio, 1, 1);
  EXPECT_EQ(QVClipHasUnexportableMedia(sequence, &spec, 0), 0);
  ExpectMedia(file, parts[1], dir_ + "/nest.aifc", "Nest", T25(85),
              SourceRange(sourceA_, 16, 0, T25(85)));
}

// The 16-bit samples of big-endian bytes.
std::vector<int> Samples16(const std::vector<unsigned char>& bytes) {
  std::vector<int> samples;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>((bytes[i] << 8) | bytes[i + 1]));
  }
  return samples;
}

// Every sample of the media within one step of the source's times gain.
::testing::AssertionResult WithinOneStep(const std::vector<unsigned char>& media,
                                         const std::vector<unsigned char>& source, double gain) {
  const std::vector<int> got = Samples16(media);
  const std::vector<int> want = Samples16(source);
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " samples, not " << want.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::fabs(got[i] - want[i] * gain) > 1.0) {
      return ::testing::AssertionFailure()
             << "sample " << i << " is " << got[i] << ", not " << want[i] << " x " << gain;
    }
  }
  return ::testing::AssertionSuccess();
}

// Each level reaches the listener once. With levels exported, the media hold the source's own
// samples (a nested sequence: its mix, its items' levels in it) and the clips' gain effects
// carry their levels; without, the media carry the levels.
class LevelsReachTheListenerOnce : public DruvanComposition,
                                   public ::testing::WithParamInterface<bool> {};

TEST_P(LevelsReachTheListenerOnce, InTheGainEffectOrInTheMedia) {
  const bool levels = GetParam();
  const std::vector<std::pair<double, double>> none = {};
  const std::vector<std::pair<double, double>> fadeIn = {{100, 0.0}, {125, 1.0}};
  const Json inner =
      Sequence("Inner", 25, false,
               {Track({Clip("Inner Half", 0, 200, 0, 200, kMediaFrames, MediaFile("b.aiff"),
                            {{"volume", Parameter(0.5, &none)}})})});
  QVDictInt* sequence = OpenSequences(
      {Sequence("Levels", 25, false,
                {Track({Clip("Half", 0, 50, 50, 100, kMediaFrames, MediaFile("a.aiff"),
                             {{"volume", Parameter(0.5, &none)}}),
                        Clip("Fade In", 50, 100, 100, 150, kMediaFrames, MediaFile("a.aiff"),
                             {{"volume", Parameter(1.0, &fadeIn)}}),
                        Clip("Nest", 100, 150, 10, 60, 200, Json(),
                             {{"clip", inner}, {"volume", Parameter(0.5, &none)}})})})},
      "Levels");
  ASSERT_NE(sequence, nullptr);
  PassOptions options;
  options.levels = levels;
  const PassResult result = RunPass(sequence, options, path_);
  EXPECT_EQ(result.hostResult, 0);
  EXPECT_EQ(result.toolkitError, OM_ERR_NONE);
  ExpectHeaderOnObject1(path_);
  ExpectMediaInOneSegment(path_, 3);

  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  const auto parts = Components(CompositionSlots(file).at(0));
  ASSERT_EQ(Classes(parts), levels ? "NEST NEST NEST" : "SCLP SCLP SCLP");
  // The source clip of each part, and its level effect's control when levels are exported.
  std::vector<omfObject_t> clips;
  std::vector<omfObject_t> controls;
  for (omfObject_t part : parts) {
    if (!levels) {
      clips.push_back(part);
      continue;
    }
    const auto slots = RefsOf(part, "OMFI:NEST:Slots");
    ASSERT_EQ(Classes(slots), "SCLP EFFE");
    EXPECT_EQ(StringOf(RefOf(slots[1], "OMFI:EFFE:EffectKind"), "OMFI:EDEF:EffectID"),
              "omfi:effect:MonoAudioGain");
    clips.push_back(slots[0]);
    controls.push_back(EffectArgument(slots[1], 1));
  }
  auto media = [&](std::size_t i) {
    const ClipMedia m = MediaOf(file, clips[i], dir_ + "/" + std::to_string(i) + ".aifc");
    return ReadWithSox(m.aifcPath, 16).bytes;
  };
  // Every clip's media reach 25 frames of handle on each side (the nest's from its first frame).
  const std::vector<unsigned char> half = SourceRange(sourceA_, 16, T25(25), T25(100));
  const std::vector<unsigned char> fade = SourceRange(sourceA_, 16, T25(75), T25(100));
  const std::vector<unsigned char> nest = SourceRange(sourceB_, 16, 0, T25(85));
  if (levels) {
    EXPECT_TRUE(WithinOneStep(media(0), half, 1.0));
    EXPECT_TRUE(WithinOneStep(media(1), fade, 1.0)) << "a fade-in's media are the plain source";
    // The nested sequence's mix holds its item's level; the nesting item's is its effect's.
    EXPECT_TRUE(WithinOneStep(media(2), nest, 0.5));
    for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
      ASSERT_EQ(kv::omftoolkit::ClassOf(controls[i]), "CVAL");
      EXPECT_EQ(ControlValue(controls[i], "OMFI:CVAL:Value").numerator, kHalf);
    }
    const std::int32_t c = static_cast<std::int32_t>(T25(50));
    EXPECT_EQ(VaryingPoints(controls[1], c),
              (std::vector<Point>{{0, 0}, {c / 2, kUnity}, {c, kUnity}}));
  } else {
    EXPECT_TRUE(WithinOneStep(media(0), half, 0.5));
    EXPECT_TRUE(WithinOneStep(media(2), nest, 0.25));
    // The fade starts from silence at the clip's first sample (its in point, 25 frames in).
    const std::vector<int> faded = Samples16(media(1));
    ASSERT_EQ(faded.size(), static_cast<std::size_t>(T25(100)));
    EXPECT_EQ(faded[static_cast<std::size_t>(T25(25))], 0);
    EXPECT_FALSE(WithinOneStep(media(1), fade, 1.0));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LevelsReachTheListenerOnce, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Exported" : "NotExported"; });

TEST_F(DruvanComposition, UnexportableItemIsWrittenAsZeroedSilence) {
  // The offline item follows a rendered clip, and the buffer starts full of a pattern: neither
  // the pattern nor the previous clip's audio may reach its media.
  QVDictInt* sequence = OpenSequences(
      {Sequence("Offline", 25, false,
                {Track({Clip("Real", 0, 50, 10, 60, kMediaFrames, MediaFile("a.aiff")),
                        Clip("Lost", 50, 100, 10, 60, kMediaFrames, OfflineFile("Lost.aiff"))})})},
      "Offline");
  ASSERT_NE(sequence, nullptr);
  const PassResult result = RunPass(sequence, PassOptions{}, path_);
  EXPECT_EQ(result.hostResult, 0);
  EXPECT_EQ(result.toolkitError, OM_ERR_NONE);
  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  const auto parts = Components(CompositionSlots(file).at(0));
  ASSERT_EQ(Classes(parts), "SCLP SCLP");
  ExpectMedia(file, parts[0], dir_ + "/real.aifc", "Real", T25(85),
              SourceRange(sourceA_, 16, 0, T25(85)));
  ExpectMedia(file, parts[1], dir_ + "/lost.aifc", std::string("Lost") + kOfflineSuffix, T25(85),
              std::vector<unsigned char>(static_cast<std::size_t>(T25(85)) * 2, 0));
}

TEST_F(DruvanComposition, DisabledTracksAndItemsAreLeftOut) {
  QVDictInt* sequence = OpenSequences(
      {Sequence("Disabled", 25, false,
                {Track({Clip("Off", 0, 50, 0, 50, kMediaFrames, MediaFile("a.aiff"))},
                       {{"enable", Bool(false)}}),
                 Track({}),
                 Track({Clip("Skipped", 0, 25, 0, 25, kMediaFrames, MediaFile("a.aiff"),
                             {{"enable", Bool(false)}}),
                        Clip("Kept", 50, 75, 0, 25, kMediaFrames, MediaFile("b.aiff"))})})},
      "Disabled");
  ASSERT_NE(sequence, nullptr);
  const PassResult result = RunPass(sequence, PassOptions{}, path_);
  EXPECT_EQ(result.hostResult, 0);
  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  const auto slots = CompositionSlots(file);
  ASSERT_EQ(slots.size(), 1u);
  // Tracks keep the host's numbering: the only exported track is the third.
  EXPECT_EQ(IntOf(RefOf(slots[0], "OMFI:MSLT:TrackDesc"), "OMFI:TRKD:TrackID"), 3);
  EXPECT_EQ(StringOf(RefOf(slots[0], "OMFI:MSLT:TrackDesc"), "OMFI:TRKD:TrackName"), "Audio 3");
  const auto parts = Components(slots[0]);
  ASSERT_EQ(Classes(parts), "FILL SCLP");
  EXPECT_EQ(Lengths(parts), (std::vector<std::int64_t>{T25(50), T25(25)}));
  EXPECT_EQ(MediaOf(file, parts[1], dir_ + "/kept.aifc").name, "Kept");
}

// A pass that stops in its second chunk, whatever stops it, writes no clip of the sequence
// and leaves a file the toolkit reads.
struct PassFault {
  const char* name;
  void (*arm)();
  int32_t hostResult;
};

class StoppedPass : public DruvanComposition, public ::testing::WithParamInterface<PassFault> {};

TEST_P(StoppedPass, EndsThePassAtOnce) {
  GetParam().arm();
  // 3.4 seconds of media per clip with its handles: the second chunk stops.
  QVDictInt* sequence = OpenSequences(
      {Sequence("Stopped", 25, false,
                {Track({Clip("First", 0, 50, 10, 60, kMediaFrames, MediaFile("a.aiff")),
                        Clip("Second", 50, 100, 10, 60, kMediaFrames, MediaFile("b.aiff"))})})},
      "Stopped");
  ASSERT_NE(sequence, nullptr);
  const PassResult result = RunPass(sequence, PassOptions{}, path_);
  EXPECT_EQ(result.hostResult, GetParam().hostResult);
  EXPECT_EQ(result.toolkitError, OM_ERR_NONE);
  ReadBack file(path_);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  EXPECT_EQ(Classes(Components(CompositionSlots(file).at(0))), "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StoppedPass,
    ::testing::Values(
        PassFault{
            "Cancel",
            [] {
              std::string error;
              ASSERT_EQ(kv::host::LoadUserScript(R"({"progress": [{"cancelAt": 2}]})", &error), 0)
                  << error;
            },
            kQVErrCancelled},
        PassFault{"RenderFailure",
                  [] { kv::host::InjectFailure("QVReaderRenderAudio", kQVErrGeneral, 2); },
                  kQVErrGeneral}),
    [](const ::testing::TestParamInfo<PassFault>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The 1000/1001 rates: a frame lasts a fractional number of samples, and every length must
// still be whole, add up along the track, and lie inside the media written for it.

struct NtscCase {
  const char* name;
  int rate;
  int bits;
  int frameBase;
};

const NtscCase kNtscCases[] = {
    {"Ntsc30At48000", 48000, 16, 30},
    {"Ntsc30At44100In24Bit", 44100, 24, 30},
    {"Ntsc24At32000", 32000, 16, 24},
    {"Ntsc60At96000", 96000, 16, 60},
};

// Whole samples at the start of frames: the exact value rounded down, computed in integers.
std::int64_t SampleOf(double frames, const NtscCase& c) {
  const auto f = static_cast<std::int64_t>(frames);
  return f * c.rate * 1001 / (static_cast<std::int64_t>(c.frameBase) * 1000);
}

void PrintTo(const NtscCase& c, std::ostream* os) { *os << c.name; }

class DruvanNtscPass : public PassTest, public ::testing::WithParamInterface<NtscCase> {};

TEST_P(DruvanNtscPass, WholeSamplesThroughout) {
  const NtscCase& c = GetParam();
  const std::size_t mediaSamples = static_cast<std::size_t>(c.rate) * 10;
  const auto source = MakeMedia("n.aiff", c.rate, c.bits, mediaSamples, 33);
  const double duration = 280;
  QVDictInt* sequence = OpenSequences(
      {Sequence(
          "Ntsc", c.frameBase, true,
          {Track({Clip("N1", 7, 38, 3, 34, duration, MediaFile("n.aiff")),
                  Clip("N2", 38, -1, 11, 25, duration, MediaFile("n.aiff")), Transition(49, 52),
                  // N3 ends where its source ends: no tail handle. At 48000 Hz its 28
                  // frames take one sample more on the track than in its source, and
                  // the media must still hold them.
                  Clip("N3", -1, 77, 100, 128, 128, MediaFile("n.aiff"))})})},
      "Ntsc");
  ASSERT_NE(sequence, nullptr);
  PassOptions options;
  options.rate = static_cast<float>(c.rate);
  options.bits = c.bits;
  options.handle = 5;
  const std::string path = dir_ + "/ntsc.omf";
  const PassResult result = RunPass(sequence, options, path);
  EXPECT_EQ(result.hostResult, 0);
  EXPECT_EQ(result.toolkitError, OM_ERR_NONE);

  ReadBack file(path);
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  const auto slots = CompositionSlots(file);
  ASSERT_EQ(slots.size(), 1u);
  const auto parts = Components(slots[0]);
  ASSERT_EQ(Classes(parts), "FILL SCLP SCLP TRAN SCLP");
  // Lengths are differences of whole sample positions, so the track ends exactly at the
  // sample where the last clip ends.
  EXPECT_EQ(Lengths(parts),
            (std::vector<std::int64_t>{
                SampleOf(7, c), SampleOf(38, c) - SampleOf(7, c), SampleOf(52, c) - SampleOf(38, c),
                SampleOf(52, c) - SampleOf(49, c), SampleOf(77, c) - SampleOf(49, c)}));
  EXPECT_EQ(IntOf(RefOf(slots[0], "OMFI:MSLT:Segment"), "OMFI:CPNT:Length"), SampleOf(77, c));

  struct ClipCase {
    std::size_t part;
    double in;  // with transitions
    double out;
    double duration;
  };
  const ClipCase clips[] = {{1, 3, 34, duration}, {2, 11, 25, duration}, {4, 100, 128, 128}};
  for (const ClipCase& clip : clips) {
    SCOPED_TRACE(clip.part);
    omfObject_t sourceClip = parts[clip.part];
    const std::int64_t headStart = SampleOf(std::max(0.0, clip.in - 5), c);
    const std::int64_t start = IntOf(sourceClip, "OMFI:SCLP:StartTime");
    const std::int64_t length = IntOf(sourceClip, "OMFI:CPNT:Length");
    EXPECT_EQ(start, SampleOf(clip.in, c) - headStart);
    const ClipMedia media =
        MediaOf(file, sourceClip, dir_ + "/n" + std::to_string(clip.part) + ".aifc");
    ASSERT_FALSE(media.aifcPath.empty());
    // The media holds the whole clip and its tail handle.
    EXPECT_LE(start + length, media.length);
    EXPECT_GE(media.length, SampleOf(std::min(clip.out + 5, clip.duration), c) - headStart);
    const SoxRead read = ReadWithSox(media.aifcPath, c.bits);
    EXPECT_EQ(read.rate, std::to_string(c.rate));
    EXPECT_EQ(read.samples, std::to_string(media.length));
    EXPECT_TRUE(read.bytes == SourceRange(source, c.bits, headStart, media.length))
        << "the media's samples differ from the source's";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DruvanNtscPass, ::testing::ValuesIn(kNtscCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
