// The removal options dialog: the method, the clip handling, the destination bin and folder.
// The dialog edits a values dictionary of its own, so that a cancel leaves the caller's options
// exactly as they were.
#include "host/QVControls.h"
#include "host/QVResources.h"
#include "host/QVString.h"
#include "host/QVWindows.h"
#include "pulldown/tevrin_private.h"

namespace {

// The two method values and the two clip option values are what the values dictionary stores under
// the method and clip keys. kClipOptionUpdate also serves as the item number disabled in the
// clipOptions popup.
enum : int32_t {
  kDialogOptions = 8100,
  kStringBinItemNewMedia = 8102,
  kStringBinItemInPlace = 8103,
  kStringNoClipsNewMedia = 8104,
  kStringNoClipsInPlace = 8105,
  kStringDefaultBinName = 8110,
  kMethodInPlace = 1,
  kMethodNewMedia = 2,
  kClipOptionUpdate = 1,
  kClipOptionBin = 2,
  // This is the capacity handed to QVStringCreate when the default bin name is built from its
  // resource string.
  kDestBinNameCapacity = 512,
};

// These are the only keys copied back to the caller's options after an accepted dialog. The
// sequences-present flag is not among them, so it lives only in the dialog's own values.
constexpr const char* kOptionKeys[] = {"removalMethod", "clipOptions", "destBinName", "destFolder"};

// Any lookup failure answers the fallback, whether the key is absent or holds another type. For
// example, an empty dictionary asked for the method answers kMethodInPlace.
int32_t IntOr(QVDictInt* values, int32_t key, int32_t fallback) {
  int32_t v = 0;
  return QVDictGetValue(values, &v, kQVTypeInt32, key) == kQVNoErr ? v : fallback;
}

// A missing string leaves the item as it is.
void SetItemText(QVView* popup, int32_t item, int32_t stringId) {
  QVRef<char> text(QVResourceGetString(stringId, gFile));
  if (popup != nullptr && text) QVPopupSetItemText(popup, item, text.get());
}

void EnableNamed(QVView* dialog, const char* name, bool on) {
  // A name with no matching view is skipped without any error.
  if (QVView* view = QVViewFind(dialog, name)) QVViewEnable(view, on ? 1 : 0, 1);
}

// Items 2 and 3 of the clip popup are worded after the removal method. Opening and method changes
// both call this, so the wording never lags behind the method.
void Relabel(QVView* popup, int32_t removal) {
  const bool inPlace = removal == kMethodInPlace;
  SetItemText(popup, 2, inPlace ? kStringBinItemInPlace : kStringBinItemNewMedia);
  SetItemText(popup, 3, inPlace ? kStringNoClipsInPlace : kStringNoClipsNewMedia);
}

// The bin name controls are enabled only while the clip option is kClipOptionBin.
void EnableBinControls(QVView* dialog, int32_t clip) {
  for (const char* name : {"destBinItems", "destBinName"}) {
    EnableNamed(dialog, name, clip == kClipOptionBin);
  }
}

// The media destination controls are enabled only for kMethodNewMedia.
void EnableMediaControls(QVView* dialog, int32_t removal) {
  for (const char* name : {"mediaDestItems", "mediaDestStatic", "mediaDestButton"}) {
    EnableNamed(dialog, name, removal == kMethodNewMedia);
  }
}

// Set while an update runs: a control changed by the update itself must not start another one
// over the half-updated dialog.
bool gUpdating = false;

// The destructor clears the flag on every return from the update. Copying is deleted so that one
// update owns exactly one set and clear.
struct UpdateScope {
  UpdateScope() { gUpdating = true; }
  ~UpdateScope() { gUpdating = false; }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;
};

int32_t StoreInt(QVDictInt* values, int32_t key, int32_t v) {
  return QVDictSetValue(values, &v, kQVTypeInt32, key);
}

// The initial values of the dialog from the caller's options.
int32_t FillValues(QVDictInt* options, uint8_t sequencesPresent, QVDictInt* values) {
  // The removal method defaults to in place when the caller's options have none. A failed store is
  // returned before anything else is written.
  if (const int32_t err =
          StoreInt(values, gRemovalMethodKey, IntOr(options, gRemovalMethodKey, kMethodInPlace))) {
    return err;
  }
  // The clip option defaults to kClipOptionBin. For example, with sequencesPresent 1 and a stored
  // option of 1, the value kept is 2.
  int32_t clip = IntOr(options, gClipOptionsKey, kClipOptionBin);
  // Clips that sequences play cannot be changed under them.
  if (sequencesPresent == 1 && clip == kClipOptionUpdate) clip = kClipOptionBin;
  if (const int32_t err = StoreInt(values, gClipOptionsKey, clip)) return err;
  // A failed copy means the caller has no bin name, so the default name comes from the resource
  // file. A missing resource and a failed allocation both answer kQVErrMemory.
  if (QVDictCopyValue(options, values, 1, "destBinName", 0, "destBinName", 0) != kQVNoErr) {
    QVRef<char> text(QVResourceGetString(kStringDefaultBinName, gFile));
    QVRef<char> name(text ? QVStringCreate(kDestBinNameCapacity, text.get()) : nullptr);
    if (!name) return kQVErrMemory;
    char* s = name.get();
    // The value stored is the address of the string pointer, so s must outlive the call.
    if (const int32_t err = QVDictSetValue(values, &s, kQVTypeString, "destBinName")) return err;
  }
  // The result is ignored: a caller without a folder leaves the dialog with none.
  QVDictCopyValue(options, values, 1, "destFolder", 0, "destFolder", 0);
  const uint8_t present = sequencesPresent;
  // The flag is kept so that opening the dialog can disable the update item.
  return QVDictSetValue(values, &present, kQVTypeBool, gSequencesPresentInSelectionKey);
}

}  // namespace

// A changedKey of 0 means the full setup at opening. The method key updates the labels and the
// media controls, and the clip key updates the bin controls. Any other key changes nothing, and
// every path answers kQVNoErr.
int32_t UpdatePulldownOptionsDialog(QVView* dialog, int32_t changedKey, QVDictInt* values) {
  if (gUpdating) return kQVNoErr;
  const UpdateScope scope;
  // These defaults match FillValues, so a dialog missing a value shows the same choice that
  // FillValues would have stored.
  const int32_t removal = IntOr(values, gRemovalMethodKey, kMethodInPlace);
  const int32_t clip = IntOr(values, gClipOptionsKey, kClipOptionBin);
  QVView* popup = QVViewFind(dialog, "clipOptions");
  if (changedKey == 0) {
    uint8_t sequences = 0;
    if (QVDictGetValue(values, &sequences, kQVTypeBool, gSequencesPresentInSelectionKey) ==
            kQVNoErr &&
        sequences != 0 && popup != nullptr) {
      // This is done only at opening, because the sequences flag never changes while the dialog
      // runs.
      QVPopupDisableItem(popup, kClipOptionUpdate, 0);
    }
    Relabel(popup, removal);
    EnableBinControls(dialog, clip);
    EnableMediaControls(dialog, removal);
  } else if (changedKey == gRemovalMethodKey) {
    Relabel(popup, removal);
    EnableMediaControls(dialog, removal);
  } else if (changedKey == gClipOptionsKey) {
    EnableBinControls(dialog, clip);
  }
  return kQVNoErr;
}

// On show, Return is made the default and the whole dialog is set up from its dictionary. On a
// change, only the controls tied to the sender's key are updated. Every message is then passed on
// to the default proc.
int32_t PulldownOptionsDialogProc(int32_t message, int32_t kind, QVDictInt* data, void* dialog) {
  return QVEntryGuard("PulldownOptionsDialogProc", [&]() -> int32_t {
    auto* view = static_cast<QVView*>(dialog);
    if (message == kQVMsgViewClass && kind == kQVMsgViewShow) {
      QVViewSetFlags(view, kQVViewDefaultOnReturn, 1, 1, 0);
      QVRef<QVDictInt> values(QVViewGetDict(view));
      UpdatePulldownOptionsDialog(view, 0, values.get());
    } else if (message == kQVMsgViewClass && kind == kQVMsgViewChanged) {
      QVRef<QVDictInt> values(QVViewGetDict(view));
      QVRef<QVView> sender;
      int32_t key = 0;
      // A sender without a key changed nothing the dialog follows; key 0 would mean opening.
      if (QVDictGetValue(data, sender.out(), kQVTypeHandler, "view") == kQVNoErr &&
          QVViewGetKey(sender.get(), &key) == kQVNoErr && key != 0) {
        UpdatePulldownOptionsDialog(view, key, values.get());
      }
    }
    // The default handling runs after this dialog's own handling, for every message.
    return QVDialogDefaultProc(message, kind, data, dialog);
  });
}

extern "C" int32_t PDShowRemovePulldownOptionsDialog(QVDictInt*, QVDictInt*,
                                                     uint8_t sequencesPresent, QVDictInt* options) {
  return QVEntryGuard("PDShowRemovePulldownOptionsDialog", [&]() -> int32_t {
    // A null options dictionary is refused before anything is allocated.
    if (options == nullptr) return kQVErrBadArgument;
    QVRef<QVDictInt> values(QVDictCreate(0));
    if (!values) return kQVErrMemory;
    // The dialog works only on this copy, so a failure here leaves the caller's options as they
    // were.
    if (const int32_t err = FillValues(options, sequencesPresent, values.get())) return err;
    // Any answer other than kQVNoErr leaves options as they were and is returned to the caller
    // unchanged.
    const int32_t answer =
        QVDialogRunResource(gFile, kDialogOptions, PulldownOptionsDialogProc, 0, 1, values.get());
    if (answer == kQVNoErr) {
      // A key the dialog holds no value of (a folder never chosen) stays as it was.
      for (const char* key : kOptionKeys) QVDictCopyValue(values.get(), options, 1, key, 0, key, 0);
    }
    return answer;
  });
}
