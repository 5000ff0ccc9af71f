#include "guidedb/store_station.h"

// Placeholder until the database writer lands: writes nothing.
namespace norvex {
std::filesystem::path GuideDatabasePath(const Settings&) { return {}; }
std::optional<std::u16string> EventCode(std::u16string_view, int64_t) { return std::nullopt; }
void StoreStation(StoreContext&, std::u16string_view, std::u16string_view) {}
}  // namespace norvex
