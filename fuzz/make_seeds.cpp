// Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/: small chart pages of
// the sample site with the page target's header, a settings file in code page 932, rows and
// rules for post-processing, and mixed text for the conversions.
//   make_seeds <corpus folder>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/datetime.h"
#include "base/text.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "tools/sample_site/chart_page.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// The page target's header: mode, two positions, a count, the station count, a needle length.
std::string Header(char mode, int32_t a, int32_t b, char count, char stations, char needle) {
  std::string h(1, mode);
  for (int32_t v : {a, b}) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
  }
  h += {count, stations, needle};
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <corpus folder>\n");
    return 2;
  }
  using namespace norvex;
  const fs::path root = argv[1];
  const IconvCharset charset;

  const DateTime day{2024, 5, 1, 5, 0, 0};
  const std::string small = sample::MakeChartPage(day, {.stations = 2, .cells = 4});
  const std::string tiny = sample::MakeChartPage(day, {.stations = 1, .cells = 3});
  Write(root / "page_parser" / "etime0", Header(0, 40, 900, 30, 3, 6) + small);
  Write(root / "page_parser" / "etime1", Header(7, 200, 2000, 60, 2, 8) + small);
  Write(root / "page_parser" / "one_column", Header(3, 0, 400, 15, 2, 4) + tiny);

  const std::u16string ini =
      u"deb=1\r\n"
      u"etime=1 00:10 00:05\r\n"
      u"titlx=3\r\n"
      u"titl=【新】\r\n"
      u"mdb=C:/mAgicTV/\r\n"
      u"2001NHK総合,0101\r\n"
      u"3002ＢＳ１,0102\t注釈\r\n"
      u"chg 【字】,\r\n"
      u"chg ＮＨＫ,NHK\r\n"
      u"top 映画　,\r\n"
      u"cmb 前編,後編\r\n"
      u"CMB1ニュース,「」\r\n"
      u"CMB3天気,\r\n"
      u"numf=０１２\r\n"
      u"numt=012\r\n"
      u"numfx=033440 033441\r\n"
      u"numtx=000051 000052\r\n"
      u"kick=x\r\n"
      u"site=http://127.0.0.1:8080\r\n"
      u"; comment\n lone LF\r";
  const std::string ini_bytes = charset.TextToSJis(ini);
  Write(root / "settings" / "norvex.ini", ini_bytes);
  // The same saved on Linux: UTF-8 with LF ends.
  std::string utf8_lf = TextToUtf8(ini);
  std::erase(utf8_lf, '\r');
  Write(root / "settings" / "norvex-utf8-lf.ini", utf8_lf);

  const std::u16string post =
      u"|\x05"
      u"chg 【字】,|chg ＮＨＫ,NHK|top 映画　,|cmb 前編,後編|CMB1ニュース,「」|"
      u"CMB3天気,|r映画　【字】前編\tあらすじ|r後編\t続き|rニュース「速報」\ta|rニュース\tb|"
      u"r天気\t晴れ|r天気\t晴れ|R2024/05/01 short\trow|r"
      u"ＮＨＫスペシャル　とても長い題名がここに続いてさらに続いてもっと続いて終わらない題名の"
      u"ＮＨＫスペシャル　とても長い題名がここに続いて\t要約";
  Write(root / "post_process" / "rules_and_rows", charset.TextToSJis(post));

  Write(root / "charset" / "utf8", TextToUtf8(u"ＮＨＫ総合 it's ①② ｱｲｳ \U0001F600 ~\\¥"));
  Write(root / "charset" / "sjis", ini_bytes.substr(0, 200));
  Write(root / "charset" / "page", tiny.substr(0, 600));
  return 0;
}
