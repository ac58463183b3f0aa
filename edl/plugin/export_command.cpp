// The export half's command callback: its menu command, start-up and
// shut-down, the enable test, and one export run from the selected sequence
// through the options dialog and the save dialog to the export driver, with
// the answer the host gets (at most one alert per failed run).
#include <string>

#include "edl/plugin/export_private.h"

const char* gNorvoExt = "TEXT";
const char* gWinEDLExt = "edl";

namespace {

using HostText = QVRef<char>;

constexpr int32_t kExportMenu = 1;
constexpr int32_t kTitleNameChars = 27;
constexpr int32_t kDefaultNameCapacity = 255;
constexpr int32_t kDefaultNameWithExtension = 31;
constexpr int32_t kFrameBaseFilm = 24;
constexpr int32_t kNothingToExport = 173;

int32_t SetTitleFlag(QVDictInt* sequence) {
  return QVDictSetValueAtPath(sequence, nullptr, kQVTypeFlag, "RUNTIME", "_rt_EDL_props",
                              "_rt_tileNameHasBeenSet", 0);
}

int32_t StartExportHalf(void* refcon) {
  gFile = refcon;
  QVMenuAddCommand(kMenuExportCommand, kStringExportCommandTitle, 0, refcon, 1, "export",
                   ExportPluginMainEntry, refcon);
  QVMenuSetCommandString(kMenuExportCommand, kStringCommandSecondTitle, gFile);
  QVMenuInsertCommand(kExportMenu, kMenuExportCommand);
  QVUndoBegin(nullptr, kQVUndoSilent, 0);
  const int32_t result = InitEDLOptions();
  QVUndoEnd(nullptr, 1);
  return result;
}

// What the dialog is set up with and gives back.
struct DialogState {
  QVDictInt* sequence = nullptr;
  QVRef<QVDictInt> prefs;
  QVRef<QVDictInt> props;
  QVRef<QVView> dialog;
  QVView* timecode = nullptr;
  QVTimecodeRec record{};
  int32_t frameBase = 0;
};

// "(V2)" for a target video track, else the text of string 1217 in brackets.
int32_t ShowTargetTrack(DialogState* s) {
  QVView* dialog = s->dialog.get();
  QVView* shown = QVViewFind(dialog, "currentTargetTrack");
  int32_t target = QVClipGetTargetTrack(s->sequence, kQVTrackVideo, 1);
  HostText text;
  if (target > 0) {
    text.reset(QVStringFormat(16, "%00s%01s%02id%03s", "(", "V", &target, ")", 0));
  } else {
    HostText none(QVResourceGetString(kStringNoTargetTrack, gFile));
    text.reset(QVStringFormat(0, "%00s%01s%02s", "(", none ? none.get() : "", ")", 0));
    if (QVView* only = QVViewFind(dialog, "mainVideoOnly")) QVViewEnable(only, 0, 1);
    if (shown != nullptr) QVViewEnable(shown, 0, 1);
  }
  if (!text) return kQVErrMemory;
  if (shown != nullptr) QVViewSetText(shown, text.get(), 1);
  return 0;
}

int32_t EnableFromPrefs(DialogState* s, const char* option, const char* control) {
  uint8_t on = 0;
  if (QVDictGetValue(s->prefs.get(), &on, kQVTypeBool, option) != 0) on = 0;
  if (QVView* v = QVViewFind(s->dialog.get(), control)) QVViewEnable(v, on != 0 ? 1 : 0, 1);
  return 0;
}

// The container of the audio-map rows inside the box "amapbox".
void MakeAudioMapContainer(QVView* dialog) {
  QVView* box = QVViewFind(dialog, "amapbox");
  if (box == nullptr) return;
  QVRect r{};
  QVWindowGetContentRect(box, &r);
  r.top += 15;
  r.left += 20;
  r.bottom -= 20;
  r.right -= 25;
  QVView* scroller = QVViewsContainerCreate(box, 0, &r, 0, 0, 25);
  if (scroller == nullptr) return;
  QVRect content{};
  QVWindowGetContentRect(scroller, &content);
  const QVRect inner{0, 0, content.bottom - content.top, content.right - content.left};
  QVView* rows = QVViewCreate(scroller, QVViewDefaultProc, "amContainer", &inner, 0, 1, 0, 0);
  if (rows != nullptr) QVViewSetFlags(rows, kQVViewResizesWithParent, 1, 1, 0);
}

void Bind(QVView* view, QVDictInt* dict) {
  if (view != nullptr) QVViewSendMessage(kQVMsgViewClass, kQVMsgViewBind, dict, view, 0);
}

bool DropFrame(const QVTimecodeRec& r) {
  return r.displayFormat == kQVTimecodeDrop || r.displayFormat == kQVTimecodeDrop60;
}

// The loaded dialog bound to the options and the sequence's
// settings, its time field, audio map and target track.
int32_t PrepareDialog(DialogState* s) {
  QVView* dialog = s->dialog.get();
  Bind(dialog, s->prefs.get());
  if (const int32_t err = QVDictGetValueAtPath(s->sequence, s->props.out(), kQVTypeDict, "RUNTIME",
                                               "_rt_EDL_props", 0))
    return err;
  s->timecode = QVViewFind(dialog, "timecode");
  // The field holds the start as the frames it stands for and shows their
  // label itself in the format set below; counting it as a label first
  // would show a drop-frame 01:00:00;00 as 01:00:03;18 and store that.
  QVTimecodeGetForClip(s->sequence, nullptr, kQVTimecodeOfClip, &s->record, 0, 40);
  Bind(s->timecode, s->props.get());
  MakeAudioMapContainer(dialog);
  QVView* rows = QVViewFind(dialog, "amContainer");
  Bind(rows, s->props.get());
  Bind(QVViewFind(dialog, "titleName"), s->props.get());
  if (s->timecode != nullptr) {
    QVTimecodeFieldSetValue(s->timecode, s->record.timeBase, DropFrame(s->record) ? 1 : 0,
                            s->record.displayFormat, 0, 0, 7);
    QVViewSetTimeValue(s->timecode, &s->record, 1);
  }
  if (rows != nullptr) {
    QVRef<QVDictInt> audiomap;
    QVDictGetValue(s->props.get(), audiomap.out(), kQVTypeDict, "audiomap");
    QVView* format = QVViewFind(dialog, "format");
    if (format != nullptr && s->frameBase == kFrameBaseFilm) {
      QVPopupEnableItem(format, 3, 0);
      QVPopupEnableItem(format, 4, 0);
    }
    if (audiomap) {
      BuildAudioMapControls(rows, audiomap.get(),
                            FormatAudioChannels(format != nullptr ? QVViewGetValue(format) : 0));
    }
  }
  EnableFromPrefs(s, "clipNameComments", "clipOrFileName");
  EnableFromPrefs(s, "itemComments", "itemCommentsType");
  QVViewSetHandler(dialog, ExportOptionsDialogProc);
  if (const int32_t err = ShowTargetTrack(s)) return err;
  if (QVView* names = QVViewFind(dialog, "txtMenu")) {
    Bind(names, s->props.get());
    QVViewSetValue(names, 1, 1);
  }
  if (QVView* warning = QVViewFind(dialog, "warningTxt"))
    QVViewSendMessage(kQVMsgViewClass, kQVMsgViewHide, nullptr, warning, 0);
  return 0;
}

// What the user confirmed goes back into the sequence's settings.
int32_t AcceptDialog(DialogState* s) {
  if (s->timecode != nullptr) {
    QVTimecodeRec r = s->record;
    int32_t timeBase = r.timeBase;
    uint8_t drop = 0;
    int32_t displayFormat = r.displayFormat;
    QVTimecodeFieldGetValue(s->timecode, &timeBase, &drop, &displayFormat);
    QVViewGetTimeValue(s->timecode, &r);
    r.timeBase = timeBase;
    r.displayFormat = displayFormat;
    r.ntsc = s->record.ntsc;
    QVTimeValue value{};
    QVTimecodeToTime(&r, &value, 0);
    if (const int32_t err = QVDictSetValue(s->props.get(), &value, kQVTypeTime, "timecode"))
      return err;
  }
  HostText name;
  QVDictGetValue(s->sequence, name.out(), kQVTypeString, "name");
  HostText title;
  QVDictGetValue(s->props.get(), title.out(), kQVTypeString, "titleName");
  if (MyStringCompare(name.get(), title.get()) != 0) {
    if (const int32_t err =
            QVDictSetValue(s->props.get(), nullptr, kQVTypeFlag, "_rt_tileNameHasBeenSet"))
      return err;
  }
  uint8_t standard = 1;
  if (const int32_t err =
          QVDictGetValue(s->props.get(), &standard, kQVTypeBool, "_rt_StdrdEffectNames"))
    return err;
  return QVDictSetValue(s->props.get(), &standard, kQVTypeBool, "_rt_StdrdEffectNames");
}

// The options dialog from loading to closing.
int32_t RunOptionsDialog(QVDictInt* sequence, int32_t* frameBase) {
  DialogState s;
  s.sequence = sequence;
  if (const int32_t err =
          QVDictGetValueAtPath(-1, s.prefs.out(), kQVTypeDict, "prefs", "export", "EDL", 0))
    return err;
  if (const int32_t err = QVDialogLoad(gFile, kDialogExportOptions, s.dialog.out())) return err;
  if (!s.dialog) return kQVErrGeneral;
  if (const int32_t err = QVDictGetValue(sequence, &s.frameBase, kQVTypeInt32, "framebase"))
    return err;
  *frameBase = s.frameBase;
  int32_t result = PrepareDialog(&s);
  if (result == 0) result = QVDialogRun(s.dialog.get(), 0, 1, nullptr);
  if (result == 0) {
    result = AcceptDialog(&s);
  } else {
    // A dialog that was cancelled or could not be shown leaves the title as
    // the user last saw it.
    SetTitleFlag(sequence);
  }
  QVViewSendMessage(kQVMsgOpenClass, kQVMsgClose, nullptr, s.dialog.get(), 0);
  return result;
}

// The save dialog's default file name: the title without a short extension, cut so
// that ".edl" fits a platform file name.
int32_t DefaultFileName(QVDictInt* sequence, HostText* name) {
  HostText title;
  GetEdlTitleName(sequence, title.out());
  if (!title) return kQVErrMemory;
  std::string text = title.get();
  const std::size_t dot = text.rfind('.');
  if (dot != std::string::npos && text.size() - dot <= 5) text.erase(dot);
  text = CutUtf8(text, kTitleNameChars, kTitleNameChars);
  name->reset(QVStringCreate(kDefaultNameCapacity, text.c_str()));
  if (!*name) return kQVErrMemory;
  return QVStringInsert(".edl", name->get(), QVStringGetLength(name->get()),
                        kDefaultNameWithExtension + 1);
}

int32_t RunExport(void* refcon, QVDictInt* sequence, uint8_t* alertsAllowed,
                  ExportOutcome* outcome) {
  int32_t frameBase = 0;
  if (const int32_t err = RunOptionsDialog(sequence, &frameBase)) return err;
  HostText name;
  if (const int32_t err = DefaultFileName(sequence, &name)) return err;
  QVFileSpec spec{};
  if (const int32_t err = AskExportFileSpec(name.get(), -1, &spec)) return err;
  return ExportEDLFile(refcon, sequence, &spec, frameBase, alertsAllowed, outcome);
}

// The tracks a list left out, marked at [t - 1], as "A3, A4" or "V3, V4".
std::string LeftOutTracks(const uint8_t* marked, int32_t count, const char* kind) {
  std::string tracks;
  for (int32_t t = 1; t <= count; ++t) {
    if (marked[t - 1] == 0) continue;
    if (!tracks.empty()) tracks += ", ";
    tracks += kind + std::to_string(t);
  }
  return tracks;
}

// What a list lacks of the sequence: the items of the audio tracks that go
// to none of its channels, of the video tracks it cannot carry, and the
// nested sequences it holds as black. The list is written, but a part of the
// sequence is not in it, so the run ends with warnings, not as a clean
// export.
void ShowLeftOut(const ExportOutcome& outcome) {
  if (outcome.left_out_events > 0) {
    HostText templ(QVResourceGetString(kStringAudioTracksLeftOut, gFile));
    const std::string tracks = LeftOutTracks(outcome.left_out_track, kMaxAudioTracks, "A");
    HostText text(templ ? QVStringFormat(512, templ.get(), tracks.c_str(), &outcome.channels,
                                         &outcome.left_out_events, 0)
                        : nullptr);
    QVAlertShow(0, kQVAlertError, nullptr, text.get());
  }
  if (outcome.left_out_video_items > 0) {
    HostText templ(QVResourceGetString(kStringVideoTracksLeftOut, gFile));
    const std::string tracks = LeftOutTracks(outcome.left_out_video_track, kMaxVideoTracks, "V");
    HostText text(
        templ ? QVStringFormat(512, templ.get(), tracks.c_str(), &outcome.left_out_video_items, 0)
              : nullptr);
    QVAlertShow(0, kQVAlertError, nullptr, text.get());
  }
  if (outcome.nested_as_black > 0) {
    HostText templ(QVResourceGetString(kStringNestedAsBlack, gFile));
    HostText text(templ ? QVStringFormat(512, templ.get(), &outcome.nested_as_black, 0) : nullptr);
    QVAlertShow(0, kQVAlertError, nullptr, text.get());
  }
}

// What the user is told after an export that succeeded: times that read as
// drop frame, the audio the list holds, and what it leaves out.
void ShowExportOutcome(const ExportOutcome& outcome) {
  if (outcome.reads_as_drop != 0) {
    HostText text(QVResourceGetString(kStringReadsAsDropFrame, gFile));
    QVAlertShow(0, kQVAlertInfo, nullptr, text.get());
  }
  if (outcome.had_audio != 0) {
    HostText text(QVResourceGetString(kStringExportedAudio, gFile));
    QVAlertShow(0, kQVAlertInfo, nullptr, text.get());
  }
  ShowLeftOut(outcome);
  if (!outcome.renamed_tapes.empty()) {
    HostText templ(QVResourceGetString(kStringTapesRenamed, gFile));
    HostText text(templ ? QVStringFormat(0, templ.get(), outcome.renamed_tapes.c_str(), 0)
                        : nullptr);
    QVAlertShow(0, kQVAlertError, nullptr, text.get());
  }
}

// Whether any track of the sequence holds an item: a sequence without one
// has nothing to export, and no dialog is shown for it.
bool HasTrackItems(QVDictInt* sequence) {
  for (const int32_t kind : {kQVTrackVideo, kQVTrackAudio}) {
    const int32_t tracks = QVClipGetTrackCount(sequence, kind);
    for (int32_t t = 1; t <= tracks; ++t) {
      QVRef<QVDictInt> track(QVClipGetTrack(sequence, kind, t));
      if (track && QVTrackGetItemCount(track.get()) > 0) return true;
    }
  }
  return false;
}

int32_t ExportRun(void* refcon) {
  QVRef<QVDictInt> sequence;
  if (const int32_t err = GetSelectedSequence(sequence.out())) return err;
  if (!HasTrackItems(sequence.get())) return kNothingToExport;
  const int32_t prepared = PrepareSequenceSettings(sequence.get());
  uint8_t alertsAllowed = 1;
  ExportOutcome outcome;
  QVUndoBegin(nullptr, kQVUndoStep, 0);
  const int32_t result =
      prepared != 0 ? prepared : RunExport(refcon, sequence.get(), &alertsAllowed, &outcome);
  QVUndoEnd(nullptr, result == 0 ? 1 : 0);
  if (result == 0) {
    ShowExportOutcome(outcome);
    return 0;
  }
  // A failure answers its own code even when an alert already told it: the host shows none
  // after the command's own, and a caller must never read a failure as a cancel.
  return result;
}

}  // namespace

int32_t ExportPluginMainEntry(int32_t message, int32_t kind, QVDictInt*, void* refcon) {
  return QVEntryGuard("ExportPluginMainEntry", [&]() -> int32_t {
    if (message == kQVMsgStartupClass && kind == kQVMsgStartup) return StartExportHalf(refcon);
    if (message == kQVMsgStartupClass && kind == kQVMsgShutdown) {
      Quil_Exit();
      return kQVNotHandled;
    }
    if (message == kQVMsgMenuClass && kind == kQVMsgMenuEnable)
      return GetSelectedSequence(nullptr) == 0 ? kQVNoErr : kQVNotHandled;
    if (message == kQVMsgRunClass && kind == kQVMsgRun) return ExportRun(refcon);
    return kQVNotHandled;
  });
}
