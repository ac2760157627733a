#include "ExchangeFiles.h"

#include <cstdio>
#include <memory>

namespace ZemExchangeDetail {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& contents) {
  contents.clear();
  File file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr || std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file.get());
  if (size < 0) return false;
  std::rewind(file.get());
  contents.resize(static_cast<std::size_t>(size));
  if (size > 0 && std::fread(contents.data(), 1, contents.size(), file.get()) != contents.size()) return false;
  // A file that grew since its size was taken is read to its end.
  for (int c = std::fgetc(file.get()); c != EOF; c = std::fgetc(file.get())) contents.push_back(static_cast<char>(c));
  return std::ferror(file.get()) == 0;
}

bool WriteWholeFile(const std::string& path, std::string_view contents) {
  File file(std::fopen(path.c_str(), "wb"));
  if (file == nullptr) return false;
  if (!contents.empty() && std::fwrite(contents.data(), 1, contents.size(), file.get()) != contents.size()) return false;
  return std::fclose(file.release()) == 0;
}

}  // namespace ZemExchangeDetail
