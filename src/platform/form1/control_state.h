#pragma once
// The progress bars, places and lines of the window as the core set them, in twips, and the
// items of its lists: a window implementation keeps them beside its widgets and draws from them.
// Only the controls that were added have an entry; the others read as empty and ignore a change.

#include <map>
#include <string>
#include <vector>

#include "platform/api/window.h"

namespace norvex {

struct ProgressState {
  int max = 100;
  int value = 0;
  bool busy = false;
};

class ControlState {
 public:
  void AddBar(Control bar) { bars_[bar]; }
  void AddPlace(Control control, const Rect& place) { places_[control] = place; }
  void AddLine(Control line, const LineEnds& ends) { lines_[line] = ends; }
  void AddList(Control list) { items_[list]; }

  // The bar's state; all zero for a control that is no bar.
  ProgressState Bar(Control bar) const {
    auto it = bars_.find(bar);
    return it == bars_.end() ? ProgressState{0, 0, false} : it->second;
  }
  // Lets change alter the bar's state; false (nothing called) for a control that is no bar.
  template <typename Change>
  bool ChangeBar(Control bar, Change&& change) {
    auto it = bars_.find(bar);
    if (it == bars_.end()) return false;
    change(it->second);
    return true;
  }

  Rect Place(Control control) const {
    auto it = places_.find(control);
    return it == places_.end() ? Rect{} : it->second;
  }
  // False for a control without a place.
  bool SetPlace(Control control, const Rect& place) { return Set(places_, control, place); }

  LineEnds Line(Control line) const {
    auto it = lines_.find(line);
    return it == lines_.end() ? LineEnds{} : it->second;
  }
  // False for a control that is no line.
  bool SetLine(Control line, const LineEnds& ends) { return Set(lines_, line, ends); }
  const std::map<Control, LineEnds>& lines() const { return lines_; }

  // The list's items as the core sees them, so that reading one costs no conversion; nullptr
  // for a control that is no list.
  std::vector<std::u16string>* Items(Control list) {
    auto it = items_.find(list);
    return it == items_.end() ? nullptr : &it->second;
  }
  const std::vector<std::u16string>* Items(Control list) const {
    auto it = items_.find(list);
    return it == items_.end() ? nullptr : &it->second;
  }

 private:
  template <typename Value>
  static bool Set(std::map<Control, Value>& values, Control control, const Value& value) {
    auto it = values.find(control);
    if (it == values.end()) return false;
    it->second = value;
    return true;
  }

  std::map<Control, ProgressState> bars_;
  std::map<Control, Rect> places_;
  std::map<Control, LineEnds> lines_;
  std::map<Control, std::vector<std::u16string>> items_;
};

}  // namespace norvex
