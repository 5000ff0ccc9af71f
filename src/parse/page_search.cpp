#include "parse/page_search.h"

// Placeholder until the page search lands.
namespace norvex {
int32_t FindBytes(const PageContext&, int32_t, int32_t, std::string_view) { return 0; }
int32_t FindBytesToEnd(const PageContext&, int32_t, std::string_view) { return 0; }
std::u16string BytesAsText(const PageContext&, int32_t, int32_t) { return {}; }
std::u16string DecodeText(const PageContext&, int32_t, int32_t, int) { return {}; }
std::string UTF8toSJis(const Charset& charset, std::string_view bytDst) {
  return charset.Utf8ToSJis(bytDst);
}
}  // namespace norvex
