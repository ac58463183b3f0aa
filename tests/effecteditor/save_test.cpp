// The filter of encoded effect files: one fixed byte combined with every
// byte, the caller's bytes left as they were, and an effect written through
// it reading back whole through it from the file's second fork. Saving
// effect files and script text: what each kind writes, and a save that
// fails (a full disk at any write) or meets a link at the chosen name never
// harming a file that was there.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/files/kvforks.h"
#include "tests/effecteditor/editor_fixture.h"
#include "tests/support/fault_harness.h"
#include "tests/support/folder_rights.h"

namespace {

using effecteditor_test::EditorTest;

TEST(EncodeBufferTest, CombinesEveryByteWithOneFixedNonZeroByteAndTwiceRestores) {
  EXPECT_NE(kEncodeByte, 0);
  std::vector<uint8_t> bytes = {0x00, 0x41, 0xFF, kEncodeByte};
  const std::vector<uint8_t> original = bytes;
  EncodeBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(bytes[i], static_cast<uint8_t>(original[i] ^ kEncodeByte));
  }
  EncodeBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(bytes, original);
  EncodeBuffer(nullptr, 4);  // nothing to do
  EncodeBuffer(bytes.data(), 0);
  EXPECT_EQ(bytes, original);
}

class EncodedStreamTest : public EditorTest {
 protected:
  QVRef<QVFileRec> Record() {
    path_ = kv::host::OutputFolder() + "/effect.wndfx";
    QVFileSpec spec{};
    EXPECT_EQ(kv::files::SpecFromPath(path_, &spec), 0);
    EXPECT_EQ(QVCreateFile(&spec, 0), 0);
    QVRef<QVFileRec> file;
    EXPECT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, file.out()), 0);
    return file;
  }
  std::string path_;
};

TEST_F(EncodedStreamTest, BytesWrittenThroughTheFilterAreObscuredAndTheCallersAreKept) {
  QVRef<QVFileRec> file = Record();
  QVRef<void> stream;
  ASSERT_EQ(QVStreamCreateWithHandler(EncodedStreamHandler, file.get(), stream.out(), 1), 0);
  std::string text = "effect";
  int32_t length = static_cast<int32_t>(text.size());
  ASSERT_EQ(QVStreamWrite(stream.get(), text.data(), &length), 0);
  EXPECT_EQ(text, "effect");
  kv::files::Forks forks;
  ASSERT_EQ(kv::files::ReadForks(path_, &forks), 0);
  ASSERT_EQ(forks.second.size(), text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(static_cast<uint8_t>(forks.second[i]), static_cast<uint8_t>(text[i] ^ kEncodeByte));
  }

  QVRef<void> reader;
  ASSERT_EQ(QVStreamCreateWithHandler(EncodedStreamHandler, file.get(), reader.out(), 2), 0);
  char buffer[32] = {};
  length = 32;  // more than there is: only what was read is decoded
  ASSERT_EQ(QVStreamRead(reader.get(), buffer, &length), 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "effect");
  EXPECT_EQ(buffer[length], 0);
}

TEST_F(EncodedStreamTest, AnEffectWrittenThenGivenItsFlagByteReadsBackThroughTheFilter) {
  QVRef<QVFileRec> file = Record();
  QVRef<QVDictInt> effect(QVDictCreate(0));
  const uint8_t encoded = 1;
  const double mix = 0.5;
  ASSERT_EQ(QVDictSetValues(effect.get(), 0, "encoded", &encoded, kQVTypeBool, "mix", &mix,
                            kQVTypeFloat64, 0),
            0);
  {
    QVRef<void> stream;
    ASSERT_EQ(QVStreamCreateWithHandler(EncodedStreamHandler, file.get(), stream.out(), 1), 0);
    ASSERT_EQ(QVStreamSetPosition(stream.get(), 0), 0);
    ASSERT_EQ(QVStreamSetFlag(stream.get(), 1), 0);
    ASSERT_EQ(QVDictWriteToStream(effect.get(), stream.get()), 0);
  }
  // The order of a save: the flag byte becomes the whole data fork.
  ASSERT_EQ(QVFileRecOpen(file.get(), 2), 0);
  ASSERT_EQ(QVFileRecSetEOF(file.get(), 0), 0);
  int32_t one = 1;
  ASSERT_EQ(QVFileRecWrite(file.get(), &encoded, &one), 0);
  ASSERT_EQ(QVFileRecClose(file.get(), 2), 0);

  kv::files::Forks forks;
  ASSERT_EQ(kv::files::ReadForks(path_, &forks), 0);
  EXPECT_EQ(forks.data, std::string(1, '\1'));
  EXPECT_EQ(forks.second.find("encoded"), std::string::npos);  // obscured

  QVRef<void> reader;
  ASSERT_EQ(QVStreamCreateWithHandler(EncodedStreamHandler, file.get(), reader.out(), 2), 0);
  QVRef<QVDictInt> back;
  ASSERT_EQ(QVDictReadFromStream(reader.get(), back.out()), 0);
  uint8_t flag = 0;
  double value = 0.0;
  EXPECT_EQ(QVDictGetValue(back.get(), &flag, kQVTypeBool, "encoded"), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(QVDictGetValue(back.get(), &value, kQVTypeFloat64, "mix"), 0);
  EXPECT_EQ(value, 0.5);
}

constexpr char kNamed[] = "effect \"Blend\"\nparam mix 0.5 0 1\n";

class SaveTest : public EditorTest {
 protected:
  void Answer(const std::string& files) {
    std::string error;
    ASSERT_EQ(kv::host::LoadUserScript(R"({"files": )" + files + "}", &error), 0) << error;
  }
  std::string Path(const char* name) { return kv::host::OutputFolder() + "/" + name; }
  kv::files::Forks Forks(const std::string& path) {
    kv::files::Forks forks;
    EXPECT_EQ(kv::files::ReadForks(path, &forks), 0);
    return forks;
  }
  // The effect kept in the file's second fork, read back through the
  // handler of its kind.
  QVRef<QVDictInt> ReadBack(const std::string& path, bool encoded) {
    QVFileSpec spec{};
    EXPECT_EQ(kv::files::SpecFromPath(path, &spec), 0);
    QVRef<QVFileRec> file;
    EXPECT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, file.out()), 0);
    QVRef<void> stream;
    EXPECT_EQ(QVStreamCreateWithHandler(encoded ? EncodedStreamHandler : QVStreamDefaultHandler,
                                        file.get(), stream.out(), 2),
              0);
    QVRef<QVDictInt> effect;
    EXPECT_EQ(QVDictReadFromStream(stream.get(), effect.out()), 0);
    return effect;
  }
  bool Modified() { return kv::host::TextViewOf(text_)->modified; }
};

struct EffectKindCase {
  int32_t kind;
  bool encoded;
};

TEST_F(SaveTest, EffectFilesHoldTheFlagByteAndTheEffectInTheSecondFork) {
  for (const EffectKindCase c : {EffectKindCase{kSaveEffect, false}, {kSaveEncodedEffect, true}}) {
    SCOPED_TRACE(c.kind);
    SetText(kNamed, 0, 0);
    const std::string path = Path(c.encoded ? "encoded.wndfx" : "plain.wndfx");
    Answer(R"([")" + path + R"("])");
    ASSERT_EQ(SaveEffect(script_, c.kind), 0);
    const kv::files::Forks forks = Forks(path);
    EXPECT_EQ(forks.data, std::string(1, c.encoded ? '\1' : '\0'));
    EXPECT_EQ(forks.second.find("Blend") == std::string::npos, c.encoded);
    QVRef<QVDictInt> effect = ReadBack(path, c.encoded);
    ASSERT_TRUE(effect);
    uint8_t encoded = 2;
    EXPECT_EQ(QVDictGetValue(effect.get(), &encoded, kQVTypeBool, "encoded"), 0);
    EXPECT_EQ(encoded, c.encoded ? 1 : 0);
    // An encoded save leaves the script marked as modified.
    EXPECT_EQ(Modified(), c.encoded);
  }
}

TEST_F(SaveTest, TheTextCommandSavesTheTextWithLfLineEndsOnly) {
  SetText("effect \"Blend\"\r\nparam a\n\rparam b\rend\n", 0, 0);
  const std::string path = Path("script.txt");
  Answer(R"([")" + path + R"("])");
  ASSERT_EQ(Command(kCmdSaveText), 0);
  EXPECT_EQ(kvtest::ReadFile(path), "effect \"Blend\"\nparam a\nparam b\nend\n");
  EXPECT_FALSE(Modified());
}

TEST_F(SaveTest, ACancelledDialogAnswers54AndWritesNothing) {
  SetText(kNamed, 0, 0);
  for (int32_t kind : {kSaveEffect, kSaveEncodedEffect, kSaveText}) {
    Answer("[null]");
    EXPECT_EQ(SaveEffect(script_, kind), kQVErrCancelled);
  }
  EXPECT_TRUE(std::filesystem::is_empty(kv::host::OutputFolder()));
}

TEST_F(SaveTest, AnEmptyScriptCreatesNoFileAndAnswers0) {
  const std::string path = Path("empty.txt");
  Answer(R"([")" + path + R"("])");
  EXPECT_EQ(SaveEffect(script_, kSaveText), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SaveTest, AFailedConversionAnswers2AndLeavesTheExistingFileAsItWas) {
  SetText("new text\n", 0, 0);
  const std::string path = Path("kept.txt");
  kvtest::WriteFile(path, "the user's own text\r\n");
  // The third string made: the default name, the script, then its conversion.
  kv::host::InjectFailure("QVStringCreate", 0, 3, 1);
  Answer(R"([")" + path + R"("])");
  EXPECT_EQ(SaveEffect(script_, kSaveText), kQVErrMemory);
  kv::host::ClearInjections();
  // The dialog was answered: it is the conversion that failed.
  const auto& log = kv::host::UiLog();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.rfind("save dialog", 0) == 0 && line.find("kept.txt") != std::string::npos;
  }));
  EXPECT_EQ(kvtest::ReadFile(path), "the user's own text\r\n");
}

TEST_F(SaveTest, AnEffectWithoutANameIsNotSaved) {
  SetText("param mix 0.5 0 1\n", 0, 0);
  Answer(R"([")" + Path("nameless.wndfx") + R"("])");
  EXPECT_EQ(SaveEffect(script_, kSaveEffect), kEditorNoEffect);
  EXPECT_FALSE(std::filesystem::exists(Path("nameless.wndfx")));
}

struct SaveKindCase {
  int32_t kind;
  const char* name;
};
// Every kind of save, each with a file name of its own.
const SaveKindCase kSaveKinds[] = {
    {kSaveEffect, "plain.wndfx"},
    {kSaveEncodedEffect, "encoded.wndfx"},
    {kSaveText, "script.txt"},
};

// What a finished save of the kind leaves at path.
void ExpectSaved(const std::string& path, int32_t kind) {
  kv::files::Forks forks;
  ASSERT_EQ(kv::files::ReadForks(path, &forks), 0);
  if (kind == kSaveText) {
    EXPECT_EQ(forks.data, kNamed);
    EXPECT_EQ(forks.second, "");
    return;
  }
  EXPECT_EQ(forks.data, std::string(1, kind == kSaveEncodedEffect ? '\1' : '\0'));
  EXPECT_FALSE(forks.second.empty());
}

TEST_F(SaveTest, ADiskFullAtAnyWriteLeavesTheOldFileWithBothForksAndIsAlerted) {
  // An earlier save: the flag byte in the data fork, an effect behind it.
  const kv::files::Forks old{std::string(1, '\0'), "{\"name\": \"Old\"}\n"};
  // The window holds a parsed effect before the sweep counts its blocks, as
  // after every save of an effect.
  SetText(kNamed, 0, 0);
  ASSERT_EQ(ParseScript(script_, 0, 0), kQVNoErr);
  for (const SaveKindCase& c : kSaveKinds) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    std::string before;
    std::size_t alerts = 0;
    kv_test::FaultSweep sweep;
    sweep.prep = [&] {
      ASSERT_EQ(kv::files::WriteForks(path, old), 0);
      before = kvtest::ReadFile(path);
      SetText(kNamed, 0, 0);
      Answer(R"([")" + path + R"("])");
      alerts = kv::host::Alerts().size();
    };
    sweep.body = [&] { return SaveEffect(script_, c.kind) == kQVNoErr; };
    sweep.check = [&](const kv_test::FaultRun& run) {
      if (run.ok) {
        ExpectSaved(path, c.kind);
        EXPECT_EQ(kv::host::Alerts().size(), alerts);
        return;
      }
      EXPECT_EQ(kvtest::ReadFile(path), before);
      ASSERT_EQ(kv::host::Alerts().size(), alerts + 1);
      // The host's text of the cause, then the chosen file and the system's reason.
      EXPECT_EQ(kv::host::Alerts().back().text,
                "The disk is full.\n\"" + path + "\": " + std::strerror(ENOSPC));
    };
    sweep.no_new_files = {kv::host::OutputFolder()};
    EXPECT_GT(kv_test::RunFaultSweep(kv_test::DiskFullAfter(16), sweep), 2u);
    std::filesystem::remove(path);
  }
}

// A folder the user cannot write: each save answers the host's code and shows its text once,
// with the chosen file and the system's reason on the line after it.
TEST_F(SaveTest, AFolderWithoutRightsNamesTheFileAndTheSystemsReason) {
  SetText(kNamed, 0, 0);
  ASSERT_EQ(ParseScript(script_, 0, 0), kQVNoErr);
  for (const SaveKindCase& c : kSaveKinds) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    const std::string expected = std::string(kv::host::ErrorText(kQVErrFileAccess)) + "\n\"" +
                                 path + "\": Permission denied";
    const kv_test::ChildAnswer a =
        kv_test::RunWithoutWriteRights(kv::host::OutputFolder(), root_, [&] {
          SetText(kNamed, 0, 0);
          std::string error;
          if (kv::host::LoadUserScript(R"({"files": [")" + path + R"("]})", &error) != 0) {
            return -2;
          }
          const std::size_t before = kv::host::Alerts().size();
          const int32_t result = SaveEffect(script_, c.kind);
          const auto& alerts = kv::host::Alerts();
          return alerts.size() == before + 1 && alerts.back().text == expected ? result : -1;
        });
    ASSERT_TRUE(a.ran);
    EXPECT_EQ(a.value, kQVErrFileAccess) << "-1: not the one alert expected";
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST_F(SaveTest, ASaveOverALinkReplacesTheLinkAndLeavesItsTargetUntouched) {
  const std::string elsewhere = root_ + "/elsewhere";
  std::filesystem::create_directories(elsewhere);
  const std::string target = elsewhere + "/precious.txt";
  kvtest::WriteFile(target, "not the editor's\n");
  SetText(kNamed, 0, 0);
  for (const SaveKindCase& c : kSaveKinds) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    Answer(R"([")" + path + R"("])");
    ASSERT_EQ(SaveEffect(script_, c.kind), kQVNoErr);
    EXPECT_EQ(kvtest::ReadFile(target), "not the editor's\n");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    ExpectSaved(path, c.kind);
  }
}

}  // namespace
