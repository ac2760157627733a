/*
 * Writes a file through one descriptor that leads either to a temporary file beside the target or
 * to the target itself. Open makes that choice, Write fills the descriptor, and Commit or Abandon
 * ends the output. A non-empty temporary_ marks the first case: Commit then has a rename to do and
 * Abandon a file to remove. Writing in place has no such undo, so bytes already written there
 * stay.
 */
#include "ZemFileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>

namespace {

// Symbolic links followed before the path is taken as it is.
constexpr int kMaxLinkHops = 40;
// Temporary names tried before the folder is taken to refuse them.
constexpr int kTemporaryAttempts = 8;

// "/a/b" gives "/a", "/b" gives "/", and "b" gives ".", so the result can be opened as a folder in
// each case.
std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// `path` with its symbolic links followed as far as they lead, also to a target that does not exist yet.
std::string FollowLinks(std::string path) {
  // The bound ends a cycle of links, which would otherwise be followed forever.
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat status{};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    // A result that fills the buffer may have been cut short, so the link itself is kept as the
    // path.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(length));
    // A relative target counts from the folder of the link: /a/b pointing to c/d gives /a/c/d.
    path = target.front() == '/' ? target : ParentFolder(path) + "/" + target;
  }
  return path;
}

// Twelve hexadecimal digits from the low 48 bits of one random value. Each thread has its own
// generator, so no lock is needed.
std::string RandomSuffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t value = generator();
  std::string suffix;
  for (int digit = 0; digit < 12; ++digit, value >>= 4) suffix.push_back(kDigits[value & 15]);
  return suffix;
}

}  // namespace

ZemFileReplacement::~ZemFileReplacement() { Abandon(); }

// Repeating it does nothing, since both fields are reset; the same holds after a successful
// Commit.
void ZemFileReplacement::Abandon() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool ZemFileReplacement::Open(const char* path) {
  Abandon();
  error_ = 0;
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return false;
  }
  target_ = FollowLinks(path);
  struct stat status{};
  const bool exists = ::stat(target_.c_str(), &status) == 0;
  if (exists && S_ISREG(status.st_mode) && ::access(target_.c_str(), W_OK) != 0) return false;
  if (!exists || S_ISREG(status.st_mode)) {
    const std::string folder = ParentFolder(target_);
    const std::size_t slash = target_.rfind('/');
    const std::string base = target_.substr(slash == std::string::npos ? 0 : slash + 1);
    for (int attempt = 0; attempt < kTemporaryAttempts && descriptor_ < 0; ++attempt) {
      const std::string candidate = folder + "/." + base + "." + RandomSuffix() + ".tmp";
      // O_EXCL refuses a name that already exists, so no other file is ever overwritten; only that
      // clash is worth another name.
      descriptor_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (descriptor_ >= 0) {
        temporary_ = candidate;
      } else if (errno != EEXIST) {
        break;
      }
    }
    // The umask has cut the mode given to open, so the old permission bits are set again
    // explicitly.
    if (descriptor_ >= 0 && exists) (void)::fchmod(descriptor_, status.st_mode & 07777);
  }
  // A device or a pipe, or a folder where no temporary file can be made: written in place.
  if (descriptor_ < 0) descriptor_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return descriptor_ >= 0;
}

bool ZemFileReplacement::Write(const char* bytes, std::size_t count) {
  if (error_ != 0) return false;
  if (descriptor_ < 0) {
    error_ = EBADF;
    return false;
  }
  while (count > 0) {
    // A call may take fewer bytes than asked, so the loop goes on from where it stopped, at most 1
    // GiB at a time.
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

bool ZemFileReplacement::Commit(std::string& reason) {
  // The first failure is the one reported: a later step neither replaces it nor, apart from
  // closing, runs after it.
  int error = descriptor_ < 0 ? EBADF : error_;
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
      // The temporary name no longer exists; forgetting it keeps Abandon from trying to remove it.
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
