#include "platform/curl/curl_downloader.h"

// Placeholder until the libcurl downloader lands.
namespace norvex {
CurlDownloader::CurlDownloader() = default;
CurlDownloader::CurlDownloader(Limits limits) : limits_(limits) {}
CurlDownloader::~CurlDownloader() = default;
int32_t CurlDownloader::Download(const std::string&, const std::filesystem::path&) { return -1; }
}  // namespace norvex
