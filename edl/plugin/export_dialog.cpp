// The export options dialog's own logic: the audio-map rows built inside it
// (one channel popup per audio track of the sequence) and the handler that
// keeps related controls and values in step while the user changes them.
#include <algorithm>

#include "edl/plugin/export_private.h"

namespace {

// BuildRow returns this when the channel popup cannot be created; the nonzero result stops the row
// loop in BuildAudioMapControls.
constexpr int32_t kPopupNotMade = 8;
constexpr int32_t kRowHeight = 20;
constexpr int32_t kRowControlHeight = 15;
constexpr int32_t kLabelWidth = 40;
constexpr int32_t kMaxListChannels = 4;
constexpr int32_t kNoChannelItem = 1;
constexpr int32_t kOwnEffectNamesItem = 2;
constexpr int32_t kStaticTextStyle = 4;
constexpr int32_t kPopupKind = 3;
constexpr int32_t kMsgRedrawNow = 6;
constexpr int32_t kMsgClassApplication = 1;

using HostText = QVRef<char>;

// One row: the label "A n" and the channel popup bound to audiomap[n].
int32_t BuildRow(QVView* container, QVDictInt* audiomap, int32_t n, int32_t channels,
                 const QVRect& content, int32_t* bottom) {
  const int32_t x = content.left;
  const int32_t width = content.right - content.left;
  // Rows are stacked at a pitch of kRowHeight. For example, row 3 starts at 40, and its 15-high
  // controls end at 55, which leaves a 5-pixel gap before row 4.
  const int32_t top = kRowHeight * (n - 1);
  QVRect labelRect{};
  QVRectSet(&labelRect, x, top, kLabelWidth, kRowControlHeight);
  QVRect popupRect{};
  // The popup takes the width left after the label. It is clamped at zero, so a 30-wide content
  // area gives a popup 0 wide rather than a negative one.
  QVRectSet(&popupRect, x + kLabelWidth, top, std::max(width - kLabelWidth, 0), kRowControlHeight);
  *bottom = top + kRowControlHeight;

  // For n = 3, the label reads "A 3".
  HostText label(QVStringFormat(16, "%00s %01id", "A", &n, 0));
  if (!label) return kQVErrMemory;
  QVControlCreateStaticText(container, 0, &labelRect, nullptr, kStaticTextStyle, label.get());
  QVView* popup = QVPopupCreate(container, "mapval", &popupRect, nullptr, 0, kPopupKind);
  if (popup == nullptr) return kPopupNotMade;
  // The refcon carries the track number, so ReleaseChannelElsewhere can skip this row's own
  // audiomap entry.
  QVViewSetRefCon(popup, n);

  int32_t result = 0;
  HostText none(QVResourceGetString(kStringNoChannel, gFile));
  HostText channel(QVResourceGetString(kStringChannelTemplate, gFile));
  if (!none || !channel) {
    result = kQVErrMemory;
  } else {
    // The "no channel" text is added first, so it becomes popup item 1 (kNoChannelItem). Channel k
    // becomes item k + 1, and ReadAudioMap turns the item back into a channel with mapval - 1.
    QVPopupAddItemText(popup, none.get());
    // At most four channel items are offered. An eight-channel format still lists "none" plus
    // channels 1 to 4.
    const int32_t last = std::min(channels, kMaxListChannels);
    for (int32_t k = 1; k <= last && result == 0; ++k) {
      HostText item(QVStringFormat(16, "%00s %01id", channel.get(), &k, 0));
      if (!item) {
        result = kQVErrMemory;
        break;
      }
      QVPopupAddItemText(popup, item.get());
    }
  }
  // The popup and its entry are bound even when an item could not be added,
  // so that the entry and what the popup shows stay in step.
  QVRef<QVDictInt> entry;
  // Audiomap entries are indexed from 1 by track number, matching n.
  if (QVDictGetValueAtPath(audiomap, entry.out(), kQVTypeDict, n, 0) == 0 && entry) {
    QVViewSendMessage(kQVMsgViewClass, kQVMsgViewBind, entry.get(), popup, 0);
  }
  return result;
}

// A list channel belongs to at most one track: choosing it for track n takes
// it from any other track that had it.
int32_t ReleaseChannelElsewhere(QVView* dialog, QVView* popup) {
  const int32_t value = QVViewGetValue(popup);
  // The row's refcon, set in BuildRow, is the track number of this popup.
  const int32_t row = QVViewGetRefCon(popup);
  QVView* container = QVViewFind(static_cast<QVView*>(dialog), "amContainer");
  QVRef<QVDictInt> props(container != nullptr ? QVViewGetDict(container) : nullptr);
  if (!props) return kQVErrAbsent;
  QVRef<QVDictInt> audiomap;
  if (const int32_t err = QVDictGetValue(props.get(), audiomap.out(), kQVTypeDict, "audiomap"))
    return err;
  // Picking "no channel" takes nothing away from the other tracks, since any number of tracks may
  // have no channel.
  if (value == kNoChannelItem) return 0;
  const int32_t count = QVDictGetItemCount(audiomap.get());
  for (int32_t i = 1; i <= count; ++i) {
    if (i == row) continue;
    int32_t other = 0;
    // An entry without a readable mapval is passed over, not treated as an error.
    if (QVDictGetValueAtPath(audiomap.get(), &other, kQVTypeInt32, i, "mapval", 0) != 0) continue;
    // For example, if track 2 picks item 3 (channel 2) and track 4 also held item 3, track 4 is
    // set back to item 1.
    if (other == kNoChannelItem || other != value) continue;
    const int32_t none = kNoChannelItem;
    if (const int32_t err =
            QVDictSetValueAtPath(audiomap.get(), &none, kQVTypeInt32, i, "mapval", 0))
      return err;
  }
  return 0;
}

// A check box enables or disables the control that depends on it.
int32_t FollowCheckBox(void* dialog, const char* checkBox, const char* dependent) {
  // The check box's state is read from the dictionary bound to the dialog; PrepareDialog binds the
  // export prefs there.
  QVRef<QVDictInt> prefs(QVViewGetDict(static_cast<QVView*>(dialog)));
  if (!prefs) return kQVErrAbsent;
  uint8_t on = 0;
  if (const int32_t err = QVDictGetValue(prefs.get(), &on, kQVTypeBool, checkBox)) return err;
  QVView* control = QVViewFind(static_cast<QVView*>(dialog), dependent);
  if (control != nullptr) QVViewEnable(control, on != 0 ? 1 : 0, 1);
  return 0;
}

int32_t EffectNamesChosen(void* dialog, QVView* popup) {
  // Any selection other than item 2 counts as standard effect names.
  const bool standard = QVPopupGetSelection(popup) != kOwnEffectNamesItem;
  QVRef<QVDictInt> props(QVViewGetDict(popup));
  if (!props) return kQVErrAbsent;
  const uint8_t value = standard ? 1 : 0;
  if (const int32_t err = QVDictSetValue(props.get(), &value, kQVTypeBool, "_rt_StdrdEffectNames"))
    return err;
  QVView* warning = QVViewFind(static_cast<QVView*>(dialog), "warningTxt");
  if (warning != nullptr) {
    // The warning is visible only while the user's own effect names are chosen; PrepareDialog
    // hides it at the start.
    QVViewSendMessage(kQVMsgViewClass, standard ? kQVMsgViewHide : kQVMsgViewShow, nullptr, warning,
                      0);
    // An immediate redraw is sent so the show or hide takes effect at once.
    QVViewSendMessage(kMsgClassApplication, kMsgRedrawNow, nullptr, warning, 0);
  }
  return 0;
}

int32_t ControlChanged(void* dialog, QVView* control) {
  // The channel count depends on the list format, so a format change rebuilds every audio-map row
  // with the new count.
  if (QVViewIsNamed(control, "format")) {
    QVView* container = QVViewFind(static_cast<QVView*>(dialog), "amContainer");
    QVRef<QVDictInt> props(container != nullptr ? QVViewGetDict(container) : nullptr);
    QVRef<QVDictInt> audiomap;
    if (props && QVDictGetValue(props.get(), audiomap.out(), kQVTypeDict, "audiomap") == 0 &&
        audiomap) {
      BuildAudioMapControls(container, audiomap.get(),
                            FormatAudioChannels(QVViewGetValue(control)));
    }
    return 0;
  }
  if (QVViewIsNamed(control, "mapval"))
    return ReleaseChannelElsewhere(static_cast<QVView*>(dialog), control);
  if (QVViewIsNamed(control, "timecode")) {
    QVRef<QVDictInt> props(QVViewGetDict(control));
    if (!props) return kQVErrAbsent;
    // Only the presence flag is set, to record that the start timecode was edited in the dialog.
    return QVDictSetValue(props.get(), nullptr, kQVTypeFlag, "timecodeWasSet");
  }
  if (QVViewIsNamed(control, "clipNameComments"))
    return FollowCheckBox(dialog, "clipNameComments", "clipOrFileName");
  if (QVViewIsNamed(control, "itemComments"))
    return FollowCheckBox(dialog, "itemComments", "itemCommentsType");
  if (QVViewIsNamed(control, "txtMenu")) return EffectNamesChosen(dialog, control);
  if (QVViewIsNamed(control, "hdFrameRates")) {
    const int32_t selection = QVPopupGetSelection(control);
    QVRef<QVDictInt> dict(QVViewGetDict(control));
    if (!dict) return kQVErrAbsent;
    // The popup's selection index is stored as it is, with no conversion to a rate.
    return QVDictSetValue(dict.get(), &selection, kQVTypeInt32, "_rt_framebase");
  }
  return 0;
}

}  // namespace

int32_t BuildAudioMapControls(QVView* container, QVDictInt* audiomap, int32_t channels) {
  // Null input is rejected before any existing row is removed.
  if (container == nullptr || audiomap == nullptr) return kQVErrBadArgument;
  // The old rows are cleared first; without this, a rebuild after a format change would stack new
  // rows over the old ones.
  QVViewSendMessage(kQVMsgViewClass, kQVMsgViewRemoveChildren, nullptr, container, 0);
  QVViewSetFlags(container, 1, 1, 1, 0);
  QVRect content{};
  QVWindowGetContentRect(container, &content);
  const int32_t count = QVDictGetItemCount(audiomap);
  int32_t result = 0;
  int32_t bottom = 0;
  for (int32_t n = 1; n <= count && result == 0; ++n) {
    result = BuildRow(container, audiomap, n, channels, content, &bottom);
  }
  // The scrollable height is the bottom of the last row tried. Three rows give 55, no rows give 0,
  // and a row whose popup failed still counts, because BuildRow sets bottom first.
  QVViewSetContentSize(container, QVSize{0, bottom});
  QVViewSendMessage(kQVMsgViewClass, kQVMsgViewInvalidate, nullptr, container, 0);
  return result;
}

int32_t ExportOptionsDialogProc(int32_t messageClass, int32_t code, QVDictInt* data, void* dialog) {
  return QVEntryGuard("ExportOptionsDialogProc", [&]() -> int32_t {
    // Only view-changed messages get handling here; every other message goes straight to the
    // default dialog procedure.
    if (messageClass != kQVMsgViewClass || code != kQVMsgViewChanged)
      return QVDialogDefaultProc(messageClass, code, data, dialog);
    QVRef<QVView> control;
    if (const int32_t err = QVDictGetValue(data, control.out(), kQVTypeHandler, "view")) return err;
    if (!control) return kQVErrAbsent;
    // An error from the change handling is returned without running the default processing.
    if (const int32_t err = ControlChanged(dialog, control.get())) return err;
    return QVDialogDefaultProc(messageClass, code, data, dialog);
  });
}

int32_t MyStringCompare(const char* a, const char* b) {
  // Two nulls compare equal, and a null sorts before any string. AcceptDialog relies on this when
  // comparing the sequence name with the title name, either of which may be missing.
  if (a == nullptr && b == nullptr) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  return QVStringCollate(a, b, 1);
}
