// The steps that work on the written list file through the engine: transitions
// whose two sides come from one reel are resolved by preread edits or by
// B-reel lists saved beside the list, and a list over its format's event
// limit is written, when the user agrees, as numbered part files.
#include <cstring>
#include <string>
#include <vector>

#include "edl/plugin/export_private.h"

namespace {

constexpr int32_t kReelConflictBReels = 0;
constexpr int32_t kReelConflictPreread = 1;
// A list file's name: at most 31 bytes on the platform's file system.
constexpr int32_t kPartNameBytes = 31;
constexpr const char* kListExtension = ".edl";

// Owns a host string.
using HostText = QVRef<char>;

// The B-reel lists the engine handed out, and their nodes, are released on
// every path out of the resolution.
void ReleaseExtraLists(ResCfg* cfg) {
  BreelListNode* node = cfg->extra_lists;
  cfg->extra_lists = nullptr;
  while (node != nullptr) {
    BreelListNode* next = node->next;
    if (node->list != nullptr) Quil_ReleaseEDLMemory(&node->list);
    QVMemoryPtrRelease(node);
    node = next;
  }
}

// Bytes of the UTF-8 sequence that starts with c.
std::size_t SequenceLength(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

std::string CutUtf8(const std::string& text, std::size_t maxChars, std::size_t maxBytes) {
  std::size_t bytes = 0;
  std::size_t chars = 0;
  while (bytes < text.size() && chars < maxChars) {
    const std::size_t n = SequenceLength(static_cast<unsigned char>(text[bytes]));
    if (bytes + n > maxBytes || bytes + n > text.size()) break;
    bytes += n;
    ++chars;
  }
  return text.substr(0, bytes);
}

namespace {

bool EndsWithIgnoringCase(const std::string& text, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = static_cast<unsigned char>(text[text.size() - n + i]);
    const auto b = static_cast<unsigned char>(suffix[i]);
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(a) != lower(b)) return false;
  }
  return true;
}

int32_t ReelConflictOption() {
  int32_t value = 0;
  if (QVDictGetValueAtPath(-1, &value, kQVTypeInt32, "prefs", "export", "EDL", "reelConflict", 0) !=
      0) {
    value = 0;
  }
  return value;
}

// Saves one B-reel list under a name the user confirms. 0 when saved or
// skipped by the user, else the failure that ends the walk. The list is
// written beside the file it may replace and takes its place once whole.
int32_t SaveExtraList(BreelListNode* node, const char* fileName, int32_t publicFormat,
                      uint8_t* alertsAllowed) {
  QVFileSpec target{};
  const int32_t asked = AskExportFileSpec(fileName, kStringExtraListPrompt, &target);
  if (asked == kQVErrCancelled) return 0;
  if (asked != 0) return asked;
  QVFileSpec work{};
  if (const int32_t err = QVFileSpecCreateReplacement(&target, &work))
    return ReplacementRefused(&target, err);
  HostText path(NewFullPathFromFileSpec(&work));
  int32_t result = 0;
  if (!path) {
    result = kQVErrMemory;
  } else if (Quil_ExportEDL(path.get(), node->list, publicFormat, 0) != 0) {
    result = QuilErrToQVErr(1, 0);
    *alertsAllowed = 0;
  } else {
    result = QVFileSpecSetTypeCreator(&work, kFileTypeText, kCreatorHost);
    if (result == 0) {
      result = QVFileSpecCommitReplacement(&work, &target);
      if (result != 0) ReplacementRefused(&target, result);
    }
  }
  if (result != 0) QVDeleteFile(&work, 1);
  Quil_ReleaseEDLMemory(&node->list);
  return result;
}

// Each B-reel list the resolution made is saved beside the chosen file, named
// from the chosen file's name.
int32_t SaveExtraLists(QVFileSpec* spec, ResCfg* cfg, int32_t publicFormat,
                       uint8_t* alertsAllowed) {
  HostText name;
  if (QVFileSpecGetName(spec, 0, name.out()) != 0) name.reset();
  HostText firstTemplate(QVResourceGetString(kStringFirstExtraListName, gFile));
  HostText template_(QVResourceGetString(kStringExtraListName, gFile));
  if (!name || !firstTemplate || !template_) return kQVErrMemory;
  std::string base = name.get();
  const std::size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);

  int32_t number = 1;
  for (BreelListNode* node = cfg->extra_lists; node != nullptr; node = node->next, ++number) {
    if (node->list == nullptr) continue;
    const std::string cut = CutUtf8(base, number == 1 ? 25 : 23, std::string::npos);
    HostText fileName(number == 1 ? QVStringFormat(256, firstTemplate.get(), cut.c_str(), 0)
                                  : QVStringFormat(256, template_.get(), cut.c_str(), &number, 0));
    if (!fileName) return kQVErrMemory;
    if (const int32_t err = SaveExtraList(node, fileName.get(), publicFormat, alertsAllowed))
      return err;
  }
  return 0;
}

// The name of part `part`: the base name cut so that it, the number and
// ".edl" fit the platform's file names.
int32_t PartFileName(const std::string& base, int32_t part, char (&buffer)[kPartNameBytes + 1]) {
  if (part == 1) {
    const std::string cut = CutUtf8(base, 27, kPartNameBytes - std::strlen(kListExtension));
    return QVStringFormatInto(buffer, kPartNameBytes, "%00s.edl", cut.c_str(), 0);
  }
  const std::string suffix = " " + std::to_string(part) + kListExtension;
  const std::string cut = CutUtf8(base, 25, kPartNameBytes - suffix.size());
  return QVStringFormatInto(buffer, kPartNameBytes, "%00s %01id.edl", cut.c_str(), &part, 0);
}

// Every part's title is its file name.
int32_t SetTitle(Edl* title, const char* fileName) {
  if (title->first_note == nullptr) return AddEdlNote(title, fileName, 0);
  const std::string line = std::string(fileName) + "\r\n";
  CopyToField(title->first_note->text, line.c_str());
  return 0;
}

// A part file and the replacement it is written to until every part is.
struct PartFile {
  QVFileSpec target;
  QVFileSpec work;
};

// The spec of a part: its own name beside the chosen file. A file of that
// name other than the chosen list is replaced only when the user confirms it
// in the save dialog (which may also name another file). 0, 54 when the user
// cancels, or a failure.
int32_t ChoosePartFile(const QVFileSpec& chosen, const char* chosenName, const char* fileName,
                       QVFileSpec* part) {
  *part = chosen;
  if (const int32_t err = QVFileSpecSetName(part, fileName, 0)) return err;
  if (std::strcmp(fileName, chosenName) == 0 || !QVFileSpecExists(part)) return 0;
  return AskExportFileSpec(fileName, -1, part);
}

}  // namespace

int32_t WriteListParts(QVFileSpec* spec, Edl* title, const PartWriter& write) {
  HostText name;
  if (const int32_t err = QVFileSpecGetName(spec, 0, name.out())) return err;
  if (!name) return kQVErrMemory;
  // The parts are numbered after the list's own name, without its ".edl".
  std::string base = name.get();
  if (EndsWithIgnoringCase(base, kListExtension)) base.erase(base.size() - 4);

  std::vector<PartFile> parts;
  auto abandon = [&parts](int32_t code) {
    for (PartFile& p : parts) QVDeleteFile(&p.work, 1);
    return code;
  };
  for (int32_t number = 1;; ++number) {
    char fileName[kPartNameBytes + 1] = {};
    PartFileName(base, number, fileName);
    PartFile part{};
    const int32_t chosen = ChoosePartFile(*spec, name.get(), fileName, &part.target);
    if (chosen != 0) return abandon(chosen);
    HostText partName;
    if (const int32_t err = QVFileSpecGetName(&part.target, 0, partName.out())) return abandon(err);
    if (const int32_t err = SetTitle(title, partName ? partName.get() : fileName))
      return abandon(err);
    if (const int32_t err = QVFileSpecCreateReplacement(&part.target, &part.work))
      return abandon(ReplacementRefused(&part.target, err));
    parts.push_back(part);
    if (const int32_t err = write(title, &parts.back().target, &parts.back().work))
      return abandon(err);
    if (title->overflow == nullptr) break;
    // The written events go; the parked ones are the next part's.
    Quil_ReleaseEDLMemory(&title->next);
    title->next = title->overflow;
    title->overflow = nullptr;
    title->next->prev = title;
  }
  // The last part first, the chosen file (which part 1 takes over) last: a
  // commit that fails leaves the whole list where it was.
  while (!parts.empty()) {
    PartFile& p = parts.back();
    if (const int32_t err = QVFileSpecCommitReplacement(&p.work, &p.target))
      return abandon(ReplacementRefused(&p.target, err));
    parts.pop_back();
  }
  return 0;
}

int32_t ReplacementRefused(const QVFileSpec* target, int32_t code) {
  if (code == 0 || code == kQVErrCancelled) return code;
  int32_t reason = kStringFileNotMadeOther;
  switch (code) {
    case kQVErrFileAccess:
      reason = kStringFileNotMadeNoRights;
      break;
    case kQVErrFileNotFound:
      reason = kStringFileNotMadeNoFolder;
      break;
    case kQVErrDiskFull:
      reason = kStringFileNotMadeDiskFull;
      break;
    case kQVErrFileTooLarge:
      reason = kStringFileNotMadeTooLarge;
      break;
    default:
      break;
  }
  HostText path;
  if (QVFileSpecGetDisplayName(target, path.out()) != 0) path.reset();
  HostText title(QVResourceGetString(kStringExportAlertTitle, gFile));
  HostText text(QVResourceGetString(kStringListNotWritten, gFile));
  HostText detailTemplate(QVResourceGetString(reason, gFile));
  HostText detail(detailTemplate
                      ? QVStringFormat(512, detailTemplate.get(), path ? path.get() : "", &code, 0)
                      : nullptr);
  // The alert's own text first, then which file and why.
  std::string message = text ? text.get() : "";
  if (detail) message += std::string(message.empty() ? "" : "\n") + detail.get();
  QVAlertShow(0, kQVAlertError, title.get(), message.c_str());
  return code;
}

int32_t RefuseLinesPassedOver() {
  const RefusedLine* lines = nullptr;
  const int32_t count = Quil_GetRefusedLines(&lines);
  if (count <= 0 || lines == nullptr) return 0;
  HostText title(QVResourceGetString(kStringExportAlertTitle, gFile));
  HostText templ(QVResourceGetString(kStringLinesNotReadBack, gFile));
  HostText message(templ ? QVStringFormat(512, templ.get(), &count, lines[0].why, 0) : nullptr);
  QVAlertShow(0, kQVAlertError, title.get(), message.get());
  return kQVErrGeneral;
}

int32_t AskToSplit(int32_t publicFormat) {
  HostText templ(QVResourceGetString(kStringSplitQuestion, gFile));
  if (!templ) return kQVErrMemory;
  // The question names the most events one list of the format holds.
  const int32_t limit = Quil_PartEventLimit(publicFormat);
  HostText question(QVStringFormat(512, templ.get(), &limit, 0));
  if (!question) return kQVErrMemory;
  return QVAlertShow(0, kQVAlertQuestion, nullptr, question.get()) == kAlertAnswerYes
             ? 0
             : kQVErrCancelled;
}

int32_t WriteListPart(Edl* title, int32_t publicFormat, const char* path, uint8_t show) {
  if (Quil_ExportEDL(path, title, publicFormat, 1) == 0) return 0;
  // Only a part written up to the format's limit, with the rest parked in
  // the overflow, lets the split go on; anything else is a failure.
  if (Quil_GetErrorNumber() == QERR_TOOMANYEVENTS && title->overflow != nullptr &&
      title->next != nullptr) {
    return 0;
  }
  const int32_t code = QuilErrToQVErr(show, 0);
  return code != 0 ? code : kQVErrGeneral;
}

int32_t ResolveDuplicateReels(void*, QVFileSpec* spec, int32_t publicFormat, int32_t sortMode,
                              uint8_t* alertsAllowed, QVFileSpec* listFile) {
  HostText path(NewFullPathFromFileSpec(listFile != nullptr ? listFile : spec));
  if (!path) return kQVErrMemory;
  ResCfg cfg{};
  int32_t result = 0;
  const bool conflict = Quil_DupeReelConflictCheck(path.get(), nullptr) != 0;
  const bool answered = !conflict || Quil_GetErrorNumber() == QERR_NONSTANDARD;
  // The check read the list back: a line it passed over is an event the list
  // would be resolved without, and one no reader of the file gets.
  if (answered) result = RefuseLinesPassedOver();
  if (result != 0) {
    *alertsAllowed = 0;
  } else if (!conflict || !answered) {
    result = QuilErrToQVErr(0, 0);
  } else {
    cfg.sort_mode = static_cast<int16_t>(sortMode);
    cfg.out_path = path.get();
    const int32_t option = ReelConflictOption();
    if (option == kReelConflictPreread && publicFormat == QUIL_CMX340) {
      // The format's reel field has no name or number for the preread source:
      // a preread written there reads back as another source, so the
      // transitions are left as they are, and the user is told why.
      HostText title(QVResourceGetString(kStringExportAlertTitle, gFile));
      HostText message(QVResourceGetString(kStringNoPrereadInFormat, gFile));
      QVAlertShow(0, kQVAlertError, title.get(), message.get());
    } else if (option == kReelConflictPreread || option == kReelConflictBReels) {
      if (option == kReelConflictPreread) {
        cfg.method = 0;
        CopyToField(cfg.reel_name, "PREREAD");
        cfg.note_style = 2;
      } else {
        // The main list's side B then names the B-reel at the time the
        // B-reel list records the dub there, so that both lists agree.
        cfg.method = 2;
        CopyToField(cfg.comment_prefix, "COMMENT: DUPLICATE REEL ");
        CopyToField(cfg.comment_suffix, " REPLACED BY REEL ");
        CopyToField(cfg.breel_record_start, "01:00:00:00");
      }
      Edl* list = nullptr;
      if (Quil_ResolveDupeReelConflict(path.get(), &list, &cfg) != 0) {
        result = QuilErrToQVErr(1, 0);
        *alertsAllowed = 0;
      } else if (option == kReelConflictBReels && cfg.extra_lists != nullptr) {
        result = SaveExtraLists(spec, &cfg, publicFormat, alertsAllowed);
      }
      if (list != nullptr) Quil_ReleaseEDLMemory(&list);
    }
  }
  ReleaseExtraLists(&cfg);
  Quil_ReleaseEDLMemory(nullptr);
  return result;
}

int32_t SplitLongEdl(QVFileSpec* spec, int32_t publicFormat) {
  HostText path(NewFullPathFromFileSpec(spec));
  if (!path) return kQVErrMemory;
  int32_t excess = 0;
  int32_t parts = 0;
  int32_t result = 0;
  Edl* list = nullptr;
  if (Quil_MaxEventTest(path.get(), &excess, &parts, nullptr, publicFormat) == 0) {
    result = 0;
  } else if (Quil_GetErrorNumber() != QERR_TOOMANYEVENTS) {
    // The test could not read the list: that is no answer about its length.
    result = QuilErrToQVErr(0, 0);
    if (result == 0) result = kQVErrGeneral;
  } else if (const int32_t err = RefuseLinesPassedOver()) {
    // The parts, written from the list read back, would lack the events of
    // the lines its read passed over: the list stays whole, and no split is
    // offered.
    result = err;
  } else {
    const int32_t asked = AskToSplit(publicFormat);
    if (asked != 0) {
      // A declined split keeps the list whole.
      result = asked == kQVErrCancelled ? 0 : asked;
    } else {
      Quil_ReleaseEDLMemory(nullptr);
      if (Quil_ImportEDL(path.get(), &list, 1) != 0) {
        result = QuilErrToQVErr(0, 0);
        if (result == 0) result = kQVErrGeneral;
      } else if (list == nullptr) {
        result = kQVErrGeneral;
      } else {
        result = WriteListParts(
            spec, list, [publicFormat](Edl* t, QVFileSpec*, QVFileSpec* work) -> int32_t {
              HostText partPath(NewFullPathFromFileSpec(work));
              if (!partPath) return kQVErrMemory;
              if (const int32_t err = WriteListPart(t, publicFormat, partPath.get(), 0)) return err;
              return QVFileSpecSetTypeCreator(work, kFileTypeText, kCreatorHost);
            });
        // Declining to replace a part's file keeps the list whole, as
        // declining the split does.
        if (result == kQVErrCancelled) result = 0;
      }
    }
  }
  if (list != nullptr) Quil_ReleaseEDLMemory(&list);
  Quil_ReleaseEDLMemory(nullptr);
  return result;
}
