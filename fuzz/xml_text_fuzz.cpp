// The XML writer over arbitrary text: what it writes parses as XML (libxml2), and element text
// and attribute values read back as written, less only what XML 1.0 cannot carry.
//
// Input: UTF-16LE code units, cut at U+0000 into an attribute value and element texts.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "guidedb/xml_text.h"

namespace {

using namespace norvex;

std::string Content(xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

// True when every character of text that XML carries is a White_Space character (a pair of
// surrogates is a character beyond them).
bool OnlyWhiteSpace(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      const bool pair =
          c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      if (pair) return false;
      continue;
    }
    if (fuzz::XmlCarried(std::u16string_view(&text[i], 1)).empty()) continue;
    const bool blank = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
                       (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                       c == 0x205F || c == 0x3000;
    if (!blank) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string units =
      fuzz::Utf16Units(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::u16string> texts;
  for (size_t from = 0;;) {
    const size_t at = units.find(u'\0', from);
    texts.push_back(units.substr(from, at == std::u16string::npos ? at : at - from));
    if (at == std::u16string::npos) break;
    from = at + 1;
  }

  std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  XmlWriter xml(document);
  xml.Open("doc");
  xml.Attribute("value", texts[0]);
  xml.EndAttributes();
  for (size_t i = 1; i < texts.size(); ++i) {
    xml.Open("text");
    xml.Attribute("n", std::string_view("1"));
    xml.TextAndClose("text", texts[i]);
  }
  xml.Close("doc");

  xmlDoc* doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "fuzz.xml",
                              nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) fuzz::Fail("the writer's XML does not parse", document, "");
  xmlNode* root = xmlDocGetRootElement(doc);
  xmlChar* value = xmlGetProp(root, reinterpret_cast<const xmlChar*>("value"));
  const std::string attribute = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  if (attribute != fuzz::XmlCarried(texts[0]))
    fuzz::Fail("attribute value reads back otherwise", attribute, fuzz::XmlCarried(texts[0]));
  size_t i = 1;
  for (xmlNode* node = root->children; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (i >= texts.size()) fuzz::Fail("more elements read than written", document, "");
    const std::string read = Content(node);
    const std::string wanted = fuzz::XmlCarried(texts[i]);
    if (read != wanted) fuzz::Fail("element text reads back otherwise", read, wanted);
    // Blank: every character that is written is white space.
    if (IsBlankXmlText(texts[i]) != OnlyWhiteSpace(texts[i]))
      fuzz::Fail(IsBlankXmlText(texts[i]) ? "text with more than white space taken for blank"
                                          : "white space alone not taken for blank",
                 read, "");
    ++i;
  }
  if (i != texts.size()) fuzz::Fail("fewer elements read than written", document, "");
  xmlFreeDoc(doc);
  return 0;
}
