#pragma once
// Form1 and every control and menu item on it as the window designer left them, in the
// designer's order (menus in menu-bar order). This list is the one place that names them:
// window.h makes the Control enum of it, form1_design.h the design table and the names.
//
// One row per control: designer name, kind, text or caption, place in twips (left, top, width,
// height; for a line its ends x1, y1, x2, y2; for Form1 its inner area), visible, enabled.
// Kinds are those of ControlKind.
#define NORVEX_FORM1_CONTROLS(X)                                             \
  X(Form1, kForm, u"norvex4 V0.10c  morelund", 0, 0, 3600, 4845, true, true) \
  X(Command1, kButton, u"一括 D/L", 120, 120, 975, 375, true, true)          \
  X(Combo1, kComboBox, u"", 1200, 120, 1215, 300, true, true)                \
  X(Text1, kTextBox, u"", 120, 600, 975, 270, true, false)                   \
  X(Text2, kTextBox, u"", 120, 960, 975, 270, true, false)                   \
  X(ProgressBar1, kProgressBar, u"", 1200, 600, 2295, 255, true, true)       \
  X(ProgressBar2, kProgressBar, u"", 1200, 960, 2295, 255, true, true)       \
  X(List1, kListBox, u"", 120, 1320, 3375, 1500, true, false)                \
  X(List2, kListBox, u"", 120, 2880, 3375, 1860, true, false)                \
  X(Timer1, kTimer, u"", 0, 0, 0, 0, false, false)                           \
  X(Line1, kLine, u"", 0, 0, 1800, 0, true, true)                            \
  X(Line2, kLine, u"", 0, 15, 2640, 15, true, true)                          \
  X(mnu_non10, kMenu, u"D/B操作", 0, 0, 0, 0, true, true)                    \
  X(mnu_dbfold, kMenuItem, u"フォルダを開く", 0, 0, 0, 0, true, true)        \
  X(mnu_non11, kSeparator, u"-", 0, 0, 0, 0, true, true)                     \
  X(mnu_autOut, kMenuItem, u"Out)おまかせ", 0, 0, 0, 0, true, true)          \
  X(mnu_chaOut, kMenuItem, u"Out)チャンネル", 0, 0, 0, 0, true, false)       \
  X(mnu_non12, kSeparator, u"-", 0, 0, 0, 0, true, true)                     \
  X(mnu_autIn, kMenuItem, u"In)  おまかせ", 0, 0, 0, 0, true, false)         \
  X(mnu_chIn, kMenuItem, u"In)  チャンネル", 0, 0, 0, 0, true, false)        \
  X(mnu_non20, kMenu, u"ステップ", 0, 0, 0, 0, true, true)                   \
  X(mnu_del1kalld, kMenuItem, u"この局　全日　削除", 0, 0, 0, 0, true, true) \
  X(mnu_delallbef, kMenuItem, u"全局　  今日より前", 0, 0, 0, 0, true, true) \
  X(mnu_delallev, kMenuItem, u"全局　　全日　削除", 0, 0, 0, 0, true, true)  \
  X(mnu_non21, kSeparator, u"-", 0, 0, 0, 0, true, true)                     \
  X(mnu_compact, kMenuItem, u"最適化", 0, 0, 0, 0, true, true)               \
  X(mnu_deb, kMenu, u"デバッグ", 0, 0, 0, 0, false, true)                    \
  X(mnu_debstp2, kMenuItem, u"stp2 漢字変換", 0, 0, 0, 0, true, true)        \
  X(mnu_deblst2vis, kMenuItem, u"lst2 visible", 0, 0, 0, 0, true, true)      \
  X(mnu_debempall, kMenuItem, u"Empty all", 0, 0, 0, 0, true, true)
