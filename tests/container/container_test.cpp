// Containers created, written, closed, reopened, updated and aborted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

#include "tests/container/caskel_fixture.h"
#include "tests/support/fault_harness.h"

namespace caskel_test {
namespace {

// Adds to the fixture a sample container with a known set of values, and a check that a reopened
// container holds exactly those values.
class CaskelContainer : public CaskelTest {
 protected:
  // One value as the test expects to read it back.
  struct Expected {
    CMObjectID object;
    std::string property;
    std::string type;
    std::vector<unsigned char> data;
  };

  static std::vector<unsigned char> Bytes(std::size_t n, unsigned seed) {
    std::vector<unsigned char> out(n);
    for (std::size_t i = 0; i < n; ++i)
      out[i] = static_cast<unsigned char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return out;
  }

  // Writes a container of several objects, properties of several types, immediate and
  // segmented values; returns what was written.
  std::vector<Expected> WriteSample(const std::string& path, CMGeneration generation = 1) {
    std::vector<Expected> values;
    CMContainer c = Create(path, kCMWriting, generation);
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return values;
    CMType text = CMRegisterType(c, "Sample:Text");
    CMType number = CMRegisterType(c, "Sample:Int32");
    CMType blob = CMRegisterType(c, "Sample:Blob");
    CMProperty name = CMRegisterProperty(c, "Sample:Name");
    CMProperty size = CMRegisterProperty(c, "Sample:Size");
    CMProperty media = CMRegisterProperty(c, "Sample:Media");
    // Gives blob a base-type list naming text, which the first test reads back from the reopened
    // file.
    CMAddBaseType(blob, text);
    struct Plan {
      std::string property;
      CMProperty p;
      std::string type;
      CMType t;
      std::size_t bytes;
      std::size_t chunk;
    };
    const std::vector<Plan> plans = {
        {"Sample:Name", name, "Sample:Text", text, 11, 1 << 20},   // one file segment
        {"Sample:Size", size, "Sample:Int32", number, 4, 0},       // immediate of 4
        {"Sample:Size", size, "Sample:Text", text, 2, 0},          // immediate of 2, second type
        {"Sample:Media", media, "Sample:Blob", blob, 5000, 1024},  // five segments
        {"Sample:Name", name, "Sample:Blob", blob, 0, 0},          // immediate of 0
    };
    // The registrations above have already taken IDs from the same counter, so the objects are
    // numbered after them.
    CMObjectID id = c->nextUserObjectID;
    for (unsigned o = 0; o < 3; ++o, ++id) {
      for (const Plan& p : plans) {
        // Only object 0 gets the planned sizes, since objects 1 and 2 get one or two more bytes.
        // For object 1, the 4-byte Size value becomes 5 bytes and goes to the file one byte per
        // segment (chunk 1), while the 0-byte Name value becomes a 1-byte immediate.
        std::vector<unsigned char> data =
            Bytes(p.bytes + o, o * 10 + static_cast<unsigned>(p.bytes));
        // A chunk of 0 in the plan is turned into 1, because PutValue needs a nonzero chunk;
        // immediates ignore it.
        EXPECT_NE(PutValue(c, id, p.p, p.t, data, p.chunk ? p.chunk : 1), nullptr) << ErrorList();
        values.push_back({id, p.property, p.type, data});
      }
    }
    // The counter is stored back, so the reopened container hands out the ID after the last
    // object, as the first test checks.
    c->nextUserObjectID = id;
    CMCloseContainer(c);
    return values;
  }

  // Property and type IDs are looked up by their global names, because the handles from writing do
  // not outlive the closed container.
  void ExpectReadBack(CMContainer c, const std::vector<Expected>& values, CMGeneration generation) {
    for (const Expected& e : values) {
      GlobalNameEntry* p = cmLookupGlobalName(c->names, e.property.c_str());
      GlobalNameEntry* t = cmLookupGlobalName(c->names, e.type.c_str());
      ASSERT_NE(p, nullptr) << e.property;
      ASSERT_NE(t, nullptr) << e.type;
      const CMObjectID pid = p->segment->value->property->object->objectID;
      const CMObjectID tid = t->segment->value->property->object->objectID;
      ValueHeader* v = FindValue(c, e.object, pid, tid);
      ASSERT_NE(v, nullptr) << e.object << " " << e.property << " " << e.type;
      EXPECT_EQ(v->size, e.data.size());
      // Every value must carry the generation its container was created with, which is also the
      // generation the update tests expect.
      EXPECT_EQ(v->generation, generation);
      EXPECT_EQ(ValueData(v), e.data) << e.object << " " << e.property << " " << e.type;
    }
  }
};

// Generation 3 instead of the default 1, so a generation that merely defaulted to 1 would fail.
TEST_F(CaskelContainer, WrittenClosedReopenedAndReadBackIdentically) {
  const std::string path = PathOf("sample.omf");
  const auto values = WriteSample(path, 3);
  ASSERT_TRUE(Errors().empty()) << ErrorList();
  CMContainer c = Open(path);
  ASSERT_NE(c, nullptr) << ErrorList();
  ExpectReadBack(c, values, 3);
  // Types, properties and the base-type list come back as written.
  CMType blob = CMRegisterType(c, "Sample:Blob");
  CMType text = CMRegisterType(c, "Sample:Text");
  ASSERT_NE(blob, nullptr);
  EXPECT_TRUE(CMIsType(blob));
  EXPECT_STREQ(CMGetGlobalName(blob), "Sample:Blob");
  ValueHeader* bases = FindValue(c, blob->objectID, kCMBaseTypeProperty, kCMBaseTypeListType);
  ASSERT_NE(bases, nullptr);
  ASSERT_EQ(bases->segments.count, 1u);
  // The list is stored as a single immediate segment whose number must be text's object ID.
  EXPECT_EQ(cmGetNumber(static_cast<ValueSegment*>(bases->segments.head)->immediate, 4, 1),
            text->objectID);
  // The seed came back: the next registration gets the next ID.
  CMType fresh = CMRegisterType(c, "Sample:Fresh");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->objectID, values.back().object + 1);
  // The segmented value keeps its segments.
  ValueHeader* media = FindValue(c, values[3].object,
                                 CMRegisterProperty(c, "Sample:Media")->objectID, blob->objectID);
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(media->segments.count, 5u);
  CMCloseContainer(c);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

TEST_F(CaskelContainer, SameCallsGiveTheSameBytes) {
  // Identical bytes from two runs show that nothing varying between runs, such as an address,
  // reaches the file.
  WriteSample(PathOf("a.omf"));
  WriteSample(PathOf("b.omf"));
  EXPECT_EQ(ReadFile(PathOf("a.omf")), ReadFile(PathOf("b.omf")));
}

TEST_F(CaskelContainer, UpdatedContainerKeepsEverythingAndAddsNewObjects) {
  const std::string path = PathOf("update.omf");
  auto values = WriteSample(path);
  // kCMReuseFile opens the existing file for update in place. The new value is checked with
  // generation 1, the generation the container was written with.
  CMContainer c = Open(path, kCMReuseFile);
  ASSERT_NE(c, nullptr) << ErrorList();
  CMProperty extra = CMRegisterProperty(c, "Sample:Extra");
  CMType text = CMRegisterType(c, "Sample:Text");
  const CMObjectID id = c->nextUserObjectID++;
  const auto data = Bytes(300, 9);
  ASSERT_NE(PutValue(c, id, extra, text, data), nullptr);
  values.push_back({id, "Sample:Extra", "Sample:Text", data});
  CMCloseContainer(c);
  ASSERT_TRUE(Errors().empty()) << ErrorList();
  c = Open(path);
  ASSERT_NE(c, nullptr) << ErrorList();
  ExpectReadBack(c, values, 1);
  CMCloseContainer(c);
}

TEST_F(CaskelContainer, AbortedUpdateLeavesThePreviousContainerIntact) {
  const std::string path = PathOf("abort.omf");
  const auto values = WriteSample(path);
  const auto before = ReadFile(path);
  CMContainer c = Open(path, kCMReuseFile);
  ASSERT_NE(c, nullptr) << ErrorList();
  CMProperty extra = CMRegisterProperty(c, "Sample:Extra");
  CMType text = CMRegisterType(c, "Sample:Text");
  // 5000 bytes in chunks of 700 are appended to the file before the abort, so the file grows. The
  // abort then has to restore the exact earlier bytes.
  ASSERT_NE(PutValue(c, c->nextUserObjectID++, extra, text, Bytes(5000, 1), 700), nullptr);
  EXPECT_GT(std::filesystem::file_size(path), before.size());  // data went to the file
  CMAbortContainer(c);
  EXPECT_EQ(ReadFile(path), before);
  c = Open(path);
  ASSERT_NE(c, nullptr) << ErrorList();
  ExpectReadBack(c, values, 1);
  CMCloseContainer(c);
}

TEST_F(CaskelContainer, UpdateLeftOpenAtSessionEndIsRestored) {
  const std::string path = PathOf("left.omf");
  WriteSample(path);
  const auto before = ReadFile(path);
  CMContainer c = Open(path, kCMReuseFile);
  ASSERT_NE(c, nullptr);
  CMProperty p = CMRegisterProperty(c, "P");
  CMType t = CMRegisterType(c, "T");
  ASSERT_NE(PutValue(c, c->nextUserObjectID++, p, t, Bytes(99, 2)), nullptr);
  // The session ends with the update still open. A new session is started so that TearDown has one
  // to end, and error 70 stays in the process-wide list across the restart.
  CMEndSession(session_, 0);
  session_ = CMStartSession(RecordingMetahandler, &record_);
  EXPECT_TRUE(HasError(70));
  EXPECT_EQ(ReadFile(path), before);
}

// A full disk at any write of an update and its close, or memory that runs out for good: the
// update fails with an error, and the container it was updating is as it was, byte for byte,
// and still reads back.
TEST_F(CaskelContainer, FailedUpdateLeavesThePreviousContainerIntact) {
  const std::string path = PathOf("full.omf");
  const auto values = WriteSample(path);
  const std::vector<unsigned char> before = ReadFile(path);
  kv_test::FaultSweep sweep;
  // Each run starts with no errors, so the body's result reflects only that run.
  sweep.prep = [&] { Errors().clear(); };
  sweep.body = [&] {
    CMContainer c = Open(path, kCMReuseFile);
    // A refused open counts as a failed run, and check then requires the file to be unchanged.
    if (c == nullptr) return false;
    CMProperty extra = CMRegisterProperty(c, "Sample:Extra");
    CMType text = CMRegisterType(c, "Sample:Text");
    // Under the allocation fault a registration can fail; PutValue is then skipped, but the close
    // still runs.
    if (extra != nullptr && text != nullptr) {
      PutValue(c, c->nextUserObjectID++, extra, text, Bytes(5000, 3), 700);
    }
    CMCloseContainer(c);
    // A run succeeds only if it reported no error at all; check looks only at failed runs.
    return Errors().empty();
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (run.ok) return;
    EXPECT_FALSE(Errors().empty());
    EXPECT_TRUE(ReadFile(path) == before) << "the container changed";
    CMContainer c = Open(path);
    ASSERT_NE(c, nullptr) << ErrorList();
    ExpectReadBack(c, values, 1);
    CMCloseContainer(c);
  };
  // A successful update is undone by writing the same container again.
  sweep.cleanup = [&] { WriteSample(path); };
  // Each fault kind is swept separately, and the count returned by each sweep must be above 2.
  for (const kv_test::Fault& fault :
       {kv_test::DiskFullAfter(512), ContainerAllocationFailsFrom()}) {
    EXPECT_GT(kv_test::RunFaultSweep(fault, sweep), 2u) << fault.name;
  }
}

// A full disk or memory that runs out while a new container is written and closed: an error,
// and no file or an empty one where the container would have been (its creator removes it).
TEST_F(CaskelContainer, FailedNewContainerLeavesAnEmptyFile) {
  const std::string path = PathOf("new.omf");
  kv_test::FaultSweep sweep;
  sweep.prep = [&] { Errors().clear(); };
  sweep.body = [&] {
    // A refused create counts as a failed run, and check then requires no file or an empty one.
    CMContainer c = Create(path);
    if (c == nullptr) return false;
    CMProperty media = CMRegisterProperty(c, "Sample:Media");
    CMType blob = CMRegisterType(c, "Sample:Blob");
    if (media != nullptr && blob != nullptr) {
      PutValue(c, c->nextUserObjectID++, media, blob, Bytes(5000, 4), 700);
    }
    CMCloseContainer(c);
    return Errors().empty();
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (run.ok) return;
    EXPECT_FALSE(Errors().empty());
    EXPECT_TRUE(!std::filesystem::exists(path) || std::filesystem::file_size(path) == 0u)
        << "a partial container was left";
  };
  // Removing the file after every run makes the next run create the container from nothing.
  sweep.cleanup = [&] { std::filesystem::remove(path); };
  for (const kv_test::Fault& fault :
       {kv_test::DiskFullAfter(512), ContainerAllocationFailsFrom()}) {
    EXPECT_GT(kv_test::RunFaultSweep(fault, sweep), 2u) << fault.name;
  }
}

// A name whose text lies at file offset 0 is written once, not again at every close.
TEST_F(CaskelContainer, NameAtOffsetZeroIsWrittenOnce) {
  const std::string path = PathOf("names.omf");
  CMContainer c = Create(path);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(CMRegisterType(c, "Only:Type"), nullptr);
  CMCloseContainer(c);
  auto bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), 10u);
  // The string stops at the first zero byte, so this requires "Only:Type" at offset 0 followed by
  // a zero; the size check keeps those 10 bytes inside the file.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "Only:Type");
  // Two update rounds with no changes; before each close, a name already on disk at offset 0 must
  // be recognised as written.
  for (int round = 0; round < 2; ++round) {
    c = Open(path, kCMReuseFile);
    ASSERT_NE(c, nullptr) << ErrorList();
    CMCloseContainer(c);
  }
  bytes = ReadFile(path);
  const std::string all(bytes.begin(), bytes.end());
  std::size_t count = 0;
  // Searching from at + 1 also finds overlapping copies, so any repeat of the name is counted.
  for (std::size_t at = all.find("Only:Type"); at != std::string::npos;
       at = all.find("Only:Type", at + 1))
    ++count;
  EXPECT_EQ(count, 1u);
  c = Open(path);
  ASSERT_NE(c, nullptr) << ErrorList();
  CMType t = CMRegisterType(c, "Only:Type");
  ASSERT_NE(t, nullptr);
  // The first registration in a new container gets the lowest user object ID, and that ID must
  // survive the update rounds.
  EXPECT_EQ(t->objectID, kCMMinUserObjectID);
  CMCloseContainer(c);
}

// A value with no data is written with the marker offset after error 43 and reads back empty.
TEST_F(CaskelContainer, ValueWithoutDataIsWrittenAndReadBack) {
  const std::string path = PathOf("nodata.omf");
  CMContainer c = Create(path);
  ASSERT_NE(c, nullptr);
  CMProperty p = CMRegisterProperty(c, "P");
  CMType t = CMRegisterType(c, "T");
  const CMObjectID id = c->nextUserObjectID++;
  const CMObjectID pid = p->objectID;
  const CMObjectID tid = t->objectID;
  // The value is defined with no data and segment kind 0, and nothing is written into it before
  // the close.
  ASSERT_NE(cmDefineObject(c, id, pid, tid, nullptr, 1, 0, kObjObject, nullptr), nullptr);
  CMCloseContainer(c);
  EXPECT_TRUE(HasError(43));
  const auto bytes = ReadFile(path);
  const std::vector<unsigned char> marker = {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()), bytes.end());
  // Cleared after the close's expected error 43, so the final check covers only the reopen and the
  // read.
  Errors().clear();
  c = Open(path);
  ASSERT_NE(c, nullptr) << ErrorList();
  ValueHeader* v = FindValue(c, id, pid, tid);
  ASSERT_NE(v, nullptr) << ErrorList();
  EXPECT_EQ(v->size, 0u);
  CMCloseContainer(c);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

// A stub loaded lazily gets the generation in force where its entries stand, as at open.
TEST_F(CaskelContainer, LazyLoadKeepsTheGeneration) {
  const std::string path = PathOf("gen.omf");
  CMContainer c = Create(path, kCMWriting, 7);
  ASSERT_NE(c, nullptr);
  CMProperty p = CMRegisterProperty(c, "P");
  CMType t = CMRegisterType(c, "T");
  const CMObjectID first = c->nextUserObjectID++;
  const CMObjectID second = c->nextUserObjectID++;
  ASSERT_NE(PutValue(c, first, p, t, {1, 2}), nullptr);
  ASSERT_NE(PutValue(c, second, p, t, {3}), nullptr);
  const CMObjectID pid = p->objectID;
  const CMObjectID tid = t->objectID;
  CMCloseContainer(c);
  c = Open(path);
  ASSERT_NE(c, nullptr) << ErrorList();
  // The second object must still be a stub after open. The generation checked below is then the
  // one the lazy load assigns, not one set at open.
  CMObject_* o = cmFindObject(c->index, second);
  ASSERT_NE(o, nullptr);
  EXPECT_NE(o->flags & kObjStub, 0);
  ValueHeader* v = FindValue(c, second, pid, tid);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->generation, 7u);
  EXPECT_EQ(c->generation, 7u);
  CMCloseContainer(c);
}

TEST_F(CaskelContainer, InfoOfANewContainer) {
  // Generation 4 and container flags 0x20 are given at creation and must come back unchanged while
  // the container is being written.
  CMContainer c = Create(PathOf("info.omf"), kCMWriting, 4, 0x20);
  ASSERT_NE(c, nullptr);
  CMGeneration generation = 0;
  CMSize32 kb = 0;
  CMContainerFlags flags = 0;
  char type[16] = {};
  CMContainerModeFlags mode = 0;
  CMGetContainerInfo(c, &generation, &kb, &flags, type, &mode);
  EXPECT_EQ(generation, 4u);
  // A container just created reports a size of 1 in kb.
  EXPECT_EQ(kb, 1u);
  EXPECT_EQ(flags, 0x20);
  EXPECT_STREQ(type, "OMFI");
  EXPECT_EQ(mode, kCMOpenModeWriting);
  EXPECT_EQ(CMGetSession(c), session_);
  // Every out-pointer may be null; the call must then write nothing.
  CMGetContainerInfo(c, nullptr, nullptr, nullptr, nullptr, nullptr);
  CMCloseContainer(c);
  c = Open(PathOf("info.omf"), kCMReuseFile);
  ASSERT_NE(c, nullptr);
  CMGetContainerInfo(c, &generation, nullptr, &flags, nullptr, &mode);
  EXPECT_EQ(generation, 4u);
  // After a reopen for update, the flags read back differ from the 0x20 given at creation, and the
  // test pins their exact value.
  EXPECT_EQ(flags, 0x0121);
  EXPECT_EQ(mode, kCMOpenModeUpdating);
  CMCloseContainer(c);
  c = Open(PathOf("info.omf"));
  CMGetContainerInfo(c, nullptr, nullptr, nullptr, nullptr, &mode);
  EXPECT_EQ(mode, kCMOpenModeReading);
  CMCloseContainer(c);
  // A null container gives a null session.
  EXPECT_EQ(CMGetSession(nullptr), nullptr);
}

// One refused open: create chooses CMOpenNewContainer rather than CMOpenContainer, and error and
// text are what the first reported error must be.
struct RefusedOpen {
  const char* name;
  bool create;
  CMContainerUseMode flags;
  CMGeneration generation;
  CMErrorNbr error;
  const char* text;  // expected message text
};

class CaskelRefusedOpen : public CaskelTest, public ::testing::WithParamInterface<RefusedOpen> {};

TEST_P(CaskelRefusedOpen, ReportsItsError) {
  const RefusedOpen& r = GetParam();
  const std::string path = PathOf("refused.omf");
  // An existing file is made first, so the check at the end can prove that the refused open left
  // its bytes untouched.
  MakeEmpty(path);
  const auto before = ReadFile(path);
  Errors().clear();
  CMContainer c = r.create ? Create(path, r.flags, r.generation) : Open(path, r.flags);
  EXPECT_EQ(c, nullptr);
  ASSERT_FALSE(Errors().empty());
  // The refusal must be the first error reported, not one that follows from it.
  EXPECT_EQ(Errors().front().number, r.error) << ErrorList();
  EXPECT_EQ(Errors().front().message, r.text);
  EXPECT_EQ(ReadFile(path), before);  // nothing touched
}

// Generation 0 and two update modes at once are refused on create. Converting and update-target
// modes are refused by CMOpenContainer, which takes neither.
const RefusedOpen kRefusedOpens[] = {
    {"Generation0", true, kCMWriting, 0, 73,
     "Invalid generation number (0) passed to CMOpenNewContainer (container \"OMFI\")"},
    {"AmbiguousUpdate", true, kCMUpdateByAppend | kCMUpdateTarget, 1, 97,
     "Ambiguous updating useFlags passed to CMOpenNewContainer(...\"OMFI\"...) - "
     "kCMUpdateByAppend, kCMUpdateTarget"},
    {"AmbiguousConverting", true, kCMConverting | kCMUpdateByAppend, 1, 97,
     "Ambiguous updating useFlags passed to CMOpenNewContainer(...\"OMFI\"...) - kCMConverting, "
     "kCMUpdateByAppend"},
    {"OpenConverting", false, kCMConverting, 1, 11,
     "Cannot do a CMOpenContainer(...\"OMFI\"...) with useFlags set for kCMConverting"},
    {"OpenUpdateTarget", false, kCMUpdateTarget, 1, 11,
     "Cannot do a CMOpenContainer(...\"OMFI\"...) with useFlags set for kCMUpdateTarget"},
};
// The name generator uses each case's name, which also becomes part of the scratch folder's name.
INSTANTIATE_TEST_SUITE_P(Cases, CaskelRefusedOpen, ::testing::ValuesIn(kRefusedOpens),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaskelContainer, UnknownTypeNameAndMissingHandlers) {
  // A null file record is passed, because neither open is expected to succeed.
  CMRefCon refCon = createRefConForMyHandlers(session_, PathOf("x.omf").c_str(), nullptr, nullptr);
  EXPECT_EQ(CMOpenNewContainer(session_, refCon, "NOPE", kCMWriting, 1, 0), nullptr);
  EXPECT_EQ(Errors().back().number, 6);
  EXPECT_EQ(Errors().back().message, "Metahandler was not defined for type \"NOPE\"");
  // A lambda without captures converts to the plain handler pointer. It hides two required
  // operations, so the open must fail listing both, in the order they are missing.
  CMSetMetaHandler(session_, "HALF", [](CMType, const char* op) -> CMHandlerAddr {
    if (std::strcmp(op, "Tamrik:ReadLabel") == 0 || std::strcmp(op, "Tamrik:FormatData") == 0)
      return nullptr;
    return containerMetahandler(nullptr, op);
  });
  EXPECT_EQ(CMOpenContainer(session_, refCon, "HALF", 0), nullptr);
  EXPECT_EQ(Errors().back().number, 9);
  EXPECT_EQ(
      Errors().back().message,
      "Handler routine(s) missing for operation type(s): Tamrik:ReadLabel, Tamrik:FormatData");
  // Neither failed open may create a file. No container took the refCon, so the test frees it
  // itself.
  EXPECT_FALSE(std::filesystem::exists(PathOf("x.omf")));
  CMFree(nullptr, refCon, session_);
}

TEST_F(CaskelContainer, CreatingReplacesAnExistingFile) {
  const std::string path = PathOf("replace.omf");
  WriteFile(path, std::vector<unsigned char>(5000, 0x55));
  MakeEmpty(path);
  // The old file held 5000 bytes, and the new empty container is 112 bytes, so creating must
  // replace the old contents rather than write over their start.
  EXPECT_EQ(ReadFile(path).size(), 112u);
}

TEST_F(CaskelContainer, Version1ContainerRoundTrip) {
  const std::string path = PathOf("v1.omf");
  CMContainer c = Create(path);
  ASSERT_NE(c, nullptr);
  CMSetContainerVersion1(c);
  CMProperty p = CMRegisterProperty(c, "P1");
  CMType t = CMRegisterType(c, "T1");
  const CMObjectID id = c->nextUserObjectID++;
  const auto big = Bytes(3000, 5);
  ASSERT_NE(PutValue(c, id, p, t, {9, 8, 7}), nullptr);
  // The same object gets a second property: 3000 bytes in chunks of 1000, which makes three file
  // segments.
  ASSERT_NE(PutValue(c, id + 0, CMRegisterProperty(c, "P2"), t, big, 1000), nullptr);
  const CMObjectID pid = p->objectID;
  const CMObjectID tid = t->objectID;
  CMCloseContainer(c);
  ASSERT_TRUE(Errors().empty()) << ErrorList();
  const auto bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(bytes[bytes.size() - 12], 1);  // major version 1, little-endian
  EXPECT_EQ(bytes[bytes.size() - 16], 1);  // byte-order flags: the file's revision code is not 0
  c = Open(path);
  ASSERT_NE(c, nullptr) << ErrorList();
  ValueHeader* v = FindValue(c, id, pid, tid);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(ValueData(v), (std::vector<unsigned char>{9, 8, 7}));
  GlobalNameEntry* p2 = cmLookupGlobalName(c->names, "P2");
  ASSERT_NE(p2, nullptr);
  v = FindValue(c, id, p2->segment->value->property->object->objectID, tid);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(ValueData(v), big);
  CMCloseContainer(c);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

// A container read in the 1.0 layout and updated in place is written in that layout again: its
// label and both its TOCs agree, and everything reads back.
TEST_F(CaskelContainer, Version1ContainerUpdatedInPlaceKeepsItsLayout) {
  const std::string path = PathOf("v1update.omf");
  CMContainer c = Create(path);
  ASSERT_NE(c, nullptr);
  CMSetContainerVersion1(c);
  CMProperty p = CMRegisterProperty(c, "P1");
  CMType t = CMRegisterType(c, "T1");
  const CMObjectID first = c->nextUserObjectID++;
  ASSERT_NE(PutValue(c, first, p, t, Bytes(300, 1)), nullptr);
  CMCloseContainer(c);
  c = Open(path, kCMReuseFile);
  ASSERT_NE(c, nullptr) << ErrorList();
  // The handles of the closed container are gone, so the names are registered again to get the
  // existing IDs.
  p = CMRegisterProperty(c, "P1");
  t = CMRegisterType(c, "T1");
  const CMObjectID second = c->nextUserObjectID++;
  ASSERT_NE(PutValue(c, second, p, t, Bytes(200, 2)), nullptr);
  CMCloseContainer(c);
  ASSERT_TRUE(Errors().empty()) << ErrorList();
  const auto bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(bytes[bytes.size() - 12], 1);  // major version 1
  c = Open(path);
  ASSERT_NE(c, nullptr) << ErrorList();
  const CMObjectID pid = CMRegisterProperty(c, "P1")->objectID;
  const CMObjectID tid = CMRegisterType(c, "T1")->objectID;
  ValueHeader* v = FindValue(c, first, pid, tid);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(ValueData(v), Bytes(300, 1));
  v = FindValue(c, second, pid, tid);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(ValueData(v), Bytes(200, 2));
  CMCloseContainer(c);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

// A container that lives in a value of another: the standard handlers plus a ReturnParentValue
// handler that names the value.
ValueHeader* gParentValue = nullptr;
// The reference constant is ignored, and every container opened with this type gets the same
// parent value.
CMValue ReturnParent(CMRefCon) { return gParentValue; }
// The standard handlers plus ReturnParentValue, which names the value in gParentValue as the
// child's parent.
CMHandlerAddr EmbeddedHandlers(CMType target, const char* operation) {
  if (std::strcmp(operation, "Tamrik:ReturnParentValue") == 0)
    return reinterpret_cast<CMHandlerAddr>(ReturnParent);
  return containerMetahandler(target, operation);
}

struct EmbeddedCase {
  const char* name;
  bool childWriting;
  bool parentWriting;
  bool valueHasData;
  // The error the child's open must report. A case with error 0 must embed and bind.
  CMErrorNbr error;           // 0: embeds
  bool damagedChild = false;  // the child's own file fails after it was bound
};

class CaskelEmbedded : public CaskelTest, public ::testing::WithParamInterface<EmbeddedCase> {};

TEST_P(CaskelEmbedded, BindsToItsParentValue) {
  const EmbeddedCase& e = GetParam();
  const std::string parentPath = PathOf("parent.omf");
  // The reading cases need the parent already on disk with its value, written before the parent is
  // opened.
  if (!e.parentWriting) {
    CMContainer c = Create(parentPath);
    ASSERT_NE(c, nullptr);
    // Registered before the value takes its ID, which the reading cases look up: the order in
    // which a call's arguments are evaluated is up to the compiler.
    CMType t = CMRegisterType(c, "T");
    CMProperty p = CMRegisterProperty(c, "P");
    ASSERT_NE(
        PutValue(c, c->nextUserObjectID++, p, t,
                 e.valueHasData ? std::vector<unsigned char>(40, 1) : std::vector<unsigned char>{}),
        nullptr);
    CMCloseContainer(c);
  }
  CMContainer parent = e.parentWriting ? Create(parentPath) : Open(parentPath);
  ASSERT_NE(parent, nullptr) << ErrorList();
  CMProperty p = CMRegisterProperty(parent, "P");
  CMType t = CMRegisterType(parent, "T");
  if (e.parentWriting) {
    gParentValue =
        PutValue(parent, parent->nextUserObjectID++, p, t,
                 e.valueHasData ? std::vector<unsigned char>(40, 1) : std::vector<unsigned char>{});
  } else {
    // The registrations in the writing step took kCMMinUserObjectID for T and kCMMinUserObjectID +
    // 1 for P, so the value's object is kCMMinUserObjectID + 2.
    gParentValue = FindValue(parent, kCMMinUserObjectID + 2, p->objectID, t->objectID);
  }
  ASSERT_NE(gParentValue, nullptr);
  CMSetMetaHandler(session_, "EMBEDDED", EmbeddedHandlers);
  const std::string childPath = PathOf("child.omf");
  // The child file is written by hand, so the child's own open fails after the binding.
  if (!e.childWriting && e.damagedChild) {
    FileBuilder b;
    b.Code(1), b.Word(2), b.Word(7), b.Word(19), b.Code(9);  // no object 1
    WriteFile(childPath, b.Finish());
  } else if (!e.childWriting) {
    // A reading child needs an existing container file, so an empty one is made.
    MakeEmpty(childPath);
  }
  // Cleared after the preparation, so HasError looks only at the child's open.
  Errors().clear();
  CMRefCon state = createRefConForMyHandlers(session_, childPath.c_str(), nullptr, nullptr);
  CMContainer child = e.childWriting
                          ? CMOpenNewContainer(session_, state, "EMBEDDED", kCMWriting, 1, 0)
                          : CMOpenContainer(session_, state, "EMBEDDED", kCMReading);
  // A refused child must leave the parent value unmarked. The parent is then closed on its own.
  if (e.error != 0) {
    EXPECT_EQ(child, nullptr);
    EXPECT_TRUE(HasError(e.error)) << ErrorList();
    EXPECT_EQ(gParentValue->flags & kValEmbedded, 0);
    CMCloseContainer(parent);
    return;
  }
  ASSERT_NE(child, nullptr) << ErrorList();
  EXPECT_EQ(child->parentValue, gParentValue);
  // A bound child marks the parent value as embedded, protects the object that holds it, and is
  // counted in the parent's embedded containers.
  EXPECT_NE(gParentValue->flags & kValEmbedded, 0);
  EXPECT_NE(gParentValue->property->object->flags & kObjProtected, 0);
  EXPECT_EQ(parent->embeddedContainers.count, 1u);
  // Closing the parent closes the child first.
  CMCloseContainer(parent);
  // No container is left open once the parent is closed, so its close also closed the child.
  EXPECT_EQ(session_->openContainers.count, 0u);
}

// The refusals: 44 for writing into a value that already has data, 71 for reading from an empty
// value, 77 for writing into a parent opened for reading, and 37 for a damaged child.
const EmbeddedCase kEmbeddedCases[] = {
    {"WritingIntoAnEmptyValue", true, true, false, 0},
    {"ReadingFromAValueWithData", false, false, true, 0},
    {"WritingIntoAValueWithData", true, true, true, 44},
    {"ReadingFromAnEmptyValue", false, false, false, 71},
    {"WritingIntoAParentOpenForReading", true, false, false, 77},
    {"DamagedChildLeavesItsParent", false, false, true, 37, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelEmbedded, ::testing::ValuesIn(kEmbeddedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace caskel_test
