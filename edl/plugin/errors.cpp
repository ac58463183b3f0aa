// Error reporting: the engine's error numbers become host codes and, when the
// user is to be told, an alert built from the bundle's strings. One table
// holds the whole mapping; a number without a row of its own is a general
// failure, never success.
#include <array>

#include "edl/plugin/merrowby_private.h"

namespace {

constexpr int32_t kStringExportTitle = 1100;
constexpr int32_t kStringImportTitle = 1101;
constexpr int32_t kStringExportFailed = 1102;
constexpr int32_t kStringImportFailed = 1103;
// A list with more reels than its format can number: the reels and the limit.
constexpr int32_t kStringTooManyReels = 1272;

inline constexpr std::size_t kErrorRowCount = 18;
constexpr std::array<QuilErrorRow, kErrorRowCount> kErrorRows = {{
    {QERR_NONE, kQVNoErr, 0},                     // success: no alert
    {QERR_NOMEMORY, kQVErrMemory, 1104},          // memory ran out
    {QERR_NOINPUT, kQVErrFileNotFound, 1106},     // missing argument
    {QERR_OPENLIST, kQVErrFileNotFound, 1106},    // list file cannot be opened
    {QERR_CREATE, kQVErrFileAccess, 1105},        // output file cannot be created
    {QERR_RTUNREADABLE, kQVErrFileAccess, 1105},  // disk not readable
    {QERR_WRITE, kQVErrFileAccess, 1105},         // write error
    {QERR_CLOSE, kQVErrDiskFull, 1105},           // the disk filled before the list was whole
    {QERR_BADFCM, kQVErrGeneral, 1108},           // default FCM out of range
    {QERR_BADSTANDARD, kQVErrGeneral, 1108},      // unknown video standard
    {QERR_FORMAT, kQVErrGeneral, 1108},           // unknown or unusable format
    {QERR_CRONLY, kQVErrGeneral, 1108},           // lines end with CR only
    {QERR_LFONLY, kQVErrGeneral, 1108},           // lines end with LF only
    {QERR_NOLINEEND, kQVErrGeneral, 1108},        // lines without any line end
    // the list passed the size the system lets the process write
    {QERR_FILETOOLARGE, kQVErrFileTooLarge, 1107},
    // a reel the format cannot carry and no reel number left for it
    {QERR_NOREELNUMBER, kQVErrGeneral, kStringTooManyReels},
    // a list to be written over its file holds event lines its read passed over: left as it was
    {QERR_LINESPASSEDOVER, kQVErrGeneral, 1109},
    // record times that pass midnight more often than a sequence's times can count on past it
    {QERR_PASTMIDNIGHT, kQVErrGeneral, 1341},
}};

// The refusal of a list whose reels outnumber its format's reel numbers,
// with both counts.
void ShowTooManyReels(int32_t titleId) {
  int32_t reels = 0;
  int32_t limit = 0;
  Quil_ReelNumberShortage(&reels, &limit);
  char* title = QVResourceGetString(titleId, gFile);
  char* templ = QVResourceGetString(kStringTooManyReels, gFile);
  char* message = templ != nullptr ? QVStringFormat(512, templ, &reels, &limit, 0) : nullptr;
  QVAlertShow(0, kQVAlertError, title, message);
  QVMemoryPtrRelease(message);
  QVMemoryPtrRelease(templ);
  QVMemoryPtrRelease(title);
}
// Every other number, negative ones included.
constexpr QuilErrorRow kGeneralRow = {0, kQVErrGeneral, kMessageByHalf};

}  // namespace

QuilErrorRow QuilErrorLookup(int16_t engineError) {
  for (const QuilErrorRow& row : kErrorRows) {
    if (row.engine_error == engineError) return row;
  }
  QuilErrorRow general = kGeneralRow;
  general.engine_error = engineError;
  return general;
}

int32_t QuilErrToQVErr(uint8_t show, uint8_t import) {
  const QuilErrorRow row = QuilErrorLookup(Quil_GetErrorNumber());
  if (show != 0 && row.host_code != kQVNoErr) {
    int32_t message = row.message;
    if (message == kMessageByHalf)
      message = import != 0 ? kStringImportFailed : kStringExportFailed;
    const int32_t title = import != 0 ? kStringImportTitle : kStringExportTitle;
    if (message == kStringTooManyReels) {
      ShowTooManyReels(title);
    } else {
      ShowEdlErrorMessage(title, message);
    }
  }
  return row.host_code;
}

void ShowEdlErrorMessage(int32_t titleId, int32_t messageId) {
  char* title = QVResourceGetString(titleId, gFile);
  char* message = QVResourceGetString(messageId, gFile);
  QVAlertShow(0, kQVAlertError, title, message);
  QVMemoryPtrRelease(message);
  QVMemoryPtrRelease(title);
}
