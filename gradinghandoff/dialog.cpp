// The grading options dialog and its description of the selection.
#include <cstdint>

#include "gradinghandoff/huvelaexport_private.h"
#include "host/QVPlugin.h"

namespace {

// The capacities handed to the host's string create, format and append calls for the description,
// the empty project name and each formatted line.
enum : int32_t {
  kDescriptionCapacity = 2048,
  kNameCapacity = 1024,
  kFormatCapacity = 255,
};

// The stored render choice: prefs/HuvelaExport/dialogOptions/renderFormat (0 when none).
int32_t StoredRenderFormat() {
  // Stays 0 when the preference path is missing or cannot be read.
  int32_t format = 0;
  if (QVDictGetValueAtPath(-1, &format, kQVTypeInt32, "prefs", "HuvelaExport", "dialogOptions",
                           "renderFormat", 0) != kQVNoErr) {
    return 0;
  }
  return format;
}

// The confirmed render choice goes to the preferences (the next dialog opens with it) and to the
// options under the two keys a receiver of the options reads. Nothing in the export depends on
// it, so a failure to keep it is not the command's failure.
void KeepRenderFormat(QVDictInt* options, int32_t format) {
  // The same number is written under both keys.
  QVDictSetValue(options, &format, kQVTypeInt32, "renderCodecType");
  QVDictSetValue(options, &format, kQVTypeInt32, "renderCodecManufacturer");
  // The dialogOptions node is created before the value is set at a path beneath it. Results are
  // ignored, as the comment above explains.
  QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "HuvelaExport", "dialogOptions", 0);
  QVDictSetValueAtPath(-1, &format, kQVTypeInt32, "prefs", "HuvelaExport", "dialogOptions",
                       "renderFormat", 0);
}

// The sequence's name, or none.
char* SequenceName(QVDictInt* selection) {
  // Reads the name of the selection's first child; children are numbered from 1.
  char* name = nullptr;
  if (QVDictGetValueAtPath(selection, &name, kQVTypeString, "children", 1, "name", 0) != kQVNoErr) {
    return nullptr;
  }
  return name;
}

// For one sequence the headline is its name. For several, the kStringSeveralSequences text is
// formatted with the count, so 3 sequences give that text with 3 in it.
int32_t HeadLine(QVDictInt* selection, int32_t count, QVRef<char>* head) {
  if (count == 1) {
    return QVDictGetValueAtPath(selection, head->out(), kQVTypeString, "children", 1, "name", 0);
  }
  QVRef<char> format(QVResourceGetString(kStringSeveralSequences, gFile));
  if (!format) return kQVErrMemory;
  head->reset(QVStringFormat(kFormatCapacity, format.get(), &count, 0));
  return *head ? kQVNoErr : kQVErrMemory;
}

}  // namespace

// Hands every message to the host's default dialog handling, inside the entry guard.
int32_t GradingOptionsDialogProc(int32_t message, int32_t kind, QVDictInt* data, void* dialog) {
  return QVEntryGuard("GradingOptionsDialogProc", [&]() -> int32_t {
    return QVDialogDefaultProc(message, kind, data, dialog);
  });
}

// Builds two lines: the headline, then the total duration and the frame rate. The caller owns the
// text.
int32_t BuildSelectionDescription(QVDictInt* selection, char** text) {
  int32_t count = 0;
  if (const int32_t err = QVDictCountAtPath(selection, 0, &count, "children", 0)) return err;
  // An empty selection is refused with the general error.
  if (count < 1) return kQVErrGeneral;
  QVRef<char> head;
  if (const int32_t err = HeadLine(selection, count, &head)) return err;
  double total = 0.0;
  int32_t rate = 0;
  uint8_t ntsc = 0;
  bool ntscSet = false;
  for (int32_t i = 1; i <= count; ++i) {
    double duration = 0.0;
    int32_t framebase = 0;
    uint8_t ntscrate = 0;
    if (const int32_t err = QVDictGetValues(selection, "children", i, 0, "duration", &duration,
                                            kQVTypeFloat64, "framebase", &framebase, kQVTypeInt32,
                                            "ntscrate", &ntscrate, kQVTypeBool, 0)) {
      return err;
    }
    // The rate comes from the first child with a nonzero framebase.
    if (rate == 0) rate = framebase;
    // The NTSC flag is taken from the first child only: on the first pass nothing is set and the
    // total is still 0.
    if (!ntscSet && total == 0.0) {
      ntsc = ntscrate;
      ntscSet = true;
    }
    // For example, children of 10.5 and 20.0 give a total of 30.5.
    total += duration;
  }
  // An NTSC rate is named by its whole frames: 29 for 29.97, 59 for 59.94; 23.976 stays 24.
  if (ntsc != 0 && (rate == 30 || rate == 60)) --rate;
  QVRef<char> out(QVStringCreate(kDescriptionCapacity, 0));
  if (!out) return kQVErrMemory;
  QVStringAppend(out.get(), kDescriptionCapacity, head.get());
  QVStringAppend(out.get(), kDescriptionCapacity, "\n");
  // The second line is added only when its format string loads and formatting succeeds; otherwise
  // the description holds only the headline.
  QVRef<char> format(QVResourceGetString(kStringDurationAndRate, gFile));
  QVRef<char> second(format ? QVStringFormat(kFormatCapacity, format.get(), &total, &rate, 0)
                            : nullptr);
  if (second) {
    QVStringAppend(out.get(), kDescriptionCapacity, second.get());
    QVStringAppend(out.get(), kDescriptionCapacity, "\n");
  }
  *text = out.release();
  return kQVNoErr;
}

// Fills the dialog's values with the stored format, the description and the name, then runs it.
// After a confirm, copies the chosen format and project name into options.
int32_t DisplayGradingOptionsDialog(QVDictInt* selection, QVDictInt* options) {
  return QVEntryGuard("DisplayGradingOptionsDialog", [&]() -> int32_t {
    QVRef<QVDictInt> values(QVDictCreate(10));
    if (!values) return kQVErrMemory;
    int32_t format = StoredRenderFormat();
    if (const int32_t err = QVDictSetValue(values.get(), &format, kQVTypeInt32, "renderFormat")) {
      return err;
    }
    QVRef<char> description;
    if (const int32_t err = BuildSelectionDescription(selection, description.out())) return err;
    char* d = description.get();
    if (const int32_t err = QVDictSetValue(values.get(), &d, kQVTypeString, "textDescStatic")) {
      return err;
    }
    description.reset();
    QVRef<char> name(SequenceName(selection));
    // Without a name, the field starts as an empty string of kNameCapacity.
    if (!name) name.reset(QVStringCreate(kNameCapacity, 0));
    if (!name) return kQVErrMemory;
    char* n = name.get();
    if (const int32_t err = QVDictSetValue(values.get(), &n, kQVTypeString, "projectName")) {
      return err;
    }
    name.reset();
    // Any nonzero answer from the dialog, a cancel included, is passed back, and nothing is kept.
    if (const int32_t answer = QVDialogRunResource(gFile, kDialogGradingOptions,
                                                   GradingOptionsDialogProc, 0, 0, values.get())) {
      return answer;
    }
    if (const int32_t err = QVDictGetValue(values.get(), &format, kQVTypeInt32, "renderFormat")) {
      return err;
    }
    KeepRenderFormat(options, format);
    QVRef<char> projectName;
    QVDictGetValue(values.get(), projectName.out(), kQVTypeString, "projectName");
    // An empty or unreadable name falls back to the sequence's name. With neither, options get no
    // projectName and the answer is still success.
    if (!projectName || projectName.get()[0] == '\0') projectName.reset(SequenceName(selection));
    if (!projectName) return kQVNoErr;
    char* p = projectName.get();
    return QVDictSetValue(options, &p, kQVTypeString, "projectName");
  });
}
