/*
 * Checks that a list of rows and the view attached to it stay in step. Each case starts from the
 * same two rows, attaches a ChangeLog, makes its changes and compares the rows held with the calls
 * received. The view is optional: the list must change in the same way without one.
 */
#include "entries/entry_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/text.h"

namespace norvex {
namespace {

// Writes down every change it is told of.
class ChangeLog : public EntryListView {
 public:
  void Appended(std::u16string_view row) override {
    seen.push_back(u"append " + std::u16string(row));
  }
  void Replaced(size_t index, std::u16string_view row) override {
    seen.push_back(u"replace " + Decimal(static_cast<int64_t>(index)) + u" " + std::u16string(row));
  }
  // The index is the row's place before the removal: removing the last of two rows reports 1.
  void Removed(size_t index) override {
    seen.push_back(u"remove " + Decimal(static_cast<int64_t>(index)));
  }
  void Cleared() override { seen.push_back(u"clear"); }
  std::vector<std::u16string> seen;
};

TEST(EntryList, TheViewIsToldOfEveryChangeInOrderWithTheRowsAsHeld) {
  struct Case {
    const char* what;
    std::function<void(EntryList&)> change;
    std::vector<std::u16string> rows;
    std::vector<std::u16string> seen;
  };
  const std::vector<Case> cases = {
      {"append", [](EntryList& l) { l.Append(u"夜"); }, {u"朝", u"昼", u"夜"}, {u"append 夜"}},
      {"replace",
       [](EntryList& l) { l.Replace(1, u"午後"); },
       {u"朝", u"午後"},
       {u"replace 1 午後"}},
      {"remove the first", [](EntryList& l) { l.Remove(0); }, {u"昼"}, {u"remove 0"}},
      {"remove the last", [](EntryList& l) { l.Remove(1); }, {u"朝"}, {u"remove 1"}},
      {"clear", [](EntryList& l) { l.Clear(); }, {}, {u"clear"}},
      {"several",
       [](EntryList& l) {
         // From 朝, 昼 the removal leaves 昼, the append gives 昼, 夜, and index 0 now means 昼, which
         // becomes 正午.
         l.Remove(0);
         l.Append(u"夜");
         l.Replace(0, u"正午");
       },
       {u"正午", u"夜"},
       {u"remove 0", u"append 夜", u"replace 0 正午"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntryList list;
    list.Append(u"朝");
    list.Append(u"昼");
    ChangeLog view;
    list.SetView(&view);  // the rows already held are not shown to it
    c.change(list);
    EXPECT_EQ(list.rows(), c.rows);
    EXPECT_EQ(list.size(), c.rows.size());
    EXPECT_EQ(view.seen, c.seen);
  }
}

TEST(EntryList, WithoutAViewTheRowsStillChange) {
  EntryList list;
  ChangeLog view;
  list.SetView(&view);
  list.Append(u"朝");
  // From here the view is told nothing more: its log must end with the first append, while the
  // list goes on to add 昼 and change row 0.
  list.SetView(nullptr);
  EXPECT_EQ(list.view(), nullptr);
  list.Append(u"昼");
  list.Replace(0, u"早朝");
  EXPECT_EQ(list.rows(), (std::vector<std::u16string>{u"早朝", u"昼"}));
  EXPECT_EQ(list.back(), u"昼");
  EXPECT_EQ(list[0], u"早朝");
  EXPECT_FALSE(list.empty());
  EXPECT_EQ(view.seen, (std::vector<std::u16string>{u"append 朝"}));
}

}  // namespace
}  // namespace norvex
