// Pieces of a project file as the kavanta program reads it, for tests that write their own
// projects: typed values, a sequence's media with one video item, and the document around the
// project's children.
#ifndef KAVANTA_TESTS_SUPPORT_PROJECT_JSON_H
#define KAVANTA_TESTS_SUPPORT_PROJECT_JSON_H

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace kv_test::project_json {

using json = nlohmann::json;

// A value with its type: {"t": type, "v": value}.
inline json Typed(int type, json value) { return {{"t", type}, {"v", std::move(value)}}; }

// A clip item (type 1) named name on [0, length) playing the file value from in.
inline json ClipItem(const std::string& name, double in, double length, double duration,
                     json file) {
  return {{"t", 0},
          {"dict",
           {{"type", Typed(1, 1)},
            {"name", Typed(31, name)},
            {"start", Typed(4, 0.0)},
            {"end", Typed(4, length)},
            {"in", Typed(4, in)},
            {"out", Typed(4, in + length)},
            {"duration", Typed(4, duration)},
            {"file", Typed(12, std::move(file))}}}};
}

// The "media" node of a clip or sequence with one video track holding the item, and no audio.
inline json OneVideoItemMedia(json item) {
  const json track = {{"t", 0}, {"dict", {{"clip", {{"t", 0}, {"list", {std::move(item)}}}}}}};
  return {{"t", 0},
          {"dict",
           {{"vidm", {{"t", 0}, {"dict", {{"track", {{"t", 0}, {"list", {track}}}}}}}},
            {"audm", {{"t", 0}, {"dict", {{"track", {{"t", 0}, {"list", json::array()}}}}}}}}}};
}

// A sequence (subtype 20) at framebase frames a second (NTSC rate when ntsc) with the media.
inline json Sequence(const std::string& name, int framebase, bool ntsc, json media) {
  return {{"t", 0},
          {"dict",
           {{"name", Typed(31, name)},
            {"subtype", Typed(1, 20)},
            {"framebase", Typed(1, framebase)},
            {"ntscrate", Typed(5, ntsc)},
            {"media", std::move(media)}}}};
}

// The project file named name holding the children.
inline std::string Document(const std::string& name, json children) {
  const json project = {{"format", "kavanta project"},
                        {"version", 1},
                        {"project",
                         {{"t", 0},
                          {"dict",
                           {{"name", Typed(31, name)},
                            {"subtype", Typed(1, 3)},
                            {"children", {{"t", 0}, {"list", std::move(children)}}}}}}}};
  return project.dump(1);
}

}  // namespace kv_test::project_json

#endif  // KAVANTA_TESTS_SUPPORT_PROJECT_JSON_H
