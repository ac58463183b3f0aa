// The import options dialog: the sequence preset the new sequence is made
// from, the handle length every imported clip gets beyond its in and out
// points, and whether imported file names are made unique. The dialog edits
// the list options node directly; the handle length is kept and shown at the
// chosen preset's rate.
#include "edl/plugin/import_private.h"

namespace {

using HostText = QVRef<char>;

constexpr int32_t kNoTemplatePopup = 44;
constexpr int32_t kTimeBaseLimit = 99;
constexpr int32_t kFieldFormat = 7;

// Handle choices of the radio group "importForPreset".
constexpr int32_t kHandlesStandard = 1;
constexpr int32_t kHandlesNone = 2;
constexpr int32_t kHandlesCustom = 3;

// The standard handle: one second of NTSC video.
constexpr QVTimeValue kStandardHandle = {30.0, 2997, 0};

// The names the template popup offers, item n at entry n, while the dialog
// runs: the popup itself gives no item texts back.
QVDictInt* gOfferedPresets = nullptr;

// The name of the preset selected in the popup (a new host string), or none.
char* SelectedPresetName(QVView* dialog) {
  QVView* popup = dialog != nullptr ? QVViewFind(dialog, "template") : nullptr;
  if (popup == nullptr || gOfferedPresets == nullptr) return nullptr;
  const int32_t item = QVPopupGetSelection(popup);
  if (item < 1) return nullptr;
  char* name = nullptr;
  if (QVDictGetValueAtPath(gOfferedPresets, &name, kQVTypeString, item, 0) != 0) return nullptr;
  return name;
}

QVDictInt* SelectedPreset(QVView* dialog) {
  HostText name(SelectedPresetName(dialog));
  return name ? QVPresetGetByName(kQVPresetSequence, name.get()) : nullptr;
}

int32_t PresetRate(QVDictInt* preset, int32_t* frameBase, uint8_t* ntsc) {
  return QVDictGetValues(preset, "thePreset", "final", 0, "framebase", frameBase, kQVTypeInt32,
                         "ntscrate", ntsc, kQVTypeBool, 0);
}

// A preset the list can be imported into: 24, 25, 60, or 30 at the NTSC rate.
bool ImportablePreset(int32_t frameBase, uint8_t ntsc) {
  return frameBase == 60 || frameBase == 25 || frameBase == 24 || (frameBase == 30 && ntsc != 0);
}

// The field shows lengths at the rate of the time value; the 1000/1001 bases
// are given as their whole rate with the NTSC flag.
void SetHandleFieldFormat(QVView* field, const QVTimeValue& value) {
  if (field == nullptr) return;
  int32_t rate = value.base;
  int32_t ntsc = 0;
  if (rate > kTimeBaseLimit) {
    rate = rate / 100 + 1;
    ntsc = 1;
  }
  QVDurationFieldSetValue(field, rate, ntsc, 0.0, value.drop != 0 ? 1 : 0, 0, 0, kFieldFormat);
}

// The handle length converted into the rate of the selected preset.
QVTimeValue HandleAtPresetRate(QVDictInt* values, const QVTimeValue& handle) {
  QVTimeValue rate = handle;
  GetImportPresetRate(values, &rate);
  QVTimeConvertRate(&handle, &rate);
  return rate;
}

int32_t StoreHandle(QVDictInt* values, const QVTimeValue& handle) {
  return QVDictSetValue(values, &handle, kQVTypeTime, "importHandleSize");
}

int32_t StoreRadio(QVView* dialog, QVDictInt* values, int32_t choice) {
  if (QVView* radio = QVViewFind(dialog, "importForPreset")) QVViewSetValue(radio, choice, 1);
  return QVDictSetValue(values, &choice, kQVTypeInt32, "importForPreset");
}

int32_t ReadHandleAndUnique(QVDictInt* values, QVTimeValue* handle, uint8_t* unique) {
  return QVDictGetValues(values, 0, "importHandleSize", handle, kQVTypeTime, "makeFileNamesUnique",
                         unique, kQVTypeBool, 0);
}

int32_t UniqueChanged(QVView* dialog, QVDictInt* values) {
  QVTimeValue handle{};
  uint8_t unique = 0;
  if (const int32_t err = ReadHandleAndUnique(values, &handle, &unique)) return err;
  const int32_t choice = handle.frames == 0.0 && unique == 0 ? kHandlesNone : kHandlesCustom;
  return StoreRadio(dialog, values, choice);
}

int32_t HandleChanged(QVView* dialog, QVView* field, QVDictInt* values) {
  QVView* radio = QVViewFind(dialog, "importForPreset");
  const int32_t choice = radio != nullptr ? QVViewGetValue(radio) : kHandlesCustom;
  QVTimeValue handle{};
  if (QVDictGetValue(values, &handle, kQVTypeTime, "importHandleSize") != 0)
    handle = kStandardHandle;
  QVViewGetTimeValue(field, &handle);
  if (const int32_t err = StoreHandle(values, handle)) return err;
  uint8_t unique = 0;
  QVDictGetValue(values, &unique, kQVTypeBool, "makeFileNamesUnique");
  if (choice == kHandlesNone && handle.frames != 0.0)
    return StoreRadio(dialog, values, kHandlesCustom);
  if (choice != kHandlesNone && handle.frames == 0.0 && unique == 0)
    return StoreRadio(dialog, values, kHandlesNone);
  return kQVNoErr;
}

int32_t ChoiceChanged(QVView* dialog, QVView* radio, QVDictInt* values) {
  QVTimeValue handle{};
  uint8_t unique = 0;
  if (const int32_t err = ReadHandleAndUnique(values, &handle, &unique)) return err;
  const int32_t choice = QVViewGetValue(radio);
  if (choice == kHandlesStandard) {
    GetImportPresetRate(values, &handle);
    handle.frames = DefaultImportHandleSize(&handle);
    unique = 1;
  } else if (choice == kHandlesNone) {
    handle.frames = 0.0;
    unique = 0;
  } else {
    return kQVNoErr;
  }
  if (QVView* field = QVViewFind(dialog, "importHandleSize")) QVViewSetTimeValue(field, &handle, 1);
  if (QVView* box = QVViewFind(dialog, "makeFileNamesUnique")) QVViewSetValue(box, unique, 1);
  return QVDictSetValues(values, 0, "importHandleSize", &handle, kQVTypeTime, "makeFileNamesUnique",
                         &unique, kQVTypeBool, 0);
}

int32_t TemplateChanged(QVView* dialog, QVDictInt* values) {
  StoreSelectedPresetRate(dialog);
  ShowPresetDescription(dialog);
  QVTimeValue handle = kStandardHandle;
  QVDictGetValue(values, &handle, kQVTypeTime, "importHandleSize");
  const QVTimeValue converted = HandleAtPresetRate(values, handle);
  if (QVView* field = QVViewFind(dialog, "importHandleSize")) {
    SetHandleFieldFormat(field, converted);
    QVViewSetTimeValue(field, &converted, 1);
  }
  return StoreHandle(values, converted);
}

int32_t ControlChanged(QVView* dialog, QVView* control) {
  QVRef<QVDictInt> values(QVViewGetDict(dialog));
  if (!values) return kQVErrAbsent;
  if (QVViewIsNamed(control, "makeFileNamesUnique")) return UniqueChanged(dialog, values.get());
  if (QVViewIsNamed(control, "importHandleSize"))
    return HandleChanged(dialog, control, values.get());
  if (QVViewIsNamed(control, "importForPreset"))
    return ChoiceChanged(dialog, control, values.get());
  if (QVViewIsNamed(control, "template")) return TemplateChanged(dialog, values.get());
  return kQVNoErr;
}

// The preset names the import can use, in the host's order. A name whose
// preset or rate cannot be read stays: only presets known to have another
// rate are left out.
void KeepImportablePresets(QVDictInt* names) {
  for (int32_t i = QVDictGetItemCount(names); i >= 1; --i) {
    HostText name;
    if (QVDictGetValueAtPath(names, name.out(), kQVTypeString, i, 0) != 0 || !name) continue;
    QVRef<QVDictInt> preset(QVPresetGetByName(kQVPresetSequence, name.get()));
    if (!preset) continue;
    int32_t frameBase = 0;
    uint8_t ntsc = 0;
    if (PresetRate(preset.get(), &frameBase, &ntsc) != 0) continue;
    if (!ImportablePreset(frameBase, ntsc)) QVDictRemoveAtPath(names, 3, i, 0);
  }
}

// The first offered name equal (by the host's collation, ignoring case) to
// the wanted one; 0 when none.
int32_t IndexOfName(QVDictInt* names, const char* wanted) {
  if (names == nullptr || wanted == nullptr) return 0;
  const int32_t count = QVDictGetItemCount(names);
  for (int32_t i = 1; i <= count; ++i) {
    HostText name;
    if (QVDictGetValueAtPath(names, name.out(), kQVTypeString, i, 0) != 0 || !name) continue;
    if (QVStringCollate(name.get(), wanted, 1) == 0) return i;
  }
  return 0;
}

// Fills the popup with the offered presets and selects the one of the last
// import, else the host's default preset, else the first.
int32_t FillTemplatePopup(QVView* popup, QVDictInt* options, QVDictInt* names) {
  HostText last;
  QVDictGetValue(options, last.out(), kQVTypeString, "defaultPresetName");
  HostText hostDefault;
  QVPresetGetDefaultName(kQVPresetSequence, hostDefault.out());
  const int32_t count = names != nullptr ? QVDictGetItemCount(names) : 0;
  for (int32_t i = 1; i <= count; ++i) {
    HostText name;
    if (const int32_t err = QVDictGetValueAtPath(names, name.out(), kQVTypeString, i, 0))
      return err;
    QVPopupAppendItem(popup, name.get());
  }
  int32_t selected = IndexOfName(names, last.get());
  if (selected == 0) selected = IndexOfName(names, hostDefault.get());
  if (selected == 0) selected = 1;
  QVViewSetValue(popup, selected, 1);
  return kQVNoErr;
}

// The handle field at the preset's rate, with the stored length converted.
int32_t PrepareHandleField(QVView* dialog, QVDictInt* options) {
  QVView* field = QVViewFind(dialog, "importHandleSize");
  if (field == nullptr) return kQVNoErr;
  QVTimeValue handle = kStandardHandle;
  if (QVDictGetValue(options, &handle, kQVTypeTime, "importHandleSize") != 0)
    handle = kStandardHandle;
  const QVTimeValue converted = HandleAtPresetRate(options, handle);
  double current = 0.0;
  double low = 0.0;
  double high = 0.0;
  QVViewGetRange(field, &current, &low, &high);
  QVViewSetRange(field, 0.0, low, high);
  SetHandleFieldFormat(field, converted);
  QVViewSetTimeValue(field, &converted, 1);
  return StoreHandle(options, converted);
}

// Everything between binding the dialog and running it; 0, or why the
// dialog cannot be shown.
int32_t PrepareAndRun(QVView* dialog, QVDictInt* options) {
  QVDictInt* names = nullptr;
  if (QVPresetGetNames(kQVPresetSequence, &names, 1) == 0 && names != nullptr)
    KeepImportablePresets(names);
  gOfferedPresets = names;
  QVView* popup = QVViewFind(dialog, "template");
  if (popup == nullptr) return kNoTemplatePopup;
  if (const int32_t err = FillTemplatePopup(popup, options, names)) return err;
  ShowPresetDescription(dialog);
  StoreSelectedPresetRate(dialog);
  if (const int32_t err = PrepareHandleField(dialog, options)) return err;
  if (QVDialogRun(dialog, 0, 1, nullptr) != 0) return kQVErrCancelled;
  HostText chosen(SelectedPresetName(dialog));
  if (!chosen) return kQVNoErr;
  char* text = chosen.get();
  return QVDictSetValue(options, &text, kQVTypeString, "defaultPresetName");
}

}  // namespace

int32_t RunImportOptionsDialog(QVDictInt* options) {
  if (options == nullptr) return kQVErrCancelled;
  QVRef<QVView> dialog;
  if (QVDialogLoad(gFile, kDialogImportOptions, dialog.out()) != 0 || !dialog)
    return kQVErrCancelled;
  QVViewSetHandler(dialog.get(), ImportOptionsDialogProc);
  QVViewSendMessage(kQVMsgViewClass, kQVMsgViewBind, options, dialog.get(), 0);
  const int32_t result = PrepareAndRun(dialog.get(), options);
  // The preset's rate lives in the options only while the dialog is open.
  QVDictRemoveAtPath(options, 0, "framebase", 0);
  QVDictRemoveAtPath(options, 0, "ntscrate", 0);
  QVMemoryPtrRelease(gOfferedPresets);
  gOfferedPresets = nullptr;
  QVViewSendMessage(kQVMsgOpenClass, kQVMsgClose, nullptr, dialog.get(), 0);
  return result == kQVNoErr ? kQVNoErr : kQVErrCancelled;
}

int32_t ImportOptionsDialogProc(int32_t message, int32_t kind, QVDictInt* params, void* dialog) {
  return QVEntryGuard("ImportOptionsDialogProc", [&]() -> int32_t {
    if (message == kQVMsgViewClass && kind == kQVMsgViewChanged) {
      QVRef<QVView> control;
      if (const int32_t err = QVDictGetValue(params, control.out(), kQVTypeHandler, "view"))
        return err;
      if (!control) return kQVErrAbsent;
      if (const int32_t err = ControlChanged(static_cast<QVView*>(dialog), control.get()))
        return err;
    }
    return QVDialogDefaultProc(message, kind, params, dialog);
  });
}

void GetImportPresetRate(QVDictInt* values, QVTimeValue* timeValue) {
  if (values == nullptr || timeValue == nullptr) return;
  int32_t frameBase = 0;
  uint8_t ntsc = 0;
  if (QVDictGetValues(values, 0, "framebase", &frameBase, kQVTypeInt32, "ntscrate", &ntsc,
                      kQVTypeBool, 0) != 0)
    return;
  timeValue->base = frameBase;
  timeValue->drop = 0;
  if (ntsc == 0) return;
  if (frameBase == 30) {
    timeValue->base = 2997;
  } else if (frameBase == 60) {
    timeValue->base = 5994;
  } else if (frameBase == 24) {
    timeValue->base = 2398;
  } else {
    return;
  }
  timeValue->drop = 1;
}

void StoreSelectedPresetRate(QVView* dialog) {
  QVRef<QVDictInt> preset(SelectedPreset(dialog));
  if (!preset) return;
  int32_t frameBase = 0;
  uint8_t ntsc = 0;
  if (PresetRate(preset.get(), &frameBase, &ntsc) != 0) return;
  QVRef<QVDictInt> values(QVViewGetDict(dialog));
  if (!values) return;
  QVDictSetValues(values.get(), 0, "framebase", &frameBase, kQVTypeInt32, "ntscrate", &ntsc,
                  kQVTypeBool, 0);
}

void ShowPresetDescription(QVView* dialog) {
  QVRef<QVDictInt> preset(SelectedPreset(dialog));
  if (!preset) return;
  HostText description;
  if (QVDictGetValue(preset.get(), description.out(), kQVTypeString, "description") != 0 ||
      !description)
    return;
  if (QVView* text = QVViewFind(dialog, "description")) QVViewSetText(text, description.get(), 1);
}

double DefaultImportHandleSize(const QVTimeValue* timeValue) {
  if (timeValue == nullptr) return kStandardHandle.frames;
  QVTimeValue converted = *timeValue;
  QVTimeConvertRate(&kStandardHandle, &converted);
  return converted.frames;
}
