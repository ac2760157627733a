#pragma once
// Whole-file reading and writing for the readers and the writer, which work on texts in memory, and what the
// readers pass over before a text starts.

#include <string>
#include <string_view>

namespace ZemExchangeDetail {

namespace FileMessage {
inline constexpr std::string_view kDirectory = "it is a directory, not a regular file";
inline constexpr std::string_view kDevice = "it is a device, not a regular file";
inline constexpr std::string_view kPipe = "it is a pipe, not a regular file";
inline constexpr std::string_view kSocket = "it is a socket, not a regular file";
inline constexpr std::string_view kNotRegular = "it is not a regular file";
inline constexpr std::string_view kTooLarge = "it is too large to hold in memory";
}  // namespace FileMessage

// Replaces `contents` with the bytes of the regular file at `path`. Returns empty when it was read whole, otherwise
// why not: the system's reason, or one of FileMessage's. Only regular files are read: a directory, a device (such as
// /dev/zero, which never ends), a pipe or a socket is refused before anything is read from it, and so is a file
// that memory cannot hold; nothing is thrown.
std::string ReadWholeFile(const std::string& path, std::string& contents);

// Writes `contents` as the whole file at `path`, replacing what was there only once it is complete
// (ZemFileReplacement): returns empty when it was written, otherwise the system's reason, and the path then keeps
// what it held.
std::string WriteWholeFile(const std::string& path, std::string_view contents);

// `text` without the UTF-8 byte order mark that some editors and Windows tools put at the start of a text file.
std::string_view WithoutByteOrderMark(std::string_view text);

}  // namespace ZemExchangeDetail
