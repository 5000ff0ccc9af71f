#pragma once
// What --output may name: a file the grab replaces with its XMLTV, or a stream it writes to.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "guidedb/xmltv_export.h"

namespace norvex::grabber {

struct OutputTarget {
  // A pipe or a terminal (/dev/stdout, a named pipe) is written to as it is; a file is
  // replaced whole through its temporary name.
  bool stream = false;
  // Why the grab must not write there, for the log; empty when it may.
  std::u16string refusal;
};

// A caller's --output is a file it reads the guide from: missing, empty (made for the grab to
// fill), or an XMLTV document of any grabber. Refused, with the reason: one of own (the grab's
// guide database, settings file, lock; through a link, too), any other file that is not an
// XMLTV document, and what is neither a file, a pipe nor a terminal.
OutputTarget CheckOutput(const std::filesystem::path& file, const std::vector<KeptFile>& own);

// Whether bytes, the head of a file, begin an XMLTV document: after a byte-order mark, the
// declaration, comments, processing instructions and blanks, a doctype or a root element named
// tv.
bool BeginsXmltvDocument(std::string_view bytes);

}  // namespace norvex::grabber
