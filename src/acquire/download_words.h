#pragma once
// The reason of a failed download in words, the same whichever downloader met it.

#include <cstdint>
#include <string>

#include "platform/api/downloader.h"

namespace norvex {

// What went wrong in Japanese ("接続を拒否されました", "サーバーが HTTP 500 (サーバー内部のエラー)
// を返しました"), the downloader's own words in brackets after it when it has some beyond the
// status; status is what the download returned.
std::u16string DownloadFailureWords(const DownloadFailure& failure, int32_t status);

}  // namespace norvex
