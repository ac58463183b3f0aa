// The import browser and the transfer, driven as the host's driver drives them: two recorder
// volumes with movies carrying timecode tracks, the browser's clips named after their folders
// and timecodes and marked from the in/out files, the scripted user ticking and renaming rows,
// and the copies in the scratch folder read back by ffprobe; links on a volume, failed copies,
// a clip folder whose name is no text and an unreadable in/out file.
#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "tests/platform/movies/movie_fixtures.h"
#include "tests/recorders/recorder_fixture.h"
#include "tests/support/host_faults.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

using recorder_test::Description;

// A started host with the Pemberly bundle loaded, two recorder volumes, their descriptions in
// the host's description folder and an open project; the import runs through the host command.
class ImportBrowser : public kvtest::HostTest {
 protected:
  void SetUp() override {
    kvtest::HostTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(movie_test::HaveTool("ffmpeg")) << "ffmpeg is required (scripts/setup)";
    const kv::host::BundleReport report =
        kv::host::LoadBundle(std::string(KV_BUNDLE_DIR) + "/Pemberly.bundle");
    ASSERT_EQ(report.failed_stage, "") << report.code;
    kv::host::SendStartupMessages();

    MakeRecorderVolume("REC1", {"CLIP0001", "CLIP0002"},
                       "1,R1,D,CLIP0001,10,5\n2,R1,D,clip0002,3,4\n");
    MakeRecorderVolume("REC2", {"CLIP0001"}, "1,R2,D,CLIP0001,2,6\n");
    std::filesystem::create_directories(Volume("REC2") + "/SECOND");
    MakeMovie(Volume("REC1") + "/CLIPS/CLIP0001/media.mov", "01:00:00:00", "1");
    MakeMovie(Volume("REC1") + "/CLIPS/CLIP0002/media.mov", "01:00:10:00", "0.6");
    MakeMovie(Volume("REC2") + "/CLIPS/CLIP0001/media.mov", "02:00:00:00", "0.8");
    // Listed first, this description takes the volume that has its third folder.
    Description second;
    second.structure = {{"CLIPS", "aClip"}, {"DATA", "inOutData"}, {"SECOND", "Other"}};
    std::filesystem::create_directories(root_ + "/Recorders");
    kvtest::WriteFile(root_ + "/Recorders/a-second.xml", second.Xml());
    kvtest::WriteFile(root_ + "/Recorders/b-first.xml", Description{}.Xml());

    scratch_ = root_ + "/scratch/Recorders";
    kvtest::WriteFile(root_ + "/project.kvproj",
                      R"({"format": "kavanta project", "version": 1, "project": {"t": 0, "dict": {
                        "name": {"t": 31, "v": "Recorders"}, "subtype": {"t": 1, "v": 3},
                        "children": {"t": 0, "list": []}}}})");
    ASSERT_EQ(kv::host::OpenProject(root_ + "/project.kvproj", &project_), 0);
  }
  void TearDown() override {
    QVMemoryPtrRelease(project_);
    project_ = nullptr;
    kvtest::HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }

  std::string Volume(const std::string& name) { return root_ + "/Volumes/" + name; }

  void MakeRecorderVolume(const std::string& name, const std::vector<std::string>& clips,
                          const std::string& in_out_text) {
    const std::string v = Volume(name);
    std::filesystem::create_directories(v + "/DATA");
    for (const std::string& clip : clips) {
      std::filesystem::create_directories(v + "/CLIPS/" + clip);
    }
    kvtest::WriteFile(v + "/DATA/inout.txt", in_out_text);
  }

  // Runs the host's command; its last line. How the run rule judged the run is kept in
  // outcome_.
  std::string Import() {
    const std::optional<kv::host::HostCommandResult> run =
        kv::host::RunHostCommand("Import from Recorders");
    outcome_ = run ? std::optional(run->outcome) : std::nullopt;
    return run && !run->lines.empty() ? run->lines.back() : "(no command)";
  }

  // ffmpeg makes each movie once for the program; every test gets copies of its own.
  static void MakeMovie(const std::string& path, const char* timecode, const char* seconds) {
    ASSERT_TRUE(movie_test::CopyOfMade(
        std::string("mjpeg-") + timecode + "-" + seconds + "s.mov", path,
        [&](const std::string& made) {
          return movie_test::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t " +
                                 std::string(seconds) + " -c:v mjpeg -timecode " + timecode + " '" +
                                 made + "'")
                     .status == 0;
        }))
        << path;
  }

  static std::string Probe(const std::string& path, const std::string& entries) {
    std::string out = movie_test::Run("ffprobe -v error -show_entries " + entries +
                                      " -of default=nw=1:nk=1 '" + path + "'")
                          .output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  void Script(const std::string& actions) {
    std::string error;
    ASSERT_EQ(kv::host::LoadUserScript(R"({"dialogs": {"8201": )" + actions + "}}", &error), 0)
        << error;
  }

  std::vector<std::string> ScratchFiles() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(scratch_, ec)) {
      names.insert(e.path().filename().string());
    }
    return {names.begin(), names.end()};
  }

  struct ProjectClip {
    std::string name;
    double in = -1;
    double out = -1;
    double timecode = -1;
  };
  std::vector<ProjectClip> ProjectClips() {
    std::vector<ProjectClip> clips;
    int32_t count = 0;
    QVDictCountAtPath(project_, 0, &count, "children", 0);
    for (int32_t i = 1; i <= count; ++i) {
      QVDictInt* clip = nullptr;
      QVDictGetValueAtPath(project_, &clip, kQVTypeDict, "children", i, 0);
      ProjectClip c;
      char* name = nullptr;
      QVDictGetValues(clip, 0, "name", &name, kQVTypeString, "in", &c.in, kQVTypeFloat64, "out",
                      &c.out, kQVTypeFloat64, 0);
      c.name = name != nullptr ? name : "";
      QVTimecodeRec tc{};
      if (QVTimecodeGetForClip(clip, nullptr, 0, &tc, 0, 0) == 0) c.timecode = tc.frames;
      QVMemoryPtrRelease(name);
      QVMemoryPtrRelease(clip);
      clips.push_back(c);
    }
    return clips;
  }

  static int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  }

  std::string scratch_;
  QVDictInt* project_ = nullptr;
  std::optional<kv::host::CommandOutcome> outcome_;
};

TEST_F(ImportBrowser, TickedClipsAreCopiedIntoTheScratchFolderAndAddedWithTheirMarks) {
  Script(R"([{"tick": "vduListView", "row": "REC1/CLIP0001"},
             {"tick": "vduListView", "row": "REC2/CLIP0001"},
             {"rename": "vduListView", "row": "REC1/CLIP0002", "text": "../x"},
             {"tick": "vduListView", "row": "REC1/../x"},
             {"press": "importButton"}])");
  const int before = OpenDescriptors();
  const std::size_t undo_steps = kv::host::UndoStepCount();
  EXPECT_EQ(Import(), "DoVDUImportDialog answered 0");
  EXPECT_EQ(OpenDescriptors(), before);
  // Each clip was added in an undo group of its own, and every group was closed.
  EXPECT_EQ(kv::host::UndoStepCount(), undo_steps + 3);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);

  EXPECT_EQ(ScratchFiles(), (std::vector<std::string>{"CLIP0001", "CLIP0001 2", "_.-x"}));
  // REC2's recorder is listed first; REC1's clip of the same folder name takes the next free
  // name, and the renamed row's "../x" stays inside the scratch folder.
  const std::vector<ProjectClip> clips = ProjectClips();
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].name, "CLIP0001");
  EXPECT_EQ(clips[0].in, 2.0);
  EXPECT_EQ(clips[0].out, 8.0);
  EXPECT_EQ(clips[0].timecode, 180000.0);  // 02:00:00:00 at 25
  EXPECT_EQ(clips[1].name, "CLIP0001 2");
  EXPECT_EQ(clips[1].in, 10.0);
  EXPECT_EQ(clips[1].out, 15.0);
  EXPECT_EQ(clips[1].timecode, 90000.0);
  EXPECT_EQ(clips[2].name, "_.-x");
  EXPECT_EQ(clips[2].in, 3.0);  // "clip0002" of the in/out file, in any case
  EXPECT_EQ(clips[2].out, 7.0);
  EXPECT_EQ(clips[2].timecode, 90250.0);

  struct Copy {
    const char* copy;
    std::string source;
  };
  for (const Copy& c : {Copy{"CLIP0001", Volume("REC2") + "/CLIPS/CLIP0001/media.mov"},
                        Copy{"CLIP0001 2", Volume("REC1") + "/CLIPS/CLIP0001/media.mov"},
                        Copy{"_.-x", Volume("REC1") + "/CLIPS/CLIP0002/media.mov"}}) {
    // One run of ffprobe per file: the streams' timecodes, a line each, then the duration.
    const std::string entries = "stream_tags=timecode:format=duration";
    const std::string copied = Probe(scratch_ + "/" + c.copy, entries);
    EXPECT_EQ(copied, Probe(c.source, entries)) << c.copy;
    EXPECT_NE(copied.find('\n'), std::string::npos) << c.copy << " has no timecode: " << copied;
  }
  // The browser named the clips after their folders and start timecodes.
  bool labelled = false;
  for (const std::string& line : kv::host::UiLog()) {
    labelled = labelled || line.find("REC1/CLIP0001") != std::string::npos;
  }
  EXPECT_TRUE(labelled);
}

TEST_F(ImportBrowser, CancellingUnlocksEveryRecorderAndCopiesNothing) {
  Script(R"([{"tick": "vduListView", "row": "REC1/CLIP0001"}, {"press": "cancelButton"}])");
  const int before = OpenDescriptors();
  EXPECT_EQ(Import(), "DoVDUImportDialog answered 54");
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(ScratchFiles().empty());
  EXPECT_TRUE(ProjectClips().empty());
}

TEST_F(ImportBrowser, AFailedCopyIsAnsweredEvenWhenALaterOneSucceeds) {
  // The first ticked clip's media is no movie: its copy fails, the second is still copied.
  kvtest::WriteFile(Volume("REC1") + "/CLIPS/CLIP0001/media.mov", "not a movie");
  Script(R"([{"tick": "vduListView", "row": "REC1/CLIP0001"},
             {"tick": "vduListView", "row": "REC1/CLIP0002"},
             {"press": "importButton"}])");
  EXPECT_EQ(Import(), "DoVDUImportDialog answered 47");
  EXPECT_EQ(ScratchFiles(), (std::vector<std::string>{"CLIP0002"}));
  ASSERT_EQ(ProjectClips().size(), 1u);
  EXPECT_EQ(ProjectClips()[0].in, 3.0);  // "clip0002" of the in/out file, any case
  // The host's command made its result with the clip it imported: done, with the bundle's
  // alert as its warning.
  EXPECT_EQ(outcome_, kv::host::CommandOutcome::kDoneWithWarnings);
}

// A copy whose clip the project did not take (its undo group could not begin, or no clip was
// made of it) is not left in the scratch folder: it is in no project, and the next import of the
// clip took another name because of it.
TEST_F(ImportBrowser, ACopyWhoseClipTheProjectDidNotTakeIsNotLeftBehind) {
  for (const char* call : {"QVUndoBegin", "QVClipCreateFromFile"}) {
    Script(R"([{"tick": "vduListView", "row": "REC1/CLIP0002"}, {"press": "importButton"}])");
    kv::host::InjectFailure(call, kQVErrDiskFull);
    Import();
    kv::host::ClearInjections();
    EXPECT_TRUE(ScratchFiles().empty()) << call;
    EXPECT_TRUE(ProjectClips().empty()) << call;
  }
  Script(R"([{"tick": "vduListView", "row": "REC1/CLIP0002"}, {"press": "importButton"}])");
  EXPECT_EQ(Import(), "DoVDUImportDialog answered 0");
  EXPECT_EQ(ScratchFiles(), (std::vector<std::string>{"CLIP0002"}));
}

TEST_F(ImportBrowser, CancellingTheCopyLeavesNoPartialFile) {
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(
                R"({"dialogs": {"8201": [{"tick": "vduListView", "row": "REC1/CLIP0001"},
                                          {"press": "importButton"}]},
                    "progress": [{"cancelAt": 0}, {"cancelAt": 1}]})",
                &error),
            0)
      << error;
  EXPECT_EQ(Import(), "DoVDUImportDialog answered 0");  // a cancelled copy counts as no failure
  EXPECT_TRUE(ScratchFiles().empty());
  EXPECT_TRUE(ProjectClips().empty());
}

TEST_F(ImportBrowser, NoClipIsMadeOfAFolderWithoutTheImporterFile) {
  std::filesystem::remove(Volume("REC1") + "/CLIPS/CLIP0002/media.mov");
  kvtest::WriteFile(Volume("REC1") + "/CLIPS/CLIP0002/Media.mov", "");
  Script(R"([{"tick": "vduListView", "row": "REC1/CLIP0002"}, {"press": "cancelButton"}])");
  EXPECT_EQ(Import(), "DoVDUImportDialog answered 54");
  bool refused = false;
  for (const std::string& line : kv::host::UiLog()) {
    refused = refused || line.find("no such row") != std::string::npos;
  }
  EXPECT_TRUE(refused);
}

}  // namespace

namespace {

TEST_F(ImportBrowser, CheckingAgainAddsNoRecorderTwice) {
  // A description no mounted volume fits: the browser says so and offers to check again.
  Description offline;
  offline.structure = {{"MISSING", "aClip"}};
  kvtest::WriteFile(root_ + "/Recorders/c-offline.xml", offline.Xml());
  Script(R"([{"press": "checkAgain"}, {"press": "checkAgain"},
             {"tick": "vduListView", "row": "REC1/CLIP0001"}, {"press": "importButton"}])");
  const int before = OpenDescriptors();
  EXPECT_EQ(Import(), "DoVDUImportDialog answered 0");
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(ScratchFiles(), (std::vector<std::string>{"CLIP0001"}));
  bool offline_shown = false;
  for (const std::string& line : kv::host::UiLog()) {
    offline_shown = offline_shown || line.find("generalMsg shows") != std::string::npos;
  }
  EXPECT_TRUE(offline_shown);
}

}  // namespace

namespace {

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// A link on a recorder volume pointed the import at a movie outside it, which was copied into
// the project: a linked clip folder and a linked media file now make no clip.
TEST_F(ImportBrowser, LinksOnAVolumeNeverBringInMediaFromOutsideIt) {
  const std::string outside = root_ + "/outside";
  std::filesystem::create_directories(outside + "/CLIP0009");
  MakeMovie(outside + "/CLIP0009/media.mov", "03:00:00:00", "0.4");
  MakeMovie(outside + "/secret.mov", "04:00:00:00", "0.4");
  std::filesystem::create_directory_symlink(outside + "/CLIP0009",
                                            Volume("REC1") + "/CLIPS/CLIP0009");
  std::filesystem::remove(Volume("REC1") + "/CLIPS/CLIP0002/media.mov");
  std::filesystem::create_symlink(outside + "/secret.mov",
                                  Volume("REC1") + "/CLIPS/CLIP0002/media.mov");
  // Neither linked clip is even listed: a script that ticks one stops the import.
  for (const char* row : {"REC1/CLIP0009", "REC1/CLIP0002"}) {
    Script(std::string(R"([{"tick": "vduListView", "row": ")") + row +
           R"("}, {"press": "importButton"}])");
    EXPECT_EQ(Import(), "DoVDUImportDialog answered 54") << row;
    EXPECT_TRUE(ScratchFiles().empty()) << row;
  }
  Script(R"([{"tick": "vduListView", "row": "REC1/CLIP0001"}, {"press": "importButton"}])");
  EXPECT_EQ(Import(), "DoVDUImportDialog answered 0");
  EXPECT_EQ(ScratchFiles(), (std::vector<std::string>{"CLIP0001"}));
  EXPECT_EQ(ProjectClips().size(), 1u);
  std::size_t refused = 0;
  for (const std::string& line : kv::host::UiLog()) {
    refused += line.find("no such row") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(refused, 2u);
}

TEST_F(ImportBrowser, TheMovieCopyNeverReadsThroughALinkAtTheSourcesName) {
  std::filesystem::create_symlink(Volume("REC1") + "/CLIPS/CLIP0001/media.mov",
                                  root_ + "/link.mov");
  kvtest::WriteFile(root_ + "/copy.mov", "");
  QVFileSpec from{};
  QVFileSpec to{};
  ASSERT_EQ(kv::files::SpecFromPath(root_ + "/link.mov", &from), 0);
  ASSERT_EQ(kv::files::SpecFromPath(root_ + "/copy.mov", &to), 0);
  EXPECT_NE(QVMovieFlattenToFile(&from, 1, &to, 1, 1, 0, 0, 0), 0);
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(root_ + "/copy.mov", ec) > 0 && !ec, false);
}

// The host's movie copy takes its destination's place only when whole: wherever the disk fills
// or the file-size limit strikes, the destination keeps its bytes and nothing is left beside
// it, and each is answered by its own code.
TEST_F(ImportBrowser, TheMovieCopyReplacesItsDestinationOnlyWhenWhole) {
  const std::string source = Volume("REC1") + "/CLIPS/CLIP0001/media.mov";
  const std::string folder = root_ + "/copies";
  const std::string destination = folder + "/copy.mov";
  const std::string old = "the destination's old bytes";
  QVFileSpec from{};
  QVFileSpec to{};
  ASSERT_EQ(kv::files::SpecFromPath(source, &from), 0);
  ASSERT_EQ(kv::files::SpecFromPath(destination, &to), 0);
  const struct {
    kv_test::Fault fault;
    int32_t answer;
  } kinds[] = {{kv_test::DiskFullAfter(64 * 1024), kQVErrDiskFull},
               {kv_test::FileSizeLimitAfter(64 * 1024), kQVErrFileTooLarge}};
  for (const auto& kind : kinds) {
    int32_t answer = kQVNoErr;
    kv_test::FaultSweep sweep;
    sweep.prep = [&] {
      std::filesystem::create_directories(folder);
      kvtest::WriteFile(destination, old);
    };
    sweep.body = [&] {
      answer = QVMovieFlattenToFile(&from, 1, &to, 1, 1, 0, 0, 0);
      return answer == kQVNoErr;
    };
    sweep.check = [&](const kv_test::FaultRun& run) {
      const std::string bytes = kvtest::ReadFile(destination);
      if (run.ok) {
        EXPECT_EQ(bytes, kvtest::ReadFile(source));
        return;
      }
      EXPECT_EQ(answer, kind.answer);
      EXPECT_EQ(bytes, old);
    };
    sweep.no_new_files = {folder};
    sweep.step = 3;
    EXPECT_GT(kv_test::RunFaultSweep(kind.fault, sweep), 1u) << kind.fault.name;
  }
}

// A link at the destination's name is replaced by the copy, never written through.
TEST_F(ImportBrowser, TheMovieCopyNeverWritesThroughALinkAtTheDestinationsName) {
  const std::string source = Volume("REC1") + "/CLIPS/CLIP0001/media.mov";
  const std::string outside = root_ + "/outside.mov";
  const std::string destination = root_ + "/copy.mov";
  kvtest::WriteFile(outside, "a file nobody chose to change");
  std::filesystem::create_symlink(outside, destination);
  QVFileSpec from{};
  QVFileSpec to{};
  ASSERT_EQ(kv::files::SpecFromPath(source, &from), 0);
  ASSERT_EQ(kv::files::SpecFromPath(destination, &to), 0);
  EXPECT_EQ(QVMovieFlattenToFile(&from, 1, &to, 1, 1, 0, 0, 0), kQVNoErr);
  EXPECT_EQ(kvtest::ReadFile(outside), "a file nobody chose to change");
  EXPECT_FALSE(std::filesystem::is_symlink(destination));
  EXPECT_EQ(kvtest::ReadFile(destination), kvtest::ReadFile(source));
}

// Each copy that fails, wherever it fails, is named with the clip and the file it came from in
// one alert after the transfers, which says how many of the ticked clips were imported (none,
// when the scratch disk is full from the first copy on), and the other ticked clips are still
// imported whole.
TEST_F(ImportBrowser, AFailedCopyIsAlertedByNameAndTheOtherClipsAreImported) {
  const std::map<std::string, std::string> sources = {
      {"CLIP0001", Volume("REC1") + "/CLIPS/CLIP0001/media.mov"},
      {"CLIP0002", Volume("REC1") + "/CLIPS/CLIP0002/media.mov"}};
  std::size_t alerts_before = 0;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
    Script(R"([{"tick": "vduListView", "row": "REC1/CLIP0001"},
               {"tick": "vduListView", "row": "REC1/CLIP0002"},
               {"press": "importButton"}])");
    alerts_before = kv::host::Alerts().size();
  };
  sweep.body = [&] { return Import() == "DoVDUImportDialog answered 0"; };
  sweep.check = [&](const kv_test::FaultRun& run) {
    std::vector<std::string> alerted;
    const std::vector<kv::host::AlertRecord>& alerts = kv::host::Alerts();
    const std::vector<std::string> copied = ScratchFiles();
    const std::string outcome =
        copied.empty() ? "None of the ticked clips is imported."
                       : std::to_string(copied.size()) + " of the 2 ticked clips are imported.";
    std::size_t failure_alerts = 0;
    for (std::size_t i = alerts_before; i < alerts.size(); ++i) {
      if (alerts[i].text.find("could not be copied") == std::string::npos) continue;
      ++failure_alerts;
      EXPECT_EQ(alerts[i].style, kQVAlertError);
      EXPECT_TRUE(alerts[i].text.ends_with(outcome)) << alerts[i].text;
      for (const auto& [clip, source] : sources) {
        if (alerts[i].text.find("\u201c" + clip + "\u201d") != std::string::npos) {
          EXPECT_NE(alerts[i].text.find(source), std::string::npos) << alerts[i].text;
          alerted.push_back(clip);
        }
      }
    }
    EXPECT_EQ(failure_alerts, run.ok ? 0u : 1u) << "N = " << run.n;
    // The import made its result when a clip was imported: with a clip not copied it is done
    // with warnings, and with none imported it failed.
    using kv::host::CommandOutcome;
    const CommandOutcome judged = run.ok           ? CommandOutcome::kDone
                                  : copied.empty() ? CommandOutcome::kFailed
                                                   : CommandOutcome::kDoneWithWarnings;
    EXPECT_EQ(outcome_, judged) << "N = " << run.n;
    EXPECT_EQ(copied.size() + alerted.size(), sources.size()) << "N = " << run.n;
    EXPECT_EQ(run.ok, alerted.empty());
    for (const std::string& name : copied) {
      ASSERT_TRUE(sources.count(name)) << name;
      EXPECT_EQ(std::filesystem::file_size(scratch_ + "/" + name),
                std::filesystem::file_size(sources.at(name)))
          << name;
      EXPECT_EQ(std::count(alerted.begin(), alerted.end(), name), 0) << name;
    }
  };
  // The project keeps the clips each run adds; the fixture checks it releases them all.
  sweep.check_leaks = false;
  EXPECT_EQ(
      kv_test::RunFaultSweep(kv_test::HostCallFails("QVMovieFlattenToFile", kQVErrDiskFull), sweep),
      3u);
  sweep.step = 3;
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::DiskFullAfter(4096), sweep), 1u);
}

// A failed copy ends the walk over the recorders: the clips of a recorder after it are not
// tried, and the alert counts them among the ticked clips that were not imported.
TEST_F(ImportBrowser, TheCountOfImportedClipsTakesInTheRecordersAfterAFailure) {
  std::filesystem::create_directories(Volume("REC2") + "/CLIPS/CLIP0002");
  MakeMovie(Volume("REC2") + "/CLIPS/CLIP0002/media.mov", "02:00:10:00", "0.4");
  Script(R"([{"tick": "vduListView", "row": "REC2/CLIP0001"},
             {"tick": "vduListView", "row": "REC2/CLIP0002"},
             {"tick": "vduListView", "row": "REC1/CLIP0001"},
             {"press": "importButton"}])");
  kv::host::InjectFailure("QVMovieFlattenToFile", kQVErrDiskFull, 2, 1);
  EXPECT_EQ(Import(), "DoVDUImportDialog answered " + std::to_string(kQVErrDiskFull));
  kv::host::ClearInjections();
  EXPECT_EQ(outcome_, kv::host::CommandOutcome::kDoneWithWarnings);
  EXPECT_EQ(ScratchFiles(), std::vector<std::string>{"CLIP0001"});
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].text,
            "The clip \u201cCLIP0002\u201d could not be copied from the recorder file \u201c" +
                Volume("REC2") + "/CLIPS/CLIP0002/media.mov\u201d (error " +
                std::to_string(kQVErrDiskFull) + "). 1 of the 3 ticked clips are imported.");
}

// One clip folder whose name is no text stopped the whole browser without a word.
TEST_F(ImportBrowser, AClipFolderWhoseNameIsNoTextIsLoggedAndTheOthersAreBrowsed) {
  const std::string odd = Volume("REC1") + "/CLIPS/CLIP\xFF";
  std::filesystem::create_directories(odd);
  MakeMovie(odd + "/media.mov", "05:00:00:00", "0.4");
  kv::core::ClearDebugLog();
  Script(R"([{"tick": "vduListView", "row": "REC1/CLIP0002"}, {"press": "importButton"}])");
  EXPECT_EQ(Import(), "DoVDUImportDialog answered 0");
  EXPECT_EQ(ScratchFiles(), (std::vector<std::string>{"CLIP0002"}));
  EXPECT_TRUE(
      HasLine(kv::core::DebugLog(),
              "\"" + Volume("REC1") + "/CLIPS/CLIP\\xFF\" is left out: its name is no text"));
}

// The browser shows a recorder whose in/out file cannot be read without marks, and says which
// file gave none.
TEST_F(ImportBrowser, AnInOutFileThatGivesNoMarksIsNamedInTheLog) {
  Description unreadable;
  unreadable.syntax = recorder_test::SyntaxXml(6, "pipe", "UNIX", recorder_test::StandardFields());
  kvtest::WriteFile(root_ + "/Recorders/b-first.xml", unreadable.Xml());
  kv::core::ClearDebugLog();
  Script(R"([{"tick": "vduListView", "row": "REC1/CLIP0001"}, {"press": "importButton"}])");
  EXPECT_EQ(Import(), "DoVDUImportDialog answered 0");
  ASSERT_EQ(ProjectClips().size(), 1u);
  EXPECT_EQ(ProjectClips()[0].in, -1.0);
  EXPECT_TRUE(HasLine(kv::core::DebugLog(), "the in/out file \"" + Volume("REC1") +
                                                "/DATA/inout.txt\" gave no marks (error -2008)"));
}

}  // namespace
