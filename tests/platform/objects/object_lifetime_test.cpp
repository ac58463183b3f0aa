// Reference counting and autorelease scopes.
#include <gtest/gtest.h>

#include <vector>

#include "platform/objects/kvobjects.h"

namespace {

using kv::objects::AutoreleaseScope;
using kv::objects::Make;
using kv::objects::Object;
using kv::objects::PendingAutoreleases;
using kv::objects::Ref;

// Records its own destruction, and may hand a companion to the current
// scope while it goes.
class Tracked : public Object {
 public:
  // log receives id when the object is destroyed. companion is a plain pointer that is not
  // retained here.
  explicit Tracked(std::vector<int>* log, int id, Tracked* companion = nullptr)
      : log_(log), id_(id), companion_(companion) {}

 protected:
  // The destructor is protected, so a Tracked ends only through Release.
  ~Tracked() override {
    log_->push_back(id_);
    // Autoreleasing during destruction hands the companion's reference to whichever scope is
    // current. If that scope is draining, it must take the companion as well.
    if (companion_ != nullptr) companion_->Autorelease();
  }

 private:
  std::vector<int>* log_;
  int id_;
  Tracked* companion_;
};

// A new object starts at count 1. After two retains the count is 3, and it is destroyed on the
// third release, when the count reaches 0.
TEST(ObjectReferences, StartAtOneAndDestroyAtTheLastRelease) {
  std::vector<int> log;
  auto* object = new Tracked(&log, 1);
  EXPECT_EQ(object->RetainCount(), 1u);
  object->Retain();
  object->Retain();
  EXPECT_EQ(object->RetainCount(), 3u);
  object->Release();
  object->Release();
  EXPECT_TRUE(log.empty());
  object->Release();
  EXPECT_EQ(log, std::vector<int>{1});
}

// Copying retains, moving transfers without retaining, Share retains a raw pointer, assigning
// nullptr releases, and Leak hands the reference over without releasing it.
TEST(ObjectReferences, RefsHoldExactlyOneReferenceEach) {
  std::vector<int> log;
  {
    Ref<Tracked> first = Make<Tracked>(&log, 1);
    EXPECT_EQ(first->RetainCount(), 1u);
    Ref<Tracked> copy = first;
    EXPECT_EQ(first->RetainCount(), 2u);
    Ref<Tracked> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(first->RetainCount(), 2u);
    Ref<Tracked> shared = Ref<Tracked>::Share(first.get());
    EXPECT_EQ(first->RetainCount(), 3u);
    // Dropping moved takes the count from 3 to 2.
    moved = nullptr;
    EXPECT_EQ(first->RetainCount(), 2u);
    Tracked* leaked = shared.Leak();
    EXPECT_EQ(first->RetainCount(), 2u);
    // The reference Leak handed out must be released by hand. This leaves first as the only
    // holder, so the object dies at the closing brace.
    leaked->Release();
  }
  EXPECT_EQ(log, std::vector<int>{1});
}

TEST(AutoreleaseScopes, ReleaseWhatWasHandedToThemWhenTheyClose) {
  std::vector<int> log;
  // PendingAutoreleases counts objects held by all open scopes together. before accounts for any
  // already pending.
  const std::size_t before = PendingAutoreleases();
  {
    AutoreleaseScope outer;
    (new Tracked(&log, 1))->Autorelease();
    auto* kept = new Tracked(&log, 2);
    kept->Retain();
    // kept now holds two references: the caller's and the one handed to the outer scope.
    kept->Autorelease();
    {
      AutoreleaseScope inner;
      (new Tracked(&log, 3))->Autorelease();
      // Three are pending: objects 1 and 2 in the outer scope, and 3 in the inner one.
      EXPECT_EQ(PendingAutoreleases(), before + 3);
    }
    // Only the inner scope's object went.
    EXPECT_EQ(log, std::vector<int>{3});
    EXPECT_EQ(PendingAutoreleases(), before + 2);
    // Only the caller's reference goes here. The outer scope still holds one, so nothing is
    // logged.
    kept->Release();  // the caller's own reference; the scope still holds one
    EXPECT_EQ(log, std::vector<int>{3});
  }
  // Closing the outer scope destroyed 2 before 1, the reverse of the order they were handed over.
  EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(PendingAutoreleases(), before);
}

TEST(AutoreleaseScopes, DrainObjectsAutoreleasedWhileClosing) {
  std::vector<int> log;
  {
    AutoreleaseScope scope;
    auto* companion = new Tracked(&log, 2);
    (new Tracked(&log, 1, companion))->Autorelease();
  }
  // Object 1's destructor autoreleased 2 while the scope was closing. The scope kept draining
  // until 2 was released too and nothing was pending.
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
  EXPECT_EQ(PendingAutoreleases(), 0u);
}

TEST(AutoreleaseScopes, KeepObjectsAutoreleasedOutsideEveryScope) {
  std::vector<int> log;
  auto* object = new Tracked(&log, 1);
  object->Retain();
  // With no scope open, Autorelease takes no reference away, so the count stays at 2.
  object->Autorelease();
  // Nothing released it under the caller: the caller's reference is whole.
  EXPECT_EQ(object->RetainCount(), 2u);
  EXPECT_TRUE(log.empty());
  object->Release();
}

}  // namespace
