// The silent base-movie export the hand-off commands share: a range of a sequence written as
// a movie through the host's exporter, with no dialog and nothing left in the undo history.
#include "appsintegration/quenlow_private.h"

namespace {

constexpr int32_t kSequenceSubtype = 20;
constexpr int32_t kMovieExporter = 1250;
constexpr int32_t kExportMarkerType = 6;
constexpr const char* kSilentExportFlag = "_rt_doingSilentBaseMovieExport";

bool HasTrack(QVDictInt* sequence, const char* kind) {
  int32_t count = 0;
  return QVDictCountAtPath(sequence, 0, &count, "media", kind, "track", 0) == kQVNoErr && count > 0;
}

}  // namespace

int32_t SilentBaseMovieExport(QVDictInt* sequence, double start, double end, const char* moviePath,
                              int32_t flags) {
  if (moviePath == nullptr) return kQVErrBadArgument;
  // Callers go on to hand the movie to another application, so anything but a sequence is
  // refused outright rather than answered as if a movie had been written.
  int32_t subtype = 0;
  if (sequence == nullptr ||
      QVDictGetValue(sequence, &subtype, kQVTypeInt32, "subtype") != kQVNoErr ||
      subtype != kSequenceSubtype) {
    return kQVErrBadArgument;
  }
  QVRef<QVDictInt> settings(QVDictCreate(16));
  if (settings.get() == nullptr) return kQVErrMemory;
  if (const int32_t err = QVUndoBegin(nullptr, kQVUndoStep, 0); err != kQVNoErr) return err;

  int32_t tracks = 0;
  if ((flags & kSilentExportNoAudio) == 0 && HasTrack(sequence, "audm")) tracks |= 1;
  if ((flags & kSilentExportNoVideo) == 0 && HasTrack(sequence, "vidm")) tracks |= 2;
  int32_t quality = 0;
  if (QVDictGetValue(sequence, &quality, kQVTypeQuality, "renderQuality") != kQVNoErr) quality = 0;
  const bool recompress = (flags & kSilentExportRecompress) != 0;
  const bool selfContain = (flags & kSilentExportSelfContained) != 0;
  const bool syncMetaData = (flags & kSilentExportNoMetaDataSync) == 0;
  const bool on = true;
  const int32_t markerType = kExportMarkerType;
  int32_t result = QVDictSetValues(
      settings.get(), 0, "recompress", &recompress, kQVTypeBool, "selfContain", &selfContain,
      kQVTypeBool, "exportMarkerType", &markerType, kQVTypeInt32, "flags", &tracks, kQVTypeInt32,
      "movieFile", &moviePath, kQVTypeString, "start", &start, kQVTypeFloat64, "end", &end,
      kQVTypeFloat64, "addMarkers", &on, kQVTypeBool, "useStartEnd", &on, kQVTypeBool,
      "renderQuality", &quality, kQVTypeQuality, "syncClipMetaData", &syncMetaData, kQVTypeBool, 0);
  if (result == kQVNoErr) {
    // The flag tells the host's exporter that no one is watching: it shows no dialog.
    result = QVDictSetValueAtPath(-1, nullptr, kQVTypeFlag, kSilentExportFlag, 0);
    if (result == kQVNoErr) {
      result = QVReaderExportMovie(sequence, kMovieExporter, settings.get(), 1);
      QVDictRemoveAtPath(-1, 3, kSilentExportFlag, 0);
    }
  }
  // Nothing of the export belongs in the undo history.
  QVUndoEnd(nullptr, 0);
  return result;
}
