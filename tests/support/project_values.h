// The values a test writes into a project file for the simulated host: each
// value carries its host value type ("t") beside it, dictionaries and lists
// carry type 0. Fixtures that describe projects (sequences, tracks, items,
// media files) build them from these.
#ifndef KAVANTA_TESTS_SUPPORT_PROJECT_VALUES_H
#define KAVANTA_TESTS_SUPPORT_PROJECT_VALUES_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "host/QVTypes.h"

namespace kv_test {

using json = nlohmann::ordered_json;

inline json Typed(int type, json v) { return json{{"t", type}, {"v", std::move(v)}}; }
inline json I32(int32_t v) { return Typed(kQVTypeInt32, v); }
inline json F32(double v) { return Typed(kQVTypeFloat32, v); }
inline json F64(double v) { return Typed(kQVTypeFloat64, v); }
inline json Bool(bool v) { return Typed(kQVTypeBool, v); }
inline json Text(const std::string& v) { return Typed(kQVTypeString, v); }
inline json Dict(json members) { return json{{"t", 0}, {"dict", std::move(members)}}; }
inline json List(std::vector<json> items) { return json{{"t", 0}, {"list", std::move(items)}}; }

// A timecode described untyped ({"frames", "timeBase", "ntsc", "format"}) as
// the typed dictionary a sequence's "startTimecode" holds.
inline json TimecodeDict(const json& tc) {
  return Dict(json{{"frames", F64(tc["frames"].get<double>())},
                   {"timeBase", I32(tc["timeBase"].get<int32_t>())},
                   {"ntsc", Bool(tc["ntsc"].get<bool>())},
                   {"format", I32(tc["format"].get<int32_t>())}});
}

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_PROJECT_VALUES_H
