#include "parse/end_time.h"

// Placeholder until the end-time estimation lands.
namespace norvex {
std::u16string EstimateEndFromHeight(const PageContext&, int32_t, std::u16string_view, int,
                                     std::u16string_view) {
  return {};
}
void SettleEndTime(const PageContext&, const BatchFields&, std::u16string_view,
                   std::u16string_view, std::u16string&, std::u16string_view, int32_t, int) {}
}  // namespace norvex
