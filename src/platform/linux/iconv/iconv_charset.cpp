/*
 * Probes iconv with one character at a time, first from UTF-16 to CP932 and then back, and stores
 * the answers in tables. Constructing the first IconvCharset triggers the probing; later objects
 * share the same tables through their base class.
 */
#include "platform/linux/iconv/iconv_charset.h"

#include <iconv.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace norvex {

namespace {

constexpr uint16_t kNone = Cp932Tables::kNone;

std::unique_ptr<Cp932Tables> BuildTables() {
  auto t = std::make_unique<Cp932Tables>();
  t->Reset();

  iconv_t enc = iconv_open("CP932", "UTF-16LE");
  iconv_t dec = iconv_open("UTF-16LE", "CP932");
  if (enc == reinterpret_cast<iconv_t>(-1) || dec == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error("iconv has no CP932 converter");
  }
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    // Surrogates are only halves of a pair and encode nothing alone.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    char in[2] = {static_cast<char>(cp & 0xFF), static_cast<char>(cp >> 8)};
    char out[8];
    char* ip = in;
    char* op = out;
    size_t il = 2;
    size_t ol = sizeof out;
    // Returns the converter to its initial state, so a failed probe cannot affect the next one.
    iconv(enc, nullptr, nullptr, nullptr, nullptr);
    if (iconv(enc, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) continue;
    const size_t n = sizeof out - ol;
    const auto b0 = static_cast<unsigned char>(out[0]);
    if (n == 1) {
      t->encode[cp] = b0;
    } else if (n == 2) {
      // Lead byte goes high: U+3042 gives bytes 82 A0, stored as 0x82A0.
      t->encode[cp] = static_cast<uint16_t>(b0 << 8 | static_cast<unsigned char>(out[1]));
    }
  }
  auto decode = [&](const char* bytes, size_t len) -> char16_t {
    char in[2] = {bytes[0], len > 1 ? bytes[1] : '\0'};
    char out[8];
    char* ip = in;
    char* op = out;
    size_t il = len;
    size_t ol = sizeof out;
    iconv(dec, nullptr, nullptr, nullptr, nullptr);
    if (iconv(dec, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return kNone;
    // Only a result of exactly one UTF-16 unit fits a table entry.
    if (sizeof out - ol != 2) return kNone;
    return static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                 static_cast<unsigned char>(out[1]) << 8);
  };
  for (uint32_t b = 0; b < 0x100; ++b) {
    // A lead byte means nothing without its trail byte; the pairs are read below.
    if (t->lead[b]) continue;
    const char c = static_cast<char>(b);
    t->single[b] = decode(&c, 1);
  }
  for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
    if (!t->lead[lead]) continue;
    for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      t->dual[lead << 8 | trail] = decode(pair, 2);
    }
  }
  iconv_close(enc);
  iconv_close(dec);
  t->FillNarrow();
  return t;
}

const Cp932Tables& TheTables() {
  // If BuildTables throws, the static stays uninitialised and the next call tries again.
  static const std::unique_ptr<Cp932Tables> tables = BuildTables();
  return *tables;
}

}  // namespace

IconvCharset::IconvCharset() : TableCharset(TheTables()) {}

}  // namespace norvex
