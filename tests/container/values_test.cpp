// Values and their data: immediates and file segments, writing, inserting, deleting and moving
// data across segment boundaries, streaming a long value, defining data over existing bytes, and
// the errors of the value calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/container/caskel_fixture.h"

namespace caskel_test {
namespace {

using Bytes = std::vector<unsigned char>;

// Deterministic test bytes: byte i is (seed * 31 + i * 7 + 1) mod 256. For seed 1 the bytes start
// 32, 39, 46. Each seed shifts the start by 31, so buffers made with different seeds differ at
// each position and misplaced bytes show up.
Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 1);
  return out;
}

// The bytes of a C string, without its terminator.
Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

// The shape of one segment as the tests compare it: immediate or in the file, its length, and
// whether more segments follow.
struct Segment {
  bool immediate;
  CMSize length;
  bool continued;
};

// Walks the value's segment list from head through cmNext, in order.
std::vector<Segment> Segments(const ValueHeader* value) {
  std::vector<Segment> out;
  for (auto* s = static_cast<ValueSegment*>(value->segments.head); s != nullptr;
       s = static_cast<ValueSegment*>(cmNext(s))) {
    out.push_back({(s->flags & kSegImmediate) != 0, s->length, (s->flags & kSegContinued) != 0});
  }
  return out;
}

std::vector<CMSize> Lengths(const ValueHeader* value) {
  std::vector<CMSize> out;
  for (const Segment& s : Segments(value)) out.push_back(s.length);
  return out;
}

// Fixture for the value tests. It creates values.omf and registers the property p_ and the two
// types t_ and u_ that most values use. Handles belong to one container, so Names runs again after
// each reopen.
class CaskelValues : public CaskelTest {
 protected:
  void SetUp() override {
    CaskelTest::SetUp();
    c_ = Create(PathOf("values.omf"));
    ASSERT_NE(c_, nullptr);
    Names();
  }
  void TearDown() override {
    if (c_ != nullptr) CMAbortContainer(c_);
    CaskelTest::TearDown();
  }
  void Names() {
    p_ = CMRegisterProperty(c_, "Test:Data");
    t_ = CMRegisterType(c_, "Test:Bytes");
    u_ = CMRegisterType(c_, "Test:Other");
    ASSERT_NE(p_, nullptr);
    ASSERT_NE(u_, nullptr);
  }
  // Each call makes a new object, so each value is the only one on its object and property. The
  // type defaults to t_.
  CMValue NewValue(CMType type = nullptr) {
    CMObject object = CMNewObject(c_);
    return CMNewValue(object, p_, type != nullptr ? type : t_);
  }
  // The whole value through the public read call, read in chunks of at most step bytes.
  static Bytes ReadAll(CMValue value, CMSize32 step = 4096) {
    // The buffer is sized from CMGetValueSize. A read that returns 0 before the end stops the
    // loop, and the result is cut to what was read, so a short read shows as shorter data rather
    // than zero bytes. Small steps such as 3 make reads start and end inside segments.
    Bytes out(static_cast<std::size_t>(CMGetValueSize(value)));
    CMSize at = 0;
    while (at < out.size()) {
      const CMSize32 got = CMReadValueData(value, out.data() + at, at, step);
      if (got == 0) break;
      at += got;
    }
    out.resize(static_cast<std::size_t>(at));
    return out;
  }
  // Closing writes the container. It is then opened again, for reading by default, and the names
  // are registered again. If the open fails the result is nullptr and the names are left unset.
  CMContainer Reopen(CMContainerUseMode flags = kCMReading) {
    CMCloseContainer(c_);
    c_ = Open(PathOf("values.omf"), flags);
    if (c_ != nullptr) Names();
    return c_;
  }

  CMContainer c_ = nullptr;
  CMProperty p_ = nullptr;
  CMType t_ = nullptr;
  CMType u_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Edge cases of writing, inserting and deleting, as steps on a fresh value
// ---------------------------------------------------------------------------------------------

enum class Op { kWrite, kInsert, kDelete, kOther };

// One edit applied to the value under test. kOther instead appends size bytes to a second value,
// to take file space after the tested value's data.
struct Step {
  Op op;
  CMSize offset;
  Bytes bytes;      // written or inserted
  CMSize size = 0;  // deleted; for kOther the bytes appended to another value
};

// One edit sequence and its expected end state. An empty lengths list means the value has no
// segment at all.
struct DataCase {
  const char* name;
  std::vector<Step> steps;
  Bytes data;                   // what the value holds after the steps
  std::vector<CMSize> lengths;  // its segments
  bool immediate;               // one immediate segment
  CMErrorNbr error;             // reported by the last step, 0 for none
};

class CaskelValueData : public CaskelValues, public ::testing::WithParamInterface<DataCase> {};

// value and other are on separate objects. other exists only for kOther steps: data written there
// lands after value's last segment, so value's next append cannot extend that segment in place.
TEST_P(CaskelValueData, StepsGiveTheDataAndSegments) {
  const DataCase& k = GetParam();
  CMValue value = NewValue();
  CMValue other = NewValue(u_);
  ASSERT_NE(value, nullptr);
  // A non-null pointer for zero-byte writes, so those cases test a count of 0 and never a null
  // buffer.
  static const unsigned char kNothing = 0;
  for (const Step& s : k.steps) {
    // Errors are cleared before each step, so after the loop only the last step's report is left,
    // which is what error is matched against.
    Errors().clear();
    const unsigned char* bytes = s.bytes.empty() ? &kNothing : s.bytes.data();
    switch (s.op) {
      case Op::kWrite:
        CMWriteValueData(value, bytes, s.offset, static_cast<CMSize32>(s.bytes.size()));
        break;
      case Op::kInsert:
        CMInsertValueData(value, bytes, s.offset, static_cast<CMSize32>(s.bytes.size()));
        break;
      case Op::kDelete:
        CMDeleteValueData(value, s.offset, s.size);
        break;
      case Op::kOther: {
        const Bytes filler = Pattern(static_cast<std::size_t>(s.size), 9);
        // Appends at other's current size, so each kOther step grows it.
        CMWriteValueData(other, filler.data(), CMGetValueSize(other),
                         static_cast<CMSize32>(filler.size()));
        break;
      }
    }
  }
  if (k.error == 0) {
    EXPECT_TRUE(Errors().empty()) << ErrorList();
  } else {
    ASSERT_EQ(Errors().size(), 1u) << ErrorList();
    EXPECT_EQ(Errors().back().number, k.error);
  }
  EXPECT_EQ(Hex(ReadAll(value)), Hex(k.data));
  // Reading in 3-byte pieces makes reads cross segment boundaries part way through a segment.
  EXPECT_EQ(Hex(ReadAll(value, 3)), Hex(k.data));
  EXPECT_EQ(CMGetValueSize(value), k.data.size());
  EXPECT_EQ(Lengths(value), k.lengths);
  EXPECT_EQ((value->flags & kValImmediate) != 0, k.immediate);
  // Every segment but the last says more follow; the file's TOC is built on that.
  const auto segments = Segments(value);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(segments[i].continued, i + 1 < segments.size()) << i;
  }

  // The same data comes back from the file.
  const CMObjectID object = value->property->object->objectID;
  CMReleaseValue(value);
  CMReleaseValue(other);
  ASSERT_NE(Reopen(), nullptr);
  CMValue again = CMUseValue(cmFindObject(c_->index, object), p_, t_);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Hex(ReadAll(again)), Hex(k.data));
  if (!k.lengths.empty()) {  // a value without data is written as such and read back empty
    EXPECT_EQ(Lengths(again), k.lengths);
  }
  CMReleaseValue(again);
}

// Builders for steps: write, insert, delete of size bytes, and an append of size bytes to the
// other value.
Step W(CMSize offset, Bytes bytes) { return {Op::kWrite, offset, std::move(bytes)}; }
Step I(CMSize offset, Bytes bytes) { return {Op::kInsert, offset, std::move(bytes)}; }
Step D(CMSize offset, CMSize size) { return {Op::kDelete, offset, {}, size}; }
Step Other(CMSize size) { return {Op::kOther, 0, {}, size}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Bytes from..from+n of b. The cases keep the range inside b.
Bytes Sub(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// Each buffer has its own seed, so bytes from different sources are told apart in the expected
// data.
const Bytes kTen = Pattern(10, 1);
const Bytes kEight = Pattern(8, 2);
const Bytes kTenMore = Pattern(10, 3);
const Bytes kThousand = Pattern(1000, 4);
const Bytes kHundred = Pattern(100, 5);
const Bytes kA = Pattern(8, 6);
const Bytes kB = Pattern(8, 7);
const Bytes kC = Pattern(8, 8);

// Up to 4 bytes stay immediate; a fifth moves the data into the file. Worked case
// OverwriteAcrossSegments: the segments hold A at 0..8, B at 8..16 and C at 16..24. Ten bytes
// written at 5 replace A's last 3 bytes and B's first 7, leaving only B[7], and the lengths stay
// {8, 8, 8}. DeleteAcrossThreeSegments removes 12 bytes at 6: 2 of A, all 8 of B and 2 of C,
// leaving {6, 6}. Writing or inserting past the size is error 52 and changes nothing.
const DataCase kDataCases[] = {
    {"ThreeBytesMakeAnImmediate", {W(0, Text("ABC"))}, Text("ABC"), {3}, true, 0},
    {"FourthByteKeepsItImmediate",
     {W(0, Text("ABC")), W(3, Text("D"))},
     Text("ABCD"),
     {4},
     true,
     0},
    {"FifthByteMovesItIntoTheFile",
     {W(0, Text("ABC")), W(3, Text("D")), W(4, Text("E"))},
     Text("ABCDE"),
     {5},
     false,
     0},
    {"ZeroBytesMakeAnEmptyImmediate", {W(0, Bytes{})}, Bytes{}, {0}, true, 0},
    {"EmptyImmediateGrows", {W(0, Bytes{}), W(0, Text("XY"))}, Text("XY"), {2}, true, 0},
    {"WriteBeyondTheEndIs52", {W(0, Text("ABC")), W(5, Text("X"))}, Text("ABC"), {3}, true, 52},
    {"WriteAtTheSizeAppends", {W(0, Text("ABC")), W(3, Text("XY"))}, Text("ABCXY"), {5}, false, 0},
    {"FirstWriteAtAnOffsetIs52", {W(2, Text("ABCDEF"))}, Bytes{}, {}, false, 52},
    // 10 bytes at 6 of an 8-byte file value: 2 overwritten, 8 appended, still one segment.
    {"OverwriteThenAppend",
     {W(0, kEight), W(6, kTenMore)},
     Cat({Sub(kEight, 0, 6), kTenMore}),
     {16},
     false,
     0},
    {"AppendsInARowStayOneSegment",
     {W(0, kA), W(8, kB), W(16, kC)},
     Cat({kA, kB, kC}),
     {24},
     false,
     0},
    {"AppendAfterAnotherValueAddsASegment",
     {W(0, kA), Other(5), W(8, kB)},
     Cat({kA, kB}),
     {8, 8},
     false,
     0},
    {"OverwriteAcrossSegments",
     {W(0, kA), Other(5), W(8, kB), Other(5), W(16, kC), W(5, kTen)},
     Cat({Sub(kA, 0, 5), kTen, Sub(kB, 7, 1), kC}),
     {8, 8, 8},
     false,
     0},
    {"InsertIntoAnImmediateThatStaysSmall",
     {W(0, Text("AB")), I(1, Text("x"))},
     Text("AxB"),
     {3},
     true,
     0},
    {"InsertIntoAnImmediateThatOutgrowsIt",
     {W(0, Text("ABC")), I(1, Text("xy"))},
     Text("AxyBC"),
     {1, 2, 2},
     false,
     0},
    {"InsertInTheMiddleSplitsTheSegment",
     {W(0, kThousand), I(500, kHundred)},
     Cat({Sub(kThousand, 0, 500), kHundred, Sub(kThousand, 500, 500)}),
     {500, 100, 500},
     false,
     0},
    {"InsertAtASegmentBoundary",
     {W(0, kA), Other(5), W(8, kB), I(8, Text("xyz"))},
     Cat({kA, Text("xyz"), kB}),
     {8, 3, 8},
     false,
     0},
    {"InsertAtTheStart", {W(0, kA), I(0, Text("xyz"))}, Cat({Text("xyz"), kA}), {3, 8}, false, 0},
    {"InsertAtTheSizeAppends",
     {W(0, kA), I(8, Text("xyz"))},
     Cat({kA, Text("xyz")}),
     {11},
     false,
     0},
    {"InsertBeyondTheEndIs52", {W(0, kA), I(9, Text("xyz"))}, kA, {8}, false, 52},
    {"DeleteTheMiddleOfOneSegment",
     {W(0, kTen), D(2, 4)},
     Cat({Sub(kTen, 0, 2), Sub(kTen, 6, 4)}),
     {2, 4},
     false,
     0},
    {"DeleteAllLeavesAnEmptyImmediate", {W(0, kTen), D(0, 10)}, Bytes{}, {0}, true, 0},
    {"DeletePastTheEndIsCut", {W(0, kTen), D(8, 100)}, Sub(kTen, 0, 8), {8}, false, 0},
    {"DeleteAtTheSizeDoesNothing", {W(0, kTen), D(10, 5)}, kTen, {10}, false, 0},
    {"DeleteTheHead", {W(0, kTen), D(0, 3)}, Sub(kTen, 3, 7), {7}, false, 0},
    {"DeleteTheTail", {W(0, kTen), D(7, 3)}, Sub(kTen, 0, 7), {7}, false, 0},
    {"DeleteFromAnImmediate", {W(0, Text("ABCD")), D(1, 2)}, Text("AD"), {2}, true, 0},
    {"DeleteAcrossThreeSegments",
     {W(0, kA), Other(5), W(8, kB), Other(5), W(16, kC), D(6, 12)},
     Cat({Sub(kA, 0, 6), Sub(kC, 2, 6)}),
     {6, 6},
     false,
     0},
    {"DeleteWholeLastSegment", {W(0, kA), Other(5), W(8, kB), D(8, 8)}, kA, {8}, false, 0},
    {"DeleteEverythingOfSeveralSegments",
     {W(0, kA), Other(5), W(8, kB), D(0, 16)},
     Bytes{},
     {0},
     true,
     0},
    // The part left after the deleted range still ends at the end of the file: it grows.
    {"DeleteThenAppendExtendsTheLastSegment",
     {W(0, kTen), D(2, 4), W(6, Text("xyz"))},
     Cat({Sub(kTen, 0, 2), Sub(kTen, 6, 4), Text("xyz")}),
     {2, 7},
     false,
     0},
    {"DeleteThenAppendAfterOtherDataAddsASegment",
     {W(0, kTen), D(2, 4), Other(5), W(6, Text("xyz"))},
     Cat({Sub(kTen, 0, 2), Sub(kTen, 6, 4), Text("xyz")}),
     {2, 4, 3},
     false,
     0},
};
// The case's name becomes the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Cases, CaskelValueData, ::testing::ValuesIn(kDataCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads are cut to the data present: 16 asked at 0 gives 10, at 9 gives 1, and at 10 gives 0. A
// null buffer or a count of 0 also gives 0, and none of these reports an error.
TEST_F(CaskelValues, ReadingPastTheEndGivesWhatThereIs) {
  CMValue value = NewValue();
  CMWriteValueData(value, kTen.data(), 0, 10);
  unsigned char buffer[16] = {};
  EXPECT_EQ(CMReadValueData(value, buffer, 0, 16), 10u);
  EXPECT_EQ(Hex(Bytes(buffer, buffer + 10)), Hex(kTen));
  EXPECT_EQ(CMReadValueData(value, buffer, 10, 16), 0u);
  EXPECT_EQ(CMReadValueData(value, buffer, 9, 16), 1u);
  EXPECT_EQ(CMReadValueData(value, nullptr, 0, 16), 0u);
  EXPECT_EQ(CMReadValueData(value, buffer, 0, 0), 0u);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

TEST_F(CaskelValues, FileOffsetsOfBytes) {
  CMValue value = NewValue();
  // Started at 7 so the test sees the call set it. With no data the call returns 0, sets -1 and
  // reports error 49.
  std::int16_t error = 7;
  EXPECT_EQ(CMGetValueDataOffset(value, 0, &error), 0u);
  EXPECT_EQ(error, -1);
  EXPECT_TRUE(HasError(49));
  CMWriteValueData(value, "abc", 0, 3);
  EXPECT_EQ(CMGetValueDataOffset(value, 1, &error), 0u);  // kept in memory: no file offset
  EXPECT_EQ(error, -1);
  CMWriteValueData(value, kTen.data(), 3, 10);
  // Writing 10 bytes at 3 moves "abc" out of the immediate into one file segment starting at base.
  // So byte 4 (kTen[1]) is at base + 4. Offset 13 equals the size and is past the data: 0 and -1.
  const CMSize base = static_cast<ValueSegment*>(value->segments.head)->offset;
  EXPECT_EQ(CMGetValueDataOffset(value, 4, &error), base + 4);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(CMGetValueDataOffset(value, 13, &error), 0u);
  EXPECT_EQ(error, -1);
  Bytes written(13);
  auto* out = reinterpret_cast<char*>(written.data());
  EXPECT_EQ(CMReadValueData(value, out, 0, 13), 13u);
  // The byte at that offset of the file is the value's byte.
  CMCloseContainer(c_);
  c_ = nullptr;
  const Bytes file = ReadFile(PathOf("values.omf"));
  ASSERT_GT(file.size(), base + 13);
  // The close writes everything out, and the raw file byte at that offset must equal the value's
  // byte.
  EXPECT_EQ(file[static_cast<std::size_t>(base + 4)], written[4]);
}

TEST_F(CaskelValues, ManyChunksInARowAreOneSegmentInTheFile) {
  // 300 appends of 4099 bytes, 1,229,700 in all, each at the current end with nothing written in
  // between. They must extend one segment.
  constexpr std::size_t kChunk = 4099;  // not a multiple of anything the file uses
  constexpr std::size_t kChunks = 300;
  const Bytes all = Pattern(kChunk * kChunks, 11);
  CMValue value = NewValue();
  for (std::size_t i = 0; i < kChunks; ++i) {
    CMWriteValueData(value, all.data() + i * kChunk, CMGetValueSize(value), kChunk);
  }
  // Chunks written turn about with another value make one segment each.
  CMValue interleaved = NewValue(u_);
  // A second value of its own type, written in turn with interleaved. Each 100-byte write of
  // interleaved follows one of turnAbout, so none can extend the last, and interleaved ends with 4
  // segments.
  CMValue turnAbout = NewValue(CMRegisterType(c_, "Test:TurnAbout"));
  for (std::size_t i = 0; i < 4; ++i) {
    CMWriteValueData(interleaved, all.data(), CMGetValueSize(interleaved), 100);
    CMWriteValueData(turnAbout, all.data(), CMGetValueSize(turnAbout), 100);
  }
  ASSERT_EQ(value->segments.count, 1u);
  const CMObjectID object = value->property->object->objectID;
  const CMObjectID otherObject = interleaved->property->object->objectID;
  ASSERT_NE(Reopen(), nullptr);
  CMValue again = CMUseValue(cmFindObject(c_->index, object), p_, t_);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->segments.count, 1u);  // one TOC entry
  ASSERT_EQ(CMGetValueSize(again), all.size());
  // The seed is fixed, so the 200 reads are the same each run. A read starting near the end is
  // cut, so the expected count is the smaller of n and the bytes left.
  std::mt19937 random(5);
  for (int i = 0; i < 200; ++i) {
    const std::size_t from = random() % all.size();
    const std::size_t n = 1 + random() % 20000;
    Bytes got(n);
    const CMSize32 read = CMReadValueData(again, got.data(), from, static_cast<CMSize32>(n));
    ASSERT_EQ(read, std::min(n, all.size() - from));
    got.resize(read);
    ASSERT_TRUE(got == Sub(all, from, read)) << from << " " << n;
  }
  CMValue other = CMUseValue(cmFindObject(c_->index, otherObject), p_, u_);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->segments.count, 4u);
  CMReleaseValue(other);
  CMReleaseValue(again);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

// Random writes, inserts and deletes against a plain byte array, with other values written in
// between so that segments of several places in the file meet; the value must read back as the
// array at every step and after close and reopen.
TEST_F(CaskelValues, RandomEditsAcrossSegmentsMatchAPlainArray) {
  // Seeded random edits. Kinds 0-2 write at an offset within 0..size, which may extend the value.
  // Kinds 3-5 insert, 6-7 delete, and 8-9 append 3 bytes to other, which splits value's file data.
  // The model is resized before a write that extends it. The model's erase is clamped to the size,
  // just as the library cuts a delete past the end.
  std::mt19937 random(1234);
  CMValue value = NewValue();
  CMValue other = NewValue(u_);
  Bytes model;
  for (int step = 0; step < 400; ++step) {
    const unsigned kind = random() % 10;
    const std::size_t size = model.size();
    if (kind < 3) {
      const std::size_t at = size == 0 ? 0 : random() % (size + 1);
      const Bytes bytes = Pattern(1 + random() % 40, static_cast<unsigned>(step));
      CMWriteValueData(value, bytes.data(), at, static_cast<CMSize32>(bytes.size()));
      if (model.size() < at + bytes.size()) model.resize(at + bytes.size());
      std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (kind < 6) {
      const std::size_t at = size == 0 ? 0 : random() % (size + 1);
      const Bytes bytes = Pattern(1 + random() % 40, static_cast<unsigned>(step) + 7);
      CMInsertValueData(value, bytes.data(), at, static_cast<CMSize32>(bytes.size()));
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
    } else if (kind < 8) {
      // An empty value skips the delete and also the checks of this step.
      if (size == 0) continue;
      const std::size_t at = random() % size;
      const std::size_t n = 1 + random() % 50;
      CMDeleteValueData(value, at, n);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at),
                  model.begin() + static_cast<std::ptrdiff_t>(std::min(size, at + n)));
    } else {
      const Bytes filler = Pattern(3, 99);
      CMWriteValueData(other, filler.data(), CMGetValueSize(other), 3);
    }
    // Size, contents (read in random steps from 1 to 64 bytes) and the sum of segment lengths must
    // all match the model after each step.
    ASSERT_EQ(CMGetValueSize(value), model.size()) << step;
    ASSERT_TRUE(ReadAll(value, 1 + static_cast<CMSize32>(random() % 64)) == model) << step;
    CMSize total = 0;
    for (const CMSize length : Lengths(value)) total += length;
    ASSERT_EQ(total, model.size()) << step;
  }
  EXPECT_GT(value->segments.count, 10u);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
  const CMObjectID object = value->property->object->objectID;
  ASSERT_NE(Reopen(), nullptr);
  CMValue again = CMUseValue(cmFindObject(c_->index, object), p_, t_);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(ReadAll(again) == model);
  CMReleaseValue(again);
}

// ---------------------------------------------------------------------------------------------
// Moving, describing and changing values
// ---------------------------------------------------------------------------------------------

TEST_F(CaskelValues, MovedValueKeepsItsDataAndLeavesNoEmptyProperty) {
  // After the move the source object has no value under p_ and no property p_ left. The value now
  // reports the target object and property, keeps its type, and has generation 1. Null
  // out-pointers are accepted.
  CMValue value = NewValue();
  CMObject from = value->property->object;
  CMWriteValueData(value, kThousand.data(), 0, 1000);
  CMObject to = CMNewObject(c_);
  CMProperty target = CMRegisterProperty(c_, "Test:Target");
  CMMoveValue(value, to, target);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
  EXPECT_EQ(CMCountValues(from, p_, nullptr), 0u);
  EXPECT_EQ(cmGetObjectProperty(from, p_->objectID), nullptr);
  EXPECT_EQ(CMCountValues(to, target, t_), 1u);
  CMObject object = nullptr;
  CMProperty property = nullptr;
  CMType type = nullptr;
  CMContainer container = nullptr;
  CMGeneration generation = 0;
  CMGetValueInfo(value, &container, &object, &property, &type, &generation);
  EXPECT_EQ(container, c_);
  EXPECT_EQ(object, to);
  EXPECT_EQ(property, target);
  EXPECT_EQ(type, t_);
  EXPECT_EQ(generation, 1u);
  CMGetValueInfo(value, nullptr, nullptr, nullptr, nullptr, nullptr);
  // A value of the same type there already: nothing moves.
  CMValue blocker = CMNewValue(from, p_, t_);
  CMMoveValue(blocker, to, target);
  EXPECT_TRUE(HasError(48));
  EXPECT_EQ(CMCountValues(from, p_, t_), 1u);
  EXPECT_EQ(CMUseValue(from, p_, t_), blocker);
  // Moving within the same object and property changes nothing.
  Errors().clear();
  // The value already sits at to and target, so this move reports no error.
  CMMoveValue(value, to, target);
  EXPECT_TRUE(Errors().empty());
  const CMObjectID toID = to->objectID;
  // Reading the moved data after reopen shows the move reached the file.
  ASSERT_NE(Reopen(), nullptr);
  CMValue again =
      CMUseValue(cmFindObject(c_->index, toID), CMRegisterProperty(c_, "Test:Target"), t_);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(ReadAll(again) == kThousand);
  CMReleaseValue(again);
}

// The object already holds a value of type u_ under p_, so changing value to u_ is refused with
// error 48 and typeID keeps t_. A new type is accepted, and setting the type the value already has
// is no conflict.
TEST_F(CaskelValues, TypeGenerationAndRefConChange) {
  CMValue value = NewValue();
  CMObject object = value->property->object;
  CMValue second = CMNewValue(object, p_, u_);
  ASSERT_NE(second, nullptr);
  CMSetValueType(value, u_);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, 48);
  EXPECT_EQ(Errors().back().message,
            "Attempt to insert two values with the same type (Test:Other) in container "
            "\"values.omf\"");
  EXPECT_EQ(value->typeID, t_->objectID);
  CMType third = CMRegisterType(c_, "Test:Third");
  CMSetValueType(value, third);
  EXPECT_EQ(value->typeID, third->objectID);
  CMSetValueType(value, third);  // its own type again is no conflict
  EXPECT_EQ(CMCountValues(object, p_, nullptr), 2u);
  EXPECT_EQ(CMCountValues(object, p_, third), 1u);
  EXPECT_EQ(CMCountValues(object, p_, t_), 0u);
  Errors().clear();
  // Generation 0 is refused with the message below and one error; 9 is then stored. The refcon
  // starts null and returns the pointer set.
  CMSetValueGeneration(value, 0);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors().back().message,
            "Invalid generation number (0) passed to CMSetValueGeneration (container "
            "\"values.omf\")");
  CMSetValueGeneration(value, 9);
  EXPECT_EQ(value->generation, 9u);
  int mine = 0;
  EXPECT_EQ(CMGetValueRefCon(value), nullptr);
  CMSetValueRefCon(value, &mine);
  EXPECT_EQ(CMGetValueRefCon(value), &mine);
  EXPECT_EQ(CMGetValueContainer(value), c_);
}

// NewValue leaves one use. Each CMGetNextValue result and each CMUseValue adds one, so second
// reaches 3: 1 from CMNewValue, 1 from being returned after first, and 1 from CMUseValue. A
// property the object does not have gives nullptr and a count of 0.
TEST_F(CaskelValues, ValuesAreWalkedAndUsed) {
  CMValue first = NewValue();
  CMObject object = first->property->object;
  CMValue second = CMNewValue(object, p_, u_);
  EXPECT_EQ(first->useCount, 1u);
  EXPECT_EQ(CMGetNextValue(object, p_, nullptr), first);
  EXPECT_EQ(first->useCount, 2u);
  EXPECT_EQ(CMGetNextValue(object, p_, first), second);
  EXPECT_EQ(CMGetNextValue(object, p_, second), nullptr);
  EXPECT_EQ(CMUseValue(object, p_, u_), second);
  EXPECT_EQ(second->useCount, 3u);
  CMProperty absent = CMRegisterProperty(c_, "Test:Absent");
  EXPECT_EQ(CMUseValue(object, absent, t_), nullptr);
  EXPECT_EQ(CMGetNextValue(object, absent, nullptr), nullptr);
  EXPECT_EQ(CMCountValues(object, absent, nullptr), 0u);
}

// ---------------------------------------------------------------------------------------------
// Moving an immediate into the file keeps the value's other state
// ---------------------------------------------------------------------------------------------

struct KeptFlagCase {
  const char* name;
  std::uint16_t flag;
};

class CaskelConvertImmediate : public CaskelValues,
                               public ::testing::WithParamInterface<KeptFlagCase> {};

// "abc" starts immediate. After cmConvertImmediate the value's flags are exactly the added flag
// plus kValComplete: the immediate state is dropped and the rest is kept. The segment becomes a
// 3-byte kSegOffset segment. The added flag is cleared before the read, so only the moved data is
// checked.
TEST_P(CaskelConvertImmediate, OnlyTheImmediateStateGoes) {
  CMValue value = NewValue();
  CMWriteValueData(value, "abc", 0, 3);
  value->flags |= GetParam().flag;
  auto* segment = static_cast<ValueSegment*>(value->segments.head);
  ASSERT_TRUE(cmConvertImmediate(segment));
  EXPECT_EQ(value->flags, GetParam().flag | kValComplete);
  EXPECT_EQ(segment->flags, kSegOffset);
  EXPECT_EQ(segment->length, 3u);
  value->flags &= static_cast<std::uint16_t>(~GetParam().flag);
  EXPECT_EQ(Hex(ReadAll(value)), Hex(Text("abc")));
}

const KeptFlagCase kKeptFlags[] = {
    {"Protected", kValProtected},
    {"OpenEmbeddedContainer", kValEmbedded},
    {"Dynamic", kValDynamic},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelConvertImmediate, ::testing::ValuesIn(kKeptFlags),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaskelValues, AlignedFirstDataStartsAtAMultiple) {
  // Seven bytes of pad go into the file first, so the next free offset is not already a multiple
  // of 16. Both the value moved out of its immediate and the 1000-byte value must start their
  // first segment on a multiple of 16.
  c_->dataAlignment = 16;
  CMValue pad = NewValue(u_);
  CMWriteValueData(pad, kTen.data(), 0, 7);
  CMValue value = NewValue();
  CMWriteValueData(value, "abc", 0, 3);
  CMWriteValueData(value, kTen.data(), 3, 10);  // out of the immediate into the file
  auto* segment = static_cast<ValueSegment*>(value->segments.head);
  EXPECT_EQ(segment->offset % 16, 0u);
  CMValue big = NewValue(CMRegisterType(c_, "Test:Big"));
  CMWriteValueData(big, kThousand.data(), 0, 1000);
  EXPECT_EQ(static_cast<ValueSegment*>(big->segments.head)->offset % 16, 0u);
  EXPECT_EQ(Hex(ReadAll(value)), Hex(Cat({Text("abc"), kTen})));
}

// ---------------------------------------------------------------------------------------------
// Defining data over bytes already in the file
// ---------------------------------------------------------------------------------------------

TEST_F(CaskelValues, DefinedDataOverExistingBytes) {
  // raw.bin holds 200 known bytes, and a converting container is made over it. CMDefineValueData
  // names existing bytes as value data without copying them. 10..30 and 30..35 touch, so they form
  // one 25-byte segment, and 100..104 adds a second.
  const Bytes original = Pattern(200, 21);
  WriteFile(PathOf("raw.bin"), original);
  CMContainer converting = Create(PathOf("raw.bin"), kCMConverting);
  ASSERT_NE(converting, nullptr) << ErrorList();
  CMProperty p = CMRegisterProperty(converting, "Raw:Data");
  CMType t = CMRegisterType(converting, "Raw:Bytes");
  CMObject object = CMNewObject(converting);
  CMValue value = CMNewValue(object, p, t);
  CMDefineValueData(value, 10, 20);
  CMDefineValueData(value, 30, 5);  // adjoining: the same segment grows
  EXPECT_EQ(Lengths(value), std::vector<CMSize>{25});
  CMDefineValueData(value, 100, 4);
  EXPECT_EQ(Lengths(value), (std::vector<CMSize>{25, 4}));
  EXPECT_TRUE(Errors().empty()) << ErrorList();
  // 190 + 11 = 201, one past the 200-byte file, so error 39 with the offset in the message. 190 +
  // 10 ends exactly at 200 and is accepted.
  CMDefineValueData(value, 190, 11);  // one byte past the file
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, 39);
  EXPECT_EQ(Errors().back().message,
            "Attempt to define offset (190) out of range in container "
            "\"raw.bin\"");
  CMDefineValueData(value, 190, 10);  // ends exactly at the end
  EXPECT_EQ(Lengths(value), (std::vector<CMSize>{25, 4, 10}));
  CMValue small = CMNewValue(object, p, CMRegisterType(converting, "Raw:Small"));
  CMWriteValueData(small, "ab", 0, 2);
  Errors().clear();
  // A value that already holds written data in an immediate cannot take defined data: error 83.
  CMDefineValueData(small, 0, 4);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors().back().number, 83);
  const Bytes expected =
      Cat({Sub(original, 10, 25), Sub(original, 100, 4), Sub(original, 190, 10)});
  EXPECT_TRUE(ReadAll(value) == expected);
  const CMObjectID id = object->objectID;
  CMCloseContainer(converting);

  // The file keeps its bytes; the container follows them.
  const Bytes file = ReadFile(PathOf("raw.bin"));
  // The container's own data is written after the original 200 bytes, which stay as they were.
  // Reopened, the value reads those same ranges.
  ASSERT_GT(file.size(), original.size());
  EXPECT_TRUE(Sub(file, 0, 200) == original);
  CMContainer reread = Open(PathOf("raw.bin"));
  ASSERT_NE(reread, nullptr) << ErrorList();
  CMValue again =
      CMUseValue(cmFindObject(reread->index, id), CMRegisterProperty(reread, "Raw:Data"),
                 CMRegisterType(reread, "Raw:Bytes"));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(ReadAll(again) == expected);
  CMReleaseValue(again);
  CMCloseContainer(reread);

  // Anywhere but a converting container it is refused.
  CMValue plain = NewValue();
  Errors().clear();
  CMDefineValueData(plain, 0, 1);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors().back().number, 38);
}

// ---------------------------------------------------------------------------------------------
// Overwriting in a container opened over an existing one
// ---------------------------------------------------------------------------------------------

TEST_F(CaskelValues, OverwriteInAnUpdateLeavesThePreviousContainerIntactUntilClosed) {
  CMValue value = NewValue();
  CMWriteValueData(value, kThousand.data(), 0, 1000);
  const CMObjectID object = value->property->object->objectID;
  CMCloseContainer(c_);
  c_ = nullptr;
  const Bytes before = ReadFile(PathOf("values.omf"));

  // Aborted: the file is as it was.
  c_ = Open(PathOf("values.omf"), kCMReuseFile);
  ASSERT_NE(c_, nullptr) << ErrorList();
  Names();
  value = CMUseValue(cmFindObject(c_->index, object), p_, t_);
  ASSERT_NE(value, nullptr);
  CMWriteValueData(value, kHundred.data(), 450, 100);
  Bytes expected = kThousand;
  std::copy(kHundred.begin(), kHundred.end(), expected.begin() + 450);
  EXPECT_TRUE(ReadAll(value) == expected);
  EXPECT_EQ(Lengths(value), (std::vector<CMSize>{450, 100, 450}));
  CMReleaseValue(value);
  // After an abort the file is byte for byte as before.
  CMAbortContainer(c_);
  c_ = nullptr;
  EXPECT_TRUE(ReadFile(PathOf("values.omf")) == before);

  // Closed: the change is there.
  c_ = Open(PathOf("values.omf"), kCMReuseFile);
  Names();
  value = CMUseValue(cmFindObject(c_->index, object), p_, t_);
  CMWriteValueData(value, kHundred.data(), 450, 100);
  CMReleaseValue(value);
  ASSERT_NE(Reopen(), nullptr);
  value = CMUseValue(cmFindObject(c_->index, object), p_, t_);
  EXPECT_TRUE(ReadAll(value) == expected);
  CMReleaseValue(value);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

// ---------------------------------------------------------------------------------------------
// Errors of the value calls
// ---------------------------------------------------------------------------------------------

struct ValueErrorCase {
  // One refused call. run gets the fixture, the container, a value holding 10 bytes of kTen, and
  // the value that stores t_'s global name. error and message are the last report expected.
  const char* name;
  void (*run)(CaskelValues* fixture, CMContainer container, CMValue value, CMValue nameValue);
  CMErrorNbr error;
  const char* message;
};

class CaskelValueErrors : public CaskelValues,
                          public ::testing::WithParamInterface<ValueErrorCase> {
 public:
  // A value of a new type on a new object, with no data written.
  CMValue Fresh() { return NewValue(CMRegisterType(c_, "Test:Fresh")); }
  // Accessors that give the capture-less case functions the fixture's protected p_ and t_.
  CMProperty Property() const { return p_; }
  CMType Type() const { return t_; }
};

TEST_P(CaskelValueErrors, ReportTheErrorAndChangeNothing) {
  const ValueErrorCase& k = GetParam();
  CMValue value = NewValue();
  CMWriteValueData(value, kTen.data(), 0, 10);
  // The value holding the type's name.
  ValueHeader* name = FindValue(c_, t_->objectID, kCMTypeNameProperty, kCMGlobalNameTypeID);
  ASSERT_NE(name, nullptr);
  const Bytes data = ReadAll(value);
  Errors().clear();
  k.run(this, c_, value, name);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, k.error) << ErrorList();
  EXPECT_EQ(Errors().back().message, k.message);
  // Writing is turned back on, as some cases turn it off. A value marked deleted is not read. The
  // type's name must be unchanged after the call.
  c_->useFlags |= kCMWriting;
  if ((value->flags & kValDeleted) == 0) {
    EXPECT_TRUE(ReadAll(value) == data);
  }
  EXPECT_STREQ(CMGetGlobalName(t_), "Test:Bytes");
}

// Clears kCMWriting in the container's use flags directly, so the next call sees a read-only
// container.
void ReadOnly(CMContainer c) { c->useFlags &= static_cast<CMContainerUseMode>(~kCMWriting); }

const ValueErrorCase kValueErrors[] = {
    {"WriteReadOnly",
     [](CaskelValues*, CMContainer c, CMValue v, CMValue) {
       ReadOnly(c);
       CMWriteValueData(v, "x", 0, 1);
     },
     61, "Cannot write to a container (\"values.omf\") opened for reading"},
    {"InsertProtected",
     [](CaskelValues*, CMContainer, CMValue v, CMValue) {
       // The flag is set only around the call, so the value reads normally afterwards.
       v->flags |= kValProtected;
       CMInsertValueData(v, "x", 0, 1);
       v->flags &= static_cast<std::uint16_t>(~kValProtected);
     },
     62, "Attempt to write to a protected object in container \"values.omf\""},
    {"DeleteGlobalName",
     [](CaskelValues*, CMContainer, CMValue, CMValue name) { CMDeleteValueData(name, 0, 2); }, 51,
     "Cannot write to a global name in container \"values.omf\""},
    {"WriteGlobalName",
     [](CaskelValues*, CMContainer, CMValue, CMValue name) { CMWriteValueData(name, "x", 0, 1); },
     51, "Cannot write to a global name in container \"values.omf\""},
    {"ReadWithoutData",
     [](CaskelValues* f, CMContainer, CMValue, CMValue) {
       char b[4];
       // The fresh value has no data, so reading it reports error 49.
       CMReadValueData(static_cast<CaskelValueErrors*>(f)->Fresh(), b, 0, 4);
     },
     49, "No value defined for CMReadValueData in container \"values.omf\""},
    {"SecondValueOfAType",
     [](CaskelValues* f, CMContainer, CMValue v, CMValue) {
       auto* e = static_cast<CaskelValueErrors*>(f);
       // The object already holds a value of type t_ under p_, so this second one is refused with
       // error 48.
       CMNewValue(v->property->object, e->Property(), e->Type());
     },
     48,
     "Attempt to insert two values with the same type (Test:Bytes) in container "
     "\"values.omf\""},
    {"ReleaseWithoutUses",
     [](CaskelValues*, CMContainer, CMValue v, CMValue) {
       // NewValue left one use; the first release takes it, so the second finds none and reports
       // error 45.
       CMReleaseValue(v);
       CMReleaseValue(v);
     },
     45,
     "Attempting to release a value already completely released in container "
     "\"values.omf\""},
    {"DeleteProtected",
     [](CaskelValues*, CMContainer, CMValue v, CMValue) {
       v->flags |= kValProtected;
       CMDeleteValue(v);
       v->flags &= static_cast<std::uint16_t>(~kValProtected);
     },
     69, "Attempt to delete to a protected value in container \"values.omf\""},
    {"DeleteInUse",
     [](CaskelValues* f, CMContainer, CMValue v, CMValue) {
       auto* e = static_cast<CaskelValueErrors*>(f);
       // CMUseValue adds a use to the same value, so the delete finds it in use: error 78.
       CMUseValue(v->property->object, e->Property(), e->Type());
       CMDeleteValue(v);
     },
     78, "Cannot delete a value currently in use in container \"values.omf\""},
    {"DeleteReadOnly",
     [](CaskelValues*, CMContainer c, CMValue v, CMValue) {
       ReadOnly(c);
       CMDeleteValue(v);
     },
     82, "Attempt to delete value in a container (\"values.omf\") not opened for writing"},
    {"MoveReadOnly",
     [](CaskelValues* f, CMContainer c, CMValue v, CMValue) {
       auto* e = static_cast<CaskelValueErrors*>(f);
       // The target object is made while the container is still writable; only the move runs
       // read-only.
       CMObject to = CMNewObject(c);
       ReadOnly(c);
       CMMoveValue(v, to, e->Property());
     },
     81, "Cannot move a value in a container (\"values.omf\") not opened for writing"},
    {"NewValueReadOnly",
     [](CaskelValues* f, CMContainer c, CMValue, CMValue) {
       auto* e = static_cast<CaskelValueErrors*>(f);
       // The object is made before the container turns read-only, so only CMNewValue is refused.
       CMObject to = CMNewObject(c);
       ReadOnly(c);
       CMNewValue(to, e->Property(), e->Type());
     },
     61, "Cannot write to a container (\"values.omf\") opened for reading"},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelValueErrors, ::testing::ValuesIn(kValueErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Short writes: a disk that fills up part way
// ---------------------------------------------------------------------------------------------

// Bytes the stream still takes before its writes come up short; below 0 without limit.
long gWriteBudget = -1;

// Wraps the write handler that containerMetahandler gives for "Tamrik:WriteStream". With a
// negative budget it passes writes through. Otherwise it writes at most the budget, as 1-byte
// items, and deducts it. Example: a budget of 2 and a 10-byte write give 2, leaving 0. Every later
// write then returns 0 without calling the handler.
CMSize BudgetWrite(CMRefCon stream, const void* buffer, CMSize size, CMSize count) {
  auto write =
      reinterpret_cast<CMWriteStreamHandler>(containerMetahandler(nullptr, "Tamrik:WriteStream"));
  if (gWriteBudget < 0) return write(stream, buffer, size, count);
  CMSize n = size * count;
  if (n > static_cast<CMSize>(gWriteBudget)) n = static_cast<CMSize>(gWriteBudget);
  gWriteBudget -= static_cast<long>(n);
  return n == 0 ? 0 : write(stream, buffer, 1, n);
}

// A metahandler that hands out BudgetWrite for the write operation and the standard handlers for
// everything else.
CMHandlerAddr BudgetContainer(CMType target, const char* operation) {
  if (std::strcmp(operation, "Tamrik:WriteStream") == 0) {
    return reinterpret_cast<CMHandlerAddr>(BudgetWrite);
  }
  return containerMetahandler(target, operation);
}

// A write or insert cut short by the budget. before is written first with no budget, then the op
// runs with budget bytes allowed.
struct ShortWriteCase {
  const char* name;
  Bytes before;  // the value's data before the failing call
  Op op;
  CMSize offset;
  CMSize32 count;
  long budget;
  bool sizeKept;  // an overwrite may have changed bytes, never the size
};

class CaskelShortWrites : public CaskelValues,
                          public ::testing::WithParamInterface<ShortWriteCase> {
 protected:
  // The budget is reset even when the test stops early, so later tests write without a limit.
  void TearDown() override {
    gWriteBudget = -1;
    CaskelValues::TearDown();
  }
};

TEST_P(CaskelShortWrites, Report50AndKeepTheValueConsistent) {
  const ShortWriteCase& k = GetParam();
  // The container type "Budget" is bound to BudgetContainer. The file record is kept in files_ and
  // the container is opened over short.omf with it.
  CMSetMetaHandler(session_, "Budget", BudgetContainer);
  auto* file = new CMHandlerFileRecord{};
  file->revisionCode = 1;
  files_.push_back(file);
  CMContainer c = CMOpenNewContainer(
      session_, createRefConForMyHandlers(session_, PathOf("short.omf").c_str(), nullptr, file),
      "Budget", kCMWriting, 1, 0);
  ASSERT_NE(c, nullptr);
  CMValue value = CMNewValue(CMNewObject(c), CMRegisterProperty(c, "P"), CMRegisterType(c, "T"));
  if (!k.before.empty()) {
    CMWriteValueData(value, k.before.data(), 0, static_cast<CMSize32>(k.before.size()));
  }
  // The segment count is taken before the failing call so an unchanged list can be checked.
  const std::size_t segments = value->segments.count;
  const Bytes more = Pattern(k.count, 40);
  Errors().clear();
  gWriteBudget = k.budget;
  if (k.op == Op::kWrite) {
    CMWriteValueData(value, more.data(), k.offset, k.count);
  } else {
    CMInsertValueData(value, more.data(), k.offset, k.count);
  }
  gWriteBudget = -1;
  // Exactly one error, 50, and the value keeps its size. An overwrite in place may already have
  // changed some bytes, so that case checks only the size. Every other case checks that the bytes
  // and the segment count are unchanged.
  ASSERT_EQ(Errors().size(), 1u) << ErrorList();
  EXPECT_EQ(Errors().back().number, 50);
  EXPECT_EQ(Errors().back().message, "Write error writing to container \"short.omf\"");
  EXPECT_EQ(CMGetValueSize(value), k.before.size());
  if (k.sizeKept) {
    EXPECT_EQ(ReadAll(value).size(), k.before.size());
  } else {
    EXPECT_TRUE(ReadAll(value) == k.before);
    EXPECT_EQ(value->segments.count, segments);
  }
  // The container still closes into a file that reads back.
  CMCloseContainer(c);
  CMContainer again = Open(PathOf("short.omf"));
  ASSERT_NE(again, nullptr) << ErrorList();
  CMAbortContainer(again);
}

// ImmediateMovedIntoTheFile: "abc" plus 2 bytes is 5, so the data must move into the file, and 1
// byte of budget is not enough. InsertIntoAnImmediate: 4 + 3 = 7 bytes, and a budget of 0 fails
// the first write. OverwriteInPlace: 5 bytes at 0 with a budget of 2 may change bytes 0 and 1,
// never the size of 10.
const ShortWriteCase kShortWrites[] = {
    {"FirstDataIntoTheFile", {}, Op::kWrite, 0, 10, 2, false},
    {"ImmediateMovedIntoTheFile", Text("abc"), Op::kWrite, 3, 2, 1, false},
    {"AppendGrowingTheLastSegment", Pattern(10, 1), Op::kWrite, 10, 8, 3, false},
    {"InsertInTheMiddle", Pattern(10, 1), Op::kInsert, 3, 5, 1, false},
    {"InsertIntoAnImmediate", Text("abcd"), Op::kInsert, 1, 3, 0, false},
    {"OverwriteInPlace", Pattern(10, 1), Op::kWrite, 0, 5, 2, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelShortWrites, ::testing::ValuesIn(kShortWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// Deleting the object's only value under p_ also removes p_ from the object. The old handle then
// gets error 40 on write.
TEST_F(CaskelValues, DeletedValueGoesWithItsLastProperty) {
  CMValue value = NewValue();
  CMObject object = value->property->object;
  CMWriteValueData(value, kTen.data(), 0, 10);
  CMDeleteValue(value);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
  EXPECT_EQ(cmGetObjectProperty(object, p_->objectID), nullptr);
  CMWriteValueData(value, "x", 0, 1);  // a stale handle is refused
  EXPECT_TRUE(HasError(40));
}

// ---------------------------------------------------------------------------------------------
// A value within the bytes of its stream
// ---------------------------------------------------------------------------------------------

// A plain container whose one object's value is made of segments of the data area: each
// segment's offset and length. The value's property and type are TOC object 1's own, so that
// the file is well formed whatever the segments.
Bytes FileWithSegments(std::size_t dataBytes,
                       const std::vector<std::pair<std::uint32_t, std::uint32_t>>& segments) {
  // Builds a container file whose data area is Pattern(dataBytes, 5) and whose TOC gives object
  // kCMMinUserObjectID one value made of the listed (offset, length) segments, in order. The entry
  // code for each segment depends on whether it is the last one.
  FileBuilder file;
  file.data = Pattern(dataBytes, 5);
  file.Object1(1, kCMMinUserObjectID + 1);
  file.Code(1), file.Word(kCMMinUserObjectID), file.Word(kCMTOCFreeProperty);
  file.Word(kCMTOCValueTypeID);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    file.Code(i + 1 < segments.size() ? 6 : 5);
    file.Word(segments[i].first), file.Word(segments[i].second);
  }
  return file.Finish(2, 0, 0xFFFF, static_cast<std::uint16_t>(file.toc.size() / 1024 + 1));
}

// Ten thousand segments naming one 64 KB region: 655 MB in a file of a few hundred KB. Refused
// when the object is read in, before any of it is read.
TEST_F(CaskelValues, ValueLargerThanItsFileIsRefusedWhenReadIn) {
  // 10000 segments of 65536 bytes name 655,360,000 bytes over a 64 KB data area, in a file
  // asserted to be under 1 MB. The open succeeds and the object is found. The value is then
  // refused as the object is read in, so the count is 0 and the message is the size error.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> segments(10000, {0, 65536});
  const Bytes bytes = FileWithSegments(65536, segments);
  ASSERT_LT(bytes.size(), 1000000u);
  WriteFile(PathOf("repeats.omf"), bytes);
  CMContainer c = Open(PathOf("repeats.omf"));
  ASSERT_NE(c, nullptr) << ErrorList();  // its object is read in when first used
  CMObject object = CMGetObjectWithID(c, kCMMinUserObjectID);
  ASSERT_NE(object, nullptr) << ErrorList();
  EXPECT_EQ(CMCountValues(object, cmFindObject(c->index, kCMTOCFreeProperty), nullptr), 0u);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().message, "Value larger than its file in container \"repeats.omf\"");
  CMReleaseObject(object);
  CMCloseContainer(c);
}

// A value of many short segments, each naming bytes of its own, read through in short pieces:
// each read starts where the last ended, not with a walk from the first segment. The bound is
// ten times the second the read may take, for a slow (sanitizer) build, and far below what a
// walk from the start for each piece costs.
TEST_F(CaskelValues, ReadingAValueCostsInProportionToWhatIsRead) {
  // 120000 segments of 2 bytes, each the next 2 bytes of the data area, form a 240000-byte value.
  // It is read in 80000 pieces of 3 bytes, so every other piece spans two segments. The result
  // must equal the first 240000 bytes of the file, and the whole read must take under 10 seconds.
  constexpr std::uint32_t kSegments = 120000;
  constexpr std::uint32_t kLength = 2;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;
  for (std::uint32_t i = 0; i < kSegments; ++i) segments.emplace_back(i * kLength, kLength);
  const Bytes bytes = FileWithSegments(kSegments * kLength, segments);
  WriteFile(PathOf("pieces.omf"), bytes);
  CMContainer c = Open(PathOf("pieces.omf"));
  ASSERT_NE(c, nullptr) << ErrorList();
  CMObject object = CMGetObjectWithID(c, kCMMinUserObjectID);
  CMValue value = CMUseValue(object, cmFindObject(c->index, kCMTOCFreeProperty),
                             cmFindObject(c->index, kCMTOCValueTypeID));
  ASSERT_NE(value, nullptr) << ErrorList();
  ASSERT_EQ(CMGetValueSize(value), kSegments * kLength);
  const auto start = std::chrono::steady_clock::now();
  Bytes read(kSegments * kLength);
  for (CMSize at = 0; at < read.size(); at += 3) {  // pieces that straddle the segments
    const auto want = static_cast<CMSize32>(std::min<CMSize>(3, read.size() - at));
    ASSERT_EQ(CMReadValueData(value, read.data() + at, at, want), want) << at;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_EQ(read, Bytes(bytes.begin(), bytes.begin() + kSegments * kLength));
  CMReleaseValue(value);
  CMReleaseObject(object);
  CMCloseContainer(c);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

}  // namespace
}  // namespace caskel_test
