// The preview's display preferences: the commands that set them, the check
// marks of the stored values, and the alpha inversion kept inside the
// image whatever rectangle it is asked for.
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "tests/effecteditor/editor_fixture.h"

namespace {

using effecteditor_test::EditorTest;

class DisplayTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    // The display commands, as the host's menus hold them.
    for (int32_t id = 490; id <= 668; ++id) {
      // Skips 497 to 649, so 26 commands are registered: 490 to 496 and 650 to 668.
      if (id > 496 && id < 650) continue;
      ASSERT_EQ(QVMenuAddCommandNamed(id, "display", 0, gFile, 0, nullptr, nullptr, nullptr), 0)
          << id;
    }
  }
  // The display commands that carry a check mark.
  static std::set<int32_t> Checked() {
    // Takes every command the host lists with its check mark set, so the expected sets below name
    // exactly the marked commands.
    std::set<int32_t> checked;
    for (const kv::host::CommandInfo& c : kv::host::Commands()) {
      if (c.checked) checked.insert(c.id);
    }
    return checked;
  }
  static void Store(const char* key, int32_t value) {
    EnsureDisplayPreferenceNode();
    // An ASSERT inside a void helper returns only from Store; the calling test keeps running after
    // a failure.
    ASSERT_EQ(QVDictSetValueAtPath(-1, &value, kQVTypeInt32, "prefs", "wendle", key, 0), 0);
  }
};

TEST_F(DisplayTest, AbsentPreferencesReadAsTheirDefaultsAndCheckTheirCommands) {
  const DisplayPreferences prefs = ReadDisplayPreferences();
  // These defaults match commands 492 (background), 650 (key type 0) and 666 (alpha type 1), which
  // are the marks expected below.
  EXPECT_EQ(prefs.background, 0x6000000);
  EXPECT_EQ(prefs.keyType, 0);
  EXPECT_EQ(prefs.alphaType, 1);
  EXPECT_FALSE(prefs.alphaReverse);
  UpdateDisplayMenus();
  EXPECT_EQ(Checked(), (std::set<int32_t>{492, 650, 666}));
}

struct CommandCase {
  int32_t command;
  DisplayPreferences expected;
  std::set<int32_t> checked;
};

// Background commands 490 to 496 each store their own background. Key commands give 650 + k, so
// 655 gives 5 and 660 gives 10. Alpha commands give 665 + t, so 665 gives 0 and 668 gives 3.
// Command 664 only sets the reverse flag, and its mark is added to the other three marks.
const std::vector<CommandCase> kCommandCases = {
    {490, {0, 0, 1, false}, {490, 650, 666}},
    {491, {0x2000000, 0, 1, false}, {491, 650, 666}},
    {494, {0x3000000, 0, 1, false}, {494, 650, 666}},
    {495, {0x4000000, 0, 1, false}, {495, 650, 666}},
    {496, {0x5000000, 0, 1, false}, {496, 650, 666}},
    {492, {0x6000000, 0, 1, false}, {492, 650, 666}},
    {493, {0x7000000, 0, 1, false}, {493, 650, 666}},
    {650, {0x6000000, 0, 1, false}, {492, 650, 666}},
    {655, {0x6000000, 5, 1, false}, {492, 655, 666}},
    {660, {0x6000000, 10, 1, false}, {492, 660, 666}},
    {665, {0x6000000, 0, 0, false}, {492, 650, 665}},
    {668, {0x6000000, 0, 3, false}, {492, 650, 668}},
    {664, {0x6000000, 0, 1, true}, {492, 650, 666, 664}},
};

TEST_F(DisplayTest, EachCommandStoresItsValueAndChecksItsCommandAlone) {
  for (const CommandCase& c : kCommandCases) {
    SCOPED_TRACE(c.command);
    // Clears the stored preferences before each case, so every command starts from the defaults
    // rather than from the previous case.
    QVDictRemoveAtPath(-1, 3, "prefs", "wendle", 0);
    EXPECT_EQ(Command(c.command), 0);
    const DisplayPreferences prefs = ReadDisplayPreferences();
    EXPECT_EQ(prefs.background, c.expected.background);
    EXPECT_EQ(prefs.keyType, c.expected.keyType);
    EXPECT_EQ(prefs.alphaType, c.expected.alphaType);
    EXPECT_EQ(prefs.alphaReverse, c.expected.alphaReverse);
    UpdateDisplayMenus();
    EXPECT_EQ(Checked(), c.checked);
  }
}

// 491 sets background 0x2000000 and 657 sets key type 7 (650 + 7). Toggling 664 twice then shows
// that the toggle leaves both of these values alone.
TEST_F(DisplayTest, ReversedAlphaTogglesAndTheOtherPreferencesAreKept) {
  EXPECT_EQ(Command(491), 0);
  EXPECT_EQ(Command(657), 0);
  EXPECT_EQ(Command(664), 0);
  EXPECT_TRUE(ReadDisplayPreferences().alphaReverse);
  EXPECT_EQ(Command(664), 0);
  const DisplayPreferences prefs = ReadDisplayPreferences();
  EXPECT_FALSE(prefs.alphaReverse);
  EXPECT_EQ(prefs.background, 0x2000000);
  EXPECT_EQ(prefs.keyType, 7);
}

TEST_F(DisplayTest, StoredValuesNoCommandSetsCheckNothingInTheirRange) {
  // 0x1000000 matches no background command. Key type 11 lies past 660, and alpha type -1 lies
  // below 665, so no mark is set.
  Store("background", 0x1000000);
  Store("keytype", 11);
  Store("alphatype", -1);
  UpdateDisplayMenus();
  EXPECT_EQ(Checked(), std::set<int32_t>{});
  // Key type 10 marks 660 and alpha type 3 marks 668. The background still matches nothing, so
  // only two commands are marked.
  Store("keytype", 10);
  Store("alphatype", 3);
  UpdateDisplayMenus();
  EXPECT_EQ(Checked(), (std::set<int32_t>{660, 668}));
}

TEST_F(DisplayTest, ADisplayCommandRendersThePreviewAgain) {
  SetText("effect \"Blend\"\nparam mix 0.5 0 1\n", 0, 0);
  EXPECT_EQ(Command(493), 0);
  EXPECT_TRUE(HasInput());
  EXPECT_EQ(kv::host::ShownWindows(), std::vector<std::string>{"fxoutput"});
}

// The rectangle is top, left, bottom, right, so the image is 3 pixels wide and 2 high. A new image
// reads 0 everywhere, one inversion sets every alpha byte, and a second inversion returns pixel
// (2,1) to 0.
TEST_F(DisplayTest, InvertingAlphaTouchesOnlyTheAlphaAndTwiceRestoresTheImage) {
  const QVRect bounds{0, 0, 2, 3};
  QVRef<void> image(QVImageCreate(&bounds, 32));
  ASSERT_TRUE(image);
  ASSERT_EQ(QVImageIsUsable(image.get(), 1), 1);
  InvertAlpha(image.get());
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(kv::host::ImagePixel(image.get(), x, y), 0xFF000000u);
  }
  InvertAlpha(image.get());
  EXPECT_EQ(kv::host::ImagePixel(image.get(), 2, 1), 0u);
  InvertAlpha(nullptr);  // no image: nothing happens
}

struct BoundsCase {
  const char* name;
  QVRect bounds;
  int32_t inverted;  // pixels of the 3 x 2 map expected inverted
};

// The map is 3 wide and 2 high, so the bounds are clipped to it. {-5,-5,1,2} keeps row 0 and
// columns 0 to 1, giving 2 pixels. {0,3,2,9} starts at column 3, past the right edge, giving 0.
const std::vector<BoundsCase> kBoundsCases = {
    {"the image", {0, 0, 2, 3}, 6},
    {"wider", {0, 0, 2, 9}, 6},
    {"taller", {0, 0, 7, 3}, 6},
    {"wider and taller", {0, 0, 40, 40}, 6},
    {"starting before it", {-5, -5, 1, 2}, 2},
    {"beside it", {0, 3, 2, 9}, 0},
    {"empty", {1, 2, 1, 2}, 0},
};

TEST(InvertAlphaPixelsTest, BoundsLargerThanTheRowsAndRowBytesStayInsideThem) {
  constexpr int32_t kRowPixels = 3;
  constexpr int32_t kRows = 2;
  for (const BoundsCase& c : kBoundsCases) {
    SCOPED_TRACE(c.name);
    // A heap block of exactly the map's size, so that a step outside it
    // is an overrun the address sanitizer reports.
    std::vector<uint32_t> pixels(kRowPixels * kRows, 0x00123456u);
    QVPixelMap map{reinterpret_cast<uint8_t*>(pixels.data()), kRowPixels * 4, kRows, c.bounds};
    InvertAlphaPixels(map);
    int32_t inverted = 0;
    for (uint32_t p : pixels) {
      // Only the alpha byte may change: the low 24 bits stay 0x123456, and an inverted pixel goes
      // from alpha 0x00 to 0xFF.
      EXPECT_EQ(p & 0xFFFFFFu, 0x123456u);
      if (p == 0xFF123456u) ++inverted;
    }
    EXPECT_EQ(inverted, c.inverted);
  }
}

TEST(InvertAlphaPixelsTest, RowBytesBeyondTheBoundsLeaveThePaddingAlone) {
  // Two rows of 2 pixels with one pixel of padding each.
  std::vector<uint32_t> pixels(6, 0u);
  // Row bytes 12 give 3 pixels per row, but the bounds end at column 2, so pixels 2 and 5 are
  // padding and must stay 0.
  QVPixelMap map{reinterpret_cast<uint8_t*>(pixels.data()), 12, 2, {0, 0, 2, 2}};
  InvertAlphaPixels(map);
  EXPECT_EQ(pixels,
            (std::vector<uint32_t>{0xFF000000u, 0xFF000000u, 0u, 0xFF000000u, 0xFF000000u, 0u}));
}

}  // namespace
