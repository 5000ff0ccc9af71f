// The check that a file's head begins an XMLTV document, against a small reader of the XML
// prolog: an optional byte-order mark, then the declaration, comments, processing instructions
// and blanks in any number, then a doctype naming tv or the root element tv. A head that ends
// before the root's name is complete says nothing either way and is not compared.
//
// Input: each byte below 0x20 stands for a piece of markup (a declaration, a comment, its
// opening or closing alone, a doctype, a root element, ...); the others are themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "grabber/output_target.h"

namespace {

constexpr std::string_view kPieces[] = {
    "\xEF\xBB\xBF",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
    "<!-- a comment -->",
    "<!--",
    "-->",
    "<?xml-stylesheet href=\"tv.xsl\"?>",
    " ",
    "\n",
    "\r\n",
    "\t",
    "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">",
    "<!DOCTYPE ",
    "<!DOCTYPE html>",
    "<tv>",
    "<tv ",
    "<tv/>",
    "<tvx>",
    "<TV>",
    "<html>",
    "tv",
    "<",
    ">",
    "?>",
    "<?",
    "<!-- - -- -->",
    "<tv\n generator-info-name=\"x\">",
    "<!DOCTYPE tv>",
    "<!DOCTYPE\ttv [ <!ENTITY a \"b\"> ]>",
    "<tv:x>",
    "<!doctype tv>",
    "\f",
    "<!-->",
};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// true or false when the head decides, nullopt when it ends too soon.
std::optional<bool> Prolog(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  for (;;) {
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    if (s.starts_with("<!--")) {
      const size_t end = s.find("-->", 4);
      if (end == std::string_view::npos) return std::nullopt;
      s.remove_prefix(end + 3);
    } else if (s.starts_with("<?")) {
      const size_t end = s.find("?>", 2);
      if (end == std::string_view::npos) return std::nullopt;
      s.remove_prefix(end + 2);
    } else {
      break;
    }
  }
  // The name after "<!DOCTYPE" and blanks, or after "<", and what may follow each.
  std::string_view follows;
  if (s.starts_with("<!DOCTYPE")) {
    s.remove_prefix(9);
    if (s.empty()) return std::nullopt;
    if (!Blank(s.front())) return false;
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    follows = " \t\r\n[>";
  } else if (s.starts_with("<")) {
    s.remove_prefix(1);
    follows = " \t\r\n/>";
  } else {
    return false;
  }
  for (size_t i = 0; i < 2; ++i) {
    if (i >= s.size()) return std::nullopt;
    if (s[i] != "tv"[i]) return false;
  }
  if (s.size() == 2) return std::nullopt;
  // "<tv[" and "<!DOCTYPE tv/" are no XML: either answer will do.
  if (s[2] == (follows.find('[') != std::string_view::npos ? '/' : '[')) return std::nullopt;
  return follows.find(s[2]) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string head;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] < std::size(kPieces)) {
      head += kPieces[data[i]];
    } else {
      head += static_cast<char>(data[i]);
    }
  }
  const std::optional<bool> want = Prolog(head);
  if (!want) return 0;
  if (norvex::grabber::BeginsXmltvDocument(head) != *want)
    norvex::fuzz::Fail(*want ? "an XMLTV head is not taken for one" : "a head taken for XMLTV",
                       head, "");
  return 0;
}
