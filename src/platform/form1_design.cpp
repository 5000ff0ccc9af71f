/*
 * Holds the rows for the controls and menu items of Form1; Form1Design gives a view of the whole
 * table and FindDesign a pointer to one row. The table is a constant at namespace scope, so both
 * results stay valid for the whole run and the caller frees nothing. Row order carries meaning:
 * the entries of a menu are the rows after it, up to the next kMenu.
 */
#include "platform/form1_design.h"

#include <array>

namespace norvex {

namespace {

using K = ControlKind;
using C = Control;

// The array takes its length from the rows, so adding one needs no count changed. A place is left,
// top, width and height, but a kLine row holds its two ends: Line2 runs from (0, 15) to (2640,
// 15). At 15 twips to the pixel Command1 is 65 by 25 pixels.
constexpr std::array kDesign = {
    ControlDesign{C::Command1, K::kButton, u"一括 D/L", {120, 120, 975, 375}, true, true},
    ControlDesign{C::Combo1, K::kComboBox, u"", {1200, 120, 1215, 300}, true, true},
    ControlDesign{C::Text1, K::kTextBox, u"", {120, 600, 975, 270}, true, false},
    ControlDesign{C::Text2, K::kTextBox, u"", {120, 960, 975, 270}, true, false},
    ControlDesign{C::ProgressBar1, K::kProgressBar, u"", {1200, 600, 2295, 255}, true, true},
    ControlDesign{C::ProgressBar2, K::kProgressBar, u"", {1200, 960, 2295, 255}, true, true},
    ControlDesign{C::List1, K::kListBox, u"", {120, 1320, 3375, 1500}, true, false},
    ControlDesign{C::List2, K::kListBox, u"", {120, 2880, 3375, 1860}, true, false},
    ControlDesign{C::Timer1, K::kTimer, u"", {}, false, false},
    ControlDesign{C::Line1, K::kLine, u"", {0, 0, 1800, 0}, true, true},
    ControlDesign{C::Line2, K::kLine, u"", {0, 15, 2640, 15}, true, true},
    ControlDesign{C::mnu_non10, K::kMenu, u"D/B操作", {}, true, true},
    ControlDesign{C::mnu_dbfold, K::kMenuItem, u"フォルダを開く", {}, true, true},
    ControlDesign{C::mnu_non11, K::kSeparator, u"-", {}, true, true},
    ControlDesign{C::mnu_autOut, K::kMenuItem, u"Out)おまかせ", {}, true, true},
    ControlDesign{C::mnu_chaOut, K::kMenuItem, u"Out)チャンネル", {}, true, false},
    ControlDesign{C::mnu_non12, K::kSeparator, u"-", {}, true, true},
    ControlDesign{C::mnu_autIn, K::kMenuItem, u"In)  おまかせ", {}, true, false},
    ControlDesign{C::mnu_chIn, K::kMenuItem, u"In)  チャンネル", {}, true, false},
    ControlDesign{C::mnu_non20, K::kMenu, u"ステップ", {}, true, true},
    ControlDesign{C::mnu_del1kalld, K::kMenuItem, u"この局　全日　削除", {}, true, true},
    ControlDesign{C::mnu_delallbef, K::kMenuItem, u"全局　  今日より前", {}, true, true},
    ControlDesign{C::mnu_delallev, K::kMenuItem, u"全局　　全日　削除", {}, true, true},
    ControlDesign{C::mnu_non21, K::kSeparator, u"-", {}, true, true},
    ControlDesign{C::mnu_compact, K::kMenuItem, u"最適化", {}, true, true},
    ControlDesign{C::mnu_deb, K::kMenu, u"デバッグ", {}, false, true},
    ControlDesign{C::mnu_debstp2, K::kMenuItem, u"stp2 漢字変換", {}, true, true},
    ControlDesign{C::mnu_deblst2vis, K::kMenuItem, u"lst2 visible", {}, true, true},
    ControlDesign{C::mnu_debempall, K::kMenuItem, u"Empty all", {}, true, true},
};

}  // namespace

std::span<const ControlDesign> Form1Design() { return kDesign; }

// Compares the control itself rather than using it as an index, so the rows need not follow the
// enum's order. The first match wins; nullptr means that no row describes the control, so test the
// result before using it.
const ControlDesign* FindDesign(Control control) {
  for (const ControlDesign& d : kDesign) {
    if (d.control == control) return &d;
  }
  return nullptr;
}

}  // namespace norvex
