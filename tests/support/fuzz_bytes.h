// A fuzz target's input read front to back as the fields of a structure it describes: past the
// end every number reads 0 and every run of bytes is empty, so that any input describes one.
#ifndef KAVANTA_TESTS_SUPPORT_FUZZ_BYTES_H
#define KAVANTA_TESTS_SUPPORT_FUZZ_BYTES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_support {

class FuzzBytes {
 public:
  FuzzBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  // Little-endian.
  std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
  std::uint32_t U32() { return U16() | (static_cast<std::uint32_t>(U16()) << 16); }
  std::size_t Left() const { return size_ - std::min(at_, size_); }
  bool Done() const { return Left() == 0; }
  // The next n bytes, fewer at the end.
  template <typename Byte = std::uint8_t>
  std::vector<Byte> Take(std::size_t n) {
    n = std::min(n, Left());
    std::vector<Byte> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace fuzz_support

#endif  // KAVANTA_TESTS_SUPPORT_FUZZ_BYTES_H
