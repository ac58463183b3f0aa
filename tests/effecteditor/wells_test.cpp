// Drawing the editor's images into a port, clips dropped on the source
// wells, and the drag of the parsed effect out of a view.
#include <algorithm>
#include <string>

#include "tests/effecteditor/editor_fixture.h"

namespace {

using effecteditor_test::WindowTest;

// A script that names an effect with one parameter, typed into the script view before a drag.
constexpr char kNamed[] = "effect \"Blend\"\nparam mix 0.5 0 1\n";

// Opens one editor window and keeps its dictionary and the two source wells, src1 and src2, which
// are found under "inputView".
class WellsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    area_ = Open();
    ASSERT_NE(area_, nullptr);
    // The dictionary reference is held in dict_ for the whole test, and every helper below reads
    // from it.
    dict_.reset(QVViewGetDict(area_));
    ASSERT_TRUE(dict_);
    QVView* input = WindowView(dict_.get(), "inputView");
    ASSERT_NE(input, nullptr);
    src1_ = QVViewFind(input, "src1");
    src2_ = QVViewFind(input, "src2");
    ASSERT_TRUE(src1_ != nullptr && src2_ != nullptr);
  }
  void TearDown() override {
    // dict_ is released before the base tear-down, so this fixture holds no reference while the
    // window fixture finishes.
    dict_.reset();
    WindowTest::TearDown();
  }
  // Returns the image block that the window's dictionary stores under key, for example "src1" or
  // "parserOut".
  void* Image(const char* key) {
    QVRef<void> image;
    EXPECT_EQ(QVDictGetValue(dict_.get(), image.out(), kQVTypeBlock, key), 0);
    return image.get();  // the window's dictionary keeps it
  }
  // Returns the handler stored under key. Tests cast it to TestClipSource to see which clip a well
  // received.
  void* Source(const char* key) {
    QVRef<void> source;
    EXPECT_EQ(QVDictGetValue(dict_.get(), source.out(), kQVTypeHandler, key), 0);
    return source.get();
  }
  // Builds a clip dictionary with a name and subtype 4, the shape DragClip is given below; the
  // local string is released once it is set.
  QVRef<QVDictInt> Clip(const char* name) {
    QVRef<QVDictInt> clip(QVDictCreate(0));
    const int32_t subtype = 4;
    char* text = QVStringCreate(0, name);
    QVDictSetValues(clip.get(), 0, "name", &text, kQVTypeString, "subtype", &subtype, kQVTypeInt32,
                    0);
    QVMemoryPtrRelease(text);
    return clip;
  }
  // Event data for the view messages below; "over" is left out when no view lies under the
  // pointer.
  QVRef<QVDictInt> Mouse(QVView* over) {
    QVRef<QVDictInt> data(QVDictCreate(0));
    if (over != nullptr) QVDictSetValue(data.get(), &over, kQVTypeHandler, "over");
    return data;
  }
  uint32_t Pixel(void* image, int32_t x, int32_t y) {
    // A pixel that ImagePixel cannot read yields 0xDEADBEEF, so it cannot pass for 0 or for any
    // colour these tests expect.
    return kv::host::ImagePixel(image, x, y).value_or(0xDEADBEEFu);
  }
  QVView* area_ = nullptr;
  QVView* src1_ = nullptr;
  QVView* src2_ = nullptr;
  QVRef<QVDictInt> dict_;
};

TEST_F(WellsTest, AClipDroppedOnTheSecondWellFillsItsSourceAndImageOnly) {
  QVRef<QVDictInt> clip = Clip("Harbour");
  EXPECT_EQ(kv::host::DragClip(clip.get(), src2_), 0);
  // The well's source keeps the same dictionary pointer that was dropped, so the compare is by
  // identity.
  EXPECT_EQ(static_cast<TestClipSource*>(Source("msg2"))->clip, clip.get());
  EXPECT_EQ(static_cast<TestClipSource*>(Source("msg1"))->clip, nullptr);
  EXPECT_NE(Pixel(Image("src2"), 0, 0), 0u);
  EXPECT_EQ(Pixel(Image("src1"), 0, 0), 0u);
  EXPECT_EQ(Pixel(Image("parserOut"), 0, 0), 0u);  // rendered only at the next render
}

TEST_F(WellsTest, ABusyWellAndAViewWithoutFlag0x40TakeNoClip) {
  QVRef<QVDictInt> clip = Clip("Harbour");
  // Marking src1's view data busy makes the drop onto it leave its source and image empty.
  static_cast<EditorViewData*>(QVViewGetPluginData(src1_))->busy = 1;
  EXPECT_EQ(kv::host::DragClip(clip.get(), src1_), 0);
  EXPECT_EQ(static_cast<TestClipSource*>(Source("msg1"))->clip, nullptr);
  // area_ is the other view that must take no clip; src1's image checked next shows neither drop
  // drew anything.
  EXPECT_EQ(kv::host::DragClip(clip.get(), area_), 0);
  EXPECT_EQ(Pixel(Image("src1"), 0, 0), 0u);
}

// The background setting and the alpha preferences to draw with, the value filled into every pixel
// of the image, and the pixel expected in the port at the well's top-left corner.
struct DrawCase {
  const char* name;
  bool exposed;
  bool reverse;
  int32_t alphaType;
  uint32_t pixel;  // of the image
  uint32_t drawn;  // in the port
};

class Drawing : public WellsTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(Drawing, TheImageIsDrawnOverTheBackgroundAndLeftAsItWas) {
  const DrawCase& c = GetParam();
  const uint8_t exposed = c.exposed ? 1 : 0;
  // These three settings, the window's "exposedbackground" flag and the "wendle" alpha
  // preferences, decide how the image is composited.
  ASSERT_EQ(QVDictSetValue(dict_.get(), &exposed, kQVTypeBool, "exposedbackground"), 0);
  EnsureDisplayPreferenceNode();
  const int32_t black = 0x2000000;
  const uint8_t reverse = c.reverse ? 1 : 0;
  QVDictSetValueAtPath(-1, &black, kQVTypeInt32, "prefs", "wendle", "background", 0);
  QVDictSetValueAtPath(-1, &reverse, kQVTypeBool, "prefs", "wendle", "alphareverse", 0);
  QVDictSetValueAtPath(-1, &c.alphaType, kQVTypeInt32, "prefs", "wendle", "alphatype", 0);
  void* image = Image("src1");
  QVPixelMap map{};
  ASSERT_EQ(QVImageGetPixelMap(image, &map), 0);
  // rowBytes / 4 * rowCount covers every 32-bit word of the map, including any row padding.
  for (int32_t i = 0; i < map.rowBytes / 4 * map.rowCount; ++i) {
    reinterpret_cast<uint32_t*>(map.baseAddr)[i] = c.pixel;
  }
  const QVRect portRect{0, 0, 600, 800};
  QVRef<void> port(QVImageCreate(&portRect, 32));
  // The port is 600 by 800 at 32 bits and starts out cleared. That is why a pixel outside the
  // well's frame must still read 0.
  ASSERT_EQ(kv::host::DrawView(src1_, port.get()), 0);
  QVRect frame{};
  ASSERT_EQ(QVViewGetFrame(src1_, &frame), 0);
  EXPECT_EQ(Pixel(port.get(), frame.left, frame.top), c.drawn);
  EXPECT_EQ(Pixel(port.get(), frame.left - 1, frame.top), 0u);  // outside its frame
  // The image must keep its own pixel after drawing, so any alpha change made while compositing is
  // undone.
  EXPECT_EQ(Pixel(image, 0, 0), c.pixel);
}

// Tracing the cases: 0x80FF0000 is red at about half alpha, so over black its red becomes 0x80 and
// the result is opaque, 0xFF800000. With reversed alpha, 0x00 counts as 0xFF, which gives opaque
// red. Alpha type 7 makes the composite fail, so the image's own 0x00FF0000 is drawn.
INSTANTIATE_TEST_SUITE_P(
    Backgrounds, Drawing,
    ::testing::Values(
        // Not exposed: the image as it is.
        DrawCase{"ImageAlone", false, false, 1, 0x80FF0000u, 0x80FF0000u},
        // Half red over black.
        DrawCase{"OverTheBackground", true, false, 1, 0x80FF0000u, 0xFF800000u},
        // Reversed alpha: a transparent red counts as opaque.
        DrawCase{"ReversedAlpha", true, true, 1, 0x00FF0000u, 0xFFFF0000u},
        // An alpha type the compositing refuses: the image itself, its alpha
        // inverted back.
        DrawCase{"FailedCompositeDrawsTheImage", true, true, 7, 0x00FF0000u, 0x00FF0000u}),
    [](const ::testing::TestParamInfo<DrawCase>& info) { return info.param.name; });

TEST_F(WellsTest, TheWellFrameIsAThreePixelOutlineInsetByTwo) {
  const QVRect portRect{0, 0, 600, 800};
  QVRef<void> port(QVImageCreate(&portRect, 32));
  // The outline belongs to the well's parent view, so that view is drawn rather than src1.
  QVView* frameView = static_cast<QVView*>(kv::host::ParentView(src1_));
  ASSERT_NE(frameView, nullptr);
  ASSERT_EQ(kv::host::DrawView(frameView, port.get()), 0);
  QVRect frame{};
  ASSERT_EQ(QVViewGetFrame(frameView, &frame), 0);
  // On row top + 10, the pixel at left + 1 stays clear, left + 2 through left + 4 are opaque
  // black, and left + 5 is clear again.
  EXPECT_EQ(Pixel(port.get(), frame.left + 1, frame.top + 10), 0u);
  EXPECT_EQ(Pixel(port.get(), frame.left + 2, frame.top + 10), 0xFF000000u);
  EXPECT_EQ(Pixel(port.get(), frame.left + 4, frame.top + 10), 0xFF000000u);
  EXPECT_EQ(Pixel(port.get(), frame.left + 5, frame.top + 10), 0u);
}

TEST_F(WellsTest, TheParsedEffectIsDraggedOutAndDroppedOnAWell) {
  QVView* output = src1_;
  ASSERT_EQ(QVTextViewInsert(GetTextView(area_), kNamed), 0);
  QVRef<QVDictInt> down = Mouse(nullptr);
  // The message sent with the down data starts a drag from src1, and drag becomes non-null.
  QVViewSendMessage(kQVMsgViewClass, 73, down.get(), output, 0);
  EXPECT_NE(static_cast<EditorViewData*>(QVViewGetPluginData(output))->drag, nullptr);
  QVRef<QVDictInt> over = Mouse(src2_);
  // The over data names src2 as the view under the pointer for the two messages that follow.
  QVViewSendMessage(kQVMsgViewClass, 74, over.get(), output, 0);
  // The effect is no clip: the well takes nothing, and the drag ends.
  EXPECT_EQ(QVViewSendMessage(kQVMsgViewClass, 75, over.get(), output, 0), 50);
  EXPECT_EQ(static_cast<EditorViewData*>(QVViewGetPluginData(output))->drag, nullptr);
  // The host's UI log records where the drag ended, so the drop onto src2 is seen there even
  // though the well's source stays empty.
  EXPECT_TRUE(std::find(kv::host::UiLog().begin(), kv::host::UiLog().end(),
                        "drag dropped on src2") != kv::host::UiLog().end());
  EXPECT_EQ(static_cast<TestClipSource*>(Source("msg2"))->clip, nullptr);
}

TEST_F(WellsTest, ADragStillHeldIsGivenUpWhenTheWindowCloses) {
  ASSERT_EQ(QVTextViewInsert(GetTextView(area_), kNamed), 0);
  QVViewSendMessage(kQVMsgViewClass, 73, Mouse(nullptr).get(), src1_, 0);
  ASSERT_NE(static_cast<EditorViewData*>(QVViewGetPluginData(src1_))->drag, nullptr);
  // Releasing dict_ first leaves the held drag as the only block the close has to give back.
  dict_.reset();
  Script(R"({"alerts": [1]})");
  // Alert answer 1 lets the close go through. Returning to baseline_ shows that the drag still
  // held by src1 was freed along with the window.
  ASSERT_EQ(kv::host::RequestClose(QVViewGetOwner(area_)), 0);
  EXPECT_EQ(kv::core::LiveBlocks(), baseline_);
}

TEST_F(WellsTest, NoDragStartsWhileThePointPickerHoldsItsData) {
  ASSERT_EQ(QVTextViewInsert(GetTextView(area_), kNamed), 0);
  // While a "pointdict" node exists under "_rt_CurrentPointData", the message that would start a
  // drag must leave drag null.
  ASSERT_EQ(QVDictCreateNodeAtPath(-1, 0, 0, "_rt_CurrentPointData", "pointdict", 0), 0);
  QVRef<QVDictInt> down = Mouse(nullptr);
  QVViewSendMessage(kQVMsgViewClass, 73, down.get(), src1_, 0);
  // The reply to this message must be kQVNotHandled when no drag was started.
  EXPECT_EQ(static_cast<EditorViewData*>(QVViewGetPluginData(src1_))->drag, nullptr);
  // Without a drag, dragging and releasing are not the editor's.
  EXPECT_EQ(QVViewSendMessage(kQVMsgViewClass, 75, down.get(), src1_, 0), kQVNotHandled);
}

}  // namespace
