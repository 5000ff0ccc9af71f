#pragma once
// The Linux platform objects that every Linux front end hands the composition root.

#include <csignal>

#include "platform/linux/curl/curl_downloader.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "platform/linux/system/system_services.h"
#include "platform/linux/system/termination.h"

namespace norvex {

struct LinuxServices {
  LinuxServices(int argc, char** argv) : environment(argc, argv) {
    // A reader that has gone away (norvex4 --dry-run | head) makes a write fail with EPIPE, which
    // the writer reports, rather than killing the process before its log is written. The
    // programs it starts get the default back.
    std::signal(SIGPIPE, SIG_IGN);
    // A stalled transfer would hold a termination signal back for up to its time limit.
    downloader.SetStopRequest([this] { return termination.Pending(); });
  }
  LinuxServices(const LinuxServices&) = delete;
  LinuxServices& operator=(const LinuxServices&) = delete;

  SystemEnvironment environment;
  SystemClock clock;
  XdgShell shell;
  IconvCharset charset;
  TerminationSignals termination;
  CurlDownloader downloader;
  SqliteEngine database;
};

}  // namespace norvex
