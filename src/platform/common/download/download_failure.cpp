/*
 * Classifies what a failed transfer left behind: whether an HTTP status is worth another try, how
 * long the server asked to wait, and which DownloadFailureKind an error number belongs to. The
 * three functions depend on nothing but their argument, keep no state and do not call one another,
 * so they can be used in any order. Input they do not recognise has a defined result: false,
 * nullopt or kUnknown.
 */
#include "platform/common/download/download_failure.h"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#include <winhttp.h>
#include <winsock2.h>
#endif

namespace norvex {

namespace {

// In seconds. It is both the longest wait RetryAfterSeconds returns and the point where it stops
// accumulating digits.
constexpr int64_t kOneDay = 86400;

// The error codes of WinHTTP and Windows Sockets, by number, so that they are read alike on every
// system (the Windows build checks them against its headers below).
constexpr int32_t kWinHttpBase = 12000;
// The WinHTTP codes are written as offsets from the base, so this one is 12002. The Windows
// Sockets codes further down are written out whole because they do not share that base.
constexpr int32_t kTimeout = kWinHttpBase + 2;
constexpr int32_t kInvalidUrl = kWinHttpBase + 5;
constexpr int32_t kUnrecognizedScheme = kWinHttpBase + 6;
constexpr int32_t kNameNotResolved = kWinHttpBase + 7;
constexpr int32_t kCannotConnect = kWinHttpBase + 29;
constexpr int32_t kConnectionError = kWinHttpBase + 30;
constexpr int32_t kCertDateInvalid = kWinHttpBase + 37;
constexpr int32_t kCertCnInvalid = kWinHttpBase + 38;
constexpr int32_t kClientCertNeeded = kWinHttpBase + 44;
constexpr int32_t kInvalidCa = kWinHttpBase + 45;
constexpr int32_t kCertRevFailed = kWinHttpBase + 57;
constexpr int32_t kInvalidServerResponse = kWinHttpBase + 152;
constexpr int32_t kRedirectFailed = kWinHttpBase + 156;
constexpr int32_t kSecureChannelError = kWinHttpBase + 157;
constexpr int32_t kInvalidCert = kWinHttpBase + 169;
constexpr int32_t kCertRevoked = kWinHttpBase + 170;
constexpr int32_t kSecureFailure = kWinHttpBase + 175;
constexpr int32_t kCertWrongUsage = kWinHttpBase + 179;
constexpr int32_t kWriteFault = 29;  // ERROR_WRITE_FAULT
constexpr int32_t kWsaNetUnreachable = 10051;
constexpr int32_t kWsaConnectionAborted = 10053;
constexpr int32_t kWsaConnectionReset = 10054;
constexpr int32_t kWsaTimedOut = 10060;
constexpr int32_t kWsaConnectionRefused = 10061;
constexpr int32_t kWsaHostUnreachable = 10065;
constexpr int32_t kWsaHostNotFound = 11001;

#if defined(_WIN32)
// This runs at compile time and only on Windows; elsewhere nothing compares the numbers. A
// constant added above needs its own term here, or a mistyped value would quietly fall to kUnknown
// or to another kind.
static_assert(kTimeout == ERROR_WINHTTP_TIMEOUT && kInvalidUrl == ERROR_WINHTTP_INVALID_URL &&
              kUnrecognizedScheme == ERROR_WINHTTP_UNRECOGNIZED_SCHEME &&
              kNameNotResolved == ERROR_WINHTTP_NAME_NOT_RESOLVED &&
              kCannotConnect == ERROR_WINHTTP_CANNOT_CONNECT &&
              kConnectionError == ERROR_WINHTTP_CONNECTION_ERROR &&
              kCertDateInvalid == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID &&
              kCertCnInvalid == ERROR_WINHTTP_SECURE_CERT_CN_INVALID &&
              kClientCertNeeded == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED &&
              kInvalidCa == ERROR_WINHTTP_SECURE_INVALID_CA &&
              kCertRevFailed == ERROR_WINHTTP_SECURE_CERT_REV_FAILED &&
              kInvalidServerResponse == ERROR_WINHTTP_INVALID_SERVER_RESPONSE &&
              kRedirectFailed == ERROR_WINHTTP_REDIRECT_FAILED &&
              kSecureChannelError == ERROR_WINHTTP_SECURE_CHANNEL_ERROR &&
              kInvalidCert == ERROR_WINHTTP_SECURE_INVALID_CERT &&
              kCertRevoked == ERROR_WINHTTP_SECURE_CERT_REVOKED &&
              kSecureFailure == ERROR_WINHTTP_SECURE_FAILURE &&
              kCertWrongUsage == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE &&
              kWriteFault == ERROR_WRITE_FAULT && kWsaNetUnreachable == WSAENETUNREACH &&
              kWsaConnectionAborted == WSAECONNABORTED && kWsaConnectionReset == WSAECONNRESET &&
              kWsaTimedOut == WSAETIMEDOUT && kWsaConnectionRefused == WSAECONNREFUSED &&
              kWsaHostUnreachable == WSAEHOSTUNREACH && kWsaHostNotFound == WSAHOST_NOT_FOUND);
#endif

}  // namespace

// Statuses outside the list count as final, including other 5xx ones such as 501.
bool TransientHttpStatus(long status) {
  switch (status) {
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

std::optional<std::chrono::seconds> RetryAfterSeconds(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // The end is also stripped of CR and LF, so a value cut from a raw header line still parses:
  // "120\r\n" gives 120.
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                            value.back() == '\n')) {
    value.remove_suffix(1);
  }
  // Blank text is no wait at all, unlike "0", which gives zero seconds.
  if (value.empty()) return std::nullopt;
  int64_t seconds = 0;
  for (char c : value) {
    // A sign, a decimal point or the date form ends here with nullopt. The check covers every
    // character, even after the number has reached the cap, so "999999x" is rejected too.
    if (c < '0' || c > '9') return std::nullopt;
    // Stopping at a day keeps a digit string of any length from overflowing: the largest possible
    // result is 86399 * 10 + 9 = 863999. For "1000000" the value grows to 100000, the last digit
    // is skipped, and the return below lowers it to 86400.
    if (seconds < kOneDay) seconds = seconds * 10 + (c - '0');
  }
  return std::chrono::seconds(seconds < kOneDay ? seconds : kOneDay);
}

// Both number ranges can arrive here, so codes of the same meaning share a kind: 12002 and 10060
// are both kTimedOut.
DownloadFailureKind WinHttpErrorKind(int32_t error) {
  using Kind = DownloadFailureKind;
  switch (error) {
    case kWsaConnectionRefused:
      return Kind::kRefused;
    // WinHTTP says "cannot connect" for a refusal and an unreachable host alike.
    case kCannotConnect:
      return Kind::kCannotConnect;
    case kTimeout:
    case kWsaTimedOut:
      return Kind::kTimedOut;
    case kNameNotResolved:
    case kWsaHostNotFound:
      return Kind::kNameNotResolved;
    case kWsaNetUnreachable:
    case kWsaHostUnreachable:
      return Kind::kUnreachable;
    case kConnectionError:
    case kWsaConnectionReset:
    case kWsaConnectionAborted:
      return Kind::kConnectionLost;
    // Certificate and TLS failures are merged into one kind, so the caller cannot tell an expired
    // certificate from a wrong host name by the kind alone.
    case kCertDateInvalid:
    case kCertCnInvalid:
    case kClientCertNeeded:
    case kInvalidCa:
    case kCertRevFailed:
    case kSecureChannelError:
    case kInvalidCert:
    case kCertRevoked:
    case kSecureFailure:
    case kCertWrongUsage:
      return Kind::kSecureChannel;
    case kInvalidUrl:
    case kUnrecognizedScheme:
      return Kind::kBadAddress;
    case kRedirectFailed:
      return Kind::kTooManyRedirects;
    case kInvalidServerResponse:
      return Kind::kBadAnswer;
    case kWriteFault:
      return Kind::kWriteFailed;
    default:
      return Kind::kUnknown;
  }
}

}  // namespace norvex
