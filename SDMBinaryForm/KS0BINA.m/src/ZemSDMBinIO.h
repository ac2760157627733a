#pragma once
// The inputs and outputs of the binary model file: a read that never allocates more than its input can still hold,
// an in-memory stream over downloaded bytes, and a path output that replaces a regular file only once the new
// content is complete. Internal to the library.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "ZemFileReplacement.h"

// A raw byte block of the general allocator (malloc, realloc, free), as roll areas are.
class ZemSDMBinBlock {
 public:
  std::uint8_t* Data() const { return bytes_.get(); }
  std::size_t Size() const { return size_; }
  void Release() {
    bytes_.reset();
    size_ = 0;
  }
  // Grows (or first makes) the block to `size` bytes, keeping what it holds; false when no memory can be had.
  bool Resize(std::size_t size);

 private:
  struct Free {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<std::uint8_t, Free> bytes_;
  std::size_t size_ = 0;
};

// The input of one read: a stream whose end is known when it can seek (a file, downloaded bytes, most callers'
// streams), so that no length read from the bytes makes the reader allocate more than the input holds. A stream
// whose end cannot be told is read in bounded chunks that grow only as bytes actually arrive.
class ZemSDMBinInput {
 public:
  explicit ZemSDMBinInput(std::istream& in);
  std::istream& Stream() { return in_; }
  // Whether the stream can be positioned.
  bool Seekable() const { return end_ >= 0; }
  // Bytes between the read position and the end; -1 when that cannot be told.
  std::int64_t Remaining() const;
  // Reads exactly `length` bytes into `block` (replacing what it held). False, with the stream failed, when fewer
  // bytes are there, `length` is negative or no memory can be had.
  bool ReadBlock(std::int64_t length, ZemSDMBinBlock& block);
  // The same into a text.
  bool ReadText(std::int64_t length, std::string& text);
  // Moves `length` bytes forward without keeping them: by repositioning when the stream can, otherwise by reading
  // in bounded chunks. False, with the stream failed, when fewer bytes are there or `length` is negative.
  bool Skip(std::int64_t length);

 private:
  // Fails the stream for a length the input cannot hold.
  bool Refuse();
  std::istream& in_;
  std::int64_t end_ = -1;
};

// A read-only stream buffer over bytes that stay the caller's: no copy is made. It can be positioned.
class ZemSDMBinMemoryBuffer : public std::streambuf {
 public:
  ZemSDMBinMemoryBuffer(const char* bytes, std::size_t length);

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
};

// An output stream buffer over a file being replaced. A failed write is kept (its errno), and every later write
// fails.
class ZemSDMBinDescriptorBuffer : public std::streambuf {
 public:
  ZemSDMBinDescriptorBuffer();
  void Attach(ZemFileReplacement* file) { file_ = file; }
  // The errno of the first failed write, or 0.
  int Error() const { return file_ != nullptr ? file_->Error() : error_; }

 protected:
  int_type overflow(int_type character) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  bool Drain();
  bool WriteAll(const char* bytes, std::size_t count);
  ZemFileReplacement* file_ = nullptr;
  int error_ = 0;
  std::unique_ptr<char[]> buffer_;
};

// The output of a path, replaced only by Finish with a complete file (ZemFileReplacement): a write that fails or
// is refused leaves the previous file as it was.
class ZemSDMBinFileOutput {
 public:
  ZemSDMBinFileOutput();
  // Removes a temporary file that Finish did not rename.
  ~ZemSDMBinFileOutput();
  ZemSDMBinFileOutput(const ZemSDMBinFileOutput&) = delete;
  ZemSDMBinFileOutput& operator=(const ZemSDMBinFileOutput&) = delete;

  // False when the output cannot be opened.
  bool Open(const char* path);
  std::ostream& Stream() { return out_; }
  // Flushes and closes the output; a temporary file is synced and renamed over the path. False, with `reason`
  // set, when any of it failed (the previous file is then left as it was).
  bool Finish(std::string& reason);
  // Why a write into the output failed, or empty.
  std::string Failure() const;

 private:
  ZemFileReplacement file_;
  ZemSDMBinDescriptorBuffer buffer_;
  std::ostream out_;
};

// The number of characters waiting in the put area of `buffer` (0 when it has none).
std::streamsize ZemSDMBinPendingOutput(std::streambuf* buffer);
