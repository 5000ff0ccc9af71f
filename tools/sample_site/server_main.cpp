// The sample guide site as an HTTP server on 127.0.0.1, for demos and manual runs:
//   norvex_sample_site_server [--port N] [--fail-first K] [--site-name NAME]
//     --port N          N = 0 or absent: any free port
//     --fail-first K    the first K requests for chart pages, counted over all days, answer 500,
//                       as a site that turns away the direct download and serves a browser
//     --site-name NAME  a chart page's <title> reads "番組表 yyyy/mm/dd - NAME", as the real
//                       guide site's does
// Prints "sample guide site: http://127.0.0.1:PORT" once it listens; stops on SIGTERM/SIGINT.

#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "tools/sample_site/chart_page.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: norvex_sample_site_server [--port N] [--fail-first K] [--site-name NAME]\n");
  return 2;
}

bool ReadCount(const char* text, long limit, int& count) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > limit) return false;
  count = static_cast<int>(value);
  return true;
}

// The chart page's title with the date of its "head=yyyymmdd" and the site's name.
void RetitleChartPage(const std::string& target, const std::string& site_name, std::string& body) {
  const size_t head = target.find("head=");
  const size_t open = body.find("<title>");
  const size_t close = body.find("</title>");
  if (head == std::string::npos || target.size() < head + 13 || open == std::string::npos ||
      close == std::string::npos || close < open) {
    return;
  }
  const std::string date = target.substr(head + 5, 8);
  const std::string title = "番組表 " + date.substr(0, 4) + "/" + date.substr(4, 2) + "/" +
                            date.substr(6, 2) + " - " + site_name;
  body.replace(open + 7, close - open - 7, title);
}

struct Options {
  int port = 0;
  int fail_first = 0;
  std::string site_name;
};

// The options of the command line, or nullopt when it does not read.
std::optional<Options> ReadOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      if (!ReadCount(argv[++i], 65535, options.port)) return std::nullopt;
    } else if (std::strcmp(argv[i], "--fail-first") == 0 && i + 1 < argc) {
      if (!ReadCount(argv[++i], 1000000, options.fail_first)) return std::nullopt;
    } else if (std::strcmp(argv[i], "--site-name") == 0 && i + 1 < argc) {
      options.site_name = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Answers every GET from the sample site, the first fail_first chart pages with 500.
void ServeSampleSite(httplib::Server& server, const Options& options,
                     std::atomic<int>& chart_requests) {
  // SO_REUSEADDR only: with httplib's default SO_REUSEPORT a second server on a busy port
  // would share it instead of failing.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.Get(".*",
             [&options, &chart_requests](const httplib::Request& req, httplib::Response& res) {
               std::string target = req.path;
               const size_t q = req.target.find('?');
               if (q != std::string::npos) target += req.target.substr(q);
               const bool chart = req.path == "/m/chart.action";
               const int number = chart ? ++chart_requests : 0;
               std::fprintf(stderr, "sample guide site: GET %s [%s]\n", target.c_str(),
                            req.get_header_value("User-Agent").c_str());
               if (chart && number <= options.fail_first) {
                 res.status = 500;
                 res.set_content("busy\n", "text/plain");
                 return;
               }
               std::optional<std::string> body = norvex::sample::Serve(target);
               if (!body) {
                 res.status = 404;
                 res.set_content("not found\n", "text/plain");
                 return;
               }
               if (chart && !options.site_name.empty())
                 RetitleChartPage(target, options.site_name, *body);
               res.set_content(*body, "text/html; charset=UTF-8");
             });
}

// Binds 127.0.0.1:port, any free port for 0; returns the port, or 0 with the failure printed.
int Bind(httplib::Server& server, int port) {
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      std::fprintf(stderr, "sample guide site: cannot bind 127.0.0.1\n");
      return 0;
    }
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "sample guide site: cannot bind 127.0.0.1:%d\n", port);
    return 0;
  }
  return port;
}

// Serves until one of the stop signals comes (they must be blocked in every thread) or the
// socket fails; true for the signal.
bool ListenUntilStopped(httplib::Server& server, const sigset_t& stop_signals) {
  // The signals are taken by a waiting thread, so the server stops outside any handler.
  std::atomic<bool> signalled{false};
  std::thread stopper([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    signalled = true;
    server.stop();
  });
  const bool ok = server.listen_after_bind();
  // listen_after_bind also returns when the socket fails; the waiting thread needs its signal.
  if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ReadOptions(argc, argv);
  if (!options) return Usage();

  // Blocked before the server starts its threads, which inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::Server server;
  std::atomic<int> chart_requests{0};
  ServeSampleSite(server, *options, chart_requests);
  const int port = Bind(server, options->port);
  if (port == 0) return 1;

  std::printf("sample guide site: http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  return ListenUntilStopped(server, stop_signals) ? 0 : 1;
}
