#include "shell/backups.h"

// Placeholder until the backup rotation lands.
namespace norvex {
void SetUpGuideDatabase(Settings&, Window&, const Environment&) {}
void RotateBackups(const std::u16string&, Window&) {}
}  // namespace norvex
