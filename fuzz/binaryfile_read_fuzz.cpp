// The binary model file reader on any bytes, given to Read as a caller's stream: first as a stream that can seek,
// then as one that cannot (as a pipe, handing the bytes out a few at a time). Beyond "no crash, no hang, no leak,
// no read outside the bytes":
// - a read that hands over no model set has raised at least one message of the file object;
// - both streams restore the same models: knowing where the input ends changes no outcome, only what a length
//   from the bytes may cost before it is refused. Except for a file with an integrity trailer: the seekable read
//   finds it from the end and checks the general header first, while the other meets it only after the last
//   counted record, which a changed model count moves; there the seekable read must have said so;
// - after each read the session is closed (every repository and model that the read made goes with it) and every
//   schema that the read added to the dictionary is removed, so that each read starts from the same state.
//
// The harness's dictionary holds the tests' fixture schema (tests/support), so that files without schema records
// restore too. The seeds in fuzz/corpus/binaryfile_read/ are files that ZemSDMBinary wrote (see
// tests/binaryform/binaryfile_seeds_test.cpp): fixture models without schema records, with them in both forms (one
// of a schema the dictionary lacks), in the other byte order, with typed select values and an integrity trailer,
// compressed, and a real exchange file's model with its schema.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "ZemSDMBinary.h"
#include "ZemSdai.h"
#include "ZemTestSchema.h"

namespace {

constexpr const char* kFileModule = "SDMBinaryForm/KS0BINA.m/src/ZemSDMBinary";

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The schema readers' messages to standard error, dropped so that fuzzing is not slowed down by them.
class Discard : public std::streambuf {
 protected:
  int_type overflow(int_type byte) override { return traits_type::not_eof(byte); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// A stream buffer over bytes that cannot be positioned and hands them out 100 at a time.
class PipeBuffer : public std::streambuf {
 public:
  explicit PipeBuffer(std::string_view bytes) : bytes_(bytes) {}

 protected:
  int_type underflow() override {
    if (given_ >= bytes_.size()) return traits_type::eof();
    const std::size_t chunk = std::min<std::size_t>(bytes_.size() - given_, 100);
    char* begin = const_cast<char*>(bytes_.data()) + given_;
    setg(begin, begin, begin + chunk);
    given_ += chunk;
    return traits_type::to_int_type(*begin);
  }

 private:
  std::string_view bytes_;
  std::size_t given_ = 0;
};

bool RaisedByTheFileObject() {
  for (const ZemSdaiRaise& raise : ZemSdaiRaiseLog()) {
    if (raise.module == kFileModule) return true;
  }
  return false;
}

// Whether the read said that the file differs from its integrity trailer, or that the trailer is damaged.
bool RaisedAnIntegrityMessage() {
  for (const ZemSdaiRaise& raise : ZemSdaiRaiseLog()) {
    if (raise.module == kFileModule && raise.message.find("integrity trailer") != std::string::npos) return true;
  }
  return false;
}

// What a read restored: each model's repository, name, schema and instance count.
struct Restored {
  bool handedOver = false;
  std::vector<std::string> models;
  bool integrityMessage = false;
  bool operator==(const Restored& other) const {
    return handedOver == other.handedOver && models == other.models;
  }
};

// Reads `stream` through a file object, then closes the session and removes the schemas the read added.
Restored ReadAndClean(std::iostream& stream, const std::vector<SdaiSchema*>& schemasBefore) {
  SdaiSession::OpenSession();
  ZemSdaiClearRaiseLog();
  Restored restored;
  {
    ZemSDMBinary file(stream);
    SdaiSetClassOfSdaiModelH* set = file.Read();
    Require(set != nullptr || RaisedByTheFileObject());
    if (set != nullptr) {
      restored.handedOver = true;
      Require(set->GetMemberCount() > 0);
      for (SdaiModel* model : set->Members()) {
        Require(model != nullptr && model->Underlying_schema() != nullptr);
        const std::size_t instances = model->TestContents() ? model->Contents()->InstanceTotal() : 0;
        restored.models.push_back(std::string(model->Repo()->Repo_name().View()) + "/" +
                                  std::string(model->Name().View()) + ":" + std::string(model->SchemaName().View()) +
                                  "#" + std::to_string(instances));
      }
      SdaiAggrInstance::DeleteAggr(set, 0);
    }
  }
  restored.integrityMessage = RaisedAnIntegrityMessage();
  SdaiSession::CloseSession();
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  for (SdaiSchema* schema : dictionary->Schemas()) {
    if (std::find(schemasBefore.begin(), schemasBefore.end(), schema) != schemasBefore.end()) continue;
    ZemSdaiDictionaryUnlock unlock;
    Require(dictionary->Remove(schema) == 0);
  }
  Require(dictionary->Schemas().size() == schemasBefore.size());
  ZemSdaiClearRaiseLog();
  return restored;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Discard discard;
  static std::streambuf* const kept = std::cerr.rdbuf(&discard);
  static_cast<void>(kept);
  static const bool fixture = BuildFixture().Complete();
  Require(fixture);
  const std::vector<SdaiSchema*> schemasBefore = SdaiDictionaryRepo::TheOne()->Schemas();
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  std::stringstream seekable(bytes);
  const Restored fromSeekable = ReadAndClean(seekable, schemasBefore);
  PipeBuffer pipe(bytes);
  std::iostream unseekable(&pipe);
  const Restored fromUnseekable = ReadAndClean(unseekable, schemasBefore);
  Require(fromSeekable == fromUnseekable || fromSeekable.integrityMessage);
  return 0;
}
