#include "parse/column_parser.h"

// Placeholder until the column parser lands: no column.
namespace norvex {
int32_t ParseStationColumn(const PageContext&, const BatchFields&, int32_t, std::u16string_view) {
  return 0;
}
int32_t ParseProgramCell(const PageContext&, const BatchFields&, int32_t, int32_t) { return 0; }
std::u16string GenreCode(const PageContext&, int32_t, int32_t) { return u"Lz"; }
}  // namespace norvex
