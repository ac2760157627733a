// The file object, its model set, and the reading and checking of the general header and of record headers.

#include "ZemSDMBinary.h"

#include <array>
#include <atomic>
#include <cassert>
#include <cstring>
#include <istream>
#include <optional>

#include "ZemSDMBinIO.h"
#include "ZemSDMBinaryFormat.h"

namespace {

using namespace ZemSDMBinaryMessage;
namespace Format = ZemSDMBinaryFormat;

// The process's byte-order flag: 1 on a little-endian host, 0 on a big-endian one. Computed by the first
// construction of a file object; file objects on other threads store the same value again, hence an atomic.
std::atomic<std::int32_t> hostByteOrder{-1};

std::int32_t ComputeHostByteOrder() {
  const std::uint32_t probe = 1;
  unsigned char first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1 ? 1 : 0;
}

}  // namespace

std::int32_t ZemSDMBinaryFormat::HostByteOrder() { return hostByteOrder.load(std::memory_order_relaxed); }

ZemSDMBinary::ZemSDMBinary(std::iostream& stream)
    : stream_(&stream),
      modelSet_(new SdaiSetClassOfSdaiModelH(Format::kSetLower, Format::kSetUpper, Format::kSetCopyOnWrite)) {
  CheckEndian();
  assert(SdaiSession::CurrentSession());
}

ZemSDMBinary::ZemSDMBinary(const char* path)
    : path_(path),
      modelSet_(new SdaiSetClassOfSdaiModelH(Format::kSetLower, Format::kSetUpper, Format::kSetCopyOnWrite)) {
  CheckEndian();
  assert(SdaiSession::CurrentSession());
}

ZemSDMBinary::~ZemSDMBinary() {
  if (!setHandedOver_) SdaiAggrInstance::DeleteAggr(modelSet_, 0);
  if (!modelNamesReturned_) SdaiAggrInstance::DeleteAggr(modelNameSet_, 0);
  if (!schemaNamesReturned_) SdaiAggrInstance::DeleteAggr(schemaNameSet_, 0);
}

int ZemSDMBinary::Add(SdaiModel*& model) {
  if (model == nullptr) {
    Raise(__LINE__, sdaiMO_NEXS, kModelNotExist);
    return 1;
  }
  (void)modelSet_->Add(model);
  ++modelCounter_;
  return 0;
}

int ZemSDMBinary::Delete(SdaiModel*& model) {
  if (model == nullptr) {
    Raise(__LINE__, sdaiMO_NEXS, kModelNotExist);
    return 1;
  }
  (void)modelSet_->Remove(model);
  --modelCounter_;
  return 0;
}

SdaiSetClassOfSdaiModelH* ZemSDMBinary::Models() { return modelSet_; }

void ZemSDMBinary::TypedSelectValues(bool on) { typedSelectValues_ = on; }

void ZemSDMBinary::IntegrityTrailer(bool on) { integrityTrailer_ = on; }

void ZemSDMBinary::Compression(int level) { compressionLevel_ = level > 0 ? level : 0; }

int ZemSDMBinary::CheckEndian() {
  // The flag is the same for every object of the process; computing it twice gives the same value.
  static const std::int32_t computed = ComputeHostByteOrder();
  hostByteOrder.store(computed, std::memory_order_relaxed);
  return 1;
}

void ZemSDMBinary::Invert(int& word) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &word, sizeof bits);
  bits = ((bits & 0x000000FFu) << 24) | ((bits & 0x0000FF00u) << 8) | ((bits & 0x00FF0000u) >> 8) |
         ((bits & 0xFF000000u) >> 24);
  std::memcpy(&word, &bits, sizeof bits);
}

int ZemSDMBinary::ReadGeneralHeader(std::istream& in) {
  generalHeader_ = GeneralHeader{0, Format::kFormatVersion, Format::kGeneralHeaderLength, 0};
  std::array<std::int32_t, 4> words{};
  in.read(reinterpret_cast<char*>(words.data()), sizeof words);
  if (in.fail()) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kHeaderReadingFailed);
    return 0;
  }
  byteReversal_ = words[0] != hostByteOrder.load(std::memory_order_relaxed) ? 1 : 0;
  if (byteReversal_ != 0) {
    for (std::size_t word = 1; word < words.size(); ++word) Invert(words[word]);
  }
  generalHeader_ = GeneralHeader{words[0], words[1], words[2], words[3]};
  if (generalHeader_.formatVersion == Format::kFormatVersion &&
      generalHeader_.headerLength == Format::kGeneralHeaderLength) {
    if (generalHeader_.modelCount > 0) return generalHeader_.modelCount;
    Raise(__LINE__, sdaiSY_ERR_OTHER, kNoModelStored);
    return 0;
  }
  Raise(__LINE__, sdaiSY_ERR_OTHER, kIncompatibleVersion);
  return 0;
}

int ZemSDMBinary::ReadModelHeader(std::istream& in, ModelHeader* header) {
  std::array<std::int32_t, 10> words = header->Words();
  in.read(reinterpret_cast<char*>(words.data()), sizeof words);
  if (in.fail()) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kModelHeaderFailed);
    return 0;
  }
  if (byteReversal_ != 0) {
    for (std::int32_t& word : words) Invert(word);
  }
  header->SetWords(words);
  if (header->marker != Format::kMarker) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kInvalidMarker);
    return 0;
  }
  // Lengths that no record can have are refused here, before anything is read or allocated by them: negative name
  // lengths, and an empty or negative payload for a model record (0 would read as a failure of this operation).
  const bool modelRecord = header->kind >= 0;
  if (!header->LengthsAgree() || header->schemaNameLength < 0 || header->repositoryNameLength < 0 ||
      (modelRecord && header->payloadLength <= 0)) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kInvalidLength);
    return 0;
  }
  ReleaseRecordStrings();
  std::optional<ZemSDMBinInput> standalone;
  ZemSDMBinInput* input = input_;
  if (input == nullptr || &input->Stream() != &in) input = &standalone.emplace(in);
  const bool namesRead = (!modelRecord || input->ReadText(header->kind, modelName_)) &&
                         input->ReadText(header->schemaNameLength, schemaName_) &&
                         (!modelRecord || input->ReadText(header->repositoryNameLength, repositoryName_));
  if (!namesRead) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kModelHeaderFailed);
    return 0;
  }
  return modelRecord ? header->payloadLength : header->kind;
}

void ZemSDMBinary::ReleaseRecordStrings() {
  std::string().swap(modelName_);
  std::string().swap(schemaName_);
  std::string().swap(repositoryName_);
}
