// Update layers: a layer appended to its target's file or in a file of its own, what a reader of
// the layer sees (values changed, added and removed through it), the target left as it was, and
// the errors of a layer whose new-values TOC cannot be found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/container/caskel_fixture.h"
#include "tests/support/fault_harness.h"

namespace caskel_test {
namespace {

template <typename F>
CMHandlerAddr Addr(F f) {
  return reinterpret_cast<CMHandlerAddr>(f);
}

// ---- "Test:TargetFile": a dynamic value that reads a container file named by its data --------

int gOpenTargetFiles = 0;

int FileOf(CMValue layer) { return *static_cast<int*>(CMGetValueRefCon(layer)); }

CMSize TargetFileSize(CMValue layer) {
  struct stat st {};
  return fstat(FileOf(layer), &st) == 0 ? static_cast<CMSize>(st.st_size) : 0;
}

CMSize32 TargetFileRead(CMValue layer, void* buffer, CMSize offset, CMSize32 maxSize) {
  const ssize_t got = pread(FileOf(layer), buffer, maxSize, static_cast<off_t>(offset));
  return got < 0 ? 0 : static_cast<CMSize32>(got);
}

void TargetFileRelease(CMValue layer) {
  auto* fd = static_cast<int*>(CMGetValueRefCon(layer));
  close(*fd);
  delete fd;
  --gOpenTargetFiles;
}

CMHandlerAddr TargetFileOps(CMType, const char* operation) {
  if (std::strcmp(operation, "Tamrik:CMGetValueSize") == 0) return Addr(TargetFileSize);
  if (std::strcmp(operation, "Tamrik:CMReadValueData") == 0) return Addr(TargetFileRead);
  if (std::strcmp(operation, "Tamrik:CMReleaseValue") == 0) return Addr(TargetFileRelease);
  return nullptr;
}

CMBoolean TargetFileUse(CMValue value, CMType, CMMetaHandler* ops, CMRefCon* refCon) {
  char path[1024] = {};
  CMReadValueData(value, path, 0, sizeof path - 1);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  *ops = TargetFileOps;
  *refCon = new int(fd);
  ++gOpenTargetFiles;
  return 1;
}

CMBoolean TargetFileNew(CMValue value, CMType type, CMDataPacket packet) {
  char path[1024] = {};
  if (CMScanDataPacket(type, "%s", packet, path) != 1) return 0;
  CMWriteValueData(value, path, 0, static_cast<CMSize32>(std::strlen(path) + 1));
  return 1;
}

CMMetaData TargetFileMeta(CMType) { return "%s"; }

CMHandlerAddr TargetFileType(CMType, const char* operation) {
  if (std::strcmp(operation, "Tamrik:UseValue") == 0) return Addr(TargetFileUse);
  if (std::strcmp(operation, "Tamrik:NewValue") == 0) return Addr(TargetFileNew);
  if (std::strcmp(operation, "Tamrik:DefineMetaData") == 0) return Addr(TargetFileMeta);
  return nullptr;
}

CMType TargetFileTypeOf(CMContainer container) {
  return CMRegisterType(container, "Test:TargetFile");
}
CMType NotDynamicTypeOf(CMContainer container) {
  return CMRegisterType(container, "Test:NotDynamic");
}

using Bytes = std::vector<unsigned char>;
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

enum class Mode { kAppended, kAppendedVersion1, kOwnFile };

struct LayerCase {
  const char* name;
  Mode mode;
};

class CaskelLayers : public CaskelTest, public ::testing::WithParamInterface<LayerCase> {
 protected:
  void SetUp() override {
    CaskelTest::SetUp();
    CMSetMetaHandler(session_, "Test:TargetFile", TargetFileType);
    gOpenTargetFiles = 0;
  }
  void TearDown() override {
    CaskelTest::TearDown();
    EXPECT_EQ(gOpenTargetFiles, 0) << "a target file was left open";
  }

  static Bytes Media() {
    Bytes out(5000);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i * 7 + 3);
    return out;
  }

  // Writes a value through the public calls (a new value, or an existing one overwritten).
  static bool Put(CMObject object, const char* property, const char* type, const Bytes& data) {
    CMContainer c = CMGetObjectContainer(object);
    CMProperty p = CMRegisterProperty(c, property);
    CMType t = CMRegisterType(c, type);
    CMValue v = CMUseValue(object, p, t);
    if (v == nullptr) v = CMNewValue(object, p, t);
    if (v == nullptr) return false;
    CMWriteValueData(v, data.data(), 0, static_cast<CMSize32>(data.size()));
    CMReleaseValue(v);
    return true;
  }

  // A value read back through the public calls; none when the object or value is not there.
  static std::optional<Bytes> Get(CMContainer c, CMObjectID id, const char* property,
                                  const char* type) {
    CMObject object = CMGetObjectWithID(c, id);
    if (object == nullptr) return std::nullopt;
    CMValue v = CMUseValue(object, CMRegisterProperty(c, property), CMRegisterType(c, type));
    CMReleaseObject(object);
    if (v == nullptr) return std::nullopt;
    Bytes out(static_cast<std::size_t>(CMGetValueSize(v)));
    const CMSize32 got = CMReadValueData(v, out.data(), 0, static_cast<CMSize32>(out.size()));
    out.resize(got);
    CMReleaseValue(v);
    return out;
  }

  // The object that a key of a value of type "Test:Keys" refers to; 0 for none.
  static CMObjectID Referenced(CMContainer c, CMObjectID holder, const char* property,
                               const char* key) {
    CMObject object = CMGetObjectWithID(c, holder);
    if (object == nullptr) return 0;
    CMValue v = CMUseValue(object, CMRegisterProperty(c, property), CMRegisterType(c, "Test:Keys"));
    CMReleaseObject(object);
    if (v == nullptr) return 0;
    CMReference k{};
    std::memcpy(k.data, key, 4);
    CMObject found = CMGetReferencedObject(v, &k);
    CMReleaseValue(v);
    if (found == nullptr) return 0;
    const CMObjectID id = found->objectID;
    CMReleaseObject(found);
    return id;
  }

  // The objects with a name, in the order a reader walks them.
  static std::vector<CMObjectID> Named(CMContainer c) {
    std::vector<CMObjectID> ids;
    CMProperty name = CMRegisterProperty(c, "Test:Name");
    for (CMObject o = CMGetNextObjectWithProperty(c, nullptr, name); o != nullptr;
         o = CMGetNextObjectWithProperty(c, o, name)) {
      ids.push_back(o->objectID);
      CMReleaseObject(o);
    }
    return ids;
  }

  // The base: three named objects, the first with a media value of several kilobytes, the
  // second with a note kept as an immediate.
  void WriteBase(const std::string& path) {
    CMContainer c = Create(path);
    ASSERT_NE(c, nullptr);
    const char* names[] = {"first object", "second", "doomed"};
    for (const char* name : names) {
      CMObject o = CMNewObject(c);
      ASSERT_NE(o, nullptr);
      ids_.push_back(o->objectID);
      ASSERT_TRUE(Put(o, "Test:Name", "Test:Text", Text(name)));
      if (ids_.size() == 1) ASSERT_TRUE(Put(o, "Test:Media", "Test:Blob", Media()));
      if (ids_.size() == 2) ASSERT_TRUE(Put(o, "Test:Note", "Test:Text", Text("ab")));
      CMReleaseObject(o);
    }
    CMCloseContainer(c);
    ASSERT_TRUE(Errors().empty()) << ErrorList();
  }

  void ExpectBase(CMContainer c) {
    EXPECT_EQ(Get(c, ids_[0], "Test:Name", "Test:Text"), Text("first object"));
    EXPECT_EQ(Get(c, ids_[0], "Test:Media", "Test:Blob"), Media());
    EXPECT_EQ(Get(c, ids_[1], "Test:Note", "Test:Text"), Text("ab"));
    EXPECT_EQ(Get(c, ids_[1], "Test:Note", "Test:Blob"), std::nullopt);
    EXPECT_EQ(Get(c, ids_[2], "Test:Name", "Test:Text"), Text("doomed"));
    EXPECT_EQ(Named(c), ids_);
  }

  std::string BasePath() const { return PathOf("base.omf"); }
  // The file a reader opens to see the layer.
  std::string LayerPath() const {
    return GetParam().mode == Mode::kOwnFile ? PathOf("layer.omf") : BasePath();
  }

  CMContainer NewLayer() {
    if (GetParam().mode == Mode::kOwnFile) {
      return CreateLayer(LayerPath(), TargetFileTypeOf, BasePath());
    }
    CMContainer layer = Create(BasePath(), kCMUpdateByAppend);
    if (layer != nullptr && GetParam().mode == Mode::kAppendedVersion1) {
      CMSetContainerVersion1(layer);
    }
    return layer;
  }

  // The base as a reader of it alone sees it: the target file itself, or the bytes the layer was
  // appended to.
  CMContainer OpenBaseAlone(const Bytes& before) {
    if (GetParam().mode == Mode::kOwnFile) return Open(BasePath());
    const Bytes now = ReadFile(BasePath());
    EXPECT_GT(now.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), now.begin()))
        << "the layer changed the bytes it was appended to";
    WriteFile(PathOf("alone.omf"), Bytes(now.begin(), now.begin() + before.size()));
    return Open(PathOf("alone.omf"));
  }

  std::vector<CMObjectID> ids_;
};

// A layer changes a value in part, adds a value and an object, deletes an object; a reader of the
// layer sees exactly that over the base, and the base alone is as it was.
TEST_P(CaskelLayers, RoundTripOverTheBase) {
  WriteBase(BasePath());
  const Bytes before = ReadFile(BasePath());
  CMContainer layer = NewLayer();
  ASSERT_NE(layer, nullptr) << ErrorList();
  CMContainerModeFlags mode = 0;
  CMGetContainerInfo(layer, nullptr, nullptr, nullptr, nullptr, &mode);
  EXPECT_EQ(mode, kCMOpenModeUpdating);
  // Through the layer the base reads as it is.
  ExpectBase(layer);
  CMObject first = CMGetObjectWithID(layer, ids_[0]);
  ASSERT_NE(first, nullptr);
  CMValue name =
      CMUseValue(first, CMRegisterProperty(layer, "Test:Name"), CMRegisterType(layer, "Test:Text"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(CMGetValueContainer(name), layer);  // a value of the target answers for the layer
  CMWriteValueData(name, "FIRST", 0, 5);
  CMInsertValueData(name, "!", 12, 1);
  CMReleaseValue(name);
  CMReleaseObject(first);
  CMObject second = CMGetObjectWithID(layer, ids_[1]);
  ASSERT_TRUE(Put(second, "Test:Note", "Test:Blob", Text("added through the layer")));
  CMReleaseObject(second);
  CMObject doomed = CMGetObjectWithID(layer, ids_[2]);
  CMDeleteObject(doomed);
  CMObject fourth = CMNewObject(layer);
  ASSERT_NE(fourth, nullptr);
  const CMObjectID fourthID = fourth->objectID;
  EXPECT_GT(fourthID, ids_.back());
  ASSERT_TRUE(Put(fourth, "Test:Name", "Test:Fresh", Text("fourth")));
  ASSERT_TRUE(Put(fourth, "Test:Name", "Test:Text", Text("fourth")));
  CMReleaseObject(fourth);
  CMCloseContainer(layer);
  ASSERT_TRUE(Errors().empty()) << ErrorList();
  if (GetParam().mode == Mode::kOwnFile) {
    EXPECT_EQ(ReadFile(BasePath()), before) << "the target's bytes changed";
  }

  layer = Open(LayerPath());
  ASSERT_NE(layer, nullptr) << ErrorList();
  EXPECT_EQ(Get(layer, ids_[0], "Test:Name", "Test:Text"), Text("FIRST object!"));
  EXPECT_EQ(Get(layer, ids_[0], "Test:Media", "Test:Blob"), Media());
  EXPECT_EQ(Get(layer, ids_[1], "Test:Name", "Test:Text"), Text("second"));
  EXPECT_EQ(Get(layer, ids_[1], "Test:Note", "Test:Text"), Text("ab"));
  EXPECT_EQ(Get(layer, ids_[1], "Test:Note", "Test:Blob"), Text("added through the layer"));
  EXPECT_EQ(CMGetObjectWithID(layer, ids_[2]), nullptr);
  EXPECT_EQ(Get(layer, fourthID, "Test:Name", "Test:Fresh"), Text("fourth"));
  EXPECT_EQ(Named(layer), (std::vector<CMObjectID>{ids_[0], ids_[1], fourthID}));
  CMType fresh = CMRegisterType(layer, "Test:Fresh");
  ASSERT_NE(fresh, nullptr);
  EXPECT_STREQ(CMGetGlobalName(fresh), "Test:Fresh");
  CMReleaseObject(fresh);
  CMCloseContainer(layer);
  EXPECT_TRUE(Errors().empty()) << ErrorList();

  CMContainer base = OpenBaseAlone(before);
  ASSERT_NE(base, nullptr) << ErrorList();
  ExpectBase(base);
  CMCloseContainer(base);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

// A layer opened again for writing goes on from what it holds; a second layer appended over a
// layer sees both.
TEST_P(CaskelLayers, LayersGoOnFromWhatTheyHold) {
  WriteBase(BasePath());
  CMContainer layer = NewLayer();
  ASSERT_NE(layer, nullptr) << ErrorList();
  CMObject second = CMGetObjectWithID(layer, ids_[1]);
  ASSERT_TRUE(Put(second, "Test:Name", "Test:Text", Text("renamed")));
  CMReleaseObject(second);
  CMCloseContainer(layer);
  ASSERT_TRUE(Errors().empty()) << ErrorList();

  layer = Open(LayerPath(), kCMReuseFile);
  ASSERT_NE(layer, nullptr) << ErrorList();
  EXPECT_EQ(Get(layer, ids_[1], "Test:Name", "Test:Text"), Text("renamed"));
  CMObject first = CMGetObjectWithID(layer, ids_[0]);
  CMDeleteObjectProperty(first, CMRegisterProperty(layer, "Test:Media"));
  CMReleaseObject(first);
  CMCloseContainer(layer);
  ASSERT_TRUE(Errors().empty()) << ErrorList();

  CMContainer top = Create(LayerPath(), kCMUpdateByAppend);
  ASSERT_NE(top, nullptr) << ErrorList();
  CMObject doomed = CMGetObjectWithID(top, ids_[2]);
  CMDeleteObject(doomed);
  CMCloseContainer(top);
  ASSERT_TRUE(Errors().empty()) << ErrorList();

  top = Open(LayerPath());
  ASSERT_NE(top, nullptr) << ErrorList();
  EXPECT_EQ(Get(top, ids_[0], "Test:Name", "Test:Text"), Text("first object"));
  EXPECT_EQ(Get(top, ids_[0], "Test:Media", "Test:Blob"), std::nullopt);
  EXPECT_EQ(Get(top, ids_[1], "Test:Name", "Test:Text"), Text("renamed"));
  EXPECT_EQ(Get(top, ids_[1], "Test:Note", "Test:Text"), Text("ab"));
  EXPECT_EQ(Named(top), (std::vector<CMObjectID>{ids_[0], ids_[1]}));
  CMCloseContainer(top);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

// An aborted layer, and one whose close fails on a full disk or for want of memory, leave the
// base as it was, byte for byte, and readable.
TEST_P(CaskelLayers, FailedOrAbortedLayerLeavesTheBaseIntact) {
  WriteBase(BasePath());
  const Bytes before = ReadFile(BasePath());
  auto change = [&](CMContainer layer) {
    CMObject first = CMGetObjectWithID(layer, ids_[0]);
    if (first == nullptr) return;
    Put(first, "Test:Media", "Test:Blob", Bytes(9000, 0x42));
    CMReleaseObject(first);
    if (CMObject added = CMNewObject(layer)) {
      Put(added, "Test:Name", "Test:Text", Text("never"));
      CMReleaseObject(added);
    }
  };
  CMContainer layer = NewLayer();
  ASSERT_NE(layer, nullptr) << ErrorList();
  change(layer);
  CMAbortContainer(layer);
  EXPECT_EQ(ReadFile(BasePath()), before);
  CMContainer base = Open(BasePath());
  ASSERT_NE(base, nullptr) << ErrorList();
  ExpectBase(base);
  CMCloseContainer(base);
  // The old layout's close takes the same steps as the appended layer's, swept below.
  if (GetParam().mode == Mode::kAppendedVersion1) return;

  kv_test::FaultSweep sweep;
  sweep.prep = [&] { Errors().clear(); };
  sweep.body = [&] {
    CMContainer c = NewLayer();
    if (c == nullptr) return false;
    change(c);
    CMCloseContainer(c);
    return Errors().empty();
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    EXPECT_EQ(gOpenTargetFiles, 0) << ErrorList();
    gOpenTargetFiles = 0;
    if (run.ok) return;
    EXPECT_FALSE(Errors().empty());
    // The base's bytes stay; a layer appended to them is there whole or not at all.
    const Bytes now = ReadFile(BasePath());
    ASSERT_GE(now.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), now.begin())) << "the base changed";
    if (now.size() != before.size()) {
      Errors().clear();
      CMContainer c = Open(BasePath());
      EXPECT_NE(c, nullptr) << "a partial layer was left: " << ErrorList();
      CMCloseContainer(c);
    }
  };
  sweep.cleanup = [&] {
    WriteFile(BasePath(), before);
    std::filesystem::remove(PathOf("layer.omf"));
  };
  for (const kv_test::Fault& fault :
       {kv_test::DiskFullAfter(512), ContainerAllocationFailsFrom()}) {
    EXPECT_GT(kv_test::RunFaultSweep(fault, sweep), 2u) << fault.name;
  }
}

// TOC object 1's own user properties (where the OMF toolkit keeps its header) change through a
// layer like any object's: a value rewritten, one added, one removed; a reader of the layer sees
// them, and the base alone keeps its own.
TEST_P(CaskelLayers, TOCObjectsUserPropertiesGoThroughTheLayer) {
  {
    CMContainer c = Create(BasePath());
    ASSERT_NE(c, nullptr);
    CMObject head = CMGetObjectWithID(c, kCMTOCObjectID);
    ASSERT_NE(head, nullptr);
    ASSERT_TRUE(Put(head, "Test:Head", "Test:Text", Text("v1")));
    ASSERT_TRUE(Put(head, "Test:Kept", "Test:Text", Text("kept")));
    ASSERT_TRUE(Put(head, "Test:Dropped", "Test:Text", Text("dropped")));
    // The header refers to its objects, as the toolkit's header to its mobs.
    CMObject mob = CMNewObject(c);
    ids_.push_back(mob->objectID);
    ASSERT_TRUE(Put(mob, "Test:Name", "Test:Text", Text("mob")));
    ASSERT_TRUE(Put(head, "Test:Mobs", "Test:Keys", Text("MOB1")));
    CMValue mobs =
        CMUseValue(head, CMRegisterProperty(c, "Test:Mobs"), CMRegisterType(c, "Test:Keys"));
    CMReference key{};
    std::memcpy(key.data, "MOB1", 4);
    ASSERT_NE(CMSetReference(mobs, mob, &key), nullptr);
    CMReleaseValue(mobs);
    CMReleaseObject(mob);
    CMReleaseObject(head);
    CMCloseContainer(c);
    ASSERT_TRUE(Errors().empty()) << ErrorList();
  }
  const Bytes before = ReadFile(BasePath());
  CMContainer layer = NewLayer();
  ASSERT_NE(layer, nullptr) << ErrorList();
  EXPECT_EQ(Get(layer, kCMTOCObjectID, "Test:Head", "Test:Text"), Text("v1"));
  CMObject head = CMGetObjectWithID(layer, kCMTOCObjectID);
  ASSERT_NE(head, nullptr);
  ASSERT_TRUE(Put(head, "Test:Head", "Test:Text", Text("v2")));
  ASSERT_TRUE(Put(head, "Test:Added", "Test:Text", Text("added")));
  CMDeleteObjectProperty(head, CMRegisterProperty(layer, "Test:Dropped"));
  CMReleaseObject(head);
  EXPECT_EQ(Get(layer, kCMTOCObjectID, "Test:Head", "Test:Text"), Text("v2"));
  CMCloseContainer(layer);
  ASSERT_TRUE(Errors().empty()) << ErrorList();

  layer = Open(LayerPath());
  ASSERT_NE(layer, nullptr) << ErrorList();
  EXPECT_EQ(Get(layer, kCMTOCObjectID, "Test:Head", "Test:Text"), Text("v2"));
  EXPECT_EQ(Get(layer, kCMTOCObjectID, "Test:Added", "Test:Text"), Text("added"));
  EXPECT_EQ(Get(layer, kCMTOCObjectID, "Test:Kept", "Test:Text"), Text("kept"));
  EXPECT_EQ(Get(layer, kCMTOCObjectID, "Test:Dropped", "Test:Text"), std::nullopt);
  // (The old layout holds no reference lists: its keys are the objects' IDs.)
  if (GetParam().mode != Mode::kAppendedVersion1) {
    EXPECT_EQ(Referenced(layer, kCMTOCObjectID, "Test:Mobs", "MOB1"), ids_[0]) << ErrorList();
  }
  CMCloseContainer(layer);
  EXPECT_TRUE(Errors().empty()) << ErrorList();

  // Opened again for writing, the layer goes on from what it holds.
  layer = Open(LayerPath(), kCMReuseFile);
  ASSERT_NE(layer, nullptr) << ErrorList();
  head = CMGetObjectWithID(layer, kCMTOCObjectID);
  ASSERT_TRUE(Put(head, "Test:Head", "Test:Text", Text("v3")));
  CMReleaseObject(head);
  CMCloseContainer(layer);
  ASSERT_TRUE(Errors().empty()) << ErrorList();
  layer = Open(LayerPath());
  ASSERT_NE(layer, nullptr) << ErrorList();
  EXPECT_EQ(Get(layer, kCMTOCObjectID, "Test:Head", "Test:Text"), Text("v3"));
  EXPECT_EQ(Get(layer, kCMTOCObjectID, "Test:Added", "Test:Text"), Text("added"));
  EXPECT_EQ(Get(layer, kCMTOCObjectID, "Test:Dropped", "Test:Text"), std::nullopt);
  CMCloseContainer(layer);
  EXPECT_TRUE(Errors().empty()) << ErrorList();

  CMContainer base = OpenBaseAlone(before);
  ASSERT_NE(base, nullptr) << ErrorList();
  EXPECT_EQ(Get(base, kCMTOCObjectID, "Test:Head", "Test:Text"), Text("v1"));
  EXPECT_EQ(Get(base, kCMTOCObjectID, "Test:Dropped", "Test:Text"), Text("dropped"));
  EXPECT_EQ(Get(base, kCMTOCObjectID, "Test:Added", "Test:Text"), std::nullopt);
  CMCloseContainer(base);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

const LayerCase kLayerCases[] = {
    {"AppendedToTheBase", Mode::kAppended},
    {"AppendedInTheOldLayout", Mode::kAppendedVersion1},
    {"InAFileOfItsOwn", Mode::kOwnFile},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelLayers, ::testing::ValuesIn(kLayerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Errors ----------------------------------------------------------------------------------

class CaskelLayerErrors : public CaskelTest {
 protected:
  void SetUp() override {
    CaskelTest::SetUp();
    CMSetMetaHandler(session_, "Test:TargetFile", TargetFileType);
  }
  // A layer over a base whose TOC object 1 no longer names its new-values TOC: the entry of
  // property 8 is made one of property 7 (a free list, which a reader accepts).
  void LayerWithoutNewValues(const std::string& base, const std::string& layer) {
    MakeEmpty(base);
    CMContainer c = CreateLayer(layer, TargetFileTypeOf, base);
    ASSERT_NE(c, nullptr) << ErrorList();
    CMObject added = CMNewObject(c);
    CMValue v = CMNewValue(added, CMRegisterProperty(c, "P"), CMRegisterType(c, "T"));
    CMWriteValueData(v, "data", 0, 4);
    CMReleaseValue(v);
    CMCloseContainer(c);
    ASSERT_TRUE(Errors().empty()) << ErrorList();
    Bytes bytes = ReadFile(layer);
    const Bytes entry = {0x02, 0x08, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00};
    auto at = std::search(bytes.begin(), bytes.end(), entry.begin(), entry.end());
    ASSERT_NE(at, bytes.end());
    at[1] = 0x07;
    WriteFile(layer, bytes);
  }
};

TEST_F(CaskelLayerErrors, ReadingALayerWithoutItsNewValuesTOCIs106) {
  LayerWithoutNewValues(PathOf("base.omf"), PathOf("layer.omf"));
  EXPECT_EQ(Open(PathOf("layer.omf")), nullptr);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, 106);
  EXPECT_EQ(Errors().back().message,
            "\"New values\" TOC offset/size missing in TOC object 1 in container \"layer.omf\"");
  EXPECT_EQ(gOpenTargetFiles, 0);
}

TEST_F(CaskelLayerErrors, ClosingALayerWithoutItsNewValuesEntryIs105AndKeepsTheFile) {
  LayerWithoutNewValues(PathOf("base.omf"), PathOf("layer.omf"));
  const Bytes before = ReadFile(PathOf("layer.omf"));
  CMContainer c = Open(PathOf("layer.omf"), kCMReuseFile);
  ASSERT_NE(c, nullptr) << ErrorList();
  CMObject added = CMNewObject(c);
  CMValue v = CMNewValue(added, CMRegisterProperty(c, "P"), CMRegisterType(c, "T"));
  CMWriteValueData(v, "more data", 0, 9);
  CMReleaseValue(v);
  CMCloseContainer(c);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, 105);
  EXPECT_EQ(Errors().back().message,
            "Internal error! TOC offset to updates TOC subsection not found in container "
            "\"layer.omf\"");
  EXPECT_EQ(ReadFile(PathOf("layer.omf")), before);
  EXPECT_EQ(gOpenTargetFiles, 0);
}

struct RefusedLayer {
  const char* name;
  CMTargetTypeFunction targetType;
  CMErrorNbr error;
  const char* message;
};

class CaskelRefusedLayer : public CaskelLayerErrors,
                           public ::testing::WithParamInterface<RefusedLayer> {};

// Without a dynamic value to reach the target, a layer in its own file is refused, and the
// target is not touched.
TEST_P(CaskelRefusedLayer, ReportsItsError) {
  const RefusedLayer& r = GetParam();
  MakeEmpty(PathOf("base.omf"));
  const Bytes before = ReadFile(PathOf("base.omf"));
  EXPECT_EQ(CreateLayer(PathOf("layer.omf"), r.targetType, PathOf("base.omf")), nullptr);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, r.error);
  EXPECT_EQ(Errors().back().message, r.message);
  EXPECT_EQ(ReadFile(PathOf("base.omf")), before);
}

const RefusedLayer kRefusedLayers[] = {
    {"NoTargetType", nullptr, 98,
     "Dynamic value type handler not defined for updating in container \"layer.omf\""},
    {"TypeWithoutHandlers", NotDynamicTypeOf, 99,
     "Dynamic value in container \"layer.omf\" not created to access target for updating"},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelRefusedLayer, ::testing::ValuesIn(kRefusedLayers),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose target value covers the file itself would open itself for ever: refused.
TEST_F(CaskelLayerErrors, LayerThatIsItsOwnTargetIsRefused) {
  MakeEmpty(PathOf("base.omf"));
  CMContainer c = Create(PathOf("base.omf"), kCMUpdateByAppend);
  ASSERT_NE(c, nullptr) << ErrorList();
  CMCloseContainer(c);
  ASSERT_TRUE(Errors().empty()) << ErrorList();
  // The target value's length becomes the whole file's.
  Bytes bytes = ReadFile(PathOf("base.omf"));
  const Bytes entry = {0x02, 0x09, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00,
                       0x05, 0x00, 0x00, 0x00, 0x00, 0x70, 0x00, 0x00, 0x00};
  auto at = std::search(bytes.begin(), bytes.end(), entry.begin(), entry.end());
  ASSERT_NE(at, bytes.end()) << Hex(bytes);
  cmPutNumber(&at[14], 4, bytes.size(), 1);
  WriteFile(PathOf("base.omf"), bytes);
  EXPECT_EQ(Open(PathOf("base.omf")), nullptr);
  EXPECT_FALSE(Errors().empty());
}

// A layer of count small objects whose target value is the whole layer file, TOC and label
// included (the objects' property and type are named nowhere: only a load would tell).
Bytes LayerThatHoldsItself(std::uint32_t count) {
  const auto build = [count](std::uint32_t targetLength) {
    FileBuilder file;
    file.Object1(1, kCMMinUserObjectID + count);
    file.Code(2), file.Word(kCMTOCNewValuesTOCProperty), file.Word(kCMTOCValueTypeID);
    file.Code(5), file.Word(0), file.Word(0);
    file.Code(2), file.Word(kCMTOCTargetProperty), file.Word(kCMTargetContainerType);
    file.Code(5), file.Word(0), file.Word(targetLength);
    for (std::uint32_t i = 0; i < count; ++i) {
      file.Code(1), file.Word(kCMMinUserObjectID + i), file.Word(0x20000), file.Word(0x20001);
      file.Code(9);
    }
    return file.Finish(2, 0, 0xFFFF, static_cast<std::uint16_t>(file.toc.size() / 1024 + 1));
  };
  const std::size_t size = build(0).size();  // the target's length does not change the size
  return build(static_cast<std::uint32_t>(size));
}

// The first level already sees that the target holds the layer: its own TOC is not read again
// inside it, level after level, until the nesting bound.
TEST_F(CaskelLayerErrors, LayerThatHoldsItselfIsRefusedAtOnce) {
  const Bytes bytes = LayerThatHoldsItself(70000);
  ASSERT_LT(bytes.size(), 1000000u);
  WriteFile(PathOf("itself.omf"), bytes);
  EXPECT_EQ(Open(PathOf("itself.omf")), nullptr);
  ASSERT_EQ(Errors().size(), 1u) << ErrorList();
  EXPECT_EQ(Errors().back().message,
            "Target value holds its own layer's TOC in container \"itself.omf\"");
}

// ---- A target no larger than the bytes that hold it -----------------------------------------

struct TargetBytesCase {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;  // offset, length
  const char* refusal;                                            // none: the layer opens
};

class CaskelTargetBytes : public CaskelLayerErrors,
                          public ::testing::WithParamInterface<TargetBytesCase> {};

constexpr std::uint32_t kEmptyContainerBytes = 112;

// A layer file that holds an empty container at its start and names, as its target, the given
// segments of itself.
TEST_P(CaskelTargetBytes, SegmentsNamingNoByteTwiceOpen) {
  MakeEmpty(PathOf("base.omf"));
  FileBuilder file;
  file.data = ReadFile(PathOf("base.omf"));
  ASSERT_EQ(file.data.size(), kEmptyContainerBytes);
  file.Object1(1, kCMMinUserObjectID);
  file.Code(2), file.Word(kCMTOCNewValuesTOCProperty), file.Word(kCMTOCValueTypeID);
  file.Code(5), file.Word(0), file.Word(0);
  file.Code(2), file.Word(kCMTOCTargetProperty), file.Word(kCMTargetContainerType);
  const auto& segments = GetParam().segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    file.Code(i + 1 < segments.size() ? 6 : 5);
    file.Word(segments[i].first), file.Word(segments[i].second);
  }
  WriteFile(PathOf("layer.omf"), file.Finish());
  CMContainer c = Open(PathOf("layer.omf"));
  if (GetParam().refusal == nullptr) {
    EXPECT_NE(c, nullptr) << ErrorList();
    CMCloseContainer(c);
    EXPECT_TRUE(Errors().empty()) << ErrorList();
    return;
  }
  EXPECT_EQ(c, nullptr);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().message, GetParam().refusal) << ErrorList();
}

const TargetBytesCase kTargetBytesCases[] = {
    {"TheBaseOnce", {{0, kEmptyContainerBytes}}, nullptr},
    {"TheBaseInTwoParts", {{0, 64}, {64, kEmptyContainerBytes - 64}}, nullptr},
    {"TheBaseTwice",
     {{0, kEmptyContainerBytes}, {0, kEmptyContainerBytes}},
     "Target value names the same bytes twice in container \"layer.omf\""},
    {"PartsThatOverlap",
     {{0, 64}, {60, kEmptyContainerBytes - 60}},
     "Target value names the same bytes twice in container \"layer.omf\""},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelTargetBytes, ::testing::ValuesIn(kTargetBytesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A layer's new-values TOC may not make a value larger than the layer's file either: one whose
// ten thousand segments name its target's bytes over and over is refused as the layer opens.
TEST_F(CaskelLayerErrors, NewValueLargerThanTheLayerFileIsRefused) {
  MakeEmpty(PathOf("base.omf"));
  FileBuilder file;
  file.data = ReadFile(PathOf("base.omf"));
  ASSERT_EQ(file.data.size(), kEmptyContainerBytes);
  FileBuilder newValues;  // only its TOC codes are used
  // Its entries, like the first TOC's, never cross a buffer: here, of 1 KB.
  const auto endBuffer = [&newValues](std::size_t multiple) {
    newValues.Code(24);
    while (newValues.toc.size() % multiple != 0) newValues.Code(0xFF);
  };
  newValues.Code(1), newValues.Word(kCMMinUserObjectID), newValues.Word(kCMTOCFreeProperty);
  newValues.Word(kCMTOCValueTypeID);
  constexpr int kSegments = 10000;
  for (int i = 0; i < kSegments; ++i) {
    if (newValues.toc.size() % 1024 > 1024 - 10) endBuffer(1024);
    newValues.Code(i + 1 < kSegments ? 6 : 5), newValues.Word(0);
    newValues.Word(kEmptyContainerBytes);
  }
  endBuffer(4);
  const auto at = static_cast<std::uint32_t>(file.data.size());
  const auto size = static_cast<std::uint32_t>(newValues.toc.size());
  file.data.insert(file.data.end(), newValues.toc.begin(), newValues.toc.end());
  file.Object1(1, kCMMinUserObjectID + 1);
  file.Code(2), file.Word(kCMTOCNewValuesTOCProperty), file.Word(kCMTOCValueTypeID);
  file.Code(5), file.Word(at), file.Word(size);
  file.Code(2), file.Word(kCMTOCTargetProperty), file.Word(kCMTargetContainerType);
  file.Code(5), file.Word(0), file.Word(kEmptyContainerBytes);
  WriteFile(PathOf("layer.omf"), file.Finish());
  EXPECT_EQ(Open(PathOf("layer.omf")), nullptr);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().message, "Value larger than its file in container \"layer.omf\"")
      << ErrorList();
}

// The fuzz seed of a small file that names a region of itself a thousand times over: refused
// before its target is read, as soon as its TOC holds a value larger than the file.
TEST_F(CaskelLayerErrors, ASmallFileNamingAHugeTargetIsRefused) {
  const std::string seed = KV_TEST_DATA "/container/layer-names-its-base-1000-times.omf";
  const Bytes bytes = ReadFile(seed);
  ASSERT_GT(bytes.size(), 8000u);
  WriteFile(PathOf("repeats.omf"), bytes);
  EXPECT_EQ(Open(PathOf("repeats.omf")), nullptr);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().message, "Value larger than its file in container \"repeats.omf\"");
  EXPECT_EQ(gOpenTargetFiles, 0);
}

// ---- References through a layer, over a target of either byte order ------------------------

struct TargetOrder {
  const char* name;
  bool littleEndian;
};

class CaskelLayerReferences : public CaskelTest, public ::testing::WithParamInterface<TargetOrder> {
 protected:
  static CMReference Key(const char* text) {
    CMReference key{};
    std::memcpy(key.data, text, 4);
    return key;
  }
  static CMValue RefsOf(CMContainer c, CMObjectID id) {
    CMObject object = CMGetObjectWithID(c, id);
    if (object == nullptr) return nullptr;
    CMValue v =
        CMUseValue(object, CMRegisterProperty(c, "Test:Refs"), CMRegisterType(c, "Test:Keys"));
    CMReleaseObject(object);
    return v;
  }
  static CMObjectID Resolve(CMContainer c, CMObjectID holder, const char* key) {
    CMValue v = RefsOf(c, holder);
    if (v == nullptr) return 0;
    const CMReference k = Key(key);
    CMObject found = CMGetReferencedObject(v, &k);
    CMReleaseValue(v);
    if (found == nullptr) return 0;
    const CMObjectID id = found->objectID;
    CMReleaseObject(found);
    return id;
  }
  static std::string NameOf(CMContainer c, CMObjectID id) {
    CMObject object = CMGetObjectWithID(c, id);
    if (object == nullptr) return "";
    CMValue v =
        CMUseValue(object, CMRegisterProperty(c, "Test:Name"), CMRegisterType(c, "Test:Text"));
    CMReleaseObject(object);
    if (v == nullptr) return "";
    std::string out(static_cast<std::size_t>(CMGetValueSize(v)), '\0');
    out.resize(CMReadValueData(v, out.data(), 0, static_cast<CMSize32>(out.size())));
    CMReleaseValue(v);
    return out;
  }
  static CMObjectID NewNamed(CMContainer c, const char* name) {
    CMObject o = CMNewObject(c);
    if (o == nullptr) return 0;
    CMValue v = CMNewValue(o, CMRegisterProperty(c, "Test:Name"), CMRegisterType(c, "Test:Text"));
    CMWriteValueData(v, name, 0, static_cast<CMSize32>(std::strlen(name)));
    CMReleaseValue(v);
    const CMObjectID id = o->objectID;
    CMReleaseObject(o);
    return id;
  }

  // The target: an empty container in the case's byte order, updated in place with object x and
  // object y, whose references map KEY1 to x; it stays in its byte order.
  void WriteTarget() {
    FileBuilder file(GetParam().littleEndian);
    file.Object1(1, kCMMinUserObjectID);
    WriteFile(PathOf("base.omf"), file.Finish());
    CMContainer c = Open(PathOf("base.omf"), kCMReuseFile);
    ASSERT_NE(c, nullptr) << ErrorList();
    x_ = NewNamed(c, "x");
    y_ = NewNamed(c, "y");
    CMObject y = CMGetObjectWithID(c, y_);
    CMValue refs =
        CMNewValue(y, CMRegisterProperty(c, "Test:Refs"), CMRegisterType(c, "Test:Keys"));
    CMWriteValueData(refs, "KEY1", 0, 4);
    CMObject x = CMGetObjectWithID(c, x_);
    CMReference key = Key("KEY1");
    ASSERT_NE(CMSetReference(refs, x, &key), nullptr);
    CMReleaseObject(x);
    CMReleaseValue(refs);
    CMReleaseObject(y);
    CMCloseContainer(c);
    ASSERT_TRUE(Errors().empty()) << ErrorList();
    const Bytes label = ReadFile(PathOf("base.omf"));
    ASSERT_GE(label.size(), kCMLabelSize);
    EXPECT_EQ(cmLabelIsLittleEndian(&label[label.size() - kCMLabelSize]) != 0,
              GetParam().littleEndian);
  }

  CMObjectID x_ = 0;
  CMObjectID y_ = 0;
};

// A layer appended to the target renames y; y's reference still resolves after reopening, and a
// second reference made through a later layer resolves beside it.
TEST_P(CaskelLayerReferences, ResolveAfterAChangeThroughALayer) {
  WriteTarget();
  CMContainer layer = Create(PathOf("base.omf"), kCMUpdateByAppend);
  ASSERT_NE(layer, nullptr) << ErrorList();
  CMObject y = CMGetObjectWithID(layer, y_);
  CMValue name =
      CMUseValue(y, CMRegisterProperty(layer, "Test:Name"), CMRegisterType(layer, "Test:Text"));
  ASSERT_NE(name, nullptr);
  CMWriteValueData(name, "renamed y", 0, 9);
  CMReleaseValue(name);
  CMReleaseObject(y);
  CMCloseContainer(layer);
  ASSERT_TRUE(Errors().empty()) << ErrorList();

  CMContainer c = Open(PathOf("base.omf"));
  ASSERT_NE(c, nullptr) << ErrorList();
  EXPECT_EQ(Resolve(c, y_, "KEY1"), x_);
  CMCloseContainer(c);
  EXPECT_TRUE(Errors().empty()) << ErrorList();

  layer = Create(PathOf("base.omf"), kCMUpdateByAppend);
  ASSERT_NE(layer, nullptr) << ErrorList();
  const CMObjectID z = NewNamed(layer, "z");
  CMValue refs = RefsOf(layer, y_);
  ASSERT_NE(refs, nullptr);
  CMObject zObject = CMGetObjectWithID(layer, z);
  CMReference second = Key("KEY2");
  EXPECT_NE(CMSetReference(refs, zObject, &second), nullptr);
  CMReleaseObject(zObject);
  EXPECT_EQ(CMCountReferences(refs), 2u);
  CMReleaseValue(refs);
  EXPECT_EQ(Resolve(layer, y_, "KEY1"), x_);
  EXPECT_EQ(Resolve(layer, y_, "KEY2"), z);
  CMCloseContainer(layer);
  ASSERT_TRUE(Errors().empty()) << ErrorList();

  c = Open(PathOf("base.omf"));
  ASSERT_NE(c, nullptr) << ErrorList();
  EXPECT_EQ(Resolve(c, y_, "KEY1"), x_);
  EXPECT_EQ(Resolve(c, y_, "KEY2"), z);
  EXPECT_EQ(NameOf(c, y_), "renamed y");
  CMCloseContainer(c);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

const TargetOrder kTargetOrders[] = {
    {"BigEndianTarget", false},
    {"LittleEndianTarget", true},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelLayerReferences, ::testing::ValuesIn(kTargetOrders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace caskel_test
