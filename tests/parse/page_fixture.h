#pragma once
// What every page-routine test needs: a page buffer, the headless window and the host over it,
// the entry rows, the real code page tables, settings, the batch's fields and the conversion
// counter.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "acquire/window_host.h"
#include "base/app_state.h"
#include "entries/entry_list.h"
#include "parse/page_search.h"
#include "platform/common/headless/headless_window.h"
#include "tests/support/platform_charset.h"

namespace norvex {

class PageFixture : public ::testing::Test {
 protected:
  void SetPage(std::string_view bytes) { page_.assign(bytes.begin(), bytes.end()); }
  PageContext Ctx() { return {page_, host_, charset_, settings_, counter_}; }
  std::vector<std::u16string> Log() const { return window_.Items(Control::List1); }

  std::vector<unsigned char> page_;
  HeadlessWindow window_;
  WindowHost host_{window_};
  EntryList entries_;
  PlatformCharset charset_;
  Settings settings_;
  BatchFields batch_;
  int16_t counter_ = 0;
};

}  // namespace norvex
