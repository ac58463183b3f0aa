// The fixture of the tests that take a sequence of a project through the
// kavanta program twice around: exported as a list in a format, the list
// imported into a project that is saved, that project's sequence exported
// in the same format and that list imported again. Each run's output and
// each list are kept for the test to read, with the clips the imports
// placed on a track.
#ifndef KAVANTA_TESTS_EDL_PLUGIN_PICTURE_SHAPES_TWICE_AROUND_FIXTURE_H
#define KAVANTA_TESTS_EDL_PLUGIN_PICTURE_SHAPES_TWICE_AROUND_FIXTURE_H

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/edl/plugin/commands_fixture.h"
#include "tests/edl/plugin/import_into_empty_project_fixture.h"
#include "tests/support/program_runner.h"

namespace merrowby_test {

// The ten formats as the export dialog names them.
inline const std::vector<std::string>& ListFormats() {
  static const std::vector<std::string> kFormats = {
      "Sony 900",  "Sony 910",     "Sony 5000",      "Sony 9000", "Sony 9000 v2.2+",
      "Sony 9100", "CMX 340/3400", "CMX 3400A/3600", "GVG I",     "GVG II"};
  return kFormats;
}

// The media of the picture shapes: reels and start timecodes (29.97
// non-drop frames: 10:00:00:00 is 1080000).
inline const Media kInterview{"media/Interview.mov", "INTERVW", 1080000, 3};
inline const Media kHarbour{"media/Harbour.mov", "HARBOUR", 1188000, 3};
inline const Media kGulls{"media/Gulls.mov", "GULLS", 1296000, 3};
inline const Media kLogo{"media/Logo.mov", "LOGO", 1404000, 3};

// The project of the picture shapes, every sequence at 29.97 non-drop frame
// from 01:00:00:00:
// "LOGO ON V3"      V1 Interview 0-180, V2 empty, V3 Logo 30-90; A1 Interview 0-180
// "TITLE AND LOGO"  V1 Interview 0-180, V2 Title (generated) 30-90, V3 Logo 60-120;
//                   A1 Interview 0-180
// "NESTED"          V1 Harbour 0-60 | the nested sequence "Two Shots" 60-180 | Gulls 180-240
//                   ("Two Shots": V1 Interview 0-60 | Harbour 60-120)
// "EDGES"           V1 Interview 0-60.5 | Harbour 60.5-120 | Gulls 120-180;
//                   A1 Interview 0-180, whose edges are whole frames
// "KEY EDGES"       V1 Interview 0-180, V2 Logo 30.5-90; A1 Interview 0-180
inline std::string PictureShapesProject() {
  auto shape = [](const std::string& name, std::vector<json> video, std::vector<json> audio) {
    SequenceShape s;
    s.name = name;
    s.video = std::move(video);
    s.audio = std::move(audio);
    return Sequence(s);
  };
  const json interviewSound = Track({Clip("Interview", 0, 180, 0, 180, kInterview, Channel(1))});
  const json title = Dict(json{{"type", I32(1)},
                               {"name", Text("Title")},
                               {"start", F64(30)},
                               {"end", F64(90)},
                               {"in", F64(0)},
                               {"out", F64(60)},
                               {"duration", F64(100000)}});
  const json nested =
      Dict(json{{"type", I32(1)},
                {"name", Text("Two Shots")},
                {"start", F64(60)},
                {"end", F64(180)},
                {"in", F64(0)},
                {"out", F64(120)},
                {"duration", F64(120)},
                {"clip", shape("Two Shots",
                               {Track({Clip("Interview", 0, 60, 30, 90, kInterview),
                                       Clip("Harbour", 60, 120, 30, 90, kHarbour)})},
                               {})}});
  return ProjectText({
      shape("LOGO ON V3",
            {Track({Clip("Interview", 0, 180, 0, 180, kInterview)}), Track({}),
             Track({Clip("Logo", 30, 90, 0, 60, kLogo)})},
            {interviewSound}),
      shape("TITLE AND LOGO",
            {Track({Clip("Interview", 0, 180, 0, 180, kInterview)}), Track({title}),
             Track({Clip("Logo", 60, 120, 0, 60, kLogo)})},
            {interviewSound}),
      shape("NESTED",
            {Track({Clip("Harbour", 0, 60, 0, 60, kHarbour), nested,
                    Clip("Gulls", 180, 240, 0, 60, kGulls)})},
            {}),
      shape("EDGES",
            {Track({Clip("Interview", 0, 60.5, 0, 60.5, kInterview),
                    Clip("Harbour", 60.5, 120, 0, 59.5, kHarbour),
                    Clip("Gulls", 120, 180, 0, 60, kGulls)})},
            {interviewSound}),
      shape("KEY EDGES",
            {Track({Clip("Interview", 0, 180, 0, 180, kInterview)}),
             Track({Clip("Logo", 30.5, 90, 0, 59.5, kLogo)})},
            {interviewSound}),
  });
}

// One export and one import of its list.
struct Trip {
  kv_test::Outcome exported;  // the export's run
  std::string list;           // the list it wrote
  kv_test::Outcome imported;  // the import's run, with the project's items listed
  std::string sequence;       // the name of the sequence the import made
};

class PictureShapesTwiceAroundTest : public ImportIntoEmptyProjectTest {
 protected:
  void SetUp() override {
    ImportIntoEmptyProjectTest::SetUp();
    // The picture shapes, their media files small placeholders: the host
    // tells a movie by its name.
    std::filesystem::create_directories(scratch_ + "/project/media");
    for (const Media& m : {kInterview, kHarbour, kGulls, kLogo})
      WriteFile(scratch_ + "/project/" + m.path, "placeholder");
    WriteFile(Shapes(), PictureShapesProject());
  }

  // The project of the picture shapes.
  std::string Shapes() const { return scratch_ + "/project/shapes.kvproj"; }

  // Exports the sequence of the project (a path) in the format to the list
  // file of the output folder, then imports that list with the template
  // into a new project saved as `saved` in the scratch folder.
  Trip Around(const std::string& project, const std::string& sequence, const std::string& format,
              const std::string& list, const std::string& saved,
              const std::string& preset = "DV NTSC 48 kHz") {
    Trip trip;
    WriteFile(scratch_ + "/export.json",
              R"({"dialogs": {"1000": [{"choose": "format", "item": ")" + format +
                  R"("}, {"press": "okButton"}]}, "files": [")" + list + R"("]})");
    trip.exported =
        kv_test::RunProgram(Common() + "--project '" + project + "' --select '" + sequence +
                            "' --command 'Export Edit Decision List...' --script " + scratch_ +
                            "/export.json --no-save");
    trip.list = ReadFile(scratch_ + "/root/output/" + list);
    trip.imported = ImportRun(list, preset, saved);
    const std::string mark = "item sequence \"";
    const std::size_t at = trip.imported.output.find(mark);
    if (at != std::string::npos) {
      const std::size_t from = at + mark.size();
      trip.sequence =
          trip.imported.output.substr(from, trip.imported.output.find('"', from) - from);
    }
    return trip;
  }

  // The first trip from the sequence of a project (the picture shapes unless
  // given), the second from the project the first import saved.
  std::pair<Trip, Trip> TwoTrips(const std::string& sequence, const std::string& format,
                                 const std::string& project = "",
                                 const std::string& preset = "DV NTSC 48 kHz") {
    Trip first = Around(project.empty() ? Shapes() : project, sequence, format, "first.edl",
                        "first.kvproj", preset);
    Trip second = Around(scratch_ + "/first.kvproj", first.sequence, format, "second.edl",
                         "second.kvproj", preset);
    return {std::move(first), std::move(second)};
  }

  // The [start, end) of every clip the import listed on a track ("V1", "A1").
  static std::vector<std::pair<double, double>> ClipsOn(const std::string& listing,
                                                        const std::string& track) {
    std::vector<std::pair<double, double>> clips;
    for (const std::string& line : Lines(listing)) {
      const std::string mark = "item   " + track + ".";
      if (line.rfind(mark, 0) != 0 || line.find(" clip \"") == std::string::npos) continue;
      const std::size_t open = line.find(") in ");
      const std::size_t bracket = line.rfind('[', open);
      if (open == std::string::npos || bracket == std::string::npos) continue;
      const std::string range = line.substr(bracket + 1, open - bracket - 1);
      const std::size_t comma = range.find(", ");
      if (comma == std::string::npos) continue;
      clips.emplace_back(std::stod(range.substr(0, comma)), std::stod(range.substr(comma + 2)));
    }
    return clips;
  }

  // The item lines of an import's listing, without the sequence's own line
  // (whose name is the list's title).
  static std::vector<std::string> TrackLines(const std::string& listing) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(listing)) {
      if (line.rfind("item   ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }
};

}  // namespace merrowby_test

#endif  // KAVANTA_TESTS_EDL_PLUGIN_PICTURE_SHAPES_TWICE_AROUND_FIXTURE_H
