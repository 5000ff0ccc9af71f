#pragma once
// The entry rows of the station in hand (see entry_row.h for their layout), and the view that
// may show them as they change.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norvex {

// Told of every change of an entry list, in the order the changes are made.
class EntryListView {
 public:
  virtual ~EntryListView() = default;
  // A row was added at the end; the view selects it.
  virtual void Appended(std::u16string_view row) = 0;
  virtual void Replaced(size_t index, std::u16string_view row) = 0;
  virtual void Removed(size_t index) = 0;
  virtual void Cleared() = 0;
};

class EntryList {
 public:
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const std::u16string& operator[](size_t index) const { return rows_[index]; }
  const std::u16string& back() const { return rows_.back(); }
  const std::vector<std::u16string>& rows() const { return rows_; }

  void Append(std::u16string row);
  void Replace(size_t index, std::u16string row);
  void Remove(size_t index);
  void Clear();

  // The view to tell of changes from now on; nullptr for none. The rows already held are not
  // shown to it.
  void SetView(EntryListView* view) { view_ = view; }
  EntryListView* view() const { return view_; }

 private:
  std::vector<std::u16string> rows_;
  EntryListView* view_ = nullptr;
};

}  // namespace norvex
