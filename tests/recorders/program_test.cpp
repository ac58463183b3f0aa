// The recorder import through the kavanta program: the host command "Import from Recorders"
// with a user script that ticks and renames browser rows, the project saved with the clips, the
// copies in the scratch folder, and no host block left at exit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/movies/movie_fixtures.h"
#include "tests/recorders/recorder_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

using recorder_test::Description;

class RecorderProgram : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(movie_test::HaveTool("ffmpeg")) << "ffmpeg is required (scripts/setup)";
    CopyBundleAndProject(KV_BUNDLE_DIR "/Pemberly.bundle");
    root_ = scratch_ + "/root";
    for (const char* volume : {"REC1", "REC2"}) {
      const std::string v = root_ + "/Volumes/" + volume;
      std::filesystem::create_directories(v + "/CLIPS/CLIP0001");
      std::filesystem::create_directories(v + "/DATA");
      kvtest::WriteFile(v + "/DATA/inout.txt", "1,R,D,CLIP0001,4,8\n");
      ASSERT_TRUE(movie_test::CopyOfMade(
          "clip.mov", v + "/CLIPS/CLIP0001/media.mov", [](const std::string& made) {
            return movie_test::Run(
                       "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t "
                       "0.4 -c:v mjpeg -timecode 10:00:00:00 '" +
                       made + "'")
                       .status == 0;
          }));
    }
    std::filesystem::create_directories(root_ + "/Volumes/REC2/SECOND");
    std::filesystem::create_directories(root_ + "/Recorders");
    Description second;
    second.structure = {{"CLIPS", "aClip"}, {"DATA", "inOutData"}, {"SECOND", "Other"}};
    kvtest::WriteFile(root_ + "/Recorders/a-second.xml", second.Xml());
    kvtest::WriteFile(root_ + "/Recorders/b-first.xml", Description{}.Xml());
    kvtest::WriteFile(scratch_ + "/project.kvproj",
                      R"({"format": "kavanta project", "version": 1, "project": {"t": 0, "dict": {
                        "name": {"t": 31, "v": "Shoot"}, "subtype": {"t": 1, "v": 3},
                        "children": {"t": 0, "list": []}}}})");
  }
  kv_test::Outcome Run(const std::string& script) {
    kvtest::WriteFile(scratch_ + "/user.json", script);
    return kv_test::RunProgram("--bundles '" + scratch_ + "/bundles' --root '" + root_ +
                               "' --project '" + scratch_ + "/project.kvproj' --script '" +
                               scratch_ + "/user.json' --save '" + scratch_ +
                               "/saved.kvproj' --command 'Import from Recorders'");
  }
  std::string root_;
};

TEST_F(RecorderProgram, ImportsTheTickedClipsOfBothRecorders) {
  const kv_test::Outcome o = Run(R"({"dialogs": {"8201": [
      {"tick": "vduListView", "row": "REC1/CLIP0001"},
      {"tick": "vduListView", "row": "REC2/CLIP0001"},
      {"press": "importButton"}]}})");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("DoVDUImportDialog answered 0"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
  const std::string folder = root_ + "/scratch/Shoot/";
  EXPECT_TRUE(std::filesystem::exists(folder + "CLIP0001"));
  EXPECT_TRUE(std::filesystem::exists(folder + "CLIP0001 2"));
  const std::string saved = kvtest::ReadFile(scratch_ + "/saved.kvproj");
  EXPECT_NE(saved.find("\"CLIP0001 2\""), std::string::npos);
}

TEST_F(RecorderProgram, CancellingImportsNothing) {
  const kv_test::Outcome o = Run(R"({"dialogs": {"8201": [
      {"tick": "vduListView", "row": "REC1/CLIP0001"}, {"press": "cancelButton"}]}})");
  EXPECT_NE(o.output.find("DoVDUImportDialog answered 54"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/scratch/Shoot"));
}

// A damaged description beside the others: the import goes on with the recorders it can use,
// and the run says it was done with warnings, naming the file and the cause, as a command done
// with a part left out does; a cancel stays a cancel.
struct DamagedRunCase {
  const char* name;
  const char* script;
  const char* outcome;  // the command's line on standard output
  bool warned;          // standard error says "done with warnings"
};

class RecorderProgramDamaged : public RecorderProgram,
                               public ::testing::WithParamInterface<DamagedRunCase> {};

TEST_P(RecorderProgramDamaged, SaysSoAndGoesOn) {
  const DamagedRunCase& c = GetParam();
  kvtest::WriteFile(root_ + "/Recorders/FireStore.xml", "garbage\n");
  const kv_test::Outcome o = Run(c.script);
  EXPECT_EQ(o.status, 0) << o.output;
  const std::string caution = "The recorder description \u201c" + root_ +
                              "/Recorders/FireStore.xml\u201d cannot be used: it is no property "
                              "list (not an XML property list). Its recorder is not offered for "
                              "import.";
  EXPECT_NE(o.output.find("alert [information] " + caution + " -> OK"), std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find(std::string("host command \"Import from Recorders\": ") + c.outcome),
            std::string::npos)
      << o.output;
  const std::string warned =
      "kavanta: host command \"Import from Recorders\": done with warnings: " + caution;
  EXPECT_EQ(o.output.find(warned) != std::string::npos, c.warned) << o.output;
  EXPECT_TRUE(std::filesystem::exists(scratch_ + "/saved.kvproj"));
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, RecorderProgramDamaged,
                         ::testing::Values(DamagedRunCase{"Imported", R"({"dialogs": {"8201": [
                                         {"tick": "vduListView", "row": "REC1/CLIP0001"},
                                         {"press": "importButton"}]}})",
                                                          "done", true},
                                           DamagedRunCase{"Cancelled", R"({"dialogs": {"8201": [
                                         {"press": "cancelButton"}]}})",
                                                          "cancelled", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The demo's recorder import as examples/run-demo runs it: the volume FS1 with two clip folders,
// each a movie with a timecode track, and the in/out file; the description in the root's
// Recorders folder; the demo's project and user script (both clips ticked, the second renamed).
// Each run is ended by `timeout` should it wait for good, so that a hang fails the test instead
// of holding it.
class RecorderDemo : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(movie_test::HaveTool("ffmpeg")) << "ffmpeg is required (scripts/setup)";
    CopyBundleAndProject(KV_BUNDLE_DIR "/Pemberly.bundle");
    root_ = scratch_ + "/root";
    const std::string examples = KV_EXAMPLES_DIR;
    std::filesystem::create_directories(Volume() + "/DATA");
    kv_test::CopyInto(root_ + "/Recorders", examples + "/recorders/FireStore.xml");
    kv_test::CopyInto(Volume() + "/DATA", examples + "/recorders/inout.txt");
    for (const std::pair<std::string, std::string>& made_clip :
         {std::pair<std::string, std::string>{"CLIP0001", "10:00:00:00"},
          std::pair<std::string, std::string>{"CLIP0002", "10:01:00:00"}}) {
      const std::string& clip = made_clip.first;
      const std::string& timecode = made_clip.second;
      const std::string folder = Volume() + "/CLIPS/" + clip;
      std::filesystem::create_directories(folder);
      ASSERT_TRUE(movie_test::CopyOfMade(
          "demo-" + clip + ".mov", folder + "/media.mov", [&](const std::string& made) {
            return movie_test::Run(std::string("ffmpeg -v error -y -f lavfi -i "
                                               "testsrc=size=160x120:rate=25 -t 2 -c:v mjpeg "
                                               "-timecode ") +
                                   timecode + " '" + made + "'")
                       .status == 0;
          }));
    }
  }

  std::string Volume() const { return root_ + "/Volumes/FS1"; }

  kv_test::Outcome Run() const { return Run(Saved()); }
  kv_test::Outcome Run(const std::string& save) const {
    const std::string examples = KV_EXAMPLES_DIR;
    return kv_test::RunShell("timeout 120 '" KV_KAVANTA_PROGRAM "' --bundles '" + scratch_ +
                             "/bundles' --root '" + root_ + "' --project '" + examples +
                             "/recorder-demo.kvproj' --script '" + examples +
                             "/recorder-demo-user.json' --save '" + save +
                             "' --fixed-time 0 --command 'Import from Recorders' 2>&1");
  }

  std::string Saved() const { return scratch_ + "/saved.kvproj"; }

  struct SavedClip {
    std::string name;
    double in = 0;
    double out = 0;
    bool operator==(const SavedClip&) const = default;
  };
  friend std::ostream& operator<<(std::ostream& os, const SavedClip& c) {
    return os << c.name << " [" << c.in << ", " << c.out << "]";
  }
  // The clips of the saved project, with their marks.
  std::vector<SavedClip> SavedClips() const {
    std::vector<SavedClip> clips;
    const nlohmann::json saved = nlohmann::json::parse(kvtest::ReadFile(Saved()), nullptr, false);
    if (saved.is_discarded()) return clips;
    for (const nlohmann::json& child : saved["project"]["dict"]["children"]["list"]) {
      const nlohmann::json& d = child["dict"];
      clips.push_back({d["name"]["v"].get<std::string>(), d["in"]["v"].get<double>(),
                       d["out"]["v"].get<double>()});
    }
    return clips;
  }

  std::string root_;
};

// A FIFO as the in/out file held the import for good: the file is passed over with a caution,
// the clips are imported without marks, and the run is done with warnings naming the file.
TEST_F(RecorderDemo, AFifoAsTheInOutFileIsPassedOverWithACaution) {
  const std::string in_out = Volume() + "/DATA/inout.txt";
  std::filesystem::remove(in_out);
  ASSERT_EQ(::mkfifo(in_out.c_str(), 0600), 0);
  const kv_test::Outcome o = Run();
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("host command \"Import from Recorders\": done\n"), std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("kavanta: host command \"Import from Recorders\": done with warnings: "
                          "The in/out file \u201c" +
                          in_out +
                          "\u201d of the recorder \u201cFS1\u201d is passed over: it is a FIFO, "
                          "not a regular file. The recorder\u2019s clips get no marks from it."),
            std::string::npos)
      << o.output;
  EXPECT_EQ(SavedClips(), (std::vector<SavedClip>{{"CLIP0001", -1, -1}, {"Harbour wide", -1, -1}}));
}

// The same demo with its in/out file read: the marks of its rows (in point, in point plus
// duration), so the run above shows what the FIFO took away.
TEST_F(RecorderDemo, ImportsBothClipsWithTheirMarks) {
  const kv_test::Outcome o = Run();
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(o.output.find("done with warnings"), std::string::npos) << o.output;
  EXPECT_EQ(SavedClips(), (std::vector<SavedClip>{{"CLIP0001", 12, 62}, {"Harbour wide", 5, 25}}));
}

// Hidden files and the files under the copies' names, anywhere in the host's scratch folders.
std::vector<std::string> ScratchFilesOf(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root + "/scratch", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path().filename().string());
  }
  return files;
}

// A user who stops the run (Ctrl-C) while a large clip is being copied: nothing is left under the
// copy's name or beside it, the run ends as the signal ends it, and the next import of the clip
// takes the clip's own name.
TEST_F(RecorderDemo, AnImportStoppedByTheUserLeavesNoCopyBehind) {
  // The first clip's movie made large by free space at its end, so that its copy takes a while.
  const std::string movie = Volume() + "/CLIPS/CLIP0001/media.mov";
  constexpr std::uint64_t kFree = 512ull << 20;
  {
    std::FILE* f = std::fopen(movie.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    const unsigned char header[8] = {static_cast<unsigned char>((kFree + 8) >> 24),
                                     static_cast<unsigned char>((kFree + 8) >> 16),
                                     static_cast<unsigned char>((kFree + 8) >> 8),
                                     static_cast<unsigned char>(kFree + 8),
                                     'f',
                                     'r',
                                     'e',
                                     'e'};
    ASSERT_EQ(std::fwrite(header, 1, sizeof header, f), sizeof header);
    std::fclose(f);
    std::filesystem::resize_file(movie, std::filesystem::file_size(movie) + kFree);
  }
  const std::string examples = KV_EXAMPLES_DIR;
  const std::string command =
      "exec '" KV_KAVANTA_PROGRAM "' --bundles '" + scratch_ + "/bundles' --root '" + root_ +
      "' --project '" + examples + "/recorder-demo.kvproj' --script '" + examples +
      "/recorder-demo-user.json' --save '" + Saved() +
      "' --fixed-time 0 --command 'Import from Recorders' >'" + scratch_ + "/stopped.txt' 2>&1";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGINT, SIG_DFL);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Stopped once the copy is under way: its temporary stands beside the copy's name.
  bool copying = false;
  for (int wait = 0; wait < 120000 && !copying; ++wait) {
    for (const std::string& name : ScratchFilesOf(root_)) copying = copying || name[0] == '.';
    if (!copying) ::usleep(1000);
  }
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(copying) << kvtest::ReadFile(scratch_ + "/stopped.txt");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
      << status << kvtest::ReadFile(scratch_ + "/stopped.txt");
  EXPECT_EQ(ScratchFilesOf(root_), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(Saved()));

  const kv_test::Outcome o = Run();
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(SavedClips(), (std::vector<SavedClip>{{"CLIP0001", 12, 62}, {"Harbour wide", 5, 25}}));
}

// A run whose project cannot be saved (a folder stands at the name --save gives) leaves no copy
// that no project names: it removes the copies it made and names them, so that the next import of
// the clips takes their own names again.
TEST_F(RecorderDemo, ASaveNotWrittenRemovesTheCopiesItsProjectAloneNamed) {
  const std::string blocked = scratch_ + "/blocked";
  std::filesystem::create_directories(blocked);
  const kv_test::Outcome o = Run(blocked);
  EXPECT_EQ(o.status, 1) << o.output;
  const std::string copies = root_ + "/scratch/Harbour Shoot/";
  EXPECT_NE(o.output.find("; removed the files this run made for it: " + copies + "CLIP0001, " +
                          copies + "Harbour wide\n"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(ScratchFilesOf(root_), std::vector<std::string>{});

  const kv_test::Outcome again = Run();
  ASSERT_EQ(again.status, 0) << again.output;
  std::vector<std::string> files = ScratchFilesOf(root_);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"CLIP0001", "Harbour wide"}));
}

// The copies are made without an extension but as movies (their file type): the project saved
// and opened again holds each as a movie with the timecode its recorder clip carries, at the
// recorder's 25 fps.
TEST_F(RecorderDemo, TheCopiesReopenAsMoviesWithTheRecordersTimecode) {
  const kv_test::Outcome o = Run();
  ASSERT_EQ(o.status, 0) << o.output;
  const kv_test::Outcome listed = kv_test::RunShell(
      "timeout 120 '" KV_KAVANTA_PROGRAM "' --bundles '" + scratch_ + "/bundles' --root '" + root_ +
      "' --project '" + Saved() + "' --list --save '" + scratch_ + "/again.kvproj' 2>&1");
  ASSERT_EQ(listed.status, 0) << listed.output;
  for (const char* line :
       {"item master clip \"CLIP0001\" media \"CLIP0001\" tc 10:00:00:00 start 10:00:00:00\n",
        "item master clip \"Harbour wide\" media \"Harbour wide\" tc 10:01:00:00 start "
        "10:01:00:00\n"}) {
    EXPECT_NE(listed.output.find(line), std::string::npos) << line << listed.output;
  }
  // Read without const, so that a value missing reads as null and fails the comparison.
  nlohmann::json again =
      nlohmann::json::parse(kvtest::ReadFile(scratch_ + "/again.kvproj"), nullptr, false);
  ASSERT_FALSE(again.is_discarded());
  for (nlohmann::json& child : again["project"]["dict"]["children"]["list"]) {
    nlohmann::json& clip = child["dict"];
    nlohmann::json& file = clip["file"]["v"];
    EXPECT_EQ(file["props"]["dict"]["mediaKind"]["v"], 0) << file.dump();
    EXPECT_EQ(file["props"]["dict"]["framebase"]["v"], 25) << file.dump();
    EXPECT_EQ(file["props"]["dict"]["duration"]["v"], 50.0) << file.dump();
    EXPECT_EQ(file["startTimecode"]["timeBase"], 25) << file.dump();
    EXPECT_EQ(clip["framebase"]["v"], 25) << clip.dump();
    EXPECT_EQ(clip["duration"]["v"], 50.0) << clip.dump();
  }
}

// A list exported from a sequence that plays a copy names the copy's source timecode, counted
// from the timecode the recorder clip carries: the copy is a movie, not a graphic.
TEST_F(RecorderDemo, AListOfACopyCountsFromTheRecordersTimecode) {
  const kv_test::Outcome o = Run();
  ASSERT_EQ(o.status, 0) << o.output;
  kv_test::CopyInto(scratch_ + "/bundles", KV_BUNDLE_DIR "/Merrowby.bundle");
  // The sequence's item plays the media file as the saved project records the copy.
  nlohmann::json saved = nlohmann::json::parse(kvtest::ReadFile(Saved()), nullptr, false);
  ASSERT_FALSE(saved.is_discarded());
  const nlohmann::json file = saved["project"]["dict"]["children"]["list"][0]["dict"]["file"];
  ASSERT_EQ(file["v"]["path"], "root/scratch/Harbour Shoot/CLIP0001") << file.dump();
  const nlohmann::json item = {{"t", 0},
                               {"dict",
                                {{"type", {{"t", 1}, {"v", 1}}},
                                 {"name", {{"t", 31}, {"v", "CLIP0001"}}},
                                 {"start", {{"t", 4}, {"v", 0.0}}},
                                 {"end", {{"t", 4}, {"v", 50.0}}},
                                 {"in", {{"t", 4}, {"v", 12.0}}},
                                 {"out", {{"t", 4}, {"v", 62.0}}},
                                 {"file", file}}}};
  const nlohmann::json track = {{"t", 0}, {"dict", {{"clip", {{"t", 0}, {"list", {item}}}}}}};
  const nlohmann::json sequence = {
      {"t", 0},
      {"dict",
       {{"name", {{"t", 31}, {"v", "Copies"}}},
        {"subtype", {{"t", 1}, {"v", 20}}},
        {"framebase", {{"t", 1}, {"v", 25}}},
        {"ntscrate", {{"t", 5}, {"v", false}}},
        {"media",
         {{"t", 0},
          {"dict",
           {{"vidm", {{"t", 0}, {"dict", {{"track", {{"t", 0}, {"list", {track}}}}}}}},
            {"audm",
             {{"t", 0},
              {"dict", {{"track", {{"t", 0}, {"list", nlohmann::json::array()}}}}}}}}}}}}}};
  const nlohmann::json project = {{"format", "kavanta project"},
                                  {"version", 1},
                                  {"project",
                                   {{"t", 0},
                                    {"dict",
                                     {{"name", {{"t", 31}, {"v", "Edit"}}},
                                      {"subtype", {{"t", 1}, {"v", 3}}},
                                      {"children", {{"t", 0}, {"list", {sequence}}}}}}}}};
  kvtest::WriteFile(scratch_ + "/edit.kvproj", project.dump());
  kvtest::WriteFile(scratch_ + "/export.json",
                    R"({"dialogs": {"1000": [{"choose": "format", "item": "CMX 3400A/3600"},
                        {"press": "okButton"}]}, "alerts": ["Continue", "OK"],
                        "files": ["copies.edl"]})");
  const kv_test::Outcome exported = kv_test::RunShell(
      "timeout 120 '" KV_KAVANTA_PROGRAM "' --bundles '" + scratch_ + "/bundles' --root '" + root_ +
      "' --project '" + scratch_ + "/edit.kvproj' --select Copies --command 'Export Edit " +
      "Decision List...' --script '" + scratch_ + "/export.json' --no-save --fixed-time 0 2>&1");
  ASSERT_EQ(exported.status, 0) << exported.output;
  const std::string list = kvtest::ReadFile(root_ + "/output/copies.edl");
  EXPECT_NE(list.find(" 10:00:00:12 10:00:02:12 "), std::string::npos) << list;
  EXPECT_EQ(list.find("GRAPHIC"), std::string::npos) << list;
}

// A clip folder whose movie is a FIFO holds no media the host can read: it is never opened (the
// listing would wait on it for good), so the browser offers no row for it, and the script that
// ticks that clip stops there instead of the run hanging.
TEST_F(RecorderDemo, AClipWhoseMovieIsAFifoIsNotOffered) {
  const std::string movie = Volume() + "/CLIPS/CLIP0001/media.mov";
  std::filesystem::remove(movie);
  ASSERT_EQ(::mkfifo(movie.c_str(), 0600), 0);
  const kv_test::Outcome o = Run();
  EXPECT_EQ(o.status, 3) << o.output;
  EXPECT_NE(
      o.output.find("action {\"row\":\"FS1/CLIP0001\",\"tick\":\"vduListView\"}: no such row"),
      std::string::npos)
      << o.output;
  EXPECT_FALSE(std::filesystem::exists(Saved()));
}

// Clips the demo's import could not copy: the run goes on to the other ticked clips. When some
// clip was imported the command made its result, so the run is done with warnings naming every
// clip not copied, and --save writes the project with the clips imported; when none was, it
// failed and nothing is saved. No copy is left in the scratch folder without its clip.
struct UncopiedCase {
  const char* name;
  std::vector<std::string> truncated;  // clip folders whose movie is cut to 80,000 bytes
  std::vector<std::string> saved;      // the saved project's clips; none: nothing saved
  const char* outcome;                 // the run's word after the command's name
};

class RecorderDemoUncopied : public RecorderDemo,
                             public ::testing::WithParamInterface<UncopiedCase> {};

TEST_P(RecorderDemoUncopied, DoneWithWarningsWhenSomeClipWasImported) {
  const UncopiedCase& c = GetParam();
  for (const std::string& clip : c.truncated) {
    std::filesystem::resize_file(Volume() + "/CLIPS/" + clip + "/media.mov", 80000);
  }
  const kv_test::Outcome o = Run();
  const std::string command = "host command \"Import from Recorders\"";
  const auto from = [&](const std::string& clip) {
    return "\u201c" + Volume() + "/CLIPS/" + clip + "/media.mov\u201d (error 47)";
  };
  const std::string message =
      c.saved.empty()
          ? "These clips could not be copied from the recorder:\n\u201cCLIP0001\u201d "
            "from the recorder file " +
                from("CLIP0001") + "\n\u201cHarbour wide\u201d from the recorder file " +
                from("CLIP0002") + "\nNone of the ticked clips is imported."
          : "The clip \u201cCLIP0001\u201d could not be copied from the recorder file " +
                from("CLIP0001") + ". 1 of the 2 ticked clips are imported.";
  EXPECT_EQ(o.status, c.saved.empty() ? 1 : 0) << o.output;
  EXPECT_NE(o.output.find("kavanta: " + command + c.outcome + message + "\n"), std::string::npos)
      << o.output;
  std::vector<std::string> saved;
  for (const SavedClip& clip : SavedClips()) saved.push_back(clip.name);
  EXPECT_EQ(saved, c.saved) << o.output;
  EXPECT_EQ(std::filesystem::exists(Saved()), !c.saved.empty());
  std::vector<std::string> copies;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root_ + "/scratch/Harbour Shoot", ec)) {
    copies.push_back(e.path().filename().string());
  }
  EXPECT_EQ(copies, c.saved);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderDemoUncopied,
    ::testing::Values(
        UncopiedCase{"OneCutShort", {"CLIP0001"}, {"Harbour wide"}, ": done with warnings: "},
        UncopiedCase{"BothCutShort", {"CLIP0001", "CLIP0002"}, {}, " failed: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
