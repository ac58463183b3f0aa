// The time source the Quenlow bundle exports for the host: timing answers about one piece of
// media named by a clip (with an optional item spec), a clip item or a media file record, all
// asked of the host's timecode, clip-timing and media suites.
#ifndef KAVANTA_APPSINTEGRATION_TIMESOURCE_H
#define KAVANTA_APPSINTEGRATION_TIMESOURCE_H

#include <cstddef>
#include <cstdint>

#include "appsintegration/quenlow.h"
#include "host/QVTimecode.h"

// Bits of the kinds ("from" and "to" flags) the conversions test.
enum : int32_t {
  kTimeKindCarried = 0x40,          // carried from the source's flags to the target's
  kTimeKindRateChecks = 0x80,       // keeps the perforation flag; brings in the rate checks
  kTimeKindKeepRounding = 0x84,     // the caller's rounding type stays
  kTimeKindPerforations = 0x80000,  // the value counts film perforations
};

class QUENLOW_EXPORT CTimeSource {
 public:
  // Holds new references to what it is given (none for a null argument). With an item spec the
  // clip item is the item at that spec, and the spec is kept.
  CTimeSource(QVDictInt* clip, const QVItemSpec* spec, QVDictInt* clipItem, QVFileRec* file);
  virtual ~CTimeSource();
  CTimeSource(const CTimeSource&) = delete;
  CTimeSource& operator=(const CTimeSource&) = delete;

  // The object lives in the host's plain memory.
  static void* operator new(std::size_t size);
  static void operator delete(void* block);

  void SetFile(QVFileRec* file);
  void SetClipItem(QVDictInt* item);
  // With a spec: the clip item becomes the item at it and the spec is kept. Without: the spec
  // is cleared, and the clip item too when a clip is given.
  void SetClip(QVDictInt* clip, const QVItemSpec* spec);

  // The frame count and time base of the start timecode (from the file, else the clip item,
  // else the clip); 47 with none of them. The outputs start as 0.0 and 30.
  int32_t GetTCOffset(QVTimecodeBase base, int32_t kind, double* frames, int32_t* frameRate);
  // How many frames the start timecode lies past a whole second, kept in the media file's
  // "NOUNDO" dictionary once found. 47 for no output, else 0 (the output kept when nothing
  // could be found).
  int32_t GetTCBoundaryOffset(QVTimecodeBase base, int32_t* offset);
  // The film attributes of the media's film standard (see QVFilmStandardGetAttributes).
  int32_t GetFilmAttributes(QVTimecodeBase base, uint8_t* framesPerFoot,
                            uint8_t* perforationsPerFrame, uint8_t* reserved1, uint8_t* reserved2,
                            uint8_t* reserved3, uint8_t* reserved4, char** name);
  double FramesToFilmPerfs(double frames, QVTimecodeBase base);
  double FilmPerfsToFrames(double perforations, QVTimecodeBase base);

  // The rate of the kind (4 video, 2 audio) and its 1000/1001 flag; asked again only when the
  // kind or base changed (base 0, read as 2, always asks). 30.0 when it cannot be had.
  virtual double GetRate(int32_t kind, QVTimecodeBase base, uint8_t* ntsc);
  // The value counted at this source's rate (from flags and base) counted again at the target's
  // (this source's when none), film perforations included, rounded by the rounding type (type 1
  // chooses one for the pair).
  virtual double ConvertValue(CTimeSource* target, double value, int32_t fromFlags, int32_t toFlags,
                              int32_t rounding, QVTimecodeBase fromBase, QVTimecodeBase toBase);
  // 6 (up) for bases 16 and 32, else 1 (nearest).
  virtual int32_t GetTimeRoundType(double value, int32_t kind, QVTimecodeBase base);
  // The rounding of a conversion to the target: 6 for target bases 16 and 32; from 24 fps to a
  // 60 fps target with the rate checks, 2 (down) unless the boundary offset ends in 2 or 7;
  // else 1.
  virtual int32_t GetTimeRoundType(CTimeSource* target, int32_t fromFlags, int32_t toFlags,
                                   QVTimecodeBase fromBase, QVTimecodeBase toBase);

 private:
  const QVItemSpec* Spec() const { return spec_.kind != 0 ? &spec_ : nullptr; }
  // The media file the source plays (a new reference), or none.
  QVFileRec* MediaFile() const;
  int8_t PerforationsPerFrame(QVTimecodeBase base, bool* known);

  QVDictInt* clip_ = nullptr;
  QVDictInt* clipItem_ = nullptr;
  QVItemSpec spec_{};
  QVFileRec* file_ = nullptr;
  int32_t cachedKind_ = 0;
  double cachedRate_ = -1.0;
  uint8_t cachedNtsc_ = 0;
  QVTimecodeBase cachedBase_ = 0;
};

#endif  // KAVANTA_APPSINTEGRATION_TIMESOURCE_H
