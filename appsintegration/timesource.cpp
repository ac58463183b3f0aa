// The time source (timesource.h).
#include "appsintegration/timesource.h"

#include <cmath>
#include <new>

#include "appsintegration/quenlow_private.h"

namespace {

// A rate kind's flags as the timecode calls take them, and the kind GetTCBoundaryOffset asks.
constexpr int32_t kBoundaryKind = 131;
// The start timecode with its film standard.
constexpr int32_t kFilmTimecodeFlags = 0xD0020;
// Key of the cached boundary offset inside the media dictionary's no-undo subdictionary.
constexpr const char* kBoundaryKey = "_rt_frameOffsetFromTCBoundary";
constexpr double kUnknownRate = 30.0;

// Bases 16 and 32 are the film bases here: they choose round-up rounding and may keep the
// perforation flag.
bool FilmBase(QVTimecodeBase base) { return base == 16 || base == 32; }

// The perforation flag stays only with the rate checks and a film base.
int32_t KeepPerforations(int32_t flags, QVTimecodeBase base) {
  // Example: with base 2 the perforation bit is always dropped; with base 16 it stays only when
  // the rate-check bit is also set.
  if ((flags & kTimeKindRateChecks) != 0 && FilmBase(base)) return flags;
  return flags & ~kTimeKindPerforations;
}

template <typename T>
void Hold(T** member, T* value) {
  // Taking the new use before releasing the old one keeps the object alive when value is the
  // pointer already held.
  if (value != nullptr) QVMemoryPtrUse(value);
  QVMemoryPtrRelease(*member);
  *member = value;
}

}  // namespace

void* CTimeSource::operator new(std::size_t size) {
  // Allocates through the host's memory calls and throws bad_alloc on failure, as operator new
  // requires.
  void* block = QVMemoryPlainPtrCreate(size, 0, 0);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void CTimeSource::operator delete(void* block) { QVMemoryPlainPtrDeallocate(block); }

CTimeSource::CTimeSource(QVDictInt* clip, const QVItemSpec* spec, QVDictInt* clipItem,
                         QVFileRec* file) {
  // Order matters: a clip given with a spec replaces clipItem with the item found at the spec, and
  // a clip without a spec clears it.
  SetClipItem(clipItem);
  SetClip(clip, spec);
  SetFile(file);
}

CTimeSource::~CTimeSource() {
  // SetClip(nullptr, nullptr) leaves the clip item held, so it is released separately next.
  SetClip(nullptr, nullptr);
  SetClipItem(nullptr);
  SetFile(nullptr);
}

void CTimeSource::SetFile(QVFileRec* file) { Hold(&file_, file); }

void CTimeSource::SetClipItem(QVDictInt* item) { Hold(&clipItem_, item); }

void CTimeSource::SetClip(QVDictInt* clip, const QVItemSpec* spec) {
  Hold(&clip_, clip);
  if (spec != nullptr) {
    // The item at the spec becomes the held clip item; when no item is found, or no clip is given,
    // the clip item is cleared.
    QVRef<QVDictInt> item(clip != nullptr ? QVClipGetItemAtSpec(clip, spec) : nullptr);
    SetClipItem(item.get());
    spec_ = *spec;
  } else {
    spec_ = QVItemSpec{};
    if (clip != nullptr) SetClipItem(nullptr);
  }
}

QVFileRec* CTimeSource::MediaFile() const {
  // file_ is returned with a use added; the other paths return what the dictionary or the reader
  // give.
  if (file_ != nullptr) return static_cast<QVFileRec*>(QVMemoryPtrUse(file_));
  if (clipItem_ != nullptr) {
    QVFileRec* file = nullptr;
    QVDictGetValueAtPath(clipItem_, reinterpret_cast<void**>(&file), kQVTypeFileRec, gFileKey, 0);
    return file;
  }
  if (clip_ != nullptr && Spec() != nullptr) return QVReaderGetFileRec(clip_, Spec(), 0);
  return nullptr;
}

int32_t CTimeSource::GetTCOffset(QVTimecodeBase base, int32_t kind, double* frames,
                                 int32_t* frameRate) {
  // The perforation flag is always added to the kind's flags for these lookups.
  const int32_t flags = QVTimecodeBaseGetFlags(kind) | kTimeKindPerforations;
  double found = 0.0;
  int32_t rate = 30;
  QVTimecodeRec record{};
  int32_t err = kQVErrBadArgument;
  // Sources are tried in the order file, clip item, clip; base 0 becomes 2 for the first two but
  // is passed unchanged for a clip. With none set the result is kQVErrBadArgument.
  if (file_ != nullptr) {
    err = QVTimecodeGetForFile(file_, base != 0 ? base : 2, &record, nullptr, flags);
  } else if (clipItem_ != nullptr) {
    err = QVTimecodeGetForClipItem(clipItem_, base != 0 ? base : 2, &record, 0, flags);
  } else if (clip_ != nullptr) {
    err = QVTimecodeGetForClip(clip_, Spec(), base, &record, 0, flags);
  }
  if (err == kQVNoErr) {
    found = record.frames;
    rate = record.timeBase;
  }
  // On failure the outputs are 0 frames and rate 30.
  if (frames != nullptr) *frames = found;
  if (frameRate != nullptr) *frameRate = rate;
  return err;
}

int32_t CTimeSource::GetTCBoundaryOffset(QVTimecodeBase base, int32_t* offset) {
  if (offset == nullptr) return kQVErrBadArgument;
  QVRef<QVFileRec> file(MediaFile());
  QVRef<QVDictInt> media(file ? QVFileRecGetDict(file.get()) : nullptr);
  QVRef<QVDictInt> cache;
  // The offset is cached per media file; a stored value is returned without asking for the
  // timecode again.
  if (media) QVDictGetValueAtPath(media.get(), cache.out(), kQVTypeDict, gNoUndoKey, 0);
  int32_t stored = 0;
  if (cache &&
      QVDictGetValueAtPath(cache.get(), &stored, kQVTypeInt32, kBoundaryKey, 0) == kQVNoErr) {
    *offset = stored;
    return kQVNoErr;
  }
  double frames = 0.0;
  int32_t rate = 1;
  // A time base of 0 would divide by zero: no offset can be found then.
  if (GetTCOffset(base, kBoundaryKind, &frames, &rate) != kQVNoErr || rate <= 0 ||
      !std::isfinite(frames)) {
    return kQVNoErr;
  }
  // Example: 107892.6 frames at rate 30 truncate to 107892, and 107892 % 30 gives 12. Negative
  // frame counts give a remainder of zero or below, since C++ % keeps the dividend's sign.
  const auto whole = static_cast<int64_t>(std::trunc(frames));
  const auto found = static_cast<int32_t>(whole % rate);
  *offset = found;
  // Stored only when the media has a no-undo dictionary; otherwise it is computed again on each
  // call.
  if (cache) QVDictSetValueAtPath(cache.get(), &found, kQVTypeInt32, kBoundaryKey, 0);
  return kQVNoErr;
}

int32_t CTimeSource::GetFilmAttributes(QVTimecodeBase base, uint8_t* framesPerFoot,
                                       uint8_t* perforationsPerFrame, uint8_t* reserved1,
                                       uint8_t* reserved2, uint8_t* reserved3, uint8_t* reserved4,
                                       char** name) {
  int32_t standard = -1;
  // A clip without a clip item asks the clip at the spec; otherwise the clip item's file comes
  // before file_, the reverse of GetTCOffset's order.
  if (clip_ != nullptr && clipItem_ == nullptr) {
    if (const int32_t err = QVTimecodeGetForClipAtSpec(clip_, Spec(), base, nullptr, &standard,
                                                       kFilmTimecodeFlags)) {
      return err;
    }
  } else {
    if (clipItem_ == nullptr && file_ == nullptr) return kQVErrBadArgument;
    QVRef<QVFileRec> file;
    if (clipItem_ != nullptr) {
      QVDictGetValueAtPath(clipItem_, reinterpret_cast<void**>(file.out()), kQVTypeFileRec,
                           gFileKey, 0);
    } else {
      file.reset(static_cast<QVFileRec*>(QVMemoryPtrUse(file_)));
    }
    if (file) {
      QVTimecodeRec record{};
      if (const int32_t err =
              QVTimecodeGetForFile(file.get(), base, &record, nullptr, kFilmTimecodeFlags)) {
        return err;
      }
      standard = record.filmStandard;
    }
  }
  // When the clip item holds no file, standard stays -1 and is still passed on here.
  return QVFilmStandardGetAttributes(standard, framesPerFoot, perforationsPerFrame, reserved1,
                                     reserved2, reserved3, reserved4, name);
}

// known is true only when the film attributes could be read; the name fetched with them is
// released at once.
int8_t CTimeSource::PerforationsPerFrame(QVTimecodeBase base, bool* known) {
  uint8_t perforations = 0;
  char* name = nullptr;
  *known = GetFilmAttributes(base, nullptr, &perforations, nullptr, nullptr, nullptr, nullptr,
                             &name) == kQVNoErr;
  QVMemoryPtrRelease(name);
  return static_cast<int8_t>(perforations);
}

double CTimeSource::FramesToFilmPerfs(double frames, QVTimecodeBase base) {
  bool known = false;
  const int8_t perFrame = PerforationsPerFrame(base, &known);
  // Example: 10.5 frames at 4 perforations per frame give floor(42) = 42; with the standard
  // unknown, floor(10.5) = 10.
  return std::floor(known ? perFrame * frames : frames);
}

// Example: 42 perforations at 4 per frame give floor(10.5) = 10.
double CTimeSource::FilmPerfsToFrames(double perforations, QVTimecodeBase base) {
  bool known = false;
  const int8_t perFrame = PerforationsPerFrame(base, &known);
  // A standard without perforations counts the value as frames.
  return std::floor(known && perFrame != 0 ? perforations / perFrame : perforations);
}

double CTimeSource::GetRate(int32_t kind, QVTimecodeBase base, uint8_t* ntsc) {
  if (ntsc != nullptr) *ntsc = 0;
  // A cached rate answers only the kind and base it was read for; the base is compared before 0
  // becomes 2.
  if (cachedRate_ > 0.0 && kind == cachedKind_ && base == cachedBase_) {
    if (ntsc != nullptr) *ntsc = cachedNtsc_;
    return cachedRate_;
  }
  if (base == 0) base = 2;
  int32_t err = kQVErrBadArgument;
  if (file_ != nullptr) {
    err = QVFileGetRate(file_, base, &cachedRate_, &cachedNtsc_, kind);
  } else if (clipItem_ != nullptr) {
    err = QVClipItemGetRate(clipItem_, base, &cachedRate_, &cachedNtsc_, kind);
  } else if (clip_ != nullptr) {
    err = QVClipGetRate(clip_, Spec(), base, &cachedRate_, &cachedNtsc_, kind);
  }
  if (err != kQVNoErr) {
    // The host calls write straight into the cache fields, so a negative rate marks the cache
    // invalid and the next call asks again.
    cachedRate_ = -1.0;
    return kUnknownRate;
  }
  cachedKind_ = kind;
  cachedBase_ = base;
  if (ntsc != nullptr) *ntsc = cachedNtsc_;
  return cachedRate_;
}

int32_t CTimeSource::GetTimeRoundType(double, int32_t, QVTimecodeBase base) {
  // Film bases round up, every other base rounds to nearest; the value and kind are not used.
  return FilmBase(base) ? kQVRoundUp : kQVRoundNearest;
}

int32_t CTimeSource::GetTimeRoundType(CTimeSource* target, int32_t fromFlags, int32_t toFlags,
                                      QVTimecodeBase fromBase, QVTimecodeBase toBase) {
  static_cast<void>(fromFlags);
  // Film target bases round up before anything else is checked.
  if (FilmBase(toBase)) return kQVRoundUp;
  if (target != nullptr && (toFlags & kTimeKindRateChecks) != 0) {
    uint8_t ntsc = 0;
    // At a 60 target rate from a 24 source video rate, the offset's last digit decides: 2, 7, 12
    // or 17 round to nearest, others such as 5 round down. A failed lookup leaves 0, which rounds
    // down.
    if (target->GetRate(toFlags, toBase, &ntsc) == 60.0 &&
        GetRate(kQVRateVideo, fromBase, &ntsc) == 24.0) {
      int32_t offset = 0;
      GetTCBoundaryOffset(fromBase, &offset);
      const int32_t last = offset % 10;
      return last == 2 || last == 7 ? kQVRoundNearest : kQVRoundDown;
    }
  }
  return kQVRoundNearest;
}

double CTimeSource::ConvertValue(CTimeSource* target, double value, int32_t fromFlags,
                                 int32_t toFlags, int32_t rounding, QVTimecodeBase fromBase,
                                 QVTimecodeBase toBase) {
  // Zero converts to zero at any rates, so no rate is looked up.
  if (value == 0.0) return 0.0;
  int32_t from = KeepPerforations(fromFlags, fromBase);
  int32_t to = KeepPerforations(toFlags, toBase);
  // Carried bits set on either side are made common to both before the rates are read.
  from |= to & kTimeKindCarried;
  to |= from & kTimeKindCarried;
  CTimeSource* other = target != nullptr ? target : this;
  uint8_t ntsc = 0;
  double sourceRate = GetRate(from, fromBase, &ntsc);
  const double targetRate = other->GetRate(to, toBase, &ntsc);
  if ((to & kTimeKindRateChecks) != 0) {
    const double baseRate = other->GetRate(kQVRateVideo, toBase, &ntsc);
    // With rate checks the value first moves to the target's video rate, and rounding becomes
    // round-down unless the source keeps its rounding.
    if (baseRate != sourceRate) {
      value = QVTimeConvertBetweenRates(value, sourceRate, baseRate, rounding);
      sourceRate = baseRate;
    }
    if ((from & kTimeKindKeepRounding) == 0) rounding = kQVRoundDown;
  }
  // The main conversion is left unrounded so that the perforation step below works on the exact
  // value.
  double result = QVTimeConvertBetweenRates(value, sourceRate, targetRate, kQVRoundNone);
  // Frames and perforations are converted only when exactly one side counts perforations, using
  // the source base's film standard.
  if (((from ^ to) & kTimeKindPerforations) != 0) {
    result = (from & kTimeKindPerforations) != 0 ? FilmPerfsToFrames(result, fromBase)
                                                 : FramesToFilmPerfs(result, fromBase);
  }
  // Nearest rounding is refined by the round-type rules above, then applied alone through a
  // conversion from rate 1 to rate 1.
  if (rounding == kQVRoundNearest) rounding = GetTimeRoundType(target, from, to, fromBase, toBase);
  return QVTimeConvertBetweenRates(result, 1.0, 1.0, rounding);
}
