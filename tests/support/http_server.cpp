#include <httplib.h>

#include <chrono>
#include <condition_variable>

#include "tests/support/test_support.h"

namespace norvex::testing {

// Lives on the heap, so the pointer held by the route and the thread stays valid. The handler is
// set before the thread starts and is called without the mutex.
struct HttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  Handler handler;
  mutable std::mutex mutex;
  std::vector<std::string> requests;
  Fault fault = Fault::kNone;
  int stall_ms = 0;
  // Set when the server goes: a stall still in hand ends then.
  bool stopping = false;
  int stalls = 0;
  std::condition_variable stop;
};

HttpServer::HttpServer(Handler handler, int port) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  Impl* impl = impl_.get();
  impl->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    std::string target = req.path;
    if (!req.params.empty()) {
      // httplib splits the query; rebuild it in the order received.
      const auto q = req.target.find('?');
      if (q != std::string::npos) target += req.target.substr(q);
    }
    Fault fault;
    int stall_ms;
    {
      // The fault is copied once per request, so a later SetFault leaves this answer alone. The
      // lock ends before the handler runs, which may therefore call Requests or SetFault itself.
      std::lock_guard<std::mutex> lock(impl->mutex);
      impl->requests.push_back(target);
      fault = impl->fault;
      stall_ms = impl->stall_ms;
    }
    std::optional<Response> answer = impl->handler(target);
    if (!answer) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = answer->status;
    for (const auto& [name, value] : answer->headers) res.set_header(name, value);
    if (fault == Fault::kNone) {
      res.set_content(answer->body, answer->content_type);
      return;
    }
    // The providers below run after this function has returned and answer is gone; the shared
    // pointer keeps the body alive for them.
    auto body = std::make_shared<std::string>(answer->body);
    if (fault == Fault::kTrickle) {
      res.set_content_provider(
          body->size(), answer->content_type,
          [impl, body, stall_ms](size_t offset, size_t, httplib::DataSink& sink) {
            std::unique_lock<std::mutex> lock(impl->mutex);
            // True only when the server is stopping; a plain timeout lets the next byte go. Ten
            // bytes at 50 ms each take about half a second.
            if (impl->stop.wait_for(lock, std::chrono::milliseconds(stall_ms),
                                    [impl] { return impl->stopping; })) {
              return false;
            }
            // Writing can block on a slow client, which must not hold up others that need the
            // mutex.
            lock.unlock();
            return sink.write(body->data() + offset, 1);
          });
      return;
    }
    if (fault == Fault::kEndless) {
      // Chunked, so no length is announced: the body is repeated until a write fails.
      res.set_chunked_content_provider(answer->content_type,
                                       [body](size_t, httplib::DataSink& sink) {
                                         return sink.write(body->data(), body->size());
                                       });
      return;
    }
    res.set_content_provider(
        body->size(), answer->content_type,
        [impl, body, fault, stall_ms](size_t offset, size_t, httplib::DataSink& sink) {
          // The full length is announced but only half is sent: of 11 bytes, 5 go out, and the
          // next call arrives with offset 5 and ends the response.
          const size_t half = body->size() / 2;
          if (offset < half) {
            sink.write(body->data() + offset, half - offset);
            return true;
          }
          if (fault == Fault::kStall) {
            std::unique_lock<std::mutex> lock(impl->mutex);
            // Counted before the wait, which releases the mutex, so a test can see through Stalls
            // that a client is being held.
            ++impl->stalls;
            impl->stop.wait_for(lock, std::chrono::milliseconds(stall_ms),
                                [impl] { return impl->stopping; });
          }
          return false;  // abandons the response: the connection closes short of its length
        });
  });
  // A client that keeps its connection for the next request (the downloader does) would hold
  // the server's stop for the whole keep-alive wait.
  impl->server.set_keep_alive_timeout(1);
  // Binding here, before the thread exists, makes the chosen port known and lets a failure throw
  // from the constructor.
  port_ = port == 0 ? impl->server.bind_to_any_port("127.0.0.1")
                    : (impl->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("cannot bind a port on 127.0.0.1");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
  {
    // Set under the mutex, so a response about to wait cannot miss the wake-up; left waiting, it
    // would delay the join below.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stop.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpServer::SetFault(Fault fault, int stall_ms) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->fault = fault;
  impl_->stall_ms = stall_ms;
}

int HttpServer::Stalls() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->stalls;
}

std::vector<std::string> HttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The copy is made under the lock, so the caller can read it while requests still arrive.
  return impl_->requests;
}

}  // namespace norvex::testing
