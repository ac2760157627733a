/*
 * The constructor opens a loopback socket and starts a thread on the private Serve loop, while the
 * public Serve only stores a document in the map that both threads share under mutex_. Each
 * connection is read, answered and closed before the next is accepted. Waiting is done in polls of
 * 50 ms, so that the thread soon notices the stop flag set by the destructor.
 */
#pragma once
// A small HTTP server on 127.0.0.1 for tests: it answers GET requests from a table of documents (path -> body);
// any other path gets 404. One connection at a time; the serving thread stops when the server is destroyed, and by
// itself after two minutes whatever happens, so no test can hang on it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class ZemTestHttpServer {
 public:
  ZemTestHttpServer() : listener_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (listener_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in address is still 0, so the system picks a free one, and getsockname reads back
    // which it was.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 || listen(listener_, 8) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ZemTestHttpServer() {
    stop_ = true;
    // No thread exists if the start failed. The join must come before the close, since the loop
    // still polls and accepts on listener_.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  ZemTestHttpServer(const ZemTestHttpServer&) = delete;
  ZemTestHttpServer& operator=(const ZemTestHttpServer&) = delete;

  // 0 when the server could not be started.
  int Port() const { return port_; }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // May be called while the server runs; a second call for the same path replaces the body.
  void Serve(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    documents_[path] = std::move(body);
  }
  int Requests() const { return requests_; }

 private:
  using Clock = std::chrono::steady_clock;

  void Serve() {
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    while (!stop_ && Clock::now() < deadline) {
      pollfd ready{listener_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      Handle(connection);
      close(connection);
    }
  }

  // Each call gets its own five seconds, so a silent client cannot hold the thread for long.
  bool Wait(int connection, short events) const {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!stop_ && Clock::now() < deadline) {
      pollfd ready{connection, events, 0};
      if (poll(&ready, 1, 50) > 0) return true;
    }
    return false;
  }

  void Handle(int connection) {
    std::string head;
    char chunk[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
      if (!Wait(connection, POLLIN)) return;
      const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      head.append(chunk, static_cast<std::size_t>(got));
    }
    // Requests answered with 404 count too; a connection that ends before its head is complete
    // does not.
    ++requests_;
    const std::size_t first = head.find(' ');
    const std::size_t second = head.find(' ', first + 1);
    const std::string target =
        first == std::string::npos || second == std::string::npos ? "" : head.substr(first + 1, second - first - 1);
    std::string response;
    {
      // The body view points into the map, so the response is copied together under the lock.
      // Sending happens after its release and does not hold up the public Serve.
      std::lock_guard lock(mutex_);
      const auto found = documents_.find(target);
      const std::string_view status = found != documents_.end() ? "200 OK" : "404 Not Found";
      const std::string_view body = found != documents_.end() ? std::string_view(found->second) : "not here";
      response = "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + std::string(body);
    }
    std::string_view rest = response;
    while (!rest.empty() && Wait(connection, POLLOUT)) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. A partial send
      // just shortens rest.
      const ssize_t sent = send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::map<std::string, std::string> documents_;
  std::thread thread_;
};
