#pragma once
// Writing a file so that what was at its path is replaced only by a complete new file.

#include <cstddef>
#include <string>

// The output of a path. A regular file (or a path that names nothing yet) is written as a temporary file in the
// same folder, synced and renamed over the path only by Commit, so that a write that fails or is abandoned leaves
// the previous file as it was, byte for byte, and no temporary file behind. The new file keeps the permissions of
// the one it replaces; a symbolic link's target is what gets replaced; a file that its user may not write is not
// replaced either (the rename would ignore its permissions). Anything else (a device, a pipe) is written directly.
class ZemFileReplacement {
 public:
  ZemFileReplacement() = default;
  // Abandons an output that Commit did not complete.
  ~ZemFileReplacement();
  ZemFileReplacement(const ZemFileReplacement&) = delete;
  ZemFileReplacement& operator=(const ZemFileReplacement&) = delete;

  // False, with errno set, when the output cannot be opened.
  bool Open(const char* path);
  // Writes all `count` bytes. False once any write failed; the errno of the first failure is kept (Error) and
  // every later write fails too.
  bool Write(const char* bytes, std::size_t count);
  // The errno of the first failed write, or 0.
  int Error() const { return error_; }
  // Closes the output; a temporary file is synced first and renamed over the path. False, with `reason` set, when a
  // write or any of this failed: the output is then abandoned.
  bool Commit(std::string& reason);
  // Closes the output and removes the temporary file; the path keeps what it held.
  void Abandon();

 private:
  int descriptor_ = -1;
  int error_ = 0;
  std::string target_;
  std::string temporary_;
};
