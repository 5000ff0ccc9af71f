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

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether text, just after "<" or "<!DOCTYPE ", names the element tv.
bool NamesTv(std::string_view text) {
  if (!text.starts_with("tv") || text.size() == 2) return false;
  const char after = text[2];
  return IsXmlBlank(after) || after == '>' || after == '/' || after == '[';
}

}  // namespace

bool BeginsXmltvDocument(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // The prolog as XML reads it: declaration, comments, processing instructions and blanks, then
  // the doctype or the root element, which must be tv.
  for (;;) {
    while (!bytes.empty() && IsXmlBlank(bytes.front())) bytes.remove_prefix(1);
    std::string_view opening;
    std::string_view end;
    if (bytes.starts_with("<?")) {
      opening = "<?";
      end = "?>";
    } else if (bytes.starts_with("<!--")) {
      // The end is looked for after the opening's dashes: "<!-->" opens a comment and ends none.
      opening = "<!--";
      end = "-->";
    } else if (bytes.starts_with("<!DOCTYPE")) {
      bytes.remove_prefix(9);
      if (bytes.empty() || !IsXmlBlank(bytes.front())) return false;
      while (!bytes.empty() && IsXmlBlank(bytes.front())) bytes.remove_prefix(1);
      return NamesTv(bytes);
    } else if (bytes.starts_with("<")) {
      return NamesTv(bytes.substr(1));
    } else {
      return false;
    }
    const size_t at = bytes.find(end, opening.size());
    if (at == std::string_view::npos) return false;
    bytes.remove_prefix(at + end.size());
  }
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
