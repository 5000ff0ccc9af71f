// The keystroke notation of the kicks= and kickl= settings over arbitrary text.
//
// Input: byte 0 picks the reading of the rest: bit 0 set, UTF-16LE code units (lone surrogates
// and controls included); clear, UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/send_keys.h"
#include "base/text.h"
#include "fuzz_support.h"

namespace {

using namespace norvex;

// The code points of text, or false when it holds a lone surrogate.
bool CodePoints(std::u16string_view text, std::vector<char32_t>& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A high surrogate makes a pair only with a low one right after it; at the very end of the
    // text the bounds test fails and the next branch rejects it as lone.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // U+1F600 arrives as D83D DE00: 0x3D shifted by 10 gives 0xF400, the low half adds 0x200,
      // and with 0x10000 the sum is 0x1F600.
      out.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

// Builds the key list that escaped text has to parse to: one key per code point, not per UTF-16
// unit, with every field but the character left at its default.
std::vector<KeyAction> Typed(const std::vector<char32_t>& characters) {
  std::vector<KeyAction> keys;
  for (char32_t c : characters) keys.push_back(KeyAction{.character = c});
  return keys;
}

// Holds for complete and faulty parses alike. An incomplete parse of an empty notation always
// fails here, since no fault position lies below a size of zero.
void CheckKeys(const ParsedKeys& parsed, std::u16string_view notation) {
  if (!parsed.complete && parsed.fault_position >= notation.size())
    fuzz::Fail("fault position past the notation", std::u16string(notation));
  if (parsed.keys.size() > notation.size() * static_cast<size_t>(kMaxKeyRepeat))
    fuzz::Fail("more keys than the notation can ask for", std::u16string(notation));
  for (const KeyAction& key : parsed.keys) {
    if ((key.modifiers & ~(kShiftModifier | kCtrlModifier | kAltModifier)) != 0)
      fuzz::Fail("unknown modifier bit", std::u16string(notation));
    // Named keys are exempt, so their character field is not looked at.
    if (!key.named &&
        (key.character > 0x10FFFF || (key.character >= 0xD800 && key.character <= 0xDFFF)))
      fuzz::Fail("a key that is no character", std::u16string(notation));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::u16string notation = (data[0] & 1) != 0 ? fuzz::Utf16Units(rest) : Utf8ToText(rest);

  const ParsedKeys parsed = ParseSendKeys(notation);
  CheckKeys(parsed, notation);
  if (notation.empty() && (!parsed.complete || !parsed.keys.empty()))
    fuzz::Fail("empty notation gives keys or a fault");

  std::vector<char32_t> characters;
  // Text with a lone surrogate has no full list of code points to compare with, so it gets only
  // the checks above.
  if (!CodePoints(notation, characters)) return 0;
  // Escaped text types its own characters, and it can follow or lead any notation unchanged.
  const std::u16string escaped = EscapeSendKeys(notation);
  const ParsedKeys typed = ParseSendKeys(escaped);
  CheckKeys(typed, escaped);
  if (!typed.complete || typed.keys != Typed(characters))
    fuzz::Fail("escaped text does not type its characters", notation);

  // The order of joining depends on the first parse. A complete notation goes in front, and its
  // keys must come out unchanged before the escaped ones.
  if (parsed.complete) {
    const ParsedKeys both = ParseSendKeys(notation + escaped);
    std::vector<KeyAction> wanted = parsed.keys;
    for (const KeyAction& key : typed.keys) wanted.push_back(key);
    if (!both.complete || both.keys != wanted)
      fuzz::Fail("escaped text after a complete notation reads differently", notation);
  } else {
    // A faulty notation has to go last, so that the escaped text is read before the fault. The
    // fault then moves by the escaped length: 3 escaped units and a fault at 2 must give 5, with
    // the keys parsed before it kept.
    const ParsedKeys both = ParseSendKeys(escaped + notation);
    std::vector<KeyAction> wanted = typed.keys;
    for (const KeyAction& key : parsed.keys) wanted.push_back(key);
    if (both.complete || both.fault_position != escaped.size() + parsed.fault_position ||
        both.keys != wanted)
      fuzz::Fail("a faulty notation after escaped text faults elsewhere", notation);
  }
  return 0;
}
