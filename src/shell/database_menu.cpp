/*
 * Runs the database menu: each handler takes a MaintenanceContext, passes the work to a
 * maintenance function and turns its outcome into a message for the user. The handlers that delete
 * or compact ask for confirmation first and return untouched on Cancel. Failures go through
 * ReportFailure to Report, which both shows and logs them. A table ties each menu control to its
 * handler, and DatabaseMenuItemOf looks a control up in it.
 */
#include "shell/database_menu.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/datetime.h"
#include "base/text.h"
#include "guidedb/guide_connection.h"
#include "guidedb/guide_database.h"
#include "guidedb/maintenance.h"

namespace norvex {

namespace {

// Lines of the confirmations.
constexpr char16_t kStationLineHead[] = u"番組表から、この局[";
constexpr char16_t kStationLineTail[] = u"]のデータを削除します。";
constexpr char16_t kBeforeTodayLine[] = u"今日より昔のデータを削除します。";
constexpr char16_t kEverythingLine[] = u"番組表から、D/Lしたデータを　全て削除します。";
constexpr char16_t kReservationsStayLine[] = u"・おまかせ等は残ります。";
constexpr char16_t kSizeStaysLine[] = u"・D/B　のサイズ自体は、小さくなりません。";
constexpr char16_t kLookInTheFolderLine[] = u"・（D/B操作　フォルダを開くで確認してください）";
// Differs from kLookInTheFolderLine only by the blank before the last words; the station
// confirmation uses this one, the other two deletions the one above.
constexpr char16_t kLookInTheFolderStationLine[] =
    u"・（D/B操作　フォルダを開く で確認してください）";
constexpr char16_t kCompactLine[] = u"D/B　の最適化（削除レコードをCutし、サイズを小さくします。）";
constexpr char16_t kCheckAfterCompactLine[] = u"・実行後にmAgicガイド等で確認ください";

// First lines of the failure messages.
constexpr char16_t kFolderFailed[] = u"フォルダを開けませんでした。";
constexpr char16_t kExportFailed[] =
    u"おまかせを書き出せませんでした。前の autores.prn は元のままです。";
constexpr char16_t kDeleteFailed[] = u"削除できませんでした。D/B は元のままです。";
constexpr char16_t kCompactFailed[] = u"最適化できませんでした。D/B は元のままです。";
constexpr char16_t kNoStationHead[] = u"この局[";
constexpr char16_t kNoStationTail[] = u"]のデータは D/B にありません。何も削除していません。";
constexpr char16_t kHowToNameAStation[] =
    u"局は、ボタンの横の欄の先頭に局コード（norvex.ini の局の行のコンマの後の 4 文字）を入力して"
    u"指定してください。";

// The station code is the start of Combo1's text.
constexpr size_t kStationCodeLength = 4;

// Shows and logs a failure: a first line that says what did not happen, then the reason.
void Report(ScreenPort& host, std::u16string_view head, std::u16string_view reason) {
  // The same two parts are joined twice: by a CR for the message, and by a blank for the log,
  // where the reason's own line breaks are flattened too so that the entry stays on one line.
  std::u16string text(head);
  text += u'\r';
  text += reason;
  host.Tell(text);
  std::u16string line(head);
  line += u' ';
  line += LineBreaksToBlanks(reason);
  host.LogAndSelect(line);
}

// Any result but kFailed passes silently, so a caller that wants another one told, such as
// kNoSuchStation, must handle it itself.
void ReportFailure(ScreenPort& host, std::u16string_view head, const MaintenanceOutcome& outcome) {
  if (outcome.result == MaintenanceOutcome::Result::kFailed) Report(host, head, outcome.failure);
}

// Shows the lines, one CR between them, with OK and Cancel; true for OK.
bool Confirmed(ScreenPort& host, std::initializer_list<std::u16string_view> lines) {
  std::u16string text;
  bool first = true;
  for (std::u16string_view line : lines) {
    // The CR goes before every line but the first, so an empty line in the list shows as a blank
    // row: {A, "", B} becomes A, CR, CR, B.
    if (!first) text += u'\r';
    text += line;
    first = false;
  }
  return host.Confirm(text);
}

// A wait for another program's lock is logged, once per wait.
GuideFile GuideOf(MaintenanceContext& ctx) {
  // The callback holds the host by reference, so the GuideFile must not be used after the host is
  // gone.
  return {GuideDatabasePath(ctx.settings), ctx.settings.database_password,
          [&host = ctx.host] { host.Log(kLockWaitLine); }};
}

// The guide's today at 00:00.
DateTime Today(const Clock& clock, const Settings& settings) {
  // Keeping only year, month and day drops the time: 14:20 on 3 May becomes 00:00 on 3 May, in the
  // time zone of the settings.
  const DateTime now = GuideNow(clock, settings.time_zone);
  return DateTime{now.year, now.month, now.day};
}

constexpr DatabaseMenuItem kDatabaseMenu[] = {
    {Control::mnu_dbfold, false, mnu_dbfold_Click},
    {Control::mnu_autOut, true, mnu_autOut_Click},
    {Control::mnu_del1kalld, true, mnu_del1kalld_Click},
    {Control::mnu_delallbef, true, mnu_delallbef_Click},
    {Control::mnu_delallev, true, mnu_delallev_Click},
    {Control::mnu_compact, true, mnu_compact_Click},
};

}  // namespace

void mnu_dbfold_Click(MaintenanceContext& ctx) {
  ReportFailure(ctx.host, kFolderFailed,
                OpenGuideFolder(ctx.shell, ctx.settings.database_directory));
}

void mnu_autOut_Click(MaintenanceContext& ctx) {
  ReportFailure(ctx.host, kExportFailed,
                ExportAutores(ctx.database, GuideOf(ctx), ctx.charset, kAutoresExportName));
}

void mnu_del1kalld_Click(MaintenanceContext& ctx) {
  const std::u16string text = ctx.host.StationChoice();
  // The joined first line is a temporary that the list only views; it lives until the whole
  // condition has been evaluated, which covers the call.
  if (!Confirmed(ctx.host, {std::u16string(kStationLineHead) + text + kStationLineTail, u"",
                            kReservationsStayLine, kSizeStaysLine, kLookInTheFolderStationLine})) {
    return;
  }
  // A text shorter than four characters is taken whole and an empty one gives an empty code;
  // substr from 0 never throws.
  const std::u16string code = text.substr(0, kStationCodeLength);
  const MaintenanceOutcome outcome = DeleteStationDays(ctx.database, GuideOf(ctx), code);
  if (outcome.result == MaintenanceOutcome::Result::kNoSuchStation) {
    Report(ctx.host, kNoStationHead + code + kNoStationTail, kHowToNameAStation);
  }
  ReportFailure(ctx.host, kDeleteFailed, outcome);
}

void mnu_delallbef_Click(MaintenanceContext& ctx) {
  if (!Confirmed(ctx.host, {kBeforeTodayLine, u"", kReservationsStayLine, kSizeStaysLine,
                            kLookInTheFolderLine})) {
    return;
  }
  // Today is handed over as a function, so the clock is read when DeleteDaysBefore calls it, not
  // while the confirmation is open.
  ReportFailure(ctx.host, kDeleteFailed, DeleteDaysBefore(ctx.database, GuideOf(ctx), [&ctx] {
                  return Today(ctx.clock, ctx.settings);
                }));
}

void mnu_delallev_Click(MaintenanceContext& ctx) {
  if (!Confirmed(ctx.host, {kEverythingLine, u"", kReservationsStayLine, kSizeStaysLine,
                            kLookInTheFolderLine})) {
    return;
  }
  ReportFailure(ctx.host, kDeleteFailed, DeleteAllDays(ctx.database, GuideOf(ctx)));
}

void mnu_compact_Click(MaintenanceContext& ctx) {
  if (!Confirmed(ctx.host, {kCompactLine, u"", kCheckAfterCompactLine})) return;
  ReportFailure(ctx.host, kCompactFailed, CompactGuide(ctx.database, GuideOf(ctx)));
}

// The pointer leads into the constant table and stays valid for the whole run; a control without
// an entry gives nullptr, which the caller must check.
const DatabaseMenuItem* DatabaseMenuItemOf(Control control) {
  for (const DatabaseMenuItem& item : kDatabaseMenu) {
    if (item.control == control) return &item;
  }
  return nullptr;
}

}  // namespace norvex
