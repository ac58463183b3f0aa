// What a time source and a scripts submenu ask of the host: rates of clips, items and their
// media, the start timecode of an item's media, rate conversions with their rounding types, film
// standards, media files gathered over several clips into one list, and items of a submenu a
// plug-in made. On the hand-off project (NTSC 30 media with 1000 Hz sound).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/QVPlugin.h"
#include "host/QVSuites.h"
#include "platform/core/kvcore.h"
#include "tests/appsintegration/handoff_fixture.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace {

// value is a count at rate from, converted to rate to. rounding picks how a fractional answer is
// turned into a whole one.
struct ConvertCase {
  const char* name;
  double value, from, to;
  int32_t rounding;
  double answer;
};
const ConvertCase kConvertCases[] = {
    {"ScaledWithoutRounding", 10.0, 24.0, 60.0, kQVRoundNone, 25.0},
    {"NoRoundingKeepsTheFraction", 1.0, 3.0, 1.0, kQVRoundNone, 1.0 / 3.0},
    {"NearestDown", 1.0, 3.0, 1.0, kQVRoundNearest, 0.0},
    {"NearestUp", 2.0, 3.0, 1.0, kQVRoundNearest, 1.0},
    {"Down", 2.0, 3.0, 1.0, kQVRoundDown, 0.0},
    {"DownBelowZero", -1.0, 3.0, 1.0, kQVRoundDown, -1.0},
    {"Up", 1.0, 3.0, 1.0, kQVRoundUp, 1.0},
    {"RateOfZeroLeavesTheValue", 5.5, 0.0, 60.0, kQVRoundNearest, 5.5},
    {"NegativeTargetRateLeavesTheValue", 5.5, 24.0, -1.0, kQVRoundNearest, 5.5},
};

class ConvertBetweenRates : public kvtest::HostTest,
                            public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(ConvertBetweenRates, Answer) {
  const ConvertCase& c = GetParam();
  // EXPECT_DOUBLE_EQ allows the last-bit error in 1.0 / 3.0.
  EXPECT_DOUBLE_EQ(QVTimeConvertBetweenRates(c.value, c.from, c.to, c.rounding), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Rates, ConvertBetweenRates, ::testing::ValuesIn(kConvertCases),
                         [](const auto& info) { return std::string(info.param.name); });

// answer is the expected return code. framesPerFoot and perforations are the first two outputs,
// and name is the expected name, or null when the standard is refused.
struct FilmCase {
  int32_t standard;
  int32_t answer;
  uint8_t framesPerFoot, perforations;
  const char* name;
};
const FilmCase kFilmCases[] = {
    {kQVFilm35mm4Perf, 0, 16, 4, "35 mm 4-perf"},
    {kQVFilm35mm3Perf, 0, 21, 3, "35 mm 3-perf"},
    {kQVFilm16mm, 0, 40, 1, "16 mm"},
    {-1, kQVErrBadArgument, 0xEE, 0xEE, nullptr},
    {0, kQVErrBadArgument, 0xEE, 0xEE, nullptr},
    {4, kQVErrBadArgument, 0xEE, 0xEE, nullptr},
};

class FilmStandards : public kvtest::HostTest, public ::testing::WithParamInterface<FilmCase> {};

TEST_P(FilmStandards, Attributes) {
  const FilmCase& c = GetParam();
  // Every output starts at 0xEE. A valid standard writes 0 to the four outputs after perforations,
  // and a refused one leaves all six untouched.
  uint8_t out[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  char* name = nullptr;
  EXPECT_EQ(QVFilmStandardGetAttributes(c.standard, &out[0], &out[1], &out[2], &out[3], &out[4],
                                        &out[5], &name),
            c.answer);
  EXPECT_EQ(out[0], c.framesPerFoot);
  EXPECT_EQ(out[1], c.perforations);
  const uint8_t reserved = c.name != nullptr ? 0 : 0xEE;
  for (int i = 2; i < 6; ++i) EXPECT_EQ(out[i], reserved) << i;
  EXPECT_EQ(name == nullptr, c.name == nullptr);
  if (name != nullptr) {
    EXPECT_STREQ(name, c.name);
  }
  QVMemoryPtrRelease(name);
  // The timecode base flags read 0 for every case, including the refused standards.
  EXPECT_EQ(QVTimecodeBaseGetFlags(c.standard), 0);
}

INSTANTIATE_TEST_SUITE_P(Film, FilmStandards, ::testing::ValuesIn(kFilmCases),
                         [](const auto& info) {
                           // Adding 1 to the standard makes -1 give "Standard0", since a test name
                           // cannot hold a minus sign.
                           return "Standard" + std::to_string(info.param.standard + 1);
                         });

using HandoffCalls = kvtest::HandoffProjectTest;

TEST_F(HandoffCalls, RatesOfAClipItsItemsAndTheirMedia) {
  QVRef<QVDictInt> clip = Item("Harbour");
  ASSERT_TRUE(clip);
  double rate = 0.0;
  uint8_t ntsc = 9;
  // Harbour's video is 30 with the NTSC flag set, and its audio is 1000 Hz without it. Naming
  // audio track 9 gives kQVErrNoItem, and a null clip gives kQVErrBadArgument.
  ASSERT_EQ(QVClipGetRate(clip.get(), nullptr, 0, &rate, &ntsc, kQVRateVideo), 0);
  EXPECT_EQ(rate, 30.0);
  EXPECT_EQ(ntsc, 1);
  ASSERT_EQ(QVClipGetRate(clip.get(), nullptr, 2, &rate, &ntsc, kQVRateAudio), 0);
  EXPECT_EQ(rate, 1000.0);
  EXPECT_EQ(ntsc, 0);
  QVItemSpec spec{};
  QVItemSpecMake(&spec, kQVTrackAudio, 1, 1);
  ASSERT_EQ(QVClipGetRate(clip.get(), &spec, 2, &rate, &ntsc, kQVRateAudio), 0);
  EXPECT_EQ(rate, 1000.0);
  QVItemSpecMake(&spec, kQVTrackAudio, 9, 1);
  EXPECT_EQ(QVClipGetRate(clip.get(), &spec, 2, &rate, &ntsc, kQVRateVideo), kQVErrNoItem);
  EXPECT_EQ(QVClipGetRate(nullptr, nullptr, 2, &rate, &ntsc, kQVRateVideo), kQVErrBadArgument);

  QVItemSpecMake(&spec, kQVTrackVideo, 1, 1);
  // The V1 item of Harbour must report the same video rate through the item call as the clip does.
  QVRef<QVDictInt> item(QVClipGetItemAtSpec(clip.get(), &spec));
  ASSERT_TRUE(item);
  rate = 0.0;
  ASSERT_EQ(QVClipItemGetRate(item.get(), 2, &rate, &ntsc, kQVRateVideo), 0);
  EXPECT_EQ(rate, 30.0);
  EXPECT_EQ(ntsc, 1);
  // An item that plays no media file has no rate.
  QVRef<QVDictInt> bare(QVDictCreate(0));
  EXPECT_EQ(QVClipItemGetRate(bare.get(), 2, &rate, &ntsc, kQVRateVideo), kQVErrAbsent);
}

TEST_F(HandoffCalls, TimecodeOfAnItemsMediaAndTheFilmStandardOfAClip) {
  QVRef<QVDictInt> clip = Item("Harbour");
  ASSERT_TRUE(clip);
  QVItemSpec spec{};
  QVItemSpecMake(&spec, kQVTrackVideo, 1, 1);
  QVRef<QVDictInt> item(QVClipGetItemAtSpec(clip.get(), &spec));
  ASSERT_TRUE(item);
  QVTimecodeRec fromItem{};
  QVTimecodeRec fromClip{};
  // The timecode read from the item and the one read from the clip at the same spec must agree in
  // frames and time base.
  ASSERT_EQ(QVTimecodeGetForClipItem(item.get(), 2, &fromItem, 0, 0x80000), 0);
  ASSERT_EQ(QVTimecodeGetForClip(clip.get(), &spec, 2, &fromClip, 0, 0), 0);
  EXPECT_EQ(fromItem.frames, fromClip.frames);
  EXPECT_EQ(fromItem.timeBase, fromClip.timeBase);
  QVRef<QVDictInt> bare(QVDictCreate(0));
  EXPECT_EQ(QVTimecodeGetForClipItem(bare.get(), 2, &fromItem, 0, 0), kQVErrAbsent);
  EXPECT_EQ(QVTimecodeGetForClipItem(nullptr, 2, &fromItem, 0, 0), kQVErrBadArgument);
  int32_t standard = 99;
  int32_t format = 99;
  // The standard and the format outputs can each be passed as null. Each call fills only the one
  // it is given, and must match the clip's timecode record.
  ASSERT_EQ(QVTimecodeGetForClipAtSpec(clip.get(), nullptr, 2, nullptr, &standard, 0xD0020), 0);
  EXPECT_EQ(standard, fromClip.filmStandard);
  ASSERT_EQ(QVTimecodeGetForClipAtSpec(clip.get(), nullptr, 2, &format, nullptr, 0), 0);
  EXPECT_EQ(format, fromClip.displayFormat);
}

TEST_F(HandoffCalls, MediaFilesOfSeveralClipsGatherInOneListEachOnce) {
  // The list starts null. The first call fills it and later calls add to it, so three clips end
  // with one list of two entries. held releases it at the end.
  QVDictInt* list = nullptr;
  for (const char* name : {"Harbour", "../x", "Interview"}) {
    QVRef<QVDictInt> clip = Item(name);
    ASSERT_EQ(QVClipGetMediaFiles(clip.get(), nullptr, &list, 2), 0) << name;
  }
  QVRef<QVDictInt> held(list);
  int32_t count = 0;
  ASSERT_EQ(QVDictCountAtPath(list, 0, &count, 0), 0);
  EXPECT_EQ(count, 2);
  // A failing call leaves the list handed in as it was.
  QVRef<QVDictInt> clip = Item("Harbour");
  QVItemSpec none{};
  QVItemSpecMake(&none, kQVTrackAudio, 9, 1);
  // The list pointer is copied, so the test can check that the failed call neither replaced the
  // list nor added to it.
  QVDictInt* same = list;
  EXPECT_EQ(QVClipGetMediaFiles(clip.get(), &none, &same, 2), kQVErrNoItem);
  EXPECT_EQ(same, list);
  ASSERT_EQ(QVDictCountAtPath(list, 0, &count, 0), 0);
  EXPECT_EQ(count, 2);
}

TEST_F(HandoffCalls, ItemsOfACreatedSubmenu) {
  // The menu is made for id 700, and only items appended under that id are accepted. A null title
  // and a pointer that did not come from QVMenuCreate are refused too.
  void* menu = QVMenuCreate(0, 700);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(QVMenuAppendSubmenuItem(menu, 700, "First", 701), 0);
  EXPECT_EQ(QVMenuAppendSubmenuItem(menu, 700, " -Second", 702), 0);
  EXPECT_EQ(QVMenuAppendSubmenuItem(menu, 701, "Other id", 703), kQVErrBadArgument);
  EXPECT_EQ(QVMenuAppendSubmenuItem(menu, 700, nullptr, 704), kQVErrBadArgument);
  int unknown = 0;
  EXPECT_EQ(QVMenuAppendSubmenuItem(&unknown, 700, "Unknown", 705), kQVErrBadArgument);
  std::vector<std::string> items;
  for (const kv::host::SubmenuItem& i : kv::host::SubmenuItems(700)) {
    items.push_back(i.title + " " + std::to_string(i.command));
  }
  // Titles are kept as given, leading space and dash included, and in the order they were
  // appended. Id 701 has no items.
  EXPECT_EQ(items, (std::vector<std::string>{"First 701", " -Second 702"}));
  EXPECT_TRUE(kv::host::SubmenuItems(701).empty());
}

}  // namespace
