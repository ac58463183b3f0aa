// Project files written by the tests of a sequence's mix through the kavanta program: the item
// tree's values as a project file writes them, and a project of one sequence "Mix" at 30 fps
// whose one audio track plays items of a tone ("tone.wav" beside the project, four seconds) into
// one output "A1".
#ifndef KAVANTA_TESTS_PLATFORM_KAVANTA_SOUND_TONE_MIX_PROJECT_H
#define KAVANTA_TESTS_PLATFORM_KAVANTA_SOUND_TONE_MIX_PROJECT_H

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace kvtest {

inline nlohmann::json Typed(int type, nlohmann::json v) {
  return nlohmann::json{{"t", type}, {"v", std::move(v)}};
}
inline nlohmann::json Dict(nlohmann::json entries) {
  return nlohmann::json{{"t", 0}, {"dict", std::move(entries)}};
}
inline nlohmann::json List(nlohmann::json entries) {
  return nlohmann::json{{"t", 0}, {"list", std::move(entries)}};
}

// A track item of the tone at sequence frames [start, end) (-1 where a transition stands),
// its in and out on the tone's time line, and more keys.
inline nlohmann::json ToneItem(double start, double end, double in, double out,
                               nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json d = {{"type", Typed(1, 1)},
                      {"name", Typed(31, "Tone")},
                      {"start", Typed(4, start)},
                      {"end", Typed(4, end)},
                      {"in", Typed(4, in)},
                      {"out", Typed(4, out)},
                      {"duration", Typed(4, 120.0)},
                      {"file", Typed(12, {{"path", "tone.wav"},
                                          {"props", Dict({{"flags", Typed(1, 1)},
                                                          {"framebase", Typed(1, 30)},
                                                          {"ntscrate", Typed(5, false)},
                                                          {"duration", Typed(4, 120.0)}})}})}};
  d.update(extra);
  return Dict(d);
}

// The project of the sequence "Mix" whose one audio track holds the items.
inline nlohmann::json ToneMixProject(const nlohmann::json& items) {
  using nlohmann::json;
  const json sequence = Dict(
      {{"name", Typed(31, "Mix")},
       {"subtype", Typed(1, 20)},
       {"duration", Typed(4, 90.0)},
       {"framebase", Typed(1, 30)},
       {"ntscrate", Typed(5, false)},
       {"media", Dict({{"vidm", Dict({{"track", List(json::array())}})},
                       {"audm", Dict({{"track", List(json::array({Dict({{"clip", List(items)}})}))},
                                      {"sampleRate", Typed(3, 48000.0)}})}})},
       {"seqProps",
        Dict(
            {{"audioGroup",
              Dict({{"outputs", List(json::array({Dict({{"name", Typed(31, "A1")},
                                                        {"grouping", Typed(5, false)}})}))}})}})}});
  return {{"format", "kavanta project"},
          {"version", 1},
          {"frontWindow", {{"select", "Mix"}}},
          {"project", Dict({{"name", Typed(31, "Mix")},
                            {"subtype", Typed(1, 3)},
                            {"children", List(json::array({sequence}))}})}};
}

}  // namespace kvtest

#endif  // KAVANTA_TESTS_PLATFORM_KAVANTA_SOUND_TONE_MIX_PROJECT_H
