#pragma once
// Where a read or a query of the binary model file takes its bytes from, and what it releases when it ends: a
// caller's stream buffer, a document fetched over HTTP (read in place, released with the source), or a file.
// Whatever the input, its bytes are read through a hashing buffer for the integrity trailer, over a zstd buffer
// when the input starts like a zstd frame (a compressed file); a compressed input that could not be read whole is
// reported when the source ends.

#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>

#include "ZemHttpClient.h"
#include "ZemSDMBinExtensions.h"
#include "ZemSDMBinIO.h"
#include "ZemSDMBinary.h"
#include "ZemSDMBinaryFormat.h"
#include "ZemSystem.h"

class ZemSDMBinary::ReadSource {
 public:
  ReadSource() = default;
  ~ReadSource() {
    if (decompressing_.has_value() && decompressing_->Failed()) {
      ZemSDMBinaryMessage::Raise(__LINE__, sdaiSY_ERR_OTHER,
                                 ZemSDMBinaryMessage::CompressedUnreadable(decompressing_->Message()));
    }
    ZemHttpClient::Release(download_);
  }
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
    return Use(stream->rdbuf(), true);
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
  // The file at `path`, opened as it is named. A folder is no file (its stream buffer would open and then throw
  // on the first read).
  bool OpenFile(const char* path) {
    if (path == nullptr) return false;
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return false;
    file_.emplace(path, std::ios_base::in | std::ios_base::binary);
    return file_->is_open() && Use(file_->rdbuf());
  }

  std::istream& Stream() { return *stream_; }
  ZemSDMBinInput& Input() { return *input_; }
  ZemSDMBinIntegrity& Integrity() { return *integrity_; }
  // The zstd buffer of a compressed input, or null.
  ZemSDMBinZstdInputBuffer* Decompressing() { return decompressing_.has_value() ? &*decompressing_ : nullptr; }

 private:
  // What follows the file in a caller's stream is left in it, unless the file is compressed.
  // A buffer that throws on its first byte (a read error) cannot be read.
  bool Use(std::streambuf* buffer, bool callers = false) {
    std::streambuf* bytes = buffer;
    std::streambuf::int_type first = std::streambuf::traits_type::eof();
    try {
      first = buffer->sgetc();
    } catch (const std::exception&) {
      return false;
    }
    if (ZemSDMBinZstd::MayBeFrame(first)) bytes = &decompressing_.emplace(buffer);
    hashing_.emplace(bytes, !callers || bytes != buffer);
    integrity_.emplace(*hashing_);
    stream_.emplace(&*hashing_);
    input_.emplace(*stream_);
    return true;
  }
  char* download_ = nullptr;
  std::optional<ZemSDMBinMemoryBuffer> memory_;
  std::optional<std::ifstream> file_;
  std::optional<ZemSDMBinZstdInputBuffer> decompressing_;
  std::optional<ZemSDMBinHashingInputBuffer> hashing_;
  std::optional<ZemSDMBinIntegrity> integrity_;
  std::optional<std::istream> stream_;
  std::optional<ZemSDMBinInput> input_;
};
