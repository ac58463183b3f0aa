// The wire format of the channel with Telvira: descriptor encodings and the
// send conventions.
#include <cstring>

#include "filmdb/filmdb_private.h"
#include "platform/panels/kvpanels.h"

namespace filmdb {

namespace {

// Copies `size` bytes from `data` into a descriptor of the given type as they lie in memory, so
// numbers travel in the host's byte order; for example, LongDescriptor(1) carries the four
// in-memory bytes of that int32_t.
Descriptor Bytes(OSType type, const void* data, std::size_t size) {
  Descriptor d;
  d.type = type;
  const auto* p = static_cast<const uint8_t*>(data);
  d.data.assign(p, p + size);
  return d;
}

// White space in a URL's text is escaped; everything else stays as given.
std::string EscapeWhiteSpace(std::string_view text) {
  std::string out;
  // Only these four characters change, each into its percent code, so "a b" becomes "a%20b"; a
  // percent sign already in the text stays as it is, and "%20" stays "%20".
  for (const char c : text) {
    switch (c) {
      case ' ':
        out += "%20";
        break;
      case '\t':
        out += "%09";
        break;
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Descriptor PsnDescriptor(kv::events::ProcessSerialNumber psn) {
  return kv::events::ProcessDescriptor(psn);
}

std::optional<Descriptor> FileURLDescriptor(const CorvanURL& url) {
  // An empty text, or one with an embedded NUL, gives none rather than a descriptor.
  if (url.text.empty() || url.text.find('\0') != std::string::npos) return std::nullopt;
  const std::string text = EscapeWhiteSpace(url.text);
  return Bytes(kTypeFileURL, text.data(), text.size());
}

Descriptor TextDescriptor(std::string_view bytes) {
  return Bytes(kTypeText, bytes.data(), bytes.size());
}

Descriptor LongDescriptor(int32_t value) { return Bytes(kTypeLong, &value, sizeof value); }

Descriptor TypeDescriptor(OSType code) { return Bytes(kTypeType, &code, sizeof code); }

// True and false travel as a single byte, 1 or 0.
Descriptor BooleanDescriptor(bool value) {
  const uint8_t byte = value ? 1 : 0;
  return Bytes(kv::events::kTypeBoolean, &byte, 1);
}

Descriptor UnicodeDescriptor(std::string_view text) {
  return Bytes(kv::events::kTypeUTF8Text, text.data(), text.size());
}

Descriptor ListDescriptor(std::vector<Descriptor> items) {
  Descriptor d;
  d.type = kv::events::kTypeList;
  d.items = std::move(items);
  return d;
}

// None when ArchiveString fails; the archived bytes go out under the same text type that
// TextDescriptor uses.
std::optional<Descriptor> ArchiveDescriptor(const std::string& text) {
  const std::optional<std::vector<uint8_t>> bytes = kv::panels::ArchiveString(text);
  if (!bytes) return std::nullopt;
  return Bytes(kTypeText, bytes->data(), bytes->size());
}

// The type must match and the length must be exactly four bytes, otherwise none; memcpy reads the
// value without assuming the vector's bytes are aligned.
std::optional<int32_t> ReadLong(const Descriptor& d) {
  if (d.type != kTypeLong || d.data.size() != sizeof(int32_t)) return std::nullopt;
  int32_t value = 0;
  std::memcpy(&value, d.data.data(), sizeof value);
  return value;
}

std::optional<OSType> ReadType(const Descriptor& d) {
  if (d.type != kTypeType || d.data.size() != sizeof(OSType)) return std::nullopt;
  OSType value = 0;
  std::memcpy(&value, d.data.data(), sizeof value);
  return value;
}

// Any nonzero byte reads as true, not only 1.
std::optional<bool> ReadBoolean(const Descriptor& d) {
  if (d.type != kv::events::kTypeBoolean || d.data.size() != 1) return std::nullopt;
  return d.data[0] != 0;
}

std::optional<std::string> ReadUnicode(const Descriptor& d) {
  if (d.type != kv::events::kTypeUTF8Text) return std::nullopt;
  return std::string(d.data.begin(), d.data.end());
}

// Unlike the checked readers, this one ignores the descriptor's type and returns whatever bytes it
// holds; ReadURLBytes builds on it the same way.
std::string ReadText(const Descriptor& d) { return std::string(d.data.begin(), d.data.end()); }

CorvanURL ReadURLBytes(const Descriptor& d) { return CorvanURL{ReadText(d)}; }

// None when the keyword is absent or holds another type; percent codes added by FileURLDescriptor
// are not undone here.
std::optional<CorvanURL> ReadFileURL(const Event& event, OSType keyword) {
  const Descriptor* d = event.Get(keyword);
  if (d == nullptr || d->type != kTypeFileURL) return std::nullopt;
  return ReadURLBytes(*d);
}

int32_t SendPlain(const Event& event) { return kv::events::Send(event, kPlainSendMode); }

// Stops at the first kNoErr; otherwise it retries up to kMaxResends times, each retry after
// kResendDelayTicks, and returns the last result.
int32_t SendWithResend(const Event& event) {
  int32_t result = SendPlain(event);
  for (int resend = 0; result != kv::events::kNoErr && resend < kMaxResends; ++resend) {
    kv::events::Delay(kResendDelayTicks);
    result = SendPlain(event);
  }
  return result;
}

int32_t SendWaiting(const Event& event, int32_t timeout_ticks, kv::events::IdleProc idle,
                    Event* reply) {
  return kv::events::SendAndWait(event, kWaitingSendMode, timeout_ticks, idle, reply);
}

}  // namespace filmdb
