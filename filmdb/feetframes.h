// Film standards and the positions on film that film lists count in feet and
// frames, and the text conversions of the list dialog's start position.
// Texts are length-prefixed: a length byte followed by that many characters.
#ifndef KAVANTA_FILMDB_FEETFRAMES_H
#define KAVANTA_FILMDB_FEETFRAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Exported from the bundle at global scope: the host and outside tools look the two
// conversions up by the linker names of `UFeetFrames::FromFilmStandard` and
// `UFeetFrames::ToFilmStandard`, as they look up the bundle's other entry points, so the class
// stays outside the bundle's namespace.
class __attribute__((visibility("default"))) UFeetFrames {
 public:
  // The six values of a film standard code; an unknown code gives those of
  // 35 mm 4-perforation (code 1).
  static void FromFilmStandard(long code, char& gauge, char& perforationsPerFrame,
                               char& keyInterval, char& perforationsPerFoot, char& flagA,
                               char& flagB);
  // The code of a standard; 0 when no code matches.
  static long ToFilmStandard(char gauge, char perforationsPerFrame, char keyInterval, char flagA,
                             char flagB);
};

namespace filmdb {

using ::UFeetFrames;

// Room for any length-prefixed text: the length byte and 255 characters.
inline constexpr std::size_t kPascalTextBytes = 256;
// The longest feet number a position text can hold.
inline constexpr int32_t kMaxFeet = 999999;

std::string TextOfPascal(const unsigned char* text);
// At most 255 bytes of `text`.
void PascalOfText(std::string_view text, unsigned char* out);

// Feet+frames to a frame count: 0, or -1 (with 0 frames) for text that is
// not "<feet>+<frames>" in digits, frames above 39, or feet, or a total,
// beyond kMaxFeet feet. An empty text or one longer than 30 characters is
// 0 frames. Reading stops at the limits, so no text can overflow the count.
int32_t ParseFeetFrames(int32_t* frames, const unsigned char* text, int32_t perfsPerFoot,
                        int32_t perfsPerFrame);
// Digits to a frame count: 0, or -1 (with 0 frames) for any other character;
// an empty text or one of eight characters or more is 0 frames.
int32_t ParseFrameCount(int32_t* frames, const unsigned char* text);
// A frame count as "0000+00" (five or six feet digits when needed); a count
// below 0, or one beyond kMaxFeet feet, is written as "0000+00". `text`
// holds at least kPascalTextBytes bytes.
void FormatFeetFrames(unsigned char* text, int32_t frames, int32_t perfsPerFoot,
                      int32_t perfsPerFrame);

// The list dialog's film standard choice (popup index + 1) as its code:
// 1 "35mm4p", 2 "16mm20", 3 "35mm3p"; any other choice is code 1.
long FilmStandardOfChoice(int32_t choice);
struct Perforations {
  int32_t per_foot;
  int32_t per_frame;
};
Perforations PerforationsOf(long code);

}  // namespace filmdb

#endif  // KAVANTA_FILMDB_FEETFRAMES_H
