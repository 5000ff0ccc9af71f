#pragma once
// The designer's description of Form1: every control and menu item with its initial state.
// Both window implementations build themselves from this table.

#include <span>
#include <string_view>

#include "platform/window.h"

namespace norvex {

enum class ControlKind {
  kButton,
  kComboBox,
  kTextBox,
  kProgressBar,
  kListBox,
  kTimer,
  kLine,
  kMenu,       // a menu of the menu bar
  kMenuItem,   // an item of the menu before it
  kSeparator,  // a separator of the menu before it
};

struct ControlDesign {
  Control control;
  ControlKind kind;
  std::u16string_view text;
  Rect place;  // twips; for a line: x1, y1 as left, top and x2, y2 as width, height
  bool visible;
  bool enabled;
};

inline constexpr std::u16string_view kFormCaption = u"norvex4 V0.10c  morelund";
inline constexpr std::u16string_view kListFont = u"ＭＳ ゴシック";
inline constexpr int kListFontPoints = 9;
inline constexpr Size kInitialInnerSize = {3600, 4845};
inline constexpr int kTwipsPerPixel = 15;  // at 96 dots per inch

// Controls in the order of the designer's table; menus in menu-bar order.
std::span<const ControlDesign> Form1Design();
const ControlDesign* FindDesign(Control control);

}  // namespace norvex
