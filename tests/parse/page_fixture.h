#pragma once
// What every page-routine test needs: a page buffer, the headless window, the real code page
// tables, settings, the batch's fields and the conversion counter.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/app_state.h"
#include "parse/page_search.h"
#include "platform/headless/headless_window.h"
#include "platform/iconv/iconv_charset.h"

namespace norvex {

class PageFixture : public ::testing::Test {
 protected:
  void SetPage(std::string_view bytes) { page_.assign(bytes.begin(), bytes.end()); }
  PageContext Ctx() { return {page_, window_, charset_, settings_, counter_}; }
  std::vector<std::u16string> Log() const { return window_.Items(Control::List1); }

  std::vector<unsigned char> page_;
  HeadlessWindow window_;
  IconvCharset charset_;
  Settings settings_;
  BatchFields batch_;
  int16_t counter_ = 0;
};

}  // namespace norvex
