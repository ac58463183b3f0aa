// The level and pan keyframes of a track item as the host keeps them: the parameter's
// dictionary under the item ("volume" or "pan") with its constant "value" and its "keyframe"
// list of {"when", "value"}. The entries are read once into plain records and handed to the
// shared scans, so that the estimate's count and the export's points come from the same walk.
#include <cstring>
#include <vector>

#include "omfexport/druvan_private.h"

namespace {

// The parameter as read from the item; the list reference is kept for the host's
// interpolation at the clip's edges.
struct ParameterKeys {
  QVRef<QVDictInt> list;
  std::vector<OMFKeyframeEntry> entries;
};

// The host's interpolation as the scans call it; the flag byte is the host's scratch.
std::int32_t HostInterpolate(void* context, double t, double span, float* value) {
  uint8_t flagByte = 0;
  return QVKeyframeInterpolate(static_cast<QVDictInt*>(context), t, span, value, &flagByte);
}

// A value of a level or pan, which the host keeps as a 32-bit or a 64-bit floating-point number
// (a project file stores either), through get(address, type); 0 or the host's error.
template <typename Get>
int32_t GetParameterValue(const Get& get, float* value) {
  const int32_t err = get(value, kQVTypeFloat32);
  if (err != kQVErrWrongType) return err;
  double wide = 0.0;
  if (const int32_t wideErr = get(&wide, kQVTypeFloat64)) return wideErr;
  *value = static_cast<float>(wide);
  return kQVNoErr;
}

// Reads the parameter's "keyframe" list, when it has one, entry by entry; an entry whose
// "when" or "value" cannot be read stays in its place marked unreadable.
void ReadKeys(QVDictInt* item, const char* name, ParameterKeys* keys) {
  if (QVDictGetValueAtPath(item, keys->list.out(), kQVTypeDict, name, "keyframe", 0) != 0 ||
      !keys->list) {
    keys->list.reset();
    return;
  }
  int32_t count = 0;
  if (QVDictCountAtPath(keys->list.get(), 0, &count, 0) != 0 || count < 0) count = 0;
  keys->entries.reserve(static_cast<std::size_t>(count));
  for (int32_t i = 1; i <= count; ++i) {
    OMFKeyframeEntry entry{0.0, 0.0f, false};
    entry.readable =
        QVDictGetValues(keys->list.get(), i, 0, "when", &entry.when, kQVTypeFloat64, 0) == 0 &&
        GetParameterValue(
            [&](void* address, QVValueType type) {
              return QVDictGetValues(keys->list.get(), i, 0, "value", address, type, 0);
            },
            &entry.value) == 0;
    keys->entries.push_back(entry);
  }
}

OMFKeyframeSource SourceOf(ParameterKeys* keys) {
  return OMFKeyframeSource{static_cast<bool>(keys->list), keys->entries.data(),
                           keys->entries.size(), HostInterpolate, keys->list.get()};
}

}  // namespace

int32_t CountKeyframesInRange(QVDictInt* item, const char* name, uint8_t missingCountsTwo,
                              double start, double end, uint8_t edgePoints) {
  if (item == nullptr || name == nullptr) return 0;
  ParameterKeys keys;
  ReadKeys(item, name, &keys);
  return OMFCountKeyframePoints(SourceOf(&keys), missingCountsTwo != 0, start, end,
                                edgePoints != 0);
}

void AppendInterpolatedKeyframe(QVDictInt* keyframeList, OMFKeyframeList* array, double t,
                                double start, double end) {
  if (keyframeList == nullptr || array == nullptr) return;
  const OMFKeyframeSource source{true, nullptr, 0, HostInterpolate, keyframeList};
  array->AppendInterpolated(source, t, start, end);
}

int32_t CollectKeyframes(QVDictInt* item, const char* name, float* value, double start, double end,
                         OMFWhenValue** points, int32_t* count, uint8_t edgePoints,
                         const char* invertKey) {
  if (points != nullptr) *points = nullptr;
  if (count != nullptr) *count = 0;
  if (item == nullptr || name == nullptr || value == nullptr || points == nullptr ||
      count == nullptr) {
    return 1;
  }
  uint8_t invert = 0;
  if (invertKey != nullptr && QVDictGetValue(item, &invert, kQVTypeBool, invertKey) != 0) {
    invert = 0;
  }
  float constant = *value;
  const auto getConstant = [&](void* address, QVValueType type) {
    return QVDictGetValueAtPath(item, address, type, name, "value", 0);
  };
  if (GetParameterValue(getConstant, &constant) == 0) {
    if (invert != 0) constant = -constant;
    *value = constant;
  }
  ParameterKeys keys;
  ReadKeys(item, name, &keys);
  OMFKeyframeList collected;
  OMFCollectKeyframePoints(SourceOf(&keys), *value, start, end, edgePoints != 0, invert != 0,
                           &collected);
  if (collected.Count() == 0) return 1;
  const std::size_t bytes = collected.Count() * sizeof(OMFWhenValue);
  auto* block = static_cast<OMFWhenValue*>(QVMemoryPtrCreate(bytes, nullptr, 0, 0, -1));
  // Without room for the points the parameter is written with its constant.
  if (block == nullptr) return 1;
  std::memcpy(block, collected.Points(), bytes);
  *points = block;
  *count = static_cast<int32_t>(collected.Count());
  return 1;
}
