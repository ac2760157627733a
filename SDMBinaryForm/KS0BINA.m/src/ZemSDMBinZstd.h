#pragma once
// Whole-file compression of the binary model file: the file is one zstd frame (the content checksum of the frame
// included), told from the frame's magic bytes 28 B5 2F FD, which no file of the base format starts with (its first
// word, the byte-order word, is 1 or 0). Internal to the library.
//
// Memory: the compressing buffer holds zstd's own state for its level and one block of input; the decompressing
// buffer holds one block of compressed input, one block of output and the frame's window, which is refused beyond
// 2^kMaxWindowLog bytes before anything is allocated for it. The content size a frame claims is never used to
// allocate, so a frame claiming an enormous size costs no more than any other.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace ZemSDMBinZstd {

inline constexpr std::uint8_t kMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
// The levels a writer may ask for: their windows stay within what every reader accepts.
inline constexpr int kLowestLevel = 1;
inline constexpr int kHighestLevel = 19;
inline constexpr int kDefaultLevel = 3;
// The largest window a reader accepts (16 MiB); levels 1 to 19 never need more.
inline constexpr int kMaxWindowLog = 24;

// Whether `bytes` begin with the magic of a zstd frame.
bool IsFrame(std::span<const std::uint8_t> bytes);
// Whether the first byte of a file can only be that of a zstd frame: no file of the base format starts with 0x28.
inline bool MayBeFrame(int firstByte) { return firstByte == kMagic[0]; }

}  // namespace ZemSDMBinZstd

// A write-only stream buffer that compresses what is written to it into one zstd frame, written to `out`. Finish
// ends the frame; without it the frame is incomplete (a reader refuses it as cut short).
class ZemSDMBinZstdOutputBuffer : public std::streambuf {
 public:
  // `level` is clamped to the levels above.
  ZemSDMBinZstdOutputBuffer(std::ostream& out, int level);
  ~ZemSDMBinZstdOutputBuffer() override;
  ZemSDMBinZstdOutputBuffer(const ZemSDMBinZstdOutputBuffer&) = delete;
  ZemSDMBinZstdOutputBuffer& operator=(const ZemSDMBinZstdOutputBuffer&) = delete;

  // Compresses what is pending, ends the frame and writes it out. False when compressing or writing failed.
  bool Finish();
  bool Failed() const { return !message_.empty(); }
  // Why it failed, or empty.
  const std::string& Message() const { return message_; }
  // Uncompressed bytes taken so far.
  std::uint64_t Taken() const { return taken_ + static_cast<std::uint64_t>(pptr() - pbase()); }

 protected:
  int_type overflow(int_type character) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  // Compresses the pending input with `directive` (continue, flush or end) and writes what comes out.
  bool Compress(int directive);
  bool Fail(std::string message);
  std::ostream& out_;
  ZSTD_CCtx_s* context_ = nullptr;
  std::unique_ptr<char[]> input_;
  std::size_t inputSize_ = 0;
  std::unique_ptr<char[]> output_;
  std::size_t outputSize_ = 0;
  std::uint64_t taken_ = 0;
  bool finished_ = false;
  std::string message_;
};

// A read-only stream buffer that decompresses one zstd frame read from a stream buffer, or from a range of memory
// that stays the caller's, and ends with the frame. A truncated or corrupted frame, a window beyond what readers
// accept, or bytes that are no zstd frame end the input early with Failed() set and Message() saying why: the
// caller raises it. It cannot be positioned.
class ZemSDMBinZstdInputBuffer : public std::streambuf {
 public:
  explicit ZemSDMBinZstdInputBuffer(std::streambuf* source);
  ZemSDMBinZstdInputBuffer(const char* bytes, std::size_t length);
  ~ZemSDMBinZstdInputBuffer() override;
  ZemSDMBinZstdInputBuffer(const ZemSDMBinZstdInputBuffer&) = delete;
  ZemSDMBinZstdInputBuffer& operator=(const ZemSDMBinZstdInputBuffer&) = delete;

  bool Failed() const { return !message_.empty(); }
  const std::string& Message() const { return message_; }
  // Whether the whole frame was decompressed (its checksum verified).
  bool Complete() const { return complete_; }

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* bytes, std::streamsize count) override;

 private:
  void Start();
  // Decompresses into [into, into + capacity); the number of bytes made, 0 at the end of the frame or on failure.
  std::size_t Decompress(char* into, std::size_t capacity);
  bool Fail(std::string message);
  std::streambuf* source_ = nullptr;
  ZSTD_DCtx_s* context_ = nullptr;
  // The compressed input: a block read from the source, or the caller's range.
  std::unique_ptr<char[]> inputBlock_;
  std::size_t inputCapacity_ = 0;
  const char* input_ = nullptr;
  std::size_t inputSize_ = 0;
  std::size_t inputPosition_ = 0;
  bool sourceEnded_ = false;
  std::unique_ptr<char[]> output_;
  std::size_t outputCapacity_ = 0;
  bool complete_ = false;
  std::string message_;
};
