#include "acquire/batch.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "acquire/browser_fetch.h"
#include "base/text.h"
#include "base/window_log.h"
#include "entries/entry_row.h"
#include "guidedb/store_station.h"
#include "parse/column_parser.h"
#include "parse/page_search.h"

namespace norvex {

namespace {

namespace fs = std::filesystem;

constexpr char kDownloadFile[] = "stp1.tmp";
constexpr char kReplacementFile[] = "stp1_ok.tmp";

struct DayRange {
  int first = 0;
  int last = 0;
};

// The range follows the first character of Combo1's text, compared by character code.
std::optional<DayRange> DayRangeOf(std::u16string_view choice, int day_count) {
  if (choice.empty()) return std::nullopt;
  const char16_t c = choice.front();
  if (c == u'A') return DayRange{0, day_count};
  if (c == u'B') return DayRange{0, 1};
  if (c >= u'0' && c <= u'9') return DayRange{c - u'0', c - u'0'};
  return std::nullopt;
}

PageContext PageOf(AppState& state, const Platform& platform) {
  return PageContext{state.page, platform.window, platform.charset, state.settings,
                     state.conversion_counter};
}

std::u16string FileName(const fs::path& file) { return Utf8ToText(file.string()); }

// Reads the whole file into the page buffer and sets ProgressBar1's maximum to its length. A
// file that cannot be had leaves the page empty, so no station finds a column and nothing in
// the database is touched; the reason goes to the log.
void LoadPage(AppState& state, Window& window, const fs::path& file) {
  state.page.clear();
  std::u16string reason;
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    reason = u"ファイルがありません";
  } else {
    std::ifstream in(file, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff length = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (length < 0) {
      reason = u"読み込めません";
    } else if (length > std::numeric_limits<int32_t>::max()) {
      // Page positions are 32-bit.
      reason = u"大きすぎます";
    } else if (length == 0) {
      reason = u"空です";
    } else {
      state.page.resize(static_cast<size_t>(length));
      in.seekg(0, std::ios::beg);
      in.read(reinterpret_cast<char*>(state.page.data()), length);
      if (!in) {
        state.page.clear();
        reason = u"読み込めません";
      }
    }
  }
  if (!reason.empty()) Log(window, u"ページファイル " + FileName(file) + u" : " + reason);
  window.SetProgressMax(Control::ProgressBar1, static_cast<int>(state.page.size()));
}

std::u16string SizeLine(std::u16string_view target_date, std::u16string_view label, size_t n) {
  return std::u16string(target_date) + std::u16string(label) + u" " +
         DecimalWithSeparators(static_cast<int64_t>(n)) + u"Bytes";
}

// With kick= set, a failed direct download is fetched by driving the browser, which sets status
// to its result; returns whether it ran. Without a desktop to drive (no display) the failure
// goes the direct download's way, said once per batch.
bool FetchedByBrowser(AppState& state, const Platform& platform, const std::string& address,
                      const fs::path& download_file, int32_t& status, bool& no_desktop_noted) {
  if (status == 0 || state.settings.kick.empty()) return false;
  if (platform.desktop == nullptr) {
    if (!no_desktop_noted) {
      Log(platform.window,
          u"ブラウザでの取得 (kick=) には画面が要ります: 画面がないため使いません");
      no_desktop_noted = true;
    }
    return false;
  }
  const BrowserContext browser{platform.window, *platform.desktop, platform.charset, state};
  status = FetchWithBrowser(browser, address, download_file);
  return true;
}

}  // namespace

std::string ChartPageAddress(const std::string& site, const DateTime& target_date) {
  return site + "/m/chart.action?id=-1&head=" + FormatCompactDate(target_date) + "0500" +
         "&span=30&chartWidth=950&cellHeight=3&sticky=true" +
         "&descriptive=true&iepgType=1&buttonType=0";
}

void RunBatch(AppState& state, const Platform& platform) {
  Window& window = platform.window;
  Settings& settings = state.settings;
  BatchFields& batch = state.batch;

  fs::path download_file = kDownloadFile;
  const int stations = static_cast<int>(settings.stations.size());
  const int progress_max = stations * (settings.day_count + 1);
  window.SetProgressMax(Control::ProgressBar2, progress_max);
  window.SetProgressValue(Control::ProgressBar2, 0);

  const DateTime start = platform.clock.Now();
  batch.today = FormatDate(start);
  batch.purge_cutoff = FormatDate(AddDays(start, -2));

  const std::u16string choice = window.Text(Control::Combo1);
  const std::optional<DayRange> range = DayRangeOf(choice, settings.day_count);
  if (!range) {
    Log(window, u"日付範囲が不明です [" + choice + u"]");
    return;
  }

  bool no_desktop_noted = false;
  for (int i = range->first; i <= range->last; ++i) {
    window.SetText(Control::Text1, u"受信中");
    window.Repaint(Control::Text1);

    const DateTime target = AddDays(platform.clock.Now(), i);
    batch.target_date = FormatDate(target);
    batch.broadcast_day_start = batch.target_date + u" 05:00";
    Log(window, u"+++++");

    const std::string address = ChartPageAddress(settings.site, target);
    int32_t status = platform.downloader.Download(address, download_file);
    Log(window, Utf8ToText(address));
    if ((settings.debug_level & 8) != 0) status = -1;

    const bool by_browser =
        FetchedByBrowser(state, platform, address, download_file, status, no_desktop_noted);
    if (status != 0) {
      const Answer answer = window.MessageBox(
          u"MY番組表 受信に失敗しました\rReturn " + Hex32(status) + u"\r終了しますか？",
          Buttons::kYesNo);
      if (answer == Answer::kYes) return;
      const std::string top_address = settings.site + "/";
      const int32_t top_status = platform.downloader.Download(top_address, download_file);
      Log(window, Utf8ToText(top_address));
      if (top_status != 0) {
        window.MessageBox(
            u"TOP画面　受信に失敗しました\rReturn " + Hex32(top_status) + u"終了します",
            Buttons::kOk);
        return;
      }
    }
    if (!by_browser) window.Yield();

    LoadPage(state, window, download_file);
    Log(window, SizeLine(batch.target_date, u" D/L Size =", state.page.size()));
    if (settings.debug_level == 0) {
      std::error_code ec;
      fs::remove(download_file, ec);
    }

    if (status != 0) {
      const PageContext top = PageOf(state, platform);
      const int32_t marker = FindBytes(top, 17000, 20000, "strong");
      if (marker == 0) return;
      const std::u16string excerpt = DecodeText(top, marker - 40, 100, 1);
      window.MessageBox(u"TOP PAGE\r" + Hex32(marker) + u"]" + excerpt, Buttons::kOk);
      if (settings.debug_level > 0) {
        download_file = kReplacementFile;
        LoadPage(state, window, download_file);
        Log(window, SizeLine(batch.target_date, u" new D/L Size =", state.page.size()));
      }
    }

    const PageContext page = PageOf(state, platform);
    int32_t position = 0;
    for (int s = 0; s < stations; ++s) {
      Station& station = settings.stations[static_cast<size_t>(s)];
      window.SetText(Control::Text1, u"解析中");
      if (i == range->first) station.carried_end.clear();
      batch.previous_end = station.carried_end;
      batch.cell_id_prefix = u"cell-";
      position = ParseStationColumn(page, batch, position, station.name) + 1;

      StoreContext store{window, platform.database,       platform.charset, settings,
                         batch,  state.conversion_counter};
      StoreStation(store, station.code, station.name);

      const int rows = window.ItemCount(Control::List2);
      if (rows > 0) {
        station.carried_end =
            std::u16string(Columns(window.Item(Control::List2, rows - 1), 29, 44));
      }
      window.Clear(Control::List2);

      // A typed digit 8 or 9 runs past the full batch's maximum; the bar stops there.
      const int value = stations * i + s;
      window.SetProgressValue(Control::ProgressBar2, std::min(value, progress_max));
      window.SetText(Control::Text2, Decimal(value + 1) + u"/" + Decimal(progress_max));
      if (!BatchRunning(window)) return;
    }
  }
}

}  // namespace norvex
