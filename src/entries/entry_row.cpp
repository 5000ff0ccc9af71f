#include "entries/entry_row.h"

// Placeholder until the entry row lands.
namespace norvex {
std::u16string MakeEntryRow(std::u16string_view, std::u16string_view, std::u16string_view,
                            std::u16string_view, std::u16string_view, std::u16string_view) {
  return {};
}
EntryFields SplitEntryRow(std::u16string_view) { return {}; }
std::u16string_view Columns(std::u16string_view, size_t, size_t) { return {}; }
}  // namespace norvex
