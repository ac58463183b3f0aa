// The report lines of the pulldown command: a file's name and, where a frame is named, its
// timecode in the file's own counting.
#include <cstdint>

#include "pulldown/tevrin_private.h"

namespace {
constexpr int32_t kDefaultFrameBase = 30;
constexpr int32_t kTimecodeOfMedia = 2;
}  // namespace

int32_t BuildErrorReportString(QVFileRec* file, int32_t stringId, double frameOffset, char** line) {
  if (file == nullptr || line == nullptr) return kQVErrBadArgument;
  *line = nullptr;
  // A file whose properties cannot be read is still named: it is the file that could not be
  // checked, and the user must learn why it was left out.
  QVRef<QVDictInt> props(QVFileRecGetDict(file));
  int32_t frameBase = kDefaultFrameBase;
  uint8_t ntsc = 0;
  if (props) {
    if (const int32_t err = QVDictGetValue(props.get(), &frameBase, kQVTypeInt32, "framebase");
        err != kQVNoErr && err != kQVErrAbsent)
      return err;
    if (QVDictGetValue(props.get(), &ntsc, kQVTypeBool, "ntscrate") != kQVNoErr) ntsc = 0;
  }
  QVRef<char> name;
  if (const int32_t err = QVFileRecGetDisplayName(file, 1, name.out())) return err;

  double frames = 0.0;
  int32_t rate = 0;
  QVTimecodeRec record{};
  if (frameOffset > 0.0 && QVTimecodeGetForFile(file, kTimecodeOfMedia, &record, nullptr, 1) == 0) {
    frames = record.frames + frameOffset;
    rate = ntsc != 0 ? frameBase - 1 : frameBase;
  }
  QVRef<char> format(QVResourceGetString(stringId, gFile));
  if (!format) return kQVErrMemory;
  *line = QVStringFormat(1024, format.get(), name.get(), &frames, &rate, 0);
  return *line != nullptr ? kQVNoErr : kQVErrMemory;
}
