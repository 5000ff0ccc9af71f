#include "acquire/download_words.h"

#include "base/text.h"

namespace norvex {

namespace {

// The meaning of the HTTP statuses a guide site is likely to give.
std::u16string_view HttpStatusWords(int32_t status) {
  switch (status) {
    case 400:
      return u"不正な要求";
    case 401:
      return u"認証が必要";
    case 403:
      return u"アクセス禁止";
    case 404:
      return u"ページがありません";
    case 408:
      return u"要求の時間切れ";
    case 410:
      return u"ページは削除されました";
    case 429:
      return u"要求が多すぎます";
    case 500:
      return u"サーバー内部のエラー";
    case 502:
      return u"ゲートウェイのエラー";
    case 503:
      return u"サービスを利用できません";
    case 504:
      return u"ゲートウェイの時間切れ";
    default:
      break;
  }
  // Reached by statuses without words of their own: 418 becomes 要求のエラー, 507 becomes サーバーのエラー.
  // Outside 400 to 599 the result is empty, which makes the caller leave out the brackets.
  if (status >= 500 && status <= 599) return u"サーバーのエラー";
  if (status >= 400 && status <= 499) return u"要求のエラー";
  return u"";
}

std::u16string_view KindWords(DownloadFailureKind kind) {
  using Kind = DownloadFailureKind;
  switch (kind) {
    case Kind::kRefused:
      return u"接続を拒否されました";
    case Kind::kCannotConnect:
      return u"接続できません";
    case Kind::kTimedOut:
      return u"応答がないまま時間切れになりました";
    case Kind::kTooSlow:
      return u"受信が続いたまま時間の上限に達したので打ち切りました";
    case Kind::kNameNotResolved:
      return u"ホスト名を解決できません";
    case Kind::kUnreachable:
      return u"ホストに到達できません";
    case Kind::kConnectionLost:
      return u"接続が途中で切れました";
    case Kind::kCutOff:
      return u"ページが途中で切れました";
    case Kind::kSecureChannel:
      return u"TLS の接続か証明書の確認に失敗しました";
    case Kind::kBadAddress:
      return u"アドレスが正しくないか http/https ではありません";
    case Kind::kTooManyRedirects:
      return u"転送 (リダイレクト) が多すぎます";
    case Kind::kBadAnswer:
      return u"サーバーの応答を HTTP として読めません";
    case Kind::kWriteFailed:
      return u"受信ファイルに書き込めません";
    case Kind::kHttpStatus:
    case Kind::kUnknown:
      break;
  }
  return u"受信できませんでした";
}

}  // namespace

std::u16string DownloadFailureWords(const DownloadFailure& failure, int32_t status) {
  if (failure.kind == DownloadFailureKind::kHttpStatus) {
    std::u16string words = u"サーバーが HTTP " + Decimal(status);
    if (const std::u16string_view meaning = HttpStatusWords(status); !meaning.empty()) {
      words += u" (" + std::u16string(meaning) + u")";
    }
    return words + u" を返しました";
  }
  std::u16string words(KindWords(failure.kind));
  // The reason is UTF-8 and must be converted before it joins UTF-16 text.
  if (!failure.reason.empty()) words += u" (" + Utf8ToText(failure.reason) + u")";
  return words;
}

}  // namespace norvex
