#include "entries/post_process.h"

// Placeholder until the post-processing lands: changes nothing.
namespace norvex {
void PostProcessEntries(Window&, const Settings&, int16_t) {}
void WrapTitle(Window&, const Charset&, const Settings&, int16_t) {}
}  // namespace norvex
