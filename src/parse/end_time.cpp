#include "parse/end_time.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "base/datetime.h"
#include "base/text.h"

namespace norvex {

namespace {

constexpr int64_t kMinutesPerDay = 24 * 60;
// A cell's style, with its height, stands within this many bytes before its id.
constexpr int32_t kHeightSearchBack = 100;
// Enough characters after "height:" for the number and "px".
constexpr int32_t kHeightTextLength = 10;
// The chart is requested with cells of 3 px a minute: px pixels stand for (px + 3) / 3 minutes.
constexpr double kPixelsPerMinute = 3;
// How far the debug log looks for the summary text after its marker, and how much it shows.
constexpr int64_t kSummarySearchBytes = 2000;
constexpr int32_t kSummaryShown = 30;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The height text before "px": a decimal number, optionally with a fraction, blanks around it.
std::optional<double> ReadHeight(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  size_t digits = 0;
  const size_t whole_start = i;
  while (i < text.size() && IsAsciiDigit(text[i])) ++i;
  // The text is short enough for any run of digits to be read exactly.
  double value =
      static_cast<double>(ReadDecimal(text.substr(whole_start, i - whole_start)).value_or(0));
  digits += i - whole_start;
  if (i < text.size() && text[i] == u'.') {
    double scale = 0.1;
    for (++i; i < text.size() && IsAsciiDigit(text[i]); ++i, ++digits, scale /= 10) {
      value += (text[i] - u'0') * scale;
    }
  }
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (digits == 0 || i != text.size()) return std::nullopt;
  return value;
}

// Nearest whole number, halves to the even neighbour.
int64_t RoundHalfEven(double x) {
  const double lower = std::floor(x);
  const double diff = x - lower;
  auto n = static_cast<int64_t>(lower);
  if (diff > 0.5 || (diff == 0.5 && n % 2 != 0)) ++n;
  return n;
}

// Minutes of an "h:mm" / "hh:mm" time of day, or nullopt.
std::optional<int> ReadTimeOfDay(std::u16string_view text) {
  const size_t colon = text.find(u':');
  if (colon == std::u16string_view::npos || colon < 1 || colon > 2 || text.size() != colon + 3) {
    return std::nullopt;
  }
  const std::optional<int64_t> hours = ReadDecimal(text.substr(0, colon), 23);
  const std::optional<int64_t> minutes = ReadDecimal(text.substr(colon + 1), 59);
  if (!hours || !minutes) return std::nullopt;
  return static_cast<int>(*hours * 60 + *minutes);
}

// "hh:mm" of a number of minutes below a day.
std::u16string HoursMinutes(int64_t minutes) {
  const auto h = static_cast<char16_t>(minutes / 60);
  const auto m = static_cast<char16_t>(minutes % 60);
  return {static_cast<char16_t>(u'0' + h / 10), static_cast<char16_t>(u'0' + h % 10), u':',
          static_cast<char16_t>(u'0' + m / 10), static_cast<char16_t>(u'0' + m % 10)};
}

}  // namespace

std::u16string EstimateEndFromHeight(const PageContext& ctx, int32_t cell_id_position,
                                     std::u16string_view start_text, int rows_before,
                                     std::u16string_view broadcast_day_start) {
  const int32_t x1 =
      FindBytes(ctx, cell_id_position - kHeightSearchBack, cell_id_position, "height:");
  if (x1 == 0) {
    ctx.host.Log(u"etime1 error x1=0");
    return {};
  }
  const std::u16string after = BytesAsText(ctx, x1, kHeightTextLength);
  const size_t px_at = after.find(u"px");
  if (px_at == std::u16string::npos || px_at == 0) {
    ctx.host.Log(u"etim1 error spx=" + after);
    return {};
  }
  const std::optional<double> px = ReadHeight(std::u16string_view(after).substr(0, px_at));
  // The duration is read as a time of day, so a day or more is no estimate either. The whole
  // duration is rounded at once: rounding only the minute would turn 59.5 past an hour into
  // the full hour before it.
  const int64_t minutes =
      px ? RoundHalfEven((*px + kPixelsPerMinute) / kPixelsPerMinute) : kMinutesPerDay;
  if (minutes >= kMinutesPerDay) {
    ctx.host.Log(u"etim1 error spx=" + after);
    return {};
  }
  const bool from_day_start = rows_before == 0 && start_text < broadcast_day_start;
  const std::optional<DateTime> base =
      ParseDateText(from_day_start ? broadcast_day_start : start_text);
  if (!base) return {};
  return FormatDateMinute(AddSeconds(*base, minutes * 60));
}

void SettleEndTime(const PageContext& ctx, const BatchFields& batch, std::u16string_view e1date,
                   std::u16string_view start_text, std::u16string& end_text,
                   std::u16string_view title, int32_t summary_position, int rows_before) {
  const Settings& settings = ctx.settings;
  const std::optional<DateTime> estimate = ParseDateText(e1date);
  const std::optional<DateTime> next_start = ParseDateText(end_text);
  if (estimate && next_start) {
    const int64_t apart =
        std::llabs(ToSerialSeconds(*next_start) - ToSerialSeconds(*estimate)) / 60;
    const std::u16string gap = HoursMinutes(apart % kMinutesPerDay);
    if (gap >= settings.etime_threshold) {
      // An extension that is no time of day extends by nothing.
      const int extension = ReadTimeOfDay(settings.etime_extension).value_or(0);
      const std::u16string e2date = FormatDateMinute(AddSeconds(*estimate, extension * 60));
      if (settings.debug_level > 0) {
        ctx.host.Log(Decimal(rows_before) + u" sdate [" + std::u16string(start_text) + u"[" +
                     std::u16string(title));
        ctx.host.Log(u"edate [" + end_text + u"] e1date[" + std::u16string(e1date) + u"] e2date [" +
                     e2date);
        const auto bound = static_cast<int32_t>(
            std::min<int64_t>(static_cast<int64_t>(summary_position) + kSummarySearchBytes,
                              std::numeric_limits<int32_t>::max()));
        const int32_t w = FindBytes(ctx, summary_position, bound, "summary");
        if (w != 0) {
          ctx.host.Log(Decimal(w - summary_position) + u"Byte " +
                       DecodeText(ctx, w + kClassToText, kSummaryShown, 1));
        }
      }
      if (end_text < e2date) {
        ctx.host.Log(u"e2date\u3000次の番組と重なるので、edateを使用");
      } else {
        end_text = e2date;
      }
    }
  }
  if (rows_before != 0 || !batch.previous_end ||
      start_text >= FormatDateMinute(batch.broadcast_day_start)) {
    return;
  }
  const std::u16string previous_end = FormatDateMinute(*batch.previous_end);
  if (end_text != previous_end) {
    ctx.host.Log(u"\r＊＊＊＊＊＊＊＊＊＊＊思考エラー");
    ctx.host.Log(u"edate [" + end_text + u" bef5[" + previous_end);
  }
}

}  // namespace norvex
