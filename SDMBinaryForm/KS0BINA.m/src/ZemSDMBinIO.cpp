/*
 * Reads length-prefixed data without trusting the length, serves bytes in memory as a stream, and
 * buffers output into a file under replacement. Reading first asks how much input remains: a known
 * end lets a length be refused before allocation, an unknown one makes the block grow as bytes
 * arrive. Any refusal sets failbit on the shared stream, so later reads and skips refuse too.
 * Output gathers in one put area, and the order is open, write, then finish, which flushes before
 * it commits.
 */
#include "ZemSDMBinIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A read of unknown end grows its block by at most this much at a time, so a hostile length costs no more memory
// than the bytes that actually arrive, plus one chunk.
constexpr std::int64_t kFirstChunk = std::int64_t{1} << 20;
constexpr std::int64_t kLargestChunk = std::int64_t{64} << 20;
constexpr std::size_t kOutputBufferSize = std::size_t{256} << 10;

}  // namespace

// Asks for at least one byte, so a null result means failure even for size 0. On failure the old
// block and its size stay as they were.
bool ZemSDMBinBlock::Resize(std::size_t size) {
  void* grown = std::realloc(bytes_.get(), std::max<std::size_t>(size, 1));
  if (grown == nullptr) return false;
  (void)bytes_.release();
  // realloc has already taken over the old block, so its pointer is released first; resetting
  // without that would free it twice.
  bytes_.reset(static_cast<std::uint8_t*>(grown));
  size_ = size;
  return true;
}

// ---- ZemSDMBinInput ----

ZemSDMBinInput::ZemSDMBinInput(std::istream& in) : in_(in) {
  std::streambuf* buffer = in_.rdbuf();
  if (buffer == nullptr) return;
  const std::streampos here = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == std::streampos(-1)) return;
  const std::streampos end = buffer->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  // The end is recorded only once the read position is restored; until then end_ stays -1 and the
  // input counts as one of unknown end.
  if (end == std::streampos(-1) || buffer->pubseekpos(here, std::ios_base::in) != here) return;
  end_ = static_cast<std::int64_t>(end);
}

std::int64_t ZemSDMBinInput::Remaining() const {
  if (end_ < 0 || !in_) return -1;
  std::streambuf* buffer = in_.rdbuf();
  const std::streampos here = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == std::streampos(-1)) return -1;
  return std::max<std::int64_t>(0, end_ - static_cast<std::int64_t>(here));
}

bool ZemSDMBinInput::Refuse() {
  // Returning false from here lets callers write a check followed by "|| Refuse()".
  in_.setstate(std::ios_base::failbit);
  return false;
}

bool ZemSDMBinInput::ReadBlock(std::int64_t length, ZemSDMBinBlock& block) {
  block.Release();
  if (length < 0 || !in_) return Refuse();
  const std::int64_t remaining = Remaining();
  if (remaining >= 0) {
    if (length > remaining) return Refuse();
    if (!block.Resize(static_cast<std::size_t>(length))) return Refuse();
    in_.read(reinterpret_cast<char*>(block.Data()), static_cast<std::streamsize>(length));
    return in_.gcount() == static_cast<std::streamsize>(length) || Refuse();
  }
  std::int64_t held = 0;
  while (held < length) {
    // The chunk equals what is already held, within 1 to 64 MiB, so the block about doubles. A
    // length of 5 MiB is read as 1, 1, 2 and 1 MiB.
    const std::int64_t chunk = std::min(length - held, std::clamp(held, kFirstChunk, kLargestChunk));
    if (!block.Resize(static_cast<std::size_t>(held + chunk))) return Refuse();
    in_.read(reinterpret_cast<char*>(block.Data()) + held, static_cast<std::streamsize>(chunk));
    if (in_.gcount() != static_cast<std::streamsize>(chunk)) return Refuse();
    held += chunk;
  }
  // The loop never runs for length 0, so this gives the block a non-null pointer with size 0, as
  // the known-end path does.
  if (length == 0 && !block.Resize(0)) return Refuse();
  return true;
}

bool ZemSDMBinInput::ReadText(std::int64_t length, std::string& text) {
  text.clear();
  if (length < 0 || !in_) return Refuse();
  if (length == 0) return true;
  const std::int64_t remaining = Remaining();
  if (remaining >= 0) {
    // Names are read straight into the text once the input is known to hold them.
    if (length > remaining) return Refuse();
    text.resize(static_cast<std::size_t>(length));
    in_.read(text.data(), static_cast<std::streamsize>(length));
    return in_.gcount() == static_cast<std::streamsize>(length) || Refuse();
  }
  // With no known end, the text is sized only after the bytes have arrived in the block.
  ZemSDMBinBlock block;
  if (!ReadBlock(length, block)) return false;
  text.assign(reinterpret_cast<const char*>(block.Data()), block.Size());
  return true;
}

bool ZemSDMBinInput::Skip(std::int64_t length) {
  if (length < 0 || !in_) return Refuse();
  const std::int64_t remaining = Remaining();
  if (remaining >= 0) {
    // Checked before seeking, because a file stream can be positioned past its end without
    // failing.
    if (length > remaining) return Refuse();
    in_.seekg(static_cast<std::streamoff>(length), std::ios_base::cur);
    return static_cast<bool>(in_) || Refuse();
  }
  char scratch[4096];
  while (length > 0) {
    const std::streamsize chunk = static_cast<std::streamsize>(std::min<std::int64_t>(length, sizeof scratch));
    in_.read(scratch, chunk);
    if (in_.gcount() != chunk) return Refuse();
    length -= chunk;
  }
  return true;
}

// ---- ZemSDMBinMemoryBuffer ----

ZemSDMBinMemoryBuffer::ZemSDMBinMemoryBuffer(const char* bytes, std::size_t length) {
  char* begin = const_cast<char*>(bytes);  // read only: no put area is ever set
  setg(begin, begin, begin + length);
}

ZemSDMBinMemoryBuffer::pos_type ZemSDMBinMemoryBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                               std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  off_type base = 0;
  if (direction == std::ios_base::cur) base = gptr() - eback();
  if (direction == std::ios_base::end) base = egptr() - eback();
  const off_type size = egptr() - eback();
  // Compares against the room on either side, so no sum can overflow. With 10 bytes and a base of
  // 4, offsets -4 to 6 pass; the end itself is a valid position.
  if (offset < -base || offset > size - base) return pos_type(off_type(-1));
  setg(eback(), eback() + base + offset, egptr());
  return pos_type(base + offset);
}

ZemSDMBinMemoryBuffer::pos_type ZemSDMBinMemoryBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

// ---- ZemSDMBinDescriptorBuffer ----

ZemSDMBinDescriptorBuffer::ZemSDMBinDescriptorBuffer() : buffer_(new char[kOutputBufferSize]) {
  setp(buffer_.get(), buffer_.get() + kOutputBufferSize);
}

bool ZemSDMBinDescriptorBuffer::WriteAll(const char* bytes, std::size_t count) {
  if (file_ != nullptr) return file_->Write(bytes, count);
  error_ = EBADF;
  return false;
}

bool ZemSDMBinDescriptorBuffer::Drain() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  // The pending count is taken first, since setp resets the pointers but leaves the bytes in
  // place. The area is empty afterwards even when the write fails, so those bytes are not tried
  // again.
  setp(buffer_.get(), buffer_.get() + kOutputBufferSize);
  return pending == 0 || WriteAll(buffer_.get(), pending);
}

ZemSDMBinDescriptorBuffer::int_type ZemSDMBinDescriptorBuffer::overflow(int_type character) {
  if (!Drain()) return traits_type::eof();
  // An eof argument asks only for a flush, and not_eof reports its success.
  if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
  *pptr() = traits_type::to_char_type(character);
  pbump(1);
  return character;
}

std::streamsize ZemSDMBinDescriptorBuffer::xsputn(const char* bytes, std::streamsize count) {
  if (error_ != 0 || count <= 0) return error_ != 0 ? 0 : count;
  const std::size_t size = static_cast<std::size_t>(count);
  if (size <= static_cast<std::size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), bytes, size);
    pbump(static_cast<int>(size));
    return count;
  }
  // A large write goes straight to the descriptor after what is waiting.
  if (!Drain()) return 0;
  // After draining, anything under 256 KiB fits the empty area. With 200 KiB waiting, a 100 KiB
  // write drains first and is then buffered, which keeps the bytes in order.
  if (size < kOutputBufferSize) {
    std::memcpy(pptr(), bytes, size);
    pbump(static_cast<int>(size));
    return count;
  }
  return WriteAll(bytes, size) ? count : 0;
}

int ZemSDMBinDescriptorBuffer::sync() { return Drain() ? 0 : -1; }

// ---- ZemSDMBinFileOutput ----

ZemSDMBinFileOutput::ZemSDMBinFileOutput() : out_(&buffer_) {}

// Neither the stream nor its buffer flushes on destruction, so bytes still waiting are dropped
// unless Finish ran.
ZemSDMBinFileOutput::~ZemSDMBinFileOutput() = default;

bool ZemSDMBinFileOutput::Open(const char* path) {
  if (!file_.Open(path)) return false;
  // Attached only after a successful open; without a file, draining pending bytes fails with
  // EBADF.
  buffer_.Attach(&file_);
  return true;
}

bool ZemSDMBinFileOutput::Finish(std::string& reason) {
  out_.flush();
  // The stream can fail with no errno recorded, for instance when a caller sets failbit. That case
  // must stop before Commit, and EIO supplies the reason.
  if (buffer_.Error() == 0 && !out_) {
    reason = std::strerror(EIO);
    file_.Abandon();
    return false;
  }
  return file_.Commit(reason);
}

std::string ZemSDMBinFileOutput::Failure() const {
  return buffer_.Error() != 0 ? std::strerror(buffer_.Error()) : std::string();
}

// ---- put area ----

namespace {
// Reaches the protected put pointers of any stream buffer through a pointer to member of the base.
struct PutAreaPeek : std::streambuf {
  static std::streamsize Pending(std::streambuf* buffer) {
    // Naming the member through the derived class satisfies protected access, yet the pointer's
    // type belongs to std::streambuf, so it applies to a buffer of any derived class.
    char* (std::streambuf::*next)() const = &PutAreaPeek::pptr;
    char* (std::streambuf::*base)() const = &PutAreaPeek::pbase;
    char* nextPut = (buffer->*next)();
    char* basePut = (buffer->*base)();
    return nextPut != nullptr && basePut != nullptr ? nextPut - basePut : 0;
  }
};
}  // namespace

std::streamsize ZemSDMBinPendingOutput(std::streambuf* buffer) {
  return buffer != nullptr ? PutAreaPeek::Pending(buffer) : 0;
}
