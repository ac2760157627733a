#pragma once
// A small HTTP client: fetches one document with GET.

class ZemHttpClient {
 public:
  // `proxy`: a proxy URL, or null for the environment's default. `followRedirects`: 1 follows up to 5 redirects
  // (to HTTP or HTTPS only). `failOnError`: 1 treats every status other than 2xx as a failure (0 still refuses
  // statuses of 400 and above).
  ZemHttpClient(const char* proxy, int followRedirects, int failOnError);
  ~ZemHttpClient();
  ZemHttpClient(const ZemHttpClient&) = delete;
  ZemHttpClient& operator=(const ZemHttpClient&) = delete;

  void SetConnectTimeout(long milliseconds) { connectTimeoutMs_ = milliseconds; }
  void SetTotalTimeout(long milliseconds) { totalTimeoutMs_ = milliseconds; }

  // Fetches `url` (http:// or https:// only). `binary` is 1 for bytes as received. On success returns 0 and sets
  // `*data` to a new block of `*length` bytes that the caller releases with ZemHttpClient::Release, whether or not
  // the client still exists. On failure returns non-zero with `*data` null and `*length` 0. `reserved` must be
  // null.
  int Get(const char* url, int binary, char** data, int* length, void* reserved);

  // The HTTP status of the last Get (0 when no response arrived), and a text describing its failure.
  long LastStatus() const { return lastStatus_; }
  const char* LastError() const { return lastError_; }

  static void Release(char* data);

 private:
  const char* proxy_;
  int followRedirects_;
  int failOnError_;
  long connectTimeoutMs_ = 10000;
  long totalTimeoutMs_ = 300000;
  long lastStatus_ = 0;
  const char* lastError_ = "";
};
