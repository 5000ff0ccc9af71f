#pragma once
// The send-keys notation of the keystroke settings, read into key actions that a Desktop plays.
//
//   +  ^  %       Shift, Ctrl, Alt held around the next key or the next group
//   ( ... )       a group: the modifiers before it are held for every key inside
//   ~             Enter
//   {NAME}        a named key: ENTER TAB ESC BS BACKSPACE BKSP DEL DELETE INS INSERT HOME END
//                 PGUP PGDN UP DOWN LEFT RIGHT F1..F16 (any letter case)
//   {NAME n}      the key n times
//   {c} {c n}     the character c itself, reserved ones included: {+} {^} {%} {~} {(} {)} {{} {}}
//   anything else the character itself (Japanese text included)

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/desktop.h"

namespace norvex {

// A repeat count above this is taken for a typing error rather than a wish.
inline constexpr int kMaxKeyRepeat = 999;

struct ParsedKeys {
  // The keys read up to the first fault (all of them when complete).
  std::vector<KeyAction> keys;
  bool complete = true;
  // When not complete: the 0-based position of the character where reading stopped.
  size_t fault_position = 0;
};

// Reads one keystroke item.
ParsedKeys ParseSendKeys(std::u16string_view notation);

// Braces every character that the notation reserves, so that ParseSendKeys gives back the text's
// characters as they stand (used for the save path).
std::u16string EscapeSendKeys(std::u16string_view text);

}  // namespace norvex
