#pragma once
// The code page 932 converter of the build's own platform, for the tests of the core: iconv on
// Linux, the Win32 one on Windows (the cp932 table test holds both to the same table).

#if defined(_WIN32)
#include "platform/windows/win32_charset.h"
#else
#include "platform/linux/iconv/iconv_charset.h"
#endif

namespace norvex {

#if defined(_WIN32)
using PlatformCharset = Win32Charset;
#else
using PlatformCharset = IconvCharset;
#endif

}  // namespace norvex
