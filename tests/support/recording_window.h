#pragma once
// A headless window that keeps what a test cannot read back from the window afterwards: every
// text a control showed, and a hook at each change of a list.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/headless/headless_window.h"

namespace norvex::testing {

class RecordingWindow : public HeadlessWindow {
 public:
  // Every text set on the control, in order (the designer's text not included).
  const std::vector<std::u16string>& Shown(Control control) const {
    static const std::vector<std::u16string> kNone;
    const auto it = shown_.find(control);
    return it == shown_.end() ? kNone : it->second;
  }
  void ForgetShown() { shown_.clear(); }

  // Runs after each change of a list with the list and "add", "set", "remove", "clear" or
  // "select".
  std::function<void(Control list, const std::string& change)> on_list_change;

  void SetText(Control control, std::u16string_view text) override {
    shown_[control].emplace_back(text);
    HeadlessWindow::SetText(control, text);
  }
  void AddItem(Control list, std::u16string_view text) override {
    HeadlessWindow::AddItem(list, text);
    ListChanged(list, "add");
  }
  void SetItem(Control list, int index, std::u16string_view text) override {
    HeadlessWindow::SetItem(list, index, text);
    ListChanged(list, "set");
  }
  void RemoveItem(Control list, int index) override {
    HeadlessWindow::RemoveItem(list, index);
    ListChanged(list, "remove");
  }
  void Clear(Control list) override {
    HeadlessWindow::Clear(list);
    ListChanged(list, "clear");
  }
  void SetListIndex(Control list, int index) override {
    HeadlessWindow::SetListIndex(list, index);
    ListChanged(list, "select");
  }

 private:
  void ListChanged(Control list, const std::string& change) {
    if (on_list_change) on_list_change(list, change);
  }
  std::map<Control, std::vector<std::u16string>> shown_;
};

}  // namespace norvex::testing
