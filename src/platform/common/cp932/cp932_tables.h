#pragma once
// Code page 932 as tables that a system converter fills once per process, and the conversions
// over them: each conversion is a table walk, the same on every system.

#include <array>
#include <cstdint>

#include "platform/api/charset.h"

namespace norvex {

struct Cp932Tables {
  static constexpr uint16_t kNone = 0xFFFF;
  // Code point (BMP) to code page 932: a single byte below 0x100, else lead << 8 | trail.
  std::array<uint16_t, 0x10000> encode;
  // Single bytes to text; kNone for lead bytes and unassigned bytes.
  std::array<char16_t, 0x100> single;
  // lead << 8 | trail to text; kNone where unassigned.
  std::array<char16_t, 0x10000> dual;
  std::array<bool, 0x100> lead;
  // Code point (BMP) to the character it comes back as through code page 932, "?" if none.
  std::array<char16_t, 0x10000> narrow;
  // The code points that narrow keeps as they are, a bit each: an eighth of narrow's size, so
  // that it stays in the nearest cache while a page's Japanese text is narrowed.
  std::array<uint64_t, 0x10000 / 64> kept;

  // Every entry unassigned; the lead bytes of the code page marked.
  void Reset();
  // Fills narrow and kept from encode, single and dual.
  void FillNarrow();
};

// The conversions of Charset over tables that outlive it.
class TableCharset : public Charset {
 public:
  explicit TableCharset(const Cp932Tables& tables) : tables_(tables) {}
  std::string Utf8ToSJis(std::string_view utf8) const override;
  std::u16string SJisToText(std::string_view sjis) const override;
  std::string TextToSJis(std::u16string_view text) const override;
  std::u16string Utf8ToNarrowText(std::string_view utf8) const override;

 private:
  const Cp932Tables& tables_;
};

}  // namespace norvex
