#pragma once
// A small HTTP client: fetches one document with GET, over http:// or https:// only (redirects included). It never
// prints; a failure is told by the result of Get, LastStatus() and LastError().

#include <string>

class ZemHttpClient {
 public:
  // `proxy`: a proxy URL, or null for the environment's default. `followRedirects`: 1 follows up to 5 redirects
  // (to HTTP or HTTPS only). `failOnError`: 1 treats every status other than 2xx as a failure (0 still refuses
  // statuses of 400 and above).
  ZemHttpClient(const char* proxy, int followRedirects, int failOnError);
  ~ZemHttpClient();
  ZemHttpClient(const ZemHttpClient&) = delete;
  ZemHttpClient& operator=(const ZemHttpClient&) = delete;

  // Time allowed to set up the connection, and for the whole transfer (connection included). 0 means no limit.
  void SetConnectTimeout(long milliseconds) { connectTimeoutMs_ = milliseconds; }
  void SetTotalTimeout(long milliseconds) { totalTimeoutMs_ = milliseconds; }

  // Fetches `url` (http:// or https:// only). `binary` is 1 for bytes as received (0 is accepted and gives the same
  // bytes). On success returns 0 and sets `*data` to a new block of `*length` bytes, followed by one zero byte, that
  // the caller releases with ZemHttpClient::Release, whether or not the client still exists. On failure returns
  // non-zero with `*data` null and `*length` 0. Bodies of more than INT_MAX bytes are refused. `reserved` must be
  // null.
  int Get(const char* url, int binary, char** data, int* length, void* reserved);

  // The HTTP status of the last Get (0 when no response arrived), and a text describing its failure ("" after a
  // success); the text is valid until the next Get.
  long LastStatus() const { return lastStatus_; }
  const char* LastError() const { return lastError_.c_str(); }

  // Releases a block handed back by Get; null is ignored.
  static void Release(char* data);

 private:
  int Fail(int result, std::string message);

  bool hasProxy_;
  std::string proxy_;
  int followRedirects_;
  int failOnError_;
  long connectTimeoutMs_ = 10000;
  long totalTimeoutMs_ = 300000;
  long lastStatus_ = 0;
  std::string lastError_;
};
