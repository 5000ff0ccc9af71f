/*
 * Checks which paths a grab may write its XMLTV document to, and how an existing document is
 * recognised by its beginning. The first test lays out a folder with documents, a link, a
 * subfolder and a socket, then asks CheckOutput about each path together with the list of files
 * the grab keeps for itself. The second gives short texts straight to BeginsXmltvDocument. The
 * answers depend on what is on disk, so the folder has to be complete before the paths are
 * checked.
 */
#include "grabber/output_target.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/text.h"
#include "tests/support/test_support.h"

namespace norvex::grabber {
namespace {

namespace fs = std::filesystem;
using norvex::testing::TempDir;
using norvex::testing::WriteFile;

TEST(CheckOutputTest, TheGrabsOwnFilesAndWhatIsNoXmltvAreRefusedTheRestTaken) {
  TempDir dir;
  const fs::path guide = dir / "grab.guide";
  fs::create_directories(guide);
  WriteFile(guide / "mAgicTV5.mdb", std::string("SQLite format 3\0", 16));
  WriteFile(dir / "grab.conf", "site=http://127.0.0.1:8080\r\n");
  // The lock file is listed but not created: it must be refused by its path alone, while new.xml,
  // just as absent, is accepted.
  const std::vector<KeptFile> own = {{guide / "mAgicTV5.mdb", u"番組表データベース"},
                                     {dir / "grab.conf", u"設定ファイル"},
                                     {guide / "norvex4.lock", u"番組表フォルダのロック"}};
  // One of the grab's own files must be recognised through a link too, as it must through the ".."
  // path in the table.
  fs::create_symlink(guide / "mAgicTV5.mdb", dir / "linked.xml");
  const std::string xmltv_head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n";
  WriteFile(dir / "ours.xml", std::string(kXmltvDocumentHead) + "\n</tv>\n");
  WriteFile(dir / "other.xml", xmltv_head + "<tv generator-info-name=\"tv_grab_xx\">\n</tv>\n");
  WriteFile(dir / "bare.xml", "\xEF\xBB\xBF\r\n<tv>\n</tv>\n");
  WriteFile(dir / "empty.xml", "");
  WriteFile(dir / "rss.xml", "<?xml version=\"1.0\"?>\n<rss><channel><tvx/></channel></rss>\n");
  WriteFile(dir / "notes.txt", "tv listings: see <tv> later");
  fs::create_directories(dir / "folder.xml");
  const fs::path socket_path = dir / "guide.sock";
  // Binding a Unix socket leaves an entry in the folder that is neither a regular file nor a
  // folder; it is expected to be refused and not treated as a stream like /dev/null.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    fs::path file;
    bool stream;
    std::u16string refusal;
  };
  const std::u16string not_xmltv = u"XMLTV の文書ではないので上書きしません";
  const Case cases[] = {
      {dir / "new.xml", false, u""},
      {dir / "empty.xml", false, u""},
      {dir / "ours.xml", false, u""},
      {dir / "other.xml", false, u""},
      {dir / "bare.xml", false, u""},
      {dir / "folder.xml", false, u""},  // the write names the reason
      {"/dev/null", true, u""},
      {guide / "mAgicTV5.mdb", false, u"番組表データベースなので上書きしません"},
      {dir / "linked.xml", false, u"番組表データベースなので上書きしません"},
      {dir / "grab.guide" / ".." / "grab.conf", false, u"設定ファイルなので上書きしません"},
      {guide / "norvex4.lock", false, u"番組表フォルダのロックなので上書きしません"},
      {dir / "rss.xml", false, not_xmltv},
      {dir / "notes.txt", false, not_xmltv},
      {socket_path, false, not_xmltv},
  };
  for (const Case& c : cases) {
    const OutputTarget target = CheckOutput(c.file, own);
    EXPECT_EQ(target.stream, c.stream) << c.file;
    EXPECT_EQ(TextToUtf8(target.refusal), TextToUtf8(c.refusal)) << c.file;
  }
  ::close(sock);
}

// The prolog is read as XML reads it, so that neither an XMLTV document is refused nor another
// page that mentions <tv> is taken.
TEST(BeginsXmltvDocumentTest, ReadsTheRootElementsNameAfterTheProlog) {
  // A document type decides by its name before any element is seen, so "html" is refused though
  // <tv> follows. "<!-->" opens a comment without closing it: in "<!--> <tv> -->" the <tv> is
  // still inside, and the root is the html after it. In the last row the comment swallows <tvx>,
  // and the root is tv.
  const struct {
    const char* head;
    bool xmltv;
  } kCases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv/>", true},
      {"<!DOCTYPE\ttv SYSTEM \"xmltv.dtd\">", true},
      {"<!-- made by hand -->\n<?xml-stylesheet href=\"a.xsl\"?>\r\n<tv source-info-name=\"x\">",
       true},
      {"\xEF\xBB\xBF<tv>", true},
      {"<html><body><!-- <tv > --></body></html>", false},
      {"<?xml version=\"1.0\"?><!-- <tv> --><rss>", false},
      {"<!DOCTYPE html><tv>", false},
      {"<tvx>", false},
      {"<!-- a comment that the head cuts", false},
      {"text <tv>", false},
      {"<!--> <tv> -->\n<html>", false},
      {"<!---><tvx> -->\n<tv>", true},
  };
  for (const auto& c : kCases) EXPECT_EQ(BeginsXmltvDocument(c.head), c.xmltv) << c.head;
}

}  // namespace
}  // namespace norvex::grabber
