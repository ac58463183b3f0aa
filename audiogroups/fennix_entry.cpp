// Bundle entry of Fennix: the suites, the export command in the tools group with its enable
// test, and the command's run up to the rendering: the checks on the selection, the platform's
// put-file dialog with the plug-in's rate, size and mode controls, the host activity held back
// while that dialog is up, and the chosen file made into a host file specification.
#include <array>
#include <string>

#include "audiogroups/fennix_private.h"

// Connects the Fennix export command to the host and carries it from the menu to the renderer.
// PluginStart fetches the suites listed below and registers FennixEntry. FennixEntry's startup
// message stores the plug-in reference in gFile and adds the command, its enable message runs
// FennixEnableTest, and its run message goes through RunAudioGroupExport to Export. Export checks
// the selected sequence and suspends host activity. It then runs the put-file dialog, whose
// callback ExportDialogEventProc fills an ExportDialogContext from the dialog's controls, resumes
// the host and hands the chosen file to ExportAudioGroups. Startup must set gFile before any of
// this, since every resource string and the dialog's item list are read through it.
QV_DEFINE_SUITE_GLOBALS()

void* gFile = nullptr;

namespace {

// The suites fetched at selector 2, in the order they are fetched; the first refusal stops.
inline constexpr std::size_t kSuiteCount = 35;
constexpr std::array<QVSuiteRow, kSuiteCount> kSuites = {{
    {"gMemoryLib", QVSuiteFetch<&gMemoryLib, kQVMemorySuiteID>},                             // 1
    {"gGraphicsLib", QVSuiteFetch<&gGraphicsLib, kQVGraphicsSuiteID>},                       // 2
    {"gBlitLib", QVSuiteFetch<&gBlitLib, kQVBlitSuiteID>},                                   // 3
    {"gCaptureLib", QVSuiteFetch<&gCaptureLib, kQVCaptureSuiteID>},                          // 4
    {"gDebugLib", QVSuiteFetch<&gDebugLib, kQVDebugSuiteID>},                                // 5
    {"gDeckLib", QVSuiteFetch<&gDeckLib, kQVDeckSuiteID>},                                   // 6
    {"gMenusLib", QVSuiteFetch<&gMenusLib, kQVMenusSuiteID>},                                // 7
    {"gMessagesLib", QVSuiteFetch<&gMessagesLib, kQVMessagesSuiteID>},                       // 8
    {"gReaderLib", QVSuiteFetch<&gReaderLib, kQVReaderSuiteID>},                             // 9
    {"gDragLib", QVSuiteFetch<&gDragLib, kQVDragSuiteID>},                                   // 10
    {"gEventsLib", QVSuiteFetch<&gEventsLib, kQVEventsSuiteID>},                             // 11
    {"gViewsLib", QVSuiteFetch<&gViewsLib, kQVViewsSuiteID>},                                // 12
    {"gStringLib", QVSuiteFetch<&gStringLib, kQVStringSuiteID>},                             // 13
    {"gUtilityLib", QVSuiteFetch<&gUtilityLib, kQVUtilitySuiteID>},                          // 14
    {"gTextLib", QVSuiteFetch<&gTextLib, kQVTextSuiteID>},                                   // 15
    {"gGeometryLib", QVSuiteFetch<&gGeometryLib, kQVGeometrySuiteID>},                       // 16
    {"gImageProcLib", QVSuiteFetch<&gImageProcLib, kQVImageProcSuiteID>},                    // 17
    {"gControlsLib", QVSuiteFetch<&gControlsLib, kQVControlsSuiteID>},                       // 18
    {"gMediaLib", QVSuiteFetch<&gMediaLib, kQVMediaSuiteID>},                                // 19
    {"gResourcesLib", QVSuiteFetch<&gResourcesLib, kQVResourcesSuiteID>},                    // 20
    {"gListLib", QVSuiteFetch<&gListLib, kQVListSuiteID>},                                   // 21
    {"gUndoLib", QVSuiteFetch<&gUndoLib, kQVUndoSuiteID>},                                   // 22
    {"gServicesLib", QVSuiteFetch<&gServicesLib, kQVServicesSuiteID>},                       // 23
    {"gStreamLib", QVSuiteFetch<&gStreamLib, kQVStreamSuiteID>},                             // 24
    {"gViewsContainersLib", QVSuiteFetch<&gViewsContainersLib, kQVViewsContainersSuiteID>},  // 25
    {"gVideoControlLib", QVSuiteFetch<&gVideoControlLib, kQVVideoControlSuiteID>},           // 26
    {"gPlayerViewLib", QVSuiteFetch<&gPlayerViewLib, kQVPlayerViewSuiteID>},                 // 27
    {"gVistraLib", QVSuiteFetch<&gVistraLib, kQVVistraSuiteID>},                             // 28
    {"gClipCommandsLib", QVSuiteFetch<&gClipCommandsLib, kQVClipCommandsSuiteID>},           // 29
    {"gClipLib", QVSuiteFetch<&gClipLib, kQVClipSuiteID>},                                   // 30
    {"gSoundLib", QVSuiteFetch<&gSoundLib, kQVSoundSuiteID>},                                // 31
    {"gWindowsLib", QVSuiteFetch<&gWindowsLib, kQVWindowsSuiteID>},                          // 32
    {"gFileDialogsLib", QVSuiteFetch<&gFileDialogsLib, kQVFileDialogsSuiteID>},              // 33
    {"gClipMediaLib", QVSuiteFetch<&gClipMediaLib, kQVClipMediaSuiteID>},                    // 34
    {"gClipPropertiesLib", QVSuiteFetch<&gClipPropertiesLib, kQVClipPropertiesSuiteID>},     // 35
}};

// Category number handed to QVRegisterPlugin when the plug-in registers.
constexpr int32_t kCategory = 9;
// Menu into which StartUp inserts the export command.
constexpr int32_t kToolsMenu = 1;

// Rates offered by the rate control; control value n (1-based) selects entry n-1.
inline constexpr std::size_t kRateCount = 5;
constexpr std::array<double, kRateCount> kSampleRates = {32000.0, 44100.0, 48000.0, 88200.0,
                                                         96000.0};
// Sample sizes offered by the size control, indexed the same 1-based way as the rates.
inline constexpr std::size_t kSizeCount = 2;
constexpr std::array<int32_t, kSizeCount> kSampleSizes = {16, 24};

// Size of the custom control area, requested on the first customize call and kept as a minimum
// afterwards.
constexpr int16_t kCustomWidth = 400;
constexpr int16_t kCustomHeight = 80;
// Window kind that the event callback treats as a host window needing redraw while the dialog is
// up.
constexpr int16_t kHostWindowKind = 10;
constexpr uint32_t kDialogOptionFlags = 0x10043;
constexpr uint32_t kMovieType = 0x4D6F6F56u;  // 'MooV'
// Capacity of the default-name strings; the suffix append is limited to one less.
constexpr int32_t kStringCapacity = 256;
// Size of the platform's short name field that the chosen name is copied into.
constexpr int32_t kPlatformNameField = 64;

// Registers the plug-in under its resource display name; the name string is released once it has
// been passed to registration.
int32_t Register(void* object) {
  char* name = QVResourceGetString(kStringDisplayName, object);
  QVRegisterPlugin("Fennix", name, kCategory, FennixEntry, object);
  QVMemoryPtrRelease(name);
  return kQVNoErr;
}

// Keeps the reference in gFile for every later resource lookup, then adds the command to the
// "tools" group with its second string and places it in the tools menu.
int32_t StartUp(void* reference) {
  gFile = reference;
  QVMenuAddCommand(kMenuExportAudioGroups, kStringCommandTitle, 0, gFile, 1, "tools", FennixEntry,
                   gFile);
  QVMenuSetCommandString(kMenuExportAudioGroups, kStringCommandSecond, gFile);
  QVMenuInsertCommand(kToolsMenu, kMenuExportAudioGroups);
  return kQVNoErr;
}

ExportDialogContext* AsContext(void* context) { return static_cast<ExportDialogContext*>(context); }

// On the first call the area comes with no extent, so the plug-in's size is requested and
// recorded. Later calls only widen or heighten it back to that size. For example, left 10 and
// right 300 give a width of 290, which is under 400, so right becomes 410.
void Customize(ExportDialogContext* c, NavCBRec* p) {
  Rect& area = p->customRect;
  if (area.right == 0 && area.bottom == 0) {
    c->customWidth = kCustomWidth;
    c->customHeight = kCustomHeight;
    area.right = static_cast<int16_t>(area.left + kCustomWidth);
    area.bottom = static_cast<int16_t>(area.top + kCustomHeight);
    return;
  }
  if (area.right - area.left < c->customWidth) {
    area.right = static_cast<int16_t>(area.left + c->customWidth);
  }
  if (area.bottom - area.top < c->customHeight) {
    area.bottom = static_cast<int16_t>(area.top + c->customHeight);
  }
}

// Does nothing unless RunDialog set an item-list id. Otherwise it adds the plug-in's item list to
// the dialog and looks up the rate, size and mode controls at the three items after the first
// added one. It then presets the rate to the sequence's audio rate and sets size and mode to their
// first choices.
void Start(ExportDialogContext* c, NavCBRec* p) {
  if (c->itemListId == 0) return;
  c->itemList = QVResourceGet(QVFourCharCode("DITL"), c->itemListId, gFile);
  void* handle = QVResourceGetPlatformHandle(c->itemList);
  if (handle == nullptr || NavCustomControl(p->context, kNavCtlAddControlList, handle) != noErr) {
    return;
  }
  int16_t first = 0;
  if (NavCustomControl(p->context, kNavCtlGetFirstControlID, &first) != noErr) return;
  // The first item is stored one past the first added control id, and the three controls are read
  // at offsets 1 to 3 from it.
  c->firstItem = first + 1;
  DialogRef dialog = GetDialogFromWindow(p->window);
  int16_t type = 0;
  Rect box{};
  GetDialogItem(dialog, static_cast<int16_t>(c->firstItem + 1), &type, &c->rateControl, &box);
  GetDialogItem(dialog, static_cast<int16_t>(c->firstItem + 2), &type, &c->sizeControl, &box);
  GetDialogItem(dialog, static_cast<int16_t>(c->firstItem + 3), &type, &c->modeControl, &box);
  float rate = 0.0f;
  (void)QVDictGetValueAtPath(c->sequence, &rate, kQVTypeFloat32, "media", "audm", "sampleRate", 0);
  // A sequence rate not among the offered rates, or one that could not be read, selects the first
  // rate.
  SetControl32BitValue(c->rateControl, RateIndexOf(rate));
  SetControl32BitValue(c->sizeControl, 1);
  SetControl32BitValue(c->modeControl, 1);
}

// Host activity held back while the platform's dialog is up, in the host's order.
struct Suspension {
  // The deck state filled by QVDeckSuspend and its returned token are both handed back to
  // QVDeckResume.
  int32_t deckToken = 0;
  int32_t deckState = 0;
};

// Must be paired with ResumeHost once the dialog is gone; Export does this around RunDialog.
void SuspendHost(Suspension* s) {
  QVCaptureEnable(0);
  s->deckToken = QVDeckSuspend(&s->deckState);
  InitCursor();
  QVWindowsBeginModal();
  QVDragEnable(0);
  QVMediaSuspend(0);
  QVEventsSuspend();
}

void ResumeHost(const Suspension& s) {
  QVWindowsEndModal();
  QVDeckResume(s.deckToken, s.deckState);
  QVCaptureEnable(1);
  QVDragEnable(1);
  QVMediaSuspend(1);
  QVEventsResume();
}

// What the dialog yields: the host file specification of the chosen file and the controls.
struct DialogOutcome {
  OSStatus status = noErr;
  // True only when the reply held a non-empty file name.
  bool named = false;
  QVFileSpec spec{};
  // The folder the user chose, once the reply gave it: a reply that cannot be read names it.
  bool folderKnown = false;
  QVFileSpec folder{};
};

// The reply into a host file specification.
OSStatus ReadReply(NavReplyRecord* reply, DialogOutcome* out) {
  QVPlatformFileSpec folder{};
  if (const OSStatus err = NavReplyGetFolderSpec(reply, &folder)) return err;
  // The folder is recorded before its directory id is looked up, so a failure from here on can
  // still name it.
  out->folder.kind = kQVFileSpecFolder;
  out->folder.platform = folder;
  out->folderKnown = true;
  int32_t dirId = 0;
  if (const int32_t err = QVFolderSpecGetDirID(&folder, &dirId)) return err;
  QVPlatformFileSpec chosen = folder;
  chosen.directory = dirId;
  chosen.name[0] = 0;
  QVRef<char> name(QVStringFromCorvanString(reply->saveFileName));
  if (!name) return kQVErrMemory;
  const int32_t copied = QVStringCopyToPascal(name.get(), kPlatformNameField, chosen.name);
  // A name too long for the platform field lives in the long name alone.
  if (copied == kQVErrTextTooLong) {
    chosen.name[0] = 0;
  } else if (copied != kQVNoErr) {
    return copied;
  }
  // The save is completed before the spec is finished, even if a later step returns an error.
  NavCompleteSave(reply, 0);
  QVFileSpec& spec = out->spec;
  spec.value = kMovieType;
  spec.kind = kQVFileSpecFile;
  spec.platform = chosen;
  FSRef ref;
  // Only an existing item with a usable short name is checked. If the name belongs to a folder,
  // the spec is marked as a folder; otherwise it stays a file of the movie type.
  if (chosen.name[0] != 0 && FSpMakeFSRef(&chosen, &ref) == noErr) {
    FSCatalogInfo info;
    if (FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags | kFSCatInfoFinderInfo, &info) == noErr) {
      spec.kind =
          (info.nodeFlags & kFSNodeIsDirectoryMask) != 0 ? kQVFileSpecFolder : kQVFileSpecFile;
      (void)QVFileSpecComplete(&spec);
    }
  }
  if (const int32_t err = QVStringToUniFileName(name.get(), &spec.name)) return err;
  out->named = name.get()[0] != '\0';
  return noErr;
}

// Runs the put-file dialog on the context; the outcome's status is 0 only for a chosen file.
void RunDialog(ExportDialogContext* context, CorvanString* defaultName, CorvanString* prompt,
               DialogOutcome* out) {
  NavDialogCreationOptions options;
  // Any failure leaves its status in the outcome, and Export reports it.
  out->status = NavGetDefaultDialogCreationOptions(&options);
  if (out->status != noErr) return;
  // The plug-in's resource file is made current so that Start can find the item list. The previous
  // one is restored before returning.
  const int16_t previous = CurResFile();
  int16_t ref = 0;
  if (QVPluginOpenResFile(gFile, &ref) == kQVNoErr) UseResFile(ref);
  // Setting the id here is what lets Start add the export controls; a zero id leaves the dialog
  // without them.
  context->itemListId = kItemListExportControls;
  options.optionFlags |= kDialogOptionFlags;
  options.saveFileName = defaultName;
  // The prompt is shown as the dialog's message.
  options.message = prompt;
  NavEventUPP callback = NewNavEventUPP(ExportDialogEventProc);
  if (callback == nullptr) {
    out->status = memFullErr;
  } else {
    NavDialogRef dialog = nullptr;
    out->status =
        NavCreatePutFileDialog(&options, kMovieType, kQVHostCreator, callback, context, &dialog);
    if (out->status == noErr) out->status = NavDialogRun(dialog);
    NavReplyRecord reply;
    if (out->status == noErr) out->status = NavDialogGetReply(dialog, &reply);
    if (dialog != nullptr) NavDialogDispose(dialog);
    if (out->status == noErr) {
      // A reply that is not a valid record counts as a cancel, just like the dialog's own cancel.
      out->status = reply.validRecord ? ReadReply(&reply, out) : userCanceledErr;
      NavDisposeReply(&reply);
    }
  }
  UseResFile(previous);
  DisposeNavEventUPP(callback);
}

// Export writes the chosen file, or the group files beside it, through written: on a failure it
// names the file being written.
int32_t Export(QVDictInt* sequence, QVFileSpec* written, bool* chosen) {
  // Media that cannot be exported, a duration that is not positive, or a missing name all stop the
  // run before any dialog appears.
  if (QVClipHasUnexportableMedia(sequence, nullptr, 0) != 0) return kQVErrUnexportableMedia;
  double duration = 0.0;
  if (QVDictGetValue(sequence, &duration, kQVTypeFloat64, "duration") != kQVNoErr ||
      !(duration > 0.0)) {
    return kQVErrNothingToExport;
  }
  char* name = nullptr;
  if (const int32_t err = QVDictGetValue(sequence, &name, kQVTypeString, "name")) return err;
  QVRef<char> sequenceName(name);
  // The default file name is the sequence name followed by the resource suffix, truncated to fit
  // the capacity.
  QVRef<char> defaultName(QVStringCreate(kStringCapacity, sequenceName.get()));
  QVRef<char> suffix(QVResourceGetString(kStringDefaultSuffix, gFile));
  if (!defaultName || !suffix) return kQVErrMemory;
  QVStringAppend(defaultName.get(), kStringCapacity - 1, suffix.get());
  QVRef<char> prompt(QVResourceGetString(kStringSavePrompt, gFile));
  if (!prompt) return kQVErrMemory;
  CorvanString promptText{prompt.get()};
  QVRef<char> legal(QVStringCreate(kStringCapacity, defaultName.get()));
  CorvanString saveName{""};
  // If a legal copy cannot be made, the dialog is offered the empty text instead of the
  // sequence-based name.
  if (legal && QVFileNameMakeLegal(legal.get()) == kQVNoErr) saveName.text = legal.get();

  ExportDialogContext context{};
  context.sequence = sequence;
  // The host is held back only for the dialog's lifetime, and it is resumed before any outcome is
  // examined.
  Suspension suspension;
  SuspendHost(&suspension);
  DialogOutcome outcome;
  RunDialog(&context, &saveName, &promptText, &outcome);
  ResumeHost(suspension);
  // The user who cancels the dialog is told of no failure, and the run is no "done" either.
  if (outcome.status == userCanceledErr) return kQVErrCancelled;
  // A dialog or reply that fails, a folder that is not there included, exports nothing: the
  // command fails with the cause, naming the folder chosen when the reply gave it, and is
  // never passed off as done.
  if (outcome.status != noErr || !outcome.named) {
    if (outcome.folderKnown) {
      *written = outcome.folder;
      *chosen = true;
    }
    // A valid reply with no file name is reported as a bad argument.
    if (outcome.status == noErr) return kQVErrBadArgument;
    // Negative platform status codes are converted to host errors; positive host results from
    // ReadReply are passed through unchanged.
    return outcome.status < 0 ? QVErrorFromOSErr(outcome.status) : outcome.status;
  }

  // The control values were copied into the context at accept time; a value outside the offered
  // choices yields 0 and ends the run with no file written.
  const double rate = SampleRateOfIndex(context.rateIndex);
  const int32_t bits = SampleSizeOfIndex(context.sizeIndex);
  if (rate == 0.0 || bits == 0) return kQVErrNoItem;
  *written = outcome.spec;
  *chosen = true;
  // The mix is always rendered in two channels with flag 0; the dialog's mode control chooses
  // between a mix and group files.
  return ExportAudioGroups(written, sequence, 2, bits, rate, 0, context.mode);
}

}  // namespace

extern "C" int32_t PluginStart(int32_t version, int32_t selector, void* lib, void* object) {
  // The selector handling runs inside QVEntryGuard under the entry's name, with the suite table
  // and Register passed along.
  return QVEntryGuard("PluginStart", [&]() -> int32_t {
    return QVPluginStartSelector(version, selector, lib, object, kSuites, Register);
  });
}

int32_t FennixEntry(int32_t message, int32_t kind, QVDictInt*, void* reference) {
  return QVEntryGuard("FennixEntry", [&]() -> int32_t {
    switch (message) {
      case kQVMsgStartupClass:
        // Only the startup kind is handled here; other startup kinds are left unhandled.
        return kind == kQVMsgStartup ? StartUp(reference) : kQVNotHandled;
      case kQVMsgMenuClass:
        // Menu kinds other than enable are answered with success and no action.
        return kind == kQVMsgMenuEnable ? FennixEnableTest() : kQVNoErr;
      case kQVMsgRunClass: {
        if (kind != kQVMsgRun) return kQVNoErr;
        QVFileSpec written{};
        bool chosen = false;
        const int32_t result = RunAudioGroupExport(&written, &chosen);
        // A file the system refused is named, with the system's reason.
        if (chosen) {
          QVFileErrorAlert(result, kErrorListExport, &written);
        } else {
          QVErrorAlert(result, kErrorListExport, 0, 0);
        }
        return result;
      }
    }
    return kQVNotHandled;
  });
}

// All four dialog callbacks share the ExportDialogContext that Export passed to
// NavCreatePutFileDialog.
void ExportDialogEventProc(int32_t selector, NavCBRec* parameters, void* context) {
  ExportDialogContext* c = AsContext(context);
  if (c == nullptr || parameters == nullptr) return;
  switch (selector) {
    case kNavCBEvent: {
      const EventRecord* e = parameters->event;
      if (e == nullptr || e->what != updateEvt) return;
      // Update events for host windows are posted to the host so its windows are redrawn behind
      // the modal dialog.
      if (GetWindowKind(e->window) == kHostWindowKind && GetWRefCon(e->window) != nullptr) {
        QVMessagePostUpdate(GetWRefCon(e->window), 1);
      }
      return;
    }
    case kNavCBCustomize:
      return Customize(c, parameters);
    case kNavCBStart:
      return Start(c, parameters);
    case kNavCBTerminate:
      // Releases the item list that Start loaded, once the dialog ends.
      QVMemoryPtrRelease(c->itemList);
      c->itemList = nullptr;
      return;
    case kNavCBAccept:
      // The control values are copied at accept because the controls are gone by the time Export
      // reads them.
      c->rateIndex = GetControl32BitValue(c->rateControl);
      c->sizeIndex = GetControl32BitValue(c->sizeControl);
      c->mode = GetControl32BitValue(c->modeControl);
      return;
  }
}

// The command is enabled only when the selection's first child is a sequence whose media has an
// "audm" entry.
int32_t FennixEnableTest() {
  QVRef<QVDictInt> selection(QVSelectionGet(1, 0, 1));
  if (!selection) return kQVNotHandled;
  QVRef<QVDictInt> child;
  if (QVDictGetValueAtPath(selection.get(), child.out(), kQVTypeDict, "children", 1, 0) !=
          kQVNoErr ||
      !child || !QVClipIsSequence(child.get())) {
    return kQVNotHandled;
  }
  // A flag probe answers 35 for a key that holds a value of another type: the media has audio.
  const int32_t probe = QVDictGetValueAtPath(selection.get(), nullptr, kQVTypeFlag, "children", 1,
                                             "media", "audm", 0);
  return probe == kQVErrWrongType ? kQVNoErr : kQVNotHandled;
}

// Clears chosen first, so a failure before the dialog falls back to the plain error alert. A
// selection without a first child returns success and exports nothing.
int32_t RunAudioGroupExport(QVFileSpec* written, bool* chosen) {
  *chosen = false;
  QVRef<QVDictInt> selection(QVSelectionGet(1, 0, 1));
  if (!selection) return kQVErrGeneral;
  QVRef<QVDictInt> sequence;
  if (QVDictGetValueAtPath(selection.get(), sequence.out(), kQVTypeDict, "children", 1, 0) !=
          kQVNoErr ||
      !sequence) {
    return kQVNoErr;
  }
  return Export(sequence.get(), written, chosen);
}

// Example: index 3 gives 48000; index 0 or 6 gives 0.0, which Export treats as no item.
double SampleRateOfIndex(int32_t index) {
  if (index < 1 || index > static_cast<int32_t>(kRateCount)) return 0.0;
  return kSampleRates[static_cast<std::size_t>(index - 1)];
}

int32_t SampleSizeOfIndex(int32_t index) {
  if (index < 1 || index > static_cast<int32_t>(kSizeCount)) return 0;
  return kSampleSizes[static_cast<std::size_t>(index - 1)];
}

// Gives the 1-based control value for an exact match, so 44100 gives 2. Any other rate, such as
// 22050, gives 1.
int32_t RateIndexOf(float rate) {
  for (std::size_t i = 0; i < kRateCount; ++i) {
    if (static_cast<double>(rate) == kSampleRates[i]) return static_cast<int32_t>(i + 1);
  }
  return 1;
}
