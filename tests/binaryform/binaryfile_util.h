#pragma once
// Binary model files in tests: models written into bytes and read back through a stream, the records of a file
// walked, a file converted to the other byte order, and the raises of the file object.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ZemSDMBinDico.h"
#include "ZemSDMBinary.h"
#include "ZemSdai.h"
#include "ZemTestModels.h"
#include "ZemTestSchema.h"
#include "rollarea_models.h"
#include "rollarea_peer.h"

inline constexpr const char* kFileModule = "SDMBinaryForm/KS0BINA.m/src/ZemSDMBinary";

// A raise of the file object.
inline ZemTestRaise FileRaise(std::string message, int id = 38) {
  return ZemTestRaise{kFileModule, id, std::move(message)};
}

// The messages of the file object's raises since the last call (the log is cleared).
inline std::vector<std::string> FileMessages() {
  std::vector<std::string> messages;
  for (const ZemTestRaise& raise : TakeRaises()) {
    if (raise.module == kFileModule) messages.push_back(raise.message);
  }
  return messages;
}

// Tests of files of fixture models: the fixture schema, a repository whose models are deleted after each test, and
// an empty raise log to start from.
class ZemBinaryFileTest : public ::testing::Test {
 protected:
  explicit ZemBinaryFileTest(const char* repositoryName = "R") : repositoryName_(repositoryName) {}
  void SetUp() override {
    ASSERT_NE(BuildFixtureSchema(), nullptr);
    repository_ = SdaiSession::OpenSession()->OpenVolatileModelRepo(repositoryName_);
    ZemSdaiClearRaiseLog();
  }
  void TearDown() override { DeleteModels(); }
  // A model of `schema` filled from `seed`, in the test's repository.
  SdaiModel* Make(const char* name, const char* schema, std::uint32_t seed, int instances) {
    SdaiModel* model = repository_->CreateModel(name, schema);
    EXPECT_NE(model, nullptr);
    if (model != nullptr) {
      EXPECT_TRUE(FillRandomModel(model, seed, instances));
    }
    return model;
  }
  SdaiModel* Make(const char* name, std::uint32_t seed, int instances) {
    return Make(name, kZemFixtureSchemaName, seed, instances);
  }
  void DeleteModels() {
    while (repository_ != nullptr && !repository_->Models().empty()) {
      repository_->DeleteModel(repository_->Models().back());
    }
  }

  const char* repositoryName_;
  SdaiVolatileModelRepo* repository_ = nullptr;
};

// Writes `models` through a file object on a string stream; the result of Write (or WriteWithSchema) and the bytes.
struct ZemWrittenFile {
  int result = 0;
  std::string bytes;
};
// The extensions a file is written with, all off as they are by default.
struct ZemFileOptions {
  bool typed = false;
  bool trailer = false;
  int compression = 0;
};
inline ZemWrittenFile WriteModels(const std::vector<SdaiModel*>& models, bool withSchema = false,
                                  const ZemFileOptions& options = {}) {
  std::stringstream stream;
  ZemSDMBinary file(stream);
  file.TypedSelectValues(options.typed);
  file.IntegrityTrailer(options.trailer);
  file.Compression(options.compression);
  for (SdaiModel* model : models) {
    SdaiModel* added = model;
    file.Add(added);
  }
  ZemWrittenFile written;
  written.result = withSchema ? file.WriteWithSchema() : file.Write();
  written.bytes = stream.str();
  return written;
}

// The models that a read handed over; the set is deleted (not the models) at the end of the scope.
class ZemReadModels {
 public:
  explicit ZemReadModels(SdaiSetClassOfSdaiModelH* set = nullptr) : set_(set) {}
  ~ZemReadModels() { SdaiAggrInstance::DeleteAggr(set_, 0); }
  ZemReadModels(const ZemReadModels&) = delete;
  ZemReadModels& operator=(const ZemReadModels&) = delete;
  SdaiSetClassOfSdaiModelH* get() const { return set_; }
  int Count() const { return set_ != nullptr ? set_->GetMemberCount() : 0; }
  SdaiModel* operator[](int position) const { return set_ != nullptr ? (*set_)[position] : nullptr; }
  // Deletes the models from their repositories too.
  void DeleteModels() {
    if (set_ == nullptr) return;
    for (SdaiModel* model : set_->Members()) {
      static_cast<SdaiVolatileModelRepo*>(model->Repo())->DeleteModel(model);
    }
  }

 private:
  SdaiSetClassOfSdaiModelH* set_;
};

// Reads `bytes` through a file object on a string stream.
inline SdaiSetClassOfSdaiModelH* ReadBytes(const std::string& bytes) {
  std::stringstream stream(bytes);
  ZemSDMBinary file(stream);
  return file.Read();
}

// A stream buffer that reads and writes through another one but cannot be positioned, as a pipe.
class ZemUnseekableBuffer : public std::streambuf {
 public:
  explicit ZemUnseekableBuffer(std::streambuf* source) : source_(source) {}

 protected:
  int_type underflow() override {
    const std::streamsize got = source_->sgetn(buffer_, sizeof buffer_);
    if (got <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(buffer_[0]);
  }
  int_type overflow(int_type character) override {
    if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
    return source_->sputc(traits_type::to_char_type(character));
  }

 private:
  std::streambuf* source_;
  char buffer_[512];
};

// One record of a file as its bytes hold it.
struct ZemFileRecord {
  std::array<std::int32_t, 10> words{};
  std::string modelName;
  std::string schemaName;
  std::string repositoryName;
  std::size_t headerOffset = 0;
  std::size_t contentOffset = 0;
  std::size_t contentLength = 0;
  std::int32_t Kind() const { return words[4]; }
};

inline std::int32_t LoadWord(const std::string& bytes, std::size_t offset, bool reversed) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, bytes.data() + offset, 4);
  if (reversed) bits = __builtin_bswap32(bits);
  return static_cast<std::int32_t>(bits);
}
inline void StoreWord(std::string& bytes, std::size_t offset, std::int32_t word, bool reversed) {
  std::uint32_t bits = static_cast<std::uint32_t>(word);
  if (reversed) bits = __builtin_bswap32(bits);
  std::memcpy(bytes.data() + offset, &bits, 4);
}

// The records of a well-formed file, schema records included, and where each one's content lies. The byte-order
// word tells whether the words are to be reversed.
inline std::vector<ZemFileRecord> WalkFile(const std::string& bytes) {
  std::vector<ZemFileRecord> records;
  if (bytes.size() < 16) return records;
  const bool reversed = LoadWord(bytes, 0, false) != 1;
  const std::int32_t modelCount = LoadWord(bytes, 12, reversed);
  std::size_t offset = 16;
  int models = 0;
  while (models < modelCount && offset + 40 <= bytes.size()) {
    ZemFileRecord record;
    record.headerOffset = offset;
    for (std::size_t word = 0; word < 10; ++word) record.words[word] = LoadWord(bytes, offset + 4 * word, reversed);
    offset += 40;
    const std::int32_t kind = record.Kind();
    if (kind >= 0) {
      record.modelName = bytes.substr(offset, static_cast<std::size_t>(kind));
      offset += static_cast<std::size_t>(kind);
    }
    record.schemaName = bytes.substr(offset, static_cast<std::size_t>(record.words[5]));
    offset += static_cast<std::size_t>(record.words[5]);
    record.repositoryName = bytes.substr(offset, static_cast<std::size_t>(record.words[6]));
    offset += static_cast<std::size_t>(record.words[6]);
    record.contentOffset = offset;
    if (kind >= 0) {
      record.contentLength = static_cast<std::size_t>(record.words[7]);
      ++models;
    } else if (kind == -2) {
      std::istringstream content(bytes.substr(offset));
      EXPECT_EQ(ZemSDMBinDico::Skip(content, record.words[8], record.words[9]), 0);
      record.contentLength = static_cast<std::size_t>(content.tellg());
    } else {
      std::size_t end = offset;
      for (std::int32_t line = 0; line < record.words[7]; ++line) end = bytes.find('\n', end) + 1;
      record.contentLength = end - offset;
    }
    offset += record.contentLength;
    records.push_back(record);
  }
  return records;
}

// The same file as a host of the other byte order writes it: the header words and every record header word
// reversed, each roll area converted with the dictionary's schema of its record.
inline std::string OtherByteOrderFile(const std::string& bytes) {
  std::string other = bytes;
  const bool reversed = LoadWord(bytes, 0, false) != 1;
  StoreWord(other, 0, reversed ? 1 : 0, false);
  for (std::size_t word = 1; word < 4; ++word) {
    StoreWord(other, 4 * word, LoadWord(bytes, 4 * word, reversed), !reversed);
  }
  for (const ZemFileRecord& record : WalkFile(bytes)) {
    for (std::size_t word = 0; word < 10; ++word) {
      StoreWord(other, record.headerOffset + 4 * word, record.words[word], !reversed);
    }
    if (record.Kind() < 0) continue;
    const SdaiSchema* schema = SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(record.schemaName);
    EXPECT_NE(schema, nullptr) << record.schemaName;
    if (schema == nullptr) continue;
    const ZemTestBytes payload(bytes.begin() + static_cast<std::ptrdiff_t>(record.contentOffset),
                               bytes.begin() + static_cast<std::ptrdiff_t>(record.contentOffset + record.contentLength));
    const ZemTestBytes converted = OtherByteOrder(payload, *schema);
    EXPECT_EQ(converted.size(), payload.size());
    std::memcpy(other.data() + record.contentOffset, converted.data(), converted.size());
  }
  return other;
}
