#pragma once
// A small HTTP server on 127.0.0.1 for the Windows tests (winsock; the Linux tests' server needs
// cpp-httplib): one connection at a time, "Connection: close", faults on request (a stall
// lasts stall_ms, until EndStall or until the server goes).

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace norvex::testing {

class TinyHttpServer {
 public:
  // kStall sends half the body and stalls; kStallBeforeAnswer reads the request and stalls
  // before the status line; kEndless sends the body again and again without a length, until the
  // client leaves.
  enum class Fault { kNone, kCloseMidBody, kStall, kStallBeforeAnswer, kEndless };
  // The body for a request target (path and query), or nullopt for 404.
  using Handler = std::function<std::optional<std::string>(const std::string& target)>;

  explicit TinyHttpServer(Handler handler) : handler_(std::move(handler)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
      throw std::runtime_error("test server: cannot listen");
    }
    int length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TinyHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    closesocket(listener_);
    thread_.join();
  }
  TinyHttpServer(const TinyHttpServer&) = delete;
  TinyHttpServer& operator=(const TinyHttpServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void SetFault(Fault fault, int stall_ms = 0) {
    fault_ = fault;
    stall_ms_ = stall_ms;
  }
  // Every answer that has a body is sent with this status line's text ("503 Service
  // Unavailable") and these header lines (each ending with CR LF) instead.
  void SetStatus(std::string status, std::string headers = {}) {
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
    headers_ = std::move(headers);
  }
  // Whether a stall is in hand.
  bool Stalling() const { return stalling_; }
  // Ends the stall in hand: the answer goes on as if its time were up.
  void EndStall() {
    {
      std::lock_guard lock(mutex_);
      ++stalls_ended_;
    }
    stop_.notify_all();
  }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stopping_) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      Answer(client);
      closesocket(client);
    }
  }

  void Answer(SOCKET client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<size_t>(got));
    }
    const size_t start = request.find(' ') + 1;
    const std::string target = request.substr(start, request.find(' ', start) - start);
    std::string status = "200 OK";
    std::string headers;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(target);
      if (!status_.empty()) status = status_;
      headers = headers_;
    }
    if (fault_ == Fault::kStallBeforeAnswer) {
      Stall();
      return;
    }
    const std::optional<std::string> body = handler_(target);
    if (!body) status = "404 Not Found";
    const std::string content = body.value_or("not found\n");
    if (fault_ == Fault::kEndless) {
      Send(client, "HTTP/1.1 " + status + "\r\n" + headers +
                       "Content-Type: text/html; charset=UTF-8\r\nConnection: close\r\n\r\n");
      while (!stopping_ && Send(client, content)) {
      }
      shutdown(client, SD_SEND);
      return;
    }
    const std::string head = "HTTP/1.1 " + status + "\r\n" + headers +
                             "Content-Type: text/html; charset=UTF-8\r\nContent-Length: " +
                             std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n";
    Send(client, head);
    switch (fault_.load()) {
      case Fault::kNone:
        Send(client, content);
        break;
      case Fault::kCloseMidBody:
        Send(client, content.substr(0, content.size() / 2));
        break;
      case Fault::kStall:
        Send(client, content.substr(0, content.size() / 2));
        Stall();
        break;
      case Fault::kStallBeforeAnswer:
      case Fault::kEndless:
        break;
    }
    shutdown(client, SD_SEND);
  }

  void Stall() {
    std::unique_lock lock(mutex_);
    const int ended = stalls_ended_;
    stalling_ = true;
    stop_.wait_for(lock, std::chrono::milliseconds(stall_ms_.load()),
                   [&] { return stopping_.load() || stalls_ended_ != ended; });
    stalling_ = false;
  }

  // False when the client is gone.
  static bool Send(SOCKET client, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const int n = send(client, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<Fault> fault_{Fault::kNone};
  std::atomic<int> stall_ms_{0};
  mutable std::mutex mutex_;
  // A stall in hand ends when the server goes or EndStall is called.
  std::condition_variable stop_;
  std::atomic<bool> stalling_{false};
  int stalls_ended_ = 0;
  std::vector<std::string> requests_;
  std::string status_;
  std::string headers_;
};

}  // namespace norvex::testing
