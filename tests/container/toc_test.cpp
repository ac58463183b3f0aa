// TOC writing and reading: entry codes and buffers as written, files of both layouts and byte
// orders read back, the reader's refusal of damaged files, and a bounded random-mutation run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include "tests/container/caskel_fixture.h"
#include "tests/support/case_names.h"

namespace caskel_test {
namespace {

class CaskelTOC : public CaskelTest {
 protected:
  // Writes TOC codes with a fresh control at offset 0 of a new file, then reads the file back.
  std::vector<unsigned char> WriteWith(const std::function<void(TOCIOControl*)>& body) {
    const std::string path = PathOf("toc.bin");
    CMContainer c = Create(path);
    EXPECT_NE(c, nullptr);
    TOCIOControl* control = cmStartTOCIO(c, 1024, 0, 0, 1);
    body(control);
    cmFlushTOCOutputBuffer(control, 1);
    cmEndTOCIO(control);
    CMAbortContainer(c);
    return ReadFile(path);
  }
};

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

struct CodeCase {
  std::uint16_t flags;
  CMSize offset;
  CMSize length;
  std::uint8_t code;
};

const CodeCase kCodeCases[] = {
    {kSegImmediate, 0, 0, 9},  // immediates by length
    {kSegImmediate, 0, 1, 10},
    {kSegImmediate, 0, 3, 12},
    {kSegImmediate, 0, 4, 13},
    {kSegImmediateContinued, 0, 4, 14},  // more follow
    {kSegOffset, 0, 0, 5},
    {kSegOffset, 0xFFFFFFFF, 0xFFFFFFFF, 5},  // largest 32-bit pair
    {kSegContinued, 16, 8, 6},
    {kSegOffset, 0x100000000, 8, 7},  // offset needs 64 bits
    {kSegContinued, 0x100000000, 8, 8},
    {kSegOffset, 16, 0x100000000, 25},  // length needs 64 bits
    {kSegContinued, 0x100000000, 0x100000000, 26},
};

void PrintTo(const CodeCase& c, std::ostream* os) {
  *os << "flags " << c.flags << " offset " << c.offset << " length " << c.length << " -> "
      << int(c.code);
}

class CaskelTOCCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CaskelTOCCodes, WriterChoosesTheCode) {
  const CodeCase& c = GetParam();
  EXPECT_EQ(cmTOCSegmentCode(c.flags, c.offset, c.length), c.code);
}
INSTANTIATE_TEST_SUITE_P(Cases, CaskelTOCCodes, ::testing::ValuesIn(kCodeCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.flags, info.param.offset,
                                                      info.param.length);
                         });

TEST_F(CaskelTOC, SixtyFourBitLengthUsesCode25) {
  const auto bytes = WriteWith([](TOCIOControl* c) {
    cmWrite1TOCSegment(c, 0x10000, 0x10001, 0x10002, 16, 0x100000000, 1, kSegOffset, 0);
  });
  const std::vector<unsigned char> expected = {
      0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00,  // header
      0x04, 0x01, 0x00, 0x00, 0x00,                                                  // generation 1
      0x19, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,                          // offset 0, 16
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                // length 1, 0
      0x18};  // 35 bytes, to 36
  EXPECT_EQ(Hex(bytes), Hex(expected));
}

TEST_F(CaskelTOC, ThreeImmediateBytesUseCode12WithAZeroFourthByte) {
  const auto bytes = WriteWith([](TOCIOControl* c) {
    cmWrite1TOCSegment(c, 0x10000, 0x10001, 0x10002, 0xEE332211, 3, 1, kSegImmediate, 0);
  });
  ASSERT_GE(bytes.size(), 23u);
  EXPECT_EQ(Hex({bytes.begin() + 18, bytes.begin() + 23}), "0C 11 22 33 00");
}

TEST_F(CaskelTOC, ReferenceListAndGenerationFollowTheHeader) {
  const auto bytes = WriteWith([](TOCIOControl* c) {
    cmWrite1TOCSegment(c, 0x10000, 0x10001, 0x10002, 0, 2, 5, kSegImmediate, 0x10009);
    cmWrite1TOCSegment(c, 0x10000, 0x10001, 0x10003, 0, 1, 5, kSegImmediate, 0);
  });
  EXPECT_EQ(Hex({bytes.begin() + 13, bytes.begin() + 28}),
            "04 05 00 00 00 0F 09 00 01 00 0B 00 00 00 00");
  EXPECT_EQ(Hex({bytes.begin() + 28, bytes.begin() + 38}), "03 03 00 01 00 0A 00 00 00 00");
}

// An entry that does not fit goes to the next buffer; the first header there repeats code 4.
struct BoundaryCase {
  const char* name;
  std::size_t used;        // bytes used before the code-1 entry
  std::size_t entryStart;  // where the entry lands
};

class CaskelTOCBoundary : public CaskelTOC, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(CaskelTOCBoundary, EntriesNeverSpanBuffers) {
  const BoundaryCase& b = GetParam();
  const auto bytes = WriteWith([&](TOCIOControl* c) {
    // Fill with 4-byte immediates of one value (5 bytes each after the first entry's 23).
    std::size_t used = 23;
    cmWrite1TOCSegment(c, 0x10000, 0x10001, 0x10002, 0, 4, 1, kSegImmediateContinued, 0);
    while (used + 5 <= b.used) {
      cmWrite1TOCSegment(c, 0x10000, 0x10001, 0x10002, 0, 4, 1, kSegImmediateContinued, 0);
      used += 5;
    }
    while (used < b.used) {  // top up with 0-byte immediates of the same value
      cmWrite1TOCSegment(c, 0x10000, 0x10001, 0x10002, 0, 0, 1, kSegImmediate, 0);
      ++used;
    }
    ASSERT_EQ(c->index, b.used);
    cmWrite1TOCSegment(c, 0x10005, 0x10001, 0x10002, 0, 0, 1, kSegImmediate, 0);
  });
  ASSERT_GT(bytes.size(), b.entryStart + 13);
  EXPECT_EQ(bytes[b.entryStart], 1);
  if (b.entryStart == 1024) {
    EXPECT_EQ(bytes[b.used], 24);
    for (std::size_t i = b.used + 1; i < 1024; ++i) EXPECT_EQ(bytes[i], 0xFF) << i;
    EXPECT_EQ(bytes[1024 + 13], 4);  // generation repeated in the new buffer
  } else {
    // The header ends exactly at byte 1023; its segment code opens the next buffer, without a
    // code 4 since it is no header.
    EXPECT_EQ(b.entryStart + 13, 1024u);
    EXPECT_EQ(bytes[1024], 9);
  }
}

const BoundaryCase kBoundaryCases[] = {
    {"Used1015GoesToNextBuffer", 1015, 1024},
    {"Used1011StillFits", 1011, 1011},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelTOCBoundary, ::testing::ValuesIn(kBoundaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaskelTOC, LastBufferFilledToAMultipleOfFourHasNoEndCode) {
  const auto bytes = WriteWith([](TOCIOControl* c) {
    cmWrite1TOCSegment(c, 0x10000, 0x10001, 0x10002, 0, 4, 1, kSegImmediate, 0);  // 13 + 5 + 5 = 23
    cmWrite1TOCSegment(c, 0x10000, 0x10001, 0x10003, 0, 0, 1, kSegImmediate, 0);  // + 5 + 1 = 29
    cmWrite1TOCSegment(c, 0x10000, 0x10001, 0x10004, 0, 0, 1, kSegImmediate, 0);  // + 6 = 35
    cmWrite1TOCSegment(c, 0x10000, 0x10001, 0x10004, 0, 0, 1, kSegImmediate, 0);  // + 1 = 36
  });
  EXPECT_EQ(bytes.size(), 36u);
  EXPECT_EQ(bytes.back(), 9);
}

// ---------------------------------------------------------------------------------------------
// Reading both layouts in both byte orders
// ---------------------------------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  bool version1;
  bool littleEndian;
  std::uint16_t flags;  // 0xFFFF: what a writer of that order puts there
};

class CaskelTOCLayouts : public CaskelTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(CaskelTOCLayouts, ReadsObjectsPropertiesAndValues) {
  const LayoutCase& l = GetParam();
  FileBuilder b(l.littleEndian);
  const std::uint32_t typeName = b.Name("Test:Type");
  const std::uint32_t propName = b.Name("Test:Property");
  const std::uint32_t data = static_cast<std::uint32_t>(b.data.size());
  for (char ch : std::string("abcdef")) b.data.push_back(static_cast<unsigned char>(ch));
  const unsigned char xyz[4] = {'X', 'Y', 'Z', 0};
  if (l.version1) {
    b.Object1V1(3);
    b.Entry1(0x10000, 23, 21, typeName, 10, 3, 0);
    b.Entry1(0x10001, 24, 21, propName, 14, 3, 0);
    b.Entry1(0x10002, 0x10001, 0x10000, data, 6, 3, 2);
    b.Entry1(0x10002, 0x10001, 0x10000, 0, 3, 3, 1, xyz);
  } else {
    b.Object1(3);
    b.Code(1), b.Word(0x10000), b.Word(23), b.Word(21), b.Code(5), b.Word(typeName), b.Word(10);
    b.Code(1), b.Word(0x10001), b.Word(24), b.Word(21), b.Code(5), b.Word(propName), b.Word(14);
    b.Code(1), b.Word(0x10002), b.Word(0x10001), b.Word(0x10000), b.Code(6), b.Word(data),
        b.Word(6);
    b.Code(12), b.Raw({'X', 'Y', 'Z', '!'});
  }
  const std::string path = PathOf("layout.omf");
  WriteFile(path, b.Finish(l.version1 ? 1 : 2, 0, l.flags));
  CMContainer c = Open(path);
  ASSERT_NE(c, nullptr) << ErrorList();
  EXPECT_EQ(c->majorVersion, l.version1 ? 1 : 2);
  EXPECT_EQ(c->generation, 3u);
  EXPECT_EQ(c->nextUserObjectID, 0x10010u);
  CMType type = CMRegisterType(c, "Test:Type");
  CMProperty property = CMRegisterProperty(c, "Test:Property");
  ASSERT_NE(type, nullptr);
  ASSERT_NE(property, nullptr);
  EXPECT_EQ(type->objectID, 0x10000u);
  EXPECT_EQ(property->objectID, 0x10001u);
  ValueHeader* v = FindValue(c, 0x10002, 0x10001, 0x10000);
  ASSERT_NE(v, nullptr) << ErrorList();
  EXPECT_EQ(v->segments.count, 2u);
  EXPECT_EQ(v->generation, 3u);
  const auto bytes = ValueData(v);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcdefXYZ");
  CMCloseContainer(c);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

const LayoutCase kLayoutCases[] = {
    {"V2LittleEndian", false, true, 0xFFFF},
    {"V2LittleEndianLowFlagByte", false, true, 0x0001},
    {"V2LittleEndianHighFlagByte", false, true, 0x0100},
    {"V2BigEndian", false, false, 0},
    {"V1LittleEndian", true, true, 0},
    {"V1WithByteOrderFlags", true, true, 0x0101},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelTOCLayouts, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Damaged files
// ---------------------------------------------------------------------------------------------

struct DamagedCase {
  const char* name;
  std::function<std::vector<unsigned char>()> build;
  CMErrorNbr error;
  CMObjectID lazy = 0;  // an ordinary object whose damage shows when it is loaded, not at open
};

// A well-formed file's pieces, so that each case breaks one thing.
std::vector<unsigned char> WithEntries(const std::function<void(FileBuilder&)>& more,
                                       std::uint16_t major = 2, std::uint16_t minor = 0) {
  FileBuilder b;
  b.Object1();
  more(b);
  return b.Finish(major, minor);
}

std::vector<unsigned char> WithName(const std::string& text, std::uint32_t length) {
  FileBuilder b;
  const std::uint32_t at = b.Name(text);
  b.data.pop_back();  // the caller's text decides the last byte
  b.Object1();
  b.Code(1), b.Word(0x10000), b.Word(23), b.Word(21), b.Code(5), b.Word(at), b.Word(length);
  return b.Finish();
}

const DamagedCase kDamagedCases[] = {
    {"BadMagic",
     [] {
       auto f = WithEntries([](FileBuilder&) {});
       f[f.size() - 24] ^= 0x01;
       return f;
     },
     12},
    {"ShorterThanALabel", [] { return std::vector<unsigned char>(10, 0); }, 12},
    {"EmptyFile", [] { return std::vector<unsigned char>(); }, 12},
    {"Version21", [] { return WithEntries([](FileBuilder&) {}, 2, 1); }, 13},
    {"Version30", [] { return WithEntries([](FileBuilder&) {}, 3, 0); }, 13},
    {"TruncatedTOC",
     [] {
       auto f = WithEntries([](FileBuilder&) {});
       f.erase(f.begin() + 40, f.begin() + 60);  // label intact, TOC shorter than it says
       return f;
     },
     14},
    {"TOCOffsetPastTheEnd",
     [] {
       auto f = WithEntries([](FileBuilder&) {});
       cmPutNumber(&f[f.size() - 8], 4, 0x7FFFFFF0, 1);
       return f;
     },
     14},
    {"TOCSizePastTheEnd",
     [] {
       auto f = WithEntries([](FileBuilder&) {});
       cmPutNumber(&f[f.size() - 4], 4, 0xFFFFFFFF, 1);
       return f;
     },
     14},
    {"FirstCodeNotAnObject",
     [] {
       FileBuilder b;
       b.Code(5), b.Word(0), b.Word(0);
       return b.Finish();
     },
     126},
    {"GenerationAfterASegment",
     [] { return WithEntries([](FileBuilder& b) { b.Code(4), b.Word(1); }); }, 127},
    {"ReferenceListWithoutHeader",
     [] { return WithEntries([](FileBuilder& b) { b.Code(15), b.Word(0x10000); }); }, 127},
    {"HeaderAfterHeader",
     [] {
       return WithEntries([](FileBuilder& b) {
         b.Code(2), b.Word(7), b.Word(19), b.Code(3), b.Word(19), b.Code(9);
       });
     },
     127},
    {"HeaderWithoutSegment",
     [] { return WithEntries([](FileBuilder& b) { b.Code(3), b.Word(20); }); }, 127},
    {"ReservedCode16",
     [] {
       return WithEntries(
           [](FileBuilder& b) { b.Code(2), b.Word(7), b.Word(19), b.Code(16), b.Word(0); });
     },
     127},
    {"InvalidCode0", [] { return WithEntries([](FileBuilder& b) { b.Code(0); }); }, 124},
    {"InvalidCode27", [] { return WithEntries([](FileBuilder& b) { b.Code(27); }); }, 124},
    {"EntryAcrossBufferBoundary",
     [] {
       return WithEntries([](FileBuilder& b) {
         while (b.toc.size() < 1020) b.Code(0xFF);
         b.Code(1), b.Word(0x10000), b.Word(7), b.Word(19), b.Code(9);
       });
     },
     125},
    // Segments of ordinary objects, which load lazily, are checked when their stubs are
    // recorded: the open refuses the file.
    {"SegmentPastTheEnd",
     [] {
       return WithEntries([](FileBuilder& b) {
         b.Code(1), b.Word(0x10000), b.Word(7), b.Word(19), b.Code(5), b.Word(0x100), b.Word(0x10);
       });
     },
     20},
    {"SecondSegmentPastTheEnd",
     [] {
       return WithEntries([](FileBuilder& b) {
         b.Code(1), b.Word(0x10000), b.Word(7), b.Word(19), b.Code(6), b.Word(0), b.Word(4);
         b.Code(5), b.Word(0x7FFFFFF0), b.Word(0x10);
       });
     },
     20},
    {"SixtyFourBitSegmentThatWraps",
     [] {
       return WithEntries([](FileBuilder& b) {
         b.Code(1), b.Word(0x10000), b.Word(7), b.Word(19), b.Code(25);
         b.Word(0xFFFFFFFF), b.Word(0xFFFFFFF0), b.Word(0), b.Word(0x20);
       });
     },
     20},
    {"NameEndingInLineFeed", [] { return WithName("Name\n", 5); }, 135},
    {"NameEndingInReturn", [] { return WithName("Name\r", 5); }, 135},
    {"NameNotTerminated", [] { return WithName("Namex", 5); }, 32},
    {"NameOfZeroLength", [] { return WithName("", 0); }, 32},
    {"NameWithInnerNul", [] { return WithName(std::string("Na\0me", 5) + '\0', 6); }, 32},
    {"NamePastTheEnd", [] { return WithName("Name", 0x7FFF); }, 20},
    {"DuplicateName",
     [] {
       FileBuilder b;
       const std::uint32_t at = b.Name("Twice");
       b.Object1();
       b.Code(1), b.Word(0x10000), b.Word(23), b.Word(21), b.Code(5), b.Word(at), b.Word(6);
       b.Code(1), b.Word(0x10001), b.Word(23), b.Word(21), b.Code(5), b.Word(at), b.Word(6);
       return b.Finish();
     },
     27},
    {"PredefinedNameInTheFile",
     [] {
       FileBuilder b;
       const std::uint32_t at = b.Name("Tamrik:Dynamic_Value");
       b.Object1();
       b.Code(1), b.Word(0x10000), b.Word(24), b.Word(21), b.Code(5), b.Word(at), b.Word(21);
       return b.Finish();
     },
     27},
    {"UndefinedProperty",  // on a property object, which is defined at open
     [] {
       FileBuilder b;
       const std::uint32_t at = b.Name("P");
       b.Object1();
       b.Code(1), b.Word(0x10001), b.Word(24), b.Word(21), b.Code(5), b.Word(at), b.Word(2);
       b.Code(2), b.Word(0x10009), b.Word(19), b.Code(9);
       return b.Finish();
     },
     21},
    // IDs that name no object, on TOC object 1 (loaded at open) and on an ordinary object
    // (loaded when first used).
    {"UndefinedPropertyOnObject1",
     [] {
       return WithEntries(
           [](FileBuilder& b) { b.Code(2), b.Word(0x10009), b.Word(19), b.Code(9); });
     },
     21},
    {"UndefinedTypeOnObject1",
     [] {
       FileBuilder b;
       const std::uint32_t at = b.Name("P");
       b.Code(1), b.Word(0x10001), b.Word(24), b.Word(21), b.Code(5), b.Word(at), b.Word(2);
       b.Object1();
       b.Code(2), b.Word(0x10001), b.Word(0x10009), b.Code(13), b.Raw({1, 2, 3, 4});
       return b.Finish();
     },
     21},
    {"UndefinedPropertyOnALazyObject",
     [] {
       return WithEntries([](FileBuilder& b) {
         b.Code(1), b.Word(0x10000), b.Word(0x10009), b.Word(19), b.Code(9);
       });
     },
     21, 0x10000},
    {"UndefinedTypeOnALazyObject",
     [] {
       return WithEntries([](FileBuilder& b) {
         b.Code(1), b.Word(0x10000), b.Word(7), b.Word(0x10009), b.Code(9);
       });
     },
     21, 0x10000},
    {"UndefinedReferenceListOnALazyObject",
     [] {
       return WithEntries([](FileBuilder& b) {
         b.Code(1), b.Word(0x10000), b.Word(7), b.Word(19), b.Code(15), b.Word(0x10009), b.Code(9);
       });
     },
     21, 0x10000},
    {"TypeAlsoUsedAsProperty",
     [] {
       FileBuilder b;
       const std::uint32_t at = b.Name("T");
       b.Object1();
       b.Code(1), b.Word(0x10000), b.Word(23), b.Word(21), b.Code(5), b.Word(at), b.Word(2);
       b.Code(1), b.Word(0x10003), b.Word(0x10000), b.Word(0x10000), b.Code(9);
       return b.Finish();
     },
     16, 0x10003},
    {"NoObject1",
     [] {
       FileBuilder b;
       b.Code(1), b.Word(2), b.Word(7), b.Word(19), b.Code(9);
       return b.Finish();
     },
     37},
    {"NoSeed",
     [] {
       FileBuilder b;
       b.Code(1), b.Word(1), b.Word(3), b.Word(19), b.Code(13), b.Raw({0, 0, 1, 0});
       return b.Finish();
     },
     54},
    {"SeedBelowUserIDs",
     [] {
       FileBuilder b;
       b.Object1(1, 0x20);
       return b.Finish();
     },
     54},
    {"NoProperty6",
     [] {
       auto f = WithEntries([](FileBuilder&) {});
       // Object 1's last entry is property 6: turn its property into 7 (the optional free list).
       for (std::size_t i = 0; i + 9 < f.size(); ++i) {
         if (f[i] == 2 && f[i + 1] == 6 && f[i + 5] == 19) {
           f[i + 1] = 11;
           break;
         }
       }
       return f;
     },
     95},
    {"TOCSizeDisagreesWithObject1",
     [] {
       FileBuilder b;
       b.Object1();
       auto f = b.Finish();
       for (std::size_t i = 0; i + 9 < f.size(); ++i) {
         if (f[i] == 2 && f[i + 1] == 4 && f[i + 9] == 5) {
           f[i + 14] += 4;  // the size word of property 4
           break;
         }
       }
       return f;
     },
     65},
};

class CaskelTOCDamaged : public CaskelTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(CaskelTOCDamaged, IsRefusedWithItsError) {
  const DamagedCase& d = GetParam();
  const std::string path = PathOf("damaged.omf");
  const auto bytes = d.build();
  WriteFile(path, bytes);
  for (CMContainerUseMode mode : {kCMReading, kCMReuseFile}) {
    Errors().clear();
    CMContainer c = Open(path, mode);
    if (d.lazy != 0) {
      // Ordinary objects load when first used: the open succeeds, the load fails, and an update
      // that cannot rewrite the object is not written.
      ASSERT_NE(c, nullptr) << ErrorList();
      CMObject_* o = cmFindObject(c->index, d.lazy);
      ASSERT_NE(o, nullptr);
      // A failed load fails again when the object is used again.
      for (int attempt = 0; attempt < 2; ++attempt) {
        Errors().clear();
        EXPECT_EQ(cmLoadUpStubObject(o), nullptr);
        EXPECT_NE(o->flags & kObjStub, 0);
        EXPECT_EQ(o->properties.count, 0u);
        EXPECT_TRUE(HasError(d.error)) << ErrorList();
      }
      CMCloseContainer(c);
    } else if (c != nullptr) {
      CMCloseContainer(c);
      FAIL() << "opened; errors:\n" << ErrorList();
    }
    ASSERT_FALSE(Errors().empty());
    EXPECT_TRUE(HasError(d.error)) << ErrorList();
    EXPECT_EQ(ReadFile(path), bytes);  // a damaged file is never changed
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaskelTOCDamaged, ::testing::ValuesIn(kDamagedCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AcceptedCase {
  const char* name;
  std::function<std::vector<unsigned char>()> build;
};

const AcceptedCase kAcceptedCases[] = {
    {"Version13ReadsTheOldLayout",
     [] {
       FileBuilder b;
       b.Object1V1();
       return b.Finish(1, 3);
     }},
    {"Version0",
     [] {
       FileBuilder b;
       b.Object1V1();
       return b.Finish(0, 9, 0x0101);
     }},
    {"ZeroLengthSegmentAtTheNoDataMarker",
     [] {
       FileBuilder b;
       const std::uint32_t at = b.Name("P");
       b.Object1();
       b.Code(1), b.Word(0x10000), b.Word(24), b.Word(21), b.Code(5), b.Word(at), b.Word(2);
       b.Code(1), b.Word(0x10001), b.Word(0x10000), b.Word(19), b.Code(5), b.Word(0xFFFFFFFF),
           b.Word(0);
       return b.Finish();
     }},
    {"SegmentEndingAtTheFileEnd",
     [] {
       FileBuilder b;
       b.Object1();
       b.Code(1), b.Word(0x10000), b.Word(7), b.Word(19), b.Code(5), b.Word(0);
       b.Word(0);  // patched below to the file size
       auto f = b.Finish();
       // The entry's length word is the last word before the filler: make the data end at the file
       // end.
       for (std::size_t i = 0; i + 13 < f.size(); ++i) {
         if (f[i] == 1 && f[i + 1] == 0 && f[i + 3] == 1 && f[i + 5] == 7 && f[i + 13] == 5) {
           cmPutNumber(&f[i + 18], 4, f.size(), 1);
           break;
         }
       }
       return f;
     }},
    // IDs defined by entries that come later in the TOC.
    {"UserPropertyOfObject1NamedLater",
     [] {
       FileBuilder b;
       const std::uint32_t at = b.Name("P");
       b.Object1();
       b.Code(2), b.Word(0x10001), b.Word(19), b.Code(9);
       b.Code(1), b.Word(0x10001), b.Word(24), b.Word(21), b.Code(5), b.Word(at), b.Word(2);
       return b.Finish();
     }},
    {"LazyObjectNamingLaterTypeAndReferenceList",
     [] {
       FileBuilder b;
       const std::uint32_t at = b.Name("T");
       b.Object1();
       b.Code(1), b.Word(0x10000), b.Word(7), b.Word(0x10003), b.Code(15), b.Word(0x10002);
       b.Code(9);
       b.Code(1), b.Word(0x10002), b.Word(31), b.Word(32), b.Code(9);
       b.Code(1), b.Word(0x10003), b.Word(23), b.Word(21), b.Code(5), b.Word(at), b.Word(2);
       return b.Finish();
     }},
    {"FillerAnywhere",
     [] {
       FileBuilder b;
       b.Code(0xFF), b.Code(0xFF);
       b.Object1();
       b.Code(0xFF), b.Code(24), b.Code(0xFF);
       return b.Finish();
     }},
};

class CaskelTOCAccepted : public CaskelTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(CaskelTOCAccepted, Opens) {
  const std::string path = PathOf("accepted.omf");
  WriteFile(path, GetParam().build());
  CMContainer c = Open(path);
  ASSERT_NE(c, nullptr) << ErrorList();
  // Every object loads.
  for (CMObject_* o = c->index->masterHead; o != nullptr; o = o->masterNext) {
    EXPECT_EQ(cmLoadUpStubObject(o), o) << ErrorList();
  }
  CMCloseContainer(c);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

INSTANTIATE_TEST_SUITE_P(Cases, CaskelTOCAccepted, ::testing::ValuesIn(kAcceptedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaskelTOC, SegmentOneBytePastTheLimitIsRefused) {
  // The boundary itself: a segment ending exactly at the size limit is accepted, one further not.
  const std::string path = PathOf("limit.omf");
  MakeEmpty(path);
  CMContainer c = Open(path);
  ASSERT_NE(c, nullptr);
  c->defining = 0;  // as while a TOC is loaded
  ValueHeader* value = nullptr;
  ValueBytes bytes;
  cmSetValueBytes(c, &bytes, kCMValueBytesOffset, c->sizeLimit - 10, 10);
  EXPECT_NE(cmDefineObject(c, 0x10000, 7, 19, &bytes, 1, kSegContinued, kObjObject, &value),
            nullptr);
  cmSetValueBytes(c, &bytes, kCMValueBytesOffset, c->sizeLimit - 10, 11);
  EXPECT_EQ(cmDefineObject(c, 0x10000, 7, 19, &bytes, 1, kSegOffset, kObjObject, &value), nullptr);
  EXPECT_TRUE(HasError(20));
  c->defining = 1;
  CMCloseContainer(c);
}

// ---------------------------------------------------------------------------------------------
// Cost within size
// ---------------------------------------------------------------------------------------------

struct ManyValuesCase {
  const char* name;
  CMObjectID object;
  IDPattern pattern;
  std::uint32_t count;
  bool asProperties;
};

class CaskelTOCCost : public CaskelTest, public ::testing::WithParamInterface<ManyValuesCase> {};

// Each value is found by its type, and each property by its ID, without a walk past the ones
// before it and without a run of probes past IDs chosen to collide: a file of about a megabyte
// is read to its end (here: refused there) rather than taking minutes over entries whose cost
// grows with the number before them, and in memory in proportion to its size. How the time grows
// with the count is measured by the container benchmark (BM_ReadManyTypesOfOneProperty,
// BM_ReadValuesOfChosenIDs).
TEST_P(CaskelTOCCost, IsReadToItsEndInMemoryInProportion) {
  const ManyValuesCase& c = GetParam();
  const std::string path = PathOf("many.omf");
  const std::vector<unsigned char> bytes =
      ManyValuesFile(c.object, ManyIDs(c.pattern, c.count), c.asProperties);
  ASSERT_LT(bytes.size(), 1u << 20);
  WriteFile(path, bytes);
  const std::uint64_t before = ContainerBytesAllocated();
  CMContainer container = Open(path);
  CMObject object = nullptr;
  if (c.object == kCMTOCObjectID) {
    EXPECT_EQ(container, nullptr);
  } else {
    ASSERT_NE(container, nullptr) << ErrorList();
    object = CMGetObjectWithID(container, c.object);
    ASSERT_NE(object, nullptr) << ErrorList();
    EXPECT_EQ(cmLoadUpStubObject(object), nullptr);
  }
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, 21) << ErrorList();
  if (object != nullptr) CMReleaseObject(object);
  if (container != nullptr) CMCloseContainer(container);
  EXPECT_LE(ContainerBytesAllocated() - before, kBytesPerFileByte * bytes.size());
}

const ManyValuesCase kManyValuesCases[] = {
    {"OneHundredSixtyThousandTypesOfAUserObject", kCMMinUserObjectID, IDPattern::kInSequence,
     160000, false},
    {"OneHundredThousandPropertiesOfAUserObject", kCMMinUserObjectID, IDPattern::kInSequence,
     100000, true},
    {"OneHundredSixtyThousandTypesOfTOCObject1", kCMTOCObjectID, IDPattern::kInSequence, 160000,
     false},
    {"OneHundredSixtyThousandCollidingTypesOfAUserObject", kCMMinUserObjectID,
     IDPattern::kCollidingUnderUnkeyedMix, 160000, false},
    {"OneHundredThousandCollidingPropertiesOfAUserObject", kCMMinUserObjectID,
     IDPattern::kCollidingUnderUnkeyedMix, 100000, true},
    {"OneHundredSixtyThousandCollidingTypesOfTOCObject1", kCMTOCObjectID,
     IDPattern::kCollidingUnderUnkeyedMix, 160000, false},
    {"OneHundredSixtyThousandSpreadTypesOfAUserObject", kCMMinUserObjectID, IDPattern::kSpread,
     160000, false},
    {"OneHundredThousandSpreadPropertiesOfAUserObject", kCMMinUserObjectID, IDPattern::kSpread,
     100000, true},
    {"OneHundredSixtyThousandSpreadTypesOfTOCObject1", kCMTOCObjectID, IDPattern::kSpread, 160000,
     false},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelTOCCost, ::testing::ValuesIn(kManyValuesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of count user objects, each with one immediate value 1 2 3 4, whose label gives TOC
// buffers of bufferKB (0: one buffer for the whole TOC, as a writer that sizes it to its TOC).
std::vector<unsigned char> ObjectsWithBuffers(std::uint32_t count, std::uint16_t bufferKB) {
  FileBuilder b;
  b.Object1(1, kCMMinUserObjectID + count);
  for (std::uint32_t i = 0; i < count; ++i) {
    b.Code(kTOCNewObject), b.Word(kCMMinUserObjectID + i), b.Word(kCMTOCFreeProperty);
    b.Word(kCMTOCValueTypeID), b.Code(kTOCImmediate4), b.Raw({1, 2, 3, 4});
  }
  if (bufferKB == 0) bufferKB = static_cast<std::uint16_t>(b.toc.size() / 1024 + 1);
  return b.Finish(2, 0, 0xFFFF, bufferKB);
}

struct LoadedObjectsCase {
  const char* name;
  std::uint32_t objects;
  std::uint16_t bufferKB;
};

class CaskelTOCLoadCost : public CaskelTest,
                          public ::testing::WithParamInterface<LoadedObjectsCase> {};

// Each object is read in from its own few entries with room for those alone: reading every
// object of a file takes memory in proportion to the file, where each took a buffer of the size
// the label gives (up to the whole TOC) again for every object, the TOC's size times theirs.
TEST_P(CaskelTOCLoadCost, EveryObjectIsReadInMemoryInProportion) {
  const LoadedObjectsCase& k = GetParam();
  const std::vector<unsigned char> bytes = ObjectsWithBuffers(k.objects, k.bufferKB);
  ASSERT_LT(bytes.size(), 1u << 20);
  WriteFile(PathOf("objects.omf"), bytes);
  const std::uint64_t before = ContainerBytesAllocated();
  CMContainer c = Open(PathOf("objects.omf"));
  ASSERT_NE(c, nullptr) << ErrorList();
  CMProperty property = cmFindObject(c->index, kCMTOCFreeProperty);
  CMType type = cmFindObject(c->index, kCMTOCValueTypeID);
  std::uint32_t read = 0;
  for (std::uint32_t i = 0; i < k.objects; ++i) {
    CMObject object = CMGetObjectWithID(c, kCMMinUserObjectID + i);
    ASSERT_NE(object, nullptr) << i << ErrorList();
    CMValue value = CMUseValue(object, property, type);
    unsigned char data[4] = {};
    if (value != nullptr && CMReadValueData(value, data, 0, 4) == 4 &&
        std::memcmp(data, "\x01\x02\x03\x04", 4) == 0) {
      ++read;
    }
    if (value != nullptr) CMReleaseValue(value);
    CMReleaseObject(object);
  }
  EXPECT_EQ(read, k.objects) << ErrorList();
  CMCloseContainer(c);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
  EXPECT_LE(ContainerBytesAllocated() - before, kBytesPerFileByte * bytes.size());
}

const LoadedObjectsCase kLoadedObjectsCases[] = {
    {"TwoThousandObjectsWithABufferOfTheWholeTOC", 2000, 0},
    // A label that gives buffers past the file's size (taken as the whole TOC).
    {"TwoHundredFiftySixObjectsWithBuffersOf1MB", 256, 1024},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelTOCLoadCost, ::testing::ValuesIn(kLoadedObjectsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Global names given in sorted order, as a writer that names its types one after the other
// gives them: each is entered without a walk past all the ones before it (the table stays in
// balance), in memory in proportion to the file; every name is found.
TEST_F(CaskelTOC, NamesInSortedOrderAreReadInBalance) {
  constexpr std::uint32_t kNames = 25000;
  FileBuilder b;
  std::vector<std::uint32_t> at;
  char name[32];
  for (std::uint32_t i = 0; i < kNames; ++i) {
    std::snprintf(name, sizeof name, "Sorted:%07u", i);
    at.push_back(b.Name(name));
  }
  b.Object1(1, kCMMinUserObjectID + kNames);
  for (std::uint32_t i = 0; i < kNames; ++i) {
    b.Code(1), b.Word(kCMMinUserObjectID + i), b.Word(kCMTypeNameProperty), b.Word(21);
    b.Code(5), b.Word(at[i]), b.Word(15);
  }
  const std::vector<unsigned char> bytes =
      b.Finish(2, 0, 0xFFFF, static_cast<std::uint16_t>(b.toc.size() / 1024 + 1));
  ASSERT_LT(bytes.size(), 1u << 20);
  const std::string path = PathOf("sorted.omf");
  WriteFile(path, bytes);
  const std::uint64_t before = ContainerBytesAllocated();
  CMContainer c = Open(path);
  ASSERT_NE(c, nullptr) << ErrorList();
  const auto links = [](void* node) -> SymbolLinks& { return *static_cast<SymbolLinks*>(node); };
  const int height = BalancedHeight(c->names->root, links);
  EXPECT_GT(height, 0);
  EXPECT_LE(height, MostBalancedHeight(kNames));
  for (std::uint32_t i : {0u, kNames / 2, kNames - 1}) {
    std::snprintf(name, sizeof name, "Sorted:%07u", i);
    CMType type = CMRegisterType(c, name);
    ASSERT_NE(type, nullptr) << ErrorList();
    EXPECT_EQ(type->objectID, kCMMinUserObjectID + i);
  }
  CMCloseContainer(c);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
  EXPECT_LE(ContainerBytesAllocated() - before, kBytesPerFileByte * bytes.size());
}

// A file of count global names (values of nameProperty, of types or properties by its ID) that
// are tails of one run of run bytes: the first is the whole run, each next one run / count bytes
// shorter. Each name is a name of its own; only their sum, about count times half the run, marks
// the file.
std::vector<unsigned char> NamesSharingOneRun(CMObjectID nameProperty, std::uint32_t count,
                                              std::uint32_t run) {
  FileBuilder b;
  b.data.assign(run, 'n');
  b.data.push_back(0);
  const std::uint32_t step = run / count;
  b.Object1(1, kCMMinUserObjectID + count);
  for (std::uint32_t i = 0; i < count; ++i) {
    b.Code(1), b.Word(kCMMinUserObjectID + i), b.Word(nameProperty), b.Word(kCMGlobalNameTypeID);
    b.Code(5), b.Word(i * step), b.Word(run + 1 - i * step);
  }
  return b.Finish(2, 0, 0xFFFF, static_cast<std::uint16_t>(b.toc.size() / 1024 + 1));
}

struct SharedNamesCase {
  const char* name;
  std::vector<unsigned char> (*build)();
};

class CaskelTOCSharedNames : public CaskelTest,
                             public ::testing::WithParamInterface<SharedNamesCase> {};

// Names that share their bytes are refused once their sum passes the file, before each is read
// at its full length: the open fails at once, in memory in proportion to the file, where it
// would read and keep a thousand times half the run.
TEST_P(CaskelTOCSharedNames, AreRefusedOnceTheirSumPassesTheFile) {
  const std::vector<unsigned char> bytes = GetParam().build();
  ASSERT_LT(bytes.size(), 1u << 20);
  const std::string path = PathOf("tails.omf");
  WriteFile(path, bytes);
  const std::uint64_t before = ContainerBytesAllocated();
  CMContainer c = Open(path);
  EXPECT_EQ(c, nullptr);
  if (c != nullptr) CMCloseContainer(c);
  const auto refusal = std::find_if(Errors().begin(), Errors().end(), [](const Reported& r) {
    return r.message == "Names and references larger than their file in container \"tails.omf\"";
  });
  EXPECT_NE(refusal, Errors().end()) << ErrorList();
  EXPECT_LE(ContainerBytesAllocated() - before, kBytesPerFileByte * bytes.size());
}

const SharedNamesCase kSharedNamesCases[] = {
    {"ThousandTypeNamesOverOneRun",
     [] { return NamesSharingOneRun(kCMTypeNameProperty, 1000, 128 * 1024); }},
    {"ThousandPropertyNamesOverOneRun",
     [] { return NamesSharingOneRun(kCMPropertyNameProperty, 1000, 128 * 1024); }},
    // The fuzz seed: a hundred type names over 2 KB (NamesSharingOneRun(23, 100, 2048)).
    {"SeedFile",
     [] { return ReadFile(KV_TEST_DATA "/container/global-names-tails-of-one-run.omf"); }},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelTOCSharedNames, ::testing::ValuesIn(kSharedNamesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The colliding IDs are what their name says: murmur3's unkeyed finalizer puts them all in slots 0
// to 31 of any table of up to 2^19 slots.
TEST(CaskelManyIDs, CollidingIDsShareOneRunOfSlotsUnderTheUnkeyedMix) {
  const std::vector<CMObjectID> ids = ManyIDs(IDPattern::kCollidingUnderUnkeyedMix, 160000);
  ASSERT_EQ(ids.size(), 160000u);
  for (CMObjectID id : ids) {
    std::uint32_t h = id;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    ASSERT_LT(h & ((1u << 19) - 1), 32u) << id;
  }
  std::vector<CMObjectID> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// ---------------------------------------------------------------------------------------------
// Buffered data I/O
// ---------------------------------------------------------------------------------------------

TEST_F(CaskelTOC, BufferedNumbersGoIntoAValueAndComeBack) {
  CMContainer c = Create(PathOf("buffered.omf"));
  ASSERT_NE(c, nullptr);
  CMProperty p = CMRegisterProperty(c, "P");
  CMType t = CMRegisterType(c, "T");
  ValueHeader* value = nullptr;
  ASSERT_NE(cmDefineObject(c, c->nextUserObjectID++, p->objectID, t->objectID, nullptr, 1, 0,
                           kObjObject, &value),
            nullptr);
  IOBuffer* out = cmUseIOBuffer(c, 12);  // small, so that it flushes often
  ASSERT_NE(out, nullptr);
  cmNewBufferedOutputData(out, value, 0);
  for (std::uint32_t i = 0; i < 50; ++i) {
    cmWriteBufferedData(out, 4, 0x01020300u + i);
    cmWriteBufferedData(out, 2, 0xA000u + i);
    cmWriteBufferedData(out, 1, i);
  }
  cmFlushOutputBuffer(out);
  EXPECT_EQ(cmBufferedIOftell(out), 350u);
  cmReleaseIOBuffer(out);
  EXPECT_EQ(value->size, 350u);
  // Little-endian in the file.
  const auto data = ValueData(value);
  EXPECT_EQ(Hex({data.begin(), data.begin() + 7}), "00 03 02 01 00 A0 00");
  IOBuffer* in = cmUseIOBuffer(c, 10);
  ASSERT_NE(in, nullptr);
  cmNewBufferedInputData(in, value, value->size);
  for (std::uint32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(cmReadBufferedData(in, 4), 0x01020300u + i);
    EXPECT_EQ(cmReadBufferedData(in, 2), 0xA000u + i);
    EXPECT_EQ(cmReadBufferedData(in, 1), i);
  }
  EXPECT_THROW(cmReadBufferedData(in, 1), cmRecoveryJump);  // past the end
  // The container's list frees what is still in use at close.
  CMCloseContainer(c);
}

// ---------------------------------------------------------------------------------------------
// Random mutation
// ---------------------------------------------------------------------------------------------

// Opens a file and touches everything in it; a damaged file may be refused but never crash.
void OpenAndWalk(CaskelTest* test, CMContainer c) {
  (void)test;
  for (CMObject_* o = c->index->masterHead; o != nullptr; o = o->masterNext) {
    if (cmLoadUpStubObject(o) == nullptr) continue;
    for (auto* p = static_cast<PropertyEntry*>(o->properties.head); p != nullptr;
         p = static_cast<PropertyEntry*>(cmNext(p))) {
      for (auto* v = static_cast<ValueHeader*>(p->values.head); v != nullptr;
           v = static_cast<ValueHeader*>(cmNext(v))) {
        unsigned char buffer[64];
        for (auto* s = static_cast<ValueSegment*>(v->segments.head); s != nullptr;
             s = static_cast<ValueSegment*>(cmNext(s))) {
          cmRead1ValueData(s, buffer, 0, sizeof buffer);
        }
      }
    }
  }
}

class CaskelTOCFuzz : public CaskelTest {};

TEST_F(CaskelTOCFuzz, MutatedFilesNeverCrashTheReader) {
  // A valid container with names, several objects, immediates and segmented values.
  const std::string seedPath = PathOf("seed.omf");
  {
    CMContainer c = Create(seedPath);
    ASSERT_NE(c, nullptr);
    CMType t = CMRegisterType(c, "Fuzz:Type");
    CMType u = CMRegisterType(c, "Fuzz:Other");
    CMAddBaseType(u, t);
    CMProperty p = CMRegisterProperty(c, "Fuzz:Property");
    for (int i = 0; i < 6; ++i) {
      const CMObjectID id = c->nextUserObjectID++;
      std::vector<unsigned char> data(static_cast<std::size_t>(i * 7 + 1),
                                      static_cast<unsigned char>(i));
      ASSERT_NE(PutValue(c, id, p, t, data, 5), nullptr);
      ASSERT_NE(PutValue(c, id, p, u, {1, 2}), nullptr);
    }
    CMCloseContainer(c);
  }
  const auto seed = ReadFile(seedPath);
  const std::string path = PathOf("mutant.omf");
  std::mt19937 random(20240601);
  int opened = 0;
  constexpr int kRounds = 2500;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<unsigned char> mutant = seed;
    const int kind = static_cast<int>(random() % 4);
    if (kind == 3) {
      mutant.resize(random() % mutant.size());  // truncated anywhere
    } else {
      const int edits = 1 + static_cast<int>(random() % 6);
      for (int e = 0; e < edits; ++e) {
        // Mostly in the TOC and label, sometimes anywhere.
        const std::size_t tail = std::min<std::size_t>(mutant.size(), 200);
        const std::size_t at =
            (random() % 5 == 0) ? random() % mutant.size() : mutant.size() - 1 - random() % tail;
        if (kind == 0) {
          mutant[at] ^= static_cast<unsigned char>(1u << (random() % 8));
        } else if (kind == 1) {
          mutant[at] = static_cast<unsigned char>(random());
        } else {
          static constexpr unsigned char kInteresting[] = {0,  1,  4,    5,    15,   23,  24,
                                                           25, 26, 0x7F, 0x80, 0xFE, 0xFF};
          mutant[at] = kInteresting[random() % sizeof kInteresting];
        }
      }
    }
    WriteFile(path, mutant);
    Errors().clear();
    CMContainer c = Open(path, round % 3 == 0 ? kCMReuseFile : kCMReading);
    if (c != nullptr) {
      ++opened;
      OpenAndWalk(this, c);
      if (round % 3 == 0) {
        CMAbortContainer(c);
        EXPECT_EQ(ReadFile(path), mutant) << "round " << round;
      } else {
        CMCloseContainer(c);
      }
    }
  }
  // Both outcomes were exercised.
  EXPECT_GT(opened, 10);
  EXPECT_LT(opened, kRounds);
}

}  // namespace
}  // namespace caskel_test
