#pragma once
// Small helpers the fuzz targets share: reading header fields off the input and failing loudly.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace norvex::fuzz {

// Takes bytes off the front of the input; past its end every read gives zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int32_t Int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  std::span<const unsigned char> Rest() const {
    return pos_ < size_ ? std::span<const unsigned char>(data_ + pos_, size_ - pos_)
                        : std::span<const unsigned char>();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A broken invariant: print what broke and abort, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, const std::u16string& detail = {}) {
  std::fprintf(stderr, "invariant broken: %s [", what);
  for (char16_t c : detail) std::fprintf(stderr, c < 0x80 ? "%c" : "\\u%04x", c);
  std::fprintf(stderr, "]\n");
  std::abort();
}

}  // namespace norvex::fuzz
