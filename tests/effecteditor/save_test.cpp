// The filter of encoded effect files: one fixed byte combined with every
// byte, the caller's bytes left as they were, and an effect written through
// it reading back whole through it from the file's second fork.
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/files/kvforks.h"
#include "tests/effecteditor/editor_fixture.h"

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

}  // namespace
