#pragma once
// What every page-routine test needs: a page buffer, the recording screen, the entry rows, the
// real code page tables, settings, the batch's fields and the conversion counter.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/app_state.h"
#include "entries/entry_list.h"
#include "parse/page_search.h"
#include "tests/support/platform_charset.h"
#include "tests/support/recording_screen.h"

namespace norvex {

class PageFixture : public ::testing::Test {
 protected:
  void SetPage(std::string_view bytes) { page_.assign(bytes.begin(), bytes.end()); }
  PageContext Ctx() { return {page_, screen_, charset_, settings_, counter_}; }
  std::vector<std::u16string> Log() const { return screen_.log; }

  std::vector<unsigned char> page_;
  testing::RecordingScreen screen_;
  EntryList entries_;
  PlatformCharset charset_;
  Settings settings_;
  BatchFields batch_;
  int16_t counter_ = 0;
};

}  // namespace norvex
