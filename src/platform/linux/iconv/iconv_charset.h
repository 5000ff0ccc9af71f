#pragma once
// Code page 932 through iconv's "CP932": the tables are read from iconv once per process, so
// each conversion is a table walk.

#include "platform/common/cp932/cp932_tables.h"

namespace norvex {

class IconvCharset : public TableCharset {
 public:
  // Throws std::runtime_error when iconv has no CP932 converter.
  IconvCharset();
};

}  // namespace norvex
