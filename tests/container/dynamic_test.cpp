// Dynamic values and data packets: layers that registered type handlers put over values, value
// calls routed through them, taking them down, and the packets that carry a new value's
// arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/container/caskel_fixture.h"
#include "tests/support/fault_harness.h"

namespace caskel_test {
namespace {

// Any handler function is cast to the generic CMHandlerAddr that metahandlers return. Whoever
// calls it must cast it back to the handler's real signature, so each operation name below must be
// paired with a function of the matching type.
template <typename F>
CMHandlerAddr Addr(F f) {
  return reinterpret_cast<CMHandlerAddr>(f);
}

// What the handlers saw and did.
struct Record {
  // Default key that XorUse hands out by address as the layer's refCon. XorNew overwrites it, and
  // tests set it again before reusing a value after a reopen, because no NewValue runs then.
  unsigned char key = 0x5A;
  int uses = 0;
  int releases = 0;
  int reads = 0;
  int writes = 0;
  std::vector<std::string> newValues;  // "<type>:<fields>" in call order
  std::vector<unsigned char> packet;   // the last packet, with its NUL
  // Starts at 99 so a test can tell that RecurseSize ran and stored the result of its nested call,
  // which is 0 when that call is refused.
  CMSize innerSize = 99;
  CMValue releasingBase = nullptr;
};
// Handlers are free functions whose only context is the refCon, so they report through this
// global. SetUp resets it before every test.
Record g;

// ---- "Test:Xor": a layer that stores its value's bytes XORed with a one-byte key -------------

CMSize32 XorRead(CMValue layer, void* buffer, CMSize offset, CMSize32 maxSize) {
  // Reads the coded bytes from the base value and decodes them in place. Only the n bytes actually
  // read are XORed, so a short read leaves the rest of the buffer untouched. With key 0x21, a
  // stored 0x49 becomes 0x68 ('h').
  ++g.reads;
  const unsigned char key = *static_cast<unsigned char*>(CMGetValueRefCon(layer));
  const CMSize32 n = CMReadValueData(CMGetBaseValue(layer), buffer, offset, maxSize);
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (CMSize32 i = 0; i < n; ++i) bytes[i] ^= key;
  return n;
}

// The caller's buffer is const, so the bytes are copied, XORed and then written to the base at the
// same offset and size. Nothing in the base ever holds the plain text.
void XorWrite(CMValue layer, const void* buffer, CMSize offset, CMSize32 size) {
  ++g.writes;
  const unsigned char key = *static_cast<unsigned char*>(CMGetValueRefCon(layer));
  std::vector<unsigned char> coded(static_cast<const unsigned char*>(buffer),
                                   static_cast<const unsigned char*>(buffer) + size);
  for (unsigned char& b : coded) b ^= key;
  CMWriteValueData(CMGetBaseValue(layer), coded.data(), offset, size);
}

// Runs on the layer's last release. It records the base so the test can check that the refused
// release was aimed at this layer's own base.
void XorRelease(CMValue layer) {
  ++g.releases;
  g.releasingBase = CMGetBaseValue(layer);
  CMReleaseValue(g.releasingBase);  // not allowed: its base is being released
}

// Value-operations metahandler. Only read, write and release are handled by the layer. Every other
// operation gets nullptr, and the tests show those go straight to the base value.
CMHandlerAddr XorOps(CMType, const char* operation) {
  if (std::strcmp(operation, "Tamrik:CMReadValueData") == 0) return Addr(XorRead);
  if (std::strcmp(operation, "Tamrik:CMWriteValueData") == 0) return Addr(XorWrite);
  if (std::strcmp(operation, "Tamrik:CMReleaseValue") == 0) return Addr(XorRelease);
  return nullptr;
}

// Gives the layer its operations and a refCon pointing at g.key itself, not a copy. The handlers
// therefore use whatever key g holds when they run.
CMBoolean XorUse(CMValue, CMType, CMMetaHandler* ops, CMRefCon* refCon) {
  ++g.uses;
  *ops = XorOps;
  *refCon = &g.key;
  return 1;
}

// Takes the single "%c" field from the packet. Returning 0 when the scan does not yield exactly
// one field refuses the new value. Example: an argument of 0x21 is recorded as "xor:33".
CMBoolean XorNew(CMValue, CMType type, CMDataPacket packet) {
  unsigned char key = 0;
  if (CMScanDataPacket(type, "%c", packet, &key) != 1) return 0;
  g.key = key;
  g.newValues.push_back("xor:" + std::to_string(key));
  return 1;
}

// Format of the arguments CMNewValue takes after the type for this type, here one byte.
CMMetaData XorMeta(CMType) { return "%c"; }

// Type metahandler: maps the use, new-value and metadata operation names to this type's handlers,
// and gives nullptr for anything else.
CMHandlerAddr XorType(CMType, const char* operation) {
  if (std::strcmp(operation, "Tamrik:UseValue") == 0) return Addr(XorUse);
  if (std::strcmp(operation, "Tamrik:NewValue") == 0) return Addr(XorNew);
  if (std::strcmp(operation, "Tamrik:DefineMetaData") == 0) return Addr(XorMeta);
  return nullptr;
}

// ---- "Test:Plain": a use-value handler and nothing else ---------------------------------------

CMHandlerAddr NoOps(CMType, const char*) { return nullptr; }

// The ops handler answers nullptr to every operation, so a Plain layer passes all value calls to
// its base.
CMBoolean PlainUse(CMValue, CMType, CMMetaHandler* ops, CMRefCon* refCon) {
  ++g.uses;
  *ops = NoOps;
  *refCon = nullptr;
  return 1;
}

CMHandlerAddr PlainType(CMType, const char* operation) {
  return std::strcmp(operation, "Tamrik:UseValue") == 0 ? Addr(PlainUse) : nullptr;
}

// ---- "Test:Recurse": a size handler that asks its own layer again -----------------------------

CMSize RecurseSize(CMValue layer) {
  // Asks for the size of its own layer while its size handler is still running. The library
  // refuses that nested call with error 85 and it returns 0, which lands in innerSize. The caller
  // still gets 42.
  g.innerSize = CMGetValueSize(layer);
  return 42;
}

CMHandlerAddr RecurseOps(CMType, const char* operation) {
  return std::strcmp(operation, "Tamrik:CMGetValueSize") == 0 ? Addr(RecurseSize) : nullptr;
}

CMBoolean RecurseUse(CMValue, CMType, CMMetaHandler* ops, CMRefCon* refCon) {
  *ops = RecurseOps;
  *refCon = nullptr;
  return 1;
}

// Succeeds only when no packet is given. The test using this type passes no arguments, and
// RecurseMeta's empty format means none are expected.
CMBoolean RecurseNew(CMValue, CMType, CMDataPacket packet) { return packet == nullptr; }
CMMetaData RecurseMeta(CMType) { return ""; }  // no arguments: no packet

CMHandlerAddr RecurseType(CMType, const char* operation) {
  if (std::strcmp(operation, "Tamrik:UseValue") == 0) return Addr(RecurseUse);
  if (std::strcmp(operation, "Tamrik:NewValue") == 0) return Addr(RecurseNew);
  if (std::strcmp(operation, "Tamrik:DefineMetaData") == 0) return Addr(RecurseMeta);
  return nullptr;
}

// ---- "Test:Inner" and "Test:Outer" (a type with a base type), and packet formats -------------

const char* gInnerFormat = "%ld";
const char* gOuterFormat = "%s";

// The base type's handler scans the first argument, for example 70000, into a 32-bit integer
// before the outer type sees its own field.
CMBoolean InnerNew(CMValue, CMType type, CMDataPacket packet) {
  std::int32_t number = 0;
  if (CMScanDataPacket(type, gInnerFormat, packet, &number) != 1) return 0;
  g.newValues.push_back("inner:" + std::to_string(number));
  return 1;
}

// Scans the "%s" field into a 64-byte zeroed buffer and records it as "outer:<text>".
CMBoolean OuterNew(CMValue, CMType type, CMDataPacket packet) {
  char text[64] = {};
  if (CMScanDataPacket(type, gOuterFormat, packet, text) != 1) return 0;
  g.newValues.push_back(std::string("outer:") + text);
  return 1;
}

CMMetaData InnerMeta(CMType) { return gInnerFormat; }
CMMetaData OuterMeta(CMType) { return gOuterFormat; }

CMHandlerAddr InnerType(CMType, const char* operation) {
  if (std::strcmp(operation, "Tamrik:UseValue") == 0) return Addr(PlainUse);
  if (std::strcmp(operation, "Tamrik:NewValue") == 0) return Addr(InnerNew);
  if (std::strcmp(operation, "Tamrik:DefineMetaData") == 0) return Addr(InnerMeta);
  return nullptr;
}

CMHandlerAddr OuterType(CMType, const char* operation) {
  // The outer type reuses XorUse, so its layer XORs with g.key, while the inner layer passes
  // everything through.
  if (std::strcmp(operation, "Tamrik:UseValue") == 0) return Addr(XorUse);
  if (std::strcmp(operation, "Tamrik:NewValue") == 0) return Addr(OuterNew);
  if (std::strcmp(operation, "Tamrik:DefineMetaData") == 0) return Addr(OuterMeta);
  return nullptr;
}

// ---- "Test:Packet": keeps the packet it is given ----------------------------------------------

const char* gPacketFormat = "%c%d%ld%s";
// A packet carries no length of its own, so PacketNew copies exactly this many bytes. Each test
// sets it from its format before making a value.
std::size_t gPacketSize = 0;

// Keeps a copy of the packet, closing NUL included, for the test to compare byte by byte.
CMBoolean PacketNew(CMValue, CMType, CMDataPacket packet) {
  const auto* bytes = static_cast<const unsigned char*>(packet);
  g.packet.assign(bytes, bytes + gPacketSize);
  return 1;
}
CMMetaData PacketMeta(CMType) { return gPacketFormat; }
CMHandlerAddr PacketType(CMType, const char* operation) {
  if (std::strcmp(operation, "Tamrik:UseValue") == 0) return Addr(PlainUse);
  if (std::strcmp(operation, "Tamrik:NewValue") == 0) return Addr(PacketNew);
  if (std::strcmp(operation, "Tamrik:DefineMetaData") == 0) return Addr(PacketMeta);
  return nullptr;
}

// ---- "Test:Counted": a use handler that takes something on, and a release that gives it back --

void CountedRelease(CMValue) { ++g.releases; }

CMHandlerAddr CountedOps(CMType, const char* operation) {
  return std::strcmp(operation, "Tamrik:CMReleaseValue") == 0 ? Addr(CountedRelease) : nullptr;
}

CMBoolean CountedUse(CMValue, CMType, CMMetaHandler* ops, CMRefCon* refCon) {
  ++g.uses;
  *ops = CountedOps;
  *refCon = nullptr;
  return 1;
}

// Accepts any packet, so the only thing that can make a Counted value fail is the library itself,
// for example running out of memory.
CMBoolean CountedNew(CMValue, CMType, CMDataPacket) { return 1; }

CMHandlerAddr CountedType(CMType, const char* operation) {
  if (std::strcmp(operation, "Tamrik:UseValue") == 0) return Addr(CountedUse);
  if (std::strcmp(operation, "Tamrik:NewValue") == 0) return Addr(CountedNew);
  // Reuses the empty format, so a Counted value takes no arguments.
  if (std::strcmp(operation, "Tamrik:DefineMetaData") == 0) return Addr(RecurseMeta);
  return nullptr;
}

// Fixture for every test here. Each test gets fresh handler records, every test type's metahandler
// registered in the session, a new container "dynamic.omf", and its property and type handles.
class CaskelDynamic : public CaskelTest {
 protected:
  void SetUp() override {
    CaskelTest::SetUp();
    // Clears the global record before anything can call a handler.
    g = Record{};
    CMSetMetaHandler(session_, "Test:Xor", XorType);
    CMSetMetaHandler(session_, "Test:Plain", PlainType);
    CMSetMetaHandler(session_, "Test:Recurse", RecurseType);
    CMSetMetaHandler(session_, "Test:Inner", InnerType);
    CMSetMetaHandler(session_, "Test:Outer", OuterType);
    CMSetMetaHandler(session_, "Test:Packet", PacketType);
    CMSetMetaHandler(session_, "Test:Counted", CountedType);
    c_ = Create(PathOf("dynamic.omf"));
    ASSERT_NE(c_, nullptr);
    // These handles belong to c_, so tests that close and reopen the container call Names again.
    Names();
  }
  void TearDown() override {
    // A test that aborts the container itself sets c_ to null, which keeps it from being aborted
    // twice.
    if (c_ != nullptr) CMAbortContainer(c_);
    CaskelTest::TearDown();
  }
  void Names() {
    p_ = CMRegisterProperty(c_, "Test:Data");
    xor_ = CMRegisterType(c_, "Test:Xor");
    plain_ = CMRegisterType(c_, "Test:Plain");
    bytes_ = CMRegisterType(c_, "Test:Bytes");
  }
  // Reads at most 127 bytes from offset 0 and keeps only the n bytes returned. On a Xor layer the
  // read goes through XorRead, so the text comes back decoded.
  static std::string Read(CMValue value) {
    char text[128] = {};
    const CMSize32 n = CMReadValueData(value, text, 0, sizeof text - 1);
    return std::string(text, n);
  }
  // cmBaseOfLayer reaches the base from test code. CMGetBaseValue cannot do this here, since
  // outside a handler it returns null with error 75.
  static ValueHeader* BaseOf(CMValue layer) { return cmBaseOfLayer(layer); }

  CMContainer c_ = nullptr;
  CMProperty p_ = nullptr;
  CMType xor_ = nullptr;
  CMType plain_ = nullptr;
  CMType bytes_ = nullptr;
};

TEST_F(CaskelDynamic, LayerReadsAndWritesThroughItsHandlers) {
  CMObject object = CMNewObject(c_);
  // 0x21 is packed by the "%c" format and scanned by XorNew, which is why the record shows
  // "xor:33".
  CMValue layer = CMNewValue(object, p_, xor_, 0x21);
  ASSERT_NE(layer, nullptr) << ErrorList();
  EXPECT_EQ(g.newValues, std::vector<std::string>{"xor:33"});
  // The layer is a separate header over a base value. The base points back at it, each holds one
  // use, and the flags and container count mark dynamic values as present.
  ValueHeader* base = BaseOf(layer);
  ASSERT_NE(base, layer);
  EXPECT_EQ(base->dynValue, layer);
  EXPECT_EQ(layer->useCount, 1u);
  EXPECT_EQ(base->useCount, 1u);
  EXPECT_NE(layer->flags & kValDynamic, 0);
  EXPECT_NE(object->flags & kObjDynValues, 0);
  EXPECT_EQ(c_->dynamicValueCount, 1u);
  EXPECT_EQ(CMGetValueRefCon(layer), &g.key);

  CMWriteValueData(layer, "hello world", 0, 11);
  EXPECT_EQ(g.writes, 1);
  // The base value holds the coded bytes; the layer gives the plain ones.
  std::vector<unsigned char> stored = ValueData(base);
  ASSERT_EQ(stored.size(), 11u);
  EXPECT_EQ(stored[0], 'h' ^ 0x21);
  EXPECT_EQ(Read(layer), "hello world");
  EXPECT_EQ(g.reads, 1);
  // No layer takes these: the base value does them.
  EXPECT_EQ(CMGetValueSize(layer), 11u);
  // Insert and delete have no layer handler, so they act on the base directly. The size goes from
  // 11 to 13 and back, and the raw "XY" is removed again before it could be decoded.
  CMInsertValueData(layer, "XY", 0, 2);
  EXPECT_EQ(CMGetValueSize(layer), 13u);
  CMDeleteValueData(layer, 0, 2);
  EXPECT_EQ(Read(layer), "hello world");
  CMObject infoObject = nullptr;
  CMType infoType = nullptr;
  CMGetValueInfo(layer, nullptr, &infoObject, nullptr, &infoType, nullptr);
  EXPECT_EQ(infoObject, object);
  EXPECT_EQ(infoType, xor_);
  // Using the value again gives the same layer, with one more use.
  EXPECT_EQ(CMUseValue(object, p_, xor_), layer);
  EXPECT_EQ(layer->useCount, 2u);
  CMReleaseValue(layer);
  EXPECT_EQ(g.releases, 0);
  EXPECT_TRUE(Errors().empty()) << ErrorList();

  // The last release takes the layer down; the handler's attempt to release the base is refused.
  CMReleaseValue(layer);
  EXPECT_EQ(g.releases, 1);
  EXPECT_EQ(g.releasingBase, base);
  ASSERT_EQ(Errors().size(), 1u) << ErrorList();
  EXPECT_EQ(Errors().back().number, 93);
  EXPECT_EQ(base->dynValue, nullptr);
  EXPECT_EQ(base->useCount, 0u);
  EXPECT_EQ(object->flags & kObjDynValues, 0);
  EXPECT_EQ(c_->dynamicValueCount, 0u);
  EXPECT_EQ(cmGetObjectProperty(object, kCMDynamicValueProperty), nullptr);
  EXPECT_EQ(layer->flags & kValDeleted, kValDeleted);  // a stale handle is refused, not followed

  // The coded bytes are what the file keeps; a new layer reads them back plain.
  const CMObjectID id = object->objectID;
  // Closing writes the base value with its coded bytes. After reopening, the key must be set again
  // because only XorUse runs when the value is used, not XorNew.
  CMCloseContainer(c_);
  c_ = Open(PathOf("dynamic.omf"));
  ASSERT_NE(c_, nullptr);
  Names();
  g.key = 0x21;
  CMValue again = CMUseValue(cmFindObject(c_->index, id), p_, xor_);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(cmIsDynamicLayer(again));
  EXPECT_EQ(Read(again), "hello world");
  EXPECT_EQ(ValueData(BaseOf(again))[0], 'h' ^ 0x21);
  // Changes go through the layer's checks first.
  Errors().clear();
  const int writes = g.writes;
  CMWriteValueData(again, "x", 0, 1);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors().back().number, 61);
  EXPECT_EQ(g.writes, writes);
  CMReleaseValue(again);
}

// The type gains its handlers only after the value was written, so the first use afterwards wraps
// the existing value in a layer.
TEST_F(CaskelDynamic, ExistingValueGetsALayerWhenUsed) {
  // A value made before its type had handlers.
  CMObject object = CMNewObject(c_);
  CMType later = CMRegisterType(c_, "Test:Later");
  CMValue value = CMNewValue(object, p_, later);
  ASSERT_FALSE(cmIsDynamicLayer(value));
  CMWriteValueData(value, "12345", 0, 5);
  CMSetMetaHandler(session_, "Test:Later", PlainType);
  CMValue layer = CMUseValue(object, p_, later);
  ASSERT_NE(layer, nullptr);
  ASSERT_NE(layer, value);
  EXPECT_EQ(layer->useCount, 1u);
  // The base's count goes from its own use to 2: one more is held by the layer.
  EXPECT_EQ(value->useCount, 2u);
  EXPECT_EQ(CMGetValueSize(layer), 5u);
  EXPECT_EQ(Read(layer), "12345");
  // Walking the property gives the layer, whose use is released like any other.
  EXPECT_EQ(CMGetNextValue(object, p_, nullptr), layer);
  EXPECT_EQ(layer->useCount, 2u);
  EXPECT_EQ(CMGetNextValue(object, p_, layer), nullptr);
  // Two releases match the use from CMUseValue and the one from CMGetNextValue. Afterwards the
  // base has no layer and keeps only its own use.
  CMReleaseValue(layer);
  CMReleaseValue(layer);
  EXPECT_EQ(value->dynValue, nullptr);
  EXPECT_EQ(value->useCount, 1u);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

// Outer has Inner as its base type. New-value arguments are handed out in that order: Inner takes
// 70000 as "%ld", then Outer takes "name" as "%s".
TEST_F(CaskelDynamic, BaseTypeLayersLieBelowAndTakeTheirArgumentsFirst) {
  CMType inner = CMRegisterType(c_, "Test:Inner");
  CMType outer = CMRegisterType(c_, "Test:Outer");
  ASSERT_EQ(CMAddBaseType(outer, inner), 1u);
  CMObject object = CMNewObject(c_);
  g.key = 0x0F;
  CMValue top = CMNewValue(object, p_, outer, 70000, "name");
  ASSERT_NE(top, nullptr) << ErrorList();
  EXPECT_EQ(g.newValues, (std::vector<std::string>{"inner:70000", "outer:name"}));
  ASSERT_TRUE(cmIsDynamicLayer(top));
  EXPECT_EQ(top->typeID, outer->objectID);
  // The chain runs top to below to base. The base's dynValue names the top layer, not the one
  // directly over it.
  ValueHeader* below = top->dynExtension->below;
  ASSERT_TRUE(cmIsDynamicLayer(below));
  EXPECT_EQ(below->typeID, inner->objectID);
  ValueHeader* base = below->dynExtension->below;
  EXPECT_FALSE(cmIsDynamicLayer(base));
  EXPECT_EQ(base->dynValue, top);
  // The further layer is on no list; the first one is the value under property 25.
  EXPECT_NE(top->flags & kValDynamicState, 0);
  EXPECT_EQ(top->property, nullptr);
  EXPECT_EQ(below->property->propertyID, kCMDynamicValueProperty);
  // Writing goes through the outer layer's handler, then the inner layer (no handler) to base.
  CMWriteValueData(top, "abc", 0, 3);
  EXPECT_EQ(Read(top), "abc");
  // The write passes through Outer's XOR with 0x0F, then through Inner's layer, which has no write
  // handler, to the base.
  EXPECT_EQ(ValueData(base)[0], 'a' ^ 0x0F);
  // A lower layer's use belongs to the layer over it.
  CMReleaseValue(below);
  EXPECT_TRUE(HasError(86));
  Errors().clear();
  // Releasing the top takes the whole chain down. Only Outer's XorRelease counts a release,
  // because Inner's ops have no release handler.
  CMReleaseValue(top);
  EXPECT_EQ(g.releases, 1);
  EXPECT_EQ(base->dynValue, nullptr);
  EXPECT_EQ(cmGetObjectProperty(object, kCMDynamicValueProperty), nullptr);
  EXPECT_EQ(object->flags & kObjDynValues, 0);
  EXPECT_EQ(c_->dynamicValueCount, 0u);
}

TEST_F(CaskelDynamic, AHandlerCallingItsOwnOperationGets85) {
  CMType recurse = CMRegisterType(c_, "Test:Recurse");
  CMValue layer = CMNewValue(CMNewObject(c_), p_, recurse);
  ASSERT_NE(layer, nullptr);
  // The outer call returns 42, the nested call got 0, and the last error is 85 with the message
  // shown below.
  EXPECT_EQ(CMGetValueSize(layer), 42u);
  EXPECT_EQ(g.innerSize, 0u);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, 85);
  EXPECT_EQ(Errors().back().message,
            "Attempt to use dynamic value handler for CMGetValueSize() recursively in container "
            "\"dynamic.omf\"");
  // Not busy any more.
  Errors().clear();
  // A second call is refused in the same way with exactly one error, so the busy mark was cleared
  // when the first handler returned.
  EXPECT_EQ(CMGetValueSize(layer), 42u);
  EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(CaskelDynamic, BaseValueOutsideAHandlerIs75) {
  CMValue layer = CMNewValue(CMNewObject(c_), p_, xor_, 1);
  // CMGetBaseValue works only from inside a handler. Here it gives null and error 75.
  EXPECT_EQ(CMGetBaseValue(layer), nullptr);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, 75);
}

TEST_F(CaskelDynamic, ObjectWithALayerCannotBeDeletedAndKeepsItsUse) {
  CMObject object = CMNewObject(c_);
  CMValue layer = CMNewValue(object, p_, xor_, 1);
  ASSERT_NE(layer, nullptr);
  // Deletion is refused with error 122 while a layer is in use, and the object's use count stays
  // 1. Once the layer is released, deletion succeeds without error.
  CMDeleteObject(object);
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().number, 122);
  EXPECT_EQ(object->useCount, 1u);
  CMReleaseValue(layer);
  Errors().clear();
  CMDeleteObject(object);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
}

TEST_F(CaskelDynamic, DeletingTheTopLayerDeletesTheBase) {
  CMObject object = CMNewObject(c_);
  CMValue layer = CMNewValue(object, p_, xor_, 3);
  CMWriteValueData(layer, "data", 0, 4);
  ValueHeader* base = BaseOf(layer);
  // Deleting the base under a layer is refused with error 86. Deleting the top layer removes the
  // base value as well and runs the release handler once.
  CMDeleteValue(base);  // the base under a layer is not the handle to delete
  EXPECT_TRUE(HasError(86));
  Errors().clear();
  CMDeleteValue(layer);
  EXPECT_EQ(g.releases, 1);
  EXPECT_EQ(CMCountValues(object, p_, nullptr), 0u);
  EXPECT_EQ(object->flags & kObjDynValues, 0);
  EXPECT_EQ(c_->dynamicValueCount, 0u);
}

TEST_F(CaskelDynamic, MovedLayerTakesItsBaseAlong) {
  CMObject from = CMNewObject(c_);
  CMObject to = CMNewObject(c_);
  CMProperty target = CMRegisterProperty(c_, "Test:Target");
  CMValue layer = CMNewValue(from, p_, xor_, 5);
  CMWriteValueData(layer, "moved", 0, 5);
  // Moving the layer moves its base to the target property on the other object, and the dynamic
  // marks move with it.
  CMMoveValue(layer, to, target);
  EXPECT_TRUE(Errors().empty()) << ErrorList();
  EXPECT_EQ(CMCountValues(from, p_, nullptr), 0u);
  EXPECT_EQ(cmGetObjectProperty(from, kCMDynamicValueProperty), nullptr);
  EXPECT_EQ(from->flags & kObjDynValues, 0);
  EXPECT_NE(to->flags & kObjDynValues, 0);
  EXPECT_EQ(BaseOf(layer)->property->object, to);
  EXPECT_EQ(Read(layer), "moved");
  // The moved layer is found again under its new object and property. That adds a use, so it is
  // released twice.
  EXPECT_EQ(CMUseValue(to, target, xor_), layer);
  CMReleaseValue(layer);
  CMReleaseValue(layer);
  EXPECT_EQ(to->flags & kObjDynValues, 0);
}

TEST_F(CaskelDynamic, AbortingReleasesLayersInUse) {
  CMValue a = CMNewValue(CMNewObject(c_), p_, xor_, 1);
  CMValue b = CMNewValue(CMNewObject(c_), p_, xor_, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Aborting runs the release handler of each layer still in use, here two. c_ is cleared so
  // TearDown does not abort again.
  CMAbortContainer(c_);
  c_ = nullptr;
  EXPECT_EQ(g.releases, 2);
}

TEST_F(CaskelDynamic, ClosingWithLayersInUseWritesTheBaseValues) {
  CMObject object = CMNewObject(c_);
  CMValue layer = CMNewValue(object, p_, xor_, 0x11);
  CMWriteValueData(layer, "kept", 0, 4);
  const CMObjectID id = object->objectID;
  // Closing with the layer still in use writes only the base value. On reopening there is one
  // value under p_ and no dynamic-value property.
  CMCloseContainer(c_);
  c_ = Open(PathOf("dynamic.omf"));
  Names();
  CMObject again = cmFindObject(c_->index, id);
  EXPECT_EQ(CMCountValues(again, p_, nullptr), 1u);
  EXPECT_EQ(cmGetObjectProperty(again, kCMDynamicValueProperty), nullptr);
  g.key = 0x11;
  CMValue reread = CMUseValue(again, p_, xor_);
  EXPECT_EQ(Read(reread), "kept");
  CMReleaseValue(reread);
}

// ---------------------------------------------------------------------------------------------
// Failures while a layer is made
// ---------------------------------------------------------------------------------------------

CMBoolean NoOpsUse(CMValue, CMType, CMMetaHandler* ops, CMRefCon*) {
  *ops = nullptr;
  return 1;
}
// A use or new-value handler that returns 0 makes CMNewValue return null without reporting an
// error.
CMBoolean RefuseUse(CMValue, CMType, CMMetaHandler*, CMRefCon*) { return 0; }
CMBoolean RefuseNew(CMValue, CMType, CMDataPacket) { return 0; }

CMHandlerAddr NoNewType(CMType, const char* operation) {
  if (std::strcmp(operation, "Tamrik:UseValue") == 0) return Addr(PlainUse);
  if (std::strcmp(operation, "Tamrik:DefineMetaData") == 0) return Addr(XorMeta);
  return nullptr;
}
CMHandlerAddr NoMetaType(CMType, const char* operation) {
  if (std::strcmp(operation, "Tamrik:UseValue") == 0) return Addr(PlainUse);
  if (std::strcmp(operation, "Tamrik:NewValue") == 0) return Addr(XorNew);
  return nullptr;
}
CMHandlerAddr NoOpsType(CMType, const char* operation) {
  if (std::strcmp(operation, "Tamrik:UseValue") == 0) return Addr(NoOpsUse);
  if (std::strcmp(operation, "Tamrik:NewValue") == 0) return Addr(XorNew);
  if (std::strcmp(operation, "Tamrik:DefineMetaData") == 0) return Addr(XorMeta);
  return nullptr;
}
CMHandlerAddr RefuseUseType(CMType, const char* operation) {
  if (std::strcmp(operation, "Tamrik:UseValue") == 0) return Addr(RefuseUse);
  if (std::strcmp(operation, "Tamrik:NewValue") == 0) return Addr(XorNew);
  if (std::strcmp(operation, "Tamrik:DefineMetaData") == 0) return Addr(XorMeta);
  return nullptr;
}
CMHandlerAddr RefuseNewType(CMType, const char* operation) {
  if (std::strcmp(operation, "Tamrik:UseValue") == 0) return Addr(PlainUse);
  if (std::strcmp(operation, "Tamrik:NewValue") == 0) return Addr(RefuseNew);
  if (std::strcmp(operation, "Tamrik:DefineMetaData") == 0) return Addr(XorMeta);
  return nullptr;
}
// "%q" is not a directive, so creating the value fails with error 90, which names the bad
// directive.
CMMetaData BadMeta(CMType) { return "%c%q"; }
CMHandlerAddr BadFormatType(CMType, const char* operation) {
  if (std::strcmp(operation, "Tamrik:UseValue") == 0) return Addr(PlainUse);
  if (std::strcmp(operation, "Tamrik:NewValue") == 0) return Addr(XorNew);
  if (std::strcmp(operation, "Tamrik:DefineMetaData") == 0) return Addr(BadMeta);
  return nullptr;
}

// One way of failing to make a layer: the type's metahandler, and the error and exact message
// expected (0 and "" when none is expected).
struct MakeFailureCase {
  const char* name;
  CMMetaHandler metaHandler;
  CMErrorNbr error;  // 0: refused without an error
  const char* message;
};

class CaskelDynamicFailures : public CaskelDynamic,
                              public ::testing::WithParamInterface<MakeFailureCase> {};

// With Inner as a base type, its layer is made first. Each case checks that this layer is also
// undone when the failing type's step fails.
TEST_P(CaskelDynamicFailures, NewValueFailsAndLeavesNothing) {
  const MakeFailureCase& k = GetParam();
  CMSetMetaHandler(session_, "Test:Failing", k.metaHandler);
  CMType failing = CMRegisterType(c_, "Test:Failing");
  CMType inner = CMRegisterType(c_, "Test:Inner");
  // A base type's layer is made first, and taken down again with the rest.
  ASSERT_EQ(CMAddBaseType(failing, inner), 1u);
  CMObject object = CMNewObject(c_);
  Errors().clear();
  // The arguments are packed in order: 12 for Inner's "%ld", then 7 for the failing type's "%c".
  EXPECT_EQ(CMNewValue(object, p_, failing, 12, 7), nullptr);
  if (k.error == 0) {
    EXPECT_TRUE(Errors().empty()) << ErrorList();
  } else {
    ASSERT_EQ(Errors().size(), 1u) << ErrorList();
    EXPECT_EQ(Errors().back().number, k.error);
    EXPECT_EQ(Errors().back().message, k.message);
  }
  EXPECT_EQ(CMCountValues(object, p_, nullptr), 0u);
  EXPECT_EQ(cmGetObjectProperty(object, kCMDynamicValueProperty), nullptr);
  EXPECT_EQ(object->flags & kObjDynValues, 0);
  EXPECT_EQ(c_->dynamicValueCount, 0u);
  // The property can take a value of that type afterwards.
  CMSetMetaHandler(session_, "Test:Failing", XorType);
  EXPECT_NE(CMNewValue(object, p_, failing, 12, 7), nullptr) << ErrorList();
  EXPECT_EQ(g.key, 7);
}

const MakeFailureCase kMakeFailures[] = {
    {"NoNewValueHandler", NoNewType, 58,
     "A \"new value\" handler is not defined for type \"Test:Failing\""},
    {"NoMetadataHandler", NoMetaType, 100,
     "A \"metadata\" handler is not defined for type \"Test:Failing\""},
    {"NoValueOperations", NoOpsType, 94,
     "\"Use value\" handler for type \"Test:Failing\" in container \"dynamic.omf\" MUST return a "
     "metahandler"},
    {"UnknownDirective", BadFormatType, 90,
     "Invalid metadata format specification (%q) for type \"Test:Failing\" in container "
     "\"dynamic.omf\""},
    {"UseValueRefuses", RefuseUseType, 0, ""},
    {"NewValueRefuses", RefuseNewType, 0, ""},
};
// Each case is named by its name field so its failures can be told apart.
INSTANTIATE_TEST_SUITE_P(Cases, CaskelDynamicFailures, ::testing::ValuesIn(kMakeFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Data packets
// ---------------------------------------------------------------------------------------------

TEST_F(CaskelDynamic, PacketFieldsArePackedInFormatOrder) {
  CMType packetType = CMRegisterType(c_, "Test:Packet");
  gPacketFormat = "%c%d%ld%s";
  // The sizes add up to 11: one byte for %c, two for %d, four for %ld, three for "ab" with its
  // NUL, and one closing NUL.
  gPacketSize = 1 + 2 + 4 + 3 + 1;
  ASSERT_NE(CMNewValue(CMNewObject(c_), p_, packetType, 7, 513, 70000, "ab"), nullptr)
      << ErrorList();
  // Fields in the machine's byte order, the text with its NUL, then the closing NUL.
  std::vector<unsigned char> expected(gPacketSize);
  const std::uint8_t c = 7;
  const std::uint16_t d = 513;
  const std::uint32_t l = 70000;
  // The fields sit at offsets 0, 1, 3 and 7, with the closing NUL at 10.
  std::memcpy(expected.data(), &c, 1);
  std::memcpy(expected.data() + 1, &d, 2);
  std::memcpy(expected.data() + 3, &l, 4);
  std::memcpy(expected.data() + 7, "ab", 3);
  expected[10] = 0;
  EXPECT_EQ(Hex(g.packet), Hex(expected));

  std::uint8_t c2 = 0;
  std::uint16_t d2 = 0;
  std::int32_t l2 = 0;
  char s2[8] = {};
  // Scanning with the same format returns the four fields it stored.
  EXPECT_EQ(CMScanDataPacket(packetType, "%c%d%ld%s", g.packet.data(), &c2, &d2, &l2, s2), 4u);
  EXPECT_EQ(c2, 7);
  EXPECT_EQ(d2, 513);
  EXPECT_EQ(l2, 70000);
  EXPECT_STREQ(s2, "ab");
}

// What a use handler takes on is given back through its release handler also when memory runs
// out while the layer is made: the layer is made before the handler runs.
TEST_F(CaskelDynamic, EveryAcceptedUseIsReleasedWhenMemoryRunsOut) {
  CMType counted = CMRegisterType(c_, "Test:Counted");
  ASSERT_NE(counted, nullptr);
  // The harness repeats prep and body while allocations fail from successive points. body returns
  // true only when the layer was made without errors. After each run, check requires every counted
  // use to have a matching release.
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    Errors().clear();
    g.uses = g.releases = 0;
  };
  sweep.body = [&] {
    CMObject object = CMNewObject(c_);
    if (object == nullptr) return false;
    CMValue layer = CMNewValue(object, p_, counted);
    if (layer != nullptr) CMReleaseValue(layer);
    CMReleaseObject(object);
    return layer != nullptr && Errors().empty();
  };
  sweep.check = [&](const kv_test::FaultRun&) { EXPECT_EQ(g.uses, g.releases); };
  // ContainerAllocationFailsFrom() is where the allocation failures start, and the result of the
  // sweep must be greater than 2.
  EXPECT_GT(kv_test::RunFaultSweep(ContainerAllocationFailsFrom(), sweep), 2u);
}

TEST_F(CaskelDynamic, CountedBytesAndPointerSizedWords) {
  CMType packetType = CMRegisterType(c_, "Test:Packet");
  gPacketFormat = "%*s%p %i";
  // "%*s" takes a count, packed in 8 bytes, and then that many bytes. "%p" takes one pointer-sized
  // word, and "%i" four bytes. The space before "%i" is skipped text. With 8-byte pointers the
  // total is 24.
  gPacketSize = 8 + 3 + sizeof(void*) + 4 + 1;
  int anchor = 0;
  ASSERT_NE(CMNewValue(CMNewObject(c_), p_, packetType, 3, "xyz", &anchor, -2), nullptr)
      << ErrorList();
  ASSERT_EQ(g.packet.size(), gPacketSize);
  EXPECT_EQ(g.packet.back(), 0);
  // The counted bytes come back without a NUL, so only three of the four bytes are compared.
  std::uint64_t count = 0;
  char bytes[4] = {};
  void* pointer = nullptr;
  std::int32_t number = 0;
  EXPECT_EQ(CMScanDataPacket(packetType, gPacketFormat, g.packet.data(), &count, bytes, &pointer,
                             &number),
            4u);  // the counted bytes count as two fields
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::string(bytes, 3), "xyz");
  EXPECT_EQ(pointer, &anchor);
  EXPECT_EQ(number, -2);
}

TEST_F(CaskelDynamic, MissingArgumentsReadAsZeroAndEmpty) {
  CMType packetType = CMRegisterType(c_, "Test:Packet");
  gPacketFormat = "%ld%s";
  // With no arguments, "%ld" packs four zero bytes and "%s" packs an empty string (just its NUL),
  // followed by the closing NUL: six zero bytes.
  gPacketSize = 4 + 1 + 1;
  ASSERT_NE(CMNewValue(CMNewObject(c_), p_, packetType), nullptr) << ErrorList();
  EXPECT_EQ(Hex(g.packet), "00 00 00 00 00 00");
}

struct ScanCase {
  const char* name;
  const char* format;
  CMCount fields;
  CMErrorNbr error;
};

class CaskelPacketScan : public CaskelDynamic, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(CaskelPacketScan, FieldsStoredOrRefused) {
  const ScanCase& k = GetParam();
  // Only the first nine bytes are given values; the rest are zero.
  const unsigned char packet[16] = {1, 2, 0, 3, 4, 5, 6, 'z', 0, 0};
  unsigned char a[16] = {};
  unsigned char b[16] = {};
  unsigned char c[16] = {};
  Errors().clear();
  // Three 16-byte destinations are passed to every case, and each case states how many fields the
  // scan reports.
  EXPECT_EQ(CMScanDataPacket(bytes_, k.format, packet, a, b, c), k.fields);
  if (k.error == 0) {
    EXPECT_TRUE(Errors().empty()) << ErrorList();
  } else {
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors().back().number, k.error);
  }
}

// A bad directive anywhere in the format yields 0 fields and error 90, even when a valid field
// comes before it.
const ScanCase kScanCases[] = {
    {"EmptyFormat", "", 0, 0},           {"TextBetweenDirectivesIsSkipped", "a %c b %d", 2, 0},
    {"LongAndText", "%c%d%l", 3, 0},     {"MoreFieldsThanDestinations", "%c%d%l%s", 3, 0},
    {"UnknownDirective", "%c%q", 0, 90}, {"PercentAtTheEnd", "%c%", 0, 90},
    {"StarWithoutS", "%*d", 0, 90},
};
INSTANTIATE_TEST_SUITE_P(Cases, CaskelPacketScan, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaskelDynamic, ScanningNeedsATypeAFormatAndAPacket) {
  const unsigned char packet[4] = {1, 0, 0, 0};
  unsigned char out = 0;
  // A property handle in place of a type gives 0 fields and error 60.
  EXPECT_EQ(CMScanDataPacket(p_, "%c", packet, &out), 0u);  // a property is not a type
  EXPECT_TRUE(HasError(60));
  // A null format or a null packet also gives 0 fields, and the destination stays untouched.
  EXPECT_EQ(CMScanDataPacket(bytes_, nullptr, packet, &out), 0u);
  EXPECT_EQ(CMScanDataPacket(bytes_, "%c", nullptr, &out), 0u);
  EXPECT_EQ(out, 0);
}

}  // namespace
}  // namespace caskel_test
