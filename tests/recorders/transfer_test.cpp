// The transfer's guards when the plug-in runs without its driver: no destination set means no
// copy, and counting the ticked clips keeps every recorder held.
#include <cstring>
#include <filesystem>

#include "tests/recorders/recorder_fixture.h"
#include "tests/support/case_names.h"

namespace {

using recorder_test::RecorderTest;

class Transfer : public RecorderTest {};

TEST_F(Transfer, WithoutTheDriversDestinationNothingIsCopied) {
  kvtest::WriteFile(root_ + "/media.mov", "");
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(root_ + "/media.mov", &spec), 0);
  // The spec is copied into a host memory block so the item can hold it as a kQVTypeBlock value.
  void* holder = QVMemoryPtrCreate(sizeof spec, nullptr, 0, 0, -1);
  std::memcpy(holder, &spec, sizeof spec);
  QVDictInt* item = QVDictCreate(2);
  const char* name = "CLIP0001 ( 01:00:00:00 )";
  // Values are passed by address and the list ends with a 0 key.
  ASSERT_EQ(QVDictSetValues(item, 0, "name", &name, kQVTypeString, "qvFileSpec", &holder,
                            kQVTypeBlock, 0),
            0);
  QVProgressInfoRec progress{0, 0, 100, nullptr, "Import", 0};
  // Nothing set, then everything but one of the four.
  EXPECT_EQ(TransferVDUData(item, &progress), kQVErrBadArgument);
  QVDictInt* project = QVDictCreate(2);
  ASSERT_EQ(kv::files::SpecFromPath(root_ + "/scratch", &gCurrentProjectScratchFolder), 0);
  gCurrentProject = project;
  gSelectedKey = QVDictMakeKey("selected");
  // With the project, scratch folder and selected key set, but the scratch folder not yet marked
  // ready, the call is still refused.
  EXPECT_EQ(TransferVDUData(item, &progress), kQVErrBadArgument);  // not ready
  gScratchReady = 1;
  gCurrentProject = nullptr;
  // With the ready flag set, taking the project away again is enough to refuse the call.
  EXPECT_EQ(TransferVDUData(item, &progress), kQVErrBadArgument);  // no project
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/scratch"));
  // The plug-in globals are cleared before the blocks they referred to are released.
  gScratchReady = 0;
  gSelectedKey = 0;
  gCurrentProjectScratchFolder = {};
  QVMemoryPtrRelease(project);
  QVMemoryPtrRelease(item);
  QVMemoryPtrRelease(holder);
}

// refused says whether the "gives no file name" error line is expected for this name.
struct NameCase {
  const char* label;
  const char* name;
  bool refused;
};

class TransferNames : public RecorderTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(TransferNames, AreRefusedWhenNoFileNameRemains) {
  kvtest::WriteFile(root_ + "/media.mov", "");
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(root_ + "/media.mov", &spec), 0);
  void* holder = QVMemoryPtrCreate(sizeof spec, nullptr, 0, 0, -1);
  std::memcpy(holder, &spec, sizeof spec);
  QVDictInt* item = QVDictCreate(2);
  // The name comes from the table row and is stored as a string value, like the fixed name in the
  // test above.
  const char* name = GetParam().name;
  ASSERT_EQ(QVDictSetValues(item, 0, "name", &name, kQVTypeString, "qvFileSpec", &holder,
                            kQVTypeBlock, 0),
            0);
  QVDictInt* project = QVDictCreate(2);
  ASSERT_EQ(kv::files::SpecFromPath(root_ + "/scratch", &gCurrentProjectScratchFolder), 0);
  gCurrentProject = project;
  gSelectedKey = QVDictMakeKey("selected");
  gScratchReady = 1;
  QVProgressInfoRec progress{0, 0, 100, nullptr, "Import", 0};
  const int32_t result = TransferVDUData(item, &progress);
  // An empty file is no movie: a legal name reaches the copy, which refuses it.
  EXPECT_EQ(result, kQVErrBadArgument) << GetParam().label;
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/scratch")) << GetParam().label;
  // Becomes true if any error line carries the refusal message; the table expects this only when
  // the name before the " ( " label is empty, or the name is empty.
  bool logged = false;
  for (const std::string& l : ErrorLines())
    logged = logged || l.find("gives no file name") != std::string::npos;
  EXPECT_EQ(logged, GetParam().refused) << GetParam().label;
  gScratchReady = 0;
  gSelectedKey = 0;
  gCurrentProject = nullptr;
  gCurrentProjectScratchFolder = {};
  QVMemoryPtrRelease(project);
  QVMemoryPtrRelease(item);
  QVMemoryPtrRelease(holder);
}

// Each case is named from its label by FieldName, such as "a plain name" giving "APlainName".
INSTANTIATE_TEST_SUITE_P(Table, TransferNames,
                         ::testing::ValuesIn(std::vector<NameCase>{
                             {"a plain name", "CLIP0001 ( 01:00:00:00 )", false},
                             {"a parent folder", ".. ( 01:00:00:00 )", false},
                             {"a path", "../../x", false},
                             {"empty", " ( 01:00:00:00 )", true},
                             {"empty without label", "", true},
                         }),
                         [](const auto& info) { return kv_test::FieldName(info.param.label); });

}  // namespace
