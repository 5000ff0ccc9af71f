// The sample guide site as an HTTP server on 127.0.0.1, for demos and manual runs:
//   norvex_sample_site_server [--port N]     (N = 0 or absent: any free port)
// Prints "sample guide site: http://127.0.0.1:PORT" once it listens; stops on SIGTERM/SIGINT.

#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/sample_site/chart_page.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: norvex_sample_site_server [--port N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || value < 0 || value > 65535) return Usage();
      port = static_cast<int>(value);
    } else {
      return Usage();
    }
  }

  // The signals are taken by a waiting thread, so the server stops outside any handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::Server server;
  // SO_REUSEADDR only: with httplib's default SO_REUSEPORT a second server on a busy port
  // would share it instead of failing.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    std::string target = req.path;
    const size_t q = req.target.find('?');
    if (q != std::string::npos) target += req.target.substr(q);
    const std::optional<std::string> body = norvex::sample::Serve(target);
    if (!body) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    res.set_content(*body, "text/html; charset=UTF-8");
  });

  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      std::fprintf(stderr, "sample guide site: cannot bind 127.0.0.1\n");
      return 1;
    }
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "sample guide site: cannot bind 127.0.0.1:%d\n", port);
    return 1;
  }

  std::atomic<bool> signalled{false};
  std::thread stopper([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    signalled = true;
    server.stop();
  });

  std::printf("sample guide site: http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  const bool ok = server.listen_after_bind();
  // listen_after_bind also returns when the socket fails; the waiting thread needs its signal.
  if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return ok ? 0 : 1;
}
