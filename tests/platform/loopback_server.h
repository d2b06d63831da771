#pragma once
// A small HTTP server on 127.0.0.1 for the tests: it answers a bounded number
// of requests with a fixed reply and records what it was sent. It stops by
// itself once served or after a few seconds without a client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarn::platform::testing {

class LoopbackServer {
public:
  // With `trickleMs`, the body is sent one byte at a time with that pause
  // between bytes (at most 40 bytes), as a slow server would.
  // `headers` are more header lines, each ending in "\r\n".
  LoopbackServer(int status, std::string body, int requests = 1, int trickleMs = 0,
                 std::string headers = "")
      : status_(status), body_(std::move(body)), headers_(std::move(headers)), requests_(requests),
        trickleMs_(trickleMs) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(listen_, 8);
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackServer() {
    done_ = true;
    thread_.join();
    ::close(listen_);
  }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_.load(); }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

private:
  void run() {
    for (int served = 0; served < requests_ && !done_;) {
      pollfd fd{listen_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) {
        if (++idle_ > 50) return; // five seconds without a client
        continue;
      }
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      ++served;
      handle(client);
      ::close(client);
    }
  }
  void handle(int client) {
    std::string request;
    char chunk[4096];
    std::size_t needed = std::string::npos;
    while (needed == std::string::npos || request.size() < needed) {
      pollfd fd{client, POLLIN, 0};
      if (::poll(&fd, 1, 2000) <= 0) break;
      const ssize_t n = ::read(client, chunk, sizeof chunk);
      if (n <= 0) break;
      request.append(chunk, std::size_t(n));
      const std::size_t end = request.find("\r\n\r\n");
      if (end != std::string::npos && needed == std::string::npos) {
        std::size_t length = 0;
        const std::size_t at = request.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(request.substr(at + 16));
        needed = end + 4 + length;
      }
    }
    {
      std::lock_guard lock(mutex_);
      received_.push_back(request);
    }
    const std::string head = "HTTP/1.1 " + std::to_string(status_) +
                             " Answer\r\nContent-Length: " + std::to_string(body_.size()) +
                             "\r\nConnection: close\r\n" + headers_ + "\r\n";
    if (trickleMs_ > 0) {
      if (::send(client, head.data(), head.size(), MSG_NOSIGNAL) <= 0) return;
      for (std::size_t i = 0; i < body_.size() && i < 40 && !done_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(trickleMs_));
        if (::send(client, &body_[i], 1, MSG_NOSIGNAL) <= 0) return; // the client gave up
      }
      return;
    }
    const std::string reply = head + body_;
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break; // the client stopped reading
      sent += std::size_t(n);
    }
  }

  int status_;
  std::string body_;
  std::string headers_;
  int requests_;
  int trickleMs_;
  int listen_ = -1;
  int port_ = 0;
  int idle_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

} // namespace tarn::platform::testing
