// HuvelaExport's description, temporary file, export and hand-off on a started host with the
// hand-off project open and the bundle loaded (its resources are this copy's): the description
// of a selection as a table, the private temporary file and its names, the export with the
// grading application installed, launched or failing, and failures that leave no file. Every
// test ends with no live host block.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gradinghandoff/huvelaexport_private.h"
#include "host/QVPlugin.h"
#include "platform/core/kvcore.h"
#include "platform/events/kvevents.h"
#include "platform/files/kvfiles.h"
#include "platform/peers/kvhuvela.h"
#include "tests/appsintegration/handoff_fixture.h"
#include "tests/support/folder_rights.h"
#include "tests/support/host_faults.h"

// This binary holds the plug-in's code and also loads its bundle, for the bundle's resources:
// both define the data the bundle exports (HVLA_BUNDLE_ID and its kin), which the sanitizer
// would otherwise report as one definition given twice.
extern "C" const char* __asan_default_options() { return "detect_odr_violation=0"; }

namespace {

namespace fs = std::filesystem;

class HuvelaExportTest : public kvtest::HandoffProjectTest {
 protected:
  void SetUp() override {
    kvtest::HandoffProjectTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(kv::host::LoadBundle(std::string(KV_BUNDLE_DIR) + "/HuvelaExport.bundle")
                    .failed_stage.empty());
    gFile = kv::host::PluginFileOf("com.kavanta.huvelaexport");
    ASSERT_NE(gFile, nullptr);
    temp_ = kv::files::UserTemporaryFolder();
  }
  void TearDown() override {
    gFile = nullptr;
    kvtest::HandoffProjectTest::TearDown();
  }
  // A selection of the named items, in order.
  QVDictInt* Selection(std::vector<const char*> names) {
    QVDictInt* selection = QVDictCreate(0);
    QVRef<QVDictInt> children;
    EXPECT_EQ(QVDictCreateListAtPath(selection, children.out(), kQVTypeDict, 0, "children", 0),
              kQVNoErr);
    for (const char* name : names) {
      QVRef<QVDictInt> item = Item(name);
      QVDictInt* i = item.get();
      EXPECT_EQ(QVDictSetValue(children.get(), &i, kQVTypeDict, -1), kQVNoErr);
    }
    return selection;
  }
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp_)) names.push_back(e.path().filename());
    return names;
  }
  // After a swept run: its selection and options released, the files it left in the temporary
  // folder removed and the requests Huvela got forgotten, so the next run starts as the first.
  void CleanUpSweptRun(QVDictInt* selection, QVDictInt* options) {
    QVMemoryPtrRelease(selection);
    QVMemoryPtrRelease(options);
    for (const std::string& name : TempFiles()) fs::remove(temp_ + "/" + name);
    kv::peers::ResetHuvela();
  }
  std::string InstallHuvela(const char* path = "Applications/Huvela.app", int32_t launch = 0) {
    kv::peers::HuvelaScript s;
    s.path = path;
    s.launch_result = launch;
    return kv::peers::InstallHuvela(root_, s);
  }
  std::string temp_;
};

// ---------------------------------------------------------------------------
// The description of the selection.

struct DescribedItem {
  const char* name;
  double duration;
  int32_t framebase;
  bool ntsc;
};
struct DescriptionCase {
  const char* name;
  std::vector<DescribedItem> items;
  const char* expected;
};
const DescriptionCase kDescriptionCases[] = {
    {"NtscThirtyIsTwentyNine", {{"Cut", 100, 30, true}}, "Cut\nDuration 100 frames at 29 fps\n"},
    {"NtscSixtyIsFiftyNine", {{"Fast", 50, 60, true}}, "Fast\nDuration 50 frames at 59 fps\n"},
    {"NtscTwentyFourStays", {{"Film", 48, 24, true}}, "Film\nDuration 48 frames at 24 fps\n"},
    {"PalTwentyFive", {{"Pal", 25, 25, false}}, "Pal\nDuration 25 frames at 25 fps\n"},
    // Several: the count as head line; the first nonzero rate; the NTSC flag of the first item.
    {"SeveralSequences",
     {{"A", 10, 0, false}, {"B", 20, 30, true}, {"C", 30, 25, true}},
     "3 sequences selected\nDuration 60 frames at 30 fps\n"},
    // The first item's flag holds, even when that item adds nothing to the total.
    {"NtscFlagOfFirstItemOfNoDuration",
     {{"A", 0, 30, false}, {"B", 20, 30, true}},
     "2 sequences selected\nDuration 20 frames at 30 fps\n"},
};

class Description : public HuvelaExportTest,
                    public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(Description, NamesItemsDurationAndRate) {
  const DescriptionCase& c = GetParam();
  QVRef<QVDictInt> selection(QVDictCreate(0));
  QVRef<QVDictInt> children;
  ASSERT_EQ(QVDictCreateListAtPath(selection.get(), children.out(), kQVTypeDict, 0, "children", 0),
            kQVNoErr);
  for (const DescribedItem& i : c.items) {
    QVRef<QVDictInt> item(QVDictCreate(0));
    QVRef<char> name(QVStringCreate(0, i.name));
    char* n = name.get();
    const uint8_t ntsc = i.ntsc ? 1 : 0;
    ASSERT_EQ(QVDictSetValue(item.get(), &n, kQVTypeString, "name"), kQVNoErr);
    ASSERT_EQ(QVDictSetValue(item.get(), &i.duration, kQVTypeFloat64, "duration"), kQVNoErr);
    ASSERT_EQ(QVDictSetValue(item.get(), &i.framebase, kQVTypeInt32, "framebase"), kQVNoErr);
    ASSERT_EQ(QVDictSetValue(item.get(), &ntsc, kQVTypeBool, "ntscrate"), kQVNoErr);
    QVDictInt* it = item.get();
    ASSERT_EQ(QVDictSetValue(children.get(), &it, kQVTypeDict, -1), kQVNoErr);
  }
  QVRef<char> text;
  ASSERT_EQ(BuildSelectionDescription(selection.get(), text.out()), kQVNoErr);
  EXPECT_STREQ(text.get(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(BuildSelectionDescription, Description,
                         ::testing::ValuesIn(kDescriptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HuvelaExportTest, DescriptionOfEmptySelectionAnswersOne) {
  QVRef<QVDictInt> selection(QVDictCreate(0));
  QVRef<QVDictInt> children;
  ASSERT_EQ(QVDictCreateListAtPath(selection.get(), children.out(), kQVTypeDict, 0, "children", 0),
            kQVNoErr);
  QVRef<char> text;
  EXPECT_EQ(BuildSelectionDescription(selection.get(), text.out()), kQVErrGeneral);
  EXPECT_EQ(text.get(), nullptr);
}

// ---------------------------------------------------------------------------
// The temporary file.

TEST_F(HuvelaExportTest, TemporaryFileIsNewAndPrivateInUserFolder) {
  QVFileSpec first{};
  QVFileSpec second{};
  ASSERT_EQ(MakeTempXMLFile(&first), kQVNoErr);
  ASSERT_EQ(MakeTempXMLFile(&second), kQVNoErr);
  std::string a;
  std::string b;
  ASSERT_EQ(kv::files::PathFromSpec(first, &a), kQVNoErr);
  ASSERT_EQ(kv::files::PathFromSpec(second, &b), kQVNoErr);
  // The host's clock is fixed: the attempt number makes the names differ.
  EXPECT_EQ(a, temp_ + "/HVKVAXML1000-1.xml");
  EXPECT_EQ(b, temp_ + "/HVKVAXML1000-2.xml");
  struct stat st {};
  ASSERT_EQ(::lstat(a.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(HuvelaExportTest, LinkAtTheNameIsPassedOverAndItsTargetKept) {
  const std::string victim = root_ + "/victim.txt";
  kvtest::WriteFile(victim, "keep me");
  fs::create_symlink(victim, temp_ + "/HVKVAXML1000-1.xml");
  QVFileSpec spec{};
  ASSERT_EQ(MakeTempXMLFile(&spec), kQVNoErr);
  std::string path;
  ASSERT_EQ(kv::files::PathFromSpec(spec, &path), kQVNoErr);
  EXPECT_EQ(path, temp_ + "/HVKVAXML1000-2.xml");
  EXPECT_EQ(kvtest::ReadFile(victim), "keep me");
}

TEST_F(HuvelaExportTest, FiftyTakenNamesAnswerOne) {
  for (int i = 1; i <= 50; ++i) {
    kvtest::WriteFile(temp_ + "/HVKVAXML1000-" + std::to_string(i) + ".xml", "taken");
  }
  QVFileSpec spec{};
  EXPECT_EQ(MakeTempXMLFile(&spec), kQVErrGeneral);
  EXPECT_EQ(TempFiles().size(), 50u);
}

// ---------------------------------------------------------------------------
// The export.

TEST_F(HuvelaExportTest, ExportWritesRewrittenXmlAndHandsItToHuvela) {
  InstallHuvela();
  QVRef<QVDictInt> selection(Selection({"Cut"}));
  QVRef<QVDictInt> options(QVDictCreate(0));
  QVRef<char> name(QVStringCreate(0, "Grade One"));
  char* n = name.get();
  ASSERT_EQ(QVDictSetValue(options.get(), &n, kQVTypeString, "projectName"), kQVNoErr);
  const size_t committed = kv::host::CommittedUndoGroups();
  ASSERT_EQ(ExportSequenceToHuvela(selection.get(), options.get()), kQVNoErr);

  // The file holds exactly the rewrite of the host's export.
  QVRef<QVDictInt> cut = Item("Cut");
  QVRef<void> xml;
  ASSERT_EQ(QVXMLExportItem(cut.get(), "kvaml", 4.0, 0, xml.out()), kQVNoErr);
  void* block = xml.release();
  ASSERT_EQ(InsertProjectInfo(selection.get(), &block, options.get()), kQVNoErr);
  xml.reset(block);
  const std::string path = temp_ + "/HVKVAXML1000-1.xml";
  EXPECT_EQ(kvtest::ReadFile(path),
            std::string(static_cast<const char*>(block), QVMemoryPtrGetSize(block)));
  EXPECT_NE(kvtest::ReadFile(path).find("<projectname>Grade One</projectname>"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  uint32_t type = 0;
  uint32_t creator = 0;
  ASSERT_TRUE(kv::files::GetTypeCreator(path, &type, &creator));
  EXPECT_EQ(type, QVFourCharCode("XML "));
  EXPECT_EQ(creator, QVFourCharCode("Qvor"));

  // One open-documents event, addressed to the creator, naming the file.
  ASSERT_EQ(kv::peers::HuvelaOpenRequests().size(), 1u);
  EXPECT_EQ(kv::peers::HuvelaOpenRequests()[0].paths, std::vector<std::string>{path});
  ASSERT_EQ(kv::peers::HuvelaEvents().size(), 1u);
  EXPECT_EQ(kv::peers::HuvelaEvents()[0].target.type, kv::events::kTypeApplSignature);
  EXPECT_EQ(kv::host::CommittedUndoGroups(), committed + 1) << "the undo group is committed";
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

TEST_F(HuvelaExportTest, LaunchesTheApplicationOfTheIdentifierWhateverItsName) {
  const std::string app = InstallHuvela("Applications/Grading Suite.app");
  QVRef<QVDictInt> selection(Selection({"Cut"}));
  QVRef<QVDictInt> options(QVDictCreate(0));
  ASSERT_EQ(ExportSequenceToHuvela(selection.get(), options.get()), kQVNoErr);
  ASSERT_EQ(kv::peers::HuvelaOpenRequests().size(), 1u);
  const std::vector<kv::events::Application> running = kv::events::RunningApplications();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].path, app);
}

// The file is written but the application never gets it: an error alert names the file, which
// stays for the user, the export fails and its undo group is discarded.
struct NotHandedOffCase {
  const char* name;
  int32_t launch;                         // the launch call's answer
  std::optional<uint32_t> appears_after;  // none: launched, but it never runs
  const char* words;                      // the alert's text before the file's path
};
const NotHandedOffCase kNotHandedOffCases[] = {
    {"LaunchFails", kv::events::kFnfErr, 0,
     "The application Huvela could not be opened. The sequence's XML file was written to "},
    {"NeverRuns", 0, std::nullopt,
     "Huvela could not be asked to open the sequence's XML file, which was written to "},
};

class NotHandedOff : public HuvelaExportTest,
                     public ::testing::WithParamInterface<NotHandedOffCase> {};

TEST_P(NotHandedOff, NamesTheWrittenFileInAnErrorAndFails) {
  const NotHandedOffCase& c = GetParam();
  const std::string app = root_ + "/Applications/Huvela.app";
  ASSERT_EQ(InstallHuvela("Applications/Huvela.app", c.launch), app);
  if (!c.appears_after) {
    // Launched, but it never shows up among the running applications, so no event reaches it.
    kv::events::InstallApplication(
        app, kv::peers::kHuvelaIdentifier,
        [](const kv::events::Event&, int32_t) { return kv::events::Answer{}; },
        kv::events::LaunchBehaviour{c.launch, std::nullopt});
    ASSERT_TRUE(kv::events::SetApplicationCreator(app, kv::peers::kHuvelaCreator));
  }
  QVRef<QVDictInt> selection(Selection({"Cut"}));
  QVRef<QVDictInt> options(QVDictCreate(0));
  const size_t committed = kv::host::CommittedUndoGroups();
  const size_t discarded = kv::host::DiscardedUndoGroups();
  EXPECT_EQ(ExportSequenceToHuvela(selection.get(), options.get()), kQVErrGeneral);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{"HVKVAXML1000-1.xml"});
  EXPECT_TRUE(kv::peers::HuvelaEvents().empty());
  const std::string path = temp_ + "/HVKVAXML1000-1.xml";
  EXPECT_NE(kvtest::ReadFile(path).find("<!DOCTYPE hvkvaml>"), std::string::npos);
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
  EXPECT_EQ(kv::host::Alerts()[0].text, c.words + path + ".");
  EXPECT_EQ(kv::host::CommittedUndoGroups(), committed);
  EXPECT_EQ(kv::host::DiscardedUndoGroups(), discarded + 1);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ExportSequenceToHuvela, NotHandedOff,
                         ::testing::ValuesIn(kNotHandedOffCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HuvelaExportTest, EventToAnApplicationNotRunningIsNotSent) {
  QVFileSpec spec{};
  ASSERT_EQ(MakeTempXMLFile(&spec), kQVNoErr);
  EXPECT_EQ(sendFileOpenTamrikEventToApplication(&spec), 0);
  InstallHuvela();
  EXPECT_EQ(sendFileOpenTamrikEventToApplication(&spec), 0) << "installed but not running";
  ASSERT_TRUE(kv::events::StartApplication(root_ + "/Applications/Huvela.app"));
  EXPECT_EQ(sendFileOpenTamrikEventToApplication(&spec), 1);
}

struct FailureCase {
  const char* name;
  const char* call;
  int32_t code;
  const char* reason;  // the system's words for the code, under the host's text
};
// Failures after the file was created: it is removed, nothing is sent, the group is discarded,
// and the one alert names the file with the system's reason.
const FailureCase kFailureCases[] = {
    {"WriteDiskFull", "QVFileRecWrite", kQVErrDiskFull, "No space left on device"},
    {"OpenRefused", "QVFileRecOpen", kQVErrFileAccess, "Permission denied"},
    {"CloseFails", "QVFileRecClose", kQVErrDiskFull, "No space left on device"},
    {"TypeAndCreatorRefused", "QVFileSpecSetTypeCreator", kQVErrFileNotFound,
     "No such file or directory"},
    {"CreateFails", "QVCreateFile", kQVErrDiskFull, "No space left on device"},
    {"WritePastTheSizeLimit", "QVFileRecWrite", kQVErrFileTooLarge, "File too large"},
};

class ExportFailure : public HuvelaExportTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExportFailure, LeavesNoFile) {
  const FailureCase& c = GetParam();
  InstallHuvela();
  QVRef<QVDictInt> selection(Selection({"Cut"}));
  QVRef<QVDictInt> options(QVDictCreate(0));
  const size_t committed = kv::host::CommittedUndoGroups();
  const size_t discarded = kv::host::DiscardedUndoGroups();
  kv::host::InjectFailure(c.call, c.code);
  EXPECT_EQ(ExportSequenceToHuvela(selection.get(), options.get()), c.code);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_TRUE(kv::peers::HuvelaEvents().empty());
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
  EXPECT_EQ(kv::host::Alerts()[0].text, std::string(kv::host::ErrorText(c.code)) + "\n\"" + temp_ +
                                            "/HVKVAXML1000-1.xml\": " + c.reason);
  EXPECT_EQ(kv::host::CommittedUndoGroups(), committed);
  EXPECT_EQ(kv::host::DiscardedUndoGroups(), discarded + 1);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ExportSequenceToHuvela, ExportFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HuvelaExportTest, FailedXmlExportWritesNothing) {
  InstallHuvela();
  QVRef<QVDictInt> selection(Selection({"Cut"}));
  QVRef<QVDictInt> options(QVDictCreate(0));
  kv::host::InjectFailure("QVXMLExportItem", kQVErrMemory);
  EXPECT_EQ(ExportSequenceToHuvela(selection.get(), options.get()), kQVErrMemory);
  EXPECT_TRUE(TempFiles().empty());
}

// Memory running short or the disk filling anywhere in the export: an answer that is not 0,
// no file left in the temporary folder and nothing sent; or success with the file whole.
class ExportSweep : public HuvelaExportTest,
                    public ::testing::WithParamInterface<kv_test::Fault (*)()> {};

TEST_P(ExportSweep, FailsWholeOrSucceedsWhole) {
  InstallHuvela();
  QVDictInt* selection = nullptr;
  QVDictInt* options = nullptr;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    selection = Selection({"Cut"});
    options = QVDictCreate(0);
  };
  sweep.body = [&] { return ExportSequenceToHuvela(selection, options) == kQVNoErr; };
  sweep.check = [&](const kv_test::FaultRun& run) {
    EXPECT_EQ(kv::host::OpenUndoGroups(), 0u) << run.n;
    if (!run.ok) {
      EXPECT_TRUE(kv::peers::HuvelaOpenRequests().empty()) << run.n;
      return;
    }
    const std::string path = temp_ + "/" + TempFiles().at(0);
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()), 0) << run.n;
    ASSERT_EQ(kv::peers::HuvelaOpenRequests().size(), 1u) << run.n;
  };
  sweep.cleanup = [&] { CleanUpSweptRun(selection, options); };
  sweep.no_new_files = {temp_};
  EXPECT_GT(kv_test::RunFaultSweep(GetParam()(), sweep), 1u);
}

kv_test::Fault DiskFullAfterOneBlock() { return kv_test::DiskFullAfter(1024); }

INSTANTIATE_TEST_SUITE_P(ExportSequenceToHuvela, ExportSweep,
                         ::testing::Values(&kv_test::AllocationFailsOnce,
                                           &kv_test::AllocationFailsFrom, &DiskFullAfterOneBlock),
                         [](const auto& info) {
                           return std::string(info.index == 0   ? "AllocationFailsOnce"
                                              : info.index == 1 ? "AllocationFailsFrom"
                                                                : "DiskFull");
                         });

// The disk refusing the hand-off's file wherever the export writes it: the one alert gives the
// host's text for the cause and names the file (removed again) with the system's reason.
class RefusedDisk : public HuvelaExportTest,
                    public ::testing::WithParamInterface<kv_test::DiskRefusal> {};

TEST_P(RefusedDisk, NamesTheFileInTheOneAlert) {
  const kv_test::DiskRefusal& c = GetParam();
  InstallHuvela();
  QVDictInt* selection = nullptr;
  QVDictInt* options = nullptr;
  int32_t answer = 0;
  std::size_t alerts = 0;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    selection = Selection({"Cut"});
    options = QVDictCreate(0);
    alerts = kv::host::Alerts().size();
  };
  sweep.body = [&] {
    answer = ExportSequenceToHuvela(selection, options);
    return answer == kQVNoErr;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (run.ok) return;
    EXPECT_EQ(answer, c.code) << run.n;
    ASSERT_EQ(kv::host::Alerts().size(), alerts + 1) << run.n;
    EXPECT_EQ(kv::host::Alerts().back().text, c.AlertNaming(temp_ + "/HVKVAXML1000-1.xml"))
        << run.n;
  };
  sweep.cleanup = [&] { CleanUpSweptRun(selection, options); };
  sweep.no_new_files = {temp_};
  EXPECT_GT(kv_test::RunFaultSweep(c.fault(1024), sweep), 1u);
}

INSTANTIATE_TEST_SUITE_P(ExportSequenceToHuvela, RefusedDisk,
                         ::testing::ValuesIn(kv_test::kDiskRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A per-user temporary folder the user cannot write: no file is made, and the one alert names
// the folder with the system's reason. The superuser runs the export as the user nobody, whose
// folder (made here) is the superuser's; anyone else has the own folder made read-only.
TEST_F(HuvelaExportTest, UnwritableTemporaryFolderIsNamedWithTheSystemsReason) {
  InstallHuvela();
  QVRef<QVDictInt> selection(Selection({"Cut"}));
  QVRef<QVDictInt> options(QVDictCreate(0));
  std::string folder = temp_;
  if (::geteuid() == 0) {
    folder = root_ + "/tmp/65534";
    fs::create_directories(folder);
  }
  const std::string expected = std::string(kv::host::ErrorText(kQVErrFileAccess)) + "\n\"" +
                               folder + "\": Permission denied";
  const std::size_t alerts = kv::host::Alerts().size();
  // The child's answer, or 1 when its alerts are not the one expected.
  const kv_test::ChildAnswer answer = kv_test::RunWithoutWriteRights(folder, root_, [&] {
    const int32_t result = ExportSequenceToHuvela(selection.get(), options.get());
    const bool one = kv::host::Alerts().size() == alerts + 1 &&
                     kv::host::Alerts().back().style == kQVAlertError &&
                     kv::host::Alerts().back().text == expected;
    return one ? result : int32_t{kQVErrGeneral};
  });
  ASSERT_TRUE(answer.ran);
  EXPECT_EQ(answer.value, kQVErrFileAccess);
  EXPECT_TRUE(fs::is_empty(folder));
}

// ---------------------------------------------------------------------------
// The entry: the enable test and the run in each kind of front window.

// kSelected: the item selected where the host shows it (a sequence in a timeline, a clip in a
// browser); kViewer: the item in a viewer.
enum class Front { kViewer, kSelected, kNothing };
struct EntryCase {
  const char* name;
  Front front;
  const char* item;  // shown or selected
  bool installed;
  int32_t command;  // the run's "command"
  int32_t enable;   // the answer of (1,21)
  int32_t run;      // the answer of (5,1)
  bool wrote;
};
const EntryCase kEntryCases[] = {
    {"SequenceInTimeline", Front::kSelected, "Cut", true, 11811, kQVNoErr, kQVNoErr, true},
    {"SequenceViewer", Front::kViewer, "Cut", true, 11811, kQVNoErr, kQVNoErr, true},
    // Not installed: disabled, though a run still goes (the host asks the test first); it writes
    // the file and fails, since there is no application to open it.
    {"NotInstalled", Front::kSelected, "Cut", false, 11811, kQVNotHandled, kQVErrGeneral, true},
    // A clip as first item: disabled, and a run does nothing.
    {"ClipInBrowser", Front::kSelected, "Harbour", true, 11811, kQVNotHandled, kQVNoErr, false},
    // A clip viewer (kind 2): disabled, and a run answers 5.
    {"ClipViewer", Front::kViewer, "Harbour", true, 11811, kQVNotHandled, kQVNotHandled, false},
    {"NoFrontWindow", Front::kNothing, nullptr, true, 11811, kQVNotHandled, kQVNotHandled, false},
    {"OtherCommand", Front::kSelected, "Cut", true, 11812, kQVNoErr, kQVNoErr, false},
};

class Entry : public HuvelaExportTest, public ::testing::WithParamInterface<EntryCase> {
 protected:
  void TearDown() override {
    gHVIsInstalled = 0;
    HuvelaExportTest::TearDown();
  }
};

TEST_P(Entry, EnablesAndRuns) {
  const EntryCase& c = GetParam();
  if (c.installed) InstallHuvela();
  gHVIsInstalled = c.installed ? 1 : 0;
  if (c.front == Front::kNothing) {
    kv::host::ClearSelection();
  } else {
    QVRef<QVDictInt> item = Item(c.item);
    ASSERT_EQ(c.front == Front::kViewer ? kv::host::ShowInViewer(item.get())
                                        : kv::host::SelectItem(project_, item.get()),
              kQVNoErr);
  }
  QVRef<QVDictInt> parameters(QVDictCreate(0));
  ASSERT_EQ(QVDictSetValue(parameters.get(), &c.command, kQVTypeInt32, "command"), kQVNoErr);
  EXPECT_EQ(HuvelaExportEntry(kQVMsgMenuClass, kQVMsgMenuEnable, parameters.get(), nullptr),
            c.enable);
  EXPECT_EQ(HuvelaExportEntry(kQVMsgRunClass, kQVMsgRun, parameters.get(), nullptr), c.run);
  EXPECT_EQ(!TempFiles().empty(), c.wrote);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

INSTANTIATE_TEST_SUITE_P(HuvelaExportEntry, Entry, ::testing::ValuesIn(kEntryCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct MessageCase {
  const char* name;
  int32_t message;
  int32_t kind;
  int32_t answer;
};
const MessageCase kMessageCases[] = {
    {"Shutdown", kQVMsgStartupClass, kQVMsgShutdown, kQVNoErr},
    {"OtherStartupMessage", kQVMsgStartupClass, kQVMsgActivated, kQVNotHandled},
    {"MenuSetUp", kQVMsgMenuClass, kQVMsgMenuSetupBegin, kQVNotHandled},
    {"OtherRunKind", kQVMsgRunClass, 2, kQVNotHandled},
    {"UnknownClass", 9, 1, kQVNotHandled},
};

class Messages : public HuvelaExportTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(Messages, Answer) {
  const MessageCase& c = GetParam();
  EXPECT_EQ(HuvelaExportEntry(c.message, c.kind, nullptr, nullptr), c.answer);
}

INSTANTIATE_TEST_SUITE_P(HuvelaExportEntry, Messages, ::testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The owner requests the rewrite relies on.

TEST_F(HuvelaExportTest, OwnerRequestsAnswerProjectNameAndFile) {
  QVRef<QVDictInt> cut = Item("Cut");
  QVRef<QVDictInt> params(QVDictCreate(5));
  ASSERT_EQ(QVDictSendMessage(cut.get(), 49, kQVItemRequestOwner, params.get(), 2, 0, 0), kQVNoErr);
  QVRef<char> name;
  ASSERT_EQ(
      QVDictGetValueAtPath(params.get(), name.out(), kQVTypeString, "returns", "dict", "name", 0),
      kQVNoErr);
  EXPECT_STREQ(name.get(), "Hand-off");
  QVRef<QVDictInt> params2(QVDictCreate(5));
  ASSERT_EQ(QVDictSendMessage(cut.get(), 49, kQVItemRequestProjectFile, params2.get(), 2, 0, 0),
            kQVNoErr);
  QVRef<QVFileRec> file;
  ASSERT_EQ(QVDictGetValueAtPath(params2.get(), file.out(), kQVTypeFileRec, "returns", "file", 0),
            kQVNoErr);
  QVFileSpec spec{};
  ASSERT_EQ(QVFileRecGetFileSpec(file.get(), &spec), kQVNoErr);
  std::string path;
  ASSERT_EQ(kv::files::PathFromSpec(spec, &path), kQVNoErr);
  EXPECT_EQ(fs::path(path).filename(), "handoff.kvproj");
}

TEST_F(HuvelaExportTest, OwnerRequestOfItemOutsideProjectsAnswersAbsent) {
  QVRef<QVDictInt> loose(QVDictCreate(0));
  QVRef<QVDictInt> params(QVDictCreate(5));
  EXPECT_EQ(QVDictSendMessage(loose.get(), 49, kQVItemRequestOwner, params.get(), 2, 0, 0),
            kQVErrAbsent);
  EXPECT_EQ(QVDictSendMessage(loose.get(), 49, kQVItemRequestProjectFile, params.get(), 2, 0, 0),
            kQVErrAbsent);
}

}  // namespace
