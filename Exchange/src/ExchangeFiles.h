#pragma once
// Whole-file reading and writing for the readers and the writer, which work on texts in memory.

#include <string>
#include <string_view>

namespace ZemExchangeDetail {

// Replaces `contents` with the bytes of the file at `path`; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& contents);

// Writes `contents` as the whole file at `path`; false when it cannot be written.
bool WriteWholeFile(const std::string& path, std::string_view contents);

}  // namespace ZemExchangeDetail
