// Protocols and the program's own classes.
#include <gtest/gtest.h>

#include "platform/objects/kvobjects.h"

namespace {

using kv::objects::Class;
using kv::objects::ClassDescription;
using kv::objects::Object;
using kv::objects::ProtocolNamed;
using kv::objects::Ref;

// A published interface in the shape plug-in interfaces take.
class KV_OBJECTS_API Greeter {
 public:
  // ProtocolNamed hands back one object per name, so each call here yields the same protocol
  // identity.
  static const kv::objects::Protocol& ProtocolIdentity() { return ProtocolNamed("TestGreeter"); }
  virtual int Greet() = 0;

 protected:
  // The destructor is protected, so a Greeter pointer cannot be deleted directly. An instance's
  // lifetime stays with its Object reference count.
  virtual ~Greeter() = default;
};

// Implements Greeter in C++ and is also registered as adopting its protocol. Only that combination
// lets As<Greeter> succeed.
class Friendly : public Object, public Greeter {
 public:
  explicit Friendly(const Class& cls) : class_(cls) {}
  const Class* ObjectClass() const override { return &class_; }
  int Greet() override { return 42; }

 private:
  const Class& class_;
};

// Claims the protocol in its class but does not implement the interface.
class Pretender : public Object {
 public:
  explicit Pretender(const Class& cls) : class_(cls) {}
  const Class* ObjectClass() const override { return &class_; }

 private:
  const Class& class_;
};

// Each factory returns a new object that the caller takes over, as Ref<Object>::Adopt does below.
Object* MakeFriendly(const Class& cls) { return new Friendly(cls); }
Object* MakePretender(const Class& cls) { return new Pretender(cls); }

TEST(Protocols, HaveOneIdentityPerName) {
  // FindProtocol only looks a protocol up and never creates one. A name never passed to
  // ProtocolNamed therefore gives null.
  EXPECT_EQ(kv::objects::FindProtocol("TestNeverAsked"), nullptr);
  const auto& first = ProtocolNamed("TestSameName");
  EXPECT_EQ(&ProtocolNamed("TestSameName"), &first);
  EXPECT_EQ(kv::objects::FindProtocol("TestSameName"), &first);
  EXPECT_EQ(first.Name(), "TestSameName");
  EXPECT_NE(&ProtocolNamed("TestOtherName"), &first);
}

TEST(ProgramClasses, RegisterOncePerNameAndAnswerConformance) {
  // Class names are registered once per name across the whole run, so each test uses names no
  // other test registers.
  const Class* friendly = kv::objects::RegisterProgramClass(
      {"TestFriendly", {&Greeter::ProtocolIdentity()}, MakeFriendly});
  ASSERT_NE(friendly, nullptr);
  // A class registered by the program itself has no owning bundle.
  EXPECT_EQ(friendly->OwningBundle(), nullptr);
  EXPECT_EQ(kv::objects::LookUpClass("TestFriendly"), friendly);
  EXPECT_TRUE(friendly->ConformsTo(Greeter::ProtocolIdentity()));
  EXPECT_FALSE(friendly->ConformsTo(ProtocolNamed("TestOtherName")));

  // Each description must be refused with nullptr. The why text labels whichever case fails.
  const struct {
    const char* why;
    ClassDescription description;
  } refused[] = {
      {"name taken", {"TestFriendly", {}, MakeFriendly}},
      {"empty name", {"", {}, MakeFriendly}},
      {"no factory", {"TestNoFactory", {}, nullptr}},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(kv::objects::RegisterProgramClass(c.description), nullptr) << c.why;
  }
  // A refused registration leaves nothing behind that a lookup can find.
  EXPECT_EQ(kv::objects::LookUpClass("TestNoFactory"), nullptr);
}

TEST(ProgramClasses, HandTypedViewsOnlyToObjectsThatImplementTheProtocol) {
  // This is a separate name from "TestFriendly", because registering that name again would be
  // refused.
  const Class* friendly = kv::objects::RegisterProgramClass(
      {"TestFriendlyView", {&Greeter::ProtocolIdentity()}, MakeFriendly});
  const Class* pretender = kv::objects::RegisterProgramClass(
      {"TestPretender", {&Greeter::ProtocolIdentity()}, MakePretender});
  // Uses the Friendly factory but claims no protocol: its objects implement Greeter, yet their
  // class does not adopt it.
  const Class* plain = kv::objects::RegisterProgramClass({"TestPlain", {}, MakeFriendly});
  ASSERT_NE(friendly, nullptr);
  ASSERT_NE(pretender, nullptr);
  ASSERT_NE(plain, nullptr);

  auto greeter = Ref<Object>::Adopt(friendly->CreateInstance());
  ASSERT_NE(kv::objects::As<Greeter>(greeter.get()), nullptr);
  EXPECT_EQ(kv::objects::As<Greeter>(greeter.get())->Greet(), 42);
  // Implements the interface but its class does not adopt the protocol.
  auto undeclared = Ref<Object>::Adopt(plain->CreateInstance());
  EXPECT_EQ(kv::objects::As<Greeter>(undeclared.get()), nullptr);
  // Adopts the protocol in name only.
  auto claimed = Ref<Object>::Adopt(pretender->CreateInstance());
  // Conformance is answered from the class's declared protocols, so it is true here even though
  // the object does not implement Greeter.
  EXPECT_TRUE(claimed->ConformsTo(Greeter::ProtocolIdentity()));
  EXPECT_EQ(kv::objects::As<Greeter>(claimed.get()), nullptr);
  // A null object gives a null view.
  EXPECT_EQ(kv::objects::As<Greeter>(nullptr), nullptr);
}

}  // namespace
