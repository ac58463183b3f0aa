// The timecode class of the host media framework (nuvtimecode.h holds its rules).
#include "platform/movies/nuvtimecode.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Seconds in one day; description divides it by 3600 to get the 24 hours at which a label wraps.
constexpr int64_t kSecondsPerDay = 24 * 60 * 60;
constexpr std::size_t kMaxFields = 4;

bool IsSeparator(char c) { return c == ':' || c == ';' || c == '.'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Frames skipped at the start of a dropping minute: 2 at 30, 4 at 60.
int64_t DroppedPerMinute(int32_t fps) { return fps / 15; }

// Converts a label to a real frame count. With drop, d frames are taken away for each minute
// except every tenth one. Example at 30 fps: 00:01:00;02 gives minutes 1, so 1802 − 2·1 = 1800.
int64_t LabelToFrames(int64_t h, int64_t m, int64_t s, int64_t f, int32_t fps, bool drop) {
  const int64_t minutes = h * 60 + m;
  int64_t frames = (minutes * 60 + s) * fps + f;
  if (drop) frames -= DroppedPerMinute(fps) * (minutes - minutes / 10);
  return frames;
}

struct Label {
  int64_t h, m, s, f;
};

// Converts a real frame count back to its label by adding back the labels that were skipped, then
// splitting the result into fields. Hours are not wrapped here; description wraps the count before
// calling this.
Label FramesToLabel(int64_t frames, int32_t fps, bool drop) {
  if (drop) {
    const int64_t d = DroppedPerMinute(fps);
    const int64_t perTen = 600 * fps - 9 * d;
    const int64_t perMinute = 60 * fps - d;
    // A block of ten minutes holds perTen real frames: 17982 at 30 fps. Whole blocks add 9·d
    // skipped labels each.
    const int64_t tens = frames / perTen;
    int64_t rest = frames % perTen;
    // The first minute of ten keeps all its labels.
    if (rest >= d) rest += d * ((rest - d) / perMinute);
    // rest was changed above, so subtracting the unchanged remainder adds only the skipped labels.
    // Example at 30 fps: 1800 gives rest 1802 after the adjustment, so the total becomes 1802,
    // which splits to 00:01:00;02.
    frames += 9 * d * tens + (rest - frames % perTen);
  }
  const int64_t f = frames % fps;
  const int64_t seconds = frames / fps;
  return {seconds / 3600, seconds / 60 % 60, seconds % 60, f};
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The caller passes digits only. Twelve digits always fit in int64_t. An empty field yields 0.
std::optional<int64_t> Number(std::string_view digits) {
  if (digits.size() > 12) return std::nullopt;
  int64_t n = 0;
  for (const char c : digits) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::shared_ptr<NUVTimecode> NUVTimecode::timecodeWithFramecount(int64_t frames, double framerate,
                                                                 double iFramerate,
                                                                 int32_t interpOffset,
                                                                 int32_t format) {
  // The negated comparison also rejects a NaN frame rate.
  if (frames < 0 || !(framerate > 0.0) || format < kDropFrame || format > kFrames) return nullptr;
  // The constructor is private, so the object is built with new here rather than through
  // std::make_shared.
  return std::shared_ptr<NUVTimecode>(
      new NUVTimecode(frames, framerate, iFramerate, interpOffset, format));
}

std::shared_ptr<NUVTimecode> NUVTimecode::timecodeWithHours(int32_t hours, int32_t minutes,
                                                            int32_t seconds, int32_t frames,
                                                            double framerate, double iFramerate,
                                                            int32_t interpOffset, int32_t format) {
  // Building through the count factory reuses its rate and format checks before the label is read.
  std::shared_ptr<NUVTimecode> t =
      timecodeWithFramecount(0, framerate, iFramerate, interpOffset, format);
  if (!t || hours < 0 || minutes < 0 || seconds < 0 || frames < 0) return nullptr;
  // The new object's counting rate decides the arithmetic, so format 1 at 25 fps reads the label
  // plainly.
  t->frames_ = LabelToFrames(hours, minutes, seconds, frames, t->CountingRate(), t->Drops());
  return t;
}

std::shared_ptr<NUVTimecode> NUVTimecode::timecodeWithTimecode(const NUVTimecode& other) {
  return std::shared_ptr<NUVTimecode>(new NUVTimecode(other));
}

std::shared_ptr<NUVTimecode> NUVTimecode::timecodeWithString(std::string_view text,
                                                             double framerate, double iFramerate,
                                                             int32_t format) {
  std::shared_ptr<NUVTimecode> t = timecodeWithFramecount(0, framerate, iFramerate, 0, format);
  if (!t) return nullptr;
  const std::optional<int64_t> frames = t->Read(text, format, 0);
  if (!frames) return nullptr;
  t->frames_ = *frames;
  return t;
}

int32_t NUVTimecode::QVTimeCodeDisplayFormatToNUVTimecodeFormat(int32_t displayFormat) {
  switch (displayFormat) {
    case 1:  // drop frame
    case 7:  // drop frame at 60
      return kDropFrame;
    case 2:  // a frame count
    case 3:  // feet and frames
      return kFrames;
    default:
      return kNonDropFrame;
  }
}

void NUVTimecode::setFormat(int32_t format) {
  if (format >= kDropFrame && format <= kFrames) format_ = format;
}

int32_t NUVTimecode::CountingRate() const {
  // Example: 29.97 rounds to 30. A rate below 0.5 counts as 1, which keeps later % fps and / fps
  // away from zero.
  const auto fps = static_cast<int32_t>(std::lround(framerate_));
  return fps < 1 ? 1 : fps;
}

bool NUVTimecode::Drops() const {
  return format_ == kDropFrame && (CountingRate() == 30 || CountingRate() == 60);
}

int64_t NUVTimecode::nativeFramecountWithDropAdjust(bool dropAdjust, bool rollover) const {
  int64_t frames = frames_;
  // Reads the real count as a label, then counts that label as non-drop. Example at 30 fps: 1800
  // becomes 00:01:00;02, which gives 1802.
  if (!dropAdjust && Drops()) {
    const Label l = FramesToLabel(frames, CountingRate(), true);
    frames = LabelToFrames(l.h, l.m, l.s, l.f, CountingRate(), false);
  }
  if (rollover) {
    // The day is measured in the same counting as frames. At 30 fps a drop day is 2592000 −
    // 2·(1440 − 144) = 2589408 frames, and a non-drop day is 2592000.
    const int64_t day = LabelToFrames(24, 0, 0, 0, CountingRate(), dropAdjust && Drops());
    frames %= day;
  }
  return frames;
}

double NUVTimecode::interpolatedFramecount(int32_t style) const {
  // framerate_ is always above 0 from the factories. Example: 100 frames at 30 fps with iFramerate
  // 24 and offset 0 gives 80.
  const double scale = iFramerate_ > 0.0 ? iFramerate_ / framerate_ : 1.0;
  const double count = static_cast<double>(frames_) * scale + interpOffset_;
  // Any style other than kRoundDown rounds to the nearest value, with halves going away from zero.
  return style == kRoundDown ? std::floor(count) : std::round(count);
}

std::string NUVTimecode::description() const {
  if (format_ == kFrames) return std::to_string(frames_);
  const int32_t fps = CountingRate();
  const int64_t day = LabelToFrames(kSecondsPerDay / 3600, 0, 0, 0, fps, Drops());
  const Label l = FramesToLabel(frames_ % day, fps, Drops());
  // Room for four fields of any width the label's integers can take, so that no label is cut.
  char text[4 * 21 + 4];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld", static_cast<long long>(l.h),
                static_cast<long long>(l.m), static_cast<long long>(l.s),
                format_ == kDropFrame ? ';' : ':', static_cast<long long>(l.f));
  return text;
}

bool NUVTimecode::isEqualToTimecode(const NUVTimecode& other) const {
  return frames_ == other.frames_ && interpOffset_ == other.interpOffset_;
}

bool NUVTimecode::interpolate(std::string_view text, int32_t format) {
  // frames_ is the base for "+" and "-". It is assigned only after a successful read.
  const std::optional<int64_t> frames = Read(text, format, frames_);
  if (!frames) return false;
  frames_ = *frames;
  return true;
}

std::optional<int64_t> NUVTimecode::Read(std::string_view text, int32_t format,
                                         int64_t base) const {
  text = Trim(text);
  int sign = 0;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    sign = text.front() == '+' ? 1 : -1;
    text.remove_prefix(1);
  }
  // A lone sign is empty text at this point.
  if (text.empty()) return std::nullopt;
  bool separated = false;
  for (const char c : text) {
    if (!IsDigit(c) && !IsSeparator(c)) return std::nullopt;
    separated = separated || IsSeparator(c);
  }
  const int32_t fps = CountingRate();
  // The format passed in decides dropping, not format_.
  const bool drop = format == kDropFrame && (fps == 30 || fps == 60);
  int64_t frames = 0;
  if (!separated && format == kFrames) {
    const std::optional<int64_t> count = Number(text);
    if (!count) return std::nullopt;
    frames = *count;
  } else {
    // Fields from the right: frames, seconds, minutes, hours.
    std::vector<std::string_view> fields;
    // Splits at separators from the right, so fields[0] holds the frames. Example: "1:" gives ""
    // and "1", which reads as 1 second 0 frames.
    if (separated) {
      std::size_t end = text.size();
      for (std::size_t i = text.size(); i-- > 0;) {
        if (IsSeparator(text[i])) {
          fields.push_back(text.substr(i + 1, end - i - 1));
          end = i;
        }
      }
      fields.push_back(text.substr(0, end));
    } else {
      // Takes two digits at a time from the right, with a single leading digit when the length is
      // odd. Example: "1000" gives "00" and "10".
      for (std::size_t end = text.size(); end > 0; end = end >= 2 ? end - 2 : 0) {
        const std::size_t start = end >= 2 ? end - 2 : 0;
        fields.push_back(text.substr(start, end - start));
      }
    }
    // Rejects more than four fields, including more than eight bare digits.
    if (fields.size() > kMaxFields) return std::nullopt;
    std::array<int64_t, kMaxFields> value{};  // frames, seconds, minutes, hours
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::optional<int64_t> n = Number(fields[i]);
      if (!n) return std::nullopt;
      value[i] = *n;
    }
    const auto [f, s, m, h] = value;
    if (f >= fps || s > 59 || m > 59 || h > 23) return std::nullopt;
    const int64_t skipped = DroppedPerMinute(fps);
    // The hours always add a multiple of ten minutes, so m % 10 matches the test in LabelToFrames.
    // A skipped label moves up to frame d.
    const bool missing = drop && s == 0 && m % 10 != 0 && f < skipped;
    frames = LabelToFrames(h, m, s, missing ? skipped : f, fps, drop);
  }
  if (sign != 0) frames = base + sign * frames;
  // An absolute read can never be negative, so only a "-" read below the base lands here.
  if (frames < 0) return std::nullopt;
  return frames;
}
