#pragma once
// Code page 932 through Windows' own tables (MultiByteToWideChar/WideCharToMultiByte), read
// once per process; each conversion is a table walk. The characters that glibc's CP932 also
// accepts for their look-alikes (U+301C for U+FF5E and the like) are mapped the same way, so
// that both builds write the same bytes for the same page.

#include "platform/common/cp932/cp932_tables.h"

namespace norvex {

class Win32Charset : public TableCharset {
 public:
  // Throws std::runtime_error when the system has no code page 932.
  Win32Charset();
};

}  // namespace norvex
