#pragma once
// The designer's description of Form1: every control and menu item with its initial state.
// Both window implementations build themselves from this table; it is compiled into them only.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/api/window.h"

namespace norvex {

enum class ControlKind {
  kForm,  // Form1 itself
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
  std::string_view name;  // the designer's name, as in the Control enum
  ControlKind kind;
  std::u16string_view text;
  Rect place;  // twips; for a line: x1, y1 as left, top and x2, y2 as width, height
  bool visible;
  bool enabled;
};

namespace design_internal {

inline constexpr std::array kRows = {
#define NORVEX_CONTROL_DESIGN(name, kind, text, left, top, width, height, visible, enabled) \
  ControlDesign{Control::name, #name,  ControlKind::kind, text, {left, top, width, height}, \
                visible,       enabled},
    NORVEX_FORM1_CONTROLS(NORVEX_CONTROL_DESIGN)
#undef NORVEX_CONTROL_DESIGN
};

// The table is indexed by the enum's values.
constexpr bool RowsFollowTheEnum() {
  for (size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<size_t>(kRows[i].control) != i) return false;
  }
  return kRows[0].control == Control::Form1;
}
static_assert(RowsFollowTheEnum());

}  // namespace design_internal

inline constexpr std::u16string_view kFormCaption = design_internal::kRows[0].text;
inline constexpr Size kInitialInnerSize = {design_internal::kRows[0].place.width,
                                           design_internal::kRows[0].place.height};
inline constexpr std::u16string_view kListFont = u"ＭＳ ゴシック";
inline constexpr int kListFontPoints = 9;
inline constexpr int kTwipsPerPixel = 15;  // at 96 dots per inch
// The frame, title bar and menu bar around the inner area that the designed places and Form1's
// Resize rules were made for, in twips: with it the lists keep their designed sizes at the first
// Resize, ending 105 twips short of the inner area's right and bottom edges.
inline constexpr Size kDesignFrame = {120, 595};

// Controls in the order of the designer's table, Form1 itself not among them; menus in menu-bar
// order.
constexpr std::span<const ControlDesign> Form1Design() {
  return std::span(design_internal::kRows).subspan(1);
}

constexpr const ControlDesign& Design(Control control) {
  return design_internal::kRows[static_cast<size_t>(control)];
}

// The designer's name of a control ("Command1", "mnu_compact").
constexpr std::string_view ControlName(Control control) { return Design(control).name; }

}  // namespace norvex
