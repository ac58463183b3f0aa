// The wire format of the channel with Telvira: every descriptor kind
// round-trips through the event manager, and the resend rule on the virtual
// clock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filmdb/filmdb_private.h"
#include "platform/events/kvevents.h"
#include "platform/panels/kvpanels.h"
#include "tests/support/case_names.h"

namespace {

namespace ev = kv::events;
using ev::FourCC;

// Copies the value's bytes exactly as they sit in memory, so the expected bytes follow the host's
// byte order, the same order the descriptor builders produce; Raw<uint32_t>(0x11) gives four
// bytes.
template <typename T>
std::vector<uint8_t> Raw(T value) {
  std::vector<uint8_t> out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

// Takes every character of the string, embedded NULs included, and adds no terminator, matching
// descriptors that carry no terminator.
std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// The first vector is taken by value, so the copy is extended and returned; the argument order is
// the byte order of the result.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One round-trip row: make builds the descriptor, type and bytes are what it must hold before
// sending, and reads_back checks the copy the receiving application got.
struct DescriptorCase {
  const char* name;
  std::function<ev::Descriptor()> make;
  ev::OSType type;
  std::vector<uint8_t> bytes;  // unchecked for lists
  std::function<bool(const ev::Descriptor&)> reads_back;
};

// Each row's name becomes its test name, so names must be unique and usable as gtest identifiers.
std::vector<DescriptorCase> Cases() {
  using filmdb::Descriptor;
  return {
      {"ProcessSerialNumber",
       [] {
         // The expected bytes are the two 32-bit fields in the order given, 0x11 then 0x2233,
         // eight bytes in all.
         return filmdb::PsnDescriptor({0x11, 0x2233});
       },
       FourCC("psn "), Concat(Raw<uint32_t>(0x11), Raw<uint32_t>(0x2233)),
       [](const Descriptor& d) {
         return ev::ProcessOf(d) == ev::ProcessSerialNumber{0x11, 0x2233};
       }},
      // White space escaped, nothing else touched, no terminator.
      {"FileURL", [] { return *filmdb::FileURLDescriptor({"file:///Media/Reel 1\t.mov"}); },
       FourCC("furl"), Text("file:///Media/Reel%201%09.mov"),
       [](const Descriptor& d) {
         // Reading back gives the escaped text, not the path that was passed in: the space comes
         // back as %20 and the tab as %09.
         return filmdb::ReadURLBytes(d).text == "file:///Media/Reel%201%09.mov";
       }},
      {"TextKeepsEveryByte",
       [] { return filmdb::TextDescriptor(std::string("a\0b\xff", 4)); },
       FourCC("TEXT"),
       {'a', 0, 'b', 0xff},
       [](const Descriptor& d) { return filmdb::ReadText(d) == std::string("a\0b\xff", 4); }},
      {"Long", [] { return filmdb::LongDescriptor(-1008); }, FourCC("long"), Raw<int32_t>(-1008),
       [](const Descriptor& d) { return filmdb::ReadLong(d) == -1008; }},
      {"LongOf256", [] { return filmdb::LongDescriptor(256); }, FourCC("long"), Raw<int32_t>(256),
       [](const Descriptor& d) { return filmdb::ReadLong(d) == 256; }},
      {"Type", [] { return filmdb::TypeDescriptor(FourCC("Tvra")); }, FourCC("type"),
       Raw<uint32_t>(FourCC("Tvra")),
       [](const Descriptor& d) { return filmdb::ReadType(d) == FourCC("Tvra"); }},
      {"BooleanTrue",
       [] { return filmdb::BooleanDescriptor(true); },
       FourCC("bool"),
       {1},
       [](const Descriptor& d) { return filmdb::ReadBoolean(d) == true; }},
      {"BooleanFalse",
       [] { return filmdb::BooleanDescriptor(false); },
       FourCC("bool"),
       {0},
       [](const Descriptor& d) { return filmdb::ReadBoolean(d) == false; }},
      {"UnicodeText", [] { return filmdb::UnicodeDescriptor("35mm4p \xc3\xa9"); }, FourCC("utf8"),
       Text("35mm4p \xc3\xa9"),
       [](const Descriptor& d) { return filmdb::ReadUnicode(d) == "35mm4p \xc3\xa9"; }},
      {"EmptyUnicodeText",
       [] { return filmdb::UnicodeDescriptor(""); },
       FourCC("utf8"),
       {},
       [](const Descriptor& d) { return filmdb::ReadUnicode(d) == ""; }},
      {"ListOfFileURLsInOrder",
       [] {
         // The items must come back in the order given, b before a, so any sorting of the list
         // would fail reads_back.
         return filmdb::ListDescriptor({*filmdb::FileURLDescriptor({"file:///b.mov"}),
                                        *filmdb::FileURLDescriptor({"file:///a.mov"})});
       },
       FourCC("list"),
       {},
       [](const Descriptor& d) {
         return d.items.size() == 2 && filmdb::ReadText(d.items[0]) == "file:///b.mov" &&
                filmdb::ReadText(d.items[1]) == "file:///a.mov";
       }},
      {"KeyedArchiveOfAName", [] { return *filmdb::ArchiveDescriptor("Scene 4 / take 2"); },
       FourCC("TEXT"), *kv::panels::ArchiveString("Scene 4 / take 2"),
       [](const Descriptor& d) {
         return kv::panels::UnarchiveString(d.data) == "Scene 4 / take 2";
       }},
  };
}

// Reset runs both before and after each case so the installed application and the sent-event log
// of one case never reach the next.
class Descriptors : public ::testing::TestWithParam<DescriptorCase> {
 protected:
  void SetUp() override { ev::Reset(); }
  void TearDown() override { ev::Reset(); }
};

// Builds the descriptor, checks its type and bytes, puts it under keyword 'aaaa' in an event to an
// installed application whose handler records the event, and reads that keyword back from what
// arrived.
TEST_P(Descriptors, RoundTripThroughTheEventManager) {
  const DescriptorCase& c = GetParam();
  std::vector<ev::Event> received;
  // The handler ignores the send mode and answers a default Answer, which the send reports as 0.
  ev::InstallApplication("/T.app", "com.tamrik.Telvira",
                         [&received](const ev::Event& e, int32_t) {
                           received.push_back(e);
                           return ev::Answer{};
                         },
                         {});
  const ev::Descriptor target = ev::ProcessDescriptor(*ev::StartApplication("/T.app"));
  const ev::Descriptor d = c.make();
  EXPECT_EQ(d.type, c.type);
  // List rows have no expected bytes, so only their type is compared here.
  if (c.type != FourCC("list")) {
    EXPECT_EQ(d.data, c.bytes);
  }
  ev::Event e = ev::MakeEvent(filmdb::kEventClass, FourCC("Test"), target);
  e.Put(FourCC("aaaa"), d);
  // The received count is checked right after the send returns, so delivery to the handler must
  // happen within SendPlain.
  ASSERT_EQ(filmdb::SendPlain(e), 0);
  ASSERT_EQ(received.size(), 1u);
  const ev::Descriptor* got = received[0].Get(FourCC("aaaa"));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->type, c.type);
  EXPECT_TRUE(c.reads_back(*got));
}

INSTANTIATE_TEST_SUITE_P(Telvira, Descriptors, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each reader must fail on a descriptor of another type, or on a long whose data is one byte
// short: pop_back leaves three bytes.
TEST(DescriptorReaders, RefuseAnotherTypeOrSize) {
  EXPECT_FALSE(filmdb::ReadLong(filmdb::TextDescriptor("abcd")));
  ev::Descriptor short_long = filmdb::LongDescriptor(1);
  short_long.data.pop_back();
  EXPECT_FALSE(filmdb::ReadLong(short_long));
  EXPECT_FALSE(filmdb::ReadBoolean(filmdb::LongDescriptor(1)));
  EXPECT_FALSE(filmdb::ReadUnicode(filmdb::TextDescriptor("x")));
  EXPECT_FALSE(filmdb::ReadType(filmdb::LongDescriptor(1)));
}

// A parameter holding URL text under the TEXT type is treated the same as a keyword that is
// absent; only the furl type is read.
TEST(DescriptorReaders, AFileParameterOfAnotherTypeCountsAsMissing) {
  ev::Event e;
  e.Put(FourCC("orgF"), filmdb::TextDescriptor("file:///a.mov"));
  e.Put(FourCC("newT"), *filmdb::FileURLDescriptor({"file:///b.mov"}));
  EXPECT_FALSE(filmdb::ReadFileURL(e, FourCC("orgF")));
  EXPECT_FALSE(filmdb::ReadFileURL(e, FourCC("none")));
  EXPECT_EQ(filmdb::ReadFileURL(e, FourCC("newT"))->text, "file:///b.mov");
}

// An empty URL and one with an embedded NUL give no descriptor; the explicit length 11 keeps the
// NUL and the b after it in the string.
TEST(DescriptorWriters, AURLThatCannotBeEncodedIsLeftOut) {
  EXPECT_FALSE(filmdb::FileURLDescriptor({""}));
  EXPECT_FALSE(filmdb::FileURLDescriptor({std::string("file:///a\0b", 11)}));
}

// The parameter is how many sends the handler refuses before it accepts.
class ResendRule : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { ev::Reset(); }
  void TearDown() override { ev::Reset(); }
};

// The handler records the virtual tick of each delivery and answers kConnectionInvalid to the
// first `refused` of them.
TEST_P(ResendRule, KRefusedSendsGiveKPlusOneSendsTwentyTicksApartAtMostSix) {
  const uint32_t refused = GetParam();
  uint32_t seen = 0;
  std::vector<uint64_t> at;
  ev::InstallApplication("/T.app", "com.tamrik.Telvira",
                         [&](const ev::Event&, int32_t mode) {
                           // Every resend uses the same mode, 0x21, as a plain send.
                           EXPECT_EQ(mode, 0x21);
                           at.push_back(ev::Ticks());
                           ev::Answer a;
                           if (seen++ < refused) a.send_result = ev::kConnectionInvalid;
                           return a;
                         },
                         {});
  const ev::Descriptor target = ev::ProcessDescriptor(*ev::StartApplication("/T.app"));
  const int32_t result =
      filmdb::SendWithResend(ev::MakeEvent(filmdb::kEventClass, FourCC("Dadl"), target));
  // Worked cases: refused 4 gives 5 sends at ticks 0 to 80 and result 0; refused 5 gives 6 sends,
  // the last one accepted; refused 9 stops at 6 sends, ticks 0 to 100, and returns
  // kConnectionInvalid.
  const uint32_t sends = std::min<uint32_t>(refused + 1, 6);
  ASSERT_EQ(at.size(), sends);
  for (uint32_t i = 0; i < sends; ++i) EXPECT_EQ(at[i], 20u * i);
  EXPECT_EQ(result, refused <= 5 ? 0 : ev::kConnectionInvalid);
}

// The values straddle the cap: 5 is the largest refusal count that still succeeds, while 6 and 9
// fail.
INSTANTIATE_TEST_SUITE_P(Telvira, ResendRule, ::testing::Values(0u, 1u, 4u, 5u, 6u, 9u),
                         kv_test::ValueName());

// With no application installed, process {0, 99} is not found; SendPlain returns kProcNotFound
// after a single logged send and leaves the clock at tick 0.
TEST(PlainSend, SendsOnceWithNoReplyMayInteract) {
  ev::Reset();
  EXPECT_EQ(filmdb::SendPlain(
                ev::MakeEvent(filmdb::kEventClass, FourCC("Sync"), ev::ProcessDescriptor({0, 99}))),
            ev::kProcNotFound);
  ASSERT_EQ(ev::SentEvents().size(), 1u);
  EXPECT_EQ(ev::SentEvents()[0].mode, 0x21);
  EXPECT_EQ(ev::Ticks(), 0u);
  ev::Reset();
}

}  // namespace
