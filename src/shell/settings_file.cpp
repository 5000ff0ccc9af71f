#include "shell/settings_file.h"

// Placeholder until the settings reader lands.
namespace norvex {
void ParseSettings(std::string_view, const Charset&, Settings&, std::vector<std::u16string>&) {}
void LoadSettings(AppState&, Window&, const Charset&) {}
}  // namespace norvex
