// Keyframe points of clip parameters: collecting and counting them agree, and the level and pan
// effects carry them as constant or varying rational controls.
#include "omfexport/omfkeyframes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "omfexport/omfwrap.h"
#include "tests/omfexport/omf_fixture.h"

namespace {

using namespace omf_test;

// Linear between readable keys, held at the ends; fails when asked to.
struct Interpolation {
  // The entries given to the source, kept here as well so that Interpolate can read them through
  // the context pointer.
  std::vector<OMFKeyframeEntry> keys;
  // When set, every call to Interpolate returns 1 and writes no value, which models a host that
  // cannot interpolate.
  bool fail = false;
};

// Callback given to the source: the context is an Interpolation, the second time argument is
// ignored, and it returns 0 with *value set or 1 on failure. Example: with keys 5→0.0 and 30→1.0,
// t=20 gives f=(20-5)/25=0.6, which is the 0.6 end point expected by KeyBeyondEnd.
std::int32_t Interpolate(void* context, double t, double, float* value) {
  const auto* self = static_cast<Interpolation*>(context);
  // Only readable keys take part, so in UnreadableKeyPassedOver the 9.0 at frame 5 never reaches a
  // value and t=0 takes 0.5 from the key at 10.
  std::vector<OMFKeyframeEntry> keys;
  for (const auto& k : self->keys) {
    if (k.readable) keys.push_back(k);
  }
  // With no readable key there is nothing to hold or interpolate, so this counts as a failure.
  if (self->fail || keys.empty()) return 1;
  // At or before the first key the first value is held: in KeysInside, t=0 with the first key at 5
  // gives 0.2.
  if (t <= keys.front().when) {
    *value = keys.front().value;
    return 0;
  }
  // The first key at or after t brackets it together with the key before it.
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (t <= keys[i].when) {
      // In LaterStart, t=10 between 5→0.0 and 15→1.0 gives f=0.5 and the value 0.5.
      const double f = (t - keys[i - 1].when) / (keys[i].when - keys[i - 1].when);
      *value = static_cast<float>(keys[i - 1].value + (keys[i].value - keys[i - 1].value) * f);
      return 0;
    }
  }
  *value = keys.back().value;
  // Past the last key its value is held: in AllKeysBeforeStart, t=20 gives 0.75.
  return 0;
}

// One keyframe scenario, run through both collecting and counting.
struct CollectCase {
  const char* name;
  // False models a parameter without a keyframe list; the default 0.7 given at collection then
  // fills both edge points, or no point when edgePoints is off.
  bool hasList;
  std::vector<OMFKeyframeEntry> keys;
  double start;
  double end;
  // Whether interpolated points are added at start and end. KeyAtStart gets no separate start
  // point because a key already sits at 0.
  bool edgePoints;
  // Negates each collected value, edge points included.
  bool invert;
  std::vector<OMFWhenValue> expected;  // the points collected
  std::int32_t count;                  // what counting says (a missing list counts 2)
};

// Rules the table expects: keys before start give no point of their own but set the start value,
// the first key at or past end is the last one used (the 25 in KeyAtEndStopsTheScan is dropped),
// and a key past end yields an interpolated end point.
const std::vector<CollectCase>& CollectCases() {
  static const std::vector<CollectCase> cases = {
      {"NoListWithEdgePoints", false, {}, 0, 20, true, false, {{0, 0.7f}, {20, 0.7f}}, 2},
      {"NoListWithoutEdgePoints", false, {}, 0, 20, false, false, {}, 2},
      {"EmptyList", true, {}, 0, 20, true, false, {}, 0},
      {"KeysInside",
       true,
       {{5, 0.2f, true}, {10, 0.4f, true}, {15, 0.6f, true}},
       0,
       20,
       true,
       false,
       {{0, 0.2f}, {5, 0.2f}, {10, 0.4f}, {15, 0.6f}, {20, 0.6f}},
       5},
      {"KeyAtStart",
       true,
       {{0, 0.1f, true}, {10, 0.3f, true}},
       0,
       20,
       true,
       false,
       {{0, 0.1f}, {10, 0.3f}, {20, 0.3f}},
       3},
      {"KeyAtEndStopsTheScan",
       true,
       {{5, 0.5f, true}, {20, 1.0f, true}, {25, 0.0f, true}},
       0,
       20,
       true,
       false,
       {{0, 0.5f}, {5, 0.5f}, {20, 1.0f}},
       3},
      {"AllKeysBeforeStart",
       true,
       {{-10, 0.25f, true}, {-5, 0.75f, true}},
       0,
       20,
       true,
       false,
       {{0, 0.75f}, {20, 0.75f}},
       2},
      {"KeyBeyondEnd",
       true,
       {{5, 0.0f, true}, {30, 1.0f, true}},
       0,
       20,
       true,
       false,
       {{0, 0.0f}, {5, 0.0f}, {20, 0.6f}},
       3},
      {"OnlyKeyBeyondEnd",
       true,
       {{30, 0.5f, true}},
       0,
       20,
       true,
       false,
       {{0, 0.5f}, {20, 0.5f}},
       2},
      {"UnreadableKeyPassedOver",
       true,
       {{5, 9.0f, false}, {10, 0.5f, true}},
       0,
       20,
       true,
       false,
       {{0, 0.5f}, {10, 0.5f}, {20, 0.5f}},
       3},
      {"LaterStart",
       true,
       {{5, 0.0f, true}, {15, 1.0f, true}},
       10,
       30,
       true,
       false,
       {{10, 0.5f}, {15, 1.0f}, {30, 1.0f}},
       3},
      {"InvertedFlipsEveryValue",
       true,
       {{5, 0.6f, true}},
       0,
       20,
       true,
       true,
       {{0, -0.6f}, {5, -0.6f}, {20, -0.6f}},
       3},
  };
  return cases;
}

// Fixture parameterised by one CollectCase row.
class OmfKeyframeCollect : public ::testing::TestWithParam<CollectCase> {};

// Collects with the default 0.7 and the row's invert flag, then counts the same range with a
// missing list counted as 2. The two agree except for a missing list without edge points, which
// collects nothing yet counts 2.
TEST_P(OmfKeyframeCollect, PointsAndCountAgree) {
  const CollectCase& c = GetParam();
  // Copies the row's keys, so the callback sees the same keys as the source; fail stays false.
  Interpolation interpolation{c.keys};
  // The entry pointer refers to the row inside the static table, so it stays valid for the whole
  // test.
  const OMFKeyframeSource source{c.hasList, c.keys.data(), c.keys.size(), Interpolate,
                                 &interpolation};
  OMFKeyframeList points;
  OMFCollectKeyframePoints(source, 0.7f, c.start, c.end, c.edgePoints, c.invert, &points);
  // A fatal check, so the loop below never indexes past expected.
  ASSERT_EQ(points.Count(), c.expected.size());
  for (std::size_t i = 0; i < points.Count(); ++i) {
    EXPECT_DOUBLE_EQ(points[i].when, c.expected[i].when) << i;
    // Values are floats produced by interpolation and inversion, so they are compared within a
    // tolerance. Times are compared exactly.
    EXPECT_NEAR(points[i].value, c.expected[i].value, 1e-6) << i;
  }
  // Counting takes no default value and no invert flag, so only the key positions and the edge
  // points decide the result.
  EXPECT_EQ(OMFCountKeyframePoints(source, true, c.start, c.end, c.edgePoints), c.count);
}

// The row name becomes the test name, so each name in the table must be unique and usable as an
// identifier.
INSTANTIATE_TEST_SUITE_P(Cases, OmfKeyframeCollect, ::testing::ValuesIn(CollectCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// With no list, the second argument alone decides between 2 and 0.
TEST(OmfKeyframeCount, MissingListCountsTwoOnlyWhenAsked) {
  // Neither entries nor a callback: counting must get by without calling interpolation, because
  // the callback is null here.
  const OMFKeyframeSource none{false, nullptr, 0, nullptr, nullptr};
  EXPECT_EQ(OMFCountKeyframePoints(none, true, 0, 20, true), 2);
  EXPECT_EQ(OMFCountKeyframePoints(none, false, 0, 20, true), 0);
}

// Keys at 5 and 10 fall inside 0–20 and count; 30 lies past the end and does not, which gives 2.
TEST(OmfKeyframeCount, WithoutEdgePointsOnlyKeysInRangeCount) {
  const std::vector<OMFKeyframeEntry> keys = {{5, 0, true}, {10, 0, true}, {30, 0, true}};
  // The callback is null, so counting without edge points must not interpolate.
  const OMFKeyframeSource source{true, keys.data(), keys.size(), nullptr, nullptr};
  EXPECT_EQ(OMFCountKeyframePoints(source, true, 0, 20, false), 2);
}

// When interpolation fails, the edge points at 0 and 20 are left out, while the keys at 5 and 10
// are still collected with their own times.
TEST(OmfKeyframeCollect, FailedInterpolationAddsNoPoint) {
  Interpolation interpolation{{{5, 0.5f, true}, {10, 0.25f, true}}, true};
  const OMFKeyframeSource source{true, interpolation.keys.data(), interpolation.keys.size(),
                                 Interpolate, &interpolation};
  OMFKeyframeList points;
  OMFCollectKeyframePoints(source, 0, 0, 20, true, false, &points);
  ASSERT_EQ(points.Count(), 2u);
  EXPECT_EQ(points[0].when, 5);
  EXPECT_EQ(points[1].when, 10);
}

// ---------------------------------------------------------------------------------------------
// Converters
// ---------------------------------------------------------------------------------------------

struct ConvertCase {
  // Test name of the row.
  const char* name;
  // Selects PanToRational instead of LevelToRational.
  bool pan;
  float value;
  // Expected numerator; the denominator is always 536870912 = 2^29.
  std::int32_t numerator;
};

// Level is v·2^29, so 1.0 gives 2^29 and 0.5 gives 2^28. From 4.0 upward the product reaches 2^31
// and clamps to the int32 maximum, very negative levels clamp to the minimum, and NaN gives 0. Pan
// maps −1..1 onto 0..2^29 as (p+1)/2·2^29: −0.5 gives 0.25·2^29 = 134217728.
const ConvertCase kConvertCases[] = {
    {"LevelUnity", false, 1.0f, 536870912},
    {"LevelHalf", false, 0.5f, 268435456},
    {"LevelSilent", false, 0.0f, 0},
    {"LevelJustBelowFour", false, 3.99f, static_cast<std::int32_t>(3.99f * 536870912.0)},
    {"LevelFourClamps", false, 4.0f, std::numeric_limits<std::int32_t>::max()},
    {"LevelHundredClamps", false, 100.0f, std::numeric_limits<std::int32_t>::max()},
    {"LevelVeryNegativeClamps", false, -5.0f, std::numeric_limits<std::int32_t>::min()},
    {"LevelNaNIsSilent", false, std::numeric_limits<float>::quiet_NaN(), 0},
    {"PanLeft", true, -1.0f, 0},
    {"PanCentre", true, 0.0f, 268435456},
    {"PanRight", true, 1.0f, 536870912},
    {"PanHalfLeft", true, -0.5f, 134217728},
    // An inverted pan of 0.6 is -0.6: a fifth of full scale, 0.2 less float32 rounding.
    {"PanInvertedPointSix", true, -0.6f, 107374176},
};

class OmfConvert : public ::testing::TestWithParam<ConvertCase> {};

// Both converters must produce the same 2^29 denominator whatever the value.
TEST_P(OmfConvert, RationalOfValue) {
  const ConvertCase& c = GetParam();
  const omfRational_t r = c.pan ? PanToRational(c.value) : LevelToRational(c.value);
  EXPECT_EQ(r.numerator, c.numerator);
  EXPECT_EQ(r.denominator, 536870912);
}

INSTANTIATE_TEST_SUITE_P(Cases, OmfConvert, ::testing::ValuesIn(kConvertCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Parameter effects written and read back
// ---------------------------------------------------------------------------------------------

struct EffectCase {
  // Test name of the row.
  const char* name;
  // Pan effect when true, level effect otherwise.
  bool pan;
  // Value of the constant control when no point is selected.
  float value;
  // Points as collected, with times in frames.
  std::vector<OMFWhenValue> points;
  // start and end are the clip's frame range; a point's sample time is (when − start)/(end −
  // start)·length.
  double start;
  double end;
  // Samples of the effect; also the denominator of each point time.
  std::int32_t length;
  // Expected control: none for a constant; else the point times over length and their values.
  bool varying;
  std::vector<std::int32_t> times;
  std::vector<float> values;
};

// Example: VaryingOverTheClip puts frame 10 of 0–20 at 10/20·4800 = 2400.
// PointsBeforeStartAreLeftOut keeps only frame 5, giving 1200, so a varying control may hold a
// single point. When no point remains, the control is a constant of value.
const std::vector<EffectCase>& EffectCases() {
  static const std::vector<EffectCase> cases = {
      {"VaryingOverTheClip",
       false,
       1.0f,
       {{0, 1.0f}, {10, 0.5f}, {20, 0.0f}},
       0,
       20,
       4800,
       true,
       {0, 2400, 4800},
       {1.0f, 0.5f, 0.0f}},
      {"NoPointsIsConstant", false, 0.75f, {}, 0, 20, 4800, false, {}, {}},
      {"PointsBeforeStartAreLeftOut",
       true,
       0.0f,
       {{-5, 1.0f}, {5, -1.0f}, {25, 0.5f}},
       0,
       20,
       4800,
       true,
       {1200},
       {-1.0f}},
      {"SelectionStopsBeyondEnd",
       false,
       1.0f,
       {{0, 0.2f}, {10, 0.4f}, {30, 0.6f}},
       0,
       20,
       4800,
       true,
       {0, 2400},
       {0.2f, 0.4f}},
      {"FirstPointBeyondEndIsConstant", false, 0.5f, {{30, 0.2f}}, 0, 20, 4800, false, {}, {}},
      {"AllPointsBeforeStartIsConstant",
       false,
       0.5f,
       {{-10, 0.2f}, {-1, 0.3f}},
       0,
       20,
       4800,
       false,
       {},
       {}},
      // A clip without length in frames would divide by zero; without samples it would write
      // rationals over 0. Both get a constant control.
      {"ZeroFramesIsConstant", false, 0.5f, {{10, 0.2f}, {10, 0.4f}}, 10, 10, 4800, false, {}, {}},
      {"ZeroSamplesIsConstant", true, 0.5f, {{0, 0.2f}, {20, 0.4f}}, 0, 20, 0, false, {}, {}},
      {"LevelAboveFourIsClamped", false, 5.0f, {}, 0, 20, 4800, false, {}, {}},
  };
  return cases;
}

class OmfParameterEffect : public ::testing::TestWithParam<EffectCase> {};

// Writes a composition whose one track holds a filler of c.length wrapped by a pan or level
// effect, then reopens the file with the container library and checks the control.
TEST_P(OmfParameterEffect, ControlReadBack) {
  const EffectCase& c = GetParam();
  const std::string path = ScratchDir() + "/effect.omf";
  {
    OMFSessionHdl_t session = nullptr;
    ASSERT_EQ(OMFBeginSession(nullptr, &session), OM_ERR_NONE);
    OMFFileHdl_t file = nullptr;
    ASSERT_EQ(OMFOpenFile(session, SpecOf(path), &file), OM_ERR_NONE);
    OMFDefObj_t sound = nullptr;
    ASSERT_EQ(OMFSoundDatakindLookup(file, &sound), OM_ERR_NONE);
    OMFMobObj_t mob = nullptr;
    ASSERT_EQ(OMFNewCompositionMob(file, "effect", &mob), OM_ERR_NONE);
    OMFSegObj_t input = nullptr;
    ASSERT_EQ(OMFNewFillerClip(file, sound, c.length, &input), OM_ERR_NONE);
    OMFSegObj_t effect = nullptr;
    const auto create = c.pan ? OMFEffectCreateClipPanEffect : OMFEffectCreateClipLevelEffect;
    // An empty points list is passed as a null pointer with a count of 0.
    ASSERT_EQ(create(file, c.length, input, c.value, c.points.empty() ? nullptr : c.points.data(),
                     static_cast<std::int32_t>(c.points.size()), c.start, c.end, &effect),
              OM_ERR_NONE);
    OMFSlotObj_t slot = nullptr;
    // Rate 48000, origin 0, track ID 1; the composition test reads these two values back as
    // TRKD:Origin and TrackID.
    ASSERT_EQ(OMFMobAppendNewTrack(file, &mob, 48000, effect, 0, 1, "A1", &slot), OM_ERR_NONE);
    ASSERT_EQ(OMFCloseFile(file), OM_ERR_NONE);
    ASSERT_EQ(OMFEndSession(session), OM_ERR_NONE);
  }
  ReadBack back(path);
  ASSERT_EQ(back.error(), OM_ERR_NONE);
  // The composition is the first mob, and the segment of its only slot is the effect.
  omfObject_t mob = RefsOf(back.head(), "OMFI:HEAD:Mobs").at(0);
  omfObject_t effect = RefOf(RefsOf(mob, "OMFI:MOBJ:Slots").at(0), "OMFI:MSLT:Segment");
  ASSERT_EQ(kv::omftoolkit::ClassOf(effect), "EFFE");
  EXPECT_EQ(StringOf(RefOf(effect, "OMFI:EFFE:EffectKind"), "OMFI:EDEF:EffectID"),
            c.pan ? "omfi:effect:MonoAudioPan" : "omfi:effect:MonoAudioGain");
  // Argument −1 holds the input segment, here the filler; argument 1 holds the control.
  EXPECT_EQ(kv::omftoolkit::ClassOf(EffectArgument(effect, -1)), "FILL");
  omfObject_t control = EffectArgument(effect, 1);
  EXPECT_EQ(IntOf(control, "OMFI:CPNT:Length"), c.length);
  EXPECT_EQ(StringOf(RefOf(control, "OMFI:CPNT:DataKind"), "OMFI:DDEF:DataKindID"),
            "omfi:data:Rational");
  // Expected numerators come from the same converter, so the test checks that values reach the
  // file unchanged, clamping included, as in LevelAboveFourIsClamped.
  const auto convert = c.pan ? PanToRational : LevelToRational;
  // Rows without selected points, or without frames or samples, expect a CVAL holding the
  // converted constant.
  if (!c.varying) {
    ASSERT_EQ(kv::omftoolkit::ClassOf(control), "CVAL");
    const omfRational_t value = ValueRational(control, "OMFI:CVAL:Value");
    EXPECT_EQ(value.numerator, convert(c.value).numerator);
    EXPECT_EQ(value.denominator, 536870912);
    return;
  }
  ASSERT_EQ(kv::omftoolkit::ClassOf(control), "VVAL");
  EXPECT_EQ(IntOf(control, "OMFI:VVAL:Interpolation"), 2);
  const auto points = RefsOf(control, "OMFI:VVAL:PointList");
  ASSERT_EQ(points.size(), c.times.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const omfRational_t time = RationalOf(points[i], "OMFI:CTLP:Time");
    EXPECT_EQ(time.numerator, c.times[i]) << i;
    // Example: sample 2400 of a 4800-sample effect is stored as 2400/4800.
    EXPECT_EQ(time.denominator, c.length) << i;
    EXPECT_EQ(ValueRational(points[i], "OMFI:CTLP:Value").numerator, convert(c.values[i]).numerator)
        << i;
    EXPECT_EQ(IntOf(points[i], "OMFI:CTLP:EditHint"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OmfParameterEffect, ::testing::ValuesIn(EffectCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
