// The non-literal comparison: both texts in canonical decomposition (ICU), then compared by
// code unit, so canonically equivalent texts are equal and letter case still matters.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "platform/bundles/kvbundle.h"
#include "platform/devices/kvdevices.h"

namespace kv::devices {
namespace {

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

}  // namespace

int CompareNonLiteral(std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || nfd == nullptr || !kv::bundles::text::IsValidUtf8(a) ||
      !kv::bundles::text::IsValidUtf8(b)) {
    return Sign(a.compare(b));
  }
  const icu::UnicodeString ua =
      icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
  const icu::UnicodeString ub =
      icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
  const icu::UnicodeString na = nfd->normalize(ua, status);
  const icu::UnicodeString nb = nfd->normalize(ub, status);
  if (U_FAILURE(status)) return Sign(a.compare(b));
  return Sign(na.compare(nb));
}

}  // namespace kv::devices
