/*
 * Tests ZemHttpClient against a small HTTP server that runs on its own thread and listens on the
 * loopback address, so no outside network is needed. The path of a request selects the reply: a
 * document, an error status, a redirect, an oversized announcement or silence. Most tests go
 * through Fetch, which calls Get, copies the outcome into a Fetched and releases the block. The
 * test thread and the serving thread share only the stop flag, which is atomic, and the list of
 * received request targets, which is guarded by a mutex.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ZemHttpClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 3,145,745 bytes: far more than one read delivers, and 17 bytes past a multiple of any usual
// buffer size, so the last piece is a short one.
constexpr std::size_t kLargeSize = 3 * 1024 * 1024 + 17;

// Built once and then shared. The term i / 4099 shifts the pattern by one every 4099 bytes, so
// that it does not simply repeat every 251 bytes and a lost or repeated piece shows in the
// comparison. Byte 1 is 31, byte 9 is 279 % 251 = 28. Zero bytes occur too, so the length must not
// be taken from a terminator.
const std::string& LargeDocument() {
  static const std::string bytes = [] {
    std::string pattern(kLargeSize, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 31 + i / 4099) % 251);
    return pattern;
  }();
  return bytes;
}

// Owns one descriptor and closes it on destruction; -1 means none. Copying is deleted because two
// owners would close the same descriptor twice, and the second close could hit a descriptor reused
// by then.
class Socket {
 public:
  explicit Socket(int descriptor = -1) : descriptor_(descriptor) {}
  ~Socket() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Get() const { return descriptor_; }

 private:
  int descriptor_;
};

// A socket bound to a free port of 127.0.0.1 (the kernel picks it); 0 when binding failed.
int BindLoopback(const Socket& socket) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  socklen_t size = sizeof address;
  // Binding to port 0 does not say which port was picked, so it is read back here, in network byte
  // order.
  if (getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

// Serves one connection at a time on 127.0.0.1. The serving thread stops when the server is destroyed, and by itself
// after a minute whatever happens, so no test can hang on it.
class TinyHttpServer {
 public:
  // Any failure leaves port_ at 0 and starts no thread, which SetUp reports. The thread starts
  // last, when the socket is already listening, so a client can connect at once even if the thread
  // has not run yet.
  TinyHttpServer() : listener_(socket(AF_INET, SOCK_STREAM, 0)), large_(LargeDocument()) {
    if (listener_.Get() < 0) return;
    port_ = BindLoopback(listener_);
    if (port_ == 0 || listen(listener_.Get(), 8) != 0) {
      port_ = 0;
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  // The loops test stop_ between polls of at most 50 ms. The join has to finish before the members
  // are destroyed, since the thread uses the listener, the mutex and the list.
  ~TinyHttpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  int Port() const { return port_; }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  const std::string& Large() const { return large_; }
  // Returns a copy made under the lock, because the serving thread may still be appending.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    const auto deadline = Clock::now() + 60s;
    while (!stop_ && Clock::now() < deadline) {
      pollfd ready{listener_.Get(), POLLIN, 0};
      // A time-out and a poll error are treated alike: go round again, where the stop flag and the
      // deadline are tested.
      if (poll(&ready, 1, 50) <= 0) continue;
      Socket connection(accept(listener_.Get(), nullptr, nullptr));
      if (connection.Get() >= 0) Handle(connection.Get());
    }
  }

  // Waits up to `timeout` for the connection to become ready for `events`, giving up when the server stops.
  bool Wait(int connection, short events, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (!stop_ && Clock::now() < deadline) {
      pollfd ready{connection, events, 0};
      // A positive result can also mean a hang-up or an error rather than the requested event; the
      // recv or send that follows then reports it.
      if (poll(&ready, 1, 50) > 0) return true;
    }
    return false;
  }

  // The request target of the request line, or "" when no whole request head arrived.
  std::string ReadTarget(int connection) const {
    std::string head;
    char chunk[1024];
    // The search covers everything received so far, so an end marker split between two reads is
    // still found. The size limit bounds the memory that a head without an end can take.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
      if (!Wait(connection, POLLIN, 2s)) return "";
      const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return "";
      head.append(chunk, static_cast<std::size_t>(got));
    }
    const std::size_t first = head.find(' ');
    const std::size_t second = head.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return "";
    // For "GET /doc HTTP/1.1" the spaces are at 3 and 8, so this takes 4 characters from position
    // 4: "/doc".
    return head.substr(first + 1, second - first - 1);
  }

  // One send may take only part of the data, so the rest is offered again, with up to 5 seconds of
  // waiting before each attempt.
  void Send(int connection, std::string_view bytes) const {
    while (!bytes.empty() && Wait(connection, POLLOUT, 5s)) {
      // MSG_NOSIGNAL turns a write to a connection closed by the client into an error result.
      // Without it SIGPIPE would end the whole test process, and clients do close early, for
      // instance on /huge.
      const ssize_t sent = send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // Each header line in extra must bring its own "\r\n", because the blank line that ends the head
  // is added directly after it.
  static std::string Response(std::string_view status, std::string_view body, std::string_view extra = "") {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + std::string(extra) + "\r\n" + std::string(body);
  }

  void Handle(int connection) {
    std::string target = ReadTarget(connection);
    if (target.empty()) return;
    {
      // The target is recorded before any reply is sent, so a test that has its response finds the
      // request in Requests(). The block ends the lock before the possibly slow sending.
      std::lock_guard lock(mutex_);
      requests_.push_back(target);
    }
    // Through a proxy the target is an absolute URL; serve its path.
    if (target.starts_with("http://")) {
      const std::size_t slash = target.find('/', 7);
      target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    if (target == "/doc") return Send(connection, Response("200 OK", "the document\n"));
    if (target == "/empty") return Send(connection, Response("204 No Content", ""));
    if (target == "/large") return Send(connection, Response("200 OK", large_));
    if (target == "/missing") return Send(connection, Response("404 Not Found", "not here"));
    if (target == "/broken") return Send(connection, Response("500 Internal Server Error", "broken"));
    if (target == "/redirect") return Send(connection, Response("302 Found", "moved", "Location: /doc\r\n"));
    if (target == "/loop") return Send(connection, Response("302 Found", "again", "Location: /loop\r\n"));
    if (target == "/to-file")
      return Send(connection, Response("302 Found", "moved", "Location: file:///etc/hostname\r\n"));
    if (target == "/to-ftp")
      return Send(connection, Response("302 Found", "moved", "Location: ftp://127.0.0.1:" + std::to_string(port_) +
                                                                 "/doc\r\n"));
    // Announces 3,000,000,000 bytes, more than the 2,147,483,647 that an int length can hold, but
    // sends only three. The client has to refuse on the announcement alone.
    if (target == "/huge")
      return Send(connection, "HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\nConnection: close\r\n\r\nabc");
    if (target == "/silent") {
      // Never answers; holds the connection until the client gives up and closes it.
      char byte;
      // A recv result of 0 means that the client has closed its side. Bytes that still arrive are
      // read and dropped.
      while (Wait(connection, POLLIN, 10s))
        if (recv(connection, &byte, 1, 0) <= 0) return;
      return;
    }
    Send(connection, Response("400 Bad Request", ""));
  }

  Socket listener_;
  // Refers to the static document, which outlives every server.
  const std::string& large_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Guards requests_ only; mutable so that the const Requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// What one Get gave back, with the block already released.
struct Fetched {
  // The defaults are values that no checked outcome expects, so a Get that leaves an output
  // untouched does not pass by accident.
  int result = -1;
  long status = -1;
  std::string error;
  bool dataNull = false;
  int length = -1;
  std::string body;
};

// Starts with a non-null pointer that is not a block, so that dataNull proves Get wrote null on
// failure. The length test keeps an untouched pointer from being read, as length is then still -1.
// On success the byte after the body must be a terminator that the length does not count.
Fetched Fetch(ZemHttpClient& client, const std::string& url) {
  char* data = reinterpret_cast<char*>(&client);  // must be overwritten
  Fetched fetched;
  fetched.result = client.Get(url.c_str(), 1, &data, &fetched.length, nullptr);
  fetched.status = client.LastStatus();
  fetched.error = client.LastError();
  fetched.dataNull = data == nullptr;
  if (data != nullptr && fetched.length >= 0) {
    fetched.body.assign(data, static_cast<std::size_t>(fetched.length));
    EXPECT_EQ(data[fetched.length], '\0');
    ZemHttpClient::Release(data);
  }
  return fetched;
}

// Each test gets its own server, so Requests() holds only what that test caused.
class ZemHttpClientTest : public testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the environment must not sit between the client and the local server.
    setenv("no_proxy", "127.0.0.1", 1);
    ASSERT_NE(server_.Port(), 0) << "cannot listen on 127.0.0.1";
  }
  TinyHttpServer server_;
};

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// consist of letters, digits and underscores. The body is compared only when the case succeeds.
struct HttpCase {
  const char* name;
  const char* path;
  int followRedirects;
  int failOnError;
  bool succeeds;
  long status;  // -1: not checked
  const char* body;
  const char* errorPart = nullptr;  // a text that LastError() contains after a failure, when checked
};

class ZemHttpClientCases : public ZemHttpClientTest, public testing::WithParamInterface<HttpCase> {};

TEST_P(ZemHttpClientCases, FetchesOrFailsAsTheResponseDemands) {
  const HttpCase& c = GetParam();
  ZemHttpClient client(nullptr, c.followRedirects, c.failOnError);
  const Fetched fetched = Fetch(client, server_.Url(c.path));
  if (c.status >= 0) {
    EXPECT_EQ(fetched.status, c.status);
  }
  if (c.succeeds) {
    EXPECT_EQ(fetched.result, 0) << fetched.error;
    EXPECT_FALSE(fetched.dataNull);
    EXPECT_EQ(fetched.body, c.body);
    EXPECT_EQ(fetched.error, "");
  } else {
    EXPECT_NE(fetched.result, 0);
    EXPECT_TRUE(fetched.dataNull);
    EXPECT_EQ(fetched.length, 0);
    EXPECT_NE(fetched.error, "");
    if (c.errorPart != nullptr) {
      EXPECT_NE(fetched.error.find(c.errorPart), std::string::npos) << fetched.error;
    }
  }
}

// The two flags act differently. Without failOnError an unfollowed 302 succeeds and delivers its
// own body "moved", yet a 404 fails either way. For the loop and the refused schemes the status
// stays 302, that of the last response received.
INSTANTIATE_TEST_SUITE_P(
    Responses, ZemHttpClientCases,
    testing::Values(HttpCase{"Document", "/doc", 1, 1, true, 200, "the document\n"},
                    HttpCase{"EmptyDocument", "/empty", 1, 1, true, 204, ""},
                    HttpCase{"RedirectFollowed", "/redirect", 1, 1, true, 200, "the document\n"},
                    HttpCase{"RedirectNotFollowedIsRefused", "/redirect", 0, 1, false, 302, ""},
                    HttpCase{"RedirectNotFollowedKeptWithoutFailOnError", "/redirect", 0, 0, true, 302, "moved"},
                    HttpCase{"NotFound", "/missing", 1, 1, false, 404, ""},
                    HttpCase{"NotFoundWithoutFailOnError", "/missing", 1, 0, false, 404, ""},
                    HttpCase{"ServerError", "/broken", 1, 1, false, 500, ""},
                    HttpCase{"RedirectLoop", "/loop", 1, 1, false, 302, "", "redirects"},
                    HttpCase{"RedirectToFileScheme", "/to-file", 1, 1, false, 302, "", "file"},
                    HttpCase{"RedirectToFtpScheme", "/to-ftp", 1, 1, false, 302, "", "ftp"},
                    HttpCase{"AnnouncedBodyOverIntMax", "/huge", 1, 1, false, -1, "", "INT_MAX"}),
    [](const testing::TestParamInfo<HttpCase>& test) { return std::string(test.param.name); });

// The inner scope destroys the client before the data is read, which proves that the block belongs
// to the caller and not to the client.
TEST_F(ZemHttpClientTest, LargeDocumentArrivesWholeAndOutlivesTheClient) {
  char* data = nullptr;
  int length = 0;
  {
    ZemHttpClient client(nullptr, 1, 1);
    ASSERT_EQ(client.Get(server_.Url("/large").c_str(), 1, &data, &length, nullptr), 0) << client.LastError();
  }
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(static_cast<std::size_t>(length), kLargeSize);
  EXPECT_EQ(std::memcmp(data, server_.Large().data(), kLargeSize), 0);
  ZemHttpClient::Release(data);
}

// The server accepts the request and stays silent, so only the client's own limit can end the wait
// in time. Status 0 shows that no response was received.
TEST_F(ZemHttpClientTest, TotalTimeOutEndsASilentServer) {
  ZemHttpClient client(nullptr, 1, 1);
  client.SetTotalTimeout(300);
  const Fetched fetched = Fetch(client, server_.Url("/silent"));
  EXPECT_NE(fetched.result, 0);
  EXPECT_EQ(fetched.status, 0);
  EXPECT_TRUE(fetched.dataNull);
  EXPECT_NE(fetched.error, "");
  // The request reached the server: the failure is the time-out, not the connection.
  EXPECT_EQ(server_.Requests(), std::vector<std::string>{"/silent"});
}

// The local server plays the proxy. Names under .invalid never resolve, so the fetch can succeed
// only if the client leaves the host name to the proxy. The recorded target is the absolute URL,
// the form in which a proxy is asked.
TEST_F(ZemHttpClientTest, UsesTheGivenProxy) {
  ZemHttpClient client(server_.Url("").c_str(), 1, 1);
  const Fetched fetched = Fetch(client, "http://zem-proxied.invalid/doc");
  EXPECT_EQ(fetched.result, 0) << fetched.error;
  EXPECT_EQ(fetched.body, "the document\n");
  EXPECT_EQ(server_.Requests(), std::vector<std::string>{"http://zem-proxied.invalid/doc"});
}

// Uses no server and so no fixture, which is why it sets no_proxy itself. The socket must stay in
// scope until the fetch is over, or another process could take the port.
TEST(ZemHttpClient, RefusedConnectionFails) {
  setenv("no_proxy", "127.0.0.1", 1);
  // Bound but not listening: the port is ours, and connecting to it is refused.
  Socket unused(socket(AF_INET, SOCK_STREAM, 0));
  const int port = BindLoopback(unused);
  ASSERT_NE(port, 0);
  ZemHttpClient client(nullptr, 1, 1);
  client.SetConnectTimeout(2000);
  const Fetched fetched = Fetch(client, "http://127.0.0.1:" + std::to_string(port) + "/doc");
  EXPECT_NE(fetched.result, 0);
  EXPECT_EQ(fetched.status, 0);
  EXPECT_TRUE(fetched.dataNull);
  EXPECT_EQ(fetched.length, 0);
  EXPECT_NE(fetched.error, "");
}

// Besides foreign schemes the list holds near misses: no scheme at all, "httpx", and "http:/" with
// one slash. A test for a mere "http" prefix would let the last two through.
TEST(ZemHttpClient, RefusesOtherSchemesAndBadArgumentsWithoutFetching) {
  ZemHttpClient client(nullptr, 1, 1);
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/doc", "127.0.0.1/doc", "gopher://127.0.0.1/",
                          "httpx://127.0.0.1/", "http:/127.0.0.1/", ""}) {
    SCOPED_TRACE(url);
    const Fetched fetched = Fetch(client, url);
    EXPECT_NE(fetched.result, 0);
    EXPECT_TRUE(fetched.dataNull);
    EXPECT_EQ(fetched.length, 0);
    EXPECT_NE(fetched.error, "");
  }

  // Each call breaks one rule: a non-null reserved argument, then a null URL, a null data pointer
  // and a null length pointer. After all four the data pointer must still be null, and releasing
  // null must be harmless.
  char* data = nullptr;
  int length = 0;
  int reserved = 0;
  EXPECT_NE(client.Get("http://127.0.0.1:1/", 1, &data, &length, &reserved), 0);
  EXPECT_NE(client.Get(nullptr, 1, &data, &length, nullptr), 0);
  EXPECT_NE(client.Get("http://127.0.0.1:1/", 1, nullptr, &length, nullptr), 0);
  EXPECT_NE(client.Get("http://127.0.0.1:1/", 1, &data, nullptr, nullptr), 0);
  EXPECT_EQ(data, nullptr);
  ZemHttpClient::Release(nullptr);
}

}  // namespace
