// Timecode fields and their formatters (timecodefields.h).
#include "appsintegration/timecodefields.h"

#include <array>
#include <cstdlib>

#include "platform/panels/kvpanels.h"

namespace {

// Characters that may be typed into a timecode field; the search set below is the same without '+'
// and '-'.
constexpr std::string_view kTypeable = "0123456789:;.+-*";
constexpr std::string_view kSearchable = "0123456789:;.*";

// True for empty text as well, since find_first_not_of then finds nothing.
bool OnlyOf(const std::string& text, std::string_view allowed) {
  return text.find_first_not_of(allowed) == std::string::npos;
}

// The timecode format of each display format.
int32_t FormatOfDisplay(int32_t display) {
  // Any display other than drop frame or frames maps to non-drop frame, including values outside
  // the enum.
  switch (display) {
    case NUVTimecodeField::kDisplayDropFrame:
      return NUVTimecode::kDropFrame;
    case NUVTimecodeField::kDisplayFrames:
      return NUVTimecode::kFrames;
    default:
      return NUVTimecode::kNonDropFrame;
  }
}

// The inverse of FormatOfDisplay, again falling back to non-drop frame for any other format.
int32_t DisplayOfFormat(int32_t format) {
  switch (format) {
    case NUVTimecode::kDropFrame:
      return NUVTimecodeField::kDisplayDropFrame;
    case NUVTimecode::kFrames:
      return NUVTimecodeField::kDisplayFrames;
    default:
      return NUVTimecodeField::kDisplayNonDropFrame;
  }
}

struct MenuRow {
  const char* title;
  int32_t tag;
  int32_t flag;
};
inline constexpr std::size_t kMenuRows = 3;
// Row order is the order of the menu items; each row is offered only when its flag bit is in the
// field's menu flags.
constexpr std::array<MenuRow, kMenuRows> kMenu = {{
    {"Drop Frame", NUVTimecodeField::kDisplayDropFrame, NUVTimecodeField::kMenuDropFrame},
    {"Non-Drop Frame", NUVTimecodeField::kDisplayNonDropFrame, NUVTimecodeField::kMenuNonDropFrame},
    {"Frames", NUVTimecodeField::kDisplayFrames, NUVTimecodeField::kMenuFrames},
}};

}  // namespace

// A null timecode pointer, a number or an empty value all give no string.
std::optional<std::string> NUVTimecodeFieldFormatter::stringForObjectValue(
    const TimecodeObjectValue& value) const {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* timecode = std::get_if<std::shared_ptr<NUVTimecode>>(&value)) {
    if (*timecode) return (*timecode)->description();
  }
  return std::nullopt;
}

bool NUVTimecodeFieldFormatter::getObjectValue(TimecodeObjectValue* value,
                                               const std::string& text) const {
  if (value != nullptr) *value = text;
  return true;
}

bool NUVTimecodeFieldFormatter::isPartialStringValid(
    const std::string& text, std::optional<std::string>* newEditingString) const {
  if (OnlyOf(text, kTypeable)) return true;
  if (newEditingString == nullptr) return true;
  // Example: "01:a2" becomes the replacement "01:2" and false is returned; "ab" leaves nothing, so
  // the replacement is reset and false is still returned.
  std::string cleaned;
  for (const char c : text) {
    if (kTypeable.find(c) != std::string_view::npos) cleaned += c;
  }
  if (cleaned.empty()) {
    newEditingString->reset();
  } else {
    *newEditingString = cleaned;
  }
  return false;
}

std::string NUVTimecodeSearchFormatter::stringForObjectValue(const std::string& text) const {
  std::string shown = text;
  for (char& c : shown) {
    // Example: "01;02:03" is shown as "01.02.03".
    if (c == ';' || c == ':') c = '.';
  }
  return shown;
}

bool NUVTimecodeSearchFormatter::isPartialStringValid(const std::string& text) const {
  return OnlyOf(text, kSearchable);
}

NUVTimecodeField::NUVTimecodeField(std::shared_ptr<kv::panels::View> textField)
    : mTextField(std::move(textField)) {}

void NUVTimecodeField::awakeFromNib() {
  mTimecode = NUVTimecode::timecodeWithFramecount(0, 30.0, 0.0, 0, NUVTimecode::kDropFrame);
  mDisplayFormatMenu.reset();
  mDisplayFormatPopupEnabled = false;
  mDisplayFormat = kDisplayDropFrame;
  mNotSet = true;
  mFramerate = 30.0;
  // Runs while mNotSet is true, so the field shows "Not Set" rather than the zero timecode.
  displayTimecode();
  mFormatter = std::make_unique<NUVTimecodeFieldFormatter>();
}

void NUVTimecodeField::mouseDown(uint32_t modifierFlags) {
  // A control-click only builds the menu and leaves the selection flag as it was.
  if ((modifierFlags & kControlKey) != 0) {
    popUpDisplayFormatMenuAtLocation(0, 0);
    return;
  }
  mWholeTextSelected = true;
}

const TimecodeMenu* NUVTimecodeField::contextualMenu() {
  // Built once and cached until setDisplayFormatPopupEnabled clears it; flags 5, for example, give
  // Drop Frame and Frames. Enabled with flags 0 gives an empty menu, not none.
  if (mDisplayFormatPopupEnabled && !mDisplayFormatMenu) {
    TimecodeMenu menu{"Timecode Menu", {}};
    for (const MenuRow& row : kMenu) {
      if ((mDisplayMenuFlags & row.flag) != 0) menu.items.push_back({row.title, row.tag});
    }
    mDisplayFormatMenu = std::move(menu);
  }
  return mDisplayFormatMenu ? &*mDisplayFormatMenu : nullptr;
}

void NUVTimecodeField::popUpDisplayFormatMenuAtLocation(int32_t, int32_t) { contextualMenu(); }

void NUVTimecodeField::setDisplayFormatOfSender(const TimecodeMenu::Item& item) {
  mDisplayFormat = item.tag;
  if (mTimecode) mTimecode->setFormat(FormatOfDisplay(item.tag));
  // Only a menu pick notifies; setDisplayFormat below changes the format without calling
  // displayFormatChanged.
  if (displayFormatChanged) displayFormatChanged(*this);
  displayTimecode();
}

void NUVTimecodeField::setDisplayFormat(int32_t format) {
  mDisplayFormat = format;
  if (mTimecode) mTimecode->setFormat(FormatOfDisplay(format));
  displayTimecode();
}

void NUVTimecodeField::setFramerate(double rate) {
  if (rate == mFramerate) return;
  // The rate is stored even when no timecode is held yet, so later setToZero and frame-count
  // strings use it.
  mFramerate = rate;
  if (!mTimecode) return;
  // The timecode keeps its drop-adjusted frame count and its format and is rebuilt at the new rate
  // through setTimecode.
  const int64_t native = mTimecode->nativeFramecountWithDropAdjust(true, true);
  setTimecode(NUVTimecode::timecodeWithFramecount(native, rate, 0.0, 0, mTimecode->format()));
}

void NUVTimecodeField::setTimecode(const std::shared_ptr<NUVTimecode>& timecode) {
  if (!timecode) return;
  {
    const std::lock_guard<std::mutex> lock(mTimecodeLock);
    // Not Set is cleared only when a timecode was already held, which awakeFromNib ensures.
    if (mTimecode) mNotSet = false;
    // An equal timecode with the same format and rate leaves the held one and the display format
    // untouched.
    const bool same = mTimecode && mTimecode->isEqualToTimecode(*timecode) &&
                      mTimecode->format() == timecode->format() &&
                      mTimecode->framerate() == timecode->framerate();
    if (!same) {
      mTimecode = NUVTimecode::timecodeWithTimecode(*timecode);
      mDisplayFormat = DisplayOfFormat(mTimecode->format());
    }
  }
  displayTimecode();
}

void NUVTimecodeField::setToZero() {
  setTimecode(
      NUVTimecode::timecodeWithFramecount(0, mFramerate, 0.0, 0, FormatOfDisplay(mDisplayFormat)));
}

void NUVTimecodeField::setNotSet(bool flag) {
  mNotSet = flag;
  displayTimecode();
}

void NUVTimecodeField::setTimecodeWithString(const std::string* text) {
  if (text == nullptr) return;
  mNotSet = false;
  if (mDisplayFormat == kDisplayFrames) {
    // A base-10 prefix parse: "120abc" gives 120, text without leading digits gives 0, and "-5" is
    // clamped to 0.
    const long long count = std::strtoll(text->c_str(), nullptr, 10);
    setTimecode(NUVTimecode::timecodeWithFramecount(count < 0 ? 0 : count, mFramerate, 0.0, 0,
                                                    NUVTimecode::kFrames));
    return;
  }
  // Other display formats edit the held timecode in place instead of replacing it.
  if (mTimecode) mTimecode->interpolate(*text, FormatOfDisplay(mDisplayFormat));
  displayTimecode();
}

void NUVTimecodeField::setDisplayFormatPopupEnabled(bool enabled, int32_t flags) {
  mDisplayFormatPopupEnabled = enabled;
  mDisplayMenuFlags = flags;
  // Forces the next contextualMenu call to rebuild with the new flags.
  mDisplayFormatMenu.reset();
}

void NUVTimecodeField::displayTimecode() {
  if (!mTextField) return;
  // Not Set takes precedence over any held timecode.
  if (mNotSet) {
    mTextField->text = "Not Set";
  } else if (mTimecode) {
    mTextField->text = mTimecode->description();
  }
}

std::string NUVTimecodeField::description() const {
  return mTimecode ? mTimecode->description() : std::string();
}
