/*
 * Each change goes into the rows first and is then told to the view, if one is set, so the view
 * finds the list already changed when called.
 */
#include "entries/entry_list.h"

#include <utility>

namespace norvex {

void EntryList::Append(std::u16string row) {
  rows_.push_back(std::move(row));
  if (view_) view_->Appended(rows_.back());
}

void EntryList::Replace(size_t index, std::u16string row) {
  rows_[index] = std::move(row);
  if (view_) view_->Replaced(index, rows_[index]);
}

void EntryList::Remove(size_t index) {
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
  if (view_) view_->Removed(index);
}

void EntryList::Clear() {
  rows_.clear();
  if (view_) view_->Cleared();
}

}  // namespace norvex
