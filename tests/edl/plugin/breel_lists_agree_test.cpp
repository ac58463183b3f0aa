// Duplicate reels resolved by B-reel lists: the main list's side B names the
// B-reel at the time the B-reel list records the dub there, so that an
// assembly from the main list finds the dubbed material. Both lists are read
// back with the engine and compared with the list written without any
// resolution.
#include <string>

#include "tests/edl/plugin/commands_fixture.h"

namespace {

using merrowby_test::Clip;
using merrowby_test::json;
using merrowby_test::Media;
using merrowby_test::Track;

// A wipe from reel R001 to R001 (the incoming clip from 10 frames into its
// media), then a clip of another reel.
const Media kFirst{"media/R1-first.mov", "R001", 1080000, 2};
const Media kSecond{"media/R1-second.mov", "R001", 1188000, 2};
const Media kLast{"media/X9-last.mov", "X009", 1296000, 2};

json OneReelWipe() {
  merrowby_test::SequenceShape s;
  s.name = "One Reel";
  s.video = {
      Track({Clip("First", 0, -1, 0, 80, kFirst),
             merrowby_test::Transition(60, 80,
                                       json{{"name", merrowby_test::Text("Edge Wipe")},
                                            {"wipecode", merrowby_test::I32(1)}}),
             Clip("Second", -1, 160, 10, 110, kSecond), Clip("Last", 160, 200, 0, 40, kLast)})};
  return merrowby_test::Sequence(s);
}

class BReelListsTest : public merrowby_test::ExportTest {
 protected:
  void TearDown() override {
    if (main_ != nullptr) Quil_ReleaseEDLMemory(&main_);
    if (breel_ != nullptr) Quil_ReleaseEDLMemory(&breel_);
    merrowby_test::ExportTest::TearDown();
  }
  Edl* Read(const std::string& name) {
    Edl* list = nullptr;
    Quil_SetSystemStandard(0);
    EXPECT_EQ(Quil_ImportEDL(Output(name).c_str(), &list, FCM_NONDROP), 0) << name;
    return list;
  }
  Edl* main_ = nullptr;
  Edl* breel_ = nullptr;
};

TEST_F(BReelListsTest, TheMainListLooksForTheDubWhereTheBReelListRecordsIt) {
  Open({kFirst, kSecond, kLast}, {OneReelWipe()}, "One Reel");
  // The list as written before any resolution says where side B's material
  // lies on R001.
  SetOption("reelConflict", 2);
  ASSERT_EQ(Run(R"({"files": ["plain.edl"]})").answer, 0);
  SetOption("reelConflict", 0);
  ASSERT_EQ(Run(R"({"files": ["dupe.edl", "dupe B.edl"]})").answer, 0);
  Edl* plain = Read("plain.edl");
  main_ = Read("dupe.edl");
  breel_ = Read("dupe B.edl");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(main_, nullptr);
  ASSERT_NE(breel_, nullptr);
  const int32_t original = plain->next != nullptr ? plain->next->src_in_b : -1;
  Quil_ReleaseEDLMemory(&plain);

  const Edl* wipe = main_->next;
  ASSERT_NE(wipe, nullptr);
  EXPECT_STREQ(wipe->reel_b, "BREEL1") << merrowby_test::ReadFile(Output("dupe.edl"));
  const Edl* dub = breel_->next;
  ASSERT_NE(dub, nullptr) << merrowby_test::ReadFile(Output("dupe B.edl"));
  EXPECT_EQ(dub->next, nullptr);
  EXPECT_STREQ(dub->reel_a, "R001");
  // The B-reel list records the dub from 01:00:00:00 on; the main list's
  // side B plays the B-reel within that recording...
  EXPECT_EQ(dub->rec_in_a, 108000);
  EXPECT_GE(wipe->src_in_b, dub->rec_in_a);
  EXPECT_LE(wipe->src_in_b + wipe->dur_b, dub->rec_in_a + dub->dur_a);
  // ...at the place that holds the material side B had on R001.
  EXPECT_EQ(dub->src_in_a + (wipe->src_in_b - dub->rec_in_a), original);
}

}  // namespace
