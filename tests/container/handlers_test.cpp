// The standard handler set: pooled memory, the read cache, positions, labels, byte order, files
// and error records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/container/caskel_fixture.h"
#include "tests/support/case_names.h"

namespace caskel_test {
namespace {

// Looks up a handler by operation name with no target and casts it to the wanted handler type. An
// unknown name gives null.
template <typename T>
T Handler(const char* name) {
  return reinterpret_cast<T>(containerMetahandler(nullptr, name));
}

class CaskelHandlers : public CaskelTest {
 protected:
  // A per-file state with its stream open on path in mode.
  CMRefCon OpenStream(const std::string& path, const char* mode,
                      CMHandlerFileRecord* file = nullptr) {
    // If the stream will not open, the per-file state is freed here, because a failed open leaves
    // it to the caller. The result is then null.
    CMRefCon state = createRefConForMyHandlers(session_, path.c_str(), nullptr, file);
    EXPECT_NE(state, nullptr);
    CMRefCon stream = Handler<CMOpenStreamHandler>("Tamrik:OpenStream")(state, mode);
    if (stream == nullptr) CMFree(nullptr, state, session_);
    return stream;
  }
  void Close(CMRefCon stream) { Handler<CMCloseStreamHandler>("Tamrik:CloseStream")(stream); }

  // These are fetched once per test fixture and shared by all the tests.
  CMSetPosStreamHandler setPos_ = Handler<CMSetPosStreamHandler>("Tamrik:SetPosStream");
  CMGetPosStreamHandler getPos_ = Handler<CMGetPosStreamHandler>("Tamrik:GetPosStream");
  CMReadStreamHandler read_ = Handler<CMReadStreamHandler>("Tamrik:ReadStream");
  CMWriteStreamHandler write_ = Handler<CMWriteStreamHandler>("Tamrik:WriteStream");
  CMSizeStreamHandler size_ = Handler<CMSizeStreamHandler>("Tamrik:SizeStream");
  CMEofStreamHandler eof_ = Handler<CMEofStreamHandler>("Tamrik:EofStream");
  CMTruncateStreamHandler truncate_ = Handler<CMTruncateStreamHandler>("Tamrik:TruncateStream");
};

// Names must match exactly, including case and trailing spaces, and each metahandler answers only
// its own set of operations.
TEST_F(CaskelHandlers, MetahandlersAnswerByExactName) {
  EXPECT_NE(containerMetahandler(nullptr, "Tamrik:OpenStream"), nullptr);
  EXPECT_EQ(containerMetahandler(nullptr, "Tamrik:ReturnParentValue"), nullptr);
  EXPECT_EQ(containerMetahandler(nullptr, "Tamrik:openstream"), nullptr);
  EXPECT_EQ(containerMetahandler(nullptr, "Tamrik:OpenStream "), nullptr);
  EXPECT_NE(sessionRoutinesMetahandler(nullptr, "Tamrik:FreeCtrMemory"), nullptr);
  EXPECT_EQ(sessionRoutinesMetahandler(nullptr, "Tamrik:OpenStream"), nullptr);
}

// 91 bytes is the largest pooled size: the 92-byte request adds to totalMallocs but not
// optMallocs. Pooled blocks are 16-byte aligned.
TEST_F(CaskelHandlers, PoolServesRequestsUpTo91Bytes) {
  CMContainer c = Create(PathOf("pool.omf"));
  ASSERT_NE(c, nullptr);
  const std::uint32_t pooledBefore = optMallocs;
  const std::uint32_t totalBefore = totalMallocs;
  void* small = CMMalloc(c, 91, session_);
  EXPECT_EQ(optMallocs, pooledBefore + 1);
  void* large = CMMalloc(c, 92, session_);
  EXPECT_EQ(optMallocs, pooledBefore + 1);
  EXPECT_EQ(totalMallocs, totalBefore + 2);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small) % 16, 0u);
  std::memset(small, 0xAB, 91);
  std::memset(large, 0xCD, 92);
  CMFree(c, small, session_);
  CMFree(c, large, session_);
  // A freed block of a class is the next one handed out for that class.
  EXPECT_EQ(CMMalloc(c, 91, session_), small);
  // A pooled block freed with another container (or none) is left alone, never given to the
  // platform.
  CMFree(nullptr, small, session_);
  CMContainer other = Create(PathOf("other.omf"));
  ASSERT_NE(other, nullptr);
  // Neither free is honoured, so small is still in use and the next 91-byte request must get
  // another block.
  CMFree(other, small, session_);
  EXPECT_NE(CMMalloc(c, 91, session_), small);
  // Without a container every block comes from the platform.
  const std::uint32_t pooled = optMallocs;
  void* plain = CMMalloc(nullptr, 10, session_);
  EXPECT_EQ(optMallocs, pooled);
  CMFree(nullptr, plain, session_);
  CMAbortContainer(other);
  CMAbortContainer(c);  // its arenas go back at once
}

// 5000 blocks of 80 bytes, about 400,000 bytes in all, need more than one arena. Half are freed
// before the abort releases the rest with their arenas.
TEST_F(CaskelHandlers, ManySmallBlocksSpanArenas) {
  CMContainer c = Create(PathOf("arenas.omf"));
  ASSERT_NE(c, nullptr);
  std::vector<void*> blocks;
  for (int i = 0; i < 5000; ++i) {
    void* b = CMMalloc(c, 80, session_);
    ASSERT_NE(b, nullptr);
    std::memset(b, i & 0xFF, 80);
    blocks.push_back(b);
  }
  for (std::size_t i = 0; i < blocks.size(); i += 2) CMFree(c, blocks[i], session_);
  CMAbortContainer(c);
}

// The file holds bytes 0 to 999 with each byte equal to its position modulo 256, so buffer[0]
// shows where a read began.
TEST_F(CaskelHandlers, PositionsStayTrueAcrossSeeksCachedReadsAndWrites) {
  const std::string path = PathOf("pos.bin");
  std::vector<unsigned char> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
  WriteFile(path, bytes);
  CMRefCon s = OpenStream(path, "rb+");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(setPos_(s, 100, kCMPosStart), 0);
  EXPECT_EQ(getPos_(s), 100u);
  unsigned char buffer[16];
  EXPECT_EQ(read_(s, buffer, 1, 10), 10u);
  EXPECT_EQ(buffer[0], 100);
  EXPECT_EQ(getPos_(s), 110u);
  EXPECT_EQ(read_(s, buffer, 1, 10), 10u);  // from the cache
  EXPECT_EQ(buffer[0], 110);
  EXPECT_EQ(getPos_(s), 120u);
  const unsigned char mark[2] = {0xEE, 0xEF};
  EXPECT_EQ(write_(s, mark, 1, 2), 2u);  // written where the reads left off
  EXPECT_EQ(getPos_(s), 122u);
  EXPECT_EQ(setPos_(s, 118, kCMPosStart), 0);
  EXPECT_EQ(read_(s, buffer, 1, 4), 4u);  // the cache does not hide the write
  EXPECT_EQ(buffer[2], 0xEE);
  EXPECT_EQ(buffer[3], 0xEF);
  // -24 from the end of 1000 bytes gives 976, then -6 from the current position gives 970.
  EXPECT_EQ(setPos_(s, static_cast<CMSize>(-24), kCMPosEnd), 0);
  EXPECT_EQ(getPos_(s), 976u);
  EXPECT_EQ(setPos_(s, static_cast<CMSize>(-6), kCMPosCurrent), 0);
  EXPECT_EQ(getPos_(s), 970u);
  EXPECT_NE(setPos_(s, static_cast<CMSize>(-2000), kCMPosEnd), 0);  // before the start: refused
  EXPECT_EQ(getPos_(s), 970u);
  EXPECT_EQ(read_(s, buffer, 1, 16), 16u);
  EXPECT_FALSE(eof_(s));
  // After reading 16 bytes from 970, only 1000 - 986 = 14 remain.
  EXPECT_EQ(read_(s, buffer, 1, 16), 14u);  // short at the end
  EXPECT_TRUE(eof_(s));
  EXPECT_TRUE(truncate_(s, 500));
  EXPECT_EQ(size_(s), 500u);
  EXPECT_EQ(setPos_(s, 495, kCMPosStart), 0);
  EXPECT_EQ(read_(s, buffer, 1, 16), 5u);  // cached bytes past the cut are gone
  Close(s);
  // After the close, the write shows up in the file at position 120.
  EXPECT_EQ(ReadFile(path)[120], 0xEE);
}

// A cache slot holds 64 KiB, so the first small read loads bytes 0 to 65535.
TEST_F(CaskelHandlers, ReadCacheServesWholeRangesAndLargeReadsBypassIt) {
  const std::string path = PathOf("cache.bin");
  std::vector<unsigned char> bytes(200000, 1);
  WriteFile(path, bytes);
  CMRefCon s = OpenStream(path, "rb");
  ASSERT_NE(s, nullptr);
  std::vector<unsigned char> buffer(70000);
  setPos_(s, 0, kCMPosStart);
  EXPECT_EQ(read_(s, buffer.data(), 1, 16), 16u);  // fills a slot with bytes 0 to 65535
  // The file changes behind the handler: reads the slot holds show the old bytes.
  {
    std::vector<unsigned char> changed(200000, 2);
    WriteFile(path, changed);
  }
  setPos_(s, 65536 - 100, kCMPosStart);
  EXPECT_EQ(read_(s, buffer.data(), 1, 100), 100u);  // ends at the slot's last byte
  EXPECT_EQ(buffer[99], 1);
  setPos_(s, 100000, kCMPosStart);
  // A read longer than a slot goes straight to the file, so it sees the new bytes and leaves no
  // slot behind.
  EXPECT_EQ(read_(s, buffer.data(), 1, 70000), 70000u);  // bypasses the cache
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(getPos_(s), 170000u);
  setPos_(s, 100000, kCMPosStart);
  // Position 100000 lies outside the only cached slot, so the read goes to the file.
  EXPECT_EQ(read_(s, buffer.data(), 1, 10), 10u);  // a miss: read fresh
  EXPECT_EQ(buffer[0], 2);
  // Read-only: nothing is written.
  EXPECT_EQ(write_(s, buffer.data(), 1, 10), 0u);
  Close(s);
}

// 5 GiB + 3 needs more than 32 bits. Writing one byte there makes the file far + 1 bytes long.
TEST_F(CaskelHandlers, SixtyFourBitPositions) {
  const std::string path = PathOf("big.bin");
  WriteFile(path, {});
  CMRefCon s = OpenStream(path, "rb+");
  ASSERT_NE(s, nullptr);
  const CMSize far = (5ull << 30) + 3;
  EXPECT_EQ(setPos_(s, far, kCMPosStart), 0);
  const unsigned char byte = 0x5A;
  EXPECT_EQ(write_(s, &byte, 1, 1), 1u);
  EXPECT_EQ(size_(s), far + 1);
  EXPECT_EQ(getPos_(s), far + 1);
  unsigned char back = 0;
  setPos_(s, far, kCMPosStart);
  EXPECT_EQ(read_(s, &back, 1, 1), 1u);
  EXPECT_EQ(back, 0x5A);
  Close(s);
}

// The arguments after the magic are flags 0, buffer 1 KB, version 2.0, the TOC offset and TOC size
// 88.
TEST_F(CaskelHandlers, LabelOfATOCBeyond4GiBIsRefused) {
  const std::string path = PathOf("label.bin");
  WriteFile(path, std::vector<unsigned char>(10, 0));
  CMRefCon s = OpenStream(path, "rb+");
  ASSERT_NE(s, nullptr);
  auto writeLabel = Handler<CMWriteLabelHandler>("Tamrik:WriteLabel");
  writeLabel(s, reinterpret_cast<const char*>(kCMMagicBytes), 0, 1, 2, 0, 0x100000000ull, 88);
  // A TOC offset of 2^32 is refused, and nothing is written.
  EXPECT_EQ(size_(s), 10u);
  EXPECT_EQ(Errors().back().message,
            "Cannot write a label for a TOC beyond 4 GiB in container \"label.bin\"!");
  writeLabel(s, reinterpret_cast<const char*>(kCMMagicBytes), 0, 1, 2, 0, 0xFFFFFFF0ull, 88);
  // An offset just under 4 GiB is accepted, and the label is appended: 10 + 24 = 34.
  EXPECT_EQ(size_(s), 34u);
  Close(s);
}

// 20 bytes is shorter than a label. Every output starts at 7 or 0x55 to show that the handler
// zeroes them.
TEST_F(CaskelHandlers, ShortLabelReadClearsTheOutputs) {
  const std::string path = PathOf("short.bin");
  WriteFile(path, std::vector<unsigned char>(20, 0xA4));
  CMRefCon s = OpenStream(path, "rb");
  ASSERT_NE(s, nullptr);
  char magic[9];
  std::memset(magic, 0x55, sizeof magic);
  CMContainerFlags flags = 7;
  CMSize32 kb = 7, major = 7, minor = 7;
  CMSize offset = 7, size = 7;
  Handler<CMReadLabelHandler>("Tamrik:ReadLabel")(s, magic, &flags, &kb, &major, &minor, &offset,
                                                  &size);
  EXPECT_EQ(magic[0], 0);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(major, 0u);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(Errors().back().message,
            "Incorrect byte length read while reading label from container \"short.bin\"!");
  Close(s);
}

struct LabelBufferCase {
  std::uint16_t kb;
  std::uint32_t tocSize;
  CMSize32 expected;
};

class CaskelLabelBuffer : public CaskelHandlers,
                          public ::testing::WithParamInterface<LabelBufferCase> {};

// The data area fills tocSize bytes. The label's TOC offset at size - 8 is set to 0 and its TOC
// size at size - 4 to tocSize, so the reader takes the data area for a TOC.
TEST_P(CaskelLabelBuffer, SizeFollowsTheTOC) {
  FileBuilder b;
  b.data.assign(GetParam().tocSize, 0xFF);  // stands where a TOC would
  auto f = b.Finish(2, 0, 0x0101, GetParam().kb);
  // The last argument 1 writes little-endian, matching the label's 0x0101 flags.
  cmPutNumber(&f[f.size() - 8], 4, 0, 1);
  cmPutNumber(&f[f.size() - 4], 4, GetParam().tocSize, 1);
  const std::string path = PathOf("kb.bin");
  WriteFile(path, f);
  CMRefCon s = OpenStream(path, "rb");
  ASSERT_NE(s, nullptr);
  char magic[9];
  CMContainerFlags flags;
  CMSize32 kb, major, minor;
  CMSize offset, size;
  Handler<CMReadLabelHandler>("Tamrik:ReadLabel")(s, magic, &flags, &kb, &major, &minor, &offset,
                                                  &size);
  EXPECT_EQ(kb, GetParam().expected);
  Close(s);
}

// For example, a 0 in the label gives 3000 / 1024 + 1 = 3, and 4 KB is cut to 3 because the TOC is
// only 3000 bytes.
const LabelBufferCase kLabelBuffers[] = {
    {0, 3000, 3},  // zero: TOC size / 1024 + 1
    {1, 3000, 1},  // fits
    {4, 3000, 3},  // larger than the TOC
    {1, 100, 1},   // a TOC smaller than one buffer
};

// gtest uses this to print a case in failure messages.
void PrintTo(const LabelBufferCase& l, std::ostream* os) {
  *os << l.kb << " KB, TOC " << l.tocSize;
}
INSTANTIATE_TEST_SUITE_P(Cases, CaskelLabelBuffer, ::testing::ValuesIn(kLabelBuffers),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.kb, info.param.tocSize);
                         });

struct OrderCase {
  bool littleEndian;
  CMSize32 width;
  std::uint64_t value;
  std::vector<unsigned char> file;
};

class CaskelByteOrder : public CaskelHandlers, public ::testing::WithParamInterface<OrderCase> {};

// This checks both directions: FormatData turns the native value into the file's order, and
// ExtractData reads it back.
TEST_P(CaskelByteOrder, ExtractAndFormat) {
  const OrderCase& o = GetParam();
  // A label of the wanted order makes the state read and write in that order.
  FileBuilder b(o.littleEndian);
  const std::string path = PathOf("order.bin");
  // The label's flags fix the stream's byte order: 0x0101 is little-endian and 0 is big-endian.
  WriteFile(path, b.Finish(2, 0, o.littleEndian ? 0x0101 : 0));
  CMRefCon s = OpenStream(path, "rb");
  ASSERT_NE(s, nullptr);
  char magic[9];
  CMContainerFlags flags;
  CMSize32 kb, major, minor;
  CMSize offset, size;
  Handler<CMReadLabelHandler>("Tamrik:ReadLabel")(s, magic, &flags, &kb, &major, &minor, &offset,
                                                  &size);
  EXPECT_EQ(major, 2u);
  unsigned char out[8] = {};
  std::uint64_t native = o.value;
  unsigned char source[8];
  std::memcpy(source, &native, 8);  // the number's low bytes first on this machine
  Handler<CMFormatDataHandler>("Tamrik:FormatData")(s, out, o.width, source);
  EXPECT_EQ(Hex({out, out + o.width}), Hex(o.file));
  std::uint64_t back = 0;
  Handler<CMExtractDataHandler>("Tamrik:ExtractData")(s, o.file.data(), o.width, &back);
  EXPECT_EQ(back, o.value);
  Close(s);
}

// For example, width 4 and 0x01020304 is 04 03 02 01 in little-endian and 01 02 03 04 in
// big-endian; width 1 is the same either way.
const OrderCase kOrders[] = {
    {true, 1, 0xAB, {0xAB}},
    {true, 2, 0x0102, {0x02, 0x01}},
    {true, 4, 0x01020304, {0x04, 0x03, 0x02, 0x01}},
    {true, 8, 0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1}},
    {false, 1, 0xAB, {0xAB}},
    {false, 2, 0x0102, {0x01, 0x02}},
    {false, 4, 0x01020304, {0x01, 0x02, 0x03, 0x04}},
    {false, 8, 0x0102030405060708, {1, 2, 3, 4, 5, 6, 7, 8}},
};

void PrintTo(const OrderCase& o, std::ostream* os) {
  *os << (o.littleEndian ? "little" : "big") << "-endian width " << o.width;
}
INSTANTIATE_TEST_SUITE_P(Cases, CaskelByteOrder, ::testing::ValuesIn(kOrders),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.littleEndian, info.param.width,
                                                      info.param.value);
                         });

// Read-only modes return 0 for writes. "rb+" changes the first byte, and "wb+" then truncates the
// file to the one byte it writes.
TEST_F(CaskelHandlers, OpenModes) {
  const std::string path = PathOf("modes.bin");
  WriteFile(path, {1, 2, 3});
  const unsigned char x = 9;
  for (const char* mode : {"r", "rb"}) {
    CMRefCon s = OpenStream(path, mode);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(write_(s, &x, 1, 1), 0u) << mode;
    Close(s);
  }
  for (const char* mode : {"rb+", "wb+"}) {
    CMRefCon s = OpenStream(path, mode);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(write_(s, &x, 1, 1), 1u) << mode;
    Close(s);
  }
  EXPECT_EQ(ReadFile(path), std::vector<unsigned char>{9});  // "wb+" made the file afresh
  EXPECT_EQ(OpenStream(PathOf("missing.bin"), "rb"), nullptr);
  // The message names the file by its last path component only.
  EXPECT_EQ(Errors().back().message, "Cannot open \"missing.bin\"!\n    bad FSOpen");
}

struct OutsideFileCase {
  const char* name;
  const char* kind;  // "fifo", "fifo alone" (no writer), "folder" or "link" (to a regular file)
  const char* mode;
  bool opens;
};

class CaskelOutsideFile : public CaskelHandlers,
                          public ::testing::WithParamInterface<OutsideFileCase> {};

// An existing file is opened by name without waiting and must be a regular file: a FIFO or a
// folder put where the file was is refused at once; a link to a file is followed.
TEST_P(CaskelOutsideFile, OnlyARegularFileOpens) {
  const OutsideFileCase& k = GetParam();
  const std::string path = PathOf("in.omf");
  int held = -1;
  if (std::strcmp(k.kind, "fifo") == 0) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Held open at both ends, so that even an open that waits for a writer returns.
    held = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
  } else if (std::strcmp(k.kind, "fifo alone") == 0) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  } else if (std::strcmp(k.kind, "folder") == 0) {
    std::filesystem::create_directories(path);
  } else {
    // The link's target is an empty container, 112 bytes long, which is the size checked below.
    MakeEmpty(PathOf("real.omf"));
    std::filesystem::create_symlink(PathOf("real.omf"), path);
  }
  CMRefCon s = OpenStream(path, k.mode);
  if (k.opens) {
    ASSERT_NE(s, nullptr) << ErrorList();
    EXPECT_EQ(size_(s), 112u);
    Close(s);
  } else {
    EXPECT_EQ(s, nullptr);
    // A stream that opened against expectation is still closed.
    if (s != nullptr) Close(s);
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().back().message, "Cannot open \"in.omf\"!\n    not a regular file");
  }
  // The FIFO's holding descriptor is closed only after the open attempt.
  if (held >= 0) close(held);
}

const OutsideFileCase kOutsideFiles[] = {
    {"FifoRead", "fifo", "rb", false},
    {"FifoUpdate", "fifo", "rb+", false},
    {"FifoWithoutAWriterRead", "fifo alone", "rb", false},
    {"FolderRead", "folder", "rb", false},
    {"FolderUpdate", "folder", "rb+", false},
    {"LinkToAFileRead", "link", "rb", true},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelOutsideFile, ::testing::ValuesIn(kOutsideFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// The path is a non-empty folder, so deleting it before creating the file fails, with error number
// 0. A missing parent folder fails at create time instead.
TEST_F(CaskelHandlers, FailedDeleteWhenCreatingIsReported) {
  const std::string path = PathOf("adir");
  std::filesystem::create_directories(path + "/inside");
  EXPECT_EQ(OpenStream(path, "wb+"), nullptr);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, 0);
  EXPECT_EQ(Errors().back().message, "Cannot create \"adir\"!\n    bad Delete");
  EXPECT_EQ(OpenStream(PathOf("nodir/x.bin"), "wb+"), nullptr);
  EXPECT_EQ(Errors().back().message, "Cannot create \"x.bin\"!\n    bad Create");
}

// An error goes to the file record whose container matches. With no match, it goes to the
// session's record.
TEST_F(CaskelHandlers, ErrorsGoToTheFileOfTheirContainer) {
  CMHandlerFileRecord* file = nullptr;
  CMContainer c = Create(PathOf("err.omf"));
  ASSERT_NE(c, nullptr);
  for (CMHandlerFileRecord* f = record_.files; f != nullptr; f = f->next) {
    if (f->container == c) file = f;
  }
  ASSERT_NE(file, nullptr);
  cmError(c, 41, {CMReturnContainerName(c)});
  EXPECT_EQ(file->error.errorNumber, 41);
  EXPECT_EQ(file->error.hasError, 1);
  EXPECT_STREQ(file->error.message, "Attempt to use a deleted object in container \"err.omf\"");
  file->container = nullptr;  // not found: the session's record takes it
  cmError(c, 40, {"X"});
  EXPECT_EQ(record_.error.errorNumber, 40);
  // The link is restored so the abort's errors and cleanup reach this record again.
  file->container = c;
  CMAbortContainer(c);
}

// A revision-0 record writes its label with flags 0 even though the stream is little-endian.
TEST_F(CaskelHandlers, RevisionZeroFilesCarryNoByteOrderFlags) {
  auto* file = new CMHandlerFileRecord{};
  files_.push_back(file);
  file->revisionCode = 0;
  const std::string path = PathOf("rev0.omf");
  CMRefCon state = createRefConForMyHandlers(session_, path.c_str(), nullptr, file);
  CMContainer c = CMOpenNewContainer(session_, state, "OMFI", kCMWriting, 1, 0);
  ASSERT_NE(c, nullptr);
  CMSetContainerVersion1(c);
  CMCloseContainer(c);
  EXPECT_EQ(file->handlerState, nullptr);  // freed with the stream
  const auto bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), 24u);
  // The label's flags and buffer size sit 16 bytes from the end, and its version 12 bytes from the
  // end.
  EXPECT_EQ(Hex({bytes.end() - 16, bytes.end() - 12}), "00 00 01 00");  // flags 0, buffer size 1 KB
  EXPECT_EQ(Hex({bytes.end() - 12, bytes.end() - 8}), "01 00 00 00");   // version 1.0
  EXPECT_EQ(bytes.size() % 24, 0u);                                     // 24-byte entries and label
  c = Open(path);
  ASSERT_NE(c, nullptr) << ErrorList();
  CMCloseContainer(c);
}

// A container whose TOC would lie beyond 4 GiB is not labelled; the file it was appended to is
// cut back to what it held.
TEST_F(CaskelHandlers, ContainerBeyond4GiBIsRefusedAndTheFileRestored) {
  // truncate makes a sparse 5 GiB file, so appending puts the TOC beyond 4 GiB.
  const std::string path = PathOf("huge.omf");
  WriteFile(path, {});
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(5ull << 30)), 0);
  CMContainer c = Create(path, kCMAppendToFile);
  ASSERT_NE(c, nullptr) << ErrorList();
  CMRegisterType(c, "T");
  CMCloseContainer(c);
  EXPECT_TRUE(HasError(128)) << ErrorList();
  // The close reports error 128 and cuts the file back to its original 5 GiB.
  EXPECT_EQ(std::filesystem::file_size(path), 5ull << 30);
}

}  // namespace
}  // namespace caskel_test
