// The preview's display preferences (background, key type, alpha type and
// reversed alpha under "prefs"/"wendle" of the host root dictionary), their
// window commands and check marks, and the alpha inversion the output
// drawing uses when reversed alpha is chosen.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "effecteditor/effecteditor.h"
#include "host/QVPlugin.h"

namespace {

// The dictionary argument that makes the path calls below start at the host root dictionary;
// RenderFrame reads "alphatype" through the same -1.
constexpr int32_t kRootNode = -1;

// A window command and the background value it stores; the table below maps in both directions.
struct BackgroundCommand {
  int32_t command;
  int32_t value;
};
// One table for setting the background and for checking its command, so
// that a value no command sets (0x1000000, say) checks none.
constexpr std::array<BackgroundCommand, 7> kBackgroundCommands{{{490, 0},
                                                                {491, 0x2000000},
                                                                {494, 0x3000000},
                                                                {495, 0x4000000},
                                                                {496, 0x5000000},
                                                                {492, 0x6000000},
                                                                {493, 0x7000000}}};

// The alpha of a 0xAARRGGBB pixel word, whatever the byte order.
constexpr uint32_t kAlphaBits = 0xFF000000u;
// The upper end of the range the key-type check mark is cleared over; it reaches two commands past
// kCmdLastKeyType.
constexpr int32_t kKeyTypeCheckLast = 662;
// 660 - 650 + 1 = 11 key types, stored as 0 to 10.
constexpr int32_t kKeyTypeCount = kCmdLastKeyType - kCmdFirstKeyType + 1;
// 668 - 665 + 1 = 4 alpha types, stored as 0 to 3.
constexpr int32_t kAlphaTypeCount = kCmdLastAlphaType - kCmdFirstAlphaType + 1;

// Writes all four preferences whatever changed, so a caller passes the whole set, read back first,
// and not just the one it set.
void WritePreferences(const DisplayPreferences& prefs) {
  // The path writes below need the "prefs"/"wendle" node, so it is made first.
  EnsureDisplayPreferenceNode();
  // The boolean is stored as one byte, 1 or 0, for the kQVTypeBool write.
  const uint8_t reverse = prefs.alphaReverse ? 1 : 0;
  QVDictSetValueAtPath(kRootNode, &prefs.background, kQVTypeInt32, "prefs", "wendle", "background",
                       0);
  QVDictSetValueAtPath(kRootNode, &prefs.keyType, kQVTypeInt32, "prefs", "wendle", "keytype", 0);
  QVDictSetValueAtPath(kRootNode, &prefs.alphaType, kQVTypeInt32, "prefs", "wendle", "alphatype",
                       0);
  QVDictSetValueAtPath(kRootNode, &reverse, kQVTypeBool, "prefs", "wendle", "alphareverse", 0);
}

// Sets the preference the command names; false when it names none.
bool ApplyDisplayCommand(int32_t command, DisplayPreferences* prefs) {
  // The background table is searched first: command 490 stores 0, command 495 stores 0x4000000.
  for (const BackgroundCommand& entry : kBackgroundCommands) {
    if (entry.command == command) {
      prefs->background = entry.value;
      return true;
    }
  }
  if (command >= kCmdFirstKeyType && command <= kCmdLastKeyType) {
    // The key type is the offset into the command range: command 653 stores 3.
    prefs->keyType = command - kCmdFirstKeyType;
    return true;
  }
  if (command >= kCmdFirstAlphaType && command <= kCmdLastAlphaType) {
    // Command 667 stores alpha type 2.
    prefs->alphaType = command - kCmdFirstAlphaType;
    return true;
  }
  if (command == kCmdAlphaReverse) {
    // Reversal is flipped, not set, so each run of the command turns it over.
    prefs->alphaReverse = !prefs->alphaReverse;
    return true;
  }
  // IsDisplayCommand depends on this false to tell other commands apart.
  return false;
}

}  // namespace

// Asking for a flag at the node's path answers kQVErrWrongType when something of another type is
// already there, and then the node is left alone.
void EnsureDisplayPreferenceNode() {
  if (QVDictGetValueAtPath(kRootNode, nullptr, kQVTypeFlag, "prefs", "wendle", 0) ==
      kQVErrWrongType) {
    return;
  }
  QVRef<QVDictInt> node(QVDictCreate(0));
  QVDictInt* made = node.get();
  // When the dictionary cannot be made, nothing is stored.
  if (made != nullptr) QVDictSetValueAtPath(kRootNode, &made, kQVTypeDict, "prefs", "wendle", 0);
}

// Each key is read on its own: one that is absent or of another type keeps the default of
// DisplayPreferences, while the others are still taken.
DisplayPreferences ReadDisplayPreferences() {
  DisplayPreferences prefs;
  // One scratch value serves the three integer reads; it is copied only after a successful read.
  int32_t value = 0;
  if (QVDictGetValueAtPath(kRootNode, &value, kQVTypeInt32, "prefs", "wendle", "background", 0) ==
      kQVNoErr) {
    prefs.background = value;
  }
  if (QVDictGetValueAtPath(kRootNode, &value, kQVTypeInt32, "prefs", "wendle", "keytype", 0) ==
      kQVNoErr) {
    prefs.keyType = value;
  }
  if (QVDictGetValueAtPath(kRootNode, &value, kQVTypeInt32, "prefs", "wendle", "alphatype", 0) ==
      kQVNoErr) {
    prefs.alphaType = value;
  }
  uint8_t reverse = 0;
  if (QVDictGetValueAtPath(kRootNode, &reverse, kQVTypeBool, "prefs", "wendle", "alphareverse",
                           0) == kQVNoErr) {
    prefs.alphaReverse = reverse != 0;
  }
  return prefs;
}

// The command is applied to a default scratch set, so the test stores nothing, and the reversal
// toggle flips only the scratch copy.
bool IsDisplayCommand(int32_t command) {
  DisplayPreferences scratch;
  return ApplyDisplayCommand(command, &scratch);
}

// Read, apply and write, so the other three stored preferences are kept. The preview is then
// re-rendered, parsing only when there is no "input", with the panel opened and no error alerts.
void RunDisplayCommand(int32_t command, QVView* view) {
  DisplayPreferences prefs = ReadDisplayPreferences();
  if (!ApplyDisplayCommand(command, &prefs)) return;
  WritePreferences(prefs);
  RenderPreview(view, 2, 1, 0);
}

// A stored background matched by no table entry leaves background 0, and checking 0 checks none of
// 490 to 496: a stored 0x1000000 checks nothing.
void UpdateDisplayMenus() {
  const DisplayPreferences prefs = ReadDisplayPreferences();
  int32_t background = 0;
  for (const BackgroundCommand& entry : kBackgroundCommands) {
    if (entry.value == prefs.background) background = entry.command;
  }
  QVMenuEnableRange(kCmdFirstBackground, kCmdLastBackground, 0);
  QVMenuCheckInRange(background, kCmdFirstBackground, kCmdLastBackground);
  // Key type 3 checks command 653, while key type 11 or -1 checks none.
  const bool keyKnown = prefs.keyType >= 0 && prefs.keyType < kKeyTypeCount;
  QVMenuEnableRange(kCmdFirstKeyType, kCmdLastKeyType, 0);
  QVMenuCheckInRange(keyKnown ? kCmdFirstKeyType + prefs.keyType : 0, kCmdFirstKeyType,
                     kKeyTypeCheckLast);
  // The default alpha type 1 checks command 666.
  const bool alphaKnown = prefs.alphaType >= 0 && prefs.alphaType < kAlphaTypeCount;
  QVMenuEnableRange(kCmdFirstAlphaType, kCmdLastAlphaType, 0);
  QVMenuCheckInRange(alphaKnown ? kCmdFirstAlphaType + prefs.alphaType : 0, kCmdFirstAlphaType,
                     kCmdLastAlphaType);
  // The reversal command is always enabled and is checked by the stored flag.
  QVMenuEnableCommand(kCmdAlphaReverse, 1);
  QVMenuCheckCommand(kCmdAlphaReverse, prefs.alphaReverse ? 1 : 0);
}

void InvertAlphaPixels(const QVPixelMap& map) {
  // A null base, row bytes below one whole pixel or no rows changes nothing.
  if (map.baseAddr == nullptr || map.rowBytes < 4 || map.rowCount <= 0) return;
  // The bounds say which pixels the image stands for, but only the rows
  // and row bytes say what memory there is: a wider or taller rectangle
  // is cut to them.
  const int32_t rowPixels = map.rowBytes / 4;
  // With row bytes 1280 (320 pixels) and bounds right 400, the loop stops at 320, and a top of -5
  // starts at row 0. Bounds that clamp to nothing leave the loops empty.
  const int32_t top = std::max(map.bounds.top, 0);
  const int32_t bottom = std::min(map.bounds.bottom, map.rowCount);
  const int32_t left = std::max(map.bounds.left, 0);
  const int32_t right = std::min(map.bounds.right, rowPixels);
  for (int32_t y = top; y < bottom; ++y) {
    // The offset is computed in size_t, so that y times rowBytes is not limited to int32.
    uint8_t* row =
        map.baseAddr + static_cast<std::size_t>(y) * static_cast<std::size_t>(map.rowBytes);
    for (int32_t x = left; x < right; ++x) {
      uint32_t pixel = 0;
      // Each pixel is copied in and out with memcpy, so the row address needs no alignment.
      std::memcpy(&pixel, row + static_cast<std::size_t>(x) * 4, sizeof pixel);
      // XOR with the alpha bits gives 255 minus alpha (0x40 becomes 0xBF), and a second call
      // restores the image.
      pixel ^= kAlphaBits;
      std::memcpy(row + static_cast<std::size_t>(x) * 4, &pixel, sizeof pixel);
    }
  }
}

void InvertAlpha(void* image) {
  QVPixelMap map{};
  // When the image has no pixel map, it is left as it is.
  if (QVImageGetPixelMap(image, &map) == kQVNoErr) InvertAlphaPixels(map);
}
