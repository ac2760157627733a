#pragma once
// Where a read or a query of the binary model file takes its bytes from, and what it releases when it ends: a
// caller's stream buffer, a document fetched over HTTP (read in place, released with the source), or a file.

#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>

#include "ZemHttpClient.h"
#include "ZemSDMBinIO.h"
#include "ZemSDMBinary.h"
#include "ZemSystem.h"

class ZemSDMBinary::ReadSource {
 public:
  ReadSource() = default;
  ~ReadSource() { ZemHttpClient::Release(download_); }
  ReadSource(const ReadSource&) = delete;
  ReadSource& operator=(const ReadSource&) = delete;

  static bool IsUrl(const char* path) {
    return std::strncmp(path, "http://", 7) == 0 || std::strncmp(path, "HTTP://", 7) == 0;
  }

  // The caller's stream buffer: from offset 0 when `fromStart` (from where it stands when it cannot be
  // positioned), otherwise from where it stands.
  bool OpenStream(std::iostream* stream, bool fromStart) {
    if (stream == nullptr || stream->rdbuf() == nullptr) return false;
    if (fromStart) (void)stream->rdbuf()->pubseekpos(0, std::ios_base::in);
    return Use(stream->rdbuf());
  }
  // A URL fetched whole and read in place, or the file that the resolved path names.
  bool OpenPath(const char* path) {
    if (path == nullptr) return false;
    if (IsUrl(path)) {
      int length = 0;
      {
        ZemHttpClient client(nullptr, 1, 1);
        if (client.Get(path, 1, &download_, &length, nullptr) != 0 || length <= 0) return false;
      }
      memory_.emplace(download_, static_cast<std::size_t>(length));
      return Use(&*memory_);
    }
    ZemUnicodeString* resolved = nullptr;
    if (ZemGetRealPath(ZemUnicodeString(path), &resolved, 0) != 0 || resolved == nullptr) return false;
    const std::unique_ptr<ZemUnicodeString> release(resolved);
    return OpenFile(resolved->CastToCharPtr());
  }
  // The file at `path`, opened as it is named.
  bool OpenFile(const char* path) {
    if (path == nullptr) return false;
    file_.emplace(path, std::ios_base::in | std::ios_base::binary);
    return file_->is_open() && Use(file_->rdbuf());
  }

  std::istream& Stream() { return *stream_; }
  ZemSDMBinInput& Input() { return *input_; }

 private:
  bool Use(std::streambuf* buffer) {
    stream_.emplace(buffer);
    input_.emplace(*stream_);
    return true;
  }
  char* download_ = nullptr;
  std::optional<ZemSDMBinMemoryBuffer> memory_;
  std::optional<std::ifstream> file_;
  std::optional<std::istream> stream_;
  std::optional<ZemSDMBinInput> input_;
};
