/*
 * Fetches a document with a fresh libcurl handle per Get, so no connection or option carries over
 * between calls. Get checks the request, sets up the handle and runs the transfer, during which
 * WriteBody feeds each piece to a Body on Get's stack. The outcome is then judged from the Body's
 * flags, curl's code and the HTTP status, in that order. On success the malloc'd block passes to
 * the caller; on failure Fail records the text and returns the code.
 */
#include "ZemHttpClient.h"

#include <curl/curl.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

constexpr long kMaximumRedirects = 5;
constexpr const char* kAllowedProtocols = "http,https";

enum GetResult : int {
  kSuccess = 0,
  kRefusedRequest = 1,
  kSetupFailed = 2,
  kTransferFailed = 3,
  kStatusRefused = 4,
  kTooLarge = 5,
};

// The result of the single initialisation is kept, so if it failed, each later Get reports the
// same failure without trying again.
CURLcode GlobalInit() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
}

bool HasWebScheme(std::string_view url) {
  auto startsWith = [url](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

struct FreeBlock {
  void operator()(char* block) const { std::free(block); }
};
using Block = std::unique_ptr<char, FreeBlock>;

// The body as it arrives: a malloc'd block grown by doubling, one byte kept free for the terminating zero.
struct Body {
  Block block;
  std::size_t size = 0;
  std::size_t room = 0;
  bool tooLarge = false;
  bool outOfMemory = false;

  // False stops the transfer; the flag set beforehand tells Get why.
  bool Append(const char* bytes, std::size_t count) {
    // size never exceeds INT_MAX, so the subtraction cannot wrap, and the final length fits an
    // int.
    if (count > static_cast<std::size_t>(INT_MAX) - size) {
      tooLarge = true;
      return false;
    }
    // With 64 KiB of room, 65535 bytes and the zero still fit; one byte more needs 65537 and
    // doubles the room to 131072.
    if (size + count + 1 > room) {
      std::size_t wanted = room == 0 ? 64 * 1024 : room;
      while (wanted < size + count + 1) wanted *= 2;
      // On failure realloc leaves the old block valid and still owned here. On success it has
      // taken the old block over, so that pointer must be let go without being freed.
      char* grown = static_cast<char*>(std::realloc(block.get(), wanted));
      if (grown == nullptr) {
        outOfMemory = true;
        return false;
      }
      (void)block.release();
      block.reset(grown);
      room = wanted;
    }
    std::memcpy(block.get() + size, bytes, count);
    size += count;
    return true;
  }
};

// Returning fewer bytes than were offered makes curl abort the transfer with a write error.
std::size_t WriteBody(char* bytes, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t total = size * count;
  return body->Append(bytes, total) ? total : 0;
}

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

// A null proxy and an empty one differ: null leaves curl to its environment variables, while an
// empty string is passed on and turns proxies off.
ZemHttpClient::ZemHttpClient(const char* proxy, int followRedirects, int failOnError)
    : hasProxy_(proxy != nullptr),
      proxy_(proxy != nullptr ? proxy : ""),
      followRedirects_(followRedirects),
      failOnError_(failOnError) {}

ZemHttpClient::~ZemHttpClient() = default;

// Must stay paired with the realloc in Body::Append; delete would not match it.
void ZemHttpClient::Release(char* data) { std::free(data); }

int ZemHttpClient::Fail(int result, std::string message) {
  lastError_ = std::move(message);
  return result;
}

int ZemHttpClient::Get(const char* url, int binary, char** data, int* length, void* reserved) {
  // Cleared before any check, so a refused request does not show the status or text of the
  // previous Get.
  lastStatus_ = 0;
  lastError_.clear();
  if (data == nullptr || length == nullptr) return Fail(kRefusedRequest, "no place for the document");
  *data = nullptr;
  *length = 0;
  if (reserved != nullptr || (binary != 0 && binary != 1)) return Fail(kRefusedRequest, "unsupported request");
  if (url == nullptr || !HasWebScheme(url)) return Fail(kRefusedRequest, "only http:// and https:// URLs are fetched");
  if (CURLcode code = GlobalInit(); code != CURLE_OK) return Fail(kSetupFailed, curl_easy_strerror(code));

  std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
  if (!handle) return Fail(kSetupFailed, "cannot create a transfer");
  CURL* curl = handle.get();
  Body body;
  // Filled with zeros, so an empty text afterwards means that curl gave no detail and the general
  // text for its code is used.
  std::string errorText(CURL_ERROR_SIZE, '\0');
  const bool configured =
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText.data()) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_URL, url) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, followRedirects_ != 0 ? 1L : 0L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaximumRedirects) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs_) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalTimeoutMs_) == CURLE_OK &&
      // Time-outs must not rely on signals: the caller's process may have threads and handlers of its own.
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(INT_MAX)) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
      (!hasProxy_ || curl_easy_setopt(curl, CURLOPT_PROXY, proxy_.c_str()) == CURLE_OK);
  if (!configured) return Fail(kSetupFailed, "cannot configure the transfer");

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // Asked for even when the transfer failed, so that LastStatus can still tell a 404, for example.
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) lastStatus_ = status;
  // The Body's flags come before the general check of the code, because curl reports a write
  // stopped by Append only as a write error.
  if (body.tooLarge || code == CURLE_FILESIZE_EXCEEDED) return Fail(kTooLarge, "document larger than INT_MAX bytes");
  if (body.outOfMemory) return Fail(kTransferFailed, "out of memory for the document");
  if (code != CURLE_OK) {
    const std::string_view detail(errorText.c_str());
    return Fail(code == CURLE_HTTP_RETURNED_ERROR ? kStatusRefused : kTransferFailed,
                std::string(detail.empty() ? curl_easy_strerror(code) : detail));
  }
  // Statuses from 400 up have already failed through CURLOPT_FAILONERROR. What is left, such as a
  // 302 that was not followed, passes with its body when failOnError_ is 0.
  const bool success = lastStatus_ >= 200 && lastStatus_ < 300;
  if (!success && (failOnError_ != 0 || lastStatus_ == 0))
    return Fail(kStatusRefused, "HTTP status " + std::to_string(lastStatus_));

  // An empty document may never reach WriteBody; appending zero bytes still allocates a block, so
  // the caller gets one holding just the zero.
  if (!body.block && !body.Append("", 0)) return Fail(kTransferFailed, "out of memory for the document");
  // Append always keeps room for this byte beyond size.
  body.block.get()[body.size] = '\0';
  *length = static_cast<int>(body.size);
  *data = body.block.release();
  return kSuccess;
}
