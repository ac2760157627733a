// Looking into a binary model file without restoring it (model names, schema names, a schema's version, the list
// of records), restoring only the models of one schema, and bringing a mask back. The walks read one record header
// and its names per record; payloads are passed over by repositioning the input (or read past in bounded chunks
// when it cannot be positioned), schema records by parsing their content without building anything.

#include <cstring>
#include <istream>
#include <memory>

#include "ZemSDMBinIO.h"
#include "ZemSDMBinReadSource.h"
#include "ZemSDMBinTrailer.h"
#include "ZemSDMBinary.h"
#include "ZemSDMBinaryFormat.h"
#include "ZemSdaiRollFormat.h"

namespace {

using namespace ZemSDMBinaryMessage;
namespace Format = ZemSDMBinaryFormat;
namespace Roll = ZemSdaiRollFormat;

// A walk that reached a file's last record steps past the integrity trailer that may follow it, so that a caller's
// stream read from where it stands is left where the next file starts. What follows is only looked at when the input
// can be put back where it was.
void StepPastTrailer(ZemSDMBinInput& input) {
  std::istream& in = input.Stream();
  if (!input.Seekable() || !in) return;
  const std::streampos start = in.tellg();
  std::uint8_t head[16];
  in.read(reinterpret_cast<char*>(head), sizeof head);
  std::uint32_t count = 0;
  if (in.gcount() == static_cast<std::streamsize>(sizeof head) && ZemSDMBinTrailer::CountFromHead(head, count) &&
      input.Skip(static_cast<std::int64_t>(ZemSDMBinTrailer::LengthFor(count) - sizeof head))) {
    return;
  }
  in.clear();
  in.seekg(start);
}

}  // namespace

struct ZemSDMBinary::RecordVisitor {
  virtual ~RecordVisitor() = default;
  // Sees a record once its header and names are read (into the current-record strings), before its content. For a
  // model record it returns false to end the walk after this record. It may read the first bytes of a model
  // record's payload from `in`, telling how many in `payloadBytesRead`, so that the walk passes over the rest only.
  virtual bool Visit(const ModelHeader& header, std::istream& in, std::int64_t& payloadBytesRead) = 0;
};

bool ZemSDMBinary::StartQuery(ReadSource& source, bool streamFromStart, int& modelCount) {
  if (SdaiSession::CurrentSession() == nullptr) SdaiSession::OpenSession();
  if (modelCounter_ != 0 || setHandedOver_) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kNoModelBeforeReading);
    return false;
  }
  const bool opened = path_ != nullptr ? source.OpenFile(path_) : source.OpenStream(stream_, streamFromStart);
  if (!opened) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kQueryFileDoesNotExist);
    return false;
  }
  input_ = &source.Input();
  modelCount = ReadGeneralHeader(source.Stream());
  return modelCount > 0;
}

bool ZemSDMBinary::WalkRecords(std::istream& in, int modelCount, RecordVisitor& visitor, bool visitSchemaRecords) {
  for (int record = 0; record < modelCount;) {
    ModelHeader header;
    const int result = ReadModelHeader(in, &header);
    if (result == 0) return false;
    std::int64_t contentRead = 0;
    if (result < 0) {
      if (visitSchemaRecords) (void)visitor.Visit(header, in, contentRead);
      if (PassOverSchemaRecord(in, header) != 0) {
        Raise(__LINE__, sdaiSY_ERR_OTHER, kModelReadingFailed);
        return false;
      }
      ReleaseRecordStrings();
      continue;
    }
    const bool goOn = visitor.Visit(header, in, contentRead);
    if (!input_->Skip(result - contentRead)) {
      Raise(__LINE__, sdaiSY_ERR_OTHER, kModelReadingFailed);
      return false;
    }
    ReleaseRecordStrings();
    ++record;
    if (!goOn) break;
  }
  return true;
}

SdaiSetClassOfSdaiString* ZemSDMBinary::ReadModelName() {
  return ReadNames(modelNameSet_, modelNamesReturned_, false);
}

SdaiSetClassOfSdaiString* ZemSDMBinary::ReadSchemaName() {
  return ReadNames(schemaNameSet_, schemaNamesReturned_, true);
}

SdaiSetClassOfSdaiString* ZemSDMBinary::ReadNames(SdaiSetClassOfSdaiString*& names, bool& returned,
                                                   bool schemaNames) {
  ReadSource source;
  const ReadScope scope(*this);
  int modelCount = 0;
  // The schema names are listed from the stream's start, the model names from where it stands.
  if (!StartQuery(source, schemaNames, modelCount)) return nullptr;
  if (names == nullptr) names = new SdaiSetClassOfSdaiString(Format::kSetLower, Format::kSetUpper, Format::kSetCopyOnWrite);
  struct Collector final : RecordVisitor {
    Collector(ZemSDMBinary& fileObject, SdaiSetClassOfSdaiString& set, bool ofSchemas)
        : file(fileObject), into(set), schemas(ofSchemas) {}
    bool Visit(const ModelHeader&, std::istream&, std::int64_t&) override {
      into.Add(SdaiString(std::string_view(schemas ? file.schemaName_ : file.modelName_)));
      ++added;
      return true;
    }
    ZemSDMBinary& file;
    SdaiSetClassOfSdaiString& into;
    bool schemas;
    int added = 0;
  } collector(*this, *names, schemaNames);
  // A walk that fails part way gives nothing rather than a list that looks whole.
  if (!WalkRecords(source.Stream(), modelCount, collector, false) || collector.added == 0) return nullptr;
  StepPastTrailer(*input_);
  returned = true;
  return names;
}

int ZemSDMBinary::TestSchemaName(const SdaiString& schemaName, int& version, int& release) {
  version = 0;
  release = 0;
  ReadSource source;
  const ReadScope scope(*this);
  int modelCount = 0;
  if (!StartQuery(source, false, modelCount)) return 0;
  struct Finder final : RecordVisitor {
    Finder(ZemSDMBinary& fileObject, const SdaiString& wanted) : file(fileObject), name(wanted) {}
    bool Visit(const ModelHeader& header, std::istream&, std::int64_t&) override {
      if (!(name == file.schemaName_.c_str())) return true;
      foundVersion = header.firstNumber;
      foundRelease = header.secondNumber;
      found = true;
      return false;
    }
    ZemSDMBinary& file;
    const SdaiString& name;
    bool found = false;
    int foundVersion = 0;
    int foundRelease = 0;
  } finder(*this, schemaName);
  if (!WalkRecords(source.Stream(), modelCount, finder, false)) return 0;
  if (!finder.found) {
    StepPastTrailer(*input_);
    return -1;
  }
  version = finder.foundVersion;
  release = finder.foundRelease;
  return 0;
}

SdaiSetClassOfSdaiModelH* ZemSDMBinary::Read_Partially(const SdaiString& schemaName) {
  SdaiSession* session = nullptr;
  ReadSource source;
  const ReadScope scope(*this);
  const int modelCount = BeginRead(source, true, session);
  if (modelCount == 0) return nullptr;
  int restored = 0;
  if (!ReadRecords(source.Stream(), modelCount, session, &schemaName, restored)) return nullptr;
  if (restored == 0) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kNoModelForSchema);
    return nullptr;
  }
  HandOver();
  return modelSet_;
}

ZemSdaiMask* ZemSDMBinary::RestituteMask() {
  auto mask = std::make_unique<ZemSdaiMask>(Format::kMaskName, nullptr);
  SdaiSetClassOfSdaiModelH* models = Read_Partially(SdaiString(Format::kMaskSchema));
  if (models == nullptr) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kMaskRestitution);
    return nullptr;
  }
  SdaiModel* model = nullptr;
  SdaiSetClassOfSdaiModelH::Iterator iterator(*models);
  iterator.Beginning();
  if (iterator.Next()) model = iterator.Current();
  // The set that the partial read handed over served only to find the mask's model (which stays in its
  // repository): it is released, and the object keeps an empty set of its own.
  SdaiAggrInstance::DeleteAggr(models, 0);
  modelSet_ = new SdaiSetClassOfSdaiModelH(Format::kSetLower, Format::kSetUpper, Format::kSetCopyOnWrite);
  setHandedOver_ = false;

  SdaiSetClassOfSdaiEntityInstanceH instances(Format::kSetLower, Format::kSetUpper, Format::kSetCopyOnWrite);
  if (model != nullptr) {
    if (SdaiEntity* reference = model->GetEntityDefinition(Format::kMaskEntity)) {
      (void)model->GetEntityInstances(reference, &instances);
    }
  }
  if (instances.GetMemberCount() != 1) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kMaskRestitution);
    return nullptr;
  }
  const SdaiPrimitiveH name = instances[1]->GetAttr(Format::kMaskAttribute);
  const SdaiString schema = name.UnderlyingTypeCode() == sdaiSTRING ? static_cast<const SdaiString&>(name) : SdaiString();
  mask->SetSchemaName(schema.CastToCharPtr());
  mask->SetModel(model);
  return mask.release();
}

int ZemSDMBinary::ListRecords(std::vector<ZemSDMBinaryRecord>& records) {
  ZemSDMBinaryFileFacts facts;
  return ListRecords(records, facts);
}

int ZemSDMBinary::ListRecords(std::vector<ZemSDMBinaryRecord>& records, ZemSDMBinaryFileFacts& facts) {
  records.clear();
  facts = ZemSDMBinaryFileFacts{};
  ReadSource source;
  const bool opened = path_ == nullptr ? source.OpenStream(stream_, true) : source.OpenPath(path_);
  if (!opened) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kFileDoesNotExist);
    return 1;
  }
  const ReadScope scope(*this);
  input_ = &source.Input();
  facts.compressed = source.Decompressing() != nullptr;
  const int modelCount = ReadGeneralHeader(source.Stream());
  if (modelCount == 0) return 1;
  struct Lister final : RecordVisitor {
    Lister(ZemSDMBinary& fileObject, std::vector<ZemSDMBinaryRecord>& into) : file(fileObject), list(into) {}
    bool Visit(const ModelHeader& header, std::istream& in, std::int64_t& contentRead) override {
      ZemSDMBinaryRecord record;
      record.kind = header.kind;
      record.modelName = file.modelName_;
      record.schemaName = file.schemaName_;
      record.repositoryName = file.repositoryName_;
      record.firstNumber = header.firstNumber;
      record.secondNumber = header.secondNumber;
      record.payloadLength = header.payloadLength;
      record.persistent = header.persistent;
      if (header.kind >= 0 && header.payloadLength >= Roll::kHeaderSize) {
        // The instance count is that of the roll area's table, told by its header.
        std::uint8_t rollHeader[Roll::kHeaderSize];
        in.read(reinterpret_cast<char*>(rollHeader), sizeof rollHeader);
        if (in.gcount() == Roll::kHeaderSize) {
          contentRead = Roll::kHeaderSize;
          const bool reversed = Roll::LoadNumber(rollHeader + Roll::kByteOrderAt, false) != Roll::ComputeHostByteOrder();
          const std::int64_t areaSize = Roll::LoadNumber(rollHeader + Roll::kAreaSizeAt, reversed);
          const std::int64_t tableMark = Roll::LoadNumber(rollHeader + Roll::kTableMarkAt, reversed);
          const bool sealed = std::memcmp(rollHeader, Roll::kMagic, sizeof Roll::kMagic) == 0 &&
                              tableMark >= Roll::kHeaderSize && tableMark < areaSize;
          if (sealed) record.instanceCount = static_cast<int>((areaSize - tableMark) / Roll::kEntrySize - 1);
          if (std::memcmp(rollHeader, Roll::kMagic, sizeof Roll::kMagic) == 0) {
            record.rollFormatVersion = static_cast<int>(Roll::LoadNumber(rollHeader + Roll::kFormatVersionAt, reversed));
          }
        }
      }
      list.push_back(std::move(record));
      return true;
    }
    ZemSDMBinary& file;
    std::vector<ZemSDMBinaryRecord>& list;
  } lister(*this, records);
  if (!WalkRecords(source.Stream(), modelCount, lister, true)) return 1;
  facts.trailer = FollowingTrailer(source.Stream(), records.size());
  return 0;
}

ZemSDMBinaryFileFacts::Trailer ZemSDMBinary::FollowingTrailer(std::istream& in, std::size_t recordCount) {
  // Only the first bytes of what follows the last record are looked at, unless they open a trailer.
  std::uint8_t head[16];
  in.read(reinterpret_cast<char*>(head), sizeof head);
  std::uint32_t count = 0;
  if (in.gcount() != static_cast<std::streamsize>(sizeof head) || !ZemSDMBinTrailer::CountFromHead(head, count)) {
    return ZemSDMBinaryFileFacts::Trailer::kNone;
  }
  // A trailer of another number of records than the file has is damaged, whatever its length.
  if (count != recordCount) return ZemSDMBinaryFileFacts::Trailer::kDamaged;
  std::string bytes(reinterpret_cast<const char*>(head), sizeof head);
  bytes.resize(static_cast<std::size_t>(ZemSDMBinTrailer::LengthFor(count)));
  in.read(bytes.data() + sizeof head, static_cast<std::streamsize>(bytes.size() - sizeof head));
  ZemSDMBinTrailer trailer;
  const bool whole = in.gcount() == static_cast<std::streamsize>(bytes.size() - sizeof head) &&
                     trailer.Parse({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}) ==
                         ZemSDMBinTrailer::Parsed::kTrailer;
  return whole ? ZemSDMBinaryFileFacts::Trailer::kPresent : ZemSDMBinaryFileFacts::Trailer::kDamaged;
}
