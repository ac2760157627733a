#include "ZemSDMBinIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

namespace {

// A read of unknown end grows its block by at most this much at a time, so a hostile length costs no more memory
// than the bytes that actually arrive, plus one chunk.
constexpr std::int64_t kFirstChunk = std::int64_t{1} << 20;
constexpr std::int64_t kLargestChunk = std::int64_t{64} << 20;
constexpr std::size_t kOutputBufferSize = std::size_t{256} << 10;
// Symbolic links followed before the path is taken as it is.
constexpr int kMaxLinkHops = 40;

std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// `path` with its symbolic links followed as far as they lead, also to a target that does not exist yet.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat status{};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(length));
    path = target.front() == '/' ? target : ParentFolder(path) + "/" + target;
  }
  return path;
}

std::string RandomSuffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t value = generator();
  std::string suffix;
  for (int digit = 0; digit < 12; ++digit, value >>= 4) suffix.push_back(kDigits[value & 15]);
  return suffix;
}

}  // namespace

bool ZemSDMBinBlock::Resize(std::size_t size) {
  void* grown = std::realloc(bytes_.get(), std::max<std::size_t>(size, 1));
  if (grown == nullptr) return false;
  (void)bytes_.release();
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
    const std::int64_t chunk = std::min(length - held, std::clamp(held, kFirstChunk, kLargestChunk));
    if (!block.Resize(static_cast<std::size_t>(held + chunk))) return Refuse();
    in_.read(reinterpret_cast<char*>(block.Data()) + held, static_cast<std::streamsize>(chunk));
    if (in_.gcount() != static_cast<std::streamsize>(chunk)) return Refuse();
    held += chunk;
  }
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
  ZemSDMBinBlock block;
  if (!ReadBlock(length, block)) return false;
  text.assign(reinterpret_cast<const char*>(block.Data()), block.Size());
  return true;
}

bool ZemSDMBinInput::Skip(std::int64_t length) {
  if (length < 0 || !in_) return Refuse();
  const std::int64_t remaining = Remaining();
  if (remaining >= 0) {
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
  if (error_ != 0) return false;
  if (descriptor_ < 0) {
    error_ = EBADF;
    return false;
  }
  while (count > 0) {
    const ssize_t written = ::write(descriptor_, bytes, std::min<std::size_t>(count, std::size_t{1} << 30));
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (written == 0) {
      error_ = EIO;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool ZemSDMBinDescriptorBuffer::Drain() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_.get(), buffer_.get() + kOutputBufferSize);
  return pending == 0 || WriteAll(buffer_.get(), pending);
}

ZemSDMBinDescriptorBuffer::int_type ZemSDMBinDescriptorBuffer::overflow(int_type character) {
  if (!Drain()) return traits_type::eof();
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

ZemSDMBinFileOutput::~ZemSDMBinFileOutput() { Abandon(); }

void ZemSDMBinFileOutput::Abandon() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool ZemSDMBinFileOutput::Open(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  target_ = FollowLinks(path);
  struct stat status{};
  const bool exists = ::stat(target_.c_str(), &status) == 0;
  // A file that may not be written is not replaced either: the rename below would ignore its permissions.
  if (exists && S_ISREG(status.st_mode) && ::access(target_.c_str(), W_OK) != 0) return false;
  if (!exists || S_ISREG(status.st_mode)) {
    const std::string folder = ParentFolder(target_);
    const std::string base = target_.substr(target_.rfind('/') == std::string::npos ? 0 : target_.rfind('/') + 1);
    for (int attempt = 0; attempt < 8 && descriptor_ < 0; ++attempt) {
      const std::string candidate = folder + "/." + base + "." + RandomSuffix() + ".tmp";
      descriptor_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (descriptor_ >= 0) {
        temporary_ = candidate;
      } else if (errno != EEXIST) {
        break;
      }
    }
    // The new file keeps the permissions of the one it replaces.
    if (descriptor_ >= 0 && exists) (void)::fchmod(descriptor_, status.st_mode & 07777);
  }
  // A device or a pipe, or a folder where no temporary file can be made: written in place.
  if (descriptor_ < 0) descriptor_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor_ < 0) return false;
  buffer_.Attach(descriptor_);
  return true;
}

bool ZemSDMBinFileOutput::Finish(std::string& reason) {
  out_.flush();
  int error = buffer_.Error();
  if (error == 0 && !out_) error = EIO;
  if (error == 0 && !temporary_.empty() && ::fsync(descriptor_) != 0) error = errno;
  if (descriptor_ >= 0) {
    const int closed = ::close(descriptor_);
    if (closed != 0 && error == 0) error = errno;
    descriptor_ = -1;
  }
  if (error == 0 && !temporary_.empty()) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
      error = errno;
    } else {
      temporary_.clear();
      // The rename itself lasts once the folder is synced; a folder that cannot be synced changes nothing here.
      const int folder = ::open(ParentFolder(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
      }
    }
  }
  if (error == 0) return true;
  reason = std::strerror(error);
  Abandon();
  return false;
}

std::string ZemSDMBinFileOutput::Failure() const {
  return buffer_.Error() != 0 ? std::strerror(buffer_.Error()) : std::string();
}

// ---- put area ----

namespace {
// Reaches the protected put pointers of any stream buffer through a pointer to member of the base.
struct PutAreaPeek : std::streambuf {
  static std::streamsize Pending(std::streambuf* buffer) {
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
