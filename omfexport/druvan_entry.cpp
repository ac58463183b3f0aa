// Bundle entry of Druvan: the suites, the registration of the export command, its menu item and
// enable test, and the export options: defaults, the options kept in the root dictionary under
// "Druvan", and the options dialog.
#include <array>

#include "omfexport/druvan_private.h"

QV_DEFINE_SUITE_GLOBALS()

void* gFile = nullptr;

namespace {

// The suites fetched at selector 2, in the order they are fetched; the first refusal stops the
// fetch. The register suite (selector 0) and the dictionary suite (handed over at selector 0)
// are not in it.
inline constexpr std::size_t kSuiteCount = 37;
constexpr std::array<QVSuiteRow, kSuiteCount> kSuites = {{
    {"gMemoryLib", QVSuiteFetch<&gMemoryLib, kQVMemorySuiteID>},                             // 1
    {"gGraphicsLib", QVSuiteFetch<&gGraphicsLib, kQVGraphicsSuiteID>},                       // 2
    {"gBlitLib", QVSuiteFetch<&gBlitLib, kQVBlitSuiteID>},                                   // 3
    {"gCaptureLib", QVSuiteFetch<&gCaptureLib, kQVCaptureSuiteID>},                          // 4
    {"gDebugLib", QVSuiteFetch<&gDebugLib, kQVDebugSuiteID>},                                // 5
    {"gMenusLib", QVSuiteFetch<&gMenusLib, kQVMenusSuiteID>},                                // 6
    {"gMessagesLib", QVSuiteFetch<&gMessagesLib, kQVMessagesSuiteID>},                       // 7
    {"gReaderLib", QVSuiteFetch<&gReaderLib, kQVReaderSuiteID>},                             // 8
    {"gDragLib", QVSuiteFetch<&gDragLib, kQVDragSuiteID>},                                   // 9
    {"gEventsLib", QVSuiteFetch<&gEventsLib, kQVEventsSuiteID>},                             // 10
    {"gViewsLib", QVSuiteFetch<&gViewsLib, kQVViewsSuiteID>},                                // 11
    {"gStringLib", QVSuiteFetch<&gStringLib, kQVStringSuiteID>},                             // 12
    {"gUtilityLib", QVSuiteFetch<&gUtilityLib, kQVUtilitySuiteID>},                          // 13
    {"gTextLib", QVSuiteFetch<&gTextLib, kQVTextSuiteID>},                                   // 14
    {"gGeometryLib", QVSuiteFetch<&gGeometryLib, kQVGeometrySuiteID>},                       // 15
    {"gImageProcLib", QVSuiteFetch<&gImageProcLib, kQVImageProcSuiteID>},                    // 16
    {"gControlsLib", QVSuiteFetch<&gControlsLib, kQVControlsSuiteID>},                       // 17
    {"gMediaLib", QVSuiteFetch<&gMediaLib, kQVMediaSuiteID>},                                // 18
    {"gResourcesLib", QVSuiteFetch<&gResourcesLib, kQVResourcesSuiteID>},                    // 19
    {"gListLib", QVSuiteFetch<&gListLib, kQVListSuiteID>},                                   // 20
    {"gUndoLib", QVSuiteFetch<&gUndoLib, kQVUndoSuiteID>},                                   // 21
    {"gServicesLib", QVSuiteFetch<&gServicesLib, kQVServicesSuiteID>},                       // 22
    {"gStreamLib", QVSuiteFetch<&gStreamLib, kQVStreamSuiteID>},                             // 23
    {"gViewsContainersLib", QVSuiteFetch<&gViewsContainersLib, kQVViewsContainersSuiteID>},  // 24
    {"gVideoControlLib", QVSuiteFetch<&gVideoControlLib, kQVVideoControlSuiteID>},           // 25
    {"gPlayerViewLib", QVSuiteFetch<&gPlayerViewLib, kQVPlayerViewSuiteID>},                 // 26
    {"gVistraLib", QVSuiteFetch<&gVistraLib, kQVVistraSuiteID>},                             // 27
    {"gClipCommandsLib", QVSuiteFetch<&gClipCommandsLib, kQVClipCommandsSuiteID>},           // 28
    {"gClipLib", QVSuiteFetch<&gClipLib, kQVClipSuiteID>},                                   // 29
    {"gSoundLib", QVSuiteFetch<&gSoundLib, kQVSoundSuiteID>},                                // 30
    {"gWindowsLib", QVSuiteFetch<&gWindowsLib, kQVWindowsSuiteID>},                          // 31
    {"gFileDialogsLib", QVSuiteFetch<&gFileDialogsLib, kQVFileDialogsSuiteID>},              // 32
    {"gTimecodeLib", QVSuiteFetch<&gTimecodeLib, kQVTimecodeSuiteID>},                       // 33
    {"gClipMediaLib", QVSuiteFetch<&gClipMediaLib, kQVClipMediaSuiteID>},                    // 34
    {"gClipPropertiesLib", QVSuiteFetch<&gClipPropertiesLib, kQVClipPropertiesSuiteID>},     // 35
    {"gClipTimingLib", QVSuiteFetch<&gClipTimingLib, kQVClipTimingSuiteID>},                 // 36
    // An item's speed and direction: the media a clip embeds with its handles are the item's
    // sound as it plays.
    {"gClipSpeedLib", QVSuiteFetch<&gClipSpeedLib, kQVClipSpeedSuiteID>},  // 37
}};

constexpr int32_t kExportCategory = 9;
constexpr int32_t kExportMenu = 1;
constexpr int32_t kTimecodeFieldDuration = 512;

// Selector 3: registration failures are the host's to report; the bundle starts either way.
int32_t Register(void* object) {
  char* name = QVResourceGetString(kStringDisplayName, object);
  // Register and StartUp both route the host's messages to ExportCommandHandler, which dispatches
  // on message class and kind; the display name is a memory block released right after
  // registering.
  QVRegisterPlugin("Druvan", name, kExportCategory, ExportCommandHandler, object);
  QVMemoryPtrRelease(name);
  return kQVNoErr;
}

// gFile keeps the reference handed over at startup; QVDialogLoad in RunOptionsDialog and the menu
// calls read it, so StartUp has to have run before the options dialog can load.
int32_t StartUp(void* reference) {
  gFile = reference;
  // The command is created with its title string and handler, with gFile as the handler's
  // reference, so later menu and run messages for it arrive at ExportCommandHandler.
  QVMenuAddCommand(kMenuExportCommand, kStringCommandTitle, 0, gFile, 1, "export",
                   ExportCommandHandler, gFile);
  QVMenuSetCommandString(kMenuExportCommand, kStringCommandSecond, gFile);
  // Inserted into kExportMenu only after the command's second string is set.
  QVMenuInsertCommand(kExportMenu, kMenuExportCommand);
  return kQVNoErr;
}

// The options button of the save dialog hands back the running export's options; anything
// that is not such a block is refused rather than written through.
ExportOptions* AsExportOptions(void* reference) {
  // The size test refuses a block too small to hold the record, so RunExportOptions never writes
  // past the end of what the host handed over.
  if (reference == nullptr || QVMemoryPtrGetSize(reference) < sizeof(ExportOptions)) {
    return nullptr;
  }
  return static_cast<ExportOptions*>(reference);
}

// The stored keys in table order: the first failure of a read stops with its result.
int32_t ReadStoredOptions(QVDictInt* stored, ExportOptions* options) {
  // Each key is read into the record over the value SetDefaults put there; create is 1, so an
  // absent key is written with that default and the stored dictionary gains it.
  if (const int32_t err =
          GetOrWriteDefault(stored, &options->sampleRate, kQVTypeFloat32, "sampleRate", 1))
    return err;
  if (const int32_t err =
          GetOrWriteDefault(stored, &options->sampleSize, kQVTypeInt32, "sampleSize", 1))
    return err;
  if (const int32_t err =
          GetOrWriteDefault(stored, &options->handleLength, kQVTypeInt32, "handleLengthTC", 1))
    return err;
  if (const int32_t err =
          GetOrWriteDefault(stored, &options->includeXFades, kQVTypeBool, "includeXFades", 1))
    return err;
  if (const int32_t err =
          GetOrWriteDefault(stored, &options->includeLevels, kQVTypeBool, "includeLevels", 1))
    return err;
  if (const int32_t err =
          GetOrWriteDefault(stored, &options->includePan, kQVTypeBool, "includePan", 1))
    return err;
  // Stored values outside the tables are refused, not repaired.
  options->sampleRateIndex = SampleRateIndex(options->sampleRate);
  options->sampleSizeIndex = SampleSizeIndex(options->sampleSize);
  // For example, a stored sampleRate that matches no entry of kSampleRates gives index 0, and the
  // whole read answers kDruvanErrBadOptions, which stops RunExportOptions before the dialog.
  if (options->sampleRateIndex == 0 || options->sampleSizeIndex == 0) return kDruvanErrBadOptions;
  return kQVNoErr;
}

// The indexes are 1-based positions in the tables, so each index has to agree with its value:
// index 3 with kSampleRates[2], index 1 with kSampleSizes[0].
void SetDefaults(ExportOptions* options) {
  (void)QVReaderGetDefaultNTSC();
  const int32_t frameBase = QVReaderGetDefaultFrameBase();
  options->sampleRateIndex = 3;
  options->sampleRate = kSampleRates[2];
  options->sampleSizeIndex = 1;
  options->sampleSize = kSampleSizes[0];
  // The handle length starts at the reader's default frame base and is replaced by the sequence's
  // "framebase" when a sequence is set and the read succeeds; a failed read keeps the reader's
  // value.
  options->handleLength = frameBase;
  options->includeXFades = 1;
  options->includeLevels = 0;
  options->includePan = 0;
  int32_t sequenceBase = 0;
  if (options->sequence != nullptr &&
      QVDictGetValue(options->sequence, &sequenceBase, kQVTypeInt32, "framebase") == kQVNoErr) {
    options->handleLength = sequenceBase;
  }
}

// The dialog on the options' values; 0 when it was confirmed.
int32_t RunOptionsDialog(ExportOptions* options) {
  QVRef<QVView> dialog;
  // Loaded from gFile; QVRef releases the dialog on every return below.
  if (const int32_t err = QVDialogLoad(gFile, kDialogExportOptions, dialog.out())) return err;
  if (!dialog) return kQVErrGeneral;
  // Without a "handleLengthTC" view the dialog still runs, only with no timecode setup.
  if (QVView* field = QVViewFind(dialog.get(), "handleLengthTC")) {
    QVTimecodeFieldSetFlags(field, kTimecodeFieldDuration);
    // The word belongs to the field; it goes back to the host as the field carries it.
    const auto word = static_cast<uint32_t>(QVViewGetRefCon(field));
    // A failure here returns before the dialog is shown.
    if (const int32_t err =
            QVTimecodeFieldSetSequence(field, options->sequence, 0, 0, 0, 0, 0, word)) {
      return err;
    }
  }
  // dialogValues carries the initial values in, as seeded by RunExportOptions, and the edited
  // values out.
  const int32_t result = QVDialogRun(dialog.get(), 0, 1, options->dialogValues);
  return result;
}

// The dialog's values back into the record; the first failed read answers its result.
int32_t ReadDialogValues(ExportOptions* options) {
  // dialogValues is the dictionary RunExportOptions created, so it is not null here.
  QVDictInt* values = options->dialogValues;
  int32_t rateIndex = 0;
  if (const int32_t err = QVDictGetValue(values, &rateIndex, kQVTypeInt32, "sampleRateIndex"))
    return err;
  // The range check keeps rateIndex - 1 inside kSampleRates: an index of 0 or of kSampleRateCount
  // + 1 is refused before any indexing.
  if (rateIndex < 1 || rateIndex > static_cast<int32_t>(kSampleRateCount))
    return kDruvanErrBadOptions;
  int32_t sizeIndex = 0;
  if (const int32_t err = QVDictGetValue(values, &sizeIndex, kQVTypeInt32, "sampleSizeIndex"))
    return err;
  if (sizeIndex < 1 || sizeIndex > static_cast<int32_t>(kSampleSizeCount))
    return kDruvanErrBadOptions;
  // Rate and size are written only after both indexes pass; a failed read from here on leaves
  // them, and any fields read before it, already changed in the record.
  options->sampleRateIndex = rateIndex;
  options->sampleRate = kSampleRates[static_cast<std::size_t>(rateIndex - 1)];
  options->sampleSizeIndex = sizeIndex;
  options->sampleSize = kSampleSizes[static_cast<std::size_t>(sizeIndex - 1)];
  if (const int32_t err =
          QVDictGetValue(values, &options->handleLength, kQVTypeInt32, "handleLengthTC"))
    return err;
  if (const int32_t err =
          QVDictGetValue(values, &options->includeXFades, kQVTypeBool, "includeXFades"))
    return err;
  if (const int32_t err =
          QVDictGetValue(values, &options->includeLevels, kQVTypeBool, "includeLevels"))
    return err;
  return QVDictGetValue(values, &options->includePan, kQVTypeBool, "includePan");
}

}  // namespace

// The selector work runs inside QVEntryGuard under the entry's name; kSuites and Register go to
// the selector dispatch, which fetches the suites and registers.
extern "C" int32_t PluginStart(int32_t version, int32_t selector, void* lib, void* object) {
  return QVEntryGuard("PluginStart", [&]() -> int32_t {
    return QVPluginStartSelector(version, selector, lib, object, kSuites, Register);
  });
}

// Unknown kinds in the menu and run classes answer kQVNoErr, while unknown kinds in the startup
// class and unknown classes answer kQVNotHandled.
int32_t ExportCommandHandler(int32_t message, int32_t kind, QVDictInt*, void* reference) {
  return QVEntryGuard("ExportCommandHandler", [&]() -> int32_t {
    switch (message) {
      case kQVMsgStartupClass:
        if (kind == kQVMsgStartup) return StartUp(reference);
        if (kind == kQVMsgSaveOptions) {
          ExportOptions* options = AsExportOptions(reference);
          // A block refused by AsExportOptions answers kQVErrBadArgument without being touched.
          return options == nullptr ? kQVErrBadArgument : RunExportOptions(options);
        }
        return kQVNotHandled;
      case kQVMsgMenuClass:
        return kind == kQVMsgMenuEnable ? ExportEnableTest() : kQVNoErr;
      case kQVMsgRunClass:
        return kind == kQVMsgRun ? RunOMFExport() : kQVNoErr;
    }
    return kQVNotHandled;
  });
}

// The command is enabled (kQVNoErr) only when the selection exists, its first child is a sequence,
// and that child's media holds a non-flag "audm" value; every other case answers kQVNotHandled.
int32_t ExportEnableTest() {
  QVRef<QVDictInt> selection(QVSelectionGet(1, 0, 1));
  if (!selection) return kQVNotHandled;
  QVRef<QVDictInt> child;
  // Entry 1 of "children"; a failed read, an empty result or a child that is not a sequence all
  // disable the command.
  if (QVDictGetValueAtPath(selection.get(), child.out(), kQVTypeDict, "children", 1, 0) !=
          kQVNoErr ||
      !child || !QVClipIsSequence(child.get())) {
    return kQVNotHandled;
  }
  // A flag probe answers 35 for a key that holds a value of another type: the media has audio.
  const int32_t probe = QVDictGetValueAtPath(selection.get(), nullptr, kQVTypeFlag, "children", 1,
                                             "media", "audm", 0);
  // A missing "audm" key, or one that reads as a flag, gives some answer other than
  // kQVErrWrongType and leaves the command disabled.
  return probe == kQVErrWrongType ? kQVNoErr : kQVNotHandled;
}

// Both dictionaries are released and their fields nulled, so a later RunExportOptions on the same
// block sees dialogValues null and creates a fresh one.
void ReleaseExportOptions(void* block) {
  auto* options = static_cast<ExportOptions*>(block);
  QVMemoryPtrRelease(options->dialogValues);
  options->dialogValues = nullptr;
  QVMemoryPtrRelease(options->sequence);
  options->sequence = nullptr;
}

// Only an absent key leads to a write: any other read error is returned as is, and with create 0
// an absent key leaves *value untouched and answers kQVNoErr.
int32_t GetOrWriteDefault(QVDictInt* node, void* value, QVValueType type, const char* key,
                          uint8_t create) {
  const int32_t err = QVDictGetValue(node, value, type, key);
  if (err != kQVErrAbsent) return err;
  if (create == 0) return kQVNoErr;
  return QVDictSetValue(node, value, type, key);
}

// A linear search with exact float equality, answering the 1-based position or 0 when nothing
// matches; kSampleRates[2] gives 3, the index SetDefaults uses.
int32_t SampleRateIndex(float rate) {
  for (std::size_t i = 0; i < kSampleRateCount; ++i) {
    if (kSampleRates[i] == rate) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

// Same 1-based search over kSampleSizes; kSampleSizes[0] gives 1.
int32_t SampleSizeIndex(int32_t bits) {
  for (std::size_t i = 0; i < kSampleSizeCount; ++i) {
    if (kSampleSizes[i] == bits) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

int32_t SaveExportOptions(const ExportOptions* options) {
  QVRef<QVDictInt> stored;
  // Only an absent "Druvan" entry creates one under the root (-1); any other read error skips
  // creation and goes on to the write.
  if (QVDictGetValue(-1, stored.out(), kQVTypeDict, "Druvan") == kQVErrAbsent) {
    stored.reset(QVDictCreate(3));
    if (stored) QVDictSetValue(-1, stored.get(), kQVTypeDict, "Druvan");
  }
  // The fields are copied into locals because options is const and the write takes each value's
  // address.
  float rate = options->sampleRate;
  int32_t size = options->sampleSize;
  int32_t handles = options->handleLength;
  uint8_t xfades = options->includeXFades;
  uint8_t levels = options->includeLevels;
  uint8_t pan = options->includePan;
  // The path is root, "Druvan", then triples of key, address and type ending with 0.
  return QVDictSetValues(-1, "Druvan", 0, "sampleRate", &rate, kQVTypeFloat32, "sampleSize", &size,
                         kQVTypeInt32, "handleLengthTC", &handles, kQVTypeInt32, "includeXFades",
                         &xfades, kQVTypeBool, "includeLevels", &levels, kQVTypeBool, "includePan",
                         &pan, kQVTypeBool, 0);
}

// The order is fixed: defaults, then stored values over them, then the dialog seeded from the
// record, then the confirmed values read back and saved; options->sequence has to be set, or null,
// before the call.
int32_t RunExportOptions(ExportOptions* options) {
  SetDefaults(options);
  if (options->dialogValues == nullptr) {
    options->dialogValues = QVDictCreate(3);
    if (options->dialogValues == nullptr) return kQVErrMemory;
  }
  int32_t result = kQVNoErr;
  QVRef<QVDictInt> stored;
  const bool haveStored = QVDictGetValue(-1, stored.out(), kQVTypeDict, "Druvan") == kQVNoErr &&
                          static_cast<bool>(stored);
  // A stored value outside the tables stops here with kDruvanErrBadOptions, before the dialog.
  if (haveStored) result = ReadStoredOptions(stored.get(), options);
  if (result == kQVNoErr) {
    // The dialog is seeded with table indexes, not raw rates and sizes, under the keys
    // ReadDialogValues reads back.
    result = QVDictSetValues(options->dialogValues, 0, "sampleRateIndex", &options->sampleRateIndex,
                             kQVTypeInt32, "sampleSizeIndex", &options->sampleSizeIndex,
                             kQVTypeInt32, "handleLengthTC", &options->handleLength, kQVTypeInt32,
                             "includeXFades", &options->includeXFades, kQVTypeBool, "includeLevels",
                             &options->includeLevels, kQVTypeBool, "includePan",
                             &options->includePan, kQVTypeBool, 0);
  }
  // The defaults are stored the first time, before the dialog is even confirmed.
  if (!haveStored && result == kQVNoErr) result = SaveExportOptions(options);
  stored.reset();
  if (result != kQVNoErr) return result;
  // Any nonzero answer from the dialog is returned as is; nothing is read back or saved, and the
  // record keeps the stored or default values.
  if (const int32_t err = RunOptionsDialog(options)) return err;
  if (const int32_t err = ReadDialogValues(options)) return err;
  // Only the confirmed values reach the root dictionary here.
  return SaveExportOptions(options);
}
