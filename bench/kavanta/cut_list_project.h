// What the host's benchmarks import into: an empty project with one bin, and a generated
// CMX 3600 list of cut events only (no dissolves or wipes, which the import places as
// transitions).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "tests/support/edl_list_generator.h"
#include "tests/support/project_values.h"

namespace kv_bench {

// An empty project with one bin "Imports", whose browser the imports go into.
inline std::string EmptyProject() {
  using namespace kv_test;
  const json bin =
      Dict(json{{"name", Text("Imports")}, {"subtype", I32(19)}, {"children", List({})}});
  const json p{
      {"format", "kavanta project"},
      {"version", 1},
      {"project",
       Dict(json{{"name", Text("Bench")}, {"subtype", I32(3)}, {"children", List({bin})}})}};
  return p.dump();
}

// The shape of a list of that many cut events.
inline edl_test::ListShape CutListShape(int64_t events) {
  edl_test::ListShape shape;
  shape.events = static_cast<int>(events);
  shape.dissolves = 0;
  shape.wipes = 0;
  return shape;
}

// Writes the text of a list of that many cut events into the folder, under the name the
// length gives it; answers that name.
inline std::string WriteCutListText(const std::string& folder, int64_t events,
                                    const std::string& text) {
  const std::string name = "cuts-" + std::to_string(events) + ".edl";
  std::ofstream(folder + "/" + name, std::ios::binary) << text;
  return name;
}

// Writes a list of that many cut events into the folder; answers its file name.
inline std::string WriteCutList(const std::string& folder, int64_t events) {
  return WriteCutListText(folder, events, edl_test::GenerateCmx3600List(CutListShape(events)));
}

// The user script of the import: the options dialog confirmed, the list chosen.
inline std::string ImportScript(const std::string& list) {
  using kv_test::json;
  return json{{"dialogs", json{{"1001", json::array({json{{"press", "ok"}}})}}},
              {"files", json::array({list})}}
      .dump();
}

}  // namespace kv_bench
