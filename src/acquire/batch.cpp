#include "acquire/batch.h"

// Placeholder until the batch driver lands.
namespace norvex {
std::string ChartPageAddress(const std::string&, const DateTime&) { return {}; }
void RunBatch(AppState&, const Platform&) {}
}  // namespace norvex
