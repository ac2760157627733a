#include "ExchangeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "ZemFileReplacement.h"

namespace ZemExchangeDetail {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return descriptor_; }

 private:
  int descriptor_;
};

// A file that grows while it is read is read on by this much at a time.
constexpr std::size_t kGrowthChunk = std::size_t{64} << 10;

std::string_view NotRegular(mode_t mode) {
  if (S_ISDIR(mode)) return FileMessage::kDirectory;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileMessage::kDevice;
  if (S_ISFIFO(mode)) return FileMessage::kPipe;
  if (S_ISSOCK(mode)) return FileMessage::kSocket;
  return FileMessage::kNotRegular;
}

// Reads from `descriptor` into `contents` from `held` on until the end of the file, growing it as needed, and
// leaves it the size read; false with errno set when a read fails.
bool ReadToEnd(int descriptor, std::string& contents, std::size_t held) {
  while (true) {
    if (held == contents.size()) contents.resize(held + kGrowthChunk);
    const ssize_t got = ::read(descriptor, contents.data() + held, contents.size() - held);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    held += static_cast<std::size_t>(got);
  }
  contents.resize(held);
  return true;
}

}  // namespace

std::string ReadWholeFile(const std::string& path, std::string& contents) {
  contents.clear();
  // Not blocking: opening a pipe that has no writer would wait for one. Regular files read the same either way.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) return std::strerror(errno);
  struct stat status{};
  if (::fstat(file.Get(), &status) != 0) return std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return std::string(NotRegular(status.st_mode));
  try {
    // One byte beyond the size taken lets the read that finds the end do without growing the text; a file that
    // grew since is read on to its end.
    contents.resize(static_cast<std::size_t>(status.st_size) + 1);
    if (!ReadToEnd(file.Get(), contents, 0)) return std::strerror(errno);
  } catch (const std::bad_alloc&) {
    contents = std::string();
    return std::string(FileMessage::kTooLarge);
  } catch (const std::length_error&) {
    contents = std::string();
    return std::string(FileMessage::kTooLarge);
  }
  return {};
}

std::string WriteWholeFile(const std::string& path, std::string_view contents) {
  ZemFileReplacement file;
  if (!file.Open(path.c_str())) return std::strerror(errno);
  (void)file.Write(contents.data(), contents.size());
  std::string reason;
  if (!file.Commit(reason)) return reason;
  return {};
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

}  // namespace ZemExchangeDetail
