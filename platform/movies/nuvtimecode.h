// The host media framework's timecode class NUVTimecode: a frame count at a frame rate, with an
// interpolated rate, an interpolation offset and a text format. Timecodes are shared objects
// (std::shared_ptr): the makers answer null where the framework answers nil.
//
// Rules of the framework, which callers rely on:
// - Formats: 1 drop frame, 2 non-drop frame, 3 frames. The counting rate is the frame rate
//   rounded to a whole number (29.97 counts 30). Drop-frame numbering applies at counting rates
//   30 and 60 only: labels 00 and 01 (00 to 03 at 60) are skipped at the start of every minute
//   not divisible by ten. Format 1 at any other rate counts plainly.
// - Text (description): "HH:MM:SS;FF" for drop frame, "HH:MM:SS:FF" for non-drop frame, the
//   decimal count for frames. The label wraps into one day.
// - Reading text (timecodeWithString, interpolate): white space around it is ignored; an empty
//   text or any character other than digits, ":", ";", "." and one leading "+" or "-" is
//   unreadable. Text with separators is up to four fields, hours, minutes, seconds and frames,
//   read right-aligned ("10:00" is ten seconds); an empty field is 0. Digits alone are a frame
//   count in format 3, and otherwise pairs of digits read right-aligned ("1000" is ten
//   seconds). Frames past the last of the counting rate, seconds or minutes past 59 and hours
//   past 23 are unreadable. A drop-frame label that does not exist is the next one that does
//   (00:01:00;00 reads as 00:01:00;02).
// - "+t" and "-t" add t to or take it from the value the text is read into (interpolate; a
//   new timecode counts from 0). A result below frame 0 is unreadable.
// - The interpolated rate (0.0: the frame rate itself) and the offset shape the interpolated
//   frame count: count x interpolated rate / frame rate + offset, rounded by the style asked
//   for (1 down, 2 to the nearest).
#ifndef KAVANTA_PLATFORM_MOVIES_NUVTIMECODE_H
#define KAVANTA_PLATFORM_MOVIES_NUVTIMECODE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class NUVTimecode {
 public:
  enum Format : int32_t { kDropFrame = 1, kNonDropFrame = 2, kFrames = 3 };
  enum InterpolationStyle : int32_t { kRoundDown = 1, kRoundNearest = 2 };

  // A timecode of the frame count; null for a negative count, a rate of 0 or below, or a
  // format other than 1 to 3.
  static std::shared_ptr<NUVTimecode> timecodeWithFramecount(int64_t frames, double framerate,
                                                             double iFramerate,
                                                             int32_t interpOffset, int32_t format);
  // Hours, minutes, seconds and frames read as a label of the format.
  static std::shared_ptr<NUVTimecode> timecodeWithHours(int32_t hours, int32_t minutes,
                                                        int32_t seconds, int32_t frames,
                                                        double framerate, double iFramerate,
                                                        int32_t interpOffset, int32_t format);
  static std::shared_ptr<NUVTimecode> timecodeWithTimecode(const NUVTimecode& other);
  // Text read by the rules above, counting from 0; null when unreadable.
  static std::shared_ptr<NUVTimecode> timecodeWithString(std::string_view text, double framerate,
                                                         double iFramerate, int32_t format);
  // The format of a host timecode display format (the timecode record's): 1 and 7 (drop frame)
  // give 1, 2 (a frame count) and 3 (feet and frames) give 3, anything else 2.
  static int32_t QVTimeCodeDisplayFormatToNUVTimecodeFormat(int32_t displayFormat);

  int32_t format() const { return format_; }
  void setFormat(int32_t format);
  double framerate() const { return framerate_; }
  double iFramerate() const { return iFramerate_; }
  int32_t interpOffset() const { return interpOffset_; }
  int64_t framecount() const { return frames_; }
  std::string description() const;
  // The same frame count and offset (rates and format aside).
  bool isEqualToTimecode(const NUVTimecode& other) const;
  // Reads the text in the format given into this timecode (which keeps its own format);
  // false and unchanged when the text is unreadable.
  bool interpolate(std::string_view text, int32_t format);
  // The count of real frames (dropAdjust), or of the label read as non-drop frame; with
  // rollover wrapped into one day.
  int64_t nativeFramecountWithDropAdjust(bool dropAdjust, bool rollover) const;
  double interpolatedFramecount(int32_t style) const;

 private:
  NUVTimecode(int64_t frames, double framerate, double iFramerate, int32_t offset, int32_t format)
      : frames_(frames),
        framerate_(framerate),
        iFramerate_(iFramerate),
        interpOffset_(offset),
        format_(format) {}
  int32_t CountingRate() const;
  bool Drops() const;
  // The frame count the text gives, relative to `base` for "+" and "-".
  std::optional<int64_t> Read(std::string_view text, int32_t format, int64_t base) const;

  int64_t frames_;
  double framerate_;
  double iFramerate_;
  int32_t interpOffset_;
  int32_t format_;
};

#endif  // KAVANTA_PLATFORM_MOVIES_NUVTIMECODE_H
