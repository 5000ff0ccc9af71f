#include "grabber/output_target.h"

#include <cstdio>
#include <system_error>

#include "base/path_text.h"
#include "base/replace_file.h"

namespace norvex::grabber {

namespace {

namespace fs = std::filesystem;

// Enough of a document for its declaration, its doctype and the tv element's attributes.
constexpr size_t kHeadBytes = 4096;

bool Delimits(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>'; }

// Whether text holds name followed by a blank or the end of a tag.
bool HoldsTag(std::string_view text, std::string_view name) {
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const size_t after = at + name.size();
    if (after < text.size() && Delimits(text[after])) return true;
  }
  return false;
}

}  // namespace

bool BeginsXmltvDocument(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || bytes[first] != '<') return false;
  return HoldsTag(bytes, "<tv") || HoldsTag(bytes, "<!DOCTYPE tv");
}

OutputTarget CheckOutput(const fs::path& file, const std::vector<KeptFile>& own) {
  if (std::u16string kept = KeptFileRefusal(file, own); !kept.empty()) return {false, kept};
  constexpr char16_t kNotXmltv[] = u"XMLTV の文書ではないので上書きしません";
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::directory:  // the write names the reason
      return {};
    case fs::file_type::fifo:
    case fs::file_type::character:
      return {true, u""};
    case fs::file_type::regular:
      break;
    default:
      return {false, kNotXmltv};
  }
  std::FILE* in = OpenFile(ReplacedFile(file), "rb");
  if (in == nullptr) return {};  // the write names the reason
  std::string head(kHeadBytes, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), in));
  std::fclose(in);
  if (head.empty() || BeginsXmltvDocument(head)) return {};
  return {false, kNotXmltv};
}

}  // namespace norvex::grabber
