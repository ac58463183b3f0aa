// Level and pan keyframes read from items of the simulated host: the points collected for an
// effect, the count the size estimate takes, and the host's interpolation at the clip's edges.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/omfexport/composition_fixture.h"

namespace {

using namespace druvan_pass_test;

using Keys = std::vector<std::pair<double, double>>;

// One item and range: CollectKeyframes must hand back constant in place of initial and the points
// listed, and CountKeyframesInRange must give the same count.
struct KeyCase {
  const char* name;
  const char* parameter;        // "volume" or "pan"
  std::optional<double> value;  // the parameter's constant; none: no parameter at all
  std::optional<Keys> keys;     // none: no "keyframe" list
  bool invert;                  // the item's "panInvert"
  double start;
  double end;
  float initial;   // the caller's value before the read
  float constant;  // the value handed back
  Keys points;     // (when, value) collected with edge points
};

// Edge points come from the keys. With keys (5, 0.2) and (25, 0.6) over 0 to 20, the start takes
// the first key's 0.2 and the end is interpolated as 0.2 + 15/20 × 0.4 = 0.5. When every key lies
// before the start, both edges take the last key's 0.4.
const KeyCase kKeyCases[] = {
    {"NoListGivesTheEdgesAtTheConstant",
     "volume",
     0.8,
     std::nullopt,
     false,
     0,
     20,
     1.0f,
     0.8f,
     {{0, 0.8}, {20, 0.8}}},
    {"KeysInsideGetInterpolatedEdges",
     "volume",
     1.0,
     Keys{{5, 0.2}, {10, 0.4}, {15, 0.6}},
     false,
     0,
     20,
     1.0f,
     1.0f,
     {{0, 0.2}, {5, 0.2}, {10, 0.4}, {15, 0.6}, {20, 0.6}}},
    {"KeyAtStartNeedsNoStartPoint",
     "volume",
     1.0,
     Keys{{0, 0.3}, {10, 0.5}},
     false,
     0,
     20,
     1.0f,
     1.0f,
     {{0, 0.3}, {10, 0.5}, {20, 0.5}}},
    {"KeyAtEndEndsTheScan",
     "volume",
     1.0,
     Keys{{5, 0.2}, {20, 0.9}, {30, 0.1}},
     false,
     0,
     20,
     1.0f,
     1.0f,
     {{0, 0.2}, {5, 0.2}, {20, 0.9}}},
    {"KeyBeyondEndInterpolatesTheEnd",
     "volume",
     1.0,
     Keys{{5, 0.2}, {25, 0.6}},
     false,
     0,
     20,
     1.0f,
     1.0f,
     {{0, 0.2}, {5, 0.2}, {20, 0.5}}},
    {"AllKeysBeforeStart",
     "volume",
     1.0,
     Keys{{1, 0.2}, {2, 0.4}},
     false,
     10,
     20,
     1.0f,
     1.0f,
     {{10, 0.4}, {20, 0.4}}},
    {"EmptyListGivesNoPoints", "volume", 0.7, Keys{}, false, 0, 20, 1.0f, 0.7f, {}},
    {"MissingParameterKeepsTheCallersValue",
     "volume",
     std::nullopt,
     std::nullopt,
     false,
     0,
     20,
     1.0f,
     1.0f,
     {{0, 1.0}, {20, 1.0}}},
    {"InvertedPanConstant",
     "pan",
     0.6,
     std::nullopt,
     true,
     0,
     20,
     0.0f,
     -0.6f,
     {{0, -0.6}, {20, -0.6}}},
    {"InvertedPanKeysAndEdges",
     "pan",
     0.0,
     Keys{{5, 0.6}, {15, -0.2}},
     true,
     0,
     20,
     0.0f,
     -0.0f,
     {{0, -0.6}, {5, -0.6}, {15, 0.2}, {20, 0.2}}},
    {"PanWithoutInversion",
     "pan",
     0.25,
     std::nullopt,
     false,
     10,
     30,
     0.0f,
     0.25f,
     {{10, 0.25}, {30, 0.25}}},
};

// Lets gtest print a failing case by its name rather than by its bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class DruvanItemKeyframes : public PassTest, public ::testing::WithParamInterface<KeyCase> {
 protected:
  // The item as the host keeps it, made from its JSON tree.
  QVDictInt* Item(const KeyCase& c) {
    // The parameter is added only when the case has a value; a null key pointer makes Parameter
    // write no keyframe list.
    Json::object_t entries{{"type", I32(1)}, {"name", Text("Clip")}};
    if (c.value.has_value()) {
      entries[c.parameter] = Parameter(*c.value, c.keys.has_value() ? &*c.keys : nullptr);
    }
    if (c.invert) entries["panInvert"] = Bool(true);
    QVDictInt* item = nullptr;
    // EXPECT is used because the function returns a pointer; the test asserts that the item is not
    // null. Each item read is kept in held_.
    EXPECT_EQ(kv::host::ReadTreeJson(Dict(entries).dump(), &item), 0);
    if (item != nullptr) held_.push_back(item);
    return item;
  }
};

TEST_P(DruvanItemKeyframes, CollectedPointsAndTheirCount) {
  const KeyCase& c = GetParam();
  QVDictInt* item = Item(c);
  ASSERT_NE(item, nullptr);
  float value = c.initial;
  OMFWhenValue* points = nullptr;
  int32_t count = -1;
  // "panInvert" is named only for pan, so a volume read never negates its values.
  EXPECT_EQ(CollectKeyframes(item, c.parameter, &value, c.start, c.end, &points, &count, 1,
                             std::string(c.parameter) == "pan" ? "panInvert" : nullptr),
            1);
  EXPECT_FLOAT_EQ(value, c.constant);
  ASSERT_EQ(count, static_cast<int32_t>(c.points.size()));
  // points stays null exactly when no point is expected.
  EXPECT_EQ(points == nullptr, c.points.empty());
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    EXPECT_DOUBLE_EQ(points[i].when, c.points[i].first) << i;
    EXPECT_NEAR(points[i].value, c.points[i].second, 1e-6) << i;
  }
  QVMemoryPtrRelease(points);
  // The estimate counts exactly what is collected.
  EXPECT_EQ(CountKeyframesInRange(item, c.parameter, 1, c.start, c.end, 1), count);
}

INSTANTIATE_TEST_SUITE_P(Cases, DruvanItemKeyframes, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a keyframe list the count is the two edge points when the fourth argument is 1, and 0
// when it is 0. A "pan" the item does not hold still counts 2.
TEST_F(PassTest, CountWithoutListIsTwoOnlyWhenAsked) {
  QVDictInt* item = nullptr;
  ASSERT_EQ(kv::host::ReadTreeJson(Dict({{"volume", Parameter(0.5, nullptr)}}).dump(), &item), 0);
  EXPECT_EQ(CountKeyframesInRange(item, "volume", 1, 0, 10, 1), 2);
  EXPECT_EQ(CountKeyframesInRange(item, "volume", 0, 0, 10, 1), 0);
  EXPECT_EQ(CountKeyframesInRange(item, "pan", 1, 0, 10, 1), 2);
  QVMemoryPtrRelease(item);
}

TEST_F(PassTest, UnreadableKeyframeEntriesArePassedOver) {
  // The second key's "when" is text: it is neither collected nor counted.
  const Json item = Dict(
      {{"volume", Dict({{"value", F32(1.0)},
                        {"keyframe", List({Dict({{"when", F64(5)}, {"value", F32(0.2)}}),
                                           Dict({{"when", Text("10")}, {"value", F32(0.9)}}),
                                           Dict({{"when", F64(15)}, {"value", F32(0.6)}})})}})}});
  QVDictInt* node = nullptr;
  ASSERT_EQ(kv::host::ReadTreeJson(item.dump(), &node), 0);
  float value = 1.0f;
  OMFWhenValue* points = nullptr;
  int32_t count = 0;
  CollectKeyframes(node, "volume", &value, 0, 20, &points, &count, 1, nullptr);
  // Two readable keys plus the two edge points make 4. Entries 1 and 2 are the keys at 5 and 15,
  // so the key whose "when" is text left no gap.
  ASSERT_EQ(count, 4);
  EXPECT_EQ(points[1].when, 5.0);
  EXPECT_EQ(points[2].when, 15.0);
  EXPECT_EQ(CountKeyframesInRange(node, "volume", 1, 0, 20, 1), 4);
  QVMemoryPtrRelease(points);
  QVMemoryPtrRelease(node);
}

TEST_F(PassTest, InterpolationOfAnEmptyListAppendsNothing) {
  QVDictInt* list = nullptr;
  ASSERT_EQ(kv::host::ReadTreeJson(List({}).dump(), &list), 0);
  OMFKeyframeList array;
  AppendInterpolatedKeyframe(list, &array, 5.0, 0.0, 10.0);
  EXPECT_EQ(array.Count(), 0u);
  QVDictInt* keys = nullptr;
  ASSERT_EQ(kv::host::ReadTreeJson(List({Dict({{"when", F64(0)}, {"value", F32(0.0)}}),
                                         Dict({{"when", F64(10)}, {"value", F32(1.0)}})})
                                       .dump(),
                                   &keys),
            0);
  // Linear between (0, 0) and (10, 1): at 2.5 the value is 0.25.
  AppendInterpolatedKeyframe(keys, &array, 2.5, 0.0, 10.0);
  ASSERT_EQ(array.Count(), 1u);
  EXPECT_EQ(array[0].when, 2.5);
  EXPECT_FLOAT_EQ(array[0].value, 0.25f);
  QVMemoryPtrRelease(keys);
  QVMemoryPtrRelease(list);
}

}  // namespace
