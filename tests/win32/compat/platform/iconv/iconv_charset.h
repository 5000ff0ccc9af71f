#pragma once
// The Windows test build has no iconv: the core tests' code page 932 converter is the Win32
// one, which maps the same characters (tests/win32/charset_table_test.cpp holds the two tables
// against each other).

#include "platform/win32/win32_charset.h"

namespace norvex {

using IconvCharset = Win32Charset;

}  // namespace norvex
