// The space and file calls of an export: free space and maximum file size as
// settings with injected failures, the platform part of a specification,
// flushing, the save dialog's options button through a callback object, and
// the timecode field a duration is entered in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace {

constexpr const char* kProbe = KV_PROBE_BUNDLE;
constexpr int32_t kTimecodeDialog = 8101;  // the Probe bundle's dialog with a "timecode" field

class SoundSpaceTest : public kvtest::HostTest {
 protected:
  void TearDown() override {
    HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }
  QVFileSpec Spec(const std::string& path) {
    QVFileSpec spec{};
    EXPECT_EQ(kv::files::SpecFromPath(path, &spec), 0);
    return spec;
  }
};

TEST_F(SoundSpaceTest, FreeSpaceIsASetting) {
  const QVFileSpec spec = Spec(root_ + "/out.omf");
  // Unset: the free space of the file system under the root.
  EXPECT_GT(QVCaptureGetFreeSpace(spec.platform.volume), 0);
  kv::host::SoundSettings s = kv::host::CurrentSoundSettings();
  s.free_space = 123456789;
  kv::host::SetSoundSettings(s);
  EXPECT_EQ(QVCaptureGetFreeSpace(spec.platform.volume), 123456789);
  // An injected failure answers no space, once.
  kv::host::InjectFailure("QVCaptureGetFreeSpace", 1);
  EXPECT_EQ(QVCaptureGetFreeSpace(spec.platform.volume), 0);
  EXPECT_EQ(QVCaptureGetFreeSpace(spec.platform.volume), 123456789);
  s.free_space = 0;
  kv::host::SetSoundSettings(s);
  EXPECT_EQ(QVCaptureGetFreeSpace(spec.platform.volume), 0);
}

TEST_F(SoundSpaceTest, MaxFileSizeIsASetting) {
  const QVFileSpec spec = Spec(root_ + "/out.omf");
  double maximum = 0.0;
  ASSERT_EQ(QVFileSpecGetMaxFileSize(&spec, nullptr, &maximum), 0);
  EXPECT_EQ(maximum, std::ldexp(1.0, 63));
  kv::host::SoundSettings s = kv::host::CurrentSoundSettings();
  s.max_file_size = 2147483647.0;
  kv::host::SetSoundSettings(s);
  ASSERT_EQ(QVFileSpecGetMaxFileSize(&spec, nullptr, &maximum), 0);
  EXPECT_EQ(maximum, 2147483647.0);
  // Injected failures answer their code and leave the output alone.
  for (const int32_t code : {1, 12, 47}) {
    kv::host::InjectFailure("QVFileSpecGetMaxFileSize", code);
    maximum = -1.0;
    EXPECT_EQ(QVFileSpecGetMaxFileSize(&spec, nullptr, &maximum), code);
    EXPECT_EQ(maximum, -1.0);
  }
  EXPECT_EQ(QVFileSpecGetMaxFileSize(nullptr, nullptr, &maximum), kQVErrBadArgument);
  EXPECT_EQ(QVFileSpecGetMaxFileSize(&spec, nullptr, nullptr), kQVErrBadArgument);
}

TEST_F(SoundSpaceTest, PlatformSpecificationAndFlush) {
  const std::string path = root_ + "/output/flushed.omf";
  const QVFileSpec spec = Spec(path);
  QVPlatformFileSpec platform{};
  ASSERT_EQ(QVFileSpecGetFSSpec(&spec, &platform), 0);
  EXPECT_EQ(platform.volume, spec.platform.volume);
  EXPECT_EQ(platform.directory, spec.platform.directory);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(platform.name + 1), platform.name[0]),
            "flushed.omf");
  // The platform part names the same file for the files substitute (one
  // folder-id table, shared by the host and the bundles).
  QVFileSpec back{};
  back.kind = kQVFileSpecUnresolved;
  back.platform = platform;
  std::string resolved;
  ASSERT_EQ(kv::files::PathFromSpec(back, &resolved), 0);
  EXPECT_EQ(resolved, path);
  EXPECT_EQ(QVFileSpecGetFSSpec(nullptr, &platform), kQVErrBadArgument);
  EXPECT_EQ(QVFileSpecGetFSSpec(&spec, nullptr), kQVErrBadArgument);

  EXPECT_EQ(QVFileSpecFlush(&spec), kQVErrFileNotFound);
  ASSERT_EQ(QVCreateFile(&spec, 0), 0);
  EXPECT_EQ(QVFileSpecFlush(&spec), 0);
  EXPECT_EQ(QVFileSpecFlush(nullptr), kQVErrBadArgument);
}

// The files substitute is one shared library, so a bundle that turns a
// platform specification back into a path (the OMF toolkit inside Druvan)
// reads the folder-id table the host filled, not a copy of its own.
TEST_F(SoundSpaceTest, FilesSubstituteIsOneSharedLibrary) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&kv::files::PathFromSpec), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  EXPECT_NE(std::string(info.dli_fname).find("libkv_files"), std::string::npos) << info.dli_fname;
}

// ---------------------------------------------------------------------------
// The save dialog's options button.

struct Click {
  int32_t message;
  int32_t kind;
  QVDictInt* params;
  void* reference;
};
std::vector<Click>* g_clicks = nullptr;

int32_t OptionsHandler(int32_t message, int32_t kind, QVDictInt* params, void* reference) {
  if (g_clicks != nullptr) g_clicks->push_back({message, kind, params, reference});
  return 0;
}

class SaveOptionsTest : public SoundSpaceTest {
 protected:
  void SetUp() override {
    SoundSpaceTest::SetUp();
    g_clicks = &clicks_;
    context_ = QVMemoryPtrCreate(16, nullptr, 1, 0, -1);
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
    g_clicks = nullptr;
    QVMemoryPtrRelease(context_);
    SoundSpaceTest::TearDown();
  }
  // A file-type list of one entry, with "rock" when asked.
  QVDictInt* FileTypes(bool rock) {
    QVDictInt* list = QVDictCreateList(kQVTypeDict, 0, 0);
    QVDictInt* entry = QVDictCreate(2);
    if (rock) {
      EXPECT_EQ(QVDictSetValue(entry, &context_, kQVTypePointer, "rock"), 0);
    }
    EXPECT_EQ(QVDictSetValue(list, &entry, kQVTypeDict, -1), 0);
    QVMemoryPtrRelease(entry);
    return list;
  }
  int32_t Save(QVDictInt* types) {
    QVFileSpec spec{};
    return QVFileDialogSave(&spec, 0, "Sequence.omf", "Export as OMF", types, nullptr, 0, 0);
  }
  std::vector<Click> clicks_;
  void* context_ = nullptr;
};

TEST_F(SaveOptionsTest, ClicksReachTheCallbackWithItsContext) {
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(
                R"({"files": [{"path": "a.omf", "options": 2}, {"path": "b.omf", "options": 1},
                              {"cancel": true, "options": 1}]})",
                &error),
            0)
      << error;
  void* callback = QVDictCreateCallback(OptionsHandler, context_);
  ASSERT_NE(callback, nullptr);
  QVDictInt* types = FileTypes(true);
  EXPECT_NE(Save(types), 0);
  ASSERT_EQ(clicks_.size(), 2u);
  for (const Click& c : clicks_) {
    EXPECT_EQ(c.message, 4);
    EXPECT_EQ(c.kind, 34);
    EXPECT_EQ(c.params, nullptr);
    EXPECT_EQ(c.reference, context_);
  }
  // Without "rock" there is no options button.
  QVDictInt* plain = FileTypes(false);
  EXPECT_NE(Save(plain), 0);
  EXPECT_EQ(clicks_.size(), 2u);
  // The callback keeps its context alive; released, its button is gone.
  void* context = context_;
  QVMemoryPtrRelease(context_);
  context_ = nullptr;
  EXPECT_TRUE(kv::core::IsHostBlock(context));
  QVMemoryPtrRelease(callback);
  EXPECT_FALSE(kv::core::IsHostBlock(context));
  EXPECT_EQ(Save(types), 0);  // the scripted cancel, clicking nothing
  EXPECT_EQ(clicks_.size(), 2u);
  QVMemoryPtrRelease(types);
  QVMemoryPtrRelease(plain);
}

TEST_F(SaveOptionsTest, NoCallbackObjectWithoutAHandler) {
  EXPECT_EQ(QVDictCreateCallback(nullptr, context_), nullptr);
  kv::host::InjectFailure("QVDictCreateCallback", 2);
  EXPECT_EQ(QVDictCreateCallback(OptionsHandler, context_), nullptr);
}

// ---------------------------------------------------------------------------
// The handle-length field of the export options.

TEST_F(SoundSpaceTest, TimecodeFieldTakesTheSequenceFormat) {
  const kv::host::BundleReport r = kv::host::LoadBundle(kProbe);
  ASSERT_EQ(r.failed_stage, "");
  void* file = kv::host::PluginFileOf("org.kavanta.probe");
  ASSERT_NE(file, nullptr);
  QVDictInt* project = nullptr;
  ASSERT_EQ(kv::host::OpenProject(KV_EXAMPLES_DIR "/edl-demo.kvproj", &project), 0);
  QVDictInt* sequence = kv::host::FindItemByName(project, "Harbour Story");  // 29.97 drop frame
  ASSERT_NE(sequence, nullptr);
  QVView* dialog = nullptr;
  ASSERT_EQ(QVDialogLoad(file, kTimecodeDialog, &dialog), 0);
  QVView* field = QVViewFind(dialog, "timecode");
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(QVTimecodeFieldSetValue(field, 25, 0, kQVTimecodeNonDrop, 0, 0, 7), 0);
  EXPECT_EQ(QVTimecodeFieldSetFlags(field, 512), 0);
  EXPECT_EQ(QVTimecodeFieldSetSequence(field, sequence, 0, 0, 0, 0, 0, 0xCAFEF00Du), 0);
  int32_t base = 0;
  uint8_t drop = 0;
  int32_t format = -1;
  ASSERT_EQ(QVTimecodeFieldGetValue(field, &base, &drop, &format), 0);
  EXPECT_EQ(base, 30);
  EXPECT_EQ(drop, 1);
  EXPECT_EQ(format, kQVTimecodeDrop);
  EXPECT_EQ(QVTimecodeFieldSetFlags(nullptr, 512), kQVErrBadArgument);
  EXPECT_EQ(QVTimecodeFieldSetSequence(field, nullptr, 0, 0, 0, 0, 0, 0), kQVErrBadArgument);
  EXPECT_EQ(QVTimecodeFieldSetSequence(nullptr, sequence, 0, 0, 0, 0, 0, 0), kQVErrBadArgument);
  QVMemoryPtrRelease(dialog);
  QVMemoryPtrRelease(sequence);
  QVMemoryPtrRelease(project);
}

}  // namespace
