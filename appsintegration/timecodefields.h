// Timecode fields and their formatters: a text field showing a NUVTimecode with a display-format
// menu and a "Not Set" state, its field editor, the formatter that filters what may be typed
// into a timecode field, and the formatter of timecode search fields.
//
// The frames display (display format 2) carries the timecode format 3 wherever the field sets
// a format itself (the menu, setDisplayFormat, setToZero and setTimecodeWithString): one
// display, one format.
#ifndef KAVANTA_APPSINTEGRATION_TIMECODEFIELDS_H
#define KAVANTA_APPSINTEGRATION_TIMECODEFIELDS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/movies/nuvtimecode.h"

namespace kv::panels {
struct View;
}

// What a formatter is given as a field's object value: nothing, text, a timecode, or any other
// object (a number here).
using TimecodeObjectValue =
    std::variant<std::monostate, std::string, std::shared_ptr<NUVTimecode>, double>;

class NUVTimecodeFieldFormatter {
 public:
  // Text unchanged, a timecode's description; none for anything else.
  std::optional<std::string> stringForObjectValue(const TimecodeObjectValue& value) const;
  // The object value of a field's text is the text itself.
  bool getObjectValue(TimecodeObjectValue* value, const std::string& text) const;
  // Only "0123456789:;.+-*" may be typed. Text with other characters is refused; when a
  // replacement is asked for it receives the text without them (none when nothing is left).
  // Without a replacement asked for, such text is let through.
  bool isPartialStringValid(const std::string& text,
                            std::optional<std::string>* newEditingString) const;
};

class NUVTimecodeSearchFormatter {
 public:
  // The text with every ";" and ":" made ".".
  std::string stringForObjectValue(const std::string& text) const;
  // Only "0123456789:;.*" (or nothing); no replacement is offered.
  bool isPartialStringValid(const std::string& text) const;
};

// The display-format menu of a field.
struct TimecodeMenu {
  struct Item {
    std::string title;
    int32_t tag = 0;
  };
  std::string title;
  std::vector<Item> items;
};

class NUVTimecodeField {
 public:
  enum DisplayFormat : int32_t {
    kDisplayDropFrame = 0,
    kDisplayNonDropFrame = 1,
    kDisplayFrames = 2
  };
  enum MenuFlags : int32_t { kMenuDropFrame = 1, kMenuNonDropFrame = 2, kMenuFrames = 4 };
  static constexpr uint32_t kControlKey = 0x40000;

  // A field over its text field (the layout's control); awakeFromNib readies it.
  explicit NUVTimecodeField(std::shared_ptr<kv::panels::View> textField);
  void awakeFromNib();

  // A click with the modifier flags: with the control key the display-format menu pops up,
  // else the whole text is selected.
  void mouseDown(uint32_t modifierFlags);
  // The menu of the display formats the flags offer; none when the menu is not allowed.
  const TimecodeMenu* contextualMenu();
  void popUpDisplayFormatMenuAtLocation(int32_t x, int32_t y);
  // The user picked a menu item: its tag becomes the display format.
  void setDisplayFormatOfSender(const TimecodeMenu::Item& item);
  void setDisplayFormat(int32_t format);
  int32_t displayFormat() const { return mDisplayFormat; }
  void setFramerate(double rate);
  double framerate() const { return mFramerate; }
  void setTimecode(const std::shared_ptr<NUVTimecode>& timecode);
  std::shared_ptr<NUVTimecode> timecode() const { return mTimecode; }
  void setToZero();
  bool notSet() const { return mNotSet; }
  void setNotSet(bool flag);
  void setTimecodeWithString(const std::string* text);
  void setDisplayFormatPopupEnabled(bool enabled, int32_t flags);
  void displayTimecode();
  std::string description() const;

  const NUVTimecodeFieldFormatter* formatter() const { return mFormatter.get(); }
  const std::shared_ptr<kv::panels::View>& textField() const { return mTextField; }
  bool wholeTextSelected() const { return mWholeTextSelected; }
  // Called with the field when the user picks a display format from the menu (the
  // NUVTimecodeFieldDisplayFormatChanged notification).
  std::function<void(NUVTimecodeField&)> displayFormatChanged;

 private:
  int32_t mDisplayMenuFlags = 0;
  int32_t mDisplayFormat = kDisplayDropFrame;
  std::shared_ptr<NUVTimecode> mTimecode;
  std::optional<TimecodeMenu> mDisplayFormatMenu;
  double mFramerate = 30.0;
  bool mNotSet = true;
  bool mDisplayFormatPopupEnabled = false;
  std::mutex mTimecodeLock;
  std::shared_ptr<kv::panels::View> mTextField;
  std::unique_ptr<NUVTimecodeFieldFormatter> mFormatter;
  bool mWholeTextSelected = false;
};

// The field editor of timecode fields: its menu is the edited field's.
class NUVTimecodeFieldTextView {
 public:
  explicit NUVTimecodeFieldTextView(NUVTimecodeField* delegate) : delegate_(delegate) {}
  const TimecodeMenu* menuForEvent() const {
    return delegate_ == nullptr ? nullptr : delegate_->contextualMenu();
  }

 private:
  NUVTimecodeField* delegate_;
};

#endif  // KAVANTA_APPSINTEGRATION_TIMECODEFIELDS_H
